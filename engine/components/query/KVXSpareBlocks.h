// Blocks of objects that went, kept for the next objects of the same class this thread makes: a
// program that makes a new query for every statement makes and frees the same few objects at
// every call. Under the address sanitizer nothing is kept, so that an object used after it went
// is caught.
#pragma once

#include <array>
#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kKVXKeepSpareBlocks = false;
#else
inline constexpr bool kKVXKeepSpareBlocks = true;
#endif

template <size_t Most>
class TKVXSpareBlocks {
public:
    TKVXSpareBlocks() = default;
    TKVXSpareBlocks(const TKVXSpareBlocks&) = delete;
    TKVXSpareBlocks& operator=(const TKVXSpareBlocks&) = delete;
    ~TKVXSpareBlocks() {
        while (count_ > 0) ::operator delete(blocks_[--count_]);
    }
    // A kept block, or nil.
    void* Take() noexcept { return count_ > 0 ? blocks_[--count_] : nullptr; }
    // False when there is no room for it (the caller frees it).
    bool Keep(void* block) noexcept {
        if (count_ == Most) return false;
        blocks_[count_++] = block;
        return true;
    }

private:
    std::array<void*, Most> blocks_{};
    size_t count_ = 0;
};
