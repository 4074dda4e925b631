// The page cache and the per-session page lists, over a page manager that keeps its pages in
// memory and records what the cache asks of it.
#include "MemoryPagesSupport.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/file/KVXPage.h"
#include "engine/storage/file/KVXSpillFile.h"
#include "support/EngineErrors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

using filetest::RecordingPages;

using quortest::NativeErrorOf;

TEST(PageCacheTest, SessionsSeeTheirOwnChangesUntilCommit) {
    RecordingPages pm;
    int32_t n = pm.Committed('A');
    pm.Change(1, n, 'B');
    EXPECT_EQ(pm.Read(1, n), 'B');
    EXPECT_EQ(pm.Read(2, n), 'A');
    pm.Commit(1);
    EXPECT_EQ(pm.Read(2, n), 'B');
    EXPECT_EQ(pm.stored[n][40], 'B');
}

TEST(PageCacheTest, CommitFreesFirstThenWritesInAscendingOrder) {
    RecordingPages pm;
    int32_t p0 = pm.Committed(1);
    int32_t p1 = pm.Committed(2);
    int32_t p2 = pm.Committed(3);
    pm.Change(5, p2, 30);
    pm.Change(5, p0, 10);
    TKVXPage* fresh = pm.NewPage(5, KVXPageType::TableBlob);
    int32_t p3 = fresh->PageNo;
    pm.ReleasePage(fresh);
    pm.MarkPageFreed(5, p1);
    pm.Commit(5);
    EXPECT_EQ(pm.freed, std::vector<int32_t>({p1}));
    EXPECT_EQ(pm.written, std::vector<int32_t>({p0, p2, p3}));
    EXPECT_FALSE(pm.SessionHasChanges(5));
}

TEST(PageCacheTest, RollbackGivesBackNewPagesAndKeepsFreedOnes) {
    RecordingPages pm;
    int32_t kept = pm.Committed(1);
    pm.Change(3, kept, 2);
    TKVXPage* fresh = pm.NewPage(3, KVXPageType::TableRecord);
    int32_t added = fresh->PageNo;
    pm.ReleasePage(fresh);
    pm.MarkPageFreed(3, kept);
    pm.PageManagerRollback(3);
    EXPECT_EQ(pm.freed, std::vector<int32_t>({added}));
    EXPECT_TRUE(pm.used.count(kept));
    EXPECT_TRUE(pm.written.empty());
    EXPECT_EQ(pm.Read(3, kept), 1);
    pm.Commit(3);
    EXPECT_TRUE(pm.written.empty()) << "nothing left to write after the rollback";
}

TEST(PageCacheTest, NewPagesHoldsARunOrOnAFailureNoneOfIt) {
    RecordingPages pm;
    TKVXPage* run[4] = {};
    pm.NewPages(2, KVXPageType::TableBlob, 4, run);
    std::set<int32_t> numbers;
    for (TKVXPage* p : run) {
        EXPECT_EQ(p->RefCount, 1);
        EXPECT_EQ(p->PageType(), static_cast<int16_t>(KVXPageType::TableBlob));
        numbers.insert(p->PageNo);
        pm.ReleasePage(p);
    }
    EXPECT_EQ(numbers.size(), 4u);
    pm.Commit(2);

    // The third number is refused: the two taken are let go and freed by the next commit.
    pm.failAllocAt = 3;
    TKVXPage* failed[5] = {};
    EXPECT_EQ(NativeErrorOf([&] { pm.NewPages(3, KVXPageType::TableBlob, 5, failed); }), 20231);
    EXPECT_EQ(pm.FindSession(3)->HeldPages, 0);
    EXPECT_EQ(pm.FindSession(3)->FreedPages.Count(), 2);
    const size_t usedBefore = pm.used.size();
    pm.Commit(3);
    EXPECT_EQ(pm.used.size(), usedBefore - 2);
    EXPECT_EQ(pm.used.size(), 4u);
}

TEST(PageCacheTest, NeighbouringPagesOfABlobValueGoInOneWrite) {
    // 40 pages: a BLOB value of about 160 KiB on pages of 4 KiB.
    RecordingPages pm;
    TKVXPage* run[40] = {};
    pm.NewPages(1, KVXPageType::TableBlob, 40, run);
    for (TKVXPage* p : run) pm.ReleasePage(p);
    pm.Commit(1);
    ASSERT_EQ(pm.runs.size(), 1u);
    EXPECT_EQ(pm.runs[0].size(), 40u);
}

TEST(PageCacheTest, HeldPagesRefuseOtherSessionsCommitAndRollback) {
    RecordingPages pm;
    int32_t n = pm.Committed(1);
    TKVXPage* held = pm.GetPage(1, n, KVXPageType::Any);
    EXPECT_EQ(NativeErrorOf([&] { pm.GetPage(2, n, KVXPageType::Any); }), 20090);
    pm.Change(1, pm.Committed(2), 7); // the session has something to commit
    EXPECT_EQ(NativeErrorOf([&] { pm.Commit(1); }), 20152);
    pm.ReleasePage(held);
    pm.Commit(1);

    TKVXPage* fresh = pm.NewPage(1, KVXPageType::TableRecord);
    EXPECT_EQ(NativeErrorOf([&] { pm.Commit(1); }), 20086);
    EXPECT_EQ(NativeErrorOf([&] { pm.PageManagerRollback(1); }), 20088);
    pm.ReleasePage(fresh);
    pm.Commit(1);
    EXPECT_EQ(NativeErrorOf([&] { pm.GetPage(-1, n, KVXPageType::Any); }), 20186);
}

