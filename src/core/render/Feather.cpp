#include "Feather.h"

#include <algorithm>
#include <cmath>

#include "BoxBlur.h"

namespace stratafile {

namespace {

// A Gaussian reaches this many deviations before its weight is negligible.
constexpr double kReach = 3;

// Up to this radius the Gaussian's own kernel is short enough to convolve;
// past it three box passes, whose cost does not grow with the radius (and
// which cannot draw a radius under a pixel).
constexpr double kLongestKernelRadius = 4;

// One pass along rows or along columns, the values beyond the line zero.
void Pass(std::vector<float>& v, uint32_t width, uint32_t height, bool rows, const std::vector<float>& kernel) {
    const int64_t r = int64_t(kernel.size() / 2);
    const uint32_t lines = rows ? height : width, length = rows ? width : height;
    std::vector<float> line(length), out(length);
    for (uint32_t l = 0; l < lines; ++l) {
        for (uint32_t i = 0; i < length; ++i) line[i] = rows ? v[size_t(l) * width + i] : v[size_t(i) * width + l];
        for (uint32_t i = 0; i < length; ++i) {
            float sum = 0;
            for (int64_t k = std::max<int64_t>(-r, -int64_t(i)); k <= r && int64_t(i) + k < int64_t(length); ++k) {
                sum += kernel[size_t(k + r)] * line[size_t(int64_t(i) + k)];
            }
            out[i] = sum;
        }
        for (uint32_t i = 0; i < length; ++i) (rows ? v[size_t(l) * width + i] : v[size_t(i) * width + l]) = out[i];
    }
}

void GaussianBlur(std::vector<float>& v, uint32_t width, uint32_t height, double radius) {
    const int64_t r = int64_t(std::ceil(radius * kReach)) + 1;
    std::vector<float> kernel(size_t(2 * r + 1));
    float total = 0;
    for (int64_t k = -r; k <= r; ++k) {
        total += kernel[size_t(k + r)] = float(std::exp(-double(k * k) / (2 * radius * radius)));
    }
    for (float& k : kernel) k /= total;
    Pass(v, width, height, true, kernel);
    Pass(v, width, height, false, kernel);
}

}  // namespace

int64_t FeatherMargin(double radius) {
    // Bounded so that no radius, however it was made, overflows the margin.
    return radius > 0 ? int64_t(std::ceil(std::min(radius, 1e6) * kReach)) + 1 : 0;
}

void Feather(std::vector<uint8_t>& values, uint32_t width, uint32_t height, double radius, uint8_t outside) {
    if (!(radius > 0) || width == 0 || height == 0) return;
    // Blurred as the difference from what lies around the box, which the
    // blur takes as zero beyond its edges.
    const float around = outside;
    std::vector<float> v(values.size());
    for (size_t i = 0; i < values.size(); ++i) v[i] = float(values[i]) - around;
    if (radius <= kLongestKernelRadius) {
        GaussianBlur(v, width, height, radius);
    } else {
        BoxBlur(v, width, height, radius);
    }
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = uint8_t(std::lrint(std::clamp(v[i] + around, 0.0f, 255.0f)));
    }
}

}  // namespace stratafile
