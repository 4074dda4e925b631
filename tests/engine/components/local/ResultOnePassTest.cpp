// A kept plan's result table renewed in one pass where the proof and shape stamp of an earlier
// renewal hold, and its row written from one read of the one table every proven way reads,
// against the renewal step by step and the row written way by way
// (TKVXResultTables::RenewStepByStep, TKVXAO::CopyEachRouteAsBefore), and the records of the
// renewed table let go in place against through the record manager's general emptying
// (TKVXTemporaryTableData::EmptyRecordsThroughManager):
// - random SELECTs through queries prepared once (one reads a field longer than 16 bytes), the
//   two ways in turn on the same kept plans, results at times filtered through the dataset or
//   walked back and forth, while another process changes rows (nulls among them), adds and drops
//   columns, and drops the table and makes it again: the same rows, column names, types and
//   errors;
// - the result's engine cursor or table touched by the reader between two runs (a filter, a
//   temporary index, a commit put off, a field renamed): the next renewal does not go the one-pass
//   way, and the runs give what the step-by-step way gives;
// - a result with a memo field (Thai texts, nulls, values of several pages), whose rows go in by
//   a post and whose emptying has pages to give back: the one-pass renewal gives every stored
//   value, as the step-by-step way does.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/local/KVXResultTables.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/sql/plan/KVXAO.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "engine/storage/tempmem/KVXTempEngine.h"
#include "platform/fw/Fields.h"
#include "support/SplitMix.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class ResultOnePassTest : public DataSetTest {
protected:
    ResultOnePassTest() : DataSetTest("result-one-pass") {}
    ~ResultOnePassTest() override { StepByStep(false); }

    static void StepByStep(bool on) {
        TKVXResultTables::RenewStepByStep = on;
        TKVXAO::CopyEachRouteAsBefore = on;
        TKVXTemporaryTableData::EmptyRecordsThroughManager = on;
    }

    std::map<std::string, std::unique_ptr<TKVXQuery>> kept_;
};

TEST_F(ResultOnePassTest, OnePassGivesWhatStepByStepGivesWhileAnotherProcessChangesTheTable) {
    ASSERT_NO_FATAL_FAILURE(MakeKeyedTableT(file_, 120));
    {
        auto setup = OpenDatabase(file_, "setup");
        ASSERT_EQ(Exec("setup", "update T set S = null where I < 40 and I > 30"), "");
        // A field longer than 16 bytes, copied from both its ends.
        ASSERT_EQ(Exec("setup", "alter table T add (W varchar(24))"), "");
        ASSERT_EQ(Exec("setup", "update T set W = 'abcdefghijklmnopqrstuvwx' where I > 5"), "");
        ASSERT_EQ(Exec("setup", "update T set W = 'short' where I > 90"), "");
        setup->Close();
    }
    const std::vector<std::string> texts = {
        "select S from T where I = :i",
        "select I, S, F from T where I = :i",
        "select F, S, I from T where I = :i",
        "select * from T where I >= :i",
        "select S as NAME, I from T where S = :s",
        "select I, I, S from T where I < :i",
        "select W, I, S from T where I = :i",
    };
    const std::vector<std::string> changes = {
        "update T set S = 'changed', F = null where I < 50",
        "alter table T add (D integer default 7)",
        "alter table T drop column F",
        "drop table T",
        "create table T (S varchar(4), I integer, F integer)",
        "create unique index TI on T (I)",
        "insert into T (S, I, F) values ('new', 3, 9)",
        "insert into T (S, I, F) values (null, 5, null)",
        "alter table T add (F2 varchar(3))",
    };
    auto other = StartChanging(file_, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file_, "mine");
    quortest::SplitMix rng(61);
    const int64_t renewalsBefore = TKVXResultTables::ProvenRenewals;
    const int64_t rowsBefore = TKVXAO::RowsCopiedFromOneTable;
    const int64_t emptiedBefore = TKVXTemporaryTableData::RecordsEmptiedInPlace;
    const Seen seen = PlayBetweenChanges(*other, changes, texts, 4, [&](const std::string& sql, size_t turn) {
        const int32_t i = static_cast<int32_t>(rng.Next() % 130);
        const std::string s = "s" + std::to_string(rng.Next() % 8);
        const int touch = static_cast<int>(rng.Next() % 4);
        StepByStep(true);
        const std::string before = RunKeptTouched(kept_, sql, i, s, touch);
        StepByStep(false);
        // Twice, so that the second run renews on the proof and stamp the first left.
        RunKeptTouched(kept_, sql, i, s, 0);
        const std::string now = RunKeptTouched(kept_, sql, i, s, touch);
        EXPECT_EQ(now, before) << sql << " (turn " << turn << ", i " << i << ", touch " << touch << ")";
        return now;
    });
    EXPECT_GT(TKVXResultTables::ProvenRenewals - renewalsBefore, 200);
    EXPECT_GT(TKVXAO::RowsCopiedFromOneTable - rowsBefore, 500);
    EXPECT_GT(TKVXTemporaryTableData::RecordsEmptiedInPlace - emptiedBefore, 200);
    EXPECT_GT(seen.rows, 1000u);
    EXPECT_GT(seen.errors, 5u);
    kept_.clear();
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
}

