// Direct access to the tables of a database file.
#include "engine/storage/disktable/KVXDiskEngineTableAccess.h"

#include "engine/storage/index/KVXBTreeIndex.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/tempmem/KVXMemEngineBlobStream.h"
#include "engine/storage/base/KVXRuntime.h"
#include "engine/storage/tables/KVXOpenKeptCursors.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>

// ---------------------------------------------------------------------------------------------
// Session

TKVXTableAccessSession::TKVXTableAccessSession(const std::string& fileName, bool multiUser, int32_t maxConnections) {
    // The name given serves as both database name and file name. Nothing is opened here;
    // SetConnected(true) does that.
    DatabaseName = fileName;
    DatabaseFileName = fileName;
    MultiUser = multiUser;
    MaxConnections = maxConnections;
}

TKVXTableAccessSession::~TKVXTableAccessSession() {
    // SetConnected(false) can throw, since it passes on a failure to remove the session. An
    // exception leaving a destructor would end the program, so it stops here.
    try {
        if (Db) SetConnected(false);
    } catch (...) {
    }
}

// Sessions of one process that name the same file share a single database data object, found
// through the runtime's list. The first to connect makes it, later ones join it, and each one that
// leaves gives it the chance to free itself. Asking for the state the session is already in does
// nothing.
void TKVXTableAccessSession::SetConnected(bool connected) {
    if (connected == IsConnected()) return;
    auto& list = TKVXRuntime::Current().DatabaseDataList;
    if (connected) {
        // Held over the search, the creation and AddSession, so two threads connecting to the same
        // file at once cannot each make a data object for it.
        std::lock_guard<std::recursive_mutex> guard(list.Lock);
        TKVXDiskDatabaseData* db = TKVXDiskDatabaseData::FindInProcessList(DatabaseFileName);
        bool made = false;
        if (!db) {
            db = new TKVXDiskDatabaseData(DatabaseFileName, ReadOnly, MaxConnections, Password, PageSize, ExtentPages);
            list.Items.push_back(db);
            made = true;
        }
        try {
            db->AddSession(*this);
        } catch (...) {
            // An object made by this call has no session yet and would stay in the list unused.
            // One that was found belongs to the sessions already on it and is left alone.
            if (made) db->FreeIfUnused();
            throw;
        }
        // The shared object's settings win: a session that joins an open database takes over the
        // read-only state and connection limit in force there, whatever it asked for.
        ReadOnly = db->ReadOnly;
        MaxConnections = db->MaxConnections;
        // Set last, so a refused AddSession leaves the session's Db as it was.
        Db = db;
    } else {
        // The database data calls back into the session (its rollback) while removing it.
        TKVXDiskDatabaseData* db = Db;
        try {
            db->RemoveSession(*this);
        } catch (...) {
            // Even when the removal fails the session lets go of the data object and gives it the
            // chance to be freed; the caller still gets the exception.
            Db = nullptr;
            db->FreeIfUnused();
            throw;
        }
        Db = nullptr;
        db->FreeIfUnused();
    }
}

bool TKVXTableAccessSession::GetCopyMode() { return Db && Db->GetCopyMode(); }

// Without a connection the request is dropped, not remembered for a later connect.
void TKVXTableAccessSession::SetCopyMode(bool copyMode) {
    if (Db) Db->SetCopyMode(copyMode);
}

void TKVXTableAccessSession::CreateDatabase() {
    if (TKVXDiskDatabaseData::FindInProcessList(DatabaseFileName))
        RaiseKVX(20092, "Cannot create database. Database is already open");
    // A local object, not entered in the process list and gone when the method returns. The
    // session is therefore still unconnected afterwards and needs SetConnected(true) to use the
    // new file. The read-only argument is a fixed false, whatever the session's own ReadOnly says.
    TKVXDiskDatabaseData db(DatabaseFileName, false, MaxConnections, Password, PageSize, ExtentPages);
    db.CreateDatabase();
}

void TKVXTableAccessSession::GetTableNames(std::vector<std::string>& names) {
    if (!Db) RaiseKVX(20221, "Pointer is nil");
    Db->GetTableNames(names);
}

bool TKVXTableAccessSession::TableExists(std::string_view tableName) {
    if (!Db) RaiseKVX(20221, "Pointer is nil");
    return Db->TableExists(tableName);
}

void TKVXTableAccessSession::StartTransaction() {
    if (InTransaction) RaiseKVX(20228, "Database is already in transaction");
    // Starting a transaction sets just this flag. Cursors look at it when they take locks: with it
    // set they take ktlChange and do not give it back after each change.
    InTransaction = true;
}

void TKVXTableAccessSession::Commit(bool flush) {
    if (!InTransaction) RaiseKVX(20229, "Database is not in transaction. Cannot perform operation");
    // The flag is not cleared in this method; it is handed to CommitTransaction with the session's
    // id.
    Db->CommitTransaction(SessionId, flush, InTransaction);
}

void TKVXTableAccessSession::Rollback() {
    if (!InTransaction) RaiseKVX(20229, "Database is not in transaction. Cannot perform operation");
    // Cleared before the call, so the session is out of its transaction even if the rollback
    // throws.
    InTransaction = false;
    Db->Rollback(SessionId);
}

void TKVXTableAccessSession::FlushFile() {
    if (Db) Db->FlushFile();
}

// ---------------------------------------------------------------------------------------------
// Cursor

namespace {

// Turns a change the table answered with false into an exception. The table's LastError gives the
// reason; with none set, an insert reads "Cannot insert record: refused".
[[noreturn]] void RaiseRefused(TKVXDiskTableData* table, const char* what) {
    std::string reason = table && !table->LastError.empty() ? table->LastError : std::string("refused");
    RaiseKVX(kKVXErrAccessRecordChanged, "Cannot %s record: %s", {std::string(what), reason});
}

} // namespace

TKVXTableAccessCursor::TKVXTableAccessCursor(TKVXTableAccessSession& session, const std::string& tableName)
    : session_(session) {
    // Session and session_ name the same object. The cursor does not own it, so the session must
    // outlive the cursor.
    Session = &session;
    TableName = tableName;
}

