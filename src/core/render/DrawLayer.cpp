#include "DrawLayer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "AdjustmentLayer.h"
#include "EffectShape.h"
#include "BlendModes.h"
#include "EffectTable.h"
#include "Effects.h"
#include "Fills.h"
#include "HidingMasks.h"
#include "LayerBands.h"
#include "LayerPlanes.h"
#include "RenderContext.h"
#include "ShapeStroke.h"
#include "StyleSources.h"
#include "StyledLayer.h"
#include "VectorMask.h"
#include "stratafile/PSDImage.h"

namespace stratafile {

namespace {

bool HasStoredPixels(const LayerRecord& layer) { return layer.Bounds().Width() != 0 && layer.Bounds().Height() != 0; }

// Whether a layer without stored pixels can be drawn from its fill; its
// pattern, if it is a pattern fill, into `pattern`. What cannot is noted.
bool FillDrawable(RenderContext& render, uint32_t index, const PatternImage*& pattern) {
    const LayerRecord& layer = render.layers[index];
    pattern = nullptr;
    if (!layer.fill) {
        if (layer.kind == LayerKind::Shape) {
            render.Note(index, RenderNote::Kind::Skipped, "a shape without stored pixels whose fill does not read");
            return false;
        }
        if (layer.kind != LayerKind::Fill) return true;
        render.Note(index, RenderNote::Kind::Skipped, "a fill without stored pixels or fill facts");
        return false;
    }
    if (const auto* fill = std::get_if<PatternFill>(&layer.fill->content)) {
        const PatternLookup& found = render.Pattern(fill->id);
        if (!found.image) {
            render.Note(index, RenderNote::Kind::Skipped, "a pattern fill: " + found.problem);
            return false;
        }
        pattern = &*found.image;
    }
    return true;
}

// What the layer shows that this renderer leaves out.
void NoteLeftOut(RenderContext& render, uint32_t index, const LayerEffects* fx) {
    if (fx && !fx->other.empty()) {
        std::string names;
        for (const std::string& name : fx->other) names += (names.empty() ? "" : ", ") + name;
        render.Note(index, RenderNote::Kind::StoredPixelsOnly, "effects not drawn: " + names);
    }
}

// A shape's stored pixels are its fill already cut by its path: its vector
// mask is not applied to them again.
bool PathInPixels(const LayerRecord& layer, bool stored) { return stored && layer.kind == LayerKind::Shape; }

// The box a fill aligned with its layer spans: the layer's, or for a shape
// drawn from its path, the path's.
Box FillBox(const RenderContext& render, const LayerRecord& layer) {
    if (HasStoredPixels(layer)) return layer.Bounds();
    const std::optional<VectorMaskRecord> mask = ActiveVectorMask(layer, render.grid.columns, render.grid.rows);
    if (!mask) return layer.Bounds();
    const PathBounds b = BoundsOf(mask->path);
    if (b.Empty()) return layer.Bounds();
    const auto side = [](double v) { return int32_t(std::clamp(std::round(v), -1e9, 1e9)); };
    return Box{side(b.top), side(b.left), side(b.bottom), side(b.right)};
}

// The stroke of a shape drawn from its path, when it has one on: along the
// path, through the user mask only (it reaches past the path).
std::unique_ptr<ShapeStrokeSource> StrokeOfShape(RenderContext& render, uint32_t index,
                                                 std::optional<GridPlane>& userMask) {
    const LayerRecord& layer = render.layers[index];
    if (!layer.hasVectorStroke) return nullptr;
    if (!layer.vectorStroke) {
        render.Note(index, RenderNote::Kind::Skipped, "its shape stroke is not drawn: its 'vstk' block does not read");
        return nullptr;
    }
    const std::optional<VectorMaskRecord> vector = ActiveVectorMask(layer, render.grid.columns, render.grid.rows);
    if (!vector) {
        // A path switched off shows no outline to stroke.
        if (VectorMaskUnread(layer, render.grid.columns, render.grid.rows) || !layer.hasVectorMask) {
            render.Note(index, RenderNote::Kind::Skipped, "its shape stroke is not drawn: its path does not read");
        }
        return nullptr;
    }
    uint8_t fallback = 255;
    userMask = render.UserMaskOf(index, fallback);
    // A gradient or pattern aligned with the layer spans the path's box,
    // whether or not the layer has pixels (which the stroke widens).
    const PathBounds b = BoundsOf(vector->path);
    const auto side = [](double v) { return int32_t(std::clamp(std::round(v), -1e9, 1e9)); };
    const Box box = b.Empty() ? layer.Bounds() : Box{side(b.top), side(b.left), side(b.bottom), side(b.right)};
    return ShapeStrokeSource::Make(render, index, vector->path, vector->flags.inverted, box,
                                   userMask ? &*userMask : nullptr, fallback);
}

// The layer's planes loaded whole, drawn with its effects under and over
// them. False where nothing of it lies on the target's samples.
bool DrawWhole(RenderContext& render, Canvas& canvas, uint32_t index, const CompositeStep& step,
               float effectOpacity, const LayerEffects* fx, bool stored, const PatternImage* pattern,
               const RenderSource* pixelsInstead) {
    const LayerRecord& layer = render.layers[index];
    uint8_t fallback = 255;
    std::optional<GridPlane> mask = PathInPixels(layer, stored) ? render.UserMaskOf(index, fallback)
                                                                 : render.MaskOf(index, fallback);
    const GridPlane* maskPlane = mask ? &*mask : nullptr;
    std::optional<GridPlane> color, alpha;
    std::optional<LayerSource> pixels;
    std::optional<FillSource> fill;
    std::optional<GridPlane> strokeMask;
    std::unique_ptr<ShapeStrokeSource> stroke;
    const bool effects = fx != nullptr;
    const NoSource none;
    if (stored) {
        color = render.LoadPlane(index, LayerPart::Color);
        // Off a reduced target's rows or columns, a layer's shadow or
        // stroke may still be on them.
        if (!color && !effects) return false;
        if (color && NeedsTransparency(render.space, *color)) {
            alpha = render.LoadPlane(index, LayerPart::Transparency);
        }
        if (color) pixels.emplace(render.grid, render.space, *color, alpha ? &*alpha : nullptr, maskPlane, fallback);
    } else {
        fill.emplace(render.grid, render.space, *layer.fill, FillBox(render, layer), maskPlane, fallback, render.style,
                     pattern, GradientRaster::FillLayer);
        if (layer.kind == LayerKind::Shape) stroke = StrokeOfShape(render, index, strokeMask);
    }
    const RenderSource& content = pixels ? static_cast<const RenderSource&>(*pixels)
                                  : fill ? static_cast<const RenderSource&>(*fill)
                                         : none;
    // A mask that hides the effects does not shape them: they come from the
    // pixels without it, and it hides them after.
    const std::optional<EffectMasks> masks = effects ? EffectMasksOf(render, index) : std::nullopt;
    std::optional<LayerSource> unmasked;
    std::optional<MaskSource> hide;
    if (masks) {
        if (color) {
            unmasked.emplace(render.grid, render.space, *color, alpha ? &*alpha : nullptr,
                             masks->shaping ? &*masks->shaping : nullptr, masks->shapingFallback);
        }
        hide.emplace(render.grid, masks->hiding ? &*masks->hiding : nullptr, masks->hidingFallback);
    }
    const RenderSource& shaping = unmasked ? static_cast<const RenderSource&>(*unmasked) : masks ? none : content;
    // Effects are drawn from the layer's pixels as they are drawn: stored,
    // or what its fill (or shape) draws.
    Plane shape;
    if (effects && AnyEffectOn(fx, /*shapedOnly=*/true)) {
        if (stored) {
            shape = StoredShape(render, index, !masks || !masks->userHides, !masks || !masks->vectorHides);
        } else if (std::optional<Plane> drawn = DrawnShape(content, render.grid, render.maxPlaneBytes)) {
            shape = std::move(*drawn);
        } else {
            render.Note(index, RenderNote::Kind::StoredPixelsOnly, "its effects are not drawn: it is too large to draw");
        }
    }
    // A shape's effects under it are hidden by its path's shape, not by its
    // fill's own transparency.
    std::optional<GridPlane> pathPlane;
    std::optional<CoverageSource> pathCover;
    if (stored && !shape.values.empty() && EffectsFromPath(render, layer)) {
        pathPlane = CoveragePlane(shape);
        pathCover.emplace(render.grid, render.space, std::array<float, 4>{1, 1, 1, 1}, *pathPlane);
    }
    const RenderSource& cover = pathCover ? static_cast<const RenderSource&>(*pathCover) : shaping;
    // 'Transparency shapes layer' off: the overlays cover the layer's whole
    // area within its masks, not only its pixels.
    std::optional<MaskSource> area;
    if (effects && !layer.blending.transparencyShapes && AnyOverlayOn(fx)) {
        if (masks) area.emplace(render.grid, masks->shaping ? &*masks->shaping : nullptr, masks->shapingFallback);
        else area.emplace(render.grid, maskPlane, fallback);
    }
    EffectPass pass{render, canvas, index, layer, shaping, shape, effectOpacity, step.preserveAlpha,
                    step.opacity, cover, hide ? &*hide : nullptr, area ? &*area : nullptr};
    const auto drawPixels = [&](Canvas& onto, const CompositeStep& by) {
        if (pixelsInstead) {
            Composite(onto, *pixelsInstead, render.Step(BlendMode::Normal, 1.0f, by.preserveAlpha), render.threads);
        } else if (!stored && layer.kind == LayerKind::Shape) {
            CompositeShape(render, onto, index, content, stroke.get(), by);
        } else {
            // A solid inside stroke lying right on the pixels goes into them.
            if (effects && !masks && &onto == &canvas) pass.composed = DrawPixelsWithInsideStroke(pass, *fx, by);
            if (!pass.composed) Composite(onto, content, by, render.threads);
        }
    };
    if (!effects) {
        drawPixels(canvas, step);
        return true;
    }
    DrawStyled(pass, *fx, step, render.LayerExtent(layer), drawPixels);
    return true;
}

}  // namespace

void DrawStrokeOverClipped(RenderContext& render, Canvas& canvas, uint32_t index, const char* over,
                           bool preserveAlpha, bool whole) {
    const LayerRecord& layer = render.layers[index];
    if (layer.kind != LayerKind::Shape || !layer.vectorStroke || !layer.vectorStroke->enabled) return;
    const VectorStroke& style = *layer.vectorStroke;
    // The stroke is drawn twice where nothing clipped covers it: the same
    // only for an opaque stroke in normal mode.
    if (!whole || style.opacity < 1 || BlendModeFromKey(style.blendMode) != BlendMode::Normal) {
        render.Note(index, RenderNote::Kind::StoredPixelsOnly,
                    std::string("its shape stroke is drawn under ") + over + ", not over them");
        return;
    }
    std::optional<GridPlane> userMask;
    const std::unique_ptr<ShapeStrokeSource> stroke = StrokeOfShape(render, index, userMask);
    if (!stroke) return;
    CompositeStep step = stroke->Step(render, index);
    step.opacity *= Opacity(layer.fillOpacity);
    step.preserveAlpha = preserveAlpha;
    Composite(canvas, *stroke, step, render.threads);
}

void DrawLayer(RenderContext& render, Canvas& canvas, uint32_t index, const CompositeStep& step,
               float effectOpacity, const LayerParts& parts) {
    const LayerRecord& layer = render.layers[index];
    switch (layer.kind) {
        case LayerKind::Adjustment:
            // They change what `canvas` holds below them, within their mask.
            DrawAdjustment(render, canvas, index, step);
            return;
        case LayerKind::Group:
        case LayerKind::GroupEnd: return;
        default: break;
    }
    // Shape layers without stored pixels are drawn from their path here,
    // beside the fills.
    const bool stored = HasStoredPixels(layer);
    const PatternImage* pattern = nullptr;
    if (!stored && !FillDrawable(render, index, pattern)) return;
    if (canvas.extent.Intersect(render.LayerExtent(layer)).Empty()) return;
    const LayerEffects* fx = parts.effects ? DrawnEffects(layer) : nullptr;
    NoteLeftOut(render, index, fx);
    try {
        // The banded path draws the stored user mask alone.
        const bool vectorMask = !PathInPixels(layer, stored) && ActiveVectorMask(layer, render.grid.columns, render.grid.rows);
        if (stored && !AnyEffectOn(fx) && !vectorMask && !parts.pixels && DrawBandedLayer(render, canvas, index, step)) {
            if (layer.kind == LayerKind::SmartObject) {
                render.Note(index, RenderNote::Kind::StoredPixelsOnly, "a smart object, drawn as last saved");
            }
            return;
        }
        if (!DrawWhole(render, canvas, index, step, effectOpacity, fx, stored, pattern, parts.pixels)) return;
    } catch (const PSDReaderException& error) {
        render.Note(index, RenderNote::Kind::Skipped,
                    error.code == -1 ? "its pixels are too large to draw" : "its pixels could not be read: " + error.message);
    }
    if (layer.kind == LayerKind::SmartObject) {
        render.Note(index, RenderNote::Kind::StoredPixelsOnly, "a smart object, drawn as last saved");
    }
}

}  // namespace stratafile
