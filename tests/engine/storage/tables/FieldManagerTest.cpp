// The field manager: record layouts and their conversion, record comparison, defaults,
// autoincrement counters with their limits and the session's last values; the record-buffer
// field routines; the session's named objects.
#include "TablesTestSupport.h"

#include "engine/storage/tables/KVXBaseEngineFields.h"
#include "engine/storage/values/KVXExtended.h"
#include "engine/storage/file/KVXPage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>

using namespace tablestest;

namespace {

// ID AUTOINC, NAME VARCHAR(10), MEMO, QTY SMALLINT.
class FieldManagerTest : public ::testing::Test {
protected:
    // The definitions are local and end with this method, so the tests read the manager's own
    // FieldDefs afterwards. The sizes and field order chosen here fix every offset and null-bit
    // value the fixture's tests spell out.
    void SetUp() override {
        TKVXFieldDefs defs;
        AddField(defs, "ID", kftAutoInc, 0, 101);
        AddField(defs, "NAME", kftString, 10, 102);
        AddField(defs, "MEMO", kftMemo, 0, 103);
        AddField(defs, "QTY", kftSmallInt, 0, 104);
        fm.FieldManagerCreate(defs);
    }
    Bytes Blank() const {
        Bytes r(static_cast<size_t>(fm.MemRecordSize()), 0);
        // Bit i of the first byte is the null flag of field i, so 0x0F marks all four fields null
        // over zeroed data.
        r[0] = 0x0F;
        return r;
    }

    TKVXBaseFieldManager fm{nullptr};
    NamedObjectSession session;
};

TEST_F(FieldManagerTest, LayoutsConvertBothWays) {
    const TKVXFieldDefs& d = fm.FieldDefs;
    // One bitmap byte comes first, then 4 bytes of ID (1 to 4), 11 of NAME (10 characters and a
    // terminator, 5 to 15), 10 of MEMO (16 to 25) and 2 of QTY, which makes 28. On disk MEMO takes
    // 6 bytes instead of 10, so QTY moves down from 26 to 22 and the record ends at 24.
    EXPECT_EQ(d.Items(0)->MemOffset, 1);
    EXPECT_EQ(d.Items(1)->MemOffset, 5);
    EXPECT_EQ(d.Items(2)->MemOffset, 16);
    EXPECT_EQ(d.Items(3)->MemOffset, 26);
    EXPECT_EQ(d.Items(3)->DiskOffset, 22);
    EXPECT_EQ(fm.MemRecordSize(), 28);
    EXPECT_EQ(fm.DiskRecordSize(), 24);

    Bytes memory(28);
    // Each byte gets a different value, 1 to 28, so a field copied from or to a wrong offset shows
    // up in the comparisons.
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(i + 1);
    memory[0] = 0x02; // NAME null
    Bytes stored(24, 0xEE);
    fm.RecordToDiskLayout(memory.data(), stored.data());
    EXPECT_EQ(stored[0], 0x02);
    // MEMO starts at 16 in both layouts because the fields before it are equally wide in each.
    // What is dropped is the 4 bytes after its 6-byte reference.
    EXPECT_EQ(std::memcmp(&stored[16], &memory[16], 6), 0); // the BLOB reference
    EXPECT_EQ(std::memcmp(&stored[22], &memory[26], 2), 0);

    Bytes back(28, 0xEE);
    fm.RecordFromDiskLayout(stored.data(), back.data());
    // The cached-value handle of the BLOB field is not stored: it comes back 0.
    EXPECT_EQ(Bytes(back.begin() + 22, back.begin() + 26), Bytes(4, 0));
    // The range includes NAME, whose null bit is set: the conversion carries the bytes of a null
    // field too and does not clear them.
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 22), Bytes(memory.begin(), memory.begin() + 22));
    EXPECT_EQ(Bytes(back.begin() + 26, back.end()), Bytes(memory.begin() + 26, memory.end()));
    // The two records differ at bytes 22 to 25, where memory holds 23 to 26 and the converted
    // record holds zeros. They count as equal because the handle is left out of the comparison.
    EXPECT_TRUE(fm.RecordsEqual(memory.data(), back.data()));
}

