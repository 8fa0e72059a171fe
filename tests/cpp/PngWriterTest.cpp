// The PNG writer: files read back with a reference reader written here (chunk
// CRCs, one zlib stream, PNG's own unfiltering), every colour type and depth,
// band edges, thread-count independence, metadata chunks and errors.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "png/Deflate.h"
#include "png/PngFilter.h"
#include "stratafile/PngWriter.h"

using namespace stratafile;
using namespace stratafile::png;

namespace {

using Bytes = std::vector<uint8_t>;

// It accepts whatever it is given, so a status other than Ok cannot come from the sink in tests
// that use it.
struct MemorySink : ByteSink {
    bool Write(std::span<const uint8_t> bytes) override {
        out.insert(out.end(), bytes.begin(), bytes.end());
        return true;
    }
    Bytes out;
};

// Accepts `budget` bytes, then refuses.
struct FailingSink : ByteSink {
    explicit FailingSink(size_t budget) : budget(budget) {}
    bool Write(std::span<const uint8_t> bytes) override {
        // A write that does not fit is refused whole and leaves the budget as it was. With a
        // budget of 8, one write of 8 bytes passes and the next non-empty one fails.
        if (bytes.size() > budget) return false;
        budget -= bytes.size();
        return true;
    }
    size_t budget;
};

// PNG stores integers with the high byte first. The casts come before the shifts because a uint8_t
// would otherwise be promoted to a signed int, and a first byte of 0x80 or more would reach its
// sign bit.
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

struct Chunk {
    std::string type;
    Bytes body;
};

// Splits a file into chunks, failing the test on a bad signature or CRC.
std::vector<Chunk> ReadChunks(const Bytes& file) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<Chunk> chunks;
    EXPECT_GE(file.size(), 8u);
    EXPECT_EQ(0, std::memcmp(file.data(), signature, 8));
    size_t pos = 8;
    // Length, type and CRC take 12 bytes, the size of a chunk with an empty body such as IEND. The
    // length counts the body alone, whereas the CRC also covers the type, hence the 4 + length
    // below.
    while (pos + 12 <= file.size()) {
        const uint32_t length = Get32(&file[pos]);
        EXPECT_LE(pos + 12 + length, file.size());
        const auto typeAndBody = std::span<const uint8_t>(file).subspan(pos + 4, 4 + length);
        EXPECT_EQ(Get32(&file[pos + 8 + length]), Crc32(0, typeAndBody)) << "CRC of chunk at " << pos;
        chunks.push_back({std::string(file.begin() + pos + 4, file.begin() + pos + 8),
                          Bytes(typeAndBody.begin() + 4, typeAndBody.end())});
        pos += 12 + length;
    }
    EXPECT_EQ(pos, file.size()) << "bytes after the last chunk";
    EXPECT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.back().type, "IEND");
    return chunks;
}

// The sum is worked out in int because it can leave the byte range. Ties go to a, then b, then c,
// an order the format fixes. For a = 10, b = 20, c = 15 the estimate is 15 and the distances are
// 5, 5 and 0, so c is returned.
uint8_t Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

struct Decoded {
    Header header;
    std::vector<Bytes> rows;  // unfiltered, in PNG's layout
    // Maps a filter type, 0 to 4, to the number of rows that used it, so its size tells how many
    // different filters the writer chose.
    std::map<int, int> filterUse;
    std::vector<Chunk> chunks;
};

