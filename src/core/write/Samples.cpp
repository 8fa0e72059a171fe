#include "write/Samples.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace stratafile::write {

namespace {

void StoreU16(uint8_t* out, uint16_t v) {
    out[0] = static_cast<uint8_t>(v >> 8);
    out[1] = static_cast<uint8_t>(v);
}

void StoreF32(uint8_t* out, float v) {
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    out[0] = static_cast<uint8_t>(bits >> 24);
    out[1] = static_cast<uint8_t>(bits >> 16);
    out[2] = static_cast<uint8_t>(bits >> 8);
    out[3] = static_cast<uint8_t>(bits);
}

const std::array<float, 256>& SrgbToLinear() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            t[i] = static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    return table;
}

// A sample of the caller's as a fraction of its range (32-bit as it is).
float Fraction(const uint8_t* sample, uint32_t sampleBytes) {
    switch (sampleBytes) {
        case 1: return *sample / 255.0f;
        case 2: {
            uint16_t v;
            std::memcpy(&v, sample, 2);
            return v / 65535.0f;
        }
        default: {
            float v;
            std::memcpy(&v, sample, 4);
            return v;
        }
    }
}

void StoreFraction(uint8_t* out, float v, uint16_t depth) {
    if (depth == 32) return StoreF32(out, v);
    const float clamped = v < 0 ? 0.0f : v > 1 ? 1.0f : v;  // NaN stays NaN: the cast below is guarded
    if (depth == 8) {
        *out = clamped == clamped ? static_cast<uint8_t>(std::lround(clamped * 255.0f)) : 0;
    } else {
        StoreU16(out, clamped == clamped ? static_cast<uint16_t>(std::lround(clamped * 65535.0f)) : 0);
    }
}

// The slow, general form: any source width, matting, the sRGB curve.
void GeneralRow(const Pixels& pixels, const SampleRule& rule, uint16_t depth, const uint8_t* row, uint8_t* out) {
    const uint32_t step = pixels.channels * pixels.sampleBytes;
    const uint32_t bytes = SampleBytes(depth);
    const bool linear = rule.srgbToLinear && pixels.sampleBytes == 1 && depth == 32;
    for (uint32_t x = 0; x < pixels.width; ++x) {
        const uint8_t* pixel = row + uint64_t(x) * step;
        const uint8_t* sample = pixel + uint64_t(rule.source) * pixels.sampleBytes;
        float v = linear ? SrgbToLinear()[*sample] : Fraction(sample, pixels.sampleBytes);
        if (rule.invert) v = 1.0f - v;
        if (rule.matteAlpha >= 0) {
            const float a = Fraction(pixel + uint64_t(rule.matteAlpha) * pixels.sampleBytes, pixels.sampleBytes);
            v = v * a + (1.0f - a);
        }
        StoreFraction(out + uint64_t(x) * bytes, v, depth);
    }
}

}  // namespace

void ExtractRow(const Pixels& pixels, const SampleRule& rule, uint16_t depth, uint32_t y, uint8_t* out) {
    const uint32_t width = pixels.width;
    if (rule.source < 0) {
        switch (depth) {
            case 8: std::memset(out, 0xFF, width); break;
            case 16: std::memset(out, 0xFF, uint64_t(width) * 2); break;
            default:
                for (uint32_t x = 0; x < width; ++x) StoreF32(out + uint64_t(x) * 4, 1.0f);
        }
        return;
    }
    const uint8_t* row = pixels.rows ? pixels.rows[y] : pixels.data + uint64_t(y) * pixels.rowStride;
    const uint32_t channels = pixels.channels;
    const uint32_t s = static_cast<uint32_t>(rule.source);
    if (rule.matteAlpha < 0) {
        if (pixels.sampleBytes == 1 && depth == 8) {
            const uint8_t flip = rule.invert ? 0xFF : 0;
            const uint8_t* p = row + s;
            if (channels == 1) {
                for (uint32_t x = 0; x < width; ++x) out[x] = p[x] ^ flip;
            } else {
                for (uint32_t x = 0; x < width; ++x) out[x] = p[uint64_t(x) * channels] ^ flip;
            }
            return;
        }
        if (pixels.sampleBytes == 2 && depth == 16) {
            const uint16_t flip = rule.invert ? 0xFFFF : 0;
            for (uint32_t x = 0; x < width; ++x) {
                uint16_t v;
                std::memcpy(&v, row + (uint64_t(x) * channels + s) * 2, 2);
                StoreU16(out + uint64_t(x) * 2, v ^ flip);
            }
            return;
        }
        if (pixels.sampleBytes == 1 && depth == 16) {
            const uint16_t flip = rule.invert ? 0xFFFF : 0;
            for (uint32_t x = 0; x < width; ++x) {
                StoreU16(out + uint64_t(x) * 2, static_cast<uint16_t>(row[uint64_t(x) * channels + s] * 257u) ^ flip);
            }
            return;
        }
        if (pixels.sampleBytes == 4 && depth == 32 && !rule.invert) {
            for (uint32_t x = 0; x < width; ++x) {
                float v;
                std::memcpy(&v, row + (uint64_t(x) * channels + s) * 4, 4);
                StoreF32(out + uint64_t(x) * 4, v);
            }
            return;
        }
    }
    GeneralRow(pixels, rule, depth, row, out);
}

}  // namespace stratafile::write
