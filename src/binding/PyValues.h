#pragma once
// Small conversions to Python values that several methods share.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <string>
#include <vector>

#include "PyRef.h"

namespace stratafile {

// Text from the core as file names are decoded.
inline PyObject* NewUnicode(const std::string& text) {
    return PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

inline PyObject* NewBytes(const std::vector<uint8_t>& data) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data.data()), static_cast<Py_ssize_t>(data.size()));
}

// Sets key to a new reference; false (with a Python error) when it cannot.
inline bool SetItem(PyObject* dictionary, const char* key, PyObject* value) {
    PyRef owned = PyRef::Steal(value);
    return owned && PyDict_SetItemString(dictionary, key, owned.get()) == 0;
}

}  // namespace stratafile
