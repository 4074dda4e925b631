// The "MEMORY" database: in-memory tables with their record slots, positions, indexes and BLOB
// values.
#include "TempMemTestSupport.h"

#include <gtest/gtest.h>

#include <set>

using namespace tempmemtest;

namespace {

constexpr int32_t kAuto = 0;
constexpr int32_t kInvNo = 1;
constexpr int32_t kCustName = 5;
constexpr int32_t kSumTotal = 6;
constexpr int32_t kFgOk = 7;
constexpr int32_t kProQty = 10;

class MemoryTable : public ::testing::Test {
protected:
    void SetUp() override { BuiltIn("MEMORY").AddSession(session_); }
    void TearDown() override {
        for (auto& c : cursors_)
            if (c->TableOpen) c->Drop();
        cursors_.clear();
        BuiltIn("MEMORY").RemoveSession(session_);
    }

    TestCursor& NewCursor(const std::string& table) {
        cursors_.push_back(std::make_unique<TestCursor>(BuiltIn("MEMORY"), session_, table));
        return *cursors_.back();
    }
    TestCursor& StockTable(const TKVXIndexDefs* indexes = nullptr) {
        TKVXFieldDefs fields;
        StockFields(fields);
        TestCursor& c = NewCursor("stock");
        c.Create(fields, indexes);
        return c;
    }
    // A table of one integer column, the value of every row its number.
    TestCursor& NumberTable(int32_t rows) {
        TKVXFieldDefs fields;
        AddField(fields, "N", kftInteger);
        TestCursor& c = NewCursor("numbers");
        c.Create(fields);
        for (int32_t i = 0; i < rows; ++i) {
            c.ClearRecord();
            c.SetInt(0, i);
            EXPECT_TRUE(c.Insert());
        }
        return c;
    }
    TKVXMemoryRecordManager& Records(TestCursor& c) {
        return *static_cast<TKVXMemoryTableData&>(c.Table()).MemoryRecords();
    }
    // Stands the cursor on the record in that slot.
    void GoToSlot(TestCursor& c, int32_t slot) {
        c.CurrentRecordId = KVXRecordId{slot, 0};
        c.Bof = c.Eof = false;
        ASSERT_EQ(c.GetRecord(krmCurrent), krrFound);
    }
    void InsertStockRow(TestCursor& c, int32_t i) {
        c.ClearRecord();
        c.SetText(kInvNo, "INV" + std::to_string(i));
        c.SetText(kCustName, "ร้านค้า " + std::to_string(i % 97));
        c.SetFloat(kSumTotal, i * 1.25);
        c.SetInt(kFgOk, i % 2);
        c.SetFloat(kProQty, i % 13);
        ASSERT_TRUE(c.Insert());
    }

