// The credit-note screen opened from the main window offscreen on a fresh demonstration folder:
// a credit note numbered in the VAT-sale series, credit lines against a tax invoice (stored with
// posting code 8 and negative quantities, back into stock), the credit totals, an edited line
// keeping its identity, the refusal to credit more than the invoice holds, a failed delete that
// says so, and refused input in every box. Stored rows are read through a second connection.
#include "DocFixture.h"

#include "app/documents/CreditNoteForm.h"
#include "app/documents/DocEntry.h"
#include "app/documents/DocTexts.h"
#include "support/ChildProcess.h"

#include <QLabel>

#include <cstdio>
#include <map>
#include <stdexcept>

namespace {

using namespace doctest;
using docs::TCreditSave;
using docs::THeaderState;

// The demonstration tax invoice IV012000001: 10 bags of rice at 185.00 (1,850.00) and 24 bottles
// of fish sauce at 29.00 less 5 % (661.20), both at 7 %, dated 05/01/2569.
constexpr const char* kInvoice = "IV012000001";
constexpr const char* kRice = "8850001000019";

class CreditNote : public DocFixture {
protected:
    docs::TCreditNoteLogic& Open() {
        if (!main) Start();
        state.UserLevel = 1;
        main->OpenDocScreen(TDocScreen::Tcreditnote1, 0);
        form = Newest<Tcreditnote1>();
        if (!form) throw std::runtime_error("no credit-note screen");
        return form->Credit();
    }

    static bool NewCreditNote(docs::TCreditNoteLogic& l) {
        l.NewHeader();
        l.HeaderBoxes().PartyCode = QStringLiteral("00001");
        if (l.PartyByCode() != docs::TPartyLookup::Found) return false;
        l.HeaderBoxes().Salesperson = U("สมชาย ใจดี");
        l.PickSalesperson();
        l.HeaderBoxes().Term = U("30 ว.");
        l.HeaderBoxes().Ref = U("สินค้าชำรุด");
        l.HeaderBoxes().Discount = QStringLiteral("0");
        return l.SaveHeader();
    }

    // Opens the panel for a new line on the invoice's line of `row` (0 rice, 1 fish sauce).
    static void StartLine(docs::TCreditNoteLogic& l, int row = 0, const char* invoice = kInvoice) {
        l.AddCreditLine();
        l.CreditBoxes().InvoiceNo = QString::fromLatin1(invoice);
        l.ListInvoiceLines(false);
        for (int i = 0; i < row; ++i) l.InvoiceLines().Next();
        l.PickInvoiceLine();
    }

    static TCreditSave Credit(docs::TCreditNoteLogic& l, const char* qty, const char* sold = "0", int row = 0,
                              const char* invoice = kInvoice) {
        StartLine(l, row, invoice);
        l.CreditBoxes().Credited = QString::fromLatin1(qty);
        l.CreditBoxes().Sold = QString::fromLatin1(sold);
        return l.AcceptCreditLine();
    }

    std::vector<docs::TLineRow> StoredLines(const std::string& invNo) { return Store(0).Lines(invNo); }
    docs::THeaderRow StoredHeader(const std::string& invNo) {
        docs::THeaderRow h;
        EXPECT_TRUE(Store(0).LoadHeader(invNo, h)) << invNo;
        return h;
    }
    QString Shown(const char* name) { return form->findChild<QLabel*>(QString::fromLatin1(name))->text(); }

