// An UPDATE's unique-key checks and the moves of its index entries share one window: the move of
// an entry takes the check's answer whether the key changed instead of comparing the keys again.
// Through the processor on a shared file, with a table of a primary key, a nullable unique text
// column, a unique two-column index, a plain index and a memo column: UPDATEs at random (keys
// kept, moved, set to NULL or to a key another row holds; memo values and plain columns
// changed), in transactions that commit or roll back, with another process inserting and
// deleting rows of its own between them, give the outcomes and rows of a model, and every index
// still finds every row, both with the window and with each move asking again
// (TKVXIndexInsertWindow::UpdatePostWithoutWindow).
#include "engine/components/ComponentsTestSupport.h"
#include "engine/storage/dbdata/KVXDiskEngineData.h"
#include "engine/storage/file/KVXDiskEngine.h"
#include "engine/storage/index/KVXBTreeIndex.h"
#include "engine/storage/tabledata/KVXBaseEngineIndexes.h"
#include "../SharedFileSqlTest.h"
#include "support/TableDefs.h"

#include "../CursorRows.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

struct ModelRow {
    std::optional<std::string> Code; // none: NULL
    int32_t A = 0;
    std::string B;
    int32_t G = 0;
    std::string Memo;
    bool operator==(const ModelRow&) const = default;
};
using Model = std::map<int32_t, ModelRow>;

std::string Quoted(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "null"; }

class UpdateWindowTest : public sqlfixture::SharedFileSqlTest, public testing::WithParamInterface<bool> {
protected:
    UpdateWindowTest() : SharedFileSqlTest("sqlupdatewindow") {}
    ~UpdateWindowTest() override { TKVXIndexInsertWindow::UpdatePostWithoutWindow = false; }

    static std::string InsertText(int32_t id, const ModelRow& r) {
        return "insert into T (ID, CODE, A, B, G, M) values (" + std::to_string(id) + ", " + Quoted(r.Code) + ", " +
               std::to_string(r.A) + ", '" + r.B + "', " + std::to_string(r.G) + ", '" + r.Memo + "')";
    }

    // Whether the row, put in place of row `self`, would break a key of the other rows (NULL
    // codes count as equal, as the unique check takes them).
    static bool Duplicates(const Model& model, int32_t self, int32_t id, const ModelRow& r) {
        if (id != self && model.count(id)) return true;
        for (const auto& [otherId, o] : model)
            if (otherId != self && (o.Code == r.Code || (o.A == r.A && o.B == r.B))) return true;
        return false;
    }

