#include "PillowSink.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <sys/mman.h>

#include "PillowMemory.h"
#include "PixelLimit.h"
#include "stratafile/PSDReaderException.h"

namespace stratafile {

namespace {

// "RGB" memory carries a fourth padding byte per pixel; "1" memory holds a
// byte a pixel, which its raw mode packs eight to a byte.
const char* RawModeOf(const char* mode) {
    if (std::strcmp(mode, "RGB") == 0) return "RGBX";
    if (std::strcmp(mode, "1") == 0) return "1;8";
    return mode;
}

// "LA" and "PA" pixels are 4 bytes in memory but 2 in their raw mode: the
// value (byte 0) and the alpha (byte 3).
bool TwoBandsInFour(const char* mode) { return std::strcmp(mode, "LA") == 0 || std::strcmp(mode, "PA") == 0; }

PyObject* PackTwoBands(PyObject* buffer) {
    char* wide = PyBytes_AsString(buffer);
    const Py_ssize_t size = PyBytes_Size(buffer);
    if (!wide || size < 0) return nullptr;
    PyObject* packed = PyBytes_FromStringAndSize(nullptr, size / 2);
    if (!packed) return nullptr;
    char* out = PyBytes_AsString(packed);
    for (Py_ssize_t i = 0; i < size / 4; ++i) {
        out[2 * i] = wide[4 * i];
        out[2 * i + 1] = wide[4 * i + 3];
    }
    return packed;
}

// Pillow's fresh blocks are untouched pages; asking for huge pages before the
// first write saves most of the page faults of a large image. Advice only:
// a refusal changes nothing.
void AdviseHugePages(const std::vector<uint8_t*>& rows, size_t rowBytes) {
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHuge = 2u << 20;
    size_t y = 0;
    while (y < rows.size()) {
        // A run of rows that follow each other in memory.
        size_t end = y + 1;
        while (end < rows.size() && rows[end] == rows[end - 1] + rowBytes) ++end;
        const auto first = reinterpret_cast<uintptr_t>(rows[y]);
        const uintptr_t last = reinterpret_cast<uintptr_t>(rows[end - 1]) + rowBytes;
        const uintptr_t begin = (first + kHuge - 1) & ~(kHuge - 1);
        const uintptr_t stop = last & ~(kHuge - 1);
        if (stop > begin) madvise(reinterpret_cast<void*>(begin), stop - begin, MADV_HUGEPAGE);
        y = end;
    }
#else
    (void)rows;
    (void)rowBytes;
#endif
}

// Raises the imaging library's memory block size to hold `bytes` for the
// life of the object and puts its own setting back afterwards. Only ever a
// speed matter: when the library has no such setting, nothing changes.
class BlockSizeForImage {
public:
    BlockSizeForImage(PyObject* imageModule, uint64_t bytes) {
        constexpr uint64_t kPage = 4096;
        constexpr uint64_t kLargest = (uint64_t(INT32_MAX) + 1 - kPage);  // the setting is a C int
        core_ = PyRef::Steal(PyObject_GetAttrString(imageModule, "core"));
        if (!core_) {
            Forget();
            return;
        }
        PyRef current = PyRef::Steal(PyObject_CallMethod(core_.get(), "get_block_size", nullptr));
        if (!current) {
            Forget();
            return;
        }
        const long long size = PyLong_AsLongLong(current.get());
        if (size <= 0) {
            Forget();
            return;
        }
        const uint64_t wanted = std::min(kLargest, (bytes + kPage - 1) / kPage * kPage);
        if (wanted <= uint64_t(size)) return;
        PyRef set = PyRef::Steal(PyObject_CallMethod(core_.get(), "set_block_size", "L", (long long)wanted));
        if (!set) {
            Forget();
            return;
        }
        saved_ = PyRef::Steal(current.release());
    }
    ~BlockSizeForImage() {
        if (!saved_) return;
        // Keep an error of the image's creation while the setting goes back.
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        PyRef done = PyRef::Steal(PyObject_CallMethod(core_.get(), "set_block_size", "O", saved_.get()));
        if (!done) PyErr_Clear();
        PyErr_Restore(type, value, traceback);
    }
    BlockSizeForImage(const BlockSizeForImage&) = delete;
    BlockSizeForImage& operator=(const BlockSizeForImage&) = delete;

private:
    // Interrupts stay set for the caller; other failures only mean "not this way".
    void Forget() {
        if (PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_Exception)) PyErr_Clear();
    }
    PyRef core_;
    PyRef saved_;
};

}  // namespace

