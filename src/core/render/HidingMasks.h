#pragma once
// 'Layer mask hides effects' and 'vector mask hides effects': a mask so
// switched does not shape the layer's effects (they are worked out from the
// pixels without it) but hides them, as it hides the pixels.

#include <cstdint>
#include <optional>

#include "LayerPlanes.h"
#include "stratafile/LayerRecord.h"

namespace stratafile {

class RenderContext;

// Whether one of the switches applies to the layer: a user mask for the
// first, a drawn vector mask for the second, on a layer drawn from stored
// pixels that are not its path's own rendering (a shape's).
bool UserMaskHidesEffects(const LayerRecord& layer);
bool VectorMaskHidesEffects(const RenderContext& render, const LayerRecord& layer);
bool MaskHidesEffects(const RenderContext& render, const LayerRecord& layer);  // either

struct EffectMasks {
    // The mask the effects are shaped by (what is left of the layer's).
    std::optional<GridPlane> shaping;
    uint8_t shapingFallback = 255;
    // The one that hides them.
    std::optional<GridPlane> hiding;
    uint8_t hidingFallback = 255;
    bool userHides = false;  // the user mask is the one, or one of those, that hides
    bool vectorHides = false;
};

// The layer's masks split so, when MaskHidesEffects.
std::optional<EffectMasks> EffectMasksOf(RenderContext& render, uint32_t index);

}  // namespace stratafile
