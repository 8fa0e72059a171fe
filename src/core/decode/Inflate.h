#pragma once
// The ZIP channels of a load: each channel's zlib stream inflated (through
// zlib-ng) into rows in memory and, for ZIP with prediction, its row
// differences undone. Channels inflate independently, on a few threads.

#include <cstdint>
#include <span>
#include <vector>

#include "decode/ShortRead.h"
#include "decode/LoadPlan.h"

namespace stratafile {

class InputBinaryFile;

// The largest output a deflate stream of `length` bytes can give (about
// 1032 bytes per byte), so an output size above it cannot come from the file.
uint64_t MaxInflatedSize(uint64_t length);

// For each ZIP source of the plan, its rows up to the last kept one; empty
// for other sources. Raises ShortRead when the file no longer holds a
// stream, and the data-extraction error for a damaged or short stream.
std::vector<std::vector<uint8_t>> InflateChannels(const LoadPlan& plan, const InputBinaryFile& file,
                                                  unsigned threads);

// Undoes the row-difference predictor on whole rows of `columns` samples:
// running sums of 8 and 16-bit samples; for 32-bit samples, a running sum of
// the row's bytes, which hold the samples' first bytes, then their second
// bytes, and so on.
void UndoPrediction(std::span<uint8_t> rows, uint32_t columns, uint32_t bytesPerSample);

}  // namespace stratafile
