// SQL statements end to end against SQLite, on database files in the temporary folder, measured
// in one run: ours through the query component (text, named parameters, the statement
// processor, query plans, the local cursor and the disk engine), SQLite through prepared
// statements with bound parameters.
//
// Workloads, on a sales header table (ID unique, month, customer) and a sales line table (header
// id indexed, line number, product, quantity, amount):
//   1. 10,000 sales, each inserted as one header and ten lines in one transaction through
//      parameterised INSERTs (100,000 lines in all);
//   2. a point SELECT of one header by its key, 100,000 times with the key as a parameter, the
//      customer read from each result;
//   3. the monthly sum of line amounts joined to their headers over the 100,000 lines;
//   4. a point UPDATE of one header's customer by its key, 10,000 times (ten to a transaction);
//   5. a point DELETE of one header by its key, 5,000 times (ten to a transaction);
//   6. a point SELECT of all 20 columns of one row of a wide table (1,000 rows, ID unique, ten
//      integer and nine text columns besides it) by its key, 10,000 times, every column read:
//      what opening and closing a result costs per column.
// Both sides must agree on the checksums of 2 and 6, the sums of 3 and the headers left after 4
// and 5.
//
// The peer runs in the configuration equivalent to ours: our file is opened for one user, which
// is an exclusive open, so SQLite runs with locking_mode=EXCLUSIVE; SQLite runs both with a
// write-ahead log (journal_mode=WAL) and with a rollback journal (journal_mode=DELETE).
//
// Durability: by default neither side forces writes to the disk at a commit (ours commits
// without flushing, SQLite has synchronous=OFF): a killed process loses nothing, a power cut
// may. With --durable both flush at every commit (ours: COMMIT with a flush of the file, SQLite:
// synchronous=FULL). The setting in force is printed.
//
// Ratios are ours / SQLite (below 1: ours is faster). --quick runs a tenth of every workload.
// Each side runs in a process of its own, whose peak resident memory is printed last.
//
// Instruction counts, which a loaded machine cannot blur: run it under valgrind --tool=callgrind;
// every workload of each side is written to a dump of its own, whose "desc: Trigger" line names
// the workload and whose "totals" line counts its instructions.
#include "bench/BenchChild.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/components/session/KVXSession.h"
#include "engine/components/table/KVXTable.h"
#include "engine/storage/base/KVXRuntime.h"
#include "platform/fw/Fields.h"

#include <sqlite3.h>

#include "bench/BenchMark.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "bench_sql_statements: %s\n", what.c_str());
    std::exit(1);
}

struct Workload {
    int32_t sales = 10000;
    int32_t updates = 10000;
    int32_t deletes = 5000;
    int32_t linesPerSale = 10;
    int32_t lookups = 100000;
    int32_t wideRows = 1000;
    int32_t wideLookups = 10000;
    bool durable = false;
};

// The rows both sides write.
struct Sale {
    int32_t id;
    int32_t month;
    std::string customer;
};
Sale SaleOf(int32_t i) { return {i + 1, i % 12 + 1, "customer " + std::to_string(i % 500)}; }
struct Line {
    int32_t lineNo;
    std::string product;
    int32_t qty;
    double amount;
};
Line LineOf(int32_t sale, int32_t n) {
    const int32_t qty = (sale + n) % 5 + 1;
    return {n + 1, "P" + std::to_string((sale * 7 + n) % 1000), qty, qty * (((sale + n * 13) % 100) + 0.25)};
}
// The statements of workloads 4 and 5 come in transactions of this many.
constexpr int32_t kChangesPerTransaction = 10;
// The key and new customer of the n-th UPDATE, and the key of the n-th DELETE (each header at
// most once).
int32_t UpdateKey(const Workload& w, int32_t n) { return static_cast<int32_t>((static_cast<int64_t>(n) * 7919) % w.sales) + 1; }
std::string UpdatedCustomer(int32_t n) { return "changed " + std::to_string(n % 777); }
int32_t DeleteKey(int32_t n) { return 2 * n + 1; }
std::vector<int32_t> LookupKeys(const Workload& w) {
    std::mt19937 rng(29);
    std::vector<int32_t> keys(static_cast<size_t>(w.lookups));
    for (auto& k : keys) k = static_cast<int32_t>(rng() % static_cast<uint32_t>(w.sales)) + 1;
    return keys;
}

