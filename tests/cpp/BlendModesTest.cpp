// The blend modes: each separable formula at its branch points and division
// edges, the whole-colour modes on worked RGB examples (clip branches too),
// Gray and CMYK, results written over an input, and the stored keys.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "render/BlendModes.h"

using namespace stratafile;

namespace {

constexpr float kTolerance = 1e-5f;

struct SeparableCase {
    BlendMode mode;
    float cb, cs, expected;
};

// Worked by hand from each mode's formula.
const SeparableCase kSeparable[] = {
    {BlendMode::Normal, 0.25f, 0.75f, 0.75f},
    {BlendMode::Dissolve, 0.25f, 0.75f, 0.75f},
    {BlendMode::PassThrough, 0.25f, 0.75f, 0.75f},
    {BlendMode::Multiply, 0.5f, 0.5f, 0.25f},
    {BlendMode::Multiply, 0.75f, 0.25f, 0.1875f},
    {BlendMode::Multiply, 1, 0.75f, 0.75f},
    {BlendMode::Multiply, 0, 0.75f, 0},
    {BlendMode::Screen, 0.5f, 0.5f, 0.75f},
    {BlendMode::Screen, 0.25f, 0.75f, 0.8125f},
    {BlendMode::Screen, 0, 0.25f, 0.25f},
    // Overlay is hard light with the layers swapped: (0.25, 0.75) tells them apart.
    {BlendMode::Overlay, 0.25f, 0.5f, 0.25f},
    {BlendMode::Overlay, 0.25f, 0.75f, 0.375f},
    {BlendMode::Overlay, 0.5f, 0.75f, 0.75f},
    {BlendMode::Overlay, 0.75f, 0.25f, 0.625f},
    {BlendMode::HardLight, 0.25f, 0.75f, 0.625f},
    {BlendMode::HardLight, 0.75f, 0.25f, 0.375f},
    {BlendMode::HardLight, 0.5f, 1, 1},
    {BlendMode::HardLight, 0.5f, 0, 0},
    {BlendMode::Darken, 0.25f, 0.75f, 0.25f},
    {BlendMode::Darken, 0.75f, 0.5f, 0.5f},
    {BlendMode::Lighten, 0.25f, 0.75f, 0.75f},
    {BlendMode::Lighten, 0.75f, 0.5f, 0.75f},
    {BlendMode::ColorDodge, 0, 1, 0},  // Cb = 0 wins over Cs = 1
    {BlendMode::ColorDodge, 0.25f, 1, 1},
    {BlendMode::ColorDodge, 0.25f, 0.5f, 0.5f},
    {BlendMode::ColorDodge, 0.25f, 0.25f, 1.0f / 3},
    {BlendMode::ColorDodge, 0.5f, 0.75f, 1},  // 2, clamped
    {BlendMode::ColorDodge, 0.5f, 0, 0.5f},
    {BlendMode::ColorBurn, 1, 0, 1},  // Cb = 1 wins over Cs = 0
    {BlendMode::ColorBurn, 0.75f, 0, 0},
    {BlendMode::ColorBurn, 0.75f, 0.5f, 0.5f},
    {BlendMode::ColorBurn, 0.5f, 0.75f, 1.0f / 3},
    {BlendMode::ColorBurn, 0.25f, 0.5f, 0},  // 1 - 1.5, clamped
    {BlendMode::ColorBurn, 0.25f, 1, 0.25f},
    {BlendMode::LinearBurn, 0.25f, 0.5f, 0},
    {BlendMode::LinearBurn, 0.75f, 0.5f, 0.25f},
    {BlendMode::LinearBurn, 1, 1, 1},
    {BlendMode::LinearDodge, 0.75f, 0.5f, 1},
    {BlendMode::LinearDodge, 0.25f, 0.5f, 0.75f},
    // Photoshop's soft light; W3C's gives 0.134765625 at (0.0625, 0.75).
    {BlendMode::SoftLight, 0.25f, 0.25f, 0.15625f},
    {BlendMode::SoftLight, 0.5f, 0.5f, 0.5f},
    {BlendMode::SoftLight, 0.25f, 0.75f, 0.375f},
    {BlendMode::SoftLight, 0.0625f, 0.75f, 0.15625f},
    {BlendMode::SoftLight, 0.75f, 1, 0.8660254f},
    {BlendMode::SoftLight, 0.75f, 0, 0.5625f},
    {BlendMode::SoftLight, 0, 1, 0},
    {BlendMode::SoftLight, 1, 0, 1},
    {BlendMode::VividLight, 0.5f, 0.25f, 0},
    {BlendMode::VividLight, 0.75f, 0.25f, 0.5f},
    {BlendMode::VividLight, 0.75f, 0, 0},
    {BlendMode::VividLight, 1, 0, 1},
    {BlendMode::VividLight, 0.5f, 0.5f, 0.5f},
    {BlendMode::VividLight, 0.25f, 0.75f, 0.5f},
    {BlendMode::VividLight, 0.5f, 0.75f, 1},
    {BlendMode::VividLight, 0, 1, 0},
    {BlendMode::VividLight, 0.25f, 1, 1},
    {BlendMode::LinearLight, 0.25f, 0.25f, 0},
    {BlendMode::LinearLight, 0.5f, 0.75f, 1},
    {BlendMode::LinearLight, 0.25f, 0.75f, 0.75f},
    {BlendMode::LinearLight, 0.75f, 0.25f, 0.25f},
    {BlendMode::PinLight, 0.75f, 0.25f, 0.5f},
    {BlendMode::PinLight, 0.25f, 0.25f, 0.25f},
    {BlendMode::PinLight, 0.25f, 0.75f, 0.5f},
    {BlendMode::PinLight, 0.75f, 0.75f, 0.75f},
    {BlendMode::PinLight, 0.5f, 0, 0},
    {BlendMode::PinLight, 0.5f, 1, 1},
    {BlendMode::HardMix, 0.25f, 0.75f, 1},  // the sum is exactly 1
    {BlendMode::HardMix, 0.25f, 0.5f, 0},
    {BlendMode::HardMix, 0.5f, 0.75f, 1},
    {BlendMode::HardMix, 0, 0, 0},
    {BlendMode::HardMix, 1, 0, 1},
    {BlendMode::Difference, 0.25f, 0.75f, 0.5f},
    {BlendMode::Difference, 0.75f, 0.25f, 0.5f},
    {BlendMode::Difference, 1, 0, 1},
    {BlendMode::Exclusion, 0.25f, 0.75f, 0.625f},
    {BlendMode::Exclusion, 0.5f, 0.5f, 0.5f},
    {BlendMode::Exclusion, 1, 1, 0},
    {BlendMode::Subtract, 0.25f, 0.75f, 0},
    {BlendMode::Subtract, 0.75f, 0.25f, 0.5f},
    {BlendMode::Divide, 0.25f, 0.5f, 0.5f},
    {BlendMode::Divide, 0.75f, 0.5f, 1},
    {BlendMode::Divide, 0.5f, 0, 1},
    {BlendMode::Divide, 0, 0, 0},
    {BlendMode::Divide, 0, 0.5f, 0},
    {BlendMode::Divide, 0.25f, 1, 0.25f},
};

std::vector<float> Blend(BlendMode mode, BlendSpace space, const std::vector<float>& backdrop,
                         const std::vector<float>& source) {
    std::vector<float> result(backdrop.size(), -1.0f);
    BlendColors(mode, space, backdrop.data(), source.data(), result.data(), backdrop.size() / BlendChannels(space));
    return result;
}

void ExpectNear(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], kTolerance) << what << " [" << i << "]";
}

