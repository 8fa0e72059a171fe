// Layer records and layer loads: the facts of the records' extra data, the
// layer blocks of 16 and 32-bit documents, and each channel compression at
// each depth decoded into the layer's own box.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "PsdBuilder.h"

using namespace psdtest;
using stratafile::LayerKind;
using stratafile::LayerPart;
using stratafile::LayerRequest;
using stratafile::PSDImage;

namespace {

constexpr uint16_t kAlpha = 0xFFFF;  // channel -1
// Channel ids are signed in the file; written as unsigned 16-bit numbers, -2 is 0xFFFE and -3 is
// 0xFFFD.
constexpr uint16_t kUserMask = 0xFFFE;
constexpr uint16_t kRealMask = 0xFFFD;

// Makes a 2 x 2 document around a finished layer section. The composite is a zero compression
// field plus zero samples for four pixels per channel. At depth 1 the division by 8 gives 0, so
// such a document has no composite samples, which is enough for a test that opens it and loads a
// layer.
Document Doc(uint16_t mode, uint16_t channels, uint16_t depth, Bytes layers) {
    Document d;
    d.mode = mode;
    d.channels = channels;
    d.depth = depth;
    d.rows = 2;
    d.columns = 2;
    d.layers = std::move(layers);
    d.composite = Concat({Writer().U16(0).bytes, Bytes(size_t(channels) * 4 * (depth / 8), 0)});
    return d;
}

// The file is declared before the image because the image's constructor needs its path. Open()
// runs in the constructor, so a document that fails to open ends the test there.
struct Opened {
    explicit Opened(const Document& d) : file(d.Build()), image(file.path()) { image.Open(); }
    TempFile file;
    PSDImage image;
};

MemoryImage LoadLayer(const PSDImage& image, uint32_t index, LayerPart part = LayerPart::Color,
                      uint32_t columnSkip = 0, uint32_t rowSkip = 0, unsigned threads = 1, bool linearColor = false) {
    MemoryImage target;
    image.LoadLayer(LayerRequest{index, part, columnSkip, rowSkip, threads, false, linearColor}, target);
    return target;
}

// Samples at full depth, big-endian, one row after the other.
Bytes Samples(uint32_t width, uint32_t height, uint32_t bytes, uint32_t seed) {
    Writer w;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Mixing the seed, column and row with different factors makes neighbouring samples
            // and planes differ, so swapped rows, columns or channels show up in the comparisons.
            const uint32_t n = seed * 31 + x * 7 + y * 13;
            if (bytes == 1) {
                w.U8(uint8_t(n * 37));
            } else if (bytes == 2) {
                // The two bytes of a sample are made to differ, so reading the wrong one fails: n
                // = 7 gives 28710, which is 0x7026.
                w.U16(uint16_t(n * 4099 + 17));
            } else {
                // Negatives, values above 1 and NaN among them.
                const float v = n % 11 == 5 ? NAN : float(int(n % 23) - 2) / 19.0f;
                // Copies the float's bits instead of converting its value, so NaN reaches the file
                // too; the fraction runs from -2/19 up to 20/19.
                uint32_t bits;
                std::memcpy(&bits, &v, 4);
                w.U32(bits);
            }
        }
    }
    return w.bytes;
}

// What a load makes of a stored sample, as the composite's 8-bit load does:
// 16-bit rounded; floats clamped to 0..1 (NaN 0), colour sRGB-encoded unless
// `linear`, and rounded.
uint8_t Reduced(const uint8_t* sample, uint32_t bytes, bool linear = false) {
    if (bytes == 1) return sample[0];
    if (bytes == 2) return uint8_t(((uint32_t(sample[0]) << 8 | sample[1]) * 255 + 32767) / 65535);
    const uint32_t bits = uint32_t(sample[0]) << 24 | uint32_t(sample[1]) << 16 | uint32_t(sample[2]) << 8 | sample[3];
    float f;
    std::memcpy(&f, &bits, 4);
    const double v = std::isnan(f) ? 0.0 : std::fmin(1.0, std::fmax(0.0, f));
    if (linear) return uint8_t(std::lround(255 * v));
    return uint8_t(std::lround(255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055)));
}

const stratafile::LayerRecord& Record(const PSDImage& image, size_t i) { return image.SectionData().layers.at(i); }

}  // namespace

// --- facts -------------------------------------------------------------------

