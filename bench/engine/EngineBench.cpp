// The storage engine's disk tables against SQLite, one workload in one run, both on files in
// the temporary folder:
//   1. 100,000 inserts in one transaction into a table with two indexes (key and text);
//   2. 10,000 inserts, each committed alone;
//   3. 100,000 point look-ups by the key index;
//   4. a full scan;
//   5. BLOB values (200 of 64 KiB) written, each committed alone, then read back.
// Prints each time and the ratio ours / SQLite (below 1: ours is faster).
//
// Durability: by default neither forces its writes to the disk; every commit reaches the
// operating system before it returns (a killed process loses nothing, a power cut may): ours
// commits without flushing the file, SQLite runs with synchronous=OFF and a rollback journal
// (journal_mode=DELETE); both leave each commit whole on a process crash through their rollback
// journals. With --durable both flush at every commit: ours commits through a transaction with
// flush (journal and file fsynced), SQLite with synchronous=FULL.
//
// Then what the rollback journal costs: record-at-a-time commits into a table with two indexes,
// ours with and without its journal, SQLite with its rollback journal and without one
// (journal_mode=OFF), without and with flush (synchronous OFF and FULL), for ours single-user
// against SQLite's exclusive locking mode and ours multi-user against its normal one.
#include "engine/storage/disktable/KVXDiskEngineTableAccess.h"
#include "engine/storage/base/KVXRuntime.h"
#include "tools/kvxctl/KvxDemoTable.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::vector<uint8_t> BlobOf(uint64_t i, size_t size) {
    std::vector<uint8_t> v(size);
    uint64_t x = i * 0x9E3779B97F4A7C15ull + 1;
    for (size_t k = 0; k < size; ++k) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        v[k] = static_cast<uint8_t>(k % 4 == 0 ? x : k / 64);
    }
    return v;
}

struct Workload {
    int bulk = 100000;
    int single = 10000;
    int lookups = 100000;
    int blobs = 200;
    size_t blobSize = 64 * 1024;
    bool durable = false;
};

struct Times {
    double bulk = 0, single = 0, lookup = 0, scan = 0, blobWrite = 0, blobRead = 0;
    int64_t scanned = 0;
};

void Die(const char* what) {
    std::fprintf(stderr, "bench_engine: %s\n", what);
    std::exit(1);
}

// ---- ours -----------------------------------------------------------------------------------

// The demonstration table with the keys given by the writer and uncompressed BLOB values.
void MakeTable(TKVXTableAccessSession& s, const std::string& name, bool withBlob) {
    kvxdemo::MakeDemoTable(s, name, {.KeyType = kftInteger, .WithBlob = withBlob});
}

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

