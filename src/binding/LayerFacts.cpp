#include "LayerFacts.h"

#include <string>
#include <variant>

#include "PyRef.h"
#include "PyValues.h"
#include "stratafile/DocumentFormat.h"

namespace stratafile {

namespace {

PyObject* BoxTuple(const Box& box) {
    return Py_BuildValue("(iiii)", box.left, box.top, box.right, box.bottom);
}

PyObject* OptionalText(const char* text) { return text ? PyUnicode_FromString(text) : Py_NewRef(Py_None); }

// The stored name without a 'luni' block: decoded as file names are, so
// its bytes come back with os.fsencode.
PyObject* Name(const LayerRecord& layer) {
    if (layer.unicodeName) {
        return PyUnicode_DecodeUTF8(layer.unicodeName->data(), static_cast<Py_ssize_t>(layer.unicodeName->size()),
                                    "replace");
    }
    return PyUnicode_DecodeFSDefaultAndSize(layer.name.data(), static_cast<Py_ssize_t>(layer.name.size()));
}

PyObject* Mask(const LayerRecord& layer) {
    if (!layer.mask) return Py_NewRef(Py_None);
    const LayerMask& mask = *layer.mask;
    PyRef dictionary = PyRef::Steal(PyDict_New());
    const bool ok = dictionary && SetItem(dictionary.get(), "bbox", BoxTuple(mask.box)) &&
                    SetItem(dictionary.get(), "default_color", PyLong_FromLong(mask.defaultColor)) &&
                    SetItem(dictionary.get(), "disabled", PyBool_FromLong(mask.Disabled())) &&
                    SetItem(dictionary.get(), "relative", PyBool_FromLong(mask.Relative()));
    return ok ? dictionary.release() : nullptr;
}

PyObject* Channels(const LayerRecord& layer) {
    PyRef list = PyRef::Steal(PyList_New(static_cast<Py_ssize_t>(layer.channelInfos.size())));
    if (!list) return nullptr;
    Py_ssize_t i = 0;
    for (const ChannelInfo& channel : layer.channelInfos) {
        PyRef dictionary = PyRef::Steal(PyDict_New());
        const auto compression = channel.compression;
        const bool ok =
            dictionary &&
            SetItem(dictionary.get(), "id", PyLong_FromLong(static_cast<int16_t>(channel.channelId))) &&
            SetItem(dictionary.get(), "compression",
                    compression ? PyLong_FromLong(*compression) : Py_NewRef(Py_None)) &&
            SetItem(dictionary.get(), "compression_name",
                    compression ? PyUnicode_FromString(CompressionName(*compression)) : Py_NewRef(Py_None)) &&
            SetItem(dictionary.get(), "length", PyLong_FromUnsignedLongLong(channel.dataLength));
        // PyList_SetItem takes the reference, on failure too.
        if (!ok || PyList_SetItem(list.get(), i++, dictionary.release()) < 0) return nullptr;
    }
    return list.release();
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

// A list of dicts, one per element, built by `build` (false on failure).
template <typename T, typename Build>
PyObject* ListOf(const std::vector<T>& elements, Build build) {
    PyRef list = PyRef::Steal(PyList_New(static_cast<Py_ssize_t>(elements.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < elements.size(); ++i) {
        PyRef dictionary = PyRef::Steal(PyDict_New());
        if (!dictionary || !build(dictionary.get(), elements[i]) ||
            PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), dictionary.release()) < 0) {
            return nullptr;
        }
    }
    return list.release();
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
    auto stroke = [](PyObject* e, const Stroke& s) {
        return SetItem(e, "position", PyUnicode_FromString(StrokePositionName(s.position))) &&
               SetItem(e, "size", PyFloat_FromDouble(s.size));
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
    auto innerShadow = [&](PyObject* e, const InnerShadow& s) { return shadow(e, s); };
    const bool ok = SetItem(d, "enabled", PyBool_FromLong(fx.enabled)) &&
                    SetItem(d, "scale", PyFloat_FromDouble(fx.scale)) &&
                    SetItem(d, "color_overlay", EffectDict(fx.colorOverlay, nothing)) &&
                    SetItem(d, "gradient_overlay", EffectDict(fx.gradientOverlay, gradient)) &&
                    SetItem(d, "pattern_overlay", EffectDict(fx.patternOverlay, pattern)) &&
                    SetItem(d, "stroke", EffectDict(fx.stroke, stroke)) &&
                    SetItem(d, "drop_shadow", EffectDict(fx.dropShadow, shadow)) &&
                    SetItem(d, "inner_shadow", EffectDict(fx.innerShadow, innerShadow)) &&
                    SetItem(d, "outer_glow", EffectDict(fx.outerGlow, glow)) &&
                    SetItem(d, "inner_glow", EffectDict(fx.innerGlow, glow)) && SetItem(d, "other", other.release());
    return ok ? dictionary.release() : nullptr;
}

PyObject* Layer(const LayerRecord& layer, size_t index) {
    PyRef dictionary = PyRef::Steal(PyDict_New());
    if (!dictionary) return nullptr;
    PyObject* d = dictionary.get();
    const auto& blendMode = layer.BlendMode();
    const std::string key(blendMode.begin(), blendMode.end());
    const bool ok =
        SetItem(d, "index", PyLong_FromSize_t(index)) && SetItem(d, "name", Name(layer)) &&
        SetItem(d, "name_bytes",
                PyBytes_FromStringAndSize(layer.name.data(), static_cast<Py_ssize_t>(layer.name.size()))) &&
        SetItem(d, "kind", PyUnicode_FromString(LayerKindName(layer.kind))) &&
        SetItem(d, "parent", layer.parent ? PyLong_FromUnsignedLong(*layer.parent) : Py_NewRef(Py_None)) &&
        SetItem(d, "bbox", BoxTuple(layer.Bounds())) && SetItem(d, "opacity", PyLong_FromLong(layer.opacity)) &&
        SetItem(d, "fill_opacity", PyLong_FromLong(layer.fillOpacity)) &&
        SetItem(d, "blend_mode", PyUnicode_DecodeLatin1(key.data(), static_cast<Py_ssize_t>(key.size()), nullptr)) &&
        SetItem(d, "blend_mode_name", OptionalText(BlendModeName(blendMode))) &&
        SetItem(d, "visible", PyBool_FromLong(layer.visible)) &&
        SetItem(d, "clipping", PyBool_FromLong(layer.clipping != 0)) &&
        SetItem(d, "transparency_protected", PyBool_FromLong(layer.transparencyProtected)) &&
        SetItem(d, "mask", Mask(layer)) && SetItem(d, "channels", Channels(layer)) && SetItem(d, "fill", Fill(layer)) &&
        SetItem(d, "effects", Effects(layer));
    return ok ? dictionary.release() : nullptr;
}

}  // namespace

PyObject* BuildLayerList(const PSDImage& image) {
    const auto& layers = image.SectionData().layers;
    PyRef list = PyRef::Steal(PyList_New(static_cast<Py_ssize_t>(layers.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < layers.size(); ++i) {
        PyObject* layer = Layer(layers[i], i);
        if (!layer || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), layer) < 0) return nullptr;
    }
    return list.release();
}

PyObject* LayerDisplayName(const LayerRecord& layer) { return Name(layer); }

}  // namespace stratafile
