#pragma once
// One opened Photoshop document (PSD, or PSB for version 2). Opening reads
// every section before the composite image; loading decodes the composite.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ImageTarget.h"
#include "LoadPlan.h"
#include "stratafile/BinaryFile.h"
#include "stratafile/PSDReaderException.h"

namespace stratafile {

struct PSDHeader {
    std::array<uint8_t, 4> signature{};
    uint16_t version = 0;
    std::array<uint8_t, 6> reserved{};
    uint16_t channels = 0;
    uint32_t rows = 0;
    uint32_t columns = 0;
    uint16_t depth = 0;
    uint16_t mode = 0;
    uint32_t imageResourcesLength = 0;
    uint64_t layerAndMaskLength = 0;
    // RLE byte counts of the channels a load decodes; entry (c, r) at c * rows + r.
    std::vector<uint32_t> rowByteCounts;
    uint16_t compression = 0;
};

struct ChannelInfo {
    uint16_t channelId = 0;
    uint64_t dataLength = 0;
};

struct LayerRecord {
    int32_t top = 0;
    int32_t left = 0;
    int32_t bottom = 0;
    int32_t right = 0;
    uint16_t channelCount = 0;
    std::vector<ChannelInfo> channelInfos;
    std::array<uint8_t, 4> blendSignature{};
    std::array<uint8_t, 4> blendModeKey{};
    uint8_t opacity = 0;
    uint8_t clipping = 0;
    uint8_t flags = 0;
    bool transparencyProtected = false;
    bool visible = false;
    uint32_t extraDataLength = 0;
};

struct PSDSectionData {
    uint16_t layerCount = 0;
    std::vector<LayerRecord> layers;
    uint32_t colorModeDataLength = 0;
    std::vector<uint8_t> colorModeData;
};

struct ResolutionInfo {
    int32_t hRes = 0;  // 16.16 fixed point, as stored
    int16_t hResUnit = 0;
    int16_t widthUnit = 0;
    int32_t vRes = 0;
    int16_t vResUnit = 0;
    int16_t heightUnit = 0;
};

using IPTCInfos = std::map<std::string, std::string>;
using Palette = std::array<uint8_t, 768>;  // RGB triplets, entry 0 first

class PSDImage {
public:
    explicit PSDImage(const std::string& fileName);
    PSDImage(const PSDImage&) = delete;
    PSDImage& operator=(const PSDImage&) = delete;

    // The open sequence: header, colour mode data, image resources, layer and
    // mask information, strictly in file order.
    void Open();
    void ReadHeader();
    void ReadColorModeData();
    void ReadImageResources();
    uint64_t ProcessImageResource(uint16_t id, uint32_t size);
    uint64_t ProcessIPTCInfos(uint32_t size);
    void ReadLayerAndMaskInfo();
    LayerRecord ReadLayerHeader();

    // Reads the composite's compression and tables and checks that the file
    // backs every byte a decode will read; nothing image-sized is allocated.
    LoadPlan ReadImageData(uint32_t columnSkip, uint32_t rowSkip);
    // Decodes into a target of the plan's size; `threads` 0 uses every core.
    // Reads positionally, so it does not touch the cursor.
    void DecodeImage(const LoadPlan& plan, const ImageTarget& target, unsigned threads);
    // The Indexed colour table, interleaved; nothing for other modes or an
    // empty table; raises code 4 for a table of another size.
    std::optional<Palette> SetPalette() const;
    // The whole load for callers that own their target memory.
    void Load(const ImageTarget& target, uint32_t columnSkip, uint32_t rowSkip, unsigned threads,
              std::optional<Palette>* palette = nullptr);

    void GetSize(uint32_t& width, uint32_t& height) const {
        width = header.columns;
        height = header.rows;
    }
    PSDHeader GetHeader() const { return header; }
    const PSDHeader& Header() const { return header; }
    PSDReaderException GetLastError() const { return lastError; }
    void SetLastError(const PSDReaderException& error) { lastError = error; }
    IPTCInfos GetIPTCInfos() const { return iptcInfos; }
    const PSDSectionData& SectionData() const { return sectionData; }
    const ResolutionInfo& GetResolutionInfo() const { return resolutionInfo; }
    bool HasResolutionInfo() const { return hasResolutionInfo; }
    bool HasMergedAlpha() const { return hasMergedAlpha; }
    int64_t ImageDataOffset() const { return imageDataOffset; }
    const std::string& FileName() const { return fileName; }
    bool IsLargeDocument() const { return header.version == 2; }
    // The composite's compression field, read without moving the cursor;
    // nothing when the file does not hold it.
    std::optional<uint16_t> PeekCompression() const;

private:
    IPTCInfos iptcInfos;
    PSDHeader header;
    PSDSectionData sectionData;
    ResolutionInfo resolutionInfo;
    bool hasResolutionInfo = false;
    bool hasMergedAlpha = false;
    int64_t imageDataOffset = 0;
    std::string fileName;
    PSDReaderException lastError;
    InputBinaryFile inputFile;
};

}  // namespace stratafile
