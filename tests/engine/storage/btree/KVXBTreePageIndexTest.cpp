// Page indexes of record and BLOB pages: usages, the room search, page order and physical
// record numbers.
#include "BTreeTestSupport.h"

#include <algorithm>
#include <map>
#include <random>

using namespace btreetest;

namespace {

constexpr int32_t kSession = 0;

// The usage the index's entry for the page holds.
int32_t UsageOf(TKVXBTreeRecordPageIndex& index, int32_t page) {
    TKVXKeyPath path;
    EXPECT_TRUE(index.FindPage(kSession, page, path));
    return index.UsageAt(kSession, path);
}

// The first AddRecord for a page creates its entry and later ones raise the usage, up to
// SlotsPerPage. The removal that brings the usage to zero takes the entry out, so the fourth
// removal finds no page and raises instead of counting below zero.
TEST(BTreePageIndex, FullPageIsRefusedAndLastRecordDropsThePagesEntry) {
    MemoryPageManager pm(4096, 40);
    TKVXBTreeRecordPageIndex index(&pm);
    index.SlotsPerPage = 3;
    index.CreateTree(kSession);
    for (int i = 0; i < 3; ++i) index.AddRecord(kSession, 5);
    ExpectNative(20106, [&] { index.AddRecord(kSession, 5); });
    int32_t page = -1;
    ASSERT_TRUE(index.FirstPage(kSession, page));
    EXPECT_EQ(page, 5);
    for (int i = 0; i < 3; ++i) index.RemoveRecord(kSession, 5);
    EXPECT_FALSE(index.FirstPage(kSession, page));
    ExpectNative(20111, [&] { index.RemoveRecord(kSession, 5); });
}

TEST(BTreePageIndex, BlobPageRoomAndUsageThatCannotGoBelowZero) {
    MemoryPageManager pm(4096, 40); // 4056 data bytes
    TKVXBTreeBlobPageIndex index(&pm);
    // HasRoom is asked before CreateTree, as it needs no tree. A page counts as full at 4053
    // bytes, three fewer than its data bytes, so 4000 + 53 fits and 4000 + 54 does not.
    EXPECT_TRUE(index.HasRoom(4000, 53));
    EXPECT_FALSE(index.HasRoom(4000, 54));
    index.CreateTree(kSession);
    index.AddUsage(kSession, 4000, 9);
    index.AddUsage(kSession, 53, 9);
    ExpectNative(20106, [&] { index.AddUsage(kSession, 1, 9); });
    // One byte more than the 4053 in use. The refusal must leave the usage alone, which UsageAt
    // shows below; taking exactly 4053 then removes the entry.
    ExpectNative(kKVXErrUsageUnderflow, [&] { index.RemoveUsage(kSession, 4054, 9); });
    TKVXKeyPath path;
    ASSERT_TRUE(index.FindPage(kSession, 9, path));
    EXPECT_EQ(index.UsageAt(kSession, path), 4053);
    index.RemoveUsage(kSession, 4053, 9);
    EXPECT_FALSE(index.FindPage(kSession, 9, path));
}

TEST(BTreePageIndex, UsageAddedAtTheRoomSearchsPathReachesThePageEvenWhenThePathWentStale) {
    MemoryPageManager pm(4096, 40);
    TKVXBTreeRecordPageIndex index(&pm);
    index.SlotsPerPage = 4;
    index.CreateTree(kSession);
    for (int32_t page : {10, 20, 30}) index.AddRecord(kSession, page);
    auto usage = [&](int32_t page) { return UsageOf(index, page); };
    int32_t found = -1;
    TKVXKeyPath path;
    ASSERT_TRUE(index.FindPageWithFreeSlot(kSession, found, &path));
    EXPECT_EQ(found, 30);
    index.AddRecordAt(kSession, found, path);
    EXPECT_EQ(usage(30), 2);
    // Entries added before it move it along the leaf: the stale path names another page.
    index.AddRecord(kSession, 5);
    index.AddRecord(kSession, 6);
    // The leaf now reads 5, 6, 10, 20, 30, so position 2 in the path, once that of page 30, names
    // page 10. AddRecordAt must notice that the page there is not the one given and find page 30
    // anew; otherwise page 10 would get the record.
    index.AddRecordAt(kSession, found, path);
    EXPECT_EQ(usage(30), 3);
    EXPECT_EQ(usage(10), 1);
    EXPECT_EQ(usage(20), 1);
    EXPECT_EQ(usage(5), 1);
    EXPECT_EQ(usage(6), 1);
    index.AddRecordAt(kSession, found, path);
    ExpectNative(20106, [&] { index.AddRecordAt(kSession, found, path); });
}

TEST(BTreePageIndex, UsageAddedOnTheLeafTheRoomSearchLeftHeldLetsTheLeafGo) {
    MemoryPageManager pm(4096, 40);
    TKVXBTreeRecordPageIndex index(&pm);
    index.SlotsPerPage = 2;
    index.CreateTree(kSession);
    index.AddRecord(kSession, 10);
    index.AddRecord(kSession, 20);
    auto usage = [&](int32_t page) { return UsageOf(index, page); };
    int32_t found = -1;
    TKVXKeyPath path;
    TKVXBTreePagePtr leaf;
    // The fourth argument hands back the leaf the search ended on, still held, and AddRecordAt
    // takes it over: it is let go whether the record is counted or refused.
    ASSERT_TRUE(index.FindPageWithFreeSlot(kSession, found, &path, &leaf));
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->PageNo(), path.Levels[path.Count - 1].PageNo);
    // A plain pointer kept past the handle's release, so that the hold count can be read before
    // and after.
    TKVXPage* held = leaf->Page;
    const int32_t holds = held->RefCount;
    index.AddRecordAt(kSession, found, path, &leaf);
    EXPECT_FALSE(leaf);
    EXPECT_EQ(held->RefCount, holds - 1);
    EXPECT_EQ(usage(found), 2);

