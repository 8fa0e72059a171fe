// Hue/saturation ('hue2'): version 2, the colorize flag and a pad byte, the
// colorize hue, saturation and lightness, the master hue, saturation and
// lightness, then six hue ranges with their own settings. Colorize is
// applied: each pixel becomes the colorize hue and saturation at its own HSL
// lightness moved by the colorize lightness (towards black below 0, towards
// white above). Without colorize the per-range rule is not known here.

#include <array>
#include <algorithm>
#include <cmath>
#include <memory>

#include "adjust/AdjustmentKinds.h"
#include "io/ByteReader.h"

namespace stratafile {

namespace {

double HueToValue(double p, double q, double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

// HSL to 8-bit RGB: hue in turns, saturation and lightness in [0, 1].
std::array<uint8_t, 3> FromHsl(double h, double s, double l) {
    if (s <= 0) return {ToneByte(l * 255), ToneByte(l * 255), ToneByte(l * 255)};
    const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    const double p = 2 * l - q;
    return {ToneByte(HueToValue(p, q, h + 1.0 / 3) * 255), ToneByte(HueToValue(p, q, h) * 255),
            ToneByte(HueToValue(p, q, h - 1.0 / 3) * 255)};
}

}  // namespace

std::optional<Adjustment> ReadHueSaturation(const AdjustmentInput& in) {
    ByteReader r(in.body);
    const uint32_t version = r.U16();
    const bool colorize = r.U8() != 0;
    r.Skip(1);
    const int32_t hue = int16_t(r.U16()), saturation = int16_t(r.U16()), lightness = int16_t(r.U16());
    if (r.Failed() || version != 2) {
        in.problem = "its settings do not read";
        return std::nullopt;
    }
    if (!colorize) {
        in.problem = "only colorize is applied";
        return std::nullopt;
    }
    if (in.space != BlendSpace::RGB) {
        in.problem = "colorize is applied in RGB documents only";
        return std::nullopt;
    }
    if (std::abs(hue) > 360 || saturation < 0 || saturation > 100 || std::abs(lightness) > 100) {
        in.problem = "its settings are out of range";
        return std::nullopt;
    }
    // The result depends on max + min alone: one colour for each of its 511 values.
    auto table = std::make_shared<std::array<std::array<uint8_t, 3>, 511>>();
    const double h = ((hue % 360) + 360) % 360 / 360.0, s = saturation / 100.0, shift = lightness / 100.0;
    for (unsigned sum = 0; sum < 511; ++sum) {
        double l = sum / 510.0;
        l = shift < 0 ? l * (1 + shift) : l + (1 - l) * shift;
        (*table)[sum] = FromHsl(h, s, l);
    }
    Adjustment a;
    a.pixels = [table](const uint8_t* p, uint8_t* q, uint32_t count, uint32_t stride) {
        for (uint32_t i = 0; i < count; ++i, p += stride, q += stride) {
            const uint8_t hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
            const auto& c = (*table)[hi + lo];
            q[0] = c[0];
            q[1] = c[1];
            q[2] = c[2];
        }
    };
    return a;
}

}  // namespace stratafile
