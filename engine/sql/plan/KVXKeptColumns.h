#pragma once
// How a kept plan's run makes its top operator's columns as they were noted (TKVXAO::
// RestoreForRerun). Finishing a run of a kept projection over one table leaf changes only each
// column's source, visibility, computed flag and expression (FinishResultTable); nothing else in
// the run or after it writes that operator's columns (the result table is read through its cursor).
// So the next run puts back just those parts, instead of comparing every column's names and copying
// every part.
#include <cstdint>

struct TKVXKeptColumns {
    // Test switch: every part of every column restored as before (names compared, all parts copied).
    static inline bool RestoreInFull = false;
    // Test switch: after the parts are put back, every column is compared with the noted one in
    // full; a difference is counted in Mismatches and the column made as noted.
    static inline bool CheckEveryRestore = false;
    // Test switch: every finish of a kept run writes its parts into the columns one by one and
    // every restore writes them back, as before. Otherwise a run whose result table is the one
    // the finished columns were noted for takes them in with one swap of the column lists, and
    // the next run's restore swaps the columns it started from back (the columns a run starts
    // from are the noted ones, and finishing them into the same table gives the same columns).
    static inline bool FinishInPlace = false;
    // Columns found different by CheckEveryRestore, and restores that put back the finished parts
    // only (tests).
    static inline int64_t Mismatches = 0;
    static inline int64_t PartRestores = 0;
    // Finishes that took the noted finished columns in by a swap (tests).
    static inline int64_t SwappedFinishes = 0;
};
