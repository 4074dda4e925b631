#pragma once
// Reads of the database file that repeat the thread's last read of the same bytes.
//
// Opening a table on a shared file reads the same few bytes (a page's stamp, looked at by every
// fetch of the table's header page) several times in a row, with nothing done by the thread in
// between. Such a read can only give the bytes that the first one gave at the moment it was made:
// answering it with them is the same run as one where the other processes did their work a few
// instructions later. That holds only while the thread, and the process, make no other call on
// any file (a lock, an unlock, a probe, a read or a write, counted by os::FileCalls, or a look at
// or change of a database file's size) and the thread says nothing to anyone outside the engine:
// so the answer is given only inside a scope that the engine opens around its own work (the
// catalogue hold of a table open) and only while the process's count of file calls stands where
// the first read left it.
#include <cstdint>

class TKVXDatabaseFile;

// While a thread has a scope open on `file`, a read of at most kKVXRepeatedReadBytes bytes of
// it that repeats the thread's last read (same position and length), with no file call of the
// process since, gives the bytes that read gave without a system call. Scopes are per thread and
// do not nest: a second Begin replaces the first. End forgets the remembered read.
void KVXBeginRepeatedReads(const TKVXDatabaseFile* file) noexcept;
void KVXEndRepeatedReads(const TKVXDatabaseFile* file) noexcept;

inline constexpr int32_t kKVXRepeatedReadBytes = 80;

// Test-only: true reads every repeated read from the file again (the path it is compared with).
inline bool KVXReadEveryRepeat = false;

// Reads answered by the remembered bytes (tests and benchmarks).
uint64_t KVXRepeatedReadsServed() noexcept;
