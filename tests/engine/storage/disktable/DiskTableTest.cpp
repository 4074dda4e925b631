// The disk table data over a real database file: a large table written, closed and read back,
// every index in order and every BLOB byte-identical, and every BLOB page freed when the records
// go; the table's life (create, open, rename, empty, delete) and its refusals.
#include "DiskTableTestSupport.h"

#include "engine/storage/tabledata/KVXBaseEngineIndexes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <cmath>
#include <map>
#include <algorithm>
#include <optional>
#include <random>
#include <set>

using namespace disktabletest;

namespace {

// BLOB size of record i: mostly small values sharing pages, now and then a large one, some none.
size_t BlobSizeOf(uint64_t i) {
    if (i % 1000 == 7) return 9000 + i % 3000;
    if (i % 5 == 0) return 0;
    return 10 + (i * 37) % 300;
}

// Pages of the file that are in use and hold BLOB data.
int32_t BlobPagesInUse(TKVXTableAccessSession& session) {
    TKVXDiskPageManager& pm = *session.Db->DiskPageManager();
    int32_t count = 0;
    for (int32_t p = 0; p < pm.PageCount(); ++p) {
        if (pm.FreeSpaceManager->IsMapPage(p) || !pm.FreeSpaceManager->IsPageUsed(p)) continue;
        TKVXPage* page = pm.GetPage(session.SessionId, p, KVXPageType::Any);
        if (page->PageType() == static_cast<int16_t>(KVXPageType::TableBlob)) ++count;
        pm.ReleasePage(page);
    }
    return count;
}

class DiskTableDataTest : public DiskTableTest {
protected:
    std::string MakeFile(bool multiUser = false) {
        std::string path = Path("shop.kvx");
        TKVXTableAccessSession creator(path, multiUser, 10);
        creator.CreateDatabase();
        return path;
    }
};

TEST_F(DiskTableDataTest, ManyRecordsSurviveReopeningAndEveryBlobPageIsFreedWithThem) {
    const std::string path = MakeFile();
    const int32_t n = 100000;
    {
        TKVXTableAccessSession s(path, false);
        s.Connect();
        MakeTestTable(s, "GOODS", 1);
        TKVXTableAccessCursor c(s, "GOODS");
        c.OpenTable();
        s.StartTransaction();
        for (int32_t i = 0; i < n; ++i) {
            InsertTestRecord(c, static_cast<uint64_t>(i), BlobSizeOf(static_cast<uint64_t>(i)));
            if (i % 20000 == 19999) {
                s.Commit(false);
                s.StartTransaction();
            }
        }
        s.Commit(false);
        EXPECT_GT(BlobPagesInUse(s), 0);
    }
    TKVXTableAccessSession s(path, false);
    s.Connect();
    TKVXTableAccessCursor c(s, "GOODS");
    c.OpenTable();
    ASSERT_EQ(c.GetRecordCount(), n);
    EXPECT_EQ(Check(c), std::vector<std::string>{});

    // Through the key index: the keys 1..n in order with their values and BLOB bytes.
    c.SetIndexName("PK_ID");
    c.First();
    int64_t expected = 1;
    std::map<std::string, int32_t> names;
    while (c.Next()) {
        const uint64_t i = static_cast<uint64_t>(expected - 1);
        ASSERT_EQ(c.Value("ID").VariantAsInt64(), expected);
        ASSERT_EQ(c.Value("NAME").GetAsString(), DemoName(i));
        ASSERT_EQ(c.Value("PRICE").GetAsDouble(), PriceOf(i));
        ASSERT_EQ(c.ReadBlob(kFieldPic), BlobOf(i, BlobSizeOf(i))) << "record " << expected;
        ++names[DemoName(i)];
        ++expected;
    }
    EXPECT_EQ(expected, n + 1);

    // Through the name index: every name as often as it was inserted, in the index's order.
    c.SetIndexName("IX_NAME");
    c.First();
    TKVXIndex* index = c.Table->IndexManager->GetIndex(c.IndexId);
    std::vector<uint8_t> previous(static_cast<size_t>(c.RecordBufferSize));
    bool first = true;
    int32_t seen = 0;
    while (c.Next()) {
        if (!first) {
            ASSERT_LE(index->CompareRecordKeys(previous.data(), c.CurrentRecord, 1), 0);
        }
        std::memcpy(previous.data(), c.CurrentRecord, previous.size());
        first = false;
        --names[c.Value("NAME").GetAsString()];
        ++seen;
    }
    EXPECT_EQ(seen, n);
    for (const auto& [name, left] : names) ASSERT_EQ(left, 0) << name;

    // Point look-ups by key.
    c.SetIndexName("PK_ID");
    for (int64_t key : {int64_t{1}, int64_t{n / 2}, int64_t{n}}) {
        TKVXVariant v;
        v.SetAsInt64(key);
        ASSERT_TRUE(c.FindIndexKey({v}));
        EXPECT_EQ(c.Value("NAME").GetAsString(), DemoName(static_cast<uint64_t>(key - 1)));
    }
    TKVXVariant none;
    none.SetAsInt64(n + 1);
    EXPECT_FALSE(c.FindIndexKey({none}));

    // Deleting everything frees every BLOB page.
    c.SetIndexName("");
    s.StartTransaction();
    c.First();
    int32_t deleted = 0;
    while (c.Next()) {
        c.Delete();
        ++deleted;
        c.Bof = true;
    }
    s.Commit(false);
    EXPECT_EQ(deleted, n);
    EXPECT_EQ(c.GetRecordCount(), 0);
    EXPECT_EQ(Check(c), std::vector<std::string>{});
    EXPECT_EQ(BlobPagesInUse(s), 0);
}

// Record numbers of the rows the table holds (from their prices, unique per record), each row
// checked against the name and BLOB bytes of its number; "" in `problem` when all match.
std::multiset<uint64_t> RowsOf(TKVXTableAccessCursor& c, std::string& problem) {
    std::multiset<uint64_t> rows;
    c.SetIndexName("");
    c.First();
    while (c.Next()) {
        const uint64_t i = static_cast<uint64_t>(std::llround((c.Value("PRICE").GetAsDouble() - 1.0 / 3.0) * 4.0));
        if (c.Value("NAME").GetAsString() != DemoName(i) || c.ReadBlob(kFieldPic) != BlobOf(i, BlobSizeOf(i)))
            problem = "record " + std::to_string(i) + " differs";
        rows.insert(i);
    }
    return rows;
}

// A transaction far beyond the dirty-page budget: most of its pages wait in the spill file. Rolled
// back it leaves exactly the committed rows; committed, exactly the changed ones, also after the
// file is opened again; spilled pages come back for reading and changing within the transaction.
TEST_F(DiskTableDataTest, SpilledTransactionRolledBackOrCommittedHoldsExactlyItsRows) {
    const std::string path = MakeFile();
    std::multiset<uint64_t> committed, changed;
    {
        TKVXTableAccessSession s(path, false);
        s.Connect();
        MakeTestTable(s, "GOODS", 1);
        TKVXTableAccessCursor c(s, "GOODS");
        c.OpenTable();
        for (uint64_t i = 0; i < 300; ++i) {
            InsertTestRecord(c, i, BlobSizeOf(i));
            committed.insert(i);
        }
        TKVXDiskPageManager& pm = *s.Db->DiskPageManager();
        pm.DirtyPageBudget = 8;
        for (bool commit : {false, true}) {
            SCOPED_TRACE(commit ? "committed" : "rolled back");
            s.StartTransaction();
            // New rows, then every third committed row deleted (its pages spilled by then).
            for (uint64_t i = 1000; i < 4000; ++i) InsertTestRecord(c, i, BlobSizeOf(i));
            ASSERT_GT(pm.SpilledPageCount(s.SessionId), 50);
            c.SetIndexName("");
            c.First();
            while (c.Next()) {
                const uint64_t i = static_cast<uint64_t>(std::llround((c.Value("PRICE").GetAsDouble() - 1.0 / 3.0) * 4.0));
                if (i < 300 && i % 3 == 0) {
                    c.Delete();
                    c.First();
                }
            }
            changed.clear();
            for (uint64_t i : committed)
                if (i % 3 != 0) changed.insert(i);
            for (uint64_t i = 1000; i < 4000; ++i) changed.insert(i);
            std::string problem;
            ASSERT_EQ(RowsOf(c, problem), changed) << "inside the transaction";
            EXPECT_EQ(problem, "");
            if (commit)
                s.Commit(false);
            else
                s.Rollback();
            EXPECT_EQ(pm.SpilledPageCount(s.SessionId), 0);
            EXPECT_FALSE(pm.SessionHasChanges(s.SessionId));
            ASSERT_EQ(RowsOf(c, problem), commit ? changed : committed);
            EXPECT_EQ(problem, "");
            EXPECT_EQ(Check(c), std::vector<std::string>{});
        }
    }
    TKVXTableAccessSession s(path, false);
    s.Connect();
    TKVXTableAccessCursor c(s, "GOODS");
    c.OpenTable();
    std::string problem;
    EXPECT_EQ(RowsOf(c, problem), changed);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(Check(c), std::vector<std::string>{});
}

// The small BLOB values of records deleted in a transaction leave their pages at its end. Rolled
// back, every value is still there; committed, the values left read right, pages that lost all
// their values are free, and the BLOB page index agrees with the values records name (the table
// check): also when the last cursor on the table closed before the commit, and when new values
// went to the same pages in between while pages spilled.
TEST_F(DiskTableDataTest, SmallValuesOfRecordsDeletedInATransactionLeaveTheirPagesAtItsEnd) {
    const std::string path = MakeFile();
    std::multiset<uint64_t> rows;
    {
        TKVXTableAccessSession s(path, false);
        s.Connect();
        MakeTestTable(s, "GOODS");
        {
            TKVXTableAccessCursor c(s, "GOODS");
            c.OpenTable();
            s.StartTransaction();
            for (uint64_t i = 0; i < 1200; ++i) {
                InsertTestRecord(c, i, BlobSizeOf(i));
                rows.insert(i);
            }
            s.Commit(false);
        }
        TKVXDiskPageManager& pm = *s.Db->DiskPageManager();
        const int32_t budget = pm.DirtyPageBudget;
        struct Case {
            const char* name;
            bool commit;
            bool closeFirst;
            bool insertBetween;
            int32_t budget;
        };
        const Case cases[] = {
            {"rolled back", false, false, false, 0},
            {"committed", true, false, false, 0},
            {"committed after the last cursor closed", true, true, false, 0},
            {"committed with new values in between, pages spilled", true, false, true, 8},
        };
        uint64_t k = 0;
        for (const Case& cs : cases) {
            SCOPED_TRACE(cs.name);
            pm.DirtyPageBudget = cs.budget > 0 ? cs.budget : budget;
            const int32_t pagesBefore = BlobPagesInUse(s);
            auto cursor = std::make_unique<TKVXTableAccessCursor>(s, "GOODS");
            cursor->OpenTable();
            cursor->SetIndexName("PK_ID");
            std::multiset<uint64_t> left = rows;
            s.StartTransaction();
            // Scattered records, and a run of neighbours whose values fill whole pages.
            for (uint64_t i : rows) {
                if (i % 7 != k && (i < 200 + 200 * k || i >= 360 + 200 * k)) continue;
                TKVXVariant key;
                key.SetAsInt64(static_cast<int64_t>(i + 1));
                ASSERT_TRUE(cursor->FindIndexKey({key})) << i;
                cursor->Delete();
                left.erase(i);
            }
            if (cs.insertBetween) {
                for (uint64_t i = 2000 + 100 * k; i < 2060 + 100 * k; ++i) {
                    InsertTestRecord(*cursor, i, BlobSizeOf(i));
                    left.insert(i);
                }
            }
            // The table's last cursor: its data could go with it.
            if (cs.closeFirst) cursor.reset();
            if (cs.commit)
                s.Commit(false);
            else
                s.Rollback();
            EXPECT_FALSE(pm.SessionHasChanges(s.SessionId));
            if (cs.commit) rows = left;
            if (!cursor) {
                cursor = std::make_unique<TKVXTableAccessCursor>(s, "GOODS");
                cursor->OpenTable();
            }
            std::string problem;
            EXPECT_EQ(RowsOf(*cursor, problem), rows);
            EXPECT_EQ(problem, "");
            EXPECT_EQ(Check(*cursor), std::vector<std::string>{});
            if (cs.commit && !cs.insertBetween) {
                EXPECT_LT(BlobPagesInUse(s), pagesBefore);
            } else if (!cs.commit) {
                EXPECT_EQ(BlobPagesInUse(s), pagesBefore);
            }
            ++k;
        }
        pm.DirtyPageBudget = budget;
    }
    TKVXTableAccessSession s(path, false);
    s.Connect();
    TKVXTableAccessCursor c(s, "GOODS");
    c.OpenTable();
    std::string problem;
    EXPECT_EQ(RowsOf(c, problem), rows);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(Check(c), std::vector<std::string>{});
}

// Records deleted in random order, each found by its key first: after each delete the cursor
// stands on the next key that is left (the prior one after the last), and at the end both
// indexes hold exactly the rows left, in order, and the file is sound.
TEST_F(DiskTableDataTest, DeletesInRandomOrderKeepTheCursorAndEveryIndexRight) {
    const std::string path = MakeFile();
    TKVXTableAccessSession s(path, false);
    s.Connect();
    MakeTestTable(s, "GOODS", 1);
    TKVXTableAccessCursor c(s, "GOODS");
    c.OpenTable();
    const int64_t n = 4000;
    s.StartTransaction();
    for (int64_t i = 0; i < n; ++i) InsertTestRecord(c, static_cast<uint64_t>(i), BlobSizeOf(static_cast<uint64_t>(i)));
    s.Commit(false);

    std::vector<int64_t> order;
    for (int64_t key = 1; key <= n; ++key) order.push_back(key);
    std::mt19937 random(11);
    std::shuffle(order.begin(), order.end(), random);
    order.resize(static_cast<size_t>(n * 3 / 4));
    std::set<int64_t> left;
    for (int64_t key = 1; key <= n; ++key) left.insert(key);

    // Deleted in two transactions, the second with a small dirty-page budget so that pages
    // spill while the trees shrink.
    TKVXDiskPageManager& pm = *s.Db->DiskPageManager();
    c.SetIndexName("PK_ID");
    const size_t half = order.size() / 2;
    for (int part = 0; part < 2; ++part) {
        if (part == 1) pm.DirtyPageBudget = 16;
        s.StartTransaction();
        for (size_t k = part == 0 ? 0 : half; k < (part == 0 ? half : order.size()); ++k) {
            const int64_t key = order[k];
            TKVXVariant v;
            v.SetAsInt64(key);
            ASSERT_TRUE(c.FindIndexKey({v})) << key;
            c.Delete();
            left.erase(key);
            auto next = left.upper_bound(key);
            if (next == left.end()) --next;
            ASSERT_EQ(c.GetRecord(krmCurrent), krrFound) << "after deleting " << key;
            ASSERT_EQ(c.Value("ID").VariantAsInt64(), *next) << "after deleting " << key;
        }
        s.Commit(false);
    }

    ASSERT_EQ(c.GetRecordCount(), static_cast<int64_t>(left.size()));
    EXPECT_EQ(Check(c), std::vector<std::string>{});
    std::vector<int64_t> keys;
    c.SetIndexName("PK_ID");
    c.First();
    while (c.Next()) keys.push_back(c.Value("ID").VariantAsInt64());
    EXPECT_EQ(keys, std::vector<int64_t>(left.begin(), left.end()));
    std::multiset<std::string> names, seen;
    for (int64_t key : left) names.insert(DemoName(static_cast<uint64_t>(key - 1)));
    c.SetIndexName("IX_NAME");
    c.First();
    TKVXIndex* index = c.Table->IndexManager->GetIndex(c.IndexId);
    std::vector<uint8_t> previous(static_cast<size_t>(c.RecordBufferSize));
    while (c.Next()) {
        if (!seen.empty()) {
            ASSERT_LE(index->CompareRecordKeys(previous.data(), c.CurrentRecord, 1), 0);
        }
        std::memcpy(previous.data(), c.CurrentRecord, previous.size());
        seen.insert(c.Value("NAME").GetAsString());
    }
    EXPECT_EQ(seen, names);
}

// Posts of rows whose keys come in random order, with deletes between and keys that are taken
// offered again: each taken key is refused before anything changes and the transaction goes on;
// the key index ends up holding exactly the rows kept, in order, and the file checks clean.
TEST_F(DiskTableDataTest, RandomKeysWithDeletesAndRefusedDuplicatesKeepTheKeyIndexExact) {
    const std::string path = MakeFile();
    TKVXTableAccessSession s(path, false);
    s.Connect();
    kvxdemo::MakeDemoTable(s, "GOODS", {.KeyType = kftInteger, .WithBlob = false});
    TKVXTableAccessCursor c(s, "GOODS");
    c.OpenTable();
    std::vector<int64_t> keys;
    for (int64_t key = 1; key <= 3000; ++key) keys.push_back(key * 3);
    std::mt19937 random(23);
    std::shuffle(keys.begin(), keys.end(), random);
    std::set<int64_t> kept;
    auto post = [&](int64_t key) {
        c.BeginInsert();
        SetKeyAndName(c, key, DemoName(static_cast<uint64_t>(key)));
        if (kept.count(key)) {
            EXPECT_EQ(NativeErrorOf([&] { c.Post(true); }), 30319) << key;
            c.Cancel(true);
        } else {
            c.Post(true);
            kept.insert(key);
        }
    };
    s.StartTransaction();
    c.SetIndexName("PK_ID");
    for (size_t i = 0; i < keys.size(); ++i) {
        post(keys[i]);
        if (i % 20 == 19) {
            // A kept key offered again, a key deleted and that key posted again.
            post(*std::next(kept.begin(), static_cast<long>(random() % kept.size())));
            const int64_t gone = *std::next(kept.begin(), static_cast<long>(random() % kept.size()));
            TKVXVariant v;
            v.SetAsInt64(gone);
            ASSERT_TRUE(c.FindIndexKey({v})) << gone;
            c.Delete();
            kept.erase(gone);
            if (random() % 2) post(gone);
        }
    }
    s.Commit(false);
    EXPECT_EQ(c.GetRecordCount(), static_cast<int64_t>(kept.size()));
    EXPECT_EQ(Check(c), std::vector<std::string>{});
    std::vector<int64_t> order;
    c.First();
    while (c.Next()) order.push_back(c.Value("ID").VariantAsInt64());
    EXPECT_EQ(order, std::vector<int64_t>(kept.begin(), kept.end()));
}

// A record refused by its second unique key after its first was found free leaves nothing held
// by the first check: the transaction goes on and commits, and a rollback finds nothing held
// either; the refused keys stay free.
TEST_F(DiskTableDataTest, ARecordRefusedByItsSecondUniqueKeyLeavesTheTransactionWhole) {
    const std::string path = MakeFile();
    TKVXTableAccessSession s(path, false);
    s.Connect();
    kvxdemo::MakeDemoTable(s, "CODES", {.KeyType = kftInteger, .WithBlob = false, .UniqueName = true});
    TKVXTableAccessCursor c(s, "CODES");
    c.OpenTable();
    auto post = [&](int64_t key, const std::string& text) {
        c.BeginInsert();
        SetKeyAndName(c, key, text);
        c.Post(true);
    };
    // Enough rows for a key tree of more than one level: the check holds a leaf below the root.
    s.StartTransaction();
    for (int64_t key = 0; key < 2000; ++key) post(key * 2, "n" + std::to_string(key));
    s.Commit(false);
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        s.StartTransaction();
        post(commit ? 5001 : 5003, commit ? "new-a" : "new-b");
        EXPECT_EQ(NativeErrorOf([&] { post(1001, "n7"); }), 30320) << "the name is taken, the key is free";
        c.Cancel(true);
        if (commit)
            s.Commit(false);
        else
            s.Rollback();
    }
    EXPECT_EQ(c.GetRecordCount(), 2001);
    EXPECT_EQ(Check(c), std::vector<std::string>{});
    // The refused record's free key is still free, the committed one is taken.
    post(1001, "n-late");
    EXPECT_EQ(NativeErrorOf([&] { post(5001, "other"); }), 30319);
    c.Cancel(true);
    EXPECT_EQ(c.GetRecordCount(), 2002);
}

