#pragma once
// Three float values to bytes as ToneByte rounds them (nearest, halves up,
// clamped to 0..255), in one four-lane step where the build has SSE2: the
// whole part, plus one where the rest is at least a half, is exactly
// ToneByte's double sum cut down; lanes are clamped to -1..256 first, so a
// value far out of range (or not a number) saturates as ToneByte's does.

#include <cstdint>

#include "adjust/AdjustmentKinds.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace stratafile {

inline void ToneBytes3(const float* c, uint8_t* q) {
#if defined(__SSE2__)
    const __m128 v = _mm_min_ps(_mm_max_ps(_mm_setr_ps(c[0], c[1], c[2], 0.0f), _mm_set1_ps(-1.0f)), _mm_set1_ps(256.0f));
    const __m128i whole = _mm_cvttps_epi32(v);
    const __m128 rest = _mm_sub_ps(v, _mm_cvtepi32_ps(whole));
    const __m128i rounded = _mm_sub_epi32(whole, _mm_castps_si128(_mm_cmpge_ps(rest, _mm_set1_ps(0.5f))));
    const __m128i words = _mm_packs_epi32(rounded, rounded);
    const uint32_t bytes = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
    q[0] = uint8_t(bytes);
    q[1] = uint8_t(bytes >> 8);
    q[2] = uint8_t(bytes >> 16);
#else
    q[0] = ToneByte(c[0]);
    q[1] = ToneByte(c[1]);
    q[2] = ToneByte(c[2]);
#endif
}

}  // namespace stratafile
