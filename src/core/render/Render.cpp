// The layers composed bottom-up, one layer at a time: each layer's planes are
// loaded (decimated where its box lies on the target's grid), blended onto
// the canvas in parallel row bands, and freed before the next. Isolated
// groups and clipping groups compose into a canvas of their own extent.

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <variant>
#include <stdexcept>

#include "Canvas.h"
#include "Composite.h"
#include "threads/Cores.h"
#include "threads/ParallelBands.h"
#include "LayerBands.h"
#include "LayerPlanes.h"
#include "Effects.h"
#include "LayerTree.h"
#include "style/Patterns.h"
#include "SrgbCurve.h"
#include "StyleSources.h"
#include "load/DocumentLoad.h"
#include "render/RenderDocument.h"
#include "stratafile/PSDImage.h"
#include "stratafile/Render.h"

namespace stratafile {

const char* RenderNoteKindName(RenderNote::Kind kind) {
    return kind == RenderNote::Kind::Skipped ? "skipped" : "stored pixels only";
}

namespace {

constexpr const char* kFunction = "PSDImage::Render";
// A layer may reach past the image, but its planes are bounded by the
// image's size: a few bytes of record can claim a layer of any size.
constexpr uint64_t kMinPlaneBytes = 64ull << 20;
constexpr uint64_t kPlaneBytesPerPixel = 16;
// A banded layer's planes are decoded this many bytes of colour rows at a
// time: a band's planes stay in a core's cache while it is blended.
constexpr uint64_t kBandBytes = 256 * 1024;

struct Space {
    BlendSpace blend;
    TargetFormat withAlpha;
    TargetFormat flat;
};

std::optional<Space> SpaceOf(uint16_t mode) {
    switch (static_cast<ColorMode>(mode)) {
        case ColorMode::RGB:
        case ColorMode::Lab:
            return Space{BlendSpace::RGB, {"RGBA", 4, 4, RowWriterKind::InterleaveRGBA},
                         {"RGB", 4, 3, RowWriterKind::InterleaveRGB}};
        case ColorMode::Grayscale:
        case ColorMode::Duotone:
        case ColorMode::Multichannel:
            return Space{BlendSpace::Gray, {"LA", 4, 2, RowWriterKind::InterleaveLA}, {"L", 1, 1, RowWriterKind::Copy}};
        case ColorMode::CMYK: {
            const TargetFormat cmyk{"CMYK", 4, 4, RowWriterKind::InterleaveInvertedCMYK};
            return Space{BlendSpace::CMYK, cmyk, cmyk};
        }
        default: return std::nullopt;
    }
}

// Composes one layer's stored pixels a band of target rows at a time: each
// band's planes decoded, then blended, on the same thread.
class BandedLayer {
public:
    BandedLayer(Canvas& canvas, const RenderGrid& grid, BlendSpace space, const CompositeStep& step,
                const BandedPart& colour, const BandedPart* alpha, const BandedPart* mask, uint8_t maskDefault,
                uint32_t top)
        : canvas_(canvas), grid_(grid), space_(space), step_(step), colour_(colour), alpha_(alpha), mask_(mask),
          maskDefault_(maskDefault), top_(top) {
        const uint64_t rowBytes = uint64_t(colour.Shape().width) * colour.Shape().pixelSize;
        // Target rows per band: the plane rows they read fit the budget.
        const uint64_t planeRows = std::max<uint64_t>(1, kBandBytes / std::max<uint64_t>(1, rowBytes));
        bandRows_ = static_cast<uint32_t>(std::max<uint64_t>(1, planeRows * colour.Shape().stepY / grid.rowStep));
    }

