// The shop's own SQL against SQLite on a grown data folder (a plain program, not a test).
//
// A demonstration folder, made by the data folder tool's code, is grown to 100,000 sale
// documents of 5 lines each (dates spread over the twelve months of 2568, lines over 1,000
// products); SQLite gets the same tables, columns and indexes and the same rows. Then, on both:
// - the sale road: one document saved in one transaction, its header with the document screen's
//   INSERT text and its five lines with the lines' INSERT text, parameters bound by name;
// - the monthly sales-tax report's query for one month (a scan of every header);
// - the stock card's period query for one product and one month.
// Ours runs every text through the program's query component on a database component, as the
// screens do. The texts are the program's, taken from the corpus of its SQL; SQLite runs them with the
// spellings it needs (SUBSTRING(x FROM a FOR b) as substr(x, a, b), "+" between texts as "||",
// and the one column name that is ambiguous to it qualified). Every text is parsed anew at each
// run on both sides, as the program's queries do. Row counts of both sides must agree.
//
// Our file is opened for several workstations (the program's own mode), so SQLite runs with
// locking_mode=NORMAL, once with a write-ahead log (journal_mode=WAL) and once with a rollback
// journal (journal_mode=DELETE). Durability by default: commits are not flushed (ours: commit
// without flush; SQLite: synchronous=OFF), a killed process loses nothing, a power cut may;
// with --durable every commit is flushed (ours: commit with flush; SQLite: synchronous=FULL).
// --single opens ours for one workstation (an exclusive open) and SQLite with
// locking_mode=EXCLUSIVE.
// --former-spill-slots has ours write spilled pages into the lowest free spill slots wherever
// they lie (TKVXSpillFile::SpillsIntoLowestFreeSlots), to compare the growth with it.
//
// Ratios are ours / SQLite (below 1: ours is faster).
//
// --old-commit-path runs ours with the commit path's former ways (its test switches on), for
// a count of system calls or instructions against the current one; --former-spill-slots has ours
// write spilled pages into the lowest free spill slots wherever they lie.
// --card-only DIR runs the stock card alone (--cards N times, default 5) on a folder kept by an
// earlier --keep DIR, grown and saved to as it was left; --ours-only leaves SQLite out;
// --old-reads runs ours with the listing and bitmap switches on their former ways.
//
// Usage: bench_appsql [--quick] [--durable] [--single] [--docs N] [--keep DIR] [--old-commit-path]
//                     [--former-spill-slots] [--card-only DIR [--cards N] [--ours-only] [--old-reads]]
#include "bench/BenchChild.h"
#include "app/data/DataFolder.h"
#include "app/data/PasswordHash.h"
#include "app/data/QuorSchema.h"
#include "app/sql/AppSqlCorpus.h"
#include "app/sql/AppSqlRunner.h"
#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/local/KVXLocalSession.h"
#include "engine/components/session/KVXSession.h"
#include "engine/sql/plan/KVXListedOrder.h"
#include "engine/sql/plan/KVXPlanTable.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXRuntime.h"
#include "engine/storage/file/KVXCommitWrites.h"
#include "engine/storage/file/KVXSpillFile.h"
#include "engine/storage/tabledata/KVXPhysicalScanBits.h"

#include <sqlite3.h>

#include "bench/BenchMark.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The process's processor time so far, in user space and in the kernel (seconds).
void CpuTimes(double& user, double& system) {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    user = u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6;
    system = u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "bench_appsql: %s\n", what.c_str());
    std::exit(2);
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

const appsql::CorpusText& Text(const char* id) {
    for (const appsql::CorpusText& row : appsql::Corpus())
        if (std::strcmp(row.Id, id) == 0) return row;
    Die(std::string("no corpus text ") + id);
}

// ---- the data: one value per column name -----------------------------------------------------

using Value = std::variant<std::string, double, int32_t>;
using Row = std::map<std::string, Value>;  // upper-case column name -> value

constexpr int kLinesPerDoc = 5;
constexpr int kProducts = 1000;

