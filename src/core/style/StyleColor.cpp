#include "style/StyleColor.h"

#include <algorithm>
#include <cmath>

#include "decode/LabToRGB.h"

namespace stratafile {

namespace {

constexpr uint16_t kGrayscale = 1, kRGB = 3, kCMYK = 4, kLab = 9;

struct RGB {
    double r, g, b;  // 0..255
};

uint8_t Byte(double v) {
    if (!(v > 0)) return 0;  // NaN too
    return static_cast<uint8_t>(std::lround(std::min(v, 255.0)));
}
double Unit(double percent) { return std::clamp(percent / 100, 0.0, 1.0); }

RGB FromHSB(double h, double s, double v) {
    h = std::fmod(h, 360.0);
    if (h < 0) h += 360;
    s = Unit(s);
    v = Unit(v) * 255;
    const double c = v * s;
    const double x = c * (1 - std::fabs(std::fmod(h / 60, 2.0) - 1));
    const double m = v - c;
    const int sector = std::min(5, static_cast<int>(h / 60));
    static constexpr int order[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}};
    const double parts[3] = {c, x, 0};
    return {parts[order[sector][0]] + m, parts[order[sector][1]] + m, parts[order[sector][2]] + m};
}

RGB ToRGB(const StyleColor& color) {
    const auto& k = color.components;
    switch (color.model) {
        case ColorModel::RGB: return {k[0], k[1], k[2]};
        case ColorModel::Gray: {
            const double v = 255 * (1 - Unit(k[0]));
            return {v, v, v};
        }
        case ColorModel::CMYK: {
            const double white = 255 * (1 - Unit(k[3]));
            return {white * (1 - Unit(k[0])), white * (1 - Unit(k[1])), white * (1 - Unit(k[2]))};
        }
        case ColorModel::HSB: return FromHSB(k[0], k[1], k[2]);
        case ColorModel::Lab: {
            uint8_t r, g, b;
            LabToRGB(std::clamp(k[0], 0.0, 100.0), std::clamp(k[1], -128.0, 127.0), std::clamp(k[2], -128.0, 127.0), r, g,
                     b);
            return {double(r), double(g), double(b)};
        }
        case ColorModel::Unknown: break;
    }
    return {0, 0, 0};
}

double Linear(double c) {
    c = std::clamp(c / 255, 0.0, 1.0);
    return c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92;
}

double LabF(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; }

// sRGB to L*a*b* (D65), the inverse of the composite's conversion.
std::array<double, 3> ToLab(const RGB& c) {
    const double r = Linear(c.r), g = Linear(c.g), b = Linear(c.b);
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
    return {116 * LabF(y) - 16, 500 * (LabF(x) - LabF(y)), 200 * (LabF(y) - LabF(z))};
}

void DocumentLevels(StyleColor& color, uint16_t mode) {
    const auto& k = color.components;
    auto& out = color.levels;
    out = {};
    if (color.model == ColorModel::Unknown) {
        color.channelCount = mode == kCMYK ? 4 : (mode == kRGB || mode == kLab) ? 3 : 1;
        if (mode == kCMYK) out = {255, 255, 255, 0};  // black ink
        if (mode == kLab) out = {0, 128, 128, 0};
        return;
    }
    if (mode == kCMYK) {
        color.channelCount = 4;
        if (color.model == ColorModel::CMYK) {
            for (int i = 0; i < 4; ++i) out[i] = 255 * (1 - Unit(k[i]));
            return;
        }
        const RGB c = ToRGB(color);
        const double black = 1 - std::max({c.r, c.g, c.b}) / 255;
        const double rest = 1 - black;
        auto ink = [&](double v) { return rest > 0 ? (1 - v / 255 - black) / rest : 0; };
        const double inks[4] = {ink(c.r), ink(c.g), ink(c.b), black};
        for (int i = 0; i < 4; ++i) out[i] = 255 * (1 - inks[i]);
        return;
    }
    if (mode == kLab) {
        color.channelCount = 3;
        const std::array<double, 3> lab =
            color.model == ColorModel::Lab ? std::array<double, 3>{k[0], k[1], k[2]} : ToLab(ToRGB(color));
        out = {lab[0] * 255 / 100, lab[1] + 128, lab[2] + 128, 0};
        return;
    }
    if (mode == kRGB) {
        color.channelCount = 3;
        const RGB c = ToRGB(color);
        out = {c.r, c.g, c.b, 0};
        return;
    }
    // Grayscale, Duotone, Multichannel, Bitmap and Indexed: one grey value.
    (void)kGrayscale;
    color.channelCount = 1;
    if (color.model == ColorModel::Gray) {
        out[0] = 255 * (1 - Unit(k[0]));
    } else {
        const RGB c = ToRGB(color);
        out[0] = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    }
}

}  // namespace

void ConvertToDocument(StyleColor& color, uint16_t mode) {
    DocumentLevels(color, mode);
    for (size_t i = 0; i < 4; ++i) color.channels[i] = Byte(color.levels[i]);
}

StyleColor ReadStyleColor(const DescriptorValue& value, uint16_t mode) {
    StyleColor color;
    auto number = [&](std::string_view key) { return value.Number(key).value_or(0); };
    const std::string& kind = value.text;
    if (kind == "RGBC") {
        color.model = ColorModel::RGB;
        if (value.Find("Rd  ")) {
            color.components = {number("Rd  "), number("Grn "), number("Bl  "), 0};
        } else {
            // Newer writers give fractions of 1.
            color.components = {number("redFloat") * 255, number("greenFloat") * 255, number("blueFloat") * 255, 0};
        }
    } else if (kind == "Grsc") {
        color.model = ColorModel::Gray;
        color.components = {number("Gry "), 0, 0, 0};
    } else if (kind == "CMYC") {
        color.model = ColorModel::CMYK;
        color.components = {number("Cyn "), number("Mgnt"), number("Ylw "), number("Blck")};
    } else if (kind == "HSBC") {
        color.model = ColorModel::HSB;
        color.components = {number("H   "), number("Strt"), number("Brgh"), 0};
    } else if (kind == "LbCl") {
        color.model = ColorModel::Lab;
        color.components = {number("Lmnc"), number("A   "), number("B   "), 0};
    }
    for (double& c : color.components) {
        if (!std::isfinite(c)) c = 0;
    }
    ConvertToDocument(color, mode);
    return color;
}

}  // namespace stratafile
