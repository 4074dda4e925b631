// A kept plan's result read by the query's dataset straight through the result table's record
// manager, its renewal taking the table's data from the keepability check and leaving a bitmap
// that holds no bit as it is, against the general move and the renewal as before
// (TKVXTemporaryTableData::ReadThroughGeneralMove, TKVXAO::ResultWorkAsBefore). Random SELECTs
// through queries prepared once, the two ways in turn on the same kept plans, results at times
// filtered through the dataset or walked back and forth, while another process changes rows,
// adds and drops columns, and drops the table and makes it again: both ways give the same rows,
// column names and errors.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/sql/plan/KVXAO.h"
#include "engine/storage/tempmem/KVXTempEngine.h"
#include "platform/fw/Fields.h"
#include "support/SplitMix.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class ResultStraightReadTest : public DataSetTest {
protected:
    ResultStraightReadTest() : DataSetTest("result-straight") {}
    ~ResultStraightReadTest() override { AsBefore(false); }

    static void AsBefore(bool before) {
        TKVXTemporaryTableData::ReadThroughGeneralMove = before;
        TKVXAO::ResultWorkAsBefore = before;
    }

    std::map<std::string, std::unique_ptr<TKVXQuery>> kept_;
};

const std::vector<std::string> kTexts = {
    "select S from T where I = :i",
    "select I, S, F from T where I = :i",
    "select * from T where I >= :i",
    "select S as NAME, I from T where S = :s",
    "select I, I, S from T where I < :i",
    "select F from T",
    "select I, (select S from T where I = 7) as SEVEN from T where I = :i",
};

TEST_F(ResultStraightReadTest, StraightReadsGiveWhatTheGeneralMoveGivesWhileAnotherProcessChangesTheTable) {
    ASSERT_NO_FATAL_FAILURE(MakeKeyedTableT(file_, 120));
    const std::vector<std::string> changes = {
        "update T set S = 'changed' where I < 50",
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
    quortest::SplitMix rng(47);
    const int64_t straightBefore = TKVXTemporaryTableData::StraightReads;
    const Seen seen = PlayBetweenChanges(*other, changes, kTexts, 4, [&](const std::string& sql, size_t turn) {
        const int32_t i = static_cast<int32_t>(rng.Next() % 130);
        const std::string s = "s" + std::to_string(rng.Next() % 8);
        const int touch = static_cast<int>(rng.Next() % 4);
        AsBefore(true);
        const std::string before = RunKeptTouched(kept_, sql, i, s, touch);
        AsBefore(false);
        // Twice, so that the second run renews what the first left.
        RunKeptTouched(kept_, sql, i, s, 0);
        const std::string now = RunKeptTouched(kept_, sql, i, s, touch);
        EXPECT_EQ(now, before) << sql << " (turn " << turn << ", i " << i << ", touch " << touch << ")";
        return now;
    });
    EXPECT_GT(TKVXTemporaryTableData::StraightReads - straightBefore, 500);
    EXPECT_GT(seen.rows, 1000u);
    EXPECT_GT(seen.errors, 5u);
    kept_.clear();
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
}

} // namespace