// Buffers hold any int in full, so that no text is ever cut.
std::string Two(int v) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}
std::string ProductNo(int p) {
    char b[24];
    std::snprintf(b, sizeof b, "P%05d", p);
    return b;
}
// Document k of the grown sales, and its date (day, month of 2568, in the stored form).
std::string DocNo(const char* head, int k) {
    char b[16];
    std::snprintf(b, sizeof b, "%06d", k);
    return head + std::string(b);
}
int MonthOf(int k) { return k % 12 + 1; }
std::string DateOf(int k) { return Two((k / 12) % 28 + 1) + "/" + Two(MonthOf(k)) + "/2568"; }

Row Header(const std::string& invNo, const std::string& date, double total) {
    return {{"INV_NO", invNo},      {"OF_NO", "001"},          {"RET_NO", ""},        {"REF_BILL", ""},
            {"P_BILL", ""},          {"INV_TYPE", "2"},         {"INV_DATE", date},    {"WARN_DATE", ""},
            {"RET_DATE", ""},        {"CUST_NO", "00002"},      {"CUST_NAME", "Manee"}, {"CUST_CARD", ""},
            {"CUST_BIRTH", ""},      {"SALE_NO", "00002"},      {"SALE_NAME", "Somchai"}, {"REF_ORDER", ""},
            {"TAX_RATE", 7.0},       {"TOTAL", total},          {"TAX", total * 0.07}, {"SUM_TOTAL", total * 1.07},
            {"DUE_DATE", date},      {"GET_BILL", ""},          {"FG_BILL", 0},        {"GET_MONEY", ""},
            {"FG_MONEY", 0},         {"MONEY_OK", ""},          {"FG_OK", 1},          {"CUST_CRE", ""},
            {"CUST_DISC", 0.0},      {"EARN", 0.0},             {"DISCOUNT", 0.0},     {"ID_CODE1", ""},
            {"ID_CODE2", ""},        {"ID_CODE3", ""},          {"ID_CODE4", ""},      {"FP", "0"},
            {"FG_END", "0"},         {"FG_BYE", "0"},           {"INV_TIME", "10:30:00"}};
}

Row Line(const std::string& invNo, const std::string& date, int product, double qty) {
    const double price = 10 + product % 90;
    return {{"INV_NO", invNo},     {"PRO_NO", ProductNo(product)}, {"PRO_PICT", ""},
            {"PRO_NAME", "Product " + std::to_string(product)},   {"ATTRIB", ""}, {"ATTRIB2", ""},
            {"PRO_QTY", qty},        {"PRO_UNIT", "pcs"},            {"UNIT_PRICE", price},
            {"EARN", 0.0},           {"WARN_DATE", date},            {"DISCOUNT", 0.0},
            {"V_STATUS", "0"},       {"PRICE", qty * price},         {"S_PRICE", price},
            {"FG_BILL", 0},          {"P_BILL", ""},                 {"TAX_RATE", 7.0},
            {"TAX", qty * price * 0.07}, {"TOTAL", qty * price * 1.07}, {"CUT_STOCK", "1"},
            {"STK_POST", 1.0}};
}

// The rows of grown document k.
void GrownDocument(int k, Row& header, std::vector<Row>& lines) {
    const std::string invNo = DocNo("IV012", k + 1000);  // after the demonstration's own
    const std::string date = DateOf(k);
    lines.clear();
    double total = 0;
    for (int j = 0; j < kLinesPerDoc; ++j) {
        lines.push_back(Line(invNo, date, (k * kLinesPerDoc + j) % kProducts, 1 + j));
        total += std::get<double>(lines.back().at("PRICE"));
    }
    header = Header(invNo, date, total);
}

// The parameters of a corpus text from a row: parameter "pX" (or "X") takes column X's value.
const Value* ParamValue(const Row& row, const std::string& param) {
    const std::string name = Upper(param);
    auto it = row.find(name);
    if (it == row.end() && name.size() > 1 && name[0] == 'P') it = row.find(name.substr(1));
    return it == row.end() ? nullptr : &it->second;
}

// ---- ours -------------------------------------------------------------------------------------

