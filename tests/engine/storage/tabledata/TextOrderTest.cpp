// Indexes on a CHAR(40) column that keep its first 20 bytes: walks, ranges and key searches of a
// table must follow the order of the whole values under the engine's collation, checked against
// a brute-force sort with the value comparator (Thai and mixed-case texts with long common
// heads, ascending, descending, case-blind, and the text ahead of a second column).
#include "TableDataModel.h"
#include "engine/storage/values/KVXVariant.h"

#include <algorithm>
#include <random>

using namespace tabledatatest;

namespace {

// Field numbers in the order in which TableFixture adds them, integers before texts.
enum Field { kA = 0, kT = 1 };
constexpr int32_t kTextSize = 40;

// Describes an index to the brute-force side of the test. The flags must agree with the index
// shapes in the TextOrder constructor, or the expected order is that of another index.
struct IndexCase {
    const char* Name;
    bool Descending;
    bool CaseInsensitive;
    bool WithA; // (T, A)
};

constexpr IndexCase kIndexes[] = {
    {"IT", false, false, false}, {"ITd", true, false, false}, {"ITn", false, true, false}, {"ITA", false, false, true}};

std::string RandomText(std::mt19937& rng) {
    // The non-empty heads are 19 or 20 bytes long, so many texts agree up to about the point where
    // the stored key ends and differ only behind it, where the key alone cannot order them.
    static const std::vector<std::string> heads = {
        std::string(), std::string(19, '\xA1'), std::string(18, '\xA1') + "\xE0", "Khun Somchai Jaidee ",
        "KHUN SOMCHAI JAIDEE ", "khun somchai jaidee"};
    static const std::vector<std::string> pieces = {"\xA1", "\xA2", "\xE0", "\xE3", "\xE8", "\xED", "\xD2", "\xC1",
                                                    "a",    "A",    "b",    "B",    " ",    "1",    "\xF1"};
    std::string s = heads[rng() % heads.size()];
    // Adds 0 to 15 pieces of one byte each, so the longest text has 20 + 15 = 35 bytes and fits
    // the field.
    const int extra = static_cast<int>(rng() % 16);
    for (int i = 0; i < extra && s.size() < kTextSize; ++i) s += pieces[rng() % pieces.size()];
    if (s.size() > kTextSize) s.resize(kTextSize);
    return s;
}

// Holds the table, a cursor on it and the expected order worked out without the indexes. The
// cursor is declared after the fixture because it is built on the fixture's table and must be
// destroyed before it.
class TextOrder : public ::testing::Test {
protected:
    // The generator has a fixed seed, so each run sees the same texts, bounds and keys.
    TextOrder()
        : fx({"A"},
             {{"IT", {"T"}, {}}, {"ITd", {"T"}, {true}}, {"ITn", {"T"}, {}, false, false, {true}},
              {"ITA", {"T", "A"}, {}}},
             512, {{"T", kTextSize}}),
          cursor(*fx.table, fx.session), rng(2026) {}

    void SetText(const std::string& text, uint8_t* buffer) {
        const TKVXFieldDef* def = cursor.FieldDefs->Items(kT);
        // The whole field is cleared first, so a short text leaves no tail of a longer one and is
        // followed by a zero byte, which Text relies on to find its end.
        std::memset(buffer + def->MemOffset, 0, static_cast<size_t>(def->MemDataSize));
        std::memcpy(buffer + def->MemOffset, text.data(), text.size());
        RecordSetFieldNull(buffer, kT, false);
    }
    std::string Text(const uint8_t* record) const {
        const char* p = reinterpret_cast<const char*>(record + cursor.FieldDefs->Items(kT)->MemOffset);
        return std::string(p, strnlen(p, kTextSize + 1));
    }
    // Must not be called where the field is null, since the optional is dereferenced unchecked.
    // Keys over the text alone leave it unset, and Compare reads it only when two columns count.
    int32_t A(const uint8_t* record) const { return *cursor.Int(kA, record); }

    // Index order of two records (over `columns` key columns), by the value comparator itself.
    int Compare(const IndexCase& index, const uint8_t* x, const uint8_t* y, int32_t columns) const {
        const std::string a = Text(x), b = Text(y);
        int r = VariantCompareOrder(a.c_str(), kTextSize + 1, b.c_str(), kTextSize + 1, btString, btString, false,
                                    false, -1, index.CaseInsensitive);
        // Only the text is turned round; the second column is compared ascending.
        if (index.Descending) r = -r;
        // Decides only between equal texts, and only if the key covers both columns. With a
        // one-column key every record of that text compares as equal, whatever its second value.
        if (r == 0 && index.WithA && columns > 1) r = A(x) < A(y) ? -1 : (A(x) > A(y) ? 1 : 0);
        return r;
    }

    // Live slots in the index's order: equal keys by record ID (slot).
    std::vector<int32_t> Sorted(const IndexCase& index) const {
        std::vector<int32_t> slots;
        const auto& all = fx.table->Records().Slots;
        for (size_t s = 0; s < all.size(); ++s)
            if (all[s]) slots.push_back(static_cast<int32_t>(s));
        // The slots are collected in ascending order and the sort is stable, so equal keys stay in
        // slot order: equal texts in slots 3 and 7 come out as 3, 7.
        std::stable_sort(slots.begin(), slots.end(), [&](int32_t x, int32_t y) {
            return Compare(index, Record(x), Record(y), 2) < 0;
        });
        return slots;
    }
    const uint8_t* Record(int32_t slot) const { return fx.table->Records().Slots[static_cast<size_t>(slot)]->data(); }

