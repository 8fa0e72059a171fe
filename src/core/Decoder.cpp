// Decoding the composite into a target. Every kept row's place in the file is
// known from the plan, so bands of rows decode independently: positional
// reads, disjoint target rows, one worker per band at a time.

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Cores.h"
#include "LabToRGB.h"
#include "PSDImage.h"
#include "PackBits.h"
#include "PixelTransfer.h"

namespace stratafile {

namespace {

// A positional read came up short: the file changed under us or failed.
struct ShortRead {};

constexpr uint64_t kGroupBytes = 64 * 1024;    // input read at once per channel
constexpr uint64_t kPieceBytes = 1024 * 1024;  // larger RLE rows are read in pieces
constexpr uint64_t kWorkPerThread = 1u << 19;  // samples that pay for a thread

void ReadExactly(const InputBinaryFile& file, uint64_t offset, uint8_t* buffer, uint64_t count) {
    if (file.ReadAt(offset, buffer, count) != count) throw ShortRead{};
}

class BandDecoder {
public:
    BandDecoder(const LoadPlan& plan, const ImageTarget& target, const InputBinaryFile& file)
        : plan_(plan), target_(target), file_(file), need_(plan.NeededSamples()) {
        for (uint32_t c = 0; c < plan.channelCount; ++c) {
            // RLE rows decode their kept samples straight to target width.
            if (plan.compression != 0) {
                if (!Direct()) decoded_[c].resize(target.width);
            } else if (plan.columnStep != 1 || plan.bytesPerSample != 1) {
                compact_[c].resize(target.width);
            }
        }
        if (plan.mode == 9) lab_ = std::make_unique<LabRowConverter>();
        if (plan.mode == 3 || plan.mode == 9) padding_.assign(target.width, 0xFF);
    }

    void Rows(uint32_t first, uint32_t last) {
        if (plan_.compression == 0) RawRows(first, last);
        else RLERows(first, last);
    }

private:
    // RLE into one-byte targets decodes straight into their rows (RLE data
    // are always 8-bit).
    bool Direct() const { return target_.pixelSize == 1; }

    const uint8_t* Samples(uint32_t c, const uint8_t* source) {
        if (compact_[c].empty()) return source;
        GatherSamples(source, plan_.columnStep, plan_.bytesPerSample, compact_[c].data(), target_.width);
        return compact_[c].data();
    }

    void Emit(uint32_t y, const uint8_t* const* samples) {
        uint8_t* row = target_.rows[y];
        switch (plan_.mode) {
            case 3:
            case 9:
                InterleaveRGB(samples[0], samples[1], samples[2], padding_.data(), row, target_.width);
                if (lab_) lab_->Convert(row, target_.width);
                break;
            case 4:
                InterleaveInvertedCMYK(samples[0], samples[1], samples[2], samples[3], row, target_.width);
                break;
            default:
                if (samples[0] != row) std::copy_n(samples[0], target_.width, row);
        }
    }

    void RawRows(uint32_t first, uint32_t last) {
        const uint64_t rowBytes = uint64_t(plan_.width) * plan_.bytesPerSample;
        const uint64_t needBytes = need_ * plan_.bytesPerSample;
        const uint64_t planeBytes = rowBytes * plan_.height;
        // Without row steps a channel's rows are contiguous: read several at once.
        const uint64_t groupRows = plan_.rowStep == 1 ? std::max<uint64_t>(1, kGroupBytes / rowBytes) : 1;
        const uint64_t span = std::min<uint64_t>(groupRows, last - first);
        group_.resize(plan_.channelCount * ((span - 1) * rowBytes + needBytes));
        const uint64_t stride = (span - 1) * rowBytes + needBytes;
        for (uint64_t y = first; y < last; y += groupRows) {
            const uint64_t rows = std::min<uint64_t>(groupRows, last - y);
            const uint64_t sourceRow = y * plan_.rowStep;
            for (uint32_t c = 0; c < plan_.channelCount; ++c) {
                ReadExactly(file_, plan_.dataStart + c * planeBytes + sourceRow * rowBytes,
                            group_.data() + c * stride, (rows - 1) * rowBytes + needBytes);
            }
            for (uint64_t i = 0; i < rows; ++i) {
                const uint8_t* samples[4] = {};
                for (uint32_t c = 0; c < plan_.channelCount; ++c) {
                    samples[c] = Samples(c, group_.data() + c * stride + i * rowBytes);
                }
                Emit(static_cast<uint32_t>(y + i), samples);
            }
        }
    }

    void RLERows(uint32_t first, uint32_t last) {
        const uint64_t height = plan_.height;
        for (uint64_t y = first; y < last; ++y) {
            const uint64_t r = y * plan_.rowStep;
            const uint8_t* samples[4] = {};
            for (uint32_t c = 0; c < plan_.channelCount; ++c) {
                const uint64_t* offsets = plan_.rowOffsets.data() + c * (height + 1);
                uint8_t* out = Direct() ? target_.rows[y] : decoded_[c].data();
                // The band's end bounds how far ahead a read may go.
                const uint64_t bandEnd = plan_.rowStep == 1 ? offsets[std::min<uint64_t>(last, height)] : 0;
                DecodeRow(c, offsets[r], offsets[r + 1] - offsets[r], bandEnd, out);
                samples[c] = out;
            }
            Emit(static_cast<uint32_t>(y), samples);
        }
    }