TEST(PageCacheTest, CacheKeepsTheMostRecentlyUsedPages) {
    RecordingPages pm;
    int32_t a = pm.Committed(1);
    int32_t b = pm.Committed(2);
    int32_t c = pm.Committed(3);
    pm.DropCache(); // start cold: commit left the written pages in the cache
    pm.CacheCapacity = 2;
    pm.Read(1, a);
    pm.Read(1, b);
    pm.Read(1, c);
    EXPECT_EQ(pm.CachedPages.Count(), 2);
    EXPECT_EQ(pm.CachedPages.Find(a), nullptr);
    pm.Read(1, b); // b is now the most recent
    pm.Read(1, a);
    EXPECT_NE(pm.CachedPages.Find(a), nullptr);
    EXPECT_NE(pm.CachedPages.Find(b), nullptr);
    EXPECT_EQ(pm.CachedPages.Find(c), nullptr);
}

// In a cache big enough for a probation, pages used again (after other pages came in) outlast a
// stream of pages used once each, which least-recently-used order alone would let push them out;
// pages fetched again only within one use stay on probation. A new set of pages used again and
// again takes the place of the old one once that is no longer used: within four rounds, or
// where the cache remembers the pages it let go of within sixty (its protected pages stay until
// four cache-fulls of pages came in without a touch, and most of the new set is found).
TEST(PageCacheTest, PagesUsedAgainOutlastAStreamOfPagesUsedOnce) {
    for (const bool forget : {true, false}) {
        TKVXPageCache::ForgetsEvictedPages = forget;
        RecordingPages pm;
        std::vector<int32_t> hot, once, next;
        for (int i = 0; i < 60; ++i) hot.push_back(pm.Committed(1));
        const int32_t between = pm.Committed(4);
        for (int i = 0; i < 300; ++i) once.push_back(pm.Committed(2));
        for (int i = 0; i < 170; ++i) next.push_back(pm.Committed(3));
        pm.DropCache();
        pm.CacheCapacity = 200; // 20 pages on probation, 180 protected at most
        auto readAll = [&](const std::vector<int32_t>& pages, int times) {
            for (int32_t n : pages)
                for (int t = 0; t < times; ++t) pm.Read(1, n);
        };
        auto cached = [&](const std::vector<int32_t>& pages) {
            return std::count_if(pages.begin(), pages.end(),
                                 [&](int32_t n) { return pm.CachedPages.Find(n) != nullptr; });
        };
        readAll(hot, 1);
        pm.Read(1, between);
        readAll(hot, 1);
        EXPECT_EQ(pm.CachedPages.ProtectedCount(), 60);
        readAll(once, 3); // fetched three times each, within one use
        EXPECT_EQ(pm.CachedPages.Count(), 200);
        EXPECT_EQ(pm.CachedPages.ProtectedCount(), 60);
        EXPECT_EQ(cached(hot), 60);
        EXPECT_EQ(cached(once), 140) << "the stream keeps only the rest of the cache";
        pm.reads = 0;
        readAll(hot, 1);
        EXPECT_EQ(pm.reads, 0);
        for (int round = 0; round < (forget ? 4 : 60); ++round) readAll(next, 1);
        TKVXPageCache::ForgetsEvictedPages = false;
        EXPECT_EQ(cached(next), 170);
        EXPECT_LE(cached(hot), 30) << "the old set goes back on probation and out";
        EXPECT_LE(pm.CachedPages.ProtectedCount(), 180);
    }
}

// Pages used again only after more pages came and went than the cache holds (an index's leaves
// that each run of a report's look-ups reads in the same order, with record pages read once
// between): plain recency lets each push out the one needed next, so no run finds any. With
// the numbers of pages let go of remembered, those that come back are protected while there is
// room, and later runs find them; the record pages read once never take their place.
TEST(PageCacheTest, PagesUsedAgainAfterTheCacheTurnedOverAreKeptInPart) {
    for (const bool forget : {false, true}) {
        TKVXPageCache::ForgetsEvictedPages = forget;
        RecordingPages pm;
        std::vector<int32_t> leaves, records;
        for (int i = 0; i < 260; ++i) leaves.push_back(pm.Committed(1));
        for (int i = 0; i < 5 * 260; ++i) records.push_back(pm.Committed(2));
        pm.DropCache();
        pm.CacheCapacity = 200; // 20 pages on probation, 180 protected at most
        std::vector<int> readsPerRun;
        for (int run = 0; run < 5; ++run) {
            pm.reads = 0;
            for (int i = 0; i < 260; ++i) {
                pm.Read(1, leaves[i]);
                pm.Read(1, records[run * 260 + i]);
            }
            readsPerRun.push_back(pm.reads);
        }
        TKVXPageCache::ForgetsEvictedPages = false;
        if (forget) {
            for (int run = 0; run < 5; ++run) EXPECT_EQ(readsPerRun[run], 520) << "run " << run;
            continue;
        }
        EXPECT_EQ(readsPerRun[0], 520);
        // Every leaf and record page is read at the second run: the leaves come back protected.
        EXPECT_EQ(readsPerRun[1], 520);
        for (int run = 2; run < 5; ++run)
            EXPECT_LE(readsPerRun[run], 260 + 260 - 170) << "run " << run << ": most protected leaves are found";
        EXPECT_GE(pm.CachedPages.ProtectedCount(), 170);
    }
}

// A read into a full cache may take over the least recent page's object and buffers: every
// read must still see its own page's bytes, and a page someone holds must never be the one
// taken over, however often the cache turns over while it is held.
TEST(PageCacheTest, ReadsIntoAFullCacheNeverShowAnotherPagesBytes) {
    RecordingPages pm;
    std::vector<int32_t> pages;
    for (uint8_t mark = 1; mark <= 6; ++mark) pages.push_back(pm.Committed(mark));
    pm.DropCache();
    pm.CacheCapacity = 3;
    TKVXPage* held = pm.GetPage(1, pages[0], KVXPageType::Any); // the least recent, held throughout
    std::mt19937 random(11);
    for (int i = 0; i < 200; ++i) {
        const size_t k = random() % pages.size();
        ASSERT_EQ(pm.Read(1, pages[k]), k + 1) << "read " << i;
        ASSERT_LE(pm.CachedPages.Count(), pm.CacheCapacity + 1);
    }
    EXPECT_EQ(held->PageNo, pages[0]);
    EXPECT_EQ(held->Data()[0], 1);
    EXPECT_EQ(pm.CachedPages.Find(pages[0]), held);
    pm.ReleasePage(held);
    // A session's changed page is not cached, so no read can take it over.
    pm.Change(2, pages[1], 77);
    for (size_t k = 2; k < pages.size(); ++k) EXPECT_EQ(pm.Read(1, pages[k]), k + 1);
    EXPECT_EQ(pm.Read(2, pages[1]), 77);
    EXPECT_EQ(pm.Read(1, pages[1]), 2);
}

