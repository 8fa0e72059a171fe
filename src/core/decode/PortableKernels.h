#pragma once
// The portable forms of the decode kernels (see Kernels.h): what every CPU
// runs, and what the faster forms run for the pixels their vectors leave.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "decode/DepthReduction.h"

namespace stratafile::decode::portable {

inline void HighBytes16(const uint8_t* source, uint8_t* out, uint32_t from, uint32_t count) {
    for (uint32_t x = from; x < count; ++x) out[x] = source[2 * size_t(x)];
}

inline void Round16(const uint8_t* source, uint8_t* out, uint32_t from, uint32_t count) {
    for (uint32_t x = from; x < count; ++x) {
        out[x] = RoundSample16(uint32_t(source[2 * size_t(x)]) << 8 | source[2 * size_t(x) + 1]);
    }
}

inline void Interleave4(const uint8_t* __restrict a, const uint8_t* __restrict b, const uint8_t* __restrict c,
                        const uint8_t* __restrict d, uint8_t flip, uint8_t* __restrict out, uint32_t from,
                        uint32_t count) {
    for (uint32_t x = from; x < count; ++x) {
        out[4 * size_t(x)] = a[x] ^ flip;
        out[4 * size_t(x) + 1] = b[x] ^ flip;
        out[4 * size_t(x) + 2] = c[x] ^ flip;
        out[4 * size_t(x) + 3] = d[x] ^ flip;
    }
}

inline uint32_t NextTranslucent(const uint8_t* alpha, uint32_t x, uint32_t width) {
    while (x < width && alpha[x] == 0xFF) ++x;
    return x;
}

inline constexpr bool kSwap = std::endian::native == std::endian::little;

template <uint32_t B>
inline void StoreNative(const uint8_t* bigEndian, uint8_t* out) {
    if constexpr (B == 1) {
        *out = *bigEndian;
    } else {
        std::conditional_t<B == 2, uint16_t, uint32_t> value;
        std::memcpy(&value, bigEndian, B);
        if constexpr (kSwap && B == 2) value = __builtin_bswap16(value);
        if constexpr (kSwap && B == 4) value = __builtin_bswap32(value);
        std::memcpy(out, &value, B);
    }
}

// Pixels [from, count) of InterleaveNative for samples of B bytes.
template <uint32_t B>
void InterleaveNative(const uint8_t* const* samples, uint32_t channels, uint8_t* out, uint32_t from,
                      uint32_t count) {
    for (uint32_t x = from; x < count; ++x) {
        for (uint32_t i = 0; i < channels; ++i) {
            StoreNative<B>(samples[i] + size_t(x) * B, out + (size_t(x) * channels + i) * B);
        }
    }
}

}  // namespace stratafile::decode::portable
