// A table closed by every cursor of the process keeps its definitions and locks file for the
// next open. Whatever happened to the table in between, in another process or through another
// session of this one, the next open must see the table as the file holds it: its fields,
// indexes, rows and counts, or that it is gone.
#include "DiskTableTestSupport.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace disktabletest;

namespace {

std::vector<std::string> IndexNames(const TKVXTableAccessCursor& c) {
    std::vector<std::string> names;
    const TKVXIndexDefs& defs = c.Table->IndexManager->IndexDefs;
    for (int32_t i = 0; i < defs.Count(); ++i) names.push_back(defs.Items(i)->Name);
    return names;
}

std::vector<std::string> FieldNames(const TKVXTableAccessCursor& c) {
    std::vector<std::string> names;
    const TKVXFieldDefs& defs = c.Table->FieldManager->FieldDefs;
    for (int32_t i = 0; i < defs.Count(); ++i) names.push_back(defs.Items(i)->Name);
    return names;
}

void AddPriceIndex(TKVXTableAccessCursor& c) {
    TKVXIndexDef ix;
    ix.Name = "IX_PRICE";
    ix.SetColumnCount(1);
    ix.Columns(0).FieldName = "PRICE";
    c.CreateIndex(ix);
}

// GOODS again, with other fields and one row.
void RecreateAsOther(TKVXTableAccessSession& s) {
    {
        TKVXTableAccessCursor c(s, "GOODS");
        c.DeleteTable();
    }
    TKVXFieldDefs fields;
    AddField(fields, "CODE", kftInteger);
    AddField(fields, "LABEL", kftString, 12);
    TKVXIndexDefs indexes;
    TKVXTableAccessCursor c(s, "GOODS");
    c.CreateTable(&fields, &indexes, nullptr);
    c.OpenTable();
    c.BeginInsert();
    TKVXVariant v;
    v.SetAsInt64(7);
    c.SetValue("CODE", v);
    c.Post(true);
}

struct Change {
    const char* name;
    // Done to the table while the observer has no cursor on it.
    std::function<void(TKVXTableAccessSession&)> apply;
    // What the observer's next open sees.
    std::function<void(TKVXTableAccessSession&)> expect;
};

const std::vector<Change>& Changes() {
    static const std::vector<Change> changes = {
        {"new index",
         [](TKVXTableAccessSession& s) {
             TKVXTableAccessCursor c(s, "GOODS");
             c.OpenTable();
             AddPriceIndex(c);
         },
         [](TKVXTableAccessSession& s) {
             TKVXTableAccessCursor c(s, "GOODS");
             c.OpenTable();
             EXPECT_EQ(IndexNames(c), (std::vector<std::string>{"PK_ID", "IX_NAME", "IX_PRICE"}));
             // The new index is usable and holds every row.
             c.SetIndexName("IX_PRICE");
             c.First();
             int rows = 0;
             double last = -1;
             while (c.Next()) {
                 const double price = c.Value("PRICE").GetAsDouble();
                 EXPECT_GT(price, last);
                 last = price;
                 ++rows;
             }
             EXPECT_EQ(rows, 5);
         }},
        {"index dropped",
         [](TKVXTableAccessSession& s) {
             TKVXTableAccessCursor c(s, "GOODS");
             c.OpenTable();
             c.DropIndex("IX_NAME");
         },
         [](TKVXTableAccessSession& s) {
             TKVXTableAccessCursor c(s, "GOODS");
             c.OpenTable();
             EXPECT_EQ(IndexNames(c), (std::vector<std::string>{"PK_ID"}));
             InsertTestRecord(c, 77, 10);
             EXPECT_EQ(c.GetRecordCount(), 6);
             EXPECT_TRUE(Check(c).empty());
         }},
        {"dropped and made again with other fields",
         [](TKVXTableAccessSession& s) { RecreateAsOther(s); },
         [](TKVXTableAccessSession& s) {
             TKVXTableAccessCursor c(s, "GOODS");
             c.OpenTable();
             EXPECT_EQ(FieldNames(c), (std::vector<std::string>{"CODE", "LABEL"}));
             EXPECT_TRUE(IndexNames(c).empty());
             EXPECT_EQ(c.GetRecordCount(), 1);
             c.First();
             ASSERT_TRUE(c.Next());
             EXPECT_EQ(c.Value("CODE").VariantAsInt64(), 7);
         }},
        {"renamed",
         [](TKVXTableAccessSession& s) {
             TKVXTableAccessCursor c(s, "GOODS");
             c.RenameTable("STOCK");
         },
         [](TKVXTableAccessSession& s) {
             TKVXTableAccessCursor gone(s, "GOODS");
             EXPECT_EQ(NativeErrorOf([&] { gone.OpenTable(); }), 30396);
             TKVXTableAccessCursor c(s, "STOCK");
             c.OpenTable();
             EXPECT_EQ(c.GetRecordCount(), 5);
             EXPECT_EQ(IndexNames(c), (std::vector<std::string>{"PK_ID", "IX_NAME"}));
         }},
        {"dropped",
         [](TKVXTableAccessSession& s) {
             TKVXTableAccessCursor c(s, "GOODS");
             c.DeleteTable();
         },
         [](TKVXTableAccessSession& s) {
             TKVXTableAccessCursor c(s, "GOODS");
             EXPECT_EQ(NativeErrorOf([&] { c.OpenTable(); }), 30396);
         }},
        {"emptied",
         [](TKVXTableAccessSession& s) {
             TKVXTableAccessCursor c(s, "GOODS");
             c.EmptyTable();
         },
         [](TKVXTableAccessSession& s) {
             TKVXTableAccessCursor c(s, "GOODS");
             c.OpenTable();
             EXPECT_EQ(c.GetRecordCount(), 0);
             c.First();
             EXPECT_FALSE(c.Next());
             // The emptied table takes rows again, whole.
             InsertTestRecord(c, 3, 3000);
             InsertTestRecord(c, 4, 10);
             EXPECT_EQ(c.GetRecordCount(), 2);
             EXPECT_TRUE(Check(c).empty());
         }},
        {"rows added",
         [](TKVXTableAccessSession& s) {
             TKVXTableAccessCursor c(s, "GOODS");
             c.OpenTable();
             for (uint64_t i = 100; i < 103; ++i) InsertTestRecord(c, i, 10);
         },
         [](TKVXTableAccessSession& s) {
             TKVXTableAccessCursor c(s, "GOODS");
             c.OpenTable();
             EXPECT_EQ(c.GetRecordCount(), 8);
             c.SetIndexName("IX_NAME");
             c.First();
             int rows = 0;
             while (c.Next()) ++rows;
             EXPECT_EQ(rows, 8);
         }},
    };
    return changes;
}

class KeptTableTest : public DiskTableTest {
protected:
    std::string MakeFile(const std::string& name) {
        const std::string path = Path(name);
        {
            TKVXTableAccessSession creator(path, true, 10);
            creator.CreateDatabase();
        }
        TKVXTableAccessSession s(path, true);
        s.Connect();
        MakeTestTable(s, "GOODS");
        TKVXTableAccessCursor c(s, "GOODS");
        c.OpenTable();
        for (uint64_t i = 0; i < 5; ++i) InsertTestRecord(c, i, 20);
        return path;
    }

