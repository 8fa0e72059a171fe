#include "Canvas.h"

#include <algorithm>

#include "BlendModes.h"
#include "SrgbCurve.h"
#include "stratafile/Load.h"

namespace stratafile {

Extent Extent::Intersect(const Extent& o) const {
    Extent e{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    return e.Empty() ? Extent{} : e;
}

Extent Extent::Union(const Extent& o) const {
    if (Empty()) return o;
    if (o.Empty()) return *this;
    return Extent{std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
}

Canvas MakeCanvas(const Extent& extent, uint32_t colors) {
    Canvas canvas;
    canvas.extent = extent;
    canvas.colors = colors;
    canvas.stride = colors + 1;
    canvas.alphaAt = colors;
    const uint64_t rowBytes = uint64_t(extent.Width()) * canvas.stride;
    canvas.storage.assign(rowBytes * extent.Height(), 0);
    canvas.rows.resize(extent.Height());
    for (uint32_t y = 0; y < extent.Height(); ++y) canvas.rows[y] = canvas.storage.data() + y * rowBytes;
    return canvas;
}

namespace {

bool ComposesInPlace(BlendSpace space, bool alpha) {
    return space == BlendSpace::RGB || (space == BlendSpace::Gray && alpha);
}

// Rows of `target` as a canvas: colour values first, the alpha at `alphaAt`.
Canvas TargetCanvas(const ImageTarget& target, uint32_t colors, uint32_t alphaAt) {
    Canvas canvas;
    canvas.extent = Extent{0, 0, target.width, target.height};
    canvas.stride = target.pixelSize;
    canvas.colors = colors;
    canvas.alphaAt = alphaAt;
    canvas.rows.assign(target.rows.begin(), target.rows.end());
    for (uint8_t* row : canvas.rows) std::fill_n(row, uint64_t(target.width) * target.pixelSize, uint8_t{0});
    return canvas;
}

void EncodeColors(const Canvas& canvas, const Extent& drawn) {
    const auto& encode = SrgbEncodeTable();
    for (uint32_t y = drawn.y0; y < drawn.y1; ++y) {
        uint8_t* p = canvas.At(drawn.x0, y);
        for (uint32_t x = drawn.x0; x < drawn.x1; ++x, p += canvas.stride) {
            for (uint32_t c = 0; c < canvas.colors; ++c) p[c] = encode[p[c]];
        }
    }
}

// The canvas into the target where they differ.
void WriteOut(const Canvas& canvas, const ImageTarget& target, BlendSpace space, bool alpha, const Extent& drawn) {
    for (uint32_t y = 0; y < target.height; ++y) {
        uint8_t* out = target.rows[y];
        const uint8_t* in = canvas.rows[y];
        const bool inside = y >= drawn.y0 && y < drawn.y1;
        const uint32_t x0 = inside ? drawn.x0 : 0, x1 = inside ? drawn.x1 : 0;
        if (space == BlendSpace::Gray && alpha) {
            for (uint32_t x = x0; x < x1; ++x) out[4 * x + 1] = out[4 * x + 2] = out[4 * x];
        } else if (space == BlendSpace::Gray) {
            std::fill_n(out, target.width, uint8_t{255});
            for (uint32_t x = x0; x < x1; ++x) out[x] = in[2 * x];
        } else {
            std::fill_n(out, uint64_t(target.width) * 4, uint8_t{0});
            for (uint32_t x = x0; x < x1; ++x) {
                for (int c = 0; c < 4; ++c) out[4 * x + c] = uint8_t(255 - in[5 * x + c]);
            }
        }
    }
}

}  // namespace

Canvas OutputCanvas(const ImageTarget& target, BlendSpace space, bool alpha) {
    const uint32_t colors = BlendChannels(space);
    if (ComposesInPlace(space, alpha)) return TargetCanvas(target, colors, 3);
    return MakeCanvas(Extent{0, 0, target.width, target.height}, colors);
}

void WriteOutput(const Canvas& canvas, const ImageTarget& target, BlendSpace space, bool alpha, bool linear,
                 const Extent& drawn) {
    if (linear) EncodeColors(canvas, drawn);
    if (!ComposesInPlace(space, alpha) || space == BlendSpace::Gray) WriteOut(canvas, target, space, alpha, drawn);
}

}  // namespace stratafile
