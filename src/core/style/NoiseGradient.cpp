#include "style/NoiseGradient.h"

#include <algorithm>
#include <cmath>

#include "style/StyleColor.h"

namespace stratafile {

namespace {

double Finite(std::optional<double> value, double fallback) {
    return value && std::isfinite(*value) ? *value : fallback;
}

ColorModel ModelOf(const std::string* value) {
    if (value && *value == "HSBC") return ColorModel::HSB;
    if (value && *value == "LbCl") return ColorModel::Lab;
    return ColorModel::RGB;
}

// The four percentages of a 'Mnm ' or 'Mxm ' list, as fractions; missing or
// unreadable entries keep `fallback`.
std::array<double, 4> Range(const DescriptorValue& grad, const char* key, double fallback) {
    std::array<double, 4> out;
    out.fill(fallback);
    const auto* list = grad.List(key);
    if (!list) return out;
    for (size_t i = 0; i < out.size() && i < list->size(); ++i) {
        const DescriptorValue& v = (*list)[i];
        if (v.Is("long") || v.Is("doub") || v.Is("UntF") || v.Is("comp")) {
            out[i] = std::isfinite(v.number) ? std::clamp(v.number / 100, 0.0, 1.0) : fallback;
        }
    }
    return out;
}

// A component of `model` at fraction `f` of its scale, as StyleColor keeps
// components.
double Component(ColorModel model, size_t i, double f) {
    switch (model) {
        case ColorModel::HSB: return i == 0 ? f * 360 : f * 100;
        case ColorModel::Lab: return i == 0 ? f * 100 : -128 + f * 255;
        default: return f * 255;
    }
}

// The mean colour of the range in the document's channels: the range's
// colours taken on an even grid and averaged, as converted (hue and Lab are
// not linear in the channels, so the centre alone is not their mean).
StyleColor MeanColor(const NoiseGradient& noise, uint16_t mode) {
    constexpr int kSteps = 8;
    StyleColor mean;
    mean.model = noise.model;
    for (size_t i = 0; i < 3; ++i) {
        mean.components[i] = Component(noise.model, i, (noise.minimum[i] + noise.maximum[i]) / 2);
    }
    ConvertToDocument(mean, mode);
    std::array<double, 4> sum{};
    StyleColor sample;
    sample.model = noise.model;
    for (int a = 0; a < kSteps; ++a) {
        for (int b = 0; b < kSteps; ++b) {
            for (int c = 0; c < kSteps; ++c) {
                const int at[3] = {a, b, c};
                for (size_t i = 0; i < 3; ++i) {
                    const double f = noise.minimum[i] + (noise.maximum[i] - noise.minimum[i]) * (at[i] + 0.5) / kSteps;
                    sample.components[i] = Component(noise.model, i, f);
                }
                ConvertToDocument(sample, mode);
                for (size_t i = 0; i < 4; ++i) sum[i] += sample.levels[i];
            }
        }
    }
    for (size_t i = 0; i < 4; ++i) {
        mean.levels[i] = std::clamp(sum[i] / (kSteps * kSteps * kSteps), 0.0, 255.0);
        mean.channels[i] = static_cast<uint8_t>(std::lround(mean.levels[i]));
    }
    return mean;
}

}  // namespace

NoiseGradient ReadNoiseGradient(const DescriptorValue& grad, uint16_t mode) {
    NoiseGradient noise;
    noise.model = ModelOf(grad.Enum("ClrS"));
    noise.minimum = Range(grad, "Mnm ", 0);
    noise.maximum = Range(grad, "Mxm ", 1);
    // A range stored upside down is the same range.
    for (size_t i = 0; i < 4; ++i) {
        if (noise.minimum[i] > noise.maximum[i]) std::swap(noise.minimum[i], noise.maximum[i]);
    }
    // Roughness is stored in 4096ths.
    noise.roughness = std::clamp(Finite(grad.Number("Smth"), 2048) / 4096, 0.0, 1.0);
    const double seed = Finite(grad.Number("RndS"), 0);
    noise.seed = int64_t(std::clamp(seed, -2147483648.0, 4294967295.0));
    noise.restrictColors = grad.Bool("VctC").value_or(false);
    noise.addTransparency = grad.Bool("ShTr").value_or(false);
    noise.mean = MeanColor(noise, mode);
    noise.meanOpacity = noise.addTransparency ? (noise.minimum[3] + noise.maximum[3]) / 2 : 1;
    return noise;
}

}  // namespace stratafile
