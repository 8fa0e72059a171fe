#include "png/FilterKernels.h"

namespace stratafile::png {

namespace {

uint64_t Magnitude(const uint8_t* data, size_t n) { return portable::Magnitude(data, 0, n); }

FilterKernelTable ChooseKernels() {
    FilterKernelTable table{.magnitude = Magnitude};
#if STRATAFILE_X86_FILTER_KERNELS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) table.magnitude = x86::Magnitude;
#endif
    return table;
}

}  // namespace

const FilterKernelTable& FilterKernels() {
    static const FilterKernelTable table = ChooseKernels();
    return table;
}

}  // namespace stratafile::png
