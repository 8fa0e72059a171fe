// _encode_layers(document, layers) -> capsule of the compressed layers
// _write_psd(fd, document, resources, encoded, composite) -> bool (written as PSB)
//
// document:  (width, height, mode, depth, compression, psb or None, threads)
// layer:     (legacy_name, utf16_name, left, top, pixels, width, height,
//             channels, sample_bytes, ((id, source, invert), ...), blend,
//             opacity, fill_opacity or None, visible, clipping, locks,
//             color_tag, section, mask or None)
// mask:      (left, top, pixels, width, height, default_color, disabled)
// composite: None or (pixels, width, height, channels, sample_bytes, alpha,
//             invert, srgb_to_linear)
// Pixels are buffer-protocol objects of interleaved samples, rows packed, or
// (image, bands, rawmode) for a Pillow image: its own memory is read where
// its record checks out (bands of 2 and 3 take 4 bytes a pixel there), else
// the copy image.tobytes("raw", rawmode) gives.
// The layout is stratafile.save's, which has checked every value; what is
// checked here keeps the memory reads inside the buffers whatever comes in.

#include "WritePsd.h"

#include <memory>
#include <string>
#include <vector>

#include "InterpreterLock.h"
#include "PillowMemory.h"
#include "PyRef.h"
#include "stratafile/Write.h"

