// The "TEMP" database: insert-only tables whose records and index pages move into temporary
// files beyond their memory budget.
#include "TempMemTestSupport.h"

#include "engine/storage/base/KVXMemory.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

using namespace tempmemtest;

namespace {

// Fills tables of the built-in "TEMP" database under an injected memory budget and checks where
// their records, index pages and BLOB values end up and that they read back unchanged. The fixture
// adds its session to the database, creates tables through cursors it keeps, and drops those still
// open before the session leaves. A budget has to be in place before NewTable, because the table
// takes its limit when it is made. Rows are rebuilt from their number alone, so a read needs no
// stored copy to compare with. Spilling is seen both through the table's own managers and by
// counting the open files of a private folder.
constexpr int32_t kNumber = 0;
constexpr int32_t kLabel = 1;
constexpr int32_t kAmount = 2;

// The order of the AddField calls gives the fields the numbers 0, 1 and 2, which kNumber, kLabel
// and kAmount repeat; a field put in between would shift them.
void ResultFields(TKVXFieldDefs& fields) {
    AddField(fields, "N", kftInteger);
    AddField(fields, "Label", kftString, 40);
    AddField(fields, "Amount", kftFloat);
}

// Gives the bytes one record takes in memory, so that a test can state its budget in records. A
// tenth of the memory goes to the records, so 10 * size * 5 leaves room for five. The offsets are
// calculated first because the definitions are fresh and belong to no table yet.
int32_t RecordSizeOf(void (*make)(TKVXFieldDefs&)) {
    TKVXFieldDefs fields;
    make(fields);
    fields.CalcOffsets();
    return fields.MemRecordSize();
}

// The number makes each label differ, and the non-ASCII ending shows whether such bytes also
// survive the way through the file.
std::string LabelOf(int32_t i) { return "row " + std::to_string(i) + " ผลรวม"; }

class TemporaryTable : public ::testing::Test {
protected:
    void SetUp() override { BuiltIn("TEMP").AddSession(session_); }
    // A test may have dropped its table already, so only cursors still open are dropped. This
    // happens before the session is removed, since the cursors point to it.
    void TearDown() override {
        for (auto& c : cursors_)
            if (c->TableOpen) c->Drop();
        cursors_.clear();
        BuiltIn("TEMP").RemoveSession(session_);
    }

    // Creates a table and keeps its cursor in the fixture. The cursors are held by pointer, so a
    // returned reference stays good when the vector grows; it ends with TearDown.
    TestCursor& NewTable(const std::string& name, void (*make)(TKVXFieldDefs&), const TKVXIndexDefs* indexes = nullptr,
                         bool disableTempFiles = false) {
        TKVXFieldDefs fields;
        make(fields);
        cursors_.push_back(std::make_unique<TestCursor>(BuiltIn("TEMP"), session_, name));
        TestCursor& c = *cursors_.back();
        // Set before Create, so that the switch is already on the cursor when the table is made
        // from it.
        c.DisableTempFiles = disableTempFiles;
        c.Create(fields, indexes);
        return c;
    }
    // Builds row i in the cursor's buffer only; the caller still has to insert it. The amount i *
    // 0.5 has an exact binary form, so no rounding enters the comparison.
    void Fill(TestCursor& c, int32_t i) {
        c.ClearRecord();
        c.SetInt(kNumber, i);
        c.SetText(kLabel, LabelOf(i));
        c.SetFloat(kAmount, i * 0.5);
    }
    // A failed ASSERT here leaves only this helper, so the calling test goes on with its next
    // step.
    void ExpectRow(TestCursor& c, int32_t i) {
        ASSERT_EQ(c.Int(kNumber), i);
        ASSERT_EQ(c.Text(kLabel), LabelOf(i));
        ASSERT_DOUBLE_EQ(c.Float(kAmount), i * 0.5);
    }
    // The cast is unchecked and holds only for tables of "TEMP", which is where NewTable creates
    // them.
    TKVXTemporaryRecordManager& Records(TestCursor& c) {
        return *static_cast<TKVXTemporaryTableData&>(c.Table()).TemporaryRecords();
    }

