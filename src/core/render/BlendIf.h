#pragma once
// Blend-if: a layer's pixels show by how their own values ("this layer")
// and the values below them ("underlying layer") fall within the stored
// ranges, each range a ramp up from black low to black high and down from
// white low to white high (the split sliders' fuzziness).

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "BlendModes.h"
#include "stratafile/LayerRecord.h"

namespace stratafile {

class BlendIf {
public:
    // Nothing for the full range, and for documents it is not drawn in
    // (CMYK, whose ranges are of ink; Lab, whose ranges of a and b are not
    // applied; multichannel).
    static std::optional<BlendIf> Of(const AdvancedBlending& blending, BlendSpace space, uint16_t documentMode);
    // RGB, grey and duotone documents: their ranges are of the values drawn.
    static bool Drawn(uint16_t documentMode);

    // alpha[i] *= what the ranges let through of pixel i, its source and
    // backdrop colours `source` and `backdrop` (BlendChannels values each).
    void Apply(const float* source, const float* backdrop, float* alpha, uint32_t count) const;

private:
    using Ramp = std::array<float, 256>;
    // One (source, backdrop) pair per value tested: RGB's grey then each
    // channel; grey's one channel.
    struct Test {
        int channel;  // -1: the grey of RGB
        Ramp source, backdrop;
    };
    std::vector<Test> tests_;
    unsigned channels_ = 1;
};

// The share 0 to 1 a range lets through of the 8-bit value v.
float RangeWeight(const std::array<uint8_t, 4>& range, uint32_t v);

}  // namespace stratafile
