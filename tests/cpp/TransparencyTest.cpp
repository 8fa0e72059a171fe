// load with alpha: the merged transparency as the last band, colour stored
// blended over white made straight, straight colour kept, and the layouts of
// the imaging modes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "decode/RowWriter.h"
#include "PsdBuilder.h"
#include "stratafile/PSDImage.h"

using namespace stratafile;
using namespace psdtest;

namespace {

// Photoshop's blend over white, as it stores a transparent composite.
uint8_t OverWhite(uint8_t straight, uint8_t alpha) {
    return uint8_t((straight * alpha + 255 * (255 - alpha) + 127) / 255);
}

struct Pixels {
    uint32_t width, height;
    std::vector<Bytes> planes;  // colour planes, then the transparency
};

// A document of the given mode whose layer count says the first extra
// channel is the merged transparency (or not).
Bytes Transparent(uint16_t mode, const Pixels& p, bool merged = true, bool rle = false, uint16_t extra = 0) {
    Document d;
    d.mode = mode;
    d.columns = p.width;
    d.rows = p.height;
    std::vector<Bytes> planes = p.planes;
    for (uint16_t i = 0; i < extra; ++i) planes.push_back(Bytes(size_t(p.width) * p.height, 0x55));
    d.channels = uint16_t(planes.size());
    Layer layer;
    layer.bottom = 1;
    layer.right = 1;
    layer.channels = {{0, 0}};
    d.layers = LayerSection({layer}, false, merged ? int16_t(-1) : int16_t(1), {}, Bytes(4, 0));
    d.composite = rle ? RleFromPlanes(planes, p.width, p.height) : RawComposite(planes);
    return d.Build();
}

MemoryImage LoadAlpha(const Bytes& content, bool alpha = true, uint32_t skip = 0, unsigned threads = 1) {
    TempFile file(content);
    PSDImage image(file.path());
    image.Open();
    MemoryImage target;
    image.Load(LoadRequest{skip, skip, threads, alpha}, target);
    return target;
}

// Straight colours with every kind of alpha: none, some, full. Pixel 0 has
// alpha 0 and a colour, which no blend over white stores.
const Pixels kStraight{4, 2,
                       {{10, 200, 0, 255, 90, 30, 128, 7},
                        {20, 100, 0, 255, 91, 31, 129, 6},
                        {30, 50, 0, 255, 92, 32, 130, 5},
                        {0, 128, 255, 255, 1, 64, 200, 77}}};

Pixels BlendedOverWhite(const Pixels& straight) {
    Pixels blended = straight;
    const Bytes& alpha = straight.planes.back();
    for (size_t c = 0; c + 1 < blended.planes.size(); ++c) {
        for (size_t i = 0; i < alpha.size(); ++i) blended.planes[c][i] = OverWhite(straight.planes[c][i], alpha[i]);
    }
    return blended;
}

MemoryImage Plain(const Bytes& content) { return LoadAlpha(content, false); }

}  // namespace

TEST(Unblend, Formula) {
    struct Case {
        uint8_t stored, alpha, white, straight;
    };
    for (Case k : {Case{255, 0, 255, 0}, Case{17, 0, 255, 0}, Case{200, 255, 255, 200}, Case{255, 128, 255, 255},
                   Case{127, 128, 255, 0}, Case{191, 128, 255, 128}, Case{100, 128, 255, 0},  // below: clamped
                   Case{250, 10, 255, 128}, Case{128, 10, 128, 128}, Case{133, 10, 128, 255},
                   Case{127, 255, 128, 127}}) {
        EXPECT_EQ(UnblendSample(k.stored, k.alpha, k.white), k.straight)
            << int(k.stored) << " " << int(k.alpha) << " white " << int(k.white);
    }
    // Un-blending undoes the blend, within what 8 bits keep of small alphas.
    for (int a = 1; a < 256; ++a) {
        for (int c = 0; c < 256; ++c) {
            const int back = UnblendSample(OverWhite(uint8_t(c), uint8_t(a)), uint8_t(a));
            ASSERT_LE(std::abs(back - c), 128 / a + 1) << c << " " << a;
        }
    }
}

