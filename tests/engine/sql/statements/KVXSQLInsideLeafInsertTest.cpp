// An insert whose entry falls between the first and the last entry of the leaf where the insert
// before it put its entry goes straight into that leaf, without a search from the root. Compared
// with the insert that keeps that leaf for keys ending the tree only
// (TKVXBTreeRecordIndex::InsertsInsideLastLeafFromRoot), on a table of a primary key, a plain
// index of integers, a plain index of texts whose stored keys keep only a part of the value (the
// order comes from whole values read from the records), a descending case-blind index of the same
// texts and a two-column descending index, with keys that wander near each other as a shop's
// products and dates do:
// - on a file for one workstation, rows inserted in transactions that commit or roll back and row
//   by row, with rows deleted and keys moved between them by this connection and by a second one
//   of this process, leave the rows of a model and a file of the same bytes both ways (the same
//   trees, page for page), and a third way, where the leaf after the last insert's leaf counts as
//   out of memory and the insert searches from the root instead of reading it
//   (TKVXBTreeRecordIndex::LeavesAfterCountAsOutOfMemory), leaves the same bytes too;
// - on a file shared with another process that inserts rows among ours and deletes some between
//   our sales, the rows are the model's and every index finds them.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/storage/file/KVXDiskEngine.h"
#include "engine/storage/index/KVXBTreeIndex.h"
#include "../SharedFileSqlTest.h"
#include "support/TableDefs.h"

#include "../CursorRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
    std::string S;
};
using Model = std::map<int32_t, ModelRow>;

class InsideLeafInsertTest : public sqlfixture::SharedFileSqlTest {
protected:
    InsideLeafInsertTest() : SharedFileSqlTest("sqlinsideleafinsert") {}
    ~InsideLeafInsertTest() override {
        TKVXBTreeRecordIndex::InsertsInsideLastLeafFromRoot = false;
        TKVXBTreeRecordIndex::LeavesAfterCountAsOutOfMemory = false;
    }