// PNG's decoding as its standard describes it, independent of the writer.
Decoded Decode(const Bytes& file) {
    Decoded d;
    d.chunks = ReadChunks(file);
    const Bytes& ihdr = d.chunks.front().body;
    EXPECT_EQ(ihdr.size(), 13u);
    d.header.width = Get32(&ihdr[0]);
    d.header.height = Get32(&ihdr[4]);
    d.header.bitDepth = ihdr[8];
    d.header.colorType = static_cast<ColorType>(ihdr[9]);
    // Compression, filter and interlace method must all be 0. Without interlacing the rows come in
    // a single pass, which the loop below relies on.
    EXPECT_EQ(ihdr[10] | ihdr[11] | ihdr[12], 0);
    Bytes idat;
    for (const Chunk& c : d.chunks) {
        // Chunk borders have no meaning inside the zlib stream, so the bodies are joined before
        // anything is inflated.
        if (c.type == "IDAT") idat.insert(idat.end(), c.body.begin(), c.body.end());
    }
    const size_t rowBytes = static_cast<size_t>(RowBytes(d.header));
    const unsigned channels = d.header.colorType == ColorType::RGB       ? 3
                              : d.header.colorType == ColorType::RGBA    ? 4
                              : d.header.colorType == ColorType::GrayAlpha ? 2
                                                                         : 1;
    // Filters look back a whole pixel, or one byte when pixels are smaller than that: 4-bit gray
    // gives 0 and is raised to 1, 16-bit RGB gives 6.
    const size_t bpp = std::max(1u, channels * d.header.bitDepth / 8);
    // Each row carries one filter byte in front, so a 4 x 3 image with one byte per pixel inflates
    // to 3 * 5 = 15 bytes. ZlibDecompress accepts the exact size only, so a missing or extra row
    // fails here.
    auto raw = ZlibDecompress(idat, d.header.height * (rowBytes + 1));
    EXPECT_TRUE(raw) << "IDAT is not one zlib stream of the filtered size";
    if (!raw) return d;
    // The row above the first one counts as zeros.
    Bytes prior(rowBytes, 0);
    for (uint32_t y = 0; y < d.header.height; ++y) {
        const uint8_t* in = raw->data() + y * (rowBytes + 1);
        const int type = in[0];
        ++d.filterUse[type];
        Bytes row(rowBytes);
        for (size_t i = 0; i < rowBytes; ++i) {
            // The neighbours are bytes already restored, from this row and the one above, not the
            // filtered input. As ints they let the average of 200 and 100 come out as 150 with no
            // wrap; only the final sum is cut to a byte.
            const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
            const int predictor = type == 0 ? 0 : type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : Paeth(a, b, c);
            EXPECT_LE(type, 4);
            row[i] = static_cast<uint8_t>(in[1 + i] + predictor);
        }
        d.rows.push_back(row);
        prior = row;
    }
    return d;
}

// A picture with smooth areas, edges and noise, so that every filter type wins
// somewhere and deflate has matches to find.
std::vector<Bytes> Picture(const Header& header, uint32_t seed = 1) {
    // A fixed seed makes the same picture on each run, so a failure can be repeated.
    std::mt19937 random(seed);
    const size_t rowBytes = static_cast<size_t>(RowBytes(header));
    std::vector<Bytes> rows(header.height, Bytes(rowBytes));
    for (uint32_t y = 0; y < header.height; ++y) {
        for (size_t i = 0; i < rowBytes; ++i) {
            // Bands of 7 rows and blocks of 50 bytes cycle through four textures: row 10, byte 120
            // gives (1 + 2) % 4 = 3, the noise.
            const uint32_t region = (y / 7 + i / 50) % 4;
            uint8_t v = region == 0   ? static_cast<uint8_t>(i + y)
                        : region == 1 ? static_cast<uint8_t>(i * 3)
                        : region == 2 ? static_cast<uint8_t>(y * 5 + (i % 3) * 40)
                                      : static_cast<uint8_t>(random());
            // Keeps 8-bit indices below 200, inside the 256 entries RoundTrip supplies. At lower
            // depths a byte packs several indices, and there the palette has an entry for each
            // value the bits can form.
            if (header.colorType == ColorType::Palette && header.bitDepth == 8) v %= 200;
            rows[y][i] = v;
        }
    }
    return rows;
}

