#pragma once
// What a document keeps of each layer: the record's own fields and the facts
// of its extra data (name, mask, group structure, kind), and where each of its
// channels lies in the file. Pixels are never kept; a layer load reads them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stratafile/LayerComps.h"
#include "stratafile/LayerStyle.h"
#include "stratafile/LayerText.h"
#include "stratafile/SmartObjects.h"

namespace stratafile {

// Stored channel ids beyond the colour channels 0, 1, 2 ...
enum class ChannelId : int16_t {
    Transparency = -1,
    UserMask = -2,
    RealUserMask = -3,  // the user mask when a vector mask is present too
};

struct ChannelInfo {
    uint16_t channelId = 0;
    uint64_t dataLength = 0;  // the compression field included
    // Where the channel's data (its compression field first) starts in the
    // file; 0 when the layer section did not say (a damaged section).
    uint64_t dataOffset = 0;
    // The channel's compression field, when the file holds it.
    std::optional<uint16_t> compression;
};

struct Box {
    int32_t top = 0;
    int32_t left = 0;
    int32_t bottom = 0;
    int32_t right = 0;

    // Sides of an inverted box count as 0.
    uint32_t Width() const { return right > left ? uint32_t(int64_t(right) - left) : 0; }
    uint32_t Height() const { return bottom > top ? uint32_t(int64_t(bottom) - top) : 0; }
    bool operator==(const Box&) const = default;
};

// What a mask's parameters say: density 255 is the mask as painted, 0 no
// masking; feather a blur radius in pixels, at most Photoshop's largest.
inline constexpr double kMaxMaskFeather = 1000;

struct MaskParameters {
    uint8_t userDensity = 255;
    double userFeather = 0;
    uint8_t vectorDensity = 255;
    double vectorFeather = 0;
};

struct LayerMask {
    // The box of channel UserMask. With a vector mask too, that channel is
    // the user and vector masks combined.
    Box box;
    uint8_t defaultColor = 0;
    // bit 0 position relative to layer, bit 1 disabled, bit 3 rendered from
    // other data (a vector mask), bit 4 parameters present
    uint8_t flags = 0;
    // The user mask's own box, flags and background when a vector mask is
    // present too: its pixels are the channel RealUserMask.
    std::optional<Box> realBox;
    uint8_t realFlags = 0;
    uint8_t realDefaultColor = 0;
    MaskParameters parameters;

    bool Relative() const { return (flags & 0x01) != 0; }
    bool Disabled() const { return (flags & 0x02) != 0; }
    bool FromVector() const { return (flags & 0x08) != 0; }
};

// An extra-data block kept whole: an adjustment layer's settings, read when
// the layer is drawn.
struct StoredBlock {
    std::array<char, 4> key{};
    std::vector<uint8_t> body;
};

// The layer's advanced blending settings, as Photoshop's defaults unless the
// record says otherwise. What the renderer does not draw, it notes.
struct AdvancedBlending {
    bool customRanges = false;            // blend-if ranges other than the full range
    // The blend-if ranges when custom, as stored: black low and high, white
    // low and high; a source then a destination range for the composite
    // grey, then for each channel.
    std::vector<std::array<uint8_t, 4>> ranges;
    uint8_t knockout = 0;                 // 'knko': 0 none, 1 shallow, 2 deep
    bool blendInterior = false;           // 'infx': blend interior effects as group
    bool blendClipped = true;             // 'clbl': blend clipped layers as group
    bool restrictedChannels = false;      // 'brst': some channels left out of blending
    uint32_t excludedChannels = 0;        // 'brst': bit c set for channel c left out (c < 32)
    bool transparencyShapes = true;       // 'tsly': transparency shapes layer
    bool maskHidesEffects = false;        // 'lmgm': layer mask hides effects
    bool vectorMaskHidesEffects = false;  // 'vmgm': vector mask hides effects
};

// What a layer is, from its section divider and its other extra-data blocks.
enum class LayerKind : uint8_t { Pixel, Group, GroupEnd, Type, Shape, SmartObject, Fill, Adjustment };

struct LayerRecord {
    int32_t top = 0;
    int32_t left = 0;
    int32_t bottom = 0;
    int32_t right = 0;
    uint16_t channelCount = 0;
    std::vector<ChannelInfo> channelInfos;
    std::array<uint8_t, 4> blendSignature{};
    std::array<uint8_t, 4> blendModeKey{};
    uint8_t opacity = 0;
    uint8_t clipping = 0;
    uint8_t flags = 0;
    bool transparencyProtected = false;
    bool visible = false;
    uint32_t extraDataLength = 0;