Times RunOurs(const std::string& file, const Workload& w) {
    Times t;
    std::filesystem::remove(file);
    TKVXTableAccessSession s(file, false);
    s.CreateDatabase();
    s.Connect();
    MakeTable(s, "GOODS", false);
    MakeTable(s, "SINGLE", false);
    MakeTable(s, "PICS", true);
    TKVXTableAccessCursor c(s, "GOODS");
    c.OpenTable();

    auto start = Clock::now();
    s.StartTransaction();
    for (int i = 0; i < w.bulk; ++i) Insert(c, i);
    s.Commit(w.durable);
    t.bulk = Seconds(start);

    TKVXTableAccessCursor single(s, "SINGLE");
    single.OpenTable();
    start = Clock::now();
    for (int i = 0; i < w.single; ++i) {
        if (w.durable) s.StartTransaction();
        Insert(single, i);
        if (w.durable) s.Commit(true);
    }
    t.single = Seconds(start);

    c.SetIndexName("PK_ID");
    std::mt19937 random(7);
    start = Clock::now();
    for (int i = 0; i < w.lookups; ++i) {
        TKVXVariant key;
        key.SetAsInt64(static_cast<int64_t>(random() % static_cast<uint32_t>(w.bulk)));
        if (!c.FindIndexKey({key})) Die("look-up missed");
    }
    t.lookup = Seconds(start);

    c.SetIndexName("");
    c.First();
    start = Clock::now();
    double sum = 0;
    while (c.Next()) {
        sum += c.Value("PRICE").GetAsDouble();
        ++t.scanned;
    }
    t.scan = Seconds(start);
    if (sum <= 0) Die("scan read nothing");

    TKVXTableAccessCursor pics(s, "PICS");
    pics.OpenTable();
    const int32_t pic = pics.FieldNo("PIC");
    start = Clock::now();
    for (int i = 0; i < w.blobs; ++i) {
        if (w.durable) s.StartTransaction();
        pics.BeginInsert();
        TKVXVariant v;
        v.SetAsInt64(i);
        pics.SetValue("ID", v);
        pics.WriteBlob(pic, BlobOf(static_cast<uint64_t>(i), w.blobSize));
        pics.Post(true);
        if (w.durable) s.Commit(true);
    }
    t.blobWrite = Seconds(start);
    pics.First();
    start = Clock::now();
    size_t bytes = 0;
    while (pics.Next()) bytes += pics.ReadBlob(pic).size();
    t.blobRead = Seconds(start);
    if (bytes != w.blobSize * static_cast<size_t>(w.blobs)) Die("BLOB bytes differ");
    return t;
}

// Record-at-a-time commits: seconds for n of them.
double OursCommits(const std::string& file, int n, bool multiUser, bool journal, bool flush) {
    std::filesystem::remove(file);
    {
        TKVXTableAccessSession creator(file, false);
        creator.CreateDatabase();
    }
    TKVXTableAccessSession s(file, multiUser);
    s.Connect();
    MakeTable(s, "SINGLE", false);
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
    if (c.GetRecordCount() != n) Die("records lost");
    return t;
}

// ---- SQLite ---------------------------------------------------------------------------------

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

void Step(sqlite3* db, sqlite3_stmt* st) {
    if (sqlite3_step(st) != SQLITE_DONE) Die(sqlite3_errmsg(db));
    sqlite3_reset(st);
}

