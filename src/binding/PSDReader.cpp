// The Python module: open(), the PSDImage type and its methods. Reader errors
// never become exceptions: a failing method records the error in the document
// and returns None, and stat() reports it.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "InterpreterLock.h"
#include "LayerFacts.h"
#include "NumpySink.h"
#include "PillowSink.h"
#include "PyRef.h"
#include "SavePng.h"
#include "stratafile/DocumentFormat.h"
#include "stratafile/PSDImage.h"

namespace stratafile {
namespace {

// The module's settings, one set per module object (module state, not C
// globals), so each interpreter that imports the module has its own.
struct ModuleState {
    std::atomic<unsigned> threads{0};  // 0: every core
    std::atomic<bool> directWrite{true};
    PyObject* documentType = nullptr;  // strong: the PSDImage type
};
// The state's memory comes zeroed from the interpreter and is never destroyed
// member by member.
static_assert(std::is_trivially_destructible_v<ModuleState>);

ModuleState& StateOfModule(PyObject* module) { return *static_cast<ModuleState*>(PyModule_GetState(module)); }

// The state of the module that made this document's type. The type is not
// subclassable, so the document's type is always the module's own.
ModuleState& StateOfDocument(PyObject* document) {
    return *static_cast<ModuleState*>(PyType_GetModuleState(Py_TYPE(document)));
}

// The document with the lock that serialises its loads. The lock is only ever
// taken while the interpreter lock is released.
struct Document {
    explicit Document(const std::string& fileName) : image(fileName) {}
    PSDImage image;
    std::mutex lock;
    std::vector<RenderNote> renderNotes;  // the last render's, under the lock
};

struct PSDImageObject {
    PyObject_HEAD
    std::unique_ptr<Document> document;
};

PSDReaderException UnknownError(const char* method) {
    return PSD_ERROR(method, ErrorCode::Unknown)
        .Append("Unknown error during ")
        .Append(method)
        .Append(" operation");
}

// Runs `body` and turns whatever it raises into a status value.
template <typename Body>
std::optional<PSDReaderException> Capture(const char* method, Body&& body) {
    try {
        body();
        return std::nullopt;
    } catch (const PSDReaderException& error) {
        return error;
    } catch (...) {
        return UnknownError(method);
    }
}

// As Capture, with the interpreter lock released and the document locked.
template <typename Body>
std::optional<PSDReaderException> CaptureUnlocked(Document& document, const char* method, Body&& body) {
    std::optional<PSDReaderException> error;
    Py_BEGIN_ALLOW_THREADS
    {
        std::lock_guard guard(document.lock);
        error = Capture(method, body);
    }
    Py_END_ALLOW_THREADS
    return error;
}

PyObject* Fail(PSDImageObject* self, const PSDReaderException& error) {
    self->document->image.SetLastError(error);
    Py_RETURN_NONE;
}

// A Python error met on the way (the imaging library failing, no memory) is
// not a reader error, but the caller still gets None and a status that says
// the method failed. KeyboardInterrupt, SystemExit and the like propagate.
PyObject* FailWithPythonError(PSDImageObject* self, const char* method) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
    PyErr_Clear();
    return Fail(self, UnknownError(method));
}

PyObject* NewUnicode(const std::string& text) {
    return PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* NewBytes(const std::vector<uint8_t>& data) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data.data()), static_cast<Py_ssize_t>(data.size()));
}

PyObject* Open(PyObject* module, PyObject* args) {
    PyObject* raw = nullptr;
    if (!PyArg_ParseTuple(args, "O&:open", PyUnicode_FSConverter, &raw)) return nullptr;
    PyRef path = PyRef::Steal(raw);
    std::unique_ptr<Document> document;
    std::optional<PSDReaderException> error;
    char* bytes = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(path.get(), &bytes, &size) < 0) return nullptr;
    const std::string name(bytes, static_cast<size_t>(size));
    Py_BEGIN_ALLOW_THREADS
    error = Capture("open", [&] {
        document = std::make_unique<Document>(name);
        document->image.Open();
    });
    Py_END_ALLOW_THREADS
    if (error) Py_RETURN_NONE;

    auto* type = reinterpret_cast<PyTypeObject*>(StateOfModule(module).documentType);
    auto* self = PyObject_New(PSDImageObject, type);
    if (!self) return nullptr;
    new (&self->document) std::unique_ptr<Document>(std::move(document));
    return reinterpret_cast<PyObject*>(self);
}

