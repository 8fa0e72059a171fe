// The whole file: header, colour mode data, image resources, the layer
// section, the composite.

#include <limits>
#include <new>

#include "write/ByteWriter.h"
#include "write/EncodedLayers.h"
#include "write/FileOut.h"
#include "write/LayerSection.h"
#include "write/PackBits.h"

namespace stratafile::write {

namespace {

constexpr uint32_t kPsdSide = 30000;
constexpr uint32_t kPsbSide = 300000;

uint16_t ColorChannels(uint16_t mode) { return mode == 4 ? 4 : mode == 1 ? 1 : 3; }

bool Fits(const Pixels& pixels, uint16_t depth) {
    if (pixels.width == 0 || pixels.height == 0) return true;
    if ((!pixels.data && !pixels.rows) || pixels.channels == 0) return false;
    if (pixels.sampleBytes != 1 && pixels.sampleBytes != depth / 8u) return false;
    return pixels.rowStride >= uint64_t(pixels.width) * pixels.channels * pixels.sampleBytes;
}

bool ValidDocument(const DocumentSpec& document) {
    return document.width >= 1 && document.height >= 1 && document.width <= kPsbSide &&
           document.height <= kPsbSide && (document.mode == 1 || document.mode == 3 || document.mode == 4) &&
           (document.depth == 8 || document.depth == 16 || document.depth == 32);
}

bool ValidLayer(const LayerSpec& layer, uint16_t depth) {
    if (!Fits(layer.pixels, depth) || layer.channels.size() > 56) return false;
    for (const ChannelSource& channel : layer.channels) {
        if (channel.source >= 0 && static_cast<uint32_t>(channel.source) >= layer.pixels.channels) return false;
    }
    if (layer.mask && (!Fits(layer.mask->pixels, depth) || layer.mask->pixels.channels > 1)) return false;
    // The boxes' right and bottom edges must be 32-bit numbers too.
    const auto edge = [](int32_t start, uint32_t size) {
        return int64_t(start) + size <= std::numeric_limits<int32_t>::max();
    };
    if (!edge(layer.left, layer.pixels.width) || !edge(layer.top, layer.pixels.height)) return false;
    return !layer.mask || (edge(layer.mask->left, layer.mask->pixels.width) &&
                           edge(layer.mask->top, layer.mask->pixels.height));
}

void WriteResources(ByteWriter& out, const std::vector<Resource>& resources) {
    const size_t lengthAt = out.size();
    out.U32(0);
    for (const Resource& resource : resources) {
        out.Text("8BIM");
        out.U16(resource.id);
        out.Zeros(2);  // an empty name, padded to 2
        out.U32(static_cast<uint32_t>(resource.data.size()));
        out.Bytes(resource.data);
        if (resource.data.size() % 2) out.U8(0);
    }
    out.Patch(lengthAt, out.size() - lengthAt - 4, 4);
}

}  // namespace

const char* StatusText(Status status) {
    switch (status) {
        case Status::Ok: return "ok";
        case Status::TooLargeForPsd: return "the document does not fit in a PSD file; write a PSB (psb=None or True)";
        case Status::TooLarge: return "the document is larger than a PSB file can hold";
        case Status::BadArgument: return "the layer description is inconsistent";
        case Status::OutOfMemory: return "not enough memory to encode the layers";
        case Status::Compression: return "the compressor failed";
        case Status::Write: return "writing the file failed";
    }
    return "unknown";
}

void EncodedLayersDeleter::operator()(EncodedLayers* layers) const { delete layers; }

Status EncodeLayers(const DocumentSpec& document, const std::vector<LayerSpec>& layers, EncodedLayersPtr& out) {
    if (!ValidDocument(document) || layers.size() > 32767) return Status::BadArgument;
    for (const LayerSpec& layer : layers) {
        if (!ValidLayer(layer, document.depth)) return Status::BadArgument;
    }
    std::vector<ChannelWork> work;
    try {
        EncodedLayersPtr encoded(new EncodedLayers);
        encoded->mode = document.mode;
        encoded->depth = document.depth;
        encoded->layers.resize(layers.size());
        for (size_t i = 0; i < layers.size(); ++i) {
            EncodedLayer& layer = encoded->layers[i];
            layer.facts = layers[i];
            layer.facts.pixels.data = nullptr;
            layer.facts.pixels.rows = nullptr;
            const bool mask = layers[i].mask.has_value();
            if (mask) layer.facts.mask->pixels.data = nullptr, layer.facts.mask->pixels.rows = nullptr;
            layer.channels.resize(layers[i].channels.size() + (mask ? 1 : 0));
            for (size_t c = 0; c < layers[i].channels.size(); ++c) {
                const ChannelSource& channel = layers[i].channels[c];
                layer.channels[c].id = channel.id;
                layer.channels[c].compression = document.compression;
                work.push_back({layers[i].pixels, {channel.source, channel.invert}, document.depth, &layer.channels[c]});
            }
            if (mask) {
                EncodedChannel& channel = layer.channels.back();
                channel.id = -2;
                channel.compression = document.compression;
                work.push_back({layers[i].mask->pixels, {0}, document.depth, &channel});
            }
        }
        const Status status = EncodeChannels(work, document.threads);
        if (status != Status::Ok) return status;
        bool holds = true;
        for (const EncodedLayer& layer : encoded->layers) {
            for (const EncodedChannel& channel : layer.channels) {
                holds = holds && channel.FitsPsd() && channel.BodyBytes(false) + 2 <= UINT32_MAX;
            }
        }
        encoded->psdHoldsThem = holds && LayerSectionBytes(*encoded, false) <= UINT32_MAX;
        out = std::move(encoded);
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

bool WritesPsb(const DocumentSpec& document, const EncodedLayers& layers) {
    if (document.psb) return *document.psb;
    return document.width > kPsdSide || document.height > kPsdSide || !layers.psdHoldsThem;
}

Status WriteDocument(int fd, const DocumentSpec& document, const std::vector<Resource>& resources,
                     const EncodedLayers& layers, const CompositeSpec* composite) {
    if (!ValidDocument(document) || layers.mode != document.mode || layers.depth != document.depth) {
        return Status::BadArgument;
    }
    const bool psb = WritesPsb(document, layers);
    if (!psb && (document.width > kPsdSide || document.height > kPsdSide || !layers.psdHoldsThem)) {
        return Status::TooLargeForPsd;
    }
    const uint16_t colorChannels = ColorChannels(document.mode);
    const uint64_t rowBytes = uint64_t(document.width) * (document.depth / 8);
    try {
        // The composite's channels, compressed as the layers are. PSD's
        // 2-byte counts cannot hold the widest 32-bit rows: those go raw.
        const bool storeAlpha = composite && composite->alpha && !layers.layers.empty();
        Compression compression = document.compression == Compression::Raw ? Compression::Raw : Compression::RLE;
        if (!composite) compression = Compression::RLE;
        if (!psb && PackBitsBound(rowBytes) > 0xFFFF) compression = Compression::Raw;
        Pixels blank;
        blank.width = document.width;
        blank.height = document.height;
        if (composite) {
            const Pixels& pixels = composite->pixels;
            if (!Fits(pixels, document.depth) || pixels.width != document.width ||
                pixels.height != document.height || pixels.channels < colorChannels) {
                return Status::BadArgument;
            }
        }
        std::vector<EncodedChannel> channels(colorChannels + (storeAlpha ? 1 : 0));
        const int32_t alphaSource = composite && composite->alphaSource >= 0 ? composite->alphaSource : colorChannels;
        if (composite && composite->alpha && static_cast<uint32_t>(alphaSource) >= composite->pixels.channels) {
            return Status::BadArgument;
        }
        std::vector<ChannelWork> work;
        for (uint16_t c = 0; c < channels.size(); ++c) {
            channels[c].id = static_cast<int16_t>(c);
            channels[c].compression = compression;
            SampleRule rule;
            if (composite && c < colorChannels) {
                rule = {c, composite->invert, composite->alpha ? alphaSource : -1, composite->srgbToLinear};
            } else if (composite) {
                rule = {alphaSource};
            }
            work.push_back({composite ? composite->pixels : blank, rule, document.depth, &channels[c]});
        }
        const Status status = EncodeChannels(work, document.threads);
        if (status != Status::Ok) return status;

        FileOut out(fd);
        ByteWriter head;
        head.Text("8BPS");
        head.U16(psb ? 2 : 1);
        head.Zeros(6);
        head.U16(static_cast<uint16_t>(channels.size()));
        head.U32(document.height);
        head.U32(document.width);
        head.U16(document.depth);
        head.U16(document.mode);
        head.U32(0);  // colour mode data
        WriteResources(head, resources);
        out.Write(head.bytes());
        WriteLayerSection(out, layers, psb, storeAlpha);

        ByteWriter image;
        image.U16(static_cast<uint16_t>(compression));
        if (compression == Compression::RLE) {
            for (const EncodedChannel& channel : channels) {
                for (uint32_t count : channel.rowCounts) {
                    if (psb) {
                        image.U32(count);
                    } else {
                        image.U16(static_cast<uint16_t>(count));
                    }
                }
            }
        }
        out.Write(image.bytes());
        for (const EncodedChannel& channel : channels) {
            for (const auto& piece : channel.pieces) out.Write(piece);
        }
        return out.Finish() ? Status::Ok : Status::Write;
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
}

}  // namespace stratafile::write