// Every mode, for the aliasing and cross-space checks.
std::vector<BlendMode> AllModes() {
    std::vector<BlendMode> modes;
    for (int m = 0; m <= int(BlendMode::PassThrough); ++m) modes.push_back(BlendMode(m));
    return modes;
}

// Values that walk [0, 1] in unequal steps, with the ends and the middle.
std::vector<float> Ramp(size_t n, unsigned seed) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = float((i * 37 + seed * 11) % 41) / 40;
    return v;
}

}  // namespace

// One call per value in a row long enough for the vector loops and their tails.
TEST(BlendModes, SeparableFormulasAtTheirBranchPoints) {
    for (const SeparableCase& c : kSeparable) {
        const std::vector<float> b(19, c.cb), s(19, c.cs);
        const std::vector<float> r = Blend(c.mode, BlendSpace::Gray, b, s);
        for (float v : r) {
            ASSERT_NEAR(v, c.expected, kTolerance) << "mode " << int(c.mode) << " Cb " << c.cb << " Cs " << c.cs;
        }
    }
}

// Separable modes treat every value alike: RGB and CMYK give per value what
// Gray gives.
TEST(BlendModes, SeparableModesPerValueInEverySpace) {
    const std::vector<float> b = Ramp(60, 1), s = Ramp(60, 5);
    for (BlendMode mode : AllModes()) {
        if (mode == BlendMode::DarkerColor || mode == BlendMode::LighterColor || mode >= BlendMode::Hue) continue;
        const std::vector<float> gray = Blend(mode, BlendSpace::Gray, b, s);
        ExpectNear(Blend(mode, BlendSpace::RGB, b, s), gray, "RGB mode " + std::to_string(int(mode)));
        ExpectNear(Blend(mode, BlendSpace::CMYK, b, s), gray, "CMYK mode " + std::to_string(int(mode)));
    }
}

