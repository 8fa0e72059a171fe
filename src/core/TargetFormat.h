#pragma once
// The imaging mode and size of the image a load produces.

#include <cstdint>
#include <string>

#include "PSDImage.h"

namespace stratafile {

struct PSDReader {
    // "1", "L", "P", "RGB" or "CMYK"; raises code 3 for modes without one.
    static std::string GetImagingMode(const PSDHeader& header);
    // Bytes per pixel of an imaging mode's memory.
    static uint32_t GetPixelSize(const std::string& imagingMode);
    // Clamps the steps (a value above the size, compared unsigned, becomes 0)
    // and gives the target size, each side rounded up.
    static void ComputeImageSize(const PSDHeader& header, int32_t& columnSkip, int32_t& rowSkip, uint32_t& width,
                                 uint32_t& height);
};

}  // namespace stratafile
