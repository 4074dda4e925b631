// Barcodes: check digits, and symbols at the label sheets' sizes read back by a scanner (zbarimg).
#include "ReportTestSupport.h"
#include "platform/report/Barcode.h"
#include "platform/report/BarcodeWidget.h"
#include "platform/report/Render.h"
#include "platform/report/Report.h"

#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace report;

// What zbarimg reads from a PNG, one "SYMBOLOGY:data" per symbol found.
QSet<QString> Scan(const QString& png, const char* symbology) {
    // Options are taken in order: every symbology is switched off first, then the wanted one is
    // switched on. A symbol misread as another kind can therefore not appear in the result.
    QStringList args{"-q", "--nodbus", "-Sdisable", QStringLiteral("-S%1.enable").arg(symbology), png};
    QString out = QString::fromUtf8(reporttest::RunTool(reporttest::FindTool("zbarimg"), args));
    QSet<QString> found;
    // The set drops order and repeats, so a test that compares it with the expected set fails on a
    // missing or an extra reading, but not on the order in which the symbols were found.
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) found.insert(line.trimmed());
    return found;
}

class Barcodes : public ::testing::Test {
protected:
    void SetUp() override { reporttest::EnsureGui(); }

    // One column of symbols, 22 mm apart, on a paper just wide enough; rendered at 600 dpi.
    QString RenderColumn(const std::vector<std::pair<QString, Symbology>>& codes, double width, double height,
                         bool checkDigit, const QString& file) {
        Report r;
        r.page.paperWidth = width + 20;
        // Eleven codes, for example, give 22 * 11 + 20 = 262 mm of paper and a band of 242 mm. The
        // last symbol starts at 220 mm, so a height above 22 mm would make neighbours overlap.
        r.page.paperHeight = 22.0 * static_cast<double>(codes.size()) + 20;
        Band& d = r.AddBand(BandKind::Detail, "Sheet", r.page.paperHeight - 20);
        for (size_t i = 0; i < codes.size(); ++i) {
            Barcode& b = d.Add<Barcode>(QStringLiteral("Code%1").arg(i), 0, 22.0 * static_cast<double>(i), width, height);
            b.code = codes[i].first;
            b.symbology = codes[i].second;
            b.showText = b.symbology == Symbology::Ean13;
            b.checkDigit = checkDigit;
        }
        const QString png = dir_.filePath(file);
        // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
        // After a failed write the path is still returned.
        EXPECT_TRUE(WritePng(r.Prepare(), 0, png, 600));
        return png;
    }

    // Each test gets its own fixture and so its own folder, deleted with the fixture. A path from
    // RenderColumn is of no use after its test ends.
    QTemporaryDir dir_;
};

TEST_F(Barcodes, Ean13CheckDigits) {
    // The digits are weighted 1, 3, 1, 3 from the left and the check digit fills the sum up to a
    // multiple of ten: 400638133393 sums to 89 and gives 1. The all-zero stem covers the case
    // where nothing is to be filled up, which must give 0 and not 10.
    const struct {
        const char* stem;
        int check;
    } cases[] = {{"400638133393", 1}, {"978020137962", 4}, {"885123456789", 8}, {"000000000000", 0},
                 {"590123412345", 7}, {"123456789012", 8}};
    for (const auto& c : cases) EXPECT_EQ(Ean13CheckDigit(c.stem), c.check) << c.stem;
    // Eleven digits, or twelve characters with a letter among them, give -1 instead of a digit.
    EXPECT_EQ(Ean13CheckDigit("12345678901"), -1);
    EXPECT_EQ(Ean13CheckDigit("12345678901X"), -1);
    // The product register's automatic 13th digit.
    EXPECT_EQ(Ean13WithCheckDigit("885123456789"), "8851234567898");
    // A thirteenth digit already present is replaced, not trusted: 0 becomes 8. Blanks around the
    // code are dropped, and a code that cannot be completed gives an empty text.
    EXPECT_EQ(Ean13WithCheckDigit("8851234567890"), "8851234567898");
    EXPECT_EQ(Ean13WithCheckDigit(" 885123456789 "), "8851234567898");
    EXPECT_EQ(Ean13WithCheckDigit("88512345"), "");
    EXPECT_EQ(Ean13WithCheckDigit("ABC123456789"), "");
}

