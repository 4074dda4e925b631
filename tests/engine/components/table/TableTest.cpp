// The table component: definitions the engine cannot store are refused before anything is
// written, catalogue operations and transactions, ranges counted against a brute-force filter,
// master-detail, indexes added, dropped and chosen, fields renamed.
#include "../dataset/DataSetTestSupport.h"

#include "platform/fw/DataSource.h"
#include "support/EngineErrors.h"

#include <random>
#include <set>

using namespace dstest;

namespace {

// Runs the table component against real stored tables: refused definitions, catalogue changes,
// indexes, ranges, master-detail links and the provider calls. MakeT writes a three-row table T,
// and RowsOf reads a table back through a separate component, so a check does not depend on the
// state of the one under test. RangeTest builds on this with a larger table R and an in-memory
// copy of its rows, from which expected results are computed without the engine. Refusals are
// mostly compared by native error code.
class TableTest : public DataSetTest {
protected:
    TableTest() : DataSetTest("table") {}

    // T: ID, NAME with three rows.
    void MakeT() {
        auto t = Table("T");
        t->FieldDefs().Add("ID", fw::ftInteger);
        t->FieldDefs().Add("NAME", fw::ftString, 20);
        t->CreateTable();
        t->Open();
        for (int i = 1; i <= 3; ++i) t->AppendRecord({i, "row"});
    }
    int64_t RowsOf(const std::string& name) {
        auto t = Table(name);
        t->Open();
        return t->RecordCount();
    }
};

TEST_F(TableTest, DefinitionsTheEngineCannotStoreAreRefusedBeforeAnythingIsWritten) {
    MakeT();
    using Build = std::function<void(TKVXTable&)>;
    // Returns the new definition so that a case can go on to set its BLOB options.
    auto field = [](TKVXTable& t, const char* name, KVXFieldType type, int32_t size) {
        TKVXAdvFieldDef* d = t.AdvFieldDefs().Add();
        d->Name = name;
        d->FieldType = type;
        d->Size = size;
        return d;
    };
    struct Case {
        const char* what;
        Build build;
        // The native error code expected from CreateTable. Where text is null, the code alone is
        // compared.
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"string of size 0", [&](TKVXTable& t) { field(t, "S", kftString, 0); }, 30453,
         "Cannot create table 'T' with field: S STRING(0)"},
        {"bytes of size 0", [&](TKVXTable& t) { field(t, "B", kftBytes, 0); }, 30453, nullptr},
        {"compression level 10",
         [&](TKVXTable& t) {
             TKVXAdvFieldDef* d = field(t, "DATA", kftBlob, 0);
             d->BlobCompressionAlgorithm = 1;
             // Modes run from 1 to 9, so 10 is the first value past the upper end.
             d->BlobCompressionMode = 10;
         },
         20257, "Invalid BlobCompressionMode (must be in 1..9 range) for blob field 'DATA'. Cannot create table 'T'"},
        {"compression level 0",
         [&](TKVXTable& t) {
             TKVXAdvFieldDef* d = field(t, "DATA", kftBlob, 0);
             // An algorithm is chosen but the mode is left as it was, which is refused with the
             // same code as a mode that is too high.
             d->BlobCompressionAlgorithm = 2;
         },
         20257, nullptr},
        {"unknown engine type", [&](TKVXTable& t) { field(t, "X", 99, 0); }, 30007, nullptr},
        {"unknown framework type", [](TKVXTable& t) { t.FieldDefs().Add("X", fw::ftADT); }, 30289, nullptr},
        {"duplicate names",
         [&](TKVXTable& t) {
             field(t, "ID", kftInteger, 0);
             // "ID" and "id" clash because field names are compared without regard to case.
             field(t, "id", kftString, 5);
         },
         10424, nullptr},
        {"index on a missing field",
         [&](TKVXTable& t) {
             field(t, "ID", kftInteger, 0);
             // ID exists and CODE does not: one unknown name in the list is enough to refuse the
             // index.
             t.AdvIndexDefs().AddIndexDef("idx", "ID;CODE", "", "", "", false, 0);
         },
         20050, nullptr},
        {"key too long for a page",
         [&](TKVXTable& t) {
             field(t, "A", kftString, 3000);
             // The third argument lets the key take up to 3000 characters of A, more than the
             // engine accepts in one index key.
             t.AdvIndexDefs().AddIndexDef("idx", "A", "3000", "", "", false, 0);
         },
         20311, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new component for each case keeps the definitions of one from reaching the next. It is
        // named after the table that already exists, so a check made too late could damage those
        // three rows.
        auto t = Table("T");
        c.build(*t);
        std::string message;
        // The definitions were added outside this lambda, so the error has to come from
        // CreateTable and not from Add.
        EXPECT_EQ(quortest::NativeErrorOf([&] { t->CreateTable(); }, &message), c.code);
        if (c.text) EXPECT_NE(message.find(c.text), std::string::npos) << message;
        EXPECT_EQ(RowsOf("T"), 3) << "the table of that name is untouched";
    }
}

TEST_F(TableTest, CatalogueOperationsRefuseToRunInATransactionButEmptyingDoesNot) {
    MakeT();
    database_->Open();
    database_->StartTransaction();
    auto t = Table("T");
    // Gives CreateTable a valid definition, so the open transaction is the reason for its refusal.
    // Each operation below has its own code, which tells a caller what was tried.
    t->FieldDefs().Add("ID", fw::ftInteger);
    EXPECT_EQ(quortest::NativeErrorOf([&] { t->CreateTable(); }), 20182);
    EXPECT_EQ(quortest::NativeErrorOf([&] { t->DeleteTable(); }), 20183);
    EXPECT_EQ(quortest::NativeErrorOf([&] { t->RenameTable("U"); }), 20181);
    EXPECT_EQ(quortest::NativeErrorOf([&] { t->AddIndex("idx", "ID", 0); }), 20175);
    EXPECT_EQ(quortest::NativeErrorOf([&] { t->DeleteIndex("idx"); }), 20177);
    EXPECT_EQ(quortest::NativeErrorOf([&] { t->RenameField("ID", "KEY"); }), 20179);
    std::string message;
    quortest::NativeErrorOf([&] { t->DeleteTable(); }, &message);
    EXPECT_NE(message.find("Cannot perform 'DeleteTable' operation on a database in transaction"), std::string::npos);
    // Emptying removes rows and leaves the catalogue alone, so it may run inside the transaction
    // and takes effect with the commit.
    t->EmptyTable();
    database_->Commit(true);
    EXPECT_EQ(RowsOf("T"), 0);
    EXPECT_TRUE(t->Exists());
    t->RenameTable("U");
    // RenameTable also moves the component to the new name, so the Exists and DeleteTable calls
    // after it act on U.
    EXPECT_EQ(t->TableName(), "U");
    EXPECT_TRUE(t->Exists());
    t->DeleteTable();
    EXPECT_FALSE(t->Exists());
    TKVXTable missing(nullptr);
    missing.SetDatabaseName("nowhere");
    missing.SetTableName("T");
    EXPECT_FALSE(missing.Exists()) << "a database that cannot be opened answers false";
    TKVXTable unnamed(nullptr);
    // A database name is set so that the absent table name is what Open complains about.
    unnamed.SetDatabaseName("d_test");
    EXPECT_EQ(FailureOf([&] { unnamed.Open(); }), "Missing TableName property");
}

TEST_F(TableTest, IndexesAreAddedChosenAndDroppedAndFieldsRenamed) {
    MakeT();
    auto t = Table("T");
    // The last argument names the key fields sorted downwards. NAME is "row" in all three records,
    // so ID alone decides the order, and the walk below gives 3, 2, 1.
    t->AddIndex("idxName", "NAME;ID", 0, "ID");
    t->IndexDefs().Update();
    ASSERT_EQ(t->IndexDefs().Count(), 1);
    EXPECT_EQ(t->IndexDefs()[0]->DescFields(), "ID");
    t->SetIndexName("idxName");
    t->Open();
    std::vector<int32_t> ids;
    for (t->First(); !t->Eof(); t->Next()) ids.push_back(t->FieldByName("ID")->AsInteger());
    EXPECT_EQ(ids, (std::vector<int32_t>{3, 2, 1}));
    EXPECT_TRUE(t->GetIsIndexField(t->FieldByName("NAME")));
    t->SetIndexName("");
    EXPECT_FALSE(t->GetIsIndexField(t->FieldByName("NAME")));
    EXPECT_EQ(quortest::NativeErrorOf([&] { t->SetIndexName("idxNone"); }), 10325);
    // Goes back to no index after the refused choice, before idxName is dropped.
    t->SetIndexName("");
    t->Close();
    t->DeleteIndex("idxName");
    // Update would otherwise keep the definitions it read earlier; clearing the flag makes it read
    // the catalogue again and see that the index is gone.
    t->IndexDefs().SetUpdated(false);
    t->IndexDefs().Update();
    EXPECT_EQ(t->IndexDefs().Count(), 0);
    // An empty index name and an empty field list are separate errors, told apart by their codes.
    EXPECT_EQ(quortest::NativeErrorOf([&] { t->AddIndex("", "ID", 0); }), 20046);
    EXPECT_EQ(quortest::NativeErrorOf([&] { t->AddIndex("idx", "", 0); }), 20047);
    t->RenameField("NAME", "TITLE");
    t->Open();
    EXPECT_EQ(t->FindField("NAME"), nullptr);
    ASSERT_NE(t->FindField("TITLE"), nullptr);
    EXPECT_EQ(t->FieldByName("TITLE")->AsString(), "row");
}

// R: ID, GRP, SUB with an index on GRP;SUB.
class RangeTest : public TableTest {
protected:
    struct Row {
        int32_t id, grp, sub;
    };
    // A copy in memory of what FillR stored in R. Expected results come from here, so a fault in
    // the engine's index cannot hide itself.
    std::vector<Row> rows_;
    // Creates and fills R, then returns it open on idxGroup. Call it once per test, since it
    // creates the table and adds to rows_. The fixed seed gives the same rows on each run.
    std::unique_ptr<TKVXTable> FillR() {
        auto t = Table("R");
        t->FieldDefs().Add("ID", fw::ftInteger);
        t->FieldDefs().Add("GRP", fw::ftInteger);
        t->FieldDefs().Add("SUB", fw::ftInteger);
        t->IndexDefs().Add("idxGroup", "GRP;SUB", 0);
        t->CreateTable();
        t->Open();
        std::mt19937 random(3);
        for (int32_t id = 1; id <= 600; ++id) {
            // GRP falls in 0..19 and SUB in 0..9. That makes 200 possible keys for 600 rows, so
            // duplicate keys are certain. The braces fix the order of the two random calls, GRP
            // first.
            Row row{id, static_cast<int32_t>(random() % 20), static_cast<int32_t>(random() % 10)};
            rows_.push_back(row);
            t->AppendRecord({row.id, row.grp, row.sub});
        }
        t->Close();
        t->SetIndexName("idxGroup");
        t->Open();
        return t;
    }
};

TEST_F(RangeTest, RangesHoldExactlyTheRowsABruteForceFilterKeeps) {
    auto t = FillR();
    struct Case {
        // A bound holds one value for GRP, or two for GRP and SUB.
        std::vector<int32_t> start, end;
        bool startExclusive, endExclusive;
    };
    // Bounds compare as whole keys, not field by field. From {4, 2} to {9, 3}, the key (5, 9) is
    // inside although 9 is above 3, while (4, 1) and (9, 4) are outside. Groups 25 to 30 do not
    // occur, and 18 to 2 runs backwards, so both ranges are empty.
    const Case cases[] = {
        {{5}, {5}, false, false},        {{3}, {7}, false, false},      {{3}, {7}, true, false},
        {{3}, {7}, false, true},         {{3}, {7}, true, true},        {{4, 2}, {4, 8}, false, false},
        {{4, 2}, {9, 3}, false, false},  {{0}, {19}, false, false},     {{25}, {30}, false, false},
        {{7, 5}, {7, 5}, false, false},  {{18}, {2}, false, false},
    };
    // Cuts a row's key to the number of fields in the bound. With the single value {3} and an
    // exclusive start, the whole of group 3 is left out, whatever its SUB.
    auto key = [](const Row& r, size_t n) { return n == 1 ? std::vector<int32_t>{r.grp} : std::vector<int32_t>{r.grp, r.sub}; };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "start " << c.start[0] << " end " << c.end[0] << " excl "
                                          << c.startExclusive << c.endExclusive);
        // Each bound is filled like a record: open it, set the key fields, set the count and the
        // exclusive flag, then Post. The range takes hold at ApplyRange, once both ends are set.
        t->SetRangeStart();
        for (size_t i = 0; i < c.start.size(); ++i) t->FieldByName(i == 0 ? "GRP" : "SUB")->SetAsInteger(c.start[i]);
        // Says how many leading index fields take part. For {3} it is 1, so SUB does not narrow
        // the bound.
        t->SetKeyFieldCount(static_cast<int32_t>(c.start.size()));
        t->SetKeyExclusive(c.startExclusive);
        t->Post();
        t->SetRangeEnd();
        for (size_t i = 0; i < c.end.size(); ++i) t->FieldByName(i == 0 ? "GRP" : "SUB")->SetAsInteger(c.end[i]);
        t->SetKeyFieldCount(static_cast<int32_t>(c.end.size()));
        t->SetKeyExclusive(c.endExclusive);
        t->Post();
        t->ApplyRange();
        std::multiset<int32_t> expected;
        for (const Row& r : rows_) {
            const auto s = key(r, c.start.size());
            const auto e = key(r, c.end.size());
            const bool afterStart = c.startExclusive ? s > c.start : s >= c.start;
            const bool beforeEnd = c.endExclusive ? e < c.end : e <= c.end;
            if (afterStart && beforeEnd) expected.insert(r.id);
        }
        // A multiset keeps repeats, so a row visited twice would make the comparison fail.
        std::multiset<int32_t> seen;
        for (t->First(); !t->Eof(); t->Next()) seen.insert(t->FieldByName("ID")->AsInteger());
        EXPECT_EQ(seen, expected);
        // The count has to follow the range as well, not just the movement through the rows.
        EXPECT_EQ(t->RecordCount(), static_cast<int64_t>(expected.size()));
    }
    t->CancelRange();
    EXPECT_EQ(t->RecordCount(), 600);
    // A field outside the index cannot be part of a key.
    t->SetRangeStart();
    EXPECT_EQ(quortest::NativeErrorOf([&] { t->FieldByName("ID")->SetAsInteger(1); }), 20019);
    // The refused assignment leaves the range start still being edited; Cancel ends that.
    t->Cancel();
}

