// What the rollback journal costs: record-at-a-time commits into a table with two indexes, ours
// with and without its journal, SQLite with its rollback journal and without one
// (journal_mode=OFF), without and with flush (synchronous OFF and FULL); ours single-user against
// SQLite's exclusive locking mode, ours multi-user against its normal one. Both run in one process
// on files in the temporary folder. Prints microseconds a commit and the ratios.
#include "engine/storage/disktable/KVXDiskEngineTableAccess.h"
#include "engine/storage/file/KVXDiskEngine.h"
#include "engine/storage/base/KVXRuntime.h"
#include "tools/kvxctl/KvxDemoTable.h"

#include <sqlite3.h>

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

// Wall time since start, in seconds. steady_clock cannot be set back, so a clock adjustment during
// a run does not distort a measurement.
double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Does not return: Prepare and Step carry on as if their call succeeded once they are past it.
void Die(const char* what) {
    std::fprintf(stderr, "bench_journal: %s\n", what);
    std::exit(1);
}

void MakeTable(TKVXTableAccessSession& s, const std::string& name, bool withBlob) {
    kvxdemo::MakeDemoTable(s, name, {.KeyType = kftInteger, .WithBlob = withBlob});
}

// Adds one record inside the transaction the caller has open. The values must stay the same as
// those SqliteCommits binds (name from DemoName, price a quarter of the id, so id 3 gives 0.75),
// or the two engines no longer store the same rows.
void Insert(TKVXTableAccessCursor& c, int64_t id) {
    c.BeginInsert();
    TKVXVariant v;
    v.SetAsInt64(id);
    c.SetValue("ID", v);
    TKVXVariant name;
    name.VariantFromString(kvxdemo::DemoName(static_cast<uint64_t>(id)));
    c.SetValue("NAME", name);
    TKVXVariant price;
    price.SetAsDouble(static_cast<double>(id) * 0.25);
    c.SetValue("PRICE", price);
    c.Post(true);
}

// Record-at-a-time commits: seconds for n of them.
double OursCommits(const std::string& file, int n, bool multiUser, bool journal, bool flush) {
    // Each call starts from an empty file: main passes the same path for the run with the journal
    // and the one without.
    std::filesystem::remove(file);
    {
        // The block ends this session before the measured one opens the file in the requested
        // mode.
        TKVXTableAccessSession creator(file, false);
        creator.CreateDatabase();
    }
    TKVXTableAccessSession s(file, multiUser);
    s.Connect();
    MakeTable(s, "SINGLE", false);
    // Set after the table is made and before the first transaction, so the switch covers just the
    // inserts that are timed.
    s.Db->DiskPageManager()->JournalCommits = journal;
    TKVXTableAccessCursor c(s, "SINGLE");
    c.OpenTable();
    auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
        s.StartTransaction();
        Insert(c, i);
        s.Commit(flush);
    }
    double t = Seconds(start);
    // Counted after the time is taken, so the check costs the result nothing. The table started
    // empty, hence exactly n.
    if (c.GetRecordCount() != n) Die("records lost");
    return t;
}

// Runs SQL whose result rows don't matter. sqlite3_exec compiles the text on every call, so the
// BEGIN and COMMIT of the timed loop include that work, while the INSERT is prepared once.
void Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s: %s\n", sql, error ? error : "?");
        std::exit(1);
    }
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db));
    return st;
}

// For statements that return no rows: a row would count as a failure here. The reset is what lets
// the next round bind new values to the same statement.
void Step(sqlite3* db, sqlite3_stmt* st) {
    if (sqlite3_step(st) != SQLITE_DONE) Die(sqlite3_errmsg(db));
    sqlite3_reset(st);
}

double SqliteCommits(const std::string& file, int n, bool exclusive, bool journal, bool full) {
    std::filesystem::remove(file);
    // SQLite looks for a journal of this name beside the database, so a leftover one has to go
    // along with the file.
    std::filesystem::remove(file + "-journal");
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) Die("cannot open the SQLite file");
    Exec(db, full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
    Exec(db, journal ? "PRAGMA journal_mode=DELETE" : "PRAGMA journal_mode=OFF");
    Exec(db, exclusive ? "PRAGMA locking_mode=EXCLUSIVE" : "PRAGMA locking_mode=NORMAL");
    Exec(db, "PRAGMA page_size=4096");
    Exec(db, "CREATE TABLE single (id INTEGER NOT NULL, name TEXT, price REAL, PRIMARY KEY (id))");
    Exec(db, "CREATE INDEX ix_single ON single (name)");
    sqlite3_stmt* ins = Prepare(db, "INSERT INTO single VALUES (?, ?, ?)");
    auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
        const std::string name = kvxdemo::DemoName(static_cast<uint64_t>(i));
        Exec(db, "BEGIN");
        sqlite3_bind_int64(ins, 1, i);
        // SQLITE_TRANSIENT makes SQLite take its own copy, as the binding outlives name, which
        // dies at the end of each round.
        sqlite3_bind_text(ins, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(ins, 3, static_cast<double>(i) * 0.25);
        Step(db, ins);
        Exec(db, "COMMIT");
    }
    double t = Seconds(start);
    // Before the close: sqlite3_close refuses a connection that still has an unfinalized
    // statement.
    sqlite3_finalize(ins);
    sqlite3_close(db);
    std::filesystem::remove(file);
    std::filesystem::remove(file + "-journal");
    return t;
}

} // namespace

