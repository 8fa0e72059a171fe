#pragma once
// What a checked load decodes: sizes, steps and where every kept row of every
// decoded channel lies in the file.

#include <cstdint>
#include <vector>

namespace stratafile {

struct LoadPlan {
    uint32_t width = 0;  // source size
    uint32_t height = 0;
    uint32_t targetWidth = 0;
    uint32_t targetHeight = 0;
    uint64_t columnStep = 1;  // columnSkip + 1
    uint64_t rowStep = 1;     // rowSkip + 1
    uint16_t mode = 0;
    uint16_t compression = 0;
    uint32_t bytesPerSample = 1;
    uint32_t channelCount = 0;  // channels decoded, 0 .. channelCount - 1
    // Raw: the first plane. RLE: unused.
    uint64_t dataStart = 0;
    // RLE: start of source row r of channel c at c * (height + 1) + r; the
    // entry after it is the row's end.
    std::vector<uint64_t> rowOffsets;

    // Source bytes of a row that a decode needs: up to the last kept column.
    uint64_t NeededSamples() const { return width == 0 ? 0 : (uint64_t(width) - 1) / columnStep * columnStep + 1; }
};

}  // namespace stratafile
