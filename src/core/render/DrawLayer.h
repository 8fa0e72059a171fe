#pragma once
// One layer that is not a group drawn onto a canvas, by its kind: its
// stored pixels or its fill, its mask, and the effects of the effect table
// under and over them.

#include <cstdint>

#include "Canvas.h"
#include "Composite.h"

namespace stratafile {

class RenderContext;

// Layer `index` onto `canvas` by `step`. `effectOpacity` is what its
// effects are drawn with: the layer's opacity, or 1 when the caller applies
// it to the whole (a clipping group's base). What is not drawn as Photoshop
// would is noted.
// `parts` picks what of it is drawn: a clipping group's base is drawn
// without its effects first, then its effects round the group's composite.
struct LayerParts {
    bool effects = true;
    // Drawn by normal mode in place of the layer's own pixels (its effects
    // still come from its own shape): the base and the layers clipped to it.
    const RenderSource* pixels = nullptr;
};
void DrawLayer(RenderContext& render, Canvas& canvas, uint32_t index, const CompositeStep& step,
               float effectOpacity, const LayerParts& parts = {});

// A shape base's stroke again over the layers clipped to it (`canvas` its
// clipping group's), where Photoshop shows it: they clip to the shape and
// its stroke but lie under the stroke. The same over a shape's interior
// effects, which colour its fill but not its stroke; `preserveAlpha` where
// the shape is itself clipped. Drawing it twice is the same only for an
// opaque stroke in normal mode onto what the layer drew whole (`whole`: in
// normal mode at full opacity); otherwise it is noted.
void DrawStrokeOverClipped(RenderContext& render, Canvas& canvas, uint32_t index,
                           const char* over = "the layers clipped to it", bool preserveAlpha = false,
                           bool whole = true);

}  // namespace stratafile
