#include "stratafile/DocumentFormat.h"

#include <array>

namespace stratafile {

namespace {

constexpr TargetFormat kNone{nullptr, 0, 0, RowWriterKind::Copy};
constexpr TargetFormat kLA{"LA", 4, 2, RowWriterKind::UnblendLA};
constexpr TargetFormat kRGBA{"RGBA", 4, 4, RowWriterKind::UnblendRGBA};

// 1-bit Bitmap documents are refused by the depth rule before they decode.
// Palette indices cannot be un-blended: "PA" keeps them as stored.
constexpr std::array kColorModes = {
    ColorModeInfo{ColorMode::Bitmap, "Bitmap", 1, {"L", 1, 1, RowWriterKind::Copy}, false, kLA},
    ColorModeInfo{ColorMode::Grayscale, "Grayscale", 1, {"L", 1, 1, RowWriterKind::Copy}, false, kLA},
    ColorModeInfo{ColorMode::Indexed, "Indexed", 1, {"P", 1, 1, RowWriterKind::Copy}, true,
                  {"PA", 4, 2, RowWriterKind::InterleaveLA}},
    ColorModeInfo{ColorMode::RGB, "RGB", 3, {"RGB", 4, 3, RowWriterKind::InterleaveRGB}, false, kRGBA},
    ColorModeInfo{ColorMode::CMYK, "CMYK", 4, {"CMYK", 4, 4, RowWriterKind::InterleaveInvertedCMYK}, false, kNone},
    ColorModeInfo{ColorMode::Multichannel, "Multichannel", 1, {"L", 1, 1, RowWriterKind::Copy}, false, kLA},
    ColorModeInfo{ColorMode::Duotone, "Duotone", 1, {"L", 1, 1, RowWriterKind::Copy}, false, kLA},
    ColorModeInfo{ColorMode::Lab, "Lab", 3, {"RGB", 4, 3, RowWriterKind::LabToSRGB}, false,
                  {"RGBA", 4, 4, RowWriterKind::UnblendLabAlphaToSRGB}},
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

bool TakesTransparency(RowWriterKind kind) {
    switch (kind) {
        case RowWriterKind::InterleaveLA:
        case RowWriterKind::UnblendLA:
        case RowWriterKind::InterleaveRGBA:
        case RowWriterKind::UnblendRGBA:
        case RowWriterKind::LabAlphaToSRGB:
        case RowWriterKind::UnblendLabAlphaToSRGB: return true;
        default: return false;
    }
}

RowWriterKind StraightColourWriter(RowWriterKind kind) {
    switch (kind) {
        case RowWriterKind::UnblendLA: return RowWriterKind::InterleaveLA;
        case RowWriterKind::UnblendRGBA: return RowWriterKind::InterleaveRGBA;
        case RowWriterKind::UnblendLabAlphaToSRGB: return RowWriterKind::LabAlphaToSRGB;
        default: return kind;
    }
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
