// The cursor base: buffer sizes, saved positions, projections, field access with null bits, the
// range test, field-number checks; and the record bitmap a filtering cursor keeps.
#include "TablesTestSupport.h"

#include "engine/storage/btree/KVXBTree.h"
#include "engine/storage/tables/KVXBaseCursor.h"
#include "engine/storage/tables/KVXBaseEngineFields.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/file/KVXPage.h"
#include "support/EngineDoubles.h"
#include "support/SplitMix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace tablestest;

namespace {

// A cursor over nothing: the abstract operations do nothing, InitRecordBuffer blanks a record.
class BareCursor : public quortest::StubCursor {
public:
    // Fills the null bitmap with ones, so that every field starts null, and zeroes the data behind
    // it. Only RecordDataSize bytes are written: the trailer that a record buffer has after them
    // keeps whatever it held. Without field definitions the bitmap counts as 0 bytes and the whole
    // record is zeroed.
    void InitRecordBuffer(uint8_t* buffer, bool) override {
        const int32_t bitmap = FieldDefs ? FieldDefs->NullBitmapSize() : 0;
        std::memset(buffer, 0xFF, static_cast<size_t>(bitmap));
        std::memset(buffer + bitmap, 0, static_cast<size_t>(RecordDataSize - bitmap));
    }
};

// Physical numbers page x 10 + slot; key-path numbers the root entry's number.
class FakeNumbering : public TKVXRecordNumbering {
public:
    int32_t changeCounter = 0;
    // Widens the page number before multiplying. Page 1, slot 2 gives 12. The mapping can only be
    // undone for slots 0 to 9, since page 0, slot 12 would give 12 as well.
    int64_t RecordIdToRecordNo(const KVXRecordId& id) override { return int64_t{id.PageNo} * 10 + id.Slot; }
    void RecordNoToRecordId(KVXRecordId& id, int64_t n) override {
        id.PageNo = static_cast<int32_t>(n / 10);
        id.Slot = static_cast<uint16_t>(n % 10);
    }
    int64_t KeyPathPosition(int32_t, const TKVXKeyPath& path) override { return path.Levels[0].EntryNo; }
    void SetKeyPathPosition(int32_t, TKVXKeyPath& path, int64_t n) override {
        path.Clear();
        path.Push(1, static_cast<int32_t>(n), 1000);
    }
    int32_t RecordChangeCounter() override { return changeCounter; }
};

KVXRecordId RecordNo(int64_t n) { return KVXRecordId{static_cast<int32_t>(n / 10), static_cast<uint16_t>(n % 10)}; }

// A cursor on F INTEGER, NAME CHAR(3), S SMALLINT.
class CursorBaseTest : public ::testing::Test {
protected:
    // The order matters: offsets are computed before the visible list copies them and before the
    // record size is taken, and NewRecordBuffer needs the sizes. The record is one null byte, F at
    // 1 to 4, NAME at 5 to 8 with its closing zero, and S at 9 and 10, which the tests below use
    // as plain offsets.
    void SetUp() override {
        cursor.FieldDefs = std::make_unique<TKVXFieldDefs>();
        AddField(*cursor.FieldDefs.Change(), "F", kftInteger);
        AddField(*cursor.FieldDefs.Change(), "NAME", kftChar, 3);
        AddField(*cursor.FieldDefs.Change(), "S", kftSmallInt);
        cursor.FieldDefs.Change()->CalcOffsets();
        cursor.VisibleFieldDefs = std::make_unique<TKVXFieldDefs>();
        cursor.VisibleFieldDefs.Change()->Assign(*cursor.FieldDefs);
        // Assign does not copy TableFieldNo, so the one-to-one mapping from visible to table
        // fields has to be written after it.
        for (int32_t i = 0; i < 3; ++i) cursor.VisibleFieldDefs.Change()->Items(i)->TableFieldNo = i;
        cursor.SetRecordSizes(cursor.FieldDefs->MemRecordSize(), cursor.FieldDefs->Items(0)->MemOffset);
        record = cursor.NewRecordBuffer();
        cursor.InitRecordBuffer(record, false);
        cursor.CurrentRecord = record;
    }
    void TearDown() override { cursor.FreeRecordBuffer(record); }

