// A "TEMP" table's records read in place where they are stored in memory, and gathered rows
// stored in place where a memory block has room, against every read and every row going through
// the record manager's general operations (RecordsThroughManager): the same random script of
// gathered appends, inserts, moves (first, last, next, prior, current, past both ends) and
// emptyings gives the same results, flags, record ids and rows, on tables whose records fill one
// block, several blocks, or spill to the temporary file, and with temporary files forbidden.
#include "TempMemTestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace tempmemtest;

namespace {

void Fields(TKVXFieldDefs& fields) {
    AddField(fields, "N", kftInteger);
    AddField(fields, "Label", kftString, 60);
}

std::string LabelOf(int32_t i) { return "row " + std::to_string((i * 7919) % 1000) + "/" + std::to_string(i); }

// One step as the cursor saw it.
struct Seen {
    int32_t Step;
    int32_t Result;
    bool Bof;
    bool Eof;
    uint64_t Id;
    int32_t Row;
    std::string Label;
    int64_t Count;
    bool operator==(const Seen&) const = default;
};

class TempInPlace : public ::testing::Test {
protected:
    void SetUp() override { BuiltIn("TEMP").AddSession(session_); }
    void TearDown() override {
        TKVXTemporaryTableData::RecordsThroughManager = false;
        BuiltIn("TEMP").RemoveSession(session_);
    }

    // Runs the script of `seed` on a table first given `rows` rows (records in memory up to
    // `inMemory`, none: no budget set; `noFiles`: temporary files forbidden), either way;
    // `inPlace` counts what went in place.
    std::vector<Seen> Run(uint32_t seed, int32_t rows, std::optional<int32_t> inMemory, bool noFiles,
                          bool throughManager, int64_t& inPlace) {
        TKVXTemporaryTableData::RecordsThroughManager = throughManager;
        std::mt19937 random(seed);
        TKVXFieldDefs fields;
        Fields(fields);
        fields.CalcOffsets();
        std::optional<uint64_t> bytes;
        if (inMemory) bytes = static_cast<uint64_t>(10) * fields.MemRecordSize() * *inMemory;
        MemoryBudget budget(bytes, noFiles);
        TKVXIndexDefs indexes;
        TestCursor c(BuiltIn("TEMP"), session_, "TEMP_IN_PLACE_" + std::to_string(seed) + (throughManager ? "_M" : "_P"));
        c.Create(fields, &indexes);
        auto& table = static_cast<TKVXTemporaryTableData&>(c.Table());
        int32_t next = 0;
        // Rows as a result is filled: gathered, or inserted the usual way where they cannot be.
        auto fill = [&](int32_t count) {
            for (int32_t k = 0; k < count; ++k, ++next) {
                c.ClearRecord();
                c.SetInt(0, next);
                c.SetText(1, LabelOf(next));
                if (!table.AppendGatheredRecord(&c)) {
                    EXPECT_TRUE(c.Insert());
                }
            }
        };
        fill(rows);
        const int64_t before = TKVXTemporaryTableData::RecordsInPlace;
        std::vector<Seen> seen;
        c.First();
        for (int32_t step = 0; step < 400; ++step) {
            const uint32_t op = random() % 100;
            KVXRecordResult result = krrNoCurrent;
            if (op < 6) {
                c.First();
            } else if (op < 10) {
                c.Last();
            } else if (op < 50) {
                result = c.GetRecord(krmNext);
            } else if (op < 70) {
                result = c.GetRecord(krmPrior);
            } else if (op < 85) {
                result = c.GetRecord(krmCurrent);
            } else if (op < 97) {
                // More rows gathered while the cursor stands where it stood.
                fill(static_cast<int32_t>(random() % 40));
            } else {
                c.EmptyTable();
                fill(static_cast<int32_t>(random() % 3));
            }
            const bool found = result == krrFound;
            seen.push_back({step, static_cast<int32_t>(result), c.Bof, c.Eof, c.CurrentRecordId.Number48(),
                            found ? c.Int(0) : -1, found ? c.Text(1) : std::string(),
                            table.GetRecordCount(&c)});
            if (found) {
                EXPECT_EQ(c.Text(1), LabelOf(c.Int(0))) << "step " << step;
            }
        }
        // Every row read back in order, from before the first.
        c.First();
        for (int64_t n = 0; c.GetRecord(krmNext) == krrFound; ++n)
            seen.push_back({-1, 0, c.Bof, c.Eof, c.CurrentRecordId.Number48(), c.Int(0), c.Text(1), n});
        inPlace = TKVXTemporaryTableData::RecordsInPlace - before;
        c.Drop();
        return seen;
    }

    TestSession session_{"TEMP"};
    PrivateTempDir tmp_;
};

TEST_F(TempInPlace, ReadsAndGathersAsTheRecordManagerDoes) {
    struct Case {
        const char* What;
        int32_t Rows;
        std::optional<int32_t> InMemory;
        bool NoFiles;
    };
    const std::vector<Case> cases = {
        {"empty", 0, std::nullopt, false},
        {"one row", 1, std::nullopt, false},
        {"a few rows", 5, std::nullopt, false},
        {"several blocks", 900, std::nullopt, false},
        {"spilling", 60, 12, false},
        {"no temporary files", 400, 12, true},
    };
    uint32_t seed = 23;
    for (const Case& k : cases) {
        for (int round = 0; round < 3; ++round, ++seed) {
            int64_t managerInPlace = 0;
            int64_t inPlace = 0;
            const std::vector<Seen> manager = Run(seed, k.Rows, k.InMemory, k.NoFiles, true, managerInPlace);
            const std::vector<Seen> now = Run(seed, k.Rows, k.InMemory, k.NoFiles, false, inPlace);
            ASSERT_EQ(now.size(), manager.size()) << k.What;
            for (size_t i = 0; i < manager.size(); ++i) ASSERT_EQ(now[i], manager[i]) << k.What << " step " << i;
            EXPECT_EQ(managerInPlace, 0) << k.What;
            EXPECT_GT(inPlace, 0) << k.What;
        }
    }
}

} // namespace
