// Customer billing and supplier bills on a fresh demonstration folder: bills grouped by due date,
// kind and party with their documents, totals as currency, the money status of a whole bill in one
// transaction (checked through a second connection), refused input, and both windows opened from
// the menu offscreen, whose pictures are kept under build/png/billing.
#include "BillFixture.h"

#include "app/billing/CustomerBilling.h"
#include "app/billing/PaymentPanel.h"
#include "app/billing/SupplierBills.h"
#include "app/billing/cP_Bill.h"
#include "app/billing/cR_Bill.h"
#include "app/printing/PrnBill.h"
#include "platform/fw/Fields.h"
#include "platform/report/Preview.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/DateTimePicker.h"
#include "platform/ui/DBGrid.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <vector>

namespace {

using namespace billtest;

class Billing : public BillFixture {};

std::vector<std::string> Column(TKVXQuery& q, const char* field) {
    std::vector<std::string> out;
    const fw::TBookmark at = q.GetBookmark();
    for (q.First(); !q.Eof(); q.Next()) out.push_back(q.FieldByName(field)->AsString());
    q.GotoBookmark(at);
    return out;
}

// Moves the list to its first row whose field equals the value.
void MoveTo(TKVXQuery& q, const char* field, const std::string& value) {
    for (q.First(); !q.Eof(); q.Next())
        if (q.FieldByName(field)->AsString() == value) return;
    throw std::logic_error("no row " + value);
}

// The bills of a range, kind and status: one row per document (FG_BILL not tested), the documents
// of the bill under the cursor (its key, in the range, FG_BILL not 1, whatever their status), and
// the totals of both as currency, each amount rounded to two decimals first.
TEST_F(Billing, CustomerBillsAreGroupedByDueDateKindAndParty) {
    CustomerBills();
    billing::TCustomerBilling bills(WindowDb());
    bills.RangeStart = "01/04/2553";
    bills.RangeEnd = "30/04/2553";
    bills.Kind = 1;
    bills.StatusFilter = 0;
    ASSERT_TRUE(bills.LoadBills());

    // The list, brute force from the fixture: kind 2, due in April, status 0, by customer.
    EXPECT_EQ(Column(bills.BillList(), "P_BILL"),
              (std::vector<std::string>{"05304200012", "05304200012", "05304200012", "05304200013"}));
    EXPECT_EQ(bills.BillListTotal, fw::Currency::FromScaled(17605000));  // 1000 + 250.50 + 500 + 10.00
    EXPECT_EQ(bills.CurrentKey(), QStringLiteral("05304200012"));
    EXPECT_EQ(Column(bills.Documents(), "INV_NO"),
              (std::vector<std::string>{"BL012000001", "BL012000002", "BL012000003"}));
    EXPECT_EQ(bills.BillTotal, fw::Currency::FromScaled(13504900));

    // Any row of a bill gives the same documents; another customer's row gives its bill.
    bills.BillList().Next();
    bills.CurrentRowChanged();
    EXPECT_EQ(bills.Documents().RecordCount(), 3);
    MoveTo(bills.BillList(), "P_BILL", "05304200013");
    bills.CurrentRowChanged();
    EXPECT_EQ(Column(bills.Documents(), "INV_NO"), std::vector<std::string>{"BL012000007"});
    EXPECT_EQ(bills.BillTotal, fw::Currency::FromScaled(100000));  // 10.004 rounded to 10.00
    EXPECT_EQ(bills.CurrentName(), U("ลูกค้า 00013"));

    // The other kind: the delivery note alone.
    bills.Kind = 0;
    ASSERT_TRUE(bills.LoadBills());
    EXPECT_EQ(Column(bills.BillList(), "P_BILL"), std::vector<std::string>{"05304100012"});
    // No status chosen: nothing listed, total 0 (and no message: the list is simply empty).
    bills.StatusFilter = -1;
    EXPECT_TRUE(bills.LoadBills());
    EXPECT_FALSE(bills.HasBills());
    EXPECT_FALSE(bills.HasDocuments());
    EXPECT_EQ(bills.BillListTotal, fw::Currency());
    EXPECT_TRUE(dialogs.Records().empty()) << dialogs.Texts().join(QStringLiteral(" | ")).toStdString();
}

// The status of every document of the bill in one transaction: a failure after the first update
// leaves every document as it was; the save then sets all three, the document kept out of the
// bill keeping its status.
TEST_F(Billing, TheBillStatusIsSavedForTheWholeBillOrNotAtAll) {
    CustomerBills();
    billing::TCustomerBilling bills(WindowDb());
    bills.RangeStart = "01/04/2553";
    bills.RangeEnd = "30/04/2553";
    bills.Kind = 1;
    bills.StatusFilter = 0;
    ASSERT_TRUE(bills.LoadBills());
    bills.EditStatus();
    ASSERT_TRUE(bills.Money.Editing());
    EXPECT_EQ(bills.Money.Status, 0);
    bills.Money.Status = 1;
    bills.Money.OnDocumentWritten = [](size_t i) {
        if (i == 1) throw std::runtime_error("the disk went away");
    };
    EXPECT_FALSE(bills.SaveStatus());
    EXPECT_EQ(dialogs.Texts(), QStringList{U("ขณะนี้ ไม่สามารถบันทึกข้อมูลได้ ")});
    EXPECT_TRUE(bills.Money.Editing());
    EXPECT_FALSE(WindowDb().InTransaction());
    const std::map<std::string, int> before = {
        {"BL012000001", 0}, {"BL012000002", 0}, {"BL012000003", 2}, {"BL012000004", 0}, {"BL012000007", 0}};
    for (const auto& [no, status] : before) EXPECT_EQ(FgOk("invoice", no), status) << no;

    bills.Money.OnDocumentWritten = nullptr;
    ASSERT_TRUE(bills.SaveStatus());
    EXPECT_FALSE(bills.Money.Editing());
    for (const char* no : {"BL012000001", "BL012000002", "BL012000003"}) EXPECT_EQ(FgOk("invoice", no), 1) << no;
    EXPECT_EQ(FgOk("invoice", "BL012000004"), 0);
    EXPECT_EQ(FgOk("invoice", "BL012000007"), 0);
    // The documents shown again with their new status.
    EXPECT_EQ(Column(bills.Documents(), "FG_OK"), (std::vector<std::string>{"1", "1", "1"}));
}

// Refused input: a date that does not exist runs nothing; letters in an amount or an impossible
// cheque date save nothing; each with its routine's message.
TEST_F(Billing, BadInputShowsItsMessageAndSavesNothing) {
    CustomerBills();
    billing::TCustomerBilling bills(WindowDb());
    bills.RangeStart = "31/02/2553";
    bills.RangeEnd = "30/04/2553";
    bills.StatusFilter = 0;
    EXPECT_FALSE(bills.LoadBills());
    EXPECT_FALSE(bills.BillList().Active());
    EXPECT_EQ(dialogs.Texts(), QStringList{U("ข้ อ ม ู ล วัน เดือน ปี ผิด ต้องตรวจสอบทันที")});

    bills.RangeStart = "01/04/2553";
    bills.Kind = 1;
    ASSERT_TRUE(bills.LoadBills());
    struct Case {
        const char* cash;
        const char* cheque;
        const char* chequeDate;
        const char* message;
    };
    const Case cases[] = {{"12a", "", "", "ตัวเลข...ไม่ถูกต้อง "},
                          {"", "1,000", "", "ตัวเลข...ไม่ถูกต้อง "},
                          {"100", "", "30/02/2553", "ข้ อ ม ู ล วัน เดือน ปี ผิด ต้องตรวจสอบทันที"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cash + std::string("|") + c.cheque + "|" + c.chequeDate);
        dialogs.Clear();
        bills.EditStatus();
        bills.Money.Status = 2;
        bills.Money.Payment = {U(c.cash), U(c.cheque), {}, {}, {}, U(c.chequeDate)};
        EXPECT_FALSE(bills.SaveStatus());
        EXPECT_EQ(dialogs.Texts(), QStringList{U(c.message)});
        EXPECT_EQ(FgOk("invoice", "BL012000001"), 0);
        EXPECT_EQ(FgOk("invoice", "BL012000002"), 0);
    }
    // The same boxes well filled: saved.
    bills.Money.Payment = {U("1350.49"), U(""), {}, {}, {}, U("15/04/2553")};
    EXPECT_TRUE(bills.SaveStatus());
    EXPECT_EQ(FgOk("invoice", "BL012000002"), 2);
}

// The receipt's address, the end of the range for a chosen start, and the snapshot handed to the
// layouts: the bill's documents, key, name and total as currency.
TEST_F(Billing, ReceiptAddressRangeEndAndSnapshots) {
    CustomerBills();
    EXPECT_EQ(billing::TCustomerBilling::MonthEndOf("10/02/2567"), "29/02/2567");
    EXPECT_EQ(billing::TCustomerBilling::MonthEndOf("03/04/2553"), "30/04/2553");
    billing::TCustomerBilling bills(WindowDb());
    bills.RangeStart = "01/04/2553";
    bills.RangeEnd = "30/04/2553";
    bills.Kind = 1;
    bills.StatusFilter = 0;
    ASSERT_TRUE(bills.LoadBills());
    bills.PrepareReceiptAddress();
    EXPECT_EQ(bills.ReceiptAddress, QStringLiteral("ADD1 ADD4 10110"));
    const prn::TBillSnapshot s = bills.BillSnapshot();
    EXPECT_EQ(s.CurrentKey, QStringLiteral("05304200012"));
    EXPECT_EQ(s.Total, fw::Currency::FromScaled(13504900));
    ASSERT_EQ(s.Documents.size(), 3u);
    EXPECT_EQ(s.Documents[1].InvNo, QStringLiteral("BL012000002"));
    EXPECT_EQ(s.Documents[1].DueDate, QStringLiteral("20/04/2553"));
    EXPECT_DOUBLE_EQ(s.Documents[1].SumTotal, 250.50);
    EXPECT_EQ(s.Address, QStringLiteral("ADD1 ADD4 10110"));
    const prn::TBillSnapshot list = bills.ListSnapshot();
    EXPECT_EQ(list.List.size(), 4u);
    EXPECT_EQ(list.Total, fw::Currency::FromScaled(17605000));
    // The snapshots leave the lists where they were.
    EXPECT_EQ(bills.Documents().RecNo(), 1);
    MoveTo(bills.BillList(), "P_BILL", "05304200013");
    bills.CurrentRowChanged();
    bills.PrepareReceiptAddress();
    EXPECT_EQ(bills.ReceiptAddress, U("99 ถนนหนึ่ง แขวงสอง"));
}

// The supplier bills of a month: one row per key and supplier with the sum of its documents
// (FG_BILL 1 included), the supplier's name computed per row (empty when unknown), the documents
// of the bill under the cursor without FG_BILL 1, and the exact currency total.
TEST_F(Billing, SupplierBillsOfAMonthWithTheSuppliersName) {
    Checker();
    Doc(4, "PB014000001", "05/04/2569", "00001", 1200.125);
    Doc(4, "PB014000002", "25/04/2569", "00001", 300.00);
    Doc(4, "PB014000003", "26/04/2569", "00001", 50.00, 0, 1);
    Doc(3, "PB013000004", "10/04/2569", "00001", 77.00);
    Doc(4, "PB014000005", "11/04/2569", "00099", 20.00);
    Doc(4, "PB014000006", "11/05/2569", "00001", 5.00);
    billing::TSupplierBills bills(WindowDb());
    bills.Month = QStringLiteral("04");
    bills.Year = QStringLiteral("2569");
    bills.Kind = 1;
    EXPECT_EQ(bills.MonthKey(), "6904");
    ASSERT_TRUE(bills.LoadBills());
    TKVXQuery& list = bills.BillList();
    EXPECT_EQ(Column(list, "P_BILL"), (std::vector<std::string>{"06904400001", "06904400099"}));
    EXPECT_EQ(Column(list, "MCUSTNAME"), (std::vector<std::string>{T("บริษัท ไทยอาหารภัณฑ์ จำกัด"), ""}));
    list.First();
    EXPECT_DOUBLE_EQ(list.FieldByName("S_TOTAL")->AsFloat(), 1550.125);
    EXPECT_EQ(bills.SupplierBillListTotal, fw::Currency::FromScaled(15701250));
    EXPECT_EQ(Column(bills.Documents(), "INV_NO"), (std::vector<std::string>{"PB014000001", "PB014000002"}));
    // The other kind is another bill.
    bills.Kind = 0;
    ASSERT_TRUE(bills.LoadBills());
    EXPECT_EQ(Column(bills.BillList(), "P_BILL"), std::vector<std::string>{"06904300001"});
    EXPECT_TRUE(dialogs.Records().empty());

    // Its status, for the whole bill but the document kept out of it.
    bills.Kind = 1;
    ASSERT_TRUE(bills.LoadBills());
    bills.EditStatus();
    bills.Money.Status = 1;
    ASSERT_TRUE(bills.SaveStatus());
    EXPECT_EQ(FgOk("order0", "PB014000001"), 1);
    EXPECT_EQ(FgOk("order0", "PB014000002"), 1);
    EXPECT_EQ(FgOk("order0", "PB014000003"), 0);
    EXPECT_EQ(FgOk("order0", "PB014000005"), 0);
}

// A month without bills, a month outside 01-12, letters in the month or year: "no bills", an
// empty list, a zero total, and no statement run with the bad text.
TEST_F(Billing, AMonthWithoutBillsGivesTheMessage) {
    Checker();
    Doc(4, "PB014000001", "05/04/2569", "00001", 10.00);
    billing::TSupplierBills bills(WindowDb());
    bills.Kind = 1;
    struct Case {
        const char* month;
        const char* year;
    };
    for (const Case& c : {Case{"05", "2569"}, Case{"13", "2569"}, Case{"00", "2569"}, Case{"ab", "2569"},
                          Case{"04", "25x9"}, Case{"4'", "2569"}, Case{"4", "2569"}}) {
        SCOPED_TRACE(c.month + std::string(" ") + c.year);
        dialogs.Clear();
        bills.Month = QString::fromLatin1(c.month);
        bills.Year = QString::fromLatin1(c.year);
        EXPECT_FALSE(bills.LoadBills());
        EXPECT_EQ(dialogs.Texts(), QStringList{U("ไม่พบข้อมูลการรับวางบิลนี้..")});
        EXPECT_FALSE(bills.HasBills());
        EXPECT_EQ(bills.SupplierBillListTotal, fw::Currency());
    }
    bills.Month = QStringLiteral("04");
    bills.Year = QStringLiteral("2569");
    EXPECT_TRUE(bills.LoadBills());
}

// ---- the windows, offscreen in the program -------------------------------------------------------

class BillingWindows : public BillFixture {
protected:
    void SetUp() override {
        Start();
        main->showNormal();
        main->setGeometry(QRect(0, 0, 1024, 768));
        uitest::ShowActive(*main);
        main->ApplyUserRights(1);
        QDir().mkpath(QStringLiteral(QUOR_PNG_DIR));
    }
    template <class W>
    W& Pick(const char* item) {
        ShellFixture::Pick(item);
        W* w = Newest<W>();
        if (!w) throw std::logic_error(std::string("no window from ") + item);
        QApplication::processEvents();
        return *w;
    }
    template <class W = QWidget>
    static W& Find(QWidget& form, const char* name) {
        return ui::Control<W>(&form, QString::fromLatin1(name));
    }
    static void Click(QWidget& form, const char* name) { Find<QAbstractButton>(form, name).click(); }