    BareCursor cursor;
    uint8_t* record = nullptr;
};

TEST_F(CursorBaseTest, BufferSizesFollowTheRecordSize) {
    // One null byte for three fields, four bytes of INTEGER, three characters and a closing zero,
    // two bytes of SMALLINT: 11 in all. That makes the record buffer 18 bytes and the key buffer
    // 17.
    EXPECT_EQ(cursor.RecordDataSize, 1 + 4 + 4 + 2);
    EXPECT_EQ(cursor.RecordBufferSize, cursor.RecordDataSize + 7);
    EXPECT_EQ(cursor.KeyBufferSize, cursor.RecordDataSize + 6);
    EXPECT_EQ(cursor.BookmarkOffset, cursor.RecordDataSize);
    EXPECT_EQ(cursor.FirstFieldOffset, 1);
    EXPECT_EQ(EngineMemoryManager().BlockSize(record), cursor.RecordBufferSize);

    uint8_t* key = cursor.NewKeyBuffer();
    EXPECT_EQ(EngineMemoryManager().BlockSize(key), cursor.KeyBufferSize);
    // Fills the buffer with a pattern first, so that a byte InitKeyBuffer leaves out shows.
    // BareCursor's InitRecordBuffer stops at the record's 11 bytes, yet the 6 after them must be
    // zero too.
    std::memset(key, 0x77, static_cast<size_t>(cursor.KeyBufferSize));
    cursor.InitKeyBuffer(key);
    EXPECT_EQ(key[0], 0xFF);
    for (int32_t i = 1; i < cursor.KeyBufferSize; ++i) EXPECT_EQ(key[i], 0) << i;
    cursor.FreeRecordBuffer(key);
    EXPECT_EQ(key, nullptr);

    BareCursor empty;
    empty.SetRecordSizes(0, 0);
    EXPECT_EQ(empty.RecordDataSize, 0);
    EXPECT_EQ(empty.RecordBufferSize, 7);
    EXPECT_EQ(empty.KeyBufferSize, 6);
    EXPECT_EQ(empty.IndexId, -1);
    EXPECT_FALSE(empty.TableOpen);
}

// A cursor whose InitRecordBuffer blanks the whole record buffer, trailer included (as the local
// cursor's does): a key buffer, one byte shorter, must still be initialised within its size.
class WholeBufferCursor : public quortest::StubCursor {
public:
    // Writes RecordBufferSize bytes whatever it is given: 18 in the test below, while a key buffer
    // has 17. It also leaves the null byte 0, so the 0xFF the test expects in a key has to come
    // from InitKeyBuffer.
    void InitRecordBuffer(uint8_t* buffer, bool) override {
        std::memset(buffer, 0, static_cast<size_t>(RecordBufferSize));
    }
};

TEST_F(CursorBaseTest, AKeyBufferIsInitialisedWithinItsOwnSize) {
    WholeBufferCursor whole;
    whole.FieldDefs = std::make_unique<TKVXFieldDefs>();
    whole.FieldDefs.Change()->Assign(*cursor.FieldDefs);
    whole.SetRecordSizes(cursor.RecordDataSize, cursor.FirstFieldOffset);
    uint8_t* key = whole.NewKeyBuffer();
    whole.InitKeyBuffer(key);
    EXPECT_EQ(key[0], 0xFF) << "every field null";
    for (int32_t i = 1; i < whole.KeyBufferSize; ++i) EXPECT_EQ(key[i], 0) << i;
    // The memory manager checks the block's tail signature as it frees it.
    EXPECT_NO_THROW(whole.FreeRecordBuffer(key));
}

TEST_F(CursorBaseTest, SavedPositionIsEightBytes) {
    cursor.Bof = false;
    cursor.Eof = true;
    // Every byte of the two numbers differs, so the expected bytes show the layout: Bof, Eof, then
    // the page number in four bytes and the slot in two, both lowest byte first.
    cursor.CurrentRecordId = KVXRecordId{0x01020304, 0x0506};
    uint8_t* saved = cursor.SavePosition();
    EXPECT_EQ(EngineMemoryManager().BlockSize(saved), 8);
    EXPECT_EQ(Bytes(saved, saved + 8), (Bytes{0, 1, 4, 3, 2, 1, 6, 5}));
    cursor.Eof = false;
    cursor.Bof = true;
    cursor.CurrentRecordId = KVXRecordId{};
    cursor.RestorePosition(saved);
    EXPECT_FALSE(cursor.Bof);
    EXPECT_TRUE(cursor.Eof);
    EXPECT_EQ(cursor.CurrentRecordId, (KVXRecordId{0x01020304, 0x0506}));
    cursor.FreePosition(saved);
    EXPECT_EQ(saved, nullptr);
}

TEST_F(CursorBaseTest, ProjectionNamesAndTableFieldNumbers) {
    // The first list names table fields, the second the names to show, where an empty one means
    // the field's own. "f" finds F case-blind. The second entry's F is already taken, so it
    // becomes F_1, and both entries map to table field 0.
    cursor.SetProjection({"F", "f"}, {"", "F"});
    ASSERT_EQ(cursor.VisibleFieldDefs->Count(), 2);
    EXPECT_EQ(cursor.VisibleFieldDefs->Items(0)->Name, "F");
    EXPECT_EQ(cursor.VisibleFieldDefs->Items(1)->Name, "F_1");
    EXPECT_EQ(cursor.VisibleFieldDefs->Items(0)->TableFieldNo, 0);
    EXPECT_EQ(cursor.VisibleFieldDefs->Items(1)->TableFieldNo, 0);

    // Repeated names count up, X, X_1, X_2, and the order is that of the request. A visible field
    // keeps its table field's offset, so it reads the same bytes of the record buffer.
    cursor.SetProjection({"S", "NAME", "F"}, {"X", "X", "X"});
    EXPECT_EQ(cursor.VisibleFieldDefs->Items(0)->Name, "X");
    EXPECT_EQ(cursor.VisibleFieldDefs->Items(1)->Name, "X_1");
    EXPECT_EQ(cursor.VisibleFieldDefs->Items(2)->Name, "X_2");
    EXPECT_EQ(cursor.VisibleFieldDefs->Items(0)->TableFieldNo, 2);
    EXPECT_EQ(cursor.VisibleFieldDefs->Items(2)->MemOffset, cursor.FieldDefs->Items(0)->MemOffset);

    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { cursor.SetProjection({"F"}, {}); }, &message), 10321);
    EXPECT_EQ(message.rfind("Error - different lists length. L1 = 1, L2 = 0", 0), 0u);
    EXPECT_EQ(NativeErrorOf([&] { cursor.SetProjection({}, {}); }), 10322);
    // F is resolved and added before Z fails, and the list made by the earlier calls is gone by
    // then: a failed call leaves a partial projection, not the old one.
    EXPECT_EQ(NativeErrorOf([&] { cursor.SetProjection({"F", "Z"}, {"", ""}); }, &message), 10323);
    EXPECT_EQ(message.rfind("Cannot find field Z", 0), 0u);
    // The entries made before the failure stay.
    EXPECT_EQ(cursor.VisibleFieldDefs->Count(), 1);
}

