#pragma once
// What a type layer's type tool block ('TySh') says: its text, the style
// runs and paragraphs of the text engine's data, and the layout settings of
// its descriptors. Offsets and lengths count code points of `text`.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stratafile {

struct TextRun {
    uint32_t start = 0;
    uint32_t length = 0;
    std::string font;  // the PostScript name from the document's font set
    double size = 0;   // points, as stored
    std::vector<uint8_t> color;  // the fill colour's channels, 0-255, without alpha
    double tracking = 0;
    std::optional<double> leading;  // nothing for auto leading
    bool fauxBold = false;
    bool fauxItalic = false;
    bool underline = false;
    bool strikethrough = false;
};

struct TextParagraph {
    uint32_t start = 0;
    uint32_t length = 0;
    uint8_t justification = 0;  // 0 left, 1 right, 2 center, 3-6 justified (last line left, right, center, all)
    double firstLineIndent = 0;
    double startIndent = 0;
    double endIndent = 0;
    double spaceBefore = 0;
    double spaceAfter = 0;
};

struct LayerText {
    std::string text;  // UTF-8, paragraph breaks as '\n'
    std::vector<TextRun> runs;
    std::vector<TextParagraph> paragraphs;
    std::array<double, 6> transform{1, 0, 0, 1, 0, 0};  // xx, xy, yx, yy, tx, ty
    std::optional<std::array<double, 4>> box;            // a paragraph text's box: left, top, right, bottom
    std::string orientation;  // "horizontal" or "vertical"
    std::string antiAlias;    // "none", "sharp", "crisp", "strong", "smooth", ...
    std::string warp;         // the warp style: "none", "arc", ...
};

}  // namespace stratafile
