// The slow paths of the re-entrant critical section (see KVXSectionLock.h).
#include "engine/storage/dbdata/KVXSectionLock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

void FutexWait(std::atomic<int32_t>& word, int32_t value) {
    // Returns at once when the word no longer holds the value, on a wake, or on a signal; the
    // caller looks again either way.
    syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void FutexWakeOne(std::atomic<int32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

} // namespace

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free);

void TKVXSectionLock::Wait(int32_t seen) {
    // The word is marked as waited on before every sleep, so that the holder's release wakes a
    // sleeper; a thread that takes it so leaves the mark (at worst one wake too many).
    int32_t c = seen;
    if (c != 2) c = word_.exchange(2, std::memory_order_acquire);
    while (c != 0) {
        FutexWait(word_, 2);
        c = word_.exchange(2, std::memory_order_acquire);
    }
}

void TKVXSectionLock::Wake() { FutexWakeOne(word_); }