struct WholeColorCase {
    BlendMode mode;
    std::vector<float> cb, cs, expected;
};

// Worked by hand with Lum = 0.3 R + 0.59 G + 0.11 B and W3C's SetSat,
// SetLum and ClipColor.
const WholeColorCase kWholeColor[] = {
    // Lum(Cs) 0.11: (0.81, -0.19, -0.19) clips below 0 around 0.11.
    {BlendMode::Luminosity, {1, 0, 0}, {0, 0, 1}, {0.11f + 0.7f * 0.11f / 0.3f, 0, 0}},
    // Lum(Cb) 0.9: (1.6, 0.6, 0.6) clips above 1 around 0.9.
    {BlendMode::Color, {0.9f, 0.9f, 0.9f}, {1, 0, 0}, {1, 0.9f - 0.3f / 7, 0.9f - 0.3f / 7}},
    // Sat(Cb) 0.4, Lum(Cb) 0.362: Cs to (0.4, 0.2, 0), lum 0.238, lifted by 0.124.
    {BlendMode::Hue, {0.2f, 0.4f, 0.6f}, {1, 0.5f, 0}, {0.524f, 0.324f, 0.124f}},
    // Sat(Cs) 1: Cb to (0, 0.5, 1), lum 0.405, down by 0.043, clips below 0.
    {BlendMode::Saturation, {0.2f, 0.4f, 0.6f}, {0, 1, 0.5f}, {0, 0.362f + 0.095f * 0.362f / 0.405f, 0.362f + 0.595f * 0.362f / 0.405f}},
    // A grey source has no saturation: the backdrop's luminosity as grey.
    {BlendMode::Saturation, {0.2f, 0.4f, 0.6f}, {0.5f, 0.5f, 0.5f}, {0.362f, 0.362f, 0.362f}},
    // Equal channel sums, different luminosity: Lum(Cb) 0.59, Lum(Cs) 0.246.
    {BlendMode::DarkerColor, {0, 1, 0}, {0.6f, 0, 0.6f}, {0.6f, 0, 0.6f}},
    {BlendMode::LighterColor, {0, 1, 0}, {0.6f, 0, 0.6f}, {0, 1, 0}},
    {BlendMode::DarkerColor, {0.6f, 0, 0.6f}, {0, 1, 0}, {0.6f, 0, 0.6f}},
    {BlendMode::LighterColor, {0.6f, 0, 0.6f}, {0, 1, 0}, {0, 1, 0}},
};

TEST(BlendModes, WholeColorModesOnWorkedRgbExamples) {
    for (const WholeColorCase& c : kWholeColor) {
        ExpectNear(Blend(c.mode, BlendSpace::RGB, c.cb, c.cs), c.expected, "mode " + std::to_string(int(c.mode)));
    }
}

// CMYK's first three values blend as RGB; K comes from the backdrop for hue,
// saturation and colour and from the source for luminosity. Darker and lighter
// colour judge (C, M, Y) darkened by K.
TEST(BlendModes, WholeColorModesInCmyk) {
    for (const WholeColorCase& c : kWholeColor) {
        if (c.mode == BlendMode::DarkerColor || c.mode == BlendMode::LighterColor) continue;
        std::vector<float> cb = c.cb, cs = c.cs, expected = c.expected;
        cb.push_back(0.25f);
        cs.push_back(0.75f);
        expected.push_back(c.mode == BlendMode::Luminosity ? 0.75f : 0.25f);
        ExpectNear(Blend(c.mode, BlendSpace::CMYK, cb, cs), expected, "mode " + std::to_string(int(c.mode)));
    }
    // Lum(CMY) 0.59 by K 0.25 is 0.1475, below the source's 0.246 by K 1.
    const std::vector<float> b{0, 1, 0, 0.25f}, s{0.6f, 0, 0.6f, 1};
    ExpectNear(Blend(BlendMode::DarkerColor, BlendSpace::CMYK, b, s), b, "darker colour");
    ExpectNear(Blend(BlendMode::LighterColor, BlendSpace::CMYK, b, s), s, "lighter colour");
}

