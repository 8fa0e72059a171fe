#pragma once
// Where decoded pixels go: a width x height image of 1- or 4-byte pixels,
// reached through one pointer per row. Knows nothing of who owns the memory.

#include <cstdint>
#include <span>

namespace stratafile {

struct ImageTarget {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelSize = 0;  // 1 ("1", "L", "P") or 4 ("RGB", "CMYK")
    std::span<uint8_t* const> rows;
};

}  // namespace stratafile