TEST(LayerFacts, NamesMaskOpacityAndBlendOfTheDivider) {
    // Twenty bytes of mask data: the box as top, left, bottom and right, the default colour, the
    // flags and two bytes of padding. Flags 0x03 set both the relative and the disabled bit. There
    // is no second box, so realBox stays empty.
    const Bytes mask = Concat({Writer().I32(1).I32(2).I32(3).I32(4).U8(255).U8(0x03).U16(0).bytes});
    // The name includes a character outside the 16-bit range, stored as a surrogate pair that must
    // come out as one UTF-8 character. The fill opacity is the first byte of its block, the three
    // zeros after it are filler.
    const Bytes blocks = Concat({UnicodeName(u"\u00dcn\u00ef\U0001F600"), Block("iOpa", {128, 0, 0, 0})});
    LayerData named = LayerWith(0, 0, 1, 1, {}, Extra("plain", blocks, mask));
    LayerData lone = LayerWith(0, 0, 1, 1, {}, Extra("x", UnicodeName(u"a\xD800")));
    LayerData group = LayerWith(0, 0, 0, 0, {}, Extra("g", SectionDivider(2, "pass")));
    named.record.blendModeKey = "lddg";
    Opened doc(Doc(kRGB, 3, 8, LayeredSection({named, lone, group})));
    const auto& a = Record(doc.image, 0);
    EXPECT_EQ(a.name, "plain");
    EXPECT_EQ(a.unicodeName, "\u00dcn\u00ef\U0001F600");
    EXPECT_EQ(a.fillOpacity, 128);
    ASSERT_TRUE(a.mask);
    EXPECT_EQ(a.mask->box.top, 1);
    EXPECT_EQ(a.mask->box.right, 4);
    EXPECT_EQ(a.mask->defaultColor, 255);
    EXPECT_TRUE(a.mask->Relative());
    EXPECT_TRUE(a.mask->Disabled());
    EXPECT_FALSE(a.mask->realBox);
    EXPECT_STREQ(stratafile::BlendModeName(a.BlendMode()), "linear dodge");
    EXPECT_EQ(Record(doc.image, 1).unicodeName, "a\uFFFD") << "a lone surrogate is replaced";
    const auto& g = Record(doc.image, 2);
    // The divider has a blend key of its own. The record keeps what it stored, "norm", and
    // BlendMode() prefers the divider's "pass".
    EXPECT_EQ(std::string(g.blendModeKey.begin(), g.blendModeKey.end()), "norm");
    EXPECT_EQ(std::string(g.BlendMode().begin(), g.BlendMode().end()), "pass");
    EXPECT_FALSE(g.mask);
}

TEST(LayerFacts, MaskRecordsWithBothMasksAndParameters) {
    using stratafile::LayerMask;
    const auto head = [](uint8_t flags) { return Writer().I32(0).I32(15).I32(162).I32(177).U8(0).U8(flags); };
    const auto realFields = [](Writer w) { return w.U8(0).U8(255).I32(10).I32(20).I32(40).I32(60); };
    const uint64_t feather = std::bit_cast<uint64_t>(2.5);
    const struct {
        const char* what;
        Bytes record;
        bool real;
        uint8_t userDensity, vectorDensity;
        double userFeather, vectorFeather;
    } cases[] = {
        {"user mask, density", head(0x10).U8(0x01).U8(64).bytes, false, 64, 255, 0, 0},
        {"both masks, no parameters", realFields(head(0x08)).bytes, true, 255, 255, 0, 0},
        {"both masks, Photoshop's order: the real fields, then every parameter",
         realFields(head(0x18)).U8(0x0F).U8(64).U64(feather).U8(128).U64(std::bit_cast<uint64_t>(1.0)).U16(0).bytes,
         true, 64, 128, 2.5, 1.0},
        {"both masks, the published order: the parameters, then the real fields",
         realFields(head(0x18).U8(0x05).U8(64).U8(128)).U8(0).bytes, true, 64, 128, 0, 0},
        {"parameters cut short: none kept", head(0x10).U8(0x02).U8(1).bytes, false, 255, 255, 0, 0},
        {"a feather that is no radius counts as none",
         realFields(head(0x18)).U8(0x02).U64(std::bit_cast<uint64_t>(-3.0)).U8(0).bytes, true, 255, 255, 0, 0},
        {"a feather past Photoshop's largest is that largest",
         realFields(head(0x18)).U8(0x0A).U64(std::bit_cast<uint64_t>(9e24)).U64(std::bit_cast<uint64_t>(1000.5))
             .U8(0).bytes,
         true, 255, 255, 1000, 1000},
    };
    for (const auto& c : cases) {
        Opened doc(Doc(kRGB, 3, 8, LayeredSection({LayerWith(0, 0, 1, 1, {}, Extra("m", {}, c.record))})));
        const auto& mask = Record(doc.image, 0).mask;
        ASSERT_TRUE(mask) << c.what;
        EXPECT_EQ(mask->box, (stratafile::Box{0, 15, 162, 177})) << c.what;
        EXPECT_EQ(mask->realBox.has_value(), c.real) << c.what;
        if (c.real) {
            EXPECT_EQ(*mask->realBox, (stratafile::Box{10, 20, 40, 60})) << c.what;
            EXPECT_EQ(mask->realDefaultColor, 255) << c.what;
        }
        EXPECT_EQ(mask->parameters.userDensity, c.userDensity) << c.what;
        EXPECT_EQ(mask->parameters.vectorDensity, c.vectorDensity) << c.what;
        EXPECT_EQ(mask->parameters.userFeather, c.userFeather) << c.what;
        EXPECT_EQ(mask->parameters.vectorFeather, c.vectorFeather) << c.what;
    }
}

