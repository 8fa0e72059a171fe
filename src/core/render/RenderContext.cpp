#include "RenderContext.h"

#include <algorithm>
#include <cmath>

#include "EffectTable.h"
#include "Feather.h"
#include "MaskDensity.h"
#include "ShapeStroke.h"
#include "VectorMask.h"
#include "stratafile/PSDImage.h"

namespace stratafile {

RenderContext::RenderContext(const PSDImage& document_, const RenderGrid& grid_, BlendSpace space_,
                             unsigned threads_, uint64_t maxPlaneBytes_, const std::vector<LayerRecord>& layers_)
    : document(document_),
      layers(layers_),
      grid(grid_),
      space(space_),
      colors(BlendChannels(space_)),
      threads(threads_),
      maxPlaneBytes(maxPlaneBytes_),
      style{document_.Header().mode == static_cast<uint16_t>(ColorMode::Lab), document_.Header().depth == 32,
            document_.Header().depth == 16} {}

void RenderContext::Note(uint32_t index, RenderNote::Kind kind, std::string reason) {
    // One note per layer and reason, however often a layer's parts meet it.
    if (!noted_.emplace(index, kind, reason).second) return;
    notes_.push_back(RenderNote{index, kind, std::move(reason)});
}

BlendMode RenderContext::ModeOf(uint32_t index) {
    const auto& key = layers[index].BlendMode();
    if (auto mode = BlendModeFromKey(key)) return *mode;
    Note(index, RenderNote::Kind::StoredPixelsOnly,
         "blend mode '" + std::string(key.begin(), key.end()) + "' is not known: drawn as normal");
    return BlendMode::Normal;
}

BlendMode RenderContext::EffectMode(uint32_t index, const BlendKey& key) {
    if (auto mode = BlendModeFromKey(key); mode && *mode != BlendMode::PassThrough) return *mode;
    Note(index, RenderNote::Kind::StoredPixelsOnly,
         "an effect's blend mode '" + std::string(key.begin(), key.end()) + "' is not known: drawn as normal");
    return BlendMode::Normal;
}

CompositeStep RenderContext::Step(BlendMode mode, float opacity, bool preserveAlpha) const {
    return CompositeStep{mode, space, opacity, preserveAlpha};
}

std::optional<GridPlane> RenderContext::LoadPlane(uint32_t index, LayerPart part) {
    return LoadGridPlane(document, layers[index], index, part, grid, threads, maxPlaneBytes);
}

std::optional<GridPlane> RenderContext::MaskOf(uint32_t index, uint8_t& fallback) {
    fallback = 255;
    const LayerRecord& layer = layers[index];
    // A vector mask is drawn from its path; the stored mask channel is then
    // the user mask's alone, or the path's rendering.
    if (layer.hasVectorMask && ReadVectorMaskBlock(layer.vectorMaskBlock, grid.columns, grid.rows)) {
        if (std::optional<VectorMaskRecord> vector = ActiveVectorMask(layer, grid.columns, grid.rows)) {
            return WithVectorMask(index, *vector, fallback);
        }
        return UserMaskOf(index, fallback);
    }
    return StoredMaskOf(index, fallback);
}

std::optional<GridPlane> RenderContext::UserMaskOf(uint32_t index, uint8_t& fallback) {
    fallback = 255;
    const LayerRecord& layer = layers[index];
    if (!layer.mask) return std::nullopt;
    const LayerMask& m = *layer.mask;
    if (!m.realBox) {
        if (!m.FromVector()) return StoredMaskOf(index, fallback);
        return std::nullopt;  // the one channel is the vector mask's rendering
    }
    if ((m.realFlags & 0x02) != 0) return std::nullopt;
    const uint8_t density = m.parameters.userDensity;
    fallback = WithDensity(m.realDefaultColor, density);
    std::optional<GridPlane> plane = MaskPlane(index, LayerPart::RealMask, m.parameters.userFeather, m.realDefaultColor);
    if (plane) ApplyDensity(*plane, density);
    return plane;
}

std::optional<GridPlane> RenderContext::StoredMaskOf(uint32_t index, uint8_t& fallback) {
    fallback = 255;
    const LayerRecord& layer = layers[index];
    if (!layer.mask || layer.mask->Disabled()) return std::nullopt;
    const uint8_t density = MaskDensity(*layer.mask);
    fallback = WithDensity(layer.mask->defaultColor, density);
    const std::string leftOut = MaskParametersLeftOut(*layer.mask);
    // A mask is read more than once in a render; its note is given once.
    const bool noted = std::any_of(notes_.begin(), notes_.end(), [&](const RenderNote& n) {
        return n.index == index && n.reason == leftOut;
    });
    if (!leftOut.empty() && !noted) Note(index, RenderNote::Kind::StoredPixelsOnly, leftOut);
    std::optional<GridPlane> plane = MaskPlane(index, LayerPart::Mask, layer.mask->parameters.userFeather,
                                               layer.mask->defaultColor);
    if (plane) ApplyDensity(*plane, density);
    return plane;
}

std::optional<GridPlane> RenderContext::MaskPlane(uint32_t index, LayerPart part, double feather, uint8_t outside) {
    if (!(feather > 0)) return LoadPlane(index, part);
    // Feathered at full resolution, over the box grown by the feather's reach.
    std::optional<GridPlane> plane = LoadGridPlane(document, layers[index], index, part, grid, threads, maxPlaneBytes, true);
    if (!plane) return plane;
    const int64_t m = FeatherMargin(feather);
    const uint64_t w = plane->width + 2 * uint64_t(m), h = plane->height + 2 * uint64_t(m);
    if ((maxPlaneBytes != 0 && w * h * (sizeof(float) + 1) > maxPlaneBytes) || w > UINT32_MAX || h > UINT32_MAX) {
        Note(index, RenderNote::Kind::StoredPixelsOnly, "its mask's feather is too large to draw: not applied");
        return LoadPlane(index, part);
    }
    GridPlane out;
    out.left = plane->left - m;
    out.top = plane->top - m;
    out.width = uint32_t(w);
    out.height = uint32_t(h);
    out.pixelSize = 1;
    out.imagingMode = "L";
    out.pixels.assign(size_t(w * h), outside);
    const size_t step = std::max<size_t>(1, plane->pixelSize);  // a mask sample is its first byte
    for (uint32_t y = 0; y < plane->height; ++y) {
        const uint8_t* from = &plane->pixels[size_t(y) * plane->width * step];
        uint8_t* to = &out.pixels[(size_t(y) + size_t(m)) * w + size_t(m)];
        for (uint32_t x = 0; x < plane->width; ++x) to[x] = from[size_t(x) * step];
    }
    Feather(out.pixels, out.width, out.height, feather, outside);
    return out;
}

std::optional<GridPlane> RenderContext::VectorMaskOf(uint32_t index, uint8_t& fallback, const Extent& within,
                                                    bool withUser) {
    fallback = 255;
    const std::optional<VectorMaskRecord> vector = ActiveVectorMask(layers[index], grid.columns, grid.rows);
    if (!vector) return std::nullopt;
    return WithVectorMask(index, *vector, fallback, withUser, within);
}

std::optional<GridPlane> RenderContext::WithVectorMask(uint32_t index, const VectorMaskRecord& vector,
                                                      uint8_t& fallback, bool withUser, std::optional<Extent> over) {
    const LayerRecord& layer = layers[index];
    const MaskParameters parameters = layer.mask ? layer.mask->parameters : MaskParameters{};
    const Box b = layer.Bounds();
    const Extent within = over                                   ? *over
                          : b.Width() != 0 && b.Height() != 0 ? grid.Cover(b.left, b.top, b.right, b.bottom)
                                                               : grid.target;
    std::optional<GridMask> mask =
        VectorMaskOnGrid(grid, vector, within, parameters.vectorDensity, parameters.vectorFeather, maxPlaneBytes);
    if (!mask) {
        Note(index, RenderNote::Kind::StoredPixelsOnly, "its vector mask is too large to draw: not applied");
        return std::nullopt;
    }
    uint8_t userFallback = 255;
    const std::optional<GridPlane> user = withUser ? UserMaskOf(index, userFallback) : std::nullopt;
    if (user || userFallback != 255) MultiplyByUserMask(grid, *mask, user ? &*user : nullptr, userFallback);
    fallback = mask->outside;
    return std::move(mask->plane);
}

const PatternLookup& RenderContext::Pattern(const std::string& id) {
    auto found = patterns_.find(id);
    if (found == patterns_.end()) found = patterns_.emplace(id, document.FindPattern(id, maxPlaneBytes)).first;
    return found->second;
}

int32_t RenderContext::GlobalAngle() const { return document.GlobalAngle().value_or(120); }
int32_t RenderContext::GlobalAltitude() const { return document.GlobalAltitude().value_or(30); }

Extent RenderContext::LayerExtent(const LayerRecord& layer) const {
    // 'Transparency shapes layer' off: its knockout and overlays reach its
    // whole area, the canvas within its masks.
    if (!layer.blending.transparencyShapes && (layer.blending.knockout != 0 || AnyOverlayOn(DrawnEffects(layer)))) {
        return grid.target;
    }
    Box b = layer.Bounds();
    if (b.Width() == 0 || b.Height() == 0) {
        // An adjustment, like a fill, reaches the whole canvas within its mask.
        const bool filled = (layer.kind == LayerKind::Fill || layer.kind == LayerKind::Shape) && layer.fill;
        const bool everywhere = filled || layer.kind == LayerKind::Adjustment;
        if (!everywhere) return Extent{};
        b = Box{0, 0, int32_t(grid.rows), int32_t(grid.columns)};
        // A shape reaches no further than its path.
        const std::optional<VectorMaskRecord> vector = ActiveVectorMask(layer, grid.columns, grid.rows);
        if (vector) {
            const double feather = layer.mask ? layer.mask->parameters.vectorFeather : 0;
            const Extent reach = VectorMaskReach(grid, *vector, grid.target, feather);
            Box shape;
            if (!reach.Empty()) {
                shape = Box{int32_t(reach.y0 * grid.rowStep), int32_t(reach.x0 * grid.columnStep),
                            int32_t(std::min<uint64_t>(uint64_t(reach.y1) * grid.rowStep, grid.rows)),
                            int32_t(std::min<uint64_t>(uint64_t(reach.x1) * grid.columnStep, grid.columns))};
            }
            // Its stroke reaches past the path, even one that encloses
            // nothing (an open line).
            if (layer.vectorStroke && layer.vectorStroke->enabled) {
                const PathBounds p = BoundsOf(vector->path);
                const double m = ShapeStrokeReach(*layer.vectorStroke);
                auto side = [](double v, uint32_t size) { return int32_t(std::clamp(v, 0.0, double(size))); };
                const Box s{side(std::floor(p.top - m), grid.rows), side(std::floor(p.left - m), grid.columns),
                            side(std::ceil(p.bottom + m), grid.rows), side(std::ceil(p.right + m), grid.columns)};
                if (s.Width() != 0 && s.Height() != 0) {
                    shape = shape.Width() == 0 || shape.Height() == 0
                                ? s
                                : Box{std::min(shape.top, s.top), std::min(shape.left, s.left),
                                      std::max(shape.bottom, s.bottom), std::max(shape.right, s.right)};
                }
            }
            if (shape.Width() == 0 || shape.Height() == 0) return Extent{};
            b = shape;
        }
        if (layer.mask) {
            const LayerMask& m = *layer.mask;
            // A feathered mask reaches past its box.
            const int32_t reach = int32_t(std::min<int64_t>(FeatherMargin(m.parameters.userFeather), 1 << 20));
            const auto clip = [&b, reach](const Box& k) {
                b = Box{std::max(b.top, k.top - reach), std::max(b.left, k.left - reach),
                        std::min(b.bottom, k.bottom + reach), std::min(b.right, k.right + reach)};
            };
            const uint8_t density = m.parameters.userDensity;
            if (!vector) {
                if (!m.Disabled() && WithDensity(m.defaultColor, MaskDensity(m)) == 0) clip(m.box);
            } else if (m.realBox) {
                // Beside a drawn path, the user mask is the record's second box.
                if ((m.realFlags & 0x02) == 0 && WithDensity(m.realDefaultColor, density) == 0) clip(*m.realBox);
            } else if (!m.FromVector() && !m.Disabled() && WithDensity(m.defaultColor, density) == 0) {
                clip(m.box);
            }
        }
        return grid.Cover(b.left, b.top, b.right, b.bottom);
    }
    const LayerEffects* fx = DrawnEffects(layer);
    const int64_t m = fx ? EffectMargin(*fx, GlobalAngle()) : 0;
    return grid.Cover(int64_t(b.left) - m, int64_t(b.top) - m, int64_t(b.right) + m, int64_t(b.bottom) + m);
}

}  // namespace stratafile
