// The index manager and the table's structure: temporary indexes per session, stale indexes
// rebuilt once, indexes kept in step with the records, and the table's guards and renames.
#include "TableDataModel.h"

#include "engine/storage/index/KVXBTreeIndex.h"

using namespace tabledatatest;

namespace {

// These are positions in the field list the fixture passes as {"A", "B", "C"}, so the order here
// must follow that list.
enum Field { kA = 0, kB = 1, kC = 2 };

// A B-tree index that counts its rebuilds.
class CountingIndex : public TKVXBTreeRecordIndex {
public:
    // The index only borrows the counter, which has to outlive every index the factory makes.
    CountingIndex(TKVXIndexOwner* owner, int* rebuilds) : TKVXBTreeRecordIndex(owner), rebuilds_(rebuilds) {}
    void RebuildIndex(TKVXCursor& cursor) override {
        // Counted before the base class does the work, so a rebuild that throws is counted as
        // well.
        ++*rebuilds_;
        TKVXBTreeRecordIndex::RebuildIndex(cursor);
    }

private:
    int* rebuilds_;
};

// Gives each test one table with three integer fields, two permanent indexes and two cursors in
// different sessions. The columns of Ibc are written in lower case while the fields are in upper
// case, so every use of that index also checks that names match in any case.
class IndexManager : public ::testing::Test {
protected:
    IndexManager()
        : fx({"A", "B", "C"}, {{"IA", {"A"}, {}}, {"Ibc", {"b", "c"}, {}}}), cursor(*fx.table, fx.session),
          otherSession(1), other(*fx.table, otherSession) {
        // The factory is swapped once the fixture has its table. Indexes made through it from here
        // on add to the one shared counter, so a test can create a temporary index and then read
        // off how often it was rebuilt.
        fx.table->IndexManager->IndexFactory = [this](TKVXBaseIndexManager& manager) {
            return std::make_unique<CountingIndex>(&manager, &rebuilds);
        };
    }

    // The records read through the index, as values of field `field`.
    std::vector<std::optional<int32_t>> ReadInOrder(TestCursor& c, const std::string& index, int32_t field) {
        // The cursor is left on this index and past its last record, so a caller that wants
        // another order or position has to set it again.
        c.UseIndex(index);
        // First only places the cursor before the first record; the first krmNext in the loop then
        // lands on that record, and an empty index gives an empty list.
        c.First();
        std::vector<std::optional<int32_t>> out;
        while (fx.table->GetRecord(&c, krmNext) == krrFound) out.push_back(c.Int(field));
        return out;
    }

    TableFixture fx;
    TestCursor cursor;
    TestSession otherSession;
    TestCursor other;
    int rebuilds = 0;
};

} // namespace

// A request for a temporary index is answered with an index that already fits, if the session may
// use one: its own temporary index or a permanent one. Only otherwise is a new one made.
TEST_F(IndexManager, TemporaryIndexesBelongToTheirSession) {
    // C runs from 0 to 19 without repeats, so the descending order on C is fully determined and
    // can be checked at both ends.
    for (int32_t i = 0; i < 20; ++i) cursor.Insert({i % 5, 20 - i, i});
    const std::string first = fx.table->CreateTemporaryIndex(&cursor, {"C", "B"}, {"DESC", "ASC"}, {"", ""});
    EXPECT_EQ(first.rfind("TEMPORARY_INDEX_", 0), 0u);
    // The same columns and directions in the same session give back the existing name.
    EXPECT_EQ(fx.table->CreateTemporaryIndex(&cursor, {"C", "B"}, {"DESC", "ASC"}, {"", ""}), first);
    // The definition is identical, but the first index belongs to session 0, so session 1 gets one
    // of its own.
    const std::string theirs = fx.table->CreateTemporaryIndex(&other, {"C", "B"}, {"DESC", "ASC"}, {"", ""});
    EXPECT_NE(theirs, first);
    EXPECT_EQ(fx.table->CreateTemporaryIndex(&other, {"C"}, {"DESC"}, {""}), theirs) << "leading columns fit";
    // A permanent index whose leading columns fit serves every session.
    EXPECT_EQ(fx.table->CreateTemporaryIndex(&other, {"A"}, {""}, {""}), "IA");

    const TKVXIndexDef* def = fx.table->IndexManager->IndexDefs.FindByName(first);
    ASSERT_NE(def, nullptr);
    EXPECT_TRUE(def->Temporary);
    EXPECT_EQ(def->OwnerSessionId, 0);
    // A new index carries the table's current change counter. This equality is what marks it as up
    // to date; a later difference marks it as stale.
    EXPECT_EQ(def->ChangeStamp, fx.table->RecordManager->ChangeCounter);
    EXPECT_EQ(fx.table->IndexManager->IndexDefs.FindByName(theirs)->OwnerSessionId, 1);
    // No constraint for a temporary index, and the index holds the table's records in order.
    EXPECT_EQ(fx.table->ConstraintManager->ConstraintDefs.Count(), 0);
    // Descending on C, the row inserted last (C = 19) leads and the row with C = 0 ends the list.
    const auto cs = ReadInOrder(cursor, first, kC);
    ASSERT_EQ(cs.size(), 20u);
    EXPECT_EQ(cs.front(), 19);
    EXPECT_EQ(cs.back(), 0);
}

