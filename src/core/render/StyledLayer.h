#pragma once
// A layer, or a group's composite, drawn with its effects: those under its
// pixels, the pixels, those over them. With 'blend interior effects as
// group' on, the pixels and the effects that change them (overlays, inner
// glow, satin) compose apart first, then blend as the pixels alone would:
// by the layer's mode and its fill opacity.

#include <cstdint>
#include <functional>

#include "Canvas.h"
#include "Composite.h"
#include "EffectTable.h"
#include "stratafile/LayerStyle.h"

namespace stratafile {

class RenderContext;

// Draws the layer's own pixels onto a canvas by a step.
using PixelsDraw = std::function<void(Canvas&, const CompositeStep&)>;

// `pass` holds the canvas, the pixels' source and shape; `step` is how the
// pixels blend; `reach` the target pixels they may cover.
void DrawStyled(const EffectPass& pass, const LayerEffects& fx, const CompositeStep& step, const Extent& reach,
                const PixelsDraw& pixels);

// A group with effects: `contents` is what its layers composed (on a canvas
// of their own, its mask applied), drawn onto `canvas` by `step` with the
// group's effects at `effectOpacity`, worked out from the contents as a
// layer's are from its pixels.
void DrawStyledGroup(RenderContext& render, Canvas& canvas, uint32_t index, const RenderSource& contents,
                     const Extent& reach, const CompositeStep& step, float effectOpacity);

}  // namespace stratafile
