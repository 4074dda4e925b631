// A SELECT's kept plan outliving the query object that ran it: the next query object of the same
// text on the same database component takes it over instead of planning anew. One random script
// is played twice on fresh files, with plans handed over and without: every SELECT of this process
// runs through a new query object, some of which are held (prepared, or open on their rows) for a
// few steps while others of the same text run, and are destroyed later in a random order. Between
// steps a second process, and at times this connection, changes rows, alters, drops and makes the
// table again. Both plays must give the same transcript (columns, rows, errors). The same script
// also plays with new query objects made as they are now and as they were made before.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/sql/statements/KVXSQLData.h"
#include "platform/fw/ParamBlocks.h"
#include "support/ChildProcess.h"
#include "support/SplitMix.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using namespace dstest;

namespace {

struct Step {
    std::string sql;
    int32_t i = 0;
    std::string s;
    bool other = false;
    // This process only: the query is held after its run (open on its rows when `open`), and
    // held query number `release` (of those held then, when there is one) is destroyed first.
    bool hold = false;
    bool open = false;
    int32_t release = -1;
};

const char* const kCreate[] = {
    "create table T (I integer, S varchar(12), F float)",
    "create table T (S varchar(12), F float, I integer)",
    "create table T (I integer, S integer, F float)",
};

std::vector<Step> MakeScript(uint64_t seed, int count) {
    quortest::SplitMix rng(seed);
    auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
    const std::vector<std::string> selects = {
        "select S from T where I = :i",
        "select I, S, F from T where I = :i",
        "select * from T where I > :i and S <> :s order by I",
        "select S, I from T where S = :s",
        "select F from T",
        "select I + 1 as N from T where I = :i",
    };
    const std::vector<std::string> changes = {
        "insert into T (I, S, F) values (:i, :s, :i)",
        "insert into T (I, S, F) values (:i, :s, :i)",
        "insert into T (I, S, F) values (:i, :s, :i)",
        "insert into T (I, S, F) values (:i, :s, :i)",
        "insert into T (I, S, F) values (:i, :s, :i)",
        "update T set S = :s where I = :i",
        "delete from T where I = :i",
        "alter table T add (X integer default 5)",
        "alter table T drop column X",
        "create unique index TI on T (I)",
        "drop index T.TI",
        "alter table T drop column F",
        "drop table T",
    };
    std::vector<Step> script;
    std::vector<std::pair<int, Step>> pending;
    for (int n = 0; n < count; ++n) {
        Step step;
        if (pick(100) < 60) {
            step.sql = selects[static_cast<size_t>(pick(selects.size()))];
            step.hold = pick(5) == 0;
            step.open = step.hold && pick(2) == 0;
        } else {
            step.sql = changes[static_cast<size_t>(pick(changes.size()))];
            step.other = pick(3) != 0;
        }
        step.i = pick(16);
        step.s = "s" + std::to_string(pick(5));
        if (pick(4) == 0) step.release = pick(4);
        script.push_back(step);
        if (step.sql == "drop table T" || step.sql == "alter table T drop column F") {
            // The table (or F) comes back a few steps later, by either process: SELECTs meet it
            // gone meanwhile.
            Step again;
            again.sql = step.sql == "drop table T" ? kCreate[pick(3)] : "alter table T add (F float)";
            again.other = pick(2) == 0;
            pending.push_back({n + 1 + pick(4), again});
        }
        for (auto it = pending.begin(); it != pending.end();)
            if (it->first <= n) {
                script.push_back(it->second);
                it = pending.erase(it);
            } else {
                ++it;
            }
    }
    for (const auto& [at, again] : pending) script.push_back(again);
    return script;
}

class ParkedPlansTest : public DataSetTest {
protected:
    ParkedPlansTest() : DataSetTest("parked-plans") {}
    ~ParkedPlansTest() override {
        TKVXSQLProcessor::ParkPlans = true;
        MakeQueriesTheOldWay(false);
    }

