#include "engine/storage/base/KVXMemory.h"

#include "engine/storage/base/KVXEndian.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXRuntime.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <sys/mman.h>

namespace {

using kvxle::GetU32;
using kvxle::PutU32;

uint8_t* BlockStart(const void* p) {
    return const_cast<uint8_t*>(static_cast<const uint8_t*>(p)) - TKVXMemoryManager::kHeaderSize;
}
int32_t HeaderSize(const uint8_t* block) { return static_cast<int32_t>(GetU32(block)); }
bool HeadValid(const uint8_t* block) { return GetU32(block + 5) == TKVXMemoryManager::kHeadSignature; }

// Blocks of the page sizes (4 KiB to 64 KiB) come from large regions of their own, given back
// to a list of their size when freed, instead of from the general heap. A page cache and a
// transaction's dirty pages grow by thousands of such blocks. Regions are backed by ordinary
// system pages as their blocks are first used, so that the process holds only the blocks its
// pages used at their most (a region backed by one huge page would be resident whole at its
// first block, up to 2 MiB more than the page budget). Freed blocks serve the next request of
// their size; regions are kept for the life of the process (like the heap's own, they are
// reused, not returned). One arena for the process: a block may be freed through any runtime's
// manager.
class TPageArena {
public:
    static constexpr size_t kRegionSize = size_t{2} << 20;
    static constexpr size_t kFirstRegionSize = size_t{512} << 10;
    // The page sizes, 4 KiB to 64 KiB. (Blocks a little larger, such as an index page's while
    // it holds one entry beyond its size before a split, stay on the heap: a list of their own
    // would keep them apart from every other size and raise a big transaction's peak.)
    static constexpr int kClasses = 5;

    // The class of a block size, or -1 for one the arena does not serve.
    static int ClassOf(int32_t size) {
        switch (size) {
        case 4096: return 0;
        case 8192: return 1;
        case 16384: return 2;
        case 32768: return 3;
        case 65536: return 4;
        default: return -1;
        }
    }

    // A block of the class's size plus the manager's overhead; nullptr when no region can be had.
    uint8_t* Take(int cls) {
        std::lock_guard<std::mutex> guard(mutex_);
        Class& c = classes_[cls];
        if (c.free) {
            uint8_t* block = c.free;
            std::memcpy(&c.free, block + TKVXMemoryManager::kHeaderSize, sizeof(uint8_t*));
            return block;
        }
        const size_t stride = Stride(cls);
        if (static_cast<size_t>(c.end - c.next) < stride) {
            // A class's first region is smaller: a size asked for now and then (a stream's
            // buffer) keeps its address space small too.
            const bool first = c.regions == 0;
            uint8_t* region = NewRegion(first ? kFirstRegionSize : kRegionSize);
            if (!region) return nullptr;
            ++c.regions;
            c.next = region;
            c.end = region + (first ? kFirstRegionSize : kRegionSize);
        }
        uint8_t* block = c.next;
        c.next += stride;
        return block;
    }

    void Give(int cls, uint8_t* block) noexcept {
        std::lock_guard<std::mutex> guard(mutex_);
        Class& c = classes_[cls];
        std::memcpy(block + TKVXMemoryManager::kHeaderSize, &c.free, sizeof(uint8_t*));
        c.free = block;
    }

private:
    struct Class {
        uint8_t* free = nullptr;
        uint8_t* next = nullptr;
        uint8_t* end = nullptr;
        int regions = 0;
    };

    // Blocks start 16-byte aligned, as the heap's do.
    static size_t Stride(int cls) {
        const size_t size = (size_t{4096} << cls) + TKVXMemoryManager::kOverhead;
        return (size + 15) & ~size_t{15};
    }

    static uint8_t* NewRegion(size_t size) {
        void* raw = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return raw == MAP_FAILED ? nullptr : static_cast<uint8_t*>(raw);
    }

    std::mutex mutex_;
    Class classes_[kClasses];
};

TPageArena& TheArena() {
    // Never destroyed: blocks may still be freed while statics go at exit.
    static TPageArena* arena = new TPageArena;
    return *arena;
}

} // namespace

int64_t TKVXMemoryManager::AllocatedBytes() const {
    return allocated_.load(std::memory_order_relaxed);
}

