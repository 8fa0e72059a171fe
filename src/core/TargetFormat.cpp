#include "TargetFormat.h"

namespace stratafile {

std::string PSDReader::GetImagingMode(const PSDHeader& header) {
    switch (header.mode) {
        case 0: return header.depth == 1 ? "1" : "L";
        case 1: case 7: case 8: return "L";
        case 2: return "P";
        case 3: case 9: return "RGB";
        case 4: return "CMYK";
        default:
            throw PSD_ERROR("PSDReader::GetImagingMode", ErrorCode::Mode).Append(Message::UnsupportedImageMode);
    }
}

uint32_t PSDReader::GetPixelSize(const std::string& imagingMode) {
    return imagingMode == "RGB" || imagingMode == "CMYK" ? 4 : 1;
}

namespace {

uint32_t Clamp(int32_t& skip, uint32_t size) {
    if (static_cast<uint32_t>(skip) > size) skip = 0;
    const uint64_t step = uint64_t(static_cast<uint32_t>(skip)) + 1;
    return static_cast<uint32_t>((uint64_t(size) + step - 1) / step);
}

}  // namespace

void PSDReader::ComputeImageSize(const PSDHeader& header, int32_t& columnSkip, int32_t& rowSkip, uint32_t& width,
                                 uint32_t& height) {
    width = Clamp(columnSkip, header.columns);
    height = Clamp(rowSkip, header.rows);
}

}  // namespace stratafile
