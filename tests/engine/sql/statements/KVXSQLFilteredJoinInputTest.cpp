// A join input whose table is filtered and has an index of just the join keys is listed and
// sorted in memory, against the walk of that index for the records the filter passed (the way
// before): random joins of a document header and its lines (the stock card's UNION of two
// left outer joins made inner by the WHERE, plain and outer joins, lookups through the header's
// unique key and merges, ORDER BY, DISTINCT and aggregates) on a file another process shares
// give the same column names and types, the same rows in the same order and the same errors.
// So do set operations whose operands hold no row or one row each, left unordered, against
// ordering every operand as before.
// Between rounds the other process adds and removes lines, and drops and recreates the lines
// table with a column more, as it was, or without the index of the document number.
//
// Keys are texts that differ in case, trailing blanks, a control character and Thai marks, so
// that the listing's order must match the index's exactly, ties going by record id.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/sql/plan/KVXAOSet.h"
#include "engine/sql/plan/KVXAOTable.h"
#include "engine/sql/statements/KVXSQLProcessor.h"

#include "../SharedFileSqlTest.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

class FilteredJoinInputTest : public sqlfixture::SharedFileSqlTest {
protected:
    FilteredJoinInputTest() : SharedFileSqlTest("sqlfilteredjoin") {}
    ~FilteredJoinInputTest() override { UseWaysBefore(false); }

    static void UseWaysBefore(bool on) {
        TKVXAOJoin::WalkFilteredKeyIndex = on;
        TKVXAOUnion::OrderEveryOperand = on;
    }

    // The column names and types, then the rows; or one row holding the error.
    std::vector<Row> Outcome(const std::string& text) { return sqlfixture::ColumnsAndRows(*this, text); }

    static bool IsError(const std::vector<Row>& rows) { return sqlfixture::IsErrorOutcome(rows); }

    // Document numbers close to each other under the collation without being equal.
    static std::string DocNo(std::mt19937& random) {
        static const char* const forms[] = {"IV%d", "iv%d", "IV%d ", "IV\x01%d", "\xA1%d", "\xA1\xE8%d", "IV%d"};
        char text[32];
        std::snprintf(text, sizeof text, forms[random() % std::size(forms)], static_cast<int>(random() % 12));
        return text;
    }

    static std::string Date(std::mt19937& random) {
        char date[16];
        std::snprintf(date, sizeof date, "%02u/%02u/2568", static_cast<unsigned>(1 + random() % 28),
                      static_cast<unsigned>(1 + random() % 3));
        return random() % 15 == 0 ? "null" : "'" + std::string(date) + "'";
    }

    void MakeLines(const char* name, bool indexInvNo, bool note = false) {
        auto cursor = NewCursor("db", name, false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "INV_NO", kftString, 12);
        quortest::AddField(fields, "PRO_NO", kftString, 8);
        quortest::AddField(fields, "INV_DATE", kftString, 10);
        quortest::AddField(fields, "PRO_QTY", kftFloat);
        if (note) quortest::AddField(fields, "NOTE", kftString, 10);
        TKVXIndexDefs indexes;
        if (indexInvNo) {
            indexes.Add()->Name = std::string("IX_NO_") + name;
            indexes.Items(0)->SetColumns({"INV_NO"}, {"ASC"}, {"CASE"});
        }
        TKVXIndexDef* pro = indexes.Add();
        pro->Name = std::string("IX_PRO_") + name;
        pro->SetColumns({"PRO_NO"}, {"ASC"}, {"CASE"});
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    void AddLines(std::mt19937& random, const char* name, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            const std::string no = random() % 20 == 0 ? "null" : "'" + DocNo(random) + "'";
            const std::string pro = "'P" + std::to_string(random() % 5) + "'";
            RowsOrError(std::string("insert into ") + name + " (INV_NO, PRO_NO, INV_DATE, PRO_QTY) values (" + no +
                        ", " + pro + ", " + Date(random) + ", " + std::to_string(random() % 7) + ")");
        }
    }

