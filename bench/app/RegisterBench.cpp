// How long the register and search windows take to open and search on a grown data folder, next
// to the same statements in SQLite (a plain program, not a test).
//
// A demonstration folder is grown to 20,000 customers and 20,000 suppliers and 100,000 sale
// documents of one line each; SQLite gets the same tables, indexes and rows. Then, each 5 times
// (the median is printed, in milliseconds):
// - each register window and each search window made, activated (its list opened) and painted
//   once inside a 1024 x 768 frame, offscreen;
// - a name search in the customer register (prefix, the list moving to the first match) and a
//   name search in the customer search window;
// the window's statement alone through the query component (opened, its first screenful read),
// and in SQLite the statements behind them: the browse list's or search list's text run and its
// first screenful of rows read (and all its rows, for the whole-list cost), and the first row
// whose name begins with the text in code order. The goal is under 100 ms to a painted window.
//
// Usage: bench_registers [--quick] [--parties N] [--docs N] [--keep DIR]
#include "app/data/DataFolder.h"
#include "app/data/PasswordHash.h"
#include "app/data/QuorSchema.h"
#include "app/registers/DocSearchForm.h"
#include "app/registers/RegisterForm.h"
#include "app/shell/myVar.h"
#include "bench/app/GrownFolder.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXSession.h"
#include "engine/storage/base/KVXRuntime.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiText.h"

#include <QApplication>
#include <QMdiArea>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::Die;
using bench::Ms;

// An odd number of runs, so the median is a time really measured. The table heading printed in
// main says "median of 5" and has to change with it.
constexpr int kRuns = 5;
// Used for our query and for SQLite alike, so both sides read the same first screenful.
constexpr int kScreenRows = 20;

// Everything the callable does is timed, clean-up included. Work that should not count belongs
// outside it, as the callers do with opening a connection or checking a found row.
double Median(std::function<void()> run) {
    std::vector<double> t;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        run();
        t.push_back(Ms(start));
    }
    return bench::Median(std::move(t));
}

// ---- the grown rows ---------------------------------------------------------------------------

const char* const kNameHeads[] = {"ร้าน", "บริษัท ", "ห้าง ", "คุณ", "สหกรณ์ "};
// Five heads and two rounds of eight parts give 320 different beginnings.
const char* const kNameParts[] = {"สมบูรณ์", "เจริญ", "รุ่งเรือง", "มั่นคง", "ศรีสุข", "ทองดี", "ใจงาม", "พัฒนา"};

// Codes stay five digits up to i = 89999, so their text order is also their number order. The size
// check in main keeps i below that.
std::string Code(int i) {
    char b[32];
    std::snprintf(b, sizeof b, "%05d", 10000 + i);
    return b;
}
// A party's name, in UTF-8.
std::string PartyName(int i) {
    // The head changes with each i, the first part every 5 and the second every 40. For i = 47
    // that is head 2, then part 1 twice, then " 47". The number at the end makes each name
    // different, which the searches in main rely on.
    return std::string(kNameHeads[i % 5]) + kNameParts[(i / 5) % 8] + kNameParts[(i / 40) % 8] + " " + std::to_string(i);
}
// Six digits hold every k that main allows, so document numbers are unique and sort in the order
// they were made: k = 42 gives IV019000042.
std::string DocNo(int k) {
    char b[32];
    std::snprintf(b, sizeof b, "IV019%06d", k);
    return b;
}
std::string DateOf(int k) {
    char b[32];
    // Days stop at 28 so that each date exists in every month. k = 30 gives day 3 of month 2, and
    // the dates repeat after 336 documents.
    std::snprintf(b, sizeof b, "%02d/%02d/2568", 1 + k % 28, 1 + (k / 28) % 12);
    return b;
}

struct Sizes {
    int parties = 20000;
    int docs = 100000;
};

// ---- ours: growing the folder through the query component --------------------------------------

