#pragma once
// An adjustment layer drawn: what lies below it on the canvas (its group's
// own canvas, or the one a pass-through group shares) replaced by the
// adjusted colour, through its mask, opacity and blend mode. Transparency is
// never changed.

#include <cstdint>

#include "Canvas.h"
#include "Composite.h"

namespace stratafile {

class RenderContext;

void DrawAdjustment(RenderContext& render, Canvas& canvas, uint32_t index, const CompositeStep& step);

}  // namespace stratafile
