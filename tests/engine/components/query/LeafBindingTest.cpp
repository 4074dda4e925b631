// A kept plan's table leaf that opens its kept cursor again under definitions it proves the same
// keeps its columns' check and its filter bound from the run before, and its cursor's range walk
// object made as new, against the leaf that checks and binds at every run and whose search makes
// its walk anew (TKVXAOTable::ReadyLeafEveryRun); its kept filter's record buffer left to the
// cursor's reads (TKVXAOTable::SetKeptFilterRecordEveryRun); and its kept filter's constants
// left in the form they had where the parameters were written in place, against preparing them
// at every run (TKVXAOTable::PrepareKeptFilterEveryRun; a wide text compared with an ANSI column
// is where preparing tells). Filtered SELECTs of one table, each through a query prepared once
// and run again and again, the kept way and each former way in turn; between turns another
// process changes rows and indexes, adds, drops and reorders columns, and makes the table again
// with other types. Every way gives the same column names, types and sizes, rows and errors, and
// the first run after each change is the kept way's.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/sql/plan/KVXAOTable.h"
#include "support/ChildProcess.h"
#include "support/SplitMix.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class LeafBindingTest : public DataSetTest {
protected:
    LeafBindingTest() : DataSetTest("leaf-binding") {}
    ~LeafBindingTest() override {
        for (bool* former : kFormerWays) *former = false;
    }

    // The switches of the former ways, each compared with the kept way.
    static inline bool* const kFormerWays[] = {&TKVXAOTable::ReadyLeafEveryRun,
                                               &TKVXAOTable::SetKeptFilterRecordEveryRun,
                                               &TKVXAOTable::PrepareKeptFilterEveryRun};

    // The query kept for the text, run once with these parameter values (`s` also given as a
    // wide text to :w, and as a wide text of a capital, its digit and a letter beyond ASCII to
    // :v) the former way `former` switches on (nil: the kept way): its transcript.
    std::string Run(const std::string& sql, int32_t i, const std::string& s, bool* former) {
        if (former) *former = true;
        const std::string out = RunKept(kept_, sql, [&](TKVXQuery& q) {
            BindIS(q, i, s);
            if (fw::TParam* p = q.Params().FindParam("w")) p->SetAsWideString(std::u16string(s.begin(), s.end()));
            if (fw::TParam* p = q.Params().FindParam("v"))
                p->SetAsWideString(u"S" + std::u16string(s.begin() + 1, s.end()) + u"\u00e4");
        });
        if (former) *former = false;
        return out;
    }

    std::map<std::string, std::unique_ptr<TKVXQuery>> kept_;
};

const std::vector<std::string> kTexts = {
    "select S from T where I = :i",
    "select I, S, F from T where I = :i",
    "select F, I from T where i > :i and s = :s",
    "select * from T where T.S = :w",
    "select I from T where S < :v and I < :i",
    "select S as NAME, I from T where F < :i",
    "select I from T where S <> :s and I between :i and :i + 9 order by I desc",
    "select S, F from T where S like 's1%' and I < :i",
};

TEST_F(LeafBindingTest, KeptFilterBindingAndColumnsGiveWhatBindingEveryRunGivesWhileAnotherProcessChangesTheTable) {
    ASSERT_NO_FATAL_FAILURE(MakeKeyedTableT(file_, 200));
    // Each turn of the other process changes T; the kept leaf must notice each structure change.
    const std::vector<std::string> changes = {
        "update T set S = 's1x' where I < 40",
        "create index TS on T (S)",
        "alter table T add (D integer default 7)",
        "alter table T drop column F",
        "alter table T add (F float default 2.5)",
        "drop index T.TS",
        "drop table T",
        // The same names in another order, I a text now: a binding kept from before reads the
        // wrong bytes.
        "create table T (S varchar(4), F integer, I varchar(6))",
        "insert into T (S, F, I) values ('s1', 3, '12')",
        "insert into T (S, F, I) values ('s2', -4, '7')",
        "create index TI on T (I)",
        "drop table T",
        // The first shape again, made anew.
        "create table T (I integer, S varchar(10), F float)",
        "insert into T (I, S, F) values (5, 's1', 1.5)",
        "insert into T (I, S, F) values (50, 's2', 0.5)",
        "create unique index TI on T (I)",
    };
    auto other = StartChanging(file_, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file_, "mine");
    quortest::SplitMix rng(17);
    const int64_t bindingsBefore = TKVXAOTable::FilterBindingsKept;
    const int64_t checksBefore = TKVXAOTable::ColumnChecksKept;
    const int64_t walksBefore = TKVXAOTable::RangeWalksKept;
    const int64_t formsBefore = TKVXAOTable::KeptFilterFormsLeft;
    const Seen seen = PlayBetweenChanges(*other, changes, kTexts, 4, [&](const std::string& sql, size_t turn) {
        const int32_t i = static_cast<int32_t>(rng.Next() % 220);
        const std::string s = "s" + std::to_string(rng.Next() % 8);
        // The kept way first: after a change it runs on what the last turn left.
        const std::string now = Run(sql, i, s, nullptr);
        for (bool* former : kFormerWays) {
            EXPECT_EQ(Run(sql, i, s, former), now) << sql << " (turn " << turn << ", i " << i << ", s " << s << ")";
            EXPECT_EQ(Run(sql, i, s, nullptr), now) << sql << " (turn " << turn << ")";
        }
        return now;
    });
    // The kept way ran (else the comparison shows nothing), and so did the errors' side.
    EXPECT_GT(TKVXAOTable::FilterBindingsKept - bindingsBefore, 300);
    EXPECT_GT(TKVXAOTable::ColumnChecksKept - checksBefore, 300);
    EXPECT_GT(TKVXAOTable::RangeWalksKept - walksBefore, 100);
    EXPECT_GT(TKVXAOTable::KeptFilterFormsLeft - formsBefore, 100);
    EXPECT_GT(seen.rows, 1500u);
    EXPECT_GT(seen.errors, 5u);
    EXPECT_EQ(other->Finish(), 0);
    kept_.clear();
    database->Close();
}

} // namespace
