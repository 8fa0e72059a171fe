#pragma once
// A Gaussian blur as three running box sums: its cost does not grow with the
// radius.

#include <cstddef>
#include <vector>

namespace stratafile {

// Blurs `plane` (`w` x `h`, row by row) by three box passes per axis sized
// to the variance of a Gaussian of `sigma` ("boxes for Gauss"); the plane is
// taken as zero beyond its edges.
void BoxBlur(std::vector<float>& plane, size_t w, size_t h, double sigma);

}  // namespace stratafile
