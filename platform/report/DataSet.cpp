/*
 * Supplies report rows from memory, found by field name in any ASCII case. SetFields fixes the
 * columns and starts empty, AddRow fits each row to them, and Field looks the folded name up in
 * the current row.
 */
#include "platform/report/DataSet.h"

#include "platform/os/NumberText.h"

namespace report {

QString FoldName(const QString& name) {
    QString out = name;
    for (QChar& c : out)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 'a' + 'A');
    return out;
}

FieldValue FieldValue::Number(double value, const QString& displayText) {
    FieldValue v;
    v.kind = Kind::Number;
    v.number = value;
    // Only a null string asks for the general text; an empty one is kept as the display text.
    v.text = displayText.isNull() ? QString::fromStdString(os::FloatToStrGeneral(value)) : displayText;
    return v;
}

double FieldValue::AsNumber() const {
    if (kind == Kind::Number) return number;
    if (kind == Kind::Text) {
        double v = 0;
        if (os::TryStrToFloat(text.trimmed().toStdString(), v)) return v;
    }
    return 0;
}

TableDataSet::TableDataSet(const QStringList& fieldNames) { SetFields(fieldNames); }

void TableDataSet::SetFields(const QStringList& fieldNames) {
    names_ = fieldNames;
    index_.clear();
    // Of names that fold alike, the last column wins.
    for (int i = 0; i < names_.size(); ++i) index_.insert(FoldName(names_[i]), i);
    rows_.clear();
    current_ = 0;
}

void TableDataSet::AddRow(std::initializer_list<FieldValue> values) {
    AddRow(std::vector<FieldValue>(values));
}

void TableDataSet::AddRow(const std::vector<FieldValue>& values) {
    // Starts as all Null at full width; surplus values are dropped, so Field can index a row by
    // column unchecked.
    std::vector<FieldValue> row(static_cast<size_t>(names_.size()));
    for (size_t i = 0; i < row.size() && i < values.size(); ++i) row[i] = values[i];
    rows_.push_back(std::move(row));
}

FieldValue TableDataSet::Field(const QString& name) const {
    if (Eof()) return {};
    auto it = index_.constFind(FoldName(name));
    if (it == index_.constEnd()) return {};
    return rows_[static_cast<size_t>(current_)][static_cast<size_t>(*it)];
}

} // namespace report