// A commit into a full cache keeps the pages it wrote, in place of the least recent pages that
// nobody holds, and the cache stays within its capacity.
TEST(PageCacheTest, CommitIntoAFullCacheKeepsTheWrittenPages) {
    RecordingPages pm;
    int32_t a = pm.Committed(1);
    int32_t b = pm.Committed(2);
    int32_t c = pm.Committed(3);
    pm.DropCache();
    pm.CacheCapacity = 2;
    pm.Read(1, a);
    TKVXPage* held = pm.GetPage(1, b, KVXPageType::Any); // b is held through the commit
    pm.Change(2, c, 30);
    pm.Commit(2);
    EXPECT_EQ(pm.CachedPages.Count(), 2);
    EXPECT_NE(pm.CachedPages.Find(c), nullptr) << "the written page stays";
    EXPECT_EQ(pm.CachedPages.Find(b), held) << "a held page is never the one that goes";
    EXPECT_EQ(pm.CachedPages.Find(a), nullptr) << "the least recent unheld page went";
    pm.ReleasePage(held);
    EXPECT_EQ(pm.Read(1, c), 30);
}

TEST(PageCacheTest, PageTypeIsCheckedWhenThePageComesFromStorage) {
    RecordingPages pm;
    int32_t n = pm.Committed(1, KVXPageType::TableIndex);
    pm.DropCache();
    EXPECT_EQ(NativeErrorOf([&] { pm.GetPage(1, n, KVXPageType::TableRecord); }), 20153);
    EXPECT_EQ(pm.CachedPages.Find(n), nullptr) << "a refused page must not stay cached";
    pm.ReleasePage(pm.GetPage(1, n, KVXPageType::TableIndex));
    TKVXPage* again = pm.GetPage(1, n, KVXPageType::TableRecord);
    EXPECT_EQ(again->PageType(), static_cast<int16_t>(KVXPageType::TableIndex));
    pm.ReleasePage(again);
}

TEST(PageCacheTest, PageThatFailsToReadIsNotCached) {
    RecordingPages pm;
    int32_t n = pm.Committed(42);
    pm.DropCache();
    pm.failingReads = 1;
    EXPECT_EQ(NativeErrorOf([&] { pm.GetPage(1, n, KVXPageType::TableRecord); }), 20291);
    EXPECT_EQ(pm.CachedPages.Find(n), nullptr);
    EXPECT_EQ(pm.Read(1, n), 42);
}

TEST(PageCacheTest, PageDroppedFromTheCacheWhileHeldGoesAtItsRelease) {
    RecordingPages pm;
    int32_t n = pm.Committed(1);
    pm.Change(1, n, 5);
    TKVXPage* reader = pm.GetPage(2, n, KVXPageType::Any); // the stored version, cached
    EXPECT_EQ(reader->Data()[0], 1);
    pm.Commit(1); // the committed copy replaces the one session 2 still holds
    EXPECT_NE(pm.CachedPages.Find(n), reader);
    EXPECT_EQ(reader->Data()[0], 1);
    pm.ReleasePage(reader); // freed here; the address sanitizer sees any later use
    EXPECT_EQ(pm.Read(2, n), 5);
}

TEST(PageCacheTest, ResizeKeepsContentsAndRefusesShrinking) {
    RecordingPages pm;
    TKVXPage* p = pm.NewPage(1, KVXPageType::TableIndex);
    p->Data()[10] = 77;
    p->Resize(400);
    EXPECT_EQ(p->Data()[10], 77);
    EXPECT_EQ(p->BufferSize, 400);
    EXPECT_EQ(NativeErrorOf([&] { p->Resize(100); }), 20039);
    pm.ReleasePage(p);
    pm.PageManagerRollback(1);
}

} // namespace

