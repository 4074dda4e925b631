// Three shortcuts of the search against the ways they replace:
// - a search whose matches come in the order of another index than the cursor's sets their
//   key-path bits together once its walk ends (TKVXRecordBitmap::GrowOncePerWalk), and must walk
//   the same records in the same order and leave the same bitmap (size, count and every bit) as
//   setting each bit as it meets the match; the cursor's index holds Thai and mixed-case texts
//   on small pages, so that key-path numbers run far apart;
// - a cursor in record order whose search walks a range of an index sets its matches' record bits
//   together once the walk ends (TKVXPhysicalScanBits::SetsEachBitAsFound off), with the same
//   records, order and bitmap;
// - two key conditions of one index merge by moving them (KeepMergingByCopies off), and must give
//   the same list (the same conditions in the same order, the same keys) or the same emptiness as
//   the merge by copies, among expression conditions.
#include "TableDataModel.h"
#include "engine/storage/tabledata/KVXPhysicalScanBits.h"

#include <algorithm>
#include <random>
#include <set>

using namespace tabledatatest;

namespace {

enum Field { kA = 0, kB = 1, kT = 2 };
constexpr int32_t kTextSize = 40;

std::string RandomText(std::mt19937& rng) {
    static const std::vector<std::string> heads = {std::string(), std::string(12, '\xA1'), "\xE0\xA1",
                                                   "Khun Somchai ", "KHUN SOMCHAI ", "IV019-0000"};
    static const std::vector<std::string> pieces = {"\xA1", "\xA2", "\xE0", "\xE3", "\xE8", "\xED", "\xD2",
                                                    "\xC1", "a",    "A",    "b",    " ",    "1",    "\xF1"};
    std::string s = heads[rng() % heads.size()];
    const int extra = static_cast<int>(rng() % 10);
    for (int i = 0; i < extra && s.size() < kTextSize; ++i) s += pieces[rng() % pieces.size()];
    if (s.size() > kTextSize) s.resize(kTextSize);
    return s;
}

class OutOfOrderBits : public ::testing::Test {
protected:
    OutOfOrderBits()
        : fx({"A", "B"},
             {{"IA", {"A"}, {}},
              {"IT", {"T"}, {}},
              {"ITn", {"T"}, {true}, false, false, {true}},
              {"IBT", {"B", "T"}, {}}},
             512, {{"T", kTextSize}}),
          cursor(*fx.table, fx.session), other(*fx.table, fx.session), rng(20261214) {}
    ~OutOfOrderBits() override {
        TKVXRecordBitmap::GrowOncePerWalk = true;
        TKVXPhysicalScanBits::SetsEachBitAsFound = false;
        cursor.FilterExpression.reset();
        fx.table->ForceChoice = nullptr;
    }

    void Insert() {
        other.ClearRecord();
        other.SetInt(kA, rng() % 9 == 0 ? std::nullopt : std::optional<int32_t>(static_cast<int32_t>(rng() % 5)));
        other.SetInt(kB, static_cast<int32_t>(rng() % 4));
        if (rng() % 10 != 0) {
            const std::string text = RandomText(rng);
            const TKVXFieldDef* def = other.FieldDefs->Items(kT);
            std::memset(other.CurrentRecord + def->MemOffset, 0, static_cast<size_t>(def->MemDataSize));
            std::memcpy(other.CurrentRecord + def->MemOffset, text.data(), text.size());
            RecordSetFieldNull(other.CurrentRecord, kT, false);
        } else {
            RecordSetFieldNull(other.CurrentRecord, kT, true);
        }
        ASSERT_TRUE(fx.table->InsertRecord(&other));
    }

    void DeleteSome(int count) {
        for (int i = 0; i < count; ++i) {
            const auto& slots = fx.table->Records().Slots;
            const int32_t s = static_cast<int32_t>(rng() % slots.size());
            if (!slots[static_cast<size_t>(s)]) continue;
            other.CurrentRecordId = KVXRecordId{s, 0};
            ASSERT_TRUE(fx.table->DeleteRecord(&other));
        }
    }

