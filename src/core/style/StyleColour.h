#pragma once
// Descriptor colours ('RGBC', 'Grsc', 'CMYC', 'HSBC', 'LbCl') and their
// values in a document's colour channels.

#include <cstdint>

#include "stratafile/LayerStyle.h"
#include "style/Descriptor.h"

namespace stratafile {

// The colour object `colour` (a 'Clr ' value), converted for a document of
// colour mode `mode` (the header's). An unknown class gives model Unknown
// and black.
StyleColour ReadStyleColour(const DescriptorValue& colour, uint16_t mode);

// Fills `colour.channels` for a document of colour mode `mode` from its
// model and components.
void ConvertToDocument(StyleColour& colour, uint16_t mode);

}  // namespace stratafile
