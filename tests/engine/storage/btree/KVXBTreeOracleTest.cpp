// Random inserts and deletions checked against a sorted model: walks in both directions,
// searches by every operator, the consistency check, and the pages left after emptying.
#include "BTreeTestSupport.h"

#include <algorithm>
#include <optional>
#include <random>
#include <set>

using namespace btreetest;

namespace {

// LargeInteger and Cardinal store the model's keys in an order-preserving way that only a
// comparison of the right width and sign keeps: 64-bit values beyond 32 bits on both sides of
// zero, and unsigned values on both sides of 2^31.
enum class KeyKind { Integer, LargeInteger, Cardinal, PaddedText, TruncatedText };

struct Shape {
    const char* Name;
    KeyKind Kind;
    bool Descending;
    uint16_t PageSize;
    int Inserts;
    int KeyRange; // key values are drawn below this
};

// What the model knows of an entry.
struct ModelEntry {
    std::optional<int32_t> Key; // nullopt: a null key
    int32_t Page;
    uint16_t Slot;
};

// Holds the tree under test and the record table its entries point into. Insert, Delete, Walk,
// Find and CheckIntegrity each load the root again by its number and let it go when done, which
// relies on the root keeping its page number while the tree splits and shrinks.
class Tree {
public:
    explicit Tree(const Shape& shape)
        : shape_(shape), pm_(shape.PageSize, 40), table_(Fields(shape.Kind)) {
        KVXKeyColumnDef column;
        column.FieldName = "K";
        column.Descending = shape.Descending;
        // Twenty bytes is exactly the length of the prefix that Record puts before the digits, so
        // the stored parts of such values are all equal. The other limit, 200, exceeds the widest
        // column, 121 bytes, and leaves the other kinds whole.
        column.MaxIndexedSize = shape.Kind == KeyKind::TruncatedText ? 20 : 200;
        keyRef_.Init({column}, &table_);
        keyRef_.LeafValueSize = 6;
        keyRef_.CheckFitsPage(pm_.PageDataSize);
        TKVXBTreePagePtr root = TKVXBTreePage::Create(&pm_, &keyRef_, kSession);
        root->InitRootLeaf();
        root_ = root->PageNo();
    }

    static constexpr int32_t kSession = 0;

    // Index order of two model keys, then record IDs as the tree orders them.
    int CompareKeys(const std::optional<int32_t>& a, const std::optional<int32_t>& b) const {
        // A null sorts before every value, and the sign is turned at the end, so nulls move to the
        // far end of a descending index. Null against 5 gives -1 ascending and 1 descending; two
        // nulls are equal.
        int r;
        if (!a || !b)
            r = (!a && !b) ? 0 : (!a ? -1 : 1);
        else
            r = *a < *b ? -1 : (*a > *b ? 1 : 0);
        return shape_.Descending ? -r : r;
    }
    // Equal keys fall back to page, then slot, both ascending even when the index is descending.
    // Record IDs are unique in the model, so the sorted list has only one possible form.
    bool Less(const ModelEntry& a, const ModelEntry& b) const {
        int r = CompareKeys(a.Key, b.Key);
        if (r != 0) return r < 0;
        if (a.Page != b.Page) return a.Page < b.Page;
        return a.Slot < b.Slot;
    }

    std::vector<uint8_t> Record(const std::optional<int32_t>& key) const {
        std::vector<uint8_t> r = table_.NewRecord();
        if (!key) {
            table_.SetNull(r, 0);
        } else if (shape_.Kind == KeyKind::Integer) {
            table_.SetInt(r, 0, *key);
        } else if (shape_.Kind == KeyKind::LargeInteger) {
            // The step of 2^33 between neighbouring keys outweighs the remainder, which is below
            // 7, so the order holds. With a range of 50000, key 25000 becomes 3 and 25001 becomes
            // 2^33 + 4; a comparison of the low 32 bits alone would see only the remainders.
            const int64_t v = (static_cast<int64_t>(*key) - shape_.KeyRange / 2) * (int64_t{1} << 33) + *key % 7;
            std::memcpy(r.data() + 1, &v, sizeof v);
        } else if (shape_.Kind == KeyKind::Cardinal) {
            // Key 777 becomes 0x80000309, while the probe -1 wraps to 0x7FFFFFFF, just below key
            // 0. Compared as signed numbers those two would change places.
            const uint32_t v = 0x80000000u + static_cast<uint32_t>(*key);
            std::memcpy(r.data() + 1, &v, sizeof v);
        } else if (shape_.Kind == KeyKind::PaddedText) {
            table_.SetText(r, 0, os::Format("%.7d", {*key}) + std::string(100, 'X'));
        } else {
            // Every value shares the stored part; -1 ends inside it.
            table_.SetText(r, 0, *key < 0 ? std::string("PREFIX") : "PREFIXPREFIXPREFIXPR" + os::Format("%.7d", {*key}));
        }
        return r;
    }