TEST_F(CursorBaseTest, FieldValuesFollowTheNullBits) {
    TKVXVariant v;
    // The fixture's record starts with all null bits set, so the first read gives null. The last
    // argument picks the numbering: true counts table fields, false visible ones.
    cursor.GetFieldValue(v, 0, true);
    EXPECT_TRUE(v.IsNull());

    v.SetAsInt64(300); // converted to the field's INTEGER
    // A null buffer argument means CurrentRecord. Storing a value clears the field's null bit, bit
    // 0 of byte 0 for F, and writes the converted 300 at offset 1.
    cursor.SetFieldValue(v, 0, nullptr, true);
    EXPECT_EQ(record[0] & 1, 0);
    EXPECT_EQ(kvxle::GetI32(record + 1), 300);
    TKVXVariant back;
    cursor.GetFieldValue(back, 0, false);
    EXPECT_EQ(back.BaseType, btInteger);
    EXPECT_EQ(back.VariantAsInteger(), 300);

    // A null only sets the bit: the bytes stay, and reading gives null.
    TKVXVariant null;
    cursor.SetFieldValue(null, 0, nullptr, true);
    EXPECT_EQ(record[0] & 1, 1);
    EXPECT_EQ(kvxle::GetI32(record + 1), 300);
    cursor.GetFieldValue(back, 0, true);
    EXPECT_TRUE(back.IsNull());

    // A value larger than its field changes nothing.
    TKVXVariant text;
    text.VariantFromString("abcd");
    // Four characters do not fit CHAR(3). The null bit of NAME, mask 2, must still be set and its
    // four bytes still zero, so the size has to be checked before anything is written.
    EXPECT_EQ(NativeErrorOf([&] { cursor.SetFieldValue(text, 1, nullptr, true); }), 20056);
    EXPECT_EQ(record[0] & 2, 2);
    EXPECT_EQ(Bytes(record + 5, record + 9), Bytes(4, 0));
    text.VariantFromString("ab");
    cursor.SetFieldValue(text, 1, nullptr, true);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 5)), "ab");

    // A text in a buffer larger than the field (read from a wider one) counts by its characters:
    // a short one fits, a long one is refused with its own length.
    const char wide[9] = {'x', 'y', 'z', 0, 0, 0, 0, 0, 0};
    text.SetBuffer(wide, 9, btString, false);
    cursor.SetFieldValue(text, 1, nullptr, true);
    EXPECT_EQ(Bytes(record + 5, record + 9), (Bytes{'x', 'y', 'z', 0}));
    const char longer[9] = {'a', 'b', 'c', 'd', 0, 0, 0, 0, 0};
    text.SetBuffer(longer, 9, btString, false);
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { cursor.SetFieldValue(text, 1, nullptr, true); }, &message), 20056);
    // The length reported is 4, the characters of "abcd", not the buffer's 9.
    EXPECT_NE(message.find("the value's is 4"), std::string::npos) << message;
    EXPECT_EQ(Bytes(record + 5, record + 9), (Bytes{'x', 'y', 'z', 0}));

    // Visible numbering goes through TableFieldNo; another record buffer can be written.
    cursor.SetProjection({"S"}, {""});
    // Visible field 0 is now S, table field 2. The new buffer starts all null, so after the write
    // only bit 2 is clear and the low three bits read 0x03; the value lies at offset 9.
    uint8_t* other = cursor.NewRecordBuffer();
    cursor.InitRecordBuffer(other, false);
    v.SetAsInteger(-4);
    cursor.SetFieldValue(v, 0, other, false);
    EXPECT_EQ(kvxle::GetI16(other + 9), -4);
    EXPECT_EQ(other[0] & 0x07, 0x03);
    cursor.FreeRecordBuffer(other);

    // Framework buffers through the visible mapping.
    uint8_t buffer[8] = {};
    kvxle::PutI16(buffer, 77);
    cursor.SetFieldData(0, buffer, record);
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_TRUE(cursor.GetFieldData(0, buffer, record));
    EXPECT_EQ(kvxle::GetI16(buffer), 77);
    cursor.SetFieldData(0, nullptr, record);
    EXPECT_FALSE(cursor.GetFieldData(0, buffer, record));
}

