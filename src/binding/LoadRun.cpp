#include "LoadRun.h"

#include "PyValues.h"

namespace stratafile {

bool SetImageInfo(PyObject* image, const PSDImage& document, const Profile& profile) {
    PyRef info = PyRef::Steal(PyObject_GetAttrString(image, "info"));
    if (!info) return false;
    if (profile && !SetItem(info.get(), "icc_profile", NewBytes(*profile))) return false;
    if (document.HasResolutionInfo()) {
        // Stored in pixels per inch whatever the unit fields say: they are
        // the unit Photoshop shows the resolution in.
        const ResolutionInfo& resolution = document.GetResolutionInfo();
        if (!SetItem(info.get(), "dpi", Py_BuildValue("(dd)", resolution.hRes / 65536.0, resolution.vRes / 65536.0))) {
            return false;
        }
    }
    return true;
}

PyRef ImportNumpy(const char* method) {
    PyRef numpy = PyRef::Steal(PyImport_ImportModule("numpy"));
    if (!numpy && PyErr_ExceptionMatches(PyExc_ImportError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError, "%s needs numpy, an optional extra: pip install 'stratafile[numpy]'",
                     method);
    }
    return numpy;
}

}  // namespace stratafile