Times RunSqlite(const std::string& file, const Workload& w) {
    Times t;
    std::filesystem::remove(file);
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) Die("cannot open the SQLite file");
    Exec(db, w.durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
    Exec(db, "PRAGMA journal_mode=DELETE");
    Exec(db, "PRAGMA page_size=4096");
    for (const char* table : {"goods", "single"}) {
        std::string sql = std::string("CREATE TABLE ") + table +
                          " (id INTEGER NOT NULL, name TEXT, price REAL, PRIMARY KEY (id))";
        Exec(db, sql.c_str());
        sql = std::string("CREATE INDEX ix_") + table + " ON " + table + " (name)";
        Exec(db, sql.c_str());
    }
    Exec(db, "CREATE TABLE pics (id INTEGER NOT NULL, name TEXT, price REAL, pic BLOB, PRIMARY KEY (id))");
    Exec(db, "CREATE INDEX ix_pics ON pics (name)");

    auto insert = [&](sqlite3_stmt* st, int64_t id) {
        const std::string name = kvxdemo::DemoName(static_cast<uint64_t>(id));
        sqlite3_bind_int64(st, 1, id);
        sqlite3_bind_text(st, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(st, 3, static_cast<double>(id) * 0.25);
        Step(db, st);
    };
    sqlite3_stmt* ins = Prepare(db, "INSERT INTO goods VALUES (?, ?, ?)");
    auto start = Clock::now();
    Exec(db, "BEGIN");
    for (int i = 0; i < w.bulk; ++i) insert(ins, i);
    Exec(db, "COMMIT");
    t.bulk = Seconds(start);

    sqlite3_stmt* ins1 = Prepare(db, "INSERT INTO single VALUES (?, ?, ?)");
    start = Clock::now();
    for (int i = 0; i < w.single; ++i) insert(ins1, i);
    t.single = Seconds(start);

    sqlite3_stmt* find = Prepare(db, "SELECT name, price FROM goods WHERE id = ?");
    std::mt19937 random(7);
    start = Clock::now();
    for (int i = 0; i < w.lookups; ++i) {
        sqlite3_bind_int64(find, 1, static_cast<int64_t>(random() % static_cast<uint32_t>(w.bulk)));
        if (sqlite3_step(find) != SQLITE_ROW) Die("look-up missed");
        sqlite3_reset(find);
    }
    t.lookup = Seconds(start);

    sqlite3_stmt* scan = Prepare(db, "SELECT price FROM goods");
    start = Clock::now();
    double sum = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
        sum += sqlite3_column_double(scan, 0);
        ++t.scanned;
    }
    t.scan = Seconds(start);
    if (sum <= 0) Die("scan read nothing");

    sqlite3_stmt* insBlob = Prepare(db, "INSERT INTO pics (id, pic) VALUES (?, ?)");
    start = Clock::now();
    for (int i = 0; i < w.blobs; ++i) {
        std::vector<uint8_t> blob = BlobOf(static_cast<uint64_t>(i), w.blobSize);
        sqlite3_bind_int64(insBlob, 1, i);
        sqlite3_bind_blob(insBlob, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        Step(db, insBlob);
    }
    t.blobWrite = Seconds(start);
    sqlite3_stmt* readBlob = Prepare(db, "SELECT pic FROM pics");
    start = Clock::now();
    size_t bytes = 0;
    std::vector<uint8_t> copy;
    while (sqlite3_step(readBlob) == SQLITE_ROW) {
        const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(readBlob, 0));
        copy.assign(p, p + sqlite3_column_bytes(readBlob, 0));
        bytes += copy.size();
    }
    t.blobRead = Seconds(start);
    if (bytes != w.blobSize * static_cast<size_t>(w.blobs)) Die("BLOB bytes differ");
    for (sqlite3_stmt* st : {ins, ins1, find, scan, insBlob, readBlob}) sqlite3_finalize(st);
    sqlite3_close(db);
    return t;
}

double SqliteCommits(const std::string& file, int n, bool exclusive, bool journal, bool full) {
    std::filesystem::remove(file);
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
        sqlite3_bind_text(ins, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(ins, 3, static_cast<double>(i) * 0.25);
        Step(db, ins);
        Exec(db, "COMMIT");
    }
    double t = Seconds(start);
    sqlite3_finalize(ins);
    sqlite3_close(db);
    std::filesystem::remove(file);
    std::filesystem::remove(file + "-journal");
    return t;
}

void Row(const char* what, double ours, double theirs) {
    std::printf("%-44s %10.3f s %10.3f s %8.2f\n", what, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
}

} // namespace

