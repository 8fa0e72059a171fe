// Stored-sample loads (load_array's core): every depth, raw and PackBits,
// channel picks, decimation on samples and on 1-bit pixels, the refusals,
// the native-order interleave and the extra channels' names.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>

#include "decode/NativeInterleave.h"
#include "decode/PackBits.h"
#include "format/AlphaNames.h"
#include "PsdBuilder.h"
#include "stratafile/DocumentFormat.h"
#include "stratafile/PSDImage.h"

using namespace stratafile;
using namespace psdtest;

// The plain reading of PackBits (LoadTest.cpp).
Bytes ReferenceDecode(const Bytes& in, size_t width);

namespace {

// A sample of every depth: 0 or 1, a byte, 16 bits, or a 32-bit pattern
// (any float bits, NaNs included: samples are moved, never computed on).
uint32_t Sample(uint32_t depth, uint32_t c, uint32_t x, uint32_t y) {
    // Each depth mixes channel, column and row with different factors, so a swapped channel or a
    // shifted column changes the pattern. At 8 bits, c 1, x 2, y 1 gives 80 + 14 + 13 + 1 = 108.
    // At 1 bit, row 0 of channel 0 runs 0 1 1 0 0 and repeats every 5 pixels, so it never lines up
    // with bytes. StoredRow and Expected both draw on this function, which ties the file's bytes
    // to the pixels wanted.
    switch (depth) {
        case 1: return (x * 3 + y + c) % 5 % 2;
        case 8: return (c * 80 + x * 7 + y * 13 + 1) & 0xFF;
        case 16: return (c * 20011 + x * 257 + y * 4099 + 1) & 0xFFFF;
        default: return c * 0x01000193u ^ x * 0x9E3779B9u ^ (y + 1) * 0x85EBCA6Bu;
    }
}

// One stored row, big-endian (1-bit: packed, the first sample in the high bit).
Bytes StoredRow(uint32_t depth, uint32_t c, uint32_t y, uint32_t width) {
    Bytes row;
    if (depth == 1) {
        // Rounds up to whole bytes: 19 pixels take 3 bytes, and the 5 spare low bits stay 0.
        row.assign((width + 7) / 8, 0);
        // Pixel 9 lands in byte 1 at shift 6, the second bit from the top.
        for (uint32_t x = 0; x < width; ++x) row[x / 8] |= uint8_t(Sample(1, c, x, y) << (7 - x % 8));
        return row;
    }
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t v = Sample(depth, c, x, y);
        // Most significant byte first: 0x1234 at 16 bits is pushed as 0x12, 0x34. The counter has
        // to be signed, since the loop ends when b drops below 0.
        for (int b = int(depth / 8) - 1; b >= 0; --b) row.push_back(uint8_t(v >> (8 * b)));
    }
    return row;
}

// Fills the composite from Sample for the given header values without checking that they fit
// together. Tests change header fields afterwards to get a mismatch, because the composite is not
// rebuilt when a field changes.
Document StoredDoc(uint16_t mode, uint16_t channels, uint32_t w, uint32_t h, uint16_t depth, bool rle) {
    Document d;
    d.mode = mode;
    d.channels = channels;
    d.columns = w;
    d.rows = h;
    d.depth = depth;
    if (rle) {
        // Indexed by channel, then row. Each row is packed on its own, so no packet runs over a
        // row's end and each row gets its own entry in the count table.
        std::vector<std::vector<Bytes>> rows(channels);
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t y = 0; y < h; ++y) rows[c].push_back(PackBits(StoredRow(depth, c, y, w)));
        // The version stays 1, so the count table has the 2-byte entries that RleComposite writes
        // by default.
        d.composite = RleComposite(rows);
    } else {
        std::vector<Bytes> planes(channels);
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t y = 0; y < h; ++y) {
                const Bytes row = StoredRow(depth, c, y, w);
                // A raw plane is its rows end to end, with no padding beyond the filled-up last
                // byte of a 1-bit row.
                planes[c].insert(planes[c].end(), row.begin(), row.end());
            }
        d.composite = RawComposite(planes);
    }
    return d;
}

