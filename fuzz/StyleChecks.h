#pragma once
// Checks shared by the fuzz targets: what the readers promise of what they give.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "stratafile/DocumentFormat.h"
#include "render/BevelEmboss.h"
#include "render/EffectTable.h"
#include "render/Effects.h"
#include "render/Fills.h"
#include "render/Satin.h"

namespace stratafile::fuzz {

// Well-formed UTF-8 with no surrogates: what the Unicode names promise.
inline bool ValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        const size_t length = lead < 0x80            ? 1
                              : (lead >> 5) == 6     ? 2
                              : (lead >> 4) == 14    ? 3
                              : (lead >> 3) == 30    ? 4
                                                     : 0;
        if (length == 0 || i + length > text.size()) return false;
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<uint8_t>(text[i + k]);
            if ((next >> 6) != 2) return false;
            code = code << 6 | (next & 0x3F);
        }
        const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return false;
        i += length;
    }
    return true;
}

// Fills and effect shapes from the file's values, drawn small: their sizes
// must stay within Photoshop's limits whatever the file says.
inline constexpr Box kStyleCanvas{0, 0, 6, 5};

inline void DrawSmallFill(const LayerFill& fill) {
    std::vector<uint8_t> out(size_t(kStyleCanvas.Width()) * kStyleCanvas.Height() * 5);
    DrawFill(fill, kStyleCanvas, kStyleCanvas, 4, out.data());
}

inline void DrawEffects(const LayerEffects& fx, int32_t globalAngle) {
    const Box canvas = kStyleCanvas;
    Plane alpha{Box{1, 1, 4, 5}, std::vector<uint8_t>(12, 0)};
    alpha.values[5] = 255;
    alpha.values[6] = 128;
    // However far an effect moves or spreads, it works over its box grown by
    // at most 1.5 times Photoshop's largest size (and a few pixels): its
    // planes' bytes are capped by that, whatever the distance. The most a
    // pixel takes is a stroke's: per side two distance planes, two places
    // and its coverage.
    constexpr uint64_t kGrowth = 2 * (375 + 5);
    constexpr uint64_t kPerPixel = 2 * (2 * sizeof(double) + 2 * sizeof(uint32_t) + 1) + 2;
    constexpr uint64_t kMaxWorkBytes = (3 + kGrowth) * (4 + kGrowth) * kPerPixel;
    auto check = [&](const std::optional<Plane>& p) {
        if (!p) {
            std::fprintf(stderr, "an effect's working planes outgrew their limits\n");
            std::abort();
        }
        if (p->values.size() != size_t(p->box.Width()) * p->box.Height() || p->box.Width() > 3 + kGrowth ||
            p->box.Height() > 4 + kGrowth) {
            std::fprintf(stderr, "an effect plane outgrew its limits\n");
            std::abort();
        }
    };
    // Effects of one kind differ only by their settings, each drawn by the
    // same code: two of each keep an input quick however many it holds (the
    // renderer's limit of a kind is what bounds a real render's work).
    static constexpr size_t kDrawnOfAKind = 2;
    static_assert(kDrawnOfAKind <= kMostOfAKind);
    auto drawn = [](const auto& list) { return std::span(list.data(), std::min(list.size(), kDrawnOfAKind)); };
    for (const std::optional<Box> clip : {std::optional<Box>{}, std::optional<Box>{canvas}}) {
        for (const Stroke& stroke : drawn(fx.strokes)) {
            // The renderer's sides whole, and the stroke alone where it is clipped.
            if (clip) {
                check(StrokeCoverage(alpha, stroke, clip, kMaxWorkBytes));
                continue;
            }
            for (const StrokeSide side : {StrokeSide::Outside, StrokeSide::Inside}) {
                const std::optional<StrokePlanes> planes = StrokeSides(alpha, stroke, side, clip, kMaxWorkBytes);
                if (!planes) check(std::nullopt);
                // A side of no width is left empty.
                const Plane& plane = side == StrokeSide::Outside ? planes->outside : planes->inside;
                if (!plane.values.empty()) check(plane);
            }
        }
        for (const DropShadow& shadow : drawn(fx.dropShadows)) {
            check(ShadowCoverage(alpha, shadow, globalAngle, clip, kMaxWorkBytes));
        }
        if (fx.outerGlow) check(GlowCoverage(alpha, *fx.outerGlow, clip, kMaxWorkBytes));
        if (fx.innerGlow) {
            check(InnerCoverage(alpha, InnerShape{0, 0, fx.innerGlow->spread, fx.innerGlow->size}, clip,
                                kMaxWorkBytes));
        }
        for (const InnerShadow& d : drawn(fx.innerShadows)) {
            const Offset o = ShadowOffset(d.useGlobalAngle ? globalAngle : d.angle, d.distance);
            check(InnerCoverage(alpha, InnerShape{o.x, o.y, d.spread, d.size}, clip, kMaxWorkBytes));
        }
        if (fx.satin) check(SatinCoverage(alpha, *fx.satin, clip, kMaxWorkBytes));
        if (fx.bevel) {
            // Over the renderer's bound on its planes a bevel is noted, not
            // drawn; within it, its planes fill the alpha's box grown by its reach.
            const BevelEmboss& bevel = *fx.bevel;
            const std::optional<BevelPlanes> planes =
                BevelShading(alpha, bevel, Light{double(globalAngle), bevel.altitude}, clip, kMaxWorkBytes);
            const int64_t reach = BevelReach(bevel);
            for (const Plane* p : planes ? std::initializer_list<const Plane*>{&planes->highlight, &planes->shadow}
                                         : std::initializer_list<const Plane*>{}) {
                if (p->values.empty()) continue;
                if (p->values.size() != size_t(p->box.Width()) * p->box.Height() ||
                    p->box.Width() > 4 + 2 * reach || p->box.Height() > 3 + 2 * reach) {
                    std::fprintf(stderr, "a bevel plane outgrew its limits\n");
                    std::abort();
                }
            }
        }
    }
    // The fills effects paint with.
    for (const GradientOverlay& overlay : drawn(fx.gradientOverlays)) DrawSmallFill(LayerFill{overlay.gradient});
    for (const Stroke& stroke : drawn(fx.strokes)) {
        if (const auto* gradient = stroke.paint ? std::get_if<GradientFill>(&*stroke.paint) : nullptr) {
            DrawSmallFill(LayerFill{*gradient});
        }
    }
}

inline void DrawStyles(const LayerRecord& layer, int32_t globalAngle) {
    if (layer.fill) DrawSmallFill(*layer.fill);
    if (layer.effects) DrawEffects(*layer.effects, globalAngle);
}

}  // namespace stratafile::fuzz
