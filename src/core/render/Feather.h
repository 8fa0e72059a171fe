#pragma once
// A mask's feather: a Gaussian blur of its values, with the mask's value
// beyond its box taken as what lies around it.

#include <cstdint>
#include <vector>

namespace stratafile {

// Pixels a feather of `radius` reaches past an edge.
int64_t FeatherMargin(double radius);

// Blurs `values` (`width` x `height`, row by row) by a Gaussian whose
// standard deviation is `radius` pixels (as three box passes); `outside` is the value around the
// box.
void Feather(std::vector<uint8_t>& values, uint32_t width, uint32_t height, double radius, uint8_t outside);

}  // namespace stratafile
