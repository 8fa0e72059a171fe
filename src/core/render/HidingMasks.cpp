#include "HidingMasks.h"

#include "RenderContext.h"
#include "VectorMask.h"

namespace stratafile {

namespace {

bool Stored(const LayerRecord& layer) { return layer.Bounds().Width() != 0 && layer.Bounds().Height() != 0; }

}  // namespace

bool UserMaskHidesEffects(const LayerRecord& layer) {
    return Stored(layer) && layer.blending.maskHidesEffects && layer.mask.has_value();
}

bool VectorMaskHidesEffects(const RenderContext& render, const LayerRecord& layer) {
    return Stored(layer) && layer.blending.vectorMaskHidesEffects && layer.kind != LayerKind::Shape &&
           ActiveVectorMask(layer, render.grid.columns, render.grid.rows).has_value();
}

bool MaskHidesEffects(const RenderContext& render, const LayerRecord& layer) {
    return UserMaskHidesEffects(layer) || VectorMaskHidesEffects(render, layer);
}

std::optional<EffectMasks> EffectMasksOf(RenderContext& render, uint32_t index) {
    const LayerRecord& layer = render.layers[index];
    if (!MaskHidesEffects(render, layer)) return std::nullopt;
    const bool user = UserMaskHidesEffects(layer), vector = VectorMaskHidesEffects(render, layer);
    EffectMasks masks;
    masks.userHides = user;
    masks.vectorHides = vector;
    // A vector mask that hides reaches as far as the effects do.
    const Extent reach = render.grid.target.Intersect(render.LayerExtent(layer));
    if (user && vector) {
        masks.hiding = render.VectorMaskOf(index, masks.hidingFallback, reach, true);
    } else if (user) {
        masks.hiding = render.UserMaskOf(index, masks.hidingFallback);
        masks.shaping = render.VectorMaskOf(index, masks.shapingFallback, reach, false);
    } else {
        masks.hiding = render.VectorMaskOf(index, masks.hidingFallback, reach, false);
        masks.shaping = render.UserMaskOf(index, masks.shapingFallback);
    }
    return masks;
}

}  // namespace stratafile