namespace {

// `count` page objects of `owner`, the n-th numbered numberOf(n).
template <class NumberOf>
std::vector<std::unique_ptr<TKVXPage>> NumberedPages(TKVXPageManager& owner, int32_t count, NumberOf numberOf) {
    std::vector<std::unique_ptr<TKVXPage>> pages;
    for (int32_t n = 0; n < count; ++n) {
        pages.push_back(std::make_unique<TKVXPage>(&owner));
        pages.back()->PageNo = numberOf(n);
    }
    return pages;
}

// The cache's own structure against a plain model through random adds, deletes and touches:
// every page found by its number, none found after its delete, positions that name every page
// once, and the recency order (least recent first) of a list where each add and touch moves the
// page to the end; a page that is not in the cache cannot be touched. The page numbers mix runs
// with multiples of a power of two.
TEST(PageCacheStructureTest, MatchesAModelThroughRandomChanges) {
    RecordingPages owner;
    const std::vector<std::unique_ptr<TKVXPage>> pages =
        NumberedPages(owner, 300, [](int32_t n) { return (n % 3 == 0) ? n * 1024 : n * 7 + 1; });
    TKVXPageCache cache;
    std::vector<int32_t> recency; // page numbers, least recent first
    std::mt19937 random(31);
    for (int step = 0; step < 20000; ++step) {
        TKVXPage* page = pages[random() % pages.size()].get();
        const auto it = std::find(recency.begin(), recency.end(), page->PageNo);
        const bool cached = it != recency.end();
        switch (random() % 4) {
        case 0:
        case 1:
            if (cached) {
                cache.Touch(page);
                recency.erase(it);
            } else {
                // A page that left keeps the slot it had as a hint; the cache must not trust it.
                EXPECT_EQ(NativeErrorOf([&] { cache.Touch(page); }), 20167) << "step " << step;
                cache.Add(page);
            }
            recency.push_back(page->PageNo);
            break;
        case 2:
            if (cached) {
                cache.Delete(page->PageNo);
                recency.erase(it);
            } else {
                EXPECT_EQ(NativeErrorOf([&] { cache.Delete(page->PageNo); }), 20166);
            }
            break;
        default:
            EXPECT_EQ(cache.Find(page->PageNo), cached ? page : nullptr) << "step " << step;
        }
        if (step % 97 == 0 || step == 19999) {
            ASSERT_EQ(cache.Count(), static_cast<int32_t>(recency.size()));
            std::vector<int32_t> byPosition;
            for (int32_t i = 0; i < cache.Count(); ++i) {
                ASSERT_EQ(cache.Items(i)->PageNo, cache.Keys(i));
                ASSERT_EQ(cache.Find(cache.Keys(i)), cache.Items(i));
                byPosition.push_back(cache.Keys(i));
            }
            std::sort(byPosition.begin(), byPosition.end());
            std::vector<int32_t> expected = recency;
            std::sort(expected.begin(), expected.end());
            ASSERT_EQ(byPosition, expected);
            std::vector<int32_t> order;
            for (TKVXPage* p = cache.Oldest(); p; p = cache.Newer(p)) order.push_back(p->PageNo);
            ASSERT_EQ(order, recency) << "step " << step;
        }
    }
    cache.Clear();
    EXPECT_EQ(cache.Count(), 0);
    EXPECT_EQ(cache.Oldest(), nullptr);
    EXPECT_EQ(cache.Find(pages[0]->PageNo), nullptr);
}

// With protection on, the recency order against a model of its two parts through random adds,
// touches, deletes, sorts and changes of the limit: probation then protected pages, each least
// recent first; a page touched once `correlated` pages came in after it (on probation) becomes
// protected; over the limit, or untouched while `stale` pages came in, the least recent protected
// page goes back as probation's newest. Then again with the numbers of the last 16 pages let go
// of for room remembered (deletes for room noted as the page manager notes them): a page added
// while its number is remembered comes in protected where the protected part has room, else on
// probation, and its number is forgotten either way; protected pages then stay for 120 pages
// coming in without a touch.
class ProtectionModelTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(ProtectionModelTest, ProtectionMatchesAModelOfProbationAndProtectedPages) {
    // The model moves every touched protected page to the newest end.
    struct MoveEvery {
        MoveEvery() { TKVXPageCache::MovesEveryTouchedPage = true; }
        ~MoveEvery() { TKVXPageCache::MovesEveryTouchedPage = false; }
    } moveEvery;
    const int32_t remembered = GetParam();
    RecordingPages owner;
    const std::vector<std::unique_ptr<TKVXPage>> pages =
        NumberedPages(owner, 120, [](int32_t n) { return (n % 4 == 0) ? n * 512 : n * 5 + 3; });
    TKVXPageCache cache;
    std::vector<int32_t> probation, protectedPages; // least recent first
    std::map<int32_t, uint32_t> from;
    uint32_t added = 0;
    int32_t limit = 30;
    const uint32_t correlated = 5;
    cache.SetProtection(limit, correlated, 60);
    // Remembering, protected pages stay for twice as long without a touch.
    const uint32_t stale = remembered > 0 ? 120 : 60;
    cache.RememberEvicted(remembered, stale);
    // The model of the remembered numbers: the count of notes when each was last noted; one
    // noted more than `remembered` notes ago is forgotten.
    std::map<int32_t, int64_t> notedAt;
    int64_t notes = 0;
    int64_t returned = 0;
    std::mt19937 random(5);
    auto erase = [](std::vector<int32_t>& v, int32_t n) {
        const auto it = std::find(v.begin(), v.end(), n);
        if (it == v.end()) return false;
        v.erase(it);
        return true;
    };
    for (int step = 0; step < 30000; ++step) {
        TKVXPage* page = pages[random() % pages.size()].get();
        const int32_t n = page->PageNo;
        const bool onProbation = std::count(probation.begin(), probation.end(), n) != 0;
        const bool isProtected = std::count(protectedPages.begin(), protectedPages.end(), n) != 0;
        switch (random() % 16) {
        case 0:
            if (onProbation || isProtected) {
                cache.Delete(n);
                erase(probation, n) || erase(protectedPages, n);
                // Every other delete is one for room.
                if (random() % 2 == 0) {
                    cache.NoteEvicted(n);
                    if (remembered > 0) notedAt[n] = ++notes;
                }
            }
            break;
        case 1:
            if (random() % 20 == 0) {
                cache.SortByPageNo();
                probation.insert(probation.end(), protectedPages.begin(), protectedPages.end());
                protectedPages.clear();
                std::sort(probation.begin(), probation.end());
                for (int32_t p : probation) from[p] = added;
            } else if (random() % 20 == 0) {
                // A lower limit takes effect at the next touches that promote.
                limit = 10 + static_cast<int32_t>(random() % 40);
                cache.SetProtection(limit, correlated, 60);
            }
            break;
        default:
            if (!onProbation && !isProtected) {
                cache.Add(page);
                from[n] = ++added;
                const auto noted = notedAt.find(n);
                const bool returning = noted != notedAt.end() && noted->second > notes - remembered;
                if (noted != notedAt.end()) notedAt.erase(noted);
                if (returning && static_cast<int32_t>(protectedPages.size()) < limit) {
                    protectedPages.push_back(n);
                    ++returned;
                } else {
                    probation.push_back(n);
                }
                if (!protectedPages.empty() && added - from[protectedPages.front()] > stale) {
                    const int32_t back = protectedPages.front();
                    protectedPages.erase(protectedPages.begin());
                    probation.push_back(back);
                    from[back] = added;
                }
            } else {
                cache.Touch(page);
                if (isProtected) {
                    erase(protectedPages, n);
                    protectedPages.push_back(n);
                    from[n] = added;
                } else if (added - from[n] < correlated) {
                    erase(probation, n);
                    probation.push_back(n);
                } else {
                    erase(probation, n);
                    protectedPages.push_back(n);
                    from[n] = added;
                    if (static_cast<int32_t>(protectedPages.size()) > limit) {
                        const int32_t back = protectedPages.front();
                        protectedPages.erase(protectedPages.begin());
                        probation.push_back(back);
                        from[back] = added;
                    }
                }
            }
        }
        if (step % 61 == 0 || step == 29999) {
            std::vector<int32_t> expected = probation;
            expected.insert(expected.end(), protectedPages.begin(), protectedPages.end());
            std::vector<int32_t> order;
            for (TKVXPage* p = cache.Oldest(); p; p = cache.Newer(p)) order.push_back(p->PageNo);
            ASSERT_EQ(order, expected) << "step " << step;
            ASSERT_EQ(cache.ProtectedCount(), static_cast<int32_t>(protectedPages.size())) << "step " << step;
            for (int32_t p : expected) ASSERT_NE(cache.Find(p), nullptr) << "step " << step;
        }
    }
    if (remembered > 0) {
        EXPECT_GT(returned, 100) << "pages should come back while remembered";
    }
}

INSTANTIATE_TEST_SUITE_P(Remembered, ProtectionModelTest, ::testing::Values(0, 16));

// Protected pages touched a short while after they were made the newest stay where they are,
// against every touched page made the newest (TKVXPageCache::MovesEveryTouchedPage): through
// random adds and touches of a few hot pages and many others, with the least recent page let go
// of for room, a protected page stands behind fewer pages used before it than an eighth of the
// protected limit (none the old way), and pages do stay (the same page numbers both ways
// otherwise would prove nothing). Then a stream of pages used once, three cache-fulls, leaves
// every hot page cached either way.
TEST(PageCacheStructureTest, ProtectedPagesLeftInPlaceStandBehindFewPagesUsedBefore) {
    struct Restore {
        ~Restore() { TKVXPageCache::MovesEveryTouchedPage = false; }
    } restore;
    RecordingPages owner;
    const std::vector<std::unique_ptr<TKVXPage>> pages =
        NumberedPages(owner, 800, [](int32_t n) { return (n % 5 == 0) ? 100000 + n * 256 : n * 3 + 2; });
    constexpr int32_t kRoom = 120, kLimit = 80, kHot = 30;
    constexpr int32_t kKeptInPlace = kLimit / 8;
    for (const bool everyMoved : {false, true}) {
        TKVXPageCache::MovesEveryTouchedPage = everyMoved;
        TKVXPageCache cache;
        cache.SetProtection(kLimit, 4, 400);
        std::map<int32_t, int64_t> lastUse;
        int64_t clock = 0;
        int32_t mostBehind = 0;
        std::mt19937 random(everyMoved ? 77 : 78);
        auto use = [&](TKVXPage* page) {
            if (cache.Find(page->PageNo)) {
                cache.Touch(page);
            } else {
                if (cache.Count() >= kRoom) {
                    const int32_t oldest = cache.Oldest()->PageNo;
                    cache.Delete(oldest);
                    lastUse.erase(oldest);
                }
                cache.Add(page);
            }
            lastUse[page->PageNo] = ++clock;
        };
        for (int step = 0; step < 20000; ++step) {
            // Half of the uses on the hot pages, the others over 400 pages.
            const size_t at = random() % 2 ? random() % kHot : kHot + random() % 400;
            use(pages[at].get());
            if (step % 53 != 0) continue;
            std::vector<int32_t> order;
            for (TKVXPage* p = cache.Oldest(); p; p = cache.Newer(p)) order.push_back(p->PageNo);
            ASSERT_EQ(static_cast<int32_t>(order.size()), cache.Count());
            for (size_t i = order.size() - static_cast<size_t>(cache.ProtectedCount()); i < order.size(); ++i) {
                int32_t behind = 0;
                for (size_t j = i + 1; j < order.size(); ++j) behind += lastUse[order[j]] < lastUse[order[i]];
                ASSERT_LT(behind, everyMoved ? 1 : kKeptInPlace) << "step " << step << ", page " << order[i];
                mostBehind = std::max(mostBehind, behind);
            }
        }
        if (!everyMoved) {
            EXPECT_GT(mostBehind, 0) << "touched pages should have been left in place";
        }
        EXPECT_GE(cache.ProtectedCount(), kHot);
        // The hot pages once more, then the stream.
        for (int32_t i = 0; i < kHot; ++i) use(pages[static_cast<size_t>(i)].get());
        for (size_t i = kHot + 400; i < kHot + 400 + 3 * kRoom; ++i) use(pages[i].get());
        for (int32_t i = 0; i < kHot; ++i)
            EXPECT_NE(cache.Find(pages[static_cast<size_t>(i)]->PageNo), nullptr) << "hot page " << i;
    }
}

// The numbers remembered against a plain model through random notes and takes: a number is
// found while it was noted within the last `size` notes and not taken or found since, and none is
// found exactly when the remembered ones are none.
TEST(PageCacheStructureTest, EvictedPagesRememberTheLastNotesOnly) {
    TKVXEvictedPages evicted;
    evicted.SetSize(50);
    ASSERT_EQ(evicted.Size(), 64);
    std::map<int32_t, int64_t> notedAt;
    int64_t notes = 0;
    std::mt19937 random(17);
    int64_t found = 0;
    for (int step = 0; step < 200000; ++step) {
        // Numbers that crowd the same buckets: runs and multiples of a power of two.
        const int32_t n = random() % 2 == 0 ? static_cast<int32_t>(random() % 150)
                                            : static_cast<int32_t>(random() % 150) * 4096;
        if (random() % 3 != 0) {
            evicted.Note(n);
            notedAt[n] = ++notes;
        } else {
            const auto it = notedAt.find(n);
            const bool expected = it != notedAt.end() && it->second > notes - 64;
            ASSERT_EQ(evicted.Take(n), expected) << "step " << step << " number " << n;
            if (it != notedAt.end()) notedAt.erase(it);
            found += expected;
            const bool none = std::none_of(notedAt.begin(), notedAt.end(),
                                           [&](const auto& e) { return e.second > notes - 64; });
            ASSERT_EQ(evicted.Empty(), none) << "step " << step;
        }
        if (step == 150000) {
            evicted.Clear();
            notedAt.clear();
        }
    }
    EXPECT_GT(found, 10000);
}

// Put against a Find, Delete and Add of the same pages on a second cache, through random puts,
// touches and deletes with protection on: a page of a number already cached (another object,
// or the same one) takes its entry's place and comes in as an added page would, a protected
// entry it replaces leaves the protected count, and each put returns the object it replaced.
TEST(PageCacheStructureTest, PutDoesWhatAFindDeleteAndAddDo) {
    RecordingPages owner;
    // Two objects for each number, as a clean cached copy and the changed page of a commit.
    const std::vector<std::unique_ptr<TKVXPage>> pages =
        NumberedPages(owner, 160, [](int32_t n) { return (n / 2 % 4 == 0) ? n / 2 * 256 : n / 2 * 3 + 1; });
    TKVXPageCache put, model;
    for (TKVXPageCache* cache : {&put, &model}) cache->SetProtection(25, 4, 90);
    std::map<int32_t, TKVXPage*> cached;
    std::mt19937 random(17);
    for (int step = 0; step < 20000; ++step) {
        TKVXPage* page = pages[random() % pages.size()].get();
        const int32_t n = page->PageNo;
        const auto it = cached.find(n);
        TKVXPage* before = it == cached.end() ? nullptr : it->second;
        switch (random() % 8) {
        case 0:
            if (before) {
                put.Delete(n);
                model.Delete(n);
                cached.erase(n);
            }
            break;
        case 1:
        case 2:
        case 3:
            if (before) {
                put.Touch(before);
                model.Touch(before);
            }
            break;
        default: {
            ASSERT_EQ(put.Put(page), before == page ? nullptr : before) << "step " << step;
            if (before) model.Delete(n);
            model.Add(page);
            cached[n] = page;
        }
        }
        if (step % 53 == 0 || step == 19999) {
            std::vector<TKVXPage*> got, expected;
            for (TKVXPage* p = put.Oldest(); p; p = put.Newer(p)) got.push_back(p);
            for (TKVXPage* p = model.Oldest(); p; p = model.Newer(p)) expected.push_back(p);
            ASSERT_EQ(got, expected) << "step " << step;
            ASSERT_EQ(put.ProtectedCount(), model.ProtectedCount()) << "step " << step;
            ASSERT_EQ(put.Count(), static_cast<int32_t>(cached.size()));
            for (const auto& [number, object] : cached) ASSERT_EQ(put.Find(number), object) << "step " << step;
        }
    }
}

// After a big use (a large transaction's dirty pages) the table keeps its buckets; emptying,
// sorting and trimming a few entries then empties only theirs. Round after round of small uses
// with colliding numbers must find exactly the pages of the round.
TEST(PageCacheStructureTest, SmallUsesAfterABigOneFindExactlyTheirPages) {
    RecordingPages owner;
    const std::vector<std::unique_ptr<TKVXPage>> pages =
        NumberedPages(owner, 2000, [](int32_t n) { return n * 64; });
    TKVXPageCache cache;
    for (auto& page : pages) cache.Add(page.get());
    cache.Clear();
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<TKVXPage*> used;
        for (int k = 0; k < 1 + static_cast<int>(random() % 40); ++k) {
            TKVXPage* page = pages[random() % pages.size()].get();
            if (std::find(used.begin(), used.end(), page) != used.end()) continue;
            cache.Add(page);
            used.push_back(page);
        }
        std::sort(used.begin(), used.end(), [](auto* a, auto* b) { return a->PageNo < b->PageNo; });
        switch (round % 3) {
        case 0: {
            cache.SortByPageNo();
            for (size_t i = 0; i < used.size(); ++i) ASSERT_EQ(cache.Items(static_cast<int32_t>(i)), used[i]);
            const size_t dropped = used.size() / 2;
            cache.DeleteFirst(static_cast<int32_t>(dropped));
            for (size_t i = 0; i < used.size(); ++i)
                ASSERT_EQ(cache.Find(used[i]->PageNo), i < dropped ? nullptr : used[i]) << "round " << round;
            break;
        }
        case 1:
            cache.SortByPageNo();
            for (TKVXPage* page : used) ASSERT_EQ(cache.Find(page->PageNo), page);
            break;
        default:
            for (TKVXPage* page : used) ASSERT_EQ(cache.Find(page->PageNo), page);
        }
        cache.Clear();
        ASSERT_EQ(cache.Count(), 0);
        for (int k = 0; k < 50; ++k) ASSERT_EQ(cache.Find(pages[random() % pages.size()]->PageNo), nullptr);
    }
}

