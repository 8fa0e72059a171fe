#include "ChannelRestriction.h"

#include "Knockout.h"
#include "RenderContext.h"
#include "stratafile/DocumentFormat.h"
#include "stratafile/PSDImage.h"

namespace stratafile {

uint32_t LeftChannels(const RenderContext& render, uint32_t index) {
    const AdvancedBlending& blending = render.layers[index].blending;
    if (!blending.restrictedChannels) return 0;
    if (render.document.Header().mode == static_cast<uint16_t>(ColorMode::Lab)) return 0;
    // The canvas holds the document's colour channels in their order.
    const uint32_t all = (1u << render.colors) - 1;
    return blending.excludedChannels & all;
}

ChannelKeeper::ChannelKeeper(const RenderContext& render, const Canvas& canvas, uint32_t index, const Extent& extent)
    : channels_(LeftChannels(render, index)) {
    const Extent area = canvas.extent.Intersect(extent);
    if (channels_ == 0 || area.Empty()) return;
    before_ = CopyCanvas(canvas, area);
}

void ChannelKeeper::Restore(Canvas& canvas) const {
    if (!before_) return;
    const Extent& e = before_->extent;
    for (uint32_t y = e.y0; y < e.y1; ++y) {
        uint8_t* p = canvas.At(e.x0, y);
        const uint8_t* q = before_->At(e.x0, y);
        for (uint32_t x = e.x0; x < e.x1; ++x, p += canvas.stride, q += before_->stride) {
            for (uint32_t c = 0; c < canvas.colors; ++c) {
                if (channels_ >> c & 1u) p[c] = q[c];
            }
        }
    }
}

}  // namespace stratafile
