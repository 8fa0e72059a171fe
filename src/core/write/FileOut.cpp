#include "write/FileOut.h"

#include <cerrno>
#include <unistd.h>

namespace stratafile::write {

namespace {
constexpr size_t kGather = size_t(1) << 18;
}

void FileOut::Write(std::span<const uint8_t> bytes) {
    written_ += bytes.size();
    if (bytes.size() >= kGather) {
        Send(buffer_);
        buffer_.clear();
        Send(bytes);
        return;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    if (buffer_.size() >= kGather) {
        Send(buffer_);
        buffer_.clear();
    }
}

bool FileOut::Finish() {
    Send(buffer_);
    buffer_.clear();
    return !failed_;
}

void FileOut::Send(std::span<const uint8_t> bytes) {
    while (!failed_ && !bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            break;
        }
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
}

}  // namespace stratafile::write
