#pragma once
// get_layers()[i]["text"]: a type layer's text, runs and layout as a dict.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "stratafile/LayerText.h"

namespace stratafile {

// A new dictionary, or null with a Python error set.
PyObject* TextFacts(const LayerText& text);

}  // namespace stratafile
