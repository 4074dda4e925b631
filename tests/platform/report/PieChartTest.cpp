// The income and expense pie: slice shares and what is drawn.
#include "ReportTestSupport.h"
#include "platform/report/PieChart.h"
#include "platform/report/ReportTypes.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace {

using namespace report;

constexpr quint32 kBuyColour = 0xFF0000;   // blue: the bytes run blue, green, red
constexpr quint32 kSaleColour = 0x00FFFF;  // yellow

QColor Blue() { return FromTColor(kBuyColour); }
QColor Yellow() { return FromTColor(kSaleColour); }

struct Counts {
    int blue = 0;
    int yellow = 0;
};

// Pixels of each slice colour inside the disk.
Counts CountDisk(const PieChart& chart) {
    // RGB32 pixels read back fully opaque, as QColor::rgb() gives them, so the comparisons below
    // can be exact. Blended edge pixels equal neither colour and stay uncounted.
    QImage img(600, 400, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        // The inner scope ends the painter before the image is read.
        QPainter p(&img);
        chart.Paint(p, QRectF(0, 0, img.width(), img.height()));
    }
    // Scanning just the disk's bounding rectangle keeps slice colours used elsewhere in the
    // picture out of the counts.
    QRectF disk = chart.PieRect(QRectF(0, 0, img.width(), img.height()));
    Counts c;
    for (int y = static_cast<int>(disk.top()); y < static_cast<int>(disk.bottom()); ++y)
        for (int x = static_cast<int>(disk.left()); x < static_cast<int>(disk.right()); ++x) {
            QRgb px = img.pixel(x, y);
            if (px == Blue().rgb()) ++c.blue;
            if (px == Yellow().rgb()) ++c.yellow;
        }
    return c;
}

class Pie : public ::testing::Test {
protected:
    void SetUp() override { reporttest::EnsureGui(); }
};

TEST_F(Pie, SweepsFollowTheAbsoluteValues) {
    PieChart chart;
    EXPECT_EQ(Blue(), QColor(0, 0, 255));
    EXPECT_EQ(Yellow(), QColor(255, 255, 0));
    // A slice sweeps 360 times its absolute value over the sum of the absolute values: 1000 and
    // 3000 give 1000 / 4000 * 360 = 90 and 270, and -1000 gives the same 90. Two zeros leave
    // nothing to share out, and both sweeps are 0.
    const struct {
        double buy, sale;
        double buySweep, saleSweep;
    } cases[] = {{1000, 3000, 90, 270}, {0, 3000, 0, 360}, {0, 0, 0, 0}, {-1000, 3000, 90, 270}, {1250, 1250, 180, 180}};
    for (const auto& c : cases) {
        chart.Clear();
        chart.Add("Buy", c.buy, Blue());
        chart.Add("Sale", c.sale, Yellow());
        auto s = chart.Sweeps();
        ASSERT_EQ(s.size(), 2u);
        EXPECT_DOUBLE_EQ(s[0], c.buySweep) << c.buy << " " << c.sale;
        EXPECT_DOUBLE_EQ(s[1], c.saleSweep) << c.buy << " " << c.sale;
    }
    EXPECT_EQ(chart.Slices().size(), 2u);  // each run empties the chart first
}

TEST_F(Pie, TheDrawnSlicesMatchTheirShares) {
    PieChart chart;
    chart.Add("Buy", 0, Blue());
    chart.Add("Sale", 3050.5, Yellow());
    Counts salesOnly = CountDisk(chart);
    EXPECT_EQ(salesOnly.blue, 0);
    EXPECT_GT(salesOnly.yellow, 1000);

    chart.Clear();
    chart.Add("Buy", 1000, Blue());
    chart.Add("Sale", 3000, Yellow());
    Counts both = CountDisk(chart);
    // Guards the division below. 3000 against 1000 should cover three times the pixels; 0.15
    // leaves 5 percent for the edges.
    ASSERT_GT(both.blue, 0);
    EXPECT_NEAR(static_cast<double>(both.yellow) / both.blue, 3.0, 0.15);

    chart.Clear();
    chart.Add("Buy", 0, Blue());
    chart.Add("Sale", 0, Yellow());
    Counts none = CountDisk(chart);  // an empty disk
    EXPECT_EQ(none.blue + none.yellow, 0);
}

TEST_F(Pie, TheWidgetPaintsItsChart) {
    PieChartWidget w;
    w.resize(300, 200);
    w.Chart().Add("Sale", 10, Yellow());
    // grab() renders the widget without showing it. A QColor built from a pixel drops the alpha,
    // so the comparison does not depend on the grabbed image's format.
    QImage img = w.grab().toImage();
    int yellow = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (QColor(img.pixel(x, y)) == Yellow()) ++yellow;
    EXPECT_GT(yellow, 500);
}

} // namespace