TEST(LayerFacts, KindsFromTheBlocks) {
    // The block bodies are mostly meaningless bytes on purpose: the kind has to come from the
    // block keys, and for dividers from their type. A vector mask alone leaves a pixel layer;
    // together with a fill block or "vscg" it makes a shape.
    const struct {
        Bytes blocks;
        LayerKind kind;
    } cases[] = {
        {{}, LayerKind::Pixel},
        {SectionDivider(1), LayerKind::Group},
        {SectionDivider(2), LayerKind::Group},
        {SectionDivider(3), LayerKind::GroupEnd},
        {SectionDivider(0), LayerKind::Pixel},
        {Block("TySh", Bytes(6, 1)), LayerKind::Type},
        {Block("SoLd", Bytes(4, 1)), LayerKind::SmartObject},
        {Block("PlLd", Bytes(4, 1)), LayerKind::SmartObject},
        {Block("GdFl", Bytes(4, 1)), LayerKind::Fill},
        {Block("SoCo", Bytes(4, 1)), LayerKind::Fill},
        {Concat({Block("SoCo", Bytes(4, 1)), Block("vmsk", Bytes(8, 0))}), LayerKind::Shape},
        {Concat({Block("vscg", Bytes(4, 1)), Block("vsms", Bytes(8, 0))}), LayerKind::Shape},
        {Block("vmsk", Bytes(8, 0)), LayerKind::Pixel},
        {Block("levl", Bytes(4, 1)), LayerKind::Adjustment},
        {Block("hue2", Bytes(4, 1)), LayerKind::Adjustment},
        {Block("lyid", Bytes(4, 1)), LayerKind::Pixel},
    };
    std::vector<LayerData> layers;
    for (const auto& c : cases) layers.push_back(LayerWith(0, 0, 0, 0, {}, Extra("k", c.blocks)));
    Opened doc(Doc(kRGB, 3, 8, LayeredSection(layers)));
    // Asserted before the loop because each case is matched to its layer by index, and at() would
    // throw on a shorter list.
    ASSERT_EQ(doc.image.SectionData().layers.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(Record(doc.image, i).kind, cases[i].kind) << "case " << i;
    }
}

TEST(LayerFacts, ParentsFollowTheDividers) {
    // Bottom first: a, [end, b, [end, c, inner], outer], d, and an end without a group.
    auto L = [](const char* name, const Bytes& blocks = {}) { return LayerWith(0, 0, 0, 0, {}, Extra(name, blocks)); };
    Opened doc(Doc(kRGB, 3, 8,
                   LayeredSection({L("stray", SectionDivider(3)), L("a"), L("e1", SectionDivider(3)), L("b"),
                                   L("e2", SectionDivider(3)), L("c"), L("inner", SectionDivider(1)),
                                   L("outer", SectionDivider(2)), L("d")})));
    const std::optional<uint32_t> none;
    // Indices count from the bottom, so a group's own record comes after its contents. Read from
    // the top: 7 opens the outer group, 6 opens the inner one inside it, 5 and 4 belong to 6, then
    // 3 and 2 belong to 7. The end at 0 has no open group to close and gets no parent.
    const std::vector<std::optional<uint32_t>> parents = {none, none, 7u, 7u, 6u, 6u, 7u, none, none};
    for (size_t i = 0; i < parents.size(); ++i) EXPECT_EQ(Record(doc.image, i).parent, parents[i]) << i;
}

TEST(LayerFacts, DamagedExtraDataKeepsWhatWasRead) {
    Bytes overrun = Writer().Str("8BIM").Str("iOpa").U32(1000).U8(7).bytes;  // longer than the extra data
    // The damaged block repeats the key of the good one before it, with a different value. Reading
    // 9 and not 7 shows that the overrunning block was dropped as a whole.
    LayerData first = LayerWith(0, 0, 1, 1, {}, Extra("kept", Concat({Block("iOpa", {9, 0}), overrun})));
    LayerData second = LayerWith(0, 0, 1, 1, {}, Writer().U32(500).U8(1).bytes);  // mask data past the end
    // The block is well formed apart from its signature. Had it been accepted, its first byte
    // would make the opacity 0; the expected 255 is the default.
    LayerData third = LayerWith(0, 0, 1, 1, {}, Extra("after", Writer().Str("xxxx").Str("iOpa").U32(2).U16(1).bytes));
    Opened doc(Doc(kRGB, 3, 8, LayeredSection({first, second, third})));
    ASSERT_EQ(doc.image.SectionData().layers.size(), 3u);
    EXPECT_EQ(Record(doc.image, 0).name, "kept");
    EXPECT_EQ(Record(doc.image, 0).fillOpacity, 9) << "blocks before the damaged one count";
    EXPECT_EQ(Record(doc.image, 1).name, "");
    EXPECT_FALSE(Record(doc.image, 1).mask);
    EXPECT_EQ(Record(doc.image, 2).name, "after");
    EXPECT_EQ(Record(doc.image, 2).fillOpacity, 255) << "a block without a signature ends the walk";
    // Built again just to ask for the composite's offset. The damage lies inside the extra data,
    // whose stated length still holds, so what follows the layers must be found at its usual
    // place.
    const Document d = Doc(kRGB, 3, 8, LayeredSection({first, second, third}));
    EXPECT_EQ(doc.image.ImageDataOffset(), int64_t(d.CompositeOffset()));
}

TEST(LayerFacts, ChannelPlacesAndCompressions) {
    const Bytes raw = EncodeChannel(Bytes(4, 1), 2, 0);
    const Bytes rle = EncodeChannel(Bytes(4, 2), 2, 1);
    const Bytes zip = EncodeChannel(Bytes(4, 3), 2, 3);
    const LayerData a = LayerWith(0, 0, 2, 2, {{0, raw}, {1, rle}});
    // The last channel is one byte long, shorter than the two-byte compression field.
    const LayerData b = LayerWith(0, 0, 2, 2, {{kAlpha, zip}, {0, Bytes(1, 0)}});
    Document d = Doc(kRGB, 3, 8, LayeredSection({a, b}));
    Opened doc(d);
    // The layer section ends where the composite starts, so stepping back by its size gives its
    // beginning. From there come a 4-byte length, the 2-byte layer count and the two records; the
    // channel data starts right behind them.
    const uint64_t records = d.CompositeOffset() - d.layers.size() + 4 + 2 +
                             LayerRecordBytes(a.record, false).size() + LayerRecordBytes(b.record, false).size();
    const auto& ca = Record(doc.image, 0).channelInfos;
    const auto& cb = Record(doc.image, 1).channelInfos;
    EXPECT_EQ(ca[0].dataOffset, records);
    // Channel data lies in record order, without gaps between channels or layers, so each offset
    // is the sum of the lengths before it. The offset points at the compression field, not at the
    // first sample.
    EXPECT_EQ(ca[1].dataOffset, records + raw.size());
    EXPECT_EQ(cb[0].dataOffset, records + raw.size() + rle.size());
    EXPECT_EQ(cb[1].dataOffset, records + raw.size() + rle.size() + zip.size());
    EXPECT_EQ(ca[0].compression, 0);
    EXPECT_EQ(ca[1].compression, 1);
    EXPECT_EQ(cb[0].compression, 3);
    EXPECT_FALSE(cb[1].compression) << "a channel of one byte holds no compression field";
}

