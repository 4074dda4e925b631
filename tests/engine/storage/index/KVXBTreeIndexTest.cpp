// The B-tree record index against a model of its entries: navigation in index order, record
// numbers, entry upkeep, the life of the tree, the position cache, unique keys and the errors of
// indexes without root, of bad positions and of damaged pages.
#include "IndexTestSupport.h"

#include <random>

using namespace indextest;

namespace {

// Counts the searches for a record's entry, which the position cache exists to avoid.
class CountingIndex : public TKVXBTreeRecordIndex {
public:
    using TKVXBTreeRecordIndex::TKVXBTreeRecordIndex;
    // Tests compare this before and after a step, so a difference of 1 means one search for a
    // record's entry, including the searches a test makes itself.
    int64_t FindCalls = 0;
    bool FindRecordPath(int32_t sessionId, const KVXRecordId& id, TKVXKeyPath& path,
                        const uint8_t* recordBuffer) override {
        // Counted before the call goes on, so a search that finds nothing or raises counts too.
        ++FindCalls;
        return TKVXBTreeRecordIndex::FindRecordPath(sessionId, id, path, recordBuffer);
    }
};

struct Entry {
    KVXRecordId Id;
    Record Row;
};

// The sizes are compared first, which keeps the index into b within bounds. Two empty lists are
// the same.
bool SameIds(const std::vector<KVXRecordId>& a, const std::vector<KVXRecordId>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

// The members' order matters: the cursor takes the session's address and the index the table's,
// and members are destroyed in reverse order, so the index goes before the table it works on.
// Tests that check against ModelOrder must keep table.Rows in step with the index, since the model
// is computed from the rows and not from the tree.
class RecordIndexTest : public ::testing::Test {
protected:
    // Small pages make a few thousand entries spread over many leaves and at least two levels,
    // which the tests of leaf edges and upper levels need.
    TestTable table{512};
    TestSession session{kSession};
    TestCursor cursor{&session};
    TKVXIndexDef def;
    std::unique_ptr<CountingIndex> index;
    // A fixed seed, and a new fixture object for each test, so a test draws the same numbers
    // whether it runs alone or after others.
    std::mt19937 random{20240611};

    // Records with keys drawn from 0 .. keyRange - 1, tags from 0 .. 9 and names that share
    // their first 8 bytes; record IDs ascend in an order unrelated to the keys.
    void Populate(int32_t n, int32_t keyRange) {
        // Call this before Build, which fills the index from the rows it finds. Rows added later
        // need InsertEntry.
        for (int32_t i = 0; i < n; ++i) {
            std::string name = "commonpr";
            // Three letters out of 20 give 8000 different names, so among 10000 records some whole
            // names are bound to repeat and fall back on the record ID order.
            for (int k = 0; k < 3; ++k) name += "0123456789abcdefghij"[random() % 20];
            // The key is drawn in a statement of its own: two draws within one argument list would
            // have no fixed order, and the data could differ between compilers.
            const int32_t key = static_cast<int32_t>(random() % static_cast<uint32_t>(keyRange));
            // Forty slots to a page: record 85 gets page 3, slot 5.
            table.Add(TestTable::NewRecord(key, static_cast<int32_t>(random() % 10), name),
                      KVXRecordId{1 + i / 40, static_cast<uint16_t>(i % 40)});
        }
    }

    // Creates the index and fills it from the table in the cursor's session.
    void Build(const std::vector<std::string>& columns, bool unique = false) {
        // Refills the shared definition, root page number included, so Build may be called again
        // in one test for a new tree.
        FillIndexDef(def, 7, columns, unique);
        index = std::make_unique<CountingIndex>(&table);
        index->CreateIndex(&cursor, def);
        // The table's record numbering asks this index for its entries per page. It is set again
        // with each Build because the assignment above destroys the index it pointed to before.
        table.NumberedIndex = index.get();
    }

    // The model: every record in the index's order, ties by record ID.
    std::vector<KVXRecordId> ModelOrder() {
        // Computed from the rows as they are now, so a list taken before a change to the table is
        // out of date after it.
        std::vector<KVXRecordId> ids;
        for (auto& [at, row] : table.Rows) ids.push_back(KVXRecordId{at.first, at.second});
        std::stable_sort(ids.begin(), ids.end(), [&](const KVXRecordId& a, const KVXRecordId& b) {
            const Record& ra = table.Rows[{a.PageNo, a.Slot}];
            const Record& rb = table.Rows[{b.PageNo, b.Slot}];
            const int32_t c = CompareColumns(ra, rb);
            // Ties go by ascending record ID even under a descending column: the sign is turned
            // for columns alone, in CompareColumns. Two rows with key 5 at {2,0} and {1,3} come
            // out as {1,3}, {2,0} for both "K" and "-K".
            return c != 0 ? c < 0 : CompareKVXRecordIds(a, b) < 0;
        });
        return ids;
    }

    // Compares the columns of def in turn, and the first that differs decides. The null bitmap is
    // not looked at, so this serves only rows without null keys; a null row would sort by the
    // value stored under it.
    int32_t CompareColumns(const Record& a, const Record& b) {
        for (int32_t i = 0; i < def.ColumnCount(); ++i) {
            const TKVXIndexColumn& c = def.Columns(i);
            int32_t r = 0;
            if (c.FieldName == "K") {
                // Compared with < and > because the difference of two far keys could overflow.
                r = TestTable::KeyOf(a.data()) < TestTable::KeyOf(b.data()) ? -1
                    : TestTable::KeyOf(a.data()) > TestTable::KeyOf(b.data()) ? 1 : 0;
            } else if (c.FieldName == "TAG") {
                r = TestTable::TagOf(a.data()) < TestTable::TagOf(b.data()) ? -1
                    : TestTable::TagOf(a.data()) > TestTable::TagOf(b.data()) ? 1 : 0;
            } else {
                // The name can be read as a C string because NewRecord copies at most 40 bytes
                // into a zeroed field of 41. The whole name is compared even for "NAME:8", where
                // the 8 bytes kept are the same in each record of Populate: the index is held to
                // the order of the full text, not to record ID order.
                const std::string na(reinterpret_cast<const char*>(a.data() + 9));
                const std::string nb(reinterpret_cast<const char*>(b.data() + 9));
                r = na.compare(nb) < 0 ? -1 : (na.compare(nb) > 0 ? 1 : 0);
            }
            // r is -1, 0 or 1 here, so turning the sign cannot overflow and leaves equal values
            // equal.
            if (c.Descending) r = -r;
            if (r != 0) return r;
        }
        return 0;
    }

    // Every record in index order through GetRecord, from the edge to the end.
    std::vector<KVXRecordId> Walk(bool forward, TKVXIndexPositionCache* cache = nullptr, int32_t stamp = 0) {
        // One request and one buffer serve the whole walk: the record ID and the record image left
        // by a step are where the next one starts. Without a cache the stamp has no part in it.
        Record buffer(TestTable::kRecordSize);
        KVXRecordRequest r;
        r.Mode = forward ? krmNext : krmPrior;
        r.BeforeFirst = forward;
        r.AfterLast = !forward;
        r.RecordBuffer = buffer.data();
        std::vector<KVXRecordId> ids;
        for (;;) {
            index->GetRecord(kSession, r, stamp, cache);
            if (r.Result != krrFound) break;
            EXPECT_EQ(buffer, Row(r.RecordId)) << "the record read is not the entry's";
            EXPECT_EQ(r.Mode, forward ? krmNext : krmPrior);
            ids.push_back(r.RecordId);
            // Ends the walk if the tree gives more entries than there are rows, for example when
            // leaves link in a circle. The result is then still krrFound, so the checks below fail
            // instead of the test running on for ever.
            if (ids.size() > table.Rows.size()) break;
        }
        // A walk that has run out stands past the far edge: a forward one ends with AfterLast set
        // and BeforeFirst cleared, a backward one the other way round.
        EXPECT_EQ(r.Result, forward ? krrNoNext : krrNoPrior);
        EXPECT_EQ(r.AfterLast, forward);
        EXPECT_EQ(r.BeforeFirst, !forward);
        return ids;
    }

    // Starts from the root page number in def, so def must describe the living tree. It reads in
    // the tests' session and can therefore run on changes not yet committed.
    void CheckIntegrity() {
        TKVXBTreePagePtr root = TKVXBTreePage::Load(&table.Pages, index->KeyRef.get(), kSession, def.RootPageNo);
        TKVXKeyPath path;
        root->CheckIntegrity(kSession, path);
    }

    // For an ID that is not in the table this adds an empty row, which would then show up in
    // ModelOrder. Ask only for records that are there.
    Record& Row(const KVXRecordId& id) { return table.Rows[{id.PageNo, id.Slot}]; }
};

// ---------------------------------------------------------------------------------------------
// Navigation and record numbers

class RecordIndexOracleTest : public RecordIndexTest,
                              public ::testing::WithParamInterface<std::vector<std::string>> {};

// With 10000 records over 500 keys about 20 records share a key, so much of the order under "K"
// rests on record IDs. The same tree is then read forwards, backwards, from its edges and by
// number.
TEST_P(RecordIndexOracleTest, NavigationAndRecordNumbersAgreeWithTheModel) {
    Populate(10000, 500);
    Build(GetParam());
    ASSERT_NE(def.RootPageNo, -1);
    EXPECT_EQ(index->IndexDef->RootPageNo, def.RootPageNo);
    CheckIntegrity();

    const std::vector<KVXRecordId> model = ModelOrder();
    EXPECT_TRUE(SameIds(Walk(true), model));
    std::vector<KVXRecordId> backward = Walk(false);
    std::reverse(backward.begin(), backward.end());
    EXPECT_TRUE(SameIds(backward, model));

    // From the edges without a step: before-first and prior gives the first record, after-last
    // and next the last.
    Record buffer(TestTable::kRecordSize);
    KVXRecordRequest r;
    r.RecordBuffer = buffer.data();
    r.Mode = krmPrior;
    r.BeforeFirst = true;
    index->GetRecord(kSession, r, 0, nullptr);
    EXPECT_EQ(r.Result, krrFound);
    EXPECT_TRUE(r.RecordId == model.front());
    EXPECT_FALSE(r.BeforeFirst);
    // The request is used again: the call before cleared BeforeFirst, so setting AfterLast is
    // enough to put it at the other edge.
    r.Mode = krmNext;
    r.AfterLast = true;
    index->GetRecord(kSession, r, 0, nullptr);
    EXPECT_EQ(r.Result, krrFound);
    EXPECT_TRUE(r.RecordId == model.back());

    // Record numbers count from 1, so position i of the model has number i + 1. The stride of 97
    // visits positions 0, 97 and so on to 9991.
    for (size_t i = 0; i < model.size(); i += 97) {
        EXPECT_EQ(index->GetRecordNo(kSession, model[i], Row(model[i]).data()), static_cast<int64_t>(i + 1));
        KVXRecordId id;
        index->GotoRecordNo(kSession, id, static_cast<int64_t>(i + 1));
        EXPECT_TRUE(id == model[i]) << "record number " << i + 1;
    }
    // The stride above stops at number 9992, so the last number, 10000, is tried here, and the one
    // after it must raise.
    KVXRecordId id;
    index->GotoRecordNo(kSession, id, static_cast<int64_t>(model.size()));
    EXPECT_TRUE(id == model.back());
    EXPECT_EQ(NativeErrorOf([&] { index->GotoRecordNo(kSession, id, static_cast<int64_t>(model.size()) + 1); }), 20075);

    // A record whose entry is elsewhere (its key changed behind the index's back) has no number.
    Record changed = Row(model[5]);
    // Each indexed column gets a value outside what Populate draws (keys below 500, tags below 10,
    // names starting with "commonpr"), so the search goes elsewhere under all four definitions.
    TestTable::PutI32(changed, 1, 100000);
    TestTable::PutI32(changed, 5, 100000);
    std::memcpy(changed.data() + 9, "zzzzzzzz", 8);
    EXPECT_EQ(index->GetRecordNo(kSession, model[5], changed.data()), -1);
}

// The four cover plain ties, a reversed column, a pair sorted up and then down, and a text column
// whose kept part is the same in each record.
INSTANTIATE_TEST_SUITE_P(Definitions, RecordIndexOracleTest,
                         ::testing::Values(std::vector<std::string>{"K"}, std::vector<std::string>{"-K"},
                                           std::vector<std::string>{"K", "-TAG"},
                                           std::vector<std::string>{"NAME:8"}));

// The highest valid number is the entry count itself: 3 finds the last of three entries, 4 raises.
TEST_F(RecordIndexTest, GotoRecordNoOnThreeEntries) {
    Populate(3, 100);
    Build({"K"});
    const std::vector<KVXRecordId> model = ModelOrder();
    KVXRecordId id;
    index->GotoRecordNo(kSession, id, 3);
    EXPECT_TRUE(id == model[2]);
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { index->GotoRecordNo(kSession, id, 4); }, &message), 20075);
    EXPECT_NE(message.find("Cannot set RecNo greater than RecordCount"), std::string::npos);
    // Numbers below 1 name no record.
    for (int64_t n : {0LL, -1LL, static_cast<long long>(INT64_MIN)})
        EXPECT_EQ(NativeErrorOf([&] { index->GotoRecordNo(kSession, id, n); }), kKVXErrRecordNoBelowOne) << n;
}

