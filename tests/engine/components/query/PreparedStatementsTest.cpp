// Statements run through the database component's statement cache (tokens of texts run before,
// parsed INSERT ... VALUES statements run again with new parameter values, and copies of parsed
// SELECTs, UPDATEs and DELETEs run at each run) against the same statements scanned and parsed afresh at every run. One random script through query components
// (a new query object per call, values as parameters of every type, null or not, and of kinds
// that change from one run of a text to the next) is played twice on fresh files, with the cache
// and without it. Between statements a second process, and at times this connection, adds and
// drops columns and indexes, drops the table and makes it again in another column order, and
// inserts rows. Both plays must give the same transcript: column names, types and rows of every
// SELECT, the rows affected of every change, and every error's message.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/components/query/KVXQueryContext.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/sql/statements/KVXSQLData.h"
#include "engine/storage/disktable/KVXBloblessDelete.h"
#include "engine/storage/index/KVXBTreeIndex.h"
#include "engine/storage/index/KVXKeyBytesAlike.h"
#include "engine/storage/tabledata/KVXBaseEngineConstraints.h"
#include "engine/storage/tables/KVXBaseEngineFields.h"
#include "support/ChildProcess.h"
#include "support/SplitMix.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace dstest;

namespace {

// The kinds a parameter's value takes.
enum class Kind : int32_t {
    Integer,
    Float,
    String,
    LongString,
    Empty,
    Boolean,
    Date,
    DateTime,
    Currency,
    Blob,
    NullInteger,
    NullString,
    NullDate,
    Unassigned,
    Count
};

struct Param {
    std::string name;
    Kind kind;
    int32_t value;
};

struct Step {
    std::string sql;
    std::vector<Param> params;
    bool other = false;
    // A SELECT left open while the same text runs through another query object with these
    // values, then read: a copy of a kept statement must not share its values with another run.
    std::vector<Param> meanwhile = {};
    // Which of the query objects kept for the text runs it (when queries are kept).
    int component = 0;
};

// The kind a parameter usually takes (most runs of a text keep their kinds, so that the cache
// answers), now and then another.
Kind NaturalKind(const std::string& name) {
    if (name == "f") return Kind::Float;
    if (name == "s") return Kind::String;
    if (name == "l") return Kind::Boolean;
    if (name == "d") return Kind::Date;
    if (name == "c") return Kind::Currency;
    if (name == "b") return Kind::Blob;
    return Kind::Integer;
}

std::vector<Step> MakeScript(uint64_t seed, int count) {
    quortest::SplitMix rng(seed);
    auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
    const std::vector<std::string> inserts = {
        "insert into T (I, F, S, L, D, C) values (:i, :f, :s, :l, :d, :c)",
        "insert into T values (:i, :f, :s, :l, :d, :c, :b)",
        "insert into T (S, I) values (:s, :s)",
        "insert into T (I, S) values (?, ?)",
        "insert into T (I, S, F) values (:i, 'lit', NULL)",
        "insert into T (I, F) values (:i, :f + 1)",
        "insert into T (I, B) values (:i, :b)",
        "insert into T (I, X) values (:i, :i)",
        "insert into T (I, S) values (:i, :s); insert into T (I) values (:i)",
        "insert into T (I, L) values (:i, :l)",
    };
    const std::vector<std::string> others = {
        "select * from T where I = :i order by I, S",
        "select :s as P, I from T where I < :i order by I, S",
        "select I, S from T where S like :s order by I, S",
        "select count(*) as N from T where L = :l",
        "select I, F + :f as Z from T order by I, F",
        "select I, D from T where D < :d order by I, D",
        "select I, C from T where C > :c order by I, C",
        "update T set S = :s where I = :i",
        "delete from T where I = :i",
    };
    const std::vector<std::string> structures = {
        "alter table T add (X integer default 5)",
        "alter table T drop column X",
        "create index TI on T (I)",
        "drop index T.TI",
        "create index TS on T (S)",
        "drop index T.TS",
        "drop table T",
        "drop table T",
        "create table T (I integer, F float, S varchar(12), L boolean, D date, C currency, B blob)",
        "create table T (S varchar(12), I integer, D date, F float, C currency, L boolean, B blob)",
    };
    // First the same texts with a parameter null, not null, and null again: a null parameter is
    // the NULL literal to the parser, so "F + :f" does not parse then.
    std::vector<Step> script;
    for (const Kind k : {Kind::NullInteger, Kind::Float, Kind::NullString}) {
        script.push_back({"select I, F + :f as Z from T order by I, F", {{"f", k, 3}}});
        script.push_back({"insert into T (I, S) values (:i, :s)", {{"i", Kind::Integer, 7}, {"s", k, 4}}});
    }
    for (int i = 0; i < count; ++i) {
        Step step;
        const int32_t kind = pick(100);
        if (kind < 55) {
            step.sql = inserts[static_cast<size_t>(pick(inserts.size()))];
            step.other = pick(6) == 0;
        } else if (kind < 85) {
            step.sql = others[static_cast<size_t>(pick(others.size()))];
        } else {
            step.sql = structures[static_cast<size_t>(pick(structures.size()))];
            step.other = pick(2) == 0;
        }
        for (const char* name : {"i", "f", "s", "l", "d", "c", "b"}) {
            if (step.sql.find(std::string(":") + name) == std::string::npos) continue;
            // Mostly its own kind; now and then null (a null parameter parses as NULL), or any kind.
            const int32_t roll = pick(100);
            const Kind k = roll < 8    ? static_cast<Kind>(static_cast<int32_t>(Kind::NullInteger) + pick(3))
                           : roll < 18 ? static_cast<Kind>(pick(static_cast<uint64_t>(Kind::Count)))
                                       : NaturalKind(name);
            step.params.push_back({name, k, pick(40)});
        }
        for (size_t at = step.sql.find('?'); at != std::string::npos; at = step.sql.find('?', at + 1)) {
            const Kind k = pick(3) == 0 ? static_cast<Kind>(pick(static_cast<uint64_t>(Kind::Count))) : Kind::Integer;
            step.params.push_back({"", k, pick(40)});
        }
        script.push_back(step);
        // A dropped table comes back at once, in one of two column orders, by either process.
        if (step.sql == "drop table T") {
            Step again;
            again.sql = structures[static_cast<size_t>(8 + pick(2))];
            again.other = pick(2) == 0;
            script.push_back(again);
        }
    }
    return script;
}

// Picks the kinds of the parameters `sql` names, as MakeScript does.
std::vector<Param> PickParams(const std::string& sql, quortest::SplitMix& rng) {
    auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
    std::vector<Param> params;
    for (const char* name : {"i", "f", "s", "l", "d", "c", "b"}) {
        if (sql.find(std::string(":") + name) == std::string::npos) continue;
        const int32_t roll = pick(100);
        const Kind k = roll < 10   ? static_cast<Kind>(static_cast<int32_t>(Kind::NullInteger) + pick(3))
                       : roll < 18 ? static_cast<Kind>(pick(static_cast<uint64_t>(Kind::Count)))
                                   : NaturalKind(name);
        params.push_back({name, k, pick(40)});
    }
    return params;
}

// Adds a step to a script; a dropped table comes back at once, in one of two column orders, by
// either process.
void PushWithRemake(std::vector<Step>& script, const Step& step, quortest::SplitMix& rng) {
    static const char* const remakes[] = {
        "create table T (I integer, F float, S varchar(12), L boolean, D date, C currency, B blob)",
        "create table T (S varchar(12), I integer, D date, F float, C currency, L boolean, B blob)",
        "create table U (K integer, N varchar(10), Q float)",
        "create table U (N varchar(10), Q float, K integer)",
    };
    script.push_back(step);
    if (step.sql.rfind("drop table ", 0) != 0) return;
    Step again;
    again.sql = remakes[(step.sql == "drop table T" ? 0 : 2) + rng.Next() % 2];
    again.other = rng.Next() % 2 == 0;
    script.push_back(again);
}

// SELECTs of many shapes over T and a second table U, between inserts and changes of both
// tables' structure (by this process or the other one).
std::vector<Step> MakeSelectScript(uint64_t seed, int count) {
    quortest::SplitMix rng(seed);
    auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
    const std::vector<std::string> selects = {
        "select * from T where I = :i order by I, S",
        "select I, S from T where I between :i and :i + 5 and S is not null order by S desc, I",
        "select distinct S from T where F > :f order by S",
        "select top 3 I, S from T where S >= :s order by I desc, S",
        "select top 2, 1 I from T order by I, S",
        "select T.I, U.N, U.Q from T join U on T.I = U.K where U.Q < :f order by T.I, U.N, U.Q",
        "select T.I, U.N from T left join U on T.I = U.K and U.N <> :s order by T.I, U.N",
        "select T.I, U.N from T, U where T.I = U.K and T.S = :s order by 1, 2",
        "select U.N, count(*) as Cnt, sum(T.F) as Total from T inner join U on U.K = T.I group by U.N "
        "having count(*) > :i order by U.N",
        "select S, count(*) as Cnt, max(I) as Hi from T group by S having max(I) > :i order by S",
        "select I, case when I > :i then 'big' when S = :s then 'same' else S end as W from T order by I, S",
        "select I, cast(F as integer) as FI, S || '-' || :s as J from T where I < :i order by I, F, S",
        "select I from T where I < :i union select K from U where K > :i order by 1",
        "select I, S from T where I > :i union all select K, N from U where N = :s order by 1, 2",
        "select I from T except select K from U order by 1",
        "select I from T intersect select K from U where Q > :f order by 1",
        "select D.I, D.S from (select I, S from T where I > :i) D order by D.I, D.S",
        "select I from T where I in (select K from U where N = :s) order by I",
        "select I, (select count(*) from U where U.K = T.I) as Cnt from T order by I, S",
        "select I, S from T where exists (select * from U where U.K = T.I and U.Q > :f) order by I, S",
        "select count(*) as N, min(D) as Lo from T where L = :l or D < :d",
        "select I, C from T where C > :c and B is null order by I, C",
        "select X, I from T order by I",
        "select I from T where S like :s order by I, S",
        "select I from T where S = :s and I = :i",
        "select I, F * :f as Z from T where F + :f > 2 order by I, F",
        "select U.N, T.S from U right join T on T.I = U.K where T.I < :i order by T.S, U.N",
        "select I, lower(S) as LS, upper(:s) as US, substring(S from 1 for 2) as P from T order by I, S",
        "select I from T where I = :i order by Z",
        "select I from NOTHERE where I = :i",
    };
    const std::vector<std::string> changes = {
        "insert into T (I, F, S, L, D, C) values (:i, :f, :s, :l, :d, :c)",
        "insert into U (K, N, Q) values (:i, :s, :f)",
        "update T set S = :s where I = :i",
        "delete from U where K = :i",
    };
    const std::vector<std::string> structures = {
        "alter table T add (X integer default 5)",
        "alter table T drop column X",
        "create index TI on T (I)",
        "drop index T.TI",
        "create index UK on U (K)",
        "drop index U.UK",
        "alter table U add (Q2 float)",
        "alter table U drop column Q2",
        "drop table T",
        "drop table U",
    };
    std::vector<Step> script;
    for (int i = 0; i < count; ++i) {
        Step step;
        const int32_t kind = pick(100);
        if (kind < 60) {
            step.sql = selects[static_cast<size_t>(pick(selects.size()))];
            if (pick(8) == 0) step.meanwhile = PickParams(step.sql, rng);
        } else if (kind < 90) {
            step.sql = changes[static_cast<size_t>(pick(changes.size()))];
            step.other = pick(3) == 0;
        } else {
            step.sql = structures[static_cast<size_t>(pick(structures.size()))];
            step.other = pick(2) == 0;
        }
        step.params = PickParams(step.sql, rng);
        PushWithRemake(script, step, rng);
    }
    return script;
}

// UPDATEs and DELETEs of many shapes (each run of a text runs a copy of its kept parse), between
// inserts by the other process, reads of the whole table, and changes of both tables' structure
// (by this process or the other one). Sub-selects in their expressions are parsed at every run.
std::vector<Step> MakeChangeScript(uint64_t seed, int count) {
    quortest::SplitMix rng(seed);
    auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
    const std::vector<std::string> changes = {
        "update T set S = :s where I = :i",
        "update T set F = F + :f, S = S || :s where I < :i",
        "update T set S = :s",
        "update T set T.S = :s where I = :i",
        "update T A set S = :s where A.I = :i",
        "update T set C = C * 2, D = :d where L = :l",
        "update T set I = I + 100 where I between :i and :i + 5",
        "update T set X = :i where I = :i",
        "update T set S = case when I > :i then 'big' else S end where F > :f",
        "update T set S = upper(S) where S like :s",
        "update T set B = :b, L = not L where I <> :i",
        "update T set F = cast(:i as float) / 2, C = :c where I >= :i and S is not null",
        "update T set S = ? where I = ?",
        "update T set S = :s where Z = :i",
        "update T set S = 'x' where I = :i and I = :i",
        "update T set S = (select max(N) from U where U.K = T.I) where I < :i",
        "update NOTHERE set S = :s where I = :i",
        "update T set I = :s where I = :i",
        "delete from T where I = :i",
        "delete from T where I > :i and S is null",
        "delete from T where S like :s",
        "delete from T A where A.I < :i",
        "delete from T where D < :d or C > :c",
        "delete from T where L = :l and I > :i",
        "delete from T where F + :f > 30",
        "delete from T where X = :i",
        "delete from U where K in (select I from T where S = :s)",
        "delete from U where K = :i",
        "delete from U",
        "delete from NOTHERE where I = :i",
    };
    const std::vector<std::string> inserts = {
        "insert into T (I, F, S, L, D, C) values (:i, :f, :s, :l, :d, :c)",
        "insert into U (K, N, Q) values (:i, :s, :f)",
    };
    const std::vector<std::string> structures = {
        "alter table T add (X integer default 5)",
        "alter table T drop column X",
        "create index TI on T (I)",
        "drop index T.TI",
        "create index TS on T (S)",
        "drop index T.TS",
        "create index UK on U (K)",
        "drop index U.UK",
        "drop table T",
        "drop table U",
    };
    std::vector<Step> script;
    for (int i = 0; i < count; ++i) {
        Step step;
        const int32_t kind = pick(100);
        if (kind < 50) {
            step.sql = changes[static_cast<size_t>(pick(changes.size()))];
            step.other = pick(5) == 0;
        } else if (kind < 82) {
            // Rows come from the other process, so that this one's kept statements are changes.
            step.sql = inserts[static_cast<size_t>(pick(inserts.size()))];
            step.other = true;
        } else if (kind < 92) {
            step.sql = "select * from T order by I, S, F, D, C";
        } else {
            step.sql = structures[static_cast<size_t>(pick(structures.size()))];
            step.other = pick(2) == 0;
        }
        step.params = PickParams(step.sql, rng);
        for (size_t at = step.sql.find('?'); at != std::string::npos; at = step.sql.find('?', at + 1)) {
            const Kind k = pick(3) == 0 ? static_cast<Kind>(pick(static_cast<uint64_t>(Kind::Count))) : Kind::Integer;
            step.params.push_back({"", k, pick(40)});
        }
        PushWithRemake(script, step, rng);
    }
    return script;
}

void SetParam(fw::TParam& p, Kind kind, int32_t value) {
    switch (kind) {
    case Kind::Integer: p.SetAsInteger(value); break;
    case Kind::Float: p.SetAsFloat(value + 0.25); break;
    case Kind::String: p.SetAsString("s" + std::to_string(value % 7)); break;
    case Kind::LongString: p.SetAsString("a text longer than twelve " + std::to_string(value)); break;
    case Kind::Empty: p.SetAsString(""); break;
    case Kind::Boolean: p.SetAsBoolean(value % 2 == 0); break;
    case Kind::Date: p.SetAsDate(45000 + value); break;
    case Kind::DateTime: p.SetAsDateTime(45000 + value + 0.5); break;
    case Kind::Currency: p.SetAsCurrency(fw::Currency::FromDouble(value * 1.5)); break;
    case Kind::Blob: p.SetAsBlob(std::string("b\0y", 3) + std::to_string(value)); break;
    case Kind::NullInteger:
        p.SetDataType(fw::ftInteger);
        p.Clear();
        break;
    case Kind::NullString:
        p.SetDataType(fw::ftString);
        p.Clear();
        break;
    case Kind::NullDate:
        p.SetDataType(fw::ftDate);
        p.Clear();
        break;
    default: break; // left without a value or a type
    }
}

class PreparedStatementsTest : public DataSetTest {
protected:
    PreparedStatementsTest() : DataSetTest("prepared-statements") {}
    ~PreparedStatementsTest() override {
        TKVXStatementCache::Bypass = false;
        TKVXSQLDataChange::ReadEveryRowAgain = false;
        TKVXQuery::FillParamsThroughCopies = false;
        TKVXSQLProcessor::BuildKeyEveryRun = false;
        TKVXSQLProcessor::TakeByHandle = true;
        TKVXSQLProcessor::CopyEveryRun = false;
        TKVXSQLProcessor::CopyInsteadOfLending = false;
        TKVXSQLSelect::RenewItemsEveryRun = false;
    }

