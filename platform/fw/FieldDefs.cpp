/*
 * Holds a dataset's field and index definitions and makes fields from the field definitions. Edits
 * to a definition are reported to its collection, where TDefCollection::Changed either notes them
 * for the end of a running update or passes them to the dataset through DefChanged. When the
 * dataset itself fills a collection, that happens inside an internal update, which marks the
 * definitions as up to date instead of outdated. CreateField builds a new field from a definition,
 * while CanTakeBack and TakeBack let a reopen use a field made earlier.
 */
#include "platform/fw/FieldDefs.h"

#include "platform/fw/DataSet.h"
#include "platform/fw/SameBytes.h"
#include "platform/fw/SysUtils.h"
#include "platform/os/Format.h"

#include <algorithm>

namespace fw {

// ---------------------------------------------------------------------------------------------
// TDefCollection

void TDefCollection::EndUpdate() {
    // Updates nest, and only the outermost end reports, once for however many changes were noted.
    // The test keeps a surplus call from taking the count below zero.
    if (updateCount_ > 0) --updateCount_;
    if (updateCount_ == 0 && pendingChange_) {
        pendingChange_ = false;
        Changed();
    }
}

void TDefCollection::UpdateDefs(const std::function<void()>& method) {
    // The method runs once; it runs again only after a change from outside has cleared updated_.
    if (updated_) return;
    // Both counts are needed: updateCount_ keeps Changed from calling the dataset, and
    // internalUpdateCount_ keeps it from clearing updated_ over definitions the dataset is
    // supplying itself.
    ++internalUpdateCount_;
    ++updateCount_;
    try {
        method();
    } catch (...) {
        // updated_ stays false after a failure, so the next call tries again.
        --updateCount_;
        --internalUpdateCount_;
        pendingChange_ = false;
        throw;
    }
    --updateCount_;
    --internalUpdateCount_;
    // Changes noted meanwhile are dropped, since the dataset made them and need not be told.
    pendingChange_ = false;
    updated_ = true;
}

void TDefCollection::Changed() {
    // Counts every change, including those whose report is put off.
    ++changeCount_;
    if (updateCount_ > 0) {
        pendingChange_ = true;
        // Cleared at once, not at EndUpdate, so an Update inside the batch already refills the
        // definitions.
        if (internalUpdateCount_ == 0) updated_ = false;
        return;
    }
    if (internalUpdateCount_ == 0) {
        updated_ = false;
        // A dataset in destruction is not called back.
        if (dataSet_ != nullptr && !dataSet_->IsDestroying()) dataSet_->DefChanged(this);
    }
}

// ---------------------------------------------------------------------------------------------
// TFieldDef

TFieldDef::TFieldDef(TFieldDefs* owner, std::string name, TFieldType dataType, int size, bool required, int fieldNo)
    : owner_(owner), name_(std::move(name)), dataType_(dataType), size_(size), fieldNo_(fieldNo) {
    // Set directly, not through SetRequired, so building a definition reports nothing; the
    // collection's Add reports it once it is in the list.
    if (required) attributes_ |= faRequired;
}

void TFieldDef::Changed() {
    if (owner_ != nullptr) owner_->NotifyChanged();
}

void TFieldDef::SetName(const std::string& name) {
    if (name == name_) return;
    if (owner_ != nullptr && !name.empty()) {
        // The search may return this very definition when the new name is SameText to the old one,
        // which is no clash. An empty name skips the test, so several definitions can be unnamed.
        int k = owner_->IndexOf(name);
        if (k >= 0 && owner_->Items(k) != this)
            DatabaseErrorFmt(msg::SDuplicateName, {name, "TFieldDefs"}, owner_->DataSet());
    }
    name_ = name;
    Changed();
}

void TFieldDef::SetDataType(TFieldType type) {
    dataType_ = type;
    // Add gives a GUID definition the same size. Changing to another type leaves the size as it
    // was.
    if (type == ftGuid) size_ = 38;
    Changed();
}

void TFieldDef::SetSize(int size) {
    size_ = size;
    Changed();
}

void TFieldDef::SetPrecision(int precision) {
    precision_ = precision;
    Changed();
}

void TFieldDef::SetRequired(bool value) {
    if (value) attributes_ |= faRequired;
    else attributes_ &= static_cast<TFieldAttributes>(~faRequired);
    Changed();
}

void TFieldDef::SetAttributes(TFieldAttributes value) {
    // Replaces the whole set, including the faRequired bit that SetRequired switches alone.
    attributes_ = value;
    Changed();
}

void TFieldDef::SetInternalCalcField(bool value) {
    internalCalcField_ = value;
    Changed();
}

void TFieldDef::SetFieldNo(int value) {
    fieldNo_ = value;
    if (owner_ != nullptr) owner_->CountChange();
}

// Without a number of its own a definition answers its place counted from 1: the third one gives
// 3, and 2 once an earlier one is deleted. Without an owner Index is -1, so the answer is 0.
int TFieldDef::FieldNo() const { return fieldNo_ > 0 ? fieldNo_ : Index() + 1; }

int TFieldDef::Index() const {
    if (owner_ == nullptr) return -1;
    for (int k = 0; k < owner_->Count(); ++k)
        if (owner_->Items(k) == this) return k;
    return -1;
}

TField* TFieldDef::CreateField(TComponent* owner) {
    TField* field = CreateFieldOfType(dataType_, owner);
    if (field == nullptr)
        DatabaseErrorFmt("Field '%s' is of an unknown type", {name_}, owner_ != nullptr ? owner_->DataSet() : nullptr);
    // Remembered so that CanTakeBack can later tell whether the field still suits a definition of
    // this type.
    field->madeAs_ = dataType_;
    field->UpdatePlainNotification();
    try {
        ApplyTo(field);
    } catch (...) {
        // The caller never receives the pointer if ApplyTo throws, so the field has to be freed
        // here.
        delete field;
        throw;
    }
    return field;
}

// Tells for which types the definition's size reaches the field. ApplyTo and Applied must both ask
// it: a size that is not set must not be compared either, or the field would look changed at every
// reopen.
inline __attribute__((always_inline)) bool TFieldDef::TakesSize(const TField* field) const {
    switch (dataType_) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftBytes:
    case ftVarBytes:
    case ftBCD: return true;
    default: return field->IsBlob();
    }
}

