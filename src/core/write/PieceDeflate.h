#pragma once
// One piece of a ZIP channel: raw deflate data that ends on a byte boundary
// (or, for the last piece, with the final block), so pieces compressed apart
// join into one stream.

#include <cstdint>
#include <span>
#include <vector>

namespace stratafile::write {

// Replaces `out` with the piece; false when zlib-ng fails.
bool DeflatePiece(std::span<const uint8_t> input, bool last, std::vector<uint8_t>& out);

}  // namespace stratafile::write
