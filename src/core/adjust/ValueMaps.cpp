// The kinds that map values by a rule with one setting or none: invert,
// posterize, threshold.

#include "adjust/AdjustmentKinds.h"
#include "io/ByteReader.h"

namespace stratafile {

namespace {

Adjustment SameTable(BlendSpace space, const ToneTable& table) {
    Adjustment a;
    a.tables.assign(BlendChannels(space), table);
    return a;
}

}  // namespace

// 'nvrt' has no settings.
std::optional<Adjustment> ReadInvert(const AdjustmentInput& in) {
    ToneTable t{};
    for (unsigned v = 0; v < 256; ++v) t[v] = uint8_t(255 - v);
    return SameTable(in.space, t);
}

// 'post': the number of levels (2 to 255) each channel keeps.
std::optional<Adjustment> ReadPosterize(const AdjustmentInput& in) {
    ByteReader r(in.body);
    const uint32_t levels = r.U16();
    if (r.Failed() || levels < 2 || levels > 255) {
        in.problem = "its number of levels does not read";
        return std::nullopt;
    }
    ToneTable t{};
    for (unsigned v = 0; v < 256; ++v) {
        const unsigned step = v * levels / 256;
        t[v] = ToneByte(step * 255.0 / (levels - 1));
    }
    return SameTable(in.space, t);
}

// 'thrs': the level (1 to 255) from which a pixel is white. Colour pixels
// are judged by their luminosity.
std::optional<Adjustment> ReadThreshold(const AdjustmentInput& in) {
    ByteReader r(in.body);
    const uint32_t level = r.U16();
    if (r.Failed() || level < 1 || level > 255) {
        in.problem = "its level does not read";
        return std::nullopt;
    }
    if (in.space == BlendSpace::CMYK) {
        // Photoshop judges a CMYK colour as a whole, by a lightness this
        // renderer does not know.
        in.problem = "not applied in CMYK documents";
        return std::nullopt;
    }
    if (in.space == BlendSpace::Gray) {
        ToneTable t{};
        for (unsigned v = 0; v < 256; ++v) t[v] = v >= level ? 255 : 0;
        return SameTable(in.space, t);
    }
    Adjustment a;
    a.pixels = [level](const uint8_t* p, uint8_t* q, uint32_t count, uint32_t stride) {
        for (uint32_t i = 0; i < count; ++i, p += stride, q += stride) {
            const uint32_t luma = (p[0] * 77u + p[1] * 151u + p[2] * 28u + 128u) >> 8;
            const uint8_t v = luma >= level ? 255 : 0;
            q[0] = q[1] = q[2] = v;
        }
    };
    return a;
}

}  // namespace stratafile
