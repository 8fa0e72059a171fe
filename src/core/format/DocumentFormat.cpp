#include "stratafile/DocumentFormat.h"

#include <array>

namespace stratafile {

namespace {

constexpr TargetFormat kNone{nullptr, 0, 0, RowWriterKind::Copy};
constexpr TargetFormat kLA{"LA", 4, 2, RowWriterKind::UnblendLA};
constexpr TargetFormat kRGBA{"RGBA", 4, 4, RowWriterKind::UnblendRGBA};

// One row a colour mode: a new mode is a row here (its channels, its image
// with and without alpha, and the mode it renders as), plus a row writer in
// decode/ if none of the existing ones turns its channels into pixels.
// load()'s depth rule refuses 1-bit Bitmap documents; stored-sample loads read them.
// Palette indices cannot be un-blended: "PA" keeps them as stored.
constexpr std::array kColorModes = {
    ColorModeInfo{ColorMode::Bitmap, "Bitmap", 1, {"L", 1, 1, RowWriterKind::Copy}, false, kLA, std::nullopt},
    ColorModeInfo{ColorMode::Grayscale, "Grayscale", 1, {"L", 1, 1, RowWriterKind::Copy}, false, kLA,
                  ColorMode::Grayscale},
    ColorModeInfo{ColorMode::Indexed, "Indexed", 1, {"P", 1, 1, RowWriterKind::Copy}, true,
                  {"PA", 4, 2, RowWriterKind::InterleaveLA}, std::nullopt},
    ColorModeInfo{ColorMode::RGB, "RGB", 3, {"RGB", 4, 3, RowWriterKind::InterleaveRGB}, false, kRGBA, ColorMode::RGB},
    ColorModeInfo{ColorMode::CMYK, "CMYK", 4, {"CMYK", 4, 4, RowWriterKind::InterleaveInvertedCMYK}, false, kNone,
                  ColorMode::CMYK},
    ColorModeInfo{ColorMode::Multichannel, "Multichannel", 1, {"L", 1, 1, RowWriterKind::Copy}, false, kLA,
                  ColorMode::Grayscale},
    ColorModeInfo{ColorMode::Duotone, "Duotone", 1, {"L", 1, 1, RowWriterKind::Copy}, false, kLA,
                  ColorMode::Grayscale},
    ColorModeInfo{ColorMode::Lab, "Lab", 3, {"RGB", 4, 3, RowWriterKind::LabToSRGB}, false,
                  {"RGBA", 4, 4, RowWriterKind::UnblendLabAlphaToSRGB}, ColorMode::RGB},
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

std::span<const char* const> ColorChannelNames(uint16_t mode) {
    static constexpr const char* kBitmap[] = {"Bitmap"};
    static constexpr const char* kGray[] = {"Gray"};
    static constexpr const char* kIndex[] = {"Index"};
    static constexpr const char* kRGB[] = {"Red", "Green", "Blue"};
    static constexpr const char* kCMYK[] = {"Cyan", "Magenta", "Yellow", "Black"};
    static constexpr const char* kDuotone[] = {"Duotone"};
    static constexpr const char* kLab[] = {"Lightness", "a", "b"};
    switch (static_cast<ColorMode>(mode)) {
        case ColorMode::Bitmap: return kBitmap;
        case ColorMode::Grayscale: return kGray;
        case ColorMode::Indexed: return kIndex;
        case ColorMode::RGB: return kRGB;
        case ColorMode::CMYK: return kCMYK;
        case ColorMode::Duotone: return kDuotone;
        case ColorMode::Lab: return kLab;
        default: return {};
    }
}

TargetFormat StoredSampleFormat(uint16_t depth, uint32_t channels) {
    SampleType sample = SampleType::UInt8;
    uint32_t bytes = 1;
    switch (depth) {
        case 1: sample = SampleType::Bit; break;
        case 16: sample = SampleType::UInt16, bytes = 2; break;
        case 32: sample = SampleType::Float32, bytes = 4; break;
        default: break;
    }
    return TargetFormat{nullptr, channels * bytes, channels, RowWriterKind::InterleaveStored, sample};
}

bool TakesTransparency(RowWriterKind kind) {
    switch (kind) {
        case RowWriterKind::InterleaveLA:
        case RowWriterKind::UnblendLA:
        case RowWriterKind::InterleaveRGBA:
        case RowWriterKind::UnblendRGBA:
        case RowWriterKind::LabAlphaToSRGB:
        case RowWriterKind::UnblendLabAlphaToSRGB:
        case RowWriterKind::LinearLA:
        case RowWriterKind::UnblendLinearLA:
        case RowWriterKind::LinearRGBA:
        case RowWriterKind::UnblendLinearRGBA: return true;
        default: return false;
    }
}

RowWriterKind StraightColorWriter(RowWriterKind kind) {
    switch (kind) {
        case RowWriterKind::UnblendLA: return RowWriterKind::InterleaveLA;
        case RowWriterKind::UnblendRGBA: return RowWriterKind::InterleaveRGBA;
        case RowWriterKind::UnblendLabAlphaToSRGB: return RowWriterKind::LabAlphaToSRGB;
        case RowWriterKind::UnblendLinearLA: return RowWriterKind::LinearLA;
        case RowWriterKind::UnblendLinearRGBA: return RowWriterKind::LinearRGBA;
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
