#pragma once
// Colour profiles compressed for iCCP, kept for the process: a batch embeds
// the same few profiles in every file, and compressing one of a few hundred
// kilobytes at level 9 takes longer than a thumbnail's whole image data.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace stratafile::png {

// The zlib stream of `profile` at level 9, from the kept ones when it was
// compressed before; null when compressing fails. Safe from several threads.
std::shared_ptr<const std::vector<uint8_t>> CompressedProfile(std::span<const uint8_t> profile);

}  // namespace stratafile::png
