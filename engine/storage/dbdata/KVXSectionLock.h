#pragma once
// A re-entrant critical section for the database data and the table lock manager. Every open,
// close, record read and lock decision of a statement enters one of them a score of times, most
// often while the same thread holds it already: entering again is a comparison and a count, and
// a first entry without contention one atomic exchange, with no library call. Threads that find
// it held sleep in the kernel until it is let go (no spinning).
//
// Invariants:
// - owner_ names the holding thread exactly while depth_ > 0; only the holder reads or writes
//   depth_.
// - word_: 0 free, 1 held, 2 held and a thread may be sleeping on it (the release then wakes
//   one).
// Meets the standard Lockable requirements (lock, try_lock, unlock), so std::lock_guard and
// std::unique_lock take it.
#include <atomic>
#include <cstdint>

class TKVXSectionLock {
public:
    TKVXSectionLock() = default;
    TKVXSectionLock(const TKVXSectionLock&) = delete;
    TKVXSectionLock& operator=(const TKVXSectionLock&) = delete;

    void lock() {
        const void* me = ThreadTag();
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return;
        }
        int32_t expected = 0;
        if (!word_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            Wait(expected);
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
    }

    bool try_lock() {
        const void* me = ThreadTag();
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return true;
        }
        int32_t expected = 0;
        if (!word_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return false;
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }

    void unlock() {
        if (--depth_ > 0) return;
        owner_.store(nullptr, std::memory_order_relaxed);
        if (word_.exchange(0, std::memory_order_release) == 2) Wake();
    }

    // Whether the calling thread holds the section (tests).
    bool HeldByThisThread() const { return owner_.load(std::memory_order_relaxed) == ThreadTag(); }

private:
    // An address no other living thread shares.
    static const void* ThreadTag() {
        static thread_local const char tag = 0;
        return &tag;
    }
    // The slow paths: sleeping until the word is free (marking it as waited on), and waking one.
    void Wait(int32_t seen);
    void Wake();

    std::atomic<int32_t> word_{0};
    std::atomic<const void*> owner_{nullptr};
    int32_t depth_ = 0;
};
