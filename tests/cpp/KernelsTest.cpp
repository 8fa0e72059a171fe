// The kernels the CPU's best form was chosen for give the portable loops'
// bytes, over row lengths on both sides of each vector width.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "decode/Kernels.h"
#include "decode/PortableKernels.h"
#include "png/FilterKernels.h"

namespace stratafile {
namespace {

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

constexpr uint32_t kLengths[] = {0, 1, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 257};

TEST(Kernels, HighBytesAndInterleaveMatchPortable) {
    const decode::KernelTable& kernels = decode::Kernels();
    for (uint32_t n : kLengths) {
        const std::vector<uint8_t> source = RandomBytes(2 * n + 1, n);
        std::vector<uint8_t> chosen(n + 1, 0xAA), plain(n + 1, 0xAA);
        kernels.highBytes16(source.data(), chosen.data(), n);
        decode::portable::HighBytes16(source.data(), plain.data(), 0, n);
        EXPECT_EQ(chosen, plain) << n;
        std::vector<uint8_t> rounded(n + 1, 0xAA), plainRounded(n + 1, 0xAA);
        kernels.round16(source.data(), rounded.data(), n);
        decode::portable::Round16(source.data(), plainRounded.data(), 0, n);
        EXPECT_EQ(rounded, plainRounded) << n;

        const auto a = RandomBytes(n, 1), b = RandomBytes(n, 2), c = RandomBytes(n, 3), d = RandomBytes(n, 4);
        for (uint8_t flip : {0x00, 0xFF}) {
            std::vector<uint8_t> chosen4(4 * n + 4, 0xAA), plain4(4 * n + 4, 0xAA);
            kernels.interleave4(a.data(), b.data(), c.data(), d.data(), flip, chosen4.data(), n);
            decode::portable::Interleave4(a.data(), b.data(), c.data(), d.data(), flip, plain4.data(), 0, n);
            EXPECT_EQ(chosen4, plain4) << n << " flip " << int(flip);
        }
    }
}

TEST(Kernels, NextTranslucentMatchesPortable) {
    const decode::KernelTable& kernels = decode::Kernels();
    for (uint32_t n : kLengths) {
        for (uint32_t hole = 0; hole <= n; ++hole) {
            std::vector<uint8_t> alpha(n + 1, 0xFF);
            if (hole < n) alpha[hole] = 0xFE;
            for (uint32_t from : {0u, 1u, hole}) {
                if (from > n) continue;
                EXPECT_EQ(kernels.nextTranslucent(alpha.data(), from, n),
                          decode::portable::NextTranslucent(alpha.data(), from, n))
                    << n << " hole " << hole << " from " << from;
            }
        }
    }
}

template <uint32_t B>
void ExpectNativeMatches(void (*kernel)(const uint8_t* const*, uint32_t, uint8_t*, uint32_t, bool)) {
    for (uint32_t channels = (B == 1 ? 2 : 1); channels <= 6; ++channels) {
        for (uint32_t n : kLengths) {
            std::vector<std::vector<uint8_t>> planes;
            std::vector<const uint8_t*> samples;
            for (uint32_t c = 0; c < channels; ++c) planes.push_back(RandomBytes(size_t(n) * B, 10 * c + n));
            for (const auto& p : planes) samples.push_back(p.data());
            for (bool streaming : {false, true}) {
                // 16-byte aligned, as streaming stores need.
                std::vector<uint8_t> chosen(size_t(n) * channels * B + 32, 0xAA), plain = chosen;
                uint8_t* out = chosen.data() + (16 - reinterpret_cast<uintptr_t>(chosen.data()) % 16) % 16;
                uint8_t* expected = plain.data() + (out - chosen.data());
                kernel(samples.data(), channels, out, n, streaming);
                decode::portable::InterleaveNative<B>(samples.data(), channels, expected, 0, n);
                EXPECT_EQ(chosen, plain) << B << "-byte samples, " << channels << " channels, " << n << " pixels";
            }
        }
    }
}

TEST(Kernels, InterleaveNativeMatchesPortable) {
    const decode::KernelTable& kernels = decode::Kernels();
    ExpectNativeMatches<1>(kernels.interleaveBytes);
    ExpectNativeMatches<2>(kernels.interleaveNative[0]);
    ExpectNativeMatches<4>(kernels.interleaveNative[1]);
}

TEST(Kernels, FilterMagnitudeMatchesPortable) {
    for (uint32_t n : kLengths) {
        const std::vector<uint8_t> data = RandomBytes(n, 99 + n);
        EXPECT_EQ(png::FilterKernels().magnitude(data.data(), n), png::portable::Magnitude(data.data(), 0, n)) << n;
    }
    const std::vector<uint8_t> extremes(48, 0x80);  // -128 each: the largest magnitude
    EXPECT_EQ(png::FilterKernels().magnitude(extremes.data(), extremes.size()), 48u * 128);
}

}  // namespace
}  // namespace stratafile
