#pragma once
// The document's patterns ('Patt', 'Pat2' and 'Pat3' blocks after the layer
// info): what pattern fills are drawn with.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace stratafile {

// One pattern's pixels at 8 bits in the document's colour channels (at most
// 4, as stored: CMYK 255 is no ink), then an alpha byte, row by row.
struct PatternImage {
    uint32_t width = 0, height = 0;
    uint32_t channels = 0;
    std::vector<uint8_t> pixels;  // width * height * (channels + 1)
};

// A pattern's pixels, or why there is none to draw.
struct PatternLookup {
    std::optional<PatternImage> image;
    std::string problem;
};
// The pattern of `id` in a pattern block's data, for a document of colour
// mode `documentMode`, or why it cannot be drawn: damaged, of a kind not
// drawn, or more than `maxBytes` of pixels. Nothing when the block does not
// hold `id`.
struct DocumentData;
// The pattern of `id` from the document's pattern blocks (see
// PSDImage::FindPattern).
PatternLookup FindPattern(const DocumentData& doc, std::string_view id, uint64_t maxBytes);
std::optional<PatternLookup> FindPatternIn(std::span<const uint8_t> block, std::string_view id, uint16_t documentMode,
                            bool largeDocument, uint64_t maxBytes);

}  // namespace stratafile
