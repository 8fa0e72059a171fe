#pragma once
// The document's guides (resource 1032) and slices (resource 1050), as
// stored.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stratafile/LayerRecord.h"

namespace stratafile {

struct Guide {
    double position = 0;      // pixels from the top or left edge
    bool horizontal = false;  // a horizontal line (its position is a row)
};

struct Slice {
    uint32_t id = 0;
    uint32_t groupId = 0;
    uint32_t origin = 0;  // 0 auto-generated, 1 layer-based, 2 user-defined
    std::optional<uint32_t> layerId;  // the layer a layer-based slice follows
    std::string name;
    uint32_t type = 0;  // 0 no image, 1 image
    Box box;
    std::string url;
    std::string target;
    std::string message;
    std::string altText;
    bool cellTextIsHtml = false;
    std::string cellText;
    uint32_t horizontalAlign = 0;
    uint32_t verticalAlign = 0;
    std::array<uint8_t, 4> color{};  // alpha, red, green, blue
};

}  // namespace stratafile
