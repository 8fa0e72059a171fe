#pragma once
// The shape a layer's effects are drawn from: its pixels' transparency as
// they are drawn, or a shape layer's path (times its mask), at document
// resolution.

#include <cstdint>
#include <optional>

#include "Composite.h"
#include "Effects.h"
#include "LayerPlanes.h"

namespace stratafile {

class RenderContext;

// Whether the layer's effects take its shape from its path rather than its
// pixels' transparency: a shape layer's fill, cut by its path.
bool EffectsFromPath(const RenderContext& render, const LayerRecord& layer);

// A layer with stored pixels: its transparency (its path's coverage where
// EffectsFromPath) times its mask, loaded at
// full size (effects reach past the target's samples and its edge). Empty
// when it has no transparency to load.
// A pixel layer's drawn vector mask shapes it too. `userMask`, `vectorMask`
// false: without that mask (when it hides the effects rather than shaping
// them).
Plane StoredShape(RenderContext& render, uint32_t index, bool userMask = true, bool vectorMask = true);

// A layer drawn from another source (a fill, a shape): that source's alpha
// where it covers the target, at document resolution; on a reduced grid each
// target sample stands for the document pixels up to the next. Empty when it
// covers nothing; nothing when the plane would pass `maxBytes`.
std::optional<Plane> DrawnShape(const RenderSource& content, const RenderGrid& grid, uint64_t maxBytes);

}  // namespace stratafile
