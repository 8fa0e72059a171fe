#pragma once
// The imaging library's decompression-bomb limit, applied to every load
// target the module makes: a document that would decode to more than twice
// PIL.Image.MAX_IMAGE_PIXELS is refused before its memory exists.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

namespace stratafile {

enum class PixelLimit {
    Off,          // PIL.Image.MAX_IMAGE_PIXELS is None or absent: no limits at all
    Within,       // the count is within the limit
    PythonError,  // the limit could not be read or compared; the error is set
};

// Call with the interpreter lock held. Raises a PSDReaderException (code -1)
// over the limit.
PixelLimit AdmitPixelCount(PyObject* imageModule, uint64_t pixels);

}  // namespace stratafile
