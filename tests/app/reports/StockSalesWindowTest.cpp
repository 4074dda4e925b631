// The stock, sales and commission report windows opened as the main menu opens them, offscreen,
// driven through their controls; a picture of the program with each window is kept under
// build/png/reports.
#include "StockSalesFixture.h"

#include "app/reports/StockSalesWindows.h"
#include "platform/report/Preview.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>

namespace stocksales {
namespace {

// Drives each report window the way a user would: Open asks the main window for a child by class
// name, the test sets its pickers, combos and radio groups, fires its buttons or handlers, then
// reads back grid rows, label texts and opened previews. Messages the windows raise land in the
// fixture's dialogs record, which a test clears before checking for new ones. Several windows can
// live in one main window within a test, and some tests use this to show that each keeps its own
// rows and totals.
class StockSalesWindows : public StockSalesFixture {
protected:
    template <class W>
    W& Open(const char* className) {
        // Only the first Open in a test starts the program, so later calls add windows beside the
        // earlier ones. The fixed size matters to Picture, which checks that a window fits inside
        // this frame.
        if (!main) {
            Start();
            main->showNormal();
            main->setGeometry(QRect(0, 0, 1024, 768));
            uitest::ShowActive(*main);
        }
        const int before = static_cast<int>(main->Children().size());
        main->OpenNewWindow(QString::fromLatin1(className));
        // EXPECT is used because a fatal ASSERT does a bare return, which cannot compile in a
        // function that returns a reference.
        EXPECT_EQ(static_cast<int>(main->Children().size()), before + 1);
        W* w = nullptr;
        // There is no break, so the last match wins. With two windows of one class open, this
        // yields the later child, which the tests with a first and a second window depend on.
        for (ui::TForm* f : main->Children())
            if (f->objectName() == QLatin1String(className)) w = qobject_cast<W*>(f);
        EXPECT_NE(w, nullptr);
        QApplication::processEvents();
        return *w;
    }

    // The program as a person sees it at 1024 x 768, and the window inside the frame.
    void Picture(ui::TForm& form, const char* name) {
        QApplication::processEvents();
        const QImage image = main->grab().toImage();
        const QString file = QStringLiteral(QUOR_PNG_DIR "/window-%1.png").arg(QString::fromLatin1(name));
        // A fatal failure leaves only Picture; the calling test carries on with its next line.
        ASSERT_TRUE(image.save(file)) << file.toStdString();
        // A subwindow's geometry is relative to its parent, so it is compared with the area's
        // rect(), which starts at 0,0, and not with the area's own geometry().
        const QRect r = form.SubWindow()->geometry();
        EXPECT_TRUE(main->MdiArea()->rect().contains(r)) << name << " " << r.width() << "x" << r.height();
    }

    // Dates are day/month/year text with Buddhist Era years, 543 ahead of the common era:
    // 31/12/2568 is 31 December 2025.
    static void SetDates(ui::TDateTimePicker* from, ui::TDateTimePicker* to, const char* a, const char* b) {
        from->SetDateValue(ui::TDateTimePicker::ParseDateText(U(a)));
        to->SetDateValue(ui::TDateTimePicker::ParseDateText(U(b)));
    }