// The source keeps a reference, so the rows must outlive it. It returns the stored row and leaves
// the scratch buffer untouched; at() throws if a row past the end is asked for.
RowSource From(const std::vector<Bytes>& rows) {
    return [&rows](uint32_t y, uint8_t*) { return rows.at(y).data(); };
}

// Three bytes per entry, so entry 2 is 2, 253, 14. The third wraps from entry 37 on, where 259
// becomes 3.
Bytes Palette(size_t entries) {
    Bytes palette;
    for (size_t i = 0; i < entries; ++i) {
        palette.push_back(uint8_t(i));
        palette.push_back(uint8_t(255 - i));
        palette.push_back(uint8_t(i * 7));
    }
    return palette;
}

Bytes Write(const Header& header, const Metadata& metadata, const RowSource& rows, Options options = {}) {
    MemorySink sink;
    EXPECT_EQ(WritePng(header, metadata, rows, options, sink), Status::Ok);
    return sink.out;
}

struct Shape {
    ColorType type;
    uint8_t depth;
    uint32_t width;
    uint32_t height;
};

class RoundTrip : public ::testing::TestWithParam<Shape> {};

TEST_P(RoundTrip, ReadsBackTheRows) {
    const Shape s = GetParam();
    const Header header{s.width, s.height, s.depth, s.type};
    Metadata metadata;
    if (s.type == ColorType::Palette) metadata.palette = Palette(std::min(256u, 1u << s.depth));
    const auto rows = Picture(header);
    // Level 0 stores without compressing and 9 tries hardest; the rows must come back the same
    // from each. The 3 is the thread count.
    for (int level : {0, 1, 6, 9}) {
        const Decoded d = Decode(Write(header, metadata, From(rows), {level, 3}));
        EXPECT_EQ(d.header.width, s.width);
        EXPECT_EQ(d.header.bitDepth, s.depth);
        EXPECT_EQ(d.header.colorType, s.type);
        // Whole bytes are compared, so the unused bits at the end of a 13-pixel, 1-bit row must
        // survive as well. EXPECT_TRUE on the comparison keeps a failure from printing the rows
        // themselves.
        EXPECT_TRUE(d.rows == rows) << "level " << level;
        if (s.depth < 8 || s.type == ColorType::Palette) {
            EXPECT_EQ(d.filterUse.size(), 1u) << "rows below 8 bits and palette indices are not filtered";
            EXPECT_EQ(d.filterUse.begin()->first, 0);
        } else if (s.height > 20 && s.width > 20) {
            EXPECT_GE(d.filterUse.size(), 3u) << "the adaptive choice should use several filters";
        }
    }
}

// Deflate can look back 32768 bytes. With the filter byte, 1500 RGB pixels make rows of 4501
// bytes, about seven to a window; 3 gray pixels make 4, or 8192 rows; and 20000 RGBA pixels at 16
// bits make 160001, so the window covers only part of one row.
INSTANTIATE_TEST_SUITE_P(
    Shapes, RoundTrip,
    ::testing::Values(Shape{ColorType::Gray, 1, 13, 9}, Shape{ColorType::Gray, 2, 5, 3}, Shape{ColorType::Gray, 4, 7, 4},
                      Shape{ColorType::Gray, 8, 64, 40}, Shape{ColorType::Gray, 16, 33, 30},
                      Shape{ColorType::Palette, 1, 17, 5}, Shape{ColorType::Palette, 4, 9, 6},
                      Shape{ColorType::Palette, 8, 40, 30}, Shape{ColorType::GrayAlpha, 8, 31, 25},
                      Shape{ColorType::GrayAlpha, 16, 3, 2}, Shape{ColorType::RGB, 8, 1, 1},
                      Shape{ColorType::RGB, 8, 101, 67}, Shape{ColorType::RGB, 16, 22, 23},
                      Shape{ColorType::RGBA, 8, 57, 44}, Shape{ColorType::RGBA, 16, 1, 70},
                      // Many bands, with windows that reach back over several rows or few.
                      Shape{ColorType::RGB, 8, 1500, 700}, Shape{ColorType::Gray, 8, 3, 400000},
                      Shape{ColorType::RGBA, 16, 20000, 20}));

