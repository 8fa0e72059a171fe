#pragma once
// The leading fields of Pillow's image record (ImagingMemoryInstance, Pillow
// 12 and later). Pillow publishes no header, so whoever reads a record
// through these checks it against what it asked for before trusting it.

#include <cstdint>

namespace stratafile {

struct ImagingMemoryPrefix {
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

}  // namespace stratafile
