// 16- and 32-bit samples brought to 8 bits for images of every depth: the
// rounding of 16-bit samples, and the sRGB encoding of 32-bit ones through
// tables, held to the curve computed in double precision.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "decode/DepthReduction.h"

namespace stratafile {
namespace {

float FromBits(uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::vector<uint8_t> BigEndian(const std::vector<uint32_t>& values, uint32_t bytes) {
    std::vector<uint8_t> out;
    for (uint32_t v : values) {
        for (int b = int(bytes) - 1; b >= 0; --b) out.push_back(uint8_t(v >> (8 * b)));
    }
    return out;
}

uint32_t Bits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// The curve as written, in double precision.
long Encoded(double v) {
    v = std::fmin(1.0, std::fmax(0.0, v));
    return std::lround(255.0 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055));
}

TEST(DepthReduction, SixteenBitSamplesRoundWithSteps) {
    std::vector<uint32_t> all(65536);
    for (uint32_t v = 0; v < all.size(); ++v) all[v] = v;
    const std::vector<uint8_t> stored = BigEndian(all, 2);
    for (uint64_t step : {1u, 3u}) {
        const uint32_t count = static_cast<uint32_t>((all.size() + step - 1) / step);
        for (SampleReduction reduction : {SampleReduction::Rounded, SampleReduction::SrgbEncoded}) {
            std::vector<uint8_t> out(count);
            ReduceRow(stored.data(), step, 2, reduction, out.data(), count);
            for (uint32_t x = 0; x < count; ++x) {
                const uint32_t v = uint32_t(x * step);
                ASSERT_EQ(out[x], (v * 255 + 32767) / 65535) << v;
            }
        }
    }
    // The high byte, as load() has it.
    std::vector<uint8_t> high(3);
    const std::vector<uint8_t> some = BigEndian({0x80FF, 0x7F80, 0xFFFF}, 2);
    ReduceRow(some.data(), 1, 2, SampleReduction::HighByte, high.data(), 3);
    EXPECT_EQ(high, (std::vector<uint8_t>{0x80, 0x7F, 0xFF}));
}

TEST(DepthReduction, SrgbTablesGiveTheCurveForEveryFloatOfTheRange) {
    // Every 97th float of (0, 1), past every bucket and threshold.
    for (uint32_t bits = 1; bits < 0x3F800000u; bits += 97) {
        const float v = FromBits(bits);
        ASSERT_EQ(EncodeLinear(v), Encoded(v)) << v;
    }
    // Each side of every threshold: the least float reaching a level and the one before it.
    uint32_t bits = 1;
    for (long level = 1; level < 256; ++level) {
        while (Encoded(FromBits(bits)) < level) bits += 1 + (bits >> 12);  // coarse, then back
        while (bits > 1 && Encoded(FromBits(bits - 1)) >= level) --bits;
        EXPECT_EQ(EncodeLinear(FromBits(bits)), level);
        EXPECT_EQ(EncodeLinear(FromBits(bits - 1)), level - 1);
    }
}

TEST(DepthReduction, ThirtyTwoBitEdgesAndRows) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> values = {0.0f, -0.0f, -1.0f, -inf, nan, 1e-45f, 0.5f, 1.0f, 2.0f, inf};
    const std::vector<uint8_t> encoded = {0, 0, 0, 0, 0, 0, 188, 255, 255, 255};
    const std::vector<uint8_t> linear = {0, 0, 0, 0, 0, 0, 128, 255, 255, 255};
    std::vector<uint32_t> bits;
    for (float v : values) bits.push_back(Bits(v));
    const std::vector<uint8_t> stored = BigEndian(bits, 4);
    std::vector<uint8_t> out(values.size());
    ReduceRow(stored.data(), 1, 4, SampleReduction::SrgbEncoded, out.data(), uint32_t(out.size()));
    EXPECT_EQ(out, encoded);
    ReduceRow(stored.data(), 1, 4, SampleReduction::Rounded, out.data(), uint32_t(out.size()));
    EXPECT_EQ(out, linear);
    // Steps keep every step-th sample.
    std::vector<uint8_t> stepped(4);
    ReduceRow(stored.data(), 3, 4, SampleReduction::SrgbEncoded, stepped.data(), 4);
    EXPECT_EQ(stepped, (std::vector<uint8_t>{0, 0, 188, 255}));
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(EncodeLinear(values[i]), encoded[i]) << i;
}

}  // namespace
}  // namespace stratafile