// Stored records of random tables of every field type, read into memory records full of other
// bytes: the copy in runs of neighbouring fields gives the bytes that zeroing the record and
// copying field by field gives; and memory records written in runs into stored ones full of
// other bytes give the stored bytes of the field-by-field write.
TEST(FieldLayouts, ReadingInRunsGivesTheFieldByFieldRecord) {
    const KVXFieldType types[] = {kftChar,    kftString,   kftWideString, kftShortInt, kftSmallInt, kftInteger,
                                  kftLargeInt, kftByte,    kftWord,       kftCardinal, kftAutoInc,  kftSingle,
                                  kftFloat,   kftExtended, kftLogical,    kftCurrency, kftDate,     kftTime,
                                  kftDateTime, kftTimeStamp, kftBytes,    kftVarBytes, kftBlob,     kftGraphic,
                                  kftMemo,    kftWideMemo, kftGuid};
    // The fixed seed gives the same tables and bytes on each run, so a failing table number can be
    // reproduced.
    std::mt19937 random(77);
    // Counts the fields with different memory and disk widths, so that the test cannot pass on
    // tables that contain none of them.
    int32_t widened = 0;
    // One manager given every table in turn: its runs follow each new layout.
    TKVXBaseFieldManager kept(nullptr);
    for (int table = 0; table < 200; ++table) {
        TKVXFieldDefs defs;
        // From 1 to 40 fields: beyond 8 the null flags no longer fit one byte, so the start of the
        // data moves as well.
        const int fields = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < fields; ++i) {
            const KVXFieldType type = types[random() % std::size(types)];
            // These types take their width from the declared size, 1 to 60 here; the others are
            // added with size 0.
            const bool sized = type == kftChar || type == kftString || type == kftWideString || type == kftBytes ||
                               type == kftVarBytes;
            AddField(defs, "F" + std::to_string(i), type, sized ? 1 + static_cast<int32_t>(random() % 60) : 0,
                     100 + i);
        }
        TKVXBaseFieldManager fm(nullptr);
        fm.FieldManagerCreate(defs);
        for (int32_t i = 0; i < fm.FieldDefs.Count(); ++i)
            if (fm.FieldDefs.Items(i)->MemDataSize != fm.FieldDefs.Items(i)->DiskDataSize) ++widened;
        Bytes stored(static_cast<size_t>(fm.DiskRecordSize()));
        // The bitmap bytes are random too, so null and non-null fields are mixed and the copies
        // must agree for both.
        for (uint8_t& b : stored) b = static_cast<uint8_t>(random());
        // The two buffers start with different fill bytes. A byte that neither copy writes stays
        // 0xEE in one and 0x11 in the other, so equality also proves that every byte of the record
        // is written.
        Bytes runs(static_cast<size_t>(fm.MemRecordSize()), 0xEE), byField(runs.size(), 0x11);
        fm.RecordFromDiskLayout(stored.data(), runs.data());
        fm.RecordFromDiskLayoutByField(stored.data(), byField.data());
        ASSERT_EQ(runs, byField) << "table " << table;
        // The manager still holds the previous table's layout here. Runs left over from it would
        // copy to the wrong places and make this record differ from the one of the fresh manager.
        kept.FieldManagerCreate(defs);
        Bytes again(runs.size(), 0x77);
        kept.RecordFromDiskLayout(stored.data(), again.data());
        ASSERT_EQ(again, byField) << "table " << table;
        ASSERT_EQ(kept.MemRecordSize(), defs.MemRecordSize()) << "table " << table;
        // The switch is static and so shared by all managers. It goes back to false before the
        // assertion, because a failed ASSERT leaves the test at once and would otherwise leave it
        // on for later tests.
        TKVXBaseFieldManager::PlainLayoutCopy = true;
        Bytes plain(runs.size(), 0x5A);
        fm.RecordFromDiskLayout(stored.data(), plain.data());
        TKVXBaseFieldManager::PlainLayoutCopy = false;
        ASSERT_EQ(plain, byField) << "table " << table;
        Bytes memory(runs.size());
        for (uint8_t& b : memory) b = static_cast<uint8_t>(random());
        // Different fills again, this time for the stored form: a gap left by either way of
        // writing would make the buffers differ.
        Bytes written(stored.size(), 0xEE), writtenByField(stored.size(), 0x11);
        fm.RecordToDiskLayout(memory.data(), written.data());
        // With the switch on, the same method supplies the reference result for the write, where
        // the read above had a separate field-by-field method.
        TKVXBaseFieldManager::PlainLayoutCopy = true;
        fm.RecordToDiskLayout(memory.data(), writtenByField.data());
        TKVXBaseFieldManager::PlainLayoutCopy = false;
        ASSERT_EQ(written, writtenByField) << "table " << table;
    }
    // Fields whose memory form is wider than their stored one were met (their tails are zeroed).
    EXPECT_GT(widened, 0);
}