void GrowOurs(const std::string& file, const Sizes& n) {
    // Expects the tables to exist already, since it only inserts. The rows must stay the same as
    // those in GrowSqlite, or the two sides no longer measure the same work.
    TKVXDatabase db;
    db.SetDatabaseName("grow");
    db.SetDatabaseFileName(file);
    db.MultiUser = true;
    db.MaxConnections = quordata::kDataFolderConnections;
    db.Open();
    // Runs one prepared insert `count` times, with `bind` setting the parameters for row i. Rows
    // are committed in thousands, so 2500 rows take three transactions of 1000, 1000 and 500.
    auto run = [&](const std::string& sql, int count, const std::function<void(TKVXQuery&, int)>& bind) {
        TKVXQuery q;
        q.SetDatabaseName("grow");
        q.SetSQLText(sql);
        q.Prepare();
        for (int i = 0; i < count;) {
            db.StartTransaction();
            // The inner loop moves the outer loop's i on, which is why the outer one has no step
            // of its own.
            for (int end = std::min(count, i + 1000); i < end; ++i) {
                bind(q, i);
                q.ExecSQL();
            }
            db.Commit(false);
        }
    };
    for (const char* table : {"customer", "supply"})
        run(std::string("insert into ") + table +
                " (cust_no, cust_name, cust_card, cust_add1, cust_add4, cust_zip, cust_cre, cust_disc, cust_group) "
                "values (:no, :name, :card, :add1, :add4, :zip, :cre, 0, '1')",
            n.parties, [](TKVXQuery& q, int i) {
                q.ParamByName("no")->SetAsString(Code(i));
                // Thai text is converted to code page 874 on this side, while SQLite gets the same
                // text in UTF-8. A search text is therefore handed over as a QString here and as
                // UTF-8 bytes there.
                q.ParamByName("name")->SetAsString(ui::ToCp874(QString::fromStdString(PartyName(i))));
                q.ParamByName("card")->SetAsString("31005" + Code(i) + "123");
                q.ParamByName("add1")->SetAsString(ui::ToCp874(QStringLiteral("%1 ถนนสุขุมวิท").arg(i)));
                q.ParamByName("add4")->SetAsString(ui::ToCp874(QStringLiteral("กรุงเทพมหานคร")));
                q.ParamByName("zip")->SetAsString("10110");
                q.ParamByName("cre")->SetAsString(ui::ToCp874(QStringLiteral("30 ว.")));
            });
    run("insert into invoice (inv_no, inv_date, cust_no, cust_name, cust_card, total, tax, sum_total) "
        "values (:no, :date, :cust, :name, :card, 100, 7, 107)",
        n.docs, [&n](TKVXQuery& q, int k) {
            // Documents take the parties in turn. With the default sizes party 7 gets documents 7,
            // 20007, 40007, 60007 and 80007. With fewer documents than parties, the last parties
            // get none.
            const int p = k % n.parties;
            q.ParamByName("no")->SetAsString(DocNo(k));
            q.ParamByName("date")->SetAsString(DateOf(k));
            q.ParamByName("cust")->SetAsString(Code(p));
            q.ParamByName("name")->SetAsString(ui::ToCp874(QString::fromStdString(PartyName(p))));
            q.ParamByName("card")->SetAsString("31005" + Code(p) + "123");
        });
    // One line for each document, tied to its header by the same DocNo(k). The product names
    // repeat after 1000, but the serial text differs on every line.
    run("insert into invoice1 (inv_no, pro_no, pro_name, attrib, attrib2, pro_qty, warn_date, price, stk_post) "
        "values (:no, '8850001000011', :name, :sn, '', 1, :date, 199, 1)",
        n.docs, [](TKVXQuery& q, int k) {
            q.ParamByName("no")->SetAsString(DocNo(k));
            q.ParamByName("name")->SetAsString(ui::ToCp874(QStringLiteral("สินค้า %1").arg(k % 1000)));
            q.ParamByName("sn")->SetAsString("SN" + std::to_string(k));
            q.ParamByName("date")->SetAsString(DateOf(k));
        });
    db.Close();
}

// ---- SQLite -----------------------------------------------------------------------------------

void Exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // The message belongs to SQLite, so it is copied before being freed, and Die does not
        // return to do it later.
        const std::string message = error ? error : "?";
        sqlite3_free(error);
        Die("SQLite: " + message + " in " + sql);
    }
}

// The caller owns the returned statement and must finalize it. A statement that does not compile
// ends the program, so the result needs no check.
sqlite3_stmt* Prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        Die(std::string("SQLite: ") + sqlite3_errmsg(db) + " in " + sql);
    return st;
}

