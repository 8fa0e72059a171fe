#include "SrgbCurve.h"

#include <cmath>

#include "decode/DepthReduction.h"

namespace stratafile {

namespace {

std::array<uint8_t, 256> DecodeTable() {
    std::array<uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v) {
        const double x = v / 255.0;
        const double y = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        table[v] = static_cast<uint8_t>(std::lround(std::fmin(1.0, std::fmax(0.0, y)) * 255));
    }
    return table;
}

// The composite's encoding of a 32-bit sample, on the 8-bit levels of linear
// light, so a rendered level shows as load() shows the same sample.
std::array<uint8_t, 256> EncodeTable() {
    std::array<uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v) table[v] = EncodeLinear(static_cast<float>(v) / 255.0f);
    return table;
}

}  // namespace

const std::array<uint8_t, 256>& SrgbEncodeTable() {
    static const std::array<uint8_t, 256> table = EncodeTable();
    return table;
}

const std::array<uint8_t, 256>& SrgbDecodeTable() {
    static const std::array<uint8_t, 256> table = DecodeTable();
    return table;
}

}  // namespace stratafile
