#pragma once
#include <cstdint>

// A kept statement run again with the last run's copy of it: the copy stays where it is, with
// the lexer and the statement it was copied from, while the cache hands back that very statement.
// Otherwise the last run's copy, lexer and source are let go and taken up again at every run.
struct TKVXKeptRerun {
    // Test switch: every run lets the last run's copy go and takes it up again.
    static inline bool ThroughGeneralPath = false;
    // Runs that kept the last run's copy in place.
    static inline int64_t CopiesKeptInPlace = 0;
};
