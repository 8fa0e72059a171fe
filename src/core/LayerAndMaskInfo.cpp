// Layer and mask information: the layer records are kept, their pixels never
// read. Damage inside the section falls back to skipping it by its length,
// so the composite is still found.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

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

bool BlockSignature(const uint8_t* p) { return std::memcmp(p, "8BIM", 4) == 0 || std::memcmp(p, "8B64", 4) == 0; }

// PSB widens the length of these keys to 8 bytes.
bool WideKey(const uint8_t* key) {
    static constexpr const char* kWide[] = {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn",
                                            "Alph", "FMsk", "lnk2", "FEid", "FXid", "PxSD"};
    for (const char* wide : kWide) {
        if (std::memcmp(key, wide, 4) == 0) return true;
    }
    return false;
}

uint64_t BigEndian(const uint8_t* p, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value = value << 8 | p[i];
    return value;
}

}  // namespace

void PSDImage::ReadLayerExtraData(uint64_t from, uint64_t end) {
    end = std::min<uint64_t>(end, inputFile->Size());
    // The global layer mask info comes first: a 4-byte length and its data.
    uint8_t field[12];
    if (from > end || end - from < 4 || inputFile->ReadAt(from, field, 4) != 4) return;
    uint64_t position = from + 4 + BigEndian(field, 4);
    const bool large = IsLargeDocument();
    // Each block takes at least 12 bytes, so the walk ends.
    while (position <= end && end - position >= 12) {
        if (inputFile->ReadAt(position, field, 12) != 12 || !BlockSignature(field)) return;
        const uint8_t* key = field + 4;
        const uint64_t lengthSize = large && WideKey(key) ? 8 : 4;
        uint8_t lengthBytes[8];
        if (inputFile->ReadAt(position + 8, lengthBytes, lengthSize) != lengthSize) return;
        const uint64_t data = position + 8 + lengthSize;
        const uint64_t length = BigEndian(lengthBytes, lengthSize);
        if (data > end || length > end - data) return;
        if ((std::memcmp(key, "Lr16", 4) == 0 || std::memcmp(key, "Lr32", 4) == 0) && length >= 2) {
            uint8_t count[2];
            if (inputFile->ReadAt(data, count, 2) != 2) return;
            const auto stored = static_cast<int16_t>(count[0] << 8 | count[1]);
            if (sectionData.layerCount == 0) sectionData.layerCount = static_cast<uint16_t>(std::abs(int32_t(stored)));
            if (stored < 0) hasMergedAlpha = true;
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

void PSDImage::ReadLayerAndMaskInfo() {
    const bool large = IsLargeDocument();
    header.layerAndMaskLength = ReadLength(*inputFile, large);
    if (header.layerAndMaskLength == 0) return;
    const int64_t start = inputFile->Tell();
    std::optional<uint64_t> layerInfoLength;
    try {
        layerInfoLength = ReadLength(*inputFile, large);
        if (*layerInfoLength != 0) {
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
    // Only 16- and 32-bit documents keep layers in the extra data.
    if (layerInfoLength && start >= 0 && (header.depth == 16 || header.depth == 32)) {
        const uint64_t lengthSize = large ? 8 : 4;
        const uint64_t section = header.layerAndMaskLength;
        if (section >= lengthSize && *layerInfoLength <= section - lengthSize) {
            ReadLayerExtraData(uint64_t(start) + lengthSize + *layerInfoLength, uint64_t(start) + section);
        }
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
