#pragma once
// An adjustment layer drawn: what lies below it on the canvas (its group's
// own canvas, or the one a pass-through group shares) replaced by the
// adjusted colour, through its mask, opacity and blend mode. Transparency is
// never changed.

#include <cstdint>

#include "Canvas.h"
#include "Composite.h"

namespace stratafile {

class FullDepthCanvas;
class RenderContext;

// With `twin`, the canvas's full-depth twin: an adjustment with a 16-bit
// rule in normal mode is applied there and the canvas follows. True when
// the twin still holds what the canvas does.
bool DrawAdjustment(RenderContext& render, Canvas& canvas, uint32_t index, const CompositeStep& step,
                    FullDepthCanvas* twin = nullptr);

}  // namespace stratafile
