#pragma once
// A layout's rows from one of the application's datasets. The dataset's fields are read once per
// row as the report walks it and kept as typed values: code page 874 text converted to QString
// here and nowhere else, nulls as nulls, numeric fields as numbers (with the field's display text
// for an unmasked print).
//
// Calculated fields of the layout run here, once per row, in reading order, each seeing the row's
// fields, the calculated fields defined before it and the previous row's values. A running
// balance is therefore one pass over the ordered rows: printing the report again (a second
// preview, a print from the preview) starts the pass again and gives the same balances, and no
// re-read of a row (a grid on the same dataset, a group footer looking back) adds anything twice.
#include "platform/report/DataSet.h"

#include "platform/fw/DataSet.h"

#include <QHash>
#include <functional>
#include <vector>

namespace report {

class FwDataSet : public IDataSet {
public:
    // What a calculated field sees of the row being read.
    class RowContext {
    public:
        // A field of this row, or a calculated field defined before the one running.
        FieldValue Field(const QString& name) const;
        // The value a field or calculated field had on the previous row (Null on the first row).
        FieldValue Prior(const QString& name) const;
        // The row's number in the pass, from 1.
        int RowNumber() const { return rowNumber_; }

    private:
        friend class FwDataSet;
        const QHash<QString, FieldValue>* row_ = nullptr;
        const QHash<QString, FieldValue>* prior_ = nullptr;
        int rowNumber_ = 0;
    };
    using CalcFunction = std::function<FieldValue(const RowContext& row)>;

    // Requires: the dataset outlives the adapter. While the report walks it, the dataset's
    // controls are disabled (a grid on it does not follow every row, a screen's data-change
    // handler does not run for each); they are enabled again when the walk ends, also when an
    // event stops it, or when the adapter goes.
    explicit FwDataSet(fw::TDataSet& dataSet);
    ~FwDataSet() override;
    FwDataSet(const FwDataSet&) = delete;
    FwDataSet& operator=(const FwDataSet&) = delete;

    // Adds a calculated field (names compare without regard to ASCII case; a calculated field
    // hides a dataset field of the same name).
    void AddCalcField(const QString& name, CalcFunction calc);

    // A report walks the rows from First; until then (a master dataset whose current record a
    // header prints, through an element's own data set) Field reads the dataset's current record.
    void First() override;
    void Next() override;
    bool Eof() const override { return walked_ ? eof_ : !dataSet_.Active() || dataSet_.IsEmpty(); }
    QStringList FieldNames() const override;
    FieldValue Field(const QString& name) const override;
    void Finished() noexcept override;

    // A field's value at the dataset's current record, converted at this boundary.
    static FieldValue Value(const fw::TField& field);

private:
    struct Calc {
        QString name;
        CalcFunction calc;
    };
    void ReadRow();
    void ReadCurrent(QHash<QString, FieldValue>& row, const QHash<QString, FieldValue>* prior, int rowNumber) const;
    void EndWalk() noexcept;

    fw::TDataSet& dataSet_;
    std::vector<Calc> calcs_;
    QHash<QString, FieldValue> row_;
    QHash<QString, FieldValue> prior_;
    int rowNumber_ = 0;
    bool walked_ = false;
    bool eof_ = true;
    bool controlsDisabled_ = false;
};

} // namespace report
