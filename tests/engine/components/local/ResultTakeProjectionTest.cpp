// A result table taken again by the next statement while it still shows the projection its last
// reader was shown (the taker shows its own projection again by a check, or its own fields), and
// the dataset's reads straight through the table's record manager, against every taken table
// showing its own fields and the general move (TKVXResultTables::ShowOwnFieldsAtTake,
// TKVXTemporaryTableData::ReadThroughGeneralMove). Random SELECTs, each through a new query (as
// the program makes one per call), of the same result shape under other names, orders and
// aliases, with and without a select list, sorted, grouped, distinct, joined, nested and on a
// table with a BLOB column, the two ways in turn, while another process changes rows, adds and
// drops columns, and drops the table and makes it again: both ways give the same column names,
// types, sizes, rows and errors.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/local/KVXResultTables.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/storage/tempmem/KVXTempEngine.h"
#include "support/SplitMix.h"

#include <string>
#include <vector>

using namespace dstest;

namespace {

class ResultTakeProjectionTest : public DataSetTest {
protected:
    ResultTakeProjectionTest() : DataSetTest("result-take-projection") {}
    ~ResultTakeProjectionTest() override { AsBefore(false); }

    static void AsBefore(bool before) {
        TKVXResultTables::ShowOwnFieldsAtTake = before;
        TKVXTemporaryTableData::ReadThroughGeneralMove = before;
    }
};

// Texts of the same few result shapes under other names and orders, so that a statement takes
// the table an earlier one showed another projection of.
const std::vector<std::string> kTexts = {
    "select I, S from T where I < :i",
    "select S, I from T where I < :i",
    "select I as A, S as B from T where I < :i",
    "select S as I, I as S from T where I < :i",
    "select I, S, F from T where I >= :i order by S, I",
    "select F, S, I from T where I >= :i order by F desc, I",
    "select * from T where I < :i",
    "select I as X, I as Y, S from T where I < :i",
    "select distinct S from T where I < :i",
    "select S, count(*) as N from T group by S",
    "select a.I, b.S as OTHER from T a inner join T b on a.I = b.I where a.I < :i",
    "select I, (select S from T where I = 7) as SEVEN from T where I < :i",
    "select I, S from T where I < :i union select I, S from T where S = :s",
    "select * from T a inner join T b on a.I = b.I where a.I < :i",
    "select * from (select S, I from T where I < :i) d where d.I > 2",
    "select I, S from (select S, I, F from T where I < :i) d where S <> 'x'",
    "select B, I from W where I < :i",
    "select I as N, B from W where I < :i",
};

TEST_F(ResultTakeProjectionTest, TakenProjectionsGiveWhatOwnFieldsGiveWhileAnotherProcessChangesTheTable) {
    ASSERT_NO_FATAL_FAILURE(MakeKeyedTableT(file_, 60));
    {
        auto setup = OpenDatabase(file_, "setup");
        ASSERT_EQ(Exec("setup", "create table W (I integer, B blob)"), "");
        for (int32_t i = 0; i < 12; ++i)
            ASSERT_EQ(Exec("setup", "insert into W (I, B) values (" + std::to_string(i) + ", 'bytes " +
                                        std::to_string(i * 3) + "')"),
                      "");
        setup->Close();
    }
    const std::vector<std::string> changes = {
        "update T set S = 'changed' where I < 20",
        "alter table T add (D integer default 7)",
        "alter table T drop column F",
        "drop table T",
        "create table T (S varchar(4), I integer, F integer)",
        "insert into T (S, I, F) values ('new', 3, 9)",
        "insert into T (S, I, F) values ('two', 5, 1)",
        "alter table T add (F2 varchar(3))",
    };
    auto other = StartChanging(file_, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file_, "mine");
    quortest::SplitMix rng(53);
    const int64_t leftBefore = TKVXResultTables::ProjectionsLeftAtTake;
    const int64_t straightBefore = TKVXTemporaryTableData::StraightReads;
    const Seen seen = PlayBetweenChanges(*other, changes, kTexts, 3, [&](const std::string& sql, size_t turn) {
        const int32_t i = static_cast<int32_t>(rng.Next() % 70);
        const std::string s = "s" + std::to_string(rng.Next() % 8);
        // Another text first, so that the table this one takes showed another projection.
        const std::string& earlier = kTexts[static_cast<size_t>(rng.Next() % kTexts.size())];
        AsBefore(true);
        RunFresh(earlier, i, s);
        const std::string before = RunFresh(sql, i, s);
        AsBefore(false);
        RunFresh(earlier, i, s);
        const std::string now = RunFresh(sql, i, s);
        EXPECT_EQ(now, before) << sql << " after " << earlier << " (turn " << turn << ", i " << i << ")";
        return now;
    });
    EXPECT_GT(TKVXResultTables::ProjectionsLeftAtTake - leftBefore, 50);
    EXPECT_GT(TKVXTemporaryTableData::StraightReads - straightBefore, 1000);
    EXPECT_GT(seen.rows, 1000u);
    EXPECT_GT(seen.errors, 5u);
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
}

} // namespace
