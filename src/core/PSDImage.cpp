#include "stratafile/PSDImage.h"

#include <utility>

#include "DocumentData.h"
#include "format/Sections.h"
#include "load/DocumentLoad.h"
#include "placed/LinkedFiles.h"
#include "render/RenderDocument.h"
#include "style/Patterns.h"

namespace stratafile {

DocumentData::DocumentData(const std::string& fileName)
    : fileName(fileName), lastError(PSD_ERROR("PSDImage", ErrorCode::None)),
      inputFile(std::make_unique<InputBinaryFile>(fileName)) {
    lastError.Append("No error");
}

DocumentData::DocumentData(DocumentBytes memory, const std::string& name)
    : fileName(name), lastError(PSD_ERROR("PSDImage", ErrorCode::None)),
      inputFile(std::make_unique<InputBinaryFile>(std::move(memory))) {
    lastError.Append("No error");
}

PSDImage::PSDImage(const std::string& fileName) : doc_(std::make_unique<DocumentData>(fileName)) {}

PSDImage::PSDImage(DocumentBytes memory, const std::string& name)
    : doc_(std::make_unique<DocumentData>(std::move(memory), name)) {}

PSDImage::~PSDImage() = default;

void PSDImage::Open() {
    ReadHeader();
    ReadColorModeData();
    ReadImageResources();
    ReadLayerAndMaskInfo();
    doc_->imageDataOffset = doc_->inputFile->Tell();
}

void PSDImage::ReadHeader() { stratafile::ReadHeader(*doc_); }
void PSDImage::ReadColorModeData() { stratafile::ReadColorModeData(*doc_); }
void PSDImage::ReadImageResources() { stratafile::ReadImageResources(*doc_); }
void PSDImage::ReadLayerAndMaskInfo() { stratafile::ReadLayerAndMaskInfo(*doc_); }

LoadResult PSDImage::Load(const LoadRequest& request, TargetSink& sink) { return LoadComposite(*doc_, request, sink); }

LoadResult PSDImage::LoadLayer(const LayerRequest& request, TargetSink& sink) const {
    return stratafile::LoadLayer(*doc_, request, sink);
}

std::vector<LayerOutcome> PSDImage::LoadLayers(std::span<const LayerRequest> requests,
                                               std::span<TargetSink* const> sinks, unsigned threads) const {
    return stratafile::LoadLayers(*doc_, requests, sinks, threads);
}

LayerPlan PSDImage::PlanLayer(const LayerRequest& request) const { return stratafile::PlanLayer(*doc_, request); }

void PSDImage::DecodeLayerRows(const LayerPlan& plan, const ImageTarget& target, uint32_t firstRow,
                               unsigned threads) const {
    stratafile::DecodeLayerRows(*doc_, plan, target, firstRow, threads);
}

RenderResult PSDImage::Render(const RenderRequest& request, TargetSink& sink) const {
    return RenderDocument(*this, request, sink);
}

PatternLookup PSDImage::FindPattern(std::string_view id, uint64_t maxBytes) const {
    return stratafile::FindPattern(*doc_, id, maxBytes);
}

std::optional<Palette> PSDImage::SetPalette() const { return stratafile::SetPalette(*doc_); }

void PSDImage::GetSize(uint32_t& width, uint32_t& height) const {
    width = doc_->header.columns;
    height = doc_->header.rows;
}

const PSDHeader& PSDImage::Header() const { return doc_->header; }
PSDReaderException PSDImage::GetLastError() const { return doc_->lastError; }
void PSDImage::SetLastError(const PSDReaderException& error) { doc_->lastError = error; }
IPTCInfos PSDImage::GetIPTCInfos() const { return doc_->iptcInfos; }
const PSDSectionData& PSDImage::SectionData() const { return doc_->sectionData; }
const ResolutionInfo& PSDImage::GetResolutionInfo() const { return doc_->resolutionInfo; }
bool PSDImage::HasResolutionInfo() const { return doc_->hasResolutionInfo; }
bool PSDImage::HasMergedAlpha() const { return doc_->hasMergedAlpha; }
bool PSDImage::HasMergedTransparency() const { return stratafile::HasMergedTransparency(*doc_); }
std::optional<bool> PSDImage::HasRealComposite() const { return doc_->hasRealComposite; }
std::optional<int32_t> PSDImage::GlobalAngle() const { return doc_->globalAngle; }
std::optional<int32_t> PSDImage::GlobalAltitude() const { return doc_->globalAltitude; }
const std::vector<ResourceBlock>& PSDImage::Resources() const { return doc_->resources; }
const std::vector<Guide>& PSDImage::Guides() const { return doc_->guides; }
const std::vector<Slice>& PSDImage::Slices() const { return doc_->slices; }
const std::vector<LayerComp>& PSDImage::LayerComps() const { return doc_->layerComps; }
const std::vector<uint16_t>& PSDImage::LayerGroups() const { return doc_->layerGroups; }
const std::vector<LinkedFile>& PSDImage::LinkedFiles() const { return doc_->linkedFiles; }

std::vector<uint8_t> PSDImage::LoadLinkedFile(const LinkedFile& file) const {
    return stratafile::LoadLinkedFile(*doc_, file);
}

const ResourceBlock* PSDImage::FindResource(uint16_t id) const { return stratafile::FindResource(*doc_, id); }

std::optional<std::vector<uint8_t>> PSDImage::GetResource(uint16_t id) const {
    return stratafile::GetResource(*doc_, id);
}

std::optional<Thumbnail> PSDImage::GetThumbnail(bool withData) const {
    return stratafile::GetThumbnail(*doc_, withData);
}

int64_t PSDImage::ImageDataOffset() const { return doc_->imageDataOffset; }

std::vector<std::optional<std::string>> PSDImage::ChannelNames() const { return stratafile::ChannelNames(*doc_); }

const std::string& PSDImage::FileName() const { return doc_->fileName; }
bool PSDImage::IsLargeDocument() const { return doc_->IsLargeDocument(); }
std::optional<uint16_t> PSDImage::PeekCompression() const { return stratafile::PeekCompression(*doc_); }

}  // namespace stratafile
