// The report windows' speed on a grown data folder (a plain program, not a test).
//
// The folder is the appsql benchmark's: a demonstration folder grown to 100,000 VAT sale
// documents of 5 lines (500,000 lines, dated over the twelve months of 2568, over 1,000
// products), with the same rows in SQLite beside it ("peer-wal.db"). The grown lines' products
// are added to the product register of both when missing (the histories join the register).
// The folder is kept between runs (default $TMPDIR/bench-reports-folder).
//
// Each report runs as its window runs it (the logic, no widgets): the statement with its bound
// range, the walk that adds the totals, and the layout prepared to its first page. SQLite runs
// the same statement (in its spelling) and walks its rows. Printed in milliseconds; the goal is
// under 1 s each. Row counts of both sides must agree.
//
// Beside each side's time: its peak memory while the report ran (the process's resident peak,
// set back to the current size before each side) and, for ours, the read calls and bytes the
// report asked of the files (from /proc/self/io: pages the page cache lacked, and the temporary
// files a large listing spills to).
//
// Usage: bench_reports [--folder DIR] [--docs N] [--only TEXT] (only the reports named with TEXT)
#include "app/reports/History.h"
#include "app/reports/ItemReport.h"
#include "app/reports/TaxReport.h"
#include "bench/app/GrownFolder.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/Fields.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <sqlite3.h>

#include <malloc.h>
#include <strings.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::Die;
using bench::Ms;

constexpr int kProducts = 1000;
std::string ProductNo(int p) {
    char b[24];
    std::snprintf(b, sizeof b, "P%05d", p);
    return b;
}

double FirstPage(report::Report& layout) { return bench::FirstPage(layout, 60); }

// The statement in SQLite's spelling: SUBSTRING(x FROM a FOR b) as substr(x, a, b), "+" between
// texts as "||", a double-quoted literal in single quotes.
std::string ForSqlite(const std::string& sql) {
    static const std::regex substring(R"(substring\(\s*([\w.]+)\s+from\s+(\d+)\s+for\s+(\d+)\s*\))", std::regex::icase);
    static const std::regex plus(R"(\)\s*\+\s*substr\()", std::regex::icase);
    static const std::regex quoted(R"x("(\w)")x");
    std::string s = std::regex_replace(sql, substring, "substr($1, $2, $3)");
    s = std::regex_replace(s, plus, ") || substr(");
    s = std::regex_replace(s, quoted, "'$1'");
    // The item report's number test names INV_NO unqualified, which both of its tables hold;
    // our engine takes the first table's (the header's), so SQLite is told so.
    const bool joinsOrders = s.find("order1") != std::string::npos, joinsSales = s.find("invoice1") != std::string::npos;
    if (!joinsOrders && !joinsSales) return s;
    const char* header = joinsOrders ? "order0." : "invoice.";
    static const std::regex number(R"(substr\(Inv_No,)");
    static const std::regex date(R"(substr\(Inv_date,)");
    s = std::regex_replace(s, number, std::string("substr(") + header + "Inv_No,");
    return std::regex_replace(s, date, std::string("substr(") + header + "Inv_date,");
}

// The process's resident peak in kB (VmHWM), and setting it back to the current size.
long PeakKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}
// Memory the heap holds free goes back first, so that each side's peak counts what it takes.
void ResetPeak() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Read calls and bytes read so far (syscr, rchar).
struct TReads {
    long long Calls = 0, Bytes = 0;
};
TReads ReadsSoFar() {
    std::ifstream io("/proc/self/io");
    std::string name;
    long long value = 0;
    TReads r;
    while (io >> name >> value) {
        if (name == "syscr:") r.Calls = value;
        else if (name == "rchar:") r.Bytes = value;
    }
    return r;
}

class Peer {
public:
    explicit Peer(const std::string& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db_));
    }
    ~Peer() { sqlite3_close(db_); }
    sqlite3* Db() const { return db_; }

    // Runs the statement with its text parameters and walks every row, adding the column
    // `sumColumn` (when given) as the report does; the row count.
    int Run(const std::string& sql, const std::vector<reports::TSqlParam>& params, const char* sumColumn,
            double* sum = nullptr) {
        sqlite3_stmt* st = nullptr;
        const std::string text = ForSqlite(sql);
        if (sqlite3_prepare_v2(db_, text.c_str(), -1, &st, nullptr) != SQLITE_OK)
            Die(std::string(sqlite3_errmsg(db_)) + " in " + text);
        for (const reports::TSqlParam& p : params) {
            const int index = sqlite3_bind_parameter_index(st, (":" + p.Name).c_str());
            if (index > 0) sqlite3_bind_text(st, index, p.Value.c_str(), -1, SQLITE_TRANSIENT);
        }
        int column = -1;
        for (int c = 0; sumColumn && c < sqlite3_column_count(st); ++c)
            if (strcasecmp(sqlite3_column_name(st, c), sumColumn) == 0) column = c;
        int rows = 0;
        double total = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            ++rows;
            if (column >= 0) total += sqlite3_column_double(st, column);
        }
        sqlite3_finalize(st);
        if (sum) *sum = total;
        return rows;
    }

