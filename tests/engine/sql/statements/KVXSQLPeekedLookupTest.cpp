// Look-ups by key whose descent reads the index pages in place (TKVXPageManager::PeekPage)
// against the descent that fetches and holds each page (TKVXPageManager::PeeksFetch), through
// the processor on a shared file: point SELECTs by an integer key and by a text key, ranges and
// joins by key give the same rows, or the same error, both ways, also inside a transaction of
// this session that changed, added and removed rows (committed or rolled back), and after each
// round of another process that adds, changes and removes rows, splitting and thinning the
// pages, and now and then drops the table and makes it again with other rows.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/storage/file/KVXPage.h"

#include "../SharedFileSqlTest.h"
#include "support/TableDefs.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

class PeekedLookupTest : public sqlfixture::SharedFileSqlTest {
protected:
    PeekedLookupTest() : SharedFileSqlTest("sqlpeekedlookup") {}
    ~PeekedLookupTest() override { TKVXPageManager::PeeksFetch = false; }

    void MakeTable() {
        auto cursor = NewCursor("db", "PT", false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "CODE", kftString, 10);
        quortest::AddField(fields, "V", kftInteger);
        TKVXIndexDefs indexes;
        TKVXIndexDef* key = indexes.Add();
        key->Name = "PK_PT";
        key->SetColumns({"ID"}, {"ASC"}, {"CASE"});
        key->Unique = true;
        key->Primary = true;
        TKVXIndexDef* code = indexes.Add();
        code->Name = "UX_PT_CODE";
        code->SetColumns({"CODE"}, {"ASC"}, {"CASE"});
        code->Unique = true;
        TKVXIndexDef* v = indexes.Add();
        v->Name = "IX_PT_V";
        v->SetColumns({"V"}, {"DESC"}, {"CASE"});
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    void Add(int32_t id, int32_t v) {
        RowsOrError("insert into PT (ID, CODE, V) values (" + std::to_string(id) + ", 'c" + std::to_string(id) + "', " +
                    std::to_string(v) + ")");
    }

    // A round of the other process: rows in (enough to split leaves), changed and out; every
    // third round the table dropped and made again with other rows.
    void Change(uint32_t round) {
        std::mt19937 random(round * 11 + 3);
        if (round % 3 == 0) {
            NewCursor("db", "PT", false)->DeleteTable();
            MakeTable();
            for (int32_t id = 0; id < 1500; id += 2) Add(id, id * 7 % 101);
        }
        for (int32_t i = 0; i < 300; ++i) Add(5000 + static_cast<int32_t>(round) * 400 + i, static_cast<int32_t>(random() % 50));
        RowsOrError("update PT set V = V + 1 where ID < " + std::to_string(random() % 800));
        RowsOrError("delete from PT where ID >= " + std::to_string(random() % 1500) + " and ID < " +
                    std::to_string(1500 + random() % 300));
    }

    static std::string RandomRead(std::mt19937& random) {
        const std::string id = std::to_string(static_cast<int32_t>(random() % 7000) - 10);
        switch (random() % 6) {
        case 0:
        case 1: return "select ID, CODE, V from PT where ID = " + id;
        case 2: return "select ID, V from PT where CODE = 'c" + id + "'";
        case 3: return "select count(*), max(ID) from PT where V = " + std::to_string(random() % 60);
        case 4: return "select A.ID, B.V from PT A inner join PT B on A.ID = B.ID where A.ID between " + id + " and " + id + " + 20";
        default: return "select ID from PT where ID >= " + id + " and ID <= " + id + " + 5 order by ID";
        }
    }

    // The statement's rows peeked and held; they must agree.
    std::vector<Row> BothWays(const std::string& sql, int32_t round) {
        TKVXPageManager::PeeksFetch = false;
        const std::vector<Row> peeked = RowsOrError(sql);
        TKVXPageManager::PeeksFetch = true;
        const std::vector<Row> held = RowsOrError(sql);
        TKVXPageManager::PeeksFetch = false;
        EXPECT_EQ(peeked, held) << sql << " round " << round;
        return peeked;
    }
};

TEST_F(PeekedLookupTest, PeekedDescentsGiveTheRowsOfHeldOnes) {
    auto other = StartChangingProcess([&](uint32_t round) { Change(round); });
    ASSERT_TRUE(other->Started());
    Connect();
    MakeTable();
    std::mt19937 random(2468);
    for (int32_t id = 0; id < 3000; ++id) Add(id, static_cast<int32_t>(random() % 60));
    int64_t rowsSeen = 0;
    const int64_t peekedBefore = TKVXPageManager::PagesPeeked;
    for (int32_t round = 1; round <= 7; ++round) {
        for (int32_t q = 0; q < 60; ++q) {
            const std::vector<Row> rows = BothWays(RandomRead(random), round);
            ASSERT_FALSE(HasFailure());
            rowsSeen += static_cast<int64_t>(rows.size());
        }
        // This session's own changes, seen by its look-ups before they are committed or rolled
        // back, and after.
        shared_->StartTransaction();
        for (int32_t k = 0; k < 40; ++k) {
            const std::string id = std::to_string(random() % 3000);
            switch (random() % 3) {
            case 0: RowsOrError("update PT set V = V + 100 where ID = " + id); break;
            case 1: RowsOrError("delete from PT where ID = " + id); break;
            default: Add(20000 + round * 100 + k, k); break;
            }
            BothWays("select ID, CODE, V from PT where ID = " + id, round);
            BothWays("select ID, V from PT where ID = " + std::to_string(20000 + round * 100 + k), round);
            ASSERT_FALSE(HasFailure());
        }
        if (round % 2 == 0)
            shared_->Rollback();
        else
            shared_->Commit(false);
        for (int32_t q = 0; q < 20; ++q) BothWays(RandomRead(random), round);
        ASSERT_TRUE(other->NextRound());
        // The table the other process made again is the one read now.
        const std::vector<Row> remade = BothWays("select count(*) from PT where ID = 1", round);
        if (round % 3 == 0) {
            ASSERT_EQ(remade, (std::vector<Row>{{"0"}})) << "round " << round;
        }
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 200) << "the statements should give rows to compare";
    EXPECT_GT(TKVXPageManager::PagesPeeked - peekedBefore, 1000) << "the look-ups should read their index pages in place";
}

} // namespace
