#include "decode/RowWriter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "decode/DepthReduction.h"
#include "decode/Kernels.h"
#include "decode/LabToRGB.h"
#include "decode/NativeInterleave.h"
#include "decode/PixelTransfer.h"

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

// Straight colour for every alpha and stored value: [alpha][stored].
using UnblendTable = std::array<std::array<uint8_t, 256>, 256>;

UnblendTable MakeUnblendTable(int white) {
    UnblendTable table{};
    for (int a = 1; a < 256; ++a) {
        for (int s = 0; s < 256; ++s) {
            const double straight = white + (s - white) * 255.0 / a;
            table[a][s] = static_cast<uint8_t>(std::clamp<long>(std::lround(straight), 0, 255));
        }
    }
    return table;
}

const UnblendTable& WhiteTable() {
    static const UnblendTable table = MakeUnblendTable(255);
    return table;
}

const UnblendTable& NeutralTable() {
    static const UnblendTable table = MakeUnblendTable(128);
    return table;
}

// Blending over white gives at least 255 - alpha; one level of slack for
// the rounding of 16-bit documents reduced to their high byte.
inline bool BelowWhiteBlend(uint8_t stored, uint8_t alpha) { return stored + alpha < 254; }

// Pixels whose colour is bytes 0 .. colours - 1 of a 4-byte pixel and whose
// alpha is byte 3: opaque pixels are already straight; the rest are
// un-blended, unless one shows the colour was never blended.
template <uint32_t Colors>
void UnblendPixels(uint8_t* out, const uint8_t* alpha, uint32_t width) {
    const UnblendTable& table = WhiteTable();
    const auto nextTranslucent = decode::Kernels().nextTranslucent;
    for (uint32_t x = nextTranslucent(alpha, 0, width); x < width; x = nextTranslucent(alpha, x, width)) {
        // A run of translucent pixels, up to the next opaque one.
        for (; x < width && alpha[x] != 0xFF; ++x) {
            uint8_t* pixel = out + 4 * size_t(x);
            const uint8_t a = alpha[x];
            const uint8_t* straight = table[a].data();
            for (uint32_t c = 0; c < Colors; ++c) {
                if (BelowWhiteBlend(pixel[c], a)) throw StraightColorSeen{};
                pixel[c] = straight[pixel[c]];
            }
            if (Colors == 1) pixel[1] = pixel[2] = pixel[0];
        }
    }
}

// One value channel and the transparency: the value fills bytes 0-2 as the
// imaging library fills them for "LA" and "PA".
class LAWriter final : public RowWriter {
public:
    explicit LAWriter(bool unblend) : unblend_(unblend) {}
    void Write(const uint8_t* const* samples, uint8_t* out, uint32_t width) override {
        detail::Interleave4(samples[0], samples[0], samples[0], samples[1], 0, out, width);
        if (unblend_) UnblendPixels<1>(out, samples[1], width);
    }

private:
    bool unblend_;
};

class RGBAWriter final : public RowWriter {
public:
    explicit RGBAWriter(bool unblend) : unblend_(unblend) {}
    void Write(const uint8_t* const* samples, uint8_t* out, uint32_t width) override {
        detail::Interleave4(samples[0], samples[1], samples[2], samples[3], 0, out, width);
        if (unblend_) UnblendPixels<3>(out, samples[3], width);
    }

private:
    bool unblend_;
};

// Lab is blended over its own white (L 255, a and b 128) before it becomes sRGB.
class LabAlphaWriter final : public RowWriter {
public:
    explicit LabAlphaWriter(bool unblend) : unblend_(unblend), lab_(std::make_unique<LabRowConverter>()) {}
    void Write(const uint8_t* const* samples, uint8_t* out, uint32_t width) override {
        const uint8_t* alpha = samples[3];
        detail::Interleave4(samples[0], samples[1], samples[2], alpha, 0, out, width);
        if (unblend_) {
            const UnblendTable& white = WhiteTable();
            const UnblendTable& neutral = NeutralTable();
            const auto nextTranslucent = decode::Kernels().nextTranslucent;
            for (uint32_t x = nextTranslucent(alpha, 0, width); x < width; x = nextTranslucent(alpha, x + 1, width)) {
                uint8_t* pixel = out + 4 * size_t(x);
                const uint8_t a = alpha[x];
                if (BelowWhiteBlend(pixel[0], a)) throw StraightColorSeen{};
                pixel[0] = white[a][pixel[0]];
                pixel[1] = neutral[a][pixel[1]];
                pixel[2] = neutral[a][pixel[2]];
            }
        }
        lab_->Convert(out, width);
        if (unblend_) {
            for (uint32_t x = 0; x < width; ++x) {
                if (alpha[x] == 0) out[4 * size_t(x)] = out[4 * size_t(x) + 1] = out[4 * size_t(x) + 2] = 0;
            }
        }
    }

private:
    bool unblend_;
    std::unique_ptr<LabRowConverter> lab_;
};

