// The layers composed bottom-up, one layer at a time: each layer's planes are
// loaded (decimated where its box lies on the target's grid), blended onto
// the canvas in parallel row bands, and freed before the next. Isolated
// groups and clipping groups compose into a canvas of their own extent.
//
// This file walks the layer tree (groups, clipping groups, pass-through);
// DrawLayer.cpp draws one layer, EffectTable.cpp its effects, Canvas.cpp
// turns the composed canvas into the target's bytes.

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>

#include "BlendIf.h"
#include "ChannelRestriction.h"
#include "Canvas.h"
#include "Composite.h"
#include "threads/Cores.h"
#include "AdjustmentLayer.h"
#include "DrawLayer.h"
#include "EffectTable.h"
#include "FullDepthCanvas.h"
#include "Knockout.h"
#include "LabCanvas.h"
#include "LayerTree.h"
#include "RecordNotes.h"
#include "RenderContext.h"
#include "StyleSources.h"
#include "StyledLayer.h"
#include "EffectTable.h"
#include "comps/LayerComps.h"
#include "load/DocumentLoad.h"
#include "render/RenderDocument.h"
#include "stratafile/Artboards.h"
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

// The values a render of a mode's row (its rendersAs) composes.
BlendSpace BlendSpaceOf(ColorMode mode) {
    switch (mode) {
        case ColorMode::RGB: return BlendSpace::RGB;
        case ColorMode::CMYK: return BlendSpace::CMYK;
        default: return BlendSpace::Gray;
    }
}

class TreeWalk {
public:
    // `atDepth`: keep the document canvas's full-depth twin for the
    // adjustments that decide from it (FullDepthCanvas::Wanted).
    TreeWalk(RenderContext& render, const std::vector<uint32_t>& hidden, bool atDepth)
        : render_(render), layers_(render.layers), hidden_(hidden.begin(), hidden.end()), atDepth_(atDepth) {}

    // The document's layers, bottom first. A layer that knocks out deep,
    // or shallow outside any group, reaches what lies below them all: the
    // background layer, if the bottom one is, else transparency.
    void DrawDocument(Canvas& canvas, const std::vector<RenderNode>& nodes) {
        if (!std::any_of(nodes.begin(), nodes.end(), [this](const RenderNode& n) { return KnocksOut(n); })) {
            if (atDepth_) twin_.emplace(canvas);
            DrawLevel(canvas, nodes, true);
            twin_.reset();
            return;
        }
        auto rest = nodes.begin();
        if (rest != nodes.end() && IsBackground(*rest)) DrawNode(canvas, *rest++);
        const Canvas backdrop = CopyCanvas(canvas, canvas.extent.Intersect(Covered(nodes)));
        document_ = &backdrop;
        DrawLevel(canvas, std::vector<RenderNode>(rest, nodes.end()), true, &backdrop);
        document_ = nullptr;
    }

    // `shared`: the canvas holds what lies below the level (the document's
    // or a pass-through group's), `backdrop` a copy of it where one is made
    // already; otherwise the level has a transparent canvas of its own.
    void DrawLevel(Canvas& canvas, const std::vector<RenderNode>& nodes, bool shared = false,
                   const Canvas* backdrop = nullptr) {
        const auto knocks = [this](const RenderNode& node) {
            return Shown(node.index) && !node.group && layers_[node.index].blending.knockout != 0;
        };
        // What the level starts from, kept before its first layer draws.
        std::optional<Canvas> start;
        if (shared && !backdrop && std::any_of(nodes.begin(), nodes.end(), [&](const RenderNode& node) {
                return knocks(node) && layers_[node.index].blending.knockout != 2;
            })) {
            start = CopyCanvas(canvas, canvas.extent.Intersect(Covered(nodes)));
            backdrop = &*start;
        }
        for (const RenderNode& node : nodes) {
            if (knocks(node)) {
                // Shallow: to the level's backdrop; deep: to the document's.
                KnockOutLayer(canvas, node.index, layers_[node.index].blending.knockout == 2 ? document_ : backdrop);
            }
            DrawNode(canvas, node);
        }
    }

