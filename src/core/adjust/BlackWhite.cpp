// Black & white ('blwh', a descriptor): a weight in percent for each of the
// six colours ('Rd  ', 'Yllw', 'Grn ', 'Cyn ', 'Bl  ', 'Mgnt'; -200..300).
// A pixel's grey is its minimum, plus the span from minimum to middle value
// by the weight of the secondary colour its two largest values make, plus
// the span from middle to maximum by the weight of its largest value's
// primary. With 'useTint', the grey takes the hue and saturation of
// 'tintColor' at its own luminosity, as the colour blend mode does.

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "adjust/AdjustmentKinds.h"
#include "adjust/Luminosity.h"
#include "adjust/ToneBytes.h"

namespace stratafile {

std::optional<Adjustment> ReadBlackWhite(const AdjustmentInput& in) {
    const std::optional<DescriptorValue> d = ReadVersionedDescriptor(in.body);
    if (!d) {
        in.problem = "its settings descriptor does not read";
        return std::nullopt;
    }
    // Red, yellow, green, cyan, blue, magenta; Photoshop's defaults.
    constexpr const char* kKeys[6] = {"Rd  ", "Yllw", "Grn ", "Cyn ", "Bl  ", "Mgnt"};
    constexpr double kDefaults[6] = {40, 60, 40, 60, 20, 80};
    std::array<float, 6> weight{};
    for (unsigned i = 0; i < 6; ++i) {
        const double w = d->Number(kKeys[i]).value_or(kDefaults[i]);
        if (!std::isfinite(w) || w < -200 || w > 300) {
            in.problem = "its settings are out of range";
            return std::nullopt;
        }
        weight[i] = float(w / 100);
    }
    std::optional<std::array<float, 3>> tint;
    if (d->Bool("useTint").value_or(false)) {
        const DescriptorValue* color = d->Object("tintColor");
        const auto r = color ? color->Number("Rd  ") : std::nullopt, g = color ? color->Number("Grn ") : std::nullopt,
                   b = color ? color->Number("Bl  ") : std::nullopt;
        if (!r || !g || !b || !std::isfinite(*r + *g + *b)) {
            in.problem = "its tint is not an RGB colour";
            return std::nullopt;
        }
        tint = std::array<float, 3>{float(std::clamp(*r, 0.0, 255.0)), float(std::clamp(*g, 0.0, 255.0)),
                                    float(std::clamp(*b, 0.0, 255.0))};
    }
    if (in.space != BlendSpace::RGB) {
        in.problem = "not applied outside RGB documents";
        return std::nullopt;
    }
    Adjustment a;
    a.pixels = [weight, tint](const uint8_t* p, uint8_t* q, uint32_t count, uint32_t stride) {
        for (uint32_t i = 0; i < count; ++i, p += stride, q += stride) {
            const int32_t r = p[0], g = p[1], b = p[2];
            // The largest value's primary, and the secondary of the two largest.
            int32_t hi, mid, lo;
            unsigned primary, secondary;
            if (r >= g && r >= b) {
                hi = r, primary = 0;
                g >= b ? (mid = g, lo = b, secondary = 1) : (mid = b, lo = g, secondary = 5);
            } else if (g >= b) {
                hi = g, primary = 2;
                r >= b ? (mid = r, lo = b, secondary = 1) : (mid = b, lo = r, secondary = 3);
            } else {
                hi = b, primary = 4;
                r >= g ? (mid = r, lo = g, secondary = 5) : (mid = g, lo = r, secondary = 3);
            }
            const float grey = std::clamp(lo + (mid - lo) * weight[secondary] + (hi - mid) * weight[primary], 0.0f, 255.0f);
            if (!tint) {
                q[0] = q[1] = q[2] = ToneByte(grey);
                continue;
            }
            float c[3] = {(*tint)[0], (*tint)[1], (*tint)[2]};
            SetLum(c, grey);
            ToneBytes3(c, q);
        }
    };
    return a;
}

}  // namespace stratafile
