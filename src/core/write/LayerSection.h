#pragma once
// The layer and mask information section: the layer records (names, blocks,
// masks, dividers), then their channels' data. 8-bit documents keep the
// layers in the section's layer info; 16- and 32-bit ones in an 'Lr16' or
// 'Lr32' block after an empty layer info, as Photoshop writes them.

#include <cstdint>

#include "write/EncodedLayers.h"
#include "write/FileOut.h"

namespace stratafile::write {

// The section's bytes from its length field on. `mergedAlpha` makes the
// layer count negative: the composite's first extra channel is its
// transparency.
uint64_t LayerSectionBytes(const EncodedLayers& layers, bool psb);
void WriteLayerSection(FileOut& out, const EncodedLayers& layers, bool psb, bool mergedAlpha);

// A channel's data: the compression field, then its body.
void WriteChannelBody(FileOut& out, const EncodedChannel& channel, bool psb);

}  // namespace stratafile::write
