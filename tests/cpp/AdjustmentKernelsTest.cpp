// The whole-colour adjustments' fast per-pixel paths against the plain rule
// they replace, on random pixels and settings: the colour lookup's cube,
// selective colour and photo filter with preserve luminosity against their
// per-pixel formulas; hue/saturation's four-pixel placing against its
// one-pixel one. Each must give the same bytes, in place and into another
// buffer, 4 and 5 bytes a pixel, and leave the fourth byte alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "PsdBuilder.h"
#include "adjust/Adjustment.h"
#include "adjust/AdjustmentKinds.h"
#include "adjust/CubeLookup.h"
#include "adjust/Luminosity.h"

using namespace stratafile;
using psdtest::Writer;

namespace {

using PixelRule = std::function<void(const uint8_t*, uint8_t*)>;

// Random pixels, with greys, ties between channels and the ends of the range.
std::vector<uint8_t> Pixels(std::mt19937& random, uint32_t count, uint32_t stride) {
    std::vector<uint8_t> p(size_t(count) * stride);
    const uint8_t special[] = {0, 1, 127, 128, 254, 255};
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* px = &p[size_t(i) * stride];
        for (uint32_t c = 0; c < stride; ++c) px[c] = uint8_t(random());
        switch (random() % 6) {
            case 0: px[1] = px[2] = px[0]; break;  // grey
            case 1: px[1] = px[0]; break;
            case 2: px[2] = px[1]; break;
            case 3:
                for (uint32_t c = 0; c < 3; ++c) px[c] = special[random() % 6];
                break;
            default: break;
        }
    }
    return p;
}

// The adjustment over runs of every length up to 70 (the fast paths take
// pixels in fours and runs of 64), and in place, against `rule` pixel by pixel.
void ExpectSameAsRule(const Adjustment& a, const PixelRule& rule, std::mt19937& random, const char* what) {
    for (uint32_t stride : {4u, 5u}) {
        for (uint32_t count = 1; count <= 70; ++count) {
            const std::vector<uint8_t> in = Pixels(random, count, stride);
            std::vector<uint8_t> out(in.size(), 0xA5), inPlace = in, expected(in.size(), 0xA5);
            a.Apply(in.data(), out.data(), count, stride, 3);
            a.Apply(inPlace.data(), inPlace.data(), count, stride, 3);
            for (uint32_t i = 0; i < count; ++i) rule(&in[size_t(i) * stride], &expected[size_t(i) * stride]);
            for (uint32_t i = 0; i < count; ++i) {
                const size_t at = size_t(i) * stride;
                for (uint32_t c = 0; c < 3; ++c) {
                    ASSERT_EQ(out[at + c], expected[at + c]) << what << ": pixel " << i << " of " << count << ", stride "
                                                             << stride << ", channel " << c << ", in " << int(in[at])
                                                             << " " << int(in[at + 1]) << " " << int(in[at + 2]);
                    ASSERT_EQ(inPlace[at + c], expected[at + c]) << what << " in place";
                }
                for (uint32_t c = 3; c < stride; ++c) {
                    ASSERT_EQ(out[at + c], 0xA5) << what << ": a byte past the colour was written";
                    ASSERT_EQ(inPlace[at + c], in[at + c]) << what << ": a byte past the colour was written";
                }
            }
        }
    }
}

StoredBlock Block(const char* key, const std::vector<uint8_t>& body) {
    StoredBlock b;
    std::memcpy(b.key.data(), key, 4);
    b.body = body;
    return b;
}

Adjustment Read(const char* key, const std::vector<uint8_t>& body) {
    AdjustmentSettings s = ReadAdjustment({Block(key, body)}, BlendSpace::RGB);
    EXPECT_TRUE(s.adjustment) << key << ": " << s.problem;
    return s.adjustment ? *s.adjustment : Adjustment{};
}

