#pragma once
// The pixels of a fill layer: a solid colour or a gradient, drawn from the
// layer's fill facts. Patterns are not drawn (transparent); a noise gradient
// is its range's mean colour everywhere.

#include <cstdint>

#include "stratafile/LayerRecord.h"
#include "stratafile/LayerStyle.h"

namespace stratafile {

// How drawn levels become the 8-bit values the renderer composes. A 16-bit
// document's fill colours are 16-bit values, cut to 8 bits as its layers'
// samples are (rounded), so a fill and the pixels saved for it agree.
struct FillPrecision {
    bool sixteenBit = false;
    bool lab = false;  // Lab's a and b are stored as 128 * 256 plus 256 per unit
};

// Whose drawing a gradient follows. A fill layer's evaluates each pixel at its
// top-left corner and smooths the opacity stops as it smooths the colours; a
// layer style's evaluates pixel centres and mixes the opacity straight.
enum class GradientRaster { Style, FillLayer };

// One channel's level (0..255) as the renderer's byte.
uint8_t LevelByte(double level, unsigned channel, FillPrecision precision);

// Writes `area` (document coordinates) of the fill into `out`: per pixel,
// row by row, `colorChannels` colour values (the document's, as
// StyleColor::channels holds them; at most 4) then alpha. A gradient spans
// `canvas`, or `area` itself when it is aligned with the layer (callers pass
// the layer's box as the area then). `out` holds
// area.Width() * area.Height() * (colorChannels + 1) bytes.
void DrawFill(const LayerFill& fill, const Box& area, const Box& canvas, unsigned colorChannels, uint8_t* out,
              FillPrecision precision = {}, GradientRaster raster = GradientRaster::Style);

// One row of the fill: `count` pixels of row `y` from column `x0`, every
// `step`-th, as DrawFill writes them; a gradient spans `reference` (the
// canvas, or the layer's box when aligned with the layer).
void DrawFillRow(const LayerFill& fill, const Box& reference, unsigned colorChannels, int64_t y, int64_t x0,
                 uint32_t step, uint32_t count, uint8_t* out, FillPrecision precision = {},
                 GradientRaster raster = GradientRaster::Style);

// The gradient's colour levels (0..255 in the document's channels, as
// StyleColor::levels) at `t` (0..1, before `reverse`), mixed as its fills mix
// them: by the stops' midpoints and the gradient's smoothness.
void GradientLevelsAt(const GradientFill& gradient, double t, unsigned channels, double* levels);

// Where a point (pixel centre, document coordinates) lies along the gradient,
// 0..1 before `reverse` is applied; exposed for the geometry's tests.
double GradientPosition(const GradientFill& gradient, const Box& reference, double x, double y);

}  // namespace stratafile
