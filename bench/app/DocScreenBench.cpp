// The general document screen's speed on a grown data folder (a plain program, not a test).
//
// The folder is the appsql benchmark's: a demonstration folder grown to 100,000 VAT sale
// documents of 5 lines, with the same rows in SQLite beside it ("peer-wal.db"). When the folder
// has no database yet, the appsql benchmark is run to grow it (--keep). Then the screen's logic
// (no widgets) runs in mode 2 on the folder as the program runs it, and SQLite runs the same
// reads:
// - opening the screen: the settings, the lists, the browse list of the series standing on its
//   last row, and the load of that document (header, lines, party);
// - one step in the browse list: the next row and the load of its document;
// - finding a document by number on the find page (a partial-key locate in the browse list).
// Each is printed in milliseconds; the goal is under 100 ms each.
//
// Usage: bench_app [--folder DIR] [--docs N] [--steps N]
#include "app/documents/DocScreen.h"
#include "bench/app/GrownFolder.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using bench::Clock;
using bench::Die;
using bench::Ms;

// The same reads in SQLite: the browse list (kept, as a dataset keeps its rows), and the load of
// one document.
class Peer {
public:
    explicit Peer(const std::string& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db_));
    }
    ~Peer() { sqlite3_close(db_); }

    // The browse list of the head, read to its end; the last number.
    std::string OpenList(const std::string& head) {
        numbers_.clear();
        sqlite3_stmt* st = Prepare(
            " select  inv_no , inv_date, cust_name  from invoice  where substr(Inv_No, 1, 5) = ?1  order by inv_no ");
        sqlite3_bind_text(st, 1, head.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) numbers_.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        return numbers_.empty() ? std::string() : numbers_.back();
    }
    // Header, lines and party of a number: the rows read.
    int Load(const std::string& invNo) {
        int rows = 0;
        std::string party;
        rows += Read(" select * from invoice  where inv_no = ?1 ", invNo, &party);
        rows += Read(" select * from invoice1  where inv_no = ?1  order by inv_no ", invNo, nullptr);
        rows += Read(" Select * from Customer  where Cust_No = ?1 ", party, nullptr);
        return rows;
    }
    // The first number of the list beginning with the text, found as the locate does: in order.
    std::string Find(const std::string& prefix) {
        for (const std::string& n : numbers_)
            if (n.compare(0, prefix.size(), prefix) == 0) return n;
        return {};
    }
    const std::vector<std::string>& Numbers() const { return numbers_; }

private:
    sqlite3_stmt* Prepare(const char* sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db_));
        return st;
    }
    int Read(const char* sql, const std::string& key, std::string* party) {
        sqlite3_stmt* st = Prepare(sql);
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        int rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            ++rows;
            if (party)
                for (int c = 0; c < sqlite3_column_count(st); ++c)
                    if (std::strcmp(sqlite3_column_name(st, c), "CUST_NO") == 0 && sqlite3_column_text(st, c))
                        *party = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        }
        sqlite3_finalize(st);
        return rows;
    }

    sqlite3* db_ = nullptr;
    std::vector<std::string> numbers_;
};

} // namespace

int main(int argc, char** argv) {
    int steps = 200;
    bench::TBenchArgs args("bench_app");
    if (!args.Int("--steps", steps).Parse(argc, argv)) return 2;
    const bench::TGrownFolder grown(args, "bench-app-folder");
    grown.GrowWithAppsql(args.Docs);
    const std::string& folder = grown.Path();
    bench::TBenchProgram program(folder);
    program.State.DocMode = 2;
    program.State.UserLevel = 1;

    // Ours: the screen's logic as the program runs it.
    auto start = Clock::now();
    docs::TDocScreenLogic screen;
    screen.FirstActivate();
    const double openMs = Ms(start);
    const std::string head = screen.Head();
    const std::string last = screen.Header().INV_NO;
    const int64_t listed = screen.Browse().RecordCount();

    screen.First();
    start = Clock::now();
    for (int i = 0; i < steps; ++i) screen.Next();
    const double stepMs = Ms(start) / steps;
    const std::string stepped = screen.Header().INV_NO;

    // A number in the middle of the grown documents (numbered from 001000 on).
    char middle[32];
    std::snprintf(middle, sizeof middle, "%06lld", static_cast<long long>(1000 + listed / 2));
    const std::string wanted = head + middle;
    screen.SetFindBy(docs::TFindBy::Number);
    screen.SetSearchText(QString::fromStdString(wanted));
    start = Clock::now();
    const bool found = screen.FindDocument();
    const double findMs = Ms(start);
    const std::string foundNo = screen.Header().INV_NO;
    screen.Close();

    // SQLite: the same reads.
    const std::string peerFile = folder + "/peer-wal.db";
    double peerOpen = 0, peerStep = 0, peerFind = 0;
    std::string peerLast, peerFound;
    const bool peer = std::filesystem::exists(peerFile);
    if (peer) {
        Peer p(peerFile);
        start = Clock::now();
        peerLast = p.OpenList(head);
        p.Load(peerLast);
        peerOpen = Ms(start);
        start = Clock::now();
        for (int i = 0; i < steps && i + 1 < static_cast<int>(p.Numbers().size()); ++i) p.Load(p.Numbers()[i + 1]);
        peerStep = Ms(start) / steps;
        start = Clock::now();
        peerFound = p.Find(wanted);
        p.Load(peerFound);
        peerFind = Ms(start);
    }

    std::printf("General document screen, mode 2, series %s: %lld documents listed; last %s.\n", head.c_str(),
                static_cast<long long>(listed), last.c_str());
    std::printf("%-52s %10s %10s %8s\n", "", "ours", "SQLite", "ratio");
    auto line = [&](const char* what, double ours, double theirs) {
        if (peer)
            std::printf("%-52s %7.2f ms %7.2f ms %8.2f%s\n", what, ours, theirs, theirs > 0 ? ours / theirs : 0.0,
                        ours < 100 ? "" : "   (over 100 ms)");
        else
            std::printf("%-52s %7.2f ms %10s%s\n", what, ours, "-", ours < 100 ? "" : "   (over 100 ms)");
    };
    line("open the screen on its last document", openMs, peerOpen);
    line("one step in the browse list (with its document)", stepMs, peerStep);
    line("find a document by number", findMs, peerFind);
    std::printf("\nStepped %d rows to %s; find %s: %s.\n", steps, stepped.c_str(), wanted.c_str(),
                found ? foundNo.c_str() : "not found");
    int status = 0;
    if (peer && (peerLast != last || peerFound != foundNo)) {
        std::printf("RESULTS DIFFER: last %s / %s, found %s / %s\n", last.c_str(), peerLast.c_str(), foundNo.c_str(),
                    peerFound.c_str());
        status = 1;
    }
    return status;
}
