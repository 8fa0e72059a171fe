#include "Satin.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "BoxBlur.h"
#include "Boxes.h"
#include "Contours.h"

namespace stratafile {

namespace {

// The alpha (0..1) at a point between pixel centres, 0 outside the plane.
double Sample(const Plane& alpha, double x, double y) {
    const double fx = std::floor(x), fy = std::floor(y);
    const double tx = x - fx, ty = y - fy;
    const auto ix = int32_t(fx), iy = int32_t(fy);
    const double top = alpha.At(ix, iy) * (1 - tx) + alpha.At(ix + 1, iy) * tx;
    const double bottom = alpha.At(ix, iy + 1) * (1 - tx) + alpha.At(ix + 1, iy + 1) * tx;
    return (top * (1 - ty) + bottom * ty) / 255;
}

}  // namespace

std::optional<Plane> SatinCoverage(const Plane& layerAlpha, const Satin& satin, std::optional<Box> clip,
                                   uint64_t maxBytes) {
    if (layerAlpha.values.size() != size_t(layerAlpha.box.Width()) * layerAlpha.box.Height()) return Plane{};
    const Box want = clip ? Intersect(layerAlpha.box, *clip) : layerAlpha.box;
    const uint64_t area = uint64_t(want.Width()) * want.Height();
    if (area == 0) return Plane{want, {}};
    const double size = std::isfinite(satin.size) ? std::clamp(satin.size, 0.0, kMaxSatinSize) : 0;
    const double half =
        (std::isfinite(satin.distance) ? std::clamp(satin.distance, 0.0, kMaxSatinDistance) : 0) / 2;
    const double angle = (std::isfinite(satin.angle) ? satin.angle : 0) * std::numbers::pi / 180;
    const double dx = -std::cos(angle) * half, dy = std::sin(angle) * half;
    // Three box blurs of sigma = size / 2 reach 1.5 size.
    const Box box = Intersect(Grow(layerAlpha.box, int32_t(std::ceil(half)) + 2),
                         Grow(want, int32_t(std::ceil(1.5 * size)) + 3));
    const uint64_t pixels = uint64_t(box.Width()) * box.Height();
    if (area > maxBytes || pixels > (maxBytes - area) / sizeof(float)) return std::nullopt;
    const size_t w = box.Width(), h = box.Height();
    std::vector<float> difference(w * h);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            const double px = double(box.left) + double(x), py = double(box.top) + double(y);
            difference[y * w + x] = float(Sample(layerAlpha, px - dx, py - dy) - Sample(layerAlpha, px + dx, py + dy));
        }
    }
    BoxBlur(difference, w, h, size / 2);
    Plane out{want, std::vector<uint8_t>(area)};
    const size_t ox = size_t(int64_t(want.left) - box.left), oy = size_t(int64_t(want.top) - box.top);
    for (size_t y = 0; y < want.Height(); ++y) {
        for (size_t x = 0; x < want.Width(); ++x) {
            double value = ApplyContour(satin.contour, std::min(1.0, 2.0 * std::abs(difference[(y + oy) * w + x + ox])));
            if (satin.invert) value = 1 - value;
            const double alpha = layerAlpha.At(want.left + int32_t(x), want.top + int32_t(y)) / 255.0;
            out.values[y * want.Width() + x] = uint8_t(std::lround(std::clamp(value * alpha, 0.0, 1.0) * 255));
        }
    }
    return out;
}

}  // namespace stratafile
