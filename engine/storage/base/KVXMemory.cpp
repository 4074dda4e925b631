#include "engine/storage/base/KVXMemory.h"

#include "engine/storage/base/KVXEndian.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXRuntime.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>

namespace {

using kvxle::GetU32;
using kvxle::PutU32;

uint8_t* BlockStart(const void* p) {
    return const_cast<uint8_t*>(static_cast<const uint8_t*>(p)) - TKVXMemoryManager::kHeaderSize;
}
int32_t HeaderSize(const uint8_t* block) { return static_cast<int32_t>(GetU32(block)); }
bool HeadValid(const uint8_t* block) { return GetU32(block + 5) == TKVXMemoryManager::kHeadSignature; }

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
        auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size) + kOverhead));
        if (!block) throw std::bad_alloc();
        PutU32(block, static_cast<uint32_t>(size));
        block[4] = GeneralHeap;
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
    std::free(block);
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
