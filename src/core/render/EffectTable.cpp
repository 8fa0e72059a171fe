#include "EffectTable.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "BevelEmboss.h"
#include "Boxes.h"
#include "Fills.h"
#include "RenderContext.h"
#include "Satin.h"
#include "StyleSources.h"

namespace stratafile {

namespace {

// An effect's source with its alpha times a mask's.
class HiddenSource final : public RenderSource {
public:
    HiddenSource(const RenderSource& effect, const RenderSource& mask, unsigned colors)
        : effect_(effect), mask_(mask), colors_(colors) {}
    Extent Covers() const override { return effect_.Covers().Intersect(mask_.Covers()); }
    void Row(uint32_t y, uint32_t x, uint32_t count, float* color, float* alpha) const override {
        effect_.Row(y, x, count, color, alpha);
        std::vector<float> unused(size_t(count) * colors_), m(count);
        mask_.Row(y, x, count, unused.data(), m.data());
        for (uint32_t i = 0; i < count; ++i) alpha[i] *= m[i];
    }

private:
    const RenderSource& effect_;
    const RenderSource& mask_;
    unsigned colors_;
};

}  // namespace

void EffectPass::Draw(const RenderSource& source, const EffectCommon& effect) const {
    const CompositeStep step =
        render.Step(render.EffectMode(index, effect.blendMode), float(effect.opacity) * opacity, preserveAlpha);
    if (!hide) return Composite(canvas, source, step, render.threads);
    Composite(canvas, HiddenSource(source, *hide, std::max(4u, render.colors)), step, render.threads);
}

void EffectPass::DrawCoverage(const Plane& coverage, const EffectCommon& effect, bool knockedOut) const {
    const GridPlane grid = CoveragePlane(coverage);
    const CoverageSource colored(render.grid, render.space, BlendColor(effect.color, render.style), grid);
    if (!knockedOut) return Draw(colored, effect);
    Draw(KnockedOutSource(colored, cover, render.space, fade, &content), effect);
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

// Whether the effect's coverage was worked out; where its working planes
// would pass the render's bound on a layer's planes, it is noted as not drawn.
bool Worked(const EffectPass& pass, const std::optional<Plane>& coverage, const char* name) {
    if (coverage) return true;
    pass.render.Note(pass.index, RenderNote::Kind::StoredPixelsOnly,
                     std::string("its ") + name + " is not drawn: it is too large to draw");
    return false;
}

void DrawShape(const EffectPass& pass, const std::optional<Plane>& coverage, const EffectCommon& effect,
               const char* name, bool knockedOut = false) {
    if (Worked(pass, coverage, name)) pass.DrawCoverage(*coverage, effect, knockedOut);
}

void DrawDropShadow(const EffectPass& pass, const DropShadow& d) {
    DrawShape(pass, ShadowCoverage(pass.shape, d, pass.render.GlobalAngle(), Clip(pass), pass.render.maxPlaneBytes),
              d, "drop shadow", d.knockedOut);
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
    pass.Draw(ShapedSource(pass.Area(), fill), o);
}

void DrawGradientOverlay(const EffectPass& pass, const GradientOverlay& o) {
    const LayerFill gradient{o.gradient};
    const FillSource fill(pass.render.grid, pass.render.space, gradient, pass.layer.Bounds(), nullptr, 255,
                          pass.render.style);
    pass.Draw(ShapedSource(pass.Area(), fill), o);
}

// Over the layer's shape; fill opacity fades the pixels, not the effects.
void DrawColorOverlay(const EffectPass& pass, const ColorOverlay& o) {
    pass.Draw(RecoloredSource(pass.Area(), pass.render.space, BlendColor(o.color, pass.render.style)), o);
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

// Satin and bevel are Photoshop's own drawing, matched on its composites
// but not exactly: they are drawn and noted as approximated.
void DrawSatin(const EffectPass& pass, const Satin& s) {
    const std::optional<Plane> coverage = SatinCoverage(pass.shape, s, Clip(pass), pass.render.maxPlaneBytes);
    if (!Worked(pass, coverage, "satin")) return;
    pass.render.Note(pass.index, RenderNote::Kind::StoredPixelsOnly, "its satin is approximated");
    pass.DrawCoverage(*coverage, s);
}

// The shadow under the highlight, each with its own mode, opacity and colour.
void DrawBevel(const EffectPass& pass, const BevelEmboss& b) {
    const Light light = b.useGlobalLight ? Light{double(pass.render.GlobalAngle()), double(pass.render.GlobalAltitude())}
                                         : Light{b.angle, b.altitude};
    const std::optional<BevelPlanes> planes =
        BevelShading(pass.shape, b, light, Clip(pass), pass.render.maxPlaneBytes);
    if (!planes) {
        pass.render.Note(pass.index, RenderNote::Kind::StoredPixelsOnly,
                         "its bevel and emboss is not drawn: it is too large to draw");
        return;
    }
    std::string leftOut;
    if (b.shapeContour) leftOut = "its contour";
    if (b.texture) leftOut += std::string(leftOut.empty() ? "" : " and ") + "its texture";
    pass.render.Note(pass.index, RenderNote::Kind::StoredPixelsOnly,
                     "its bevel and emboss is approximated" + (leftOut.empty() ? "" : ", " + leftOut + " left out"));
    EffectCommon shadow = b.shadow;
    shadow.enabled = b.enabled;
    if (!planes->shadow.values.empty()) pass.DrawCoverage(planes->shadow, shadow);
    if (!planes->highlight.values.empty()) pass.DrawCoverage(planes->highlight, b);
}

int64_t BevelMargin(const BevelEmboss& b, int32_t) { return BevelReach(b); }

// A stroke's paint over its coverage: its colour, or a gradient's or
// pattern's pixels. A gradient aligned with the layer spans the layer's box
// grown to the middle of the stroke's reach outside it (the closest to
// Photoshop's on its own gradient strokes). `knockedOut`: the outside side,
// drawn under the layer's pixels and hidden by them.
void DrawStrokeSide(const EffectPass& pass, const Stroke& s, const Plane& coverage, bool knockedOut) {
    if (coverage.values.empty()) return;
    if (!s.paint) return pass.DrawCoverage(coverage, s, knockedOut);
    const PatternImage* pattern = nullptr;
    LayerFill fill;
    if (const auto* gradient = std::get_if<GradientFill>(&*s.paint)) {
        fill.content = *gradient;
    } else {
        const PatternFill& tiles = std::get<PatternFill>(*s.paint);
        const PatternLookup& found = pass.render.Pattern(tiles.id);
        if (!found.image) {
            pass.render.Note(pass.index, RenderNote::Kind::StoredPixelsOnly,
                             "its pattern stroke is not drawn: " + found.problem);
            return;
        }
        pattern = &*found.image;
        fill.content = tiles;
    }
    const double reach = s.position == StrokePosition::Outside  ? s.size
                         : s.position == StrokePosition::Centre ? s.size / 2
                                                                : 0;
    const Box& bounds = pass.layer.Bounds();
    const bool boxed = bounds.Width() != 0 && bounds.Height() != 0;  // else the canvas
    const Box reference = boxed ? Grow(bounds, int32_t(std::min(reach, kMaxStrokeSize) / 2)) : bounds;
    const GridPlane grid = CoveragePlane(coverage);
    const CoverageSource shape(pass.render.grid, pass.render.space, {1, 1, 1, 1}, grid);
    const FillSource paint(pass.render.grid, pass.render.space, fill, reference, nullptr, 255, pass.render.style,
                           pattern);
    const ShapedSource painted(shape, paint);
    if (!knockedOut) return pass.Draw(painted, s);
    pass.Draw(KnockedOutSource(painted, pass.cover, pass.render.space, pass.fade, &pass.content), s);
}

// The outside side goes under the layer's pixels, which hide it as far as
// they cover: the two add up as disjoint parts of the layer. The inside side
// goes over them.
void DrawStroke(const EffectPass& pass, const Stroke& s, StrokeSide side) {
    const std::optional<StrokePlanes> planes =
        StrokeSides(pass.shape, s, side, Clip(pass), pass.render.maxPlaneBytes);
    if (!planes) {
        pass.render.Note(pass.index, RenderNote::Kind::StoredPixelsOnly, "its stroke is not drawn: it is too large to draw");
        return;
    }
    if (side == StrokeSide::Outside) DrawStrokeSide(pass, s, planes->outside, true);
    else DrawStrokeSide(pass, s, planes->inside, false);
}

void DrawStrokeOutside(const EffectPass& pass, const Stroke& s) { DrawStroke(pass, s, StrokeSide::Outside); }
void DrawStrokeInside(const EffectPass& pass, const Stroke& s) {
    if (&s != pass.composed) DrawStroke(pass, s, StrokeSide::Inside);
}

int64_t StrokeMargin(const Stroke& s, int32_t) { return int64_t(std::min(s.size, kMaxStrokeSize)) + 1; }

template <typename T>
struct IsList : std::false_type {};
template <typename T>
struct IsList<std::vector<T>> : std::true_type {};

// A row for the effect held in `Member` (one, or a list of them), drawn by
// `Draw`, reaching `Margin` past the layer's pixels (nullptr: within them);
// both take the effect's own type.
template <auto Member, auto Draw, auto Margin = nullptr>
constexpr EffectRule Row(EffectPlace place, bool shaped, const char* name) {
    using Held = std::remove_cvref_t<decltype(std::declval<const LayerEffects&>().*Member)>;
    using Effect = typename Held::value_type;
    EffectRule rule{};
    if constexpr (IsList<Held>::value) {
        rule.count = [](const LayerEffects& fx) { return std::min((fx.*Member).size(), kMostOfAKind); };
        rule.more = [](const LayerEffects& fx) { return (fx.*Member).size() > kMostOfAKind; };
        // The first in the file is on top: drawn last.
        rule.on = [](const LayerEffects& fx, size_t i) -> const EffectCommon* {
            const auto& list = fx.*Member;
            const size_t n = std::min(list.size(), kMostOfAKind);
            if (i >= n) return nullptr;
            const Effect& effect = list[n - 1 - i];
            return effect.enabled ? &effect : nullptr;
        };
    } else {
        rule.count = [](const LayerEffects& fx) -> size_t { return (fx.*Member).has_value(); };
        rule.on = [](const LayerEffects& fx, size_t i) -> const EffectCommon* {
            const auto& effect = fx.*Member;
            return i == 0 && effect && effect->enabled ? &*effect : nullptr;
        };
    }
    rule.place = place;
    rule.shaped = shaped;
    rule.name = name;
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
constexpr auto Interior = EffectPlace::Interior;
constexpr auto Over = EffectPlace::OverPixels;

// The effects in the order they stack, bottom first: shadows, outer glows
// and the outside of strokes under the layer's pixels; over them the
// overlays as Photoshop lists them (pattern lowest, colour on top), satin
// and inner glow, the interior effects, then (over a shape's own stroke)
// inner shadow, the inside of strokes, and bevel and emboss on top.
//
// To draw another effect: give LayerEffects its member, write its Draw (and,
// when it reaches past the layer's pixels, its Margin) above, and add its
// row here at its place in the stack. `kShape` effects are drawn from the
// layer's transparency at document size, which is loaded once when any is on.
constexpr std::array kEffectRules = {
    Row<&LayerEffects::dropShadows, DrawDropShadow, DropShadowMargin>(Under, kShape, "drop shadows"),
    Row<&LayerEffects::outerGlow, DrawOuterGlow, GlowMargin>(Under, kShape, "outer glows"),
    Row<&LayerEffects::strokes, DrawStrokeOutside, StrokeMargin>(Under, kShape, "strokes"),
    Row<&LayerEffects::patternOverlay, DrawPatternOverlay>(Interior, kNoShape, "pattern overlays"),
    Row<&LayerEffects::gradientOverlays, DrawGradientOverlay>(Interior, kNoShape, "gradient overlays"),
    Row<&LayerEffects::colorOverlays, DrawColorOverlay>(Interior, kNoShape, "colour overlays"),
    Row<&LayerEffects::satin, DrawSatin>(Interior, kShape, "satins"),
    Row<&LayerEffects::innerGlow, DrawInnerGlow>(Interior, kShape, "inner glows"),
    Row<&LayerEffects::innerShadows, DrawInnerShadow>(Over, kShape, "inner shadows"),
    Row<&LayerEffects::strokes, DrawStrokeInside>(Over, kShape, "strokes"),
    Row<&LayerEffects::bevel, DrawBevel, BevelMargin>(Over, kShape, "bevels"),
};

}  // namespace

std::span<const EffectRule> EffectRules() { return kEffectRules; }

namespace {

template <typename Pick>
bool AnyOn(const LayerEffects* fx, Pick pick) {
    if (!fx) return false;
    return std::any_of(kEffectRules.begin(), kEffectRules.end(), [&](const EffectRule& rule) {
        if (!pick(rule)) return false;
        for (size_t i = 0; i < rule.count(*fx); ++i) {
            if (rule.on(*fx, i)) return true;
        }
        return false;
    });
}

}  // namespace

bool AnyEffectOn(const LayerEffects* fx, bool shapedOnly) {
    return AnyOn(fx, [&](const EffectRule& rule) { return rule.shaped || !shapedOnly; });
}

bool AnyOverlayOn(const LayerEffects* fx) {
    return AnyOn(fx, [](const EffectRule& rule) { return rule.place == Interior && !rule.shaped; });
}

bool AnyInnerEffectOn(const LayerEffects* fx) {
    return AnyOn(fx, [](const EffectRule& rule) { return rule.place != Under && rule.shaped; });
}

bool AnyEffectAt(const LayerEffects* fx, EffectPlace place) {
    return AnyOn(fx, [place](const EffectRule& rule) { return rule.place == place; });
}

const LayerEffects* DrawnEffects(const LayerRecord& layer) {
    if (!layer.effects || !layer.effects->enabled) return nullptr;
    const LayerEffects& fx = *layer.effects;
    return AnyEffectOn(&fx) || !fx.other.empty() ? &fx : nullptr;
}

int64_t EffectMargin(const LayerEffects& fx, int32_t globalAngle) {
    int64_t margin = 0;
    for (const EffectRule& rule : kEffectRules) {
        for (size_t i = 0; i < rule.count(fx) && rule.margin; ++i) {
            if (const EffectCommon* effect = rule.on(fx, i)) margin = std::max(margin, rule.margin(*effect, globalAngle));
        }
    }
    return margin;
}

const Stroke* DrawPixelsWithInsideStroke(const EffectPass& pass, const LayerEffects& fx, const CompositeStep& step) {
    if (AnyEffectAt(&fx, EffectPlace::Interior) || pass.shape.values.empty()) return nullptr;
    if (step.mode != BlendMode::Normal || step.blendIf || step.fill != 1.0f || pass.opacity <= 0) return nullptr;
    const float fill = Opacity(pass.layer.fillOpacity);
    if (std::abs(step.opacity - pass.opacity * fill) > 1e-4f) return nullptr;
    const Stroke* inside = nullptr;
    for (const Stroke& s : fx.strokes) {
        if (!s.enabled || s.position == StrokePosition::Outside) continue;
        if (inside) return nullptr;
        inside = &s;
    }
    for (const InnerShadow& d : fx.innerShadows) {
        if (d.enabled) return nullptr;
    }
    if (!inside || inside->paint || fx.strokes.size() > kMostOfAKind) return nullptr;
    const std::optional<BlendMode> mode = BlendModeFromKey(inside->blendMode);
    if (!mode || *mode != BlendMode::Normal) return nullptr;
    const std::optional<StrokePlanes> planes =
        StrokeSides(pass.shape, *inside, StrokeSide::InsideCoverage, Clip(pass), pass.render.maxPlaneBytes);
    // Too large, or of no width: drawn (and noted) as a stroke of its own.
    if (!planes || planes->inside.values.empty()) return nullptr;
    const GridPlane coverage = CoveragePlane(planes->inside);
    const GridPlane shape = CoveragePlane(pass.shape);
    const CoverageSource stroke(pass.render.grid, pass.render.space, BlendColor(inside->color, pass.render.style),
                                coverage);
    const CoverageSource shaped(pass.render.grid, pass.render.space, {1, 1, 1, 1}, shape);
    const StrokedPixelsSource pixels(pass.content, stroke, shaped, pass.render.space, float(inside->opacity), fill);
    CompositeStep own = step;
    own.opacity = pass.opacity;
    Composite(pass.canvas, pixels, own, pass.render.threads);
    return inside;
}

void DrawEffects(const EffectPass& pass, const LayerEffects& fx, EffectPlace place) {
    for (const EffectRule& rule : kEffectRules) {
        if (rule.place != place) continue;
        if (rule.more && rule.more(fx)) {
            pass.render.Note(pass.index, RenderNote::Kind::StoredPixelsOnly,
                             std::string("more than ") + std::to_string(kMostOfAKind) + " " + rule.name +
                                 ": only the first " + std::to_string(kMostOfAKind) + " are drawn");
        }
        for (size_t i = 0; i < rule.count(fx); ++i) {
            const EffectCommon* effect = rule.on(fx, i);
            if (!effect || (rule.shaped && pass.shape.values.empty())) continue;
            rule.draw(pass, *effect);
        }
    }
}

}  // namespace stratafile
