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
    return RecordRows(*core, width, height, pixelSize, bands);
}

std::optional<std::vector<uint8_t*>> RecordRows(const ImagingMemoryPrefix& record, uint32_t width, uint32_t height,
                                                uint32_t pixelSize, uint32_t bands, std::optional<int> type) {
    const int size = static_cast<int>(pixelSize);
    const bool fits = record.xsize == static_cast<int>(width) && record.ysize == static_cast<int>(height) &&
                      record.bands == static_cast<int>(bands) && record.pixelsize == size &&
                      (!type || record.type == *type) && record.linesize == record.xsize * size &&
                      record.image != nullptr;
    if (!fits) return std::nullopt;
    if (height > 0) {
        // Samples up to two bytes live in image8, wider ones in image32.
        const char* first = size <= 2 ? reinterpret_cast<char*>(record.image8 ? record.image8[0] : nullptr)
                                      : reinterpret_cast<char*>(record.image32 ? record.image32[0] : nullptr);
        if (first == nullptr || record.image[0] != first) return std::nullopt;
    }
    std::vector<uint8_t*> rows(height);
    for (uint32_t y = 0; y < height; ++y) {
        if (record.image[y] == nullptr) return std::nullopt;
        rows[y] = reinterpret_cast<uint8_t*>(record.image[y]);
    }
    return rows;
}

}  // namespace stratafile