TEST_F(CursorBaseTest, FieldNumbersOutsideTheListsRaiseTheirCodes) {
    // One visible field against three table fields: 1 is the first number outside the visible list
    // and 3 the first outside the table's, so the cases sit right at the limits.
    cursor.SetProjection({"S"}, {""});
    TKVXVariant v;
    uint8_t buffer[8] = {};
    // A call and the code it must raise. Each entry point has its own code for the same mistake,
    // and GetFieldValue and SetFieldValue have one per numbering.
    struct Case {
        const char* what;
        std::function<void()> call;
        int32_t code;
    };
    const std::vector<Case> cases = {
        {"GetFieldData", [&] { cursor.GetFieldData(1, buffer, record); }, 10005},
        {"SetFieldData", [&] { cursor.SetFieldData(1, buffer, record); }, 10006},
        {"GetFieldValue by table", [&] { cursor.GetFieldValue(v, 3, true); }, 20191},
        {"GetFieldValue visible", [&] { cursor.GetFieldValue(v, 1, false); }, 10317},
        {"SetFieldValue by table", [&] { cursor.SetFieldValue(v, 3, nullptr, true); }, 20192},
        {"SetFieldValue visible", [&] { cursor.SetFieldValue(v, 1, nullptr, false); }, 20193},
        {"negative", [&] { cursor.GetFieldValue(v, -1, true); }, 20191},
    };
    for (const auto& c : cases) {
        std::string message;
        EXPECT_EQ(NativeErrorOf(c.call, &message), c.code) << c.what;
        EXPECT_EQ(message.rfind("Invalid field number - FieldNo = ", 0), 0u) << message;
    }
    std::string message;
    NativeErrorOf([&] { cursor.GetFieldValue(v, 1, false); }, &message);
    EXPECT_EQ(message.rfind("Invalid field number - FieldNo = 1, FieldCount = 1", 0), 0u) << message;
}