    void CreateTable() {
        auto cursor = NewCursor("db", "T", false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "G", kftInteger);
        quortest::AddField(fields, "S", kftString, 24);
        TKVXIndexDefs indexes;
        TKVXIndexDef* pk = indexes.Add();
        pk->Name = "PK_T";
        pk->Primary = pk->Unique = 1;
        pk->SetColumns({"ID"}, {"ASC"}, {"CASE"});
        TKVXIndexDef* g = indexes.Add();
        g->Name = "IX_G";
        g->SetColumns({"G"}, {"ASC"}, {"CASE"});
        TKVXIndexDef* s = indexes.Add();
        s->Name = "IX_S";
        s->SetColumns({"S"}, {"ASC"}, {"CASE"});
        s->Columns(0).MaxIndexedSize = 8;
        TKVXIndexDef* folded = indexes.Add();
        folded->Name = "IX_S_NOCASE";
        folded->SetColumns({"S"}, {"DESC"}, {"NO_CASE"});
        TKVXIndexDef* gs = indexes.Add();
        gs->Name = "IX_GS";
        gs->SetColumns({"G", "S"}, {"DESC", "ASC"}, {"CASE", "CASE"});
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    // Texts that share their first 14 characters, but for their case: the part the text index
    // keeps never orders two of them, and the case-blind index finds texts of three cases equal.
    static std::string Text(int32_t n) {
        static const char* const kPrefixes[] = {"shared-prefix-", "Shared-Prefix-", "SHARED-prefix-"};
        char b[32];
        std::snprintf(b, sizeof b, "%s%04d", kPrefixes[n % 3], n / 3);
        return b;
    }

    static std::string InsertText(int32_t id, const ModelRow& r) {
        return "insert into T (ID, G, S) values (" + std::to_string(id) + ", " + std::to_string(r.G) + ", '" + r.S +
               "')";
    }

    static bool Put(TKVXQueryContext& context, Model& model, int32_t id, const ModelRow& r) {
        model[id] = r;
        return sqlfixture::RunOn(context, InsertText(id, r));
    }

    static bool Remove(TKVXQueryContext& context, Model& model, int32_t id) {
        model.erase(id);
        return sqlfixture::RunOn(context, "delete from T where ID = " + std::to_string(id));
    }

    // The next row of a walk: keys near the last ones, now and then a jump.
    static ModelRow Near(std::mt19937& random, int32_t& g, int32_t& s) {
        if (random() % 16 == 0) {
            g = static_cast<int32_t>(random() % 300);
            s = static_cast<int32_t>(random() % 900);
        } else {
            g = std::clamp(g + static_cast<int32_t>(random() % 5) - 2, 0, 299);
            s = std::clamp(s + static_cast<int32_t>(random() % 7) - 3, 0, 899);
        }
        return ModelRow{g, Text(s)};
    }

    // The rows in key order, and each index's order and look-ups, against the model.
    void CheckAgainst(const Model& model, std::mt19937& random) {
        std::vector<Row> rows;
        ASSERT_TRUE(sqlfixture::RunOn(*this, "select ID, G, S from T order by ID", &rows));
        std::vector<Row> expected;
        for (const auto& [id, r] : model) expected.push_back({std::to_string(id), std::to_string(r.G), r.S});
        ASSERT_EQ(rows, expected);
        std::multimap<int32_t, int32_t> byG;
        std::multimap<std::string, int32_t> byS;
        for (const auto& [id, r] : model) {
            byG.emplace(r.G, id);
            byS.emplace(r.S, id);
        }
        ASSERT_TRUE(sqlfixture::RunOn(*this, "select G from T where G >= 0 order by G", &rows));
        expected.clear();
        for (const auto& [g, id] : byG) expected.push_back({std::to_string(g)});
        ASSERT_EQ(rows, expected);
        for (int i = 0; i < 20 && !model.empty(); ++i) {
            const ModelRow& r = std::next(model.begin(), static_cast<long>(random() % model.size()))->second;
            // By the text index, and by the two-column one.
            ASSERT_TRUE(sqlfixture::RunOn(*this, "select ID from T where S = '" + r.S + "' order by ID", &rows));
            expected.clear();
            for (auto [it, end] = byS.equal_range(r.S); it != end; ++it) expected.push_back({std::to_string(it->second)});
            std::sort(expected.begin(), expected.end(),
                      [](const Row& a, const Row& b) { return std::stoi(a[0]) < std::stoi(b[0]); });
            ASSERT_EQ(rows, expected) << "S = " << r.S;
            ASSERT_TRUE(sqlfixture::RunOn(*this,
                                          "select count(*) from T where G = " + std::to_string(r.G) + " and S = '" +
                                              r.S + "'",
                                          &rows));
            size_t both = 0;
            for (const auto& [id, m] : model) both += m.G == r.G && m.S == r.S;
            ASSERT_EQ(rows, std::vector<Row>{{std::to_string(both)}}) << "G = " << r.G << ", S = " << r.S;
        }
    }

    // One sale of `lines` rows on the walk, in a transaction that commits or, `undone`, rolls
    // back, or row by row; now and then a row of ours deleted or moved between two.
    void PlaySale(TKVXQueryContext* second, int32_t lines, bool transaction, bool undone, Model& model,
                  int32_t& nextId, int32_t& g, int32_t& s, std::mt19937& random) {
        const Model kept = model;
        if (transaction) shared_->StartTransaction();
        for (int32_t k = 0; k < lines; ++k) {
            const int32_t id = nextId++;
            ASSERT_TRUE(Put(*this, model, id, Near(random, g, s))) << id;
            switch (random() % 20) {
            case 0: {
                const int32_t gone = std::next(model.begin(), static_cast<long>(random() % model.size()))->first;
                ASSERT_TRUE(Remove(*this, model, gone)) << gone;
                break;
            }
            case 1: {
                const int32_t moved = std::next(model.begin(), static_cast<long>(random() % model.size()))->first;
                const ModelRow r = Near(random, g, s);
                ASSERT_TRUE(sqlfixture::RunOn(*this, "update T set G = " + std::to_string(r.G) + ", S = '" + r.S +
                                                         "' where ID = " + std::to_string(moved)));
                model[moved] = r;
                break;
            }
            case 2:
                // The second connection puts a row among ours (only outside our transaction: it
                // would wait for its lock).
                if (second && !transaction) {
                    int32_t g2 = g, s2 = s;
                    ASSERT_TRUE(Put(*second, model, 500000 + id, Near(random, g2, s2)));
                }
                break;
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
    }

    // One play of the single-workstation run on `file`; the model it leaves.
    void PlayAlone(const std::string& file, Model& model) {
        Connect(file, false);
        CreateTable();
        std::mt19937 random(23);
        int32_t nextId = 1, g = 150, s = 450;
        {
            sqlfixture::SecondConnection second(file, temp_.get(), false);
            for (int32_t sale = 1; sale <= 500; ++sale) {
                const bool transaction = sale % 4 != 0;
                const bool undone = transaction && sale % 11 == 6;
                const int32_t lines = 1 + static_cast<int32_t>(random() % 10);
                ASSERT_NO_FATAL_FAILURE(PlaySale(&second, lines, transaction, undone, model, nextId, g, s, random))
                    << "sale " << sale;
                if (sale % 100 == 0) {
                    ASSERT_NO_FATAL_FAILURE(CheckAgainst(model, random)) << "sale " << sale;
                }
            }
        }
        ASSERT_NO_FATAL_FAILURE(CheckAgainst(model, random));
        shared_.reset();
    }
};

TEST_F(InsideLeafInsertTest, InsertsAloneOnTheFileLeaveTheSameRowsAndTheSameFileBothWays) {
    std::string bytes[3];
    Model models[3];
    int64_t inside[3] = {}, unread[3] = {};
    for (int way = 0; way < 3; ++way) {
        TKVXBTreeRecordIndex::InsertsInsideLastLeafFromRoot = way == 1;
        TKVXBTreeRecordIndex::LeavesAfterCountAsOutOfMemory = way == 2;
        const std::string file = Path(way == 0 ? "inside.kvx" : way == 1 ? "fromroot.kvx" : "unread.kvx");
        comptest::MakeDatabase(file);
        const int64_t before = TKVXBTreeRecordIndex::InsertsInsideLastLeaf;
        const int64_t unreadBefore = TKVXBTreeRecordIndex::LeavesAfterLeftUnread;
        ASSERT_NO_FATAL_FAILURE(PlayAlone(file, models[way])) << "way " << way;
        inside[way] = TKVXBTreeRecordIndex::InsertsInsideLastLeaf - before;
        unread[way] = TKVXBTreeRecordIndex::LeavesAfterLeftUnread - unreadBefore;
        bytes[way] = sqlfixture::FileBytesWithoutStamps(file);
    }
    TKVXBTreeRecordIndex::LeavesAfterCountAsOutOfMemory = false;
    EXPECT_EQ(models[0].size(), models[1].size());
    EXPECT_EQ(models[0].size(), models[2].size());
    EXPECT_GT(unread[2], 0) << "no insert met a leaf after to leave unread";
    EXPECT_TRUE(bytes[0] == bytes[2]) << "the trees differ where leaves after are left unread";
    EXPECT_TRUE(models[0].size() > 1500) << models[0].size();
    EXPECT_GT(inside[0], 1000) << "keys near the last ones should go straight into its leaf";
    EXPECT_EQ(inside[1], 0);
    EXPECT_TRUE(bytes[0] == bytes[1]) << "the trees differ between the two ways";
}

TEST_F(InsideLeafInsertTest, InsertsBesideAnotherProcessLeaveTheRowsOfTheModel) {
    // The other process's rounds: rows of its own IDs with keys all over ours, and some of its
    // last round's rows out again.
    auto otherRound = [](TKVXQueryContext& context, uint32_t n, Model* model) {
        std::mt19937 random(n);
        for (int32_t i = 0; i < 12; ++i) {
            const int32_t id = 1000000 + static_cast<int32_t>(n) * 100 + i;
            const ModelRow r{static_cast<int32_t>(random() % 300), Text(static_cast<int32_t>(random() % 900))};
            if (model)
                (*model)[id] = r;
            else
                sqlfixture::RunOn(context, InsertText(id, r));
        }
        if (n < 2) return;
        for (int32_t i = 0; i < 12; i += 3) {
            const int32_t id = 1000000 + static_cast<int32_t>(n - 1) * 100 + i;
            if (model)
                model->erase(id);
            else
                sqlfixture::RunOn(context, "delete from T where ID = " + std::to_string(id));
        }
    };
    auto other = StartChangingProcess([&](uint32_t n) { otherRound(*this, n, nullptr); });
    ASSERT_TRUE(other->Started());
    Connect();
    CreateTable();
    Model model;
    std::mt19937 random(29);
    uint32_t round = 0;
    int32_t nextId = 1, g = 150, s = 450;
    const int64_t before = TKVXBTreeRecordIndex::InsertsInsideLastLeaf;
    for (int32_t sale = 1; sale <= 300; ++sale) {
        if (sale % 7 == 0) {
            // The other process changes the table between two sales.
            ASSERT_TRUE(other->NextRound());
            otherRound(*this, ++round, &model);
        }
        const bool transaction = sale % 5 != 0;
        const bool undone = transaction && sale % 9 == 4;
        const int32_t lines = 2 + static_cast<int32_t>(random() % 10);
        ASSERT_NO_FATAL_FAILURE(PlaySale(nullptr, lines, transaction, undone, model, nextId, g, s, random))
            << "sale " << sale;
        if (sale % 60 == 0) {
            ASSERT_NO_FATAL_FAILURE(CheckAgainst(model, random)) << "sale " << sale;
        }
    }
    ASSERT_NO_FATAL_FAILURE(CheckAgainst(model, random));
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(TKVXBTreeRecordIndex::InsertsInsideLastLeaf - before, 300)
        << "keys near the last ones of a sale should go straight into its leaf";
}

} // namespace
