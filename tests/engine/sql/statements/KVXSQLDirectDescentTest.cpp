// Look-ups by whole-number keys (an integer primary key, a descending unique LARGEINT key, a
// unique DATE key) whose descent bisects each index page by the key's order settled once for the
// tree, against the descent that searches each page through the page controllers
// (KVXLookUpPaths::DescentThroughPageSearch), through the processor on a shared file: point
// SELECTs by each key (present, absent, negative and past 32 bits), joins on them and this
// session's own changes left open, then rolled back or committed, give the same rows or error
// both ways; between rounds another process adds, changes and removes rows (splitting and
// thinning the pages), and every third round drops the table and makes it again.
#include "KeyLookupOracleTest.h"
#include "engine/storage/index/KVXLookUpPaths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace keylookups;

const char* const kTable = "DX";

// A LARGEINT of the row: beyond 32 bits, negative for every other row.
int64_t BigOf(int64_t id) { return (id % 2 == 0 ? 1 : -1) * (id * 4000000011LL + 17); }

// A date of the row, distinct for ids below 28 * 12 * 60.
std::string DayOf(int64_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", static_cast<int>(1 + id % 28),
                  static_cast<int>(1 + (id / 28) % 12), static_cast<int>(1990 + (id / 336) % 60));
    return text;
}

class DirectDescentSqlTest : public KeyLookupOracleTest {
protected:
    DirectDescentSqlTest() : KeyLookupOracleTest("sqldirectdescent", {kTable, 131, 5, 1, 4000}) {}
    ~DirectDescentSqlTest() override {
        KVXLookUpPaths::DescentThroughPageSearch = false;
        KVXLookUpPaths::CountDirectDescents = false;
    }

    void UseOldWay(bool old) override { KVXLookUpPaths::DescentThroughPageSearch = old; }

    void MakeTable() override {
        auto cursor = NewCursor("db", kTable, false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "BIG", kftLargeInt);
        quortest::AddField(fields, "SALEDAY", kftDate);
        quortest::AddField(fields, "V", kftInteger);
        quortest::AddField(fields, "NAME", kftString, 30);
        TKVXIndexDefs indexes;
        TKVXIndexDef* key = indexes.Add();
        key->Name = "PK_DX";
        key->SetColumns({"ID"}, {"ASC"}, {"CASE"});
        key->Unique = true;
        key->Primary = true;
        TKVXIndexDef* big = indexes.Add();
        big->Name = "UX_DX_BIG";
        big->SetColumns({"BIG"}, {"DESC"}, {"CASE"});
        big->Unique = true;
        TKVXIndexDef* day = indexes.Add();
        day->Name = "UX_DX_SALEDAY";
        day->SetColumns({"SALEDAY"}, {"ASC"}, {"CASE"});
        day->Unique = true;
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    void Add(int64_t id, int32_t v) override {
        RowsOrError("insert into DX (ID, BIG, SALEDAY, V, NAME) values (" + std::to_string(id) + ", " +
                    std::to_string(BigOf(id)) + ", '" + DayOf(id) + "', " + std::to_string(v) + ", 'row " +
                    std::to_string(id) + "')");
    }

    // Each key finds its one row (a negative LARGEINT beyond 32 bits too).
    void Filled() override {
        ASSERT_EQ(RowsOrError("select count(*) from DX"), std::vector<Row>{{"4000"}});
        for (int64_t id : {5, 6, 3999}) {
            const std::vector<Row> one{{std::to_string(id)}};
            ASSERT_EQ(BothWays("select ID from DX where ID = " + std::to_string(id), 0), one);
            ASSERT_EQ(BothWays("select ID from DX where BIG = " + std::to_string(BigOf(id)), 0), one);
            ASSERT_EQ(BothWays("select ID from DX where SALEDAY = '" + DayOf(id) + "'", 0), one);
        }
    }

    // By the LARGEINT and the DATE keys, the rows it touches read both ways.
    void OwnChange(std::mt19937& random, int32_t round, int32_t k) override {
        const int64_t n = random() % 4000;
        switch (random() % 3) {
        case 0: RowsOrError("update DX set V = V + 100 where BIG = " + std::to_string(BigOf(n))); break;
        case 1: RowsOrError("delete from DX where SALEDAY = '" + DayOf(n) + "'"); break;
        default: Add(30000 + round * 100 + k, k); break;
        }
        BothWays("select ID, V from DX where BIG = " + std::to_string(BigOf(n)), round);
        BothWays("select ID, V from DX where ID = " + std::to_string(30000 + round * 100 + k), round);
    }

    std::string RandomRead(std::mt19937& random) override {
        // Mostly rows that may be there, some that never are.
        const int64_t n = static_cast<int64_t>(random() % 9000) - (random() % 10 == 0 ? 9000 : 0);
        switch (random() % 7) {
        case 0: return "select ID, BIG, SALEDAY, V from DX where ID = " + std::to_string(n);
        case 1: return "select ID, NAME from DX where BIG = " + std::to_string(BigOf(n));
        case 2: return "select ID, V from DX where " + std::to_string(BigOf(n) + 1) + " = BIG";
        case 3: return "select ID, BIG from DX where SALEDAY = '" + DayOf(n < 0 ? -n : n) + "'";
        case 4:
            return "select A.ID, B.V from DX A inner join DX B on A.BIG = B.BIG where A.ID between " +
                   std::to_string(n) + " and " + std::to_string(n + 20);
        case 5:
            return "select A.ID, B.NAME from DX A inner join DX B on B.ID = A.V where A.ID between " +
                   std::to_string(n) + " and " + std::to_string(n + 30);
        default: return "select count(*), max(V) from DX where ID = " + std::to_string(n) + " or ID = -1";
        }
    }
};

} // namespace

TEST_F(DirectDescentSqlTest, SettledOrderDescentsGiveTheRowsOfThePageSearch) {
    KVXLookUpPaths::CountDirectDescents = true;
    const int64_t descentsBefore = KVXLookUpPaths::DirectDescents;
    int64_t rowsSeen = 0;
    ASSERT_NO_FATAL_FAILURE(PlayRounds(4242, rowsSeen));
    EXPECT_GT(rowsSeen, 300) << "the statements should give rows to compare";
    EXPECT_GT(KVXLookUpPaths::DirectDescents - descentsBefore, 500) << "the look-ups should descend by the settled order";
    KVXLookUpPaths::CountDirectDescents = false;
}
