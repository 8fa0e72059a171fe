#include "RecordNotes.h"

#include <string>
#include <variant>

#include "BlendIf.h"
#include "BlendModes.h"
#include "EffectTable.h"
#include "HidingMasks.h"
#include "RenderContext.h"
#include "stratafile/PSDImage.h"
#include "VectorMask.h"

namespace stratafile {

namespace {

constexpr auto kPartly = RenderNote::Kind::StoredPixelsOnly;
constexpr auto kSkipped = RenderNote::Kind::Skipped;

bool HasStoredPixels(const LayerRecord& layer) { return layer.Bounds().Width() != 0 && layer.Bounds().Height() != 0; }

bool HasEffects(const LayerRecord& layer) {
    return DrawnEffects(layer) != nullptr ||
           (layer.hasLegacyEffects && !layer.effects && layer.kind != LayerKind::Group);
}

void NoteBlending(RenderContext& render, uint32_t index) {
    const LayerRecord& layer = render.layers[index];
    const AdvancedBlending& b = layer.blending;
    if (b.customRanges && !BlendIf::Drawn(render.document.Header().mode)) {
        render.Note(index, kPartly, "its blend-if ranges are not applied in this colour mode");
    }
    // Knockout is drawn for layers of a level; a group's own, or a clipped
    // layer's, is not.
    if (b.knockout != 0 && (layer.kind == LayerKind::Group || layer.clipping != 0)) {
        const char* depth = b.knockout == 1 ? "shallow knockout" : b.knockout == 2 ? "deep knockout" : "knockout";
        render.Note(index, kPartly, std::string("its ") + depth + " is not applied");
    }
    // A Lab document composes in RGB: its channels are not the canvas's.
    if (b.restrictedChannels && render.document.Header().mode == static_cast<uint16_t>(ColorMode::Lab)) {
        render.Note(index, kPartly, "blending restricted to some channels is not applied in a Lab document");
    }
    // At full opacity Photoshop's dissolve keeps every pixel: the fade is exact.
    const bool faded = layer.opacity != 255 || layer.fillOpacity != 255;
    if (BlendModeFromKey(layer.BlendMode()) == BlendMode::Dissolve && faded) {
        render.Note(index, kPartly, "dissolve is drawn as a fade by its opacity, without Photoshop's pattern of kept pixels");
    }
    // These switches change only how effects combine with the layer.
    if (!HasEffects(layer)) return;
    // Off, it is drawn for overlays and knockout, not for the effects worked
    // out from the layer's shape inside it.
    if (!b.transparencyShapes && AnyInnerEffectOn(DrawnEffects(layer))) {
        render.Note(index, kPartly, "'transparency shapes layer' off is not applied to its inner effects");
    }
    if (!b.transparencyShapes && layer.kind == LayerKind::Group && AnyOverlayOn(DrawnEffects(layer))) {
        render.Note(index, kPartly, "'transparency shapes layer' off is not applied to a group's overlays");
    }
    // Drawn on layers with stored pixels that are not a shape's own path.
    if (b.maskHidesEffects && layer.mask && !UserMaskHidesEffects(layer)) {
        render.Note(index, kPartly, "'layer mask hides effects' is not applied");
    }
    if (b.vectorMaskHidesEffects && layer.hasVectorMask && !layer.vectorMaskDisabled &&
        !VectorMaskHidesEffects(render, layer)) {
        render.Note(index, kPartly, "'vector mask hides effects' is not applied");
    }
}

void NoteShape(RenderContext& render, uint32_t index) {
    const LayerRecord& layer = render.layers[index];
    const bool stored = HasStoredPixels(layer);
    // Shapes are drawn from their stored pixels (Photoshop's rendering of
    // the path), else from their path; vector masks from their path.
    if (VectorMaskUnread(layer, render.grid.columns, render.grid.rows)) {
        render.Note(index, kPartly, "its vector mask does not read: not applied");
    }
    // A stroke is in the stored pixels, else a shape's is drawn from its
    // path (noted there when it cannot be).
    if (layer.hasVectorStroke && !stored && layer.kind != LayerKind::Shape) {
        render.Note(index, kSkipped, "its vector stroke is not drawn: the layer is not a shape");
    }
    if (layer.hasLegacyEffects && !layer.effects && layer.kind != LayerKind::Group) {
        render.Note(index, kPartly, "its effects, stored only in the older 'lrFX' block, are not drawn");
    }
}

bool Noise(const GradientFill* gradient) { return gradient && gradient->noise; }

bool Noise(const std::optional<LayerFill>& fill) {
    return fill && Noise(std::get_if<GradientFill>(&fill->content));
}

// Noise gradients are drawn as the mean colour of their range: what they
// paint, by name, is noted.
void NoteNoise(RenderContext& render, uint32_t index) {
    const LayerRecord& layer = render.layers[index];
    std::string what;
    auto add = [&what](const char* name) { what += (what.empty() ? "" : ", ") + std::string(name); };
    if (!HasStoredPixels(layer)) {
        if (Noise(layer.fill)) add("fill");
        if (layer.kind == LayerKind::Shape && layer.vectorStroke && layer.vectorStroke->enabled &&
            Noise(layer.vectorStroke->paint)) {
            add("shape stroke");
        }
    }
    if (const LayerEffects* fx = DrawnEffects(layer)) {
        for (const Stroke& stroke : fx->strokes) {
            if (stroke.enabled && stroke.paint && Noise(std::get_if<GradientFill>(&*stroke.paint))) {
                add("stroke");
                break;
            }
        }
        for (const GradientOverlay& overlay : fx->gradientOverlays) {
            if (overlay.enabled && Noise(&overlay.gradient)) {
                add("gradient overlay");
                break;
            }
        }
    }
    if (what.empty()) return;
    render.Note(index, kPartly,
                "noise gradient (" + what + ") drawn as the mean colour of its range: Photoshop's random colours "
                "are its own");
}

// A group's effects are drawn (what of them is not is noted where they
// are). Groups took effects long after the older 'lrFX' block was fixed:
// Photoshop draws none from a group's 'lrFX' alone.
void NoteGroup(RenderContext& render, uint32_t index) {
    const LayerRecord& group = render.layers[index];
    if (const LayerEffects* fx = DrawnEffects(group); fx && !fx->other.empty()) {
        std::string names;
        for (const std::string& name : fx->other) names += (names.empty() ? "" : ", ") + name;
        render.Note(index, kPartly, "effects not drawn: " + names);
    }
    if (group.hasArtboardBackground) render.Note(index, kPartly, "an artboard's background is not drawn");
}

}  // namespace

void NoteRecordLeftOut(RenderContext& render, uint32_t index) {
    const LayerRecord& layer = render.layers[index];
    if (layer.kind == LayerKind::GroupEnd) return;
    NoteBlending(render, index);
    if (layer.kind == LayerKind::Group) {
        NoteGroup(render, index);
        if (VectorMaskUnread(layer, render.grid.columns, render.grid.rows)) {
            render.Note(index, kPartly, "its vector mask does not read: not applied");
        }
        return;
    }
    NoteShape(render, index);
    NoteNoise(render, index);
}

}  // namespace stratafile