TEST(Transparency, BlendedColorComesBackStraight) {
    Pixels straight = kStraight;
    straight.planes[0][0] = straight.planes[1][0] = straight.planes[2][0] = 255;  // blended: white at alpha 0
    const Pixels blended = BlendedOverWhite(straight);
    for (bool rle : {false, true}) {
        for (unsigned threads : {1u, 3u}) {
            MemoryImage img = LoadAlpha(Transparent(kRGB, blended, true, rle, 1), true, 0, threads);
            ASSERT_EQ(img.pixelSize, 4u);
            for (uint32_t i = 0; i < 8; ++i) {
                const uint8_t a = straight.planes[3][i];
                const uint8_t* px = img.pixels.data() + 4 * i;
                EXPECT_EQ(px[3], a);
                for (int c = 0; c < 3; ++c) {
                    const int expected = a == 0 ? 0 : straight.planes[c][i];
                    EXPECT_NEAR(px[c], expected, a == 0 ? 0 : 128 / a + 1) << "pixel " << i << " channel " << c;
                }
            }
        }
    }
}

TEST(Transparency, StraightColorIsKeptAsStored) {
    // Pixel 0 (alpha 0, not white) and pixel 1 (30 below 255 - 128) show it.
    for (bool rle : {false, true}) {
        for (unsigned threads : {1u, 2u}) {
            MemoryImage img = LoadAlpha(Transparent(kRGB, kStraight, true, rle), true, 0, threads);
            for (uint32_t i = 0; i < 8; ++i) {
                for (int c = 0; c < 4; ++c) EXPECT_EQ(img.pixels[4 * i + c], kStraight.planes[c][i]) << i << " " << c;
            }
        }
    }
}