ImageTarget PillowSink::Create(const TargetShape& shape) {
    ReleasedInterpreter::Held held(Released());
    const char* mode = shape.format.imagingMode;
    const uint32_t pixelSize = shape.format.pixelSize;
    if (shape.width > INT32_MAX || shape.height > INT32_MAX) {
        PyErr_SetString(PyExc_ValueError, "image too large");
        KeepErrorAndStop();
    }
    const bool empty = uint64_t(shape.width) * shape.height == 0;
    if (direct_ || empty) {
        {
            // One memory block for the whole image, so huge pages can cover it.
            BlockSizeForImage block(imageModule_, uint64_t(shape.width) * pixelSize * shape.height);
            // None as the colour skips Pillow's fill pass; every pixel is written.
            image_ = PyRef::Steal(
                PyObject_CallMethod(imageModule_, "new", "s(II)O", mode, shape.width, shape.height, Py_None));
        }
        if (!image_) KeepErrorAndStop();
        if (empty) return ImageTarget{shape.width, shape.height, pixelSize, {}};
        if (auto rows = PillowRows(image_.get(), shape.width, shape.height, pixelSize, shape.format.bands)) {
            rows_ = std::move(*rows);
            AdviseHugePages(rows_, size_t(shape.width) * pixelSize);
        } else {
            if (PyErr_Occurred()) KeepErrorAndStop();
            image_ = PyRef();
        }
    }
    if (!image_) {
        const uint64_t rowBytes = uint64_t(shape.width) * pixelSize;
        if (rowBytes * shape.height > uint64_t(PY_SSIZE_T_MAX)) {
            PyErr_NoMemory();
            KeepErrorAndStop();
        }
        buffer_ = PyRef::Steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(rowBytes * shape.height)));
        if (!buffer_) KeepErrorAndStop();
        auto* base = reinterpret_cast<uint8_t*>(PyBytes_AsString(buffer_.get()));
        if (!base) KeepErrorAndStop();
        rows_.resize(shape.height);
        for (uint32_t y = 0; y < shape.height; ++y) rows_[y] = base + y * rowBytes;
    }
    return ImageTarget{shape.width, shape.height, pixelSize, rows_};
}

PyObject* PillowSink::Finish(const LoadResult& result) {
    const TargetShape& shape = result.shape;
    if (!image_) {
        const char* mode = shape.format.imagingMode;
        if (TwoBandsInFour(mode)) {
            buffer_ = PyRef::Steal(PackTwoBands(buffer_.get()));
            if (!buffer_) return nullptr;
        }
        image_ = PyRef::Steal(PyObject_CallMethod(imageModule_, "frombytes", "s(II)Oss", mode, shape.width,
                                                  shape.height, buffer_.get(), "raw", RawModeOf(mode)));
        buffer_ = PyRef();
        if (!image_) return nullptr;
    }
    if (result.palette) {
        PyRef colors = PyRef::Steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(result.palette->data()),
                                                               static_cast<Py_ssize_t>(result.palette->size())));
        if (!colors) return nullptr;
        PyRef done = PyRef::Steal(PyObject_CallMethod(image_.get(), "putpalette", "Os", colors.get(), "RGB"));
        if (!done) return nullptr;
    }
    return image_.release();
}

}  // namespace stratafile
