#include "png/PngFilter.h"

#include <cstdlib>
#include <cstring>

#include "png/FilterKernels.h"

namespace stratafile::png {

namespace {

// In 16 bits, which is enough for a + b - c and lets the loop take 8 or 16
// samples at a step.
inline uint8_t PaethPredictor(int16_t a, int16_t b, int16_t c) {
    const int16_t p = static_cast<int16_t>(a + b - c);
    const int16_t pa = static_cast<int16_t>(std::abs(p - a));
    const int16_t pb = static_cast<int16_t>(std::abs(p - b));
    const int16_t pc = static_cast<int16_t>(std::abs(p - c));
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    if (pb <= pc) return static_cast<uint8_t>(b);
    return static_cast<uint8_t>(c);
}

// Each filter reads only the unfiltered rows, so every byte is independent of
// the others and the loops vectorise.
void Sub(const uint8_t* row, size_t n, unsigned bpp, uint8_t* out) {
    for (size_t i = 0; i < bpp && i < n; ++i) out[i] = row[i];
    for (size_t i = bpp; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
}

void Up(const uint8_t* row, const uint8_t* prior, size_t n, uint8_t* out) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
}

void Average(const uint8_t* row, const uint8_t* prior, size_t n, unsigned bpp, uint8_t* out) {
    for (size_t i = 0; i < bpp && i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - (prior[i] >> 1));
    for (size_t i = bpp; i < n; ++i) {
        out[i] = static_cast<uint8_t>(row[i] - ((unsigned(row[i - bpp]) + prior[i]) >> 1));
    }
}

void Paeth(const uint8_t* row, const uint8_t* prior, size_t n, unsigned bpp, uint8_t* out) {
    for (size_t i = 0; i < bpp && i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
    for (size_t i = bpp; i < n; ++i) {
        out[i] = static_cast<uint8_t>(row[i] - PaethPredictor(row[i - bpp], prior[i], prior[i - bpp]));
    }
}

void Run(FilterType type, const uint8_t* row, const uint8_t* prior, size_t n, unsigned bpp, uint8_t* out) {
    switch (type) {
        case FilterType::None: std::memcpy(out, row, n); break;
        case FilterType::Sub: Sub(row, n, bpp, out); break;
        case FilterType::Up: Up(row, prior, n, out); break;
        case FilterType::Average: Average(row, prior, n, bpp, out); break;
        case FilterType::Paeth: Paeth(row, prior, n, bpp, out); break;
    }
}

}  // namespace

RowFilter::RowFilter(size_t rowBytes, unsigned pixelBytes, bool adaptive)
    : rowBytes_(rowBytes), pixelBytes_(pixelBytes), adaptive_(adaptive) {
    if (adaptive_) {
        candidates_.resize(4 * rowBytes_);
        zeros_.resize(rowBytes_);  // PNG's row above the first
    }
}

void RowFilter::Filter(const uint8_t* row, const uint8_t* prior, uint8_t* out) {
    if (!adaptive_) {
        out[0] = static_cast<uint8_t>(FilterType::None);
        std::memcpy(out + 1, row, rowBytes_);
        return;
    }
    if (!prior) prior = zeros_.data();
    FilterType best = FilterType::None;
    const auto magnitude = FilterKernels().magnitude;
    uint64_t bestSum = magnitude(row, rowBytes_);
    const uint8_t* bestRow = row;
    for (uint8_t t = 1; t <= 4; ++t) {
        uint8_t* candidate = candidates_.data() + (t - 1) * rowBytes_;
        Run(static_cast<FilterType>(t), row, prior, rowBytes_, pixelBytes_, candidate);
        const uint64_t sum = magnitude(candidate, rowBytes_);
        if (sum < bestSum) {
            bestSum = sum;
            best = static_cast<FilterType>(t);
            bestRow = candidate;
        }
    }
    out[0] = static_cast<uint8_t>(best);
    std::memcpy(out + 1, bestRow, rowBytes_);
}

}  // namespace stratafile::png