// The parameters are the block key, which decides the depth, and whether the document uses the
// large format.
class LayerBlocks : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(LayerBlocks, HoldTheLayersOfDeepDocuments) {
    const auto [key, large] = GetParam();
    const uint16_t depth = std::string(key) == "Lr16" ? 16 : 32;
    const uint32_t bytes = depth / 8;
    const Bytes samples = Samples(2, 1, bytes, 4);
    LayerData layer = LayerWith(0, 0, 1, 2, {{0, EncodeChannel(samples, 2 * bytes, 2, bytes, large)}}, Extra("deep"));
    // The same layer is written twice and the second one is checked, so its data is found only if
    // the first layer's lengths were added up correctly. The count is written as negative, which
    // marks the composite's first extra channel as merged transparency.
    Document d = Doc(kGrayscale, 1, depth, LayeredSection({layer, layer}, large, key, -1));
    // Version 2 is the large document format, whose length fields are wider in places, so it has
    // to agree with the flag given to the section and channel builders.
    d.version = large ? 2 : 1;
    Opened doc(d);
    EXPECT_EQ(doc.image.SectionData().layers.size(), 2u);
    EXPECT_TRUE(doc.image.HasMergedAlpha()) << "a negative count in the block";
    EXPECT_EQ(Record(doc.image, 1).name, "deep");
    EXPECT_EQ(doc.image.ImageDataOffset(), int64_t(d.CompositeOffset()));
    const MemoryImage pixels = LoadLayer(doc.image, 1);
    ASSERT_EQ(pixels.width, 2u);
    // The box is one row of two samples, so pixel 1 starts one sample, or `bytes` bytes, into the
    // plane.
    EXPECT_EQ(pixels.Pixel(1, 0)[0], Reduced(samples.data() + bytes, bytes));
    EXPECT_EQ(pixels.Pixel(1, 0)[3], 255) << "no transparency channel: opaque";
}

INSTANTIATE_TEST_SUITE_P(Keys, LayerBlocks,
                         ::testing::Combine(::testing::Values("Lr16", "Lr32"), ::testing::Bool()));

// --- pixels ------------------------------------------------------------------

class LayerPixels : public ::testing::TestWithParam<std::tuple<uint16_t, uint16_t, bool>> {};

// A 5 x 3 RGB layer at (2, 1) with its transparency, every channel in the
// same compression, loaded whole and with steps, on one thread and on three.
TEST_P(LayerPixels, EveryCompressionAtEveryDepth) {
    const auto [depth, compression, large] = GetParam();
    const uint32_t bytes = depth / 8, width = 5, height = 3;
    std::vector<Bytes> planes;
    std::vector<std::pair<uint16_t, Bytes>> channels;
    for (uint16_t id : {kAlpha, uint16_t(0), uint16_t(1), uint16_t(2)}) {
        planes.push_back(Samples(width, height, bytes, id & 7));
        channels.emplace_back(id, EncodeChannel(planes.back(), width * bytes, compression, bytes, large));
    }
    Document d = Doc(kRGB, 3, depth, LayeredSection({LayerWith(1, 2, 1 + height, 2 + width, channels)}, large,
                                                     depth == 8 ? "" : depth == 16 ? "Lr16" : "Lr32"));
    d.version = large ? 2 : 1;
    Opened doc(d);
    for (auto [columnSkip, rowSkip] : {std::pair{0u, 0u}, {1u, 1u}, {3u, 0u}, {0u, 2u}}) {
        for (unsigned threads : {1u, 3u}) {
            // As shown, and as the renderer composes it (colour in linear light).
            for (bool linear : {false, true}) {
                const MemoryImage image =
                    LoadLayer(doc.image, 0, LayerPart::Color, columnSkip, rowSkip, threads, linear);
                const uint32_t cs = columnSkip + 1, rs = rowSkip + 1;
                ASSERT_EQ(image.width, (width + cs - 1) / cs);
                ASSERT_EQ(image.height, (height + rs - 1) / rs);
                ASSERT_EQ(image.pixelSize, 4u);
                for (uint32_t y = 0; y < image.height; ++y) {
                    for (uint32_t x = 0; x < image.width; ++x) {
                        const size_t at = (size_t(y * rs) * width + x * cs) * bytes;
                        const uint8_t* p = image.Pixel(x, y);
                        const uint8_t want[4] = {Reduced(&planes[1][at], bytes, linear),
                                                 Reduced(&planes[2][at], bytes, linear),
                                                 Reduced(&planes[3][at], bytes, linear),
                                                 Reduced(&planes[0][at], bytes, true)};
                        ASSERT_EQ(0, std::memcmp(p, want, 4))
                            << "pixel " << x << "," << y << " skips " << columnSkip << "," << rowSkip << " threads "
                            << threads << " linear " << linear;
                    }
                }
            }
        }
    }
}

