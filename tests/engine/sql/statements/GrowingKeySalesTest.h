#pragma once
// Sales of rows whose keys grow, through the processor on a table of a primary key, a plain
// ascending index of growing keys (the lines of the newest sale) and a plain descending text
// index, checked against a model: what the index append tests share.
#include "engine/components/ComponentsTestSupport.h"
#include "../SharedFileSqlTest.h"
#include "support/TableDefs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace growingkeys {

using Row = std::vector<std::string>;

struct ModelRow {
    int32_t H = 0;
    std::string S;
};
using Model = std::map<int32_t, ModelRow>;

class GrowingKeySalesTest : public sqlfixture::SharedFileSqlTest, public testing::WithParamInterface<bool> {
protected:
    explicit GrowingKeySalesTest(const char* folder) : SharedFileSqlTest(folder) {}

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

    // One sale of `lines` rows (fewer when its rows go again): mostly of the sale's own key, which
    // follows every key of ours, a few smaller; now and then a row of the sale deleted or moved in
    // the middle. In a transaction that commits or, `undone`, rolls back; else row by row.
    void PlaySale(int32_t sale, int32_t lines, bool transaction, bool undone, Model& model, int32_t& nextId,
                  std::mt19937& random) {
        const Model kept = model;
        if (transaction) shared_->StartTransaction();
        std::vector<int32_t> mine;
        for (int32_t k = 0; k < lines; ++k) {
            const int32_t id = nextId++;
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

} // namespace growingkeys
