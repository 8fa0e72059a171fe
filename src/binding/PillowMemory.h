#pragma once
// Reaching the memory of a Pillow image. Pillow publishes no header, so its
// image record (PillowRecord.h) is checked against what was asked for on
// every image before anything is read or written through it.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "PillowRecord.h"

namespace stratafile {

// The row pointers of a record that is exactly `width` x `height` pixels of
// `pixelSize` bytes with `bands` bands (and of Pillow's storage `type`, when
// given), its rows where the record says they are; nothing otherwise.
std::optional<std::vector<uint8_t*>> RecordRows(const ImagingMemoryPrefix& record, uint32_t width, uint32_t height,
                                                uint32_t pixelSize, uint32_t bands,
                                                std::optional<int> type = std::nullopt);

// The row pointers of `image` when its record is exactly `width` x `height`
// pixels of `pixelSize` bytes with `bands` bands; nothing otherwise. An
// unknown layout is a reason to take the slow path, not an error: only an
// interrupt (an error that is not an Exception) is left set.
std::optional<std::vector<uint8_t*>> PillowRows(PyObject* image, uint32_t width, uint32_t height,
                                                uint32_t pixelSize, uint32_t bands);

}  // namespace stratafile