    // The record goes into the table first, because the tree may have to read records to order
    // entries whose stored keys are equal.
    void Insert(const ModelEntry& e) {
        std::vector<uint8_t> record = Record(e.Key);
        std::vector<uint8_t> rid = Rid(e.Page, e.Slot);
        table_.Put(rid.data(), record);
        KVXBlock key = MakeKVXBlock(keyRef_.KeySize);
        keyRef_.BuildKey(record.data(), key.get());
        TKVXKeyPath path;
        TKVXBTreePagePtr root = TKVXBTreePage::Load(&pm_, &keyRef_, kSession, root_);
        root->InsertEntry(kSession, key.get(), path, rid.data());
    }

    bool Delete(const ModelEntry& e) {
        std::vector<uint8_t> record = Record(e.Key);
        std::vector<uint8_t> rid = Rid(e.Page, e.Slot);
        KVXBlock key = MakeKVXBlock(keyRef_.KeySize);
        keyRef_.BuildKey(record.data(), key.get());
        TKVXKeyPath path;
        bool found;
        {
            TKVXBTreePagePtr root = TKVXBTreePage::Load(&pm_, &keyRef_, kSession, root_);
            found = root->DeleteEntry(kSession, key.get(), path, rid.data());
        }
        // The record goes only after its entry, since DeleteEntry may still need it for
        // comparisons; when nothing was found the table stays as it was.
        if (found) table_.Remove(rid.data());
        return found;
    }

    std::vector<uint8_t> ValueAt(const TKVXKeyPath& path) {
        std::vector<uint8_t> value(6);
        BTreeReadEntry(&pm_, &keyRef_, kSession, path, nullptr, value.data(), 20068);
        return value;
    }

    // Record IDs in the order a walk from one end meets them.
    std::vector<std::vector<uint8_t>> Walk(bool forward) {
        std::vector<std::vector<uint8_t>> out;
        // The path holds the position between steps, so each entry is read before BTreeNext or
        // BTreePrior moves on. An empty tree fails at First or Last and gives an empty list.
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

    // The record ID FindKey lands on, or nothing.
    std::optional<std::vector<uint8_t>> Find(bool first, KVXSearchOperator op, const std::optional<int32_t>& probe) {
        std::vector<uint8_t> record = Record(probe);
        KVXBlock key = MakeKVXBlock(keyRef_.KeySize);
        keyRef_.BuildKey(record.data(), key.get());
        TKVXKeyPath path;
        bool found;
        {
            TKVXBTreePagePtr root = TKVXBTreePage::Load(&pm_, &keyRef_, kSession, root_);
            // ksoNone compares with nothing and gets a null key, so it asks for the first or last
            // entry of the whole tree. With the other operators the same flag chooses between the
            // first and the last match.
            found = root->FindKey(kSession, first, path, op, op == ksoNone ? nullptr : key.get());
        }
        if (!found) return std::nullopt;
        return ValueAt(path);
    }

    void CheckIntegrity() {
        TKVXKeyPath path;
        TKVXBTreePagePtr root = TKVXBTreePage::Load(&pm_, &keyRef_, kSession, root_);
        root->CheckIntegrity(kSession, path);
    }

    void Commit() { pm_.Commit(kSession); }
    MemoryPageManager& Pm() { return pm_; }
    int32_t Root() const { return root_; }
    TKVXRecordKeyRef& KeyRef() { return keyRef_; }

private:
    static std::vector<RecordTable::Field> Fields(KeyKind kind) {
        switch (kind) {
        case KeyKind::Integer: return {{"K", btInteger, 4}};
        case KeyKind::LargeInteger: return {{"K", btLargeInt, 8}};
        case KeyKind::Cardinal: return {{"K", btCardinal, 4}};
        case KeyKind::PaddedText: return {{"K", btString, 121}};
        default: return {{"K", btString, 41}};
        }
    }
    Shape shape_;
    MemoryPageManager pm_;
    RecordTable table_;
    TKVXRecordKeyRef keyRef_;
    int32_t root_ = -1;
};

class BTreeOracle : public testing::TestWithParam<Shape> {
protected:
    void SetUp() override { tree_ = std::make_unique<Tree>(GetParam()); }

