// Text keys kept as a leading part: walks and searches by every operator must follow the order
// of the whole values under the engine's collation (Thai leading vowels after their consonant,
// marks and case breaking ties last), checked against a brute-force sort with the value
// comparator itself.
#include "BTreeTestSupport.h"
#include "engine/storage/btree/KVXBTreeDirectOrder.h"
#include "engine/storage/values/KVXVariant.h"
#include "platform/os/Collation.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <set>

using namespace btreetest;

namespace {

constexpr int32_t kSession = 0;
constexpr int32_t kFieldSize = 41; // CHAR(40) and its terminator

struct Entry {
    std::string Text;
    std::vector<uint8_t> RecordId;
};

struct Shape {
    const char* Name;
    bool Descending;
    bool CaseInsensitive;
    int32_t MaxIndexedSize;
};

// One CHAR(40) column indexed over its first MaxIndexedSize bytes, in small pages.
class TextTree {
public:
    explicit TextTree(const Shape& shape) : shape_(shape), pm_(512, 40), table_({{"K", btString, kFieldSize}}) {
        KVXKeyColumnDef column;
        column.FieldName = "K";
        column.Descending = shape.Descending;
        column.CaseInsensitive = shape.CaseInsensitive;
        column.MaxIndexedSize = shape.MaxIndexedSize;
        keyRef_.Init({column}, &table_);
        keyRef_.LeafValueSize = 6;
        TKVXBTreePagePtr root = TKVXBTreePage::Create(&pm_, &keyRef_, kSession);
        root->InitRootLeaf();
        root_ = root->PageNo();
    }

    // The engine's own order of two whole values, in index order.
    int Compare(const std::string& a, const std::string& b) const {
        const int r = VariantCompareOrder(a.c_str(), kFieldSize, b.c_str(), kFieldSize, btString, btString, false,
                                          false, -1, shape_.CaseInsensitive);
        return shape_.Descending ? -r : r;
    }

    void Insert(const Entry& e) {
        std::vector<uint8_t> record = Record(e.Text);
        table_.Put(e.RecordId.data(), record);
        KVXBlock key = Key(record);
        TKVXKeyPath path;
        TKVXBTreePagePtr root = TKVXBTreePage::Load(&pm_, &keyRef_, kSession, root_);
        root->InsertEntry(kSession, key.get(), path, e.RecordId.data());
    }

    bool Delete(const Entry& e) {
        std::vector<uint8_t> record = Record(e.Text);
        KVXBlock key = Key(record);
        TKVXKeyPath path;
        bool found;
        {
            TKVXBTreePagePtr root = TKVXBTreePage::Load(&pm_, &keyRef_, kSession, root_);
            found = root->DeleteEntry(kSession, key.get(), path, e.RecordId.data());
        }
        if (found) table_.Remove(e.RecordId.data());
        return found;
    }

    std::vector<std::vector<uint8_t>> Walk(bool forward) {
        std::vector<std::vector<uint8_t>> out;
        TKVXKeyPath path;
        bool ok;
        {
            TKVXBTreePagePtr root = TKVXBTreePage::Load(&pm_, &keyRef_, kSession, root_);
            ok = forward ? root->First(kSession, path) : root->Last(kSession, path);
        }
        while (ok) {
            out.push_back(ValueAt(path));
            ok = forward ? BTreeNext(&pm_, &keyRef_, kSession, path, 20069, 20070)
                         : BTreePrior(&pm_, &keyRef_, kSession, path, 20069, 20071);
        }
        return out;
    }

    std::optional<std::vector<uint8_t>> Find(bool first, KVXSearchOperator op, const std::string& probe) {
        std::vector<uint8_t> record = Record(probe);
        KVXBlock key = Key(record);
        TKVXKeyPath path;
        bool found;
        {
            TKVXBTreePagePtr root = TKVXBTreePage::Load(&pm_, &keyRef_, kSession, root_);
            found = root->FindKey(kSession, first, path, op, key.get());
        }
        if (!found) return std::nullopt;
        return ValueAt(path);
    }

