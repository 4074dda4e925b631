/*
 * Collects finished lines in memory and turns them into bytes only when asked. Quoting happens as
 * a line is added, code page conversion and line ends when Bytes runs, and SaveToFile writes that
 * result in one go.
 */
#include "platform/report/Csv.h"

#include "platform/os/Cp874.h"
#include "platform/os/NumberText.h"
#include "platform/os/PathName.h"

#include <QSaveFile>

namespace report {

void CsvWriter::AddLine(const QString& line) { lines_.push_back(line); }

void CsvWriter::AddValues(const QStringList& values) {
    QString line;
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0) line += QLatin1Char(',');
        QString v = values[i];
        // Doubled before the outer quotes go on, or those would be doubled too: 2"x4 becomes
        // "2""x4".
        v.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        line += QLatin1Char('"') + v + QLatin1Char('"');
    }
    lines_.push_back(line);
}

// Numbers come from the value, not the display text, so a field's own thousands separators do not
// reach the file.
QString CsvWriter::ValueText(const FieldValue& value) {
    switch (value.kind) {
    case FieldValue::Kind::Null: return {};
    case FieldValue::Kind::Number: return QString::fromStdString(os::FloatToStrGeneral(value.number));
    case FieldValue::Kind::Text: return value.text;
    }
    return {};
}

std::string CsvWriter::Bytes(bool* lossless) const {
    if (lossless) *lossless = true;
    std::string out;
    for (const QString& line : lines_) {
        bool ok = true;
        out += os::Utf16ToCp874(std::u16string_view(reinterpret_cast<const char16_t*>(line.utf16()),
                                                    static_cast<size_t>(line.size())),
                                &ok);
        if (!ok && lossless) *lossless = false;
        out += "\r\n";
    }
    return out;
}

bool CsvWriter::SaveToFile(const QString& path, QString* error) const {
    QSaveFile file(QString::fromStdString(os::NormalizeSeparators(path.toStdString())));
    const std::string bytes = Bytes();
    // The order matters: without a successful commit, QSaveFile drops its temporary file and the
    // earlier file stays.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
        !file.commit()) {
        if (error) *error = QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

} // namespace report
