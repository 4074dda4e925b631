// Short exponential back-off for briefly held locks.
#include "engine/storage/base/KVXLockWait.h"

#include "platform/os/ProcessState.h"

#include <algorithm>
#include <chrono>

TKVXLockWait::TKVXLockWait(int64_t budgetUs, int64_t ceilingUs)
    : budgetUs_(std::max<int64_t>(budgetUs, 0)), ceilingUs_(std::max<int64_t>(ceilingUs, 1)) {
    // A ceiling below kFirstStepUs must bind the very first sleep too.
    stepUs_ = std::min(stepUs_, ceilingUs_);
}

TKVXLockWait TKVXLockWait::ForTries(int32_t tries, int32_t delayMs) {
    const int64_t delayUs = static_cast<int64_t>(std::max(delayMs, 0)) * 1000;
    // For 10 tries of 20 ms this gives 10 * 20000 * 3 / 4 = 150000 us, and the ceiling is the
    // smaller of 10000 and kCeilingUs, so 2000.
    const int64_t budget = static_cast<int64_t>(std::max(tries, 0)) * delayUs * 3 / 4;
    // A caller that asked for short sleeps never gets longer ones.
    return TKVXLockWait(budget, std::clamp<int64_t>(delayUs / 2, 1, kCeilingUs));
}

bool TKVXLockWait::Sleep() {
    const int64_t left = budgetUs_ - waitedUs_;
    if (left <= 0) return false;
    auto& process = os::ProcessState::Current();
    const int64_t half = stepUs_ / 2;
    int64_t us = half + static_cast<int64_t>(process.Random(static_cast<uint32_t>(stepUs_ - half + 1)));
    // At least 1, so that a step of 1 that draws 0 still uses up budget and the caller's loop
    // ends; at most what is left, which is above 0 here.
    us = std::clamp<int64_t>(us, 1, left);
    stepUs_ = std::min(stepUs_ * 2, ceilingUs_);
    waitedUs_ += us;
    process.SleepFine(std::chrono::microseconds(us));
    return true;
}
