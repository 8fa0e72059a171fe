#include "decode/Kernels.h"

#include "decode/KernelsX86.h"
#include "decode/PortableKernels.h"

namespace stratafile::decode {

namespace {

void HighBytes16(const uint8_t* source, uint8_t* out, uint32_t count) {
    portable::HighBytes16(source, out, 0, count);
}

void Round16(const uint8_t* source, uint8_t* out, uint32_t count) { portable::Round16(source, out, 0, count); }

void Interleave4(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, uint8_t flip, uint8_t* out,
                 uint32_t count) {
    portable::Interleave4(a, b, c, d, flip, out, 0, count);
}

template <uint32_t B>
void InterleaveNative(const uint8_t* const* samples, uint32_t channels, uint8_t* out, uint32_t count, bool) {
    portable::InterleaveNative<B>(samples, channels, out, 0, count);
}

KernelTable ChooseKernels() {
    KernelTable table{
        .highBytes16 = HighBytes16,
        .round16 = Round16,
        .interleave4 = Interleave4,
        .nextTranslucent = portable::NextTranslucent,
        .interleaveNative = {InterleaveNative<2>, InterleaveNative<4>},
        .interleaveBytes = InterleaveNative<1>,
    };
#if STRATAFILE_X86_KERNELS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) {
        table.highBytes16 = x86::HighBytes16;
        table.round16 = x86::Round16;
        table.interleave4 = x86::Interleave4;
        table.nextTranslucent = x86::NextTranslucent;
    }
    if (__builtin_cpu_supports("ssse3")) {
        table.interleaveNative[0] = x86::ShuffleNative<2>;
        table.interleaveNative[1] = x86::ShuffleNative<4>;
        table.interleaveBytes = x86::ShuffleNative<1>;
    }
#endif
    return table;
}

}  // namespace

const KernelTable& Kernels() {
    static const KernelTable table = ChooseKernels();
    return table;
}

}  // namespace stratafile::decode
