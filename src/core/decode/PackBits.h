#pragma once
// PackBits, the run-length coding of PSD rows. Decoding never writes past the
// output row nor reads past the input run.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace stratafile {

struct PackBitsProgress {
    size_t consumed = 0;  // input bytes used
    uint64_t produced = 0;  // output bytes (source positions) covered
};

// The packet rules, once: walks `in[0, count)` over output positions
// [produced, width), stopping once the row is full, and hands each packet's
// kept part to `out` (Literal(source, sourceRoom, at, n) and Fill(value, at,
// n), n >= 1; sourceRoom is how many bytes may be read from source). The
// output may take a whole packet its own quicker way first (QuickLiteral,
// QuickFill with the packet's full length; true when done). With
// `final` false the input is a piece of a longer run: a packet whose bytes
// are not all there is left for the next piece.
template <typename Output>
inline PackBitsProgress WalkPackBits(const uint8_t* in, size_t count, uint64_t width, uint64_t produced, bool final,
                                     Output& out) {
    size_t i = 0;
    uint64_t o = produced;
    while (i < count && o < width) {
        const uint8_t n = in[i];
        if (n < 0x80) {
            const size_t length = size_t(n) + 1;
            const size_t room = count - i - 1;
            // Whole packets with room on both sides take the output's quick way.
            if (out.QuickLiteral(in + i + 1, room, o, length)) {
                o += length;
                i += 1 + length;
                continue;
            }
            if (!final && room < length) break;
            const uint64_t kept = std::min<uint64_t>(std::min(length, room), width - o);
            if (kept != 0) out.Literal(in + i + 1, room, o, kept);
            o += kept;
            i += 1 + length;
        } else if (n > 0x80) {
            if (i + 1 >= count) {
                if (!final) break;
                i = count;  // a repeat control in the last position writes nothing
                break;
            }
            const uint64_t length = 257 - n;
            if (out.QuickFill(in[i + 1], o, length)) {
                o += length;
                i += 2;
                continue;
            }
            const uint64_t kept = std::min<uint64_t>(length, width - o);
            out.Fill(in[i + 1], o, kept);
            o += kept;
            i += 2;
        } else {
            i += 1;
        }
    }
    return {std::min(i, count), o};
}

namespace detail {

// Every position lands in the output. Short packets dominate real rows:
// where both buffers have room, move a fixed 16 bytes (one vector store).
struct WholeRow {
    uint8_t* row;
    uint64_t width;
    static constexpr size_t kShort = 16;

    bool QuickLiteral(const uint8_t* source, size_t room, uint64_t at, size_t length) {
        if (length > kShort || room < kShort || width - at < kShort) return false;
        std::memcpy(row + at, source, kShort);
        return true;
    }
    bool QuickFill(uint8_t value, uint64_t at, uint64_t length) {
        if (length > kShort || width - at < kShort) return false;
        std::memset(row + at, value, kShort);
        return true;
    }
    void Literal(const uint8_t* source, size_t, uint64_t at, uint64_t n) { std::memcpy(row + at, source, n); }
    void Fill(uint8_t value, uint64_t at, uint64_t n) { std::memset(row + at, value, n); }
};

// Only the samples at 0, step, 2 step, ... land: the bytes of source sample
// s go to sample s / step of the output. Work follows the input and the kept
// samples, never the width.
struct SteppedRow {
    uint8_t* row;
    uint64_t step;
    uint32_t sampleBytes;

