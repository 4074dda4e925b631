// Inserts, look-ups and an ordered scan of integer keys, like against like: the engine's table
// layer on the "MEMORY" database (a table of an integer key and a double, an index on the key,
// rows inserted and found through the table data as a cursor does) against SQLite's table layer
// on an in-memory database (the same table and index, prepared statements). Both keep their
// pages in memory, both pay for their record and index layers; neither reads a file.
//
// Rows are inserted in random key order, committed every 10,000 on SQLite's side (the memory
// database has no transactions); look-ups probe every key once in another random order and read
// the double; the scan walks the index in key order and reads the double.
// Prints the times and the ratios engine / SQLite (below 1: the engine is faster).
#include "engine/storage/base/KVXEndian.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXRuntime.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "engine/storage/tables/KVXBaseCursor.h"
#include "engine/storage/tables/KVXBaseSession.h"
#include "engine/storage/tempmem/KVXMemEngine.h"
#include "tests/support/TableDataCursor.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

namespace {

class BenchSession : public TKVXBaseSession {
public:
    BenchSession() { DatabaseName = "MEMORY"; }
    bool IsConnected() override { return true; }
    void SetConnected(bool) override {}
    bool GetCopyMode() override { return false; }
    void SetCopyMode(bool) override {}
    void CreateDatabase() override {}
    void GetTableNames(std::vector<std::string>&) override {}
    bool TableExists(std::string_view) override { return false; }
    void StartTransaction() override {}
    void Commit(bool) override {}
    void Rollback() override {}
    void FlushFile() override {}
};

// A cursor that drives one table data of the memory database the way the local cursor does;
// what the benchmark never calls raises.
class BenchCursor : public quortest::TableDataCursor {
public:
    BenchCursor(TKVXDatabaseData& database, TKVXBaseSession& session) : database_(database) {
        Session = &session;
        TableName = "bench";
    }
    ~BenchCursor() override {
        if (!tableData_) return;
        EngineMemoryManager().FreeNoThrow(CurrentRecord);
        EngineMemoryManager().FreeNoThrow(SearchKey);
        TKVXTableData* table = tableData_;
        tableData_->RemoveCursor(this);
        tableData_ = nullptr;
        try {
            table->DeleteTable(nullptr, false);
        } catch (...) {
        }
    }
    void Create(const TKVXFieldDefs& fields, const TKVXIndexDefs& indexes) {
        TKVXConstraintDefs noConstraints;
        tableData_ = static_cast<TKVXTableData*>(database_.FindOrOpenTableData(this, TableName));
        tableData_->CreateTable(this, fields, indexes, noConstraints);
        tableData_->AddCursor(this);
        FieldDefs = std::make_unique<TKVXFieldDefs>();
        FieldDefs.Change()->Assign(tableData_->FieldManager->FieldDefs);
        IndexDefs = std::make_unique<TKVXIndexDefs>();
        IndexDefs->Assign(tableData_->IndexManager->IndexDefs);
        CurrentRecord = NewRecordBuffer();
        SearchKey = NewKeyBuffer();
        PositionCache = std::make_shared<TKVXIndexPositionCache>();
        Bof = true;
        TableOpen = true;
    }
    void Put(int32_t key, double value) {
        ClearRecord();
        kvxle::PutI32(CurrentRecord + FieldDefs->Items(0)->MemOffset, key);
        RecordSetFieldNull(CurrentRecord, 0, false);
        kvxle::PutF64(CurrentRecord + FieldDefs->Items(1)->MemOffset, value);
        RecordSetFieldNull(CurrentRecord, 1, false);
        if (!tableData_->InsertRecord(this)) RaiseKVX(1, "insert refused");
    }
    bool Find(int32_t key) {
        InitKeyBuffer(SearchKey);
        kvxle::PutI32(SearchKey + FieldDefs->Items(0)->MemOffset, key);
        RecordSetFieldNull(SearchKey, 0, false);
        SearchKeyFieldCount = 1;
        TKVXTableDataLock lock(*tableData_);
        return tableData_->FindKey(this, ksoEqual) && tableData_->GetRecord(this, krmCurrent) == krrFound;
    }
    double Value() const { return kvxle::GetF64(CurrentRecord + FieldDefs->Items(1)->MemOffset); }

    // The table data asks these of a cursor while records go in; here they have nothing to do.
    void Edit() override {}
    void Cancel(bool) override {}
    void CloseBlob(int32_t) override {}
    bool CheckConstraints(bool) override { return true; }

private:
    TKVXDatabaseData& database_;
};

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void Check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
    TKVXRuntime runtime;
    std::mt19937 rng(42);
    std::vector<int32_t> keys(static_cast<size_t>(n));
    std::iota(keys.begin(), keys.end(), 0);
    std::shuffle(keys.begin(), keys.end(), rng);
    std::vector<int32_t> probes = keys;
    std::shuffle(probes.begin(), probes.end(), rng);