// The adaptive choice against a plain reference: every filter computed byte by
// byte, the smallest sum of signed magnitudes wins, the lowest type on a tie.
// Lengths around the 16-byte steps of the vectorised sums, and rows of 128s
// (the byte whose magnitude is the same either way).
TEST(PngFilter, ChoosesTheSmallestMagnitude) {
    std::mt19937 random(7);
    for (const unsigned bpp : {1u, 3u, 4u, 8u}) {
        // With 8 bytes and bpp 8 the row is a single pixel, so no byte has a left neighbour.
        for (const size_t n : {size_t(8), size_t(15), size_t(16), size_t(17), size_t(47), size_t(769)}) {
            if (n < bpp) continue;
            // One filter object handles five kinds of row, each with and without a row above, so
            // anything it carried over from an earlier call would show up as a mismatch.
            RowFilter filter(n, bpp, true);
            for (int kind = 0; kind < 5; ++kind) {
                Bytes row(n), prior(n);
                for (size_t i = 0; i < n; ++i) {
                    const auto noise = static_cast<uint8_t>(random());
                    row[i] = kind == 0   ? noise
                             : kind == 1 ? static_cast<uint8_t>(i * 5)
                             : kind == 2 ? 128
                             : kind == 3 ? static_cast<uint8_t>(i / bpp + (noise & 3))
                                         : 0;
                    // For the rows of 128s the row above is zero, so subtracting it leaves the
                    // 128s in place. Otherwise it differs from the row by at most 7, modulo 256,
                    // which makes the Up filter attractive.
                    prior[i] = kind == 2 ? 0 : static_cast<uint8_t>(row[i] + (noise & 7));
                }
                for (const bool first : {false, true}) {
                    const Bytes above = first ? Bytes(n, 0) : prior;
                    uint64_t best = UINT64_MAX;
                    Bytes expected;
                    for (int type = 0; type <= 4; ++type) {
                        Bytes out(n + 1, static_cast<uint8_t>(type));
                        uint64_t sum = 0;
                        for (size_t i = 0; i < n; ++i) {
                            const int a = i >= bpp ? row[i - bpp] : 0, b = above[i], c = i >= bpp ? above[i - bpp] : 0;
                            const int predictor = type == 0   ? 0
                                                  : type == 1 ? a
                                                  : type == 2 ? b
                                                  : type == 3 ? (a + b) / 2
                                                              : Paeth(a, b, c);
                            out[1 + i] = static_cast<uint8_t>(row[i] - predictor);
                            // Reads the byte as signed and adds its distance from zero: 200 counts
                            // as 56, and 128 counts as 128.
                            sum += out[1 + i] < 128 ? out[1 + i] : 256 - out[1 + i];
                        }
                        // The strict comparison keeps the lower type on a tie. For sixteen 128s
                        // with bpp 1, types 0 and 2 sum to 2048, type 3 to 1088, and types 1 and 4
                        // both to 128, so type 1 must win.
                        if (sum < best) {
                            best = sum;
                            expected = out;
                        }
                    }
                    Bytes got(n + 1);
                    // A null prior stands for the missing row above the first and must give the
                    // same result as a row of zeros.
                    filter.Filter(row.data(), first ? nullptr : prior.data(), got.data());
                    EXPECT_EQ(got, expected) << "bpp " << bpp << ", " << n << " bytes, rows of kind " << kind
                                             << (first ? ", first row" : "");
                }
            }
        }
    }
}

