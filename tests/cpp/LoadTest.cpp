// Loading the composite into a plain memory ImageTarget: colour modes, depths,
// PackBits, decimation, Lab, errors, hostile sizes and threaded decoding.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <functional>
#include <stdexcept>

#include "decode/LabToRGB.h"
#include "decode/PackBits.h"
#include "decode/PixelTransfer.h"
#include "PsdBuilder.h"
#include "stratafile/DocumentFormat.h"
#include "stratafile/PSDImage.h"

using namespace stratafile;
using namespace psdtest;

namespace {

using SampleFn = std::function<uint8_t(uint32_t channel, uint32_t x, uint32_t y)>;

// Samples are laid out row by row at one byte each, so sample (x, y) sits at y * w + x. The
// factors are widened to size_t before multiplying, so the index cannot wrap at 32 bits.
Bytes Plane(uint32_t w, uint32_t h, uint32_t c, const SampleFn& f) {
    Bytes p(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) p[size_t(y) * w + x] = f(c, x, y);
    return p;
}

// Channel c is filled from f(c, x, y). A test can therefore work out the expected byte of a pixel
// by calling the same f again, with no need to keep the planes.
std::vector<Bytes> Planes(uint32_t w, uint32_t h, uint32_t channels, const SampleFn& f) {
    std::vector<Bytes> planes;
    for (uint32_t c = 0; c < channels; ++c) planes.push_back(Plane(w, h, c, f));
    return planes;
}

// The composite must already be encoded, with its two-byte compression field in front. Nothing
// here checks mode, channels, depth and composite against each other, which lets the error tests
// declare headers that their data does not match. Passing a depth of 16 does not widen samples;
// the caller supplies two bytes for each.
Document Doc(uint16_t mode, uint16_t channels, uint32_t w, uint32_t h, Bytes composite, uint16_t depth = 8) {
    Document d;
    d.mode = mode;
    d.channels = channels;
    d.columns = w;
    d.rows = h;
    d.depth = depth;
    d.composite = std::move(composite);
    return d;
}

// Steps of 7 across, 13 down and 80 between channels make a swapped axis or channel show up, and
// the final 1 keeps the first sample from being zero. The sum wraps at 256: Pattern(3, 2, 1) is
// 240 + 14 + 13 + 1 = 268, stored as 12.
uint8_t Pattern(uint32_t c, uint32_t x, uint32_t y) { return uint8_t(c * 80 + x * 7 + y * 13 + 1); }

// Loads an opened document with `threads` threads.
MemoryImage Decode(PSDImage& image, unsigned threads, uint32_t columnSkip = 0, uint32_t rowSkip = 0) {
    // Load takes the skips before the thread count, the reverse of this helper's own order.
    return Load(image, columnSkip, rowSkip, threads);
}

// Opening and loading both run inside the catch, so the error may come from either stage. Use
// PlanError where a test must show that the document opened first.
PSDReaderException LoadError(const Bytes& content, uint32_t columnSkip = 0, uint32_t rowSkip = 0) {
    TempFile file(content);
    return CatchPsd([&] { LoadFile(file.path(), columnSkip, rowSkip); });
}

// The error of reading the load plan alone, after a successful open.
PSDReaderException PlanError(const Bytes& content) {
    // Open is called outside the catch. A document that fails to open lets its exception escape
    // and fails the test, so it cannot pass for the load error under test.
    TempFile file(content);
    PSDImage image(file.path());
    image.Open();
    return CatchPsd([&] { Load(image); });
}

// Pixel bytes for single-byte targets, row-major.
Bytes Gray(const MemoryImage& img) { return img.pixels; }

}  // namespace

// --- colour modes ------------------------------------------------------------

TEST(LoadModes, GrayscaleRawAndRLE) {
    const uint32_t w = 9, h = 4;
    auto planes = Planes(w, h, 1, Pattern);
    for (bool rle : {false, true}) {
        Document d = Doc(kGrayscale, 1, w, h, rle ? RleFromPlanes(planes, w, h) : RawComposite(planes));
        TempFile file(d.Build());
        MemoryImage img = LoadFile(file.path());
        ASSERT_EQ(img.pixelSize, 1u);
        EXPECT_EQ(Gray(img), planes[0]) << "rle " << rle;
    }
}

// Two channels are stored, but the target must hold plane 0 alone, whatever the mode's meaning of
// a sample is.
TEST(LoadModes, SingleChannelModesGoToOneBytePixels) {
    const uint32_t w = 10, h = 3;
    auto planes = Planes(w, h, 2, Pattern);
    // Doc defaults to a depth of 8, so the Bitmap document too has one byte per pixel here. Bitmap
    // at depth 1 is refused, as DepthIsCode11WithTheDepth shows.
    for (uint16_t mode : {uint16_t(kBitmap), uint16_t(kMultichannel), uint16_t(kDuotone), uint16_t(kIndexed)}) {
        // Extra channels are never read.
        Document d = Doc(mode, 2, w, h, RleFromPlanes(planes, w, h));
        // Duotone carries colour mode data of its own. Its 100 bytes would be a wrong size for a
        // palette, so this load succeeds only if the palette size check is not applied to Duotone.
        if (mode == kDuotone) d.colorModeData = Bytes(100, 3);
        TempFile file(d.Build());
        MemoryImage img = LoadFile(file.path());
        ASSERT_EQ(img.pixelSize, 1u) << mode;
        EXPECT_EQ(Gray(img), planes[0]) << "mode " << mode;
    }
}

// Pins the mode table the loader is built on. The three-channel modes have 3 bands but 4-byte
// pixels, because the fourth byte is padding, while CMYK uses all four. Lab is listed with the
// imaging mode RGB since its pixels are converted during the load.
TEST(LoadModes, ColorModeTable) {
    struct Case {
        uint16_t mode;
        const char* name;
        const char* imagingMode;
        uint32_t channels, pixelSize, bands;
    };
    for (Case k : {Case{0, "Bitmap", "L", 1, 1, 1}, Case{1, "Grayscale", "L", 1, 1, 1}, Case{2, "Indexed", "P", 1, 1, 1},
                   Case{3, "RGB", "RGB", 3, 4, 3}, Case{4, "CMYK", "CMYK", 4, 4, 4},
                   Case{7, "Multichannel", "L", 1, 1, 1}, Case{8, "Duotone", "L", 1, 1, 1},
                   Case{9, "Lab", "RGB", 3, 4, 3}}) {
        const ColorModeInfo* info = FindColorMode(k.mode);
        ASSERT_NE(info, nullptr) << k.mode;
        EXPECT_EQ(static_cast<uint16_t>(info->mode), k.mode);
        EXPECT_STREQ(info->name, k.name);
        EXPECT_STREQ(ColorModeName(k.mode), k.name);
        EXPECT_STREQ(info->composite.imagingMode, k.imagingMode);
        EXPECT_EQ(info->colorChannels, k.channels);
        EXPECT_EQ(info->composite.pixelSize, k.pixelSize);
        EXPECT_EQ(info->composite.bands, k.bands);
        EXPECT_EQ(info->palette, k.mode == 2);
    }
    // 5 and 6 fall in the gap between CMYK and Multichannel, 10 is just past Lab, and 0xFFFF is
    // the largest value the 16-bit field can hold.
    for (uint16_t bad : {uint16_t(5), uint16_t(6), uint16_t(10), uint16_t(0xFFFF)}) {
        EXPECT_EQ(FindColorMode(bad), nullptr);
        EXPECT_STREQ(ColorModeName(bad), "Unknown");
        // Three complete planes are supplied, so the mode is the one thing left to refuse.
        Document d = Doc(bad, 3, 2, 1, RawComposite({{1, 2}, {3, 4}, {5, 6}}));
        auto e = LoadError(d.Build());
        EXPECT_EQ(e.code, 3);
        EXPECT_EQ(e.message, "Unsupported psd mode, can not create image");
    }
    // A name does not mean support: 2 and 3 have names here, yet the loader refuses both with an
    // error.
    EXPECT_STREQ(CompressionName(0), "raw");
    EXPECT_STREQ(CompressionName(1), "RLE");
    EXPECT_STREQ(CompressionName(2), "ZIP");
    EXPECT_STREQ(CompressionName(3), "ZIP with prediction");
    EXPECT_STREQ(CompressionName(4), "unknown");
}