    // The ways a new query object's parts were made before they were made as they are now.
    static void MakeQueriesTheOldWay(bool old) {
        TKVXQuery::BlockFromHeapEachTime = old;
        TKVXQuery::TextThroughSecondList = old;
        fw::TParamBlocks::ParsedRoomForEight = old;
    }

    static void Bind(TKVXQuery& q, int32_t i, const std::string& s) {
        if (fw::TParam* p = q.Params().FindParam("i")) p->SetAsInteger(i);
        if (fw::TParam* p = q.Params().FindParam("s")) p->SetAsString(s);
    }

    // The step on database component `databaseName` through a new query object (held after the
    // run where the step says so); its outcome as text.
    std::string Run(const std::string& databaseName, const Step& step, const std::string& file) {
        if (step.release >= 0 && !held_.empty()) held_.erase(held_.begin() + step.release % static_cast<int32_t>(held_.size()));
        auto q = std::make_unique<TKVXQuery>(&owner_);
        q->SetDatabaseName(databaseName);
        std::string out;
        if (textTwice_ && step.i % 3 == 0) {
            // Values bound under another text first: the step's text takes over those of the
            // parameters of the same names (and binds the others afresh only where it has them).
            q->SetSQLText("select S from T where S <> :s and I = :i and F > :f");
            Bind(*q, step.i + 100, step.s + "x");
            q->ParamByName("f")->SetAsFloat(step.i / 4.0);
            q->SetSQLText(step.sql);
            if (step.i % 2 == 0) Bind(*q, step.i, step.s);
        } else {
            q->SetSQLText(step.sql);
            Bind(*q, step.i, step.s);
        }
        if (textTwice_) {
            // What the text made of the query: its parsed text and its parameters with their values.
            out += q->Text() + " ;";
            for (int k = 0; k < q->ParamCount(); ++k)
                out += " " + q->Params()[k]->Name() + "=" + (q->Params()[k]->IsNull() ? "NULL" : q->Params()[k]->AsString());
            out += "\n";
        }
        const bool select = step.sql.rfind("select", 0) == 0;
        try {
            if (select) {
                q->Open();
                out += OpenResultText(*q);
                if (!step.open) q->Close();
            } else {
                q->ExecSQL();
                out += "rows " + std::to_string(q->RowsAffected());
            }
        } catch (const std::exception& e) {
            out += std::string("error ") + e.what();
            for (size_t at = out.find(file); at != std::string::npos; at = out.find(file))
                out.replace(at, file.size(), "<file>");
        }
        if (step.hold && databaseName == "mine") held_.push_back(std::move(q));
        return out;
    }

    std::vector<std::string> Play(const std::vector<Step>& script, bool park, const std::string& fileName,
                                  int64_t& taken) {
        TKVXSQLProcessor::ParkPlans = park;
        const std::string file = Path(fileName);
        comptest::MakeDatabase(file);
        {
            auto setup = OpenDatabase(file, "setup");
            Step create;
            create.sql = kCreate[0];
            Run("setup", create, file);
            for (int32_t i = 0; i < 12; ++i)
                Run("setup", Step{"insert into T (I, S, F) values (:i, :s, :i)", i, "s" + std::to_string(i % 5)}, file);
            setup->Close();
        }
        const int64_t before = TKVXSQLProcessor::ParkedPlansTaken;
        return PlayBesideOther(
            file, script, [&](const std::string& name, const Step& step) { return Run(name, step, file); },
            [&](TKVXDatabase&, std::vector<std::string>&) {
                held_.clear();
                taken = TKVXSQLProcessor::ParkedPlansTaken - before;
            });
    }

