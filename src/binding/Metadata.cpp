// The methods that report what a document holds: its size, header and
// resolution facts, IPTC fields, layer records and image resources.

#include "Methods.h"

#include <optional>
#include <string>
#include <vector>

#include "Document.h"
#include "LayerFacts.h"
#include "PyRef.h"
#include "PyValues.h"
#include "ReleasedCall.h"
#include "Status.h"
#include "stratafile/DocumentFormat.h"
#include "stratafile/PSDImage.h"

namespace stratafile {

namespace {

PyObject* BuildResolution(const ResolutionInfo& info) {
    PyRef resolution = PyRef::Steal(PyDict_New());
    if (!resolution) return nullptr;
    // The resolutions are 16.16 fixed point in the file.
    const bool ok = SetItem(resolution.get(), "h_res", PyFloat_FromDouble(info.hRes / 65536.0)) &&
                    SetItem(resolution.get(), "h_res_unit", PyLong_FromLong(info.hResUnit)) &&
                    SetItem(resolution.get(), "width_unit", PyLong_FromLong(info.widthUnit)) &&
                    SetItem(resolution.get(), "v_res", PyFloat_FromDouble(info.vRes / 65536.0)) &&
                    SetItem(resolution.get(), "v_res_unit", PyLong_FromLong(info.vResUnit)) &&
                    SetItem(resolution.get(), "height_unit", PyLong_FromLong(info.heightUnit));
    return ok ? resolution.release() : nullptr;
}

// Every stored channel's name, None where the document records none.
PyObject* BuildChannelNames(const PSDImage& image) {
    const std::vector<std::optional<std::string>> names = image.ChannelNames();
    PyRef list = PyRef::Steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < names.size(); ++i) {
        // The core gives UTF-8; "replace" keeps a damaged name readable.
        PyObject* name = names[i] ? PyUnicode_DecodeUTF8(names[i]->data(), static_cast<Py_ssize_t>(names[i]->size()),
                                                         "replace")
                                  : Py_NewRef(Py_None);
        if (!name || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), name) < 0) return nullptr;
    }
    return list.release();
}

// The data of a resource, or None with the reason as the status.
PyObject* ResourceBytes(PSDImageObject* self, uint16_t id, const char* method) {
    Document& document = *self->document;
    std::optional<std::vector<uint8_t>> data;
    if (auto error = RunReleased(method, [&](const ReleasedInterpreter& released) {
            DocumentLock locked(document, released);
            data = document.image.GetResource(id);
        })) {
        return Fail(self, *error);
    }
    if (!data) {
        return Fail(self, PSD_ERROR(method, ErrorCode::NoResource)
                              .Append("The document has no image resource " + std::to_string(id)));
    }
    PyObject* bytes = NewBytes(*data);
    return bytes ? bytes : FailWithPythonError(self, method);
}

}  // namespace

PyObject* methods::GetSize(PyObject* object, PyObject*) {
    uint32_t width = 0;
    uint32_t height = 0;
    AsDocument(object)->document->image.GetSize(width, height);
    return Py_BuildValue("(kk)", static_cast<unsigned long>(width), static_cast<unsigned long>(height));
}

