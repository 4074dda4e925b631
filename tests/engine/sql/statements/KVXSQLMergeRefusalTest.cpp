// A DELETE by key that leaves its index leaf underfull does not ask the leaf's neighbours again
// whether they take its entries when they refused the leaf before and have not changed since: the
// remembered refusal answers by the merge's own rule. Compared with the removal that tries the
// merges every time (TKVXBTreeRecordIndex::TriesEveryMergeAgain):
// - on a file for one workstation, deletes of every other key in transactions that commit or roll
//   back, with rows put into and taken from the neighbouring leaves between them (by this
//   connection and by a second one of this process) and keys moved, leave the rows of a model and
//   a file of the same bytes both ways (the same trees, page for page);
// - on a file shared with another process that deletes and inserts rows between our
//   transactions, the rows are the model's and the refusal is never taken on trust.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/storage/file/KVXDiskEngine.h"
#include "engine/storage/index/KVXBTreeIndex.h"
#include "../SharedFileSqlTest.h"
#include "support/TableDefs.h"

#include "../CursorRows.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;
using Model = std::map<int32_t, int32_t>; // ID -> G

class MergeRefusalTest : public sqlfixture::SharedFileSqlTest, public testing::WithParamInterface<bool> {
protected:
    MergeRefusalTest() : SharedFileSqlTest("sqlmergerefusal") {}
    ~MergeRefusalTest() override { TKVXBTreeRecordIndex::TriesEveryMergeAgain = false; }

