#pragma once
// An update asks twice whether it changes a record's key (once for the unique check, once to
// move the index entry), mostly of a key it leaves as it was: two records whose key columns are
// alike byte for byte (the null flag and the bytes the comparison reads), in columns of a type
// whose comparison finds like bytes equal, have equal keys, and no comparison is needed to tell.

// Test-only: true compares the two records' keys column by column every time (the path it is
// compared with).
inline bool KVXCompareUpdatedKeysAlways = false;