// Three depths, four compressions and two formats make 24 runs, each with eight loads.
INSTANTIATE_TEST_SUITE_P(Compressions, LayerPixels,
                         ::testing::Combine(::testing::Values(8, 16, 32), ::testing::Values(0, 1, 2, 3),
                                            ::testing::Bool()));

TEST(LayerLoad, MixedCompressionsAndModes) {
    const Bytes a = Samples(3, 2, 1, 1), b = Samples(3, 2, 1, 2), c = Samples(3, 2, 1, 3), k = Samples(3, 2, 1, 4);
    // Gives each channel the next compression in turn, starting over after four. In the
    // five-channel CMYK layer below the transparency is raw, the inks use 1, 2 and 3, and the last
    // ink is raw again. One layer can thus mix all of them, and each channel must be decoded by
    // its own field.
    auto channels = [&](std::initializer_list<std::pair<uint16_t, const Bytes*>> list) {
        std::vector<std::pair<uint16_t, Bytes>> out;
        uint16_t compression = 0;
        for (const auto& [id, plane] : list) out.emplace_back(id, EncodeChannel(*plane, 3, compression++ % 4));
        return out;
    };
    {
        Opened grey(Doc(kGrayscale, 1, 8, LayeredSection({LayerWith(0, 0, 2, 3, channels({{0, &a}, {kAlpha, &b}}))})));
        const MemoryImage image = LoadLayer(grey.image, 0);
        ASSERT_EQ(image.pixelSize, 4u);
        // Pixel (1, 1) of a layer three columns wide is sample 1 * 3 + 1 = 4 of each plane.
        const uint8_t want[4] = {a[4], a[4], a[4], b[4]};  // "LA": grey three times, then alpha
        EXPECT_EQ(0, std::memcmp(image.Pixel(1, 1), want, 4));
    }
    {
        Opened cmyk(Doc(kCMYK, 4, 8,
                        LayeredSection({LayerWith(0, 0, 2, 3,
                                                  channels({{kAlpha, &k}, {0, &a}, {1, &b}, {2, &c}, {3, &k}}))})));
        const MemoryImage image = LoadLayer(cmyk.image, 0);
        const uint8_t want[4] = {uint8_t(255 - a[5]), uint8_t(255 - b[5]), uint8_t(255 - c[5]), uint8_t(255 - k[5])};
        EXPECT_EQ(0, std::memcmp(image.Pixel(2, 1), want, 4)) << "ink inverted, transparency left out";
        // The colour load has no room for transparency in its four ink bytes, so it is fetched as
        // a part of its own. Plane k serves as both black and transparency: it comes back inverted
        // as ink above and unchanged here.
        const MemoryImage alpha = LoadLayer(cmyk.image, 0, LayerPart::Transparency);
        ASSERT_EQ(alpha.pixelSize, 1u);
        EXPECT_EQ(alpha.Pixel(2, 1)[0], k[5]);
    }
    {
        // Lab converts as the composite does: compare with a composite of the same bytes.
        Document lab = Doc(kLab, 3, 8, LayeredSection({LayerWith(0, 0, 2, 3, channels({{0, &a}, {1, &b}, {2, &c}}))}));
        // The canvas must match the layer's 3 x 2 box, otherwise the composite could not hold the
        // same three planes.
        lab.rows = 2;
        lab.columns = 3;
        lab.composite = RawComposite({a, b, c});
        Opened doc(lab);
        const MemoryImage layer = LoadLayer(doc.image, 0);
        const MemoryImage composite = LoadFile(doc.file.path());
        // Compares three bytes per pixel, the converted colours, and checks the layer's fourth
        // byte separately, since the layer has no transparency channel and must come out opaque.
        for (uint32_t x = 0; x < 3; ++x) {
            EXPECT_EQ(0, std::memcmp(layer.Pixel(x, 1), composite.Pixel(x, 1), 3));
            EXPECT_EQ(layer.Pixel(x, 1)[3], 255);
        }
    }
}

TEST(LayerLoad, StoredSamplesAtFullDepth) {
    // Colour channels then the transparency, native byte order; a missing
    // transparency at the top of the range.
    for (uint16_t depth : {8, 16, 32}) {
        const uint32_t bytes = depth / 8;
        std::vector<Bytes> planes;
        std::vector<std::pair<uint16_t, Bytes>> channels;
        for (uint16_t id : {uint16_t(0), uint16_t(1), uint16_t(2), uint16_t(3)}) {
            planes.push_back(Samples(3, 2, bytes, id));
            // The channel id doubles as the compression, so the four inks cover all four
            // compressions at each depth.
            channels.emplace_back(id, EncodeChannel(planes.back(), 3 * bytes, id % 4, bytes));
        }
        Opened doc(Doc(kCMYK, 4, depth, LayeredSection({LayerWith(0, 0, 2, 3, channels)}, false,
                                                         depth == 8 ? "" : depth == 16 ? "Lr16" : "Lr32")));
        MemoryImage image;
        // The last member asks for the stored samples instead of 8-bit ones. No reduction takes
        // place and, unlike in the 8-bit CMYK load, the inks are not inverted.
        doc.image.LoadLayer(LayerRequest{0, LayerPart::Color, 0, 0, 1, true}, image);
        ASSERT_EQ(image.pixelSize, 5 * bytes) << depth;
        for (uint32_t c = 0; c < 5; ++c) {
            uint8_t stored[4];
            // Pixel (2, 1) is sample 3 + 2 = 5 of its plane. The fifth band has no channel behind
            // it: its expected bytes are 1.0 as a big-endian float, or all bits set for integers.
            if (c < 4) std::copy_n(planes[c].data() + (3 + 2) * bytes, bytes, stored);  // pixel (2, 1)
            else std::copy_n(depth == 32 ? "\x3F\x80\x00\x00" : "\xFF\xFF", bytes, stored);
            // The planes are big-endian as in the file while the loaded samples are in the
            // machine's order, so the expected bytes are turned round on little-endian machines.
            if (std::endian::native == std::endian::little) std::reverse(stored, stored + bytes);  // to native order
            EXPECT_EQ(0, std::memcmp(image.Pixel(2, 1) + c * bytes, stored, bytes)) << depth << " band " << c;
        }
    }
}

