// Result tables read in place where their records lie in memory and filled in place where a
// memory block has room, against every read and every row going through the record manager
// (TKVXTemporaryTableData::RecordsThroughManager): random SELECTs (point look-ups through kept
// plans, ranges, ORDER BY, GROUP BY, DISTINCT, a join, a UNION) through queries prepared once,
// the two ways in turn, results at times filtered through the dataset or walked back and forth,
// while another process changes rows, adds and drops columns, and drops the table and makes it
// again: the same rows in the same order, column names, types and errors.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/storage/tempmem/KVXTempEngine.h"
#include "platform/fw/Fields.h"
#include "support/SplitMix.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class ResultInPlaceTest : public DataSetTest {
protected:
    ResultInPlaceTest() : DataSetTest("result-in-place") {}
    ~ResultInPlaceTest() override { TKVXTemporaryTableData::RecordsThroughManager = false; }

    std::map<std::string, std::unique_ptr<TKVXQuery>> kept_;
};

TEST_F(ResultInPlaceTest, InPlaceGivesWhatTheRecordManagerGivesWhileAnotherProcessChangesTheTable) {
    // Enough rows that a range fills several memory blocks of its result.
    ASSERT_NO_FATAL_FAILURE(MakeKeyedTableT(file_, 700));
    {
        auto setup = OpenDatabase(file_, "setup");
        ASSERT_EQ(Exec("setup", "update T set S = null where I < 40 and I > 30"), "");
        ASSERT_EQ(Exec("setup", "create table U (I integer, W varchar(12))"), "");
        for (int i = 0; i < 30; ++i)
            ASSERT_EQ(Exec("setup", "insert into U (I, W) values (" + std::to_string(i * 3) + ", 'u" +
                                        std::to_string(i % 4) + "')"),
                      "");
        setup->Close();
    }
    const std::vector<std::string> texts = {
        "select S from T where I = :i",
        "select I, S, F from T where I = :i",
        "select * from T where I >= :i",
        "select I, S from T where I < :i order by S desc, I",
        "select S, count(*) as N, sum(F) as SF from T where I > :i group by S",
        "select distinct S from T where I < :i",
        "select T.I, U.W from T, U where T.I = U.I and T.I < :i",
        "select I from T where I < :i union select I from U",
        "select S as NAME, I from T where S = :s",
    };
    const std::vector<std::string> changes = {
        "update T set S = 'changed', F = null where I < 50",
        "insert into T (I, S, F) values (5000, 'late', 1.5)",
        "alter table T add (D integer default 7)",
        "alter table T drop column F",
        "delete from T where I > 600",
        "drop table T",
        "create table T (S varchar(4), I integer, F integer)",
        "create unique index TI on T (I)",
        "insert into T (S, I, F) values ('new', 3, 9)",
        "insert into T (S, I, F) values (null, 5, null)",
    };
    auto other = StartChanging(file_, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file_, "mine");
    quortest::SplitMix rng(83);
    const int64_t inPlaceBefore = TKVXTemporaryTableData::RecordsInPlace;
    const Seen seen = PlayBetweenChanges(*other, changes, texts, 3, [&](const std::string& sql, size_t turn) {
        const int32_t i = static_cast<int32_t>(rng.Next() % 720);
        const std::string s = "s" + std::to_string(rng.Next() % 8);
        const int touch = static_cast<int>(rng.Next() % 4);
        TKVXTemporaryTableData::RecordsThroughManager = true;
        const std::string before = RunKeptTouched(kept_, sql, i, s, touch);
        TKVXTemporaryTableData::RecordsThroughManager = false;
        const std::string now = RunKeptTouched(kept_, sql, i, s, touch);
        EXPECT_EQ(now, before) << sql << " (turn " << turn << ", i " << i << ", touch " << touch << ")";
        return now;
    });
    EXPECT_GT(TKVXTemporaryTableData::RecordsInPlace - inPlaceBefore, 10000);
    EXPECT_GT(seen.rows, 5000u);
    EXPECT_GT(seen.errors, 5u);
    kept_.clear();
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
}

} // namespace