// What the reader leaves on the result's engine cursor or table between two runs.
struct Touch {
    const char* name;
    std::function<void(TKVXLocalCursor&)> apply;
};

TEST_F(ResultOnePassTest, AResultTheReaderTouchedIsNeverRenewedInOnePass) {
    {
        auto setup = OpenDatabase(file_, "setup");
        ASSERT_EQ(Exec("setup", "create table K (I integer, S varchar(20))"), "");
        ASSERT_EQ(Exec("setup", "create unique index KI on K (I)"), "");
        for (int i = 0; i < 6; ++i)
            ASSERT_EQ(Exec("setup", "insert into K (I, S) values (" + std::to_string(i) + ", 'k" + std::to_string(i) + "')"),
                      "");
        setup->Close();
    }
    const std::vector<Touch> touches = {
        {"filter", [](TKVXLocalCursor& c) { c.SetFilter("I > 3", false, false); }},
        {"temporary index", [](TKVXLocalCursor& c) { c.UseTemporaryIndex({"S"}, {"ASC"}, {"CASE"}); }},
        {"deferred commit", [](TKVXLocalCursor& c) { c.BeginDeferredCommit(); }},
        {"field renamed", [](TKVXLocalCursor& c) { c.TableData->RenameField("S", "T2"); }},
    };
    auto database = OpenDatabase(file_, "mine");
    for (const Touch& touch : touches) {
        // The same runs each way on a query of its own: three to leave a proof and a stamp, one
        // touched, then the runs after it.
        auto play = [&](bool stepByStep, int64_t& touchedRenewals) {
            StepByStep(stepByStep);
            TKVXQuery q(&owner_);
            q.SetDatabaseName("mine");
            q.SetSQLText("select I, S from K where I = :i");
            q.Prepare();
            std::string out;
            for (int run = 0; run < 6; ++run) {
                // The run after the touch asks for a row a filter left behind would hide.
                q.ParamByName("i")->SetAsInteger(run == 4 ? 1 : run);
                const int64_t renewals = TKVXResultTables::ProvenRenewals;
                try {
                    q.Open();
                    if (run == 4) touchedRenewals = TKVXResultTables::ProvenRenewals - renewals;
                    out += OpenResultText(q);
                    if (run == 3) {
                        auto* cursor = dynamic_cast<TKVXLocalCursor*>(q.Cursor());
                        if (!cursor || !cursor->Temporary) return std::string("no result cursor");
                        touch.apply(*cursor);
                    }
                    q.Close();
                } catch (const std::exception& e) {
                    out += std::string("error ") + e.what() + "\n";
                }
            }
            StepByStep(false);
            return out;
        };
        int64_t ignored = 0;
        int64_t touched = -1;
        const std::string before = play(true, ignored);
        const int64_t renewalsBefore = TKVXResultTables::ProvenRenewals;
        const std::string now = play(false, touched);
        EXPECT_EQ(now, before) << touch.name;
        EXPECT_EQ(touched, 0) << touch.name;
        // The untouched runs went the one-pass way: the table is the plan's own until touched.
        EXPECT_GE(TKVXResultTables::ProvenRenewals - renewalsBefore, 2) << touch.name;
        EXPECT_NE(now.find("1|k1|\nI:3:0 S:1:20 \n5|k5|"), std::string::npos) << touch.name << "\n" << now;
    }
    database->Close();
}

