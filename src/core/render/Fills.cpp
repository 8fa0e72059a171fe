#include "Fills.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <variant>

#include "decode/DepthReduction.h"

namespace stratafile {

namespace {

// The mix of two neighbouring stops at `t`, with the midpoint where the two
// count half each.
template <typename Stop>
std::pair<size_t, double> Between(const std::vector<Stop>& stops, double t) {
    if (t <= stops.front().location) return {0, 0};
    for (size_t i = 0; i + 1 < stops.size(); ++i) {
        const double l0 = stops[i].location, l1 = stops[i + 1].location;
        if (t > l1) continue;
        if (l1 <= l0) return {i + 1, 0};
        const double f = (t - l0) / (l1 - l0);
        const double m = std::clamp(stops[i].midpoint, 0.001, 0.999);
        const double mix = f <= m ? 0.5 * f / m : 0.5 + 0.5 * (f - m) / (1 - m);
        return {i, mix};
    }
    return {stops.size() - 1, 0};
}

// The slope of each channel at each stop, per unit of location: the
// difference of its neighbours, an end stop counting as its own outer
// neighbour, so the curve passes through every stop. Once per row, not per pixel.
using StopRates = std::vector<std::array<double, 4>>;

StopRates RatesOf(const std::vector<ColorStop>& stops) {
    StopRates rates(stops.size());
    for (size_t i = 0; i < stops.size(); ++i) {
        const size_t before = i == 0 ? 0 : i - 1, after = std::min(i + 1, stops.size() - 1);
        const double span = (stops[after].location - stops[before].location) * (i == 0 || after == i ? 2 : 1);
        if (!(span > 0)) continue;
        for (size_t c = 0; c < 4; ++c) {
            rates[i][c] = (stops[after].color.levels[c] - stops[before].color.levels[c]) / span;
        }
    }
    return rates;
}

// Between two stops' values `a` and `b` (slopes `m0`, `m1` per segment): a
// straight mix, and a cubic through the stops, mixed by the smoothness.
double Smoothed(double a, double b, double m0, double m1, double mix, double smoothness) {
    const double straight = a + (b - a) * mix;
    if (smoothness <= 0) return straight;
    const double s = mix, s2 = s * s, s3 = s2 * s;
    const double curve = (2 * s3 - 3 * s2 + 1) * a + (s3 - 2 * s2 + s) * m0 + (-2 * s3 + 3 * s2) * b + (s3 - s2) * m1;
    // The curve never leaves the two stops' range, so it cannot overshoot.
    const double kept = std::clamp(curve, std::min(a, b), std::max(a, b));
    return straight + (kept - straight) * smoothness;
}

// One channel between stops `k` and `k + 1`.
double MixChannel(const GradientFill& g, const StopRates& rates, size_t k, double mix, unsigned c) {
    const auto& stops = g.colorStops;
    const size_t next = std::min(k + 1, stops.size() - 1);
    const double a = stops[k].color.levels[c], b = stops[next].color.levels[c];
    if (next == k) return a;
    const double segment = stops[next].location - stops[k].location;
    return Smoothed(a, b, rates[k][c] * segment, rates[next][c] * segment, mix, g.smoothness);
}

// The opacity stops' slopes, as RatesOf takes the colours'.
std::vector<double> OpacityRatesOf(const std::vector<OpacityStop>& stops) {
    std::vector<double> rates(stops.size());
    for (size_t i = 0; i < stops.size(); ++i) {
        const size_t before = i == 0 ? 0 : i - 1, after = std::min(i + 1, stops.size() - 1);
        const double span = (stops[after].location - stops[before].location) * (i == 0 || after == i ? 2 : 1);
        if (span > 0) rates[i] = (stops[after].opacity - stops[before].opacity) / span;
    }
    return rates;
}

// The opacity between stops `j` and `j + 1`, by `smoothness` as the colours are.
double MixOpacity(const GradientFill& g, const std::vector<double>& rates, size_t j, double mix, double smoothness) {
    const auto& stops = g.opacityStops;
    const size_t next = std::min(j + 1, stops.size() - 1);
    const double a = stops[j].opacity, b = stops[next].opacity;
    if (next == j) return a;
    const double segment = stops[next].location - stops[j].location;
    return Smoothed(a, b, rates[j] * segment, rates[next] * segment, mix, smoothness);
}

uint8_t Byte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

double Clamped(double v, double high) { return std::isfinite(v) ? std::clamp(v, 0.0, high) : 0; }

// Where the gradient runs, worked out once per row rather than per pixel.
struct GradientGeometry {
    GradientType type;
    double cx, cy, ux, uy, half;

