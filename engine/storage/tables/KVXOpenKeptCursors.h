#pragma once
// Cursors kept open between the runs of a statement.
//
// A statement that changes a table (INSERT, UPDATE, DELETE) run again and again inside one
// transaction may leave its table's cursor open from one run to the next instead of closing it
// and opening it again. On a file shared with other processes that is sound only while the
// session holds the table's change lock: the lock keeps every other session and process from
// altering, dropping or writing the table, and restricts them at least as much as the cursor's
// own open lock does, so the open cursor shows nobody anything the closed one would not. On a
// file had by one process the open lock is decided in the process alone, so there a statement
// that reads a table (a SELECT's table) may keep its cursor open between runs too, in or out of
// a transaction: its read lock still comes and goes with each run. Every such cursor of a
// table that anything in the process is about to open or lock exclusively, make, empty, rename,
// alter or drop (in any session) is closed first, as it would have been at the end of its run,
// and so is every such cursor of a session whose transaction ends (with it the change locks go;
// a commit spares those of a file had alone, which could have been kept outside the transaction)
// or that leaves its database: from then on the table is as the closed cursors would have left
// it. So is every such cursor of a table that another session is about to open at all: the
// sessions meet on the table as they met before. An open of the session's own meets them as it
// meets any cursor open on the table.
//
// The storage calls KVXCloseOpenKept where those moments come; the connection layer, which
// knows its cursors, keeps the list and sets the hooks (none are set where it is not linked).
#include <atomic>
#include <cstdint>
#include <string_view>

class TKVXCursor;
class TKVXBaseSession;
class TKVXDatabaseData;

struct KVXOpenKeptCursorHooks {
    // Keeps the open cursor open after its run (true) where the rules above allow it; false
    // leaves it as it was, to be closed as every other.
    bool (*Keep)(TKVXCursor& cursor) noexcept = nullptr;
    // Takes a kept cursor back for the next run of its statement in `session`: 1 when it is
    // still open and kept (it then stands as a cursor just opened stands, no longer kept); 0 when
    // it was closed meanwhile as CloseToKeep closes; -1 when it is not to be used again (closed,
    // or of another session).
    int32_t (*Resume)(TKVXCursor& cursor, const TKVXBaseSession* session) noexcept = nullptr;
    // Resume for a statement that takes the table's read lock right after: 2 in place of 1 when
    // the cursor took up the read lock the session's last run left held (TKVXDiskTableData::
    // ParkRead) as its own LockTable of it would have, the statement then holding it as one it
    // took.
    int32_t (*ResumeWithParkedRead)(TKVXCursor& cursor, const TKVXBaseSession* session) noexcept = nullptr;
    // Closes the kept cursors on `database` of session `sessionId` (every session: -1) but those
    // of session `sparedSession` (none: -1) on the table named `tableName` (every table: empty).
    // With `spareHadAlone`, a cursor of a file had by this process alone stays kept, as a cursor
    // kept outside a transaction (a commit's end of the change locks changes nothing for it).
    void (*CloseOf)(TKVXDatabaseData& database, int32_t sessionId, int32_t sparedSession,
                    std::string_view tableName, bool spareHadAlone) noexcept = nullptr;
};

extern KVXOpenKeptCursorHooks KVXOpenKept;
// Test switch: a commit closes every kept cursor of its session (the path before the cursors of a
// file had alone stayed kept past it).
inline bool KVXKeepOpenPastCommit = true;
// How many cursors are kept open now, in the whole process: nothing to look for at zero.
extern std::atomic<int32_t> KVXOpenKeptCount;

inline void KVXCloseOpenKept(TKVXDatabaseData& database, int32_t sessionId, std::string_view tableName,
                             int32_t sparedSession = -1, bool spareHadAlone = false) noexcept {
    if (KVXOpenKeptCount.load(std::memory_order_acquire) > 0 && KVXOpenKept.CloseOf)
        KVXOpenKept.CloseOf(database, sessionId, sparedSession, tableName, spareHadAlone);
}