// What a stored load must give: pixel (x, y) holds stored (x * s, y * t) of
// each picked channel, in native byte order.
Bytes Expected(uint32_t depth, const std::vector<uint32_t>& channels, uint32_t w, uint32_t h, uint32_t s = 1,
               uint32_t t = 1) {
    // 1-bit samples come out as one byte each, so they share the size of 8-bit ones.
    const uint32_t bytes = depth <= 8 ? 1 : depth / 8;
    Bytes out;
    for (uint32_t y = 0; y < h; y += t)
        for (uint32_t x = 0; x < w; x += s)
            for (uint32_t c : channels) {
                const uint32_t v = Sample(depth, c, x, y);
                uint8_t native[4];
                if (bytes == 1) native[0] = uint8_t(v);
                if (bytes == 2) {
                    const uint16_t v16 = uint16_t(v);
                    // Copying from a 16-bit variable gives the host's byte order. Copying two
                    // bytes straight from v would take the wrong half on a big-endian host.
                    std::memcpy(native, &v16, 2);
                }
                if (bytes == 4) std::memcpy(native, &v, 4);
                // The channel loop is the innermost, so samples are interleaved by pixel, in the
                // order of the picks and not of the file.
                out.insert(out.end(), native, native + bytes);
            }
    return out;
}

// The channel list 0, 1, 2 and so on: what a request with an empty pick list is expected to
// deliver.
std::vector<uint32_t> Every(uint32_t channels) {
    std::vector<uint32_t> all;
    for (uint32_t c = 0; c < channels; ++c) all.push_back(c);
    return all;
}

// Skips count the pixels left out between two kept ones, so a step of s is a skip of s - 1 and 0
// keeps them all. An empty channel list asks for all the channels the header stores.
LoadRequest Stored(uint32_t columnSkip = 0, uint32_t rowSkip = 0, std::vector<uint32_t> channels = {},
                   unsigned threads = 1) {
    LoadRequest request;
    request.columnSkip = columnSkip;
    request.rowSkip = rowSkip;
    request.threads = threads;
    // This flag selects the load of samples as stored. TheColourModeLoadKeepsItsDepthRule shows
    // the load without it refusing depths that this one takes.
    request.storedSamples = true;
    request.channels = std::move(channels);
    return request;
}

struct StoredLoad {
    MemoryImage image;
    LoadResult result;
};

// Errors from Open and Load both pass through to the caller. The file is declared before the
// image, so the image is destroyed first and the file is removed after it.
StoredLoad LoadStored(const Bytes& content, const LoadRequest& request) {
    TempFile file(content);
    PSDImage image(file.path());
    image.Open();
    StoredLoad load;
    load.result = image.Load(request, load.image);
    return load;
}

// Catches the reader's own exception type from either Open or Load. Another type, such as the
// std::invalid_argument for bad picks, would pass through, so those tests don't use this helper.
PSDReaderException StoredError(const Bytes& content, const LoadRequest& request = Stored()) {
    return CatchPsd([&] { LoadStored(content, request); });
}

}  // namespace

// --- every depth, both compressions -------------------------------------------

TEST(StoredSamples, EveryDepthRawAndPackBits) {
    // 19 columns: whole shuffle blocks and a tail at every sample size.
    const uint32_t w = 19, h = 3;
    // Channel counts run below and above what the mode needs, such as one channel in RGB or seven
    // in CMYK, since a stored load delivers what the header counts and not what the mode implies.
    for (uint16_t depth : {1, 8, 16, 32}) {
        for (uint16_t channels : {1, 2, 3, 4, 5, 7}) {
            for (bool rle : {false, true}) {
                const uint16_t mode = depth == 1 ? kBitmap : (channels >= 4 ? kCMYK : kRGB);
                auto load = LoadStored(StoredDoc(mode, channels, w, h, depth, rle).Build(), Stored());
                const TargetFormat& format = load.result.shape.format;
                const uint32_t bytes = depth <= 8 ? 1 : depth / 8;
                EXPECT_EQ(format.bands, channels);
                // The pixel size is in bytes: 5 channels at 16 bits make 10.
                EXPECT_EQ(format.pixelSize, channels * bytes);
                // Bit is reported for depth 1 although each sample fills a whole byte, so a caller
                // can tell 0 and 1 from 8-bit values.
                EXPECT_EQ(format.sample, depth == 1    ? SampleType::Bit
                                         : depth == 8  ? SampleType::UInt8
                                         : depth == 16 ? SampleType::UInt16
                                                       : SampleType::Float32);
                EXPECT_FALSE(load.result.palette.has_value());
                EXPECT_EQ(load.image.pixels, Expected(depth, Every(channels), w, h))
                    << "depth " << depth << " channels " << channels << " rle " << rle;
            }
        }
    }
}