TEST(PngWriter, SameFileOnAnyThreadCount) {
    const Header header{3000, 1300, 8, ColorType::RGB};
    const auto rows = Picture(header, 7);
    // The single-threaded file is the yardstick. Band borders and the window before each band must
    // therefore not depend on how many threads share the work.
    const Bytes one = Write(header, {}, From(rows), {6, 1});
    for (unsigned threads : {2u, 3u, 8u, 0u}) {
        EXPECT_TRUE(Write(header, {}, From(rows), {6, threads}) == one) << threads << " threads";
    }
    const auto chunks = ReadChunks(one);
    // More than two IDAT chunks show that the picture really is divided; with one piece the
    // comparisons above would prove little.
    EXPECT_GT(std::count_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.type == "IDAT"; }), 2);
}

TEST(PngWriter, RowsFromScratchAndEveryRowAsked) {
    // A source that fills the scratch row: the filter must not lose the row
    // above when the next one lands in scratch too.
    const Header header{300, 2000, 8, ColorType::GrayAlpha};
    const auto rows = Picture(header, 3);
    // The counters are atomic because the source may be called from several threads at once. The
    // check below is for at least one call, not exactly one, since a row may be fetched again, for
    // instance as the row above another.
    std::vector<std::atomic<int>> asked(header.height);
    const RowSource source = [&](uint32_t y, uint8_t* scratch) {
        EXPECT_LT(y, header.height);
        ++asked[y];
        std::memcpy(scratch, rows[y].data(), rows[y].size());
        return static_cast<const uint8_t*>(scratch);
    };
    EXPECT_TRUE(Decode(Write(header, {}, source, {6, 4})).rows == rows);
    EXPECT_TRUE(std::all_of(asked.begin(), asked.end(), [](const std::atomic<int>& n) { return n >= 1; }));
}

TEST(PngWriter, MetadataChunks) {
    const Header header{4, 3, 8, ColorType::Palette};
    Metadata metadata;
    metadata.palette = Palette(5);
    // Shorter than the five-entry palette on purpose: entries without a value are opaque in PNG,
    // and the chunk must hold these two bytes with no padding.
    metadata.transparency = {0, 128};
    metadata.iccName = "ICC Profile";
    metadata.iccProfile = Bytes(3000, 'x');
    metadata.physical = Physical{11811, 3937, 1};
    // Three rows of four pixels, all with index 2, which the five-entry palette covers.
    const Bytes rows(12, 2);
    const Decoded d = Decode(Write(header, metadata, [&](uint32_t y, uint8_t*) { return rows.data() + 4 * y; }));
    std::vector<std::string> order;
    for (const Chunk& c : d.chunks) order.push_back(c.type);
    // PNG wants iCCP before PLTE, tRNS after it, and pHYs before the image data.
    EXPECT_EQ(order, (std::vector<std::string>{"IHDR", "iCCP", "pHYs", "PLTE", "tRNS", "IDAT", "IEND"}));
    auto body = [&](const std::string& type) {
        return std::find_if(d.chunks.begin(), d.chunks.end(), [&](const Chunk& c) { return c.type == type; })->body;
    };
    EXPECT_EQ(body("PLTE"), metadata.palette);
    EXPECT_EQ(body("tRNS"), metadata.transparency);
    // Two big-endian 32-bit numbers and the unit: 11811 is 0x2E23 and 3937 is 0x0F61.
    EXPECT_EQ(body("pHYs"), (Bytes{0, 0, 0x2E, 0x23, 0, 0, 0x0F, 0x61, 1}));
    // The body is the 11-byte name, a zero that ends it, the compression method 0 and, from offset
    // 13, the profile as a zlib stream.
    const Bytes iccp = body("iCCP");
    const Bytes name(iccp.begin(), iccp.begin() + 11);
    EXPECT_EQ(std::string(name.begin(), name.end()), "ICC Profile");
    EXPECT_EQ(iccp[11], 0);
    EXPECT_EQ(iccp[12], 0);
    EXPECT_EQ(ZlibDecompress(std::span(iccp).subspan(13), 3000), metadata.iccProfile);
}

