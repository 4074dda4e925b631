#pragma once
// The statement cursors a session keeps between statements. Every SELECT, INSERT, UPDATE and
// DELETE opens a cursor on its table and closes it at the end; making the cursor, copying the
// table's definitions into it and allocating its record buffers cost as much again as the
// open's own checks. A cursor a statement is done with is closed (CloseToKeep: its table
// released, its locks given back, the table data told it left), and kept here with its
// definition copies and buffers; the next statement of the same session on a table of the same
// name takes it instead of making one, and its open takes the copies back only under the checks
// a new cursor's open makes against the session's kept definitions.
//
// Invariants:
// - A kept cursor is closed: no table data lists it, it holds no table, record or read lock, no
//   BLOB stream, no filter, range, index or position. No "table in use" check, lock or other
//   process can see it.
// - A cursor taken out is made what a new cursor is (ReadyForReuse) before anyone sees it.
// - Every kept cursor goes when the session disconnects; at most Limit are kept, the least
//   recently kept going first.
#include "engine/storage/dbdata/KVXSectionLock.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

class TKVXLocalCursor;

class TKVXKeptCursors {
public:
    static constexpr size_t Limit = 16;

    TKVXKeptCursors();
    ~TKVXKeptCursors();
    TKVXKeptCursors(const TKVXKeptCursors&) = delete;
    TKVXKeptCursors& operator=(const TKVXKeptCursors&) = delete;

    // The most recently kept cursor that was open on a table of this very name, made as new;
    // nil when none is.
    std::unique_ptr<TKVXLocalCursor> Take(std::string_view tableName);
    // Keeps a cursor closed by CloseToKeep. Never raises (a cursor that cannot be kept goes).
    void Give(std::unique_ptr<TKVXLocalCursor> cursor) noexcept;
    // Every kept cursor goes. Never raises.
    void Clear() noexcept;
    size_t Count() const;
    // Cursors taken out again, by every session of the process (tests and benchmarks).
    static inline int64_t Reused = 0;

private:
    // Entered at every statement: the engine's section, which costs no library call uncontended.
    mutable TKVXSectionLock lock_;
    // Most recently kept last.
    std::vector<std::unique_ptr<TKVXLocalCursor>> cursors_;
};
