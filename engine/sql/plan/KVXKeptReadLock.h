// The read lock of a kept plan's table leaf, given back by the close that keeps its cursor.
#pragma once

// Set by a kept plan's table leaf around the close that keeps its cursor for the next run while
// the statement's read lock on the table is still held: the close (TKVXLocalCursor::CloseToKeep)
// then gives the read lock back together with the cursor's own table lock, read lock first, in
// one pass of the lock manager instead of an unlock through the cursor before it.
inline thread_local bool KVXCloseTakesReadLock = false;

// Test switch: false gives the read lock back through the cursor before that close, as its own
// unlock (the path the joint one is compared with).
inline bool KVXReadLockGoesWithKeptClose = true;

// Closes that gave the read lock back with the table lock (tests).
inline int64_t KVXReadLocksGoneWithClose = 0;