TEST(LoadModes, GeometryClampsAndRoundsUp) {
    // A skip of n keeps one sample in n + 1, and sizes round up: 101 columns at step 2 give 51, 51
    // rows give 26. NeededSamples is the position just after the last kept sample, (51 - 1) * 2 +
    // 1 = 101, so trailing samples that are not kept need not exist in the file.
    LoadGeometry g = ComputeLoadGeometry(101, 51, 1, 1);
    EXPECT_EQ(g.width, 51u);
    EXPECT_EQ(g.height, 26u);
    EXPECT_EQ(g.NeededSamples(), 101u);
    // A skip larger than the dimension is treated as no skip at all, giving a step of 1.
    // uint32_t(-1) checks that the largest value is caught by that rule before 1 is added to it.
    g = ComputeLoadGeometry(101, 51, uint32_t(-1), 52);  // above the size: none
    EXPECT_EQ(g.columnStep, 1u);
    EXPECT_EQ(g.rowStep, 1u);
    EXPECT_EQ(g.width, 101u);
    EXPECT_EQ(g.height, 51u);
    // The limit is inclusive. A skip of 101 on 101 columns gives a step of 102, which leaves the
    // first sample only, so one sample is needed from the row.
    g = ComputeLoadGeometry(101, 51, 101, 51);  // a value equal to the size stays
    EXPECT_EQ(g.columnStep, 102u);
    EXPECT_EQ(g.width, 1u);
    EXPECT_EQ(g.height, 1u);
    EXPECT_EQ(g.NeededSamples(), 1u);
    // An empty dimension stays empty, and the needed samples must come out as 0 without an
    // underflow from width - 1. The other axis is still computed: 7 rows at step 3 round up to 3.
    g = ComputeLoadGeometry(0, 7, 0, 2);
    EXPECT_EQ(g.width, 0u);
    EXPECT_EQ(g.height, 3u);
    EXPECT_EQ(g.NeededSamples(), 0u);
    EXPECT_EQ(g.Pixels(), 0u);
    // Adding 1 to UINT32_MAX does not fit in 32 bits, so steps have to be 64-bit; a wrapped step
    // would be zero. For the rows, 2^32 - 1 divided by 2^31 rounds up to 2.
    g = ComputeLoadGeometry(UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX / 2);  // steps of 2^32 and 2^31
    EXPECT_EQ(g.width, 1u);
    EXPECT_EQ(g.height, 2u);
}

TEST(LoadModes, RGBInterleavesWithPaddingByte) {
    const uint32_t w = 19, h = 3;  // wider than the 16-pixel SIMD block
    // The fourth plane is stored but must not reach the pixels. The padding check below would fail
    // if its samples were interleaved as a fourth channel.
    auto planes = Planes(w, h, 4, Pattern);
    for (bool rle : {false, true}) {
        Document d = Doc(kRGB, 4, w, h, rle ? RleFromPlanes(planes, w, h) : RawComposite(planes));
        TempFile file(d.Build());
        MemoryImage img = LoadFile(file.path());
        ASSERT_EQ(img.pixelSize, 4u);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                for (uint32_t c = 0; c < 3; ++c) ASSERT_EQ(img.Pixel(x, y)[c], Pattern(c, x, y)) << x << "," << y;
                ASSERT_EQ(img.Pixel(x, y)[3], 0xFF) << "the fourth byte is set as Pillow sets it";
            }
    }
}

TEST(LoadModes, CMYKIsInverted) {
    // 17 columns are one full block of 16 and a remainder of one, so both the wide path and the
    // tail have to invert.
    const uint32_t w = 17, h = 2;
    // The first two columns pin the ends of the range: a stored 0 must become 255 and a stored 255
    // must become 0.
    SampleFn f = [](uint32_t c, uint32_t x, uint32_t y) -> uint8_t {
        if (x == 0) return 0;
        if (x == 1) return 255;
        return Pattern(c, x, y);
    };
    auto planes = Planes(w, h, 4, f);
    for (bool rle : {false, true}) {
        Document d = Doc(kCMYK, 4, w, h, rle ? RleFromPlanes(planes, w, h) : RawComposite(planes));
        TempFile file(d.Build());
        MemoryImage img = LoadFile(file.path());
        ASSERT_EQ(img.pixelSize, 4u);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (uint32_t c = 0; c < 4; ++c) ASSERT_EQ(img.Pixel(x, y)[c], 255 - f(c, x, y));
        // In CMYK the fourth byte is a real channel. Seeing 0xFF in one pixel and 0x00 in the next
        // rules out the constant padding that RGB pixels get.
        EXPECT_EQ(img.Pixel(0, 0)[3], 0xFF);
        EXPECT_EQ(img.Pixel(1, 0)[3], 0x00);
    }
}

TEST(LoadModes, IndexedPalette) {
    const uint32_t w = 4, h = 2;
    Document d = Doc(kIndexed, 1, w, h, RawComposite({{7, 0, 255, 16, 1, 2, 3, 4}}));
    // The stored table is planar: 256 reds, then 256 greens, then 256 blues. The loaded palette is
    // interleaved, with entry i at 3 * i. Entry 16 is therefore expected at 48 as 16, 255 - 16 =
    // 239 and 0. Giving the three planes different contents makes a missed transposition visible.
    d.colorModeData.resize(768);
    for (int i = 0; i < 256; ++i) {
        d.colorModeData[i] = uint8_t(i);
        d.colorModeData[256 + i] = uint8_t(255 - i);
        d.colorModeData[512 + i] = 0;
    }
    TempFile file(d.Build());
    std::optional<Palette> palette;
    MemoryImage img = LoadFile(file.path(), 0, 0, 1, &palette);
    // The target holds the stored indices, not colours looked up through the table.
    EXPECT_EQ(img.Pixel(0, 0)[0], 7);
    EXPECT_EQ(img.Pixel(2, 0)[0], 255);
    ASSERT_TRUE(palette.has_value());
    const auto& p = *palette;
    EXPECT_EQ((std::array<uint8_t, 3>{p[0], p[1], p[2]}), (std::array<uint8_t, 3>{0, 255, 0}));
    EXPECT_EQ((std::array<uint8_t, 3>{p[765], p[766], p[767]}), (std::array<uint8_t, 3>{255, 0, 0}));
    EXPECT_EQ((std::array<uint8_t, 3>{p[48], p[49], p[50]}), (std::array<uint8_t, 3>{16, 239, 0}));
}

TEST(LoadModes, IndexedWithoutTableHasNoPalette) {
    Document d = Doc(kIndexed, 1, 2, 1, RawComposite({{1, 2}}));
    TempFile file(d.Build());
    // The optional starts out filled, so the check below proves that the load clears it. Starting
    // empty, the test would also pass if the load left it alone.
    std::optional<Palette> palette = Palette{};
    MemoryImage img = LoadFile(file.path(), 0, 0, 1, &palette);
    EXPECT_FALSE(palette.has_value());
    EXPECT_EQ(img.Pixel(1, 0)[0], 2);
}

TEST(LoadModes, IndexedWithBadTableIsCode4) {
    // One byte too many, a single plane, and four bytes per entry: each differs from the required
    // 768. An absent table is a separate case and loads without a palette.
    for (size_t length : {size_t(769), size_t(256), size_t(1024)}) {
        Document d = Doc(kIndexed, 1, 2, 1, RawComposite({{1, 2}}));
        // The table is the only thing wrong with this document; its composite is complete and uses
        // a supported mode.
        d.colorModeData = Bytes(length, 1);
        TempFile file(d.Build());
        PSDImage image(file.path());
        ASSERT_NO_THROW(image.Open()) << "the table is only checked at load";
        MemoryImage target;
        auto e = CatchPsd([&] { image.Load(LoadRequest{}, target); });
        EXPECT_EQ(e.code, 4);
        EXPECT_EQ(e.message, "Invalid palette size");
        EXPECT_EQ(e.function, "PSDImage::SetPalette");
        EXPECT_TRUE(target.pixels.empty()) << "refused before the target exists";
        // The document is unchanged: the same result again.
        EXPECT_EQ(CatchPsd([&] { image.Load(LoadRequest{}, target); }).code, 4);
    }
}