    // Rows [first, last) of the layer's extent, from `top`.
    void Rows(uint32_t first, uint32_t last) {
        for (uint32_t y = top_ + first; y < top_ + last; y += bandRows_) {
            Band(y, std::min(top_ + last, y + bandRows_));
        }
    }

private:
    void Band(uint32_t y0, uint32_t y1) {
        colour_.Load(grid_, y0, y1, colourPlane_);
        if (alpha_) alpha_->Load(grid_, y0, y1, alphaPlane_);
        if (mask_) mask_->Load(grid_, y0, y1, maskPlane_);
        const LayerSource source(grid_, space_, colourPlane_, alpha_ ? &alphaPlane_ : nullptr,
                                 mask_ ? &maskPlane_ : nullptr, maskDefault_);
        CompositeRows(canvas_, source, step_, y0, y1);
    }

    Canvas& canvas_;
    const RenderGrid& grid_;
    const BlendSpace space_;
    const CompositeStep& step_;
    const BandedPart& colour_;
    const BandedPart* alpha_;
    const BandedPart* mask_;
    const uint8_t maskDefault_;
    const uint32_t top_;
    uint32_t bandRows_ = 1;
    GridPlane colourPlane_, alphaPlane_, maskPlane_;
};

class Renderer {
public:
    Renderer(const PSDImage& document, const RenderRequest& request, const RenderGrid& grid, BlendSpace space,
             uint64_t maxPlaneBytes)
        : document_(document),
          layers_(document.SectionData().layers),
          hidden_(request.hidden.begin(), request.hidden.end()),
          grid_(grid),
          space_(space),
          colours_(BlendChannels(space)),
          threads_(request.threads == 0 ? AvailableCores() : request.threads),
          maxPlaneBytes_(maxPlaneBytes),
          style_{document.Header().mode == static_cast<uint16_t>(ColorMode::Lab), document.Header().depth == 32,
                 document.Header().depth == 16} {}

    void DrawLevel(Canvas& canvas, const std::vector<RenderNode>& nodes) {
        for (const RenderNode& node : nodes) DrawNode(canvas, node);
    }

    std::vector<RenderNote> TakeNotes() { return std::move(notes_); }

    // The target pixels these nodes may have drawn on.
    Extent Covered(const std::vector<RenderNode>& nodes) const {
        Extent e;
        for (const RenderNode& node : nodes) e = e.Union(ExtentOf(node));
        return e.Intersect(grid_.target);
    }

private:
    bool Shown(uint32_t index) const { return layers_[index].visible && !hidden_.count(index); }

    void Note(uint32_t index, RenderNote::Kind kind, std::string reason) {
        notes_.push_back(RenderNote{index, kind, std::move(reason)});
    }

    BlendMode ModeOf(uint32_t index) {
        const auto& key = layers_[index].BlendMode();
        if (auto mode = BlendModeFromKey(key)) return *mode;
        Note(index, RenderNote::Kind::StoredPixelsOnly,
             "blend mode '" + std::string(key.begin(), key.end()) + "' is not known: drawn as normal");
        return BlendMode::Normal;
    }

    static float Opacity(uint8_t v) { return v / 255.0f; }

    CompositeStep Step(BlendMode mode, float opacity, bool preserveAlpha = false) const {
        return CompositeStep{mode, space_, opacity, preserveAlpha, grid_.columnStep, grid_.rowStep};
    }

    // The target pixels a node may draw on.
    Extent ExtentOf(const RenderNode& node) const {
        if (!node.group) return LayerExtent(layers_[node.index]);
        Extent e;
        for (const RenderNode& child : node.children) e = e.Union(ExtentOf(child));
        return e;
    }

    void DrawNode(Canvas& canvas, const RenderNode& node) {
        if (!Shown(node.index)) return;
        if (node.clipped.empty()) {
            if (node.group) DrawGroup(canvas, node);
            else DrawLayer(canvas, node.index, Step(ModeOf(node.index), LayerOpacity(node.index)),
                           Opacity(layers_[node.index].opacity));
            return;
        }
        // A clipping group: the base and the layers clipped to it compose
        // alone, then onto the canvas by the base's mode and opacity.
        const Extent extent = canvas.extent.Intersect(ExtentOf(node));
        if (extent.Empty()) return;
        Canvas group = MakeCanvas(extent, colours_);
        const LayerRecord& base = layers_[node.index];
        if (node.group) {
            DrawGroup(group, node, /*asBase=*/true);
        } else {
            DrawLayer(group, node.index, Step(BlendMode::Normal, Opacity(base.fillOpacity)), 1.0f);
        }
        for (uint32_t index : node.clipped) {
            if (!Shown(index)) continue;
            if (layers_[index].kind == LayerKind::Group) continue;
            DrawLayer(group, index, Step(ModeOf(index), LayerOpacity(index), true), Opacity(layers_[index].opacity));
        }
        BlendMode mode = ModeOf(node.index);
        if (mode == BlendMode::PassThrough) mode = BlendMode::Normal;
        Composite(canvas, CanvasSource(group), Step(mode, Opacity(base.opacity)), threads_);
    }