void SetVariant(TKVXVariant& v, const Value& value, KVXFieldType type) {
    if (const std::string* s = std::get_if<std::string>(&value))
        v.VariantFromString(*s);
    else if (type == kftSmallInt)
        v.SetAsSmallInt(static_cast<int16_t>(std::holds_alternative<int32_t>(value) ? std::get<int32_t>(value)
                                                                                      : std::get<double>(value)));
    else if (const int32_t* i = std::get_if<int32_t>(&value))
        v.SetAsInteger(*i);
    else
        v.SetAsDouble(std::get<double>(value));
}

// Appends rows to one table of the folder through a table cursor (field by position), the way
// the folder tool writes rows: growing the folder is not what is measured against SQLite's SQL.
class OurWriter {
public:
    OurWriter(TKVXLocalSession& session, const char* table)
        : spec_(*quordata::FindTable(table)), table_(Cursor(session, spec_.Name), "grow", false) {
        table_.Open();
    }
    void Append(const Row& row) {
        table_.BeginAppend();
        for (size_t i = 0; i < spec_.Columns.size(); ++i) {
            const auto it = row.find(Upper(spec_.Columns[i].Name));
            if (it == row.end()) continue;
            // A variant holding a value converts a text to its own type: each value starts empty.
            TKVXVariant v;
            SetVariant(v, it->second, spec_.Columns[i].Type);
            table_.SetValue(v, static_cast<int32_t>(i));
        }
        table_.Post(false);
    }

private:
    static std::unique_ptr<TKVXCursor> Cursor(TKVXLocalSession& session, const std::string& table) {
        auto c = std::make_unique<TKVXLocalCursor>();
        c->Session = &session;
        c->TableName = table;
        return c;
    }
    const quordata::TableShape& spec_;
    TKVXPlanTable table_;
};

// Sets a parameter of the query from the row, with the type the program sets it with.
void BindOurs(const appsql::CorpusParam& p, fw::TParam& param, const Row& row) {
    const Value* v = ParamValue(row, p.Name);
    if (!v) Die(std::string("no value for parameter ") + p.Name);
    switch (p.Type) {
    case appsql::ParamType::String: param.SetAsString(std::get<std::string>(*v)); break;
    case appsql::ParamType::Float:
        param.SetAsFloat(std::holds_alternative<double>(*v) ? std::get<double>(*v) : std::get<int32_t>(*v));
        break;
    case appsql::ParamType::Integer:
        param.SetAsInteger(std::holds_alternative<int32_t>(*v) ? std::get<int32_t>(*v)
                                                               : static_cast<int32_t>(std::get<double>(*v)));
        break;
    }
}

// Runs a text through a query component: a SELECT opens and every field of every row is read
// (the count of rows comes back), anything else runs through ExecSQL (its rows affected).
int64_t RunOurs(appsql::AppSqlRunner& runner, const std::string& sql, const appsql::CorpusText& text, const Row& params,
                bool select) {
    auto bind = [&](const appsql::CorpusParam& p, fw::TParam& param) { BindOurs(p, param, params); };
    try {
        TKVXQuery& q = runner.Run(sql, text, bind, select);
        if (!select) return q.RowsAffected();
        int64_t rows = 0;
        for (q.First(); !q.Eof(); q.Next()) {
            for (int i = 0; i < q.FieldCount(); ++i) {
                const fw::TField& f = *q.Fields()[i];
                if (f.DataType() == fw::ftString)
                    (void)f.AsString();
                else
                    (void)f.AsFloat();
            }
            ++rows;
        }
        return rows;
    } catch (const EKVXException& e) {
        throw EKVXException(e.NativeError, std::string(text.Id) + ": " + e.what());
    }
}

// ---- SQLite -------------------------------------------------------------------------------------

void Exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "?";
        sqlite3_free(error);
        Die("SQLite: " + message + " in " + sql);
    }
}

sqlite3_stmt* Prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        Die(std::string("SQLite: ") + sqlite3_errmsg(db) + " in " + sql);
    return st;
}

