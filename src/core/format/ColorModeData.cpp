// Colour mode data: kept whole at open; for Indexed documents it is the
// planar colour table that becomes the palette.

#include "format/Sections.h"
#include "io/BinaryFile.h"

namespace stratafile {

void ReadColorModeData(DocumentData& doc) {
    doc.inputFile->ExtractData(doc.sectionData.colorModeDataLength);
    const uint32_t length = doc.sectionData.colorModeDataLength;
    if (length == 0) return;
    doc.inputFile->Require(length, ReadKind::Buffer);
    doc.sectionData.colorModeData.assign(length, 0);
    doc.inputFile->ExtractData(doc.sectionData.colorModeData.data(), length);
}

std::optional<Palette> SetPalette(const DocumentData& doc) {
    const ColorModeInfo* format = FindColorMode(doc.header.mode);
    if (!format || !format->palette || doc.sectionData.colorModeDataLength == 0) return std::nullopt;
    if (doc.sectionData.colorModeDataLength != 768) {
        throw PSD_ERROR("PSDImage::SetPalette", ErrorCode::PaletteSize).Append(Message::PaletteSize);
    }
    const auto& planar = doc.sectionData.colorModeData;
    Palette palette{};
    for (size_t i = 0; i < 256; ++i) {
        palette[3 * i] = planar[i];
        palette[3 * i + 1] = planar[256 + i];
        palette[3 * i + 2] = planar[512 + i];
    }
    return palette;
}

}  // namespace stratafile
