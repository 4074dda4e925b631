// WHERE conditions the planner turns into index ranges or pushes down (a plain program, not a test).
//
// 1. The document screens' series number list, `select distinct(inv_no) from INV where
//    substring(inv_no from 1 for 5) = :head order by inv_no`, on 100,000 numbers in three series
//    of 0.1 %, 10 % and 89.9 % of the rows, with the prefix range and without it (the plain scan).
// 2. An AND of 100,000 terms over a 200-row table, pushed down in one pass and the former way
//    (one erase per term).
// Times in milliseconds (best of the runs); the rows of both ways must agree.
//
// Usage: bench_sql_conditions [--rows N] [--runs N]
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/components/session/KVXSession.h"
#include "engine/sql/expr/KVXExprNode.h"
#include "engine/sql/plan/KVXPlanConditions.h"
#include "engine/storage/base/KVXRuntime.h"
#include "platform/fw/Fields.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "bench_sql_conditions: %s\n", what.c_str());
    std::exit(2);
}

void Run(const std::string& text) {
    TKVXQuery q(nullptr);
    q.SetDatabaseName("cond");
    q.SetSQLText(text);
    q.ExecSQL();
}

// The rows of the text (first column as text), timed: best of `runs`.
double Best(const std::string& text, const char* param, const std::string& value, int runs, long long& rows,
            std::string& last) {
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        TKVXQuery q(nullptr);
        q.SetDatabaseName("cond");
        q.SetSQLText(text);
        if (param) q.ParamByName(param)->SetAsString(value);
        q.Open();
        rows = 0;
        for (q.First(); !q.Eof(); q.Next()) {
            ++rows;
            last = q.Fields()[0]->AsString();
        }
        q.Close();
        best = std::min(best, Ms(start));
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    int total = 100000, runs = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc)
            total = std::max(1000, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            Die("usage: bench_sql_conditions [--rows N] [--runs N]");
    }
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("kvx-conditions-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(folder);
    bool agree = true;
    {
        TKVXRuntime runtime;
        TKVXComponentsRuntime components;
        TKVXDatabase database(nullptr);
        database.SetDatabaseName("cond");
        database.SetDatabaseFileName(folder + "/ours.kvx");
        database.SilentMode = true;
        database.CreateDatabase();
        database.Open();

        Run("create table INV (INV_NO varchar(12), T integer, primary key (INV_NO))");
        const int small = total / 1000, middle = total / 10;
        {
            TKVXQuery q(nullptr);
            q.SetDatabaseName("cond");
            q.SetSQLText("insert into INV (INV_NO, T) values (:no, 1)");
            q.Prepare();
            database.StartTransaction();
            for (int i = 0; i < total; ++i) {
                const char* head = i < small ? "IV011" : i < small + middle ? "IV012" : "IV013";
                char no[16];
                std::snprintf(no, sizeof no, "%s%06d", head, i);
                q.ParamByName("no")->SetAsString(no);
                q.ExecSQL();
            }
            database.Commit(true);
        }
        const std::string list =
            "select distinct(inv_no) from INV where substring(inv_no from 1 for 5) = :head order by inv_no";
        std::printf("series number list on %d numbers (best of %d, ms)\n", total, runs);
        std::printf("  %-8s %8s %12s %12s %8s\n", "head", "rows", "range", "plain scan", "ratio");
        for (const char* head : {"IV011", "IV012", "IV013"}) {
            long long rowsRange = 0, rowsPlain = 0;
            std::string lastRange, lastPlain;
            const double range = Best(list, "head", head, runs, rowsRange, lastRange);
            TKVXExprNode::PrefixRanges = false;
            const double plain = Best(list, "head", head, runs, rowsPlain, lastPlain);
            TKVXExprNode::PrefixRanges = true;
            agree = agree && rowsRange == rowsPlain && lastRange == lastPlain;
            std::printf("  %-8s %8lld %12.2f %12.2f %8.2f\n", head, rowsRange, range, plain, range / plain);
        }

        Run("create table W (ID integer, K integer)");
        database.StartTransaction();
        for (int i = 0; i < 200; ++i) Run("insert into W (ID, K) values (" + std::to_string(i) + ", " + std::to_string(i % 7) + ")");
        database.Commit(true);
        std::string wide = "select count(*) from W where K < 5";
        for (int k = 3; k < 100003; ++k) wide += " and K <> " + std::to_string(k);
        long long rowsOne = 0, rowsFormer = 0;
        std::string countOne, countFormer;
        const double one = Best(wide, nullptr, "", 1, rowsOne, countOne);
        PushConditionsOneByOne = true;
        const double former = Best(wide, nullptr, "", 1, rowsFormer, countFormer);
        PushConditionsOneByOne = false;
        agree = agree && countOne == countFormer;
        std::printf("AND of 100,000 terms over 200 rows (ms): one pass %.2f, one erase per term %.2f (count %s)\n", one,
                    former, countOne.c_str());
        database.Close();
    }
    std::filesystem::remove_all(folder);
    if (!agree) std::printf("ROWS DIFFER\n");
    return agree ? 0 : 1;
}