TEST_F(FieldManagerTest, RecordsEqualComparesBitmapsAndStoredBytes) {
    Bytes a = Blank();
    // NAME starts at offset 5, so this puts its terminator at 7 and a stray 'x' at 8. The null bit
    // of NAME stays set.
    std::memcpy(&a[5], "ab\0x", 4);
    Bytes b = a;
    EXPECT_TRUE(fm.RecordsEqual(a.data(), b.data()));
    b[8] = 'y'; // after the text's terminator
    // As text both values are "ab", and the field is null in both records, yet they differ: the
    // comparison looks at the field's bytes, not at its value.
    EXPECT_FALSE(fm.RecordsEqual(a.data(), b.data()));
    b = a;
    b[22] = 9; // the BLOB field's handle
    EXPECT_TRUE(fm.RecordsEqual(a.data(), b.data()));
    b = a;
    // 0x0D clears bit 1, so NAME is null in one record and not in the other while all data bytes
    // match. The bitmap alone must make them unequal.
    b[0] = 0x0D;
    EXPECT_FALSE(fm.RecordsEqual(a.data(), b.data()));
}

TEST_F(FieldManagerTest, DefaultsAreConvertedToTheirFieldAndClearTheNullBit) {
    TKVXFieldDefs defs;
    // Works on a copy, since the changed definitions are handed back to the same manager below.
    defs.Assign(fm.FieldDefs);
    defs.Items(1)->DefaultValue.VariantFromString("x");
    defs.Items(3)->DefaultValue.SetAsInt64(-7); // a 64-bit literal for a 16-bit column
    // A default on a BLOB field is accepted by the manager but not applied: the checks below
    // expect the field to stay null with its 10 bytes zero.
    defs.Items(2)->DefaultValue.VariantFromString("memo text");
    fm.FieldManagerCreate(defs);
    Bytes r = Blank();
    fm.InitRecordDefaults(&session, r.data());
    // From 0x0F the defaults clear bit 1 (NAME) and bit 3 (QTY), which leaves bits 0 and 2, that
    // is 0x05.
    EXPECT_EQ(r[0], 0x05); // NAME and QTY set; ID and the BLOB stay null
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&r[5])), "x");
    EXPECT_EQ(kvxle::GetI16(&r[26]), -7);
    EXPECT_EQ(Bytes(r.begin() + 16, r.begin() + 26), Bytes(10, 0));

    // A default that copies no bytes still makes the field non-null.
    defs.Items(1)->DefaultValue.SetBuffer("", 1, btString, true);
    // A null default leaves its field alone, so QTY keeps its null bit and only bit 1 is cleared:
    // 0x0F becomes 0x0D.
    defs.Items(3)->DefaultValue.SetNull();
    fm.FieldManagerCreate(defs);
    r = Blank();
    // Constant defaults like these need no session, so null is accepted here.
    fm.InitRecordDefaults(nullptr, r.data());
    EXPECT_EQ(r[0], 0x0D);
    EXPECT_EQ(Bytes(r.begin() + 5, r.begin() + 16), Bytes(11, 0));
}

