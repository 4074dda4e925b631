// Walks in index order, filtered (the monthly tax report's shape: pieces of date and number texts
// compared with constants, the rows in the order of an index) or not, through the processor:
// random statements give the same rows, in the same order and with the same errors, whether
// steps within a leaf's copied record IDs read the next record straight or go through the
// index's general read and a visit of the leaf, whether AND asks its operands for their truth or for their values, and
// whether texts are found equal from their bytes or through the full comparison. The table holds
// Thai texts with combining characters (sara am written both ways, tone marks, leading vowels),
// control characters, case variants, blanks, nulls, a memo and a BLOB; another process inserts,
// updates and deletes rows between rounds.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/sql/expr/KVXExprNode.h"
#include "engine/storage/index/KVXBTreeIndex.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "../SharedFileSqlTest.h"
#include "support/ChildProcess.h"
#include "support/TableDefs.h"

#include "../CursorRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

// The new ways (true) or the old ones.
void UseNewWalks(bool on) {
    TKVXTableData::WalkStepsThroughIndexRead = !on;
    TKVXTableData::AskViewAtEveryWalkStep = !on;
    TKVXBTreeRecordIndex::StepsThroughLeafPages = !on;
    TKVXExprNodeBoolean::ConditionsThroughValues = !on;
    TKVXExprNodeComparison::EqualTextsThroughCompare = !on;
}

class WalkRowsTest : public sqlfixture::SharedFileSqlTest {
protected:
    WalkRowsTest() : SharedFileSqlTest("sqlwalkrows") {}
    ~WalkRowsTest() override { UseNewWalks(true); }

    // Names that are equal in the collation without being byte-equal, or differ only in a mark,
    // a case or a variant.
    static std::string RandomName(std::mt19937& random) {
        static const char* const names[] = {
            "null",
            "''",
            "'abc'",
            "'ABC'",
            "'a\x01" "bc'",
            "'abc '",
            "'\xA1\xD3'",          // ko kai, sara am
            "'\xA1\xED\xD2'",      // ko kai, nikhahit, sara aa
            "'\xA1\xE8\xD3'",      // a tone mark
            "'\xE0\xA1'",          // a leading vowel
            "'\xA1\xE0'",
            "'10'",
            "'1\xF0'",             // a Thai digit
            "'...'",
            "'\x85'",              // the ellipsis
        };
        if (random() % 3 == 0) return "'n" + std::to_string(random() % 40) + "'";
        return names[random() % std::size(names)];
    }

    static std::string RandomValues(std::mt19937& random, int32_t id) {
        // dd/mm/yyyy, now and then null or cut short.
        const uint32_t pick = random() % 12;
        char date[16];
        std::snprintf(date, sizeof date, "%02u/%02u/%04u", static_cast<unsigned>(1 + random() % 28),
                      static_cast<unsigned>(1 + random() % 12), static_cast<unsigned>(2025 + random() % 2));
        const std::string dateText = pick == 0 ? "null" : pick == 1 ? "'01/0'" : "'" + std::string(date) + "'";
        const char groups[] = {'A', 'a', 'B', '\xA1', ' '};
        std::string number = "IV" + std::to_string(1000 + id % 9000);
        number.insert(4, 1, groups[random() % std::size(groups)]);
        const std::string total = random() % 9 == 0 ? "null" : std::to_string(random() % 2000) + ".5";
        const std::string note = random() % 4 == 0 ? "null" : "'note " + std::to_string(random() % 20) + "'";
        const std::string pic = random() % 3 == 0 ? "null" : "'pic" + std::to_string(random() % 7) + "'";
        return "(" + std::to_string(id) + ", '" + number + "', " + dateText + ", " + RandomName(random) + ", " + total +
               ", " + note + ", " + pic + ")";
    }

    void Fill(std::mt19937& random, int32_t from, int32_t count) {
        for (int32_t id = from; id < from + count; ++id)
            RowsOrError("insert into W_INV (ID, INV_NO, INV_DATE, CUST, TOTAL, NOTE, PIC) values " +
                        RandomValues(random, id));
    }

    // A round of the other process: rows inserted, updated and deleted.
    void Change(uint32_t seed) {
        std::mt19937 random(seed);
        Fill(random, static_cast<int32_t>(20000 + seed * 100), 30);
        const uint32_t from = random() % 900;
        RowsOrError("delete from W_INV where ID >= " + std::to_string(from) + " and ID < " + std::to_string(from + 40));
        RowsOrError("update W_INV set CUST = 'ABC', INV_DATE = '15/03/2026' where ID >= " + std::to_string(from + 100) +
                    " and ID < " + std::to_string(from + 130));
    }

    static std::string RandomCondition(std::mt19937& random) {
        static const char* const atoms[] = {
            "substring(INV_DATE from 7 for 4) = '2026'",
            "substring(INV_DATE from 4 for 2) = '03'",
            "substring(INV_DATE from 4 for 2) <> '12'",
            "substring(INV_DATE from 4 for 2) >= '06'",
            "substring(INV_NO from 5 for 1) = 'A'",
            "substring(INV_NO from 5 for 1) = 'a'",
            "substring(INV_NO from 5 for 1) = '\xA1'",
            "CUST = 'abc'",
            "CUST = 'ABC'",
            "CUST <> 'abc'",
            "CUST = '\xA1\xD3'",
            "CUST = '\xA1\xED\xD2'",
            "CUST = '\xA1\xE0'",
            "CUST = '1\xF0'",
            "CUST = '\x85'",
            "CUST < 'n2'",
            "CUST is null",
            "INV_DATE = '01/0'",
            "TOTAL > 1000",
            "NOTE is null",
            "PIC is not null",
            "upper(CUST) = 'ABC'",
        };
        std::string c = atoms[random() % std::size(atoms)];
        const uint32_t more = random() % 4;
        for (uint32_t k = 0; k < more; ++k)
            c += std::string(random() % 4 ? " and " : " or ") + atoms[random() % std::size(atoms)];
        return c;
    }

