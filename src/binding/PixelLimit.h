#pragma once
// The imaging library's decompression-bomb limit, applied to every load
// target the module makes: a document that would decode to more than twice
// PIL.Image.MAX_IMAGE_PIXELS is refused before its memory exists.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

namespace stratafile {

// Call with the interpreter lock held. Raises a PSDReaderException (code -1)
// over the limit; false, with a Python error set, when the limit cannot be
// read or compared.
bool AdmitPixelCount(PyObject* imageModule, uint64_t pixels);

}  // namespace stratafile
