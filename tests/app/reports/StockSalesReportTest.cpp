// The stock, sales and commission reports' figures and layouts on the known documents of
// StockSalesFixture.h.
#include "StockSalesFixture.h"

#include "app/reports/BestSellers.h"
#include "app/reports/CostSales.h"
#include "app/reports/IncomeExpense.h"
#include "app/reports/ProductStock.h"
#include "app/reports/SalespersonResults.h"
#include "app/reports/StockCard.h"

#include <QPainter>

namespace stocksales {
namespace {

using reports::Money;

// Adds nothing to the fixture but gives the tests their suite name. The fixture's constructor runs
// before each test, empties the document tables, stores the known set again and resets the
// products' base quantities and reorder points. A test may therefore change due dates, reorder
// points or lines through Exec without disturbing the next one.
class StockSalesReports : public StockSalesFixture {};

// ---- income and expense -------------------------------------------------------------------------

TEST_F(StockSalesReports, IncomeAndExpenseSumEveryHeaderOfTheRangeWithBothBounds) {
    // First range: sales 1070 + 1000 + 100 + 300 - 214 = 2256, purchases 2140, profit 116. The
    // third range needs dates compared as dates: as text, 02/01/2569 sorts before 15/12/2568 and
    // the purchase of 500 would be lost.
    struct Case {
        const char* begin;
        const char* end;
        const char* sales;
        const char* purchases;
        const char* profit;
    } cases[] = {
        // Sales of both kinds, the consignment slip and the credit note all count.
        {"01/11/2568", "31/12/2568", "2,256.00", "2,140.00", "116.00"},
        // Documents dated on either bound count.
        {"30/11/2568", "01/12/2568", "2,070.00", "0.00", "2,070.00"},
        // Across the year's end; a loss shows its sign.
        {"15/12/2568", "31/01/2569", "0.00", "500.00", "-500.00"},
        {"01/01/2570", "31/12/2570", "0.00", "0.00", "0.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.begin);
        const auto r = reports::IncomeExpenseCompute(Checker(), U(c.begin), U(c.end));
        EXPECT_EQ(Money(r.Sales), U(c.sales));
        EXPECT_EQ(Money(r.Purchases), U(c.purchases));
        EXPECT_EQ(Money(r.Profit), U(c.profit));
    }
}

// Pixels of a colour in a part of an image (the disk: the legend's swatches show every colour).
int Count(const QImage& image, QColor color, const QRectF& part) {
    // Only exact matches count, so blended pixels along a slice's edge belong to neither colour.
    int n = 0;
    // The part is widened to whole pixels and then clipped to the image, so pixel() is not asked
    // for a point outside it. QRect's bottom and right are the last pixels inside, hence the <= in
    // the loops.
    const QRect r = part.toAlignedRect().intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (QColor(image.pixel(x, y)) == color) ++n;
    return n;
}

// Checks the pie first as data (labels, colours, values) and then as drawn, by counting coloured
// pixels inside the disk.
TEST_F(StockSalesReports, ThePieHoldsTwoSlicesAndDrawsThemByTheirShares) {
    report::PieChart chart;
    const QColor blue(0, 0, 255), yellow(255, 255, 0);
    // Twice: each fill empties the pie first.
    for (int run = 0; run < 2; ++run)
        reports::FillIncomePie(chart, reports::IncomeExpenseCompute(Checker(), U("01/11/2568"), U("31/12/2568")));
    // Two slices after two fills; without the emptying there would be four. The check is an ASSERT
    // because the slices are indexed next.
    ASSERT_EQ(chart.Slices().size(), 2u);
    EXPECT_EQ(chart.Slices()[0].label, QStringLiteral("Buy"));
    EXPECT_EQ(chart.Slices()[0].color, blue);
    EXPECT_DOUBLE_EQ(chart.Slices()[0].value, 2140);
    EXPECT_EQ(chart.Slices()[1].label, QStringLiteral("Sale"));
    EXPECT_EQ(chart.Slices()[1].color, yellow);
    EXPECT_DOUBLE_EQ(chart.Slices()[1].value, 2256);

    // The chart is captured by reference, so calling this again after another fill draws the new
    // slices. The image is filled first because a new QImage holds undefined pixels.
    auto draw = [&chart] {
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        chart.Paint(p, QRectF(0, 0, 400, 300));
        return image;
    };
    // Computed from the same rectangle that Paint gets, so the counted area lies where the pie is
    // drawn.
    const QRectF disk = chart.PieRect(QRectF(0, 0, 400, 300));
    const QImage both = draw();
    both.save(QStringLiteral(QUOR_PNG_DIR "/pie-both.png"));
    const int b = Count(both, blue, disk), y = Count(both, yellow, disk);
    // The blue count is the divisor of the ratio below, so a drawing without blue has to stop the
    // test here.
    ASSERT_GT(b, 0);
    ASSERT_GT(y, 0);
    // The slices' areas follow their values (2140 : 2256), within the marks' and edges' noise.
    EXPECT_NEAR(static_cast<double>(y) / b, 2256.0 / 2140.0, 0.1);

    // Sales only: the "Sale" slice fills the circle, nothing is blue.
    reports::FillIncomePie(chart, reports::IncomeExpenseCompute(Checker(), U("30/11/2568"), U("01/12/2568")));
    // From 30/11 to 01/12 there are sales of 2070 and no purchases, so the yellow area must also
    // grow beyond the y counted when blue shared the disk.
    const QImage salesOnly = draw();
    salesOnly.save(QStringLiteral(QUOR_PNG_DIR "/pie-sales-only.png"));
    EXPECT_EQ(Count(salesOnly, blue, disk), 0);
    EXPECT_GT(Count(salesOnly, yellow, disk), y);
}

// ---- salesperson results ------------------------------------------------------------------------

TEST_F(StockSalesReports, CommissionIsTheAmountTimesTheRateRoundedToTenThousandths) {
    // The rate is a percentage: 123.45 x 3 % = 3.7035 uses all four decimals, while 10.00005 x 10
    // % = 1.000005 is rounded to 1. A negative amount gives a negative commission. CurrToStr
    // prints no trailing zeros.
    struct Case {
        double total, rate;
        const char* commission;
    } cases[] = {{1000, 3, "30"}, {1000, 2.5, "25"}, {-200, 3, "-6"}, {123.45, 3, "3.7035"}, {10.00005, 10, "1"},
                 {999.99, 0, "0"}};
    for (const Case& c : cases)
        EXPECT_EQ(fw::CurrToStr(reports::Commission(c.total, c.rate)), c.commission) << c.total << " x " << c.rate;
}

// Follows one object through its states: not yet run, run for all salespeople, narrowed to one
// name, and moved to a range without documents. The order matters, since later steps rely on the
// earlier Run.
TEST_F(StockSalesReports, SalespersonResultsListEveryDocumentWithItsCommission) {
    reports::TSalespersonResults r(Checker());
    r.BeginText = U("01/11/2568");
    r.EndText = U("31/12/2568");
    // Before the first run nothing loads, and one salesperson cannot be chosen.
    r.Load();
    EXPECT_TRUE(r.Rows().empty());
    // A refused choice returns false and leaves the scope as it was.
    EXPECT_FALSE(r.ChooseScope(reports::TSalespersonResults::OneSalesperson));
    EXPECT_EQ(r.Scope(), reports::TSalespersonResults::AllSalespeople);

    r.Run();
    ASSERT_EQ(r.Rows().size(), 5u);
    QStringList numbers;
    for (const auto& row : r.Rows()) numbers << row.InvNo;
    // The rows come in number order, not date order: IV011000102 of 01/12 stands before
    // IV012000101 of 30/11. The row indexes below rely on this.
    EXPECT_EQ(numbers, QStringList({"IV011000102", "IV011000105", "IV012000101", "IV012000103", "IV019000104"}));
    // The document without a salesperson: listed, counted, no rate, no commission, no name.
    EXPECT_FALSE(r.Rows()[1].HasRate);
    // Row 0 is 1000 x 2.5 % = 25; row 3 is the credit note, -200 x 3 % = -6, which lowers its
    // salesperson's commission.
    EXPECT_EQ(fw::CurrToStr(r.Rows()[1].ValueCom), "0");
    EXPECT_EQ(fw::CurrToStr(r.Rows()[0].ValueCom), "25");
    EXPECT_EQ(fw::CurrToStr(r.Rows()[3].ValueCom), "-6");
    // The amounts before VAT are summed: 1000 + 1000 + 100 + 300 - 200 = 2200. The commission is
    // 30 + 25 + 9 - 6 = 58, with the consignment slip's 9 included.
    EXPECT_EQ(Money(r.SalesTotal()), QStringLiteral("2,200.00"));
    EXPECT_EQ(Money(r.CommissionTotal()), QStringLiteral("58.00"));
    // Names holds a salesperson once however many documents there are, and the document without
    // one adds no blank entry.
    ASSERT_EQ(r.Names().size(), 2);
    EXPECT_TRUE(r.Names().contains(U("สมชาย ใจดี")));
    EXPECT_TRUE(r.Names().contains(U("สมหญิง รักงาน")));

    // One salesperson.
    ASSERT_TRUE(r.ChooseScope(reports::TSalespersonResults::OneSalesperson));
    // Choosing a name selects again without another Run. Three documents are left: 1000 + 300 -
    // 200 = 1100, and 30 + 9 - 6 = 33 commission.
    r.ChooseName(U("สมชาย ใจดี"));
    EXPECT_EQ(r.Rows().size(), 3u);
    EXPECT_EQ(Money(r.SalesTotal()), QStringLiteral("1,100.00"));
    EXPECT_EQ(Money(r.CommissionTotal()), QStringLiteral("33.00"));
    // The printed list carries the range and the totals in its footer.
    auto layout = r.ResultsReport();
    const report::PageModel& pages = layout->report.Prepare();
    ASSERT_EQ(pages.PageCount(), 1);
    EXPECT_EQ(Column(pages.pages[0], "Col0"), QStringList({"IV012000101", "IV012000103", "IV019000104"}));
    // One commission per document, in the same order as the numbers in Col0.
    EXPECT_EQ(Column(pages.pages[0], "Col4"), QStringList({"30.00", "-6.00", "9.00"}));
    EXPECT_EQ(Column(pages.pages[0], "SalesTotal"), QStringList({"1,100.00"}));
    EXPECT_EQ(Column(pages.pages[0], "ComTotal"), QStringList({"33.00"}));
    EXPECT_EQ(Column(pages.pages[0], "RangeLabel"),
              QStringList({U("วันที่ส่งของ ตั้งแต่วันที่ 01/11/2568 ถึงวันที่  31/12/2568")}));
    SaveFirstPage(layout->report, "qMak");

    // A name picked after the range moved to one without documents: empty, and one salesperson
    // can no longer be chosen.
    r.BeginText = U("01/01/2570");
    // Setting the texts alone does not reload the rows; the new range takes effect with the
    // ChooseName that follows.
    r.EndText = U("31/01/2570");
    r.ChooseName(U("สมชาย ใจดี"));
    EXPECT_TRUE(r.Rows().empty());
    EXPECT_FALSE(r.HasRows());
    EXPECT_FALSE(r.ChooseScope(reports::TSalespersonResults::OneSalesperson));
}

TEST_F(StockSalesReports, TheDueDateBasisSelectsByDueDate) {
    // Header stores the due date equal to the document date, so one invoice has to be moved for
    // the two bases to give different results.
    Exec("update invoice set DUE_DATE = '15/01/2569' where INV_NO = 'IV011000102'");
    reports::TSalespersonResults r(Checker());
    r.BeginText = U("01/01/2569");
    r.EndText = U("31/01/2569");
    r.Run();
    // By document date there is no sale in January 2569; the one document of that month is a
    // purchase.
    EXPECT_TRUE(r.Rows().empty());
    // Changing the basis after a run reloads the rows by itself. The invoice of 01/12/2568 now
    // appears through its due date of 15/01/2569.
    r.ChooseBasis(reports::TSalespersonResults::DueDate);
    ASSERT_EQ(r.Rows().size(), 1u);
    EXPECT_EQ(r.Rows()[0].InvNo, QStringLiteral("IV011000102"));
    EXPECT_EQ(r.DateLabel(), U("วันที่ครบชำระตั้งแต่"));
}

TEST_F(StockSalesReports, TheStaffListNumbersTheStaffInNameOrderWithPlainRates) {
    auto layout = reports::StaffListReport(Checker());
    const report::PageModel& pages = layout->report.Prepare();
    ASSERT_EQ(pages.PageCount(), 1);
    const report::Page& page = pages.pages[0];
    // Brute force: the staff table read directly, sorted as the report must sort them.
    auto t = CheckTable("sale");
    // The names are read past the report, so the expected list does not depend on the report's own
    // query.
    QStringList names;
    for (t->First(); !t->Eof(); t->Next()) names << ui::ToQString(t->FieldByName("SALE_NAME")->AsString());
    ASSERT_EQ(names.size(), 3);
    EXPECT_EQ(Column(page, "Col0"), QStringList({"1", "2", "3"}));
    const QStringList printed = Column(page, "Col2");
    EXPECT_EQ(printed.size(), 3);
    for (const QString& n : names) EXPECT_TRUE(printed.contains(n)) << n.toStdString();
    // สมชาย before สมหญิง; the rates unmasked.
    const int somchai = static_cast<int>(printed.indexOf(U("สมชาย ใจดี")));
    const int somying = static_cast<int>(printed.indexOf(U("สมหญิง รักงาน")));
    // The order is checked for these two names; the third one is checked for presence only.
    EXPECT_LT(somchai, somying);
    // Both columns are indexed by the same position, which ties a rate to its name. The rates
    // print as 3 and 2.5, without padded decimals.
    EXPECT_EQ(Column(page, "Col4")[somchai], QStringLiteral("3"));
    EXPECT_EQ(Column(page, "Col4")[somying], QStringLiteral("2.5"));
    SaveFirstPage(layout->report, "TrepSale");
}

// ---- stock card ---------------------------------------------------------------------------------

TEST_F(StockSalesReports, TheStockCardRunsItsBalanceInDateOrderAcrossMonths) {
    reports::TStockCard card(Checker());
    // The list of codes starts with an empty entry, ahead of the products.
    EXPECT_EQ(card.ProductCodes().front(), QString());
    EXPECT_TRUE(card.ProductCodes().contains(QString::fromLatin1(kA)));
    // The code is passed with a space on either side, and the product must still be found.
    card.Process(QStringLiteral(" %1 ").arg(QString::fromLatin1(kA)), U("01/12/2568"), U("31/01/2569"));
    // The movements before 01/12 make the opening: 20 bought on 15/11 less 5 sold on 30/11 leaves
    // 15.
    EXPECT_EQ(Money(card.OpeningReceipts()), QStringLiteral("20.00"));
    EXPECT_EQ(Money(card.OpeningIssues()), QStringLiteral("5.00"));
    EXPECT_EQ(Money(card.OpeningBalance()), QStringLiteral("15.00"));
    QStringList order, balances;
    for (const auto& r : card.Rows()) {
        order << r.InvNo;
        // Balance is optional: a row that does not move the stock has none and is noted here as an
        // empty string.
        balances << (r.Balance ? Money(*r.Balance) : QString());
    }
    // The 2nd of January after December; the consignment slip listed and counted nowhere; the
    // credit note's negative quantity lowers the issues.
    EXPECT_EQ(order, QStringList({"IV011000102", "IV019000104", "IV012000103", "PO013000102"}));
    // From the opening 15: less 3 is 12, the slip leaves it alone, the credit note's -2 makes it
    // 14 and the purchase of 4 makes it 18.
    EXPECT_EQ(balances, QStringList({"12.00", "", "14.00", "18.00"}));
    EXPECT_EQ(Money(card.ClosingBalance()), QStringLiteral("18.00"));

    // Two prints in a row print the same balances.
    QStringList printed[2];
    // Taken by reference so that the result lands in printed, and so that the address below can
    // tell the first pass, which saves the picture, from the second.
    for (auto& p : printed) {
        auto layout = card.CardReport();
        ASSERT_TRUE(layout);
        const report::PageModel& pages = layout->report.Prepare();
        ASSERT_EQ(pages.PageCount(), 1);
        p = Column(pages.pages[0], "DBalance");
        EXPECT_EQ(Column(pages.pages[0], "OpenBalance"), QStringList({"15.00"}));
        // One heading is expected, for December 2568 where the range begins, although the rows run
        // into January.
        EXPECT_EQ(Column(pages.pages[0], "TaxMonth"), QStringList({U("เดือนภาษี  12    ปี  2568")}));
        if (&p == &printed[0]) SaveFirstPage(layout->report, "stock-card");
    }
    EXPECT_EQ(printed[0], QStringList({"12.00", "", "14.00", "18.00"}));
    EXPECT_EQ(printed[1], printed[0]);
}

TEST_F(StockSalesReports, AStockCardWithoutMovementsInItsRangeShowsTheBalanceBroughtForward) {
    reports::TStockCard card(Checker());
    // All of A's movements now lie before the range: 20 - 5 - 3 + 2 + 4 = 18 is brought forward
    // and, with no rows, is also the closing balance.
    card.Process(QString::fromLatin1(kA), U("01/02/2569"), U("28/02/2569"));
    EXPECT_TRUE(card.Rows().empty());
    EXPECT_EQ(Money(card.OpeningBalance()), QStringLiteral("18.00"));
    EXPECT_EQ(Money(card.ClosingBalance()), QStringLiteral("18.00"));
    // Without rows there is no layout at all, so a caller has to test the result before preparing
    // it.
    EXPECT_EQ(card.CardReport(), nullptr);
}

// ---- product register and reorder ---------------------------------------------------------------

TEST_F(StockSalesReports, StockOnHandAddsPurchasesAndCreditsAndTakesSales) {
    // On hand is the product's base quantity plus purchases and credits less sales. The sums are
    // opened before the search whose rows show the result.
    reports::TProductRegisterReport r(Checker());
    r.OpenSums();
    r.ChooseMode(6);  // every product
    r.Search(QString(), 1);
    // Keyed by code, so the checks do not depend on the order of the rows.
    std::map<QString, double> onHand;
    for (const auto& p : r.Rows()) onHand[p.ProNo] = p.OnHand;
    EXPECT_EQ(static_cast<int64_t>(onHand.size()), RowCount("product"));
    // Base 100, bought 20 + 4, credited 2, sold 5 + 3: 118 on hand. The consignment slip's 1 is
    // not taken off.
    EXPECT_DOUBLE_EQ(onHand[kA], 100 + 24 + 2 - 8);  // the credit note of 2 raises it
    EXPECT_DOUBLE_EQ(onHand[kB], 50 + 1);
    EXPECT_DOUBLE_EQ(onHand[kC], 50 - 1);
    EXPECT_DOUBLE_EQ(onHand[kD], 5);                  // never moved: its base quantity
    EXPECT_DOUBLE_EQ(onHand["P0006"], 50 + 7);        // bought as "p0006"

    auto layout = r.RegisterReport();
    const report::PageModel& pages = layout->report.Prepare();
    EXPECT_EQ(Column(pages.pages[0], "Col1").size(), onHand.size());
    SaveFirstPage(layout->report, "product-register");
    SaveFirstPage(r.PriceReport()->report, "product-prices");
}

TEST_F(StockSalesReports, SearchModesMatchTheirPatternsAndSetTheReportButtons) {
    reports::TProductRegisterReport r(Checker());
    r.OpenSums();
    // Counted from the table, so the expectations hold whatever number of products the
    // demonstration folder has.
    const int all = static_cast<int>(RowCount("product"));
    struct Case {
        int mode;
        const char* text;
        int found;
    } cases[] = {
        {3, "000019", 1},  // part of the code
        {2, kA, 1},         // the code
        {2, "885000100001_", 1},
        {0, "%", all},      // "%" typed is a pattern
        {1, "", all},       // an empty part: "%%"
        {6, "anything", all},
        {2, "nothing", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The mode decides how the text is matched, so it is set before each search. In mode 2 "_"
        // stands for one character, so "885000100001_" finds A alone; mode 6 ignores the text.
        r.ChooseMode(c.mode);
        r.Search(QString::fromUtf8(c.text), 0);
        EXPECT_EQ(static_cast<int>(r.Rows().size()), c.found);
    }
    reports::TProductRegisterReport fresh(Checker());
    EXPECT_EQ(reports::SearchPrompt(fresh.Mode()), U("ชื่อ ที่ต้องการค้นหา"));
    // The buttons follow the mode as soon as it is chosen; no search is needed first.
    fresh.ChooseMode(3);
    EXPECT_TRUE(fresh.RegisterReportEnabled());
    EXPECT_FALSE(fresh.PriceReportEnabled());
    fresh.ChooseMode(0);
    EXPECT_TRUE(fresh.PriceReportEnabled());
}

TEST_F(StockSalesReports, TheReorderReportListsProductsBelowTheirReorderPoint) {
    reports::TStockSums sums;
    sums.Open(Checker());
    // A stands at its reorder point (118): not listed. D (5 < 10) is.
    for (int order : {0, 1}) {
        // Only one product is expected, so both values of order must give the same list.
        const auto rows = reports::ReorderList(Checker(), sums, order);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].ProNo, QString::fromLatin1(kD));
    }
    // A has 118 on hand, so raising its point to 118.5 puts it just below. The sums opened earlier
    // still serve, because the movements have not changed.
    Exec(std::string("update product set PRO_RORDER = 118.5 where PRO_NO = '") + kA + "'");
    const auto rows = reports::ReorderList(Checker(), sums, 0);
    QStringList codes;
    for (const auto& p : rows) codes << p.ProNo;
    EXPECT_EQ(codes, QStringList({kA, kD}));
    auto layout = reports::ReorderReport(rows);
    const report::PageModel& pages = layout->report.Prepare();
    EXPECT_EQ(Column(pages.pages[0], "Col0"), codes);
    // The quantities on hand are printed, not the reorder points.
    EXPECT_EQ(Column(pages.pages[0], "Col3"), QStringList({"118.00", "5.00"}));
    SaveFirstPage(layout->report, "QPoint");
}

// ---- best sellers and most bought ---------------------------------------------------------------

TEST_F(StockSalesReports, BestSellersCountEveryLineAndRankCreditOnlyProductsLast) {
    reports::TBestProducts sales(Checker(), reports::TBestProducts::Sales);
    // The two orders agree on this data: quantities 7, 1, -1 and values 2156, 100, -50 for A, C
    // and B.
    for (auto order : {reports::TBestProducts::ByQuantity, reports::TBestProducts::ByValue}) {
        sales.Run(order);
        QStringList codes;
        for (const auto& r : sales.Rows()) codes << r.ProNo;
        EXPECT_EQ(codes, QStringList({kA, kC, kB}));
        // The consignment slip's 1 counts here, unlike in the stock figures, and the credit note
        // takes 2 off: 7.
        EXPECT_DOUBLE_EQ(sales.Rows()[0].Quantity, 5 + 3 + 1 - 2);
        EXPECT_DOUBLE_EQ(sales.Rows()[0].Value, 1070 + 1000 + 300 - 214);
        EXPECT_DOUBLE_EQ(sales.Rows()[2].Quantity, -1);
        EXPECT_EQ(Money(sales.TotalValue()), QStringLiteral("2,206.00"));
    }
    auto layout = sales.RankReport();
    const report::PageModel& pages = layout->report.Prepare();
    EXPECT_EQ(Column(pages.pages[0], "Col3"), QStringList({"7.00", "1.00", "-1.00"}));
    EXPECT_EQ(Column(pages.pages[0], "SumValue"), QStringList({"2,206.00"}));
    SaveFirstPage(layout->report, "TBest_Sale");

    reports::TBestProducts bought(Checker(), reports::TBestProducts::Purchases);
    bought.Run(reports::TBestProducts::ByValue);
    QStringList codes;
    for (const auto& r : bought.Rows()) codes << r.ProNo;
    // The code appears as it stands on the purchase line, in lower case. The total is 2140 + 500 +
    // 70 = 2710.
    EXPECT_EQ(codes, QStringList({kA, "p0006"}));
    EXPECT_EQ(Money(bought.TotalValue()), QStringLiteral("2,710.00"));
    SaveFirstPage(bought.RankReport()->report, "TBest_Buy");

    // The same object is run again after its lines are gone, so rows or totals kept from the
    // earlier runs would show here.
    Exec("delete from invoice1");
    sales.Run(reports::TBestProducts::ByQuantity);
    EXPECT_TRUE(sales.Rows().empty());
    EXPECT_EQ(Money(sales.TotalValue()), QStringLiteral("0.00"));
}

// ---- cost and sales -----------------------------------------------------------------------------

TEST_F(StockSalesReports, TheCostReportKeepsTheSignsOfCreditsAndDifferences) {
    reports::TCostSales cost(Checker());
    cost.Process(1);
    std::map<QString, reports::TCostRow> by;
    for (const auto& r : cost.Rows()) by[r.ProNo] = r;
    // Products without a single movement get a row too.
    EXPECT_EQ(static_cast<int64_t>(by.size()), RowCount("product"));
    const auto& a = by[kA];
    EXPECT_DOUBLE_EQ(a.In, 24);
    EXPECT_DOUBLE_EQ(a.Out, 8);
    EXPECT_DOUBLE_EQ(a.Lodn, -2);          // credited, negative as stored
    // In less out less credited: 24 - 8 - (-2) = 18. The product's base quantity of 100 is not
    // part of it.
    EXPECT_DOUBLE_EQ(a.Balance, 18);       // raised by the credit note
    EXPECT_DOUBLE_EQ(a.AverIn, 2640 - 214);  // the credit lowers the cost
    // The two sales, 1070 + 1000; the consignment slip's 300 is left out.
    EXPECT_DOUBLE_EQ(a.AverOut, 2070);
    EXPECT_DOUBLE_EQ(a.Average, 2070 - 2426);  // a line: sales less cost
    // B has only its credit of -50, which makes its cost -50, and sales of 0 less that give +50.
    EXPECT_DOUBLE_EQ(by[kB].Average, 50);
    const auto& d = by[kD];
    EXPECT_EQ(d.In + d.Out + d.Lodn + d.Balance + d.AverIn + d.AverOut + d.Average, 0);
    // The summary: purchases less sales, the opposite way round from the lines.
    EXPECT_DOUBLE_EQ(cost.Difference(), 2640 - 2170);
    auto layout = cost.AnalysisReport();
    const report::PageModel& pages = layout->report.Prepare();
    EXPECT_EQ(Column(pages.pages[0], "Difference"), QStringList({"470.00"}));
    // The cost total does take the credits off: 2640 - 214 - 50 = 2376. It therefore does not lead
    // to the printed difference of 470.
    EXPECT_EQ(Column(pages.pages[0], "CostTotal"), QStringList({"2,376.00"}));
    EXPECT_EQ(Column(pages.pages[0], "SalesTotal"), QStringList({"2,170.00"}));
    SaveFirstPage(layout->report, "qProc");
}

} // namespace
} // namespace stocksales
