/*
 * Keeps the list of constraints of one table, ties each to the fields and indexes it names, and
 * tests records against it. Definitions name their targets in text; ConstraintManagerResolve turns
 * those names into object IDs, and CheckRecord finds fields and indexes by ID, so resolving has to
 * come first. A constraint that goes with an index is built, given an ID and resolved in one call,
 * and is later removed by the index's ID. CheckRecord remembers field positions between calls in
 * atomic slots and tests each one before use, so a stale position costs a search, not a wrong
 * answer.
 */
#include "engine/storage/tabledata/KVXBaseEngineConstraints.h"

#include "engine/storage/dbdata/KVXBaseEngineDatabase.h"
#include "engine/storage/tables/KVXBaseEngineFields.h"
#include "engine/storage/tabledata/KVXBaseEngineIndexes.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/values/KVXVariant.h"
#include "platform/os/ProcessState.h"

#include <string>

namespace {

// The length counts bytes; a string that already fits comes back whole.
std::string Cut(std::string s, size_t length) {
    if (s.size() > length) s.resize(length);
    return s;
}

// Raises when the manager has no table or the table has no field manager, so callers can use the
// reference without a test of their own.
const TKVXFieldDefs& FieldDefsOf(const TKVXBaseConstraintManager& manager) {
    if (!manager.TableData || !manager.TableData->FieldManager) RaiseKVX(20058, "Pointer is nil");
    return manager.TableData->FieldManager->FieldDefs;
}

const TKVXIndexDefs& IndexDefsOf(const TKVXBaseConstraintManager& manager) {
    if (!manager.TableData || !manager.TableData->IndexManager) RaiseKVX(20058, "Pointer is nil");
    return manager.TableData->IndexManager->IndexDefs;
}

// The position of the field of that ID; a missing ID raises "Field #%d not found".
int32_t FieldPositionOf(const TKVXFieldDefs& fields, int32_t id, int32_t nativeError) {
    const int32_t position = fields.IndexOfId(id);
    if (position == -1) RaiseKVX(nativeError, "Field #%d not found", {id});
    return position;
}

} // namespace

TKVXBaseConstraintManager::TKVXBaseConstraintManager(TKVXTableData* tableData) : TableData(tableData) {}

void ConstraintManagerLoad(TKVXBaseConstraintManager& manager, TKVXStream& stream) {
    // Called before the list is touched, so the table is told of the change even when the load
    // throws partway.
    if (manager.TableData) manager.TableData->Change();
    manager.ConstraintDefs.LoadFromStream(stream);
}

void ConstraintManagerSave(const TKVXBaseConstraintManager& manager, TKVXStream& stream) {
    manager.ConstraintDefs.SaveToStream(stream);
}

// ---------------------------------------------------------------------------------------------
// Resolving and naming

void ConstraintManagerResolve(TKVXBaseConstraintManager& manager, TKVXConstraintDef& definition) {
    switch (definition.ConstraintType) {
    case kctPrimaryKey:
    case kctUnique: {
        const bool primary = definition.ConstraintType == kctPrimaryKey;
        const TKVXIndexDefs& indexes = IndexDefsOf(manager);
        // The index goes first, so a missing one raises before any ID is written. A missing field
        // raises later, when TargetId and the columns before it already hold their new IDs.
        const int32_t position = indexes.IndexOf(definition.TargetName);
        if (position == -1) RaiseKVX(primary ? 30325 : 30326, "Index '%s' not found", {definition.TargetName});
        definition.TargetId = indexes.Items(position)->ObjectId;
        const TKVXFieldDefs& fields = FieldDefsOf(manager);
        for (TKVXConstraintColumn& column : static_cast<TKVXConstraintDefUnique&>(definition).Columns) {
            TKVXFieldDef* field = fields.FindByName(column.FieldName);
            if (!field) RaiseKVX(primary ? 30331 : 30332, "Field '%s' not found", {column.FieldName});
            column.FieldId = field->ObjectId;
        }
        break;
    }
    case kctNotNull:
    case kctCheck: {
        // For these two kinds TargetId is the ID of a field; for keys it is the ID of an index.
        TKVXFieldDef* field = FieldDefsOf(manager).FindByName(definition.TargetName);
        if (!field) RaiseKVX(30027, "Field '%s' not found", {definition.TargetName});
        definition.TargetId = field->ObjectId;
        break;
    }
    default: RaiseKVX(30037, "Not implemented yet");
    }
}

void ConstraintManagerResolveAll(TKVXBaseConstraintManager& manager) {
    for (int32_t i = 0; i < manager.ConstraintDefs.Count(); ++i)
        ConstraintManagerResolve(manager, *manager.ConstraintDefs.Items(i));
}