// Another process changed the table: its temporary indexes are rebuilt before the next read,
// each once.
TEST_F(IndexManager, StaleTemporaryIndexIsRebuiltOnce) {
    for (int32_t i = 0; i < 10; ++i) cursor.Insert({i, i, i});
    const std::string name = fx.table->CreateTemporaryIndex(&cursor, {"C"}, {"DESC"}, {""});
    // A record stored behind the indexes' back, as another process's insert looks from here.
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordBufferSize));
    // Clear the buffer before setting C, so that A and B hold no leftover bytes.
    cursor.ClearRecord(record.data());
    cursor.SetInt(kC, 100, record.data());
    KVXRecordId id;
    // Going straight to the record manager skips the index manager: the table's change counter
    // moves on while the index keeps its old stamp.
    ASSERT_TRUE(fx.table->RecordManager->InsertRecord(0, record.data(), id));

    // The first call rebuilds and brings the stamp up to the counter; the second finds the two
    // equal and leaves the index alone.
    IndexManagerRebuildStale(*fx.table->IndexManager, &cursor);
    IndexManagerRebuildStale(*fx.table->IndexManager, &cursor);
    EXPECT_EQ(rebuilds, 1);
    const TKVXIndexDef* def = fx.table->IndexManager->IndexDefs.FindByName(name);
    EXPECT_EQ(def->ChangeStamp, fx.table->RecordManager->ChangeCounter);
    const auto cs = ReadInOrder(cursor, name, kC);
    // Ten rows from the loop and the one stored directly. Its C of 100 is the largest, so it leads
    // the descending order.
    ASSERT_EQ(cs.size(), 11u);
    EXPECT_EQ(cs.front(), 100);

    // Nothing happens while a rebuild is running.
    ASSERT_TRUE(fx.table->RecordManager->InsertRecord(0, record.data(), id));
    // The index is stale again after the direct insert, so only this flag can keep the count at 1.
    fx.table->IndexManager->Rebuilding = true;
    IndexManagerRebuildStale(*fx.table->IndexManager, &cursor);
    EXPECT_EQ(rebuilds, 1);
    fx.table->IndexManager->Rebuilding = false;
}

// The look for a stale index passes over a table without a temporary index and finds one that
// came later, behind the permanent ones, whether it looks definition by definition or first over
// the whole list.
TEST_F(IndexManager, StaleLookFindsATemporaryIndexThatCameLater) {
    for (int32_t i = 0; i < 10; ++i) cursor.Insert({i, i, i});
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordBufferSize));
    cursor.ClearRecord(record.data());
    cursor.SetInt(kC, 100, record.data());
    KVXRecordId id;
    std::string name;
    int expected = 0;
    // Both settings of the switch run against the same table and index, so the row count and the
    // expected rebuilds carry over from the first pass to the second.
    for (bool every : {false, true}) {
        KVXRebuildStaleAsksEveryDefinition = every;
        // Only the first pass enters here, since the name is set from then on. The second pass
        // starts with the temporary index already in place.
        if (name.empty()) {
            // Changed behind the indexes' back with no temporary index: nothing to rebuild.
            ASSERT_TRUE(fx.table->RecordManager->InsertRecord(0, record.data(), id));
            IndexManagerRebuildStale(*fx.table->IndexManager, &cursor);
            EXPECT_EQ(rebuilds, 0) << every;
            name = fx.table->CreateTemporaryIndex(&cursor, {"C"}, {"DESC"}, {""});
            IndexManagerRebuildStale(*fx.table->IndexManager, &cursor);
            EXPECT_EQ(rebuilds, 0) << "a new index is current " << every;
        }
        // Each direct insert makes the index stale once more, so each pass must add exactly one
        // rebuild, however often the look is repeated.
        ASSERT_TRUE(fx.table->RecordManager->InsertRecord(0, record.data(), id));
        IndexManagerRebuildStale(*fx.table->IndexManager, &cursor);
        IndexManagerRebuildStale(*fx.table->IndexManager, &cursor);
        EXPECT_EQ(rebuilds, ++expected) << every;
        const auto cs = ReadInOrder(cursor, name, kC);
        // Ten rows from the loop, one stored before the index existed and one for each pass: 12 in
        // the first pass, 13 in the second.
        ASSERT_EQ(cs.size(), static_cast<size_t>(11 + expected)) << every;
        EXPECT_EQ(cs.front(), 100) << every;
    }
    // The switch is global and outlives the test, so it is put back for the tests that follow.
    KVXRebuildStaleAsksEveryDefinition = false;
}