TEST(Transparency, WhatEachModeMakes) {
    const Pixels gray{4, 1, {{255, 200, 227, 55}, {0, 255, 128, 200}}};
    const Pixels lab{2, 1, {{255, 128}, {128, 100}, {128, 150}, {0, 255}}};
    const Pixels cmyk{1, 1, {{10}, {20}, {30}, {40}, {128}}};
    struct Case {
        const char* name;
        uint16_t mode;
        Pixels pixels;
        bool merged;
        Bytes expected;  // empty: the same as the plain load
    };
    const Case cases[] = {
        // "LA": the value in bytes 0-2 as Pillow keeps it; 200 at alpha 255 stays.
        {"gray", kGrayscale, gray, true, {0, 0, 0, 0, 200, 200, 200, 255, 199, 199, 199, 128, 0, 0, 0, 200}},
        {"duotone", kDuotone, gray, true, {0, 0, 0, 0, 200, 200, 200, 255, 199, 199, 199, 128, 0, 0, 0, 200}},
        // "PA": indices are never un-blended.
        {"indexed", kIndexed, gray, true, {255, 255, 255, 0, 200, 200, 200, 255, 227, 227, 227, 128, 55, 55, 55, 200}},
        // Lab white at alpha 0 becomes 0; an opaque colour converts as ever.
        {"lab", kLab, lab, true, {0, 0, 0, 0, 0, 0, 0, 255}},
        {"cmyk keeps its four bands", kCMYK, cmyk, true, {}},
        {"rgb without the flag", kRGB, kStraight, false, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Bytes content = Transparent(k.mode, k.pixels, k.merged);
        MemoryImage img = LoadAlpha(content);
        MemoryImage plain = Plain(content);
        if (k.expected.empty()) {
            EXPECT_EQ(img.pixelSize, plain.pixelSize);
            EXPECT_EQ(img.pixels, plain.pixels);
            continue;
        }
        ASSERT_EQ(img.pixelSize, 4u);
        if (k.mode == kLab) {
            // Opaque Lab is what the plain load makes; then the alpha.
            EXPECT_EQ(Bytes(img.pixels.begin(), img.pixels.begin() + 4), Bytes(4, 0));
            EXPECT_EQ(Bytes(img.pixels.begin() + 4, img.pixels.begin() + 7),
                      Bytes(plain.pixels.begin() + 4, plain.pixels.begin() + 7));
            EXPECT_EQ(img.pixels[7], 255);
            continue;
        }
        EXPECT_EQ(img.pixels, k.expected);
    }
}

TEST(Transparency, NoStoredChannelMeansThePlainImage) {
    // The flag is set, but the header has only the colour channels.
    Pixels rgb = kStraight;
    rgb.planes.pop_back();
    const Bytes content = Transparent(kRGB, rgb, true);
    EXPECT_EQ(LoadAlpha(content).pixels, Plain(content).pixels);
}

TEST(Transparency, SteppedLoadIsTheFullLoadSubsampled) {
    const uint32_t w = 37, h = 23;
    Pixels p{w, h, {}};
    for (int c = 0; c < 4; ++c) {
        Bytes plane(w * h);
        for (uint32_t i = 0; i < w * h; ++i) plane[i] = uint8_t(c == 3 ? (i * 37) % 256 : 255 - (i * 11 + c * 50) % 90);
        p.planes.push_back(plane);
    }
    for (const Pixels& pixels : {p, BlendedOverWhite(p)}) {
        for (bool rle : {false, true}) {
            const Bytes content = Transparent(kRGB, pixels, true, rle);
            MemoryImage full = LoadAlpha(content, true, 0, 1);
            MemoryImage stepped = LoadAlpha(content, true, 2, 4);
            ASSERT_EQ(stepped.width, 13u);
            for (uint32_t y = 0; y < stepped.height; ++y) {
                for (uint32_t x = 0; x < stepped.width; ++x) {
                    ASSERT_EQ(0, std::memcmp(stepped.Pixel(x, y), full.Pixel(3 * x, 3 * y), 4)) << x << " " << y;
                }
            }
        }
    }
}

TEST(Transparency, SixteenBitUsesHighBytes) {
    Document d;
    d.mode = kGrayscale;
    d.depth = 16;
    d.columns = 2;
    d.rows = 1;
    d.channels = 2;
    d.layers = Lr16Section(-1);  // the sign is only in the 16-bit layer block
    d.composite = RawComposite({{0xFF, 0xFF, 0xC8, 0x10}, {0x00, 0x00, 0xFF, 0xFF}});
    MemoryImage img = LoadAlpha(d.Build());
    EXPECT_EQ(img.pixels, (Bytes{0, 0, 0, 0, 0xC8, 0xC8, 0xC8, 0xFF}));
}

TEST(Transparency, StoredSampleLoadsIgnoreAlpha) {
    // Every channel as stored, still blended over white, or a pick of them:
    // alpha changes neither the format nor a sample.
    const Pixels blended = BlendedOverWhite(kStraight);
    const Bytes content = Transparent(kRGB, blended, true, true, 1);
    for (const std::vector<uint32_t>& channels : {std::vector<uint32_t>{}, {3, 0}}) {
        const std::vector<uint32_t> picked = channels.empty() ? std::vector<uint32_t>{0, 1, 2, 3, 4} : channels;
        Bytes expected;
        for (uint32_t i = 0; i < blended.width * blended.height; ++i) {
            for (uint32_t c : picked) expected.push_back(c < 4 ? blended.planes[c][i] : 0x55);
        }
        for (bool alpha : {false, true}) {
            TempFile file(content);
            PSDImage image(file.path());
            image.Open();
            MemoryImage target;
            LoadRequest request{0, 0, 1, alpha};
            request.storedSamples = true;
            request.channels = channels;
            const LoadResult result = image.Load(request, target);
            EXPECT_EQ(result.shape.format.writer, RowWriterKind::InterleaveStored);
            EXPECT_EQ(result.shape.format.bands, picked.size());
            EXPECT_EQ(target.pixels, expected) << "alpha " << alpha << " channels " << channels.size();
        }
    }
}