    // The other process's rounds: 8 rows of its own range in, the odd ones of its last round out.
    static void OtherRound(TKVXQueryContext& context, uint32_t n, Model* model) {
        auto rowOf = [](int32_t id) {
            return ModelRow{"o" + std::to_string(id), 900000 + id, "o", id % 5, "other " + std::to_string(id)};
        };
        for (int32_t i = 0; i < 8; ++i) {
            const int32_t id = 100000 + static_cast<int32_t>(n) * 100 + i;
            if (model) {
                (*model)[id] = rowOf(id);
            } else {
                sqlfixture::RunOn(context, InsertText(id, rowOf(id)));
            }
        }
        if (n < 2) return;
        for (int32_t i = 1; i < 8; i += 2) {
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
        ASSERT_TRUE(sqlfixture::RunOn(*this, "select ID, CODE, A, B, G, M from T order by ID", &rows));
        std::vector<Row> expected;
        for (const auto& [id, r] : model)
            expected.push_back({std::to_string(id), r.Code.value_or("NULL"), std::to_string(r.A), r.B, std::to_string(r.G),
                                r.Memo});
        for (size_t i = 0; i < std::min(rows.size(), expected.size()); ++i) ASSERT_EQ(rows[i], expected[i]) << i;
        ASSERT_EQ(rows.size(), expected.size());
        for (int i = 0; i < 15 && !model.empty(); ++i) {
            const auto& [id, r] = *std::next(model.begin(), static_cast<long>(random() % model.size()));
            ASSERT_TRUE(sqlfixture::RunOn(*this, "select A from T where ID = " + std::to_string(id), &rows));
            ASSERT_EQ(rows, std::vector<Row>{{std::to_string(r.A)}}) << id;
            const std::string byCode = r.Code ? "CODE = '" + *r.Code + "'" : "CODE is null";
            ASSERT_TRUE(sqlfixture::RunOn(*this, "select ID from T where " + byCode, &rows));
            ASSERT_EQ(rows, std::vector<Row>{{std::to_string(id)}}) << byCode;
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

    void CreateTable() { MakeKeyedTable(true); }

    // The random UPDATE script on the connected file, checked against the model as it goes;
    // `other` (when given) changes the table between UPDATEs, and `file` (when given) is read
    // after every commit of a transaction and every tenth statement into `snapshots`.
    void Play(uint32_t seed, Model& model, ChangingProcess* other, const std::string& file,
              std::vector<std::string>* snapshots) {
        auto snapshot = [&] {
            if (!snapshots) return;
            std::ifstream in(file, std::ios::binary);
            snapshots->emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        };
        std::mt19937 random(seed);
        for (int32_t id = 0; id < 300; ++id) {
            const ModelRow r{"c" + std::to_string(id), id, "b", id % 5, "memo " + std::to_string(id)};
            ASSERT_TRUE(sqlfixture::RunOn(*this, InsertText(id, r)));
            model[id] = r;
        }
        uint32_t round = 0;
        int32_t refused = 0, moved = 0, kept = 0;
        for (int32_t step = 0; step < 700; ++step) {
            if (other && step % 50 == 0) {
                // The other process changes the table between two UPDATEs.
                ASSERT_TRUE(other->NextRound());
                OtherRound(*this, ++round, &model);
            }
            // A transaction of a few UPDATEs now and then, kept or undone.
            const bool transaction = step % 40 == 20;
            const Model saved = model;
            if (transaction) shared_->StartTransaction();
            const int32_t count = transaction ? 6 : 1;
            for (int32_t k = 0; k < count; ++k) {
                const int32_t self = std::next(model.begin(), static_cast<long>(random() % model.size()))->first;
                const auto other = std::next(model.begin(), static_cast<long>(random() % model.size()));
                int32_t newId = self;
                ModelRow r = model[self];
                std::string set;
                const uint32_t kind = random() % 8;
                switch (kind) {
                case 0: // a plain column and the memo: every key stays
                    r.G = static_cast<int32_t>(random() % 5);
                    r.Memo = "m" + std::to_string(random() % 1000);
                    set = "G = " + std::to_string(r.G) + ", M = '" + r.Memo + "'";
                    break;
                case 1: // keys set to the values they hold
                    set = "CODE = " + Quoted(r.Code) + ", A = " + std::to_string(r.A) + ", ID = " + std::to_string(self);
                    break;
                case 2: // a new code, or the code of another row
                    r.Code = random() % 3 ? "c" + std::to_string(random() % 2000) : other->second.Code;
                    set = "CODE = " + Quoted(r.Code);
                    break;
                case 3: // a NULL code
                    r.Code.reset();
                    r.Memo = "n" + std::to_string(step);
                    set = "CODE = null, M = '" + r.Memo + "'";
                    break;
                case 4: // a new key, or the key of another row
                    newId = random() % 3 ? static_cast<int32_t>(random() % 3000) : other->first;
                    set = "ID = " + std::to_string(newId);
                    break;
                case 5: // the pair moved to another's, or to a new one
                    r.A = random() % 2 ? other->second.A : static_cast<int32_t>(random() % 400);
                    r.B = random() % 2 ? other->second.B : std::string(1, static_cast<char>('a' + random() % 3));
                    set = "A = " + std::to_string(r.A) + ", B = '" + r.B + "'";
                    break;
                case 6: // the plain index's key
                    r.G = (r.G + 1) % 5;
                    set = "G = " + std::to_string(r.G);
                    break;
                default: // several keys at once
                    newId = static_cast<int32_t>(random() % 3000);
                    r.Code = "x" + std::to_string(random() % 500);
                    r.A = static_cast<int32_t>(random() % 400);
                    set = "ID = " + std::to_string(newId) + ", CODE = " + Quoted(r.Code) + ", A = " + std::to_string(r.A);
                }
                const bool duplicate = Duplicates(model, self, newId, r);
                std::vector<Row> rows;
                const bool ok =
                    sqlfixture::RunOn(*this, "update T set " + set + " where ID = " + std::to_string(self), &rows);
                ASSERT_EQ(ok, !duplicate) << step << " " << set << ": "
                                          << (rows.empty() || rows[0].empty() ? "" : rows[0][0]);
                if (ok) {
                    model.erase(self);
                    model[newId] = r;
                    ++(kind == 0 || kind == 1 ? kept : moved);
                } else {
                    ASSERT_NE(rows.at(0).at(0).find("violated. Duplicate found."), std::string::npos) << rows[0][0];
                    ++refused;
                }
            }
            if (transaction) {
                if (step % 80 == 20) {
                    shared_->Rollback();
                    model = saved;
                } else {
                    shared_->Commit(false);
                    snapshot();
                }
            } else if (step % 10 == 0) {
                snapshot();
            }
            if (step % 100 == 99) {
                ASSERT_NO_FATAL_FAILURE(CheckAgainst(model, random)) << "step " << step;
            }
        }
        ASSERT_NO_FATAL_FAILURE(CheckAgainst(model, random));
        EXPECT_GT(refused, 30) << "the duplicates should be refused";
        EXPECT_GT(moved, 200);
        EXPECT_GT(kept, 100);
    }
};

TEST_P(UpdateWindowTest, UpdatesGiveTheOutcomesAndRowsOfTheModel) {
    TKVXIndexInsertWindow::UpdatePostWithoutWindow = GetParam();
    auto other = StartChangingProcess([&](uint32_t n) { OtherRound(*this, n, nullptr); });
    ASSERT_TRUE(other->Started());
    Connect();
    CreateTable();
    Model model;
    const int64_t before = TKVXBTreeRecordIndex::MovesTakingCheck;
    ASSERT_NO_FATAL_FAILURE(Play(GetParam() ? 81 : 82, model, other.get(), "", nullptr));
    EXPECT_EQ(other->Finish(), 0);
    const int64_t taken = TKVXBTreeRecordIndex::MovesTakingCheck - before;
    if (GetParam()) {
        EXPECT_EQ(taken, 0);
    } else {
        EXPECT_GT(taken, 1000) << "the moves of the unique indexes' entries should take their checks' answers";
    }
}

// One script alone on a file each way: the same rows, and the same file bytes (without the
// pages' write stamps) after every commit.
TEST_F(UpdateWindowTest, TheSameScriptLeavesTheSameFileBothWays) {
    PlayAloneBothWays<Model>(
        [](int way) { TKVXIndexInsertWindow::UpdatePostWithoutWindow = way == 1; }, {"window.kvx", "asked.kvx"},
        [&](const std::string& file, Model& model, std::vector<std::string>& snapshots) {
            CreateTable();
            Play(91, model, nullptr, file, &snapshots);
        },
        50);
}

// The clean pages the script's statements change stay parked in the page cache until their
// commit or rollback, or leave it and come back (TKVXPageManager::ParksChangedPages): alone on a
// file each way, with a cache small enough for pages to be evicted and a budget of changed pages
// small enough for transactions to spill, the same rows and the same file bytes (without the
// pages' write stamps) after every commit.
TEST_F(UpdateWindowTest, ParkedChangedPagesLeaveTheSameFileBothWays) {
    struct Restore {
        bool parks = TKVXPageManager::ParksChangedPages;
        ~Restore() { TKVXPageManager::ParksChangedPages = parks; }
    } restore;
    PlayAloneBothWays<Model>(
        [](int way) { TKVXPageManager::ParksChangedPages = way == 1; }, {"left.kvx", "parked.kvx"},
        [&](const std::string& file, Model& model, std::vector<std::string>& snapshots) {
            TKVXDiskPageManager& pages = *shared_->DiskDatabase()->DiskPageManager();
            pages.CacheCapacity = 48;
            pages.DirtyPageBudget = 16;
            CreateTable();
            Play(91, model, nullptr, file, &snapshots);
        },
        50);
}

INSTANTIATE_TEST_SUITE_P(Checks, UpdateWindowTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithoutWindow" : "InWindow");
                         });

} // namespace