// Through an index of repeated names, records in the order (name, record ID): each delete leaves
// the cursor on the record that followed it in that order, on the one before it after the last,
// and before the first when none is left. A name shared with the neighbours, the edges of leaves
// and merging leaves all come by, within one transaction and across commits.
TEST_F(DiskTableDataTest, DeletingInTheOrderOfRepeatedNamesLeavesTheCursorOnTheNeighbour) {
    const std::string path = MakeFile();
    TKVXTableAccessSession s(path, false);
    s.Connect();
    MakeTestTable(s, "GOODS", 1);
    TKVXTableAccessCursor c(s, "GOODS");
    c.OpenTable();
    const int32_t n = 3000;
    s.StartTransaction();
    for (int32_t i = 0; i < n; ++i) InsertTestRecord(c, static_cast<uint64_t>(i), 20);
    s.Commit(false);

    c.SetIndexName("IX_NAME");
    std::vector<KVXRecordId> order;
    c.First();
    while (c.Next()) order.push_back(c.CurrentRecordId);
    ASSERT_EQ(order.size(), static_cast<size_t>(n));
    std::vector<size_t> victims(order.size());
    for (size_t k = 0; k < victims.size(); ++k) victims[k] = k;
    std::mt19937 random(5);
    std::shuffle(victims.begin(), victims.end(), random);
    std::set<size_t> left(victims.begin(), victims.end());

    s.StartTransaction();
    for (size_t done = 0; done < victims.size(); ++done) {
        const size_t k = victims[done];
        c.CurrentRecordId = order[k];
        c.Bof = c.Eof = false;
        ASSERT_EQ(c.GetRecord(krmCurrent), krrFound);
        c.Delete();
        left.erase(k);
        if (left.empty()) {
            EXPECT_TRUE(c.Bof) << "the last record gone";
            break;
        }
        auto next = left.upper_bound(k);
        if (next == left.end()) --next;
        ASSERT_FALSE(c.Bof || c.Eof) << "after deleting entry " << k;
        ASSERT_TRUE(c.CurrentRecordId == order[*next]) << "after deleting entry " << k;
        if (done % 700 == 699) {
            s.Commit(false);
            s.StartTransaction();
        }
    }
    s.Commit(false);
    EXPECT_EQ(c.GetRecordCount(), 0);
    EXPECT_EQ(Check(c), std::vector<std::string>{});
}