    // The page fills through another route while the leaf is held: the count is refused on the
    // held leaf, which goes all the same.
    const int32_t other = found == 20 ? 10 : 20;
    // The page found first now has both slots taken, so only the other one can come back. The
    // index still fits one leaf, which is why held is the page to watch again.
    ASSERT_TRUE(index.FindPageWithFreeSlot(kSession, found, &path, &leaf));
    EXPECT_EQ(found, other);
    index.AddRecord(kSession, other);
    ExpectNative(20106, [&] { index.AddRecordAt(kSession, found, path, &leaf); });
    EXPECT_FALSE(leaf);
    EXPECT_EQ(held->RefCount, holds - 1);
    EXPECT_EQ(usage(other), 2);
}

TEST(BTreePageIndex, RecordNumbersMapToPagesAndBack) {
    MemoryPageManager pm(4096, 40);
    TKVXBTreeRecordPageIndex index(&pm);
    index.SlotsPerPage = 10;
    index.CreateTree(kSession);
    // Page 12 is added first, yet numbers follow page order: page 5 holds 0 to 2 and page 12 holds
    // 3 and 4. Number 4 passes the three records of page 5 and leaves rank 1 on page 12, while 5
    // is one past the end.
    for (int i = 0; i < 2; ++i) index.AddRecord(kSession, 12);
    for (int i = 0; i < 3; ++i) index.AddRecord(kSession, 5);
    struct Case {
        int64_t N;
        int32_t Page, Rank;
    };
    for (const Case& c : {Case{0, 5, 0}, Case{2, 5, 2}, Case{3, 12, 0}, Case{4, 12, 1}}) {
        int32_t page = -1, rank = -1;
        RecordPageOfRecordNo(index, kSession, page, rank, c.N);
        EXPECT_EQ(page, c.Page) << c.N;
        EXPECT_EQ(rank, c.Rank) << c.N;
    }
    int32_t page, rank;
    ExpectNative(20113, [&] { RecordPageOfRecordNo(index, kSession, page, rank, 5); });
    int64_t number = -1;
    RecordNoOfPage(index, kSession, 12, number, 1);
    EXPECT_EQ(number, 4);
    RecordNoOfPage(index, kSession, 5, number, 2);
    EXPECT_EQ(number, 2);
    ExpectNative(20114, [&] { RecordNoOfPage(index, kSession, 7, number, 0); });
}

