#pragma once
// One channel's row, taken from the caller's interleaved samples and turned
// into the file's form: the document's depth, big-endian.

#include <cstdint>

#include "stratafile/Write.h"

namespace stratafile::write {

struct SampleRule {
    int32_t source = -1;       // channel of the pixels; negative: the top of the range
    bool invert = false;       // v -> top - v (CMYK ink as Pillow keeps it)
    int32_t matteAlpha = -1;   // the colour is stored over white through this channel
    bool srgbToLinear = false; // 8-bit display values into linear 32-bit ones
};

// Bytes one stored sample takes at `depth` bits.
constexpr uint32_t SampleBytes(uint16_t depth) { return depth / 8; }

// Writes row `y` (pixels.width samples) into `out`.
void ExtractRow(const Pixels& pixels, const SampleRule& rule, uint16_t depth, uint32_t y, uint8_t* out);

}  // namespace stratafile::write
