// A transaction's DELETEs put off the usage removals of their record pages in the table's page
// index to its commit (or to the first use of the tree that needs them), so that deletes from
// one page change its entry once. Through the processor, on a table of a primary key, a plain
// index, a text column and a memo column: DELETEs at random (in transactions that commit or roll
// back, and alone), with INSERTs that look for a page with room, UPDATEs of memo values and
// walks of the whole table between them, give the rows of a model both with the removals put off
// and with each made at once (TKVXBTreePageIndex::PutsOffRemovals); alone on a file, the same
// script leaves the same file bytes after every commit both ways; beside another process that
// inserts and deletes rows of its own between transactions, the rows stay those of the model.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/storage/btree/KVXBTree.h"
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

struct ModelRow {
    int32_t G = 0;
    std::string B;
    std::string Memo;
    bool operator==(const ModelRow&) const = default;
};
using Model = std::map<int32_t, ModelRow>;

class PutOffRemovalsTest : public sqlfixture::SharedFileSqlTest, public testing::WithParamInterface<bool> {
protected:
    PutOffRemovalsTest() : SharedFileSqlTest("sqlputoffremovals") {}
    ~PutOffRemovalsTest() override { TKVXBTreePageIndex::PutsOffRemovals = true; }

    static std::string InsertText(int32_t id, const ModelRow& r) {
        return "insert into T (ID, G, B, M) values (" + std::to_string(id) + ", " + std::to_string(r.G) + ", '" + r.B +
               "', '" + r.Memo + "')";
    }
    static ModelRow RowOf(int32_t id, uint32_t salt) {
        return {static_cast<int32_t>((id + salt) % 7), "b" + std::to_string(id) + std::string(30, 'x'),
                "memo " + std::to_string(id + salt)};
    }

