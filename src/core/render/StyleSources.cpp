#include "StyleSources.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Fills.h"
#include "SrgbCurve.h"

namespace stratafile {

namespace {

void ToStyleSpace(uint8_t* v, unsigned n, StyleSpace style) {
    if (style.linear) {
        const auto& linear = SrgbDecodeTable();
        for (unsigned c = 0; c < n; ++c) v[c] = linear[v[c]];
    }
}

}  // namespace

std::array<float, 4> BlendColor(const StyleColor& color, StyleSpace style) {
    std::array<uint8_t, 4> v{};
    for (unsigned c = 0; c < 4; ++c) v[c] = LevelByte(color.levels[c], c, {style.sixteenBit, style.lab});
    ToStyleSpace(v.data(), 4, style);
    std::array<float, 4> out{};
    for (size_t c = 0; c < 4; ++c) out[c] = v[c] * (1.0f / 255.0f);
    return out;
}

GridPlane CoveragePlane(const Plane& plane) {
    GridPlane grid;
    grid.left = plane.box.left;
    grid.top = plane.box.top;
    grid.width = plane.box.Width();
    grid.height = plane.box.Height();
    grid.pixelSize = 1;
    grid.imagingMode = "L";
    grid.pixels = plane.values;
    return grid;
}

FillSource::FillSource(const RenderGrid& grid, BlendSpace space, const LayerFill& fill, const Box& layerBox,
                       const GridPlane* mask, uint8_t maskDefault, StyleSpace style, const PatternImage* pattern,
                       GradientRaster raster)
    : grid_(grid),
      space_(space),
      fill_(fill),
      mask_(mask),
      maskDefault_(maskDefault / 255.0f),
      style_(style),
      pattern_(pattern),
      layerBox_(layerBox),
      raster_(raster) {
    area_ = Box{0, 0, int32_t(grid.rows), int32_t(grid.columns)};
    reference_ = area_;
    if (const auto* gradient = std::get_if<GradientFill>(&fill.content);
        gradient && gradient->alignWithLayer && layerBox.Width() != 0 && layerBox.Height() != 0) {
        reference_ = layerBox;
    }
}

Extent FillSource::Covers() const {
    Extent e = grid_.Cover(area_.left, area_.top, area_.right, area_.bottom);
    // A default of 0 hides everything outside the mask, so the extent shrinks to the mask, or to
    // nothing without one. With a higher default the fill still shows outside it, and the full
    // canvas is needed.
    if (maskDefault_ == 0.0f) {
        if (!mask_) return Extent{};
        // The far edge is one past the last sample: left 10, width 3 and stepX 2 give 10 + 2 * 2 +
        // 1 = 15.
        e = e.Intersect(grid_.Cover(mask_->left, mask_->top, mask_->left + int64_t(mask_->width - 1) * mask_->stepX + 1,
                                    mask_->top + int64_t(mask_->height - 1) * mask_->stepY + 1));
    }
    return e;
}

void FillSource::Row(uint32_t y, uint32_t x, uint32_t count, float* color, float* alpha) const {
    const unsigned n = BlendChannels(space_);
    std::vector<uint8_t> drawn(size_t(count) * (n + 1));
    if (const auto* pattern = std::get_if<PatternFill>(&fill_.content)) {
        PatternRow(*pattern, int64_t(y) * grid_.rowStep, int64_t(x) * grid_.columnStep, count, drawn.data());
    } else {
        DrawFillRow(fill_, reference_, n, int64_t(y) * grid_.rowStep, int64_t(x) * grid_.columnStep,
                    grid_.columnStep, count, drawn.data(), {style_.sixteenBit, style_.lab}, raster_);
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* p = drawn.data() + size_t(i) * (n + 1);
        ToStyleSpace(p, n, style_);
        for (unsigned c = 0; c < n; ++c) color[i * n + c] = p[c] * (1.0f / 255.0f);
        alpha[i] = p[n] * (1.0f / 255.0f);
    }
    if (mask_ || maskDefault_ != 1.0f) MultiplyByPlane(grid_, mask_, maskDefault_, y, x, count, alpha);
}

// Tiles of the pattern from its phase, each pixel the tile pixel it falls on
// (nearest at other scales).
void FillSource::PatternRow(const PatternFill& fill, int64_t y, int64_t x, uint32_t count, uint8_t* out) const {
    const unsigned n = BlendChannels(space_);
    const size_t stride = n + 1;
    // The negated test also rejects a NaN scale. Zeroed output has alpha 0, so nothing is drawn.
    if (!pattern_ || pattern_->width == 0 || pattern_->height == 0 || !(fill.scale > 0)) {
        std::fill_n(out, size_t(count) * stride, uint8_t{0});
        return;
    }
    const PatternImage& p = *pattern_;
    const bool linked = fill.alignWithLayer && layerBox_.Width() != 0 && layerBox_.Height() != 0;
    const double originX = fill.phaseX + (linked ? layerBox_.left : 0);
    const double originY = fill.phaseY + (linked ? layerBox_.top : 0);
    auto wrap = [](double v, uint32_t size) {
        // Flooring before fmod keeps tiles continuous left of the origin: -0.5 gives cell -1,
        // which wraps to 7 in a tile of 8. Non-finite values must not reach the integer cast,
        // where the result is undefined.
        const double cell = std::floor(v);
        if (!std::isfinite(cell)) return int64_t{0};
        const int64_t r = static_cast<int64_t>(std::fmod(cell, double(size)));
        return r < 0 ? r + size : r;
    };
    const int64_t v = wrap((double(y) - originY) / fill.scale, p.height);
    const size_t from = p.channels + 1;
    const uint8_t* row = p.pixels.data() + size_t(v) * p.width * from;
    const unsigned copied = std::min(n, p.channels);
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t u = wrap((double(x + int64_t(i) * grid_.columnStep) - originX) / fill.scale, p.width);
        const uint8_t* px = row + size_t(u) * from;
        uint8_t* o = out + size_t(i) * stride;
        std::copy_n(px, copied, o);
        // A pattern with fewer channels repeats its last one, so a single value of 90 fills three
        // channels as 90, 90, 90.
        std::fill(o + copied, o + n, copied ? px[copied - 1] : uint8_t{0});
        o[n] = px[p.channels];
    }
}

