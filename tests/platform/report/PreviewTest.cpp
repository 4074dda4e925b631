// Outputs and their events: the preview shows the prepared pages, prints them again without
// running any report event, and reports its closing; a missing printer is a message.
#include "ReportTestSupport.h"
#include "platform/report/Preview.h"
#include "platform/report/Render.h"
#include "platform/report/Report.h"

#include <QApplication>
#include <QPointer>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace report;

// Tells a fresh run of the report from a repaint of finished pages: a fresh run raises before and
// detail, a repaint leaves both as they were.
struct Counters {
    int before = 0;
    int detail = 0;
    int printed = 0;
    int previewed = 0;
};

class Outputs : public ::testing::Test {
protected:
    void SetUp() override {
        reporttest::EnsureGui();
        rows_.SetFields({"NO"});
        for (int i = 0; i < 60; ++i) rows_.AddRow({reporttest::N(i + 1)});
        r_.dataSet = &rows_;
        r_.beforePrint = [this](Report&, bool&) { ++n_.before; };
        r_.afterPrint = [this](Report&) { ++n_.printed; };
        r_.afterPreview = [this](Report&) { ++n_.previewed; };
        Band& d = r_.AddBand(BandKind::Detail, "Detail", 10);
        d.AddDBText("No", 10, 0, 20, "NO");
        d.beforePrint = [this](Band&, bool&) { ++n_.detail; };
    }

    // Takes the number after "Pages:" in pdfinfo's output. Without such a line the result is -1,
    // which no expected page count equals.
    int PdfPages(const QString& pdf) {
        QString info = QString::fromUtf8(reporttest::RunTool(reporttest::FindTool("pdfinfo"), {pdf}));
        for (const QString& line : info.split('\n'))
            if (line.startsWith("Pages:")) return line.mid(6).trimmed().toInt();
        return -1;
    }

    // Declared before r_, so it is destroyed after the report that holds a pointer to it.
    TableDataSet rows_;
    Report r_;
    Counters n_;
    QTemporaryDir dir_;
};

TEST_F(Outputs, PrintingFromThePreviewPaintsTheSamePagesAgain) {
    // QPointer turns null when the dialog is deleted, which the last check of this test relies on.
    QPointer<PreviewDialog> dlg = r_.Preview();
    ASSERT_TRUE(dlg);
    // 60 rows at 25 to the page fill two pages and leave 10 for a third.
    EXPECT_EQ(dlg->PageCount(), 3);  // 259.4 mm: 25 rows a page
    EXPECT_EQ(n_.before, 1);
    EXPECT_EQ(n_.detail, 60);
    dlg->ShowPage(2);
    EXPECT_EQ(dlg->CurrentPage(), 2);
    // There is no page 7: the request is ignored and page 2 stays, rather than moving to the last
    // page.
    dlg->ShowPage(7);
    EXPECT_EQ(dlg->CurrentPage(), 2);
    // With the view zoomed and standing on page 2, the print below must still hold all three
    // pages.
    dlg->SetZoom(2.0);

    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString pdf = dir_.filePath("from-preview.pdf");
    printer.setOutputFileName(pdf);
    QString error;
    ASSERT_TRUE(dlg->PrintTo(printer, &error)) << error.toStdString();
    EXPECT_EQ(n_.printed, 1);
    EXPECT_EQ(n_.before, 1);  // no event ran again
    EXPECT_EQ(n_.detail, 60);
    EXPECT_EQ(n_.previewed, 0);
    if (!reporttest::FindTool("pdfinfo").isEmpty()) {
        EXPECT_EQ(PdfPages(pdf), 3);
    }

    dlg->reject();
    EXPECT_EQ(n_.previewed, 1);
    // Deferred deletion waits for an event loop, and none runs in this test, so the pending delete
    // events are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dlg.isNull());  // the preview frees itself
}

