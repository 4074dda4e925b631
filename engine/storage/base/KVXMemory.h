#pragma once
// The engine's allocator: every page, record, value and BLOB buffer is a guarded block with a
// 9-byte header (size, how it was obtained, head signature) and a 4-byte tail signature, so
// that a foreign pointer and a write past the end are caught when the block is handed back.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

class TKVXMemoryManager {
public:
    static constexpr uint32_t kHeadSignature = 0xACCACCACu;
    static constexpr uint32_t kTailSignature = 0xACCEACCEu;
    static constexpr size_t kHeaderSize = 9;
    static constexpr size_t kOverhead = 13;
    // PageArena: a block of a page-buffer size, from the process's arena of such blocks.
    enum AllocMethod : uint8_t { GeneralHeap = 0, VirtualMemory = 1, GlobalFixed = 2, PageArena = 3 };

    TKVXMemoryManager() = default;
    TKVXMemoryManager(const TKVXMemoryManager&) = delete;
    TKVXMemoryManager& operator=(const TKVXMemoryManager&) = delete;

    // Most bytes outstanding at once; 0 means no limit.
    int64_t Limit = 0;
    int64_t AllocatedBytes() const;

    void* GetMem(int32_t size);
    void* AllocZeroed(int32_t size);
    // Frees the block and sets the variable to nil; a nil variable is left alone.
    void FreeAndNilMem(void*& p);
    template <class T> void FreeAndNilMem(T*& p) {
        void* v = p;
        try {
            FreeAndNilMem(v);
        } catch (...) {
            p = static_cast<T*>(v);
            throw;
        }
        p = static_cast<T*>(v);
    }
    void ReallocMem(void*& p, int32_t newSize, bool zeroFill);
    template <class T> void ReallocMem(T*& p, int32_t newSize, bool zeroFill) {
        void* v = p;
        try {
            ReallocMem(v, newSize, zeroFill);
        } catch (...) {
            p = static_cast<T*>(v);
            throw;
        }
        p = static_cast<T*>(v);
    }
    int32_t BlockSize(const void* p) const;
    // Available physical memory, or the smaller of that and Limit when a limit is set.
    int64_t AvailableMemory() const;

    // For destructors: frees without raising; a foreign pointer or an overrun is counted instead.
    void FreeNoThrow(void* p) noexcept;
    uint64_t SuppressedErrors() const { return suppressedErrors_.load(); }

private:
    // Bytes handed out and not yet freed: one counter every thread adds to, no lock around it.
    std::atomic<int64_t> allocated_{0};
    std::atomic<uint64_t> suppressedErrors_{0};
};

// The process's memory manager (the engine runtime's).
TKVXMemoryManager& EngineMemoryManager();

inline void EngineMemReallocZeroed(void*& p, int32_t newSize) {
    EngineMemoryManager().ReallocMem(p, newSize, true);
}

// Copies count bytes as if the whole source were copied first (overlapping ranges allowed).
void MoveBytesOverlapSafe(const void* source, void* destination, size_t count);

// Owning handle of one engine block; frees it (without raising) when it goes.
struct KVXBlockDeleter {
    void operator()(void* p) const noexcept { EngineMemoryManager().FreeNoThrow(p); }
};
using KVXBlock = std::unique_ptr<uint8_t, KVXBlockDeleter>;
inline KVXBlock MakeKVXBlock(int32_t size, bool zeroed = true) {
    auto& m = EngineMemoryManager();
    return KVXBlock(static_cast<uint8_t*>(zeroed ? m.AllocZeroed(size) : m.GetMem(size)));
}

// Asks TKVXScratchBytes for room whose bytes its user writes before it reads any.
struct TKVXUnfilled {};

// Zeroed scratch bytes for the life of one operation: on the stack up to Inline bytes, else one
// engine block. For buffers made on every search or record change, where a block each time
// would cost an allocation.
template <size_t Inline> class TKVXScratchBytes {
public:
    explicit TKVXScratchBytes(int32_t size) { Take(size); }
    // Room of `size` bytes left unwritten where it lies within the object (a key that a key
    // builder fills whole at every look-up); zeroed as above otherwise (a block, or room of
    // fewer than one byte).
    TKVXScratchBytes(int32_t size, TKVXUnfilled) {
        if (size >= 1 && static_cast<size_t>(size) <= Inline)
            data_ = inline_;
        else
            Take(size);
    }
    TKVXScratchBytes(const TKVXScratchBytes&) = delete;
    TKVXScratchBytes& operator=(const TKVXScratchBytes&) = delete;
    uint8_t* get() const { return data_; }

private:
    // The room, zeroed.
    void Take(int32_t size) {
        const size_t n = static_cast<size_t>(size > 1 ? size : 1);
        if (n <= Inline) {
            data_ = inline_;
            std::memset(data_, 0, n);
        } else {
            heap_ = MakeKVXBlock(static_cast<int32_t>(n), true);
            data_ = heap_.get();
        }
    }
    alignas(16) uint8_t inline_[Inline];
    KVXBlock heap_;
    uint8_t* data_;
};
