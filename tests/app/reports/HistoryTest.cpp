// The purchase and sale histories on the March set: which lines count, the scopes, the four
// orderings, the sums, a range without rows, the printed list and the windows with their pick
// list.
#include "ReportFixture.h"

#include "app/reports/History.h"
#include "app/reports/HistoryForm.h"
#include "platform/ui/DateTimePicker.h"

#include <QLabel>
#include <QTest>

namespace {

using namespace reporttest;
using reports::THistoryKey;

class HistoryTest : public ReportFixture {
protected:
    std::unique_ptr<reports::THistoryLogic> Logic(THistoryKey key, int kind, int scope, const std::string& chosen,
                                                  const char* from = "01/03/2569", const char* to = "31/03/2569") {
        auto l = std::make_unique<reports::THistoryLogic>(reports::HistoryConfig(key));
        l->FirstActivate();
        l->SetKind(kind);
        l->SetScope(scope);
        l->SetChosenKey(chosen);
        l->SetRange({from, to});
        return l;
    }
    // The lines' document numbers (the line's own number, as the engine names it) in run order.
    static std::vector<std::string> Numbers(reports::THistoryLogic& l) {
        std::vector<std::string> out;
        l.Data().ForEachRow([&](fw::TDataSet& row) { out.push_back(row.FieldByName("INV_NO_1")->AsString()); });
        return out;
    }
};

TEST_F(HistoryTest, OrderingsOfOneProductsSales) {
    StoreMarch();
    // Product A's sale lines in March: 101 (01/03, qty 4, 1,000), 011 (10/03, qty 2, 500),
    // 102 (15/03, qty 1, 1,200). The credit line, the consignment line and April's are not sales.
    const std::vector<std::string> byOrder[4] = {
        {"TX012000101", "TX011000101", "TX012000102"},  // date
        {"TX011000101", "TX012000101", "TX012000102"},  // number
        {"TX012000102", "TX011000101", "TX012000101"},  // quantity
        {"TX011000101", "TX012000101", "TX012000102"},  // net amount
    };
    auto l = Logic(THistoryKey::Product, 1, 1, kProductA);
    for (int order = 0; order < 4; ++order) {
        SCOPED_TRACE(order);
        l->SetOrder(order);
        l->Run();
        EXPECT_EQ(Numbers(*l), byOrder[order]);
    }
    EXPECT_EQ(l->QtySum(), fw::Currency::FromDouble(7));
    EXPECT_EQ(l->ValueSum(), fw::Currency::FromDouble(1070 + 500 + 1284));  // the lines' totals
    EXPECT_EQ(l->ValueText(), QStringLiteral("2,854.00"));
    // The header's number comes as INV_NO_12.
    EXPECT_NE(l->Data().Query().FindField("INV_NO_12"), nullptr);
}

TEST_F(HistoryTest, ScopesKindsAndKeys) {
    StoreMarch();
    struct Case {
        THistoryKey key;
        int kind, scope;
        std::string chosen;
        std::vector<std::string> numbers;  // sorted
    };
    const Case cases[] = {
        // All products sold: free-text line, credit note, consignment slip and April left out.
        {THistoryKey::Product, 1, 0, "", {"TX011000101", "TX012000101", "TX012000102"}},
        // All purchases, flat-rate and VAT.
        {THistoryKey::Product, 0, 0, "", {"TX013000101", "TX014000101", "TX014000102"}},
        {THistoryKey::Product, 0, 1, kProductB, {"TX014000102"}},
        {THistoryKey::Party, 1, 1, os::Utf8ToCp874("คุณมานี มีสุข"), {"TX011000101", "TX012000102"}},
        {THistoryKey::Party, 0, 1, os::Utf8ToCp874("บริษัท ไทยอาหารภัณฑ์ จำกัด"), {"TX013000101", "TX014000101"}},
        // A typed key is only a parameter value.
        {THistoryKey::Party, 1, 1, "x' or '1'='1", {}},
        // One key chosen as nothing: only lines whose key is empty.
        {THistoryKey::Party, 1, 1, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.key) * 100 + c.kind * 10 + c.scope);
        auto l = Logic(c.key, c.kind, c.scope, c.chosen);
        l->Run();
        std::vector<std::string> numbers = Numbers(*l);
        std::sort(numbers.begin(), numbers.end());
        EXPECT_EQ(numbers, c.numbers);
    }
    auto purchases = Logic(THistoryKey::Product, 0, 0, "");
    purchases->Run();
    EXPECT_EQ(purchases->ValueSum(), fw::Currency::FromDouble(3210 + 128.94 + 200));
}

TEST_F(HistoryTest, RangeWithoutRowsShowsTheMessageAndAnEmptyTotal) {
    StoreMarch();
    auto l = Logic(THistoryKey::Product, 1, 0, "", "01/07/2569", "31/07/2569");
    l->Run();
    EXPECT_EQ(dialogs.Texts(), QStringList({U("ไม่พบข้อมูลที่ค้นหา...")}));
    EXPECT_EQ(l->ValueSum().Scaled, 0);
    l->ShowReport();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(TextOf(shown->pages.at(0), "QRLabelTotal"), QString());
    EXPECT_TRUE(TextsOf(shown->pages.at(0), "QRDBTextNo").isEmpty());
}