    float LayerOpacity(uint32_t index) const {
        return Opacity(layers_[index].opacity) * Opacity(layers_[index].fillOpacity);
    }

    // The layer's mask plane when it has an enabled one; `fallback` its
    // value outside the plane (255 without a mask).
    std::optional<GridPlane> MaskOf(uint32_t index, uint8_t& fallback) {
        fallback = 255;
        const LayerRecord& layer = layers_[index];
        if (!layer.mask || layer.mask->Disabled()) return std::nullopt;
        fallback = layer.mask->defaultColor;
        return LoadPlane(index, LayerPart::Mask);
    }

    std::optional<GridPlane> LoadPlane(uint32_t index, LayerPart part) {
        return LoadGridPlane(document_, index, part, grid_, threads_, maxPlaneBytes_);
    }

    void DrawGroup(Canvas& canvas, const RenderNode& node, bool asBase = false) {
        const LayerRecord& group = layers_[node.index];
        const BlendMode mode = asBase ? BlendMode::Normal : ModeOf(node.index);
        const float opacity = asBase ? 1.0f : Opacity(group.opacity);
        uint8_t fallback = 255;
        std::optional<GridPlane> maskPlane;
        try {
            maskPlane = MaskOf(node.index, fallback);
        } catch (const PSDReaderException& error) {
            Note(node.index, RenderNote::Kind::StoredPixelsOnly, "its mask could not be read: " + error.message);
            fallback = 255;
        }
        const bool masked = maskPlane || fallback != 255;
        const MaskSource mask(grid_, maskPlane ? &*maskPlane : nullptr, fallback);
        if (mode == BlendMode::PassThrough && !asBase) {
            if (opacity == 1.0f && !masked) {
                DrawLevel(canvas, node.children);
                return;
            }
            // What the contents did to the canvas, faded by the group's opacity and mask.
            const Extent extent = canvas.extent.Intersect(ExtentOf(node));
            if (extent.Empty()) return;
            // Only the contents' extent can change: keep what lies there.
            Canvas before = MakeCanvas(extent, canvas.colours);
            for (uint32_t y = extent.y0; y < extent.y1; ++y) {
                const uint8_t* p = canvas.At(extent.x0, y);
                uint8_t* q = before.At(extent.x0, y);
                for (uint32_t x = extent.x0; x < extent.x1; ++x, p += canvas.stride, q += before.stride) {
                    std::copy_n(p, canvas.colours, q);
                    q[before.alphaAt] = p[canvas.alphaAt];
                }
            }
            DrawLevel(canvas, node.children);
            CrossFade(canvas, before, opacity, masked ? &mask : nullptr, threads_);
            return;
        }
        const Extent extent = canvas.extent.Intersect(ExtentOf(node));
        if (extent.Empty()) return;
        Canvas contents = MakeCanvas(extent, colours_);
        DrawLevel(contents, node.children);
        const BlendMode composite = mode == BlendMode::PassThrough ? BlendMode::Normal : mode;
        Composite(canvas, CanvasSource(contents, masked ? &mask : nullptr), Step(composite, opacity),
                  threads_);
    }

    // Colour planes without alpha (CMYK's, grey's as "L") take it from the
    // layer's transparency plane.
    bool NeedsTransparency(const GridPlane& colour) const {
        return space_ == BlendSpace::CMYK || std::string(colour.imagingMode) == "L";
    }

