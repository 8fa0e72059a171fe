#include "PixelLimit.h"

#include <algorithm>
#include <string>

#include "PyRef.h"
#include "stratafile/PSDReaderException.h"

namespace stratafile {

namespace {

// A target without pixels may still claim up to this many rows or columns:
// the largest side of any large document. Pillow keeps a pointer per row.
constexpr uint32_t kLargestEmptySide = 300000;

std::string Text(PyObject* object) {
    PyRef text = PyRef::Steal(PyObject_Str(object));
    if (!text) return {};
    Py_ssize_t length = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.get(), &length);
    if (!data) return {};
    return std::string(data, static_cast<size_t>(length));
}

}  // namespace

PixelLimit AdmitTargetSize(PyObject* imageModule, uint32_t width, uint32_t height) {
    PyRef limit = PyRef::Steal(PyObject_GetAttrString(imageModule, "MAX_IMAGE_PIXELS"));
    if (!limit) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return PixelLimit::PythonError;
        PyErr_Clear();  // no limit to honour
        return PixelLimit::Off;
    }
    // Every limit off, as in Pillow: the empty-side rule too.
    if (limit.get() == Py_None) return PixelLimit::Off;
    // Compared as the imaging library compares: Python numbers of any size and kind.
    const uint64_t pixels = uint64_t(width) * height;
    PyRef count = PyRef::Steal(PyLong_FromUnsignedLongLong(pixels));
    PyRef two = PyRef::Steal(PyLong_FromLong(2));
    if (!count || !two) return PixelLimit::PythonError;
    PyRef twice = PyRef::Steal(PyNumber_Multiply(two.get(), limit.get()));
    if (!twice) return PixelLimit::PythonError;
    const int over = PyObject_RichCompareBool(count.get(), twice.get(), Py_GT);
    if (over < 0) return PixelLimit::PythonError;
    if (over) {
        const std::string bound = Text(twice.get());
        if (PyErr_Occurred()) {
            // An interrupt goes to the caller; any other failure only costs the text.
            if (!PyErr_ExceptionMatches(PyExc_Exception)) return PixelLimit::PythonError;
            PyErr_Clear();
        }
        throw PSD_ERROR("load", ErrorCode::Unknown)
            .Append("Image size (" + std::to_string(pixels) + " pixels) is over the pixel limit of " + bound +
                    " pixels");
    }
    if (pixels == 0 && std::max(width, height) > kLargestEmptySide) {
        throw PSD_ERROR("load", ErrorCode::Unknown)
            .Append("Image size (" + std::to_string(width) + " x " + std::to_string(height) +
                    ") has no pixels and is over the size limit of " + std::to_string(kLargestEmptySide) +
                    " rows or columns");
    }
    return PixelLimit::Within;
}

}  // namespace stratafile
