// The composite image section: the one load sequence, and its plan (the
// compression and depth rules, the RLE byte-count table, and the check that
// the file backs every byte a decode will read). Nothing here allocates from
// the image size.

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "decode/Decoder.h"
#include "decode/RowWriter.h"
#include "format/Sections.h"
#include "io/BinaryFile.h"
#include "io/ConvertType.h"
#include "load/DocumentLoad.h"
#include "decode/LoadPlan.h"

namespace stratafile {

namespace {

// A step above the size, compared unsigned, counts as none.
uint64_t Step(uint32_t skip, uint32_t size) { return skip > size ? 1 : uint64_t(skip) + 1; }

uint32_t Kept(uint32_t size, uint64_t step) { return static_cast<uint32_t>((uint64_t(size) + step - 1) / step); }

// What the imaging modes can show: 8-bit samples, and 16-bit raw ones by
// their high byte.
bool LoadableDepth(uint16_t depth, uint16_t compression) {
    return depth == 8 || (depth == 16 && compression == static_cast<uint16_t>(Compression::Raw));
}

// What a stored-sample load reads: every depth a composite is written at.
bool StoredDepth(uint16_t depth) { return depth == 1 || depth == 8 || depth == 16 || depth == 32; }

// The stored channels a stored-sample load decodes, checked against the
// header's channel count.
std::vector<uint32_t> StoredChannels(const LoadRequest& request, uint16_t stored) {
    if (request.channels.empty()) {
        std::vector<uint32_t> all(stored);
        for (uint32_t c = 0; c < stored; ++c) all[c] = c;
        return all;
    }
    std::vector<bool> seen(stored);
    for (uint32_t c : request.channels) {
        if (c >= stored || seen[c]) throw std::invalid_argument("a requested channel is out of range or repeated");
        seen[c] = true;
    }
    return request.channels;
}

// What an 8-bit load of every depth makes of the mode's format: 1-bit
// documents become "1" (that image has no transparency); 32-bit ones with
// transparency take their samples as floats, to un-blend in linear light.
TargetFormat EightBitFormat(const TargetFormat& format, const ColorModeInfo& mode, uint16_t depth) {
    if (depth == 1) return TargetFormat{"1", 1, 1, RowWriterKind::BitsToMode1};
    if (depth != 32 || mode.palette) return format;
    TargetFormat linear = format;
    switch (format.writer) {
        case RowWriterKind::InterleaveLA: linear.writer = RowWriterKind::LinearLA; break;
        case RowWriterKind::UnblendLA: linear.writer = RowWriterKind::UnblendLinearLA; break;
        case RowWriterKind::InterleaveRGBA: linear.writer = RowWriterKind::LinearRGBA; break;
        case RowWriterKind::UnblendRGBA: linear.writer = RowWriterKind::UnblendLinearRGBA; break;
        default: break;
    }
    return linear;
}

void PlanRaw(DocumentData& doc, LoadPlan& plan);
void PlanRLE(DocumentData& doc, LoadPlan& plan);

}  // namespace

LoadGeometry ComputeLoadGeometry(uint32_t columns, uint32_t rows, uint32_t columnSkip, uint32_t rowSkip) {
    LoadGeometry geometry;
    geometry.columns = columns;
    geometry.rows = rows;
    geometry.columnStep = Step(columnSkip, columns);
    geometry.rowStep = Step(rowSkip, rows);
    geometry.width = Kept(columns, geometry.columnStep);
    geometry.height = Kept(rows, geometry.rowStep);
    return geometry;
}

LoadResult LoadComposite(DocumentData& doc, const LoadRequest& request, TargetSink& sink) {
    const ColorModeInfo* format = FindColorMode(doc.header.mode);
    if (!format) throw PSD_ERROR("PSDImage::Load", ErrorCode::Mode).Append(Message::UnsupportedImageMode);
    const LoadGeometry geometry = ComputeLoadGeometry(doc.header.columns, doc.header.rows, request.columnSkip, request.rowSkip);
    LoadResult result;
    TargetFormat targetFormat = format->composite;
    if (request.storedSamples) {
        // Stored samples pick their channels themselves: alpha plays no part.
        const auto channels = static_cast<uint32_t>(StoredChannels(request, doc.header.channels).size());
        targetFormat = StoredSampleFormat(doc.header.depth, channels);
    } else if (request.alpha && HasMergedTransparency(doc) && format->transparent.imagingMode) {
        targetFormat = format->transparent;
    }
    if (request.eightBit && !request.storedSamples) {
        targetFormat = EightBitFormat(targetFormat, *format, doc.header.depth);
    }
    result.shape = TargetShape{targetFormat, geometry.width, geometry.height};
    sink.Admit(result.shape);

    LoadPlan plan = ReadImageData(doc, *format, result.shape.format, geometry, request);
    // Stored samples are the indices themselves: the colour table plays no part.
    if (!request.storedSamples) result.palette = SetPalette(doc);

    const ImageTarget target = sink.Create(result.shape);
    // A target without pixels needs no rows.
    const bool empty = geometry.Pixels() == 0;
    if (target.width != geometry.width || target.height != geometry.height ||
        target.pixelSize != result.shape.format.pixelSize || (!empty && target.rows.size() != target.height)) {
        throw std::logic_error("the sink's target does not have the shape it was given");
    }
    if (empty) return result;
    try {
        try {
            DecodeRows(plan, target, *doc.inputFile, request.threads);
        } catch (const StraightColorSeen&) {
            // Not every writer blends over white: this file's colour is straight.
            plan.writer = StraightColorWriter(plan.writer);
            DecodeRows(plan, target, *doc.inputFile, request.threads);
        }
    } catch (const ShortRead&) {
        doc.inputFile->FailShort(ReadKind::Buffer);
    }
    return result;
}

LoadPlan ReadImageData(DocumentData& doc, const ColorModeInfo& mode, const TargetFormat& format,
                                 const LoadGeometry& geometry, const LoadRequest& request) {
    // Every load reads the file as it is now, from the start of the image
    // data, whatever an earlier load met. Where the open never reached it,
    // the stream stays as the open left it.
    doc.inputFile->Refresh();
    if (doc.imageDataOffset != 0) doc.inputFile->Restart(doc.imageDataOffset);
    doc.inputFile->ExtractData(doc.header.compression);
    const bool everyDepth = request.storedSamples || request.eightBit;
    if (!(everyDepth ? StoredDepth(doc.header.depth) : LoadableDepth(doc.header.depth, doc.header.compression))) {
        throw PSD_ERROR("PSDImage::ReadImageData", ErrorCode::Depth)
            .Append("Color depth ")
            .Append(ConvertType<std::string>(doc.header.depth))
            .Append(" is not supported");
    }
    const auto compression = static_cast<Compression>(doc.header.compression);
    if (compression != Compression::Raw && compression != Compression::RLE) {
        throw PSD_ERROR("PSDImage::ReadImageData", ErrorCode::Compression).Append(Message::Compression);
    }

    LoadPlan plan;
    plan.geometry = geometry;
    plan.packedBits = doc.header.depth == 1;
    plan.bytesPerSample = plan.packedBits ? 1 : doc.header.depth / 8;
    plan.writer = format.writer;
    // Three cases: the colour channels; the colour channels and the merged
    // transparency, the first channel after them; or the stored channels asked for.
    if (request.storedSamples) {
        plan.channels = StoredChannels(request, doc.header.channels);
        // A document that stores no channel has nothing to extract.
        if (plan.channels.empty()) {
            throw PSD_ERROR("PSDImage::ReadImageData", ErrorCode::Extraction).Append(Message::DataExtraction);
        }
    } else {
        for (uint32_t c = 0; c < mode.colorChannels; ++c) plan.channels.push_back(c);
        if (TakesTransparency(format.writer)) plan.channels.push_back(mode.colorChannels);
    }
    if (compression == Compression::Raw) PlanRaw(doc, plan);
    else PlanRLE(doc, plan);
    if (request.eightBit && !request.storedSamples) {
        // Colour through the sRGB curve, transparency linear.
        for (size_t i = 0; i < plan.sources.size(); ++i) {
            plan.sources[i].reduction =
                plan.channels[i] < mode.colorChannels ? SampleReduction::SrgbEncoded : SampleReduction::Rounded;
        }
    }
    return plan;
}

namespace {

void PlanRaw(DocumentData& doc, LoadPlan& plan) {
    const auto dataStart = static_cast<uint64_t>(doc.inputFile->Tell());
    const LoadGeometry& geometry = plan.geometry;
    if (geometry.Pixels() == 0) return;
    // Reads go in file order within a plane, so the last kept sample of the
    // furthest plane is the furthest byte a decode touches.
    using Wide = LoadPlan::WideBytes;
    const uint32_t furthest = *std::max_element(plan.channels.begin(), plan.channels.end());
    // The plane size itself can pass 2^64 bytes (4-byte samples of a 2^31-square
    // document), so it is formed wide too.
    const Wide end = Wide(plan.RowBytes()) * geometry.rows * furthest + plan.ReadBytes();
    if (end > doc.inputFile->Remaining()) doc.inputFile->FailShort(ReadKind::Buffer);
    for (uint32_t c : plan.channels) {
        plan.sources.push_back(
            ChannelSource{.kind = ChannelSource::Kind::Raw, .start = dataStart + c * plan.PlaneBytes()});
    }
}

void PlanRLE(DocumentData& doc, LoadPlan& plan) {
    // The table covers every channel of the header; PSB widens its entries.
    const uint32_t entrySize = doc.IsLargeDocument() ? 4 : 2;
    const uint64_t rows = plan.geometry.rows;
    const uint64_t channels = doc.header.channels;
    doc.inputFile->Require(channels * rows * entrySize, ReadKind::Number);
    // Counts up to the last decoded channel give every decoded row's place.
    const uint64_t needed = uint64_t(*std::max_element(plan.channels.begin(), plan.channels.end())) + 1;
    const uint64_t read = std::min(channels, needed);
    doc.header.rowByteCounts.assign(read * rows, 0);
    {
        std::vector<uint8_t> chunk(std::min<uint64_t>(read * rows * entrySize, 1u << 20));
        uint64_t index = 0;
        while (index < doc.header.rowByteCounts.size()) {
            const uint64_t entries = std::min<uint64_t>(doc.header.rowByteCounts.size() - index, chunk.size() / entrySize);
            doc.inputFile->ExtractData(chunk.data(), entries * entrySize, ReadKind::Number);
            for (uint64_t i = 0; i < entries; ++i) {
                const uint8_t* p = chunk.data() + i * entrySize;
                doc.header.rowByteCounts[index + i] =
                    entrySize == 4 ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                                   : uint32_t(p[0]) << 8 | p[1];
            }
            index += entries;
        }
    }
    doc.inputFile->SkipForward((channels - read) * rows * entrySize);
    if (channels < needed) {
        // The table has no rows for a channel the load decodes.
        throw PSD_ERROR("PSDImage::ReadImageData", ErrorCode::Extraction).Append(Message::DataExtraction);
    }

    // Row offsets: channel k starts where channel k - 1 ended.
    std::vector<uint64_t> starts(read + 1);
    starts[0] = static_cast<uint64_t>(doc.inputFile->Tell());
    for (uint64_t c = 0; c < read; ++c) {
        uint64_t end = starts[c];
        for (uint64_t r = 0; r < rows; ++r) end += doc.header.rowByteCounts[c * rows + r];
        starts[c + 1] = end;
    }
    plan.rowOffsets.resize(plan.channels.size() * (rows + 1));
    uint64_t furthest = 0;
    for (size_t i = 0; i < plan.channels.size(); ++i) {
        const uint32_t c = plan.channels[i];
        uint64_t* offsets = plan.rowOffsets.data() + i * (rows + 1);
        const uint32_t* counts = doc.header.rowByteCounts.data() + c * rows;
        uint64_t offset = starts[c];
        for (uint64_t r = 0; r < rows; ++r) {
            offsets[r] = offset;
            offset += counts[r];
            // Rows in between are skipped, not read; an empty row reads nothing.
            if (r % plan.geometry.rowStep == 0 && counts[r] != 0) furthest = std::max(furthest, offset);
        }
        offsets[rows] = offset;
        plan.sources.push_back(ChannelSource{.kind = ChannelSource::Kind::RLE, .table = static_cast<uint32_t>(i)});
    }
    if (furthest > doc.inputFile->Size()) doc.inputFile->FailShort(ReadKind::Buffer);
}

}  // namespace

std::optional<uint16_t> PeekCompression(const DocumentData& doc) {
    uint8_t bytes[2];
    if (doc.imageDataOffset <= 0 || doc.inputFile->ReadAt(static_cast<uint64_t>(doc.imageDataOffset), bytes, 2) != 2) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

}  // namespace stratafile
