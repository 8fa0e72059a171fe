#pragma once
// Output to a file descriptor the caller owns: small writes gathered in a
// buffer, large pieces written as they are. The first failure sticks.

#include <cstdint>
#include <span>
#include <vector>

namespace stratafile::write {

class FileOut {
public:
    explicit FileOut(int fd) : fd_(fd) {}
    FileOut(const FileOut&) = delete;
    FileOut& operator=(const FileOut&) = delete;

    void Write(std::span<const uint8_t> bytes);
    // Sends what is gathered; false when any write failed.
    bool Finish();
    uint64_t written() const { return written_; }

private:
    void Send(std::span<const uint8_t> bytes);

    int fd_;
    bool failed_ = false;
    uint64_t written_ = 0;
    std::vector<uint8_t> buffer_;
};

}  // namespace stratafile::write
