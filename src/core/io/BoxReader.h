#pragma once
// A box as layer records, masks and pattern data store it: top, left,
// bottom, right, each a signed 32-bit value.

#include "io/ByteReader.h"
#include "stratafile/LayerRecord.h"

namespace stratafile {

inline Box ReadBox(ByteReader& in) {
    Box box;
    box.top = in.I32();
    box.left = in.I32();
    box.bottom = in.I32();
    box.right = in.I32();
    return box;
}

}  // namespace stratafile
