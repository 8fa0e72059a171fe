#include "stratafile/PSDImage.h"

#include <cstring>

#include "io/BinaryFile.h"

namespace stratafile {

PSDImage::PSDImage(const std::string& fileName)
    : fileName(fileName), lastError(PSD_ERROR("PSDImage", ErrorCode::None)),
      inputFile(std::make_unique<InputBinaryFile>(fileName)) {
    lastError.Append("No error");
}

PSDImage::~PSDImage() = default;

void PSDImage::Open() {
    ReadHeader();
    ReadColorModeData();
    ReadImageResources();
    ReadLayerAndMaskInfo();
    imageDataOffset = inputFile->Tell();
}

bool PSDImage::HasMergedTransparency() const {
    const ColorModeInfo* mode = FindColorMode(header.mode);
    return hasMergedAlpha && mode && header.channels > mode->colorChannels;
}

void PSDImage::ReadHeader() {
    inputFile->ExtractData(header.signature.data(), header.signature.size());
    inputFile->ExtractData(header.version);
    inputFile->ExtractData(header.reserved.data(), header.reserved.size());
    inputFile->ExtractData(header.channels);
    inputFile->ExtractData(header.rows);
    inputFile->ExtractData(header.columns);
    inputFile->ExtractData(header.depth);
    inputFile->ExtractData(header.mode);
    if (std::memcmp(header.signature.data(), "8BPS", 4) != 0) {
        throw PSD_ERROR("PSDImage::ReadHeader", ErrorCode::NotPSD)
            .Append("The current file ")
            .Append(fileName)
            .Append(" is not a Adobe Photoshop PSD file");
    }
    sectionData.layerCount = 0;
    sectionData.colorModeDataLength = 0;
}

}  // namespace stratafile
