#include "format/LayerExtraData.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <string>

#include "io/ByteReader.h"
#include "style/StyleBlocks.h"
#include "io/Utf8.h"

namespace stratafile {

namespace {

bool Is(std::span<const uint8_t> key, const char* name) { return std::memcmp(key.data(), name, 4) == 0; }

bool IsAnyOf(std::span<const uint8_t> key, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* name) { return Is(key, name); });
}

// What the blocks of one record say about its kind.
struct KindClues {
    bool type = false;
    bool smartObject = false;
    bool fillContent = false;  // solid colour, gradient, pattern or vector fill
    bool vectorMask = false;
    bool adjustment = false;
};

// 'luni': a count of UTF-16 code units, then the units. A lone surrogate
// becomes U+FFFD, so the name is always valid UTF-8.
std::string UnicodeName(ByteReader in) {
    const uint32_t count = in.U32();
    const uint64_t units = std::min<uint64_t>(count, in.Left() / 2);
    std::string name;
    name.reserve(units);
    for (uint64_t i = 0; i < units; ++i) {
        uint32_t unit = in.U16();
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
            ByteReader peek = in;
            const uint32_t low = peek.U16();
            if (low >= 0xDC00 && low < 0xE000) {
                in = peek;
                ++i;
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
        }
        if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;
        AppendUtf8(name, unit);
    }
    // Writers end the name with a NUL unit or two; those are not part of it.
    while (!name.empty() && name.back() == '\0') name.pop_back();
    return name;
}

// Layer mask / adjustment layer data: 0 bytes (no mask), 20, or 36 and more
// with mask parameters and the real user mask's own box.
std::optional<LayerMask> ReadMask(ByteReader in) {
    if (!in.Has(18)) return std::nullopt;
    const size_t size = in.Left();
    LayerMask mask;
    mask.box = ReadBox(in);
    mask.defaultColor = in.U8();
    mask.flags = in.U8();
    if (size == 20) return mask;
    if (mask.flags & 0x10) {
        const uint8_t parameters = in.U8();
        in.Skip((parameters & 0x01 ? 1 : 0) + (parameters & 0x02 ? 8 : 0) + (parameters & 0x04 ? 1 : 0) +
                (parameters & 0x08 ? 8 : 0));
    }
    if (in.Has(18)) {
        in.Skip(2);  // the real flags and background
        mask.realBox = ReadBox(in);
    }
    return mask;
}

void ReadBlock(LayerRecord& record, std::span<const uint8_t> key, std::span<const uint8_t> body, KindClues& clues,
               uint16_t colourMode) {
    ByteReader in(body);
    if (Is(key, "luni")) {
        record.unicodeName = UnicodeName(in);
    } else if (Is(key, "lsct") || Is(key, "lsdk")) {
        // A record carries one divider; the first one counts.
        if (record.sectionType != 0) return;
        record.sectionType = in.U32();
        if (in.Has(8) && Is(in.Take(4), "8BIM")) {
            std::array<uint8_t, 4> key;
            const auto bytes = in.Take(4);
            std::copy(bytes.begin(), bytes.end(), key.begin());
            record.sectionBlendModeKey = key;
        }
    } else if (Is(key, "iOpa")) {
        if (in.Has(1)) record.fillOpacity = in.U8();
    } else if (IsAnyOf(key, {"TySh", "tySh"})) {
        clues.type = true;
    } else if (IsAnyOf(key, {"SoLd", "SoLE", "PlLd", "plLd"})) {
        clues.smartObject = true;
    } else if (IsAnyOf(key, {"SoCo", "GdFl", "PtFl", "vscg"})) {
        clues.fillContent = true;
        if (!record.fill && !Is(key, "vscg")) {
            record.fill = ReadFillBlock(std::string_view(reinterpret_cast<const char*>(key.data()), 4), body, colourMode);
        }
    } else if (Is(key, "lfx2")) {
        if (!record.effects) record.effects = ReadEffectsBlock(body, colourMode);
    } else if (Is(key, "lrFX")) {
        record.hasLegacyEffects = true;
    } else if (IsAnyOf(key, {"vmsk", "vsms"})) {
        clues.vectorMask = true;
        record.hasVectorMask = true;
    } else if (IsAnyOf(key, {"brit", "levl", "curv", "expA", "vibA", "hue ", "hue2", "blnc", "blwh", "phfl",
                             "mixr", "clrL", "nvrt", "post", "thrs", "grdm", "selc"})) {
        clues.adjustment = true;
    }
}

LayerKind KindOf(const LayerRecord& record, const KindClues& clues) {
    if (record.sectionType == 1 || record.sectionType == 2) return LayerKind::Group;
    if (record.sectionType == 3) return LayerKind::GroupEnd;
    if (clues.type) return LayerKind::Type;
    if (clues.smartObject) return LayerKind::SmartObject;
    if (clues.fillContent) return clues.vectorMask ? LayerKind::Shape : LayerKind::Fill;
    if (clues.adjustment) return LayerKind::Adjustment;
    return LayerKind::Pixel;
}

}  // namespace

bool HasLongLength(std::span<const uint8_t> key) {
    return IsAnyOf(key, {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn", "Alph", "FMsk", "lnk2", "FEid",
                         "FXid", "PxSD"});
}

Box ReadBox(ByteReader& in) {
    Box box;
    box.top = in.I32();
    box.left = in.I32();
    box.bottom = in.I32();
    box.right = in.I32();
    return box;
}

void ReadLayerExtraData(LayerRecord& record, std::span<const uint8_t> extra, bool large, uint16_t colourMode) {
    ByteReader in(extra);
    record.mask = ReadMask(ByteReader(in.Take(in.U32())));
    in.Skip(in.U32());  // blending ranges
    const uint8_t nameLength = in.U8();
    const auto name = in.Take(nameLength);
    record.name.assign(name.begin(), name.end());
    // The name's length byte and bytes fill a multiple of 4.
    in.Skip((4 - (1 + nameLength) % 4) % 4);

    KindClues clues;
    while (in.Has(12)) {
        const auto signature = in.Take(4);
        if (!Is(signature, "8BIM") && !Is(signature, "8B64")) break;
        const auto key = in.Take(4);
        const uint64_t length = large && HasLongLength(key) ? in.U64() : in.U32();
        if (!in.Has(length)) break;
        ReadBlock(record, key, in.Take(length), clues, colourMode);
        if (length % 2 != 0) in.Skip(1);
    }
    record.kind = KindOf(record, clues);
}

}  // namespace stratafile
