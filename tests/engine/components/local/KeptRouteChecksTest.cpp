// A kept plan's run takes the ways its last full check found to each column's bytes on the
// definitions generations that check held under, instead of checking every column again. Against
// checking at every run (TKVXAO::CheckKeptRoutesEveryRun): the same random SELECTs through two
// sets of queries prepared once, one run each way, while another process changes rows, resizes,
// retypes, adds and drops columns, and drops the table and makes it again between runs, so that
// the kept plans under test meet each change on the run after their answer was taken. On every
// other turn the kept leaf opens a new table object at each run instead of its kept one, so that
// the ways' table and definitions are others than those the answer was taken on; on every fourth
// turn each run writes a new result table instead of renewing the last.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/sql/plan/KVXAO.h"
#include "engine/sql/plan/KVXAOTable.h"
#include "support/SplitMix.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class KeptRouteChecksTest : public DataSetTest {
protected:
    KeptRouteChecksTest() : DataSetTest("kept-route-checks") {}
    ~KeptRouteChecksTest() override {
        TKVXAO::CheckKeptRoutesEveryRun = false;
        TKVXAOTable::ReopenThroughContext = false;
        TKVXAO::FreshResultTables = false;
    }

    std::string Run(std::map<std::string, std::unique_ptr<TKVXQuery>>& kept, const std::string& sql, int32_t i) {
        return RunKept(kept, sql, [&](TKVXQuery& q) { BindIS(q, i, ""); });
    }

    std::map<std::string, std::unique_ptr<TKVXQuery>> checked_, taken_;
};

TEST_F(KeptRouteChecksTest, TakenChecksGiveWhatCheckingEveryRunGivesWhileAnotherProcessChangesTheTable) {
    ASSERT_NO_FATAL_FAILURE(MakeKeyedTableT(file_, 120));
    const std::vector<std::string> texts = {
        "select S from T where I = :i",
        "select I, S, F from T where I = :i",
        "select F, S as NAME, I from T where I = :i",
        "select * from T where I = :i",
        "select S, I, S from T where I < :i",
    };
    const std::vector<std::string> changes = {
        "update T set S = 'changed', F = 2.5 where I < 50",
        // The same names and types at other sizes, then other types under the same names.
        "drop table T",
        "create table T (I integer, S varchar(3), F float)",
        "insert into T (I, S, F) values (3, 'abc', 1.25)",
        "drop table T",
        "create table T (I integer, S varchar(12), F varchar(5))",
        "insert into T (I, S, F) values (3, 'twelve chars', 'five5')",
        "alter table T add (D integer default 7)",
        "alter table T drop column F",
        "alter table T add (F integer default 4)",
        "drop table T",
        "create table T (S integer, I integer, F float)",
        "insert into T (S, I, F) values (9, 3, 0.5)",
    };
    auto other = StartChanging(file_, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file_, "mine");
    quortest::SplitMix rng(29);
    const int64_t takenBefore = TKVXAO::RouteChecksKept;
    const Seen seen = PlayBetweenChanges(*other, changes, texts, 3, [&](const std::string& sql, size_t turn) {
        const int32_t i = static_cast<int32_t>(rng.Next() % 8);
        TKVXAO::CheckKeptRoutesEveryRun = true;
        const std::string before = Run(checked_, sql, i);
        TKVXAO::CheckKeptRoutesEveryRun = false;
        TKVXAOTable::ReopenThroughContext = turn % 2 == 1;
        TKVXAO::FreshResultTables = turn % 4 == 2;
        const std::string now = Run(taken_, sql, i);
        TKVXAOTable::ReopenThroughContext = false;
        TKVXAO::FreshResultTables = false;
        EXPECT_EQ(now, before) << sql << " (turn " << turn << ", i " << i << ")";
        return now;
    });
    EXPECT_GT(TKVXAO::RouteChecksKept - takenBefore, 50);
    EXPECT_GT(seen.rows, 150u);
    EXPECT_GT(seen.errors, 3u);
    checked_.clear();
    taken_.clear();
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
}

} // namespace
