#pragma once
// A load target in plain memory owned by the sink: for callers without an
// imaging library (tests, fuzzing, tools).

#include <cstdint>
#include <vector>

#include "stratafile/Load.h"

namespace stratafile {

class MemorySink : public TargetSink {
public:
    // Fresh pixels hold `fill`. A target over `maxBytes` (pixels and row
    // pointers) is refused with code -1 before anything is allocated.
    explicit MemorySink(uint8_t fill = 0, uint64_t maxBytes = UINT64_MAX) : fill_(fill), maxBytes_(maxBytes) {}

    void Admit(const TargetShape& shape) override;
    ImageTarget Create(const TargetShape& shape) override;

    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelSize = 0;
    std::vector<uint8_t> pixels;  // row-major, no padding between rows

    const uint8_t* Pixel(uint32_t x, uint32_t y) const {
        return pixels.data() + (uint64_t(y) * width + x) * pixelSize;
    }

private:
    uint8_t fill_;
    uint64_t maxBytes_;
    std::vector<uint8_t*> rows_;
};

}  // namespace stratafile
