// The writer's pipeline. The filtered stream is cut into bands of whole rows
// by size alone, so the file does not depend on the thread count. Each band is
// filtered and compressed by one worker as its own raw deflate stream, primed
// with the 32 KiB of filtered bytes before it (the worker filters those rows
// again rather than wait for them) and ended with a sync flush; the pieces
// then join into one zlib stream whose Adler-32 is combined from the bands'.

#include "stratafile/PngWriter.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>

#include "png/Deflate.h"
#include "png/PngChunks.h"
#include "png/PngFilter.h"
#include "threads/Cores.h"
#include "threads/ParallelBands.h"

namespace stratafile::png {

namespace {

constexpr uint64_t kBandBytes = 1u << 20;  // filtered bytes per band
constexpr uint64_t kWindow = 32768;        // what deflate can refer back to
constexpr size_t kIdatBytes = 1u << 30;    // largest IDAT written

struct Band {
    uint32_t first = 0;  // rows [first, end)
    uint32_t end = 0;
    std::vector<uint8_t> deflated;
    uint32_t adler = 1;
    uint64_t length = 0;  // filtered bytes
};

// What one worker keeps between bands.
class BandWorker {
public:
    BandWorker(const Header& header, uint64_t rowBytes, const RowSource& rows, int level)
        : rowBytes_(static_cast<size_t>(rowBytes)),
          rows_(rows),
          filter_(rowBytes_, FilterStep(header),
                  // As libpng: filtering does not pay below 8 bits or on palette indices.
                  header.bitDepth >= 8 && header.colorType != ColorType::Palette),
          deflater_(level) {
        scratch_[0].resize(rowBytes_);
        scratch_[1].resize(rowBytes_);
    }

    Status Run(Band& band, bool last) {
        if (!deflater_.Ok()) return Status::Compression;
        const uint64_t filteredRow = rowBytes_ + 1;
        // Rows before the band that make up its window.
        const uint32_t windowRows = static_cast<uint32_t>(
            std::min<uint64_t>(band.first, (kWindow + filteredRow - 1) / filteredRow));
        const uint32_t start = band.first - windowRows;
        filtered_.resize(static_cast<size_t>((band.end - start) * filteredRow));
        const uint8_t* prior = start > 0 ? Fetch(start - 1) : nullptr;
        for (uint32_t y = start; y < band.end; ++y) {
            const uint8_t* row = Fetch(y);
            filter_.Filter(row, prior, filtered_.data() + (y - start) * filteredRow);
            prior = row;
        }
        const auto all = std::span<const uint8_t>(filtered_);
        const size_t windowBytes = static_cast<size_t>(windowRows * filteredRow);
        const auto data = all.subspan(windowBytes);
        band.length = data.size();
        band.adler = Adler32(1, data);
        if (!deflater_.Reset(all.first(windowBytes))) return Status::Compression;
        if (!deflater_.Compress(data, last, band.deflated)) return Status::Compression;
        return Status::Ok;
    }

private:
    // The source may hand back its scratch row, so the row above and the row
    // being filtered use alternate ones.
    const uint8_t* Fetch(uint32_t y) { return rows_(y, scratch_[y & 1].data()); }

    size_t rowBytes_;
    const RowSource& rows_;
    RowFilter filter_;
    Deflater deflater_;
    std::vector<uint8_t> scratch_[2];
    std::vector<uint8_t> filtered_;
};

std::vector<Band> PlanBands(uint32_t height, uint64_t rowBytes) {
    const uint64_t rowsPerBand = std::max<uint64_t>(1, kBandBytes / (rowBytes + 1));
    std::vector<Band> bands;
    bands.reserve(static_cast<size_t>((height + rowsPerBand - 1) / rowsPerBand));
    for (uint64_t first = 0; first < height; first += rowsPerBand) {
        Band band;
        band.first = static_cast<uint32_t>(first);
        band.end = static_cast<uint32_t>(std::min<uint64_t>(height, first + rowsPerBand));
        bands.push_back(std::move(band));
    }
    return bands;
}

// A band that failed with a status: the lowest such band is the write's.
struct BandFailed {
    Status status;
};

// Runs bands [first, last) one after the other, for RunBands.
class BandRange {
public:
    BandRange(std::vector<Band>& bands, const Header& header, uint64_t rowBytes, const RowSource& rows, int level)
        : bands_(bands), worker_(header, rowBytes, rows, level) {}

