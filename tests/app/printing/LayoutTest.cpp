// The document layouts printed from fresh demonstration folders, checked on the page model: the
// totals from the lines, the document number, the margins, the visible elements per mode, copy
// kind and stationery, the half-page rules, a document over several pages, and pictures of every
// layout kept under build/png/printing for review.
#include "PrintFixture.h"

#include "app/printing/PrintDispatch.h"
#include "app/shell/tolvifunc.h"
#include "platform/report/Preview.h"
#include "platform/report/Render.h"
#include "platform/ui/UiText.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

using namespace printtest;
using prn::TLayoutId;

class Layouts : public PrintFixture {};

// The totals that the Letter layouts print, from the lines (the header's stored totals are
// stale on purpose).
TEST_F(Layouts, TotalsFromTheLines) {
    struct Case {
        const char* what;
        int mode;
        const char* typeVat;
        std::vector<docs::TLineRow> lines;
        double discount;
        const char* subtotal;
        const char* vat;
        const char* discountText;
        const char* after;
        const char* grand;
    };
    const Case cases[] = {
        {"VAT added", 2, "0", {Line(2, 100, 0, 7), Line(1, 50, 10, 7)}, 0, "245.00", "17.15", "", "245.00", "262.15"},
        {"VAT included", 2, "1", {Line(2, 100, 0, 7), Line(1, 50, 10, 7)}, 0, "228.97", "16.03", "", "228.97",
         "245.00"},
        {"a line rated 0 adds no VAT", 2, "0", {Line(1, 100, 0, 7), Line(1, 50, 0, 0)}, 0, "150.00", "7.00", "",
         "150.00", "157.00"},
        {"flat rate with a bill discount", 1, "0", {Line(2, 100, 0, 0), Line(1, 50, 10, 0)}, 15, "245.00", "",
         "15.00", "230.00", "230.00"},
        {"flat rate without a bill discount", 1, "0", {Line(2, 100, 0, 0)}, 0, "200.00", "", "", "200.00", "200.00"},
        {"a VAT document takes no bill discount", 2, "0", {Line(1, 100, 0, 7)}, 30, "100.00", "7.00", "", "100.00",
         "107.00"},
        {"thousands", 1, "0", {Line(1, 3050.5, 0, 0)}, 0, "3,050.50", "", "", "3,050.50", "3,050.50"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings(std::string("type_vat = '") + c.typeVat + "', line1 = '1'");
        const std::string no = "IV01" + std::to_string(c.mode) + "00010" + std::to_string(n++);
        StoreDocument(c.mode, no, c.lines, c.discount);
        auto layout = Layout(TLayoutId::PrnDO8, no, c.mode);
        const report::Page& page = layout->Report().Pages().pages.back();
        EXPECT_EQ(TextOf(page, "QRLabel56"), U(c.subtotal));
        EXPECT_EQ(TextOf(page, "QRLabel54"), U(c.vat));
        EXPECT_EQ(TextOf(page, "QRLabel55"), U(c.discountText));
        EXPECT_EQ(TextOf(page, "QRLabel59"), U(c.after));
        EXPECT_EQ(TextOf(page, "QRLabel53"), U(c.grand));
        // The words read the grand total rounded to two decimals.
        const fw::Currency grand = fw::StrToCurr(QString(U(c.grand)).remove(QLatin1Char(',')).toStdString());
        EXPECT_EQ(TextOf(page, "QRLabel23"), QStringLiteral("<") + ui::ToQString(BahtText(grand)) + QStringLiteral(">"));
        // The flat-rate kinds hide the tax-rate figure.
        EXPECT_EQ(Shown(page, "QRDBText13"), c.mode == 2);
        // The screens' function gives the same amounts.
        const docs::TTotals t = layout->Totals();
        EXPECT_EQ(report::FormatFloat(QStringLiteral("##,###,##0.00"), t.Grand.ToDouble()), U(c.grand));
    }
}

TEST_F(Layouts, DocumentNumberCutByPosition) {
    Settings("line1 = '1'");
    StoreDocument(2, "ABCD2000123", {Line(1, 10, 0, 7)});
    StoreDocument(2, "TEMP12", {Line(1, 10, 0, 7)});
    EXPECT_EQ(TextOf(Layout(TLayoutId::PrnDO8, "ABCD2000123", 2)->Report().Pages().pages[0], "QRLabel57"),
              QStringLiteral("ABCD-2-000123"));
    EXPECT_EQ(TextOf(Layout(TLayoutId::PrnDO4s, "ABCD2000123", 2)->Report().Pages().pages[0], "QRLabel57"),
              QStringLiteral("ABCD-2-000123"));
    EXPECT_EQ(TextOf(Layout(TLayoutId::PrnDO8, "TEMP12", 2)->Report().Pages().pages[0], "QRLabel57"),
              QStringLiteral("TEMP-1-2"));
    // The bilingual pair prints the number as stored.
    EXPECT_EQ(TextOf(Layout(TLayoutId::PrnDO2, "ABCD2000123", 2)->Report().Pages().pages[0], "QRDBText1"),
              QStringLiteral("ABCD2000123"));
}

TEST_F(Layouts, MarginsFromTheSettingsRow) {
    struct Case {
        TLayoutId layout;
        const char* top;
        const char* left;
        double headerTop, headerLeft, footerBottom;
    };
    const Case cases[] = {
        {TLayoutId::PrnDO8, "5", "0", 5, 0, 279.4 - 7.5},
        {TLayoutId::PrnDO8, "12.5", "3", 12.5, 3, 279.4},
        // A top margin beyond the budget leaves no bottom margin, never a negative one.
        {TLayoutId::PrnDO8, "20", "0", 20, 0, 279.4},
        {TLayoutId::PrnDO2, "10", "2", 10, 2, 279.4 - 2.5},
        {TLayoutId::PrnDO4s, "10", "0", 10, 0, 139.7 - 12},
        {TLayoutId::PrnDO55form, "0", "4", 0, 4, 139.7 - 22},
    };
    StoreDocument(2, "IV012000900", {Line(1, 10, 0, 7)});
    for (const Case& c : cases) {
        SCOPED_TRACE(prn::Layout(c.layout).Name + std::string(" top ") + c.top);
        Settings(std::string("prn_top = ") + c.top + ", prn_left = " + c.left);
        auto layout = Layout(c.layout, "IV012000900", 2);
        const report::Page& page = layout->Report().Pages().pages[0];
        const report::PlacedBand* header = page.FindBand(QStringLiteral("DetailBand1"));
        const report::PlacedBand* footer = page.FindBand(QStringLiteral("QRBand1"));
        ASSERT_TRUE(header && footer);
        EXPECT_NEAR(header->rect.top, c.headerTop, 1e-9);
        EXPECT_NEAR(header->rect.left, c.headerLeft, 1e-9);
        EXPECT_NEAR(footer->rect.bottom(), c.footerBottom, 1e-9);
    }
}

// Which elements print, by (mode, copy kind, stationery), for the Letter design.
TEST_F(Layouts, LetterVisibleNames) {
    const char* probes[] = {"QRLabel1",  "QRShape10", "QRLabel4",   "QRLabel25", "QRShape5",  "QRLabel24",
                            "QRShape15", "QRLabel32", "QRDBText13", "QRLabel26", "QRLabel48", "QRLabel20"};
    struct Case {
        int mode, copy;
        const char* line1;
        const char* shown;  // one character per probe
    };
    const Case cases[] = {
        {1, 1, "1", "111110000011"}, {1, 1, "0", "100100000011"}, {1, 2, "1", "111111110011"},
        {1, 0, "1", "000000000001"}, {2, 1, "1", "111110001111"}, {2, 1, "0", "100100001011"},
        {2, 2, "0", "100101011011"}, {2, 0, "1", "000000001001"}, {2, 0, "0", "000000001001"},
    };
    StoreDocument(1, "IV011000900", {Line(1, 10, 0, 0)});
    StoreDocument(2, "IV012000900", {Line(1, 10, 0, 7)});
    for (const Case& c : cases) {
        Settings(std::string("line1 = '") + c.line1 + "'");
        auto layout = Layout(TLayoutId::PrnDO8, c.mode == 1 ? "IV011000900" : "IV012000900", c.mode, c.copy);
        const report::Page& page = layout->Report().Pages().pages[0];
        std::string got;
        for (const char* p : probes) got += Shown(page, p) ? '1' : '0';
        EXPECT_EQ(got, c.shown) << "mode " << c.mode << " copy " << c.copy << " LINE1 " << c.line1;
        // The tax-ID line and the business name print in every case.
        EXPECT_TRUE(Shown(page, "QRLabel30"));
    }
}

TEST_F(Layouts, HalfPageVisibleNamesAndRows) {
    const char* probes[] = {"QRLabel1",   "QRShape10", "QRLabel4",  "QRShape15", "QRLabel24",
                            "QRLabel29", "QRDBText13", "QRLabel26", "QRLabel31", "QRLabel20"};
    struct Case {
        int mode, copy;
        const char* line1;
        double discount, custDisc;
        const char* shown;
        const char* discountValue;
        const char* vatValue;
    };
    const Case cases[] = {
        // A flat-rate sale with a bill discount on blank paper: total, discount and grand total, no VAT.
        {1, 1, "1", 20, 0, "1111100011", "20.00", ""},
        {1, 1, "1", 0, 0, "1111100001", "", ""},
        // A VAT sale for a customer with a discount: 0.00 with its caption on blank paper.
        {2, 1, "1", 0, 5, "1111111111", "0.00", "7.00"},
        // A VAT sale without a discount: no discount value or caption; the VAT prints.
        {2, 1, "1", 0, 0, "1111111101", "", "7.00"},
        {2, 1, "0", 0, 5, "1000101001", "0.00", "7.00"},
        // Copy kind 0: rate and VAT value, no captions.
        {2, 0, "1", 0, 0, "0000001001", "", "7.00"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string no = "IV01" + std::to_string(c.mode) + "00070" + std::to_string(n++);
        StoreDocument(c.mode, no, {Line(1, 100, 0, c.mode == 2 ? 7 : 0)}, c.discount, c.custDisc);
        Settings(std::string("line1 = '") + c.line1 + "'");
        auto layout = Layout(TLayoutId::PrnDO4s, no, c.mode, c.copy);
        const report::Page& page = layout->Report().Pages().pages[0];
        std::string got;
        for (const char* p : probes) got += Shown(page, p) ? '1' : '0';
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " copy " + std::to_string(c.copy) + " LINE1 " + c.line1);
        EXPECT_EQ(got, c.shown);
        EXPECT_EQ(TextOf(page, "QRLabel55"), U(c.discountValue));
        EXPECT_EQ(TextOf(page, "QRLabel54"), U(c.vatValue));
        EXPECT_FALSE(Shown(page, "QRLabel34")) << "the net price never prints";
    }
    // The one-row detail: name, a blank and the serial number; ATTRIB2 is not printed.
    StoreDocument(2, "IV012000800", {Line(1, 100, 0, 7, "สินค้า", "SN1", "ประกัน")});
    auto layout = Layout(TLayoutId::PrnDO9s, "IV012000800", 2);
    const report::Page& page = layout->Report().Pages().pages[0];
    EXPECT_EQ(TextOf(page, "QRLabel17"), U("สินค้า SN1"));
    EXPECT_EQ(page.BandsOf(report::BandKind::Detail)[0]->rect.height, 5.6);
    // The delivery note's own title on the assorted form.
    StoreDocument(1, "IV011000900", {Line(1, 100, 0, 0)});
    auto form = Layout(TLayoutId::PrnDO55form, "IV011000900", 1);
    EXPECT_EQ(TextOf(form->Report().Pages().pages[0], "QRLabel1"), U("ใบส่งของชั่วคราว"));
    EXPECT_EQ(TextOf(form->Report().Pages().pages[0], "QRLabel22"), U("<หนึ่งร้อยบาทถ้วน>"));
}

TEST_F(Layouts, BilingualTitlesAndAmounts) {
    Settings("line1 = '1'");
    StoreDocument(1, "ABCD1000007", {Line(1, 100, 0, 0, "สินค้า")});
    auto layout = Layout(TLayoutId::PrnDO2, "ABCD1000007", 1);
    const report::Page& page = layout->Report().Pages().pages[0];
    EXPECT_EQ(TextOf(page, "QRLabel1"), U("ใบส่งของชั่วคราว"));
    EXPECT_EQ(TextOf(page, "QRLabel27"), QStringLiteral("TEMP DELIVERY ORDER"));
    EXPECT_TRUE(Shown(page, "QRLabel24") && Shown(page, "QRLabel25"));  // sender, receiver
    EXPECT_FALSE(Shown(page, "QRShape11"));                              // no money collector's line
    EXPECT_EQ(TextOf(page, "QRLabel17"), QString());  // no tax-rate caption
    EXPECT_FALSE(Shown(page, "QRDBText13"));
    EXPECT_FALSE(Shown(page, "QRLabel54"));
    EXPECT_EQ(TextOf(page, "QRLabel55"), QStringLiteral("0.00"));
    // An empty serial number leaves the name followed by one blank.
    EXPECT_EQ(TextOf(page, "QRLabel65"), U("สินค้า "));
    // The line-number twin numbers the lines in print order.
    StoreDocument(2, "ABCD2000007", {Line(1, 1, 0, 7), Line(2, 1, 0, 7), Line(3, 1, 0, 7)});
    auto twin = Layout(TLayoutId::PrnDO1, "ABCD2000007", 2, 0);
    std::vector<QString> numbers;
    for (const report::PageItem* i : twin->Report().Pages().pages[0].FindAll(QStringLiteral("QRSysData1")))
        numbers.push_back(i->text);
    EXPECT_EQ(numbers, (std::vector<QString>{"1", "2", "3"}));
    // Copy kind 0 of a VAT sale: rate and amounts, no titles, captions or signatures.
    const report::Page& set = twin->Report().Pages().pages[0];
    EXPECT_EQ(TextOf(set, "QRLabel1"), QString());
    EXPECT_TRUE(Shown(set, "QRDBText13"));
    EXPECT_FALSE(Shown(set, "QRLabel24") || Shown(set, "QRLabel4") || Shown(set, "QRShape10") || Shown(set, "QRLabel66"));
}

TEST_F(Layouts, BusinessHeaderLogoAndDetailRows) {
    Settings("line1 = '1', line4 = '0', of_fax = '', prn_left = 0");
    StoreDocument(2, "IV012000901", {Line(1, 10, 0, 7, "A", "", "second"), Line(1, 10, 0, 7, "B", "first"),
                                     Line(1, 10, 0, 7, "C")});
    auto layout = Layout(TLayoutId::PrnDO8, "IV012000901", 2);
    const report::Page& page = layout->Report().Pages().pages[0];
    EXPECT_EQ(TextOf(page, "QRLabel22"), QStringLiteral(" Tel. 02-000-0000 Email : shop@example.com"));
    EXPECT_FALSE(Shown(page, "QRImage1"));
    EXPECT_NEAR(page.Find(QStringLiteral("QRLabel20"))->rect.left, 2.6, 0.05);
    // Three, two and one rows.
    const auto details = page.BandsOf(report::BandKind::Detail);
    ASSERT_EQ(details.size(), 3u);
    EXPECT_NEAR(details[0]->rect.height, 18.3, 0.05);
    EXPECT_NEAR(details[1]->rect.height, 13.5, 0.05);
    EXPECT_NEAR(details[2]->rect.height, 6.6, 0.05);
    EXPECT_EQ(page.FindAll(QStringLiteral("QRLabel40")).size(), 2u);  // the first row's is empty, shown
    EXPECT_EQ(page.FindAll(QStringLiteral("QRLabel41")).size(), 1u);

    Settings("line4 = '1', of_tel = ''");
    layout->Prepare();
    const report::Page& withLogo = layout->Report().Pages().pages[0];
    EXPECT_TRUE(Shown(withLogo, "QRImage1"));
    EXPECT_NEAR(withLogo.Find(QStringLiteral("QRLabel20"))->rect.left, 22.2, 0.05);
    EXPECT_EQ(TextOf(withLogo, "QRLabel22"), QStringLiteral(" Email : shop@example.com"));
}

TEST_F(Layouts, PurchaseOrderAndQuotationMembers) {
    Settings("line1 = '1', type_vat = '1'");
    StoreDocument(3, "PO013000901", {Line(2, 100, 0, 0), Line(1, 50, 10, 0)}, 15, 0, "00001");
    StoreDocument(4, "PO014000901", {Line(2, 100, 0, 7), Line(1, 50, 10, 7)}, 0, 0, "00001");
    StoreDocument(5, "TORD5000901", {Line(1, 10, 0, 0)}, 0, 0, "00001");
    StoreDocument(8, "TQUO8000901", {Line(1, 10, 0, 7)}, 0, 0, "00002");
    {
        auto l = Layout(TLayoutId::PrnDI8, "PO013000901", 3);
        const report::Page& p = l->Report().Pages().pages[0];
        EXPECT_EQ(TextOf(p, "QRLabel1"), U("ใบนำเข้า"));
        EXPECT_EQ(TextOf(p, "QRLabel27"), QString());
        EXPECT_EQ(TextOf(p, "QRLabel29"), QString());
        EXPECT_FALSE(Shown(p, "QRDBText13"));
        EXPECT_EQ(TextOf(p, "QRLabel53"), QStringLiteral("230.00"));
        EXPECT_TRUE(Shown(p, "QRLabel44"));  // the sender signs a goods-received note
    }
    {
        auto l = Layout(TLayoutId::PrnDI8, "PO014000901", 4);
        const report::Page& p = l->Report().Pages().pages[0];
        EXPECT_EQ(TextOf(p, "QRLabel29"), U("ภาษี [VAT]"));
        EXPECT_TRUE(Shown(p, "QRDBText13") && Shown(p, "QRLabel26"));
        EXPECT_EQ(TextOf(p, "QRLabel56"), QStringLiteral("228.97"));
        EXPECT_EQ(TextOf(p, "QRLabel53"), QStringLiteral("245.00"));
        EXPECT_EQ(TextOf(p, "QRDBText1"), QStringLiteral("00001"));
    }
    {
        auto l = Layout(TLayoutId::PrnORD3, "TORD5000901", 5);
        const report::Page& p = l->Report().Pages().pages[0];
        EXPECT_EQ(TextOf(p, "QRLabel48"), U("*** จัดส่งสินค้าตามรายการข้างบนนี้"));
        EXPECT_EQ(TextOf(p, "QRLabel25"), U("ผู้สั่งซื้อ"));
        EXPECT_EQ(TextOf(p, "QRLabel44"), QString());
        EXPECT_TRUE(Shown(p, "QRShape5") && Shown(p, "QRShape2"));
        EXPECT_FALSE(Shown(p, "QRShape11") || Shown(p, "QRShape15"));
    }
    {
        auto l = Layout(TLayoutId::PrnQUO3, "TQUO8000901", 8);
        const report::Page& p = l->Report().Pages().pages[0];
        EXPECT_EQ(TextOf(p, "QRLabel1"), U("ใบเสนอราคา"));
        EXPECT_EQ(TextOf(p, "QRLabel48"), QString());
        EXPECT_EQ(TextOf(p, "QRLabel25"), U("ผู้เสนอราคา"));
        EXPECT_EQ(TextOf(p, "QRLabel58"), U("ผู้จัดการ"));
        EXPECT_EQ(TextOf(p, "QRDBText2"), U("บริษัท ทดสอบ จำกัด"));
        EXPECT_FALSE(TextOf(p, "QRLabel13").isEmpty()) << "the party comes from the customers";
    }
}

// Lines that fill more than one page continue on the next; the totals print on the last only.
TEST_F(Layouts, LinesContinueOnASecondPage) {
    Settings("line1 = '1'");
    std::vector<docs::TLineRow> lines;
    for (int i = 0; i < 40; ++i) lines.push_back(Line(1, 10, 0, 7));
    StoreDocument(2, "IV012000950", lines);
    for (TLayoutId id : {TLayoutId::PrnDO8, TLayoutId::PrnDO2, TLayoutId::PrnDO4s}) {
        SCOPED_TRACE(prn::Layout(id).Name);
        auto layout = Layout(id, "IV012000950", 2);
        const report::PageModel& m = layout->Report().Pages();
        ASSERT_GE(m.PageCount(), 2);
        size_t details = 0;
        for (const report::Page& p : m.pages) {
            details += p.BandsOf(report::BandKind::Detail).size();
            const bool last = &p == &m.pages.back();
            EXPECT_TRUE(p.FindBand(QStringLiteral("QRBand1"))) << "a footer on page " << p.number;
            EXPECT_EQ(TextOf(p, "QRLabel53"), last ? QStringLiteral("428.00") : QString()) << "page " << p.number;
            EXPECT_EQ(TextOf(p, "QRLabel56"), last ? QStringLiteral("400.00") : QString());
        }
        EXPECT_EQ(details, 40u);
        // Printing again gives the same pages.
        EXPECT_EQ(layout->Prepare().PageCount(), m.PageCount());
    }
}

// A document that does not exist prints an empty header and zero totals.
TEST_F(Layouts, UnknownNumberPrintsZeros) {
    auto layout = Layout(TLayoutId::PrnDO8, "NONE0000000", 2);
    const report::Page& page = layout->Report().Pages().pages[0];
    EXPECT_EQ(TextOf(page, "QRLabel53"), QStringLiteral("0.00"));
    EXPECT_EQ(TextOf(page, "QRDBText2"), QString());
    EXPECT_TRUE(page.BandsOf(report::BandKind::Detail).empty());
}

// The assorted form lists the lines by AUTO; the other half-page layouts keep the engine's order.
TEST_F(Layouts, AssortedFormOrdersLinesByAuto) {
    StoreDocument(1, "IV011000960", {Line(1, 1, 0, 0, "A"), Line(1, 1, 0, 0, "B"), Line(1, 1, 0, 0, "C")});
    TKVXQuery q;
    q.SetDatabaseName("checker");
    q.SetSQLText("update invoice1 set auto = 100000 where inv_no = 'IV011000960' and pro_name = 'A'");
    q.ExecSQL();
    auto names = [this](TLayoutId id) {
        auto layout = Layout(id, "IV011000960", 1);
        QString out;
        for (const report::PageItem* i : layout->Report().Pages().pages[0].FindAll(QStringLiteral("QRLabel17")))
            out += i->text.trimmed();
        return out;
    };
    EXPECT_EQ(names(TLayoutId::PrnDO55form), QStringLiteral("BCA"));
    // The engine's order without ORDER BY is whatever the table gives; only the form promises one.
    EXPECT_EQ(names(TLayoutId::PrnDO9s).size(), 3);
}

// The line-number Letter layout reads the bill discount with the lines: without lines it has none.
TEST_F(Layouts, BillDiscountWithoutLines) {
    StoreDocument(1, "IV011000970", {}, 15);
    EXPECT_EQ(TextOf(Layout(TLayoutId::PrnDO8, "IV011000970", 1)->Report().Pages().pages[0], "QRLabel53"),
              QStringLiteral("-15.00"));
    EXPECT_EQ(TextOf(Layout(TLayoutId::PrnDO9, "IV011000970", 1)->Report().Pages().pages[0], "QRLabel53"),
              QStringLiteral("0.00"));
}

// Every layout for a demonstration document, as pictures for review, and one tax invoice as PDF.
TEST_F(Layouts, PicturesOfEveryLayout) {
    Settings("line1 = '1', line4 = '1'");
    for (const prn::TLayoutInfo& info : prn::Layouts()) {
        SCOPED_TRACE(info.Name);
        int mode = 2;
        std::string no = "IV012000001";
        if (info.Id == TLayoutId::PrnDI8) mode = 4, no = "PO014000001";
        if (info.Id == TLayoutId::PrnQUO3) mode = 8, no = "TQUO8000001";
        if (info.Id == TLayoutId::PrnORD3) {
            mode = 6, no = "TORD6000001";
            StoreDocument(6, no, {Line(20, 150, 0, 7, "ข้าวหอมมะลิ 5 กก."), Line(48, 22, 5, 7, "น้ำปลาแท้ 700 มล.")});
        }
        auto layout = Layout(info.Id, no, mode, 1);
        const report::PageModel& m = layout->Report().Pages();
        ASSERT_EQ(m.PageCount(), 1);
        const QString file = QStringLiteral(QUOR_PNG_DIR "/%1.png").arg(QString::fromLatin1(info.Name));
        QString error;
        ASSERT_TRUE(report::WritePng(m, 0, file, 120, &error)) << error.toStdString();
        EXPECT_FALSE(TextOf(m.pages[0], "QRLabel53").isEmpty());
        // The grand total agrees with the screens' totals of the stored lines.
        const fw::Currency grand =
            info.Design == prn::TDesign::CreditNote ? layout->CreditTotals().Net : layout->Totals().Grand;
        EXPECT_EQ(TextOf(m.pages[0], "QRLabel53"), report::FormatFloat(QStringLiteral("##,###,##0.00"), grand.ToDouble()));
    }
}

TEST_F(Layouts, TaxInvoicePdfText) {
    Settings("line1 = '1'");
    auto layout = Layout(TLayoutId::PrnDO8, "IV012000001", 2);
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("invoice.pdf"));
    ASSERT_TRUE(layout->Report().ExportPdf(pdf));
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (tool.isEmpty()) GTEST_SKIP() << "pdftotext is not installed";
    QProcess p;
    p.start(tool, {pdf, QStringLiteral("-")});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QStringLiteral("IV01-2-000001"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("2,686.98"))) << text.toStdString();
}

} // namespace
