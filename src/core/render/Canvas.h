#pragma once
// What the renderer composes into: 8-bit pixels of colour values and an
// alpha byte over a rectangle of the target's grid, either in memory of its
// own or in the target image itself; and how the composed canvas becomes
// the target's bytes.

#include <cstdint>
#include <vector>

namespace stratafile {

struct ImageTarget;
enum class BlendSpace : uint8_t;

// A rectangle of target pixels: [x0, x1) x [y0, y1).
struct Extent {
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool Empty() const { return x1 <= x0 || y1 <= y0; }
    uint32_t Width() const { return Empty() ? 0 : x1 - x0; }
    uint32_t Height() const { return Empty() ? 0 : y1 - y0; }
    Extent Intersect(const Extent& o) const;
    Extent Union(const Extent& o) const;
};

struct Canvas {
    Extent extent;
    uint32_t stride = 0;   // bytes per pixel
    uint32_t colors = 0;  // colour values at bytes 0 .. colours - 1
    uint32_t alphaAt = 0;  // the alpha byte
    std::vector<uint8_t*> rows;  // one per row of the extent
    std::vector<uint8_t> storage;

    // The pixel at target coordinates (x, y), inside the extent.
    uint8_t* At(uint32_t x, uint32_t y) const { return rows[y - extent.y0] + uint64_t(x - extent.x0) * stride; }
};

// A transparent canvas of its own: colour values then alpha.
Canvas MakeCanvas(const Extent& extent, uint32_t colors);

// The transparent canvas a render of `space` into `target` composes in: RGB
// in the target itself (its fourth byte is the alpha until the end), grey
// with alpha too; the rest in a canvas of its own.
Canvas OutputCanvas(const ImageTarget& target, BlendSpace space, bool alpha);

// The composed canvas (flattened already where the target has no alpha) as
// the target's bytes: `linear` colour (32-bit documents) encoded as sRGB,
// grey's value into all of "LA"'s first three bytes or one byte of "L", CMYK
// as ink. Outside `drawn` the canvas holds its first state, transparent or
// white.
void WriteOutput(const Canvas& canvas, const ImageTarget& target, BlendSpace space, bool alpha, bool linear,
                 const Extent& drawn);

}  // namespace stratafile
