#pragma once
// How a run of a query hands its parameters' values to the statement processor. A parameter that
// keeps its kind from the run before (the same base type, a value both times: a number or a text
// that is not empty) has its new value written over the processor's value where it stands; any
// other goes through the general fill, which sets the type, the nullness and the value afresh.
#include <cstdint>

struct TKVXQueryParamFill {
    // Test switch: every parameter goes through the general fill.
    static inline bool EveryParamInFull = false;
    // Test switch: a value written in place is read through the parameter's general readers (a
    // text copied out first) rather than where it stands.
    static inline bool ReadThroughCopies = false;
    // How many parameters were written over in place (tests see the path taken).
    static inline int64_t WrittenInPlace = 0;
};