void Dealloc(PyObject* object) {
    auto* self = reinterpret_cast<PSDImageObject*>(object);
    PyTypeObject* type = Py_TYPE(object);
    self->document.~unique_ptr<Document>();
    PyObject_Free(object);
    Py_DECREF(type);  // each instance of a heap type holds a reference to it
}

PyObject* GetSize(PyObject* object, PyObject*) {
    auto* self = reinterpret_cast<PSDImageObject*>(object);
    uint32_t width = 0;
    uint32_t height = 0;
    self->document->image.GetSize(width, height);
    return Py_BuildValue("(kk)", static_cast<unsigned long>(width), static_cast<unsigned long>(height));
}

PyObject* Stat(PyObject* object, PyObject*) {
    auto* self = reinterpret_cast<PSDImageObject*>(object);
    PSDReaderException status = self->document->image.GetLastError();
    PyRef description = PyRef::Steal(NewUnicode(status.GetDescription()));
    if (!description) return nullptr;
    return Py_BuildValue("(iO)", status.code, description.get());
}

PyObject* GetExifData(PyObject* object, PyObject*) {
    auto* self = reinterpret_cast<PSDImageObject*>(object);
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

// Sets key to a new reference; false (with a Python error) when it cannot.
bool SetItem(PyObject* dictionary, const char* key, PyObject* value) {
    PyRef owned = PyRef::Steal(value);
    return owned && PyDict_SetItemString(dictionary, key, owned.get()) == 0;
}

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

PyObject* GetInfo(PyObject* object, PyObject*) {
    auto* self = reinterpret_cast<PSDImageObject*>(object);
    const PSDImage& image = self->document->image;
    const PSDHeader& header = image.Header();
    std::optional<uint16_t> compression;
    std::optional<Thumbnail> thumbnail;
    Py_BEGIN_ALLOW_THREADS
    compression = image.PeekCompression();
    // A preview too short for its header has no size to show.
    (void)Capture("get_info", [&] { thumbnail = image.GetThumbnail(false); });
    Py_END_ALLOW_THREADS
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

PyObject* GetLayers(PyObject* object, PyObject*) {
    auto* self = reinterpret_cast<PSDImageObject*>(object);
    PyObject* layers = BuildLayerList(self->document->image);
    return layers ? layers : FailWithPythonError(self, "get_layers");
}

// The data of a resource, or None with the reason as the status.
PyObject* ResourceBytes(PSDImageObject* self, uint16_t id, const char* method) {
    Document& document = *self->document;
    std::optional<std::vector<uint8_t>> data;
    if (auto error = CaptureUnlocked(document, method, [&] { data = document.image.GetResource(id); })) {
        return Fail(self, *error);
    }
    if (!data) {
        return Fail(self, PSD_ERROR(method, ErrorCode::NoResource)
                              .Append("The document has no image resource " + std::to_string(id)));
    }
    PyObject* bytes = NewBytes(*data);
    return bytes ? bytes : FailWithPythonError(self, method);
}

PyObject* GetIccProfile(PyObject* object, PyObject*) {
    return ResourceBytes(reinterpret_cast<PSDImageObject*>(object), static_cast<uint16_t>(ResourceId::ICCProfile),
                         "get_icc_profile");
}

PyObject* GetXmp(PyObject* object, PyObject*) {
    return ResourceBytes(reinterpret_cast<PSDImageObject*>(object), static_cast<uint16_t>(ResourceId::XMP),
                         "get_xmp");
}

PyObject* GetResource(PyObject* object, PyObject* args) {
    int id = 0;
    if (!PyArg_ParseTuple(args, "i:get_resource", &id)) return nullptr;
    if (id < 0 || id > 0xFFFF) {
        PyErr_SetString(PyExc_ValueError, "resource id must be 0 to 65535");
        return nullptr;
    }
    return ResourceBytes(reinterpret_cast<PSDImageObject*>(object), static_cast<uint16_t>(id), "get_resource");
}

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

PyObject* GetThumbnailImage(PyObject* object, PyObject*) {
    auto* self = reinterpret_cast<PSDImageObject*>(object);
    Document& document = *self->document;
    std::optional<Thumbnail> thumbnail;
    if (auto error = CaptureUnlocked(document, "get_thumbnail", [&] { thumbnail = document.image.GetThumbnail(); })) {
        return Fail(self, *error);
    }
    if (!thumbnail) {
        return Fail(self, PSD_ERROR("get_thumbnail", ErrorCode::NoResource).Append(Message::NoThumbnail));
    }
    PyObject* image = DecodeThumbnail(*thumbnail);
    return image ? image : FailWithPythonError(self, "get_thumbnail");
}

// The colour profile and the resolution, where Pillow's writers look for them.
bool SetImageInfo(PyObject* image, const PSDImage& document, const std::optional<std::vector<uint8_t>>& profile) {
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

// A per-call thread count: None takes the module's setting.
bool ParseThreads(const ModuleState& state, PyObject* value, unsigned& threads) {
    threads = state.threads.load();
    if (value == nullptr || value == Py_None) return true;
    if (!PyLong_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "threads must be an int or None");
        return false;
    }
    const long count = PyLong_AsLong(value);
    if (count == -1 && PyErr_Occurred()) return false;
    if (count < 0 || count > 65536) {
        PyErr_SetString(PyExc_ValueError, "threads must be 0 (every core) or more, at most 65536");
        return false;
    }
    threads = static_cast<unsigned>(count);
    return true;
}

using Profile = std::optional<std::vector<uint8_t>>;

// Runs `body()`, a core load into `sink`, with the interpreter lock
// released. Nothing when it succeeded; else what the method returns: None
// with the status for a reader error, or the Python error the sink kept.
template <typename Body>
std::optional<PyObject*> RunLoad(PSDImageObject* self, const char* method, PythonSink& sink, Body&& body) {
    std::optional<PSDReaderException> error;
    bool pythonFailed = false;
    {
        ReleasedInterpreter released;
        sink.RunsIn(released);
        try {
            body();
        } catch (const PythonFailure&) {
            pythonFailed = true;
        } catch (const PSDReaderException& caught) {
            error = caught;
        } catch (...) {
            error = UnknownError(method);
        }
    }
    if (pythonFailed) {
        sink.RestoreError();
        return FailWithPythonError(self, method);
    }
    if (error) return Fail(self, *error);
    return std::nullopt;
}

// Runs `body(sink, result, profile)`, a core load into a Pillow sink, and
// returns the finished image with the profile and resolution in its info.
template <typename Body>
PyObject* LoadIntoPillow(PSDImageObject* self, const char* method, Body&& body) {
    PyRef imageModule = PyRef::Steal(PyImport_ImportModule("PIL.Image"));
    if (!imageModule) return FailWithPythonError(self, method);
    PillowSink sink(imageModule.get(), StateOfDocument(reinterpret_cast<PyObject*>(self)).directWrite.load());
    LoadResult result;
    Profile profile;
    if (auto failed = RunLoad(self, method, sink, [&] { body(sink, result, profile); })) return *failed;
    PyRef image = PyRef::Steal(sink.Finish(result));
    if (!image || !SetImageInfo(image.get(), self->document->image, profile)) return FailWithPythonError(self, method);
    return image.release();
}

PyObject* Load(PyObject* object, PyObject* args, PyObject* kwargs) {
    auto* self = reinterpret_cast<PSDImageObject*>(object);
    int columnSkip = 0;
    int rowSkip = 0;
    int alpha = 0;
    PyObject* threadsArg = nullptr;
    static const char* keywords[] = {"", "", "alpha", "threads", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|ii$pO:load", const_cast<char**>(keywords), &columnSkip,
                                     &rowSkip, &alpha, &threadsArg)) {
        return nullptr;
    }
    LoadRequest request;
    request.alpha = alpha != 0;
    if (!ParseThreads(StateOfDocument(object), threadsArg, request.threads)) return nullptr;
    // Negative skips count as above the size: none.
    request.columnSkip = static_cast<uint32_t>(columnSkip);
    request.rowSkip = static_cast<uint32_t>(rowSkip);
    Document& document = *self->document;
    return LoadIntoPillow(self, "load", [&](PillowSink& sink, LoadResult& result, Profile& profile) {
        std::lock_guard guard(document.lock);
        result = document.image.Load(request, sink);
        profile = document.image.GetResource(static_cast<uint16_t>(ResourceId::ICCProfile));
    });
}

// The arguments of load_layer and load_layer_array: (index, columnSkip=0,
// rowSkip=0, *, mask=False, transparency=False, threads=None). False with a
// Python error for a caller's mistake: an index outside the records, both
// parts at once, or a mask the layer does not have.
bool ParseLayerRequest(PyObject* object, PyObject* args, PyObject* kwargs, const char* format,
                       LayerRequest& request) {
    auto* self = reinterpret_cast<PSDImageObject*>(object);
    Py_ssize_t index = 0;
    int columnSkip = 0;
    int rowSkip = 0;
    int mask = 0;
    int transparency = 0;
    PyObject* threadsArg = nullptr;
    static const char* keywords[] = {"index", "columnSkip", "rowSkip", "mask", "transparency", "threads", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &index, &columnSkip,
                                     &rowSkip, &mask, &transparency, &threadsArg)) {
        return false;
    }
    const auto& layers = self->document->image.SectionData().layers;
    if (index < 0 || static_cast<size_t>(index) >= layers.size()) {
        PyErr_Format(PyExc_IndexError, "layer index %zd out of range (the document has %zu layers)", index,
                     layers.size());
        return false;
    }
    if (mask && transparency) {
        PyErr_SetString(PyExc_ValueError, "mask and transparency cannot both be asked for");
        return false;
    }
    if (mask && !layers[static_cast<size_t>(index)].mask) {
        PyErr_Format(PyExc_ValueError, "layer %zd has no mask", index);
        return false;
    }
    request.index = static_cast<uint32_t>(index);
    request.part = mask ? LayerPart::Mask : transparency ? LayerPart::Transparency : LayerPart::Color;
    // Negative skips count as above the size: none.
    request.columnSkip = static_cast<uint32_t>(columnSkip);
    request.rowSkip = static_cast<uint32_t>(rowSkip);
    return ParseThreads(StateOfDocument(object), threadsArg, request.threads);
}