TEST(LoadModes, SixteenBitKeepsTheHighByte) {
    const uint32_t w = 4, h = 1;
    // Samples are big-endian, so the first byte of each pair is the high one. 0x00FF must give
    // 0x00, which shows that the value is truncated; rounding it to 8 bits would give 1.
    Bytes plane = {0x12, 0x34, 0xFF, 0x01, 0x00, 0xFF, 0x80, 0x80};
    Document d = Doc(kGrayscale, 1, w, h, RawComposite({plane}), 16);
    TempFile file(d.Build());
    MemoryImage img = LoadFile(file.path());
    EXPECT_EQ(img.pixels, (Bytes{0x12, 0xFF, 0x00, 0x80}));
}

TEST(LoadModes, GatherKeepsTheFirstByteOfEverySample) {
    // A fixed seed gives the same bytes on every run, so a failing combination can be reproduced.
    std::mt19937 random(7);
    // The counts sit on and around multiples of 16, where a block-wise copy hands over to its
    // tail, and include an empty row.
    for (uint32_t count : {0u, 1u, 15u, 16u, 17u, 33u, 300u}) {
        for (uint32_t bytes : {1u, 2u, 4u}) {
            for (uint64_t step : {1u, 2u, 5u}) {
                // The extra byte keeps the buffer non-empty when count is 0. The step is 64-bit,
                // so the product is computed in 64 bits too.
                Bytes source(count * step * bytes + 1);
                for (auto& b : source) b = uint8_t(random());
                // One guard byte follows the row; it must still be 0xEE after the gather.
                Bytes out(count + 1, 0xEE);
                GatherSamples(source.data(), step, bytes, out.data(), count);
                // Sample x starts at x * step * bytes: with a step of 2 and 2-byte samples, the
                // third output byte comes from source offset 2 * 2 * 2 = 8.
                for (uint32_t x = 0; x < count; ++x) ASSERT_EQ(out[x], source[x * step * bytes]) << count << " " << x;
                EXPECT_EQ(out[count], 0xEE) << "wrote past the row";
            }
        }
    }
}

TEST(LoadModes, SixteenBitRGBAndCMYK) {
    const uint32_t w = 3, h = 2;
    // Builds big-endian 16-bit planes whose high bytes follow Pattern. The constant low byte makes
    // a mix-up easy to recognise: it would show as 0xEE in RGB and, inverted, as 0x11 in CMYK.
    auto make = [&](uint32_t channels) {
        std::vector<Bytes> planes;
        for (uint32_t c = 0; c < channels; ++c) {
            Bytes p;
            for (uint32_t i = 0; i < w * h; ++i) {
                p.push_back(Pattern(c, i % w, i / w));
                p.push_back(0xEE);  // low byte, dropped
            }
            planes.push_back(p);
        }
        return planes;
    };
    {
        Document d = Doc(kRGB, 3, w, h, RawComposite(make(3)), 16);
        TempFile file(d.Build());
        MemoryImage img = LoadFile(file.path());
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(img.Pixel(x, y)[c], Pattern(c, x, y));
    }
    {
        // Inversion works on the byte that is kept: a sample of 01 EE gives 255 - 1 = 254.
        Document d = Doc(kCMYK, 4, w, h, RawComposite(make(4)), 16);
        TempFile file(d.Build());
        MemoryImage img = LoadFile(file.path());
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(img.Pixel(x, y)[c], 255 - Pattern(c, x, y));
    }
}

TEST(LoadModes, LoadingTwiceGivesIdenticalPixels) {
    const uint32_t w = 33, h = 5;
    auto planes = Planes(w, h, 3, Pattern);
    Document d = Doc(kRGB, 3, w, h, RleFromPlanes(planes, w, h));
    TempFile file(d.Build());
    PSDImage image(file.path());
    image.Open();
    MemoryImage a = Load(image), b = Load(image);
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_EQ(image.Header().compression, 1);
    EXPECT_EQ(image.Header().rowByteCounts.size(), size_t(3 * h));
}

TEST(LoadModes, RLEAlphaChannelRowsAreNeverRead) {
    // RGB with 4 channels; the file ends after channel 2's rows.
    const uint32_t w = 12, h = 3;
    auto planes = Planes(w, h, 4, Pattern);
    Bytes composite = RleFromPlanes(planes, w, h);
    // Sums the packed size of the alpha rows by packing them again, row by row, since packed
    // lengths cannot be derived from the width.
    size_t alphaBytes = 0;
    for (uint32_t r = 0; r < h; ++r)
        alphaBytes += PackBits(Bytes(planes[3].begin() + r * w, planes[3].begin() + (r + 1) * w)).size();
    // Channel 3 is stored last, so cutting this many bytes removes its rows and nothing else. The
    // row table in front still lists all 4 * 3 = 12 lengths, so a length check that counted the
    // alpha rows would refuse this file.
    composite.resize(composite.size() - alphaBytes);
    Document d = Doc(kRGB, 4, w, h, composite);
    TempFile file(d.Build());
    MemoryImage img = LoadFile(file.path());
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < 3; ++c) ASSERT_EQ(img.Pixel(x, y)[c], Pattern(c, x, y));
}

TEST(LoadModes, ZeroSizedDocumentLoadsNothing) {
    // No rows and no samples follow the compression field. The load has to succeed with an empty
    // image and not treat the missing data as a short read.
    Document d = Doc(kRGB, 3, 0, 0, RawComposite({}));
    TempFile file(d.Build());
    MemoryImage img = LoadFile(file.path());
    EXPECT_EQ(img.width, 0u);
    EXPECT_EQ(img.height, 0u);
}

// --- PackBits ------------------------------------------------------------

namespace {

// Decodes one packed row on its own, without a document, so a test can separate the decoder's
// behaviour from the loader's.
Bytes DecodeRow(const Bytes& in, size_t width) {
    Bytes out(width, 0);
    auto progress = DecodePackBits(in.data(), in.size(), out.data(), width);
    EXPECT_LE(progress.consumed, in.size());
    // Only the first `produced` bytes are the decoder's result. Clearing the rest here lets the
    // tests spell the unfilled tail of a short row as zeros, whatever a wide copy left behind.
    std::fill(out.begin() + progress.produced, out.end(), uint8_t{0});
    return out;
}

// Loads one 8-wide grayscale RLE document with the given rows.
MemoryImage LoadRows(const std::vector<Bytes>& rows, uint32_t width = 8) {
    // The rows are already packed and may be malformed on purpose. The tests put a valid row after
    // a bad one to show that rows are located by their table lengths and not by where the previous
    // decode stopped.
    Document d = Doc(kGrayscale, 1, width, uint32_t(rows.size()), RleComposite({rows}));
    TempFile file(d.Build());
    return LoadFile(file.path());
}

}  // namespace

// The plain reading of PackBits, one packet at a time, to check the decoder's
// shortcuts against.
Bytes ReferenceDecode(const Bytes& in, size_t width) {
    // The output is not padded, so its size tells how many bytes the stream really yields; it may
    // be shorter than width.
    Bytes out;
    for (size_t i = 0; i < in.size() && out.size() < width;) {
        const uint8_t n = in[i];
        if (n < 0x80) {
            // A control byte n below 0x80 announces n + 1 literal bytes. Both limits are tested
            // for each byte, so a literal cut off by the end of the input still gives the bytes
            // that are present.
            for (size_t k = 0; k <= n && i + 1 + k < in.size() && out.size() < width; ++k) out.push_back(in[i + 1 + k]);
            // Steps over the control byte and its n + 1 literals. For a truncated literal this
            // lands past the end of the input, which ends the loop.
            i += size_t(n) + 2;
        } else if (n > 0x80) {
            // A repeat control with no value byte after it yields nothing.
            if (i + 1 >= in.size()) break;
            // A control byte above 0x80 repeats the next byte 257 - n times: 0xFE gives 3 copies
            // and 0x81 gives the maximum of 128.
            for (size_t k = 0; k < size_t(257 - n) && out.size() < width; ++k) out.push_back(in[i + 1]);
            i += 2;
        } else {
            // 0x80 produces nothing and has no operand, so the next byte is a control byte again.
            i += 1;
        }
    }
    return out;
}

