// The kinds that map values by a rule with one setting or none: invert,
// posterize, threshold.

#include <algorithm>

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

// 'post': the number of levels (2 to 255) each channel keeps. At 16 bits
// Photoshop posterizes its own 15-bit values (0 to 32768): a step is
// 32768 / levels of them, a step's value its first 15-bit value, and the
// file's value that brought back to 16 bits (its composites give each
// step's value to the unit).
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
    Adjustment a = SameTable(in.space, t);
    const unsigned colors = BlendChannels(in.space);
    a.deep = [levels, colors](const uint16_t* p, uint16_t* q, uint32_t count, uint32_t stride) {
        for (uint32_t i = 0; i < count; ++i, p += stride, q += stride) {
            for (unsigned c = 0; c < colors; ++c) {
                const uint32_t v15 = (p[c] * 32768u + 32767u) / 65535u;
                const uint32_t step = std::min(v15 * levels / 32768u, levels - 1);
                const uint32_t out15 = step * 32768u / (levels - 1);
                q[c] = uint16_t((out15 * 65535u + 16384u) >> 15);
            }
        }
    };
    return a;
}

// 'thrs': the level (1 to 255) from which a pixel is white. Colour pixels
// are judged by their luminosity. At 16 bits the level is level * 257 and
// the luminosity 0.30 R + 0.59 G + 0.11 B: the one rule that puts every
// pixel of Photoshop's 16-bit composites on its side.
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
    const uint32_t deepLevel = level * 257;
    if (in.space == BlendSpace::Gray) {
        ToneTable t{};
        for (unsigned v = 0; v < 256; ++v) t[v] = v >= level ? 255 : 0;
        Adjustment a = SameTable(in.space, t);
        a.deep = [deepLevel](const uint16_t* p, uint16_t* q, uint32_t count, uint32_t stride) {
            for (uint32_t i = 0; i < count; ++i, p += stride, q += stride) q[0] = p[0] >= deepLevel ? 65535 : 0;
        };
        return a;
    }
    Adjustment a;
    a.deep = [deepLevel](const uint16_t* p, uint16_t* q, uint32_t count, uint32_t stride) {
        for (uint32_t i = 0; i < count; ++i, p += stride, q += stride) {
            const uint64_t luma = p[0] * 30ull + p[1] * 59ull + p[2] * 11ull;
            q[0] = q[1] = q[2] = luma >= deepLevel * 100ull ? 65535 : 0;
        }
    };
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