void BindSqlite(sqlite3_stmt* st, int index, const Value& v) {
    if (const std::string* s = std::get_if<std::string>(&v))
        sqlite3_bind_text(st, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    else if (const int32_t* i = std::get_if<int32_t>(&v))
        sqlite3_bind_int(st, index, *i);
    else
        sqlite3_bind_double(st, index, std::get<double>(v));
}

const char* SqliteType(KVXFieldType t) {
    switch (t) {
    case kftString: return "TEXT";
    case kftFloat: return "REAL";
    case kftGraphic: return "BLOB";
    default: return "INTEGER";
    }
}

// The folder's tables with their columns and indexes; an autoincrement column is the rowid.
void CreateSqliteSchema(sqlite3* db) {
    for (const quordata::TableShape& t : quordata::Schema()) {
        std::string sql = "CREATE TABLE \"" + std::string(t.Name) + "\" (";
        for (size_t i = 0; i < t.Columns.size(); ++i) {
            const quordata::ColumnShape& c = t.Columns[i];
            sql += (i ? ", " : "") + std::string(c.Name) + " " + SqliteType(c.Type);
            if (c.Type == kftAutoInc) sql += " PRIMARY KEY AUTOINCREMENT";
            if (c.HasDefault) sql += " DEFAULT " + std::to_string(c.Default);
        }
        Exec(db, sql + ")");
        for (const quordata::IndexShape& ix : t.Indexes) {
            if (ix.Columns.size() == 1 && t.FindColumn(ix.Columns[0])->Type == kftAutoInc) continue;
            std::string cols;
            for (const char* c : ix.Columns) cols += (cols.empty() ? "" : ", ") + std::string(c);
            Exec(db, std::string(ix.Unique || ix.Primary ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + t.Name + "_" +
                         ix.Name + " ON \"" + t.Name + "\" (" + cols + ")");
        }
    }
}

class SqliteWriter {
public:
    SqliteWriter(sqlite3* db, const char* table) : db_(db), spec_(*quordata::FindTable(table)) {}
    ~SqliteWriter() {
        if (st_) sqlite3_finalize(st_);
    }
    void Append(const Row& row) {
        if (!st_) {
            std::string cols, marks;
            for (const auto& c : spec_.Columns)
                if (row.count(Upper(c.Name))) {
                    names_.push_back(Upper(c.Name));
                    cols += (cols.empty() ? "" : ", ") + std::string(c.Name);
                    marks += marks.empty() ? "?" : ", ?";
                }
            st_ = Prepare(db_, "INSERT INTO \"" + std::string(spec_.Name) + "\" (" + cols + ") VALUES (" + marks + ")");
        }
        for (size_t i = 0; i < names_.size(); ++i) BindSqlite(st_, static_cast<int>(i + 1), row.at(names_[i]));
        if (sqlite3_step(st_) != SQLITE_DONE) Die(sqlite3_errmsg(db_));
        sqlite3_reset(st_);
    }

private:
    sqlite3* db_;
    const quordata::TableShape& spec_;
    sqlite3_stmt* st_ = nullptr;
    std::vector<std::string> names_;
};

// One SELECT (or statement) of the program's text in SQLite's spelling.
std::string ForSqlitePart(const std::string& sql) {
    static const std::regex substring(R"(substring\(\s*([\w.]+)\s+from\s+(\d+)\s+for\s+(\d+)\s*\))", std::regex::icase);
    static const std::regex plus(R"(\)\s*\+\s*substr\()", std::regex::icase);
    std::string s = std::regex_replace(sql, substring, "substr($1, $2, $3)");
    s = std::regex_replace(s, plus, ") || substr(");
    // The stock card's queries read Inv_no from a header joined to its lines, where SQLite
    // finds it twice: the header's, which our engine takes as the first match.
    static const std::regex header(R"(from\s+(\w+)\s+left\s+outer\s+join)", std::regex::icase);
    std::smatch m;
    if (std::regex_search(s, m, header)) {
        const std::string table = m[1];
        const size_t at = s.find("select Auto,Inv_no,");
        if (at != std::string::npos) s.replace(at, 19, "select Auto," + table + ".Inv_no,");
    }
    return s;
}

// The program's text in SQLite's spelling, each side of a UNION on its own.
std::string ForSqlite(const std::string& sql) {
    const size_t u = sql.find(" Union ");
    if (u == std::string::npos) return ForSqlitePart(sql);
    return ForSqlitePart(sql.substr(0, u)) + " Union " + ForSqlite(sql.substr(u + 7));
}

int64_t RunSqlite(sqlite3* db, const std::string& sql, const Row& params) {
    sqlite3_stmt* st = Prepare(db, sql);
    for (int i = 1; i <= sqlite3_bind_parameter_count(st); ++i) {
        const char* name = sqlite3_bind_parameter_name(st, i);
        const Value* v = name ? ParamValue(params, name + 1) : nullptr;
        if (!v) Die(std::string("no value for ") + (name ? name : "?"));
        BindSqlite(st, i, *v);
    }
    int64_t rows = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            if (sqlite3_column_type(st, i) == SQLITE_TEXT)
                (void)sqlite3_column_text(st, i);
            else
                (void)sqlite3_column_double(st, i);
        }
        ++rows;
    }
    if (rc != SQLITE_DONE) Die(std::string("SQLite: ") + sqlite3_errmsg(db));
    const int changes = sqlite3_column_count(st) == 0 ? sqlite3_changes(db) : -1;
    sqlite3_finalize(st);
    return changes >= 0 ? changes : rows;
}