    // The target pixels these nodes may have drawn on.
    Extent Covered(const std::vector<RenderNode>& nodes) const {
        Extent e;
        for (const RenderNode& node : nodes) e = e.Union(ExtentOf(node, true));
        return e.Intersect(render_.grid.target);
    }

private:
    // Whether the node, or a layer within it or clipped to it, knocks out.
    bool KnocksOut(const RenderNode& node) const {
        const auto knocks = [&](uint32_t index) { return Shown(index) && layers_[index].blending.knockout != 0; };
        if (knocks(node.index)) return true;
        if (std::any_of(node.clipped.begin(), node.clipped.end(), knocks)) return true;
        return std::any_of(node.children.begin(), node.children.end(),
                           [&](const RenderNode& child) { return KnocksOut(child); });
    }

    // Photoshop's background layer: the bottom one, a pixel layer whose
    // transparency is locked, over the whole document.
    bool IsBackground(const RenderNode& node) const {
        const LayerRecord& layer = layers_[node.index];
        return !node.group && node.index == 0 && layer.kind == LayerKind::Pixel && layer.transparencyProtected &&
               layer.top <= 0 && layer.left <= 0 && layer.bottom >= int64_t(render_.grid.rows) &&
               layer.right >= int64_t(render_.grid.columns);
    }

    // Within the layer's shape (its transparency and mask, at its opacity),
    // what is below it on `canvas` gives way to `to` (transparency without).
    void KnockOutLayer(Canvas& canvas, uint32_t index, const Canvas* to) {
        Extent extent = canvas.extent.Intersect(render_.LayerExtent(layers_[index]));
        if (to) extent = extent.Intersect(to->extent);
        if (extent.Empty()) return;
        Canvas shape = MakeCanvas(extent, render_.colors);
        if (!layers_[index].blending.transparencyShapes) {
            KnockOutArea(shape, index);
        } else {
            DrawLayer(render_, shape, index, render_.Step(BlendMode::Normal, 1.0f), 0.0f);
        }
        KnockOut(canvas, to, shape, Opacity(layers_[index].opacity), render_.threads);
    }
    // 'Transparency shapes layer' off: the layer's whole area within its
    // masks knocks out, not only its pixels.
    void KnockOutArea(Canvas& shape, uint32_t index) {
        uint8_t fallback = 255;
        std::optional<GridPlane> plane;
        try {
            plane = render_.MaskOf(index, fallback);
        } catch (const PSDReaderException&) {
            fallback = 255;  // noted where the layer itself is drawn
        }
        const MaskSource area(render_.grid, plane ? &*plane : nullptr, fallback);
        Composite(shape, RecoloredSource(area, render_.space, {1, 1, 1, 1}), render_.Step(BlendMode::Normal, 1.0f),
                  render_.threads);
    }
    bool Shown(uint32_t index) const { return layers_[index].visible && !hidden_.count(index); }

    float LayerOpacity(uint32_t index) const {
        return Opacity(layers_[index].opacity) * Opacity(layers_[index].fillOpacity);
    }

    // The target pixels a node may draw on.
    // With `pixelsOnly`, adjustment layers count for nothing: they change
    // pixels, never add any, so an isolated group's canvas need not reach
    // past its other contents.
    Extent ExtentOf(const RenderNode& node, bool pixelsOnly = false) const {
        if (!node.group) {
            if (pixelsOnly && layers_[node.index].kind == LayerKind::Adjustment) return Extent{};
            return render_.LayerExtent(layers_[node.index]);
        }
        const Extent e = ContentsOf(node, pixelsOnly);
        // A group's effects reach past what its layers cover.
        const LayerEffects* fx = GroupEffects(node.index);
        if (e.Empty() || !fx) return e;
        const RenderGrid& grid = render_.grid;
        const int64_t m = EffectMargin(*fx, render_.GlobalAngle());
        return grid.Cover(int64_t(e.x0) * grid.columnStep - m, int64_t(e.y0) * grid.rowStep - m,
                          int64_t(e.x1 - 1) * grid.columnStep + 1 + m, int64_t(e.y1 - 1) * grid.rowStep + 1 + m);
    }

