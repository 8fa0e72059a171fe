#pragma once
// The numbers a document stores, by name, and what each colour mode loads as.

#include <cstdint>

namespace stratafile {

enum class ColorMode : uint16_t {
    Bitmap = 0,
    Grayscale = 1,
    Indexed = 2,
    RGB = 3,
    CMYK = 4,
    Multichannel = 7,
    Duotone = 8,
    Lab = 9,
};

enum class Compression : uint16_t {
    Raw = 0,
    RLE = 1,
    ZIP = 2,
    ZIPPrediction = 3,
};

enum class ResourceId : uint16_t {
    ResolutionInfo = 1005,
    IPTCRecord = 1028,
};

// How the decoded channels of a row become target pixels.
enum class RowWriterKind {
    Copy,                  // one channel, one byte per pixel
    InterleaveRGB,         // three channels into "RGB" pixels (with Pillow's padding byte)
    InterleaveInvertedCMYK,  // four channels, 0 meaning full ink in the file
    LabToSRGB,             // three Lab channels converted to "RGB" pixels
    InterleaveRGBA,        // four channels into "RGBA" pixels
    InterleaveLA,          // two channels into "LA" pixels (the first repeated three times)
    LabToSRGBA,            // three Lab channels converted to "RGBA" pixels with the fourth as alpha
};

// What a target's pixels are and how a row of decoded channels becomes them.
struct TargetFormat {
    const char* imagingMode = nullptr;  // the imaging library's mode, when it has one
    uint32_t pixelSize = 0;             // bytes per target pixel
    uint32_t bands = 0;                 // values per pixel
    RowWriterKind writer = RowWriterKind::Copy;
};

// One row of the colour-mode table: everything a load needs to know about a mode.
struct ColorModeInfo {
    ColorMode mode;
    const char* name;        // as get_info() shows it
    uint32_t colorChannels;  // stored channels 0 .. n - 1 the composite is made of
    TargetFormat composite;  // what load() makes of them
    bool palette;            // the colour mode data is a 256-colour table
    // What load_layer() makes of a layer's colour channels and its
    // transparency (when the format has a band for it); no imaging mode for
    // modes whose layers do not load.
    TargetFormat layer;
};

// A layer's transparency or mask alone.
inline constexpr TargetFormat kLayerChannelFormat{"L", 1, 1, RowWriterKind::Copy};

// The entry of a stored mode number; nullptr for modes that cannot load.
const ColorModeInfo* FindColorMode(uint16_t mode);
// A mode's name, "Unknown" for numbers without an entry.
const char* ColorModeName(uint16_t mode);
// "raw", "RLE", "ZIP", "ZIP with prediction" or "unknown".
const char* CompressionName(uint16_t compression);

}  // namespace stratafile