TEST_F(FieldManagerTest, DefaultsLargerThanTheirFieldAreRefused) {
    TKVXFieldDefs defs;
    defs.Assign(fm.FieldDefs);
    defs.Items(1)->DefaultValue.VariantFromString("0123456789A"); // 11 characters in VARCHAR(10)
    // The length is checked when the definitions are given to the manager, before any record is
    // built.
    EXPECT_EQ(NativeErrorOf([&] { fm.FieldManagerCreate(defs); }), 20056);

    // Definitions that reached the manager without the check still never overrun a record.
    TKVXBaseFieldManager unchecked(nullptr);
    // Assigning the definitions and computing the layout directly goes around the check in
    // FieldManagerCreate, so the oversized default reaches InitRecordDefaults.
    unchecked.FieldDefs.Assign(defs);
    unchecked.FieldManagerCalcLayout();
    Bytes r = Blank();
    // Eight guard bytes follow the 28-byte record; they must still be 0xAB after the refused call.
    r.resize(r.size() + 8, 0xAB);
    EXPECT_EQ(NativeErrorOf([&] { unchecked.InitRecordDefaults(nullptr, r.data()); }), 20056);
    // The refusal comes before anything is copied: the 11 bytes of NAME are still zero, with no
    // truncated text in them.
    EXPECT_EQ(Bytes(r.begin() + 5, r.begin() + 16), Bytes(11, 0));
    EXPECT_EQ(Bytes(r.end() - 8, r.end()), Bytes(8, 0xAB));

    // Exactly 10 characters is the longest default that fits. An exception here would fail the
    // test.
    defs.Items(1)->DefaultValue.VariantFromString("0123456789");
    fm.FieldManagerCreate(defs);
}

// One step of an autoincrement sequence: a generated value (expected) or an explicit one.
struct Step {
    bool isExplicit;
    int64_t value;
    int32_t error = 0; // the code a generated value raises instead
};
// Shorthand for the step lists: Gen expects a generated value, Exp stores an explicit one, Fails
// expects an error code. The value 0 in Fails is a filler, as the loop skips the value checks
// after an expected error.
Step Gen(int64_t want) { return {false, want}; }
Step Exp(int64_t value) { return {true, value}; }
Step Fails(int32_t code) { return {false, 0, code}; }

struct AutoincCase {
    const char* name;
    KVXFieldType type;
    // The initial value is the counter before the first step, not the first result: initial 10
    // with increment 5 gives 15, then 20.
    int64_t initial, increment, minValue, maxValue;
    // A cycled counter goes on from minValue after its limit, so limits 1 and 3 give 1, 2, 3, 1,
    // 2; one that is not cycled raises 20160.
    bool cycled;
    std::vector<Step> steps;
};

