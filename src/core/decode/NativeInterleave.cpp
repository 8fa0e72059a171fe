#include "decode/NativeInterleave.h"

#include <cstring>

#include "decode/Kernels.h"

namespace stratafile {

void InterleaveNative(const uint8_t* const* samples, uint32_t channels, uint32_t sampleBytes, uint8_t* out,
                      uint32_t count, bool streaming) {
    if (sampleBytes == 1 && channels == 1) {
        if (count != 0 && samples[0] != out) std::memcpy(out, samples[0], count);
        return;
    }
    const decode::KernelTable& kernels = decode::Kernels();
    switch (sampleBytes) {
        case 2: return kernels.interleaveNative[0](samples, channels, out, count, streaming);
        case 4: return kernels.interleaveNative[1](samples, channels, out, count, streaming);
        default: return kernels.interleaveBytes(samples, channels, out, count, streaming);
    }
}

}  // namespace stratafile
