// Photo filter ('phfl'): version 2, a colour (its space, 0 RGB or 7 Lab, and
// four 16-bit components), the density in percent and the preserve
// luminosity flag. Each value moves towards itself multiplied by the filter
// colour, by the density; with preserve luminosity the result keeps the
// pixel's luminosity, as the luminosity blend mode takes it. Version 3
// stores the colour as XYZ, which is not read here.

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "adjust/AdjustmentKinds.h"
#include "adjust/Luminosity.h"
#include "adjust/ToneBytes.h"
#include "decode/LabToRGB.h"
#include "io/ByteReader.h"

namespace stratafile {

namespace {

struct FilterTables {
    std::array<std::array<float, 256>, 3> filtered, lumBefore, lumFiltered;
};

}  // namespace

std::optional<Adjustment> ReadPhotoFilter(const AdjustmentInput& in) {
    ByteReader r(in.body);
    const uint32_t version = r.U16();
    if (!r.Failed() && version == 3) {
        in.problem = "its XYZ colour (version 3) is not read";
        return std::nullopt;
    }
    const uint32_t space = r.U16();
    std::array<uint32_t, 4> component{};
    for (uint32_t& c : component) c = r.U16();
    const uint32_t density = r.U32();
    const bool preserve = r.U8() != 0;
    if (r.Failed() || version != 2) {
        in.problem = "its settings do not read";
        return std::nullopt;
    }
    if (density > 100) {
        in.problem = "its density is out of range";
        return std::nullopt;
    }
    uint8_t red = 0, green = 0, blue = 0;
    if (space == 0) {
        red = uint8_t(component[0] >> 8), green = uint8_t(component[1] >> 8), blue = uint8_t(component[2] >> 8);
    } else if (space == 7) {
        // L in hundredths (0..10000); a and b signed, in hundredths.
        if (component[0] > 10000) {
            in.problem = "its colour is out of range";
            return std::nullopt;
        }
        LabToRGB(component[0] / 100.0, int16_t(component[1]) / 100.0, int16_t(component[2]) / 100.0, red, green, blue);
    } else {
        in.problem = "its colour space is not RGB or Lab";
        return std::nullopt;
    }
    Adjustment a;
    const float d = density / 100.0f;
    const std::array<float, 3> filter{red / 255.0f, green / 255.0f, blue / 255.0f};
    if (!preserve && (in.space == BlendSpace::RGB || in.space == BlendSpace::CMYK)) {
        // Value by value: a table a channel (CMYK values are light as stored).
        a.tables.assign(BlendChannels(in.space), IdentityTable());
        for (unsigned c = 0; c < 3; ++c) {
            for (unsigned v = 0; v < 256; ++v) a.tables[c][v] = ToneByte(v + (v * filter[c] - v) * d);
        }
        return a;
    }
    if (in.space != BlendSpace::RGB) {
        in.problem = in.space == BlendSpace::Gray ? "not applied in grey documents"
                                                  : "preserve luminosity is applied in RGB documents only";
        return std::nullopt;
    }
    // Everything up to the luminosity kept is value by value: tables of the
    // filtered values and of each term of both luminosities, computed as the
    // per-pixel rule computes them (so the sums, added in the same order,
    // come out the same).
    auto tables = std::make_shared<FilterTables>();
    for (unsigned v = 0; v < 256; ++v) {
        const float before = float(v);
        for (unsigned k = 0; k < 3; ++k) {
            const float c = before + (before * filter[k] - before) * d;
            tables->filtered[k][v] = c;
            tables->lumBefore[k][v] = kLumWeights[k] * before;
            tables->lumFiltered[k][v] = kLumWeights[k] * c;
        }
    }
    std::shared_ptr<const FilterTables> shared = std::move(tables);
    a.pixels = [shared](const uint8_t* p, uint8_t* q, uint32_t count, uint32_t stride) {
        const FilterTables& t = *shared;
        for (uint32_t i = 0; i < count; ++i, p += stride, q += stride) {
            const uint8_t r = p[0], g = p[1], b = p[2];
            const float l = t.lumBefore[0][r] + t.lumBefore[1][g] + t.lumBefore[2][b];
            const float now = t.lumFiltered[0][r] + t.lumFiltered[1][g] + t.lumFiltered[2][b];
            float c[3] = {t.filtered[0][r], t.filtered[1][g], t.filtered[2][b]};
            MoveToLum(c, l - now);
            ToneBytes3(c, q);
        }
    };
    return a;
}

}  // namespace stratafile
