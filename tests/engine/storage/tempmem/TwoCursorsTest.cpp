// One "MEMORY" or "TEMP" table under two cursors: what one cursor inserts or empties, the other
// sees at once through its filter, its range and its index walk (its counts and cached positions
// follow the table's change count).
#include "TempMemTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

using namespace tempmemtest;

namespace {

constexpr int32_t kN = 0;
constexpr int32_t kLabel = 1;

class TwoCursors : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { BuiltIn(GetParam()).AddSession(session_); }
    void TearDown() override {
        reader_.reset();
        if (writer_ && writer_->TableOpen) writer_->Drop();
        writer_.reset();
        BuiltIn(GetParam()).RemoveSession(session_);
    }

    // The table (N, Label) with an index on N; the writer creates it, the reader opens it.
    void MakeTable() {
        TKVXFieldDefs fields;
        AddField(fields, "N", kftInteger);
        AddField(fields, "Label", kftString, 20);
        TKVXIndexDefs indexes;
        TKVXIndexDef* byN = indexes.Add();
        byN->Name = "ByN";
        byN->SetColumns({"N"}, {""}, {""});
        writer_ = std::make_unique<TestCursor>(BuiltIn(GetParam()), session_, "two_cursors");
        writer_->Create(fields, &indexes);
        reader_ = std::make_unique<TestCursor>(BuiltIn(GetParam()), session_, "two_cursors");
        reader_->Open();
    }

    void Insert(int32_t n) {
        writer_->ClearRecord();
        writer_->SetInt(kN, n);
        writer_->SetText(kLabel, "n" + std::to_string(n));
        ASSERT_TRUE(writer_->Insert());
    }

    // Reader: only even numbers.
    void FilterEven() {
        reader_->FilterCallback = [this](uint8_t* record) {
            return kvxle::GetI32(record + reader_->FieldDefs->Items(kN)->MemOffset) % 2 == 0;
        };
        reader_->ResetRecordBitmap();
    }

    // Reader: the range lo <= N <= hi on the index.
    void RangeOn(int32_t lo, int32_t hi) {
        reader_->SetIndexName("ByN");
        ASSERT_NE(reader_->IndexId, -1);
        rangeStart_ = reader_->NewKeyBuffer();
        rangeEnd_ = reader_->NewKeyBuffer();
        for (auto [key, value] : {std::pair{rangeStart_, lo}, std::pair{rangeEnd_, hi}}) {
            reader_->InitKeyBuffer(key);
            kvxle::PutI32(key + reader_->FieldDefs->Items(kN)->MemOffset, value);
            RecordSetFieldNull(key, kN, false);
        }
        reader_->SetRange(rangeStart_, rangeEnd_, false, false, 1, 1);
        reader_->ResetRecordBitmap();
    }
    void CancelRange() {
        reader_->CancelRange();
        EngineMemoryManager().FreeNoThrow(rangeStart_);
        EngineMemoryManager().FreeNoThrow(rangeEnd_);
        rangeStart_ = rangeEnd_ = nullptr;
    }

    TestSession session_{GetParam()};
    PrivateTempDir tmp_;
    std::unique_ptr<TestCursor> writer_, reader_;
    uint8_t* rangeStart_ = nullptr;
    uint8_t* rangeEnd_ = nullptr;
};

TEST_P(TwoCursors, CountsFollowTheOtherCursorsInsertsAndEmptying) {
    MakeTable();
    FilterEven();
    for (int32_t n = 0; n < 100; ++n) Insert(n);
    EXPECT_EQ(reader_->GetRecordCount(), 50);
    for (int32_t n = 100; n < 300; ++n) Insert(n);
    EXPECT_EQ(reader_->GetRecordCount(), 150);

    // With a range as well: 40 .. 79 holds 20 even numbers, then 20 more arrive in it.
    RangeOn(40, 79);
    EXPECT_EQ(reader_->GetRecordCount(), 20);
    for (int32_t n = 0; n < 40; ++n) Insert(40 + n);
    EXPECT_EQ(reader_->GetRecordCount(), 40);
    reader_->First();
    int32_t seen = 0, previous = -1;
    while (reader_->GetRecord(krmNext) == krrFound) {
        const int32_t n = reader_->Int(kN);
        EXPECT_GE(n, previous);
        EXPECT_TRUE(n % 2 == 0 && n >= 40 && n <= 79) << n;
        previous = n;
        ++seen;
    }
    EXPECT_EQ(seen, 40);
    CancelRange();

    writer_->EmptyTable();
    EXPECT_EQ(reader_->GetRecordCount(), 0);
    reader_->First();
    EXPECT_EQ(reader_->GetRecord(krmNext), krrNoNext);
    for (int32_t n = 0; n < 10; ++n) Insert(n);
    EXPECT_EQ(reader_->GetRecordCount(), 5);
}

// The reader walks the index while the writer inserts keys on both sides of it: every step goes
// to the next key after the reader's own in the table as it is then, never from a position the
// inserts made stale.
TEST_P(TwoCursors, AnIndexWalkGoesOnFromItsOwnKeyAfterTheOthersInserts) {
    MakeTable();
    std::mt19937 rng(4242);
    std::vector<int32_t> keys(6000);
    for (int32_t i = 0; i < 6000; ++i) keys[static_cast<size_t>(i)] = i * 2; // unique, even
    std::shuffle(keys.begin(), keys.end(), rng);
    std::multiset<int32_t> present;
    size_t next = 0;
    for (; next < 500; ++next) {
        Insert(keys[next]);
        present.insert(keys[next]);
    }
    reader_->SetIndexName("ByN");
    ASSERT_NE(reader_->IndexId, -1);
    for (bool filtered : {false, true}) {
        const size_t limit = filtered ? keys.size() : keys.size() / 2; // keys left for the second walk
        // Filtered, every key passes and a count makes the bitmap complete: the walk then goes
        // through the bitmap, which the other cursor's inserts must make stale.
        if (filtered) FilterEven();
        reader_->First();
        int32_t steps = 0;
        std::optional<int32_t> at;
        for (;;) {
            auto expected = at ? present.upper_bound(*at) : present.begin();
            const KVXRecordResult r = reader_->GetRecord(krmNext);
            if (expected == present.end()) {
                ASSERT_NE(r, krrFound) << "step " << steps;
                break;
            }
            ASSERT_EQ(r, krrFound) << "step " << steps;
            ASSERT_EQ(reader_->Int(kN), *expected) << "step " << steps << (filtered ? " filtered" : "");
            at = *expected;
            ++steps;
            if (filtered && steps % 20 == 1) {
                ASSERT_EQ(reader_->GetRecordCount(), static_cast<int64_t>(present.size())) << "step " << steps;
            }
            // Three more keys, anywhere in the order.
            for (int k = 0; k < 3 && next < limit; ++k, ++next) {
                Insert(keys[next]);
                present.insert(keys[next]);
            }
        }
        EXPECT_GT(steps, 500);
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, TwoCursors, testing::Values("MEMORY", "TEMP"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
