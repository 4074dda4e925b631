// An insert whose key follows the last entry of an index goes straight to the end of the last
// leaf, where the insert before it put that entry, while the leaf is still among the session's
// changed pages. Through the processor on a shared file, with a table of a primary key, a plain
// ascending index of growing keys (the lines of the newest sale) and a plain descending text
// index: sales of rows in transactions that commit or roll back, some rows with smaller keys,
// rows deleted and keys moved in the middle of a sale, rows without a transaction, and another
// process inserting rows above and below ours and deleting some between sales, give the rows of
// a model, and every index still finds every row, both with the append and with the insert that
// searches from the root (TKVXBTreeRecordIndex::AppendsSearchFromRoot).
#include "GrowingKeySalesTest.h"
#include "engine/storage/index/KVXBTreeIndex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace growingkeys;

class LastLeafAppendTest : public GrowingKeySalesTest {
protected:
    LastLeafAppendTest() : GrowingKeySalesTest("sqllastleafappend") {}
    ~LastLeafAppendTest() override { TKVXBTreeRecordIndex::AppendsSearchFromRoot = false; }

    // The other process's rounds: rows of its own IDs with keys below every key of ours, in odd
    // rounds some above them too, and the even ones of its last round out (so that the keys
    // above ours come and go).
    static void OtherRound(TKVXQueryContext& context, uint32_t n, Model* model) {
        for (int32_t i = 0; i < 16; ++i) {
            const int32_t id = 1000000 + static_cast<int32_t>(n) * 100 + i;
            const bool above = i % 2 == 0 && n % 2 == 1;
            const ModelRow r{above ? 500000 + static_cast<int32_t>(n) * 100 + i : -static_cast<int32_t>(n),
                             "o" + std::to_string(i % 7)};
            if (model)
                (*model)[id] = r;
            else
                sqlfixture::RunOn(context, InsertText(id, r));
        }
        if (n < 2) return;
        for (int32_t i = 0; i < 16; i += 2) {
            const int32_t id = 1000000 + static_cast<int32_t>(n - 1) * 100 + i;
            if (model)
                model->erase(id);
            else
                sqlfixture::RunOn(context, "delete from T where ID = " + std::to_string(id));
        }
    }
};

TEST_P(LastLeafAppendTest, SalesOfGrowingKeysLeaveTheRowsOfTheModel) {
    TKVXBTreeRecordIndex::AppendsSearchFromRoot = GetParam();
    auto other = StartChangingProcess([&](uint32_t n) { OtherRound(*this, n, nullptr); });
    ASSERT_TRUE(other->Started());
    Connect();
    CreateTable();
    Model model;
    std::mt19937 random(GetParam() ? 81 : 82);
    uint32_t round = 0;
    int32_t nextId = 1;
    const int64_t before = TKVXBTreeRecordIndex::AppendsAtLastLeaf;
    for (int32_t sale = 1; sale <= 260; ++sale) {
        if (sale % 9 == 0) {
            // The other process changes the table between two sales.
            ASSERT_TRUE(other->NextRound());
            OtherRound(*this, ++round, &model);
        }
        // Most sales in a transaction, now and then one undone; some row by row.
        const bool transaction = sale % 11 != 5;
        const bool undone = transaction && sale % 7 == 3;
        const int32_t lines = 6 + static_cast<int32_t>(random() % 12);
        ASSERT_NO_FATAL_FAILURE(PlaySale(sale, lines, transaction, undone, model, nextId, random)) << "sale " << sale;
        if (sale % 40 == 0) {
            ASSERT_NO_FATAL_FAILURE(CheckAgainst(model, random)) << "sale " << sale;
        }
    }
    ASSERT_NO_FATAL_FAILURE(CheckAgainst(model, random));
    EXPECT_EQ(other->Finish(), 0);
    const int64_t appended = TKVXBTreeRecordIndex::AppendsAtLastLeaf - before;
    if (GetParam())
        EXPECT_EQ(appended, 0);
    else
        EXPECT_GT(appended, 500) << "the growing keys should go straight to the end of the last leaf";
}

INSTANTIATE_TEST_SUITE_P(Append, LastLeafAppendTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "FromRoot" : "AtLastLeaf");
                         });

} // namespace
