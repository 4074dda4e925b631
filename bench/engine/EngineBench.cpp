// The storage engine's disk tables against SQLite on files in the temporary folder, the same rows,
// indexes, transaction sizes and durability on both sides, measured in one run.
//
// Rows: an integer key (primary index), a text of 30 characters (its own index), a double and a
// 300-byte BLOB. Single-process workloads, on a file opened for one user:
//   bulk insert in one transaction; single-row commits; point look-ups by key and by text, each
//   reading a column; full scans in key order, in file order and in text order, each reading a
//   column; range scans of 10% of the keys; deletes and text updates in one transaction; BLOB
//   values of 64 KiB written (each committed) and read back.
// Multi-process workload: four writer processes commit single-row transactions into one file
// opened for several users; prints rows per second, and for the engine the page reads and lock
// calls per row.
//
// The peer runs in the configuration equivalent to ours: a single-user open is an exclusive one,
// so SQLite runs with locking_mode=EXCLUSIVE there, and with NORMAL locking for the multi-user
// file; each SQLite run is made both with a write-ahead log (journal_mode=WAL) and with a
// rollback journal (journal_mode=DELETE). Every configuration runs in a process of its own, whose
// peak resident memory is reported.
//
// Durability: by default nobody forces writes to the disk (ours commits without flushing,
// SQLite has synchronous=OFF): a killed process loses nothing, a power cut may. With --durable
// both flush at every commit (ours: commit with fsync; SQLite: synchronous=FULL).
//
// --blobs [N] runs the BLOB workloads alone, with N values (1,000) read back until about 5,000
// were read (with 20, all pages stay in both sides' caches); --zlib stores ours compressed
// (SQLite's as they are); --copy-blobs reads ours through the former path (a copy of each value
// in the record's BLOB cache, compressed blocks through the stream's kept block), for comparison.
//
// Ratios are ours / SQLite (below 1: ours is faster).
#include "bench/BenchChild.h"
#include "engine/storage/disktable/KVXDiskEngineTableAccess.h"
#include "engine/storage/streams/KVXCompressedBlobStream.h"
#include "engine/storage/base/KVXRuntime.h"
#include "platform/os/File.h"
#include "tools/kvxctl/KvxDemoTable.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "bench_engine: %s\n", what.c_str());
    std::_Exit(1);
}

// Every fourth byte is pseudo-random, the others follow the offset: data that compresses to about
// a third, made cheaply enough (one generator step per eight random bytes) that the timings
// measure the engines rather than the making of their input.
std::vector<uint8_t> BlobOf(uint64_t i, size_t size) {
    std::vector<uint8_t> v(size);
    uint64_t x = i * 0x9E3779B97F4A7C15ull + 1;
    for (size_t k = 0; k < size; ++k) {
        if (k % 32 == 0) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
        }
        v[k] = static_cast<uint8_t>(k % 4 == 0 ? x >> (k % 32 * 2) : k / 64);
    }
    return v;
}

// The text of row i: the demonstration name, made unique by the row number and filled to 30
// characters.
std::string TextOf(uint64_t i, const char* tag = " ") {
    std::string s = kvxdemo::DemoName(i) + tag + std::to_string(i);
    if (s.size() < 30) s.append(30 - s.size(), '.');
    return s;
}

constexpr size_t kSmallBlob = 300;

struct Workload {
    int rows = 100000;
    int single = 10000;
    int lookups = 100000;
    int ranges = 20;
    int deletes = 10000;
    int updates = 10000;
    int blobs = 200;
    size_t blobSize = 64 * 1024;
    // Times the BLOBs are read back, and their compression (--blobs: caNone or ZLIB).
    int blobReads = 1;
    uint8_t blobAlgorithm = caNone;
    int writers = 4;
    int perWriter = 2500;
    int bigRows = 0;
    bool durable = false;
};

// The workloads in the order they run and print.
enum Step {
    kBulk,
    kSingle,
    kLookupKey,
    kLookupText,
    kScanKey,
    kScanFile,
    kScanText,
    kRange,
    kDelete,
    kUpdate,
    kBlobWrite,
    kBlobRead,
    kStepCount
};

struct Result {
    double seconds[kStepCount] = {};
    int64_t check[kStepCount] = {};
    long peakKiB = 0;
};

// The keys of look-ups, range starts, deletes and updates: the same on both sides.
struct Plan {
    std::vector<int64_t> lookups, rangeStarts, deletes, updates;
    explicit Plan(const Workload& w) {
        std::mt19937_64 random(7);
        for (int i = 0; i < w.lookups; ++i) lookups.push_back(static_cast<int64_t>(random() % w.rows));
        for (int i = 0; i < w.ranges; ++i)
            rangeStarts.push_back(static_cast<int64_t>(random() % (w.rows - w.rows / 10)));
        std::vector<int64_t> all(static_cast<size_t>(w.rows));
        std::iota(all.begin(), all.end(), 0);
        std::shuffle(all.begin(), all.end(), random);
        deletes.assign(all.begin(), all.begin() + w.deletes);
        updates.assign(all.begin() + w.deletes, all.begin() + w.deletes + w.updates);
    }
};

// Runs `body` in a child process; the child's peak resident memory in KiB.
long InChild(void* result, size_t bytes, const std::function<void()>& body) {
    return bench::RunInChild("bench_engine", result, bytes, body);
}

// ---- ours -----------------------------------------------------------------------------------

struct OurRow {
    TKVXTableAccessCursor& c;
    int32_t id, name, price, pic;
    explicit OurRow(TKVXTableAccessCursor& cursor)
        : c(cursor), id(c.FieldNo("ID")), name(c.FieldNo("NAME")), price(c.FieldNo("PRICE")), pic(c.FieldNo("PIC")) {}

