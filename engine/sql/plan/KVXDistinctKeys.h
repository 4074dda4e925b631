#pragma once
// How a DISTINCT result tells its rows apart while it writes them: each row's key is a null mark
// or the value's type, size and bytes per distinct column, so that equal values and only those
// give equal keys.
#include <cstdint>

// Test switch: every key value is read through the operators' own reads (a value copied per
// column) into an ordered set, as before keys were read straight from the fields' bytes into a
// hashed set, which tests compare against.
inline bool KVXDistinctKeysThroughValues = false;
// Key values taken straight from a field's bytes (tests).
inline int64_t KVXDistinctKeyBytesRead = 0;