    Tcreditnote1* form = nullptr;
};

// A credit note of two bags of rice: numbered after the VAT sales, its line stored as a credit
// (posting code 8, quantity -2, the invoice, its date and value, the quantity sold), the stock of
// rice up by 2, and the totals stored, shown and recomputed alike.
TEST_F(CreditNote, CreditLineStoredAndTotalled) {
    docs::TCreditNoteLogic& l = Open();
    const double stockBefore = Store(0).StockMovementBalance(kRice);
    ASSERT_TRUE(NewCreditNote(l)) << dialogs.Texts().join('|').toStdString();
    const std::string no = l.Header().INV_NO;
    EXPECT_EQ(no, "IV012000003");  // after the two demonstration tax invoices
    EXPECT_EQ(StoredHeader(no).INV_TYPE, "0");
    EXPECT_DOUBLE_EQ(StoredHeader(no).SUM_TOTAL, 0);

    ASSERT_EQ(Credit(l, "2", "8"), TCreditSave::Saved) << dialogs.Texts().join('|').toStdString();
    const auto lines = StoredLines(no);
    ASSERT_EQ(lines.size(), 1u);
    const docs::TLineRow& c = lines[0];
    EXPECT_EQ(c.INV_REF, kInvoice);
    EXPECT_EQ(c.PRO_NO, kRice);
    EXPECT_EQ(c.P_BILL, "05/01/2569");
    EXPECT_DOUBLE_EQ(c.STK_POST, 8);
    EXPECT_DOUBLE_EQ(c.PRO_QTY, -2);
    EXPECT_DOUBLE_EQ(c.PRO_SALE, 8);
    EXPECT_DOUBLE_EQ(c.OLD_TOTAL, 1850);
    EXPECT_DOUBLE_EQ(c.PRICE, -370);
    EXPECT_DOUBLE_EQ(c.TAX, -25.9);
    EXPECT_DOUBLE_EQ(c.TOTAL, -395.9);
    EXPECT_EQ(c.PRO_PICT, "");
    EXPECT_DOUBLE_EQ(Store(0).StockMovementBalance(kRice), stockBefore + 2);

    const docs::THeaderRow h = StoredHeader(no);
    EXPECT_DOUBLE_EQ(h.TOTAL, -370);
    EXPECT_DOUBLE_EQ(h.TAX, -25.9);
    EXPECT_DOUBLE_EQ(h.SUM_TOTAL, -395.9);
    EXPECT_DOUBLE_EQ(h.DISCOUNT, 0);
    // Former value: the whole invoice, 1,850.00 + 661.20.
    EXPECT_EQ(Shown("Edit1"), QStringLiteral("2,511.20"));
    EXPECT_EQ(Shown("Edit17"), QStringLiteral("2,141.20"));
    EXPECT_EQ(Shown("Edit16"), QStringLiteral("-370.00"));
    EXPECT_EQ(Shown("Edit18"), QStringLiteral("-25.90"));
    EXPECT_EQ(Shown("Panel3"), QStringLiteral("-395.90"));
    // A second line on the same invoice counts its value once.
    ASSERT_EQ(Credit(l, "1", "0", 1), TCreditSave::Saved);
    EXPECT_EQ(l.Totals().Former, fw::Currency::FromDouble(2511.2));
    EXPECT_EQ(ProgramState().CreditPrintDocNo, QString::fromStdString(no));
    EXPECT_TRUE(dialogs.OfKind(ui::TDlgKind::Message).empty()) << dialogs.Texts().join('|').toStdString();

    // A picture of the screen with the panel open.
    StartLine(l);
    form->show();
    QCoreApplication::processEvents();
    const QImage image = form->grab().toImage();
    EXPECT_LE(image.width(), 1024);
    EXPECT_LE(image.height(), 768);
    ASSERT_TRUE(image.save(QStringLiteral(QUOR_PNG_DIR "/Tcreditnote1.png")));
    l.CancelCreditLine();
}

// An edited line keeps the invoice and product it was saved with, whatever row of the list is
// current; a credit above what the invoice holds is refused and stores nothing; what remains can
// be credited; a failed delete says so and keeps the line; deleting every line zeroes the totals.
TEST_F(CreditNote, EditOverCreditAndDelete) {
    docs::TCreditNoteLogic& l = Open();
    ASSERT_TRUE(NewCreditNote(l));
    const std::string no = l.Header().INV_NO;
    ASSERT_EQ(Credit(l, "2"), TCreditSave::Saved);
    const int32_t autoNo = StoredLines(no)[0].AUTO;

    ASSERT_TRUE(l.EditCreditLine());
    EXPECT_EQ(l.CreditBoxes().Credited, QStringLiteral("2"));  // shown positive
    l.InvoiceLines().Next();  // the fish sauce's row
    l.PickInvoiceLine();
    l.CreditBoxes().Credited = QStringLiteral("3");
    ASSERT_EQ(l.AcceptCreditLine(), TCreditSave::Saved);
    auto lines = StoredLines(no);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].AUTO, autoNo);
    EXPECT_EQ(lines[0].PRO_NO, kRice);
    EXPECT_EQ(lines[0].INV_REF, kInvoice);
    EXPECT_DOUBLE_EQ(lines[0].PRO_QTY, -3);

    // 3 credited of 10: 8 more is too many, in this credit note or another one.
    dialogs.Clear();
    EXPECT_EQ(Credit(l, "8"), TCreditSave::OverCredit);
    EXPECT_EQ(dialogs.Texts(), QStringList{docs::text::OverCredit()});
    EXPECT_EQ(StoredLines(no).size(), 1u);
    EXPECT_DOUBLE_EQ(StoredHeader(no).TOTAL, -555);
    ASSERT_EQ(Credit(l, "7"), TCreditSave::Saved);
    EXPECT_EQ(StoredLines(no).size(), 2u);

    // The delete fails inside its transaction: the message, and both lines kept.
    dialogs.Clear();
    l.OnLineWritten = [] { throw std::runtime_error("injected"); };
    dialogs.Answer(ui::TDlgAnswer::Yes);
    EXPECT_FALSE(l.DeleteLine());
    EXPECT_TRUE(dialogs.Texts().contains(docs::text::WriteCancelled()));
    EXPECT_EQ(StoredLines(no).size(), 2u);
    l.OnLineWritten = nullptr;
    dialogs.Answer(ui::TDlgAnswer::Yes).Answer(ui::TDlgAnswer::Yes);
    EXPECT_TRUE(l.DeleteLine());
    EXPECT_TRUE(l.DeleteLine());
    EXPECT_TRUE(StoredLines(no).empty());
    const docs::THeaderRow h = StoredHeader(no);
    EXPECT_DOUBLE_EQ(h.TOTAL, 0);
    EXPECT_DOUBLE_EQ(h.TAX, 0);
    EXPECT_DOUBLE_EQ(h.SUM_TOTAL, 0);
}