// The session's pages and the table's counters after a failed change: nothing of it may be left
// for the next commit, and the buffer keeps what was being written.

// Every look-up and range scan of an index takes the same kept range position and builds its
// keys on the stack: an equality on the repeated names, a range over one name, a miss just past
// a name and look-ups on the unique key, mixed in random order, each agree with the rows
// inserted, so no end key, end path or key of an earlier search reaches a later one.
TEST_F(DiskTableDataTest, MixedLookUpsAndRangesNeverSeeAnEarlierSearchsKey) {
    const std::string path = MakeFile();
    TKVXTableAccessSession s(path, false);
    s.Connect();
    MakeTestTable(s, "GOODS");
    TKVXTableAccessCursor c(s, "GOODS");
    c.OpenTable();
    const int64_t n = 1500; // more rows than names: most names repeat
    std::map<std::string, std::set<int64_t>> idsByName;
    s.StartTransaction();
    for (int64_t i = 0; i < n; ++i) {
        InsertTestRecord(c, static_cast<uint64_t>(i), 0);
        idsByName[DemoName(static_cast<uint64_t>(i))].insert(i + 1);
    }
    s.Commit(false);
    std::vector<std::string> names;
    for (const auto& entry : idsByName) names.push_back(entry.first);

    const int32_t nameField = c.FieldNo("NAME");
    uint8_t* start = c.NewKeyBuffer();
    uint8_t* end = c.NewKeyBuffer();
    std::mt19937 random(23);
    for (int round = 0; round < 300; ++round) {
        const std::string& name = names[random() % names.size()];
        const std::set<int64_t>& ids = idsByName[name];
        switch (random() % 4) {
        case 0: {
            c.SetIndexName("IX_NAME");
            TKVXVariant v;
            v.VariantFromString(name);
            ASSERT_TRUE(c.FindIndexKey({v})) << name;
            EXPECT_EQ(ids.count(c.Value("ID").VariantAsInt64()), 1u) << name;
            EXPECT_EQ(v.GetAsString(), name); // the caller's value is left as it was
            break;
        }
        case 1: {
            c.SetIndexName("IX_NAME");
            TKVXVariant v;
            v.VariantFromString(name + "zz");
            ASSERT_EQ(idsByName.count(name + "zz"), 0u);
            EXPECT_FALSE(c.FindIndexKey({v})) << name;
            break;
        }
        case 2: {
            c.SetIndexName("IX_NAME");
            for (uint8_t* key : {start, end}) {
                c.InitKeyBuffer(key);
                TKVXVariant v;
                v.VariantFromString(name);
                c.SetFieldValue(v, nameField, key, true);
            }
            c.SetRange(start, end, false, false, 1, 1);
            std::set<int64_t> seen;
            c.First();
            while (c.Next()) ASSERT_TRUE(seen.insert(c.Value("ID").VariantAsInt64()).second);
            c.CancelRange();
            EXPECT_EQ(seen, ids) << name;
            break;
        }
        default: {
            c.SetIndexName("PK_ID");
            const int64_t key = static_cast<int64_t>(random() % static_cast<uint64_t>(n + 2));
            TKVXVariant v;
            v.SetAsInt64(key);
            const bool exists = key >= 1 && key <= n;
            ASSERT_EQ(c.FindIndexKey({v}), exists) << key;
            if (exists) {
                EXPECT_EQ(c.Value("NAME").GetAsString(), DemoName(static_cast<uint64_t>(key - 1)));
            }
            break;
        }
        }
    }
    EngineMemoryManager().FreeNoThrow(start);
    EngineMemoryManager().FreeNoThrow(end);
}

