#pragma once
// The x86 forms of the decode kernels (see Kernels.h), each built for the
// instructions it names, so the rest of the build needs none of them.

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define STRATAFILE_X86_KERNELS 1

namespace stratafile::decode::x86 {

// SSE2.
void HighBytes16(const uint8_t* source, uint8_t* out, uint32_t count);
void Round16(const uint8_t* source, uint8_t* out, uint32_t count);
void Interleave4(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, uint8_t flip, uint8_t* out,
                 uint32_t count);
uint32_t NextTranslucent(const uint8_t* alpha, uint32_t x, uint32_t width);

// SSSE3.
template <uint32_t B>
void ShuffleNative(const uint8_t* const* samples, uint32_t channels, uint8_t* out, uint32_t count, bool streaming);
extern template void ShuffleNative<1>(const uint8_t* const*, uint32_t, uint8_t*, uint32_t, bool);
extern template void ShuffleNative<2>(const uint8_t* const*, uint32_t, uint8_t*, uint32_t, bool);
extern template void ShuffleNative<4>(const uint8_t* const*, uint32_t, uint8_t*, uint32_t, bool);

}  // namespace stratafile::decode::x86

#else
#define STRATAFILE_X86_KERNELS 0
#endif