// The effective limit is the smaller of maxValue and what the field type holds, so a byte stops at
// 255 even with INT64_MAX. Explicit values are read with the signedness of the type: -1 in a
// shortint must not count as 255 and push the counter up, while 200 in a byte must. An explicit
// value below the counter changes nothing: after 101, storing 50 is followed by 102.
TEST(Autoincrement, SequencesFollowStartStepLimitsAndExplicitValues) {
    const std::vector<AutoincCase> cases = {
        {"counts from the start", kftAutoInc, 0, 1, 0, INT64_MAX, false, {Gen(1), Gen(2), Gen(3)}},
        {"step 0 counts by 1", kftAutoInc, 0, 0, 0, INT64_MAX, false, {Gen(1), Gen(2)}},
        {"start and step", kftAutoIncInteger, 10, 5, 0, INT64_MAX, false, {Gen(15), Gen(20)}},
        {"explicit values push forward only", kftAutoInc, 0, 1, 0, INT64_MAX, false,
         {Exp(100), Gen(101), Exp(50), Gen(102)}},
        {"maximum", kftAutoInc, 0, 1, 0, 3, false, {Gen(1), Gen(2), Gen(3), Fails(20160)}},
        {"cycled", kftAutoInc, 0, 1, 1, 3, true, {Gen(1), Gen(2), Gen(3), Gen(1), Gen(2)}},
        {"maximum 0 is no limit", kftAutoInc, 1000, 1, 0, 0, false, {Gen(1001)}},
        {"64-bit counters wrap", kftAutoIncLargeInt, INT64_MAX - 1, 1, 0, 0, false, {Gen(INT64_MAX), Gen(INT64_MIN)}},
        {"negative explicit smallint", kftAutoIncSmallInt, 0, 1, 0, INT64_MAX, false, {Exp(-5), Gen(1)}},
        {"negative counters", kftAutoIncInteger, -10, 1, 0, INT64_MAX, false, {Exp(-3), Gen(-2)}},
        {"negative explicit shortint", kftAutoIncShortInt, 0, 1, 0, INT64_MAX, false, {Exp(-1), Gen(1)}},
        {"unsigned explicit byte", kftAutoIncByte, 0, 1, 0, INT64_MAX, false, {Exp(200), Gen(201)}},
        {"byte ends at 255", kftAutoIncByte, 253, 1, 0, INT64_MAX, false, {Gen(254), Gen(255), Fails(20160)}},
        {"cycled byte", kftAutoIncByte, 254, 1, 1, INT64_MAX, true, {Gen(255), Gen(1)}},
        {"word ends at 65535", kftAutoIncWord, 65534, 1, 0, INT64_MAX, false, {Gen(65535), Fails(20160)}},
        {"unsigned explicit cardinal", kftAutoIncCardinal, 0, 1, 0, INT64_MAX, false,
         {Exp(4000000000LL), Gen(4000000001LL)}},
    };
    for (const auto& c : cases) {
        TKVXFieldDefs defs;
        // The sequence attributes are set before FieldManagerCreate, which takes the counter's
        // start from them.
        TKVXFieldDef* f = AddField(defs, "X", c.type, 0, 55);
        f->InitialValue = c.initial;
        f->Increment = c.increment;
        f->MinValue = c.minValue;
        f->MaxValue = c.maxValue;
        f->Cycled = c.cycled;
        TKVXBaseFieldManager fm(nullptr);
        fm.FieldManagerCreate(defs);
        NamedObjectSession session;
        const TKVXFieldDef* field = fm.FieldDefs.Items(0);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            // A zero bitmap means the field is not null, which is how an explicit value is told
            // from a request to generate one.
            Bytes record(static_cast<size_t>(fm.MemRecordSize()), 0);
            if (s.isExplicit) {
                const auto v = static_cast<uint64_t>(s.value);
                // Writes the low bytes first, as many as the field is wide: -5 in a 2-byte field
                // becomes FB FF.
                for (int32_t b = 0; b < field->MemDataSize; ++b)
                    record[static_cast<size_t>(1 + b)] = static_cast<uint8_t>(v >> (8 * b));
            } else {
                // The null flag of field 0 asks for a generated value.
                record[0] = 1;
            }
            std::string message;
            const int32_t code = NativeErrorOf([&] { fm.AssignAutoincValues(session, record.data()); }, &message);
            EXPECT_EQ(code, s.error) << c.name << ", step " << i;
            if (s.error) {
                // rfind with position 0 can match only at the start, so this tests the beginning
                // of the message and allows more text after it.
                EXPECT_EQ(message.rfind("Autoinc max value exceeded for field 'X'", 0), 0u) << message;
                continue;
            }
            // An explicit value has no result to check here; its effect on the counter shows in
            // the next generated step.
            if (s.isExplicit) continue;
            // Generating a value must also clear the null flag, or the new number would still read
            // as null.
            EXPECT_EQ(record[0], 0) << c.name << ", step " << i;
            int64_t stored = 0;
            std::memcpy(&stored, &record[1], static_cast<size_t>(field->MemDataSize));
            if (field->MemDataSize < 8 && field->BaseType != btByte && field->BaseType != btWord &&
                field->BaseType != btCardinal) {
                // The bytes were copied into a zeroed 64-bit number, so a negative value of a
                // narrower signed type must have its sign extended. For 4 bytes the shift is 32:
                // 0xFFFFFFFE goes up and comes back as -2. The unsigned types are left out, as a
                // byte of 255 would turn into -1. The left shift is done unsigned to avoid signed
                // overflow.
                const int shift = 64 - 8 * field->MemDataSize;
                stored = static_cast<int64_t>(static_cast<uint64_t>(stored) << shift) >> shift;
            }
            EXPECT_EQ(stored, s.value) << c.name << ", step " << i;
            EXPECT_EQ(fm.GetSequenceLastValue(session, 0), s.value) << c.name << ", step " << i;
        }
    }
}

