// A range walk that a cursor drops (its filters or bitmap reset) stays with the cursor as its
// spare, made as new, and the cursor's next search fills it instead of making one. The spare
// holds nothing of the walk it was; a walk someone else still holds is not taken; and walks
// whose cursor takes the spare land, step by step, where the model says and where a cursor that
// frees every dropped walk and makes each anew lands, while another cursor changes the table
// between steps.
#include "TableDataModel.h"

using namespace tabledatatest;

namespace {

enum Field { kA = 0, kB = 1, kC = 2 };

class SpareRangeWalk : public ::testing::Test {
protected:
    SpareRangeWalk()
        : fx({"A", "B", "C"}, {{"IA", {"A"}, {}},
                               {"IAB", {"A", "B"}, {}},
                               {"IBd", {"B"}, {true}},
                               {"IC", {"C"}, {}, true}}),
          cursor(*fx.table, fx.session), seeker(*fx.table, fx.session), other(*fx.table, fx.session),
          model(*fx.table, cursor), rng(20261215) {}

    ~SpareRangeWalk() override {
        TKVXCursor::KeepSpareRangeWalk = true;
        cursor.FilterExpression.reset();
        seeker.FilterExpression.reset();
    }

    std::optional<int32_t> SmallValue() {
        if (rng() % 8 == 0) return std::nullopt;
        return static_cast<int32_t>(rng() % 6);
    }

    void FillTable(int count) {
        for (int32_t i = 0; i < count; ++i) cursor.Insert({SmallValue(), SmallValue(), i});
    }

    // A row added or a row deleted that is not the walkers'.
    void ChangeBesideTheWalk() {
        if (rng() % 2) {
            other.Insert({SmallValue(), SmallValue(), nextC_++});
            return;
        }
        const auto& slots = fx.table->Records().Slots;
        const int32_t s = static_cast<int32_t>(rng() % slots.size());
        if (slots[static_cast<size_t>(s)] && s != cursor.CurrentRecordId.PageNo) {
            other.CurrentRecordId = KVXRecordId{s, 0};
            ASSERT_TRUE(fx.table->DeleteRecord(&other));
        }
    }

    // The model's answer to a move of `cursor` from where it stands.
    std::optional<int32_t> Expected(bool forward) {
        const std::vector<int32_t> order = model.Order();
        auto pos = static_cast<int64_t>(order.size());
        if (cursor.Bof)
            pos = -1;
        else if (!cursor.Eof)
            pos = std::find(order.begin(), order.end(), cursor.CurrentRecordId.PageNo) - order.begin();
        const int64_t n = static_cast<int64_t>(order.size());
        for (int64_t i = forward ? pos + 1 : pos - 1; i >= 0 && i < n; i += forward ? 1 : -1) {
            const int32_t slot = order[static_cast<size_t>(i)];
            if (model.Visible(model.Record(slot))) return slot;
        }
        return std::nullopt;
    }

    void Filter(TestCursor& c, const std::vector<Comparison>& comparisons) {
        c.FilterExpression = std::make_unique<TestExpression>(*c.FieldDefs, comparisons, nullptr);
        c.ResetRecordBitmap();
    }

