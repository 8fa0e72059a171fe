// Brightness/contrast ('brit', and the 'CgEd' descriptor newer files add
// beside it, which holds the settings and whether the legacy rule applies).
// Legacy: the values shift by the brightness (in levels) and stretch about
// the mean by the contrast; a stretch (contrast above 0) comes after the
// shift, a squeeze before it, as Photoshop's own output shows. The newer
// rule (the default since CS3) bends the values instead, keeping black and
// white: see NewerTable.

#include <algorithm>
#include <cmath>

#include "adjust/AdjustmentKinds.h"
#include "io/ByteReader.h"

namespace stratafile {

namespace {

struct Settings {
    double brightness = 0, contrast = 0, mean = 127;
    bool legacy = true;
};

ToneTable LegacyTable(const Settings& s) {
    ToneTable t{};
    const double c = s.contrast / 100.0;
    // Contrast 100 is a threshold at the mean; -100 is the mean everywhere.
    const double slope = c >= 0 ? (c >= 1 ? 1e6 : 1 / (1 - c)) : 1 + c;
    for (unsigned v = 0; v < 256; ++v) {
        t[v] = ToneByte(c >= 0 ? (v + s.brightness - s.mean) * slope + s.mean
                                : (v - s.mean) * slope + s.mean + s.brightness);
    }
    return t;
}

double Logistic(double z) { return 1 / (1 + std::exp(-z)); }

// The newer rule keeps black and white where they are. Brightness bends the
// values as 1 - (1 - x)^k, k = e^(0.84 b / 100): 0 stays 0 and 1 stays 1,
// the shadows move most. Contrast then runs them through a logistic S about
// the mean, rescaled to keep 0 and 1 (its inverse below 0), steepness
// 0.074 per point. Measured on Photoshop's composites at four settings, this
// lands within a few levels of them, not on them.
constexpr double kBrightnessPerPoint = 0.84 / 100, kContrastPerPoint = 0.74 / 10;

ToneTable NewerTable(const Settings& s) {
    ToneTable t{};
    const double k = std::exp(kBrightnessPerPoint * s.brightness);
    const double beta = kContrastPerPoint * s.contrast, m = s.mean / 255;
    const double lo = Logistic(-std::abs(beta) * m), hi = Logistic(std::abs(beta) * (1 - m));
    for (unsigned v = 0; v < 256; ++v) {
        double x = 1 - std::pow(1 - v / 255.0, k);
        if (beta > 0) {
            x = (Logistic(beta * (x - m)) - lo) / (hi - lo);
        } else if (beta < 0) {
            const double u = std::clamp(lo + x * (hi - lo), 1e-12, 1 - 1e-12);
            x = m + std::log(u / (1 - u)) / -beta;
        }
        t[v] = ToneByte(x * 255);
    }
    return t;
}

}  // namespace

std::optional<Adjustment> ReadBrightnessContrast(const AdjustmentInput& in) {
    ByteReader r(in.body);
    Settings s;
    s.brightness = int16_t(r.U16());
    s.contrast = int16_t(r.U16());
    s.mean = r.U16();
    const bool lab = r.U8() != 0;
    if (in.descriptorDamaged) {
        in.problem = "its settings descriptor does not read";
        return std::nullopt;
    }
    if (in.descriptor) {
        const DescriptorValue& d = *in.descriptor;
        s.brightness = d.Number("Brgh").value_or(s.brightness);
        s.contrast = d.Number("Cntr").value_or(s.contrast);
        s.mean = d.Number("means").value_or(s.mean);
        s.legacy = d.Bool("useLegacy").value_or(false);
    } else if (r.Failed()) {
        in.problem = "its settings do not read";
        return std::nullopt;
    }
    if (lab) {
        in.problem = "brightness/contrast on Lab lightness is not applied";
        return std::nullopt;
    }
    if (!std::isfinite(s.brightness) || !std::isfinite(s.contrast) || !std::isfinite(s.mean) ||
        std::abs(s.brightness) > 150 || std::abs(s.contrast) > 100 || s.mean < 0 || s.mean > 255) {
        in.problem = "its settings are out of range";
        return std::nullopt;
    }
    Adjustment a;
    a.tables.assign(BlendChannels(in.space), s.legacy ? LegacyTable(s) : NewerTable(s));
    if (!s.legacy && (s.brightness != 0 || s.contrast != 0)) {
        a.approximation = "the non-legacy rule is approximated (a few levels off Photoshop's curve)";
    }
    return a;
}

}  // namespace stratafile
