#pragma once
// The loads of an opened document: the composite's load sequence and plan,
// and one layer's. Each raises as its PSDImage member does.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "DocumentData.h"
#include "load/LayerPlan.h"
#include "decode/LoadPlan.h"

namespace stratafile {

// The one load sequence (see PSDImage::Load).
LoadResult LoadComposite(DocumentData& doc, const LoadRequest& request, TargetSink& sink);
// The plan of a load of this geometry into targets of this format: reads the
// composite's compression and tables. Nothing image-sized is allocated.
LoadPlan ReadImageData(DocumentData& doc, const ColorModeInfo& mode, const TargetFormat& format,
                       const LoadGeometry& geometry, const LoadRequest& request);
// The composite's compression field, read without moving the cursor;
// nothing when the file does not hold it.
std::optional<uint16_t> PeekCompression(const DocumentData& doc);

LoadResult LoadLayer(const DocumentData& doc, const LayerRequest& request, TargetSink& sink);
// LoadLayer in its steps: the checked plan with the sink's Admit, then the
// sink's Create, its target checked against the plan's shape.
LayerPlan AdmitLayer(const DocumentData& doc, const LayerRequest& request, TargetSink& sink);
ImageTarget CreateLayerTarget(const LayerPlan& planned, TargetSink& sink);
// Many layers at once (see PSDImage::LoadLayers).
std::vector<LayerOutcome> LoadLayers(const DocumentData& doc, std::span<const LayerRequest> requests,
                                     std::span<TargetSink* const> sinks, unsigned threads);
LayerPlan PlanLayer(const DocumentData& doc, const LayerRequest& request);
void DecodeLayerRows(const DocumentData& doc, const LayerPlan& plan, const ImageTarget& target, uint32_t firstRow,
                     unsigned threads);

// Raises code 11 for `function` unless `depth` is one layers are stored at:
// 8, 16 or 32.
void RequireLayerDepth(uint16_t depth, const char* function);

}  // namespace stratafile