    std::vector<ModelEntry> Sorted() const {
        std::vector<ModelEntry> v = model_;
        std::sort(v.begin(), v.end(), [this](const ModelEntry& a, const ModelEntry& b) { return tree_->Less(a, b); });
        return v;
    }

    static std::vector<uint8_t> RidOf(const ModelEntry& e) { return Rid(e.Page, e.Slot); }

    // Walks, searches and the consistency check against the model.
    void CheckAgainstModel(std::mt19937& rng) {
        // A failed ASSERT leaves only this method, so a caller that must stop has to ask
        // HasFatalFailure. The generator is the caller's: draws made here shift the random
        // sequence it continues with.
        ASSERT_NO_THROW(tree_->CheckIntegrity());
        const std::vector<ModelEntry> sorted = Sorted();
        std::vector<std::vector<uint8_t>> expected;
        for (const auto& e : sorted) expected.push_back(RidOf(e));
        ASSERT_EQ(tree_->Walk(true), expected) << "forward walk";
        std::reverse(expected.begin(), expected.end());
        ASSERT_EQ(tree_->Walk(false), expected) << "backward walk";

        // Probes: keys present (the hot duplicate among them), keys absent, both ends, null.
        std::vector<std::optional<int32_t>> probes = {std::nullopt, kHotKey, -1, 0, GetParam().KeyRange,
                                                      GetParam().KeyRange / 2};
        // Up to 24 probes in all: six fixed, twelve from the model, six from the whole range. An
        // emptied model gives no sample, and the loop condition keeps the modulus from being zero.
        for (int i = 0; i < 12 && !sorted.empty(); ++i)
            probes.push_back(sorted[rng() % sorted.size()].Key);
        for (int i = 0; i < 6; ++i) probes.push_back(static_cast<int32_t>(rng() % GetParam().KeyRange));
        for (const auto& probe : probes) {
            for (KVXSearchOperator op = ksoNone; op <= ksoGreaterOrEqual; ++op) {
                for (bool first : {true, false}) {
                    // A plain scan gives the expected hit: the first match stops it, while for the
                    // last one each later match overwrites the one before. With keys 3, 5, 5, 9
                    // and probe 5, ksoLessOrEqual wants the 3 as first and the second 5 as last.
                    std::optional<std::vector<uint8_t>> want;
                    for (const ModelEntry& e : sorted) {
                        // c is in index order, not number order: in a descending index ksoLess
                        // with probe 5 matches 9. Nulls compare like ordinary keys, so ksoEqual
                        // with a null probe matches the null entries.
                        const int c = tree_->CompareKeys(e.Key, probe);
                        const bool match = op == ksoNone || (op == ksoEqual && c == 0) || (op == ksoLess && c < 0) ||
                                           (op == ksoGreater && c > 0) || (op == ksoLessOrEqual && c <= 0) ||
                                           (op == ksoGreaterOrEqual && c >= 0);
                        if (!match) continue;
                        want = RidOf(e);
                        if (first) break;
                    }
                    ASSERT_EQ(tree_->Find(first, op, probe), want)
                        << "operator " << int(op) << (first ? " first" : " last") << " probe "
                        << (probe ? std::to_string(*probe) : std::string("null"));
                }
            }
        }
    }

