#include "png/Deflate.h"

#include <algorithm>
#include <limits>

#include <zlib-ng.h>

#include "png/DeflateMemory.h"

namespace stratafile {

namespace {

constexpr size_t kWindow = 32768;
// zlib-ng counts in 32-bit lengths; larger inputs go through in slices.
constexpr size_t kSlice = size_t(1) << 30;
// A bigger symbol buffer: fewer, better fitted blocks, at no cost in speed.
constexpr int kMemLevel = 9;

// Callers ask for zlib's levels; zlib-ng's own levels mostly match them in
// size, faster. Two do not, measured on filtered photo rows
// (bench/bench_deflate.py): its level 1 (the "quick" strategy) is half as big
// again, and its level 6 ("medium") is 2% bigger than zlib's. Levels 1 and 2
// use its greedy matcher with zlib's settings for them, level 6 its lazy
// matcher with zlib's level-6 settings.
struct Engine {
    int level;
    bool tuned = false;
    int good = 0, lazy = 0, nice = 0, chain = 0;
};

Engine EngineFor(int level) {
    if (level == 1) return {2, true, 4, 4, 8, 4};
    if (level == 2) return {2, true, 4, 5, 16, 8};
    if (level == 6) return {7, true, 8, 16, 128, 128};
    return {level};
}

}  // namespace

struct Deflater::Stream {
    zng_stream z{};
    ~Stream() { zng_deflateEnd(&z); }
};

namespace {

std::unique_ptr<Deflater::Stream> NewStream(const Engine& engine) {
    auto stream = std::make_unique<Deflater::Stream>();
    stream->z.zalloc = TakeDeflateBlock;
    stream->z.zfree = GiveDeflateBlock;
    if (zng_deflateInit2(&stream->z, engine.level, Z_DEFLATED, -15, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
        return nullptr;
    }
    if (engine.tuned &&
        zng_deflateTune(&stream->z, engine.good, engine.lazy, engine.nice, engine.chain) != Z_OK) {
        return nullptr;
    }
    return stream;
}

}  // namespace

Deflater::Deflater(int level) : level_(level) {
    if (level >= 0 && level <= 9) stream_ = NewStream(EngineFor(level));
}

Deflater::~Deflater() = default;

bool Deflater::Reset(std::span<const uint8_t> window) {
    // A new stream rather than deflateReset: after a reset zlib-ng's output
    // still depended on what the stream had compressed before (the writer's
    // files then changed with the thread count), and it must not.
    if (level_ < 0 || level_ > 9) return false;
    stream_.reset();  // its block serves the new stream
    stream_ = NewStream(EngineFor(level_));
    if (!stream_) return false;
    if (window.size() > kWindow) window = window.last(kWindow);
    if (window.empty()) return true;
    return zng_deflateSetDictionary(&stream_->z, window.data(), static_cast<uint32_t>(window.size())) == Z_OK;
}

bool Deflater::Compress(std::span<const uint8_t> input, bool last, std::vector<uint8_t>& out) {
    if (!stream_) return false;
    zng_stream& z = stream_->z;
    const size_t start = out.size();
    // Sized once from the library's bound, so a single call nearly always fits.
    const size_t bound = zng_deflateBound(&z, static_cast<unsigned long>(std::min(input.size(), kSlice))) + 16;
    out.resize(start + bound);
    size_t used = start;
    size_t offset = 0;
    for (;;) {
        const size_t take = std::min(input.size() - offset, kSlice);
        const bool final = offset + take == input.size();
        z.next_in = input.data() + offset;
        z.avail_in = static_cast<uint32_t>(take);
        const int flush = !final ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        int status;
        do {
            if (out.size() - used < 64) out.resize(out.size() + std::max<size_t>(bound / 2, 4096));
            const size_t room = std::min(out.size() - used, size_t(std::numeric_limits<uint32_t>::max()));
            z.next_out = out.data() + used;
            z.avail_out = static_cast<uint32_t>(room);
            status = zng_deflate(&z, flush);
            used += room - z.avail_out;
            if (status == Z_STREAM_ERROR) {
                out.resize(start);
                return false;
            }
            // Done when the library has taken everything and had room to spare.
        } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
        offset += take;
        if (final) break;
    }
    out.resize(used);
    return true;
}

uint32_t Adler32(uint32_t adler, std::span<const uint8_t> data) {
    while (!data.empty()) {
        const size_t take = std::min(data.size(), kSlice);
        adler = zng_adler32(adler, data.data(), static_cast<uint32_t>(take));
        data = data.subspan(take);
    }
    return adler;
}

uint32_t Adler32Combine(uint32_t first, uint32_t second, uint64_t secondLength) {
    return zng_adler32_combine(first, second, static_cast<z_off64_t>(secondLength));
}

uint32_t Crc32(uint32_t crc, std::span<const uint8_t> data) {
    while (!data.empty()) {
        const size_t take = std::min(data.size(), kSlice);
        crc = zng_crc32(crc, data.data(), static_cast<uint32_t>(take));
        data = data.subspan(take);
    }
    return crc;
}

std::optional<std::vector<uint8_t>> ZlibCompress(std::span<const uint8_t> data, int level) {
    // compress2's settings (zlib wrapper, 32 KiB window, memory level 8), on
    // the kept blocks.
    if (data.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    Deflater::Stream stream;
    zng_stream& z = stream.z;
    z.zalloc = TakeDeflateBlock;
    z.zfree = GiveDeflateBlock;
    if (zng_deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
    std::vector<uint8_t> out(zng_deflateBound(&z, static_cast<unsigned long>(data.size())));
    if (out.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    z.next_in = data.data();
    z.avail_in = static_cast<uint32_t>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uint32_t>(out.size());
    if (zng_deflate(&z, Z_FINISH) != Z_STREAM_END) return std::nullopt;
    out.resize(out.size() - z.avail_out);
    return out;
}

std::optional<std::vector<uint8_t>> ZlibDecompress(std::span<const uint8_t> data, size_t expectedSize) {
    std::vector<uint8_t> out(expectedSize);
    size_t length = out.size();
    size_t consumed = data.size();
    // One spare byte tells an exact fit from a stream that holds more.
    std::vector<uint8_t> spare;
    uint8_t* target = out.data();
    if (expectedSize == 0) {
        spare.resize(1);
        target = spare.data();
        length = 1;
    }
    const int status = zng_uncompress2(target, &length, data.data(), &consumed);
    if (status != Z_OK || consumed != data.size() || length != expectedSize) return std::nullopt;
    return out;
}

}  // namespace stratafile
