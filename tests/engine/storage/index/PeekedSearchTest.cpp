// The search for the first entry equal to a key reading clean cached pages in place
// (TKVXPageManager::PeekPage) against the search that fetches and holds each page
// (TKVXPageManager::PeeksFetch). Two tables built alike, one searched each way with the same
// keys: every search must give the same entries, path and kept value, and leave the page cache
// in the same state (the pages in the same recency order, as many protected, none held), also
// with a cache too small for the tree, with changes of the session not yet committed, and where
// the search must fall back (keys stored by a prefix, separators equal to the key).
#include "PeekedSearchSupport.h"
#include "engine/storage/file/KVXOwnPagePeeks.h"

#include <random>
#include <set>
#include <tuple>

using namespace indextest;
using namespace peekedsearch;

namespace {

class PeekedSearchTest : public ::testing::Test {
protected:
    ~PeekedSearchTest() override {
        TKVXPageManager::PeeksFetch = false;
        TKVXPageManager::PeeksThroughGeneralSteps = false;
        KVXOwnPagePeeks::EndThroughReleases = false;
    }
};

TEST_F(PeekedSearchTest, PeekedPagesGiveTheEntriesAndTheCacheOfHeldOnes) {
    struct Case {
        const char* what;
        int32_t rows;
        int32_t keys; // keys are drawn from 0 .. keys - 1 (fewer keys than rows: runs)
        bool unique;
        const char* column;
        int32_t cache;      // the cache's capacity
        bool uncommitted;   // changes of the session left uncommitted while searching
        bool peeks;         // whether most searches read in place
    };
    const Case cases[] = {
        {"one leaf", 20, 1000, true, "K", 1000, false, true},
        {"unique keys over two levels", 600, 100000, true, "K", 1000, false, true},
        {"unique keys over three levels", 12000, 1000000, true, "K", 1000, false, true},
        {"a cache smaller than the tree", 12000, 1000000, true, "K", 24, false, true},
        {"a descending key", 3000, 100000, true, "-K", 1000, false, true},
        {"changes not yet committed", 3000, 100000, true, "K", 1000, true, true},
        {"runs of equal keys across pages", 4000, 40, false, "K", 1000, false, false},
        {"keys stored by a prefix", 2000, 300, false, "NAME:3", 1000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Side held, peeked;
        for (Side* side : {&held, &peeked}) {
            std::mt19937 random(static_cast<uint32_t>(c.rows * 31 + c.keys));
            side->Ready(c.cache, c.column, c.unique);
            std::set<int32_t> used;
            for (int32_t n = 0; n < c.rows; ++n) {
                const int32_t key = static_cast<int32_t>(random() % static_cast<uint32_t>(c.keys));
                if (c.unique && !used.insert(key).second) continue;
                Record r = TestTable::NewRecord(key, n, "n" + std::to_string(key));
                side->Add(r, n);
            }
            side->Table.Counted.Commit(kSession);
            if (c.uncommitted) {
                // The rows of the lowest keys out, in this session only: their leaves are its own
                // changed copies, the others clean.
                std::vector<std::pair<Record, KVXRecordId>> byKey = side->Rows;
                std::sort(byKey.begin(), byKey.end(), [](const auto& a, const auto& b) {
                    return TestTable::KeyOf(a.first.data()) < TestTable::KeyOf(b.first.data());
                });
                for (size_t n = 0; n < byKey.size() / 8; n += 2) side->Drop(byKey[n]);
            }
        }
        ASSERT_TRUE(StateOf(held.Table.Counted) == StateOf(peeked.Table.Counted));
        std::mt19937 random(7);
        std::vector<int32_t> probes = {-5, -1, c.keys, c.keys + 7};
        for (int32_t k = 0; k < 400; ++k) probes.push_back(static_cast<int32_t>(random() % static_cast<uint32_t>(c.keys)));
        for (size_t n = 0; n < held.Rows.size() && n < 400; n += 3) probes.push_back(TestTable::KeyOf(held.Rows[n].first.data()));
        int64_t entries = 0;
        for (int32_t key : probes) {
            auto condition = KeyCondition(2, ksoEqual, TestTable::NewRecord(key, 0, "n" + std::to_string(key)));
            TKVXPageManager::PeeksFetch = true;
            const Found a = Scan(held.Index, *condition);
            TKVXPageManager::PeeksFetch = false;
            const Found b = Scan(peeked.Index, *condition);
            ASSERT_TRUE(a == b) << "key " << key << ": " << a.Ids.size() << " and " << b.Ids.size() << " entries";
            const CacheState sa = StateOf(held.Table.Counted), sb = StateOf(peeked.Table.Counted);
            ASSERT_TRUE(sa == sb) << "key " << key << ": the caches differ";
            ASSERT_EQ(sb.Held, 0);
            entries += static_cast<int64_t>(b.Ids.size());
        }
        EXPECT_GT(entries, 10) << "the probes should find entries";
        EXPECT_EQ(held.Table.Counted.Peeked, 0);
        if (c.peeks)
            EXPECT_GE(peeked.Table.Counted.Peeked, static_cast<int64_t>(probes.size()))
                << "most searches should read their pages in place";
        else
            EXPECT_EQ(peeked.Table.Counted.Peeked > 0, std::string(c.column) == "K") << "runs fall back at equal separators only";
    }
}

// Peeks ended, and clean pages released, with the cache's touches made inline against the
// general steps (TKVXPageManager::PeeksThroughGeneralSteps): two tables built alike, searched
// with the same keys by equality (read in place) and by ranges (fetched and released), must give
// the same entries and leave the cache in the same state after every search, with a cache
// within its room, one too small for the tree (pages evicted at releases) and changes of the
// session not yet committed, also where a dirty-page budget counts them against the cache's
// capacity (the room of the clean pages is then below it).
TEST_F(PeekedSearchTest, InlineTouchesLeaveTheCacheOfTheGeneralSteps) {
    struct Case {
        const char* what;
        int32_t rows;
        int32_t cache;
        bool uncommitted;
        int32_t budget = 0; // the dirty-page budget (0: none)
    };
    const Case cases[] = {
        {"a cache within its room", 12000, 1000, false},
        {"a cache smaller than the tree", 12000, 24, false},
        {"a cache of a few pages", 3000, 4, false},
        {"changes not yet committed", 3000, 1000, true},
        {"changed pages counted against the room", 12000, 100, true, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Side general, inlined;
        for (Side* side : {&general, &inlined}) {
            std::mt19937 random(static_cast<uint32_t>(c.rows * 17 + c.cache));
            side->Ready(c.cache, "K", true);
            std::set<int32_t> used;
            for (int32_t n = 0; n < c.rows; ++n) {
                const int32_t key = static_cast<int32_t>(random() % 1000000);
                if (!used.insert(key).second) continue;
                side->Add(TestTable::NewRecord(key, n), n);
            }
            side->Table.Counted.Commit(kSession);
            side->Table.Counted.DirtyPageBudget = c.budget;
            if (c.uncommitted)
                for (size_t n = 0; n < side->Rows.size() / 4; n += 3) side->Drop(side->Rows[n]);
        }
        ASSERT_TRUE(StateOf(general.Table.Counted) == StateOf(inlined.Table.Counted));
        if (c.budget > 0) {
            ASSERT_GT(inlined.Table.Counted.ChangedPagesInMemory(), c.cache - 64)
                << "the changed pages should leave the clean ones a room below the capacity";
        }
        std::mt19937 random(11);
        int64_t entries = 0;
        for (int32_t k = 0; k < 600; ++k) {
            const bool range = k % 5 == 4;
            const int32_t key = k % 2 ? TestTable::KeyOf(general.Rows[random() % general.Rows.size()].first.data())
                                      : static_cast<int32_t>(random() % 1000000);
            auto condition = KeyCondition(2, range ? ksoGreaterOrEqual : ksoEqual, TestTable::NewRecord(key));
            TKVXPageManager::PeeksThroughGeneralSteps = true;
            const Found a = Scan(general.Index, *condition);
            TKVXPageManager::PeeksThroughGeneralSteps = false;
            const Found b = Scan(inlined.Index, *condition);
            ASSERT_TRUE(a == b) << "key " << key << ": " << a.Ids.size() << " and " << b.Ids.size() << " entries";
            ASSERT_TRUE(StateOf(general.Table.Counted) == StateOf(inlined.Table.Counted))
                << "key " << key << ": the caches differ";
            entries += static_cast<int64_t>(b.Ids.size());
        }
        EXPECT_GT(entries, 100) << "the probes should find entries";
        EXPECT_GT(inlined.Table.Counted.Peeked, 200) << "the equality searches should read their pages in place";
    }
}

// A page that fails its stamp check while it is peeked leaves the cache, as a fetch of it does,
// and the search raises the same error; the pages read before it go back as held ones would.
class FailingPages : public CountingPages {
public:
    int32_t FailOn = -1;
    void RecheckPageStamp(TKVXPage* page) override {
        if (page->PageNo == FailOn) RaiseKVX(20291, "Cannot read page. PageNo: %d", {page->PageNo});
    }
};

class FailingTable : public TestTable {
public:
    FailingPages Failing;
    TKVXPageManager* IndexPageManager(const TKVXIndexDef&) override { return &Failing; }
};

TEST_F(PeekedSearchTest, AFailedCheckRaisesAndEvictsThePageEitherWay) {
    int32_t natives[2] = {0, 0};
    CacheState states[2];
    for (int way = 0; way < 2; ++way) {
        TKVXPageManager::PeeksFetch = way == 0;
        FailingTable table;
        TestSession session{kSession};
        TestCursor cursor{&session};
        TKVXIndexDef def;
        FillIndexDef(def, 2, {"K"}, true);
        TKVXBTreeRecordIndex index(&table);
        index.CreateIndex(&cursor, def);
        for (int32_t n = 0; n < 3000; ++n) {
            Record r = TestTable::NewRecord(n * 2, n);
            const KVXRecordId id{1 + n / 50, static_cast<uint16_t>(n % 50)};
            table.Add(r, id);
            cursor.Point(r, id);
            index.InsertEntry(cursor);
        }
        table.Failing.Commit(kSession);
        auto condition = KeyCondition(2, ksoEqual, TestTable::NewRecord(2000));
        const Found before = Scan(index, *condition);
        ASSERT_EQ(before.Ids.size(), 1u);
        ASSERT_GE(before.Levels.size(), 2u);
        // The leaf of the key fails its check.
        table.Failing.FailOn = std::get<0>(before.Levels.back());
        natives[way] = NativeErrorOf([&] { Scan(index, *condition); });
        states[way] = StateOf(table.Failing);
        EXPECT_EQ(std::count(states[way].Order.begin(), states[way].Order.end(), table.Failing.FailOn), 0);
        EXPECT_EQ(table.Failing.Peeked > 0, way == 1);
    }
    EXPECT_EQ(natives[0], 20291);
    EXPECT_EQ(natives[1], 20291);
    EXPECT_TRUE(states[0] == states[1]);
}

// The pages as a release leaves them, beyond the cache: every session's changed pages least
// recently released first, each with whether its buffer or a copy is known to hold its stored
// bytes, and the pages each session holds.
struct PagesState {
    CacheState Cache;
    std::vector<std::tuple<int32_t, int32_t, bool, bool>> Changed;
    std::vector<int32_t> HeldBySessions;
    bool operator==(const PagesState& other) const {
        return Cache == other.Cache && Changed == other.Changed && HeldBySessions == other.HeldBySessions;
    }
};

PagesState PagesOf(TKVXPageManager& pages) {
    PagesState state{StateOf(pages), {}, {}};
    for (const auto& entry : pages.SessionPages) {
        for (TKVXPage* p = entry->DirtyPages.Oldest(); p; p = entry->DirtyPages.Newer(p))
            state.Changed.emplace_back(entry->SessionId, p->PageNo, p->StoredInBuffer, p->StoredBytes != nullptr);
        state.HeldBySessions.push_back(entry->HeldPages);
    }
    return state;
}

// Reads in place that passed through pages the session changed itself, ended without holds
// against each page held and released (KVXOwnPagePeeks::EndThroughReleases): two tables built
// alike, with the rows of some keys out in this session only, searched with the same keys by
// equality must give the same entries and leave the cache and the session's changed pages as
// the releases leave them after every search: with few changed pages, with so many that a
// release moves them (past a quarter of the dirty-page budget), with a cache too small for the
// tree, and where the budget counts the changed pages against the cache's capacity (the clean
// pages' room is then below it, and their releases evict).
TEST_F(PeekedSearchTest, OwnPagesEndedInPlaceLeaveThePagesOfReleases) {
    struct Case {
        const char* what;
        int32_t cache;
        int32_t budget; // the dirty-page budget (0: none; -1: the changed pages in memory)
    };
    const Case cases[] = {
        {"few changed pages", 1000, 0},
        {"changed pages past a quarter of the budget", 1000, -1},
        {"a cache smaller than the tree", 24, 0},
        {"changed pages counted against the room", 100, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Side released, inPlace;
        for (Side* side : {&released, &inPlace}) {
            std::mt19937 random(4321);
            side->Ready(c.cache, "K", true);
            std::set<int32_t> used;
            for (int32_t n = 0; n < 6000; ++n) {
                const int32_t key = static_cast<int32_t>(random() % 1000000);
                if (!used.insert(key).second) continue;
                side->Add(TestTable::NewRecord(key, n), n);
            }
            side->Table.Counted.Commit(kSession);
            for (size_t n = 0; n < side->Rows.size() / 3; n += 40) side->Drop(side->Rows[n]);
            side->Table.Counted.DirtyPageBudget =
                c.budget == -1 ? side->Table.Counted.ChangedPagesInMemory() : c.budget;
        }
        ASSERT_TRUE(PagesOf(released.Table.Counted) == PagesOf(inPlace.Table.Counted));
        ASSERT_GT(inPlace.Table.Counted.ChangedPagesInMemory(), 4) << "the drops should change leaves";
        const int64_t endedBefore = KVXOwnPagePeeks::EndedInPlace;
        std::mt19937 random(17);
        int64_t entries = 0;
        for (int32_t k = 0; k < 500; ++k) {
            // Mostly keys of the rows at the front, whose leaves the drops changed.
            const size_t row = random() % (k % 3 ? released.Rows.size() / 3 : released.Rows.size());
            const int32_t key = TestTable::KeyOf(released.Rows[row].first.data());
            auto condition = KeyCondition(2, ksoEqual, TestTable::NewRecord(key));
            KVXOwnPagePeeks::EndThroughReleases = true;
            const Found a = Scan(released.Index, *condition);
            KVXOwnPagePeeks::EndThroughReleases = false;
            const Found b = Scan(inPlace.Index, *condition);
            ASSERT_TRUE(a == b) << "key " << key << ": " << a.Ids.size() << " and " << b.Ids.size() << " entries";
            ASSERT_TRUE(PagesOf(released.Table.Counted) == PagesOf(inPlace.Table.Counted))
                << "key " << key << ": the pages differ";
            entries += static_cast<int64_t>(b.Ids.size());
        }
        EXPECT_GT(entries, 100) << "the probes should find entries";
        if (c.budget != -1) {
            EXPECT_GT(KVXOwnPagePeeks::EndedInPlace - endedBefore, 50) << "the searches should end over changed pages";
        }
    }
}

} // namespace
