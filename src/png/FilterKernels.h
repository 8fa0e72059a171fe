#pragma once
// The PNG filter loops that have a faster form on some CPUs, chosen in one
// place: each entry holds the portable loop until the first call of
// FilterKernels(), which puts in the best form this CPU runs, once. Every
// form gives the same result as the portable one.
//
// To add a kernel: an entry here, its portable form and its choice in
// FilterKernels.cpp, any faster form in FilterKernelsX86.cpp.

#include <cstddef>
#include <cstdint>

namespace stratafile::png {

struct FilterKernelTable {
    // Sum of the bytes read as signed magnitudes: 0..127 as is, 128..255 as
    // 256 - v, that is min(v, -v) on bytes.
    uint64_t (*magnitude)(const uint8_t* data, size_t n);
};

const FilterKernelTable& FilterKernels();

namespace portable {

inline uint64_t Magnitude(const uint8_t* data, size_t from, size_t n) {
    uint64_t sum = 0;
    for (size_t i = from; i < n; ++i) {
        const uint8_t v = data[i];
        const uint8_t negated = static_cast<uint8_t>(-v);
        sum += v < negated ? v : negated;
    }
    return sum;
}

}  // namespace portable

#if defined(__x86_64__) || defined(__i386__)
#define STRATAFILE_X86_FILTER_KERNELS 1
namespace x86 {
uint64_t Magnitude(const uint8_t* data, size_t n);  // SSE2
}  // namespace x86
#else
#define STRATAFILE_X86_FILTER_KERNELS 0
#endif

}  // namespace stratafile::png
