#include "LayerTree.h"

namespace stratafile {

namespace {

// Clipped layers join the nearest unclipped node below them at their level;
// one at the bottom of a level has nothing to clip to and stands alone.
void AttachClipped(std::vector<RenderNode>& level, const std::vector<LayerRecord>& layers) {
    std::vector<RenderNode> kept;
    kept.reserve(level.size());
    for (RenderNode& node : level) {
        const bool clips = !node.group && layers[node.index].clipping != 0;
        if (clips && !kept.empty()) {
            kept.back().clipped.push_back(node.index);
        } else {
            kept.push_back(std::move(node));
        }
    }
    level = std::move(kept);
}

}  // namespace

std::vector<RenderNode> BuildRenderTree(const std::vector<LayerRecord>& layers, std::vector<uint32_t>* flattened,
                                        const std::set<uint32_t>* hidden) {
    // Open levels: the top level first, then one per open end marker.
    std::vector<std::vector<RenderNode>> levels(1);
    // End markers past the deepest level, by where their contents begin in
    // the deepest level: the groups they end are the next ones met, and hold
    // no level of their own.
    std::vector<size_t> deepEnds;
    for (uint32_t i = 0; i < layers.size(); ++i) {
        const LayerRecord& layer = layers[i];
        if (layer.kind == LayerKind::GroupEnd) {
            if (levels.size() > kMaxRenderGroupDepth) {
                deepEnds.push_back(levels.back().size());
            } else {
                levels.emplace_back();
            }
            continue;
        }
        if (layer.kind == LayerKind::Group && !deepEnds.empty()) {
            const size_t start = deepEnds.back();
            deepEnds.pop_back();
            if (!layer.visible || (hidden && hidden->count(i))) {
                std::vector<RenderNode>& level = levels.back();
                level.erase(level.begin() + static_cast<std::ptrdiff_t>(start), level.end());
            }
            if (flattened) flattened->push_back(i);
            continue;
        }
        RenderNode node;
        node.index = i;
        if (layer.kind == LayerKind::Group) {
            node.group = true;
            if (levels.size() > 1) {
                node.children = std::move(levels.back());
                levels.pop_back();
                AttachClipped(node.children, layers);
            }
        }
        levels.back().push_back(std::move(node));
    }
    // Levels never closed give their contents to the level below.
    while (levels.size() > 1) {
        std::vector<RenderNode> open = std::move(levels.back());
        levels.pop_back();
        for (RenderNode& node : open) levels.back().push_back(std::move(node));
    }
    AttachClipped(levels.front(), layers);
    return std::move(levels.front());
}

}  // namespace stratafile
