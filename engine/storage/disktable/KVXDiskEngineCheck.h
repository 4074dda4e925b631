#pragma once
// What a whole-file check needs beyond the check of each table (CheckDiskTable):
//
//  - TKVXTableReadLock: a table's read lock held for a scope, so that no session of any process
//    commits a change to the table while it is being checked (a change already committed is
//    seen whole, one still being written is not seen at all). Writers wait for it as they wait
//    for any reader.
//  - CensusDiskTable, CensusSystemFiles: every page each structure of the file uses, claimed in
//    a census that CheckFreeSpaceMaps then compares with the free-space maps.
#include "engine/storage/disktable/KVXDiskEngineTableAccess.h"
#include "engine/storage/file/KVXDiskEngineMapCheck.h"

#include <cstdint>
#include <string>
#include <vector>

class TKVXTableReadLock {
public:
    // Takes the read lock of the cursor's table for the cursor's session (nothing to take unless
    // the file is shared multi-user); "Table '%s' is locked" (kKVXErrAccessTableLocked) when it
    // is not granted within the tries. Requires: the cursor has the table open.
    explicit TKVXTableReadLock(TKVXTableAccessCursor& cursor, int32_t delayMs = 40, int32_t tries = 2250);
    // Gives the lock back (never raises).
    ~TKVXTableReadLock();
    TKVXTableReadLock(const TKVXTableReadLock&) = delete;
    TKVXTableReadLock& operator=(const TKVXTableReadLock&) = delete;

private:
    TKVXTableAccessCursor& cursor_;
};

// Claims the pages of the table's locks, metadata and header files, of its record page index and
// the record pages it lists, of every index's tree, of its BLOB page index and the small-value
// pages it lists, and of every large BLOB value its records name. A page claimed twice, and a
// locks, metadata or header file that can't be walked, is a problem ("TABLE: ..."); a tree that
// can't be read only ends its walk, since the table check (CheckDiskTable), run beside the
// census, reports it. Requires: the cursor has the table open; its position is lost.
void CensusDiskTable(TKVXTableAccessCursor& cursor, TKVXPageCensus& census, std::vector<std::string>& problems);

// Claims the pages of the system directory, the sessions file and the table list, read again
// from the file. Requires: the header lock is held, so that no commit rewrites them meanwhile.
void CensusSystemFiles(TKVXDiskDatabaseData& database, int32_t sessionId, TKVXPageCensus& census,
                       std::vector<std::string>& problems);