// A set bit (1) is black (0) in "1", a clear one white (255).
class Mode1Writer final : public RowWriter {
public:
    void Write(const uint8_t* const* samples, uint8_t* out, uint32_t width) override {
        const uint8_t* bits = samples[0];
        for (uint32_t x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(bits[x] - 1);
    }
};

// 32-bit documents blend their colour over white in linear light, so it is
// un-blended there, before the sRGB curve: (s - (1 - a)) / a, and 0 where a
// is 0. One 8-bit level of slack, as for the 8-bit writers, before colour
// below the blend counts as straight.
class LinearAlphaWriter final : public RowWriter {
public:
    LinearAlphaWriter(uint32_t colors, bool unblend) : colors_(colors), unblend_(unblend) {}
    SampleForm Form() const override { return SampleForm::Stored; }
    void Write(const uint8_t* const* samples, uint8_t* out, uint32_t width) override {
        constexpr float kSlack = 1.0f / 255;
        for (uint32_t x = 0; x < width; ++x) {
            const size_t at = 4 * size_t(x);
            const float alpha = StoredFloat(samples[colors_] + at);
            uint8_t* pixel = out + at;
            for (uint32_t c = 0; c < colors_; ++c) {
                float value = StoredFloat(samples[c] + at);
                if (unblend_ && alpha < 1.0f) {
                    if (value + alpha < 1.0f - kSlack) throw StraightColorSeen{};
                    value = alpha > 0.0f ? (value - (1.0f - alpha)) / alpha : 0.0f;
                }
                pixel[c] = EncodeLinear(value);
            }
            if (colors_ == 1) pixel[1] = pixel[2] = pixel[0];
            pixel[3] = RoundLinear(alpha);
        }
    }

private:
    uint32_t colors_;
    bool unblend_;
};

}  // namespace

uint8_t UnblendSample(uint8_t stored, uint8_t alpha, uint8_t white) {
    return (white == 128 ? NeutralTable() : WhiteTable())[alpha][stored];
}

std::unique_ptr<RowWriter> MakeRowWriter(RowWriterKind kind, uint32_t width, const StoredLayout& stored) {
    switch (kind) {
        case RowWriterKind::Copy: return std::make_unique<CopyWriter>();
        case RowWriterKind::InterleaveRGB: return std::make_unique<RGBWriter>(width);
        case RowWriterKind::InterleaveInvertedCMYK: return std::make_unique<CMYKWriter>();
        case RowWriterKind::LabToSRGB: return std::make_unique<LabWriter>(width);
        case RowWriterKind::InterleaveStored: return std::make_unique<StoredWriter>(stored);
        case RowWriterKind::InterleaveLA: return std::make_unique<LAWriter>(false);
        case RowWriterKind::UnblendLA: return std::make_unique<LAWriter>(true);
        case RowWriterKind::InterleaveRGBA: return std::make_unique<RGBAWriter>(false);
        case RowWriterKind::UnblendRGBA: return std::make_unique<RGBAWriter>(true);
        case RowWriterKind::LabAlphaToSRGB: return std::make_unique<LabAlphaWriter>(false);
        case RowWriterKind::UnblendLabAlphaToSRGB: return std::make_unique<LabAlphaWriter>(true);
        case RowWriterKind::BitsToMode1: return std::make_unique<Mode1Writer>();
        case RowWriterKind::LinearLA: return std::make_unique<LinearAlphaWriter>(1, false);
        case RowWriterKind::UnblendLinearLA: return std::make_unique<LinearAlphaWriter>(1, true);
        case RowWriterKind::LinearRGBA: return std::make_unique<LinearAlphaWriter>(3, false);
        case RowWriterKind::UnblendLinearRGBA: return std::make_unique<LinearAlphaWriter>(3, true);
    }
    return nullptr;
}

}  // namespace stratafile
