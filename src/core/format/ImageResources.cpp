// Image resources: the resolution info, the IPTC-NAA record, the version info
// and the extra channels' names are read; every block's place is kept, so its
// data can be read later.

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "comps/LayerComps.h"
#include "format/AlphaNames.h"
#include "format/IPTC.h"
#include "format/Sections.h"
#include "format/SlicesAndGuides.h"
#include "io/BinaryFile.h"

namespace stratafile {

namespace {
constexpr uint32_t kResolutionInfoSize = 16;
constexpr uint32_t kVersionInfoPrefix = 5;  // version, then "has real merged data"
constexpr uint32_t kThumbnailHeaderSize = 28;

uint32_t BigEndian32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// A resource's loader reads the facts of its block at the cursor and returns
// the bytes it consumed, or nothing to leave the block (too short, too long
// for the file, or seen before) to be stepped over.
using ResourceLoader = std::optional<uint64_t> (*)(DocumentData& doc, uint32_t size);

std::optional<uint64_t> LoadResolutionInfo(DocumentData& doc, uint32_t size) {
    if (size < kResolutionInfoSize) return std::nullopt;
    ResolutionInfo& info = doc.resolutionInfo;
    doc.inputFile->ExtractData(info.hRes);
    doc.inputFile->ExtractData(info.hResUnit);
    doc.inputFile->ExtractData(info.widthUnit);
    doc.inputFile->ExtractData(info.vRes);
    doc.inputFile->ExtractData(info.vResUnit);
    doc.inputFile->ExtractData(info.heightUnit);
    doc.hasResolutionInfo = true;
    // A longer block keeps the walk aligned on the next one.
    doc.inputFile->SkipForward(size - kResolutionInfoSize);
    return size;
}

// A block's bytes; optional facts: a block the file cannot back is stepped over.
std::optional<std::vector<uint8_t>> ReadNames(DocumentData& doc, uint32_t size) {
    if (size > doc.inputFile->Remaining()) return std::nullopt;
    std::vector<uint8_t> data(size);
    doc.inputFile->ExtractData(data.data(), size);
    return data;
}

std::optional<uint64_t> LoadAlphaNames(DocumentData& doc, uint32_t size) {
    std::optional<std::vector<uint8_t>> data = ReadNames(doc, size);
    if (!data) return std::nullopt;
    doc.alphaNames = ParsePascalNames(*data);
    return size;
}

std::optional<uint64_t> LoadUnicodeAlphaNames(DocumentData& doc, uint32_t size) {
    std::optional<std::vector<uint8_t>> data = ReadNames(doc, size);
    if (!data) return std::nullopt;
    doc.unicodeAlphaNames = ParseUnicodeNames(*data);
    return size;
}

// The global light's angle and altitude: a whole number of degrees each,
// the first of each resource kept.
std::optional<uint64_t> LoadDegrees(DocumentData& doc, uint32_t size, std::optional<int32_t>& into) {
    if (size < 4 || size > doc.inputFile->Remaining() || into) return std::nullopt;
    int32_t degrees = 0;
    doc.inputFile->ExtractData(degrees);
    into = degrees;
    doc.inputFile->SkipForward(size - 4);
    return size;
}

std::optional<uint64_t> LoadGlobalAngle(DocumentData& doc, uint32_t size) {
    return LoadDegrees(doc, size, doc.globalAngle);
}

std::optional<uint64_t> LoadGlobalAltitude(DocumentData& doc, uint32_t size) {
    return LoadDegrees(doc, size, doc.globalAltitude);
}

std::optional<uint64_t> LoadVersionInfo(DocumentData& doc, uint32_t size) {
    if (size < kVersionInfoPrefix || doc.hasRealComposite) return std::nullopt;
    uint32_t version = 0;
    uint8_t hasRealMergedData = 0;
    doc.inputFile->ExtractData(version);
    doc.inputFile->ExtractData(hasRealMergedData);
    doc.hasRealComposite = hasRealMergedData != 0;
    doc.inputFile->SkipForward(size - kVersionInfoPrefix);
    return size;
}

std::optional<uint64_t> LoadLayerGroups(DocumentData& doc, uint32_t size) {
    std::optional<std::vector<uint8_t>> data = ReadNames(doc, size);
    if (!data) return std::nullopt;
    doc.layerGroups.clear();
    for (size_t i = 0; i + 1 < data->size(); i += 2) doc.layerGroups.push_back(uint16_t((*data)[i] << 8 | (*data)[i + 1]));
    return size;
}

std::optional<uint64_t> LoadGuides(DocumentData& doc, uint32_t size) {
    std::optional<std::vector<uint8_t>> data = ReadNames(doc, size);
    if (!data) return std::nullopt;
    doc.guides = ParseGuides(*data);
    return size;
}

std::optional<uint64_t> LoadSlices(DocumentData& doc, uint32_t size) {
    std::optional<std::vector<uint8_t>> data = ReadNames(doc, size);
    if (!data) return std::nullopt;
    doc.slices = ParseSlices(*data);
    return size;
}

std::optional<uint64_t> LoadLayerComps(DocumentData& doc, uint32_t size) {
    std::optional<std::vector<uint8_t>> data = ReadNames(doc, size);
    if (!data) return std::nullopt;
    doc.layerComps = ParseLayerComps(*data);
    return size;
}

// The IPTC-NAA record: the application record's named datasets, each up to
// its first zero byte.
std::optional<uint64_t> LoadIPTCRecord(DocumentData& doc, uint32_t size) {
    constexpr uint8_t kTagMarker = 0x1C;
    constexpr uint8_t kApplicationRecord = 2;
    uint64_t consumed = 0;
    std::vector<uint8_t> data;
    while (consumed < size) {
        uint8_t marker = 0;
        consumed += doc.inputFile->ExtractData(marker);
        if (marker == 0) {
            // Zero fill after the last dataset ends the record.
            doc.inputFile->SkipForward(size - consumed);
            consumed = size;
            break;
        }
        uint8_t record = 0;
        consumed += doc.inputFile->ExtractData(record);
        if (marker != kTagMarker) {
            throw PSD_ERROR("PSDImage::ProcessIPTCInfos", ErrorCode::IPTCSignature).Append(Message::IPTCSignature);
        }
        uint8_t dataset = 0;
        uint16_t dataLength = 0;
        consumed += doc.inputFile->ExtractData(dataset);
        consumed += doc.inputFile->ExtractData(dataLength);
        doc.inputFile->Require(dataLength, ReadKind::Buffer);
        data.assign(dataLength, 0);
        consumed += doc.inputFile->ExtractData(data.data(), dataLength);
        // Other records, the record version and datasets without a name are
        // read and dropped.
        if (record != kApplicationRecord || dataset == 0) continue;
        auto name = IPTC::FindIPTCTagName(dataset);
        if (!name) continue;
        const auto end = std::find(data.begin(), data.end(), uint8_t{0});
        doc.iptcInfos.emplace(std::move(*name), std::string(data.begin(), end));
    }
    return consumed;
}

// The resources whose facts opening reads. Every other block is stepped over,
// its place kept so GetResource can read it later. To read one more: write
// its loader above, then add its id and loader here.
constexpr struct {
    ResourceId id;
    ResourceLoader load;
} kResourceLoaders[] = {
    {ResourceId::ResolutionInfo, LoadResolutionInfo},
    {ResourceId::IPTCRecord, LoadIPTCRecord},
    {ResourceId::AlphaNames, LoadAlphaNames},
    {ResourceId::UnicodeAlphaNames, LoadUnicodeAlphaNames},
    {ResourceId::GlobalAngle, LoadGlobalAngle},
    {ResourceId::GlobalAltitude, LoadGlobalAltitude},
    {ResourceId::VersionInfo, LoadVersionInfo},
    {ResourceId::LayerGroups, LoadLayerGroups},
    {ResourceId::GridAndGuides, LoadGuides},
    {ResourceId::Slices, LoadSlices},
    {ResourceId::LayerComps, LoadLayerComps},
};

uint64_t LoadResource(DocumentData& doc, uint16_t id, uint32_t size) {
    for (const auto& loader : kResourceLoaders) {
        if (static_cast<uint16_t>(loader.id) != id) continue;
        if (std::optional<uint64_t> consumed = loader.load(doc, size)) return *consumed;
        break;
    }
    doc.inputFile->SkipForward(size);
    return size;
}

}  // namespace

void ReadImageResources(DocumentData& doc) {
    doc.header.imageResourcesLength = 0;
    doc.inputFile->ExtractData(doc.header.imageResourcesLength);
    const uint64_t length = doc.header.imageResourcesLength;
    uint64_t consumed = 0;
    while (consumed + 1 < length) {
        uint8_t signature[4];
        uint16_t id = 0;
        uint8_t nameLength = 0;
        consumed += doc.inputFile->ExtractData(signature, sizeof signature);
        consumed += doc.inputFile->ExtractData(id);
        consumed += doc.inputFile->ExtractData(nameLength);
        if (nameLength == 0) {
            consumed += doc.inputFile->Skip(1);
        } else {
            uint8_t name[255];
            consumed += doc.inputFile->ExtractData(name, nameLength);
            if (nameLength % 2 == 0) consumed += doc.inputFile->Skip(1);
        }
        uint32_t size = 0;
        consumed += doc.inputFile->ExtractData(size);
        if (std::memcmp(signature, "8BIM", 4) != 0) {
            doc.inputFile->SkipForward(size);
            consumed += size;
        } else {
            doc.resources.push_back(ResourceBlock{id, static_cast<uint64_t>(doc.inputFile->Tell()), size});
            consumed += LoadResource(doc, id, size);
        }
        if (size % 2 != 0) consumed += doc.inputFile->Skip(1);
    }
}

const ResourceBlock* FindResource(const DocumentData& doc, uint16_t id) {
    for (const ResourceBlock& block : doc.resources) {
        if (block.id == id) return &block;
    }
    return nullptr;
}

std::optional<std::vector<uint8_t>> GetResource(const DocumentData& doc, uint16_t id) {
    const ResourceBlock* block = FindResource(doc, id);
    if (!block) return std::nullopt;
    // The walk may have stepped past the end of the file: check before allocating.
    if (block->offset > doc.inputFile->Size() || block->size > doc.inputFile->Size() - block->offset) {
        throw PSD_ERROR("PSDImage::GetResource", ErrorCode::Extraction).Append(Message::BufferExtraction);
    }
    std::vector<uint8_t> data(block->size);
    if (doc.inputFile->ReadAt(block->offset, data.data(), data.size()) != data.size()) {
        throw PSD_ERROR("PSDImage::GetResource", ErrorCode::Extraction).Append(Message::BufferExtraction);
    }
    return data;
}

std::optional<Thumbnail> GetThumbnail(const DocumentData& doc, bool withData) {
    const ResourceBlock* block = FindResource(doc, static_cast<uint16_t>(ResourceId::Thumbnail));
    if (!block) block = FindResource(doc, static_cast<uint16_t>(ResourceId::ThumbnailBGR));
    if (!block) return std::nullopt;
    uint8_t head[kThumbnailHeaderSize];
    if (block->size < kThumbnailHeaderSize ||
        doc.inputFile->ReadAt(block->offset, head, sizeof head) != sizeof head) {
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
        std::vector<uint8_t> data = *GetResource(doc, block->id);
        thumbnail.data.assign(data.begin() + kThumbnailHeaderSize, data.end());
    }
    return thumbnail;
}

}  // namespace stratafile
