#include "BevelEmboss.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "BoxBlur.h"
#include "Boxes.h"
#include "Contours.h"

namespace stratafile {

namespace {

// The relief's height per pixel of extent at 100 % depth: the closest to
// Photoshop's on its own smooth inner bevels and embosses.
constexpr double kRelief = 1.15;

double Held(double v, double high) { return std::isfinite(v) ? std::clamp(v, 0.0, high) : 0; }

bool Embossed(BevelStyle style) { return style == BevelStyle::Emboss || style == BevelStyle::Pillow; }

// Pixels of the shape's edge the relief rises over.
double Extent(const BevelEmboss& bevel) {
    const double size = Held(bevel.size, kMaxBevelSize);
    return Embossed(bevel.style) ? size / 2 : size;
}

// How far round a pixel its height depends on the alpha.
int64_t HeightReach(const BevelEmboss& bevel) {
    return int64_t(std::ceil(1.5 * Extent(bevel) + 1.5 * Held(bevel.soften, kMaxBevelSoften))) + 3;
}

// The relief's height, 0..1, over `box`.
std::vector<float> Heights(const Plane& alpha, const Box& box, const BevelEmboss& bevel) {
    const size_t w = box.Width(), h = box.Height();
    const double extent = std::max(Extent(bevel), 0.5);
    std::vector<float> height(w * h);
    if (bevel.technique == BevelTechnique::Smooth) {
        for (size_t y = 0; y < h; ++y) {
            for (size_t x = 0; x < w; ++x) {
                height[y * w + x] = float(alpha.At(box.left + int32_t(x), box.top + int32_t(y)) / 255.0);
            }
        }
        BoxBlur(height, w, h, extent / 2);
        return height;
    }
    // How far into the shape a pixel's centre lies, and how far out of it.
    const bool in = bevel.style != BevelStyle::Outer, out = bevel.style != BevelStyle::Inner;
    const std::vector<double> inside = in ? EdgeDistances(alpha, box, true) : std::vector<double>{};
    const std::vector<double> outside = out ? EdgeDistances(alpha, box, false) : std::vector<double>{};
    for (size_t i = 0; i < w * h; ++i) {
        double value = 0;
        if (bevel.style == BevelStyle::Inner) {
            value = (inside[i] + 0.5) / extent;
        } else if (bevel.style == BevelStyle::Outer) {
            value = 1 - (outside[i] + 0.5) / extent;
        } else {
            const double across = inside[i] >= 0 ? inside[i] + 0.5 : -(outside[i] + 0.5);
            value = 0.5 + across / (2 * extent);
        }
        height[i] = float(std::clamp(value, 0.0, 1.0));
    }
    if (bevel.technique == BevelTechnique::ChiselSoft) BoxBlur(height, w, h, std::max(1.0, extent / 10));
    return height;
}

uint8_t Byte(double unit) { return uint8_t(std::lround(std::clamp(unit, 0.0, 1.0) * 255)); }

}  // namespace

int64_t BevelReach(const BevelEmboss& bevel) {
    if (bevel.style == BevelStyle::Inner || bevel.style == BevelStyle::Stroke) return 0;
    return int64_t(std::ceil(2 * Extent(bevel) + 1.5 * Held(bevel.soften, kMaxBevelSoften))) + 2;
}

std::optional<BevelPlanes> BevelShading(const Plane& layerAlpha, const BevelEmboss& bevel, Light light,
                                        std::optional<Box> clip, uint64_t maxBytes) {
    if (layerAlpha.values.size() != size_t(layerAlpha.box.Width()) * layerAlpha.box.Height()) return BevelPlanes{};
    const Box bound = Grow(layerAlpha.box, BevelReach(bevel));
    const Box want = clip ? Intersect(bound, *clip) : bound;
    const uint64_t area = uint64_t(want.Width()) * want.Height();
    if (area == 0 || bevel.style == BevelStyle::Stroke || !(Extent(bevel) > 0)) {
        return BevelPlanes{Plane{want, {}}, Plane{want, {}}};
    }
    const Box box = Grow(want, HeightReach(bevel));
    // The heights, and for a chisel the distances' working planes.
    const uint64_t perPixel = sizeof(float) + (bevel.technique == BevelTechnique::Smooth ? 0 : 2 * 29);
    const uint64_t pixels = uint64_t(box.Width()) * box.Height();
    if (2 * area > maxBytes || pixels > (maxBytes - 2 * area) / perPixel) return std::nullopt;
    const size_t w = box.Width(), h = box.Height();
    const size_t ox = size_t(int64_t(want.left) - box.left), oy = size_t(int64_t(want.top) - box.top);
    // At the ends of int32's range the box cannot hold a pixel round `want`.
    if (ox < 1 || oy < 1 || w < ox + want.Width() + 1 || h < oy + want.Height() + 1) {
        return BevelPlanes{Plane{want, {}}, Plane{want, {}}};
    }
    std::vector<float> height = Heights(layerAlpha, box, bevel);
    BoxBlur(height, w, h, Held(bevel.soften, kMaxBevelSoften) / 2);

    const double scale = kRelief * Extent(bevel) * Held(bevel.depth, 10) * (bevel.up ? 1 : -1);
    const double angle = (std::isfinite(light.angle) ? light.angle : 120) * std::numbers::pi / 180;
    const double altitude = Held(light.altitude, 90) * std::numbers::pi / 180;
    // Towards the light, image y running down.
    const double lx = std::cos(angle) * std::cos(altitude), ly = -std::sin(angle) * std::cos(altitude);
    const double lz = std::sin(altitude);
    const double ground = ApplyContour(bevel.gloss, lz);
    BevelPlanes planes{Plane{want, std::vector<uint8_t>(area)}, Plane{want, std::vector<uint8_t>(area)}};
    for (size_t y = 0; y < want.Height(); ++y) {
        const size_t row = y + oy;  // the box holds a pixel round every one of `want`
        for (size_t x = 0; x < want.Width(); ++x) {
            const size_t column = x + ox, i = row * w + column;
            double gx = (height[i + 1] - height[i - 1]) / 2 * scale;
            double gy = (height[i + w] - height[i - w]) / 2 * scale;
            const double alpha = layerAlpha.At(want.left + int32_t(x), want.top + int32_t(y)) / 255.0;
            if (bevel.style == BevelStyle::Pillow) {
                gx *= 2 * alpha - 1;
                gy *= 2 * alpha - 1;
            }
            const double lit = ApplyContour(bevel.gloss, (lz - gx * lx - gy * ly) / std::sqrt(gx * gx + gy * gy + 1));
            const double shown = bevel.style == BevelStyle::Inner   ? alpha
                                 : bevel.style == BevelStyle::Outer ? 1 - alpha
                                                                    : 1;
            const size_t o = y * want.Width() + x;
            if (lit > ground && ground < 1) planes.highlight.values[o] = Byte((lit - ground) / (1 - ground) * shown);
            if (lit < ground && ground > 0) planes.shadow.values[o] = Byte((ground - lit) / ground * shown);
        }
    }
    return planes;
}

}  // namespace stratafile