    // The window inside the frame, its layout not squeezed, every button inside it; then its
    // picture with the program around it.
    void ExpectFitsAndPicture(ui::TForm& form, const char* file) {
        QApplication::processEvents();
        QMdiSubWindow* sub = form.SubWindow();
        ASSERT_NE(sub, nullptr);
        QWidget* viewport = main->MdiArea()->viewport();
        const QRect area(viewport->mapTo(main.get(), QPoint(0, 0)), viewport->size());
        const QRect window(sub->mapTo(main.get(), QPoint(0, 0)), sub->size());
        EXPECT_TRUE(area.contains(window)) << window.width() << "x" << window.height();
        EXPECT_GE(form.width(), form.minimumSizeHint().width());
        EXPECT_GE(form.height(), form.minimumSizeHint().height());
        // Centred in the frame.
        EXPECT_LE(std::abs(window.center().x() - area.center().x()), 1);
        EXPECT_LE(std::abs(window.center().y() - area.center().y()), 1);
        for (QAbstractButton* b : form.findChildren<QAbstractButton*>()) {
            if (!b->isVisibleTo(&form) || b->inherits("QRadioButton")) continue;
            EXPECT_TRUE(form.rect().contains(QRect(b->mapTo(&form, QPoint(0, 0)), b->size()))) << b->text().toStdString();
            EXPECT_GE(b->width(), b->minimumSizeHint().width()) << b->text().toStdString();
        }
        const QImage image = main->grab().toImage();
        const QString path = QStringLiteral(QUOR_PNG_DIR "/") + QString::fromLatin1(file);
        ASSERT_TRUE(image.save(path)) << path.toStdString();
    }
};

// The customer billing window from its menu item: a choice before the first activation only sets
// the caption; "ประมวลผล" lists the bills with their totals; the payment panel saves the bill's
// status; the billing note is previewed and frees itself when the preview closes.
TEST_F(BillingWindows, CustomerBillingWindow) {
    CustomerBills();
    TP_Bill2& w = Pick<TP_Bill2>("mmpbill");
    EXPECT_EQ(w.windowTitle(), U("การวางบิล / เก็บเงิน  ประเภทใบส่งของ"));
    EXPECT_FALSE(Find(w, "SpeedButton6").isEnabled());
    EXPECT_FALSE(Find(w, "BitBtn1").isEnabled());
    EXPECT_EQ(w.ListTotalLabel().text(), QStringLiteral("0.00"));
    // A start chosen in the first picker ends the range on its month's last day.
    w.Picker1().SetDateValue(QDate(2024, 2, 10));
    w.Picker1().OnDblClick();
    EXPECT_EQ(w.Picker2().DateValue(), QDate(2024, 2, 29));
    w.Picker1().SetDateValue(QDate(2010, 4, 1));
    w.Picker1().OnCloseUp();
    EXPECT_EQ(w.Picker2().DateValue(), QDate(2010, 4, 30));
    w.KindChoice().SetItemIndex(1);  // activated: reloads (nothing chosen in the filter: empty)
    EXPECT_EQ(w.windowTitle(), U("การวางบิล / เก็บเงิน  ประเภทใบกำกับภาษี"));
    EXPECT_FALSE(w.Logic().HasBills());
    w.StatusFilter().SetItemIndex(0);
    Click(w, "SpeedButton2");
    EXPECT_EQ(w.Logic().BillList().RecordCount(), 4);
    EXPECT_EQ(w.ListTotalLabel().text(), QStringLiteral("1,760.50"));
    EXPECT_EQ(w.BillTotalLabel().text(), QStringLiteral("1,350.49"));
    EXPECT_EQ(w.DocumentGrid().Model()->rowCount(), 3);
    EXPECT_TRUE(Find(w, "SpeedButton6").isEnabled());
    EXPECT_TRUE(Find(w, "BitBtn1").isEnabled());
    EXPECT_FALSE(w.Payment().StatusChoice().isEnabled());
    ExpectFitsAndPicture(w, "TP_Bill2.png");

    // Edit, choose "received", save; Enter runs through the payment boxes to the kind choice.
    Click(w, "BitBtn1");
    EXPECT_TRUE(w.Payment().StatusChoice().isEnabled());
    EXPECT_TRUE(w.Payment().Box(0).hasFocus());
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(w.Payment().Box(i).hasFocus()) << i;
        QTest::keyClick(&w.Payment().Box(i), Qt::Key_Return);
    }
    EXPECT_TRUE(w.KindChoice().isAncestorOf(QApplication::focusWidget()));
    EXPECT_EQ(w.Payment().StatusChoice().ItemIndex(), 0);
    w.Payment().StatusChoice().SetItemIndex(1);
    Click(w, "BitBtn2");
    EXPECT_FALSE(w.Payment().SaveButton().isEnabled());
    EXPECT_TRUE(w.Payment().EditButton().isEnabled());
    for (const char* no : {"BL012000001", "BL012000002", "BL012000003"}) EXPECT_EQ(FgOk("invoice", no), 1) << no;
    EXPECT_EQ(FgOk("invoice", "BL012000004"), 0);

