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
    // Columns found different by CheckEveryRestore, and restores that put back the finished parts
    // only (tests).
    static inline int64_t Mismatches = 0;
    static inline int64_t PartRestores = 0;
};
