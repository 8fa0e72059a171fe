#include "Arguments.h"

#include "Document.h"
#include "PyRef.h"

namespace stratafile {

namespace {

// Calls `take(value, index)` for each int of an iterable argument, `value`
// the int (-1 with `overflow` set when it does not fit) and `index` the
// object, for messages. A TypeError naming `type` for anything but an
// iterable of ints (a string is iterable, but never a list of indices).
// False with a Python error as soon as `take` returns false.
template <typename Take>
bool ForEachIndex(PyObject* value, const char* type, Take&& take) {
    if (PyUnicode_Check(value) || PyBytes_Check(value)) {
        PyErr_SetString(PyExc_TypeError, type);
        return false;
    }
    PyRef iterator = PyRef::Steal(PyObject_GetIter(value));
    if (!iterator) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, type);
        }
        return false;
    }
    while (PyRef item = PyRef::Steal(PyIter_Next(iterator.get()))) {
        PyRef index = PyRef::Steal(PyNumber_Index(item.get()));
        if (!index) {
            if (PyErr_ExceptionMatches(PyExc_TypeError)) {
                PyErr_Clear();
                PyErr_SetString(PyExc_TypeError, type);
            }
            return false;
        }
        int overflow = 0;
        const long long i = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
        if (i == -1 && PyErr_Occurred()) return false;
        if (!take(overflow != 0 ? -1 : i, index.get())) return false;
    }
    return !PyErr_Occurred();
}

}  // namespace

bool ParseDepth(PyObject* value, bool& eightBit) {
    eightBit = false;
    if (value == nullptr || value == Py_None) return true;
    // Exactly the int 8: not True, not 8.0, not "8".
    if (PyLong_CheckExact(value)) {
        int overflow = 0;
        if (PyLong_AsLongAndOverflow(value, &overflow) == 8 && overflow == 0) {
            eightBit = true;
            return true;
        }
    }
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "depth must be None or 8");
    return false;
}

bool ParseThreads(const ModuleState& state, PyObject* value, unsigned& threads) {
    threads = state.threads.load();
    if (value == nullptr || value == Py_None) return true;
    if (!PyLong_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "threads must be an int or None");
        return false;
    }
    const long count = PyLong_AsLong(value);
    if (count == -1 && PyErr_Occurred()) return false;
    if (count < 0 || count > 65536) {
        PyErr_SetString(PyExc_ValueError, "threads must be 0 (every core) or more, at most 65536");
        return false;
    }
    threads = static_cast<unsigned>(count);
    return true;
}

namespace {

// The layer-index rules of load_layer: false with an IndexError or a
// ValueError.
bool CheckLayer(const std::vector<LayerRecord>& layers, long long index, PyObject* shown, bool mask) {
    if (index < 0 || static_cast<unsigned long long>(index) >= layers.size()) {
        if (shown) {
            PyErr_Format(PyExc_IndexError, "layer index %S out of range (the document has %zu layers)", shown,
                         layers.size());
        } else {
            PyErr_Format(PyExc_IndexError, "layer index %lld out of range (the document has %zu layers)", index,
                         layers.size());
        }
        return false;
    }
    if (mask && !layers[static_cast<size_t>(index)].mask) {
        PyErr_Format(PyExc_ValueError, "layer %lld has no mask", index);
        return false;
    }
    return true;
}

LayerPart PartOf(int mask, int transparency) {
    return mask ? LayerPart::Mask : transparency ? LayerPart::Transparency : LayerPart::Color;
}

}  // namespace

