// The bill and receipt layouts printed from the billing windows' snapshots on a fresh
// demonstration folder: the bill number cut from its key, totals handed over as currency and
// printed with their words, the business header from the settings row, the month titles, the
// list amounts without a leading zero. A picture of each layout is kept under build/png/billing.
#include "BillFixture.h"

#include "app/billing/CustomerBilling.h"
#include "app/billing/SupplierBills.h"
#include "app/printing/PrnBill.h"
#include "app/shell/tolvifunc.h"
#include "engine/components/query/KVXQuery.h"
#include "platform/report/Render.h"

#include <QDir>

namespace {

using namespace billtest;
using prn::TBillLayout;
using prn::TBillLayoutId;

QString TextOf(const report::Page& page, const char* name) {
    const report::PageItem* item = page.Find(QString::fromLatin1(name));
    return item ? item->text : QStringLiteral("<absent>");
}

std::vector<QString> TextsOf(const report::Page& page, const char* name) {
    std::vector<QString> out;
    for (const report::PageItem* i : page.FindAll(QString::fromLatin1(name))) out.push_back(i->text);
    return out;
}

class BillLayouts : public BillFixture {
protected:
    BillLayouts() { QDir().mkpath(QStringLiteral(QUOR_PNG_DIR)); }

    void Settings(const std::string& assignments) {
        TKVXQuery q;
        q.SetDatabaseName(Checker().DatabaseName());
        q.SetSQLText("update veltasys set " + assignments);
        q.ExecSQL();
    }

    // The customer bills of April 2553 loaded as the window loads them.
    std::unique_ptr<billing::TCustomerBilling> LoadedCustomerBills() {
        CustomerBills();
        auto bills = std::make_unique<billing::TCustomerBilling>(WindowDb());
        bills->RangeStart = "01/04/2553";
        bills->RangeEnd = "30/04/2553";
        bills->Kind = 1;
        bills->StatusFilter = 0;
        if (!bills->LoadBills()) throw std::logic_error("no bills");
        return bills;
    }

