#pragma once
#include <cstdint>

// A kept statement run again with the last run's copy of it: the copy stays where it is, with
// the lexer and the statement it was copied from, while the cache hands back that very statement.
// Otherwise the last run's copy, lexer and source are let go and taken up again at every run.
struct TKVXKeptRerun {
    // Test switch: every run lets the last run's copy go and takes it up again.
    static inline bool ThroughGeneralPath = false;
    // Test switch: a table cursor a run took up open is kept open again after the run through
    // every check of a first keep, the file asked again whether this process has it alone, and
    // a keep outside a transaction asks whether the file is shared after finding it had alone.
    static inline bool KeepAgainThroughEveryCheck = false;
    // Table cursors kept open again without asking the file.
    static inline int64_t KeptAgainAlone = 0;
    // Test switch: the statement the last run's copy was made from is taken out of the cache and
    // given back as a shared pointer, as any other run takes a kept statement.
    static inline bool TakeStatementOutOfCache = false;
    // Runs that took the statement where the cache keeps it.
    static inline int64_t StatementsTakenInPlace = 0;
    // Runs that kept the last run's copy in place.
    static inline int64_t CopiesKeptInPlace = 0;
    // Test switch: the copy kept in place runs through the general loop over the text's
    // statements, asked whether it can run again as it stands and whose parse copy to keep.
    static inline bool CopyThroughGeneralLoop = false;
    // Runs that ran the copy kept in place alone.
    static inline int64_t CopiesRunAlone = 0;
};
