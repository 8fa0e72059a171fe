/*
 * Fills two 256-entry lookup tables for the sRGB curve, one per direction, each built on its first
 * request and kept from then on.
 */
#include "SrgbCurve.h"

#include <cmath>

namespace stratafile {

namespace {

std::array<uint8_t, 256> Table(bool encode) {
    std::array<uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v) {
        const double x = v / 255.0;
        const double y = encode ? (x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055)
                                : (x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4));
        // Rounds to the nearest level, so dark levels merge when decoding: 0 to 6 all give 0, and
        // 7 gives 1.
        table[v] = static_cast<uint8_t>(std::lround(std::fmin(1.0, std::fmax(0.0, y)) * 255));
    }
    return table;
}

}  // namespace

const std::array<uint8_t, 256>& SrgbEncodeTable() {
    static const std::array<uint8_t, 256> table = Table(true);
    return table;
}

const std::array<uint8_t, 256>& SrgbDecodeTable() {
    static const std::array<uint8_t, 256> table = Table(false);
    return table;
}

}  // namespace stratafile