// A commit of pages partly in memory and partly spilled writes each run of consecutive numbers in
// one call, whichever holds its pages; a write refused part-way leaves the pages not written for
// the next try, which writes every page's last contents exactly once.
TEST(PageCacheTest, CommitWritesSpilledAndMemoryPagesInRunsAndCanBeTriedAgain) {
    RecordingPages pm;
    pm.DirtyPageBudget = 4;
    std::vector<int32_t> pages;
    for (int i = 0; i < 24; ++i) {
        TKVXPage* p = pm.NewPage(1, KVXPageType::TableRecord);
        p->Data()[0] = static_cast<uint8_t>(i);
        pages.push_back(p->PageNo);
        pm.ReleasePage(p);
    }
    ASSERT_GT(pm.SpilledPageCount(1), 10);
    // Every third page changed again: it comes back into memory between spilled neighbours.
    for (int i = 0; i < 24; i += 3) {
        ASSERT_EQ(pm.Read(1, pages[static_cast<size_t>(i)]), i);
        pm.Change(1, pages[static_cast<size_t>(i)], static_cast<uint8_t>(100 + i));
    }
    ASSERT_GT(pm.SpilledPageCount(1), 0);
    pm.failWriteAt = 10;
    EXPECT_EQ(NativeErrorOf([&] { pm.Commit(1); }), 10469);
    EXPECT_EQ(pm.written.size(), 9u);
    EXPECT_TRUE(pm.SessionHasChanges(1));
    pm.Commit(1);
    EXPECT_EQ(pm.SpilledPageCount(1), 0);
    EXPECT_FALSE(pm.SessionHasChanges(1));
    std::vector<int32_t> sorted = pm.written;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, pages) << "each page written once";
    // Two calls: the run that failed, then the rest of it and the pages after it.
    ASSERT_EQ(pm.runs.size(), 2u);
    for (const auto& run : pm.runs)
        for (size_t k = 1; k < run.size(); ++k) EXPECT_EQ(run[k], run[0] + static_cast<int32_t>(k));
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(pm.stored[pages[static_cast<size_t>(i)]][40], i % 3 == 0 ? 100 + i : i) << "page " << i;
}