// ---- the workload -----------------------------------------------------------------------------

struct Options {
    int docs = 100000;
    int saves = 300;
    int taxRuns = 5;
    int cards = 5;
    bool durable = false;
    bool single = false;
    std::string keep;
    // The stock card alone on a kept folder (see --card-only), and without SQLite.
    bool cardOnly = false;
    bool oursOnly = false;
};

struct Times {
    double grow = 0, save = 0, tax = 0, card = 0;
    // The stock card's processor time, in user space and in the kernel.
    double cardUser = 0, cardSystem = 0;
    int64_t taxRows = 0, cardRows = 0;
    // Whether ours ran the stock card as its two halves.
    bool cardSplit = false;
};

// The texts the benchmark runs.
struct Texts {
    const appsql::CorpusText& header = Text("docheader.insert.invoice");
    // The document screen's lines INSERT for the sale table (the same text the consignment
    // return screen runs).
    const appsql::CorpusText& line = Text("reconsign.2");
    const appsql::CorpusText& tax = Text("report.tax.invoice");
    const appsql::CorpusText& card = Text("report.stockcard.period");
    // The stock card query as run: whole, or as its two halves while the engine has no UNION.
    std::vector<std::string> cardParts;
};

// The stock card query as run: whole, or as its two halves while the engine has no UNION.
std::vector<std::string> CardParts(const Texts& texts, bool split) {
    const std::string sql = texts.card.Sql;
    if (!split) return {sql};
    const size_t u = sql.find(" Union ");
    return {sql.substr(0, u), sql.substr(u + 7)};
}

Row TaxParams() { return {{"MBEGIN", "2568"}, {"MEND", "03"}, {"MGROUP", "2"}}; }
Row CardParams(int c) {
    const std::string product = ProductNo((c * 37) % kProducts);
    return {{"PPRO_NO", product}, {"PPRO_NO1", product},   {"MBEGIN", "25680301"},
            {"MBEGIN1", "25680301"}, {"MEND", "25680331"}, {"MEND1", "25680331"}};
}
// Save s of the sale road: a document of its own numbering.
void SavedDocument(int s, Row& header, std::vector<Row>& lines) {
    const std::string invNo = DocNo("IV019", s);
    const std::string date = DateOf(s);
    lines.clear();
    double total = 0;
    for (int j = 0; j < kLinesPerDoc; ++j) {
        lines.push_back(Line(invNo, date, (s * 7 + j) % kProducts, 2));
        total += std::get<double>(lines.back().at("PRICE"));
    }
    header = Header(invNo, date, total);
}

