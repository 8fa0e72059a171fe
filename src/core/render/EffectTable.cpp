#include "EffectTable.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "Fills.h"
#include "RenderContext.h"
#include "StyleSources.h"

namespace stratafile {

void EffectPass::Draw(const RenderSource& source, const EffectCommon& effect) const {
    Composite(canvas, source,
              render.Step(render.EffectMode(index, effect.blendMode), float(effect.opacity) * opacity, preserveAlpha),
              render.threads);
}

void EffectPass::DrawCoverage(const Plane& coverage, const EffectCommon& effect) const {
    const GridPlane grid = CoveragePlane(coverage);
    Draw(CoverageSource(render.grid, render.space, BlendColor(effect.color, render.style), grid), effect);
}

namespace {

// Where a shadow's light comes from.
double ShadowAngle(const DropShadow& shadow, int32_t globalAngle) {
    return shadow.useGlobalAngle ? globalAngle : shadow.angle;
}

// The document's rows and columns the target samples: effect shapes are
// worked out within them.
Box Clip(const EffectPass& pass) {
    const RenderGrid& grid = pass.render.grid;
    auto last = [](uint32_t samples, uint32_t step, uint32_t size) {
        return samples == 0 ? 0 : int32_t(std::min<uint64_t>(uint64_t(samples - 1) * step + 1, size));
    };
    return Box{0, 0, last(grid.target.Height(), grid.rowStep, grid.rows),
               last(grid.target.Width(), grid.columnStep, grid.columns)};
}

// The effect's coverage drawn, or, where its working planes would pass the
// render's bound on a layer's planes, noted as not drawn.
void DrawShape(const EffectPass& pass, const std::optional<Plane>& coverage, const EffectCommon& effect,
               const char* name) {
    if (!coverage) {
        pass.render.Note(pass.index, RenderNote::Kind::StoredPixelsOnly,
                         std::string("its ") + name + " is not drawn: it is too large to draw");
        return;
    }
    pass.DrawCoverage(*coverage, effect);
}

void DrawDropShadow(const EffectPass& pass, const DropShadow& d) {
    DrawShape(pass, ShadowCoverage(pass.shape, d, pass.render.GlobalAngle(), Clip(pass), pass.render.maxPlaneBytes),
              d, "drop shadow");
}

int64_t DropShadowMargin(const DropShadow& d, int32_t globalAngle) {
    const Offset o = ShadowOffset(ShadowAngle(d, globalAngle), std::min(d.distance, kMaxShadowDistance));
    return std::max(std::abs(o.x), std::abs(o.y)) + int64_t(std::min(d.size, kMaxShadowSize)) + 2;
}

void DrawOuterGlow(const EffectPass& pass, const Glow& g) {
    DrawShape(pass, GlowCoverage(pass.shape, g, Clip(pass), pass.render.maxPlaneBytes), g, "outer glow");
}

int64_t GlowMargin(const Glow& g, int32_t) { return int64_t(std::min(g.size, kMaxShadowSize)) + 2; }

void DrawPatternOverlay(const EffectPass& pass, const PatternOverlay& o) {
    const PatternLookup& found = pass.render.Pattern(o.pattern.id);
    if (!found.image) {
        pass.render.Note(pass.index, RenderNote::Kind::StoredPixelsOnly,
                         "its pattern overlay is not drawn: " + found.problem);
        return;
    }
    const LayerFill tiles{o.pattern};
    const FillSource fill(pass.render.grid, pass.render.space, tiles, pass.layer.Bounds(), nullptr, 255,
                          pass.render.style, &*found.image);
    pass.Draw(ShapedSource(pass.content, fill), o);
}

void DrawGradientOverlay(const EffectPass& pass, const GradientOverlay& o) {
    const LayerFill gradient{o.gradient};
    const FillSource fill(pass.render.grid, pass.render.space, gradient, pass.layer.Bounds(), nullptr, 255,
                          pass.render.style);
    pass.Draw(ShapedSource(pass.content, fill), o);
}

// Over the layer's shape; fill opacity fades the pixels, not the effects.
void DrawColorOverlay(const EffectPass& pass, const ColorOverlay& o) {
    pass.Draw(RecoloredSource(pass.content, pass.render.space, BlendColor(o.color, pass.render.style)), o);
}

void DrawInnerGlow(const EffectPass& pass, const Glow& g) {
    DrawShape(pass,
              InnerCoverage(pass.shape, InnerShape{0, 0, g.spread, g.size}, Clip(pass), pass.render.maxPlaneBytes),
              g, "inner glow");
}

void DrawInnerShadow(const EffectPass& pass, const InnerShadow& d) {
    const Offset o = ShadowOffset(ShadowAngle(d, pass.render.GlobalAngle()), d.distance);
    DrawShape(pass,
              InnerCoverage(pass.shape, InnerShape{o.x, o.y, d.spread, d.size}, Clip(pass), pass.render.maxPlaneBytes),
              d, "inner shadow");
}

void DrawStroke(const EffectPass& pass, const Stroke& s) {
    DrawShape(pass, StrokeCoverage(pass.shape, s, Clip(pass), pass.render.maxPlaneBytes), s, "stroke");
}

int64_t StrokeMargin(const Stroke& s, int32_t) { return int64_t(std::min(s.size, kMaxStrokeSize)) + 1; }

// A row for the effect held in `Member`, drawn by `Draw`, reaching `Margin`
// past the layer's pixels (nullptr: within them); both take the effect's own type.
template <auto Member, auto Draw, auto Margin = nullptr>
constexpr EffectRule Row(EffectPlace place, bool shaped) {
    using Effect = typename std::remove_cvref_t<decltype(std::declval<const LayerEffects&>().*Member)>::value_type;
    EffectRule rule{};
    rule.on = [](const LayerEffects& fx) -> const EffectCommon* {
        const auto& effect = fx.*Member;
        return effect && effect->enabled ? &*effect : nullptr;
    };
    rule.place = place;
    rule.shaped = shaped;
    if constexpr (Margin != nullptr) {
        rule.margin = [](const EffectCommon& e, int32_t globalAngle) {
            return Margin(static_cast<const Effect&>(e), globalAngle);
        };
    }
    rule.draw = [](const EffectPass& pass, const EffectCommon& e) { Draw(pass, static_cast<const Effect&>(e)); };
    return rule;
}

constexpr bool kShape = true, kNoShape = false;
constexpr auto Under = EffectPlace::UnderPixels;
constexpr auto Over = EffectPlace::OverPixels;

// The effects in the order they stack, bottom first: shadows and outer
// glows under the layer's pixels; over them the overlays as Photoshop lists
// them (pattern lowest, colour on top), then inner glow, inner shadow and
// stroke.
//
// To draw another effect: give LayerEffects its member, write its Draw (and,
// when it reaches past the layer's pixels, its Margin) above, and add its
// row here at its place in the stack. `kShape` effects are drawn from the
// layer's transparency at document size, which is loaded once when any is on.
constexpr std::array kEffectRules = {
    Row<&LayerEffects::dropShadow, DrawDropShadow, DropShadowMargin>(Under, kShape),
    Row<&LayerEffects::outerGlow, DrawOuterGlow, GlowMargin>(Under, kShape),
    Row<&LayerEffects::patternOverlay, DrawPatternOverlay>(Over, kNoShape),
    Row<&LayerEffects::gradientOverlay, DrawGradientOverlay>(Over, kNoShape),
    Row<&LayerEffects::colorOverlay, DrawColorOverlay>(Over, kNoShape),
    Row<&LayerEffects::innerGlow, DrawInnerGlow>(Over, kShape),
    Row<&LayerEffects::innerShadow, DrawInnerShadow>(Over, kShape),
    Row<&LayerEffects::stroke, DrawStroke, StrokeMargin>(Over, kShape),
};

}  // namespace

std::span<const EffectRule> EffectRules() { return kEffectRules; }

bool AnyEffectOn(const LayerEffects* fx, bool shapedOnly) {
    if (!fx) return false;
    return std::any_of(kEffectRules.begin(), kEffectRules.end(),
                       [&](const EffectRule& rule) { return (rule.shaped || !shapedOnly) && rule.on(*fx); });
}

const LayerEffects* DrawnEffects(const LayerRecord& layer) {
    if (!layer.effects || !layer.effects->enabled) return nullptr;
    const LayerEffects& fx = *layer.effects;
    return AnyEffectOn(&fx) || !fx.other.empty() ? &fx : nullptr;
}

int64_t EffectMargin(const LayerEffects& fx, int32_t globalAngle) {
    int64_t margin = 0;
    for (const EffectRule& rule : kEffectRules) {
        const EffectCommon* effect = rule.on(fx);
        if (effect && rule.margin) margin = std::max(margin, rule.margin(*effect, globalAngle));
    }
    return margin;
}

void DrawEffects(const EffectPass& pass, const LayerEffects& fx, EffectPlace place) {
    for (const EffectRule& rule : kEffectRules) {
        if (rule.place != place) continue;
        const EffectCommon* effect = rule.on(fx);
        if (!effect || (rule.shaped && pass.shape.values.empty())) continue;
        rule.draw(pass, *effect);
    }
}

}  // namespace stratafile
