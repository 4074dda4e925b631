// An INSERT's unique-key checks and its index entries share one window: the entry of a unique
// index goes where its check found the key's place, without a second search. Through the
// processor on a shared file, with a table of a primary key, a unique text column, a unique
// two-column index and a plain index: INSERTs at random (new rows, duplicate keys of each kind,
// in transactions that commit or roll back, with another process inserting and deleting rows of
// its own between them) give the outcomes and the rows of a model, and every index still finds
// every row, both with the window and with the checks and inserts that each search on their own
// (TKVXIndexInsertWindow::PostWithoutWindow).
#include "engine/components/ComponentsTestSupport.h"
#include "engine/storage/index/KVXBTreeIndex.h"
#include "engine/storage/tabledata/KVXBaseEngineIndexes.h"
#include "../SharedFileSqlTest.h"
#include "support/TableDefs.h"

#include "../CursorRows.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

struct ModelRow {
    std::string Code;
    int32_t A = 0;
    std::string B;
    int32_t G = 0;
};
using Model = std::map<int32_t, ModelRow>;

class InsertWindowTest : public sqlfixture::SharedFileSqlTest, public testing::WithParamInterface<bool> {
protected:
    InsertWindowTest() : SharedFileSqlTest("sqlinsertwindow") {}
    ~InsertWindowTest() override { TKVXIndexInsertWindow::PostWithoutWindow = false; }

    static std::string InsertText(int32_t id, const ModelRow& r) {
        return "insert into T (ID, CODE, A, B, G) values (" + std::to_string(id) + ", '" + r.Code + "', " +
               std::to_string(r.A) + ", '" + r.B + "', " + std::to_string(r.G) + ")";
    }

    // Whether the row would break a key of the rows in the model.
    static bool Duplicates(const Model& model, int32_t id, const ModelRow& r) {
        if (model.count(id)) return true;
        for (const auto& [otherId, o] : model)
            if (o.Code == r.Code || (o.A == r.A && o.B == r.B)) return true;
        return false;
    }

    // The other process's rounds: 12 rows of its own range in, the odd ones of its last round out.
    static void OtherRound(TKVXQueryContext& context, uint32_t n, Model* model) {
        auto rowOf = [](int32_t id) {
            return ModelRow{"o" + std::to_string(id), 900000 + id, "o", id % 5};
        };
        for (int32_t i = 0; i < 12; ++i) {
            const int32_t id = 100000 + static_cast<int32_t>(n) * 100 + i;
            if (model) {
                (*model)[id] = rowOf(id);
            } else {
                sqlfixture::RunOn(context, InsertText(id, rowOf(id)));
            }
        }
        if (n < 2) return;
        for (int32_t i = 1; i < 12; i += 2) {
            const int32_t id = 100000 + static_cast<int32_t>(n - 1) * 100 + i;
            if (model) {
                model->erase(id);
            } else {
                sqlfixture::RunOn(context, "delete from T where ID = " + std::to_string(id));
            }
        }
    }

    // The rows in key order, and each index's look-ups, against the model.
    void CheckAgainst(const Model& model, std::mt19937& random) {
        std::vector<Row> rows;
        ASSERT_TRUE(sqlfixture::RunOn(*this, "select ID, CODE, A, B, G from T order by ID", &rows));
        std::vector<Row> expected;
        for (const auto& [id, r] : model)
            expected.push_back({std::to_string(id), r.Code, std::to_string(r.A), r.B, std::to_string(r.G)});
        ASSERT_EQ(rows, expected);
        for (int i = 0; i < 15 && !model.empty(); ++i) {
            const auto& [id, r] = *std::next(model.begin(), static_cast<long>(random() % model.size()));
            ASSERT_TRUE(sqlfixture::RunOn(*this, "select CODE from T where ID = " + std::to_string(id), &rows));
            ASSERT_EQ(rows, std::vector<Row>{{r.Code}}) << id;
            ASSERT_TRUE(sqlfixture::RunOn(*this, "select ID from T where CODE = '" + r.Code + "'", &rows));
            ASSERT_EQ(rows, std::vector<Row>{{std::to_string(id)}}) << r.Code;
            ASSERT_TRUE(sqlfixture::RunOn(
                *this, "select ID from T where A = " + std::to_string(r.A) + " and B = '" + r.B + "'", &rows));
            ASSERT_EQ(rows, std::vector<Row>{{std::to_string(id)}}) << r.A << r.B;
        }
        for (int32_t g = 0; g < 5; ++g) {
            size_t count = 0;
            for (const auto& [id, r] : model) count += r.G == g;
            ASSERT_TRUE(sqlfixture::RunOn(*this, "select count(*) from T where G = " + std::to_string(g), &rows));
            ASSERT_EQ(rows, std::vector<Row>{{std::to_string(count)}}) << "group " << g;
        }
    }
};

