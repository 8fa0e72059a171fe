#pragma once
// 16- and 32-bit samples brought to 8 bits: rounded, with 32-bit colour
// (linear light) encoded with the sRGB curve where it is shown, for the 8-bit
// images of every depth, the layers and the renderer alike; or, for load()'s
// raw 16-bit composite, by the high byte.

#include <cstdint>

namespace stratafile {

enum class SampleReduction : uint8_t {
    HighByte,     // 16-bit: the high byte; 32-bit: as Rounded
    Rounded,      // 16-bit: v * 255 / 65535 rounded; 32-bit: clamped to 0..1, times 255, rounded
    SrgbEncoded,  // 16-bit: as Rounded; 32-bit: clamped, encoded with the sRGB curve, rounded
};

// (v * 255 + 32767) / 65535: 32768 is 128, 65535 is 255. Formed without
// the division (t / 65535 is (t + t / 65536 + 1) / 65536 for every t it
// meets), so that rows of it vectorise.
inline uint8_t RoundSample16(uint32_t v) {
    const uint32_t t = v * 255 + 32767;
    return static_cast<uint8_t>((t + (t >> 16) + 1) >> 16);
}

// A linear value clamped to 0..1 and rounded to 8 bits; NaN is 0.
uint8_t RoundLinear(float value);
// A linear value clamped to 0..1, encoded with the sRGB curve and rounded to
// 8 bits, through tables rather than a power per sample; NaN is 0.
uint8_t EncodeLinear(float value);

// A big-endian 32-bit float as stored.
float StoredFloat(const uint8_t* bigEndian);

// Keeps every `step`-th of `bytesPerSample`-byte big-endian samples, each
// brought to 8 bits by `reduction` (8-bit samples are kept as they are).
void ReduceRow(const uint8_t* source, uint64_t step, uint32_t bytesPerSample, SampleReduction reduction,
               uint8_t* out, uint32_t count);

}  // namespace stratafile
