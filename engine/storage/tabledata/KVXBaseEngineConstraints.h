#pragma once
// The constraint manager of one table: its NOT NULL, CHECK, UNIQUE and PRIMARY KEY definitions,
// their link to the fields and indexes they name, the default names of unnamed NOT NULL and
// CHECK constraints, the UNIQUE and PRIMARY KEY constraints that go with indexes, and the check
// of a record before it is inserted or updated.
#include "engine/storage/tables/KVXBaseDefs.h"
#include "engine/storage/tables/KVXBaseEngineRecords.h"

#include <atomic>
#include <cstdint>

class TKVXStream;
class TKVXTableData;

class TKVXBaseConstraintManager {
public:
    explicit TKVXBaseConstraintManager(TKVXTableData* tableData);
    virtual ~TKVXBaseConstraintManager() = default;
    TKVXBaseConstraintManager(const TKVXBaseConstraintManager&) = delete;
    TKVXBaseConstraintManager& operator=(const TKVXBaseConstraintManager&) = delete;

    TKVXConstraintDefs ConstraintDefs;
    TKVXTableData* TableData;

    // Visits the definitions in order; the first violation raises (raise flag set) or returns
    // false. `oldRecord` is the record before an update; `inserting` tells the two apart.
    bool CheckRecord(int32_t sessionId, const uint8_t* record, bool raise, const KVXRecordId& recordId, bool inserting,
                     const uint8_t* oldRecord);

    // Test-only: true finds each constrained field by its ID at every check (the path the
    // remembered positions are compared with).
    static inline bool FindsFieldsAlways = false;

private:
    // The position of the field of that ID, for the slot-th field lookup of a check: the
    // position the slot found last when the field there still has that ID (IDs are unique in a
    // table), else the search's ("Field #%d not found" with `nativeError` when none).
    int32_t FieldPosition(const TKVXFieldDefs& fields, size_t slot, int32_t id, int32_t nativeError);
    // The search's position, remembered in the slot.
    int32_t NoteFieldPosition(const TKVXFieldDefs& fields, size_t slot, int32_t id, int32_t nativeError);
    // Every check of a record looks up the same fields in the same order: the positions found
    // by the first lookups, one a lookup (-1: none yet). Sessions may check at the same time: a
    // position one of them leaves is checked like any other.
    static constexpr size_t kFieldHints = 8;
    std::atomic<int32_t> fieldHints_[kFieldHints] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

// The list in the table's metadata stream.
void ConstraintManagerLoad(TKVXBaseConstraintManager& manager, TKVXStream& stream);
void ConstraintManagerSave(const TKVXBaseConstraintManager& manager, TKVXStream& stream);
// Fills the IDs of the index and the fields (UNIQUE, PRIMARY KEY) or of the field (NOT NULL,
// CHECK) that the definition names.
void ConstraintManagerResolve(TKVXBaseConstraintManager& manager, TKVXConstraintDef& definition);
void ConstraintManagerResolveAll(TKVXBaseConstraintManager& manager);
// "$C_NotNull$<table>$<field>" and "$C_Check$<table>$<field>" for unnamed constraints, with a
// random number after it while the name is taken.
void ConstraintManagerNameDefaults(TKVXBaseConstraintManager& manager);
// The PRIMARY KEY or UNIQUE constraint of a primary or unique index, added and resolved; nil
// for any other index.
TKVXConstraintDef* ConstraintManagerAddForIndex(TKVXBaseConstraintManager& manager, const TKVXIndexDef& index);
// Removes the first PRIMARY KEY or UNIQUE constraint backed by that index.
void ConstraintManagerDropForIndex(TKVXBaseConstraintManager& manager, int32_t indexId);
// Appends the constraint an index implies (named "C_PK" or "C_Unique", "$" and each column's
// name) and returns it; nil for an index that is neither primary nor unique.
TKVXConstraintDef* IndexDefToConstraint(const TKVXIndexDef& index, TKVXConstraintDefs& constraints);
