// Layer and mask information: the layer records with the facts of their extra
// data, and where each layer's channels lie; pixels are never read here. The
// records are in the layer info, or (16 and 32-bit documents) in an 'Lr16' or
// 'Lr32' block of the additional information after it. Damage inside the
// section falls back to skipping it by its length, so the composite is still
// found.

#include <algorithm>
#include <cstring>
#include <vector>

#include "BinaryFile.h"
#include "LayerExtraData.h"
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

uint64_t Add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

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
        if (sectionData.layerCount == 0) ReadGlobalLayerInfo(infoEnd, end);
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
    for (LayerRecord& layer : sectionData.layers) {
        for (ChannelInfo& channel : layer.channelInfos) {
            channel.dataOffset = offset;
            uint8_t field[2];
            if (channel.dataLength >= 2 && Add(offset, 2) <= end && inputFile->ReadAt(offset, field, 2) == 2) {
                channel.compression = static_cast<uint16_t>(field[0] << 8 | field[1]);
            }
            offset = Add(offset, channel.dataLength);
        }
    }
}

void PSDImage::ReadGlobalLayerInfo(uint64_t infoEnd, uint64_t end) {
    const bool large = IsLargeDocument();
    inputFile->Seek(static_cast<int64_t>(std::min<uint64_t>(infoEnd, INT64_MAX)));
    uint32_t maskLength = 0;  // the global layer mask information
    inputFile->ExtractData(maskLength);
    inputFile->SkipForward(maskLength);
    while (Add(Position(*inputFile), 12) <= end) {
        uint8_t signature[4];
        uint8_t key[4];
        inputFile->ExtractData(signature, 4);
        if (std::memcmp(signature, "8BIM", 4) != 0 && std::memcmp(signature, "8B64", 4) != 0) return;
        inputFile->ExtractData(key, 4);
        const uint64_t length = large && HasLongLength(key) ? ReadLength(*inputFile, true) : ReadLength(*inputFile, false);
        const uint64_t blockEnd = std::min(Add(Position(*inputFile), length), end);
        if (std::memcmp(key, "Lr16", 4) == 0 || std::memcmp(key, "Lr32", 4) == 0 || std::memcmp(key, "Layr", 4) == 0) {
            ReadLayerInfo(blockEnd);
            return;
        }
        inputFile->SkipForward(length + length % 2);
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
    ReadLayerExtraData(record, extra, large);
    return record;
}

}  // namespace stratafile
