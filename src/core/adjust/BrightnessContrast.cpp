// Brightness/contrast ('brit', and the 'CgEd' descriptor newer files add
// beside it, which holds the settings and whether the legacy rule applies).
// The newer rule (the default since CS3) is not known here: only legacy
// settings are applied. Legacy: the values shift by the brightness (in
// levels) and stretch about the mean by the contrast; a stretch (contrast
// above 0) comes after the shift, a squeeze before it, as Photoshop's own
// output shows.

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
    if (!s.legacy) {
        in.problem = "the non-legacy rule is not applied";
        return std::nullopt;
    }
    if (std::abs(s.brightness) > 150 || std::abs(s.contrast) > 100 || s.mean < 0 || s.mean > 255) {
        in.problem = "its settings are out of range";
        return std::nullopt;
    }
    Adjustment a;
    a.tables.assign(BlendChannels(in.space), LegacyTable(s));
    return a;
}

}  // namespace stratafile