    // What a group's layers may draw on, its own effects aside.
    Extent ContentsOf(const RenderNode& node, bool pixelsOnly) const {
        Extent e;
        for (const RenderNode& child : node.children) e = e.Union(ExtentOf(child, pixelsOnly));
        return e;
    }

    // A group's effects, when one of them is on.
    const LayerEffects* GroupEffects(uint32_t index) const {
        const LayerEffects* fx = DrawnEffects(layers_[index]);
        return fx && AnyEffectOn(fx) ? fx : nullptr;
    }

    // What a node's shown layers below it leave out, where nothing of them
    // is drawn on this canvas (a shape layer without pixels draws nothing,
    // so a group of them is empty): as if they were drawn.
    void NoteUnreached(const RenderNode& node) {
        for (uint32_t index : node.clipped) {
            if (Shown(index)) NoteRecordLeftOut(render_, index);
        }
        for (const RenderNode& child : node.children) {
            if (!Shown(child.index)) continue;
            NoteRecordLeftOut(render_, child.index);
            NoteUnreached(child);
        }
    }

    // A shown layer clipped to a base: what its record asks for is noted;
    // a group clipped so is not drawn at all.
    bool ClippedGroup(uint32_t index) {
        NoteRecordLeftOut(render_, index);
        if (layers_[index].kind != LayerKind::Group) return false;
        render_.Note(index, RenderNote::Kind::Skipped, "a group clipped to the layer below is not drawn");
        return true;
    }

    // A layer that is not a group, of any kind: DrawLayer tells them apart.
    // `step`'s opacity holds the layer's fill opacity. A clipping group's
    // base leaves its channels to the group's composite (`ownChannels` off).
    void Draw(Canvas& canvas, uint32_t index, const CompositeStep& step, float effectOpacity,
              const LayerParts& parts = {}, bool ownChannels = true) {
        const ChannelKeeper kept(render_, canvas, index, ownChannels ? render_.LayerExtent(layers_[index]) : Extent{});
        DrawBlended(canvas, index, step, effectOpacity, parts);
        kept.Restore(canvas);
    }

    void DrawBlended(Canvas& canvas, uint32_t index, const CompositeStep& step, float effectOpacity,
                     const LayerParts& parts) {
        const LayerRecord& layer = layers_[index];
        const std::optional<BlendIf> blendIf = BlendIf::Of(layer.blending, render_.space, render_.document.Header().mode);
        const bool fillInside = FillInsideBlend(step.mode) && layer.fillOpacity != 255 && layer.fillOpacity != 0;
        if (!blendIf && !fillInside) return DrawLayer(render_, canvas, index, step, effectOpacity, parts);
        CompositeStep drawn = step;
        if (blendIf) drawn.blendIf = &*blendIf;
        if (fillInside) {
            drawn.fill = Opacity(layer.fillOpacity);
            drawn.opacity = std::min(1.0f, step.opacity / drawn.fill);
        }
        DrawLayer(render_, canvas, index, drawn, effectOpacity, parts);
    }

    // Keeps the full-depth twin true to the canvas it follows: a layer it
    // can repeat is added to it, an open pass-through group (whose contents
    // draw straight onto the canvas) leaves it to them, an adjustment is
    // drawn here with it; anything else ends it. True when the node is drawn.
    bool FollowAtDepth(Canvas& canvas, const RenderNode& node) {
        const LayerRecord& layer = layers_[node.index];
        if (!node.clipped.empty()) {
            twin_.reset();
            return false;
        }
        if (node.group) {
            const bool open = render_.ModeOf(node.index) == BlendMode::PassThrough && layer.opacity == 255 &&
                              layer.fillOpacity == 255 && layer.clipping == 0 && !layer.mask && !layer.hasVectorMask &&
                              layer.blending.excludedChannels == 0 && !AnyEffectOn(DrawnEffects(layer));
            if (!open) twin_.reset();
            return false;
        }
        if (layer.kind == LayerKind::Adjustment) {
            // Other modes and blend-if are drawn as Draw draws them, on 8 bits.
            if (render_.ModeOf(node.index) != BlendMode::Normal || layer.blending.excludedChannels != 0 ||
                BlendIf::Of(layer.blending, render_.space, render_.document.Header().mode)) {
                twin_.reset();
                return false;
            }
            const CompositeStep step = render_.Step(BlendMode::Normal, LayerOpacity(node.index));
            if (!DrawAdjustment(render_, canvas, node.index, step, &*twin_)) twin_.reset();
            return true;
        }
        if (FullDepthCanvas::CanFollow(render_, node.index)) twin_->Add(node.index);
        else twin_.reset();
        return false;
    }

