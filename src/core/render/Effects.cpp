#include "Effects.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "BoxBlur.h"
#include "Boxes.h"

namespace stratafile {

namespace {

constexpr double kFar = 1e20;  // the squared distance of "no feature"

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

// One dimension of the squared Euclidean distance transform (Felzenszwalb
// and Huttenlocher's lower envelope of parabolas), in place over `f` with
// `stride`; `v` and `z` are scratch of n and n + 1. Where `at` is given, the
// nearest feature's place along the dimension goes there too (for the soft
// distances below).
void Nearest1D(double* f, size_t n, size_t stride, uint32_t* at, std::vector<double>& d, std::vector<size_t>& v,
               std::vector<double>& z) {
    d.resize(n);
    v.resize(n);
    z.resize(n + 1);
    auto value = [&](size_t q) { return f[q * stride]; };
    auto meet = [&](size_t q, size_t p) {
        const double dq = double(q), dp = double(p);
        return ((value(q) + dq * dq) - (value(p) + dp * dp)) / (2 * dq - 2 * dp);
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
        d[q] = dq * dq + value(v[k]);
        if (at) at[q * stride] = uint32_t(v[k]);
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
    for (size_t x = 0; x < w && h > 0; ++x) Nearest1D(&f[x], h, w, nullptr, d, v, z);
    for (size_t y = 0; y < h && w > 0; ++y) Nearest1D(&f[y * w], w, 1, nullptr, d, v, z);
    for (double& value : f) value = std::sqrt(value);
    return f;
}

// The thresholds the soft distance is taken at: every partly covered pixel
// counts at the nearest of them at or below its own alpha, and at its own
// alpha where it is the nearest pixel of that level.
constexpr uint8_t kSoftLevels[] = {1, 64, 128, 192, 255};

// For each pixel p of `box`: the least of |p - q| - w(q) / 255 over pixels q
// of weight w(q) > 0 (`weight` 0..255 at a document pixel): how far p lies
// from the shape's edge, a pixel of weight w reaching w past its centre's
// half-pixel. Nearest pixels of a few weight levels stand in for every q.
template <typename Weight>
std::vector<double> SoftDistances(const Box& box, Weight weight) {
    const size_t w = box.Width(), h = box.Height();
    std::vector<double> best(w * h, kFar), f(w * h);
    std::vector<uint32_t> rowOf(w * h), columnOf(w * h);
    std::vector<uint8_t> weights(w * h);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) weights[y * w + x] = weight(box.left + int32_t(x), box.top + int32_t(y));
    }
    std::vector<double> d;
    std::vector<size_t> v;
    std::vector<double> z;
    // The sets shrink as the level rises: one of the same size as the last
    // worked out is the same set (a hard-edged shape has one).
    size_t last = 0;
    for (const uint8_t level : kSoftLevels) {
        size_t members = 0;
        for (size_t i = 0; i < w * h; ++i) {
            f[i] = weights[i] >= level ? 0 : kFar;
            members += weights[i] >= level;
        }
        if (members == 0) break;  // none higher either
        if (members == last) continue;
        last = members;
        for (size_t x = 0; x < w && h > 0; ++x) Nearest1D(&f[x], h, w, &rowOf[x], d, v, z);
        for (size_t y = 0; y < h && w > 0; ++y) Nearest1D(&f[y * w], w, 1, &columnOf[y * w], d, v, z);
        for (size_t y = 0; y < h; ++y) {
            for (size_t x = 0; x < w; ++x) {
                const size_t i = y * w + x;
                const size_t column = columnOf[i];
                const size_t row = rowOf[y * w + column];
                const double reach = weights[row * w + column] / 255.0;
                best[i] = std::min(best[i], std::sqrt(f[i]) - reach);
            }
        }
    }
    return best;
}

// Coverage of a pixel whose centre lies `distance` pixel centres from the
// nearest one across the edge, by a band `size` wide along the edge: the edge
// runs half a pixel from that neighbour's centre.
double Band(double size, double distance) { return std::clamp(size - distance + 1, 0.0, 1.0); }

uint8_t Byte(double unit) { return static_cast<uint8_t>(std::lround(std::clamp(unit, 0.0, 1.0) * 255)); }

double Finite(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// How far, along either axis, a pixel's grown and blurred coverage depends
// on its source: the grow band looks grow + 1 pixels round it, three box
// blurs of sigma = blur / 2 at most 1.5 blur + 2.25 along each axis.
int32_t SpreadReach(double grow, double blur) { return int32_t(std::ceil(grow + 1.5 * blur)) + 5; }

uint64_t Area(const Box& box) { return uint64_t(box.Width()) * box.Height(); }

// Whether `pixels` of `perPixel` bytes each and `extra` bytes more stay within `maxBytes`.
bool Fits(uint64_t pixels, uint64_t perPixel, uint64_t extra, uint64_t maxBytes) {
    if (extra > maxBytes) return false;
    return perPixel == 0 || pixels <= (maxBytes - extra) / perPixel;
}

// How much of an effect's size grows the shape and how much blurs it.
struct Spreading {
    double grow = 0;
    double blur = 0;
};
Spreading SpreadOf(double spreadPercent, double sizePixels) {
    const double size = std::clamp(Finite(sizePixels, 0), 0.0, kMaxShadowSize);
    const double spread = std::clamp(Finite(spreadPercent, 0), 0.0, 100.0) / 100;
    return Spreading{size * spread, size - size * spread};
}

// `source` (0..255 at a document pixel) grown and blurred, over `want`.
// Worked out over `want` grown by the reach of both, within `bound`, outside
// which the grown coverage is 0; so a pixel of `want` comes out as it would
// over the whole plane. Nothing when the working planes would pass `maxBytes`.
template <typename Source>
std::optional<Plane> Spread(Source source, const Box& bound, const Box& want, Spreading spreading,
                            uint64_t maxBytes) {
    if (Area(want) == 0) return Plane{want, {}};
    const double grow = spreading.grow, blur = spreading.blur;
    const Box box = Intersect(bound, Grow(want, SpreadReach(grow, blur)));
    // The float plane, the distances when it grows, and the coverage.
    if (!Fits(Area(box), sizeof(float) + (grow > 0 ? sizeof(double) : 0), Area(want), maxBytes)) return std::nullopt;
    const size_t w = box.Width(), h = box.Height();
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
    toShape = {};
    BoxBlur(plane, w, h, blur / 2);
    Plane out{want, std::vector<uint8_t>(Area(want))};
    const size_t dx = size_t(int64_t(want.left) - box.left), dy = size_t(int64_t(want.top) - box.top);
    for (size_t y = 0; y < want.Height(); ++y) {
        for (size_t x = 0; x < want.Width(); ++x) {
            out.values[y * want.Width() + x] = Byte(plane[(y + dy) * w + x + dx]);
        }
    }
    return out;
}

}  // namespace

uint8_t Plane::At(int32_t x, int32_t y) const {
    if (x < box.left || x >= box.right || y < box.top || y >= box.bottom) return 0;
    return values[size_t(y - box.top) * box.Width() + size_t(x - box.left)];
}

std::optional<StrokePlanes> StrokeSides(const Plane& layerAlpha, const Stroke& stroke, StrokeSide which,
                                        std::optional<Box> clip, uint64_t maxBytes) {
    if (!Sound(layerAlpha)) return StrokePlanes{};
    const double size = std::clamp(Finite(stroke.size, 0), 0.0, kMaxStrokeSize);
    const Box bound = Grow(layerAlpha.box, int32_t(std::ceil(size)) + 1);
    const Box want = clip ? Intersect(bound, *clip) : bound;
    if (Area(want) == 0) return StrokePlanes{Plane{want, {}}, Plane{want, {}}};
    // A pixel's stroke depends on the shape within size + 1 of it.
    const Box box = Intersect(bound, Grow(want, int32_t(std::ceil(size)) + 2));
    double outer = stroke.position == StrokePosition::Outside  ? size
                   : stroke.position == StrokePosition::Centre ? size / 2
                                                               : 0;
    double inner = size - outer;
    if (which == StrokeSide::Inside || which == StrokeSide::InsideCoverage) outer = 0;
    if (which == StrokeSide::Outside) inner = 0;
    // Per side: the soft distances, the level planes' scratch (a double and
    // three bytes and two places a pixel), and the side's coverage.
    constexpr uint64_t kPerSide = 2 * sizeof(double) + 2 * sizeof(uint32_t) + 1;
    const uint64_t sides = (outer > 0 ? 1 : 0) + (inner > 0 ? 1 : 0);
    if (!Fits(Area(box), sides * kPerSide, sides * Area(want), maxBytes)) return std::nullopt;
    const size_t dx = size_t(int64_t(want.left) - box.left), dy = size_t(int64_t(want.top) - box.top);
    auto side = [&](double width, auto weight, bool timesAlpha) {
        Plane out{want, std::vector<uint8_t>(Area(want))};
        const std::vector<double> distance = SoftDistances(box, weight);
        for (uint32_t y = 0; y < want.Height(); ++y) {
            for (uint32_t x = 0; x < want.Width(); ++x) {
                const size_t i = (y + dy) * box.Width() + x + dx;
                double cover = std::clamp(width - distance[i], 0.0, 1.0);
                if (timesAlpha) cover *= layerAlpha.At(want.left + int32_t(x), want.top + int32_t(y)) / 255.0;
                out.values[size_t(y) * want.Width() + x] = Byte(cover);
            }
        }
        return out;
    };
    StrokePlanes planes{Plane{want, {}}, Plane{want, {}}};
    if (outer > 0) planes.outside = side(outer, [&](int32_t x, int32_t y) { return layerAlpha.At(x, y); }, false);
    if (inner > 0) {
        planes.inside = side(inner, [&](int32_t x, int32_t y) { return uint8_t(255 - layerAlpha.At(x, y)); },
                             which != StrokeSide::InsideCoverage);
    }
    return planes;
}

std::optional<Plane> StrokeCoverage(const Plane& layerAlpha, const Stroke& stroke, std::optional<Box> clip,
                                    uint64_t maxBytes) {
    std::optional<StrokePlanes> sides = StrokeSides(layerAlpha, stroke, StrokeSide::Both, clip, maxBytes);
    if (!sides) return std::nullopt;
    Plane& out = sides->outside.values.empty() ? sides->inside : sides->outside;
    if (out.values.empty()) {
        out.values.assign(Area(out.box), 0);
        return std::move(out);
    }
    const uint32_t w = out.box.Width();
    for (uint32_t y = 0; y < out.box.Height(); ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            const unsigned alpha = layerAlpha.At(out.box.left + int32_t(x), out.box.top + int32_t(y));
            unsigned value = &out == &sides->outside ? (unsigned(out.values[i]) * (255 - alpha) + 127) / 255 : out.values[i];
            if (&out == &sides->outside && !sides->inside.values.empty()) value += sides->inside.values[i];
            out.values[i] = uint8_t(std::min(value, 255u));
        }
    }
    return std::move(out);
}