// Letters, negatives, 20-digit numbers and empty values in each box of the credit-line panel and
// of the header are refused with a message and store nothing; an unknown invoice or customer is
// refused with its message.
TEST_F(CreditNote, RefusedInput) {
    docs::TCreditNoteLogic& l = Open();
    ASSERT_TRUE(NewCreditNote(l));
    const std::string no = l.Header().INV_NO;
    using B = docs::TCreditBoxes;
    const std::pair<const char*, QString B::*> boxes[] = {
        {"former", &B::Former}, {"sold", &B::Sold}, {"credited", &B::Credited}, {"price", &B::Price}, {"discount", &B::Discount}};
    for (const auto& [name, box] : boxes)
        for (const char* bad : {"abc", "-1", "12345678901234567890", ""}) {
            SCOPED_TRACE(std::string(name) + " = '" + bad + "'");
            dialogs.Clear();
            StartLine(l);
            l.CreditBoxes().Credited = QStringLiteral("1");
            l.CreditBoxes().*box = QString::fromLatin1(bad);
            EXPECT_EQ(l.AcceptCreditLine(), TCreditSave::Refused);
            EXPECT_EQ(dialogs.OfKind(ui::TDlgKind::Message).size(), 1u);
            l.CancelCreditLine();
        }
    // An invoice number nobody has: nothing to pick, nothing saved.
    dialogs.Clear();
    l.AddCreditLine();
    l.CreditBoxes().InvoiceNo = QStringLiteral("IV012999999");
    l.ListInvoiceLines(false);
    EXPECT_FALSE(l.PickInvoiceLine());
    l.CreditBoxes().Credited = QStringLiteral("1");
    EXPECT_EQ(l.AcceptCreditLine(), TCreditSave::Refused);
    EXPECT_EQ(dialogs.Texts(), QStringList{docs::text::NoInvoiceLine()});
    l.CancelCreditLine();
    EXPECT_TRUE(StoredLines(no).empty());

    // The header: an unknown customer, and each bad bill discount or date.
    const size_t headers = Numbers("invoice").size();
    dialogs.Clear();
    l.NewHeader();
    l.HeaderBoxes().PartyCode = QStringLiteral("99999");
    EXPECT_EQ(l.PartyByCode(), docs::TPartyLookup::NotFound);
    EXPECT_EQ(dialogs.Texts(), QStringList{docs::text::PartyNotFound()});
    l.HeaderBoxes().PartyCode = QStringLiteral("00001");
    ASSERT_EQ(l.PartyByCode(), docs::TPartyLookup::Found);
    l.HeaderBoxes().Salesperson = U("สมชาย ใจดี");
    l.HeaderBoxes().Term = U("30 ว.");
    for (const char* bad : {"abc", "-1", "12345678901234567890", ""}) {
        SCOPED_TRACE(std::string("discount '") + bad + "'");
        l.HeaderBoxes().Discount = QString::fromLatin1(bad);
        EXPECT_FALSE(l.SaveHeader());
    }
    l.HeaderBoxes().Discount = QStringLiteral("0");
    for (const char* bad : {"abc", "-1", "12345678901234567890", ""}) {
        SCOPED_TRACE(std::string("date '") + bad + "'");
        dialogs.Clear();
        l.HeaderBoxes().Date = QString::fromLatin1(bad);
        EXPECT_FALSE(l.SaveHeader());
        EXPECT_EQ(dialogs.Texts(), QStringList{docs::text::BadDate()});
    }
    l.CancelHeader();
    EXPECT_EQ(Numbers("invoice").size(), headers);
}