// Both decoders against the plain reading, whole and in pieces: the full-row
// one, and the stepped one at several steps and sample sizes (its output is
// the plain reading's kept samples).
TEST(PackBits, RandomStreamsMatchThePlainReading) {
    std::mt19937 random(1234);
    for (int round = 0; round < 6000; ++round) {
        // Width and input length are drawn independently, and either may be 0. Streams therefore
        // end before the row is full about as readily as they run past it.
        const size_t width = random() % 300;
        Bytes in(random() % 400);
        // Mostly short packets, the ones the decoder moves 16 bytes at a time.
        for (auto& byte : in) byte = uint8_t(random() % 4 == 0 ? random() : (random() % 2 ? random() % 20 : 256 - random() % 20));
        const Bytes expected = ReferenceDecode(in, width);
        // Odd rounds use step 1, the full-row case; even rounds draw a step from 1 to 9.
        const uint64_t step = round % 2 ? 1 : 1 + random() % 9;
        // Sample sizes of 1, 2 and 4 bytes. The width need not be a multiple of the sample size,
        // so the row may end inside a sample.
        const uint32_t sampleBytes = random() % 3 == 0 ? 2 : (random() % 5 == 0 ? 4 : 1);
        Bytes kept;  // the reference's kept samples
        // Byte b belongs to sample b / sampleBytes, and a kept sample keeps all its bytes. With
        // 2-byte samples and a step of 3, bytes 0 and 1 are kept, 2 to 5 dropped, 6 and 7 kept.
        for (size_t b = 0; b < expected.size(); ++b)
            if ((b / sampleBytes) % step == 0) kept.push_back(expected[b]);
        // Leaves room for whole samples beyond the width: 5 bytes of 2-byte samples give (2 + 1) *
        // 2 = 6. The buffer thus always extends past the row, which the guard checks below rely
        // on.
        const size_t outBytes = (width / sampleBytes + 1) * sampleBytes;

        // Whole, or split into pieces at a random place.
        const size_t split = round % 3 == 0 ? random() % (in.size() + 1) : in.size();
        Bytes out(outBytes + 1, 0xEE);
        // The last argument says whether this piece ends the row's input. When it is false, a
        // packet cut by the split is not the same as a truncated one, because the rest is still to
        // come.
        auto progress = DecodePackBitsStep(in.data(), split, out.data(), width, step, sampleBytes, 0, split == in.size());
        if (split != in.size()) {
            // The second piece starts at `consumed`, not at `split`, since the decoder may have
            // left an incomplete packet at the end of the first piece unread.
            Bytes rest(in.begin() + progress.consumed, in.end());
            // Passing `produced` back in lets the second call go on at the right place in the row,
            // and so at the right phase of the step.
            progress = DecodePackBitsStep(rest.data(), rest.size(), out.data(), width, step, sampleBytes,
                                          progress.produced, true);
        }
        // `produced` counts bytes of the undecimated row, dropped samples included, which is why
        // it is compared with expected and not with kept.
        ASSERT_EQ(progress.produced, expected.size()) << "round " << round;
        ASSERT_TRUE(std::equal(kept.begin(), kept.end(), out.begin())) << "round " << round << " step " << step;
        // At step 1 the guard is the byte after the full width, so bytes between the produced ones
        // and the width are not checked. At larger steps everything after the kept samples must be
        // untouched.
        if (step == 1) ASSERT_EQ(out[width], 0xEE) << "wrote past the row, round " << round;
        else ASSERT_TRUE(std::all_of(out.begin() + kept.size(), out.end(), [](uint8_t b) { return b == 0xEE; }))
            << "wrote past the kept samples, round " << round;
    }
}