// Unlike a print from the preview, each call here prepares the report anew, so before climbs 1, 2,
// 3.
TEST_F(Outputs, EachOutputRunsTheEventsOnce) {
    QString error;
    ASSERT_TRUE(r_.ExportPdf(dir_.filePath("a.pdf"), &error)) << error.toStdString();
    EXPECT_EQ(n_.before, 1);
    EXPECT_EQ(n_.detail, 60);
    ASSERT_TRUE(r_.ExportPng(dir_.filePath("a.png"), 50, &error)) << error.toStdString();
    EXPECT_EQ(n_.before, 2);
    // A report of several pages writes one image per page, the number put before the extension:
    // a.png becomes a-1.png, a-2.png and a-3.png.
    for (int p = 1; p <= 3; ++p) EXPECT_FALSE(QImage(dir_.filePath(QStringLiteral("a-%1.png").arg(p))).isNull()) << p;

    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir_.filePath("b.pdf"));
    ASSERT_TRUE(r_.PrintTo(printer, &error)) << error.toStdString();
    EXPECT_EQ(n_.before, 3);
    // The two exports do not count as printing: afterPrint ran for PrintTo alone.
    EXPECT_EQ(n_.printed, 1);
}

TEST_F(Outputs, NoPrinterIsAMessageNotACrash) {
    // With a printer present the job could really be sent, and the missing-printer message would
    // not appear.
    if (!QPrinterInfo::availablePrinters().isEmpty()) GTEST_SKIP() << "a printer is installed here";
    QString error;
    EXPECT_FALSE(r_.Print(&error));
    EXPECT_EQ(error, NoPrinterMessage());
    EXPECT_EQ(n_.printed, 0);
}

TEST_F(Outputs, AReportThatPrintsNothingShowsNoPreview) {
    // Replaces the counting handler of the fixture. Clearing allow cancels the whole report before
    // it has pages.
    r_.beforePrint = [](Report&, bool& allow) { allow = false; };
    EXPECT_EQ(r_.Preview(), nullptr);
    EXPECT_EQ(n_.previewed, 0);
    QString error;
    // A cancelled report fails an export with a message, since no file can be delivered, while
    // Print below treats the same case as success.
    EXPECT_FALSE(r_.ExportPdf(dir_.filePath("none.pdf"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(r_.Print(&error));  // nothing to print is not a failure
    EXPECT_EQ(n_.printed, 0);
}

TEST(OutputLifetime, ALayoutMayFreeItselfWhenItsPreviewClosesOrGoFirst) {
    reporttest::EnsureGui();
    // Freed by its own afterPreview, as the document layouts free themselves.
    auto* r = new Report;
    r->AddBand(BandKind::Detail, "Detail", 10);
    bool freed = false;
    r->afterPreview = [&freed](Report& self) {
        delete &self;
        freed = true;
    };
    QPointer<PreviewDialog> dlg = r->Preview();
    ASSERT_TRUE(dlg);
    // Closing runs afterPreview, which deletes the report while the dialog is still handling the
    // close, so the dialog must not reach for the report after that call.
    dlg->reject();
    EXPECT_TRUE(freed);

    // Destroyed while its preview is still open: closing and printing call back nothing.
    auto r2 = std::make_unique<Report>();
    r2->AddBand(BandKind::Detail, "Detail", 10);
    int calls = 0;
    r2->afterPreview = [&calls](Report&) { ++calls; };
    r2->afterPrint = [&calls](Report&) { ++calls; };
    QPointer<PreviewDialog> dlg2 = r2->Preview();
    ASSERT_TRUE(dlg2);
    // The dialog outlives its report here. PrintTo still succeeds below, so the pages must not
    // depend on the report's lifetime.
    r2.reset();
    QTemporaryDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath("late.pdf"));
    EXPECT_TRUE(dlg2->PrintTo(printer));
    dlg2->reject();
    EXPECT_EQ(calls, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dlg.isNull());
    EXPECT_TRUE(dlg2.isNull());
}

} // namespace
