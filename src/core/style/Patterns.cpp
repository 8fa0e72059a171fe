#include "style/Patterns.h"

#include <algorithm>
#include <cstring>

#include "decode/PackBits.h"
#include "DocumentData.h"
#include "io/BinaryFile.h"
#include "io/BoxReader.h"
#include "io/ByteReader.h"

namespace stratafile {

namespace {

constexpr uint16_t kGrayscale = 1, kIndexed = 2, kRGB = 3, kCMYK = 4, kDuotone = 8, kLab = 9;

uint32_t ModeChannels(uint32_t mode) {
    switch (mode) {
        case kGrayscale:
        case kIndexed:
        case kDuotone: return 1;
        case kRGB:
        case kLab: return 3;
        case kCMYK: return 4;
        default: return 0;
    }
}

// The pattern's colour mode drawn in the document's: its own, an indexed
// pattern's colours in RGB, grey in duotone.
bool Drawable(uint32_t pattern, uint16_t document) {
    if (pattern == document) return pattern != kIndexed && ModeChannels(pattern) != 0;
    return (pattern == kIndexed && document == kRGB) || (pattern == kGrayscale && document == kDuotone);
}

// One array's samples at 8 bits, or a problem.
struct Plane {
    bool written = false;
    std::vector<uint8_t> values;  // width * height
};

std::string ReadArray(ByteReader& r, const Box& expected, bool large, Plane& plane) {
    const uint32_t written = r.U32();
    if (r.Failed()) return "its pixel arrays are cut short";
    if (written == 0) return {};
    const uint32_t length = r.U32();
    if (length == 0) return {};
    ByteReader array(r.Take(length));
    if (r.Failed()) return "a pixel array runs past the pattern";
    const uint32_t depth = array.U32();
    const Box rect = ReadBox(array);
    const uint16_t depthAgain = array.U16();
    const uint8_t compression = array.U8();
    if (array.Failed()) return "a pixel array's header is cut short";
    if (depth != depthAgain || (depth != 8 && depth != 16)) return "a pixel array of depth " + std::to_string(depth);
    if (rect != expected) return "a pixel array of another size than the pattern";
    const uint32_t width = rect.Width(), height = rect.Height();
    const uint32_t bytes = depth / 8;
    const uint64_t rowBytes = uint64_t(width) * bytes;
    std::vector<uint8_t> row(rowBytes);
    plane.values.assign(uint64_t(width) * height, 0);
    plane.written = true;
    auto keep = [&](const uint8_t* source, uint32_t y) {
        // 16-bit samples keep their high byte.
        uint8_t* out = plane.values.data() + uint64_t(y) * width;
        for (uint32_t x = 0; x < width; ++x) out[x] = source[uint64_t(x) * bytes];
    };
    if (compression == 0) {
        for (uint32_t y = 0; y < height; ++y) {
            const auto data = array.Take(rowBytes);
            if (array.Failed()) return "a pixel array is cut short";
            keep(data.data(), y);
        }
        return {};
    }
    if (compression != 1) return "a pixel array of compression " + std::to_string(compression);
    const uint32_t entry = large ? 4 : 2;
    std::vector<uint32_t> counts(height);
    for (uint32_t y = 0; y < height; ++y) counts[y] = entry == 4 ? array.U32() : array.U16();
    if (array.Failed()) return "a pixel array's row lengths are cut short";
    for (uint32_t y = 0; y < height; ++y) {
        const auto data = array.Take(counts[y]);
        if (array.Failed()) return "a pixel array's rows are cut short";
        const PackBitsProgress done = DecodePackBits(data.data(), data.size(), row.data(), rowBytes);
        std::fill(row.begin() + static_cast<ptrdiff_t>(done.produced), row.end(), uint8_t{0});
        keep(row.data(), y);
    }
    return {};
}

// A Unicode string: a count of UTF-16 units, then the units.
void SkipUnicode(ByteReader& r) { r.Skip(uint64_t(r.U32()) * 2); }

std::string ReadPascal(ByteReader& r) {
    const auto text = r.Take(r.U8());
    return std::string(text.begin(), text.end());
}

PatternLookup ReadPattern(ByteReader& r, uint16_t documentMode, bool large, uint64_t maxBytes) {
    PatternLookup out;
    const uint32_t version = r.U32();
    const uint32_t mode = r.U32();
    const uint16_t height = r.U16(), width = r.U16();
    SkipUnicode(r);
    (void)ReadPascal(r);
    if (r.Failed() || version != 1) {
        out.problem = "its pattern is damaged";
        return out;
    }
    if (!Drawable(mode, documentMode)) {
        out.problem = "its pattern is in another colour mode (" + std::to_string(mode) + ")";
        return out;
    }
    std::vector<uint8_t> palette;
    if (mode == kIndexed) {
        const auto table = r.Take(768);
        palette.assign(table.begin(), table.end());
    }
    const uint32_t listVersion = r.U32();
    (void)r.U32();  // the list's length: its arrays say their own
    const Box rect = ReadBox(r);
    const uint32_t count = r.U32();
    if (r.Failed() || listVersion != 3 || rect.Width() != width || rect.Height() != height || width == 0 ||
        height == 0) {
        out.problem = "its pattern is damaged";
        return out;
    }
    const uint32_t colors = ModeChannels(mode);
    const uint32_t channels = ModeChannels(documentMode) == 0 ? 1 : ModeChannels(documentMode);
    if (uint64_t(width) * height * (uint64_t(std::max(colors, channels)) + 2) > maxBytes) {
        out.problem = "its pattern is too large to draw";
        return out;
    }
    // The colour arrays, then one more (the transparency) where it is written.
    std::vector<Plane> planes(colors + 1);
    const uint32_t arrays = std::min<uint32_t>(count + 2, colors + 1);
    for (uint32_t i = 0; i < arrays; ++i) {
        if (std::string problem = ReadArray(r, rect, large, planes[i]); !problem.empty()) {
            out.problem = "its pattern is damaged: " + problem;
            return out;
        }
    }
    for (uint32_t i = 0; i < colors; ++i) {
        if (!planes[i].written) {
            out.problem = "its pattern lacks a colour channel";
            return out;
        }
    }
    PatternImage image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    const uint32_t stride = channels + 1;
    const uint64_t pixels = uint64_t(width) * height;
    image.pixels.resize(pixels * stride);
    const Plane& alpha = planes[colors];
    for (uint64_t p = 0; p < pixels; ++p) {
        uint8_t* px = image.pixels.data() + p * stride;
        if (mode == kIndexed) {
            const uint8_t i = planes[0].values[p];
            std::copy_n(palette.data() + 3 * i, 3, px);
        } else {
            for (uint32_t c = 0; c < channels; ++c) px[c] = planes[std::min(c, colors - 1)].values[p];
        }
        px[channels] = alpha.written ? alpha.values[p] : 255;
    }
    out.image = std::move(image);
    return out;
}

}  // namespace

std::optional<PatternLookup> FindPatternIn(std::span<const uint8_t> block, std::string_view id, uint16_t documentMode,
                            bool largeDocument, uint64_t maxBytes) {
    ByteReader r(block);
    while (r.Left() >= 4) {
        const uint32_t length = r.U32();
        ByteReader pattern(r.Take(length));
        if (r.Failed()) return PatternLookup{std::nullopt, "the document's patterns are damaged"};
        // Each pattern is padded to 4 bytes.
        r.Skip(std::min<uint64_t>((4 - length % 4) % 4, r.Left()));
        // The id comes after the version, mode, size and name.
        ByteReader head = pattern;
        head.Skip(12);
        SkipUnicode(head);
        const std::string found = ReadPascal(head);
        if (head.Failed() || found != id) continue;
        return ReadPattern(pattern, documentMode, largeDocument, maxBytes);
    }
    return std::nullopt;
}

PatternLookup FindPattern(const DocumentData& doc, std::string_view id, uint64_t maxBytes) {
    PatternLookup last{std::nullopt, "its pattern is not in the document"};
    std::vector<uint8_t> block;
    for (const auto& [offset, length] : doc.sectionData.patternBlocks) {
        if (length > maxBytes) {
            last.problem = "the document's patterns are too large to read";
            continue;
        }
        block.resize(static_cast<size_t>(length));
        if (doc.inputFile->ReadAt(offset, block.data(), length) != length) {
            last.problem = "the document's patterns could not be read";
            continue;
        }
        if (std::optional<PatternLookup> found = FindPatternIn(block, id, doc.header.mode, doc.IsLargeDocument(), maxBytes)) {
            return std::move(*found);
        }
    }
    return last;
}

}  // namespace stratafile
