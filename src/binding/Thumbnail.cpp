// get_thumbnail(): the document's embedded preview as an RGB Pillow image.

#include "Methods.h"

#include <cstdint>
#include <optional>

#include "Document.h"
#include "PyRef.h"
#include "PyValues.h"
#include "ReleasedCall.h"
#include "Status.h"
#include "stratafile/DocumentFormat.h"
#include "stratafile/PSDImage.h"

namespace stratafile {

namespace {

// Decodes the preview with Pillow: JFIF data, or raw rows; resource 1033
// holds blue, green, red.
PyObject* DecodeThumbnail(const Thumbnail& thumbnail) {
    PyRef imageModule = PyRef::Steal(PyImport_ImportModule("PIL.Image"));
    if (!imageModule) return nullptr;
    PyRef data = PyRef::Steal(NewBytes(thumbnail.data));
    if (!data) return nullptr;
    PyRef decoded;
    if (thumbnail.format == 1) {
        PyRef io = PyRef::Steal(PyImport_ImportModule("io"));
        if (!io) return nullptr;
        PyRef stream = PyRef::Steal(PyObject_CallMethod(io.get(), "BytesIO", "O", data.get()));
        if (!stream) return nullptr;
        PyRef opened = PyRef::Steal(PyObject_CallMethod(imageModule.get(), "open", "O", stream.get()));
        if (!opened) return nullptr;
        decoded = PyRef::Steal(PyObject_CallMethod(opened.get(), "convert", "s", "RGB"));
    } else {
        if (thumbnail.bitsPerPixel != 24 || uint64_t(thumbnail.widthBytes) < uint64_t(thumbnail.width) * 3 ||
            uint64_t(thumbnail.widthBytes) * thumbnail.height > thumbnail.data.size() ||
            thumbnail.widthBytes > INT32_MAX || thumbnail.width > INT32_MAX || thumbnail.height > INT32_MAX) {
            PyErr_SetString(PyExc_ValueError, "raw thumbnail data does not fit its header");
            return nullptr;
        }
        decoded = PyRef::Steal(PyObject_CallMethod(imageModule.get(), "frombytes", "s(II)Ossii", "RGB",
                                                   thumbnail.width, thumbnail.height, data.get(), "raw", "RGB",
                                                   static_cast<int>(thumbnail.widthBytes), 1));
    }
    if (!decoded || thumbnail.resource != static_cast<uint16_t>(ResourceId::ThumbnailBGR)) return decoded.release();
    PyRef bands = PyRef::Steal(PyObject_CallMethod(decoded.get(), "split", nullptr));
    if (!bands) return nullptr;
    PyRef reversed = PyRef::Steal(PySequence_List(bands.get()));
    if (!reversed || PyList_Reverse(reversed.get()) < 0) return nullptr;
    return PyObject_CallMethod(imageModule.get(), "merge", "sO", "RGB", reversed.get());
}

}  // namespace

PyObject* methods::GetThumbnail(PyObject* object, PyObject*) {
    PSDImageObject* self = AsDocument(object);
    Document& document = *self->document;
    std::optional<Thumbnail> thumbnail;
    if (auto error = RunReleased("get_thumbnail", [&](const ReleasedInterpreter& released) {
            DocumentLock locked(document, released);
            thumbnail = document.image.GetThumbnail();
        })) {
        return Fail(self, *error);
    }
    if (!thumbnail) {
        return Fail(self, PSD_ERROR("get_thumbnail", ErrorCode::NoResource).Append(Message::NoThumbnail));
    }
    PyObject* image = DecodeThumbnail(*thumbnail);
    return image ? image : FailWithPythonError(self, "get_thumbnail");
}

}  // namespace stratafile