// The wide table: ID and ten integer columns N0..N9 and nine text columns T0..T8 between them.
constexpr int kWideColumns = 20;
bool WideIsText(int column) { return column > 0 && column % 2 == 0; }
std::string WideName(int column) {
    if (column == 0) return "ID";
    return (WideIsText(column) ? "T" : "N") + std::to_string((column - 1) / 2);
}
int32_t WideInteger(int32_t row, int column) { return row * 31 + column * 7; }
std::string WideText(int32_t row, int column) { return "w" + std::to_string(row % (column * 13 + 5)); }
std::string WideSelect() {
    std::string sql = "select ";
    for (int c = 0; c < kWideColumns; ++c) sql += (c ? ", " : "") + WideName(c);
    return sql + " from WIDEROW where ID = :id";
}
std::string WideInsert() {
    std::string sql = "insert into WIDEROW (", values;
    for (int c = 0; c < kWideColumns; ++c) {
        sql += (c ? ", " : "") + WideName(c);
        values += (c ? ", :" : ":") + WideName(c);
    }
    return sql + ") values (" + values + ")";
}
std::vector<int32_t> WideKeys(const Workload& w) {
    std::mt19937 rng(31);
    std::vector<int32_t> keys(static_cast<size_t>(w.wideLookups));
    for (auto& k : keys) k = static_cast<int32_t>(rng() % static_cast<uint32_t>(w.wideRows)) + 1;
    return keys;
}

struct Results {
    double insert = 0, lookup = 0, monthly = 0, update = 0, remove = 0, wide = 0;
    int64_t lookupChecksum = 0, wideChecksum = 0;
    // The headers left after the UPDATEs and DELETEs: their count and the sum of their key times
    // their customer's length.
    int64_t headersLeft = 0, leftChecksum = 0;
    std::map<int32_t, double> months;
};

const char* const kMonthlySql =
    "select SALEMONTH, sum(AMOUNT) from SALEHEAD inner join SALELINE on SALEHEAD.ID = SALELINE.HEAD_ID "
    "group by SALEMONTH";

// ---- ours -----------------------------------------------------------------------------------