    struct Walk {
        std::vector<int32_t> Slots;
        int32_t BitCount = 0;
        int32_t SetBits = 0;
        std::vector<bool> Bits;
        bool Complete = false;
    };

    // The cursor's records from its first, and its bitmap after the walk.
    Walk WalkAll(bool grownOnce) {
        TKVXRecordBitmap::GrowOncePerWalk = grownOnce;
        cursor.ResetRecordBitmap();
        cursor.Bof = true;
        cursor.Eof = false;
        Walk walk;
        while (fx.table->GetRecord(&cursor, krmNext) == krrFound) walk.Slots.push_back(cursor.CurrentRecordId.PageNo);
        const TKVXBitsArray& bits = cursor.FilterBitmap->Bits;
        walk.BitCount = bits.BitCount();
        walk.SetBits = bits.SetBitCount();
        for (int32_t i = 0; i < bits.BitCount(); ++i) walk.Bits.push_back(bits.BitsArrayGet(i));
        walk.Complete = cursor.FilterBitmap->Complete;
        return walk;
    }

    // Every search is driven by the equality on the given index, whatever the cursor's order.
    void ForceEqualityOn(int32_t indexId) {
        fx.table->ForceChoice = [indexId](TKVXScanSearchConditionArray& list, int32_t& first, int32_t& second, bool) {
            for (int32_t k = 0; k < list.Count(); ++k)
                if (!list[k]->Expression && list[k]->IndexId == indexId && list[k]->Operator == ksoEqual) {
                    first = k;
                    second = -1;
                    return;
                }
        };
    }

    static void ExpectSameWalk(const Walk& a, const Walk& b, int trial) {
        EXPECT_EQ(a.Slots, b.Slots) << "trial " << trial;
        EXPECT_EQ(a.BitCount, b.BitCount) << "trial " << trial;
        EXPECT_EQ(a.SetBits, b.SetBits) << "trial " << trial;
        EXPECT_EQ(a.Bits, b.Bits) << "trial " << trial;
        EXPECT_EQ(a.Complete, b.Complete) << "trial " << trial;
    }

    // The records that pass the cursor's filter, by brute force, in record order.
    std::vector<int32_t> Passing() const {
        const auto* filter = static_cast<const TestExpression*>(cursor.FilterExpression.get());
        std::vector<int32_t> passing;
        const auto& slots = fx.table->Records().Slots;
        for (size_t s = 0; s < slots.size(); ++s)
            if (slots[s] && filter->Accepts(slots[s]->data())) passing.push_back(static_cast<int32_t>(s));
        return passing;
    }

    TableFixture fx;
    TestCursor cursor;
    TestCursor other;
    std::mt19937 rng;
};

} // namespace