    void CheckIntegrity() {
        TKVXKeyPath path;
        TKVXBTreePagePtr root = TKVXBTreePage::Load(&pm_, &keyRef_, kSession, root_);
        root->CheckIntegrity(kSession, path);
    }

    int64_t Fetches() const { return table_.Fetches; }

private:
    std::vector<uint8_t> Record(const std::string& text) const {
        std::vector<uint8_t> r = table_.NewRecord();
        table_.SetText(r, 0, text);
        return r;
    }
    KVXBlock Key(const std::vector<uint8_t>& record) {
        KVXBlock key = MakeKVXBlock(keyRef_.KeySize);
        keyRef_.BuildKey(record.data(), key.get());
        return key;
    }
    std::vector<uint8_t> ValueAt(const TKVXKeyPath& path) {
        std::vector<uint8_t> value(6);
        BTreeReadEntry(&pm_, &keyRef_, kSession, path, nullptr, value.data(), 20068);
        return value;
    }

    Shape shape_;
    quortest::MemoryPageManager pm_;
    RecordTable table_;
    TKVXRecordKeyRef keyRef_;
    int32_t root_ = -1;
};

// Code page 874 bytes.
const std::string kKoKai = "\xA1";     // ก
const std::string kKhoKhai = "\xA2";   // ข
const std::string kSaraE = "\xE0";     // เ (leading vowel)
const std::string kSaraAi = "\xE3";    // ใ (leading vowel)
const std::string kMaiEk = "\xE8";     // tone mark
const std::string kNikhahit = "\xED";  // with sara aa: sara am
const std::string kSaraAa = "\xD2";

// Pieces that make texts with long common heads and every kind of difference near the cut.
std::string RandomText(std::mt19937& rng) {
    static const std::vector<std::string> heads = {
        std::string(), std::string(19, '\xA1'), std::string(18, '\xA1'), "Product name number ",
        "PRODUCT NAME NUMBER ", "product name number", std::string(17, '\xA1') + kSaraE};
    static const std::vector<std::string> pieces = {
        kKoKai, kKhoKhai, kSaraE, kSaraAi, kMaiEk, kNikhahit, kSaraAa, "\xA4", "\xC1", "\xD4",
        "a", "A", "b", "B", "z", "Z", " ", "-", "1", "\xF1", ".", "\x85"};
    std::string s = heads[rng() % heads.size()];
    const int extra = static_cast<int>(rng() % 24);
    for (int i = 0; i < extra && s.size() < kFieldSize - 2; ++i) s += pieces[rng() % pieces.size()];
    if (s.size() > kFieldSize - 1) s.resize(kFieldSize - 1);
    return s;
}

class TruncatedTextOrder : public testing::TestWithParam<Shape> {
protected:
    void SetUp() override { tree_ = std::make_unique<TextTree>(GetParam()); }

    std::vector<Entry> Sorted() const {
        std::vector<Entry> v = entries_;
        std::stable_sort(v.begin(), v.end(), [this](const Entry& a, const Entry& b) {
            const int r = tree_->Compare(a.Text, b.Text);
            if (r != 0) return r < 0;
            return CompareLeafValues(a.RecordId.data(), b.RecordId.data(), 6) < 0;
        });
        return v;
    }

    void Add(const std::string& text) {
        Entry e{text, Rid(static_cast<int32_t>(entries_.size() / 7), static_cast<uint16_t>(entries_.size() % 7))};
        entries_.push_back(e);
        tree_->Insert(e);
    }