TKVXTableAccessCursor::~TKVXTableAccessCursor() {
    try {
        CloseTable();
    } catch (...) {
    }
}

// Edit, Post, Delete and Cancel skip their table and record locks when this is false.
bool TKVXTableAccessCursor::TakesLocks() const { return Table != nullptr; }

// Reads the record at CurrentRecordId again and compares it with the image the caller holds; a
// record that is gone or differs raises. Edit and Delete compare with CurrentRecord, Post with
// OldRecord. A caller that needs the stored image afterwards passes a buffer for it in stored.
void TKVXTableAccessCursor::CheckStoredRecord(const uint8_t* asRead, const char* operation, uint8_t* stored) {
    KVXBlock scratch;
    // With no buffer from the caller, a scratch block takes the stored image and goes when the
    // method returns.
    if (!stored) {
        scratch = MakeKVXBlock(RecordBufferSize, true);
        stored = scratch.get();
    }
    uint8_t id[KVXRecordId::Size];
    CurrentRecordId.Encode(id);
    // The record is looked for with the session's counters, not those another session's read
    // left (which count none of this session's uncommitted rows), and the unique-key checks
    // that follow in a post use them too.
    Table->TakeOwnHeader(SessionId());
    if (Table->FetchRecord(SessionId(), id, stored) != krrFound)
        RaiseKVX(kKVXErrAccessRecordChanged, "Error %s record - record was deleted by other process",
                 {std::string(operation)});
    if (!Table->FieldManager->RecordsEqual(stored, asRead))
        RaiseKVX(kKVXErrAccessRecordChanged, "Error %s record - record was modified by other process",
                 {std::string(operation)});
}

// Finds or opens the shared data of the table called TableName. Each successful call must be
// matched by a Detach, on the error path too, or the table data never gets its chance to be freed.
TKVXDiskTableData* TKVXTableAccessCursor::Attach(bool /*open*/) {
    if (!session_.Db) RaiseKVX(20221, "Pointer is nil");
    TKVXDatabaseDataLock lock(*session_.Db);
    // The table as its kept open cursors would have left it closed.
    KVXCloseOpenKept(*session_.Db, -1, TableName);
    TKVXTableDataLink* link = session_.Db->FindOrOpenTableData(this, TableName);
    auto* table = dynamic_cast<TKVXDiskTableData*>(link);
    if (!table) RaiseKVX(10151, "Table not found, table name = %s", {TableName});
    return table;
}

// Called from catch blocks while another exception is under way, so it swallows its own failures
// and the first error reaches the caller. The table data may be gone afterwards, so the pointer
// must not be used again.
void TKVXTableAccessCursor::Detach(TKVXDiskTableData* table) noexcept {
    if (!table) return;
    try {
        TKVXDatabaseDataLock lock(*table->DatabaseData);
        table->FreeIfUnused();
    } catch (...) {
    }
}

void TKVXTableAccessCursor::CreateTable(TKVXFieldDefs* fieldDefs, TKVXIndexDefs* indexDefs,
                                        TKVXConstraintDefs* constraintDefs) {
    // Empty lists that stand in for those the caller left null. The table data is attached just
    // for the creation: Table is not set, and OpenTable is still needed to work with the new
    // table.
    TKVXFieldDefs noFields;
    TKVXIndexDefs noIndexes;
    TKVXConstraintDefs noConstraints;
    TKVXDiskTableData* table = Attach(false);
    try {
        table->CreateTable(this, fieldDefs ? *fieldDefs : noFields, indexDefs ? *indexDefs : noIndexes,
                           constraintDefs ? *constraintDefs : noConstraints);
    } catch (...) {
        Detach(table);
        throw;
    }
    Detach(table);
}

void TKVXTableAccessCursor::DeleteTable() {
    TKVXDiskTableData* table = Attach(false);
    try {
        table->DeleteTable(this, false);
    } catch (...) {
        Detach(table);
        throw;
    }
    Detach(table);
}

void TKVXTableAccessCursor::EmptyTable() {
    // An open cursor works on the table data it already holds. Otherwise the data is attached for
    // this call and detached again, which is why both exits compare table with Table.
    TKVXDiskTableData* table = Table ? Table : Attach(false);
    try {
        table->EmptyTable(this);
    } catch (...) {
        if (table != Table) Detach(table);
        throw;
    }
    if (table != Table) Detach(table);
}

void TKVXTableAccessCursor::RenameTable(const std::string& newName) {
    TKVXDiskTableData* table = Attach(false);
    try {
        table->RenameTable(newName, this);
    } catch (...) {
        Detach(table);
        throw;
    }
    Detach(table);
    // Changed only after the rename has succeeded, so after a failure the cursor still names the
    // table that exists.
    TableName = newName;
}

// Gives the cursor its own copies of the table's definitions. The visible list also gets each
// field's position and record offset, so a visible field still leads to its bytes in the record
// buffer. Both lists are complete before the members are replaced.
void TKVXTableAccessCursor::LoadFieldDefs() {
    auto fields = std::make_unique<TKVXFieldDefs>();
    fields->Assign(Table->FieldManager->FieldDefs);
    auto shown = std::make_unique<TKVXFieldDefs>();
    shown->Assign(Table->FieldManager->FieldDefs);
    for (int32_t i = 0; i < shown->Count(); ++i) {
        shown->Items(i)->TableFieldNo = i;
        shown->Items(i)->MemOffset = fields->Items(i)->MemOffset;
    }
    FieldDefs = std::move(fields);
    VisibleFieldDefs = std::move(shown);
    ConstraintDefs = std::make_unique<TKVXConstraintDefs>();
    ConstraintDefs->Assign(Table->ConstraintManager->ConstraintDefs);
}

