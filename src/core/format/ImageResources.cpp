// Image resources: the resolution info, the IPTC-NAA record, the version info
// and the extra channels' names are read; every block's place is kept, so its
// data can be read later.

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "format/AlphaNames.h"
#include "format/IPTC.h"
#include "io/BinaryFile.h"
#include "stratafile/PSDImage.h"

namespace stratafile {

namespace {
constexpr uint32_t kResolutionInfoSize = 16;
constexpr uint32_t kVersionInfoPrefix = 5;  // version, then "has real merged data"
constexpr uint32_t kThumbnailHeaderSize = 28;

uint32_t BigEndian32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
}  // namespace

void PSDImage::ReadImageResources() {
    header.imageResourcesLength = 0;
    inputFile->ExtractData(header.imageResourcesLength);
    const uint64_t length = header.imageResourcesLength;
    uint64_t consumed = 0;
    while (consumed + 1 < length) {
        uint8_t signature[4];
        uint16_t id = 0;
        uint8_t nameLength = 0;
        consumed += inputFile->ExtractData(signature, sizeof signature);
        consumed += inputFile->ExtractData(id);
        consumed += inputFile->ExtractData(nameLength);
        if (nameLength == 0) {
            consumed += inputFile->Skip(1);
        } else {
            uint8_t name[255];
            consumed += inputFile->ExtractData(name, nameLength);
            if (nameLength % 2 == 0) consumed += inputFile->Skip(1);
        }
        uint32_t size = 0;
        consumed += inputFile->ExtractData(size);
        if (std::memcmp(signature, "8BIM", 4) != 0) {
            inputFile->SkipForward(size);
            consumed += size;
        } else {
            resources.push_back(ResourceBlock{id, static_cast<uint64_t>(inputFile->Tell()), size});
            consumed += ProcessImageResource(id, size);
        }
        if (size % 2 != 0) consumed += inputFile->Skip(1);
    }
}

uint64_t PSDImage::ProcessImageResource(uint16_t id, uint32_t size) {
    const auto resource = static_cast<ResourceId>(id);
    if (resource == ResourceId::ResolutionInfo && size >= kResolutionInfoSize) {
        inputFile->ExtractData(resolutionInfo.hRes);
        inputFile->ExtractData(resolutionInfo.hResUnit);
        inputFile->ExtractData(resolutionInfo.widthUnit);
        inputFile->ExtractData(resolutionInfo.vRes);
        inputFile->ExtractData(resolutionInfo.vResUnit);
        inputFile->ExtractData(resolutionInfo.heightUnit);
        hasResolutionInfo = true;
        // A longer block keeps the walk aligned on the next one.
        inputFile->SkipForward(size - kResolutionInfoSize);
        return size;
    }
    if (resource == ResourceId::IPTCRecord) return ProcessIPTCInfos(size);
    // Names are optional: a block the file cannot back is stepped over as before.
    if ((resource == ResourceId::AlphaNames || resource == ResourceId::UnicodeAlphaNames) &&
        size <= inputFile->Remaining()) {
        std::vector<uint8_t> data(size);
        inputFile->ExtractData(data.data(), size);
        if (resource == ResourceId::UnicodeAlphaNames) unicodeAlphaNames = ParseUnicodeNames(data);
        else alphaNames = ParsePascalNames(data);
        return size;
    }
    if (resource == ResourceId::GlobalAngle && size >= 4 && size <= inputFile->Remaining() && !globalAngle) {
        int32_t degrees = 0;
        inputFile->ExtractData(degrees);
        globalAngle = degrees;
        inputFile->SkipForward(size - 4);
        return size;
    }
    if (resource == ResourceId::VersionInfo && size >= kVersionInfoPrefix && !hasRealComposite) {
        uint32_t version = 0;
        uint8_t hasRealMergedData = 0;
        inputFile->ExtractData(version);
        inputFile->ExtractData(hasRealMergedData);
        hasRealComposite = hasRealMergedData != 0;
        inputFile->SkipForward(size - kVersionInfoPrefix);
        return size;
    }
    inputFile->SkipForward(size);
    return size;
}

const ResourceBlock* PSDImage::FindResource(uint16_t id) const {
    for (const ResourceBlock& block : resources) {
        if (block.id == id) return &block;
    }
    return nullptr;
}

std::optional<std::vector<uint8_t>> PSDImage::GetResource(uint16_t id) const {
    const ResourceBlock* block = FindResource(id);
    if (!block) return std::nullopt;
    // The walk may have stepped past the end of the file: check before allocating.
    if (block->offset > inputFile->Size() || block->size > inputFile->Size() - block->offset) {
        throw PSD_ERROR("PSDImage::GetResource", ErrorCode::Extraction).Append(Message::BufferExtraction);
    }
    std::vector<uint8_t> data(block->size);
    if (inputFile->ReadAt(block->offset, data.data(), data.size()) != data.size()) {
        throw PSD_ERROR("PSDImage::GetResource", ErrorCode::Extraction).Append(Message::BufferExtraction);
    }
    return data;
}

std::optional<Thumbnail> PSDImage::GetThumbnail(bool withData) const {
    const ResourceBlock* block = FindResource(static_cast<uint16_t>(ResourceId::Thumbnail));
    if (!block) block = FindResource(static_cast<uint16_t>(ResourceId::ThumbnailBGR));
    if (!block) return std::nullopt;
    uint8_t head[kThumbnailHeaderSize];
    if (block->size < kThumbnailHeaderSize ||
        inputFile->ReadAt(block->offset, head, sizeof head) != sizeof head) {
        throw PSD_ERROR("PSDImage::GetThumbnail", ErrorCode::Extraction).Append(Message::DataExtraction);
    }
    Thumbnail thumbnail;
    thumbnail.resource = block->id;
    thumbnail.format = BigEndian32(head);
    thumbnail.width = BigEndian32(head + 4);
    thumbnail.height = BigEndian32(head + 8);
    thumbnail.widthBytes = BigEndian32(head + 12);
    thumbnail.bitsPerPixel = static_cast<uint16_t>(head[24] << 8 | head[25]);
    if (withData) {
        std::vector<uint8_t> data = *GetResource(block->id);
        thumbnail.data.assign(data.begin() + kThumbnailHeaderSize, data.end());
    }
    return thumbnail;
}

uint64_t PSDImage::ProcessIPTCInfos(uint32_t size) {
    constexpr uint8_t kTagMarker = 0x1C;
    constexpr uint8_t kApplicationRecord = 2;
    uint64_t consumed = 0;
    std::vector<uint8_t> data;
    while (consumed < size) {
        uint8_t marker = 0;
        consumed += inputFile->ExtractData(marker);
        if (marker == 0) {
            // Zero fill after the last dataset ends the record.
            inputFile->SkipForward(size - consumed);
            consumed = size;
            break;
        }
        uint8_t record = 0;
        consumed += inputFile->ExtractData(record);
        if (marker != kTagMarker) {
            throw PSD_ERROR("PSDImage::ProcessIPTCInfos", ErrorCode::IPTCSignature).Append(Message::IPTCSignature);
        }
        uint8_t dataset = 0;
        uint16_t dataLength = 0;
        consumed += inputFile->ExtractData(dataset);
        consumed += inputFile->ExtractData(dataLength);
        inputFile->Require(dataLength, ReadKind::Buffer);
        data.assign(dataLength, 0);
        consumed += inputFile->ExtractData(data.data(), dataLength);
        // Other records, the record version and datasets without a name are
        // read and dropped.
        if (record != kApplicationRecord || dataset == 0) continue;
        auto name = IPTC::FindIPTCTagName(dataset);
        if (!name) continue;
        const auto end = std::find(data.begin(), data.end(), uint8_t{0});
        iptcInfos.emplace(std::move(*name), std::string(data.begin(), end));
    }
    return consumed;
}

}  // namespace stratafile
