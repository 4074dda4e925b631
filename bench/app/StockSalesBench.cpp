// The stock, sales and commission reports' speed on a grown data folder (a plain program, not a
// test).
//
// The folder is the appsql benchmark's: a demonstration folder grown to 100,000 VAT sale
// documents of 5 lines (500,000 lines dated over the twelve months of 2568 on 1,000 products),
// the folder the report benchmark keeps (default $TMPDIR/bench-reports-folder; grown here when
// missing). This program only reads it.
//
// Each report runs as its window runs it (the logic, no widgets) over the whole year, then its
// layout is prepared to its first page (the rows a first page holds). Printed in milliseconds;
// the goal is under 1 s each, the stock card of one product under 100 ms.
//
// Usage: bench_stock_sales [--folder DIR] [--docs N] [--product CODE]
#include "app/reports/BestSellers.h"
#include "app/reports/CostSales.h"
#include "app/reports/IncomeExpense.h"
#include "app/reports/ProductStock.h"
#include "app/reports/SalespersonResults.h"
#include "app/reports/StockCard.h"
#include "app/shell/ListWindow.h"
#include "bench/app/GrownFolder.h"

#include <QApplication>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::Ms;

struct Line {
    std::string what;
    double run = 0;
    double page = 0;
    size_t rows = 0;
    double goal = 1000;
};

double FirstPage(reports::TListReport* layout) { return layout ? bench::FirstPage(layout->report, 45) : 0; }

} // namespace

int main(int argc, char** argv) {
    std::string product = "P00007";
    bench::TBenchArgs args("bench_stock_sales");
    if (!args.Text("--product", "CODE", product).Parse(argc, argv)) return 2;
    const bench::TGrownFolder grown(args, "bench-reports-folder", true);
    grown.GrowWithAppsql(args.Docs);
    const std::string& folder = grown.Path();

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::TBenchProgram program(folder);
    TKVXDatabase database;
    SetUpWindowDatabase(database, "bench_stock_sales");
    database.Open();

    const QString from = QStringLiteral("01/01/2568"), to = QStringLiteral("31/12/2568");
    std::vector<Line> lines;
    auto measure = [&](const std::string& what, const std::function<size_t()>& run,
                       const std::function<std::unique_ptr<reports::TListReport>()>& layout, double goal = 1000) {
        Line l;
        l.what = what;
        l.goal = goal;
        auto start = Clock::now();
        l.rows = run();
        l.run = Ms(start);
        if (layout) {
            auto r = layout();
            l.page = FirstPage(r.get());
        }
        lines.push_back(l);
        std::printf("  %s done\n", what.c_str());
        std::fflush(stdout);
    };

    measure("income and expense, 2568", [&] {
        const auto sums = reports::IncomeExpenseCompute(database, from, to);
        report::PieChart pie;
        reports::FillIncomePie(pie, sums);
        return pie.Slices().size();
    }, nullptr);

    reports::TSalespersonResults sales(database);
    sales.BeginText = from;
    sales.EndText = to;
    measure("salesperson results, all, 2568", [&] {
        sales.Run();
        return sales.Rows().size();
    }, [&] { return sales.ResultsReport(); });
    std::unique_ptr<reports::TListReport> staff;
    measure("staff list", [&] {
        staff = reports::StaffListReport(database);
        return static_cast<size_t>(staff->rows.RowCount());
    }, [&] { return std::move(staff); });

    reports::TStockCard card(database);
    measure("stock card, one product, 2568", [&] {
        card.Process(QString::fromStdString(product), from, to);
        return card.Rows().size();
    }, [&] { return card.CardReport(); }, 100);

    reports::TProductRegisterReport products(database);
    measure("product register, stock sums", [&] {
        products.OpenSums();
        return size_t(0);
    }, nullptr);
    measure("product register, every product", [&] {
        products.ChooseMode(6);
        products.Search(QString(), 1);
        return products.Rows().size();
    }, [&] { return products.RegisterReport(); });
    measure("reorder report", [&] {
        return reports::ReorderList(database, products.Sums(), 0).size();
    }, [&] { return reports::ReorderReport(reports::ReorderList(database, products.Sums(), 0)); });

    reports::TBestProducts best(database, reports::TBestProducts::Sales);
    measure("best sellers, by quantity", [&] {
        best.Run(reports::TBestProducts::ByQuantity);
        return best.Rows().size();
    }, [&] { return best.RankReport(); });
    reports::TBestProducts bought(database, reports::TBestProducts::Purchases);
    measure("most bought, by value", [&] {
        bought.Run(reports::TBestProducts::ByValue);
        return bought.Rows().size();
    }, [&] { return bought.RankReport(); });

    reports::TCostSales cost(database);
    measure("cost and sales per product", [&] {
        cost.Process(1);
        return cost.Rows().size();
    }, [&] { return cost.AnalysisReport(); });
    database.Close();

    std::printf("Stock, sales and commission reports on %s\n", folder.c_str());
    std::printf("%-36s %8s %12s %12s %12s\n", "", "rows", "run", "first page", "total");
    for (const Line& l : lines) {
        const double total = l.run + l.page;
        std::printf("%-36s %8zu %9.1f ms %9.1f ms %9.1f ms%s\n", l.what.c_str(), l.rows, l.run, l.page, total,
                    total < l.goal ? "" : (l.goal < 1000 ? "   (over 100 ms)" : "   (over 1 s)"));
    }
    return 0;
}