    void Set(int32_t field, const TKVXVariant& v) {
        TKVXVariant copy(v);
        c.SetFieldValue(copy, field, c.CurrentRecord, true);
    }
    void Insert(int64_t key) {
        c.BeginInsert();
        // A value keeps the type it was given first: one for each column.
        TKVXVariant k, t, p;
        k.SetAsInt64(key);
        Set(id, k);
        t.VariantFromString(TextOf(static_cast<uint64_t>(key)));
        Set(name, t);
        p.SetAsDouble(static_cast<double>(key) * 0.25);
        Set(price, p);
        c.WriteBlob(pic, BlobOf(static_cast<uint64_t>(key), kSmallBlob));
        c.Post(true);
    }
    TKVXVariant Get(int32_t field) const {
        TKVXVariant v;
        c.GetFieldValue(v, field, true);
        return v;
    }
    bool FindKey(int64_t key) {
        TKVXVariant v;
        v.SetAsInt64(key);
        return c.FindIndexKey({v});
    }
};

// File reads of each of our workloads, for the profiling run's report.
// and the processor time (user and system) each took: less disturbed than the elapsed time
// by other work on the machine.
int64_t gStepReads[kStepCount] = {};
int64_t gStepWrites[kStepCount] = {};
int64_t gWritesAtStart = 0;
double gStepCpu[kStepCount] = {};
// The process's peak resident memory when each workload ended (KiB): where the peak was reached.
long gStepPeakKiB[kStepCount] = {};
int64_t gReadsAtStart = 0;
double gCpuAtStart = 0;

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Clock::time_point BeginStep() {
    gReadsAtStart = os::FileCalls().Reads;
    gWritesAtStart = os::FileCalls().Writes;
    gCpuAtStart = CpuSeconds();
    return Clock::now();
}

double EndStep(Step step, Clock::time_point start) {
    const double seconds = Seconds(start);
    gStepCpu[step] = CpuSeconds() - gCpuAtStart;
    gStepReads[step] = os::FileCalls().Reads - gReadsAtStart;
    gStepWrites[step] = os::FileCalls().Writes - gWritesAtStart;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    gStepPeakKiB[step] = usage.ru_maxrss;
    return seconds;
}

// The BLOB workloads on table PICS of an open session: w.blobs values written, each committed,
// then read back whole w.blobReads times.
void BlobsOurs(TKVXTableAccessSession& s, const Workload& w, Result& r) {
    TKVXTableAccessCursor pics(s, "PICS");
    pics.OpenTable();
    const int32_t pic = pics.FieldNo("PIC");
    auto start = BeginStep();
    for (int i = 0; i < w.blobs; ++i) {
        s.StartTransaction();
        pics.BeginInsert();
        TKVXVariant v;
        v.SetAsInt64(i);
        pics.SetValue("ID", v);
        pics.WriteBlob(pic, BlobOf(static_cast<uint64_t>(i), w.blobSize));
        pics.Post(true);
        s.Commit(w.durable);
    }
    r.seconds[kBlobWrite] = EndStep(kBlobWrite, start);
    start = BeginStep();
    for (int round = 0; round < w.blobReads; ++round) {
        pics.First();
        while (pics.Next()) r.check[kBlobRead] += static_cast<int64_t>(pics.ReadBlob(pic).size());
    }
    r.seconds[kBlobRead] = EndStep(kBlobRead, start);
}

// The BLOB workloads alone on a new file.
void BlobsOnlyOurs(const std::string& file, const Workload& w, Result& r) {
    std::filesystem::remove(file);
    TKVXTableAccessSession s(file, false);
    s.CreateDatabase();
    s.Connect();
    kvxdemo::MakeDemoTable(s, "PICS", {.KeyType = kftInteger, .WithBlob = true, .BlobCompressionAlgorithm = w.blobAlgorithm});
    BlobsOurs(s, w, r);
}

