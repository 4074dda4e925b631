// A "TEMP" table beyond its memory budget: records written to the temporary file a buffer at a
// time and read back a buffer at a time give what one record per write and per read gave, on
// random inserts, walks both ways, jumps by position and emptyings.
#include "TempMemTestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace tempmemtest;

namespace {

constexpr int32_t kNumber = 0;
constexpr int32_t kLabel = 1;
constexpr int32_t kAmount = 2;

void Fields(TKVXFieldDefs& fields) {
    AddField(fields, "N", kftInteger);
    AddField(fields, "Label", kftString, 40);
    AddField(fields, "Amount", kftFloat);
}

std::string LabelOf(int32_t i) { return "แถว " + std::to_string(i) + " / " + std::to_string(i * 7 % 13); }

// One read: the operation's step, the result and the row it found (or -1).
struct Seen {
    int32_t Step;
    int32_t Result;
    int32_t Row;
    bool operator==(const Seen&) const = default;
};

class TempSpill : public ::testing::Test {
protected:
    void SetUp() override { BuiltIn("TEMP").AddSession(session_); }
    void TearDown() override {
        TKVXTemporaryRecordManager::OneRecordPerWrite = false;
        BuiltIn("TEMP").RemoveSession(session_);
    }

    // Runs the script of `seed` with the switch as given; every read is checked against the rows
    // inserted since the last emptying, and listed.
    std::vector<Seen> Run(uint32_t seed, bool oneRecordPerWrite) {
        TKVXTemporaryRecordManager::OneRecordPerWrite = oneRecordPerWrite;
        std::mt19937 random(seed);
        TKVXFieldDefs fields;
        Fields(fields);
        fields.CalcOffsets();
        // A memory budget of a few dozen records (a tenth of the memory goes to the records).
        const int32_t inMemory = 1 + static_cast<int32_t>(random() % 40);
        MemoryBudget budget(static_cast<uint64_t>(10) * fields.MemRecordSize() * inMemory);
        TestCursor c(BuiltIn("TEMP"), session_, "TEMP_SPILL_" + std::to_string(seed));
        c.Create(fields);
        std::vector<Seen> seen;
        // Row values inserted since the last emptying, by record number.
        std::vector<int32_t> rows;
        int32_t next = 0;
        auto check = [&](int32_t step, KVXRecordResult result, int64_t expectedNo) {
            int32_t row = -1;
            if (result == krrFound) {
                row = c.Int(kNumber);
                EXPECT_EQ(c.Text(kLabel), LabelOf(row)) << "step " << step;
                EXPECT_DOUBLE_EQ(c.Float(kAmount), row * 0.25) << "step " << step;
                if (expectedNo >= 0) {
                    EXPECT_EQ(static_cast<int64_t>(c.CurrentRecordId.Number48()), expectedNo) << "step " << step;
                    EXPECT_EQ(row, rows[static_cast<size_t>(expectedNo)]) << "step " << step;
                }
            }
            seen.push_back({step, static_cast<int32_t>(result), row});
        };
        for (int32_t step = 0; step < 600; ++step) {
            const uint32_t op = random() % 100;
            if (op < 55) {
                const int32_t count = 1 + static_cast<int32_t>(random() % 25);
                for (int32_t k = 0; k < count; ++k) {
                    c.ClearRecord();
                    c.SetInt(kNumber, next);
                    c.SetText(kLabel, LabelOf(next));
                    c.SetFloat(kAmount, next * 0.25);
                    EXPECT_TRUE(c.Insert());
                    rows.push_back(next++);
                }
                // The newest record reads back while it may still wait to be written.
                std::memset(c.CurrentRecord, 0, static_cast<size_t>(c.RecordDataSize));
                check(step, c.GetRecord(krmCurrent), static_cast<int64_t>(rows.size()) - 1);
            } else if (op < 72) {
                // A walk forwards from the start or from a position.
                int64_t at = 0;
                if (random() % 2 == 0 || rows.empty()) {
                    c.First();
                } else {
                    at = static_cast<int64_t>(random() % rows.size());
                    c.GotoRecordNo(at + 1);
                    check(step, c.GetRecord(krmCurrent), at);
                    ++at;
                }
                const int32_t length = static_cast<int32_t>(random() % 60);
                for (int32_t k = 0; k < length; ++k, ++at) {
                    const KVXRecordResult r = c.GetRecord(krmNext);
                    check(step, r, at < static_cast<int64_t>(rows.size()) ? at : -1);
                    if (r != krrFound) break;
                }
            } else if (op < 88) {
                // A walk backwards from the end or from a position.
                int64_t at = static_cast<int64_t>(rows.size()) - 1;
                if (random() % 2 == 0 || rows.empty()) {
                    c.Last();
                } else {
                    at = static_cast<int64_t>(random() % rows.size());
                    c.GotoRecordNo(at + 1);
                    check(step, c.GetRecord(krmCurrent), at);
                    --at;
                }
                const int32_t length = static_cast<int32_t>(random() % 60);
                for (int32_t k = 0; k < length; ++k, --at) {
                    const KVXRecordResult r = c.GetRecord(krmPrior);
                    check(step, r, at);
                    if (r != krrFound) break;
                }
            } else if (op < 97) {
                // Jumps to random positions.
                for (int32_t k = 0; k < 10 && !rows.empty(); ++k) {
                    const int64_t at = static_cast<int64_t>(random() % rows.size());
                    c.GotoRecordNo(at + 1);
                    check(step, c.GetRecord(krmCurrent), at);
                }
            } else {
                c.EmptyTable();
                rows.clear();
                c.First();
                check(step, c.GetRecord(krmNext), -1);
            }
        }
        EXPECT_EQ(c.Table().GetRecordCount(&c), static_cast<int64_t>(rows.size()));
        c.Drop();
        return seen;
    }

    TestSession session_{"TEMP"};
    PrivateTempDir tmp_;
};

TEST_F(TempSpill, BufferedSpillReadsWhatOneRecordPerWriteRead) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        const std::vector<Seen> former = Run(seed, true);
        const std::vector<Seen> buffered = Run(seed, false);
        ASSERT_EQ(buffered.size(), former.size()) << "seed " << seed;
        for (size_t i = 0; i < former.size(); ++i) {
            ASSERT_EQ(buffered[i], former[i]) << "seed " << seed << " read " << i;
        }
        EXPECT_EQ(tmp_.OpenKvxFiles(), 0);
    }
}

} // namespace
