#pragma once
// One run for every load into a Python sink: the core call with the
// interpreter lock released (RunReleased), then what the method returns.
// load, load_layer and render fill a Pillow image; load_array and
// load_layer_array a numpy array. A new kind of target is a PythonSink whose
// load goes through RunLoad.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "Document.h"
#include "ModuleState.h"
#include "NumpySink.h"
#include "PillowSink.h"
#include "PyRef.h"
#include "PythonSink.h"
#include "ReleasedCall.h"
#include "Status.h"
#include "stratafile/Load.h"
#include "stratafile/PSDImage.h"

namespace stratafile {

using Profile = std::optional<std::vector<uint8_t>>;

// Runs `body(released)`, a core load into `sink`, with the interpreter lock
// released. Nothing when it succeeded; else what the method returns: None
// with the status for a reader error, or the Python error the sink kept.
template <typename Body>
std::optional<PyObject*> RunLoad(PSDImageObject* self, const char* method, PythonSink& sink, Body&& body) {
    std::optional<PSDReaderException> error;
    try {
        error = RunReleased(method, [&](ReleasedInterpreter& released) {
            sink.RunsIn(released);
            body(released);
        });
    } catch (const PythonFailure&) {
        sink.RestoreError();
        return FailWithPythonError(self, method);
    }
    if (error) return Fail(self, *error);
    return std::nullopt;
}

// What the body of a load into a Pillow image works with: the released
// stretch (for a DocumentLock), the sink, and what it hands back besides the
// pixels.
struct PillowLoad {
    const ReleasedInterpreter& released;
    PillowSink& sink;
    LoadResult& result;
    Profile& profile;  // the colour profile the image carries
};

// The colour profile and the resolution, where Pillow's writers look for them.
bool SetImageInfo(PyObject* image, const PSDImage& document, const Profile& profile);

// Runs `body(load)`, a core load into a Pillow sink, and returns the
// finished image with the profile and resolution in its info.
template <typename Body>
PyObject* LoadIntoPillow(PSDImageObject* self, const char* method, Body&& body) {
    PyRef imageModule = PyRef::Steal(PyImport_ImportModule("PIL.Image"));
    if (!imageModule) return FailWithPythonError(self, method);
    PillowSink sink(imageModule.get(), StateOfDocument(reinterpret_cast<PyObject*>(self)).directWrite.load());
    LoadResult result;
    Profile profile;
    if (auto failed = RunLoad(self, method, sink, [&](const ReleasedInterpreter& released) {
            PillowLoad load{released, sink, result, profile};
            body(load);
        })) {
        return *failed;
    }
    PyRef image = PyRef::Steal(sink.Finish(result));
    if (!image || !SetImageInfo(image.get(), self->document->image, profile)) return FailWithPythonError(self, method);
    return image.release();
}

// As PillowLoad, for a load into a numpy array.
struct NumpyLoad {
    const ReleasedInterpreter& released;
    NumpySink& sink;
};

// numpy, or an ImportError that says how to get it.
PyRef ImportNumpy(const char* method);

// Runs `body(load)`, a core load into a numpy sink, and returns the array;
// an ImportError naming the extra without numpy.
template <typename Body>
PyObject* LoadIntoNumpy(PSDImageObject* self, const char* method, Body&& body) {
    PyRef numpy = ImportNumpy(method);
    if (!numpy) return nullptr;
    PyRef imageModule = PyRef::Steal(PyImport_ImportModule("PIL.Image"));
    if (!imageModule) return FailWithPythonError(self, method);
    NumpySink sink(numpy.get(), imageModule.get());
    if (auto failed = RunLoad(self, method, sink, [&](const ReleasedInterpreter& released) {
            NumpyLoad load{released, sink};
            body(load);
        })) {
        return *failed;
    }
    return sink.Finish();
}

}  // namespace stratafile
