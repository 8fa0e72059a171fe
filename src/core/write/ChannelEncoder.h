#pragma once
// Compressing channels: each channel is cut into bands of rows, and the
// bands of every channel are shared out over the threads, so a few large
// layers keep as many cores busy as many small ones. A ZIP channel is one
// zlib stream made of its bands' deflate pieces, each ending on a byte
// boundary, joined with one checksum.

#include <cstdint>
#include <vector>

#include "stratafile/Write.h"
#include "write/Samples.h"

namespace stratafile::write {

struct EncodedChannel {
    int16_t id = 0;
    Compression compression = Compression::Raw;
    uint32_t rows = 0;
    uint64_t rowBytes = 0;
    std::vector<uint32_t> rowCounts;            // RLE: each row's bytes
    std::vector<std::vector<uint8_t>> pieces;   // the data, in order
    uint32_t adler = 1;                         // ZIP: of the predicted rows

    // The bytes after the compression field: the RLE counts (2 bytes each in
    // PSD, 4 in PSB), the data, and ZIP's header and checksum.
    uint64_t BodyBytes(bool psb) const;
    // Whether PSD's 2-byte RLE counts hold every row.
    bool FitsPsd() const;
};

// The zlib stream's first two bytes: deflate, 32 KiB window, default level.
inline constexpr uint8_t kZlibHeader[2] = {0x78, 0x9C};

struct ChannelWork {
    Pixels pixels;  // width and height of the channel; data unused for a constant
    SampleRule rule;
    uint16_t depth = 8;
    EncodedChannel* out = nullptr;  // its id and compression are set by the caller
};

Status EncodeChannels(const std::vector<ChannelWork>& work, unsigned threads);

}  // namespace stratafile::write
