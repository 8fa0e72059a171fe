#include "format/LayerExtraData.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "comps/LayerComps.h"
#include "io/ByteReader.h"
#include "io/BoxReader.h"
#include "io/Utf16.h"
#include "placed/PlacedLayer.h"
#include "style/Descriptor.h"
#include "style/StyleBlocks.h"
#include "style/VectorStroke.h"
#include "text/LegacyTypeTool.h"
#include "text/TypeTool.h"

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
    // The older type tool block's text, kept when the newer block gives none.
    std::optional<LayerText> legacyText;
};

// 'luni': a count of UTF-16 code units, then the units.
std::string UnicodeName(ByteReader in) {
    const uint32_t count = in.U32();
    return ReadUtf16(in, std::min<uint64_t>(count, in.Left() / 2));
}

// Mask parameters: a byte naming the values that follow (user mask density,
// user mask feather, vector mask density, vector mask feather). Nothing is
// kept unless all of them are there.
bool ReadMaskParameters(ByteReader& in, MaskParameters& out) {
    const uint8_t present = in.U8();
    const uint64_t length = (present & 0x01 ? 1 : 0) + (present & 0x02 ? 8 : 0) + (present & 0x04 ? 1 : 0) +
                            (present & 0x08 ? 8 : 0);
    if (in.Failed() || !in.Has(length)) return false;
    // A feather that is not a finite radius of 0 or more counts as none; one
    // past Photoshop's largest (1000 px) is that largest.
    const auto feather = [&in] {
        const double value = std::bit_cast<double>(in.U64());
        return std::isfinite(value) && value > 0 ? std::min(value, kMaxMaskFeather) : 0.0;
    };
    MaskParameters read;
    if (present & 0x01) read.userDensity = in.U8();
    if (present & 0x02) read.userFeather = feather();
    if (present & 0x04) read.vectorDensity = in.U8();
    if (present & 0x08) read.vectorFeather = feather();
    out = read;
    return true;
}

// The user mask's own flags, background and box, present with a vector mask.
void ReadRealMask(ByteReader& in, LayerMask& mask) {
    mask.realFlags = in.U8();
    mask.realDefaultColor = in.U8();
    mask.realBox = ReadBox(in);
}

// Layer mask / adjustment layer data: 0 bytes (no mask), 20, or 36 and more
// with the real user mask's fields; mask parameters when flag bit 4 says so.
// Photoshop writes the real fields before the parameters, the published
// layout the parameters first. Photoshop's order is taken unless its real
// background is not 0 or 255 and the other order's is.
std::optional<LayerMask> ReadMask(ByteReader in) {
    if (!in.Has(18)) return std::nullopt;
    const size_t size = in.Left();
    LayerMask mask;
    mask.box = ReadBox(in);
    mask.defaultColor = in.U8();
    mask.flags = in.U8();
    const bool parameters = (mask.flags & 0x10) != 0;
    if (size < 36) {
        if (parameters) ReadMaskParameters(in, mask.parameters);
        return mask;
    }
    const auto background = [](const LayerMask& m) { return m.realDefaultColor == 0 || m.realDefaultColor == 255; };
    ByteReader real = in;
    ReadRealMask(real, mask);
    if (!parameters) return mask;
    if (!background(mask)) {
        ByteReader first = in;
        LayerMask other = mask;
        if (ReadMaskParameters(first, other.parameters) && first.Has(18)) {
            ReadRealMask(first, other);
            if (background(other)) return other;
        }
    }
    ReadMaskParameters(real, mask.parameters);
    return mask;
}

// One additional information block of a record, as its reader sees it.
struct Block {
    LayerRecord& record;
    std::span<const uint8_t> key;
    std::span<const uint8_t> body;
    ByteReader in;  // over the body
    KindClues& clues;
    uint16_t colorMode;
};

void ReadUnicodeName(Block& b) { b.record.unicodeName = UnicodeName(b.in); }