PyObject* LoadLayer(PyObject* object, PyObject* args, PyObject* kwargs) {
    auto* self = reinterpret_cast<PSDImageObject*>(object);
    LayerRequest request;
    if (!ParseLayerRequest(object, args, kwargs, "n|ii$ppO:load_layer", request)) return nullptr;
    const PSDImage& image = self->document->image;
    Document& document = *self->document;
    return LoadIntoPillow(self, "load_layer", [&](PillowSink& sink, LoadResult& result, Profile& profile) {
        // Layer loads read positionally and change nothing in the document,
        // so they need not wait for the document's lock; the profile read
        // does. The colours share the document's profile; a mask or a
        // transparency has none.
        result = image.LoadLayer(request, sink);
        if (request.part == LayerPart::Color) {
            std::lock_guard guard(document.lock);
            profile = image.GetResource(static_cast<uint16_t>(ResourceId::ICCProfile));
        }
    });
}

// Calls `take(value, index)` for each int of an iterable argument, `value`
// the int (-1 with `overflow` set when it does not fit) and `index` the
// object, for messages. A TypeError naming `type` for anything but an
// iterable of ints (a string is iterable, but never a list of indices).
// False with a Python error as soon as `take` returns false.
template <typename Take>
bool ForEachIndex(PyObject* value, const char* type, Take&& take) {
    if (PyUnicode_Check(value) || PyBytes_Check(value)) {
        PyErr_SetString(PyExc_TypeError, type);
        return false;
    }
    PyRef iterator = PyRef::Steal(PyObject_GetIter(value));
    if (!iterator) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, type);
        }
        return false;
    }
    while (PyRef item = PyRef::Steal(PyIter_Next(iterator.get()))) {
        PyRef index = PyRef::Steal(PyNumber_Index(item.get()));
        if (!index) {
            if (PyErr_ExceptionMatches(PyExc_TypeError)) {
                PyErr_Clear();
                PyErr_SetString(PyExc_TypeError, type);
            }
            return false;
        }
        int overflow = 0;
        const long long i = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
        if (i == -1 && PyErr_Occurred()) return false;
        if (!take(overflow != 0 ? -1 : i, index.get())) return false;
    }
    return !PyErr_Occurred();
}