TEST_P(InsertWindowTest, InsertsGiveTheOutcomesAndRowsOfTheModel) {
    TKVXIndexInsertWindow::PostWithoutWindow = GetParam();
    auto other = StartChangingProcess([&](uint32_t n) { OtherRound(*this, n, nullptr); });
    ASSERT_TRUE(other->Started());
    Connect();
    MakeKeyedTable(false);
    Model model;
    std::mt19937 random(GetParam() ? 71 : 72);
    uint32_t round = 0;
    int32_t refused = 0;
    const int64_t before = TKVXBTreeRecordIndex::InsertsWhereChecked;
    for (int32_t step = 0; step < 900; ++step) {
        if (step % 45 == 0) {
            // The other process changes the table between two INSERTs.
            ASSERT_TRUE(other->NextRound());
            OtherRound(*this, ++round, &model);
        }
        // A transaction of a few INSERTs now and then, kept or undone.
        const bool transaction = step % 60 == 30;
        const Model kept = model;
        if (transaction) shared_->StartTransaction();
        const int32_t count = transaction ? 6 : 1;
        for (int32_t k = 0; k < count; ++k) {
            // Mostly new keys at random; a fifth of them repeat a key of a row already there.
            int32_t id = static_cast<int32_t>(random() % 5000);
            ModelRow r{"c" + std::to_string(random() % 4000), static_cast<int32_t>(random() % 60),
                       std::string(1, static_cast<char>('a' + random() % 26)) + std::to_string(random() % 40),
                       static_cast<int32_t>(random() % 5)};
            if (random() % 5 == 0 && !model.empty()) {
                const auto& [oldId, old] = *std::next(model.begin(), static_cast<long>(random() % model.size()));
                switch (random() % 3) {
                case 0: id = oldId; break;
                case 1: r.Code = old.Code; break;
                default:
                    r.A = old.A;
                    r.B = old.B;
                }
            }
            const bool duplicate = Duplicates(model, id, r);
            std::vector<Row> rows;
            const bool ok = sqlfixture::RunOn(*this, InsertText(id, r), &rows);
            ASSERT_EQ(ok, !duplicate) << step << ": " << (rows.empty() || rows[0].empty() ? "" : rows[0][0]);
            if (ok) {
                model[id] = r;
            } else {
                ASSERT_NE(rows.at(0).at(0).find("violated. Duplicate found."), std::string::npos) << rows[0][0];
                ++refused;
            }
        }
        if (transaction) {
            if (step % 120 == 30) {
                shared_->Rollback();
                model = kept;
            } else {
                shared_->Commit(false);
            }
        }
        if (step % 150 == 149) {
            ASSERT_NO_FATAL_FAILURE(CheckAgainst(model, random)) << "step " << step;
        }
    }
    ASSERT_NO_FATAL_FAILURE(CheckAgainst(model, random));
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(refused, 50) << "the duplicates should be refused";
    const int64_t whereChecked = TKVXBTreeRecordIndex::InsertsWhereChecked - before;
    if (GetParam()) {
        EXPECT_EQ(whereChecked, 0);
    } else {
        EXPECT_GT(whereChecked, 1000) << "the entries of the unique indexes should go where their checks found";
    }
}

INSTANTIATE_TEST_SUITE_P(Checks, InsertWindowTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithoutWindow" : "InWindow");
                         });

} // namespace
