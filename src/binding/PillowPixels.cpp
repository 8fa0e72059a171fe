/*
 * Feeds the rows of a Pillow image to the PNG writer without copying the whole image first. Attach
 * picks a table entry by mode and bit depth, checks the image's record against it, and keeps the
 * core object, the row pointers and the entry's reader. Rows then hands out a function that runs
 * that reader on one row at a time. A reader either returns the image's own row or converts it
 * into the scratch buffer and returns that.
 */
#include "PillowPixels.h"

#include <algorithm>
#include <cstring>

#include "PillowRecord.h"

namespace stratafile {

namespace {

// Pillow's storage types.
constexpr int kUint8 = 0;
constexpr int kInt32 = 1;
constexpr int kSpecial = 3;

// Leaves the scratch buffer untouched, so the writer must use the returned pointer and not assume
// its own buffer was filled.
const uint8_t* Same(const uint8_t* pixels, uint32_t, uint8_t*) { return pixels; }

// "1" holds 0 or 255 per byte: any set byte is a white bit.
const uint8_t* PackBits1(const uint8_t* pixels, uint32_t width, uint8_t* out) {
    // Bits are only ORed in below, so whatever the buffer held before must be cleared first.
    std::fill(out, out + (width + 7) / 8, 0);
    for (uint32_t x = 0; x < width; ++x) {
        // The leftmost pixel takes the highest bit: x = 9 sets 0x40 in byte 1. With width 10 the
        // last 6 bits of that byte stay 0.
        if (pixels[x]) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    return out;
}

// Packs indices from the high bits down. With 2 bits there are 4 per byte, so x = 5 lands in byte
// 1 with shift 8 - 2 * (1 + 1) = 4.
template <unsigned Bits>
const uint8_t* PackIndices(const uint8_t* pixels, uint32_t width, uint8_t* out) {
    constexpr unsigned perByte = 8 / Bits;
    constexpr unsigned mask = (1u << Bits) - 1;
    // Widened to 64 bits because width * Bits can pass 32 bits for very wide rows.
    std::fill(out, out + (uint64_t(width) * Bits + 7) / 8, 0);
    for (uint32_t x = 0; x < width; ++x) {
        const unsigned shift = 8 - Bits * (x % perByte + 1);
        // The mask keeps a too large index out of its neighbours' bits: at 2 bits, index 5 is
        // written as 1.
        out[x / perByte] |= static_cast<uint8_t>((pixels[x] & mask) << shift);
    }
    return out;
}

// 1-bit indices as Pillow packs them: any non-zero index is 1.
const uint8_t* PackIndices1(const uint8_t* pixels, uint32_t width, uint8_t* out) {
    return PackBits1(pixels, width, out);
}

// "LA" is stored as L, L, L, A.
const uint8_t* GrayAlpha(const uint8_t* pixels, uint32_t width, uint8_t* out) {
    for (uint32_t x = 0; x < width; ++x) {
        out[2 * x] = pixels[4 * x];
        out[2 * x + 1] = pixels[4 * x + 3];
    }
    return out;
}

// "RGB" carries a fourth padding byte.
const uint8_t* Rgb(const uint8_t* pixels, uint32_t width, uint8_t* out) {
    for (uint32_t x = 0; x < width; ++x) {
        out[3 * x] = pixels[4 * x];
        out[3 * x + 1] = pixels[4 * x + 1];
        out[3 * x + 2] = pixels[4 * x + 2];
    }
    return out;
}

// "I;16" is little-endian; PNG is big-endian.
const uint8_t* Gray16(const uint8_t* pixels, uint32_t width, uint8_t* out) {
    for (uint32_t x = 0; x < width; ++x) {
        out[2 * x] = pixels[2 * x + 1];
        out[2 * x + 1] = pixels[2 * x];
    }
    return out;
}

// "I" is written as 16-bit grey, clamped, as Pillow's "I;16B" packing does.
const uint8_t* Int32To16(const uint8_t* pixels, uint32_t width, uint8_t* out) {
    for (uint32_t x = 0; x < width; ++x) {
        int32_t v;
        std::memcpy(&v, pixels + 4 * x, sizeof v);
        // After clamping, -5 becomes 0 and 70000 becomes 65535; 300 is then written as the bytes
        // 1, 44.
        v = std::clamp<int32_t>(v, 0, 65535);
        out[2 * x] = static_cast<uint8_t>(v >> 8);
        out[2 * x + 1] = static_cast<uint8_t>(v);
    }
    return out;
}

// Mode and bitDepth are the lookup key; type, bands and pixelSize are what the record must show.
// pixelSize counts bytes in memory, not in the file.
struct Layout {
    const char* mode;
    uint8_t bitDepth;
    int type;
    int bands;
    int pixelSize;
    PillowPixels::Reader reader;
};

constexpr Layout kLayouts[] = {
    {"1", 1, kUint8, 1, 1, PackBits1},
    {"L", 8, kUint8, 1, 1, Same},
    {"P", 1, kUint8, 1, 1, PackIndices1},
    {"P", 2, kUint8, 1, 1, PackIndices<2>},
    {"P", 4, kUint8, 1, 1, PackIndices<4>},
    {"P", 8, kUint8, 1, 1, Same},
    {"LA", 8, kUint8, 2, 4, GrayAlpha},
    {"RGB", 8, kUint8, 3, 4, Rgb},
    {"RGBA", 8, kUint8, 4, 4, Same},
    {"I;16", 16, kSpecial, 1, 2, Gray16},
    {"I", 16, kInt32, 1, 4, Int32To16},
};

// Accepts null, so the result of a failed call can be passed straight in.
void* CapsulePointer(PyObject* capsule) {
    void* pointer = capsule ? PyCapsule_GetPointer(capsule, "Pillow Imaging") : nullptr;
    if (!pointer) PyErr_Clear();
    return pointer;
}

}  // namespace

bool PillowPixels::Attach(PyObject* image, const std::string& mode, uint32_t width, uint32_t height,
                          uint8_t bitDepth) {
    const Layout* layout = nullptr;
    for (const Layout& candidate : kLayouts) {
        if (mode == candidate.mode && bitDepth == candidate.bitDepth) layout = &candidate;
    }
    // The record holds its sizes as int, so larger values would not survive the casts below.
    if (!layout || width > INT32_MAX || height > INT32_MAX) return false;

    // getim() is the supported way in; the core object it came from is held
    // so that the rows outlive any later change of image.im.
    PyRef capsule = PyRef::Steal(PyObject_CallMethod(image, "getim", nullptr));
    void* pointer = CapsulePointer(capsule.get());
    if (!pointer) return false;
    PyRef core = PyRef::Steal(PyObject_GetAttrString(image, "im"));
    PyRef coreCapsule = core ? PyRef::Steal(PyObject_GetAttrString(core.get(), "ptr")) : PyRef();
    // Both capsules must lead to the same record; otherwise the core object being held would not
    // be the owner of the rows read.
    if (!coreCapsule || CapsulePointer(coreCapsule.get()) != pointer) {
        PyErr_Clear();
        return false;
    }

    const auto* record = static_cast<const ImagingMemoryPrefix*>(pointer);
    const bool fits = record->xsize == static_cast<int>(width) && record->ysize == static_cast<int>(height) &&
                      record->type == layout->type && record->bands == layout->bands &&
                      record->pixelsize == layout->pixelSize &&
                      record->linesize == record->xsize * layout->pixelSize && record->image != nullptr;
    if (!fits) return false;
    if (height > 0) {
        const void* first = layout->pixelSize <= 2 ? static_cast<const void*>(record->image8 ? record->image8[0] : nullptr)
                                                   : static_cast<const void*>(record->image32 ? record->image32[0] : nullptr);
        if (first == nullptr || record->image[0] != first) return false;
    }
    std::vector<const uint8_t*> rows(height);
    for (uint32_t y = 0; y < height; ++y) {
        if (record->image[y] == nullptr) return false;
        rows[y] = reinterpret_cast<const uint8_t*>(record->image[y]);
    }
    // Members change only after every check has passed, so a failed Attach leaves the object as it
    // was.
    core_ = std::move(core);
    rows_ = std::move(rows);
    width_ = width;
    reader_ = layout->reader;
    return true;
}

png::RowSource PillowPixels::Rows() const {
    // Captures this, so the object must stay in place while the source is in use, and Attach must
    // have succeeded or reader_ is null.
    return [this](uint32_t y, uint8_t* scratch) { return reader_(rows_[y], width_, scratch); };
}

}  // namespace stratafile