TEST(BTreePageIndex, RoomSearchLooksAtTheLastAndTheFirstLeafOnly) {
    MemoryPageManager pm(4096, 40);
    TKVXBTreeRecordPageIndex index(&pm);
    index.SlotsPerPage = 2;
    index.CreateTree(kSession);
    index.AddRecord(kSession, 4);
    for (int32_t p : {7, 8})
        for (int i = 0; i < 2; ++i) index.AddRecord(kSession, p);
    int32_t page = -1;
    ASSERT_TRUE(index.FindPageWithFreeSlot(kSession, page));
    EXPECT_EQ(page, 4);
    index.AddRecord(kSession, 4);
    EXPECT_FALSE(index.FindPageWithFreeSlot(kSession, page));

    // On small pages the index spans many leaves: room in a middle leaf is not found.
    MemoryPageManager small(256, 40); // 33 entries to a leaf
    TKVXBTreeRecordPageIndex wide(&small);
    wide.SlotsPerPage = 2;
    wide.CreateTree(kSession);
    // At 33 entries to a leaf, the first leaf can reach page 32 at most and the last can start at
    // 267 at the earliest, so page 150 is in neither.
    for (int32_t p = 0; p < 300; ++p)
        for (int i = 0; i < 2; ++i) wide.AddRecord(kSession, p);
    wide.RemoveRecord(kSession, 150); // a free slot in a middle leaf
    EXPECT_FALSE(wide.FindPageWithFreeSlot(kSession, page));
    wide.RemoveRecord(kSession, 298);
    ASSERT_TRUE(wide.FindPageWithFreeSlot(kSession, page));
    EXPECT_EQ(page, 298);
    // With the last leaf full again, room in the first leaf is found below the root as well.
    wide.AddRecord(kSession, 298);
    wide.RemoveRecord(kSession, 1);
    TKVXKeyPath path;
    // Page 150 still has its free slot, yet page 1 is the answer, because the search tries the
    // last leaf, then the first, and skips those between.
    ASSERT_TRUE(wide.FindPageWithFreeSlot(kSession, page, &path));
    EXPECT_EQ(page, 1);
    EXPECT_GT(path.Count, 1);
    EXPECT_EQ(wide.PageNoAt(kSession, path), 1);
}

TEST(BTreePageIndex, RoomSearchInOneLeafFindsEveryPositionOnce) {
    // One leaf is both edges: the room on any entry of it is found, whichever end it is at.
    for (const int32_t pages : {1, 2, 5}) {
        // A room of -1 leaves every page full and expects no hit; the other values free one slot
        // at each position in turn. Each case builds a fresh index, and the page numbers start at
        // 10, so a position returned in place of a page number would show.
        for (int32_t room = -1; room < pages; ++room) {
            MemoryPageManager pm(4096, 40);
            TKVXBTreeRecordPageIndex index(&pm);
            index.SlotsPerPage = 2;
            index.CreateTree(kSession);
            for (int32_t p = 0; p < pages; ++p)
                for (int i = 0; i < (p == room ? 1 : 2); ++i) index.AddRecord(kSession, 10 + p);
            int32_t page = -1;
            TKVXKeyPath path;
            const bool found = index.FindPageWithFreeSlot(kSession, page, &path);
            ASSERT_EQ(found, room >= 0) << pages << " pages, room on " << room;
            if (!found) continue;
            EXPECT_EQ(page, 10 + room) << pages << " pages";
            EXPECT_EQ(index.PageNoAt(kSession, path), 10 + room) << pages << " pages";
        }
    }
}

TEST(BTreePageIndex, PagesInNumberOrderThroughManyLeaves) {
    MemoryPageManager pm(256, 40);
    TKVXBTreeRecordPageIndex index(&pm);
    index.SlotsPerPage = 5;
    index.CreateTree(kSession);
    std::mt19937 rng(7);
    std::vector<int32_t> pages(2000);
    // The numbers are 1, 4, 7 and so on up to 5998, so 2 is never in the index and serves below as
    // a page whose neighbours cannot be asked for.
    for (size_t i = 0; i < pages.size(); ++i) pages[i] = static_cast<int32_t>(i * 3 + 1);
    std::shuffle(pages.begin(), pages.end(), rng);
    for (int32_t p : pages) index.AddRecord(kSession, p);
    index.CheckIntegrity(kSession);
    pm.Commit(kSession);

    std::vector<int32_t> forward, backward;
    int32_t p = -1;
    // p is both the page to go on from and the result, so every step starts from a page number and
    // not from a kept path. Each loop ends when no neighbour is left.
    for (bool ok = index.FirstPage(kSession, p); ok; ok = index.NextPage(kSession, p, p)) forward.push_back(p);
    for (bool ok = index.LastPage(kSession, p); ok; ok = index.PriorPage(kSession, p, p)) backward.push_back(p);
    std::vector<int32_t> sorted = pages;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(forward, sorted);
    std::reverse(sorted.begin(), sorted.end());
    EXPECT_EQ(backward, sorted);
    ExpectNative(20104, [&] { index.NextPage(kSession, 2, p); });
    ExpectNative(20105, [&] { index.PriorPage(kSession, 2, p); });

    std::shuffle(pages.begin(), pages.end(), rng);
    // The pages leave in a new random order, so leaves shrink all over the tree and not from one
    // end. The check runs after removals 1, 401, 801, 1201 and 1601.
    for (size_t i = 0; i < pages.size(); ++i) {
        index.RemoveRecord(kSession, pages[i]);
        if (i % 400 == 0) index.CheckIntegrity(kSession);
    }
    EXPECT_FALSE(index.FirstPage(kSession, p));
    pm.Commit(kSession);
    EXPECT_EQ(pm.PagesInUse(), 1);

    for (int32_t q = 0; q < 500; ++q) index.AddRecord(kSession, q);
    pm.Commit(kSession);
    ASSERT_GT(pm.PagesInUse(), 10);
    // EmptyTree keeps the root page, while DropTree frees it too and sets RootPageNo back to -1.
    index.EmptyTree(kSession);
    pm.Commit(kSession);
    EXPECT_EQ(pm.PagesInUse(), 1);
    EXPECT_FALSE(index.FirstPage(kSession, p));
    index.DropTree(kSession);
    pm.Commit(kSession);
    EXPECT_EQ(pm.PagesInUse(), 0);
    EXPECT_EQ(index.RootPageNo, -1);
}

