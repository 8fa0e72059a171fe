// Colour lookup ('clrL'): version 1, then a descriptor. A 3D LUT lookup
// ('lookupType' 3DLUT) embeds the LUT file itself ('LUT3DFileData', in the
// format 'LUTFormat' names, 'LUT3DFileName' its name); abstract and device
// link profile lookups embed an ICC profile instead, which is not applied.
// A layer with no lookup chosen leaves colours as they are. Colours between
// the table's points are interpolated over tetrahedra, as colour engines do
// for device links. The dither flag adds noise under a level, left out.

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string_view>

#include "adjust/AdjustmentKinds.h"
#include "adjust/CubeLookup.h"
#include "adjust/LutFiles.h"
#include "io/ByteReader.h"

namespace stratafile {

namespace {

std::shared_ptr<const CubeLookup> PrepareCube(const ColorLut& lut) {
    auto lookup = std::make_shared<CubeLookup>();
    const uint32_t n = lut.size;
    lookup->stride = {1, n, n * n};
    for (unsigned c = 0; c < 3; ++c) {
        for (unsigned v = 0; v < 256; ++v) {
            const float at = std::clamp(lut.axis[c][v], 0.0f, float(n - 1));
            const uint32_t low = std::min(uint32_t(at), n - 2);
            lookup->cells[c][v].offset = low * lookup->stride[c];
            lookup->cells[c][v].fraction = uint32_t(std::lround(std::clamp(at - float(low), 0.0f, 1.0f) * kCubeOne));
        }
    }
    lookup->cube.resize(lut.cube.size());
    for (size_t i = 0; i < lut.cube.size(); ++i) {
        uint64_t point = 0;
        for (unsigned c = 0; c < 3; ++c) {
            const float v = lut.cube[i][c];
            const uint64_t level = std::isfinite(v) ? uint64_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255 * kCubeSixteenths)) : 0;
            point |= level << (16 * c);
        }
        lookup->cube[i] = point;
    }
    return lookup;
}

// A 1D table becomes a tone table a channel.
Adjustment CurveTables(const ColorLut& lut) {
    Adjustment a;
    a.tables.resize(3);
    for (unsigned c = 0; c < 3; ++c) {
        for (unsigned v = 0; v < 256; ++v) {
            const float at = std::clamp(lut.axis[c][v], 0.0f, float(lut.size - 1));
            const uint32_t low = std::min(uint32_t(at), lut.size - 2);
            const float f = at - float(low);
            const double y = lut.curve[low][c] + (lut.curve[low + 1][c] - lut.curve[low][c]) * f;
            a.tables[c][v] = ToneByte(std::isfinite(y) ? y * 255 : 0);
        }
    }
    return a;
}

// The raw bytes of a 'tdta' item.
const std::string* RawData(const DescriptorValue& d, std::string_view key) {
    const DescriptorValue* value = d.Find(key);
    return value && value->Is("tdta") ? &value->text : nullptr;
}

}  // namespace

std::optional<Adjustment> ReadColorLookup(const AdjustmentInput& in) {
    ByteReader r(in.body);
    const uint32_t version = r.U16();
    const std::optional<DescriptorValue> d = ReadVersionedDescriptor(in.body.subspan(std::min<size_t>(2, in.body.size())));
    if (r.Failed() || version != 1 || !d) {
        in.problem = "its settings do not read";
        return std::nullopt;
    }
    const std::string* type = d->Enum("lookupType");
    const std::string* data = RawData(*d, "LUT3DFileData");
    if (!type && (!data || data->empty())) {
        // No lookup chosen.
        Adjustment a;
        a.tables.assign(BlendChannels(in.space), IdentityTable());
        return a;
    }
    const std::string* fileName = d->Text("LUT3DFileName");
    const std::string* shownName = d->Text("Nm  ");
    std::string name = fileName && !fileName->empty() ? *fileName : shownName ? *shownName : std::string();
    if (const size_t slash = name.find_last_of("/\\:"); slash != std::string::npos) name = name.substr(slash + 1);
    const std::string named = name.empty() ? "its lookup table" : "its lookup table '" + name + "'";
    if (type && *type != "3DLUT") {
        in.problem = named + " (" + (*type == "abstractProfile" ? "an abstract profile" : *type == "deviceLinkProfile"
                                                                    ? "a device link profile" : *type) +
                     ") is not applied";
        return std::nullopt;
    }
    if (in.space != BlendSpace::RGB) {
        in.problem = named + " is applied in RGB documents only";
        return std::nullopt;
    }
    const std::string* format = d->Enum("LUTFormat");
    if (!data || data->empty() || !format) {
        in.problem = named + " is not embedded";
        return std::nullopt;
    }
    if (*format != "LUTFormatCUBE" && *format != "LUTFormat3DL" && *format != "LUTFormatCSP") {
        in.problem = named + " (" + *format + ") is not read";
        return std::nullopt;
    }
    std::string why;
    std::optional<ColorLut> lut = ReadLutFile(*format, {reinterpret_cast<const uint8_t*>(data->data()), data->size()}, why);
    if (!lut) {
        in.problem = named + " does not read: " + why;
        return std::nullopt;
    }
    if (lut->cube.empty()) return CurveTables(*lut);
    std::shared_ptr<const CubeLookup> lookup = PrepareCube(*lut);
    lut.reset();
    Adjustment a;
    a.pixels = [lookup](const uint8_t* p, uint8_t* q, uint32_t count, uint32_t stride) {
        LookUpPixels(*lookup, p, q, count, stride);
    };
    return a;
}

}  // namespace stratafile