    void CreateTable() {
        auto cursor = NewCursor("db", "T", false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "G", kftInteger);
        quortest::AddField(fields, "B", kftString, 60);
        quortest::AddField(fields, "M", kftMemo);
        TKVXIndexDefs indexes;
        TKVXIndexDef* pk = indexes.Add();
        pk->Name = "PK_T";
        pk->Primary = pk->Unique = 1;
        pk->SetColumns({"ID"}, {"ASC"}, {"CASE"});
        TKVXIndexDef* group = indexes.Add();
        group->Name = "IX_G";
        group->SetColumns({"G"}, {"ASC"}, {"CASE"});
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    // The other process's rounds: 10 rows of its own range in, the even ones of its last round out.
    static void OtherRound(TKVXQueryContext& context, uint32_t n, Model* model) {
        for (int32_t i = 0; i < 10; ++i) {
            const int32_t id = 100000 + static_cast<int32_t>(n) * 100 + i;
            if (model) {
                (*model)[id] = RowOf(id, 0);
            } else {
                sqlfixture::RunOn(context, InsertText(id, RowOf(id, 0)));
            }
        }
        if (n < 2) return;
        for (int32_t i = 0; i < 10; i += 2) {
            const int32_t id = 100000 + static_cast<int32_t>(n - 1) * 100 + i;
            if (model) {
                model->erase(id);
            } else {
                sqlfixture::RunOn(context, "delete from T where ID = " + std::to_string(id));
            }
        }
    }

    // Every row in key order, and the count of each group, against the model.
    void CheckAgainst(const Model& model) {
        std::vector<Row> rows;
        ASSERT_TRUE(sqlfixture::RunOn(*this, "select ID, G, B, M from T order by ID", &rows));
        std::vector<Row> expected;
        for (const auto& [id, r] : model) expected.push_back({std::to_string(id), std::to_string(r.G), r.B, r.Memo});
        ASSERT_EQ(rows.size(), expected.size());
        for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i], expected[i]) << i;
        for (int32_t g = 0; g < 7; ++g) {
            size_t count = 0;
            for (const auto& [id, r] : model) count += r.G == g;
            ASSERT_TRUE(sqlfixture::RunOn(*this, "select count(*) from T where G = " + std::to_string(g), &rows));
            ASSERT_EQ(rows, std::vector<Row>{{std::to_string(count)}}) << "group " << g;
        }
    }

    // The random script on the connected file, checked against the model as it goes; `other`
    // (when given) changes the table between transactions, and `file` (when given) is read after
    // every commit into `snapshots`.
    void Play(uint32_t seed, Model& model, ChangingProcess* other, const std::string& file,
              std::vector<std::string>* snapshots) {
        auto snapshot = [&] {
            if (!snapshots) return;
            std::ifstream in(file, std::ios::binary);
            snapshots->emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        };
        std::mt19937 random(seed);
        shared_->StartTransaction();
        for (int32_t id = 0; id < 1500; ++id) {
            ASSERT_TRUE(sqlfixture::RunOn(*this, InsertText(id, RowOf(id, 1))));
            model[id] = RowOf(id, 1);
        }
        shared_->Commit(false);
        snapshot();
        uint32_t round = 0;
        int32_t nextId = 5000;
        for (int32_t step = 0; step < 160; ++step) {
            if (other && step % 8 == 0) {
                ASSERT_TRUE(other->NextRound());
                OtherRound(*this, ++round, &model);
            }
            // Mostly a transaction of ten changes, kept or undone; now and then one alone.
            const bool transaction = step % 5 != 4;
            const bool undone = transaction && step % 7 == 3;
            const Model saved = model;
            if (transaction) shared_->StartTransaction();
            const int32_t count = transaction ? 10 : 1;
            // The deletes of a transaction mostly take neighbouring keys, as a run by key does.
            int32_t at = static_cast<int32_t>(random() % 1600);
            for (int32_t k = 0; k < count; ++k) {
                at += 1 + static_cast<int32_t>(random() % 3);
                std::vector<Row> rows;
                ASSERT_TRUE(sqlfixture::RunOn(*this, "delete from T where ID = " + std::to_string(at), &rows))
                    << (rows.empty() || rows[0].empty() ? "" : rows[0][0]);
                model.erase(at);
                switch (random() % 12) {
                case 0: { // a new row: the insert looks for a page with room
                    const int32_t id = nextId++;
                    ASSERT_TRUE(sqlfixture::RunOn(*this, InsertText(id, RowOf(id, 2))));
                    model[id] = RowOf(id, 2);
                    break;
                }
                case 1: { // a memo value changed
                    if (model.empty()) break;
                    auto it = std::next(model.begin(), static_cast<long>(random() % model.size()));
                    it->second.Memo = "changed " + std::to_string(step);
                    ASSERT_TRUE(sqlfixture::RunOn(*this, "update T set M = '" + it->second.Memo +
                                                             "' where ID = " + std::to_string(it->first)));
                    break;
                }
                case 2: // a walk over every record page in the middle of the transaction
                    ASSERT_NO_FATAL_FAILURE(CheckAgainst(model)) << "step " << step;
                    break;
                case 3: { // a range of rows at once
                    const int32_t from = static_cast<int32_t>(random() % 1600);
                    ASSERT_TRUE(sqlfixture::RunOn(*this, "delete from T where ID >= " + std::to_string(from) +
                                                             " and ID < " + std::to_string(from + 40)));
                    model.erase(model.lower_bound(from), model.lower_bound(from + 40));
                    break;
                }
                default: break;
                }
            }
            if (transaction) {
                if (undone) {
                    shared_->Rollback();
                    model = saved;
                } else {
                    shared_->Commit(false);
                    snapshot();
                }
            } else {
                snapshot();
            }
            if (step % 20 == 19) {
                ASSERT_NO_FATAL_FAILURE(CheckAgainst(model)) << "step " << step;
            }
        }
        // The rows left, then none: every page's usage must come down to zero with its records.
        ASSERT_NO_FATAL_FAILURE(CheckAgainst(model));
        shared_->StartTransaction();
        ASSERT_TRUE(sqlfixture::RunOn(*this, "delete from T where ID >= 0"));
        shared_->Commit(false);
        snapshot();
        model.clear();
        ASSERT_NO_FATAL_FAILURE(CheckAgainst(model));
        for (int32_t id = 0; id < 200; ++id) {
            ASSERT_TRUE(sqlfixture::RunOn(*this, InsertText(id, RowOf(id, 3))));
            model[id] = RowOf(id, 3);
        }
        snapshot();
        ASSERT_NO_FATAL_FAILURE(CheckAgainst(model));
    }
};

TEST_P(PutOffRemovalsTest, DeletesBesideAnotherProcessGiveTheRowsOfTheModel) {
    TKVXBTreePageIndex::PutsOffRemovals = !GetParam();
    auto other = StartChangingProcess([&](uint32_t n) { OtherRound(*this, n, nullptr); });
    ASSERT_TRUE(other->Started());
    Connect();
    CreateTable();
    Model model;
    const int64_t before = TKVXBTreePageIndex::RemovalsPutOff;
    ASSERT_NO_FATAL_FAILURE(Play(GetParam() ? 41 : 42, model, other.get(), "", nullptr));
    EXPECT_EQ(other->Finish(), 0);
    const int64_t putOff = TKVXBTreePageIndex::RemovalsPutOff - before;
    if (GetParam()) {
        EXPECT_EQ(putOff, 0);
    } else {
        EXPECT_GT(putOff, 600) << "the deletes of a transaction should put their removals off";
    }
}

// One script alone on a file each way: the same rows, and the same file bytes (without the
// pages' write stamps) after every commit.
TEST_F(PutOffRemovalsTest, TheSameScriptLeavesTheSameFileBothWays) {
    PlayAloneBothWays<Model>(
        [](int way) { TKVXBTreePageIndex::PutsOffRemovals = way == 0; }, {"putoff.kvx", "atonce.kvx"},
        [&](const std::string& file, Model& model, std::vector<std::string>& snapshots) {
            CreateTable();
            Play(43, model, nullptr, file, &snapshots);
        },
        100);
}

INSTANTIATE_TEST_SUITE_P(Removals, PutOffRemovalsTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "AtOnce" : "PutOff");
                         });

} // namespace
