// A chain join of many small tables against SQLite (a plain program, not a test).
//
// Tables C0 .. C(n-1) of 10 rows each (ID 0..9, K a key 0..9); the query joins them all in a FROM
// list, linked by C(i).K = C(i+1).ID in WHERE, with the FROM list shuffled so that neighbours in
// it are mostly not linked. Both sides answer the same text; the rows must agree. Files in the
// temporary folder; only reads are timed (durability plays no part). Ours is opened for one user
// (an exclusive open), SQLite with locking_mode=EXCLUSIVE, in WAL and rollback-journal modes.
//
// Usage: bench_sql_join_chain [--tables N] (default 64)
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/components/session/KVXSession.h"
#include "engine/storage/base/KVXRuntime.h"
#include "platform/fw/Fields.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Fractional milliseconds since start. The steady clock never jumps backwards, so a change of the
// system time during a run cannot distort a result.
double Ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Exit code 2 keeps a usage or SQLite failure apart from the 1 that main returns when the row
// counts differ.
[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "bench_sql_join_chain: %s\n", what.c_str());
    std::exit(2);
}

// The text may hold several statements separated by semicolons. Rows they return are dropped, as
// no callback is passed, and the first error ends the program.
void Exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) Die(error ? error : "sqlite");
}

} // namespace

int main(int argc, char** argv) {
    int n = 64;
    for (int i = 1; i < argc; ++i) {
        // The i + 1 < argc test makes a trailing --tables without a number fall through to the
        // usage message. Text that is not a number reads as 0 and is raised to 2, the shortest
        // chain that still has a link.
        if (std::strcmp(argv[i], "--tables") == 0 && i + 1 < argc)
            n = std::max(2, std::atoi(argv[++i]));
        else
            Die("usage: bench_sql_join_chain [--tables N]");
    }
    // A fixed seed, so that runs with the same N get the same keys. The keys are drawn first and
    // the shuffle goes on from the same generator.
    std::mt19937 random(64);
    std::vector<std::vector<int>> keys(static_cast<size_t>(n));
    // About one key in 40 is 10, which no table has as an ID, so a chain that reaches it ends
    // without a result row. As IDs are unique within a table, each row of C0 gives at most one row
    // and the result at most ten.
    for (auto& k : keys)
        for (int id = 0; id < 10; ++id) k.push_back(random() % 40 == 0 ? 10 : static_cast<int>(random() % 10));
    auto name = [](int t) { return "C" + std::to_string(t); };
    std::vector<int> order(static_cast<size_t>(n));
    for (int t = 0; t < n; ++t) order[static_cast<size_t>(t)] = t;
    std::shuffle(order.begin(), order.end(), random);
    // Selecting from both ends of the chain ties the answer to every link. For n = 3 and the order
    // 2, 0, 1 the text is: select C0.ID, C2.ID from C2, C0, C1 where C0.K = C1.ID and C1.K =
    // C2.ID.
    std::string sql = "select " + name(0) + ".ID, " + name(n - 1) + ".ID from ";
    for (size_t i = 0; i < order.size(); ++i) sql += (i ? ", " : "") + name(order[i]);
    sql += " where ";
    for (int t = 0; t + 1 < n; ++t) sql += (t ? " and " : "") + name(t) + ".K = " + name(t + 1) + ".ID";

    // The process id in the name keeps runs that overlap out of each other's files.
    const std::string folder = (std::filesystem::temp_directory_path() / ("kvx-joinchain-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(folder);

    TKVXRuntime runtime;
    TKVXComponentsRuntime components;
    double ours = 0;
    long long ourRows = 0;
    {
        TKVXDatabase database(nullptr);
        // The queries below get no pointer to the database. They name it by this same text, so the
        // two must match.
        database.SetDatabaseName("chain");
        database.SetDatabaseFileName(folder + "/ours.kvx");
        database.SilentMode = true;
        database.CreateDatabase();
        database.Open();
        auto run = [](const std::string& text) {
            TKVXQuery q(nullptr);
            q.SetDatabaseName("chain");
            q.SetSQLText(text);
            q.ExecSQL();
        };
        for (int t = 0; t < n; ++t) {
            run("create table " + name(t) + " (ID integer, K integer)");
            for (int id = 0; id < 10; ++id)
                run("insert into " + name(t) + " (ID, K) values (" + std::to_string(id) + ", " +
                    std::to_string(keys[static_cast<size_t>(t)][static_cast<size_t>(id)]) + ")");
        }
        // The clock covers setting the text, opening, walking all rows and closing, but not the
        // loading above. The SQLite side is timed over the same span, from prepare to finalize.
        const auto start = Clock::now();
        TKVXQuery q(nullptr);
        q.SetDatabaseName("chain");
        q.SetSQLText(sql);
        q.Open();
        for (q.First(); !q.Eof(); q.Next()) ++ourRows;
        q.Close();
        ours = Ms(start);
        database.Close();
    }
    double lite[2] = {0, 0};
    long long liteRows[2] = {0, 0};
    // Index 0 of modes, lite and liteRows is WAL and index 1 the rollback journal; the printout
    // relies on that order.
    const char* modes[2] = {"WAL", "DELETE"};
    for (int m = 0; m < 2; ++m) {
        sqlite3* db = nullptr;
        const std::string file = folder + "/peer-" + modes[m] + ".db";
        if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) Die("cannot open SQLite");
        // The journal mode cannot be switched inside a transaction, so begin comes last. It puts
        // all the loading into one transaction, which the commit below ends before the clock
        // starts.
        Exec(db, std::string("pragma locking_mode=EXCLUSIVE; pragma journal_mode=") + modes[m] + "; begin");
        for (int t = 0; t < n; ++t) {
            Exec(db, "create table " + name(t) + " (ID integer, K integer)");
            for (int id = 0; id < 10; ++id)
                Exec(db, "insert into " + name(t) + " values (" + std::to_string(id) + ", " +
                             std::to_string(keys[static_cast<size_t>(t)][static_cast<size_t>(id)]) + ")");
        }
        Exec(db, "commit");
        const auto start = Clock::now();
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db));
        while (sqlite3_step(st) == SQLITE_ROW) ++liteRows[m];
        sqlite3_finalize(st);
        lite[m] = Ms(start);
        sqlite3_close(db);
    }
    std::filesystem::remove_all(folder);
    std::printf("%d-table chain join of 10-row tables, FROM list shuffled\n", n);
    std::printf("%-22s %10s %12s %12s %8s %8s\n", "milliseconds", "ours", "SQLite WAL", "SQLite jrnl", "/WAL", "/jrnl");
    std::printf("%-22s %10.2f %12.2f %12.2f %8.2f %8.2f\n", "query (rows read)", ours, lite[0], lite[1], ours / lite[0],
                ours / lite[1]);
    std::printf("rows: ours %lld, SQLite %lld / %lld\n", ourRows, liteRows[0], liteRows[1]);
    // Success needs all three row counts to be equal; the times have no influence on the exit
    // code.
    return ourRows == liteRows[0] && ourRows == liteRows[1] ? 0 : 1;
}