    double engineInsert = 0, engineLookup = 0, engineScan = 0;
    double engineSum = 0, engineScanSum = 0;
    try {
        TKVXDatabaseData* memory = FindBuiltInDatabaseData(runtime, "MEMORY");
        if (!memory) RaiseKVX(1, "no MEMORY database");
        BenchSession session;
        memory->AddSession(session);
        {
            TKVXFieldDefs fields;
            TKVXFieldDef* k = fields.Add();
            k->Name = "K";
            k->SetDataType(kftInteger, 0);
            TKVXFieldDef* v = fields.Add();
            v->Name = "V";
            v->SetDataType(kftFloat, 0);
            TKVXIndexDefs indexes;
            TKVXIndexDef* pk = indexes.Add();
            pk->Name = "PK_K";
            pk->Primary = 1;
            pk->Unique = 1;
            pk->SetColumnCount(1);
            pk->Columns(0).FieldName = "K";
            BenchCursor c(*memory, session);
            c.Create(fields, indexes);
            c.SetIndexName("PK_K");

            auto start = Clock::now();
            for (int i = 0; i < n; ++i) c.Put(keys[static_cast<size_t>(i)], keys[static_cast<size_t>(i)] * 0.5);
            engineInsert = Seconds(start);

            start = Clock::now();
            for (int i = 0; i < n; ++i) {
                if (!c.Find(probes[static_cast<size_t>(i)])) {
                    std::fprintf(stderr, "engine lost key %d\n", probes[static_cast<size_t>(i)]);
                    return 1;
                }
                engineSum += c.Value();
            }
            engineLookup = Seconds(start);

            c.First();
            start = Clock::now();
            while (c.GetRecord(krmNext) == krrFound) engineScanSum += c.Value();
            engineScan = Seconds(start);
        }
        memory->RemoveSession(session);
    } catch (const EKVXException& e) {
        std::fprintf(stderr, "engine: %s\n", e.what());
        return 1;
    }

    double sqliteInsert = 0, sqliteLookup = 0, sqliteScan = 0;
    double sqliteSum = 0, sqliteScanSum = 0;
    {
        sqlite3* db = nullptr;
        Check(sqlite3_open(":memory:", &db), db, "open");
        // A separate key index over a row-ID table, as the engine keeps an index beside its records.
        Check(sqlite3_exec(db, "CREATE TABLE t(k INTEGER NOT NULL, v REAL); CREATE UNIQUE INDEX pk_k ON t(k)", nullptr,
                           nullptr, nullptr),
              db, "create");
        sqlite3_stmt* insert = nullptr;
        sqlite3_stmt* lookup = nullptr;
        sqlite3_stmt* scan = nullptr;
        Check(sqlite3_prepare_v2(db, "INSERT INTO t(k, v) VALUES(?1, ?2)", -1, &insert, nullptr), db, "prepare");
        Check(sqlite3_prepare_v2(db, "SELECT v FROM t WHERE k = ?1", -1, &lookup, nullptr), db, "prepare");
        Check(sqlite3_prepare_v2(db, "SELECT v FROM t ORDER BY k", -1, &scan, nullptr), db, "prepare");
        auto start = Clock::now();
        Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
        for (int i = 0; i < n; ++i) {
            sqlite3_bind_int(insert, 1, keys[static_cast<size_t>(i)]);
            sqlite3_bind_double(insert, 2, keys[static_cast<size_t>(i)] * 0.5);
            Check(sqlite3_step(insert), db, "insert");
            sqlite3_reset(insert);
            if (i % 10000 == 9999) {
                Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
                Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
            }
        }
        Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
        sqliteInsert = Seconds(start);

        start = Clock::now();
        for (int i = 0; i < n; ++i) {
            sqlite3_bind_int(lookup, 1, probes[static_cast<size_t>(i)]);
            if (sqlite3_step(lookup) != SQLITE_ROW) {
                std::fprintf(stderr, "sqlite lost key %d\n", probes[static_cast<size_t>(i)]);
                return 1;
            }
            sqliteSum += sqlite3_column_double(lookup, 0);
            sqlite3_reset(lookup);
        }
        sqliteLookup = Seconds(start);

        start = Clock::now();
        while (sqlite3_step(scan) == SQLITE_ROW) sqliteScanSum += sqlite3_column_double(scan, 0);
        sqliteScan = Seconds(start);
        for (sqlite3_stmt* st : {insert, lookup, scan}) sqlite3_finalize(st);
        sqlite3_close(db);
    }

    if (engineSum != sqliteSum || engineScanSum != sqliteScanSum) {
        std::fprintf(stderr, "results differ: %f vs %f, %f vs %f\n", engineSum, sqliteSum, engineScanSum,
                     sqliteScanSum);
        return 1;
    }
    std::printf("%d integer keys in memory, table layer against table layer (engine MEMORY table with a key\n"
                "index; SQLite in-memory table with a unique key index), random insert order\n",
                n);
    std::printf("%-10s %12s %12s %10s\n", "", "engine s", "SQLite s", "ratio");
    std::printf("%-10s %12.3f %12.3f %10.2f\n", "insert", engineInsert, sqliteInsert, engineInsert / sqliteInsert);
    std::printf("%-10s %12.3f %12.3f %10.2f\n", "lookup", engineLookup, sqliteLookup, engineLookup / sqliteLookup);
    std::printf("%-10s %12.3f %12.3f %10.2f\n", "scan", engineScan, sqliteScan, engineScan / sqliteScan);
    return 0;
}
