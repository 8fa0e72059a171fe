// Every kept row's place in the file is known from the plan (ZIP channels are
// inflated into memory first), so bands of rows decode independently:
// positional reads, disjoint target rows.

#include "decode/Decoder.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "decode/DepthReduction.h"
#include "decode/Inflate.h"
#include "decode/PackBits.h"
#include "decode/PixelTransfer.h"
#include "decode/RowWriter.h"
#include "io/BinaryFile.h"
#include "threads/Cores.h"
#include "threads/ParallelBands.h"

namespace stratafile {

namespace {

constexpr uint64_t kGroupBytes = 64 * 1024;    // input read at once per channel
constexpr uint64_t kPieceBytes = 1024 * 1024;  // larger RLE rows are read in pieces
constexpr uint64_t kWorkPerThread = 1u << 19;  // samples that pay for a thread
constexpr uint64_t kStreamingBytes = 64ull << 20;  // targets beyond any cache: written past it

void ReadExactly(const InputBinaryFile& file, uint64_t offset, uint8_t* buffer, uint64_t count) {
    if (file.ReadAt(offset, buffer, count) != count) throw ShortRead{};
}

// `out` filled with copies of the `size` bytes at `pattern`, doubling what
// is done with each copy.
void FillPattern(std::vector<uint8_t>& out, const uint8_t* pattern, size_t size) {
    if (out.empty()) return;
    if (size == 1) {
        std::fill(out.begin(), out.end(), pattern[0]);
        return;
    }
    size_t done = std::min(size, out.size());
    std::copy_n(pattern, done, out.begin());
    while (done < out.size()) {
        const size_t n = std::min(done, out.size() - done);
        std::copy_n(out.begin(), n, out.begin() + done);
        done += n;
    }
}

// Decodes the rows of one band at a time: takes each decoded channel's kept
// rows from its source, reduces them to the kept samples in the writer's
// form, and hands them to the row writer.
class BandDecoder {
public:
    BandDecoder(const LoadPlan& plan, const ImageTarget& target, const InputBinaryFile& file,
                const std::vector<std::vector<uint8_t>>& inflated, uint32_t firstRow)
        : plan_(plan),
          geometry_(plan.geometry),
          target_(target),
          file_(file),
          inflated_(inflated),
          firstRow_(firstRow),
          writer_(MakeRowWriter(plan.writer, target.width,
                                StoredLayout{static_cast<uint32_t>(plan.sources.size()), plan.bytesPerSample,
                                             uint64_t(target.width) * target.pixelSize * target.height >
                                                 kStreamingBytes})),
          sampleBytes_(writer_->Form() == SampleForm::Stored ? plan.bytesPerSample : 1),
          channels_(plan.sources.size()),
          samples_(channels_.size()) {
        // Where a channel's kept samples are gathered unless they can be
        // used where they were read or decoded.
        const uint64_t keptBytes = uint64_t(target.width) * sampleBytes_;
        for (size_t i = 0; i < channels_.size(); ++i) {
            Channel& channel = channels_[i];
            const ChannelSource& source = plan.sources[i];
            channel.reduction = source.reduction;
            switch (source.kind) {
                case ChannelSource::Kind::RLE:
                    if (!DecodesInPlace()) channel.kept.resize(keptBytes);
                    if (plan.bytesPerSample != sampleBytes_) {
                        channel.wide.resize(uint64_t(target.width) * plan.bytesPerSample);
                    }
                    break;
                case ChannelSource::Kind::Raw:
                case ChannelSource::Kind::ZIP:
                    if (geometry_.columnStep != 1 || sampleBytes_ != plan.bytesPerSample || plan.packedBits) {
                        channel.kept.resize(keptBytes);
                    }
                    break;
                case ChannelSource::Kind::Constant: {
                    // The value in the writer's form, repeated over the row.
                    uint8_t sample[4];
                    if (sampleBytes_ == 1) {
                        ReduceRow(source.value.data(), 1, plan.bytesPerSample, source.reduction, sample, 1);
                    } else {
                        std::copy_n(source.value.begin(), sampleBytes_, sample);
                    }
                    channel.kept.resize(keptBytes);
                    FillPattern(channel.kept, sample, sampleBytes_);
                    break;
                }
            }
        }
    }

    // Target rows [first, last): kept rows firstRow_ + y.
    void Rows(uint32_t first, uint32_t last) {
        for (uint64_t y = first; y < last; ++y) {
            const uint64_t r = (firstRow_ + y) * geometry_.rowStep;
            for (size_t i = 0; i < channels_.size(); ++i) samples_[i] = Row(i, r, y, last);
            writer_->Write(samples_.data(), target_.rows[y], target_.width);
        }
    }

private:
    struct Window {
        uint64_t start = 0;
        uint64_t length = 0;
        std::vector<uint8_t> data;
    };
    struct Channel {
        std::vector<uint8_t> kept;  // the row's kept samples in the writer's form
        std::vector<uint8_t> wide;  // RLE: the kept samples at full depth, before reducing
        Window window;              // read-ahead over the channel's rows
        SampleReduction reduction = SampleReduction::HighByte;
    };

