#include "adjust/LutFiles.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string_view>

namespace stratafile {

namespace {

// The text's lines, each split into words at spaces and tabs; '#' starts a
// comment. Blank lines are left out.
class Lines {
public:
    explicit Lines(std::span<const uint8_t> text) : text_(reinterpret_cast<const char*>(text.data()), text.size()) {}

    // The next line's words; false at the end. One pass over the bytes (a
    // search per line and per word cost more than the numbers themselves).
    bool Next(std::vector<std::string_view>& words) {
        const char* text = text_.data();
        const size_t size = text_.size();
        while (position_ < size) {
            words.clear();
            size_t at = position_, word = position_;
            bool inWord = false, comment = false;
            for (; at < size; ++at) {
                const char c = text[at];
                if (c == '\r' || c == '\n') break;
                if (comment) continue;
                const bool gap = c == ' ' || c == '\t' || c == '#';
                if (gap && inWord) words.emplace_back(text + word, at - word);
                if (!gap && !inWord) word = at;
                inWord = !gap;
                comment = c == '#';
            }
            if (inWord) words.emplace_back(text + word, at - word);
            position_ = at + 1;
            if (!words.empty()) return true;
        }
        return false;
    }

    // The next line as three plain decimals (the rows of most tables), read
    // without splitting it into words; false, and nothing taken, where the
    // line is anything else, for Next to read.
    bool NextTriple(std::array<double, 3>& out) {
        if (position_ >= text_.size()) return false;
        const char* at = text_.data() + position_;
        const char* end = text_.data() + text_.size();
        for (double& value : out) {
            while (at < end && (*at == ' ' || *at == '\t')) ++at;
            if (!PlainDecimal(at, end, value)) return false;
        }
        while (at < end && (*at == ' ' || *at == '\t')) ++at;
        if (at < end && *at == '\r') ++at;
        if (at < end && *at != '\n') return false;
        position_ = std::min(size_t(at - text_.data()) + 1, text_.size());
        return true;
    }

private:
    // Up to 15 digits with a point and no exponent: the digits as a whole
    // number over a power of ten, both exact doubles, which one division
    // rounds as from_chars does.
    static bool PlainDecimal(const char*& from, const char* end, double& out) {
        static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        const char* at = from;
        const bool negative = at < end && *at == '-';
        if (at < end && (*at == '-' || *at == '+')) ++at;
        uint64_t digits = 0;
        int count = 0, after = 0;
        for (; at < end && unsigned(*at - '0') < 10; ++at, ++count) digits = digits * 10 + unsigned(*at - '0');
        if (at < end && *at == '.') {
            for (++at; at < end && unsigned(*at - '0') < 10; ++at, ++count, ++after) {
                digits = digits * 10 + unsigned(*at - '0');
            }
        }
        if (count == 0 || count > 15) return false;
        if (at < end && *at != ' ' && *at != '\t' && *at != '\r' && *at != '\n') return false;
        const double value = double(digits) / kTens[after];
        out = negative ? -value : value;
        from = at;
        return true;
    }

    std::string_view text_;
    size_t position_ = 0;
};

bool Number(std::string_view word, double& out) {
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), out);
    return error == std::errc() && end == word.data() + word.size() && std::isfinite(out);
}

bool Count(std::string_view word, uint32_t& out) {
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), out);
    return error == std::errc() && end == word.data() + word.size();
}

bool Triple(const std::vector<std::string_view>& words, std::array<double, 3>& out) {
    return words.size() == 3 && Number(words[0], out[0]) && Number(words[1], out[1]) && Number(words[2], out[2]);
}

// The axis of an evenly sampled domain from `low` to `high`.
void EvenAxis(ColorLut& lut, uint32_t size, const std::array<double, 3>& low, const std::array<double, 3>& high) {
    for (unsigned c = 0; c < 3; ++c) {
        const double span = high[c] - low[c];
        for (unsigned v = 0; v < 256; ++v) {
            const double t = span > 0 ? (v / 255.0 - low[c]) / span : 0;
            lut.axis[c][v] = float(std::clamp(t, 0.0, 1.0) * (size - 1));
        }
    }
}

// Blue fastest to red fastest.
void FromBlueFastest(ColorLut& lut) {
    const uint32_t n = lut.size;
    std::vector<std::array<float, 3>> cube(lut.cube.size());
    for (uint32_t r = 0; r < n; ++r) {
        for (uint32_t g = 0; g < n; ++g) {
            for (uint32_t b = 0; b < n; ++b) cube[(size_t(b) * n + g) * n + r] = lut.cube[(size_t(r) * n + g) * n + b];
        }
    }
    lut.cube = std::move(cube);
}

}  // namespace

