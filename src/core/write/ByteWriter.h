#pragma once
// Big-endian fields appended to a byte buffer: the small parts of a file
// (header, records, lengths) before they go out.

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace stratafile::write {

class ByteWriter {
public:
    void U8(uint8_t v) { bytes_.push_back(v); }
    void U16(uint16_t v) { Be(v, 2); }
    void U32(uint32_t v) { Be(v, 4); }
    void U64(uint64_t v) { Be(v, 8); }
    // PSB's wider lengths.
    void Length(uint64_t v, bool wide) { Be(v, wide ? 8 : 4); }
    void Bytes(std::span<const uint8_t> data) { Append(data.data(), data.size()); }
    void Text(std::string_view text) { Append(text.data(), text.size()); }
    void Zeros(size_t count) { bytes_.resize(bytes_.size() + count); }
    // Zeros up to the next multiple of `unit`, counted from `from`.
    void PadFrom(size_t from, size_t unit) { Zeros((unit - (bytes_.size() - from) % unit) % unit); }
    // Writes `v` over the `width` bytes at `at`, for a length known afterwards.
    void Patch(size_t at, uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i, v >>= 8) bytes_[at + i] = static_cast<uint8_t>(v);
    }

    size_t size() const { return bytes_.size(); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    void Be(uint64_t v, int width) {
        uint8_t field[8];
        for (int i = 0; i < width; ++i) field[i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
        Append(field, static_cast<size_t>(width));
    }
    // Through resize and memcpy: GCC 12 misreads vector::insert of short
    // spans at -O3 as an overflow.
    void Append(const void* data, size_t count) {
        if (count == 0) return;
        const size_t at = bytes_.size();
        bytes_.resize(at + count);
        std::memcpy(bytes_.data() + at, data, count);
    }
    std::vector<uint8_t> bytes_;
};

}  // namespace stratafile::write
