// The credit-note and consignment-slip layouts on the page model: the credit note's former,
// correct and credited values, VAT, net total and words with VAT added or included, each
// referenced invoice counted once, the pre-printed stationery; the slip's title and its totals
// with a bill discount and without VAT. Pictures are kept under build/png/printing.
#include "PrintFixture.h"

#include "app/printing/PrintDispatch.h"
#include "app/shell/tolvifunc.h"
#include "platform/report/Preview.h"
#include "platform/report/Render.h"

#include <QApplication>

namespace {

using namespace printtest;
using prn::TLayoutId;

class CreditLayouts : public PrintFixture {
protected:
    // A credit line: the credited quantity (negative) of product `pro` against a tax invoice.
    void AddCreditLine(const std::string& invNo, const std::string& ref, const char* pro, double qty, double price,
                       double discount, double rate, const char* refDate = "10/01/2569") {
        const double gross = qty * price;
        TKVXQuery q;
        q.SetDatabaseName("checker");
        q.SetSQLText(
            "insert into invoice1 (inv_no, inv_ref, pro_no, pro_name, pro_qty, pro_unit, unit_price, discount, price, "
            "tax_rate, stk_post, p_bill) values (:a, :b, :c, :d, :e, :f, :g, :h, :i, :j, 8, :k)");
        q.ParamByName("a")->SetAsString(invNo);
        q.ParamByName("b")->SetAsString(ref);
        q.ParamByName("c")->SetAsString(pro);
        q.ParamByName("d")->SetAsString(os::Utf8ToCp874("สินค้าลดหนี้"));
        q.ParamByName("e")->SetAsFloat(qty);
        q.ParamByName("f")->SetAsString(os::Utf8ToCp874("ชิ้น"));
        q.ParamByName("g")->SetAsFloat(price);
        q.ParamByName("h")->SetAsFloat(discount);
        q.ParamByName("i")->SetAsFloat(gross - gross * discount / 100);
        q.ParamByName("j")->SetAsFloat(rate);
        q.ParamByName("k")->SetAsString(refDate);
        q.ExecSQL();
    }
    std::unique_ptr<prn::TPrnLayout> Credit(const std::string& invNo) {
        state.CreditPrintDocNo = QString::fromStdString(invNo);
        state.CreditPrintMode = 0;
        state.CreditPrintCopyKind = 1;
        // A sale request that must not be the one printed.
        state.PrintDocNo = QStringLiteral("IV012000001");
        auto l = std::make_unique<prn::TPrnLayout>(TLayoutId::PrnNOTE8_1_1);
        l->Prepare();
        return l;
    }
};

QString Words(double amount) {
    return QLatin1Char('<') + ui::ToQString(BahtText(fw::Currency::FromDouble(amount))) + QLatin1Char('>');
}

// One credit line of 2 at 100.00 with tax rate 7 against a tax invoice worth 1,000.00 + 500.00,
// with VAT added and included.
TEST_F(CreditLayouts, CreditNoteTotalsAndWords) {
    StoreDocument(2, "IV012000500", {Line(1, 1000, 0, 7), Line(5, 100, 0, 7)});
    StoreDocument(0, "IV012000501", {});
    AddCreditLine("IV012000501", "IV012000500", "P001", -2, 100, 0, 7);
    {
        TKVXQuery q;
        q.SetDatabaseName("checker");
        q.SetSQLText("update invoice set ref_order = :r where inv_no = 'IV012000501'");
        q.ParamByName("r")->SetAsString(os::Utf8ToCp874("สินค้าชำรุด"));
        q.ExecSQL();
    }
    struct Case {
        const char* typeVat;
        const char* former;
        const char* correct;
        const char* credited;
        const char* vat;
        const char* net;
    };
    const Case cases[] = {{"0", "1,500.00", "1,300.00", "-200.00", "-14.00", "-214.00"},
                          {"1", "1,500.00", "1,300.00", "-186.92", "-13.08", "-200.00"}};
    Settings("line1 = '1', line4 = '1'");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typeVat);
        Settings(std::string("type_vat = '") + c.typeVat + "'");
        auto layout = Credit("IV012000501");
        const report::PageModel& m = layout->Report().Pages();
        ASSERT_EQ(m.PageCount(), 1);
        const report::Page& p = m.pages[0];
        EXPECT_EQ(TextOf(p, "QRLabel1"), U("ใบลดหนี้ / ใบกำกับภาษี"));
        EXPECT_EQ(TextOf(p, "QRLabel57"), QStringLiteral("IV01-2-000501"));
        EXPECT_EQ(TextOf(p, "QRLabel56"), QString::fromLatin1(c.former));
        EXPECT_EQ(TextOf(p, "QRLabel55"), QString::fromLatin1(c.correct));
        EXPECT_EQ(TextOf(p, "QRLabel59"), QString::fromLatin1(c.credited));
        EXPECT_EQ(TextOf(p, "QRLabel54"), QString::fromLatin1(c.vat));
        EXPECT_EQ(TextOf(p, "QRLabel53"), QString::fromLatin1(c.net));
        EXPECT_EQ(TextOf(p, "QRLabel23"), Words(std::string(c.typeVat) == "0" ? 214.00 : 200.00));
        // The line names the invoice it credits and that invoice's date.
        EXPECT_EQ(TextOf(p, "QRDBText17"), QStringLiteral("IV012000500"));
        EXPECT_EQ(TextOf(p, "QRDBText11"), QStringLiteral("10/01/2569"));
        EXPECT_EQ(TextOf(p, "QRDBText19"), QStringLiteral("-2.00"));
        EXPECT_EQ(TextOf(p, "QRDBText10"), U("สินค้าชำรุด"));
        EXPECT_FALSE(Shown(p, "QRLabel24"));
        const QString file = QStringLiteral(QUOR_PNG_DIR "/TPrnNOTE8_1_1-vat%1.png").arg(QLatin1String(c.typeVat));
        QString error;
        ASSERT_TRUE(report::WritePng(m, 0, file, 120, &error)) << error.toStdString();
    }
}

