#pragma once
// A count that moves at every change of something its readers take as it stood: a reader keeps
// the count it saw and knows, while the count stays there, that nothing of the kind changed
// since. A move is a plain increment of a relaxed atomic, without a locked instruction (asked at
// every run of a statement): a move lost to another thread's at the same instant still moves the
// count.
#include <atomic>
#include <cstdint>

namespace fw {

class TMoveCount {
public:
    uint64_t Now() const noexcept { return count_.load(std::memory_order_relaxed); }
    void Move() noexcept { count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

private:
    // Never 0: a note of 0 is no note.
    std::atomic<uint64_t> count_{1};
};

} // namespace fw
