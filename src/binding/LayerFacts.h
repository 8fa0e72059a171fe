#pragma once
// get_layers(): the document's layer records as Python dictionaries.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "stratafile/PSDImage.h"

namespace stratafile {

// A new list with one dictionary per layer record, bottom first; null with
// a Python error set when an object cannot be made.
PyObject* BuildLayerList(const PSDImage& image);

// A layer's name as get_layers() gives it: the 'luni' name, else the stored
// bytes decoded as file names are. A new reference, or null with an error.
PyObject* LayerDisplayName(const LayerRecord& layer);

}  // namespace stratafile