// The stored channels a load_array call asks for: None (every channel) or
// an iterable of distinct indices below the document's channel count.
bool ParseChannels(PyObject* value, uint16_t stored, std::vector<uint32_t>& channels) {
    if (value == nullptr || value == Py_None) return true;
    std::vector<bool> seen(stored);
    const bool ok = ForEachIndex(value, "channels must be an iterable of int or None", [&](long long c, PyObject* index) {
        if (c < 0 || c >= stored) {
            PyErr_Format(PyExc_ValueError, "channel index %S is out of range: the document stores %d channels", index,
                         int(stored));
            return false;
        }
        if (seen[static_cast<size_t>(c)]) {
            PyErr_Format(PyExc_ValueError, "channel index %lld is given twice", c);
            return false;
        }
        seen[static_cast<size_t>(c)] = true;
        channels.push_back(static_cast<uint32_t>(c));
        return true;
    });
    if (!ok) return false;
    if (channels.empty()) {
        PyErr_SetString(PyExc_ValueError, "channels must name at least one channel");
        return false;
    }
    return true;
}

// numpy, or an ImportError that says how to get it.
PyRef ImportNumpy(const char* method) {
    PyRef numpy = PyRef::Steal(PyImport_ImportModule("numpy"));
    if (!numpy && PyErr_ExceptionMatches(PyExc_ImportError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError, "%s needs numpy, an optional extra: pip install 'stratafile[numpy]'",
                     method);
    }
    return numpy;
}