    GradientGeometry(const GradientFill& g, const Box& reference, GradientRaster raster = GradientRaster::Style)
        : type(g.type) {
        const double w = reference.Width(), h = reference.Height();
        cx = reference.left + w / 2 + g.offsetX * w / 100;
        cy = reference.top + h / 2 + g.offsetY * h / 100;
        const double a = g.angle * std::numbers::pi / 180;
        // The gradient's direction with y down, and across it.
        ux = std::cos(a);
        uy = -std::sin(a);
        // Half the length: the box's extent along the direction, scaled.
        const double reach = (std::fabs(w * ux) + std::fabs(h * uy)) / 2 * g.scale;
        // The far end lands on a whole pixel corner, as Photoshop's own drawing
        // does: on small canvases that turns the direction visibly. The sine
        // and cosine of a right angle are off by ~1e-16, which must not tip a
        // fill layer's end lying on a corner over to the one before (the
        // styles' drawing keeps its measured behaviour).
        const double noise = raster == GradientRaster::FillLayer ? 1e-9 : 0;
        const auto corner = [noise](double v) { return std::floor(v + noise); };
        const double ex = corner(cx + reach * ux) - cx, ey = corner(cy + reach * uy) - cy;
        const double snapped = std::hypot(ex, ey);
        if (std::isfinite(snapped) && snapped > 1e-9) {
            ux = ex / snapped;
            uy = ey / snapped;
            half = snapped;
        } else {
            half = std::max(1e-9, reach);
        }
    }

