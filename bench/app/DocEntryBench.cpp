// Document entry on a grown data folder (a plain program, not a test): how long a user waits on
// the document screens while entering a sale.
//
// The folder is the appsql benchmark's demonstration folder grown to 100,000 VAT sale documents
// (grown by running that benchmark with --keep when the folder has no database yet). On it, in
// mode 2, as the program runs the screens' logic (no widgets):
// - the general document screen saving a new header (checks, number, insert, browse list
//   reopened on it);
// - the general screen adding a line by product code: from Enter in the code box (product, stock
//   on hand) to the totals shown again after OK (line and header totals in one transaction);
// - the assorted-sale screen with AUTO_MIX "1" adding a line of a mix group that has 30 lines on
//   the document already, which reprices all 31 lines and the header's totals.
// Each is printed in milliseconds (median of the runs) beside its goal.
//
// Usage: bench_doc_entry [--folder DIR] [--docs N] [--runs N]
#include "app/documents/DocLines.h"
#include "app/documents/DocMixScreen.h"
#include "app/documents/DocScreen.h"
#include "bench/app/GrownFolder.h"
#include "engine/components/query/KVXQuery.h"
#include "platform/ui/Dialogs.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::Median;
using bench::Ms;

// Answers every question Yes and keeps what the screens said.
class Answers : public ui::TDialogs {
public:
    ui::TDlgAnswer Show(ui::TDlgKind, const QString&, const QString& text, ui::TDlgButtons) override {
        said.push_back(text.toStdString());
        return ui::TDlgAnswer::Yes;
    }
    bool InputQuery(const QString&, const QString&, QString&) override { return false; }
    std::vector<std::string> said;
};
Answers* g_answers = nullptr;

// Stops the program with what the screens said (why a step failed).
[[noreturn]] void Die(const std::string& what) { bench::Die(what, g_answers ? g_answers->said : std::vector<std::string>()); }

void Exec(docs::TDocScreenLogic& screen, const std::string& text) {
    TKVXQuery q;
    q.SetDatabaseName(screen.Database().DatabaseName());
    q.SetSQLText(text);
    q.ExecSQL();
}

bool NewHeader(docs::TDocScreenLogic& screen) {
    screen.NewHeader();
    screen.HeaderBoxes().PartyCode = QStringLiteral("00001");
    if (screen.PartyByCode() != docs::TPartyLookup::Found) return false;
    screen.HeaderBoxes().Salesperson = screen.SalesNames().value(0);
    screen.PickSalesperson();
    screen.HeaderBoxes().Term = QString::fromUtf8("30 ว.");
    return screen.SaveHeader();
}

bool AddLine(docs::TDocScreenLogic& screen, const char* code) {
    if (screen.LineState() == docs::THeaderState::Normal && !screen.AddLine()) return false;
    screen.LineBoxes().Code = QString::fromLatin1(code);
    if (!screen.LookupProduct()) return false;
    screen.LineBoxes().Qty = QStringLiteral("1");
    screen.QtyPriceLevel();
    return screen.AcceptLine();
}

} // namespace