// Pages that leave the index and come back can land before a separator equal to their number;
// wherever each lands it is found with its usage, a number never added is not, and every usage
// can be taken away to the empty tree.
TEST(BTreePageIndex, PagesThatComeBackAreFoundWhereverTheyLand) {
    MemoryPageManager pm(256, 40);
    TKVXBTreeRecordPageIndex index(&pm);
    index.SlotsPerPage = 5;
    index.CreateTree(kSession);
    std::map<int32_t, int> usage;
    // Only even numbers go in, so p + 1 is absent for every p and can be searched as a number
    // never added.
    for (int32_t p = 2; p <= 3000; p += 2) {
        index.AddRecord(kSession, p);
        usage[p] = 1;
    }
    std::mt19937 rng(3);
    std::vector<int32_t> pages;
    for (const auto& [p, u] : usage) pages.push_back(p);
    for (int round = 0; round < 3; ++round) {
        std::shuffle(pages.begin(), pages.end(), rng);
        // A third of the 1500 pages, 500, leave in each round, and all of them are gone before the
        // first comes back.
        const size_t moved = pages.size() / 3;
        for (size_t i = 0; i < moved; ++i) {
            for (int u = usage[pages[i]]; u > 0; --u) index.RemoveRecord(kSession, pages[i]);
            usage[pages[i]] = 0;
        }
        for (size_t i = 0; i < moved; ++i) {
            const int32_t p = pages[moved - 1 - i];
            // Usages run 1, 2, 3, 4 and repeat, which stays within the SlotsPerPage of 5. The
            // pages return in the reverse of the order they left.
            usage[p] = 1 + static_cast<int>(i % 4);
            for (int u = 0; u < usage[p]; ++u) index.AddRecord(kSession, p);
        }
        index.CheckIntegrity(kSession);
        for (const auto& [p, u] : usage) {
            TKVXKeyPath path;
            ASSERT_TRUE(index.FindPage(kSession, p, path)) << "page " << p << " round " << round;
            ASSERT_EQ(index.UsageAt(kSession, path), u) << "page " << p;
            ASSERT_FALSE(index.FindPage(kSession, p + 1, path)) << "page " << p + 1;
        }
    }
    // The removals follow the model's counts: a usage too low in the index would raise, and one
    // too high would leave an entry for FirstPage to find.
    for (const auto& [p, u] : usage)
        for (int k = 0; k < u; ++k) index.RemoveRecord(kSession, p);
    index.CheckIntegrity(kSession);
    int32_t first = -1;
    EXPECT_FALSE(index.FirstPage(kSession, first));
}

TEST(BTreePageIndex, IndexWithoutTreeRaises) {
    MemoryPageManager pm(4096, 40);
    TKVXBTreeRecordPageIndex index(&pm);
    // CreateTree is not called here. Each operation raises a number of its own, so the test also
    // pins which one reports the missing tree.
    int32_t page;
    TKVXKeyPath path;
    ExpectNative(20115, [&] { index.FirstPage(kSession, page); });
    ExpectNative(20116, [&] { index.LastPage(kSession, page); });
    ExpectNative(20117, [&] { index.FindPage(kSession, 3, path); });
    ExpectNative(20118, [&] { index.AddRecord(kSession, 3); });
    ExpectNative(20110, [&] { index.RemoveRecord(kSession, 3); });
    ExpectNative(20099, [&] { index.Next(kSession, path); });
    ExpectNative(20107, [&] { index.UsageAt(kSession, path); });
}

} // namespace
