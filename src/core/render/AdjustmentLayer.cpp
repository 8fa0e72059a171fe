#include "AdjustmentLayer.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "EffectTable.h"
#include "LayerPlanes.h"
#include "RenderContext.h"
#include "adjust/Adjustment.h"
#include "threads/ParallelBands.h"
#include "stratafile/PSDImage.h"

namespace stratafile {

namespace {

constexpr uint32_t kPiece = 2048;

inline uint8_t Mix(uint8_t below, uint8_t adjusted, float weight) {
    return uint8_t(below + (float(adjusted) - float(below)) * weight + 0.5f);
}

// The canvas adjusted, as a source for the modes other than normal: colour
// the adjusted canvas's, alpha the mask's.
class AdjustedCanvas final : public RenderSource {
public:
    AdjustedCanvas(const Canvas& canvas, const Adjustment& adjustment, const RenderSource& mask)
        : canvas_(canvas), adjustment_(adjustment), mask_(mask) {}
    Extent Covers() const override { return canvas_.extent.Intersect(mask_.Covers()); }
    void Row(uint32_t y, uint32_t x, uint32_t count, float* color, float* alpha) const override {
        std::vector<uint8_t> adjusted(size_t(count) * canvas_.stride);
        adjustment_.Apply(canvas_.At(x, y), adjusted.data(), count, canvas_.stride, canvas_.colors);
        for (uint32_t i = 0; i < count; ++i) {
            for (uint32_t c = 0; c < canvas_.colors; ++c) {
                color[i * canvas_.colors + c] = adjusted[size_t(i) * canvas_.stride + c] * (1.0f / 255.0f);
            }
        }
        mask_.Row(y, x, count, color, alpha);
    }

private:
    const Canvas& canvas_;
    const Adjustment& adjustment_;
    const RenderSource& mask_;
};

// Normal mode in place: each pixel moves towards its adjusted colour by the
// mask times the opacity.
class InPlaceWorker {
public:
    InPlaceWorker(Canvas& canvas, const Adjustment& adjustment, const RenderSource* mask, float opacity,
                  const Extent& area)
        : canvas_(canvas), adjustment_(adjustment), mask_(mask), opacity_(opacity), area_(area),
          weight_(std::min(area.Width(), kPiece)), unused_(mask ? weight_.size() * 4 : 0),
          adjusted_(size_t(std::min(area.Width(), kPiece)) * canvas.stride) {}

    void Rows(uint32_t first, uint32_t last) {
        for (uint32_t r = first; r < last; ++r) {
            for (uint32_t x = area_.x0; x < area_.x1; x += kPiece) Piece(area_.y0 + r, x, std::min(kPiece, area_.x1 - x));
        }
    }

private:
    void Piece(uint32_t y, uint32_t x0, uint32_t w) {
        uint8_t* px = canvas_.At(x0, y);
        const uint32_t stride = canvas_.stride, colors = canvas_.colors, alphaAt = canvas_.alphaAt;
        if (!mask_ && opacity_ >= 1.0f) {
            adjustment_.Apply(px, px, w, stride, colors);
            return;
        }
        if (mask_) mask_->Row(y, x0, w, unused_.data(), weight_.data());
        else std::fill_n(weight_.begin(), w, 1.0f);
        adjustment_.Apply(px, adjusted_.data(), w, stride, colors);
        for (uint32_t i = 0; i < w; ++i) {
            uint8_t* p = px + uint64_t(i) * stride;
            const float weight = weight_[i] * opacity_;
            if (weight <= 0.0f || p[alphaAt] == 0) continue;
            const uint8_t* q = adjusted_.data() + uint64_t(i) * stride;
            for (uint32_t c = 0; c < colors; ++c) p[c] = weight >= 1.0f ? q[c] : Mix(p[c], q[c], weight);
        }
    }

    Canvas& canvas_;
    const Adjustment& adjustment_;
    const RenderSource* mask_;
    const float opacity_;
    const Extent area_;
    std::vector<float> weight_, unused_;
    std::vector<uint8_t> adjusted_;
};

}  // namespace

void DrawAdjustment(RenderContext& render, Canvas& canvas, uint32_t index, const CompositeStep& step) {
    const LayerRecord& layer = render.layers[index];
    const AdjustmentSettings settings = ReadAdjustment(layer.adjustmentBlocks, render.space);
    if (!settings.adjustment) {
        const std::string name = settings.name.empty() ? "an adjustment layer" : "a " + settings.name + " adjustment";
        render.Note(index, RenderNote::Kind::Skipped,
                    name + (settings.problem.empty() ? " is not applied" : ": " + settings.problem));
        return;
    }
    if (AnyEffectOn(DrawnEffects(layer))) {
        render.Note(index, RenderNote::Kind::StoredPixelsOnly, "effects are not drawn on an adjustment layer");
    }
    if (layer.hasVectorMask) render.Note(index, RenderNote::Kind::StoredPixelsOnly, "its vector mask is not applied");
    uint8_t fallback = 255;
    std::optional<GridPlane> plane;
    try {
        plane = render.MaskOf(index, fallback);
    } catch (const PSDReaderException& error) {
        render.Note(index, RenderNote::Kind::Skipped, "its mask could not be read: " + error.message);
        return;
    }
    const bool masked = plane || fallback != 255;
    const MaskSource mask(render.grid, plane ? &*plane : nullptr, fallback);
    const Adjustment& adjustment = *settings.adjustment;
    if (step.mode == BlendMode::Normal) {
        const Extent area = canvas.extent.Intersect(mask.Covers());
        if (area.Empty() || step.opacity <= 0.0f) return;
        RunBands(area.Height(), CompositeThreads(render.threads, area), [&] {
            return InPlaceWorker(canvas, adjustment, masked ? &mask : nullptr, step.opacity, area);
        });
        return;
    }
    CompositeStep over = step;
    over.preserveAlpha = true;
    Composite(canvas, AdjustedCanvas(canvas, adjustment, mask), over, render.threads);
}

}  // namespace stratafile
