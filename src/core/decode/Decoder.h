#pragma once
// Decoding a checked plan into a target.

#include "decode/ShortRead.h"
#include "decode/LoadPlan.h"
#include "stratafile/Load.h"

namespace stratafile {

class InputBinaryFile;

// Decodes every kept row on `threads` threads (0: every core; small loads
// use fewer). Reads positionally, so neither the cursor nor the stream's
// state changes; a read that comes up short raises ShortRead.
//
// With `firstRow`, the target holds kept rows [firstRow, firstRow + its
// height) of the plan's; those must lie within the plan's. Raw and RLE rows
// are read where they lie; ZIP streams are inflated from their start.
void DecodeRows(const LoadPlan& plan, const ImageTarget& target, const InputBinaryFile& file, unsigned threads,
                uint32_t firstRow = 0);

}  // namespace stratafile