// A name already given is kept. An unnamed constraint of another kind raises, since only NOT NULL
// and CHECK have a default here. Each name is stored before the next definition is looked at, so
// two unnamed CHECKs on one field cannot end up alike: the second finds the first one's name
// taken.
void ConstraintManagerNameDefaults(TKVXBaseConstraintManager& manager) {
    TKVXConstraintDefs& list = manager.ConstraintDefs;
    for (int32_t i = 0; i < list.Count(); ++i) {
        TKVXConstraintDef* definition = list.Items(i);
        if (!definition->Name.empty()) continue;
        std::string base = "$";
        if (definition->ConstraintType == kctNotNull)
            base += "C_NotNull";
        else if (definition->ConstraintType == kctCheck)
            base += "C_Check";
        else
            RaiseKVX(30038, "Not implemented yet");
        base += "$" + definition->TableName + "$" + definition->TargetName;
        // The stored form of these constraints holds names of at most 254 characters.
        const size_t limit = static_cast<size_t>(kKVXMaxConstraintSlotNameLength);
        std::string name = Cut(base, limit);
        while (list.IndexOf(name) != -1) {
            // The number is put after the base, not after the last try, so numbers do not pile up
            // and the limit holds. With a limit of 254, a base of 300 characters and the number
            // 40213, the base is cut to 249 and the five digits bring the name back to 254.
            std::string number = std::to_string(os::ProcessState::Current().Random(65535u));
            name = Cut(base, limit - number.size()) + number;
        }
        definition->Name = name;
    }
}

// The constraint enters the list at once but is not complete: its columns have names and no field
// IDs yet, and the object ID and table name are left to the caller.
TKVXConstraintDef* IndexDefToConstraint(const TKVXIndexDef& index, TKVXConstraintDefs& constraints) {
    TKVXConstraintDefUnique* constraint = nullptr;
    std::string name;
    // Primary is tested first, so an index marked both primary and unique gives one PRIMARY KEY
    // constraint.
    if (index.Primary) {
        constraint = constraints.AddPrimary();
        name = "C_PK";
    } else if (index.Unique) {
        constraint = constraints.AddUnique();
        name = "C_Unique";
    } else {
        return nullptr;
    }
    constraint->TargetName = index.Name;
    constraint->TargetId = index.ObjectId;
    for (int32_t c = 0; c < index.ColumnCount(); ++c) {
        TKVXConstraintColumn column;
        column.FieldName = index.Columns(c).FieldName;
        constraint->Columns.push_back(column);
        name += "$" + column.FieldName;
    }
    // A unique index on A and B gives "C_Unique$A$B", cut when it is longer than the name limit.
    constraint->Name = Cut(name, static_cast<size_t>(kKVXMaxNameLength));
    return constraint;
}

TKVXConstraintDef* ConstraintManagerAddForIndex(TKVXBaseConstraintManager& manager, const TKVXIndexDef& index) {
    if (manager.TableData) manager.TableData->Change();
    TKVXConstraintDef* constraint = IndexDefToConstraint(index, manager.ConstraintDefs);
    if (!constraint) return nullptr;
    constraint->TableName = manager.TableData ? Cut(manager.TableData->TableName, kKVXMaxNameLength) : std::string();
    // The ID has to be set before the resolving below, because the handler finds the constraint by
    // it when it must be taken out again.
    constraint->ObjectId = manager.TableData->DatabaseData->NextObjectId();
    try {
        // Looks the index up by its name, so the index must already stand in the table's index
        // list.
        ConstraintManagerResolve(manager, *constraint);
    } catch (...) {
        // An unresolvable constraint is not kept.
        const int32_t position = manager.ConstraintDefs.IndexOfId(constraint->ObjectId);
        if (position != -1) manager.ConstraintDefs.Delete(position);
        throw;
    }
    return constraint;
}

