// _save_png(image, mode, rawmode, width, height, bit_depth, color_type,
//           palette, transparency, icc_profile, resolution, level, threads,
//           direct) -> bytes
//
// The Python wrapper (stratafile/_png.py) checks the arguments and works out
// the PNG layout and metadata; this reads the pixels, runs the core writer
// with the interpreter lock released and returns the file. Limited API only.

#include "SavePng.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "InterpreterLock.h"
#include "PillowPixels.h"
#include "PyRef.h"
#include "stratafile/PngWriter.h"

namespace stratafile {

namespace {

// Gathers the whole file in memory. It touches no Python object, so it can run without the
// interpreter lock; running out of memory shows up as an exception, not as a false return.
struct MemorySink : png::ByteSink {
    bool Write(std::span<const uint8_t> bytes) override {
        out.insert(out.end(), bytes.begin(), bytes.end());
        return true;
    }
    std::vector<uint8_t> out;
};

// Releases a buffer taken with PyObject_GetBuffer.
struct BufferView {
    BufferView() = default;
    // Two copies would release the same buffer twice.
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;
    ~BufferView() {
        if (held) PyBuffer_Release(&view);
    }
    Py_buffer view{};
    // Set only once the view has been filled, so the destructor never releases an empty one.
    bool held = false;
};

std::vector<uint8_t> Copy(const Py_buffer& buffer) {
    const auto* data = static_cast<const uint8_t*>(buffer.buf);
    return std::vector<uint8_t>(data, data + buffer.len);
}

// On failure returns an empty string with the Python error still set; the caller has to check for
// the error, as empty text looks the same.
std::string Text(PyObject* text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    return data ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// An empty result has two meanings, told apart by ok: true when the argument was None, false when
// parsing failed and a Python error is set.
std::optional<png::Physical> ParseResolution(PyObject* resolution, bool& ok) {
    ok = true;
    if (resolution == Py_None) return std::nullopt;
    unsigned long x = 0, y = 0;
    int unit = 0;
    ok = PyArg_ParseTuple(resolution, "kki:_save_png resolution", &x, &y, &unit) != 0;
    if (!ok) return std::nullopt;
    return png::Physical{static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint8_t>(unit)};
}

// Returns null so that callers can pass the result straight on to Python.
PyObject* RaiseStatus(png::Status status) {
    PyObject* type = PyExc_ValueError;
    if (status == png::Status::TooLarge || status == png::Status::OutOfMemory) type = PyExc_MemoryError;
    if (status == png::Status::Compression || status == png::Status::Write) type = PyExc_RuntimeError;
    PyErr_SetString(type, png::StatusText(status));
    return nullptr;
}

}  // namespace

PyObject* SavePng(PyObject*, PyObject* args) {
    PyObject* image = nullptr;
    PyObject* modeText = nullptr;
    PyObject* rawmode = nullptr;
    unsigned long width = 0, height = 0;
    int bitDepth = 0, colorType = 0, level = 6, threads = 0, direct = 1;
    BufferView palette, transparency, icc;
    PyObject* resolution = nullptr;
    if (!PyArg_ParseTuple(args, "OUUkkiiy*y*y*Oiip:_save_png", &image, &modeText, &rawmode, &width, &height, &bitDepth,
                          &colorType, &palette.view, &transparency.view, &icc.view, &resolution, &level, &threads,
                          &direct)) {
        return nullptr;
    }
    palette.held = transparency.held = icc.held = true;
    if (width > UINT32_MAX || height > UINT32_MAX || bitDepth < 1 || bitDepth > 16 || colorType < 0 ||
        colorType > 6 || threads < 0) {
        PyErr_SetString(PyExc_ValueError, "_save_png: argument out of range");
        return nullptr;
    }
    const png::Header header{static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                             static_cast<uint8_t>(bitDepth), static_cast<png::ColorType>(colorType)};
    png::Metadata metadata;
    bool ok = true;
    metadata.physical = ParseResolution(resolution, ok);
    if (!ok) return nullptr;
    metadata.palette = Copy(palette.view);
    metadata.transparency = Copy(transparency.view);
    metadata.iccProfile = Copy(icc.view);
    metadata.iccName = "ICC Profile";
    const uint64_t rowBytes = png::RowBytes(header);
    if (rowBytes == 0) return RaiseStatus(png::Status::InvalidHeader);

    // Rows straight from the image's memory when its record checks out, or
    // else from one copy in PNG's layout.
    PillowPixels pixels;
    png::RowSource rows;
    PyRef copied;
    BufferView copy;
    const std::string mode = Text(modeText);
    if (PyErr_Occurred()) return nullptr;
    if (direct && pixels.Attach(image, mode, header.width, header.height, header.bitDepth)) {
        rows = pixels.Rows();
    } else {
        if (PyErr_Occurred()) return nullptr;  // an interrupt while looking at the record
        copied = PyRef::Steal(PyObject_CallMethod(image, "tobytes", "sO", "raw", rawmode));
        if (!copied || PyObject_GetBuffer(copied.get(), &copy.view, PyBUF_SIMPLE) < 0) return nullptr;
        copy.held = true;
        if (static_cast<uint64_t>(copy.view.len) != rowBytes * header.height) {
            PyErr_SetString(PyExc_ValueError, "image data does not match its size and mode");
            return nullptr;
        }
        const auto* base = static_cast<const uint8_t*>(copy.view.buf);
        rows = [base, rowBytes](uint32_t y, uint8_t*) { return base + y * rowBytes; };
    }

    MemorySink sink;
    png::Status status = png::Status::Ok;
    bool failed = false;
    {
        ReleasedInterpreter released;
        try {
            status = png::WritePng(header, metadata, rows, {level, static_cast<unsigned>(threads)}, sink);
        } catch (...) {
            failed = true;
        }
    }
    if (failed) {
        PyErr_SetString(PyExc_RuntimeError, "PNG writer failed");
        return nullptr;
    }
    if (status != png::Status::Ok) return RaiseStatus(status);
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(sink.out.data()),
                                     static_cast<Py_ssize_t>(sink.out.size()));
}

}  // namespace stratafile