// The cube's tetrahedral interpolation as first written: the six orders of
// the fractions from a table, each corner's weight multiplied out.
void CubeRule(const CubeLookup& k, const uint8_t* p, uint8_t* q) {
    constexpr uint8_t kOrders[8][3] = {
        {2, 1, 0}, {2, 0, 1}, {1, 2, 0}, {0, 0, 0}, {0, 0, 0}, {0, 2, 1}, {1, 0, 2}, {0, 1, 2},
    };
    const int64_t f[3] = {k.cells[0][p[0]].fraction, k.cells[1][p[1]].fraction, k.cells[2][p[2]].fraction};
    const uint32_t base = k.cells[0][p[0]].offset + k.cells[1][p[1]].offset + k.cells[2][p[2]].offset;
    const auto& order = kOrders[unsigned(f[0] >= f[1]) | unsigned(f[1] >= f[2]) << 1 | unsigned(f[0] >= f[2]) << 2];
    const uint32_t s1 = k.stride[order[0]], s2 = s1 + k.stride[order[1]], s3 = k.stride[0] + k.stride[1] + k.stride[2];
    const int64_t w1 = f[order[0]], w2 = f[order[1]], w3 = f[order[2]];
    const int64_t weight[4] = {kCubeOne - w1, w1 - w2, w2 - w3, w3};
    const uint32_t corner[4] = {base, base + s1, base + s2, base + s3};
    for (unsigned c = 0; c < 3; ++c) {
        int64_t v = 0;
        for (unsigned n = 0; n < 4; ++n) v += int64_t(k.cube[corner[n]] >> (16 * c) & 0xFFFF) * weight[n];
        q[c] = uint8_t((v + kCubeOne * kCubeSixteenths / 2) / (kCubeOne * kCubeSixteenths));
    }
}

TEST(AdjustmentKernels, CubeLookupGivesTheTetrahedralRule) {
    std::mt19937 random(23);
    for (uint32_t n : {2u, 3u, 17u, 33u}) {
        CubeLookup k;
        k.stride = {1, n, n * n};
        for (unsigned c = 0; c < 3; ++c) {
            for (unsigned v = 0; v < 256; ++v) {
                // Whole points, both ends of a cell and ties between channels.
                const uint32_t low = random() % (n - 1);
                const uint32_t kinds[] = {0, kCubeOne, kCubeOne / 2, uint32_t(random() % (kCubeOne + 1))};
                k.cells[c][v] = {low * k.stride[c], kinds[random() % 4]};
            }
        }
        k.cube.resize(size_t(n) * n * n);
        for (uint64_t& point : k.cube) {
            for (unsigned c = 0; c < 3; ++c) point |= uint64_t(random() % 3 ? random() % 4081 : 4080 * (random() % 2)) << (16 * c);
        }
        Adjustment a;
        a.pixels = [&k](const uint8_t* p, uint8_t* q, uint32_t count, uint32_t stride) {
            LookUpPixels(k, p, q, count, stride);
        };
        ExpectSameAsRule(a, [&k](const uint8_t* p, uint8_t* q) { CubeRule(k, p, q); }, random, "colour lookup");
    }
}

// Selective colour as first written: each set range's moves, weighed by its
// reach, added in the order of the ranges.
PixelRule SelectiveRule(const std::array<std::array<int16_t, 4>, 9>& records, bool relative) {
    std::vector<std::pair<unsigned, std::array<std::array<float, 256>, 3>>> ranges;
    for (unsigned range = 0; range < 9; ++range) {
        const auto& record = records[range];
        if (std::all_of(record.begin(), record.end(), [](int16_t v) { return v == 0; })) continue;
        std::array<std::array<float, 256>, 3> move{};
        const float black = record[3] / 100.0f;
        for (unsigned c = 0; c < 3; ++c) {
            const float ink = record[c] / 100.0f;
            for (unsigned v = 0; v < 256; ++v) {
                const float value = v / 255.0f;
                float m = (-1.0f - ink) * black - ink;
                if (relative) m *= 1.0f - value;
                move[c][v] = std::clamp(m, -value, 1.0f - value);
            }
        }
        ranges.emplace_back(range, move);
    }
    return [ranges](const uint8_t* p, uint8_t* q) {
        const int r = p[0], g = p[1], b = p[2];
        const int hi = std::max({r, g, b}), lo = std::min({r, g, b}), mid = r + g + b - hi - lo;
        float x[3] = {r + 0.5f, g + 0.5f, b + 0.5f};
        for (const auto& [range, move] : ranges) {
            float reach = 0;
            switch (range) {
                case 0: reach = r == hi ? float(hi - mid) : 0.0f; break;
                case 1: reach = b == lo ? float(mid - lo) : 0.0f; break;
                case 2: reach = g == hi ? float(hi - mid) : 0.0f; break;
                case 3: reach = r == lo ? float(mid - lo) : 0.0f; break;
                case 4: reach = b == hi ? float(hi - mid) : 0.0f; break;
                case 5: reach = g == lo ? float(mid - lo) : 0.0f; break;
                case 6: reach = lo > 127 ? float(2 * lo - 255) : 0.0f; break;
                case 8: reach = hi < 128 ? float(255 - 2 * hi) : 0.0f; break;
                default: reach = 255.0f - std::fabs(float(hi) - 127.5f) - std::fabs(float(lo) - 127.5f);
            }
            if (reach <= 0.0f) continue;
            for (unsigned c = 0; c < 3; ++c) x[c] += move[c][p[c]] * reach;
        }
        for (unsigned c = 0; c < 3; ++c) q[c] = uint8_t(std::clamp(x[c], 0.0f, 255.0f));
    };
}