// Filters with an equality on A drive the walk by A's index while the cursor walks a text index:
// the same records, in the same order, with the same bitmap both ways; and exactly the records
// that pass, in the order of the cursor's index.
TEST_F(OutOfOrderBits, SameRecordsOrderAndBitmapBothWays) {
    for (int i = 0; i < 400; ++i) Insert();
    DeleteSome(60);
    const int32_t byA = fx.IndexId("IA");
    static const char* orders[] = {"IT", "ITn", "IBT"};
    int walked = 0;
    for (int trial = 0; trial < 60; ++trial) {
        if (trial % 10 == 9) {
            for (int i = 0; i < 30; ++i) Insert();
            DeleteSome(20);
        }
        cursor.UseIndex(orders[rng() % std::size(orders)]);
        std::vector<Comparison> comparisons = {{kA, ksoEqual, static_cast<int32_t>(rng() % 5)}};
        if (rng() % 3 == 0) comparisons.push_back({kB, ksoLessOrEqual, static_cast<int32_t>(rng() % 4)});
        cursor.FilterExpression = std::make_unique<TestExpression>(*cursor.FieldDefs, comparisons);
        // The walk is driven by the condition on A, out of the cursor's order.
        ForceEqualityOn(byA);
        const Walk once = WalkAll(true);
        const Walk each = WalkAll(false);
        ExpectSameWalk(once, each, trial);
        // The records that pass, by brute force, in the cursor index's order.
        const std::vector<int32_t> passing = Passing();
        const std::set<int32_t> expected(passing.begin(), passing.end());
        const auto& slots = fx.table->Records().Slots;
        EXPECT_EQ(std::set<int32_t>(once.Slots.begin(), once.Slots.end()), expected) << "trial " << trial;
        EXPECT_EQ(once.Slots.size(), expected.size()) << "trial " << trial;
        TKVXIndex* index = fx.table->IndexManager->GetIndex(cursor.IndexId);
        for (size_t k = 1; k < once.Slots.size(); ++k) {
            const uint8_t* a = slots[static_cast<size_t>(once.Slots[k - 1])]->data();
            const uint8_t* b = slots[static_cast<size_t>(once.Slots[k])]->data();
            EXPECT_LE(index->CompareRecordKeys(a, b, index->IndexDef->ColumnCount()), 0) << "trial " << trial;
        }
        if (once.Slots.size() > 1) ++walked;
        fx.table->ForceChoice = nullptr;
    }
    EXPECT_GT(walked, 20);
}

// A cursor in record order with an equality on B, found along the index on B and T: the walk
// meets the matches in B's and T's order, their record numbers out of order; setting their bits
// together at its end gives the records, order and bitmap of setting each as it is met, and the
// records that pass in record order.
TEST_F(OutOfOrderBits, RecordOrderWalkSetsTheBitsOfSettingEach) {
    for (int i = 0; i < 400; ++i) Insert();
    DeleteSome(60);
    const int32_t byBT = fx.IndexId("IBT");
    int walked = 0;
    for (int trial = 0; trial < 40; ++trial) {
        if (trial % 10 == 9) {
            for (int i = 0; i < 30; ++i) Insert();
            DeleteSome(20);
        }
        cursor.UseIndex("");
        std::vector<Comparison> comparisons = {{kB, ksoEqual, static_cast<int32_t>(rng() % 4)}};
        if (rng() % 3 == 0) comparisons.push_back({kA, ksoLessOrEqual, static_cast<int32_t>(rng() % 5)});
        cursor.FilterExpression = std::make_unique<TestExpression>(*cursor.FieldDefs, comparisons);
        ForceEqualityOn(byBT);
        const int64_t gathered = TKVXPhysicalScanBits::WalksGathered;
        TKVXPhysicalScanBits::SetsEachBitAsFound = false;
        const Walk together = WalkAll(true);
        EXPECT_GT(TKVXPhysicalScanBits::WalksGathered, gathered) << "trial " << trial;
        TKVXPhysicalScanBits::SetsEachBitAsFound = true;
        const Walk each = WalkAll(true);
        TKVXPhysicalScanBits::SetsEachBitAsFound = false;
        ExpectSameWalk(together, each, trial);
        const std::vector<int32_t> expected = Passing();
        EXPECT_EQ(together.Slots, expected) << "trial " << trial;
        if (together.Slots.size() > 1) ++walked;
        fx.table->ForceChoice = nullptr;
    }
    EXPECT_GT(walked, 20);
}

namespace {

class PairMerge : public ::testing::Test {
protected:
    PairMerge()
        : fx({"A", "B"}, {{"IAB", {"A", "B"}, {}}, {"IB", {"B"}, {}}}), cursor(*fx.table, fx.session), rng(77) {}
    ~PairMerge() override { TKVXTableData::KeepMergingByCopies = false; }

