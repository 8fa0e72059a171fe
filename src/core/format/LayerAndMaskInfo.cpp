// Layer and mask information: the layer records with the facts of their extra
// data, and where each layer's channels lie; pixels are never read here. The
// records are in the layer info, or (16 and 32-bit documents) in an 'Lr16' or
// 'Lr32' block of the additional information after it. Damage inside the
// section falls back to skipping it by its length, so the composite is still
// found.

#include <algorithm>
#include <cstring>
#include <vector>

#include "io/BinaryFile.h"
#include "format/LayerExtraData.h"
#include "stratafile/PSDImage.h"

namespace stratafile {

namespace {

// PSB widens the section lengths and the layers' channel data lengths.
uint64_t ReadLength(InputBinaryFile& input, bool large) {
    if (large) {
        uint64_t value = 0;
        input.ExtractData(value);
        return value;
    }
    uint32_t value = 0;
    input.ExtractData(value);
    return value;
}

constexpr uint64_t kFieldWindow = 64 * 1024;  // channel data read at once for the compression fields

uint64_t Add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

bool BlockSignature(const uint8_t* p) { return std::memcmp(p, "8BIM", 4) == 0 || std::memcmp(p, "8B64", 4) == 0; }

uint64_t BigEndian(const uint8_t* p, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value = value << 8 | p[i];
    return value;
}

uint64_t Position(const InputBinaryFile& input) { return static_cast<uint64_t>(std::max<int64_t>(0, input.Tell())); }

// Records are stored bottom first; a group's record comes after its
// contents, which a group-end divider opens.
void LinkGroups(std::vector<LayerRecord>& layers) {
    std::vector<uint32_t> open;  // enclosing groups, innermost last
    for (size_t i = layers.size(); i-- > 0;) {
        LayerRecord& layer = layers[i];
        layer.parent = open.empty() ? std::nullopt : std::optional<uint32_t>(open.back());
        if (layer.kind == LayerKind::Group) {
            open.push_back(static_cast<uint32_t>(i));
        } else if (layer.kind == LayerKind::GroupEnd && !open.empty()) {
            open.pop_back();
        }
    }
}

}  // namespace

void PSDImage::ReadLayerAndMaskInfo() {
    const bool large = IsLargeDocument();
    header.layerAndMaskLength = ReadLength(*inputFile, large);
    if (header.layerAndMaskLength == 0) return;
    const int64_t start = inputFile->Tell();
    const uint64_t end = Add(static_cast<uint64_t>(start), header.layerAndMaskLength);
    try {
        const uint64_t infoLength = ReadLength(*inputFile, large);
        const uint64_t infoEnd = Add(Position(*inputFile), infoLength);
        if (infoLength != 0) ReadLayerInfo(infoEnd);
        // 16 and 32-bit documents keep their layers after the layer info;
        // every document its patterns.
        ReadGlobalLayerInfo(infoEnd, end, sectionData.layerCount == 0 && (header.depth == 16 || header.depth == 32));
    } catch (const PSDReaderException&) {
        // Keep the records read so far and skip the section by its length.
    }
    LinkGroups(sectionData.layers);
    // Stand at the section's end whether the records stopped short of it or
    // ran past it.
    inputFile->Seek(start);
    inputFile->SkipForward(header.layerAndMaskLength);
}

void PSDImage::ReadLayerInfo(uint64_t end) {
    hasMergedAlpha = false;
    int16_t count = 0;
    inputFile->ExtractData(count);
    if (count < 0) {
        sectionData.layerCount = static_cast<uint16_t>(-static_cast<int32_t>(count));
        hasMergedAlpha = true;
    } else {
        sectionData.layerCount = static_cast<uint16_t>(count);
    }
    for (uint32_t i = 0; i < sectionData.layerCount; ++i) {
        sectionData.layers.push_back(ReadLayerHeader(end));
    }
    // The channels' data follows the records: layer by layer, each layer's
    // channels in record order.
    uint64_t offset = Position(*inputFile);
    sectionData.channelDataEnd = end;
    std::vector<ChannelInfo*> stored;
    for (LayerRecord& layer : sectionData.layers) {
        for (ChannelInfo& channel : layer.channelInfos) {
            channel.dataOffset = offset;
            if (channel.dataLength >= 2 && Add(offset, 2) <= end) stored.push_back(&channel);
            offset = Add(offset, channel.dataLength);
        }
    }
    ReadCompressionFields(stored);
}

void PSDImage::ReadCompressionFields(const std::vector<ChannelInfo*>& channels) const {
    // One read covers the fields of the channels that start close together
    // (small layers); a channel far from the next costs a read of its own.
    std::vector<uint8_t> window;
    for (size_t i = 0; i < channels.size();) {
        const uint64_t start = channels[i]->dataOffset;
        size_t last = i;
        while (last + 1 < channels.size() && channels[last + 1]->dataOffset + 2 - start <= kFieldWindow) ++last;
        const uint64_t length = channels[last]->dataOffset + 2 - start;
        window.resize(static_cast<size_t>(length));
        const uint64_t got = inputFile->ReadAt(start, window.data(), length);
        for (; i <= last; ++i) {
            const uint64_t at = channels[i]->dataOffset - start;
            if (at + 2 <= got) channels[i]->compression = static_cast<uint16_t>(window[at] << 8 | window[at + 1]);
        }
    }
}

void PSDImage::ReadGlobalLayerInfo(uint64_t infoEnd, uint64_t end, bool layersHere) {
    // Found by positional reads, so damage in the blocks changes nothing else.
    end = std::min(end, inputFile->Size());
    uint8_t field[12];
    // The global layer mask info comes first: a 4-byte length and its data.
    if (infoEnd > end || end - infoEnd < 4 || inputFile->ReadAt(infoEnd, field, 4) != 4) return;
    const bool large = IsLargeDocument();
    uint64_t position = Add(infoEnd + 4, BigEndian(field, 4));
    // Each block takes at least 12 bytes, so the walk ends.
    while (position <= end && end - position >= 12) {
        if (inputFile->ReadAt(position, field, 12) != 12 || !BlockSignature(field)) return;
        const uint8_t* key = field + 4;
        const uint64_t lengthSize = large && HasLongLength(std::span<const uint8_t>(key, 4)) ? 8 : 4;
        uint8_t lengthBytes[8];
        if (inputFile->ReadAt(position + 8, lengthBytes, lengthSize) != lengthSize) return;
        const uint64_t data = position + 8 + lengthSize;
        const uint64_t length = BigEndian(lengthBytes, lengthSize);
        if (data > end || length > end - data) return;
        if (layersHere && (std::memcmp(key, "Lr16", 4) == 0 || std::memcmp(key, "Lr32", 4) == 0)) {
            layersHere = false;
            inputFile->Seek(static_cast<int64_t>(data));
            ReadLayerInfo(data + length);
        } else if (std::memcmp(key, "Patt", 4) == 0 || std::memcmp(key, "Pat2", 4) == 0 ||
                   std::memcmp(key, "Pat3", 4) == 0) {
            sectionData.patternBlocks.emplace_back(data, length);
        }
        // Writers pad the data to 4 bytes, or to 2, or not at all: the next
        // block is where a signature follows.
        const uint64_t exact = data + length;
        position = exact;
        for (uint64_t padded : {data + ((length + 3) & ~uint64_t{3}), data + ((length + 1) & ~uint64_t{1})}) {
            uint8_t next[4];
            if (padded != exact && padded <= end && end - padded >= 12 && inputFile->ReadAt(padded, next, 4) == 4 &&
                BlockSignature(next)) {
                position = padded;
                break;
            }
        }
    }
}

LayerRecord PSDImage::ReadLayerHeader(uint64_t end) {
    const bool large = IsLargeDocument();
    LayerRecord record;
    inputFile->ExtractData(record.top);
    inputFile->ExtractData(record.left);
    inputFile->ExtractData(record.bottom);
    inputFile->ExtractData(record.right);
    inputFile->ExtractData(record.channelCount);
    inputFile->Require(uint64_t(record.channelCount) * (large ? 10 : 6), ReadKind::Number);
    record.channelInfos.resize(record.channelCount);
    for (auto& channel : record.channelInfos) {
        inputFile->ExtractData(channel.channelId);
        channel.dataLength = ReadLength(*inputFile, large);
    }
    inputFile->ExtractData(record.blendSignature.data(), record.blendSignature.size());
    if (std::memcmp(record.blendSignature.data(), "8BIM", 4) != 0) {
        throw PSD_ERROR("PSDImage::ReadLayerHeader", ErrorCode::BlendSignature)
            .Append("The layer blend signature ")
            .Append(std::string(record.blendSignature.begin(), record.blendSignature.end()))
            .Append(" is invalid");
    }
    inputFile->ExtractData(record.blendModeKey.data(), record.blendModeKey.size());
    inputFile->ExtractData(record.opacity);
    inputFile->ExtractData(record.clipping);
    inputFile->ExtractData(record.flags);
    record.transparencyProtected = (record.flags & 0x01) != 0;
    record.visible = (record.flags & 0x02) == 0;
    inputFile->Skip(1);
    inputFile->ExtractData(record.extraDataLength);
    // The part of the extra data that the file and the layer info hold is
    // read for its facts; the cursor ends after the whole stated length.
    const uint64_t here = Position(*inputFile);
    const uint64_t held =
        std::min<uint64_t>({record.extraDataLength, inputFile->Remaining(), end > here ? end - here : 0});
    std::vector<uint8_t> extra(held);
    inputFile->ExtractData(extra.data(), held);
    inputFile->SkipForward(record.extraDataLength - held);
    ReadLayerExtraData(record, extra, large, header.mode);
    return record;
}

}  // namespace stratafile
