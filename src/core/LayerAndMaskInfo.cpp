// Layer and mask information: the layer records are kept, their pixels never
// read. Damage inside the section falls back to skipping it by its length,
// so the composite is still found.

#include <cstring>

#include "BinaryFile.h"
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

}  // namespace

void PSDImage::ReadLayerAndMaskInfo() {
    const bool large = IsLargeDocument();
    header.layerAndMaskLength = ReadLength(*inputFile, large);
    if (header.layerAndMaskLength == 0) return;
    const int64_t start = inputFile->Tell();
    try {
        if (ReadLength(*inputFile, large) != 0) {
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
                sectionData.layers.push_back(ReadLayerHeader());
            }
        }
    } catch (const PSDReaderException&) {
        // Keep the records read so far and skip the section by its length.
    }
    // Stand at the section's end whether the records stopped short of it or
    // ran past it.
    inputFile->Seek(start);
    inputFile->SkipForward(header.layerAndMaskLength);
}

LayerRecord PSDImage::ReadLayerHeader() {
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
    inputFile->SkipForward(record.extraDataLength);
    return record;
}

}  // namespace stratafile
