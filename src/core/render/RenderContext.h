#pragma once
// What every part of one render shares: the document and its layers, the
// target's grid and colour space, the threads and the bound on a layer's
// planes, the patterns read so far and the notes gathered on the way.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "BlendModes.h"
#include "Composite.h"
#include "LayerPlanes.h"
#include "style/Patterns.h"
#include "vector/PathRecord.h"
#include "StyleSources.h"
#include "stratafile/LayerRecord.h"
#include "stratafile/Render.h"

namespace stratafile {

class PSDImage;

class RenderContext {
public:
    // `layers`: the document's records, or as a layer comp shows them.
    RenderContext(const PSDImage& document, const RenderGrid& grid, BlendSpace space, unsigned threads,
                  uint64_t maxPlaneBytes, const std::vector<LayerRecord>& layers);

    const PSDImage& document;
    const std::vector<LayerRecord>& layers;
    const RenderGrid& grid;
    const BlendSpace space;
    const unsigned colors;  // colour values of a canvas pixel
    const unsigned threads;
    const uint64_t maxPlaneBytes;
    // What fill and effect colours become before they blend.
    const StyleSpace style;

    void Note(uint32_t index, RenderNote::Kind kind, std::string reason);
    std::vector<RenderNote> TakeNotes() { return std::move(notes_); }

    // The layer's mode; an unknown key is noted and drawn as normal.
    BlendMode ModeOf(uint32_t index);
    // An effect's mode; an unknown key (or pass-through) is noted and drawn as normal.
    BlendMode EffectMode(uint32_t index, const BlendKey& key);
    CompositeStep Step(BlendMode mode, float opacity, bool preserveAlpha = false) const;

    std::optional<GridPlane> LoadPlane(uint32_t index, LayerPart part);
    // The layer's mask plane when it has an enabled one; `fallback` its
    // value outside the plane (255 without a mask).
    std::optional<GridPlane> MaskOf(uint32_t index, uint8_t& fallback);
    // The user mask alone, without the layer's vector mask (a shape's stored
    // pixels carry that already).
    std::optional<GridPlane> UserMaskOf(uint32_t index, uint8_t& fallback);
    // The vector mask, when it is drawn, over `within` (target pixels), times
    // the user mask `withUser`.
    std::optional<GridPlane> VectorMaskOf(uint32_t index, uint8_t& fallback, const Extent& within, bool withUser);
    // A pattern of the document's, read once per render.
    const PatternLookup& Pattern(const std::string& id);

    // The document's light (resource 1037), 120 degrees without one.
    int32_t GlobalAngle() const;
    // Its altitude (resource 1049), 30 degrees without one.
    int32_t GlobalAltitude() const;
    // The document box a layer may draw in, as target pixels: its pixels and
    // effects, or for a fill without pixels or an adjustment the canvas within
    // its mask.
    Extent LayerExtent(const LayerRecord& layer) const;

private:
    // MaskOf for a layer with a vector mask: its coverage, times its user
    // mask when it has one.
    std::optional<GridPlane> WithVectorMask(uint32_t index, const VectorMaskRecord& vector, uint8_t& fallback,
                                            bool withUser = true, std::optional<Extent> within = std::nullopt);
    // A mask channel's plane, feathered by `feather` pixels (`outside` its
    // value beyond its box) when that is above 0.
    std::optional<GridPlane> MaskPlane(uint32_t index, LayerPart part, double feather, uint8_t outside);
    // The mask channel as stored, for layers without a vector mask that reads.
    std::optional<GridPlane> StoredMaskOf(uint32_t index, uint8_t& fallback);

    std::vector<RenderNote> notes_;
    std::set<std::tuple<uint32_t, RenderNote::Kind, std::string>> noted_;
    std::map<std::string, PatternLookup> patterns_;
};

inline float Opacity(uint8_t v) { return v / 255.0f; }

}  // namespace stratafile
