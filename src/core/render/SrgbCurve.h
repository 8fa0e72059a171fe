#pragma once
// The sRGB transfer curve on 8-bit values. 32-bit documents hold linear
// light: their layers compose linearly, colours the descriptors give as
// shown are made linear first, and the composed image is shown encoded.

#include <array>
#include <cstdint>

namespace stratafile {

// Linear light to its sRGB encoding, and back.
const std::array<uint8_t, 256>& SrgbEncodeTable();
const std::array<uint8_t, 256>& SrgbDecodeTable();

}  // namespace stratafile
