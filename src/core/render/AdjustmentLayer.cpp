#include "AdjustmentLayer.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "EffectTable.h"
#include "FullDepthCanvas.h"
#include "LayerPlanes.h"
#include "RenderContext.h"
#include "adjust/Adjustment.h"
#include "threads/ParallelBands.h"
#include "stratafile/DocumentFormat.h"
#include "stratafile/PSDImage.h"

namespace stratafile {

namespace {

constexpr uint32_t kPiece = 2048;

inline uint8_t Mix(uint8_t below, uint8_t adjusted, float weight) {
    return uint8_t(below + (float(adjusted) - float(below)) * weight + 0.5f);
}

// Whether a mode gives each colour value from the same value below and
// above alone: then a table kind's blend is a table too.
bool PerValue(BlendMode mode, BlendSpace space) {
    switch (mode) {
        case BlendMode::Dissolve: return false;
        case BlendMode::DarkerColor:
        case BlendMode::LighterColor:
        case BlendMode::Hue:
        case BlendMode::Saturation:
        case BlendMode::Color:
        case BlendMode::Luminosity: return space == BlendSpace::Gray;
        default: return true;
    }
}

// A table kind in a per-value mode, as two tables a channel: the adjusted
// value, and it blended with the value below. A translucent pixel shows the
// first through the second by its alpha, as every layer does; with no mask,
// the opacity is in both.
struct ToneTables {
    std::vector<ToneTable> adjusted, blended;
};

ToneTables Blended(const Adjustment& adjustment, BlendMode mode, BlendSpace space, float opacity, bool masked) {
    ToneTables t{adjustment.tables, adjustment.tables};
    const size_t n = t.adjusted.size();
    if (mode != BlendMode::Normal) {
        std::vector<float> below(256 * n), above(256 * n), result(256 * n);
        for (unsigned v = 0; v < 256; ++v) {
            for (size_t c = 0; c < n; ++c) {
                below[v * n + c] = v / 255.0f;
                above[v * n + c] = t.adjusted[c][v] / 255.0f;
            }
        }
        BlendColors(mode, space, below.data(), above.data(), result.data(), 256);
        for (unsigned v = 0; v < 256; ++v) {
            for (size_t c = 0; c < n; ++c) {
                t.blended[c][v] = uint8_t(std::clamp(result[v * n + c], 0.0f, 1.0f) * 255.0f + 0.5f);
            }
        }
    }
    if (!masked && opacity < 1.0f) {
        for (size_t c = 0; c < n; ++c) {
            for (unsigned v = 0; v < 256; ++v) {
                t.adjusted[c][v] = Mix(uint8_t(v), t.adjusted[c][v], opacity);
                t.blended[c][v] = Mix(uint8_t(v), t.blended[c][v], opacity);
            }
        }
    }
    return t;
}

// The canvas adjusted, as a source for what the tables cannot do (a
// whole-colour kind in a mode other than normal, dissolve): colour the
// adjusted canvas's, alpha the mask's.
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

// In place: each pixel moves towards its adjusted (and blended) colour by
// the mask times the opacity. `tables` for a table kind, else the kind's
// own function in normal mode.
class InPlaceWorker {
public:
    InPlaceWorker(Canvas& canvas, const Adjustment& adjustment, const ToneTables* tables, const RenderSource* mask,
                  float opacity, const Extent& area)
        : canvas_(canvas), adjustment_(adjustment), tables_(tables), mask_(mask), opacity_(opacity), area_(area),
          weight_(mask ? std::min(area.Width(), kPiece) : 0), unused_(weight_.size() * 4),
          adjusted_(tables ? 0 : size_t(std::min(area.Width(), kPiece)) * canvas.stride) {}

    void Rows(uint32_t first, uint32_t last) {
        for (uint32_t r = first; r < last; ++r) {
            for (uint32_t x = area_.x0; x < area_.x1; x += kPiece) Piece(area_.y0 + r, x, std::min(kPiece, area_.x1 - x));
        }
    }

private:
    void Piece(uint32_t y, uint32_t x0, uint32_t w) {
        uint8_t* px = canvas_.At(x0, y);
        const uint32_t stride = canvas_.stride, colors = canvas_.colors, alphaAt = canvas_.alphaAt;
        if (mask_) mask_->Row(y, x0, w, unused_.data(), weight_.data());
        if (tables_) {
            const ToneTable* a = tables_->adjusted.data();
            const ToneTable* b = tables_->blended.data();
            if (!mask_) {
                // The opacity is in the tables: an opaque pixel is a lookup a value.
                for (uint8_t *p = px, *end = px + uint64_t(w) * stride; p != end; p += stride) {
                    const uint32_t ab = p[alphaAt];
                    if (ab == 255) {
                        for (uint32_t c = 0; c < colors; ++c) p[c] = b[c][p[c]];
                    } else if (ab != 0) {
                        for (uint32_t c = 0; c < colors; ++c) {
                            p[c] = uint8_t((a[c][p[c]] * (255 - ab) + b[c][p[c]] * ab + 127) / 255);
                        }
                    }
                }
                return;
            }
            for (uint32_t i = 0; i < w; ++i) {
                uint8_t* p = px + uint64_t(i) * stride;
                const uint32_t ab = p[alphaAt];
                const float weight = weight_[i] * opacity_;
                if (ab == 0 || weight <= 0.0f) continue;
                for (uint32_t c = 0; c < colors; ++c) {
                    const uint8_t v = p[c];
                    const uint8_t target = ab == 255 ? b[c][v] : uint8_t((a[c][v] * (255 - ab) + b[c][v] * ab + 127) / 255);
                    p[c] = Mix(v, target, weight);
                }
            }
            return;
        }
        if (!mask_ && opacity_ >= 1.0f) {
            adjustment_.Apply(px, px, w, stride, colors);
            return;
        }
        adjustment_.Apply(px, adjusted_.data(), w, stride, colors);
        for (uint32_t i = 0; i < w; ++i) {
            uint8_t* p = px + uint64_t(i) * stride;
            const float weight = (mask_ ? weight_[i] : 1.0f) * opacity_;
            if (weight <= 0.0f || p[alphaAt] == 0) continue;
            const uint8_t* q = adjusted_.data() + uint64_t(i) * stride;
            for (uint32_t c = 0; c < colors; ++c) p[c] = weight >= 1.0f ? q[c] : Mix(p[c], q[c], weight);
        }
    }

