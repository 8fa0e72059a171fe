#pragma once
// Big-endian reading over bytes already in memory. A read past the end gives
// nothing and leaves the reader exhausted, so parsers of damaged blocks stop
// instead of reading outside them.

#include <cstddef>
#include <cstdint>
#include <span>

namespace stratafile {

class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

    bool Has(uint64_t count) const { return !failed_ && count <= data_.size() - position_; }
    bool Failed() const { return failed_; }
    size_t Position() const { return position_; }
    size_t Left() const { return failed_ ? 0 : data_.size() - position_; }

    // The next `count` bytes; empty (and the reader failed) when there are fewer.
    std::span<const uint8_t> Take(uint64_t count) {
        if (!Has(count)) {
            failed_ = true;
            return {};
        }
        const auto bytes = data_.subspan(position_, static_cast<size_t>(count));
        position_ += static_cast<size_t>(count);
        return bytes;
    }
    void Skip(uint64_t count) { (void)Take(count); }

    uint8_t U8() { return static_cast<uint8_t>(Number(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Number(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Number(4)); }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    uint64_t U64() { return Number(8); }

private:
    uint64_t Number(size_t width) {
        uint64_t value = 0;
        for (uint8_t byte : Take(width)) value = value << 8 | byte;
        return value;
    }

    std::span<const uint8_t> data_;
    size_t position_ = 0;
    bool failed_ = false;
};

}  // namespace stratafile