// ---------------------------------------------------------------------------------------------
// Entry upkeep

TEST_F(RecordIndexTest, EntriesFollowInsertsUpdatesAndDeletes) {
    FillIndexDef(def, 7, {"K"});
    index = std::make_unique<CountingIndex>(&table);
    index->CreateIndex(nullptr, def); // the root is made in the system session
    // The root was made in another session than the one that inserts below, so it is committed
    // before kSession starts to work on the tree.
    table.Pages.Commit(SystemSession);

    std::vector<KVXRecordId> live;
    // 3000 rows over 200 keys put about 15 entries under one key, so the deletes and updates below
    // must pick their entry by record ID as well as by key.
    for (int32_t i = 0; i < 3000; ++i) {
        const KVXRecordId id{1 + i / 30, static_cast<uint16_t>(i % 30)};
        // The cursor gets a pointer into this row. Elements of a std::map stay where they are
        // while others are added, so the pointer holds until the row is erased.
        Record& row = table.Rows[{id.PageNo, id.Slot}] = TestTable::NewRecord(static_cast<int32_t>(random() % 200));
        cursor.Point(row, id);
        index->InsertEntry(cursor);
        live.push_back(id);
    }
    // One shuffle serves both loops: the deletes take 1000 records from the back, and the updates
    // take the first 1000 of the 2000 that are left.
    std::shuffle(live.begin(), live.end(), random);
    for (int32_t i = 0; i < 1000; ++i) {
        const KVXRecordId id = live.back();
        live.pop_back();
        cursor.Point(Row(id), id);
        // The entry goes before the row, because the cursor points into the row's bytes and
        // erasing the row frees them.
        index->DeleteEntry(cursor);
        table.Rows.erase({id.PageNo, id.Slot});
    }
    for (int32_t i = 0; i < 1000; ++i) {
        const KVXRecordId id = live[static_cast<size_t>(i)];
        // A copy, not a reference: the update needs the old image to find the entry and the new
        // one to place it, and the row is changed in place just below.
        Record old = Row(id);
        Record& row = Row(id);
        // Even steps draw a new key, which may be the old one again; odd steps change only the
        // tag, which this index does not hold.
        if (i % 2 == 0) TestTable::PutI32(row, 1, static_cast<int32_t>(random() % 200));
        TestTable::PutI32(row, 5, i);
        cursor.Point(row, id);
        cursor.OldRecord = old.data();
        index->UpdateEntry(cursor);
    }
    // The old images were local to the loop and are gone, so the pointer is cleared before the
    // cursor is used again.
    cursor.OldRecord = nullptr;
    CheckIntegrity();
    EXPECT_TRUE(SameIds(Walk(true), ModelOrder()));
    table.Pages.Commit(kSession);
}

