// A kept plan's run that renews its own result table and uses the first run's result fields and
// projection, against the run that gives its table back to the session, takes one and makes the
// fields again (TKVXAO::ResultRerunAsBefore). Random SELECTs of one table, each through a query
// prepared once and run again and again with new parameter values, the two ways in turn (a table
// one way left is renewed or taken by the other); between runs the dataset at times filters or
// filters the result (a table that can then no longer be kept), and another process changes rows,
// adds and drops columns, and drops the table and makes it again. Both ways give the same column
// names, types and sizes, rows and errors. An open result is a snapshot: neither a change of the
// source table nor another query's run of the same text shows in it.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/sql/plan/KVXAO.h"
#include "engine/sql/statements/KVXSQLCursorCommand.h"
#include "support/ChildProcess.h"
#include "support/SplitMix.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class ResultRerunTest : public DataSetTest {
protected:
    ResultRerunTest() : DataSetTest("result-rerun") {}
    ~ResultRerunTest() override { TKVXAO::ResultRerunAsBefore = false; }

    // The query kept for the text, run once with these parameter values: its transcript. Where
    // `touch` is set, the open result is first filtered through the dataset by a text (1) or by
    // a program's event (2), as a program may do; the rows are read as that shows them.
    std::string Run(const std::string& sql, int32_t i, const std::string& s, int touch) {
        return RunKept(
            kept_, sql, [&](TKVXQuery& q) { BindIS(q, i, s); },
            [&](TKVXQuery& q) {
                if (touch == 1) {
                    q.SetFilterText("I > 3");
                    q.SetFiltered(true);
                } else if (touch == 2) {
                    q.SetOnFilterRecord([](fw::TDataSet* d, bool& accept) {
                        fw::TField* f = d->Fields()[0];
                        accept = f->IsNull() || f->AsString().find('3') == std::string::npos;
                    });
                    q.SetFiltered(true);
                }
            },
            // The next run starts unfiltered.
            [](TKVXQuery& q) {
                q.SetFiltered(false);
                q.SetFilterText("");
                q.SetOnFilterRecord(nullptr);
            });
    }

    std::map<std::string, std::unique_ptr<TKVXQuery>> kept_;
};

// Texts whose plans are kept: projections, aliases, a column twice, every column, conditions on
// the key and off it, a range of many rows; and sub-selects.
const std::vector<std::string> kTexts = {
    "select S from T where I = :i",
    "select I, S, F from T where I = :i",
    "select * from T where I >= :i",
    "select S as NAME, I from T where S = :s",
    "select I, I, S from T where I < :i",
    "select I as S, S from T where F > :i",
    "select F from T",
    "select T.S, T.I as K from T where I between :i and :i + 5",
    // Sub-selects whose rows their use reads.
    "select I from T where I in (select I from T where S = :s) and I < :i",
    "select S from T where I = :i and exists (select S from T where S = :s)",
    "select I, (select S from T where I = 7) as SEVEN from T where I = :i",
};

TEST_F(ResultRerunTest, RerunsGiveWhatTheUnchangedPathGivesWhileAnotherProcessChangesTheTable) {
    ASSERT_NO_FATAL_FAILURE(MakeKeyedTableT(file_, 400));
    // Each turn of the other process changes T.
    const std::vector<std::string> changes = {
        "update T set S = 'changed' where I < 50",
        "delete from T where I > 300",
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
    quortest::SplitMix rng(77);
    const int64_t renewedBefore = TKVXAO::RenewedResultTables;
    const int64_t keptBefore = TKVXSQLCursorCommand::KeptPlanRuns;
    const Seen seen = PlayBetweenChanges(*other, changes, kTexts, 6, [&](const std::string& sql, size_t turn) {
        const int32_t i = static_cast<int32_t>(rng.Next() % 420);
        const std::string s = "s" + std::to_string(rng.Next() % 8);
        const int touch = rng.Next() % 5 == 0 ? 1 + static_cast<int>(rng.Next() % 2) : 0;
        // The same run both ways, the new way twice so that it renews what it left.
        TKVXAO::ResultRerunAsBefore = true;
        const std::string before = Run(sql, i, s, touch);
        TKVXAO::ResultRerunAsBefore = false;
        EXPECT_EQ(Run(sql, i, s, 0), Run(sql, i, s, 0)) << sql;
        const std::string now = Run(sql, i, s, touch);
        EXPECT_EQ(now, before) << sql << " (turn " << turn << ", i " << i << ", s " << s << ", touch "
                               << touch << ")";
        return now;
    });
    // The new way ran, and the texts did what they are meant to: rows, and refused statements.
    EXPECT_GT(TKVXAO::RenewedResultTables - renewedBefore, 500);
    EXPECT_GT(TKVXSQLCursorCommand::KeptPlanRuns - keptBefore, 1000);
    EXPECT_GT(seen.rows, 5000u);
    EXPECT_GT(seen.errors, 10u);
    kept_.clear();
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
}

// The rows of every open query, read from start to end.
std::string Rows(TKVXQuery& q) {
    std::string out;
    for (q.First(); !q.Eof(); q.Next()) {
        for (int f = 0; f < q.FieldCount(); ++f) out += q.Fields()[f]->AsString() + "|";
        out += "\n";
    }
    return out;
}

TEST_F(ResultRerunTest, AnOpenResultIsASnapshotOfItsOwnRun) {
    auto database = OpenDatabase(file_, "mine");
    ASSERT_EQ(Exec("mine", "create table K (ID integer, NAME varchar(20))"), "");
    ASSERT_EQ(Exec("mine", "create unique index KI on K (ID)"), "");
    for (int32_t i = 1; i <= 20; ++i)
        ASSERT_EQ(Exec("mine", "insert into K (ID, NAME) values (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')"),
                  "");
    auto other = StartOtherWorkstation(file_, [&](int32_t n) -> int32_t {
        return Exec("other", "update K set NAME = 'changed' where ID = " + std::to_string(n)).empty() ? 0 : 1;
    });
    ASSERT_TRUE(other->Started());
    TKVXQuery a(&owner_), b(&owner_);
    for (TKVXQuery* q : {&a, &b}) {
        q->SetDatabaseName("mine");
        q->SetSQLText("select ID, NAME from K where ID = :id");
        q->Prepare();
    }
    const int64_t renewedBefore = TKVXAO::RenewedResultTables;
    for (int32_t key = 1; key <= 8; ++key) {
        SCOPED_TRACE("key " + std::to_string(key));
        a.ParamByName("id")->SetAsInteger(key);
        a.Open();
        const std::string first = Rows(a);
        EXPECT_EQ(first, std::to_string(key) + "|n" + std::to_string(key) + "|\n");
        // The other query's run of the same text, and a change of the row, leave a's rows alone.
        b.ParamByName("id")->SetAsInteger(key + 10);
        b.Open();
        EXPECT_EQ(Rows(b), std::to_string(key + 10) + "|n" + std::to_string(key + 10) + "|\n");
        ASSERT_EQ(other->Ask(key), 0);
        EXPECT_EQ(Rows(a), first);
        b.Close();
        EXPECT_EQ(Rows(a), first);
        a.Close();
        // Run again, the change shows.
        a.Open();
        EXPECT_EQ(Rows(a), std::to_string(key) + "|changed|\n");
        a.Close();
    }
    EXPECT_GT(TKVXAO::RenewedResultTables - renewedBefore, 20);
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
}

} // namespace