    // The samples of a one-channel target decode straight into its row.
    bool DecodesInPlace() const {
        return writer_->WritesInPlace() && channels_.size() == 1 && target_.pixelSize == sampleBytes_ &&
               plan_.bytesPerSample == sampleBytes_ && !plan_.packedBits;
    }

    // The kept samples of source row r (target row y of a band ending at `last`).
    const uint8_t* Row(size_t i, uint64_t r, uint64_t y, uint64_t last) {
        Channel& channel = channels_[i];
        const ChannelSource& source = plan_.sources[i];
        const uint64_t rowBytes = plan_.RowBytes();
        switch (source.kind) {
            case ChannelSource::Kind::Raw: return Reduce(channel, RawRow(channel.window, source.start, r, y, last));
            case ChannelSource::Kind::ZIP: return Reduce(channel, inflated_[i].data() + r * rowBytes);
            case ChannelSource::Kind::Constant: return channel.kept.data();
            case ChannelSource::Kind::RLE: break;
        }
        const uint64_t* offsets = plan_.RowOffsets(source.table);
        // The band's end bounds how far ahead a read may go.
        const uint64_t bandEnd =
            geometry_.rowStep == 1 ? offsets[std::min<uint64_t>(firstRow_ + last, geometry_.rows)] : 0;
        uint8_t* out = DecodesInPlace()       ? target_.rows[y]
                       : channel.wide.empty() ? channel.kept.data()
                                              : channel.wide.data();
        if (plan_.packedBits) DecodeBitRow(channel, offsets[r], offsets[r + 1] - offsets[r], bandEnd, out);
        else DecodeRow<false>(channel, offsets[r], offsets[r + 1] - offsets[r], bandEnd, out);
        if (!channel.wide.empty()) Keep(channel, channel.wide.data(), 1);
        return DecodesInPlace() ? out : channel.kept.data();
    }

    // Every `step`-th sample of a full-depth source row into `kept`, in the writer's form.
    void Keep(Channel& channel, const uint8_t* source, uint64_t step) {
        if (plan_.packedBits) {
            UnpackBits(source, step, channel.kept.data(), target_.width);
            return;
        }
        if (sampleBytes_ == 1) {
            ReduceRow(source, step, plan_.bytesPerSample, channel.reduction, channel.kept.data(), target_.width);
            return;
        }
        const uint64_t stride = step * plan_.bytesPerSample;
        for (uint32_t x = 0; x < target_.width; ++x) {
            std::copy_n(source + x * stride, sampleBytes_, channel.kept.data() + uint64_t(x) * sampleBytes_);
        }
    }

    // The kept samples of a full-depth source row, in the writer's form.
    const uint8_t* Reduce(Channel& channel, const uint8_t* source) {
        if (channel.kept.empty()) return source;
        Keep(channel, source, geometry_.columnStep);
        return channel.kept.data();
    }

    // 1-bit rows out of line, so the byte rows' loop is laid out alone.
    [[gnu::noinline]] void DecodeBitRow(Channel& channel, uint64_t offset, uint64_t count, uint64_t bandEnd,
                                        uint8_t* out) {
        DecodeRow<true>(channel, offset, count, bandEnd, out);
    }

    // Decodes the kept samples of the row at [offset, offset + count) into
    // out[0, target width) at the stored depth (1-bit samples: a byte each).
    // One body per kind of row, so the byte rows' walk stays as tight as it was.
    template <bool PackedBits>
    void DecodeRow(Channel& channel, uint64_t offset, uint64_t count, uint64_t bandEnd, uint8_t* out) {
        const uint64_t step = geometry_.columnStep;
        const uint32_t bytes = plan_.bytesPerSample;
        const uint64_t need = plan_.NeededRowBytes();
        auto decode = [&](const uint8_t* input, size_t n, uint64_t from, bool final) {
            if constexpr (PackedBits) {
                return DecodePackBitsToBits(input, n, out, need, step, geometry_.NeededSamples(), from, final);
            } else {
                return DecodePackBitsStep(input, n, out, need, step, bytes, from, final);
            }
        };
        uint64_t produced = 0;  // source bytes
        if (count <= kPieceBytes) {
            const uint8_t* input = Read(channel.window, offset, count, bandEnd);
            produced = decode(input, count, 0, true).produced;
        } else {
            // A row this long can only be padding; decode it piece by piece.
            std::vector<uint8_t>& piece = channel.window.data;
            channel.window.length = 0;
            piece.resize(kPieceBytes);
            uint64_t position = offset;
            const uint64_t end = offset + count;
            size_t carried = 0;
            while (position < end && produced < need) {
                const uint64_t n = std::min<uint64_t>(kPieceBytes - carried, end - position);
                ReadExactly(file_, position, piece.data() + carried, n);
                position += n;
                const size_t available = carried + n;
                const auto done = decode(piece.data(), available, produced, position == end);
                produced = done.produced;
                carried = available - done.consumed;
                std::copy(piece.begin() + done.consumed, piece.begin() + available, piece.begin());
            }
        }
        std::fill(out + FirstUnreached(produced), out + uint64_t(target_.width) * bytes, uint8_t{0});
    }