// Asked of every field a reopen takes back: in place at its two callers.
inline __attribute__((always_inline)) bool TFieldDef::Applied(const TField* field) const {
    // What ApplyTo sets, compared as it would set it; the setters change nothing else on a field
    // outside a dataset when given the value it has.
    if (TakesSize(field) && field->size_ != size_) return false;
    if (dataType_ == ftBCD && static_cast<const TBCDField*>(field)->Precision != precision_) return false;
    // This list must match what ApplyTo sets. A setting added there but not here would let a
    // reused field keep its old value, because ApplyTo returns early when this answers true.
    return field->dataSet_ == nullptr && SameBytes(field->fieldName_, name_) && field->required_ == Required() &&
           field->readOnly_ == ((attributes_ & faReadonly) != 0) &&
           field->fieldKind_ == (internalCalcField_ ? fkInternalCalc : fkData) &&
           field->visible_ == ((attributes_ & faHiddenCol) == 0);
}

void TFieldDef::ApplyTo(TField* field, bool joinDataSet) {
    // The shortcut is closed to a caller that wants the field joined, since matching settings
    // alone would leave it outside the dataset.
    if (!joinDataSet && !TDataSet::ReopenStepByStep && Applied(field)) return;
    if (TakesSize(field)) field->SetSize(size_);
    // The field is of the class CreateFieldOfType makes for the type.
    if (dataType_ == ftBCD) static_cast<TBCDField*>(field)->Precision = precision_;
    field->SetFieldName(name_);
    field->SetRequired(Required());
    field->SetReadOnly((attributes_ & faReadonly) != 0);
    field->SetFieldKind(internalCalcField_ ? fkInternalCalc : fkData);
    field->SetVisible((attributes_ & faHiddenCol) == 0);
    // Joining comes last, so the dataset receives a field that already has its name, size and
    // kind.
    if (joinDataSet && owner_ != nullptr && owner_->DataSet() != nullptr) field->SetDataSet(owner_->DataSet());
}

// The field must have been made for this type, still have it, and belong to no dataset or owner.
// settingsChecked is for callers that have already asked SettingsAsMade and spares the second
// check.
bool TFieldDef::CanTakeBack(const TField* field, bool settingsChecked) const {
    // The class CreateFieldOfType makes for the type, and nothing a caller set since.
    return field->madeAs_ == dataType_ && field->dataType_ == dataType_ && field->dataSet_ == nullptr &&
           field->Owner() == nullptr && (settingsChecked || field->SettingsAsMade());
}

void TFieldDef::TakeBack(TField* field, bool joinDataSet, bool joinOwner) {
    // A field the caller joins to the dataset and its components that already has the settings
    // (ApplyTo's first step, asked here without the call).
    if (!joinDataSet && !joinOwner && !TDataSet::ReopenStepByStep && Applied(field)) return;
    TDataSet* dataSet = owner_ != nullptr ? owner_->DataSet() : nullptr;
    // A new field joins its owner's components as it is made, before it joins the fields.
    if (dataSet != nullptr && joinOwner) dataSet->InsertComponent(field);
    try {
        ApplyTo(field, joinDataSet);
    } catch (...) {
        // A failure here destroys the field, so the caller must not use or delete it after an
        // exception.
        delete field;
        throw;
    }
}

