#pragma once
// Adjustment layers: what an adjustment's stored settings make of the colour
// below it. A kind that maps each colour value on its own is a table per
// channel; one that looks at the whole colour is a function over pixels.
// Both work on the canvas's 8-bit values in its own encoding (CMYK as the
// file stores it: 255 is no ink). A kind whose result jumps at a level
// (threshold, posterize) also has its rule on 16-bit values.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "render/BlendModes.h"
#include "stratafile/LayerRecord.h"

namespace stratafile {

using ToneTable = std::array<uint8_t, 256>;

struct Adjustment {
    // One table per colour value of a pixel; empty for a whole-colour kind.
    std::vector<ToneTable> tables;
    // Whole-colour kinds: `count` pixels from `in` to `out`, `stride` bytes
    // apart (the same in both); `out` may be `in`.
    std::function<void(const uint8_t* in, uint8_t* out, uint32_t count, uint32_t stride)> pixels;
    // Where the rule applied only comes near Photoshop's: what to note.
    std::string approximation;
    // The kinds whose result jumps: the same rule on a 16-bit document's own
    // values (65535 white, CMYK as stored), `stride` values apart, so that a
    // value beside a level falls on the side Photoshop puts it; 8-bit values
    // lose which side that is. Empty for the other kinds.
    std::function<void(const uint16_t* in, uint16_t* out, uint32_t count, uint32_t stride)> deep;

    // Pixels through the tables or the function.
    void Apply(const uint8_t* in, uint8_t* out, uint32_t count, uint32_t stride, unsigned colors) const;
};

// What a layer's stored blocks say: the kind's name, and its adjustment when
// it is read and can be applied in `space`, else why not.
struct AdjustmentSettings {
    std::string name;  // "curves", "levels", ...; empty when no block names a kind
    std::optional<Adjustment> adjustment;
    std::string problem;
};

// `profile`: the document's embedded ICC profile (or nothing), for the kinds
// that work in light.
AdjustmentSettings ReadAdjustment(const std::vector<StoredBlock>& blocks, BlendSpace space,
                                  std::span<const uint8_t> profile = {});

// The identity table.
ToneTable IdentityTable();

}  // namespace stratafile
