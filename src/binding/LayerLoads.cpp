// Many layers in one call: load_layers (Pillow images) and
// load_layer_arrays (numpy arrays). The core decodes the layers side by side
// on the shared pool with the interpreter lock released; the sinks' steps,
// which take the lock back, run on this thread only. Each entry of the list is what
// load_layer would give, None for a layer without pixels or one that failed.

#include <memory>
#include <optional>
#include <vector>

#include "Arguments.h"
#include "Document.h"
#include "LoadRun.h"
#include "Methods.h"
#include "ModuleState.h"
#include "ReleasedCall.h"
#include "Status.h"
#include "stratafile/DocumentFormat.h"
#include "stratafile/PSDImage.h"

namespace stratafile {

namespace {

// What one layer's failure leaves for stat(), or nothing when it is a
// Python error that must reach the caller (an interrupt), which is then set.
std::optional<PSDReaderException> FailureOf(const std::exception_ptr& error, PythonSink& sink, const char* method,
                                            bool& propagate) {
    try {
        std::rethrow_exception(error);
    } catch (const PythonFailure&) {
        sink.RestoreError();
    } catch (const PSDReaderException& failure) {
        return failure;
    } catch (...) {
        return UnknownError(method);
    }
    // As FailWithPythonError: an Exception is a failed entry, anything else propagates.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) {
        propagate = true;
        return std::nullopt;
    }
    PyErr_Clear();
    return UnknownError(method);
}

// Loads every entry's layer into a sink of its own made by `make()` and
// returns the list; `finish(sink, request, result)` gives a loaded entry's
// object (null with a Python error). `after(released)` runs in the released
// stretch once the layers are decoded, and gives the failure of every
// colour entry, if any.
template <typename Sink, typename Make, typename After, typename Finish>
PyObject* LoadMany(PSDImageObject* self, const char* method, const LayersRequest& asked, Make make, After after,
                   Finish finish) {
    std::vector<LayerRequest> requests;
    std::vector<size_t> entryOf;  // the list item of each request
    std::vector<std::unique_ptr<Sink>> sinks;
    std::vector<TargetSink*> targets;
    for (size_t i = 0; i < asked.entries.size(); ++i) {
        if (!asked.entries[i]) continue;
        requests.push_back(*asked.entries[i]);
        entryOf.push_back(i);
        sinks.push_back(make());
        targets.push_back(sinks.back().get());
    }
    PyRef list = PyRef::Steal(PyList_New(static_cast<Py_ssize_t>(asked.entries.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < asked.entries.size(); ++i) PyList_SetItem(list.get(), Py_ssize_t(i), Py_NewRef(Py_None));

    const PSDImage& image = self->document->image;
    std::vector<LayerOutcome> outcomes;
    std::optional<PSDReaderException> colorFailure;
    if (auto error = RunReleased(method, [&](ReleasedInterpreter& released) {
            for (auto& sink : sinks) sink->RunsIn(released);
            outcomes = image.LoadLayers(requests, targets, asked.threads);
            colorFailure = after(released);
        })) {
        // The call as a whole could not run (no memory): every entry failed.
        self->document->image.SetLastError(*error);
        return list.release();
    }

    std::optional<PSDReaderException> first;  // in the order asked
    for (size_t k = 0; k < requests.size(); ++k) {
        std::optional<PSDReaderException> failure;
        bool propagate = false;
        if (outcomes[k].error) {
            failure = FailureOf(outcomes[k].error, *sinks[k], method, propagate);
            if (propagate) return nullptr;
        } else if (colorFailure && requests[k].part == LayerPart::Color) {
            failure = colorFailure;
        } else if (uint64_t(outcomes[k].result.shape.width) * outcomes[k].result.shape.height != 0) {
            PyObject* value = finish(*sinks[k], requests[k], outcomes[k].result);
            if (!value) {
                if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
                PyErr_Clear();
                failure = UnknownError(method);
            } else {
                PyList_SetItem(list.get(), Py_ssize_t(entryOf[k]), value);  // takes the reference
            }
        }
        if (failure && !first) first = failure;
    }
    if (first) self->document->image.SetLastError(*first);
    return list.release();
}

}  // namespace

PyObject* methods::LoadLayers(PyObject* object, PyObject* args, PyObject* kwargs) {
    LayersRequest asked;
    if (!ParseLayersRequest(object, args, kwargs, "|Oii$ppO:load_layers", false, asked)) return nullptr;
    PSDImageObject* self = AsDocument(object);
    Document& document = *self->document;
    PyRef imageModule = PyRef::Steal(PyImport_ImportModule("PIL.Image"));
    if (!imageModule) return FailWithPythonError(self, "load_layers");
    const bool direct = StateOfDocument(object).directWrite.load();
    bool colors = false;
    for (const auto& entry : asked.entries) colors = colors || (entry && entry->part == LayerPart::Color);
    Profile profile;
    return LoadMany<PillowSink>(
        self, "load_layers", asked, [&] { return std::make_unique<PillowSink>(imageModule.get(), direct); },
        [&](const ReleasedInterpreter& released) -> std::optional<PSDReaderException> {
            // As load_layer: colours carry the document's profile, read once.
            if (!colors) return std::nullopt;
            DocumentLock locked(document, released);
            return Capture("load_layers", [&] {
                profile = document.image.GetResource(static_cast<uint16_t>(ResourceId::ICCProfile));
            });
        },
        [&](PillowSink& sink, const LayerRequest& request, const LoadResult& result) -> PyObject* {
            // A mask or a transparency has no profile.
            static const Profile kNone;
            PyRef image = PyRef::Steal(sink.Finish(result));
            const Profile& carried = request.part == LayerPart::Color ? profile : kNone;
            return image && SetImageInfo(image.get(), document.image, carried) ? image.release() : nullptr;
        });
}

PyObject* methods::LoadLayerArrays(PyObject* object, PyObject* args, PyObject* kwargs) {
    LayersRequest asked;
    if (!ParseLayersRequest(object, args, kwargs, "|Oii$ppO:load_layer_arrays", true, asked)) return nullptr;
    PyRef numpy = ImportNumpy("load_layer_arrays");
    if (!numpy) return nullptr;
    PSDImageObject* self = AsDocument(object);
    PyRef imageModule = PyRef::Steal(PyImport_ImportModule("PIL.Image"));
    if (!imageModule) return FailWithPythonError(self, "load_layer_arrays");
    return LoadMany<NumpySink>(
        self, "load_layer_arrays", asked,
        [&] { return std::make_unique<NumpySink>(numpy.get(), imageModule.get()); },
        [](const ReleasedInterpreter&) -> std::optional<PSDReaderException> { return std::nullopt; },
        [](NumpySink& sink, const LayerRequest&, const LoadResult&) { return sink.Finish(); });
}

}  // namespace stratafile