    // A round of the other process: lines added and removed, and the lines table dropped and
    // recreated with a column more (rounds 1, 5), as it was (2, 6) or without the index of the
    // document number (3, 7).
    void Change(uint32_t round) {
        std::mt19937 random(round);
        if (round % 4 != 0) {
            NewCursor("db", "L", false)->DeleteTable();
            MakeLines("L", round % 4 != 3, round % 4 == 1);
            AddLines(random, "L", 300);
        }
        AddLines(random, "L", 30);
        RowsOrError("delete from L where PRO_NO = 'P" + std::to_string(round % 5) + "' and PRO_QTY < 2");
    }

    static std::string Period(std::mt19937& random, const std::string& table) {
        const std::string from = "'256801" + std::to_string(10 + random() % 10) + "'";
        const std::string to = "'25680" + std::to_string(1 + random() % 3) + "2" + std::to_string(random() % 9) + "'";
        return "(substring(" + table + ".INV_DATE from 7 for 4) + substring(" + table +
               ".INV_DATE from 4 for 2) + substring(" + table + ".INV_DATE from 1 for 2) between " + from + " and " + to +
               ")";
    }

    std::string RandomStatement(std::mt19937& random) {
        const std::string pro = "'P" + std::to_string(random() % 6) + "'";
        const std::string half = "select H.ID, H.INV_NO, H.CUST, PRO_NO, PRO_QTY from H left outer join L on H.INV_NO = "
                                 "L.INV_NO where PRO_NO = " + pro + " and " + Period(random, "L");
        // A set operation of joins of few rows each (none, one or a few), now and then with a
        // key of the same name twice or one the operand cannot order by.
        const std::string one = "select H.INV_NO, H.CUST, PRO_QTY from H inner join L on H.INV_NO = L.INV_NO where H.ID = " +
                                std::to_string(random() % 80) + " and PRO_NO = " + pro;
        const std::string other = "select G.INV_NO, G.CUST, PRO_QTY from G inner join M on G.INV_NO = M.INV_NO where G.ID " +
                                  std::string(random() % 2 ? "= " : "< ") + std::to_string(random() % 80) + " and PRO_NO = " + pro;
        static const char* const operations[] = {" union ", " union all ", " intersect ", " except "};
        switch (random() % 14) {
        case 9: return one + operations[random() % 4] + other;
        case 10: return other + operations[random() % 4] + one + " order by 3";
        case 11:
            return "select H.INV_NO, L.INV_NO, PRO_QTY from H inner join L on H.INV_NO = L.INV_NO where H.ID = " +
                   std::to_string(random() % 80) + " union select G.INV_NO, M.INV_NO, PRO_QTY from G inner join M on "
                   "G.INV_NO = M.INV_NO where G.ID = " + std::to_string(random() % 80);
        case 12: return "select distinct H.CUST from H where H.ID = " + std::to_string(random() % 80) + " union " + other;
        case 13:
            return "select INV_NO, NOTE, PRO_QTY from L where PRO_NO = " + pro + " and PRO_QTY > 5 union select "
                   "H.INV_NO, H.CUST, PRO_QTY from H inner join L on H.INV_NO = L.INV_NO where H.ID = " +
                   std::to_string(random() % 80);
        case 0: return half;
        case 1:
            return half + " union select G.ID, G.INV_NO, G.CUST, PRO_NO, PRO_QTY from G left outer join M on G.INV_NO = "
                          "M.INV_NO where PRO_NO = " + pro + " and " + Period(random, "M");
        case 2: return "select L.INV_NO, PRO_NO, H.ID from L inner join H on L.INV_NO = H.INV_NO where PRO_QTY > " +
                       std::to_string(random() % 6);
        case 3: return "select * from L, H where L.INV_NO = H.INV_NO and PRO_NO <> " + pro + " order by PRO_QTY";
        case 4: return "select H.INV_NO, count(*) as CNT, sum(PRO_QTY) as QTY from H inner join L on H.INV_NO = L.INV_NO where " +
                       Period(random, "L") + " group by H.INV_NO";
        case 5: return "select distinct L.INV_NO, H.CUST from L left outer join H on L.INV_NO = H.INV_NO where PRO_NO >= " + pro;
        case 6: return "select L.INV_NO, M.PRO_NO from L inner join M on L.INV_NO = M.INV_NO where L.PRO_NO = " + pro +
                       " and M.PRO_QTY < 4";
        case 7: return "select L.*, H.CUST from H right outer join L on H.INV_NO = L.INV_NO where PRO_NO = " + pro;
        default: return "select top 5 H.INV_NO, PRO_QTY from H, L where H.INV_NO = L.INV_NO and PRO_NO = " + pro;
        }
    }
};