int main(int argc, char** argv) {
    int runs = 7;
    bench::TBenchArgs args("bench_doc_entry");
    if (!args.Int("--runs", runs).Parse(argc, argv)) return 2;
    const bench::TGrownFolder grown(args, "bench-doc-entry-folder");
    grown.GrowWithAppsql(args.Docs);
    const std::string& folder = grown.Path();
    bench::TBenchProgram program(folder);
    program.State.DocMode = 2;
    program.State.UserLevel = 1;
    Answers answers;
    g_answers = &answers;
    ui::TDialogsScope dialogs(answers);

    // The general screen: header saves, then lines of a product with a sales history.
    std::vector<double> headerMs, lineMs, numberMs, listMs;
    std::string lastDoc;
    {
        docs::TDocScreenLogic screen;
        screen.FirstActivate();
        // A product the grown documents sell (their lines name it), registered for the benchmark;
        // sold beyond its stock, so no stock test stops its lines.
        try {
            Exec(screen, "insert into product (pro_no, pro_name, pro_unit, cut_stock, pro_sprice, scale1, tax_rate) "
                         "values ('P00001', 'Product 1', 'pcs', '0', 10, 1, 7)");
        } catch (const std::exception&) {
            // Kept from an earlier run on this folder, or registered by the reports benchmark
            // without a stock rule (which the line entry takes as a product whose stock counts).
            Exec(screen, "update product set cut_stock = '0' where pro_no = 'P00001'");
        }
        for (int i = 0; i < runs; ++i) {
            const auto start = Clock::now();
            if (!NewHeader(screen)) Die("a header was not saved");
            headerMs.push_back(Ms(start));
        }
        lastDoc = screen.Header().INV_NO;
        // Where a header save spends its time: the next number, and the browse list reopened.
        for (int i = 0; i < runs; ++i) {
            auto start = Clock::now();
            screen.Store().LastDocNo(screen.Head());
            numberMs.push_back(Ms(start));
            start = Clock::now();
            screen.OpenDocList();
            listMs.push_back(Ms(start));
        }
        for (int i = 0; i < runs; ++i) {
            const auto start = Clock::now();
            if (!AddLine(screen, "P00001")) Die("a line was not saved");
            lineMs.push_back(Ms(start));
        }
        screen.EndLines();
        screen.Close();
    }

    // The assorted-sale screen: a mix group of three products, 30 lines on one document, then
    // the timed lines (each repricing the whole group).
    std::vector<double> mixMs;
    std::string mixDoc;
    int groupLines = 0;
    {
        docs::TMixScreenLogic screen;
        screen.FirstActivate();
        Exec(screen, "update veltasys set auto_mix = '1'");
        for (const char* no : {"BXA1", "BXA2", "BXA3"}) {
            try {
                Exec(screen, std::string("insert into product (pro_no, pro_name, pro_unit, pro_mix, cut_stock, pro_sprice, "
                                         "scale1, price1_mix, price2_mix, price3_mix, tax_rate) values ('") +
                                 no + "', 'mix " + no + "', 'pcs', 'BX', '0', 100, 1, 90, 80, 70, 7)");
            } catch (const std::exception&) {
                // Kept from an earlier run on this folder.
            }
        }
        try {
            Exec(screen, "insert into scale (pro_mix, pro_qty1, pro_qty2, pro_qty3) values ('BX', 10, 20, 30)");
        } catch (const std::exception&) {
        }
        // Settings are read at the first activation: a fresh screen sees AUTO_MIX.
        screen.Close();
    }
    {
        docs::TMixScreenLogic screen;
        screen.FirstActivate();
        if (!NewHeader(screen)) Die("the assorted sale's header was not saved");
        mixDoc = screen.Header().INV_NO;
        const char* const products[] = {"BXA1", "BXA2", "BXA3"};
        for (int i = 0; i < 30; ++i)
            if (!AddLine(screen, products[i % 3])) Die("a mix line was not saved");
        for (int i = 0; i < runs; ++i) {
            const auto start = Clock::now();
            if (!AddLine(screen, products[i % 3])) Die("a timed mix line was not saved");
            mixMs.push_back(Ms(start));
        }
        screen.EndLines();
        const auto lines = screen.Store().Lines(mixDoc);
        groupLines = static_cast<int>(lines.size());
        // Every line at the group's price of its quantity.
        for (const auto& l : lines)
            if (l.UNIT_PRICE != 70) Die("a line of " + mixDoc + " was not repriced: " + std::to_string(l.UNIT_PRICE));
        screen.Close();
    }

    std::printf("Document entry on %s (mode 2), median of %d runs:\n", folder.c_str(), runs);
    auto line = [](const char* what, double ms, double goal) {
        std::printf("  %-64s %8.2f ms  (goal < %.0f ms%s)\n", what, ms, goal, ms < goal ? "" : ", OVER");
    };
    line("save a new header (general screen)", Median(headerMs), 50);
    line("add a line by product code, Enter to totals (general screen)", Median(lineMs), 50);
    std::printf("  (last header %s; of a save: the last number of the series %.2f ms, the browse list\n"
                "   reopened on it %.2f ms)\n",
                lastDoc.c_str(), Median(numberMs), Median(listMs));
    line("add a mix-group line with 30 already, repricing all (assorted sale)", Median(mixMs), 100);
    std::printf("  (%s holds %d lines of the group, all at the group's top price)\n", mixDoc.c_str(), groupLines);
    if (!answers.said.empty()) std::printf("Messages shown: %zu, first: %s\n", answers.said.size(), answers.said.front().c_str());
    return 0;
}
