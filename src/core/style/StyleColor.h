#pragma once
// Descriptor colours ('RGBC', 'Grsc', 'CMYC', 'HSBC', 'LbCl') and their
// values in a document's colour channels.

#include <cstdint>

#include "stratafile/LayerStyle.h"
#include "style/Descriptor.h"

namespace stratafile {

// The colour object `color` (a 'Clr ' value), converted for a document of
// colour mode `mode` (the header's). An unknown class gives model Unknown
// and black.
StyleColor ReadStyleColor(const DescriptorValue& color, uint16_t mode);

// Fills `color.channels` for a document of colour mode `mode` from its
// model and components.
void ConvertToDocument(StyleColor& color, uint16_t mode);

}  // namespace stratafile
