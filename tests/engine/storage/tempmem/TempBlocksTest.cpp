// A "TEMP" table's records in memory live in blocks that double (the first of a fixed count of
// records, kept when the table is emptied): every record reads back its own row in order, in
// reverse and by position, on both sides of each block's edge, also after an emptying and a
// refill that passes the first block's edge again.
#include "TempMemTestSupport.h"

#include <gtest/gtest.h>

using namespace tempmemtest;

namespace {

void Fields(TKVXFieldDefs& fields) {
    AddField(fields, "N", kftInteger);
    AddField(fields, "Label", kftString, 24);
}

std::string LabelOf(int32_t i) { return "r" + std::to_string(i * 31 % 997) + "/" + std::to_string(i); }

class TempBlocks : public ::testing::Test {
protected:
    void SetUp() override { BuiltIn("TEMP").AddSession(session_); }
    void TearDown() override { BuiltIn("TEMP").RemoveSession(session_); }

    static void Fill(TestCursor& c, int32_t from, int32_t count) {
        for (int32_t i = from; i < from + count; ++i) {
            c.ClearRecord();
            c.SetInt(0, i);
            c.SetText(1, LabelOf(i));
            ASSERT_TRUE(c.Insert());
        }
    }
    // Every record from the first, forwards and back, holds row first + its number.
    static void ExpectRows(TestCursor& c, int32_t first, int32_t count) {
        c.First();
        for (int32_t n = 0; n < count; ++n) {
            ASSERT_EQ(c.GetRecord(krmNext), krrFound) << n;
            ASSERT_EQ(c.Int(0), first + n) << n;
            ASSERT_EQ(c.Text(1), LabelOf(first + n)) << n;
        }
        EXPECT_EQ(c.GetRecord(krmNext), krrNoNext);
        c.Last();
        for (int32_t n = count - 1; n >= 0; --n) {
            ASSERT_EQ(c.GetRecord(krmPrior), krrFound) << n;
            ASSERT_EQ(c.Int(0), first + n) << n;
        }
    }

    TestSession session_{"TEMP"};
    PrivateTempDir tmp_;
};

TEST_F(TempBlocks, EveryRecordReadsBackItsOwnRowOnBothSidesOfEachBlocksEdge) {
    TKVXFieldDefs fields;
    Fields(fields);
    TestCursor c(BuiltIn("TEMP"), session_, "TEMP_BLOCKS");
    // No budget cuts a block: every record stays in memory.
    c.DisableTempFiles = true;
    c.Create(fields, nullptr);
    auto& records = *static_cast<TKVXTemporaryTableData&>(c.Table()).TemporaryRecords();
    const int32_t first = records.FirstBlockRecords;
    ASSERT_GT(first, 2);
    // Blocks 0 to 3 full and five records into block 4.
    const int32_t count = 15 * first + 5;
    ASSERT_NO_FATAL_FAILURE(Fill(c, 0, count));
    EXPECT_EQ(records.MemoryBlocks.size(), 5u);
    ASSERT_NO_FATAL_FAILURE(ExpectRows(c, 0, count));
    for (int32_t edge : {first, 3 * first, 7 * first, 15 * first})
        for (int32_t n : {0, 1, edge - 1, edge, edge + 1}) {
            c.GotoRecordNo(n + 1);
            ASSERT_EQ(c.GetRecord(krmCurrent), krrFound) << n;
            EXPECT_EQ(c.Int(0), n);
            EXPECT_EQ(c.Text(1), LabelOf(n));
        }
    // The first block stays for the refill, which passes its edge again.
    c.EmptyTable();
    EXPECT_EQ(records.MemoryBlocks.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(Fill(c, 100000, first + 2));
    ASSERT_NO_FATAL_FAILURE(ExpectRows(c, 100000, first + 2));
    c.Drop();
}

} // namespace