// Compressed profiles are kept between writes: each file must still carry
// its own, for profiles of one size that differ in a byte, more of them than
// are kept, met again after others pushed them out, from several threads.
TEST(PngWriter, EachFileCarriesItsOwnProfile) {
    const Header header{2, 2, 8, ColorType::Gray};
    const Bytes rows(4, 7);
    auto check = [&](unsigned seed) {
        for (unsigned round = 0; round < 3; ++round) {
            for (unsigned i = 0; i < 12; ++i) {
                Metadata metadata;
                metadata.iccName = "ICC Profile";
                metadata.iccProfile = Bytes(5000, 'p');
                metadata.iccProfile[(i * 7 + seed) % 5000] = static_cast<uint8_t>(i + 1);
                const Decoded d =
                    Decode(Write(header, metadata, [&](uint32_t y, uint8_t*) { return rows.data() + 2 * y; }));
                const auto iccp = std::find_if(d.chunks.begin(), d.chunks.end(),
                                               [](const Chunk& c) { return c.type == "iCCP"; });
                ASSERT_NE(iccp, d.chunks.end());
                EXPECT_EQ(ZlibDecompress(std::span(iccp->body).subspan(13), 5000), metadata.iccProfile);
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) threads.emplace_back(check, t % 2);
    for (std::thread& thread : threads) thread.join();
}

TEST(PngWriter, RefusesWhatPngCannotHold) {
    const Bytes row(1 << 16, 0);
    const RowSource source = [&](uint32_t, uint8_t*) { return row.data(); };
    auto status = [&](Header header, Metadata metadata, int level = 6) {
        MemorySink sink;
        const Status s = WritePng(header, metadata, source, {level, 1}, sink);
        // A refusal has to come before the signature is written, so that a caller is not left with
        // the start of a file.
        EXPECT_TRUE(s == Status::Ok || sink.out.empty()) << "nothing is written on failure";
        return s;
    };
    const Header rgb{4, 4, 8, ColorType::RGB};
    const Header pal{4, 4, 2, ColorType::Palette};
    const Header gray{4, 4, 4, ColorType::Gray};
    Metadata withPalette;
    withPalette.palette = Palette(4);
    // Takes the metadata by value, so each change is made to a copy and withPalette stays valid
    // for the other cases.
    auto with = [](Metadata m, auto change) {
        change(m);
        return m;
    };
    // These two accepted images are the base for many cases below, so a refusal there comes from
    // the one thing changed.
    EXPECT_EQ(status(rgb, {}), Status::Ok);
    EXPECT_EQ(status(pal, withPalette), Status::Ok);
    // Many values sit just past a limit. Width 0x80000000 is one above the largest PNG integer;
    // 2-bit indices reach 4 entries, so 5 are too many; dropping a byte leaves 11, not a multiple
    // of 3. A 4-bit gray sample ends at 15, and RGB transparency needs three 16-bit samples, 6
    // bytes rather than 4. A profile name may have 79 characters, not 80, and no line break. The
    // physical unit is 0 or 1.
    const struct {
        Header header;
        Metadata metadata;
        int level;
        Status expected;
    } cases[] = {
        {{0, 4, 8, ColorType::RGB}, {}, 6, Status::InvalidHeader},
        {{4, 0, 8, ColorType::RGB}, {}, 6, Status::InvalidHeader},
        {{0x80000000u, 1, 8, ColorType::Gray}, {}, 6, Status::InvalidHeader},
        {{4, 4, 4, ColorType::RGB}, {}, 6, Status::InvalidHeader},
        {{4, 4, 16, ColorType::Palette}, withPalette, 6, Status::InvalidHeader},
        {{4, 4, 3, ColorType::Gray}, {}, 6, Status::InvalidHeader},
        {rgb, {}, -1, Status::InvalidLevel},
        {rgb, {}, 10, Status::InvalidLevel},
        {pal, {}, 6, Status::InvalidMetadata},                                             // no palette
        {pal, with(withPalette, [](Metadata& m) { m.palette = Palette(5); }), 6, Status::InvalidMetadata},  // > 2^2
        {pal, with(withPalette, [](Metadata& m) { m.palette.pop_back(); }), 6, Status::InvalidMetadata},
        {pal, with(withPalette, [](Metadata& m) { m.transparency = Bytes(5, 0); }), 6, Status::InvalidMetadata},
        {rgb, withPalette, 6, Status::InvalidMetadata},
        {gray, with({}, [](Metadata& m) { m.transparency = {0, 16}; }), 6, Status::InvalidMetadata},  // > 4 bits
        {gray, with({}, [](Metadata& m) { m.transparency = {0}; }), 6, Status::InvalidMetadata},
        {rgb, with({}, [](Metadata& m) { m.transparency = {0, 1, 0, 2}; }), 6, Status::InvalidMetadata},
        {{4, 4, 8, ColorType::RGBA}, with({}, [](Metadata& m) { m.transparency = {0, 1}; }), 6,
         Status::InvalidMetadata},
        {rgb, with({}, [](Metadata& m) { m.iccProfile = {1}; }), 6, Status::InvalidMetadata},  // no name
        {rgb, with({}, [](Metadata& m) { m.iccProfile = {1}; m.iccName = std::string(80, 'a'); }), 6,
         Status::InvalidMetadata},
        {rgb, with({}, [](Metadata& m) { m.iccProfile = {1}; m.iccName = std::string("a\nb"); }), 6,
         Status::InvalidMetadata},
        {rgb, with({}, [](Metadata& m) { m.physical = Physical{1, 1, 2}; }), 6, Status::InvalidMetadata},
        {rgb, with({}, [](Metadata& m) { m.physical = Physical{0x80000000u, 1, 1}; }), 6, Status::InvalidMetadata},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(status(cases[i].header, cases[i].metadata, cases[i].level), cases[i].expected) << "case " << i;
    }
}

TEST(PngWriter, SinkFailureAtAnyPointIsReported) {
    const Header header{200, 100, 8, ColorType::RGB};
    const auto rows = Picture(header);
    // The size of a complete file, made with the same default options, sets the budgets: 0 fails
    // on the first bytes, size - 1 only at the very end.
    const size_t size = Write(header, {}, From(rows)).size();
    for (size_t budget : {size_t(0), size_t(8), size_t(40), size / 2, size - 1}) {
        FailingSink sink(budget);
        EXPECT_EQ(WritePng(header, {}, From(rows), {}, sink), Status::Write) << budget;
    }
    // A budget of exactly the file's size must pass, which shows that the failures above came from
    // the limit alone.
    FailingSink enough(size);
    EXPECT_EQ(WritePng(header, {}, From(rows), {}, enough), Status::Ok);
}

TEST(PngWriter, SourceExceptionsReachTheCaller) {
    const Header header{2000, 2000, 8, ColorType::Gray};
    const Bytes row(2000, 1);
    const RowSource source = [&](uint32_t y, uint8_t*) -> const uint8_t* {
        // With four threads the throw may happen on a worker, and it must still reach the caller
        // as the same exception type. The sink stays empty although 1500 good rows come before
        // this one.
        if (y == 1500) throw std::runtime_error("row source failed");
        return row.data();
    };
    MemorySink sink;
    EXPECT_THROW(WritePng(header, {}, source, {6, 4}, sink), std::runtime_error);
    EXPECT_TRUE(sink.out.empty());
}

TEST(Deflate, PiecesJoinIntoOneStream) {
    Bytes data(300000);
    std::mt19937 random(5);
    // Mixes short repeating runs, which give matches, with random values from 0 to 3, which mostly
    // leave literals to code.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251 < 100 ? i % 7 : random() % 4);
    Deflater deflater(6);
    ASSERT_TRUE(deflater.Ok());
    // The zlib header is added by hand, as the Adler-32 is at the end, because the Deflater
    // produces only the raw deflate data between them.
    Bytes stream = {0x78, 0x9C};
    // 1 is the Adler-32 of no data, the neutral start for combining.
    uint32_t adler = 1;
    // Gives pieces of 1, 69999, 1, 129999 and 100000 bytes, so single-byte pieces are joined both
    // at the start and in the middle.
    const size_t cuts[] = {0, 1, 70000, 70001, 200000, data.size()};
    for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
        const auto piece = std::span<const uint8_t>(data).subspan(cuts[i], cuts[i + 1] - cuts[i]);
        // Everything before the piece is offered as history, so matches can reach back across the
        // cut. For the first piece it is empty.
        ASSERT_TRUE(deflater.Reset(std::span<const uint8_t>(data).first(cuts[i])));
        // Only the last piece, i = 4 of the six cuts, ends the stream; an earlier end would make a
        // reader stop there.
        ASSERT_TRUE(deflater.Compress(piece, i + 2 == std::size(cuts), stream));
        adler = Adler32Combine(adler, Adler32(1, piece), piece.size());
    }
    EXPECT_EQ(adler, Adler32(1, data));
    // The checksum goes out high byte first, as zlib requires.
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<uint8_t>(adler >> shift));
    EXPECT_EQ(ZlibDecompress(stream, data.size()), data);
    // Exact size and exact end only.
    EXPECT_FALSE(ZlibDecompress(stream, data.size() - 1));
    EXPECT_FALSE(ZlibDecompress(stream, data.size() + 1));
    // A byte after the checksum must be refused even though the data before it is complete.
    stream.push_back(0);
    EXPECT_FALSE(ZlibDecompress(stream, data.size()));
    stream.pop_back();
    stream[stream.size() - 1] ^= 1;  // the Adler-32
    EXPECT_FALSE(ZlibDecompress(stream, data.size()));
}