    void CreateTable() {
        auto cursor = NewCursor("db", "T", false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "G", kftInteger);
        quortest::AddField(fields, "S", kftString, 10);
        TKVXIndexDefs indexes;
        TKVXIndexDef* pk = indexes.Add();
        pk->Name = "PK_T";
        pk->Primary = pk->Unique = 1;
        pk->SetColumns({"ID"}, {"ASC"}, {"CASE"});
        TKVXIndexDef* g = indexes.Add();
        g->Name = "IX_G";
        g->SetColumns({"G"}, {"ASC"}, {"CASE"});
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    static std::string InsertText(int32_t id, int32_t g) {
        return "insert into T (ID, G, S) values (" + std::to_string(id) + ", " + std::to_string(g) + ", 's" +
               std::to_string(id % 11) + "')";
    }

    static bool Put(TKVXQueryContext& context, Model& model, int32_t id, int32_t g) {
        model[id] = g;
        return sqlfixture::RunOn(context, InsertText(id, g));
    }

    static bool Remove(TKVXQueryContext& context, Model& model, int32_t id) {
        model.erase(id);
        return sqlfixture::RunOn(context, "delete from T where ID = " + std::to_string(id));
    }

    // The rows in key order, and the second index's order and look-ups, against the model.
    void CheckAgainst(const Model& model) {
        std::vector<Row> rows;
        ASSERT_TRUE(sqlfixture::RunOn(*this, "select ID, G from T order by ID", &rows));
        std::vector<Row> expected;
        for (const auto& [id, g] : model) expected.push_back({std::to_string(id), std::to_string(g)});
        ASSERT_EQ(rows, expected);
        std::multimap<int32_t, int32_t> byG;
        for (const auto& [id, g] : model) byG.emplace(g, id);
        ASSERT_TRUE(sqlfixture::RunOn(*this, "select G from T where G >= 0 order by G", &rows));
        expected.clear();
        for (const auto& [g, id] : byG) expected.push_back({std::to_string(g)});
        ASSERT_EQ(rows, expected);
        for (int32_t g : {0, 7, 33}) {
            ASSERT_TRUE(sqlfixture::RunOn(*this, "select count(*) from T where G = " + std::to_string(g), &rows));
            ASSERT_EQ(rows, std::vector<Row>{{std::to_string(byG.count(g))}}) << "G = " << g;
        }
    }

    // One play of the single-workstation run on `file`; the model it leaves.
    void PlayAlone(const std::string& file, Model& model) {
        Connect(file, false);
        CreateTable();
        std::mt19937 random(17);
        shared_->StartTransaction();
        for (int32_t k = 1; k <= 1500; ++k) ASSERT_TRUE(Put(*this, model, 10 * k, static_cast<int32_t>(random() % 50)));
        shared_->Commit(false);
        {
            sqlfixture::SecondConnection second(file, temp_.get(), false);
            // Every other row from the front, ten to a transaction, as a DELETE by key runs.
            int32_t at = 10;
            for (int32_t round = 0; at <= 15000; ++round) {
                const bool transaction = round % 4 != 3;
                const bool undone = transaction && round % 9 == 5;
                const Model kept = model;
                if (transaction) shared_->StartTransaction();
                for (int32_t n = 0; n < 10 && at <= 15000; ++n, at += 20) {
                    ASSERT_TRUE(Remove(*this, model, at)) << at;
                    // Between two deletes, now and then: the leaf or a neighbour gains or loses a
                    // row, through this connection or the other, or a row moves in the second index.
                    switch (random() % 24) {
                    case 0: ASSERT_TRUE(Put(*this, model, at + 5, 3)); break;
                    case 1: ASSERT_TRUE(Put(*this, model, at + 207, 4)); break;
                    case 2: {
                        auto next = model.upper_bound(at + 300);
                        if (next != model.end()) {
                            ASSERT_TRUE(Remove(*this, model, next->first));
                        }
                        break;
                    }
                    case 3: {
                        auto before = model.lower_bound(at);
                        if (before != model.begin()) {
                            ASSERT_TRUE(Remove(*this, model, std::prev(before)->first));
                        }
                        break;
                    }
                    case 4:
                        if (!transaction) {
                            auto next = model.upper_bound(at + 100);
                            if (next != model.end()) {
                                ASSERT_TRUE(Remove(second, model, next->first));
                            }
                        }
                        break;
                    case 5:
                        if (!transaction) {
                            ASSERT_TRUE(Put(second, model, at + 3, 5));
                        }
                        break;
                    case 6: {
                        auto next = model.upper_bound(at);
                        if (next != model.end()) {
                            ASSERT_TRUE(sqlfixture::RunOn(*this, "update T set G = 49 where ID = " +
                                                                     std::to_string(next->first)));
                            next->second = 49;
                        }
                        break;
                    }
                    default: break;
                    }
                }
                if (transaction) {
                    if (undone) {
                        shared_->Rollback();
                        model = kept;
                    } else {
                        shared_->Commit(false);
                    }
                }
                if (round % 40 == 0) {
                    ASSERT_NO_FATAL_FAILURE(CheckAgainst(model)) << "round " << round;
                }
            }
        }
        ASSERT_NO_FATAL_FAILURE(CheckAgainst(model));
        shared_.reset();
    }
};

TEST_F(MergeRefusalTest, DeletesAloneOnTheFileLeaveTheSameRowsAndTheSameFileBothWays) {
    std::string bytes[2];
    Model models[2];
    int64_t refused[2] = {};
    for (int way = 0; way < 2; ++way) {
        TKVXBTreeRecordIndex::TriesEveryMergeAgain = way == 1;
        const std::string file = Path(way == 0 ? "remembered.kvx" : "tried.kvx");
        comptest::MakeDatabase(file);
        const int64_t before = TKVXBTreeRecordIndex::MergesKnownRefused;
        ASSERT_NO_FATAL_FAILURE(PlayAlone(file, models[way])) << "way " << way;
        refused[way] = TKVXBTreeRecordIndex::MergesKnownRefused - before;
        bytes[way] = sqlfixture::FileBytesWithoutStamps(file);
    }
    EXPECT_GT(refused[0], 50) << "deletes through an underfull leaf should be answered by the refusal";
    EXPECT_EQ(refused[1], 0);
    EXPECT_EQ(models[0], models[1]);
    ASSERT_FALSE(bytes[0].empty());
    EXPECT_TRUE(bytes[0] == bytes[1]) << "the files differ: the trees took other shapes";
}

TEST_P(MergeRefusalTest, AnotherProcessChangingTheTableBetweenTransactionsIsSeen) {
    TKVXBTreeRecordIndex::TriesEveryMergeAgain = GetParam();
    Connect();
    CreateTable();
    Model model;
    shared_->StartTransaction();
    for (int32_t k = 1; k <= 800; ++k) ASSERT_TRUE(Put(*this, model, 10 * k, k % 50));
    shared_->Commit(false);
    // The other process's rounds, played on the model the same way: a row of the leaf ahead of
    // ours goes, and one comes back into the leaf behind.
    auto otherRound = [](TKVXQueryContext* context, Model& m, uint32_t n) {
        const int32_t ahead = 10 * (static_cast<int32_t>(n) * 10 + 60);
        const int32_t behind = 10 * (static_cast<int32_t>(n) * 10) + 3;
        for (int32_t id : {ahead, ahead + 10, ahead + 30}) {
            m.erase(id);
            if (context) sqlfixture::RunOn(*context, "delete from T where ID = " + std::to_string(id));
        }
        m[behind] = 1;
        if (context) sqlfixture::RunOn(*context, InsertText(behind, 1));
    };
    Model scratch;
    auto other = StartChangingProcess([&](uint32_t n) { otherRound(this, scratch, n); });
    ASSERT_TRUE(other->Started());
    const int64_t before = TKVXBTreeRecordIndex::MergesKnownRefused;
    int32_t at = 10;
    for (uint32_t round = 1; round <= 35; ++round) {
        const Model kept = model;
        shared_->StartTransaction();
        for (int32_t n = 0; n < 5; ++n, at += 20) {
            if (model.count(at)) {
                ASSERT_TRUE(Remove(*this, model, at)) << at;
            }
        }
        if (round % 6 == 0) {
            shared_->Rollback();
            model = kept;
        } else {
            shared_->Commit(false);
        }
        ASSERT_TRUE(other->NextRound()) << round;
        otherRound(nullptr, model, round);
        if (round % 7 == 0) {
            ASSERT_NO_FATAL_FAILURE(CheckAgainst(model)) << "round " << round;
        }
    }
    EXPECT_EQ(other->Finish(), 0);
    ASSERT_NO_FATAL_FAILURE(CheckAgainst(model));
    EXPECT_EQ(TKVXBTreeRecordIndex::MergesKnownRefused, before) << "another process writes the file";
}

INSTANTIATE_TEST_SUITE_P(Merge, MergeRefusalTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "TriedEveryTime" : "Remembered");
                         });

} // namespace