    void DrawNode(Canvas& canvas, const RenderNode& node) {
        if (!Shown(node.index)) return;
        NoteRecordLeftOut(render_, node.index);
        if (twin_ && &canvas == &twin_->Follows() && FollowAtDepth(canvas, node)) return;
        if (node.group && layers_[node.index].clipping != 0) {
            render_.Note(node.index, RenderNote::Kind::StoredPixelsOnly, "a clipped group is drawn unclipped");
        }
        if (node.clipped.empty()) {
            if (node.group) DrawGroup(canvas, node);
            else Draw(canvas, node.index, render_.Step(render_.ModeOf(node.index), LayerOpacity(node.index)),
                      Opacity(layers_[node.index].opacity));
            return;
        }
        const LayerRecord& base = layers_[node.index];
        if (base.kind == LayerKind::Adjustment) {
            DrawAdjustmentBase(canvas, node);
            return;
        }
        if ((node.group && render_.ModeOf(node.index) == BlendMode::PassThrough) || !base.blending.blendClipped) {
            DrawOverBase(canvas, node);
            return;
        }
        // A clipping group: the base and the layers clipped to it compose
        // alone, then onto the canvas by the base's mode and opacity.
        const Extent extent = canvas.extent.Intersect(ExtentOf(node, true));
        if (extent.Empty()) return NoteUnreached(node);
        Canvas group = MakeCanvas(extent, render_.colors);
        // The base's effects go round the whole group, as round one layer:
        // the clipped layers lie over its pixels, under its interior effects.
        const CompositeStep baseStep = render_.Step(BlendMode::Normal, Opacity(base.fillOpacity));
        const bool effectsRound = !node.group && AnyEffectOn(DrawnEffects(base)) &&
                                  std::any_of(node.clipped.begin(), node.clipped.end(),
                                              [&](uint32_t index) { return Shown(index); });
        Canvas inner = effectsRound ? MakeCanvas(extent, render_.colors) : Canvas{};
        Canvas& pixels = effectsRound ? inner : group;
        if (node.group) {
            DrawGroup(group, node, /*asBase=*/true);
        } else {
            Draw(pixels, node.index, baseStep, 1.0f, LayerParts{.effects = !effectsRound}, false);
        }
        bool clipped = false;
        for (uint32_t index : node.clipped) {
            if (!Shown(index)) continue;
            if (ClippedGroup(index)) continue;
            Draw(pixels, index, render_.Step(render_.ModeOf(index), LayerOpacity(index), true),
                 Opacity(layers_[index].opacity));
            clipped = true;
        }
        if (clipped && !node.group) DrawStrokeOverClipped(render_, pixels, node.index);
        if (effectsRound) {
            const CanvasSource composed(inner);
            Draw(group, node.index, baseStep, 1.0f, LayerParts{.effects = true, .pixels = &composed}, false);
        }
        BlendMode mode = render_.ModeOf(node.index);
        if (mode == BlendMode::PassThrough) mode = BlendMode::Normal;
        const ChannelKeeper kept(render_, canvas, node.index, extent);
        Composite(canvas, CanvasSource(group), render_.Step(mode, Opacity(base.opacity)), render_.threads);
        kept.Restore(canvas);
    }

