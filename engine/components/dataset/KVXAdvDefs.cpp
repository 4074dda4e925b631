// The extended definitions and the conversions between the framework's, the extended and the
// engine's forms of a table's structure. See KVXAdvDefs.h.
#include "engine/components/dataset/KVXAdvDefs.h"

#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/tabledata/KVXBaseEngineConstraints.h"
#include "platform/fw/Exception.h"
#include "platform/fw/SysUtils.h"

#include <string>

namespace {

// Indexed size given to a column when the key size list has no entry for it. With fields "A;B" and
// key sizes "10", BuildIndexDef gives A 10 and B 20.
constexpr int32_t kDefaultKeySize = 20;

bool InList(const std::vector<std::string>& list, std::string_view name) {
    for (const auto& item : list)
        if (fw::SameText(item, name)) return true;
    return false;
}

// Counterpart of SplitFieldNames: {"A","B"} becomes "A;B", and an empty list becomes an empty
// string.
std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ';';
        out += items[i];
    }
    return out;
}

// Field names and the target names of constraints both go through this cut. An over-long name is
// therefore shortened the same way in both places, and the constraint still matches its field.
std::string CutName(const std::string& name) {
    return name.size() > static_cast<size_t>(kKVXMaxNameLength) ? name.substr(0, kKVXMaxNameLength) : name;
}

} // namespace

// ---- extended field definitions -------------------------------------------------------------

void TKVXAdvFieldDef::Assign(const TKVXAdvFieldDef& source) { *this = source; }

TKVXAdvFieldDef* TKVXAdvFieldDefs::Items(int32_t index) const {
    if (index < 0 || index >= Count()) throw fw::EListError(os::Format(fw::msg::SListIndexError, {index}));
    return items_[static_cast<size_t>(index)].get();
}

// The list owns the new definition. Entries are held through unique_ptr, so the returned pointer
// survives later calls to Add, but not a Delete of that entry, a Clear or an Assign to this list.
TKVXAdvFieldDef* TKVXAdvFieldDefs::Add() {
    items_.push_back(std::make_unique<TKVXAdvFieldDef>());
    return items_.back().get();
}

int32_t TKVXAdvFieldDefs::IndexOf(std::string_view name) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (fw::SameText(items_[i]->Name, name)) return static_cast<int32_t>(i);
    return -1;
}

