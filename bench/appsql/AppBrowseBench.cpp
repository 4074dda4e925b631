// The program's browse and search reads against SQLite on the grown data folder (a plain
// program, not a test).
//
// The folder is the appsql benchmark's (bench_appsql --keep DIR): 100,000 sale documents of 5
// lines, with the same rows in SQLite beside it ("peer-wal.db" in WAL mode, "peer-journal.db"
// with a rollback journal; both only read here, so durability plays no part). Each read runs
// through the program's query component on a database component opened for several
// workstations, as the screens run it, and is timed twice: the window's first screenful of rows
// (30) and every row to the end, each value of each row read. SQLite steps the same text just as
// far. Times are medians of the runs, in milliseconds.
//
// Usage: bench_appsql_browse --folder DIR [--runs N] [--only K] [--ours-only] [--whole-results]
//   --only K runs read K alone (0-based), --ours-only skips SQLite (for an instruction count of
//   ours under callgrind), --whole-results writes every result whole before its first row is read
//   (as before a result could be handed over after its first rows).
#include "app/data/DataFolder.h"
#include "app/data/QuorSchema.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXSession.h"
#include "engine/sql/plan/KVXAO.h"
#include "engine/storage/base/KVXRuntime.h"
#include "platform/fw/Fields.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kScreenRows = 30;

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "bench_appsql_browse: %s\n", what.c_str());
    std::exit(2);
}

double Median(int runs, const std::function<void()>& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

struct Read {
    const char* what;
    // Ours (":name" parameters) and SQLite's spelling (?1).
    const char* ours;
    const char* sqlite;
    // The one text parameter's value, or nullptr.
    const char* param;
};

const Read kReads[] = {
    {"document browse list (series IV012)",
     " select  inv_no , inv_date, cust_name  from invoice  where substring(Inv_No from 1 for 5) = :head  order by inv_no ",
     " select  inv_no , inv_date, cust_name  from invoice  where substr(Inv_No, 1, 5) = ?1  order by inv_no ", "IV012"},
    {"sale lines, every column", "select * from invoice1", "select * from invoice1", nullptr},
    {"headers, six columns", "select Inv_No, Inv_Date, Cust_No, Cust_Name, Cust_Birth, Cust_Card from invoice",
     "select Inv_No, Inv_Date, Cust_No, Cust_Name, Cust_Birth, Cust_Card from invoice", nullptr},
    {"products by code", "select * from product order by pro_no", "select * from product order by pro_no", nullptr},
    {"lines of one product by date",
     "select inv_no, pro_name from invoice1 where pro_no = :head order by inv_no",
     "select inv_no, pro_name from invoice1 where pro_no = ?1 order by inv_no", nullptr},
};

// Opens the read and reads `limit` rows (-1: all), every field of each; the rows read.
int64_t OursRead(const Read& r, int limit, const std::string& param) {
    TKVXQuery q;
    q.SetDatabaseName("bench_browse");
    q.SetReadOnly(true);
    q.SetSQLText(r.ours);
    if (q.ParamCount() > 0) q.ParamByName("head")->SetAsString(param);
    q.Open();
    int64_t n = 0;
    for (q.First(); !q.Eof() && (limit < 0 || n < limit); q.Next(), ++n)
        for (int c = 0; c < q.FieldCount(); ++c) (void)q.Fields()[c]->AsString();
    q.Close();
    return n;
}

int64_t SqliteRead(sqlite3* db, const Read& r, int limit, const std::string& param) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, r.sqlite, -1, &st, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db));
    if (sqlite3_bind_parameter_count(st) > 0) sqlite3_bind_text(st, 1, param.c_str(), -1, SQLITE_TRANSIENT);
    int64_t n = 0;
    while ((limit < 0 || n < limit) && sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(st); ++c) (void)sqlite3_column_text(st, c);
        ++n;
    }
    sqlite3_finalize(st);
    return n;
}

// The parameter of a read: its own, or for the product read a product that has lines.
std::string ParamOf(const Read& r, sqlite3* any) {
    if (r.param) return r.param;
    if (!std::strstr(r.ours, ":head")) return {};
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(any, "select pro_no from invoice1 limit 1", -1, &st, nullptr);
    std::string value;
    if (sqlite3_step(st) == SQLITE_ROW) value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return value;
}

} // namespace

int main(int argc, char** argv) {
    std::string folder;
    int runs = 5;
    int only = -1;
    bool oursOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc)
            folder = argv[++i];
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--ours-only") == 0)
            oursOnly = true;
        else if (std::strcmp(argv[i], "--whole-results") == 0)
            TKVXAO::FillWholeResult = true;
        else
            folder.clear(), i = argc;
    }
    if (folder.empty()) {
        std::fprintf(stderr, "usage: bench_appsql_browse --folder DIR [--runs N] [--only K] [--ours-only] [--whole-results]\n"
                             "(DIR made by bench_appsql --keep DIR)\n");
        return 2;
    }
    const std::string file = folder + "/" + quordata::kDatabaseFileName;
    if (!std::filesystem::exists(file)) Die("no database in " + folder);

    TKVXRuntime runtime;
    TKVXComponentsRuntime components;
    TKVXDatabase db;
    db.SetDatabaseName("bench_browse");
    db.SetDatabaseFileName(file);
    db.MultiUser = true;
    db.MaxConnections = quordata::kDataFolderConnections;
    db.Open();
    sqlite3* wal = nullptr;
    sqlite3* journal = nullptr;
    if (sqlite3_open_v2((folder + "/peer-wal.db").c_str(), &wal, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_open_v2((folder + "/peer-journal.db").c_str(), &journal, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        Die("no SQLite peers in " + folder);

    std::printf("Browse reads on %s (ours opened for several workstations; SQLite locking_mode=NORMAL, read only).\n",
                folder.c_str());
    std::printf("%-40s %6s %8s %11s %11s %11s %7s %7s\n", "milliseconds (median)", "rows", "", "ours", "SQLite WAL",
                "SQLite jrnl", "/WAL", "/jrnl");
    int status = 0;
    for (int k = 0; k < static_cast<int>(std::size(kReads)); ++k) {
        if (only >= 0 && k != only) continue;
        const Read& r = kReads[k];
        const std::string param = ParamOf(r, wal);
        for (const int limit : {kScreenRows, -1}) {
            int64_t ourRows = 0, walRows = 0, jrnlRows = 0;
            const double ours = Median(runs, [&] { ourRows = OursRead(r, limit, param); });
            double w = 0, j = 0;
            if (!oursOnly) {
                w = Median(runs, [&] { walRows = SqliteRead(wal, r, limit, param); });
                j = Median(runs, [&] { jrnlRows = SqliteRead(journal, r, limit, param); });
                // The demonstration folder's own rows are ours alone (a few documents).
                if (walRows != jrnlRows || std::llabs(walRows - ourRows) > 10) {
                    std::printf("ROW COUNTS DIFFER for %s: %lld / %lld / %lld\n", r.what,
                                static_cast<long long>(ourRows), static_cast<long long>(walRows),
                                static_cast<long long>(jrnlRows));
                    status = 1;
                }
            }
            std::printf("%-40s %6lld %8s %11.2f %11.2f %11.2f %7.1f %7.1f\n", r.what, static_cast<long long>(ourRows),
                        limit < 0 ? "all" : "first", ours, w, j, w > 0 ? ours / w : 0.0, j > 0 ? ours / j : 0.0);
            std::fflush(stdout);
        }
    }
    sqlite3_close(wal);
    sqlite3_close(journal);
    db.Close();
    return status;
}