void ReadSectionDivider(Block& b) {
    // A record carries one divider; the first one counts.
    if (b.record.sectionType != 0) return;
    b.record.sectionType = b.in.U32();
    if (b.in.Has(8) && Is(b.in.Take(4), "8BIM")) {
        std::array<uint8_t, 4> key{};
        const auto bytes = b.in.Take(4);
        std::copy(bytes.begin(), bytes.end(), key.begin());
        b.record.sectionBlendModeKey = key;
    }
}

void ReadFillOpacity(Block& b) {
    if (b.in.Has(1)) b.record.fillOpacity = b.in.U8();
}

// 'tySh', Photoshop 5's type tool block.
void ReadLegacyTypeToolBlock(Block& b) {
    b.clues.type = true;
    if (!b.clues.legacyText) b.clues.legacyText = ReadLegacyTypeTool(b.body);
}

void ReadTypeToolBlock(Block& b) {
    b.clues.type = true;
    if (!b.record.text) b.record.text = ReadTypeTool(b.body);
}

void ReadLayerId(Block& b) {
    if (b.in.Has(4) && !b.record.id) b.record.id = b.in.U32();
}

void ReadColorTag(Block& b) {
    if (b.in.Has(2)) b.record.colorTag = b.in.U16();
}
// The descriptor blocks ('SoLd', 'SoLE') say more than 'PlLd', which older
// readers keep beside them: one of them wins over 'PlLd', whatever the order.
void ReadSmartObject(Block& b) {
    b.clues.smartObject = true;
    const std::string_view key(reinterpret_cast<const char*>(b.key.data()), 4);
    const bool descriptor = key == "SoLd" || key == "SoLE";
    const bool haveDescriptor = b.record.placed && std::string_view(b.record.placed->block.data(), 4) != "PlLd";
    if (haveDescriptor || (!descriptor && b.record.placed)) return;
    if (auto placed = ReadPlacedLayer(key, b.body)) b.record.placed = std::move(*placed);
}

void ReadFill(Block& b) {
    b.clues.fillContent = true;
    if (!b.record.fill) {
        b.record.fill = ReadFillBlock(std::string_view(reinterpret_cast<const char*>(b.key.data()), 4), b.body,
                                      b.colorMode);
    }
}

// 'vscg', a shape's fill: the key of its kind ('SoCo', 'GdFl', 'PtFl'),
// then that kind's block.
void ReadVectorFill(Block& b) {
    b.clues.fillContent = true;
    if (b.record.fill || b.body.size() < 4) return;
    const std::string_view key(reinterpret_cast<const char*>(b.body.data()), 4);
    b.record.fill = ReadFillBlock(key, b.body.subspan(4), b.colorMode);
}

void ReadEffects(Block& b) {
    if (!b.record.effects) b.record.effects = ReadEffectsBlock(b.body, b.colorMode);
}

void MarkLegacyEffects(Block& b) { b.record.hasLegacyEffects = true; }

// A path of a million knots is far beyond any Photoshop writes.
constexpr size_t kMaxVectorMaskBlock = 26u << 20;

// 'vmsk'/'vsms': a version, then flags (bit 2: disabled), then the path.
void MarkVectorMask(Block& b) {
    b.clues.vectorMask = true;
    if (!b.record.hasVectorMask && b.body.size() <= kMaxVectorMaskBlock) {
        b.record.vectorMaskBlock.assign(b.body.begin(), b.body.end());
    }
    b.record.hasVectorMask = true;
    b.in.Skip(4);
    if (b.in.Has(4)) b.record.vectorMaskDisabled = (b.in.U32() & 0x04) != 0;
}

// A flag byte, then padding: 'knko', 'infx', 'clbl', 'tsly', 'lmgm', 'vmgm'.
std::optional<uint8_t> FlagByte(Block& b) {
    if (!b.in.Has(1)) return std::nullopt;
    return b.in.U8();
}