// A scan in key order on a file opened for one user reads the records of a page from a copy
// made while nothing could change them. What another session commits on that page, and what
// the scanning session changes itself without committing, must still be what the scan reads.
TEST_F(DiskTableDataTest, AScanReadsTheRecordsOfItsPageAsOthersAndItselfChangedThem) {
    const std::string path = MakeFile();
    TKVXTableAccessSession s(path, false);
    s.Connect();
    kvxdemo::MakeDemoTable(s, "GOODS", {.KeyType = kftInteger, .WithBlob = false});
    auto name = [](TKVXTableAccessCursor& c) { return c.Value("NAME").GetAsString(); };
    auto rename = [](TKVXTableAccessCursor& c, int64_t key, const std::string& to) {
        TKVXVariant id, text;
        id.SetAsInt64(key);
        ASSERT_TRUE(c.FindIndexKey({id}));
        c.Edit();
        text.VariantFromString(to);
        c.SetValue("NAME", text);
        c.Post(false);
    };
    {
        TKVXTableAccessCursor w(s, "GOODS");
        w.OpenTable();
        for (int64_t key = 0; key < 200; ++key) {
            w.BeginInsert();
            SetKeyAndName(w, key, "a" + std::to_string(key));
            w.Post(true);
        }
    }
    TKVXTableAccessCursor c(s, "GOODS");
    c.OpenTable();
    c.SetIndexName("PK_ID");
    c.First();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(c.Next());
    ASSERT_EQ(name(c), "a4");
    const KVXRecordId fourth = c.CurrentRecordId;

    {
        TKVXTableAccessSession other(path, false);
        other.Connect();
        TKVXTableAccessCursor w(other, "GOODS");
        w.OpenTable();
        w.SetIndexName("PK_ID");
        for (int64_t key = 5; key < 8; ++key) rename(w, key, "b" + std::to_string(key));
    }
    ASSERT_TRUE(c.Next());
    ASSERT_EQ(c.CurrentRecordId.PageNo, fourth.PageNo) << "the next record lies on the same page";
    EXPECT_EQ(name(c), "b5") << "another session's commit";
    ASSERT_TRUE(c.Next());
    EXPECT_EQ(name(c), "b6");

    TKVXTableAccessCursor own(s, "GOODS");
    own.OpenTable();
    own.SetIndexName("PK_ID");
    s.StartTransaction();
    rename(own, 8, "c8");
    ASSERT_TRUE(c.Next());
    EXPECT_EQ(name(c), "b7");
    ASSERT_TRUE(c.Next());
    EXPECT_EQ(name(c), "c8") << "the session's own change, not committed";
    s.Rollback();
    ASSERT_TRUE(c.Prior());
    ASSERT_TRUE(c.Next());
    EXPECT_EQ(name(c), "a8") << "rolled back";
}

