#pragma once
// Read access to the rows of an existing Pillow image, in PNG's layout. The
// image's record is checked against what its mode must look like before any
// row is read; when it does not fit, Attach says no and the caller takes the
// pixels through Image.tobytes instead.

#include <cstdint>
#include <string>
#include <vector>

#include "PyRef.h"
#include "stratafile/PngWriter.h"

namespace stratafile {

class PillowPixels {
public:
    // False when the record cannot be confirmed or the mode has no row
    // reader here; no Python error is left set but an interrupt. `bitDepth` is the depth written (palette
    // indices may be packed below 8 bits).
    bool Attach(PyObject* image, const std::string& mode, uint32_t width, uint32_t height, uint8_t bitDepth);

    // Rows for the PNG writer; safe to call from any thread without the
    // interpreter lock while this object lives (it keeps the image's memory
    // alive, not its contents still: the caller must not change the image).
    png::RowSource Rows() const;

    using Reader = const uint8_t* (*)(const uint8_t* pixels, uint32_t width, uint8_t* scratch);

private:
    PyRef core_;  // the ImagingCore that owns the rows
    std::vector<const uint8_t*> rows_;
    uint32_t width_ = 0;
    Reader reader_ = nullptr;
};

}  // namespace stratafile
