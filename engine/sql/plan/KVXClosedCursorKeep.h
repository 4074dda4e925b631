#pragma once
// A plan table whose cursor was closed to be kept (a kept plan's table leaf, a kept statement's
// target: TKVXPlanTable::CloseToKeep) and never opened again offers that closed cursor to its
// context when it goes, as it offers an open cursor (TKVXPlanContext::GiveCursor). The cursor is
// already what a session keeps between statements (its definition copies and record buffers with
// it, its table, locks and position let go of), so the next plan on the table of that session
// takes it instead of making a cursor and copying the table's definitions again. A context keeps
// such a cursor only for the connected session it was closed in; any other is freed as before.
#include <cstdint>

// Test switch: a closed cursor is never offered; it is freed with its plan table, as before.
inline bool KVXFreeClosedKeptCursors = false;

// Closed cursors a context kept when their plan table went (tests).
inline int64_t KVXClosedCursorsKept = 0;