// A look-up by a key of another integer type finds the row whose key the value becomes when it
// is stored in the key column: sign and width follow the given type, and a wider value is cut.
TEST_F(DiskTableDataTest, LookUpsByIntegerKeysOfEveryWidthFindTheStoredKey) {
    const std::string path = MakeFile();
    TKVXTableAccessSession s(path, false);
    s.Connect();
    kvxdemo::MakeDemoTable(s, "GOODS", {.KeyType = kftInteger});
    TKVXTableAccessCursor c(s, "GOODS");
    c.OpenTable();
    const std::vector<int32_t> keys = {-70000, -1, 0, 1, 7, 255, 65535, 2147483647};
    s.StartTransaction();
    for (int32_t key : keys) {
        c.BeginInsert();
        TKVXVariant id, name;
        id.SetAsInteger(key);
        c.SetValue("ID", id);
        name.VariantFromString("row " + std::to_string(key));
        c.SetValue("NAME", name);
        c.Post(true);
    }
    s.Commit(false);
    c.SetIndexName("PK_ID");

    struct Case {
        const char* What;
        std::function<void(TKVXVariant&)> Set;
        std::optional<int32_t> Found;
    };
    const Case cases[] = {
        {"64-bit 7", [](TKVXVariant& v) { v.SetAsInt64(7); }, 7},
        {"64-bit -70000", [](TKVXVariant& v) { v.SetAsInt64(-70000); }, -70000},
        {"64-bit 2^32 + 7, cut", [](TKVXVariant& v) { v.SetAsInt64((int64_t{1} << 32) + 7); }, 7},
        {"64-bit absent", [](TKVXVariant& v) { v.SetAsInt64(12345); }, std::nullopt},
        {"8-bit -1", [](TKVXVariant& v) { v.SetAsShortInt(-1); }, -1},
        {"16-bit -1", [](TKVXVariant& v) { v.SetAsSmallInt(-1); }, -1},
        {"unsigned 8-bit 255", [](TKVXVariant& v) { v.SetAsByte(255); }, 255},
        {"unsigned 16-bit 65535", [](TKVXVariant& v) { v.SetAsWord(65535); }, 65535},
        {"unsigned 32-bit 2^32 - 1, cut", [](TKVXVariant& v) { v.SetAsCardinal(0xFFFFFFFFu); }, -1},
        {"unsigned 32-bit 2^31 - 1", [](TKVXVariant& v) { v.SetAsCardinal(0x7FFFFFFFu); }, 2147483647},
        {"32-bit 0", [](TKVXVariant& v) { v.SetAsInteger(0); }, 0},
        {"double 1", [](TKVXVariant& v) { v.SetAsDouble(1.0); }, 1},
    };
    for (const Case& k : cases) {
        TKVXVariant v;
        k.Set(v);
        ASSERT_EQ(c.FindIndexKey({v}), k.Found.has_value()) << k.What;
        if (k.Found) {
            EXPECT_EQ(c.Value("ID").VariantAsInt64(), *k.Found) << k.What;
        }
    }
}

// A look-up reads under the table's read lock and gives it back: a session that holds a lock
// that keeps readers out makes it fail with "Table is locked", and once that lock is gone the
// look-up succeeds and leaves no read lock behind that would keep the other session out.
TEST_F(DiskTableDataTest, LookUpsTakeTheReadLockAndGiveItBack) {
    const std::string path = MakeFile();
    TKVXTableAccessSession a(path, false), b(path, false);
    a.Connect();
    b.Connect();
    MakeTestTable(a, "GOODS");
    TKVXTableAccessCursor ca(a, "GOODS"), cb(b, "GOODS");
    ca.OpenTable();
    cb.OpenTable();
    for (uint64_t i = 0; i < 20; ++i) InsertTestRecord(ca, i, 0);
    ca.SetIndexName("PK_ID");
    TKVXVariant key;
    key.SetAsInt64(5);
    auto readLocks = [&](TKVXTableAccessSession& s) {
        size_t n = 0;
        for (const auto& e : s.Db->TableLockManager->LockList(s.SessionId).Entries) n += e.LockType == ktlRead;
        return n;
    };

    ASSERT_TRUE(cb.LockTable(ktlPost, 1, 40));
    EXPECT_EQ(NativeErrorOf([&] { ca.FindIndexKey({key}); }), 20215);
    EXPECT_EQ(readLocks(a), 0u);
    ASSERT_TRUE(cb.UnlockTable(ktlPost, false));

    for (int64_t k : {5, 500}) {
        key.SetAsInt64(k);
        EXPECT_EQ(ca.FindIndexKey({key}), k == 5);
        EXPECT_EQ(readLocks(a), 0u) << k;
        EXPECT_TRUE(cb.LockTable(ktlPost, 1, 40)) << k;
        EXPECT_TRUE(cb.UnlockTable(ktlPost, false)) << k;
    }
    EXPECT_EQ(ca.Value("NAME").GetAsString(), DemoName(4));
}

class FailedChangeTest : public DiskTableDataTest {
protected:
    void SetUp() override {
        DiskTableDataTest::SetUp();
        path_ = MakeFile();
        session_ = std::make_unique<TKVXTableAccessSession>(path_, false);
        session_->Connect();
        MakeTestTable(*session_, "GOODS", 1);
        cursor_ = std::make_unique<TKVXTableAccessCursor>(*session_, "GOODS");
        cursor_->OpenTable();
        for (uint64_t i = 0; i < 50; ++i) InsertTestRecord(*cursor_, i, i % 2 ? 20000 : 100);
    }
    void TearDown() override {
        EngineMemoryManager().Limit = 0;
        cursor_.reset();
        session_.reset();
        DiskTableDataTest::TearDown();
    }
    // Runs `change` with the engine's memory cut at `room` bytes above what is in use now; true
    // when it failed.
    bool FailsWithin(int64_t room, const std::function<void()>& change) {
        bool failed = false;
        EngineMemoryManager().Limit = EngineMemoryManager().AllocatedBytes() + room;
        try {
            change();
        } catch (const std::exception&) {
            failed = true;
        }
        EngineMemoryManager().Limit = 0;
        return failed;
    }
    // Moves the cursor to the record whose key is `id`.
    void GoTo(int64_t id) {
        cursor_->SetIndexName("PK_ID");
        cursor_->First();
        while (cursor_->Next())
            if (cursor_->Value("ID").VariantAsInt64() == id) return;
        FAIL() << "no record " << id;
    }
    // A later, successful change commits: the table must be consistent, whatever of the failed
    // change its pages kept.
    void CommitOneMore() {
        InsertTestRecord(*cursor_, 1000, 300);
        EXPECT_EQ(Check(*cursor_), std::vector<std::string>{});
        EXPECT_FALSE(session_->Db->DiskPageManager()->SessionHasChanges(session_->SessionId));
    }
    // The record with that name, and its BLOB value; false when there is none.
    bool FindName(const std::string& name, std::vector<uint8_t>& blob) {
        cursor_->SetIndexName("");
        cursor_->First();
        while (cursor_->Next()) {
            if (cursor_->Value("NAME").GetAsString() != name) continue;
            blob = cursor_->ReadBlob(kFieldPic);
            return true;
        }
        return false;
    }

    std::string path_;
    std::unique_ptr<TKVXTableAccessSession> session_;
    std::unique_ptr<TKVXTableAccessCursor> cursor_;
};

// A failure may meet a change at any step. Before the commit, nothing of the change stays; when
// the commit itself fails part-way, the whole change stays for the next commit. Never a part.
TEST_F(FailedChangeTest, AFailedInsertLeavesNothingHalfWritten) {
    int failures = 0;
    int64_t count = 50;
    for (int64_t room = 0; room < 400000; room += 2500) {
        const std::string name = "x" + std::to_string(room);
        cursor_->BeginInsert();
        TKVXVariant value;
        value.VariantFromString(name);
        cursor_->SetValue("NAME", value);
        cursor_->WriteBlob(kFieldPic, BlobOf(7, 60000));
        if (!FailsWithin(room, [&] { cursor_->Post(true); })) break;
        ++failures;
        ASSERT_EQ(cursor_->ReadBlob(kFieldPic), BlobOf(7, 60000)) << "the written value is still there";
        CommitOneMore();
        std::vector<uint8_t> blob;
        const bool kept = FindName(name, blob);
        count += kept ? 2 : 1;
        EXPECT_EQ(cursor_->GetRecordCount(), count) << "room " << room;
        if (kept) {
            EXPECT_EQ(blob, BlobOf(7, 60000));
        }
    }
    EXPECT_GT(failures, 3);
}

