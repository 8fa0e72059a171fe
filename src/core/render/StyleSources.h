#pragma once
// Render sources for what a layer draws beyond its stored pixels: a fill
// layer's content, and an effect's colour over its coverage.

#include <array>
#include <optional>

#include "Composite.h"
#include "Effects.h"
#include "Fills.h"
#include "LayerPlanes.h"
#include "style/Patterns.h"
#include "stratafile/LayerRecord.h"
#include "stratafile/LayerStyle.h"

namespace stratafile {

// What style colours (given as shown, in the document's channels) become
// before they blend: Lab's stay Lab values, as its layers compose; a 32-bit
// document's made linear, as its layers are; a 16-bit document's cut to 8
// bits as its layers' samples are.
struct StyleSpace {
    bool lab = false;  // a and b levels are stored as Lab's (see LevelByte)
    bool linear = false;
    bool sixteenBit = false;
};

// A fill layer drawn row by row over the whole canvas, times its mask.
class FillSource final : public RenderSource {
public:
    // A pattern fill takes its pattern's pixels; without them it draws nothing.
    FillSource(const RenderGrid& grid, BlendSpace space, const LayerFill& fill, const Box& layerBox,
               const GridPlane* mask, uint8_t maskDefault, StyleSpace style, const PatternImage* pattern = nullptr,
               GradientRaster raster = GradientRaster::Style);
    Extent Covers() const override;
    void Row(uint32_t y, uint32_t x, uint32_t count, float* color, float* alpha) const override;

private:
    const RenderGrid& grid_;
    BlendSpace space_;
    const LayerFill& fill_;
    Box area_;       // where the fill is: the canvas
    Box reference_;  // what a gradient spans: the canvas, or the layer's box when aligned with it
    const GridPlane* mask_;
    float maskDefault_;
    StyleSpace style_;
    const PatternImage* pattern_;
    Box layerBox_;
    GradientRaster raster_;

    void PatternRow(const PatternFill& fill, int64_t y, int64_t x, uint32_t count, uint8_t* out) const;
};

// One colour over a coverage plane at document resolution.
class CoverageSource final : public RenderSource {
public:
    CoverageSource(const RenderGrid& grid, BlendSpace space, const std::array<float, 4>& color,
                   const GridPlane& coverage);
    Extent Covers() const override;
    void Row(uint32_t y, uint32_t x, uint32_t count, float* color, float* alpha) const override;

private:
    const RenderGrid& grid_;
    BlendSpace space_;
    std::array<float, 4> color_;
    const GridPlane& coverage_;
};

// Another source's shape in one colour: a colour overlay.
class RecoloredSource final : public RenderSource {
public:
    RecoloredSource(const RenderSource& inner, BlendSpace space, const std::array<float, 4>& color)
        : inner_(inner), space_(space), color_(color) {}
    Extent Covers() const override { return inner_.Covers(); }
    void Row(uint32_t y, uint32_t x, uint32_t count, float* color, float* alpha) const override;

private:
    const RenderSource& inner_;
    BlendSpace space_;
    std::array<float, 4> color_;
};

// Another source's shape filled with a fill's pixels: a gradient or pattern
// overlay. Alpha is the shape's times the fill's.
class ShapedSource final : public RenderSource {
public:
    ShapedSource(const RenderSource& shape, const FillSource& fill) : shape_(shape), fill_(fill) {}
    Extent Covers() const override { return shape_.Covers(); }
    void Row(uint32_t y, uint32_t x, uint32_t count, float* color, float* alpha) const override;

private:
    const RenderSource& shape_;
    const FillSource& fill_;
};

// An effect drawn under a layer's pixels, hidden by their shape: where the
// pixels (`shape`, drawn with opacity `fade`) cover alpha a, the effect's
// alpha is scaled by (1 - a) / (1 - a * fade), so that with the pixels drawn
// over it the two add up as disjoint parts of the layer, as if the pixels
// covered it whole. Where what hides the effect is not the pixels' own
// transparency (a shape's path, round a fill that fades), `drawn` gives the
// pixels' alpha a' that goes over it: the effect's is then scaled by
// (1 - a) / (1 - a' * fade), so the effect shows only outside the path.
class KnockedOutSource final : public RenderSource {
public:
    KnockedOutSource(const RenderSource& effect, const RenderSource& shape, BlendSpace space, float fade,
                     const RenderSource* drawn = nullptr)
        : effect_(effect), shape_(shape), drawn_(drawn ? *drawn : shape), space_(space), fade_(fade) {}
    Extent Covers() const override { return effect_.Covers(); }
    void Row(uint32_t y, uint32_t x, uint32_t count, float* color, float* alpha) const override;

private:
    const RenderSource& effect_;
    const RenderSource& shape_;
    const RenderSource& drawn_;
    BlendSpace space_;
    float fade_;
};

// A layer's pixels with the inside of a stroke composed into them, as one
// layer: the stroke (`stroke`: its colour, and as alpha its coverage c, not
// times the shape) at `opacity` o takes k = c o of the layer's shape
// (`shape`, alpha A), the pixels (`pixels`, faded by `fill`) the rest. So a
// half-covered edge stays half covered, in the stroke's colour, and fill
// opacity fades the pixels only: alpha k A + (1 - k) fill a.
class StrokedPixelsSource final : public RenderSource {
public:
    StrokedPixelsSource(const RenderSource& pixels, const RenderSource& stroke, const RenderSource& shape,
                        BlendSpace space, float opacity, float fill)
        : pixels_(pixels), stroke_(stroke), shape_(shape), space_(space), opacity_(opacity), fill_(fill) {}
    Extent Covers() const override { return pixels_.Covers().Union(stroke_.Covers()); }
    void Row(uint32_t y, uint32_t x, uint32_t count, float* color, float* alpha) const override;

private:
    const RenderSource& pixels_;
    const RenderSource& stroke_;
    const RenderSource& shape_;
    BlendSpace space_;
    float opacity_;
    float fill_;
};

// A style colour as the renderer blends it (1 white; CMYK as stored, 1 no ink).
std::array<float, 4> BlendColor(const StyleColor& color, StyleSpace style);

// A coverage plane of the effect functions as a grid plane (document resolution).
GridPlane CoveragePlane(const Plane& plane);

}  // namespace stratafile