TEST_F(ResultOnePassTest, AMemoResultRenewedInOnePassGivesTheStoredValues) {
    // Each key's memo: null, a short Thai text, one long enough to take several pages, or a
    // short Latin one.
    auto memoOf = [](int32_t i) -> std::string {
        switch (i % 4) {
        case 0:
            return "";
        case 1:
            return "\xE0\xB8\x82\xE0\xB8\xB2\xE0\xB8\xA2 " + std::to_string(i);
        case 2: {
            std::string text;
            for (int32_t k = 0; text.size() < 9000; ++k)
                text += "\xE0\xB8\xA3\xE0\xB8\xB2\xE0\xB8\x84\xE0\xB8\xB2" + std::to_string(i * 1000 + k);
            return text;
        }
        default:
            return "m" + std::to_string(i);
        }
    };
    constexpr int32_t kRows = 24;
    {
        auto setup = OpenDatabase(file_, "setup");
        ASSERT_EQ(Exec("setup", "create table K (I integer, S varchar(20), M memo)"), "");
        ASSERT_EQ(Exec("setup", "create unique index KI on K (I)"), "");
        for (int32_t i = 0; i < kRows; ++i) {
            const std::string memo = memoOf(i);
            const std::string sql = memo.empty() ? "insert into K (I, S) values (:i, :s)"
                                                 : "insert into K (I, S, M) values (:i, :s, :m)";
            ASSERT_EQ(Exec("setup", sql,
                           [&](TKVXQuery& q) {
                               q.ParamByName("i")->SetAsInteger(i);
                               q.ParamByName("s")->SetAsString("s" + std::to_string(i));
                               if (!memo.empty()) q.ParamByName("m")->SetAsString(memo);
                           }),
                      "");
        }
        setup->Close();
    }
    auto database = OpenDatabase(file_, "mine");
    const std::string sql = "select M, I from K where I = :i";
    // The keys in a shuffled order, each asked three times, and one past the last (no row).
    quortest::SplitMix rng(17);
    std::vector<int32_t> keys;
    for (int32_t pass = 0; pass < 3; ++pass)
        for (int32_t i = 0; i <= kRows; ++i) keys.push_back(i);
    for (size_t k = keys.size(); k > 1; --k) std::swap(keys[k - 1], keys[rng.Next() % k]);
    int64_t oneWay = 0;
    for (const bool stepByStep : {false, true}) {
        kept_.clear();
        StepByStep(stepByStep);
        const int64_t renewals = TKVXResultTables::ProvenRenewals;
        // The bytes the result table holds for its BLOB values while a long memo is read: that
        // one value and its header, the values of the runs before given back by each emptying.
        int32_t longMemoRuns = 0;
        const auto checkHeld = [&longMemoRuns](TKVXQuery& q, size_t memoSize) {
            auto* cursor = dynamic_cast<TKVXLocalCursor*>(q.Cursor());
            auto* data = cursor ? dynamic_cast<TKVXTemporaryTableData*>(cursor->TableData) : nullptr;
            ASSERT_TRUE(data && data->BlobStream);
            const int64_t held = data->BlobStream->GetSize();
            EXPECT_GE(held, static_cast<int64_t>(memoSize));
            EXPECT_LE(held, static_cast<int64_t>(memoSize) + 64);
            ++longMemoRuns;
        };
        for (const int32_t i : keys) {
            const std::string got = RunKept(kept_, sql, [i](TKVXQuery& q) { BindIS(q, i, ""); },
                                            [&](TKVXQuery& q) {
                                                if (i < kRows && i % 4 == 2) checkHeld(q, memoOf(i).size());
                                            });
            // The columns as the result shows them, then what the stored row holds, worked out
            // from what was inserted.
            std::string expected = got.substr(0, got.find('\n') + 1);
            if (i < kRows)
                expected += (memoOf(i).empty() ? std::string("NULL") : memoOf(i)) + "|" + std::to_string(i) + "|\n";
            EXPECT_EQ(got, expected) << "key " << i << (stepByStep ? " step by step" : " one pass");
        }
        if (!stepByStep) oneWay = TKVXResultTables::ProvenRenewals - renewals;
        EXPECT_EQ(longMemoRuns, 18);
        StepByStep(false);
    }
    kept_.clear();
    // Every run after the first three (made, renewed and stamped, proven) renewed the one-pass way.
    EXPECT_GE(oneWay, static_cast<int64_t>(keys.size()) - 3);
    database->Close();
}

} // namespace
