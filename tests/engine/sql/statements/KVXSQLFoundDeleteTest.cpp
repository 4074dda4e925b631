// DELETE by a unique key removes the index entry its look-up found where that look-up left it
// (the entry is not searched for again), and a leaf the transaction changed already is changed
// where it lies (not fetched and released again). Through the processor on a shared file, with a
// table of two indexes (the unique key and a descending text one): point SELECTs and DELETEs by
// key, of present and absent keys, one by one and in runs of neighbouring keys that empty and
// merge leaves, in autocommit and inside transactions that commit or roll back, some with another
// process inserting and deleting rows between the SELECT and the DELETE, give the rows of a
// model, and the indexes still find every row: with the removal in place, with the changed leaf
// fetched (TKVXBTreeRecordIndex::FetchesChangedFoundLeaf), with the record's key compared with the
// found entry's besides its record ID (TKVXBTreeRecordIndex::DeletesCompareFoundKey) and with the
// removal that searches from the root (TKVXBTreeRecordIndex::DeletesSearchAgain).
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

enum class Removal { InPlace, FetchedLeaf, KeyCompared, SearchedAgain };

class FoundDeleteTest : public sqlfixture::SharedFileSqlTest, public testing::WithParamInterface<Removal> {
protected:
    FoundDeleteTest() : SharedFileSqlTest("sqlfounddelete") {
        TKVXBTreeRecordIndex::DeletesSearchAgain = GetParam() == Removal::SearchedAgain;
        TKVXBTreeRecordIndex::FetchesChangedFoundLeaf = GetParam() == Removal::FetchedLeaf;
        TKVXBTreeRecordIndex::DeletesCompareFoundKey = GetParam() == Removal::KeyCompared;
    }
    ~FoundDeleteTest() override {
        TKVXBTreeRecordIndex::DeletesSearchAgain = false;
        TKVXBTreeRecordIndex::FetchesChangedFoundLeaf = false;
        TKVXBTreeRecordIndex::DeletesCompareFoundKey = false;
    }

