// The loads of pixels: the composite (load, load_array) and one layer
// (load_layer, load_layer_array).

#include "Methods.h"

#include "Arguments.h"
#include "Document.h"
#include "LoadRun.h"
#include "ModuleState.h"
#include "ReleasedCall.h"
#include "stratafile/DocumentFormat.h"
#include "stratafile/PSDImage.h"

namespace stratafile {

PyObject* methods::Load(PyObject* object, PyObject* args, PyObject* kwargs) {
    SkipsAndThreads common;
    int alpha = 0;
    PyObject* depth = nullptr;
    static const char* keywords[] = {"", "", "alpha", "threads", "depth", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|ii$pOO:load", const_cast<char**>(keywords), &common.columnSkip,
                                     &common.rowSkip, &alpha, &common.threads, &depth)) {
        return nullptr;
    }
    LoadRequest request;
    request.alpha = alpha != 0;
    if (!ParseDepth(depth, request.eightBit)) return nullptr;
    if (!common.Apply(StateOfDocument(object), request)) return nullptr;
    Document& document = *AsDocument(object)->document;
    return LoadIntoPillow(AsDocument(object), "load", [&](PillowLoad& load) {
        DocumentLock locked(document, load.released);
        load.result = document.image.Load(request, load.sink);
        load.profile = document.image.GetResource(static_cast<uint16_t>(ResourceId::ICCProfile));
    });
}

PyObject* methods::LoadLayer(PyObject* object, PyObject* args, PyObject* kwargs) {
    LayerRequest request;
    if (!ParseLayerRequest(object, args, kwargs, "n|ii$ppO:load_layer", request)) return nullptr;
    Document& document = *AsDocument(object)->document;
    return LoadIntoPillow(AsDocument(object), "load_layer", [&](PillowLoad& load) {
        // Layer loads read positionally and change nothing in the document,
        // so they need not wait for the document's lock; the profile read
        // does. The colours share the document's profile; a mask or a
        // transparency has none.
        load.result = document.image.LoadLayer(request, load.sink);
        if (request.part == LayerPart::Color) {
            DocumentLock locked(document, load.released);
            load.profile = document.image.GetResource(static_cast<uint16_t>(ResourceId::ICCProfile));
        }
    });
}

PyObject* methods::LoadArray(PyObject* object, PyObject* args, PyObject* kwargs) {
    SkipsAndThreads common;
    PyObject* channelsArg = nullptr;
    static const char* keywords[] = {"columnSkip", "rowSkip", "channels", "threads", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|ii$OO:load_array", const_cast<char**>(keywords),
                                     &common.columnSkip, &common.rowSkip, &channelsArg, &common.threads)) {
        return nullptr;
    }
    Document& document = *AsDocument(object)->document;
    LoadRequest request;
    request.storedSamples = true;
    if (!common.Apply(StateOfDocument(object), request)) return nullptr;
    if (!ParseChannels(channelsArg, document.image.Header().channels, request.channels)) return nullptr;
    return LoadIntoNumpy(AsDocument(object), "load_array", [&](NumpyLoad& load) {
        DocumentLock locked(document, load.released);
        document.image.Load(request, load.sink);
    });
}

PyObject* methods::LoadLayerArray(PyObject* object, PyObject* args, PyObject* kwargs) {
    LayerRequest request;
    request.storedSamples = true;
    if (!ParseLayerRequest(object, args, kwargs, "n|ii$ppO:load_layer_array", request)) return nullptr;
    const PSDImage& image = AsDocument(object)->document->image;
    // As load_layer: positional reads only, no document lock.
    return LoadIntoNumpy(AsDocument(object), "load_layer_array",
                         [&](NumpyLoad& load) { image.LoadLayer(request, load.sink); });
}

}  // namespace stratafile