TEST_F(RecordIndexTest, UpdateWithUnchangedKeysDirtiesNoPage) {
    Populate(2000, 50);
    Build({"K"});
    // Committed first, so that changes found in the session afterwards can come only from the
    // update under test.
    table.Pages.Commit(kSession);
    ASSERT_FALSE(table.Pages.SessionHasChanges(kSession));

    const KVXRecordId id = ModelOrder()[700];
    Record old = Row(id);
    Record& row = Row(id);
    TestTable::PutI32(row, 5, 12345); // a column the index does not hold
    cursor.Point(row, id);
    cursor.OldRecord = old.data();
    index->UpdateEntry(cursor);
    EXPECT_FALSE(table.Pages.SessionHasChanges(kSession));

    // The key becomes 1049, above the highest key drawn (49), so the entry must move to the very
    // end and get number 2000 of 2000. The old image still serves: the update before changed only
    // the tag, so its key is the one the entry stands under.
    TestTable::PutI32(row, 1, 49 + 1000);
    index->UpdateEntry(cursor);
    cursor.OldRecord = nullptr;
    EXPECT_TRUE(table.Pages.SessionHasChanges(kSession));
    EXPECT_EQ(index->GetRecordNo(kSession, id, row.data()), 2000);
}

// ---------------------------------------------------------------------------------------------
// Life of the tree

