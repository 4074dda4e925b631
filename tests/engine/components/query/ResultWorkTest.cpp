// A SELECT's per-run plan and result work (column lists lent instead of allocated, result tables'
// bitmaps kept, routes noting only joins as operators that may null a value, child columns linked
// in place) against the way before, through query components on a shared file: random SELECTs of
// every shape (one table, joins, grouping, set operations, ORDER BY, DISTINCT, expressions,
// aliases and names that clash, TOP, sub-selects, errors) run both ways, each twice through one
// prepared query so that kept result tables and cached texts are used again, must give the same
// column names, types, sizes and rows in the same order, and the same errors. Another process
// alters a table's columns between runs of the same prepared texts: the select lists are resolved
// against the new columns both ways.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/sql/plan/KVXAO.h"
#include "support/ChildProcess.h"
#include "support/SplitMix.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class ResultWorkTest : public DataSetTest {
protected:
    ResultWorkTest() : DataSetTest("result-work") {}
    ~ResultWorkTest() override { TKVXAO::ResultWorkAsBefore = false; }

    // The query kept for the text (prepared once, so that its statement stays cached), run once:
    // its transcript with the record count.
    std::string RunKept(const std::string& sql) {
        std::string error;
        TKVXQuery* q = KeptQuery(kept_, sql, error);
        if (!q) return error;
        // A column without a name is given a random one: the same either way but for its number.
        static const std::regex randomName("Expr[0-9]+");
        return std::regex_replace(QueryTranscript(*q, true, file_), randomName, "Expr#");
    }

    // The text run the way before and the new way, twice each, alternately (a result table one
    // way left is taken by the other): all four transcripts equal. The transcript.
    std::string Compare(const std::string& sql) {
        std::string first;
        for (int run = 0; run < 4; ++run) {
            TKVXAO::ResultWorkAsBefore = run % 2 == 0;
            const std::string out = RunKept(sql);
            if (run == 0) first = out;
            else EXPECT_EQ(out, first) << sql << " (run " << run << ")";
        }
        TKVXAO::ResultWorkAsBefore = false;
        return first;
    }

    std::map<std::string, std::unique_ptr<TKVXQuery>> kept_;
};

std::string N(quortest::SplitMix& rng, uint64_t below) { return std::to_string(rng.Next() % below); }

// Random SELECTs over H (ID, M, S, F) and L (ID, HID, Q, S).
std::vector<std::string> Queries(quortest::SplitMix& rng) {
    const std::string m = N(rng, 5), q = N(rng, 9), id = N(rng, 60);
    return {
        "select S from H where ID = " + id,
        "select * from H where ID = " + id,
        "select * from H",
        "select ID, S as NAME, F from H where M > " + m + " order by S, ID",
        "select S, ID from H where S = 's" + N(rng, 6) + "' order by ID desc",
        "select ID as S, S from H where ID < " + id,
        "select S as ID, ID as S from H order by 1",
        "select ID, ID, S from H where M = " + m,
        "select H.*, L.* from H join L on H.ID = L.HID where L.Q < " + q,
        "select H.S, L.S, L.ID from H, L where H.ID = L.HID and H.M = " + m + " order by L.ID",
        "select a.ID, b.ID, a.S from L a join L b on a.Q = b.Q where a.ID < 25 order by a.ID, b.ID",
        "select * from H left outer join L on H.ID = L.HID and L.Q > " + q,
        "select M, count(*) as N, sum(F) from H group by M",
        "select H.M, sum(L.Q) as SQ from H join L on H.ID = L.HID group by H.M order by SQ desc",
        "select count(*) from L where Q = " + q,
        "select distinct S from L order by S",
        "select distinct H.S, L.Q from H join L on H.ID = L.HID",
        "select S, F from H union select S, Q from L",
        "select S from H where M = " + m + " union all select S from L where Q = " + q,
        "select ID, M * 2 + 1 as DOUBLED, S + 'x' as SX from H where ID < " + id,
        "select ID, (select count(*) from L where L.HID = H.ID) as LINES from H where M = " + m,
        "select top 5 ID, S from L order by ID desc",
        "select ID from H where ID in (select HID from L where Q = " + q + ")",
        "select X from H",
        "select H.ID from H join L on H.ID = L.HID where Z = 1",
        "select ID, S from H where ID = :p",
    };
}