// LUT_3D_SIZE or LUT_1D_SIZE, DOMAIN_MIN and DOMAIN_MAX (three values each),
// TITLE and other keywords, then the table's rows of three values.
std::optional<ColorLut> ReadCubeLut(std::span<const uint8_t> text, std::string& problem) {
    ColorLut lut;
    Lines lines(text);
    std::vector<std::string_view> words;
    std::array<double, 3> low{0, 0, 0}, high{1, 1, 1}, row{};
    uint32_t size3 = 0, size1 = 0;
    std::vector<std::array<float, 3>> rows;
    // `row` into the table; false, with the problem said, past its size.
    const auto addRow = [&] {
        if (rows.size() >= std::max<size_t>(size_t(size3) * size3 * size3, size1)) {
            problem = "it has more rows than its size";
            return false;
        }
        rows.push_back({float(row[0]), float(row[1]), float(row[2])});
        return true;
    };
    for (;;) {
        if (lines.NextTriple(row)) {
            if (!addRow()) return std::nullopt;
            continue;
        }
        if (!lines.Next(words)) break;
        const std::string_view key = words[0];
        if (key == "LUT_3D_SIZE" || key == "LUT_1D_SIZE") {
            uint32_t n = 0;
            if (words.size() != 2 || !Count(words[1], n) || !rows.empty() || size3 || size1) {
                problem = "its table size does not read";
                return std::nullopt;
            }
            (key == "LUT_3D_SIZE" ? size3 : size1) = n;
        } else if (key == "DOMAIN_MIN" || key == "DOMAIN_MAX") {
            std::array<double, 3> v{};
            if (!Triple({words.begin() + 1, words.end()}, v)) {
                problem = "its domain does not read";
                return std::nullopt;
            }
            (key == "DOMAIN_MIN" ? low : high) = v;
        } else if (Triple(words, row)) {
            if (!addRow()) return std::nullopt;
        } else if (std::isalpha(static_cast<unsigned char>(key[0])) && rows.empty()) {
            continue;  // TITLE, LUT_IN_VIDEO_RANGE and the like, before the table
        } else {
            problem = "a row does not read";
            return std::nullopt;
        }
    }
    if (size3 && (size3 < 2 || size3 > kMaxLutPoints)) {
        problem = "its 3D size is out of range";
        return std::nullopt;
    }
    if (size1 && (size1 < 2 || size1 > kMaxLut1DPoints)) {
        problem = "its 1D size is out of range";
        return std::nullopt;
    }
    if (!size3 && !size1) {
        problem = "it has no table size";
        return std::nullopt;
    }
    const size_t expected = size3 ? size_t(size3) * size3 * size3 : size1;
    if (rows.size() != expected) {
        problem = "it has fewer rows than its size";
        return std::nullopt;
    }
    lut.size = size3 ? size3 : size1;
    EvenAxis(lut, lut.size, low, high);
    (size3 ? lut.cube : lut.curve) = std::move(rows);
    return lut;
}

// Optionally "3DMESH" and "Mesh <in bits> <out bits>", then a line of the
// input points (evenly spaced, the last the input's largest value), then
// size^3 rows of three whole numbers, blue fastest. The output's range is
// the smallest of 2^10, 2^12, 2^14, 2^16 (less one) that holds every value.
std::optional<ColorLut> Read3dlLut(std::span<const uint8_t> text, std::string& problem) {
    ColorLut lut;
    Lines lines(text);
    std::vector<std::string_view> words;
    std::vector<double> points;
    std::vector<std::array<float, 3>> rows;
    std::array<double, 3> row{};
    double largest = 0;
    while (lines.Next(words)) {
        if (words[0] == "3DMESH" || words[0] == "Mesh" || words[0] == "LUT8" || words[0] == "gamma") continue;
        if (points.empty()) {
            if (words.size() < 2 || words.size() > kMaxLutPoints) {
                problem = "its input points do not read";
                return std::nullopt;
            }
            for (std::string_view word : words) {
                double v = 0;
                if (!Number(word, v) || v < 0 || (!points.empty() && v <= points.back())) {
                    problem = "its input points do not read";
                    return std::nullopt;
                }
                points.push_back(v);
            }
            continue;
        }
        const size_t n = points.size();
        if (!Triple(words, row) || rows.size() >= n * n * n) {
            problem = "a row does not read";
            return std::nullopt;
        }
        for (double v : row) {
            if (v < 0) {
                problem = "a row does not read";
                return std::nullopt;
            }
            largest = std::max(largest, v);
        }
        rows.push_back({float(row[0]), float(row[1]), float(row[2])});
    }
    const size_t n = points.size();
    if (n == 0 || rows.size() != n * n * n) {
        problem = "its rows do not match its input points";
        return std::nullopt;
    }
    double range = 65535;
    for (double r : {1023.0, 4095.0, 16383.0}) {
        if (largest <= r) {
            range = r;
            break;
        }
    }
    for (auto& r : rows) {
        for (float& v : r) v = float(v / range);
    }
    lut.size = uint32_t(n);
    lut.cube = std::move(rows);
    FromBlueFastest(lut);
    EvenAxis(lut, lut.size, {points.front() / points.back(), points.front() / points.back(), points.front() / points.back()},
             {1, 1, 1});
    return lut;
}

