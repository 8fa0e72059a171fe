#pragma once
// A small PSD/PSB byte builder for the core tests: header, colour mode data,
// resource blocks, layer section (PSD 4-byte or PSB 8-byte lengths) and the
// composite (raw, or PackBits with 2- or 4-byte count tables). Nothing here
// checks its input: a test that wants a damaged file asks for one.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stratafile/MemorySink.h"
#include "stratafile/PSDImage.h"
#include "stratafile/PSDReaderException.h"

namespace psdtest {

using Bytes = std::vector<uint8_t>;

enum Mode : uint16_t {
    kBitmap = 0,
    kGrayscale = 1,
    kIndexed = 2,
    kRGB = 3,
    kCMYK = 4,
    kMultichannel = 7,
    kDuotone = 8,
    kLab = 9,
};

// Big-endian writer.
class Writer {
public:
    Writer& U8(uint8_t v);
    Writer& U16(uint16_t v);
    Writer& I16(int16_t v) { return U16(static_cast<uint16_t>(v)); }
    Writer& U32(uint32_t v);
    Writer& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    Writer& U64(uint64_t v);
    // 8 bytes for PSB (large), 4 for PSD.
    Writer& Length(uint64_t v, bool large) { return large ? U64(v) : U32(static_cast<uint32_t>(v)); }
    Writer& Raw(const Bytes& b);
    Writer& Str(std::string_view s);
    Bytes bytes;
};

Bytes Concat(std::initializer_list<Bytes> parts);
Bytes FromString(std::string_view s);

// PackBits encoder: runs of 2..128 equal bytes become repeat pairs, the rest
// literal runs of at most 128 bytes.
Bytes PackBits(const Bytes& row);

// --- Image resources -------------------------------------------------------
Bytes Resource(uint16_t id, const Bytes& data, const std::string& name = "", const std::string& signature = "8BIM");
Bytes ResolutionData(int32_t hRes, int16_t hResUnit, int16_t widthUnit, int32_t vRes, int16_t vResUnit,
                     int16_t heightUnit);
Bytes IptcDataset(uint8_t dataset, std::string_view data, uint8_t record = 2, uint8_t marker = 0x1C);

// --- Layer and mask information -------------------------------------------
struct Layer {
    int32_t top = 0;
    int32_t left = 0;
    int32_t bottom = 0;
    int32_t right = 0;
    std::vector<std::pair<uint16_t, uint64_t>> channels;  // id, data length
    std::string blendSignature = "8BIM";
    std::string blendModeKey = "norm";
    uint8_t opacity = 255;
    uint8_t clipping = 0;
    uint8_t flags = 0;
    Bytes extra;                          // layer mask, blending ranges, name
    std::optional<uint32_t> extraLength;  // overrides extra.size()
};

Bytes LayerRecordBytes(const Layer& layer, bool large);

// The section's content after its length field: layer info length, count,
// records, channel image data, then the global mask / additional info bytes.
Bytes LayerSection(const std::vector<Layer>& layers, bool large, std::optional<int16_t> count = std::nullopt,
                   const Bytes& channelData = {}, const Bytes& trailing = {});

// One layer's channels: the record (channel lengths from the data) and the
// channels' data in record order.
struct LayerData {
    Layer record;
    Bytes data;
};
// A channel's data: its compression field, then `rows` rows of `rowBytes`
// bytes (samples big-endian) raw, PackBits (2-byte counts, 4 for PSB), ZIP or
// ZIP with prediction.
Bytes EncodeChannel(const Bytes& rows, uint32_t rowBytes, uint16_t compression, uint32_t bytesPerSample = 1,
                    bool large = false);
// The record of a layer with this box and these channels (id, encoded data).
LayerData LayerWith(int32_t top, int32_t left, int32_t bottom, int32_t right,
                    const std::vector<std::pair<uint16_t, Bytes>>& channels, const Bytes& extra = {});
// Extra data: mask data, no blending ranges, the padded Pascal name, blocks.
Bytes Extra(const std::string& name, const Bytes& blocks = {}, const Bytes& mask = {});
// An additional layer information block, its data padded to even.
Bytes Block(std::string_view key, const Bytes& data, bool large = false);
Bytes UnicodeName(const std::u16string& name);
Bytes SectionDivider(uint32_t type, std::string_view blendKey = {});
// The section holding these layers: in the layer info, or (key "Lr16",
// "Lr32") in a block after an empty layer info, as 16 and 32-bit documents do.
Bytes LayeredSection(const std::vector<LayerData>& layers, bool large = false, std::string_view key = {},
                     int16_t sign = 1);
// A 16/32-bit document's layer section (after its length field): no layer info, an empty global mask,
// then a `key` block ("Lr16", "Lr32") whose layer count is `count`, padded
// to `pad` bytes, and a trailing "FMsk" block.
Bytes Lr16Section(int16_t count, const std::string& key = "Lr16", bool large = false, uint32_t pad = 4);

// --- Composite image data ---------------------------------------------------
// Compression field followed by the planes as given (samples already encoded).
Bytes RawComposite(const std::vector<Bytes>& planes, uint16_t compression = 0);
// Compression 1, the byte-count table (2-byte entries, 4 for PSB) and the rows.
// rows[channel][row] are the encoded rows; counts override the table.
Bytes RleComposite(const std::vector<std::vector<Bytes>>& rows, bool large = false,
                   const std::vector<uint32_t>* counts = nullptr);
// Splits planes of width x height bytes into rows and PackBits-encodes them.
Bytes RleFromPlanes(const std::vector<Bytes>& planes, uint32_t width, uint32_t height, bool large = false);

// --- Whole document ---------------------------------------------------------
struct Document {
    std::string signature = "8BPS";
    uint16_t version = 1;
    Bytes reserved = Bytes(6, 0);
    uint16_t channels = 3;
    uint32_t rows = 1;
    uint32_t columns = 1;
    uint16_t depth = 8;
    uint16_t mode = kRGB;
    Bytes colorModeData;
    std::optional<uint32_t> colorModeLength;
    Bytes resources;
    std::optional<uint32_t> resourcesLength;
    Bytes layers;
    std::optional<uint64_t> layersLength;
    Bytes composite;

