// Brightness/contrast ('brit', and the 'CgEd' descriptor newer files add
// beside it, which holds the settings and whether the legacy rule applies).
// Legacy: the values shift by the brightness, then stretch about the mean by
// the contrast. Newer: brightness bends the values through a curve that keeps
// black and white, contrast stretches them about the middle.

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
        const double shifted = v + s.brightness * 255.0 / 100.0;
        t[v] = ToneByte((shifted - s.mean) * slope + s.mean);
    }
    return t;
}

ToneTable ModernTable(const Settings& s) {
    ToneTable t{};
    const double b = s.brightness / 150.0, c = s.contrast / 100.0;
    const double slope = c >= 0 ? 1 + 2 * c : 1 + c * 0.5;
    for (unsigned v = 0; v < 256; ++v) {
        double x = v / 255.0;
        x = b >= 0 ? 1 - std::pow(1 - x, 1 + 2 * b) : std::pow(x, 1 - 2 * b);
        x = (x - 0.5) * slope + 0.5;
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
    if (std::abs(s.brightness) > 150 || std::abs(s.contrast) > 100 || s.mean < 0 || s.mean > 255) {
        in.problem = "its settings are out of range";
        return std::nullopt;
    }
    Adjustment a;
    a.tables.assign(BlendChannels(in.space), s.legacy ? LegacyTable(s) : ModernTable(s));
    return a;
}

}  // namespace stratafile