    static constexpr int32_t kHotKey = 777;
    std::unique_ptr<Tree> tree_;
    std::vector<ModelEntry> model_;
};

TEST_P(BTreeOracle, RandomInsertsAndDeletionsAgreeWithSortedModel) {
    const Shape& shape = GetParam();
    std::mt19937 rng(20240611u + static_cast<unsigned>(shape.Inserts));
    std::set<std::pair<int32_t, uint16_t>> rids;
    std::set<int32_t> usedKeys;
    int duplicates = 0;
    for (int i = 0; i < shape.Inserts; ++i) {
        ModelEntry e;
        // Of 100 outcomes, 0 gives a null, 1 to 3 the hot key, and 4 the short text, but only in
        // the truncated shape. With 10000 inserts the hot key gets about 300 entries, while an
        // integer leaf of a 256-byte page holds 18.
        const unsigned pick = rng() % 100;
        if (pick == 0)
            e.Key = std::nullopt;
        else if (pick < 4)
            e.Key = kHotKey; // equal keys that span several leaves
        else if (pick == 4 && shape.Kind == KeyKind::TruncatedText)
            e.Key = -1; // a value that ends inside the stored part
        else
            e.Key = static_cast<int32_t>(rng() % static_cast<unsigned>(shape.KeyRange));
        // Pages run from -20 to 3979, so numbers below zero are ordered too. The draw repeats
        // until the pair is new, because the model's order and Delete both rely on a record ID
        // naming one entry.
        do {
            e.Page = static_cast<int32_t>(rng() % 4000) - 20;
            e.Slot = static_cast<uint16_t>(rng());
        } while (!rids.insert({e.Page, e.Slot}).second);
        if (e.Key && !usedKeys.insert(*e.Key).second) ++duplicates;
        model_.push_back(e);
        tree_->Insert(e);
        if (i % 500 == 499) tree_->Commit();
    }
    // The hot key alone brings about 3 percent, below the 5 percent asked for, so ordinary draws
    // must collide as well.
    EXPECT_GT(duplicates, shape.Inserts / 20) << "the run must hold duplicate keys";
    CheckAgainstModel(rng);
    tree_->Commit();

    // A pair that is not in the tree is not found and changes nothing.
    ModelEntry absent = model_.front();
    // Key and page stay the same and only the slot differs, so the search has to tell record IDs
    // apart. Slot 65535 wraps to 0, and the count below skips the case if the pair happens to
    // exist.
    absent.Slot = static_cast<uint16_t>(absent.Slot + 1);
    if (rids.count({absent.Page, absent.Slot}) == 0) {
        EXPECT_FALSE(tree_->Delete(absent));
    }

    // Delete everything in random order, checking every few hundred steps.
    std::shuffle(model_.begin(), model_.end(), rng);
    int step = 0;
    while (!model_.empty()) {
        ModelEntry e = model_.back();
        model_.pop_back();
        ASSERT_TRUE(tree_->Delete(e)) << "step " << step;
        // Besides every 250th step, the last three deletions are each checked, with 2, 1 and 0
        // entries left.
        if (++step % 250 == 0 || model_.size() < 3) {
            if (step % 500 == 0) tree_->Commit();
            CheckAgainstModel(rng);
            if (HasFatalFailure()) return;
        }
    }
    tree_->Commit();

    // An empty tree is its root alone: a leaf without entries, every other page freed.
    EXPECT_EQ(tree_->Pm().PagesInUse(), 1);
    TKVXBTreePagePtr root = TKVXBTreePage::Load(&tree_->Pm(), &tree_->KeyRef(), Tree::kSession, tree_->Root());
    EXPECT_EQ(root->IsRoot(), 1);
    EXPECT_EQ(root->IsLeaf(), 1);
    EXPECT_EQ(root->EntryCount(), 0);
    TKVXKeyPath path;
    EXPECT_FALSE(root->First(Tree::kSession, path));
    EXPECT_EQ(path.Count, 0);
}

// Shape::Name becomes the test's suffix, so names must be unique and plain letters or digits. A
// 256-byte page has 216 data bytes; the 18-byte node header leaves room for 18 integer entries of
// 11 bytes, so 10000 entries need at least 556 leaves.
INSTANTIATE_TEST_SUITE_P(
    Shapes, BTreeOracle,
    testing::Values(
        // Small pages give deep trees: many splits, merges across parents and root collapses.
        Shape{"IntegerDeep", KeyKind::Integer, false, 256, 10000, 50000},
        Shape{"IntegerDescendingDeep", KeyKind::Integer, true, 256, 10000, 50000},
        Shape{"LargeIntegerDeep", KeyKind::LargeInteger, false, 256, 4000, 50000},
        Shape{"CardinalDescending", KeyKind::Cardinal, true, 256, 4000, 50000},
        Shape{"PaddedTextDiskPages", KeyKind::PaddedText, false, 4096, 10000, 50000},
        Shape{"PaddedTextDescending", KeyKind::PaddedText, true, 1024, 3000, 10000},
        // Stored keys that are all equal: every order comes from the records themselves.
        Shape{"TruncatedText", KeyKind::TruncatedText, false, 512, 2000, 10000}),
    [](const testing::TestParamInfo<Shape>& info) { return std::string(info.param.Name); });

} // namespace
