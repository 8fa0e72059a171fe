/*
 * Carries a Python error across a load that runs without the interpreter lock: the error is moved
 * out of the interpreter into the sink, a C++ exception unwinds the load, and RestoreError later
 * gives it back once.
 */
#include "PythonSink.h"

#include "PixelLimit.h"

namespace stratafile {

void PythonSink::KeepErrorAndStop() {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    errorType_ = PyRef::Steal(type);
    errorValue_ = PyRef::Steal(value);
    errorTraceback_ = PyRef::Steal(traceback);
    throw PythonFailure{};
}

void PythonSink::RestoreError() {
    PyErr_Restore(errorType_.release(), errorValue_.release(), errorTraceback_.release());
}

void PythonSink::Admit(const TargetShape& shape) {
    // RunsIn must have been called before this, since released_ starts as null.
    ReleasedInterpreter::Held held(*released_);
    if (AdmitTargetSize(imageModule_, shape.width, shape.height) == PixelLimit::PythonError) KeepErrorAndStop();
}

}  // namespace stratafile
