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
#include "app/data/QuorSchema.h"
#include "app/shell/ProductRegister.h"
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
    std::fprintf(stderr, "bench_products: %s\n", what.c_str());
    std::exit(2);
}

int64_t Count(TKVXDatabase& db, const char* sql) {
    TKVXQuery q;
    q.SetDatabaseName(db.DatabaseName());
    q.SetSQLText(sql);
    q.Open();
    return q.Fields()[0]->AsInteger();
}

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
    std::string folder;
    int docs = 100000;
    int products = 20000;
    int steps = 500;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc)
            folder = argv[++i];
        else if (std::strcmp(argv[i], "--docs") == 0 && i + 1 < argc)
            docs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--products") == 0 && i + 1 < argc)
            products = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--steps") == 0 && i + 1 < argc)
            steps = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: bench_products [--folder DIR] [--docs N] [--products N] [--steps N]\n");
            return 2;
        }
    }
    const bool temporary = folder.empty();
    if (temporary) folder = (std::filesystem::temp_directory_path() / "bench-products-folder").string();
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
    if (temporary) std::filesystem::remove_all(folder);
    return 0;
}