int main(int argc, char** argv) {
    Workload w;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--durable") == 0) {
            w.durable = true;
        } else if (std::strcmp(argv[i], "--quick") == 0) {
            w.bulk = 10000;
            w.single = 1000;
            w.lookups = 10000;
            w.blobs = 20;
        } else {
            std::fprintf(stderr, "usage: bench_engine [--durable] [--quick]\n");
            return 2;
        }
    }
    TKVXRuntime runtime;
    const std::string dir = os::ProcessState::Current().TempDir();
    const std::string ours = dir + "/kvxbench-" + std::to_string(::getpid()) + ".kvx";
    const std::string theirs = dir + "/kvxbench-" + std::to_string(::getpid()) + ".sqlite";
    Times a, b;
    try {
        a = RunOurs(ours, w);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_engine: %s\n", e.what());
        return 1;
    }
    b = RunSqlite(theirs, w);
    std::filesystem::remove(ours);
    std::filesystem::remove(theirs);
    std::filesystem::remove(theirs + "-journal");

    std::printf("Durability: %s\n",
                w.durable ? "every commit flushed to the disk (ours: commit with fsync; SQLite: synchronous=FULL, "
                            "journal_mode=DELETE)"
                          : "commits reach the operating system, none is flushed to the disk (ours: commit without "
                            "flush; SQLite: synchronous=OFF, journal_mode=DELETE)");
    std::printf("Pages of 4096 bytes and uncompressed BLOB values on both sides.\n\n");
    std::printf("%-44s %12s %12s %8s\n", "workload", "ours", "SQLite", "ours/SQLite");
    char label[96];
    std::snprintf(label, sizeof label, "%d inserts in one transaction, 2 indexes", w.bulk);
    Row(label, a.bulk, b.bulk);
    std::snprintf(label, sizeof label, "%d inserts, each committed alone", w.single);
    Row(label, a.single, b.single);
    std::snprintf(label, sizeof label, "%d point look-ups by the key index", w.lookups);
    Row(label, a.lookup, b.lookup);
    std::snprintf(label, sizeof label, "full scan of %lld records", static_cast<long long>(a.scanned));
    Row(label, a.scan, b.scan);
    std::snprintf(label, sizeof label, "%d BLOBs of %zu KiB written (each committed)", w.blobs, w.blobSize / 1024);
    Row(label, a.blobWrite, b.blobWrite);
    std::snprintf(label, sizeof label, "the same BLOBs read back");
    Row(label, a.blobRead, b.blobRead);

    // What the rollback journal costs, record-at-a-time.
    std::printf("\nRecord-at-a-time commits (one insert, 2 indexes, one transaction each), microseconds a commit\n");
    std::printf("%-44s %9s %9s %9s %9s %7s %7s %7s %7s\n", "", "ours", "ours", "SQLite", "SQLite", "ours/", "ours",
                "SQLite", "added");
    std::printf("%-44s %9s %9s %9s %9s %7s %7s %7s %7s\n", "", "journal", "none", "journal", "none", "SQLite",
                "j/none", "j/none", "ratio");
    const int plain = w.single / 2;
    const int flushed = std::max(50, w.single / 40);
    for (bool multiUser : {false, true}) {
        for (bool flush : {false, true}) {
            const int n = flush ? flushed : plain;
            const bool exclusive = !multiUser;
            double oj = 0, on = 0, sj = 0, sn = 0;
            try {
                oj = OursCommits(ours, n, multiUser, true, flush);
                on = OursCommits(ours, n, multiUser, false, flush);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "bench_engine: %s\n", e.what());
                return 1;
            }
            sj = SqliteCommits(theirs, n, exclusive, true, flush);
            sn = SqliteCommits(theirs, n, exclusive, false, flush);
            std::filesystem::remove(ours);
            std::filesystem::remove(ours + "-journal");
            char what[96];
            std::snprintf(what, sizeof what, "%s, %s (%d)", multiUser ? "multi-user/normal" : "single-user/exclusive",
                          flush ? "flush/FULL" : "no flush/OFF", n);
            auto us = [n](double seconds) { return seconds * 1e6 / n; };
            // The journal's cost: what ours adds for its journal over what SQLite adds for its own.
            const double ourCost = us(oj) - us(on);
            const double theirCost = us(sj) - us(sn);
            std::printf("%-44s %9.1f %9.1f %9.1f %9.1f %7.2f %7.2f %7.2f %7.2f\n", what, us(oj), us(on), us(sj),
                        us(sn), sj > 0 ? oj / sj : 0.0, on > 0 ? oj / on : 0.0, sn > 0 ? sj / sn : 0.0,
                        theirCost > 0 ? ourCost / theirCost : 0.0);
        }
    }
    std::printf("ours/SQLite: both with their journal. j/none: each with its journal over itself without one\n"
                "(what the journal multiplies a commit's time by). added ratio: the time our journal adds over\n"
                "the time SQLite's adds (below 1: ours adds less). Ours reads the pages it saves back from the\n"
                "file, where SQLite saves them from its page cache.\n");
    return 0;
}
