// SSE2 and SSSE3 forms of the decode kernels. Each function is built for the
// instructions it uses; Kernels.cpp puts it in only on a CPU that has them.

#include "decode/KernelsX86.h"

#if STRATAFILE_X86_KERNELS

#include <immintrin.h>

#include "decode/PortableKernels.h"

namespace stratafile::decode::x86 {

__attribute__((target("sse2"))) void HighBytes16(const uint8_t* source, uint8_t* out, uint32_t count) {
    // Sixteen samples at a time: each 16-bit lane's first byte is its low
    // half once loaded little-endian, so keep the low halves.
    const __m128i low = _mm_set1_epi16(0x00FF);
    uint32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * size_t(x)));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * size_t(x) + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
    }
    portable::HighBytes16(source, out, x, count);
}

namespace {

// Eight big-endian samples rounded: (v - ((v + 128) >> 8) + 128) >> 8 is
// RoundSample16 for every v and stays within 16 bits; the average with 127
// is (v + 128) >> 1 without wrapping.
__attribute__((target("sse2"))) __m128i RoundedLanes(const uint8_t* at) {
    const __m128i stored = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i v = _mm_or_si128(_mm_slli_epi16(stored, 8), _mm_srli_epi16(stored, 8));
    const __m128i carry = _mm_srli_epi16(_mm_avg_epu16(v, _mm_set1_epi16(127)), 7);
    return _mm_srli_epi16(_mm_add_epi16(_mm_sub_epi16(v, carry), _mm_set1_epi16(128)), 8);
}

}  // namespace

__attribute__((target("sse2"))) void Round16(const uint8_t* source, uint8_t* out, uint32_t count) {
    uint32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const uint8_t* at = source + 2 * size_t(x);
        const __m128i packed = _mm_packus_epi16(RoundedLanes(at), RoundedLanes(at + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), packed);
    }
    portable::Round16(source, out, x, count);
}

__attribute__((target("sse2"))) void Interleave4(const uint8_t* a, const uint8_t* b, const uint8_t* c,
                                                 const uint8_t* d, uint8_t flip, uint8_t* out, uint32_t count) {
    const __m128i mask = _mm_set1_epi8(static_cast<char>(flip));
    uint32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m128i va = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)), mask);
        const __m128i vb = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x)), mask);
        const __m128i vc = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x)), mask);
        const __m128i vd = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x)), mask);
        const __m128i abLow = _mm_unpacklo_epi8(va, vb);
        const __m128i abHigh = _mm_unpackhi_epi8(va, vb);
        const __m128i cdLow = _mm_unpacklo_epi8(vc, vd);
        const __m128i cdHigh = _mm_unpackhi_epi8(vc, vd);
        auto* o = reinterpret_cast<__m128i*>(out + 4 * size_t(x));
        _mm_storeu_si128(o, _mm_unpacklo_epi16(abLow, cdLow));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(abLow, cdLow));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(abHigh, cdHigh));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(abHigh, cdHigh));
    }
    portable::Interleave4(a, b, c, d, flip, out, x, count);
}

__attribute__((target("sse2"))) uint32_t NextTranslucent(const uint8_t* alpha, uint32_t x, uint32_t width) {
    const __m128i opaque = _mm_set1_epi8(static_cast<char>(0xFF));
    for (; x + 16 <= width; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + x));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, opaque));
        if (mask != 0xFFFF) return x + static_cast<uint32_t>(__builtin_ctz(~mask & 0xFFFF));
    }
    return portable::NextTranslucent(alpha, x, width);
}

namespace {

// A byte shuffle moves a block of 16 / B pixels of N channels as N vectors.
// Each output vector is the OR of one shuffle per channel with bytes in it,
// and the masks are made at compile time.
template <uint32_t B, uint32_t N>
struct ShuffleMasks {
    int8_t mask[N][N][16] = {};  // [output vector][channel][byte]; -1 takes nothing
    bool used[N][N] = {};
};

template <uint32_t B, uint32_t N>
constexpr ShuffleMasks<B, N> MakeShuffleMasks() {
    ShuffleMasks<B, N> masks;
    for (uint32_t v = 0; v < N; ++v) {
        for (uint32_t j = 0; j < 16; ++j) {
            const uint32_t at = 16 * v + j;
            const uint32_t pixel = at / (N * B);
            const uint32_t channel = at % (N * B) / B;
            const uint32_t byte = at % B;
            for (uint32_t c = 0; c < N; ++c) masks.mask[v][c][j] = -1;
            masks.mask[v][channel][j] = static_cast<int8_t>(pixel * B + (portable::kSwap ? B - 1 - byte : byte));
            masks.used[v][channel] = true;
        }
    }
    return masks;
}

// The whole blocks of the row; returns the pixels done. Streaming stores
// need 16-byte aligned output and a row that is not its own input.
template <uint32_t B, uint32_t N>
__attribute__((target("ssse3"))) uint32_t ShuffleBlocks(const uint8_t* const* samples, uint8_t* out, uint32_t count,
                                                         bool streaming) {
    constexpr uint32_t kPixels = 16 / B;
    static constexpr ShuffleMasks<B, N> kMasks = MakeShuffleMasks<B, N>();
    const bool stream = streaming && (reinterpret_cast<uintptr_t>(out) & 15) == 0 && samples[0] != out;
    uint32_t x = 0;
    for (; x + kPixels <= count; x += kPixels) {
        __m128i in[N];
        for (uint32_t c = 0; c < N; ++c) {
            in[c] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples[c] + size_t(x) * B));
        }
        auto* o = reinterpret_cast<__m128i*>(out + size_t(x) * N * B);
        for (uint32_t v = 0; v < N; ++v) {
            __m128i value = _mm_setzero_si128();
            for (uint32_t c = 0; c < N; ++c) {
                if (!kMasks.used[v][c]) continue;
                const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kMasks.mask[v][c]));
                value = _mm_or_si128(value, _mm_shuffle_epi8(in[c], mask));
            }
            if (stream) _mm_stream_si128(o + v, value);
            else _mm_storeu_si128(o + v, value);
        }
    }
    if (stream) _mm_sfence();  // streaming stores are ordered before the row is handed on
    return x;
}

template <uint32_t B>
uint32_t Shuffled(const uint8_t* const* samples, uint32_t channels, uint8_t* out, uint32_t count, bool streaming) {
    switch (channels) {
        case 1: return B == 1 ? 0 : ShuffleBlocks<B, 1>(samples, out, count, streaming);
        case 2: return ShuffleBlocks<B, 2>(samples, out, count, streaming);
        case 3: return ShuffleBlocks<B, 3>(samples, out, count, streaming);
        case 4: return ShuffleBlocks<B, 4>(samples, out, count, streaming);
        case 5: return ShuffleBlocks<B, 5>(samples, out, count, streaming);
        default: return 0;
    }
}

}  // namespace

template <uint32_t B>
void ShuffleNative(const uint8_t* const* samples, uint32_t channels, uint8_t* out, uint32_t count, bool streaming) {
    portable::InterleaveNative<B>(samples, channels, out, Shuffled<B>(samples, channels, out, count, streaming),
                                  count);
}

template void ShuffleNative<1>(const uint8_t* const*, uint32_t, uint8_t*, uint32_t, bool);
template void ShuffleNative<2>(const uint8_t* const*, uint32_t, uint8_t*, uint32_t, bool);
template void ShuffleNative<4>(const uint8_t* const*, uint32_t, uint8_t*, uint32_t, bool);

}  // namespace stratafile::decode::x86

#endif