// Runs `body(sink)`, a core load into a numpy sink, and returns the array;
// an ImportError naming the extra without numpy.
template <typename Body>
PyObject* LoadIntoNumpy(PSDImageObject* self, const char* method, Body&& body) {
    PyRef numpy = ImportNumpy(method);
    if (!numpy) return nullptr;
    PyRef imageModule = PyRef::Steal(PyImport_ImportModule("PIL.Image"));
    if (!imageModule) return FailWithPythonError(self, method);
    NumpySink sink(numpy.get(), imageModule.get());
    if (auto failed = RunLoad(self, method, sink, [&] { body(sink); })) return *failed;
    return sink.Finish();
}

PyObject* LoadArray(PyObject* object, PyObject* args, PyObject* kwargs) {
    auto* self = reinterpret_cast<PSDImageObject*>(object);
    int columnSkip = 0;
    int rowSkip = 0;
    PyObject* channelsArg = nullptr;
    PyObject* threadsArg = nullptr;
    static const char* keywords[] = {"columnSkip", "rowSkip", "channels", "threads", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|ii$OO:load_array", const_cast<char**>(keywords), &columnSkip,
                                     &rowSkip, &channelsArg, &threadsArg)) {
        return nullptr;
    }
    Document& document = *self->document;
    LoadRequest request;
    request.storedSamples = true;
    if (!ParseThreads(StateOfDocument(object), threadsArg, request.threads)) return nullptr;
    if (!ParseChannels(channelsArg, document.image.Header().channels, request.channels)) return nullptr;
    // Negative skips count as above the size: none.
    request.columnSkip = static_cast<uint32_t>(columnSkip);
    request.rowSkip = static_cast<uint32_t>(rowSkip);

    return LoadIntoNumpy(self, "load_array", [&](NumpySink& sink) {
        std::lock_guard guard(document.lock);
        document.image.Load(request, sink);
    });
}

PyObject* LoadLayerArray(PyObject* object, PyObject* args, PyObject* kwargs) {
    auto* self = reinterpret_cast<PSDImageObject*>(object);
    LayerRequest request;
    request.storedSamples = true;
    if (!ParseLayerRequest(object, args, kwargs, "n|ii$ppO:load_layer_array", request)) return nullptr;
    // As load_layer: positional reads only, no document lock.
    return LoadIntoNumpy(self, "load_layer_array",
                         [&](NumpySink& sink) { self->document->image.LoadLayer(request, sink); });
}

// The layer indexes a render leaves out: None, or an iterable of indexes of
// the document's records.
bool ParseHidden(PyObject* value, size_t layers, std::vector<uint32_t>& hidden) {
    if (value == nullptr || value == Py_None) return true;
    return ForEachIndex(value, "hidden must be an iterable of layer indexes or None", [&](long long i, PyObject* index) {
        if (i < 0 || static_cast<unsigned long long>(i) >= layers) {
            PyErr_Format(PyExc_IndexError, "layer index %S out of range (the document has %zu layers)", index, layers);
            return false;
        }
        hidden.push_back(static_cast<uint32_t>(i));
        return true;
    });
}

