#include "RowWriter.h"

#include <algorithm>
#include <vector>

#include "LabToRGB.h"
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

class RGBAWriter final : public RowWriter {
public:
    void Write(const uint8_t* const* samples, uint8_t* out, uint32_t width) override {
        InterleaveRGBA(samples[0], samples[1], samples[2], samples[3], out, width);
    }
};

// "LA" pixels hold the grey value in the first three bytes, as the imaging
// library keeps them.
class LAWriter final : public RowWriter {
public:
    void Write(const uint8_t* const* samples, uint8_t* out, uint32_t width) override {
        InterleaveRGBA(samples[0], samples[0], samples[0], samples[1], out, width);
    }
};

class LabAlphaWriter final : public RowWriter {
public:
    LabAlphaWriter() : lab_(std::make_unique<LabRowConverter>()) {}
    void Write(const uint8_t* const* samples, uint8_t* out, uint32_t width) override {
        InterleaveRGBA(samples[0], samples[1], samples[2], samples[3], out, width);
        lab_->Convert(out, width);
    }

private:
    std::unique_ptr<LabRowConverter> lab_;
};

class CMYKWriter final : public RowWriter {
public:
    void Write(const uint8_t* const* samples, uint8_t* out, uint32_t width) override {
        InterleaveInvertedCMYK(samples[0], samples[1], samples[2], samples[3], out, width);
    }
};

}  // namespace

std::unique_ptr<RowWriter> MakeRowWriter(RowWriterKind kind, uint32_t width) {
    switch (kind) {
        case RowWriterKind::Copy: return std::make_unique<CopyWriter>();
        case RowWriterKind::InterleaveRGB: return std::make_unique<RGBWriter>(width);
        case RowWriterKind::InterleaveInvertedCMYK: return std::make_unique<CMYKWriter>();
        case RowWriterKind::LabToSRGB: return std::make_unique<LabWriter>(width);
        case RowWriterKind::InterleaveRGBA: return std::make_unique<RGBAWriter>();
        case RowWriterKind::InterleaveLA: return std::make_unique<LAWriter>();
        case RowWriterKind::LabToSRGBA: return std::make_unique<LabAlphaWriter>();
    }
    return nullptr;
}

}  // namespace stratafile