    TestSession session_{"TEMP"};
    PrivateTempDir tmp_;
    std::vector<std::unique_ptr<TestCursor>> cursors_;
};

TEST_F(TemporaryTable, RecordsBeyondTheBudgetSpillToATemporaryFileAndReadBackIdentical) {
    const int32_t size = RecordSizeOf(ResultFields);
    // Ten times five records: the tenth meant for records holds exactly five, the limit checked
    // below.
    MemoryBudget budget(static_cast<uint64_t>(10) * size * 5);
    TestCursor& c = NewTable("TEMPORARY_TABLE_1", ResultFields);
    EXPECT_EQ(Records(c).MemoryRecordLimit, 5);

    for (int32_t i = 0; i < 10000; ++i) {
        Fill(c, i);
        ASSERT_TRUE(c.Insert());
        ASSERT_EQ(c.CurrentRecordId.Number48(), static_cast<uint64_t>(i));
        // Rows 0 to 4 fit in memory and open no file. Row 5, the sixth, opens the file, and the
        // count then stays at one however many rows follow.
        EXPECT_EQ(tmp_.OpenKvxFiles(), i < 5 ? 0 : 1) << i;
        // The newest record reads back at once, also while it waits to be written.
        std::memset(c.CurrentRecord, 0, static_cast<size_t>(c.RecordDataSize));
        // The buffer was just zeroed, so matching values can only come from this read and not from
        // what Fill left there.
        ASSERT_EQ(c.GetRecord(krmCurrent), krrFound);
        ExpectRow(c, i);
    }
    EXPECT_TRUE(Records(c).Spilled());
    // The file is open yet has no name in the folder, which is why the count above goes by
    // handles.
    EXPECT_TRUE(tmp_.Names().empty());

    c.First();
    int32_t seen = 0;
    while (c.GetRecord(krmNext) == krrFound) {
        ExpectRow(c, seen);
        ++seen;
    }
    EXPECT_EQ(seen, 10000);
    // And backwards, and by position.
    c.Last();
    for (int32_t i = 9999; i >= 9990; --i) {
        ASSERT_EQ(c.GetRecord(krmPrior), krrFound);
        ExpectRow(c, i);
    }
    // Positions count from 1 and rows from 0, so position p holds row p - 1. Positions 5 and 6 are
    // the two sides of the limit: the last record in memory and the first in the file.
    for (int64_t p : {1, 5, 6, 7777, 10000}) {
        c.GotoRecordNo(p);
        ASSERT_EQ(c.GetRecord(krmCurrent), krrFound);
        ExpectRow(c, static_cast<int32_t>(p - 1));
        EXPECT_EQ(c.GetRecordNo(), p);
    }

    c.Drop();
    EXPECT_EQ(tmp_.OpenKvxFiles(), 0);
}

TEST_F(TemporaryTable, ARecordLargerThanTheBudgetGoesToTheFileFromTheFirst) {
    // A tenth of 100 bytes is 10, less than one record with its 40-character label, so the limit
    // comes out as 0 records.
    MemoryBudget budget(100);
    TestCursor& c = NewTable("TEMPORARY_TABLE_2", ResultFields);
    EXPECT_EQ(Records(c).MemoryRecordLimit, 0);
    Fill(c, 1);
    ASSERT_TRUE(c.Insert());
    EXPECT_TRUE(Records(c).Spilled());
    EXPECT_EQ(Records(c).MemoryRecordCount, 0);
    Fill(c, 2);
    ASSERT_TRUE(c.Insert());
    c.First();
    ASSERT_EQ(c.GetRecord(krmNext), krrFound);
    ExpectRow(c, 1);
    ASSERT_EQ(c.GetRecord(krmNext), krrFound);
    ExpectRow(c, 2);
    // Reading past the last row must report the end, also when no record is in memory.
    EXPECT_EQ(c.GetRecord(krmNext), krrNoNext);
}

TEST_F(TemporaryTable, WithTemporaryFilesDisabledNoFileIsMade) {
    const int32_t size = RecordSizeOf(ResultFields);
    // Disabled for the process, and for one cursor's table.
    for (bool byRuntime : {true, false}) {
        SCOPED_TRACE(byRuntime ? "runtime" : "cursor");
        // The budget would hold five records, as in the spill test. With files disabled it must
        // not stop the other 9995 rows, which have to stay in memory.
        MemoryBudget budget(static_cast<uint64_t>(10) * size * 5, byRuntime);
        TKVXIndexDefs indexes;
        TKVXIndexDef* byNumber = indexes.Add();
        byNumber->Name = "ByNumber";
        byNumber->SetColumns({"N"}, {"DESC"}, {""});
        // In each round just one of the two switches is on, so each is shown to work by itself.
        // The index makes the table hold pages as well as records, and those must not open a file
        // either.
        TestCursor& c = NewTable("TEMPORARY_TABLE_3", ResultFields, &indexes, !byRuntime);
        for (int32_t i = 0; i < 10000; ++i) {
            Fill(c, i);
            ASSERT_TRUE(c.Insert());
        }
        EXPECT_FALSE(Records(c).Spilled());
        EXPECT_EQ(tmp_.OpenKvxFiles(), 0);
        EXPECT_TRUE(tmp_.Names().empty());
        // No index is chosen on the cursor, so the walk follows insertion order and row numbers
        // rise from 0 despite the descending index.
        c.First();
        int32_t seen = 0;
        while (c.GetRecord(krmNext) == krrFound) ExpectRow(c, seen++);
        EXPECT_EQ(seen, 10000);
        // The second round uses the same table name, so the first table has to go before it.
        c.Drop();
    }
}

TEST_F(TemporaryTable, RecordsWhoseMemoryIsRefusedWithinTheBudgetGoToTheFile) {
    // The budget (a tenth of the memory free when the table was made) is far more than the
    // engine's limit lets the table take later: the first block of records fits, the next is
    // refused. With temporary files the records go on in the file and read back in order; after
    // emptying, with memory again, the whole budget is there. Without them the insert fails and
    // the table keeps what it held.
    const int32_t size = RecordSizeOf(ResultFields);
    TKVXMemoryManager& memory = EngineMemoryManager();
    // The limit belongs to the engine's shared memory manager, not to this table, so it has to be
    // put back for whatever runs next.
    const int64_t savedLimit = memory.Limit;
    for (bool disabled : {false, true}) {
        SCOPED_TRACE(disabled ? "temporary files off" : "temporary files on");
        MemoryBudget budget(static_cast<uint64_t>(10) * size * 100000, disabled);
        TestCursor& c = NewTable(disabled ? "TEMPORARY_TABLE_R2" : "TEMPORARY_TABLE_R1", ResultFields);
        ASSERT_EQ(Records(c).MemoryRecordLimit, 100000);
        const int32_t firstBlock = Records(c).FirstBlockRecords;
        // Set after the table exists, so its own memory is already counted. What remains is one
        // first block of records and 4096 bytes more.
        memory.Limit = memory.AllocatedBytes() + static_cast<int64_t>(firstBlock) * size + 4096;
        int32_t inserted = 0;
        for (; inserted < 5000; ++inserted) {
            Fill(c, inserted);
            if (!c.Insert()) break;
        }
        // Lifted before the checks, so that only the inserts meet the refusal and the reads below
        // do not.
        memory.Limit = savedLimit;
        if (disabled) {
            // The row that needed the second block is the one refused, so the count stops at
            // exactly the first block.
            EXPECT_EQ(inserted, firstBlock);
            EXPECT_FALSE(Records(c).Spilled());
        } else {
            EXPECT_EQ(inserted, 5000);
            EXPECT_TRUE(Records(c).Spilled());
            // The memory part stays at the first block although the limit would allow 100000
            // records; the rest of the 5000 went to the file.
            EXPECT_EQ(Records(c).MemoryRecordCount, firstBlock);
        }
        EXPECT_EQ(c.Table().GetRecordCount(&c), inserted);
        c.First();
        int32_t seen = 0;
        while (c.GetRecord(krmNext) == krrFound) ExpectRow(c, seen++);
        EXPECT_EQ(seen, inserted);
        c.Last();
        // Needs at least 40 rows. With files off the table holds only the first block, so that
        // block must be at least this large.
        for (int32_t i = inserted - 1; i >= inserted - 40; --i) {
            ASSERT_EQ(c.GetRecord(krmPrior), krrFound);
            ExpectRow(c, i);
        }
        // The first row, the last of the first block, the one after it and the last of all. With
        // files off the third lies past the end and is skipped.
        for (int64_t p : {int64_t{1}, int64_t{firstBlock}, int64_t{firstBlock} + 1, int64_t{inserted}}) {
            if (p > inserted) continue;
            c.GotoRecordNo(p);
            ASSERT_EQ(c.GetRecord(krmCurrent), krrFound);
            ExpectRow(c, static_cast<int32_t>(p - 1));
        }

        c.EmptyTable();
        for (int32_t i = 0; i < 5000; ++i) {
            Fill(c, i);
            ASSERT_TRUE(c.Insert());
        }
        EXPECT_FALSE(Records(c).Spilled());
        EXPECT_EQ(Records(c).MemoryRecordLimit, 100000);
        c.First();
        seen = 0;
        while (c.GetRecord(krmNext) == krrFound) ExpectRow(c, seen++);
        EXPECT_EQ(seen, 5000);
        c.Drop();
    }
    memory.Limit = savedLimit;
}

TEST_F(TemporaryTable, IndexPagesBeyondTheBudgetLiveInTheFile) {
    // Two pages of memory for the index; the rest in the file.
    MemoryBudget budget(static_cast<uint64_t>(10) * 4096 * 2);
    TKVXIndexDefs indexes;
    TKVXIndexDef* byLabel = indexes.Add();
    byLabel->Name = "ByLabel";
    byLabel->SetColumns({"Label"}, {""}, {""});
    TestCursor& c = NewTable("TEMPORARY_TABLE_4", ResultFields, &indexes);
    for (int32_t i = 0; i < 3000; ++i) {
        // 7919 and 3000 share no factor, so every number from 0 to 2999 comes once, in scattered
        // order: 0, 1919, 838, 2757 and so on. Keys therefore arrive out of index order.
        Fill(c, (i * 7919) % 3000);
        ASSERT_TRUE(c.Insert());
    }
    TKVXTemporaryPageManager& pages = *static_cast<TKVXTemporaryTableData&>(c.Table()).TemporaryPages();
    EXPECT_EQ(pages.MemoryPageLimit, 2);
    EXPECT_GT(pages.PageCount(), 2);
    EXPECT_NE(pages.SpillFile, nullptr);

    // The cursor works on its own copy of the index definitions, taken when it was bound to the
    // still empty table, so it is taken anew after the inserts.
    c.IndexDefs->Assign(c.Table().IndexManager->IndexDefs);
    c.SetIndexName("ByLabel");
    c.First();
    std::string previous;
    int32_t seen = 0;
    while (c.GetRecord(krmNext) == krrFound) {
        // Labels sort as text, so "row 10" comes before "row 2"; the test compares neighbours
        // instead of expecting row numbers in sequence.
        ASSERT_GE(c.Text(kLabel), previous);
        previous = c.Text(kLabel);
        ++seen;
    }
    EXPECT_EQ(seen, 3000);
}

TEST_F(TemporaryTable, UpdateAndDeleteAreRefused) {
    TestCursor& c = NewTable("TEMPORARY_TABLE_5", ResultFields);
    for (int32_t i = 0; i < 3; ++i) {
        Fill(c, i);
        ASSERT_TRUE(c.Insert());
    }
    // Position 2 is the second record, row 1, the one expected again at the end.
    c.Table().GetRecordAtPosition(&c, 2);
    ASSERT_EQ(c.GetRecord(krmCurrent), krrFound);
    const KVXRecordId id = c.CurrentRecordId;
    const int32_t changes = Records(c).ChangeCounter;
    EXPECT_EQ(changes, 3); // every insert tells the other cursors
    // Changes only the cursor's buffer. The refused update must leave the stored row alone, which
    // the read at the end shows by bringing back 1 in place of 99.
    c.SetInt(kNumber, 99);
    EXPECT_FALSE(c.Update());
    EXPECT_FALSE(c.DeleteCurrent());
    // The record manager is also asked directly, so the refusal does not rest on the table data
    // alone.
    EXPECT_FALSE(Records(c).UpdateRecord(0, c.CurrentRecord, id));
    EXPECT_FALSE(Records(c).DeleteRecord(0, id));
    EXPECT_EQ(c.Table().GetRecordCount(&c), 3);
    EXPECT_EQ(Records(c).ChangeCounter, changes); // a refused change is none
    ASSERT_EQ(c.GetRecord(krmCurrent), krrFound);
    ExpectRow(c, 1);
}

TEST_F(TemporaryTable, RecordNumbersRestartAfterEmptying) {
    const int32_t size = RecordSizeOf(ResultFields);
    // Room for two records, so the five inserts below spill and emptying has a file to close.
    MemoryBudget budget(static_cast<uint64_t>(10) * size * 2);
    TestCursor& c = NewTable("TEMPORARY_TABLE_6", ResultFields);
    for (int32_t i = 0; i < 5; ++i) {
        Fill(c, i);
        ASSERT_TRUE(c.Insert());
    }
    EXPECT_TRUE(Records(c).Spilled());
    c.EmptyTable();
    EXPECT_EQ(c.Table().GetRecordCount(&c), 0);
    EXPECT_FALSE(Records(c).Spilled());
    EXPECT_EQ(tmp_.OpenKvxFiles(), 0);
    c.First();
    EXPECT_EQ(c.GetRecord(krmNext), krrNoNext);
    for (int32_t i = 10; i < 14; ++i) {
        Fill(c, i);
        ASSERT_TRUE(c.Insert());
        // Numbering starts again at 0: row 10 gets record number 0 and row 13 gets 3.
        EXPECT_EQ(c.CurrentRecordId.Number48(), static_cast<uint64_t>(i - 10));
    }
    c.First();
    for (int32_t i = 10; i < 14; ++i) {
        ASSERT_EQ(c.GetRecord(krmNext), krrFound);
        ExpectRow(c, i);
    }
    // Positions below 2 name the first record.
    c.Table().GetRecordAtPosition(&c, 0);
    EXPECT_EQ(c.CurrentRecordId.Number48(), 0u);
}

// ---------------------------------------------------------------------------------------------
// BLOB values

void BlobFields(TKVXFieldDefs& fields) {
    AddField(fields, "N", kftInteger);
    TKVXFieldDef* data = AddField(fields, "Data", kftBlob);
    // With compression set on the field, the test below compares stream sizes with each other and
    // not with the length of the patterns.
    data->BlobCompressionAlgorithm = 1;
    data->BlobCompressionMode = 6;
}

TEST_F(TemporaryTable, BlobValuesAreAppendedAndReadBack) {
    TestCursor& c = NewTable("TEMPORARY_TABLE_7", BlobFields);
    TKVXStream& store = *static_cast<TKVXTemporaryTableData&>(c.Table()).BlobStream;
    c.ClearRecord();
    c.SetInt(0, 1);
    // Replaced twice before the insert: three copies, the field naming the last.
    c.WriteBlob(1, Pattern(3000, 1));
    const int64_t afterFirst = store.GetSize();
    c.WriteBlob(1, Pattern(3000, 2));
    c.WriteBlob(1, Pattern(2000000, 3));
    EXPECT_GT(afterFirst, 0);
    EXPECT_GT(store.GetSize(), 2 * afterFirst);
    // The record itself holds no value, only its offset in the table's BLOB stream. The third copy
    // must start beyond the end of the first, so nothing was overwritten in place.
    const int64_t offset = c.Int64(1);
    EXPECT_GT(offset, afterFirst);
    ASSERT_TRUE(c.Insert());
    // Written empty: null, and nothing appended.
    c.ClearRecord();
    c.SetInt(0, 2);
    const int64_t before = store.GetSize();
    c.WriteBlob(1, {});
    EXPECT_TRUE(c.IsNull(1));
    EXPECT_EQ(store.GetSize(), before);
    ASSERT_TRUE(c.Insert());

    c.First();
    ASSERT_EQ(c.GetRecord(krmNext), krrFound);
    // ReadBlob fetches at most 65536 bytes at a time, so this value takes 31 reads when each is
    // filled, the last of 33920 bytes.
    EXPECT_EQ(c.ReadBlob(1), Pattern(2000000, 3));
    ASSERT_EQ(c.GetRecord(krmNext), krrFound);
    EXPECT_TRUE(c.IsNull(1));
    EXPECT_TRUE(c.ReadBlob(1).empty());

    // After emptying, new values are stored again from the start of the stream.
    c.EmptyTable();
    c.ClearRecord();
    c.SetInt(0, 3);
    c.WriteBlob(1, Pattern(500, 4));
    // Offset 0 is a valid place for a value and must not be taken for null; the read below returns
    // the value stored there.
    EXPECT_EQ(c.Int64(1), 0);
    ASSERT_TRUE(c.Insert());
    c.First();
    ASSERT_EQ(c.GetRecord(krmNext), krrFound);
    EXPECT_EQ(c.ReadBlob(1), Pattern(500, 4));
}

TEST_F(TemporaryTable, ADamagedValueOffsetIsAnErrorNotACrash) {
    TestCursor& c = NewTable("TEMPORARY_TABLE_8", BlobFields);
    c.ClearRecord();
    c.SetInt(0, 1);
    c.WriteBlob(1, Pattern(100, 1));
    // Puts an offset of 1073741824 into the buffer, far past the end of a stream that holds a
    // single value of 100 bytes.
    kvxle::PutU64(c.CurrentRecord + c.FieldDefs->Items(1)->MemOffset, 1u << 30);
    EXPECT_EQ(NativeErrorOf([&] { c.ReadBlob(1); }), 10141);
}

// ---------------------------------------------------------------------------------------------
// A killed process leaves no temporary file behind

TEST_F(TemporaryTable, NothingIsLeftInTheTemporaryFolderWhenTheProcessIsKilled) {
    // The child writes one byte into the pipe once its tables are filled, so the parent looks at
    // its files at a known moment.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // An exception must not leave this block, or the child would carry on inside the test
        // runner as a second copy of it.
        try {
            const int32_t size = RecordSizeOf(ResultFields);
            MemoryBudget budget(static_cast<uint64_t>(10) * size * 5);
            TestCursor rows(BuiltIn("TEMP"), session_, "TEMPORARY_TABLE_KILLED");
            TKVXFieldDefs fields;
            ResultFields(fields);
            rows.Create(fields);
            for (int32_t i = 0; i < 100; ++i) {
                Fill(rows, i);
                // The child leaves through _exit, which runs no destructors; otherwise its copy of
                // the fixture would remove the folder the parent still uses. The codes 2 to 5 tell
                // which step failed.
                if (!rows.Insert()) ::_exit(2);
            }
            TestCursor blobs(BuiltIn("TEMP"), session_, "TEMPORARY_TABLE_KILLED_BLOBS");
            TKVXFieldDefs blobFields;
            BlobFields(blobFields);
            blobs.Create(blobFields);
            blobs.ClearRecord();
            blobs.WriteBlob(1, Pattern(3000000, 9));
            if (!blobs.Insert()) ::_exit(3);
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
            // Keeps the tables and their files open until the kill, so that no orderly close can
            // tidy up.
            for (;;) ::pause();
        } catch (...) {
            ::_exit(5);
        }
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the child reports. The parent has closed its own writing end, so if the child
    // dies early this returns 0 instead of waiting for ever.
    const ssize_t got = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    if (got == 1) {
        // The child holds its spill files, yet none of them has a name in the folder.
        EXPECT_GE(tmp_.OpenKvxFiles(child), 2);
        EXPECT_TRUE(tmp_.Names().empty());
    }
    ::kill(child, SIGKILL);
    int status = 0;
    // Collects the child before the result is asserted, so a failure below leaves no process
    // behind. If the child had ended by itself, the status still carries its exit code for the
    // message.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 1) << "the child could not fill its tables (exit " << WEXITSTATUS(status) << ")";
    // Confirms that the signal ended the child, so the empty folder below is not the work of a
    // normal exit.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(tmp_.Names().empty());
}

} // namespace
