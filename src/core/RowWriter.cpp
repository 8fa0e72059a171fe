#include "RowWriter.h"

#include <algorithm>
#include <vector>

#include "LabToRGB.h"
#include "NativeInterleave.h"
#include "PixelTransfer.h"

namespace stratafile {

namespace {

class CopyWriter final : public RowWriter {
public:
    bool WritesInPlace() const override { return true; }
    void Write(const uint8_t* const* samples, uint8_t* out, uint32_t width) override {
        if (samples[0] != out) std::copy_n(samples[0], width, out);
    }
};

// "RGB" pixels carry a padding byte, set as the imaging library sets it.
class RGBWriter : public RowWriter {
public:
    explicit RGBWriter(uint32_t width) : padding_(width, 0xFF) {}
    void Write(const uint8_t* const* samples, uint8_t* out, uint32_t width) override {
        InterleaveRGB(samples[0], samples[1], samples[2], padding_.data(), out, width);
    }

private:
    std::vector<uint8_t> padding_;
};

class LabWriter final : public RGBWriter {
public:
    explicit LabWriter(uint32_t width) : RGBWriter(width), lab_(std::make_unique<LabRowConverter>()) {}
    void Write(const uint8_t* const* samples, uint8_t* out, uint32_t width) override {
        RGBWriter::Write(samples, out, width);
        lab_->Convert(out, width);
    }

private:
    std::unique_ptr<LabRowConverter> lab_;  // a colour cache too large for the stack
};

class CMYKWriter final : public RowWriter {
public:
    void Write(const uint8_t* const* samples, uint8_t* out, uint32_t width) override {
        InterleaveInvertedCMYK(samples[0], samples[1], samples[2], samples[3], out, width);
    }
};

// Every sample at full depth, in native byte order: channel i of pixel x is
// value x * channels + i.
class StoredWriter final : public RowWriter {
public:
    explicit StoredWriter(const StoredLayout& layout) : layout_(layout) {}
    SampleForm Form() const override { return SampleForm::Stored; }
    bool WritesInPlace() const override { return layout_.channels == 1; }
    void Write(const uint8_t* const* samples, uint8_t* out, uint32_t width) override {
        InterleaveNative(samples, layout_.channels, layout_.sampleBytes, out, width, layout_.streaming);
    }

private:
    StoredLayout layout_;
};

}  // namespace

std::unique_ptr<RowWriter> MakeRowWriter(RowWriterKind kind, uint32_t width, const StoredLayout& stored) {
    switch (kind) {
        case RowWriterKind::Copy: return std::make_unique<CopyWriter>();
        case RowWriterKind::InterleaveRGB: return std::make_unique<RGBWriter>(width);
        case RowWriterKind::InterleaveInvertedCMYK: return std::make_unique<CMYKWriter>();
        case RowWriterKind::LabToSRGB: return std::make_unique<LabWriter>(width);
        case RowWriterKind::InterleaveStored: return std::make_unique<StoredWriter>(stored);
    }
    return nullptr;
}

}  // namespace stratafile