// Changes the table at random through one cursor, then reads Ibc through a second one and compares
// the order with the one the model works out from the records.
TEST_F(IndexManager, IndexesFollowInsertsUpdatesAndDeletes) {
    // The fixed seed repeats the same sequence of changes in every run, so a failure can be
    // reproduced.
    std::mt19937 rng(5);
    CursorModel model(*fx.table, cursor);
    for (int round = 0; round < 300; ++round) {
        const auto order = model.Order();
        // Below ten rows it always inserts, so the picks further down never divide by zero.
        // Otherwise inserts, updates and deletes get about a third of the rounds each.
        if (order.size() < 10 || rng() % 3 == 0) {
            cursor.Insert({static_cast<int32_t>(rng() % 10), static_cast<int32_t>(rng() % 10), round});
        } else if (rng() % 2) {
            cursor.CurrentRecordId = KVXRecordId{order[rng() % order.size()], 0};
            ASSERT_EQ(fx.table->GetRecord(&cursor, krmCurrent), krrFound);
            // The old image must be copied before SetInt changes the current record, because the
            // update needs the record as it was and as it is now.
            cursor.OldRecord = cursor.NewRecordBuffer();
            std::memcpy(cursor.OldRecord, cursor.CurrentRecord, static_cast<size_t>(cursor.RecordBufferSize));
            // B is the leading column of Ibc, so a new value usually moves the record within that
            // index, while its key in IA stays the same.
            cursor.SetInt(kB, static_cast<int32_t>(rng() % 10));
            ASSERT_TRUE(fx.table->UpdateRecord(&cursor));
            cursor.FreeRecordBuffer(cursor.OldRecord);
        } else {
            cursor.CurrentRecordId = KVXRecordId{order[rng() % order.size()], 0};
            ASSERT_TRUE(fx.table->DeleteRecord(&cursor));
        }
    }
    TestCursor reader(*fx.table, fx.session);
    reader.UseIndex("Ibc");
    CursorModel readerModel(*fx.table, reader);
    std::vector<int32_t> slots;
    reader.First();
    while (fx.table->GetRecord(&reader, krmNext) == krrFound) slots.push_back(reader.CurrentRecordId.PageNo);
    EXPECT_EQ(slots, readerModel.Order());
    // Every index, permanent ones included, has to end with the table's change counter; a single
    // change that missed an index would show here.
    for (int32_t i = 0; i < fx.table->IndexManager->IndexDefs.Count(); ++i)
        EXPECT_EQ(fx.table->IndexManager->IndexDefs.Items(i)->ChangeStamp, fx.table->RecordManager->ChangeCounter);
}

TEST_F(IndexManager, DeletingARecordThatIsGoneChangesNothing) {
    cursor.Insert({1, 2, 3});
    // The stamps are kept from before the direct delete, to show that the index manager's delete
    // does not move them when the record no longer exists.
    std::vector<int32_t> stamps;
    for (int32_t i = 0; i < fx.table->IndexManager->IndexDefs.Count(); ++i)
        stamps.push_back(fx.table->IndexManager->IndexDefs.Items(i)->ChangeStamp);
    ASSERT_TRUE(fx.table->RecordManager->DeleteRecord(0, cursor.CurrentRecordId));
    EXPECT_NO_THROW(fx.table->IndexManager->DeleteRecord(&cursor));
    for (int32_t i = 0; i < fx.table->IndexManager->IndexDefs.Count(); ++i)
        EXPECT_EQ(fx.table->IndexManager->IndexDefs.Items(i)->ChangeStamp, stamps[static_cast<size_t>(i)]);
}

TEST_F(IndexManager, UnknownIndex) {
    EXPECT_EQ(NativeErrorOf([&] { fx.table->IndexManager->GetIndex(123456); }), 20018);
}

// The column "b" of Ibc is found for field B despite its case and takes the new name exactly as
// given, while "c" keeps its spelling.
TEST_F(IndexManager, RenamingAFieldRenamesIndexColumnsInAnyCase) {
    for (int32_t i = 0; i < 5; ++i) cursor.Insert({i, 4 - i, i});
    fx.table->RenameField("B", "BEE");
    const TKVXIndexDef* def = fx.table->IndexManager->IndexDefs.FindByName("Ibc");
    EXPECT_EQ(def->Columns(0).FieldName, "BEE");
    EXPECT_EQ(def->Columns(1).FieldName, "c");
    EXPECT_EQ(fx.table->FieldManager->FieldDefs.Items(kB)->Name, "BEE");
    // B is 4 - A here, so the smallest B, 0, belongs to A = 4. The index must still read in this
    // order under the new column name.
    EXPECT_EQ(ReadInOrder(cursor, "Ibc", kA).front(), 4);
    // B no longer exists after the first rename. The next call fails for another reason: "a"
    // clashes with field A, since case does not count.
    EXPECT_EQ(NativeErrorOf([&] { fx.table->RenameField("B", "X"); }), 30343);
    EXPECT_EQ(NativeErrorOf([&] { fx.table->RenameField("BEE", "a"); }), 30344);
}