void ReadKnockout(Block& b) { b.record.blending.knockout = FlagByte(b).value_or(0); }
void ReadBlendInterior(Block& b) { b.record.blending.blendInterior = FlagByte(b).value_or(0) != 0; }
void ReadBlendClipped(Block& b) { b.record.blending.blendClipped = FlagByte(b).value_or(1) != 0; }
void ReadTransparencyShapes(Block& b) { b.record.blending.transparencyShapes = FlagByte(b).value_or(1) != 0; }
void ReadMaskHidesEffects(Block& b) { b.record.blending.maskHidesEffects = FlagByte(b).value_or(0) != 0; }
void ReadVectorMaskHidesEffects(Block& b) {
    b.record.blending.vectorMaskHidesEffects = FlagByte(b).value_or(0) != 0;
}

// 'brst': a 4-byte channel number for each channel left out of blending.
// Numbers past 31 name no colour channel the renderer draws.
void ReadBlendRestrictions(Block& b) {
    AdvancedBlending& blending = b.record.blending;
    while (b.in.Has(4)) {
        const uint32_t channel = b.in.U32();
        blending.restrictedChannels = true;
        if (channel < 32) blending.excludedChannels |= 1u << channel;
    }
}

// 'vstk': the shape's stroke; one that does not read is taken as on, so
// that what is not drawn of it is noted.
void ReadVectorStroke(Block& b) {
    if (b.record.vectorStroke) return;
    b.record.vectorStroke = ReadVectorStrokeBlock(b.body, b.colorMode);
    b.record.hasVectorStroke = !b.record.vectorStroke || b.record.vectorStroke->enabled;
}

// Artboard data: a version, then a descriptor; background type 3 is
// transparent (1 white, 2 black, 4 a colour of its own).
void ReadArtboard(Block& b) {
    if (b.record.artboard) return;
    b.record.artboard = ParseArtboard(b.body, b.colorMode);
    constexpr uint32_t kTransparent = 3;
    if (b.record.artboard) b.record.hasArtboardBackground = b.record.artboard->backgroundType != kTransparent;
}

// 'shmd': metadata items, of which 'cmls' holds the layer's comp settings.
void ReadMetadata(Block& b) {
    if (b.record.compSettings.empty()) b.record.compSettings = ParseCompSettings(b.body, b.colorMode);
}

// An adjustment's settings are few bytes; a block far larger than any
// Photoshop writes (a colour lookup's table included) is not kept.
constexpr size_t kMaxAdjustmentBlock = 16u << 20;

void KeepAdjustmentBlock(Block& b) {
    if (b.body.size() > kMaxAdjustmentBlock) return;
    StoredBlock kept;
    std::copy_n(b.key.begin(), 4, kept.key.begin());
    kept.body.assign(b.body.begin(), b.body.end());
    b.record.adjustmentBlocks.push_back(std::move(kept));
}

void MarkAdjustment(Block& b) {
    b.clues.adjustment = true;
    KeepAdjustmentBlock(b);
}

