#include "LabToRGB.h"

#include <cmath>

namespace stratafile {

namespace {

uint8_t Quantise(double c) {
    const double companded = c > 0.0031308 ? 1.055 * std::pow(c, 1.0 / 2.4) - 0.055 : 12.92 * c;
    const double w = companded * 256;
    if (w < 0) return 0;
    if (w > 255) return 255;
    return static_cast<uint8_t>(w);
}

double InverseCompanding(double f) {
    const double cube = f * f * f;
    return cube > 0.008856 ? cube : (f - 16.0 / 116.0) / 7.787;
}

}  // namespace

void XYZToRGB(double X, double Y, double Z, uint8_t& red, uint8_t& green, uint8_t& blue) {
    const double x = X / 100;
    const double y = Y / 100;
    const double z = Z / 100;
    const double r = 3.2406 * x - 1.5372 * y - 0.4986 * z;
    const double g = -0.9689 * x + 1.8758 * y + 0.0415 * z;
    const double b = 0.0557 * x - 0.204 * y + 1.057 * z;
    red = Quantise(r);
    green = Quantise(g);
    blue = Quantise(b);
}

void LabToRGB(double L, double a, double b, uint8_t& red, uint8_t& green, uint8_t& blue) {
    const double fy = (L + 16) / 116;
    const double fx = a / 500 + fy;
    const double fz = fy - b / 200;
    const double X = 95.047 * InverseCompanding(fx);
    const double Y = 100.0 * InverseCompanding(fy);
    const double Z = 108.883 * InverseCompanding(fz);
    XYZToRGB(X, Y, Z, red, green, blue);
}

LabRowConverter::LabRowConverter() {
    for (auto& key : keys_) key = kEmpty;
}

void LabRowConverter::Convert(uint8_t* pixels, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        uint8_t* p = pixels + 4 * size_t(x);
        const uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        const uint32_t slot = (key * 2654435761u) >> 20;
        if (keys_[slot] != key) {
            LabToRGB(p[0] * 100.0 / 256, p[1] - 128.0, p[2] - 128.0, values_[slot][0], values_[slot][1],
                     values_[slot][2]);
            keys_[slot] = key;
        }
        p[0] = values_[slot][0];
        p[1] = values_[slot][1];
        p[2] = values_[slot][2];
    }
}

}  // namespace stratafile