Results RunOurs(const Workload& w, const std::string& folder) {
    const std::string file = folder + "/ours.kvx";
    TKVXComponentsRuntime components;
    TKVXDatabase database(nullptr);
    database.SetDatabaseName("bench");
    database.SetDatabaseFileName(file);
    database.SilentMode = true;
    database.CreateDatabase();
    database.Open();
    {
        TKVXTable head(nullptr);
        head.SetDatabaseName("bench");
        head.SetTableName("SALEHEAD");
        head.FieldDefs().Add("ID", fw::ftInteger, 0, true);
        head.FieldDefs().Add("SALEMONTH", fw::ftInteger);
        head.FieldDefs().Add("CUSTOMER", fw::ftString, 30);
        head.IndexDefs().Add("PK_SALEHEAD", "ID", fw::ixPrimary | fw::ixUnique);
        head.CreateTable();
        TKVXTable line(nullptr);
        line.SetDatabaseName("bench");
        line.SetTableName("SALELINE");
        line.FieldDefs().Add("HEAD_ID", fw::ftInteger, 0, true);
        line.FieldDefs().Add("LINE_NO", fw::ftInteger);
        line.FieldDefs().Add("PRODUCT", fw::ftString, 20);
        line.FieldDefs().Add("QTY", fw::ftInteger);
        line.FieldDefs().Add("AMOUNT", fw::ftFloat);
        line.IndexDefs().Add("IX_SALELINE_HEAD", "HEAD_ID", 0);
        line.CreateTable();
    }
    auto query = [](const std::string& sql) {
        auto q = std::make_unique<TKVXQuery>(nullptr);
        q->SetDatabaseName("bench");
        q->SetSQLText(sql);
        return q;
    };
    Results r;

    KVX_BENCH_MARK("ours: set-up");
    auto start = Clock::now();
    {
        auto head = query("insert into SALEHEAD (ID, SALEMONTH, CUSTOMER) values (:id, :month, :customer)");
        auto line = query("insert into SALELINE (HEAD_ID, LINE_NO, PRODUCT, QTY, AMOUNT) "
                          "values (:head, :no, :product, :qty, :amount)");
        head->Prepare();
        line->Prepare();
        fw::TParam *id = head->ParamByName("id"), *month = head->ParamByName("month"),
                   *customer = head->ParamByName("customer");
        fw::TParam *headId = line->ParamByName("head"), *no = line->ParamByName("no"),
                   *product = line->ParamByName("product"), *qty = line->ParamByName("qty"),
                   *amount = line->ParamByName("amount");
        for (int32_t i = 0; i < w.sales; ++i) {
            const Sale s = SaleOf(i);
            database.StartTransaction();
            id->SetAsInteger(s.id);
            month->SetAsInteger(s.month);
            customer->SetAsString(s.customer);
            head->ExecSQL();
            for (int32_t n = 0; n < w.linesPerSale; ++n) {
                const Line l = LineOf(i, n);
                headId->SetAsInteger(s.id);
                no->SetAsInteger(l.lineNo);
                product->SetAsString(l.product);
                qty->SetAsInteger(l.qty);
                amount->SetAsFloat(l.amount);
                line->ExecSQL();
            }
            database.Commit(w.durable);
        }
    }
    r.insert = Seconds(start);
    KVX_BENCH_MARK("ours: insert sales");

    const std::vector<int32_t> keys = LookupKeys(w);
    start = Clock::now();
    {
        auto point = query("select CUSTOMER from SALEHEAD where ID = :id");
        point->Prepare();
        fw::TParam* id = point->ParamByName("id");
        for (int32_t key : keys) {
            id->SetAsInteger(key);
            point->Open();
            if (point->Eof()) Die("ours: no header " + std::to_string(key));
            r.lookupChecksum += static_cast<int64_t>(point->Fields()[0]->AsString().size()) + key;
            point->Close();
        }
    }
    r.lookup = Seconds(start);
    KVX_BENCH_MARK("ours: point SELECT");
    {
        // The program's way: a new query object per call of the same text (a tenth of the keys).
        for (size_t k = 0; k < keys.size(); k += 10) {
            auto point = query("select CUSTOMER from SALEHEAD where ID = :id");
            point->ParamByName("id")->SetAsInteger(keys[k]);
            point->Open();
            if (point->Eof()) Die("ours: no header " + std::to_string(keys[k]));
            point->Close();
        }
    }
    KVX_BENCH_MARK("ours: point SELECT, new query per call");
    {
        // The same with every new query planning anew (no plan handed over from the last one).
        TKVXSQLProcessor::ParkPlans = false;
        for (size_t k = 0; k < keys.size(); k += 10) {
            auto point = query("select CUSTOMER from SALEHEAD where ID = :id");
            point->ParamByName("id")->SetAsInteger(keys[k]);
            point->Open();
            if (point->Eof()) Die("ours: no header " + std::to_string(keys[k]));
            point->Close();
        }
        TKVXSQLProcessor::ParkPlans = true;
    }
    KVX_BENCH_MARK("ours: point SELECT, new query per call, planned anew");

    start = Clock::now();
    {
        auto monthly = query(kMonthlySql);
        monthly->Open();
        for (monthly->First(); !monthly->Eof(); monthly->Next())
            r.months[monthly->FieldByName("SALEMONTH")->AsInteger()] = monthly->Fields()[monthly->FieldCount() - 1]->AsFloat();
    }
    r.monthly = Seconds(start);
    KVX_BENCH_MARK("ours: monthly sum");

    start = Clock::now();
    {
        auto update = query("update SALEHEAD set CUSTOMER = :customer where ID = :id");
        update->Prepare();
        fw::TParam *customer = update->ParamByName("customer"), *id = update->ParamByName("id");
        for (int32_t n = 0; n < w.updates; ++n) {
            if (n % kChangesPerTransaction == 0) database.StartTransaction();
            customer->SetAsString(UpdatedCustomer(n));
            id->SetAsInteger(UpdateKey(w, n));
            update->ExecSQL();
            if (update->RowsAffected() != 1) Die("ours: UPDATE changed no header");
            if ((n + 1) % kChangesPerTransaction == 0 || n + 1 == w.updates) database.Commit(w.durable);
        }
    }
    r.update = Seconds(start);
    KVX_BENCH_MARK("ours: point UPDATE");

    start = Clock::now();
    {
        auto remove = query("delete from SALEHEAD where ID = :id");
        remove->Prepare();
        fw::TParam* id = remove->ParamByName("id");
        for (int32_t n = 0; n < w.deletes; ++n) {
            if (n % kChangesPerTransaction == 0) database.StartTransaction();
            id->SetAsInteger(DeleteKey(n));
            remove->ExecSQL();
            if (remove->RowsAffected() != 1) Die("ours: DELETE removed no header");
            if ((n + 1) % kChangesPerTransaction == 0 || n + 1 == w.deletes) database.Commit(w.durable);
        }
    }
    r.remove = Seconds(start);
    KVX_BENCH_MARK("ours: point DELETE");
    {
        TKVXTable wide(nullptr);
        wide.SetDatabaseName("bench");
        wide.SetTableName("WIDEROW");
        for (int c = 0; c < kWideColumns; ++c) {
            if (WideIsText(c)) wide.FieldDefs().Add(WideName(c), fw::ftString, 20);
            else wide.FieldDefs().Add(WideName(c), fw::ftInteger, 0, c == 0);
        }
        wide.IndexDefs().Add("PK_WIDEROW", "ID", fw::ixPrimary | fw::ixUnique);
        wide.CreateTable();
        auto insert = query(WideInsert());
        insert->Prepare();
        database.StartTransaction();
        for (int32_t row = 1; row <= w.wideRows; ++row) {
            for (int c = 0; c < kWideColumns; ++c) {
                fw::TParam* p = insert->Params().Items(c);
                if (c == 0) p->SetAsInteger(row);
                else if (WideIsText(c)) p->SetAsString(WideText(row, c));
                else p->SetAsInteger(WideInteger(row, c));
            }
            insert->ExecSQL();
        }
        database.Commit(w.durable);
    }
    const std::vector<int32_t> wideKeys = WideKeys(w);
    KVX_BENCH_MARK("ours: wide set-up");
    start = Clock::now();
    {
        auto point = query(WideSelect());
        point->Prepare();
        fw::TParam* id = point->ParamByName("id");
        for (int32_t key : wideKeys) {
            id->SetAsInteger(key);
            point->Open();
            if (point->Eof() || point->FieldCount() != kWideColumns) Die("ours: no wide row " + std::to_string(key));
            for (int c = 0; c < kWideColumns; ++c) {
                fw::TField* f = point->Fields()[c];
                r.wideChecksum += WideIsText(c) ? static_cast<int64_t>(f->AsString().size()) : f->AsInteger();
            }
            point->Close();
        }
    }
    r.wide = Seconds(start);
    KVX_BENCH_MARK("ours: wide point SELECT");
    {
        auto left = query("select ID, CUSTOMER from SALEHEAD");
        left->Open();
        for (left->First(); !left->Eof(); left->Next()) {
            ++r.headersLeft;
            r.leftChecksum += static_cast<int64_t>(left->Fields()[0]->AsInteger()) *
                              static_cast<int64_t>(left->Fields()[1]->AsString().size());
        }
    }
    database.Close();
    return r;
}