    // Bytes the row did not reach are 0: from the first kept byte at or after
    // source byte `produced`.
    uint64_t FirstUnreached(uint64_t produced) const {
        const uint64_t step = geometry_.columnStep;
        if (plan_.packedBits) {
            const uint64_t sample = std::min(produced * 8, geometry_.NeededSamples());
            return (sample + step - 1) / step;
        }
        const uint32_t bytes = plan_.bytesPerSample;
        const uint64_t sample = produced / bytes;
        return sample % step == 0 ? sample / step * bytes + produced % bytes : (sample / step + 1) * bytes;
    }

    // The needed bytes of raw row r (target row y of a band ending at
    // `last`). Without row steps the band's rows are contiguous: whole rows
    // are read ahead, as many as fit in a group.
    const uint8_t* RawRow(Window& window, uint64_t start, uint64_t r, uint64_t y, uint64_t last) {
        const uint64_t rowBytes = plan_.RowBytes();
        const uint64_t need = plan_.NeededRowBytes();
        const uint64_t offset = start + r * rowBytes;
        if (const uint8_t* held = Held(window, offset, need)) return held;
        const uint64_t rows =
            geometry_.rowStep == 1 ? std::min<uint64_t>(std::max<uint64_t>(1, kGroupBytes / rowBytes), last - y) : 1;
        return Fill(window, offset, (rows - 1) * rowBytes + need);
    }

    // The bytes [offset, offset + count), reading ahead up to `readAheadEnd`.
    const uint8_t* Read(Window& window, uint64_t offset, uint64_t count, uint64_t readAheadEnd) {
        if (const uint8_t* held = Held(window, offset, count)) return held;
        uint64_t length = count;
        if (readAheadEnd > offset + count) length = std::min(std::max(count, kGroupBytes), readAheadEnd - offset);
        return Fill(window, offset, length);
    }

    // The bytes [offset, offset + count) when the window holds them.
    static const uint8_t* Held(const Window& window, uint64_t offset, uint64_t count) {
        if (offset < window.start || offset + count > window.start + window.length) return nullptr;
        return window.data.data() + (offset - window.start);
    }

    // Reads the window anew: `length` bytes from `offset`.
    const uint8_t* Fill(Window& window, uint64_t offset, uint64_t length) {
        if (window.data.size() < length) window.data.resize(length);
        ReadExactly(file_, offset, window.data.data(), length);
        window.start = offset;
        window.length = length;
        return window.data.data();
    }

    const LoadPlan& plan_;
    const LoadGeometry& geometry_;
    const ImageTarget& target_;
    const InputBinaryFile& file_;
    const std::vector<std::vector<uint8_t>>& inflated_;
    const uint64_t firstRow_;
    std::unique_ptr<RowWriter> writer_;
    const uint32_t sampleBytes_;  // per sample handed to the writer
    std::vector<Channel> channels_;
    std::vector<const uint8_t*> samples_;
};

}  // namespace

void DecodeRows(const LoadPlan& plan, const ImageTarget& target, const InputBinaryFile& file, unsigned threads,
                uint32_t firstRow) {
    const LoadGeometry& geometry = plan.geometry;
    if (geometry.width == 0 || target.height == 0) return;
    if (target.width != geometry.width || uint64_t(firstRow) + target.height > geometry.height) {
        throw std::logic_error("the rows asked lie outside the plan's");
    }
    const unsigned cores = threads == 0 ? AvailableCores() : threads;
    const std::vector<std::vector<uint8_t>> inflated = InflateChannels(plan, file, cores);
    const uint64_t work = uint64_t(target.height) * geometry.NeededSamples() * plan.sources.size();
    const uint64_t count = std::min<uint64_t>({cores, std::max<uint64_t>(1, work / kWorkPerThread), target.height});
    RunBands(target.height, static_cast<unsigned>(count),
             [&] { return BandDecoder(plan, target, file, inflated, firstRow); });
}

}  // namespace stratafile