    // A clipping base whose clipped layers do not compose apart with it: a
    // pass-through group, or a base with 'blend clipped layers as group'
    // off. The base draws as it would alone, and the clipped layers blend
    // with that result by their own modes, shown within the base's own
    // shape (its transparency, masked and faded as the base is).
    void DrawOverBase(Canvas& canvas, const RenderNode& node) {
        const LayerRecord& base = layers_[node.index];
        if (node.group) {
            DrawGroup(canvas, node);
        } else {
            Draw(canvas, node.index, render_.Step(render_.ModeOf(node.index), LayerOpacity(node.index)),
                 Opacity(base.opacity));
        }
        Extent reach = ExtentOf(node, true);
        // The clipped layers may reach past the group: there the fade hides them.
        for (uint32_t index : node.clipped) reach = reach.Union(render_.LayerExtent(layers_[index]));
        const Extent extent = canvas.extent.Intersect(reach);
        if (extent.Empty()) return NoteUnreached(node);
        Canvas shape = MakeCanvas(extent, render_.colors);
        if (!node.group) {
            DrawLayer(render_, shape, node.index, render_.Step(BlendMode::Normal, Opacity(base.fillOpacity)), 0.0f);
            return DrawClippedWithin(canvas, node, extent, CanvasSource(shape), Opacity(base.opacity));
        }
        DrawLevel(shape, node.children);
        uint8_t fallback = 255;
        std::optional<GridPlane> maskPlane;
        try {
            maskPlane = render_.MaskOf(node.index, fallback);
        } catch (const PSDReaderException&) {
            fallback = 255;  // noted where the group itself is drawn
        }
        const MaskSource mask(render_.grid, maskPlane ? &*maskPlane : nullptr, fallback);
        const bool masked = maskPlane || fallback != 255;
        DrawClippedWithin(canvas, node, extent, CanvasSource(shape, masked ? &mask : nullptr),
                          Opacity(base.opacity) * Opacity(base.fillOpacity));
    }

    // The layers clipped to `node` onto the canvas, then faded back over
    // `extent` to where `within` (at `opacity`) lets them show.
    void DrawClippedWithin(Canvas& canvas, const RenderNode& node, const Extent& extent, const RenderSource& within,
                           float opacity) {
        const Canvas before = CopyCanvas(canvas, extent);
        for (uint32_t index : node.clipped) {
            if (!Shown(index) || ClippedGroup(index)) continue;
            Draw(canvas, index, render_.Step(render_.ModeOf(index), LayerOpacity(index)),
                 Opacity(layers_[index].opacity));
        }
        CrossFade(canvas, before, opacity, &within, render_.threads);
    }

    // An adjustment layer's shape is the whole canvas within its mask: the
    // layers clipped to it draw as if unclipped, onto what it adjusted.
    void DrawAdjustmentBase(Canvas& canvas, const RenderNode& node) {
        const LayerRecord& base = layers_[node.index];
        Draw(canvas, node.index, render_.Step(render_.ModeOf(node.index), LayerOpacity(node.index)),
             Opacity(base.opacity));
        bool masked = false;
        try {
            uint8_t fallback = 255;
            const std::optional<GridPlane> mask = render_.MaskOf(node.index, fallback);
            masked = fallback != 255 ||
                     (mask && std::any_of(mask->pixels.begin(), mask->pixels.end(), [](uint8_t v) { return v != 255; }));
        } catch (const PSDReaderException&) {
            masked = true;
        }
        for (uint32_t index : node.clipped) {
            if (!Shown(index) || ClippedGroup(index)) continue;
            if (masked) render_.Note(index, RenderNote::Kind::StoredPixelsOnly,
                                     "clipped to an adjustment layer: drawn without that layer's mask");
            Draw(canvas, index, render_.Step(render_.ModeOf(index), LayerOpacity(index)),
                 Opacity(layers_[index].opacity));
        }
    }

    // A group changes only the channels it blends, whatever its contents do.
    void DrawGroup(Canvas& canvas, const RenderNode& node, bool asBase = false) {
        const ChannelKeeper kept(render_, canvas, node.index, asBase ? Extent{} : ExtentOf(node));
        DrawGroupContents(canvas, node, asBase);
        kept.Restore(canvas);
    }

