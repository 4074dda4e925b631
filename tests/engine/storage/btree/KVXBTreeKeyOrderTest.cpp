// The order of two keys, pair by pair, against a brute-force order of the whole values under the
// engine's collation: keys of cut text columns (one-byte and wide, Thai leading vowels, marks,
// case, values that fill their part and ones that end inside it, many with equal heads) and of a
// nullable integer column. CompareKeys with the records at hand must give the whole order; on
// stored parts alone it may only leave a pair undecided, never contradict it; and comparing two
// records in place must give the order of their full keys.
#include "BTreeTestSupport.h"
#include "engine/storage/values/KVXVariant.h"

#include <optional>
#include <random>

using namespace btreetest;

namespace {

constexpr int32_t kTextSize = 41; // CHAR(40) and its terminator
constexpr int32_t kWideSize = 42; // 20 UTF-16 units and the terminator

struct Shape {
    const char* Name;
    bool TextDescending, TextNoCase, WideDescending, WideNoCase;
};

struct Value {
    std::optional<std::string> Text;      // code page 874
    std::optional<std::u16string> Wide;
    std::optional<int32_t> Number;
};

class KeyOrder : public testing::TestWithParam<Shape> {
protected:
    KeyOrder()
        : table_({{"T", btString, kTextSize}, {"W", btWideString, kWideSize}, {"N", btInteger, 4}}) {
        const Shape& s = GetParam();
        KVXKeyColumnDef t, w, n;
        t.FieldName = "T";
        t.MaxIndexedSize = 6;
        t.Descending = s.TextDescending;
        t.CaseInsensitive = s.TextNoCase;
        w.FieldName = "W";
        w.MaxIndexedSize = 8; // four units
        w.Descending = s.WideDescending;
        w.CaseInsensitive = s.WideNoCase;
        n.FieldName = "N";
        n.Descending = true;
        keyRef_.Init({t, w, n}, &table_);
        keyRef_.LeafValueSize = 6;
    }

    std::vector<uint8_t> Record(const Value& v) const {
        std::vector<uint8_t> r = table_.NewRecord();
        if (v.Text) table_.SetText(r, 0, *v.Text); else table_.SetNull(r, 0);
        if (v.Wide) {
            std::string bytes;
            for (char16_t c : *v.Wide) {
                bytes += static_cast<char>(c & 0xFF);
                bytes += static_cast<char>(c >> 8);
            }
            table_.SetText(r, 1, bytes);
        } else {
            table_.SetNull(r, 1);
        }
        if (v.Number) table_.SetInt(r, 2, *v.Number); else table_.SetNull(r, 2);
        return r;
    }

    // The brute-force order: column by column, nulls first, whole values by the value
    // comparison, the direction applied.
    int Expected(const Value& a, const Value& b) const {
        const Shape& s = GetParam();
        auto column = [](bool nullA, const void* pa, bool nullB, const void* pb, int32_t size, KVXBaseType type,
                         bool descending, bool noCase) {
            const int r = VariantCompareOrder(pa, size, pb, size, type, type, nullA, nullB, -1, noCase);
            return descending ? -r : r;
        };
        const std::vector<uint8_t> ra = Record(a), rb = Record(b);
        KVXKeyField t, w, n;
        table_.FindKeyField("T", t);
        table_.FindKeyField("W", w);
        table_.FindKeyField("N", n);
        int r = column(!a.Text, ra.data() + t.MemOffset, !b.Text, rb.data() + t.MemOffset, kTextSize, btString,
                       s.TextDescending, s.TextNoCase);
        if (r == 0)
            r = column(!a.Wide, ra.data() + w.MemOffset, !b.Wide, rb.data() + w.MemOffset, kWideSize, btWideString,
                       s.WideDescending, s.WideNoCase);
        if (r == 0)
            r = column(!a.Number, ra.data() + n.MemOffset, !b.Number, rb.data() + n.MemOffset, 4, btInteger, true,
                       false);
        return r;
    }

