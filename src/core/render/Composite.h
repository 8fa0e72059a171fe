#pragma once
// One composite step: a source's colour and alpha blended onto a canvas row
// by row, the rows shared among threads.

#include <cstdint>

#include "BlendModes.h"
#include "Canvas.h"

namespace stratafile {

// What a step draws, in target pixels.
class RenderSource {
public:
    virtual ~RenderSource() = default;
    // The target pixels it may draw; nothing outside has any alpha.
    virtual Extent Covers() const = 0;
    // Colour values in [0, 1] (1 white; `colors` a pixel) and alpha in
    // [0, 1] of the `count` target pixels from (x, y).
    virtual void Row(uint32_t y, uint32_t x, uint32_t count, float* color, float* alpha) const = 0;
};

// Draws nothing: a layer whose own pixels miss the target while its effects
// do not.
class NoSource final : public RenderSource {
public:
    Extent Covers() const override { return Extent{}; }
    void Row(uint32_t, uint32_t, uint32_t, float*, float*) const override {}
};

struct CompositeStep {
    BlendMode mode = BlendMode::Normal;
    BlendSpace space = BlendSpace::RGB;
    float opacity = 1.0f;
    // The canvas keeps its alpha: what is drawn shows only where the canvas
    // has pixels (layers clipped to the layer below them).
    bool preserveAlpha = false;
    // The layer's fill opacity when its mode takes it inside the blend
    // (FillInsideBlend); `opacity` is then the rest of its opacity.
    float fill = 1.0f;
    // The layer's blend-if ranges, when it has custom ones.
    const class BlendIf* blendIf = nullptr;
};

void Composite(Canvas& canvas, const RenderSource& source, const CompositeStep& step, unsigned threads);
// The threads, of at most `threads`, a step over `area` is worth: one per
// 64 Ki pixels, and no more than its rows.
unsigned CompositeThreads(unsigned threads, const Extent& area);
// The same step over canvas rows [y0, y1) only, on the calling thread.
void CompositeRows(Canvas& canvas, const RenderSource& source, const CompositeStep& step, uint32_t y0, uint32_t y1);

// canvas = before + (canvas - before) * opacity * fade(x, y), over
// `before`'s extent, which lies in the canvas's. Pass-through groups fade
// what their contents did.
void CrossFade(Canvas& canvas, const Canvas& before, float opacity, const RenderSource* fade, unsigned threads);

// Over white, alpha then full: what a target without transparency shows.
// Nothing was drawn outside `drawn`: those pixels just become white.
void FlattenOverWhite(Canvas& canvas, const Extent& drawn, unsigned threads);

// A canvas as a source: its colour and alpha.
class CanvasSource final : public RenderSource {
public:
    explicit CanvasSource(const Canvas& canvas, const RenderSource* mask = nullptr) : canvas_(canvas), mask_(mask) {}
    Extent Covers() const override;
    void Row(uint32_t y, uint32_t x, uint32_t count, float* color, float* alpha) const override;

private:
    const Canvas& canvas_;
    const RenderSource* mask_;  // alpha multiplies the canvas's
};

}  // namespace stratafile
