// The key of a lone equality on a one-column unique index, for a value of the column's own
// whole-number type, copied into the key record directly, against the same key written through a
// copy of the value and the cursor's field setter (TKVXExprNodeComparison::LoneKeysThroughCursor).
// One script of SELECTs, UPDATEs and DELETEs by key, with parameters of every whole-number type and
// of other types (fractions, texts, null, values out of the column's range), over columns of
// several whole-number types with ascending and descending unique indexes, is played on two fresh
// files, once each way: every statement's rows, rows affected or error, and the table at the end,
// must be the same.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/sql/expr/KVXExprNode.h"
#include "support/SplitMix.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace dstest;

namespace {

const char* const kColumns[] = {"I", "S", "W", "L", "A"};

struct Step {
    std::string sql;
    int32_t kind = 0; // how :v is set
    int64_t value = 0;
};

void SetValue(fw::TParam& p, int32_t kind, int64_t v) {
    switch (kind) {
    case 0: p.SetAsInteger(static_cast<int32_t>(v)); break;
    case 1: p.SetAsSmallInt(static_cast<int16_t>(v)); break;
    case 2: p.SetAsWord(static_cast<uint16_t>(v)); break;
    case 3: p.SetAsLargeInt(v); break;
    case 4: p.SetAsFloat(static_cast<double>(v)); break;
    case 5: p.SetAsFloat(static_cast<double>(v) + 0.5); break;
    case 6: p.SetAsString(std::to_string(v)); break;
    default:
        p.SetDataType(fw::ftInteger);
        p.Clear();
        break;
    }
}

std::vector<Step> MakeScript(uint64_t seed, int count) {
    quortest::SplitMix rng(seed);
    auto pick = [&](uint64_t n) { return static_cast<int64_t>(rng.Next() % n); };
    std::vector<Step> script;
    for (int n = 0; n < count; ++n) {
        const std::string c = kColumns[pick(std::size(kColumns))];
        Step step;
        switch (pick(10)) {
        case 0: step.sql = "update N set ID = ID + 1000 where " + c + " = :v"; break;
        case 1: step.sql = "delete from N where " + c + " = :v"; break;
        case 2: step.sql = "select count(*) as K from N where " + c + " = :v"; break;
        case 3: step.sql = "select ID, " + c + " from N where " + c + " = :v and ID > 10"; break;
        default: step.sql = "select * from N where " + c + " = :v"; break;
        }
        step.kind = static_cast<int32_t>(pick(8));
        // Mostly values the rows hold; now and then one outside every column's range.
        const int64_t roll = pick(20);
        step.value = roll == 0 ? 70000 : roll == 1 ? -70000 : roll == 2 ? 5000000000LL : pick(140) - 70;
        script.push_back(step);
    }
    return script;
}

class LoneKeyTest : public DataSetTest {
protected:
    LoneKeyTest() : DataSetTest("lone-key") {}
    ~LoneKeyTest() override { TKVXExprNodeComparison::LoneKeysThroughCursor = false; }

    std::string Run(const std::string& sql, const std::function<void(TKVXQuery&)>& params, const std::string& file) {
        TKVXQuery q(&owner_);
        q.SetDatabaseName("keys");
        q.SetSQLText(sql);
        if (params) params(q);
        return QueryTranscript(q, sql.rfind("select", 0) == 0, file);
    }

    std::vector<std::string> Play(const std::vector<Step>& script, bool throughCursor, const std::string& name) {
        TKVXExprNodeComparison::LoneKeysThroughCursor = throughCursor;
        const std::string file = Path(name);
        comptest::MakeDatabase(file);
        auto database = OpenDatabase(file, "keys");
        std::vector<std::string> transcript;
        transcript.push_back(
            Run("create table N (ID integer, I integer, S smallint, W word, L largeint, A autoinc)", nullptr, file));
        transcript.push_back(Run("create unique index NI on N (I desc)", nullptr, file));
        for (const char* c : {"S", "W", "L", "A"})
            transcript.push_back(Run(std::string("create unique index N") + c + " on N (" + c + ")", nullptr, file));
        for (int64_t k = 0; k < 60; ++k) {
            // One row of nulls (a unique key takes no second null).
            const bool nulls = k == 5;
            transcript.push_back(Run(
                nulls ? "insert into N (ID) values (:id)" : "insert into N (ID, I, S, W, L) values (:id, :i, :s, :w, :l)",
                [&](TKVXQuery& q) {
                    q.ParamByName("id")->SetAsInteger(static_cast<int32_t>(k));
                    if (nulls) return;
                    q.ParamByName("i")->SetAsInteger(static_cast<int32_t>((k * 37) % 101 - 50));
                    q.ParamByName("s")->SetAsSmallInt(static_cast<int16_t>(k * 3 - 60));
                    q.ParamByName("w")->SetAsWord(static_cast<uint16_t>(k * 2));
                    q.ParamByName("l")->SetAsLargeInt(k % 2 ? k - 30 : k * 1000000000LL);
                },
                file));
        }
        for (const Step& step : script)
            transcript.push_back(step.sql + " " + std::to_string(step.kind) + " " + std::to_string(step.value) + "\n" +
                                 Run(step.sql, [&](TKVXQuery& q) { SetValue(*q.ParamByName("v"), step.kind, step.value); },
                                     file));
        transcript.push_back(Run("select * from N order by ID", nullptr, file));
        database->Close();
        return transcript;
    }
};

TEST_F(LoneKeyTest, KeysCopiedDirectlyFindWhatKeysWrittenThroughTheCursorFind) {
    const std::vector<Step> script = MakeScript(2718, 700);
    const std::vector<std::string> direct = Play(script, false, "direct.kvx");
    const std::vector<std::string> through = Play(script, true, "through.kvx");
    ASSERT_TRUE(SameTranscripts(direct, through));
    // The set-up ran, and the script found rows and changed some.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(direct[i], "rows 0") << i;
    for (size_t i = 6; i < 66; ++i) EXPECT_EQ(direct[i], "rows 1") << i;
    size_t found = 0, changed = 0;
    for (const std::string& line : direct) {
        if (line.rfind("select", 0) == 0 && line.find("|\n") != std::string::npos) ++found;
        if (line.rfind("select", 0) != 0 && line.find("\nrows 1") != std::string::npos) ++changed;
    }
    EXPECT_GT(found, 150u);
    EXPECT_GT(changed, 10u);
}

} // namespace