void* TKVXMemoryManager::GetMem(int32_t size) {
    if (size == 0) throw EKVXException(30286, "Cannot allocate 0 bytes");
    if (Limit != 0 && AllocatedBytes() + size > Limit)
        RaiseKVX(30004, "Memory limit exceeded (Limit = %d bytes)", {static_cast<int64_t>(Limit)});
    try {
        if (size < 0) throw std::bad_alloc();
        const int cls = TPageArena::ClassOf(size);
        uint8_t* block = cls >= 0 ? TheArena().Take(cls) : nullptr;
        const bool fromArena = block != nullptr;
        if (!block) block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size) + kOverhead));
        if (!block) throw std::bad_alloc();
        PutU32(block, static_cast<uint32_t>(size));
        block[4] = fromArena ? PageArena : GeneralHeap;
        PutU32(block + 5, kHeadSignature);
        PutU32(block + kHeaderSize + static_cast<size_t>(size), kTailSignature);
        allocated_.fetch_add(size, std::memory_order_relaxed);
        return block + kHeaderSize;
    } catch (const std::exception& e) {
        RaiseKVX(30015, "GetMem error: %s", {size < 0 ? std::string("Invalid block size") : std::string(e.what())});
    }
}

void* TKVXMemoryManager::AllocZeroed(int32_t size) {
    void* p = GetMem(size);
    std::memset(p, 0, static_cast<size_t>(size));
    return p;
}

void TKVXMemoryManager::FreeAndNilMem(void*& p) {
    if (!p) return;
    uint8_t* block = BlockStart(p);
    if (!HeadValid(block)) throw EKVXException(30001, "Invalid pointer");
    int32_t size = HeaderSize(block);
    bool overrun = GetU32(block + kHeaderSize + static_cast<size_t>(size)) != kTailSignature;
    allocated_.fetch_sub(size, std::memory_order_relaxed);
    // Wipe the signature so that a second free of the same pointer is refused.
    PutU32(block + 5, 0);
    if (block[4] != PageArena) {
        std::free(block);
    } else if (const int cls = TPageArena::ClassOf(size); cls >= 0) {
        TheArena().Give(cls, block);
    }
    // (An arena block whose size was overwritten stays out of every list.)
    p = nullptr;
    if (overrun) throw EKVXException(30137, "Memory overrun detected");
}

void TKVXMemoryManager::FreeNoThrow(void* p) noexcept {
    try {
        FreeAndNilMem(p);
    } catch (...) {
        ++suppressedErrors_;
    }
}

void TKVXMemoryManager::ReallocMem(void*& p, int32_t newSize, bool zeroFill) {
    try {
        int32_t oldSize = 0;
        if (p) {
            uint8_t* block = BlockStart(p);
            if (!HeadValid(block)) throw EKVXException(30002, "Invalid pointer");
            oldSize = HeaderSize(block);
        }
        auto* fresh = static_cast<uint8_t*>(GetMem(newSize));
        int32_t keep = oldSize < newSize ? oldSize : newSize;
        if (keep > 0) std::memcpy(fresh, p, static_cast<size_t>(keep));
        if (zeroFill && newSize > oldSize) std::memset(fresh + oldSize, 0, static_cast<size_t>(newSize - oldSize));
        try {
            FreeAndNilMem(p);
        } catch (...) {
            FreeNoThrow(fresh);
            throw;
        }
        p = fresh;
    } catch (const std::exception& e) {
        RaiseKVX(30014, "ReallocMem error: %s", {std::string(e.what())});
    }
}

int32_t TKVXMemoryManager::BlockSize(const void* p) const {
    if (!p) return 0;
    const uint8_t* block = BlockStart(p);
    if (!HeadValid(block)) throw EKVXException(30005, "Invalid pointer");
    return HeaderSize(block);
}

int64_t TKVXMemoryManager::AvailableMemory() const {
    uint64_t available = os::ProcessState::Current().AvailableMemory();
    int64_t result = available > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                         ? std::numeric_limits<int64_t>::max()
                         : static_cast<int64_t>(available);
    if (Limit != 0 && Limit < result) result = Limit;
    return result;
}

TKVXMemoryManager& EngineMemoryManager() { return TKVXRuntime::Current().Memory(); }

void MoveBytesOverlapSafe(const void* source, void* destination, size_t count) {
    if (count) std::memmove(destination, source, count);
}