void RunOurs(const std::string& file, const Workload& w, const Plan& plan, Result& r) {
    std::filesystem::remove(file);
    TKVXTableAccessSession s(file, false);
    s.CreateDatabase();
    s.Connect();
    kvxdemo::MakeDemoTable(s, "GOODS", {.KeyType = kftInteger, .WithBlob = true});
    kvxdemo::MakeDemoTable(s, "SINGLE", {.KeyType = kftInteger, .WithBlob = true});
    kvxdemo::MakeDemoTable(s, "PICS", {.KeyType = kftInteger, .WithBlob = true});
    TKVXTableAccessCursor c(s, "GOODS");
    c.OpenTable();
    OurRow row(c);

    auto start = BeginStep();
    s.StartTransaction();
    for (int i = 0; i < w.rows; ++i) row.Insert(i);
    s.Commit(w.durable);
    r.seconds[kBulk] = EndStep(kBulk, start);

    TKVXTableAccessCursor single(s, "SINGLE");
    single.OpenTable();
    OurRow singleRow(single);
    start = BeginStep();
    for (int i = 0; i < w.single; ++i) {
        s.StartTransaction();
        singleRow.Insert(i);
        s.Commit(w.durable);
    }
    r.seconds[kSingle] = EndStep(kSingle, start);

    c.SetIndexName("PK_ID");
    start = BeginStep();
    for (int64_t key : plan.lookups) {
        if (!row.FindKey(key)) Die("look-up by key missed");
        r.check[kLookupKey] += static_cast<int64_t>(row.Get(row.name).GetAsString().size());
    }
    r.seconds[kLookupKey] = EndStep(kLookupKey, start);

    c.SetIndexName("IX_NAME");
    start = BeginStep();
    for (int64_t key : plan.lookups) {
        TKVXVariant v;
        v.VariantFromString(TextOf(static_cast<uint64_t>(key)));
        if (!c.FindIndexKey({v})) Die("look-up by text missed");
        r.check[kLookupText] += static_cast<int64_t>(row.Get(row.price).GetAsDouble() * 4);
    }
    r.seconds[kLookupText] = EndStep(kLookupText, start);

    const std::pair<Step, const char*> scans[] = {{kScanKey, "PK_ID"}, {kScanFile, ""}, {kScanText, "IX_NAME"}};
    for (const auto& [step, index] : scans) {
        c.SetIndexName(index);
        c.First();
        start = BeginStep();
        double sum = 0;
        int64_t n = 0;
        while (c.Next()) {
            sum += row.Get(row.price).GetAsDouble();
            ++n;
        }
        r.seconds[step] = EndStep(step, start);
        if (sum <= 0) Die("scan read nothing");
        r.check[step] = n;
    }

    c.SetIndexName("PK_ID");
    start = BeginStep();
    for (int64_t first : plan.rangeStarts) {
        if (!row.FindKey(first)) Die("range start missed");
        const int64_t end = first + w.rows / 10;
        do {
            if (row.Get(row.id).VariantAsInt64() >= end) break;
            r.check[kRange] += static_cast<int64_t>(row.Get(row.price).GetAsDouble());
        } while (c.Next());
    }
    r.seconds[kRange] = EndStep(kRange, start);

    start = BeginStep();
    s.StartTransaction();
    for (int64_t key : plan.deletes) {
        if (!row.FindKey(key)) Die("delete missed");
        c.Delete();
    }
    s.Commit(w.durable);
    r.seconds[kDelete] = EndStep(kDelete, start);

    start = BeginStep();
    s.StartTransaction();
    for (int64_t key : plan.updates) {
        if (!row.FindKey(key)) Die("update missed");
        c.Edit();
        TKVXVariant v;
        v.VariantFromString(TextOf(static_cast<uint64_t>(key), "/"));
        row.Set(row.name, v);
        c.Post(false);
    }
    s.Commit(w.durable);
    r.seconds[kUpdate] = EndStep(kUpdate, start);

    BlobsOurs(s, w, r);
}

// ---- SQLite ---------------------------------------------------------------------------------

void Exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
        Die("sqlite: " + sql + ": " + (error ? error : "?"));
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db));
    return st;
}

void Done(sqlite3* db, sqlite3_stmt* st) {
    if (sqlite3_step(st) != SQLITE_DONE) Die(sqlite3_errmsg(db));
    sqlite3_reset(st);
}