    // A layer of stored pixels, composed a band at a time on every thread
    // (see BandedLayer). False, with nothing drawn, where a part is ZIP data,
    // which would be inflated again for every band: that layer is loaded whole.
    // Decoding after the plans are checked fails only when the file changes
    // under the render, which may leave the layer part drawn.
    bool DrawBanded(Canvas& canvas, uint32_t index, const CompositeStep& step) {
        const LayerRecord& layer = layers_[index];
        const std::optional<BandedPart> colour =
            BandedPart::Plan(document_, index, LayerPart::Color, grid_, maxPlaneBytes_);
        if (!colour) return true;
        std::optional<BandedPart> alpha, mask;
        if (NeedsTransparency(colour->Shape())) {
            alpha = BandedPart::Plan(document_, index, LayerPart::Transparency, grid_, maxPlaneBytes_);
        }
        uint8_t fallback = 255;
        if (layer.mask && !layer.mask->Disabled()) {
            fallback = layer.mask->defaultColor;
            mask = BandedPart::Plan(document_, index, LayerPart::Mask, grid_, maxPlaneBytes_);
        }
        if (colour->Inflates() || (alpha && alpha->Inflates()) || (mask && mask->Inflates())) return false;
        const Extent area = canvas.extent.Intersect(LayerExtent(layer));
        if (area.Empty()) return true;
        RunBands(area.Height(), CompositeThreads(threads_, area), [&] {
            return BandedLayer(canvas, grid_, space_, step, *colour, alpha ? &*alpha : nullptr, mask ? &*mask : nullptr,
                               fallback, area.y0);
        });
        return true;
    }

    // The effects of a layer that this renderer draws, when their switch is on.
    static const LayerEffects* DrawnEffects(const LayerRecord& layer) {
        if (!layer.effects || !layer.effects->enabled) return nullptr;
        const LayerEffects& fx = *layer.effects;
        return DrawnEffectsOn(&fx) || !fx.other.empty() ? &fx : nullptr;
    }

    // The document's light (resource 1037), 120 degrees without one.
    int32_t GlobalAngle() const { return document_.GlobalAngle().value_or(120); }
    // Where a shadow's light comes from.
    double ShadowAngle(const DropShadow& shadow) const {
        return shadow.useGlobalAngle ? GlobalAngle() : shadow.angle;
    }

    // How far past its pixels a layer's stroke and shadow may draw.
    int64_t EffectMargin(const LayerRecord& layer) const {
        const LayerEffects* fx = DrawnEffects(layer);
        if (!fx) return 0;
        int64_t margin = 0;
        if (fx->stroke && fx->stroke->enabled) margin = int64_t(std::min(fx->stroke->size, kMaxStrokeSize)) + 1;
        if (fx->dropShadow && fx->dropShadow->enabled) {
            const DropShadow& d = *fx->dropShadow;
            const Offset o = ShadowOffset(ShadowAngle(d), std::min(d.distance, kMaxShadowDistance));
            margin = std::max<int64_t>(margin, std::max(std::abs(o.x), std::abs(o.y)) +
                                                   int64_t(std::min(d.size, kMaxShadowSize)) + 2);
        }
        if (fx->outerGlow && fx->outerGlow->enabled) {
            margin = std::max<int64_t>(margin, int64_t(std::min(fx->outerGlow->size, kMaxShadowSize)) + 2);
        }
        return margin;
    }

    // The document box a layer may draw in: its pixels and effects, or for a
    // fill without pixels the canvas within its mask.
    Extent LayerExtent(const LayerRecord& layer) const {
        Box b = layer.Bounds();
        if (b.Width() == 0 || b.Height() == 0) {
            if (layer.kind != LayerKind::Fill || !layer.fill) return Extent{};
            b = Box{0, 0, int32_t(grid_.rows), int32_t(grid_.columns)};
            if (layer.mask && !layer.mask->Disabled() && layer.mask->defaultColor == 0) {
                const Box& m = layer.mask->box;
                b = Box{std::max(b.top, m.top), std::max(b.left, m.left), std::min(b.bottom, m.bottom),
                        std::min(b.right, m.right)};
            }
            return grid_.Cover(b.left, b.top, b.right, b.bottom);
        }
        const int64_t m = EffectMargin(layer);
        return grid_.Cover(int64_t(b.left) - m, int64_t(b.top) - m, int64_t(b.right) + m, int64_t(b.bottom) + m);
    }

