#pragma once
// The database data: the engine's object for one open database inside the process ("MEMORY",
// "TEMP" or a database file), shared by every session connected to it. It keeps the sessions,
// owns the table data of the database's open tables, hands out object IDs, commits and rolls
// back a session's pages, and carries the one critical section that serialises all structural
// work on the database and its tables (the table data enter the same section).
#include "engine/storage/dbdata/KVXSectionLock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class TKVXBaseSession;
class TKVXCursor;
class TKVXPageManager;

// What a database data asks of the table data it keeps: the table's name, the reload of the
// counters that a rollback dropped, and its destruction. TKVXTableData provides it; a table data
// takes itself out of its database data's list (RemoveTableData) when it is destroyed.
class TKVXTableDataLink {
public:
    virtual ~TKVXTableDataLink() = default;
    virtual const std::string& TableDataName() const = 0;
    virtual void RefreshHeader(int32_t sessionId) = 0;
};

class TKVXDatabaseData {
public:
    TKVXDatabaseData();
    // Frees every table data and leaves the process-wide list of database data.
    virtual ~TKVXDatabaseData();
    TKVXDatabaseData(const TKVXDatabaseData&) = delete;
    TKVXDatabaseData& operator=(const TKVXDatabaseData&) = delete;

    // The database's name: "MEMORY", "TEMP", or the path of a database file.
    std::string Name;
    // Set by the subclass while the database is open; nil otherwise.
    std::unique_ptr<TKVXPageManager> PageManager;
    bool ReadOnly = false;
    // Set by the disk subclass when its file is shared between processes; the disk table data
    // take table locks only while it is set.
    bool MultiUser = false;

    // The critical section (re-entrant). The table data use the same one.
    void Lock() { section_.lock(); }
    void Unlock() { section_.unlock(); }
    TKVXSectionLock& Section() { return section_; }

    // Virtual operations.
    // Under the lock: appends the session and gives it session number 0.
    virtual void AddSession(TKVXBaseSession& session);
    virtual void RemoveSession(TKVXBaseSession& session);
    // Frees the object (delete this) when no session is connected; true when it was freed. The
    // object must have been made with new.
    virtual bool FreeIfUnused();
    // The names of the open tables, in list order (the disk subclass: every table of the file).
    virtual void GetTableNames(std::vector<std::string>& names);
    virtual void CreateDatabase() {}
    // A new table data for the table, added to the table data list.
    virtual TKVXTableDataLink* CreateTableData(TKVXCursor* cursor, const std::string& tableName) = 0;
    // The first table data whose name equals the given one without regard to letter case; nil
    // when none.
    virtual TKVXTableDataLink* FindTableData(std::string_view tableName);
    virtual TKVXTableDataLink* FindOrOpenTableData(TKVXCursor* cursor, const std::string& tableName);
    virtual int32_t NextObjectId() = 0;
    // The page manager's commit of the session's pages (the flush flag is the disk subclass's).
    virtual void Commit(int32_t sessionId, bool flush);
    // Commits a session's transaction and clears `inTransaction`. A commit that fails ends the
    // transaction too when it took the session's changes with it (a journal put the file back
    // and the changes went as by a rollback); otherwise the transaction stays for a retry.
    void CommitTransaction(int32_t sessionId, bool flush, bool& inTransaction);
    // A failed commit may have been undone with the session's changes (the disk subclass).
    virtual bool FailedCommitsCanBeUndone() const { return false; }
    // Drops the session's pages and lets every open table reload its header.
    virtual void Rollback(int32_t sessionId);
    virtual void FlushFile() {}

    // Whether the database has a table of that name (without regard to letter case).
    bool TableExists(std::string_view tableName);

    // The table data list, which owns its items.
    void AddTableData(TKVXTableDataLink* tableData);
    // Takes the item out of the list without freeing it (a table data being destroyed).
    void RemoveTableData(TKVXTableDataLink* tableData) noexcept;
    int32_t TableDataCount() const { return static_cast<int32_t>(tableData_.size()); }
    TKVXTableDataLink* TableDataItems(int32_t index) const { return tableData_.at(static_cast<size_t>(index)); }

    // The table list's change stamp: it moves on whenever a name could find another table data
    // than before (a table data made, freed or renamed) or a table data's definitions could
    // differ (a structure change of this process, a table data loaded, unloaded or read again
    // from the file). Each move draws a value never given before in the process, by any
    // database data: an equal stamp means this database data with nothing of that changed.
    uint64_t TableListChanges() const noexcept { return tableListChanges_.load(std::memory_order_relaxed); }
    void NoteTableListChange() noexcept;

    int32_t SessionCount() const { return static_cast<int32_t>(sessions_.size()); }
    TKVXBaseSession* Sessions(int32_t index) const { return sessions_.at(static_cast<size_t>(index)); }
    bool HasSession(const TKVXBaseSession& session) const;

protected:
    // Frees every table data of the list (they leave it as they go).
    void FreeTableDataList() noexcept;
    void AppendSession(TKVXBaseSession& session);
    void DropSession(TKVXBaseSession& session);
    // The lowest session number from 0 up that no connected session has.
    int32_t LowestFreeSessionId() const;

private:
    TKVXSectionLock section_;
    std::vector<TKVXBaseSession*> sessions_;
    std::vector<TKVXTableDataLink*> tableData_;
    std::atomic<uint64_t> tableListChanges_;
};

// Holds a database data's critical section for a scope.
class TKVXDatabaseDataLock {
public:
    explicit TKVXDatabaseDataLock(TKVXDatabaseData& data) : data_(data) { data_.Lock(); }
    ~TKVXDatabaseDataLock() { data_.Unlock(); }
    TKVXDatabaseDataLock(const TKVXDatabaseDataLock&) = delete;
    TKVXDatabaseDataLock& operator=(const TKVXDatabaseDataLock&) = delete;

private:
    TKVXDatabaseData& data_;
};
