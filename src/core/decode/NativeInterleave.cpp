// A byte shuffle (SSSE3) moves a block of 16 / B pixels of N channels as N
// vectors; the plain loop takes what the vectors leave and any CPU without
// the shuffle. Each output vector is the OR of one shuffle per channel with
// bytes in it, and the masks are made at compile time.

#include "decode/NativeInterleave.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define STRATAFILE_SHUFFLE 1
#endif

namespace stratafile {

namespace {

constexpr bool kSwap = std::endian::native == std::endian::little;

template <uint32_t B>
inline void StoreNative(const uint8_t* bigEndian, uint8_t* out) {
    if constexpr (B == 1) {
        *out = *bigEndian;
    } else {
        std::conditional_t<B == 2, uint16_t, uint32_t> value;
        std::memcpy(&value, bigEndian, B);
        if constexpr (kSwap && B == 2) value = __builtin_bswap16(value);
        if constexpr (kSwap && B == 4) value = __builtin_bswap32(value);
        std::memcpy(out, &value, B);
    }
}

template <uint32_t B>
void Plain(const uint8_t* const* samples, uint32_t channels, uint8_t* out, uint32_t from, uint32_t count) {
    for (uint32_t x = from; x < count; ++x) {
        for (uint32_t i = 0; i < channels; ++i) {
            StoreNative<B>(samples[i] + size_t(x) * B, out + (size_t(x) * channels + i) * B);
        }
    }
}

#ifdef STRATAFILE_SHUFFLE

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
            masks.mask[v][channel][j] = static_cast<int8_t>(pixel * B + (kSwap ? B - 1 - byte : byte));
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

bool HasShuffle() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

template <uint32_t B>
uint32_t Shuffled(const uint8_t* const* samples, uint32_t channels, uint8_t* out, uint32_t count, bool streaming) {
    if (!HasShuffle()) return 0;
    switch (channels) {
        case 1: return B == 1 ? 0 : ShuffleBlocks<B, 1>(samples, out, count, streaming);
        case 2: return ShuffleBlocks<B, 2>(samples, out, count, streaming);
        case 3: return ShuffleBlocks<B, 3>(samples, out, count, streaming);
        case 4: return ShuffleBlocks<B, 4>(samples, out, count, streaming);
        case 5: return ShuffleBlocks<B, 5>(samples, out, count, streaming);
        default: return 0;
    }
}

#else

template <uint32_t B>
uint32_t Shuffled(const uint8_t* const*, uint32_t, uint8_t*, uint32_t, bool) {
    return 0;
}

#endif

template <uint32_t B>
void Interleave(const uint8_t* const* samples, uint32_t channels, uint8_t* out, uint32_t count, bool streaming) {
    Plain<B>(samples, channels, out, Shuffled<B>(samples, channels, out, count, streaming), count);
}

}  // namespace

void InterleaveNative(const uint8_t* const* samples, uint32_t channels, uint32_t sampleBytes, uint8_t* out,
                      uint32_t count, bool streaming) {
    if (sampleBytes == 1 && channels == 1) {
        if (count != 0 && samples[0] != out) std::memcpy(out, samples[0], count);
        return;
    }
    switch (sampleBytes) {
        case 2: return Interleave<2>(samples, channels, out, count, streaming);
        case 4: return Interleave<4>(samples, channels, out, count, streaming);
        default: return Interleave<1>(samples, channels, out, count, streaming);
    }
}

}  // namespace stratafile
