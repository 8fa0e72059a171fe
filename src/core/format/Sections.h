#pragma once
// The document's sections before the composite image, read in file order
// into a Document, and the facts asked of them later. Each raises
// PSDReaderException as its PSDImage member does.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DocumentData.h"

namespace stratafile {

// The open sequence's steps, called in this order.
void ReadHeader(DocumentData& doc);
void ReadColorModeData(DocumentData& doc);
void ReadImageResources(DocumentData& doc);
void ReadLayerAndMaskInfo(DocumentData& doc);
// One record, its extra data read for its facts as far as `end` (the layer
// info's end) and the file hold it.
LayerRecord ReadLayerHeader(DocumentData& doc, uint64_t end);

// The Indexed colour table, interleaved; nothing for other modes or an
// empty table; raises code 4 for a table of another size.
std::optional<Palette> SetPalette(const DocumentData& doc);
// A merged transparency is recorded and stored: the first channel after
// the colour mode's own.
bool HasMergedTransparency(const DocumentData& doc);

const ResourceBlock* FindResource(const DocumentData& doc, uint16_t id);
// The data of the first resource of that id, read now; nothing without one.
// Raises code 6 when the file no longer backs it.
std::optional<std::vector<uint8_t>> GetResource(const DocumentData& doc, uint16_t id);
// The preview of resource 1036, else 1033; nothing without either. Raises
// code 6 for a resource too short for its header.
std::optional<Thumbnail> GetThumbnail(const DocumentData& doc, bool withData);
// Every stored channel's name, in stored order (see PSDImage::ChannelNames).
std::vector<std::optional<std::string>> ChannelNames(const DocumentData& doc);

}  // namespace stratafile
