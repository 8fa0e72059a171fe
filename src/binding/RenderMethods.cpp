// render() composes the visible layers; render_notes() tells what the last
// render drew other than Photoshop would.

#include "Methods.h"

#include <utility>
#include <vector>

#include "Arguments.h"
#include "Document.h"
#include "LayerFacts.h"
#include "LoadRun.h"
#include "ModuleState.h"
#include "PyRef.h"
#include "ReleasedCall.h"
#include "stratafile/DocumentFormat.h"
#include "stratafile/PSDImage.h"

namespace stratafile {

PyObject* methods::Render(PyObject* object, PyObject* args, PyObject* kwargs) {
    SkipsAndThreads common;
    PyObject* hiddenArg = nullptr;
    int alpha = 1;
    static const char* keywords[] = {"columnSkip", "rowSkip", "hidden", "alpha", "threads", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|ii$OpO:render", const_cast<char**>(keywords), &common.columnSkip,
                                     &common.rowSkip, &hiddenArg, &alpha, &common.threads)) {
        return nullptr;
    }
    Document& document = *AsDocument(object)->document;
    RenderRequest request;
    request.alpha = alpha != 0;
    if (!common.Apply(StateOfDocument(object), request)) return nullptr;
    if (!ParseHidden(hiddenArg, document.image.SectionData().layers.size(), request.hidden)) return nullptr;
    return LoadIntoPillow(AsDocument(object), "render", [&](PillowLoad& load) {
        // As load_layer: the layers are read positionally, without the lock.
        RenderResult rendered = document.image.Render(request, load.sink);
        load.result = rendered.load;
        DocumentLock locked(document, load.released);
        document.renderNotes = std::move(rendered.notes);
        load.profile = document.image.GetResource(static_cast<uint16_t>(ResourceId::ICCProfile));
    });
}

// One dict per layer the last render drew other than Photoshop would.
PyObject* methods::RenderNotes(PyObject* object, PyObject*) {
    Document& document = *AsDocument(object)->document;
    std::vector<RenderNote> notes;
    if (RunReleased("render_notes", [&](const ReleasedInterpreter& released) {
            DocumentLock locked(document, released);
            notes = document.renderNotes;
        })) {
        return PyErr_NoMemory();  // copying the notes is all that can fail
    }
    const auto& layers = document.image.SectionData().layers;
    PyRef list = PyRef::Steal(PyList_New(0));
    if (!list) return nullptr;
    for (const RenderNote& note : notes) {
        const LayerRecord& layer = layers[note.index];
        PyRef name = PyRef::Steal(LayerDisplayName(layer));
        if (!name) return nullptr;
        // A reason may quote the file's bytes (a blend mode key): never a decode error.
        PyRef reason = PyRef::Steal(
            PyUnicode_DecodeUTF8(note.reason.data(), static_cast<Py_ssize_t>(note.reason.size()), "backslashreplace"));
        if (!reason) return nullptr;
        PyRef item = PyRef::Steal(Py_BuildValue("{s:I,s:O,s:s,s:O}", "index", note.index, "name", name.get(), "kind",
                                                RenderNoteKindName(note.kind), "reason", reason.get()));
        if (!item || PyList_Append(list.get(), item.get()) != 0) return nullptr;
    }
    return list.release();
}

}  // namespace stratafile
