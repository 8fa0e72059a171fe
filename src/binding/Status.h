#pragma once
// Reader errors never become exceptions: a failing method records the error
// in its document and returns None, and stat() reports it.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>

#include "Document.h"
#include "PythonSink.h"
#include "stratafile/PSDReaderException.h"

namespace stratafile {

// Code 'Unknown', for anything a method meets that is not a reader error.
PSDReaderException UnknownError(const char* method);

// Runs `body` and turns whatever it raises into a status value. A sink's
// PythonFailure passes through: the sink keeps that error, for the caller to
// restore once it holds the interpreter lock again.
template <typename Body>
std::optional<PSDReaderException> Capture(const char* method, Body&& body) {
    try {
        body();
        return std::nullopt;
    } catch (const PythonFailure&) {
        throw;
    } catch (const PSDReaderException& error) {
        return error;
    } catch (...) {
        return UnknownError(method);
    }
}

// Records `error` as the document's status; returns None.
PyObject* Fail(PSDImageObject* self, const PSDReaderException& error);

// A Python error met on the way (the imaging library failing, no memory) is
// not a reader error, but the caller still gets None and a status that says
// the method failed. KeyboardInterrupt, SystemExit and the like propagate.
PyObject* FailWithPythonError(PSDImageObject* self, const char* method);

}  // namespace stratafile
