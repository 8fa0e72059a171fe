#pragma once
// A 16-bit document's canvas at the document's own depth, kept beside the
// 8-bit canvas while only what it can repeat has drawn there: stored pixels
// in normal mode (no effects, blend-if, knockout or clipping), and the
// adjustments whose result jumps at a level (threshold, posterize). Those
// decide from it: on 8-bit values a pixel beside the level falls on the
// side its rounding puts it, not where Photoshop, deciding on the
// document's values, does.

#include <cstdint>
#include <vector>

#include "Canvas.h"

namespace stratafile {

class RenderContext;
class RenderSource;
struct Adjustment;

class FullDepthCanvas {
public:
    explicit FullDepthCanvas(Canvas& canvas) : canvas_(canvas) {}

    const Canvas& Follows() const { return canvas_; }
    // Whether the render draws layer `index` onto the canvas in a way this
    // can repeat.
    static bool CanFollow(RenderContext& render, uint32_t index);
    // Whether the document is one to follow at depth: 16-bit, with a shown
    // adjustment that has a 16-bit rule.
    static bool Wanted(RenderContext& render);

    // Layer `index` has drawn onto the canvas (composed here when first
    // needed).
    void Add(uint32_t index) { pending_.push_back(index); }
    // The adjustment, through `mask` at `opacity` in normal mode, over
    // `area`: applied here by its 16-bit rule, and the canvas set to the
    // result. False, the canvas untouched, where the layers drawn so far do
    // not load at depth.
    bool Adjust(RenderContext& render, const Adjustment& adjustment, const RenderSource& mask, float opacity,
                const Extent& area);

private:
    bool Compose(RenderContext& render, uint32_t index);

    Canvas& canvas_;
    uint32_t values_ = 0;           // colour values and alpha a pixel
    std::vector<uint16_t> pixels_;  // over the canvas's extent; empty until first needed
    std::vector<uint32_t> pending_;
};

}  // namespace stratafile
