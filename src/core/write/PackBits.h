#pragma once
// PackBits (Apple's run-length code, Photoshop's "RLE") for one row.

#include <cstddef>
#include <cstdint>

namespace stratafile::write {

// The most bytes a row of `length` bytes can take: one header per 128 literals.
constexpr size_t PackBitsBound(size_t length) { return length + (length + 127) / 128; }

// Encodes `length` bytes at `in` into `out` (PackBitsBound(length) bytes of
// room) and returns the bytes written. Runs of three or more become repeats,
// as Photoshop writes them; shorter ones stay in the literals around them.
size_t PackBitsRow(const uint8_t* in, size_t length, uint8_t* out);

}  // namespace stratafile::write
