#include "adjust/CubeLookup.h"

#include <algorithm>

namespace stratafile {

namespace {

// The fields the loop needs, passed apart: stores through `out` may alias
// anything, and would otherwise reload them every pixel.
struct CubeView {
    const AxisCell *red, *green, *blue;
    const uint64_t* cube;
    uint64_t strideRed, strideGreen, strideBlue;
    uint32_t corner;
};

constexpr uint64_t kRedBlue = 0x0000FFFF0000FFFFull;

// `a` the larger of the two, `b` the smaller.
inline void Exchange(uint64_t& a, uint64_t& b) {
    const uint64_t t = a;
    a = a < b ? b : a;
    b = t < b ? t : b;
}

// A pixel through the cube. Its cell's tetrahedron has the corners that
// step along the axes from the largest fraction to the smallest; each
// axis's fraction and stride go as one key, sorted by three exchanges that
// compile to conditional moves (a table of the six orders, or branches,
// cost more). Where fractions tie, the corner between them has no weight,
// so either order gives the same colour. Red and blue masked out of a point
// are two 32-bit lanes that one multiplication weighs at once (each product
// and their sums stay inside 28 bits).
inline void LookUp(const CubeView k, const uint8_t* p, uint8_t* q) {
    const AxisCell cr = k.red[p[0]], cg = k.green[p[1]], cb = k.blue[p[2]];
    const uint32_t base = cr.offset + cg.offset + cb.offset;
    const uint64_t kr = uint64_t(cr.fraction) << 32 | k.strideRed, kg = uint64_t(cg.fraction) << 32 | k.strideGreen,
                   kb = uint64_t(cb.fraction) << 32 | k.strideBlue;
    uint64_t first = kr, middle = kg, last = kb;
    Exchange(first, middle);
    Exchange(middle, last);
    Exchange(first, middle);
    const uint32_t w1 = uint32_t(first >> 32), w2 = uint32_t(middle >> 32), w3 = uint32_t(last >> 32);
    const uint32_t s1 = uint32_t(first), s2 = s1 + uint32_t(middle);
    const uint64_t* cube = k.cube + base;
    const uint64_t c0 = cube[0], c1 = cube[s1], c2 = cube[s2], c3 = cube[k.corner];
    // Weights of the four corners, adding to kCubeOne.
    const uint32_t a0 = kCubeOne - w1, a1 = w1 - w2, a2 = w2 - w3, a3 = w3;
    constexpr uint32_t kHalf = kCubeOne * kCubeSixteenths / 2;
    const uint64_t redBlue = (c0 & kRedBlue) * a0 + (c1 & kRedBlue) * a1 + (c2 & kRedBlue) * a2 +
                             (c3 & kRedBlue) * a3 + (uint64_t(kHalf) << 32 | kHalf);
    const uint32_t green = uint32_t(c0 >> 16 & 0xFFFF) * a0 + uint32_t(c1 >> 16 & 0xFFFF) * a1 +
                           uint32_t(c2 >> 16 & 0xFFFF) * a2 + uint32_t(c3 >> 16 & 0xFFFF) * a3 + kHalf;
    q[0] = uint8_t(uint32_t(redBlue) >> 20);
    q[1] = uint8_t(green >> 20);
    q[2] = uint8_t(redBlue >> 52);
}

}  // namespace

void LookUpPixels(const CubeLookup& k, const uint8_t* p, uint8_t* q, uint32_t count, uint32_t stride) {
    const CubeView view{k.cells[0].data(), k.cells[1].data(), k.cells[2].data(), k.cube.data(),
                        k.stride[0], k.stride[1], k.stride[2], k.stride[0] + k.stride[1] + k.stride[2]};
    for (uint32_t i = 0; i < count; ++i, p += stride, q += stride) LookUp(view, p, q);
}

}  // namespace stratafile
