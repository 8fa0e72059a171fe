#include "LayerFacts.h"

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "PyRef.h"
#include "PyValues.h"
#include "SmartObjectFacts.h"
#include "TextFacts.h"
#include "stratafile/DocumentFormat.h"

namespace stratafile {

namespace {

// The stored name without a 'luni' block: decoded as file names are, so
// its bytes come back with os.fsencode.
PyObject* Name(const LayerRecord& layer) {
    if (layer.unicodeName) {
        return PyUnicode_DecodeUTF8(layer.unicodeName->data(), static_cast<Py_ssize_t>(layer.unicodeName->size()),
                                    "replace");
    }
    return PyUnicode_DecodeFSDefaultAndSize(layer.name.data(), static_cast<Py_ssize_t>(layer.name.size()));
}

PyObject* Color(const StyleColor& color) {
    PyRef tuple = PyRef::Steal(PyTuple_New(color.channelCount));
    if (!tuple) return nullptr;
    for (Py_ssize_t i = 0; i < color.channelCount; ++i) {
        PyObject* value = PyLong_FromLong(color.channels[size_t(i)]);
        if (!value || PyTuple_SetItem(tuple.get(), i, value) < 0) return nullptr;
    }
    return tuple.release();
}

PyObject* Key(const BlendKey& key) {
    return PyUnicode_DecodeLatin1(reinterpret_cast<const char*>(key.data()), 4, nullptr);
}

PyObject* Text(const std::string& text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

const char* GradientTypeName(GradientType type) {
    switch (type) {
        case GradientType::Linear: return "linear";
        case GradientType::Radial: return "radial";
        case GradientType::Angle: return "angle";
        case GradientType::Reflected: return "reflected";
        case GradientType::Diamond: return "diamond";
    }
    return "linear";
}

bool PatternFacts(PyObject* d, const PatternFill& pattern) {
    return SetItem(d, "type", PyUnicode_FromString("pattern")) && SetItem(d, "id", Text(pattern.id)) &&
           SetItem(d, "name", Text(pattern.name)) && SetItem(d, "scale", PyFloat_FromDouble(pattern.scale)) &&
           SetItem(d, "phase", Py_BuildValue("(dd)", pattern.phaseX, pattern.phaseY)) &&
           SetItem(d, "align_with_layer", PyBool_FromLong(pattern.alignWithLayer));
}

bool GradientFacts(PyObject* d, const GradientFill& g) {
    auto colorStop = [](PyObject* s, const ColorStop& stop) {
        return SetItem(s, "location", PyFloat_FromDouble(stop.location)) &&
               SetItem(s, "midpoint", PyFloat_FromDouble(stop.midpoint)) && SetItem(s, "color", Color(stop.color));
    };
    auto opacityStop = [](PyObject* s, const OpacityStop& stop) {
        return SetItem(s, "location", PyFloat_FromDouble(stop.location)) &&
               SetItem(s, "midpoint", PyFloat_FromDouble(stop.midpoint)) &&
               SetItem(s, "opacity", PyFloat_FromDouble(stop.opacity));
    };
    return SetItem(d, "type", PyUnicode_FromString("gradient")) &&
           SetItem(d, "gradient_type", PyUnicode_FromString(GradientTypeName(g.type))) &&
           SetItem(d, "angle", PyFloat_FromDouble(g.angle)) && SetItem(d, "scale", PyFloat_FromDouble(g.scale)) &&
           SetItem(d, "reverse", PyBool_FromLong(g.reverse)) &&
           SetItem(d, "align_with_layer", PyBool_FromLong(g.alignWithLayer)) &&
           SetItem(d, "dither", PyBool_FromLong(g.dither)) &&
           SetItem(d, "smoothness", PyFloat_FromDouble(g.smoothness)) &&
           SetItem(d, "offset", Py_BuildValue("(dd)", g.offsetX, g.offsetY)) &&
           SetItem(d, "noise", PyBool_FromLong(g.noise)) && SetItem(d, "name", Text(g.name)) &&
           SetItem(d, "color_stops", ListOf(g.colorStops, colorStop)) &&
           SetItem(d, "opacity_stops", ListOf(g.opacityStops, opacityStop));
}

PyObject* Fill(const LayerRecord& layer) {
    if (!layer.fill) return Py_NewRef(Py_None);
    PyRef dictionary = PyRef::Steal(PyDict_New());
    if (!dictionary) return nullptr;
    PyObject* d = dictionary.get();
    bool ok = false;
    if (const auto* solid = std::get_if<SolidFill>(&layer.fill->content)) {
        ok = SetItem(d, "type", PyUnicode_FromString("solid")) && SetItem(d, "color", Color(solid->color));
    } else if (const auto* gradient = std::get_if<GradientFill>(&layer.fill->content)) {
        ok = GradientFacts(d, *gradient);
    } else if (const auto* pattern = std::get_if<PatternFill>(&layer.fill->content)) {
        ok = PatternFacts(d, *pattern);
    }
    return ok ? dictionary.release() : nullptr;
}

bool CommonFacts(PyObject* d, const EffectCommon& effect) {
    return SetItem(d, "enabled", PyBool_FromLong(effect.enabled)) && SetItem(d, "blend_mode", Key(effect.blendMode)) &&
           SetItem(d, "opacity", PyFloat_FromDouble(effect.opacity)) && SetItem(d, "color", Color(effect.color));
}

// None, or the effect's dict from its common facts and `more`.
template <typename Effect, typename More>
PyObject* EffectDict(const std::optional<Effect>& effect, More more) {
    if (!effect) return Py_NewRef(Py_None);
    PyRef dictionary = PyRef::Steal(PyDict_New());
    const bool ok = dictionary && CommonFacts(dictionary.get(), *effect) && more(dictionary.get(), *effect);
    return ok ? dictionary.release() : nullptr;
}

// Of several effects of a kind, the one the singular key shows: the first
// switched on, else the first.
template <typename Effect>
std::optional<Effect> Shown(const std::vector<Effect>& list) {
    for (const Effect& effect : list) {
        if (effect.enabled) return effect;
    }
    if (list.empty()) return std::nullopt;
    return list.front();
}

// Every effect of a kind, in file order.
template <typename Effect, typename More>
PyObject* EffectList(const std::vector<Effect>& list, More more) {
    return ListOf(list, [&](PyObject* d, const Effect& effect) { return CommonFacts(d, effect) && more(d, effect); });
}

const char* StrokePositionName(StrokePosition position) {
    switch (position) {
        case StrokePosition::Outside: return "outside";
        case StrokePosition::Inside: return "inside";
        case StrokePosition::Centre: return "center";
    }
    return "outside";
}

PyObject* Effects(const LayerRecord& layer) {
    if (!layer.effects) return Py_NewRef(Py_None);
    const LayerEffects& fx = *layer.effects;
    PyRef dictionary = PyRef::Steal(PyDict_New());
    if (!dictionary) return nullptr;
    PyObject* d = dictionary.get();
    PyRef other = PyRef::Steal(PyList_New(static_cast<Py_ssize_t>(fx.other.size())));
    if (!other) return nullptr;
    for (size_t i = 0; i < fx.other.size(); ++i) {
        PyObject* name = PyUnicode_FromString(fx.other[i].c_str());
        if (!name || PyList_SetItem(other.get(), static_cast<Py_ssize_t>(i), name) < 0) return nullptr;
    }
    auto nothing = [](PyObject*, const ColorOverlay&) { return true; };
    // The overlay's fill as a fill layer's facts give it.
    auto filled = [](PyObject* e, const char* key, auto facts) {
        PyRef fill = PyRef::Steal(PyDict_New());
        return fill && facts(fill.get()) && SetItem(e, key, fill.release());
    };
    auto gradient = [&](PyObject* e, const GradientOverlay& o) {
        return filled(e, "gradient", [&](PyObject* f) { return GradientFacts(f, o.gradient); });
    };
    auto pattern = [&](PyObject* e, const PatternOverlay& o) {
        return filled(e, "pattern", [&](PyObject* f) { return PatternFacts(f, o.pattern); });
    };
    auto stroke = [&](PyObject* e, const Stroke& s) {
        if (!SetItem(e, "position", PyUnicode_FromString(StrokePositionName(s.position))) ||
            !SetItem(e, "size", PyFloat_FromDouble(s.size))) {
            return false;
        }
        if (!s.paint) return SetItem(e, "paint", Py_NewRef(Py_None));
        if (const auto* g = std::get_if<GradientFill>(&*s.paint)) {
            return filled(e, "paint", [&](PyObject* f) { return GradientFacts(f, *g); });
        }
        return filled(e, "paint", [&](PyObject* f) { return PatternFacts(f, std::get<PatternFill>(*s.paint)); });
    };
    auto shadow = [](PyObject* e, const DropShadow& s) {
        return SetItem(e, "angle", PyFloat_FromDouble(s.angle)) &&
               SetItem(e, "use_global_angle", PyBool_FromLong(s.useGlobalAngle)) &&
               SetItem(e, "distance", PyFloat_FromDouble(s.distance)) &&
               SetItem(e, "spread", PyFloat_FromDouble(s.spread)) &&
               SetItem(e, "size", PyFloat_FromDouble(s.size));
    };
    auto glow = [](PyObject* e, const Glow& g) {
        return SetItem(e, "spread", PyFloat_FromDouble(g.spread)) && SetItem(e, "size", PyFloat_FromDouble(g.size));
    };
    auto dropShadow = [&](PyObject* e, const DropShadow& s) {
        return shadow(e, s) && SetItem(e, "knocked_out", PyBool_FromLong(s.knockedOut));
    };
    auto innerShadow = [&](PyObject* e, const InnerShadow& s) { return shadow(e, s); };
    auto satin = [](PyObject* e, const Satin& s) {
        return SetItem(e, "angle", PyFloat_FromDouble(s.angle)) &&
               SetItem(e, "distance", PyFloat_FromDouble(s.distance)) &&
               SetItem(e, "size", PyFloat_FromDouble(s.size)) && SetItem(e, "invert", PyBool_FromLong(s.invert));
    };
    auto bevel = [](PyObject* e, const BevelEmboss& b) {
        static constexpr const char* kStyles[] = {"outer bevel", "inner bevel", "emboss", "pillow emboss",
                                                  "stroke emboss"};
        static constexpr const char* kTechniques[] = {"smooth", "chisel hard", "chisel soft"};
        return SetItem(e, "style", PyUnicode_FromString(kStyles[size_t(b.style)])) &&
               SetItem(e, "technique", PyUnicode_FromString(kTechniques[size_t(b.technique)])) &&
               SetItem(e, "depth", PyFloat_FromDouble(b.depth)) && SetItem(e, "up", PyBool_FromLong(b.up)) &&
               SetItem(e, "size", PyFloat_FromDouble(b.size)) && SetItem(e, "soften", PyFloat_FromDouble(b.soften)) &&
               SetItem(e, "angle", PyFloat_FromDouble(b.angle)) &&
               SetItem(e, "altitude", PyFloat_FromDouble(b.altitude)) &&
               SetItem(e, "use_global_angle", PyBool_FromLong(b.useGlobalLight)) &&
               SetItem(e, "shadow_blend_mode", Key(b.shadow.blendMode)) &&
               SetItem(e, "shadow_opacity", PyFloat_FromDouble(b.shadow.opacity)) &&
               SetItem(e, "shadow_color", Color(b.shadow.color));
    };
    const bool ok = SetItem(d, "enabled", PyBool_FromLong(fx.enabled)) &&
                    SetItem(d, "scale", PyFloat_FromDouble(fx.scale)) &&
                    SetItem(d, "color_overlay", EffectDict(Shown(fx.colorOverlays), nothing)) &&
                    SetItem(d, "gradient_overlay", EffectDict(Shown(fx.gradientOverlays), gradient)) &&
                    SetItem(d, "pattern_overlay", EffectDict(fx.patternOverlay, pattern)) &&
                    SetItem(d, "stroke", EffectDict(Shown(fx.strokes), stroke)) &&
                    SetItem(d, "drop_shadow", EffectDict(Shown(fx.dropShadows), dropShadow)) &&
                    SetItem(d, "inner_shadow", EffectDict(Shown(fx.innerShadows), innerShadow)) &&
                    SetItem(d, "outer_glow", EffectDict(fx.outerGlow, glow)) &&
                    SetItem(d, "inner_glow", EffectDict(fx.innerGlow, glow)) &&
                    SetItem(d, "satin", EffectDict(fx.satin, satin)) &&
                    SetItem(d, "bevel", EffectDict(fx.bevel, bevel)) &&
                    SetItem(d, "color_overlays", EffectList(fx.colorOverlays, nothing)) &&
                    SetItem(d, "gradient_overlays", EffectList(fx.gradientOverlays, gradient)) &&
                    SetItem(d, "strokes", EffectList(fx.strokes, stroke)) &&
                    SetItem(d, "drop_shadows", EffectList(fx.dropShadows, dropShadow)) &&
                    SetItem(d, "inner_shadows", EffectList(fx.innerShadows, innerShadow)) &&
                    SetItem(d, "other", other.release());
    return ok ? dictionary.release() : nullptr;
}

// A dictionary of fixed keys, made for each record by copying a template
// that holds every key in order: filling the copy only replaces values, with
// no key to make or look up and no table to grow. The template holds None,
// or what most records hold, which a record then need not put again.
class DictShape {
public:
    explicit DictShape(std::initializer_list<const char*> names) : template_(PyRef::Steal(PyDict_New())) {
        if (!template_) return;
        for (const char* name : names) {
            keys_.push_back(PyRef::Steal(PyUnicode_InternFromString(name)));
            if (!keys_.back() || PyDict_SetItem(template_.get(), keys_.back().get(), Py_None) < 0) {
                template_ = PyRef();
                return;
            }
        }
    }
    bool Ready() const { return static_cast<bool>(template_); }
    // The template's value of key `i`, a new reference (false when null).
    bool Default(size_t i, PyObject* value) {
        if (!template_ || !Put(template_.get(), i, value)) template_ = PyRef();
        return Ready();
    }
    PyRef New() const { return Copy(template_.get()); }
    static PyRef Copy(PyObject* dictionary) { return PyRef::Steal(PyDict_Copy(dictionary)); }
    // Sets key `i` to a new reference; false (with a Python error) when it cannot.
    bool Put(PyObject* dictionary, size_t i, PyObject* value) const {
        PyRef owned = PyRef::Steal(value);
        return owned && PyDict_SetItem(dictionary, keys_[i].get(), owned.get()) == 0;
    }

private:
    std::vector<PyRef> keys_;
    PyRef template_;
};

// Values many records share, made once per list: the texts of kinds, blend
// keys and names, compression names.
class SharedValues {
public:
    // A new reference to the text of `text`, a name from the core's tables
    // (compared by address); None for null.
    PyObject* Name(const char* text) {
        if (!text) return Py_NewRef(Py_None);
        for (const auto& [known, value] : names_) {
            if (known == text) return Py_NewRef(value.get());
        }
        PyRef value = PyRef::Steal(PyUnicode_FromString(text));
        if (!value) return nullptr;
        names_.emplace_back(text, PyRef::Borrow(value.get()));
        return value.release();
    }
    PyObject* BlendKey(const std::array<uint8_t, 4>& key) {
        for (const auto& [known, value] : keys_) {
            if (known == key) return Py_NewRef(value.get());
        }
        PyRef value = PyRef::Steal(Key(key));
        if (!value) return nullptr;
        keys_.emplace_back(key, PyRef::Borrow(value.get()));
        return value.release();
    }

private:
    std::vector<std::pair<const char*, PyRef>> names_;
    std::vector<std::pair<std::array<uint8_t, 4>, PyRef>> keys_;
};

// The names of Photoshop's layer colour tags, by their stored index.
const char* ColorTagName(uint16_t tag) {
    static constexpr const char* kNames[] = {"none", "red", "orange", "yellow", "green", "blue", "violet", "gray"};
    return tag < std::size(kNames) ? kNames[tag] : "none";
}

PyObject* NewBox(const Box& box) {
    PyRef tuple = PyRef::Steal(PyTuple_New(4));
    if (!tuple) return nullptr;
    const int32_t sides[4] = {box.left, box.top, box.right, box.bottom};
    for (Py_ssize_t i = 0; i < 4; ++i) {
        PyObject* side = PyLong_FromLong(sides[i]);
        if (!side || PyTuple_SetItem(tuple.get(), i, side) < 0) return nullptr;
    }
    return tuple.release();
}

// The shapes of get_layers()'s dictionaries, in the order their keys are
// listed, with what most records hold already in them.
class LayerListBuilder {
public:
    LayerListBuilder() {
        ready_ = layer_.Ready() && mask_.Ready() && channel_.Ready() &&
                 layer_.Default(3, shared_.Name(LayerKindName(LayerKind::Pixel))) &&
                 layer_.Default(6, PyLong_FromLong(255)) && layer_.Default(7, PyLong_FromLong(255)) &&
                 layer_.Default(8, shared_.BlendKey(kNormal)) &&
                 layer_.Default(9, shared_.Name(BlendModeName(kNormal))) &&
                 layer_.Default(10, PyBool_FromLong(1)) && layer_.Default(11, PyBool_FromLong(0)) &&
                 layer_.Default(12, PyBool_FromLong(0)) && layer_.Default(19, shared_.Name(ColorTagName(0)));
    }
    bool Ready() const { return ready_; }

    PyObject* Layer(const LayerRecord& layer, size_t index, uint16_t linkedGroup) {
        PyRef dictionary = layer_.New();
        if (!dictionary) return nullptr;
        PyObject* d = dictionary.get();
        const auto& blend = layer.BlendMode();
        const bool normal = blend == kNormal;
        const bool ok =
            layer_.Put(d, 0, PyLong_FromSize_t(index)) && layer_.Put(d, 1, stratafile::Name(layer)) &&
            layer_.Put(d, 2, PyBytes_FromStringAndSize(layer.name.data(), static_cast<Py_ssize_t>(layer.name.size()))) &&
            (layer.kind == LayerKind::Pixel || layer_.Put(d, 3, shared_.Name(LayerKindName(layer.kind)))) &&
            (!layer.parent || layer_.Put(d, 4, PyLong_FromUnsignedLong(*layer.parent))) &&
            layer_.Put(d, 5, NewBox(layer.Bounds())) &&
            (layer.opacity == 255 || layer_.Put(d, 6, PyLong_FromLong(layer.opacity))) &&
            (layer.fillOpacity == 255 || layer_.Put(d, 7, PyLong_FromLong(layer.fillOpacity))) &&
            (normal || layer_.Put(d, 8, shared_.BlendKey(blend))) &&
            (normal || layer_.Put(d, 9, shared_.Name(BlendModeName(blend)))) &&
            (layer.visible || layer_.Put(d, 10, PyBool_FromLong(0))) &&
            (layer.clipping == 0 || layer_.Put(d, 11, PyBool_FromLong(1))) &&
            (!layer.transparencyProtected || layer_.Put(d, 12, PyBool_FromLong(1))) &&
            (!layer.mask || layer_.Put(d, 13, Mask(*layer.mask))) && layer_.Put(d, 14, Channels(layer)) &&
            (!layer.fill || layer_.Put(d, 15, Fill(layer))) && (!layer.effects || layer_.Put(d, 16, Effects(layer))) &&
            (!layer.text || layer_.Put(d, 17, TextFacts(*layer.text))) &&
            (!layer.id || layer_.Put(d, 18, PyLong_FromUnsignedLong(*layer.id))) &&
            (layer.colorTag == 0 || layer_.Put(d, 19, shared_.Name(ColorTagName(layer.colorTag)))) &&
            (linkedGroup == 0 || layer_.Put(d, 20, PyLong_FromLong(linkedGroup))) &&
            (!layer.placed || layer_.Put(d, 21, SmartObjectFacts(*layer.placed)));
        return ok ? dictionary.release() : nullptr;
    }

private:
    static constexpr std::array<uint8_t, 4> kNormal{'n', 'o', 'r', 'm'};

    PyObject* Mask(const LayerMask& mask) {
        PyRef dictionary = mask_.New();
        const bool ok = dictionary && mask_.Put(dictionary.get(), 0, NewBox(mask.box)) &&
                        mask_.Put(dictionary.get(), 1, PyLong_FromLong(mask.defaultColor)) &&
                        mask_.Put(dictionary.get(), 2, PyBool_FromLong(mask.Disabled())) &&
                        mask_.Put(dictionary.get(), 3, PyBool_FromLong(mask.Relative()));
        return ok ? dictionary.release() : nullptr;
    }

    // The template of channels of this id and compression: all but the length.
    PyObject* ChannelTemplate(const ChannelInfo& channel) {
        const auto id = static_cast<int16_t>(channel.channelId);
        for (const ChannelKind& kind : channelKinds_) {
            if (kind.id == id && kind.compression == channel.compression) return kind.dictionary.get();
        }
        PyRef dictionary = channel_.New();
        const auto compression = channel.compression;
        const bool ok = dictionary && channel_.Put(dictionary.get(), 0, PyLong_FromLong(id)) &&
                        (!compression || (channel_.Put(dictionary.get(), 1, PyLong_FromLong(*compression)) &&
                                          channel_.Put(dictionary.get(), 2, shared_.Name(CompressionName(*compression)))));
        if (!ok) return nullptr;
        channelKinds_.push_back(ChannelKind{id, compression, std::move(dictionary)});
        return channelKinds_.back().dictionary.get();
    }

    PyObject* Channels(const LayerRecord& layer) {
        PyRef list = PyRef::Steal(PyList_New(static_cast<Py_ssize_t>(layer.channelInfos.size())));
        if (!list) return nullptr;
        Py_ssize_t i = 0;
        for (const ChannelInfo& channel : layer.channelInfos) {
            PyObject* shape = ChannelTemplate(channel);
            if (!shape) return nullptr;
            PyRef dictionary = DictShape::Copy(shape);
            const bool ok = dictionary && channel_.Put(dictionary.get(), 3, PyLong_FromUnsignedLongLong(channel.dataLength));
            // PyList_SetItem takes the reference, on failure too.
            if (!ok || PyList_SetItem(list.get(), i++, dictionary.release()) < 0) return nullptr;
        }
        return list.release();
    }

    struct ChannelKind {
        int16_t id;
        std::optional<uint16_t> compression;
        PyRef dictionary;
    };

    DictShape layer_{"index", "name", "name_bytes", "kind", "parent", "bbox", "opacity", "fill_opacity",
                     "blend_mode", "blend_mode_name", "visible", "clipping", "transparency_protected", "mask",
                     "channels", "fill", "effects", "text", "id", "color_tag", "linked_group",
                     "smart_object"};
    DictShape mask_{"bbox", "default_color", "disabled", "relative"};
    DictShape channel_{"id", "compression", "compression_name", "length"};
    SharedValues shared_;
    std::vector<ChannelKind> channelKinds_;
    bool ready_ = false;
};

PyObject* FillLayerList(LayerListBuilder& builder, const std::vector<LayerRecord>& layers,
                        const std::vector<uint16_t>& groups) {
    PyRef list = PyRef::Steal(PyList_New(static_cast<Py_ssize_t>(layers.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < layers.size(); ++i) {
        PyObject* layer = builder.Layer(layers[i], i, i < groups.size() ? groups[i] : 0);
        if (!layer || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), layer) < 0) return nullptr;
    }
    return list.release();
}

}  // namespace

PyObject* BuildLayerList(const PSDImage& image) {
    const auto& layers = image.SectionData().layers;
    // Nothing here can reach Python code, so the collector has nothing to
    // do until the list is whole: it would only walk the young dictionaries
    // again and again.
    const int collecting = PyGC_Disable();
    LayerListBuilder builder;
    PyObject* list = builder.Ready() ? FillLayerList(builder, layers, image.LayerGroups()) : nullptr;
    if (collecting) PyGC_Enable();
    return list;
}

PyObject* LayerDisplayName(const LayerRecord& layer) { return Name(layer); }

}  // namespace stratafile