    // Decodes the kept samples of the row at [offset, offset + count) into
    // out[0, target width).
    void DecodeRow(uint32_t c, uint64_t offset, uint64_t count, uint64_t bandEnd, uint8_t* out) {
        const uint64_t step = plan_.columnStep;
        size_t produced = 0;  // source samples
        if (count <= kPieceBytes) {
            const uint8_t* input = Window(c, offset, count, bandEnd);
            produced = DecodePackBitsStep(input, count, out, need_, step).produced;
        } else {
            // A row this long can only be padding; decode it piece by piece.
            std::vector<uint8_t>& piece = window_[c].data;
            window_[c].length = 0;
            piece.resize(kPieceBytes);
            uint64_t position = offset;
            const uint64_t end = offset + count;
            size_t carried = 0;
            while (position < end && produced < need_) {
                const uint64_t n = std::min<uint64_t>(kPieceBytes - carried, end - position);
                ReadExactly(file_, position, piece.data() + carried, n);
                position += n;
                const size_t available = carried + n;
                const auto done =
                    DecodePackBitsStep(piece.data(), available, out, need_, step, produced, position == end);
                produced = done.produced;
                carried = available - done.consumed;
                std::copy(piece.begin() + done.consumed, piece.begin() + available, piece.begin());
            }
        }
        std::fill(out + (produced + step - 1) / step, out + target_.width, uint8_t{0});
    }

    // The bytes [offset, offset + count), reading ahead up to `readAheadEnd`.
    const uint8_t* Window(uint32_t c, uint64_t offset, uint64_t count, uint64_t readAheadEnd) {
        Cache& cache = window_[c];
        if (offset >= cache.start && offset + count <= cache.start + cache.length) {
            return cache.data.data() + (offset - cache.start);
        }
        uint64_t length = count;
        if (readAheadEnd > offset + count) length = std::min(std::max(count, kGroupBytes), readAheadEnd - offset);
        if (cache.data.size() < length) cache.data.resize(length);
        ReadExactly(file_, offset, cache.data.data(), length);
        cache.start = offset;
        cache.length = length;
        return cache.data.data();
    }

    struct Cache {
        uint64_t start = 0;
        uint64_t length = 0;
        std::vector<uint8_t> data;
    };

    const LoadPlan& plan_;
    const ImageTarget& target_;
    const InputBinaryFile& file_;
    const uint64_t need_;
    std::vector<uint8_t> decoded_[4];
    std::vector<uint8_t> compact_[4];
    std::vector<uint8_t> group_;
    std::vector<uint8_t> padding_;
    Cache window_[4];
    std::unique_ptr<LabRowConverter> lab_;
};

}  // namespace

void PSDImage::DecodeImage(const LoadPlan& plan, const ImageTarget& target, unsigned threads) {
    if (target.width != plan.targetWidth || target.height != plan.targetHeight ||
        target.rows.size() != target.height ||
        target.pixelSize != (plan.mode == 3 || plan.mode == 4 || plan.mode == 9 ? 4u : 1u)) {
        throw std::invalid_argument("target does not fit the plan");
    }
    if (target.width == 0 || target.height == 0) return;

    const uint64_t work = uint64_t(target.height) * plan.NeededSamples() * plan.channelCount;
    uint64_t count = threads == 0 ? AvailableCores() : threads;
    count = std::min<uint64_t>({count, std::max<uint64_t>(1, work / kWorkPerThread), target.height});

    try {
        if (count <= 1) {
            BandDecoder(plan, target, inputFile).Rows(0, target.height);
            return;
        }
        // Small bands keep the threads busy to the end; each worker claims the next.
        const uint32_t bandRows = static_cast<uint32_t>(std::max<uint64_t>(1, target.height / (count * 8)));
        const uint32_t bands = (target.height + bandRows - 1) / bandRows;
        std::atomic<uint32_t> next{0};
        std::mutex failureLock;
        uint32_t failedBand = bands;
        std::exception_ptr failure;
        auto work = [&] {
            try {
                BandDecoder decoder(plan, target, inputFile);
                for (uint32_t band; (band = next.fetch_add(1)) < bands;) {
                    try {
                        const uint32_t first = band * bandRows;
                        decoder.Rows(first, std::min(target.height, first + bandRows));
                    } catch (...) {
                        std::lock_guard lock(failureLock);
                        if (band < failedBand) {
                            failedBand = band;
                            failure = std::current_exception();
                        }
                        next.store(bands);
                    }
                }
            } catch (...) {
                std::lock_guard lock(failureLock);
                if (!failure) failure = std::current_exception();
                next.store(bands);
            }
        };
        {
            std::vector<std::jthread> pool;
            for (uint64_t i = 1; i < count; ++i) {
                try {
                    pool.emplace_back(work);
                } catch (const std::system_error&) {
                    break;  // fewer threads than asked for still finish the job
                }
            }
            work();
        }
        if (failure) std::rethrow_exception(failure);
    } catch (const ShortRead&) {
        inputFile.FailShort(ReadKind::Buffer);
    }
}

}  // namespace stratafile
