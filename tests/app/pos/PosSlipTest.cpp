// The point of sale's printing: the two slips' page model (a flat-rate sale with its cash discount,
// a VAT sale with its tax, a reprint with no cash), a PNG of each slip under build/png/pos, the
// layout LINE6 selects, and the copy kind POS_PRINT hands over.
#include "PosFixture.h"

#include "app/pos/PosPrint.h"
#include "app/printing/PrnPosSlip.h"
#include "app/shell/tolvifunc.h"
#include "platform/fw/DateTime.h"

#include <QDir>
#include <QFile>

namespace {

using namespace postest;
using printtest::Shown;
using printtest::TextOf;

class PosSlip : public PosFixture {
protected:
    // A sale paid and finished, with the print request it handed over (the print question
    // answered Yes).
    pos::TPosPrintJob Sell(int mode, const std::vector<std::pair<const char*, const char*>>& lines,
                           const char* discount, const char* cash) {
        Tpos_sql& form = Open(mode);
        pos::TPosLogic& l = form.Logic();
        BeginSale(l);
        for (const auto& [code, qty] : lines) EXPECT_TRUE(AddLine(l, code, qty));
        if (discount) {
            l.OpenCashDiscount();
            l.Boxes().DBEdit1 = QString::fromLatin1(discount);
            l.CashDiscountEnter();
        }
        dialogs.Answer(ui::TDlgAnswer::Yes);
        l.EndOfSale(true);
        l.Boxes().Edit6 = QString::fromLatin1(cash);
        l.Payment();
        dialogs.Answer(ui::TDlgAnswer::Yes);
        l.FinishSale();
        EXPECT_EQ(printed.size(), 1u);
        return printed.empty() ? pos::TPosPrintJob{} : printed.back();
    }

    std::unique_ptr<prn::TPosSlip> Slip(prn::TSlipKind kind, const pos::TPosPrintJob& job) {
        auto slip = std::make_unique<prn::TPosSlip>(kind);
        slip->SetRequest({job.DocNo, job.CashReceived, job.CashChange});
        slip->Prepare();
        return slip;
    }

