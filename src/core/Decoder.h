#pragma once
// Decoding a checked plan into a target.

#include "LoadPlan.h"
#include "stratafile/Load.h"

namespace stratafile {

class InputBinaryFile;

// Decodes every kept row on `threads` threads (0: every core; small loads
// use fewer). Reads positionally, so the cursor is untouched; a read that
// comes up short fails the stream with the buffer-extraction error.
void DecodeRows(const LoadPlan& plan, const ImageTarget& target, InputBinaryFile& file, unsigned threads);

}  // namespace stratafile