// A transaction that grows from a few changed pages, changed again and again while they stay
// within a quarter of the budget, to many times the budget, with pages spilled and brought back
// at random: every read gives the page's last change, and the commit writes each page once, with
// its last contents.
// Each way a spill batch takes its slots (see TKVXSpillFile::SpillsIntoLowestFreeSlots).
struct SpillSlots {
    explicit SpillSlots(bool lowestFree) { TKVXSpillFile::SpillsIntoLowestFreeSlots = lowestFree; }
    ~SpillSlots() { TKVXSpillFile::SpillsIntoLowestFreeSlots = false; }
};

TEST(PageCacheTest, PagesChangedOftenBeforeSpillsBeginKeepTheirLastContents) {
    for (const auto& [budget, lowestFree] : {std::pair{8, false}, {16, false}, {40, false}, {8, true}, {40, true}}) {
        SCOPED_TRACE("budget " + std::to_string(budget) + (lowestFree ? ", lowest free slots" : ""));
        const SpillSlots slots(lowestFree);
        RecordingPages pm;
        pm.DirtyPageBudget = budget;
        std::mt19937 random(static_cast<uint32_t>(budget));
        std::map<int32_t, uint8_t> model;
        std::vector<int32_t> pages;
        auto grow = [&] {
            TKVXPage* p = pm.NewPage(1, KVXPageType::TableRecord);
            const uint8_t mark = static_cast<uint8_t>(random());
            p->Data()[0] = mark;
            model[p->PageNo] = mark;
            pages.push_back(p->PageNo);
            pm.ReleasePage(p);
        };
        // The hot pages, changed many times before the quarter of the budget is reached.
        for (int32_t i = 0; i < budget / 4; ++i) grow();
        for (int32_t round = 0; round < 50; ++round) {
            const int32_t pageNo = pages[random() % pages.size()];
            const uint8_t mark = static_cast<uint8_t>(random());
            pm.Change(1, pageNo, mark);
            model[pageNo] = mark;
        }
        bool spilled = false;
        for (int32_t step = 0; step < budget * 20; ++step) {
            const uint32_t what = random() % 4;
            if (what == 0 || pages.size() < 2) {
                grow();
            } else {
                // Mostly the hot pages, so that old and newly used pages mix in the recency order.
                const size_t hot = std::max<size_t>(1, static_cast<size_t>(budget / 4));
                const int32_t pageNo = pages[random() % 2 ? random() % hot : random() % pages.size()];
                if (what == 1) {
                    ASSERT_EQ(pm.Read(1, pageNo), model[pageNo]) << "page " << pageNo;
                } else {
                    const uint8_t mark = static_cast<uint8_t>(random());
                    pm.Change(1, pageNo, mark);
                    model[pageNo] = mark;
                }
            }
            spilled = spilled || pm.SpilledPageCount(1) > 0;
        }
        EXPECT_TRUE(spilled);
        for (const auto& [pageNo, mark] : model) ASSERT_EQ(pm.Read(1, pageNo), mark) << "page " << pageNo;
        pm.Commit(1);
        std::vector<int32_t> sorted = pm.written;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int32_t> expected = pages;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted, expected) << "each page written once";
        for (const auto& [pageNo, mark] : model) EXPECT_EQ(pm.stored[pageNo][40], mark) << "page " << pageNo;
    }
}

