#pragma once
// What a checked load decodes: the geometry, which channels at which depth,
// where every row of every decoded channel lies in the file, and how a row of
// them becomes target pixels.

#include <array>
#include <cstdint>
#include <vector>

#include "decode/DepthReduction.h"
#include "stratafile/DocumentFormat.h"
#include "stratafile/Load.h"

namespace stratafile {

// Where the rows of one decoded channel come from.
struct ChannelSource {
    enum class Kind : uint8_t {
        Raw,       // rows of RowBytes() one after the other from `start`
        RLE,       // PackBits rows; their places are the plan's row offsets
        ZIP,       // one zlib stream of every row at [start, start + length)
        Constant,  // no stored data: every sample is `value`
    };
    Kind kind = Kind::Raw;
    uint64_t start = 0;
    uint64_t length = 0;
    bool predicted = false;         // ZIP: rows hold differences
    uint32_t table = 0;             // RLE: which row offsets are this channel's
    std::array<uint8_t, 4> value{};  // Constant: one sample at the stored depth, as stored
    // How a writer that takes 8-bit samples gets them from wider ones.
    SampleReduction reduction = SampleReduction::HighByte;
};

struct LoadPlan {
    LoadGeometry geometry;
    uint32_t bytesPerSample = 1;
    // 1-bit rows: eight samples a byte, the first in the high bit; each
    // decodes to one byte (bytesPerSample is 1).
    bool packedBits = false;
    // The composite: the stored channel indices to decode, in the order the
    // row writer takes them.
    std::vector<uint32_t> channels;
    // One source per decoded channel, in the order the row writer takes them.
    std::vector<ChannelSource> sources;
    RowWriterKind writer = RowWriterKind::Copy;
    // RLE: start of source row r of the channel with table t at
    // t * (rows + 1) + r; the entry after it is the row's end.
    std::vector<uint64_t> rowOffsets;

    uint64_t RowBytes() const { return StoredBytes(geometry.columns); }
    // Bytes of a row up to its last kept sample.
    uint64_t NeededRowBytes() const { return StoredBytes(geometry.NeededSamples()); }
    uint64_t StoredBytes(uint64_t samples) const { return packedBits ? (samples + 7) / 8 : samples * bytesPerSample; }
    uint64_t PlaneBytes() const { return RowBytes() * geometry.rows; }  // once the file is known to hold it
    const uint64_t* RowOffsets(uint32_t table) const {
        return rowOffsets.data() + table * (uint64_t(geometry.rows) + 1);
    }
    // Bytes of a channel's rows a decode reads: up to the last kept sample,
    // and every row up to the last kept one. Wide: a hostile size does not wrap.
    using WideBytes = unsigned __int128;
    WideBytes ReadBytes() const {
        if (geometry.Pixels() == 0) return 0;
        return WideBytes(geometry.LastKeptRow()) * RowBytes() + NeededRowBytes();
    }
    WideBytes RowsBytes() const { return (WideBytes(geometry.LastKeptRow()) + 1) * RowBytes(); }
};

}  // namespace stratafile
