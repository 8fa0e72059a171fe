#include "stratafile/DocumentFormat.h"

#include <array>

namespace stratafile {

namespace {

// load()'s depth rule refuses 1-bit Bitmap documents; stored-sample loads read them.
constexpr std::array kColorModes = {
    ColorModeInfo{ColorMode::Bitmap, "Bitmap", 1, {"L", 1, 1, RowWriterKind::Copy}, false},
    ColorModeInfo{ColorMode::Grayscale, "Grayscale", 1, {"L", 1, 1, RowWriterKind::Copy}, false},
    ColorModeInfo{ColorMode::Indexed, "Indexed", 1, {"P", 1, 1, RowWriterKind::Copy}, true},
    ColorModeInfo{ColorMode::RGB, "RGB", 3, {"RGB", 4, 3, RowWriterKind::InterleaveRGB}, false},
    ColorModeInfo{ColorMode::CMYK, "CMYK", 4, {"CMYK", 4, 4, RowWriterKind::InterleaveInvertedCMYK}, false},
    ColorModeInfo{ColorMode::Multichannel, "Multichannel", 1, {"L", 1, 1, RowWriterKind::Copy}, false},
    ColorModeInfo{ColorMode::Duotone, "Duotone", 1, {"L", 1, 1, RowWriterKind::Copy}, false},
    ColorModeInfo{ColorMode::Lab, "Lab", 3, {"RGB", 4, 3, RowWriterKind::LabToSRGB}, false},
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

const char* CompressionName(uint16_t compression) {
    switch (static_cast<Compression>(compression)) {
        case Compression::Raw: return "raw";
        case Compression::RLE: return "RLE";
        default: return "unknown";  // a composite is only ever raw or RLE
    }
}

}  // namespace stratafile