void TKVXTableAccessCursor::OpenTable(TKVXFieldDefs*, TKVXIndexDefs*, TKVXConstraintDefs*) {
    // Opening an open cursor is a no-op; its position and buffers stay.
    if (TableOpen) return;
    TKVXDatabaseDataLock lock(*session_.Db);
    TKVXDiskTableData* table = Attach(true);
    try {
        table->AddCursor(this);
    } catch (...) {
        // AddCursor may have failed part way, so the cursor is taken off again before the table
        // data is given the chance to go.
        table->RemoveCursor(this);
        Detach(table);
        throw;
    }
    // Set before the buffers are made: CloseTable returns at once while Table is null, so a
    // failure below could not be undone without it.
    Table = table;
    try {
        IndexDefs = std::make_unique<TKVXIndexDefs>();
        IndexDefs->Assign(Table->IndexManager->IndexDefs);
        // Must come before InitRecordBuffer, which takes the size of the null bitmap from
        // FieldDefs.
        LoadFieldDefs();
        Table->RecordSizes(this);
        CurrentRecord = NewRecordBuffer();
        InitRecordBuffer(CurrentRecord, false);
        FilterBitmap = std::make_unique<TKVXRecordBitmap>(Table);
    } catch (...) {
        CloseTable();
        throw;
    }
    // The cursor stands before the first record with no index active. CurrentRecord is an empty
    // record until GetRecord fills it.
    Bof = true;
    Eof = false;
    TableOpen = true;
    IndexId = -1;
}

// Undoes OpenTable, also after one that failed part way. The order matters: streams go first, then
// a pending edit gives back its locks, then the buffers go while Table is still set, because
// freeing a buffer also frees the BLOB values cached for it through the table.
void TKVXTableAccessCursor::CloseTable() {
    if (!Table) return;
    TKVXDiskTableData* table = Table;
    {
        // The lock has a block of its own so that it is released before Detach, which may free the
        // very table data it locks.
        TKVXTableDataLock lock(*table);
        // The streams are dropped without SaveBlobStream; a value written to a stream still open
        // here is not saved.
        BlobStreams.clear();
        if (editLocked_) Cancel(false);
        FreeRecordBuffer(CurrentRecord);
        FreeRecordBuffer(OldRecord);
        FreeRecordBuffer(ScratchRecord);
        if (SearchKey) EngineMemoryManager().FreeNoThrow(SearchKey);
        SearchKey = nullptr;
        FilterBitmap.reset();
        table->RemoveCursor(this);
    }
    Table = nullptr;
    TableOpen = false;
    Detach(table);
}

void TKVXTableAccessCursor::LockTableData() { Table->Lock(); }
void TKVXTableAccessCursor::UnlockTableData() { Table->Unlock(); }

bool TKVXTableAccessCursor::LockTable(uint8_t lockType, int32_t tries, int32_t delayBase) {
    if (!Table) RaiseKVX(20221, "Pointer is nil");
    // The table's method takes the delay before the number of tries, the reverse of this method's
    // own parameters.
    return Table->LockTable(SessionId(), lockType, delayBase, tries);
}

bool TKVXTableAccessCursor::UnlockTable(uint8_t lockType, bool onlyIfHeld) {
    if (!Table) RaiseKVX(20222, "Pointer is nil");
    return Table->UnlockTable(SessionId(), lockType, onlyIfHeld);
}

void TKVXTableAccessCursor::CreateIndex(const TKVXIndexDef& definition) {
    // The table gets a copy to work on, so the caller's definition stays unchanged. Afterwards the
    // cursor's list is taken anew from the table; other cursors open on it are not refreshed here.
    TKVXIndexDef copy;
    copy.Assign(definition);
    Table->CreateIndex(copy, this);
    IndexDefs->Assign(Table->IndexManager->IndexDefs);
}

void TKVXTableAccessCursor::DropIndex(const std::string& indexName) {
    TKVXIndexDef* definition = Table->IndexManager->IndexDefs.FindByName(indexName);
    if (!definition) RaiseKVX(kKVXErrIndexNotFound, "Index not found");
    // The definition lies in the table's own list, which the drop changes, so its id is taken
    // first.
    const int32_t id = definition->ObjectId;
    // The cursor must not go on pointing at an index that is about to go. With -1, FindIndexKey
    // refuses to search until another index is set.
    if (IndexId == id) IndexId = -1;
    Table->DropIndex(id, this);
    IndexDefs->Assign(Table->IndexManager->IndexDefs);
}

void TKVXTableAccessCursor::DropAllIndexes() {
    IndexId = -1;
    Table->DropAllIndexes(this);
    IndexDefs->Assign(Table->IndexManager->IndexDefs);
}

std::string TKVXTableAccessCursor::CreateTemporaryIndex(const TKVXStringList& fieldNames,
                                                        const TKVXStringList& directions, const TKVXStringList& cases) {
    std::string name = Table->CreateTemporaryIndex(this, fieldNames, directions, cases);
    // Refreshed before the name is returned, so the new index can already be found in the cursor's
    // list by that name.
    IndexDefs->Assign(Table->IndexManager->IndexDefs);
    return name;
}

void TKVXTableAccessCursor::InitRecordBuffer(uint8_t* buffer, bool applyDefaults) {
    const int32_t bitmap = FieldDefs ? FieldDefs->NullBitmapSize() : 0;
    // Sets every bit of the null bitmap, so the fields start as null, and clears the bytes behind
    // it. With RecordDataSize 40 and a bitmap of 2 bytes, 2 bytes become 0xFF and 38 become 0.
    // Without field definitions the bitmap counts as 0 bytes and the whole record is cleared.
    std::memset(buffer, 0xFF, static_cast<size_t>(bitmap));
    std::memset(buffer + bitmap, 0, static_cast<size_t>(RecordDataSize - bitmap));
    if (applyDefaults && !Temporary && Table) Table->FieldManager->InitRecordDefaults(Session, buffer);
}

void TKVXTableAccessCursor::FreeRecordBuffer(uint8_t*& buffer) {
    // The cached BLOB values are found by the buffer, so they have to go before the buffer does.
    if (Table && buffer) Table->FreeBlobCache(buffer);
    TKVXCursor::FreeRecordBuffer(buffer);
}

int64_t TKVXTableAccessCursor::GetRecordCount() { return Table->GetRecordCount(this); }