    static void Picture(TBillLayout& layout, const char* file) {
        QString error;
        ASSERT_TRUE(report::WritePng(layout.Report().Pages(), 0, QStringLiteral(QUOR_PNG_DIR "/") + QString::fromLatin1(file),
                                     120, &error))
            << error.toStdString();
    }
};

TEST(BillTexts, KeysAndMonths) {
    EXPECT_EQ(prn::HyphenatedBillKey(QStringLiteral("05304200012")), QStringLiteral("0-53-04-2-00012"));
    EXPECT_EQ(prn::HyphenatedBillKey(QStringLiteral("0530")), QStringLiteral("0-53-0--"));  // a short key: what it has
    const char* names[] = {"มกราคม",  "กุมภาพันธ์", "มีนาคม",  "เมษายน",  "พฤษภาคม", "มิถุนายน",
                           "กรกฎาคม", "สิงหาคม",  "กันยายน", "ตุลาคม", "พฤศจิกายน", "ธันวาคม"};
    for (int m = 1; m <= 12; ++m)
        EXPECT_EQ(prn::ThaiMonthName(QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0'))), U(names[m - 1])) << m;
    for (const char* other : {"13", "00", "1", "ab", ""}) EXPECT_EQ(prn::ThaiMonthName(QString::fromLatin1(other)), U("ธันวาคม"));
    EXPECT_EQ(prn::BillMonthTitle(QStringLiteral("05304200012")), U("เดือน เมษายน พ.ศ. 2553"));
}

// The billing note and the receipt of customer 00012's bill: the number cut from the key, each
// document as stored and numbered, the total handed over as currency with its words, the business
// header; the receipt with the customer's address and the settings' margins.
TEST_F(BillLayouts, BillingNoteAndReceipt) {
    Settings("of_name = '  Quorvant Shop  ', of_add1 = '1 Road', of_add2 = '', of_add4 = 'Bangkok', of_zip = '10110', "
             "of_tel = '02-111', of_fax = '', of_email = 'a@b.th', prn_top = 5, prn_left = 7");
    auto bills = LoadedCustomerBills();
    bills->PrepareReceiptAddress();
    const QString words = QLatin1Char('<') + U("หนึ่งพันสามร้อยห้าสิบบาทสี่สิบเก้าสตางค์") + QLatin1Char('>');
    EXPECT_EQ(prn::AmountInWords(bills->BillTotal), words);

    TBillLayout note(TBillLayoutId::PrnBill1, bills->BillSnapshot());
    const report::PageModel& m = note.Prepare();
    ASSERT_EQ(m.PageCount(), 1);
    const report::Page& p = m.pages[0];
    EXPECT_EQ(TextOf(p, "QRLabel1"), U("ใบวางบิล"));
    EXPECT_EQ(TextOf(p, "QRLabel22"), QStringLiteral("0-53-04-2-00012"));
    EXPECT_EQ(TextOf(p, "QRLabel3"), QStringLiteral("Quorvant Shop "));
    EXPECT_EQ(TextOf(p, "QRLabel14"), QStringLiteral("Quorvant Shop "));
    EXPECT_EQ(TextOf(p, "QRLabel4"), QStringLiteral("1 Road Bangkok 10110"));
    EXPECT_EQ(TextOf(p, "QRLabel5"), QStringLiteral(" Tel. 02-111 Email : a@b.th"));
    EXPECT_EQ(TextOf(p, "QRLabel6"), U("ลูกค้า 00012"));
    EXPECT_EQ(TextsOf(p, "QRDBText1"), (std::vector<QString>{"BL012000001", "BL012000002", "BL012000003"}));
    EXPECT_EQ(TextsOf(p, "QRExpr1"), (std::vector<QString>{"1", "2", "3"}));
    EXPECT_EQ(TextsOf(p, "QRDBText4"), (std::vector<QString>{"1,000.00", "250.50", "99.99"}));
    EXPECT_EQ(TextOf(p, "QRLabel19"), QStringLiteral("1,350.49"));
    EXPECT_EQ(TextOf(p, "QRLabel26"), words);
    // The captions print once, on the first page.
    EXPECT_EQ(TextOf(p, "QRLabel13"), U("เลขที่ใบส่งของ"));
    Picture(note, "TprnBill1.png");

    TBillLayout receipt(TBillLayoutId::Receipt, bills->BillSnapshot());
    const report::PageModel& r = receipt.Prepare();
    const report::Page& q = r.pages[0];
    EXPECT_EQ(TextOf(q, "QRLabel1"), U("ใบเสร็จรับเงิน"));
    EXPECT_EQ(TextOf(q, "QRLabel22"), QStringLiteral("0-53-04-2-00012"));
    EXPECT_EQ(TextOf(q, "QRLabel14"), QStringLiteral("ADD1 ADD4 10110"));
    EXPECT_EQ(TextOf(q, "QRLabel34"), QStringLiteral("1,350.49"));
    EXPECT_EQ(TextOf(q, "QRLabel26"), words);
    EXPECT_DOUBLE_EQ(receipt.Report().page.topMargin, 5);
    EXPECT_DOUBLE_EQ(receipt.Report().page.leftMargin, 7);
    EXPECT_DOUBLE_EQ(note.Report().page.topMargin, 9.906);
    Picture(receipt, "TReceipt.png");
}

// The contact line of the bill headers by what the business has.
TEST_F(BillLayouts, ContactLineVariants) {
    struct Case {
        const char* tel;
        const char* fax;
        const char* email;
        const char* line;
    };
    for (const Case& c : {Case{"02-1", "", "", " Tel. 02-1"}, Case{"", "02-2", "", " Fax. 02-2"}, Case{"", "", "", ""},
                          Case{" 02-1 ", "02-2", "x@y", " Tel. 02-1 Fax. 02-2 Email : x@y"}}) {
        TBillLayout note(TBillLayoutId::PrnBill1, {});
        note.SetSettings({{"OF_TEL", QString::fromLatin1(c.tel)}, {"OF_FAX", QString::fromLatin1(c.fax)},
                          {"OF_EMAIL", QString::fromLatin1(c.email)}});
        const report::PageModel& m = note.Prepare();
        EXPECT_EQ(TextOf(m.pages[0], "QRLabel5"), QString::fromLatin1(c.line));
    }
}

// The two bill lists: every row numbered from 1 with its key, name and amount ("###,###,###.00":
// half a baht prints ".50"), the month title of the current row and the list's total.
TEST_F(BillLayouts, BillLists) {
    auto bills = LoadedCustomerBills();
    prn::TBillSnapshot s = bills->ListSnapshot();
    s.List.push_back({QStringLiteral("05304200014"), U("ครึ่งบาท"), 0.5});
    TBillLayout list(TBillLayoutId::BillRE, s);
    const report::Page& p = list.Prepare().pages[0];
    EXPECT_EQ(TextOf(p, "QRLabel1"), U("รายงานการ วางบิล"));
    EXPECT_EQ(TextOf(p, "QRLabel9"), U("เดือน เมษายน พ.ศ. 2553"));
    EXPECT_EQ(TextsOf(p, "QRSysData1"), (std::vector<QString>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(TextsOf(p, "QRDBText3"), (std::vector<QString>{"1,000.00", "250.50", "500.00", "10.00", ".50"}));
    EXPECT_EQ(TextOf(p, "QRLabel11"), QStringLiteral("1,760.50"));
    EXPECT_EQ(TextOf(p, "QRLabel4"), U("ชื่อลูกค้า"));
    Picture(list, "TrBillRE.png");

    // A current key of December, or of no month at all, titles "ธันวาคม".
    s.CurrentKey = QStringLiteral("05312200012");
    TBillLayout december(TBillLayoutId::BillRE, s);
    EXPECT_EQ(TextOf(december.Prepare().pages[0], "QRLabel9"), U("เดือน ธันวาคม พ.ศ. 2553"));

    // The supplier list from the supplier window's snapshot: the computed supplier name.
    Doc(4, "PB014000001", "05/04/2569", "00001", 1200.125);
    Doc(4, "PB014000002", "25/04/2569", "00001", 300.00);
    billing::TSupplierBills supplier(WindowDb());
    supplier.Month = QStringLiteral("04");
    supplier.Year = QStringLiteral("2569");
    supplier.Kind = 1;
    ASSERT_TRUE(supplier.LoadBills());
    TBillLayout plist(TBillLayoutId::Pbill1, supplier.ListSnapshot());
    const report::Page& q = plist.Prepare().pages[0];
    EXPECT_EQ(TextOf(q, "QRLabel1"), U("รายงานรับ วางบิล"));
    EXPECT_EQ(TextOf(q, "QRLabel4"), U("ชื่อผู้ขาย"));
    EXPECT_EQ(TextOf(q, "QRLabel9"), U("เดือน เมษายน พ.ศ. 2569"));
    EXPECT_EQ(TextsOf(q, "QRDBText1"), std::vector<QString>{"06904400001"});
    EXPECT_EQ(TextsOf(q, "QRDBText2"), std::vector<QString>{U("บริษัท ไทยอาหารภัณฑ์ จำกัด")});
    EXPECT_EQ(TextOf(q, "QRLabel11"), QStringLiteral("1,500.13"));
    Picture(plist, "TrPbill1.png");
}

} // namespace
