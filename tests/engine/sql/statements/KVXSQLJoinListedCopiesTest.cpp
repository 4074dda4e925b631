// A join input listed in key order stands on the copies of its rows' records that the listing
// took, and the merge on copies of the rows of an equal-key group it goes back to, against
// reading each row again by record id (TKVXAOJoin::ReadListedRowsAgain): random
// joins of the stock card's tables (inner, outer and comma joins, look-ups through a unique key,
// merges of two listed inputs, filters on either side, ORDER BY, GROUP BY, DISTINCT, TOP and a
// third table) give the same column names and types, the same rows in the same order and the same
// errors, while another process drops and makes the lines table again (its columns in another
// order every fourth round), moves heads' months and deletes and inserts codes between rounds. A
// limit the copies soon pass makes some listings go back to reading by id midway.
#include "../SharedFileSqlTest.h"
#include "engine/sql/plan/KVXAOTable.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

class JoinListedCopiesTest : public sqlfixture::SharedFileSqlTest {
protected:
    JoinListedCopiesTest() : SharedFileSqlTest("sqljoincopies") {}
    ~JoinListedCopiesTest() override {
        TKVXAOJoin::ReadListedRowsAgain = false;
        TKVXAOJoin::ListedRecordsLimit = size_t{4} << 20;
    }

    static std::string RandomStatement(std::mt19937& random) {
        const std::string head = std::to_string(random() % 60);
        const std::string code = "'C" + std::to_string(random() % 40) + "'";
        const std::string amount = std::to_string(random() % 1000);
        static const char* const kJoins[] = {"inner join", "left outer join", "right outer join", "full outer join"};
        const std::string join = kJoins[random() % 4];
        switch (random() % 8) {
        case 0:
            // The stock card's shape: lines of one code with their heads, looked up by key.
            return "select SH.ID, SALEMONTH, AMOUNT, SL.CODE from SH " + join +
                   " SL on SH.ID = SL.HEAD_ID where SL.CODE = " + code + " and SALEMONTH >= " +
                   std::to_string(random() % 12);
        case 1:
            return "select * from SL " + join + " SH on SL.HEAD_ID = SH.ID where AMOUNT < " + amount;
        case 2:
            // Two listed inputs merged on a text key with several rows per key on each side.
            return "select A.HEAD_ID, B.HEAD_ID, A.CODE, B.AMOUNT from SL A " + join +
                   " SL B on A.CODE = B.CODE where A.AMOUNT > " + amount + " and B.HEAD_ID < " + head;
        case 3:
            return "select SC.CODE, LABEL, HEAD_ID, AMOUNT from SC " + join + " SL on SC.CODE = SL.CODE where AMOUNT >= " +
                   amount + (random() % 2 ? " order by AMOUNT desc" : "");
        case 4:
            return "select SH.ID, LABEL, AMOUNT from SH, SL, SC where SH.ID = SL.HEAD_ID and SL.CODE = SC.CODE and "
                   "AMOUNT > " + amount + " order by 1, 3";
        case 5:
            return "select SL.CODE, count(*) as N, sum(AMOUNT) as S, max(SALEMONTH) as M from SL " + join +
                   " SH on SL.HEAD_ID = SH.ID where SL.CODE <> " + code + " group by SL.CODE";
        case 6:
            return "select distinct SALEMONTH, SL.CODE from SH inner join SL on SH.ID = SL.HEAD_ID where AMOUNT < " +
                   amount;
        default:
            // A key that converts: the code's digits, or its letter too on the lines of head 59,
            // which fails.
            return "select top " + std::to_string(1 + random() % 30) + " SH.ID, AMOUNT from SL inner join SH on " +
                   "cast(substring(SL.CODE from (case when HEAD_ID = 59 then 1 else 2 end) for 2) as integer) = "
                   "SH.ID where HEAD_ID > " + head;
        }
    }
};

TEST_F(JoinListedCopiesTest, CopiesGiveTheRowsAndErrorsOfReadingAgain) {
    auto other = StartChangingProcess([&](uint32_t round) { ChangeSaleTables(round, round * 7 + 1, 120); });
    ASSERT_TRUE(other->Started());
    Connect();
    std::mt19937 random = MakeSaleTables(8642, 160);
    const int64_t copiesBefore = TKVXAOJoin::RowsFromCopies;
    int64_t rowsSeen = 0, errors = 0;
    for (int32_t round = 1; round <= 12; ++round) {
        // Every third round the copies of a listing pass the limit after a few rows.
        TKVXAOJoin::ListedRecordsLimit = round % 3 == 0 ? 300 : size_t{4} << 20;
        for (int32_t q = 0; q < 12; ++q) {
            const std::string sql = RandomStatement(random);
            // Each way goes first in turn: the first run after a round meets the changed pages.
            const bool againFirst = (round + q) % 2 == 0;
            Rows copied, again;
            for (const bool readAgain : {againFirst, !againFirst}) {
                TKVXAOJoin::ReadListedRowsAgain = readAgain;
                (readAgain ? again : copied) = sqlfixture::ColumnsAndRows(*this, sql);
            }
            TKVXAOJoin::ReadListedRowsAgain = false;
            ASSERT_EQ(copied, again) << sql << " round " << round;
            if (sqlfixture::IsErrorOutcome(copied)) ++errors;
            else rowsSeen += static_cast<int64_t>(copied.size());
        }
        ASSERT_TRUE(other->NextRound()) << "round " << round << ": the other process could not play its round";
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 1000);
    EXPECT_GT(errors, 0) << "some statements should meet the conversion error";
    EXPECT_GT(TKVXAOJoin::RowsFromCopies - copiesBefore, 500);
}

} // namespace