    // A transparency plane at document resolution, as the effect shapes take it.
    Plane AlphaForEffects(uint32_t index) {
        Plane plane;
        std::optional<GridPlane> alpha =
            LoadGridPlane(document_, index, LayerPart::Transparency, grid_, threads_, maxPlaneBytes_, true);
        if (!alpha) return plane;
        plane.box = Box{int32_t(alpha->top), int32_t(alpha->left), int32_t(alpha->top + alpha->height),
                        int32_t(alpha->left + alpha->width)};
        plane.values = std::move(alpha->pixels);
        return plane;
    }

    // `effectOpacity` is what the effects are drawn with: the layer's
    // opacity, or 1 when the caller applies it to the whole.
    void DrawLayer(Canvas& canvas, uint32_t index, const CompositeStep& step, float effectOpacity) {
        const LayerRecord& layer = layers_[index];
        switch (layer.kind) {
            case LayerKind::Adjustment:
                Note(index, RenderNote::Kind::Skipped, "adjustment layers are not applied");
                return;
            case LayerKind::Group:
            case LayerKind::GroupEnd: return;
            default: break;
        }
        const bool stored = layer.Bounds().Width() != 0 && layer.Bounds().Height() != 0;
        if (!stored && layer.kind == LayerKind::Fill && !layer.fill) {
            Note(index, RenderNote::Kind::Skipped, "a fill without stored pixels or fill facts");
            return;
        }
        const PatternImage* pattern = nullptr;
        if (!stored && layer.fill) {
            if (const auto* fill = std::get_if<PatternFill>(&layer.fill->content)) {
                const PatternLookup& found = Pattern(fill->id);
                if (!found.image) {
                    Note(index, RenderNote::Kind::Skipped, "a pattern fill: " + found.problem);
                    return;
                }
                pattern = &*found.image;
            }
        }
        if (canvas.extent.Intersect(LayerExtent(layer)).Empty()) return;
        const LayerEffects* fx = DrawnEffects(layer);
        if (fx && !fx->other.empty()) {
            std::string names;
            for (const std::string& name : fx->other) names += (names.empty() ? "" : ", ") + name;
            Note(index, RenderNote::Kind::StoredPixelsOnly, "effects not drawn: " + names);
        }
        if (layer.hasVectorMask && layer.kind == LayerKind::Pixel) {
            Note(index, RenderNote::Kind::StoredPixelsOnly, "its vector mask is not applied");
        }
        try {
            if (stored && !DrawnEffectsOn(fx) && DrawBanded(canvas, index, step)) {
                if (layer.kind == LayerKind::SmartObject) {
                    Note(index, RenderNote::Kind::StoredPixelsOnly, "a smart object, drawn as last saved");
                }
                return;
            }
            uint8_t fallback = 255;
            std::optional<GridPlane> mask = MaskOf(index, fallback);
            const GridPlane* maskPlane = mask ? &*mask : nullptr;
            std::optional<GridPlane> colour, alpha;
            std::optional<LayerSource> pixels;
            std::optional<FillSource> fill;
            const bool effects = fx && stored;
            const NoSource none;
            if (stored) {
                colour = LoadPlane(index, LayerPart::Color);
                // Off a reduced target's rows or columns, a layer's shadow or
                // stroke may still be on them.
                if (!colour && !effects) return;
                if (colour && NeedsTransparency(*colour)) {
                    alpha = LoadPlane(index, LayerPart::Transparency);
                }
                if (colour) pixels.emplace(grid_, space_, *colour, alpha ? &*alpha : nullptr, maskPlane, fallback);
            } else {
                fill.emplace(grid_, space_, *layer.fill, layer.Bounds(), maskPlane, fallback, style_, pattern);
            }
            const RenderSource& content = pixels ? static_cast<const RenderSource&>(*pixels)
                                          : fill ? static_cast<const RenderSource&>(*fill)
                                                 : none;
            const bool drawable = DrawnEffectsOn(fx);
            if (drawable && !effects) {
                Note(index, RenderNote::Kind::StoredPixelsOnly, "effects are not drawn on a layer without pixels");
            }
            Plane shape;
            if (effects && ShapedEffectsOn(fx)) shape = AlphaForEffects(index);
            // An effect drawn by its own mode and opacity: `source`, or its colour over `coverage`.
            auto drawEffect = [&](const RenderSource& source, const EffectCommon& e) {
                Composite(canvas, source,
                          Step(EffectMode(index, e.blendMode), float(e.opacity) * effectOpacity, step.preserveAlpha),
                          threads_);
            };
            auto drawCoverage = [&](const Plane& coverage, const EffectCommon& e) {
                const GridPlane grid = CoveragePlane(coverage);
                drawEffect(CoverageSource(grid_, space_, BlendColour(e.colour, style_), grid), e);
            };
            const Box clip{0, 0, int32_t(grid_.rows), int32_t(grid_.columns)};
            if (effects && fx->dropShadow && fx->dropShadow->enabled && !shape.values.empty()) {
                drawCoverage(ShadowCoverage(shape, *fx->dropShadow, GlobalAngle(), clip), *fx->dropShadow);
            }
            if (effects && fx->outerGlow && fx->outerGlow->enabled && !shape.values.empty()) {
                drawCoverage(GlowCoverage(shape, *fx->outerGlow, clip), *fx->outerGlow);
            }
            Composite(canvas, content, step, threads_);
            // The overlays stack as Photoshop lists them: pattern lowest, colour on top.
            if (effects && fx->patternOverlay && fx->patternOverlay->enabled) {
                const PatternOverlay& o = *fx->patternOverlay;
                const PatternLookup& found = Pattern(o.pattern.id);
                if (found.image) {
                    const LayerFill tiles{o.pattern};
                    const FillSource fill(grid_, space_, tiles, layer.Bounds(), nullptr, 255, style_, &*found.image);
                    drawEffect(ShapedSource(content, fill), o);
                } else {
                    Note(index, RenderNote::Kind::StoredPixelsOnly, "its pattern overlay is not drawn: " + found.problem);
                }
            }
            if (effects && fx->gradientOverlay && fx->gradientOverlay->enabled) {
                const GradientOverlay& o = *fx->gradientOverlay;
                const LayerFill gradient{o.gradient};
                const FillSource fill(grid_, space_, gradient, layer.Bounds(), nullptr, 255, style_);
                drawEffect(ShapedSource(content, fill), o);
            }
            if (effects && fx->colourOverlay && fx->colourOverlay->enabled) {
                // Over the layer's shape; fill opacity fades the pixels, not the effects.
                const ColourOverlay& o = *fx->colourOverlay;
                drawEffect(RecolouredSource(content, space_, BlendColour(o.colour, style_)), o);
            }
            if (effects && fx->innerGlow && fx->innerGlow->enabled && !shape.values.empty()) {
                const Glow& g = *fx->innerGlow;
                drawCoverage(InnerCoverage(shape, InnerShape{0, 0, g.spread, g.size}, clip), g);
            }
            if (effects && fx->innerShadow && fx->innerShadow->enabled && !shape.values.empty()) {
                const InnerShadow& d = *fx->innerShadow;
                const Offset o = ShadowOffset(ShadowAngle(d), d.distance);
                drawCoverage(InnerCoverage(shape, InnerShape{o.x, o.y, d.spread, d.size}, clip), d);
            }
            if (effects && fx->stroke && fx->stroke->enabled && !shape.values.empty()) {
                drawCoverage(StrokeCoverage(shape, *fx->stroke, clip), *fx->stroke);
            }
        } catch (const PSDReaderException& error) {
            Note(index, RenderNote::Kind::Skipped,
                 error.code == -1 ? "its pixels are too large to draw" : "its pixels could not be read: " + error.message);
        }
        if (layer.kind == LayerKind::SmartObject) {
            Note(index, RenderNote::Kind::StoredPixelsOnly, "a smart object, drawn as last saved");
        }
    }