    // A new query object over the text with the parameters set.
    std::unique_ptr<TKVXQuery> NewQuery(const std::string& databaseName, const std::string& sql,
                                        const std::vector<Param>& params) {
        auto q = std::make_unique<TKVXQuery>(&owner_);
        q->SetDatabaseName(databaseName);
        q->SetSQLText(sql);
        size_t question = 0;
        for (const Param& p : params) {
            // A "?" is a parameter of the query only where the query's parameter parser made one.
            if (p.name.empty() && static_cast<int>(question) >= q->Params().Count()) continue;
            fw::TParam* param = p.name.empty() ? q->Params().Items(static_cast<int>(question++)) : q->ParamByName(p.name);
            SetParam(*param, p.kind, p.value);
        }
        return q;
    }

    // Runs one statement through a new query object; its outcome as text. A step with values
    // `meanwhile` opens its SELECT, runs the same text with those values through another query
    // object, and only then reads its own result.
    std::string Run(const std::string& databaseName, const Step& step, const std::string& file) {
        if (keepQueries_ && databaseName == "mine") return RunKept(step, file);
        std::unique_ptr<TKVXQuery> q = NewQuery(databaseName, step.sql, step.params);
        if (step.meanwhile.empty()) return QueryTranscript(*q, step.sql.rfind("select", 0) == 0, file);
        std::string opened = "opened";
        try {
            q->Open();
        } catch (const std::exception& e) {
            opened = std::string("error ") + e.what();
        }
        std::unique_ptr<TKVXQuery> second = NewQuery(databaseName, step.sql, step.meanwhile);
        const std::string meanwhile = QueryTranscript(*second, true, file);
        if (opened != "opened") return opened + "\nmeanwhile " + meanwhile;
        return QueryTranscript(*q, true, file) + "\nmeanwhile " + meanwhile;
    }