TEST_F(CursorBaseTest, RangeTest) {
    // Keys are i32 values; the comparison is the record's F against the key's F.
    auto key = [&](int32_t value) {
        Bytes k(static_cast<size_t>(cursor.KeyBufferSize), 0);
        kvxle::PutI32(&k[1], value);
        return k;
    };
    Bytes k5 = key(5), k9 = key(9);
    std::vector<int32_t> counts;
    // Notes the field count of each call as well as comparing, so the test can see which ends were
    // compared and in what order. Comparing with < and > instead of subtracting avoids overflow.
    TKVXKeyCompare compare = [&](const uint8_t* r, const uint8_t* k, int32_t fieldCount) {
        counts.push_back(fieldCount);
        const int32_t a = kvxle::GetI32(r + 1), b = kvxle::GetI32(k + 1);
        return a < b ? -1 : a > b ? 1 : 0;
    };
    // One range and one value. A null start or end leaves that side open; at the end's own value
    // an exclusive end shuts the record out and an inclusive one lets it in.
    struct Case {
        uint8_t* start;
        bool startExclusive;
        uint8_t* end;
        bool endExclusive;
        int32_t value;
        bool inside;
    };
    const std::vector<Case> cases = {
        {nullptr, false, nullptr, false, 1, true},  {k5.data(), false, nullptr, false, 5, true},
        {k5.data(), false, nullptr, false, 4, false}, {k5.data(), true, nullptr, false, 5, false},
        {k5.data(), true, nullptr, false, 6, true},   {nullptr, false, k9.data(), false, 9, true},
        {nullptr, false, k9.data(), false, 10, false}, {nullptr, false, k9.data(), true, 9, false},
        {nullptr, false, k9.data(), true, 8, true},   {k5.data(), false, k9.data(), false, 7, true},
        {k5.data(), true, k9.data(), true, 5, false}, {k5.data(), true, k9.data(), true, 9, false},
        {k5.data(), false, k9.data(), false, 10, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // SetRange takes the end's flag before the start's, the reverse of the struct above. The
        // last two arguments are field counts, 1 for the end and 2 for the start, as the counts
        // checked below show.
        cursor.SetRange(c.start, c.end, c.endExclusive, c.startExclusive, 1, 2);
        kvxle::PutI32(record + 1, c.value);
        EXPECT_EQ(cursor.RecordInRange(compare), c.inside) << "case " << i;
    }
    // Each end compares over its own field count; a record before the start never meets the end.
    counts.clear();
    cursor.SetRange(k5.data(), k9.data(), false, false, 1, 2);
    // 7 passes the start and goes on to the end, so both counts are noted, the start's 2 first.
    // With 1 the start already decides, and only the 2 is noted.
    kvxle::PutI32(record + 1, 7);
    cursor.RecordInRange(compare);
    EXPECT_EQ(counts, (std::vector<int32_t>{2, 1}));
    counts.clear();
    kvxle::PutI32(record + 1, 1);
    cursor.RecordInRange(compare);
    EXPECT_EQ(counts, (std::vector<int32_t>{2}));

    EXPECT_TRUE(cursor.CursorHasRangeSet());
    EXPECT_TRUE(cursor.CursorIsRestricted());
    cursor.CancelRange();
    EXPECT_FALSE(cursor.CursorHasRangeSet());
    EXPECT_FALSE(cursor.CursorIsRestricted());
}

// Records the cursor it is bound to.
class BindingExpression : public TKVXBaseExpression {
public:
    TKVXCursor* boundTo = nullptr;
    void SetRecordBuffer(uint8_t*, bool) override {}
    bool EvaluateBoolean() override { return true; }
    bool IsEmpty() override { return false; }
    void BindCursor(TKVXCursor* cursor, TKVXAO*, TKVXCursor*) override { boundTo = cursor; }
    void CollectScanConditions(const TKVXIndexDefs&, TKVXScanSearchConditionArray&, int32_t) override {}
    bool ExtendScanCondition(TKVXScanSearchCondition&, const TKVXIndexDef&) override { return false; }
    void RemoveUsedConditions(TKVXScanSearchConditionArray&, int32_t, int32_t) override {}
    void AddCondition(TKVXExprNode*) override {}
};

TEST_F(CursorBaseTest, FiltersIndexesAndRenames) {
    FakeNumbering table;
    cursor.FilterBitmap = std::make_unique<TKVXRecordBitmap>(&table);
    cursor.FilterBitmap->RecordBitmapSetSize(10);
    cursor.FilterBitmap->Complete = true;
    BindingExpression second;
    // The expression lives on the stack, so the cursor only borrows it; it is taken off again with
    // a null before the test ends.
    cursor.SetFilterExpression(&second, nullptr, nullptr);
    EXPECT_EQ(second.boundTo, &cursor);
    EXPECT_TRUE(cursor.CursorHasFilter());
    cursor.SetFilterExpression(nullptr, nullptr, nullptr);
    EXPECT_FALSE(cursor.CursorHasFilter());
    cursor.FilterCallback = [](uint8_t*) { return true; };
    EXPECT_TRUE(cursor.CursorIsRestricted());
    cursor.FilterCallback = nullptr;
    cursor.DistinctFieldCount = 1;
    EXPECT_TRUE(cursor.CursorHasDistinct());

    // A range change empties the bitmap so that it is built again.
    cursor.SetRange(record, nullptr, false, false, 0, 1);
    EXPECT_FALSE(cursor.FilterBitmap->Complete);
    EXPECT_EQ(cursor.FilterBitmap->Bits.BitCount(), 0);

    cursor.IndexDefs = std::make_unique<TKVXIndexDefs>();
    TKVXIndexDef* ix = cursor.IndexDefs->Add();
    ix->Name = "ByName";
    ix->ObjectId = 42;
    // Finds the index case-blind and stores its ObjectId, 42, not its place in the list, 0. An
    // empty name goes back to -1, the value of a new cursor.
    cursor.SetIndexName("BYNAME");
    EXPECT_EQ(cursor.IndexId, 42);
    EXPECT_TRUE(cursor.CursorHasIndex());
    EXPECT_EQ(cursor.GetIndexDefs(), cursor.IndexDefs.get());
    cursor.SetIndexName("");
    EXPECT_EQ(cursor.IndexId, -1);

    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { cursor.RenameField("nothing", "x"); }, &message), 30345);
    EXPECT_EQ(message.rfind("Field 'nothing' not found", 0), 0u);
    EXPECT_EQ(NativeErrorOf([&] { cursor.RenameField("F", "name"); }, &message), 30346);
    EXPECT_EQ(message.rfind("Cannot rename field 'F'. Field 'name' already exists", 0), 0u);
    cursor.RenameField("f", std::string(300, 'n'));
    EXPECT_EQ(cursor.FieldDefs->Items(0)->Name, std::string(255, 'n'));
}

