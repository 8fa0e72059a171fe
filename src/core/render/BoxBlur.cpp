#include "BoxBlur.h"

#include <cmath>
#include <cstdint>

namespace stratafile {

namespace {

// The sums over [q - radius, q + radius] along a row, zero outside.
void RowPass(float* row, size_t n, int radius, float scale, std::vector<float>& line) {
    line.assign(n, 0);
    double sum = 0;
    for (int i = 0; i < radius && size_t(i) < n; ++i) sum += row[i];
    for (size_t q = 0; q < n; ++q) {
        const int64_t add = int64_t(q) + radius;
        const int64_t drop = int64_t(q) - radius - 1;
        if (add < int64_t(n)) sum += row[add];
        if (drop >= 0) sum -= row[drop];
        line[q] = float(sum) * scale;
    }
    for (size_t q = 0; q < n; ++q) row[q] = line[q];
}

// The same sums down every column at once, a row at a time: the plane is
// read in order, and the rows the window drops are kept from before they
// were overwritten.
void ColumnPass(std::vector<float>& plane, size_t w, size_t h, int radius, float scale) {
    std::vector<double> sums(w, 0);
    const size_t kept = size_t(radius) + 1;
    std::vector<float> ring(kept * w);
    for (int i = 0; i < radius && size_t(i) < h; ++i) {
        const float* row = &plane[size_t(i) * w];
        for (size_t x = 0; x < w; ++x) sums[x] += row[x];
    }
    for (size_t q = 0; q < h; ++q) {
        const int64_t add = int64_t(q) + radius;
        const int64_t drop = int64_t(q) - radius - 1;
        if (add < int64_t(h)) {
            const float* row = &plane[size_t(add) * w];
            for (size_t x = 0; x < w; ++x) sums[x] += row[x];
        }
        if (drop >= 0) {
            const float* row = &ring[(size_t(drop) % kept) * w];
            for (size_t x = 0; x < w; ++x) sums[x] -= row[x];
        }
        float* row = &plane[q * w];
        float* keep = &ring[(q % kept) * w];
        for (size_t x = 0; x < w; ++x) {
            keep[x] = row[x];
            row[x] = float(sums[x]) * scale;
        }
    }
}

}  // namespace

void BoxBlur(std::vector<float>& plane, size_t w, size_t h, double sigma) {
    if (!(sigma > 0) || w == 0 || h == 0) return;
    constexpr int kPasses = 3;
    const double ideal = std::sqrt(12 * sigma * sigma / kPasses + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double m = std::round((12 * sigma * sigma - kPasses * lower * lower - 4.0 * kPasses * lower - 3 * kPasses) /
                                (-4.0 * lower - 4));
    std::vector<float> line;
    for (int pass = 0; pass < kPasses; ++pass) {
        const int radius = ((pass < m ? lower : upper) - 1) / 2;
        if (radius <= 0) continue;
        const float scale = 1.0f / float(2 * radius + 1);
        for (size_t y = 0; y < h; ++y) RowPass(&plane[y * w], w, radius, scale, line);
        ColumnPass(plane, w, h, radius, scale);
    }
}

}  // namespace stratafile
