#include "LayerPlanes.h"

#include <algorithm>
#include <cstring>

#include "stratafile/MemorySink.h"
#include "stratafile/PSDImage.h"

namespace stratafile {

namespace {

// The first target index whose document place is at or after `v`.
uint64_t FirstAtOrAfter(int64_t v, uint32_t step) { return v <= 0 ? 0 : (uint64_t(v) + step - 1) / step; }

int64_t FloorMod(int64_t v, uint32_t m) {
    const int64_t r = v % int64_t(m);
    return r < 0 ? r + m : r;
}

// The document places a plane has samples for, as a half-open box.
void PlaneBox(const GridPlane& p, int64_t& left, int64_t& top, int64_t& right, int64_t& bottom) {
    left = p.left;
    top = p.top;
    right = p.width == 0 ? p.left : p.left + int64_t(p.width - 1) * p.stepX + 1;
    bottom = p.height == 0 ? p.top : p.top + int64_t(p.height - 1) * p.stepY + 1;
}

// The sample row of `plane` for document row Y, or nullptr.
const uint8_t* PlaneRow(const GridPlane& plane, int64_t Y) {
    const int64_t d = Y - plane.top;
    if (d < 0 || d % plane.stepY != 0) return nullptr;
    const int64_t j = d / plane.stepY;
    if (j >= plane.height) return nullptr;
    return plane.pixels.data() + uint64_t(j) * plane.width * plane.pixelSize;
}

// Target pixels [first, last) of row range [x, x + count) that have samples
// in `plane`, and the sample index of `first`.
struct Span {
    uint32_t first = 0, last = 0;
    uint64_t sample = 0;
    uint64_t advance = 1;  // samples per target pixel
};

Span SampleSpan(const GridPlane& plane, const RenderGrid& grid, uint32_t x, uint32_t count) {
    int64_t left, top, right, bottom;
    PlaneBox(plane, left, top, right, bottom);
    const uint64_t from = std::max<uint64_t>(x, FirstAtOrAfter(left, grid.columnStep));
    const uint64_t to = std::min<uint64_t>(uint64_t(x) + count, FirstAtOrAfter(right, grid.columnStep));
    Span span;
    if (from >= to) return span;
    span.first = static_cast<uint32_t>(from - x);
    span.last = static_cast<uint32_t>(to - x);
    span.sample = (int64_t(from) * grid.columnStep - left) / plane.stepX;
    span.advance = grid.columnStep / plane.stepX;
    return span;
}

}  // namespace

bool NeedsTransparency(BlendSpace space, const GridPlane& color) {
    return space == BlendSpace::CMYK || std::strcmp(color.imagingMode, "L") == 0;
}

void MultiplyByPlane(const RenderGrid& grid, const GridPlane* plane, float fallback, uint32_t y, uint32_t x,
                     uint32_t count, float* alpha) {
    const uint8_t* row = plane ? PlaneRow(*plane, int64_t(y) * grid.rowStep) : nullptr;
    Span span;
    if (row) span = SampleSpan(*plane, grid, x, count);
    if (fallback != 1.0f) {
        for (uint32_t i = 0; i < span.first; ++i) alpha[i] *= fallback;
        for (uint32_t i = span.last; i < count; ++i) alpha[i] *= fallback;
    }
    if (span.first >= span.last) return;
    const uint8_t* p = row + span.sample * plane->pixelSize;
    const uint64_t step = span.advance * plane->pixelSize;
    for (uint32_t i = span.first; i < span.last; ++i, p += step) alpha[i] *= p[0] * (1.0f / 255.0f);
}

PlaneSpan SpanOf(const RenderGrid& grid, const GridPlane& plane, uint32_t y, uint32_t x, uint32_t count) {
    PlaneSpan out;
    const uint8_t* row = PlaneRow(plane, int64_t(y) * grid.rowStep);
    if (!row) return out;
    const Span span = SampleSpan(plane, grid, x, count);
    if (span.first >= span.last) return out;
    out.first = span.first;
    out.last = span.last;
    out.at = row + span.sample * plane.pixelSize;
    out.step = span.advance * plane.pixelSize;
    return out;
}

Extent RenderGrid::Cover(int64_t left, int64_t top, int64_t right, int64_t bottom) const {
    Extent e;
    const uint64_t x0 = FirstAtOrAfter(left, columnStep), x1 = FirstAtOrAfter(right, columnStep);
    const uint64_t y0 = FirstAtOrAfter(top, rowStep), y1 = FirstAtOrAfter(bottom, rowStep);
    e.x0 = uint32_t(std::min<uint64_t>(x0, target.x1));
    e.x1 = uint32_t(std::min<uint64_t>(x1, target.x1));
    e.y0 = uint32_t(std::min<uint64_t>(y0, target.y1));
    e.y1 = uint32_t(std::min<uint64_t>(y1, target.y1));
    return e.Empty() ? Extent{} : e;
}

std::optional<PlaneRequest> PlanePlacement(const LayerRecord& layer, uint32_t index, LayerPart part,
                                           const RenderGrid& grid, bool fullResolution) {
    Box box = layer.Bounds();
    if (part == LayerPart::Mask || part == LayerPart::RealMask) {
        if (!layer.mask) return std::nullopt;
        box = part == LayerPart::RealMask && layer.mask->realBox ? *layer.mask->realBox : layer.mask->box;
    }
    // At full size the plane is for effects, which reach past the pixels:
    // wanted even when none of its own pixels is on the target.
    if (!fullResolution && grid.Cover(box.left, box.top, box.right, box.bottom).Empty()) return std::nullopt;
    // Each direction is decimated by the load where the box starts on the
    // grid, and where the load honours the skip: one larger than the box's
    // size is taken as none.
    auto onGrid = [&](int32_t start, uint32_t size, uint32_t step) {
        return !fullResolution && FloorMod(start, step) == 0 && step - 1 <= size;
    };
    const bool alignedX = onGrid(box.left, box.Width(), grid.columnStep);
    const bool alignedY = onGrid(box.top, box.Height(), grid.rowStep);
    PlaneRequest placed;
    placed.request.index = index;
    placed.request.part = part;
    placed.request.columnSkip = alignedX ? grid.columnStep - 1 : 0;
    placed.request.rowSkip = alignedY ? grid.rowStep - 1 : 0;
    placed.request.linearColor = true;  // 32-bit layers compose in linear light
    placed.request.labValues = true;    // and Lab ones in Lab
    placed.plane.left = box.left;
    placed.plane.top = box.top;
    placed.plane.stepX = alignedX ? grid.columnStep : 1;
    placed.plane.stepY = alignedY ? grid.rowStep : 1;
    return placed;
}

std::optional<GridPlane> LoadGridPlane(const PSDImage& document, const LayerRecord& layer, uint32_t index,
                                       LayerPart part, const RenderGrid& grid, unsigned threads, uint64_t maxBytes,
                                       bool fullResolution) {
    std::optional<PlaneRequest> placed = PlanePlacement(layer, index, part, grid, fullResolution);
    if (!placed) return std::nullopt;
    placed->request.threads = threads;
    MemorySink sink(0, maxBytes);
    const LoadResult result = document.LoadLayer(placed->request, sink);
    GridPlane plane = placed->plane;
    plane.width = sink.width;
    plane.height = sink.height;
    plane.pixelSize = sink.pixelSize;
    plane.imagingMode = result.shape.format.imagingMode;
    plane.pixels = std::move(sink.pixels);
    if (plane.width == 0 || plane.height == 0) return std::nullopt;
    return plane;
}

LayerSource::LayerSource(const RenderGrid& grid, BlendSpace space, const GridPlane& color, const GridPlane* alpha,
                         const GridPlane* mask, uint8_t maskDefault)
    : grid_(grid), space_(space), color_(color), alpha_(alpha), mask_(mask), maskDefault_(maskDefault / 255.0f) {}

Extent LayerSource::Covers() const {
    int64_t left, top, right, bottom;
    PlaneBox(color_, left, top, right, bottom);
    Extent e = grid_.Cover(left, top, right, bottom);
    if (mask_ && maskDefault_ == 0.0f) {
        PlaneBox(*mask_, left, top, right, bottom);
        e = e.Intersect(grid_.Cover(left, top, right, bottom));
    } else if (!mask_ && maskDefault_ == 0.0f) {
        return Extent{};
    }
    return e;
}

void LayerSource::Row(uint32_t y, uint32_t x, uint32_t count, float* color, float* alpha) const {
    const unsigned n = BlendChannels(space_);
    std::fill(alpha, alpha + count, 0.0f);
    std::fill(color, color + size_t(count) * n, 0.0f);
    const int64_t Y = int64_t(y) * grid_.rowStep;
    const uint8_t* row = PlaneRow(color_, Y);
    if (!row) return;
    const Span span = SampleSpan(color_, grid_, x, count);
    if (span.first >= span.last) return;
    const uint32_t size = color_.pixelSize;
    const uint8_t* p = row + span.sample * size;
    const uint64_t step = span.advance * size;
    const char* mode = color_.imagingMode;
    constexpr float k = 1.0f / 255.0f;
    if (std::strcmp(mode, "RGBA") == 0) {
        for (uint32_t i = span.first; i < span.last; ++i, p += step) {
            float* c = color + size_t(i) * 3;
            c[0] = p[0] * k, c[1] = p[1] * k, c[2] = p[2] * k;
            alpha[i] = p[3] * k;
        }
    } else if (std::strcmp(mode, "LA") == 0) {
        for (uint32_t i = span.first; i < span.last; ++i, p += step) color[i] = p[0] * k, alpha[i] = p[3] * k;
    } else if (std::strcmp(mode, "CMYK") == 0) {
        // The imaging library's CMYK is ink; blending works with the file's no-ink-is-1.
        for (uint32_t i = span.first; i < span.last; ++i, p += step) {
            float* c = color + size_t(i) * 4;
            for (int j = 0; j < 4; ++j) c[j] = (255 - p[j]) * k;
            alpha[i] = 1.0f;
        }
    } else {  // "L"
        for (uint32_t i = span.first; i < span.last; ++i, p += step) color[i] = p[0] * k, alpha[i] = 1.0f;
    }
    if (alpha_) {
        // Colour planes without alpha take it from the transparency plane, of
        // the same box; outside the colour's samples alpha is 0 already.
        MultiplyByPlane(grid_, alpha_, 0.0f, y, x, count, alpha);
    }
    if (mask_ || maskDefault_ != 1.0f) MultiplyByPlane(grid_, mask_, maskDefault_, y, x, count, alpha);
}

MaskSource::MaskSource(const RenderGrid& grid, const GridPlane* mask, uint8_t fallback)
    : grid_(grid), mask_(mask), fallback_(fallback / 255.0f) {}

Extent MaskSource::Covers() const {
    if (fallback_ != 0.0f) return grid_.target;
    if (!mask_) return Extent{};
    int64_t left, top, right, bottom;
    PlaneBox(*mask_, left, top, right, bottom);
    return grid_.Cover(left, top, right, bottom);
}

void MaskSource::Row(uint32_t y, uint32_t x, uint32_t count, float*, float* alpha) const {
    std::fill(alpha, alpha + count, 1.0f);
    MultiplyByPlane(grid_, mask_, fallback_, y, x, count, alpha);
}

}  // namespace stratafile