TEST(RecordBitmap, NumbersGrowthAndMoves) {
    EXPECT_EQ(NativeErrorOf([] { TKVXRecordBitmap bitmap(nullptr); }), 10425);
    FakeNumbering table;
    TKVXRecordBitmap bitmap(&table);
    EXPECT_FALSE(bitmap.Complete);
    EXPECT_EQ(bitmap.Stamp, -1);
    EXPECT_TRUE(bitmap.RecordBitmapIsStale());
    bitmap.Stamp = 0;
    EXPECT_FALSE(bitmap.RecordBitmapIsStale());

    // Growth leaves the bits in between clear.
    bitmap.RecordBitmapSet(RecordNo(12));
    EXPECT_EQ(bitmap.Bits.BitCount(), 13);
    EXPECT_EQ(bitmap.RecordBitmapCount(), 1);
    for (int32_t i = 0; i < 12; ++i) EXPECT_FALSE(bitmap.Bits.BitsArrayGet(i)) << i;
    bitmap.RecordBitmapClear(RecordNo(12));
    // Clearing beyond the end grows the bitmap just as setting does: bit 20 makes 21 bits, none of
    // them set.
    bitmap.RecordBitmapClear(RecordNo(20));
    EXPECT_EQ(bitmap.Bits.BitCount(), 21);
    EXPECT_EQ(bitmap.RecordBitmapCount(), 0);

    for (int64_t n : {2, 5, 9}) bitmap.RecordBitmapSet(RecordNo(n));
    // The number of a record is the count of set bits up to and including its own. With 2, 5 and 9
    // set, 5 gives 2, the unset 6 gives 2 as well, and 1 gives 0. Bit 21 lies outside the 21 bits
    // and raises.
    EXPECT_EQ(bitmap.RecordBitmapNoOfRecord(RecordNo(5)), 2);
    EXPECT_EQ(bitmap.RecordBitmapNoOfRecord(RecordNo(6)), 2);
    EXPECT_EQ(bitmap.RecordBitmapNoOfRecord(RecordNo(1)), 0);
    EXPECT_EQ(NativeErrorOf([&] { bitmap.RecordBitmapNoOfRecord(RecordNo(21)); }), 10429);

    KVXRecordId id;
    // The way back counts from 1, so 3 leads to the third set bit, 9. Numbers below 1 or above the
    // 3 set bits raise.
    bitmap.RecordBitmapGotoNo(id, 3);
    EXPECT_EQ(id, RecordNo(9));
    for (int64_t k : {int64_t{0}, int64_t{-1}, int64_t{4}}) {
        std::string message;
        EXPECT_EQ(NativeErrorOf([&] { bitmap.RecordBitmapGotoNo(id, k); }, &message), 10428) << k;
        EXPECT_EQ(message.rfind("Invalid bit no = ", 0), 0u);
    }

    // One step through the bits 2, 5 and 9. From an edge the origin is ignored, and forward gives
    // the first set bit, backward the last. An origin beyond the bits, 40, finds nothing forward
    // but still finds 9 backward.
    struct Move {
        bool fromEdge, forward;
        int64_t from;
        bool found;
        int64_t to;
    };
    const std::vector<Move> moves = {
        {true, true, 0, true, 2},   {true, false, 0, true, 9},  {false, true, 2, true, 5},
        {false, true, 9, false, 0}, {false, false, 2, false, 0}, {false, false, 9, true, 5},
        {false, true, 40, false, 0}, {false, false, 40, true, 9},
    };
    for (const auto& m : moves) {
        // An ID that none of the moves can give, so a search without a result is seen to leave its
        // output as it was.
        KVXRecordId out{-7, 7};
        EXPECT_EQ(bitmap.RecordBitmapNextSet(m.fromEdge, m.forward, out, RecordNo(m.from)), m.found);
        EXPECT_EQ(out, m.found ? RecordNo(m.to) : (KVXRecordId{-7, 7}));
    }

    // With every bit set, numbers map straight to bits.
    bitmap.RecordBitmapSetAll();
    EXPECT_EQ(bitmap.RecordBitmapCount(), 21);
    EXPECT_EQ(bitmap.RecordBitmapNoOfRecord(RecordNo(14)), 15);
    bitmap.RecordBitmapGotoNo(id, 15);
    EXPECT_EQ(id, RecordNo(14));

    // In index-position mode a record ID cannot be placed: the bitmap starts again.
    bitmap.Complete = true;
    bitmap.IndexPositionMode = true;
    bitmap.RecordBitmapSet(RecordNo(3));
    EXPECT_FALSE(bitmap.Complete);
    EXPECT_EQ(bitmap.Bits.BitCount(), 0);
}

