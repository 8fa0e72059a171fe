#pragma once
// The layer effects the renderer draws, as one table in the order they
// stack (see EffectTable.cpp). How far past its pixels a layer may draw,
// whether its shape must be loaded and what is drawn under and over its own
// pixels all come from the table's rows.

#include <cstddef>
#include <cstdint>
#include <span>

#include "Canvas.h"
#include "Composite.h"
#include "Effects.h"
#include "stratafile/LayerRecord.h"
#include "stratafile/LayerStyle.h"

namespace stratafile {

class RenderContext;

// What one layer's effects draw with.
struct EffectPass {
    RenderContext& render;
    Canvas& canvas;
    uint32_t index;
    const LayerRecord& layer;
    const RenderSource& content;  // the layer's own pixels (or nothing where they miss the target)
    const Plane& shape;           // its transparency at document size; empty when no effect needs it
    float opacity;                // the effects' own opacity is multiplied by it
    bool preserveAlpha;           // as the layer's step: clipped layers keep the canvas's alpha
    float fade;                   // what the layer's own pixels are drawn with: opacity times fill opacity
    const RenderSource& cover;    // what hides the effects drawn under the pixels: they, or the path's shape
    // A mask that hides the effects rather than shaping them (times their alpha), or nullptr.
    const RenderSource* hide = nullptr;
    // What the overlays cover: the layer's pixels (nullptr: `content`), or
    // with 'transparency shapes layer' off its whole area within its masks.
    const RenderSource* area = nullptr;

    const RenderSource& Area() const { return area ? *area : content; }
    const EffectCommon* composed = nullptr;  // a stroke whose inside went into the pixels (not drawn again)

    // `source` onto the canvas by the effect's mode and opacity.
    void Draw(const RenderSource& source, const EffectCommon& effect) const;
    // The effect's colour over `coverage`, drawn as Draw draws; `knockedOut`:
    // hidden where the layer's pixels are, as far as they would show it.
    void DrawCoverage(const Plane& coverage, const EffectCommon& effect, bool knockedOut = false) const;
};

// Interior effects (the overlays, satin and inner glow) go over the layer's
// pixels but under a shape's own stroke, and change the pixels themselves:
// 'blend interior effects as group' composes them with the pixels. The rest
// of those over the pixels go over that stroke too.
enum class EffectPlace : uint8_t { UnderPixels, Interior, OverPixels };

struct EffectRule {
    // How many effects of this row the layer holds.
    size_t (*count)(const LayerEffects& fx);
    // Its `i`-th effect of this row in drawing order (bottom first) when it
    // is switched on, else nullptr.
    const EffectCommon* (*on)(const LayerEffects& fx, size_t i);
    EffectPlace place;
    // Drawn from the layer's whole shape: skipped where the layer has none.
    bool shaped;
    // Whether the layer holds more of this row than are drawn; nullptr: it cannot.
    bool (*more)(const LayerEffects& fx);
    const char* name;  // of the row's effects, for notes: "strokes"
    // How far past the layer's pixels it draws; nullptr: within them.
    int64_t (*margin)(const EffectCommon& effect, int32_t globalAngle);
    void (*draw)(const EffectPass& pass, const EffectCommon& effect);
};

// Photoshop's own limit on effects of one kind on a layer: past it, files
// come from elsewhere, and only the first this many are drawn.
inline constexpr size_t kMostOfAKind = 10;

// Every effect drawn, bottom first.
std::span<const EffectRule> EffectRules();

// Whether any effect of the table is on (`shapedOnly`: any drawn from the shape).
bool AnyEffectOn(const LayerEffects* fx, bool shapedOnly = false);
// Whether an overlay (an effect over the layer's whole shape) is on.
bool AnyOverlayOn(const LayerEffects* fx);
// Whether an effect drawn from the shape over the layer's pixels (an inner
// glow, shadow or stroke) is on.
bool AnyInnerEffectOn(const LayerEffects* fx);
// Whether any effect of `place` is on.
bool AnyEffectAt(const LayerEffects* fx, EffectPlace place);
// The layer's effects when their master switch is on and one is drawn or
// must be noted as not drawn; else nullptr.
const LayerEffects* DrawnEffects(const LayerRecord& layer);
// How far past its pixels a layer with these effects may draw.
int64_t EffectMargin(const LayerEffects& fx, int32_t globalAngle);

// The layer's pixels by `step` with the inside of its stroke composed into
// them (StrokedPixelsSource), where that stroke lies on them directly: a
// solid stroke in normal mode, the only one with an inside, over a layer in
// normal mode whose interior effects and inner shadows are off. Gives the
// stroke so drawn; nullptr: nothing was drawn.
const Stroke* DrawPixelsWithInsideStroke(const EffectPass& pass, const LayerEffects& fx, const CompositeStep& step);

// The effects of `place` that are on, in the table's order; several of one
// kind from the last in the file to the first, which is on top.
void DrawEffects(const EffectPass& pass, const LayerEffects& fx, EffectPlace place);

}  // namespace stratafile
