#pragma once
// The wait between attempts at a lock that its holders keep only briefly: a table's locks-file
// mutex (microseconds) or a table lock held for one short transaction (a fraction of a
// millisecond). Sleeping tens of milliseconds after each refusal would leave such a lock free
// for almost all of the wait; instead the sleeps start at a few tens of microseconds and double
// up to a ceiling, each drawn at random between half and all of its step so that waiters drift
// apart, until they add up to the wait's budget.
//
// Invariants: the sleeps of one wait never add up to more than its budget, and none is longer
// than the ceiling. Every sleep goes through os::ProcessState::SleepFine (tests count instead
// of waiting; they see each sleep rounded up to whole milliseconds).
#include <cstdint>

class TKVXLockWait {
public:
    static constexpr int64_t kFirstStepUs = 50;
    static constexpr int64_t kCeilingUs = 2000;

    // Requires: budgetUs >= 0, ceilingUs >= 1.
    explicit TKVXLockWait(int64_t budgetUs, int64_t ceilingUs = kCeilingUs);
    // The budget of a wait asked for as `tries` attempts with a sleep of delay div 2 +
    // Random(delay div 2) ms after each: about what those sleeps add up to (¾ of the delay
    // each), so the time before giving up stays what the caller asked for.
    static TKVXLockWait ForTries(int32_t tries, int32_t delayMs);

    // Sleeps the next step (cut to what is left of the budget); false, without sleeping, once
    // the budget is spent.
    bool Sleep();
    int64_t WaitedUs() const { return waitedUs_; }
    int64_t BudgetUs() const { return budgetUs_; }

private:
    int64_t budgetUs_;
    int64_t ceilingUs_;
    int64_t stepUs_ = kFirstStepUs;
    int64_t waitedUs_ = 0;
};