    // Runs one statement of this process through the query object kept for its text (prepared
    // when first made, so that its processor stays), with the step's values set on it.
    std::string RunKept(const Step& step, const std::string& file) {
        std::unique_ptr<TKVXQuery>& q = kept_[step.sql + "#" + std::to_string(step.component)];
        if (!q) {
            q = NewQuery("mine", step.sql, {});
            q->Prepare();
        }
        size_t question = 0;
        for (const Param& p : step.params) {
            if (p.name.empty() && static_cast<int>(question) >= q->Params().Count()) continue;
            fw::TParam* param = p.name.empty() ? q->Params().Items(static_cast<int>(question++)) : q->ParamByName(p.name);
            SetParam(*param, p.kind, p.value);
        }
        const bool select = step.sql.rfind("select", 0) == 0;
        if (step.meanwhile.empty()) return QueryTranscript(*q, select, file);
        std::string opened = "opened";
        try {
            q->Open();
        } catch (const std::exception& e) {
            opened = std::string("error ") + e.what();
        }
        std::unique_ptr<TKVXQuery> second = NewQuery("mine", step.sql, step.meanwhile);
        const std::string meanwhile = QueryTranscript(*second, true, file);
        if (opened != "opened") return opened + "\nmeanwhile " + meanwhile;
        return QueryTranscript(*q, true, file) + "\nmeanwhile " + meanwhile;
    }

    // Plays the script on a fresh file: the transcript of this process's statements and of the
    // other process's outcomes.
    std::vector<std::string> Play(const std::vector<Step>& script, bool cached, const std::string& fileName,
                                  size_t& scanHits, size_t& statementHits) {
        TKVXStatementCache::Bypass = !cached;
        const std::string file = Path(fileName);
        comptest::MakeDatabase(file);
        {
            auto setup = OpenDatabase(file, "setup");
            Run("setup", Step{"create table T (I integer, F float, S varchar(12), L boolean, D date, C currency, B blob)", {}},
                file);
            Run("setup", Step{"create table U (K integer, N varchar(10), Q float)", {}}, file);
            setup->Close();
        }
        return PlayBesideOther(
            file, script, [&](const std::string& name, const Step& step) { return Run(name, step, file); },
            [&](TKVXDatabase& database, std::vector<std::string>& transcript) {
                transcript.push_back(Run("mine", Step{"select * from T order by I, S, F, D, C", {}}, file));
                scanHits = database.StatementCache().Scans.Hits();
                statementHits = database.StatementCache().StatementHits();
                kept_.clear();
            });
    }

    // The script played with the cache (its transcript and hits in the out parameters) and
    // without it: the two transcripts must agree, and without the cache nothing was kept.
    void PlayBothWays(const std::vector<Step>& script, const std::string& name, std::vector<std::string>& cached,
                      size_t& scanHits, size_t& statementHits) {
        size_t freshScanHits = 0, freshStatementHits = 0;
        cached = Play(script, true, name + "-cached.kvx", scanHits, statementHits);
        const std::vector<std::string> fresh =
            Play(script, false, name + "-fresh.kvx", freshScanHits, freshStatementHits);
        EXPECT_EQ(freshScanHits + freshStatementHits, 0u);
        ASSERT_TRUE(dstest::SameTranscripts(cached, fresh));
    }

