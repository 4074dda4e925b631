// A kept plan's result table renewed run after run: the renewal takes the proof an earlier
// renewal made that the cursor's field definitions are the table's own (same cursor, same list,
// same field manager, no field made or renamed since), and emptying the table leaves out the
// page manager's commit when there is nothing to commit. Against comparing the definitions at
// every renewal (TKVXTemporaryTableData::CompareDefinitionsAtRenewal) and committing at every
// emptying (TKVXTemporaryTableData::CommitEveryEmpty): random SELECTs through queries prepared
// once, the two ways in turn on the same kept plans, while another process changes rows, adds
// and drops columns, and drops the table and makes it again. A rename of the result table's
// field between two runs is never covered by an earlier proof.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "engine/storage/tables/KVXBaseDefs.h"
#include "engine/storage/tempmem/KVXTempEngine.h"
#include "support/SplitMix.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class ResultStampTest : public DataSetTest {
protected:
    ResultStampTest() : DataSetTest("result-stamp") {}
    ~ResultStampTest() override { AsBefore(false); }

    static void AsBefore(bool on) {
        TKVXTemporaryTableData::CompareDefinitionsAtRenewal = on;
        TKVXTemporaryTableData::CommitEveryEmpty = on;
    }

    // "" when the open result's cursor holds its table's definitions part for part and the
    // table's record sizes.
    static std::string CursorAgainstTable(TKVXQuery& q) {
        auto* cursor = dynamic_cast<TKVXLocalCursor*>(q.Cursor());
        if (!cursor || !cursor->TableData || !cursor->FieldDefs) return "no cursor";
        TKVXTableData& table = *cursor->TableData;
        if (!KVXSameFieldDefinitions(*cursor->FieldDefs, table.FieldManager->FieldDefs)) return "definitions differ";
        if (cursor->RecordDataSize != table.RecordSize()) return "record size differs";
        return "";
    }

    std::string Run(const std::string& sql, int32_t i, std::string& check) {
        return RunKept(kept_, sql, [&](TKVXQuery& q) { BindIS(q, i, ""); },
                       [&](TKVXQuery& q) { check = CursorAgainstTable(q); });
    }

    std::map<std::string, std::unique_ptr<TKVXQuery>> kept_;
};

TEST_F(ResultStampTest, ProofAndLeftOutCommitGiveWhatComparingAndCommittingGiveWhileAnotherProcessChangesTheTable) {
    ASSERT_NO_FATAL_FAILURE(MakeKeyedTableT(file_, 120));
    const std::vector<std::string> texts = {
        "select S from T where I = :i",
        "select I, S, F from T where I = :i",
        "select S as NAME, I from T where I = :i",
        "select * from T where I >= :i",
        "select I, I, S from T where I < :i",
        "select F, S from T where I = :i order by S",
    };
    const std::vector<std::string> changes = {
        "update T set S = 'changed' where I < 50",
        "alter table T add (D integer default 7)",
        "alter table T drop column F",
        "drop table T",
        "create table T (S varchar(4), I integer, F integer)",
        "insert into T (S, I, F) values ('new', 3, 9)",
        "alter table T add (F2 varchar(3))",
    };
    auto other = StartChanging(file_, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file_, "mine");
    quortest::SplitMix rng(53);
    const int64_t proofsBefore = TKVXTemporaryTableData::DefinitionsProofsTaken;
    const int64_t leftOutBefore = TKVXTemporaryTableData::EmptiedWithoutCommit;
    const Seen seen = PlayBetweenChanges(*other, changes, texts, 4, [&](const std::string& sql, size_t turn) {
        const int32_t i = static_cast<int32_t>(rng.Next() % 130);
        std::string check;
        AsBefore(true);
        const std::string before = Run(sql, i, check);
        AsBefore(false);
        // Twice, so that the second run takes the proof the first made.
        Run(sql, i, check);
        check.clear();
        const std::string now = Run(sql, i, check);
        EXPECT_EQ(now, before) << sql << " (turn " << turn << ", i " << i << ")";
        if (now.rfind("error", 0) != 0) {
            EXPECT_EQ(check, "") << sql << " (turn " << turn << ")";
        }
        return now;
    });
    EXPECT_GT(TKVXTemporaryTableData::DefinitionsProofsTaken - proofsBefore, 100);
    EXPECT_GT(TKVXTemporaryTableData::EmptiedWithoutCommit - leftOutBefore, 100);
    EXPECT_GT(seen.rows, 500u);
    EXPECT_GT(seen.errors, 5u);
    kept_.clear();
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
}

// A field of the result table renamed through its table data between two runs: the next
// renewal compares again instead of taking the earlier proof, so the reader's cursor holds the
// table's definitions as they now are and the rows are the same; the plan's next table is
// proven again from then on.
TEST_F(ResultStampTest, ARenameOfTheResultTablesFieldIsNeverCoveredByAnEarlierProof) {
    auto database = OpenDatabase(file_, "mine");
    ASSERT_EQ(Exec("mine", "create table K (ID integer, NAME varchar(20))"), "");
    ASSERT_EQ(Exec("mine", "insert into K (ID, NAME) values (1, 'one')"), "");
    TKVXQuery q(&owner_);
    q.SetDatabaseName("mine");
    q.SetSQLText("select ID, NAME from K where ID = :id");
    q.Prepare();
    q.ParamByName("id")->SetAsInteger(1);
    for (int run = 0; run < 3; ++run) {
        q.Open();
        q.Close();
    }
    int64_t proofs = TKVXTemporaryTableData::DefinitionsProofsTaken;
    q.Open();
    EXPECT_EQ(TKVXTemporaryTableData::DefinitionsProofsTaken - proofs, 1);
    EXPECT_EQ(CursorAgainstTable(q), "");
    auto* cursor = dynamic_cast<TKVXLocalCursor*>(q.Cursor());
    ASSERT_NE(cursor, nullptr);
    ASSERT_TRUE(cursor->Temporary);
    // The cursor's copies still say NAME: taking the proof would hand them to the reader.
    cursor->TableData->RenameField("NAME", "TITLE");
    q.Close();

    proofs = TKVXTemporaryTableData::DefinitionsProofsTaken;
    q.Open();
    EXPECT_EQ(TKVXTemporaryTableData::DefinitionsProofsTaken - proofs, 0);
    EXPECT_EQ(CursorAgainstTable(q), "");
    EXPECT_NE(OpenResultText(q).find("1|one|"), std::string::npos);
    q.Close();
    // The table the run made in its place is compared at its first renewal, proven at the next.
    q.Open();
    q.Close();
    EXPECT_EQ(TKVXTemporaryTableData::DefinitionsProofsTaken - proofs, 0);
    q.Open();
    EXPECT_EQ(TKVXTemporaryTableData::DefinitionsProofsTaken - proofs, 1);
    EXPECT_EQ(CursorAgainstTable(q), "");
    q.Close();
    database->Close();
}

} // namespace
