// An insert whose key follows the last entry of an index goes straight to the end of the last
// leaf, where the insert before it put that entry, while the leaf is still among the session's
// changed pages. Through the processor on a shared file, with a table of a primary key, a plain
// ascending index of growing keys (the lines of the newest sale) and a plain descending text
// index: sales of rows in transactions that commit or roll back, some rows with smaller keys,
// rows deleted and keys moved in the middle of a sale, rows without a transaction, and another
// process inserting rows above and below ours and deleting some between sales, give the rows of
// a model, and every index still finds every row, both with the append and with the insert that
// searches from the root (TKVXBTreeRecordIndex::AppendsSearchFromRoot).
#include "engine/components/ComponentsTestSupport.h"
#include "engine/storage/index/KVXBTreeIndex.h"
#include "../SharedFileSqlTest.h"
#include "support/TableDefs.h"

#include "../CursorRows.h"

#include <gtest/gtest.h>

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

class LastLeafAppendTest : public sqlfixture::SharedFileSqlTest, public testing::WithParamInterface<bool> {
protected:
    LastLeafAppendTest() : SharedFileSqlTest("sqllastleafappend") {}
    ~LastLeafAppendTest() override { TKVXBTreeRecordIndex::AppendsSearchFromRoot = false; }

    static std::string InsertText(int32_t id, const ModelRow& r) {
        return "insert into T (ID, H, S) values (" + std::to_string(id) + ", " + std::to_string(r.H) + ", '" + r.S +
               "')";
    }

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
            expected.clear();
            std::vector<int32_t> ids;
            for (auto [it, end] = byH.equal_range(h); it != end; ++it) ids.push_back(it->second);
            std::sort(ids.begin(), ids.end());
            for (int32_t id : ids) expected.push_back({std::to_string(id)});
            ASSERT_EQ(rows, expected) << "H = " << h;
        }
        // The whole order of the growing keys, and how many rows each text names.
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

TEST_P(LastLeafAppendTest, SalesOfGrowingKeysLeaveTheRowsOfTheModel) {
    TKVXBTreeRecordIndex::AppendsSearchFromRoot = GetParam();
    auto other = StartChangingProcess([&](uint32_t n) { OtherRound(*this, n, nullptr); });
    ASSERT_TRUE(other->Started());
    Connect();
    {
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
        const Model kept = model;
        if (transaction) shared_->StartTransaction();
        std::vector<int32_t> mine;
        const int32_t lines = 6 + static_cast<int32_t>(random() % 12);
        for (int32_t k = 0; k < lines; ++k) {
            const int32_t id = nextId++;
            // Mostly the sale's own key, which follows every key of ours; a few smaller ones.
            const int32_t h = random() % 10 == 0 ? static_cast<int32_t>(random() % static_cast<uint32_t>(sale)) : sale;
            const ModelRow r{h, std::string(1, static_cast<char>('a' + random() % 2)) + std::to_string(random() % 4)};
            ASSERT_TRUE(sqlfixture::RunOn(*this, InsertText(id, r))) << id;
            model[id] = r;
            mine.push_back(id);
            switch (random() % 16) {
            case 0: {
                // A row of the sale goes again (the last one mostly, whose entry ends the leaf).
                const int32_t gone = random() % 2 == 0 ? mine.back() : mine[random() % mine.size()];
                ASSERT_TRUE(sqlfixture::RunOn(*this, "delete from T where ID = " + std::to_string(gone)));
                model.erase(gone);
                mine.erase(std::find(mine.begin(), mine.end(), gone));
                break;
            }
            case 1: {
                // A row of the sale moves to a smaller key, or to the sale's own key.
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