void TFieldDef::Assign(const TFieldDef& source) {
    // Copies members directly, which reports one change instead of one per setter and skips
    // SetName's test for duplicates. fieldNo_ and the owner are not copied, so the copy keeps its
    // own number and place.
    name_ = source.name_;
    dataType_ = source.dataType_;
    size_ = source.size_;
    precision_ = source.precision_;
    attributes_ = source.attributes_;
    internalCalcField_ = source.internalCalcField_;
    Changed();
}

// ---------------------------------------------------------------------------------------------
// TFieldDefs

void TFieldDefs::IndexError(int index) { throw EListError(os::Format(msg::SListIndexError, {index})); }

TFieldDef* TFieldDefs::Add(const std::string& name, TFieldType dataType, int size, bool required) {
    if (name.empty()) DatabaseError(msg::SFieldNameMissing, DataSet());
    if (IndexOf(name) >= 0) DatabaseErrorFmt(msg::SDuplicateName, {name, "TFieldDefs"}, DataSet());
    // The number 0 lets FieldNo follow the position. The list holds pointers, so the returned
    // definition stays where it is when others are added.
    items_.push_back(std::make_unique<TFieldDef>(this, name, dataType, dataType == ftGuid ? 38 : size, required, 0));
    Changed();
    return items_.back().get();
}

TFieldDef* TFieldDefs::AddFieldDef() {
    // Starts without name or type for the caller to fill in; a clash of names is then caught by
    // SetName.
    items_.push_back(std::make_unique<TFieldDef>(this, "", ftUnknown, 0, false, 0));
    Changed();
    return items_.back().get();
}

int TFieldDefs::IndexOf(std::string_view name) const {
    for (int k = 0; k < Count(); ++k)
        if (SameText(items_[static_cast<size_t>(k)]->Name(), name)) return k;
    return -1;
}

TFieldDef* TFieldDefs::Find(std::string_view name) const {
    int k = IndexOf(name);
    // Raises an error where IndexOf would answer -1.
    if (k < 0) DatabaseErrorFmt(msg::SFieldNotFound, {name}, DataSet());
    return items_[static_cast<size_t>(k)].get();
}

void TFieldDefs::Delete(int index) {
    Items(index);
    items_.erase(items_.begin() + index);
    Changed();
}

void TFieldDefs::Clear() {
    // Clearing an empty list is no change and reports none.
    if (items_.empty()) return;
    items_.clear();
    Changed();
}

inline void TFieldDefs::UpdateBy(bool open) {
    // UpdateDefs's steps without a std::function between them: every open passes here.
    if (DataSet() == nullptr || Updated()) return;
    BeginInternalUpdate();
    try {
        if (open) DataSet()->InternalInitFieldDefs();
        else DataSet()->InitFieldDefs();
    } catch (...) {
        // As in UpdateDefs, a failed fill must not count as an update.
        EndInternalUpdate(false);
        throw;
    }
    EndInternalUpdate(true);
}

void TFieldDefs::Update() { UpdateBy(false); }

void TFieldDefs::UpdateOpen() { UpdateBy(true); }

void TFieldDefs::Assign(const TFieldDefs& source) {
    // Copying onto itself would clear the source before it is read.
    if (&source == this) return;
    // Each item's Assign reports a change; the surrounding update merges them into one report.
    BeginUpdate();
    items_.clear();
    for (const auto& d : source.items_) {
        items_.push_back(std::make_unique<TFieldDef>(this, "", ftUnknown, 0, false, 0));
        items_.back()->Assign(*d);
    }
    // Needed for an empty source, where no item reports that the old definitions are gone.
    Changed();
    EndUpdate();
}

// ---------------------------------------------------------------------------------------------
// TIndexDef / TIndexDefs

TIndexDef::TIndexDef(TIndexDefs* owner, std::string name, std::string fields, TIndexOptions options)
    : owner_(owner), name_(std::move(name)), fields_(std::move(fields)), options_(options) {}

void TIndexDef::Changed() {
    if (owner_ != nullptr) owner_->NotifyChanged();
}

void TIndexDef::SetName(const std::string& name) {
    if (name == name_) return;
    if (owner_ != nullptr && !name.empty()) {
        int k = owner_->IndexOf(name);
        if (k >= 0 && owner_->Items(k) != this)
            DatabaseErrorFmt(msg::SDuplicateName, {name, "TIndexDefs"}, owner_->DataSet());
    }
    name_ = name;
    Changed();
}

void TIndexDef::SetFields(const std::string& fields) {
    fields_ = fields;
    // Field names and an expression share fields_, and ixExpression tells which it holds, so a
    // list of names has to clear the flag.
    options_ &= static_cast<TIndexOptions>(~ixExpression);
    Changed();
}

void TIndexDef::SetExpression(const std::string& expression) {
    fields_ = expression;
    // An empty expression leaves the flag as it was.
    if (!expression.empty()) options_ |= ixExpression;
    Changed();
}

