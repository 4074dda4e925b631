#pragma once
// A cursor's range of one key (a join's look-up) with nothing else to test: where the index
// refuses a second entry of the key, one descent to that entry answers it, without a range
// position, and a range whose two bounds are one buffer is one key without comparing them.
#include <cstdint>

struct KVXOneKeyRanges {
    // Test switch: every such range is scanned from a range position, its bounds compared
    // first, which tests compare against.
    static inline bool ScanAsRange = false;
    // Ranges answered by one descent (tests).
    static inline int64_t Descents = 0;
};
