#pragma once
// The imaging side of a load: Pillow images whose memory the decoder writes.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "PSDImage.h"
#include "PyRef.h"

namespace stratafile {

// An image being filled: either Pillow's own memory, or (when that memory's
// layout cannot be confirmed) a buffer handed over with Image.frombytes.
class PillowTarget {
public:
    // Sets a Python error and returns false when the image cannot be made.
    bool Create(PyObject* imageModule, const std::string& mode, uint32_t width, uint32_t height, bool direct);
    const ImageTarget& Target() const { return target_; }
    // Finishes the image (hands the buffer over, writes the palette) and
    // returns it; null with a Python error on failure.
    PyObject* Finish(PyObject* imageModule, const std::optional<Palette>& palette);
    bool Direct() const { return static_cast<bool>(image_); }

private:
    bool AttachDirect(uint32_t width, uint32_t height);

    std::string mode_;
    PyRef image_;   // the Pillow image written in place
    PyRef buffer_;  // or the bytes decoded for frombytes
    std::vector<uint8_t*> rows_;
    ImageTarget target_;
};

}  // namespace stratafile