// Two workstations (two forked processes on one data folder) each credit one bag of rice against
// every one of 20 tax invoices that hold one bag each, at the same time, each on its own credit
// note: every invoice is credited exactly once (the other workstation is refused), never twice,
// and each credit note's totals are its lines'.
TEST_F(CreditNote, TwoWorkstationsNeverCreditMoreThanInvoiced) {
    constexpr int kInvoices = 20;
    for (int i = 0; i < kInvoices; ++i) {
        const std::string no = "IV0120009" + std::to_string(10 + i);
        AddHeader(2, no);
        AddLine(2, no, kRice, 1, 1);
    }
    checker.reset();
    state.DbFilePath = QString::fromStdString(DatabaseFile());
    state.DbMaxConnections = 100;
    state.DbMultiUser = true;
    state.DocMode = 0;
    state.UserLevel = 1;
    auto workstation = [](quortest::Pipe& out) -> int {
        try {
            docs::TCreditNoteLogic l;
            l.FirstActivate();
            bool saved = false;
            for (int i = 0; i < 50 && !saved; ++i) {
                saved = NewCreditNote(l);
                if (!saved) l.CancelHeader();
            }
            if (!saved) return 2;
            for (int i = 0; i < kInvoices; ++i) {
                const std::string no = "IV0120009" + std::to_string(10 + i);
                TCreditSave r = TCreditSave::Failed;
                // A save refused for another workstation's lock is made again, as the user would.
                for (int attempt = 0; attempt < 50 && r == TCreditSave::Failed; ++attempt)
                    r = Credit(l, "1", "0", 0, no.c_str());
                if (r == TCreditSave::Saved) out.Send(1);
                if (r != TCreditSave::Saved && r != TCreditSave::OverCredit) return 3;
            }
            l.Close();
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "workstation: %s\n", e.what());
            return 9;
        }
    };
    quortest::Pipe fromA, fromB;
    quortest::ForkedChild a([&] { return workstation(fromA); });
    quortest::ForkedChild b([&] { return workstation(fromB); });
    fromA.CloseWrite();
    fromB.CloseWrite();
    int credited = 0;
    for (int32_t n; fromA.Receive(n);) credited += n;
    for (int32_t n; fromB.Receive(n);) credited += n;
    ASSERT_EQ(a.Wait(), 0);
    ASSERT_EQ(b.Wait(), 0);
    EXPECT_EQ(credited, kInvoices);

    // As stored: one bag credited against each invoice, and every credit note totals its lines.
    std::map<std::string, double> perInvoice;
    int notes = 0;
    auto t = CheckTable("invoice");
    for (t->First(); !t->Eof(); t->Next()) {
        if (t->FieldByName("INV_TYPE")->AsString() != "0") continue;
        ++notes;
        const std::string no = t->FieldByName("INV_NO")->AsString();
        const auto lines = StoredLines(no);
        for (const docs::TLineRow& line : lines) perInvoice[line.INV_REF] -= line.PRO_QTY;
        const docs::TTotals totals = docs::RecalcTotals(docs::DocKind(0), lines, "0", 0);
        EXPECT_EQ(fw::Currency::FromDouble(t->FieldByName("SUM_TOTAL")->AsFloat()), totals.Grand) << no;
    }
    EXPECT_EQ(notes, 2);
    EXPECT_EQ(perInvoice.size(), static_cast<size_t>(kInvoices));
    for (const auto& [invoice, qty] : perInvoice) EXPECT_DOUBLE_EQ(qty, 1) << invoice;
}

} // namespace
