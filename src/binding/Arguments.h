#pragma once
// The checks of the methods' arguments beyond what PyArg_Parse* does. Each
// returns false with a Python error set for a caller's mistake.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ModuleState.h"
#include "stratafile/PSDImage.h"

namespace stratafile {

// A per-call thread count: None takes the module's setting.
bool ParseThreads(const ModuleState& state, PyObject* value, unsigned& threads);

// The skips and the thread count every load and render takes, filled by
// PyArg_ParseTupleAndKeywords ("ii" for the skips, "O" for the threads).
struct SkipsAndThreads {
    int columnSkip = 0;
    int rowSkip = 0;
    PyObject* threads = nullptr;

    // Copies them into a LoadRequest, LayerRequest or RenderRequest.
    template <typename Request>
    bool Apply(const ModuleState& state, Request& request) const {
        if (!ParseThreads(state, threads, request.threads)) return false;
        // Negative skips count as above the size: none.
        request.columnSkip = static_cast<uint32_t>(columnSkip);
        request.rowSkip = static_cast<uint32_t>(rowSkip);
        return true;
    }
};

// The arguments of load_layer and load_layer_array: (index, columnSkip=0,
// rowSkip=0, *, mask=False, transparency=False, threads=None). A mistake is
// an index outside the records, both parts at once, or a mask the layer does
// not have.
bool ParseLayerRequest(PyObject* object, PyObject* args, PyObject* kwargs, const char* format,
                       LayerRequest& request);

// What load_layers and load_layer_arrays are asked for: one entry per item
// of the list they return, each a layer request or nothing (an entry that is
// None without a load).
struct LayersRequest {
    std::vector<std::optional<LayerRequest>> entries;
    unsigned threads = 0;
};

// Their arguments: (indexes=None, columnSkip=0, rowSkip=0, *, mask=False,
// transparency=False, threads=None). indexes None is every layer, in index
// order, and with mask=True a layer without a mask is an entry without a
// load; given indexes make the mistakes of ParseLayerRequest (an index
// outside the records, a mask the layer does not have), and a TypeError for
// anything but an iterable of ints.
bool ParseLayersRequest(PyObject* object, PyObject* args, PyObject* kwargs, const char* format, bool storedSamples,
                        LayersRequest& request);

// The stored channels a load_array call asks for: None (every channel) or
// an iterable of distinct indices below the document's channel count.
bool ParseChannels(PyObject* value, uint16_t stored, std::vector<uint32_t>& channels);

// load()'s depth: None (the depths the imaging modes show, code 11 for the
// rest) or 8 (an 8-bit image of every stored depth); anything else is a
// ValueError.
bool ParseDepth(PyObject* value, bool& eightBit);

// The layer indexes a render leaves out: None, or an iterable of indexes of
// the document's records.
bool ParseHidden(PyObject* value, size_t layers, std::vector<uint32_t>& hidden);

}  // namespace stratafile
