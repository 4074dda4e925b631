// Key paths (positions and their numbers) and key references (stored-key layout and order).
#include "BTreeTestSupport.h"

using namespace btreetest;

namespace {

// Entries run from the root down as (entry number, entry count). Pages are numbered upward from
// pageBase, so two paths built with the same base agree on their pages at each depth, which
// KeyPathCompare demands.
TKVXKeyPath PathOf(std::initializer_list<std::pair<int32_t, int32_t>> entries, int32_t pageBase = 10) {
    TKVXKeyPath p;
    int32_t page = pageBase;
    for (auto [entry, count] : entries) p.Push(page++, entry, count);
    return p;
}

// A position reads the path as a number in base (second argument + 1), root digit first, each
// digit being EntryNo + 1. With 9 the base is 10: entries 2 and 0 give digits 3 and 1, so 31.
TEST(BTreeKeyPath, PositionsAreExactDigitsAndComeBack) {
    EXPECT_EQ(KeyPathToPosition(PathOf({{0, 1}}), 9), 1);
    EXPECT_EQ(KeyPathToPosition(PathOf({{2, 5}, {0, 5}}), 9), 31);
    EXPECT_EQ(KeyPathToPosition(PathOf({{-1, 5}, {3, 5}}), 9), 4); // -1 is the digit 0

    // The way back recovers entry numbers only; a position holds no page numbers, so PageNo comes
    // back as -1.
    TKVXKeyPath back;
    KeyPathFromPosition(back, 31, 9);
    ASSERT_EQ(back.Count, 2);
    EXPECT_EQ(back.Levels[0].EntryNo, 2);
    EXPECT_EQ(back.Levels[1].EntryNo, 0);
    EXPECT_EQ(back.Levels[0].PageNo, -1);

    // Above 2^53 a floating-point power loses digits; the exact one keeps them.
    TKVXKeyPath deep;
    // Each digit is 4001 in base 4096, so five levels stay below 2^60 and fit a signed 64-bit
    // position.
    for (int i = 0; i < 5; ++i) deep.Push(i, 4000, 4001); // 4096^5 = 2^60
    const int64_t position = KeyPathToPosition(deep, 4095);
    KeyPathFromPosition(back, position, 4095);
    ASSERT_EQ(back.Count, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(back.Levels[i].EntryNo, 4000);

    // Eight digits in base 65536 would need up to 128 bits, so the conversion must raise an error
    // instead of wrapping.
    TKVXKeyPath huge;
    for (int i = 0; i < 8; ++i) huge.Push(i, 60000, 60001);
    ExpectNative(kKVXErrKeyPathPosition, [&] { KeyPathToPosition(huge, 65535); });
    // Position 0 has no digits and yields an empty path, also dropping the five levels that back
    // still holds.
    KeyPathFromPosition(back, 0, 9);
    EXPECT_EQ(back.Count, 0);
}

TEST(BTreeKeyPath, FractionCompareAndDepthLimit) {
    // Each level divides the share of the one above: 1/4 + (2/5)/4 = 0.25 + 0.1 = 0.35.
    EXPECT_DOUBLE_EQ(PathOf({{1, 4}, {2, 5}}).Fraction(), 0.35);
    EXPECT_EQ(KeyPathCompare(PathOf({{1, 4}, {2, 5}}), PathOf({{1, 4}, {3, 5}})), -1);
    // The first level that differs decides: 2 against 1 wins although the next level has 0 against
    // 3.
    EXPECT_EQ(KeyPathCompare(PathOf({{2, 4}, {0, 5}}), PathOf({{1, 4}, {3, 5}})), 1);
    EXPECT_EQ(KeyPathCompare(PathOf({{1, 4}}), PathOf({{1, 4}})), 0);
    // Only paths of equal depth over the same pages can be ordered; a different depth raises
    // 20051, a different page at one level 20052.
    ExpectNative(20051, [] { KeyPathCompare(PathOf({{1, 4}}), PathOf({{1, 4}, {0, 2}})); });
    ExpectNative(20052, [] { KeyPathCompare(PathOf({{1, 4}}, 10), PathOf({{1, 4}}, 11)); });

    TKVXKeyPath p;
    for (int i = 0; i < TKVXKeyPath::MaxLevels; ++i) p.Push(i, 0, 1);
    // A refused Push must leave the path as it was, hence the check of Count afterwards.
    ExpectNative(kKVXErrKeyPathTooDeep, [&] { p.Push(99, 0, 1); });
    EXPECT_EQ(p.Count, TKVXKeyPath::MaxLevels);
    TKVXKeyPath empty;
    ExpectNative(kKVXErrKeyPathLevel, [&] { empty.CurrentPage(); });
}

class RecordKeyRefTest : public testing::Test {
protected:
    RecordKeyRefTest() : table_({{"NAME", btString, 51}, {"QTY", btInteger, 4}}) {}

    std::vector<uint8_t> Row(const char* name, int32_t qty) {
        auto r = table_.NewRecord();
        if (name)
            table_.SetText(r, 0, name);
        else
            table_.SetNull(r, 0);
        table_.SetInt(r, 1, qty);
        return r;
    }

    // Serves both as the schema passed to Init and as the store that comparisons read records from
    // by record ID; Fetches counts those reads.
    RecordTable table_;
};

TEST_F(RecordKeyRefTest, LayoutOfTruncatedAndWholeColumns) {
    TKVXRecordKeyRef ref;
    KVXKeyColumnDef name{"NAME", false, false, 20}, qty{"QTY", true, false, 20};
    ref.Init({name, qty}, &table_);
    ASSERT_EQ(ref.Columns.size(), 2u);
    // A part is a null flag, the value bytes and any terminator: 1 + 20 + 2 = 23 for NAME, 1 + 4 =
    // 5 for QTY, which the limit of 20 doesn't touch. The full key keeps all 51 bytes of NAME: 52
    // + 5 = 57.
    EXPECT_EQ(ref.Columns[0].KeyPartSize, 23);
    EXPECT_EQ(ref.Columns[0].TermBytes, 2);
    EXPECT_EQ(ref.Columns[1].KeyOffset, 23);
    EXPECT_EQ(ref.Columns[1].KeyPartSize, 5);
    EXPECT_EQ(ref.KeySize, 28);
    EXPECT_EQ(ref.FullKeySize, 57);
    EXPECT_TRUE(ref.TruncatesColumns());

    auto row = Row("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0x01020304);
    std::vector<uint8_t> key(28, 0xEE);
    ref.BuildKey(row.data(), key.data());
    std::vector<uint8_t> want = {0};
    for (char c = 'A'; c <= 'T'; ++c) want.push_back(static_cast<uint8_t>(c));
    // Two terminator bytes, the null flag of QTY, then its value in little-endian order. QTY is
    // descending, yet its bytes are stored unchanged; direction only matters when comparing.
    for (uint8_t b : {0, 0, 0, 4, 3, 2, 1}) want.push_back(b);
    EXPECT_EQ(key, want);

    auto nullRow = Row(nullptr, 0);
    ref.BuildKey(nullRow.data(), key.data());
    EXPECT_EQ(key[0], 1);
    // The buffer still holds the previous key, so a null must clear the whole part behind its
    // flag, not just set the flag.
    EXPECT_EQ(std::count(key.begin() + 1, key.begin() + 23, 0), 22);

    TKVXRecordKeyRef bad;
    ExpectNative(20043, [&] { bad.Init({KVXKeyColumnDef{"PRICE", false, false, 20}}, &table_); });
    ExpectNative(20044, [&] { bad.Init({name}, nullptr); });
}

TEST_F(RecordKeyRefTest, TruncatedColumnsReadRecordsOnlyWhenStoredPartsAreFullAndEqual) {
    TKVXRecordKeyRef ref;
    ref.Init({KVXKeyColumnDef{"NAME", false, false, 20}}, &table_);
    ref.LeafValueSize = 6;
    auto ridA = Rid(1, 1), ridB = Rid(1, 2), ridShort = Rid(1, 3);
    auto a = Row("SHARED-PREFIX-OF-20-Alpha", 0), b = Row("SHARED-PREFIX-OF-20-Beta", 0);
    auto shortRow = Row("SHORT", 0);
    table_.Put(ridA.data(), a);
    table_.Put(ridB.data(), b);
    table_.Put(ridShort.data(), shortRow);

    std::vector<uint8_t> ka(23), kb(23), ks(23), ks2(23);
    ref.BuildKey(b.data(), kb.data());
    // Order matters: a null record ID below stands for the record of the latest BuildKey, so the
    // search key has to be built last.
    ref.BuildKey(a.data(), ka.data()); // the search key: its source record is a
    EXPECT_EQ(ref.CompareKeys(ka.data(), kb.data(), false, 0, nullptr, ridB.data()), 0);
    EXPECT_EQ(table_.Fetches, 0);
    // Both names share their first 20 characters, so the stored parts tie and the records decide:
    // "Alpha" sorts before "Beta".
    EXPECT_EQ(ref.CompareKeys(ka.data(), kb.data(), true, 0, nullptr, ridB.data()), -1);
    EXPECT_EQ(ref.CompareKeys(kb.data(), ka.data(), true, 0, ridB.data(), ridA.data()), 1);
    EXPECT_GT(table_.Fetches, 0);

    table_.Fetches = 0;
    ref.BuildKey(shortRow.data(), ks2.data());
    ref.BuildKey(shortRow.data(), ks.data());
    EXPECT_EQ(ref.CompareKeys(ks.data(), ks2.data(), true, 0, nullptr, ridShort.data()), 0);
    EXPECT_EQ(table_.Fetches, 0) << "a value that ends inside the stored part is never read again";

    auto gone = Rid(9, 9);
    // Building the short keys changed the source record, so the search key is built again. Its tie
    // with kb then forces a read of a record ID that was never put in the table.
    ref.BuildKey(a.data(), ka.data());
    ExpectNative(20170, [&] { ref.CompareKeys(ka.data(), kb.data(), true, 0, nullptr, gone.data()); });
}

TEST_F(RecordKeyRefTest, NullsSortFirstAscendingAndLastDescending) {
    for (bool descending : {false, true}) {
        TKVXRecordKeyRef ref;
        ref.Init({KVXKeyColumnDef{"QTY", descending, false, 20}}, &table_);
        auto nullRow = table_.NewRecord();
        table_.SetNull(nullRow, 1);
        auto five = Row("x", 5), seven = Row("x", 7);
        std::vector<uint8_t> kn(5), k5(5), k7(5);
        ref.BuildKey(nullRow.data(), kn.data());
        ref.BuildKey(five.data(), k5.data());
        ref.BuildKey(seven.data(), k7.data());
        // Descending reverses the place of nulls along with the values: null sorts before 5
        // ascending and after it descending.
        const int dir = descending ? -1 : 1;
        EXPECT_EQ(ref.CompareKeys(kn.data(), k5.data(), false, -1, nullptr, nullptr), -dir);
        EXPECT_EQ(ref.CompareKeys(k5.data(), k7.data(), false, -1, nullptr, nullptr), -dir);
        EXPECT_EQ(ref.CompareKeys(kn.data(), kn.data(), false, -1, nullptr, nullptr), 0);
    }
}

// A key is the same bytes whatever its buffer held before: for a lone column that fills the key
// (written over, not cleared first) as for the other layouts, with a value and with a null.
TEST_F(RecordKeyRefTest, KeysDoNotDependOnWhatTheirBufferHeld) {
    struct Case {
        std::vector<KVXKeyColumnDef> columns;
        std::vector<uint8_t> fiveBytes; // the key of Row("AB", 0x01020304), when it is a lone QTY
    };
    const KVXKeyColumnDef qty{"QTY", false, false, 20}, qtyDown{"QTY", true, false, 20}, name{"NAME", false, false, 4};
    const std::vector<Case> cases = {{{qty}, {0, 4, 3, 2, 1}}, {{qtyDown}, {0, 4, 3, 2, 1}}, {{name}, {}}, {{qty, name}, {}}};
    for (const Case& c : cases) {
        TKVXRecordKeyRef ref;
        ref.Init(c.columns, &table_);
        SCOPED_TRACE(ref.KeySize);
        auto row = Row("AB", 0x01020304);
        auto nullRow = Row(nullptr, 0);
        table_.SetNull(nullRow, 1);
        for (const auto* r : {&row, &nullRow}) {
            // Any byte that BuildKey leaves unwritten stays 0xEE in one buffer and 0 in the other,
            // so the comparison exposes it.
            std::vector<uint8_t> clean(static_cast<size_t>(ref.KeySize), 0), dirty(clean.size(), 0xEE);
            ref.BuildKey(r->data(), clean.data());
            ref.BuildKey(r->data(), dirty.data());
            EXPECT_EQ(dirty, clean);
            // Two equal buffers could still both be wrong, so the lone QTY keys are also checked
            // against fixed bytes, a null being flag 1 and four zeros.
            if (!c.fiveBytes.empty()) {
                EXPECT_EQ(clean, r == &row ? c.fiveBytes : std::vector<uint8_t>({1, 0, 0, 0, 0}));
            }
        }
    }
}

TEST(BTreeKeyRef, PageKeysAndRecordIdsCompareSigned) {
    TKVXPageKeyRef ref;
    EXPECT_EQ(ref.KeySize, 4);
    EXPECT_EQ(ref.LeafValueSize, 2);
    uint8_t five[4], minusOne[4];
    kvxle::PutI32(five, 5);
    kvxle::PutI32(minusOne, -1);
    // Byte by byte, -1 is FF FF FF FF and would sort above 5; a signed comparison puts it below.
    EXPECT_EQ(ref.CompareKeys(five, minusOne, false, -1, nullptr, nullptr), 1);
    EXPECT_EQ(ref.CompareFullKeys(minusOne, five), -1);

    // Record IDs: signed page numbers, then unsigned slots; other values byte by byte.
    EXPECT_EQ(CompareLeafValues(Rid(-1, 0).data(), Rid(0, 0).data(), 6), -1);
    // Slot 0xFFFF read as signed would be -1 and sort below slot 1.
    EXPECT_EQ(CompareLeafValues(Rid(3, 0xFFFF).data(), Rid(3, 1).data(), 6), 1);
    EXPECT_EQ(CompareLeafValues(Rid(3, 7).data(), Rid(3, 7).data(), 6), 0);
    // The first byte decides, 1 against 2; read as little-endian numbers, 0x0201 against 0x0102
    // would give the opposite order.
    const uint8_t u1[2] = {0x01, 0x02}, u2[2] = {0x02, 0x01};
    EXPECT_EQ(CompareLeafValues(u1, u2, 2), -1);
}

} // namespace
