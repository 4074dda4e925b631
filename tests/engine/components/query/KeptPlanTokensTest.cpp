// A kept SELECT run again with its kept plan reads its parameter values from the parameters and
// leaves the kept statement's tokens as they were; every other use of the kept statement (a new
// query of the same text copying it, a run whose kept plan no longer fits the table) must bind
// the tokens to its own values first. Each text below runs with value after value through one
// prepared query, through new queries of the same text between, and across structure changes a
// second process makes; every result must be the rows worked out by hand from the table, with
// the tokens bound at every run and without.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/sql/statements/KVXSQLData.h"
#include "engine/sql/statements/KVXKeptPlanTokens.h"
#include "support/SplitMix.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

constexpr int32_t kRows = 40;

struct Values {
    int32_t a = 0;
    int32_t b = 0;
    std::string s;
};

struct Text {
    std::string sql;
    // The rows of table T (see MakeKeyedTableT) the text gives for the values, fields joined by '|'.
    std::function<std::vector<std::string>(const Values&)> rows;
};

std::string S(int32_t i) { return "s" + std::to_string(i % 7); }

std::vector<std::string> Where(const std::function<bool(int32_t)>& keep) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < kRows; ++i)
        if (keep(i)) out.push_back(std::to_string(i));
    return out;
}

const std::vector<Text>& Texts() {
    static const std::vector<Text> texts = {
        {"select S from T where I = :a",
         [](const Values& v) {
             return v.a >= 0 && v.a < kRows ? std::vector<std::string>{S(v.a)} : std::vector<std::string>{};
         }},
        {"select I from T where S = :s and I > :a order by I",
         [](const Values& v) { return Where([&](int32_t i) { return S(i) == v.s && i > v.a; }); }},
        {"select I from T where I between :a and :b order by I",
         [](const Values& v) { return Where([&](int32_t i) { return i >= v.a && i <= v.b; }); }},
        {"select :s as X, I from T where I = :a",
         [](const Values& v) {
             return v.a >= 0 && v.a < kRows ? std::vector<std::string>{v.s + "|" + std::to_string(v.a)}
                                            : std::vector<std::string>{};
         }},
        {"select I from T where S like :s order by I",
         [](const Values& v) { return Where([&](int32_t i) { return S(i) == v.s; }); }},
    };
    return texts;
}

std::vector<std::string> Rows(TKVXQuery& q, const Values& v) {
    if (fw::TParam* p = q.Params().FindParam("a")) p->SetAsInteger(v.a);
    if (fw::TParam* p = q.Params().FindParam("b")) p->SetAsInteger(v.b);
    if (fw::TParam* p = q.Params().FindParam("s")) p->SetAsString(v.s);
    q.Open();
    std::vector<std::string> rows;
    for (q.First(); !q.Eof(); q.Next()) {
        std::string row;
        for (int32_t f = 0; f < q.FieldCount(); ++f) row += (f ? "|" : "") + q.Fields()[f]->AsString();
        rows.push_back(row);
    }
    q.Close();
    return rows;
}

class KeptPlanTokensTest : public DataSetTest {
protected:
    KeptPlanTokensTest() : DataSetTest("kept-plan-tokens") {}
    ~KeptPlanTokensTest() override { TKVXKeptPlanTokens::RebindEveryRun = false; }
};

TEST_F(KeptPlanTokensTest, EveryRunAndEveryCopyOfAKeptSelectTakesItsOwnValues) {
    const std::vector<std::string> changes = {
        "alter table T add (X integer)", "alter table T drop column X", "drop index T.TI",
        "create unique index TI on T (I)"};
    for (const bool rebind : {false, true}) {
        SCOPED_TRACE(rebind ? "tokens bound at every run" : "tokens left by kept plans");
        TKVXKeptPlanTokens::RebindEveryRun = rebind;
        const std::string file = Path(std::string(rebind ? "rebind" : "kept") + ".kvx");
        comptest::MakeDatabase(file);
        MakeKeyedTableT(file, kRows);
        auto other = StartChanging(file, changes);
        ASSERT_TRUE(other->Started());
        auto database = OpenDatabase(file, "mine");
        std::vector<std::unique_ptr<TKVXQuery>> kept;
        for (const Text& text : Texts()) {
            kept.push_back(std::make_unique<TKVXQuery>(&owner_));
            kept.back()->SetDatabaseName("mine");
            kept.back()->SetSQLText(text.sql);
            kept.back()->Prepare();
        }
        quortest::SplitMix rng(77);
        auto values = [&] {
            Values v;
            v.a = static_cast<int32_t>(rng.Next() % (kRows + 6)) - 2;
            v.b = v.a + static_cast<int32_t>(rng.Next() % 6);
            v.s = "s" + std::to_string(rng.Next() % 8);
            return v;
        };
        const int64_t keptBefore = TKVXSQLCursorCommand::KeptPlanRuns;
        size_t change = 0;
        int32_t nonEmpty = 0;
        for (int32_t round = 0; round < 24; ++round) {
            for (size_t t = 0; t < Texts().size(); ++t) {
                const Text& text = Texts()[t];
                SCOPED_TRACE("round " + std::to_string(round) + ": " + text.sql);
                for (int32_t run = 0; run < 3; ++run) {
                    const Values v = values();
                    const std::vector<std::string> rows = Rows(*kept[t], v);
                    EXPECT_EQ(rows, text.rows(v));
                    nonEmpty += rows.empty() ? 0 : 1;
                }
                if (round % 3 == 1) {
                    // A new query of the text copies the kept statement with values of its own.
                    TKVXQuery fresh(&owner_);
                    fresh.SetDatabaseName("mine");
                    fresh.SetSQLText(text.sql);
                    const Values v = values();
                    EXPECT_EQ(Rows(fresh, v), text.rows(v));
                }
            }
            if (round % 4 == 3) {
                // The table's structure changes under the kept plans: the next runs plan again.
                ASSERT_EQ(other->Ask(static_cast<int32_t>(change % changes.size())), 0);
                ++change;
            }
        }
        // The kept plans ran, and the script read rows.
        EXPECT_GT(TKVXSQLCursorCommand::KeptPlanRuns - keptBefore, 100);
        EXPECT_GT(nonEmpty, 100);
        kept.clear();
        EXPECT_EQ(other->Finish(), 0);
        database->Close();
    }
}

} // namespace
