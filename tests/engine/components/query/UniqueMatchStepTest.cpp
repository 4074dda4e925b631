// A walk over a statement's rows ends after a row found by an equality on every column of a
// unique index without stepping through the cursor (KVXUniqueMatchStep::EndWalks on), against
// the same statements stepping through it (off). One random script of prepared query objects, one
// per text (so that their plans are kept and run again with new parameters), is played twice on
// fresh files, once each way. Between runs a second process, and at times this connection,
// inserts rows (some refused as duplicates), moves rows to other keys, deletes them, makes and
// drops unique indexes and drops the table and makes it again. Both plays must give the same
// transcript: the columns and rows of every SELECT, and every error's message.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/storage/tabledata/KVXUniqueMatchStep.h"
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
    // Values of :i, :j and :s (those the text names).
    int32_t i = 0, j = 0, s = 0;
    bool other = false;
};

const char* const kCreate[] = {
    "create table T (I integer, S varchar(12), V integer)",
    // Another column order, and S wider: a kept plan of the old table reads nothing of this.
    "create table T (V integer, I integer, S varchar(20))",
};

// `runs`: each SELECT runs a few times more with other values, as a kept plan's reruns do.
std::vector<Step> MakeScript(uint64_t seed, int count, bool runs = false) {
    quortest::SplitMix rng(seed);
    auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
    // Point look-ups by a unique key, alone and inside joins, sub-selects, unions, counts,
    // DISTINCT and ORDER BY; and look-ups the shortcut never serves (two keys, a range).
    const std::vector<std::string> selects = {
        "select S, V from T where I = :i",
        "select * from T where I = :i",
        "select I, S from T where I = :i and V > :j",
        "select I from T where S = :s",
        "select count(*) as N from T where I = :i",
        "select a.I, b.S from T a, T b where a.I = :i and b.I = a.V",
        "select a.I, b.I from T a join T b on b.I = a.V where a.S = :s",
        "select I from T where V in (select V from T where I = :i)",
        "select distinct S from T where I = :i",
        "select I, S from T where I = :i union select I, S from T where I = :j",
        "select S from T where I = :i order by S",
        "select I from T where I = :i or I = :j",
        "select I, V from T where I >= :i and I <= :j",
        // A composite key with one column bound, and with both.
        "select S from T where V = :j",
        "select S from T where I = :i and V = :j",
    };
    const std::vector<std::string> changes = {
        "insert into T (I, S, V) values (:i, :s, :j)",
        "insert into T (I, S, V) values (:i, :s, :j)",
        "insert into T (I, S, V) values (:i, :s, :j)",
        "update T set I = :j where I = :i",
        "update T set S = :s, V = :j where I = :i",
        "delete from T where I = :i",
        // Rows with no key.
        "insert into T (S, V) values (:s, :j)",
        "update T set I = null where I = :i",
    };
    const std::vector<std::string> structures = {
        "create unique index TI on T (I)", "drop index T.TI", "create unique index TS on T (S)", "drop index T.TS",
        "create index TV on T (V)",        "drop index T.TV", "drop table T",                   "drop table T",
        "create unique index TVI on T (V, I)", "drop index T.TVI",
    };
    std::vector<Step> script, restore;
    for (int n = 0; n < count; ++n) {
        Step step;
        const int32_t kind = pick(100);
        if (kind < 60) {
            step.sql = selects[static_cast<size_t>(pick(selects.size()))];
        } else if (kind < 90) {
            step.sql = changes[static_cast<size_t>(pick(changes.size()))];
            step.other = pick(2) == 0;
        } else {
            step.sql = structures[static_cast<size_t>(pick(structures.size()))];
            step.other = pick(3) != 0;
        }
        step.i = pick(16);
        step.j = step.i + pick(6);
        step.s = pick(16);
        script.push_back(step);
        for (int32_t again = 0; runs && kind < 60 && again < 4; ++again) {
            step.i = pick(18);
            step.j = step.i + pick(6);
            step.s = pick(16);
            script.push_back(step);
        }
        if (step.sql == "drop table T") {
            // The table comes back, by either process, with its unique key and a few rows: at
            // once, or after a few steps that meet it gone.
            Step again;
            again.sql = kCreate[pick(2)];
            again.other = pick(2) == 0;
            std::vector<Step>& to = pick(2) == 0 ? restore : script;
            to.push_back(again);
            again.sql = "create unique index TI on T (I)";
            to.push_back(again);
            for (int32_t k = 0; k < 10; ++k) {
                again.sql = changes[0];
                again.i = k;
                again.j = (k * 3) % 10;
                again.s = k;
                to.push_back(again);
            }
        }
        if (!restore.empty() && pick(4) == 0) {
            script.insert(script.end(), restore.begin(), restore.end());
            restore.clear();
        }
    }
    script.insert(script.end(), restore.begin(), restore.end());
    return script;
}

