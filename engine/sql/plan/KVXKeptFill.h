#pragma once
// How a kept plan's run is prepared (TKVXAO::PrepareKeptRerun) and writes its rows into the
// result table (TKVXAO::FillResultTable).
// A kept plan's ways are kept only where every one is a copy of stored bytes that passes no
// operator able to null it (a Fixed way with no outer join on it), and a run takes them again
// only after finding each one's target and source fields again. Such a run knows, without
// walking the ways, that a result written in part may stop after its first rows: the walk that
// asks whether every way is such a copy would find that each is.
#include <cstdint>

struct TKVXKeptFill {
    // Test switch: every run walks its ways to decide whether the result may stop after its
    // first rows, as before.
    static inline bool WalkWaysForFirstRows = false;
    // Runs that took the answer from the kept ways without walking them (tests).
    static inline int64_t FirstRowsAnswersKept = 0;
    // Test switch: a kept plan's run whose ways go by runs from the one table proven writes its
    // rows through the general loop, as before such a run had a loop of its own.
    static inline bool RowsThroughGeneralLoop = false;
    // Runs whose rows went through the kept plan's own loop to the end (tests).
    static inline int64_t OwnLoopRuns = 0;
    // Test switch: a kept plan's run is prepared through every operator's general preparation,
    // as before its root went straight to its leaf's steps and the materialising.
    static inline bool PrepareThroughEveryOperator = false;
    // Runs of a kept plan prepared straight through its leaf (tests).
    static inline int64_t PreparedStraight = 0;
    // Test switch: the first row a kept plan's run writes into the result table it renewed
    // starts from a record buffer made empty as every row's is, as before such a row took the
    // zeros the renewal left in the buffer (the path compared with).
    static inline bool EmptyRenewedRecord = false;
    // First rows written on the zeros a renewal left (tests).
    static inline int64_t RowsOnRenewedRecord = 0;
};
