// The demos print what they claim: the sale document's amount in words is its printed total.
#include "tools/reportrender/Demos.h"

#include "app/shell/tolvifunc.h"
#include "platform/fw/Currency.h"
#include "platform/os/Cp874.h"
#include "platform/os/NumberText.h"

#include "platform/report/ReportTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Prepares the invoice demonstration report and checks that its label in words says the same
// amount as its label in figures. The expected words are computed from the printed figure itself,
// so the two labels are held against each other and not against a fixed sum.
TEST(ReportRenderDemos, InvoiceAmountInWordsMatchesItsTotal) {
    reporttest::EnsureGui();
    auto demo = reportrender::MakeDemo(QStringLiteral("invoice"));
    ASSERT_TRUE(demo);
    demo->report.Prepare();
    auto* total = demo->report.Find<report::Label>(QStringLiteral("QRLabel53"));
    auto* words = demo->report.Find<report::Label>(QStringLiteral("QRLabel23"));
    ASSERT_TRUE(total && words);
    QString figure = total->text;
    // The figure is printed with thousands separators, which are removed before it is parsed:
    // "1,234.50" becomes "1234.50".
    figure.remove(QLatin1Char(','));
    int64_t scaled = 0;
    ASSERT_TRUE(os::TryStrToCurr(figure.toStdString(), scaled)) << figure.toStdString();
    // A total of zero would make the comparison say little.
    ASSERT_GT(scaled, 0);
    const QString expected = QString::fromStdString(os::Cp874ToUtf8(BahtText(fw::Currency::FromScaled(scaled))));
    EXPECT_EQ(words->text, QStringLiteral("<") + expected + QStringLiteral(">"));
    EXPECT_TRUE(words->text.contains(QString::fromUtf8("บาท")));
}

} // namespace
