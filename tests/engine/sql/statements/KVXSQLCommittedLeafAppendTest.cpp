// An insert whose key follows the last entry of an index goes straight to the end of the last
// leaf where the insert before it put that entry, also once that insert is committed, where no
// other process writes the file and nothing else changed the table since. On a file opened for
// one workstation, through the processor: rows inserted one by one without a transaction (each
// committed at once) and in sales that commit or roll back, with rows deleted and keys moved
// between them, and a second connection of this process inserting rows above and below ours and
// deleting rows between them, give the rows of a model, and every index still finds every row,
// both with the committed leaf trusted and with the append kept to changed leaves
// (TKVXBTreeRecordIndex::AppendsOnlyToChangedLeaf).
#include "GrowingKeySalesTest.h"
#include "engine/storage/index/KVXBTreeIndex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace growingkeys;

class CommittedLeafAppendTest : public GrowingKeySalesTest {
protected:
    CommittedLeafAppendTest() : GrowingKeySalesTest("sqlcommittedleafappend") {}
    ~CommittedLeafAppendTest() override { TKVXBTreeRecordIndex::AppendsOnlyToChangedLeaf = false; }
};

TEST_P(CommittedLeafAppendTest, RowsCommittedOneByOneAndInSalesLeaveTheRowsOfTheModel) {
    TKVXBTreeRecordIndex::AppendsOnlyToChangedLeaf = GetParam();
    Connect();
    shared_.reset();
    shared_ = comptest::Connect(file_, false);
    CreateTable();
    sqlfixture::SecondConnection second(file_, temp_.get(), false);
    Model model;
    std::mt19937 random(GetParam() ? 91 : 92);
    int32_t nextId = 1, otherId = 1000000;
    // Rows of growing keys one by one, each committed on its own: only a committed leaf can take
    // them without a search.
    const int64_t before = TKVXBTreeRecordIndex::AppendsAtLastLeaf;
    for (int32_t k = 1; k <= 120; ++k) {
        const int32_t id = nextId++;
        const ModelRow r{k, "a" + std::to_string(k % 4)};
        ASSERT_TRUE(sqlfixture::RunOn(*this, InsertText(id, r))) << id;
        model[id] = r;
    }
    const int64_t appendedOneByOne = TKVXBTreeRecordIndex::AppendsAtLastLeaf - before;
    if (GetParam())
        EXPECT_EQ(appendedOneByOne, 0) << "a committed leaf should not take an append";
    else
        EXPECT_GT(appendedOneByOne, 100) << "rows committed one by one should go to the end of the last leaf";
    ASSERT_NO_FATAL_FAILURE(CheckAgainst(model, random));
    for (int32_t sale = 121; sale <= 400; ++sale) {
        // The other connection changes the table between two rows or sales: rows above and below
        // ours, some of its own going again, now and then one of ours.
        if (sale % 5 == 0) {
            const int32_t n = static_cast<int32_t>(random() % 4);
            for (int32_t i = 0; i < n; ++i) {
                const int32_t id = otherId++;
                const ModelRow r{random() % 3 == 0 ? 900000 + id % 1000 : -sale, "o" + std::to_string(i % 7)};
                ASSERT_TRUE(sqlfixture::RunOn(second, InsertText(id, r))) << id;
                model[id] = r;
            }
            if (random() % 2 == 0 && model.size() > 10) {
                const int32_t gone = std::next(model.begin(), static_cast<long>(random() % model.size()))->first;
                ASSERT_TRUE(sqlfixture::RunOn(second, "delete from T where ID = " + std::to_string(gone)));
                model.erase(gone);
            }
            if (sale % 35 == 0) {
                // Most rows above ours go, so that our keys end the index again.
                ASSERT_TRUE(sqlfixture::RunOn(second, "delete from T where H >= 900000 and ID < " +
                                                          std::to_string(otherId - 1)));
                for (auto it = model.begin(); it != model.end();)
                    it = it->second.H >= 900000 && it->first < otherId - 1 ? model.erase(it) : std::next(it);
            }
        }
        // Row by row without a transaction, or a sale in one, now and then undone.
        const bool transaction = sale % 3 != 0;
        const bool undone = transaction && sale % 13 == 4;
        const int32_t lines = 1 + static_cast<int32_t>(random() % 8);
        ASSERT_NO_FATAL_FAILURE(PlaySale(sale, lines, transaction, undone, model, nextId, random)) << "sale " << sale;
        if (sale % 50 == 0) {
            ASSERT_NO_FATAL_FAILURE(CheckAgainst(model, random)) << "sale " << sale;
        }
    }
    ASSERT_NO_FATAL_FAILURE(CheckAgainst(model, random));
}

INSTANTIATE_TEST_SUITE_P(Append, CommittedLeafAppendTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ChangedLeafOnly" : "CommittedLeaf");
                         });

} // namespace
