// libFuzzer entry for the PNG writer: random images and settings. Every file
// the writer accepts must read back, by PNG's own rules, to the rows it was
// given; whatever it refuses it must refuse with a status, never a crash.
//
// Input: [0] width - 1 (1..64), [1] height - 1, [2] colour type and depth,
// [3] level (mod 10) and threads (bits 4-5, 1..4), [4] palette entries,
// [5] transparency length, [6] profile length, [7] bit 0: a resolution;
// then the bytes the rows, the palette and the metadata are cut from.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "png/Deflate.h"
#include "stratafile/PngWriter.h"

using namespace stratafile;
using namespace stratafile::png;

namespace {

struct Shape {
    ColorType type;
    uint8_t depth;
    unsigned channels;
};

constexpr Shape kShapes[] = {
    {ColorType::Gray, 1, 1},    {ColorType::Gray, 2, 1},    {ColorType::Gray, 4, 1},
    {ColorType::Gray, 8, 1},    {ColorType::Gray, 16, 1},   {ColorType::RGB, 8, 3},
    {ColorType::RGB, 16, 3},    {ColorType::Palette, 1, 1}, {ColorType::Palette, 2, 1},
    {ColorType::Palette, 4, 1}, {ColorType::Palette, 8, 1}, {ColorType::GrayAlpha, 8, 2},
    {ColorType::GrayAlpha, 16, 2}, {ColorType::RGBA, 8, 4}, {ColorType::RGBA, 16, 4},
};

struct Memory : ByteSink {
    bool Write(std::span<const uint8_t> bytes) override {
        out.insert(out.end(), bytes.begin(), bytes.end());
        return true;
    }
    std::vector<uint8_t> out;
};

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "png fuzz: %s\n", what);
    std::abort();
}

uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

uint8_t Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Reads the file back and compares every row with what the writer was given.
void CheckReadsBack(const std::vector<uint8_t>& file, const Header& header, unsigned channels,
                    const std::vector<std::vector<uint8_t>>& rows) {
    if (file.size() < 8 || std::memcmp(file.data(), "\x89PNG\r\n\x1a\n", 8) != 0) Fail("signature");
    std::vector<uint8_t> idat;
    size_t pos = 8;
    bool ended = false;
    while (pos + 12 <= file.size()) {
        const uint32_t length = Get32(&file[pos]);
        if (pos + 12 + uint64_t(length) > file.size()) Fail("chunk past the end");
        const auto body = std::span<const uint8_t>(file).subspan(pos + 4, 4 + length);
        if (Get32(&file[pos + 8 + length]) != Crc32(0, body)) Fail("chunk CRC");
        if (std::memcmp(&file[pos + 4], "IDAT", 4) == 0) idat.insert(idat.end(), body.begin() + 4, body.end());
        ended = std::memcmp(&file[pos + 4], "IEND", 4) == 0;
        pos += 12 + length;
    }
    if (!ended || pos != file.size()) Fail("file does not end with IEND");
    const size_t rowBytes = static_cast<size_t>(RowBytes(header));
    auto raw = ZlibDecompress(idat, header.height * (rowBytes + 1));
    if (!raw) Fail("IDAT is not one zlib stream of the filtered size");
    const size_t bpp = std::max<size_t>(1, channels * header.bitDepth / 8);
    std::vector<uint8_t> prior(rowBytes, 0), row(rowBytes);
    for (uint32_t y = 0; y < header.height; ++y) {
        const uint8_t* in = raw->data() + y * (rowBytes + 1);
        const int type = in[0];
        if (type > 4) Fail("filter type");
        for (size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
            const int predictor = type == 0 ? 0 : type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : Paeth(a, b, c);
            row[i] = static_cast<uint8_t>(in[1 + i] + predictor);
        }
        if (row != rows[y]) Fail("a row reads back differently");
        prior = row;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    const Shape shape = kShapes[data[2] % std::size(kShapes)];
    Header header;
    header.width = 1u + data[0] % 64;
    header.height = 1u + data[1] % 64;
    header.bitDepth = shape.depth;
    header.colorType = shape.type;
    Options options;
    options.level = data[3] % 10;
    options.threads = 1u + ((data[3] >> 4) & 3);
    const uint8_t* pool = data + 8;
    const size_t poolSize = size - 8;
    auto take = [&](size_t count, size_t from) {
        std::vector<uint8_t> bytes(count);
        for (size_t i = 0; i < count && poolSize > 0; ++i) bytes[i] = pool[(from + i) % poolSize];
        return bytes;
    };
    Metadata metadata;
    if (shape.type == ColorType::Palette || data[4] & 0x80) metadata.palette = take(3 * (1 + data[4] % 256), 0);
    metadata.transparency = take(data[5] % 32, 7);
    if (data[6] != 0) {
        metadata.iccName = "fuzz";
        metadata.iccProfile = take(data[6] * 16u, 3);
    }
    if (data[7] & 1) metadata.physical = Physical{uint32_t(data[0]) * 100, uint32_t(data[1]) * 100, 1};

    const size_t rowBytes = static_cast<size_t>(RowBytes(header));
    std::vector<std::vector<uint8_t>> rows(header.height);
    for (uint32_t y = 0; y < header.height; ++y) {
        rows[y] = take(rowBytes, y * rowBytes);
        // Bits past the last pixel of a packed row are not the image's.
        const unsigned bits = header.width * shape.depth * shape.channels;
        if (bits % 8 != 0) rows[y].back() &= static_cast<uint8_t>(0xFF << (8 - bits % 8));
    }
    Memory sink;
    const RowSource source = [&](uint32_t y, uint8_t*) { return rows.at(y).data(); };
    const Status status = WritePng(header, metadata, source, options, sink);
    if (status == Status::Ok) {
        CheckReadsBack(sink.out, header, shape.channels, rows);
    } else if (status != Status::InvalidMetadata) {
        std::fprintf(stderr, "png fuzz: unexpected status %s\n", StatusText(status));
        std::abort();
    }
    return 0;
}
