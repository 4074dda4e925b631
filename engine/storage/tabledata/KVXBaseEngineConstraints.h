#pragma once
// The constraint manager of one table: its NOT NULL, CHECK, UNIQUE and PRIMARY KEY definitions,
// their link to the fields and indexes they name, the default names of unnamed NOT NULL and
// CHECK constraints, the UNIQUE and PRIMARY KEY constraints that go with indexes, and the check
// of a record before it is inserted or updated.
#include "engine/storage/tables/KVXBaseDefs.h"
#include "engine/storage/tables/KVXBaseEngineRecords.h"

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
