#include "decode/LabToRGB.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <type_traits>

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

double Lightness(uint8_t L) { return L * 100.0 / 256; }

struct LinearRGB {
    double r, g, b;
};

// XYZ (D65, Y of white 1) to linear sRGB.
inline LinearRGB ToLinearRGB(double x, double y, double z) {
    return {3.2406 * x - 1.5372 * y - 0.4986 * z, -0.9689 * x + 1.8758 * y + 0.0415 * z,
            0.0557 * x - 0.204 * y + 1.057 * z};
}

// The fast path keeps every floating-point step of the conversion: x, y and z
// each depend on two stored bytes at most, so they are tabulated as computed.
// The one remaining costly step, the quantiser, is monotone: its 255 steps
// are found once by bisection, and a value within a hair of a step is
// quantised the slow way. A test compares every one of the 2^24 colours.
struct LabTables {
    // Arrays, not vectors: the tables are never freed, so no thread can
    // still be reading them while the process exits.
    std::array<double, 65536> x{};  // [L << 8 | a]
    std::array<double, 256> y{};
    std::array<double, 65536> z{};  // [L << 8 | b]
    // steps[k], k from 1 to 255, is the smallest c quantised to k; steps[0]
    // and steps[256] are sentinels beyond any value.
    std::array<double, 257> steps{};

    LabTables() {
        for (int L = 0; L < 256; ++L) {
            const double fy = (Lightness(uint8_t(L)) + 16) / 116;
            y[L] = 100.0 * InverseCompanding(fy) / 100;
            for (int v = 0; v < 256; ++v) {
                const double fx = (v - 128.0) / 500 + fy;
                const double fz = fy - (v - 128.0) / 200;
                x[L << 8 | v] = 95.047 * InverseCompanding(fx) / 100;
                z[L << 8 | v] = 108.883 * InverseCompanding(fz) / 100;
            }
        }
        // Non-negative doubles order as their bit patterns.
        for (int k = 1; k <= 255; ++k) {
            uint64_t low = std::bit_cast<uint64_t>(0.0);
            uint64_t high = std::bit_cast<uint64_t>(2.0);
            while (high - low > 1) {
                const uint64_t middle = low + (high - low) / 2;
                if (Quantise(std::bit_cast<double>(middle)) >= k) high = middle;
                else low = middle;
            }
            steps[k] = std::bit_cast<double>(high);
        }
        steps[0] = -DBL_MAX;
        steps[256] = DBL_MAX;
    }

    // The number of steps at or below c, by a search without branches.
    size_t Search(double c) const {
        size_t k = 0;
        for (size_t half = 128; half > 0; half >>= 1) k += half * size_t(steps[k + half] <= c);
        return k;
    }

    uint8_t Quantised(double c, size_t k) const {
        constexpr double kHair = 1e-9;
        // Both sides are evaluated: a branch here would mispredict often.
        const int belowHair = c - steps[k] <= kHair * steps[k];
        const int aboveHair = steps[k + 1] - c <= kHair * steps[k + 1];
        const bool nearStep = (belowHair | aboveHair) != 0;
        return nearStep ? Quantise(c) : static_cast<uint8_t>(k);
    }
};

static_assert(std::is_trivially_destructible_v<LabTables>);

const LabTables& Tables() {
    static const LabTables tables;
    return tables;
}

}  // namespace

void XYZToRGB(double X, double Y, double Z, uint8_t& red, uint8_t& green, uint8_t& blue) {
    const LinearRGB c = ToLinearRGB(X / 100, Y / 100, Z / 100);
    red = Quantise(c.r);
    green = Quantise(c.g);
    blue = Quantise(c.b);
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

void LabBytesToRGB(uint8_t L, uint8_t a, uint8_t b, uint8_t& red, uint8_t& green, uint8_t& blue) {
    const LabTables& t = Tables();
    const double x = t.x[size_t(L) << 8 | a];
    const double y = t.y[L];
    const double z = t.z[size_t(L) << 8 | b];
    const LinearRGB c = ToLinearRGB(x, y, z);
    // Three independent searches before any store, so they overlap.
    const size_t kr = t.Search(c.r);
    const size_t kg = t.Search(c.g);
    const size_t kb = t.Search(c.b);
    red = t.Quantised(c.r, kr);
    green = t.Quantised(c.g, kg);
    blue = t.Quantised(c.b, kb);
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
            LabBytesToRGB(p[0], p[1], p[2], values_[slot][0], values_[slot][1], values_[slot][2]);
            keys_[slot] = key;
        }
        p[0] = values_[slot][0];
        p[1] = values_[slot][1];
        p[2] = values_[slot][2];
    }
}

}  // namespace stratafile