PyObject* Render(PyObject* object, PyObject* args, PyObject* kwargs) {
    auto* self = reinterpret_cast<PSDImageObject*>(object);
    int columnSkip = 0;
    int rowSkip = 0;
    PyObject* hiddenArg = nullptr;
    int alpha = 1;
    PyObject* threadsArg = nullptr;
    static const char* keywords[] = {"columnSkip", "rowSkip", "hidden", "alpha", "threads", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|ii$OpO:render", const_cast<char**>(keywords), &columnSkip,
                                     &rowSkip, &hiddenArg, &alpha, &threadsArg)) {
        return nullptr;
    }
    Document& document = *self->document;
    RenderRequest request;
    request.alpha = alpha != 0;
    if (!ParseThreads(StateOfDocument(object), threadsArg, request.threads)) return nullptr;
    if (!ParseHidden(hiddenArg, document.image.SectionData().layers.size(), request.hidden)) return nullptr;
    // Negative skips count as above the size: none.
    request.columnSkip = static_cast<uint32_t>(columnSkip);
    request.rowSkip = static_cast<uint32_t>(rowSkip);
    return LoadIntoPillow(self, "render", [&](PillowSink& sink, LoadResult& result, Profile& profile) {
        // As load_layer: the layers are read positionally, without the lock.
        RenderResult rendered = document.image.Render(request, sink);
        result = rendered.load;
        std::lock_guard guard(document.lock);
        document.renderNotes = std::move(rendered.notes);
        profile = document.image.GetResource(static_cast<uint16_t>(ResourceId::ICCProfile));
    });
}

// The last render's notes: one dict per layer drawn other than Photoshop would.
PyObject* RenderNotes(PyObject* object, PyObject*) {
    auto* self = reinterpret_cast<PSDImageObject*>(object);
    Document& document = *self->document;
    std::vector<RenderNote> notes;
    {
        ReleasedInterpreter released;
        std::lock_guard guard(document.lock);
        notes = document.renderNotes;
    }
    const auto& layers = document.image.SectionData().layers;
    PyRef list = PyRef::Steal(PyList_New(0));
    if (!list) return nullptr;
    for (const RenderNote& note : notes) {
        const LayerRecord& layer = layers[note.index];
        PyRef name = PyRef::Steal(LayerDisplayName(layer));
        if (!name) return nullptr;
        // A reason may quote the file's bytes (a blend mode key): never a decode error.
        PyRef reason = PyRef::Steal(
            PyUnicode_DecodeUTF8(note.reason.data(), static_cast<Py_ssize_t>(note.reason.size()), "backslashreplace"));
        if (!reason) return nullptr;
        PyRef item = PyRef::Steal(Py_BuildValue("{s:I,s:O,s:s,s:O}", "index", note.index, "name", name.get(), "kind",
                                                RenderNoteKindName(note.kind), "reason", reason.get()));
        if (!item || PyList_Append(list.get(), item.get()) != 0) return nullptr;
    }
    return list.release();
}

PyObject* SetThreads(PyObject* module, PyObject* args) {
    int count = 0;
    if (!PyArg_ParseTuple(args, "i:set_threads", &count)) return nullptr;
    if (count < 0) {
        PyErr_SetString(PyExc_ValueError, "thread count must be 0 (every core) or more");
        return nullptr;
    }
    StateOfModule(module).threads.store(static_cast<unsigned>(count));
    Py_RETURN_NONE;
}

PyObject* GetThreads(PyObject* module, PyObject*) {
    return PyLong_FromUnsignedLong(StateOfModule(module).threads.load());
}

PyObject* SetDirectWrite(PyObject* module, PyObject* flag) {
    const int value = PyObject_IsTrue(flag);
    if (value < 0) return nullptr;
    StateOfModule(module).directWrite.store(value != 0);
    Py_RETURN_NONE;
}

