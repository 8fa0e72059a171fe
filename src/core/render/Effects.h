#pragma once
// The shapes of the layer effects a renderer draws: where a stroke, a
// shadow or a glow covers, from the layer's transparency. Pure functions over 8-bit
// planes in document coordinates; colour, blend mode and opacity are the
// renderer's.

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "stratafile/LayerRecord.h"
#include "stratafile/LayerStyle.h"

namespace stratafile {

// Coverage 0..255 over `box`, row-major, box.Width() x box.Height().
struct Plane {
    Box box;
    std::vector<uint8_t> values;

    uint8_t At(int32_t x, int32_t y) const;  // 0 outside the box
};

// Photoshop's own limits, which the file's values are held to.
inline constexpr double kMaxStrokeSize = 250;
inline constexpr double kMaxShadowSize = 250;
inline constexpr double kMaxShadowDistance = 30000;

// Each effect works over what it can change: the part of its box within
// `clip`, grown by how far a pixel's coverage depends on its neighbours. The
// bytes its working planes take there are held to `maxBytes`; over it the
// effect gives nothing (std::nullopt) and takes no memory.
inline constexpr uint64_t kNoByteLimit = std::numeric_limits<uint64_t>::max();

// A stroke's two sides: `size` pixels outside the shape, inside it, or half
// each way (centre), by Euclidean distance from the shape's edge, which a
// partly covered pixel moves: a pixel of alpha a counts as reaching a pixels
// past its centre's half-pixel. The outside side covers the shape itself
// too (it is drawn under the layer's pixels, which hide it); the inside side
// is times the alpha. A side of no width is an empty plane. The boxes are
// the alpha's grown by the size, cut to `clip` when given.
// `which` picks the sides worked out; the other is left empty.
// InsideCoverage: the inside side alone, not times the alpha (for a stroke
// composed into the layer's own pixels).
struct StrokePlanes {
    Plane outside;
    Plane inside;
};
enum class StrokeSide : uint8_t { Both, Outside, Inside, InsideCoverage };
std::optional<StrokePlanes> StrokeSides(const Plane& layerAlpha, const Stroke& stroke,
                                        StrokeSide which = StrokeSide::Both, std::optional<Box> clip = std::nullopt,
                                        uint64_t maxBytes = kNoByteLimit);

// The stroke alone: the outside side where the layer does not cover, plus
// the inside side.
std::optional<Plane> StrokeCoverage(const Plane& layerAlpha, const Stroke& stroke,
                                    std::optional<Box> clip = std::nullopt, uint64_t maxBytes = kNoByteLimit);

// The drop shadow's coverage: the alpha moved `distance` pixels away from
// the light (the shadow's angle, or `globalAngle` when it uses the global
// one), grown by `spread` percent of `size`, then blurred over the rest of
// `size` (three box blurs of a Gaussian's variance, sigma = blur / 2). The
// box is the moved alpha's grown by the size, cut to `clip` when given.
std::optional<Plane> ShadowCoverage(const Plane& layerAlpha, const DropShadow& shadow, int32_t globalAngle,
                                    std::optional<Box> clip = std::nullopt, uint64_t maxBytes = kNoByteLimit);

// An outer glow's coverage: the drop shadow's, not moved.
std::optional<Plane> GlowCoverage(const Plane& layerAlpha, const Glow& glow, std::optional<Box> clip = std::nullopt,
                                  uint64_t maxBytes = kNoByteLimit);

// An inner shadow's coverage (an inner glow's with `offset` 0): what lies
// outside the shape, moved by `offset` into it, grown by `spread` percent of
// `size` (the choke) and blurred over the rest, within the shape (times its
// alpha). The box is the alpha's, cut to `clip` when given. However far the
// offset, only what lies near the shape is read: moved farther than the
// shape's own size, outside covers all of it.
struct InnerShape {
    int32_t dx = 0, dy = 0;
    double spread = 0;
    double size = 5;
};
std::optional<Plane> InnerCoverage(const Plane& layerAlpha, const InnerShape& shape,
                                   std::optional<Box> clip = std::nullopt, uint64_t maxBytes = kNoByteLimit);

// Where the shadow of a shape lands: whole pixels, x right and y down.
struct Offset {
    int32_t x = 0;
    int32_t y = 0;
};
Offset ShadowOffset(double angleDegrees, double distance);

// The alpha moved by `offset`, grown by `spread` percent of `size`, blurred
// over the rest: what shadows and glows are made of.
std::optional<Plane> MovedCoverage(const Plane& layerAlpha, Offset offset, double spreadPercent, double sizePixels,
                                   std::optional<Box> clip = std::nullopt, uint64_t maxBytes = kNoByteLimit);


// For each pixel of `box`: how far it lies from the edge of `layerAlpha`'s
// shape, measured as strokes measure it (a partly covered pixel moves the
// edge), towards the inside (`inside`: 0 outside the shape) or the outside.
// Empty when `layerAlpha` is not sound.
std::vector<double> EdgeDistances(const Plane& layerAlpha, const Box& box, bool inside);

}  // namespace stratafile