KVXRecordResult TKVXTableAccessCursor::GetRecord(KVXRecordMode mode) {
    TKVXTableDataLock lock(*Table);
    // Values cached for the record that is left go.
    if (mode != krmCurrent) Table->FreeBlobCache(CurrentRecord);
    return Table->GetRecord(this, mode);
}

void TKVXTableAccessCursor::GotoRecordNo(int64_t recordNo) { Table->GotoRecordNo(this, recordNo); }
int64_t TKVXTableAccessCursor::GetRecordNo() { return Table->GetRecordNo(this); }

// Moves nothing by itself: it sets the flags, and the next GetRecord with krmNext reads the first
// record. Last does the same for the other end.
void TKVXTableAccessCursor::First() {
    Bof = true;
    Eof = false;
}

void TKVXTableAccessCursor::Last() {
    Bof = false;
    Eof = true;
}

// Takes no lock: an insert is locked in Post. The cached BLOB values go first, while the buffer
// still holds the record they belong to.
void TKVXTableAccessCursor::BeginInsert() {
    Table->FreeBlobCache(CurrentRecord);
    InitRecordBuffer(CurrentRecord, true);
}

// The table lock an edit or a delete needs, then the current record's. A record lock refused,
// or one that could not be written to the locks file, gives back a table lock taken outside a
// transaction: kept, it would refuse every later edit of the session on this table.
void TKVXTableAccessCursor::LockTableAndRecord(int32_t sid, KVXTableLockType type, bool tx) {
    // A base delay of 100 and up to 900 tries.
    if (!Table->LockTable(sid, type, 100, 900))
        RaiseKVX(kKVXErrAccessTableLocked, "Table '%s' is locked", {TableName});
    bool locked = false;
    try {
        locked = Table->LockRecord(sid, CurrentRecordId, 100, 15);
    } catch (...) {
        if (!tx) Table->UnlockTable(sid, type, true);
        throw;
    }
    if (!locked) {
        if (!tx) Table->UnlockTable(sid, type, true);
        RaiseKVX(kKVXErrAccessTableLocked, "Record is locked");
    }
}

void TKVXTableAccessCursor::Edit() {
    TKVXTableDataLock lock(*Table);
    Table->CheckWritable();
    const int32_t sid = SessionId();
    const bool tx = Session->InTransaction;
    // Outside a transaction the lock is ktlEdit, given back by Post or Cancel. Inside one it is
    // ktlChange, which neither of them gives back.
    if (TakesLocks()) LockTableAndRecord(sid, tx ? ktlChange : ktlEdit, tx);
    // Set before the check below, because Cancel gives back locks only when this flag is set.
    editLocked_ = true;
    // Under the locks, the stored record must still be the one the cursor read: gone, or
    // another record in its slot, the edit is refused and its locks go.
    try {
        // The buffer is kept from one edit to the next. The check fills it with the stored record,
        // which Post later compares with storage and passes to the constraint checks as the old
        // values.
        if (!OldRecord) OldRecord = NewRecordBuffer();
        CheckStoredRecord(CurrentRecord, "updating", OldRecord);
    } catch (...) {
        Cancel(false);
        throw;
    }
}

// Gives up an insert or an edit. An insert holds no locks between BeginInsert and Post, so freeing
// its cached BLOB values is enough. An edit also gives back its record lock and, outside a
// transaction, its ktlEdit lock.
void TKVXTableAccessCursor::Cancel(bool wasInserting) {
    Table->FreeBlobCache(CurrentRecord);
    if (wasInserting || !editLocked_) return;
    editLocked_ = false;
    if (!TakesLocks()) return;
    const int32_t sid = SessionId();
    Table->UnlockRecord(sid, CurrentRecordId);
    if (!Session->InTransaction) Table->UnlockTable(sid, ktlEdit, true);
}

// Writes CurrentRecord as a new record or over the one being edited. An update must follow an
// Edit, whose record lock is still held here; an insert needs no step under lock before it.
// Locking, checks and the change follow in that order, so what was checked still holds when it is
// written.
void TKVXTableAccessCursor::Post(bool isInsert) {
    TKVXTableDataLock lock(*Table);
    Table->CheckWritable();
    const int32_t sid = SessionId();
    const bool tx = Session->InTransaction;
    const bool shared = TakesLocks();
    if (!isInsert && !editLocked_) RaiseKVX(kKVXErrAccessRecordChanged, "Record is not being edited");
    const KVXTableLockType type = tx ? ktlChange : ktlPost;
    // Waits in shorter steps than Edit does: 40 with 2250 tries against 100 with 900, the product
    // being 90,000 in both.
    if (shared && !Table->LockTable(sid, type, 40, 2250))
        RaiseKVX(kKVXErrAccessTableLocked, "Table '%s' is locked", {TableName});
    bool ok = false;
    try {
        // The change or post lock on the table, taken above and kept to the end of the post,
        // keeps every other process from writing the table's pages: a page of the table found
        // current once in the post stays so, from the header's counters through the constraint
        // checks to the change itself (they fetch the same header, index and record pages).
        TKVXStampTrustGuard trust(Table->PageManager, shared);
        if (isInsert) {
            // Counters as the other processes (and the other sessions of this one) left them,
            // under the lock, before values are given. A sole writer whose counters this session
            // loaded or wrote last has them already: every change by another session writes
            // them and every rollback reloads them, each marking who has them.
            if (shared && Table->Loaded()) Table->CatchUpHeader(sid);
            Table->FieldManager->AssignAutoincValues(*Session, CurrentRecord);
            // From the unique-key checks to the index entries nothing else touches the indexes:
            // an insert may take the place its check found instead of searching again.
            TKVXIndexInsertWindow window(Table->IndexManager.get());
            CheckConstraints(true);
            ok = Table->InsertRecord(this);
        } else {
            // The stored record is still the one the edit began with.
            CheckStoredRecord(OldRecord, "updating");
            CheckConstraints(false);
            ok = Table->UpdateRecord(this);
        }
    } catch (...) {
        // Only the post lock goes. After a failed update the edit lock, the record lock and
        // editLocked_ remain, so the caller can correct the record and post again, or call Cancel.
        if (shared && !tx) Table->UnlockTable(sid, ktlPost, true);
        throw;
    }
    // The edit ends here only if the update was made; one that was refused stays open just as
    // after an exception.
    if (!isInsert && ok) {
        editLocked_ = false;
        if (shared) {
            Table->UnlockRecord(sid, CurrentRecordId);
            if (!tx) Table->UnlockTable(sid, ktlEdit, true);
        }
    }
    if (shared && !tx) Table->UnlockTable(sid, ktlPost, true);
    // Raised after the post lock is back, so a refused change does not keep other writers out.
    if (!ok) RaiseRefused(Table, isInsert ? "insert" : "update");
}

