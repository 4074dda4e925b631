#pragma once
// The step on from a record that a search found by an equality on every column of a unique
// index, told without asking the table: a walk over a query's rows (a SELECT's point look-up)
// ends there instead of stepping through the cursor, its table, its read lock and the search.
//
// The table's own step answers "no next record" under exactly these conditions (the search keeps
// the unique match in the cursor's RangeWalk, see TKVXTableData::UniqueMatchHolds): the cursor
// stands on the record found, its filters, bitmap, index and distinct count are those of that
// search, it has no range or callback, and the table's record change counter has not moved.
// What the table's step does besides answering is left out: it frees the values cached for the
// record and reads the table header for a change by another process, which the statement's read
// lock on the table rules out while the walk runs.
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "engine/storage/tables/KVXBaseCursor.h"

#include <cstdint>

class KVXUniqueMatchStep {
public:
    // Off: every step goes through the cursor (the oracle tests compare both ways).
    static inline bool EndWalks = true;
    // Steps ended here (tests see that the shortcut was taken).
    static inline int64_t Ended = 0;

    // Whether the next step of the cursor, forward, finds nothing because its last search
    // matched one record by a unique key and nothing changed since. The cursor must belong to a
    // walk whose tables are locked for reading (or unshared) from its first step to this one.
    // Most steps follow no unique match: they are told apart inline.
    static bool EndsAfterMatch(const TKVXCursor& cursor) {
        const TKVXRangeWalk* walk = cursor.RangeWalk.get();
        return walk && walk->UniqueMatch && MatchHolds(cursor, *walk);
    }

private:
    static bool MatchHolds(const TKVXCursor& cursor, const TKVXRangeWalk& walk);
};