// Gray has one value: it is the luminosity, and there is no hue or saturation.
TEST(BlendModes, WholeColorModesInGray) {
    const std::vector<float> b{0.25f, 0.75f}, s{0.5f, 0.5f};
    for (BlendMode mode : {BlendMode::Hue, BlendMode::Saturation, BlendMode::Color}) {
        ExpectNear(Blend(mode, BlendSpace::Gray, b, s), b, "mode " + std::to_string(int(mode)));
    }
    ExpectNear(Blend(BlendMode::Luminosity, BlendSpace::Gray, b, s), s, "luminosity");
    ExpectNear(Blend(BlendMode::DarkerColor, BlendSpace::Gray, b, s), {0.25f, 0.5f}, "darker colour");
    ExpectNear(Blend(BlendMode::LighterColor, BlendSpace::Gray, b, s), {0.5f, 0.75f}, "lighter colour");
}

// The renderer blends a row in place: writing over either input gives what a
// separate result gives, in every mode and space.
TEST(BlendModes, ResultMayBeEitherInput) {
    for (BlendSpace space : {BlendSpace::Gray, BlendSpace::RGB, BlendSpace::CMYK}) {
        const std::vector<float> b = Ramp(4 * 29, 2), s = Ramp(4 * 29, 7);
        const size_t pixels = b.size() / BlendChannels(space);
        const size_t n = pixels * BlendChannels(space);
        for (BlendMode mode : AllModes()) {
            const std::string what = "space " + std::to_string(int(space)) + " mode " + std::to_string(int(mode));
            std::vector<float> separate(n), overB(b.begin(), b.begin() + n), overS(s.begin(), s.begin() + n);
            BlendColors(mode, space, b.data(), s.data(), separate.data(), pixels);
            BlendColors(mode, space, overB.data(), s.data(), overB.data(), pixels);
            BlendColors(mode, space, b.data(), overS.data(), overS.data(), pixels);
            for (size_t i = 0; i < n; ++i) {
                ASSERT_GE(separate[i], 0.0f) << what;
                ASSERT_LE(separate[i], 1.0f) << what;
                ASSERT_EQ(overB[i], separate[i]) << what << " over backdrop [" << i << "]";
                ASSERT_EQ(overS[i], separate[i]) << what << " over source [" << i << "]";
            }
        }
    }
}

TEST(BlendModes, KeysAsStored) {
    const std::pair<const char*, BlendMode> keys[] = {
        {"pass", BlendMode::PassThrough}, {"norm", BlendMode::Normal},       {"diss", BlendMode::Dissolve},
        {"dark", BlendMode::Darken},      {"mul ", BlendMode::Multiply},     {"idiv", BlendMode::ColorBurn},
        {"lbrn", BlendMode::LinearBurn},  {"dkCl", BlendMode::DarkerColor},  {"lite", BlendMode::Lighten},
        {"scrn", BlendMode::Screen},      {"div ", BlendMode::ColorDodge},   {"lddg", BlendMode::LinearDodge},
        {"lgCl", BlendMode::LighterColor}, {"over", BlendMode::Overlay},     {"sLit", BlendMode::SoftLight},
        {"hLit", BlendMode::HardLight},   {"vLit", BlendMode::VividLight},   {"lLit", BlendMode::LinearLight},
        {"pLit", BlendMode::PinLight},    {"hMix", BlendMode::HardMix},      {"diff", BlendMode::Difference},
        {"smud", BlendMode::Exclusion},   {"fsub", BlendMode::Subtract},     {"fdiv", BlendMode::Divide},
        {"hue ", BlendMode::Hue},         {"sat ", BlendMode::Saturation},   {"colr", BlendMode::Color},
        {"lum ", BlendMode::Luminosity},
    };
    auto key = [](const char* k) { return std::array<uint8_t, 4>{uint8_t(k[0]), uint8_t(k[1]), uint8_t(k[2]), uint8_t(k[3])}; };
    for (const auto& [text, mode] : keys) {
        const std::optional<BlendMode> found = BlendModeFromKey(key(text));
        ASSERT_TRUE(found.has_value()) << text;
        EXPECT_EQ(*found, mode) << text;
    }
    // Case and padding matter; a NUL instead of the space is another key.
    for (const char* unknown : {"NORM", "mul\0", "dkcl", "8BIM", "lum_"}) {
        EXPECT_FALSE(BlendModeFromKey(key(unknown)).has_value()) << unknown;
    }
}
