/*
 * Keeps one process-wide list of partly written results, each paired with its cursor, behind a
 * single mutex. ListedCount repeats the list's size so that callers can pass an empty list without
 * locking. An entry is taken off under the lock, but its Complete or Drop runs after the lock is
 * released, so that work may call back into these functions.
 */
#include "engine/sql/plan/KVXPendingFill.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace KVXPendingFills {

namespace {

struct TEntry {
    const TKVXCursor* Cursor;
    TKVXPendingFill* Fill;
};

std::mutex& ListLock() {
    static std::mutex lock;
    return lock;
}

std::vector<TEntry>& List() {
    static std::vector<TEntry> list;
    return list;
}

std::atomic<TIdleRunner> idleRunner{nullptr};
// True from the moment an idle call is asked for until WhenIdle starts, so results added in
// between share one request.
std::atomic<bool> idleAsked{false};

// Takes the entry matching `match` off the list; nil where there is none.
template <typename Match> TKVXPendingFill* TakeOff(Match match) {
    std::lock_guard<std::mutex> hold(ListLock());
    std::vector<TEntry>& list = List();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (!match(*it)) continue;
        TKVXPendingFill* fill = it->Fill;
        list.erase(it);
        ListedCount.store(static_cast<int32_t>(list.size()), std::memory_order_release);
        return fill;
    }
    return nullptr;
}

void WhenIdle() {
    // Cleared before the work, so a result listed while this runs can ask for another idle call.
    idleAsked.store(false, std::memory_order_relaxed);
    if (!Any()) return;
    const int64_t before = CompletedOnDemand;
    // The loop has nobody to report an error to: the rest's error is met again by whoever needs
    // the rows (the result then keeps the rows written so far, as after any failed completion).
    try {
        CompleteAll();
    } catch (...) {
    }
    // CompleteListed counts every completion as on demand, so the difference is moved over: from 5
    // to 7 on demand adds 2 here, and the line below puts 5 back.
    CompletedWhenIdle += CompletedOnDemand - before;
    CompletedOnDemand = before;
}

} // namespace

void Add(const TKVXCursor* cursor, TKVXPendingFill* fill) {
    {
        std::lock_guard<std::mutex> hold(ListLock());
        List().push_back(TEntry{cursor, fill});
        ++ListedTotal;
        ListedCount.store(static_cast<int32_t>(List().size()), std::memory_order_release);
    }
    if (TIdleRunner runner = idleRunner.load(std::memory_order_acquire)) {
        // Only the caller that turns the flag from false to true asks the runner; a refusal clears
        // it, so the next Add asks again.
        if (!idleAsked.exchange(true, std::memory_order_relaxed) && !runner(&WhenIdle))
            idleAsked.store(false, std::memory_order_relaxed);
    }
}

void Remove(const TKVXPendingFill* fill) noexcept {
    if (!Any()) return;
    TakeOff([fill](const TEntry& e) { return e.Fill == fill; });
}

bool PendingFor(const TKVXCursor* cursor) noexcept {
    if (!Any()) return false;
    std::lock_guard<std::mutex> hold(ListLock());
    for (const TEntry& e : List())
        if (e.Cursor == cursor) return true;
    return false;
}

void CompleteListed() {
    while (Any()) {
        TKVXPendingFill* fill = TakeOff([](const TEntry&) { return true; });
        // Another thread may have taken the last entry since Any was read.
        if (!fill) return;
        ++CompletedOnDemand;
        fill->Complete();
    }
}

void CompleteFor(const TKVXCursor* cursor) {
    if (!Any()) return;
    if (TKVXPendingFill* fill = TakeOff([cursor](const TEntry& e) { return e.Cursor == cursor; })) {
        ++CompletedOnDemand;
        fill->Complete();
    }
}

void DropListedFor(const TKVXCursor* cursor) noexcept {
    if (!Any()) return;
    if (TKVXPendingFill* fill = TakeOff([cursor](const TEntry& e) { return e.Cursor == cursor; })) fill->Drop();
}

void SetIdleRunner(TIdleRunner runner) noexcept { idleRunner.store(runner, std::memory_order_release); }

} // namespace KVXPendingFills