sqlite3* OpenSqlite(const std::string& file, bool wal, bool exclusive, bool durable) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) Die("cannot open the SQLite file");
    sqlite3_busy_timeout(db, 60000);
    Exec(db, "PRAGMA page_size=4096");
    Exec(db, exclusive ? "PRAGMA locking_mode=EXCLUSIVE" : "PRAGMA locking_mode=NORMAL");
    Exec(db, wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    Exec(db, durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
    return db;
}

void CreateSqliteTable(sqlite3* db, const std::string& table) {
    Exec(db, "CREATE TABLE IF NOT EXISTS " + table +
                 " (id INTEGER NOT NULL, name TEXT, price REAL, pic BLOB, PRIMARY KEY (id))");
    Exec(db, "CREATE INDEX IF NOT EXISTS ix_" + table + " ON " + table + " (name)");
}

void InsertSqlite(sqlite3* db, sqlite3_stmt* st, int64_t id, size_t blobSize) {
    const std::string name = TextOf(static_cast<uint64_t>(id));
    const std::vector<uint8_t> blob = BlobOf(static_cast<uint64_t>(id), blobSize);
    sqlite3_bind_int64(st, 1, id);
    sqlite3_bind_text(st, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(st, 3, static_cast<double>(id) * 0.25);
    sqlite3_bind_blob(st, 4, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    Done(db, st);
}

// BlobsOurs' workloads on SQLite's table pics.
void BlobsSqlite(sqlite3* db, const Workload& w, Result& r) {
    sqlite3_stmt* insBlob = Prepare(db, "INSERT INTO pics (id, pic) VALUES (?, ?)");
    auto start = Clock::now();
    for (int i = 0; i < w.blobs; ++i) {
        std::vector<uint8_t> blob = BlobOf(static_cast<uint64_t>(i), w.blobSize);
        sqlite3_bind_int64(insBlob, 1, i);
        sqlite3_bind_blob(insBlob, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        Done(db, insBlob);
    }
    r.seconds[kBlobWrite] = Seconds(start);
    sqlite3_stmt* readBlob = Prepare(db, "SELECT pic FROM pics");
    start = Clock::now();
    std::vector<uint8_t> copy;
    for (int round = 0; round < w.blobReads; ++round) {
        while (sqlite3_step(readBlob) == SQLITE_ROW) {
            const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(readBlob, 0));
            copy.assign(p, p + sqlite3_column_bytes(readBlob, 0));
            r.check[kBlobRead] += static_cast<int64_t>(copy.size());
        }
        sqlite3_reset(readBlob);
    }
    r.seconds[kBlobRead] = Seconds(start);
    sqlite3_finalize(insBlob);
    sqlite3_finalize(readBlob);
}

void RunSqlite(const std::string& file, bool wal, const Workload& w, const Plan& plan, Result& r) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
    sqlite3* db = OpenSqlite(file, wal, true, w.durable);
    for (const char* table : {"goods", "single", "pics"}) CreateSqliteTable(db, table);

    sqlite3_stmt* ins = Prepare(db, "INSERT INTO goods VALUES (?, ?, ?, ?)");
    auto start = Clock::now();
    Exec(db, "BEGIN");
    for (int i = 0; i < w.rows; ++i) InsertSqlite(db, ins, i, kSmallBlob);
    Exec(db, "COMMIT");
    r.seconds[kBulk] = Seconds(start);

    sqlite3_stmt* ins1 = Prepare(db, "INSERT INTO single VALUES (?, ?, ?, ?)");
    start = Clock::now();
    for (int i = 0; i < w.single; ++i) InsertSqlite(db, ins1, i, kSmallBlob);
    r.seconds[kSingle] = Seconds(start);

    sqlite3_stmt* byKey = Prepare(db, "SELECT name FROM goods WHERE id = ?");
    start = Clock::now();
    for (int64_t key : plan.lookups) {
        sqlite3_bind_int64(byKey, 1, key);
        if (sqlite3_step(byKey) != SQLITE_ROW) Die("look-up by key missed");
        r.check[kLookupKey] += sqlite3_column_bytes(byKey, 0);
        sqlite3_reset(byKey);
    }
    r.seconds[kLookupKey] = Seconds(start);

    // The price, not the key: SQLite's text index holds the row ID, so reading the key would let
    // it answer from the index alone, where ours (like any look-up of another column) reads the row.
    sqlite3_stmt* byText = Prepare(db, "SELECT price FROM goods WHERE name = ?");
    start = Clock::now();
    for (int64_t key : plan.lookups) {
        const std::string name = TextOf(static_cast<uint64_t>(key));
        sqlite3_bind_text(byText, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(byText) != SQLITE_ROW) Die("look-up by text missed");
        r.check[kLookupText] += static_cast<int64_t>(sqlite3_column_double(byText, 0) * 4);
        sqlite3_reset(byText);
    }
    r.seconds[kLookupText] = Seconds(start);

    // The key is the row ID: key order and file order are the same walk of the table's tree.
    const std::pair<Step, const char*> scans[] = {{kScanKey, "SELECT price FROM goods ORDER BY id"},
                                                  {kScanFile, "SELECT price FROM goods"},
                                                  {kScanText, "SELECT price FROM goods ORDER BY name"}};
    for (const auto& [step, sql] : scans) {
        sqlite3_stmt* scan = Prepare(db, sql);
        start = Clock::now();
        double sum = 0;
        int64_t n = 0;
        while (sqlite3_step(scan) == SQLITE_ROW) {
            sum += sqlite3_column_double(scan, 0);
            ++n;
        }
        r.seconds[step] = EndStep(step, start);
        if (sum <= 0) Die("scan read nothing");
        r.check[step] = n;
        sqlite3_finalize(scan);
    }

    sqlite3_stmt* range = Prepare(db, "SELECT price FROM goods WHERE id >= ? AND id < ? ORDER BY id");
    start = Clock::now();
    for (int64_t first : plan.rangeStarts) {
        sqlite3_bind_int64(range, 1, first);
        sqlite3_bind_int64(range, 2, first + w.rows / 10);
        while (sqlite3_step(range) == SQLITE_ROW)
            r.check[kRange] += static_cast<int64_t>(sqlite3_column_double(range, 0));
        sqlite3_reset(range);
    }
    r.seconds[kRange] = Seconds(start);

    sqlite3_stmt* del = Prepare(db, "DELETE FROM goods WHERE id = ?");
    start = Clock::now();
    Exec(db, "BEGIN");
    for (int64_t key : plan.deletes) {
        sqlite3_bind_int64(del, 1, key);
        Done(db, del);
        if (sqlite3_changes(db) != 1) Die("delete missed");
    }
    Exec(db, "COMMIT");
    r.seconds[kDelete] = Seconds(start);

    sqlite3_stmt* upd = Prepare(db, "UPDATE goods SET name = ? WHERE id = ?");
    start = Clock::now();
    Exec(db, "BEGIN");
    for (int64_t key : plan.updates) {
        const std::string name = TextOf(static_cast<uint64_t>(key), "/");
        sqlite3_bind_text(upd, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(upd, 2, key);
        Done(db, upd);
        if (sqlite3_changes(db) != 1) Die("update missed");
    }
    Exec(db, "COMMIT");
    r.seconds[kUpdate] = Seconds(start);

    BlobsSqlite(db, w, r);
    for (sqlite3_stmt* st : {ins, ins1, byKey, byText, range, del, upd}) sqlite3_finalize(st);
    sqlite3_close(db);
}

void BlobsOnlySqlite(const std::string& file, bool wal, const Workload& w, Result& r) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
    sqlite3* db = OpenSqlite(file, wal, true, w.durable);
    CreateSqliteTable(db, "pics");
    BlobsSqlite(db, w, r);
    sqlite3_close(db);
}

// ---- inserts on a new file: one large transaction (--big), or single-row commits (--single) --

// `rows` rows inserted on a new file, `perCommit` of them in each transaction; the file opened for
// one user, or exclusively (no other process may open it, not even to read).
void InsertsOurs(const std::string& file, int rows, int perCommit, bool durable, double& seconds,
                 bool exclusive = false) {
    std::filesystem::remove(file);
    TKVXTableAccessSession s(file, false);
    s.Exclusive = exclusive;
    s.CreateDatabase();
    s.Connect();
    kvxdemo::MakeDemoTable(s, "GOODS", {.KeyType = kftInteger, .WithBlob = true});
    TKVXTableAccessCursor c(s, "GOODS");
    c.OpenTable();
    OurRow row(c);
    const auto start = Clock::now();
    for (int i = 0; i < rows;) {
        s.StartTransaction();
        for (const int end = std::min(rows, i + perCommit); i < end; ++i) row.Insert(i);
        s.Commit(durable);
    }
    seconds = Seconds(start);
}

void InsertsSqlite(const std::string& file, bool wal, int rows, int perCommit, bool durable, double& seconds) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
    sqlite3* db = OpenSqlite(file, wal, true, durable);
    CreateSqliteTable(db, "goods");
    sqlite3_stmt* ins = Prepare(db, "INSERT INTO goods VALUES (?, ?, ?, ?)");
    const auto start = Clock::now();
    for (int i = 0; i < rows;) {
        // A single row commits by itself.
        if (perCommit > 1) Exec(db, "BEGIN");
        for (const int end = std::min(rows, i + perCommit); i < end; ++i) InsertSqlite(db, ins, i, kSmallBlob);
        if (perCommit > 1) Exec(db, "COMMIT");
    }
    seconds = Seconds(start);
    sqlite3_finalize(ins);
    sqlite3_close(db);
}

// Single-row commits on new files, ours opened for one user and opened exclusively, against SQLite
// with exclusive locking. Our single-user open lets processes that only read open the file too, so a
// commit takes and gives back the header lock those readers wait on; an exclusive open admits
// nobody, as SQLite's exclusive locking does, and needs no such lock.
void PrintSingleCommits(const std::string& ours, const std::string& theirs, const Workload& w) {
    double s[4] = {};
    InChild(&s[0], sizeof s[0], [&] { InsertsOurs(ours, w.single, 1, w.durable, s[0]); });
    InChild(&s[1], sizeof s[1], [&] { InsertsOurs(ours, w.single, 1, w.durable, s[1], true); });
    InChild(&s[2], sizeof s[2], [&] { InsertsSqlite(theirs, true, w.single, 1, w.durable, s[2]); });
    InChild(&s[3], sizeof s[3], [&] { InsertsSqlite(theirs, false, w.single, 1, w.durable, s[3]); });
    std::printf("\n%d single-row commits on a new file (SQLite with locking_mode=EXCLUSIVE):\n", w.single);
    std::printf("%-42s %9s %9s %9s %9s %9s\n", "", "ours s", "WAL s", "journal s", "ours/WAL", "ours/jrnl");
    const char* labels[2] = {"ours opened for one user", "ours opened exclusively"};
    for (int k = 0; k < 2; ++k)
        std::printf("%-42s %9.3f %9.3f %9.3f %9.2f %9.2f\n", labels[k], s[k], s[2], s[3], s[k] / s[2], s[k] / s[3]);
}

// ---- several writer processes ---------------------------------------------------------------

struct WriterResult {
    double seconds = 0;
    int64_t reads = 0, lockCalls = 0, rows = 0;
};

// Starts the writers together (they wait on a pipe), each committing `perWriter` single-row
// transactions; returns the time from the start to the last one's end and their summed counts.
WriterResult RunWriters(const Workload& w, const std::function<void(int writer, WriterResult&)>& body) {
    int go[2], back[2];
    if (::pipe(go) != 0 || ::pipe(back) != 0) Die("pipe");
    std::fflush(nullptr);
    std::vector<pid_t> pids;
    for (int k = 0; k < w.writers; ++k) {
        const pid_t pid = ::fork();
        if (pid < 0) Die("fork");
        if (pid == 0) {
            ::close(go[1]);
            ::close(back[0]);
            char c;
            if (::read(go[0], &c, 1) != 1) std::_Exit(1);
            WriterResult r;
            try {
                body(k, r);
            } catch (const std::exception& e) {
                Die(e.what());
            }
            if (::write(back[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) std::_Exit(1);
            std::_Exit(0);
        }
        pids.push_back(pid);
    }
    ::close(go[0]);
    ::close(back[1]);
    // Let the writers open their files before the clock starts.
    ::usleep(300000);
    const auto start = Clock::now();
    const std::string release(static_cast<size_t>(w.writers), 'g');
    if (::write(go[1], release.data(), release.size()) != static_cast<ssize_t>(release.size())) Die("pipe");
    WriterResult total;
    for (int k = 0; k < w.writers; ++k) {
        WriterResult r;
        if (::read(back[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) Die("a writer process failed");
        total.reads += r.reads;
        total.lockCalls += r.lockCalls;
        total.rows += r.rows;
    }
    total.seconds = Seconds(start);
    for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("a writer process failed");
    }
    ::close(go[1]);
    ::close(back[0]);
    return total;
}

WriterResult WritersOurs(const std::string& file, const Workload& w) {
    std::filesystem::remove(file);
    InChild(nullptr, 0, [&] {
        TKVXTableAccessSession s(file, true);
        s.CreateDatabase();
        s.Connect();
        kvxdemo::MakeDemoTable(s, "GOODS", {.KeyType = kftInteger, .WithBlob = true});
    });
    return RunWriters(w, [&](int writer, WriterResult& r) {
        TKVXTableAccessSession s(file, true);
        s.Connect();
        TKVXTableAccessCursor c(s, "GOODS");
        c.OpenTable();
        OurRow row(c);
        const os::FileCallCounts before = os::FileCalls();
        for (int i = 0; i < w.perWriter; ++i) {
            s.StartTransaction();
            row.Insert(static_cast<int64_t>(writer) * 10000000 + i);
            s.Commit(w.durable);
        }
        const os::FileCallCounts& after = os::FileCalls();
        r.reads = after.Reads - before.Reads;
        r.lockCalls = after.Locks - before.Locks + after.Unlocks - before.Unlocks;
        r.rows = w.perWriter;
    });
}

WriterResult WritersSqlite(const std::string& file, bool wal, const Workload& w) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
    {
        sqlite3* db = OpenSqlite(file, wal, false, w.durable);
        CreateSqliteTable(db, "goods");
        sqlite3_close(db);
    }
    return RunWriters(w, [&](int writer, WriterResult& r) {
        sqlite3* db = OpenSqlite(file, wal, false, w.durable);
        sqlite3_stmt* ins = Prepare(db, "INSERT INTO goods VALUES (?, ?, ?, ?)");
        for (int i = 0; i < w.perWriter; ++i) {
            // A writer that finds the file busy after its time-out tries again.
            for (;;) {
                const int64_t id = static_cast<int64_t>(writer) * 10000000 + i;
                const std::string name = TextOf(static_cast<uint64_t>(id));
                const std::vector<uint8_t> blob = BlobOf(static_cast<uint64_t>(id), kSmallBlob);
                sqlite3_bind_int64(ins, 1, id);
                sqlite3_bind_text(ins, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
                sqlite3_bind_double(ins, 3, static_cast<double>(id) * 0.25);
                sqlite3_bind_blob(ins, 4, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
                const int rc = sqlite3_step(ins);
                sqlite3_reset(ins);
                if (rc == SQLITE_DONE) break;
                if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) Die(sqlite3_errmsg(db));
            }
        }
        r.rows = w.perWriter;
        sqlite3_finalize(ins);
        sqlite3_close(db);
    });
}

// ---- report ---------------------------------------------------------------------------------

const char* StepLabel(int step, const Workload& w, char* buffer, size_t size) {
    switch (step) {
    case kBulk: std::snprintf(buffer, size, "%d inserts in one transaction", w.rows); break;
    case kSingle: std::snprintf(buffer, size, "%d inserts, each committed alone", w.single); break;
    case kLookupKey: std::snprintf(buffer, size, "%d look-ups by key, reading the text", w.lookups); break;
    case kLookupText: std::snprintf(buffer, size, "%d look-ups by text, reading the price", w.lookups); break;
    case kScanKey: std::snprintf(buffer, size, "full scan in key order"); break;
    case kScanFile: std::snprintf(buffer, size, "full scan in file order"); break;
    case kScanText: std::snprintf(buffer, size, "full scan in text order"); break;
    case kRange: std::snprintf(buffer, size, "%d range scans of 10%% by key", w.ranges); break;
    case kDelete: std::snprintf(buffer, size, "%d deletes in one transaction", w.deletes); break;
    case kUpdate: std::snprintf(buffer, size, "%d text updates in one transaction", w.updates); break;
    case kBlobWrite: std::snprintf(buffer, size, "%d BLOBs of %zu KiB written", w.blobs, w.blobSize / 1024); break;
    case kBlobRead:
        if (w.blobReads > 1) std::snprintf(buffer, size, "the same BLOBs read back %d times", w.blobReads);
        else std::snprintf(buffer, size, "the same BLOBs read back");
        break;
    default: buffer[0] = 0;
    }
    return buffer;
}

// Runs the several-writer workload on both sides and prints it.
void PrintWriters(const std::string& ours, const std::string& theirs, const Workload& w, bool oursOnly = false) {
    std::printf("\n%d writer processes, %d single-row commits each, on one file opened for several users\n"
                "(SQLite with locking_mode=NORMAL):\n",
                w.writers, w.perWriter);
    const WriterResult mo = WritersOurs(ours, w);
    if (oursOnly) {
        std::printf("ours: %.0f rows per second, %.1f file reads and %.1f lock calls per row\n", mo.rows / mo.seconds,
                    static_cast<double>(mo.reads) / mo.rows, static_cast<double>(mo.lockCalls) / mo.rows);
        for (const std::string& f : {ours, ours + "-journal"}) std::filesystem::remove(f);
        return;
    }
    const WriterResult mw = WritersSqlite(theirs, true, w);
    const WriterResult mj = WritersSqlite(theirs, false, w);
    std::printf("%-42s %9s %9s %9s %9s %9s\n", "", "ours", "WAL", "journal", "ours/WAL", "ours/jrnl");
    std::printf("%-42s %9.0f %9.0f %9.0f %9.2f %9.2f\n", "rows committed per second", mo.rows / mo.seconds,
                mw.rows / mw.seconds, mj.rows / mj.seconds, mw.seconds / mo.seconds, mj.seconds / mo.seconds);
    std::printf("%-42s %9.3f %9.3f %9.3f %9.2f %9.2f\n", "time (s)", mo.seconds, mw.seconds, mj.seconds,
                mo.seconds / mw.seconds, mo.seconds / mj.seconds);
    std::printf("ours: %.1f file reads and %.1f lock calls (lock and unlock) per row\n",
                static_cast<double>(mo.reads) / mo.rows, static_cast<double>(mo.lockCalls) / mo.rows);
    std::printf("(rows per second: the ratio is SQLite's time / ours, above 1: ours is faster)\n");

    // The writers end without closing: a shared file's journal stays behind them.
    for (const std::string& f : {ours, ours + "-journal", theirs, theirs + "-journal", theirs + "-wal", theirs + "-shm"})
        std::filesystem::remove(f);
}

} // namespace

int main(int argc, char** argv) {
    Workload w;
    // Only our single-user workloads, in this process: for a profiler.
    bool profile = false;
    // Only the several-writer workload (ours and SQLite's).
    bool writersOnly = false;
    // Only the single-row commits (--single), and with --ours only our side of a workload.
    bool singleOnly = false;
    bool oursOnly = false;
    // Only the large transaction of the first workload (--bulk; of --big's rows when given), our
    // side alone with --ours.
    bool bulkOnly = false;
    // With --single --ours: our file opened exclusively instead of for one user.
    bool exclusiveOnly = false;
    // Only the BLOB workloads (--blobs [N]: N values of 64 KiB (1,000), read back until about
    // 5,000 were read; --zlib compresses them), our side alone in this process with --ours.
    bool blobsOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--durable") == 0) {
            w.durable = true;
        } else if (std::strcmp(argv[i], "--quick") == 0) {
            w.rows = 10000;
            w.single = 1000;
            w.lookups = 10000;
            w.deletes = 1000;
            w.updates = 1000;
            w.blobs = 20;
            w.perWriter = 250;
        } else if (std::strcmp(argv[i], "--profile") == 0) {
            profile = true;
        } else if (std::strcmp(argv[i], "--writers") == 0) {
            writersOnly = true;
            if (i + 1 < argc && argv[i + 1][0] != '-') w.writers = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--single") == 0) {
            singleOnly = true;
        } else if (std::strcmp(argv[i], "--bulk") == 0) {
            bulkOnly = true;
        } else if (std::strcmp(argv[i], "--ours") == 0) {
            oursOnly = true;
        } else if (std::strcmp(argv[i], "--exclusive") == 0) {
            exclusiveOnly = true;
        } else if (std::strcmp(argv[i], "--blobs") == 0) {
            blobsOnly = true;
            w.blobs = 1000;
            w.blobReads = 5;
            if (i + 1 < argc && argv[i + 1][0] != '-') w.blobs = std::max(1, std::atoi(argv[++i]));
            // About 5,000 values read back, whatever N.
            w.blobReads = std::max(1, 5000 / w.blobs);
        } else if (std::strcmp(argv[i], "--zlib") == 0) {
            w.blobAlgorithm = caZlib;
        } else if (std::strcmp(argv[i], "--copy-blobs") == 0) {
            // The former BLOB read path, for comparison: each value read is copied into the
            // record's BLOB cache and every compressed block through the block the stream keeps.
            TKVXDiskTableData::CopyReadBlobs = true;
            TKVXCompressedBLOBStream::DecompressThroughKeptBlock = true;
        } else if (std::strcmp(argv[i], "--big") == 0 && i + 1 < argc) {
            w.bigRows = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_engine [--durable] [--quick] [--big ROWS] [--profile] [--writers [N]] "
                                 "[--single] [--bulk] [--ours] [--exclusive] [--blobs [N] [--zlib] [--copy-blobs]]\n");
            return 2;
        }
    }
    // Made before the benchmark processes are forked: each inherits it.
    TKVXRuntime runtime;
    const std::string dir = os::ProcessState::Current().TempDir();
    const std::string base = dir + "/kvxbench-" + std::to_string(::getpid());
    const std::string ours = base + ".kvx";
    const std::string theirs = base + ".sqlite";
    const Plan plan(w);
    if (singleOnly || bulkOnly) {
        if (w.bigRows > 0) w.rows = w.bigRows;
        // In this process with --ours (for strace and perf), in children otherwise.
        if (oursOnly) {
            double s = 0;
            if (singleOnly)
                InsertsOurs(ours, w.single, 1, w.durable, s, exclusiveOnly);
            else
                InsertsOurs(ours, w.rows, w.rows, w.durable, s);
            if (singleOnly)
                std::printf("%d single-row commits on a new file%s: ours %.3f s\n", w.single,
                            exclusiveOnly ? " opened exclusively" : "", s);
            else
                std::printf("%d inserts in one transaction on a new file: ours %.3f s\n", w.rows, s);
        } else if (singleOnly) {
            PrintSingleCommits(ours, theirs, w);
        } else {
            double s[3] = {};
            InChild(&s[0], sizeof s[0], [&] { InsertsOurs(ours, w.rows, w.rows, w.durable, s[0]); });
            InChild(&s[1], sizeof s[1], [&] { InsertsSqlite(theirs, true, w.rows, w.rows, w.durable, s[1]); });
            InChild(&s[2], sizeof s[2], [&] { InsertsSqlite(theirs, false, w.rows, w.rows, w.durable, s[2]); });
            std::printf("%d inserts in one transaction on a new file: ours %.3f s, WAL %.3f s, journal %.3f s, "
                        "ours/WAL %.2f, ours/jrnl %.2f\n",
                        w.rows, s[0], s[1], s[2], s[0] / s[1], s[0] / s[2]);
        }
        for (const std::string& f : {ours, ours + "-journal", theirs, theirs + "-journal", theirs + "-wal", theirs + "-shm"})
            std::filesystem::remove(f);
        return 0;
    }
    if (blobsOnly) {
        const char* kind = w.blobAlgorithm == caZlib ? "ZLIB-compressed" : "uncompressed";
        if (oursOnly) {
            Result r;
            BlobsOnlyOurs(ours, w, r);
            std::printf("%d %s BLOBs of %zu KiB: written %.3f s, read back %d times %.3f s\n", w.blobs, kind,
                        w.blobSize / 1024, r.seconds[kBlobWrite], w.blobReads, r.seconds[kBlobRead]);
        } else {
            Result a, wal, journal;
            a.peakKiB = InChild(&a, sizeof a.seconds + sizeof a.check, [&] { BlobsOnlyOurs(ours, w, a); });
            wal.peakKiB = InChild(&wal, sizeof wal.seconds + sizeof wal.check, [&] { BlobsOnlySqlite(theirs, true, w, wal); });
            journal.peakKiB = InChild(&journal, sizeof journal.seconds + sizeof journal.check,
                                      [&] { BlobsOnlySqlite(theirs, false, w, journal); });
            if (a.check[kBlobRead] != wal.check[kBlobRead] || a.check[kBlobRead] != journal.check[kBlobRead])
                Die("results differ: the BLOBs read back");
            std::printf("%s BLOBs (SQLite stores them as they are)\n", kind);
            std::printf("%-42s %9s %9s %9s %9s %9s\n", "workload", "ours s", "WAL s", "journal s", "ours/WAL",
                        "ours/jrnl");
            for (int step : {kBlobWrite, kBlobRead}) {
                char label[96];
                const double x = a.seconds[step], y = wal.seconds[step], z = journal.seconds[step];
                std::printf("%-42s %9.3f %9.3f %9.3f %9.2f %9.2f\n", StepLabel(step, w, label, sizeof label), x, y, z,
                            y > 0 ? x / y : 0.0, z > 0 ? x / z : 0.0);
            }
        }
        for (const std::string& f : {ours, ours + "-journal", theirs, theirs + "-journal", theirs + "-wal", theirs + "-shm"})
            std::filesystem::remove(f);
        return 0;
    }
    if (profile) {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        std::printf("%-42s %ld MiB\n", "resident before the workloads", usage.ru_maxrss / 1024);
        Result r;
        RunOurs(ours, w, plan, r);
        for (int step = 0; step < kStepCount; ++step) {
            char label[96];
            std::printf("%-42s %9.3f s %9.3f s cpu %9lld file reads %8lld writes %6ld MiB peak\n",
                        StepLabel(step, w, label, sizeof label), r.seconds[step], gStepCpu[step],
                        static_cast<long long>(gStepReads[step]), static_cast<long long>(gStepWrites[step]),
                        gStepPeakKiB[step] / 1024);
        }
        std::filesystem::remove(ours);
        return 0;
    }

    if (writersOnly) {
        PrintWriters(ours, theirs, w, oursOnly);
        return 0;
    }

    Result a, wal, journal;
    a.peakKiB = InChild(&a, sizeof a.seconds + sizeof a.check, [&] { RunOurs(ours, w, plan, a); });
    wal.peakKiB = InChild(&wal, sizeof wal.seconds + sizeof wal.check, [&] { RunSqlite(theirs, true, w, plan, wal); });
    journal.peakKiB = InChild(&journal, sizeof journal.seconds + sizeof journal.check,
                              [&] { RunSqlite(theirs, false, w, plan, journal); });
    for (int step = 0; step < kStepCount; ++step) {
        if (step == kLookupKey || step == kBulk || step == kSingle || step == kDelete || step == kUpdate) continue;
        if (a.check[step] != wal.check[step] || a.check[step] != journal.check[step]) {
            char label[96];
            Die(std::string("results differ: ") + StepLabel(step, w, label, sizeof label));
        }
    }

    std::printf("Durability: %s\n", w.durable ? "every commit flushed to the disk (ours: commit with fsync; SQLite: "
                                                "synchronous=FULL)"
                                              : "commits reach the operating system, none is flushed (ours: commit "
                                                "without flush; SQLite: synchronous=OFF)");
    std::printf("%d rows of an integer key, a 30-character indexed text, a double and a %zu-byte BLOB; pages of 4096 "
                "bytes.\nSingle user: ours opened for one user, SQLite with locking_mode=EXCLUSIVE.\n\n",
                w.rows, kSmallBlob);
    std::printf("%-42s %9s %9s %9s %9s %9s\n", "workload", "ours s", "WAL s", "journal s", "ours/WAL", "ours/jrnl");
    for (int step = 0; step < kStepCount; ++step) {
        char label[96];
        const double x = a.seconds[step], y = wal.seconds[step], z = journal.seconds[step];
        std::printf("%-42s %9.3f %9.3f %9.3f %9.2f %9.2f\n", StepLabel(step, w, label, sizeof label), x, y, z,
                    y > 0 ? x / y : 0.0, z > 0 ? x / z : 0.0);
    }
    std::printf("%-42s %8ldM %8ldM %8ldM %9.2f %9.2f\n", "peak memory of the process (MiB)", a.peakKiB / 1024,
                wal.peakKiB / 1024, journal.peakKiB / 1024, static_cast<double>(a.peakKiB) / wal.peakKiB,
                static_cast<double>(a.peakKiB) / journal.peakKiB);

    if (w.bigRows > 0) {
        double s[3] = {};
        long peak[3];
        peak[0] = InChild(&s[0], sizeof s[0], [&] { InsertsOurs(ours, w.bigRows, w.bigRows, w.durable, s[0]); });
        peak[1] = InChild(&s[1], sizeof s[1], [&] { InsertsSqlite(theirs, true, w.bigRows, w.bigRows, w.durable, s[1]); });
        peak[2] = InChild(&s[2], sizeof s[2], [&] { InsertsSqlite(theirs, false, w.bigRows, w.bigRows, w.durable, s[2]); });
        std::printf("\nOne transaction of %d rows%*s %9.3f %9.3f %9.3f %9.2f %9.2f\n", w.bigRows, 10, "", s[0], s[1],
                    s[2], s[0] / s[1], s[0] / s[2]);
        std::printf("%-42s %8ldM %8ldM %8ldM %9.2f %9.2f\n", "  its peak memory (MiB)", peak[0] / 1024,
                    peak[1] / 1024, peak[2] / 1024, static_cast<double>(peak[0]) / peak[1],
                    static_cast<double>(peak[0]) / peak[2]);
    }

    PrintSingleCommits(ours, theirs, w);
    PrintWriters(ours, theirs, w);
    return 0;
}
