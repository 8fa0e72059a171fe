#pragma once
// The numbers a document stores, by name, and what each colour mode loads as.

#include <cstdint>
#include <optional>
#include <span>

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
    AlphaNames = 1006,  // Pascal strings, one per extra channel
    LayerGroups = 1026,  // 2 bytes per layer: the id of its linked group, 0 for none
    IPTCRecord = 1028,
    GridAndGuides = 1032,
    ThumbnailBGR = 1033,  // the older preview, blue-green-red
    Thumbnail = 1036,
    GlobalAngle = 1037,  // 4 bytes: the degrees of the effects' global light
    ICCProfile = 1039,
    UnicodeAlphaNames = 1045,
    GlobalAltitude = 1049,  // 4 bytes: the global light's degrees above the ground
    Slices = 1050,  // length-prefixed UTF-16 strings, one per extra channel
    VersionInfo = 1057,
    LayerComps = 1065,  // a version, then a descriptor listing the comps
    XMP = 1060,
};

// How the decoded channels of a row become target pixels.
enum class RowWriterKind {
    Copy,                  // one channel, one byte per pixel
    InterleaveRGB,         // three channels into "RGB" pixels (with Pillow's padding byte)
    InterleaveInvertedCMYK,  // four channels, 0 meaning full ink in the file
    LabToSRGB,             // three Lab channels converted to "RGB" pixels
    InterleaveStored,      // every decoded channel at full depth, in native byte order
    // The colour channels and then the merged transparency as the last band.
    // The Unblend kinds take colour stored blended over white back to
    // straight colour; the others keep it as stored.
    InterleaveLA,          // "LA" and "PA": the value in bytes 0-2, alpha in byte 3
    UnblendLA,
    InterleaveRGBA,
    UnblendRGBA,
    LabAlphaToSRGB,
    UnblendLabAlphaToSRGB,
    // One 1-bit channel (a byte of 0 or 1 a sample) as the imaging library's
    // "1": 0 where the file's bit is set (black), 255 elsewhere.
    BitsToMode1,
    // 32-bit colour channels and transparency taken as stored floats: the
    // colour un-blended in linear light (the Unblend kinds), then encoded with
    // the sRGB curve; the transparency rounded. Pixels as for InterleaveLA
    // and InterleaveRGBA.
    LinearLA,
    UnblendLinearLA,
    LinearRGBA,
    UnblendLinearRGBA,
};

// What one value of a target pixel is.
enum class SampleType : uint8_t {
    UInt8,
    UInt16,   // native byte order
    Float32,  // native byte order
    Bit,      // one byte holding 0 or 1 (1: the file's bit is set)
};

// Writers that take the merged transparency after the colour channels.
bool TakesTransparency(RowWriterKind kind);
// The same writer for colour stored straight: Unblend kinds lose the
// un-blending, every other kind is itself.
RowWriterKind StraightColorWriter(RowWriterKind kind);

// What a target's pixels are and how a row of decoded channels becomes them.
struct TargetFormat {
    const char* imagingMode = nullptr;  // the imaging library's mode, when it has one
    uint32_t pixelSize = 0;             // bytes per target pixel
    uint32_t bands = 0;                 // values per pixel
    RowWriterKind writer = RowWriterKind::Copy;
    SampleType sample = SampleType::UInt8;
};

// One row of the colour-mode table: everything a load needs to know about a mode.
struct ColorModeInfo {
    ColorMode mode;
    const char* name;        // as get_info() shows it
    uint32_t colorChannels;  // stored channels 0 .. n - 1 the composite is made of
    TargetFormat composite;  // what load() makes of them
    bool palette;            // the colour mode data is a 256-colour table
    // What load(alpha=True) makes of a document with merged transparency;
    // no imaging mode where the imaging library has none with alpha (CMYK).
    TargetFormat transparent;
    // The mode whose row gives what render() composes the layers in and
    // makes: one-channel modes as grey, Lab as RGB (its layers load as
    // sRGB); nothing where render() refuses the mode.
    std::optional<ColorMode> rendersAs;
};

// A layer's transparency or mask alone.
inline constexpr TargetFormat kLayerChannelFormat{"L", 1, 1, RowWriterKind::Copy};

// The entry of a stored mode number; nullptr for modes that cannot load.
const ColorModeInfo* FindColorMode(uint16_t mode);
// A mode's name, "Unknown" for numbers without an entry.
const char* ColorModeName(uint16_t mode);
// "raw", "RLE", "ZIP", "ZIP with prediction" or "unknown".
const char* CompressionName(uint16_t compression);
// The names of a mode's colour channels, first stored channel first; none
// for Multichannel (every channel is named by the document) and unknown modes.
std::span<const char* const> ColorChannelNames(uint16_t mode);

// Targets of every sample as stored: `channels` values per pixel of the
// depth's own type. Depths without a type (the load refuses them) get bytes.
TargetFormat StoredSampleFormat(uint16_t depth, uint32_t channels);

}  // namespace stratafile