TEST(Autoincrement, SessionsRememberTheirLastValues) {
    TKVXFieldDefs defs;
    AddField(defs, "A", kftAutoInc, 0, 7);
    AddField(defs, "B", kftInteger, 0, 8);
    TKVXBaseFieldManager fm(nullptr);
    fm.FieldManagerCreate(defs);
    NamedObjectSession session;
    std::string message;
    // A session has no last value until it has drawn one itself, whatever the table's counter
    // holds.
    EXPECT_EQ(NativeErrorOf([&] { fm.GetSequenceLastValue(session, 0); }, &message), 30012);
    EXPECT_EQ(message.rfind("No SequenceLastValue in session for sequence 'A'. Call GetNextVal first", 0), 0u);
    // This call both advances the counter and records the result in the session. The second call
    // replaces the recorded value, so the session still holds one object.
    EXPECT_EQ(fm.StoreSequenceLastValue(session, 0), 1);
    EXPECT_EQ(fm.StoreSequenceLastValue(session, 0), 2);
    EXPECT_EQ(session.NamedObjectCount(), 1);
    EXPECT_EQ(fm.GetSequenceLastValue(session, 0), 2);

    NamedObjectSession other;
    EXPECT_EQ(NativeErrorOf([&] { fm.GetSequenceLastValue(other, 0); }), 30012);
    // The counter belongs to the manager and is shared, so the other session continues with 3; the
    // remembered value belongs to each session, so the first one still reads 2.
    EXPECT_EQ(fm.StoreSequenceLastValue(other, 0), 3);
    EXPECT_EQ(fm.GetSequenceLastValue(session, 0), 2);

    // There are two fields, so index 2 is past the last field. With the counter list cut to one
    // entry, index 1 is a valid field without a counter, which has its own code.
    EXPECT_EQ(NativeErrorOf([&] { fm.NextAutoincValue(2); }), 30402);
    fm.AutoincCounters.resize(1);
    EXPECT_EQ(NativeErrorOf([&] { fm.NextAutoincValue(1); }), 30403);

    // Emptying the table starts every counter again at its initial value.
    fm.FieldDefs.Items(0)->InitialValue = 40;
    fm.FieldManagerResetAutoinc();
    // The list is rebuilt with one entry per field, although it was cut to one above. The plain
    // integer field B has an entry too, so counters can be indexed by field number.
    EXPECT_EQ(fm.AutoincCounters, (std::vector<int64_t>{40, 0}));
}