TEST_F(ResultWorkTest, SelectsGiveWhatTheUnchangedPathGives) {
    auto setup = OpenDatabase(file_, "mine");
    ASSERT_EQ(Exec("mine", "create table H (ID integer, M integer, S varchar(8), F float)"), "");
    ASSERT_EQ(Exec("mine", "create unique index HID on H (ID)"), "");
    ASSERT_EQ(Exec("mine", "create table L (ID integer, HID integer, Q integer, S varchar(8))"), "");
    quortest::SplitMix rng(45);
    auto maybe = [&](const std::string& value) { return rng.Next() % 7 == 0 ? std::string("NULL") : value; };
    for (int32_t i = 0; i < 60; ++i)
        ASSERT_EQ(Exec("mine", "insert into H (ID, M, S, F) values (" + std::to_string(i) + ", " + maybe(N(rng, 5)) +
                                   ", " + maybe("'s" + N(rng, 6) + "'") + ", " + maybe(N(rng, 1000) + ".5") + ")"),
                  "");
    for (int32_t i = 0; i < 150; ++i)
        ASSERT_EQ(Exec("mine", "insert into L (ID, HID, Q, S) values (" + std::to_string(i) + ", " + maybe(N(rng, 70)) +
                                   ", " + maybe(N(rng, 9)) + ", " + maybe("'s" + N(rng, 6) + "'") + ")"),
                  "");
    size_t rows = 0, errors = 0;
    for (int round = 0; round < 3; ++round)
        for (const std::string& sql : Queries(rng)) {
            const std::string out = Compare(sql);
            rows += static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
            errors += out.rfind("error", 0) == 0 ? 1 : 0;
        }
    // The queries did what they are meant to: rows to compare, and statements refused.
    EXPECT_GT(rows, 1000u);
    EXPECT_GE(errors, 6u);
    kept_.clear();
    setup->Close();
}

TEST_F(ResultWorkTest, SelectListsFollowColumnsAnotherProcessAlters) {
    auto setup = OpenDatabase(file_, "setup");
    ASSERT_EQ(Exec("setup", "create table T (A integer, B varchar(6), C float)"), "");
    for (int32_t i = 0; i < 8; ++i)
        ASSERT_EQ(Exec("setup", "insert into T (A, B, C) values (" + std::to_string(i) + ", 'b" + std::to_string(i % 3) +
                                    "', " + std::to_string(i) + ".5)"),
                  "");
    setup->Close();
    // Each turn of the other process changes T's columns.
    const std::vector<std::string> alters = {
        "alter table T add (D integer default 7)",
        "alter table T drop column C",
        "alter table T add (C varchar(4))",
        "drop table T",
        "create table T (C integer, B varchar(9), A varchar(3))",
        "insert into T (C, B, A) values (1, 'long text', 'a')",
        "alter table T drop column B",
        "alter table T add (B integer)",
    };
    auto other = StartOtherWorkstation(file_, [&](int32_t n) -> int32_t {
        return Exec("other", alters[static_cast<size_t>(n)]).empty() ? 0 : 1;
    });
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file_, "mine");
    const std::vector<std::string> texts = {
        "select * from T",
        "select A, B as X, T.* from T order by A",
        "select B, count(*) as N from T group by B",
        "select distinct B from T",
        "select A from T where A is not null union select B from T",
        "select * from T where B = 'b1'",
    };
    std::map<std::string, std::string> seen;
    size_t changed = 0;
    for (size_t turn = 0; turn <= alters.size(); ++turn) {
        for (const std::string& sql : texts) {
            const std::string out = Compare(sql);
            const std::string header = out.substr(0, out.find('\n'));
            if (seen.count(sql) && seen[sql] != header) ++changed;
            seen[sql] = header;
        }
        if (turn < alters.size()) {
            EXPECT_EQ(other->Ask(static_cast<int32_t>(turn)), 0) << alters[turn];
        }
    }
    // The columns the texts showed changed with the table's (or the statement came to fail).
    EXPECT_GT(changed, alters.size());
    EXPECT_NE(seen["select * from T"].find("A:"), std::string::npos);
    EXPECT_EQ(seen["select * from T"].find("C:"), 0u) << seen["select * from T"];
    kept_.clear();
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
}

} // namespace