    std::vector<int32_t> Walk(bool forward) {
        std::vector<int32_t> out;
        if (forward)
            cursor.First();
        else
            cursor.Last();
        // First or Last only places the cursor at an end, so the first GetRecord already delivers
        // a record.
        while (fx.table->GetRecord(&cursor, forward ? krmNext : krmPrior) == krrFound)
            out.push_back(cursor.CurrentRecordId.PageNo);
        return out;
    }

    // A key buffer with a random text (and A), over one or both columns.
    uint8_t* RandomKey(const IndexCase& index, int32_t& fieldCount, const std::vector<int32_t>& slots) {
        // The caller has to free the buffer.
        uint8_t* key = cursor.NewKeyBuffer();
        cursor.InitKeyBuffer(key);
        // About half the keys repeat the text of a stored record; random texts alone would seldom
        // match one, and the difference between inclusive and exclusive bounds would hardly show.
        const std::string text = (rng() % 2 == 0 && !slots.empty()) ? Text(Record(slots[rng() % slots.size()]))
                                                                    : RandomText(rng);
        SetText(text, key);
        fieldCount = 1;
        if (index.WithA && rng() % 2 == 0) {
            // Draws from 0 to 3 like the stored records, so keys over both columns can match
            // exactly.
            cursor.SetInt(kA, static_cast<int32_t>(rng() % 4), key);
            fieldCount = 2;
        }
        return key;
    }

    TableFixture fx;
    TestCursor cursor;
    std::mt19937 rng;
};

TEST_F(TextOrder, WalksRangesAndKeySearchesFollowTheWholeValues) {
    // All indexes exist before the first insert, so each of them is built up entry by entry in
    // random order.
    for (int i = 0; i < 400; ++i) {
        cursor.ClearRecord();
        cursor.SetInt(kA, static_cast<int32_t>(rng() % 4));
        SetText(RandomText(rng), cursor.CurrentRecord);
        ASSERT_TRUE(fx.table->InsertRecord(&cursor));
    }
    for (const IndexCase& index : kIndexes) {
        cursor.UseIndex(index.Name);
        // Without an index the walk would follow physical order and the comparison below would
        // mean nothing.
        ASSERT_NE(cursor.IndexId, -1) << index.Name;
        const std::vector<int32_t> sorted = Sorted(index);
        ASSERT_EQ(Walk(true), sorted) << index.Name;
        // The backward walk must be the exact reverse, so equal keys come with the higher slot
        // first.
        std::vector<int32_t> reversed(sorted.rbegin(), sorted.rend());
        ASSERT_EQ(Walk(false), reversed) << index.Name;

        for (int trial = 0; trial < 25; ++trial) {
            const std::string what = std::string(index.Name) + " trial " + std::to_string(trial);
            // A range with random bounds, each inclusive or exclusive, one of them perhaps open.
            int32_t startCount = 0, endCount = 0;
            // Of the 25 trials, 5 have no start, 5 have no end and 15 have both; the two are never
            // open together. The bounds are not put in order, so a start behind the end is
            // possible and must give an empty walk.
            uint8_t* start = trial % 5 == 4 ? nullptr : RandomKey(index, startCount, sorted);
            uint8_t* end = trial % 5 == 3 ? nullptr : RandomKey(index, endCount, sorted);
            const bool startExclusive = rng() % 2 == 0, endExclusive = rng() % 2 == 0;
            // The end's flag and field count come before the start's.
            cursor.SetRange(start, end, endExclusive, startExclusive, endCount, startCount);
            cursor.ResetRecordBitmap();
            std::vector<int32_t> expected;
            for (int32_t s : sorted) {
                if (start) {
                    const int c = Compare(index, Record(s), start, startCount);
                    if (startExclusive ? c <= 0 : c < 0) continue;
                }
                if (end) {
                    const int c = Compare(index, Record(s), end, endCount);
                    if (endExclusive ? c >= 0 : c > 0) continue;
                }
                expected.push_back(s);
            }
            ASSERT_EQ(Walk(true), expected) << what << " range";
            // The count must agree with the walk over the same range.
            EXPECT_EQ(fx.table->VisibleRecordCount(&cursor), static_cast<int64_t>(expected.size())) << what;
            // The range is lifted before its buffers are freed.
            cursor.CancelRange();
            cursor.ResetRecordBitmap();
            EngineMemoryManager().FreeNoThrow(start);
            EngineMemoryManager().FreeNoThrow(end);

            // A key search by each operator lands on the first record that satisfies it.
            for (KVXSearchOperator op = ksoEqual; op <= ksoGreaterOrEqual; ++op) {
                // The field count is filled in through the reference, so key and count belong
                // together.
                cursor.SearchKey = RandomKey(index, cursor.SearchKeyFieldCount, sorted);
                std::optional<int32_t> want;
                for (int32_t s : sorted)
                    if (OperatorHolds(op, Compare(index, Record(s), cursor.SearchKey, cursor.SearchKeyFieldCount))) {
                        // The first match in index order, not the nearest to the key: in keys 1,
                        // 2, 3 a search for less than 3 lands on 1. In a descending index, less
                        // means earlier in the index.
                        want = s;
                        break;
                    }
                cursor.First();
                const bool found = fx.table->FindKey(&cursor, op);
                EngineMemoryManager().FreeNoThrow(cursor.SearchKey);
                // The cursor's destructor frees SearchKey as well, so a pointer left here would be
                // freed twice.
                cursor.SearchKey = nullptr;
                ASSERT_EQ(found, want.has_value()) << what << " operator " << int(op);
                if (found) {
                    ASSERT_EQ(cursor.CurrentRecordId.PageNo, *want) << what << " operator " << int(op);
                }
            }
        }
    }
}

} // namespace
