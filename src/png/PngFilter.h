#pragma once
// PNG row filters (none, sub, up, average, Paeth) and the per-row choice.

#include <cstdint>
#include <span>
#include <vector>

namespace stratafile::png {

enum class FilterType : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// Filters rows of `rowBytes` bytes whose pixels are `pixelBytes` wide (1 for
// images below 8 bits). Keeps the scratch rows of the adaptive choice, so one
// filter serves every row of a band. Not thread-safe.
class RowFilter {
public:
    RowFilter(size_t rowBytes, unsigned pixelBytes, bool adaptive);

    // Writes the filter type byte and the filtered row (rowBytes + 1 bytes) to
    // `out`. `prior` is the row above, or empty for the first row. Adaptive:
    // the type whose output has the smallest sum of magnitudes (bytes read as
    // signed), the lowest type on a tie; otherwise always None.
    void Filter(const uint8_t* row, const uint8_t* prior, uint8_t* out);

private:
    size_t rowBytes_;
    unsigned pixelBytes_;
    bool adaptive_;
    std::vector<uint8_t> candidates_;  // one filtered row per type but None
    std::vector<uint8_t> zeros_;       // the row above the first
};

}  // namespace stratafile::png