    void SavePng(prn::TPosSlip& slip, const char* tag) {
        const QString file = QStringLiteral(QUOR_PNG_DIR "/%1-%2.png").arg(slip.Name(), QString::fromLatin1(tag));
        QString error;
        EXPECT_TRUE(slip.Report().ExportPng(file, 100, &error)) << error.toStdString();
    }
};

// A flat-rate sale of 100.00 with a cash discount of 5.00, paid with 100: the detail slip prints
// one row per line and "ส่วนลด" 5.00; the totals slip the grand total; both the cash and change.
TEST_F(PosSlip, FlatRateSaleWithDiscount) {
    const pos::TPosPrintJob job = Sell(1, {{"8850001000033", "4"}}, "5", "100");
    EXPECT_EQ(job.Mode, 1);
    EXPECT_EQ(job.CopyKind, 1);
    EXPECT_DOUBLE_EQ(job.CashReceived, 100);
    EXPECT_DOUBLE_EQ(job.CashChange, 5);
    EXPECT_EQ(job.Line6, QStringLiteral("0"));

    auto detail = Slip(prn::TSlipKind::Detail, job);
    const report::PageModel& d = detail->Report().Pages();
    ASSERT_EQ(d.PageCount(), 1);
    const report::Page& p = d.pages[0];
    EXPECT_EQ(TextOf(p, "QRDBText1"), job.DocNo);
    EXPECT_EQ(TextOf(p, "QRDBText3"), QString::fromStdString(DateToThaiText(fw::Date())));
    EXPECT_EQ(TextOf(p, "QRLabel20"), U("ร้านควอร์แวนต์ การค้า"));
    EXPECT_EQ(TextOf(p, "QRDBText8"), U("คุณมานี มีสุข"));
    EXPECT_EQ(TextOf(p, "QRDBText2"), QStringLiteral("4"));
    EXPECT_EQ(TextOf(p, "QRDBText5"), QStringLiteral("100"));
    EXPECT_EQ(TextOf(p, "QRLabel56"), QStringLiteral("100.00"));
    EXPECT_EQ(TextOf(p, "QRLabel8"), U("ส่วนลด"));
    EXPECT_EQ(TextOf(p, "QRLabel9"), QStringLiteral("5.00"));
    EXPECT_EQ(TextOf(p, "QRLabel11"), QStringLiteral("95.00"));
    EXPECT_EQ(TextOf(p, "QRLabel57"), QStringLiteral("100.00"));
    EXPECT_EQ(TextOf(p, "QRLabel58"), QStringLiteral("5.00"));
    EXPECT_EQ(TextOf(p, "QRLabel12"), U("< ใบเสร็จรับเงิน ไม่ใช่ใบกำกับภาษี >"));
    // Everything lies in the 56 mm column at the left of the page.
    for (const report::PageItem& item : p.items) EXPECT_LE(item.rect.right(), 62.0) << item.name.toStdString();
    EXPECT_FALSE(Shown(p, "QRImage1"));
    SavePng(*detail, "kind1");

    auto sum = Slip(prn::TSlipKind::Sum, job);
    const report::Page& s = sum->Report().Pages().pages.at(0);
    EXPECT_EQ(TextOf(s, "QRLabel56"), QStringLiteral("95.00"));
    EXPECT_EQ(TextOf(s, "QRLabel57"), QStringLiteral("100.00"));
    EXPECT_EQ(TextOf(s, "QRLabel58"), QStringLiteral("5.00"));
    EXPECT_FALSE(Shown(s, "QRDBText2"));
    SavePng(*sum, "kind1");
}

// A VAT sale prints "ภาษี" with the document's VAT; with LINE4 "1" the logo of the working folder
// prints, and a missing one stops nothing.
TEST_F(PosSlip, VatSaleWithTax) {
    const pos::TPosPrintJob job = Sell(2, {{"8850001000019", "1"}, {"8850001000026", "2"}}, nullptr, "300");
    Settings("line4 = '1'");
    auto detail = Slip(prn::TSlipKind::Detail, job);
    const report::Page& p = detail->Report().Pages().pages.at(0);
    EXPECT_EQ(TextOf(p, "QRLabel8"), U("ภาษี"));
    EXPECT_EQ(TextOf(p, "QRLabel56"), QStringLiteral("243.00"));
    EXPECT_EQ(TextOf(p, "QRLabel9"), QStringLiteral("17.01"));
    EXPECT_EQ(TextOf(p, "QRLabel11"), QStringLiteral("260.01"));
    EXPECT_EQ(TextOf(p, "QRLabel58"), QStringLiteral("39.99"));
    EXPECT_EQ(p.FindAll(QStringLiteral("QRDBText4")).size(), 2u);
    EXPECT_FALSE(Shown(p, "QRImage1"));  // no logo.bmp in the working folder

    ASSERT_TRUE(QFile::copy(DataFolder() + QStringLiteral("logo.bmp"), QDir::current().filePath(QStringLiteral("logo.bmp"))));
    detail->Prepare();
    EXPECT_TRUE(Shown(detail->Report().Pages().pages.at(0), "QRImage1"));
    SavePng(*detail, "kind2");
}

// A reprint from the reprint page hands no cash (0.00 and 0.00 on the totals slip) and the copy
// kind POS_PRINT names; LINE6 picks the layout; VIEW1 "2" asks nothing and prints nothing.
TEST_F(PosSlip, ReprintAndDispatch) {
    const pos::TPosPrintJob sale = Sell(1, {{"8850001000057", "1"}}, nullptr, "100");
    Settings("line6 = '5', pos_print = '2'");
    Tpos_sql& form = *Newest<Tpos_sql>();
    pos::TPosLogic& l = form.Logic();
    l.OpenReprintPage();
    ASSERT_EQ(l.CurrentDocNo(), ui::ToCp874(sale.DocNo));  // the newest of the series
    l.Reprint();
    ASSERT_EQ(printed.size(), 2u);
    const pos::TPosPrintJob& again = printed.back();
    EXPECT_EQ(again.DocNo, sale.DocNo);
    EXPECT_EQ(again.Line6, QStringLiteral("5"));
    EXPECT_EQ(again.CopyKind, 0);
    EXPECT_DOUBLE_EQ(again.CashReceived, 0);
    EXPECT_DOUBLE_EQ(again.CashChange, 0);
    EXPECT_EQ(ProgramState().PrintCopyKind, 0);
    auto sum = Slip(prn::TSlipKind::Sum, again);
    const report::Page& s = sum->Report().Pages().pages.at(0);
    EXPECT_EQ(TextOf(s, "QRLabel56"), QStringLiteral("60.00"));
    EXPECT_EQ(TextOf(s, "QRLabel57"), QStringLiteral("0.00"));
    EXPECT_EQ(TextOf(s, "QRLabel58"), QStringLiteral("0.00"));
    SavePng(*sum, "reprint");
    l.CloseReprintPage();

    const std::pair<const char*, const char*> layouts[] = {{"0", "TPrnDO9s"}, {"1", "TPrnDO8"},
                                                           {"2", "TPrnDO4s"}, {"3", "TPrnDO9"},
                                                           {"4", "tPos_Slip_Detail"}, {"5", "tPos_Slip_Sum"},
                                                           {"6", "TPrnDO8"}, {"7", ""}};
    for (const auto& [line6, name] : layouts)
        EXPECT_EQ(pos::PosLayoutName(QString::fromLatin1(line6), 1), QString::fromLatin1(name)) << line6;

    // VIEW1 "2", as the screen read it when it opened.
    Settings("view1 = '2'");
    form.Close();
    FreeClosed();
    pos::TPosLogic& fresh = Open(1).Logic();
    printed.clear();
    dialogs.Clear();
    BeginSale(fresh);
    ASSERT_TRUE(AddLine(fresh, "8850001000057"));
    fresh.FinishSale();
    EXPECT_EQ(dialogs.Texts(), QStringList{pos::text::SaveAsk()});
    EXPECT_TRUE(printed.empty());
}

} // namespace
