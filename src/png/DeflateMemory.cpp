#include "png/DeflateMemory.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace stratafile {

namespace {

// Blocks kept at most: one per writing thread for the common sizes of pool.
constexpr size_t kKept = 8;
// The block's size is kept in front of it; the rest stays aligned as new[]'s.
constexpr size_t kHeader = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

using Block = std::unique_ptr<std::byte[]>;

size_t SizeOf(const std::byte* block) {
    size_t size;
    std::memcpy(&size, block, sizeof size);
    return size;
}

class Kept {
public:
    // A fork while another thread holds the lock would leave it held in the child.
    Kept() { pthread_atfork(BeforeFork, AfterFork, AfterFork); }

    Block Take(size_t size) {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < blocks_.size(); ++i) {
            if (SizeOf(blocks_[i].get()) >= size) {
                Block block = std::move(blocks_[i]);
                blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(i));
                return block;
            }
        }
        return nullptr;
    }

    // Keeps the block, or frees it when enough are kept.
    void Give(Block block) {
        std::lock_guard lock(mutex_);
        if (blocks_.size() < kKept) blocks_.push_back(std::move(block));
    }

private:
    static void BeforeFork();
    static void AfterFork();

    std::mutex mutex_;
    std::vector<Block> blocks_;
};

Kept& Blocks() {
    static Kept kept;
    return kept;
}

void Kept::BeforeFork() { Blocks().mutex_.lock(); }

void Kept::AfterFork() { Blocks().mutex_.unlock(); }

}  // namespace

void* TakeDeflateBlock(void*, unsigned items, unsigned size) {
    const size_t wanted = size_t(items) * size;
    if (size != 0 && wanted / size != items) return nullptr;
    Block block = Blocks().Take(wanted);
    if (!block) {
        block.reset(new (std::nothrow) std::byte[kHeader + wanted]);
        if (!block) return nullptr;
        std::memcpy(block.get(), &wanted, sizeof wanted);
    }
    // Owned by the stream until it hands the block back.
    return block.release() + kHeader;
}

void GiveDeflateBlock(void*, void* data) {
    if (!data) return;
    try {
        Blocks().Give(Block(static_cast<std::byte*>(data) - kHeader));
    } catch (const std::bad_alloc&) {
        // The block was freed: keeping it was only an optimisation.
    }
}

}  // namespace stratafile