private:
    sqlite3* db_ = nullptr;
};

// Adds the grown lines' products to both registers when missing.
void AddProducts(Peer& peer, const std::string& database) {
    TKVXQuery count;
    count.SetDatabaseName(database);
    count.SetSQLText("select count(*) as N from product where pro_no = 'P00000'");
    count.Open();
    const bool present = count.Fields()[0]->AsInteger() > 0;
    count.Close();
    if (present) return;
    std::printf("Adding %d products to both registers...\n", kProducts);
    TKVXQuery insert, have;
    insert.SetDatabaseName(database);
    insert.SetSQLText("insert into product (PRO_NO, PRO_NAME, PRO_UNIT) values (:p, :n, 'pcs')");
    // Another benchmark on the same folder may have registered a product of its own already.
    have.SetDatabaseName(database);
    have.SetSQLText("select count(*) as N from product where pro_no = :p");
    char* error = nullptr;
    sqlite3_exec(peer.Db(), "BEGIN", nullptr, nullptr, &error);
    for (int p = 0; p < kProducts; ++p) {
        const std::string no = ProductNo(p), name = "Product " + std::to_string(p);
        have.ParamByName("p")->SetAsString(no);
        have.Open();
        const bool registered = have.Fields()[0]->AsInteger() > 0;
        have.Close();
        if (!registered) {
            insert.ParamByName("p")->SetAsString(no);
            insert.ParamByName("n")->SetAsString(name);
            insert.ExecSQL();
        }
        const std::string sql =
            "insert or ignore into product (PRO_NO, PRO_NAME, PRO_UNIT) values ('" + no + "', '" + name + "', 'pcs')";
        if (sqlite3_exec(peer.Db(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) Die(error ? error : "insert");
    }
    sqlite3_exec(peer.Db(), "COMMIT", nullptr, nullptr, &error);
}

// The process's user and system (kernel) time so far, in milliseconds.
struct CpuTimes {
    double user = 0, system = 0;
    static CpuTimes Now() {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0; };
        return {ms(u.ru_utime), ms(u.ru_stime)};
    }
};

struct Result {
    std::string what;
    double load = 0, page = 0, peer = 0;
    // Of the load: time spent running our instructions and time in the kernel (reading pages).
    double loadUser = 0, loadSystem = 0;
    int rows = 0, peerRows = 0;
    long peakKb = 0, peerPeakKb = 0;
    TReads reads;
};

} // namespace

