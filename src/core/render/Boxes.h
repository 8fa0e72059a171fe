#pragma once
// Box arithmetic for effect planes, held within int32 whatever the sizes a
// file gives.

#include <algorithm>
#include <cstdint>

#include "stratafile/LayerRecord.h"

namespace stratafile {

// `box` grown by `by` on every side.
inline Box Grow(const Box& box, int64_t by) {
    auto add = [](int32_t v, int64_t d) {
        return static_cast<int32_t>(std::clamp<int64_t>(int64_t(v) + d, INT32_MIN, INT32_MAX));
    };
    return Box{add(box.top, -by), add(box.left, -by), add(box.bottom, by), add(box.right, by)};
}

// What two boxes share; empty (of no width or height) where nothing.
inline Box Intersect(const Box& a, const Box& b) {
    Box out{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
            std::min(a.right, b.right)};
    out.bottom = std::max(out.bottom, out.top);
    out.right = std::max(out.right, out.left);
    return out;
}

}  // namespace stratafile