bool ParseLayerRequest(PyObject* object, PyObject* args, PyObject* kwargs, const char* format,
                       LayerRequest& request) {
    Py_ssize_t index = 0;
    SkipsAndThreads common;
    int mask = 0;
    int transparency = 0;
    static const char* keywords[] = {"index", "columnSkip", "rowSkip", "mask", "transparency", "threads", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &index, &common.columnSkip,
                                     &common.rowSkip, &mask, &transparency, &common.threads)) {
        return false;
    }
    const auto& layers = AsDocument(object)->document->image.SectionData().layers;
    if (!CheckLayer(layers, index, nullptr, false)) return false;
    if (mask && transparency) {
        PyErr_SetString(PyExc_ValueError, "mask and transparency cannot both be asked for");
        return false;
    }
    if (!CheckLayer(layers, index, nullptr, mask != 0)) return false;
    request.index = static_cast<uint32_t>(index);
    request.part = PartOf(mask, transparency);
    return common.Apply(StateOfDocument(object), request);
}

bool ParseLayersRequest(PyObject* object, PyObject* args, PyObject* kwargs, const char* format, bool storedSamples,
                        LayersRequest& request) {
    PyObject* indexes = nullptr;
    SkipsAndThreads common;
    int mask = 0;
    int transparency = 0;
    static const char* keywords[] = {"indexes", "columnSkip", "rowSkip", "mask", "transparency", "threads", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &indexes,
                                     &common.columnSkip, &common.rowSkip, &mask, &transparency, &common.threads)) {
        return false;
    }
    if (mask && transparency) {
        PyErr_SetString(PyExc_ValueError, "mask and transparency cannot both be asked for");
        return false;
    }
    LayerRequest layer;
    layer.part = PartOf(mask, transparency);
    layer.storedSamples = storedSamples;
    if (!common.Apply(StateOfDocument(object), layer)) return false;
    request.threads = layer.threads;
    const auto& layers = AsDocument(object)->document->image.SectionData().layers;
    if (indexes == nullptr || indexes == Py_None) {
        request.entries.reserve(layers.size());
        for (size_t i = 0; i < layers.size(); ++i) {
            layer.index = static_cast<uint32_t>(i);
            if (mask && !layers[i].mask) request.entries.emplace_back();
            else request.entries.emplace_back(layer);
        }
        return true;
    }
    return ForEachIndex(indexes, "indexes must be an iterable of layer indexes or None",
                        [&](long long i, PyObject* index) {
                            if (!CheckLayer(layers, i, index, mask != 0)) return false;
                            layer.index = static_cast<uint32_t>(i);
                            request.entries.emplace_back(layer);
                            return true;
                        });
}

bool ParseChannels(PyObject* value, uint16_t stored, std::vector<uint32_t>& channels) {
    if (value == nullptr || value == Py_None) return true;
    std::vector<bool> seen(stored);
    const bool ok = ForEachIndex(value, "channels must be an iterable of int or None", [&](long long c, PyObject* index) {
        if (c < 0 || c >= stored) {
            PyErr_Format(PyExc_ValueError, "channel index %S is out of range: the document stores %d channels", index,
                         int(stored));
            return false;
        }
        if (seen[static_cast<size_t>(c)]) {
            PyErr_Format(PyExc_ValueError, "channel index %lld is given twice", c);
            return false;
        }
        seen[static_cast<size_t>(c)] = true;
        channels.push_back(static_cast<uint32_t>(c));
        return true;
    });
    if (!ok) return false;
    if (channels.empty()) {
        PyErr_SetString(PyExc_ValueError, "channels must name at least one channel");
        return false;
    }
    return true;
}

bool ParseHidden(PyObject* value, size_t layers, std::vector<uint32_t>& hidden) {
    if (value == nullptr || value == Py_None) return true;
    return ForEachIndex(value, "hidden must be an iterable of layer indexes or None", [&](long long i, PyObject* index) {
        if (i < 0 || static_cast<unsigned long long>(i) >= layers) {
            PyErr_Format(PyExc_IndexError, "layer index %S out of range (the document has %zu layers)", index, layers);
            return false;
        }
        hidden.push_back(static_cast<uint32_t>(i));
        return true;
    });
}

}  // namespace stratafile