class UniqueMatchStepTest : public DataSetTest {
protected:
    UniqueMatchStepTest() : DataSetTest("unique-match-step") {}
    ~UniqueMatchStepTest() override {
        KVXUniqueMatchStep::EndWalks = true;
        KVXUniqueMatchStep::TrustNotes = true;
    }

    // Runs a step on database component `databaseName`: this process's through the query object
    // kept for its text (prepared once, so that its plans stay), the other's through a new one.
    std::string Run(const std::string& databaseName, const Step& step, const std::string& file) {
        std::unique_ptr<TKVXQuery> fresh;
        std::string error;
        TKVXQuery* q = StepQuery(kept_, databaseName, step.sql, fresh, error);
        if (!q) return error;
        if (step.sql.find(":i") != std::string::npos) q->ParamByName("i")->SetAsInteger(step.i);
        if (step.sql.find(":j") != std::string::npos) q->ParamByName("j")->SetAsInteger(step.j);
        if (step.sql.find(":s") != std::string::npos) q->ParamByName("s")->SetAsString("s" + std::to_string(step.s));
        return QueryTranscript(*q, step.sql.rfind("select", 0) == 0, file);
    }

    std::vector<std::string> Play(const std::vector<Step>& script, bool end, const std::string& fileName,
                                  int64_t& ended, bool trustNotes = true, int64_t* endedByNote = nullptr) {
        KVXUniqueMatchStep::EndWalks = end;
        KVXUniqueMatchStep::TrustNotes = trustNotes;
        const int64_t notesBefore = KVXUniqueMatchStep::EndedByNote;
        const std::string file = Path(fileName);
        comptest::MakeDatabase(file);
        {
            auto setup = OpenDatabase(file, "setup");
            Run("setup", Step{kCreate[0]}, file);
            Run("setup", Step{"create unique index TI on T (I)"}, file);
            for (int32_t k = 0; k < 14; ++k)
                Run("setup", Step{"insert into T (I, S, V) values (:i, :s, :j)", k, (k * 5) % 14, k}, file);
            setup->Close();
        }
        const int64_t before = KVXUniqueMatchStep::Ended;
        return PlayBesideOther(
            file, script, [&](const std::string& name, const Step& step) { return Run(name, step, file); },
            [&](TKVXDatabase&, std::vector<std::string>&) {
                ended = KVXUniqueMatchStep::Ended - before;
                if (endedByNote) *endedByNote = KVXUniqueMatchStep::EndedByNote - notesBefore;
                kept_.clear();
            });
    }

    std::map<std::string, std::unique_ptr<TKVXQuery>> kept_;
};

TEST_F(UniqueMatchStepTest, WalksEndedAfterAUniqueMatchGiveTheRowsOfWalksThatStepOn) {
    for (uint64_t seed : {7u, 8u, 9u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Step> script = MakeScript(seed, 400);
        int64_t ended = 0, endedOff = 0;
        const std::vector<std::string> on = Play(script, true, "on-" + std::to_string(seed) + ".kvx", ended);
        const std::vector<std::string> off = Play(script, false, "off-" + std::to_string(seed) + ".kvx", endedOff);
        ASSERT_TRUE(dstest::SameTranscripts(on, off));
        // The shortcut ran, and only where asked for.
        EXPECT_GT(ended, 30);
        EXPECT_EQ(endedOff, 0);
        // The script did what it is meant to: rows read, and SELECTs refused (the table gone).
        const dstest::SelectOutcomes seen = dstest::CountSelectOutcomes(on);
        EXPECT_GT(seen.rows, 40u);
        EXPECT_GT(seen.errors, 0u);
    }
}

// A kept plan's walk that ends after a row its look-up noted alone, against the same walk asking
// the cursor at its second step.
TEST_F(UniqueMatchStepTest, WalksEndedByTheLookUpsNoteGiveTheRowsOfWalksThatAskTheCursor) {
    for (uint64_t seed : {11u, 13u, 14u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Step> script = MakeScript(seed, 400, true);
        int64_t ended = 0, endedOff = 0, noted = 0, notedOff = 0;
        const std::vector<std::string> on =
            Play(script, true, "noted-" + std::to_string(seed) + ".kvx", ended, true, &noted);
        const std::vector<std::string> off =
            Play(script, true, "asked-" + std::to_string(seed) + ".kvx", endedOff, false, &notedOff);
        ASSERT_TRUE(dstest::SameTranscripts(on, off));
        EXPECT_GT(noted, 20);
        EXPECT_EQ(notedOff, 0);
        // Off, the same walks end through the cursor's own answer.
        EXPECT_EQ(endedOff, ended + noted);
        const dstest::SelectOutcomes seen = dstest::CountSelectOutcomes(on);
        EXPECT_GT(seen.rows, 40u);
        EXPECT_GT(seen.errors, 0u);
    }
}

} // namespace
