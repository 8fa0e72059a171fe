// SSE2 forms of the PNG filter kernels; FilterKernels.cpp puts them in only
// on a CPU that has the instructions.

#include "png/FilterKernels.h"

#if STRATAFILE_X86_FILTER_KERNELS

#include <emmintrin.h>

namespace stratafile::png::x86 {

// A byte minimum and a sum of absolute differences against zero take 16
// bytes a step (compilers widen to 64 bits lane by lane instead, at a
// quarter of the speed).
__attribute__((target("sse2"))) uint64_t Magnitude(const uint8_t* data, size_t n) {
    const __m128i zero = _mm_setzero_si128();
    __m128i total = zero;
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i magnitude = _mm_min_epu8(v, _mm_sub_epi8(zero, v));
        total = _mm_add_epi64(total, _mm_sad_epu8(magnitude, zero));
    }
    alignas(16) uint64_t halves[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(halves), total);
    return halves[0] + halves[1] + portable::Magnitude(data, i, n);
}

}  // namespace stratafile::png::x86

#endif