CoverageSource::CoverageSource(const RenderGrid& grid, BlendSpace space, const std::array<float, 4>& color,
                               const GridPlane& coverage)
    : grid_(grid), space_(space), color_(color), coverage_(coverage) {}

Extent CoverageSource::Covers() const {
    return grid_.Cover(coverage_.left, coverage_.top, coverage_.left + coverage_.width,
                       coverage_.top + coverage_.height);
}

void CoverageSource::Row(uint32_t y, uint32_t x, uint32_t count, float* color, float* alpha) const {
    const unsigned n = BlendChannels(space_);
    for (uint32_t i = 0; i < count; ++i) {
        for (unsigned c = 0; c < n; ++c) color[i * n + c] = color_[c];
        alpha[i] = 1.0f;
    }
    MultiplyByPlane(grid_, &coverage_, 0.0f, y, x, count, alpha);
}

void ShapedSource::Row(uint32_t y, uint32_t x, uint32_t count, float* color, float* alpha) const {
    shape_.Row(y, x, count, color, alpha);
    std::vector<float> fillAlpha(count);
    fill_.Row(y, x, count, color, fillAlpha.data());
    for (uint32_t i = 0; i < count; ++i) alpha[i] *= fillAlpha[i];
}

void KnockedOutSource::Row(uint32_t y, uint32_t x, uint32_t count, float* color, float* alpha) const {
    effect_.Row(y, x, count, color, alpha);
    if (shape_.Covers().Intersect(Extent{x, y, x + count, y + 1}).Empty()) return;
    std::vector<float> shapeColor(size_t(count) * BlendChannels(space_)), shape(count);
    shape_.Row(y, x, count, shapeColor.data(), shape.data());
    std::vector<float> drawn;
    if (&drawn_ != &shape_) {
        drawn.resize(count);
        drawn_.Row(y, x, count, shapeColor.data(), drawn.data());
    }
    for (uint32_t i = 0; i < count; ++i) {
        const float a = std::clamp(shape[i], 0.0f, 1.0f);
        const float over = drawn.empty() ? a : std::clamp(drawn[i], 0.0f, 1.0f);
        const float rest = 1 - over * fade_;
        alpha[i] *= rest > 1e-6f ? std::clamp((1 - a) / rest, 0.0f, 1.0f) : 0.0f;
    }
}

void StrokedPixelsSource::Row(uint32_t y, uint32_t x, uint32_t count, float* color, float* alpha) const {
    const unsigned n = BlendChannels(space_);
    pixels_.Row(y, x, count, color, alpha);
    std::vector<float> strokeColor(size_t(count) * n), coverage(count), shapeColor(size_t(count) * n), shape(count);
    stroke_.Row(y, x, count, strokeColor.data(), coverage.data());
    shape_.Row(y, x, count, shapeColor.data(), shape.data());
    for (uint32_t i = 0; i < count; ++i) {
        const float k = std::clamp(coverage[i], 0.0f, 1.0f) * opacity_;
        const float strokeAlpha = k * std::clamp(shape[i], 0.0f, 1.0f);
        const float pixelAlpha = (1 - k) * fill_ * std::clamp(alpha[i], 0.0f, 1.0f);
        const float out = strokeAlpha + pixelAlpha;
        if (out > 0) {
            for (unsigned c = 0; c < n; ++c) {
                float& v = color[i * n + c];
                v = (strokeAlpha * strokeColor[i * n + c] + pixelAlpha * v) / out;
            }
        }
        alpha[i] = out;
    }
}

void RecoloredSource::Row(uint32_t y, uint32_t x, uint32_t count, float* color, float* alpha) const {
    inner_.Row(y, x, count, color, alpha);
    const unsigned n = BlendChannels(space_);
    for (uint32_t i = 0; i < count; ++i) {
        for (unsigned c = 0; c < n; ++c) color[i * n + c] = color_[c];
    }
}

}  // namespace stratafile
