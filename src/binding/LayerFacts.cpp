#include "LayerFacts.h"

#include <string>

#include "PyRef.h"
#include "stratafile/DocumentFormat.h"

namespace stratafile {

namespace {

// Sets key to a new reference; false (with a Python error) when it cannot.
bool Set(PyObject* dictionary, const char* key, PyObject* value) {
    PyRef owned = PyRef::Steal(value);
    return owned && PyDict_SetItemString(dictionary, key, owned.get()) == 0;
}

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
    const bool ok = dictionary && Set(dictionary.get(), "bbox", BoxTuple(mask.box)) &&
                    Set(dictionary.get(), "default_color", PyLong_FromLong(mask.defaultColor)) &&
                    Set(dictionary.get(), "disabled", PyBool_FromLong(mask.Disabled())) &&
                    Set(dictionary.get(), "relative", PyBool_FromLong(mask.Relative()));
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
            Set(dictionary.get(), "id", PyLong_FromLong(static_cast<int16_t>(channel.channelId))) &&
            Set(dictionary.get(), "compression", compression ? PyLong_FromLong(*compression) : Py_NewRef(Py_None)) &&
            Set(dictionary.get(), "compression_name",
                compression ? PyUnicode_FromString(CompressionName(*compression)) : Py_NewRef(Py_None)) &&
            Set(dictionary.get(), "length", PyLong_FromUnsignedLongLong(channel.dataLength));
        // PyList_SetItem takes the reference, on failure too.
        if (!ok || PyList_SetItem(list.get(), i++, dictionary.release()) < 0) return nullptr;
    }
    return list.release();
}

PyObject* Layer(const LayerRecord& layer, size_t index) {
    PyRef dictionary = PyRef::Steal(PyDict_New());
    if (!dictionary) return nullptr;
    PyObject* d = dictionary.get();
    const auto& blendMode = layer.BlendMode();
    const std::string key(blendMode.begin(), blendMode.end());
    const bool ok =
        Set(d, "index", PyLong_FromSize_t(index)) && Set(d, "name", Name(layer)) &&
        Set(d, "name_bytes",
            PyBytes_FromStringAndSize(layer.name.data(), static_cast<Py_ssize_t>(layer.name.size()))) &&
        Set(d, "kind", PyUnicode_FromString(LayerKindName(layer.kind))) &&
        Set(d, "parent", layer.parent ? PyLong_FromUnsignedLong(*layer.parent) : Py_NewRef(Py_None)) &&
        Set(d, "bbox", BoxTuple(layer.Bounds())) && Set(d, "opacity", PyLong_FromLong(layer.opacity)) &&
        Set(d, "fill_opacity", PyLong_FromLong(layer.fillOpacity)) &&
        Set(d, "blend_mode", PyUnicode_DecodeLatin1(key.data(), static_cast<Py_ssize_t>(key.size()), nullptr)) &&
        Set(d, "blend_mode_name", OptionalText(BlendModeName(blendMode))) &&
        Set(d, "visible", PyBool_FromLong(layer.visible)) &&
        Set(d, "clipping", PyBool_FromLong(layer.clipping != 0)) &&
        Set(d, "transparency_protected", PyBool_FromLong(layer.transparencyProtected)) &&
        Set(d, "mask", Mask(layer)) && Set(d, "channels", Channels(layer));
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