    void MakeTable() {
        auto cursor = NewCursor("db", "T", false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "V", kftInteger);
        quortest::AddField(fields, "S", kftString, 12);
        TKVXIndexDefs indexes;
        TKVXIndexDef* key = indexes.Add();
        key->Name = "PK_T";
        key->SetColumns({"ID"}, {"ASC"}, {"CASE"});
        key->Unique = true;
        TKVXIndexDef* text = indexes.Add();
        text->Name = "IX_T_S";
        text->SetColumns({"S"}, {"DESC"}, {"CASE"});
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    static std::string TextOf(int32_t id) { return "s" + std::to_string(id % 13); }

    void Insert(TKVXQueryContext& context, int32_t id) {
        ASSERT_TRUE(sqlfixture::RunOn(context, "insert into T (ID, V, S) values (" + std::to_string(id) + ", " +
                                                   std::to_string(id * 3) + ", '" + TextOf(id) + "')"));
    }

    // The other process's rounds: 30 rows of its own range in, the even ones of its last round out.
    static void OtherRound(TKVXQueryContext& context, uint32_t n, std::map<int32_t, int32_t>* model) {
        for (int32_t i = 0; i < 30; ++i) {
            const int32_t id = 100000 + static_cast<int32_t>(n) * 100 + i;
            if (model) {
                (*model)[id] = id * 3;
            } else {
                sqlfixture::RunOn(context, "insert into T (ID, V, S) values (" + std::to_string(id) + ", " +
                                               std::to_string(id * 3) + ", '" + TextOf(id) + "')");
            }
        }
        if (n < 2) return;
        for (int32_t i = 0; i < 30; i += 2) {
            const int32_t id = 100000 + static_cast<int32_t>(n - 1) * 100 + i;
            if (model)
                model->erase(id);
            else
                sqlfixture::RunOn(context, "delete from T where ID = " + std::to_string(id));
        }
    }

    void CheckAgainst(const std::map<int32_t, int32_t>& model, std::mt19937& random) {
        std::vector<Row> rows;
        ASSERT_TRUE(sqlfixture::RunOn(*this, "select ID, V from T order by ID", &rows));
        std::vector<Row> expected;
        for (const auto& [id, v] : model) expected.push_back({std::to_string(id), std::to_string(v)});
        ASSERT_EQ(rows, expected);
        // Each index still finds what it holds.
        for (int i = 0; i < 20 && !model.empty(); ++i) {
            const int32_t id = std::next(model.begin(), static_cast<long>(random() % model.size()))->first;
            ASSERT_TRUE(sqlfixture::RunOn(*this, "select V from T where ID = " + std::to_string(id), &rows));
            ASSERT_EQ(rows, std::vector<Row>{{std::to_string(model.at(id))}}) << id;
        }
        for (int32_t t = 0; t < 13; ++t) {
            size_t count = 0;
            for (const auto& [id, v] : model) count += id % 13 == t;
            ASSERT_TRUE(sqlfixture::RunOn(*this, "select count(*) from T where S = 's" + std::to_string(t) + "'", &rows));
            ASSERT_EQ(rows, std::vector<Row>{{std::to_string(count)}}) << "text " << t;
        }
    }
};

TEST_P(FoundDeleteTest, DeletesByKeyLeaveTheRowsOfTheModel) {
    auto other = StartChangingProcess([&](uint32_t n) { OtherRound(*this, n, nullptr); });
    ASSERT_TRUE(other->Started());
    Connect();
    MakeTable();
    std::map<int32_t, int32_t> model;
    std::mt19937 random(31 + static_cast<uint32_t>(GetParam()));
    std::vector<int32_t> ids;
    for (int32_t id = 1; id <= 1200; ++id) ids.push_back(id);
    std::shuffle(ids.begin(), ids.end(), random);
    for (int32_t id : ids) {
        Insert(*this, id);
        model[id] = id * 3;
    }
    uint32_t round = 0;
    const int64_t before = TKVXBTreeRecordIndex::DeletesWhereFound;
    const int64_t inPlaceBefore = TKVXBTreeRecordIndex::FoundLeavesChangedInPlace;
    std::vector<Row> rows;
    // A DELETE by key and the model's answer to it (an absent key removes nothing).
    auto remove = [&](int32_t id, std::map<int32_t, int32_t>& into) {
        ASSERT_TRUE(sqlfixture::RunOn(*this, "delete from T where ID = " + std::to_string(id), &rows)) << rows[0][0];
        into.erase(id);
    };
    for (int32_t pass = 0; pass < 8; ++pass) {
        // Single DELETEs after a look-up, in autocommit, the other process changing the table
        // between some look-ups and their DELETE.
        for (int32_t step = 0; step < 40; ++step) {
            const int32_t id = std::next(model.begin(), static_cast<long>(random() % model.size()))->first;
            ASSERT_TRUE(sqlfixture::RunOn(*this, "select V, S from T where ID = " + std::to_string(id), &rows));
            ASSERT_EQ(rows, (std::vector<Row>{{std::to_string(id * 3), TextOf(id)}})) << id;
            if (step % 4 == 0) {
                ASSERT_TRUE(other->NextRound());
                OtherRound(*this, ++round, &model);
            }
            ASSERT_NO_FATAL_FAILURE(remove(id, model));
            if (step % 7 == 0) {
                const int32_t fresh = 2000 + pass * 100 + step;
                Insert(*this, fresh);
                model[fresh] = fresh * 3;
            }
        }
        ASSERT_NO_FATAL_FAILURE(CheckAgainst(model, random)) << "pass " << pass;
        // Transactions of DELETEs by key: random keys, absent ones among them, and a run of
        // neighbouring keys that empties a stretch of the key's leaves (merging them); every
        // third transaction rolls back, which must bring every row and entry back.
        for (int32_t t = 0; t < 3; ++t) {
            const bool rollback = (pass * 3 + t) % 3 == 2;
            std::map<int32_t, int32_t> changed = model;
            ASSERT_TRUE(sqlfixture::RunOn(*this, "start transaction"));
            for (int32_t step = 0; step < 25; ++step) {
                const int32_t id = step % 5 == 4 ? 50000 + static_cast<int32_t>(random() % 1000)
                                                 : std::next(changed.begin(), static_cast<long>(random() % changed.size()))->first;
                ASSERT_NO_FATAL_FAILURE(remove(id, changed));
            }
            const int32_t from = changed.empty() ? 0 : std::next(changed.begin(), static_cast<long>(random() % changed.size()))->first;
            for (int32_t id = from; id < from + 300; ++id)
                if (changed.count(id) || id % 9 == 0) {
                    ASSERT_NO_FATAL_FAILURE(remove(id, changed));
                }
            // The rows as this transaction sees them.
            ASSERT_NO_FATAL_FAILURE(CheckAgainst(changed, random)) << "pass " << pass << " transaction " << t;
            ASSERT_TRUE(sqlfixture::RunOn(*this, rollback ? "rollback" : "commit"));
            if (!rollback) model = std::move(changed);
            ASSERT_NO_FATAL_FAILURE(CheckAgainst(model, random)) << "pass " << pass << " after transaction " << t;
            // Rows back where the run went, for the next passes.
            for (int32_t id = from; id < from + 300; id += 2)
                if (!model.count(id) && id > 0 && id <= 1200) {
                    Insert(*this, id);
                    model[id] = id * 3;
                }
        }
    }
    EXPECT_EQ(other->Finish(), 0);
    const int64_t whereFound = TKVXBTreeRecordIndex::DeletesWhereFound - before;
    const int64_t inPlace = TKVXBTreeRecordIndex::FoundLeavesChangedInPlace - inPlaceBefore;
    if (GetParam() == Removal::SearchedAgain)
        EXPECT_EQ(whereFound, 0);
    else
        EXPECT_GT(whereFound, 2000) << "the DELETEs should remove their key's entry where their look-up found it";
    if (GetParam() == Removal::InPlace || GetParam() == Removal::KeyCompared)
        EXPECT_GT(inPlace, 1000) << "the DELETEs of a transaction should change its changed leaves in place";
    else
        EXPECT_EQ(inPlace, 0);
}

INSTANTIATE_TEST_SUITE_P(Removal, FoundDeleteTest,
                         testing::Values(Removal::InPlace, Removal::FetchedLeaf, Removal::KeyCompared,
                                         Removal::SearchedAgain),
                         [](const testing::TestParamInfo<Removal>& info) {
                             return std::string(info.param == Removal::InPlace       ? "WhereFoundInPlace"
                                                : info.param == Removal::FetchedLeaf ? "WhereFoundFetched"
                                                : info.param == Removal::KeyCompared ? "WhereFoundKeyCompared"
                                                                                     : "SearchedAgain");
                         });

} // namespace