    void DrawGroupContents(Canvas& canvas, const RenderNode& node, bool asBase) {
        const LayerRecord& group = layers_[node.index];
        const BlendMode mode = asBase ? BlendMode::Normal : render_.ModeOf(node.index);
        // A group has no pixels of its own: its fill opacity fades its
        // contents as its opacity does, its effects aside.
        const float opacity = asBase ? Opacity(group.fillOpacity) : Opacity(group.opacity) * Opacity(group.fillOpacity);
        uint8_t fallback = 255;
        std::optional<GridPlane> maskPlane;
        try {
            maskPlane = render_.MaskOf(node.index, fallback);
        } catch (const PSDReaderException& error) {
            render_.Note(node.index, RenderNote::Kind::StoredPixelsOnly, "its mask could not be read: " + error.message);
            fallback = 255;
        }
        const bool masked = maskPlane || fallback != 255;
        const MaskSource mask(render_.grid, maskPlane ? &*maskPlane : nullptr, fallback);
        // Below full fill opacity, or with effects (drawn from what its
        // contents compose), Photoshop composes a pass-through group as an
        // isolated one: what its adjustments change is its own contents,
        // not what lies below it.
        const bool styled = GroupEffects(node.index) != nullptr;
        if (mode == BlendMode::PassThrough && !asBase && group.fillOpacity == 255 && !styled) {
            DrawPassThrough(canvas, node, opacity, masked ? &mask : nullptr);
            return;
        }
        const Extent extent = canvas.extent.Intersect(ContentsOf(node, true));
        if (extent.Empty()) return NoteUnreached(node);
        Canvas contents = MakeCanvas(extent, render_.colors);
        DrawLevel(contents, node.children);
        const BlendMode composite = mode == BlendMode::PassThrough ? BlendMode::Normal : mode;
        const CanvasSource source(contents, masked ? &mask : nullptr);
        const CompositeStep step = render_.Step(composite, opacity);
        if (!styled) return Composite(canvas, source, step, render_.threads);
        DrawStyledGroup(render_, canvas, node.index, source, extent, step, asBase ? 1.0f : Opacity(group.opacity));
    }

    // A pass-through group's contents blend with what lies below the group;
    // its opacity and mask fade what they did to the canvas.
    void DrawPassThrough(Canvas& canvas, const RenderNode& node, float opacity, const MaskSource* mask) {
        if (opacity == 1.0f && !mask) {
            DrawLevel(canvas, node.children, true);
            return;
        }
        const Extent extent = canvas.extent.Intersect(ExtentOf(node));
        if (extent.Empty()) return NoteUnreached(node);
        // Only the contents' extent can change: keep what lies there.
        const Canvas before = CopyCanvas(canvas, extent);
        DrawLevel(canvas, node.children, true, &before);
        CrossFade(canvas, before, opacity, mask, render_.threads);
    }

    RenderContext& render_;
    const std::vector<LayerRecord>& layers_;
    const std::set<uint32_t> hidden_;
    // The document's backdrop while its layers draw, when one knocks out deep.
    const Canvas* document_ = nullptr;
    const bool atDepth_;
    // The document canvas at full depth while it can be followed.
    std::optional<FullDepthCanvas> twin_;
};

// The backdrop, opaque over the whole canvas, under every layer.
void DrawBackdrop(RenderContext& render, Canvas& canvas, const StyleColor& color) {
    const LayerFill fill{SolidFill{color}};
    const FillSource source(render.grid, render.space, fill, Box{}, nullptr, 255, render.style);
    Composite(canvas, source, render.Step(BlendMode::Normal, 1.0f), render.threads);
}

// What the render shows: the records as the comp asked for shows them, and
// for an artboard the layers outside it hidden and its background under all.
// The records are copied only when something in them changes.
struct ShownDocument {
    const std::vector<LayerRecord>* stored = nullptr;
    std::optional<std::vector<LayerRecord>> changed;
    std::vector<uint32_t> hidden;
    std::optional<StyleColor> backdrop;

    const std::vector<LayerRecord>& Layers() const { return changed ? *changed : *stored; }
};