    bool Large() const { return version == 2; }
    Bytes Header() const;  // the 26 header bytes
    Bytes Build() const;
    // Offset of the composite in Build()'s bytes.
    uint64_t CompositeOffset() const;
};

// A file in the test temp directory, removed when the object goes.
class TempFile {
public:
    TempFile();  // a fresh name, no file written
    explicit TempFile(const Bytes& content);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }
    void Write(const Bytes& content) const;
    void Truncate(uint64_t size) const;

private:
    std::string path_;
};

// A plain memory image of 1- or 4-byte pixels.
// Loads land in plain memory; fresh pixels are poisoned, so pixels a decode
// forgets show up.
struct MemoryImage : stratafile::MemorySink {
    MemoryImage() : MemorySink(0xCD) {}
};

// The whole load through PSDImage::Load into memory.
MemoryImage Load(stratafile::PSDImage& image, uint32_t columnSkip = 0, uint32_t rowSkip = 0, unsigned threads = 1,
                 std::optional<stratafile::Palette>* palette = nullptr);
// Opens the document and loads it.
MemoryImage LoadFile(const std::string& path, uint32_t columnSkip = 0, uint32_t rowSkip = 0, unsigned threads = 1,
                     std::optional<stratafile::Palette>* palette = nullptr);

// Runs f and returns the PSDReaderException it raises; a test failure if it
// raises none.
template <typename F>
stratafile::PSDReaderException CatchPsd(F&& f) {
    try {
        f();
    } catch (const stratafile::PSDReaderException& e) {
        return e;
    }
    ADD_FAILURE() << "expected a PSDReaderException";
    return stratafile::PSDReaderException("<none>", "", 0, -999);
}

}  // namespace psdtest