// Batches written and slots freed at random, as a long transaction spills its pages and takes
// them back one at a time: every slot in use reads back the bytes written to it, whichever way
// the slots are chosen. A batch goes into one run of slots (one write) while the free slots are
// few, and the file grows only while fewer than kMaxLooseSlots are free; taking the lowest free
// slots wherever they lie spreads the batches over the file.
TEST(SpillFileTest, RandomBatchesReadBackWhatWasWrittenEachWayOfTakingSlots) {
    constexpr int32_t kSize = 32;
    const int64_t loose = TKVXSpillFile::kMaxLooseSlots;
    for (bool lowestFree : {false, true}) {
        SCOPED_TRACE(lowestFree ? "lowest free slots" : "runs of free slots");
        const SpillSlots way(lowestFree);
        TKVXSpillFile spill(kSize);
        std::mt19937 random(11);
        std::map<int64_t, uint8_t> model;
        int32_t batches = 0, batchesInOneRun = 0;
        int64_t mostLoose = 0, mostUsed = 0;
        auto check = [&](int64_t slot) {
            std::vector<uint8_t> back(kSize);
            spill.Read(slot, back.data());
            ASSERT_EQ(back, std::vector<uint8_t>(kSize, model.at(slot))) << "slot " << slot;
        };
        for (int32_t step = 0; step < 7000; ++step) {
            // Batches first, then mostly single slots given back at random with now and then a
            // batch, until more slots are free than the loose slots' bound.
            const bool write = step < 700 || random() % 5 == 0;
            const int64_t looseBefore = spill.Size() - spill.Used();
            mostLoose = std::max(mostLoose, looseBefore);
            if (write || model.empty()) {
                const int32_t count = 1 + static_cast<int32_t>(random() % 32);
                std::vector<uint8_t> bytes;
                std::vector<uint8_t> marks;
                for (int32_t i = 0; i < count; ++i) {
                    marks.push_back(static_cast<uint8_t>(random()));
                    bytes.insert(bytes.end(), kSize, marks.back());
                }
                std::vector<int64_t> slots(static_cast<size_t>(count));
                spill.WritePages(bytes.data(), count, slots.data());
                ++batches;
                bool oneRun = true;
                for (int32_t i = 0; i < count; ++i) {
                    const int64_t slot = slots[static_cast<size_t>(i)];
                    ASSERT_EQ(model.count(slot), 0u) << "slot " << slot << " taken twice";
                    if (i > 0) {
                        ASSERT_GT(slot, slots[static_cast<size_t>(i) - 1]) << "slots ascend";
                        oneRun = oneRun && slot == slots[static_cast<size_t>(i) - 1] + 1;
                    }
                    model[slot] = marks[static_cast<size_t>(i)];
                }
                if (oneRun) ++batchesInOneRun;
                if (!lowestFree && looseBefore < loose) {
                    ASSERT_TRUE(oneRun) << "batch " << batches;
                }
            } else {
                auto it = model.begin();
                std::advance(it, static_cast<std::ptrdiff_t>(random() % model.size()));
                check(it->first);
                spill.Free(it->first);
                model.erase(it);
            }
            ASSERT_EQ(spill.Used(), static_cast<int64_t>(model.size()));
            mostUsed = std::max(mostUsed, spill.Used());
            // The file grows only while few slots are free.
            ASSERT_LE(spill.Size(), mostUsed + loose);
        }
        for (const auto& entry : model) check(entry.first);
        if (lowestFree) {
            EXPECT_LT(batchesInOneRun, batches * 3 / 4);
        } else {
            EXPECT_GE(mostLoose, loose) << "the bound was never reached";
        }
    }
}

