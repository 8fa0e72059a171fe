#pragma once
// What a layer's record asks for that the renderer does not draw: its
// advanced blending, its vector shape and stroke, a group's own fill and
// effects. Noted once per layer and reason, whatever else is drawn of it.

#include <cstdint>

namespace stratafile {

class RenderContext;

// Notes what of the shown layer `index` (of any kind) is left out.
void NoteRecordLeftOut(RenderContext& render, uint32_t index);

}  // namespace stratafile