Offset ShadowOffset(double angleDegrees, double distance) {
    const double a = Finite(angleDegrees, 0) * std::numbers::pi / 180;
    const double d = std::clamp(Finite(distance, 0), 0.0, kMaxShadowDistance);
    // The shadow falls away from the light: image y runs down.
    return Offset{int32_t(std::lround(-std::cos(a) * d)), int32_t(std::lround(std::sin(a) * d))};
}

std::optional<Plane> ShadowCoverage(const Plane& layerAlpha, const DropShadow& shadow, int32_t globalAngle,
                                    std::optional<Box> clip, uint64_t maxBytes) {
    const Offset offset = ShadowOffset(shadow.useGlobalAngle ? globalAngle : shadow.angle, shadow.distance);
    return MovedCoverage(layerAlpha, offset, shadow.spread, shadow.size, clip, maxBytes);
}

std::optional<Plane> GlowCoverage(const Plane& layerAlpha, const Glow& glow, std::optional<Box> clip,
                                  uint64_t maxBytes) {
    return MovedCoverage(layerAlpha, Offset{}, glow.spread, glow.size, clip, maxBytes);
}

namespace {

// The sample of `plane` at (x, y) moved by `offset`, `outside` where the
// move leaves int32's range.
uint8_t MovedAt(const Plane& plane, Offset offset, int32_t x, int32_t y, uint8_t outside) {
    const int64_t sx = int64_t(x) - offset.x, sy = int64_t(y) - offset.y;
    if (sx < INT32_MIN || sx > INT32_MAX || sy < INT32_MIN || sy > INT32_MAX) return outside;
    return plane.At(int32_t(sx), int32_t(sy));
}

}  // namespace

