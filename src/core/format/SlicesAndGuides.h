#pragma once
// Readers of the guides' and the slices' resources. Damage never fails: a
// list ends where its data does.

#include <cstdint>
#include <span>
#include <vector>

#include "stratafile/SlicesAndGuides.h"

namespace stratafile {

std::vector<Guide> ParseGuides(std::span<const uint8_t> data);
// Version 6 blocks list the slices themselves; versions 7 and 8 hold a descriptor.
std::vector<Slice> ParseSlices(std::span<const uint8_t> data);

}  // namespace stratafile
