// The read lock of a kept plan's table leaf, taken by the open of its kept cursor and given back
// by the close that keeps it.
#pragma once

#include <cstdint>

class TKVXCursor;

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

// Set by a kept plan's table leaf around the open of its cursor for the next run, whose statement
// takes the read lock on the table right after: the open (TKVXLocalCursor::Attach) asks the read
// lock with the cursor's own table lock, in one pass of the lock manager where the process decides
// every lock, and names the cursor in KVXReadLockTakenWithOpen when it was granted (the cursor
// counts it as one it took; the leaf holds it). A refused read lock leaves the open as it was, the
// read lock to be asked by the statement as before.
inline thread_local const TKVXCursor* KVXOpenTakesReadLockFor = nullptr;
inline thread_local const TKVXCursor* KVXReadLockTakenWithOpen = nullptr;

// Test switch: false leaves the read lock to the statement after the open, as a lock of its own
// (the path the joint one is compared with).
inline bool KVXReadLockWithKeptOpen = true;

// Opens that took the read lock with the table lock (tests).
inline int64_t KVXReadLocksTakenWithOpen = 0;

// Set by a kept plan's table leaf around the give-back of its read lock at the end of a run that
// took up the table the last run left open and leaves it open for the next: the cursor's unlock
// then lets its table data put the give-back off until the next run takes the lock up, or until
// anything else in the process would meet it (TKVXDiskTableData::ParkRead).
inline thread_local bool KVXUnlockParksRead = false;