TEST_F(IndexManager, DroppingAndEmptying) {
    for (int32_t i = 0; i < 30; ++i) cursor.Insert({i, i, i});
    // Values no reset would produce, so zeros afterwards prove that the counters were set back.
    fx.table->FieldManager->AutoincCounters.assign(3, 77);
    fx.table->EmptyTable(nullptr);
    fx.table->RecordManager->EmptyTable(SystemSession);
    fx.table->Commit(SystemSession, false);
    EXPECT_EQ(fx.table->FieldManager->AutoincCounters, std::vector<int64_t>(3, 0));
    cursor.UseIndex("IA");
    cursor.First();
    EXPECT_EQ(fx.table->GetRecord(&cursor, krmNext), krrNoNext);
    cursor.Insert({5, 5, 5});
    // Only the new row may appear; an entry left over from the thirty old rows would show up as
    // well.
    EXPECT_EQ(ReadInOrder(cursor, "IA", kA), (std::vector<std::optional<int32_t>>{5}));

    // Both the definitions and the opened index objects must go.
    fx.table->DropAllIndexes(&cursor);
    EXPECT_EQ(fx.table->IndexManager->IndexDefs.Count(), 0);
    EXPECT_TRUE(fx.table->IndexManager->OpenIndexes.empty());
}

// The fixture's two cursors hold the table open, which is why renaming and deleting are refused.
TEST_F(IndexManager, TableGuardsAndSizes) {
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { fx.table->RenameTable("U", nullptr); }, &message), 10150);
    // Asking rfind for position 0 tests the start of the message only, so the text after it may
    // vary.
    EXPECT_EQ(message.rfind("Cannot rename table 'T'. Table is open by another dataset", 0), 0u);
    EXPECT_EQ(NativeErrorOf([&] { fx.table->DeleteTable(nullptr, false); }, &message), 20017);
    EXPECT_EQ(message.rfind("Cannot delete table 'T'. Table is open by another dataset", 0), 0u);
    // With true as its second argument the delete goes through although the cursors are still
    // open.
    EXPECT_NO_THROW(fx.table->DeleteTable(nullptr, true));
    EXPECT_EQ(fx.table->TableName, "T");

    // Three integer fields: a one-byte null bitmap, then 3 x 4 bytes.
    EXPECT_EQ(fx.table->RecordSizes(&cursor), 13);
    EXPECT_EQ(cursor.FirstFieldOffset, 1);
    EXPECT_EQ(cursor.RecordDataSize, 13);

    TestTableData bare(&fx.db, fx.db.PageManager.get());
    bare.FieldManager = std::make_unique<TKVXBaseFieldManager>(&bare);
    EXPECT_EQ(NativeErrorOf([&] { bare.RecordSize(); }), 10131);
}

// No cursor was ever opened on this table object, so the guard that refused the rename above does
// not apply.
TEST_F(IndexManager, RenameTableWithoutCursors) {
    TestTableData t(&fx.db, fx.db.PageManager.get());
    t.RenameTable("NEWNAME", nullptr);
    EXPECT_EQ(t.TableDataName(), "NEWNAME");
}

// Emptying without a cursor puts every autoincrement counter back to its field's start.
TEST(TableStructure, EmptyTableResetsAutoincrementCounters) {
    TestDatabaseData db;
    db.PageManager = std::make_unique<MemoryPageManager>(512, 40);
    auto* table = new TestTableData(&db, db.PageManager.get());
    db.AddTableData(table);
    TKVXFieldDefs fields;
    AddField(fields, "ID", kftAutoInc);
    fields.Items(0)->InitialValue = 5;
    AddField(fields, "V", kftInteger);
    TKVXIndexDefs indexes;
    AddIndex(indexes, {"IID", {"ID"}, {}}); // an autoincrement column counts as unique
    table->CreateTable(nullptr, fields, indexes, TKVXConstraintDefs());
    EXPECT_TRUE(table->IsUniqueIndex(table->IndexManager->IndexDefs.Items(0)->ObjectId));
    // ID goes back from 40 to its initial value 5, not to zero; V has no initial value set and
    // stays at 0.
    table->FieldManager->AutoincCounters = {40, 0};
    table->EmptyTable(nullptr);
    EXPECT_EQ(table->FieldManager->AutoincCounters, (std::vector<int64_t>{5, 0}));
}
