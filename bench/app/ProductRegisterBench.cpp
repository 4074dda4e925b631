// The product register's speed on a grown data folder (a plain program, not a test).
//
// The folder is the appsql benchmark's demonstration folder grown to 100,000 sale documents,
// with products added until the register holds 20,000. The register's logic (no widgets) then
// runs on it as the program runs it:
// - opening the register: the group list, the product list on its first row, that row shown
//   with its group's levels, its stock on hand and its picture;
// - one step: the next product and its showing, stock on hand included (mean and slowest).
// Each is printed in milliseconds; the goal is under 50 ms a step.
//
// Usage: bench_products [--folder DIR] [--docs N] [--products N] [--steps N]
#include "app/shell/ProductRegister.h"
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
using bench::Ms;

// Products "B000001" ... until the table holds `wanted` rows, in one transaction.
void AddProducts(TKVXDatabase& db, int64_t wanted) {
    int64_t have = Count(db, "select count(*) from product");
    if (have >= wanted) return;
    TKVXQuery q;
    q.SetDatabaseName(db.DatabaseName());
    q.SetSQLText(
        "insert into product (pro_no, pro_name, pro_unit, pro_bprice, pro_sprice, scale1, scale2, scale3, scale4, "
        "scale5, tax_rate, cut_stock, pro_total, pro_mix, pro_pict, warn_term) values (:no, :name, 'EA', 10, 12, 1, 1, "
        "1, 1, 1, 7, '1', 5, '001', '', '-')");
    q.Prepare();
    db.StartTransaction();
    for (int64_t i = 1; have < wanted; ++i, ++have) {
        char no[24];
        std::snprintf(no, sizeof no, "B%06lld", static_cast<long long>(i));
        q.ParamByName("no")->SetAsString(no);
        q.ParamByName("name")->SetAsString(std::string("bench product ") + no);
        q.ExecSQL();
    }
    db.Commit(true);
}

} // namespace

int main(int argc, char** argv) {
    int products = 20000;
    int steps = 500;
    bench::TBenchArgs args("bench_products");
    if (!args.Int("--products", products).Int("--steps", steps).Parse(argc, argv)) return 2;
    const bench::TGrownFolder grown(args, "bench-products-folder");
    grown.GrowWithAppsql(args.Docs);
    bench::TBenchProgram program(grown.Path());
    TProgramState& state = program.State;

    TKVXDatabase database;
    database.SetDatabaseName(WindowDatabaseName("d_partpict"));
    state.ApplyDatabaseSettings(database);
    database.Open();
    AddProducts(database, products);
    const int64_t listed = Count(database, "select count(*) from product");
    const int64_t lines = Count(database, "select count(*) from invoice1");

    auto start = Clock::now();
    products::TProductRegister reg(database, state.AppPath);
    reg.Open();
    const double openMs = Ms(start);

    // The demonstration products, first in code order, carry the grown folder's lines.
    int done = 0;
    double worstMs = 0;
    start = Clock::now();
    for (; done < steps && !reg.List().Eof(); ++done) {
        const auto one = Clock::now();
        reg.List().Next();
        reg.ShowRow();
        worstMs = std::max(worstMs, Ms(one));
    }
    const double stepMs = done ? Ms(start) / done : 0;

    std::printf("product register on %lld products and %lld sale lines\n", static_cast<long long>(listed),
                static_cast<long long>(lines));
    std::printf("  open:             %8.2f ms\n", openMs);
    std::printf("  next with stock:  %8.2f ms (mean of %d steps; goal < 50 ms)\n", stepMs, done);
    std::printf("  slowest step:     %8.2f ms (a product with the most lines)\n", worstMs);
    database.Close();
    return 0;
}
