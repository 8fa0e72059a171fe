#pragma once
// Deflate and inflate through zlib-ng: raw deflate streams that can be cut
// into byte-aligned pieces and joined, the checksums PNG and zlib need, and
// whole-buffer zlib streams for small payloads.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace stratafile {

// One raw deflate stream (no zlib header or trailer). Not thread-safe; use
// one per thread.
class Deflater {
public:
    // zlib's levels 0 (stored) to 9; Ok() is false when the stream cannot be set up.
    explicit Deflater(int level);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    bool Ok() const { return stream_ != nullptr; }
    // Starts a new stream, independent of any before it, whose matches may
    // reach back into `window` (the bytes that precede it in the joined
    // stream; the last 32 KiB count).
    bool Reset(std::span<const uint8_t> window);
    // Compresses `input` and appends it to `out`. `last` ends the stream with
    // a final block; otherwise it ends on a byte boundary (a sync flush), so
    // the next piece can follow it directly.
    bool Compress(std::span<const uint8_t> input, bool last, std::vector<uint8_t>& out);

    struct Stream;  // zlib-ng's state

private:
    int level_;
    std::unique_ptr<Stream> stream_;
};

uint32_t Adler32(uint32_t adler, std::span<const uint8_t> data);
// The Adler-32 of A followed by B, from theirs and B's length.
uint32_t Adler32Combine(uint32_t first, uint32_t second, uint64_t secondLength);
uint32_t Crc32(uint32_t crc, std::span<const uint8_t> data);

// A complete zlib stream of `data` (header, deflate data, Adler-32).
std::optional<std::vector<uint8_t>> ZlibCompress(std::span<const uint8_t> data, int level);
// Inflates a zlib stream that must hold exactly `expectedSize` bytes and end
// where `data` ends; nullopt for anything else.
std::optional<std::vector<uint8_t>> ZlibDecompress(std::span<const uint8_t> data, size_t expectedSize);

}  // namespace stratafile
