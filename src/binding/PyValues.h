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

// A list of dicts, one per element, each filled by `build` (false on
// failure, with a Python error set).
template <typename T, typename Build>
inline PyObject* ListOf(const std::vector<T>& elements, Build build) {
    PyRef list = PyRef::Steal(PyList_New(static_cast<Py_ssize_t>(elements.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < elements.size(); ++i) {
        PyRef dictionary = PyRef::Steal(PyDict_New());
        if (!dictionary || !build(dictionary.get(), elements[i]) ||
            PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), dictionary.release()) < 0) {
            return nullptr;
        }
    }
    return list.release();
}

}  // namespace stratafile