    // Closes the previews a report button opened.
    static int ClosePreviews() {
        int n = 0;
        // The cast skips the main window and other top-level widgets, and the visibility test
        // keeps an already closed preview from being counted again.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = dynamic_cast<report::PreviewDialog*>(w); p && p->isVisible()) {
                p->close();
                ++n;
            }
        // Runs after the loop because the list holds plain pointers, which must stay valid while
        // it is walked.
        FreeClosed();
        return n;
    }
};

TEST_F(StockSalesWindows, IncomeAndExpenseShowTheSumsAndThePie) {
    auto& w = Open<reports::TRep_profit>("TRep_profit");
    SetDates(w.Picker1, w.Picker2, "01/11/2568", "31/12/2568");
    w.Button("SpeedButton3")->Click();
    // The third figure is the first less the second: 2,256.00 - 2,140.00 = 116.00.
    EXPECT_EQ(w.Label6->text(), QStringLiteral("2,256.00"));
    EXPECT_EQ(w.Label7->text(), QStringLiteral("2,140.00"));
    EXPECT_EQ(w.Label8->text(), QStringLiteral("116.00"));
    ASSERT_EQ(w.Chart1->Chart().Slices().size(), 2u);
    // The window's chart shows both colours.
    const QImage chart = w.Chart1->grab().toImage();
    int blue = 0, yellow = 0;
    for (int y = 0; y < chart.height(); ++y)
        for (int x = 0; x < chart.width(); ++x) {
            const QColor c(chart.pixel(x, y));
            // The comparison adds 0 or 1 per pixel and needs the exact colour, so blended edge
            // pixels do not count.
            blue += c == QColor(0, 0, 255);
            yellow += c == QColor(255, 255, 0);
        }
    EXPECT_GT(blue, 100);
    EXPECT_GT(yellow, 100);
    Picture(w, "TRep_profit");
}

TEST_F(StockSalesWindows, SalespersonResultsListAndFilterByName) {
    auto& w = Open<reports::TfSaleR>("TfSaleR");
    SetDates(w.Picker1, w.Picker2, "01/11/2568", "31/12/2568");
    // One salesperson before a run: the message, and back to all.
    w.RadioGroup1->SetItemIndex(1);
    // Setting the index is enough to run the window's handler, which records one message and puts
    // the choice back to 0.
    ASSERT_EQ(dialogs.Records().size(), 1u);
    EXPECT_EQ(dialogs.Records()[0].text, reports::ScopeFirstText());
    EXPECT_EQ(w.RadioGroup1->ItemIndex(), 0);
    // Without this the earlier message would fail the check below that the same choice is now
    // accepted silently.
    dialogs.Clear();
    w.Button("SpeedButton3")->Click();
    EXPECT_EQ(w.GridRows(), 5);
    EXPECT_EQ(w.Label3->text(), QStringLiteral("2,200.00"));
    EXPECT_EQ(w.Label4->text(), QStringLiteral("58.00"));
    EXPECT_EQ(w.ComboBox1->Items().size(), 2);
    w.RadioGroup1->SetItemIndex(1);
    EXPECT_TRUE(dialogs.Records().empty());
    // isHidden() reads the panel's own hidden state, while isVisible() would also depend on its
    // ancestors.
    EXPECT_FALSE(w.ComboBox1->parentWidget()->isHidden());
    w.ComboBox1->SetItemIndex(static_cast<int>(w.ComboBox1->Items().indexOf(U("สมหญิง รักงาน"))));
    w.ComboBox1->OnClick();
    ASSERT_EQ(w.GridRows(), 1);
    EXPECT_EQ(w.GridRow(0)[0], QStringLiteral("IV011000102"));
    EXPECT_EQ(w.GridRow(0)[6], QStringLiteral("25.00"));
    // The total follows the filter: 58.00 over five rows drops to 25.00 for the one row left.
    EXPECT_EQ(w.Label4->text(), QStringLiteral("25.00"));
    Picture(w, "TfSaleR");
    w.Button("SpeedButton2")->Click();
    EXPECT_EQ(ClosePreviews(), 1);
}

TEST_F(StockSalesWindows, ASecondResultsWindowLeavesTheFirstOneWorking) {
    auto& first = Open<reports::TfSaleR>("TfSaleR");
    SetDates(first.Picker1, first.Picker2, "01/11/2568", "31/12/2568");
    first.Button("SpeedButton3")->Click();
    ASSERT_EQ(first.GridRows(), 5);
    auto& second = Open<reports::TfSaleR>("TfSaleR");
    ASSERT_NE(&first, &second);
    EXPECT_EQ(second.GridRows(), 0);
    EXPECT_EQ(second.Label3->text(), QStringLiteral("0.00"));
    // The first window still loads what its choices ask for, and keeps its own totals.
    SetDates(first.Picker1, first.Picker2, "30/11/2568", "30/11/2568");
    // Changing this choice reloads the first window with the new dates, without another press of
    // SpeedButton3.
    first.RadioGroup2->SetItemIndex(1);
    ASSERT_EQ(first.GridRows(), 1);
    EXPECT_EQ(first.GridRow(0)[0], QStringLiteral("IV012000101"));
    EXPECT_EQ(first.Label4->text(), QStringLiteral("30.00"));
    EXPECT_EQ(second.Label4->text(), QStringLiteral("0.00"));
}

TEST_F(StockSalesWindows, TheStaffListOpensAPreviewAndNoWindow) {
    // Open is not used here, since it expects one more child window and this entry adds none.
    Start();
    main->OpenNewWindow(QStringLiteral("TrepSale"));
    EXPECT_TRUE(main->Children().empty());
    EXPECT_TRUE(dialogs.Records().empty());
    EXPECT_EQ(ClosePreviews(), 1);
}

TEST_F(StockSalesWindows, TwoStockCardsOpenAtOnceEachKeepTheirOwnRows) {
    auto& first = Open<reports::TrStock_Card>("TrStock_Card");
    EXPECT_TRUE(first.ComboBox1->Items().contains(QString::fromLatin1(kA)));
    SetDates(first.Picker1, first.Picker2, "01/12/2568", "31/01/2569");
    first.ComboBox1->SetText(QString::fromLatin1(kA));
    first.Button("SpeedButton1")->Click();
    ASSERT_EQ(first.GridRows(), 4);
    EXPECT_EQ(first.Label7->text(), QStringLiteral("15.00"));
    EXPECT_EQ(first.Label4->text(), QStringLiteral("18.00"));

    auto& second = Open<reports::TrStock_Card>("TrStock_Card");
    ASSERT_NE(&first, &second);
    SetDates(second.Picker1, second.Picker2, "01/12/2568", "31/12/2568");
    second.ComboBox1->SetText(QString::fromLatin1(kC));
    second.Button("SpeedButton1")->Click();
    ASSERT_EQ(second.GridRows(), 1);
    EXPECT_EQ(second.GridRow(0)[0], QStringLiteral("IV011000105"));
    Picture(second, "TrStock_Card");

    // The first card still shows and prints its own product.
    ASSERT_EQ(first.GridRows(), 4);
    EXPECT_EQ(first.GridRow(3)[0], QStringLiteral("PO013000102"));
    // Built after the second card was processed, so shared rows would show up here as the other
    // product. The last balance, 18.00, matches Label4 above.
    auto layout = first.Logic().CardReport();
    ASSERT_TRUE(layout);
    EXPECT_EQ(Column(layout->report.Prepare().pages[0], "DBalance"), QStringList({"12.00", "", "14.00", "18.00"}));
    // Process must still work on the first card once the second is gone; second must not be used
    // after this point.
    second.Close();
    FreeClosed();
    first.Process();
    EXPECT_EQ(first.GridRows(), 4);
    EXPECT_EQ(first.Logic().Rows().front().ProNo, QString::fromLatin1(kA));
}

TEST_F(StockSalesWindows, TheProductRegisterSearchesAndTheReorderWindowReports) {
    auto& w = Open<reports::Tfind_product_code>("Tfind_product_code");
    EXPECT_FALSE(w.Button("SpeedButton8")->isEnabled());
    // This choice lists the whole table at once, with no search text or button press.
    w.RadioGroup1->SetItemIndex(6);
    EXPECT_EQ(w.GridRows(), static_cast<int>(RowCount("product")));
    EXPECT_TRUE(w.Button("SpeedButton8")->isEnabled());
    EXPECT_EQ(w.Label1->text(), U("สินค้าทั้งหมด"));
    w.RadioGroup1->SetItemIndex(3);
    w.Edit1->SetText(QStringLiteral("000019"));
    QChar enter('\r');
    // The carriage return stands for Enter in the edit box, and it is what starts the search.
    w.Edit1->OnKeyPress(enter);
    ASSERT_EQ(w.GridRows(), 1);
    EXPECT_EQ(w.GridRow(0)[0], QString::fromLatin1(kA));
    EXPECT_EQ(w.GridRow(0)[2], QStringLiteral("118.00"));
    Picture(w, "Tfind_product_code");

    auto& p = Open<reports::TPoint>("TPoint");
    p.Button("SpeedButton1")->Click();
    ASSERT_EQ(p.Rows().size(), 1u);
    EXPECT_EQ(p.Rows()[0].ProNo, QString::fromLatin1(kD));
    EXPECT_EQ(ClosePreviews(), 1);
    Picture(p, "TPoint");
}

TEST_F(StockSalesWindows, BestSellersAndTheCostReportFillTheirGrids) {
    // Best sellers and best buys share one C++ class, so the name passed to Open, matched against
    // objectName, tells them apart.
    auto& s = Open<reports::TBestProductsWindow>("TBest_Sale");
    // Created with the quantity order: the list is there at once.
    ASSERT_EQ(s.GridRows(), 3);
    EXPECT_EQ(s.GridRow(2)[0], QString::fromLatin1(kB));
    // A negative figure stays in the list, in last place, and is not dropped.
    EXPECT_EQ(s.GridRow(2)[2], QStringLiteral("-1.00"));
    EXPECT_EQ(s.TotalLabel->text(), QStringLiteral("2,206.00"));
    Picture(s, "TBest_Sale");
    auto& b = Open<reports::TBestProductsWindow>("TBest_Buy");
    EXPECT_EQ(b.GridRows(), 2);
    Picture(b, "TBest_Buy");

    auto& c = Open<reports::TRproduct_Budget>("TRproduct_Budget");
    EXPECT_EQ(c.GridRows(), 0);  // nothing until processed
    c.RadioGroup2->SetItemIndex(1);
    c.Button("SpeedButton3")->Click();
    // Compared with the table's own row count, so the check holds if the fixture gains products.
    ASSERT_EQ(c.GridRows(), static_cast<int>(RowCount("product")));
    EXPECT_EQ(c.GridRow(0)[0], QString::fromLatin1(kA));
    EXPECT_EQ(c.GridRow(0)[4], QStringLiteral("-2"));
    // Negative figures keep their sign and do not stop at zero.
    EXPECT_EQ(c.GridRow(0)[8], QStringLiteral("-356.00"));
    Picture(c, "TRproduct_Budget");
    c.Button("SpeedButton2")->Click();
    EXPECT_EQ(ClosePreviews(), 1);
}

} // namespace
} // namespace stocksales