TEST_F(RangeTest, ADetailFollowsItsMaster) {
    // The returned component is dropped at once; what the test needs is the stored table and
    // rows_.
    FillR();
    auto master = Table("M");
    master->FieldDefs().Add("GRP", fw::ftInteger);
    master->CreateTable();
    master->Open();
    // Groups in R stop at 19, so 25 is a master row without details and must show an empty detail.
    for (int32_t g : {3, 11, 25}) master->AppendRecord({g});
    fw::TDataSource source(nullptr);
    source.SetDataSet(master.get());
    auto detail = Table("R");
    // The index is picked by its fields: GRP is the leading field of idxGroup.
    detail->SetIndexFieldNames("GRP");
    detail->SetMasterSource(&source);
    detail->SetMasterFields("GRP");
    detail->Open();
    // The loop moves just the master. The detail has to change its range through the data source,
    // with no call made on it here.
    for (master->First(); !master->Eof(); master->Next()) {
        const int32_t grp = master->FieldByName("GRP")->AsInteger();
        SCOPED_TRACE(grp);
        int64_t expected = 0;
        for (const Row& r : rows_) expected += r.grp == grp;
        int64_t seen = 0;
        for (detail->First(); !detail->Eof(); detail->Next()) {
            EXPECT_EQ(detail->FieldByName("GRP")->AsInteger(), grp);
            ++seen;
        }
        EXPECT_EQ(seen, expected);
    }
    // A new detail record takes its key from the master.
    master->First();
    detail->Append();
    EXPECT_EQ(detail->FieldByName("GRP")->AsInteger(), 3);
    detail->FieldByName("ID")->SetAsInteger(1000);
    detail->Post();
    int64_t threes = 0;
    for (detail->First(); !detail->Eof(); detail->Next()) ++threes;
    // Starts at 1 for the record with ID 1000, which was added through the detail and is not in
    // rows_.
    int64_t expected = 1;
    for (const Row& r : rows_) expected += r.grp == 3;
    EXPECT_EQ(threes, expected);
    // A master that leads back to the detail is refused.
    fw::TDataSource back(nullptr);
    back.SetDataSet(detail.get());
    // The detail already depends on the master, so this link would close a loop in which a move in
    // one table triggers the other without end.
    EXPECT_EQ(FailureOf([&] { master->SetMasterSource(&back); }), "Circular datalinks are not allowed");
    // The detail is closed before its source loses the master, so the change finds no open detail
    // to reposition.
    detail->Close();
    source.SetDataSet(nullptr);
}