TEST(RecordBitmap, KeyPathNumbering) {
    FakeNumbering table;
    TKVXRecordBitmap bitmap(&table);
    bitmap.IndexPositionMode = true;
    TKVXKeyPath path;
    table.SetKeyPathPosition(1, path, 7);
    EXPECT_FALSE(bitmap.RecordBitmapTestByPath(1, path));
    bitmap.RecordBitmapSetByPath(1, path);
    EXPECT_TRUE(bitmap.RecordBitmapTestByPath(1, path));
    // Entry 3 sets a lower bit than the 7 already there, so its number is 1: numbers follow bit
    // order, not the order of setting.
    table.SetKeyPathPosition(1, path, 3);
    bitmap.RecordBitmapSetByPath(1, path);
    EXPECT_EQ(bitmap.RecordBitmapNoOfPath(1, path), 1);

    TKVXKeyPath found;
    ASSERT_TRUE(bitmap.RecordBitmapNextSetByPath(false, true, 1, found, path));
    EXPECT_EQ(found.Levels[0].EntryNo, 7);
    // The same path serves as origin and as output. Nothing is set after 7, so it must keep 7.
    EXPECT_FALSE(bitmap.RecordBitmapNextSetByPath(false, true, 1, found, found));
    EXPECT_EQ(found.Levels[0].EntryNo, 7);
    bitmap.RecordBitmapGotoNoByPath(1, found, 1);
    EXPECT_EQ(found.Levels[0].EntryNo, 3);
    bitmap.RecordBitmapClearByPath(1, found);
    EXPECT_EQ(bitmap.RecordBitmapCount(), 1);
}

