// The writer's PackBits encoder against a plain decoder of the format.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "write/PackBits.h"

namespace stratafile::write {
namespace {

std::vector<uint8_t> Unpack(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < in.size();) {
        const uint8_t n = in[i++];
        if (n < 0x80) {
            out.insert(out.end(), in.begin() + static_cast<long>(i), in.begin() + static_cast<long>(i + n + 1));
            i += n + 1;
        } else if (n > 0x80) {
            out.insert(out.end(), 257 - n, in[i++]);
        }  // 0x80 is never written
    }
    return out;
}

std::vector<uint8_t> Pack(const std::vector<uint8_t>& row) {
    std::vector<uint8_t> out(PackBitsBound(row.size()));
    out.resize(PackBitsRow(row.data(), row.size(), out.data()));
    return out;
}

TEST(PackBitsEncoder, RoundTripsWithinItsBound) {
    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> rows = {{}, {5}, {5, 5}, {5, 5, 5}, {1, 2, 3}, {1, 1, 2, 2, 3, 3}};
    for (size_t run : {2, 3, 127, 128, 129, 130, 256, 257, 1000}) rows.push_back(std::vector<uint8_t>(run, 9));
    for (size_t length : {1, 127, 128, 129, 1000, 70000}) {
        std::vector<uint8_t> noise(length), mixed(length);
        for (size_t i = 0; i < length; ++i) {
            noise[i] = static_cast<uint8_t>(random());
            mixed[i] = (i / 50) % 2 ? 42 : static_cast<uint8_t>(random() % 3);
        }
        rows.push_back(noise);
        rows.push_back(mixed);
    }
    for (const auto& row : rows) {
        const auto packed = Pack(row);
        EXPECT_LE(packed.size(), PackBitsBound(row.size()));
        EXPECT_EQ(Unpack(packed), row) << row.size();
    }
}

TEST(PackBitsEncoder, RunsOfThreeOrMoreBecomeRepeats) {
    EXPECT_EQ(Pack({7, 7, 7}), (std::vector<uint8_t>{0xFE, 7}));
    EXPECT_EQ(Pack(std::vector<uint8_t>(128, 1)), (std::vector<uint8_t>{0x81, 1}));
    EXPECT_EQ(Pack(std::vector<uint8_t>(129, 1)), (std::vector<uint8_t>{0x81, 1, 0x00, 1}));
    EXPECT_EQ(Pack({1, 1, 2}), (std::vector<uint8_t>{0x02, 1, 1, 2}));
    EXPECT_EQ(Pack({4, 5, 5, 5}), (std::vector<uint8_t>{0x00, 4, 0xFE, 5}));
}

}  // namespace
}  // namespace stratafile::write