TEST_F(RangeTest, TheProviderInterfaceNamesKeysAndOrderAndRestrictsThroughParameters) {
    auto t = FillR();
    EXPECT_EQ(t->PSGetTableName(), "R");
    EXPECT_EQ(t->PSGetKeyFields(), "ID;GRP;SUB") << "no unique index: every field";
    EXPECT_EQ(t->PSGetDefaultOrder().Name, "idxGroup") << "the current index";
    EXPECT_EQ(t->PSGetQuoteChar(), "`");
    fw::TParams params;
    // The parameter's name is matched to a field, so this keeps the rows with GRP equal to 4. An
    // empty parameter list lifts the restriction again.
    params.CreateParam(fw::ftInteger, "GRP", fw::ptInput)->SetValue(fw::Variant(4));
    t->PSSetParams(params);
    int64_t expected = 0;
    for (const Row& r : rows_) expected += r.grp == 4;
    EXPECT_EQ(t->RecordCount(), expected);
    t->PSSetParams(fw::TParams());
    EXPECT_EQ(t->RecordCount(), 600);
    // A provider transaction holds the database and ends with it.
    EXPECT_FALSE(t->PSInTransaction());
    t->PSStartTransaction();
    EXPECT_TRUE(t->PSInTransaction());
    t->Append();
    t->FieldByName("ID")->SetAsInteger(601);
    t->Post();
    // Passing false rolls the transaction back, so record 601 is undone. The Refresh below makes
    // the open table read the stored rows again.
    t->PSEndTransaction(false);
    EXPECT_FALSE(t->PSInTransaction());
    t->Refresh();
    EXPECT_EQ(t->RecordCount(), 600) << "rolled back";
    // With no OnUpdateRecord handler the method answers false. Once a handler sets uaApplied it
    // answers true, which tells the provider that the record has been dealt with.
    EXPECT_FALSE(t->PSUpdateRecord(ukModify));
    t->OnUpdateRecord = [](fw::TDataSet*, TKVXUpdateKind, TKVXUpdateAction& action) { action = uaApplied; };
    EXPECT_TRUE(t->PSUpdateRecord(ukInsert));
}


