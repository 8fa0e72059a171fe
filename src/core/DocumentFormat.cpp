#include "stratafile/DocumentFormat.h"

#include <array>

namespace stratafile {

namespace {

// 1-bit Bitmap documents are refused by the depth rule before they decode.
constexpr TargetFormat kNoLayers{};
constexpr TargetFormat kGreyLayers{"LA", 4, 2, RowWriterKind::InterleaveLA};

constexpr std::array kColorModes = {
    ColorModeInfo{ColorMode::Bitmap, "Bitmap", 1, {"L", 1, 1, RowWriterKind::Copy}, false, kNoLayers},
    ColorModeInfo{ColorMode::Grayscale, "Grayscale", 1, {"L", 1, 1, RowWriterKind::Copy}, false, kGreyLayers},
    ColorModeInfo{ColorMode::Indexed, "Indexed", 1, {"P", 1, 1, RowWriterKind::Copy}, true, kNoLayers},
    ColorModeInfo{ColorMode::RGB, "RGB", 3, {"RGB", 4, 3, RowWriterKind::InterleaveRGB}, false,
                  {"RGBA", 4, 4, RowWriterKind::InterleaveRGBA}},
    ColorModeInfo{ColorMode::CMYK, "CMYK", 4, {"CMYK", 4, 4, RowWriterKind::InterleaveInvertedCMYK}, false,
                  {"CMYK", 4, 4, RowWriterKind::InterleaveInvertedCMYK}},
    ColorModeInfo{ColorMode::Multichannel, "Multichannel", 1, {"L", 1, 1, RowWriterKind::Copy}, false, kGreyLayers},
    ColorModeInfo{ColorMode::Duotone, "Duotone", 1, {"L", 1, 1, RowWriterKind::Copy}, false, kGreyLayers},
    ColorModeInfo{ColorMode::Lab, "Lab", 3, {"RGB", 4, 3, RowWriterKind::LabToSRGB}, false,
                  {"RGBA", 4, 4, RowWriterKind::LabToSRGBA}},
};

}  // namespace

const ColorModeInfo* FindColorMode(uint16_t mode) {
    for (const ColorModeInfo& info : kColorModes) {
        if (static_cast<uint16_t>(info.mode) == mode) return &info;
    }
    return nullptr;
}

const char* ColorModeName(uint16_t mode) {
    const ColorModeInfo* info = FindColorMode(mode);
    return info ? info->name : "Unknown";
}

const char* CompressionName(uint16_t compression) {
    switch (static_cast<Compression>(compression)) {
        case Compression::Raw: return "raw";
        case Compression::RLE: return "RLE";
        case Compression::ZIP: return "ZIP";
        case Compression::ZIPPrediction: return "ZIP with prediction";
        default: return "unknown";
    }
}

}  // namespace stratafile
