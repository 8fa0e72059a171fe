#include "png/ProfileCache.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "png/Deflate.h"

namespace stratafile::png {

namespace {

// Profiles kept at most, the least recently used dropped first, and the
// largest one kept (bigger ones are compressed each time).
constexpr size_t kKept = 8;
constexpr size_t kLargestKept = size_t(4) << 20;
constexpr int kLevel = 9;

struct Entry {
    std::vector<uint8_t> profile;
    std::shared_ptr<const std::vector<uint8_t>> compressed;
};

class Kept {
public:
    // A fork while another thread holds the lock would leave it held in the child.
    Kept() { pthread_atfork(BeforeFork, AfterFork, AfterFork); }

    std::shared_ptr<const std::vector<uint8_t>> Find(std::span<const uint8_t> profile) {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < entries_.size(); ++i) {
            const Entry& entry = entries_[i];
            if (entry.profile.size() == profile.size() &&
                std::memcmp(entry.profile.data(), profile.data(), profile.size()) == 0) {
                std::rotate(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(i),
                            entries_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                return entries_.front().compressed;
            }
        }
        return nullptr;
    }

    void Keep(std::span<const uint8_t> profile, std::shared_ptr<const std::vector<uint8_t>> compressed) {
        Entry entry{std::vector<uint8_t>(profile.begin(), profile.end()), std::move(compressed)};
        std::lock_guard lock(mutex_);
        if (entries_.size() == kKept) entries_.pop_back();
        entries_.insert(entries_.begin(), std::move(entry));
    }

private:
    static void BeforeFork();
    static void AfterFork();

    std::mutex mutex_;
    std::vector<Entry> entries_;  // most recently used first
};

Kept& Profiles() {
    static Kept kept;
    return kept;
}

void Kept::BeforeFork() { Profiles().mutex_.lock(); }

void Kept::AfterFork() { Profiles().mutex_.unlock(); }

}  // namespace

std::shared_ptr<const std::vector<uint8_t>> CompressedProfile(std::span<const uint8_t> profile) {
    const bool keep = profile.size() <= kLargestKept;
    if (keep) {
        if (auto found = Profiles().Find(profile)) return found;
    }
    auto compressed = ZlibCompress(profile, kLevel);
    if (!compressed) return nullptr;
    auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(*compressed));
    // Two threads meeting a new profile at once may both compress it; the
    // later one is kept, the same bytes.
    if (keep) Profiles().Keep(profile, shared);
    return shared;
}

}  // namespace stratafile::png
