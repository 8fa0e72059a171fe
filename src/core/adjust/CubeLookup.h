#pragma once
// A colour lookup's 3D table made ready for 8-bit pixels, and the pixels
// through it: tetrahedral interpolation in whole numbers. The AVX2 form
// takes eight pixels at a time and gives the same bytes as the portable one.

#include <array>
#include <cstdint>
#include <vector>

namespace stratafile {

// Where each 8-bit value of a channel falls in the cube: the lower point's
// offset (already times the channel's stride) and the way to the next, in
// 65536ths, side by side. The cube's colours are in 16ths of a level, so a
// pixel's mix is whole numbers: 4080 * 65536 stays inside 28 bits.
struct AxisCell {
    uint32_t offset;
    uint32_t fraction;
};

inline constexpr uint32_t kCubeOne = 65536, kCubeSixteenths = 16;

struct CubeLookup {
    std::array<std::array<AxisCell, 256>, 3> cells;
    std::array<uint32_t, 3> stride{};
    // A point's colour as red, green and blue 16-bit fields at bits 0, 16
    // and 32 (the top field 0).
    std::vector<uint64_t> cube;
};

// `count` pixels of 8-bit RGB, `stride` bytes apart, from `in` to `out`
// (which may be `in`); only the three colour values of each are written.
void LookUpPixels(const CubeLookup& lookup, const uint8_t* in, uint8_t* out, uint32_t count, uint32_t stride);

}  // namespace stratafile