    // Whether any effect this renderer draws is on.
    static bool DrawnEffectsOn(const LayerEffects* fx) {
        return fx && ((fx->colourOverlay && fx->colourOverlay->enabled) ||
                      (fx->gradientOverlay && fx->gradientOverlay->enabled) ||
                      (fx->patternOverlay && fx->patternOverlay->enabled) || ShapedEffectsOn(fx));
    }

    // Whether an effect drawn from the layer's whole shape is on.
    static bool ShapedEffectsOn(const LayerEffects* fx) {
        return fx && ((fx->stroke && fx->stroke->enabled) || (fx->dropShadow && fx->dropShadow->enabled) ||
                      (fx->outerGlow && fx->outerGlow->enabled) || (fx->innerGlow && fx->innerGlow->enabled) ||
                      (fx->innerShadow && fx->innerShadow->enabled));
    }

    // A pattern of the document's, read once per render.
    const PatternLookup& Pattern(const std::string& id) {
        auto found = patterns_.find(id);
        if (found == patterns_.end()) found = patterns_.emplace(id, document_.FindPattern(id, maxPlaneBytes_)).first;
        return found->second;
    }

    BlendMode EffectMode(uint32_t index, const BlendKey& key) {
        if (auto mode = BlendModeFromKey(key); mode && *mode != BlendMode::PassThrough) return *mode;
        Note(index, RenderNote::Kind::StoredPixelsOnly,
             "an effect's blend mode '" + std::string(key.begin(), key.end()) + "' is not known: drawn as normal");
        return BlendMode::Normal;
    }