// The blocks whose facts a record's walk reads, by key; every other block is
// stepped over. To read one more: write its reader above, then add its key
// and reader here (one entry per key).
constexpr struct {
    char key[5];
    void (*read)(Block&);
} kBlockReaders[] = {
    {"luni", ReadUnicodeName},
    {"lsct", ReadSectionDivider}, {"lsdk", ReadSectionDivider},
    {"iOpa", ReadFillOpacity},
    {"TySh", ReadTypeToolBlock}, {"tySh", ReadLegacyTypeToolBlock},
    {"lyid", ReadLayerId}, {"lclr", ReadColorTag},
    {"SoLd", ReadSmartObject}, {"SoLE", ReadSmartObject}, {"PlLd", ReadSmartObject}, {"plLd", ReadSmartObject},
    {"SoCo", ReadFill}, {"GdFl", ReadFill}, {"PtFl", ReadFill},
    {"vscg", ReadVectorFill},
    {"lfx2", ReadEffects},
    {"lrFX", MarkLegacyEffects},
    {"vmsk", MarkVectorMask}, {"vsms", MarkVectorMask},
    {"vstk", ReadVectorStroke},
    {"artb", ReadArtboard}, {"artd", ReadArtboard}, {"abdd", ReadArtboard},
    {"shmd", ReadMetadata},
    {"knko", ReadKnockout}, {"infx", ReadBlendInterior}, {"clbl", ReadBlendClipped},
    {"brst", ReadBlendRestrictions}, {"tsly", ReadTransparencyShapes}, {"lmgm", ReadMaskHidesEffects},
    {"vmgm", ReadVectorMaskHidesEffects},
    {"brit", MarkAdjustment}, {"levl", MarkAdjustment}, {"curv", MarkAdjustment}, {"expA", MarkAdjustment},
    {"vibA", MarkAdjustment}, {"hue ", MarkAdjustment}, {"hue2", MarkAdjustment}, {"blnc", MarkAdjustment},
    {"blwh", MarkAdjustment}, {"phfl", MarkAdjustment}, {"mixr", MarkAdjustment}, {"clrL", MarkAdjustment},
    {"nvrt", MarkAdjustment}, {"post", MarkAdjustment}, {"thrs", MarkAdjustment}, {"grdm", MarkAdjustment},
    {"selc", MarkAdjustment},
    {"CgEd", KeepAdjustmentBlock},
};

void ReadBlock(LayerRecord& record, std::span<const uint8_t> key, std::span<const uint8_t> body, KindClues& clues,
               uint16_t colorMode) {
    for (const auto& reader : kBlockReaders) {
        if (!Is(key, reader.key)) continue;
        Block block{record, key, body, ByteReader(body), clues, colorMode};
        reader.read(block);
        return;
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

// Blending ranges: 4 bytes per range (black low and high, white low and
// high), a source and a destination range for the composite grey and then
// for each channel. The full range is 0, 0, 255, 255. The composite grey
// pair means nothing in Grayscale and Lab documents.
bool CustomBlendRanges(std::span<const uint8_t> ranges, uint16_t colorMode) {
    constexpr uint16_t kGrayscale = 1, kLab = 9;
    const size_t first = colorMode == kGrayscale || colorMode == kLab ? 8 : 0;
    constexpr uint8_t kFull[4] = {0, 0, 255, 255};
    for (size_t at = first; at + 4 <= ranges.size(); at += 4) {
        if (!std::equal(kFull, kFull + 4, ranges.begin() + at)) return true;
    }
    return false;
}

}  // namespace

bool HasLongLength(std::span<const uint8_t> key) {
    return IsAnyOf(key, {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn", "Alph", "FMsk", "lnk2", "FEid",
                         "FXid", "PxSD"});
}

void ReadLayerExtraData(LayerRecord& record, std::span<const uint8_t> extra, bool large, uint16_t colorMode) {
    ByteReader in(extra);
    record.mask = ReadMask(ByteReader(in.Take(in.U32())));
    const auto ranges = in.Take(in.U32());
    record.blending.customRanges = CustomBlendRanges(ranges, colorMode);
    if (record.blending.customRanges) {
        // Two per channel, of at most 56, and two for the composite grey.
        constexpr size_t kMostRanges = 2 * 57;
        for (size_t at = 0; at + 4 <= ranges.size() && at / 4 < kMostRanges; at += 4) {
            record.blending.ranges.push_back({ranges[at], ranges[at + 1], ranges[at + 2], ranges[at + 3]});
        }
    }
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
        ReadBlock(record, key, in.Take(length), clues, colorMode);
        if (length % 2 != 0) in.Skip(1);
    }
    if (!record.text && clues.legacyText) record.text = std::move(clues.legacyText);
    record.kind = KindOf(record, clues);
}

}  // namespace stratafile
