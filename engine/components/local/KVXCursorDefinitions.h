#pragma once
// The definitions a local cursor copies from its table (fields, shown fields, indexes,
// constraints), kept by the session between one cursor's close and the next open of the same
// table, so that statements opening a table one after another do not copy its definitions each
// time.
//
// Invariants:
// - A set is kept and handed out only under its key: the table data, its managers, the table's
//   id, and the metadata stamp and structure generation its managers were read under, taken
//   while the table's structure is settled (no structure change under way or uncommitted, the
//   database's generation still the one the managers were read under). Any structure change of
//   this process moves the generation on, and one of another process makes the table load again
//   (a new stamp), so a set never outlives the structure it was copied from.
// - A set holds only copies nobody changed since they were made: the cursor gives back its
//   shown fields only while they are still the table's fields one for one.
// - Index definitions also change without a structure change (temporary indexes, B-tree roots):
//   the cursor brings them up to date against the table at every open.
#include "engine/storage/tables/KVXBaseDefs.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class TKVXTableData;

// What a set of definitions was copied under; see the invariants above.
struct TKVXDefinitionsKey {
    const TKVXTableData* Table = nullptr;
    const void* FieldManager = nullptr;
    const void* IndexManager = nullptr;
    const void* ConstraintManager = nullptr;
    int32_t TableId = -1;
    int32_t MetadataStamp = 0;
    uint64_t Generation = 0;

    bool operator==(const TKVXDefinitionsKey&) const = default;
};

struct TKVXTableDefinitions {
    TKVXDefinitionsKey Key;
    std::unique_ptr<TKVXFieldDefs> FieldDefs;
    // Nil when the cursor's shown fields were not the table's own.
    std::unique_ptr<TKVXFieldDefs> VisibleFieldDefs;
    std::unique_ptr<TKVXIndexDefs> IndexDefs;
    std::unique_ptr<TKVXConstraintDefs> ConstraintDefs;
};

// One session's kept sets, at most Limit, one per table data; used under the database data lock.
class TKVXCursorDefinitionsCache {
public:
    static constexpr size_t Limit = 16;

    // The set kept under the key, taken out; false when none is (a set of the same table data
    // under another key goes).
    bool Take(const TKVXDefinitionsKey& key, TKVXTableDefinitions& into);
    // Keeps the set in place of any other of its table data (never raises: a set that cannot be
    // kept goes).
    void Give(TKVXTableDefinitions definitions) noexcept;
    void Clear() noexcept { sets_.clear(); }
    size_t Count() const { return sets_.size(); }

private:
    // Most recently given last.
    std::vector<TKVXTableDefinitions> sets_;
};

// Whether the index definitions equal but for what changes with the records (root page, change
// stamp).
bool SameIndexStructure(const TKVXIndexDef& a, const TKVXIndexDef& b);
