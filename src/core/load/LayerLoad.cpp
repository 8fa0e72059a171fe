// One layer's pixels: a small load of its own. The layer's channels are
// planned like the composite's (the file backs every byte the decode reads,
// and every ZIP stream can give the rows asked of it) and decoded by the same
// decoder into a target of the layer's own size. Only positional reads.

#include <optional>
#include <stdexcept>
#include <vector>

#include "decode/Decoder.h"
#include "decode/Inflate.h"
#include "io/BinaryFile.h"
#include "io/ConvertType.h"
#include "load/DocumentLoad.h"
#include "load/LayerPlan.h"
#include "decode/LoadPlan.h"

namespace stratafile {

namespace {

constexpr const char* kFunction = "PSDImage::LoadLayer";

[[noreturn]] void ShortData() {
    throw PSD_ERROR(kFunction, ErrorCode::Extraction).Append(Message::BufferExtraction);
}

using Sample = std::array<uint8_t, 4>;

// A sample at full scale (opaque, white) or zero, as stored at this depth.
Sample Full(uint32_t bytes) { return bytes == 4 ? Sample{0x3F, 0x80, 0, 0} : Sample{0xFF, 0xFF, 0, 0}; }
Sample Zero() { return Sample{}; }

// The channels a part is made of, with what a channel the layer does not
// store reads as, and the box they cover.
struct Selection {
    TargetFormat format;
    Box box;
    std::vector<std::pair<int16_t, Sample>> channels;
};

// What a layer's colour channels load as: the mode's format with its
// transparency, the colour kept as stored (a layer's colour is never blended
// over white), or the plain format where the imaging library has no mode
// with alpha (CMYK). Nothing for palette modes: their documents hold no layers.
std::optional<TargetFormat> LayerFormat(const ColorModeInfo& mode) {
    if (mode.palette) return std::nullopt;
    if (!mode.transparent.imagingMode) return mode.composite;
    TargetFormat format = mode.transparent;
    format.writer = StraightColorWriter(format.writer);
    return format;
}

// The colour channels a stored-sample load takes: the mode's, or for
// Multichannel every channel of the document the layer stores.
uint32_t StoredColorChannels(const LayerRecord& layer, uint16_t mode, uint16_t documentChannels) {
    const size_t named = ColorChannelNames(mode).size();
    if (named != 0) return static_cast<uint32_t>(named);
    uint32_t count = 0;
    while (count < documentChannels && layer.Channel(static_cast<int16_t>(count))) ++count;
    return count;
}

Selection Select(const LayerRecord& layer, const LayerRequest& request, const TargetFormat& color,
                 uint32_t colorChannels, uint32_t bytes, uint16_t depth) {
    const int16_t transparency = static_cast<int16_t>(ChannelId::Transparency);
    // Stored samples of one channel, or the part's single band.
    const TargetFormat single = request.storedSamples ? StoredSampleFormat(depth, 1) : kLayerChannelFormat;
    switch (request.part) {
        case LayerPart::Color: {
            Selection selection{color, layer.Bounds(), {}};
            for (uint32_t c = 0; c < colorChannels; ++c) {
                selection.channels.emplace_back(static_cast<int16_t>(c), Zero());
            }
            if (request.storedSamples || TakesTransparency(color.writer)) {
                selection.channels.emplace_back(transparency, Full(bytes));
            }
            if (request.storedSamples) {
                selection.format = StoredSampleFormat(depth, static_cast<uint32_t>(selection.channels.size()));
            }
            return selection;
        }
        case LayerPart::Transparency: return Selection{single, layer.Bounds(), {{transparency, Full(bytes)}}};
        case LayerPart::Mask:
        case LayerPart::RealMask: break;
    }
    if (!layer.mask) throw std::invalid_argument("the layer has no mask");
    const LayerMask& mask = *layer.mask;
    if (request.part == LayerPart::RealMask && mask.realBox) {
        const Sample real = mask.realDefaultColor != 0 ? Full(bytes) : Zero();
        return Selection{single, *mask.realBox, {{static_cast<int16_t>(ChannelId::RealUserMask), real}}};
    }
    const Sample fill = mask.defaultColor != 0 ? Full(bytes) : Zero();
    // With a vector mask too, this channel is both masks combined: the mask
    // the layer is drawn through, at the box the record gives first.
    return Selection{single, mask.box, {{static_cast<int16_t>(ChannelId::UserMask), fill}}};
}

}  // namespace

void RequireLayerDepth(uint16_t depth, const char* function) {
    if (depth != 8 && depth != 16 && depth != 32) {
        throw PSD_ERROR(function, ErrorCode::Depth)
            .Append("Color depth ")
            .Append(ConvertType<std::string>(depth))
            .Append(" is not supported");
    }
}

namespace {

// A layer channel's source in the plan, checked against the layer info and
// the file's size.
void PlanLayerChannel(const DocumentData& doc, LoadPlan& plan, const ChannelInfo& channel, uint64_t fileSize);

// PlanLayer, with `admit` (when given) admitting the shape before any
// channel is read.
LayerPlan PlanLayer(const DocumentData& doc, const LayerRequest& request, TargetSink* admit) {
    const auto& layers = doc.sectionData.layers;
    if (request.index >= layers.size()) throw std::invalid_argument("no layer with this index");
    const LayerRecord& layer = layers[request.index];
    const ColorModeInfo* mode = FindColorMode(doc.header.mode);
    // Lab values asked for load as RGB's samples do, unconverted.
    const ColorModeInfo* formatMode =
        request.labValues && doc.header.mode == uint16_t(ColorMode::Lab) ? FindColorMode(uint16_t(ColorMode::RGB)) : mode;
    const std::optional<TargetFormat> color = formatMode ? LayerFormat(*formatMode) : std::nullopt;
    // Stored samples need no image mode: an Indexed layer's are its indices.
    if (!mode || (!color && !request.storedSamples)) {
        throw PSD_ERROR(kFunction, ErrorCode::Mode).Append(Message::UnsupportedImageMode);
    }
    RequireLayerDepth(doc.header.depth, kFunction);
    const uint32_t bytes = doc.header.depth / 8;
    const uint32_t colorChannels = request.storedSamples ? StoredColorChannels(layer, doc.header.mode, doc.header.channels)
                                                          : mode->colorChannels;
    const Selection selection =
        Select(layer, request, color.value_or(mode->composite), colorChannels, bytes, doc.header.depth);

    LayerPlan planned;
    LoadPlan& plan = planned.plan;
    plan.geometry = ComputeLoadGeometry(selection.box.Width(), selection.box.Height(), request.columnSkip,
                                        request.rowSkip);
    plan.bytesPerSample = bytes;
    plan.writer = selection.format.writer;
    planned.shape = TargetShape{selection.format, plan.geometry.width, plan.geometry.height};
    if (admit) admit->Admit(planned.shape);
    if (plan.geometry.Pixels() == 0) return planned;
    const uint64_t fileSize = doc.inputFile->CurrentSize();
    for (const auto& [id, fallback] : selection.channels) {
        const ChannelInfo* channel = layer.Channel(id);
        if (channel) {
            PlanLayerChannel(doc, plan, *channel, fileSize);
        } else {
            plan.sources.push_back(ChannelSource{.kind = ChannelSource::Kind::Constant, .value = fallback});
        }
        // The composite's rule: colour (linear light at 32 bits) shown
        // encoded unless it is to be composed, the rest linear.
        const bool color = id >= 0 && uint32_t(id) < colorChannels;
        plan.sources.back().reduction =
            color && !request.linearColor ? SampleReduction::SrgbEncoded : SampleReduction::Rounded;
    }
    return planned;
}

}  // namespace

LayerPlan PlanLayer(const DocumentData& doc, const LayerRequest& request) { return PlanLayer(doc, request, nullptr); }

void DecodeLayerRows(const DocumentData& doc, const LayerPlan& planned, const ImageTarget& target, uint32_t firstRow,
                     unsigned threads) {
    try {
        DecodeRows(planned.plan, target, *doc.inputFile, threads, firstRow);
    } catch (const ShortRead&) {
        ShortData();
    }
}

LayerPlan AdmitLayer(const DocumentData& doc, const LayerRequest& request, TargetSink& sink) {
    return PlanLayer(doc, request, &sink);
}

ImageTarget CreateLayerTarget(const LayerPlan& planned, TargetSink& sink) {
    const ImageTarget target = sink.Create(planned.shape);
    const LoadGeometry& geometry = planned.plan.geometry;
    if (target.width != geometry.width || target.height != geometry.height ||
        target.pixelSize != planned.shape.format.pixelSize ||
        (geometry.Pixels() != 0 && target.rows.size() != target.height)) {
        throw std::logic_error("the sink's target does not have the shape it was given");
    }
    return target;
}

LoadResult LoadLayer(const DocumentData& doc, const LayerRequest& request, TargetSink& sink) {
    const LayerPlan planned = AdmitLayer(doc, request, sink);
    const ImageTarget target = CreateLayerTarget(planned, sink);
    if (planned.plan.geometry.Pixels() != 0) DecodeLayerRows(doc, planned, target, 0, request.threads);
    LoadResult result;
    result.shape = planned.shape;
    return result;
}

namespace {

void PlanLayerChannel(const DocumentData& doc, LoadPlan& plan, const ChannelInfo& channel, uint64_t fileSize) {
    const uint64_t start = channel.dataOffset;
    const uint64_t length = channel.dataLength;
    // The channel lies inside the layer info and the file as it is now.
    if (start == 0 || length < 2 || start > doc.sectionData.channelDataEnd ||
        length > doc.sectionData.channelDataEnd - start || start + length > fileSize) {
        ShortData();
    }
    uint8_t field[2];
    if (doc.inputFile->ReadAt(start, field, 2) != 2) ShortData();
    const auto compression = static_cast<Compression>(field[0] << 8 | field[1]);
    const uint64_t data = start + 2;
    const uint64_t available = length - 2;
    const LoadGeometry& geometry = plan.geometry;
    ChannelSource source{.kind = ChannelSource::Kind::Raw, .start = data};
    switch (compression) {
        case Compression::Raw:
            if (plan.ReadBytes() > available) ShortData();
            break;
        case Compression::RLE: {
            // The byte-count table first (4-byte entries in PSB), then the rows.
            const uint32_t entry = doc.IsLargeDocument() ? 4 : 2;
            const uint64_t rows = geometry.rows;
            const uint64_t tableBytes = rows * entry;
            if (tableBytes > available) ShortData();
            std::vector<uint8_t> table(tableBytes);
            if (doc.inputFile->ReadAt(data, table.data(), tableBytes) != tableBytes) ShortData();
            source.kind = ChannelSource::Kind::RLE;
            source.table = static_cast<uint32_t>(plan.rowOffsets.size() / (rows + 1));
            plan.rowOffsets.resize(plan.rowOffsets.size() + rows + 1);
            uint64_t* offsets = plan.rowOffsets.data() + uint64_t(source.table) * (rows + 1);
            // Rows never reach past the channel's data; what it does not
            // hold of a row decodes as 0, as in a row that ends early.
            const uint64_t end = start + length;
            uint64_t offset = data + tableBytes;
            for (uint64_t r = 0; r < rows; ++r) {
                const uint8_t* p = table.data() + r * entry;
                const uint32_t count = entry == 4
                                           ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                                           : uint32_t(p[0]) << 8 | p[1];
                offsets[r] = offset;
                offset = std::min(offset + count, end);
            }
            offsets[rows] = offset;
            break;
        }
        case Compression::ZIP:
        case Compression::ZIPPrediction:
            // Inflating stops after the last kept row; a stream this short cannot give it.
            if (plan.RowsBytes() > MaxInflatedSize(available)) {
                throw PSD_ERROR(kFunction, ErrorCode::Extraction).Append(Message::DataExtraction);
            }
            source.kind = ChannelSource::Kind::ZIP;
            source.length = available;
            source.predicted = compression == Compression::ZIPPrediction;
            break;
        default: throw PSD_ERROR(kFunction, ErrorCode::Compression).Append(Message::Compression);
    }
    plan.sources.push_back(source);
}

}  // namespace

}  // namespace stratafile
