#pragma once
// One opened Photoshop document (PSD, or PSB for version 2). Opening reads
// every section before the composite image; loading decodes the composite.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stratafile/DocumentFormat.h"
#include "stratafile/LayerRecord.h"
#include "stratafile/Load.h"
#include "stratafile/PSDReaderException.h"
#include "stratafile/Render.h"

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
    // RLE byte counts of channels 0 .. the last a load decodes; entry (c, r) at c * rows + r.
    std::vector<uint32_t> rowByteCounts;
    uint16_t compression = 0;
};

struct PSDSectionData {
    uint16_t layerCount = 0;
    std::vector<LayerRecord> layers;  // bottom first, as stored
    uint64_t channelDataEnd = 0;      // the end of the layer info holding the channels' data
    // Where the document's pattern blocks' data lie: offset and length.
    std::vector<std::pair<uint64_t, uint64_t>> patternBlocks;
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

// Where one "8BIM" image resource's data lies in the file.
struct ResourceBlock {
    uint16_t id = 0;
    uint64_t offset = 0;
    uint32_t size = 0;
};

// The embedded preview: the fields of its 28-byte header and what follows.
struct Thumbnail {
    uint16_t resource = 0;  // 1036, or 1033 whose colours are blue-green-red
    uint32_t format = 0;    // 1: JFIF data; 0: raw rows of 24-bit pixels
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t widthBytes = 0;  // raw row length
    uint16_t bitsPerPixel = 0;
    std::vector<uint8_t> data;
};

class InputBinaryFile;
struct LoadPlan;
struct LayerPlan;
struct PatternLookup;

class PSDImage {
public:
    explicit PSDImage(const std::string& fileName);
    ~PSDImage();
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
    // One record, its extra data read for its facts as far as `end` (the
    // layer info's end) and the file hold it.
    LayerRecord ReadLayerHeader(uint64_t end = UINT64_MAX);

    // The one load sequence: the colour mode's table entry, the geometry, the
    // sink's admission, the plan (compression, depth, and the check that the
    // file backs every byte the decode reads), the palette, then the sink's
    // target and the decode into it. Raises PSDReaderException on any failure;
    // nothing image-sized exists before the plan is checked.
    LoadResult Load(const LoadRequest& request, TargetSink& sink);

    // One layer's pixels, by the same steps as Load, over the layer's own box
    // (the mask's for LayerPart::Mask). Reads positionally only and changes
    // nothing in the document, so layer loads may run at once with each
    // other and with Load. Raises PSDReaderException for document problems,
    // std::invalid_argument for an index past the records or a mask the
    // layer does not have.
    LoadResult LoadLayer(const LayerRequest& request, TargetSink& sink) const;
    // LoadLayer in two steps, for callers that take a layer's rows a band at
    // a time: the checked plan and the shape it makes (the same checks and
    // errors), then kept rows [firstRow, firstRow + target.height) of it.
    LayerPlan PlanLayer(const LayerRequest& request) const;
    void DecodeLayerRows(const LayerPlan& plan, const ImageTarget& target, uint32_t firstRow, unsigned threads) const;

    // The visible layers composed bottom-up into an image of the document's
    // size (reduced as Load reduces), by their blend modes, opacities, masks,
    // clipping and groups. Layers it cannot draw as Photoshop would are
    // noted, not failed: the notes say which. Positional reads only, as
    // LoadLayer. Raises PSDReaderException for modes and depths without layers.
    RenderResult Render(const RenderRequest& request, TargetSink& sink) const;
    // The pattern of `id` from the document's pattern blocks, in its colour
    // channels, or why there is none to draw (see Patterns.h). Blocks over
    // `maxBytes` are not read.
    PatternLookup FindPattern(std::string_view id, uint64_t maxBytes) const;

    // The plan of a load of this geometry into targets of this format: reads
    // the composite's compression and tables. Nothing image-sized is allocated.
    LoadPlan ReadImageData(const ColorModeInfo& mode, const TargetFormat& format, const LoadGeometry& geometry,
                           const LoadRequest& request);
    // The Indexed colour table, interleaved; nothing for other modes or an
    // empty table; raises code 4 for a table of another size.
    std::optional<Palette> SetPalette() const;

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
    // A merged transparency is recorded and stored: the first channel after
    // the colour mode's own.
    bool HasMergedTransparency() const;
    // Resource 1057's "has real merged data"; nothing without the resource.
    std::optional<bool> HasRealComposite() const { return hasRealComposite; }
    // Resource 1037: the degrees of the light that effects using the global
    // angle take; nothing without the resource.
    std::optional<int32_t> GlobalAngle() const { return globalAngle; }
    const std::vector<ResourceBlock>& Resources() const { return resources; }
    const ResourceBlock* FindResource(uint16_t id) const;
    // The data of the first resource of that id, read now; nothing without
    // one. Raises code 6 when the file no longer backs it.
    std::optional<std::vector<uint8_t>> GetResource(uint16_t id) const;
    // The preview of resource 1036, else 1033; nothing without either.
    // Raises code 6 for a resource too short for its header.
    std::optional<Thumbnail> GetThumbnail(bool withData = true) const;
    int64_t ImageDataOffset() const { return imageDataOffset; }
    // Every stored channel's name, in stored order: the colour mode's names
    // for its colour channels, then the extra channels' names as the document
    // records them (resource 1045, else 1006), UTF-8; nothing where it
    // records none.
    std::vector<std::optional<std::string>> ChannelNames() const;
    const std::string& FileName() const { return fileName; }
    bool IsLargeDocument() const { return header.version == 2; }
    // The composite's compression field, read without moving the cursor;
    // nothing when the file does not hold it.
    std::optional<uint16_t> PeekCompression() const;

private:
    // The layer count, the records up to `end`, and where their channels lie.
    void ReadLayerInfo(uint64_t end);
    // The compression field of each channel, by positional reads.
    void ReadCompressionFields(const std::vector<ChannelInfo*>& channels) const;
    // The additional information after the layer info ends at `infoEnd`: the
    // layers of 16 and 32-bit documents (when `layersHere`), the patterns.
    void ReadGlobalLayerInfo(uint64_t infoEnd, uint64_t end, bool layersHere);
    // A layer channel's source in the plan, checked against the layer info and
    // the file's size.
    void PlanLayerChannel(LoadPlan& plan, const ChannelInfo& channel, uint64_t fileSize) const;
    // Raises code 11 for `function` unless the depth is one layers are stored at: 8, 16 or 32.
    void RequireLayerDepth(const char* function) const;
    // PlanLayer, with `admit` (when given) admitting the shape before any
    // channel is read.
    LayerPlan PlanLayer(const LayerRequest& request, TargetSink* admit) const;
    void PlanRaw(LoadPlan& plan);
    void PlanRLE(LoadPlan& plan);

    IPTCInfos iptcInfos;
    PSDHeader header;
    PSDSectionData sectionData;
    ResolutionInfo resolutionInfo;
    bool hasResolutionInfo = false;
    bool hasMergedAlpha = false;
    std::optional<bool> hasRealComposite;
    std::optional<int32_t> globalAngle;
    std::vector<ResourceBlock> resources;
    // Extra channel names from resources 1045 and 1006, when present.
    std::optional<std::vector<std::string>> unicodeAlphaNames;
    std::optional<std::vector<std::string>> alphaNames;
    int64_t imageDataOffset = 0;
    std::string fileName;
    PSDReaderException lastError;
    std::unique_ptr<InputBinaryFile> inputFile;
};

}  // namespace stratafile