// "CSPLUTV100", "3D", an optional metadata block, then for each channel a
// shaper (its point count, its inputs, its outputs), then the cube's three
// sizes (equal here) and its rows, red fastest.
std::optional<ColorLut> ReadCspLut(std::span<const uint8_t> text, std::string& problem) {
    ColorLut lut;
    Lines lines(text);
    std::vector<std::string_view> words;
    auto fail = [&](const char* why) {
        problem = why;
        return std::nullopt;
    };
    if (!lines.Next(words) || words[0] != "CSPLUTV100") return fail("it is not a CSP file");
    if (!lines.Next(words) || words[0] != "3D") return fail("only 3D CSP files are read");
    if (!lines.Next(words)) return fail("its shapers do not read");
    if (words[0] == "BEGIN" && words.size() == 2 && words[1] == "METADATA") {
        while (lines.Next(words) && !(words[0] == "END" && words.size() == 2 && words[1] == "METADATA")) {
        }
        if (!lines.Next(words)) return fail("its shapers do not read");
    }
    std::array<std::vector<double>, 3> in, out;
    for (unsigned c = 0; c < 3; ++c) {
        uint32_t count = 0;
        if (c > 0 && !lines.Next(words)) return fail("its shapers do not read");
        if (words.size() != 1 || !Count(words[0], count) || count < 2 || count > kMaxLut1DPoints) {
            return fail("its shapers do not read");
        }
        for (auto* list : {&in[c], &out[c]}) {
            if (!lines.Next(words) || words.size() != count) return fail("its shapers do not read");
            for (std::string_view word : words) {
                double v = 0;
                if (!Number(word, v)) return fail("its shapers do not read");
                list->push_back(v);
            }
        }
        if (!std::is_sorted(in[c].begin(), in[c].end())) return fail("its shapers do not read");
    }
    uint32_t size[3]{};
    if (!lines.Next(words) || words.size() != 3 || !Count(words[0], size[0]) || !Count(words[1], size[1]) ||
        !Count(words[2], size[2])) {
        return fail("its cube size does not read");
    }
    if (size[0] != size[1] || size[1] != size[2] || size[0] < 2 || size[0] > kMaxLutPoints) {
        return fail("its cube size is out of range");
    }
    const uint32_t n = size[0];
    std::array<double, 3> row{};
    while (lines.Next(words)) {
        if (!Triple(words, row) || lut.cube.size() >= size_t(n) * n * n) return fail("a row does not read");
        lut.cube.push_back({float(row[0]), float(row[1]), float(row[2])});
    }
    if (lut.cube.size() != size_t(n) * n * n) return fail("it has fewer rows than its size");
    lut.size = n;
    // Each shaper maps an input to 0..1 along the cube, piecewise straight.
    for (unsigned c = 0; c < 3; ++c) {
        for (unsigned v = 0; v < 256; ++v) {
            const double x = v / 255.0;
            const auto& xs = in[c];
            const auto& ys = out[c];
            double y = ys.front();
            if (x >= xs.back()) {
                y = ys.back();
            } else if (x > xs.front()) {
                const size_t k = size_t(std::upper_bound(xs.begin(), xs.end(), x) - xs.begin());
                const double span = xs[k] - xs[k - 1];
                y = span > 0 ? ys[k - 1] + (ys[k] - ys[k - 1]) * (x - xs[k - 1]) / span : ys[k];
            }
            lut.axis[c][v] = float((std::isfinite(y) ? std::clamp(y, 0.0, 1.0) : 0.0) * (n - 1));
        }
    }
    return lut;
}

std::optional<ColorLut> ReadLutFile(std::string_view format, std::span<const uint8_t> data, std::string& problem) {
    if (format == "LUTFormatCUBE") return ReadCubeLut(data, problem);
    if (format == "LUTFormat3DL") return Read3dlLut(data, problem);
    if (format == "LUTFormatCSP") return ReadCspLut(data, problem);
    problem = "its format (" + std::string(format) + ") is not read";
    return std::nullopt;
}

}  // namespace stratafile
