#include "Feather.h"

#include <algorithm>
#include <cmath>

namespace stratafile {

namespace {

// A Gaussian reaches this many deviations before its weight is negligible.
constexpr double kReach = 3;

// One pass along rows or along columns.
void Pass(std::vector<float>& v, uint32_t width, uint32_t height, bool rows, const std::vector<float>& kernel,
          float outside) {
    const int64_t r = int64_t(kernel.size() / 2);
    const uint32_t lines = rows ? height : width, length = rows ? width : height;
    std::vector<float> line(length), out(length);
    for (uint32_t l = 0; l < lines; ++l) {
        for (uint32_t i = 0; i < length; ++i) line[i] = rows ? v[size_t(l) * width + i] : v[size_t(i) * width + l];
        for (uint32_t i = 0; i < length; ++i) {
            float sum = 0;
            for (int64_t k = -r; k <= r; ++k) {
                const int64_t j = int64_t(i) + k;
                sum += kernel[size_t(k + r)] * (j < 0 || j >= int64_t(length) ? outside : line[size_t(j)]);
            }
            out[i] = sum;
        }
        for (uint32_t i = 0; i < length; ++i) (rows ? v[size_t(l) * width + i] : v[size_t(i) * width + l]) = out[i];
    }
}

}  // namespace

// A stored radius can be any double; past any canvas the margin only has to
// be too large to draw, so it stops there instead of overflowing.
int64_t FeatherMargin(double radius) {
    constexpr double kLargest = 1e8;
    return radius > 0 ? int64_t(std::ceil(std::min(radius, kLargest) * kReach)) + 1 : 0;
}

void Feather(std::vector<uint8_t>& values, uint32_t width, uint32_t height, double radius, uint8_t outside) {
    if (!(radius > 0) || width == 0 || height == 0) return;
    const int64_t r = FeatherMargin(radius);
    std::vector<float> kernel(size_t(2 * r + 1));
    float total = 0;
    for (int64_t k = -r; k <= r; ++k) {
        total += kernel[size_t(k + r)] = float(std::exp(-double(k * k) / (2 * radius * radius)));
    }
    for (float& k : kernel) k /= total;
    std::vector<float> v(values.begin(), values.end());
    Pass(v, width, height, true, kernel, outside);
    Pass(v, width, height, false, kernel, outside);
    for (size_t i = 0; i < values.size(); ++i) values[i] = uint8_t(std::lrint(std::clamp(v[i], 0.0f, 255.0f)));
}

}  // namespace stratafile