    std::string RandomStatement(std::mt19937& random) {
        const std::string where = " where " + RandomCondition(random);
        switch (random() % 10) {
        case 8: return "select INV_NO, CUST, TOTAL from W_INV order by INV_NO" + std::string(random() % 2 ? " desc" : "");
        case 9: return "select CUST, count(*), sum(TOTAL) from W_INV group by CUST";
        case 0: return "select INV_DATE, INV_NO, CUST, TOTAL from W_INV" + where + " order by INV_NO";
        case 1: return "select INV_NO, CUST, NOTE from W_INV" + where + " order by INV_NO desc";
        case 2: return "select CUST, ID, PIC from W_INV" + where + " order by CUST";
        case 3: return "select CUST, INV_NO from W_INV" + where + " order by CUST desc";
        case 4: return "select count(*), sum(TOTAL) from W_INV" + where;
        case 5:
            return "select INV_NO, INV_DATE from W_INV where INV_NO > 'IV15' and (" + RandomCondition(random) +
                   ") order by INV_NO";
        case 6:
            return "select INV_NO, TOTAL from W_INV where INV_NO < 'IV60' and (" + RandomCondition(random) +
                   ") order by INV_NO desc";
        default: return "select ID, INV_NO, CUST, TOTAL, NOTE, PIC from W_INV" + where;
        }
    }
};

TEST_F(WalkRowsTest, WalksInIndexOrderGiveTheRowsOfTheUnchangedPath) {
    auto other = StartChangingProcess([&](uint32_t round) { Change(round); });
    ASSERT_TRUE(other->Started());
    Connect();
    {
        auto cursor = NewCursor("db", "W_INV", false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "INV_NO", kftString, 12);
        quortest::AddField(fields, "INV_DATE", kftString, 10);
        quortest::AddField(fields, "CUST", kftString, 30);
        quortest::AddField(fields, "TOTAL", kftFloat);
        quortest::AddField(fields, "NOTE", kftMemo);
        quortest::AddField(fields, "PIC", kftBlob);
        TKVXIndexDefs indexes;
        indexes.Add()->Name = "IX_W_NO";
        indexes.Items(0)->SetColumns({"INV_NO"}, {"ASC"}, {"CASE"});
        indexes.Add()->Name = "IX_W_CUST";
        indexes.Items(1)->SetColumns({"CUST"}, {"DESC"}, {"CASE"});
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }
    std::mt19937 random(4545);
    Fill(random, 0, 1000);
    int64_t rowsSeen = 0;
    const int64_t leafStepsBefore = TKVXTableData::LeafCopyWalkSteps;
    for (int32_t round = 1; round <= 4; ++round) {
        for (int32_t q = 0; q < 50; ++q) {
            const std::string sql = RandomStatement(random);
            UseNewWalks(true);
            const std::vector<Row> fresh = RowsOrError(sql);
            UseNewWalks(false);
            const std::vector<Row> old = RowsOrError(sql);
            UseNewWalks(true);
            ASSERT_EQ(fresh, old) << sql << " round " << round;
            if (!(fresh.size() == 1 && fresh[0].size() == 1 && fresh[0][0].rfind("error", 0) == 0))
                rowsSeen += static_cast<int64_t>(fresh.size());
        }
        ASSERT_TRUE(other->NextRound());
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 3000) << "the statements should give rows to compare";
    EXPECT_GT(TKVXTableData::LeafCopyWalkSteps - leafStepsBefore, 10000) << "the walks should step within leaves";
}

// The texts that are equal in the collation without being byte-equal find the same rows by
// either equality, with and without a walk in index order.
TEST_F(WalkRowsTest, EqualTextsThatDifferInBytesMatchAlike) {
    Connect();
    {
        auto cursor = NewCursor("db", "W_T", false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "T", kftString, 10);
        TKVXIndexDefs indexes;
        indexes.Add()->Name = "IX_W_T";
        indexes.Items(0)->SetColumns({"T"}, {"ASC"}, {"CASE"});
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }
    const char* const texts[] = {"\xA1\xD3", "\xA1\xED\xD2", "ab", "a\x01" "b", "AB", "\xE0\xA1", "\xA1\xE0", "a b",
                                 "a\xA0" "b"};
    int32_t id = 0;
    for (const char* t : texts)
        ASSERT_EQ(RowsOrError("insert into W_T (ID, T) values (" + std::to_string(++id) + ", '" + t + "')"),
                  std::vector<Row>{});
    struct Case {
        const char* literal;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"\xA1\xD3", {"1", "2"}},
        {"ab", {"3", "4"}},
        {"AB", {"5"}},
        {"\xA1\xE0", {"6", "7"}},
        {"a b", {"8"}},
    };
    for (bool fresh : {true, false}) {
        UseNewWalks(fresh);
        for (const Case& c : cases)
            for (const char* order : {"", " order by T, ID"}) {
                const std::string sql =
                    std::string("select ID from W_T where T = '") + c.literal + "' and ID > 0" + order;
                std::vector<std::string> ids;
                for (const Row& r : RowsOrError(sql)) ids.push_back(r.at(0));
                std::sort(ids.begin(), ids.end());
                EXPECT_EQ(ids, c.ids) << sql << " new " << fresh;
            }
    }
}

} // namespace
