#pragma once
// Writing layered documents (PSD and PSB). The caller describes the document
// and lends the pixel memory; EncodeLayers compresses every layer's channels
// on the shared pool, and WriteDocument puts the sections in a file. The two
// are apart so that one encoding serves two files: a first one to render the
// composite from, then the real one with that composite.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace stratafile::write {

enum class Compression : uint16_t { Raw = 0, RLE = 1, Zip = 3 };  // Zip: with prediction

// Interleaved samples lent by the caller: `channels` per pixel, each
// `sampleBytes` wide (1, 2 or 4: uint8, native uint16, native float32), rows
// `rowStride` bytes apart. 8-bit samples may fill a 16-bit document (scaled
// by 257) or a 32-bit one (by 1/255). Rows are `data` + y x `rowStride`, or
// `rows[y]` where the caller gives row pointers (an image in blocks).
struct Pixels {
    const uint8_t* data = nullptr;
    const uint8_t* const* rows = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;
    uint32_t sampleBytes = 1;
    uint64_t rowStride = 0;
};

// One stored channel of a layer: its id (0.. colour, -1 transparency, -2
// mask) and where its samples come from: a source channel, or the top of the
// range where `source` is negative.
struct ChannelSource {
    int16_t id = 0;
    int32_t source = -1;
    bool invert = false;  // CMYK ink given as Pillow keeps it (0 no ink)
};

struct MaskSpec {
    int32_t left = 0, top = 0;
    Pixels pixels;  // one channel
    uint8_t defaultColor = 0;
    bool disabled = false;
};

enum class Section : uint32_t { None = 0, OpenGroup = 1, ClosedGroup = 2, Divider = 3 };

struct LayerSpec {
    std::string legacyName;  // the record's Pascal name, at most 255 bytes
    std::u16string name;     // the 'luni' block
    int32_t left = 0, top = 0;
    Pixels pixels;  // width or height 0: a layer without pixels
    std::vector<ChannelSource> channels;
    std::array<uint8_t, 4> blendMode{'n', 'o', 'r', 'm'};
    uint8_t opacity = 255;
    std::optional<uint8_t> fillOpacity;
    bool visible = true;
    bool clipping = false;
    uint32_t locks = 0;  // the 'lspf' flags: 1 transparency, 2 pixels, 4 position, 0x80000000 all
    uint16_t colorTag = 0;
    Section section = Section::None;
    std::optional<MaskSpec> mask;
};

struct DocumentSpec {
    uint32_t width = 0, height = 0;
    uint16_t mode = 3;  // 1 Grayscale, 3 RGB, 4 CMYK
    uint16_t depth = 8;
    Compression compression = Compression::RLE;
    std::optional<bool> psb;  // unset: PSB only where PSD cannot hold the document
    unsigned threads = 0;     // 0: every core
};

struct Resource {
    uint16_t id = 0;
    std::vector<uint8_t> data;
};

// The composite: the document's colour channels, then an alpha channel when
// `alpha` is set (colour not premultiplied; it is stored matted over white,
// as Photoshop stores it).
struct CompositeSpec {
    Pixels pixels;
    bool alpha = false;
    int32_t alphaSource = -1;   // the alpha's channel; -1: right after the colour
    bool invert = false;        // CMYK as Pillow keeps it
    bool srgbToLinear = false;  // 8-bit display values into a 32-bit document
};

// What can go wrong, named for the argument at fault.
enum class Status {
    Ok,
    TooLargeForPsd,   // psb=False, but PSD cannot hold it
    TooLarge,         // beyond PSB's limits too
    BadArgument,      // a description the caller should have refused
    OutOfMemory,
    Compression,
    Write,
};
const char* StatusText(Status status);

class EncodedLayers;
struct EncodedLayersDeleter {
    void operator()(EncodedLayers* layers) const;
};
using EncodedLayersPtr = std::unique_ptr<EncodedLayers, EncodedLayersDeleter>;

// Compresses the layers' channels (bottom first), on up to `document.threads`
// threads. The pixel memory is read only here.
Status EncodeLayers(const DocumentSpec& document, const std::vector<LayerSpec>& layers, EncodedLayersPtr& out);

// Whether the written file is a PSB, as WriteDocument will choose it.
bool WritesPsb(const DocumentSpec& document, const EncodedLayers& layers);

// Writes the whole document to `fd` from its current position. Without a
// composite the image data is blank (white), for a file that is only read
// back to render the composite.
Status WriteDocument(int fd, const DocumentSpec& document, const std::vector<Resource>& resources,
                     const EncodedLayers& layers, const CompositeSpec* composite);

}  // namespace stratafile::write