TEST_F(FailedChangeTest, AFailedUpdateOrDeleteLeavesNothingHalfWritten) {
    int failures = 0;
    int64_t count = 50;
    for (int64_t room = 0; room < 400000; room += 2500) {
        GoTo(2);
        const std::string oldName = cursor_->Value("NAME").GetAsString();
        const std::vector<uint8_t> oldBlob = cursor_->ReadBlob(kFieldPic);
        const std::string newName = "u" + std::to_string(room);
        cursor_->Edit();
        TKVXVariant value;
        value.VariantFromString(newName);
        cursor_->SetValue("NAME", value);
        cursor_->WriteBlob(kFieldPic, BlobOf(static_cast<uint64_t>(room), 30000));
        if (!FailsWithin(room, [&] { cursor_->Post(false); })) break;
        ++failures;
        cursor_->Cancel(false);
        CommitOneMore();
        ++count;
        EXPECT_EQ(cursor_->GetRecordCount(), count);
        GoTo(2);
        const std::string name = cursor_->Value("NAME").GetAsString();
        const std::vector<uint8_t> blob = cursor_->ReadBlob(kFieldPic);
        if (name == oldName) {
            EXPECT_EQ(blob, oldBlob) << "room " << room;
        } else {
            EXPECT_EQ(name, newName);
            EXPECT_EQ(blob, BlobOf(static_cast<uint64_t>(room), 30000)) << "room " << room;
        }
    }
    EXPECT_GT(failures, 3);
    for (int64_t room = 0; room < 400000; room += 2500) {
        GoTo(4);
        if (!FailsWithin(room, [&] { cursor_->Delete(); })) break;
        ++failures;
        CommitOneMore();
        count += 1;
        const int64_t now = cursor_->GetRecordCount();
        EXPECT_TRUE(now == count || now == count - 1) << "room " << room;
        if (now == count - 1) break; // the delete went through with the later commit
    }
    EXPECT_EQ(Check(*cursor_), std::vector<std::string>{});
}

TEST_F(FailedChangeTest, AFailureInsideATransactionRollsItBackWhole) {
    session_->StartTransaction();
    InsertTestRecord(*cursor_, 500, 100);
    cursor_->BeginInsert();
    cursor_->WriteBlob(kFieldPic, BlobOf(9, 80000));
    ASSERT_TRUE(FailsWithin(3000, [&] { cursor_->Post(true); }));
    EXPECT_FALSE(session_->InTransaction) << "the session left the transaction it could not finish";
    EXPECT_EQ(NativeErrorOf([&] { session_->Commit(false); }), 20229);
    EXPECT_EQ(cursor_->GetRecordCount(), 50) << "the transaction's earlier insert went with it";
    EXPECT_EQ(Check(*cursor_), std::vector<std::string>{});
}

// A value written whole replaces the record's value, also one written earlier in the same insert
// or stored before an edit; an empty one leaves the field empty; a refused field number changes
// nothing; a stream left open on the field is still closed after the value, as before.
TEST_F(DiskTableDataTest, AWholeBlobValueReplacesTheFieldsValue) {
    const std::string path = MakeFile();
    for (const uint8_t algorithm : {uint8_t{caNone}, uint8_t{caZlib}}) {
        SCOPED_TRACE(static_cast<int>(algorithm));
        TKVXTableAccessSession s(path, false);
        s.Connect();
        const std::string table = "PICS" + std::to_string(algorithm);
        MakeTestTable(s, table, algorithm);
        TKVXTableAccessCursor c(s, table);
        c.OpenTable();
        c.SetIndexName("PK_ID");
        c.BeginInsert();
        c.WriteBlob(kFieldPic, BlobOf(1, 40000));
        c.WriteBlob(kFieldPic, BlobOf(2, 5));
        EXPECT_EQ(NativeErrorOf([&] { c.WriteBlob(99, BlobOf(3, 5)); }), 10118);
        EXPECT_EQ(c.ReadBlob(kFieldPic), BlobOf(2, 5));
        c.Post(true);
        ASSERT_TRUE(c.FindIndexKey({c.Value("ID")}));
        EXPECT_EQ(c.ReadBlob(kFieldPic), BlobOf(2, 5));

        c.Edit();
        c.WriteBlob(kFieldPic, BlobOf(4, 20000));
        c.Post(false);
        EXPECT_EQ(c.ReadBlob(kFieldPic), BlobOf(4, 20000));

        c.Edit();
        c.WriteBlob(kFieldPic, {});
        c.Post(false);
        EXPECT_TRUE(c.ReadBlob(kFieldPic).empty());

        // An open stream on the field is closed with the write, and its value is the last one.
        c.Edit();
        TKVXStream* open = c.OpenBlob(false, true, 0, kFieldPic);
        const std::vector<uint8_t> streamed = BlobOf(5, 700);
        StreamWriteExact(streamed.data(), static_cast<int32_t>(streamed.size()), *open, 20163);
        open->Modified = true;
        c.WriteBlob(kFieldPic, BlobOf(6, 90));
        c.Post(false);
        EXPECT_EQ(c.ReadBlob(kFieldPic), BlobOf(6, 90));
        EXPECT_EQ(c.GetRecordCount(), 1);
        EXPECT_TRUE(Check(c).empty());
    }
}

TEST_F(DiskTableDataTest, TableLifeAndItsRefusals) {
    const std::string path = MakeFile();
    TKVXTableAccessSession s(path, false);
    s.Connect();
    MakeTestTable(s, "GOODS");
    EXPECT_EQ(NativeErrorOf([&] { MakeTestTable(s, "goods"); }), 30395);

    // A constraint of a kind not implemented leaves no trace.
    {
        TKVXFieldDefs fields;
        AddField(fields, "A", kftInteger);
        TKVXIndexDefs indexes;
        TKVXConstraintDefs constraints;
        constraints.AddNotNull()->TargetName = "A";
        constraints.Items(0)->ConstraintType = 1;
        TKVXTableAccessCursor c(s, "ODD");
        EXPECT_EQ(NativeErrorOf([&] { c.CreateTable(&fields, &indexes, &constraints); }), 30040);
        EXPECT_FALSE(s.TableExists("ODD"));
        EXPECT_FALSE(s.Db->DiskPageManager()->SessionHasChanges(SystemSession));
    }

    TKVXTableAccessCursor a(s, "GOODS");
    a.OpenTable();
    for (uint64_t i = 0; i < 5; ++i) InsertTestRecord(a, i, 50);
    TKVXTableAccessCursor b(s, "GOODS");
    b.Exclusive = true;
    EXPECT_EQ(NativeErrorOf([&] { b.OpenTable(); }), 20242) << "shared first, then exclusive in one process";

    // Deleting moves to the next record, the last one to the prior, the only one before the first.
    a.First();
    ASSERT_TRUE(a.Next());
    ASSERT_TRUE(a.Next());
    const KVXRecordId second = a.CurrentRecordId;
    ASSERT_TRUE(a.Next());
    const KVXRecordId third = a.CurrentRecordId;
    a.CurrentRecordId = second;
    ASSERT_EQ(a.GetRecord(krmCurrent), krrFound);
    a.Delete();
    EXPECT_TRUE(a.CurrentRecordId == third);
    a.Last();
    ASSERT_TRUE(a.Prior());
    const KVXRecordId last = a.CurrentRecordId;
    ASSERT_TRUE(a.Prior());
    const KVXRecordId beforeLast = a.CurrentRecordId;
    a.CurrentRecordId = last;
    ASSERT_EQ(a.GetRecord(krmCurrent), krrFound);
    a.Delete();
    EXPECT_TRUE(a.CurrentRecordId == beforeLast);

    // A BLOB opened for writing starts empty although the record holds a value.
    a.First();
    ASSERT_TRUE(a.Next());
    TKVXStream* stream = a.OpenBlob(false, true, 0, kFieldPic);
    EXPECT_EQ(stream->GetSize(), 0);
    a.CloseBlob(kFieldPic);
    EXPECT_EQ(a.ReadBlob(kFieldPic).size(), 50u);

    // Rename and delete are refused while a cursor has the table open.
    TKVXTableAccessCursor other(s, "GOODS");
    EXPECT_NE(NativeErrorOf([&] { other.RenameTable("STOCK"); }), 0);
    a.CloseTable();
    other.RenameTable("STOCK");
    EXPECT_FALSE(s.TableExists("GOODS"));
    TKVXTableAccessCursor stock(s, "STOCK");
    stock.OpenTable();
    EXPECT_EQ(stock.GetRecordCount(), 3);
    stock.CloseTable();
    stock.EmptyTable();
    stock.OpenTable();
    EXPECT_EQ(stock.GetRecordCount(), 0);
    InsertTestRecord(stock, 1, 10);
    EXPECT_EQ(stock.Value("ID").VariantAsInt64(), 1) << "the key starts again after emptying";
    stock.CloseTable();
    stock.DeleteTable();
    EXPECT_FALSE(s.TableExists("STOCK"));
    std::vector<std::string> names;
    s.GetTableNames(names);
    EXPECT_TRUE(names.empty());
}

