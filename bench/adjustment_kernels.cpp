// One adjustment kind's pixels on one thread, read from a file of its
// tagged blocks (bench_adjustment_kernels.py writes them): `time` gives the
// processor time per megapixel of the least of N runs over an RGBA image,
// in place, in pieces of 2048 pixels as the renderer applies them; `all`
// writes what it makes of every one of the 2^24 colours (RGB, red
// slowest), so that two builds can be compared byte for byte.
//
//   cmake -S . -B build-bench -G Ninja -DSTRATAFILE_BENCH=ON -DSTRATAFILE_PYTHON=OFF
//   ninja -C build-bench adjustment_kernels
//   build-bench/adjustment_kernels time BLOCKS IMAGE.rgba [RUNS]
//   build-bench/adjustment_kernels all BLOCKS OUT.rgb

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "adjust/Adjustment.h"

using namespace stratafile;

namespace {

std::vector<uint8_t> ReadAll(const char* path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Tagged blocks as a layer stores them: signature, key, length, body.
std::vector<StoredBlock> Blocks(const std::vector<uint8_t>& d) {
    std::vector<StoredBlock> out;
    for (size_t i = 0; i + 12 <= d.size();) {
        StoredBlock b;
        std::memcpy(b.key.data(), &d[i + 4], 4);
        const size_t n = size_t(d[i + 8]) << 24 | size_t(d[i + 9]) << 16 | size_t(d[i + 10]) << 8 | d[i + 11];
        if (i + 12 + n > d.size()) break;
        b.body.assign(d.begin() + long(i) + 12, d.begin() + long(i + 12 + n));
        i += 12 + n + (n & 1);
        out.push_back(std::move(b));
    }
    return out;
}

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s time BLOCKS IMAGE.rgba [RUNS] | all BLOCKS OUT.rgb\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const AdjustmentSettings settings = ReadAdjustment(Blocks(ReadAll(argv[2])), BlendSpace::RGB);
    if (!settings.adjustment) {
        std::fprintf(stderr, "%s: not applied: %s\n", argv[2], settings.problem.c_str());
        return 1;
    }
    const Adjustment& a = *settings.adjustment;
    constexpr uint32_t kPiece = 2048;
    if (mode == "all") {
        const uint32_t colours = 1u << 24;
        std::vector<uint8_t> pixels(size_t(colours) * 4), rgb(size_t(colours) * 3);
        for (uint32_t c = 0; c < colours; ++c) {
            pixels[size_t(c) * 4] = uint8_t(c >> 16), pixels[size_t(c) * 4 + 1] = uint8_t(c >> 8);
            pixels[size_t(c) * 4 + 2] = uint8_t(c), pixels[size_t(c) * 4 + 3] = 255;
        }
        for (uint32_t c = 0; c < colours; c += kPiece) a.Apply(&pixels[size_t(c) * 4], &pixels[size_t(c) * 4], kPiece, 4, 3);
        for (uint32_t c = 0; c < colours; ++c) std::memcpy(&rgb[size_t(c) * 3], &pixels[size_t(c) * 4], 3);
        std::ofstream(argv[3], std::ios::binary).write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
        return 0;
    }
    const std::vector<uint8_t> image = ReadAll(argv[3]);
    const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
    const uint32_t count = uint32_t(image.size() / 4);
    std::vector<uint8_t> work(image.size());
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        std::memcpy(work.data(), image.data(), image.size());
        const double start = ThreadSeconds();
        for (uint32_t x = 0; x < count; x += kPiece) {
            a.Apply(&work[size_t(x) * 4], &work[size_t(x) * 4], std::min(kPiece, count - x), 4, 3);
        }
        best = std::min(best, ThreadSeconds() - start);
    }
    std::printf("%.2f\n", best * 1e3 / (count / 1e6));
    return 0;
}