    void Rows(uint32_t first, uint32_t last) {
        for (uint32_t band = first; band < last; ++band) {
            const Status status = worker_.Run(bands_[band], band + 1 == bands_.size());
            if (status != Status::Ok) throw BandFailed{status};
        }
    }

private:
    std::vector<Band>& bands_;
    BandWorker worker_;
};

// Runs every band on `count` threads of the shared pool (the calling one
// included); the first failure in band order wins and stops the rest.
Status CompressBands(std::vector<Band>& bands, const Header& header, uint64_t rowBytes, const RowSource& rows,
                     int level, unsigned count) {
    try {
        RunBands(static_cast<uint32_t>(bands.size()), std::max(1u, count),
                 [&] { return BandRange(bands, header, rowBytes, rows, level); });
    } catch (const BandFailed& failed) {
        return failed.status;
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

// The zlib header: 32 KiB window, the level class, and the check bits.
std::array<uint8_t, 2> ZlibHeader(int level) {
    const uint8_t cmf = 0x78;
    const uint8_t levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    uint8_t flg = static_cast<uint8_t>(levelClass << 6);
    flg = static_cast<uint8_t>(flg + 31 - (cmf * 256 + flg) % 31);
    return {cmf, flg};
}

class ChunkWriter {
public:
    explicit ChunkWriter(ByteSink& sink) : sink_(sink) {}

    // One chunk from pieces, so image data is written where it lies.
    bool Write(const char* type, std::initializer_list<std::span<const uint8_t>> body) {
        size_t length = 0;
        for (auto piece : body) length += piece.size();
        const uint8_t head[8] = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                                 static_cast<uint8_t>(length >> 8),  static_cast<uint8_t>(length),
                                 static_cast<uint8_t>(type[0]),      static_cast<uint8_t>(type[1]),
                                 static_cast<uint8_t>(type[2]),      static_cast<uint8_t>(type[3])};
        if (!sink_.Write(head)) return false;
        uint32_t crc = Crc32(0, std::span(head).subspan(4));
        for (auto piece : body) {
            crc = Crc32(crc, piece);
            if (!piece.empty() && !sink_.Write(piece)) return false;
        }
        const uint8_t tail[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                                 static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
        return sink_.Write(tail);
    }

private:
    ByteSink& sink_;
};

Status WriteImageData(const std::vector<Band>& bands, int level, ByteSink& sink) {
    uint32_t adler = 1;
    for (const Band& band : bands) adler = Adler32Combine(adler, band.adler, band.length);
    const std::array<uint8_t, 2> header = ZlibHeader(level);
    const uint8_t trailer[4] = {static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                                static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
    ChunkWriter writer(sink);
    for (size_t i = 0; i < bands.size(); ++i) {
        auto data = std::span<const uint8_t>(bands[i].deflated);
        do {
            const auto piece = data.first(std::min(data.size(), kIdatBytes));
            data = data.subspan(piece.size());
            const bool first = i == 0 && piece.data() == bands[i].deflated.data();
            const bool last = i + 1 == bands.size() && data.empty();
            if (!writer.Write("IDAT", {first ? std::span<const uint8_t>(header) : std::span<const uint8_t>(), piece,
                                       last ? std::span<const uint8_t>(trailer) : std::span<const uint8_t>()})) {
                return Status::Write;
            }
        } while (!data.empty());
    }
    return writer.Write("IEND", {}) ? Status::Ok : Status::Write;
}

}  // namespace

const char* StatusText(Status status) {
    switch (status) {
        case Status::Ok: return "no error";
        case Status::InvalidHeader: return "PNG cannot hold an image of this size, colour type and bit depth";
        case Status::InvalidMetadata: return "PNG cannot hold this palette, transparency, profile name or resolution";
        case Status::InvalidLevel: return "compression level must be 0 to 9";
        case Status::TooLarge: return "image too large to filter in memory";
        case Status::OutOfMemory: return "out of memory";
        case Status::Compression: return "deflate failed";
        case Status::Write: return "write failed";
    }
    return "unknown error";
}

Status WritePng(const Header& header, const Metadata& metadata, const RowSource& rows, const Options& options,
                ByteSink& sink) {
    if (options.level < 0 || options.level > 9) return Status::InvalidLevel;
    const uint64_t rowBytes = RowBytes(header);
    if (rowBytes == 0) return Status::InvalidHeader;
    // Every worker holds a band, its window and the filter's rows; a band is
    // at least one row.
    if (rowBytes > std::numeric_limits<uint32_t>::max() || rowBytes + 1 > std::numeric_limits<size_t>::max() / 16) {
        return Status::TooLarge;
    }
    try {
        std::vector<uint8_t> preamble;
        if (const Status status = BuildPreamble(header, metadata, preamble); status != Status::Ok) return status;

        std::vector<Band> bands = PlanBands(header.height, rowBytes);
        const uint64_t wanted = options.threads == 0 ? AvailableCores() : options.threads;
        const auto count = static_cast<unsigned>(std::min<uint64_t>(wanted, bands.size()));
        if (const Status status = CompressBands(bands, header, rowBytes, rows, options.level, count);
            status != Status::Ok) {
            return status;
        }
        if (!sink.Write(preamble)) return Status::Write;
        return WriteImageData(bands, options.level, sink);
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
}

}  // namespace stratafile::png
