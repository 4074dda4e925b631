// The local cursor over a database file and the built-in databases: record layout, table
// operations and their refusals, record changes with their result codes and the locks they
// take and give back, BLOB streams.
#include "../ComponentsTestSupport.h"

#include "engine/storage/base/KVXRuntime.h"
#include "engine/storage/dbdata/KVXDiskEngineData.h"
#include "engine/sql/expr/KVXExprNode.h"
#include "platform/fw/Variant.h"
#include "platform/os/ByteLock.h"
#include "platform/os/ProcessState.h"

using namespace comptest;

namespace {

// Tests drive cursors directly on a session from Fixture or on the built-in MEMORY and TEMP
// databases, and check result codes and native error numbers. Locks are judged from two sides: by
// the change in this process's byte lock count, and by whether a second cursor or session is
// granted a lock of its own.
class LocalCursorTest : public ComponentsTest {
protected:
    LocalCursorTest() : ComponentsTest("local-cursor") {}

    // A file with table T holding rows 1 .. rows (N = the ID), and a session on it.
    std::unique_ptr<TKVXLocalSession> Fixture(bool multiUser, int32_t rows = 3) {
        // The two names are fixed because tests open a second session on the same file through
        // Path("multi.kvx") or Path("single.kvx"); a name changed here must change there too.
        const std::string file = Path(multiUser ? "multi.kvx" : "single.kvx");
        MakeDatabase(file);
        auto session = Connect(file, multiUser);
        Cursor cursor(*session, "T");
        cursor.Create();
        cursor.Open();
        // With rows = 0 the table exists but stays empty. EXPECT is used because ASSERT's bare
        // return does not compile in a function that returns a value.
        for (int32_t i = 1; i <= rows; ++i) EXPECT_EQ(cursor.Insert(i, i), 0);
        return session;
    }
    // Callers take this count once their tables are open and compare later counts with it, so only
    // the locks of the step under test make a difference.
    static size_t ByteLocks() { return os::ProcessState::Current().ByteLocks().Count(); }
};

TEST_F(LocalCursorTest, RowsRoundTripWithTheRecordLayout) {
    auto session = Fixture(false, 0);
    Cursor cursor(*session, "T");
    cursor.Open();
    // Items(2) must be the field that lies last in the record buffer; a field added to the
    // standard table after it would move R and break the sums below.
    const TKVXFieldDef* last = cursor.c.FieldDefs->Items(2);
    const int32_t r = last->MemOffset + last->MemDataSize;
    EXPECT_EQ(cursor.c.BookmarkOffset, r);
    // Seven bytes follow the last field: the record ID in the first six and the bookmark flag in
    // the seventh. With R = 40 the ID takes bytes 40 to 45, the flag byte 46, and the buffer is 47
    // bytes long.
    EXPECT_EQ(cursor.c.RecordBufferSize, r + 7);
    for (int32_t i = 1; i <= 200; ++i) {
        ASSERT_EQ(cursor.Insert(i, i * 2), 0);
        // The new record's ID at R, the bookmark flag "inserted" after it.
        EXPECT_EQ(KVXRecordId::Decode(cursor.c.CurrentRecord + r), cursor.c.CurrentRecordId);
        EXPECT_EQ(cursor.c.CurrentRecord[r + 6], 3);
    }
    // The rows are counted and read through a newly opened cursor, which stands before the first
    // row, so the first krmNext gives row 1.
    cursor.c.CloseTable();
    cursor.Open();
    EXPECT_EQ(cursor.Count(), 200);
    int32_t seen = 0;
    int64_t sum = 0;
    while (cursor.c.GetRecord(krmNext) == krrFound) {
        ++seen;
        sum += *cursor.Get("N");
    }
    EXPECT_EQ(seen, 200);
    // N is twice the ID, so the sum is 2 * (1 + ... + 200) = 40200. A row read twice in place of
    // another would pass the count but not this.
    EXPECT_EQ(sum, 2 * 200 * 201 / 2);
}

TEST_F(LocalCursorTest, TableOperationsRefuseWrongNamesAndLeaveTheCursorClosed) {
    auto session = Fixture(false);
    // Table U exists only to be in the way of the last case, which renames T onto it.
    Cursor other(*session, "U");
    other.Create();
    struct Case {
        const char* what;
        std::function<void(TKVXLocalCursor&)> run;
        const char* table;
        int32_t code;
        const char* message;
    };
    // The first three cases share one message and differ only in code, so the code tells which
    // operation refused. Renaming T to "t" shows that table names are compared without regard to
    // letter case.
    const Case cases[] = {
        {"delete missing", [](TKVXLocalCursor& c) { c.DeleteTable(); }, "NONE", 20132, "Table 'NONE' not found"},
        {"empty missing", [](TKVXLocalCursor& c) { c.EmptyTable(); }, "NONE", 20133, "Table 'NONE' not found"},
        {"rename missing", [](TKVXLocalCursor& c) { c.RenameTable("X"); }, "NONE", 20134, "Table 'NONE' not found"},
        {"rename into itself", [](TKVXLocalCursor& c) { c.RenameTable("t"); }, "T", 30452,
         "Cannot rename table 'T' into itself"},
        {"rename onto another", [](TKVXLocalCursor& c) { c.RenameTable("U"); }, "T", 30451, "Table U already exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Cursor cursor(*session, c.table);
        // The cases on T start with an open cursor, so the checks below prove that the refusal
        // closed it; NONE does not exist and cannot be opened first.
        if (std::string(c.table) == "T") cursor.Open();
        std::string message;
        EXPECT_EQ(quortest::NativeErrorOf([&] { c.run(cursor.c); }, &message), c.code);
        // The message carries a suffix from " - Native error" on, which is cut off before
        // comparing. If the suffix were absent, find would return npos and the whole message would
        // be compared.
        EXPECT_EQ(message.substr(0, message.find(" - Native error")), c.message);
        EXPECT_FALSE(cursor.c.TableOpen);
        EXPECT_EQ(cursor.c.TableData, nullptr);
    }
    // Nothing of T was touched.
    Cursor t(*session, "T");
    t.Open();
    EXPECT_EQ(t.Count(), 3);
}

TEST_F(LocalCursorTest, IndexRefusalsAndATableCreatedOverAnExistingOne) {
    auto session = Fixture(false);
    Cursor cursor(*session, "T");
    cursor.Open();
    TKVXIndexDef index;
    index.Name = "BY_N";
    index.SetColumns({"N"}, {"ASC"}, {"CASE"});
    cursor.c.CreateIndex(index);
    // The same definition given twice is refused by its name, and so is dropping a name that was
    // never there, each with its own code.
    EXPECT_EQ(quortest::NativeErrorOf([&] { cursor.c.CreateIndex(index); }), 20022);
    EXPECT_EQ(quortest::NativeErrorOf([&] { cursor.c.DropIndex("NO_SUCH"); }), 20021);
    // Found although written in lower case: index names match without regard to letter case.
    cursor.c.DropIndex("by_n");
    EXPECT_EQ(cursor.c.GetIndexDefs()->FindByName("BY_N"), nullptr);

    // T still exists here with its three rows, and the cursor was not closed by the test; creating
    // it again must replace it instead of refusing.
    Cursor::CreateStandard(cursor.c);
    cursor.Open();
    EXPECT_EQ(cursor.Count(), 0) << "the new table replaced the old one";
}

// Primary and unique indexes given with a new table refuse duplicate keys at once, as indexes
// added to the table afterwards do, in a file (also after it is opened again) and in "MEMORY";
// a constraint the caller already gave for an index is not doubled.
TEST_F(LocalCursorTest, IndexesGivenAtCreationRefuseDuplicateKeys) {
    // Makes three unique indexes, one of them primary, and a plain one. Only BY_N comes with a
    // constraint from the caller, so the table has to add constraints for the other two itself.
    auto create = [](TKVXLocalCursor& cursor) {
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "NAME", kftString, 20);
        quortest::AddField(fields, "N", kftInteger);
        TKVXIndexDefs indexes;
        TKVXIndexDef* pk = indexes.Add();
        pk->Name = "PK_T";
        pk->Primary = pk->Unique = 1;
        pk->SetColumns({"ID"}, {"ASC"}, {"CASE"});
        TKVXIndexDef* name = indexes.Add();
        name->Name = "BY_NAME";
        name->Unique = 1;
        // NO_CASE is what makes "ALPHA" a duplicate of "alpha" later; with CASE that insert would
        // be accepted.
        name->SetColumns({"NAME"}, {"ASC"}, {"NO_CASE"});
        TKVXIndexDef* n = indexes.Add();
        n->Name = "BY_N";
        n->Unique = 1;
        n->SetColumns({"N"}, {"ASC"}, {"CASE"});
        TKVXIndexDef* plain = indexes.Add();
        plain->Name = "BY_ID_N";
        plain->SetColumns({"ID", "N"}, {"ASC", "ASC"}, {"CASE", "CASE"});
        TKVXConstraintDefs constraints;
        auto* own = constraints.AddUnique();
        own->Name = "N_ONCE";
        // The constraint is tied to its index by this name, which is how BY_N is known to have one
        // already.
        own->TargetName = "BY_N";
        own->Columns = {{"N", 0}};
        cursor.CreateTable(&fields, &indexes, &constraints);
    };
    // Expects exactly one stored row, (1, 1, "alpha"). Each case repeats one of its three keys and
    // keeps the other two new, so the refusal can come from one index only: 30319 for the primary
    // key, 30320 for the unique ones.
    auto expectRefusals = [](Cursor& cursor) {
        struct Case {
            const char* what;
            int32_t id;
            int32_t n;
            const char* name;
            int32_t code;
        };
        const Case cases[] = {
            {"same primary key", 1, 10, "other", 30319},
            {"same name in another case", 2, 11, "ALPHA", 30320},
            {"same value of a unique index with a constraint of its own", 3, 1, "third", 30320},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(cursor.Insert(c.id, c.n, c.name), kcrException);
            EXPECT_NE(cursor.c.ResultMessage.find("Native error: " + std::to_string(c.code)), std::string::npos)
                << cursor.c.ResultMessage;
            // The refused insert is dropped before the next case starts, so that no case builds on
            // the record of the one before.
            cursor.c.Cancel(false);
        }
        EXPECT_EQ(cursor.Count(), 1) << "no duplicate was stored";
        const TKVXConstraintDefs& defs = *cursor.c.ConstraintDefs;
        // The caller's constraint comes first, then the added ones in the order of their indexes:
        // PK_T, then BY_NAME. BY_ID_N is not unique and gets none.
        ASSERT_EQ(defs.Count(), 3) << "one constraint for each unique index, none for the plain one";
        EXPECT_EQ(defs.Items(0)->Name, "N_ONCE");
        EXPECT_EQ(defs.Items(1)->Name, "C_PK$ID");
        EXPECT_EQ(defs.Items(2)->Name, "C_Unique$NAME");
    };

    auto file = Fixture(false, 0);
    TKVXLocalSession memory;
    memory.DatabaseName = "MEMORY";
    memory.SetConnected(true);
    TKVXBaseSession* const sessions[] = {file.get(), &memory};
    for (TKVXBaseSession* session : sessions) {
        SCOPED_TRACE(session == &memory ? "MEMORY" : "file");
        Cursor cursor(*session, "KEYED");
        create(cursor.c);
        cursor.Open();
        ASSERT_EQ(cursor.Insert(1, 1, "alpha"), 0);
        expectRefusals(cursor);
        // Only the in-memory table is dropped; the one in the file, with its single row, is needed
        // again below.
        if (session == &memory) cursor.c.DeleteTable();
    }
    // The constraints were stored with the table: a new session on the file refuses the same.
    file.reset();
    auto again = Connect(Path("single.kvx"));
    Cursor cursor(*again, "KEYED");
    cursor.Open();
    expectRefusals(cursor);
}

TEST_F(LocalCursorTest, SingleUserChangesTakeNoFileLock) {
    auto session = Fixture(false);
    Cursor cursor(*session, "T");
    cursor.Open();
    ASSERT_TRUE(cursor.Find(2));
    // Taken with the table open and the row found, so whatever the open itself holds is already
    // counted.
    const size_t before = ByteLocks();
    EXPECT_EQ(cursor.Edit(), 0);
    EXPECT_EQ(ByteLocks(), before);
    cursor.Set("N", 20);
    EXPECT_EQ(cursor.Post(), 0);
    EXPECT_TRUE(cursor.Find(3));
    EXPECT_EQ(cursor.Delete(), 0);
    EXPECT_EQ(cursor.Insert(9, 9), 0);
    EXPECT_EQ(ByteLocks(), before);
    EXPECT_TRUE(cursor.Find(2));
    EXPECT_EQ(cursor.Get("N"), 20);
    // Three rows at the start, one deleted and one inserted.
    EXPECT_EQ(cursor.Count(), 3);
}

TEST_F(LocalCursorTest, MultiUserEditHoldsItsLocksUntilPostOrCancel) {
    auto session = Fixture(true);
    Cursor a(*session, "T");
    a.Open();
    ASSERT_TRUE(a.Find(1));
    const size_t before = ByteLocks();
    ASSERT_EQ(a.Edit(), 0);
    EXPECT_GT(ByteLocks(), before) << "the edit holds its table and record locks";
    EXPECT_TRUE(a.c.HoldsEditLocks());

    // A second cursor of the same session cannot take a second edit lock on the table.
    Cursor b(*session, "T");
    b.Open();
    ASSERT_TRUE(b.Find(2));
    // The first cursor edits row 1 and this one wants row 2, so it is the table's edit lock that
    // refuses, not a record lock.
    EXPECT_EQ(b.Edit(), kcrTableLocked);
    EXPECT_FALSE(b.c.HoldsEditLocks());

    a.Set("N", 10);
    ASSERT_EQ(a.Post(), 0);
    EXPECT_EQ(ByteLocks(), before);
    // After the refusal the second cursor can simply try again, without reopening the table or
    // finding its row again.
    EXPECT_EQ(b.Edit(), 0);
    b.c.Cancel(false);
    EXPECT_EQ(ByteLocks(), before);
}

TEST_F(LocalCursorTest, AFailedConstraintKeepsTheEditLocksUntilCancel) {
    auto session = Fixture(true);
    auto other = Connect(Path("multi.kvx"), true);
    Cursor a(*session, "T");
    a.Open();
    ASSERT_TRUE(a.Find(1));
    ASSERT_EQ(a.Edit(), 0);
    // N has a not-null constraint in the standard table, so this edit can be set but not posted.
    a.Set("N", std::nullopt);
    // The refusal comes back as a result code with its text in ResultMessage, and the cursor stays
    // in its edit.
    EXPECT_EQ(a.Post(), kcrException);
    EXPECT_NE(a.c.ResultMessage.find("cannot be null"), std::string::npos) << a.c.ResultMessage;
    EXPECT_TRUE(a.c.HoldsEditLocks());

    Cursor b(*other, "T");
    b.Open();
    ASSERT_TRUE(b.Find(1));
    EXPECT_EQ(b.Edit(), kcrRecordLocked) << "the record stays locked for the user to correct it";
    a.c.Cancel(false);
    EXPECT_FALSE(a.c.HoldsEditLocks());
    EXPECT_EQ(b.Edit(), 0);
    b.c.Cancel(false);
}

// Shows that a cursor gives back only locks it took itself, even where another cursor of the same
// session holds locks on the same table.
TEST_F(LocalCursorTest, APostWithoutItsOwnEditGivesBackNoLockOfAnotherCursor) {
    auto session = Fixture(true);
    auto other = Connect(Path("multi.kvx"), true);
    Cursor a(*session, "T");
    a.Open();
    ASSERT_TRUE(a.Find(1));
    ASSERT_EQ(a.Edit(), 0);

    // A second cursor of the same session posts an update and cancels without an edit of its
    // own: the locks of the first cursor's edit are not its to give back.
    Cursor b(*session, "T");
    b.Open();
    ASSERT_TRUE(b.Find(2));
    // No Edit runs on this cursor, so the row's image before the change is put into OldRecord by
    // hand for the update to be posted with.
    std::memcpy(b.c.OldRecord, b.c.CurrentRecord, static_cast<size_t>(b.c.RecordBufferSize));
    b.Set("N", 22);
    EXPECT_EQ(b.Post(), 0);
    // Cancel is tried as well as Post, since either could release locks that belong to the first
    // cursor.
    b.c.Cancel(false);

    // The check needs another session: within one session a second edit is already refused at the
    // table lock, which would say nothing about the record lock on row 1.
    Cursor c(*other, "T");
    c.Open();
    ASSERT_TRUE(c.Find(1));
    EXPECT_EQ(c.Edit(), kcrRecordLocked) << "row 1 is still being edited through the first cursor";
    a.c.Cancel(false);
    EXPECT_EQ(c.Edit(), 0);
    c.c.Cancel(false);
}

TEST_F(LocalCursorTest, ClosingWhileEditingGivesTheLocksBack) {
    auto session = Fixture(true);
    auto other = Connect(Path("multi.kvx"), true);
    Cursor a(*session, "T");
    a.Open();
    ASSERT_TRUE(a.Find(1));
    ASSERT_EQ(a.Edit(), 0);
    // Closed with neither a post nor a cancel, so the close itself has to release the edit's
    // locks.
    a.c.CloseTable();
    EXPECT_FALSE(a.c.HoldsEditLocks());
    // The other session gets the record lock at once.
    Cursor b(*other, "T");
    b.Open();
    ASSERT_TRUE(b.Find(1));
    EXPECT_EQ(b.Edit(), 0);
    b.c.Cancel(false);
}

TEST_F(LocalCursorTest, UnboundAndMissingTablesAreRefused) {
    TKVXLocalSession memory;
    memory.DatabaseName = "MEMORY";
    memory.SetConnected(true);
    auto disk = Fixture(false);
    struct Case {
        const char* what;
        TKVXBaseSession* session;
        std::function<void(TKVXLocalCursor&)> run;
        int32_t code;
    };
    // The cursors here have a session but no open table, and each call must raise an error instead
    // of reaching for table data. A code of 0 does not mean success: it stands for an error whose
    // number is not fixed.
    const Case cases[] = {
        {"open a missing in-memory table", &memory, [](TKVXLocalCursor& c) { c.OpenTable(); }, 10028},
        {"open a missing file table", disk.get(), [](TKVXLocalCursor& c) { c.OpenTable(); }, 0},
        {"table lock unbound", disk.get(), [](TKVXLocalCursor& c) { c.LockTable(ktlEdit, 1, 1); }, 20221},
        {"table unlock unbound", disk.get(), [](TKVXLocalCursor& c) { c.UnlockTable(ktlEdit, false); }, 20222},
        {"table data lock unbound", disk.get(), [](TKVXLocalCursor& c) { c.LockTableData(); }, 10260},
        {"close a BLOB unbound", disk.get(), [](TKVXLocalCursor& c) { c.CloseBlob(0); }, 10118},
        {"go to a record number unbound", disk.get(), [](TKVXLocalCursor& c) { c.GotoRecordNo(1); }, 10260},
        {"read the record number unbound", disk.get(), [](TKVXLocalCursor& c) { c.GetRecordNo(); }, 10260},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TKVXLocalCursor cursor;
        cursor.Session = c.session;
        cursor.TableName = "NONE";
        std::string message;
        const int32_t code = quortest::NativeErrorOf([&] { c.run(cursor); }, &message);
        if (c.code != 0)
            EXPECT_EQ(code, c.code) << message;
        else
            EXPECT_NE(code, 0);
        // A refused call must not leave the cursor half open or bound to table data.
        EXPECT_FALSE(cursor.TableOpen);
        EXPECT_EQ(cursor.TableData, nullptr);
    }
}

// Record numbers outside the table go to its nearest end, never outside it.
TEST_F(LocalCursorTest, RecordNumbersOutsideTheTableGoToItsNearestEnd) {
    auto session = Fixture(false, 3);
    Cursor cursor(*session, "T");
    cursor.Open();
    // Each pair is the number asked for and the ID expected. With three rows, 0, -1 and -70000
    // lead to row 1, while 4 and 1000 lead to row 3.
    const std::pair<int64_t, int32_t> cases[] = {{1, 1},  {2, 2},      {3, 3}, {0, 1},
                                                 {-1, 1}, {-70000, 1}, {4, 3}, {1000, 3}};
    for (const auto& [number, id] : cases) {
        cursor.c.GotoRecordNo(number);
        // GotoRecordNo only places the cursor; the row reaches the buffer with this read.
        ASSERT_EQ(cursor.c.GetRecord(krmCurrent), krrFound) << number;
        EXPECT_EQ(cursor.Get("ID"), id) << number;
        // The rows were inserted in the order of their IDs, so here a row's ID is also its record
        // number.
        EXPECT_EQ(cursor.c.GetRecordNo(), id) << number;
    }
    cursor.c.EmptyTable();
    cursor.Open();
    for (const int64_t number : {int64_t{0}, int64_t{-1}, int64_t{1}}) {
        // An empty table has no nearest end. The call must still not raise an error, and the read
        // after it must find nothing.
        cursor.c.GotoRecordNo(number);
        EXPECT_NE(cursor.c.GetRecord(krmCurrent), krrFound) << number;
    }
}

TEST_F(LocalCursorTest, TemporaryTablesRefuseEditAndDeleteWithoutLocking) {
    TKVXLocalSession session;
    session.DatabaseName = "TEMP";
    session.SetConnected(true);
    Cursor cursor(session, "SCRATCH");
    cursor.Create();
    cursor.Open();
    EXPECT_TRUE(cursor.c.Temporary);
    // Inserting works and skips the constraint check (N may be null here).
    ASSERT_EQ(cursor.Insert(1, std::nullopt), 0);
    ASSERT_TRUE(cursor.Find(1));
    const size_t before = ByteLocks();
    // Both refusals are result codes of their own, and the lock count below shows that they come
    // without any lock being left behind.
    EXPECT_EQ(cursor.Edit(), kcrUpdateTemporary);
    EXPECT_EQ(cursor.Delete(), kcrDeleteTemporary);
    EXPECT_EQ(ByteLocks(), before);
    EXPECT_EQ(cursor.Count(), 1);
    cursor.c.DeleteTable();
}

TEST_F(LocalCursorTest, ABlobFieldOpensOnceForWritingAndManyTimesForReading) {
    auto session = Fixture(false, 0);
    Cursor cursor(*session, "B");
    TKVXFieldDefs fields;
    quortest::AddField(fields, "ID", kftInteger);
    quortest::AddField(fields, "DATA", kftBlob);
    cursor.c.CreateTable(&fields, nullptr, nullptr);
    cursor.Open();
    cursor.c.InitRecordBuffer(cursor.c.CurrentRecord, true);
    cursor.Set("ID", 1);
    TKVXStream* w = cursor.c.OpenBlob(true, false, 0, 1);
    ASSERT_NE(w, nullptr);
    const std::string text = "a value written through the cursor";
    w->Write(text.data(), static_cast<int32_t>(text.size()));
    w->Modified = true;
    std::string message;
    // A field open for writing refuses a second open whatever the third argument is: it was 0 for
    // the first stream and is 2 here.
    EXPECT_EQ(quortest::NativeErrorOf([&] { cursor.c.OpenBlob(true, false, 2, 1); }, &message), 10115);
    EXPECT_NE(message.find("BLOB field already opened. FieldNo = 1, FieldName = DATA"), std::string::npos);
    // Fields are numbered from 0, so ID is 0 and DATA is 1; number 2 lies past the last field.
    EXPECT_EQ(quortest::NativeErrorOf([&] { cursor.c.OpenBlob(true, false, 0, 2); }), 10110);
    // Posts the buffer as a new row; the table was empty until now, and the read after the reopen
    // finds this row.
    cursor.c.Post(true);
    ASSERT_EQ(cursor.c.LastResult, 0);
    EXPECT_TRUE(cursor.c.BlobStreams.empty()) << "posting stored and closed the writing stream";

    cursor.c.CloseTable();
    cursor.Open();
    ASSERT_EQ(cursor.c.GetRecord(krmNext), krrFound);
    TKVXStream* r1 = cursor.c.OpenBlob(false, false, 1, 1);
    TKVXStream* r2 = cursor.c.OpenBlob(false, false, 1, 1);
    ASSERT_NE(r1, nullptr);
    ASSERT_NE(r2, nullptr);
    std::string back(static_cast<size_t>(r2->GetSize()), '\0');
    r2->SetPosition(0);
    r2->Read(back.data(), static_cast<int32_t>(back.size()));
    EXPECT_EQ(back, text);
    // A stream opened for reading refuses writes, with the same code as a second open for writing.
    EXPECT_EQ(quortest::NativeErrorOf([&] { r1->Write("x", 1); }), 10115);
    // Takes the field's number, not a stream, and so closes both readers at once; r1 and r2 must
    // not be used after it.
    cursor.c.CloseBlob(1);
    EXPECT_TRUE(cursor.c.BlobStreams.empty());

    // Streams still open when the buffer is gone go with the table's close.
    ASSERT_NE(cursor.c.OpenBlob(false, false, 2, 1), nullptr);
    cursor.c.FreeRecordBuffer(cursor.c.CurrentRecord);
    cursor.c.CloseTable();
    EXPECT_TRUE(cursor.c.BlobStreams.empty());
}

TEST_F(LocalCursorTest, DistinctTemporaryIndexCountsValuePairs) {
    auto session = Fixture(false, 0);
    Cursor cursor(*session, "T");
    cursor.Open();
    // Six rows hold four different pairs: (1,1), (1,2), (2,1) and (3,3). Repeated IDs are accepted
    // because the standard table has no unique index on ID.
    const int32_t pairs[][2] = {{1, 1}, {1, 1}, {1, 2}, {2, 1}, {2, 1}, {3, 3}};
    for (const auto& p : pairs) ASSERT_EQ(cursor.Insert(p[0], p[1]), 0);
    cursor.c.UseTemporaryIndex({"ID", "N"}, {"ASC", "ASC"}, {"CASE", "CASE"});
    EXPECT_EQ(cursor.Count(), 4);
}

TEST_F(LocalCursorTest, DeferredChangesAreCommittedOrDroppedTogether) {
    auto session = Fixture(true, 0);
    auto other = Connect(Path("multi.kvx"), true);
    Cursor cursor(*session, "T");
    cursor.Open();
    Cursor reader(*other, "T");
    reader.Open();
    // As a statement that changes many rows outside a transaction does it.
    ASSERT_TRUE(cursor.c.LockTable(ktlPost, 2, 1));
    cursor.c.BeginDeferredCommit();
    for (int32_t i = 1; i <= 50; ++i) ASSERT_EQ(cursor.Insert(i, i), 0);
    cursor.c.RollbackDeferred();
    cursor.c.UnlockTable(ktlPost, false);
    EXPECT_FALSE(cursor.c.DeferredCommit);
    // Both sides are checked: the other session must never see the fifty rows, and the cursor that
    // inserted them must have lost them too.
    EXPECT_EQ(reader.Count(), 0);
    EXPECT_EQ(cursor.Count(), 0);

    ASSERT_TRUE(cursor.c.LockTable(ktlPost, 2, 1));
    cursor.c.BeginDeferredCommit();
    for (int32_t i = 1; i <= 50; ++i) ASSERT_EQ(cursor.Insert(i, i), 0);
    cursor.c.CommitDeferred();
    cursor.c.UnlockTable(ktlPost, false);
    // The reader was opened before the batch and is not opened again, yet it must see the
    // committed rows.
    EXPECT_EQ(reader.Count(), 50);

    // Inside a transaction the transaction decides.
    session->StartTransaction();
    cursor.c.BeginDeferredCommit();
    // BeginDeferredCommit leaves the flag off here, so the rows would be kept or dropped by the
    // session's own Commit or Rollback.
    EXPECT_FALSE(cursor.c.DeferredCommit);
    session->Rollback();
}

TEST_F(LocalCursorTest, FiltersAndSearchesByExpression) {
    auto session = Fixture(false, 0);
    Cursor cursor(*session, "T");
    cursor.Open();
    // N is twice the ID; odd IDs are named "Apple" and even ones "apricot". The expected results
    // below rest on this.
    for (int32_t i = 1; i <= 1000; ++i) ASSERT_EQ(cursor.Insert(i, 2 * i, i % 2 ? "Apple" : "apricot"), 0);

    cursor.c.SetFilter("ID > 500", false, false);
    EXPECT_EQ(cursor.Count(), 500);
    cursor.c.First();
    // IDs 501 to 1000 pass the filter. The rows are walked as well as counted, so a filter that
    // only corrected the count would fail.
    int32_t seen = 0;
    while (cursor.c.GetRecord(krmNext) == krrFound) {
        ++seen;
        EXPECT_GT(*cursor.Get("ID"), 500);
    }
    EXPECT_EQ(seen, 500);
    cursor.c.ClearFilter();
    EXPECT_EQ(cursor.Count(), 1000);
    // An unknown field is refused when the filter is set, not later when rows are read.
    EXPECT_NE(quortest::NativeErrorOf([&] { cursor.c.SetFilter("NO_SUCH = 1", false, false); }), 0);

    struct Case {
        const char* fields;
        fw::Variant values;
        bool caseInsensitive, partialKey;
        std::optional<int32_t> found;  // the ID found first
    };
    // Several fields must match in one row: ID 700 has N = 1400, so 1401 finds nothing. Without
    // partialKey the whole value must match. "Ap" finds row 1 (Apple), "ap" row 2 (apricot), and
    // "AP" without regard to case row 1 again.
    const Case cases[] = {
        {"ID;N", fw::Variant::ArrayOf({fw::Variant::FromInteger(700), fw::Variant::FromInteger(1400)}), false, false,
         700},
        {"ID;N", fw::Variant::ArrayOf({fw::Variant::FromInteger(700), fw::Variant::FromInteger(1401)}), false, false,
         std::nullopt},
        {"NAME", fw::Variant("APPLE"), false, false, std::nullopt},
        {"NAME", fw::Variant("APPLE"), true, false, 1},
        // A partial key compares letter case exactly unless asked otherwise.
        {"NAME", fw::Variant("Ap"), false, true, 1},
        {"NAME", fw::Variant("ap"), false, true, 2},
        {"NAME", fw::Variant("AP"), true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields + std::string(" ") + std::to_string(c.caseInsensitive) + std::to_string(c.partialKey));
        // Each search starts from the top, so the ID expected does not depend on where the case
        // before left the cursor.
        cursor.c.First();
        const bool found = cursor.c.FindByExpression(c.fields, c.values, c.caseInsensitive, c.partialKey);
        ASSERT_EQ(found, c.found.has_value());
        if (found) {
            // A successful search only places the cursor on the row; this read brings it into the
            // buffer.
            ASSERT_EQ(cursor.c.GetRecord(krmCurrent), krrFound);
            EXPECT_EQ(cursor.Get("ID"), *c.found);
        }
    }
    TKVXVariant limit;
    limit.SetAsInteger(1990);
    cursor.c.First();
    ASSERT_TRUE(cursor.c.LocateValue("N", keoGreater, limit));
    ASSERT_EQ(cursor.c.GetRecord(krmCurrent), krrFound);
    // Row 995 has N = 1990, which is not greater than the limit; row 996 with 1992 is the first
    // that is.
    EXPECT_EQ(cursor.Get("ID"), 996);
}

} // namespace
