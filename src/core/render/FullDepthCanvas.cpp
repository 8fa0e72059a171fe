#include "FullDepthCanvas.h"

#include <algorithm>
#include <optional>

#include "BlendIf.h"
#include "Composite.h"
#include "EffectTable.h"
#include "LayerPlanes.h"
#include "RenderContext.h"
#include "adjust/Adjustment.h"
#include "threads/ParallelBands.h"
#include "stratafile/MemorySink.h"
#include "stratafile/PSDImage.h"

namespace stratafile {

namespace {

constexpr float kWhite = 65535.0f;

uint8_t EightBit(uint16_t v) { return uint8_t((uint32_t(v) * 255u + 32767u) / 65535u); }

// `rows(first, last)` over bands of the area's rows, on the render's threads.
template <typename F>
void InBands(const RenderContext& render, const Extent& area, F rows) {
    struct Worker {
        F* run;
        void Rows(uint32_t first, uint32_t last) { (*run)(first, last); }
    };
    RunBands(area.Height(), CompositeThreads(render.threads, area), [&] { return Worker{&rows}; });
}

}  // namespace

bool FullDepthCanvas::Wanted(RenderContext& render) {
    const PSDHeader& header = render.document.Header();
    const bool mode = header.mode == uint16_t(ColorMode::RGB) || header.mode == uint16_t(ColorMode::Grayscale) ||
                      header.mode == uint16_t(ColorMode::CMYK);
    if (header.depth != 16 || !mode) return false;
    return std::any_of(render.layers.begin(), render.layers.end(), [&](const LayerRecord& layer) {
        if (layer.kind != LayerKind::Adjustment || !layer.visible) return false;
        const AdjustmentSettings settings = ReadAdjustment(layer.adjustmentBlocks, render.space);
        return settings.adjustment && settings.adjustment->deep;
    });
}

bool FullDepthCanvas::CanFollow(RenderContext& render, uint32_t index) {
    const LayerRecord& layer = render.layers[index];
    if (layer.kind != LayerKind::Pixel && layer.kind != LayerKind::SmartObject && layer.kind != LayerKind::Type) {
        return false;
    }
    return render.ModeOf(index) == BlendMode::Normal && !AnyEffectOn(DrawnEffects(layer)) &&
           layer.blending.knockout == 0 && layer.clipping == 0 && layer.blending.excludedChannels == 0 &&
           !BlendIf::Of(layer.blending, render.space, render.document.Header().mode);
}

// The layer's stored 16-bit samples (colour, then transparency) composed
// in normal mode through its mask, at its opacity times its fill opacity.
bool FullDepthCanvas::Compose(RenderContext& render, uint32_t index) {
    const LayerRecord& layer = render.layers[index];
    std::optional<PlaneRequest> placed = PlanePlacement(layer, index, LayerPart::Color, render.grid, false);
    if (!placed) return true;
    placed->request.storedSamples = true;
    placed->request.threads = render.threads;
    MemorySink sink(0, render.maxPlaneBytes);
    render.document.LoadLayer(placed->request, sink);
    if (sink.width == 0 || sink.height == 0) return true;
    if (sink.pixelSize != values_ * 2) return false;
    GridPlane color = placed->plane;
    color.width = sink.width;
    color.height = sink.height;
    color.pixelSize = sink.pixelSize;
    color.pixels = std::move(sink.pixels);
    uint8_t fallback = 255;
    const std::optional<GridPlane> mask = render.MaskOf(index, fallback);
    const float opacity = Opacity(layer.opacity) * Opacity(layer.fillOpacity);
    const Extent area = canvas_.extent;
    const uint32_t colors = values_ - 1;
    InBands(render, area, [&](uint32_t first, uint32_t last) {
        std::vector<float> weight(area.Width());
        for (uint32_t r = first; r < last; ++r) {
            const uint32_t y = area.y0 + r;
            const PlaneSpan span = SpanOf(render.grid, color, y, area.x0, area.Width());
            if (span.first >= span.last) continue;
            std::fill(weight.begin(), weight.end(), opacity);
            MultiplyByPlane(render.grid, mask ? &*mask : nullptr, fallback / 255.0f, y, area.x0, area.Width(),
                            weight.data());
            uint16_t* out = pixels_.data() + (uint64_t(r) * area.Width() + span.first) * values_;
            const uint8_t* in = span.at;
            for (uint32_t i = span.first; i < span.last; ++i, in += span.step, out += values_) {
                const uint16_t* p = reinterpret_cast<const uint16_t*>(in);
                if (p[colors] == 65535 && weight[i] >= 1.0f) {
                    std::copy_n(p, values_, out);  // opaque: most pixels of most layers
                    continue;
                }
                const float above = p[colors] / kWhite * weight[i];
                if (above <= 0.0f) continue;
                const float below = out[colors] / kWhite * (1.0f - above);
                const float alpha = above + below;
                for (uint32_t c = 0; c < colors; ++c) {
                    out[c] = uint16_t((p[c] * above + out[c] * below) / alpha + 0.5f);
                }
                out[colors] = uint16_t(alpha * kWhite + 0.5f);
            }
        }
    });
    return true;
}

bool FullDepthCanvas::Adjust(RenderContext& render, const Adjustment& adjustment, const RenderSource& mask,
                             float opacity, const Extent& area) {
    if (pixels_.empty()) {
        values_ = canvas_.colors + 1;
        // Bounded as a layer's planes are; past that the 8-bit values decide.
        const uint64_t count = uint64_t(canvas_.extent.Width()) * canvas_.extent.Height() * values_;
        if (count * sizeof(uint16_t) > render.maxPlaneBytes) return false;
        pixels_.assign(count, 0);
    }
    try {
        for (uint32_t index : pending_) {
            if (!Compose(render, index)) return false;
        }
    } catch (const PSDReaderException&) {
        return false;
    }
    pending_.clear();
    const Extent within = area.Intersect(canvas_.extent);
    if (within.Empty()) return true;
    const uint32_t colors = canvas_.colors;
    InBands(render, within, [&](uint32_t first, uint32_t last) {
        const uint32_t w = within.Width();
        std::vector<float> weight(w), unused(size_t(w) * 4);
        std::vector<uint16_t> adjusted(size_t(w) * values_);
        for (uint32_t r = first; r < last; ++r) {
            const uint32_t y = within.y0 + r;
            mask.Row(y, within.x0, w, unused.data(), weight.data());
            uint16_t* deep = pixels_.data() + ((uint64_t(y) - canvas_.extent.y0) * canvas_.extent.Width() +
                                               (within.x0 - canvas_.extent.x0)) * values_;
            adjustment.deep(deep, adjusted.data(), w, values_);
            uint8_t* px = canvas_.At(within.x0, y);
            for (uint32_t i = 0; i < w; ++i, deep += values_, px += canvas_.stride) {
                const float amount = weight[i] * opacity;
                if (amount <= 0.0f || px[canvas_.alphaAt] == 0) continue;
                const uint16_t* q = adjusted.data() + size_t(i) * values_;
                for (uint32_t c = 0; c < colors; ++c) {
                    if (amount < 1.0f) deep[c] = uint16_t(deep[c] + (float(q[c]) - float(deep[c])) * amount + 0.5f);
                    else deep[c] = q[c];
                    px[c] = EightBit(deep[c]);
                }
            }
        }
    });
    return true;
}

}  // namespace stratafile