// Streams share kept memory: what one compressed before, on this thread or
// another, must not show in the next one's bytes, also with more streams at
// once than blocks are kept.
TEST(Deflate, KeptMemoryLeavesNoTrace) {
    // Half-repetitive data that depends only on the seed, so two samples differ in content but not
    // in length.
    auto sample = [](uint32_t seed) {
        Bytes data(100000);
        std::mt19937 random(seed);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 97 < 40 ? i % 5 : random() % 16);
        return data;
    };
    const Bytes data = sample(1), other = sample(2);
    auto compressed = [](const Bytes& input) {
        Deflater deflater(6);
        Bytes out;
        EXPECT_TRUE(deflater.Reset({}) && deflater.Compress(input, true, out));
        return out;
    };
    const Bytes first = compressed(data);
    const auto zlib = ZlibCompress(data, 9);
    ASSERT_TRUE(zlib);
    EXPECT_EQ(ZlibDecompress(*zlib, data.size()), data);
    // Uses the kept memory for different data in between, through the Deflater and through
    // ZlibCompress, before the first results are asked for again.
    compressed(other);
    ASSERT_TRUE(ZlibCompress(other, 9));
    EXPECT_EQ(compressed(data), first);
    EXPECT_EQ(ZlibCompress(data, 9), zlib);

    // Sized before the threads start, so each one writes its own element without a lock and the
    // vector never moves. Odd threads compress the other sample first and even ones the same data,
    // so memory with different leftovers passes between them.
    std::vector<Bytes> results(12);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&, t] {
            compressed(t % 2 ? other : data);
            results[t] = compressed(data);
        });
    }
    // All threads must be joined before the results are read.
    for (std::thread& thread : threads) thread.join();
    for (const Bytes& result : results) EXPECT_EQ(result, first);
}

}  // namespace
