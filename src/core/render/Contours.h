#pragma once
// An effect's contour applied to a value.

#include "stratafile/LayerStyle.h"

namespace stratafile {

// `unit` (0..1) through the contour: straight lines between its points,
// level beyond the first and last; none leaves it as it is.
double ApplyContour(const Contour& contour, double unit);

}  // namespace stratafile
