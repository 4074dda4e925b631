// The point of sale's speed on a grown data folder (a plain program, not a test).
//
// The folder is the product register benchmark's: the appsql benchmark's demonstration folder
// grown to 100,000 sale documents, with products added until the register holds 20,000 (the
// program bench_products grows it). The point-of-sale screen (its Qt form, offscreen) then rings
// up a sale on it as a cashier with a scanner does: the code typed into the product box, and from
// the Enter to the repainted grand total, the step timed:
// - new products (each sold once, few lines in the folder);
// - the demonstration product with the most lines in the folder (its stock sum reads them all).
// Mean and slowest are printed in milliseconds; the goal is under 30 ms a step.
//
// Usage: bench_pos [--folder DIR] [--docs N] [--products N] [--steps N]
#include "app/pos/Cpos_sql.h"
#include "bench/app/GrownFolder.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/Fields.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using bench::Clock;
using bench::Die;
using bench::Ms;
using bench::One;

struct Steps {
    double total = 0, worst = 0;
    int done = 0, added = 0;
};

// Scans each code (typing not timed) and times Enter to the repainted total.
Steps Ring(Tpos_sql& form, const std::vector<std::string>& codes) {
    Steps s;
    ui::TEdit* box = form.Edit("Edit4");
    QLabel* total = form.Label("Label1");
    for (const std::string& code : codes) {
        box->SetFocus();
        QTest::keyClicks(box, QString::fromStdString(code));
        const int before = form.Logic().LineCount();
        const auto start = Clock::now();
        QTest::keyClick(box, Qt::Key_Return);
        total->repaint();
        const double ms = Ms(start);
        s.total += ms;
        s.worst = std::max(s.worst, ms);
        ++s.done;
        if (form.Logic().LineCount() == before + 1) ++s.added;
    }
    return s;
}

void Print(const char* what, const Steps& s) {
    std::printf("  %-34s %8.2f ms mean, %8.2f ms slowest (%d steps, %d lines added; goal < 30 ms)\n", what,
                s.done ? s.total / s.done : 0.0, s.worst, s.done, s.added);
}

} // namespace

int main(int argc, char** argv) {
    int products = 20000;
    int steps = 200;
    bench::TBenchArgs args("bench_pos");
    if (!args.Int("--products", products).Int("--steps", steps).Parse(argc, argv)) return 2;
    const bench::TGrownFolder grown(args, "bench-pos-folder", true);
    grown.GrowWith("Growing the folder (" + std::to_string(args.Docs) + " documents, " + std::to_string(products) +
                       " products)...",
                   std::string("\"") + BENCH_PRODUCTS_PATH + "\" --folder \"" + grown.Path() + "\" --docs " +
                       std::to_string(args.Docs) + " --products " + std::to_string(products) + " --steps 1",
                   "the product register benchmark could not grow the folder");

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::TBenchProgram program(grown.Path());
    TProgramState& state = program.State;
    state.DocMode = 1;
    state.StaffNo = QStringLiteral("00002");
    state.StaffName = QStringLiteral("bench");
    ui::TScriptedDialogs dialogs;
    ui::TDialogsScope scope(dialogs);

    // What the folder holds, and its most-sold product.
    std::string most, productCount, lineCount, check;
    {
        TKVXDatabase db;
        db.SetDatabaseName("bench_info");
        state.ApplyDatabaseSettings(db);
        db.Open();
        productCount = One(db, "select count(*) from product");
        lineCount = One(db, "select count(*) from invoice1");
        most = One(db, "select pro_no, count(*) from invoice1 group by pro_no order by 2 desc");
        check = One(db, "select pos_chk_stk from veltasys");
        // The most-sold product is sold on: a product of the register, whose stock does not refuse
        // the lines timed.
        if (One(db, ("select count(*) from product where pro_no = '" + most + "'").c_str()) == "0") {
            TKVXQuery add;
            add.SetDatabaseName(db.DatabaseName());
            add.SetSQLText(
                "insert into product (pro_no, pro_name, pro_unit, pro_sprice, scale1, scale2, scale3, scale4, scale5, "
                "tax_rate, cut_stock, pro_total) values (:p, 'most sold', 'EA', 12, 1, 1, 1, 1, 1, 7, '1', 0)");
            add.ParamByName("p")->SetAsString(most);
            add.ExecSQL();
        }
        TKVXQuery q;
        q.SetDatabaseName(db.DatabaseName());
        q.SetSQLText("update product set pro_total = 1000000000 where pro_no = :p");
        q.ParamByName("p")->SetAsString(most);
        q.ExecSQL();
        db.Close();
    }

    Tpos_sql form;
    form.Logic().Printer = nullptr;
    form.show();
    QApplication::processEvents();
    if (!form.Logic().Activated()) form.NotifyActivated();
    if (!form.Logic().Activated()) Die("the point of sale did not start");
    pos::TPosLogic& l = form.Logic();
    l.Boxes().Edit1 = QStringLiteral("00001");
    dialogs.Answer(ui::TDlgAnswer::Yes);
    const auto saleStart = Clock::now();
    l.CustomerEnter();
    const double headerMs = Ms(saleStart);
    if (l.SaleDocNo().empty()) Die("no sale header");

    std::vector<std::string> fresh;
    for (int i = 0; i < steps; ++i) {
        char no[24];
        std::snprintf(no, sizeof no, "B%06d", 1 + (i * 97) % std::max(1, products - 10));
        fresh.push_back(no);
    }
    const std::vector<std::string> busy(static_cast<size_t>(std::max(1, steps / 10)), most);

    std::printf("point of sale on %s products and %s sale lines (stock test %s)\n", productCount.c_str(),
                lineCount.c_str(), check == "1" ? "on" : "off");
    std::printf("  customer entry and sale header:    %8.2f ms\n", headerMs);
    Print("scanned line, new product:", Ring(form, fresh));
    Print(("scanned line, " + most + ":").c_str(), Ring(form, busy));

    // Where a step's time goes: the statements of one line, each on its own, on the window's
    // connection with the sale as it now stands.
    std::printf("  statements of one line (mean of 20):\n");
    const std::string sale = l.SaleDocNo();
    auto time = [&](const char* what, const char* sql, const char* param, const std::string& value) {
        TKVXQuery q;
        q.SetDatabaseName(l.Database().DatabaseName());
        q.SetSQLText(sql);
        const auto start = Clock::now();
        for (int i = 0; i < 20; ++i) {
            q.Close();
            q.ParamByName(param)->SetAsString(value);
            q.Open();
            for (q.First(); !q.Eof(); q.Next()) {
            }
        }
        std::printf("    %-40s %8.2f ms\n", what, Ms(start) / 20);
    };
    time("product by code", " Select * from Product \n where Pro_No =:m_Pro_No ", "m_Pro_No", fresh.front());
    time("purchased sum, new product", " select sum(Pro_Qty) from order1 where stk_post = 2.00  and pro_no =:mPro_No ",
         "mPro_No", fresh.front());
    time("sold sum, new product", " select sum(Pro_Qty) from invoice1 where pro_No = :mPro_No and stk_post = 1.00 ",
         "mPro_No", fresh.front());
    time(("sold sum, " + most).c_str(), " select sum(Pro_Qty) from invoice1 where pro_No = :mPro_No and stk_post = 1.00 ",
         "mPro_No", most);
    time("the sale's lines", " select * from invoice1  where inv_no =:q_inv_no ", "q_inv_no", sale);
    dialogs.Clear();
    form.Logic().Close();
    return 0;
}
