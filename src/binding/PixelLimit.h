#pragma once
// The imaging library's decompression-bomb limit, applied to every load
// target the module makes, so load() and load_array() refuse the same
// documents: a target of more than twice PIL.Image.MAX_IMAGE_PIXELS pixels,
// or one without pixels whose other side is longer than any document's, is
// refused before its memory exists.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

namespace stratafile {

enum class PixelLimit {
    Off,          // PIL.Image.MAX_IMAGE_PIXELS is None or absent: no limits at all
    Within,       // the target is within the limits
    PythonError,  // the limit could not be read or compared; the error is set
};

// Call with the interpreter lock held. Raises a PSDReaderException (code -1)
// for a target over either limit.
PixelLimit AdmitTargetSize(PyObject* imageModule, uint32_t width, uint32_t height);

}  // namespace stratafile