std::optional<Plane> InnerCoverage(const Plane& layerAlpha, const InnerShape& shape, std::optional<Box> clip,
                                   uint64_t maxBytes) {
    if (!Sound(layerAlpha) || layerAlpha.values.empty()) return Plane{};
    const Spreading spreading = SpreadOf(shape.spread, shape.size);
    const Box want = clip ? Intersect(layerAlpha.box, *clip) : layerAlpha.box;
    // What lies outside the shape, moved into it; read only as near the
    // shape as its grown and blurred coverage looks.
    const Offset offset{shape.dx, shape.dy};
    auto outside = [&](int32_t x, int32_t y) { return uint8_t(255 - MovedAt(layerAlpha, offset, x, y, 0)); };
    std::optional<Plane> moved = Spread(outside, Grow(want, SpreadReach(spreading.grow, spreading.blur)), want,
                                        spreading, maxBytes);
    if (!moved) return std::nullopt;
    for (uint32_t y = 0; y < want.Height(); ++y) {
        for (uint32_t x = 0; x < want.Width(); ++x) {
            uint8_t& value = moved->values[size_t(y) * want.Width() + x];
            const unsigned alpha = layerAlpha.At(want.left + int32_t(x), want.top + int32_t(y));
            value = uint8_t((unsigned(value) * alpha + 127) / 255);
        }
    }
    return moved;
}