ShownDocument Shown(const PSDImage& document, const RenderRequest& request) {
    ShownDocument shown{&document.SectionData().layers, std::nullopt, request.hidden, std::nullopt};
    if (request.comp) {
        const std::vector<LayerComp>& comps = document.LayerComps();
        const auto comp =
            std::find_if(comps.begin(), comps.end(), [&](const LayerComp& c) { return c.id == *request.comp; });
        if (comp == comps.end()) {
            throw std::invalid_argument("the document has no layer comp of id " + std::to_string(*request.comp));
        }
        shown.changed = ApplyComp(*shown.stored, *comp);
    }
    if (request.artboard) {
        std::optional<ArtboardRender> board = PlanArtboardRender(shown.Layers(), *request.artboard);
        if (!board) throw std::invalid_argument("record " + std::to_string(*request.artboard) + " is no artboard");
        shown.hidden.insert(shown.hidden.end(), board->hidden.begin(), board->hidden.end());
        shown.backdrop = board->backdrop;
        // Its background is drawn here.
        if (!shown.changed) shown.changed = *shown.stored;
        (*shown.changed)[*request.artboard].hasArtboardBackground = false;
    }
    return shown;
}

}  // namespace

RenderResult RenderDocument(const PSDImage& document, const RenderRequest& request, TargetSink& sink) {
    const PSDHeader& header = document.Header();
    const ColorModeInfo* mode = FindColorMode(header.mode);
    const ColorModeInfo* made = mode && mode->rendersAs ? FindColorMode(static_cast<uint16_t>(*mode->rendersAs)) : nullptr;
    if (!made) throw PSD_ERROR(kFunction, ErrorCode::Mode).Append(Message::UnsupportedImageMode);
    const BlendSpace space = BlendSpaceOf(made->mode);
    RequireLayerDepth(header.depth, kFunction);
    const ShownDocument shown = Shown(document, request);
    const std::vector<LayerRecord>& layers = shown.Layers();
    const LoadGeometry geometry = ComputeLoadGeometry(header.columns, header.rows, request.columnSkip, request.rowSkip);
    const bool alpha = request.alpha && space != BlendSpace::CMYK;
    // The image's colour is straight, never blended over white.
    TargetFormat format = made->composite;
    if (alpha) {
        format = made->transparent;
        format.writer = StraightColorWriter(format.writer);
    }
    RenderResult result;
    result.load.shape = TargetShape{format, geometry.width, geometry.height};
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

    Canvas canvas = OutputCanvas(target, space, alpha);
    uint64_t maxPlaneBytes =
        std::max<uint64_t>(kMinPlaneBytes, uint64_t(header.columns) * header.rows * kPlaneBytesPerPixel);
    if (request.maxLayerBytes != 0) maxPlaneBytes = std::min(maxPlaneBytes, request.maxLayerBytes);
    const unsigned threads = request.threads == 0 ? AvailableCores() : request.threads;
    RenderContext render(document, grid, space, threads, maxPlaneBytes, layers);
    // A backdrop is drawn where the twin would not see it.
    TreeWalk walk(render, shown.hidden, !shown.backdrop && FullDepthCanvas::Wanted(render));
    std::vector<uint32_t> flattened;
    const std::set<uint32_t> hidden(shown.hidden.begin(), shown.hidden.end());
    const std::vector<RenderNode> tree = BuildRenderTree(layers, &flattened, &hidden);
    for (uint32_t index : flattened) {
        render.Note(index, RenderNote::Kind::StoredPixelsOnly,
                    "its group is nested more than " + std::to_string(kMaxRenderGroupDepth) +
                        " deep: its contents are drawn as part of the group around it");
    }
    if (shown.backdrop) DrawBackdrop(render, canvas, *shown.backdrop);
    walk.DrawDocument(canvas, tree);
    result.notes = render.TakeNotes();
    const Extent drawn = shown.backdrop ? grid.target : walk.Covered(tree);

    if (header.mode == uint16_t(ColorMode::Lab)) ShowLabCanvas(canvas, drawn, !alpha, threads);
    if (!alpha) FlattenOverWhite(canvas, drawn, threads);
    // 32-bit layers are linear light: composed as such, shown encoded.
    WriteOutput(canvas, target, space, alpha, header.depth == 32, drawn);
    return result;
}

}  // namespace stratafile