    double Position(double x, double y) const {
        const double px = x - cx, py = y - cy;
        const double along = px * ux + py * uy;
        const double across = -px * uy + py * ux;
        double t = 0;
        switch (type) {
            case GradientType::Linear: t = (along / half + 1) / 2; break;
            case GradientType::Reflected: t = std::fabs(along) / half; break;
            case GradientType::Radial: t = std::hypot(along, across) / half; break;
            case GradientType::Diamond: t = (std::fabs(along) + std::fabs(across)) / half; break;
            case GradientType::Angle: {
                // Counter-clockwise from the direction, a whole turn from 0 to 1.
                double turn = std::atan2(-across, along) / (2 * std::numbers::pi);
                if (turn < 0) turn += 1;
                t = turn;
                break;
            }
        }
        return std::isfinite(t) ? std::clamp(t, 0.0, 1.0) : 0;
    }
};

void GradientPixels(const GradientFill& g, const Box& reference, unsigned channels, int64_t y, int64_t x0,
                    uint32_t step, uint32_t count, uint8_t* out, FillPrecision precision, GradientRaster raster) {
    const size_t stride = channels + 1;
    if (g.noise) {
        // Photoshop's random colours cannot be reproduced: their mean is
        // the closest a constant comes to them.
        uint8_t pixel[5] = {};
        const NoiseGradient& noise = g.noiseGradient;
        for (unsigned c = 0; c < channels; ++c) pixel[c] = LevelByte(noise.mean.levels[c], c, precision);
        pixel[channels] = Byte(noise.meanOpacity * 255);
        for (uint32_t i = 0; i < count; ++i) std::memcpy(out + i * stride, pixel, stride);
        return;
    }
    if (g.colorStops.empty()) {
        std::memset(out, 0, size_t(count) * stride);
        return;
    }
    const GradientGeometry geometry(g, reference, raster);
    const StopRates rates = RatesOf(g.colorStops);
    const std::vector<double> opacityRates = OpacityRatesOf(g.opacityStops);
    uint8_t* pixel = out;
    for (uint32_t i = 0; i < count; ++i, pixel += stride) {
        const int64_t x = x0 + int64_t(i) * step;
        // A fill layer's pixel takes the gradient at its top-left corner,
        // a style's at its centre.
        const double at = raster == GradientRaster::FillLayer ? 0 : 0.5;
        double t = geometry.Position(double(x) + at, double(y) + at);
        if (g.reverse) t = 1 - t;
        const auto [k, mix] = Between(g.colorStops, t);
        for (unsigned c = 0; c < channels; ++c) pixel[c] = LevelByte(MixChannel(g, rates, k, mix, c), c, precision);
        double opacity = 1;
        if (!g.opacityStops.empty()) {
            const auto [j, m] = Between(g.opacityStops, t);
            opacity = MixOpacity(g, opacityRates, j, m, raster == GradientRaster::FillLayer ? g.smoothness : 0);
        }
        pixel[channels] = Byte(opacity * 255);
    }
}

}  // namespace

uint8_t LevelByte(double level, unsigned channel, FillPrecision precision) {
    if (!precision.sixteenBit) return Byte(Clamped(level, 255));
    const double perLevel = precision.lab && channel > 0 ? 256 : 257;
    return RoundSample16(static_cast<uint32_t>(std::lround(Clamped(level * perLevel, 65535))));
}

void GradientLevelsAt(const GradientFill& g, double t, unsigned channels, double* levels) {
    if (g.noise) {
        for (unsigned c = 0; c < channels && c < 4; ++c) levels[c] = g.noiseGradient.mean.levels[c];
        return;
    }
    if (g.colorStops.empty()) {
        std::fill(levels, levels + channels, 0.0);
        return;
    }
    const StopRates rates = RatesOf(g.colorStops);
    const auto [k, mix] = Between(g.colorStops, t);
    for (unsigned c = 0; c < channels; ++c) levels[c] = MixChannel(g, rates, k, mix, c);
}

double GradientPosition(const GradientFill& g, const Box& reference, double x, double y) {
    return GradientGeometry(g, reference).Position(x, y);
}

void DrawFillRow(const LayerFill& fill, const Box& reference, unsigned colorChannels, int64_t y, int64_t x0,
                 uint32_t step, uint32_t count, uint8_t* out, FillPrecision precision, GradientRaster raster) {
    const unsigned channels = std::min(colorChannels, 4u);
    const size_t stride = channels + 1;
    if (const auto* solid = std::get_if<SolidFill>(&fill.content)) {
        uint8_t pixel[5] = {};
        for (unsigned c = 0; c < channels; ++c) pixel[c] = LevelByte(solid->color.levels[c], c, precision);
        pixel[channels] = 255;
        for (uint32_t i = 0; i < count; ++i) std::memcpy(out + i * stride, pixel, stride);
    } else if (const auto* gradient = std::get_if<GradientFill>(&fill.content)) {
        GradientPixels(*gradient, reference, channels, y, x0, step, count, out, precision, raster);
    } else {
        std::memset(out, 0, size_t(count) * stride);
    }
}

void DrawFill(const LayerFill& fill, const Box& area, const Box& canvas, unsigned colorChannels, uint8_t* out,
              FillPrecision precision, GradientRaster raster) {
    const auto* gradient = std::get_if<GradientFill>(&fill.content);
    const Box& reference = gradient && gradient->alignWithLayer ? area : canvas;
    const size_t rowBytes = size_t(area.Width()) * (std::min(colorChannels, 4u) + 1);
    for (int64_t y = area.top; y < area.bottom; ++y) {
        DrawFillRow(fill, reference, colorChannels, y, area.left, 1, area.Width(), out + (y - area.top) * rowBytes,
                    precision, raster);
    }
}

}  // namespace stratafile