TEST(Autoincrement, CounterSectionOfTheHeader) {
    TKVXFieldDefs defs;
    AddField(defs, "A", kftAutoInc);
    AddField(defs, "B", kftAutoIncLargeInt);
    TKVXBaseFieldManager fm(nullptr);
    fm.FieldManagerCreate(defs);
    fm.AutoincCounters = {-2, 0x0102030405060708LL};
    Bytes buffer(30, 0xCC);
    // A start other than 0 shows that the section is written at the offset and that the offset is
    // moved forward by its length.
    int32_t offset = 3;
    fm.FieldManagerSaveAutoinc(buffer.data(), static_cast<int32_t>(buffer.size()), offset);
    EXPECT_EQ(offset, 3 + 4 + 16);
    // The section is a 4-byte count followed by 8 bytes per counter, low byte first: 4 + 16 = 20
    // bytes, from 3 to 22.
    Bytes want = ByteWriter().I32(2).I64(-2).I64(0x0102030405060708LL).out;
    EXPECT_EQ(Bytes(buffer.begin() + 3, buffer.begin() + 23), want);

    TKVXBaseFieldManager loaded(nullptr);
    offset = 3;
    // This manager has no field definitions, so the number of counters comes from the stored
    // count.
    loaded.FieldManagerLoadAutoinc(buffer.data(), static_cast<int32_t>(buffer.size()), offset);
    EXPECT_EQ(offset, 23);
    EXPECT_EQ(loaded.AutoincCounters, fm.AutoincCounters);

    // A section that does not fit its buffer.
    offset = 3;
    // The section needs the bytes up to index 22, so a buffer size of 22 is one byte short.
    EXPECT_EQ(NativeErrorOf([&] { fm.FieldManagerSaveAutoinc(buffer.data(), 22, offset); }), 20164);
    offset = 3;
    EXPECT_EQ(NativeErrorOf([&] { loaded.FieldManagerLoadAutoinc(buffer.data(), 22, offset); }), 20164);
    // The count 0x10000000 times 8 bytes is 0x80000000, which no longer fits a signed 32-bit size.
    // The section must be refused even so, and not pass as small or negative.
    kvxle::PutI32(&buffer[3], 0x10000000);
    offset = 3;
    EXPECT_EQ(NativeErrorOf([&] { loaded.FieldManagerLoadAutoinc(buffer.data(), 30, offset); }), 20164);
}

TEST(FieldManagerBlobs, FirstBlobFieldNeedsABlockSize) {
    TKVXBaseFieldManager fm(nullptr);
    AddField(fm.FieldDefs, "A", kftInteger);
    // With no BLOB field there is no block size to check, and the result is false without an
    // error.
    EXPECT_FALSE(fm.FieldManagerCheckBlobs());
    AddField(fm.FieldDefs, "M", kftMemo)->BlobBlockSize = 0;
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { fm.FieldManagerCheckBlobs(); }, &message), 10421);
    EXPECT_EQ(message.rfind("BLOB block size should be > 0 for field M", 0), 0u);
    fm.FieldDefs.Items(1)->BlobBlockSize = 100;
    AddField(fm.FieldDefs, "G", kftBlob)->BlobBlockSize = 0; // only the first BLOB field counts
    EXPECT_TRUE(fm.FieldManagerCheckBlobs());
}

