#include "LayerBands.h"

#include <algorithm>

#include "stratafile/MemorySink.h"
#include "stratafile/PSDImage.h"

namespace stratafile {

std::optional<BandedPart> BandedPart::Plan(const PSDImage& document, uint32_t index, LayerPart part,
                                           const RenderGrid& grid, uint64_t maxBytes) {
    const std::optional<PlaneRequest> where = PlanePlacement(document, index, part, grid, false);
    if (!where) return std::nullopt;
    // Refuses what a whole plane would refuse; nothing is allocated.
    MemorySink bound(0, maxBytes);
    LayerPlan plan = document.PlanLayer(where->request);
    bound.Admit(plan.shape);
    if (plan.shape.width == 0 || plan.shape.height == 0) return std::nullopt;
    GridPlane shape = where->plane;
    shape.width = plan.shape.width;
    shape.height = plan.shape.height;
    shape.pixelSize = plan.shape.format.pixelSize;
    shape.imagingMode = plan.shape.format.imagingMode;
    return BandedPart(document, std::move(plan), shape);
}

bool BandedPart::Inflates() const {
    return std::any_of(plan_.plan.sources.begin(), plan_.plan.sources.end(),
                       [](const ChannelSource& s) { return s.kind == ChannelSource::Kind::ZIP; });
}

void BandedPart::Load(const RenderGrid& grid, uint32_t y0, uint32_t y1, GridPlane& plane) const {
    plane.left = shape_.left;
    plane.width = shape_.width;
    plane.stepX = shape_.stepX;
    plane.stepY = shape_.stepY;
    plane.pixelSize = shape_.pixelSize;
    plane.imagingMode = shape_.imagingMode;
    plane.top = shape_.top;
    plane.height = 0;
    if (y1 <= y0) return;
    // Document rows the band shows, and the plane's sample rows among them.
    const int64_t first = int64_t(y0) * grid.rowStep - shape_.top;
    const int64_t last = int64_t(y1 - 1) * grid.rowStep - shape_.top;
    const int64_t step = shape_.stepY;
    const int64_t j0 = std::max<int64_t>(0, first <= 0 ? 0 : (first + step - 1) / step);
    const int64_t j1 = std::min<int64_t>(int64_t(shape_.height) - 1, last < 0 ? -1 : last / step);
    if (j1 < j0) return;
    plane.top = shape_.top + j0 * step;
    plane.height = static_cast<uint32_t>(j1 - j0 + 1);
    const uint64_t rowBytes = uint64_t(plane.width) * plane.pixelSize;
    plane.pixels.resize(rowBytes * plane.height);
    std::vector<uint8_t*> rows(plane.height);
    for (uint32_t j = 0; j < plane.height; ++j) rows[j] = plane.pixels.data() + j * rowBytes;
    document_->DecodeLayerRows(plan_, ImageTarget{plane.width, plane.height, plane.pixelSize, rows},
                               static_cast<uint32_t>(j0), 1);
}

}  // namespace stratafile