// A commit that the file refuses part-way, at any write of its journal, its pages or its header.
// When the journal took the file back, the session sees exactly the rows committed before (the
// count, scans in storage and in both index orders, look-ups by key, the file check); when the
// failure came before anything was written, the change is still the session's, whole. A commit
// that follows stores what the session sees, and the file read afresh agrees.
// On a shared file a change outside a transaction holds its table only until its commit ends:
// one whose commit could not begin (the header was held by another writer) cannot stay for a
// later commit, which would write pages that others changed in between back over their changes.
TEST_F(DiskTableDataTest, AChangeWhoseCommitCouldNotBeginOnASharedFileIsUndone) {
    const std::string path = MakeFile(true);
    TKVXTableAccessSession a(path, true);
    a.Connect();
    MakeTestTable(a, "GOODS");
    TKVXTableAccessCursor ca(a, "GOODS");
    ca.OpenTable();
    for (uint64_t i = 0; i < 10; ++i) InsertTestRecord(ca, i, 0);
    TKVXTableAccessSession b(path, true);
    b.Connect();
    TKVXTableAccessCursor cb(b, "GOODS");
    cb.OpenTable();
    {
        TKVXDatabaseFile other;
        other.OpenFile(path, 1, 1);
        ASSERT_TRUE(other.LockByte(kKVXHeaderLockOffset));
        EXPECT_THROW(InsertTestRecord(ca, 10, 0), EKVXException);
        other.UnlockByte(kKVXHeaderLockOffset);
        other.CloseFile();
    }
    EXPECT_FALSE(a.Db->DiskPageManager()->SessionHasChanges(a.SessionId));
    InsertTestRecord(cb, 11, 0);
    InsertTestRecord(ca, 12, 0);
    TKVXTableAccessSession reader(path, true);
    reader.Connect();
    TKVXTableAccessCursor c(reader, "GOODS");
    c.OpenTable();
    // The rows by their price (row i costs i / 4 + 1 / 3): the one whose commit failed is not
    // there, the other session's is.
    std::vector<int64_t> rows;
    c.SetIndexName("PK_ID");
    c.First();
    while (c.Next()) rows.push_back(std::llround((c.Value("PRICE").GetAsDouble() - 1.0 / 3.0) * 4.0));
    EXPECT_EQ(rows, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12}));
    EXPECT_EQ(c.GetRecordCount(), 12);
    EXPECT_EQ(Check(c), std::vector<std::string>{});
}

TEST_F(DiskTableDataTest, ACommitRefusedAtAnyWriteLeavesTheSessionTheRowsOfTheFile) {
    // Values of every kind: none, small ones sharing pages, and now and then a large one.
    auto sizeOf = [](uint64_t i) { return BlobSizeOf(i) + (i % 9 == 4 ? 9000 : 0); };
    auto rowOf = [](TKVXTableAccessCursor& c) {
        return static_cast<uint64_t>(std::llround((c.Value("PRICE").GetAsDouble() - 1.0 / 3.0) * 4.0));
    };
    auto text = [](const std::multiset<uint64_t>& rows) {
        std::string t;
        for (uint64_t i : rows) t += std::to_string(i) + " ";
        return t;
    };
    // The rows the cursor's session sees, each checked whole, through every order and by its key.
    auto expectRows = [&](TKVXTableAccessCursor& c, const std::multiset<uint64_t>& want, const std::string& when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(c.GetRecordCount(), static_cast<int64_t>(want.size()));
        std::map<int64_t, uint64_t> keys;
        for (const char* index : {"", "PK_ID", "IX_NAME"}) {
            std::multiset<uint64_t> seen;
            c.SetIndexName(index);
            c.First();
            while (c.Next()) {
                const uint64_t i = rowOf(c);
                EXPECT_EQ(c.Value("NAME").GetAsString(), DemoName(i));
                EXPECT_EQ(c.ReadBlob(kFieldPic), BlobOf(i, sizeOf(i))) << "row " << i;
                keys[c.Value("ID").VariantAsInt64()] = i;
                seen.insert(i);
            }
            EXPECT_EQ(text(seen), text(want)) << "order '" << index << "'";
        }
        c.SetIndexName("PK_ID");
        for (const auto& [key, i] : keys) {
            TKVXVariant v;
            v.SetAsInt64(key);
            EXPECT_TRUE(c.FindIndexKey({v}) && rowOf(c) == i) << "key " << key;
        }
        EXPECT_EQ(Check(c), std::vector<std::string>{});
    };
    struct Case {
        const char* name;
        bool multiUser;
        bool transaction;
        // The write after the refused one is refused too: the undo's own first write, or the
        // first of the next operation.
        bool twice;
    };
    const Case cases[] = {{"single", false, false, false},
                          {"single, transaction", false, true, false},
                          {"shared", true, false, false},
                          {"shared, transaction", true, true, false},
                          {"single, twice", false, false, true},
                          {"single, transaction, twice", false, true, true},
                          {"shared, twice", true, false, true},
                          {"shared, transaction, twice", true, true, true}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        const std::string path = Path(std::string("refused ") + cs.name + ".kvx");
        {
            TKVXTableAccessSession creator(path, cs.multiUser, 10);
            creator.CreateDatabase();
        }
        std::multiset<uint64_t> rows;
        uint64_t next = 0;
        {
            TKVXTableAccessSession s(path, cs.multiUser);
            s.Connect();
            MakeTestTable(s, "GOODS");
            TKVXTableAccessCursor c(s, "GOODS");
            c.OpenTable();
            for (; next < 60; ++next) {
                InsertTestRecord(c, next, sizeOf(next));
                rows.insert(next);
            }
            TKVXDiskPageManager& pm = *s.Db->DiskPageManager();
            // Refuses the n-th write of the file or its journal, up to the header that ends a
            // commit (what the journal does after it cannot fail).
            int writes = 0;
            bool began = false, ended = false;
            auto refuse = [&](int n) {
                writes = 0;
                began = ended = false;
                pm.BeforeWrite = [&, n] {
                    if (ended) return;
                    const bool writing = pm.MainHeader.HeaderState == TKVXMainHeader::StateWriting;
                    began = began || writing;
                    ended = began && !writing;
                    ++writes;
                    if (writes == n || (cs.twice && writes == n + 1)) RaiseKVX(10469, "refused");
                };
            };
            auto find = [&](uint64_t i) {
                c.SetIndexName("");
                c.First();
                while (c.Next())
                    if (rowOf(c) == i) return true;
                return false;
            };
            auto pick = [&](const std::multiset<uint64_t>& from, bool large) {
                for (uint64_t i : from)
                    if (sizeOf(i) > 0 && (sizeOf(i) > 9000) == large) return i;
                ADD_FAILURE() << "no row to change";
                return uint64_t{0};
            };
            // Inserts a row, changes a row with a large value into a new one, deletes a row with
            // a small value.
            auto apply = [&](char op, std::multiset<uint64_t>& after) {
                if (op == 'i') {
                    const uint64_t i = next++;
                    after.insert(i);
                    InsertTestRecord(c, i, sizeOf(i));
                    return;
                }
                const uint64_t victim = pick(after, op == 'u');
                ASSERT_TRUE(find(victim));
                after.erase(after.find(victim));
                if (op == 'd') {
                    c.Delete();
                    return;
                }
                const uint64_t i = next++;
                after.insert(i);
                c.Edit();
                TKVXVariant name, price;
                name.VariantFromString(DemoName(i));
                price.SetAsDouble(PriceOf(i));
                c.SetValue("NAME", name);
                c.SetValue("PRICE", price);
                c.WriteBlob(kFieldPic, BlobOf(i, sizeOf(i)));
                c.Post(false);
            };
            const std::vector<std::string> changes =
                cs.transaction ? std::vector<std::string>{"iuidid"} : std::vector<std::string>{"i", "u", "d"};
            for (const std::string& change : changes) {
                int failures = 0;
                for (int n = 1;; ++n) {
                    SCOPED_TRACE(change + ", write " + std::to_string(n));
                    std::multiset<uint64_t> after = rows;
                    bool failed = false;
                    try {
                        if (cs.transaction) {
                            s.StartTransaction();
                            for (char op : change) apply(op, after);
                            refuse(n);
                            s.Commit(false);
                        } else {
                            refuse(n);
                            apply(change[0], after);
                        }
                    } catch (const EKVXException& e) {
                        // Only the refused write fails: anything else is damage it left behind.
                        ASSERT_EQ(e.NativeError, 10469) << e.what();
                        failed = true;
                    }
                    pm.BeforeWrite = nullptr;
                    // On a shared file the locks file is written too: an edit whose record lock
                    // could not be written must not keep the table from the next one.
                    ASSERT_LT(n, 100) << "every write refused";
                    if (!failed) {
                        rows = after;
                        expectRows(c, rows, "committed");
                        break;
                    }
                    ++failures;
                    c.Cancel(false);
                    const bool pending = pm.SessionHasChanges(s.SessionId);
                    expectRows(c, pending ? after : rows, pending ? "kept for the next commit" : "undone");
                    // An undone commit ended the transaction; one that kept the changes did not.
                    if (cs.transaction) {
                        EXPECT_EQ(s.InTransaction, pending);
                        if (pending) s.Commit(false);
                    }
                    if (pending) rows = after;
                    InsertTestRecord(c, next, sizeOf(next));
                    rows.insert(next++);
                    expectRows(c, rows, "after the next commit");
                }
                EXPECT_GT(failures, 5);
            }
        }
        TKVXTableAccessSession s(path, cs.multiUser);
        s.Connect();
        TKVXTableAccessCursor c(s, "GOODS");
        c.OpenTable();
        expectRows(c, rows, "opened again");
    }
}

} // namespace