    Canvas& canvas_;
    const Adjustment& adjustment_;
    const ToneTables* tables_;
    const RenderSource* mask_;
    const float opacity_;
    const Extent area_;
    std::vector<float> weight_, unused_;
    std::vector<uint8_t> adjusted_;
};

}  // namespace

bool DrawAdjustment(RenderContext& render, Canvas& canvas, uint32_t index, const CompositeStep& step,
                    FullDepthCanvas* twin) {
    const LayerRecord& layer = render.layers[index];
    // A grey document's light is its profile's (exposure works in light).
    std::optional<std::vector<uint8_t>> profile;
    if (render.space == BlendSpace::Gray) {
        try {
            profile = render.document.GetResource(uint16_t(ResourceId::ICCProfile));
        } catch (const PSDReaderException&) {
            profile.reset();
        }
    }
    const std::span<const uint8_t> profileBytes = profile ? std::span<const uint8_t>(*profile) : std::span<const uint8_t>();
    const AdjustmentSettings settings = ReadAdjustment(layer.adjustmentBlocks, render.space, profileBytes);
    const PSDHeader& header = render.document.Header();
    // Photoshop adjusts a Lab document's L, a and b values by rules of their
    // own, and a 32-bit document's unbounded values; neither is applied.
    const char* unlike = header.mode == uint16_t(ColorMode::Lab) ? "a Lab document"
                         : header.mode == uint16_t(ColorMode::Multichannel) ? "a multichannel document"
                         : header.depth == 32 ? "a 32-bit document" : nullptr;
    if (unlike && !settings.name.empty()) {
        render.Note(index, RenderNote::Kind::Skipped,
                    "a " + settings.name + " adjustment in " + unlike + " is not applied");
        return true;
    }
    if (!settings.adjustment) {
        const std::string name = settings.name.empty() ? "an adjustment layer" : "a " + settings.name + " adjustment";
        render.Note(index, RenderNote::Kind::Skipped,
                    name + (settings.problem.empty() ? " is not applied" : ": " + settings.problem));
        return true;
    }
    if (AnyEffectOn(DrawnEffects(layer))) {
        render.Note(index, RenderNote::Kind::StoredPixelsOnly, "effects are not drawn on an adjustment layer");
    }
    if (!settings.adjustment->approximation.empty()) {
        render.Note(index, RenderNote::Kind::StoredPixelsOnly,
                    "a " + settings.name + " adjustment: " + settings.adjustment->approximation);
    }
    uint8_t fallback = 255;
    std::optional<GridPlane> plane;
    try {
        plane = render.MaskOf(index, fallback);
    } catch (const PSDReaderException& error) {
        render.Note(index, RenderNote::Kind::Skipped, "its mask could not be read: " + error.message);
        return true;
    }
    const bool masked = plane || fallback != 255;
    const MaskSource mask(render.grid, plane ? &*plane : nullptr, fallback);
    const Adjustment& adjustment = *settings.adjustment;
    const Extent area = canvas.extent.Intersect(mask.Covers());
    if (area.Empty() || step.opacity <= 0.0f) return true;
    if (twin && adjustment.deep && step.mode == BlendMode::Normal &&
        twin->Adjust(render, adjustment, mask, step.opacity, area)) {
        return true;
    }
    const bool tabled = !adjustment.tables.empty() && PerValue(step.mode, render.space);
    if (tabled || step.mode == BlendMode::Normal) {
        std::optional<ToneTables> tables;
        if (tabled) tables = Blended(adjustment, step.mode, render.space, step.opacity, masked);
        RunBands(area.Height(), CompositeThreads(render.threads, area), [&] {
            return InPlaceWorker(canvas, adjustment, tables ? &*tables : nullptr, masked ? &mask : nullptr,
                                 step.opacity, area);
        });
        return false;
    }
    CompositeStep over = step;
    over.preserveAlpha = true;
    Composite(canvas, AdjustedCanvas(canvas, adjustment, mask), over, render.threads);
    return false;
}

}  // namespace stratafile
