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
//
// A look-up of one key notes in the walk (TKVXRangeWalk::NotedAlone) that it matched so: a walk
// that cleared the note before its first step's search, and lets nothing move the cursor, touch
// its settings or change the table before its second step, knows that step's answer from the note.
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "engine/storage/tables/KVXBaseCursor.h"

#include <cstdint>

class KVXUniqueMatchStep {
public:
    // Off: every step goes through the cursor (the oracle tests compare both ways).
    static inline bool EndWalks = true;
    // Off: a walk's second step asks the cursor even after a noted look-up (the oracle tests
    // compare both ways).
    static inline bool TrustNotes = true;
    // Steps ended here, and walks ended by a note (tests see that the shortcuts were taken).
    static inline int64_t Ended = 0;
    static inline int64_t EndedByNote = 0;

    // Whether the next step of the cursor, forward, finds nothing because its last search
    // matched one record by a unique key and nothing changed since. The cursor must belong to a
    // walk whose tables are locked for reading (or unshared) from its first step to this one.
    // Most steps follow no unique match: they are told apart inline.
    static bool EndsAfterMatch(const TKVXCursor& cursor) {
        const TKVXRangeWalk* walk = cursor.RangeWalk.get();
        return walk && walk->UniqueMatch && MatchHolds(cursor, *walk);
    }

    // Before a search whose first match a walk will step past: no earlier search's note stands.
    static void ForgetNote(const TKVXCursor& cursor) {
        if (TKVXRangeWalk* walk = cursor.RangeWalk.get()) walk->NotedAlone = false;
    }
    // After that search, which found the record the cursor stands on: whether it noted its match
    // alone, so that EndsAfterMatch (with EndWalks on) answers true for as long as the walk keeps
    // to the terms above. Only a look-up that keeps unique matches notes one.
    static bool Noted(const TKVXCursor& cursor);
    // Whether a walk ends at a noted row (the switches read once a walk).
    static bool EndsAtNotes() { return TrustNotes && EndWalks; }

private:
    static bool MatchHolds(const TKVXCursor& cursor, const TKVXRangeWalk& walk);
};