    // Moving in the bill list loads the other customer's bill.
    w.BillGrid().setFocus();
    MoveTo(w.Logic().BillList(), "P_BILL", "05304200013");
    QApplication::processEvents();
    EXPECT_EQ(w.BillTotalLabel().text(), QStringLiteral("10.00"));

    const int live = prn::TBillLayout::LiveCount();
    Click(w, "SpeedButton6");
    EXPECT_EQ(prn::TBillLayout::LiveCount(), live + 1);
    const auto previews = w.findChildren<report::PreviewDialog*>();
    ASSERT_EQ(previews.size(), 1);
    previews.front()->close();
    QApplication::processEvents();
    FreeClosed();
    EXPECT_EQ(prn::TBillLayout::LiveCount(), live);
    EXPECT_TRUE(dialogs.Records().empty()) << dialogs.Texts().join(QStringLiteral(" | ")).toStdString();
    w.Close();
    FreeClosed();
}

// The supplier bills window: a choice before "ประมวลผล" only sets the caption; the month's bills
// with the supplier's name and the total; a month without bills gives the message.
TEST_F(BillingWindows, SupplierBillsWindow) {
    Checker();
    Doc(4, "PB014000001", "05/04/2569", "00001", 1200.125);
    Doc(4, "PB014000002", "25/04/2569", "00001", 300.00);
    TR_Bill& w = Pick<TR_Bill>("mmrbill");
    EXPECT_EQ(w.windowTitle(), U("การรับวางบิล / จ่ายเงิน  ประเภทใบส่งของ"));
    EXPECT_FALSE(Find(w, "BitBtn4").isEnabled());
    w.KindChoice().SetItemIndex(1);
    EXPECT_EQ(w.windowTitle(), U("การรับวางบิล / จ่ายเงิน  ประเภทใบกำกับภาษี"));
    EXPECT_FALSE(w.Logic().Processed());
    w.MonthBox().SetText(QStringLiteral("04"));
    w.YearBox().SetText(QStringLiteral("2569"));
    Click(w, "SpeedButton2");
    EXPECT_TRUE(Find(w, "BitBtn4").isEnabled());
    EXPECT_EQ(w.ListTotalLabel().text(), QStringLiteral("1,500.13"));
    EXPECT_EQ(w.BillGrid().Model()->data(w.BillGrid().Model()->index(0, 1)).toString(), U("บริษัท ไทยอาหารภัณฑ์ จำกัด"));
    EXPECT_EQ(w.DocumentGrid().Model()->rowCount(), 2);
    EXPECT_TRUE(w.Payment().EditButton().isEnabled());
    ExpectFitsAndPicture(w, "TR_Bill.png");

    w.MonthBox().SetText(QStringLiteral("05"));
    Click(w, "SpeedButton2");
    EXPECT_EQ(dialogs.Texts(), QStringList{U("ไม่พบข้อมูลการรับวางบิลนี้..")});
    EXPECT_EQ(w.ListTotalLabel().text(), QStringLiteral("0.00"));
    EXPECT_FALSE(w.Payment().EditButton().isEnabled());
    w.Close();
    FreeClosed();
}

} // namespace