    // This process's statements run through one prepared query object per text.
    bool keepQueries_ = false;
    std::map<std::string, std::unique_ptr<TKVXQuery>> kept_;
};

TEST_F(PreparedStatementsTest, CachedStatementsGiveWhatFreshlyParsedOnesGive) {
    for (uint64_t seed : {21u, 22u, 23u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Step> script = MakeScript(seed, 300);
        size_t scanHits = 0, statementHits = 0;
        std::vector<std::string> cached;
        ASSERT_NO_FATAL_FAILURE(
            PlayBothWays(script, "statements-" + std::to_string(seed), cached, scanHits, statementHits));
        // The cache answered (a kept statement's run scans nothing), and without it nothing did.
        EXPECT_GT(scanHits + statementHits, script.size() / 2);
        EXPECT_GT(statementHits, script.size() / 12);
        // The script did what it is meant to: rows inserted and read, and statements refused.
        size_t rows = 0, errors = 0, inserted = 0;
        for (const std::string& line : cached) {
            if (line.find("|\n") != std::string::npos) ++rows;
            if (line.find("\nerror ") != std::string::npos) ++errors;
            if (line.rfind("insert", 0) == 0 && line.find("\nrows 1") != std::string::npos) ++inserted;
        }
        EXPECT_NE(cached[0].find("\nerror "), std::string::npos) << cached[0];
        EXPECT_EQ(cached[2].find("\nerror "), std::string::npos) << cached[2];
        EXPECT_NE(cached[4].find("\nerror "), std::string::npos) << cached[4];
        EXPECT_GT(rows, 20u);
        EXPECT_GT(errors, 20u);
        EXPECT_GT(inserted, 30u);
    }
}

// A case of the tests that play every script kind: its name and its steps.
struct ScriptCase {
    const char* name;
    std::vector<Step> script;
};

// The inserts, selects and changes scripts of seeds `seed`, `seed` + 1 and `seed` + 2, of the
// given lengths.
std::vector<ScriptCase> ThreeScripts(uint64_t seed, int inserts, int selects, int changes) {
    std::vector<ScriptCase> cases;
    cases.push_back({"inserts", MakeScript(seed, inserts)});
    cases.push_back({"selects", MakeSelectScript(seed + 1, selects)});
    cases.push_back({"changes", MakeChangeScript(seed + 2, changes)});
    return cases;
}

} // namespace

namespace {

TEST_F(PreparedStatementsTest, CopiedSelectsGiveWhatFreshlyParsedOnesGive) {
    for (uint64_t seed : {31u, 32u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Step> script = MakeSelectScript(seed, 320);
        size_t scanHits = 0, statementHits = 0;
        std::vector<std::string> cached;
        ASSERT_NO_FATAL_FAILURE(
            PlayBothWays(script, "select-" + std::to_string(seed), cached, scanHits, statementHits));
        // Kept SELECTs answered most runs of their texts, and without the cache nothing did.
        size_t selects = 0;
        for (const Step& step : script)
            if (!step.other && step.sql.rfind("select", 0) == 0) ++selects;
        EXPECT_GT(statementHits, selects / 3);
        // The script did what it is meant to: joined and grouped rows read, statements refused,
        // and open results read after another run of their text.
        size_t rows = 0, errors = 0, meanwhile = 0;
        for (const std::string& line : cached) {
            if (line.find("|\n") != std::string::npos) ++rows;
            if (line.find("\nerror ") != std::string::npos) ++errors;
            const size_t second = line.find("\nmeanwhile ");
            if (second != std::string::npos && line.find("|\n") < second) ++meanwhile;
        }
        EXPECT_GT(rows, 60u);
        EXPECT_GT(errors, 20u);
        EXPECT_GT(meanwhile, 5u);
    }
}

} // namespace

namespace {

TEST_F(PreparedStatementsTest, CopiedUpdatesAndDeletesGiveWhatFreshlyParsedOnesGive) {
    for (uint64_t seed : {41u, 42u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Step> script = MakeChangeScript(seed, 400);
        size_t scanHits = 0, statementHits = 0;
        std::vector<std::string> cached;
        ASSERT_NO_FATAL_FAILURE(
            PlayBothWays(script, "change-" + std::to_string(seed), cached, scanHits, statementHits));
        // This process runs only changes, reads of the whole table and structure statements (never
        // kept): hits beyond the reads (and the last one) are kept UPDATEs and DELETEs.
        size_t reads = 1, changes = 0;
        for (const Step& step : script) {
            if (step.other) continue;
            if (step.sql.rfind("select", 0) == 0) ++reads;
            if (step.sql.rfind("update", 0) == 0 || step.sql.rfind("delete", 0) == 0) ++changes;
        }
        EXPECT_GT(statementHits, reads + changes / 4);
        // The script did what it is meant to: rows changed and read, and statements refused.
        size_t rows = 0, errors = 0, changed = 0;
        for (const std::string& line : cached) {
            if (line.find("|\n") != std::string::npos) ++rows;
            if (line.find("\nerror ") != std::string::npos) ++errors;
            if ((line.rfind("update", 0) == 0 || line.rfind("delete", 0) == 0) && line.find("\nrows 0") == std::string::npos &&
                line.find("\nrows ") != std::string::npos)
                ++changed;
        }
        EXPECT_GT(rows, 15u);
        EXPECT_GT(errors, 15u);
        EXPECT_GT(changed, 25u);
    }
}

} // namespace

namespace {

// An UPDATE or DELETE of one row changes the row as its WHERE read it; read again before its
// change, every statement must end the same (rows, counts, errors), while the other process
// inserts rows and alters, indexes, drops and re-creates the tables between statements.
TEST_F(PreparedStatementsTest, LoneRowsChangedAsReadGiveWhatRowsReadAgainGive) {
    size_t loneUpdates = 0, loneDeletes = 0, several = 0;
    for (uint64_t seed : {43u, 44u, 45u, 46u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Step> script = MakeChangeScript(seed, 600);
        size_t scanHits = 0, statementHits = 0;
        TKVXSQLDataChange::ReadEveryRowAgain = false;
        const std::vector<std::string> asRead =
            Play(script, true, "lone-" + std::to_string(seed) + "-as-read.kvx", scanHits, statementHits);
        TKVXSQLDataChange::ReadEveryRowAgain = true;
        const std::vector<std::string> readAgain =
            Play(script, true, "lone-" + std::to_string(seed) + "-again.kvx", scanHits, statementHits);
        TKVXSQLDataChange::ReadEveryRowAgain = false;
        ASSERT_TRUE(dstest::SameTranscripts(asRead, readAgain));
        for (const std::string& line : asRead) {
            const bool update = line.rfind("update", 0) == 0;
            if (!update && line.rfind("delete", 0) != 0) continue;
            if (line.ends_with("\nrows 1")) ++(update ? loneUpdates : loneDeletes);
            else if (line.find("\nrows ") != std::string::npos && line.find("\nrows 0") == std::string::npos)
                ++several;
        }
    }
    // Lone rows were updated (the changed path ran), and several-row updates too.
    EXPECT_GT(loneUpdates, 30u);
    EXPECT_GT(loneDeletes, 10u);
    EXPECT_GT(several, 20u);
}

} // namespace

namespace {

// A query prepared once and run again and again keeps its processor: its parameters are filled
// in place, its statement's cache key stands while the values keep their names and kinds, and
// the last run's copy of a kept SELECT is made the next run's copy in place.
// Played through one prepared query per text (values changing kind and null-ness, statements
// refused, the other process altering, dropping and re-creating the tables between runs), every
// script must give what the unchanged path gives: values copied in, the key built at every run,
// a new copy at every run, and every statement scanned and parsed afresh.
TEST_F(PreparedStatementsTest, PreparedQueriesRunAgainGiveWhatTheUnchangedPathGives) {
    keepQueries_ = true;
    for (const ScriptCase& c : ThreeScripts(51, 220, 220, 300)) {
        SCOPED_TRACE(c.name);
        size_t scanHits = 0, statementHits = 0, freshScanHits = 0, freshStatementHits = 0;
        TKVXQuery::FillParamsThroughCopies = false;
        TKVXSQLProcessor::BuildKeyEveryRun = false;
        TKVXSQLProcessor::CopyEveryRun = false;
        const int64_t renewedBefore = TKVXSQLProcessor::RenewedCopies;
        const std::vector<std::string> kept =
            Play(c.script, true, std::string("kept-") + c.name + ".kvx", scanHits, statementHits);
        const int64_t renewed = TKVXSQLProcessor::RenewedCopies - renewedBefore;
        TKVXQuery::FillParamsThroughCopies = true;
        TKVXSQLProcessor::BuildKeyEveryRun = true;
        TKVXSQLProcessor::CopyEveryRun = true;
        TKVXSQLProcessor::CopyInsteadOfLending = true;
        TKVXSQLSelect::RenewItemsEveryRun = true;
        const std::vector<std::string> fresh =
            Play(c.script, false, std::string("kept-") + c.name + "-fresh.kvx", freshScanHits, freshStatementHits);
        TKVXQuery::FillParamsThroughCopies = false;
        TKVXSQLProcessor::BuildKeyEveryRun = false;
        TKVXSQLProcessor::CopyEveryRun = false;
        TKVXSQLProcessor::CopyInsteadOfLending = false;
        TKVXSQLSelect::RenewItemsEveryRun = false;
        ASSERT_TRUE(dstest::SameTranscripts(kept, fresh));
        // The kept queries' statements came from the cache for most runs, and the script read
        // rows and met errors.
        EXPECT_GT(statementHits, c.script.size() / 4);
        EXPECT_EQ(freshStatementHits, 0u);
        // Runs of kept SELECTs renewed the last run's copy (the whole-table reads of the other
        // scripts too).
        EXPECT_GT(renewed, 10);
        size_t rows = 0, errors = 0;
        for (const std::string& line : kept) {
            if (line.find("|\n") != std::string::npos || line.find("\nrows 1") != std::string::npos) ++rows;
            if (line.find("\nerror ") != std::string::npos) ++errors;
        }
        EXPECT_GT(rows, 20u);
        EXPECT_GT(errors, 10u);
    }
}

} // namespace

namespace {

// UPDATEs and DELETEs whose runs leave their parse otherwise than a plain run: conditions an
// index search takes out and gives back (several conjuncts, indexes made and dropped), wide and
// ANSI literals compared with text columns, values refused half way through a run (a text into
// a number column after the rows were chosen, a duplicate in a unique index), then good runs.
// Each text runs through two query objects in turn, so that one runs the text while the other's
// failed run still holds the lent parse.
std::vector<Step> MakeLendScript(uint64_t seed, int count) {
    quortest::SplitMix rng(seed);
    auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
    const std::vector<std::string> changes = {
        "update T set S = :s where S is not null and I = :i and F > :f",
        "update T set F = F + 1 where F > :f and I < :i",
        "update T set S = 'ข้าว' where I = :i and S <> 'น้ำ'",
        "update T set S = S || :s where I between :i and :i + 3 and L = :l",
        "update T set I = :s where I > :i",
        "update T set I = I + 1 where I >= :i",
        "update T set S = :s, F = :f where I = :i or S = :s",
        "delete from T where I = :i and F < :f and S is not null",
        "delete from T where S = 'ข้าว' and I > :i",
        "delete from T where I > :i and I < :i + 4",
    };
    const std::vector<std::string> inserts = {
        "insert into T (I, F, S, L, D, C) values (:i, :f, :s, :l, :d, :c)",
    };
    const std::vector<std::string> structures = {
        "create index TI on T (I)",
        "drop index T.TI",
        "create unique index TU on T (I)",
        "drop index T.TU",
        "create index TS on T (S, F)",
        "drop index T.TS",
        "alter table T add (X integer default 5)",
        "alter table T drop column X",
        "drop table T",
    };
    std::vector<Step> script;
    for (int i = 0; i < count; ++i) {
        Step step;
        const int32_t kind = pick(100);
        if (kind < 55) {
            step.sql = changes[static_cast<size_t>(pick(changes.size()))];
            step.other = pick(8) == 0;
            step.component = pick(2);
        } else if (kind < 85) {
            step.sql = inserts[0];
            step.other = pick(2) == 0;
        } else if (kind < 91) {
            step.sql = "select * from T order by I, S, F, D, C";
        } else {
            step.sql = structures[static_cast<size_t>(pick(structures.size()))];
            step.other = pick(2) == 0;
        }
        step.params = PickParams(step.sql, rng);
        PushWithRemake(script, step, rng);
    }
    return script;
}

// A kept UPDATE or DELETE runs its parse itself (lent to the run and taken back after) instead
// of a copy of it: played with lending and with a copy for every run, the transcripts must
// agree, through new query objects per call and through query objects kept per text, while
// the other process inserts rows and alters, drops and re-creates the table between runs.
TEST_F(PreparedStatementsTest, LentUpdatesAndDeletesGiveWhatCopiesGive) {
    struct Case {
        const char* name;
        std::vector<Step> script;
        bool keep;
    };
    const Case cases[] = {
        {"changes", MakeChangeScript(61, 400), false},
        {"changes-kept", MakeChangeScript(62, 400), true},
        {"lend", MakeLendScript(63, 500), false},
        {"lend-kept", MakeLendScript(64, 500), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keepQueries_ = c.keep;
        size_t scanHits = 0, statementHits = 0;
        TKVXSQLProcessor::CopyInsteadOfLending = false;
        const int64_t lentBefore = TKVXSQLProcessor::LentRuns;
        const std::vector<std::string> lent =
            Play(c.script, true, std::string("lent-") + c.name + ".kvx", scanHits, statementHits);
        const int64_t lentRuns = TKVXSQLProcessor::LentRuns - lentBefore;
        TKVXSQLProcessor::CopyInsteadOfLending = true;
        const std::vector<std::string> copied =
            Play(c.script, true, std::string("lent-") + c.name + "-copied.kvx", scanHits, statementHits);
        const int64_t copiedLentRuns = TKVXSQLProcessor::LentRuns - lentBefore - lentRuns;
        TKVXSQLProcessor::CopyInsteadOfLending = false;
        ASSERT_TRUE(dstest::SameTranscripts(lent, copied));
        EXPECT_EQ(copiedLentRuns, 0);
        // Lent runs happened, rows changed, and statements failed (some half way through).
        size_t changes = 0, changed = 0, errors = 0;
        for (size_t i = 0; i < c.script.size(); ++i) {
            const Step& step = c.script[i];
            if (!step.other && (step.sql.rfind("update", 0) == 0 || step.sql.rfind("delete", 0) == 0)) ++changes;
        }
        for (const std::string& line : lent) {
            if ((line.rfind("update", 0) == 0 || line.rfind("delete", 0) == 0) &&
                line.find("\nrows ") != std::string::npos && line.find("\nrows 0") == std::string::npos)
                ++changed;
            if (line.find("\nerror ") != std::string::npos) ++errors;
        }
        EXPECT_GT(lentRuns, static_cast<int64_t>(changes / 3));
        EXPECT_GT(changed, 25u);
        EXPECT_GT(errors, 10u);
    }
    keepQueries_ = false;
}

} // namespace

namespace {

// A query whose parameters kept their names and kinds takes the last run's cache key as it
// stood and its kept statement from where it was taken, without searching: played through one
// prepared query per text (values changing kind and null-ness, failed runs dropping their
// statements, the other process altering, dropping and re-creating the tables between runs),
// every script must give what the key read back and the search at every run give.
TEST_F(PreparedStatementsTest, KeysTakenAsTheyStoodGiveWhatKeysReadBackGive) {
    keepQueries_ = true;
    for (const ScriptCase& c : ThreeScripts(61, 220, 160, 220)) {
        SCOPED_TRACE(c.name);
        size_t scanHits = 0, statementHits = 0, searchedScanHits = 0, searchedStatementHits = 0;
        TKVXSQLProcessor::TakeByHandle = true;
        const int64_t before = TKVXSQLProcessor::KeysTakenAsTheyStood;
        const std::vector<std::string> byHandle =
            Play(c.script, true, std::string("handle-") + c.name + ".kvx", scanHits, statementHits);
        const int64_t taken = TKVXSQLProcessor::KeysTakenAsTheyStood - before;
        TKVXSQLProcessor::TakeByHandle = false;
        const std::vector<std::string> searched = Play(c.script, true, std::string("handle-") + c.name + "-searched.kvx",
                                                       searchedScanHits, searchedStatementHits);
        TKVXSQLProcessor::TakeByHandle = true;
        EXPECT_EQ(TKVXSQLProcessor::KeysTakenAsTheyStood - before, taken);
        ASSERT_TRUE(dstest::SameTranscripts(byHandle, searched));
        // The same statements came from the cache either way, and many runs took their key as
        // it stood.
        EXPECT_EQ(statementHits, searchedStatementHits);
        EXPECT_GT(taken, static_cast<int64_t>(c.script.size() / 8));
    }
    keepQueries_ = false;
}

// A handle to a kept statement never outlives the entry it points at: once the entry of its key
// is dropped (and another statement kept under the key), or the cache is cleared, a take by the
// handle finds what a search finds.
TEST(StatementCacheHandle, TakesWhatTheSearchTakesAfterEntriesGo) {
    TKVXStatementCache cache;
    const std::string key = "insert into T (I) values (:i)";
    auto first = std::make_shared<TKVXPreparedStatement>();
    cache.Give(key, first);
    TKVXStatementCache::Handle handle;
    EXPECT_EQ(cache.TakeAt(key, handle), first);
    // Busy while taken, by the handle as by a search.
    EXPECT_EQ(cache.TakeAt(key, handle), nullptr);
    EXPECT_EQ(cache.Take(key), nullptr);
    cache.Give(key, first);
    EXPECT_EQ(cache.TakeAt(key, handle), first);
    cache.Drop(key, first.get());
    EXPECT_EQ(cache.TakeAt(key, handle), nullptr);
    auto second = std::make_shared<TKVXPreparedStatement>();
    cache.Give(key, second);
    EXPECT_EQ(cache.TakeAt(key, handle), second);
    cache.Give(key, second);
    // Other keys kept beside it leave the handle standing.
    for (int i = 0; i < 10; ++i) cache.Give(key + std::to_string(i), std::make_shared<TKVXPreparedStatement>());
    EXPECT_EQ(cache.TakeAt(key, handle), second);
    cache.Give(key, second);
    cache.Clear();
    EXPECT_EQ(cache.TakeAt(key, handle), nullptr);
    auto third = std::make_shared<TKVXPreparedStatement>();
    cache.Give(key, third);
    EXPECT_EQ(cache.TakeAt(key, handle), third);
    // A handle of another cache is not taken for one of this.
    TKVXStatementCache other;
    auto fourth = std::make_shared<TKVXPreparedStatement>();
    other.Give(key, fourth);
    EXPECT_EQ(other.TakeAt(key, handle), fourth);
    // Past the bound the kept statements go at once.
    other.Give(key, fourth);
    for (size_t i = 0; i < TKVXStatementCache::kStatements; ++i)
        other.Give("x" + std::to_string(i), std::make_shared<TKVXPreparedStatement>());
    EXPECT_EQ(other.TakeAt(key, handle), nullptr);
}

} // namespace

namespace {

// A new query object of a text run before starts its processor from what the last processor of
// the text left (parameters, cache key and the key's place in the cache): played with a new
// query per statement (values changing kind and null-ness, BLOBs, failed runs, a second query of
// the same text open meanwhile, the other process altering, dropping and re-creating the tables
// between runs), every script must give what processors starting empty give.
TEST_F(PreparedStatementsTest, ProcessorsStartingFromTheLastShapeGiveWhatEmptyOnesGive) {
    for (const ScriptCase& c : ThreeScripts(71, 220, 160, 220)) {
        SCOPED_TRACE(c.name);
        size_t scanHits = 0, statementHits = 0, emptyScanHits = 0, emptyStatementHits = 0;
        TKVXSQLProcessor::StartFromRunShape = true;
        const int64_t before = TKVXSQLProcessor::RunShapesTaken;
        const std::vector<std::string> shaped =
            Play(c.script, true, std::string("shape-") + c.name + ".kvx", scanHits, statementHits);
        const int64_t taken = TKVXSQLProcessor::RunShapesTaken - before;
        TKVXSQLProcessor::StartFromRunShape = false;
        const std::vector<std::string> empty =
            Play(c.script, true, std::string("shape-") + c.name + "-empty.kvx", emptyScanHits, emptyStatementHits);
        TKVXSQLProcessor::StartFromRunShape = true;
        EXPECT_EQ(TKVXSQLProcessor::RunShapesTaken - before, taken);
        ASSERT_TRUE(dstest::SameTranscripts(shaped, empty));
        EXPECT_EQ(statementHits, emptyStatementHits);
        // Many processors started from a shape (the changes script runs many of its statements
        // in the other process, and SELECTs without parameters there take none).
        EXPECT_GT(taken, static_cast<int64_t>(c.script.size() / 8));
    }
}

} // namespace

namespace {

// A lone row changed as read takes its new values in slots kept from one run to the next (only
// a value holding a block of its own let go), and a delete in a table without BLOB fields leaves
// the BLOB manager out. Played through new and kept query objects, with the other process
// inserting, altering, indexing, dropping and re-creating the tables between statements (the
// BLOB-less table read back now and then), every script must end as the unchanged paths end it:
// slots made for each run and emptied at its end, every delete asking the BLOB manager.
TEST_F(PreparedStatementsTest, KeptValueSlotsAndBloblessDeletesGiveWhatTheUnchangedPathsGive) {
    struct Restore {
        ~Restore() {
            TKVXSQLUpdate::LoneRowSlotsEveryRun = false;
            KVXDeleteAsksBlobsAlways = false;
        }
    } const restore;
    size_t loneUpdates = 0, bloblessDeletes = 0;
    for (const bool kept : {false, true}) {
        for (uint64_t seed : {81u, 82u}) {
            SCOPED_TRACE(std::string(kept ? "kept" : "new") + " queries, seed " + std::to_string(seed));
            keepQueries_ = kept;
            std::vector<Step> script;
            for (const Step& step : MakeChangeScript(seed, 700)) {
                script.push_back(step);
                if (script.size() % 23 == 0) script.push_back(Step{"select * from U order by K, N, Q", {}});
            }
            const std::string name = "slots-" + std::to_string(seed) + (kept ? "-kept" : "-new");
            size_t scanHits = 0, statementHits = 0;
            TKVXSQLUpdate::LoneRowSlotsEveryRun = false;
            KVXDeleteAsksBlobsAlways = false;
            const std::vector<std::string> now = Play(script, true, name + ".kvx", scanHits, statementHits);
            TKVXSQLUpdate::LoneRowSlotsEveryRun = true;
            KVXDeleteAsksBlobsAlways = true;
            const std::vector<std::string> before = Play(script, true, name + "-before.kvx", scanHits, statementHits);
            TKVXSQLUpdate::LoneRowSlotsEveryRun = false;
            KVXDeleteAsksBlobsAlways = false;
            ASSERT_TRUE(dstest::SameTranscripts(now, before));
            for (const std::string& line : now) {
                if (line.rfind("update", 0) == 0 && line.ends_with("\nrows 1")) ++loneUpdates;
                if (line.rfind("delete from U", 0) == 0 && line.find("\nrows ") != std::string::npos &&
                    line.find("\nrows 0") == std::string::npos)
                    ++bloblessDeletes;
            }
        }
    }
    // The changed paths ran: lone rows updated, and rows deleted from the table without BLOBs.
    EXPECT_GT(loneUpdates, 40u);
    EXPECT_GT(bloblessDeletes, 5u);

    // A table with a BLOB field still frees its rows' values: a large value written and deleted
    // again and again, by key and by scan, leaves the file the size the first round made it.
    keepQueries_ = false;
    const std::string file = Path("slots-blobs.kvx");
    comptest::MakeDatabase(file);
    auto database = OpenDatabase(file, "mine");
    Run("mine", Step{"create table V (I integer, B blob, S varchar(40))", {}}, file);
    const Step insert{"insert into V (I, B, S) values (:i, :b, :s)",
                      {{"i", Kind::Integer, 1}, {"b", Kind::Blob, 0}, {"s", Kind::LongString, 3}}};
    std::uintmax_t firstRound = 0;
    for (int32_t round = 0; round < 40; ++round) {
        std::unique_ptr<TKVXQuery> q = NewQuery("mine", insert.sql, insert.params);
        q->ParamByName("b")->SetAsBlob(std::string(30000, static_cast<char>('a' + round % 26)));
        ASSERT_EQ(QueryTranscript(*q, false, file), "rows 1");
        const std::string lone =
            Run("mine", Step{"update V set S = :s where I = :i", {{"s", Kind::LongString, round}, {"i", Kind::Integer, 1}}}, file);
        ASSERT_EQ(lone, "rows 1");
        const char* remove = round % 2 == 0 ? "delete from V where I = :i" : "delete from V where S is not null or I = :i";
        const std::string gone = Run("mine", Step{remove, {{"i", Kind::Integer, 1}}}, file);
        ASSERT_EQ(gone, "rows 1");
        if (round == 0) firstRound = std::filesystem::file_size(file);
    }
    EXPECT_LE(std::filesystem::file_size(file), firstRound + 16384);
}

} // namespace

namespace {

// A lone row's new values that read nothing of the row are written from where their expressions
// left them, not copied into slots first. Played through new and kept query objects, with the
// other process inserting, altering, indexing, dropping and re-creating the tables between
// statements, lone-row updates of one and of several columns (parameters of every kind and null,
// literals, casts, arithmetic and functions of parameters, values out of an integer column's range,
// and values that read the row, which keep the copies) must end as the copying path ends them:
// the same rows, errors and counts (the file bytes are compared in RecordChangeInPlaceTest).
TEST_F(PreparedStatementsTest, LoneRowValuesWrittenWhereTheyLieGiveWhatCopiedValuesGive) {
    struct Restore {
        ~Restore() { TKVXSQLUpdate::CopyLoneRowValues = false; }
    } const restore;
    const std::vector<std::string> loneUpdates = {
        "update T set S = :s, C = :c, D = :d where I = :i",
        "update T set F = :f * 2 + 1, L = :l where I = :i",
        "update T set S = upper(:s), I = :i + 1 where I = :i",
        "update T set I = cast(:s as integer) where I = :i",
        "update T set I = :f * 100000000000 where I = :i",
        "update T set S = 'fixed', C = 12.5, L = true where I = :i",
        "update T set S = S || :s, F = F + :f where I = :i",
        "update T set S = :s, F = F * 2 where I = :i",
        "update T set B = :b, S = :s where I = :i",
        "update T set X = :i + 3 where I = :i",
    };
    const int64_t inPlaceBefore = TKVXSQLUpdate::LoneRowValuesInPlace;
    for (const bool kept : {false, true}) {
        for (uint64_t seed : {91u, 92u}) {
            SCOPED_TRACE(std::string(kept ? "kept" : "new") + " queries, seed " + std::to_string(seed));
            keepQueries_ = kept;
            quortest::SplitMix rng(seed * 7 + 1);
            std::vector<Step> script;
            for (const Step& step : MakeChangeScript(seed, 600)) {
                script.push_back(step);
                if (rng.Next() % 3 != 0) {
                    Step lone;
                    lone.sql = loneUpdates[static_cast<size_t>(rng.Next() % loneUpdates.size())];
                    lone.params = PickParams(lone.sql, rng);
                    script.push_back(lone);
                }
            }
            const std::string name = "inplace-" + std::to_string(seed) + (kept ? "-kept" : "-new");
            size_t scanHits = 0, statementHits = 0;
            TKVXSQLUpdate::CopyLoneRowValues = false;
            const std::vector<std::string> now = Play(script, true, name + ".kvx", scanHits, statementHits);
            TKVXSQLUpdate::CopyLoneRowValues = true;
            const std::vector<std::string> before = Play(script, true, name + "-copied.kvx", scanHits, statementHits);
            TKVXSQLUpdate::CopyLoneRowValues = false;
            ASSERT_TRUE(dstest::SameTranscripts(now, before));
        }
    }
    // The changed path ran.
    EXPECT_GT(TKVXSQLUpdate::LoneRowValuesInPlace - inPlaceBefore, 60);
}

} // namespace

namespace {

// An update that leaves a record's key columns alike byte for byte takes the key as unchanged
// without comparing it, in the unique check and in the index entry's move. Random updates of one
// row and of several over unique and plain indexes (integers, texts compared with and without
// case, a descending column, floats and dates left to the comparison), writing equal keys, keys
// equal but for case, duplicates and nulls, must give what comparing every key gives: the same
// rows, rows affected and errors, and the same order read through each index afterwards.
TEST_F(PreparedStatementsTest, UpdatesLeavingKeysAlikeGiveWhatComparedKeysGive) {
    struct Restore {
        ~Restore() { KVXCompareUpdatedKeysAlways = false; }
    } const restore;
    const char* const updates[] = {
        "update W set N = :n where I = :i",
        "update W set S = :s where I = :i",
        "update W set S = :s, N = :n where N = :i",
        "update W set I = :n where I = :i",
        "update W set I = I where I > :i",
        "update W set T = :s where I < :i",
        "update W set T = upper(T), S = S where I = :i",
        "update W set F = :f where I = :i",
        "update W set F = F, D = D where N = :n",
        "update W set D = :d, N = :n where I = :i",
        "update W set N = null where I = :i",
        "update W set S = null, T = :s where I = :i",
    };
    const char* const reads[] = {
        "select * from W order by I",   "select I, S from W order by S, I",
        "select I, T from W order by T, I", "select I, F from W order by F, I",
        "select I, D, N from W order by D, N desc, I",
    };
    auto play = [&](const std::string& name) {
        const std::string file = Path(name);
        comptest::MakeDatabase(file);
        auto database = OpenDatabase(file, "mine");
        std::vector<std::string> transcript;
        auto run = [&](const std::string& sql, const std::vector<Param>& params, bool select) {
            std::unique_ptr<TKVXQuery> q = NewQuery("mine", sql, params);
            transcript.push_back(sql + "\n" + QueryTranscript(*q, select, file));
        };
        run("create table W (I integer, S varchar(8), T varchar(8), F float, D date, N integer)", {}, false);
        run("create unique index WI on W (I)", {}, false);
        run("create unique index WS on W (S nocase)", {}, false);
        run("create index WT on W (T desc)", {}, false);
        run("create index WF on W (F)", {}, false);
        run("create unique index WD on W (D, N desc)", {}, false);
        quortest::SplitMix rng(97);
        auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
        for (int32_t i = 0; i < 40; ++i) {
            std::unique_ptr<TKVXQuery> q = NewQuery("mine", "insert into W (I, S, T, F, D, N) values (:i, :s, :t, :f, :d, :n)", {});
            q->ParamByName("i")->SetAsInteger(i);
            q->ParamByName("s")->SetAsString("s" + std::to_string(i));
            q->ParamByName("t")->SetAsString("t" + std::to_string(i % 7));
            q->ParamByName("f")->SetAsFloat(i % 5 + 0.5);
            q->ParamByName("d")->SetAsDate(45000 + i % 9);
            q->ParamByName("n")->SetAsInteger(i);
            transcript.push_back(QueryTranscript(*q, false, file));
        }
        for (int32_t step = 0; step < 500; ++step) {
            const std::string sql = updates[pick(std::size(updates))];
            std::unique_ptr<TKVXQuery> q = NewQuery("mine", sql, {});
            const int32_t n = pick(45);
            if (fw::TParam* p = q->Params().FindParam("i")) p->SetAsInteger(pick(45));
            if (fw::TParam* p = q->Params().FindParam("n")) p->SetAsInteger(n);
            if (fw::TParam* p = q->Params().FindParam("s")) {
                // Texts alike, alike but for case, another row's (a duplicate), or null.
                const int32_t kind = pick(4);
                if (kind == 3) {
                    p->SetDataType(fw::ftString);
                    p->Clear();
                } else {
                    p->SetAsString((kind == 1 ? "S" : "s") + std::to_string(kind == 2 ? n : pick(45)));
                }
            }
            if (fw::TParam* p = q->Params().FindParam("f")) p->SetAsFloat(pick(5) + 0.5);
            if (fw::TParam* p = q->Params().FindParam("d")) p->SetAsDate(45000 + pick(9));
            transcript.push_back(sql + "\n" + QueryTranscript(*q, false, file));
            if (step % 50 == 49)
                for (const char* read : reads) run(read, {}, true);
        }
        return transcript;
    };
    KVXCompareUpdatedKeysAlways = false;
    const std::vector<std::string> alike = play("keys-alike.kvx");
    KVXCompareUpdatedKeysAlways = true;
    const std::vector<std::string> compared = play("keys-compared.kvx");
    KVXCompareUpdatedKeysAlways = false;
    ASSERT_TRUE(dstest::SameTranscripts(alike, compared));
    // The script did what it is meant to: rows changed, and duplicates refused.
    size_t changed = 0, refused = 0;
    for (const std::string& line : alike) {
        if (line.rfind("update", 0) != 0) continue;
        if (line.find("\nrows ") != std::string::npos && line.find("\nrows 0") == std::string::npos) ++changed;
        if (line.find("Duplicate found") != std::string::npos) ++refused;
    }
    EXPECT_GT(changed, 150u);
    EXPECT_GT(refused, 20u);
}

} // namespace

namespace {

// Keys that differ only in the last byte their comparison reads (the high byte of an integer
// and of a large integer, the last character of a text as long as its field) are not alike:
// updates to such keys move the index entries and meet the unique checks, as comparing every
// key has them do.
TEST_F(PreparedStatementsTest, UpdatesToKeysDifferingInTheirLastByteGiveWhatComparedKeysGive) {
    struct Restore {
        ~Restore() { KVXCompareUpdatedKeysAlways = false; }
    } const restore;
    const std::string high = std::to_string(1 + (int64_t{1} << 24)), high2 = std::to_string(1 + (int64_t{2} << 24));
    const std::string large = std::to_string(1 + (int64_t{1} << 56)), large2 = std::to_string(1 + (int64_t{2} << 56));
    const std::vector<std::string> script = {
        "create table K (I integer, L largeint, S varchar(8))",
        "create unique index KI on K (I)",
        "create unique index KL on K (L)",
        "create unique index KS on K (S)",
        "insert into K (I, L, S) values (1, 1, 'abcdefgh')",
        "insert into K (I, L, S) values (" + high + ", " + large + ", 'abcdefgi')",
        // Each a duplicate of the other row's key, but for the last byte of the first row's.
        "update K set I = " + high + " where I = 1",
        "update K set L = " + large + " where I = 1",
        "update K set S = 'abcdefgi' where I = 1",
        // Moved to keys apart from the other row's by their last byte only.
        "update K set I = " + high2 + ", L = " + large2 + ", S = 'abcdefgj' where I = 1",
        "update K set I = 1, L = 1, S = 'abcdefgg' where S = 'abcdefgi'",
    };
    const char* const reads[] = {"select I from K order by I", "select L from K order by L",
                                 "select S from K order by S", "select I from K where I = 1",
                                 "select S from K where S = 'abcdefgj'"};
    auto play = [&](const std::string& name) {
        const std::string file = Path(name);
        comptest::MakeDatabase(file);
        auto database = OpenDatabase(file, "mine");
        std::vector<std::string> transcript;
        for (const std::string& sql : script) {
            std::unique_ptr<TKVXQuery> q = NewQuery("mine", sql, {});
            transcript.push_back(sql + "\n" + QueryTranscript(*q, false, file));
            for (const char* read : reads) {
                std::unique_ptr<TKVXQuery> r = NewQuery("mine", read, {});
                transcript.push_back(std::string(read) + "\n" + QueryTranscript(*r, true, file));
            }
        }
        return transcript;
    };
    KVXCompareUpdatedKeysAlways = false;
    const std::vector<std::string> alike = play("last-byte-alike.kvx");
    KVXCompareUpdatedKeysAlways = true;
    const std::vector<std::string> compared = play("last-byte-compared.kvx");
    KVXCompareUpdatedKeysAlways = false;
    ASSERT_TRUE(dstest::SameTranscripts(alike, compared));
    size_t refused = 0;
    for (const std::string& line : alike)
        if (line.rfind("update", 0) == 0 && line.find("Duplicate found") != std::string::npos) ++refused;
    EXPECT_EQ(refused, 3u);
}

} // namespace

namespace {

// A record's check finds each constrained field where the last check found it, while the field
// there still bears the constraint's field ID, and a change of a record in a table the layout
// noted without BLOB fields does not look through its fields for them. Played through new and
// kept query objects, with this process and another one adding and dropping columns (a BLOB
// column among them) and making the table again in other column orders between changes, every
// script must give what searching every field and looking for BLOBs at every change gives: the
// same rows, rows affected and errors (nulls refused, duplicate keys refused).
TEST_F(PreparedStatementsTest, ChecksOfRememberedFieldsAndBloblessChangesGiveWhatSearchesGive) {
    struct Restore {
        ~Restore() {
            TKVXBaseConstraintManager::FindsFieldsAlways = false;
            TKVXBaseFieldManager::ScansForBlobsAlways = false;
        }
    } const restore;
    const std::vector<std::string> makes = {
        "create table K (A integer not null, I integer not null primary key, S varchar(8) not null, N integer unique)",
        "create table K (N integer unique, S varchar(8) not null, I integer not null primary key, A integer not null)",
        "create table K (Z blob, I integer not null primary key, N integer unique, A integer not null, S varchar(8) not null)",
    };
    const std::vector<std::string> changes = {
        "insert into K (I, A, S, N) values (:i, :i, :s, :i)",
        "insert into K (I, A, S, N) values (:i, 1, 'k', :f)",
        "update K set S = :s where I = :i",
        "update K set N = :f where I = :i",
        "update K set I = :f where N = :i",
        "update K set A = :i + 1 where I = :i",
        "update K set A = null where I = :i",
        "update K set Z = :b where I = :i",
        "update K set Z = :b, S = :s where N = :i",
        "insert into K (I, A, S, N, Z) values (:i, 2, 's', :f, :b)",
        "update K set S = S || 'x' where I < :i",
        "delete from K where I = :i",
        "select * from K order by I",
    };
    const std::vector<std::string> structures = {
        "alter table K add (X integer default 5)",
        "alter table K drop column X",
        "alter table K add (Z blob)",
        "alter table K add (Z blob)",
        "alter table K drop column Z",
        "alter table K drop column A",
        "alter table K add (A integer default 3)",
        "drop table K",
    };
    auto makeScript = [&](uint64_t seed) {
        quortest::SplitMix rng(seed);
        auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
        std::vector<Step> script;
        script.push_back(Step{makes[0], {}});
        for (int32_t i = 0; i < 500; ++i) {
            Step step;
            const int32_t kind = pick(100);
            step.sql = kind < 88 ? changes[static_cast<size_t>(pick(changes.size()))]
                                 : structures[static_cast<size_t>(pick(structures.size()))];
            step.other = pick(4) == 0;
            step.params = PickParams(step.sql, rng);
            script.push_back(step);
            if (step.sql == "drop table K")
                script.push_back(Step{makes[static_cast<size_t>(pick(makes.size()))], {}, pick(2) == 0});
        }
        return script;
    };
    size_t changed = 0, nulls = 0, duplicates = 0, blobs = 0;
    for (const bool kept : {false, true}) {
        for (uint64_t seed : {91u, 92u}) {
            SCOPED_TRACE(std::string(kept ? "kept" : "new") + " queries, seed " + std::to_string(seed));
            keepQueries_ = kept;
            const std::vector<Step> script = makeScript(seed);
            auto play = [&](const std::string& name) {
                const std::string file = Path(name);
                comptest::MakeDatabase(file);
                return PlayBesideOther(
                    file, script, [&](const std::string& who, const Step& step) { return Run(who, step, file); },
                    [&](TKVXDatabase&, std::vector<std::string>& transcript) {
                        transcript.push_back(Run("mine", Step{"select * from K order by I", {}}, file));
                        kept_.clear();
                    });
            };
            const std::string name = "checks-" + std::to_string(seed) + (kept ? "-kept" : "-new");
            TKVXBaseConstraintManager::FindsFieldsAlways = false;
            TKVXBaseFieldManager::ScansForBlobsAlways = false;
            const std::vector<std::string> now = play(name + ".kvx");
            TKVXBaseConstraintManager::FindsFieldsAlways = true;
            TKVXBaseFieldManager::ScansForBlobsAlways = true;
            const std::vector<std::string> before = play(name + "-before.kvx");
            TKVXBaseConstraintManager::FindsFieldsAlways = false;
            TKVXBaseFieldManager::ScansForBlobsAlways = false;
            ASSERT_TRUE(dstest::SameTranscripts(now, before));
            for (const std::string& line : now) {
                if (line.find("\nrows ") != std::string::npos && line.find("\nrows 0") == std::string::npos) ++changed;
                if (line.find("cannot be null") != std::string::npos) ++nulls;
                if (line.find("Duplicate found") != std::string::npos) ++duplicates;
                if (line.find(":b") != std::string::npos && line.find("\nrows 1") != std::string::npos) ++blobs;
            }
        }
    }
    // The script did what it is meant to: rows changed, nulls and duplicates refused, and BLOB
    // values stored in the tables that had a BLOB column.
    EXPECT_GT(changed, 100u);
    EXPECT_GT(nulls, 10u);
    EXPECT_GT(duplicates, 10u);
    EXPECT_GT(blobs, 3u);
}

} // namespace

namespace {

// A kept statement's run takes a few answers as they stood at the run before: the parameters'
// names the last fill wrote, its context's yes to the database it was planned on, a dataset
// open's range taken back where none was set, the unique index's answer that one entry meets a
// lone equality, a one-column key of 4 or 8 bytes compared in one load, and a filter's nodes
// left holding the record they were handed last. Each is switched on
// together or off together (the paths they are compared with).
void SetKeptRunCuts(bool on) {
    TKVXQuery::KeepsFilledNames = on;
    TKVXQueryContext::NotesNamedDatabase = on;
    TKVXCursor::CancelsBareRangeInLine = on;
    TKVXBTreeRecordIndex::SingleEntryColumnsNoted = on;
    TKVXBTreeRecordIndex::OneWordKeyInLoad = on;
    TKVXExpression::KeepsHandedBuffer = on;
}

struct TKeptRunCutsOn {
    ~TKeptRunCutsOn() { SetKeptRunCuts(true); }
};

// Played through one prepared query per text, with the other process altering, dropping and
// re-creating the tables between runs, every script must give what it gives with the answers
// asked afresh at every run.
TEST_F(PreparedStatementsTest, KeptRunsTakingAnswersAsTheyStoodGiveWhatAnswersAskedAgainGive) {
    const TKeptRunCutsOn restore;
    keepQueries_ = true;
    for (const ScriptCase& c : ThreeScripts(61, 220, 220, 300)) {
        SCOPED_TRACE(c.name);
        size_t scanHits = 0, statementHits = 0;
        SetKeptRunCuts(true);
        const std::vector<std::string> taken =
            Play(c.script, true, std::string("cuts-") + c.name + ".kvx", scanHits, statementHits);
        SetKeptRunCuts(false);
        const std::vector<std::string> asked =
            Play(c.script, true, std::string("cuts-") + c.name + "-asked.kvx", scanHits, statementHits);
        SetKeptRunCuts(true);
        ASSERT_TRUE(dstest::SameTranscripts(taken, asked));
    }
}

// Kept point statements over one-column unique keys of 4 and 8 bytes, and keys of two columns
// (an equality on the first column alone meets many entries),
// with the parameters renamed now and then (a name the text has not, and back), and the same
// texts run by queries made for one run on the same database and on another file (each taking
// the plan the last one of its text left): the same rows, rows affected and errors both ways,
// and the same rows read through each index at the end.
TEST_F(PreparedStatementsTest, KeptPointRunsOverRenamedParametersGiveWhatAnswersAskedAgainGive) {
    const TKeptRunCutsOn restore;
    const char* const texts[] = {
        "select * from K where I = :i",
        "select N, S from K where L = :i",
        "select * from K where I = :i and N = :n",
        "select I, N, S from K where N = :n",
        "update K set I = I + 100 where N = :n",
        "update K set N = :n where I = :i",
        "update K set I = :n where I = :i",
        "update K set L = :n where L = :i",
        "update K set L = null where I = :i",
        "update K set S = :s where L = :i",
        "delete from K where L = :i",
        "insert into K (I, L, N, S) values (:i, :i, :n, :s)",
    };
    const char* const reads[] = {"select * from K order by I", "select L, I from K order by L, I",
                                 "select I, N from K order by I, N"};
    auto play = [&](const std::string& name, bool on, size_t& rows, size_t& errors) {
        SetKeptRunCuts(on);
        const std::string file = Path(name + ".kvx");
        const std::string otherFile = Path(name + "-other.kvx");
        std::vector<std::string> transcript;
        auto run = [&](TKVXQuery& q, const std::string& sql) {
            transcript.push_back(sql + "\n" + QueryTranscript(q, sql.rfind("select", 0) == 0, file));
        };
        comptest::MakeDatabase(file);
        comptest::MakeDatabase(otherFile);
        auto database = OpenDatabase(file, "mine");
        auto other = OpenDatabase(otherFile, "other");
        for (const char* db : {"mine", "other"})
            for (const char* sql : {"create table K (I integer, L largeint, N integer, S varchar(6))",
                                    "create unique index KI on K (I)", "create unique index KL on K (L)",
                                    "create unique index KIN on K (I, N)", "create unique index KNS on K (N, S)"}) {
                std::unique_ptr<TKVXQuery> q = NewQuery(db, sql, {});
                run(*q, sql);
            }
        quortest::SplitMix rng(131);
        auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
        auto setValues = [&](TKVXQuery& q) {
            for (int32_t i = 0; i < q.Params().Count(); ++i) {
                fw::TParam* p = q.Params().Items(i);
                const int32_t kind = pick(12);
                if (kind == 0) {
                    p->SetDataType(fw::ftInteger);
                    p->Clear();
                } else if (p->Name() == "s") {
                    p->SetAsString("s" + std::to_string(pick(30)));
                } else if (kind == 1) {
                    p->SetAsLargeInt(int64_t{5000000000} + pick(30));
                } else {
                    p->SetAsInteger(pick(30));
                }
            }
        };
        std::map<std::string, std::unique_ptr<TKVXQuery>> kept;
        for (int32_t step = 0; step < 900; ++step) {
            const std::string sql = texts[pick(std::size(texts))];
            if (pick(4) == 0) {
                // Queries made for one run each, a few in a row on one of the two files.
                const char* db = pick(2) == 0 ? "mine" : "other";
                for (int32_t n = pick(3) + 1; n > 0; --n) {
                    std::unique_ptr<TKVXQuery> once = NewQuery(db, sql, {});
                    setValues(*once);
                    transcript.push_back(db);
                    run(*once, sql);
                }
                continue;
            }
            std::unique_ptr<TKVXQuery>& q = kept[sql];
            if (!q) {
                q = NewQuery("mine", sql, {});
                q->Prepare();
            }
            // A name the text has not for this run, its own back for the next.
            fw::TParam* renamed = nullptr;
            std::string named;
            if (pick(15) == 0 && q->Params().Count() > 0) {
                renamed = q->Params().Items(pick(static_cast<uint64_t>(q->Params().Count())));
                named = renamed->Name();
                renamed->SetName(named + "x");
            }
            setValues(*q);
            run(*q, sql);
            if (renamed) renamed->SetName(named);
            if (step % 100 == 99)
                for (const char* db : {"mine", "other"})
                    for (const char* read : reads) {
                        std::unique_ptr<TKVXQuery> r = NewQuery(db, read, {});
                        run(*r, read);
                    }
        }
        kept.clear();
        for (const std::string& line : transcript) {
            if (line.find("|\n") != std::string::npos || line.find("\nrows 1") != std::string::npos) ++rows;
            if (line.find("\nerror ") != std::string::npos) ++errors;
        }
        other->Close();
        database->Close();
        return transcript;
    };
    size_t rows = 0, errors = 0, askedRows = 0, askedErrors = 0;
    const std::vector<std::string> taken = play("cuts-point", true, rows, errors);
    const std::vector<std::string> asked = play("cuts-point-asked", false, askedRows, askedErrors);
    SetKeptRunCuts(true);
    ASSERT_TRUE(dstest::SameTranscripts(taken, asked));
    // The script did what it is meant to: rows found and changed, and names and keys refused.
    EXPECT_GT(rows, 100u);
    EXPECT_GT(errors, 20u);
}

// A context's yes to a database name, noted by the asker, stands only while neither the name of
// the dataset it serves nor the dataset itself changed (renamed, parked, adopted by another).
// Random renames, parks and adoptions, and questions of random names each through a note of its
// own, must answer what asking afresh answers (and raise where it raises).
TEST(NamedDatabaseNote, AnswersWhatAskingAfreshAnswers) {
    struct Restore {
        ~Restore() { TKVXQueryContext::NotesNamedDatabase = true; }
    } const restore;
    fw::TComponent owner;
    const std::vector<std::string> names = {"mine", "other", "MINE", "m", "mine2", ""};
    auto play = [&](bool noted) {
        TKVXQueryContext::NotesNamedDatabase = noted;
        TKVXQuery first(&owner), second(&owner);
        first.SetDatabaseName("mine");
        second.SetDatabaseName("other");
        auto context = std::make_unique<TKVXComponentQueryContext>(first);
        std::vector<TKVXQueryContext::TNamedDatabaseNote> notes(names.size());
        quortest::SplitMix rng(17);
        auto pick = [&](uint64_t n) { return static_cast<size_t>(rng.Next() % n); };
        std::string answers;
        for (int32_t step = 0; step < 3000; ++step) {
            const size_t what = pick(40);
            if (what == 0) {
                (pick(2) == 0 ? first : second).SetDatabaseName(names[pick(names.size())]);
            } else if (what == 1) {
                context->Park();
            } else if (what == 2) {
                context->Adopt(pick(2) == 0 ? first : second);
            } else if (what == 3) {
                // A new context, mostly in the block of the one let go of.
                context.reset();
                context = std::make_unique<TKVXComponentQueryContext>(pick(2) == 0 ? first : second);
            } else {
                const size_t n = pick(names.size());
                try {
                    answers += context->NamesDatabaseNoted(names[n], notes[n]) ? '1' : '0';
                } catch (const std::exception&) {
                    answers += 'x';
                }
            }
        }
        context->Park();
        return answers;
    };
    const std::string noted = play(true);
    const std::string asked = play(false);
    EXPECT_EQ(noted, asked);
    // Both answers and the raise of a parked context were met.
    EXPECT_NE(noted.find('1'), std::string::npos);
    EXPECT_NE(noted.find('0'), std::string::npos);
    EXPECT_NE(noted.find('x'), std::string::npos);
}

} // namespace