    std::vector<std::unique_ptr<TKVXQuery>> held_;
    // Some steps' queries are given another text and values first, and every step's transcript
    // begins with what the text made of its query.
    bool textTwice_ = false;
};

TEST_F(ParkedPlansTest, PlansHandedToTheNextQueryGiveWhatFreshPlansGiveWhileAnotherProcessChangesTheTable) {
    for (uint64_t seed : {61u, 62u, 63u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Step> script = MakeScript(seed, 240);
        int64_t parkedTaken = 0, freshTaken = 0;
        const std::vector<std::string> parked = Play(script, true, "parked-" + std::to_string(seed) + ".kvx", parkedTaken);
        const std::vector<std::string> fresh = Play(script, false, "fresh-" + std::to_string(seed) + ".kvx", freshTaken);
        ASSERT_TRUE(SameTranscripts(parked, fresh));
        EXPECT_GT(parkedTaken, 20);
        EXPECT_EQ(freshTaken, 0);
        const dstest::SelectOutcomes seen = dstest::CountSelectOutcomes(parked);
        EXPECT_GT(seen.rows, 20u);
        EXPECT_GT(seen.errors, 3u);
    }
}

// A new query object made as it is made now against the way it was made before: its block kept
// from a query that went against a block from the heap, the parameters of a first text made in
// the query's own list against a list of their own, the lines joined once against joined again
// for the processor, a parsed parameter list's block of its size against room for eight. Both
// plays of each script, with plans handed over, must give the same transcript (parsed text,
// parameter names and values, columns, rows, errors) while the other process changes the table.
TEST_F(ParkedPlansTest, NewQueryObjectsGiveWhatTheOldWayOfMakingThemGave) {
    textTwice_ = true;
    for (uint64_t seed : {61u, 62u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Step> script = MakeScript(seed, 240);
        int64_t nowTaken = 0, oldTaken = 0;
        MakeQueriesTheOldWay(false);
        const std::vector<std::string> now = Play(script, true, "now-" + std::to_string(seed) + ".kvx", nowTaken);
        MakeQueriesTheOldWay(true);
        const std::vector<std::string> old = Play(script, true, "old-" + std::to_string(seed) + ".kvx", oldTaken);
        MakeQueriesTheOldWay(false);
        ASSERT_TRUE(SameTranscripts(now, old));
        EXPECT_EQ(nowTaken, oldTaken);
        EXPECT_GT(nowTaken, 10);
        const dstest::SelectOutcomes seen = dstest::CountSelectOutcomes(now);
        EXPECT_GT(seen.rows, 20u);
        EXPECT_GT(seen.errors, 3u);
    }
}

// Queries of one text at once and ended in either order: each reads the row of its own key, the
// one still open keeps its rows while the next one takes over a parked plan, only one plan is
// parked per text, and closing the database component lets every parked plan go.
TEST_F(ParkedPlansTest, QueriesOfOneTextAtOnceEndedInEitherOrder) {
    const std::string file = Path("keys.kvx");
    comptest::MakeDatabase(file);
    auto database = OpenDatabase(file, "mine");
    ASSERT_EQ(Exec("mine", "create table K (ID integer, NAME varchar(20))"), "");
    ASSERT_EQ(Exec("mine", "create unique index KI on K (ID)"), "");
    for (int32_t i = 1; i <= 20; ++i)
        ASSERT_EQ(Exec("mine", "insert into K (ID, NAME) values (:id, :name)",
                       [i](TKVXQuery& q) {
                           q.ParamByName("id")->SetAsInteger(i);
                           q.ParamByName("name")->SetAsString("n" + std::to_string(i));
                       }),
                  "");
    const std::string sql = "select NAME from K where ID = :id";
    auto open = [&](int32_t key) {
        auto q = std::make_unique<TKVXQuery>(&owner_);
        q->SetDatabaseName("mine");
        q->SetSQLText(sql);
        q->ParamByName("id")->SetAsInteger(key);
        q->Open();
        return q;
    };
    auto names = [](TKVXQuery& q) {
        std::string out;
        for (q.First(); !q.Eof(); q.Next()) out += q.Fields()[0]->AsString() + ";";
        return out;
    };
    // The first query parses the text, the second runs a copy and keeps its plan.
    open(1);
    open(2);
    ASSERT_EQ(TKVXParkedPlan::Count(), 1u);
    for (const bool firstEndsFirst : {true, false}) {
        SCOPED_TRACE(firstEndsFirst ? "first ends first" : "second ends first");
        const int64_t before = TKVXSQLProcessor::ParkedPlansTaken;
        auto a = open(3);
        auto b = open(4);
        // b ran while a held the parked plan: b planned anew.
        EXPECT_EQ(TKVXSQLProcessor::ParkedPlansTaken - before, 1);
        EXPECT_EQ(TKVXParkedPlan::Count(), 0u);
        EXPECT_EQ(names(*a), "n3;");
        EXPECT_EQ(names(*b), "n4;");
        if (firstEndsFirst) a.reset();
        else b.reset();
        EXPECT_EQ(TKVXParkedPlan::Count(), 1u);
        auto c = open(5);
        EXPECT_EQ(TKVXSQLProcessor::ParkedPlansTaken - before, 2);
        EXPECT_EQ(names(*c), "n5;");
        // The one still open keeps its own rows.
        EXPECT_EQ(names(firstEndsFirst ? *b : *a), firstEndsFirst ? "n4;" : "n3;");
        c->ParamByName("id")->SetAsInteger(99);
        c->Close();
        c->Open();
        EXPECT_EQ(names(*c), "");
        a.reset();
        b.reset();
        c.reset();
        // One parked plan for the text; the others went with their queries.
        EXPECT_EQ(TKVXParkedPlan::Count(), 1u);
    }
    // A query of another owner does not take it; the plan goes when the component closes.
    fw::TComponent otherOwner(nullptr);
    {
        TKVXQuery q(&otherOwner);
        q.SetDatabaseName("mine");
        q.SetSQLText(sql);
        q.ParamByName("id")->SetAsInteger(7);
        const int64_t before = TKVXSQLProcessor::ParkedPlansTaken;
        q.Open();
        EXPECT_EQ(names(q), "n7;");
        EXPECT_EQ(TKVXSQLProcessor::ParkedPlansTaken, before);
        q.Close();
    }
    database->Close();
    EXPECT_EQ(TKVXParkedPlan::Count(), 0u);
    database->Open();
    const int64_t before = TKVXSQLProcessor::ParkedPlansTaken;
    EXPECT_EQ(names(*open(8)), "n8;");
    EXPECT_EQ(names(*open(9)), "n9;");
    EXPECT_EQ(names(*open(10)), "n10;");
    // The kept statement outlived the close: the first query ran a copy and parked its plan.
    EXPECT_EQ(TKVXSQLProcessor::ParkedPlansTaken - before, 2);
    // A plan whose last result holds many rows is not parked (it would keep them); one of a few is.
    for (int32_t i = 21; i <= 90; ++i)
        ASSERT_EQ(Exec("mine", "insert into K (ID, NAME) values (:id, 'm')",
                       [i](TKVXQuery& q) { q.ParamByName("id")->SetAsInteger(i); }),
                  "");
    const size_t parkedBefore = TKVXParkedPlan::Count();
    auto range = [&](int32_t from) {
        TKVXQuery q(&owner_);
        q.SetDatabaseName("mine");
        q.SetSQLText("select ID from K where ID >= :id");
        q.ParamByName("id")->SetAsInteger(from);
        q.Open();
        int32_t rows = 0;
        for (q.First(); !q.Eof(); q.Next()) ++rows;
        return rows;
    };
    for (int32_t run = 0; run < 3; ++run) EXPECT_EQ(range(1), 90);
    EXPECT_EQ(TKVXParkedPlan::Count(), parkedBefore);
    EXPECT_EQ(range(86), 5);
    EXPECT_EQ(TKVXParkedPlan::Count(), parkedBefore + 1);
    EXPECT_EQ(range(1), 90);
    EXPECT_EQ(range(89), 2);
    database->Close();
}

} // namespace
