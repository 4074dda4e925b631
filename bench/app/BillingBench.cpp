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
#include "app/documents/DocNumbering.h"
#include "app/shell/ListWindow.h"
#include "bench/app/GrownFolder.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/Fields.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using bench::Clock;
using bench::Count;
using bench::Die;
using bench::Ms;

const char* const kCustomer = "Z9999";
const int kBillDocs = 2000;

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
    int runs = 5;
    bench::TBenchArgs args("bench_billing");
    if (!args.Int("--runs", runs).Parse(argc, argv)) return 2;
    const bench::TGrownFolder grown(args, "bench-billing-folder");
    grown.GrowWithAppsql(args.Docs);
    bench::TBenchProgram program(grown.Path());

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
    return 0;
}