// Three lines against one invoice and one against another count each invoice's value once; the
// pre-printed stationery hides the captions but keeps the title and the business header.
TEST_F(CreditLayouts, EachReferencedInvoiceOnceAndStationery) {
    Settings("type_vat = '0', line1 = '0'");
    StoreDocument(2, "IV012000600", {Line(10, 100, 0, 7)});
    StoreDocument(2, "IV012000601", {Line(3, 50, 0, 7)});
    StoreDocument(0, "IV012000602", {});
    AddCreditLine("IV012000602", "IV012000600", "P001", -1, 100, 0, 7);
    AddCreditLine("IV012000602", "IV012000600", "P002", -1, 100, 0, 7);
    AddCreditLine("IV012000602", "IV012000601", "P001", -1, 50, 0, 7);
    AddCreditLine("IV012000602", "IV012000600", "P003", -1, 100, 0, 7);
    auto layout = Credit("IV012000602");
    const report::Page& p = layout->Report().Pages().pages[0];
    EXPECT_EQ(TextOf(p, "QRLabel56"), QStringLiteral("1,150.00"));
    EXPECT_EQ(TextOf(p, "QRLabel59"), QStringLiteral("-350.00"));
    EXPECT_EQ(TextOf(p, "QRLabel55"), QStringLiteral("800.00"));
    for (const char* hidden : {"QRLabel41", "QRLabel14", "QRLabel28", "QRLabel19", "QRShape10"})
        EXPECT_FALSE(Shown(p, hidden)) << hidden;
    for (const char* shown : {"QRLabel1", "QRLabel20", "QRLabel53"}) EXPECT_TRUE(Shown(p, shown)) << shown;

    // A credit note whose lines add value (a positive net) reads its amount, not a bare "ถ้วน".
    StoreDocument(0, "IV012000603", {});
    AddCreditLine("IV012000603", "IV012000600", "P001", 1, 100, 0, 7);
    auto positive = Credit("IV012000603");
    const report::Page& q = positive->Report().Pages().pages[0];
    EXPECT_EQ(TextOf(q, "QRLabel53"), QStringLiteral("107.00"));
    EXPECT_EQ(TextOf(q, "QRLabel23"), Words(107));
}

