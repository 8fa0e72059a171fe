// Channel mixer ('mixr'): each output channel a sum of the source channels
// by percentages, plus a constant (a percentage of white). Four records of
// four source percentages and a constant follow the version and the
// monochrome flag; an RGB document uses the first three, each over red,
// green and blue.

#include <algorithm>
#include <cstdlib>

#include "adjust/AdjustmentKinds.h"
#include "io/ByteReader.h"

namespace stratafile {

namespace {

constexpr int32_t kMaxPercent = 200;

}  // namespace

std::optional<Adjustment> ReadChannelMixer(const AdjustmentInput& in) {
    if (in.space != BlendSpace::RGB) {
        in.problem = "not applied outside RGB documents";
        return std::nullopt;
    }
    ByteReader r(in.body);
    const uint32_t version = r.U16();
    const uint32_t monochrome = r.U16();
    std::array<std::array<int32_t, 5>, 3> mix{};
    for (auto& channel : mix) {
        for (int32_t& v : channel) v = int16_t(r.U16());
    }
    if (r.Failed() || version != 1) {
        in.problem = "its settings do not read";
        return std::nullopt;
    }
    if (monochrome != 0) {
        in.problem = "monochrome mixing is not applied";
        return std::nullopt;
    }
    for (const auto& channel : mix) {
        for (int32_t v : channel) {
            if (std::abs(v) > kMaxPercent) {
                in.problem = "its percentages are out of range";
                return std::nullopt;
            }
        }
    }
    Adjustment a;
    a.pixels = [mix](const uint8_t* p, uint8_t* q, uint32_t count, uint32_t stride) {
        // Local copies: the byte stores below could alias the captured ones.
        const auto m = mix;
        const auto out = [](int32_t sum) { return sum <= 0 ? uint8_t(0) : uint8_t(std::min(255, (sum + 50) / 100)); };
        for (uint32_t i = 0; i < count; ++i, p += stride, q += stride) {
            const int32_t r = p[0], g = p[1], b = p[2];
            const uint8_t x = out(r * m[0][0] + g * m[0][1] + b * m[0][2] + 255 * m[0][4]);
            const uint8_t y = out(r * m[1][0] + g * m[1][1] + b * m[1][2] + 255 * m[1][4]);
            const uint8_t z = out(r * m[2][0] + g * m[2][1] + b * m[2][2] + 255 * m[2][4]);
            q[0] = x;
            q[1] = y;
            q[2] = z;
        }
    };
    return a;
}

}  // namespace stratafile
