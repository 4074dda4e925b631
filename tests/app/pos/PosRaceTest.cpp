// Three workstations selling on one shared file at once, each a forked process: two points of sale
// (each sale a customer, two scanned lines, the end of the sale, the cash and the thank-you step)
// and one general document screen (a sale of two lines). Nothing is lost: every sale is stored
// with its lines, every header carries the totals of its own lines, and each product's stock
// movement is exactly the quantities the three sold.
//
// QUOR_POS_RACE_SALES sets the sales per workstation (200 by default).
#include "PosFixture.h"

#include "app/documents/DocLines.h"
#include "app/documents/DocScreen.h"
#include "support/ChildProcess.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace {

using namespace postest;

int SalesPerWorkstation() {
    const char* env = std::getenv("QUOR_POS_RACE_SALES");
    const int n = env ? std::atoi(env) : 0;
    return n > 0 ? n : 200;
}

const char* const kProducts[] = {"R001", "R002"};

// A sent line: the product's index and the quantity.
int32_t Sent(int product, int qty) { return product * 1000 + qty; }

// A point of sale selling to one customer. A step refused for a lock is done again, as the
// cashier would.
int PointOfSale(const char* customer, int sales, quortest::Pipe& out) {
    ui::TScriptedDialogs dialogs;
    ui::TDialogsScope scope(dialogs);
    pos::TPosLogic l;
    l.Printer = nullptr;
    l.FirstActivate();
    int done = 0;
    for (int attempt = 0; done < sales && attempt < sales * 20; ++attempt) {
        dialogs.Clear();
        l.Boxes().Edit1 = QString::fromLatin1(customer);
        dialogs.Answer(ui::TDlgAnswer::Yes);
        l.CustomerEnter();
        if (l.SaleDocNo().empty()) continue;
        for (int p = 0; p < 2; ++p) {
            const int qty = 1 + (done + p) % 3;
            bool stored = false;
            for (int tries = 0; !stored && tries < 50; ++tries) {
                l.Boxes().Edit5 = QString::number(qty);
                l.Boxes().Edit4 = QString::fromLatin1(kProducts[p]);
                const int before = l.LineCount();
                l.ProductEnter();
                stored = l.LineCount() == before + 1;
            }
            if (!stored) return 3;
            out.Send(Sent(p, qty));
        }
        dialogs.Answer(ui::TDlgAnswer::Yes);
        l.EndOfSale(true);
        l.Boxes().Edit6 = QStringLiteral("100000");
        l.Payment();
        if (!l.Controls().BitBtn1Enabled) return 4;
        l.FinishSale();
        ++done;
    }
    l.Close();
    return done == sales ? 0 : 5;
}

// The general document screen selling to customer 00002.
int DocumentScreen(int sales, quortest::Pipe& out) {
    ui::TScriptedDialogs dialogs;
    ui::TDialogsScope scope(dialogs);
    docs::TDocScreenLogic l;
    l.FirstActivate();
    int done = 0;
    for (int attempt = 0; done < sales && attempt < sales * 20; ++attempt) {
        dialogs.Clear();
        l.NewHeader();
        l.HeaderBoxes().PartyCode = QStringLiteral("00002");
        if (l.PartyByCode() != docs::TPartyLookup::Found) return 2;
        l.HeaderBoxes().Salesperson = l.SalesNames().value(0);
        l.PickSalesperson();
        if (!l.SaveHeader()) {
            l.CancelHeader();
            continue;
        }
        for (int p = 0; p < 2; ++p) {
            const int qty = 1 + (done + p) % 3;
            bool saved = false;
            for (int tries = 0; !saved && tries < 50; ++tries) {
                if (!l.AddLine()) return 3;
                l.LineBoxes().Code = QString::fromLatin1(kProducts[p]);
                if (!l.LookupProduct()) return 4;
                l.LineBoxes().Qty = QString::number(qty);
                l.QtyPriceLevel();
                saved = l.AcceptLine();
                l.EndLines();
            }
            if (!saved) return 5;
            out.Send(Sent(p, qty));
        }
        ++done;
    }
    l.Close();
    return done == sales ? 0 : 6;
}

