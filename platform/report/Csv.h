#pragma once
// Text files for spreadsheets as the exports write them: lines of code page 874 text, each ended
// by CR LF (the last one too). A line is either written as given (titles, blank lines) or is a
// list of values, each in double quotes, separated by "," without blanks; a quote inside a value
// is doubled, so that a name holding one cannot break its row apart.
#include "platform/report/DataSet.h"

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace report {

class CsvWriter {
public:
    // A line as given: no quoting.
    void AddLine(const QString& line);
    // A line of quoted values.
    void AddValues(const QStringList& values);
    // A value's text: nothing for null, a number in its shortest general form with up to 15
    // significant digits ("12", "1250.5", no thousands separators), a text as it is.
    static QString ValueText(const FieldValue& value);

    int LineCount() const { return static_cast<int>(lines_.size()); }
    // The file's bytes. A character without a byte in code page 874 becomes "?" and clears
    // *lossless.
    std::string Bytes(bool* lossless = nullptr) const;
    // Writes the file, replacing an earlier one only once the whole text is written. False with
    // the reason when it cannot.
    bool SaveToFile(const QString& path, QString* error = nullptr) const;

private:
    std::vector<QString> lines_;
};

} // namespace report
