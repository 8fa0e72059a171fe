// get_slices() and get_guides(): what resources 1050 and 1032 say, as
// opening read them.

#include "Methods.h"

#include "Document.h"
#include "PyRef.h"
#include "PyValues.h"
#include "Status.h"
#include "stratafile/PSDImage.h"

namespace stratafile {

namespace {

PyObject* Utf8(const std::string& text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

const char* SliceOriginName(uint32_t origin) {
    switch (origin) {
        case 0: return "auto";
        case 1: return "layer";
        case 2: return "user";
    }
    return "user";
}

bool SliceFacts(PyObject* d, const Slice& s) {
    const Box& b = s.box;
    return SetItem(d, "id", PyLong_FromUnsignedLong(s.id)) &&
           SetItem(d, "group_id", PyLong_FromUnsignedLong(s.groupId)) &&
           SetItem(d, "origin", PyUnicode_FromString(SliceOriginName(s.origin))) &&
           SetItem(d, "layer_id", s.layerId ? PyLong_FromUnsignedLong(*s.layerId) : Py_NewRef(Py_None)) &&
           SetItem(d, "name", Utf8(s.name)) && SetItem(d, "type", PyUnicode_FromString(s.type == 1 ? "image" : "no_image")) &&
           SetItem(d, "bbox", Py_BuildValue("(iiii)", b.left, b.top, b.right, b.bottom)) &&
           SetItem(d, "url", Utf8(s.url)) && SetItem(d, "target", Utf8(s.target)) &&
           SetItem(d, "message", Utf8(s.message)) && SetItem(d, "alt_text", Utf8(s.altText)) &&
           SetItem(d, "cell_text_is_html", PyBool_FromLong(s.cellTextIsHtml)) &&
           SetItem(d, "cell_text", Utf8(s.cellText));
}

}  // namespace

PyObject* methods::GetSlices(PyObject* object, PyObject*) {
    PSDImageObject* self = AsDocument(object);
    PyObject* slices = ListOf(self->document->image.Slices(), SliceFacts);
    return slices ? slices : FailWithPythonError(self, "get_slices");
}

PyObject* methods::GetGuides(PyObject* object, PyObject*) {
    PSDImageObject* self = AsDocument(object);
    auto guide = [](PyObject* d, const Guide& g) {
        return SetItem(d, "position", PyFloat_FromDouble(g.position)) &&
               SetItem(d, "direction", PyUnicode_FromString(g.horizontal ? "horizontal" : "vertical"));
    };
    PyObject* guides = ListOf(self->document->image.Guides(), guide);
    return guides ? guides : FailWithPythonError(self, "get_guides");
}

}  // namespace stratafile
