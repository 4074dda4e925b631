// The re-entrant critical section of the database data and the table lock manager: entered
// again by its holder, kept from every other thread until its last exit, and a sleeping waiter
// woken by the release.
#include "engine/storage/dbdata/KVXSectionLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(SectionLockTest, HolderEntersAgainAndOthersWaitForTheLastExit) {
    TKVXSectionLock section;
    section.lock();
    section.lock();
    ASSERT_TRUE(section.try_lock());
    EXPECT_TRUE(section.HeldByThisThread());
    auto otherTries = [&] {
        bool got = true;
        std::thread([&] {
            got = section.try_lock();
            if (got) section.unlock();
        }).join();
        return got;
    };
    EXPECT_FALSE(otherTries());
    section.unlock();
    section.unlock();
    // Still held once: nobody else gets in.
    EXPECT_FALSE(otherTries());
    EXPECT_TRUE(section.HeldByThisThread());
    section.unlock();
    EXPECT_FALSE(section.HeldByThisThread());
    EXPECT_TRUE(otherTries());
}

// A thread blocked in lock() sleeps until the holder lets go, then holds the section itself.
TEST(SectionLockTest, BlockedThreadGetsInOnlyAfterTheRelease) {
    TKVXSectionLock section;
    std::atomic<bool> entered{false};
    section.lock();
    std::thread waiter([&] {
        std::lock_guard<TKVXSectionLock> guard(section);
        entered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());
    section.unlock();
    waiter.join();
    EXPECT_TRUE(entered.load());
    EXPECT_TRUE(section.try_lock());
    section.unlock();
}

// Threads that nest their entries never lose an update of what the section guards.
TEST(SectionLockTest, NestedEntriesFromManyThreadsExcludeEachOther) {
    TKVXSectionLock section;
    int64_t counter = 0;
    constexpr int32_t kThreads = 4, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int32_t i = 0; i < kRounds; ++i) {
                std::lock_guard<TKVXSectionLock> outer(section);
                const int64_t seen = counter;
                {
                    std::unique_lock<TKVXSectionLock> inner(section);
                    counter = seen + 1;
                }
                if (i % 1000 == 0) std::this_thread::yield();
                EXPECT_EQ(counter, seen + 1);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, int64_t{kThreads} * kRounds);
}

} // namespace
