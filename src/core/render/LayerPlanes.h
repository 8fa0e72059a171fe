#pragma once
// A layer's pixels on the target's grid: its colour and transparency, its
// mask, loaded by the layer loads and read back as a render source.

#include <cstdint>
#include <optional>
#include <vector>

#include "Composite.h"
#include "stratafile/LayerRecord.h"
#include "stratafile/Load.h"

namespace stratafile {

class PSDImage;

// How document pixels map to target pixels: target (x, y) shows document
// pixel (x * columnStep, y * rowStep).
struct RenderGrid {
    uint32_t columns = 0, rows = 0;        // the document's size
    uint32_t columnStep = 1, rowStep = 1;  // skip + 1
    Extent target;                          // every target pixel

    // The target pixels whose document pixel lies in [left, right) x [top, bottom).
    Extent Cover(int64_t left, int64_t top, int64_t right, int64_t bottom) const;
};

// Samples of one layer part: sample (i, j) is document pixel
// (left + i * stepX, top + j * stepY); the steps are 1 or the grid's.
struct GridPlane {
    int64_t left = 0, top = 0;
    uint32_t width = 0, height = 0;
    uint32_t stepX = 1, stepY = 1;
    uint32_t pixelSize = 0;
    const char* imagingMode = nullptr;
    std::vector<uint8_t> pixels;
};

// The layer load of `part` of layer `index` that gives the samples the grid
// needs, and where they lie (`plane` without its size or pixels); nothing when
// the part has no pixels on the target. See LoadGridPlane. `placed` is the
// record as the render shows it: its boxes say where the pixels go (a layer
// comp may move them); the load reads the document's own record.
struct PlaneRequest {
    LayerRequest request;
    GridPlane plane;
};
std::optional<PlaneRequest> PlanePlacement(const LayerRecord& placed, uint32_t index, LayerPart part,
                                           const RenderGrid& grid, bool fullResolution);

// Loads `part` of layer `index` with the samples the grid needs: decimated
// by the layer load itself in each direction where the part's box starts on
// the grid (and is not narrower than the skip, which the load would take as
// none), else (or when asked) at full size. Nothing when the part has no pixels on the
// target, unless asked at full size (for effects, which reach past them).
std::optional<GridPlane> LoadGridPlane(const PSDImage& document, const LayerRecord& placed, uint32_t index,
                                       LayerPart part,
                                       const RenderGrid& grid, unsigned threads, uint64_t maxBytes,
                                       bool fullResolution = false);

// Colour planes without alpha (CMYK's, grey's as "L") take it from the
// layer's transparency plane.
bool NeedsTransparency(BlendSpace space, const GridPlane& color);

// alpha[i] *= the plane's value at target pixel (x + i, y), `fallback`
// outside the plane or without one.
void MultiplyByPlane(const RenderGrid& grid, const GridPlane* plane, float fallback, uint32_t y, uint32_t x,
                     uint32_t count, float* alpha);

// The samples of `plane` that target pixels [x, x + count) of row y show:
// pixels [first, last) of them, from `at` on, `step` bytes apart. Empty
// (first == last) where the row has none.
struct PlaneSpan {
    uint32_t first = 0, last = 0;
    const uint8_t* at = nullptr;
    uint64_t step = 0;
};
PlaneSpan SpanOf(const RenderGrid& grid, const GridPlane& plane, uint32_t y, uint32_t x, uint32_t count);

// A layer's colour with its transparency, times its mask where it has one.
class LayerSource final : public RenderSource {
public:
    // `color`: "RGBA", "LA", "CMYK" (with `alpha` its transparency) or "L"
    // (with `alpha`). `mask` with `maskDefault` outside its box.
    LayerSource(const RenderGrid& grid, BlendSpace space, const GridPlane& color, const GridPlane* alpha,
                const GridPlane* mask, uint8_t maskDefault);
    Extent Covers() const override;
    void Row(uint32_t y, uint32_t x, uint32_t count, float* color, float* alpha) const override;

private:
    const RenderGrid& grid_;
    BlendSpace space_;
    const GridPlane& color_;
    const GridPlane* alpha_;
    const GridPlane* mask_;
    float maskDefault_;
};

// A mask alone (a group's): alpha from the plane, `fallback` outside it;
// with no plane, `fallback` everywhere.
class MaskSource final : public RenderSource {
public:
    MaskSource(const RenderGrid& grid, const GridPlane* mask, uint8_t fallback);
    Extent Covers() const override;
    void Row(uint32_t y, uint32_t x, uint32_t count, float* color, float* alpha) const override;

private:
    const RenderGrid& grid_;
    const GridPlane* mask_;
    float fallback_;
};

}  // namespace stratafile
