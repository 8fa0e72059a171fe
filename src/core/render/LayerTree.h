#pragma once
// The layer records as the renderer walks them: groups holding their
// children, and clipped layers attached to the layer they clip to, bottom
// first at every level.

#include <cstdint>
#include <set>
#include <vector>

#include "stratafile/LayerRecord.h"

namespace stratafile {

struct RenderNode {
    uint32_t index = 0;              // the record
    bool group = false;              // children are the group's contents
    std::vector<RenderNode> children;
    std::vector<uint32_t> clipped;  // layers clipped to this one, bottom first
};

// Groups nested deeper than this are not groups of their own in the tree:
// each deeper level would hold a canvas while the walk recurses (Photoshop
// nests at most 10).
inline constexpr size_t kMaxRenderGroupDepth = 32;

// Every record once, as stored: a group's contents lie between its end
// marker below and its own record above. Unbalanced markers (damaged files)
// never fail: an end without a group closes nothing, a group without an end
// holds what lies below it up to the level's start. A group more than
// kMaxRenderGroupDepth deep leaves its contents in the group around it (none
// of them when it is invisible or in `hidden`) and its index in `flattened`,
// innermost first.
std::vector<RenderNode> BuildRenderTree(const std::vector<LayerRecord>& layers,
                                        std::vector<uint32_t>* flattened = nullptr,
                                        const std::set<uint32_t>* hidden = nullptr);

}  // namespace stratafile