// Taking back a range where none, no walk and no bitmap bits are set is passed over in line,
// dropping only the filter walk's note. Random ranges set and taken back, bitmaps grown, made
// complete and reset, walks made and filter walks noted, must leave after every take-back what
// the whole step leaves: the ends, the walks, the bitmap and the change mark.
TEST(CursorRangeCancel, BareCancelsLeaveWhatTheWholeStepLeaves) {
    struct Restore {
        // The switch is static, shared by every cursor, so it goes back to true however the test
        // ends.
        ~Restore() { TKVXCursor::CancelsBareRangeInLine = true; }
    } const restore;
    // Plays the same steps with the switch on or off and returns one line of state per take-back.
    // The seed is fixed, so both runs draw alike as long as their states agree; some draws depend
    // on the state, so a difference can also shift the steps after it.
    auto play = [](bool inLine) {
        TKVXCursor::CancelsBareRangeInLine = inLine;
        // Declared before the cursor so that it outlives the bitmaps that point to it.
        FakeNumbering table;
        BareCursor cursor;
        uint8_t keys[2][8] = {};
        quortest::SplitMix rng(23);
        auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
        std::string states;
        for (int32_t step = 0; step < 4000; ++step) {
            // Draws 0 to 6 work on the state; 7 and 8 both fall to default, so about two steps in
            // nine are take-backs.
            switch (pick(9)) {
            case 0:
                cursor.SetRange(pick(2) ? keys[0] : nullptr, pick(2) ? keys[1] : nullptr, pick(2) == 0,
                                pick(2) == 0, 1, 1);
                break;
            case 1:
                if (!cursor.FilterBitmap) cursor.FilterBitmap = std::make_unique<TKVXRecordBitmap>(&table);
                else cursor.FilterBitmap.reset();
                break;
            case 2:
                if (cursor.FilterBitmap) cursor.FilterBitmap->RecordBitmapSetSize(pick(3) * 20);
                break;
            case 3:
                if (cursor.FilterBitmap) cursor.FilterBitmap->Complete = pick(2) == 0;
                break;
            case 4:
                // An empty bitmap would make pick divide by zero. The drawn number stays below the
                // bit count, so setting it never grows the bitmap.
                if (cursor.FilterBitmap && cursor.FilterBitmap->Bits.BitCount() > 0)
                    cursor.FilterBitmap->RecordBitmapSet(RecordNo(pick(cursor.FilterBitmap->Bits.BitCount())));
                break;
            case 5:
                if (!cursor.RangeWalk) cursor.RangeWalk = cursor.NewRangeWalk();
                break;
            case 6:
                cursor.FilterWalk = {&table, pick(2) ? &cursor : nullptr, pick(3), pick(2) == 0};
                break;
            default: {
                // Has to be taken before CancelRange, which changes what it looks at.
                const bool bare = !cursor.CursorHasRangeSet() && !cursor.RangeWalk &&
                                  (!cursor.FilterBitmap || cursor.FilterBitmap->RecordBitmapBare());
                states += bare ? "bare " : "set ";
                cursor.CancelRange();
                const TKVXRecordBitmap* bitmap = cursor.FilterBitmap.get();
                // Pointers are dumped only as set or null, since their addresses may differ
                // between the two runs. Touches is the change mark, so an extra or a missing touch
                // shows as well.
                states += std::to_string(cursor.RangeStart != nullptr) + std::to_string(cursor.RangeEnd != nullptr) +
                          std::to_string(cursor.FilterWalk.Filter != nullptr) +
                          std::to_string(cursor.FilterWalk.SecondFilter != nullptr) +
                          std::to_string(cursor.FilterWalk.IndexId) + std::to_string(cursor.FilterWalk.Valid) +
                          std::to_string(cursor.RangeWalk != nullptr) +
                          std::to_string(cursor.SpareRangeWalk != nullptr) + " " +
                          (bitmap ? std::to_string(bitmap->Complete) + std::to_string(bitmap->Bits.BitCount()) + "/" +
                                        std::to_string(bitmap->Bits.SetBitCount()) +
                                        std::to_string(bitmap->Bits.Bits() != nullptr)
                                  : std::string("-")) +
                          " " + std::to_string(cursor.Touches()) + "\n";
            }
            }
        }
        return states;
    };
    const std::string inLine = play(true);
    const std::string whole = play(false);
    EXPECT_EQ(inLine, whole);
    // Take-backs of bare cursors and of cursors with something set were both met.
    EXPECT_NE(inLine.find("bare "), std::string::npos);
    EXPECT_NE(inLine.find("set "), std::string::npos);
}

} // namespace
