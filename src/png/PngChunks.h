#pragma once
// PNG's framing: the signature, chunks with their CRC, and the header and
// metadata chunks that come before the image data.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "stratafile/PngWriter.h"

namespace stratafile::png {

inline constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// PNG's limit for a chunk's length (and for the image's width and height).
inline constexpr uint32_t kMaxLength = 0x7FFFFFFF;

// Whether PNG can hold this size, colour type and depth.
bool ValidHeader(const Header& header);
// Bytes per pixel the filters step by: 1 below 8 bits.
unsigned FilterStep(const Header& header);

// Appends one chunk whose body is the pieces one after another; the caller
// keeps their total within kMaxLength.
void AppendChunk(std::vector<uint8_t>& out, const char* type, std::initializer_list<std::span<const uint8_t>> body);

// The signature, IHDR and the chunks before IDAT (iCCP, pHYs, PLTE, tRNS).
Status BuildPreamble(const Header& header, const Metadata& metadata, std::vector<uint8_t>& out);

}  // namespace stratafile::png