// Pages stored together take ascending slots, the lowest freed ones first, and read back in runs.
TEST(SpillFileTest, BatchesTakeAscendingSlotsReusingTheLowestFreed) {
    constexpr int32_t kSize = 64;
    const SpillSlots way(true);
    TKVXSpillFile spill(kSize);
    auto pagesOf = [&](int first, int count) {
        std::vector<uint8_t> bytes(static_cast<size_t>(kSize * count));
        for (int i = 0; i < count; ++i) std::memset(bytes.data() + kSize * i, first + i, kSize);
        return bytes;
    };
    int64_t slots[6];
    spill.WritePages(pagesOf(0, 6).data(), 6, slots);
    EXPECT_EQ(std::vector<int64_t>(slots, slots + 6), (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
    spill.Free(4);
    spill.Free(1);
    spill.Free(2);
    spill.WritePages(pagesOf(10, 4).data(), 4, slots);
    EXPECT_EQ(std::vector<int64_t>(slots, slots + 4), (std::vector<int64_t>{1, 2, 4, 6}));
    EXPECT_EQ(spill.Used(), 7);
    EXPECT_EQ(spill.Size(), 7);
    std::vector<uint8_t> back(static_cast<size_t>(kSize * 7));
    spill.ReadPages(0, 7, back.data());
    const int expected[7] = {0, 10, 11, 3, 12, 5, 13};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(back[static_cast<size_t>(kSize * i)], expected[i]) << "slot " << i;
        EXPECT_EQ(back[static_cast<size_t>(kSize * i + kSize - 1)], expected[i]) << "slot " << i;
    }
    // More slots free than a batch takes: the lowest go first, the rest wait for the next batch.
    for (int64_t slot : {5, 0, 6, 3}) spill.Free(slot);
    spill.WritePages(pagesOf(20, 2).data(), 2, slots);
    EXPECT_EQ(std::vector<int64_t>(slots, slots + 2), (std::vector<int64_t>{0, 3}));
    spill.WritePages(pagesOf(30, 3).data(), 3, slots);
    EXPECT_EQ(std::vector<int64_t>(slots, slots + 3), (std::vector<int64_t>{5, 6, 7}));
    EXPECT_EQ(spill.Used(), 8);
    EXPECT_EQ(spill.Size(), 8);
}

// A batch goes into the lowest run of free slots that holds it whole, past the single free slots
// below it, or else into new slots at the end.
TEST(SpillFileTest, BatchesTakeTheLowestRunThatHoldsThemOrNewSlots) {
    constexpr int32_t kSize = 64;
    TKVXSpillFile spill(kSize);
    std::vector<uint8_t> bytes(static_cast<size_t>(kSize * 8), 7);
    int64_t slots[8];
    spill.WritePages(bytes.data(), 8, slots);
    for (int64_t slot : {1, 3, 4, 6, 7}) spill.Free(slot);
    spill.WritePages(bytes.data(), 3, slots);
    EXPECT_EQ(std::vector<int64_t>(slots, slots + 3), (std::vector<int64_t>{8, 9, 10})) << "no run of three";
    spill.WritePages(bytes.data(), 2, slots);
    EXPECT_EQ(std::vector<int64_t>(slots, slots + 2), (std::vector<int64_t>{3, 4}));
    spill.WritePages(bytes.data(), 1, slots);
    EXPECT_EQ(slots[0], 1);
    spill.WritePages(bytes.data(), 2, slots);
    EXPECT_EQ(std::vector<int64_t>(slots, slots + 2), (std::vector<int64_t>{6, 7}));
    EXPECT_EQ(spill.Used(), 11);
    EXPECT_EQ(spill.Size(), 11);
}

} // namespace