Times RunOursAll(const std::string& folder, const Options& o, Texts& texts) {
    Times t;
    const std::string file = folder + "/" + quordata::kDatabaseFileName;
    if (!o.cardOnly) {
        TKVXLocalSession session;
        session.DatabaseName = "grow";
        session.DatabaseFileName = file;
        session.MultiUser = !o.single;
        session.MaxConnections = quordata::kDataFolderConnections;
        session.SetConnected(true);
        auto start = Clock::now();
        OurWriter headers(session, "invoice"), lines(session, "invoice1");
        Row header;
        std::vector<Row> docLines;
        for (int k = 0; k < o.docs;) {
            session.StartTransaction();
            for (int end = std::min(o.docs, k + 1000); k < end; ++k) {
                GrownDocument(k, header, docLines);
                headers.Append(header);
                for (const Row& l : docLines) lines.Append(l);
            }
            session.Commit(o.durable);
        }
        t.grow = Seconds(start);
    }
    appsql::AppSqlRunner runner(file, !o.single);
    TKVXDatabase& db = runner.Database();
    // Whether the stock card's UNION runs here yet.
    try {
        RunOurs(runner, texts.card.Sql, texts.card, CardParams(0), true);
        texts.cardParts = CardParts(texts, false);
    } catch (const EKVXException&) {
        texts.cardParts = CardParts(texts, true);
    }
    KVX_BENCH_MARK("ours: set-up");
    if (!o.cardOnly) {
        Row header;
        std::vector<Row> lines;
        auto start = Clock::now();
        for (int s = 0; s < o.saves; ++s) {
            SavedDocument(s, header, lines);
            db.StartTransaction();
            if (RunOurs(runner, texts.header.Sql, texts.header, header, false) != 1) Die("header not saved");
            for (const Row& l : lines)
                if (RunOurs(runner, texts.line.Sql, texts.line, l, false) != 1) Die("line not saved");
            db.Commit(o.durable);
        }
        t.save = Seconds(start);
    }
    KVX_BENCH_MARK("ours: sale road");
    if (!o.cardOnly) {
        auto start = Clock::now();
        for (int r = 0; r < o.taxRuns; ++r) t.taxRows = RunOurs(runner, texts.tax.Sql, texts.tax, TaxParams(), true);
        t.tax = Seconds(start);
    }
    KVX_BENCH_MARK("ours: tax report");
    {
        double user0, system0;
        CpuTimes(user0, system0);
        auto start = Clock::now();
        for (int c = 0; c < o.cards; ++c)
            for (const std::string& part : texts.cardParts)
                t.cardRows += RunOurs(runner, part, texts.card, CardParams(c), true);
        t.card = Seconds(start);
        CpuTimes(t.cardUser, t.cardSystem);
        t.cardUser -= user0;
        t.cardSystem -= system0;
    }
    KVX_BENCH_MARK("ours: stock card");
    return t;
}

Times RunSqliteAll(const std::string& folder, const Options& o, const Texts& texts, bool wal) {
    Times t;
    const std::string file = folder + (wal ? "/peer-wal.db" : "/peer-journal.db");
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) Die("cannot open the SQLite file");
    sqlite3_busy_timeout(db, 60000);
    Exec(db, "PRAGMA page_size=4096");
    Exec(db, o.single ? "PRAGMA locking_mode=EXCLUSIVE" : "PRAGMA locking_mode=NORMAL");
    Exec(db, wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    Exec(db, o.durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
    if (!o.cardOnly) CreateSqliteSchema(db);
    if (!o.cardOnly) {
        auto start = Clock::now();
        SqliteWriter headers(db, "invoice"), lines(db, "invoice1");
        Row header;
        std::vector<Row> docLines;
        for (int k = 0; k < o.docs;) {
            Exec(db, "BEGIN");
            for (int end = std::min(o.docs, k + 1000); k < end; ++k) {
                GrownDocument(k, header, docLines);
                headers.Append(header);
                for (const Row& l : docLines) lines.Append(l);
            }
            Exec(db, "COMMIT");
        }
        t.grow = Seconds(start);
    }
    KVX_BENCH_MARK(wal ? "SQLite WAL: set-up" : "SQLite journal: set-up");
    if (!o.cardOnly) {
        const std::string headerSql = ForSqlite(texts.header.Sql), lineSql = ForSqlite(texts.line.Sql);
        Row header;
        std::vector<Row> lines;
        auto start = Clock::now();
        for (int s = 0; s < o.saves; ++s) {
            SavedDocument(s, header, lines);
            Exec(db, "BEGIN");
            if (RunSqlite(db, headerSql, header) != 1) Die("SQLite header not saved");
            for (const Row& l : lines)
                if (RunSqlite(db, lineSql, l) != 1) Die("SQLite line not saved");
            Exec(db, "COMMIT");
        }
        t.save = Seconds(start);
    }
    KVX_BENCH_MARK(wal ? "SQLite WAL: sale road" : "SQLite journal: sale road");
    if (!o.cardOnly) {
        const std::string sql = ForSqlite(texts.tax.Sql);
        auto start = Clock::now();
        for (int r = 0; r < o.taxRuns; ++r) t.taxRows = RunSqlite(db, sql, TaxParams());
        t.tax = Seconds(start);
    }
    KVX_BENCH_MARK(wal ? "SQLite WAL: tax report" : "SQLite journal: tax report");
    {
        std::vector<std::string> parts;
        for (const std::string& p : texts.cardParts) parts.push_back(ForSqlite(p));
        double user0, system0;
        CpuTimes(user0, system0);
        auto start = Clock::now();
        for (int c = 0; c < o.cards; ++c)
            for (const std::string& part : parts) t.cardRows += RunSqlite(db, part, CardParams(c));
        t.card = Seconds(start);
        CpuTimes(t.cardUser, t.cardSystem);
        t.cardUser -= user0;
        t.cardSystem -= system0;
    }
    KVX_BENCH_MARK(wal ? "SQLite WAL: stock card" : "SQLite journal: stock card");
    sqlite3_close(db);
    return t;
}

} // namespace

