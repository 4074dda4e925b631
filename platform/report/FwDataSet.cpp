/*
 * Walks a framework dataset for a report, keeping the current and prior rows as copies keyed by
 * folded name. First switches the dataset's controls off and loads a row, Next moves on, and
 * ReadRow ends the walk once the rows run out. EndWalk switches the controls back on and is also
 * reached from Finished and the destructor, so an abandoned walk does not leave them off.
 */
#include "platform/report/FwDataSet.h"

#include "platform/os/Cp874.h"

namespace report {

namespace {

QString FromCp874(const std::string& bytes) {
    const std::u16string wide = os::Cp874ToUtf16(bytes);
    return QString(reinterpret_cast<const QChar*>(wide.data()), static_cast<qsizetype>(wide.size()));
}

bool IsNumeric(fw::TFieldType type) {
    switch (type) {
    case fw::ftSmallint:
    case fw::ftInteger:
    case fw::ftWord:
    case fw::ftFloat:
    case fw::ftCurrency:
    case fw::ftBCD:
    case fw::ftAutoInc:
    case fw::ftLargeint:
    case fw::ftFMTBcd: return true;
    default: return false;
    }
}

} // namespace

FieldValue FwDataSet::RowContext::Field(const QString& name) const {
    return row_ ? row_->value(FoldName(name)) : FieldValue{};
}

FieldValue FwDataSet::RowContext::Prior(const QString& name) const {
    return prior_ ? prior_->value(FoldName(name)) : FieldValue{};
}

FwDataSet::FwDataSet(fw::TDataSet& dataSet) : dataSet_(dataSet) {}

FwDataSet::~FwDataSet() { EndWalk(); }

void FwDataSet::Finished() noexcept { EndWalk(); }

void FwDataSet::AddCalcField(const QString& name, CalcFunction calc) { calcs_.push_back({name, std::move(calc)}); }

FieldValue FwDataSet::Value(const fw::TField& field) {
    if (field.IsNull()) return FieldValue::Null();
    // A memo prints its text (its display text is only a marker for grids).
    if (field.DataType() == fw::ftMemo || field.DataType() == fw::ftFmtMemo)
        return FieldValue::Text(FromCp874(field.AsString()));
    const QString text = FromCp874(field.DisplayText());
    if (IsNumeric(field.DataType())) return FieldValue::Number(field.AsFloat(), text);
    return FieldValue::Text(text);
}

void FwDataSet::First() {
    // A second First during a walk must not disable again, since EndWalk enables only once.
    if (!controlsDisabled_) {
        dataSet_.DisableControls();
        controlsDisabled_ = true;
    }
    prior_.clear();
    row_.clear();
    rowNumber_ = 0;
    walked_ = true;
    dataSet_.First();
    ReadRow();
}

void FwDataSet::Next() {
    if (eof_) return;
    dataSet_.Next();
    ReadRow();
}

void FwDataSet::ReadRow() {
    // First empties both, so the first row's prior fields read as Null. The clear that follows is
    // needed because a moved-from hash may still hold entries.
    prior_ = std::move(row_);
    row_.clear();
    eof_ = !dataSet_.Active() || dataSet_.Eof();
    if (eof_) {
        EndWalk();
        return;
    }
    ++rowNumber_;
    ReadCurrent(row_, &prior_, rowNumber_);
}

void FwDataSet::ReadCurrent(QHash<QString, FieldValue>& row, const QHash<QString, FieldValue>* prior,
                            int rowNumber) const {
    const fw::TFields& fields = dataSet_.Fields();
    for (int i = 0; i < fields.Count(); ++i) {
        const fw::TField* f = fields[i];
        row.insert(FoldName(FromCp874(f->FieldName())), Value(*f));
    }
    RowContext context;
    context.row_ = &row;
    context.prior_ = prior;
    context.rowNumber_ = rowNumber;
    // Calculated fields run in the order added and read the row being filled, so one can use those
    // added before it; one named like a table field replaces it.
    for (const Calc& c : calcs_) row.insert(FoldName(c.name), c.calc ? c.calc(context) : FieldValue{});
}

void FwDataSet::EndWalk() noexcept {
    if (!controlsDisabled_) return;
    // Cleared before the call, so a throw there does not lead to a second enable.
    controlsDisabled_ = false;
    try {
        dataSet_.EnableControls();
    } catch (...) {
        // A data source's own reaction to the controls coming back has nowhere to go from here;
        // the dataset itself is usable.
    }
}

QStringList FwDataSet::FieldNames() const {
    QStringList names;
    const fw::TFields& fields = dataSet_.Fields();
    for (int i = 0; i < fields.Count(); ++i) names << FromCp874(fields[i]->FieldName());
    for (const Calc& c : calcs_) names << c.name;
    return names;
}

FieldValue FwDataSet::Field(const QString& name) const {
    // Once a walk has begun, reads come from the stored row. Before that, each call reads the
    // dataset afresh as row 1, with no prior row.
    if (walked_) return eof_ ? FieldValue{} : row_.value(FoldName(name));
    if (Eof()) return {};
    QHash<QString, FieldValue> current;
    ReadCurrent(current, nullptr, 1);
    return current.value(FoldName(name));
}

} // namespace report
