// The database data: a leaving session, its table data list, the table list of the file and
// the record-buffer field access.
#include "DbDataTestSupport.h"

#include "engine/storage/tables/KVXBaseEngineFields.h"
#include "engine/storage/values/KVXExtended.h"

#include <cmath>
#include <cstring>

namespace dbdata {
namespace {

using DatabaseDataTest = DbDataTest;

// A session that leaves with its transaction open must not hand anything to the next session
// that gets its number: neither its pages, nor its transaction's locks, nor its record lock.
TEST_F(DatabaseDataTest, SessionLeavingInATransactionLeavesNothingToItsSlot) {
    std::string path = MakeDatabase("leave.kvx", 3);
    TestSession a(path), b(path);
    a.Connect();
    b.Connect();
    // The calls below pass the literal 0 as a's session number, so the test stops here if a was
    // given another one.
    ASSERT_EQ(a.SessionId, 0);
    int32_t table = MakeLocksFile(a);
    Locks locks(a, table);
    // Both references point into the database data that a shares with b. Since b stays connected,
    // they can still be used after a has disconnected.
    TKVXDatabaseTableLockManager& manager = a.Locks();
    TKVXDiskPageManager& pages = a.Pages();
    const KVXRecordId record{40, 2};
    const int32_t tableList = a.Db->SystemDirectory->FindEntry(kKVXSystemFileTableList);

    a.StartTransaction();
    ASSERT_TRUE(manager.LockTable(0, ktlChange, false, 100, 1, locks.File));
    ASSERT_TRUE(manager.LockRecord(0, locks.File, 100, 1, record));
    // The page is left dirty and uncommitted, with 0x77 as its last data byte, so a leaves with
    // something that could still be written later.
    TouchPage(a, tableList, 0x77);
    // No Rollback is called here. Disconnect itself has to end the open transaction, and the
    // counter in TestSession shows that it did so exactly once.
    a.Disconnect();
    EXPECT_EQ(a.RollbackCalls, 1);
    EXPECT_FALSE(a.InTransaction);

    TestSession c(path);
    c.Connect();
    ASSERT_EQ(c.SessionId, 0) << "the next session gets the freed number";
    EXPECT_FALSE(pages.SessionHasChanges(0));
    EXPECT_TRUE(manager.LockList(0).Entries.empty());
    // The bytes went with the entries: another session may post and lock that record.
    EXPECT_TRUE(manager.LockTable(b.SessionId, ktlPost, false, 40, 1, locks.File));
    EXPECT_TRUE(manager.LockRecord(b.SessionId, locks.File, 100, 1, record));
    manager.UnlockTable(b.SessionId, ktlPost, false, false, locks.File);
    manager.UnlockRecord(b.SessionId, locks.File, record);

    // This snapshot is taken after a has left and before c commits, so equal files mean the commit
    // wrote nothing. It would not show a page already written during the disconnect, which is why
    // the 0x77 byte is checked separately.
    std::vector<uint8_t> before = ReadAll(path);
    c.StartTransaction();
    c.Commit(false);
    std::vector<uint8_t> after = ReadAll(path);
    EXPECT_EQ(after, before) << "the new session has nothing to write";
    // The index picks the last byte of the page that TouchPage changed, counting 4096-byte pages
    // from offset 380. For page 2 that would be 380 + 3 * 4096 - 1 = 12667.
    EXPECT_NE(after.at(380 + static_cast<size_t>(tableList + 1) * 4096 - 1), 0x77)
        << "the abandoned change must never be written";
}

// No transaction is started here, so the locks cannot go away as part of a rollback. Disconnect
// has to release them on its own.
TEST_F(DatabaseDataTest, SessionLeavingWithLocksOutsideATransactionGivesThemBack) {
    std::string path = MakeDatabase("leave2.kvx", 3);
    TestSession a(path), b(path);
    a.Connect();
    b.Connect();
    int32_t table = MakeLocksFile(a);
    Locks locks(a, table);
    TKVXDatabaseTableLockManager& manager = a.Locks();
    // The same session takes two locks of different types on one table. Its own exclusive lock
    // does not refuse its read lock, and leaving must clear both entries.
    ASSERT_TRUE(manager.LockTable(a.SessionId, ktlExclusive, false, 100, 1, locks.File));
    ASSERT_TRUE(manager.LockTable(a.SessionId, ktlRead, false, 100, 1, locks.File));
    a.Disconnect();
    // The post lock of b is granted only if nothing of a's exclusive lock is left behind.
    EXPECT_TRUE(manager.LockTable(b.SessionId, ktlPost, false, 100, 1, locks.File));
}

// A table data as the database data sees it.
class FakeTableData : public TKVXTableDataLink {
public:
    // The counter belongs to the test and must outlive this object, because the destructor writes
    // to it. A null pointer turns the counting off.
    FakeTableData(std::string name, int* freed) : name_(std::move(name)), freed_(freed) {}
    ~FakeTableData() override {
        if (freed_) ++*freed_;
    }
    const std::string& TableDataName() const override { return name_; }
    // Nothing is reloaded. The call is noted with its session number, so a test can check both how
    // often and for whom a refresh was asked.
    void RefreshHeader(int32_t sessionId) override { Refreshed.push_back(sessionId); }
    std::vector<int32_t> Refreshed;

private:
    std::string name_;
    int* freed_;
};

TEST_F(DatabaseDataTest, TableDataAreFoundWithoutRegardToCaseAndReloadAfterRollback) {
    std::string path = MakeDatabase("tables.kvx", 3);
    // Declared outside the inner block because the database data deletes its remaining tables when
    // that block ends, and their destructors still add to this counter.
    int freed = 0;
    {
        TestSession a(path);
        a.Connect();
        TKVXDiskDatabaseData& db = *a.Db;
        auto* invoice = new FakeTableData("Invoice", &freed);
        // The list takes over the object: whatever is still in it when the database data goes away
        // is deleted there, so the test must not delete invoice itself.
        db.AddTableData(invoice);
        int made = 0;
        // The factory just makes the object and does not call AddTableData. FindOrOpenTableData
        // lists the result, as the later lookup of "stock" shows.
        db.TableDataFactory = [&](TKVXDiskDatabaseData&, TKVXCursor*, const std::string& name) {
            ++made;
            return new FakeTableData(name, &freed);
        };
        EXPECT_EQ(db.FindTableData("invoice"), invoice);
        // A listed table is returned whatever case the name is written in, and the factory is not
        // called, so made stays 0.
        EXPECT_EQ(db.FindOrOpenTableData(nullptr, "INVOICE"), invoice);
        EXPECT_EQ(made, 0);
        TKVXTableDataLink* stock = db.FindOrOpenTableData(nullptr, "Stock");
        EXPECT_EQ(made, 1);
        EXPECT_EQ(db.FindTableData("stock"), stock);
        EXPECT_EQ(db.FindTableData("Invoices"), nullptr);
        // The spelling it was opened under, and names of the same length that differ in a letter.
        EXPECT_EQ(db.FindTableData("Invoice"), invoice);
        EXPECT_EQ(db.FindTableData("Invoicf"), nullptr);
        EXPECT_EQ(db.FindTableData("sTOCK"), stock);
        EXPECT_EQ(db.FindTableData("stocj"), nullptr);
        EXPECT_EQ(db.FindTableData("Inxoice"), nullptr);
        EXPECT_EQ(db.FindTableData("invoicE"), invoice);
        // Still two entries: the failed lookups above added nothing, and neither did opening a
        // table that was already listed.
        EXPECT_EQ(db.TableDataCount(), 2);

        // A rollback without changes still lets every open table reload its header.
        a.StartTransaction();
        a.Rollback();
        // The vector must hold exactly one number, so a second refresh of the same table would
        // fail as well as a missing one.
        EXPECT_EQ(invoice->Refreshed, std::vector<int32_t>{a.SessionId});
        EXPECT_EQ(static_cast<FakeTableData*>(stock)->Refreshed, std::vector<int32_t>{a.SessionId});

        // A table data being destroyed takes itself out of the list.
        db.RemoveTableData(stock);
        // RemoveTableData takes the entry out without freeing it, so the caller deletes the
        // object. Removal comes first, otherwise the list would keep a pointer to freed memory and
        // delete it again at the end of the block.
        delete stock;
        EXPECT_EQ(db.TableDataCount(), 1);
        EXPECT_EQ(freed, 1);
    }
    // One of the two is stock, deleted by hand above. The other is invoice, deleted with the
    // database data.
    EXPECT_EQ(freed, 2) << "the database data frees the table data it still holds";
    EXPECT_EQ(TKVXDiskDatabaseData::FindInProcessList(path), nullptr) << "and leaves the process-wide list";
}

TEST_F(DatabaseDataTest, WithoutTableStorageOpeningATableIsAnError) {
    std::string path = MakeDatabase("nostorage.kvx", 3);
    TestSession a(path);
    a.Connect();
    // With no factory set, a name that is not listed cannot be opened. The call raises an error
    // instead of returning null.
    a.Db->TableDataFactory = nullptr;
    EXPECT_EQ(NativeErrorOf([&] { a.Db->FindOrOpenTableData(nullptr, "Invoice"); }), kKVXErrNoTableStorage);
}

TEST_F(DatabaseDataTest, TableListNamesFoldOnlyLatinLetters) {
    std::string path = MakeDatabase("list.kvx", 3);
    TestSession a(path);
    a.Connect();
    TKVXDiskDatabaseData& db = *a.Db;
    db.AddTableToList(101, "Invoice", 10, 11, 12);
    // The literal is split because a hex escape takes every hex digit that follows it, so an A
    // written directly behind C9 would become part of the escape. The bytes C9 and E9 differ by
    // 0x20, just as A and a do, so folding beyond the Latin letters A to Z would make this name
    // equal to the next one.
    db.AddTableToList(102, "\xC9" "A", 20, 21, 22);
    db.AddTableToList(103, "\xE9" "A", 30, 31, 32);
    // Changes to the table list are committed under SystemSession, not under the session number of
    // a.
    a.Pages().Commit(SystemSession);

    EXPECT_TRUE(a.TableExists("invoice"));
    // The id 104 is new, but the name matches "Invoice" once case is folded, and the name alone is
    // enough to refuse the entry.
    EXPECT_EQ(NativeErrorOf([&] { db.AddTableToList(104, "INVOICE", 1, 2, 3); }), 30395);
    int32_t id = 0, meta = 0, header = 0, lockPage = 0;
    ASSERT_TRUE(db.FindTableInList("iNVOICE", id, meta, header, lockPage));
    EXPECT_EQ(id, 101);
    EXPECT_EQ(lockPage, 12);
    // Thai letters have no case: names that differ in them are different tables.
    ASSERT_TRUE(db.FindTableInList("\xE9" "a", id, meta, header, lockPage));
    EXPECT_EQ(id, 103);

    // Exactly the C9 entry must go. Had the two names been taken as equal, the E9 table could have
    // been deleted in its place.
    db.DeleteTableFromList("\xC9" "A");
    std::vector<std::string> names;
    a.GetTableNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Invoice", "\xE9" "A"}));
    // The new name differs from the listed E9 table just in the case of its last letter, so it
    // counts as taken. The refused rename leaves "Invoice" in the list, which the next rename
    // relies on.
    EXPECT_EQ(NativeErrorOf([&] { db.RenameTableInList("invoice", "\xE9" "a"); }), kKVXErrTableRenameExists);
    db.RenameTableInList("invoice", "Bill");
    EXPECT_EQ(NativeErrorOf([&] { db.DeleteTableFromList("Invoice"); }), 30405);
}

TEST_F(DatabaseDataTest, TableListKeepsTheTablesOfOtherProcesses) {
    std::string path = MakeDatabase("catalog.kvx", 3);
    TestSession a(path);
    a.Connect();
    TKVXDiskDatabaseData& db = *a.Db;
    // The order matters: take the catalog lock, change the list, commit, then unlock. Unlocking
    // before the commit would let another process change the list without seeing this entry.
    db.LockCatalog();
    db.AddTableToList(1, "Customer", 5, 6, 7);
    a.Pages().Commit(SystemSession);
    db.UnlockCatalog();
    Child child([&] {
        // The session is made inside the child, whose list of database data was emptied at the
        // start, so it opens the file for itself instead of using what it inherited from a.
        TestSession other(path);
        other.Connect();
        other.Db->LockCatalog();
        other.Db->AddTableToList(2, "Stock", 8, 9, 10);
        other.Pages().Commit(SystemSession);
        other.Db->UnlockCatalog();
        return 0;
    });
    ASSERT_EQ(child.Wait(), 0);

    int32_t id = 0, meta = 0, header = 0, lockPage = 0;
    // When a last worked with the list, it held just "Customer". Finding "stock" means the list is
    // read again after another process has changed it.
    ASSERT_TRUE(db.FindTableInList("stock", id, meta, header, lockPage)) << "a table made elsewhere is found";
    EXPECT_EQ(id, 2);
    db.LockCatalog();
    // Adding to an outdated copy of the list and committing it would wipe out "Stock". The names
    // checked below show that all three entries survive.
    db.AddTableToList(3, "Invoice", 11, 12, 13);
    a.Pages().Commit(SystemSession);
    db.UnlockCatalog();
    std::vector<std::string> names;
    a.GetTableNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Customer", "Stock", "Invoice"}));
}

TEST_F(DatabaseDataTest, CatalogLockIsOneHolderAtATime) {
    std::string path = MakeDatabase("catlock.kvx", 3);
    TestSession a(path);
    a.Connect();
    a.Db->LockCatalog();
    Child child([&] {
        TestSession other(path);
        other.Connect();
        // A failed expectation inside a forked child would not reach the parent's test result, so
        // the outcome travels as the exit code: 0 for error 20210, 1 for anything else.
        return NativeErrorOf([&] { other.Db->LockCatalog(); }) == 20210 ? 0 : 1;
    });
    EXPECT_EQ(child.Wait(), 0);
    a.Db->UnlockCatalog();
    // A second unlock is an error, which also shows that the first one really gave the lock up.
    EXPECT_EQ(NativeErrorOf([&] { a.Db->UnlockCatalog(); }), 20211);
}

TEST_F(DatabaseDataTest, FileIsIdentifiedByItsInodeNotItsSpelling) {
    std::string path = MakeDatabase("same.kvx", 3);
    // The extra "/./" makes the path text differ while it still names the same file, so comparing
    // the strings would not match the two sessions.
    TestSession a(path), b(folder_.Path() + "/./same.kvx");
    a.Connect();
    b.Connect();
    EXPECT_EQ(a.Db, b.Db);
    EXPECT_EQ(b.SessionId, 1);
}

// ---------------------------------------------------------------------------------------------
// Record-buffer field access

struct FieldCase {
    const char* name;
    KVXFieldType type;
    // Passed on to the field definition, and 0 for types that need no length. For texts it counts
    // characters without the terminator: a string of 3 takes 4 bytes, a wide string of 1 takes 2 *
    // (1 + 1) = 4.
    int32_t size;
    std::vector<uint8_t> source;  // the framework field buffer written
    std::vector<uint8_t> stored;  // the bytes it leaves in the record
    std::vector<uint8_t> read;    // the framework field buffer read back
};

std::vector<uint8_t> Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}
// Copies the value's bytes in the order the machine keeps them. On a little-endian machine
// Le<int16_t>(-5) gives FB FF.
template <class T> std::vector<uint8_t> Le(T v) {
    std::vector<uint8_t> out(sizeof(T));
    std::memcpy(out.data(), &v, sizeof(T));
    return out;
}
// A long double may take more than 10 bytes in memory because of padding, so the 80-bit form is
// made by the encoder and not by copying the variable.
std::vector<uint8_t> Ext(long double v) {
    std::vector<uint8_t> out(10);
    EncodeExtended80(v, out.data());
    return out;
}

TEST(RecordFieldDataTest, ConversionsBetweenFieldAndRecordBuffers) {
    // One third has no exact binary form, so storing it as a single loses digits that do not come
    // back. 1.5 is exact in both sizes and would not show this.
    const double third = 1.0 / 3.0;
    const std::vector<FieldCase> cases = {
        // SHORTINT: a 16-bit field buffer, one signed byte in the record.
        {"shortint", kftShortInt, 0, Le<int16_t>(-5), {0xFB}, Le<int16_t>(-5)},
        // CARDINAL: the low 32 bits stored, read back as 64 bits with a zero high half.
        {"cardinal", kftCardinal, 0, Le<uint64_t>(0xFFFFFFFFull), Le<uint32_t>(0xFFFFFFFFu), Le<uint64_t>(0xFFFFFFFFull)},
        // SINGLE: a double in the field buffer, a single in the record.
        {"single", kftSingle, 0, Le<double>(1.5), Le<float>(1.5f), Le<double>(1.5)},
        {"single rounded", kftSingle, 0, Le<double>(third), Le<float>(static_cast<float>(third)),
         Le<double>(static_cast<double>(static_cast<float>(third)))},
        // EXTENDED: a double in the field buffer, 80 bits in the record.
        {"extended", kftExtended, 0, Le<double>(third), Ext(static_cast<long double>(third)), Le<double>(third)},
        // Every other type: its bytes as they are.
        {"integer", kftInteger, 0, Le<int32_t>(-123456), Le<int32_t>(-123456), Le<int32_t>(-123456)},
        {"largeint", kftLargeInt, 0, Le<int64_t>(INT64_MIN), Le<int64_t>(INT64_MIN), Le<int64_t>(INT64_MIN)},
        {"float", kftFloat, 0, Le<double>(-2.25), Le<double>(-2.25), Le<double>(-2.25)},
        {"string", kftString, 3, {'a', 'b', 0, 0}, {'a', 'b', 0, 0}, {'a', 'b', 0, 0}},
        {"widestring", kftWideString, 1, {'x', 0, 0, 0}, {'x', 0, 0, 0}, {'x', 0, 0, 0}},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        TKVXFieldDefs defs;
        // This puts the tested field at number 1, next to a neighbour whose null bit must stay as
        // it is.
        AddField(defs, "PAD", kftInteger);
        TKVXFieldDef* field = AddField(defs, "F", c.type, c.size);
        // Must come before the sizes and offsets are used: the record buffer is sized from
        // MemRecordSize and the stored bytes are looked up at MemOffset.
        defs.CalcOffsets();
        ASSERT_EQ(field->MemDataSize, static_cast<int32_t>(c.stored.size()));
        std::vector<uint8_t> record(static_cast<size_t>(defs.MemRecordSize()), 0xEE);
        // A set bit means null. Starting with the bits set shows that SetRecordFieldData clears
        // the one of its own field.
        record[0] = 0xFF; // every field null

        SetRecordFieldData(1, defs, c.source.data(), record.data());
        EXPECT_FALSE(RecordFieldIsNull(record.data(), 1));
        EXPECT_TRUE(RecordFieldIsNull(record.data(), 0)) << "only the field's own bit changes";
        EXPECT_EQ(Bytes(record.data() + field->MemOffset, c.stored.size()), c.stored);

        // The 4 extra bytes stand guard behind the result. For the shortint case the buffer has 2
        // + 4 = 6 bytes, and out[2] must still be 0xCC after the read.
        std::vector<uint8_t> out(c.read.size() + 4, 0xCC);
        ASSERT_TRUE(GetRecordFieldData(1, defs, out.data(), record.data()));
        EXPECT_EQ(Bytes(out.data(), c.read.size()), c.read);
        EXPECT_EQ(out[c.read.size()], 0xCC) << "nothing written past the field buffer";
        EXPECT_TRUE(GetRecordFieldData(1, defs, nullptr, record.data())) << "a nil destination tests for null only";
    }
}

TEST(RecordFieldDataTest, NullsEmptyTextsAndErrors) {
    TKVXFieldDefs defs;
    AddField(defs, "T", kftString, 5);
    AddField(defs, "W", kftWideString, 5);
    TKVXFieldDef* number = AddField(defs, "N", kftInteger);
    AddField(defs, "M", kftMemo);
    defs.CalcOffsets();
    // All zero means that no field starts out null, so each null found below was set by a call.
    std::vector<uint8_t> record(static_cast<size_t>(defs.MemRecordSize()), 0);

    // An empty text is stored as null, for narrow and wide texts alike; so is a nil source.
    // Field buffers are as large as their fields.
    const uint8_t emptyNarrow[6] = {0, 'x'};
    // The first 16-bit character is zero and an x follows it. A text counts as empty by its first
    // character, whatever lies behind the terminator.
    const uint8_t emptyWide[12] = {0, 0, 'x', 0};
    const uint8_t wideX[12] = {'x', 0, 0, 0};
    const int32_t seven = 7;
    SetRecordFieldData(0, defs, emptyNarrow, record.data());
    // The wide field gets a real value first, so that storing the empty text later has to turn it
    // from filled to null.
    SetRecordFieldData(1, defs, wideX, record.data());
    SetRecordFieldData(2, defs, &seven, record.data());
    EXPECT_TRUE(RecordFieldIsNull(record.data(), 0));
    EXPECT_FALSE(RecordFieldIsNull(record.data(), 1));
    SetRecordFieldData(1, defs, emptyWide, record.data());
    EXPECT_TRUE(RecordFieldIsNull(record.data(), 1));
    SetRecordFieldData(2, defs, nullptr, record.data());
    EXPECT_TRUE(RecordFieldIsNull(record.data(), 2));
    int32_t out = -1;
    EXPECT_FALSE(GetRecordFieldData(2, defs, &out, record.data()));
    EXPECT_EQ(out, -1) << "a null field copies nothing";
    EXPECT_EQ(std::memcmp(record.data() + number->MemOffset, &seven, 4), 0) << "making a field null writes only its bit";

    // A BLOB field's value goes through BLOB streams: nothing is copied.
    RecordSetFieldNull(record.data(), 3, false);
    uint8_t blob[16];
    // The pattern shows whether the call touched the buffer. It returns true because the field is
    // not null, even though no value is delivered.
    std::memset(blob, 0xAB, sizeof blob);
    EXPECT_TRUE(GetRecordFieldData(3, defs, blob, record.data()));
    EXPECT_EQ(blob[0], 0xAB);

    // A field number equal to the field count.
    EXPECT_EQ(NativeErrorOf([&] { SetRecordFieldData(4, defs, &seven, record.data()); }), 10004);
    EXPECT_EQ(MessageOf([&] { SetRecordFieldData(4, defs, &seven, record.data()); }),
              "Invalid field number - FieldNo = 4, FieldCount = 4 - Native error: 10004");
    // Reading with a bad field number raises 10000 where writing raises 10004, so the code tells
    // which direction failed.
    EXPECT_EQ(NativeErrorOf([&] { GetRecordFieldData(4, defs, &out, record.data()); }), 10000);

    // Just the first 3 bytes are compared here, so the differing fourth one does not count until
    // the next call includes it.
    EXPECT_TRUE(BuffersEqual("abcd", "abce", 3));
    EXPECT_FALSE(BuffersEqual("abcd", "abce", 4));
    // A null pointer is an error, not an unequal result, and the code names the argument: 10122
    // for the first, 10123 for the second.
    EXPECT_EQ(NativeErrorOf([&] { BuffersEqual(nullptr, "a", 1); }), 10122);
    EXPECT_EQ(NativeErrorOf([&] { BuffersEqual("a", nullptr, 1); }), 10123);
}

} // namespace
} // namespace dbdata