    bool QuickLiteral(const uint8_t*, size_t, uint64_t, size_t) { return false; }
    bool QuickFill(uint8_t, uint64_t, uint64_t) { return false; }
    void Literal(const uint8_t* source, size_t, uint64_t at, uint64_t n) {
        Keep(at, n, [source](uint64_t i) { return source[i]; });
    }
    void Fill(uint8_t value, uint64_t at, uint64_t n) {
        Keep(at, n, [value](uint64_t) { return value; });
    }
    // Writes the kept bytes among source positions [at, at + n); byte(i) is
    // the one at at + i.
    template <typename Byte>
    void Keep(uint64_t at, uint64_t n, Byte byte) {
        if (sampleBytes == 1) {
            for (uint64_t p = NextKept(at); p < at + n; p += step) row[p / step] = byte(p - at);
            return;
        }
        for (uint64_t b = at; b < at + n;) {
            const uint64_t s = b / sampleBytes;
            const uint64_t kept = NextKept(s);
            if (kept != s) {
                b = kept * sampleBytes;
                continue;
            }
            const uint64_t end = std::min(at + n, (s + 1) * sampleBytes);
            for (; b < end; ++b) row[s / step * sampleBytes + b % sampleBytes] = byte(b - at);
        }
    }
    // The first kept sample at or after sample p.
    uint64_t NextKept(uint64_t p) const { return (p + step - 1) / step * step; }
};

// 1-bit rows: output positions are source bytes of eight samples, the first
// in the high bit. Kept sample p (0, step, 2 step, ... below `samples`) lands
// at row[p / step] as 0 or 1. Work follows the input and the kept samples.
struct BitRow {
    uint8_t* row;
    uint64_t step;
    uint64_t samples;

    bool QuickLiteral(const uint8_t*, size_t, uint64_t, size_t) { return false; }
    bool QuickFill(uint8_t, uint64_t, uint64_t) { return false; }
    void Literal(const uint8_t* source, size_t, uint64_t at, uint64_t n) {
        const uint64_t end = std::min(8 * (at + n), samples);
        for (uint64_t p = NextKept(8 * at); p < end; p += step) row[p / step] = Bit(source[p / 8 - at], p);
    }
    void Fill(uint8_t value, uint64_t at, uint64_t n) {
        const uint64_t first = NextKept(8 * at);
        const uint64_t end = std::min(8 * (at + n), samples);
        if (first >= end) return;
        if (value == 0 || value == 0xFF) {
            // Every kept sample of the run is the same.
            std::memset(row + first / step, value & 1, (end - 1) / step - first / step + 1);
            return;
        }
        for (uint64_t p = first; p < end; p += step) row[p / step] = Bit(value, p);
    }
    static uint8_t Bit(uint8_t byte, uint64_t p) { return (byte >> (7 - p % 8)) & 1; }
    uint64_t NextKept(uint64_t p) const { return (p + step - 1) / step * step; }
};

}  // namespace detail

// Decodes `in[0, count)` into `out[produced, width)`. Bytes of `out` past the
// returned `produced` are scratch (short packets are moved 16 bytes at a
// time); callers fill them.
inline PackBitsProgress DecodePackBits(const uint8_t* in, size_t count, uint8_t* out, uint64_t width,
                                       uint64_t produced = 0, bool final = true) {
    detail::WholeRow row{out, width};
    return WalkPackBits(in, count, width, produced, final, row);
}

// As DecodePackBits over the source row [0, width) of `sampleBytes`-byte
// samples (width counts bytes), keeping only every `step`-th sample: source
// sample s lands at out[s / step * sampleBytes]. `produced` counts source bytes.
inline PackBitsProgress DecodePackBitsStep(const uint8_t* in, size_t count, uint8_t* out, uint64_t width,
                                           uint64_t step, uint32_t sampleBytes = 1, uint64_t produced = 0,
                                           bool final = true) {
    if (step == 1) return DecodePackBits(in, count, out, width, produced, final);
    detail::SteppedRow row{out, step, sampleBytes};
    return WalkPackBits(in, count, width, produced, final, row);
}

// As DecodePackBits over a row of 1-bit samples packed eight a byte (width
// and `produced` count bytes), keeping every `step`-th of its first `samples`
// samples: sample p lands at out[p / step] as 0 or 1.
inline PackBitsProgress DecodePackBitsToBits(const uint8_t* in, size_t count, uint8_t* out, uint64_t width,
                                             uint64_t step, uint64_t samples, uint64_t produced = 0,
                                             bool final = true) {
    detail::BitRow row{out, step, samples};
    return WalkPackBits(in, count, width, produced, final, row);
}

}  // namespace stratafile
