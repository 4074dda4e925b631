#pragma once
// A cursor closed to be kept (TKVXLocalCursor::CloseToKeep) and opened again on the table data it
// was closed on, while the database data's table list stamp its definitions key was last worked
// out under still holds, takes its own copies, record sizes and shown fields back in one step:
// the key is the one its copies were kept under, so the step by step take-back and load would
// leave every copy, size and shown field as it is. Only the index definitions follow the table's
// (roots move with the rows).
#include <cstdint>

// Test switch: false takes the copies back and loads them step by step at every such open (the
// path the one step is compared with).
inline bool KVXKeptReopenInOneStep = true;
// Opens that took the one step (tests and benchmarks).
inline int64_t KVXKeptReopensInOneStep = 0;
