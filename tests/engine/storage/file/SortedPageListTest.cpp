// The sorted page list against a plain model (page-number order, ticks, least recent page), and
// a commit whose write fails part-way, which must keep exactly the pages not yet written.
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/file/KVXPage.h"
#include "support/EngineErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

class MemoryPages : public TKVXPageManager {
public:
    MemoryPages() {
        // The three sizes must agree: 40 bytes of header and 88 of data fill the 128-byte page.
        PageSize = 128;
        PageHeaderSize = 40;
        PageDataSize = 88;
    }
    int32_t next = 0;
    // Writes still allowed before one raises; a negative value never fails.
    int32_t writesBeforeFailure = -1;
    std::vector<int32_t> written;

    void AllocatePageNo(TKVXPage* page) override {
        page->PageNo = next++;
        page->AllocBuffer();
    }
    void FreePageNo(int32_t) override {}
    bool ReadPage(TKVXPage* page) override {
        if (!page->Buffer) page->AllocBuffer();
        return true;
    }
    void WritePage(TKVXPage* page) override {
        // Raises before the page is recorded, so `written` holds only writes that succeeded. The
        // counter stays at 0, so further writes fail too until a test resets it.
        if (writesBeforeFailure == 0) RaiseKVX(10469, "write failed");
        if (writesBeforeFailure > 0) --writesBeforeFailure;
        written.push_back(page->PageNo);
    }
};

// What the list must report: page number -> tick, ticks counted by every add and touch.
struct Model {
    std::map<int32_t, int64_t> ticks;
    int64_t tick = 0;

    // Needs at least one entry, since it dereferences the first. Ticks are never reused, so there
    // are no ties.
    int32_t LeastRecent() const {
        auto best = ticks.begin();
        for (auto it = ticks.begin(); it != ticks.end(); ++it)
            if (it->second < best->second) best = it;
        return best->first;
    }
};

TEST(SortedPageListTest, MatchesAModelThroughRandomChanges) {
    MemoryPages owner;
    std::vector<std::unique_ptr<TKVXPage>> pages;
    for (int32_t n = 0; n < 24; ++n) {
        pages.push_back(std::make_unique<TKVXPage>(&owner));
        // Numbers 0, 3, 6 up to 69 are distinct.
        pages.back()->PageNo = n * 3;
    }
    TKVXSortedPageList list;
    Model model;
    // The fixed seed repeats the same sequence of changes on each run, so a reported round and
    // step can be reached again.
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        for (int step = 0; step < 60; ++step) {
            TKVXPage* page = pages[random() % pages.size()].get();
            const bool present = model.ticks.count(page->PageNo) > 0;
            const uint32_t op = random() % 10;
            // An op of 0 to 3 on a present page falls through to the touch below; 4 to 6 on an
            // absent page changes nothing.
            if (op < 4 && !present) {
                list.Add(page);
                model.ticks[page->PageNo] = ++model.tick;
            } else if (op < 7 && present) {
                list.Touch(page);
                model.ticks[page->PageNo] = ++model.tick;
            } else if (op == 7 && present) {
                list.Delete(page->PageNo);
                model.ticks.erase(page->PageNo);
            } else if (op == 8) {
                // The first entries leave at once (a commit that wrote them).
                const int32_t n = static_cast<int32_t>(random() % 3);
                // n can exceed the count: with one entry and n = 2, the list must simply end up
                // empty, as the model does.
                list.DeleteFirst(n);
                for (int32_t i = 0; i < n && !model.ticks.empty(); ++i) model.ticks.erase(model.ticks.begin());
            } else if (op == 9 && step % 10 == 0) {
                const int32_t n = static_cast<int32_t>(random() % 3);
                // Shrinking cuts from the high end: five entries with n = 2 become three, losing
                // the two largest page numbers whatever their recency.
                list.SetCount(std::max<int32_t>(0, list.Count() - n));
                for (int32_t i = 0; i < n && !model.ticks.empty(); ++i) model.ticks.erase(std::prev(model.ticks.end()));
            }
            ASSERT_EQ(list.Count(), static_cast<int32_t>(model.ticks.size()));
            int32_t i = 0;
            // The map iterates in ascending page number, so position i in the list must hold the
            // i-th smallest.
            for (const auto& [pageNo, tick] : model.ticks) {
                ASSERT_EQ(list.Keys(i), pageNo);
                ASSERT_EQ(list.Items(i++)->PageNo, pageNo);
            }
            if (model.ticks.empty()) {
                ASSERT_EQ(list.LeastRecent(), nullptr);
            } else {
                TKVXPage* oldest = list.LeastRecent();
                ASSERT_NE(oldest, nullptr);
                ASSERT_EQ(oldest->PageNo, model.LeastRecent()) << "round " << round << " step " << step;
                // Nothing is older than the least recent page.
                ASSERT_EQ(list.NextOlder(), nullptr);
            }
        }
        // Every entry's recency, not only the oldest one's: empty the list oldest first, as an
        // over-full cache does, now and then.
        if (round % 3 == 0) {
            while (!model.ticks.empty()) {
                TKVXPage* oldest = list.LeastRecent();
                ASSERT_NE(oldest, nullptr);
                ASSERT_EQ(oldest->PageNo, model.LeastRecent()) << "round " << round;
                list.Delete(oldest->PageNo);
                model.ticks.erase(oldest->PageNo);
            }
            ASSERT_EQ(list.Count(), 0);
        }
    }
    list.SetCount(0);
}

TEST(SortedPageListTest, RefusesWhatItDoesNotHold) {
    MemoryPages owner;
    TKVXPage a(&owner), b(&owner);
    a.PageNo = 4;
    b.PageNo = 9;
    TKVXSortedPageList list;
    // Deleting from an empty list and deleting an absent page from a filled one are expected to
    // give different errors, 20165 and 20166.
    quortest::ExpectNative(20165, [&] { list.Delete(4); });
    list.Add(&a);
    quortest::ExpectNative(20166, [&] { list.Delete(9); });
    quortest::ExpectNative(20167, [&] { list.Touch(&b); });
    // The refused calls must leave the list as it was, with `a` its only page and `b` not slipped
    // in by the touch.
    EXPECT_EQ(list.LeastRecent(), &a);
    list.Clear();
    EXPECT_EQ(list.LeastRecent(), nullptr);
}

TEST(SortedPageListTest, CommitThatFailsPartWayKeepsTheUnwrittenPages) {
    MemoryPages pm;
    for (int i = 0; i < 6; ++i) pm.ReleasePage(pm.NewPage(1, KVXPageType::TableRecord));
    // Pages 0 and 1 are written as the counter goes 2, 1, 0; the write of page 2 then raises.
    pm.writesBeforeFailure = 2;
    quortest::ExpectNative(10469, [&] { pm.Commit(1); });
    EXPECT_EQ(pm.written, (std::vector<int32_t>{0, 1}));
    TKVXPageManager::TSessionPages* entry = pm.FindSession(1);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->DirtyPages.Count(), 4);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(entry->DirtyPages.Keys(i), i + 2);
    // Without this the counter would still be 0 and the second commit would fail at its first
    // write.
    pm.writesBeforeFailure = -1;
    pm.Commit(1);
    // `written` accumulates over both commits, so 0 and 1 appearing once shows that the retry did
    // not write them again.
    EXPECT_EQ(pm.written, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    // The entry found before the second commit is read again here, so the test relies on the
    // commit keeping the session's entry in place.
    EXPECT_EQ(entry->DirtyPages.Count(), 0);
}

} // namespace