    void CheckAgainstModel(std::mt19937& rng) {
        ASSERT_NO_THROW(tree_->CheckIntegrity());
        const std::vector<Entry> sorted = Sorted();
        std::vector<std::vector<uint8_t>> expected;
        for (const Entry& e : sorted) expected.push_back(e.RecordId);
        ASSERT_EQ(tree_->Walk(true), expected) << "forward walk";
        std::reverse(expected.begin(), expected.end());
        ASSERT_EQ(tree_->Walk(false), expected) << "backward walk";

        std::vector<std::string> probes;
        for (int i = 0; i < 25; ++i) probes.push_back(RandomText(rng));
        for (int i = 0; i < 25 && !sorted.empty(); ++i) probes.push_back(sorted[rng() % sorted.size()].Text);
        for (const std::string& probe : probes) {
            for (KVXSearchOperator op = ksoEqual; op <= ksoGreaterOrEqual; ++op) {
                for (bool first : {true, false}) {
                    std::optional<std::vector<uint8_t>> want;
                    for (const Entry& e : sorted) {
                        const int c = tree_->Compare(e.Text, probe);
                        const bool match = (op == ksoEqual && c == 0) || (op == ksoLess && c < 0) ||
                                           (op == ksoGreater && c > 0) || (op == ksoLessOrEqual && c <= 0) ||
                                           (op == ksoGreaterOrEqual && c >= 0);
                        if (!match) continue;
                        want = e.RecordId;
                        if (first) break;
                    }
                    ASSERT_EQ(tree_->Find(first, op, probe), want)
                        << "operator " << int(op) << (first ? " first" : " last") << " probe size "
                        << probe.size();
                }
            }
        }
    }

    std::unique_ptr<TextTree> tree_;
    std::vector<Entry> entries_;
};

TEST_P(TruncatedTextOrder, ThaiLeadingVowelPastTheCutSortsByItsConsonant) {
    // Stored parts of 20 bytes: P + "เ" against P + "ข", but the whole values order เก before ข.
    const std::string p(19, '\xA1');
    Add(p + kSaraE + kKoKai); // 0
    Add(p + kKhoKhai);        // 1
    Add(p + kKoKai);          // 2
    std::mt19937 rng(7);
    CheckAgainstModel(rng);
}

TEST_P(TruncatedTextOrder, RandomTextsAgreeWithTheCollation) {
    std::mt19937 rng(20261212u);
    for (int i = 0; i < 1500; ++i) Add(RandomText(rng));
    CheckAgainstModel(rng);
    if (HasFatalFailure()) return;
    // Deletions go through the same order; what is left still walks and searches right.
    std::shuffle(entries_.begin(), entries_.end(), rng);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(tree_->Delete(entries_.back())) << "deletion " << i;
        entries_.pop_back();
    }
    CheckAgainstModel(rng);
}

INSTANTIATE_TEST_SUITE_P(Shapes, TruncatedTextOrder,
                         testing::Values(Shape{"Ascending", false, false, 20}, Shape{"Descending", true, false, 20},
                                         Shape{"NoCase", false, true, 20}, Shape{"ShortPart", false, false, 6}),
                         [](const testing::TestParamInfo<Shape>& info) { return std::string(info.param.Name); });

// The stored parts alone decide wherever the cut cannot matter; they leave it to the whole values
// only where it can.
TEST(CollatePartOrder, DecidesOnlyWhatTheCutCannotChange) {
    struct Case {
        std::string A;
        bool ACompl;
        std::string B;
        bool BCompl;
        std::optional<int> Order; // nullopt: the parts cannot tell
    };
    const std::string p(5, '\xA1');
    const Case cases[] = {
        {p + kSaraE, false, p + kKhoKhai, false, std::nullopt}, // the vowel may lead a consonant past the cut
        {p + kKhoKhai, false, p + kKoKai, false, 1},            // base characters differ before the cut
        {p + kNikhahit, false, p + kSaraAa, false, std::nullopt}, // nikhahit may become sara am
        {"abc", false, "abC", false, std::nullopt},             // case decides only when nothing else does
        {"abc", true, "abC", true, -1},                         // both whole: lower case first
        {"ab", true, "abc", false, -1},                         // a whole text that the other goes past
        {"abc", true, "ab", false, std::nullopt},               // the cut one may go on with anything
        {"abd", false, "abc", true, 1},
        {"a" + kMaiEk, false, "a", false, std::nullopt},        // marks count only over whole texts
    };
    for (const Case& c : cases) {
        int order = 99;
        const bool decided = os::CollatePartOrder(c.A, c.ACompl, c.B, c.BCompl, false, order);
        EXPECT_EQ(decided, c.Order.has_value()) << c.A << " / " << c.B;
        if (decided && c.Order) {
            EXPECT_EQ(order < 0 ? -1 : (order > 0 ? 1 : 0), *c.Order) << c.A << " / " << c.B;
        }
    }
}

