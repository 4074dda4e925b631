// A kept plan's result written run after run: the renewal takes the stamped shape's answer from
// the definitions proof it still holds, and the run writes its row by the ways the last run
// found to each column's bytes, checked again instead of walked. Against comparing the shape at
// every renewal (TKVXAO::CheckResultShapeEveryRun) and walking every way at every run
// (TKVXAO::WalkRoutesEveryRun): random SELECTs through queries prepared once, the two ways in
// turn on the same kept plans, while another process changes rows, adds, drops and retypes
// columns, and drops the table and makes it again. The reader's shown fields are checked
// against the table's as well.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/local/KVXResultTables.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/sql/plan/KVXAO.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "engine/storage/tables/KVXBaseDefs.h"
#include "support/SplitMix.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class ResultRoutesTest : public DataSetTest {
protected:
    ResultRoutesTest() : DataSetTest("result-routes") {}
    ~ResultRoutesTest() override { AsBefore(false); }

    static void AsBefore(bool on) {
        TKVXAO::CheckResultShapeEveryRun = on;
        TKVXAO::WalkRoutesEveryRun = on;
    }

    // "" when the open result's cursor shows its table's fields one for one, as a load makes them,
    // in every part a reader's fields are made from; unless `strict`, also where the plan put a
    // projection of its own on it (a select list that renames or leaves out).
    static std::string ShownAgainstTable(TKVXQuery& q, bool strict) {
        auto* cursor = dynamic_cast<TKVXLocalCursor*>(q.Cursor());
        if (!cursor || !cursor->TableData || !cursor->FieldDefs || !cursor->VisibleFieldDefs) return "no cursor";
        if (cursor->KeepVisibleFields && !strict) return "";
        const TKVXFieldDefs& table = cursor->TableData->FieldManager->FieldDefs;
        const TKVXFieldDefs& shown = *cursor->VisibleFieldDefs;
        if (shown.Count() != table.Count()) return "shown count differs";
        for (int32_t i = 0; i < table.Count(); ++i) {
            const TKVXFieldDef* s = shown.Items(i);
            const TKVXFieldDef* t = table.Items(i);
            if (s->Name != t->Name || s->FieldType != t->FieldType || s->Size != t->Size || s->TableFieldNo != i ||
                s->MemOffset != cursor->FieldDefs->Items(i)->MemOffset)
                return "shown field " + std::to_string(i) + " differs";
        }
        return "";
    }

    std::string Run(const std::string& sql, int32_t i, std::string* check = nullptr) {
        return RunKept(kept_, sql, [&](TKVXQuery& q) { BindIS(q, i, ""); }, [&](TKVXQuery& q) {
            if (check) *check = ShownAgainstTable(q, false);
        });
    }

    std::map<std::string, std::unique_ptr<TKVXQuery>> kept_;
};

TEST_F(ResultRoutesTest, KeptAnswersAndWaysGiveWhatCheckingAndWalkingGiveWhileAnotherProcessChangesTheTable) {
    ASSERT_NO_FATAL_FAILURE(MakeKeyedTableT(file_, 120));
    const std::vector<std::string> texts = {
        "select S from T where I = :i",
        "select I, S, F from T where I = :i",
        "select S as NAME, F, I from T where I = :i",
        "select * from T where I = :i",
        "select F, I, I, S from T where I < :i",
        "select I + 1 as J, S from T where I = :i",
        "select S, F from T where I >= :i order by S",
        "select distinct S from T where I < :i",
    };
    const std::vector<std::string> changes = {
        "update T set S = 'changed', F = 2.5 where I < 50",
        "alter table T add (D integer default 7)",
        "alter table T drop column F",
        "alter table T add (F integer default 4)",
        "drop table T",
        "create table T (S varchar(4), I integer, F varchar(6))",
        "insert into T (S, I, F) values ('new', 3, 'nine')",
        "alter table T drop column S",
        "alter table T add (S float default 1.5)",
    };
    auto other = StartChanging(file_, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file_, "mine");
    quortest::SplitMix rng(71);
    const int64_t routesBefore = TKVXAO::RoutesKept;
    const int64_t shapesBefore = TKVXResultTables::ShapeAnswersKept;
    const Seen seen = PlayBetweenChanges(*other, changes, texts, 4, [&](const std::string& sql, size_t turn) {
        const int32_t i = static_cast<int32_t>(rng.Next() % 130);
        AsBefore(true);
        const std::string before = Run(sql, i);
        AsBefore(false);
        // Twice, so that the second run takes what the first noted.
        Run(sql, i);
        std::string check;
        const std::string now = Run(sql, i, &check);
        EXPECT_EQ(now, before) << sql << " (turn " << turn << ", i " << i << ")";
        if (now.rfind("error", 0) != 0) {
            EXPECT_EQ(check, "") << sql << " (turn " << turn << ")";
        }
        return now;
    });
    EXPECT_GT(TKVXAO::RoutesKept - routesBefore, 100);
    EXPECT_GT(TKVXResultTables::ShapeAnswersKept - shapesBefore, 100);
    EXPECT_GT(seen.rows, 500u);
    EXPECT_GT(seen.errors, 5u);
    kept_.clear();
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
}

} // namespace
