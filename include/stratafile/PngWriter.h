#pragma once
// Writes PNG files: rows filtered per row, the filtered stream compressed in
// bands on several threads and joined into one zlib stream.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace stratafile::png {

enum class ColorType : uint8_t { Gray = 0, RGB = 2, Palette = 3, GrayAlpha = 4, RGBA = 6 };

struct Header {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bitDepth = 8;  // 1, 2, 4, 8 or 16, as the colour type allows
    ColorType colorType = ColorType::RGB;
};

struct Physical {
    uint32_t x = 0;    // pixels per unit
    uint32_t y = 0;
    uint8_t unit = 1;  // 1: the metre, 0: no unit (aspect ratio only)
};

struct Metadata {
    std::vector<uint8_t> palette;       // PLTE: RGB triplets; required for Palette, else empty
    std::vector<uint8_t> transparency;  // tRNS body as stored, or empty
    std::string iccName;                // iCCP when the profile is not empty
    std::vector<uint8_t> iccProfile;    // uncompressed
    std::optional<Physical> physical;   // pHYs
};

struct Options {
    int level = 6;         // zlib's levels: 0 stores, 1 is fastest, 9 smallest
    unsigned threads = 0;  // 0: every core the process may run on
};

// Row y in PNG's layout (RowBytes(header) bytes: samples big-endian, pixels
// below 8 bits packed from the high bit): returns a pointer to it, or fills
// `scratch` (RowBytes bytes) and returns that. Called from several threads at
// once, each row at most a few times.
using RowSource = std::function<const uint8_t*(uint32_t y, uint8_t* scratch)>;

// Receives the file in order, on the calling thread; false stops the write.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool Write(std::span<const uint8_t> bytes) = 0;
};

enum class Status {
    Ok,
    InvalidHeader,    // size 0 or above 2^31 - 1, or a bit depth the colour type cannot have
    InvalidMetadata,  // palette, transparency, profile name or resolution PNG cannot hold
    InvalidLevel,     // outside 0..9
    TooLarge,         // the filtered image does not fit in memory's address range
    OutOfMemory,
    Compression,      // the deflate library failed
    Write,            // the sink refused the bytes
};

const char* StatusText(Status status);

// Bytes of one row of pixels, without the filter byte; 0 when it overflows.
uint64_t RowBytes(const Header& header);

Status WritePng(const Header& header, const Metadata& metadata, const RowSource& rows, const Options& options,
                ByteSink& sink);

}  // namespace stratafile::png