// A page search's order of two short texts from their bytes: wherever it decides, it decides
// as the collation does (either case rule); it leaves to the collation the differences that a
// leading vowel before them, a mark, case or a longer head make, and decides most texts of a
// series.
TEST(ShortTextOrder, DecidesAsTheCollationWhereverItDecides) {
    struct Case {
        std::string A, B;
        std::optional<int> Order; // nullopt: left to the collation
    };
    const std::string head = "IV01200";
    const Case cases[] = {
        {head + "1234", head + "1234", 0},                    // the same bytes
        {head + "1233", head + "1234", -1},                   // plain bytes differ
        {head + "1234", head + "123", 1},                     // the longer goes on with a plain byte
        {head, head + "1", -1},
        {"", "A", -1},
        {"", "", 0},
        {"abc", "abC", std::nullopt},                         // case alone: a later level
        {"ab", "ab" + kMaiEk, std::nullopt},                  // a mark after the end: a later level
        {kSaraE + kKoKai, kSaraE + kKhoKhai, std::nullopt},   // after a leading vowel
        {kKoKai + kMaiEk, kKoKai + kKhoKhai, std::nullopt},   // a mark against a consonant
        {std::string("a\x01") + "b", std::string("a\x01") + "c", -1}, // plain bytes after a control
        {"A" + kKoKai, "A" + kKhoKhai, -1},
        {std::string(17, 'a'), std::string(17, 'b'), std::nullopt}, // past sixteen bytes
    };
    for (const Case& c : cases) {
        for (const bool noCase : {false, true}) {
            int32_t order = 99;
            const bool decided = kvxbtree::OrderOfShortTexts(c.A, c.B, order);
            EXPECT_EQ(decided, c.Order.has_value()) << c.A << " / " << c.B;
            const int whole = os::CollateCompare(c.A, c.B, noCase);
            if (decided) {
                EXPECT_EQ(order, whole < 0 ? -1 : (whole > 0 ? 1 : 0)) << c.A << " / " << c.B;
            }
            if (decided && c.Order) {
                EXPECT_EQ(order, *c.Order) << c.A << " / " << c.B;
            }
        }
    }
    // Random texts of every kind of byte, and numbers of a series.
    std::mt19937 rng(874);
    int64_t decided = 0, series = 0, seriesDecided = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string a = RandomText(rng), b = RandomText(rng);
        const bool ofSeries = i % 4 == 0;
        if (ofSeries) {
            a = "IV" + std::to_string(rng() % 100000);
            b = rng() % 8 == 0 ? a : "IV" + std::to_string(rng() % 100000);
            ++series;
        }
        if (a.size() > 16) a.resize(rng() % 17);
        if (b.size() > 16) b.resize(rng() % 17);
        int32_t order = 99;
        if (!kvxbtree::OrderOfShortTexts(a, b, order)) continue;
        ++decided;
        if (ofSeries) ++seriesDecided;
        for (const bool noCase : {false, true}) {
            const int whole = os::CollateCompare(a, b, noCase);
            ASSERT_EQ(order, whole < 0 ? -1 : (whole > 0 ? 1 : 0)) << a << " / " << b << " case-blind " << noCase;
        }
    }
    EXPECT_EQ(seriesDecided, series) << "numbers of a series should all be decided from their bytes";
    EXPECT_GT(decided, 100000);
}

