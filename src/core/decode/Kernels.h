#pragma once
// The decode loops that have a faster form on some CPUs, chosen in one place.
// Each entry holds the portable loop until the first call of Kernels(),
// which puts in the best form this CPU runs, once. Every form gives the same
// bytes as the portable one.
//
// To add a kernel: its portable loop in PortableKernels.h, an entry here set
// to it in Kernels.cpp, and any faster form in KernelsX86.cpp, put in by
// ChooseKernels when the CPU has what it needs.

#include <cstdint>

namespace stratafile::decode {

struct KernelTable {
    // The first byte (the high byte) of each of `count` 16-bit big-endian samples.
    void (*highBytes16)(const uint8_t* source, uint8_t* out, uint32_t count);
    // Each of `count` 16-bit big-endian samples rounded to 8 bits (RoundSample16).
    void (*round16)(const uint8_t* source, uint8_t* out, uint32_t count);
    // Four planar rows into four-byte pixels; `flip` is xor-ed into every byte.
    void (*interleave4)(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, uint8_t flip,
                        uint8_t* out, uint32_t count);
    // The first x at or after `x` whose alpha is not 255, or `width`.
    uint32_t (*nextTranslucent)(const uint8_t* alpha, uint32_t x, uint32_t width);
    // Planar rows of big-endian samples of 2 bytes ([0]) or 4 bytes ([1])
    // into pixels of native-order samples; see InterleaveNative.
    void (*interleaveNative[2])(const uint8_t* const* samples, uint32_t channels, uint8_t* out, uint32_t count,
                                bool streaming);
    // The same for 1-byte samples of two or more channels.
    void (*interleaveBytes)(const uint8_t* const* samples, uint32_t channels, uint8_t* out, uint32_t count,
                            bool streaming);
};

const KernelTable& Kernels();

}  // namespace stratafile::decode