// Parameters count from 1. SQLITE_TRANSIENT makes SQLite take its own copy, which is needed
// because callers pass temporary strings that are gone before the step.
void Text(sqlite3_stmt* st, int i, const std::string& s) {
    sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// Builds the peer's tables from the same schema description as the program's own, then fills them
// with the values GrowOurs uses. The sale table gets no rows here, but it must exist, because
// preparing the window statement on it would fail otherwise.
void GrowSqlite(sqlite3* db, const Sizes& n) {
    Exec(db, "PRAGMA journal_mode=WAL");
    // SQLite then does not wait for the disk on commits. A file damaged by a power failure costs
    // nothing here, as each run builds it anew.
    Exec(db, "PRAGMA synchronous=OFF");
    for (const quordata::TableShape& t : quordata::Schema()) {
        const std::string name(t.Name);
        if (name != "customer" && name != "supply" && name != "sale" && name != "invoice" && name != "invoice1")
            continue;
        std::string sql = "CREATE TABLE \"" + name + "\" (";
        for (size_t i = 0; i < t.Columns.size(); ++i) {
            const quordata::ColumnShape& c = t.Columns[i];
            // Strings become TEXT, floats REAL and everything else INTEGER. Automatic numbers must
            // fall in the last group, because SQLite accepts AUTOINCREMENT on an INTEGER primary
            // key only.
            sql += (i ? ", " : "") + std::string(c.Name) +
                   (c.Type == kftString ? " TEXT" : c.Type == kftFloat ? " REAL" : " INTEGER");
            if (c.Type == kftAutoInc) sql += " PRIMARY KEY AUTOINCREMENT";
        }
        Exec(db, sql + ")");
        for (const quordata::IndexShape& ix : t.Indexes) {
            // An index on the automatic number alone is left out, as the column's PRIMARY KEY
            // already serves it. FindColumn's result is used directly, so an index may name only
            // columns of its own table.
            if (ix.Columns.size() == 1 && t.FindColumn(ix.Columns[0])->Type == kftAutoInc) continue;
            std::string cols;
            for (const char* c : ix.Columns) cols += (cols.empty() ? "" : ", ") + std::string(c);
            // SQLite keeps index names in one space for the whole database, so the table's name
            // goes in front to keep equal names in two tables apart.
            Exec(db, std::string(ix.Unique || ix.Primary ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + name + "_" +
                         ix.Name + " ON \"" + name + "\" (" + cols + ")");
        }
    }
    // All the inserts share one transaction. Without it each row would be a commit of its own and
    // growing would take far longer.
    Exec(db, "BEGIN");
    for (const char* table : {"customer", "supply"}) {
        sqlite3_stmt* st = Prepare(db, std::string("insert into ") + table +
                                           " (cust_no, cust_name, cust_card, cust_add1, cust_add4, cust_zip, "
                                           "cust_cre, cust_disc, cust_group) values (?, ?, ?, ?, ?, ?, ?, 0, '1')");
        for (int i = 0; i < n.parties; ++i) {
            Text(st, 1, Code(i));
            Text(st, 2, PartyName(i));
            Text(st, 3, "31005" + Code(i) + "123");
            Text(st, 4, std::to_string(i) + " ถนนสุขุมวิท");
            Text(st, 5, "กรุงเทพมหานคร");
            Text(st, 6, "10110");
            Text(st, 7, "30 ว.");
            // An insert that succeeds gives SQLITE_DONE. Anything else, such as a duplicate in a
            // unique index, stops the program with SQLite's message.
            if (sqlite3_step(st) != SQLITE_DONE) Die(sqlite3_errmsg(db));
            // A statement that has been stepped refuses new values until it is reset.
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
    }
    // The header and line statements stay prepared side by side, so each document is written
    // together with its line.
    sqlite3_stmt* h = Prepare(db, "insert into invoice (inv_no, inv_date, cust_no, cust_name, cust_card, total, tax, "
                                  "sum_total) values (?, ?, ?, ?, ?, 100, 7, 107)");
    sqlite3_stmt* l = Prepare(db, "insert into invoice1 (inv_no, pro_no, pro_name, attrib, attrib2, pro_qty, "
                                  "warn_date, price, stk_post) values (?, '8850001000011', ?, ?, '', 1, ?, 199, 1)");
    for (int k = 0; k < n.docs; ++k) {
        const int p = k % n.parties;
        Text(h, 1, DocNo(k));
        Text(h, 2, DateOf(k));
        Text(h, 3, Code(p));
        Text(h, 4, PartyName(p));
        Text(h, 5, "31005" + Code(p) + "123");
        if (sqlite3_step(h) != SQLITE_DONE) Die(sqlite3_errmsg(db));
        sqlite3_reset(h);
        Text(l, 1, DocNo(k));
        Text(l, 2, "สินค้า " + std::to_string(k % 1000));
        Text(l, 3, "SN" + std::to_string(k));
        Text(l, 4, DateOf(k));
        if (sqlite3_step(l) != SQLITE_DONE) Die(sqlite3_errmsg(db));
        sqlite3_reset(l);
    }
    sqlite3_finalize(h);
    sqlite3_finalize(l);
    Exec(db, "COMMIT");
}

// Runs a statement and reads `rows` rows (all when negative), every column of each.
int64_t SqliteRead(sqlite3* db, const std::string& sql, int rows, const std::string& param = {}) {
    sqlite3_stmt* st = Prepare(db, sql);
    // An empty `param` means the statement takes none. One bind is enough for the searches, though
    // they use ?1 twice.
    if (!param.empty()) Text(st, 1, param);
    int64_t n = 0;
    // The row limit is tested before the step, so a limit of 20 does not make SQLite look for row
    // 21.
    while ((rows < 0 || n < rows) && sqlite3_step(st) == SQLITE_ROW) {
        // Asking for the text makes SQLite fetch every column and turn numbers into text, the
        // counterpart of AsString in OursQuery.
        for (int c = 0; c < sqlite3_column_count(st); ++c) (void)sqlite3_column_text(st, c);
        ++n;
    }
    sqlite3_finalize(st);
    return n;
}

// ---- ours: the windows ------------------------------------------------------------------------

// Makes a window, lets it open its list (its first activation) and paints the frame once.
template <class Form>
Form* OpenAndPaint(ui::TMainFrame& frame) {
    auto* form = new Form;
    frame.AddChild(form);
    // Handles the events waiting after the window was added, so that what they set off is done
    // before the frame is painted.
    QApplication::processEvents();
    (void)frame.grab();
    return form;
}

// The time printed for a window covers its closing and deletion as well as its opening and
// painting, since all of it happens inside the timed callable.
template <class Form>
double TimeWindow(ui::TMainFrame& frame) {
    return Median([&frame] {
        Form* f = OpenAndPaint<Form>(frame);
        f->Close();
        // The program never enters app.exec(), so deferred deletes are delivered by hand.
        // Otherwise closed windows could pile up in the frame from run to run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
}

void Row(const char* what, double ours, double oursQuery, double sqliteFirst, double sqliteAll) {
    // The ratio is the window's time over SQLite's first screenful: 30 ms against 0.5 ms prints
    // 60.0. It prints 0.0 when SQLite's time is zero, which avoids a division by zero.
    std::printf("%-30s %9.1f %9.1f %12.2f %11.2f %9.1f\n", what, ours, oursQuery, sqliteFirst, sqliteAll,
                sqliteFirst > 0 ? ours / sqliteFirst : 0.0);
}

// The window's statement alone on a database component of its own: opened and its first
// screenful of rows read, every column of each (what the window costs beyond its widgets).
double OursQuery(const std::string& file, const std::string& sql) {
    TKVXDatabase db;
    db.SetDatabaseName("bench_query");
    db.SetDatabaseFileName(file);
    db.MultiUser = true;
    db.MaxConnections = quordata::kDataFolderConnections;
    // The database is opened once, before the runs, so the connection's cost stays out of the
    // median. Each run makes a new query and pays for its opening.
    db.Open();
    const double t = Median([&] {
        TKVXQuery q;
        q.SetDatabaseName("bench_query");
        q.SetReadOnly(true);
        q.SetSQLText(sql);
        q.Open();
        int n = 0;
        for (q.First(); !q.Eof() && n < kScreenRows; q.Next(), ++n)
            for (int c = 0; c < q.FieldCount(); ++c) (void)q.Fields()[c]->AsString();
        q.Close();
    });
    db.Close();
    return t;
}

} // namespace

int main(int argc, char** argv) {
    // This program reads its own options instead of using TBenchArgs, so it must set its name
    // itself, or Die would print "bench".
    bench::SetProgramName("bench_registers");
    Sizes n;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Options take effect from left to right. "--quick --docs 500" gives 2000 parties and 500
        // documents, while "--docs 500 --quick" ends with 10000 documents.
        if (a == "--quick") {
            n.parties = 2000;
            n.docs = 10000;
        } else if (a == "--parties" && i + 1 < argc) {
            n.parties = std::atoi(argv[++i]);
        } else if (a == "--docs" && i + 1 < argc) {
            n.docs = std::atoi(argv[++i]);
        } else if (a == "--keep" && i + 1 < argc) {
            keep = argv[++i];
        } else {
            std::fprintf(stderr, "usage: bench_registers [--quick] [--parties N] [--docs N] [--keep DIR]\n");
            return 2;
        }
    }
    // The upper limits keep Code at five digits and DocNo at six. The lower limit of 4 keeps the
    // search target, parties - 3, at 1 or more. A number atoi could not read arrives as 0 and
    // stops here too.
    if (n.parties < 4 || n.parties > 89999 || n.docs < 1 || n.docs > 999999) Die("bad sizes");
    // Qt reads this variable when the application object is made, so it has to be set before that.
    // A platform already chosen in the environment is respected.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    // Declared ahead of the databases and windows, so that these two are destroyed after them.
    TKVXRuntime runtime;
    TKVXComponentsRuntime components;
    QApplication app(argc, argv);
    ui::TScriptedDialogs dialogs;
    ui::TDialogsScope dialogsScope(dialogs);

    namespace fs = std::filesystem;
    // The process id in the name keeps two runs at the same time out of each other's folder.
    const fs::path folder = keep.empty() ? fs::temp_directory_path() / ("bench-registers-" + std::to_string(::getpid()))
                                         : fs::path(keep);
    // The folder is emptied first, also one given with --keep: that option saves this run's result
    // and does not reuse an earlier one. Anything else stored in that folder is deleted.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string file = (folder / quordata::kDatabaseFileName).string();

    auto start = Clock::now();
    // Creates the tables and the demonstration rows that GrowOurs adds to, so this has to come
    // first. Its time counts towards the growing time.
    quordata::CreateDatabase({file, quordata::HashPassword("bench", 1000), true});
    GrowOurs(file, n);
    const double growOurs = Ms(start);
    sqlite3* lite = nullptr;
    if (sqlite3_open((folder / "peer.sqlite").string().c_str(), &lite) != SQLITE_OK) Die("cannot open SQLite");
    start = Clock::now();
    GrowSqlite(lite, n);
    const double growLite = Ms(start);
    std::printf("folder: %d customers, %d suppliers, %d documents of one line (grown in %.1f s; SQLite %.1f s)\n",
                n.parties, n.parties, n.docs, growOurs / 1000, growLite / 1000);

    TProgramState state;
    state.SetDataFolder(QString::fromStdString(folder.string()) + QStringLiteral("/"));
    state.DbMaxConnections = 10;
    state.DbMultiUser = true;
    // One frame serves all the windows. It is shown and its events are handled before any timing,
    // so its own start does not fall on the first window.
    ui::TMainFrame frame;
    frame.resize(1024, 768);
    frame.show();
    QApplication::processEvents();

    std::printf("\n%-30s %9s %9s %12s %11s %9s\n", "milliseconds (median of 5)", "window", "query",
                "SQLite first", "SQLite all", "ratio");
    // Each window is a type of its own, so the table keeps a callable that times it. The statement
    // beside it runs unchanged on both engines and must be valid in both.
    struct Window {
        const char* name;
        std::function<double()> ours;
        std::string sql;
    };
    const Window windows[] = {
        {"TRef_Cust_Sql open + paint", [&] { return TimeWindow<registers::TRef_Cust_Sql>(frame); },
         "select * from customer order by cust_no"},
        {"TRef_Supply_Sql open + paint", [&] { return TimeWindow<registers::TRef_Supply_Sql>(frame); },
         "select * from supply order by cust_no"},
        {"TRef_Sale_Sql open + paint", [&] { return TimeWindow<registers::TRef_Sale_Sql>(frame); },
         "select * from sale order by sale_no"},
        {"TQuery_Cust open + paint", [&] { return TimeWindow<registers::TQuery_Cust>(frame); },
         "select Inv_No, Inv_Date, Cust_No, Cust_Name, Cust_Birth, Cust_Card from invoice"},
        {"TQuery_Cust2 open + paint", [&] { return TimeWindow<registers::TQuery_Cust2>(frame); },
         "select Inv_No, Inv_Date, Cust_No, Cust_Name, Cust_Birth, Cust_Card, Total, Tax, Sum_Total from invoice"},
        {"TQuery_Product open + paint", [&] { return TimeWindow<registers::TQuery_Product>(frame); },
         "select * from invoice1"},
    };
    for (const Window& w : windows) {
        const double ours = w.ours();
        const double query = OursQuery(file, w.sql);
        const double first = Median([&] { SqliteRead(lite, w.sql, kScreenRows); });
        // A negative row count reads the whole result, where the line before stops after the first
        // screenful.
        const double all = Median([&] { SqliteRead(lite, w.sql, -1); });
        Row(w.name, ours, query, first, all);
    }

    // Name searches: a name near the end of the list in code order.
    const int target = n.parties - 3;
    // The full name with its number is the search text, so it fits one grown customer. With 20000
    // parties the target is 19997, and the next number that begins with those digits, 199970, is
    // out of range.
    const std::string prefix = PartyName(target);
    {
        // Opened outside the timed part, so the figures below hold the search alone.
        auto* reg = OpenAndPaint<registers::TRef_Cust_Sql>(frame);
        registers::TRegisterLogic& l = reg->Logic();
        const double ours = Median([&] {
            // Back to the first row, so that each run starts from the same place and not from the
            // match the run before it found.
            l.First();
            l.OpenSearch();
            l.SetSearchText(QString::fromStdString(prefix));
            l.SearchOk();
        });
        // Checked once after the runs, outside the timing. With the default sizes the box must
        // show 29997, which is 10000 + 19997.
        if (l.Box("DBEdit1") != QString::fromStdString(Code(target))) Die("the register's search found the wrong row");
        // Compares the beginning of the name exactly, where LIKE would treat % and _ as wildcards.
        // With a function around the column no index on the name can help, so SQLite tests the
        // rows one after another in code order.
        const std::string sql = "select * from customer where substr(cust_name, 1, length(?1)) = ?1 order by cust_no";
        const double first = Median([&] {
            if (SqliteRead(lite, sql, 1, prefix) != 1) Die("SQLite found no row");
        });
        // The query column is 0 because the statement was not timed alone. The first-row time
        // fills both SQLite columns, as the search stops at its first match.
        Row("register name search", ours, 0, first, first);
        reg->Close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    {
        auto* search = OpenAndPaint<registers::TQuery_Cust>(frame);
        registers::TDocSearchLogic& l = search->Logic();
        // The last party's first document is number parties - 1, which is 19999 by default. The
        // search therefore needs at least as many documents as parties.
        const std::string name = PartyName(n.parties - 1);
        const double ours = Median([&] {
            l.List().First();
            l.SetText(QString::fromStdString(name));
            if (!l.Search()) Die("the document search found nothing");
        });
        // No order is asked for, so whichever match SQLite meets first will do. The check below
        // only asks that one row came back.
        const std::string sql = "select Inv_No, Inv_Date, Cust_No, Cust_Name, Cust_Birth, Cust_Card from invoice "
                                "where substr(cust_name, 1, length(?1)) = ?1";
        const double first = Median([&] {
            if (SqliteRead(lite, sql, 1, name) != 1) Die("SQLite found no document");
        });
        Row("document search by name", ours, 0, first, first);
        search->Close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Every statement has been finalized by now, which sqlite3_close requires, and the file is
    // closed before its folder is removed.
    sqlite3_close(lite);
    if (keep.empty()) fs::remove_all(folder);
    return 0;
}
