// The export file: exact code page 874 bytes, CR LF after every line, values quoted as the item
// export writes them.
#include "ReportTestSupport.h"
#include "platform/report/Csv.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using report::CsvWriter;
using report::FieldValue;

TEST(Csv, BytesAreCodePage874WithCrLfAndQuotedValues) {
    CsvWriter csv;
    // AddLine writes its text as it is, commas and end blanks included, and an empty text still
    // makes a line of its own. Only AddValues quotes: each value gets quotes, a null becomes an
    // empty pair, and a quote inside is doubled.
    csv.AddLine(QStringLiteral("Report_Sale .."));
    csv.AddLine(QString());
    csv.AddLine(QString::fromUtf8("ใบสำคัญ , วันที่ "));
    csv.AddValues({QString::fromUtf8("กข"), CsvWriter::ValueText(FieldValue::Number(12)),
                   CsvWriter::ValueText(FieldValue::Number(1250.5)), CsvWriter::ValueText(FieldValue::Null()),
                   QStringLiteral("a,b"), QStringLiteral("5\" pipe")});
    csv.AddLine(QStringLiteral(" "));
    // Starts as the opposite of the expected result, so the check passes only if Bytes sets it.
    bool lossless = false;
    const std::string bytes = csv.Bytes(&lossless);
    EXPECT_TRUE(lossless);
    const std::string expected = std::string("Report_Sale ..\r\n") + "\r\n" +
                                 "\xE3\xBA\xCA\xD3\xA4\xD1\xAD , \xC7\xD1\xB9\xB7\xD5\xE8 \r\n" +
                                 "\"\xA1\xA2\",\"12\",\"1250.5\",\"\",\"a,b\",\"5\"\" pipe\"\r\n" + " \r\n";
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(csv.LineCount(), 5);
}

TEST(Csv, NumbersInShortestGeneralForm) {
    const struct {
        double value;
        // 0.1 + 0.2 is stored as 0.30000000000000004; the text must not show that tail. A text
        // value such as 007 keeps its zeros.
        const char* text;
    } cases[] = {{12, "12"}, {1250.5, "1250.5"}, {0.1 + 0.2, "0.3"}, {-3.75, "-3.75"}, {1234567.0, "1234567"}};
    for (const auto& c : cases) EXPECT_EQ(CsvWriter::ValueText(FieldValue::Number(c.value)), QString::fromLatin1(c.text));
    EXPECT_EQ(CsvWriter::ValueText(FieldValue::Text(QStringLiteral("007"))), QStringLiteral("007"));
}

TEST(Csv, SaveReplacesTheFileAndReportsAFolderThatIsMissing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Report_Buy.csv");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // Far longer than the new content, so any bytes left over from the old file would show in
        // the comparison below. The block closes the file before the save.
        old.write(QByteArray(1000, 'x'));
    }
    CsvWriter csv;
    csv.AddLine(QString::fromUtf8("ก"));
    QString error;
    ASSERT_TRUE(csv.SaveToFile(path, &error)) << error.toStdString();
    QFile back(path);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), QByteArray("\xA1\r\n"));

    // The save does not create the missing folder; it returns false and fills in the error text.
    EXPECT_FALSE(csv.SaveToFile(dir.filePath("missing/Report_Buy.csv"), &error));
    EXPECT_FALSE(error.isEmpty());
    // A character without a byte is marked, not dropped silently.
    CsvWriter odd;
    odd.AddLine(QString::fromUtf8("é"));
    bool lossless = true;
    EXPECT_EQ(odd.Bytes(&lossless), "?\r\n");
    EXPECT_FALSE(lossless);
}

} // namespace
