#include "decode/DepthReduction.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "decode/PixelTransfer.h"

namespace stratafile {

namespace {

// The sRGB encoding of a linear value in 0..1, as 0..255 before rounding.
double EncodedLevel(double v) { return 255.0 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055); }

// The encoding through two tables. threshold[k] is the least float whose
// encoded level rounds to k or more (k = 1..255). The floats of 0..1 fall in
// buckets of the same exponent and top 7 bits of the fraction; across one
// bucket the encoded level grows by less than one, so a bucket's least level
// and one comparison give any value's level.
class SrgbEncoder {
public:
    static constexpr uint32_t kShift = 16;
    static constexpr uint32_t kOne = 0x3F800000u;  // 1.0f

    SrgbEncoder() : start_(kOne >> kShift) {
        threshold_[0] = 0.0f;
        for (int k = 1; k < 256; ++k) threshold_[k] = LeastFloatReaching(k - 0.5);
        threshold_[256] = INFINITY;
        uint32_t level = 0;  // levels only grow with the buckets
        for (uint32_t b = 0; b < start_.size(); ++b) {
            const float least = FromBits(b << kShift);
            while (level < 255 && least >= threshold_[level + 1]) ++level;
            start_[b] = static_cast<uint8_t>(level);
        }
    }

    // For 0 < v < 1.
    uint8_t Encode(float v) const {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        const uint8_t level = start_[bits >> kShift];
        return static_cast<uint8_t>(level + (v >= threshold_[level + 1]));
    }

private:
    static float FromBits(uint32_t bits) {
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

    // The least positive float whose encoded level is at least `level`,
    // by bisection over the bit patterns (ordered as the floats are).
    static float LeastFloatReaching(double level) {
        uint32_t low = 0, high = kOne;  // EncodedLevel(1) = 255 reaches every level asked
        while (low < high) {
            const uint32_t middle = low + (high - low) / 2;
            if (EncodedLevel(FromBits(middle)) >= level) high = middle;
            else low = middle + 1;
        }
        return FromBits(low);
    }

    std::array<float, 257> threshold_{};
    std::vector<uint8_t> start_;
};

const SrgbEncoder& Encoder() {
    static const SrgbEncoder encoder;
    return encoder;
}

}  // namespace

float StoredFloat(const uint8_t* bigEndian) {
    const uint32_t bits = uint32_t(bigEndian[0]) << 24 | uint32_t(bigEndian[1]) << 16 | uint32_t(bigEndian[2]) << 8 |
                          bigEndian[3];
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

uint8_t RoundLinear(float value) {
    if (!(value > 0.0f)) return 0;
    if (value >= 1.0f) return 255;
    return static_cast<uint8_t>(std::lrint(value * 255.0f));
}

uint8_t EncodeLinear(float value) {
    if (!(value > 0.0f)) return 0;
    if (value >= 1.0f) return 255;
    return Encoder().Encode(value);
}

void ReduceRow(const uint8_t* source, uint64_t step, uint32_t bytesPerSample, SampleReduction reduction,
               uint8_t* out, uint32_t count) {
    if (bytesPerSample == 1 || (reduction == SampleReduction::HighByte && bytesPerSample == 2)) {
        GatherSamples(source, step, bytesPerSample, out, count);
        return;
    }
    const uint64_t stride = step * bytesPerSample;
    if (bytesPerSample == 2 && step == 1) {
        decode::Kernels().round16(source, out, count);
        return;
    }
    if (bytesPerSample == 2) {
        for (uint32_t x = 0; x < count; ++x) {
            const uint8_t* s = source + x * stride;
            out[x] = RoundSample16(uint32_t(s[0]) << 8 | s[1]);
        }
        return;
    }
    if (reduction != SampleReduction::SrgbEncoded) {
        for (uint32_t x = 0; x < count; ++x) out[x] = RoundLinear(StoredFloat(source + x * stride));
        return;
    }
    const SrgbEncoder& encoder = Encoder();
    for (uint32_t x = 0; x < count; ++x) {
        const float v = StoredFloat(source + x * stride);
        out[x] = !(v > 0.0f) ? 0 : v >= 1.0f ? 255 : encoder.Encode(v);
    }
}

}  // namespace stratafile
