// Colour balance ('blnc'): for shadows, midtones and highlights, three shifts
// in -100..100 (cyan-red, magenta-green, yellow-blue), then the preserve
// luminosity flag. Each channel moves by the shifts weighted by where its
// own value lies: shadow, midtone and highlight weights that ramp over a
// quarter of the range about a third and two thirds, and add up to 0.7
// (so a shift of 100 in all three moves a value by 70% of the range). With
// preserve luminosity the result keeps the pixel's HSL lightness.
// In CMYK the stored values are light as RGB's (255 no ink): cyan-red acts
// on cyan, and so on; black is left alone.

#include <algorithm>
#include <cmath>

#include "adjust/AdjustmentKinds.h"
#include "adjust/ToneBytes.h"
#include "io/ByteReader.h"

namespace stratafile {

namespace {

constexpr double kRamp = 0.25, kEdge = 0.333, kScale = 0.7;

double Clamp01(double x) { return std::clamp(x, 0.0, 1.0); }

ToneTable BalanceTable(const std::array<int32_t, 3>& shifts) {
    ToneTable t{};
    for (unsigned v = 0; v < 256; ++v) {
        const double x = v / 255.0;
        const double shadow = Clamp01((x - kEdge) / -kRamp + 0.5) * kScale;
        const double mid = Clamp01((x - kEdge) / kRamp + 0.5) * Clamp01((x + kEdge - 1) / -kRamp + 0.5) * kScale;
        const double high = Clamp01((x + kEdge - 1) / kRamp + 0.5) * kScale;
        const double y = x + (shifts[0] * shadow + shifts[1] * mid + shifts[2] * high) / 100.0;
        t[v] = ToneByte(Clamp01(y) * 255);
    }
    return t;
}

}  // namespace

std::optional<Adjustment> ReadColorBalance(const AdjustmentInput& in) {
    ByteReader r(in.body);
    // By range, then by axis as stored: shift[axis][range].
    std::array<std::array<int32_t, 3>, 3> shift{};
    for (unsigned range = 0; range < 3; ++range) {
        for (unsigned axis = 0; axis < 3; ++axis) shift[axis][range] = int16_t(r.U16());
    }
    const bool preserve = r.U8() != 0;
    if (r.Failed()) {
        in.problem = "its settings do not read";
        return std::nullopt;
    }
    for (const auto& axis : shift) {
        for (int32_t v : axis) {
            if (std::abs(v) > 100) {
                in.problem = "its settings are out of range";
                return std::nullopt;
            }
        }
    }
    if (in.space == BlendSpace::Gray) {
        in.problem = "not applied in grey documents";
        return std::nullopt;
    }
    std::vector<ToneTable> tables(BlendChannels(in.space), IdentityTable());
    for (unsigned c = 0; c < 3; ++c) tables[c] = BalanceTable(shift[c]);
    Adjustment a;
    if (!preserve || in.space != BlendSpace::RGB) {
        if (preserve) {
            in.problem = "preserve luminosity is applied in RGB documents only";
            return std::nullopt;
        }
        a.tables = std::move(tables);
        return a;
    }
    a.pixels = [tables](const uint8_t* p, uint8_t* q, uint32_t count, uint32_t stride) {
        for (uint32_t i = 0; i < count; ++i, p += stride, q += stride) {
            const int32_t before = std::max({p[0], p[1], p[2]}) + std::min({p[0], p[1], p[2]});
            float v[3] = {float(tables[0][p[0]]), float(tables[1][p[1]]), float(tables[2][p[2]])};
            const float hi = std::max({v[0], v[1], v[2]}), lo = std::min({v[0], v[1], v[2]});
            const float after = hi + lo, target = before * 0.5f, now = after * 0.5f;
            // Scaled towards black or white to the lightness before: the hue stays.
            for (float& x : v) {
                if (hi == lo) {
                    x = target;
                } else if (target <= now) {
                    x = now > 0 ? x * target / now : 0;
                } else {
                    x = 255 - (255 - x) * (255 - target) / (255 - now);
                }
            }
            ToneBytes3(v, q);
        }
    };
    return a;
}

}  // namespace stratafile
