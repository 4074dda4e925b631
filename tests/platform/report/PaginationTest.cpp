// Pagination: pages and band positions in millimetres, read from the page model.
#include "ReportTestSupport.h"
#include "platform/report/Report.h"

#include <gtest/gtest.h>

namespace {

using namespace report;
using reporttest::N;
using reporttest::T;

// Expected positions are sums and products of doubles such as 9.906 + 15.6 + 3 * 38.6, so exact
// equality could fail on rounding alone; a millionth of a millimetre absorbs that.
constexpr double kTol = 1e-6;

// Rows count from 1: Rows(3) gives NO 1, 2, 3 with AMOUNT 10, 20, 30. Rows(0) still has both
// fields but no row, which is how the tests get an empty data set.
TableDataSet Rows(int n) {
    TableDataSet ds({"NO", "AMOUNT"});
    for (int i = 0; i < n; ++i) ds.AddRow({N(i + 1), N(10.0 * (i + 1))});
    return ds;
}

// Heights are in millimetres. detailsPerPage holds one entry per expected page, so its size is
// also the expected page count: {0} means one page without details, while an empty list would mean
// no page at all.
struct LayoutCase {
    const char* what;
    PageSetup page;
    double header, detail, footer;
    int rows;
    std::vector<int> detailsPerPage;
};

// Width and height are those of the upright sheet; landscape swaps them when the page is laid out.
// The margins come in the order top, bottom, left, right.
PageSetup Paper(double w, double h, bool landscape, double top, double bottom, double left, double right) {
    PageSetup p;
    p.paperWidth = w;
    p.paperHeight = h;
    p.landscape = landscape;
    p.SetMargins(top, bottom, left, right);
    return p;
}

class Pagination : public ::testing::Test {
protected:
    void SetUp() override { reporttest::EnsureGui(); }
};

TEST_F(Pagination, PagesAndBandPositions) {
    // The expected counts follow from the room between header and footer. Letter document: 279.4 -
    // 12.5 - 91.0 - 81.8 = 94.1 mm, which holds 14 lines of 6.6, so 40 rows split 14, 14, 12. Half
    // page: 139.7 - 22 - 42.6 - 23.6 = 51.5 mm, 9 lines of 5.6. Landscape: 215.9 - 20 - 14 - 8 =
    // 173.9 mm, 26 lines of 6.6.
    const LayoutCase cases[] = {
        // The sale document: header 91.0, lines 6.6, footer 81.8; PRN_TOP 5 gives 5 / 7.5.
        {"letter document", Paper(215.9, 279.4, false, 5, 7.5, 5.08, 5.08), 91.0, 6.6, 81.8, 40, {14, 14, 12}},
        // PRN_TOP 12.5: the content moves down and the printable height stays.
        {"letter moved down", Paper(215.9, 279.4, false, 12.5, 0, 5.08, 5.08), 91.0, 6.6, 81.8, 40, {14, 14, 12}},
        // The half page with its 22.0 - PRN_TOP bottom margin.
        {"half page", Paper(215.9, 139.7, false, 5, 17, 5.08, 5.08), 42.6, 5.6, 23.6, 20, {9, 9, 2}},
        {"landscape list", Paper(215.9, 279.4, true, 10, 10, 10, 10), 14, 6.6, 8, 30, {26, 4}},
        // Exactly full: 200 mm of room for 10 rows of 20 mm.
        {"exact fit", Paper(210, 297, false, 10, 10, 10, 10), 37, 20, 40, 10, {10}},
        {"one more", Paper(210, 297, false, 10, 10, 10, 10), 37, 20, 40, 11, {10, 1}},
        {"empty, printed anyway", Paper(215.9, 279.4, false, 10, 10, 10, 10), 20, 6, 10, 0, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TableDataSet ds = Rows(c.rows);
        Report r;
        r.page = c.page;
        r.dataSet = &ds;
        r.AddBand(BandKind::PageHeader, "Header", c.header);
        r.AddBand(BandKind::Detail, "Detail", c.detail);
        r.AddBand(BandKind::PageFooter, "Footer", c.footer);
        const PageModel& m = r.Prepare();
        EXPECT_DOUBLE_EQ(m.width, c.page.PageWidth());
        EXPECT_DOUBLE_EQ(m.height, c.page.PageHeight());
        // This has to stop the test on a mismatch, because the loop below uses the page index to
        // read detailsPerPage.
        ASSERT_EQ(m.PageCount(), static_cast<int>(c.detailsPerPage.size()));
        const double printable = c.page.PageWidth() - c.page.leftMargin - c.page.rightMargin;
        for (int p = 0; p < m.PageCount(); ++p) {
            const Page& page = m.pages[static_cast<size_t>(p)];
            EXPECT_EQ(page.number, p + 1);
            const PlacedBand* h = page.FindBand("Header");
            const PlacedBand* f = page.FindBand("Footer");
            // FindBand gives null for a band that is not on the page, and both pointers are
            // dereferenced from here on.
            ASSERT_TRUE(h && f);
            EXPECT_NEAR(h->rect.top, c.page.topMargin, kTol);
            EXPECT_NEAR(h->rect.left, c.page.leftMargin, kTol);
            EXPECT_NEAR(h->rect.width, printable, kTol);
            // The footer hangs from the bottom margin and does not follow the last detail, so a
            // short last page has it at the same height as a full one: 279.4 - 7.5 - 81.8 = 190.1
            // mm for the letter document.
            EXPECT_NEAR(f->rect.top, c.page.PageHeight() - c.page.bottomMargin - c.footer, kTol);
            auto details = page.BandsOf(BandKind::Detail);
            ASSERT_EQ(static_cast<int>(details.size()), c.detailsPerPage[static_cast<size_t>(p)]);
            for (size_t i = 0; i < details.size(); ++i)
                EXPECT_NEAR(details[i]->rect.top, c.page.topMargin + c.header + static_cast<double>(i) * c.detail, kTol);
        }
    }
}

// The counterpart of the "empty, printed anyway" case, which leaves the option at its default and
// gets one page with header and footer. With the option off the model has no pages, so nothing may
// index pages[0].
TEST_F(Pagination, WithoutRowsAndPrintIfEmptyOffNothingPrints) {
    TableDataSet ds = Rows(0);
    Report r;
    r.dataSet = &ds;
    r.options.printIfEmpty = false;
    r.AddBand(BandKind::PageHeader, "Header", 20);
    r.AddBand(BandKind::Detail, "Detail", 6);
    EXPECT_EQ(r.Prepare().PageCount(), 0);
}

TEST_F(Pagination, FirstPageHeaderLastPageFooterTitleColumnHeaderAndSummary) {
    TableDataSet ds = Rows(30);
    Report r;
    r.page = Paper(210, 297, false, 10, 10, 10, 10);
    r.dataSet = &ds;
    // The two options work on opposite ends of the report: the header is dropped from page 1 only
    // and the footer from the last page only, so both pages must be checked for each band.
    r.options.firstPageHeader = false;
    r.options.lastPageFooter = false;
    r.AddBand(BandKind::PageHeader, "Header", 20);
    r.AddBand(BandKind::Title, "Title", 15);
    r.AddBand(BandKind::ColumnHeader, "Heads", 8);
    r.AddBand(BandKind::Detail, "Detail", 10);
    r.AddBand(BandKind::Summary, "Summary", 30);
    r.AddBand(BandKind::PageFooter, "Footer", 12);
    const PageModel& m = r.Prepare();
    // Page 1: no header; title and heads from the top margin, then 24 rows down to the footer
    // (33 to 275 mm); page 2: header and heads, the last 6 rows, the summary; no footer there.
    ASSERT_EQ(m.PageCount(), 2);
    const Page& p1 = m.pages[0];
    const Page& p2 = m.pages[1];
    EXPECT_EQ(p1.FindBand("Header"), nullptr);
    EXPECT_NEAR(p1.FindBand("Title")->rect.top, 10, kTol);
    // With no header the title starts at the margin, so the column heads follow at 10 + 15 = 25
    // mm.
    EXPECT_NEAR(p1.FindBand("Heads")->rect.top, 25, kTol);
    // 275 - 33 leaves 242 mm, room for 24 rows of 10 mm; the 2 mm left over stay blank.
    EXPECT_EQ(p1.BandsOf(BandKind::Detail).size(), 24u);
    EXPECT_NEAR(p1.FindBand("Footer")->rect.top, 297 - 10 - 12, kTol);
    EXPECT_NEAR(p2.FindBand("Header")->rect.top, 10, kTol);
    EXPECT_EQ(p2.FindBand("Title"), nullptr);
    // The title is not repeated but the column heads are, here below the 20 mm header: 10 + 20 =
    // 30 mm.
    EXPECT_NEAR(p2.FindBand("Heads")->rect.top, 30, kTol);
    EXPECT_EQ(p2.BandsOf(BandKind::Detail).size(), 6u);
    // The heads end at 30 + 8 = 38 mm and six rows of 10 mm follow, so the summary comes straight
    // after the last row and is not pushed to the bottom of the page.
    EXPECT_NEAR(p2.FindBand("Summary")->rect.top, 38 + 60, kTol);
    EXPECT_EQ(p2.FindBand("Footer"), nullptr);
}

TEST_F(Pagination, SummaryThatDoesNotFitGoesToANewPage) {
    TableDataSet ds = Rows(20);
    Report r;
    r.page = Paper(210, 297, false, 10, 10, 10, 10);
    r.dataSet = &ds;
    r.AddBand(BandKind::Detail, "Detail", 13);  // 20 x 13 = 260 of 277 mm
    // After the rows 277 - 260 = 17 mm remain, less than the 20 mm needed. The band moves as a
    // whole and starts at the top margin of a page that has no details.
    r.AddBand(BandKind::Summary, "Summary", 20);
    const PageModel& m = r.Prepare();
    ASSERT_EQ(m.PageCount(), 2);
    EXPECT_EQ(m.pages[1].BandsOf(BandKind::Detail).size(), 0u);
    EXPECT_NEAR(m.pages[1].FindBand("Summary")->rect.top, 10, kTol);
}

TEST_F(Pagination, EventsChangeHeightsAndSuppressedBandsTakeNoSpace) {
    // The document's line rule: 25, 51 or 69 designer pixels by the detail lines; rows whose
    // amount is even are suppressed, as the reorder report suppresses stocked products.
    TableDataSet ds({"ATTRIB", "ATTRIB2", "AMOUNT"});
    ds.AddRow({T(""), T(""), N(1)});
    ds.AddRow({T("S/N 1"), T(""), N(3)});
    ds.AddRow({T(""), T(""), N(2)});
    ds.AddRow({T("S/N 2"), T("warranty"), N(5)});
    ds.AddRow({T(""), T(""), N(7)});
    Report r;
    r.page = Paper(210, 297, false, 10, 10, 10, 10);
    r.dataSet = &ds;
    // The height given here never shows in the result: the event below sets one of three heights
    // for each row that prints.
    Band& d = r.AddBand(BandKind::Detail, "Detail", 18.3);
    d.AddDBText("Amount", 100, 0, 20, "AMOUNT");
    Label& second = d.AddLabel("Attrib2", 30, 11.6, 70, {});
    // The event runs for each row before its band is placed, and what it writes to the band and
    // the label decides that row's print. It captures r and second by reference, so both must
    // outlive Prepare.
    d.beforePrint = [&](Band& b, bool& print) {
        if (static_cast<int>(r.Field("AMOUNT").number) % 2 == 0) {
            // Returning early leaves the height and the label as the previous row set them, which
            // does no harm because this band is not placed.
            print = false;
            return;
        }
        second.text = r.Field("ATTRIB2").text;
        second.visible = !second.text.isEmpty();
        // ATTRIB2 is tested first, so a row with both lines filled gets the tallest band: "S/N 2"
        // with "warranty" takes 69 pixels, "S/N 1" alone 51, and a row with neither 25.
        b.height = !second.text.isEmpty() ? PxToMm(69) : !r.Field("ATTRIB").text.isEmpty() ? PxToMm(51) : PxToMm(25);
    };
    const PageModel& m = r.Prepare();
    ASSERT_EQ(m.PageCount(), 1);
    auto rows = m.pages[0].BandsOf(BandKind::Detail);
    ASSERT_EQ(rows.size(), 4u);
    // Each top is the sum of the heights printed before it. The third row, amount 2, adds nothing,
    // so amount 5 starts right below amount 3.
    const double expectTop[] = {10, 10 + PxToMm(25), 10 + PxToMm(25) + PxToMm(51),
                                10 + PxToMm(25) + PxToMm(51) + PxToMm(69)};
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_NEAR(rows[i]->rect.top, expectTop[i], kTol) << i;
    auto amounts = m.pages[0].FindAll("Amount");
    ASSERT_EQ(amounts.size(), 4u);
    // Index 2 is the fourth row of the data, since the suppressed row leaves no item behind.
    EXPECT_EQ(amounts[2]->text, "5");
    // The second detail line prints on the one row that has it, 11.6 mm into its band.
    auto seconds = m.pages[0].FindAll("Attrib2");
    ASSERT_EQ(seconds.size(), 1u);
    EXPECT_EQ(seconds[0]->text, "warranty");
    EXPECT_NEAR(seconds[0]->rect.top, expectTop[2] + 11.6, kTol);
}

TEST_F(Pagination, ABandOfNoHeightShowsNothing) {
    TableDataSet ds = Rows(3);
    Report r;
    r.dataSet = &ds;
    Band& d = r.AddBand(BandKind::Detail, "Detail", 7.4);
    d.AddDBText("No", 0, 0, 10, "NO");
    // The same band object serves all the rows, so the event sets the height on each of them, and
    // row 3 does not depend on the zero that row 2 put there.
    d.beforePrint = [&](Band& b, bool&) { b.height = r.Field("NO").number == 2 ? 0 : 7.4; };
    const PageModel& m = r.Prepare();
    auto nos = m.pages[0].FindAll("No");
    // A zero height removes the band's items as well as its space: NO 2 is missing from the page,
    // and NO 3 follows NO 1 directly at 10 + 7.4 = 17.4 mm.
    ASSERT_EQ(nos.size(), 2u);
    EXPECT_EQ(nos[1]->text, "3");
    EXPECT_NEAR(nos[1]->rect.top, 10 + 7.4, kTol);
}

TEST_F(Pagination, GroupFootersSumEachGroupAndSeeTheGroupsLastRow) {
    TableDataSet ds({"INV_NO", "QTY", "TOTAL"});
    ds.AddRow({T("A001"), N(1), N(100.5)});
    ds.AddRow({T("A001"), N(2), N(201)});
    ds.AddRow({T("B002"), N(1), N(10)});
    ds.AddRow({T("C003"), N(4), N(40)});
    ds.AddRow({T("C003"), N(5), N(50)});
    ds.AddRow({T("C003"), N(6), N(60.25)});
    Report r;
    r.dataSet = &ds;
    Band& gh = r.AddBand(BandKind::GroupHeader, "GroupHeader", 6);
    // Field names match in any letter case: the data set calls this one INV_NO.
    gh.groupField = "inv_no";
    gh.AddDBText("HeadNo", 0, 0, 30, "INV_NO");
    Band& d = r.AddBand(BandKind::Detail, "Detail", 5);
    Aggregate& line = d.Add<Aggregate>("LineNo", 0, 0, 10);
    line.func = AggregateFunc::Count;
    line.mask = "0";
    Band& gf = r.AddBand(BandKind::GroupFooter, "GroupFooter", 7);
    // The footer belongs to a group through this link from its header.
    gh.footer = &gf;
    // A group is known to have ended only when the next row brings another INV_NO or the rows run
    // out. The footer must still read the row before that, so the first one prints A001 and not
    // B002.
    gf.AddDBText("FootNo", 0, 0, 30, "INV_NO");
    Aggregate& sum = gf.Add<Aggregate>("GroupSum", 100, 0, 30);
    sum.field = "TOTAL";
    sum.mask = "##,###,##0.00";
    // Without the reset the second footer would carry the first group along and print 311.50 in
    // place of 10.00.
    sum.resetAfterPrint = true;
    Aggregate& count = gf.Add<Aggregate>("GroupCount", 140, 0, 10);
    count.func = AggregateFunc::Count;
    count.resetAfterPrint = true;
    Band& s = r.AddBand(BandKind::Summary, "Summary", 7);
    // No function is set here, and an aggregate sums by default. It has no reset either, so it
    // runs over all six rows: 301.50 + 10.00 + 150.25 = 461.75.
    Aggregate& all = s.Add<Aggregate>("AllSum", 100, 0, 30);
    all.field = "TOTAL";
    all.mask = "##,###,##0.00";
    Aggregate& qty = s.Add<Aggregate>("AllQty", 140, 0, 30);
    qty.field = "QTY";
    qty.func = AggregateFunc::Max;

    const PageModel& m = r.Prepare();
    ASSERT_EQ(m.PageCount(), 1);
    const Page& p = m.pages[0];
    auto texts = [&](const char* name) {
        std::vector<QString> out;
        for (const PageItem* i : p.FindAll(name)) out.push_back(i->text);
        return out;
    };
    EXPECT_EQ(texts("HeadNo"), (std::vector<QString>{"A001", "B002", "C003"}));
    EXPECT_EQ(texts("FootNo"), (std::vector<QString>{"A001", "B002", "C003"}));
    EXPECT_EQ(texts("GroupSum"), (std::vector<QString>{"301.50", "10.00", "150.25"}));
    EXPECT_EQ(texts("GroupCount"), (std::vector<QString>{"2", "1", "3"}));
    EXPECT_EQ(texts("LineNo"), (std::vector<QString>{"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(texts("AllSum"), (std::vector<QString>{"461.75"}));
    EXPECT_EQ(texts("AllQty"), (std::vector<QString>{"6"}));
    // Band order: header, lines, footer for each group, then the summary.
    std::vector<BandKind> kinds;
    // The bands of a page are kept in the order they were placed, so this list shows the sequence
    // as well as the number of bands.
    for (const PlacedBand& b : p.bands) kinds.push_back(b.kind);
    using K = BandKind;
    EXPECT_EQ(kinds, (std::vector<K>{K::GroupHeader, K::Detail, K::Detail, K::GroupFooter, K::GroupHeader, K::Detail,
                                     K::GroupFooter, K::GroupHeader, K::Detail, K::Detail, K::Detail, K::GroupFooter,
                                     K::Summary}));
}

TEST_F(Pagination, SumsRunOverRowsWhoseDetailIsSuppressed) {
    // The summary variants of the item report print only the group footers.
    TableDataSet ds({"INV_NO", "TOTAL"});
    ds.AddRow({T("A"), N(1)});
    ds.AddRow({T("A"), N(2)});
    ds.AddRow({T("B"), N(4)});
    Report r;
    r.dataSet = &ds;
    // A header of no height still starts the groups; it only takes no room on the page.
    Band& gh = r.AddBand(BandKind::GroupHeader, "GroupHeader", 0);
    gh.groupField = "INV_NO";
    Band& d = r.AddBand(BandKind::Detail, "Detail", 5);
    // Suppressing a detail stops its printing but not its part in the sums: group A must still
    // give 1 + 2 = 3.
    d.beforePrint = [](Band&, bool& print) { print = false; };
    Band& gf = r.AddBand(BandKind::GroupFooter, "GroupFooter", 7);
    gh.footer = &gf;
    Aggregate& sum = gf.Add<Aggregate>("GroupSum", 100, 0, 30);
    sum.field = "TOTAL";
    sum.resetAfterPrint = true;
    const PageModel& m = r.Prepare();
    auto sums = m.pages[0].FindAll("GroupSum");
    ASSERT_EQ(sums.size(), 2u);
    EXPECT_EQ(sums[0]->text, "3");
    EXPECT_EQ(sums[1]->text, "4");
    EXPECT_EQ(m.pages[0].BandsOf(BandKind::Detail).size(), 0u);
    // The second footer lies directly under the first, at 17 mm, which shows that neither the
    // empty headers nor the suppressed details moved the print position.
    EXPECT_NEAR(m.pages[0].BandsOf(BandKind::GroupFooter)[1]->rect.top, 10 + 7, kTol);
}

TEST_F(Pagination, TwoColumnLabelsFillAcrossThenDown) {
    // Address labels: 97.9 x 38.6 mm, margins 9.906 mm, header 15.6, footer 11.9: 6 rows of 2.
    TableDataSet ds = Rows(14);
    Report r;
    r.page = Paper(215.9, 279.4, false, 9.906, 9.906, 9.906, 9.906);
    // The columns split only the width between the margins. Room in height is 279.4 - 19.812 -
    // 15.6 - 11.9 = 232.088 mm, just enough for six rows of 38.6 (231.6), hence 12 labels on page
    // 1 and the last 2 on page 2.
    r.page.columns = 2;
    r.dataSet = &ds;
    r.AddBand(BandKind::PageHeader, "Header", 15.6);
    Band& d = r.AddBand(BandKind::Detail, "Label", 38.6);
    d.AddDBText("No", 3, 2, 20, "NO");
    r.AddBand(BandKind::PageFooter, "Footer", 11.9);
    const PageModel& m = r.Prepare();
    ASSERT_EQ(m.PageCount(), 2);
    const double columnWidth = (215.9 - 2 * 9.906) / 2;
    // A check on the test's own numbers: half of 196.088 mm is 98.044 mm, so a label 97.9 mm wide
    // fits its column.
    ASSERT_GE(columnWidth, 97.9);
    for (int p = 0; p < 2; ++p) {
        auto labels = m.pages[static_cast<size_t>(p)].BandsOf(BandKind::Detail);
        ASSERT_EQ(labels.size(), p == 0 ? 12u : 2u);
        for (size_t k = 0; k < labels.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(labels[k]->column, static_cast<int>(k % 2));
            EXPECT_NEAR(labels[k]->rect.left, 9.906 + static_cast<double>(k % 2) * columnWidth, kTol);
            // k / 2 is meant as an integer division and must come before the cast: labels 0 and 1
            // share the first row, labels 2 and 3 the second.
            EXPECT_NEAR(labels[k]->rect.top, 9.906 + 15.6 + static_cast<double>(k / 2) * 38.6, kTol);
            EXPECT_NEAR(labels[k]->rect.width, columnWidth, kTol);
        }
    }
    // The element follows its label: the 13th customer is the first label of page 2.
    const PageItem* first = m.pages[1].Find("No");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, "13");
    EXPECT_NEAR(first->rect.left, 9.906 + 3, kTol);
    EXPECT_NEAR(first->rect.top, 9.906 + 15.6 + 2, kTol);
    // A band after the labels starts below the unfinished row.
    Band& s = r.AddBand(BandKind::Summary, "Summary", 5);
    (void)s;
    // The report is laid out again with the new band. Nothing taken from the first run, neither m
    // nor first, is read after this call. Labels 13 and 14 share one row, so the summary starts
    // one label height below the header.
    const PageModel& m2 = r.Prepare();
    EXPECT_NEAR(m2.pages[1].FindBand("Summary")->rect.top, 9.906 + 15.6 + 38.6, kTol);
}

TEST_F(Pagination, ReportEventsMarginsPageNumbersAndSnapshots) {
    TableDataSet ds = Rows(25);
    Report r;
    r.dataSet = &ds;
    // A fixed time makes the Date and Time texts predictable; with the clock they would change
    // from run to run.
    r.SetPrintTime(QDateTime(QDate(2010, 4, 15), QTime(9, 5)));
    int starts = 0;
    // The event changes the page set-up before anything is placed, so the new margins count for
    // page 1 too: the header must start at 5 mm.
    r.beforePrint = [](Report& rep, bool&) {
        // The document layouts set the margins when printing starts.
        rep.page.topMargin = 5;
        rep.page.bottomMargin = 12.5 - 5;
    };
    r.onStartPage = [&](Report&) { ++starts; };
    Band& h = r.AddBand(BandKind::PageHeader, "Header", 10);
    Label& caption = h.AddLabel("Caption", 0, 0, 50, {});
    // One label object serves each page and is overwritten each time. The pages must therefore
    // keep a copy of the text as it was when they were printed, or all three captions would read
    // "page 3".
    h.beforePrint = [&](Band&, bool&) { caption.text = QStringLiteral("page %1").arg(r.PageNumber()); };
    h.Add<SysData>("Date", 100, 0, 30).data = SysDataKind::Date;
    h.Add<SysData>("Time", 140, 0, 30).data = SysDataKind::Time;
    r.AddBand(BandKind::Detail, "Detail", 20);
    Band& f = r.AddBand(BandKind::PageFooter, "Footer", 10);
    // No kind is chosen, and the default is the page number, printed after the prefix.
    f.Add<SysData>("PageNo", 150, 0, 30).prefix = QStringLiteral("หน้า ");

    const PageModel& m = r.Prepare();
    ASSERT_EQ(m.PageCount(), 3);  // 279.4 - 12.5 - 20 = 246.9 mm: 12 rows a page
    // 25 rows at 12 a page make 12, 12 and 1, and the event fires once for each of the three
    // pages.
    EXPECT_EQ(starts, 3);
    for (int p = 0; p < 3; ++p) {
        const Page& page = m.pages[static_cast<size_t>(p)];
        EXPECT_EQ(page.Find("Caption")->text, QStringLiteral("page %1").arg(p + 1));
        EXPECT_EQ(page.Find("PageNo")->text, QStringLiteral("หน้า %1").arg(p + 1));
        EXPECT_NEAR(page.FindBand("Header")->rect.top, 5, kTol);
        EXPECT_NEAR(page.FindBand("Footer")->rect.top, 279.4 - 7.5 - 10, kTol);
    }
    // The year is printed in the Buddhist era: 2010 + 543 = 2553.
    EXPECT_EQ(m.pages[0].Find("Date")->text, "15/04/2553");
    EXPECT_EQ(m.pages[0].Find("Time")->text, "09:05");
    EXPECT_FALSE(r.Generating());

    // This replaces the event set above. Refusing here cancels the whole run, and the result is a
    // model without pages, not an error.
    r.beforePrint = [](Report&, bool& allow) { allow = false; };
    EXPECT_EQ(r.Prepare().PageCount(), 0);
}

TEST_F(Pagination, MasksOnlyFormatNumericFieldsAndOtherDataSetsAreRead) {
    TableDataSet header({"INV_NO", "TAX_RATE", "INV_DATE"});
    header.AddRow({T("ABCD2000123"), N(7), T("15/04/2553")});
    TableDataSet lines({"PRO_NAME", "PRICE", "PRO_QTY"});
    // The quantity carries a number and its own display text. Without a mask the element prints
    // that text, "2 ชิ้น", and not a bare 2.
    lines.AddRow({T("ปากกา"), N(3050.5), FieldValue::Number(2, "2 ชิ้น")});
    Report r;
    r.dataSet = &lines;
    Band& h = r.AddBand(BandKind::PageHeader, "Header", 10);
    h.AddDBText("DocNo", 0, 0, 40, "INV_NO", "##,###,##0.00").dataSet = &header;  // text: unchanged
    h.AddDBText("Rate", 50, 0, 10, "TAX_RATE").dataSet = &header;
    Band& d = r.AddBand(BandKind::Detail, "Detail", 12);
    d.AddDBText("Name", 0, 0, 40, "PRO_NAME", "0.00");
    d.AddDBText("Price", 50, 0, 30, "PRICE", "##,###,##0.00");
    d.AddDBText("Qty", 90, 0, 30, "PRO_QTY");  // as the field shows it
    // An unknown field is no error: the element still prints, with an empty text.
    d.AddDBText("Missing", 130, 0, 30, "NO_SUCH_FIELD");
    auto& joined = d.Add<Expression>("Joined", 0, 6, 80);
    // The function is called while the row is being printed, so r.Field reads the current row of
    // the report's data set.
    joined.value = [&] { return FieldValue::Text(r.Field("pro_name").text + " " + r.Field("PRO_QTY").text); };
    const PageModel& m = r.Prepare();
    const Page& p = m.pages[0];
    auto text = [&p](const char* name) {
        // The marker keeps two cases apart: an item that is absent from the page, and one that
        // printed an empty text as "Missing" must.
        const PageItem* i = p.Find(name);
        return i ? i->text : QStringLiteral("<not printed>");
    };
    EXPECT_EQ(text("DocNo"), "ABCD2000123");
    EXPECT_EQ(text("Rate"), "7");
    EXPECT_EQ(text("Name"), "ปากกา");
    EXPECT_EQ(text("Price"), "3,050.50");
    EXPECT_EQ(text("Qty"), "2 ชิ้น");
    EXPECT_EQ(text("Missing"), "");
    EXPECT_EQ(text("Joined"), "ปากกา 2 ชิ้น");
}

TEST_F(Pagination, ANegativeMarginIsTakenAsZero) {
    TableDataSet ds = Rows(1);
    Report r;
    r.dataSet = &ds;
    // The bottom margin comes to -2.5 mm. Used as it is, it would put the footer at 271.9 mm and
    // its end 2.5 mm beyond the sheet; taken as zero, the footer starts at 269.4 mm and ends at
    // the edge.
    r.page.SetMargins(15, 12.5 - 15, 5, 5);  // PRN_TOP above 12.5
    r.AddBand(BandKind::Detail, "Detail", 6);
    r.AddBand(BandKind::PageFooter, "Footer", 10);
    const PageModel& m = r.Prepare();
    EXPECT_NEAR(m.pages[0].FindBand("Footer")->rect.top, 279.4 - 10, kTol);
}

// No data set is not the same as an empty one: a data set without rows prints no detail, as the
// {0} case above shows, while a report without any data set prints its detail exactly once.
TEST_F(Pagination, WithoutADataSetTheDetailPrintsOnce) {
    // The label sheets and the envelope print one block with no data set.
    Report r;
    Band& d = r.AddBand(BandKind::Detail, "Block", 257.4);
    d.AddLabel("Title", 0, 0, 100, "x");
    const PageModel& m = r.Prepare();
    ASSERT_EQ(m.PageCount(), 1);
    EXPECT_EQ(m.pages[0].FindAll("Title").size(), 1u);
}

} // namespace