TEST(LayerLoad, MasksInTheirOwnBoxes) {
    const Bytes pixels = Samples(2, 2, 1, 5), user = Samples(3, 1, 1, 6), real = Samples(1, 2, 1, 7);
    const Bytes mask20 = Writer().I32(5).I32(6).I32(6).I32(9).U8(0).U8(0).U16(0).bytes;
    const Bytes mask36 =
        Writer().I32(5).I32(6).I32(6).I32(9).U8(255).U8(1).U8(1).U8(255).I32(0).I32(0).I32(2).I32(1).bytes;
    const LayerData plain = LayerWith(0, 0, 2, 2,
                                      {{0, EncodeChannel(pixels, 2, 0)}, {kUserMask, EncodeChannel(user, 3, 1)}},
                                      Extra("m", {}, mask20));
    const LayerData both = LayerWith(0, 0, 2, 2,
                                     {{0, EncodeChannel(pixels, 2, 0)}, {kUserMask, EncodeChannel(user, 3, 0)},
                                      {kRealMask, EncodeChannel(real, 1, 2)}},
                                     Extra("r", {}, mask36));
    const LayerData missing = LayerWith(0, 0, 2, 2, {{0, EncodeChannel(pixels, 2, 0)}}, Extra("n", {}, mask36));
    const LayerData none = LayerWith(0, 0, 2, 2, {{0, EncodeChannel(pixels, 2, 0)}});
    Opened doc(Doc(kGrayscale, 1, 8, LayeredSection({plain, both, missing, none})));

    MemoryImage image = LoadLayer(doc.image, 0, LayerPart::Mask);
    ASSERT_EQ(image.width, 3u);
    ASSERT_EQ(image.height, 1u);
    EXPECT_EQ(image.pixels, user);
    image = LoadLayer(doc.image, 1, LayerPart::Mask);
    ASSERT_EQ(image.width, 3u) << "with a vector mask too, both masks combined in the record's first box";
    ASSERT_EQ(image.height, 1u);
    EXPECT_EQ(image.pixels, user);
    image = LoadLayer(doc.image, 2, LayerPart::Mask);
    ASSERT_EQ(image.width, 3u) << "no real mask channel: the user mask's box";
    EXPECT_EQ(image.pixels, Bytes(3, 255)) << "no mask channel: the default colour";
    EXPECT_THROW(LoadLayer(doc.image, 3, LayerPart::Mask), std::invalid_argument);
    EXPECT_THROW(LoadLayer(doc.image, 4), std::invalid_argument);
    image = LoadLayer(doc.image, 3, LayerPart::Transparency);
    EXPECT_EQ(image.pixels, Bytes(4, 255)) << "no transparency channel: opaque";
}

TEST(LayerLoad, EmptyBoxesLoadNoPixels) {
    // Bottom and right lie before top and left. The extents would be -3, which must count as 0 and
    // not wrap to a huge unsigned size.
    const LayerData inverted = LayerWith(5, 5, 2, 2, {{0, EncodeChannel({}, 0, 0)}});
    Opened doc(Doc(kRGB, 3, 8, LayeredSection({inverted})));
    const MemoryImage image = LoadLayer(doc.image, 0);
    EXPECT_EQ(image.width, 0u);
    EXPECT_EQ(image.height, 0u);
}

// --- hostile channels ----------------------------------------------------------

namespace {

// Refuses to make a target: a load that gets here has passed every check.
struct NoTarget : stratafile::TargetSink {
    bool created = false;
    stratafile::ImageTarget Create(const stratafile::TargetShape&) override {
        // Set before the throw, so a test can tell a load that reached its target from one that
        // was refused earlier.
        created = true;
        throw std::runtime_error("no target");
    }
};

}  // namespace

