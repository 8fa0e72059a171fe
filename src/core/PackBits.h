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
    size_t produced = 0;  // output bytes written
};

// Decodes `in[0, count)` into `out[produced, width)`, stopping once the row is
// full. With `final` false the input is a piece of a longer run: a packet
// whose bytes are not all there is left for the next piece. Bytes of `out`
// past the returned `produced` are scratch (short packets are moved 16 bytes
// at a time); callers fill them.
inline PackBitsProgress DecodePackBits(const uint8_t* in, size_t count, uint8_t* out, size_t width,
                                       size_t produced = 0, bool final = true) {
    size_t i = 0;
    size_t o = produced;
    // Short packets dominate real rows: where both buffers have room, move a
    // fixed 16 bytes (one vector store) and advance by the packet's length.
    constexpr size_t kShort = 16;
    while (i < count && o < width) {
        const uint8_t n = in[i];
        if (n < 0x80) {
            const size_t length = size_t(n) + 1;
            if (length <= kShort && count - i > kShort && width - o >= kShort) {
                std::memcpy(out + o, in + i + 1, kShort);
                o += length;
                i += 1 + length;
                continue;
            }
            if (!final && count - i - 1 < length) break;
            const size_t present = std::min(length, count - i - 1);
            const size_t kept = std::min(present, width - o);
            std::memcpy(out + o, in + i + 1, kept);
            o += kept;
            i += 1 + length;
        } else if (n > 0x80) {
            if (i + 1 >= count) {
                if (!final) break;
                i = count;  // a repeat control in the last position writes nothing
                break;
            }
            const size_t length = size_t(257 - n);
            if (length <= kShort && width - o >= kShort) {
                std::memset(out + o, in[i + 1], kShort);
                o += length;
                i += 2;
                continue;
            }
            const size_t kept = std::min(length, width - o);
            std::memset(out + o, in[i + 1], kept);
            o += kept;
            i += 2;
        } else {
            i += 1;
        }
    }
    return {std::min(i, count), o};
}

// As DecodePackBits over the source row [0, width), but keeps only the
// samples at 0, step, 2 step, ...: source sample p lands in out[p / step].
// `produced` counts source samples. Work follows the input and the kept
// samples, never the width, so a huge declared width with a large step
// costs no more than the samples it keeps.
inline PackBitsProgress DecodePackBitsStep(const uint8_t* in, size_t count, uint8_t* out, uint64_t width,
                                           uint64_t step, uint64_t produced = 0, bool final = true) {
    if (step == 1) return DecodePackBits(in, count, out, width, produced, final);
    size_t i = 0;
    uint64_t o = produced;
    // The first kept sample at or after source position p.
    auto nextKept = [step](uint64_t p) { return (p + step - 1) / step * step; };
    while (i < count && o < width) {
        const uint8_t n = in[i];
        if (n < 0x80) {
            const size_t length = size_t(n) + 1;
            if (!final && count - i - 1 < length) break;
            const size_t present = std::min(length, count - i - 1);
            const uint64_t end = std::min<uint64_t>(o + present, width);
            for (uint64_t p = nextKept(o); p < end; p += step) out[p / step] = in[i + 1 + (p - o)];
            o = end;
            i += 1 + length;
        } else if (n > 0x80) {
            if (i + 1 >= count) {
                if (!final) break;
                i = count;  // a repeat control in the last position writes nothing
                break;
            }
            const uint64_t end = std::min<uint64_t>(o + (257 - n), width);
            for (uint64_t p = nextKept(o); p < end; p += step) out[p / step] = in[i + 1];
            o = end;
            i += 2;
        } else {
            i += 1;
        }
    }
    return {std::min(i, count), static_cast<size_t>(o)};
}

}  // namespace stratafile
