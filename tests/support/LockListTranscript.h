#pragma once
// The transcript of sessions' table lock lists, as the random runs that play one script two ways
// write it down after their steps.
#include "engine/storage/dbdata/KVXDiskEngineData.h"

#include <ostream>

namespace quortest {

// Every session's lock list: " |" then each entry's type, table, count and whether the file
// holds it. `sessions` lists pointers to anything with a SessionId.
template <class Sessions>
void WriteLockLists(std::ostream& out, TKVXDatabaseTableLockManager& manager, const Sessions& sessions) {
    for (const auto* each : sessions) {
        out << " |";
        for (const TableLockEntry& e : manager.LockList(each->SessionId).Entries)
            out << ' ' << int(e.LockType) << '@' << e.Table << 'x' << e.Count << (e.SetInFile ? "f" : "");
    }
}

} // namespace quortest
