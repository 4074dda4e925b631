// A three-term WHERE condition, «a > 100 AND b < 500.5 AND s LIKE 'k%'», evaluated over the
// same 1,000,000 rows by our expressions (parsed once as a filter, then handed one record
// buffer per row, as the storage engine does) and by SQLite (the same SELECT count(*) over an
// in-memory table, LIKE made case-sensitive as ours is). Prints the time per row of each and
// the ratio ours / SQLite (below 1: ours is faster), and checks that both count the same rows.
// With --substring the condition is a piece of a text compared with a constant, «substring(s from
// 1 for 2) = 'ka'», as the document screens' series filters test it on every row of a walk.
#include "engine/sql/expr/KVXExpression.h"
#include "engine/storage/base/KVXRuntime.h"
#include "engine/storage/tables/KVXBaseEngineFields.h"
#include "support/EngineDoubles.h"
#include "support/TableDefs.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const char* kPlain = "a > 100 AND b < 500.5 AND s LIKE 'k%'";
const char* kSubstring = "substring(s from 1 for 2) = 'ka'";
const char* kSubstringSqlite = "substr(s, 1, 2) = 'ka'";

struct Row {
    int32_t a;
    double b;
    std::string s;
    bool sNull;
};

std::vector<Row> MakeRows(int n) {
    std::mt19937 rng(7);
    std::vector<Row> rows(static_cast<size_t>(n));
    for (Row& r : rows) {
        r.a = static_cast<int32_t>(rng() % 1000);
        r.b = static_cast<double>(rng() % 100000) / 100.0;
        r.sNull = rng() % 20 == 0;
        const int len = 1 + static_cast<int>(rng() % 9);
        for (int k = 0; k < len; ++k) r.s += static_cast<char>('a' + rng() % 26);
    }
    return rows;
}

void Check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    bool quick = false, substring = false;
    for (int i = 1; i < argc; ++i) {
        quick = quick || std::strcmp(argv[i], "--quick") == 0;
        substring = substring || std::strcmp(argv[i], "--substring") == 0;
    }
    const char* kCondition = substring ? kSubstring : kPlain;
    const char* sqliteCondition = substring ? kSubstringSqlite : kPlain;
    const int n = quick ? 100000 : 1000000;
    TKVXRuntime runtime;
    const std::vector<Row> rows = MakeRows(n);

    // Ours: one record buffer per row, laid out as the table data lays records out.
    quortest::StubCursor cursor;
    cursor.FieldDefs = std::make_unique<TKVXFieldDefs>();
    quortest::AddField(*cursor.FieldDefs.Change(), "A", kftInteger);
    quortest::AddField(*cursor.FieldDefs.Change(), "B", kftFloat);
    quortest::AddField(*cursor.FieldDefs.Change(), "S", kftString, 10);
    cursor.FieldDefs.Change()->CalcOffsets();
    cursor.SetRecordSizes(cursor.FieldDefs->MemRecordSize(), cursor.FieldDefs->NullBitmapSize());
    const size_t stride = static_cast<size_t>(cursor.RecordBufferSize);
    std::vector<uint8_t> records(stride * rows.size());
    cursor.CurrentRecord = records.data();
    for (size_t i = 0; i < rows.size(); ++i) {
        uint8_t* r = records.data() + i * stride;
        TKVXVariant a(btInteger), b(btFloat), s(btString);
        a.SetAsInteger(rows[i].a);
        b.SetAsDouble(rows[i].b);
        if (!rows[i].sNull) s.VariantFromString(rows[i].s);
        cursor.SetFieldValue(a, 0, r, true);
        cursor.SetFieldValue(b, 1, r, true);
        if (rows[i].sNull)
            RecordSetFieldNull(r, 2, true);
        else
            cursor.SetFieldValue(s, 2, r, true);
    }
    TKVXExpression filter;
    filter.ParseFilter(&cursor, kCondition, false, false);
    auto start = Clock::now();
    int64_t ours = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        filter.SetRecordBuffer(records.data() + i * stride, false);
        if (filter.EvaluateBoolean()) ++ours;
    }
    const double oursTime = Seconds(start);
    cursor.CurrentRecord = nullptr;

    // SQLite: the same rows in an in-memory table.
    sqlite3* db = nullptr;
    Check(sqlite3_open(":memory:", &db), db, "open");
    Check(sqlite3_exec(db, "PRAGMA case_sensitive_like = ON; CREATE TABLE t (a INTEGER, b REAL, s TEXT)", nullptr,
                       nullptr, nullptr),
          db, "create");
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &insert, nullptr), db, "prepare");
    for (const Row& r : rows) {
        sqlite3_bind_int(insert, 1, r.a);
        sqlite3_bind_double(insert, 2, r.b);
        if (r.sNull)
            sqlite3_bind_null(insert, 3);
        else
            sqlite3_bind_text(insert, 3, r.s.c_str(), static_cast<int>(r.s.size()), SQLITE_TRANSIENT);
        Check(sqlite3_step(insert), db, "insert");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_stmt* query = nullptr;
    Check(sqlite3_prepare_v2(db, (std::string("SELECT count(*) FROM t WHERE ") + sqliteCondition).c_str(), -1, &query,
                             nullptr),
          db, "prepare");
    start = Clock::now();
    Check(sqlite3_step(query), db, "select");
    const int64_t theirs = sqlite3_column_int64(query, 0);
    const double sqliteTime = Seconds(start);
    sqlite3_finalize(query);
    sqlite3_close(db);

    std::printf("WHERE %s over %d rows\n", kCondition, n);
    std::printf("  ours   %8.1f ns/row  (%lld rows)\n", oursTime * 1e9 / n, static_cast<long long>(ours));
    std::printf("  SQLite %8.1f ns/row  (%lld rows)\n", sqliteTime * 1e9 / n, static_cast<long long>(theirs));
    std::printf("  ratio ours / SQLite: %.2f\n", oursTime / sqliteTime);
    if (ours != theirs) {
        std::printf("  MISMATCH: the two counts differ\n");
        return 1;
    }
    return 0;
}