PyMethodDef kDocumentMethods[] = {
    {"load", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Load)), METH_VARARGS | METH_KEYWORDS,
     "Load the PSD file and create the Image"},
    {"load_layer", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(LoadLayer)),
     METH_VARARGS | METH_KEYWORDS,
     "Load one layer's pixels (or its transparency, or its mask) as an image of the layer's own size"},
    {"load_array", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(LoadArray)),
     METH_VARARGS | METH_KEYWORDS,
     "Decode the composite's stored samples at full depth into a numpy array (rows, columns, channels)"},
    {"get_size", GetSize, METH_NOARGS, "Get the size of the loaded image"},
    {"get_exif_data", GetExifData, METH_NOARGS, "Get all the meta data associated to the image file"},
    {"stat", Stat, METH_NOARGS, "Get the last error code and its description"},
    {"get_info", GetInfo, METH_NOARGS, "Get the document's header, resolution and layer facts as a dictionary"},
    {"get_icc_profile", GetIccProfile, METH_NOARGS, "Get the document's colour profile (image resource 1039) as bytes"},
    {"get_xmp", GetXmp, METH_NOARGS, "Get the document's XMP metadata (image resource 1060) as bytes"},
    {"get_resource", GetResource, METH_VARARGS, "Get the data of the first image resource of this id as bytes"},
    {"get_thumbnail", GetThumbnailImage, METH_NOARGS, "Get the document's embedded preview as an RGB image"},
    {"load_layer_array", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(LoadLayerArray)),
     METH_VARARGS | METH_KEYWORDS,
     "Load one layer's samples as stored (or its transparency, or its mask) into a numpy array of the layer's box"},
    {"get_layers", GetLayers, METH_NOARGS, "Get the layer records, bottom first, as a list of dictionaries"},
    {"render", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Render)), METH_VARARGS | METH_KEYWORDS,
     "Compose the visible layers into an image of the document's size"},
    {"render_notes", RenderNotes, METH_NOARGS,
     "Get the layers the last render drew from their stored pixels only, or skipped, with the reasons"},
    {nullptr, nullptr, 0, nullptr},
};

// Only open() makes documents: the type cannot be instantiated, subclassed
// or changed from Python. Attribute lookup is object's: the methods, and
// AttributeError naming anything else.
PyType_Slot kDocumentSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(Dealloc)},
    {Py_tp_methods, kDocumentMethods},
    {0, nullptr},
};

PyType_Spec kDocumentSpec = {
    "stratafile.PSDImage",
    sizeof(PSDImageObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    kDocumentSlots,
};

PyMethodDef kModuleMethods[] = {
    {"open", Open, METH_VARARGS, "Open the specified PSD file"},
    {"set_threads", SetThreads, METH_VARARGS,
     "Set the number of threads a load decodes with (0: every core, 1: the calling thread only)"},
    {"get_threads", GetThreads, METH_NOARGS, "Get the number of threads a load decodes with (0: every core)"},
    {"_set_direct_write", SetDirectWrite, METH_O,
     "Testing aid: False decodes into a buffer handed over with Image.frombytes"},
    STRATAFILE_SAVE_PNG_METHOD,
    {nullptr, nullptr, 0, nullptr},
};

int ExecModule(PyObject* module) {
    ModuleState& state = *new (PyModule_GetState(module)) ModuleState{};
    // The type keeps a reference to the module, which its documents reach
    // their settings through.
    state.documentType = PyType_FromModuleAndSpec(module, &kDocumentSpec, nullptr);
    return state.documentType ? 0 : -1;
}

int TraverseModule(PyObject* module, visitproc visit, void* arg) {
    Py_VISIT(StateOfModule(module).documentType);
    return 0;
}

int ClearModule(PyObject* module) {
    Py_CLEAR(StateOfModule(module).documentType);
    return 0;
}

void FreeModule(void* module) { ClearModule(static_cast<PyObject*>(module)); }

PyModuleDef_Slot kModuleSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(ExecModule)},
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "stratafile._stratafile",
    "Reader for Abode Photoshop file format (.psd)",
    sizeof(ModuleState),
    kModuleMethods,
    kModuleSlots,
    TraverseModule,
    ClearModule,
    FreeModule,
};

}  // namespace
}  // namespace stratafile

PyMODINIT_FUNC PyInit__stratafile() { return PyModuleDef_Init(&stratafile::kModule); }