// ---- SQLite ---------------------------------------------------------------------------------

void Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) Die(std::string("sqlite: ") + error);
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) Die(std::string("sqlite: ") + sqlite3_errmsg(db));
    return st;
}

void Step(sqlite3* db, sqlite3_stmt* st) {
    if (sqlite3_step(st) != SQLITE_DONE) Die(std::string("sqlite: ") + sqlite3_errmsg(db));
    sqlite3_reset(st);
}

Results RunSqlite(const Workload& w, const std::string& folder, const char* journal) {
    const std::string file = folder + "/sqlite-" + journal + ".db";
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) Die("sqlite: cannot open " + file);
    Exec(db, "PRAGMA locking_mode=EXCLUSIVE");
    Exec(db, (std::string("PRAGMA journal_mode=") + journal).c_str());
    Exec(db, w.durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
    Exec(db, "CREATE TABLE salehead (id INTEGER PRIMARY KEY, salemonth INTEGER, customer TEXT);"
             "CREATE TABLE saleline (head_id INTEGER NOT NULL, line_no INTEGER, product TEXT, qty INTEGER, amount REAL);"
             "CREATE INDEX ix_saleline_head ON saleline (head_id);");
    Results r;

    // Callgrind reads a mark's name when it writes the dump: literals, not temporaries.
    const bool wal = std::strcmp(journal, "WAL") == 0;
    KVX_BENCH_MARK(wal ? "SQLite WAL: set-up" : "SQLite DELETE: set-up");
    auto start = Clock::now();
    sqlite3_stmt* head = Prepare(db, "INSERT INTO salehead (id, salemonth, customer) VALUES (:id, :month, :customer)");
    sqlite3_stmt* line = Prepare(db, "INSERT INTO saleline (head_id, line_no, product, qty, amount) "
                                     "VALUES (:head, :no, :product, :qty, :amount)");
    sqlite3_stmt* begin = Prepare(db, "BEGIN");
    sqlite3_stmt* commit = Prepare(db, "COMMIT");
    for (int32_t i = 0; i < w.sales; ++i) {
        const Sale s = SaleOf(i);
        Step(db, begin);
        sqlite3_bind_int(head, 1, s.id);
        sqlite3_bind_int(head, 2, s.month);
        sqlite3_bind_text(head, 3, s.customer.c_str(), -1, SQLITE_TRANSIENT);
        Step(db, head);
        for (int32_t n = 0; n < w.linesPerSale; ++n) {
            const Line l = LineOf(i, n);
            sqlite3_bind_int(line, 1, s.id);
            sqlite3_bind_int(line, 2, l.lineNo);
            sqlite3_bind_text(line, 3, l.product.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(line, 4, l.qty);
            sqlite3_bind_double(line, 5, l.amount);
            Step(db, line);
        }
        Step(db, commit);
    }
    for (sqlite3_stmt* st : {head, line, begin, commit}) sqlite3_finalize(st);
    r.insert = Seconds(start);
    KVX_BENCH_MARK(wal ? "SQLite WAL: insert sales" : "SQLite DELETE: insert sales");

    const std::vector<int32_t> keys = LookupKeys(w);
    start = Clock::now();
    sqlite3_stmt* point = Prepare(db, "SELECT customer FROM salehead WHERE id = :id");
    for (int32_t key : keys) {
        sqlite3_bind_int(point, 1, key);
        if (sqlite3_step(point) != SQLITE_ROW) Die("sqlite: no header " + std::to_string(key));
        r.lookupChecksum += static_cast<int64_t>(sqlite3_column_bytes(point, 0)) + key;
        sqlite3_reset(point);
    }
    sqlite3_finalize(point);
    r.lookup = Seconds(start);
    KVX_BENCH_MARK(wal ? "SQLite WAL: point SELECT" : "SQLite DELETE: point SELECT");

    start = Clock::now();
    sqlite3_stmt* monthly = Prepare(db, "SELECT salemonth, sum(amount) FROM salehead JOIN saleline ON "
                                        "salehead.id = saleline.head_id GROUP BY salemonth");
    while (sqlite3_step(monthly) == SQLITE_ROW)
        r.months[sqlite3_column_int(monthly, 0)] = sqlite3_column_double(monthly, 1);
    sqlite3_finalize(monthly);
    r.monthly = Seconds(start);
    KVX_BENCH_MARK(wal ? "SQLite WAL: monthly sum" : "SQLite DELETE: monthly sum");

    begin = Prepare(db, "BEGIN");
    commit = Prepare(db, "COMMIT");
    start = Clock::now();
    sqlite3_stmt* update = Prepare(db, "UPDATE salehead SET customer = :customer WHERE id = :id");
    for (int32_t n = 0; n < w.updates; ++n) {
        if (n % kChangesPerTransaction == 0) Step(db, begin);
        const std::string customer = UpdatedCustomer(n);
        sqlite3_bind_text(update, 1, customer.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(update, 2, UpdateKey(w, n));
        Step(db, update);
        if (sqlite3_changes(db) != 1) Die("sqlite: UPDATE changed no header");
        if ((n + 1) % kChangesPerTransaction == 0 || n + 1 == w.updates) Step(db, commit);
    }
    sqlite3_finalize(update);
    r.update = Seconds(start);
    KVX_BENCH_MARK(wal ? "SQLite WAL: point UPDATE" : "SQLite DELETE: point UPDATE");

    start = Clock::now();
    sqlite3_stmt* remove = Prepare(db, "DELETE FROM salehead WHERE id = :id");
    for (int32_t n = 0; n < w.deletes; ++n) {
        if (n % kChangesPerTransaction == 0) Step(db, begin);
        sqlite3_bind_int(remove, 1, DeleteKey(n));
        Step(db, remove);
        if (sqlite3_changes(db) != 1) Die("sqlite: DELETE removed no header");
        if ((n + 1) % kChangesPerTransaction == 0 || n + 1 == w.deletes) Step(db, commit);
    }
    sqlite3_finalize(remove);
    r.remove = Seconds(start);
    KVX_BENCH_MARK(wal ? "SQLite WAL: point DELETE" : "SQLite DELETE: point DELETE");
    {
        std::string create = "CREATE TABLE widerow (";
        for (int c = 0; c < kWideColumns; ++c)
            create += (c ? ", " : "") + WideName(c) + (c == 0 ? " INTEGER PRIMARY KEY" : WideIsText(c) ? " TEXT" : " INTEGER");
        Exec(db, (create + ")").c_str());
        sqlite3_stmt* insert = Prepare(db, WideInsert().c_str());
        Step(db, begin);
        for (int32_t row = 1; row <= w.wideRows; ++row) {
            for (int c = 0; c < kWideColumns; ++c) {
                if (c == 0) sqlite3_bind_int(insert, c + 1, row);
                else if (WideIsText(c)) sqlite3_bind_text(insert, c + 1, WideText(row, c).c_str(), -1, SQLITE_TRANSIENT);
                else sqlite3_bind_int(insert, c + 1, WideInteger(row, c));
            }
            Step(db, insert);
        }
        Step(db, commit);
        sqlite3_finalize(insert);
    }
    const std::vector<int32_t> wideKeys = WideKeys(w);
    KVX_BENCH_MARK(wal ? "SQLite WAL: wide set-up" : "SQLite DELETE: wide set-up");
    start = Clock::now();
    sqlite3_stmt* wide = Prepare(db, WideSelect().c_str());
    for (int32_t key : wideKeys) {
        sqlite3_bind_int(wide, 1, key);
        if (sqlite3_step(wide) != SQLITE_ROW) Die("sqlite: no wide row " + std::to_string(key));
        for (int c = 0; c < kWideColumns; ++c)
            r.wideChecksum += WideIsText(c) ? sqlite3_column_bytes(wide, c) : sqlite3_column_int(wide, c);
        sqlite3_reset(wide);
    }
    sqlite3_finalize(wide);
    r.wide = Seconds(start);
    KVX_BENCH_MARK(wal ? "SQLite WAL: wide point SELECT" : "SQLite DELETE: wide point SELECT");
    sqlite3_finalize(begin);
    sqlite3_finalize(commit);
    sqlite3_stmt* left = Prepare(db, "SELECT id, customer FROM salehead");
    while (sqlite3_step(left) == SQLITE_ROW) {
        ++r.headersLeft;
        r.leftChecksum += static_cast<int64_t>(sqlite3_column_int(left, 0)) * sqlite3_column_bytes(left, 1);
    }
    sqlite3_finalize(left);
    sqlite3_close(db);
    return r;
}

// Results as plain bytes, for the pipe from the process that ran one side.
struct FlatResults {
    static constexpr int kMonths = 64;
    double insert = 0, lookup = 0, monthly = 0, update = 0, remove = 0, wide = 0;
    int64_t lookupChecksum = 0, wideChecksum = 0, headersLeft = 0, leftChecksum = 0;
    int32_t monthCount = 0;
    int32_t month[kMonths] = {};
    double sum[kMonths] = {};
};

// Runs one side in a process of its own; its results and that process's peak memory in KiB.
Results RunApart(const std::function<Results()>& side, long& peakKiB) {
    FlatResults flat;
    peakKiB = bench::RunInChild("bench_sql_statements", &flat, sizeof flat, [&] {
        const Results r = side();
        if (r.months.size() > static_cast<size_t>(FlatResults::kMonths)) Die("too many months");
        flat.insert = r.insert;
        flat.lookup = r.lookup;
        flat.monthly = r.monthly;
        flat.update = r.update;
        flat.remove = r.remove;
        flat.wide = r.wide;
        flat.lookupChecksum = r.lookupChecksum;
        flat.wideChecksum = r.wideChecksum;
        flat.headersLeft = r.headersLeft;
        flat.leftChecksum = r.leftChecksum;
        for (const auto& [month, sum] : r.months) {
            flat.month[flat.monthCount] = month;
            flat.sum[flat.monthCount++] = sum;
        }
    });
    Results r;
    r.insert = flat.insert;
    r.lookup = flat.lookup;
    r.monthly = flat.monthly;
    r.update = flat.update;
    r.remove = flat.remove;
    r.wide = flat.wide;
    r.lookupChecksum = flat.lookupChecksum;
    r.wideChecksum = flat.wideChecksum;
    r.headersLeft = flat.headersLeft;
    r.leftChecksum = flat.leftChecksum;
    for (int32_t i = 0; i < flat.monthCount; ++i) r.months[flat.month[i]] = flat.sum[i];
    return r;
}

void Agree(const Results& ours, const Results& theirs, const char* journal) {
    if (ours.lookupChecksum != theirs.lookupChecksum)
        Die(std::string("point SELECT results differ from SQLite ") + journal);
    if (ours.wideChecksum != theirs.wideChecksum)
        Die(std::string("wide point SELECT results differ from SQLite ") + journal);
    if (ours.months.size() != theirs.months.size()) Die(std::string("monthly sums differ from SQLite ") + journal);
    if (ours.headersLeft != theirs.headersLeft || ours.leftChecksum != theirs.leftChecksum)
        Die(std::string("headers left after UPDATE and DELETE differ from SQLite ") + journal);
    for (const auto& [month, sum] : theirs.months) {
        auto it = ours.months.find(month);
        if (it == ours.months.end() || std::fabs(it->second - sum) > 1e-9 * std::fabs(sum))
            Die(std::string("monthly sum differs from SQLite ") + journal + " in month " + std::to_string(month));
    }
}

} // namespace

int main(int argc, char** argv) {
    Workload w;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            w.sales /= 10;
            w.lookups /= 10;
            w.updates /= 10;
            w.deletes /= 10;
            w.wideRows /= 10;
            w.wideLookups /= 10;
        } else if (std::strcmp(argv[i], "--durable") == 0) {
            w.durable = true;
        } else {
            Die(std::string("unknown option ") + argv[i] + " (options: --quick, --durable)");
        }
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvx-sqlbench-XXXXXX";
    if (!::mkdtemp(pattern.data())) Die("cannot make a folder in the temporary folder");
    const std::string folder = pattern;

    std::printf("SQL statements against SQLite: %d sales of 1 header + %d lines (one transaction each), "
                "%d point SELECTs, a monthly sum over %d lines, %d point UPDATEs, %d point DELETEs, %d point SELECTs of %d columns\n",
                w.sales, w.linesPerSale, w.lookups, w.sales * w.linesPerSale, w.updates, w.deletes, w.wideLookups,
                kWideColumns);
    std::printf("open mode: ours single-user (exclusive); SQLite locking_mode=EXCLUSIVE\n");
    std::printf("durability: %s\n\n",
                w.durable ? "flush at every commit (ours COMMIT with flush; SQLite synchronous=FULL)"
                          : "no flush at commit (ours COMMIT without flush; SQLite synchronous=OFF); --durable flushes");

    TKVXRuntime runtime;
    // Each side in a process of its own, so that each peak of memory is that side's alone.
    long peakOurs = 0, peakWal = 0, peakDel = 0;
    const Results ours = RunApart([&] { return RunOurs(w, folder); }, peakOurs);
    const Results wal = RunApart([&] { return RunSqlite(w, folder, "WAL"); }, peakWal);
    const Results del = RunApart([&] { return RunSqlite(w, folder, "DELETE"); }, peakDel);
    Agree(ours, wal, "WAL");
    Agree(ours, del, "DELETE");
    std::filesystem::remove_all(folder);

    std::printf("%-34s %10s %12s %12s %9s %9s\n", "workload", "ours s", "SQLite WAL s", "SQLite DEL s", "ours/WAL",
                "ours/DEL");
    auto row = [](const char* name, double o, double a, double b) {
        std::printf("%-34s %10.3f %12.3f %12.3f %9.2f %9.2f\n", name, o, a, b, o / a, o / b);
    };
    row("insert sales (header + lines)", ours.insert, wal.insert, del.insert);
    row("point SELECT by key", ours.lookup, wal.lookup, del.lookup);
    row("monthly sum, lines joined", ours.monthly, wal.monthly, del.monthly);
    row("point UPDATE by key", ours.update, wal.update, del.update);
    row("point DELETE by key", ours.remove, wal.remove, del.remove);
    row("point SELECT of 20 columns", ours.wide, wal.wide, del.wide);
    std::printf("%-34s %9ldK %11ldK %11ldK %9.2f %9.2f\n", "peak memory of the process", peakOurs, peakWal,
                peakDel, static_cast<double>(peakOurs) / peakWal, static_cast<double>(peakOurs) / peakDel);
    return 0;
}