int main(int argc, char** argv) {
    int single = 10000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            single = 1000;
        } else {
            std::fprintf(stderr, "usage: bench_journal [--quick]\n");
            return 2;
        }
    }
    TKVXRuntime runtime;
    const std::string dir = os::ProcessState::Current().TempDir();
    // The process id keeps two benches running at once off each other's files.
    const std::string ours = dir + "/kvxjournal-" + std::to_string(::getpid()) + ".kvx";
    const std::string theirs = dir + "/kvxjournal-" + std::to_string(::getpid()) + ".sqlite";
    // What the rollback journal costs, record-at-a-time.
    std::printf("Record-at-a-time commits (one insert, 2 indexes, one transaction each), microseconds a commit\n");
    std::printf("%-44s %9s %9s %9s %9s %7s %7s %7s %7s\n", "", "ours", "ours", "SQLite", "SQLite", "ours/", "ours",
                "SQLite", "added");
    std::printf("%-44s %9s %9s %9s %9s %7s %7s %7s %7s\n", "", "journal", "none", "journal", "none", "SQLite",
                "j/none", "j/none", "ratio");
    const int plain = single / 2;
    // Flushed commits get fewer rounds, but at least 50. By default 5000 plain and 250 flushed;
    // with --quick 500 plain, and 50 flushed because 1000 / 40 is just 25.
    const int flushed = std::max(50, single / 40);
    for (bool multiUser : {false, true}) {
        for (bool flush : {false, true}) {
            const int n = flush ? flushed : plain;
            const bool exclusive = !multiUser;
            double oj = 0, on = 0, sj = 0, sn = 0;
            // Engine errors arrive as exceptions; the SQLite helpers end the process themselves.
            try {
                oj = OursCommits(ours, n, multiUser, true, flush);
                on = OursCommits(ours, n, multiUser, false, flush);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "bench_journal: %s\n", e.what());
                return 1;
            }
            sj = SqliteCommits(theirs, n, exclusive, true, flush);
            sn = SqliteCommits(theirs, n, exclusive, false, flush);
            // OursCommits leaves its file behind, unlike SqliteCommits, so it is removed here
            // after each round.
            std::filesystem::remove(ours);
            std::filesystem::remove(ours + "-journal");
            char what[96];
            std::snprintf(what, sizeof what, "%s, %s (%d)", multiUser ? "multi-user/normal" : "single-user/exclusive",
                          flush ? "flush/FULL" : "no flush/OFF", n);
            // Seconds for n commits to microseconds for one: 0.5 s over 5000 commits is 100.
            auto us = [n](double seconds) { return seconds * 1e6 / n; };
            // The journal's cost: what ours adds for its journal over what SQLite adds for its own.
            const double ourCost = us(oj) - us(on);
            const double theirCost = us(sj) - us(sn);
            // A ratio with no positive divisor prints as 0.00. For the last column that happens
            // when SQLite's run with its journal was no slower than the one without, so 0.00 there
            // can mean no ratio rather than no cost.
            std::printf("%-44s %9.1f %9.1f %9.1f %9.1f %7.2f %7.2f %7.2f %7.2f\n", what, us(oj), us(on), us(sj),
                        us(sn), sj > 0 ? oj / sj : 0.0, on > 0 ? oj / on : 0.0, sn > 0 ? sj / sn : 0.0,
                        theirCost > 0 ? ourCost / theirCost : 0.0);
        }
    }
    std::printf("ours/SQLite: both with their journal. j/none: each with its journal over itself without one\n"
                "(what the journal multiplies a commit's time by). added ratio: the time our journal adds over\n"
                "the time SQLite's adds (below 1: ours adds less). Both save pages from memory where they can;\n"
                "ours reads them back from the file when several processes share it.\n");
    return 0;
}

