#include "Canvas.h"

#include <algorithm>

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

Canvas MakeCanvas(const Extent& extent, uint32_t colours) {
    Canvas canvas;
    canvas.extent = extent;
    canvas.colours = colours;
    canvas.stride = colours + 1;
    canvas.alphaAt = colours;
    const uint64_t rowBytes = uint64_t(extent.Width()) * canvas.stride;
    canvas.storage.assign(rowBytes * extent.Height(), 0);
    canvas.rows.resize(extent.Height());
    for (uint32_t y = 0; y < extent.Height(); ++y) canvas.rows[y] = canvas.storage.data() + y * rowBytes;
    return canvas;
}

}  // namespace stratafile