void TIndexDef::SetDescFields(const std::string& fields) {
    descFields_ = fields;
    Changed();
}

void TIndexDef::SetCaseInsFields(const std::string& fields) {
    caseInsFields_ = fields;
    Changed();
}

void TIndexDef::SetOptions(TIndexOptions options) {
    options_ = options;
    Changed();
}

int TIndexDef::Index() const {
    if (owner_ == nullptr) return -1;
    for (int k = 0; k < owner_->Count(); ++k)
        if (owner_->Items(k) == this) return k;
    return -1;
}

void TIndexDef::Assign(const TIndexDef& source) {
    name_ = source.name_;
    fields_ = source.fields_;
    descFields_ = source.descFields_;
    caseInsFields_ = source.caseInsFields_;
    // Copied along with fields_, so ixExpression still fits its content.
    options_ = source.options_;
    Source = source.Source;
    GroupingLevel = source.GroupingLevel;
    Changed();
}

TIndexDef* TIndexDefs::Items(int index) const {
    if (index < 0 || index >= Count()) throw EListError(os::Format(msg::SListIndexError, {index}));
    return items_[static_cast<size_t>(index)].get();
}

TIndexDef* TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
    // Unnamed indexes may repeat; only given names must be unique.
    if (!name.empty() && IndexOf(name) >= 0) DatabaseErrorFmt(msg::SDuplicateName, {name, "TIndexDefs"}, DataSet());
    items_.push_back(std::make_unique<TIndexDef>(this, name, fields, options));
    Changed();
    return items_.back().get();
}

TIndexDef* TIndexDefs::AddIndexDef() {
    items_.push_back(std::make_unique<TIndexDef>(this, "", "", 0));
    Changed();
    return items_.back().get();
}

int TIndexDefs::IndexOf(std::string_view name) const {
    for (int k = 0; k < Count(); ++k)
        if (SameText(items_[static_cast<size_t>(k)]->Name(), name)) return k;
    return -1;
}

TIndexDef* TIndexDefs::Find(std::string_view name) const {
    int k = IndexOf(name);
    if (k < 0) DatabaseErrorFmt(msg::SIndexNotFound, {name}, DataSet());
    return items_[static_cast<size_t>(k)].get();
}

TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive) {
    // The dataset's index definitions are brought up to date before the search.
    Update();
    size_t len = fields.size();
    // The first pass looks through all definitions for exactly these fields; only then does the
    // second accept an index that merely begins with them. An exact match thus wins even if it
    // stands later in the list.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& def : items_) {
            // Descending and expression indexes are passed over in both passes.
            if ((def->Options() & (ixDescending | ixExpression)) != 0) continue;
            // One-sided: a case-insensitive request needs such an index, but a plain request takes
            // a case-insensitive one too.
            if (caseInsensitive && (def->Options() & ixCaseInsensitive) == 0) continue;
            const std::string& f = def->Fields();
            if (pass == 0) {
                // With "A;B" wanted, "A;B;C" passes the second pass because a ";" follows the
                // prefix, while "A;BC" fails: its next character is "C", so the last name is a
                // different field.
                if (SameText(fields, f)) return def.get();
            } else if (f.size() >= len && SameText(fields, std::string_view(f).substr(0, len)) &&
                       (f.size() == len || f[len] == ';')) {
                return def.get();
            }
        }
    }
    return nullptr;
}

TIndexDef* TIndexDefs::FindIndexForFields(std::string_view fields) {
    TIndexDef* def = GetIndexForFields(fields, false);
    // For callers that cannot go on without an index; GetIndexForFields answers null instead.
    if (def == nullptr) DatabaseErrorFmt(msg::SNoIndexForFields, {fields}, DataSet());
    return def;
}

void TIndexDefs::Delete(int index) {
    // Called for its range check: a bad index throws EListError before anything is erased.
    Items(index);
    items_.erase(items_.begin() + index);
    Changed();
}

void TIndexDefs::Clear() {
    if (items_.empty()) return;
    items_.clear();
    Changed();
}

void TIndexDefs::Update() {
    // Without a dataset there is nothing to ask, and the definitions stay as they were set.
    if (DataSet() == nullptr) return;
    UpdateDefs([this] { DataSet()->UpdateIndexDefs(); });
}

void TIndexDefs::Assign(const TIndexDefs& source) {
    if (&source == this) return;
    // Works as TFieldDefs::Assign does: one report for the whole copy, even when the source is
    // empty.
    BeginUpdate();
    items_.clear();
    for (const auto& d : source.items_) {
        items_.push_back(std::make_unique<TIndexDef>(this, "", "", 0));
        items_.back()->Assign(*d);
    }
    Changed();
    EndUpdate();
}

} // namespace fw