    TestSession session_{"MEMORY"};
    std::vector<std::unique_ptr<TestCursor>> cursors_;
};

TEST_F(MemoryTable, StockCardHoldsTenThousandRowsAndKeepsTwoThirdsAfterDeletingEveryThird) {
    TestCursor& c = StockTable();
    for (int32_t i = 0; i < 10000; ++i) InsertStockRow(c, i);
    EXPECT_EQ(c.Table().GetRecordCount(&c), 10000);

    // Delete the rows 2, 5, 8, ... (every third), walking them by slot.
    for (int32_t slot = 2; slot < 10000; slot += 3) {
        GoToSlot(c, slot);
        ASSERT_TRUE(c.DeleteCurrent()) << slot;
    }
    EXPECT_EQ(c.Table().GetRecordCount(&c), 6667);

    // Forward from the start: exactly the rows kept, in order, with their values and the
    // autoincrement numbers they were given (1-based, in insertion order).
    c.First();
    int32_t expected = 0;
    int32_t seen = 0;
    while (c.GetRecord(krmNext) == krrFound) {
        if (expected % 3 == 2) ++expected;
        ASSERT_EQ(c.Text(kInvNo), "INV" + std::to_string(expected));
        ASSERT_EQ(c.Int64(kAuto) & 0xFFFFFFFF, expected + 1);
        ASSERT_DOUBLE_EQ(c.Float(kSumTotal), expected * 1.25);
        ++expected;
        ++seen;
    }
    EXPECT_EQ(seen, 6667);

    // Every position names a record whose position it is.
    for (int64_t p = 1; p <= 6667; ++p) {
        c.Table().GetRecordAtPosition(&c, p);
        ASSERT_EQ(c.Table().GetPositionOfRecord(&c), p);
    }
}

TEST_F(MemoryTable, SlotsAreReusedOnlyOnceTheTableIsEmpty) {
    TestCursor& c = NumberTable(5);
    TKVXMemoryRecordManager& records = Records(c);

    // Deleting the highest record does not give its slot to the next insert.
    GoToSlot(c, 4);
    ASSERT_TRUE(c.DeleteCurrent());
    c.ClearRecord();
    c.SetInt(0, 100);
    ASSERT_TRUE(c.Insert());
    EXPECT_EQ(c.CurrentRecordId.PageNo, 5);
    GoToSlot(c, 1);
    ASSERT_TRUE(c.DeleteCurrent());
    c.ClearRecord();
    c.SetInt(0, 101);
    ASSERT_TRUE(c.Insert());
    EXPECT_EQ(c.CurrentRecordId.PageNo, 6);
    EXPECT_EQ(records.LowestSlot, 0);
    EXPECT_EQ(records.HighestSlot, 6);

    // Emptied by deleting every record: the next record takes slot 0.
    for (int32_t slot : {0, 2, 3, 5, 6}) {
        GoToSlot(c, slot);
        ASSERT_TRUE(c.DeleteCurrent());
    }
    EXPECT_EQ(c.Table().GetRecordCount(&c), 0);
    c.ClearRecord();
    c.SetInt(0, 7);
    ASSERT_TRUE(c.Insert());
    EXPECT_EQ(c.CurrentRecordId.PageNo, 0);

    // Emptied by EmptyTable: slot 0 again.
    c.ClearRecord();
    c.SetInt(0, 8);
    ASSERT_TRUE(c.Insert());
    c.EmptyTable();
    c.ClearRecord();
    c.SetInt(0, 9);
    ASSERT_TRUE(c.Insert());
    EXPECT_EQ(c.CurrentRecordId.PageNo, 0);
    EXPECT_EQ(c.Table().GetRecordCount(&c), 1);
}

TEST_F(MemoryTable, PositionsAndSlotsAfterDeletes) {
    struct Case {
        const char* Name;
        int32_t Rows;
        std::vector<int32_t> Deleted;
        int64_t Position;      // 1-based
        int32_t ExpectedSlot;  // the slot at that position
        int32_t LowestSlot;
    };
    const Case cases[] = {
        {"first two of five gone", 5, {0, 1}, 1, 2, 2},
        {"slot 8 of ten gone", 10, {8}, 9, 9, 0},
        {"nothing gone", 10, {}, 10, 9, 0},
        {"alternate slots gone", 10, {1, 3, 5, 7}, 4, 6, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Name);
        TestCursor& c = NumberTable(k.Rows);
        for (int32_t slot : k.Deleted) {
            GoToSlot(c, slot);
            ASSERT_TRUE(c.DeleteCurrent());
        }
        EXPECT_EQ(Records(c).LowestSlot, k.LowestSlot);
        c.Table().GetRecordAtPosition(&c, k.Position);
        EXPECT_EQ(c.CurrentRecordId.PageNo, k.ExpectedSlot);
        EXPECT_EQ(c.Table().GetPositionOfRecord(&c), k.Position);
        // The record numbers of a cursor in physical order are these positions.
        c.GotoRecordNo(k.Position);
        ASSERT_EQ(c.GetRecord(krmCurrent), krrFound);
        EXPECT_EQ(c.CurrentRecordId.PageNo, k.ExpectedSlot);
        EXPECT_EQ(c.GetRecordNo(), k.Position);
        // One past the last record names none: the cursor stays where it is.
        const int64_t count = c.Table().GetRecordCount(&c);
        EXPECT_EQ(Records(c).MemorySlotOfPosition(count), -1);
        c.Table().GetRecordAtPosition(&c, count + 1);
        EXPECT_EQ(c.CurrentRecordId.PageNo, k.ExpectedSlot);
        c.Drop();
    }
}

TEST_F(MemoryTable, DeletingMovesTheCursorToTheNextThePriorOrBeforeTheFirst) {
    TestCursor& c = NumberTable(3);
    GoToSlot(c, 1);
    ASSERT_TRUE(c.DeleteCurrent());
    EXPECT_EQ(c.CurrentRecordId.PageNo, 2);
    EXPECT_EQ(c.Int(0), 2);
    EXPECT_FALSE(c.Bof);

    ASSERT_TRUE(c.DeleteCurrent());  // the last record: the prior one follows
    EXPECT_EQ(c.CurrentRecordId.PageNo, 0);
    EXPECT_EQ(c.Int(0), 0);
    EXPECT_FALSE(c.Bof);

    ASSERT_TRUE(c.DeleteCurrent());  // the only record: before the first
    EXPECT_TRUE(c.Bof);
    EXPECT_FALSE(c.Eof);
    EXPECT_EQ(c.Table().GetRecordCount(&c), 0);
    EXPECT_EQ(c.GetRecord(krmNext), krrNoNext);

    // A record that is gone cannot be deleted again.
    c.CurrentRecordId = KVXRecordId{1, 0};
    EXPECT_FALSE(c.DeleteCurrent());
}

TEST_F(MemoryTable, UpdatingADeletedSlotFails) {
    TestCursor& c = NumberTable(5);
    GoToSlot(c, 2);
    ASSERT_TRUE(c.DeleteCurrent());
    const int32_t changes = Records(c).ChangeCounter;

    // Slot 2 lies between the lowest and the highest slot, but holds no record any more.
    c.ClearRecord();
    c.SetInt(0, 42);
    c.CurrentRecordId = KVXRecordId{2, 0};
    EXPECT_FALSE(c.Update());
    EXPECT_FALSE(Records(c).UpdateRecord(0, c.CurrentRecord, KVXRecordId{2, 0}));
    // Nor does a slot beyond the highest.
    c.CurrentRecordId = KVXRecordId{9, 0};
    EXPECT_FALSE(c.Update());
    EXPECT_EQ(Records(c).ChangeCounter, changes);
    EXPECT_EQ(c.Table().GetRecordCount(&c), 4);
    c.CurrentRecordId = KVXRecordId{2, 0};
    EXPECT_EQ(c.GetRecord(krmCurrent), krrNoCurrent);

    // A live slot updates.
    GoToSlot(c, 3);
    c.SetInt(0, 33);
    ASSERT_TRUE(c.Update());
    GoToSlot(c, 3);
    EXPECT_EQ(c.Int(0), 33);
}

TEST_F(MemoryTable, IndexOrderHoldsThroughInsertsAndDeletes) {
    TKVXIndexDefs indexes;
    TKVXIndexDef* byName = indexes.Add();
    byName->Name = "ByInvNo";
    byName->SetColumns({"Inv_no"}, {"DESC"}, {""});
    TestCursor& c = StockTable(&indexes);
    for (int32_t i = 0; i < 1000; ++i) {
        c.ClearRecord();
        c.SetText(kInvNo, "INV" + std::to_string(100000 + (i * 7919) % 1000));
        ASSERT_TRUE(c.Insert());
    }
    for (int32_t slot = 0; slot < 1000; slot += 4) {
        GoToSlot(c, slot);
        ASSERT_TRUE(c.DeleteCurrent());
    }
    EXPECT_GT(static_cast<TKVXMemoryTableData&>(c.Table()).MemoryPages()->PageCount(), 0);

    c.IndexDefs->Assign(c.Table().IndexManager->IndexDefs);
    c.SetIndexName("ByInvNo");
    ASSERT_NE(c.IndexId, -1);
    c.First();
    std::string previous = "~";
    int32_t seen = 0;
    while (c.GetRecord(krmNext) == krrFound) {
        ASSERT_LT(c.Text(kInvNo), previous);
        previous = c.Text(kInvNo);
        ++seen;
    }
    EXPECT_EQ(seen, 750);
}

// ---------------------------------------------------------------------------------------------
// BLOB values

class MemoryBlobs : public MemoryTable {
protected:
    TestCursor& BlobTable(uint8_t algorithm, uint8_t level) {
        TKVXFieldDefs fields;
        AddField(fields, "Id", kftInteger);
        TKVXFieldDef* notes = AddField(fields, "Notes", kftBlob);
        notes->BlobCompressionAlgorithm = algorithm;
        notes->BlobCompressionMode = level;
        TestCursor& c = NewCursor("blobs");
        c.Create(fields);
        return c;
    }
    TKVXMemoryTableData& Data(TestCursor& c) { return static_cast<TKVXMemoryTableData&>(c.Table()); }
};

TEST_F(MemoryBlobs, OneMegabyteRoundTripsWithEveryCompression) {
    const std::vector<uint8_t> value = Pattern(1 << 20, 7);
    for (uint8_t algorithm : {0, 1, 2}) {
        SCOPED_TRACE(static_cast<int>(algorithm));
        TestCursor& c = BlobTable(algorithm, algorithm == 0 ? 0 : 6);
        c.ClearRecord();
        c.SetInt(0, 1);
        c.WriteBlob(1, value);
        ASSERT_TRUE(c.Insert());
        c.ClearRecord();
        GoToSlot(c, 0);
        EXPECT_EQ(c.ReadBlob(1), value);
        // Reading does not free or change it.
        EXPECT_EQ(c.ReadBlob(1), value);
        EXPECT_EQ(Data(c).BlobValueCount(), 1);
        c.Drop();
    }
}

TEST_F(MemoryBlobs, ACancelledEditLeavesTheStoredValueIntact) {
    const std::vector<uint8_t> stored = Pattern(300000, 1);
    TestCursor& c = BlobTable(1, 1);
    c.ClearRecord();
    c.SetInt(0, 1);
    c.WriteBlob(1, stored);
    ASSERT_TRUE(c.Insert());

    // An edit that writes a new value, then one that empties the field: both given up.
    for (const std::vector<uint8_t>& edit : {Pattern(5000, 2), std::vector<uint8_t>()}) {
        GoToSlot(c, 0);
        c.WriteBlob(1, edit);
        c.CancelEdit();
        EXPECT_EQ(Data(c).PendingBlobValueCount(), 0);
        GoToSlot(c, 0);
        EXPECT_FALSE(c.IsNull(1));
        EXPECT_EQ(c.ReadBlob(1), stored);
    }
    // A second cursor sees the same value.
    TestCursor& other = NewCursor("blobs");
    other.Open();
    GoToSlot(other, 0);
    EXPECT_EQ(other.ReadBlob(1), stored);
    other.Close();
    EXPECT_EQ(Data(c).BlobValueCount(), 1);
}

TEST_F(MemoryBlobs, AnUpdateFreesTheValueItReplacesAndADeleteItsValues) {
    TestCursor& c = BlobTable(0, 0);
    c.ClearRecord();
    c.SetInt(0, 1);
    c.WriteBlob(1, Pattern(100000, 3));
    ASSERT_TRUE(c.Insert());

    GoToSlot(c, 0);
    c.WriteBlob(1, Pattern(50000, 4));
    c.WriteBlob(1, Pattern(60000, 5));  // replaced before the post: the first goes at once
    EXPECT_EQ(Data(c).BlobValueCount(), 2);
    ASSERT_TRUE(c.Update());
    EXPECT_EQ(Data(c).BlobValueCount(), 1);
    GoToSlot(c, 0);
    EXPECT_EQ(c.ReadBlob(1), Pattern(60000, 5));

    // Written empty: the field is null and the old value goes with the update.
    c.WriteBlob(1, {});
    EXPECT_TRUE(c.IsNull(1));
    ASSERT_TRUE(c.Update());
    EXPECT_EQ(Data(c).BlobValueCount(), 0);

    c.WriteBlob(1, Pattern(70000, 6));
    ASSERT_TRUE(c.Update());
    ASSERT_TRUE(c.DeleteCurrent());
    EXPECT_EQ(Data(c).BlobValueCount(), 0);
}

TEST_F(MemoryBlobs, ValuesGoWithTheTableWhenEmptiedOrDropped) {
    auto& memory = EngineMemoryManager();
    const int64_t before = memory.AllocatedBytes();
    TestCursor& c = BlobTable(1, 6);
    for (int32_t i = 0; i < 20; ++i) {
        c.ClearRecord();
        c.SetInt(0, i);
        c.WriteBlob(1, Pattern(10000 + static_cast<size_t>(i), static_cast<uint32_t>(i)));
        ASSERT_TRUE(c.Insert());
    }
    // One value written and never posted: it goes when its cursor leaves.
    c.ClearRecord();
    c.WriteBlob(1, Pattern(1000, 99));
    c.EmptyTable();
    EXPECT_EQ(Data(c).BlobValueCount(), 1);
    c.Drop();
    EXPECT_EQ(memory.AllocatedBytes(), before);
}

TEST_F(MemoryBlobs, AFreedValueCannotBePostedOrRead) {
    TestCursor& c = BlobTable(0, 0);
    c.ClearRecord();
    c.SetInt(0, 1);
    c.WriteBlob(1, Pattern(1000, 8));
    // The insert is given up, but the buffer is posted all the same.
    c.Table().FreeRecordBlobs(c.CurrentRecord);
    EXPECT_EQ(Data(c).BlobValueCount(), 0);
    EXPECT_FALSE(c.Insert());
    EXPECT_EQ(NativeErrorOf([&] { c.ReadBlob(1); }), 10112);
    EXPECT_EQ(c.Table().GetRecordCount(&c), 0);
}

TEST_F(MemoryBlobs, AReadOnlyStreamRefusesWrites) {
    TestCursor& c = BlobTable(0, 0);
    c.ClearRecord();
    c.SetInt(0, 1);
    c.WriteBlob(1, Pattern(10, 1));
    ASSERT_TRUE(c.Insert());
    GoToSlot(c, 0);
    std::unique_ptr<TKVXStream> s(c.Table().OpenBlobStream(&c, false, 1, TKVXLocalBLOBStream::kOpenRead));
    const uint8_t b = 1;
    EXPECT_EQ(NativeErrorOf([&] { s->Write(&b, 1); }), 10115);
    EXPECT_EQ(NativeErrorOf([&] { s->SetSize(0); }), 10116);
}

// ---------------------------------------------------------------------------------------------
// Structure and lifecycle

TEST_F(MemoryTable, ATableWithoutFieldsIsRefused) {
    TKVXFieldDefs none;
    TestCursor& c = NewCursor("empty_fields");
    auto* table = static_cast<TKVXTableData*>(BuiltIn("MEMORY").FindOrOpenTableData(&c, "empty_fields"));
    EXPECT_EQ(NativeErrorOf([&] { table->CreateTable(&c, none, TKVXIndexDefs(), TKVXConstraintDefs()); }), 10025);
    table->DeleteTable(nullptr, false);
    EXPECT_EQ(BuiltIn("MEMORY").FindTableData("empty_fields"), nullptr);
}

TEST_F(MemoryTable, ATableIsDroppedOnlyWithoutCursors) {
    TestCursor& c = NumberTable(3);
    EXPECT_EQ(NativeErrorOf([&] { c.Table().DeleteTable(nullptr, false); }), 20017);
    EXPECT_NE(BuiltIn("MEMORY").FindTableData("NUMBERS"), nullptr);
    c.Drop();
    EXPECT_EQ(BuiltIn("MEMORY").FindTableData("numbers"), nullptr);
}

} // namespace