PyObject* methods::GetExifData(PyObject* object, PyObject*) {
    PSDImageObject* self = AsDocument(object);
    PyRef dictionary = PyRef::Steal(PyDict_New());
    if (!dictionary) return nullptr;
    IPTCInfos infos;
    if (auto error = Capture("get_exif_data", [&] { infos = self->document->image.GetIPTCInfos(); })) {
        return Fail(self, *error);
    }
    for (const auto& [name, value] : infos) {
        PyRef bytes = PyRef::Steal(PyBytes_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
        if (!bytes || PyDict_SetItemString(dictionary.get(), name.c_str(), bytes.get()) < 0) {
            return FailWithPythonError(self, "get_exif_data");
        }
    }
    return dictionary.release();
}

PyObject* methods::GetInfo(PyObject* object, PyObject*) {
    PSDImageObject* self = AsDocument(object);
    const PSDImage& image = self->document->image;
    const PSDHeader& header = image.Header();
    std::optional<uint16_t> compression;
    std::optional<Thumbnail> thumbnail;
    // Both read positionally, without the document's lock. A preview too
    // short for its header has no size to show.
    (void)RunReleased("get_info", [&](const ReleasedInterpreter&) {
        compression = image.PeekCompression();
        thumbnail = image.GetThumbnail(false);
    });
    auto optionalLong = [](std::optional<uint16_t> value) {
        return value ? PyLong_FromLong(*value) : Py_NewRef(Py_None);
    };
    const char* compressionName = compression ? CompressionName(*compression) : nullptr;
    PyRef info = PyRef::Steal(PyDict_New());
    const bool ok =
        info && SetItem(info.get(), "version", PyLong_FromLong(header.version)) &&
        SetItem(info.get(), "format", PyUnicode_FromString(image.IsLargeDocument() ? "PSB" : "PSD")) &&
        SetItem(info.get(), "channels", PyLong_FromLong(header.channels)) &&
        SetItem(info.get(), "width", PyLong_FromUnsignedLong(header.columns)) &&
        SetItem(info.get(), "height", PyLong_FromUnsignedLong(header.rows)) &&
        SetItem(info.get(), "depth", PyLong_FromLong(header.depth)) &&
        SetItem(info.get(), "color_mode", PyLong_FromLong(header.mode)) &&
        SetItem(info.get(), "color_mode_name", PyUnicode_FromString(ColorModeName(header.mode))) &&
        SetItem(info.get(), "compression", optionalLong(compression)) &&
        SetItem(info.get(), "compression_name",
                compressionName ? PyUnicode_FromString(compressionName) : Py_NewRef(Py_None)) &&
        SetItem(info.get(), "resolution",
                image.HasResolutionInfo() ? BuildResolution(image.GetResolutionInfo()) : Py_NewRef(Py_None)) &&
        SetItem(info.get(), "layer_count", PyLong_FromSize_t(image.SectionData().layers.size())) &&
        SetItem(info.get(), "has_merged_alpha", PyBool_FromLong(image.HasMergedAlpha())) &&
        SetItem(info.get(), "has_composite",
                image.HasRealComposite() ? PyBool_FromLong(*image.HasRealComposite()) : Py_NewRef(Py_None)) &&
        SetItem(info.get(), "has_icc_profile",
                PyBool_FromLong(image.FindResource(static_cast<uint16_t>(ResourceId::ICCProfile)) != nullptr)) &&
        SetItem(info.get(), "has_xmp",
                PyBool_FromLong(image.FindResource(static_cast<uint16_t>(ResourceId::XMP)) != nullptr)) &&
        SetItem(info.get(), "thumbnail_size",
                thumbnail ? Py_BuildValue("(kk)", static_cast<unsigned long>(thumbnail->width),
                                          static_cast<unsigned long>(thumbnail->height))
                          : Py_NewRef(Py_None)) &&
        SetItem(info.get(), "channel_names", BuildChannelNames(image));
    if (!ok) return FailWithPythonError(self, "get_info");
    return info.release();
}

PyObject* methods::GetLayers(PyObject* object, PyObject*) {
    PSDImageObject* self = AsDocument(object);
    PyObject* layers = BuildLayerList(self->document->image);
    return layers ? layers : FailWithPythonError(self, "get_layers");
}

PyObject* methods::GetIccProfile(PyObject* object, PyObject*) {
    return ResourceBytes(AsDocument(object), static_cast<uint16_t>(ResourceId::ICCProfile), "get_icc_profile");
}

PyObject* methods::GetXmp(PyObject* object, PyObject*) {
    return ResourceBytes(AsDocument(object), static_cast<uint16_t>(ResourceId::XMP), "get_xmp");
}

PyObject* methods::GetResource(PyObject* object, PyObject* args) {
    int id = 0;
    if (!PyArg_ParseTuple(args, "i:get_resource", &id)) return nullptr;
    if (id < 0 || id > 0xFFFF) {
        PyErr_SetString(PyExc_ValueError, "resource id must be 0 to 65535");
        return nullptr;
    }
    return ResourceBytes(AsDocument(object), static_cast<uint16_t>(id), "get_resource");
}

}  // namespace stratafile
