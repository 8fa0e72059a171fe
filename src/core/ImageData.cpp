// The composite image section: compression, depth rules, the RLE byte-count
// table, and the check that the file backs every byte a decode will read.
// Nothing here allocates from the image size.

#include <algorithm>
#include <vector>

#include "stratafile/Common.h"
#include "PSDImage.h"
#include "TargetFormat.h"

namespace stratafile {

namespace {

constexpr uint16_t kRaw = 0;
constexpr uint16_t kRLE = 1;

// Channels 0 .. n - 1 that a colour mode reads; 0 for modes it cannot place.
uint32_t ChannelsRead(uint16_t mode) {
    switch (mode) {
        case 0: case 1: case 2: case 7: case 8: return 1;
        case 3: case 9: return 3;
        case 4: return 4;
        default: return 0;
    }
}

[[noreturn]] void UnknownChannelMode(const char* function) {
    throw PSD_ERROR(function, ErrorCode::Mode).Append(Message::UnknownChannelMode);
}

}  // namespace

LoadPlan PSDImage::ReadImageData(uint32_t columnSkip, uint32_t rowSkip) {
    if (imageDataOffset != 0) inputFile.Seek(imageDataOffset);
    inputFile.ExtractData(header.compression);

    const uint16_t depth = header.depth;
    if (!(depth == 8 || (depth == 16 && header.compression == kRaw))) {
        throw PSD_ERROR("PSDImage::ReadImageData", ErrorCode::Depth)
            .Append("Color depth ")
            .Append(ConvertType<std::string>(depth))
            .Append(" is not supported");
    }
    if (header.compression != kRaw && header.compression != kRLE) {
        throw PSD_ERROR("PSDImage::ReadImageData", ErrorCode::Compression).Append(Message::Compression);
    }

    LoadPlan plan;
    plan.width = header.columns;
    plan.height = header.rows;
    if (columnSkip > plan.width) columnSkip = 0;
    if (rowSkip > plan.height) rowSkip = 0;
    plan.columnStep = uint64_t(columnSkip) + 1;
    plan.rowStep = uint64_t(rowSkip) + 1;
    plan.targetWidth = static_cast<uint32_t>((uint64_t(plan.width) + plan.columnStep - 1) / plan.columnStep);
    plan.targetHeight = static_cast<uint32_t>((uint64_t(plan.height) + plan.rowStep - 1) / plan.rowStep);
    plan.mode = header.mode;
    plan.compression = header.compression;
    plan.bytesPerSample = depth / 8;
    plan.channelCount = ChannelsRead(header.mode);

    const uint64_t width = plan.width;
    const uint64_t height = plan.height;
    const uint64_t lastRow = height == 0 ? 0 : (height - 1) / plan.rowStep * plan.rowStep;

    if (header.compression == kRaw) {
        if (plan.channelCount == 0) UnknownChannelMode("PSDImage::ReadRawChannel");
        plan.dataStart = static_cast<uint64_t>(inputFile.Tell());
        if (width == 0 || height == 0) return plan;
        // Every read is in file order, so the last kept sample of the last
        // plane is the furthest byte a decode touches.
        using Wide = unsigned __int128;
        const Wide plane = Wide(width) * height * plan.bytesPerSample;
        const Wide end = plane * (plan.channelCount - 1) +
                         (Wide(lastRow) * width + plan.NeededSamples()) * plan.bytesPerSample;
        if (end > inputFile.Remaining()) inputFile.FailShort(ReadKind::Buffer);
        return plan;
    }

    // RLE: the table covers every channel of the header; PSB widens its entries.
    const uint32_t entrySize = IsLargeDocument() ? 4 : 2;
    const uint64_t channels = header.channels;
    inputFile.Require(channels * height * entrySize, ReadKind::Number);
    const uint64_t kept = std::min<uint64_t>(channels, plan.channelCount);
    header.rowByteCounts.assign(kept * height, 0);
    {
        std::vector<uint8_t> chunk(std::min<uint64_t>(kept * height * entrySize, 1u << 20));
        uint64_t index = 0;
        while (index < header.rowByteCounts.size()) {
            const uint64_t entries = std::min<uint64_t>(header.rowByteCounts.size() - index, chunk.size() / entrySize);
            inputFile.ExtractData(chunk.data(), entries * entrySize);
            for (uint64_t i = 0; i < entries; ++i) {
                const uint8_t* p = chunk.data() + i * entrySize;
                header.rowByteCounts[index + i] =
                    entrySize == 4 ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                                   : uint32_t(p[0]) << 8 | p[1];
            }
            index += entries;
        }
    }
    inputFile.SkipForward((channels - kept) * height * entrySize);

    if (plan.channelCount == 0) UnknownChannelMode("PSDImage::ReadRLEChannel");
    if (channels < plan.channelCount) {
        // The table has no rows for the channels the mode still needs.
        throw PSD_ERROR("PSDImage::ReadRLEChannel", ErrorCode::Extraction).Append(Message::DataExtraction);
    }

    // Row offsets: channel k starts where channel k - 1 ended.
    plan.rowOffsets.resize(plan.channelCount * (height + 1));
    uint64_t offset = static_cast<uint64_t>(inputFile.Tell());
    uint64_t furthest = 0;
    for (uint64_t c = 0; c < plan.channelCount; ++c) {
        uint64_t* offsets = plan.rowOffsets.data() + c * (height + 1);
        const uint32_t* counts = header.rowByteCounts.data() + c * height;
        for (uint64_t r = 0; r < height; ++r) {
            offsets[r] = offset;
            offset += counts[r];
            // Rows in between are skipped, not read; an empty row reads nothing.
            if (r % plan.rowStep == 0 && counts[r] != 0) furthest = offset;
        }
        offsets[height] = offset;
    }
    if (furthest > inputFile.Size()) inputFile.FailShort(ReadKind::Buffer);
    return plan;
}

std::optional<uint16_t> PSDImage::PeekCompression() const {
    uint8_t bytes[2];
    if (imageDataOffset <= 0 || inputFile.ReadAt(static_cast<uint64_t>(imageDataOffset), bytes, 2) != 2) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

void PSDImage::Load(const ImageTarget& target, uint32_t columnSkip, uint32_t rowSkip, unsigned threads,
                    std::optional<Palette>* palette) {
    LoadPlan plan = ReadImageData(columnSkip, rowSkip);
    std::optional<Palette> colours = SetPalette();
    DecodeImage(plan, target, threads);
    if (palette) *palette = colours;
}

}  // namespace stratafile
