#pragma once
// The load entry's vocabulary: what a caller asks for, the shape of what a
// load makes, and the sink that provides the memory it is decoded into.

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <vector>

#include "stratafile/DocumentFormat.h"

namespace stratafile {

using Palette = std::array<uint8_t, 768>;  // RGB triplets, entry 0 first

struct LoadRequest {
    // After each kept column (row) this many are dropped; values above the
    // document's size count as 0.
    uint32_t columnSkip = 0;
    uint32_t rowSkip = 0;
    unsigned threads = 0;  // 0: every core the process may run on
    // The merged transparency as the last band, where the document has one
    // and the colour mode an imaging mode with alpha; colour comes straight.
    // Stored-sample loads ignore it: they pick their channels themselves.
    bool alpha = false;
    // Every sample as stored (StoredSampleFormat), at 1, 8, 16 or 32 bits,
    // instead of the colour mode's image.
    bool storedSamples = false;
    // With storedSamples: the stored channels to decode, in target order;
    // empty: every channel the document stores. Each index must be below the
    // header's channel count and appear once (std::invalid_argument otherwise).
    std::vector<uint32_t> channels{};
    // An 8-bit image of every stored depth (1, 8, 16 or 32 bits), not only of
    // 8-bit and raw 16-bit ones: 16-bit samples rounded (v * 255 / 65535),
    // 32-bit colour (linear light) encoded with the sRGB curve and clamped,
    // the transparency rounded; 1-bit documents as "1", without transparency.
    bool eightBit = false;
};

// Which part of a layer a layer load makes.
enum class LayerPart {
    Color,         // its colour channels, with its transparency where the format has a band for it
    Transparency,  // its transparency channel alone (opaque when it has none)
    Mask,          // its user mask, in the mask's own box
    // With a vector mask too: the user mask alone (channel RealUserMask), in
    // its own box; the same as Mask otherwise.
    RealMask,
};

struct LayerRequest {
    uint32_t index = 0;  // the record's place, bottom first
    LayerPart part = LayerPart::Color;
    uint32_t columnSkip = 0;  // as in LoadRequest, over the part's own box
    uint32_t rowSkip = 0;
    unsigned threads = 0;
    // Every sample as stored (StoredSampleFormat) instead of the colour
    // mode's image; the colour part is then the colour channels followed by
    // the transparency, whatever the mode.
    bool storedSamples = false;
    // Samples of 16 and 32 bits are brought to 8 as load() with eightBit
    // brings them: 16-bit rounded, 32-bit transparency and masks rounded
    // (linear), 32-bit colour encoded with the sRGB curve, as shown; with
    // linearColor, 32-bit colour is rounded linear light too, for composing.
    bool linearColor = false;
    // A Lab document's colour as its L, a and b values ("RGBA" of them, with
    // the transparency) instead of sRGB: for composing in Lab.
    bool labValues = false;
};

// Which source pixels a load keeps and the size they make.
struct LoadGeometry {
    uint32_t columns = 0;  // source size
    uint32_t rows = 0;
    uint64_t columnStep = 1;  // skip + 1
    uint64_t rowStep = 1;
    uint32_t width = 0;  // target size, each side rounded up
    uint32_t height = 0;

    // Source samples of a row a decode needs: up to the last kept column.
    uint64_t NeededSamples() const { return width == 0 ? 0 : (uint64_t(width) - 1) * columnStep + 1; }
    uint64_t LastKeptRow() const { return height == 0 ? 0 : (uint64_t(height) - 1) * rowStep; }
    uint64_t Pixels() const { return uint64_t(width) * height; }
};

LoadGeometry ComputeLoadGeometry(uint32_t columns, uint32_t rows, uint32_t columnSkip, uint32_t rowSkip);

// What a load will make: the target's format and size.
struct TargetShape {
    TargetFormat format;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Memory a load writes: one pointer per row of width * pixelSize bytes.
// Decoder threads write disjoint rows at once.
struct ImageTarget {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelSize = 0;
    std::span<uint8_t* const> rows;
};

// Provides the target of a load. Either step may refuse by throwing a
// PSDReaderException (it becomes the load's error) or any other exception
// (it propagates to the caller of Load unchanged).
class TargetSink {
public:
    virtual ~TargetSink() = default;
    // The shape is known and nothing has been read for the pixels yet.
    virtual void Admit(const TargetShape&) {}
    // The file backs every byte the decode will read: make the target.
    virtual ImageTarget Create(const TargetShape& shape) = 0;
};

// What a finished load made, beyond the pixels.
struct LoadResult {
    TargetShape shape;
    std::optional<Palette> palette;
};

// One layer of a LoadLayers call: what LoadLayer would have returned, or
// what it would have raised.
struct LayerOutcome {
    LoadResult result;
    std::exception_ptr error;  // null when the layer loaded
};

}  // namespace stratafile