// Needs no Edit before it: the locks, the check against storage and the delete all happen in this
// one call. That is why it takes the post lock at once, where Edit takes ktlEdit to cover the time
// until Post.
void TKVXTableAccessCursor::Delete() {
    TKVXTableDataLock lock(*Table);
    Table->CheckWritable();
    const int32_t sid = SessionId();
    const bool tx = Session->InTransaction;
    const bool shared = TakesLocks();
    const KVXTableLockType type = tx ? ktlChange : ktlPost;
    if (shared) LockTableAndRecord(sid, type, tx);
    // The unlocks below must name the record that was locked, even if the delete changes
    // CurrentRecordId.
    const KVXRecordId id = CurrentRecordId;
    bool ok = false;
    try {
        // As in Post: under the table's change or post lock, a page found current stays so.
        TKVXStampTrustGuard trust(Table->PageManager, shared);
        // Under the locks, the stored record must still be the one the cursor read; the copy
        // read to check it names the values the delete frees.
        KVXBlock stored = MakeKVXBlock(RecordBufferSize, true);
        CheckStoredRecord(CurrentRecord, "deleting", stored.get());
        ok = Table->DeleteRecord(this, stored.get());
    } catch (...) {
        if (shared) {
            Table->UnlockRecord(sid, id);
            if (!tx) Table->UnlockTable(sid, type, true);
        }
        throw;
    }
    if (shared) {
        Table->UnlockRecord(sid, id);
        if (!tx) Table->UnlockTable(sid, type, true);
    }
    if (!ok) RaiseRefused(Table, "delete");
}

void TKVXTableAccessCursor::UseTemporaryIndex(const TKVXStringList& fieldNames, const TKVXStringList& directions,
                                              const TKVXStringList& cases) {
    SetIndexName(CreateTemporaryIndex(fieldNames, directions, cases));
}

void TKVXTableAccessCursor::SetFilter(const std::string&, bool, bool) { RaiseKVX(30040, "Not implemented yet"); }
void TKVXTableAccessCursor::ClearFilter() {}

bool TKVXTableAccessCursor::FindByExpression(const std::string&, const fw::Variant&, bool, bool) {
    RaiseKVX(30040, "Not implemented yet");
}

bool TKVXTableAccessCursor::FindKey(bool nearest) {
    // With keys 10 and 20 in an ascending index, a search for 15 ends at 20 when nearest is set
    // and finds nothing otherwise.
    return Table->FindKey(this, nearest ? ksoGreaterOrEqual : ksoEqual);
}

bool TKVXTableAccessCursor::LocateValue(const std::string&, uint8_t, const TKVXVariant&) {
    RaiseKVX(30040, "Not implemented yet");
}

TKVXStream* TKVXTableAccessCursor::OpenBlob(bool inserting, bool, uint8_t mode, int32_t fieldNo) {
    TKVXTableDataLock lock(*Table);
    std::unique_ptr<TKVXStream> stream(Table->OpenBlobStream(this, inserting, fieldNo, mode));
    // The cursor owns the stream and the caller gets a plain pointer that it must not delete. The
    // pointer is good until CloseBlob for its field, CloseBlobStream, FreeBlobStreams or
    // CloseTable.
    BlobStreams.push_back(std::move(stream));
    return BlobStreams.back().get();
}

