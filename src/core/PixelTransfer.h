#pragma once
// Moving decoded channel rows into target pixels. Plain loops over
// contiguous rows, so the compiler can vectorise them.

#include <cstddef>
#include <cstdint>

namespace stratafile {

// Keeps every `step`-th sample of `bytesPerSample`-byte big-endian samples:
// its first byte, the high byte of a 16-bit sample.
inline void GatherSamples(const uint8_t* source, uint64_t step, uint32_t bytesPerSample, uint8_t* out,
                          uint32_t count) {
    const uint64_t stride = step * bytesPerSample;
    for (uint32_t x = 0; x < count; ++x) out[x] = source[x * stride];
}

inline void InterleaveRGB(const uint8_t* __restrict r, const uint8_t* __restrict g, const uint8_t* __restrict b,
                          uint8_t* __restrict out, uint32_t count) {
    for (uint32_t x = 0; x < count; ++x) {
        out[4 * size_t(x)] = r[x];
        out[4 * size_t(x) + 1] = g[x];
        out[4 * size_t(x) + 2] = b[x];
        out[4 * size_t(x) + 3] = 0xFF;
    }
}

// CMYK is stored with 0 meaning full ink; the image wants the opposite.
inline void InterleaveInvertedCMYK(const uint8_t* __restrict c, const uint8_t* __restrict m,
                                   const uint8_t* __restrict y, const uint8_t* __restrict k, uint8_t* __restrict out,
                                   uint32_t count) {
    for (uint32_t x = 0; x < count; ++x) {
        out[4 * size_t(x)] = static_cast<uint8_t>(255 - c[x]);
        out[4 * size_t(x) + 1] = static_cast<uint8_t>(255 - m[x]);
        out[4 * size_t(x) + 2] = static_cast<uint8_t>(255 - y[x]);
        out[4 * size_t(x) + 3] = static_cast<uint8_t>(255 - k[x]);
    }
}

}  // namespace stratafile
