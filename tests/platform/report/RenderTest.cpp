// Rendering: text positions in a PDF against the page model, pixels of PNG pages, the font map.
#include "ReportTestSupport.h"
#include "platform/report/FontMap.h"
#include "platform/report/Render.h"
#include "platform/report/Report.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

using namespace report;
using reporttest::N;
using reporttest::T;

// A PDF point is 1/72 inch, so a Letter width of 612 points becomes 215.9 mm.
constexpr double kPtToMm = 25.4 / 72.0;
constexpr double kTolMm = 1.5;

struct Word {
    QString text;
    double xMin, yMin, xMax, yMax;  // millimetres
};
struct PdfPage {
    double width, height;  // millimetres
    std::vector<Word> words;
};

// The word boxes `pdftotext -bbox` reports, page by page.
std::vector<PdfPage> ReadWordBoxes(const QString& pdf) {
    // Stays false when the tool could not be run; the empty result then fails the caller's page
    // count check instead of passing unnoticed.
    bool ok = false;
    QByteArray xml = reporttest::RunTool(reporttest::FindTool("pdftotext"), {"-bbox", pdf, "-"}, &ok);
    std::vector<PdfPage> pages;
    if (!ok) return pages;
    static const QRegularExpression pageRe(R"re(<page width="([\d.]+)" height="([\d.]+)">)re");
    static const QRegularExpression wordRe(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    const QString text = QString::fromUtf8(xml);
    // Cutting at the closing tag leaves one page tag and its words in each chunk. The tail after
    // the last page has no page tag and is skipped below.
    const QStringList chunks = text.split(QStringLiteral("</page>"));
    for (const QString& chunk : chunks) {
        auto pm = pageRe.match(chunk);
        if (!pm.hasMatch()) continue;
        PdfPage page{pm.captured(1).toDouble() * kPtToMm, pm.captured(2).toDouble() * kPtToMm, {}};
        for (auto it = wordRe.globalMatch(chunk); it.hasNext();) {
            auto m = it.next();
            // The text is the fifth capture but the first member of Word; the four edges come
            // before it in points and are converted here.
            page.words.push_back({m.captured(5), m.captured(1).toDouble() * kPtToMm, m.captured(2).toDouble() * kPtToMm,
                                  m.captured(3).toDouble() * kPtToMm, m.captured(4).toDouble() * kPtToMm});
        }
        pages.push_back(std::move(page));
    }
    return pages;
}

FontStyle Face(const char* family, double pt, bool bold = false) {
    FontStyle f;
    f.family = family;
    f.pointSize = pt;
    f.bold = bold;
    return f;
}

class Render : public ::testing::Test {
protected:
    void SetUp() override { reporttest::EnsureGui(); }
    QTemporaryDir dir_;
};

// A report with single-word texts in the faces and alignments the layouts use, on two pages.
void BuildPositionReport(Report& r, TableDataSet& rows, const PageSetup& page) {
    // Keys and amounts differ from row to row, so a text found on a page can only belong to one
    // row. The keys have no blank because the position check handles single words.
    for (int i = 0; i < 30; ++i) rows.AddRow({T(QStringLiteral("ROW-%1").arg(i + 1)), N(1234.5 * (i + 1))});
    r.page = page;
    r.dataSet = &rows;
    Band& h = r.AddBand(BandKind::PageHeader, "Header", 40);
    h.AddLabel("LeftText", 12.0, 4.0, 60, "ABCD-2-000123", Face("EucrosiaUPC", 14));
    h.AddLabel("RightText", 100.0, 4.0, 80, "RECEIPT/TAX", Face("CordiaUPC", 14, true), Align::Right);
    h.AddLabel("CentreText", 40.0, 14.0, 100, "DELIVERY", Face("EucrosiaUPC", 12), Align::Center);
    // Width 0 makes a label as wide as its text, so the check can test its right edge as well as
    // its left.
    h.AddLabel("SansText", 3.0, 24.0, 0, "Tel.", Face("MS Sans Serif", 10));
    h.AddLabel("Typist", 120.0, 24.0, 0, "TAHOMA-9", Face("Tahoma", 9));
    h.AddLabel("Thai", 60.0, 30.0, 0, QStringLiteral("ราคา"), Face("EucrosiaUPC", 14));
    Band& d = r.AddBand(BandKind::Detail, "Detail", 9.0);
    d.AddDBText("Key", 2.0, 1.0, 40, "KEY", {}, Face("EucrosiaUPC", 14));
    // The format turns 1234.5 into 1,234.50, again a single word. Right alignment is what lets the
    // check compare its right edge.
    d.AddDBText("Amount", 140.0, 1.0, 30, "AMOUNT", "##,###,##0.00", Face("CordiaUPC", 14), Align::Right);
    Band& f = r.AddBand(BandKind::PageFooter, "Footer", 12);
    auto& no = f.Add<SysData>("PageNo", 150, 2, 25);
    // No blank in the prefix either, so that prefix and value read back as one word.
    no.prefix = QStringLiteral("PAGE-");
    no.alignment = Align::Right;
}

TEST_F(Render, PdfTextLiesWhereThePageModelPutsIt) {
    if (reporttest::FindTool("pdftotext").isEmpty()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    PageSetup portrait = PageSetup::Letter();
    // The first two margins differ by 2.5 mm here and by 2 mm on the half page, both more than
    // kTolMm, so a mix-up between them is too big for the tolerance to hide.
    portrait.SetMargins(5, 7.5, 5.08, 5.08);
    PageSetup landscape = PageSetup::Letter();
    landscape.landscape = true;
    PageSetup half = PageSetup::HalfLetter();  // 215.9 wide, 139.7 long
    half.SetMargins(10, 12, 5.08, 5.08);
    const struct {
        const char* what;
        PageSetup page;
    } cases[] = {{"letter", portrait}, {"letter landscape", landscape}, {"half page", half}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TableDataSet rows({"KEY", "AMOUNT"});
        Report r;
        BuildPositionReport(r, rows, c.page);
        const QString pdf = dir_.filePath(QStringLiteral("positions.pdf"));
        QString error;
        ASSERT_TRUE(r.ExportPdf(pdf, &error)) << error.toStdString();
        // The model left by the export itself, so the PDF is compared with the very pages it was
        // painted from.
        const PageModel& m = r.Pages();
        // A second page is required so that header, rows and footer are also checked after a page
        // break.
        ASSERT_GE(m.PageCount(), 2);
        std::vector<PdfPage> pdfPages = ReadWordBoxes(pdf);
        // Must stop the test on a mismatch, because the loop indexes pdfPages by the model's page
        // numbers.
        ASSERT_EQ(static_cast<int>(pdfPages.size()), m.PageCount());
        int checked = 0;
        for (int p = 0; p < m.PageCount(); ++p) {
            const PdfPage& pp = pdfPages[static_cast<size_t>(p)];
            // For the landscape case this also shows that the sides were exchanged in both the
            // model and the file.
            EXPECT_NEAR(pp.width, m.width, 0.2);
            EXPECT_NEAR(pp.height, m.height, 0.2);
            for (const PageItem& item : m.pages[static_cast<size_t>(p)].items) {
                // pdftotext gives one box per word, so a text with a blank has no single box to
                // match, and shapes or empty texts have none at all.
                if (item.kind != ItemKind::Text || item.text.isEmpty() || item.text.contains(' ')) continue;
                SCOPED_TRACE(item.text.toStdString());
                auto w = std::find_if(pp.words.begin(), pp.words.end(), [&](const Word& x) { return x.text == item.text; });
                ASSERT_NE(w, pp.words.end()) << "page " << p + 1;
                const RectMm& e = item.rect;
                // Only the edge or centre the alignment fixes is compared, as the text may be
                // narrower than its box. RightText starts at 100 and is 80 wide, so its xMax must
                // lie 180 mm from the band's left edge.
                switch (item.align) {
                case Align::Left: EXPECT_NEAR(w->xMin, e.left, kTolMm); break;
                case Align::Right: EXPECT_NEAR(w->xMax, e.right(), kTolMm); break;
                case Align::Center: EXPECT_NEAR((w->xMin + w->xMax) / 2, e.left + e.width / 2, kTolMm); break;
                }
                if (!item.clip) {
                    EXPECT_NEAR(w->xMax, e.right(), kTolMm);  // sized to its text
                }
                EXPECT_NEAR(w->yMin, e.top, kTolMm);
                ++checked;
            }
        }
        // Keeps the test from passing with nearly everything skipped: the 30 rows alone offer 60
        // single-word texts.
        EXPECT_GE(checked, 30);
    }
}

TEST_F(Render, PngPagesHaveThePaperSizeAndHiddenElementsLeaveNoInk) {
    Report r;
    Band& d = r.AddBand(BandKind::Detail, "Detail", 60);
    d.AddShape("Frame", ShapeKind::Rectangle, 10, 5, 80, 20).penWidthPx = 2;
    // Same size and pen as the visible frame. Only the visible flag differs, so an empty area can
    // be put down to that flag.
    Shape& hidden = d.AddShape("HiddenFrame", ShapeKind::Rectangle, 100, 5, 80, 20);
    hidden.penWidthPx = 2;
    hidden.visible = false;
    d.AddLabel("Thai", 10, 35, 0, QStringLiteral("ใบเสร็จรับเงิน/ใบกำกับภาษี"), Face("EucrosiaUPC", 18, true));
    Shape& line = d.AddShape("Rule", ShapeKind::HorLine, 10, 50, 170, 1);
    // Its grey value is (64 * 11 + 128 * 16 + 128 * 5) / 32 = 106, under the limit of 128 that
    // DarkPixels uses, so this coloured line counts as ink.
    line.penColor = QColor(64, 128, 128);
    const PageModel& m = r.Prepare();
    const double dpi = 150;
    QImage page = RenderPage(m, 0, dpi);
    // At 150 dpi the sizes are 8.5 * 150 = 1275 and 11 * 150 = 1650, the full paper and not just
    // the area inside the margins.
    EXPECT_EQ(page.width(), 1275);   // 8.5 in
    EXPECT_EQ(page.height(), 1650);  // 11 in
    // Page coordinates: the band starts at the 10-mm margins.
    EXPECT_GT(reporttest::DarkPixels(page, dpi, 20, 15, 80, 20), 100);
    EXPECT_EQ(reporttest::DarkPixels(page, dpi, 110, 15, 80, 20), 0);
    const PageItem* thai = m.pages[0].Find("Thai");
    ASSERT_TRUE(thai);
    // The label was added with width 0, so its real extent comes from the prepared item.
    EXPECT_GT(reporttest::DarkPixels(page, dpi, thai->rect.left, thai->rect.top, thai->rect.width, thai->rect.height), 200);
    EXPECT_GT(reporttest::DarkPixels(page, dpi, 20, 60, 170, 1), 0);

    const QString png = dir_.filePath("page.png");
    QString error;
    ASSERT_TRUE(WritePng(m, 0, png, dpi, &error)) << error.toStdString();
    EXPECT_EQ(QImage(png).size(), page.size());
    // Missing directories are not created: the write fails and leaves a message.
    EXPECT_FALSE(WritePng(m, 0, dir_.filePath("missing/dir/page.png"), dpi, &error));
    EXPECT_FALSE(error.isEmpty());
}

// Ink runs along one row of pixels: the lengths of the dark stretches, left to right.
std::vector<int> InkRuns(const QImage& image, int y, int x0, int x1) {
    std::vector<int> runs;
    int run = 0;
    for (int x = x0; x < x1; ++x) {
        if (qGray(image.pixel(x, y)) < 128) {
            ++run;
        } else if (run > 0) {
            runs.push_back(run);
            run = 0;
        }
    }
    // A stretch that reaches x1 has no light pixel after it to close it. Without this line an
    // unbroken rule would give no runs at all.
    if (run > 0) runs.push_back(run);
    return runs;
}

// The printed forms draw blanks dotted and rules dashed: the pattern shows in the pixels, at the
// pen's width, and the page model keeps the style for every output.
TEST_F(Render, PenStylesDrawDottedAndDashedLines) {
    Report r;
    Band& d = r.AddBand(BandKind::Detail, "Detail", 60);
    const struct {
        const char* name;
        PenStyle style;
        double top;
    } lines[] = {{"Solid", PenStyle::Solid, 5}, {"Dotted", PenStyle::Dot, 15}, {"Dashed", PenStyle::Dash, 25},
                 {"Clear", PenStyle::Clear, 35}};
    for (const auto& l : lines) {
        // The boxes are 2 mm high and a horizontal line runs through the middle, 1 mm below the
        // top.
        Shape& s = d.AddShape(l.name, ShapeKind::HorLine, 10, l.top, 100, 2);
        s.penStyle = l.style;
        s.penWidthPx = 2;
    }
    const PageModel& m = r.Prepare();
    ASSERT_TRUE(m.pages[0].Find("Dotted"));
    EXPECT_EQ(m.pages[0].Find("Dotted")->penStyle, PenStyle::Dot);

    const double dpi = 300;
    const QImage page = RenderPage(m, 0, dpi);
    const double dotsPerMm = dpi / 25.4;
    const double penDots = PxToMm(2) * dotsPerMm;  // about 6 dots
    // Adds the 10-mm margin and that half height: top 5 lies at 16 mm, and 16 * 11.811 gives pixel
    // row 188.
    auto row = [&](double topMm) { return static_cast<int>((10 + topMm + 1) * dotsPerMm); };
    // The lines run from 20 to 120 mm on the page. Reading 22 to 118 mm stays clear of their ends
    // and spans pixels 259 to 1393, 1134 in all.
    const int x0 = static_cast<int>(22 * dotsPerMm), x1 = static_cast<int>(118 * dotsPerMm);

    const std::vector<int> solid = InkRuns(page, row(5), x0, x1);
    ASSERT_EQ(solid.size(), 1u);
    // One run as long as the whole window means no gap anywhere.
    EXPECT_EQ(solid[0], x1 - x0);

    // Dots: many short marks about one pen width long, with gaps between them.
    const std::vector<int> dots = InkRuns(page, row(15), x0, x1);
    // Over 1134 pixels, more than 40 marks means one at least every 28 pixels or so.
    EXPECT_GT(dots.size(), 40u);
    // Two pixels more than the pen allow for rounding and soft edges.
    for (int len : dots) EXPECT_LE(len, penDots + 2);
    // Dashes: fewer, longer marks.
    const std::vector<int> dashes = InkRuns(page, row(25), x0, x1);
    EXPECT_GT(dashes.size(), 10u);
    EXPECT_LT(dashes.size(), dots.size());
    // The longest mark is tested, not each one, because the window may cut the first or last dash
    // short.
    EXPECT_GT(*std::max_element(dashes.begin(), dashes.end()), 2 * penDots);
    // A clear pen leaves no ink.
    EXPECT_TRUE(InkRuns(page, row(35), x0, x1).empty());
}

TEST_F(Render, ThePdfCarriesTheThaiText) {
    if (reporttest::FindTool("pdftotext").isEmpty()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    Report r;
    Band& d = r.AddBand(BandKind::Detail, "Detail", 20);
    d.AddLabel("Price", 10, 5, 0, QStringLiteral("ราคา 2,500.50"), Face("EucrosiaUPC", 14));
    d.AddLabel("Title", 10, 12, 0, QStringLiteral("บริษัท"), Face("AngsanaUPC", 16, true));
    const QString pdf = dir_.filePath("thai.pdf");
    ASSERT_TRUE(r.ExportPdf(pdf));
    // Without -bbox the tool gives plain text. The label's two parts are looked for separately, so
    // the spacing between them does not matter.
    QString text = QString::fromUtf8(reporttest::RunTool(reporttest::FindTool("pdftotext"), {pdf, "-"}));
    EXPECT_TRUE(text.contains(QStringLiteral("ราคา"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("2,500.50")));
    EXPECT_TRUE(text.contains(QStringLiteral("บริษัท")));
    // Leaves out the error argument, which is optional; the failure still shows in the return
    // value.
    EXPECT_FALSE(r.ExportPdf(dir_.filePath("missing/dir/x.pdf")));
}

TEST_F(Render, EveryMappedFaceIsAnInstalledThaiFamily) {
    const QString thai = QStringLiteral("กขฃคฅฆงจฉชซฌญฎฏฐฑฒณดตถทธนบปผฝพฟภมยรลวศษสหฬอฮะัาำิีึืุูเแโใไ่้๊๋์๐๑๒๓๔๕๖๗๘๙");
    const QStringList installed = QFontDatabase::families();
    for (const FontMapping& entry : FontTable()) {
        SCOPED_TRACE(entry.original);
        const QString family = QString::fromLatin1(entry.family);
        // Stops at a missing family, since the checks after it would only be testing a substitute.
        ASSERT_TRUE(installed.contains(family)) << "fonts-thai-tlwg is missing " << entry.family;
        EXPECT_TRUE(QFontDatabase::writingSystems(family).contains(QFontDatabase::Thai));
        FontStyle style;
        style.family = QString::fromLatin1(entry.original);
        style.pointSize = 14;
        QFont font = MapFont(style);
        // Qt replaces an unknown family without an error, and QFontInfo names the face really in
        // use, not the one asked for.
        EXPECT_EQ(QFontInfo(font).family(), family);  // no silent substitution
        QFontMetricsF fm(font);
        // Every character of the string fits one QChar, so vowel and tone marks are looked up one
        // by one like the consonants.
        for (QChar c : thai) EXPECT_TRUE(fm.inFont(c)) << QString(c).toStdString();
        // The scale may shrink a mapped face, down to just over half, but not enlarge it.
        EXPECT_GT(entry.scale, 0.5);
        EXPECT_LE(entry.scale, 1.0);
    }
    // Face names are matched without regard to case, and an unknown name falls back to Loma.
    EXPECT_STREQ(MapFace("angsanaupc").family, MapFace("AngsanaUPC").family);
    EXPECT_STREQ(MapFace("No Such Face").family, "Loma");
    // A 14-point line of a UPC face keeps to the 6.3-mm rows the layouts were drawn with.
    EXPECT_LT(LineSpacingMm(Face("EucrosiaUPC", 14)), 6.3);
    EXPECT_LT(LineSpacingMm(Face("CordiaUPC", 14)), 6.3);
}

} // namespace