    std::unique_ptr<TKVXScanSearchCondition> KeyCondition(int32_t indexId) {
        auto c = std::make_unique<TKVXScanSearchCondition>();
        c->Operator = static_cast<KVXSearchOperator>(1 + rng() % 5);
        c->KeyBufferSize = cursor.RecordBufferSize;
        uint8_t* key = c->NewKey(c->KeyBufferSize);
        cursor.ClearRecord(key);
        const bool pair = indexId == fx.IndexId("IAB");
        cursor.SetInt(pair ? kA : kB, static_cast<int32_t>(1 + rng() % 3), key);
        c->KeyFieldCount = 1;
        if (pair && rng() % 2) {
            cursor.SetInt(kB, static_cast<int32_t>(1 + rng() % 3), key);
            c->KeyFieldCount = 2;
        }
        c->IndexId = indexId;
        return c;
    }

    TableFixture fx;
    TestCursor cursor;
    std::mt19937 rng;
    TestExpression expression{*cursor.FieldDefs, {}};
    TestExpression otherExpression{*cursor.FieldDefs, {}};
};

} // namespace

TEST_F(PairMerge, MovingGivesTheListCopyingGives) {
    const int32_t pair = fx.IndexId("IAB");
    const int32_t single = fx.IndexId("IB");
    int merged = 0, kept = 0, empties = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        // Two key conditions of one index, sometimes a third (of either index), among expression
        // conditions anywhere.
        std::vector<std::unique_ptr<TKVXScanSearchCondition>> keys;
        keys.push_back(KeyCondition(pair));
        keys.push_back(KeyCondition(rng() % 8 == 0 ? single : pair));
        if (rng() % 6 == 0) keys.push_back(KeyCondition(rng() % 2 ? single : pair));
        std::vector<TKVXBaseExpression*> expressions;
        for (uint32_t n = rng() % 3; n > 0; --n) expressions.push_back(rng() % 2 ? &expression : &otherExpression);
        std::vector<int> shape; // 0: next key, 1: next expression
        shape.insert(shape.end(), keys.size(), 0);
        shape.insert(shape.end(), expressions.size(), 1);
        std::shuffle(shape.begin(), shape.end(), rng);
        auto build = [&](TKVXScanSearchConditionArray& list) {
            size_t k = 0, e = 0;
            for (int s : shape) {
                if (s == 0)
                    list.Add(*keys[k++]);
                else
                    list.AddExpression(expressions[e++]);
            }
        };
        TKVXScanSearchConditionArray moved, copied;
        build(moved);
        build(copied);
        bool movedEmpty = false, copiedEmpty = false;
        TKVXTableData::KeepMergingByCopies = false;
        fx.table->MergeConditions(moved, movedEmpty);
        TKVXTableData::KeepMergingByCopies = true;
        fx.table->MergeConditions(copied, copiedEmpty);
        TKVXTableData::KeepMergingByCopies = false;
        ASSERT_EQ(movedEmpty, copiedEmpty) << "trial " << trial;
        if (movedEmpty) {
            ++empties;
            continue;
        }
        ASSERT_EQ(moved.Count(), copied.Count()) << "trial " << trial;
        (moved.Count() < static_cast<int32_t>(shape.size()) ? merged : kept)++;
        for (int32_t k = 0; k < moved.Count(); ++k) {
            const TKVXScanSearchCondition& m = *moved[k];
            const TKVXScanSearchCondition& c = *copied[k];
            EXPECT_EQ(m.Expression, c.Expression) << "trial " << trial << " item " << k;
            if (m.Expression || c.Expression) continue;
            EXPECT_EQ(m.IndexId, c.IndexId) << "trial " << trial << " item " << k;
            EXPECT_EQ(m.Operator, c.Operator) << "trial " << trial << " item " << k;
            ASSERT_EQ(m.KeyFieldCount, c.KeyFieldCount) << "trial " << trial << " item " << k;
            EXPECT_EQ(fx.table->IndexManager->GetIndex(m.IndexId)->CompareRecordKeys(m.KeyBuffer, c.KeyBuffer,
                                                                                    m.KeyFieldCount),
                      0)
                << "trial " << trial << " item " << k;
        }
    }
    EXPECT_GT(merged, 100);
    EXPECT_GT(kept, 100);
    EXPECT_GT(empties, 100);
}
