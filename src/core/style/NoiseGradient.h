#pragma once
// A noise gradient's settings (a 'Grdn' object of form 'ClNs') and the mean
// colour of its range, which is what can be drawn for it: Photoshop's random
// colours come from a generator of its own.

#include <cstdint>

#include "stratafile/LayerStyle.h"
#include "style/Descriptor.h"

namespace stratafile {

// `mode` is the document's colour mode, for the mean colour's channels.
NoiseGradient ReadNoiseGradient(const DescriptorValue& grad, uint16_t mode);

}  // namespace stratafile
