#include "decode/Inflate.h"

#include <algorithm>
#include <memory>

#include <zlib-ng.h>

#include "decode/ShortRead.h"
#include "io/BinaryFile.h"
#include "threads/ParallelBands.h"

namespace stratafile {

namespace {

constexpr uint64_t kInputPiece = 64 * 1024;

[[noreturn]] void Damaged() {
    throw PSD_ERROR("InflateChannels", ErrorCode::Extraction).Append(Message::DataExtraction);
}

class InflateStream {
public:
    InflateStream() {
        if (zng_inflateInit(&z_) != Z_OK) throw std::bad_alloc();
    }
    ~InflateStream() { zng_inflateEnd(&z_); }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
    zng_stream* operator->() { return &z_; }
    zng_stream* get() { return &z_; }

private:
    zng_stream z_{};
};

// Fills `out` from the zlib stream at [start, start + length) of the file.
// The stream may hold more than `out` (the rows after the last kept one).
void InflateInto(const InputBinaryFile& file, uint64_t start, uint64_t length, std::span<uint8_t> out) {
    InflateStream z;
    std::vector<uint8_t> input(std::min(length, kInputPiece));
    uint64_t position = start;
    uint64_t left = length;
    size_t produced = 0;
    while (produced < out.size()) {
        if (z->avail_in == 0) {
            if (left == 0) Damaged();  // the stream ends before the rows do
            const uint64_t n = std::min<uint64_t>(left, input.size());
            if (file.ReadAt(position, input.data(), n) != n) throw ShortRead{};
            position += n;
            left -= n;
            z->next_in = input.data();
            z->avail_in = static_cast<uint32_t>(n);
        }
        const size_t room = std::min<size_t>(out.size() - produced, UINT32_MAX);
        z->next_out = out.data() + produced;
        z->avail_out = static_cast<uint32_t>(room);
        const int32_t status = zng_inflate(z.get(), Z_NO_FLUSH);
        produced += room - z->avail_out;
        if (status == Z_STREAM_END) break;
        if (status != Z_OK && status != Z_BUF_ERROR) Damaged();
    }
    if (produced < out.size()) Damaged();
}

class ChannelInflater {
public:
    ChannelInflater(const LoadPlan& plan, const InputBinaryFile& file, std::span<const uint32_t> zip,
                    std::vector<std::vector<uint8_t>>& out)
        : plan_(plan), file_(file), zip_(zip), out_(out) {}

    void Rows(uint32_t first, uint32_t last) {
        // Every row up to the last kept one (the plan checked the stream can
        // give them); the rows after it are not needed.
        const auto bytes = static_cast<uint64_t>(plan_.RowsBytes());
        for (uint32_t k = first; k < last; ++k) {
            const ChannelSource& source = plan_.sources[zip_[k]];
            std::vector<uint8_t>& rows = out_[zip_[k]];
            rows.resize(bytes);
            InflateInto(file_, source.start, source.length, rows);
            if (source.predicted) UndoPrediction(rows, plan_.geometry.columns, plan_.bytesPerSample);
        }
    }

private:
    const LoadPlan& plan_;
    const InputBinaryFile& file_;
    std::span<const uint32_t> zip_;
    std::vector<std::vector<uint8_t>>& out_;
};

}  // namespace

uint64_t MaxInflatedSize(uint64_t length) {
    // Two bits code a 258-byte match at best; the zlib wrapper adds 6 bytes.
    constexpr uint64_t kRatio = 1032;
    return length > (UINT64_MAX - 1024) / kRatio ? UINT64_MAX : length * kRatio + 1024;
}

std::vector<std::vector<uint8_t>> InflateChannels(const LoadPlan& plan, const InputBinaryFile& file,
                                                  unsigned threads) {
    std::vector<std::vector<uint8_t>> out(plan.sources.size());
    std::vector<uint32_t> zip;
    for (uint32_t i = 0; i < plan.sources.size(); ++i) {
        if (plan.sources[i].kind == ChannelSource::Kind::ZIP) zip.push_back(i);
    }
    if (zip.empty()) return out;
    const auto count = static_cast<uint32_t>(zip.size());
    RunBands(count, std::max(1u, std::min(threads, count)), [&] { return ChannelInflater(plan, file, zip, out); });
    return out;
}

void UndoPrediction(std::span<uint8_t> rows, uint32_t columns, uint32_t bytesPerSample) {
    const uint64_t rowBytes = uint64_t(columns) * bytesPerSample;
    if (rowBytes == 0) return;
    std::vector<uint8_t> planes(bytesPerSample == 4 ? rowBytes : 0);
    for (uint64_t start = 0; start + rowBytes <= rows.size(); start += rowBytes) {
        uint8_t* row = rows.data() + start;
        switch (bytesPerSample) {
            case 1:
                for (uint32_t x = 1; x < columns; ++x) row[x] = static_cast<uint8_t>(row[x] + row[x - 1]);
                break;
            case 2: {
                uint16_t previous = 0;
                for (uint32_t x = 0; x < columns; ++x) {
                    const uint16_t value =
                        static_cast<uint16_t>((uint16_t(row[2 * x]) << 8 | row[2 * x + 1]) + previous);
                    row[2 * x] = static_cast<uint8_t>(value >> 8);
                    row[2 * x + 1] = static_cast<uint8_t>(value);
                    previous = value;
                }
                break;
            }
            case 4:
                for (uint64_t i = 1; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - 1]);
                std::copy_n(row, rowBytes, planes.data());
                for (uint32_t x = 0; x < columns; ++x) {
                    for (uint32_t b = 0; b < 4; ++b) row[4 * uint64_t(x) + b] = planes[uint64_t(b) * columns + x];
                }
                break;
            default: break;
        }
    }
}

}  // namespace stratafile
