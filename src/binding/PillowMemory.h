#pragma once
// Reaching the memory of a Pillow image. Pillow publishes no header, so the
// leading fields of its image record are declared here and checked against
// what was asked for on every image before anything is written through them.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace stratafile {

// The row pointers of `image` when its record is exactly `width` x `height`
// pixels of `pixelSize` bytes with `bands` bands; nothing otherwise. An
// unknown layout is a reason to take the slow path, not an error: only an
// interrupt (an error that is not an Exception) is left set.
std::optional<std::vector<uint8_t*>> PillowRows(PyObject* image, uint32_t width, uint32_t height,
                                                uint32_t pixelSize, uint32_t bands);

}  // namespace stratafile
