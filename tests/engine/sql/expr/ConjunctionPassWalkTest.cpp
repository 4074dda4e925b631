// Filtered walks through the processor (the monthly tax report's shape: an AND of pieces of date
// and number texts against constants, the rows in an index's order or not) give the same rows, in
// the same order and with the same errors, whether AND answers its comparisons of texts read in
// place in its own pass or asks every operand through its own call. The table holds Thai texts
// (sara am written both ways, a leading vowel), case twins, nulls and texts cut short; another
// process inserts, updates and deletes rows between rounds.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/sql/expr/KVXExprNode.h"
#include "../SharedFileSqlTest.h"
#include "support/TableDefs.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

// Fixture for one table, C_INV, that the test and a second process both change. The data and the
// conditions are built to meet: the values drawn for each column are ones the atoms test for, so
// conjunctions come out true, false and null.
class ConjunctionPassWalkTest : public sqlfixture::SharedFileSqlTest {
protected:
    ConjunctionPassWalkTest() : SharedFileSqlTest("sqlconjunctionwalk") {}
    // The switch is static and outlives the fixture, so a test left while it is true would
    // otherwise pass that on to the next one.
    ~ConjunctionPassWalkTest() override { TKVXExprNodeBoolean::ConjunctsThroughCalls = false; }

    static std::string RandomValues(std::mt19937& random, int32_t id) {
        static const char* const custs[] = {"null", "'abc'", "'ABC'", "'\xA1\xD3'", "'\xA1\xED\xD2'", "'\xE0\xA1'", "''"};
        char date[16];
        std::snprintf(date, sizeof date, "%02u/%02u/%04u", static_cast<unsigned>(1 + random() % 28),
                      static_cast<unsigned>(1 + random() % 4), static_cast<unsigned>(2567 + random() % 2));
        const uint32_t pick = random() % 10;
        // One row in ten has a null date and one in ten the four characters 01/0, where the month
        // piece (from 4 for 2) finds only "0" and the year piece (from 7) starts past the end.
        const std::string dateText = pick == 0 ? "null" : pick == 1 ? "'01/0'" : "'" + std::string(date) + "'";
        const char groups[] = {'1', '2', 'a', 'A', '\xA1'};
        // The group is the fifth character, the one the INV_NO atoms read: id 7 with group a gives
        // IV01a1007. The digits come from the id, so numbers differ between rows and order by
        // INV_NO has no ties.
        std::string number = "IV01" + std::string(1, groups[random() % std::size(groups)]) + std::to_string(1000 + id);
        return "(" + std::to_string(id) + ", '" + number + "', " + dateText + ", " + custs[random() % std::size(custs)] +
               ", " + std::to_string(random() % 500) + ")";
    }

    void Fill(std::mt19937& random, int32_t from, int32_t count) {
        for (int32_t id = from; id < from + count; ++id)
            RowsOrError("insert into C_INV (ID, INV_NO, INV_DATE, CUST, TOTAL) values " + RandomValues(random, id));
    }

    // Everything follows from the seed. Seed 1 inserts ids 5050 to 5069, clear of the first 600
    // rows and of other seeds' ranges. If from is 100, ids 100 to 119 are deleted and 150 to 169
    // updated, so the update never aims at rows just deleted.
    void Change(uint32_t seed) {
        std::mt19937 random(seed);
        Fill(random, static_cast<int32_t>(5000 + seed * 50), 20);
        const uint32_t from = random() % 500;
        RowsOrError("delete from C_INV where ID >= " + std::to_string(from) + " and ID < " + std::to_string(from + 20));
        RowsOrError("update C_INV set CUST = 'ABC', INV_DATE = '15/03/2568' where ID >= " + std::to_string(from + 50) +
                    " and ID < " + std::to_string(from + 70));
    }

    static std::string RandomCondition(std::mt19937& random) {
        static const char* const atoms[] = {
            "substring(INV_DATE from 7 for 4) = '2568'",
            "(substring(INV_DATE from 4 for 2) = '03')",
            "substring(INV_DATE from 4 for 2) <> '02'",
            "substring(INV_NO from 5 for 1) = '2'",
            "substring(INV_NO from 5 for 1) = 'a'",
            "CUST = 'abc'",
            "CUST <> 'ABC'",
            "CUST = '\xA1\xD3'",
            "CUST >= 'a'",
            "INV_DATE = '01/0'",
            "TOTAL > 250",
            "CUST is null",
            "CUST like '%b%'",
        };
        std::string c = atoms[random() % std::size(atoms)];
        const uint32_t more = 1 + random() % 3;
        // Joins two to four atoms, with "and" four times in five. There are no parentheses, so "a
        // and b or c" puts the conjunction under an OR.
        for (uint32_t k = 0; k < more; ++k)
            c += std::string(random() % 5 ? " and " : " or ") + atoms[random() % std::size(atoms)];
        return c;
    }
};

TEST_F(ConjunctionPassWalkTest, WalksGiveTheRowsOfEveryOperandAskedThroughItsCall) {
    auto other = StartChangingProcess([&](uint32_t round) { Change(round); });
    ASSERT_TRUE(other->Started());
    Connect();
    {
        // The block releases the cursor that created the table before any statement runs on it.
        auto cursor = NewCursor("db", "C_INV", false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "INV_NO", kftString, 11);
        quortest::AddField(fields, "INV_DATE", kftString, 10);
        quortest::AddField(fields, "CUST", kftString, 20);
        quortest::AddField(fields, "TOTAL", kftFloat);
        TKVXIndexDefs indexes;
        indexes.Add()->Name = "IX_C_NO";
        indexes.Items(0)->SetColumns({"INV_NO"}, {"ASC"}, {"CASE"});
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }
    std::mt19937 random(2568);
    Fill(random, 0, 600);
    int64_t rowsSeen = 0;
    for (int32_t round = 1; round <= 3; ++round) {
        for (int32_t q = 0; q < 40; ++q) {
            const std::string where = " where " + RandomCondition(random);
            const std::string sql =
                q % 3 == 0   ? "select INV_DATE, INV_NO, CUST, TOTAL from C_INV" + where + " order by INV_NO"
                : q % 3 == 1 ? "select INV_NO, CUST from C_INV" + where + " order by INV_NO desc"
                             : "select count(*), sum(TOTAL) from C_INV" + where;
            // Both runs of a statement come before NextRound, so they read the same rows and only
            // the switch differs.
            TKVXExprNodeBoolean::ConjunctsThroughCalls = false;
            const std::vector<Row> pass = RowsOrError(sql);
            TKVXExprNodeBoolean::ConjunctsThroughCalls = true;
            const std::vector<Row> calls = RowsOrError(sql);
            TKVXExprNodeBoolean::ConjunctsThroughCalls = false;
            ASSERT_EQ(pass, calls) << sql << " round " << round;
            // The aggregate statement gives one row even when nothing matches, so counting it
            // would hide conditions that select nothing.
            if (q % 3 != 2) rowsSeen += static_cast<int64_t>(pass.size());
        }
        ASSERT_TRUE(other->NextRound());
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 500) << "the statements should give rows to compare";
}

} // namespace
