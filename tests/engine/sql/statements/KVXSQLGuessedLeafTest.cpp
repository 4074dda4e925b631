// Look-ups by whole-number keys (an integer primary key, a descending unique LARGEINT key spread
// by squares, a unique DATE key) whose leaf search first guesses the key's place from the values
// at the leaf's ends, against the search bisecting the whole leaf
// (KVXLookUpPaths::BisectWithoutGuesses), through the processor on a shared file: point SELECTs,
// UPDATEs and DELETEs by each key (present, absent, negative and past 32 bits), joins on them and
// this session's own changes left open, then rolled back or committed, give the same rows or
// error both ways; between rounds another process adds rows in a cluster far from the others,
// changes and removes runs of them, and every third round drops the table and makes it again
// with every other row only.
#include "KeyLookupOracleTest.h"
#include "engine/storage/index/KVXLookUpPaths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace keylookups;

const char* const kTable = "GL";

// A LARGEINT of the row: the square of its id beyond 32 bits, negative for every third row.
int64_t BigOf(int64_t id) { return (id % 3 == 0 ? -1 : 1) * (id * id * 1000003LL + 11); }

// A date of the row, distinct for ids below 28 * 12 * 60.
std::string DayOf(int64_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", static_cast<int>(1 + id % 28),
                  static_cast<int>(1 + (id / 28) % 12), static_cast<int>(1990 + (id / 336) % 60));
    return text;
}

class GuessedLeafSqlTest : public KeyLookupOracleTest {
protected:
    GuessedLeafSqlTest() : KeyLookupOracleTest("sqlguessedleaf", {kTable, 173, 9, 1, 4000}) {}
    ~GuessedLeafSqlTest() override {
        KVXLookUpPaths::BisectWithoutGuesses = false;
        KVXLookUpPaths::CountGuesses = false;
    }

    void UseOldWay(bool old) override { KVXLookUpPaths::BisectWithoutGuesses = old; }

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
        key->Name = "PK_GL";
        key->SetColumns({"ID"}, {"ASC"}, {"CASE"});
        key->Unique = true;
        key->Primary = true;
        TKVXIndexDef* big = indexes.Add();
        big->Name = "UX_GL_BIG";
        big->SetColumns({"BIG"}, {"DESC"}, {"CASE"});
        big->Unique = true;
        TKVXIndexDef* day = indexes.Add();
        day->Name = "UX_GL_SALEDAY";
        day->SetColumns({"SALEDAY"}, {"ASC"}, {"CASE"});
        day->Unique = true;
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    void Add(int64_t id, int32_t v) override {
        RowsOrError("insert into GL (ID, BIG, SALEDAY, V, NAME) values (" + std::to_string(id) + ", " +
                    std::to_string(BigOf(id)) + ", '" + DayOf(id) + "', " + std::to_string(v) + ", 'row " +
                    std::to_string(id) + "')");
    }

    void Filled() override {
        ASSERT_EQ(RowsOrError("select count(*) from GL"), std::vector<Row>{{"4000"}});
        for (int64_t id : {3, 4, 3999}) {
            const std::vector<Row> one{{std::to_string(id)}};
            ASSERT_EQ(BothWays("select ID from GL where ID = " + std::to_string(id), 0), one);
            ASSERT_EQ(BothWays("select ID from GL where BIG = " + std::to_string(BigOf(id)), 0), one);
            ASSERT_EQ(BothWays("select ID from GL where SALEDAY = '" + DayOf(id) + "'", 0), one);
        }
    }

    // Changes by each key, every other one in order from the start (the keys left thinned below
    // the one changed), the rows they touch read both ways.
    void OwnChange(std::mt19937& random, int32_t round, int32_t k) override {
        const int64_t n = random() % 2 == 0 ? 2 * (round * 40 + k) + 1 : random() % 4000;
        switch (random() % 4) {
        case 0: RowsOrError("update GL set V = V + 100 where BIG = " + std::to_string(BigOf(n))); break;
        case 1: RowsOrError("delete from GL where SALEDAY = '" + DayOf(n) + "'"); break;
        case 2: RowsOrError("delete from GL where ID = " + std::to_string(n)); break;
        default: Add(30000 + round * 100 + k, k); break;
        }
        BothWays("select ID, V from GL where BIG = " + std::to_string(BigOf(n)), round);
        BothWays("select ID, V from GL where ID = " + std::to_string(n + 1), round);
        BothWays("select ID, V from GL where ID = " + std::to_string(30000 + round * 100 + k), round);
    }

    std::string RandomRead(std::mt19937& random) override {
        // Mostly rows that may be there, some that never are.
        const int64_t n = static_cast<int64_t>(random() % 9000) - (random() % 10 == 0 ? 9000 : 0);
        switch (random() % 7) {
        case 0: return "select ID, BIG, SALEDAY, V from GL where ID = " + std::to_string(n);
        case 1: return "select ID, NAME from GL where BIG = " + std::to_string(BigOf(n));
        case 2: return "select ID, V from GL where " + std::to_string(BigOf(n) - 1) + " = BIG";
        case 3: return "select ID, BIG from GL where SALEDAY = '" + DayOf(n < 0 ? -n : n) + "'";
        case 4:
            return "select A.ID, B.V from GL A inner join GL B on A.BIG = B.BIG where A.ID between " +
                   std::to_string(n) + " and " + std::to_string(n + 20);
        case 5:
            return "select A.ID, B.NAME from GL A inner join GL B on B.ID = A.V where A.ID between " +
                   std::to_string(n) + " and " + std::to_string(n + 30);
        default: return "select count(*), max(V) from GL where ID = " + std::to_string(n) + " or ID = -1";
        }
    }
};

} // namespace

TEST_F(GuessedLeafSqlTest, GuessedLeafSearchesGiveTheRowsOfTheHalving) {
    KVXLookUpPaths::CountGuesses = true;
    const int64_t placedBefore = KVXLookUpPaths::GuessesPlaced;
    int64_t rowsSeen = 0;
    ASSERT_NO_FATAL_FAILURE(PlayRounds(5151, rowsSeen));
    EXPECT_GT(rowsSeen, 300) << "the statements should give rows to compare";
    EXPECT_GT(KVXLookUpPaths::GuessesPlaced - placedBefore, 500) << "the look-ups should be placed by guesses";
    KVXLookUpPaths::CountGuesses = false;
}