// Closes every stream open on the field, in the order they were opened, so pointers other callers
// hold to them become invalid too. Streams of other fields stay open.
void TKVXTableAccessCursor::CloseBlob(int32_t fieldNo) {
    if (fieldNo < 0 || fieldNo >= FieldDefs->Count())
        RaiseKVX(10118, "Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, FieldDefs->Count()});
    TKVXTableDataLock lock(*Table);
    for (auto it = BlobStreams.begin(); it != BlobStreams.end();) {
        auto* stream = dynamic_cast<TKVXLocalBLOBStream*>(it->get());
        if (!stream || stream->FieldNo() != fieldNo) {
            ++it;
            continue;
        }
        // A stream opened for reading has nothing to save. For the others the value goes to the
        // record before the stream is destroyed.
        if (stream->OpenMode() != TKVXLocalBLOBStream::kOpenRead) Table->SaveBlobStream(this, fieldNo, stream);
        // A value nobody changed need not stay cached with the record; a changed one has to remain
        // for the post.
        if (!stream->Modified) Table->FreeFieldBlob(CurrentRecord, fieldNo);
        it = BlobStreams.erase(it);
    }
}

// Closes this one stream and leaves others on the same field open. The pointer is only compared
// until it is found in the list, so one that is no longer there is ignored.
void TKVXTableAccessCursor::CloseBlobStream(TKVXStream* stream) {
    TKVXTableDataLock lock(*Table);
    for (auto it = BlobStreams.begin(); it != BlobStreams.end(); ++it) {
        if (it->get() != stream) continue;
        if (auto* blob = dynamic_cast<TKVXLocalBLOBStream*>(stream)) {
            if (blob->OpenMode() != TKVXLocalBLOBStream::kOpenRead) Table->SaveBlobStream(this, blob->FieldNo(), blob);
            if (!blob->Modified) Table->FreeFieldBlob(CurrentRecord, blob->FieldNo());
        }
        BlobStreams.erase(it);
        // The erase has made the iterator invalid, so the loop must not go on to advance it.
        return;
    }
}

// Destroys the streams without saving what was written to them.
void TKVXTableAccessCursor::FreeBlobStreams(bool) { BlobStreams.clear(); }

int64_t TKVXTableAccessCursor::LastAutoincValue(int32_t fieldNo) { return Table->LastAutoincValue(fieldNo, Session); }

// Inside a transaction this and the two methods below do nothing: the session's own Commit or
// Rollback decides about the changes.
void TKVXTableAccessCursor::BeginDeferredCommit() {
    if (!Session->InTransaction) DeferredCommit = true;
}

void TKVXTableAccessCursor::CommitDeferred() {
    if (Session->InTransaction) return;
    DeferredCommit = false;
    Table->Commit(SessionId(), false);
}

void TKVXTableAccessCursor::RollbackDeferred() {
    if (Session->InTransaction) return;
    DeferredCommit = false;
    Table->Rollback(SessionId(), false);
    // The header is read again, so its counters do not go on including the changes just rolled
    // back.
    Table->RefreshHeader(SessionId());
}

bool TKVXTableAccessCursor::CheckConstraints(bool isInsert) {
    if (!Table->ConstraintManager) return true;
    return Table->ConstraintManager->CheckRecord(SessionId(), CurrentRecord, true, CurrentRecordId, isInsert,
                                                 OldRecord);
}

// ---- conveniences ---------------------------------------------------------------------------

int32_t TKVXTableAccessCursor::FieldNo(const std::string& name) const {
    // Missing definitions are treated like an unknown name, so callers never get a negative field
    // number.
    const int32_t n = FieldDefs ? FieldDefs->IndexOf(name) : -1;
    if (n < 0) RaiseKVX(30343, "Field '%s' not found", {name});
    return n;
}

void TKVXTableAccessCursor::SetValue(const std::string& field, const TKVXVariant& value) {
    // SetFieldValue gets a copy to work on, which leaves the caller's value as it is.
    TKVXVariant copy(value);
    SetFieldValue(copy, FieldNo(field), nullptr, true);
}

void TKVXTableAccessCursor::SetNull(const std::string& field) {
    TKVXVariant null;
    SetFieldValue(null, FieldNo(field), nullptr, true);
}

TKVXVariant TKVXTableAccessCursor::Value(const std::string& field) const {
    TKVXVariant value;
    GetFieldValue(value, FieldNo(field), true);
    return value;
}

// Looks for an exact match in the active index and reads the record found into the cursor. Fewer
// values than the index has columns are allowed and match on the leading columns; more are
// refused. The result is false when no record matches.
bool TKVXTableAccessCursor::FindIndexKey(const std::vector<TKVXVariant>& values) {
    if (IndexId == -1)
        RaiseKVX(20258, "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
    const TKVXIndexDef* def = nullptr;
    for (int32_t i = 0; i < IndexDefs->Count() && !def; ++i)
        if (IndexDefs->Items(i)->ObjectId == IndexId) def = IndexDefs->Items(i);
    if (!def) RaiseKVX(kKVXErrIndexNotFound, "Index not found");
    if (static_cast<int32_t>(values.size()) > def->ColumnCount())
        RaiseKVX(20258, "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
    // The key buffer is made on the first search and kept until CloseTable. It is reset each time,
    // so no value of an earlier search is left in columns not given now.
    if (!SearchKey) SearchKey = NewKeyBuffer();
    InitKeyBuffer(SearchKey);
    for (size_t k = 0; k < values.size(); ++k) {
        // Storing converts the value to the field's type: it works on a view of the caller's
        // bytes, and a conversion makes its own copy, so nothing is copied when the type fits.
        const TKVXVariant& source = values[k];
        const int32_t fieldNo = FieldNo(def->Columns(static_cast<int32_t>(k)).FieldName);
        // An integer of another width (a 64-bit key for a 32-bit column, say) is cut into the
        // key buffer directly, as storing it would after converting it in a block of its own.
        const TKVXFieldDef* field = FieldDefs->Items(fieldNo);
        // Relies on the integer types standing together in the enumeration, from btShortInt to
        // btCardinal.
        auto isInteger = [](KVXBaseType t) { return t >= btShortInt && t <= btCardinal; };
        // Stays 0 unless both types are integers, and 0 rules out the direct way below.
        const int32_t width =
            isInteger(source.BaseType) && isInteger(field->BaseType) ? DataTypeSize(field->BaseType, 0) : 0;
        uint8_t cut[8];
        // For a 64-bit 7 and a 32-bit column, width is 4 and four converted bytes go into the key.
        // Null values, equal types, other types and values ConvertIntegerValue does not accept
        // take the general way through SetFieldValue.
        if (!source.IsNull() && source.BaseType != field->BaseType && width > 0 &&
            width <= static_cast<int32_t>(sizeof cut) && width <= field->MemDataSize &&
            ConvertIntegerValue(source.Buffer, source.Size, source.BaseType, field->BaseType, cut)) {
            RecordSetFieldNull(SearchKey, fieldNo, false);
            uint8_t* p = SearchKey + field->MemOffset;
            // The whole field is cleared first: if it takes 8 bytes in memory and the value 4, the
            // last 4 are 0 and not left over from before.
            std::memset(p, 0, static_cast<size_t>(field->MemDataSize));
            std::memcpy(p, cut, static_cast<size_t>(width));
            continue;
        }
        TKVXVariant v(source.BaseType);
        // A null value skips this and leaves v null, so the search is for null in that column.
        if (!source.IsNull()) v.SetBuffer(source.Buffer, source.Size, source.BaseType, false);
        SetFieldValue(v, fieldNo, SearchKey, true);
    }
    // Tells the search how many columns count: 2 values on a 3-column index give 2, and the third
    // column plays no part.
    SearchKeyFieldCount = static_cast<int32_t>(values.size());
    // The search and the read of the record it finds run under one table data lock and one read
    // lock (a refused lock fails as the search would).
    KVXRecordResult read = krrNoCurrent;
    return Table->FindKeyAndRead(this, ksoEqual, read) && read == krrFound;
}

// Returns the whole value, first trying to take it directly from its pages and otherwise through a
// stream that is opened and closed again in this call.
std::vector<uint8_t> TKVXTableAccessCursor::ReadBlob(int32_t fieldNo) {
    std::vector<uint8_t> out;
    // A large value stored as it is comes straight from its pages.
    if (Table->ReadWholePlainBlob(this, fieldNo, out)) return out;
    TKVXStream* stream = OpenBlob(false, false, TKVXLocalBLOBStream::kOpenRead, fieldNo);
    try {
        const int64_t size = stream->GetSize();
        // The read below takes a 32-bit length, so a larger size is refused before memory is
        // reserved for it.
        if (size > INT32_MAX) RaiseKVX(kKVXErrBlobTooLarge, "BLOB value is too large: %d bytes", {size});
        // Bytes stored as they are are taken whole, without being zeroed first and read into.
        auto* blob = dynamic_cast<TKVXLocalBLOBStream*>(stream);
        // An empty value does not ask for plain bytes; it takes the other branch, which reads
        // nothing and returns an empty vector.
        const uint8_t* plain = blob && size > 0 ? blob->PlainBytes() : nullptr;
        if (plain) {
            out.assign(plain, plain + size);
        } else {
            out.resize(static_cast<size_t>(size));
            stream->SetPosition(0);
            if (size > 0) StreamReadExact(out.data(), static_cast<int32_t>(size), *stream, 20161);
        }
    } catch (...) {
        // A stream left open would stay in BlobStreams, and WriteBlob would then no longer take
        // its direct way.
        CloseBlobStream(stream);
        throw;
    }
    CloseBlobStream(stream);
    return out;
}

void TKVXTableAccessCursor::WriteBlob(int32_t fieldNo, const std::vector<uint8_t>& value) {
    // The lengths passed on below are 32-bit, so a larger vector would be cut.
    if (value.size() > static_cast<size_t>(INT32_MAX))
        RaiseKVX(kKVXErrBlobTooLarge, "BLOB value is too large: %d bytes", {static_cast<int64_t>(value.size())});
    // With no stream of the cursor open, the value goes straight to the record's BLOB cache;
    // an open one is closed with the field's others as before (the last closed wins).
    if (BlobStreams.empty()) {
        Table->WriteBlobValue(this, fieldNo, value.data(), static_cast<int32_t>(value.size()));
        return;
    }
    TKVXStream* stream = OpenBlob(false, false, TKVXLocalBLOBStream::kOpenWrite, fieldNo);
    try {
        if (!value.empty()) StreamWriteExact(value.data(), static_cast<int32_t>(value.size()), *stream, 20163);
        // Set by hand because an empty value writes nothing to the stream, yet replacing a value
        // with an empty one is a change that must be kept.
        stream->Modified = true;
    } catch (...) {
        // Marks the half-written value as no change, so that CloseBlob lets go of the field's
        // cached value.
        stream->Modified = false;
        CloseBlob(fieldNo);
        throw;
    }
    CloseBlob(fieldNo);
}

// ---------------------------------------------------------------------------------------------
// Consistency check

namespace {

// Packs page and slot into one number for the sets below: page 3, slot 5 gives 3 * 65536 + 5 =
// 196613. Keys are distinct, and sort by page and then slot, as long as a slot fits in 16 bits.
int64_t RecordKey(const KVXRecordId& id) { return (static_cast<int64_t>(id.PageNo) << 16) | id.Slot; }

std::string Where(const KVXRecordId& id) {
    return "record " + std::to_string(id.PageNo) + ":" + std::to_string(id.Slot);
}

} // namespace

// Adds a line to problems for each inconsistency found and carries on where it can. The records
// are read first, because the sets gathered from them are what the BLOB page index and the indexes
// are then measured against. The cursor must be open. It ends before the first record with its
// index restored, but its current record is overwritten.
void CheckDiskTable(TKVXTableAccessCursor& cursor, std::vector<std::string>& problems) {
    TKVXDiskTableData* table = cursor.Table;
    if (!table) RaiseKVX(20221, "Pointer is nil");
    TKVXTableDataLock lock(*table);
    const int32_t sid = cursor.SessionId();
    auto problem = [&](const std::string& text) { problems.push_back(cursor.TableName + ": " + text); };
    // Runs one part of the check and turns an exception into a problem line, so a damaged page in
    // one part does not keep the others from being checked.
    auto guarded = [&](const std::string& what, const std::function<void()>& body) {
        try {
            body();
        } catch (const std::exception& e) {
            problem(what + ": " + e.what());
        }
    };
    // The record count held in the header is compared with storage further down, so it has to be
    // current.
    table->RefreshHeader(sid);
    TKVXDiskRecordManager* rm = table->DiskRecordManager();
    TKVXDiskBlobManager* blobs = table->BlobManager.get();
    const TKVXFieldDefs& fields = table->FieldManager->FieldDefs;
    const int32_t bufferSize = std::max(table->MemRecordSize(), 1) + TKVXCursor::kRecordTrailerSize;

    guarded("record page index", [&] { rm->PageIndex.CheckIntegrity(sid); });

    // Every record in storage order, and the BLOB values each one names.
    std::set<int64_t> records;
    // Bytes used by small values on each page, entry headers included: values of 100 and 50 bytes
    // on page 7 give 150 plus two header sizes. The map must come out equal to what the BLOB page
    // index records.
    std::map<int32_t, int64_t> smallUsage;
    // Who uses each BLOB page: the word "small" for a page shared by small values, or the record
    // and field whose large value holds it.
    std::map<int32_t, std::string> pageOwner;
    guarded("records", [&] {
        KVXBlock buffer = MakeKVXBlock(bufferSize, true);
        KVXRecordRequest request;
        request.Mode = krmNext;
        request.BeforeFirst = true;
        request.RecordBuffer = buffer.get();
        for (;;) {
            rm->GetRecord(sid, request);
            // Any result other than found ends the walk. If it stopped too early, the count below
            // shows it.
            if (request.Result != krrFound) break;
            request.BeforeFirst = false;
            const KVXRecordId id = request.RecordId;
            // A record met again means the walk has gone back on itself and might never end, so it
            // stops here.
            if (!records.insert(RecordKey(id)).second) {
                problem(Where(id) + " is read twice");
                break;
            }
            for (int32_t f = 0; f < fields.Count(); ++f) {
                if (!IsBlobBaseType(fields.Items(f)->BaseType) || RecordFieldIsNull(buffer.get(), f)) continue;
                const KVXBlobRef ref = blobs->FieldRef(buffer.get(), f);
                const std::string what = Where(id) + " field " + fields.Items(f)->Name;
                if (!ref.HasStoredValue()) {
                    problem(what + " has no stored value");
                    continue;
                }
                // Guarded on its own, so one value that cannot be read is reported by record and
                // field while the walk goes on to the next.
                guarded(what, [&] {
                    auto entry = blobs->LoadStored(sid, ref);
                    std::vector<int32_t> pages;
                    blobs->StoredPages(sid, ref, pages);
                    // A value is large if its entry id says so or if it covers more than one page.
                    // The rest are small and may share their single page with other small values.
                    const bool large = ref.EntryId == KVXBlobRef::LargeEntryId || pages.size() > 1;
                    if (!large) {
                        smallUsage[pages[0]] += KVXBlobEntryHeader::Size + entry->StoredLength;
                        auto owner = pageOwner.find(pages[0]);
                        // Another small value on the page is normal; only a page already held by a
                        // large value is a conflict.
                        if (owner != pageOwner.end() && owner->second != "small")
                            problem(what + ": page " + std::to_string(pages[0]) + " also used by " + owner->second);
                        pageOwner[pages[0]] = "small";
                    } else {
                        for (int32_t p : pages) {
                            // A large value must have its pages to itself. The insert fails if the
                            // page already has an owner, be it small values, another large value
                            // or this same value listing the page twice.
                            if (!pageOwner.emplace(p, what).second)
                                problem(what + ": page " + std::to_string(p) + " also used by " + pageOwner[p]);
                        }
                    }
                });
            }
        }
    });
    if (static_cast<int64_t>(records.size()) != rm->RecordCount)
        problem("the header counts " + std::to_string(rm->RecordCount) + " records, storage holds " +
                std::to_string(records.size()));

    // The BLOB page index against the small values found.
    if (blobs->PageIndex.RootPageNo != -1) {
        guarded("BLOB page index", [&] {
            blobs->PageIndex.CheckIntegrity(sid);
            std::map<int32_t, int64_t> indexed;
            TKVXKeyPath path;
            if (blobs->PageIndex.First(sid, path)) {
                do {
                    indexed[blobs->PageIndex.PageNoAt(sid, path)] = blobs->PageIndex.UsageAt(sid, path);
                } while (blobs->PageIndex.Next(sid, path));
            }
            // Pages and byte counts must both agree. The two numbers in the message can therefore
            // be equal, when the same pages are listed with different usage.
            if (indexed != smallUsage)
                problem("the BLOB page index lists " + std::to_string(indexed.size()) +
                        " pages that do not match the " + std::to_string(smallUsage.size()) +
                        " pages holding small values");
        });
    } else if (!smallUsage.empty()) {
        problem("small BLOB values without a BLOB page index");
    }

    // Every index: each record once, in the index's order.
    const int32_t savedIndex = cursor.IndexId;
    TKVXIndexDefs& defs = table->IndexManager->IndexDefs;
    for (int32_t i = 0; i < defs.Count(); ++i) {
        TKVXIndexDef* def = defs.Items(i);
        // Temporary indexes are left out of the check.
        if (def->Temporary) continue;
        const std::string what = "index " + def->Name;
        guarded(what, [&] {
            TKVXIndex* index = table->IndexManager->GetIndex(def->ObjectId);
            // A B-tree index has its page structure checked from the root first. Whatever the
            // kind, the walk below then checks its contents.
            if (auto* tree = dynamic_cast<TKVXBTreeRecordIndex*>(index)) {
                TKVXKeyPath path;
                TKVXBTreePagePtr root =
                    TKVXBTreePage::Load(table->PageManager, tree->KeyRef.get(), sid, def->RootPageNo);
                root->CheckIntegrity(sid, path);
            }
            // The index is read through the cursor itself, by the same GetRecord its users call,
            // starting before the first entry.
            cursor.IndexId = def->ObjectId;
            cursor.Bof = true;
            cursor.Eof = false;
            std::set<int64_t> seen;
            KVXBlock previous = MakeKVXBlock(bufferSize, true);
            bool first = true;
            while (cursor.GetRecord(krmNext) == krrFound) {
                const KVXRecordId id = cursor.CurrentRecordId;
                // Reported without stopping, so further wrong entries are listed too.
                if (!records.count(RecordKey(id))) problem(what + " names " + Where(id) + ", which is not stored");
                // As with the records, a repeated entry could make the walk endless, so it ends
                // here.
                if (!seen.insert(RecordKey(id)).second) {
                    problem(what + " names " + Where(id) + " twice");
                    break;
                }
                // Only a greater previous key is an error: equal keys may follow each other, as in
                // an index that allows duplicates.
                if (!first && index->CompareRecordKeys(previous.get(), cursor.CurrentRecord, def->ColumnCount()) > 0)
                    problem(what + " is out of order at " + Where(id));
                // The next GetRecord overwrites CurrentRecord, so the record is copied to be
                // compared with its successor.
                std::memcpy(previous.get(), cursor.CurrentRecord, static_cast<size_t>(bufferSize));
                first = false;
            }
            // With no entry repeated and none naming a missing record, equal counts mean the index
            // holds each stored record exactly once.
            if (seen.size() != records.size())
                problem(what + " has " + std::to_string(seen.size()) + " entries for " +
                        std::to_string(records.size()) + " records");
        });
    }
    // Reached after a failed index check as well, since guarded catches its exception.
    cursor.IndexId = savedIndex;
    cursor.Bof = true;
    cursor.Eof = false;
}
