// The monthly tax reports on the March set: month selection, currency totals, the footer
// sentence and count of each kind, the processed flag, and pictures of each window and listing.
#include "ReportFixture.h"

#include "app/reports/TaxReport.h"
#include "app/reports/TaxReportForm.h"
#include "platform/ui/ComboBox.h"

#include <QLabel>

namespace {

using namespace reporttest;
using reports::TTaxKind;

class TaxReportTest : public ReportFixture {};

fw::Currency Cur(double v) { return fw::Currency::FromDouble(v); }

TEST_F(TaxReportTest, EachKindListsItsMonthWithCurrencyTotalsFooterAndCount) {
    StoreMarch();
    struct Case {
        TTaxKind kind;
        std::vector<std::string> numbers;
        fw::Currency value, vat;
        const char* sentence;  // the footer sentence
        const char* count;
        const char* png;
    };
    // Sales: the VAT sales and the credit note (same series), never the flat-rate sale, the
    // consignment slip or April's sale. 0.00004 rounds to 0 before it is added.
    const Case cases[] = {
        {TTaxKind::Sales, {"TX012000101", "TX012000102", "TX012000103", "TX012000104"}, Cur(2300.25), Cur(161.0175),
         "ยอดรวมทั้งสิ้น : 2,461.27 บาท", "4  ใบ", "tax-sales"},
        {TTaxKind::Purchases, {"TX014000101", "TX014000102"}, Cur(3120.5), Cur(218.44),
         "ยอดรวมทั้งสิ้น : 3,338.94 บาท", "2  ใบ", "tax-purchases"},
        {TTaxKind::CreditNotes, {"TX012000104"}, Cur(-200), Cur(-14), "ยอดรวมทั้งสิ้น : -214.00 บาท", nullptr,
         "tax-credit-notes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        reports::TTaxReportLogic logic(reports::TaxReportConfig(c.kind));
        logic.Activate();
        logic.SetMonth(QStringLiteral("03"));
        logic.SetYear(QStringLiteral("2569"));
        logic.Process();
        std::vector<std::string> numbers;
        logic.Data().ForEachRow([&](fw::TDataSet& row) { numbers.push_back(row.FieldByName("INV_NO")->AsString()); });
        EXPECT_EQ(numbers, c.numbers);
        EXPECT_EQ(logic.ValueTotal(), c.value);
        EXPECT_EQ(logic.VatTotal(), c.vat);
        EXPECT_EQ(logic.GrandTotal(), c.value + c.vat);
        EXPECT_EQ(logic.Count(), static_cast<int>(c.numbers.size()));

        logic.ShowReport();
        ASSERT_TRUE(shown.has_value());
        const report::Page& page = shown->pages.at(0);
        EXPECT_EQ(TextOf(page, "QRLabelSum"), U(c.sentence));
        EXPECT_EQ(TextOf(page, "QRLabelTotal"), logic.ValueText());
        EXPECT_EQ(TextOf(page, "QRLabelTax"), logic.VatText());
        EXPECT_EQ(TextOf(page, "QRLabelCount"), c.count ? U(c.count) : QStringLiteral("<absent>"));
        EXPECT_EQ(TextsOf(page, "QRDBText2").size(), static_cast<qsizetype>(c.numbers.size()));
        SaveFirstPagePng(*shown, c.png);
    }
}

// Each row is rounded to four decimals before it is added: two rows of 0.00004 add up to 0, where
// a floating-point sum rounded at the end would give 0.0001.
TEST_F(TaxReportTest, RowsAreRoundedBeforeTheyAreAdded) {
    AddDoc(2, "TX012000201", "02/05/2569", "a", 0.00004, 10.00005);
    AddDoc(2, "TX012000202", "03/05/2569", "b", 0.00004, 0.00005);
    reports::TTaxReportLogic logic(reports::TaxReportConfig(TTaxKind::Sales));
    logic.SetMonth(QStringLiteral("05"));
    logic.SetYear(QStringLiteral("2569"));
    logic.Process();
    EXPECT_EQ(logic.ValueTotal().Scaled, 0);
    EXPECT_EQ(logic.VatTotal(), fw::Currency::FromDouble(10.00005) + fw::Currency::FromDouble(0.00005));
    EXPECT_EQ(logic.ValueText(), QStringLiteral("00.00"));
}

TEST_F(TaxReportTest, MonthIsComparedAsTypedAndAnEmptyMonthStillPrints) {
    StoreMarch();
    reports::TTaxReportLogic logic(reports::TaxReportConfig(TTaxKind::Sales));
    logic.SetMonth(QStringLiteral("3"));
    logic.SetYear(QStringLiteral("2569"));
    logic.Process();
    EXPECT_EQ(logic.Count(), 0);
    EXPECT_EQ(logic.ValueText(), QStringLiteral("00.00"));
    logic.ShowReport();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(TextOf(shown->pages.at(0), "QRLabelSum"), U("ยอดรวมทั้งสิ้น : 00.00 บาท"));
    EXPECT_EQ(TextOf(shown->pages.at(0), "QRLabelCount"), U("0  ใบ"));
    // A typed month or year with quote characters is only a parameter value.
    logic.SetMonth(QStringLiteral("0' or '1'='1"));
    logic.MonthOrYearChanged();
    EXPECT_EQ(logic.Count(), 0);
}

// A long month repeats the month's totals (not page sums) in every page's footer.
TEST_F(TaxReportTest, EveryPageRepeatsTheMonthTotals) {
    for (int k = 1; k <= 60; ++k) {
        char no[16];
        std::snprintf(no, sizeof no, "TX01200%04d", k);
        AddDoc(2, no, "10/06/2569", "party", 100, 7);
    }
    reports::TTaxReportLogic logic(reports::TaxReportConfig(TTaxKind::Sales));
    logic.SetMonth(QStringLiteral("06"));
    logic.SetYear(QStringLiteral("2569"));
    logic.Process();
    logic.ShowReport();
    ASSERT_TRUE(shown.has_value());
    ASSERT_GE(shown->PageCount(), 2);
    for (const report::Page& page : shown->pages) {
        EXPECT_EQ(TextOf(page, "QRLabelTotal"), QStringLiteral("6,000.00"));
        EXPECT_EQ(TextOf(page, "QRLabelSum"), U("ยอดรวมทั้งสิ้น : 6,420.00 บาท"));
        EXPECT_EQ(TextOf(page, "QRLabelCount"), U("60  ใบ"));
    }
}

TEST_F(TaxReportTest, WindowLoadsNothingBeforeProcessAndEachWindowKeepsItsOwnFlag) {
    StoreMarch();
    Start();
    Pick("N34");
    auto* first = Newest<reports::TsTax>();
    ASSERT_NE(first, nullptr);
    first->BringToFront();
    EXPECT_FALSE(first->ReportButton()->isEnabled());
    first->MonthBox()->SetText(QStringLiteral("03"));
    first->YearBox()->SetText(QStringLiteral("2569"));
    // Leaving the box before the first process loads nothing.
    first->Logic().MonthOrYearChanged();
    EXPECT_FALSE(first->Logic().Data().Active());
    ui::Control<ui::TSpeedButton>(first, QStringLiteral("SpeedButton2")).Click();
    EXPECT_TRUE(first->ReportButton()->isEnabled());
    EXPECT_EQ(ui::Control<QLabel>(first, QStringLiteral("Label6")).text(), QStringLiteral("2,461.27"));
    EXPECT_EQ(ui::Control<QLabel>(first, QStringLiteral("Label4")).text(), QStringLiteral("2,300.25"));
    SaveFormPng(first, "window-TsTax");

    // A second window of the kind does not stop the first one from reloading.
    Pick("N34");
    auto* second = Newest<reports::TsTax>();
    ASSERT_NE(second, first);
    first->MonthBox()->SetText(QStringLiteral("04"));
    first->Logic().SetMonth(QStringLiteral("04"));
    first->Logic().MonthOrYearChanged();
    EXPECT_EQ(first->Logic().Count(), 1);

    Pick("N32");
    auto* purchases = Newest<reports::TbTax>();
    ASSERT_NE(purchases, nullptr);
    SaveFormPng(purchases, "window-TbTax");
    Pick("mrep_cn1");
    auto* credits = Newest<reports::TcnTax>();
    ASSERT_NE(credits, nullptr);
    SaveFormPng(credits, "window-TcnTax");
}

} // namespace
