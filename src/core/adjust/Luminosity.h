#pragma once
// Luminosity as the non-separable blend modes take it, on 0..255 values:
// the adjustments that keep or set a pixel's luminosity share it.

#include <algorithm>

namespace stratafile {

inline constexpr float kLumWeights[3] = {0.3f, 0.59f, 0.11f};

inline float Lum(const float* c) { return kLumWeights[0] * c[0] + kLumWeights[1] * c[1] + kLumWeights[2] * c[2]; }

// `c` moved by `d` in every value, then clipped back into 0..255 towards
// its own luminosity: SetLum once the difference of luminosities is known.
inline void MoveToLum(float* c, float d) {
    for (int i = 0; i < 3; ++i) c[i] += d;
    const float lum = Lum(c), lo = std::min({c[0], c[1], c[2]}), hi = std::max({c[0], c[1], c[2]});
    for (int i = 0; i < 3; ++i) {
        if (lo < 0) c[i] = lum + (c[i] - lum) * lum / (lum - lo);
        if (hi > 255) c[i] = lum + (c[i] - lum) * (255 - lum) / (hi - lum);
    }
}

// `c` moved to luminosity `l`, its hue kept, clipped back into 0..255
// towards its own luminosity.
inline void SetLum(float* c, float l) { MoveToLum(c, l - Lum(c)); }

}  // namespace stratafile