    // From the extra data.
    std::optional<LayerMask> mask;
    std::string name;                        // the stored Pascal name, bytes as stored
    std::optional<std::string> unicodeName;  // the 'luni' name, as UTF-8
    LayerKind kind = LayerKind::Pixel;
    uint32_t sectionType = 0;  // 'lsct'/'lsdk': 1 open group, 2 closed group, 3 group end
    // A group's own blend mode, from its divider: "pass" (pass through) lives
    // only there.
    std::optional<std::array<uint8_t, 4>> sectionBlendModeKey;
    uint8_t fillOpacity = 255;
    // The index of the enclosing group's record, or none at the top.
    std::optional<uint32_t> parent;
    // A fill layer's content ('SoCo', 'GdFl', 'PtFl'), the first block of
    // them that reads.
    std::optional<LayerFill> fill;
    // The layer effects of the 'lfx2' block, when it reads.
    std::optional<LayerEffects> effects;
    bool hasLegacyEffects = false;  // an 'lrFX' block, which is not read
    bool hasVectorMask = false;     // 'vmsk' or 'vsms'
    bool vectorMaskDisabled = false;  // its flags switch the vector mask off
    // The first 'vmsk'/'vsms' block's body, kept whole: the renderer reads
    // its path.
    std::vector<uint8_t> vectorMaskBlock;
    // A 'vstk' block with its stroke on, or one that does not read (then
    // without `vectorStroke`).
    bool hasVectorStroke = false;
    // The 'vstk' block's stroke and fill switches, when it reads.
    std::optional<VectorStroke> vectorStroke;
    // An artboard ('artb', 'artd', 'abdd') with a background other than
    // transparent.
    bool hasArtboardBackground = false;
    // An artboard's box and background, when its block reads.
    std::optional<ArtboardFacts> artboard;
    // The layer's state in the document's layer comps ('shmd' item 'cmls').
    std::vector<CompLayerSetting> compSettings;
    AdvancedBlending blending;
    // An adjustment layer's blocks ('curv', 'levl', ..., and the 'CgEd'
    // descriptor that newer brightness/contrast layers add), in file order.
    std::vector<StoredBlock> adjustmentBlocks;
    // A type layer's text ('TySh'), when its block reads.
    std::optional<LayerText> text;
    // A smart object's placement ('SoLd', 'SoLE', else 'PlLd'), when it reads.
    std::optional<PlacedLayer> placed;
    std::optional<uint32_t> id;  // 'lyid'
    // 'lclr': 0 none, 1 red, 2 orange, 3 yellow, 4 green, 5 blue, 6 violet, 7 gray.
    uint16_t colorTag = 0;

    Box Bounds() const { return Box{top, left, bottom, right}; }
    // The blend mode the layer composites with: its divider's, else its record's.
    const std::array<uint8_t, 4>& BlendMode() const {
        return sectionBlendModeKey ? *sectionBlendModeKey : blendModeKey;
    }
    // The channel with this id, the first when there are several.
    const ChannelInfo* Channel(int16_t id) const;
};

const char* LayerKindName(LayerKind kind);
// A readable name for a blend mode key ("norm" -> "normal"); nullptr for
// keys without one.
const char* BlendModeName(const std::array<uint8_t, 4>& key);

}  // namespace stratafile
