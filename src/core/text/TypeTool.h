#pragma once
// A type layer's 'TySh' block: version, transform, the text descriptor (with
// the engine data), the warp descriptor, the bounds.

#include <cstdint>
#include <optional>
#include <span>

#include "stratafile/LayerText.h"

namespace stratafile {

// The block's facts; nothing when its header or text descriptor does not
// read. Engine data that does not parse leaves the descriptor's text with
// no runs or paragraphs.
std::optional<LayerText> ReadTypeTool(std::span<const uint8_t> body);

}  // namespace stratafile