TEST_F(Barcodes, Code39CheckCharacterAndSymbolLength) {
    // The character values (0-9, then A = 10 up to Z = 35, then the signs) are added up modulo 43.
    // PEN-1002 gives 25 + 14 + 23 + 36 + 1 + 0 + 0 + 2 = 101, and 101 mod 43 = 15, which is F.
    EXPECT_EQ(Code39CheckChar("PEN-1002"), QChar('F'));
    EXPECT_EQ(Code39CheckChar("CODE 39"), QChar('R'));
    EXPECT_EQ(Code39CheckChar("A"), QChar('A'));
    EXPECT_TRUE(Code39CheckChar("a*").isNull());
    // Small letters are raised to capitals before encoding, and the check character is appended to
    // the data.
    BarcodeSymbol s = EncodeCode39("pen-1002", true);
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.data, "PEN-1002F");
    // Start, nine characters, stop: 16 modules each with the gaps, less the last gap.
    EXPECT_EQ(s.modules.size(), 11u * 16 - 1);
    EXPECT_EQ(EncodeCode39("PEN-1002", false).data, "PEN-1002");
    BarcodeSymbol e = EncodeEan13("885123456789");
    ASSERT_TRUE(e.valid);
    // 3 modules of start guard, 42 of left half, 5 of centre, 42 of right half and 3 of end guard
    // make 95. The total of 113 adds 18 modules of quiet zone.
    EXPECT_EQ(e.modules.size(), 95u);
    EXPECT_EQ(e.TotalModules(), 113);
}

TEST_F(Barcodes, Ean13SymbolsAtTheSheetSizeScan) {
    if (reporttest::FindTool("zbarimg").isEmpty()) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    // Every leading digit (its parity pattern) and every digit in both halves.
    std::vector<std::pair<QString, Symbology>> codes;
    QSet<QString> expected;
    for (int lead = 0; lead < 10; ++lead) {
        QString stem = QString::number(lead);
        // Steps of 7 modulo 10 run through all ten digits before repeating: lead 0 gives the stem
        // 074185296307. Over the ten leads each of these positions takes every digit once.
        for (int k = 1; k < 12; ++k) stem += QChar('0' + (lead + k * 7) % 10);
        codes.push_back({stem, Symbology::Ean13});
        expected.insert("EAN-13:" + Ean13WithCheckDigit(stem));
    }
    // A full 13-digit code with its right check digit prints as it is.
    codes.push_back({"4006381333931", Symbology::Ean13});
    expected.insert("EAN-13:4006381333931");
    const QString png = RenderColumn(codes, 29.9, 15.1, true, "ean13.png");
    EXPECT_EQ(Scan(png, "ean13"), expected);
}

TEST_F(Barcodes, Code39SymbolsAtTheSheetSizeScan) {
    if (reporttest::FindTool("zbarimg").isEmpty()) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    const QString withCheck = RenderColumn({{"PEN-1002", Symbology::Code39}, {"abc 123", Symbology::Code39},
                                            {"8851234567898", Symbology::Code39}},
                                           58.7, 15.9, true, "code39.png");
    // The scanner passes the check character on as data.
    EXPECT_EQ(Scan(withCheck, "code39"),
              (QSet<QString>{"CODE-39:PEN-1002F", "CODE-39:ABC 123" + QString(Code39CheckChar("ABC 123")),
                             "CODE-39:8851234567898" + QString(Code39CheckChar("8851234567898"))}));
    const QString plain = RenderColumn({{"PEN-1002", Symbology::Code39}}, 58.7, 15.9, false, "code39-plain.png");
    EXPECT_EQ(Scan(plain, "code39"), QSet<QString>{"CODE-39:PEN-1002"});
    // Every character of the set, on a wider symbol.
    const QString all = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
    const QString full = RenderColumn({{all, Symbology::Code39}}, 190, 15.9, false, "code39-all.png");
    EXPECT_EQ(Scan(full, "code39"), QSet<QString>{"CODE-39:" + all});
}

