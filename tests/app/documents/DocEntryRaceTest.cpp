// Two workstations (two forked processes on one data folder) each enter 100 sales of 10 lines
// through the document screen's logic at the same time: nothing is lost, every header's stored
// totals are those of its stored lines, and the product's stock movement is the sum of the
// quantities both saved.
#include "DocFixture.h"

#include "app/documents/DocLines.h"
#include "app/documents/DocScreen.h"
#include "support/ChildProcess.h"

#include <cstdio>
#include <map>

namespace {

using namespace doctest;

constexpr int kDocuments = 100;
constexpr int kLines = 10;

class DocEntryRace : public DocFixture {};

// One workstation: the screen's logic in mode 1; a save refused for a lock is saved again, as the
// user would. Sends the quantity of each line saved.
int Workstation(quortest::Pipe& out) {
    docs::TDocScreenLogic l;
    l.FirstActivate();
    int documents = 0;
    for (int attempt = 0; documents < kDocuments && attempt < kDocuments * 20; ++attempt) {
        l.NewHeader();
        l.HeaderBoxes().PartyCode = QStringLiteral("00002");
        if (l.PartyByCode() != docs::TPartyLookup::Found) return 2;
        l.HeaderBoxes().Salesperson = l.SalesNames().value(0);
        l.PickSalesperson();
        l.HeaderBoxes().Discount = QStringLiteral("1.5");
        if (!l.SaveHeader()) {
            l.CancelHeader();
            continue;
        }
        int lines = 0;
        for (int tries = 0; lines < kLines && tries < kLines * 20; ++tries) {
            if (!l.AddLine()) return 3;
            l.LineBoxes().Code = QStringLiteral("R001");
            if (!l.LookupProduct()) return 4;
            const int qty = 1 + (lines % 3);
            l.LineBoxes().Qty = QString::number(qty);
            l.QtyPriceLevel();
            const bool saved = l.AcceptLine();
            l.EndLines();
            if (!saved) continue;
            out.Send(qty);
            ++lines;
        }
        if (lines != kLines) return 5;
        ++documents;
    }
    l.Close();
    return documents == kDocuments ? 0 : 6;
}

TEST_F(DocEntryRace, TwoProcessesEnterSales) {
    {
        auto t = CheckTable("product");
        t->Append();
        t->FieldByName("PRO_NO")->SetAsString("R001");
        t->FieldByName("PRO_NAME")->SetAsString("race");
        t->FieldByName("PRO_SPRICE")->SetAsFloat(12.25);
        for (const char* s : {"SCALE1", "SCALE2", "SCALE3", "SCALE4", "SCALE5"}) t->FieldByName(s)->SetAsFloat(1);
        for (const char* p : {"PRO_SP2", "PRO_SP3", "PRO_SP4", "PRO_SP5"}) t->FieldByName(p)->SetAsFloat(12.25);
        t->FieldByName("PRO_TOTAL")->SetAsFloat(100000);
        t->FieldByName("CUT_STOCK")->SetAsString("1");
        t->FieldByName("TAX_RATE")->SetAsFloat(7);
        t->Post();
    }
    // Nothing of the file is open in this process while the children run.
    checker.reset();
    state.DbFilePath = QString::fromStdString(DatabaseFile());
    state.DbMaxConnections = 100;
    state.DbMultiUser = true;
    state.DocMode = 1;
    state.UserLevel = 1;
    quortest::Pipe fromA, fromB;
    auto run = [](quortest::Pipe& out) {
        try {
            return Workstation(out);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "workstation: %s\n", e.what());
            return 9;
        }
    };
    quortest::ForkedChild a([&] { return run(fromA); });
    quortest::ForkedChild b([&] { return run(fromB); });
    fromA.CloseWrite();
    fromB.CloseWrite();
    int64_t sent = 0, count = 0;
    for (int32_t n; fromA.Receive(n);) sent += n, ++count;
    for (int32_t n; fromB.Receive(n);) sent += n, ++count;
    ASSERT_EQ(a.Wait(), 0);
    ASSERT_EQ(b.Wait(), 0);
    EXPECT_EQ(count, 2 * kDocuments * kLines);

    // Every header of the party carries the totals of its own lines.
    docs::TDocStore store = Store(1);
    std::map<std::string, int> linesPerDoc;
    int headers = 0;
    auto t = CheckTable("invoice");
    for (t->First(); !t->Eof(); t->Next()) {
        if (t->FieldByName("CUST_NO")->AsString() != "00002" || t->FieldByName("INV_TYPE")->AsString() != "1") continue;
        const std::string invNo = t->FieldByName("INV_NO")->AsString();
        if (invNo == "IV011000001") continue;  // the demonstration sale
        ++headers;
        const auto lines = store.Lines(invNo);
        linesPerDoc[invNo] = static_cast<int>(lines.size());
        const docs::TTotals totals = docs::RecalcTotals(docs::DocKind(1), lines, "0", 1.5);
        EXPECT_EQ(fw::Currency::FromDouble(t->FieldByName("SUM_TOTAL")->AsFloat()), totals.Grand)
            << invNo;
        EXPECT_EQ(fw::Currency::FromDouble(t->FieldByName("TOTAL")->AsFloat()), totals.Subtotal)
            << invNo;
    }
    EXPECT_EQ(headers, 2 * kDocuments);
    for (const auto& [invNo, n] : linesPerDoc) EXPECT_EQ(n, kLines) << invNo;
    // The stock movement is exactly what both sold.
    EXPECT_DOUBLE_EQ(store.StockMovementBalance("R001"), -static_cast<double>(sent));
}

} // namespace