    RecordTable table_;
    TKVXRecordKeyRef keyRef_;
};

// Code page 874 pieces, and their Unicode code points.
const std::vector<std::string> kTextPieces = {"\xA1", "\xA2", "\xE0", "\xE3", "\xE8", "\xED", "\xD2", "\xC1",
                                              "a",    "A",    "b",    "B",    " ",    "-",    "1"};
const std::vector<char16_t> kWidePieces = {u'\u0E01', u'\u0E02', u'\u0E40', u'\u0E43', u'\u0E48', u'\u0E4D',
                                           u'\u0E32', u'a',      u'A',      u'b',      u'B',      u' '};

Value RandomValue(std::mt19937& rng) {
    static const std::vector<std::string> heads = {"", "\xA1\xA1\xA1\xA1\xA1", "\xA1\xA1\xA1\xA1\xA1\xA1",
                                                   "\xA1\xA1\xA1\xA1\xE0", "abcde", "ABCDE", "abcdef"};
    static const std::vector<std::u16string> wideHeads = {u"", u"\u0E01\u0E01\u0E01", u"\u0E01\u0E01\u0E01\u0E01",
                                                          u"\u0E01\u0E01\u0E01\u0E40", u"abcd", u"ABCD"};
    Value v;
    if (rng() % 12 != 0) {
        std::string s = heads[rng() % heads.size()];
        for (int i = static_cast<int>(rng() % 5); i > 0; --i) s += kTextPieces[rng() % kTextPieces.size()];
        v.Text = s;
    }
    if (rng() % 12 != 0) {
        std::u16string s = wideHeads[rng() % wideHeads.size()];
        for (int i = static_cast<int>(rng() % 4); i > 0 && s.size() < 20; --i) s += kWidePieces[rng() % kWidePieces.size()];
        v.Wide = s;
    }
    if (rng() % 6 != 0) v.Number = static_cast<int32_t>(rng() % 5) - 2;
    return v;
}

TEST_P(KeyOrder, PairsAgreeWithTheWholeValues) {
    std::mt19937 rng(20261214u);
    std::vector<Value> values;
    std::vector<std::vector<uint8_t>> records, keys, rids;
    for (int i = 0; i < 160; ++i) {
        // Every third value repeats an earlier one: equal stored parts, equal whole values.
        values.push_back(i % 3 == 2 ? values[rng() % values.size()] : RandomValue(rng));
        records.push_back(Record(values.back()));
        keys.emplace_back(static_cast<size_t>(keyRef_.KeySize));
        keyRef_.BuildKey(records.back().data(), keys.back().data());
        rids.push_back(Rid(i + 1, static_cast<uint16_t>(i % 5)));
        table_.Put(rids.back().data(), records.back());
    }
    int64_t undecided = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        for (size_t j = 0; j < values.size(); ++j) {
            const int want = Expected(values[i], values[j]);
            ASSERT_EQ(keyRef_.CompareKeys(keys[i].data(), keys[j].data(), true, 0, rids[i].data(), rids[j].data()),
                      want)
                << "pair " << i << ", " << j;
            ASSERT_EQ(keyRef_.CompareRecords(records[i].data(), records[j].data()), want) << "pair " << i << ", " << j;
            const int32_t parts = keyRef_.CompareKeys(keys[i].data(), keys[j].data(), false, -1, nullptr, nullptr);
            ASSERT_TRUE(parts == 0 || parts == want) << "stored parts contradict, pair " << i << ", " << j;
            if (parts == 0 && want != 0) ++undecided;
        }
        // The search key built from the record itself, with no record ID of its own.
        keyRef_.BuildKey(records[i].data(), keys[i].data());
        const size_t j = rng() % values.size();
        ASSERT_EQ(keyRef_.CompareKeys(keys[i].data(), keys[j].data(), true, 0, nullptr, rids[j].data()),
                  Expected(values[i], values[j]));
    }
    // The values are made so that stored parts often cannot tell.
    EXPECT_GT(undecided, 100);
}

INSTANTIATE_TEST_SUITE_P(Shapes, KeyOrder,
                         testing::Values(Shape{"Ascending", false, false, false, false},
                                         Shape{"MixedDirections", true, false, false, true},
                                         Shape{"NoCase", false, true, true, true}),
                         [](const testing::TestParamInfo<Shape>& info) { return std::string(info.param.Name); });

} // namespace
