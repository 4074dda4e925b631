// On a file opened for several workstations, an insert whose key follows the last entry of an
// index (or falls inside the leaf where the insert before it put its entry) goes straight to that
// leaf also once that insert is committed, where no other process has committed since. Guarded
// both ways (TKVXBTreeRecordIndex::AppendsToSharedLeafSearchFromRoot searches from the root as
// before):
// - rows committed one by one take the committed leaf only with the new way, and sales between
//   rounds of another process give the rows of a model: that process adds rows above and below
//   ours, deletes some of ours, empties the table and fills it again with exactly as many changes
//   as ours made since (the table's change counter then stands where our last insert left it:
//   the leaf is refused all the same), and drops the table and makes it again;
// - the same sales on two copies of one file leave the files byte for byte the same after every
//   sale, both ways.
#include "GrowingKeySalesTest.h"
#include "engine/storage/index/KVXBTreeIndex.h"
#include "platform/os/ProcessState.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace growingkeys;

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SharedLeafAppendTest : public GrowingKeySalesTest {
protected:
    SharedLeafAppendTest() : GrowingKeySalesTest("sqlsharedleafappend") {}
    ~SharedLeafAppendTest() override { TKVXBTreeRecordIndex::AppendsToSharedLeafSearchFromRoot = false; }

    // Rows of our own committed one by one (each a change of the table), growing keys.
    static constexpr int32_t kOwnRowsAfterRefill = 6;
    static int32_t RefillRows(uint32_t round) { return 4 + static_cast<int32_t>(round % 3); }

    // Round r of the other process, on the file when this is that process (`run`), and on the
    // model.
    // Rounds come in fours: the table emptied and filled again; emptied and filled with as many
    // rows as the table has seen changes since the last emptying (its own rows, then ours); rows
    // above and below ours with some of ours deleted; the table dropped and made again.
    void OtherRound(uint32_t r, bool run, Model& model) {
        auto sql = [&](const std::string& text) {
            std::vector<Row> outcome;
            if (run && !sqlfixture::RunOn(*this, text, &outcome))
                throw std::runtime_error(text + ": " + outcome.front().front());
        };
        auto add = [&](int32_t id, const ModelRow& row) {
            sql(InsertText(id, row));
            model[id] = row;
        };
        const int32_t base = 500000 + static_cast<int32_t>(r) * 100;
        switch (r % 4) {
        case 1:
        case 2: {
            if (run) NewCursor("db", "T", false)->EmptyTable();
            model.clear();
            const int32_t rows =
                r % 4 == 1 ? RefillRows(r) : RefillRows(r - 1) + kOwnRowsAfterRefill;
            for (int32_t i = 0; i < rows; ++i) add(base + i, ModelRow{-static_cast<int32_t>(r), "o1"});
            break;
        }
        case 3: {
            for (int32_t i = 0; i < 3; ++i) add(base + i, ModelRow{900000 + i, "o2"});
            for (int32_t i = 3; i < 6; ++i) add(base + i, ModelRow{-static_cast<int32_t>(r) - i, "o5"});
            const int32_t lo = 1 + static_cast<int32_t>((r * 37) % 300), hi = lo + 15;
            sql("delete from T where ID >= " + std::to_string(lo) + " and ID < " + std::to_string(hi));
            for (auto it = model.lower_bound(lo); it != model.end() && it->first < hi;) it = model.erase(it);
            break;
        }
        default: {
            if (run) NewCursor("db", "T", false)->DeleteTable();
            model.clear();
            if (run) CreateTable();
            for (int32_t i = 0; i < 5; ++i) add(base + i, ModelRow{static_cast<int32_t>(i) - 3, "o2"});
            break;
        }
        }
    }

    // One of our rows committed on its own.
    void InsertOwn(int32_t id, const ModelRow& row, Model& model) {
        ASSERT_TRUE(sqlfixture::RunOn(*this, InsertText(id, row))) << id;
        model[id] = row;
    }
};