TEST_F(RecordIndexTest, EmptyKeepsTheRootAndRebuildChangesIt) {
    Populate(2000, 300);
    Build({"K"});
    table.Pages.Commit(kSession);
    // Kept to compare with: emptying must leave this page number alone, and rebuilding must
    // replace it.
    const int32_t root = def.RootPageNo;
    ASSERT_GT(table.Pages.PagesInUse(), 10);

    index->EmptyIndex(kSession);
    EXPECT_EQ(index->IndexDef->RootPageNo, root);
    EXPECT_TRUE(Walk(true).empty());
    KVXRecordId id;
    // An empty index has its own code for any number asked of it, different from the 20075 of a
    // number beyond the count.
    EXPECT_EQ(NativeErrorOf([&] { index->GotoRecordNo(kSession, id, 1); }), 20074);
    table.Pages.Commit(kSession);
    EXPECT_EQ(table.Pages.PagesInUse(), 1) << "every page but the root is freed";

    // The rows were left in the table when the index was emptied, so the rebuild has the same 2000
    // records to read and the model still holds.
    index->RebuildIndex(cursor);
    EXPECT_NE(index->IndexDef->RootPageNo, root);
    EXPECT_NE(index->IndexDef->RootPageNo, -1);
    EXPECT_TRUE(SameIds(Walk(true), ModelOrder()));
    table.Pages.Commit(kSession);
    EXPECT_FALSE(table.Pages.InUse[static_cast<size_t>(root)]) << "the old root goes with the old tree";

    index->DropIndex(kSession);
    table.Pages.Commit(kSession);
    EXPECT_EQ(table.Pages.PagesInUse(), 0);
    EXPECT_EQ(index->IndexDef->RootPageNo, -1);
}

// ---------------------------------------------------------------------------------------------
// Position cache

TEST_F(RecordIndexTest, PositionCacheIsUsedOnlyWhileItsStampHolds) {
    Populate(1500, 100);
    Build({"K"});
    table.Pages.Commit(kSession);
    const std::vector<KVXRecordId> model = ModelOrder();

    TKVXIndexPositionCache cache;
    // The walk starts at an edge, which needs no search, and then goes on from the path each step
    // leaves in the cache. This is why the count below can be exactly 0.
    EXPECT_TRUE(SameIds(Walk(true, &cache, 41), model));
    EXPECT_EQ(index->FindCalls, 0) << "each step went on from the cached path";
    EXPECT_EQ(cache.IndexId, 7);
    EXPECT_EQ(cache.StoredChangeCounter, 41);
    // The step that ran off the end did not overwrite the cache, which still names the last record
    // found.
    EXPECT_TRUE(cache.RecordId == model.back());

    // From record 500: a cache that does not match in stamp, index or record is never used.
    Record buffer(TestTable::kRecordSize);
    // Makes one step from a given record with a new request, so that nothing but the cache carries
    // over between calls. The buffer gets the record's own image, which a search for its entry
    // needs.
    auto stepFrom = [&](size_t position, int32_t stamp) {
        KVXRecordRequest r;
        r.Mode = krmNext;
        r.RecordId = model[position];
        buffer = Row(model[position]);
        r.RecordBuffer = buffer.data();
        index->GetRecord(kSession, r, stamp, &cache);
        EXPECT_EQ(r.Result, krrFound);
        EXPECT_TRUE(r.RecordId == model[position + 1]);
    };
    stepFrom(500, 41); // the cache holds the last record: one search
    EXPECT_EQ(index->FindCalls, 1);

    // A cache of record 500 with its true path, then one of its fields made not to match.
    auto prime = [&](size_t pathOf) {
        cache.RecordId = model[500];
        cache.StoredChangeCounter = 41;
        cache.IndexId = 7;
        ASSERT_TRUE(index->FindRecordPath(kSession, model[pathOf], cache.KeyPath, Row(model[pathOf]).data()));
    };
    struct Case {
        const char* What;
        std::function<void()> Change;
        int32_t Stamp;
        int64_t Searches; // besides the one that primes the cache
    };
    const Case cases[] = {
        {"all match", [] {}, 41, 0},
        {"stale stamp", [] {}, 42, 1},
        {"other index", [&] { cache.IndexId = 8; }, 41, 1},
        {"other record", [&] { cache.RecordId = model[499]; }, 41, 1},
    };
    for (const Case& c : cases) {
        const int64_t before = index->FindCalls;
        prime(500);
        // The change comes after priming, which sets all the fields anew and would undo it.
        c.Change();
        stepFrom(500, c.Stamp);
        // The 1 is the search made by prime: a matching cache adds none, and a cache that fails
        // one of the three comparisons adds one.
        EXPECT_EQ(index->FindCalls, before + 1 + c.Searches) << c.What;
    }

    // Stamp, index and record match, but the path leads to another record: it is checked and
    // searched for again instead of being followed (followed, it would give record 901).
    const int64_t before = index->FindCalls;
    prime(900);
    stepFrom(500, 41);
    EXPECT_EQ(index->FindCalls, before + 2);

    // A record last on its leaf: the step climbs the levels above, so they are checked too. With
    // the true path the step follows it; with an upper level that no longer matches the tree it
    // searches again.
    size_t edge = 0;
    // Looks for the first record from 400 on that is last on its leaf. Zero can stand for "not
    // found yet" because the search starts at 400, and the upper bound leaves a next record for
    // stepFrom to expect.
    for (size_t p = 400; p < model.size() - 1 && edge == 0; ++p) {
        TKVXKeyPath path;
        ASSERT_TRUE(index->FindRecordPath(kSession, model[p], path, Row(model[p]).data()));
        const KVXKeyPathLevel& leaf = path.Levels[path.Count - 1];
        if (leaf.EntryNo == leaf.EntryCount - 1) edge = p;
    }
    ASSERT_GT(edge, 0u);
    ASSERT_GE(cache.KeyPath.Count, 2);
    auto primeEdge = [&] {
        cache.RecordId = model[edge];
        cache.StoredChangeCounter = 41;
        cache.IndexId = 7;
        ASSERT_TRUE(index->FindRecordPath(kSession, model[edge], cache.KeyPath, Row(model[edge]).data()));
    };
    // Read again here because the hunt for the edge made one search for each position it tried.
    int64_t searches = index->FindCalls;
    primeEdge();
    stepFrom(edge, 41);
    EXPECT_EQ(index->FindCalls, searches + 1) << "the true path is followed across the leaf's edge";
    searches = index->FindCalls;
    primeEdge();
    // Only the level above the leaf is made wrong. The leaf's own level is still true, so a check
    // of the leaf alone would pass and the step would climb through a parent that does not match.
    cache.KeyPath.Levels[cache.KeyPath.Count - 2].EntryCount += 1;
    stepFrom(edge, 41);
    EXPECT_EQ(index->FindCalls, searches + 2) << "a stale upper level is searched for again";
}

