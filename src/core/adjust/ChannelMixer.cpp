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
        for (uint32_t i = 0; i < count; ++i, p += stride, q += stride) {
            const int32_t rgb[3] = {p[0], p[1], p[2]};
            for (unsigned c = 0; c < 3; ++c) {
                const auto& m = mix[c];
                const int32_t sum = rgb[0] * m[0] + rgb[1] * m[1] + rgb[2] * m[2] + 255 * m[4];
                q[c] = sum <= 0 ? 0 : uint8_t(std::min<int32_t>(255, (sum + 50) / 100));
            }
        }
    };
    return a;
}

}  // namespace stratafile