TEST_F(FilteredJoinInputTest, ListedFilteredInputsGiveWhatTheIndexWalkGives) {
    auto other = StartChangingProcess([&](uint32_t round) { Change(round); });
    ASSERT_TRUE(other->Started());
    Connect();
    std::mt19937 random(2568);
    for (const char* header : {"H", "G"}) {
        auto cursor = NewCursor("db", header, false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "INV_NO", kftString, 12);
        quortest::AddField(fields, "CUST", kftString, 20);
        TKVXIndexDefs indexes;
        TKVXIndexDef* key = indexes.Add();
        key->Name = std::string("PK_") + header;
        key->SetColumns({"INV_NO"}, {"ASC"}, {"CASE"});
        key->Unique = 1;
        key->Primary = 1;
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
        // Every document number once, in a random order.
        std::vector<std::string> numbers;
        for (const char* form : {"IV%d", "iv%d", "IV%d ", "IV\x01%d", "\xA1%d", "\xA1\xE8%d"})
            for (int n = 0; n < 12; ++n) {
                char text[32];
                std::snprintf(text, sizeof text, form, n);
                numbers.push_back(text);
            }
        std::shuffle(numbers.begin(), numbers.end(), random);
        for (size_t i = 0; i < numbers.size(); ++i)
            if (random() % 6)
                RowsOrError(std::string("insert into ") + header + " (ID, INV_NO, CUST) values (" + std::to_string(i) +
                            ", '" + numbers[i] + "', 'C" + std::to_string(random() % 9) + "')");
    }
    MakeLines("L", true);
    MakeLines("M", true);
    AddLines(random, "L", 900);
    AddLines(random, "M", 700);
    // Inputs listed that the way before walked through their index.
    int64_t listedMore = 0;
    const int64_t unorderedBefore = TKVXAOUnion::UnorderedOperands;
    int32_t setAnswers = 0, setErrors = 0;
    int64_t rowsSeen = 0;
    int32_t errors = 0;
    for (int32_t round = 1; round <= 8; ++round) {
        for (int32_t q = 0; q < 30; ++q) {
            const std::string sql = RandomStatement(random);
            UseWaysBefore(true);
            const int64_t beforeWalk = TKVXAOJoin::ListedCount;
            const std::vector<Row> walked = Outcome(sql);
            UseWaysBefore(false);
            const int64_t beforeList = TKVXAOJoin::ListedCount;
            const std::vector<Row> listed = Outcome(sql);
            listedMore += (TKVXAOJoin::ListedCount - beforeList) - (beforeList - beforeWalk);
            ASSERT_EQ(listed, walked) << sql << " round " << round;
            if (sql.find(" union ") != std::string::npos || sql.find(" intersect ") != std::string::npos ||
                sql.find(" except ") != std::string::npos)
                ++(IsError(listed) ? setErrors : setAnswers);
            if (IsError(listed)) ++errors;
            else rowsSeen += static_cast<int64_t>(listed.size());
        }
        ASSERT_TRUE(other->NextRound());
        // The other process's change of the lines table is seen.
        ASSERT_EQ(IsError(Outcome("select NOTE from L")), round % 4 != 1) << "round " << round;
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 2000) << "the statements should give rows to compare";
    EXPECT_GT(listedMore, 60) << "filtered inputs should have been listed";
    EXPECT_GT(TKVXAOUnion::UnorderedOperands - unorderedBefore, 60) << "operands of few rows should stay unordered";
    EXPECT_GT(setAnswers, 60);
    std::printf("set operations answered %d, failed %d, operands left unordered %lld\n", setAnswers, setErrors,
                static_cast<long long>(TKVXAOUnion::UnorderedOperands - unorderedBefore));
    std::printf("rows %lld, errors %d, listed instead of walked %lld\n", static_cast<long long>(rowsSeen), errors,
                static_cast<long long>(listedMore));
}

} // namespace