int main(int argc, char** argv) {
    TKVXRuntime runtime;
    TKVXComponentsRuntime components;
    Options o;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            o.docs = 5000;
            o.saves = 50;
            o.taxRuns = 2;
            o.cards = 3;
        } else if (std::strcmp(argv[i], "--durable") == 0) {
            o.durable = true;
        } else if (std::strcmp(argv[i], "--single") == 0) {
            o.single = true;
        } else if (std::strcmp(argv[i], "--docs") == 0 && i + 1 < argc) {
            o.docs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) {
            o.keep = argv[++i];
        } else if (std::strcmp(argv[i], "--old-commit-path") == 0) {
            TKVXCommitWrites::NoCopyForChangeAtLimit = true;
        } else if (std::strcmp(argv[i], "--former-spill-slots") == 0) {
            TKVXSpillFile::SpillsIntoLowestFreeSlots = true;
        } else if (std::strcmp(argv[i], "--card-only") == 0 && i + 1 < argc) {
            o.keep = argv[++i];
            o.cardOnly = true;
        } else if (std::strcmp(argv[i], "--cards") == 0 && i + 1 < argc) {
            o.cards = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--ours-only") == 0) {
            o.oursOnly = true;
        } else if (std::strcmp(argv[i], "--old-reads") == 0) {
            TKVXListedOrder::SortsEveryListing = true;
            TKVXPhysicalScanBits::SetsEachBitAsFound = true;
        } else {
            std::fprintf(stderr, "usage: bench_appsql [--quick] [--durable] [--single] [--docs N] [--keep DIR]\n"
                                 "                    [--old-commit-path] [--former-spill-slots]\n"
                                 "                    [--card-only DIR [--cards N] [--ours-only] [--old-reads]]\n");
            return 2;
        }
    }
    std::string folder = o.keep;
    if (folder.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "bench-appsql-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) Die("cannot make a temporary folder");
        folder = pattern;
    } else if (!o.cardOnly) {
        std::filesystem::create_directories(folder);
        for (const auto& f : {quordata::kDatabaseFileName, "peer-wal.db", "peer-journal.db"})
            std::filesystem::remove(folder + "/" + f);
    }

    std::printf("Sale road and reports on a folder of %d sale documents of %d lines (%d products).\n", o.docs,
                kLinesPerDoc, kProducts);
    std::printf("Durability: %s\n", o.durable ? "every commit flushed (ours: commit with flush; SQLite: synchronous=FULL)"
                                              : "commits not flushed (ours: commit without flush; SQLite: "
                                                "synchronous=OFF)");
    std::printf(o.single ? "Ours opened for one workstation; SQLite with locking_mode=EXCLUSIVE.\n\n"
                         : "Ours opened for several workstations; SQLite with locking_mode=NORMAL.\n\n");

    Texts texts;
    // Each side in a process of its own, so that each peak of memory is that side's alone.
    Times ours;
    // The empty folder (tables, indexes, the administrator's login) is the folder tool's work, done
    // once per shop, not the SQL's: it is made in a process of its own so that the password hashing
    // library it loads does not count in the SQL side's peak.
    bool made = o.cardOnly;
    if (!made) bench::RunInChild("bench_appsql", &made, sizeof made, [&] {
        quordata::CreateDatabase({folder + "/" + quordata::kDatabaseFileName, quordata::HashPassword("bench", 1000), true});
        made = true;
    });
    const long peakOurs = bench::RunInChild("bench_appsql", &ours, sizeof ours, [&] {
        try {
            ours = RunOursAll(folder, o, texts);
            ours.cardSplit = texts.cardParts.size() > 1;
        } catch (const std::exception& e) {
            Die(std::string("ours: ") + e.what());
        }
    });
    texts.cardParts = CardParts(texts, ours.cardSplit);
    if (texts.cardParts.size() > 1)
        std::printf("The stock card's UNION does not run here yet: both sides run its two SELECTs one after the "
                    "other.\n\n");
    Times wal, journal;
    if (o.oursOnly) {
        std::printf("stock card period query: ours %.3f ms (user %.3f ms, kernel %.3f ms), %lld rows over %d runs\n",
                    ours.card / o.cards * 1000, ours.cardUser / o.cards * 1000, ours.cardSystem / o.cards * 1000,
                    static_cast<long long>(ours.cardRows), o.cards);
        if (o.keep.empty()) std::filesystem::remove_all(folder);
        return 0;
    }
    const long peakWal =
        bench::RunInChild("bench_appsql", &wal, sizeof wal, [&] { wal = RunSqliteAll(folder, o, texts, true); });
    const long peakJournal = bench::RunInChild("bench_appsql", &journal, sizeof journal,
                                               [&] { journal = RunSqliteAll(folder, o, texts, false); });

    int status = 0;
    for (const Times* peer : {&wal, &journal})
        if (peer->taxRows != ours.taxRows || peer->cardRows != ours.cardRows) {
            std::printf("ROW COUNTS DIFFER: tax %lld / %lld, stock card %lld / %lld\n",
                        static_cast<long long>(ours.taxRows), static_cast<long long>(peer->taxRows),
                        static_cast<long long>(ours.cardRows), static_cast<long long>(peer->cardRows));
            status = 1;
        }

    std::printf("%-44s %12s %12s %12s %8s %8s\n", "", "ours", "SQLite WAL", "SQLite jrnl", "/WAL", "/jrnl");
    auto line = [&](const char* what, double a, double b, double c, double per, const char* unit) {
        std::printf("%-44s %9.3f %s %9.3f %s %9.3f %s %8.2f %8.2f\n", what, a * per, unit, b * per, unit, c * per, unit,
                    a / b, a / c);
    };
    line("grow the folder (bulk rows, not the SQL)", ours.grow, wal.grow, journal.grow, 1, "s ");
    line("sale road: save 1 header + 5 lines", ours.save / o.saves, wal.save / o.saves, journal.save / o.saves, 1000,
         "ms");
    line("monthly sales-tax report query", ours.tax / o.taxRuns, wal.tax / o.taxRuns, journal.tax / o.taxRuns, 1000,
         "ms");
    line("stock card period query", ours.card / o.cards, wal.card / o.cards, journal.card / o.cards, 1000, "ms");
    if (o.cardOnly)
        line("  of which user-space processor time", ours.cardUser / o.cards, wal.cardUser / o.cards,
             journal.cardUser / o.cards, 1000, "ms");
    if (o.cardOnly)
        line("  of which kernel processor time", ours.cardSystem / o.cards, wal.cardSystem / o.cards,
             journal.cardSystem / o.cards, 1000, "ms");
    std::printf("%-44s %9ld K  %9ld K  %9ld K  %8.2f %8.2f\n", "peak memory of the process", peakOurs, peakWal,
                peakJournal, static_cast<double>(peakOurs) / peakWal, static_cast<double>(peakOurs) / peakJournal);
    std::printf("\nRows: tax report %lld per run, stock card %lld over %d runs.\n",
                static_cast<long long>(ours.taxRows), static_cast<long long>(ours.cardRows), o.cards);

    if (o.keep.empty()) std::filesystem::remove_all(folder);
    return status;
}