class PosRace : public PosFixture {};

TEST_F(PosRace, ThreeWorkstationsSellOnOneFile) {
    const int sales = SalesPerWorkstation();
    for (const char* code : kProducts) {
        auto t = CheckTable("product");
        t->Append();
        t->FieldByName("PRO_NO")->SetAsString(code);
        t->FieldByName("PRO_NAME")->SetAsString(std::string("race ") + code);
        t->FieldByName("PRO_UNIT")->SetAsString("EA");
        t->FieldByName("PRO_SPRICE")->SetAsFloat(12.25);
        for (const char* s : {"SCALE1", "SCALE2", "SCALE3", "SCALE4", "SCALE5"}) t->FieldByName(s)->SetAsFloat(1);
        for (const char* p : {"PRO_SP2", "PRO_SP3", "PRO_SP4", "PRO_SP5"}) t->FieldByName(p)->SetAsFloat(12.25);
        t->FieldByName("PRO_TOTAL")->SetAsFloat(1000000);
        t->FieldByName("CUT_STOCK")->SetAsString("1");
        t->FieldByName("TAX_RATE")->SetAsFloat(7);
        t->Post();
    }
    Settings("view1 = '2'");
    // Nothing of the file is open in this process while the children run.
    checker.reset();
    state.DbMaxConnections = 100;
    state.DocMode = 1;
    quortest::Pipe fromA, fromB, fromDoc;
    auto guard = [](const std::function<int()>& body) {
        try {
            return body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "workstation: %s\n", e.what());
            return 9;
        }
    };
    quortest::ForkedChild a([&] { return guard([&] { return PointOfSale("00001", sales, fromA); }); });
    quortest::ForkedChild b([&] { return guard([&] { return PointOfSale("00003", sales, fromB); }); });
    quortest::ForkedChild d([&] { return guard([&] { return DocumentScreen(sales, fromDoc); }); });
    fromA.CloseWrite();
    fromB.CloseWrite();
    fromDoc.CloseWrite();
    std::map<int, int64_t> sold;  // product index -> quantity
    int64_t lines = 0;
    for (quortest::Pipe* pipe : {&fromA, &fromB, &fromDoc})
        for (int32_t n; pipe->Receive(n);) sold[n / 1000] += n % 1000, ++lines;
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
    EXPECT_EQ(d.Wait(), 0);
    EXPECT_EQ(lines, 3 * sales * 2);

    docs::TDocStore store = Store(1);
    std::map<std::string, int> perCustomer;
    std::set<std::string> numbers;
    auto t = CheckTable("invoice");
    for (t->First(); !t->Eof(); t->Next()) {
        const std::string invNo = t->FieldByName("INV_NO")->AsString();
        if (invNo.rfind("IV011", 0) != 0 || invNo == "IV011000001") continue;  // the demonstration sale
        numbers.insert(invNo);
        ++perCustomer[t->FieldByName("CUST_NO")->AsString()];
        const auto stored = store.Lines(invNo);
        EXPECT_EQ(stored.size(), 2u) << invNo;
        const docs::TTotals totals = docs::RecalcTotals(docs::DocKind(1), stored, "0", t->FieldByName("DISCOUNT")->AsFloat());
        EXPECT_EQ(fw::Currency::FromDouble(t->FieldByName("SUM_TOTAL")->AsFloat()), totals.Grand) << invNo;
        EXPECT_EQ(fw::Currency::FromDouble(t->FieldByName("TOTAL")->AsFloat()), totals.Subtotal) << invNo;
    }
    EXPECT_EQ(numbers.size(), static_cast<size_t>(3 * sales));
    EXPECT_EQ(perCustomer["00001"], sales);
    EXPECT_EQ(perCustomer["00003"], sales);
    EXPECT_EQ(perCustomer["00002"], sales);
    for (int p = 0; p < 2; ++p)
        EXPECT_DOUBLE_EQ(store.StockMovementBalance(kProducts[p]), -static_cast<double>(sold[p])) << kProducts[p];
}

} // namespace
