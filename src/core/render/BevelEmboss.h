#pragma once
// Bevel and emboss: the layer's shape as a relief, lit by the effect's light.

#include <optional>

#include "Effects.h"

namespace stratafile {

inline constexpr double kMaxBevelSize = 250;
inline constexpr double kMaxBevelSoften = 16;

// Where the relief faces the light (highlight) and away from it (shadow),
// 0..255 each.
struct BevelPlanes {
    Plane highlight;
    Plane shadow;
};

// The light: degrees round (counter-clockwise from the positive x axis)
// and above the ground.
struct Light {
    double angle = 120;
    double altitude = 30;
};

// The relief: a height over the alpha, rising over the bevel's extent (its
// size; half of it each side of the edge for the embosses). Smooth: the
// alpha blurred (sigma = extent / 2); chisel: the distance from the edge
// over the extent (chisel soft blurred a little more), inside the shape for
// an inner bevel, outside it for an outer one, across the edge for the
// embosses. Its height is `depth` times 1.15 times the extent, the soften
// blurs it, direction down turns it over, a pillow emboss turns over its
// outer half. Each pixel's slope lit by `light` (Lambert's cosine), through
// the gloss contour, against the flat ground's: brighter is highlight,
// darker is shadow, as parts of what is left to either end. An inner bevel
// shows within the alpha, an outer one outside it, the embosses both.
// The boxes are the alpha's grown by the bevel's reach (`BevelReach`), cut
// to `clip` when given. A stroke emboss has nothing to show on its own.
std::optional<BevelPlanes> BevelShading(const Plane& layerAlpha, const BevelEmboss& bevel, Light light,
                                        std::optional<Box> clip = std::nullopt, uint64_t maxBytes = kNoByteLimit);

// How far past the alpha the bevel shows.
int64_t BevelReach(const BevelEmboss& bevel);

}  // namespace stratafile