namespace {

// A read by a record ID that names no record of the table finds none (the answer for a record
// that is gone), whatever the ID points at: nothing, a free-space map, a place beyond the file,
// a slot or page freed, another table's page; a delete by it deletes nothing. The page manager
// keeps refusing map pages to everyone else.
TEST_F(DiskTableDataTest, AReadByARecordIdThatNamesNoRecordFindsNone) {
    for (bool multiUser : {false, true}) {
        SCOPED_TRACE(multiUser ? "shared" : "alone");
        std::filesystem::remove(Path("shop.kvx"));
        const std::string path = MakeFile(multiUser);
        TKVXTableAccessSession s(path, multiUser);
        s.Connect();
        kvxdemo::MakeDemoTable(s, "GOODS", {.WithBlob = false});
        kvxdemo::MakeDemoTable(s, "OTHER", {.WithBlob = false});
        TKVXTableAccessCursor c(s, "GOODS"), other(s, "OTHER");
        c.OpenTable();
        other.OpenTable();
        for (uint64_t i = 0; i < 400; ++i) InsertTestRecord(c, i, 0);
        InsertTestRecord(other, 1, 0);
        other.First();
        ASSERT_TRUE(other.Next());
        const KVXRecordId ofOther = other.CurrentRecordId;
        std::map<int32_t, std::vector<KVXRecordId>> byPage;
        c.First();
        while (c.Next()) byPage[c.CurrentRecordId.PageNo].push_back(c.CurrentRecordId);
        ASSERT_GE(byPage.size(), 3u);
        // One record deleted, and every record of another page (the page goes back to free space).
        const KVXRecordId deleted = byPage.begin()->second[1];
        const auto emptied = std::next(byPage.begin());
        const KVXRecordId onFreedPage = emptied->second.front();
        std::vector<KVXRecordId> doomed = emptied->second;
        doomed.push_back(deleted);
        for (const KVXRecordId& id : doomed) {
            c.CurrentRecordId = id;
            ASSERT_EQ(c.GetRecord(krmCurrent), krrFound);
            c.Delete();
        }
        TKVXDiskPageManager& pm = *s.Db->DiskPageManager();
        const KVXRecordId live = byPage.rbegin()->second.front();

        struct Case {
            const char* name;
            KVXRecordId id;
        };
        const Case cases[] = {
            {"the empty ID", KVXRecordId{}},
            {"the first allocation map", KVXRecordId{1, 0}},
            {"a page beyond the file's end", KVXRecordId{pm.PageCount() + 5, 0}},
            {"far beyond the file's end", KVXRecordId{0x7FFFFFF0, 3}},
            {"a negative page", KVXRecordId{-2, 0}},
            {"a deleted record", deleted},
            {"a page emptied and freed", onFreedPage},
            {"another table's page", ofOther},
            {"a slot past the page's slots", KVXRecordId{live.PageNo, 65000}},
        };
        // The deletes by the record manager are tried inside a transaction that is rolled back.
        s.StartTransaction();
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            c.First();
            ASSERT_TRUE(c.Next());
            c.CurrentRecordId = k.id;
            KVXRecordResult read = krrFound;
            EXPECT_EQ(NativeErrorOf([&] { read = c.GetRecord(krmCurrent); }), 0);
            EXPECT_EQ(read, krrNoCurrent);
            bool removed = true;
            EXPECT_EQ(NativeErrorOf([&] { removed = c.Table->RecordManager->DeleteRecord(s.SessionId, k.id); }), 0);
            EXPECT_FALSE(removed);
        }
        s.Rollback();
        // The record still there is read as before, and every record the table holds is found.
        c.CurrentRecordId = live;
        EXPECT_EQ(c.GetRecord(krmCurrent), krrFound);
        EXPECT_EQ(c.GetRecordCount(), 400 - 1 - static_cast<int64_t>(emptied->second.size()));
        EXPECT_EQ(NativeErrorOf([&] { pm.ReleasePage(pm.GetPage(s.SessionId, 0, KVXPageType::Any)); }), 30434);
        EXPECT_EQ(Check(c), std::vector<std::string>{});
        c.CloseTable();
        other.CloseTable();
    }
}

} // namespace
