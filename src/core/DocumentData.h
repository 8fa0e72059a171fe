#pragma once
// What a PSDImage knows of its document: the facts the open sequence reads
// from each section, and the open file that loads read from. The steps in
// format/, load/ and style/ take it; PSDImage owns it and forwards to them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/BinaryFile.h"
#include "stratafile/LayerComps.h"
#include "stratafile/PSDImage.h"
#include "stratafile/SlicesAndGuides.h"
#include "stratafile/SmartObjects.h"

namespace stratafile {

struct DocumentData {
    explicit DocumentData(const std::string& fileName);
    // A document in memory; `name` stands for the file name in messages.
    DocumentData(DocumentBytes memory, const std::string& name);

    bool IsLargeDocument() const { return header.version == 2; }

    IPTCInfos iptcInfos;
    PSDHeader header;
    PSDSectionData sectionData;
    ResolutionInfo resolutionInfo;
    bool hasResolutionInfo = false;
    bool hasMergedAlpha = false;
    std::optional<bool> hasRealComposite;
    std::optional<int32_t> globalAngle;
    std::optional<int32_t> globalAltitude;
    std::vector<ResourceBlock> resources;
    // Extra channel names from resources 1045 and 1006, when present.
    std::optional<std::vector<std::string>> unicodeAlphaNames;
    std::optional<std::vector<std::string>> alphaNames;
    std::vector<uint16_t> layerGroups;  // resource 1026, one id per layer record
    std::vector<Guide> guides;  // resource 1032
    std::vector<Slice> slices;  // resource 1050
    // The files that placed layers show: the global 'lnk2', 'lnk3', 'lnkD'
    // and 'lnkE' blocks' items, in file order.
    std::vector<LinkedFile> linkedFiles;
    std::vector<LayerComp> layerComps;  // resource 1065
    int64_t imageDataOffset = 0;
    std::string fileName;
    PSDReaderException lastError;
    std::unique_ptr<InputBinaryFile> inputFile;
};

}  // namespace stratafile