    const PSDImage& document_;
    const std::vector<LayerRecord>& layers_;
    const std::set<uint32_t> hidden_;
    const RenderGrid& grid_;
    const BlendSpace space_;
    const unsigned colours_;
    const unsigned threads_;
    const uint64_t maxPlaneBytes_;
    // What fill and effect colours become before they blend.
    const StyleSpace style_;
    std::vector<RenderNote> notes_;
    std::map<std::string, PatternLookup> patterns_;
};

// Rows of `target` as a canvas: colour values first, the alpha at `alphaAt`.
Canvas TargetCanvas(const ImageTarget& target, uint32_t colours, uint32_t alphaAt) {
    Canvas canvas;
    canvas.extent = Extent{0, 0, target.width, target.height};
    canvas.stride = target.pixelSize;
    canvas.colours = colours;
    canvas.alphaAt = alphaAt;
    canvas.rows.assign(target.rows.begin(), target.rows.end());
    for (uint8_t* row : canvas.rows) std::fill_n(row, uint64_t(target.width) * target.pixelSize, uint8_t{0});
    return canvas;
}

void EncodeColours(const Canvas& canvas, const Extent& drawn) {
    const auto& encode = SrgbEncodeTable();
    for (uint32_t y = drawn.y0; y < drawn.y1; ++y) {
        uint8_t* p = canvas.At(drawn.x0, y);
        for (uint32_t x = drawn.x0; x < drawn.x1; ++x, p += canvas.stride) {
            for (uint32_t c = 0; c < canvas.colours; ++c) p[c] = encode[p[c]];
        }
    }
}

// The canvas into the target where they differ: grey's value into all of
// "LA"'s first three bytes, or one byte of "L"; CMYK as ink. Outside `drawn`
// the canvas holds its first state, transparent or white.
void WriteOut(const Canvas& canvas, const ImageTarget& target, BlendSpace space, bool alpha, const Extent& drawn) {
    for (uint32_t y = 0; y < target.height; ++y) {
        uint8_t* out = target.rows[y];
        const uint8_t* in = canvas.rows[y];
        const bool inside = y >= drawn.y0 && y < drawn.y1;
        const uint32_t x0 = inside ? drawn.x0 : 0, x1 = inside ? drawn.x1 : 0;
        if (space == BlendSpace::Gray && alpha) {
            for (uint32_t x = x0; x < x1; ++x) out[4 * x + 1] = out[4 * x + 2] = out[4 * x];
        } else if (space == BlendSpace::Gray) {
            std::fill_n(out, target.width, uint8_t{255});
            for (uint32_t x = x0; x < x1; ++x) out[x] = in[2 * x];
        } else {
            std::fill_n(out, uint64_t(target.width) * 4, uint8_t{0});
            for (uint32_t x = x0; x < x1; ++x) {
                for (int c = 0; c < 4; ++c) out[4 * x + c] = uint8_t(255 - in[5 * x + c]);
            }
        }
    }
}

}  // namespace

RenderResult RenderDocument(const PSDImage& document, const RenderRequest& request, TargetSink& sink) {
    const PSDHeader& header = document.Header();
    const std::optional<Space> space = SpaceOf(header.mode);
    if (!space) throw PSD_ERROR(kFunction, ErrorCode::Mode).Append(Message::UnsupportedImageMode);
    RequireLayerDepth(header.depth, kFunction);
    const LoadGeometry geometry = ComputeLoadGeometry(header.columns, header.rows, request.columnSkip, request.rowSkip);
    const bool alpha = request.alpha && space->blend != BlendSpace::CMYK;
    RenderResult result;
    result.load.shape = TargetShape{alpha ? space->withAlpha : space->flat, geometry.width, geometry.height};
    sink.Admit(result.load.shape);
    const ImageTarget target = sink.Create(result.load.shape);
    if (target.width != geometry.width || target.height != geometry.height ||
        target.pixelSize != result.load.shape.format.pixelSize ||
        (geometry.Pixels() != 0 && target.rows.size() != target.height)) {
        throw std::logic_error("the sink's target does not have the shape it was given");
    }
    if (geometry.Pixels() == 0) return result;

    RenderGrid grid;
    grid.columns = header.columns;
    grid.rows = header.rows;
    grid.columnStep = static_cast<uint32_t>(geometry.columnStep);
    grid.rowStep = static_cast<uint32_t>(geometry.rowStep);
    grid.target = Extent{0, 0, geometry.width, geometry.height};

    const uint32_t colours = BlendChannels(space->blend);
    // RGB composes in the target itself (its fourth byte is the alpha until
    // the end), grey with alpha too; the rest in a canvas of its own.
    const bool inPlace = space->blend == BlendSpace::RGB || (space->blend == BlendSpace::Gray && alpha);
    Canvas canvas = inPlace ? TargetCanvas(target, colours, 3) : MakeCanvas(grid.target, colours);

    uint64_t maxPlaneBytes =
        std::max<uint64_t>(kMinPlaneBytes, uint64_t(header.columns) * header.rows * kPlaneBytesPerPixel);
    if (request.maxLayerBytes != 0) maxPlaneBytes = std::min(maxPlaneBytes, request.maxLayerBytes);
    Renderer renderer(document, request, grid, space->blend, maxPlaneBytes);
    const std::vector<RenderNode> tree = BuildRenderTree(document.SectionData().layers);
    renderer.DrawLevel(canvas, tree);
    result.notes = renderer.TakeNotes();
    const Extent drawn = renderer.Covered(tree);

    const unsigned threads = request.threads == 0 ? AvailableCores() : request.threads;
    if (!alpha) FlattenOverWhite(canvas, drawn, threads);
    // 32-bit layers are linear light: composed as such, shown encoded.
    if (header.depth == 32) EncodeColours(canvas, drawn);
    if (!inPlace || space->blend == BlendSpace::Gray) WriteOut(canvas, target, space->blend, alpha, drawn);
    return result;
}

}  // namespace stratafile
