#include "Fills.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <variant>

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

uint8_t Byte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

void DrawGradient(const GradientFill& g, const Box& area, const Box& canvas, unsigned channels, uint8_t* out) {
    const Box& reference = g.alignWithLayer ? area : canvas;
    const size_t stride = channels + 1;
    uint8_t* pixel = out;
    for (int64_t y = area.top; y < area.bottom; ++y) {
        for (int64_t x = area.left; x < area.right; ++x, pixel += stride) {
            if (g.colourStops.empty()) {
                std::memset(pixel, 0, stride);
                continue;
            }
            double t = GradientPosition(g, reference, double(x) + 0.5, double(y) + 0.5);
            if (g.reverse) t = 1 - t;
            const auto [i, mix] = Between(g.colourStops, t);
            const StyleColour& a = g.colourStops[i].colour;
            const StyleColour& b = g.colourStops[std::min(i + 1, g.colourStops.size() - 1)].colour;
            for (unsigned c = 0; c < channels; ++c) {
                pixel[c] = Byte(a.channels[c] + (double(b.channels[c]) - a.channels[c]) * mix);
            }
            double opacity = 1;
            if (!g.opacityStops.empty()) {
                const auto [j, m] = Between(g.opacityStops, t);
                const double o0 = g.opacityStops[j].opacity;
                const double o1 = g.opacityStops[std::min(j + 1, g.opacityStops.size() - 1)].opacity;
                opacity = o0 + (o1 - o0) * m;
            }
            pixel[channels] = Byte(opacity * 255);
        }
    }
}

}  // namespace

double GradientPosition(const GradientFill& g, const Box& reference, double x, double y) {
    const double w = reference.Width(), h = reference.Height();
    const double cx = reference.left + w / 2 + g.offsetX * w / 100;
    const double cy = reference.top + h / 2 + g.offsetY * h / 100;
    const double a = g.angle * std::numbers::pi / 180;
    // The gradient's direction with y down, and across it.
    const double ux = std::cos(a), uy = -std::sin(a);
    const double px = x - cx, py = y - cy;
    const double along = px * ux + py * uy;
    const double across = -px * uy + py * ux;
    // Half the length: the box's extent along the direction, scaled.
    const double half = std::max(1e-9, (std::fabs(w * ux) + std::fabs(h * uy)) / 2 * g.scale);
    double t = 0;
    switch (g.type) {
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

void DrawFill(const LayerFill& fill, const Box& area, const Box& canvas, unsigned colourChannels, uint8_t* out) {
    const unsigned channels = std::min(colourChannels, 4u);
    const size_t stride = channels + 1;
    const size_t pixels = size_t(area.Width()) * area.Height();
    if (const auto* solid = std::get_if<SolidFill>(&fill.content)) {
        for (size_t i = 0; i < pixels; ++i) {
            std::memcpy(out + i * stride, solid->colour.channels.data(), channels);
            out[i * stride + channels] = 255;
        }
    } else if (const auto* gradient = std::get_if<GradientFill>(&fill.content)) {
        DrawGradient(*gradient, area, canvas, channels, out);
    } else {
        std::memset(out, 0, pixels * stride);
    }
}

}  // namespace stratafile
