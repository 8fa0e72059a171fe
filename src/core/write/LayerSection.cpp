#include "write/LayerSection.h"

#include <algorithm>

#include "write/ByteWriter.h"

namespace stratafile::write {

namespace {

bool Empty(const EncodedChannel& channel) { return channel.rows == 0 || channel.rowBytes == 0; }

uint64_t ChannelBytes(const EncodedChannel& channel, bool psb) {
    return Empty(channel) ? 2 : 2 + channel.BodyBytes(psb);
}

uint8_t Flags(const LayerSpec& layer) {
    uint8_t flags = 0x08;  // bit 4 below means something
    if (layer.locks & 1) flags |= 0x01;
    if (!layer.visible) flags |= 0x02;
    if (layer.section != Section::None) flags |= 0x10;  // its pixels do not show
    return flags;
}

// An additional-information block, its data padded to 4 bytes.
void Block(ByteWriter& out, const char (&key)[5], const ByteWriter& data) {
    out.Text("8BIM");
    out.Text(std::string_view(key, 4));
    const size_t padded = (data.size() + 3) & ~size_t{3};
    out.U32(static_cast<uint32_t>(padded));
    out.Bytes(data.bytes());
    out.Zeros(padded - data.size());
}

void Box(ByteWriter& out, int32_t left, int32_t top, const Pixels& pixels) {
    if (pixels.width == 0 || pixels.height == 0) {
        out.Zeros(16);  // a layer without pixels, as Photoshop stores one
        return;
    }
    out.U32(static_cast<uint32_t>(top));
    out.U32(static_cast<uint32_t>(left));
    out.U32(static_cast<uint32_t>(top + static_cast<int32_t>(pixels.height)));
    out.U32(static_cast<uint32_t>(left + static_cast<int32_t>(pixels.width)));
}

ByteWriter ExtraData(const LayerSpec& layer, uint16_t colorChannels) {
    ByteWriter extra;
    if (layer.mask) {
        const MaskSpec& mask = *layer.mask;
        extra.U32(20);
        Box(extra, mask.left, mask.top, mask.pixels);
        extra.U8(mask.defaultColor);
        extra.U8(mask.disabled ? 0x02 : 0);
        extra.Zeros(2);
    } else {
        extra.U32(0);
    }
    // Blending ranges: the whole range, for the composite grey and each channel.
    extra.U32((colorChannels + 1u) * 8u);
    for (uint32_t i = 0; i < (colorChannels + 1u) * 2u; ++i) extra.U32(0x0000FFFF);
    const size_t nameStart = extra.size();
    const size_t nameLength = std::min<size_t>(layer.legacyName.size(), 255);
    extra.U8(static_cast<uint8_t>(nameLength));
    extra.Text(std::string_view(layer.legacyName).substr(0, nameLength));
    extra.PadFrom(nameStart, 4);

    ByteWriter unicode;
    unicode.U32(static_cast<uint32_t>(layer.name.size()));
    for (char16_t unit : layer.name) unicode.U16(static_cast<uint16_t>(unit));
    Block(extra, "luni", unicode);
    if (layer.section != Section::None) {
        ByteWriter divider;
        divider.U32(static_cast<uint32_t>(layer.section));
        if (layer.section != Section::Divider) {
            divider.Text("8BIM");
            divider.Bytes(layer.blendMode);
        }
        Block(extra, "lsct", divider);
    }
    if (layer.fillOpacity) {
        ByteWriter fill;
        fill.U8(*layer.fillOpacity);
        Block(extra, "iOpa", fill);
    }
    if (layer.locks) {
        ByteWriter locks;
        locks.U32(layer.locks);
        Block(extra, "lspf", locks);
    }
    if (layer.colorTag) {
        ByteWriter tag;
        tag.U16(layer.colorTag);
        tag.Zeros(6);
        Block(extra, "lclr", tag);
    }
    return extra;
}

ByteWriter Record(const EncodedLayer& layer, uint16_t colorChannels, bool psb) {
    const LayerSpec& facts = layer.facts;
    ByteWriter out;
    Box(out, facts.left, facts.top, facts.pixels);
    out.U16(static_cast<uint16_t>(layer.channels.size()));
    for (const EncodedChannel& channel : layer.channels) {
        out.U16(static_cast<uint16_t>(channel.id));
        out.Length(ChannelBytes(channel, psb), psb);
    }
    out.Text("8BIM");
    out.Bytes(facts.blendMode);
    out.U8(facts.opacity);
    out.U8(facts.clipping ? 1 : 0);
    out.U8(Flags(facts));
    out.U8(0);
    const ByteWriter extra = ExtraData(facts, colorChannels);
    out.U32(static_cast<uint32_t>(extra.size()));
    out.Bytes(extra.bytes());
    return out;
}

uint16_t ColorChannels(uint16_t mode) { return mode == 4 ? 4 : mode == 1 ? 1 : 3; }

struct Layout {
    std::vector<ByteWriter> records;
    uint64_t info = 0;        // the layer info: count, records, channel data
    uint64_t infoPadded = 0;  // to a multiple of 4
    uint64_t section = 0;     // everything after the section's length field
};

Layout Plan(const EncodedLayers& layers, bool psb) {
    Layout layout;
    if (layers.layers.empty()) return layout;
    const uint16_t colorChannels = ColorChannels(layers.mode);
    layout.info = 2;
    for (const EncodedLayer& layer : layers.layers) {
        layout.records.push_back(Record(layer, colorChannels, psb));
        layout.info += layout.records.back().size();
        for (const EncodedChannel& channel : layer.channels) layout.info += ChannelBytes(channel, psb);
    }
    layout.infoPadded = (layout.info + 3) & ~uint64_t{3};
    const uint64_t lengthField = psb ? 8 : 4;
    if (layers.depth == 8) {
        layout.section = lengthField + layout.infoPadded + 4;
    } else {
        layout.section = lengthField + 4 + 8 + lengthField + layout.infoPadded;
    }
    return layout;
}

}  // namespace

void WriteChannelBody(FileOut& out, const EncodedChannel& channel, bool psb) {
    ByteWriter head;
    if (Empty(channel)) {
        head.U16(static_cast<uint16_t>(Compression::Raw));
        out.Write(head.bytes());
        return;
    }
    head.U16(static_cast<uint16_t>(channel.compression));
    if (channel.compression == Compression::RLE) {
        for (uint32_t count : channel.rowCounts) {
            if (psb) {
                head.U32(count);
            } else {
                head.U16(static_cast<uint16_t>(count));
            }
        }
    }
    if (channel.compression == Compression::Zip) head.Bytes(kZlibHeader);
    out.Write(head.bytes());
    for (const auto& piece : channel.pieces) out.Write(piece);
    if (channel.compression == Compression::Zip) {
        ByteWriter tail;
        tail.U32(channel.adler);
        out.Write(tail.bytes());
    }
}

uint64_t LayerSectionBytes(const EncodedLayers& layers, bool psb) {
    return (psb ? 8 : 4) + Plan(layers, psb).section;
}

void WriteLayerSection(FileOut& out, const EncodedLayers& layers, bool psb, bool mergedAlpha) {
    const Layout layout = Plan(layers, psb);
    ByteWriter head;
    head.Length(layout.section, psb);
    if (layers.layers.empty()) {
        out.Write(head.bytes());
        return;
    }
    if (layers.depth == 8) {
        head.Length(layout.infoPadded, psb);
    } else {
        head.Length(0, psb);  // no layer info here: it is in the block
        head.U32(0);          // global layer mask info
        head.Text("8BIM");
        head.Text(layers.depth == 16 ? "Lr16" : "Lr32");
        head.Length(layout.infoPadded, psb);
    }
    const auto count = static_cast<int16_t>(layers.layers.size());
    head.U16(static_cast<uint16_t>(mergedAlpha ? -count : count));
    out.Write(head.bytes());
    for (const ByteWriter& record : layout.records) out.Write(record.bytes());
    for (const EncodedLayer& layer : layers.layers) {
        for (const EncodedChannel& channel : layer.channels) WriteChannelBody(out, channel, psb);
    }
    ByteWriter tail;
    tail.Zeros(layout.infoPadded - layout.info);
    if (layers.depth == 8) tail.U32(0);  // global layer mask info
    out.Write(tail.bytes());
}

}  // namespace stratafile::write