TEST_F(Barcodes, InvalidInputDrawsNoSymbol) {
    const struct {
        const char* code;
        Symbology symbology;
    } cases[] = {
        {"", Symbology::Ean13},
        {"12345", Symbology::Ean13},
        {"12345678901X", Symbology::Ean13},
        {"8851234567890", Symbology::Ean13},  // wrong check digit: it would scan as another product
        {"88512345678901", Symbology::Ean13},
        {"รหัส", Symbology::Ean13},
        {"", Symbology::Code39},
        {"A*B", Symbology::Code39},
        {"PEN_1002", Symbology::Code39},
        {"ปากกา", Symbology::Code39},
    };
    Report r;
    r.page.paperWidth = 80;
    r.page.paperHeight = 20.0 * std::size(cases) + 20;
    Band& d = r.AddBand(BandKind::Detail, "Sheet", r.page.paperHeight - 20);
    int i = 0;
    for (const auto& c : cases) {
        // Each code is checked twice: encoded directly, where it must be invalid and carry an
        // error text, and placed in the report, where its rectangle must stay without a dark
        // pixel.
        BarcodeSymbol s = EncodeBarcode(c.symbology, QString::fromUtf8(c.code), true);
        EXPECT_FALSE(s.valid) << c.code;
        EXPECT_FALSE(s.error.isEmpty()) << c.code;
        Barcode& b = d.Add<Barcode>(QStringLiteral("Code%1").arg(i), 0, 20.0 * i, 58.7, 15.9);
        b.code = QString::fromUtf8(c.code);
        b.symbology = c.symbology;
        ++i;
    }
    const PageModel& m = r.Prepare();
    const double dpi = 300;
    QImage page = RenderPage(m, 0, dpi);
    for (const PageItem& item : m.pages[0].items) {
        EXPECT_FALSE(item.symbol.valid) << item.name.toStdString();
        EXPECT_EQ(reporttest::DarkPixels(page, dpi, item.rect.left, item.rect.top, item.rect.width, item.rect.height), 0)
            << item.name.toStdString();
    }
    // A valid symbol in the same place does draw.
    static_cast<Barcode*>(d.Find("Code0"))->code = "885123456789";
    const PageModel& m2 = r.Prepare();
    const PageItem* ok = m2.pages[0].Find("Code0");
    QImage page2 = RenderPage(m2, 0, dpi);
    // This shows that the zero counts above come from the codes and not from looking in the wrong
    // place. The rectangle is about 693 by 188 pixels at 300 dpi, so 1000 dark ones is a low bar.
    EXPECT_GT(reporttest::DarkPixels(page2, dpi, ok->rect.left, ok->rect.top, ok->rect.width, ok->rect.height), 1000);
}

TEST_F(Barcodes, TheRegistersControlShowsTheCodeAndGivesTheThirteenthDigit) {
    BarcodeWidget w;
    w.resize(400, 160);
    w.SetCode("885123456789");
    EXPECT_TRUE(w.Symbol().valid);
    EXPECT_EQ(w.BarcodeText(), "8851234567898");
    const QString png = dir_.filePath("widget.png");
    ASSERT_TRUE(w.grab().toImage().save(png));
    // Only the scan depends on the tool; the rest of the test runs without it.
    if (!reporttest::FindTool("zbarimg").isEmpty()) {
        EXPECT_EQ(Scan(png, "ean13"), QSet<QString>{"EAN-13:8851234567898"});
    }
    // A wrong 13th digit: no symbol, but the code with the right digit to take back.
    w.SetCode("8851234567890");
    EXPECT_FALSE(w.Symbol().valid);
    EXPECT_EQ(w.BarcodeText(), "8851234567898");
    QImage blank = w.grab().toImage();
    // At 25.4 dpi one millimetre is one pixel, so the image's size in pixels can be passed as
    // millimetres to cover all of it.
    EXPECT_EQ(reporttest::DarkPixels(blank, 25.4, 0, 0, blank.width(), blank.height()), 0);
    w.SetCode("12345");
    EXPECT_EQ(w.BarcodeText(), "");
    // Changing the symbology applies to the code already set: 12345 is too short for EAN-13 but
    // valid in Code 39, where 1 + 2 + 3 + 4 + 5 = 15 gives F.
    w.SetSymbology(Symbology::Code39);
    EXPECT_EQ(w.BarcodeText(), "12345" + QString(Code39CheckChar("12345")));
}

} // namespace
