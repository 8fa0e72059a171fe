#include "Effects.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace stratafile {

namespace {

constexpr double kFar = 1e20;  // the squared distance of "no feature"

Box Grow(const Box& box, int32_t by) {
    auto add = [](int32_t v, int64_t d) {
        return static_cast<int32_t>(std::clamp<int64_t>(int64_t(v) + d, INT32_MIN, INT32_MAX));
    };
    return Box{add(box.top, -by), add(box.left, -by), add(box.bottom, by), add(box.right, by)};
}

Box Shift(const Box& box, int32_t dx, int32_t dy) {
    auto add = [](int32_t v, int32_t d) {
        return static_cast<int32_t>(std::clamp<int64_t>(int64_t(v) + d, INT32_MIN, INT32_MAX));
    };
    return Box{add(box.top, dy), add(box.left, dx), add(box.bottom, dy), add(box.right, dx)};
}

// A plane whose values do not fill its box is treated as empty.
bool Sound(const Plane& plane) {
    return plane.values.size() == size_t(plane.box.Width()) * plane.box.Height();
}

Box Intersect(const Box& a, const Box& b) {
    Box out{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
            std::min(a.right, b.right)};
    if (out.bottom < out.top) out.bottom = out.top;
    if (out.right < out.left) out.right = out.left;
    return out;
}

Plane Crop(const Plane& plane, const Box& box) {
    Plane out{box, std::vector<uint8_t>(size_t(box.Width()) * box.Height())};
    for (uint32_t y = 0; y < box.Height(); ++y) {
        for (uint32_t x = 0; x < box.Width(); ++x) {
            out.values[size_t(y) * box.Width() + x] = plane.At(box.left + int32_t(x), box.top + int32_t(y));
        }
    }
    return out;
}

// One dimension of the squared Euclidean distance transform (Felzenszwalb
// and Huttenlocher's lower envelope of parabolas), in place over `f` with
// `stride`; `v` and `z` are scratch of n and n + 1.
void Transform1D(double* f, size_t n, size_t stride, std::vector<double>& d, std::vector<size_t>& v,
                 std::vector<double>& z) {
    d.resize(n);
    v.resize(n);
    z.resize(n + 1);
    auto at = [&](size_t q) { return f[q * stride]; };
    auto meet = [&](size_t q, size_t p) {
        const double dq = double(q), dp = double(p);
        return ((at(q) + dq * dq) - (at(p) + dp * dp)) / (2 * dq - 2 * dp);
    };
    size_t k = 0;
    v[0] = 0;
    z[0] = -std::numeric_limits<double>::infinity();
    z[1] = std::numeric_limits<double>::infinity();
    for (size_t q = 1; q < n; ++q) {
        double s = meet(q, v[k]);
        while (s <= z[k]) {
            --k;  // z[0] is minus infinity, so k stays >= 0
            s = meet(q, v[k]);
        }
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = std::numeric_limits<double>::infinity();
    }
    k = 0;
    for (size_t q = 0; q < n; ++q) {
        while (z[k + 1] < double(q)) ++k;
        const double dq = double(q) - double(v[k]);
        d[q] = dq * dq + at(v[k]);
    }
    for (size_t q = 0; q < n; ++q) f[q * stride] = d[q];
}

// Euclidean distance from each pixel of `box` to the nearest pixel where
// `feature` holds (infinite-like when none does).
template <typename Feature>
std::vector<double> Distances(const Box& box, Feature feature) {
    const size_t w = box.Width(), h = box.Height();
    std::vector<double> f(w * h);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            f[y * w + x] = feature(box.left + int32_t(x), box.top + int32_t(y)) ? 0 : kFar;
        }
    }
    std::vector<double> d;
    std::vector<size_t> v;
    std::vector<double> z;
    for (size_t x = 0; x < w && h > 0; ++x) Transform1D(&f[x], h, w, d, v, z);
    for (size_t y = 0; y < h && w > 0; ++y) Transform1D(&f[y * w], w, 1, d, v, z);
    for (double& value : f) value = std::sqrt(value);
    return f;
}

// Coverage of a pixel whose centre lies `distance` pixel centres from the
// nearest one across the edge, by a band `size` wide along the edge: the edge
// runs half a pixel from that neighbour's centre.
double Band(double size, double distance) { return std::clamp(size - distance + 1, 0.0, 1.0); }