// A scan keeps its leaf's record IDs and steps through them while the page manager vouches that
// nothing the session sees changed and the stamp is the one they were kept under; otherwise it
// reads the leaf. The leaf's entry after the cursor's is made to name another record under the
// kept copy: only a step through the copy still gives the record that was there.
TEST_F(RecordIndexTest, ALeafCopyIsUsedOnlyWhileTheViewAndTheStampHold) {
    Populate(1500, 100);
    Build({"K"});
    table.Pages.Commit(kSession);
    const std::vector<KVXRecordId> model = ModelOrder();
    // Stands for the page manager's word that nothing the session sees has changed. It must be set
    // before the walk, or the steps have no view to keep a leaf under.
    table.Pages.View = 5;
    TKVXIndexPositionCache cache;
    EXPECT_TRUE(SameIds(Walk(true, &cache, 41), model)) << "a walk through kept copies";

    Record buffer(TestTable::kRecordSize);
    auto step = [&](size_t from, int32_t stamp) {
        KVXRecordRequest r;
        r.Mode = krmNext;
        r.RecordId = model[from];
        buffer = Row(model[from]);
        r.RecordBuffer = buffer.data();
        index->GetRecord(kSession, r, stamp, &cache);
        EXPECT_EQ(r.Result, krrFound);
        return r.RecordId;
    };
    // A position inside a leaf, two entries from its end, reached by steps that kept the leaf.
    size_t p = 0;
    TKVXKeyPath path;
    // The record needs two entries before it in the same leaf, for the steps that make the index
    // keep the leaf, and two after it, so that the entry to be changed is not at the leaf's edge.
    // In a leaf of 20 entries it is entry 17, and entry 18 is the one changed.
    for (p = 300; p < model.size() - 3; ++p) {
        ASSERT_TRUE(index->FindRecordPath(kSession, model[p], path, Row(model[p]).data()));
        const KVXKeyPathLevel& leaf = path.Levels[path.Count - 1];
        if (leaf.EntryNo >= 2 && leaf.EntryNo == leaf.EntryCount - 3) break;
    }
    // A copy, since setEntry goes on using it while the cases run.
    const KVXKeyPathLevel leaf = path.Levels[path.Count - 1];
    // Writes straight into the page, past the index: neither the view nor the stamp changes, so
    // the index has no sign that its kept copy and the leaf now differ.
    auto setEntry = [&](const KVXRecordId& id) {
        TKVXBTreePagePtr page = TKVXBTreePage::Load(&table.Pages, index->KeyRef.get(), kSession, leaf.PageNo);
        uint8_t value[KVXRecordId::Size];
        id.Encode(value);
        page->SetEntryValue(leaf.EntryNo + 1, value);
        page->Page->Dirty = true;
    };
    struct Case {
        const char* What;
        int64_t View;
        int32_t Stamp;
        bool FromCopy;
    };
    const Case cases[] = {
        {"view and stamp hold", 5, 41, true},
        {"another view", 6, 41, false},
        {"no view", -1, 41, false},
        {"another stamp", 5, 42, false},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty cache and the first view, so that no copy kept in the
        // case before can answer.
        cache.Clear();
        table.Pages.View = 5;
        EXPECT_TRUE(step(p - 2, 41) == model[p - 1]);
        EXPECT_TRUE(step(p - 1, 41) == model[p]) << "the second step in the leaf keeps it";
        setEntry(model[0]);
        // The view changes only after the leaf was kept, so the copy belongs to view 5 and the
        // next step meets another one.
        table.Pages.View = c.View;
        const KVXRecordId next = step(p, c.Stamp);
        // The record given tells which way was taken: the true next record can come only from the
        // copy, and model[0] only from the changed leaf.
        EXPECT_TRUE(next == (c.FromCopy ? model[p + 1] : model[0])) << c.What;
        // Puts the true record ID back, or the next case would keep a leaf that is already wrong.
        setEntry(model[p + 1]);
    }
    table.Pages.View = -1;
}

// ---------------------------------------------------------------------------------------------
// Unique keys

TEST_F(RecordIndexTest, KeysAreFreeUnlessAUniqueIndexHoldsThem) {
    table.Add(TestTable::NewRecord(5), KVXRecordId{1, 0});
    table.Add(TestTable::NewRecord(6), KVXRecordId{1, 1});
    Record nullKey = TestTable::NewRecord(0);
    TestTable::SetNull(nullKey, TestTable::kKey);
    table.Add(nullKey, KVXRecordId{1, 2});

    // The tags differ from those of the rows in the table. The index holds K alone, so a record
    // with key 5 and tag 9 still collides with the row of key 5 and tag 0.
    const Record five = TestTable::NewRecord(5, 9), seven = TestTable::NewRecord(7), six = TestTable::NewRecord(6);
    Record otherNull = TestTable::NewRecord(0, 3);
    TestTable::SetNull(otherNull, TestTable::kKey);

    Build({"K"}, false);
    // The index is not unique, so a key counts as free although an entry with it exists.
    EXPECT_TRUE(index->IsKeyFree(kSession, five.data()));
    EXPECT_TRUE(index->IsKeyFree(kSession, otherNull.data()));

    Build({"K"}, true);
    EXPECT_FALSE(index->IsKeyFree(kSession, five.data()));
    EXPECT_TRUE(index->IsKeyFree(kSession, seven.data()));
    EXPECT_FALSE(index->IsKeyFree(kSession, otherNull.data())) << "nulls are equal keys";
    EXPECT_TRUE(index->IsUpdateKeyFree(kSession, Row({1, 0}).data(), five.data())) << "its own key";
    EXPECT_FALSE(index->IsUpdateKeyFree(kSession, Row({1, 0}).data(), six.data()));
    EXPECT_TRUE(index->IsUpdateKeyFree(kSession, Row({1, 0}).data(), seven.data()));

    // Set by hand because Build would put Primary back to 0. An index that is primary but not
    // marked unique must refuse a key that is there as well.
    def.Unique = 0;
    def.Primary = 1;
    index = std::make_unique<CountingIndex>(&table);
    index->CreateIndex(&cursor, def);
    EXPECT_FALSE(index->IsKeyFree(kSession, six.data()));
}