    TableFixture fx;
    TestCursor cursor;
    TestCursor seeker;
    TestCursor other;
    CursorModel model;
    std::mt19937 rng;
    // C is unique: rows added beside the walks take numbers above the first rows'.
    int32_t nextC_ = 1000;
};

// Every member of a walk made as new is what a new walk's is.
void ExpectAsNew(const TKVXRangeWalk& walk) {
    const TKVXRangeWalk fresh;
    EXPECT_TRUE(walk.Conditions.Items.empty());
    EXPECT_EQ(walk.First, fresh.First);
    EXPECT_EQ(walk.Second, fresh.Second);
    EXPECT_EQ(walk.Position, nullptr);
    EXPECT_EQ(walk.Index, fresh.Index);
    EXPECT_EQ(walk.Filter, fresh.Filter);
    EXPECT_EQ(walk.SecondFilter, fresh.SecondFilter);
    EXPECT_EQ(walk.Bitmap, fresh.Bitmap);
    EXPECT_EQ(walk.IndexId, fresh.IndexId);
    EXPECT_EQ(walk.DistinctFieldCount, fresh.DistinctFieldCount);
    EXPECT_EQ(walk.ChangeCounter, fresh.ChangeCounter);
    EXPECT_EQ(walk.RecordId, fresh.RecordId);
    EXPECT_EQ(walk.Forward, fresh.Forward);
    EXPECT_EQ(walk.UniqueMatch, fresh.UniqueMatch);
    EXPECT_EQ(walk.UniqueIndexId, fresh.UniqueIndexId);
    EXPECT_EQ(walk.UniqueIndex, fresh.UniqueIndex);
    EXPECT_EQ(walk.KeptConditions, fresh.KeptConditions);
    EXPECT_EQ(walk.ScanBuffer, nullptr);
    EXPECT_EQ(walk.ScanBufferSize, fresh.ScanBufferSize);
}

} // namespace

// A walk in the middle of a range (conditions, position, index kept), dropped by the filter's
// reset, becomes the spare, made as new; the next search (a lone match of a unique key) fills
// that very object. A walk still held elsewhere goes untouched and is not kept.
TEST_F(SpareRangeWalk, ADroppedWalkIsMadeAsNewAndTheNextSearchFillsIt) {
    FillTable(120);
    cursor.UseIndex("IA");
    Filter(cursor, {{kA, ksoGreaterOrEqual, 1}, {kA, ksoLessOrEqual, 3}});
    cursor.First();
    for (int i = 0; i < 4; ++i) ASSERT_EQ(fx.table->GetRecord(&cursor, krmNext), krrFound);
    ASSERT_NE(cursor.RangeWalk, nullptr);
    ASSERT_FALSE(cursor.RangeWalk->Conditions.Items.empty());
    ASSERT_NE(cursor.RangeWalk->Position, nullptr);
    ASSERT_NE(cursor.RangeWalk->Index, nullptr);
    const TKVXRangeWalk* walked = cursor.RangeWalk.get();

    cursor.ResetRecordBitmap();
    EXPECT_EQ(cursor.RangeWalk, nullptr);
    ASSERT_EQ(cursor.SpareRangeWalk.get(), walked);
    ExpectAsNew(*cursor.SpareRangeWalk);

    const uint64_t taken = TKVXCursor::SpareRangeWalksTaken;
    cursor.UseIndex("");
    Filter(cursor, {{kC, ksoEqual, 17}});
    cursor.First();
    ASSERT_EQ(fx.table->GetRecord(&cursor, krmNext), krrFound);
    EXPECT_EQ(*cursor.Int(kC, cursor.CurrentRecord), 17);
    ASSERT_NE(cursor.RangeWalk, nullptr);
    EXPECT_EQ(cursor.RangeWalk.get(), walked);
    EXPECT_TRUE(cursor.RangeWalk->UniqueMatch);
    EXPECT_EQ(cursor.SpareRangeWalk, nullptr);
    EXPECT_EQ(TKVXCursor::SpareRangeWalksTaken, taken + 1);
    EXPECT_EQ(fx.table->GetRecord(&cursor, krmNext), krrNoNext);

    // Held elsewhere: freed by its last holder, never made as new under it.
    cursor.UseIndex("IA");
    Filter(cursor, {{kA, ksoEqual, 2}});
    cursor.First();
    ASSERT_EQ(fx.table->GetRecord(&cursor, krmNext), krrFound);
    ASSERT_NE(cursor.RangeWalk, nullptr);
    ASSERT_NE(cursor.RangeWalk->Position, nullptr);
    const std::shared_ptr<TKVXRangeWalk> held = cursor.RangeWalk;
    cursor.SetFilterExpression(nullptr, nullptr, nullptr);
    EXPECT_EQ(cursor.RangeWalk, nullptr);
    EXPECT_EQ(cursor.SpareRangeWalk, nullptr);
    EXPECT_NE(held->Position, nullptr);
    EXPECT_NE(held->Index, nullptr);
}