// The same order of a text and a key part's value read up to its first zero, without measuring
// the value: parts filled to their end, and parts whose value ends early with other bytes after
// its terminator (a part holds whatever its record's field held past it).
TEST(ShortTextOrder, OfAPartDecidesAsTheCollationOfItsValue) {
    std::mt19937 rng(620);
    int64_t decided = 0;
    for (int i = 0; i < 200000; ++i) {
        const size_t size = 1 + rng() % 16;
        std::string text = i % 3 == 0 ? "IV" + std::to_string(rng() % 100000) : RandomText(rng);
        text.resize(std::min(text.size(), static_cast<size_t>(rng() % (size + 1))));
        std::string value = rng() % 4 == 0 ? text : (i % 3 == 0 ? "IV" + std::to_string(rng() % 100000) : RandomText(rng));
        if (rng() % 3 == 0 && !value.empty()) value.resize(rng() % value.size());
        if (value.size() > size) value.resize(size);
        std::string part(size, '\0');
        std::copy(value.begin(), value.end(), part.begin());
        // Past the terminator: bytes of another value now and then.
        for (size_t b = value.size() + 1; b < size; ++b)
            if (rng() % 2 == 0) part[b] = static_cast<char>("Z9\xA1\xE8 "[rng() % 5]);
        int32_t order = 99;
        if (!kvxbtree::OrderOfShortTextAndPart(text, part.data(), size, order)) continue;
        ++decided;
        const int whole = os::CollateCompare(text, std::string_view(part.data(), strnlen(part.data(), size)), false);
        ASSERT_EQ(order, whole < 0 ? -1 : (whole > 0 ? 1 : 0)) << text << " / " << value << " in " << size;
    }
    EXPECT_GT(decided, 100000);
}

} // namespace

namespace {

// Two cut text columns (the second descending, case-insensitive and nullable): ties of the
// first column's stored part are settled from the records either way.
class TwoTextTree {
public:
    TwoTextTree() : pm_(512, 40), table_({{"A", btString, kFieldSize}, {"B", btString, kFieldSize}}) {
        KVXKeyColumnDef a, b;
        a.FieldName = "A";
        a.MaxIndexedSize = 6;
        b.FieldName = "B";
        b.MaxIndexedSize = 4;
        b.Descending = true;
        b.CaseInsensitive = true;
        keyRef_.Init({a, b}, &table_);
        keyRef_.LeafValueSize = 6;
        TKVXBTreePagePtr root = TKVXBTreePage::Create(&pm_, &keyRef_, kSession);
        root->InitRootLeaf();
        root_ = root->PageNo();
    }

    std::vector<uint8_t> Record(const std::optional<std::string>& a, const std::optional<std::string>& b) const {
        std::vector<uint8_t> r = table_.NewRecord();
        if (a) table_.SetText(r, 0, *a); else table_.SetNull(r, 0);
        if (b) table_.SetText(r, 1, *b); else table_.SetNull(r, 1);
        return r;
    }

    void Insert(const std::vector<uint8_t>& record, const std::vector<uint8_t>& rid) {
        table_.Put(rid.data(), record);
        KVXBlock key = Key(record);
        TKVXKeyPath path;
        TKVXBTreePagePtr root = TKVXBTreePage::Load(&pm_, &keyRef_, kSession, root_);
        root->InsertEntry(kSession, key.get(), path, rid.data());
    }

    std::vector<std::vector<uint8_t>> Walk() {
        std::vector<std::vector<uint8_t>> out;
        TKVXKeyPath path;
        bool ok;
        {
            TKVXBTreePagePtr root = TKVXBTreePage::Load(&pm_, &keyRef_, kSession, root_);
            ok = root->First(kSession, path);
        }
        while (ok) {
            out.push_back(ValueAt(path));
            ok = BTreeNext(&pm_, &keyRef_, kSession, path, 20069, 20070);
        }
        return out;
    }