TEST(StoredSamples, NoConversionForAnyMode) {
    // CMYK is not inverted, Lab not converted, Indexed gives indices without
    // needing its table (a bad one included).
    const uint32_t w = 5, h = 2;
    for (uint16_t mode : {uint16_t(kCMYK), uint16_t(kLab), uint16_t(kIndexed), uint16_t(kDuotone)}) {
        const uint16_t channels = mode == kCMYK ? 4 : (mode == kLab ? 3 : 1);
        Document d = StoredDoc(mode, channels, w, h, 8, true);
        // A colour table is 256 entries of 3 bytes, 768 in all, so 769 is a length that does not
        // fit.
        if (mode == kIndexed) d.colorModeData = Bytes(769, 1);
        auto load = LoadStored(d.Build(), Stored());
        EXPECT_EQ(load.image.pixels, Expected(8, Every(channels), w, h)) << "mode " << mode;
        EXPECT_FALSE(load.result.palette.has_value());
    }
}

TEST(StoredSamples, OneBitSamplesAreTheFileBits) {
    // 0x80 0x01: pixel 0 and pixel 15 are set (drawn black).
    Document d;
    d.mode = kBitmap;
    d.channels = 1;
    d.columns = 12;  // the last byte's low four bits are padding
    d.rows = 1;
    d.depth = 1;
    // 0x80 sets pixel 0. 0x1F is 0001 1111: its high half holds pixels 8 to 11, so pixel 11 is
    // set. The padding bits are ones on purpose and must not turn up in the output.
    d.composite = RawComposite({{0x80, 0x1F}});
    auto load = LoadStored(d.Build(), Stored());
    EXPECT_EQ(load.image.pixels, (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(StoredSamples, SixteenAndThirtyTwoBitArePackBitsOfTheBigEndianBytes) {
    // One run of 0x12 over four bytes: two 16-bit samples of 0x1212.
    Document d;
    d.mode = kGrayscale;
    d.channels = 1;
    d.columns = 2;
    d.rows = 1;
    d.depth = 16;
    // A header byte n above 128 repeats the next byte 257 - n times: 0xFD is 253, so 0x12 comes
    // four times.
    d.composite = RleComposite({{Bytes{0xFD, 0x12}}});
    auto load = LoadStored(d.Build(), Stored());
    uint16_t samples[2];
    ASSERT_EQ(load.image.pixels.size(), 4u);
    std::memcpy(samples, load.image.pixels.data(), 4);
    EXPECT_EQ(samples[0], 0x1212);
    EXPECT_EQ(samples[1], 0x1212);
    // 1.0f is 3F 80 00 00: a literal of two bytes and a run of two zeros.
    d.depth = 32;
    d.columns = 1;
    // 0x01 announces two literal bytes, 3F 80, and 0xFF repeats 00 twice. The run starts in the
    // middle of the sample, so packets must be decoded as bytes before samples are put together.
    d.composite = RleComposite({{Bytes{0x01, 0x3F, 0x80, 0xFF, 0x00}}});
    load = LoadStored(d.Build(), Stored());
    float value = 0;
    ASSERT_EQ(load.image.pixels.size(), 4u);
    std::memcpy(&value, load.image.pixels.data(), 4);
    EXPECT_EQ(value, 1.0f);
}

// --- channels -------------------------------------------------------------------

TEST(StoredSamples, ChannelPicksInTheirOrderDecodeOnlyThose) {
    const uint32_t w = 9, h = 4;
    Document d = StoredDoc(kRGB, 5, w, h, 16, true);
    // Cut the file after channel 2's rows: channels 3 and 4 are not there.
    size_t tail = 0;
    // Encoding the same rows again gives the exact number of bytes that channels 3 and 4 take in
    // the file.
    for (uint32_t c = 3; c < 5; ++c)
        for (uint32_t y = 0; y < h; ++y) tail += PackBits(StoredRow(16, c, y, w)).size();
    Bytes content = d.Build();
    // The composite comes last in the file and its count table comes before the rows, so the cut
    // leaves the table whole and removes row data alone.
    content.resize(content.size() - tail);
    // Picking 2 before 0 runs against the file order. All three picks must succeed although the
    // later channels' rows are gone.
    for (const std::vector<uint32_t>& pick : {std::vector<uint32_t>{2, 0}, {1}, {0, 1, 2}}) {
        auto load = LoadStored(content, Stored(0, 0, pick));
        EXPECT_EQ(load.result.shape.format.bands, pick.size());
        EXPECT_EQ(load.image.pixels, Expected(16, pick, w, h));
    }
    auto e = StoredError(content, Stored(0, 0, {3}));
    EXPECT_EQ(e.code, 6);
    EXPECT_EQ(e.message, "Error during buffer extraction");
    auto all = StoredError(content);
    EXPECT_EQ(all.code, 6) << "every channel by default, the missing ones too";
}

TEST(StoredSamples, RawChannelPicksReadTheirOwnPlanes) {
    const uint32_t w = 7, h = 3;
    Document d = StoredDoc(kGrayscale, 3, w, h, 32, false);
    // A plane here is 7 x 3 x 4 = 84 bytes, so channel 2 starts 168 bytes into the plane data. A
    // pick has to reach it by offset, whatever the order of the list.
    for (const std::vector<uint32_t>& pick : {std::vector<uint32_t>{2}, {2, 1, 0}, {0, 2}}) {
        EXPECT_EQ(LoadStored(d.Build(), Stored(0, 0, pick)).image.pixels, Expected(32, pick, w, h));
    }
}

TEST(StoredSamples, ChannelsBeyondTheHeaderOrRepeatedAreRefusedBeforeReading) {
    Document d = StoredDoc(kRGB, 3, 4, 2, 8, false);
    // The header has channels 0 to 2, so 3 is one too far. The repeats are tried both side by side
    // and apart.
    for (const std::vector<uint32_t>& pick : {std::vector<uint32_t>{3}, {0, 0}, {1, 2, 1}}) {
        TempFile file(d.Build());
        PSDImage image(file.path());
        image.Open();
        MemoryImage target;
        // A bad pick is the caller's mistake and not a damaged file, hence the standard exception
        // type. The load is written out here because the target has to be looked at after the
        // throw.
        EXPECT_THROW(image.Load(Stored(0, 0, pick), target), std::invalid_argument);
        // An empty target shows that the refusal came before any pixels were allocated.
        EXPECT_TRUE(target.pixels.empty());
    }
}

// --- decimation ------------------------------------------------------------------

TEST(StoredSamples, StepsPickSamplesAndOneBitPixels) {
    // 1-bit rows decimate on pixels: steps that cross byte boundaries.
    const uint32_t w = 45, h = 7;
    for (uint16_t depth : {1, 8, 16, 32}) {
        for (bool rle : {false, true}) {
            const Document d = StoredDoc(depth == 1 ? kBitmap : kRGB, depth == 1 ? 1 : 3, w, h, depth, rle);
            const auto channels = Every(d.channels);
            // With 45 columns, step 8 takes the same bit of each byte, 7 and 9 drift through the
            // bits, 44 keeps pixels 0 and 44, and 45 keeps pixel 0 alone.
            for (uint32_t s : {1u, 2u, 3u, 7u, 8u, 9u, 44u, 45u}) {
                for (uint32_t t : {1u, 3u}) {
                    auto load = LoadStored(d.Build(), Stored(s - 1, t - 1));
                    // The width rounds up, because pixel 0 is always kept: step 7 gives 51 / 7 = 7
                    // pixels, at 0 to 42.
                    EXPECT_EQ(load.image.width, (w + s - 1) / s);
                    EXPECT_EQ(load.image.pixels, Expected(depth, channels, w, h, s, t))
                        << "depth " << depth << " rle " << rle << " step " << s << "x" << t;
                }
            }
        }
    }
}

TEST(StoredSamples, ThreadsGiveTheSamePixels) {
    const uint32_t w = 300, h = 1200;
    for (uint16_t depth : {1, 16}) {
        const Document d = StoredDoc(depth == 1 ? kBitmap : kRGB, depth == 1 ? 1 : 3, w, h, depth, true);
        // Computed once per depth and compared with each thread count, so a row that lands in the
        // wrong place or is left out shows up as a difference.
        const Bytes expected = Expected(depth, Every(d.channels), w, h);
        for (unsigned threads : {1u, 3u, 8u}) {
            EXPECT_EQ(LoadStored(d.Build(), Stored(0, 0, {}, threads)).image.pixels, expected) << threads;
        }
    }
}

TEST(StoredSamples, ShortRowsAreZeroAtEveryDepth) {
    // A row that decodes to fewer bytes than it holds keeps zeros after them,
    // also where the steps keep samples past its end.
    for (uint16_t depth : {1, 16}) {
        Document d;
        d.mode = kGrayscale;
        d.channels = 1;
        d.columns = 40;
        d.rows = 1;
        d.depth = depth;
        // At 1 bit these two bytes are 16 of the 40 pixels; at 16 bits they are one sample of 40.
        // Fresh pixels of the target are poisoned, so the zeros after them must really be written.
        d.composite = RleComposite({{Bytes{0x01, 0xFF, 0xFF}}});  // two 0xFF bytes, the rest missing
        for (uint32_t s : {1u, 3u}) {
            auto load = LoadStored(d.Build(), Stored(s - 1));
            Bytes expected;
            for (uint32_t x = 0; x < 40; x += s) {
                // With step 3 the kept pixels 0 to 15 are set and those from 18 on are zero, so
                // the border falls between two kept pixels.
                if (depth == 1) expected.push_back(x < 16 ? 1 : 0);
                else expected.insert(expected.end(), {uint8_t(x == 0 ? 0xFF : 0), uint8_t(x == 0 ? 0xFF : 0)});
            }
            EXPECT_EQ(load.image.pixels, expected) << "depth " << depth << " step " << s;
        }
    }
}

TEST(StoredSamples, HugeSteppedOneBitRowCostsItsKeptPixelsOnly) {
    // 2^31 pixels a row declared, rows of a few bytes: the kept samples are
    // 0 and 2^30, so nothing the size of the row may be made or walked.
    Document d;
    d.mode = kBitmap;
    d.channels = 1;
    d.columns = 1u << 31;
    d.rows = 3;
    d.depth = 1;
    // Row 0 is two runs of 257 - 129 = 128 bytes of 0xFF, 2048 set pixels from pixel 0. Row 1 has
    // no data at all and must read as zero. Row 2 is one literal byte, 0x80, which sets pixel 0.
    std::vector<Bytes> rows = {Bytes{0x81, 0xFF, 0x81, 0xFF}, Bytes{}, Bytes{0x00, 0x80}};
    d.composite = RleComposite({rows});
    // A skip of 2^30 - 1 is a step of 2^30, so two pixels of each row are kept.
    auto load = LoadStored(d.Build(), Stored((1u << 30) - 1));
    ASSERT_EQ(load.image.width, 2u);
    EXPECT_EQ(load.image.pixels, (Bytes{1, 0, 0, 0, 1, 0}));
}

// --- refusals ---------------------------------------------------------------------

TEST(StoredSamples, RefusalsUseTheLoadTexts) {
    Document d = StoredDoc(kGrayscale, 1, 4, 2, 8, false);
    // The header alone changes; the composite still holds 8-bit rows.
    d.depth = 7;
    auto e = StoredError(d.Build());
    EXPECT_EQ(e.code, 11);
    EXPECT_EQ(e.message, "Color depth 7 is not supported");
    d = StoredDoc(kGrayscale, 1, 4, 2, 16, false);
    // The compression field is two big-endian bytes at the start of the composite, so index 1 is
    // its low byte.
    d.composite[1] = 2;  // ZIP
    e = StoredError(d.Build());
    EXPECT_EQ(e.code, 5);
    EXPECT_EQ(e.message, "Compression mode unknown");
    d = StoredDoc(kGrayscale, 1, 4, 2, 8, false);
    d.mode = 6;
    e = StoredError(d.Build());
    EXPECT_EQ(e.code, 3);
    EXPECT_EQ(e.message, "Unsupported psd mode, can not create image");
    d = StoredDoc(kGrayscale, 1, 4, 2, 8, true);
    // The composite still has its row, but the header now counts no channels. The code is 6 as for
    // a short file, with a different text.
    d.channels = 0;
    e = StoredError(d.Build());
    EXPECT_EQ(e.code, 6) << "a document that stores no channel";
    EXPECT_EQ(e.message, "Error during data extraction");
}

TEST(StoredSamples, TheColorModeLoadKeepsItsDepthRule) {
    for (auto [depth, rle] : {std::pair{uint16_t(1), false}, {uint16_t(32), false}, {uint16_t(16), true}}) {
        const Bytes content = StoredDoc(depth == 1 ? kBitmap : kRGB, depth == 1 ? 1 : 3, 4, 2, depth, rle).Build();
        TempFile file(content);
        auto e = CatchPsd([&] { LoadFile(file.path()); });
        EXPECT_EQ(e.code, 11);
        EXPECT_EQ(e.message, "Color depth " + std::to_string(depth) + " is not supported");
        EXPECT_NO_THROW(LoadStored(content, Stored())) << depth;
    }
}

TEST(StoredSamples, MendRawPlaneSizePastTwoToThe64IsShort) {
    // 4-byte samples, 2^31 x 2^31: a plane is 2^64 bytes. Reduced to one
    // pixel, the load reads one sample of each plane; planes 1 and 2 lie far
    // past the end, not at the start of the data.
    Document d;
    d.mode = kRGB;
    d.channels = 3;
    d.columns = d.rows = 1u << 31;
    d.depth = 32;
    // Twelve bytes of samples stand in the file. If the plane size wrapped to 0 in 64 bits, the
    // three planes would all seem to start at the first of them and the load would wrongly
    // succeed.
    d.composite = RawComposite({Bytes(4, 1), Bytes(4, 2), Bytes(4, 3)});
    // A skip as large as the side makes a step beyond it, which leaves one column and one row.
    auto e = StoredError(d.Build(), Stored(d.columns, d.rows));
    EXPECT_EQ(e.code, 6);
    EXPECT_EQ(e.message, "Error during buffer extraction");
}

// --- the pieces -------------------------------------------------------------------

TEST(StoredSamples, InterleaveNativeMatchesThePlainReading) {
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(99);
    for (uint32_t bytes : {1u, 2u, 4u}) {
        for (uint32_t channels = 1; channels <= 7; ++channels) {
            // The counts sit at and around 4, 8, 16 and 32, where block loops hand over to their
            // tails, and include an empty row.
            for (uint32_t count : {0u, 1u, 3u, 4u, 7u, 8u, 15u, 16u, 17u, 33u, 100u}) {
                std::vector<Bytes> rows(channels, Bytes(size_t(count) * bytes));
                for (auto& row : rows)
                    for (auto& b : row) b = uint8_t(random());
                std::vector<const uint8_t*> samples;
                for (const auto& row : rows) samples.push_back(row.data());
                Bytes out(size_t(count) * channels * bytes + 16, 0xEE);
                // Streaming stores where the output is aligned and large rows would take them.
                InterleaveNative(samples.data(), channels, bytes, out.data(), count, count % 2 == 1);
                for (uint32_t x = 0; x < count; ++x)
                    for (uint32_t c = 0; c < channels; ++c) {
                        uint32_t value = 0;
                        // Reads the sample by its definition, high byte first: 0x12, 0x34 becomes
                        // 0x1234.
                        for (uint32_t b = 0; b < bytes; ++b) value = value << 8 | rows[c][x * bytes + b];
                        uint32_t got = 0;
                        // Fills the first bytes of got, which are its low ones on a little-endian
                        // host; the comparison with value counts on that.
                        std::memcpy(&got, out.data() + (size_t(x) * channels + c) * bytes, bytes);
                        if (bytes == 2) got &= 0xFFFF, value &= 0xFFFF;
                        if (bytes == 1) got &= 0xFF;
                        ASSERT_EQ(got, value) << bytes << " bytes, " << channels << " channels, pixel " << x;
                    }
                // The first of the 16 guard bytes behind the row. With count 0 it is out[0], so an
                // empty row must leave it alone.
                EXPECT_EQ(out[size_t(count) * channels * bytes], 0xEE) << "wrote past the row";
            }
        }
        // One channel in place: the row is its own output.
        Bytes row = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
        // Eight different bytes come first, so a wrong byte order shows. The 64 bytes are a whole
        // number of samples at each size.
        row.resize(64, 0x42);
        // The call overwrites its own input, so the check needs a copy from before it.
        const Bytes original = row;
        const uint8_t* samples[] = {row.data()};
        InterleaveNative(samples, 1, bytes, row.data(), uint32_t(row.size() / bytes));
        // The bytes of each sample end up reversed: 12 34 56 78 becomes 34 12 78 56 at two bytes
        // and 78 56 34 12 at four. Single bytes stay as they are.
        for (size_t i = 0; i < row.size(); i += bytes)
            for (uint32_t b = 0; b < bytes; ++b) ASSERT_EQ(row[i + b], original[i + bytes - 1 - b]);
    }
}

// The 1-bit decoder keeps the same bits as the plain reading unpacked, whole
// and in pieces, at any step.
TEST(StoredSamples, PackBitsToBitsMatchesThePlainReading) {
    std::mt19937 random(4321);
    for (int round = 0; round < 4000; ++round) {
        const size_t bytes = random() % 40;
        // Drops up to 7 pixels so that the last byte is often used in part. An empty row is
        // handled apart, since subtracting from 0 would wrap to a huge count.
        const uint64_t samples = bytes == 0 ? 0 : bytes * 8 - random() % 8;
        Bytes in(random() % 60);
        // Mostly short packets: literals of a few bytes and short runs.
        for (auto& b : in) {
            // A third of the bytes are arbitrary, a third are 0 to 9 (as headers, literals of 1 to
            // 10 bytes) and a third are 250 to 255 (runs of 7 down to 2). Any of them may end up
            // as packet data instead.
            b = uint8_t(random() % 3 == 0 ? random() : (random() % 2 ? random() % 10 : 250 + random() % 6));
        }
        const Bytes plain = ReferenceDecode(in, bytes);
        const uint64_t step = 1 + random() % 11;
        Bytes expected;
        for (uint64_t p = 0; p < samples; p += step) {
            // Pixel 10 is byte 1 shifted by 5. Pixels past the decoded bytes keep the 0xEE of the
            // buffer: the decoder must not touch what the input doesn't reach.
            expected.push_back(p / 8 < plain.size() ? (plain[p / 8] >> (7 - p % 8)) & 1 : 0xEE);
        }
        // One round in three cuts the input anywhere, both ends included. The + 1 also keeps the
        // modulus from being 0 when the input is empty.
        const size_t split = round % 3 == 0 ? random() % (in.size() + 1) : in.size();
        Bytes out(expected.size() + 1, 0xEE);
        // The last argument says whether the input ends here. It is false for a first piece, so
        // that a packet cut by the split can be finished by the second call.
        auto progress = DecodePackBitsToBits(in.data(), split, out.data(), bytes, step, samples, 0, split == in.size());
        if (split != in.size()) {
            // The second piece starts at the first unconsumed byte, not at the split. The call
            // gets the same output start and the count of bytes already produced, from which it
            // places its pixels; the count it returns covers both pieces.
            Bytes rest(in.begin() + progress.consumed, in.end());
            progress = DecodePackBitsToBits(rest.data(), rest.size(), out.data(), bytes, step, samples,
                                            progress.produced, true);
        }
        ASSERT_EQ(progress.produced, plain.size()) << "round " << round;
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << "round " << round;
        ASSERT_EQ(out[expected.size()], 0xEE) << "wrote past the kept pixels, round " << round;
    }
}

// --- channel names --------------------------------------------------------------

TEST(ChannelNames, PascalAndUnicodeLists) {
    // Each name is a length byte and its characters. The zero length in the middle yields an empty
    // name, which keeps the later names at their positions.
    EXPECT_EQ(ParsePascalNames(Bytes{5, 'A', 'l', 'p', 'h', 'a', 0, 3, 'S', 'p', 'o'}),
              (std::vector<std::string>{"Alpha", "", "Spo"}));
    // 0xE9 followed by b is not valid UTF-8, so the name is read as Latin-1 and é becomes C3 A9.
    // The expected literal is split because the hex escape would otherwise take the b as another
    // digit.
    EXPECT_EQ(ParsePascalNames(Bytes{3, 'a', 0xE9, 'b'}), (std::vector<std::string>{"a\xC3\xA9" "b"}))
        << "not UTF-8: Latin-1";
    EXPECT_EQ(ParsePascalNames(Bytes{2, 0xC3, 0xA9}), (std::vector<std::string>{"\xC3\xA9"})) << "UTF-8 kept";
    // The length says 9 but three characters are left, so the name is what is there.
    EXPECT_EQ(ParsePascalNames(Bytes{9, 'c', 'u', 't'}), (std::vector<std::string>{"cut"}));
    EXPECT_TRUE(ParsePascalNames(Bytes{}).empty());

    // "Ab" with its NUL, then U+1F600 as a surrogate pair, then a lone surrogate.
    Bytes unicode = {0, 0, 0, 3, 0, 'A', 0, 'b', 0, 0, 0, 0, 0, 2, 0xD8, 0x3D, 0xDE, 0x00, 0, 0, 0, 1, 0xDC, 0x00};
    // Each name is a 4-byte count of UTF-16 units and the units. The count of 3 includes the NUL,
    // which is dropped; the surrogate pair counts as 2 units and becomes one character; the lone
    // surrogate becomes U+FFFD.
    EXPECT_EQ(ParseUnicodeNames(unicode), (std::vector<std::string>{"Ab", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD"}));
    // A count past the block's end keeps what is there and stops.
    EXPECT_EQ(ParseUnicodeNames(Bytes{0, 0, 0, 9, 0, 'x', 0}), (std::vector<std::string>{"x"}));
    // The largest count with no units after it gives one empty name. Twice this count does not fit
    // in 32 bits, so a byte length worked out in that width would wrap.
    EXPECT_EQ(ParseUnicodeNames(Bytes{0xFF, 0xFF, 0xFF, 0xFF}), (std::vector<std::string>{""}));
    // Three bytes are too few for a count, so there is no name at all, not an empty one.
    EXPECT_TRUE(ParseUnicodeNames(Bytes{0, 0, 1}).empty());
}

TEST(ChannelNames, ColorNamesThenTheDocumentsNames) {
    auto names = [](uint16_t mode, uint16_t channels, const Bytes& resources) {
        Document d = StoredDoc(mode, channels, 1, 1, 8, false);
        d.resources = resources;
        TempFile file(d.Build());
        PSDImage image(file.path());
        image.Open();
        return image.ChannelNames();
    };
    using Names = std::vector<std::optional<std::string>>;
    const Bytes pascal = Resource(1006, Bytes{4, 'S', 'p', 'o', 't'});
    const Bytes unicode = Resource(1045, Bytes{0, 0, 0, 2, 0, 'U', 0, 0});
    EXPECT_EQ(names(kCMYK, 6, pascal), (Names{"Cyan", "Magenta", "Yellow", "Black", "Spot", std::nullopt}));
    EXPECT_EQ(names(kRGB, 4, Concat({pascal, unicode})), (Names{"Red", "Green", "Blue", "U"})) << "1045 first";
    EXPECT_EQ(names(kRGB, 2, pascal), (Names{"Red", "Green"})) << "as many as the header stores";
    EXPECT_EQ(names(kLab, 3, {}), (Names{"Lightness", "a", "b"}));
    EXPECT_EQ(names(kGrayscale, 2, {}), (Names{"Gray", std::nullopt}));
    EXPECT_EQ(names(kMultichannel, 2, pascal), (Names{"Spot", std::nullopt})) << "every channel is named by the file";
    EXPECT_EQ(names(kBitmap, 1, {}), (Names{"Bitmap"}));
    EXPECT_EQ(names(kIndexed, 1, {}), (Names{"Index"}));
    EXPECT_EQ(names(kDuotone, 1, {}), (Names{"Duotone"}));
}
