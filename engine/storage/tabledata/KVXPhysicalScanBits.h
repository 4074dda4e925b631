#pragma once
// A walk of an index range that marks its matches in the cursor's record bitmap meets them in the
// index's order, and record numbers that rise along it (a column's rows appended over time) would
// grow the bitmap past its end at nearly every match, copying it each time. The walk gathers the
// numbers and sets them together once it ends (or stops on an error), the largest first, so that
// the bitmap is grown once.
#include <cstdint>

struct TKVXPhysicalScanBits {
    // Test switch: every match's bit is set as the walk meets it, as before.
    static inline bool SetsEachBitAsFound = false;
    // Walks whose bits were set together (tests).
    static inline int64_t WalksGathered = 0;
};