    // Tables T0, T1, ... of one row each (row t in Tt), each closed after its insert.
    static void MakeTablesOfOneRow(TKVXTableAccessSession& s, size_t tables) {
        for (size_t t = 0; t < tables; ++t) {
            const std::string name = "T" + std::to_string(t);
            MakeTestTable(s, name);
            TKVXTableAccessCursor c(s, name);
            c.OpenTable();
            InsertTestRecord(c, t, 10);
        }
    }

    // Opens GOODS and closes it again, reading a row: the table is then kept.
    static void Touch(TKVXTableAccessSession& s) {
        TKVXTableAccessCursor c(s, "GOODS");
        c.OpenTable();
        c.First();
        ASSERT_TRUE(c.Next());
        ASSERT_EQ(c.GetRecordCount(), 5);
    }
};

TEST_F(KeptTableTest, AnotherProcessChangesAClosedTable) {
    for (const Change& change : Changes()) {
        SCOPED_TRACE(change.name);
        const std::string path = MakeFile(std::string("process-") + std::to_string(&change - &Changes()[0]) + ".kvx");
        TKVXTableAccessSession s(path, true);
        s.Connect();
        Touch(s);
        ASSERT_GE(s.Db->KeptTableCount(), 1u);
        quortest::ForkedChild other([&] {
            TKVXRuntime::Current().DatabaseDataList.Items.clear();
            TKVXTableAccessSession o(path, true);
            o.Connect();
            change.apply(o);
            return 0;
        });
        ASSERT_EQ(other.Wait(), 0);
        change.expect(s);
    }
}

TEST_F(KeptTableTest, AnotherSessionChangesAClosedTable) {
    for (bool multiUser : {true, false}) {
        for (const Change& change : Changes()) {
            SCOPED_TRACE(std::string(change.name) + (multiUser ? " multi-user" : " single-user"));
            const std::string path = MakeFile(std::string("session-") + (multiUser ? "m" : "s") +
                                              std::to_string(&change - &Changes()[0]) + ".kvx");
            TKVXTableAccessSession s(path, multiUser);
            s.Connect();
            TKVXTableAccessSession o(path, multiUser);
            o.Connect();
            Touch(s);
            change.apply(o);
            change.expect(s);
        }
    }
}

// An index made inside a transaction is the session's own until it commits: another session's
// open in between must not keep it as the table's, nor the maker's open lose it.
TEST_F(KeptTableTest, IndexMadeInsideATransactionStaysTheSessionsUntilCommit) {
    const std::string path = MakeFile("transaction.kvx");
    TKVXTableAccessSession s(path, true);
    s.Connect();
    TKVXTableAccessSession o(path, true);
    o.Connect();
    Touch(s);
    o.StartTransaction();
    {
        TKVXTableAccessCursor c(o, "GOODS");
        c.OpenTable();
        AddPriceIndex(c);
    }
    {
        TKVXTableAccessCursor c(o, "GOODS");
        c.OpenTable();
        EXPECT_EQ(IndexNames(c).size(), 3u) << "the maker sees its index";
    }
    {
        TKVXTableAccessCursor c(s, "GOODS");
        c.OpenTable();
        EXPECT_EQ(IndexNames(c).size(), 2u) << "the other session does not yet";
    }
    o.Rollback();
    for (TKVXTableAccessSession* session : {&s, &o}) {
        TKVXTableAccessCursor c(*session, "GOODS");
        c.OpenTable();
        EXPECT_EQ(IndexNames(c).size(), 2u) << "rolled back for everyone";
    }
    o.StartTransaction();
    {
        TKVXTableAccessCursor c(o, "GOODS");
        c.OpenTable();
        AddPriceIndex(c);
    }
    Touch(s);
    o.Commit(false);
    for (TKVXTableAccessSession* session : {&s, &o}) {
        TKVXTableAccessCursor c(*session, "GOODS");
        c.OpenTable();
        EXPECT_EQ(IndexNames(c).size(), 3u) << "committed for everyone";
    }
}

TEST_F(KeptTableTest, TheKeptSetIsBoundedAndGoesWithTheFile) {
    const std::string path = MakeFile("bounded.kvx");
    TKVXTableAccessSession s(path, false);
    s.Connect();
    const size_t tables = TKVXDiskDatabaseData::KeptTableLimit + 5;
    MakeTablesOfOneRow(s, tables);
    // Every table opened again after the last structure change: each is kept as it closes.
    for (size_t t = 0; t < tables; ++t) {
        TKVXTableAccessCursor c(s, "T" + std::to_string(t));
        c.OpenTable();
        EXPECT_EQ(c.GetRecordCount(), 1);
    }
    EXPECT_EQ(s.Db->KeptTableCount(), TKVXDiskDatabaseData::KeptTableLimit);
    // The most recently closed are the ones kept, and they open again from what was kept.
    TKVXTableAccessCursor last(s, "T" + std::to_string(tables - 1));
    last.OpenTable();
    EXPECT_EQ(s.Db->KeptTableCount(), TKVXDiskDatabaseData::KeptTableLimit - 1);
    EXPECT_EQ(last.GetRecordCount(), 1);
    last.CloseTable();
    EXPECT_EQ(s.Db->KeptTableCount(), TKVXDiskDatabaseData::KeptTableLimit);
    TKVXDiskDatabaseData* db = s.Db;
    TKVXTableAccessSession other(path, false);
    other.Connect();
    ASSERT_EQ(other.Db, db);
    s.Disconnect();
    other.Disconnect();
    TKVXTableAccessSession again(path, false);
    again.Connect();
    EXPECT_EQ(again.Db->KeptTableCount(), 0u);
}

} // namespace

