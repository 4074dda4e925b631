// The customer billing window's speed on a grown data folder (a plain program, not a test).
//
// The folder is the appsql benchmark's demonstration folder grown to 100,000 sale documents; one
// customer ("Z9999") is given 2,000 tax invoices due in one month, which make one bill. The
// window's logic (no widgets) then runs on it as the program runs it:
// - loading the bill list of that month (tax invoices not processed), with its total;
// - loading the documents of that customer's bill, with the bill's total;
// - both together: what "ประมวลผล" costs.
// Each is printed in milliseconds (best and mean of the runs); the goal is under 200 ms.
//
// Usage: bench_billing [--folder DIR] [--docs N] [--runs N]
#include "app/billing/CustomerBilling.h"
#include "app/data/QuorSchema.h"
#include "app/documents/DocNumbering.h"
#include "app/shell/ListWindow.h"
#include "app/shell/myVar.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/components/session/KVXSession.h"
#include "engine/storage/base/KVXRuntime.h"
#include "platform/fw/Fields.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "bench_billing: %s\n", what.c_str());
    std::exit(2);
}

const char* const kCustomer = "Z9999";
const int kBillDocs = 2000;

int64_t Count(TKVXDatabase& db, const std::string& sql) {
    TKVXQuery q;
    q.SetDatabaseName(db.DatabaseName());
    q.SetSQLText(sql);
    q.Open();
    return q.Fields()[0]->AsInteger();
}

// The customer's 2,000 tax invoices due in April 2569 ("ZB012000001" ...), in one transaction.
void AddCustomerDocuments(TKVXDatabase& db) {
    if (Count(db, std::string("select count(*) from invoice where cust_no = '") + kCustomer + "'") >= kBillDocs) return;
    TKVXQuery q;
    q.SetDatabaseName(db.DatabaseName());
    q.SetSQLText(
        "insert into invoice (inv_no, inv_type, inv_date, due_date, cust_no, cust_name, sum_total, fg_ok, fg_bill, "
        "p_bill) values (:no, '2', :date, :due, :cust, 'bench customer', :total, 0, 0, :bill)");
    q.Prepare();
    db.StartTransaction();
    for (int i = 1; i <= kBillDocs; ++i) {
        char no[16], due[16];
        std::snprintf(no, sizeof no, "ZB012%06d", i);
        std::snprintf(due, sizeof due, "%02d/04/2569", 1 + i % 30);
        q.ParamByName("no")->SetAsString(no);
        q.ParamByName("date")->SetAsString("01/03/2569");
        q.ParamByName("due")->SetAsString(due);
        q.ParamByName("cust")->SetAsString(kCustomer);
        q.ParamByName("total")->SetAsFloat(100.0 + i * 0.25);
        q.ParamByName("bill")->SetAsString(docs::BillingKey(due, no, kCustomer));
        q.ExecSQL();
    }
    db.Commit(true);
}

} // namespace

int main(int argc, char** argv) {
    std::string folder;
    int docs = 100000;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc)
            folder = argv[++i];
        else if (std::strcmp(argv[i], "--docs") == 0 && i + 1 < argc)
            docs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: bench_billing [--folder DIR] [--docs N] [--runs N]\n");
            return 2;
        }
    }
    const bool temporary = folder.empty();
    if (temporary) folder = (std::filesystem::temp_directory_path() / "bench-billing-folder").string();
    const std::string file = folder + "/" + quordata::kDatabaseFileName;
    if (!std::filesystem::exists(file)) {
        std::printf("Growing the folder with the appsql benchmark (%d documents)...\n", docs);
        const std::string command =
            std::string("\"") + BENCH_APPSQL_PATH + "\" --docs " + std::to_string(docs) + " --keep \"" + folder + "\" >/dev/null";
        if (std::system(command.c_str()) != 0) Die("the appsql benchmark could not grow the folder");
    }

    TKVXRuntime runtime;
    TKVXComponentsRuntime components;
    TProgramState state;
    state.SetDataFolder(QString::fromStdString(folder + "/"));
    state.DbMaxConnections = 10;
    state.DbMultiUser = true;

    TKVXDatabase database;
    SetUpWindowDatabase(database, "d_pbill");
    database.Open();
    AddCustomerDocuments(database);
    const int64_t headers = Count(database, "select count(*) from invoice");

    billing::TCustomerBilling bills(database);
    bills.RangeStart = "01/04/2569";
    bills.RangeEnd = "30/04/2569";
    bills.Kind = 1;
    bills.StatusFilter = 0;
    double bestList = 1e300, sumList = 0, bestDocs = 1e300, sumDocs = 0;
    int64_t listed = 0, billDocs = 0;
    for (int r = 0; r < runs; ++r) {
        auto start = Clock::now();
        if (!bills.LoadBills()) Die("no bills listed");
        const double all = Ms(start);
        // The customer's bill under the cursor: its documents alone.
        for (bills.BillList().First(); !bills.BillList().Eof(); bills.BillList().Next())
            if (bills.BillList().FieldByName("CUST_NAME")->AsString() == "bench customer") break;
        start = Clock::now();
        bills.LoadDocuments();
        const double one = Ms(start);
        listed = bills.BillList().RecordCount();
        billDocs = bills.Documents().RecordCount();
        bestList = std::min(bestList, all);
        sumList += all;
        bestDocs = std::min(bestDocs, one);
        sumDocs += one;
    }
    std::printf("customer billing on %lld sale headers; customer %s with %d documents due in April 2569\n",
                static_cast<long long>(headers), kCustomer, kBillDocs);
    std::printf("  bill list + first bill (\"ประมวลผล\"): best %9.2f ms, mean %9.2f ms (%lld rows listed; goal < 200 ms)\n",
                bestList, sumList / runs, static_cast<long long>(listed));
    std::printf("  documents of the customer's bill:   best %9.2f ms, mean %9.2f ms (%lld documents, total %.2f)\n",
                bestDocs, sumDocs / runs, static_cast<long long>(billDocs), bills.BillTotal.ToDouble());
    database.Close();
    if (temporary) std::filesystem::remove_all(folder);
    return 0;
}