// An insert that follows its key check in one insert window takes the place the check found;
// the tree must come out exactly as inserts that search for their place make it. Small pages
// split often; deletes leave separators of keys that are gone, and inserting those keys again
// meets separators equal to the key.
TEST_F(RecordIndexTest, InsertsAfterAKeyCheckBuildTheTreeTheSearchingInsertBuilds) {
    // The order of the values counts: the shuffle below tests for Random or higher, which takes in
    // RandomWithDeletes.
    enum Order { Ascending, Descending, Random, RandomWithDeletes };
    struct Case {
        const char* What;
        std::vector<std::string> Columns;
        bool Unique;
        Order Sequence;
    };
    const Case cases[] = {
        {"unique, ascending", {"K"}, true, Ascending},
        {"unique, descending", {"K"}, true, Descending},
        {"unique, random", {"K"}, true, Random},
        {"unique, random with deletes", {"K"}, true, RandomWithDeletes},
        {"unique descending column, random with deletes", {"-K"}, true, RandomWithDeletes},
        {"unique text, random with deletes", {"NAME"}, true, RandomWithDeletes},
        {"unique pair, random with deletes", {"K", "-TAG"}, true, RandomWithDeletes},
        {"non-unique, random with deletes", {"K"}, false, RandomWithDeletes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // The rows go before Build, which would otherwise fill the new index from those of the
        // case before. Clearing the map leaves the record count as it was, hence the next line.
        table.Rows.clear();
        table.RecordCount = 0;
        Build(c.Columns, c.Unique);
        constexpr int32_t kKeys = 1500;
        std::vector<int32_t> keys(kKeys);
        // Unique cases get 1500 different keys. The other gets i % 97, about 15 rows to a key.
        for (int32_t i = 0; i < kKeys; ++i) keys[static_cast<size_t>(i)] = c.Unique ? i : i % 97;
        if (c.Sequence == Descending) std::reverse(keys.begin(), keys.end());
        if (c.Sequence >= Random) std::shuffle(keys.begin(), keys.end(), random);
        std::vector<Record> rows;
        int32_t nextId = 0;
        uint64_t window = 0;
        int32_t refused = 0;
        // Checks the key and, if it is free, inserts it within the same window, which is what lets
        // the insert use the place the check found. The answer is compared with a plain pass over
        // the rows.
        auto insert = [&](int32_t key) {
            // Record IDs in an order unrelated to the keys.
            const int32_t n = nextId++;
            // Row 1 gets page 3919 and row 2 page 3836. The prime 4001 keeps the page numbers
            // different for the first 4001 rows, and a case offers at most 1800, so no ID comes up
            // twice.
            const KVXRecordId id{1 + (n * 7919) % 4001, static_cast<uint16_t>(n % 50)};
            // Tag and name follow from the key, so two rows with equal keys are equal in each
            // indexed column, whichever definition is used. The names of different keys differ:
            // 1499 * 31 is 46469, below the modulus.
            Record row = TestTable::NewRecord(key, key % 5, "name" + std::to_string(key * 31 % 100000));
            // A new number for each insert, counted from 1 because 0 means that no window is open.
            table.Window = ++window;
            bool taken = false;
            for (auto& [at, other] : table.Rows) taken = taken || CompareColumns(other, row) == 0;
            const bool free = index->IsKeyFree(kSession, row.data());
            // Must be asked before the row is added to the table, or the pass above would find the
            // row itself.
            EXPECT_EQ(free, !c.Unique || !taken) << "key " << key;
            if (free) {
                table.Add(row, id);
                // Points at the table's copy of the row, not at the local one, which ends with
                // this call.
                cursor.Point(Row(id), id);
                index->InsertEntry(cursor);
            } else {
                ++refused;
            }
            table.Window = 0;
        };
        std::vector<int32_t> removed;
        for (size_t i = 0; i < keys.size(); ++i) {
            insert(keys[i]);
            if (c.Sequence == RandomWithDeletes && i % 10 == 9) {
                // Three deletes of random entries, then one of the deleted keys again and a
                // key that is already there.
                for (int k = 0; k < 3 && !table.Rows.empty(); ++k) {
                    auto it = std::next(table.Rows.begin(), static_cast<long>(random() % table.Rows.size()));
                    const KVXRecordId id{it->first.first, it->first.second};
                    cursor.Point(it->second, id);
                    index->DeleteEntry(cursor);
                    // The key is noted before the row that holds it is erased.
                    removed.push_back(TestTable::KeyOf(it->second.data()));
                    table.Rows.erase(it);
                    table.RecordCount = static_cast<int64_t>(table.Rows.size());
                }
                // Keys stay in this list after they are inserted again, so the one drawn may be
                // present and be refused. The list cannot be empty here: the first deletes come
                // after ten inserts.
                insert(removed[random() % removed.size()]);
                // Drawn from the keys offered so far. Under a unique index it is refused unless
                // its entry has been deleted since.
                insert(keys[random() % (i + 1)]);
            }
        }
        // Makes sure that the refusing branch was taken, without which the case would prove less
        // than it says.
        if (c.Unique && c.Sequence == RandomWithDeletes) {
            EXPECT_GT(refused, 0) << "duplicates were offered";
        }
        CheckIntegrity();
        EXPECT_TRUE(SameIds(Walk(true), ModelOrder()));
    }
}

// A check's place is taken only by the insert of the same key in the same window: after the
// window closed, the tree may have changed by another path (a rollback, another session), and
// the insert searches again.
TEST_F(RecordIndexTest, AKeyChecksPlaceIsNotTakenOutsideItsWindow) {
    struct Case {
        const char* What;
        uint64_t InsertWindow;
    };
    // The check below runs in window 1, so neither 0 nor 2 matches it.
    const Case cases[] = {{"window closed", 0}, {"another window", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        table.Rows.clear();
        table.RecordCount = 0;
        Build({"K"}, true);
        std::map<int32_t, KVXRecordId> ids;
        int32_t n = 0;
        // Takes the index as a parameter so that the same rows can be entered through either of
        // the two objects over one tree.
        auto add = [&](TKVXBTreeRecordIndex& through, int32_t key) {
            const KVXRecordId id{1 + n / 40, static_cast<uint16_t>(n % 40)};
            ++n;
            ids[key] = id;
            table.Add(TestTable::NewRecord(key), id);
            cursor.Point(Row(id), id);
            through.InsertEntry(cursor);
        };
        for (int32_t key = 0; key < 400; key += 2) add(*index, key);
        // A free odd key whose neighbours stand inside one leaf, away from its edges.
        auto leafOf = [&](int32_t key) {
            TKVXKeyPath path;
            EXPECT_TRUE(index->FindRecordPath(kSession, ids[key], path, Row(ids[key]).data()));
            return path.Levels[path.Count - 1];
        };
        int32_t probeKey = -1;
        // The key before must not be first in the leaf, and the key after must have two more
        // entries behind it. The delete and the insert that follow then both fall inside this one
        // leaf.
        for (int32_t k = 101; k < 399 && probeKey < 0; k += 2) {
            const KVXKeyPathLevel below = leafOf(k - 1), above = leafOf(k + 1);
            if (below.PageNo == above.PageNo && below.EntryNo >= 1 && above.EntryNo + 2 < above.EntryCount)
                probeKey = k;
        }
        ASSERT_GT(probeKey, 0);
        Record probe = TestTable::NewRecord(probeKey);
        table.Window = 1;
        ASSERT_TRUE(index->IsKeyFree(kSession, probe.data()));
        table.Window = 0;
        // Another object over the same tree moves the entries of that leaf and leaves their
        // count (and the leaf's page): one entry after the key comes, one before it goes.
        TKVXBTreeRecordIndex other(&table);
        // Opened on the same definition and so on the same root, but with a memory of its own:
        // what it does to the tree is not noted by the index that made the check.
        other.OpenIndex(def);
        // With 101 as the free key and 100, 102 at entries 5 and 6, the check found place 6. After
        // 103 is added and 100 deleted, 102 stands at 5 and 103 at 6: the count is the same, but
        // 101 now belongs at 5. An insert at the old place would put it after 102, and the model
        // check below would show it.
        add(other, probeKey + 2);
        const KVXRecordId gone = ids[probeKey - 1];
        cursor.Point(Row(gone), gone);
        other.DeleteEntry(cursor);
        table.Rows.erase({gone.PageNo, gone.Slot});
        EXPECT_EQ(leafOf(probeKey + 1).EntryCount, leafOf(probeKey + 2).EntryCount);
        table.Window = c.InsertWindow;
        add(*index, probeKey);
        table.Window = 0;
        CheckIntegrity();
        EXPECT_TRUE(SameIds(Walk(true), ModelOrder()));
    }
}

// ---------------------------------------------------------------------------------------------
// Errors

TEST_F(RecordIndexTest, AnIndexWithoutRootRaisesTheCodeOfEachOperation) {
    Populate(3, 10);
    FillIndexDef(def, 7, {"K"});
    index = std::make_unique<CountingIndex>(&table);
    // Opened but not created, so the calls get as far as the test for a root instead of failing as
    // those of an index not open.
    index->OpenIndex(def); // RootPageNo -1
    Record row = Row({1, 0});
    cursor.Point(row, KVXRecordId{1, 0});
    cursor.OldRecord = row.data();
    auto condition = KeyCondition(7, ksoEqual, row);
    KVXRecordId id;
    TKVXKeyPath path;
    KVXRecordRequest request;
    request.Mode = krmNext;
    request.RecordBuffer = row.data();
    struct Case {
        int32_t Code;
        std::function<void()> Body;
    };
    // Codes belong to the operation that raises, not to the call made: GetRecordNo gives the code
    // of FindRecordPath, and GotoRecordNo shares one with First.
    const Case cases[] = {
        {20119, [&] { index->DropIndex(kSession); }},
        {20120, [&] { index->EmptyIndex(kSession); }},
        {20121, [&] { index->GotoRecordNo(kSession, id, 1); }},
        {20121, [&] { index->First(kSession, path); }},
        {20122, [&] { index->Last(kSession, path); }},
        {20123, [&] { index->GetRecord(kSession, request, 0, nullptr); }},
        {20124, [&] { index->FindRecordPath(kSession, id, path, row.data()); }},
        {20124, [&] { index->GetRecordNo(kSession, id, row.data()); }},
        {20125, [&] { index->EstimateRangeCount(kSession, *condition, *condition, 10); }},
        {20126, [&] { index->IsKeyFree(kSession, row.data()); }},
        {20127, [&] { index->InsertEntry(cursor); }},
        {kKVXErrDeleteEntryNoRoot, [&] { index->DeleteEntry(cursor); }},
        {kKVXErrPathValueNoRoot, [&] { index->ReadPathValue(kSession, path, id); }},
    };
    for (const Case& c : cases) {
        std::string message;
        EXPECT_EQ(NativeErrorOf(c.Body, &message), c.Code);
        // Searching backwards from position 0 finds the text only at the very start of the
        // message.
        EXPECT_EQ(message.rfind("Invalid page number - Native error: ", 0), 0u) << message;
    }
    cursor.OldRecord = nullptr;
}

TEST_F(RecordIndexTest, BadRequestsAndPositionsRaise) {
    Populate(500, 20);
    Build({"K"});
    const std::vector<KVXRecordId> model = ModelOrder();
    Record row = Row(model[0]);
    KVXRecordId id;
    TKVXKeyPath empty, path;
    ASSERT_TRUE(index->FindRecordPath(kSession, model[0], path, row.data()));

    // A request for the current record is no step in the index's order, and GetRecord refuses it.
    KVXRecordRequest current;
    current.Mode = krmCurrent;
    current.RecordBuffer = row.data();

    TestCursor noSession(nullptr);
    noSession.Point(row, model[0]);
    // Key 3 may well be in the index, but the record ID used with it below is on page 900, while
    // 500 records fill pages 1 to 13. Delete and update must therefore miss by the ID, not by the
    // key alone.
    Record absent = TestTable::NewRecord(3);

    // One path points past any entry a 512-byte page could hold; the other has a level more than
    // the tree, with -1 as its page.
    TKVXKeyPath beyond = path;
    beyond.Levels[beyond.Count - 1].EntryNo = 10000;
    TKVXKeyPath tooDeep = path;
    tooDeep.Push(-1, 0, 1);

    struct Case {
        int32_t Code;
        std::function<void()> Body;
    };
    const Case cases[] = {
        {20053, [&] { index->GetRecord(kSession, current, 0, nullptr); }},
        {20068, [&] { index->ReadLeafValue(kSession, empty, id); }},
        {20069, [&] { index->Next(kSession, empty); }},
        {20069, [&] { index->Prior(kSession, empty); }},
        {10384, [&] { index->CompareKeyPaths(nullptr, &path); }},
        {10385, [&] { index->CompareKeyPaths(&path, nullptr); }},
        {kKVXErrPathValuePosition, [&] { index->ReadPathValue(kSession, empty, id); }},
        {kKVXErrPathValuePosition, [&] { index->ReadPathValue(kSession, beyond, id); }},
        {kKVXErrPathValuePosition, [&] { index->ReadPathValue(kSession, tooDeep, id); }},
        {kKVXErrCursorWithoutSession, [&] { index->InsertEntry(noSession); }},
        {20027,
         [&] {
             cursor.Point(absent, KVXRecordId{900, 1});
             index->DeleteEntry(cursor);
         }},
        {20250,
         [&] {
             Record newer = TestTable::NewRecord(4);
             cursor.Point(newer, KVXRecordId{900, 1});
             cursor.OldRecord = absent.data();
             index->UpdateEntry(cursor);
         }},
        {kKVXErrIndexBufferMissing, [&] { index->FindRecordPath(kSession, id, path, nullptr); }},
    };
    for (const Case& c : cases) EXPECT_EQ(NativeErrorOf(c.Body), c.Code);
    cursor.OldRecord = nullptr;

    // A path from a record number reads back the entry at that number.
    ASSERT_TRUE(index->FindRecordPath(kSession, model[0], path, row.data()));
    TKVXKeyPath numbered;
    // Both conversions must be given the same entries per page, since the position is composed and
    // taken apart with that number.
    KeyPathFromPosition(numbered, KeyPathToPosition(path, index->EntriesPerPage()), index->EntriesPerPage());
    index->ReadPathValue(kSession, numbered, id);
    EXPECT_TRUE(id == model[0]);

    TKVXBTreeRecordIndex unopened(&table);
    EXPECT_EQ(NativeErrorOf([&] { unopened.First(kSession, path); }), kKVXErrIndexNotOpen);
}

TEST_F(RecordIndexTest, DamagedPagesRaiseEngineErrors) {
    Populate(3000, 400);
    Build({"K"});
    // The damage is written into stored pages, so the tree has to be there first.
    table.Pages.Commit(kSession);
    const std::vector<KVXRecordId> model = ModelOrder();
    TKVXKeyPath path;
    ASSERT_TRUE(index->First(kSession, path));
    ASSERT_GE(path.Count, 2);
    // The leftmost leaf, which a forward walk reads first. The check for two levels above makes
    // sure it is not the root.
    const int32_t leaf = path.Levels[path.Count - 1].PageNo;
    Record row = Row(model[0]);
    KVXRecordId id;

    // Each damage is made in storage, then read afresh; the damage is undone afterwards.
    struct Case {
        const char* What;
        int32_t PageNo;
        int32_t Offset;
        std::vector<uint8_t> Bytes;
        int32_t Code;
    };
    const int32_t root = def.RootPageNo;
    // The bytes are low byte first: leaf 300 is written as 0x2C, 0x01, 0, 0 and so becomes its own
    // next page.
    const Case cases[] = {
        {"leaf entry count beyond the page", leaf, KVXBTreeNodeHeader::EntryCountOffset, {0xFF, 0xFF},
         kKVXErrIndexPageDamaged},
        {"root key size", root, KVXBTreeNodeHeader::KeySizeOffset, {0x09, 0x00}, kKVXErrIndexPageDamaged},
        {"leaf linked to itself", leaf, KVXBTreeNodeHeader::NextPageNoOffset,
         {static_cast<uint8_t>(leaf), static_cast<uint8_t>(leaf >> 8), 0, 0}, kKVXErrIndexChainDamaged},
    };
    for (const Case& c : cases) {
        uint8_t* data = table.Pages.StoredData(c.PageNo) + c.Offset;
        const std::vector<uint8_t> saved(data, data + c.Bytes.size());
        std::memcpy(data, c.Bytes.data(), c.Bytes.size());
        // The pages in the cache are still whole, so they are dropped to make the next read take
        // the damaged one from storage.
        table.Pages.DropCache();
        // The three calls share one body, and the first to raise gives the code, so the later ones
        // run only if those before them got through.
        const int32_t code = NativeErrorOf([&] {
            Walk(true);
            index->GotoRecordNo(kSession, id, static_cast<int64_t>(model.size()));
            index->GetRecordNo(kSession, model.back(), Row(model.back()).data());
        });
        EXPECT_EQ(code, c.Code) << c.What;
        std::memcpy(data, saved.data(), saved.size());
        // Dropped once more, or a page read while it was damaged could be met by the next case.
        table.Pages.DropCache();
    }
    // The tree must read normally once the bytes are back, which shows that an error leaves
    // nothing behind in the index object.
    EXPECT_EQ(index->GetRecordNo(kSession, model[0], row.data()), 1);
}

} // namespace
