/*
 * Provides a pixel buffer to decode into and turns it into a Pillow image. Create points rows_
 * either straight into the memory of a new Pillow image or, if that layout can't be confirmed,
 * into a plain bytes object. The rows are then filled through target_, and Finish completes the
 * image. Whether image_ is set tells Finish which of the two routes was taken.
 */
#include "PillowBridge.h"

#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "TargetFormat.h"

namespace stratafile {

namespace {

// Leading fields of Pillow's ImagingMemoryInstance (Pillow 12 and later).
// Pillow publishes no header, so every image is checked against what was
// asked for before anything is written through these.
struct ImagingMemoryPrefix {
    // Fields that are never read still hold their place, since the offsets of the later ones
    // depend on them.
    int32_t mode;
    int type;
    int depth;
    int bands;
    int xsize;
    int ysize;
    void* palette;
    uint8_t** image8;
    int32_t** image32;
    char** image;
    char* block;
    void* blocks;
    int pixelsize;
    int linesize;
};

int BandsOf(const std::string& mode) {
    if (mode == "RGB") return 3;
    if (mode == "CMYK") return 4;
    return 1;
}

// "RGB" memory carries a fourth padding byte per pixel.
const char* RawModeOf(const std::string& mode) {
    if (mode == "RGB") return "RGBX";
    return mode.c_str();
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
        // Start rounds up and stop rounds down, so only whole 2 MiB pages inside the run are
        // advised. A run from 3 MiB to 9 MiB gives 4 to 8 MiB; one from 3 to 5 MiB gives nothing.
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

}  // namespace

bool PillowTarget::AttachDirect(uint32_t width, uint32_t height) {
    PyRef capsule = PyRef::Steal(PyObject_CallMethod(image_.get(), "getim", nullptr));
    // Failure here only means falling back to the bytes route, so the Python exception is cleared
    // rather than left pending.
    if (!capsule) {
        PyErr_Clear();
        return false;
    }
    auto* core = static_cast<ImagingMemoryPrefix*>(PyCapsule_GetPointer(capsule.get(), "Pillow Imaging"));
    if (!core) {
        PyErr_Clear();
        return false;
    }
    const int pixelSize = static_cast<int>(PSDReader::GetPixelSize(mode_));
    const bool fits = core->xsize == static_cast<int>(width) && core->ysize == static_cast<int>(height) &&
                      core->bands == BandsOf(mode_) && core->pixelsize == pixelSize &&
                      core->linesize == core->xsize * pixelSize && core->image != nullptr;
    if (!fits) return false;
    if (height > 0) {
        // The typed row table must agree with the generic one, a further check that the pointer
        // fields sit where the struct expects them. An empty image has no row 0 to compare.
        const char* first = pixelSize == 1 ? reinterpret_cast<char*>(core->image8 ? core->image8[0] : nullptr)
                                           : reinterpret_cast<char*>(core->image32 ? core->image32[0] : nullptr);
        if (first == nullptr || core->image[0] != first) return false;
    }
    rows_.resize(height);
    for (uint32_t y = 0; y < height; ++y) {
        if (core->image[y] == nullptr) return false;
        rows_[y] = reinterpret_cast<uint8_t*>(core->image[y]);
    }
    AdviseHugePages(rows_, static_cast<size_t>(core->linesize));
    return true;
}

bool PillowTarget::Create(PyObject* imageModule, const std::string& mode, uint32_t width, uint32_t height,
                          bool direct) {
    mode_ = mode;
    const uint32_t pixelSize = PSDReader::GetPixelSize(mode);
    // Keeps the casts to int in AttachDirect from changing the value.
    if (width > INT32_MAX || height > INT32_MAX) {
        PyErr_SetString(PyExc_ValueError, "image too large");
        return false;
    }
    if (direct) {
        // None as the colour skips Pillow's fill pass; every pixel is written.
        image_ = PyRef::Steal(PyObject_CallMethod(imageModule, "new", "s(II)O", mode.c_str(), width, height, Py_None));
        if (!image_) return false;
        if (!AttachDirect(width, height)) {
            // An empty image_ selects the bytes route below, and no row may keep pointing into the
            // dropped image.
            image_ = PyRef();
            rows_.clear();
        }
    }
    if (!image_) {
        const uint64_t rowBytes = uint64_t(width) * pixelSize;
        // Done in 64 bits: with both sides below 2^31 and up to 4 bytes per pixel, the product
        // stays under 2^64.
        if (rowBytes * height > PY_SSIZE_T_MAX) {
            PyErr_NoMemory();
            return false;
        }
        // A null source leaves the bytes uninitialised, to be filled through the rows before
        // Finish reads them.
        buffer_ = PyRef::Steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(rowBytes * height)));
        if (!buffer_) return false;
        auto* base = reinterpret_cast<uint8_t*>(PyBytes_AsString(buffer_.get()));
        if (!base) return false;
        rows_.resize(height);
        for (uint32_t y = 0; y < height; ++y) rows_[y] = base + y * rowBytes;
    }
    // The span views rows_ without owning it, so resizing rows_ afterwards would leave target_
    // dangling.
    target_ = ImageTarget{width, height, pixelSize, std::span<uint8_t* const>(rows_.data(), rows_.size())};
    return true;
}

PyObject* PillowTarget::Finish(PyObject* imageModule, const std::optional<Palette>& palette) {
    if (!image_) {
        image_ = PyRef::Steal(PyObject_CallMethod(imageModule, "frombytes", "s(II)Oss", mode_.c_str(),
                                                  target_.width, target_.height, buffer_.get(), "raw",
                                                  RawModeOf(mode_)));
        // frombytes has copied the pixels, so the buffer goes at once; the row pointers are dead
        // from here on.
        buffer_ = PyRef();
        if (!image_) return nullptr;
    }
    if (palette) {
        PyRef colours = PyRef::Steal(
            PyBytes_FromStringAndSize(reinterpret_cast<const char*>(palette->data()), palette->size()));
        if (!colours) return nullptr;
        PyRef done = PyRef::Steal(PyObject_CallMethod(image_.get(), "putpalette", "Os", colours.get(), "RGB"));
        if (!done) return nullptr;
    }
    // The caller takes over the reference. Each null return above leaves a Python exception set.
    return image_.release();
}

}  // namespace stratafile
