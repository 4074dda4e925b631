#pragma once
// What a report reads its rows from: a small dataset adapter. The application binds it to its
// own datasets; TableDataSet is an in-memory one for snapshots, tools and tests.
#include <QHash>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <vector>

namespace report {

// One field value of the current row. `text` is what a data text prints without a mask (the
// field's own display text); `number` is the value a mask formats (numeric fields only).
struct FieldValue {
    enum class Kind { Null, Text, Number };

    Kind kind = Kind::Null;
    QString text;
    double number = 0;

    static FieldValue Null() { return {}; }
    static FieldValue Text(const QString& text) { return {Kind::Text, text, 0}; }
    // A number whose display text is the general number text unless one is given.
    static FieldValue Number(double value, const QString& displayText = QString());

    bool IsNull() const { return kind == Kind::Null; }
    bool IsNumber() const { return kind == Kind::Number; }
    // The value as a number: a text field's text read as a number (locale-free), else 0.
    double AsNumber() const;
};

class IDataSet {
public:
    virtual ~IDataSet() = default;
    virtual void First() = 0;
    virtual void Next() = 0;
    virtual bool Eof() const = 0;
    virtual QStringList FieldNames() const = 0;
    // The current row's field; names compare without regard to ASCII case. An unknown name or a
    // position past the last row gives a Null value.
    virtual FieldValue Field(const QString& name) const = 0;
    // The report has stopped walking the rows: at their end, or because an event raised. Never
    // throws.
    virtual void Finished() noexcept {}
};

// Rows held in memory.
class TableDataSet : public IDataSet {
public:
    TableDataSet() = default;
    explicit TableDataSet(const QStringList& fieldNames);

    void SetFields(const QStringList& fieldNames);
    // A row of values in field order; missing trailing values are Null.
    void AddRow(std::initializer_list<FieldValue> values);
    void AddRow(const std::vector<FieldValue>& values);
    int RowCount() const { return static_cast<int>(rows_.size()); }
    int CurrentRow() const { return current_; }

    void First() override { current_ = 0; }
    void Next() override {
        if (current_ < RowCount()) ++current_;
    }
    bool Eof() const override { return current_ >= RowCount(); }
    QStringList FieldNames() const override { return names_; }
    FieldValue Field(const QString& name) const override;

private:
    QStringList names_;
    QHash<QString, int> index_;  // upper-case name -> column
    std::vector<std::vector<FieldValue>> rows_;
    int current_ = 0;
};

// ASCII-only upper case, as field names fold (Thai has no case).
QString FoldName(const QString& name);

} // namespace report