namespace stratafile {

namespace {

constexpr const char* kCapsuleName = "stratafile.encoded_layers";

// What keeps one source of pixels readable: a buffer taken with
// PyObject_GetBuffer (released here), or a Pillow image and its rows.
struct HeldBuffer {
    HeldBuffer() = default;
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    ~HeldBuffer() {
        if (held) PyBuffer_Release(&view);
    }
    Py_buffer view{};
    bool held = false;
    PyRef image;
    std::vector<uint8_t*> rows;
};
using Buffers = std::vector<std::unique_ptr<HeldBuffer>>;

bool Fail(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    return false;
}

bool TakeBuffer(PyObject* object, write::Pixels& pixels, Buffers& buffers) {
    auto buffer = std::make_unique<HeldBuffer>();
    if (PyObject_GetBuffer(object, &buffer->view, PyBUF_SIMPLE) < 0) return false;
    buffer->held = true;
    if (static_cast<uint64_t>(buffer->view.len) < pixels.rowStride * pixels.height) {
        return Fail(PyExc_ValueError, "pixels: buffer smaller than its size says");
    }
    pixels.data = static_cast<const uint8_t*>(buffer->view.buf);
    buffers.push_back(std::move(buffer));
    return true;
}

// A Pillow image: its rows in place, or a packed copy. `spread` says that the
// second band of a two-band image sits in the pixel's fourth byte.
bool TakeImage(PyObject* described, write::Pixels& pixels, Buffers& buffers, bool& spread) {
    PyObject *image = nullptr, *rawmode = nullptr;
    unsigned bands = 0;
    if (!PyArg_ParseTuple(described, "OIU:image", &image, &bands, &rawmode)) return false;
    if (bands != pixels.channels) return Fail(PyExc_ValueError, "pixels: bands do not match the channels");
    const uint32_t pixelSize = bands == 1 ? pixels.sampleBytes : 4;
    if (pixels.sampleBytes == 1 || bands == 1) {
        auto rows = PillowRows(image, pixels.width, pixels.height, pixelSize, bands);
        if (rows) {
            auto held = std::make_unique<HeldBuffer>();
            held->image = PyRef::Borrow(image);
            held->rows = std::move(*rows);
            pixels.rows = held->rows.data();
            pixels.channels = pixelSize / pixels.sampleBytes;
            pixels.rowStride = uint64_t(pixelSize) * pixels.width;
            spread = bands == 2;
            buffers.push_back(std::move(held));
            return true;
        }
        if (PyErr_Occurred()) return false;  // an interrupt
    }
    PyRef copy = PyRef::Steal(PyObject_CallMethod(image, "tobytes", "sO", "raw", rawmode));
    return copy && TakeBuffer(copy.get(), pixels, buffers);
}

// The pixels of a layer, mask or composite: `object` must hold at least
// width x height x channels x sampleBytes bytes.
bool TakePixels(PyObject* object, unsigned long width, unsigned long height, unsigned channels, unsigned sampleBytes,
                write::Pixels& pixels, Buffers& buffers, bool* spread = nullptr) {
    if (width > 300000 || height > 300000 || channels == 0 || channels > 64 ||
        (sampleBytes != 1 && sampleBytes != 2 && sampleBytes != 4)) {
        return Fail(PyExc_ValueError, "pixels: size out of range");
    }
    pixels.width = static_cast<uint32_t>(width);
    pixels.height = static_cast<uint32_t>(height);
    pixels.channels = channels;
    pixels.sampleBytes = sampleBytes;
    pixels.rowStride = uint64_t(width) * channels * sampleBytes;
    if (width == 0 || height == 0) return true;
    if (object == Py_None) return Fail(PyExc_ValueError, "pixels: missing");
    if (PyTuple_Check(object)) {
        bool spreadHere = false;
        if (!TakeImage(object, pixels, buffers, spreadHere)) return false;
        if (spread) *spread = spreadHere;
        return true;
    }
    return TakeBuffer(object, pixels, buffers);
}

bool ParseDocument(PyObject* tuple, write::DocumentSpec& document) {
    unsigned long width = 0, height = 0;
    int mode = 0, depth = 0, compression = 0, threads = 0;
    PyObject* psb = nullptr;
    if (!PyArg_ParseTuple(tuple, "kkiiiOi:document", &width, &height, &mode, &depth, &compression, &psb, &threads)) {
        return false;
    }
    if (width == 0 || height == 0 || width > 300000 || height > 300000 || threads < 0 ||
        (compression != 0 && compression != 1 && compression != 3)) {
        return Fail(PyExc_ValueError, "document: value out of range");
    }
    document.width = static_cast<uint32_t>(width);
    document.height = static_cast<uint32_t>(height);
    document.mode = static_cast<uint16_t>(mode);
    document.depth = static_cast<uint16_t>(depth);
    document.compression = static_cast<write::Compression>(compression);
    if (psb != Py_None) document.psb = PyObject_IsTrue(psb) == 1;
    document.threads = static_cast<unsigned>(threads);
    return true;
}

bool ParseMask(PyObject* tuple, write::LayerSpec& layer, Buffers& buffers) {
    int left = 0, top = 0, defaultColor = 0, disabled = 0;
    unsigned long width = 0, height = 0;
    PyObject* pixels = nullptr;
    if (!PyArg_ParseTuple(tuple, "iiOkkip:mask", &left, &top, &pixels, &width, &height, &defaultColor, &disabled)) {
        return false;
    }
    write::MaskSpec mask;
    mask.left = left;
    mask.top = top;
    mask.defaultColor = static_cast<uint8_t>(defaultColor);
    mask.disabled = disabled != 0;
    if (!TakePixels(pixels, width, height, 1, 1, mask.pixels, buffers)) return false;
    layer.mask = mask;
    return true;
}

bool ParseLayer(PyObject* tuple, write::LayerSpec& layer, Buffers& buffers) {
    const char* legacy = nullptr;
    const char* name = nullptr;
    const char* blend = nullptr;
    Py_ssize_t legacySize = 0, nameSize = 0, blendSize = 0;
    int left = 0, top = 0, opacity = 0, visible = 0, clipping = 0, colorTag = 0, section = 0;
    unsigned long width = 0, height = 0, locks = 0;
    unsigned channels = 0, sampleBytes = 0;
    PyObject *pixels = nullptr, *specs = nullptr, *fill = nullptr, *mask = nullptr;
    if (!PyArg_ParseTuple(tuple, "y#y#iiOkkIIOy#iOppkiiO:layer", &legacy, &legacySize, &name, &nameSize, &left, &top,
                          &pixels, &width, &height, &channels, &sampleBytes, &specs, &blend, &blendSize, &opacity,
                          &fill, &visible, &clipping, &locks, &colorTag, &section, &mask)) {
        return false;
    }
    if (blendSize != 4 || nameSize % 2 || opacity < 0 || opacity > 255 || colorTag < 0 || colorTag > 0xFFFF ||
        section < 0 || section > 3 || locks > 0xFFFFFFFFul) {
        return Fail(PyExc_ValueError, "layer: value out of range");
    }
    layer.legacyName.assign(legacy, static_cast<size_t>(legacySize));
    const auto* units = reinterpret_cast<const uint8_t*>(name);
    for (Py_ssize_t i = 0; i + 1 < nameSize; i += 2) layer.name.push_back(char16_t(units[i] << 8 | units[i + 1]));
    layer.left = left;
    layer.top = top;
    bool spread = false;
    if (!TakePixels(pixels, width, height, channels, sampleBytes, layer.pixels, buffers, &spread)) return false;
    PyRef sequence = PyRef::Steal(PySequence_Tuple(specs));
    if (!sequence) return false;
    const Py_ssize_t count = PyTuple_Size(sequence.get());
    if (count > 56) return Fail(PyExc_ValueError, "layer: too many channels");
    for (Py_ssize_t i = 0; i < count; ++i) {
        int id = 0, source = 0, invert = 0;
        if (!PyArg_ParseTuple(PyTuple_GetItem(sequence.get(), i), "iip:channel", &id, &source, &invert)) return false;
        if (id < -2 || id > 55 || source >= static_cast<int>(channels)) {
            return Fail(PyExc_ValueError, "layer: channel out of range");
        }
        if (spread && source == 1) source = 3;
        layer.channels.push_back({static_cast<int16_t>(id), source, invert != 0});
    }
    std::copy(blend, blend + 4, layer.blendMode.begin());
    layer.opacity = static_cast<uint8_t>(opacity);
    if (fill != Py_None) {
        const long value = PyLong_AsLong(fill);
        if (value == -1 && PyErr_Occurred()) return false;
        if (value < 0 || value > 255) return Fail(PyExc_ValueError, "layer: fill opacity out of range");
        layer.fillOpacity = static_cast<uint8_t>(value);
    }
    layer.visible = visible != 0;
    layer.clipping = clipping != 0;
    layer.locks = static_cast<uint32_t>(locks);
    layer.colorTag = static_cast<uint16_t>(colorTag);
    layer.section = static_cast<write::Section>(section);
    return mask == Py_None || ParseMask(mask, layer, buffers);
}

PyObject* RaiseStatus(write::Status status) {
    PyObject* type = PyExc_RuntimeError;
    switch (status) {
        case write::Status::TooLargeForPsd:
        case write::Status::TooLarge:
        case write::Status::BadArgument: type = PyExc_ValueError; break;
        case write::Status::OutOfMemory: type = PyExc_MemoryError; break;
        case write::Status::Write: type = PyExc_OSError; break;
        default: break;
    }
    PyErr_SetString(type, write::StatusText(status));
    return nullptr;
}

void FreeCapsule(PyObject* capsule) {
    auto* layers = static_cast<write::EncodedLayers*>(PyCapsule_GetPointer(capsule, kCapsuleName));
    if (layers) write::EncodedLayersDeleter{}(layers);
}

}  // namespace

PyObject* EncodeLayers(PyObject*, PyObject* args) {
    PyObject *documentTuple = nullptr, *layerList = nullptr;
    if (!PyArg_ParseTuple(args, "OO:_encode_layers", &documentTuple, &layerList)) return nullptr;
    write::DocumentSpec document;
    if (!ParseDocument(documentTuple, document)) return nullptr;
    PyRef sequence = PyRef::Steal(PySequence_Tuple(layerList));
    if (!sequence) return nullptr;
    const Py_ssize_t count = PyTuple_Size(sequence.get());
    std::vector<write::LayerSpec> layers(static_cast<size_t>(count));
    Buffers buffers;
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (!ParseLayer(PyTuple_GetItem(sequence.get(), i), layers[static_cast<size_t>(i)], buffers)) return nullptr;
    }
    write::EncodedLayersPtr encoded;
    write::Status status = write::Status::Ok;
    {
        ReleasedInterpreter released;
        try {
            status = write::EncodeLayers(document, layers, encoded);
        } catch (...) {  // the core returns its errors; nothing may cross into Python
            status = write::Status::Compression;
        }
    }
    if (status != write::Status::Ok) return RaiseStatus(status);
    PyObject* capsule = PyCapsule_New(encoded.get(), kCapsuleName, FreeCapsule);
    if (capsule) encoded.release();
    return capsule;
}

