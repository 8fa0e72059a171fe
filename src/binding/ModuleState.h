#pragma once
// The module's settings, one set per module object (module state, not C
// globals), so each interpreter that imports the module has its own.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <type_traits>

namespace stratafile {

struct ModuleState {
    std::atomic<unsigned> threads{0};  // 0: every core
    std::atomic<bool> directWrite{true};
    PyObject* documentType = nullptr;  // strong: the PSDImage type
};
// The state's memory comes zeroed from the interpreter and is never destroyed
// member by member.
static_assert(std::is_trivially_destructible_v<ModuleState>);

inline ModuleState& StateOfModule(PyObject* module) {
    return *static_cast<ModuleState*>(PyModule_GetState(module));
}

// The state of the module that made this document's type. The type is not
// subclassable, so the document's type is always the module's own.
inline ModuleState& StateOfDocument(PyObject* document) {
    return *static_cast<ModuleState*>(PyType_GetModuleState(Py_TYPE(document)));
}

}  // namespace stratafile
