// A "TEMP" table read by a cursor that sees every record in insertion order moves straight
// through the record manager; against the general move (ReadThroughGeneralMove) the same random
// script of moves (first, last, next, prior, current, past both ends, after an emptying and a
// refill) gives the same results, flags, record ids and rows: on empty, one-row and small tables,
// on one spilling to its temporary file, and on an indexed walk, which keeps the general move.
#include "TempMemTestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace tempmemtest;

namespace {

void Fields(TKVXFieldDefs& fields) {
    AddField(fields, "N", kftInteger);
    AddField(fields, "Label", kftString, 40);
}

std::string LabelOf(int32_t i) { return "row " + std::to_string((i * 7919) % 1000) + "/" + std::to_string(i); }

// One move as the cursor saw it.
struct Seen {
    int32_t Step;
    int32_t Result;
    bool Bof;
    bool Eof;
    uint64_t Id;
    int32_t Row;
    std::string Label;
    bool operator==(const Seen&) const = default;
};

class TempStraightRead : public ::testing::Test {
protected:
    void SetUp() override { BuiltIn("TEMP").AddSession(session_); }
    void TearDown() override {
        TKVXTemporaryTableData::ReadThroughGeneralMove = false;
        BuiltIn("TEMP").RemoveSession(session_);
    }

    // Runs the script of `seed` on a table of `rows` rows (records in memory up to `inMemory`,
    // none: no budget set), read straight or through the general move; `indexed` walks an index.
    std::vector<Seen> Run(uint32_t seed, int32_t rows, std::optional<int32_t> inMemory, bool indexed, bool general,
                          int64_t& straight) {
        TKVXTemporaryTableData::ReadThroughGeneralMove = general;
        std::mt19937 random(seed);
        TKVXFieldDefs fields;
        Fields(fields);
        fields.CalcOffsets();
        std::optional<uint64_t> bytes;
        if (inMemory) bytes = static_cast<uint64_t>(10) * fields.MemRecordSize() * *inMemory;
        MemoryBudget budget(bytes);
        TKVXIndexDefs indexes;
        if (indexed) {
            TKVXIndexDef* byLabel = indexes.Add();
            byLabel->Name = "ByLabel";
            byLabel->SetColumns({"Label"}, {""}, {""});
        }
        TestCursor c(BuiltIn("TEMP"), session_, "TEMP_STRAIGHT_" + std::to_string(seed) + (general ? "_G" : "_S"));
        c.Create(fields, &indexes);
        auto fill = [&c](int32_t from, int32_t count) {
            for (int32_t i = from; i < from + count; ++i) {
                c.ClearRecord();
                c.SetInt(0, i);
                c.SetText(1, LabelOf(i));
                EXPECT_TRUE(c.Insert());
            }
        };
        fill(0, rows);
        if (indexed) {
            c.IndexDefs->Assign(c.Table().IndexManager->IndexDefs);
            c.SetIndexName("ByLabel");
        }
        const int64_t before = TKVXTemporaryTableData::StraightReads;
        std::vector<Seen> seen;
        c.First();
        for (int32_t step = 0; step < 300; ++step) {
            const uint32_t op = random() % 100;
            KVXRecordResult result = krrNoCurrent;
            if (op < 8) {
                c.First();
            } else if (op < 14) {
                c.Last();
            } else if (op < 55) {
                result = c.GetRecord(krmNext);
            } else if (op < 85) {
                result = c.GetRecord(krmPrior);
            } else if (op < 98) {
                result = c.GetRecord(krmCurrent);
            } else if (!indexed) {
                // Emptied and filled again with other rows: the cursor stands where it stood.
                c.EmptyTable();
                fill(5000 + step, static_cast<int32_t>(random() % 4));
            }
            const bool found = result == krrFound;
            seen.push_back({step, static_cast<int32_t>(result), c.Bof, c.Eof, c.CurrentRecordId.Number48(),
                            found ? c.Int(0) : -1, found ? c.Text(1) : std::string()});
            if (found) {
                EXPECT_EQ(c.Text(1), LabelOf(c.Int(0))) << "step " << step;
            }
        }
        straight = TKVXTemporaryTableData::StraightReads - before;
        c.Drop();
        return seen;
    }

    TestSession session_{"TEMP"};
    PrivateTempDir tmp_;
};

TEST_F(TempStraightRead, MovesAsTheGeneralMoveDoes) {
    struct Case {
        const char* What;
        int32_t Rows;
        std::optional<int32_t> InMemory;
        bool Indexed;
    };
    const std::vector<Case> cases = {
        {"empty", 0, std::nullopt, false},
        {"one row", 1, std::nullopt, false},
        {"a few rows", 5, std::nullopt, false},
        {"spilling", 90, 12, false},
        {"indexed", 40, std::nullopt, true},
    };
    uint32_t seed = 11;
    for (const Case& k : cases) {
        for (int round = 0; round < 3; ++round, ++seed) {
            int64_t generalReads = 0;
            int64_t straightReads = 0;
            const std::vector<Seen> general = Run(seed, k.Rows, k.InMemory, k.Indexed, true, generalReads);
            const std::vector<Seen> straight = Run(seed, k.Rows, k.InMemory, k.Indexed, false, straightReads);
            ASSERT_EQ(straight.size(), general.size()) << k.What;
            for (size_t i = 0; i < general.size(); ++i) ASSERT_EQ(straight[i], general[i]) << k.What << " move " << i;
            EXPECT_EQ(generalReads, 0) << k.What;
            // An indexed walk keeps the general move; an empty table is filled by the script's
            // refills only now and then.
            if (k.Indexed) {
                EXPECT_EQ(straightReads, 0) << k.What;
            } else if (k.Rows > 0) {
                EXPECT_GT(straightReads, 0) << k.What;
            }
        }
    }
}

} // namespace
