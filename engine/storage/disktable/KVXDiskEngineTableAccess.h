#pragma once
// Direct access to the tables of a database file, without the database access components: a
// session that connects to a file the way the components' session does, and a cursor over one
// table that reads, inserts, updates and deletes records with the table and record locks of a
// shared file, and reads and writes BLOB values. Developer tools, benchmarks and the engine's
// own tests work through them.
//
// Failures raise EKVXException; a refused record operation raises with the table data's reason,
// and a record that another session deleted or replaced since the cursor read it is reported as
// such (kKVXErrAccessRecordChanged) instead of being changed.
#include "engine/storage/tables/KVXBaseCursor.h"
#include "engine/storage/tables/KVXBaseSession.h"
#include "engine/storage/disktable/KVXDiskEngineTable.h"
#include "engine/storage/crypto/KVXSecurity.h"

#include <cstdint>
#include <string>
#include <vector>

// Native codes of refused record operations of the direct cursor.
constexpr int32_t kKVXErrAccessTableLocked = 20398;
constexpr int32_t kKVXErrAccessRecordChanged = 20399;

class TKVXTableAccessSession : public TKVXBaseSession {
public:
    TKVXTableAccessSession(const std::string& fileName, bool multiUser, int32_t maxConnections = 10);
    // Disconnects (never raises).
    ~TKVXTableAccessSession() override;

    TKVXDiskDatabaseData* Db = nullptr;
    TKVXPassword Password;
    // For a new file.
    int32_t PageSize = 4096;
    int32_t ExtentPages = 8;

    bool IsConnected() override { return Db != nullptr; }
    void SetConnected(bool connected) override;
    bool GetCopyMode() override;
    void SetCopyMode(bool copyMode) override;
    // A new file with the session's page size, extent, connection limit and password.
    void CreateDatabase() override;
    void GetTableNames(std::vector<std::string>& names) override;
    bool TableExists(std::string_view tableName) override;
    // "Database is already in transaction" (native 20228) when one is open.
    void StartTransaction() override;
    void Commit(bool flush) override;
    void Rollback() override;
    void FlushFile() override;

    void Connect() { SetConnected(true); }
    void Disconnect() { SetConnected(false); }
};

class TKVXTableAccessCursor : public TKVXCursor {
public:
    TKVXTableAccessCursor(TKVXTableAccessSession& session, const std::string& tableName);
    // Closes the table (never raises).
    ~TKVXTableAccessCursor() override;

    TKVXDiskTableData* Table = nullptr;