int main(int argc, char** argv) {
    bench::TBenchArgs args("bench_reports");
    std::string only;
    if (!args.Text("--only", "TEXT", only).Parse(argc, argv)) return 2;
    const int docs = args.Docs;
    const bench::TGrownFolder grown(args, "bench-reports-folder", true);
    grown.GrowWithAppsql(docs);
    const std::string& folder = grown.Path();
    const std::string peerFile = folder + "/peer-wal.db";
    if (!std::filesystem::exists(peerFile)) Die("no SQLite peer in " + folder);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A report that finds no rows says so in a box: noted, not waited on.
    ui::TScriptedDialogs dialogs;
    ui::TDialogsScope dialogsScope(dialogs);
    bench::TBenchProgram program(folder);
    TProgramState& state = program.State;
    Peer peer(peerFile);
    {
        TKVXDatabase setup;
        setup.SetDatabaseName("bench_setup");
        state.ApplyDatabaseSettings(setup);
        setup.Open();
        AddProducts(peer, "bench_setup");
        setup.Close();
    }

    std::vector<Result> results;
    auto measure = [&](const std::string& what, const std::function<void()>& load, reports::TReportData& data,
                       const std::vector<reports::TSqlParam>& params, report::Report& layout) {
        if (!only.empty() && what.find(only) == std::string::npos) return;
        Result r;
        r.what = what;
        const CpuTimes cpuBefore = CpuTimes::Now();
        ResetPeak();
        const long before = PeakKb();
        const TReads readsBefore = ReadsSoFar();
        auto start = Clock::now();
        load();
        r.load = Ms(start);
        const CpuTimes cpuAfter = CpuTimes::Now();
        r.loadUser = cpuAfter.user - cpuBefore.user;
        r.loadSystem = cpuAfter.system - cpuBefore.system;
        r.rows = data.RowCount();
        r.page = FirstPage(layout);
        const TReads readsAfter = ReadsSoFar();
        r.reads = {readsAfter.Calls - readsBefore.Calls, readsAfter.Bytes - readsBefore.Bytes};
        r.peakKb = PeakKb() - before;
        ResetPeak();
        const long peerBefore = PeakKb();
        start = Clock::now();
        r.peerRows = peer.Run(data.Sql(), params, "TOTAL");
        r.peer = Ms(start);
        r.peerPeakKb = PeakKb() - peerBefore;
        results.push_back(r);
    };

    const reports::TTaxKind kinds[] = {reports::TTaxKind::Sales, reports::TTaxKind::Purchases,
                                       reports::TTaxKind::CreditNotes};
    const char* kindNames[] = {"sales-tax report, 03/2568", "purchase-tax report, 03/2568",
                               "credit-note tax report, 03/2568"};
    const char* groups[] = {"2", "4", "0"};
    for (int k = 0; k < 3; ++k) {
        reports::TTaxReportLogic tax(reports::TaxReportConfig(kinds[k]));
        tax.Activate();
        tax.SetMonth(QStringLiteral("03"));
        tax.SetYear(QStringLiteral("2568"));
        measure(kindNames[k], [&] { tax.Process(); }, tax.Data(), {{"mBegin", "2568"}, {"mEnd", "03"}, {"mgroup", groups[k]}},
                tax.Layout());
    }

    const reports::TDateRange year{"01/01/2568", "31/12/2568"};
    {
        reports::TItemReportLogic items;
        items.FirstActivate(QStringLiteral("1"));
        items.SetTaxKind(1);
        items.SetRange(year);
        measure("item report, sales with VAT, 2568", [&] { items.Run(); }, items.Data(),
                {{"mBegin", year.FromKey()}, {"mEnd", year.ToKey()}}, items.Layout(1));
    }
    struct HistoryCase {
        const char* what;
        reports::THistoryKey key;
        int scope;
        std::string chosen;
    };
    const HistoryCase histories[] = {
        {"product history, all products sold, 2568", reports::THistoryKey::Product, 0, ""},
        {"product history, one product sold, 2568", reports::THistoryKey::Product, 1, ProductNo(7)},
        {"party history, one customer, 2568", reports::THistoryKey::Party, 1, "Manee"},
    };
    for (const HistoryCase& h : histories) {
        reports::THistoryLogic history(reports::HistoryConfig(h.key));
        history.FirstActivate();
        history.SetKind(1);
        history.SetScope(h.scope);
        history.SetChosenKey(h.chosen);
        history.SetRange(year);
        measure(h.what, [&] { history.Run(); }, history.Data(),
                {{"mbegin", year.FromKey()},
                 {"mend", year.ToKey()},
                 {"mType1", "1"},
                 {"mType2", "2"},
                 {h.key == reports::THistoryKey::Product ? "p_pro_no" : "p_no", h.scope == 1 ? h.chosen : "1zx952"}},
                history.Layout());
    }

    std::printf("Report windows on %s (%d grown documents)\n", folder.c_str(), docs);
    std::printf("%-44s %8s %11s %11s %11s %11s %7s\n", "", "rows", "ours: load", "first page", "ours total", "SQLite",
                "ratio");
    int status = 0;
    for (const Result& r : results) {
        const double total = r.load + r.page;
        std::printf("%-44s %8d %8.1f ms %8.1f ms %8.1f ms %8.1f ms %7.1f%s\n", r.what.c_str(), r.rows, r.load, r.page,
                    total, r.peer, r.peer > 0 ? total / r.peer : 0.0, total < 1000 ? "" : "   (over 1 s)");
        std::printf("  %-42s load: %.1f ms user, %.1f ms system\n", "", r.loadUser, r.loadSystem);
        std::printf("  %-42s peak memory: ours +%ld kB, SQLite +%ld kB; ours read %lld calls, %lld kB\n", "",
                    r.peakKb, r.peerPeakKb, r.reads.Calls, r.reads.Bytes / 1024);
        if (r.rows != r.peerRows) {
            std::printf("  ROW COUNTS DIFFER: ours %d, SQLite %d\n", r.rows, r.peerRows);
            status = 1;
        }
    }
    return status;
}
