#include "TextFacts.h"

#include <cmath>

#include "PyRef.h"
#include "PyValues.h"

namespace stratafile {

namespace {

PyObject* Utf8(const std::string& text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* Channels(const std::vector<uint8_t>& channels) {
    PyRef tuple = PyRef::Steal(PyTuple_New(static_cast<Py_ssize_t>(channels.size())));
    if (!tuple) return nullptr;
    for (size_t i = 0; i < channels.size(); ++i) {
        PyObject* value = PyLong_FromLong(channels[i]);
        if (!value || PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), value) < 0) return nullptr;
    }
    return tuple.release();
}

template <size_t N>
PyObject* Numbers(const std::array<double, N>& numbers) {
    PyRef tuple = PyRef::Steal(PyTuple_New(N));
    if (!tuple) return nullptr;
    for (size_t i = 0; i < N; ++i) {
        PyObject* value = PyFloat_FromDouble(numbers[i]);
        if (!value || PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), value) < 0) return nullptr;
    }
    return tuple.release();
}

const char* JustificationName(uint8_t justification) {
    static constexpr const char* kNames[] = {"left",         "right",         "center",     "justify_left",
                                             "justify_right", "justify_center", "justify_all"};
    return justification < std::size(kNames) ? kNames[justification] : "left";
}

// The size users see: the stored size times the transform's vertical scale.
double SizeInPixels(const LayerText& text, double size) {
    const double scale = std::hypot(text.transform[2], text.transform[3]);
    return std::isfinite(scale) ? size * scale : size;
}

}  // namespace

PyObject* TextFacts(const LayerText& text) {
    auto run = [&](PyObject* d, const TextRun& r) {
        return SetItem(d, "start", PyLong_FromUnsignedLong(r.start)) &&
               SetItem(d, "length", PyLong_FromUnsignedLong(r.length)) && SetItem(d, "font", Utf8(r.font)) &&
               SetItem(d, "size", PyFloat_FromDouble(r.size)) &&
               SetItem(d, "size_px", PyFloat_FromDouble(SizeInPixels(text, r.size))) &&
               SetItem(d, "color", Channels(r.color)) && SetItem(d, "tracking", PyFloat_FromDouble(r.tracking)) &&
               SetItem(d, "leading", r.leading ? PyFloat_FromDouble(*r.leading) : Py_NewRef(Py_None)) &&
               SetItem(d, "faux_bold", PyBool_FromLong(r.fauxBold)) &&
               SetItem(d, "faux_italic", PyBool_FromLong(r.fauxItalic)) &&
               SetItem(d, "underline", PyBool_FromLong(r.underline)) &&
               SetItem(d, "strikethrough", PyBool_FromLong(r.strikethrough));
    };
    auto paragraph = [](PyObject* d, const TextParagraph& p) {
        return SetItem(d, "start", PyLong_FromUnsignedLong(p.start)) &&
               SetItem(d, "length", PyLong_FromUnsignedLong(p.length)) &&
               SetItem(d, "justification", PyUnicode_FromString(JustificationName(p.justification))) &&
               SetItem(d, "first_line_indent", PyFloat_FromDouble(p.firstLineIndent)) &&
               SetItem(d, "start_indent", PyFloat_FromDouble(p.startIndent)) &&
               SetItem(d, "end_indent", PyFloat_FromDouble(p.endIndent)) &&
               SetItem(d, "space_before", PyFloat_FromDouble(p.spaceBefore)) &&
               SetItem(d, "space_after", PyFloat_FromDouble(p.spaceAfter));
    };
    PyRef dictionary = PyRef::Steal(PyDict_New());
    if (!dictionary) return nullptr;
    PyObject* d = dictionary.get();
    const bool ok = SetItem(d, "text", Utf8(text.text)) && SetItem(d, "runs", ListOf(text.runs, run)) &&
                    SetItem(d, "paragraphs", ListOf(text.paragraphs, paragraph)) &&
                    SetItem(d, "transform", Numbers(text.transform)) &&
                    SetItem(d, "box", text.box ? Numbers(*text.box) : Py_NewRef(Py_None)) &&
                    SetItem(d, "orientation", Utf8(text.orientation)) &&
                    SetItem(d, "anti_alias", Utf8(text.antiAlias)) && SetItem(d, "warp", Utf8(text.warp));
    return ok ? dictionary.release() : nullptr;
}

}  // namespace stratafile
