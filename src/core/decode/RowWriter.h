#pragma once
// Row writers: how the decoded channels of one row become target pixels.
// One writer per decoding thread, so a writer may keep state (caches).

#include <cstdint>
#include <memory>

#include "stratafile/DocumentFormat.h"

namespace stratafile {

// What a writer takes from each decoded channel: one byte per sample (the
// high byte of wider samples), or every byte of a sample as stored.
enum class SampleForm { HighByte, Stored };

class RowWriter {
public:
    virtual ~RowWriter() = default;
    virtual SampleForm Form() const { return SampleForm::HighByte; }
    // A one-channel writer whose decoded row may already be the target row.
    virtual bool WritesInPlace() const { return false; }
    // samples[i]: the row's `width` samples of decoded channel i.
    virtual void Write(const uint8_t* const* samples, uint8_t* out, uint32_t width) = 0;
};

// What the stored-sample writer needs beyond its kind; the other writers
// are fixed by theirs.
struct StoredLayout {
    uint32_t channels = 1;
    uint32_t sampleBytes = 1;  // stored bytes of a sample
    bool streaming = false;    // the target is far larger than the caches
};

std::unique_ptr<RowWriter> MakeRowWriter(RowWriterKind kind, uint32_t width, const StoredLayout& stored = {});

// Raised by an Unblend writer at a pixel that blending over white cannot
// give (colour below 255 * (1 - alpha)): the document stores straight colour.
struct StraightColorSeen {};

// Straight colour from colour stored blended over white: for alpha A in
// 0..255 and stored s, round((s - (255 - A)) * 255 / A) clamped to 0..255,
// and 0 where A is 0. `white` is the stored value of white: 255, or 128 for
// the a and b channels of Lab (nothing else).
uint8_t UnblendSample(uint8_t stored, uint8_t alpha, uint8_t white = 255);

}  // namespace stratafile
