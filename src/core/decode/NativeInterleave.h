#pragma once
// Planar rows of big-endian samples into pixels of native-order samples: the
// row writer of stored-sample loads.

#include <cstdint>

namespace stratafile {

// Pixel x gets sample x of channel i as value x * channels + i. Samples are
// `sampleBytes` (1, 2 or 4) bytes. With one channel, samples[0] may be `out`.
// `streaming` writes past the caches where it can: for targets far larger
// than them, whose rows nobody reads again during the load.
void InterleaveNative(const uint8_t* const* samples, uint32_t channels, uint32_t sampleBytes, uint8_t* out,
                      uint32_t count, bool streaming = false);

}  // namespace stratafile
