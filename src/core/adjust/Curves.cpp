// Curves ('curv'): per channel, a smooth curve through up to 19 points,
// flat past its end points. Curve 0 is the composite's, then one per
// channel. Newer files repeat the curves, with channel numbers, after a
// 'Crv ' mark; those are read when present.

#include <algorithm>
#include <vector>

#include "adjust/AdjustmentKinds.h"
#include "io/ByteReader.h"

namespace stratafile {

namespace {

constexpr uint32_t kMaxPoints = 19;
constexpr uint32_t kMaxChannels = 32;

struct Point {
    double x, y;
};

// A natural cubic spline through the points (strictly increasing x).
ToneTable SplineTable(const std::vector<Point>& p) {
    const size_t n = p.size();
    std::vector<double> second(n, 0.0);
    if (n > 2) {
        // The tridiagonal system of the second derivatives, ends free.
        std::vector<double> c(n, 0.0), d(n, 0.0);
        for (size_t i = 1; i + 1 < n; ++i) {
            const double h0 = p[i].x - p[i - 1].x, h1 = p[i + 1].x - p[i].x;
            const double a = h0 / 6, b = (h0 + h1) / 3, cc = h1 / 6;
            const double rhs = (p[i + 1].y - p[i].y) / h1 - (p[i].y - p[i - 1].y) / h0;
            const double m = b - a * c[i - 1];
            c[i] = cc / m;
            d[i] = (rhs - a * d[i - 1]) / m;
        }
        for (size_t i = n - 2; i >= 1; --i) second[i] = d[i] - c[i] * second[i + 1];
    }
    ToneTable t{};
    size_t k = 0;
    for (unsigned v = 0; v < 256; ++v) {
        const double x = v;
        if (x <= p.front().x) {
            t[v] = ToneByte(p.front().y);
            continue;
        }
        if (x >= p.back().x) {
            t[v] = ToneByte(p.back().y);
            continue;
        }
        while (x > p[k + 1].x) ++k;
        const double h = p[k + 1].x - p[k].x;
        const double a = (p[k + 1].x - x) / h, b = (x - p[k].x) / h;
        const double y = a * p[k].y + b * p[k + 1].y +
                         ((a * a * a - a) * second[k] + (b * b * b - b) * second[k + 1]) * h * h / 6;
        t[v] = ToneByte(y);
    }
    return t;
}

// One curve: a point count, then (output, input) pairs.
std::optional<ToneTable> ReadCurve(ByteReader& r, bool& ok) {
    const uint32_t count = r.U16();
    if (r.Failed() || count < 2 || count > kMaxPoints || !r.Has(uint64_t(count) * 4)) {
        ok = false;
        return std::nullopt;
    }
    std::vector<Point> points;
    for (uint32_t i = 0; i < count; ++i) {
        const double out = r.U16(), in = r.U16();
        points.push_back({in, out});
    }
    for (size_t i = 0; i < points.size(); ++i) {
        if (points[i].x > 255 || points[i].y > 255 || (i > 0 && points[i].x <= points[i - 1].x)) {
            ok = false;
            return std::nullopt;
        }
    }
    if (count == 2 && points[0].x == 0 && points[0].y == 0 && points[1].x == 255 && points[1].y == 255) {
        return std::nullopt;  // the identity
    }
    return SplineTable(points);
}

void Store(std::vector<std::optional<ToneTable>>& stored, uint32_t channel, std::optional<ToneTable> table) {
    if (stored.size() <= channel) stored.resize(channel + 1);
    stored[channel] = std::move(table);
}

}  // namespace

std::optional<Adjustment> ReadCurves(const AdjustmentInput& in) {
    ByteReader r(in.body);
    const uint32_t mapped = r.U8();
    const uint32_t version = r.U16();
    const uint32_t channels = r.U32();
    if (r.Failed() || mapped != 0 || (version != 1 && version != 4)) {
        in.problem = mapped != 0 ? "curves stored as value maps are not read" : "its version is not 1 or 4";
        return std::nullopt;
    }
    bool ok = true;
    std::vector<std::optional<ToneTable>> stored;
    for (uint32_t c = 0; c < kMaxChannels && ok; ++c) {
        if (channels & (1u << c)) Store(stored, c, ReadCurve(r, ok));
    }
    if (ok && r.Has(10)) {
        const auto mark = r.Take(4);
        if (std::equal(mark.begin(), mark.end(), "Crv ")) {
            const uint32_t extraVersion = r.U16();
            const uint32_t count = r.U32();
            // A damaged repeat leaves the curves read before it.
            bool extraOk = extraVersion == 4 && count <= kMaxChannels;
            std::vector<std::optional<ToneTable>> extra;
            for (uint32_t i = 0; i < count && extraOk; ++i) {
                const uint32_t channel = r.U16();
                if (channel >= kMaxChannels) extraOk = false;
                else Store(extra, channel, ReadCurve(r, extraOk));
            }
            if (extraOk) stored = std::move(extra);
        }
    }
    if (!ok) {
        in.problem = "a curve's points do not read";
        return std::nullopt;
    }
    Adjustment a;
    a.tables = ChannelTables(in.space, stored);
    return a;
}

}  // namespace stratafile
