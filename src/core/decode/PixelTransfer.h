#pragma once
// Moving decoded channel rows into target pixels. Plain loops over
// contiguous rows, so the compiler can vectorise them.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decode/Kernels.h"

namespace stratafile {

// Keeps every `step`-th sample of `bytesPerSample`-byte big-endian samples:
// its first byte, the high byte of a 16-bit sample.
inline void GatherSamples(const uint8_t* source, uint64_t step, uint32_t bytesPerSample, uint8_t* out,
                          uint32_t count) {
    if (step == 1 && bytesPerSample == 2) {
        decode::Kernels().highBytes16(source, out, count);
        return;
    }
    const uint64_t stride = step * bytesPerSample;
    for (uint32_t x = 0; x < count; ++x) out[x] = source[x * stride];
}

namespace detail {

// Four planar rows into four-byte pixels; `flip` is xor-ed into every byte.
inline void Interleave4(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, uint8_t flip,
                        uint8_t* out, uint32_t count) {
    decode::Kernels().interleave4(a, b, c, d, flip, out, count);
}

}  // namespace detail

// "RGB" pixels carry a padding byte, set as Pillow sets it.
inline void InterleaveRGB(const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* padding,
                          uint8_t* out, uint32_t count) {
    detail::Interleave4(r, g, b, padding, 0, out, count);
}

// CMYK is stored with 0 meaning full ink; the image wants the opposite, and
// 255 - v is v ^ 0xFF.
inline void InterleaveInvertedCMYK(const uint8_t* c, const uint8_t* m, const uint8_t* y, const uint8_t* k,
                                   uint8_t* out, uint32_t count) {
    detail::Interleave4(c, m, y, k, 0xFF, out, count);
}

// Samples 0, step, 2 step, ... of a row of 1-bit samples packed eight a
// byte (the first in the high bit), one byte of 0 or 1 each.
inline void UnpackBits(const uint8_t* source, uint64_t step, uint8_t* out, uint32_t count) {
    if (step == 1) {
        uint32_t x = 0;
        for (; x + 8 <= count; x += 8) {
            const uint8_t byte = source[x / 8];
            for (uint32_t b = 0; b < 8; ++b) out[x + b] = (byte >> (7 - b)) & 1;
        }
        for (; x < count; ++x) out[x] = (source[x / 8] >> (7 - x % 8)) & 1;
        return;
    }
    for (uint32_t x = 0; x < count; ++x) {
        const uint64_t p = x * step;
        out[x] = (source[p / 8] >> (7 - p % 8)) & 1;
    }
}

}  // namespace stratafile