namespace {

// An open table's entry left in the kept set goes when the set drops it (other tables closing
// push it out) without unloading the table under its cursor; the next close keeps the table again,
// and an open after it reads the rows the cursor wrote.
TEST_F(KeptTableTest, AnOpenTablesEntryDroppedFromTheSetLeavesTheTableLoaded) {
    const std::string path = MakeFile("awake.kvx");
    TKVXTableAccessSession s(path, false);
    s.Connect();
    const size_t tables = TKVXDiskDatabaseData::KeptTableLimit + 3;
    MakeTablesOfOneRow(s, tables);
    {
        TKVXTableAccessCursor c(s, "T0");
        c.OpenTable();
    }
    TKVXTableAccessCursor held(s, "T0");
    held.OpenTable();
    TKVXDiskTableData* loaded = held.Table;
    ASSERT_NE(loaded, nullptr);
    EXPECT_FALSE(loaded->Idle());
    for (size_t round = 0; round < 2; ++round) {
        for (size_t t = 1; t < tables; ++t) {
            TKVXTableAccessCursor c(s, "T" + std::to_string(t));
            c.OpenTable();
            EXPECT_EQ(c.GetRecordCount(), 1);
        }
    }
    EXPECT_EQ(s.Db->KeptTableCount(), TKVXDiskDatabaseData::KeptTableLimit);
    EXPECT_EQ(held.Table, loaded);
    InsertTestRecord(held, 100, 10);
    EXPECT_EQ(held.GetRecordCount(), 2);
    held.CloseTable();
    EXPECT_TRUE(loaded->Idle());
    TKVXTableAccessCursor again(s, "T0");
    again.OpenTable();
    EXPECT_EQ(again.GetRecordCount(), 2);
}

} // namespace
