#pragma once
// The satin effect's coverage.

#include <optional>

#include "Effects.h"

namespace stratafile {

inline constexpr double kMaxSatinSize = 250;
inline constexpr double kMaxSatinDistance = 250;

// Where a satin covers: the layer's alpha moved half its distance each way
// along its angle (bilinearly), the two differenced, blurred over its size
// (sigma = size / 2), taken twice as strong as that difference, through the
// contour, inverted when asked, times the alpha. The box is the alpha's, cut
// to `clip` when given.
std::optional<Plane> SatinCoverage(const Plane& layerAlpha, const Satin& satin,
                                   std::optional<Box> clip = std::nullopt, uint64_t maxBytes = kNoByteLimit);

}  // namespace stratafile
