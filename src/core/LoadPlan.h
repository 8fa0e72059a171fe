#pragma once
// What a checked load decodes: the geometry, which stored channels at which
// depth, how a row of them becomes target pixels, and where every row of
// every decoded channel lies in the file.

#include <cstdint>
#include <vector>

#include "stratafile/DocumentFormat.h"
#include "stratafile/Load.h"

namespace stratafile {

struct LoadPlan {
    LoadGeometry geometry;
    Compression compression = Compression::Raw;
    uint32_t bytesPerSample = 1;
    // 1-bit rows: eight samples a byte, the first in the high bit; each
    // decodes to one byte (bytesPerSample is 1).
    bool packedBits = false;
    // Stored channel indices, in the order the row writer takes them.
    std::vector<uint32_t> channels;
    RowWriterKind writer = RowWriterKind::Copy;
    // Raw: the first stored plane.
    uint64_t dataStart = 0;
    // RLE: start of source row r of decoded channel i at i * (rows + 1) + r;
    // the entry after it is the row's end.
    std::vector<uint64_t> rowOffsets;

    uint64_t RowBytes() const { return StoredBytes(geometry.columns); }
    // Bytes of a row up to its last kept sample.
    uint64_t NeededRowBytes() const { return StoredBytes(geometry.NeededSamples()); }
    uint64_t StoredBytes(uint64_t samples) const { return packedBits ? (samples + 7) / 8 : samples * bytesPerSample; }
    uint64_t PlaneBytes() const { return RowBytes() * geometry.rows; }
    const uint64_t* RowOffsets(size_t i) const { return rowOffsets.data() + i * (uint64_t(geometry.rows) + 1); }
};

}  // namespace stratafile
