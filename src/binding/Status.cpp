#include "Status.h"

#include "Methods.h"
#include "PyRef.h"
#include "PyValues.h"

namespace stratafile {

PSDReaderException UnknownError(const char* method) {
    return PSD_ERROR(method, ErrorCode::Unknown)
        .Append("Unknown error during ")
        .Append(method)
        .Append(" operation");
}

PyObject* Fail(PSDImageObject* self, const PSDReaderException& error) {
    self->document->image.SetLastError(error);
    Py_RETURN_NONE;
}

PyObject* FailWithPythonError(PSDImageObject* self, const char* method) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
    PyErr_Clear();
    return Fail(self, UnknownError(method));
}

PyObject* methods::Stat(PyObject* object, PyObject*) {
    PSDReaderException status = AsDocument(object)->document->image.GetLastError();
    PyRef description = PyRef::Steal(NewUnicode(status.GetDescription()));
    if (!description) return nullptr;
    return Py_BuildValue("(iO)", status.code, description.get());
}

}  // namespace stratafile