    std::optional<std::vector<uint8_t>> Find(bool first, KVXSearchOperator op, const std::vector<uint8_t>& record) {
        KVXBlock key = Key(record);
        TKVXKeyPath path;
        bool found;
        {
            TKVXBTreePagePtr root = TKVXBTreePage::Load(&pm_, &keyRef_, kSession, root_);
            found = root->FindKey(kSession, first, path, op, key.get());
        }
        if (!found) return std::nullopt;
        return ValueAt(path);
    }

private:
    KVXBlock Key(const std::vector<uint8_t>& record) {
        KVXBlock key = MakeKVXBlock(keyRef_.KeySize);
        keyRef_.BuildKey(record.data(), key.get());
        return key;
    }
    std::vector<uint8_t> ValueAt(const TKVXKeyPath& path) {
        std::vector<uint8_t> value(6);
        BTreeReadEntry(&pm_, &keyRef_, kSession, path, nullptr, value.data(), 20068);
        return value;
    }

    quortest::MemoryPageManager pm_;
    RecordTable table_;
    TKVXRecordKeyRef keyRef_;
    int32_t root_ = -1;
};

// Sets the test-only switch for one scope.
struct WholeKeysThroughFullKeys {
    explicit WholeKeysThroughFullKeys(bool on) { TKVXRecordKeyRef::CompareWholeKeysThroughFullKeys = on; }
    ~WholeKeysThroughFullKeys() { TKVXRecordKeyRef::CompareWholeKeysThroughFullKeys = false; }
};

} // namespace

TEST(WholeKeyTies, InPlaceComparisonBuildsTheSameIndexAsFullKeys) {
    // Ties are compared in place from the undecided column; the index built that way must walk and
    // search exactly as one built through whole full keys from the first column.
    std::mt19937 rng(4545);
    auto text = [&]() -> std::optional<std::string> {
        if (rng() % 10 == 0) return std::nullopt;
        static const std::vector<std::string> heads = {"PRODUC", "produc", "Produc", std::string(6, '\xA1'),
                                                       std::string(5, '\xA1') + kSaraE, "ab", ""};
        static const std::vector<std::string> pieces = {kKoKai, kKhoKhai, kSaraE, kMaiEk, kNikhahit, kSaraAa,
                                                        "a", "A", "b", "B", "1", " ", "\x85"};
        std::string s = heads[rng() % heads.size()];
        for (int i = static_cast<int>(rng() % 6); i > 0; --i) s += pieces[rng() % pieces.size()];
        return s;
    };
    std::vector<std::vector<uint8_t>> records, rids;
    for (int i = 0; i < 1200; ++i) {
        auto a = text();
        records.push_back(TwoTextTree().Record(a, text()));
        rids.push_back(Rid(i / 7, static_cast<uint16_t>(i % 7)));
    }
    TwoTextTree inPlace, viaFullKeys;
    for (size_t i = 0; i < records.size(); ++i) {
        inPlace.Insert(records[i], rids[i]);
        WholeKeysThroughFullKeys old(true);
        viaFullKeys.Insert(records[i], rids[i]);
    }
    const auto walked = inPlace.Walk();
    ASSERT_EQ(walked.size(), records.size());
    {
        WholeKeysThroughFullKeys old(true);
        ASSERT_EQ(viaFullKeys.Walk(), walked);
    }
    for (int probe = 0; probe < 200; ++probe) {
        const std::vector<uint8_t> record = probe % 2 ? records[rng() % records.size()] : TwoTextTree().Record(text(), text());
        for (KVXSearchOperator op = ksoEqual; op <= ksoGreaterOrEqual; ++op) {
            for (bool first : {true, false}) {
                const auto mine = inPlace.Find(first, op, record);
                WholeKeysThroughFullKeys old(true);
                ASSERT_EQ(viaFullKeys.Find(first, op, record), mine) << "probe " << probe << " operator " << int(op);
            }
        }
    }
}
