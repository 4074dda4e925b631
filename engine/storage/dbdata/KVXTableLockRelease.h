#pragma once
// How a session gives its own lock bytes of a table back in the table's locks file.
//
// Taking a byte is decided under the locks file's own lock (its mutex): the bytes that would
// refuse the request are looked at and the session's byte set with nobody else deciding in
// between. Giving a byte back needs no such hold: clearing one's own byte can only let a decision
// made meanwhile grant what it would have refused, and every decision another session makes
// around the clear is one it makes when the clear falls just before or just after its own hold
// (its looks see the byte set, and it refuses, or free, as after the clear). So the byte is
// cleared by itself: one system call instead of three (lock the mutex, clear, unlock it), and no
// wait behind another session's hold of the mutex. The exclusive lock is the mutex itself and is
// given back as before.

// Test-only: true gives the bytes back under the locks file's mutex (the path compared with).
inline bool KVXReleaseLockBytesUnderMutex = false;