    // ---- the cursor's operations -------------------------------------------------------------
    void CreateTable(TKVXFieldDefs* fieldDefs, TKVXIndexDefs* indexDefs, TKVXConstraintDefs* constraintDefs) override;
    void DeleteTable() override;
    void EmptyTable() override;
    void RenameTable(const std::string& newName) override;
    void LoadFieldDefs() override;
    void OpenTable(TKVXFieldDefs* fieldDefs = nullptr, TKVXIndexDefs* indexDefs = nullptr,
                   TKVXConstraintDefs* constraintDefs = nullptr) override;
    void CloseTable() override;
    void LockTableData() override;
    void UnlockTableData() override;
    bool LockTable(uint8_t lockType, int32_t tries, int32_t delayBase) override;
    bool UnlockTable(uint8_t lockType, bool onlyIfHeld) override;
    void CreateIndex(const TKVXIndexDef& definition) override;
    void DropIndex(const std::string& indexName) override;
    void DropAllIndexes() override;
    std::string CreateTemporaryIndex(const TKVXStringList& fieldNames, const TKVXStringList& directions,
                                     const TKVXStringList& cases) override;
    void InitRecordBuffer(uint8_t* buffer, bool applyDefaults) override;
    void FreeRecordBuffer(uint8_t*& buffer) override;
    int64_t GetRecordCount() override;
    KVXRecordResult GetRecord(KVXRecordMode mode) override;
    void GotoRecordNo(int64_t recordNo) override;
    int64_t GetRecordNo() override;
    void First() override;
    void Last() override;
    void BeginInsert() override;
    // Table lock (change or edit) and record lock; the stored record must equal the cursor's
    // copy, which becomes OldRecord. Post of an update and Delete check the stored record again
    // (against OldRecord, and the cursor's record). A read-only database refuses all three.
    void Edit() override;
    void Cancel(bool wasInserting) override;
    void Post(bool isInsert) override;
    void Delete() override;
    void UseTemporaryIndex(const TKVXStringList& fieldNames, const TKVXStringList& directions,
                           const TKVXStringList& cases) override;
    // Filters and expression searches belong to the SQL engine: "Not implemented yet" (30040).
    void SetFilter(const std::string& filterText, bool caseInsensitive, bool partialCompare) override;
    void ClearFilter() override;
    bool FindByExpression(const std::string& fieldNames, const fw::Variant& keyValues, bool caseInsensitive,
                          bool partialKey) override;
    bool FindKey(bool nearest) override;
    bool LocateValue(const std::string& fieldName, uint8_t comparison, const TKVXVariant& value) override;
    TKVXStream* OpenBlob(bool inserting, bool editing, uint8_t mode, int32_t fieldNo) override;
    void CloseBlob(int32_t fieldNo) override;
    void CloseBlobStream(TKVXStream* stream) override;
    void FreeBlobStreams(bool writingOnly) override;
    int64_t LastAutoincValue(int32_t fieldNo) override;
    void BeginDeferredCommit() override;
    void CommitDeferred() override;
    void RollbackDeferred() override;
    bool CheckConstraints(bool isInsert) override;

    // ---- conveniences ------------------------------------------------------------------------
    int32_t FieldNo(const std::string& name) const;
    void SetValue(const std::string& field, const TKVXVariant& value);
    void SetNull(const std::string& field);
    TKVXVariant Value(const std::string& field) const;
    // The whole value of a BLOB field of the current record (written values not yet posted
    // included); empty for null.
    std::vector<uint8_t> ReadBlob(int32_t fieldNo);
    // Replaces the value of the BLOB field in the current record buffer (posted with the record).
    void WriteBlob(int32_t fieldNo, const std::vector<uint8_t>& value);
    // Moves to the first record (in the current index's order) whose leading index columns
    // equal the values, and reads it; false when there is none.
    bool FindIndexKey(const std::vector<TKVXVariant>& values);
    // Next / prior record; false at the end.
    bool Next() { return GetRecord(krmNext) == krrFound; }
    bool Prior() { return GetRecord(krmPrior) == krrFound; }
    int32_t SessionId() const { return Session->SessionId; }

private:
    TKVXTableAccessSession& session_;
    TKVXDiskTableData* Attach(bool open);
    void Detach(TKVXDiskTableData* table) noexcept;
    // Table and record locks are taken for every disk table: between processes in the locks
    // file, between the sessions of this process by the same rules.
    bool TakesLocks() const;
    void LockTableAndRecord(int32_t sid, KVXTableLockType type, bool tx);
    // Reads the stored record at CurrentRecordId (into `stored` when given) and requires it to
    // equal `asRead` (field by field, BLOB references included); otherwise raises
    // kKVXErrAccessRecordChanged: "Error <operation> record - record was deleted by other
    // process" when the slot is empty, "... was modified by other process" when it holds
    // another record.
    void CheckStoredRecord(const uint8_t* asRead, const char* operation, uint8_t* stored = nullptr);
    bool editLocked_ = false;
};

// Checks a table's record page index, its indexes and its BLOB values against its records: every
// record is found exactly once through every index, in the index's order; every stored BLOB
// value reads back and no page is used by two values; the BLOB page index names exactly the
// pages that hold small values, with their usage. Each problem found is added to `problems`
// (none added: consistent). The cursor must have the table open; its position is lost.
void CheckDiskTable(TKVXTableAccessCursor& cursor, std::vector<std::string>& problems);
