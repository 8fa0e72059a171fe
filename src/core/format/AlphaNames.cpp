#include "format/AlphaNames.h"

#include <algorithm>
#include <optional>

#include "format/Sections.h"
#include "io/Utf8.h"

namespace stratafile {

namespace {

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool IsUTF8(std::span<const uint8_t> text) {
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t lead = text[i];
        size_t length = 0;
        uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, code = lead & 0x07;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((text[i + k] & 0xC0) != 0x80) return false;
            code = code << 6 | (text[i + k] & 0x3F);
        }
        const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
        i += length;
    }
    return true;
}

}  // namespace

std::vector<std::string> ParsePascalNames(std::span<const uint8_t> data) {
    std::vector<std::string> names;
    size_t i = 0;
    while (i < data.size()) {
        const size_t length = data[i];
        // A name cut short by the block's end is kept as far as it goes.
        const auto text = data.subspan(i + 1, std::min(length, data.size() - i - 1));
        std::string name;
        if (IsUTF8(text)) {
            name.assign(text.begin(), text.end());
        } else {
            for (uint8_t byte : text) AppendUtf8(name, byte);
        }
        names.push_back(std::move(name));
        i += 1 + length;
    }
    return names;
}

std::vector<std::string> ParseUnicodeNames(std::span<const uint8_t> data) {
    std::vector<std::string> names;
    size_t i = 0;
    while (data.size() - i >= 4) {
        const uint64_t units = uint64_t(data[i]) << 24 | uint32_t(data[i + 1]) << 16 | uint32_t(data[i + 2]) << 8 |
                               data[i + 3];
        i += 4;
        const size_t available = std::min<uint64_t>(units, (data.size() - i) / 2);
        std::vector<uint16_t> text(available);
        for (size_t k = 0; k < available; ++k) {
            text[k] = static_cast<uint16_t>(data[i + 2 * k] << 8 | data[i + 2 * k + 1]);
        }
        while (!text.empty() && text.back() == 0) text.pop_back();
        std::string name;
        for (size_t k = 0; k < text.size(); ++k) {
            const uint32_t unit = text[k];
            if (unit >= 0xD800 && unit <= 0xDBFF && k + 1 < text.size() && text[k + 1] >= 0xDC00 &&
                text[k + 1] <= 0xDFFF) {
                AppendUtf8(name, 0x10000 + ((unit - 0xD800) << 10) + (text[k + 1] - 0xDC00));
                ++k;
            } else if (unit >= 0xD800 && unit <= 0xDFFF) {
                AppendUtf8(name, 0xFFFD);
            } else {
                AppendUtf8(name, unit);
            }
        }
        names.push_back(std::move(name));
        if (units > (data.size() - i) / 2) break;  // the block ends inside this name
        i += 2 * units;
    }
    return names;
}

std::vector<std::optional<std::string>> ChannelNames(const DocumentData& doc) {
    std::vector<std::optional<std::string>> names(doc.header.channels);
    const auto color = ColorChannelNames(doc.header.mode);
    const size_t colorCount = std::min(color.size(), names.size());
    for (size_t c = 0; c < colorCount; ++c) names[c] = color[c];
    const std::vector<std::string>& extra = doc.unicodeAlphaNames ? *doc.unicodeAlphaNames
                                            : doc.alphaNames      ? *doc.alphaNames
                                                              : std::vector<std::string>{};
    for (size_t i = 0; i < extra.size() && colorCount + i < names.size(); ++i) names[colorCount + i] = extra[i];
    return names;
}

}  // namespace stratafile
