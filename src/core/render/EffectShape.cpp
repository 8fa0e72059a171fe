#include "EffectShape.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <variant>
#include <vector>

#include "MaskDensity.h"
#include "RenderContext.h"
#include "VectorMask.h"
#include "vector/PathRaster.h"

namespace stratafile {

namespace {

// The value of `plane` at document pixel (x, y), `fallback` where it has no sample.
uint8_t SampleAt(const GridPlane& plane, int64_t x, int64_t y, uint8_t fallback) {
    const int64_t dx = x - plane.left, dy = y - plane.top;
    if (dx < 0 || dy < 0 || dx % plane.stepX != 0 || dy % plane.stepY != 0) return fallback;
    const int64_t i = dx / plane.stepX, j = dy / plane.stepY;
    if (i >= plane.width || j >= plane.height) return fallback;
    return plane.pixels[(uint64_t(j) * plane.width + uint64_t(i)) * plane.pixelSize];
}

}  // namespace

bool EffectsFromPath(const RenderContext& render, const LayerRecord& layer) {
    if (layer.kind != LayerKind::Shape || !layer.fill) return false;
    // Where the fill is opaque the stored transparency is the path's coverage
    // as Photoshop drew it: only a gradient that fades thins it.
    const auto* gradient = std::get_if<GradientFill>(&layer.fill->content);
    if (!gradient) return false;
    const bool fades = std::any_of(gradient->opacityStops.begin(), gradient->opacityStops.end(),
                                   [](const OpacityStop& stop) { return !(stop.opacity >= 1); });
    return fades && ActiveVectorMask(layer, render.grid.columns, render.grid.rows).has_value();
}

Plane StoredShape(RenderContext& render, uint32_t index, bool userMask, bool vectorMask) {
    Plane plane;
    std::optional<GridPlane> alpha = LoadGridPlane(render.document, render.layers[index], index, LayerPart::Transparency, render.grid,
                                                   render.threads, render.maxPlaneBytes, true);
    if (!alpha) return plane;
    plane.box = Box{int32_t(alpha->top), int32_t(alpha->left), int32_t(alpha->top + alpha->height),
                    int32_t(alpha->left + alpha->width)};
    plane.values = std::move(alpha->pixels);
    const LayerRecord& layer = render.layers[index];
    if (EffectsFromPath(render, layer)) {
        // The fill's own transparency (a gradient fading out) does not thin
        // the shape: its outline is the path's.
        const std::optional<VectorMaskRecord> vector = ActiveVectorMask(layer, render.grid.columns, render.grid.rows);
        const PathRaster raster(vector->path, vector->flags.inverted);
        raster.Cover(CoverageBox{plane.box.left, plane.box.top, plane.box.Width(), plane.box.Height()},
                     plane.values.data(), plane.box.Width());
    }
    if (vectorMask && layer.kind != LayerKind::Shape) {
        // A shape's stored pixels are cut by its path already.
        if (const std::optional<VectorMaskRecord> vector = ActiveVectorMask(layer, render.grid.columns, render.grid.rows)) {
            std::vector<uint8_t> cover(plane.values.size());
            const PathRaster raster(vector->path, vector->flags.inverted);
            raster.Cover(CoverageBox{plane.box.left, plane.box.top, plane.box.Width(), plane.box.Height()}, cover.data(),
                         plane.box.Width());
            for (size_t i = 0; i < cover.size(); ++i) {
                plane.values[i] = uint8_t((unsigned(plane.values[i]) * cover[i] + 127) / 255);
            }
        }
    }
    if (!userMask || !layer.mask || layer.mask->Disabled()) return plane;
    // The mask as the pixels are drawn with it: at its density, its default
    // colour outside its box.
    const uint8_t density = MaskDensity(*layer.mask);
    const uint8_t fallback = WithDensity(layer.mask->defaultColor, density);
    std::optional<GridPlane> mask = LoadGridPlane(render.document, render.layers[index], index, LayerPart::Mask, render.grid,
                                                  render.threads, render.maxPlaneBytes, true);
    if (mask) ApplyDensity(*mask, density);
    const uint32_t w = plane.box.Width();
    for (uint32_t y = 0; y < plane.box.Height(); ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t& v = plane.values[size_t(y) * w + x];
            const unsigned m = mask ? SampleAt(*mask, plane.box.left + int64_t(x), plane.box.top + int64_t(y), fallback)
                                    : fallback;
            v = uint8_t((unsigned(v) * m + 127) / 255);
        }
    }
    return plane;
}

std::optional<Plane> DrawnShape(const RenderSource& content, const RenderGrid& grid, uint64_t maxBytes) {
    Plane plane;
    const Extent e = content.Covers().Intersect(grid.target);
    if (e.Empty()) return plane;
    // Document pixels [x0 * step, x1 * step), cut to the document.
    const int64_t left = int64_t(e.x0) * grid.columnStep, top = int64_t(e.y0) * grid.rowStep;
    const int64_t right = std::min<int64_t>(int64_t(e.x1) * grid.columnStep, grid.columns);
    const int64_t bottom = std::min<int64_t>(int64_t(e.y1) * grid.rowStep, grid.rows);
    if (right <= left || bottom <= top) return plane;
    const uint64_t w = uint64_t(right - left), h = uint64_t(bottom - top);
    if (w > maxBytes / h) return std::nullopt;
    plane.box = Box{int32_t(top), int32_t(left), int32_t(bottom), int32_t(right)};
    plane.values.assign(w * h, 0);
    const unsigned n = 4;  // room for any blend space's colours
    std::vector<float> color(size_t(e.Width()) * n), alpha(e.Width());
    for (uint32_t ty = e.y0; ty < e.y1; ++ty) {
        content.Row(ty, e.x0, e.Width(), color.data(), alpha.data());
        const int64_t y0 = int64_t(ty) * grid.rowStep - top;
        const int64_t y1 = std::min<int64_t>(y0 + grid.rowStep, int64_t(h));
        for (uint32_t i = 0; i < e.Width(); ++i) {
            const uint8_t v = uint8_t(std::lround(std::clamp(alpha[i], 0.0f, 1.0f) * 255));
            const int64_t x0 = int64_t(e.x0 + i) * grid.columnStep - left;
            const int64_t x1 = std::min<int64_t>(x0 + grid.columnStep, int64_t(w));
            for (int64_t y = y0; y < y1; ++y) std::fill(&plane.values[uint64_t(y) * w + x0], &plane.values[uint64_t(y) * w] + x1, v);
        }
    }
    return plane;
}

}  // namespace stratafile