TEST(LayerLoad, HostileChannelsFailBeforeTheTarget) {
    const Bytes plane = Samples(4, 4, 1, 3);
    Bytes zip = EncodeChannel(plane, 4, 2);
    Bytes damaged = zip;
    // Byte 5 lies behind the two-byte compression field and the two-byte zlib header. Both stay
    // valid, so the damage is met only while the stream is being unpacked.
    damaged[5] ^= 0xFF;
    // Holds 8 of the 16 bytes, two of the four rows, in a stream that is complete in itself.
    const Bytes shortZip = EncodeChannel(Bytes(plane.begin(), plane.begin() + 8), 4, 2);
    const char* buffer = "Error during buffer extraction";
    const char* data = "Error during data extraction";
    const std::optional<uint64_t> stated;  // the channel's own length
    // Most cases can be refused by arithmetic alone. Four rows of 5 need 20 raw bytes where 16 are
    // held; 40 rows need an 80-byte RLE table; 30000 x 30000 is 900 million bytes, while deflate
    // expands at most about 1032 to 1. The last two are known only after unpacking, so a target
    // may exist by then.
    const struct {
        const char* what;
        int32_t top, left, bottom, right;
        Bytes channel;
        std::optional<uint64_t> length;  // overrides the channel's stated length
        int32_t code;
        const char* message;
        bool checkedBeforeTarget;
    } cases[] = {
        {"length past the layer info", 0, 0, 4, 4, EncodeChannel(plane, 4, 0), 4000, 6, buffer, true},
        {"raw data too short", 0, 0, 4, 5, EncodeChannel(plane, 4, 0), stated, 6, buffer, true},
        {"no compression field", 0, 0, 4, 4, Bytes(1, 0), stated, 6, buffer, true},
        {"unknown compression", 0, 0, 4, 4, Concat({Writer().U16(4).bytes, plane}), stated, 5,
         "Compression mode unknown", true},
        {"RLE table too long", 0, 0, 40, 4, EncodeChannel(plane, 4, 1), stated, 6, buffer, true},
        {"ZIP output past what the stream can give", 0, 0, 30000, 30000, zip, stated, 6, data, true},
        {"damaged ZIP stream", 0, 0, 4, 4, damaged, stated, 6, data, false},
        {"ZIP stream shorter than the rows", 0, 0, 4, 4, shortZip, stated, 6, data, false},
    };
    for (const auto& c : cases) {
        LayerData layer = LayerWith(c.top, c.left, c.bottom, c.right, {{0, c.channel}});
        // Replaces the length written in the layer's record and leaves the channel's data alone,
        // so the two disagree.
        if (c.length) layer.record.channels[0].second = *c.length;
        Opened doc(Doc(kGrayscale, 1, 8, LayeredSection({layer})));
        if (c.checkedBeforeTarget) {
            NoTarget sink;
            auto e = CatchPsd([&] { doc.image.LoadLayer(LayerRequest{0, LayerPart::Color, 0, 0, 1}, sink); });
            EXPECT_FALSE(sink.created) << c.what;
            EXPECT_EQ(e.code, c.code) << c.what;
            EXPECT_EQ(e.message, c.message) << c.what;
        } else {
            // Uses a real target, because these streams fail partway through decoding, and a sink
            // that throws could hide the error under test.
            auto e = CatchPsd([&] { LoadLayer(doc.image, 0); });
            EXPECT_EQ(e.code, c.code) << c.what;
            EXPECT_EQ(e.message, c.message) << c.what;
        }
        EXPECT_EQ(doc.image.GetLastError().code, 0) << "a layer load leaves the document as it was";
        EXPECT_NO_THROW(Load(doc.image)) << c.what << ": the composite still loads";
    }
}

TEST(LayerLoad, HugeBoxesWithHugeStepsDoNotWrapTheChecks) {
    // A 32-bit layer of (2^31 + 46341) x (2^31 - 46340) stepped down to 2 x 2
    // pixels: its rows up to the last kept one are 2^64 + 166832 bytes, which
    // in 64 bits would wrap to a size a small ZIP stream can give.
    const int32_t width = 46341, height = -46340;  // right and bottom, from INT32_MIN
    // One less than the box's height of 2^31 - 46340, so the rows kept are the first and the last,
    // and the size check has to cover the full height.
    const uint32_t rowStep = (uint32_t(1) << 31) - 46341;
    const Bytes zip = EncodeChannel(Samples(40, 10, 4, 3), 160, 2, 4);
    // At about 1032 to 1, the wrapped size of 166832 bytes needs a stream of some 162 bytes. With
    // more than 200 the stream passes a wrapped check, so the refusal below can only come from the
    // true size.
    ASSERT_GT(zip.size(), 200u) << "a stream whose largest output is above the wrapped size";
    Opened doc(Doc(kGrayscale, 1, 32, LayeredSection({LayerWith(INT32_MIN, INT32_MIN, height, width, {{0, zip}})},
                                                      false, "Lr32")));
    NoTarget sink;
    auto e = CatchPsd([&] {
        // Skips are one less than steps. The column step is 2^31, which keeps columns 0 and 2^31
        // of the box.
        doc.image.LoadLayer(LayerRequest{0, LayerPart::Color, 0x7FFFFFFF, rowStep - 1, 1}, sink);
    });
    EXPECT_EQ(e.code, 6);
    EXPECT_EQ(e.message, "Error during data extraction");
    EXPECT_FALSE(sink.created);
}

TEST(LayerLoad, RleRowsStayInsideTheirChannel) {
    // The table claims rows longer than the channel holds: what it does not
    // hold decodes as 0, and the next channel's bytes are never read.
    Bytes channel = Writer().U16(1).U16(4).U16(200).Raw({0x01, 7, 8, 0x80}).bytes;
    // Follows the short channel directly in the file, so reading past the end would bring 0x55
    // into the colours.
    const Bytes next = EncodeChannel(Bytes(6, 0x55), 3, 0);
    Opened doc(Doc(kGrayscale, 1, 8, LayeredSection({LayerWith(0, 0, 2, 3, {{0, channel}, {kAlpha, next}})})));
    const MemoryImage image = LoadLayer(doc.image, 0);
    // The first row's 0x01 copies two literal bytes, 7 and 8, and 0x80 does nothing, so the third
    // sample is left at 0. The second row starts where the channel ends and is all zeros.
    const uint8_t row0[3] = {7, 8, 0};
    for (uint32_t x = 0; x < 3; ++x) {
        EXPECT_EQ(image.Pixel(x, 0)[0], row0[x]);
        EXPECT_EQ(image.Pixel(x, 1)[0], 0);
        EXPECT_EQ(image.Pixel(x, 1)[3], 0x55);
    }
}