TEST_P(SharedLeafAppendTest, SalesBetweenAnotherProcesssChangesLeaveTheRowsOfTheModel) {
    TKVXBTreeRecordIndex::AppendsToSharedLeafSearchFromRoot = GetParam();
    auto other = StartChangingProcess([&](uint32_t round) {
        Model unused;
        if (round == 1) {
            CreateTable();
            return;
        }
        OtherRound(round - 1, true, unused);
    });
    ASSERT_TRUE(other->Started());
    ASSERT_TRUE(other->NextRound());
    Connect();
    Model model;
    std::mt19937 random(GetParam() ? 31 : 32);
    int32_t nextId = 1;
    // Rows of growing keys one by one, each committed on its own: only a committed leaf can take
    // them without a search.
    const int64_t before = TKVXBTreeRecordIndex::AppendsAtLastLeaf;
    for (int32_t k = 1; k <= 120; ++k) ASSERT_NO_FATAL_FAILURE(InsertOwn(nextId++, {k, "a" + std::to_string(k % 4)}, model));
    const int64_t appended = TKVXBTreeRecordIndex::AppendsAtLastLeaf - before;
    if (GetParam()) {
        EXPECT_EQ(appended, 0) << "a committed leaf of a shared file should not take an append";
    } else {
        EXPECT_GT(appended, 100) << "rows committed one by one should go to the end of the last leaf";
    }
    ASSERT_NO_FATAL_FAILURE(CheckAgainst(model, random));
    int32_t sale = 121;
    for (uint32_t r = 1; r <= 16; ++r) {
        ASSERT_TRUE(other->NextRound()) << "round " << r;
        OtherRound(r, false, model);
        ASSERT_NO_FATAL_FAILURE(CheckAgainst(model, random)) << "after round " << r;
        if (r % 4 == 1) {
            // As many changes of ours as the next round's refill adds beyond this one's.
            for (int32_t k = 0; k < kOwnRowsAfterRefill; ++k)
                ASSERT_NO_FATAL_FAILURE(InsertOwn(nextId++, {sale++, "b" + std::to_string(k % 4)}, model));
            ASSERT_NO_FATAL_FAILURE(CheckAgainst(model, random)) << "round " << r;
            continue;
        }
        // After a refill to our last insert's change count: the next insert finds the counter one
        // on from it.
        if (r % 4 == 2) {
            const int64_t refused = TKVXBTreeRecordIndex::SharedLeavesRefused;
            ASSERT_NO_FATAL_FAILURE(InsertOwn(nextId++, {sale++, "b0"}, model));
            // The other process's commits end the trust, whatever the counter says.
            if (!GetParam()) {
                EXPECT_GT(TKVXBTreeRecordIndex::SharedLeavesRefused, refused) << "round " << r;
            }
        }
        for (int32_t s = 0; s < 6; ++s, ++sale) {
            const bool transaction = s % 3 != 0;
            const bool undone = transaction && sale % 7 == 4;
            const int32_t lines = 1 + static_cast<int32_t>(random() % 8);
            ASSERT_NO_FATAL_FAILURE(PlaySale(sale, lines, transaction, undone, model, nextId, random))
                << "sale " << sale;
        }
        ASSERT_NO_FATAL_FAILURE(CheckAgainst(model, random)) << "round " << r;
    }
    EXPECT_EQ(other->Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Append, SharedLeafAppendTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "SearchFromRoot" : "CommittedSharedLeaf");
                         });

class SharedLeafFileBytesTest : public GrowingKeySalesTest {
protected:
    SharedLeafFileBytesTest() : GrowingKeySalesTest("sqlsharedleafbytes") {}
    ~SharedLeafFileBytesTest() override { TKVXBTreeRecordIndex::AppendsToSharedLeafSearchFromRoot = false; }

    // The sales on the file at `path`, the switch set as given: the file's bytes after each one.
    std::vector<std::vector<uint8_t>> Run(const std::string& path, bool fromRoot) {
        TKVXBTreeRecordIndex::AppendsToSharedLeafSearchFromRoot = fromRoot;
        // New pages take a stamp drawn at random: the same draws for both files.
        os::ProcessState::Current().SeedRandom(20261215);
        file_ = path;
        Connect();
        std::vector<std::vector<uint8_t>> steps;
        Model model;
        std::mt19937 random(77);
        int32_t nextId = 1;
        const int64_t before = TKVXBTreeRecordIndex::AppendsAtLastLeaf;
        for (int32_t sale = 1; sale <= 150; ++sale) {
            const bool transaction = sale % 3 != 0;
            const bool undone = transaction && sale % 11 == 4;
            const int32_t lines = 1 + static_cast<int32_t>(random() % 6);
            PlaySale(sale, lines, transaction, undone, model, nextId, random);
            if (testing::Test::HasFatalFailure()) break;
            steps.push_back(FileBytes(path));
        }
        appended_ = TKVXBTreeRecordIndex::AppendsAtLastLeaf - before;
        CheckAgainst(model, random);
        shared_.reset();
        temp_.reset();
        return steps;
    }
    int64_t appended_ = 0;
};

TEST_F(SharedLeafFileBytesTest, SalesLeaveTheFileAsSearchesFromTheRootDid) {
    Connect();
    CreateTable();
    shared_.reset();
    temp_.reset();
    std::filesystem::copy_file(file_, Path("root.kvx"));
    std::filesystem::copy_file(file_, Path("leaf.kvx"));
    const auto fromRoot = Run(Path("root.kvx"), true);
    const int64_t appendedFromRoot = appended_;
    const auto atLeaf = Run(Path("leaf.kvx"), false);
    ASSERT_EQ(fromRoot.size(), 150u);
    ASSERT_EQ(atLeaf.size(), fromRoot.size());
    for (size_t i = 0; i < atLeaf.size(); ++i) {
        ASSERT_EQ(atLeaf[i].size(), fromRoot[i].size()) << "sale " << i + 1;
        ASSERT_TRUE(atLeaf[i] == fromRoot[i]) << "sale " << i + 1;
    }
    // The committed leaves took appends only the new way.
    EXPECT_GT(appended_, appendedFromRoot + 100);
}

} // namespace
