// The purchase and sale item report on the March set: selection by kind, tax kind and range, the
// join's column names, the layouts' detailed and summary variants, and the CSV file byte for byte.
#include "ReportFixture.h"

#include "app/reports/ItemReport.h"
#include "app/reports/ItemReportForm.h"
#include "platform/ui/DateTimePicker.h"

#include <QFile>
#include <QLabel>

namespace {

using namespace reporttest;

// Tests the item report at two levels. The first three tests build the logic through Run and read
// its rows, sums, printed pages or CSV file; the last one works through the window and its
// buttons. StoreMarch has to come before Run, because Run selects from the tables that StoreMarch
// fills. Printed layouts arrive in the fixture's shown member through its sink, so no preview
// opens.
class ItemReportTest : public ReportFixture {
protected:
    // A logic of the kind ("0" purchases, "1" sales) run over the range with the tax kind.
    std::unique_ptr<reports::TItemReportLogic> Run(const char* kind, int taxKind, const char* from, const char* to) {
        // The kind goes in with FirstActivate; the tax kind and the range are set before Run so
        // that they take part in its selection.
        auto l = std::make_unique<reports::TItemReportLogic>();
        l->FirstActivate(QString::fromLatin1(kind));
        l->SetTaxKind(taxKind);
        l->SetRange({from, to});
        l->Run();
        return l;
    }
    // Gives one entry per line row, so a document with two lines appears twice. Sorting makes the
    // comparison independent of the order in which the rows arrive.
    static std::vector<std::string> Numbers(reports::TItemReportLogic& l) {
        std::vector<std::string> out;
        l.Data().ForEachRow([&](fw::TDataSet& row) { out.push_back(row.FieldByName("INV_NO")->AsString()); });
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(ItemReportTest, SelectsTheLinesOfKindTaxKindAndInclusiveRange) {
    StoreMarch();
    struct Case {
        const char* kind;
        int taxKind;
        const char* from;
        const char* to;
        std::vector<std::string> numbers;
    };
    // TX012000103 is a VAT sale of 31/03 and lies in the first range, yet it is not expected: it
    // has no lines, and the report lists lines. TX012000102 has two lines and is expected twice.
    const Case cases[] = {
        // VAT sales with the credit note of their series; April's sale is outside.
        {"1", 1, "01/03/2569", "31/03/2569", {"TX012000101", "TX012000102", "TX012000102", "TX012000104"}},
        // The to-date is inclusive: the sale of 15/03 is listed, the credit note of 20/03 not.
        {"1", 1, "01/03/2569", "15/03/2569", {"TX012000101", "TX012000102", "TX012000102"}},
        {"1", 0, "01/03/2569", "31/03/2569", {"TX011000101"}},
        {"0", 0, "01/03/2569", "31/03/2569", {"TX013000101"}},
        {"0", 1, "01/03/2569", "31/03/2569", {"TX014000101", "TX014000102"}},
        // A from-date after the to-date selects nothing.
        {"0", 1, "31/03/2569", "01/03/2569", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.taxKind) + " " + c.from + "-" + c.to);
        auto l = Run(c.kind, c.taxKind, c.from, c.to);
        EXPECT_EQ(Numbers(*l), c.numbers);
        EXPECT_EQ(l->HasRows(), !c.numbers.empty());
    }
    // The line columns that share a name with the header arrive with "_1".
    auto l = Run("1", 1, "01/03/2569", "31/03/2569");
    for (const char* f : {"INV_NO_1", "DISCOUNT_1", "TAX_1", "TOTAL_1", "TAX_RATE_1", "TT_PRICE"})
        EXPECT_NE(l->Data().Query().FindField(f), nullptr) << f;
    // The credit note enters with its negative amounts: 1070 + 1284 + 321.2675 - 214 = 2461.2675
    // with VAT, of which 161.0175 is VAT. The sums are doubles, so they are compared within a
    // small tolerance.
    EXPECT_NEAR(l->NetSum(), 1070 + 1284 + 321.2675 - 214, 1e-9);
    EXPECT_NEAR(l->VatSum(), 70 + 84 + 21.0175 - 14, 1e-9);
}

TEST_F(ItemReportTest, VariantsPrintLinesOrOneLinePerDocument) {
    StoreMarch();
    auto l = Run("1", 1, "01/03/2569", "15/03/2569");  // TX012000101 (1 line), TX012000102 (2 lines)
    struct Case {
        int layout, variant;
        int details, footers;
        bool ttShown;
        const char* png;
    };
    // Detail rows and document footers vary separately: landscape detailed prints three lines but
    // no footer. Only the portrait summary leaves out the Tt items.
    const Case cases[] = {{1, 1, 3, 2, true, "item-portrait-detailed"},
                          {1, 2, 0, 2, false, "item-portrait-summary"},
                          {2, 1, 3, 0, true, "item-landscape-detailed"},
                          {2, 2, 0, 2, true, "item-landscape-summary"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.png);
        l->Print(c.layout, c.variant);
        ASSERT_TRUE(shown.has_value());
        const report::Page& page = shown->pages.at(0);
        EXPECT_EQ(static_cast<int>(TextsOf(page, "LineName").size()), c.details);
        EXPECT_EQ(static_cast<int>(TextsOf(page, "GroupNet").size()), c.footers);
        // TextOf returns "<absent>" when the item is not on the page, so an item that is there but
        // blank still counts as shown.
        EXPECT_EQ(TextOf(page, "HeadTt") != QStringLiteral("<absent>"), c.ttShown);
        EXPECT_EQ(TextOf(page, "SummaryTt") != QStringLiteral("<absent>"), c.ttShown);
        EXPECT_EQ(TextOf(page, "QRLabelTitle"), U("รายการขาย-จำหน่าย"));
        // The sums restart after each document; the summary covers every line.
        if (c.footers > 0) {
            // The two lines of TX012000102 give 1284 + 321.2675 = 1605.2675, printed as 1,605.27.
            // The first document's 1070 must not be carried into it.
            EXPECT_EQ(TextsOf(page, "GroupNet"), QStringList({QStringLiteral("1,070.00"), QStringLiteral("1,605.27")}));
            EXPECT_EQ(TextsOf(page, "GroupQty"), QStringList({QStringLiteral("4.00"), QStringLiteral("2.00")}));
        }
        // The total is 1070 + 1605.2675 = 2675.2675, and its tax 70 + 84 + 21.0175 = 175.0175;
        // both are rounded to two decimals in print.
        EXPECT_EQ(TextOf(page, "SummaryNet"), QStringLiteral("2,675.27"));
        EXPECT_EQ(TextOf(page, "SummaryTax"), QStringLiteral("175.02"));
        if (c.layout == 2 && c.variant == 1) {
            EXPECT_EQ(TextOf(page, "HeadParty"), U("ลูกค้า"));
        }
        SaveFirstPagePng(*shown, c.png);
    }
}

TEST_F(ItemReportTest, CsvIsWrittenByteForByte) {
    StoreMarch();
    // With the same day as both bounds only TX012000102 is left, with one plain line and the one
    // whose name needs quoting.
    auto l = Run("1", 1, "15/03/2569", "15/03/2569");
    ASSERT_TRUE(l->Export());
    QFile f(DataFolder() + QStringLiteral("Report_Sale.csv"));
    // Opened without the Text flag, so Qt does not translate line ends and the CR LF pairs are
    // compared as they stand in the file.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const std::string crlf = "\r\n";
    std::string expected = "<Olvaren Quorvant 4.0>" + crlf + "Report_Sale .." + crlf + crlf +
                           os::Utf8ToCp874("ใบสำคัญ , วันที่ , รหัสลูกค้า , รหัสสินค้าค้า , ชื่อสินค้า , จำนวน , หน่วยนับ , "
                                           "เป็นเงิน , ลด % , รวม , มูลค่าภาษี , รวมสุทธิ ") +
                           crlf;
    // Numbers are quoted but not formatted: 1200 has no thousands separator or padded decimals,
    // and 21.0175 below keeps all four of its decimals.
    expected += "\"TX012000102\",\"15/03/2569\",\"00002\",\"8850001000019\",\"" + os::Utf8ToCp874("ข้าวหอมมะลิ 5 กก.") +
                "\",\"1\",\"" + os::Utf8ToCp874("ชิ้น") + "\",\"1200\",\"0\",\"1200\",\"84\",\"1284\"" + crlf;
    // A quote inside a value is doubled; the comma and the line break stay inside the quotes.
    expected += "\"TX012000102\",\"15/03/2569\",\"00002\",\"\",\"" +
                os::Utf8ToCp874("ค่าส่ง \"\"ด่วน\"\", พิเศษ\r\nรอบเช้า") + "\",\"1\",\"" + os::Utf8ToCp874("ชิ้น") +
                "\",\"300.25\",\"0\",\"300.25\",\"21.0175\",\"321.2675\"" + crlf;
    expected += " " + crlf + " " + crlf;
    EXPECT_EQ(std::string(bytes.constData(), static_cast<size_t>(bytes.size())), expected);
    // The first letter is 0xE3 in code page 874, while its UTF-8 form begins with 0xE0, so this
    // byte tells the two encodings apart without relying on the helper that built the expected
    // text.
    EXPECT_EQ(static_cast<unsigned char>(bytes.at(expected.find(os::Utf8ToCp874("ใบ")))), 0xE3);  // code page 874
    EXPECT_EQ(dialogs.Texts().last(), U("Export ข้อมูล TO : Report_Sale.csv เรียบร้อยแล้ว..."));
}

TEST_F(ItemReportTest, WindowShowsPrintButtonsOnlyWithRows) {
    StoreMarch();
    Start();
    Pick("N33");
    auto* w = Newest<reports::Trbuy_sale>();
    ASSERT_NE(w, nullptr);
    w->BringToFront();
    EXPECT_EQ(w->windowTitle(), U("รายการขาย-จำหน่าย"));
    auto& print1 = ui::Control<ui::TSpeedButton>(w, QStringLiteral("SpeedButton4"));
    auto& exportButton = ui::Control<ui::TSpeedButton>(w, QStringLiteral("SpeedButton8"));
    // Before the first run the two buttons are held back differently: print is hidden, export is
    // visible but disabled.
    EXPECT_TRUE(print1.isHidden());
    EXPECT_FALSE(exportButton.isEnabled());
    // The pickers take Gregorian dates: 2026 is the Buddhist year 2569 of the stored documents,
    // 543 years ahead.
    w->FromPicker()->SetDateValue(QDate(2026, 3, 1));
    w->ToPicker()->SetDateValue(QDate(2026, 3, 31));
    w->TaxKind()->SetItemIndex(1);
    ui::Control<ui::TSpeedButton>(w, QStringLiteral("SpeedButton3")).Click();
    EXPECT_FALSE(print1.isHidden());
    EXPECT_TRUE(exportButton.isEnabled());
    EXPECT_EQ(ui::Control<QLabel>(w, QStringLiteral("Label12")).text(), QStringLiteral("2,461.27"));
    EXPECT_EQ(ui::Control<QLabel>(w, QStringLiteral("Label8")).text(), QStringLiteral("2,461.27"));
    EXPECT_EQ(ui::Control<QLabel>(w, QStringLiteral("Label6")).text(), QStringLiteral("161.02"));
    SaveFormPng(w, "window-Trbuy_sale");
    print1.Click();
    ASSERT_TRUE(shown.has_value());
    // Four lines: one of TX012000101, two of TX012000102 and the credit note's one.
    EXPECT_EQ(static_cast<int>(TextsOf(shown->pages.at(0), "LineName").size()), 4);
}

} // namespace