TEST(LayerLoad, ModesAndDepthsWithoutLayerPixels) {
    const LayerData layer = LayerWith(0, 0, 1, 1, {{0, EncodeChannel({9}, 1, 0)}});
    Document indexed = Doc(kIndexed, 1, 8, LayeredSection({layer}));
    // An indexed document needs its colour table of 256 entries in three components; with it the
    // document opens, and the error comes from the layer load.
    indexed.colorModeData = Bytes(768, 0);
    Opened a(indexed);
    EXPECT_EQ(CatchPsd([&] { LoadLayer(a.image, 0); }).code, 3);
    // The document opens at depth 1 as well. The refusal belongs to the layer load and names the
    // depth in its message.
    Opened b(Doc(kGrayscale, 1, 1, LayeredSection({layer})));
    auto e = CatchPsd([&] { LoadLayer(b.image, 0); });
    EXPECT_EQ(e.code, 11);
    EXPECT_EQ(e.message, "Color depth 1 is not supported");
}

// --- many layers in one call -----------------------------------------------------

TEST(LayerLoads, EachAsLoadLayerGivesItInTheOrderAsked) {
    // Layers of very different sizes (so their shares differ) in every
    // compression, an empty one, a damaged ZIP stream and a mask.
    std::vector<LayerData> layers;
    for (uint32_t i = 0; i < 6; ++i) {
        const uint32_t width = 3 + 40 * (i % 3), height = 2 + 30 * (i % 2);
        std::vector<std::pair<uint16_t, Bytes>> channels;
        for (uint16_t id : {kAlpha, uint16_t(0), uint16_t(1), uint16_t(2)}) {
            channels.emplace_back(id, EncodeChannel(Samples(width, height, 2, (id & 7u) + i), width * 2, i % 4, 2));
        }
        layers.push_back(LayerWith(int32_t(i), 0, int32_t(i + height), int32_t(width), channels));
    }
    Bytes damaged = EncodeChannel(Samples(4, 4, 2, 9), 8, 2, 2);
    damaged[5] ^= 0xFF;
    layers.push_back(LayerWith(0, 0, 4, 4, {{0, damaged}}));                   // 6: fails in the decode
    layers.push_back(LayerWith(5, 5, 2, 2, {{0, EncodeChannel({}, 0, 0)}}));  // 7: no pixels
    const Bytes mask = Writer().I32(1).I32(1).I32(3).I32(4).U8(0).U8(0).U16(0).bytes;
    layers.push_back(LayerWith(0, 0, 2, 2, {{0, EncodeChannel(Samples(2, 2, 2, 1), 4, 0, 2)},
                                            {kUserMask, EncodeChannel(Samples(3, 2, 2, 2), 6, 3, 2)}},
                               Extra("m", {}, mask)));  // 8
    Opened doc(Doc(kRGB, 3, 16, LayeredSection(layers, false, "Lr16")));

    std::vector<LayerRequest> requests;
    for (uint32_t i : {8u, 2u, 0u, 6u, 5u, 2u, 7u, 1u, 4u, 3u}) requests.push_back(LayerRequest{i});
    requests.push_back(LayerRequest{8, LayerPart::Mask});
    requests.push_back(LayerRequest{4, LayerPart::Transparency, 1, 2});
    requests.push_back(LayerRequest{5, LayerPart::Color, 0, 0, 0, true});
    requests.push_back(LayerRequest{3, LayerPart::Mask});  // no mask
    for (unsigned threads : {1u, 3u, 0u}) {
        std::vector<MemoryImage> images(requests.size());
        std::vector<stratafile::TargetSink*> sinks;
        for (MemoryImage& image : images) sinks.push_back(&image);
        const auto outcomes = doc.image.LoadLayers(requests, sinks, threads);
        ASSERT_EQ(outcomes.size(), requests.size());
        for (size_t k = 0; k < requests.size(); ++k) {
            MemoryImage alone;
            std::exception_ptr expected;
            try {
                doc.image.LoadLayer(requests[k], alone);
            } catch (...) {
                expected = std::current_exception();
            }
            ASSERT_EQ(bool(outcomes[k].error), bool(expected)) << "request " << k << " threads " << threads;
            if (expected) {
                try {
                    std::rethrow_exception(outcomes[k].error);
                } catch (const stratafile::PSDReaderException& e) {
                    EXPECT_EQ(e.code, CatchPsd([&] { std::rethrow_exception(expected); }).code) << k;
                } catch (const std::invalid_argument&) {
                    EXPECT_EQ(requests[k].index, 3u) << "only the layer without a mask is a caller's mistake";
                }
                continue;
            }
            EXPECT_EQ(outcomes[k].result.shape.width, alone.width) << k;
            EXPECT_EQ(outcomes[k].result.shape.height, alone.height) << k;
            EXPECT_EQ(images[k].width, alone.width) << k;
            EXPECT_EQ(images[k].pixels, alone.pixels) << "request " << k << " threads " << threads;
        }
        EXPECT_TRUE(outcomes[3].error) << "the damaged layer fails alone";
        EXPECT_GT(images[4].pixels.size(), 5000u) << "a large layer among them";
    }
    std::vector<stratafile::TargetSink*> tooFew;
    EXPECT_THROW(doc.image.LoadLayers(requests, tooFew, 1), std::invalid_argument);
}
