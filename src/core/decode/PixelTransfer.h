#pragma once
// Moving decoded channel rows into target pixels. Plain loops over
// contiguous rows, so the compiler can vectorise them.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace stratafile {

// Keeps every `step`-th sample of `bytesPerSample`-byte big-endian samples:
// its first byte, the high byte of a 16-bit sample.
inline void GatherSamples(const uint8_t* source, uint64_t step, uint32_t bytesPerSample, uint8_t* out,
                          uint32_t count) {
    uint32_t x = 0;
#if defined(__SSE2__)
    if (step == 1 && bytesPerSample == 2) {
        // Sixteen samples at a time: each 16-bit lane's first byte is its
        // low half once loaded little-endian, so keep the low halves.
        const __m128i low = _mm_set1_epi16(0x00FF);
        for (; x + 16 <= count; x += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * size_t(x)));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * size_t(x) + 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                             _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
        }
    }
#endif
    const uint64_t stride = step * bytesPerSample;
    for (; x < count; ++x) out[x] = source[x * stride];
}

// A 32-bit float sample (big-endian) as 8 bits: the top 8 bits of its
// fraction of 1, so 1.0 and above are 255; below 0 and NaN are 0.
inline uint8_t ReduceFloatSample(const uint8_t* bigEndian) {
    const uint32_t bits = uint32_t(bigEndian[0]) << 24 | uint32_t(bigEndian[1]) << 16 | uint32_t(bigEndian[2]) << 8 |
                          bigEndian[3];
    float value;
    std::memcpy(&value, &bits, sizeof value);
    if (!(value > 0.0f)) return 0;
    if (value >= 1.0f) return 255;
    return static_cast<uint8_t>(value * 256.0f);
}

// Keeps every `step`-th sample as 8 bits: the high byte of 8 and 16-bit
// samples, the reduced value of 32-bit floats.
inline void ReduceSamples(const uint8_t* source, uint64_t step, uint32_t bytesPerSample, uint8_t* out,
                          uint32_t count) {
    if (bytesPerSample != 4) {
        GatherSamples(source, step, bytesPerSample, out, count);
        return;
    }
    for (uint32_t x = 0; x < count; ++x) out[x] = ReduceFloatSample(source + x * step * 4);
}

namespace detail {

// Four planar rows into four-byte pixels; `flip` is xor-ed into every byte.
inline void Interleave4(const uint8_t* __restrict a, const uint8_t* __restrict b, const uint8_t* __restrict c,
                        const uint8_t* __restrict d, uint8_t flip, uint8_t* __restrict out, uint32_t count) {
    uint32_t x = 0;
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi8(static_cast<char>(flip));
    for (; x + 16 <= count; x += 16) {
        const __m128i va = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)), mask);
        const __m128i vb = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x)), mask);
        const __m128i vc = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x)), mask);
        const __m128i vd = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x)), mask);
        const __m128i abLow = _mm_unpacklo_epi8(va, vb);
        const __m128i abHigh = _mm_unpackhi_epi8(va, vb);
        const __m128i cdLow = _mm_unpacklo_epi8(vc, vd);
        const __m128i cdHigh = _mm_unpackhi_epi8(vc, vd);
        auto* o = reinterpret_cast<__m128i*>(out + 4 * size_t(x));
        _mm_storeu_si128(o, _mm_unpacklo_epi16(abLow, cdLow));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(abLow, cdLow));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(abHigh, cdHigh));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(abHigh, cdHigh));
    }
#endif
    for (; x < count; ++x) {
        out[4 * size_t(x)] = a[x] ^ flip;
        out[4 * size_t(x) + 1] = b[x] ^ flip;
        out[4 * size_t(x) + 2] = c[x] ^ flip;
        out[4 * size_t(x) + 3] = d[x] ^ flip;
    }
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
