// An insert whose key follows the last entry of an index goes straight to the end of the last
// leaf where the insert before it put that entry, also once that insert is committed, where no
// other process writes the file and nothing else changed the table since. On a file opened for
// one workstation, through the processor: rows inserted one by one without a transaction (each
// committed at once) and in sales that commit or roll back, with rows deleted and keys moved
// between them, and a second connection of this process inserting rows above and below ours and
// deleting rows between them, give the rows of a model, and every index still finds every row,
// both with the committed leaf trusted and with the append kept to changed leaves
// (TKVXBTreeRecordIndex::AppendsOnlyToChangedLeaf).
#include "engine/components/ComponentsTestSupport.h"
#include "engine/storage/index/KVXBTreeIndex.h"
#include "../SharedFileSqlTest.h"
#include "support/TableDefs.h"

#include "../CursorRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

struct ModelRow {
    int32_t H = 0;
    std::string S;
};
using Model = std::map<int32_t, ModelRow>;

class CommittedLeafAppendTest : public sqlfixture::SharedFileSqlTest, public testing::WithParamInterface<bool> {
protected:
    CommittedLeafAppendTest() : SharedFileSqlTest("sqlcommittedleafappend") {}
    ~CommittedLeafAppendTest() override { TKVXBTreeRecordIndex::AppendsOnlyToChangedLeaf = false; }

    static std::string InsertText(int32_t id, const ModelRow& r) {
        return "insert into T (ID, H, S) values (" + std::to_string(id) + ", " + std::to_string(r.H) + ", '" + r.S +
               "')";
    }

    void CreateTable() {
        auto cursor = NewCursor("db", "T", false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "H", kftInteger);
        quortest::AddField(fields, "S", kftString, 6);
        TKVXIndexDefs indexes;
        TKVXIndexDef* pk = indexes.Add();
        pk->Name = "PK_T";
        pk->Primary = pk->Unique = 1;
        pk->SetColumns({"ID"}, {"ASC"}, {"CASE"});
        TKVXIndexDef* growing = indexes.Add();
        growing->Name = "IX_H";
        growing->SetColumns({"H"}, {"ASC"}, {"CASE"});
        TKVXIndexDef* text = indexes.Add();
        text->Name = "IX_S";
        text->SetColumns({"S"}, {"DESC"}, {"CASE"});
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    // The rows in key order, and each index's look-ups and order, against the model.
    void CheckAgainst(const Model& model, std::mt19937& random) {
        std::vector<Row> rows;
        ASSERT_TRUE(sqlfixture::RunOn(*this, "select ID, H, S from T order by ID", &rows));
        std::vector<Row> expected;
        for (const auto& [id, r] : model) expected.push_back({std::to_string(id), std::to_string(r.H), r.S});
        ASSERT_EQ(rows, expected);
        std::multimap<int32_t, int32_t> byH;
        for (const auto& [id, r] : model) byH.emplace(r.H, id);
        for (int i = 0; i < 25 && !model.empty(); ++i) {
            const int32_t h = std::next(model.begin(), static_cast<long>(random() % model.size()))->second.H;
            ASSERT_TRUE(sqlfixture::RunOn(*this, "select ID from T where H = " + std::to_string(h) + " order by ID",
                                          &rows));
            std::vector<int32_t> ids;
            for (auto [it, end] = byH.equal_range(h); it != end; ++it) ids.push_back(it->second);
            std::sort(ids.begin(), ids.end());
            expected.clear();
            for (int32_t id : ids) expected.push_back({std::to_string(id)});
            ASSERT_EQ(rows, expected) << "H = " << h;
        }
        ASSERT_TRUE(sqlfixture::RunOn(*this, "select H from T where H >= -1000000 order by H", &rows));
        expected.clear();
        for (const auto& [h, id] : byH) expected.push_back({std::to_string(h)});
        ASSERT_EQ(rows, expected);
        for (const std::string s : {"a0", "a3", "b1", "o2", "o5"}) {
            size_t count = 0;
            for (const auto& [id, r] : model) count += r.S == s;
            ASSERT_TRUE(sqlfixture::RunOn(*this, "select count(*) from T where S = '" + s + "'", &rows));
            ASSERT_EQ(rows, std::vector<Row>{{std::to_string(count)}}) << "text " << s;
        }
    }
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
        const Model kept = model;
        if (transaction) shared_->StartTransaction();
        std::vector<int32_t> mine;
        const int32_t lines = 1 + static_cast<int32_t>(random() % 8);
        for (int32_t k = 0; k < lines; ++k) {
            const int32_t id = nextId++;
            const int32_t h = random() % 10 == 0 ? static_cast<int32_t>(random() % static_cast<uint32_t>(sale)) : sale;
            const ModelRow r{h, std::string(1, static_cast<char>('a' + random() % 2)) + std::to_string(random() % 4)};
            ASSERT_TRUE(sqlfixture::RunOn(*this, InsertText(id, r))) << id;
            model[id] = r;
            mine.push_back(id);
            switch (random() % 16) {
            case 0: {
                // A row of ours goes again (the last one mostly, whose entry ends the leaf).
                const int32_t gone = random() % 2 == 0 ? mine.back() : mine[random() % mine.size()];
                ASSERT_TRUE(sqlfixture::RunOn(*this, "delete from T where ID = " + std::to_string(gone)));
                model.erase(gone);
                mine.erase(std::find(mine.begin(), mine.end(), gone));
                break;
            }
            case 1: {
                // A row of ours moves to a smaller key, or to the sale's own key.
                const int32_t moved = mine[random() % mine.size()];
                const int32_t h2 = random() % 2 == 0 ? sale : static_cast<int32_t>(random() % static_cast<uint32_t>(sale));
                ASSERT_TRUE(sqlfixture::RunOn(
                    *this, "update T set H = " + std::to_string(h2) + " where ID = " + std::to_string(moved)));
                model[moved].H = h2;
                break;
            }
            default: break;
            }
            if (mine.empty()) break;
        }
        if (transaction) {
            if (undone) {
                shared_->Rollback();
                model = kept;
            } else {
                shared_->Commit(false);
            }
        }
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
