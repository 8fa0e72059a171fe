#pragma once
// stratafile._encode_layers and _write_psd: the compiled half of
// stratafile.save (stratafile/writing/), which checks every argument first.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace stratafile {

PyObject* EncodeLayers(PyObject* module, PyObject* args);
PyObject* WritePsd(PyObject* module, PyObject* args);

// The module's method table entries.
#define STRATAFILE_WRITE_PSD_METHODS                                                                 \
    {"_encode_layers", ::stratafile::EncodeLayers, METH_VARARGS,                                     \
     "Compress the layers' channels (arguments prepared by stratafile.save)"},                       \
    {"_write_psd", ::stratafile::WritePsd, METH_VARARGS,                                             \
     "Write a document of encoded layers to a file descriptor (arguments prepared by stratafile.save)"}

}  // namespace stratafile
