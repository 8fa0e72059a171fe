#pragma once
// stratafile._save_png: the compiled half of stratafile.save_png.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace stratafile {

PyObject* SavePng(PyObject* module, PyObject* args);

// The module's method table entry.
#define STRATAFILE_SAVE_PNG_METHOD                                                                   \
    {"_save_png", ::stratafile::SavePng, METH_VARARGS,                                               \
     "Encode a Pillow image as PNG and return the file's bytes (arguments prepared by save_png)"}

}  // namespace stratafile
