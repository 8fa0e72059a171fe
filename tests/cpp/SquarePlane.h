#pragma once
// A shape plane for effect tests: an opaque square, nothing else.

#include <cstdint>
#include <vector>

#include "render/Effects.h"

// An opaque square of `side` at (left, top) filling nothing else of `box`.
inline stratafile::Plane Square(const stratafile::Box& box, int32_t left, int32_t top, int32_t side) {
    stratafile::Plane p{box, std::vector<uint8_t>(size_t(box.Width()) * box.Height())};
    for (int32_t y = top; y < top + side; ++y) {
        for (int32_t x = left; x < left + side; ++x) p.values[size_t(y - box.top) * box.Width() + (x - box.left)] = 255;
    }
    return p;
}