// Random walks along ranges and lone keys of every index and in record order, forward and
// backward, each dropped at a random step (filters reset or replaced) so that the next walk takes
// the spare: every step lands where the model says, and where the cursor that frees every
// dropped walk and makes each anew lands.
TEST_F(SpareRangeWalk, WalksOnTheSpareLandWhereNewWalksLand) {
    FillTable(500);
    static const char* indexes[] = {"", "IA", "IAB", "IBd", "IC"};
    const uint64_t taken = TKVXCursor::SpareRangeWalksTaken;
    int steps = 0;
    for (int trial = 0; trial < 150; ++trial) {
        const std::string indexName = indexes[rng() % std::size(indexes)];
        cursor.UseIndex(indexName);
        seeker.UseIndex(indexName);
        std::vector<Comparison> comparisons;
        const int32_t field = static_cast<int32_t>(rng() % 3);
        const int32_t lo = field == kC ? static_cast<int32_t>(rng() % 500) : static_cast<int32_t>(rng() % 6);
        switch (rng() % 3) {
        case 0: comparisons.push_back({field, ksoEqual, lo}); break;
        case 1:
            comparisons.push_back({field, ksoGreaterOrEqual, lo});
            comparisons.push_back({field, ksoLess, lo + (field == kC ? 40 : 3)});
            break;
        default: comparisons.push_back({field, ksoGreater, lo}); break;
        }
        if (rng() % 3 == 0) comparisons.push_back({kB, ksoGreaterOrEqual, static_cast<int32_t>(rng() % 4)});
        Filter(cursor, comparisons);
        TKVXCursor::KeepSpareRangeWalk = false;
        Filter(seeker, comparisons);
        TKVXCursor::KeepSpareRangeWalk = true;
        const bool forward = rng() % 3 != 0;
        cursor.Bof = seeker.Bof = forward;
        cursor.Eof = seeker.Eof = !forward;
        const int dropAt = static_cast<int>(rng() % 12);
        for (int step = 0; step < dropAt; ++step) {
            if (step % 4 == 3) {
                ChangeBesideTheWalk();
                ASSERT_FALSE(HasFatalFailure());
            }
            const std::optional<int32_t> expected = Expected(forward);
            TKVXCursor::KeepSpareRangeWalk = false;
            const KVXRecordResult sought = fx.table->GetRecord(&seeker, forward ? krmNext : krmPrior);
            TKVXCursor::KeepSpareRangeWalk = true;
            const KVXRecordResult result = fx.table->GetRecord(&cursor, forward ? krmNext : krmPrior);
            ASSERT_EQ(result, sought) << "trial " << trial << " step " << step;
            if (!expected) {
                ASSERT_EQ(result, forward ? krrNoNext : krrNoPrior) << "trial " << trial << " step " << step;
                break;
            }
            ASSERT_EQ(result, krrFound) << "trial " << trial << " step " << step;
            ASSERT_EQ(cursor.CurrentRecordId.PageNo, *expected) << "trial " << trial << " step " << step;
            ASSERT_EQ(seeker.CurrentRecordId, cursor.CurrentRecordId) << "trial " << trial << " step " << step;
            ++steps;
        }
        // Dropped in the middle: by a reset of the bitmap, or by a second filter set and taken off.
        if (rng() % 2) {
            cursor.ResetRecordBitmap();
        } else {
            cursor.SetFilterExpression(nullptr, nullptr, nullptr);
        }
        if (cursor.SpareRangeWalk) ExpectAsNew(*cursor.SpareRangeWalk);
        TKVXCursor::KeepSpareRangeWalk = false;
        seeker.ResetRecordBitmap();
        TKVXCursor::KeepSpareRangeWalk = true;
        EXPECT_EQ(seeker.SpareRangeWalk, nullptr);
    }
    EXPECT_GT(steps, 300);
    // Most walks took the spare the walk before left.
    EXPECT_GT(TKVXCursor::SpareRangeWalksTaken, taken + 50);
}