std::optional<Plane> MovedCoverage(const Plane& layerAlpha, Offset offset, double spreadPercent, double sizePixels,
                                   std::optional<Box> clip, uint64_t maxBytes) {
    if (!Sound(layerAlpha)) return Plane{};
    const Spreading spreading = SpreadOf(spreadPercent, sizePixels);
    const Box moved = Shift(layerAlpha.box, offset.x, offset.y);
    // Three boxes of about 2 sigma each reach 3 sigma: 1.5 blur pixels.
    const Box box = Grow(moved, int32_t(std::ceil(spreading.grow + 1.5 * spreading.blur)) + 2);
    auto source = [&](int32_t x, int32_t y) { return MovedAt(layerAlpha, offset, x, y, 0); };
    return Spread(source, box, clip ? Intersect(box, *clip) : box, spreading, maxBytes);
}

std::vector<double> EdgeDistances(const Plane& layerAlpha, const Box& box, bool inside) {
    if (!Sound(layerAlpha)) return {};
    if (inside) return SoftDistances(box, [&](int32_t x, int32_t y) { return uint8_t(255 - layerAlpha.At(x, y)); });
    return SoftDistances(box, [&](int32_t x, int32_t y) { return layerAlpha.At(x, y); });
}

}  // namespace stratafile