TEST(PackBits, MixedRunsAndLiterals) {
    // 0xFE repeats AA 257 - 254 = 3 times, 0x02 announces three literals, and the closing 0x80
    // adds nothing. That makes six bytes for a row of eight, so two zeros follow.
    Bytes row = {0xFE, 0xAA, 0x02, 0x01, 0x02, 0x03, 0x80};
    EXPECT_EQ(DecodeRow(row, 8), (Bytes{0xAA, 0xAA, 0xAA, 0x01, 0x02, 0x03, 0x00, 0x00}));
    MemoryImage img = LoadRows({row, {0x07, 1, 2, 3, 4, 5, 6, 7, 8}});
    EXPECT_EQ(img.pixels, (Bytes{0xAA, 0xAA, 0xAA, 1, 2, 3, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(PackBits, OutputLongerThanWidthIsDropped) {
    // 0xF9 repeats 257 - 249 = 8 times and fills the row exactly, which leaves the literal after
    // it with no room.
    Bytes longRow = {0xF9, 0x09, 0x03, 1, 2, 3, 4};  // 8 nines, then 4 more bytes
    EXPECT_EQ(DecodeRow(longRow, 8), Bytes(8, 9));
    // Here the limit falls inside a packet: 0x09 announces ten literals and the row takes eight.
    Bytes literalTooLong = {0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(DecodeRow(literalTooLong, 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    // The next row still starts in the right place.
    MemoryImage img = LoadRows({longRow, literalTooLong, {0xF9, 0x05}});
    EXPECT_EQ(img.pixels, Concat({Bytes(8, 9), Bytes{1, 2, 3, 4, 5, 6, 7, 8}, Bytes(8, 5)}));
}

TEST(PackBits, TruncatedLiteralCopiesWhatIsThere) {
    // 0x05 announces six literals but the row's input holds two. The row ends there, and the
    // decoder must not take the missing four from the next row's bytes.
    Bytes row = {0x05, 0x01, 0x02};
    EXPECT_EQ(DecodeRow(row, 8), (Bytes{1, 2, 0, 0, 0, 0, 0, 0}));
    MemoryImage img = LoadRows({row, {0xF9, 0x04}});
    EXPECT_EQ(img.pixels, Concat({Bytes{1, 2, 0, 0, 0, 0, 0, 0}, Bytes(8, 4)}));
}

TEST(PackBits, RepeatControlInLastPositionWritesNothing) {
    Bytes row = {0x01, 0x05, 0x06, 0xFF};
    EXPECT_EQ(DecodeRow(row, 8), (Bytes{5, 6, 0, 0, 0, 0, 0, 0}));
    auto progress = [&] {
        Bytes out(8);
        return DecodePackBits(row.data(), row.size(), out.data(), 8);
    }();
    // The lone 0xFF counts as consumed although it produced nothing, so all four bytes of input
    // are used up and two bytes come out.
    EXPECT_EQ(progress.consumed, 4u);
    EXPECT_EQ(progress.produced, 2u);
    MemoryImage img = LoadRows({row, {0xF9, 0x03}});
    EXPECT_EQ(img.pixels, Concat({Bytes{5, 6, 0, 0, 0, 0, 0, 0}, Bytes(8, 3)}));
}

TEST(PackBits, ControlByte0x80IsANoOp) {
    // Read in order: two no-ops, a one-byte literal 7, another no-op, then 0xFF repeating 2 twice.
    // Were 0x80 read as a repeat count, it would give 257 - 128 = 129 copies.
    Bytes row = {0x80, 0x80, 0x00, 0x07, 0x80, 0xFF, 0x02};
    EXPECT_EQ(DecodeRow(row, 8), (Bytes{7, 2, 2, 0, 0, 0, 0, 0}));
    MemoryImage img = LoadRows({row});
    EXPECT_EQ(img.pixels, (Bytes{7, 2, 2, 0, 0, 0, 0, 0}));
}

TEST(PackBits, LongestRunsAndEmptyRow) {
    // 0x81 gives 128 copies, the longest run one packet can hold, so the remaining 72 bytes of the
    // row stay zero.
    EXPECT_EQ(DecodeRow({0x81, 0x11}, 200), Concat({Bytes(128, 0x11), Bytes(72, 0)}));
    // 0x7F announces 128 bytes, the longest literal.
    Bytes literal = {0x7F};
    for (int i = 0; i < 128; ++i) literal.push_back(uint8_t(i));
    Bytes expected;
    for (int i = 0; i < 128; ++i) expected.push_back(uint8_t(i));
    EXPECT_EQ(DecodeRow(literal, 128), expected);
    EXPECT_EQ(DecodeRow({}, 4), Bytes(4, 0));
    // A row with a table length of zero is all zeros and takes nothing from the row after it.
    MemoryImage img = LoadRows({{}, {0xF9, 0x01}});
    EXPECT_EQ(img.pixels, Concat({Bytes(8, 0), Bytes(8, 1)}));
}

TEST(PackBits, EncoderRoundTrip) {
    Bytes row;
    // Runs of 20 fives alternate with 17 changing bytes, so the encoder has to switch between both
    // packet kinds. Other tests build their composites with this encoder, so an error in it would
    // mislead them.
    for (int i = 0; i < 1000; ++i) row.push_back(uint8_t(i % 37 < 20 ? 5 : i * 3));
    EXPECT_EQ(DecodeRow(PackBits(row), row.size()), row);
}

TEST(PackBits, MendDecodedAtWidthOne) {
    // Narrow rows are PackBits too: were they raw, the byte 0x00 would be the
    // pixel. Decoded as PackBits, 00 2A is a literal of one byte, 0x2A.
    Document d = Doc(kRGB, 3, 1, 2, RleComposite({{{0x00, 0x2A}, {0xFF, 0x10}}, {{0x00, 0x2B}, {0x00, 0x11}},
                                                    {{0x00, 0x2C}, {0x00, 0x12}}}));
    TempFile file(d.Build());
    MemoryImage img = LoadFile(file.path());
    ASSERT_EQ(img.width, 1u);
    ASSERT_EQ(img.height, 2u);
    EXPECT_EQ(img.Pixel(0, 0)[0], 0x2A);
    EXPECT_EQ(img.Pixel(0, 0)[1], 0x2B);
    EXPECT_EQ(img.Pixel(0, 0)[2], 0x2C);
    // The bytes FF 10 stand for two copies of 0x10. A row one pixel wide takes the first and drops
    // the second.
    EXPECT_EQ(img.Pixel(0, 1)[0], 0x10);
    EXPECT_EQ(img.Pixel(0, 1)[1], 0x11);
    EXPECT_EQ(img.Pixel(0, 1)[2], 0x12);
}

TEST(PackBits, MendNarrowRowsUseTheTableForDecodingAndSkipping) {
    const uint32_t w = 5, h = 7;
    auto planes = Planes(w, h, 1, Pattern);
    Document d = Doc(kGrayscale, 1, w, h, RleFromPlanes(planes, w, h));
    TempFile file(d.Build());
    EXPECT_EQ(LoadFile(file.path()).pixels, planes[0]);
    // Steps of 2 and 3 keep columns 0, 2, 4 and rows 0, 3, 6. Packed rows have no fixed size, so
    // the rows between them can be passed over only by adding up their table lengths.
    MemoryImage thin = LoadFile(file.path(), 1, 2);
    ASSERT_EQ(thin.width, 3u);
    ASSERT_EQ(thin.height, 3u);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 3; ++x) EXPECT_EQ(thin.Pixel(x, y)[0], planes[0][3 * y * w + 2 * x]);
}

// --- decimation --------------------------------------------------------------

TEST(Decimation, FiveBySevenWithSkipsOneAndTwo) {
    const uint32_t w = 5, h = 7;
    // The digits show the position: channel 1, row 6, column 4 gives 164. Values above 255 wrap,
    // which does no harm as the expected value comes from the same function.
    SampleFn f = [](uint32_t c, uint32_t x, uint32_t y) { return uint8_t(100 * c + 10 * y + x); };
    struct Case {
        uint16_t mode, channels, depth;
        bool rle;
    };
    for (Case k : {Case{kGrayscale, 1, 8, false}, Case{kGrayscale, 1, 8, true}, Case{kRGB, 3, 8, false},
                   Case{kRGB, 3, 8, true}, Case{kGrayscale, 1, 16, false}, Case{kCMYK, 4, 16, false},
                   Case{kCMYK, 4, 8, true}}) {
        auto planes = Planes(w, h, k.channels, f);
        // Widens the planes to big-endian 16 bits with a constant low byte that must not appear in
        // the output.
        if (k.depth == 16) {
            for (auto& p : planes) {
                Bytes wide;
                for (uint8_t v : p) {
                    wide.push_back(v);
                    wide.push_back(0x77);
                }
                p = wide;
            }
        }
        Document d = Doc(k.mode, k.channels, w, h, k.rle ? RleFromPlanes(planes, w, h) : RawComposite(planes),
                         k.depth);
        TempFile file(d.Build());
        MemoryImage img = LoadFile(file.path(), 1, 2);
        ASSERT_EQ(img.width, 3u);
        ASSERT_EQ(img.height, 3u);
        const uint32_t decoded = k.mode == kGrayscale ? 1 : k.channels;
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 3; ++x)
                for (uint32_t c = 0; c < decoded; ++c) {
                    // Output pixel (x, y) is the first of its group, with no averaging: (2, 2)
                    // comes from source (4, 6), the last column and row.
                    uint8_t expected = f(c, 2 * x, 3 * y);
                    if (k.mode == kCMYK) expected = uint8_t(255 - expected);
                    EXPECT_EQ(img.Pixel(x, y)[c], expected)
                        << "mode " << k.mode << " rle " << k.rle << " depth " << k.depth << " at " << x << "," << y;
                }
    }
}

TEST(Decimation, PlanSizesAndClamping) {
    const uint32_t w = 5, h = 7;
    Document d = Doc(kGrayscale, 1, w, h, RawComposite(Planes(w, h, 1, Pattern)));
    TempFile file(d.Build());
    PSDImage image(file.path());
    image.Open();
    // The same opened image is loaded with different skips, so the geometry must belong to each
    // request and leave nothing behind for the next.
    MemoryImage thin = Load(image, 1, 2);
    EXPECT_EQ(thin.width, 3u);
    EXPECT_EQ(thin.height, 3u);
    MemoryImage whole = Load(image, 6, 8);  // above the size: clamped to 0
    EXPECT_EQ(whole.width, 5u);
    EXPECT_EQ(whole.height, 7u);
    // Skips equal to the size are not clamped. The steps become 6 and 8, which leaves the top left
    // pixel.
    MemoryImage one = LoadFile(file.path(), 5, 7);
    EXPECT_EQ(one.pixels, (Bytes{Pattern(0, 0, 0)}));
}

// --- Lab ---------------------------------------------------------------------

namespace {

// L, a and b are the bytes as stored in a file, with a and b offset by 128 so that 128 is neutral;
// R, G and B are the expected result.
struct LabCase {
    uint8_t L, a, b, R, G, B;
};

const LabCase kLabCases[] = {
    {0, 128, 128, 0, 0, 0},       {10, 128, 128, 13, 13, 13},    {128, 128, 128, 119, 119, 119},
    {255, 128, 128, 254, 254, 254}, {136, 208, 195, 255, 0, 0}, {0, 0, 0, 0, 64, 194},
};

}  // namespace

TEST(Lab, EdgeCasesThroughLabToRGB) {
    for (const auto& k : kLabCases) {
        // Starts at 1 so that an output which is never written is noticed in the cases that expect
        // 0.
        uint8_t r = 1, g = 1, b = 1;
        // Turns stored bytes into Lab units: L 128 becomes 50.0 and a 208 becomes 80. Dividing by
        // 256 means a stored 255 is about 99.6 and not 100, which is why that case expects 254.
        LabToRGB(k.L * 100.0 / 256, k.a - 128.0, k.b - 128.0, r, g, b);
        EXPECT_EQ(int(r), int(k.R)) << "Lab " << int(k.L) << "," << int(k.a) << "," << int(k.b);
        EXPECT_EQ(int(g), int(k.G)) << "Lab " << int(k.L) << "," << int(k.a) << "," << int(k.b);
        EXPECT_EQ(int(b), int(k.B)) << "Lab " << int(k.L) << "," << int(k.a) << "," << int(k.b);
    }
}

TEST(Lab, WhiteQuantisesTo255) {
    uint8_t r = 0, g = 0, b = 0;
    XYZToRGB(0, 0, 0, r, g, b);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 0);
    XYZToRGB(200, 200, 200, r, g, b);  // far above white: clamped
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 255);
    EXPECT_EQ(b, 255);
    // Negative input has to clamp to 0; a bare cast to a byte could wrap to some other value.
    XYZToRGB(-50, -50, -50, r, g, b);
    EXPECT_EQ(r, 0);
}

// The table-driven conversion must give the formula's bytes for every one of
// the 2^24 stored colours.
TEST(Lab, TablesMatchTheFormulaForEveryColor) {
    size_t mismatches = 0;
    for (uint32_t L = 0; L < 256; ++L) {
        for (uint32_t a = 0; a < 256; ++a) {
            for (uint32_t b = 0; b < 256; ++b) {
                uint8_t expected[3];
                uint8_t fast[3];
                LabToRGB(L * 100.0 / 256, a - 128.0, b - 128.0, expected[0], expected[1], expected[2]);
                LabBytesToRGB(uint8_t(L), uint8_t(a), uint8_t(b), fast[0], fast[1], fast[2]);
                if (expected[0] != fast[0] || expected[1] != fast[1] || expected[2] != fast[2]) {
                    if (++mismatches <= 5) ADD_FAILURE() << "L " << L << " a " << a << " b " << b;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(Lab, RowConverterKeepsTheFourthByte) {
    Bytes pixels;
    // The fourth byte differs from case to case and is never 0xFF, so overwriting it with padding
    // or copying it from another pixel would show.
    for (const auto& k : kLabCases) pixels.insert(pixels.end(), {k.L, k.a, k.b, uint8_t(0x5A + k.L)});
    // Repeat them so the converter's cache is hit too.
    Bytes twice = Concat({pixels, pixels});
    LabRowConverter converter;
    // The converter works in place and takes a count of pixels, not bytes: 12 pixels in 48 bytes
    // here.
    converter.Convert(twice.data(), uint32_t(twice.size() / 4));
    size_t i = 0;
    for (int round = 0; round < 2; ++round)
        for (const auto& k : kLabCases) {
            EXPECT_EQ(twice[4 * i], k.R);
            EXPECT_EQ(twice[4 * i + 1], k.G);
            EXPECT_EQ(twice[4 * i + 2], k.B);
            EXPECT_EQ(twice[4 * i + 3], uint8_t(0x5A + k.L));
            ++i;
        }
}

TEST(Lab, EdgeCasesThroughALoad) {
    const uint32_t w = std::size(kLabCases);
    std::vector<Bytes> planes(3);
    for (const auto& k : kLabCases) {
        planes[0].push_back(k.L);
        planes[1].push_back(k.a);
        planes[2].push_back(k.b);
    }
    // The variants are raw 8-bit, RLE 8-bit and raw 16-bit; all three must give the same pixels.
    for (int variant = 0; variant < 3; ++variant) {
        Bytes composite;
        uint16_t depth = 8;
        if (variant == 0) composite = RawComposite(planes);
        if (variant == 1) composite = RleFromPlanes(planes, w, 1);
        if (variant == 2) {
            // 16-bit: scaled exactly like 8-bit, through the high byte.
            std::vector<Bytes> wide(3);
            // The low byte is the complement of the high one, so 0x80 is stored as 80 7F. A
            // conversion that used the full 16-bit value would work from a slightly different
            // colour than the table expects.
            for (int c = 0; c < 3; ++c)
                for (uint8_t v : planes[c]) wide[c].insert(wide[c].end(), {v, uint8_t(0xFF - v)});
            composite = RawComposite(wide);
            depth = 16;
        }
        Document d = Doc(kLab, 3, w, 1, composite, depth);
        TempFile file(d.Build());
        MemoryImage img = LoadFile(file.path());
        ASSERT_EQ(img.pixelSize, 4u);
        for (uint32_t x = 0; x < w; ++x) {
            const auto& k = kLabCases[x];
            EXPECT_EQ(int(img.Pixel(x, 0)[0]), int(k.R)) << "variant " << variant << " pixel " << x;
            EXPECT_EQ(int(img.Pixel(x, 0)[1]), int(k.G)) << "variant " << variant << " pixel " << x;
            EXPECT_EQ(int(img.Pixel(x, 0)[2]), int(k.B)) << "variant " << variant << " pixel " << x;
            EXPECT_EQ(img.Pixel(x, 0)[3], 0xFF);
        }
    }
}

// --- ReadImageData errors ------------------------------------------------------

TEST(ImageDataErrors, DepthIsCode11WithTheDepth) {
    struct Case {
        uint16_t mode, depth, compression;
    };
    // The supported pairs are depth 8, and depth 16 when raw. Grayscale at 16 bits with
    // compression 2 or 3 must report the depth, which shows that the depth is judged before the
    // compression value.
    for (Case k : {Case{kRGB, 16, 1}, Case{kBitmap, 1, 0}, Case{kBitmap, 1, 1}, Case{kRGB, 32, 0},
                   Case{kGrayscale, 16, 2}, Case{kGrayscale, 16, 3}, Case{kGrayscale, 0, 0}}) {
        // 200 bytes cover even the largest case, 8 * 2 * 3 samples of 4 bytes = 192, so a short
        // file cannot be the cause of the error.
        Document d = Doc(k.mode, 3, 8, 2, Concat({RawComposite({}, k.compression), Bytes(200, 0)}), k.depth);
        auto e = LoadError(d.Build());
        EXPECT_EQ(e.code, 11) << k.depth;
        EXPECT_EQ(e.message, "Color depth " + std::to_string(k.depth) + " is not supported");
        EXPECT_EQ(e.function, "PSDImage::ReadImageData");
    }
}

TEST(ImageDataErrors, UnknownCompressionIsCode5) {
    // The depth stays at 8, which is supported, so the compression value alone is refused.
    for (uint16_t compression : {uint16_t(2), uint16_t(3), uint16_t(0xFFFF)}) {
        Document d = Doc(kRGB, 3, 8, 2, Concat({RawComposite({}, compression), Bytes(200, 0)}));
        auto e = LoadError(d.Build());
        EXPECT_EQ(e.code, 5);
        EXPECT_EQ(e.message, "Compression mode unknown");
        EXPECT_EQ(e.function, "PSDImage::ReadImageData");
    }
}

TEST(ImageDataErrors, MissingCompressionFieldIsDataExtraction) {
    // The compression field takes two bytes; none or one of them is present. Going through
    // PlanError shows that opening does not need the field.
    for (size_t keep : {size_t(0), size_t(1)}) {
        Document d = Doc(kRGB, 3, 2, 1, Bytes(keep, 0));
        auto e = PlanError(d.Build());
        EXPECT_EQ(e.code, 6);
        EXPECT_EQ(e.message, "Error during data extraction");
        EXPECT_EQ(e.function, "InputBinaryFile::ExtractData");
    }
}

TEST(ImageDataErrors, ModeIsCheckedBeforeTheCompositeIsRead) {
    // Mode 5 with a table cut short: the mode is refused first.
    Document d = Doc(5, 3, 2, 2, Bytes{0, 1, 0, 2, 0, 2});
    auto e = LoadError(d.Build());
    EXPECT_EQ(e.code, 3);
    EXPECT_EQ(e.message, "Unsupported psd mode, can not create image");
}

TEST(ImageDataErrors, MendShortRawFileFailsBeforeAnyDecode) {
    // Large enough that a decode without the up-front check would write
    // several row groups before meeting the end of the file.
    const uint32_t w = 300, h = 500;
    auto planes = Planes(w, h, 3, Pattern);
    Bytes composite = RawComposite(planes);
    // Drops one byte, the sample of the last channel at column 299, row 499.
    composite.pop_back();
    Document d = Doc(kRGB, 3, w, h, composite);
    TempFile file(d.Build());
    PSDImage image(file.path());
    image.Open();
    MemoryImage target;
    // The composite's extent is checked against the file before the sink is asked for memory, so a
    // truncated file costs no allocation and leaves no half-filled image.
    auto e = CatchPsd([&] { image.Load(LoadRequest{}, target); });
    EXPECT_EQ(e.code, 6);
    EXPECT_EQ(e.message, "Error during buffer extraction");
    EXPECT_EQ(e.function, "InputBinaryFile::ExtractData");
    EXPECT_TRUE(target.pixels.empty()) << "refused before the target exists";
    // Decimated, the dropped last sample is never read: that load succeeds.
    MemoryImage thin = LoadFile(file.path(), 1, 1);
    // At steps of 2, output (2, 1) comes from source (4, 2). The last output pixel, (149, 249),
    // comes from (298, 498), just short of the missing sample.
    EXPECT_EQ(thin.Pixel(2, 1)[2], Pattern(2, 4, 2));
    EXPECT_EQ(thin.Pixel(149, 249)[2], Pattern(2, 298, 498));
}

TEST(ImageDataErrors, MendShortRLEFileFailsBeforeAnyDecode) {
    const uint32_t w = 300, h = 500;
    auto planes = Planes(w, h, 3, Pattern);
    Bytes composite = RleFromPlanes(planes, w, h);
    // The last packed row is now one byte shorter than its table entry says, so the shortfall
    // shows from the table and the file size without decoding anything.
    composite.pop_back();
    Document d = Doc(kRGB, 3, w, h, composite);
    TempFile file(d.Build());
    PSDImage image(file.path());
    image.Open();
    MemoryImage target;
    auto e = CatchPsd([&] { image.Load(LoadRequest{}, target); });
    EXPECT_EQ(e.code, 6);
    EXPECT_EQ(e.message, "Error during buffer extraction");
    EXPECT_TRUE(target.pixels.empty());
}

TEST(ImageDataErrors, MendShortRLETableIsDataExtraction) {
    // The table needs 3 * 100 entries of two bytes, 600 in all, and 50 are there. A short table is
    // reported as data extraction, while short pixel data is reported as buffer extraction.
    Document d = Doc(kRGB, 3, 20, 100, Concat({Bytes{0, 1}, Bytes(50, 0)}));
    auto e = LoadError(d.Build());
    EXPECT_EQ(e.code, 6);
    EXPECT_EQ(e.message, "Error during data extraction");
    EXPECT_EQ(e.function, "InputBinaryFile::ExtractData");
}

TEST(ImageDataErrors, MendHugeDeclaredSizeFailsBeforeAllocating) {
    for (uint16_t compression : {uint16_t(0), uint16_t(1)}) {
        // The raw planes would take 3 * 300000 * 300000 bytes, about 270 billion. Even one plane
        // is beyond 32 bits, so a size computed there would wrap and could pass the check against
        // this tiny file.
        Document d = Doc(kRGB, 3, 300000, 300000, Concat({RawComposite({}, compression), Bytes(64, 0)}));
        auto e = PlanError(d.Build());
        EXPECT_EQ(e.code, 6);
        // With RLE the row table comes first and is already too short, hence the other message.
        EXPECT_EQ(e.message, compression == 0 ? "Error during buffer extraction" : "Error during data extraction");
    }
}

TEST(ImageDataErrors, MendRLETableWithFewerChannelsThanTheMode) {
    const uint32_t w = 8, h = 2;
    auto planes = Planes(w, h, 1, Pattern);
    // RGB needs three channels; the header declares one.
    Document d = Doc(kRGB, 1, w, h, Concat({RleFromPlanes(planes, w, h), Bytes(100, 0x80)}));
    // The table holds 2 entries, for the declared channel alone. The padding keeps bytes available
    // after the packed rows, so what is missing is the table entries and not file content.
    auto e = PlanError(d.Build());
    EXPECT_EQ(e.code, 6);
    EXPECT_EQ(e.message, "Error during data extraction");
    // Also CMYK with three.
    Document cmyk = Doc(kCMYK, 3, w, h, Concat({RleFromPlanes(Planes(w, h, 3, Pattern), w, h), Bytes(100, 0x80)}));
    // Here 3 * 2 entries exist and the fourth channel has none.
    EXPECT_EQ(LoadError(cmyk.Build()).code, 6);
}

TEST(ImageDataErrors, RawWithFewerChannelsReadsOnIntoTheFile) {
    // Raw data has no table: the planes simply continue past the declared
    // channels, here into bytes that happen to be there.
    const uint32_t w = 2, h = 1;
    Document d = Doc(kRGB, 1, w, h, RawComposite({{1, 2}, {3, 4}, {5, 6}}));
    TempFile file(d.Build());
    MemoryImage img = LoadFile(file.path());
    // The planes follow one another without a gap, so the third one is bytes 5 and 6 and the
    // second pixel's blue is 6.
    EXPECT_EQ(img.Pixel(1, 0)[2], 6);
}

// A sink whose target is off by one in every way the sequence checks.
struct WrongSink : TargetSink {
    // Selects the one field that is wrong: 0 is the width, 1 the height, 2 the pixel size and 3
    // the number of row pointers.
    int flaw = 0;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(64);
    std::vector<uint8_t*> rows;
    ImageTarget Create(const TargetShape& shape) override {
        // All rows point at the same 64 bytes. That is enough because the target has to be refused
        // before a pixel is written.
        rows.assign(shape.height + (flaw == 3), pixels.data());
        return ImageTarget{shape.width + (flaw == 0), shape.height + (flaw == 1),
                           shape.format.pixelSize + (flaw == 2), rows};
    }
};

TEST(ImageDataErrors, TargetMustHaveTheShapeItWasGiven) {
    Document d = Doc(kRGB, 3, 2, 1, RawComposite({{1, 2}, {3, 4}, {5, 6}}));
    TempFile file(d.Build());
    PSDImage image(file.path());
    image.Open();
    for (int flaw = 0; flaw < 4; ++flaw) {
        WrongSink sink;
        sink.flaw = flaw;
        // A wrong target is a mistake in the calling program and not in the document, so it is a
        // std::logic_error and not a PSDReaderException.
        EXPECT_THROW(image.Load(LoadRequest{}, sink), std::logic_error) << flaw;
    }
}

// Refuses in Admit, or throws something of its own in Create.
struct RefusingSink : MemoryImage {
    // While set, the load is refused in Admit; once cleared, Admit passes and Create is the one to
    // throw.
    bool refuse = true;
    void Admit(const TargetShape&) override {
        if (refuse) throw PSD_ERROR("test", ErrorCode::Unknown).Append("refused");
    }
    ImageTarget Create(const TargetShape&) override { throw std::runtime_error("no memory"); }
};

TEST(ImageDataErrors, SinkRefusalsComeBeforeTheFileIsRead) {
    // Compression 2 is itself an error, so which of the two errors arrives tells which check ran
    // first.
    Document d = Doc(kRGB, 3, 2, 1, RawComposite({{1, 2}, {3, 4}, {5, 6}}, 2));  // compression 2
    TempFile file(d.Build());
    PSDImage image(file.path());
    image.Open();
    RefusingSink sink;
    auto e = CatchPsd([&] { image.Load(LoadRequest{}, sink); });
    EXPECT_EQ(e.message, "refused") << "admission comes before the compression is read";
    sink.refuse = false;
    // Now that Admit passes, code 5 appears and not the exception from Create: the compression is
    // checked before the sink is asked for its target.
    EXPECT_EQ(CatchPsd([&] { image.Load(LoadRequest{}, sink); }).code, 5);
    Document good = Doc(kRGB, 3, 2, 1, RawComposite({{1, 2}, {3, 4}, {5, 6}}));
    TempFile goodFile(good.Build());
    PSDImage goodImage(goodFile.path());
    goodImage.Open();
    EXPECT_THROW(goodImage.Load(LoadRequest{}, sink), std::runtime_error) << "a sink's own failure propagates";
}

TEST(ImageDataErrors, MemorySinkLimitRefusesBeforeAllocating) {
    Document d = Doc(kRGB, 3, 4, 4, RawComposite(Planes(4, 4, 3, Pattern)));
    TempFile file(d.Build());
    PSDImage image(file.path());
    image.Open();
    // The limit covers the pixels and the row pointers: 4 * 4 pixels of 4 bytes plus 4 pointers.
    // One byte below that is refused, and the exact amount below is accepted.
    MemorySink small(0, 4 * 4 * 4 + 4 * sizeof(uint8_t*) - 1);
    EXPECT_EQ(CatchPsd([&] { image.Load(LoadRequest{}, small); }).code, -1);
    EXPECT_TRUE(small.pixels.empty());
    MemorySink fits(0, 4 * 4 * 4 + 4 * sizeof(uint8_t*));
    image.Load(LoadRequest{}, fits);
    EXPECT_EQ(fits.pixels.size(), 64u);
}

TEST(ImageDataErrors, PeekCompression) {
    Document d = Doc(kRGB, 3, 2, 1, RleFromPlanes({{1, 2}, {3, 4}, {5, 6}}, 2, 1));
    TempFile file(d.Build());
    PSDImage image(file.path());
    // Before Open the answer is an empty optional, not an exception.
    EXPECT_FALSE(image.PeekCompression().has_value()) << "not opened yet";
    image.Open();
    EXPECT_EQ(image.PeekCompression(), std::optional<uint16_t>(1));
}

// --- PSB composite -----------------------------------------------------------

TEST(PSBComposite, FourByteRLETableEntries) {
    const uint32_t w = 300, h = 6;  // rows long enough to need more than a byte
    SampleFn f = [](uint32_t c, uint32_t x, uint32_t y) { return uint8_t((x * 31 + y * 17 + c * 101) ^ (x >> 3)); };
    auto planes = Planes(w, h, 3, f);
    Document d = Doc(kRGB, 3, w, h, RleFromPlanes(planes, w, h, true));
    d.version = 2;
    Layer l;
    l.channels = {{0, 0x100000000ull}};
    d.layers = LayerSection({l}, true);
    TempFile file(d.Build());
    PSDImage image(file.path());
    image.Open();
    EXPECT_EQ(image.ImageDataOffset(), int64_t(d.CompositeOffset()));
    MemoryImage img = Decode(image, 1);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < 3; ++c) ASSERT_EQ(img.Pixel(x, y)[c], f(c, x, y));
    EXPECT_EQ(image.Header().rowByteCounts.size(), size_t(3 * h));
}

TEST(PSBComposite, RowLongerThan65535Bytes) {
    // A 4-byte table entry above 65535 only PSB can hold.
    const uint32_t w = 70000, h = 2;
    Bytes literalRow;
    // Packs the row as literals of up to 128 bytes. 70000 bytes take 547 packets, the last holding
    // 112, so the row is 70547 bytes long and its length does not fit in 16 bits.
    for (uint32_t x = 0; x < w; x += 128) {
        uint32_t n = std::min<uint32_t>(128, w - x);
        literalRow.push_back(uint8_t(n - 1));
        for (uint32_t i = 0; i < n; ++i) literalRow.push_back(uint8_t((x + i) * 7));
    }
    ASSERT_GT(literalRow.size(), 65535u);
    Document d = Doc(kGrayscale, 1, w, h, RleComposite({{literalRow, {0x81, 0x42}}}, true));
    d.version = 2;
    TempFile file(d.Build());
    MemoryImage img = LoadFile(file.path());
    for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(img.Pixel(x, 0)[0], uint8_t(x * 7)) << x;
    // The second row is a single run of 128, so column 127 is its last filled pixel and the rest
    // of the row is zero.
    EXPECT_EQ(img.Pixel(127, 1)[0], 0x42);
    EXPECT_EQ(img.Pixel(128, 1)[0], 0);
}

TEST(PSBComposite, RawIsTheSame) {
    const uint32_t w = 7, h = 3;
    auto planes = Planes(w, h, 4, Pattern);
    // Raw data has no row table, so version 2 changes nothing in how the composite is laid out.
    Document d = Doc(kCMYK, 4, w, h, RawComposite(planes));
    d.version = 2;
    TempFile file(d.Build());
    MemoryImage img = LoadFile(file.path());
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < 4; ++c) ASSERT_EQ(img.Pixel(x, y)[c], 255 - Pattern(c, x, y));
}

// --- threads -------------------------------------------------------------------

namespace {

uint8_t Busy(uint32_t c, uint32_t x, uint32_t y) {
    // Runs and literals mixed, different per row and channel.
    if ((x / 40 + y + c) % 3 == 0) return uint8_t(y * 3 + c * 50 + x / 40);
    return uint8_t(x * 11 + y * 29 + c * 71 + (x * y >> 4));
}

// Shrinks the file once the load is planned, as another program might.
struct TruncatingSink : MemoryImage {
    TruncatingSink(const TempFile& file, uint64_t size) : file(file), size(size) {}
    ImageTarget Create(const TargetShape& shape) override {
        // Create runs after the plan has checked the file size and before rows are decoded, so the
        // shortage is met in the middle of decoding.
        file.Truncate(size);
        return MemoryImage::Create(shape);
    }
    // Held by reference, so the file must outlive the sink.
    const TempFile& file;
    uint64_t size;
};

// Compares the single-threaded result with the Busy formula first, then the other thread counts
// with that result. A wrong image shared by all thread counts is therefore caught as well.
void ExpectThreadsAgree(const Document& d, uint32_t w, uint32_t h, uint32_t columnSkip, uint32_t rowSkip) {
    TempFile file(d.Build());
    PSDImage image(file.path());
    image.Open();
    MemoryImage one = Decode(image, 1, columnSkip, rowSkip);
    const uint64_t s = columnSkip + 1, t = rowSkip + 1;
    // Sizes round up: 1000 columns at step 3 give 1002 / 3 = 334.
    ASSERT_EQ(one.width, (w + s - 1) / s);
    ASSERT_EQ(one.height, (h + t - 1) / t);
    for (uint32_t y = 0; y < one.height; ++y)
        for (uint32_t x = 0; x < one.width; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                ASSERT_EQ(one.Pixel(x, y)[c], Busy(c, uint32_t(x * s), uint32_t(y * t))) << x << "," << y;
    for (unsigned threads : {2u, 8u, 0u}) {
        MemoryImage many = Decode(image, threads, columnSkip, rowSkip);
        // Compared inside EXPECT_TRUE so that a mismatch does not make gtest print the pixel
        // buffers.
        EXPECT_TRUE(many.pixels == one.pixels) << threads << " threads";
    }
}

}  // namespace

TEST(Threads, RGBPackBits300x2000) {
    const uint32_t w = 300, h = 2000;
    Document d = Doc(kRGB, 3, w, h, RleFromPlanes(Planes(w, h, 3, Busy), w, h));
    ExpectThreadsAgree(d, w, h, 0, 0);
}

TEST(Threads, RGBRaw300x2000) {
    const uint32_t w = 300, h = 2000;
    Document d = Doc(kRGB, 3, w, h, RawComposite(Planes(w, h, 3, Busy)));
    ExpectThreadsAgree(d, w, h, 0, 0);
}

TEST(Threads, LargerImagesUseEveryThread) {
    // Enough work for eight threads, with and without decimation.
    const uint32_t w = 1000, h = 2000;
    Document rle = Doc(kRGB, 3, w, h, RleFromPlanes(Planes(w, h, 3, Busy), w, h));
    ExpectThreadsAgree(rle, w, h, 0, 0);
    // Steps of 3 and 2 give 334 by 1000 pixels. With RLE the skipped rows still have to be counted
    // when each thread finds its starting offset.
    ExpectThreadsAgree(rle, w, h, 2, 1);
    Document raw = Doc(kRGB, 3, w, h, RawComposite(Planes(w, h, 3, Busy)));
    ExpectThreadsAgree(raw, w, h, 0, 0);
    // Steps of 2 and 4 give 500 by 500 pixels.
    ExpectThreadsAgree(raw, w, h, 1, 3);
}

TEST(Threads, DecodeAfterTruncationIsBufferExtraction) {
    const uint32_t w = 1000, h = 2000;
    for (bool rle : {false, true}) {
        auto planes = Planes(w, h, 3, Busy);
        Document d = Doc(kRGB, 3, w, h, rle ? RleFromPlanes(planes, w, h) : RawComposite(planes));
        Bytes content = d.Build();
        for (unsigned threads : {1u, 8u}) {
            // A fresh file for each thread count, because the sink shortens it during the load.
            TempFile file(content);
            PSDImage image(file.path());
            image.Open();
            // The plan's check passes; the file shrinks before the decode.
            TruncatingSink target(file, content.size() / 2);
            auto e = CatchPsd([&] { image.Load(LoadRequest{0, 0, threads}, target); });
            // With 8 threads the failure may arise on a worker. It still has to reach the caller
            // as the same exception, code and message that a single thread gives.
            EXPECT_EQ(e.code, 6) << "rle " << rle << " threads " << threads;
            EXPECT_EQ(e.message, "Error during buffer extraction");
            EXPECT_EQ(e.function, "InputBinaryFile::ExtractData");
            // The stream is failed now: the next load fails as a short read too.
            auto again = CatchPsd([&] { Load(image); });
            EXPECT_EQ(again.code, 6);
        }
    }
}