TEST_F(HistoryTest, PrintedListOfEachWindow) {
    StoreMarch();
    auto product = Logic(THistoryKey::Product, 1, 1, kProductA);
    product->Run();
    product->ShowReport();
    ASSERT_TRUE(shown.has_value());
    const report::Page& page = shown->pages.at(0);
    EXPECT_EQ(TextOf(page, "QRLabelTitle"), U(" ประวัติการขาย"));
    EXPECT_EQ(TextOf(page, "QRLabelRange"), U(" ประวัติการขาย ระหว่างวันที่ 01/03/2569 ถึงวันที่ 31/03/2569"));
    EXPECT_EQ(TextOf(page, "QRLabelTotal"), QStringLiteral("2,854.00"));
    EXPECT_EQ(TextsOf(page, "QRDBTextNo"),
              QStringList({QStringLiteral("TX012000101"), QStringLiteral("TX011000101"), QStringLiteral("TX012000102")}));
    EXPECT_EQ(TextsOf(page, "QRDBTextPrice").first(), QStringLiteral("1,070.00"));
    SaveFirstPagePng(*shown, "history-product");

    auto party = Logic(THistoryKey::Party, 0, 0, "");
    party->Run();
    party->ShowReport();
    const report::Page& partyPage = shown->pages.at(0);
    EXPECT_EQ(TextOf(partyPage, "QRLabelRange"), U(" ระหว่างวันที่ 01/03/2569 ถึงวันที่ 31/03/2569"));
    EXPECT_EQ(TextOf(partyPage, "QRLabelKey"), U("ชื่อผู้ขาย"));
    EXPECT_EQ(TextsOf(partyPage, "QRDBTextKey").size(), 3);
    SaveFirstPagePng(*shown, "history-party");
}

TEST_F(HistoryTest, WindowsPickAKeyAndRun) {
    StoreMarch();
    Start();
    Pick("mmhistory_pro");
    auto* w = Newest<reports::Trep_history_pro>();
    ASSERT_NE(w, nullptr);
    w->BringToFront();
    auto& report = ui::Control<ui::TSpeedButton>(w, QStringLiteral("SpeedButton4"));
    auto& search = ui::Control<ui::TButton>(w, QStringLiteral("Button2"));
    EXPECT_FALSE(report.isEnabled());
    EXPECT_EQ(w->windowTitle(), U(" ประวัติการซื้อ (โดยชื่อสินค้า)"));
    w->KindGroup()->SetItemIndex(1);
    EXPECT_TRUE(report.isEnabled());
    EXPECT_EQ(w->windowTitle(), U(" ประวัติการขาย (โดยชื่อสินค้า"));
    EXPECT_FALSE(search.isEnabled());
    w->ScopeGroup()->SetItemIndex(1);
    EXPECT_TRUE(search.isEnabled());
    w->FromPicker()->SetDateValue(QDate(2026, 3, 1));
    w->ToPicker()->SetDateValue(QDate(2026, 3, 31));
    // The pick list: by name, a prefix typed with Enter, then back.
    search.Click();
    EXPECT_FALSE(w->PickPanel()->isHidden());
    SaveFormPng(w, "window-Trep_history_pro-pick");
    w->PickBox()->SetText(U("ข้าวหอม"));
    QTest::keyClick(w->PickBox(), Qt::Key_Return);
    ui::Control<ui::TButton>(w, QStringLiteral("Button1")).Click();
    EXPECT_TRUE(w->PickPanel()->isHidden());
    EXPECT_EQ(w->KeyBox()->Text(), U("ข้าวหอมมะลิ 5 กก."));
    EXPECT_EQ(w->Logic().ChosenKey(), kProductA);
    ui::Control<ui::TSpeedButton>(w, QStringLiteral("SpeedButton1")).Click();
    EXPECT_EQ(ui::Control<QLabel>(w, QStringLiteral("Label13")).text(), QStringLiteral("7.00"));
    EXPECT_EQ(ui::Control<QLabel>(w, QStringLiteral("Label15")).text(), QStringLiteral("2,854.00"));
    SaveFormPng(w, "window-Trep_history_pro");

    Pick("mmhistory");
    auto* na = Newest<reports::Trep_history_na>();
    ASSERT_NE(na, nullptr);
    na->BringToFront();
    na->KindGroup()->SetItemIndex(1);
    na->ScopeGroup()->SetItemIndex(1);
    na->FromPicker()->SetDateValue(QDate(2026, 3, 1));
    na->ToPicker()->SetDateValue(QDate(2026, 3, 31));
    // Enter in the key box finds the first name that begins with the text, takes it and runs.
    na->KeyBox()->SetText(U("คุณมานี"));
    QTest::keyClick(na->KeyBox(), Qt::Key_Return);
    EXPECT_EQ(na->KeyBox()->Text(), U("คุณมานี มีสุข"));
    EXPECT_EQ(na->Logic().Data().RowCount(), 2);
    SaveFormPng(na, "window-Trep_history_na");
}

} // namespace
