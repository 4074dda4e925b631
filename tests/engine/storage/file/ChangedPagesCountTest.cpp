// The running total of the sessions' changed pages in memory that the clean-page room is worked
// out from: it must match the sessions' lists after every kind of page traffic, and the cache
// must keep and drop the same pages as when the lists are counted on each ask.
#include "MemoryPagesSupport.h"
#include "engine/storage/file/KVXPage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Pages kept in memory instead of a file.
class MemoryPages : public filetest::RecordingPages {
public:
    int32_t CountedByWalk() const {
        int32_t n = 0;
        for (const auto& entry : SessionPages) n += entry->DirtyPages.Count();
        return n;
    }
};

struct SwitchScope {
    bool old = TKVXPageManager::CountsChangedPagesEachAsk;
    explicit SwitchScope(bool on) { TKVXPageManager::CountsChangedPagesEachAsk = on; }
    ~SwitchScope() { TKVXPageManager::CountsChangedPagesEachAsk = old; }
};

// One random run of new pages, reads, changes, commits and rollbacks by three sessions over a
// cache with a dirty-page budget (so pages spill and come back); after each step the
// cache's page numbers, the pages read, and the total against the lists.
std::vector<std::string> TraceRun(uint32_t seed, int32_t budget, bool countEachAsk) {
    SwitchScope scope(countEachAsk);
    std::vector<std::string> trace;
    MemoryPages pm;
    // Above the clean pages kept in any case, so that the changed pages narrow the room.
    pm.CacheCapacity = 100;
    pm.DirtyPageBudget = budget;
    std::mt19937 random(seed);
    std::vector<int32_t> pages;
    for (int i = 0; i < 160; ++i) {
        TKVXPage* p = pm.NewPage(9, KVXPageType::TableRecord);
        p->Data()[0] = static_cast<uint8_t>(i);
        pages.push_back(p->PageNo);
        pm.ReleasePage(p);
    }
    pm.Commit(9);
    for (int step = 0; step < 1500; ++step) {
        const int32_t session = 1 + static_cast<int32_t>(random() % 3);
        const uint32_t what = random() % 40;
        const int32_t pageNo = pages[random() % pages.size()];
        std::string line = std::to_string(what) + ":";
        if (what < 20) {
            TKVXPage* p = pm.GetPage(session, pageNo, KVXPageType::Any);
            line += std::to_string(p->Data()[0]);
            pm.ReleasePage(p);
        } else if (what < 38) {
            TKVXPage* p = pm.GetPage(session, pageNo, KVXPageType::Any);
            p->Data()[0] = static_cast<uint8_t>(random());
            p->Dirty = true;
            pm.ReleasePage(p);
        } else if (what == 38) {
            pm.Commit(session);
        } else {
            pm.PageManagerRollback(session);
        }
        EXPECT_EQ(pm.ChangedPagesInMemory(), pm.CountedByWalk()) << "step " << step;
        std::set<int32_t> cached;
        for (int32_t i = 0; i < pm.CachedPages.Count(); ++i) cached.insert(pm.CachedPages.Keys(i));
        for (int32_t n : cached) line += " " + std::to_string(n);
        trace.push_back(line);
    }
    for (int32_t session = 1; session <= 3; ++session) pm.PageManagerRollback(session);
    EXPECT_EQ(pm.ChangedPagesInMemory(), 0);
    return trace;
}

TEST(ChangedPagesCountTest, TotalFollowsTheListsAndTheCacheKeepsWhatCountingEachAskKeeps) {
    for (int32_t budget : {0, 40, 120}) {
        for (uint32_t seed : {1u, 7u, 42u}) {
            SCOPED_TRACE("budget " + std::to_string(budget) + " seed " + std::to_string(seed));
            const std::vector<std::string> counted = TraceRun(seed, budget, true);
            const std::vector<std::string> running = TraceRun(seed, budget, false);
            ASSERT_EQ(counted.size(), running.size());
            for (size_t i = 0; i < counted.size(); ++i) ASSERT_EQ(running[i], counted[i]) << "step " << i;
        }
    }
}

} // namespace