uint8_t Byte(double unit) { return static_cast<uint8_t>(std::lround(std::clamp(unit, 0.0, 1.0) * 255)); }

double Finite(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// Three running box sums along one dimension of a float plane, sized to the
// variance of a Gaussian of `sigma` ("boxes for Gauss").
void BoxBlur(std::vector<float>& plane, size_t w, size_t h, double sigma) {
    if (sigma <= 0 || w == 0 || h == 0) return;
    constexpr int kPasses = 3;
    const double ideal = std::sqrt(12 * sigma * sigma / kPasses + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double m = std::round((12 * sigma * sigma - kPasses * lower * lower - 4.0 * kPasses * lower - 3 * kPasses) /
                                (-4.0 * lower - 4));
    std::vector<float> line;
    for (int pass = 0; pass < kPasses; ++pass) {
        const int radius = ((pass < m ? lower : upper) - 1) / 2;
        if (radius <= 0) continue;
        const float scale = 1.0f / float(2 * radius + 1);
        auto run = [&](float* start, size_t n, size_t stride) {
            line.assign(n, 0);
            double sum = 0;
            // The sum over [q - radius, q + radius], zero outside.
            for (int i = 0; i < radius && size_t(i) < n; ++i) sum += start[size_t(i) * stride];
            for (size_t q = 0; q < n; ++q) {
                const int64_t add = int64_t(q) + radius;
                const int64_t drop = int64_t(q) - radius - 1;
                if (add < int64_t(n)) sum += start[size_t(add) * stride];
                if (drop >= 0) sum -= start[size_t(drop) * stride];
                line[q] = float(sum) * scale;
            }
            for (size_t q = 0; q < n; ++q) start[q * stride] = line[q];
        };
        for (size_t y = 0; y < h; ++y) run(&plane[y * w], w, 1);
        for (size_t x = 0; x < w; ++x) run(&plane[x], h, w);
    }
}

}  // namespace

uint8_t Plane::At(int32_t x, int32_t y) const {
    if (x < box.left || x >= box.right || y < box.top || y >= box.bottom) return 0;
    return values[size_t(y - box.top) * box.Width() + size_t(x - box.left)];
}

Plane StrokeCoverage(const Plane& layerAlpha, const Stroke& stroke, std::optional<Box> clip) {
    if (!Sound(layerAlpha)) return Plane{};
    const double size = std::clamp(Finite(stroke.size, 0), 0.0, kMaxStrokeSize);
    const Box box = Grow(layerAlpha.box, int32_t(std::ceil(size)) + 1);
    auto inside = [&](int32_t x, int32_t y) { return layerAlpha.At(x, y) >= 128; };
    const double outer = stroke.position == StrokePosition::Outside  ? size
                         : stroke.position == StrokePosition::Centre ? size / 2
                                                                     : 0;
    const double inner = size - outer;
    std::vector<double> toShape, toOutside;
    if (outer > 0) toShape = Distances(box, inside);
    if (inner > 0) toOutside = Distances(box, [&](int32_t x, int32_t y) { return !inside(x, y); });
    Plane out{box, std::vector<uint8_t>(size_t(box.Width()) * box.Height())};
    for (uint32_t y = 0; y < box.Height(); ++y) {
        for (uint32_t x = 0; x < box.Width(); ++x) {
            const size_t i = size_t(y) * box.Width() + x;
            const double alpha = layerAlpha.At(box.left + int32_t(x), box.top + int32_t(y)) / 255.0;
            double cover = 0;
            if (outer > 0 && toShape[i] > 0) cover += Band(outer, toShape[i]) * (1 - alpha);
            if (inner > 0 && toOutside[i] > 0) cover += Band(inner, toOutside[i]) * alpha;
            out.values[i] = Byte(cover);
        }
    }
    return clip ? Crop(out, Intersect(box, *clip)) : out;
}

Offset ShadowOffset(double angleDegrees, double distance) {
    const double a = Finite(angleDegrees, 0) * std::numbers::pi / 180;
    const double d = std::clamp(Finite(distance, 0), 0.0, kMaxShadowDistance);
    // The shadow falls away from the light: image y runs down.
    return Offset{int32_t(std::lround(-std::cos(a) * d)), int32_t(std::lround(std::sin(a) * d))};
}

Plane ShadowCoverage(const Plane& layerAlpha, const DropShadow& shadow, int32_t globalAngle,
                     std::optional<Box> clip) {
    const Offset offset = ShadowOffset(shadow.useGlobalAngle ? globalAngle : shadow.angle, shadow.distance);
    return MovedCoverage(layerAlpha, offset, shadow.spread, shadow.size, clip);
}

Plane GlowCoverage(const Plane& layerAlpha, const Glow& glow, std::optional<Box> clip) {
    return MovedCoverage(layerAlpha, Offset{}, glow.spread, glow.size, clip);
}

Plane InnerCoverage(const Plane& layerAlpha, const InnerShape& shape, std::optional<Box> clip) {
    if (!Sound(layerAlpha) || layerAlpha.values.empty()) return Plane{};
    const double size = std::clamp(Finite(shape.size, 0), 0.0, kMaxShadowSize);
    const int64_t far = std::max(std::abs(int64_t(shape.dx)), std::abs(int64_t(shape.dy)));
    const auto reach = static_cast<int32_t>(std::min<int64_t>(far, int64_t(kMaxShadowDistance)));
    // What lies outside the shape, far enough round it that the moved and
    // blurred result over the shape's box sees everything it would.
    const Box around = Grow(layerAlpha.box, reach + int32_t(std::ceil(2.5 * size)) + 3);
    Plane outside{around, std::vector<uint8_t>(size_t(around.Width()) * around.Height())};
    for (uint32_t y = 0; y < around.Height(); ++y) {
        for (uint32_t x = 0; x < around.Width(); ++x) {
            outside.values[size_t(y) * around.Width() + x] =
                uint8_t(255 - layerAlpha.At(around.left + int32_t(x), around.top + int32_t(y)));
        }
    }
    const Plane moved = MovedCoverage(outside, Offset{shape.dx, shape.dy}, shape.spread, size, layerAlpha.box);
    Plane out{layerAlpha.box, std::vector<uint8_t>(layerAlpha.values.size())};
    for (uint32_t y = 0; y < out.box.Height(); ++y) {
        for (uint32_t x = 0; x < out.box.Width(); ++x) {
            const int32_t px = out.box.left + int32_t(x), py = out.box.top + int32_t(y);
            const size_t i = size_t(y) * out.box.Width() + x;
            out.values[i] = uint8_t((unsigned(moved.At(px, py)) * layerAlpha.values[i] + 127) / 255);
        }
    }
    return clip ? Crop(out, Intersect(out.box, *clip)) : out;
}

Plane MovedCoverage(const Plane& layerAlpha, Offset offset, double spreadPercent, double sizePixels,
                    std::optional<Box> clip) {
    if (!Sound(layerAlpha)) return Plane{};
    const double size = std::clamp(Finite(sizePixels, 0), 0.0, kMaxShadowSize);
    const double spread = std::clamp(Finite(spreadPercent, 0), 0.0, 100.0) / 100;
    const double grow = size * spread;
    const double blur = size - grow;
    const Box moved = Shift(layerAlpha.box, offset.x, offset.y);
    // Three boxes of about 2 sigma each reach 3 sigma: 1.5 blur pixels.
    const Box box = Grow(moved, int32_t(std::ceil(grow + 1.5 * blur)) + 2);
    const size_t w = box.Width(), h = box.Height();
    auto source = [&](int32_t x, int32_t y) {
        const int64_t sx = int64_t(x) - offset.x, sy = int64_t(y) - offset.y;
        if (sx < INT32_MIN || sx > INT32_MAX || sy < INT32_MIN || sy > INT32_MAX) return uint8_t{0};
        return layerAlpha.At(int32_t(sx), int32_t(sy));
    };
    std::vector<float> plane(w * h);
    std::vector<double> toShape;
    if (grow > 0) toShape = Distances(box, [&](int32_t x, int32_t y) { return source(x, y) >= 128; });
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            double cover = source(box.left + int32_t(x), box.top + int32_t(y)) / 255.0;
            if (grow > 0) cover = std::max(cover, Band(grow, toShape[y * w + x]));
            plane[y * w + x] = float(cover);
        }
    }
    BoxBlur(plane, w, h, blur / 2);
    Plane out{box, std::vector<uint8_t>(w * h)};
    for (size_t i = 0; i < w * h; ++i) out.values[i] = Byte(plane[i]);
    return clip ? Crop(out, Intersect(box, *clip)) : out;
}

}  // namespace stratafile