TEST(AdjustmentKernels, SelectiveColourGivesThePerRangeRule) {
    std::mt19937 random(5);
    for (int round = 0; round < 24; ++round) {
        std::array<std::array<int16_t, 4>, 9> records{};
        // Some rounds with every range set, some with a few, whites,
        // neutrals and blacks on and off.
        for (auto& record : records) {
            if (round % 3 != 0 && random() % 2) continue;
            for (int16_t& v : record) v = int16_t(int(random() % 201) - 100);
        }
        const bool relative = round % 2 == 0;
        Writer w;
        w.U16(1).U16(relative ? 0 : 1);
        for (int i = 0; i < 4; ++i) w.U16(0);
        for (const auto& record : records) {
            for (int16_t v : record) w.I16(v);
        }
        ExpectSameAsRule(Read("selc", w.bytes), SelectiveRule(records, relative), random, "selective colour");
    }
}

TEST(AdjustmentKernels, PhotoFilterKeepingLuminosityGivesThePerPixelRule) {
    std::mt19937 random(11);
    for (int round = 0; round < 16; ++round) {
        const std::array<uint16_t, 3> color{uint16_t(random()), uint16_t(random()), uint16_t(random())};
        const uint32_t density = round == 0 ? 100 : random() % 101;
        Writer w;
        w.U16(2).U16(0).U16(color[0]).U16(color[1]).U16(color[2]).U16(0).U32(density).U8(1);
        const float d = density / 100.0f;
        const std::array<float, 3> filter{(color[0] >> 8) / 255.0f, (color[1] >> 8) / 255.0f, (color[2] >> 8) / 255.0f};
        const PixelRule rule = [filter, d](const uint8_t* p, uint8_t* q) {
            const float before[3] = {float(p[0]), float(p[1]), float(p[2])};
            float c[3];
            for (int k = 0; k < 3; ++k) c[k] = before[k] + (before[k] * filter[k] - before[k]) * d;
            SetLum(c, Lum(before));
            for (int k = 0; k < 3; ++k) q[k] = ToneByte(c[k]);
        };
        ExpectSameAsRule(Read("phfl", w.bytes), rule, random, "photo filter");
    }
}

TEST(AdjustmentKernels, HueSaturationFourPixelsAtOnceAsOneAtATime) {
    std::mt19937 random(3);
    for (int round = 0; round < 16; ++round) {
        Writer w;
        w.U16(2).U8(0).U8(0).I16(0).I16(25).I16(0);
        const auto setting = [&](int limit) { return int16_t(int(random() % (2 * limit + 1)) - limit); };
        w.I16(setting(180)).I16(round == 0 ? 100 : setting(100)).I16(setting(100));
        for (int range = 0; range < 6; ++range) {
            const int centre = int(random() % 360), inner = int(random() % 30), outer = 1 + int(random() % 40);
            w.I16(int16_t(centre - inner - outer)).I16(int16_t(centre - inner)).I16(int16_t(centre + inner));
            w.I16(int16_t(centre + inner + outer));
            w.I16(setting(180)).I16(setting(100)).I16(setting(100));
        }
        const Adjustment a = Read("hue2", w.bytes);
        const PixelRule one = [&a](const uint8_t* p, uint8_t* q) {
            uint8_t px[4] = {p[0], p[1], p[2], 0};
            a.Apply(px, px, 1, 4, 3);
            std::memcpy(q, px, 3);
        };
        ExpectSameAsRule(a, one, random, "hue/saturation");
    }
}

}  // namespace