// A slip of 2 at 50.00 and 1 at 100.00 less 10 %, with a bill discount of 20: 190 / 20 / 170, no
// VAT, the words of 170.00, its title; without a discount the discount label is empty.
TEST_F(CreditLayouts, ConsignmentSlip) {
    Settings("line1 = '1', type_vat = '0'");
    StoreDocument(9, "CN019000001", {Line(2, 50, 0, 0), Line(1, 100, 10, 0)}, 20);
    StoreDocument(9, "CN019000002", {Line(2, 50, 0, 0)}, 0);
    state.PrintDocNo = QStringLiteral("CN019000001");
    state.PrintDocMode = 9;
    state.PrintCopyKind = 1;
    prn::TPrnLayout layout(TLayoutId::PrnFAK8);
    const report::PageModel& m = layout.Prepare();
    const report::Page& p = m.pages[0];
    EXPECT_EQ(TextOf(p, "QRLabel1"), U("ใบฝากขาย"));
    EXPECT_EQ(TextOf(p, "QRLabel27"), QString());
    EXPECT_EQ(TextOf(p, "QRLabel56"), QStringLiteral("190.00"));
    EXPECT_EQ(TextOf(p, "QRLabel55"), QStringLiteral("20.00"));
    EXPECT_EQ(TextOf(p, "QRLabel59"), QStringLiteral("170.00"));
    EXPECT_EQ(TextOf(p, "QRLabel53"), QStringLiteral("170.00"));
    EXPECT_EQ(TextOf(p, "QRLabel54"), QString());
    EXPECT_EQ(TextOf(p, "QRLabel23"), Words(170));
    EXPECT_FALSE(Shown(p, "QRDBText13"));
    EXPECT_FALSE(Shown(p, "QRLabel32"));
    EXPECT_FALSE(Shown(p, "QRLabel24"));
    QString error;
    ASSERT_TRUE(report::WritePng(m, 0, QStringLiteral(QUOR_PNG_DIR "/TPrnFAK8.png"), 120, &error)) << error.toStdString();

    prn::TPrnLayout plain(TLayoutId::PrnFAK8);
    plain.SetRequest({QStringLiteral("CN019000002"), 9, 1});
    const report::Page& q = plain.Prepare().pages[0];
    EXPECT_EQ(TextOf(q, "QRLabel55"), QString());
    EXPECT_EQ(TextOf(q, "QRLabel53"), QStringLiteral("100.00"));
}

// The screens' print buttons: the credit note's own request and layout, the slip's, and nothing
// for another VIEW1.
TEST_F(CreditLayouts, Dispatch) {
    using prn::TPrintButton;
    using prn::TPrintScreen;
    EXPECT_EQ(prn::LayoutFor(TPrintScreen::CreditNote, TPrintButton::Document, 0, {}), TLayoutId::PrnNOTE8_1_1);
    EXPECT_EQ(prn::LayoutFor(TPrintScreen::Consignment, TPrintButton::Document, 9, {}), TLayoutId::PrnFAK8);
    EXPECT_EQ(prn::LayoutFor(TPrintScreen::CreditNote, TPrintButton::Receipt, 0, {}), std::nullopt);
    EXPECT_EQ(prn::LayoutFor(TPrintScreen::Consignment, TPrintButton::Document, 2, QStringLiteral("1")), std::nullopt);
    EXPECT_FALSE(prn::StartPrint(TPrintScreen::CreditNote, TPrintButton::Document, 0, QStringLiteral("IV012000001"),
                                 {}, QStringLiteral("2")));
    state.PrintDocNo = QStringLiteral("unchanged");
    const int before = prn::TPrnLayout::LiveCount();
    ASSERT_TRUE(prn::StartPrint(TPrintScreen::CreditNote, TPrintButton::Document, 0, QStringLiteral("IV012000001"), {},
                                QStringLiteral("0")));
    EXPECT_EQ(state.CreditPrintDocNo, QStringLiteral("IV012000001"));
    EXPECT_EQ(state.CreditPrintMode, 0);
    EXPECT_EQ(state.CreditPrintCopyKind, 1);
    EXPECT_EQ(state.PrintDocNo, QStringLiteral("unchanged"));
    EXPECT_EQ(prn::TPrnLayout::LiveCount(), before + 1);
    report::PreviewDialog* preview = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = dynamic_cast<report::PreviewDialog*>(w); p && p->isVisible()) preview = p;
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->Model().pages[0].Find(QStringLiteral("QRLabel1"))->text, U("ใบลดหนี้ / ใบกำกับภาษี"));
    // Its preview closes: the layout frees itself.
    preview->close();
    FreeClosed();
    EXPECT_EQ(prn::TPrnLayout::LiveCount(), before);
}

} // namespace
