/*
 * Turns a Pillow image into a list of writable row pointers: the record is reached through a
 * capsule and compared with the expected shape, and its row table is copied out only when
 * everything agrees.
 */
#include "PillowMemory.h"

#include "PillowRecord.h"
#include "PyRef.h"

namespace stratafile {

std::optional<std::vector<uint8_t*>> PillowRows(PyObject* image, uint32_t width, uint32_t height,
                                                uint32_t pixelSize, uint32_t bands) {
    PyRef capsule = PyRef::Steal(PyObject_CallMethod(image, "getim", nullptr));
    if (!capsule) {
        // An interrupt stays set for the caller; anything else means "not this way".
        if (PyErr_ExceptionMatches(PyExc_Exception)) PyErr_Clear();
        return std::nullopt;
    }
    auto* core = static_cast<ImagingMemoryPrefix*>(PyCapsule_GetPointer(capsule.get(), "Pillow Imaging"));
    if (!core) {
        PyErr_Clear();
        return std::nullopt;
    }
    const int size = static_cast<int>(pixelSize);
    const bool fits = core->xsize == static_cast<int>(width) && core->ysize == static_cast<int>(height) &&
                      core->bands == static_cast<int>(bands) && core->pixelsize == size &&
                      core->linesize == core->xsize * size && core->image != nullptr;
    if (!fits) return std::nullopt;
    // An image of height 0 has no first row to compare; it gives an empty list, which still counts
    // as success.
    if (height > 0) {
        // The typed row table and the generic one must name the same first row, a sign that the
        // pointer fields sit where the struct puts them.
        const char* first = size == 1 ? reinterpret_cast<char*>(core->image8 ? core->image8[0] : nullptr)
                                      : reinterpret_cast<char*>(core->image32 ? core->image32[0] : nullptr);
        if (first == nullptr || core->image[0] != first) return std::nullopt;
    }
    // These pointers own nothing, so the caller must keep the image alive while it uses them.
    std::vector<uint8_t*> rows(height);
    for (uint32_t y = 0; y < height; ++y) {
        if (core->image[y] == nullptr) return std::nullopt;
        rows[y] = reinterpret_cast<uint8_t*>(core->image[y]);
    }
    return rows;
}

}  // namespace stratafile