TEST_F(TableTest, TablesOfTheBuiltInMemoryAndTemporaryDatabases) {
    for (const bool temporary : {false, true}) {
        SCOPED_TRACE(temporary ? "TEMP" : "MEMORY");
        TKVXTable t(nullptr);
        // Setting the flag also sets DatabaseName, so the table needs no database component of its
        // own.
        if (temporary) t.SetTemporary(true);
        else t.SetInMemory(true);
        EXPECT_EQ(t.DatabaseName(), temporary ? "TEMP" : "MEMORY");
        t.SetTableName("SCRATCH");
        t.FieldDefs().Add("ID", fw::ftInteger, 0, true);
        t.FieldDefs().Add("NAME", fw::ftString, 10);
        t.IndexDefs().Add("idxName", "NAME", 0);
        t.CreateTable();
        t.SetIndexName("idxName");
        t.Open();
        // The three rows share ID 1, which is accepted because no unique index exists. They go in
        // as c, a, b, so reading "abc" shows that the chosen index sets the order.
        for (const char* name : {"c", "a", "b"}) t.AppendRecord({1, name});
        std::string order;
        for (t.First(); !t.Eof(); t.Next()) order += t.FieldByName("NAME")->AsString();
        EXPECT_EQ(order, "abc");
        t.Close();
        t.DeleteTable();
        EXPECT_FALSE(t.Exists());
    }
}

} // namespace
