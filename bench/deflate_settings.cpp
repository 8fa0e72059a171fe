// The writer's deflate settings against zlib-ng's own levels, on a file of
// filtered PNG rows (bench_deflate.py --dump FILE writes one): 1 MiB bands
// primed with the 32 KiB before them, on one thread, as the PNG writer cuts
// them. Prints time and size per level.
//
//   cmake -S . -B build-bench -G Ninja -DSTRATAFILE_BENCH=ON -DSTRATAFILE_PYTHON=OFF
//   ninja -C build-bench deflate_settings && build-bench/deflate_settings FILE

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include <zlib-ng.h>

#include "png/Deflate.h"

namespace {

constexpr size_t kBand = 1u << 20;
constexpr size_t kWindow = 32768;

// zlib-ng's level as it stands, for the contrast.
size_t Native(const std::vector<uint8_t>& data, int level) {
    size_t total = 0;
    std::vector<uint8_t> out(zng_compressBound(kBand) + 64);
    for (size_t start = 0; start < data.size(); start += kBand) {
        zng_stream z{};
        zng_deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        if (start) zng_deflateSetDictionary(&z, data.data() + start - kWindow, kWindow);
        const size_t take = std::min(kBand, data.size() - start);
        z.next_in = data.data() + start;
        z.avail_in = static_cast<uint32_t>(take);
        z.next_out = out.data();
        z.avail_out = static_cast<uint32_t>(out.size());
        zng_deflate(&z, Z_SYNC_FLUSH);
        total += out.size() - z.avail_out;
        zng_deflateEnd(&z);
    }
    return total;
}

size_t Writer(const std::vector<uint8_t>& data, int level) {
    stratafile::Deflater deflater(level);
    std::vector<uint8_t> out;
    size_t total = 0;
    const std::span<const uint8_t> all(data);
    for (size_t start = 0; start < data.size(); start += kBand) {
        out.clear();
        deflater.Reset(all.subspan(start >= kWindow ? start - kWindow : 0, std::min(start, kWindow)));
        deflater.Compress(all.subspan(start, std::min(kBand, data.size() - start)), false, out);
        total += out.size();
    }
    return total;
}

template <typename F>
void Report(const char* label, int level, size_t input, F&& run) {
    const auto start = std::chrono::steady_clock::now();
    const size_t size = run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-22s %5d %8.2f %8.1f %10.3f\n", label, level, seconds, input / seconds / 1e6, size / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILTERED_ROWS\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::printf("%.1f MB of filtered rows, 1 MiB primed bands, one thread\n", data.size() / 1e6);
    std::printf("%-22s %5s %8s %8s %10s\n", "settings", "level", "time s", "MB/s", "size MB");
    for (int level = 1; level <= 9; ++level) {
        Report("zlib-ng's own", level, data.size(), [&] { return Native(data, level); });
        Report("the PNG writer's", level, data.size(), [&] { return Writer(data, level); });
    }
    return 0;
}
