#include "write/ChannelEncoder.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>

#include "png/Deflate.h"
#include "threads/Cores.h"
#include "threads/WorkerPool.h"
#include "write/PackBits.h"
#include "write/PieceDeflate.h"

namespace stratafile::write {

namespace {

// About a megabyte of samples per band: small enough to share out, large
// enough that a ZIP band's fresh start costs nothing measurable in size.
constexpr uint64_t kBandBytes = uint64_t(1) << 20;

struct Band {
    const ChannelWork* work;
    uint32_t first, last;
    size_t piece;
};

// Photoshop's prediction: each sample minus the one before it; 32-bit rows
// are first split into planes of their bytes (highest first), then the
// difference runs over the whole row's bytes.
void Predict(uint8_t* row, uint32_t columns, uint16_t depth, std::vector<uint8_t>& planes) {
    switch (depth) {
        case 8:
            for (uint32_t x = columns; x-- > 1;) row[x] = static_cast<uint8_t>(row[x] - row[x - 1]);
            break;
        case 16:
            for (uint32_t x = columns; x-- > 1;) {
                const uint16_t v = static_cast<uint16_t>(row[2 * x] << 8 | row[2 * x + 1]);
                const uint16_t p = static_cast<uint16_t>(row[2 * x - 2] << 8 | row[2 * x - 1]);
                const uint16_t d = static_cast<uint16_t>(v - p);
                row[2 * x] = static_cast<uint8_t>(d >> 8);
                row[2 * x + 1] = static_cast<uint8_t>(d);
            }
            break;
        default: {
            const uint64_t bytes = uint64_t(columns) * 4;
            planes.resize(bytes);
            for (uint32_t x = 0; x < columns; ++x) {
                for (uint32_t b = 0; b < 4; ++b) planes[uint64_t(b) * columns + x] = row[4 * uint64_t(x) + b];
            }
            std::copy(planes.begin(), planes.end(), row);
            for (uint64_t i = bytes; i-- > 1;) row[i] = static_cast<uint8_t>(row[i] - row[i - 1]);
        }
    }
}

class BandEncoder {
public:
    // `adler` receives a ZIP band's checksum of its predicted rows.
    void Encode(const Band& band, uint32_t& adler) {
        const ChannelWork& work = *band.work;
        EncodedChannel& out = *work.out;
        const uint64_t rowBytes = out.rowBytes;
        std::vector<uint8_t>& piece = out.pieces[band.piece];
        switch (out.compression) {
            case Compression::Raw:
                piece.resize(rowBytes * (band.last - band.first));
                for (uint32_t y = band.first; y < band.last; ++y) {
                    ExtractRow(work.pixels, work.rule, work.depth, y, piece.data() + rowBytes * (y - band.first));
                }
                break;
            case Compression::RLE: {
                row_.resize(rowBytes);
                piece.resize(PackBitsBound(rowBytes) * (band.last - band.first));
                size_t used = 0;
                for (uint32_t y = band.first; y < band.last; ++y) {
                    ExtractRow(work.pixels, work.rule, work.depth, y, row_.data());
                    const size_t n = PackBitsRow(row_.data(), rowBytes, piece.data() + used);
                    out.rowCounts[y] = static_cast<uint32_t>(n);
                    used += n;
                }
                piece.resize(used);
                piece.shrink_to_fit();
                break;
            }
            case Compression::Zip: {
                row_.resize(rowBytes * (band.last - band.first));
                for (uint32_t y = band.first; y < band.last; ++y) {
                    uint8_t* row = row_.data() + rowBytes * (y - band.first);
                    ExtractRow(work.pixels, work.rule, work.depth, y, row);
                    Predict(row, work.pixels.width, work.depth, planes_);
                }
                adler = Adler32(1, row_);
                if (!DeflatePiece(row_, band.last == out.rows, piece)) {
                    throw std::runtime_error("deflate");
                }
                break;
            }
        }
    }

private:
    std::vector<uint8_t> row_;
    std::vector<uint8_t> planes_;
};

}  // namespace

uint64_t EncodedChannel::BodyBytes(bool psb) const {
    uint64_t total = 0;
    for (const auto& piece : pieces) total += piece.size();
    if (compression == Compression::RLE) total += uint64_t(rowCounts.size()) * (psb ? 4 : 2);
    if (compression == Compression::Zip) total += sizeof(kZlibHeader) + 4;
    return total;
}

bool EncodedChannel::FitsPsd() const {
    return std::all_of(rowCounts.begin(), rowCounts.end(), [](uint32_t n) { return n <= 0xFFFF; });
}

Status EncodeChannels(const std::vector<ChannelWork>& work, unsigned threads) {
    std::vector<Band> bands;
    std::vector<std::vector<uint32_t>> adlers(work.size());
    std::vector<size_t> bandOwner;
    try {
        for (size_t i = 0; i < work.size(); ++i) {
            EncodedChannel& out = *work[i].out;
            out.rows = work[i].pixels.height;
            out.rowBytes = uint64_t(work[i].pixels.width) * SampleBytes(work[i].depth);
            if (out.compression == Compression::RLE) out.rowCounts.assign(out.rows, 0);
            if (out.rows == 0 || out.rowBytes == 0) continue;
            const uint32_t step = static_cast<uint32_t>(std::clamp<uint64_t>(kBandBytes / out.rowBytes, 1, out.rows));
            const size_t count = (out.rows + step - 1) / step;
            out.pieces.resize(count);
            adlers[i].assign(count, 1);
            for (size_t b = 0; b < count; ++b) {
                const uint32_t first = static_cast<uint32_t>(b * step);
                bands.push_back({&work[i], first, std::min(out.rows, first + step), b});
                bandOwner.push_back(i);
            }
        }
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }

    std::atomic<size_t> next{0};
    std::atomic<int> failure{0};  // 1 memory, 2 compression
    const std::function<void()> body = [&] {
        try {
            BandEncoder encoder;  // its buffers serve band after band
            for (size_t b; (b = next.fetch_add(1)) < bands.size();) {
                if (failure.load() != 0) break;
                encoder.Encode(bands[b], adlers[bandOwner[b]][bands[b].piece]);
            }
        } catch (const std::bad_alloc&) {
            failure.store(1);
        } catch (...) {
            failure.store(2);
        }
    };
    const unsigned wanted = threads == 0 ? AvailableCores() : threads;
    const unsigned helpers = static_cast<unsigned>(std::min<size_t>(wanted, std::max<size_t>(bands.size(), 1)) - 1);
    if (!bands.empty()) WorkerPool::Shared().Run(helpers, body);
    if (failure.load() == 1) return Status::OutOfMemory;
    if (failure.load() == 2) return Status::Compression;

    // Each band's checksum covers its own rows: joined in order.
    for (size_t b = 0; b < bands.size(); ++b) {
        EncodedChannel& out = *bands[b].work->out;
        if (out.compression != Compression::Zip) continue;
        const uint32_t adler = adlers[bandOwner[b]][bands[b].piece];
        const uint64_t length = out.rowBytes * (bands[b].last - bands[b].first);
        out.adler = bands[b].piece == 0 ? adler : Adler32Combine(out.adler, adler, length);
    }
    return Status::Ok;
}

}  // namespace stratafile::write