TKVXAdvFieldDef* TKVXAdvFieldDefs::Find(std::string_view name) const {
    const int32_t i = IndexOf(name);
    return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

void TKVXAdvFieldDefs::Delete(std::string_view name) {
    const int32_t i = IndexOf(name);
    // The check must come before the erase, because -1 would form an iterator before the start of
    // the vector.
    if (i < 0) RaiseKVX(30349, "Field '%s' not found", {std::string(name)});
    items_.erase(items_.begin() + i);
}

void TKVXAdvFieldDefs::Assign(const TKVXAdvFieldDefs& other) {
    // Without this return, assigning a list to itself would clear the source before it is copied.
    if (&other == this) return;
    items_.clear();
    for (const auto& item : other.items_) Add()->Assign(*item);
}

// ---- extended index definitions -------------------------------------------------------------

void TKVXAdvIndexDef::Assign(const TKVXAdvIndexDef& source) { *this = source; }

// The name test is a substring search on the upper-cased name, so "idx_temporary1" counts as
// temporary even when the flag is false.
bool TKVXAdvIndexDef::IsTemporary() const {
    return Temporary || fw::UpperCase(Name).find("TEMPORARY") != std::string::npos;
}

TKVXAdvIndexDef* TKVXAdvIndexDefs::Items(int32_t index) const {
    if (index < 0 || index >= Count()) throw fw::EListError(os::Format(fw::msg::SListIndexError, {index}));
    return items_[static_cast<size_t>(index)].get();
}

TKVXAdvIndexDef* TKVXAdvIndexDefs::Add() {
    items_.push_back(std::make_unique<TKVXAdvIndexDef>());
    return items_.back().get();
}

// All the string parameters share one type, so swapped arguments compile silently. Note the order:
// key sizes come before the case-insensitive fields, and those before the descending fields.
TKVXAdvIndexDef* TKVXAdvIndexDefs::AddIndexDef(const std::string& name, const std::string& fields,
                                               const std::string& keySizes, const std::string& caseInsFields,
                                               const std::string& descFields, bool temporary,
                                               fw::TIndexOptions options) {
    TKVXAdvIndexDef* d = Add();
    d->Name = name;
    d->Fields = fields;
    d->KeySizes = keySizes;
    d->CaseInsFields = caseInsFields;
    d->DescFields = descFields;
    d->Temporary = temporary;
    d->Options = options;
    return d;
}

void TKVXAdvIndexDefs::Assign(const TKVXAdvIndexDefs& other, bool skipTemporary) {
    if (&other == this) {
        // Assigning a list to itself has an effect only when temporary entries are to be dropped;
        // it then works as a filter in place.
        if (!skipTemporary) return;
        std::vector<std::unique_ptr<TKVXAdvIndexDef>> kept;
        for (auto& item : items_)
            if (!item->IsTemporary()) kept.push_back(std::move(item));
        items_ = std::move(kept);
        return;
    }
    items_.clear();
    for (const auto& item : other.items_) {
        if (skipTemporary && item->IsTemporary()) continue;
        Add()->Assign(*item);
    }
}

// Pieces that are blank after trimming are dropped, not kept as empty entries: " A; B,,C" gives
// "A", "B", "C". Positions in the result therefore count non-blank pieces only.
std::vector<std::string> SplitFieldNames(std::string_view list) {
    std::vector<std::string> names;
    std::string current;
    auto flush = [&] {
        const std::string name = fw::Trim(current);
        if (!name.empty()) names.push_back(name);
        current.clear();
    };
    for (char ch : list) {
        if (ch == ';' || ch == ',') flush();
        else current += ch;
    }
    // The last name has no separator after it, so it is still waiting in current when the loop
    // ends.
    flush();
    return names;
}

bool FieldDefExists(const fw::TFieldDefs& fieldDefs, std::string_view name) {
    const std::string upper = fw::UpperCase(name);
    for (int i = 0; i < fieldDefs.Count(); ++i)
        if (fw::UpperCase(fieldDefs[i]->Name()) == upper) return true;
    return false;
}

// ---- field conversions ----------------------------------------------------------------------

void FieldDefsToEngine(const fw::TFieldDefs& source, TKVXFieldDefs& dest) {
    dest.Clear();
    for (int i = 0; i < source.Count(); ++i) {
        const fw::TFieldDef* f = source[i];
        TKVXFieldDef* d = dest.Add();
        d->Name = CutName(f->Name());
        // Only name, type and size cross over here. Required is not carried, since the engine form
        // expresses it as a NOT NULL constraint, which AdvToEngine creates.
        d->SetDataType(FieldTypeFromVcl(f->DataType()), f->Size());
    }
}

void FieldDefsToAdv(const fw::TFieldDefs& source, TKVXAdvFieldDefs& dest) {
    dest.Clear();
    for (int i = 0; i < source.Count(); ++i) {
        const fw::TFieldDef* f = source[i];
        // The new definition starts from the class defaults, so FieldId stays -1 and the default
        // value, range, autoincrement and BLOB settings are untouched. The name is taken at full
        // length; AdvToEngine cuts it later.
        TKVXAdvFieldDef* d = dest.Add();
        d->Name = f->Name();
        d->FieldType = FieldTypeFromVcl(f->DataType());
        d->Size = f->Size();
        d->Required = f->Required();
    }
}

void AdvToFieldDefs(const TKVXAdvFieldDefs& source, fw::TFieldDefs& dest) {
    dest.Clear();
    for (int32_t i = 0; i < source.Count(); ++i) {
        const TKVXAdvFieldDef* f = source.Items(i);
        // The framework form takes just these four properties. Ids, default values, ranges,
        // autoincrement and BLOB settings are lost, so going back through FieldDefsToAdv does not
        // restore them.
        dest.Add(f->Name, FieldTypeToVcl(f->FieldType), f->Size, f->Required);
    }
}

// Works in two passes: every field is first added as not required, then the NOT NULL constraints
// switch the flag on. With a null constraints pointer all fields stay not required.
void EngineToFieldDefs(const TKVXFieldDefs& fields, const TKVXConstraintDefs* constraints, fw::TFieldDefs& dest) {
    dest.Clear();
    for (int32_t i = 0; i < fields.Count(); ++i) {
        const TKVXFieldDef* f = fields.Items(i);
        const fw::TFieldType vcl = FieldTypeToVcl(f->FieldType);
        // Size is passed on only for string and bytes types; every other type gets 0. GUID is
        // excluded explicitly, whatever IsStringOrBytesFieldType says of it.
        const int size = (vcl != fw::ftGuid && IsStringOrBytesFieldType(f->FieldType)) ? f->Size : 0;
        dest.Add(f->Name, vcl, size, false);
    }
    if (!constraints) return;
    for (int32_t c = 0; c < constraints->Count(); ++c) {
        const TKVXConstraintDef* def = constraints->Items(c);
        if (def->ConstraintType != kctNotNull) continue;
        const TKVXFieldDef* field = nullptr;
        for (int32_t i = 0; i < fields.Count(); ++i)
            if (fields.Items(i)->ObjectId == def->TargetId) field = fields.Items(i);
        // A constraint whose target id matches none of the given fields is skipped here, whereas
        // EngineToAdv raises an error for a target missing from the table.
        if (!field) continue;
        const int at = dest.IndexOf(field->Name);
        // Autoincrement fields stay not required even when the engine holds a NOT NULL constraint
        // for them.
        if (at >= 0 && dest[at]->DataType() != fw::ftAutoInc) dest[at]->SetRequired(true);
    }
}

// Constraints point at table fields by object id, while dest follows the visible fields, so each
// target is resolved in two steps. If the table's ids are 5, 7, 9 and a constraint targets 7,
// IndexOfId gives position 1; visibleOf(1) then finds the visible field whose TableFieldNo is 1
// and returns the dest entry at that field's index.
void EngineToAdv(const TKVXFieldDefs& visible, const TKVXFieldDefs& tableFields, const TKVXConstraintDefs* constraints,
                 TKVXAdvFieldDefs& dest) {
    dest.Clear();
    for (int32_t i = 0; i < visible.Count(); ++i) {
        const TKVXFieldDef* f = visible.Items(i);
        TKVXAdvFieldDef* d = dest.Add();
        d->Name = f->Name;
        d->FieldId = f->ObjectId;
        d->FieldType = f->FieldType;
        d->Size = f->FieldType == kftGuid ? 0 : f->Size;
        d->AutoincIncrement = f->Increment;
        d->AutoincInitialValue = f->InitialValue;
        d->AutoincMinValue = f->MinValue;
        d->AutoincMaxValue = f->MaxValue;
        d->AutoincCycled = f->Cycled != 0;
        const uint8_t algorithm = f->BlobCompressionAlgorithm;
        // Only algorithms 1 to 3 are carried over; any other value, such as 4, becomes 0.
        d->BlobCompressionAlgorithm = (algorithm >= 1 && algorithm <= 3) ? algorithm : 0;
        d->BlobCompressionMode = f->BlobCompressionMode;
        d->BlobBlockSize = f->BlobBlockSize;
        d->DefaultValue = f->DefaultValue;
    }
    if (!constraints) return;
    // The visible field that shows a table field, by the table field's position.
    auto visibleOf = [&](int32_t tablePosition) -> TKVXAdvFieldDef* {
        // Relies on dest having been filled one for one in the order of visible, so an index into
        // one is valid in the other. If several visible fields show the same table field, only the
        // first is returned.
        for (int32_t i = 0; i < visible.Count(); ++i)
            if (visible.Items(i)->TableFieldNo == tablePosition) return dest.Items(i);
        return nullptr;
    };
    for (int32_t c = 0; c < constraints->Count(); ++c) {
        const TKVXConstraintDef* def = constraints->Items(c);
        switch (def->ConstraintType) {
        // Key constraints have no place in the field definitions. They travel with the index
        // definitions, and AdvToEngine rebuilds them from there.
        case kctPrimaryKey:
        case kctUnique: break;
        case kctNotNull: {
            const int32_t at = tableFields.IndexOfId(def->TargetId);
            if (at < 0) RaiseKVX(30032, "Field #%d not found", {def->TargetId});
            // A target missing from the table is an error, but one that is merely not visible is
            // passed over.
            if (TKVXAdvFieldDef* d = visibleOf(at)) d->Required = true;
            break;
        }
        case kctCheck: {
            const int32_t at = tableFields.IndexOfId(def->TargetId);
            if (at < 0) RaiseKVX(30031, "Field #%d not found", {def->TargetId});
            if (TKVXAdvFieldDef* d = visibleOf(at)) {
                // The cast is not checked at run time; it depends on ConstraintType being kctCheck
                // only for objects of this class.
                const auto* check = static_cast<const TKVXConstraintDefCheck*>(def);
                d->MinValue = check->MinValue;
                d->MaxValue = check->MaxValue;
            }
            break;
        }
        default: RaiseKVX(30039, "Not implemented yet");
        }
    }
}

// Fields are built first, then the NOT NULL and CHECK constraints, then those that follow from the
// indexes. NOT NULL and CHECK refer to their field by name, because a new field still has the id
// -1 at this point.
void AdvToEngine(const TKVXAdvFieldDefs& source, const TKVXIndexDefs& indexes, bool temporary, TKVXFieldDefs& fields,
                 TKVXConstraintDefs& constraints) {
    fields.Clear();
    constraints.Clear();
    for (int32_t i = 0; i < source.Count(); ++i) {
        const TKVXAdvFieldDef* f = source.Items(i);
        TKVXFieldDef* d = fields.Add();
        d->Name = CutName(f->Name);
        d->ObjectId = f->FieldId;
        d->SetDataType(f->FieldType, f->Size);
        d->BlobCompressionAlgorithm = f->BlobCompressionAlgorithm;
        d->BlobCompressionMode = f->BlobCompressionMode;
        // A zero or negative block size is replaced by the default.
        d->BlobBlockSize = f->BlobBlockSize > 0 ? f->BlobBlockSize : kKVXDefaultBlobBlockSize;
        d->Increment = f->AutoincIncrement;
        d->InitialValue = f->AutoincInitialValue;
        d->MinValue = f->AutoincMinValue;
        d->MaxValue = f->AutoincMaxValue;
        d->Cycled = f->AutoincCycled ? 1 : 0;
        d->DefaultValue = f->DefaultValue;
    }
    // Temporary tables get no NOT NULL or CHECK constraints, but the index constraints below are
    // added for them too.
    if (!temporary) {
        for (int32_t i = 0; i < source.Count(); ++i) {
            const TKVXAdvFieldDef* f = source.Items(i);
            if (f->Required) constraints.AddNotNull()->TargetName = CutName(f->Name);
            // One bound is enough to create the check. With MinValue 1 and a null MaxValue, the
            // null is stored as it is.
            if (!f->MinValue.IsNull() || !f->MaxValue.IsNull()) {
                TKVXConstraintDefCheck* check = constraints.AddCheck();
                check->TargetName = CutName(f->Name);
                check->MinValue = f->MinValue;
                check->MaxValue = f->MaxValue;
            }
        }
    }
    for (int32_t i = 0; i < indexes.Count(); ++i) IndexDefToConstraint(*indexes.Items(i), constraints);
}

// ---- index conversions ----------------------------------------------------------------------

void BuildIndexDef(TKVXIndexDef& dest, const std::string& name, const std::string& fields,
                   const fw::TFieldDefs& fieldDefs, const std::string& keySizes, const std::string& caseInsFields,
                   const std::string& descFields, bool temporary, fw::TIndexOptions options) {
    if (name.empty()) RaiseKVX(20048, "Invalid index name '%s'", {name});
    if (fields.empty()) RaiseKVX(20049, "Cannot find index field '%s'", {fields});
    dest.Name = CutName(name);
    dest.IndexKind = 0;
    dest.Unique = (options & fw::ixUnique) ? 1 : 0;
    dest.Primary = (options & fw::ixPrimary) ? 1 : 0;
    dest.Temporary = temporary ? 1 : 0;
    const auto names = SplitFieldNames(fields);
    const auto desc = SplitFieldNames(descFields);
    const auto caseIns = SplitFieldNames(caseInsFields);
    // Key sizes are matched to columns by position, unlike the descending and case-insensitive
    // lists, which are matched by name.
    const auto sizes = SplitFieldNames(keySizes);
    dest.SetColumnCount(0);
    dest.SetColumnCount(static_cast<int32_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        // This can raise after dest has been partly filled, so dest must be discarded when an
        // exception comes out.
        if (fieldDefs.IndexOf(names[i]) < 0) RaiseKVX(20050, "Cannot find index field '%s'", {names[i]});
        TKVXIndexColumn& column = dest.Columns(static_cast<int32_t>(i));
        column.FieldName = names[i];
        // The index-wide option makes every column descending; otherwise only the listed ones are.
        // Fields "A;B" with descending list "b" give A 0 and B 1, since names compare without
        // case. Case-insensitivity follows the same pattern.
        column.Descending = (InList(desc, names[i]) || (options & fw::ixDescending)) ? 1 : 0;
        column.CaseInsensitive = (InList(caseIns, names[i]) || (options & fw::ixCaseInsensitive)) ? 1 : 0;
        column.MaxIndexedSize = kDefaultKeySize;
        if (i < sizes.size() && !sizes[i].empty()) column.MaxIndexedSize = fw::StrToInt(sizes[i]);
    }
}

void AdvIndexDefsToEngine(const TKVXAdvIndexDefs& source, const fw::TFieldDefs& fieldDefs, TKVXIndexDefs& dest) {
    dest.Clear();
    for (int32_t i = 0; i < source.Count(); ++i) {
        const TKVXAdvIndexDef* a = source.Items(i);
        TKVXIndexDef* d = dest.Add();
        BuildIndexDef(*d, a->Name, a->Fields, fieldDefs, a->KeySizes, a->CaseInsFields, a->DescFields, a->Temporary,
                      a->Options);
    }
}

void EngineIndexDefsToAdv(const TKVXIndexDefs& source, TKVXAdvIndexDefs& dest) {
    dest.Clear();
    for (int32_t i = 0; i < source.Count(); ++i) {
        const TKVXIndexDef* e = source.Items(i);
        std::vector<std::string> fields, desc, caseIns, sizes;
        for (int32_t c = 0; c < e->ColumnCount(); ++c) {
            const TKVXIndexColumn& column = e->Columns(c);
            fields.push_back(column.FieldName);
            if (column.Descending) desc.push_back(column.FieldName);
            if (column.CaseInsensitive) caseIns.push_back(column.FieldName);
            // A size is written for every column, defaults included, so that the list stays
            // aligned by position with the field list when BuildIndexDef reads it back.
            sizes.push_back(std::to_string(column.MaxIndexedSize));
        }
        // Only uniqueness and primary are returned as options. An index built with ixDescending
        // comes back with all its columns in the descending list instead, which rebuilds the same
        // columns.
        fw::TIndexOptions options = 0;
        if (e->Unique) options |= fw::ixUnique;
        if (e->Primary) options |= fw::ixPrimary;
        dest.AddIndexDef(e->Name, Join(fields), Join(sizes), Join(caseIns), Join(desc), e->Temporary != 0, options);
    }
}

void AdvIndexDefsToIndexDefs(const TKVXAdvIndexDefs& source, fw::TIndexDefs& dest) {
    dest.Clear();
    for (int32_t i = 0; i < source.Count(); ++i) {
        const TKVXAdvIndexDef* a = source.Items(i);
        // Key sizes and the temporary flag are not passed on to the framework form.
        fw::TIndexDef* d = dest.Add(a->Name, a->Fields, a->Options);
        d->SetDescFields(a->DescFields);
        d->SetCaseInsFields(a->CaseInsFields);
    }
}

void IndexDefsToAdv(const fw::TIndexDefs& source, TKVXAdvIndexDefs& dest) {
    dest.Clear();
    for (int i = 0; i < source.Count(); ++i) {
        const fw::TIndexDef* d = source[i];
        // The framework form supplies no key sizes here, so the empty list makes BuildIndexDef use
        // the default size for each column. The index is also marked as not temporary.
        dest.AddIndexDef(d->Name(), d->Fields(), "", d->CaseInsFields(), d->DescFields(), false, d->Options());
    }
}
