#pragma once
// One opened Photoshop document (PSD, or PSB for version 2). Opening reads
// every section before the composite image; loading decodes the composite.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stratafile/DocumentBytes.h"
#include "stratafile/DocumentFormat.h"
#include "stratafile/LayerComps.h"
#include "stratafile/LayerRecord.h"
#include "stratafile/Load.h"
#include "stratafile/PSDReaderException.h"
#include "stratafile/Render.h"
#include "stratafile/SlicesAndGuides.h"
#include "stratafile/SmartObjects.h"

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

struct DocumentData;
struct LoadPlan;
struct LayerPlan;
struct PatternLookup;

// Each member forwards to the step that does the work: format/ for the
// sections, load/ for loads, style/ for patterns, render/ for the render.
class PSDImage {
public:
    explicit PSDImage(const std::string& fileName);
    // A document held in memory, read by the same steps; `name` stands for
    // the file name in messages.
    PSDImage(DocumentBytes memory, const std::string& name);
    ~PSDImage();
    PSDImage(const PSDImage&) = delete;
    PSDImage& operator=(const PSDImage&) = delete;

    // The open sequence: header, colour mode data, image resources, layer and
    // mask information, strictly in file order.
    void Open();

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
    // Many layers in one call, sinks[i] the sink of requests[i], decoded
    // side by side on the shared pool, the largest first, each on its share
    // of `threads` (0: every core; the requests' own counts are not used).
    // The sinks' steps run on the calling thread only: every Admit first, in
    // the order asked, then each Create in the decode order, while the
    // layers created before it decode. One
    // outcome per request: a layer that fails holds what LoadLayer would
    // have raised, and the others still load. std::invalid_argument when the
    // spans differ in length.
    std::vector<LayerOutcome> LoadLayers(std::span<const LayerRequest> requests, std::span<TargetSink* const> sinks,
                                         unsigned threads) const;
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

    // The Indexed colour table, interleaved; nothing for other modes or an
    // empty table; raises code 4 for a table of another size.
    std::optional<Palette> SetPalette() const;

    void GetSize(uint32_t& width, uint32_t& height) const;
    const PSDHeader& Header() const;
    PSDReaderException GetLastError() const;
    void SetLastError(const PSDReaderException& error);
    IPTCInfos GetIPTCInfos() const;
    const PSDSectionData& SectionData() const;
    const ResolutionInfo& GetResolutionInfo() const;
    bool HasResolutionInfo() const;
    bool HasMergedAlpha() const;
    // A merged transparency is recorded and stored: the first channel after
    // the colour mode's own.
    bool HasMergedTransparency() const;
    // Resource 1057's "has real merged data"; nothing without the resource.
    std::optional<bool> HasRealComposite() const;
    // Resource 1037: the degrees of the light that effects using the global
    // angle take; nothing without the resource.
    std::optional<int32_t> GlobalAngle() const;
    // Resource 1049: that light's altitude in degrees; nothing without it.
    std::optional<int32_t> GlobalAltitude() const;
    const std::vector<ResourceBlock>& Resources() const;
    // Resources 1032 and 1050 as opening read them; empty without them.
    const std::vector<Guide>& Guides() const;
    const std::vector<Slice>& Slices() const;
    // Resource 1065's comps, in stored order; empty without it.
    const std::vector<LayerComp>& LayerComps() const;
    // Resource 1026: each layer record's linked group, 0 for none; empty
    // without the resource.
    const std::vector<uint16_t>& LayerGroups() const;
    // The files placed layers show, as the linked-layer blocks list them.
    const std::vector<LinkedFile>& LinkedFiles() const;
    // An embedded or linked file's bytes, read now. Raises code 12 for a
    // file the document does not hold (an external link), code 6 when its
    // data runs past its block or the file no longer backs it.
    std::vector<uint8_t> LoadLinkedFile(const LinkedFile& file) const;
    const ResourceBlock* FindResource(uint16_t id) const;
    // The data of the first resource of that id, read now; nothing without
    // one. Raises code 6 when the file no longer backs it.
    std::optional<std::vector<uint8_t>> GetResource(uint16_t id) const;
    // The preview of resource 1036, else 1033; nothing without either.
    // Raises code 6 for a resource too short for its header.
    std::optional<Thumbnail> GetThumbnail(bool withData = true) const;
    int64_t ImageDataOffset() const;
    // Every stored channel's name, in stored order: the colour mode's names
    // for its colour channels, then the extra channels' names as the document
    // records them (resource 1045, else 1006), UTF-8; nothing where it
    // records none.
    std::vector<std::optional<std::string>> ChannelNames() const;
    const std::string& FileName() const;
    bool IsLargeDocument() const;
    // The composite's compression field, read without moving the cursor;
    // nothing when the file does not hold it.
    std::optional<uint16_t> PeekCompression() const;

private:
    // The open sequence's steps, in file order (see format/Sections.h).
    void ReadHeader();
    void ReadColorModeData();
    void ReadImageResources();
    void ReadLayerAndMaskInfo();

    std::unique_ptr<DocumentData> doc_;
};

}  // namespace stratafile
