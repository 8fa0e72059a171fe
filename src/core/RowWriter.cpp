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

class CMYKWriter final : public RowWriter {
public:
    void Write(const uint8_t* const* samples, uint8_t* out, uint32_t width) override {
        InterleaveInvertedCMYK(samples[0], samples[1], samples[2], samples[3], out, width);
    }
};

// Every sample at full depth, in native byte order: channel i of pixel x is
// value x * channels + i.
template <uint32_t Bytes>
class StoredWriter final : public RowWriter {
public:
    explicit StoredWriter(uint32_t channels) : channels_(channels) {}
    SampleForm Form() const override { return SampleForm::Stored; }
    bool WritesInPlace() const override { return channels_ == 1; }
    void Write(const uint8_t* const* samples, uint8_t* out, uint32_t width) override {
        if (Bytes == 1 && channels_ == 1 && samples[0] == out) return;
        InterleaveNative<Bytes>(samples, channels_, out, width);
    }

private:
    uint32_t channels_;
};

std::unique_ptr<RowWriter> MakeStoredWriter(uint32_t channels, uint32_t sampleBytes) {
    switch (sampleBytes) {
        case 2: return std::make_unique<StoredWriter<2>>(channels);
        case 4: return std::make_unique<StoredWriter<4>>(channels);
        default: return std::make_unique<StoredWriter<1>>(channels);
    }
}

}  // namespace

std::unique_ptr<RowWriter> MakeRowWriter(RowWriterKind kind, uint32_t width, uint32_t channels,
                                         uint32_t sampleBytes) {
    switch (kind) {
        case RowWriterKind::Copy: return std::make_unique<CopyWriter>();
        case RowWriterKind::InterleaveRGB: return std::make_unique<RGBWriter>(width);
        case RowWriterKind::InterleaveInvertedCMYK: return std::make_unique<CMYKWriter>();
        case RowWriterKind::LabToSRGB: return std::make_unique<LabWriter>(width);
        case RowWriterKind::InterleaveStored: return MakeStoredWriter(channels, sampleBytes);
    }
    return nullptr;
}

}  // namespace stratafile
