// The local session: connecting to the process's shared database data, transactions, creation.
#include "engine/components/local/KVXLocalSession.h"

#include "engine/sql/plan/KVXPendingFill.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXRuntime.h"
#include "engine/storage/dbdata/KVXDiskEngineData.h"

#include <mutex>

TKVXLocalSession::~TKVXLocalSession() {
    try {
        SetConnected(false);
    } catch (...) {
    }
}

TKVXDiskDatabaseData* TKVXLocalSession::DiskDatabase() const {
    return dynamic_cast<TKVXDiskDatabaseData*>(DatabaseData);
}

TKVXDatabaseData* TKVXLocalSession::FindBuiltIn() const {
    auto& list = TKVXRuntime::Current().DatabaseDataList;
    std::lock_guard<std::recursive_mutex> guard(list.Lock);
    for (TKVXDatabaseData* item : list.Items)
        if (item->Name == DatabaseName && !dynamic_cast<TKVXDiskDatabaseData*>(item)) return item;
    return nullptr;
}

void TKVXLocalSession::SetConnected(bool connected) {
    if (connected == IsConnected()) return;
    if (connected)
        Connect();
    else
        Disconnect();
}

void TKVXLocalSession::Connect() {
    auto& list = TKVXRuntime::Current().DatabaseDataList;
    std::lock_guard<std::recursive_mutex> guard(list.Lock);
    if (IsBuiltIn()) {
        TKVXDatabaseData* data = FindBuiltIn();
        if (!data) RaiseKVX(20221, "Pointer is nil");
        data->AddSession(*this);
        ReadOnly = data->ReadOnly;
        DatabaseData = data;
        return;
    }
    TKVXDiskDatabaseData* disk = TKVXDiskDatabaseData::FindInProcessList(DatabaseFileName);
    bool made = false;
    if (!disk) {
        disk = new TKVXDiskDatabaseData(DatabaseFileName, ReadOnly, MaxConnections, Password, PageSize, ExtentPages);
        list.Items.push_back(disk);
        made = true;
    }
    try {
        disk->AddSession(*this);
    } catch (...) {
        // A database data nobody uses leaves the list as it goes.
        if (made) disk->FreeIfUnused();
        throw;
    }
    DatabaseData = disk;
    ReadOnly = disk->ReadOnly;
    Password = disk->Password;
    PageSize = disk->PageSize;
    ExtentPages = disk->ExtentPages;
    MaxConnections = disk->MaxConnections;
}

void TKVXLocalSession::Disconnect() {
    auto& list = TKVXRuntime::Current().DatabaseDataList;
    std::lock_guard<std::recursive_mutex> guard(list.Lock);
    TKVXDatabaseData* data = DatabaseData;
    TKVXDiskDatabaseData* disk = DiskDatabase();
    std::exception_ptr failure;
    // Kept result tables are deleted while their cursors can still reach the database.
    ResultTables.Clear();
    KeptCursors.Clear();
    CursorDefinitions.Clear();
    if (!disk && InTransaction) {
        // A disk database rolls a leaving session back itself; the built-ins do not.
        try {
            Rollback();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    try {
        data->RemoveSession(*this);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    DatabaseData = nullptr;
    SessionId = -1;
    InTransaction = false;
    // The built-in databases stay for the life of the runtime; a file database goes with its
    // last session.
    if (disk) disk->FreeIfUnused();
    if (failure) std::rethrow_exception(failure);
}

bool TKVXLocalSession::GetCopyMode() {
    TKVXDiskDatabaseData* disk = DiskDatabase();
    return disk && disk->GetCopyMode();
}

void TKVXLocalSession::SetCopyMode(bool copyMode) {
    if (TKVXDiskDatabaseData* disk = DiskDatabase()) disk->SetCopyMode(copyMode);
}

void TKVXLocalSession::CreateDatabase() {
    auto& list = TKVXRuntime::Current().DatabaseDataList;
    std::lock_guard<std::recursive_mutex> guard(list.Lock);
    if (TKVXDiskDatabaseData::FindInProcessList(DatabaseFileName))
        RaiseKVX(kKVXErrCreateOpenDatabase, "Cannot create database. Database is already open");
    TKVXDiskDatabaseData data(DatabaseFileName, false, MaxConnections, Password, PageSize, ExtentPages);
    data.CreateDatabase();
}

void TKVXLocalSession::GetTableNames(std::vector<std::string>& names) {
    if (!DatabaseData) RaiseKVX(20221, "Pointer is nil");
    DatabaseData->GetTableNames(names);
}

bool TKVXLocalSession::TableExists(std::string_view tableName) {
    if (!DatabaseData) RaiseKVX(20221, "Pointer is nil");
    return DatabaseData->TableExists(tableName);
}

// Results of the process written in part are written whole before a transaction starts, commits
// or rolls back (KVXPendingFill.h): none shows what the transaction changes.
void TKVXLocalSession::StartTransaction() {
    if (KVXPendingFills::Any()) KVXPendingFills::CompleteAll();
    InTransaction = true;
}

void TKVXLocalSession::Commit(bool flush) {
    if (!InTransaction) RaiseKVX(kKVXErrNotInTransaction, "Database is not in transaction. Cannot perform operation");
    if (KVXPendingFills::Any()) KVXPendingFills::CompleteAll();
    DatabaseData->CommitTransaction(SessionId, flush, InTransaction);
}

void TKVXLocalSession::Rollback() {
    if (!InTransaction) RaiseKVX(kKVXErrNotInTransaction, "Database is not in transaction. Cannot perform operation");
    if (KVXPendingFills::Any()) KVXPendingFills::CompleteAll();
    // Cleared first: the database data's rollback may ask the session again while it works.
    InTransaction = false;
    DatabaseData->Rollback(SessionId);
}

void TKVXLocalSession::FlushFile() {
    if (DatabaseData) DatabaseData->FlushFile();
}

void TKVXLocalSession::TrimFile() {
    if (TKVXDiskDatabaseData* disk = DiskDatabase()) disk->TrimFile();
}

TKVXLocalSQLProcessor::TKVXLocalSQLProcessor(TKVXQueryContext* query, bool requestLive, bool inMemory,
                                             std::string sql)
    : TKVXSQLProcessor(query) {
    RequestLive = requestLive;
    InMemory = inMemory;
    SetSQL(std::move(sql));
}
