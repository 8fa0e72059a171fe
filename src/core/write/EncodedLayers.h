#pragma once
// The layers once compressed: each record's facts and its channels, ready
// for the layer section of a PSD or a PSB.

#include <vector>

#include "stratafile/Write.h"
#include "write/ChannelEncoder.h"

namespace stratafile::write {

struct EncodedLayer {
    LayerSpec facts;  // its pixels are not read again
    std::vector<EncodedChannel> channels;
};

class EncodedLayers {
public:
    uint16_t mode = 3;
    uint16_t depth = 8;
    std::vector<EncodedLayer> layers;
    bool psdHoldsThem = true;  // PSD's lengths and RLE counts hold every channel
};

}  // namespace stratafile::write
