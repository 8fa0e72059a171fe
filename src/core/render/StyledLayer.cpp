#include "StyledLayer.h"

#include <algorithm>
#include <optional>

#include "DrawLayer.h"
#include "EffectShape.h"
#include "RenderContext.h"

namespace stratafile {

namespace {

// The smallest box holding the plane's covered pixels; empty when none are.
Box CoveredBox(const Plane& plane) {
    const uint32_t w = plane.box.Width(), h = plane.box.Height();
    int32_t top = INT32_MAX, left = INT32_MAX, bottom = INT32_MIN, right = INT32_MIN;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* row = plane.values.data() + size_t(y) * w;
        const uint8_t* first = std::find_if(row, row + w, [](uint8_t v) { return v != 0; });
        if (first == row + w) continue;
        const uint8_t* last = std::find_if(std::make_reverse_iterator(row + w), std::make_reverse_iterator(row),
                                           [](uint8_t v) { return v != 0; }).base();
        top = std::min(top, plane.box.top + int32_t(y));
        bottom = std::max(bottom, plane.box.top + int32_t(y) + 1);
        left = std::min(left, plane.box.left + int32_t(first - row));
        right = std::max(right, plane.box.left + int32_t(last - row));
    }
    if (top == INT32_MAX) return Box{};
    return Box{top, left, bottom, right};
}

// A source read anywhere: nothing outside what it covers. A canvas reads
// only within its extent, and effects read their layer's pixels past it.
class Bounded final : public RenderSource {
public:
    Bounded(const RenderSource& inner, unsigned colors) : inner_(inner), colors_(colors) {}
    Extent Covers() const override { return inner_.Covers(); }
    void Row(uint32_t y, uint32_t x, uint32_t count, float* color, float* alpha) const override {
        std::fill(color, color + size_t(count) * colors_, 0.0f);
        std::fill(alpha, alpha + count, 0.0f);
        const Extent in = inner_.Covers().Intersect(Extent{x, y, x + count, y + 1});
        if (in.Empty()) return;
        const uint32_t skip = in.x0 - x;
        inner_.Row(y, in.x0, in.Width(), color + size_t(skip) * colors_, alpha + skip);
    }

private:
    const RenderSource& inner_;
    unsigned colors_;
};

}  // namespace

void DrawStyled(const EffectPass& pass, const LayerEffects& fx, const CompositeStep& step, const Extent& reach,
                const PixelsDraw& pixels) {
    DrawEffects(pass, fx, EffectPlace::UnderPixels);
    const Extent extent = pass.canvas.extent.Intersect(reach);
    if (!pass.layer.blending.blendInterior || extent.Empty()) {
        pixels(pass.canvas, step);
        DrawEffects(pass, fx, EffectPlace::Interior);
    } else {
        // The pixels at full strength with the effects that change them,
        // alone: then by the layer's mode, fill opacity and opacity together.
        Canvas own = MakeCanvas(extent, pass.render.colors);
        pixels(own, pass.render.Step(BlendMode::Normal, 1.0f));
        const EffectPass inner{pass.render, own,   pass.index, pass.layer, pass.content, pass.shape,
                               1.0f,        false, 1.0f,       pass.cover};
        DrawEffects(inner, fx, EffectPlace::Interior);
        Composite(pass.canvas, CanvasSource(own), step, pass.render.threads);
    }
    if (AnyEffectAt(&fx, EffectPlace::Interior)) {
        // A shape's own stroke goes over its interior effects: drawn again
        // onto what the layer drew, the same only where that went on whole.
        const bool whole = step.mode == BlendMode::Normal && !step.blendIf && step.fill == 1.0f && pass.opacity == 1.0f;
        DrawStrokeOverClipped(pass.render, pass.canvas, pass.index, "its interior effects", step.preserveAlpha, whole);
    }
    DrawEffects(pass, fx, EffectPlace::OverPixels);
}

void DrawStyledGroup(RenderContext& render, Canvas& canvas, uint32_t index, const RenderSource& contents,
                     const Extent& reach, const CompositeStep& step, float effectOpacity) {
    const LayerRecord& group = render.layers[index];
    const LayerEffects* fx = DrawnEffects(group);
    const auto plain = [&](Canvas& onto, const CompositeStep& by) { Composite(onto, contents, by, render.threads); };
    if (!fx) return plain(canvas, step);
    // Its effects come from its composite as a layer's from its pixels; a
    // gradient or pattern aligned with it spans what the composite covers.
    std::optional<Plane> shape = DrawnShape(contents, render.grid, render.maxPlaneBytes);
    if (!shape) {
        render.Note(index, RenderNote::Kind::StoredPixelsOnly, "its effects are not drawn: it is too large to draw");
        return plain(canvas, step);
    }
    LayerRecord boxed = group;
    const Box covered = CoveredBox(*shape);
    boxed.top = covered.top;
    boxed.left = covered.left;
    boxed.bottom = covered.bottom;
    boxed.right = covered.right;
    const Bounded pixels(contents, render.colors);
    const EffectPass pass{render, canvas, index, boxed, pixels, *shape, effectOpacity, step.preserveAlpha,
                          step.opacity, pixels};
    DrawStyled(pass, *fx, step, reach, plain);
}

}  // namespace stratafile
