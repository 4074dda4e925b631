#pragma once
// The engine-side connection behind one database component: it carries the connection's
// settings, finds or creates the process's shared database data of its database, registers
// itself there to obtain its session number, and offers transactions, table listing, database
// creation and flushing. Cursors reach the database through it.
//
// Invariants:
// - Connected exactly while DatabaseData is set; SessionId is -1 while disconnected.
// - Every session of the process on one database file shares one database data, found by the
//   file's identity (device and inode), never by how its name is spelled; the first session
//   opens the file, the last one closes it and takes the database data out of the process-wide
//   list.
// - "MEMORY" and "TEMP" (the database name, compared exactly) reach the two built-in databases,
//   which live as long as the runtime: a session leaving them never frees them, so the rows of
//   their tables outlive every connection.
#include "engine/components/local/KVXCursorDefinitions.h"
#include "engine/components/local/KVXKeptCursors.h"
#include "engine/components/local/KVXResultTables.h"
#include "engine/sql/statements/KVXSQLProcessor.h"
#include "engine/storage/crypto/KVXSecurity.h"
#include "engine/storage/tables/KVXBaseSession.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TKVXDatabaseData;
class TKVXDiskDatabaseData;

// Native codes of the local session.
constexpr int32_t kKVXErrNotInTransaction = 20229;
constexpr int32_t kKVXErrCreateOpenDatabase = 20092;

class TKVXLocalSession : public TKVXBaseSession {
public:
    TKVXLocalSession() = default;
    // Disconnects (never raises).
    ~TKVXLocalSession() override;

    // The password and cipher of an encrypted file; for an existing file, after connecting, the
    // ones stored in it.
    TKVXPassword Password;
    // The geometry of a file this session creates; after connecting, the file's own.
    int32_t PageSize = 4096;
    int32_t ExtentPages = 8;

    TKVXDatabaseData* DatabaseData = nullptr;
    // Definitions the session's cursors left for the next open of their tables (kept while
    // connected).
    TKVXCursorDefinitionsCache CursorDefinitions;
    // Result tables of "TEMP" its statements were done with, emptied, for the next statements
    // of the same result fields (kept while connected).
    TKVXResultTables ResultTables{*this};
    // Closed statement cursors kept for the next statements on their tables (kept while
    // connected).
    TKVXKeptCursors KeptCursors;

    bool IsConnected() override { return DatabaseData != nullptr; }
    // Connect: finds or makes the database data and registers with it (which opens the file for
    // the first session and checks the password, the connection limit and the multi-user mode);
    // then the settings stored in the file replace the session's. Disconnect: unregisters; the
    // last session of a database file closes it. Nothing happens when the state does not change.
    void SetConnected(bool connected) override;
    bool GetCopyMode() override;
    void SetCopyMode(bool copyMode) override;
    // Creates the database file (headers, system directory, sessions file sized by
    // MaxConnections, table list); the session stays disconnected. "Cannot create database.
    // Database is already open" (20092) when the process has the file open.
    void CreateDatabase() override;
    // Require: connected ("Pointer is nil", 20221).
    void GetTableNames(std::vector<std::string>& names) override;
    bool TableExists(std::string_view tableName) override;
    void StartTransaction() override;
    // "Database is not in transaction. Cannot perform operation" (20229) outside a transaction.
    void Commit(bool flush) override;
    void Rollback() override;
    void FlushFile() override;

    TKVXPassword& PasswordRecord() { return Password; }
    void TrimFile();
    // The disk database data, nil for "MEMORY" and "TEMP" or while disconnected.
    TKVXDiskDatabaseData* DiskDatabase() const;
    // Whether the session names one of the built-in databases.
    bool IsBuiltIn() const { return DatabaseName == "MEMORY" || DatabaseName == "TEMP"; }

private:
    TKVXDatabaseData* FindBuiltIn() const;
    void Connect();
    void Disconnect();
};

// The SQL processor of the query component: takes the query's RequestLive and InMemory settings
// and its text.
class TKVXLocalSQLProcessor : public TKVXSQLProcessor {
public:
    TKVXLocalSQLProcessor(TKVXQueryContext* query, bool requestLive, bool inMemory, std::string sql);
};
