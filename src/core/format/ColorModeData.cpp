// Colour mode data: kept whole at open; for Indexed documents it is the
// planar colour table that becomes the palette.

#include "io/BinaryFile.h"
#include "stratafile/PSDImage.h"

namespace stratafile {

void PSDImage::ReadColorModeData() {
    inputFile->ExtractData(sectionData.colorModeDataLength);
    const uint32_t length = sectionData.colorModeDataLength;
    if (length == 0) return;
    inputFile->Require(length, ReadKind::Buffer);
    sectionData.colorModeData.assign(length, 0);
    inputFile->ExtractData(sectionData.colorModeData.data(), length);
}

std::optional<Palette> PSDImage::SetPalette() const {
    const ColorModeInfo* format = FindColorMode(header.mode);
    if (!format || !format->palette || sectionData.colorModeDataLength == 0) return std::nullopt;
    if (sectionData.colorModeDataLength != 768) {
        throw PSD_ERROR("PSDImage::SetPalette", ErrorCode::PaletteSize).Append(Message::PaletteSize);
    }
    const auto& planar = sectionData.colorModeData;
    Palette palette{};
    for (size_t i = 0; i < 256; ++i) {
        palette[3 * i] = planar[i];
        palette[3 * i + 1] = planar[256 + i];
        palette[3 * i + 2] = planar[512 + i];
    }
    return palette;
}

}  // namespace stratafile