void ConstraintManagerDropForIndex(TKVXBaseConstraintManager& manager, int32_t indexId) {
    if (manager.TableData) manager.TableData->Change();
    TKVXConstraintDefs& list = manager.ConstraintDefs;
    for (int32_t i = 0; i < list.Count(); ++i) {
        const TKVXConstraintDef* definition = list.Items(i);
        // The type is compared as well as the ID, since the TargetId of a NOT NULL or CHECK
        // constraint refers to a field.
        if ((definition->ConstraintType == kctPrimaryKey || definition->ConstraintType == kctUnique) &&
            definition->TargetId == indexId) {
            list.Delete(i);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Checking a record

namespace {

// Whether the field at `hint` bears that ID (the list is not a kind that counts its own way).
[[gnu::always_inline]] inline bool HintHolds(const TKVXFieldDefs& fields, int32_t hint, int32_t id) {
    // The remembered position may be -1 or lie past the end of a list that has become shorter.
    // Naming the base class in the calls makes them direct, without virtual dispatch.
    if (hint < 0 || hint >= fields.TKVXMetaObjectDefs::Count()) return false;
    const TKVXMetaObjectDef* field = fields.TKVXMetaObjectDefs::Items(hint);
    return field && field->ObjectId == id;
}

} // namespace

// Lookups from the ninth on have no slot and search each time. Relaxed order is enough, because
// the position carries no other data with it and is tested against the field list before it is
// returned.
inline int32_t TKVXBaseConstraintManager::FieldPosition(const TKVXFieldDefs& fields, size_t slot, int32_t id,
                                                        int32_t nativeError) {
    if (!FindsFieldsAlways && slot < kFieldHints) {
        const int32_t hint = fieldHints_[slot].load(std::memory_order_relaxed);
        if (HintHolds(fields, hint, id)) return hint;
    }
    return NoteFieldPosition(fields, slot, id, nativeError);
}

// When the ID is missing, the search raises before the store, so the slot keeps its former
// position.
int32_t TKVXBaseConstraintManager::NoteFieldPosition(const TKVXFieldDefs& fields, size_t slot, int32_t id,
                                                     int32_t nativeError) {
    const int32_t position = FieldPositionOf(fields, id, nativeError);
    if (slot < kFieldHints) fieldHints_[slot].store(position, std::memory_order_relaxed);
    return position;
}

// The raise flag governs violations only: a missing field or an unknown constraint type raises
// even when it is false.
bool TKVXBaseConstraintManager::CheckRecord(int32_t sessionId, const uint8_t* record, bool raise,
                                            const KVXRecordId& recordId, bool inserting, const uint8_t* oldRecord) {
    const TKVXFieldDefs& fields = FieldDefsOf(*this);
    // The lookups of one check, counted: each has its slot of remembered positions.
    size_t slot = 0;
    const int32_t count = ConstraintDefs.Count();
    for (int32_t i = 0; i < count; ++i) {
        const auto* definition = static_cast<const TKVXConstraintDef*>(ConstraintDefs.TKVXMetaObjectDefs::Items(i));
        switch (definition->ConstraintType) {
        case kctPrimaryKey: {
            const auto& columns = static_cast<const TKVXConstraintDefUnique*>(definition)->Columns;
            bool someValue = false;
            std::string names;
            // One column with a value is enough, so the loop stops there. The names are used only
            // when every column was null, and then the list is complete.
            for (const TKVXConstraintColumn& column : columns) {
                // The early stop means the same slot can serve different fields. With a key on A
                // and B and then NOT NULL on C, a record with A filled looks up C in slot 1, while
                // one with A null looks up B there and C in slot 2. The ID test in FieldPosition
                // is what keeps this correct.
                const int32_t position = FieldPosition(fields, slot++, column.FieldId, 30329);
                if (!RecordFieldIsNull(record, position)) {
                    someValue = true;
                    break;
                }
                if (!names.empty()) names += ",";
                names += fields.Items(position)->Name;
            }
            if (!someValue) {
                if (!raise) return false;
                RaiseKVX(30330, "Constraint '%s' violated. Value in field '%s' cannot be null",
                         {definition->Name, names});
            }
            if (TableData->HasDuplicateKey(sessionId, definition->TargetId, recordId, inserting, oldRecord, record)) {
                if (!raise) return false;
                RaiseKVX(30319, "Primary Key constraint '%s' violated. Duplicate found.", {definition->Name});
            }
            break;
        }
        case kctUnique:
            // Nulls are not tested here; the record goes to the duplicate search as it is.
            if (TableData->HasDuplicateKey(sessionId, definition->TargetId, recordId, inserting, oldRecord, record)) {
                if (!raise) return false;
                RaiseKVX(30320, "Constraint unique '%s' violated. Duplicate found.", {definition->Name});
            }
            break;
        case kctNotNull: {
            const int32_t position = FieldPosition(fields, slot++, definition->TargetId, 30024);
            if (RecordFieldIsNull(record, position)) {
                if (!raise) return false;
                RaiseKVX(30026, "Constraint '%s' violated. Value in field '%s' cannot be null",
                         {definition->Name, fields.Items(position)->Name});
            }
            break;
        }
        case kctCheck: {
            const int32_t position = FieldPosition(fields, slot++, definition->TargetId, 30028);
            // A null passes any CHECK; only a NOT NULL constraint on the field refuses it.
            if (RecordFieldIsNull(record, position)) break;
            const TKVXFieldDef* field = fields.Items(position);
            const auto* check = static_cast<const TKVXConstraintDefCheck*>(definition);
            const uint8_t* value = record + field->MemOffset;
            // The bound is the left operand and the field's value the right one, so the result
            // tells how the bound stands to the value.
            auto compareBound = [&](const TKVXVariant& bound) {
                return VariantCompare(bound.Buffer, bound.Size, value, field->MemDataSize, bound.BaseType,
                                      field->BaseType, false, false, -1, false);
            };
            // A null bound sets no limit, and both limits are inclusive. With a minimum of 10, the
            // value 7 makes the bound greater and is refused, while 10 compares equal and passes.
            if (!check->MinValue.IsNull() && compareBound(check->MinValue) == kcrGreater) {
                if (!raise) return false;
                RaiseKVX(30029, "Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'",
                         {definition->Name, field->Name, check->MinValue.GetAsString()});
            }
            if (!check->MaxValue.IsNull() && compareBound(check->MaxValue) == kcrLess) {
                if (!raise) return false;
                RaiseKVX(30030, "Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'",
                         {definition->Name, field->Name, check->MaxValue.GetAsString()});
            }
            break;
        }
        default: RaiseKVX(30036, "Not implemented yet");
        }
    }
    return true;
}
