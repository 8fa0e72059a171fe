#pragma once
// The facts a layer record's extra data holds: its mask, its names, its
// group structure and what kind of layer it is.

#include <cstdint>
#include <span>

#include "stratafile/LayerRecord.h"

namespace stratafile {

// Reads the extra data of `record` (mask data, blending ranges, name, then
// additional layer information blocks). Damage never fails: a block that
// runs past the data ends the walk, and what was read stays. `colorMode`
// (the header's) gives the channels of the fills' and effects' colours.
void ReadLayerExtraData(LayerRecord& record, std::span<const uint8_t> extra, bool large, uint16_t colorMode);

// Whether a block with this key has an 8-byte length in a large document.
bool HasLongLength(std::span<const uint8_t> key);

}  // namespace stratafile