TEST(RecordFieldData, ValuesMoveBetweenRecordAndFrameworkBuffers) {
    TKVXFieldDefs defs;
    AddField(defs, "S", kftShortInt);
    AddField(defs, "C", kftCardinal);
    AddField(defs, "F", kftSingle);
    AddField(defs, "E", kftExtended);
    AddField(defs, "T", kftString, 5);
    AddField(defs, "W", kftWideString, 3);
    defs.CalcOffsets();
    Bytes record(static_cast<size_t>(defs.MemRecordSize()), 0);
    // Six fields fit one bitmap byte, and 0x3F marks all of them null. Each successful read below
    // therefore also shows that the preceding write cleared the flag.
    record[0] = 0x3F;
    uint8_t in[16] = {};
    uint8_t out[16] = {};

    // The framework buffer is wider than the record for small types: a shortint travels as 16
    // bits, a cardinal as 64 bits, and single and extended both as a double.
    kvxle::PutI16(in, -3);
    SetRecordFieldData(0, defs, in, record.data());
    EXPECT_EQ(static_cast<int8_t>(record[1]), -3);
    ASSERT_TRUE(GetRecordFieldData(0, defs, out, record.data()));
    EXPECT_EQ(kvxle::GetI16(out), -3);

    // 4000000000 is above the signed 32-bit maximum, so it survives the round trip only if the
    // field is widened without a sign.
    kvxle::PutU64(in, 4000000000ULL);
    SetRecordFieldData(1, defs, in, record.data());
    ASSERT_TRUE(GetRecordFieldData(1, defs, out, record.data()));
    EXPECT_EQ(kvxle::GetU64(out), 4000000000ULL);

    // 1.5 has an exact form in single, double and extended, so the results can be compared with ==
    // and no tolerance.
    kvxle::PutF64(in, 1.5);
    SetRecordFieldData(2, defs, in, record.data());
    SetRecordFieldData(3, defs, in, record.data());
    ASSERT_TRUE(GetRecordFieldData(2, defs, out, record.data()));
    EXPECT_EQ(kvxle::GetF64(out), 1.5);
    EXPECT_EQ(static_cast<double>(DecodeExtended80(&record[static_cast<size_t>(defs.Items(3)->MemOffset)])), 1.5);
    ASSERT_TRUE(GetRecordFieldData(3, defs, out, record.data()));
    EXPECT_EQ(kvxle::GetF64(out), 1.5);

    // An empty text is stored as null; a nil destination only tests for null.
    SetRecordFieldData(4, defs, "abc\0\0", record.data());
    EXPECT_TRUE(GetRecordFieldData(4, defs, nullptr, record.data()));
    SetRecordFieldData(4, defs, "\0\0\0\0\0", record.data());
    EXPECT_FALSE(GetRecordFieldData(4, defs, out, record.data()));
    // The first 16-bit character is zero and an 'x' follows: emptiness is decided by the first
    // character, not by the whole buffer being zero.
    const uint8_t wideEmpty[8] = {0, 0, 'x', 0};
    SetRecordFieldData(5, defs, wideEmpty, record.data());
    EXPECT_FALSE(GetRecordFieldData(5, defs, nullptr, record.data()));
    // A null source makes the field null, even though it held -3 before.
    SetRecordFieldData(0, defs, nullptr, record.data());
    EXPECT_FALSE(GetRecordFieldData(0, defs, out, record.data()));

    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { GetRecordFieldData(6, defs, out, record.data()); }, &message), 10000);
    EXPECT_EQ(message.rfind("Invalid field number - FieldNo = 6, FieldCount = 6", 0), 0u);
    // Reading and writing report the same bad field number with different codes, 10000 and 10004.
    EXPECT_EQ(NativeErrorOf([&] { SetRecordFieldData(6, defs, in, record.data()); }), 10004);
    EXPECT_EQ(NativeErrorOf([&] { GetRecordFieldData(0, defs, out, nullptr); }), 10003);
    EXPECT_TRUE(BuffersEqual("ab", "ac", 1));
    EXPECT_FALSE(BuffersEqual("ab", "ac", 2));
    // Separate codes tell which of the two buffers was null.
    EXPECT_EQ(NativeErrorOf([&] { BuffersEqual(nullptr, "a", 1); }), 10122);
    EXPECT_EQ(NativeErrorOf([&] { BuffersEqual("a", nullptr, 1); }), 10123);
}

TEST(SessionNamedObjects, OneObjectPerIdAndNamesIgnoreCase) {
    NamedObjectSession session;
    EXPECT_EQ(session.FindNamedObject("x"), nullptr);
    EXPECT_EQ(session.FindNamedObjectById(1), nullptr);
    session.AddNamedObject(std::make_unique<TKVXSessionNamedObjectSequenceValue>(1, 10));
    // The session takes ownership of the object, and a second one with id 1 takes the place of the
    // first, so the count stays 1 and the value read is 20.
    session.AddNamedObject(std::make_unique<TKVXSessionNamedObjectSequenceValue>(1, 20));
    EXPECT_EQ(session.NamedObjectCount(), 1);
    // The cast relies on the object under id 1 having been created as a sequence value; the lookup
    // itself returns the base type.
    EXPECT_EQ(static_cast<TKVXSessionNamedObjectSequenceValue*>(session.FindNamedObjectById(1))->LastValue, 20);
    session.AddNamedObject(std::make_unique<TKVXSessionNamedObject>(-1, "abc"));
    session.AddNamedObject(std::make_unique<TKVXSessionNamedObject>(-1, "ABC"));
    // One object remains under id 1 and one for the two spellings of the name. The later spelling,
    // "ABC", is the one that is kept.
    EXPECT_EQ(session.NamedObjectCount(), 2);
    ASSERT_NE(session.FindNamedObject("Abc"), nullptr);
    EXPECT_EQ(session.FindNamedObject("Abc")->Name, "ABC");
}

} // namespace