PyObject* WritePsd(PyObject*, PyObject* args) {
    int fd = -1;
    PyObject *documentTuple = nullptr, *resourceList = nullptr, *capsule = nullptr, *compositeTuple = nullptr;
    if (!PyArg_ParseTuple(args, "iOOOO:_write_psd", &fd, &documentTuple, &resourceList, &capsule, &compositeTuple)) {
        return nullptr;
    }
    write::DocumentSpec document;
    if (!ParseDocument(documentTuple, document)) return nullptr;
    auto* layers = static_cast<write::EncodedLayers*>(PyCapsule_GetPointer(capsule, kCapsuleName));
    if (!layers) return nullptr;

    std::vector<write::Resource> resources;
    PyRef items = PyRef::Steal(PySequence_Tuple(resourceList));
    if (!items) return nullptr;
    for (Py_ssize_t i = 0; i < PyTuple_Size(items.get()); ++i) {
        int id = 0;
        const char* data = nullptr;
        Py_ssize_t size = 0;
        if (!PyArg_ParseTuple(PyTuple_GetItem(items.get(), i), "iy#:resource", &id, &data, &size)) return nullptr;
        if (id < 0 || id > 0xFFFF || static_cast<uint64_t>(size) > UINT32_MAX - 1) {
            PyErr_SetString(PyExc_ValueError, "resource: out of range");
            return nullptr;
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(data);
        resources.push_back({static_cast<uint16_t>(id), std::vector<uint8_t>(bytes, bytes + size)});
    }

    Buffers buffers;
    write::CompositeSpec composite;
    const bool hasComposite = compositeTuple != Py_None;
    if (hasComposite) {
        PyObject* pixels = nullptr;
        unsigned long width = 0, height = 0;
        unsigned channels = 0, sampleBytes = 0;
        int alpha = 0, invert = 0, linear = 0;
        bool spread = false;
        if (!PyArg_ParseTuple(compositeTuple, "OkkIIppp:composite", &pixels, &width, &height, &channels, &sampleBytes,
                              &alpha, &invert, &linear) ||
            !TakePixels(pixels, width, height, channels, sampleBytes, composite.pixels, buffers, &spread)) {
            return nullptr;
        }
        if (spread) composite.alphaSource = 3;
        composite.alpha = alpha != 0;
        composite.invert = invert != 0;
        composite.srgbToLinear = linear != 0;
    }
    write::Status status = write::Status::Ok;
    bool psb = false;
    {
        ReleasedInterpreter released;
        psb = write::WritesPsb(document, *layers);
        try {
            status = write::WriteDocument(fd, document, resources, *layers, hasComposite ? &composite : nullptr);
        } catch (...) {
            status = write::Status::Write;
        }
    }
    if (status != write::Status::Ok) return RaiseStatus(status);
    return PyBool_FromLong(psb);
}

}  // namespace stratafile
