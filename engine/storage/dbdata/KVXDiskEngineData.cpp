// The database data of a database file: open, create, connect, commit, roll back, close.
#include "engine/storage/dbdata/KVXDiskEngineData.h"

#include "engine/storage/tables/KVXBaseSession.h"
#include "engine/storage/tables/KVXOpenKeptCursors.h"
#include "engine/storage/disktable/KVXDiskEngineTable.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXRuntime.h"
#include "engine/storage/dbdata/KVXCatalogueHold.h"
#include "engine/storage/dbdata/KVXCommitLocksFiles.h"
#include "engine/storage/file/KVXRepeatedReads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether this process may write the file at all (its permissions), as opposed to a file that
// another process keeps from it.
bool FileWritable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return true;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && ::access(path.c_str(), W_OK) == 0;
}

// Where an open file's structure generations start: a range of its own for every open of the
// process, so that what was noted under one open (a closed cursor's definitions key, held by a
// statement that outlives the connection) never matches anything of another open, even one made
// where the old one stood in memory.
uint64_t FirstStructureGeneration() {
    static std::atomic<uint64_t> opens{0};
    return (opens.fetch_add(1, std::memory_order_relaxed) + 1) << 32;
}

} // namespace

TKVXDiskDatabaseData::TKVXDiskDatabaseData(const std::string& fileName, bool readOnly, int32_t maxConnections,
                                           const TKVXPassword& password, int32_t pageSize, int32_t extentPages)
    : Password(password), MaxConnections(maxConnections), PageSize(pageSize), ExtentPages(extentPages) {
    Name = fileName;
    ReadOnly = readOnly;
    structureGeneration_ = FirstStructureGeneration();
    // Tables of a database file are disk tables; tests may put another factory in its place.
    InstallDiskTableStorage(*this);
}

TKVXDiskDatabaseData::~TKVXDiskDatabaseData() {
    // The table data go first: they hold pages of the page manager that closing frees.
    FreeTableDataList();
    DropKeptTables();
    CloseDatabase();
}

// ---------------------------------------------------------------------------------------------
// Open and close

void TKVXDiskDatabaseData::OpenDatabase(TKVXBaseSession& session, bool exclusive, bool& needsRepair) {
    TKVXDatabaseDataLock lock(*this);
    NoteTableListChange();
    try {
        auto pageManager = std::make_unique<TKVXDiskPageManager>();
        TKVXDiskPageManager* pm = pageManager.get();
        PageManager = std::move(pageManager);
        bool multiUser = session.MultiUser;
        bool readOnly = ReadOnly;
        pm->OpenDatabaseFile(Name, Password, multiUser, exclusive, needsRepair, readOnly);
        MultiUser = multiUser;
        if (readOnly && ReadOnlyReason.empty()) {
            if (ReadOnly)
                ReadOnlyReason = "it was opened read-only";
            else if (FileWritable(Name))
                ReadOnlyReason = "the file is in use by another process";
            else
                ReadOnlyReason = "the file cannot be written";
        }
        ReadOnly = readOnly;
        Password = pm->PasswordRecord();
        PageSize = pm->PageSize;
        ExtentPages = pm->MainHeader.ExtentPages;

        SystemDirectory = std::make_unique<TKVXSystemDirectory>(pm);
        SystemDirectory->LoadDirectory();
        SessionsFile = std::make_unique<TKVXActiveSessionsFile>(pm);
        SessionsFile->OpenSessionsFile(SystemDirectory->FindEntry(kKVXSystemFileSessions));
        MaxConnections = SessionsFile->ConnectionCount;
        TableListFile = std::make_unique<TKVXTableListFile>(pm);
        TableListFile->OpenTableList(SystemDirectory->FindEntry(kKVXSystemFileTableList));
        TableListFile->LoadTableList();
        TableLockManager = std::make_unique<TKVXDatabaseTableLockManager>(MaxConnections, pm);
    } catch (...) {
        CloseDatabase();
        throw;
    }
}

void TKVXDiskDatabaseData::CloseDatabase() noexcept {
    TKVXDatabaseDataLock lock(*this);
    // The kept locks files read through the page manager that goes now.
    DropKeptTables();
    uncommittedStructure_.clear();
    NoteTableListChange();
    listKnown_ = false;
    catalogLook_ = 0;
    catalogHeld_ = false;
    catalogQuiet_ = false;
    // A kept catalogue goes with the handle.
    catalogKept_ = false;
    KVXCatalogueHold::Forget(this);
    SystemDirectory.reset();
    TableListFile.reset();
    SessionsFile.reset();
    TableLockManager.reset();
    if (PageManager) {
        try {
            DiskPageManager()->CloseDatabaseFile();
        } catch (...) {
            // The handle goes with the page manager whatever the system said; nothing was to be
            // written.
        }
        PageManager.reset();
    }
    SingleUserLocked = false;
    MultiUser = false;
}

void TKVXDiskDatabaseData::CreateDatabase() {
    TKVXDatabaseDataLock lock(*this);
    if (IsOpen()) RaiseKVX(20092, "Cannot create database. Database is already open");
    auto pm = std::make_unique<TKVXDiskPageManager>();
    struct Files {
        std::unique_ptr<TKVXSystemDirectory> directory;
        std::unique_ptr<TKVXActiveSessionsFile> sessions;
        std::unique_ptr<TKVXTableListFile> tables;
    } files;
    try {
        pm->CreateDatabaseFile(Name, Password, ExtentPages, PageSize);
        files.directory = std::make_unique<TKVXSystemDirectory>(pm.get());
        files.sessions = std::make_unique<TKVXActiveSessionsFile>(pm.get());
        files.tables = std::make_unique<TKVXTableListFile>(pm.get());
        files.directory->CreateDirectory();
        files.directory->AddEntry(kKVXSystemFileSessions, files.sessions->CreateSessionsFile(MaxConnections));
        files.directory->AddEntry(kKVXSystemFileTableList, files.tables->CreateTableList());
        files.directory->SaveDirectory();
        pm->Commit(SystemSession);
    } catch (...) {
        files = Files();
        try {
            pm->CloseDatabaseFile();
        } catch (...) {
        }
        throw;
    }
    files = Files();
    pm->CloseDatabaseFile();
}

// ---------------------------------------------------------------------------------------------
// Sessions

void TKVXDiskDatabaseData::AddSession(TKVXBaseSession& session) {
    TKVXDatabaseDataLock lock(*this);
    if (!IsOpen()) {
        bool needsRepair = false;
        OpenDatabase(session, session.Exclusive, needsRepair);
        session.NeedsRepair = needsRepair;
        session.MultiUser = MultiUser;
    }
    if (session.MultiUser != MultiUser)
        RaiseKVX(20235, "Cannot open database in multi-user and signle-user mode at the same time");
    try {
        if (MultiUser && Exclusive()) {
            // Nobody else has the file, so the sessions file decides nothing; each session of
            // the process still keeps its own number, within the file's limit, so that the
            // pages, transaction and record locks of one are never another's.
            int32_t id = LowestFreeSessionId();
            if (id >= MaxConnections)
                RaiseKVX(20094, "Cannot connect session. Maximum connections quantity exceeded or database is open in single-user mode");
            session.SessionId = id;
        } else if (MultiUser) {
            session.SessionId = SessionsFile->ConnectSession();
        } else {
            // Each session of the process keeps its own number, so that the pages and the
            // transaction of one are never committed or dropped by another.
            session.SessionId = LowestFreeSessionId();
            if (!SingleUserLocked) {
                SingleUserLocked = SessionsFile->LockAllSessions();
                if (!SingleUserLocked) {
                    // Other processes have the file open multi-user: read it, write nothing, and
                    // check cached pages against what they write.
                    if (!ReadOnly) ReadOnlyReason = "the file is in use by another process";
                    ReadOnly = true;
                    DiskPageManager()->OtherWriters = true;
                }
            }
        }
        AppendSession(session);
    } catch (...) {
        if (SessionCount() == 0) CloseDatabase();
        throw;
    }
}

void TKVXDiskDatabaseData::ReleaseSessionResources(TKVXBaseSession& session) {
    const int32_t id = session.SessionId;
    if (TableLockManager) TableLockManager->ReleaseAllLocks(id);
    // Pages changed outside a transaction and never committed (a deferred commit left open).
    if (PageManager && PageManager->SessionHasChanges(id)) TKVXDatabaseData::Rollback(id);
    EndUncommittedStructure(id);
}

void TKVXDiskDatabaseData::RemoveSession(TKVXBaseSession& session) {
    TKVXDatabaseDataLock lock(*this);
    if (!HasSession(session)) return;
    std::exception_ptr failure;
    // A session that leaves gives back everything under its number before the number becomes
    // free: the next session given it must inherit no transaction, page or lock.
    if (session.InTransaction) {
        try {
            session.Rollback();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Its cursors kept open between runs close while the database they stand on is still there.
    KVXCloseOpenKept(*this, session.SessionId, {});
    try {
        ReleaseSessionResources(session);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (IsOpen()) {
        if (MultiUser) {
            SessionsFile->DisconnectSession(session.SessionId);
        } else if (SingleUserLocked && SessionCount() == 1) {
            SessionsFile->UnlockAllSessions();
            SingleUserLocked = false;
        }
    }
    DropSession(session);
    if (SessionCount() == 0) CloseDatabase();
    if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------------------------
// Tables

void TKVXDiskDatabaseData::GetTableNames(std::vector<std::string>& names) {
    TKVXDatabaseDataLock lock(*this);
    if (!TableListFile) return;
    std::vector<std::string> list;
    // Read again, perhaps outside the catalogue lock: beside other processes no longer the list
    // known to be the file's under the lock.
    listGeneration_ = 0;
    TableListFile->GetTableNames(list);
    names.insert(names.end(), list.begin(), list.end());
}

TKVXTableDataLink* TKVXDiskDatabaseData::CreateTableData(TKVXCursor* cursor, const std::string& tableName) {
    TKVXDatabaseDataLock lock(*this);
    if (!TableDataFactory)
        RaiseKVX(kKVXErrNoTableStorage, "Cannot open table '%s': no table storage is available", {tableName});
    TKVXTableDataLink* tableData = TableDataFactory(*this, cursor, tableName);
    AddTableData(tableData);
    return tableData;
}

int32_t TKVXDiskDatabaseData::NextObjectId() {
    if (!IsOpen()) RaiseKVX(30399, "Error - database file is not opened.");
    return DiskPageManager()->NextObjectId();
}

void TKVXDiskDatabaseData::LockCatalog(bool forOpen) {
    if (!IsOpen()) RaiseKVX(20210, "Database tables are locked");
    // Kept since the statement's last open (KVXCatalogueHold.h): the byte and the look at the
    // header taken for that open serve this one. Anything else that needs the catalogue takes
    // it afresh, with a look of its own.
    if (catalogKept_) {
        {
            TKVXDatabaseDataLock lock(*this);
            if (catalogKept_ && forOpen) {
                catalogKept_ = false;
                ++catalogLocks_;
                ++KVXCatalogueHold::KeptOpens;
                DiskPageManager()->NoteCatalogueLook(catalogLook_);
                KVXBeginRepeatedReads(&DiskPageManager()->DatabaseFile);
                return;
            }
        }
        GiveBackKeptCatalogue();
        KVXCatalogueHold::Forget(this);
    }
    // Decided again at every try: the quiet hold only while no other process writes the file.
    bool quiet = false;
    const bool had = RetryWithSleep([this, forOpen, &quiet] {
        TKVXDatabaseDataLock lock(*this);
        if (!IsOpen() || catalogQuiet_) return false;
        if (forOpen && TrustKnownTableState && DiskPageManager()->SoleWriter()) {
            if (catalogHeld_) return false;
            quiet = true;
        } else if (!DiskPageManager()->LockCatalogByte()) {
            return false;
        }
        catalogHeld_ = true;
        catalogQuiet_ = quiet;
        catalogForOpen_ = forOpen;
        return true;
    });
    if (!had) RaiseKVX(20210, "Database tables are locked");
    ++catalogLocks_;
    if (quiet) {
        // Alone on the file as a writer: no commit of another process to settle or look for.
        ++quietCatalogLocks_;
        catalogLook_ = 0;
        return;
    }
    // The catalogue may have been half written by a process that died inside its commit.
    TKVXDiskPageManager* pm = DiskPageManager();
    const uint64_t looks = pm->HeaderLooks();
    try {
        pm->SettleInterruptedCommit();
    } catch (...) {
        {
            TKVXDatabaseDataLock lock(*this);
            catalogHeld_ = false;
        }
        pm->UnlockCatalogByte();
        throw;
    }
    catalogLook_ = pm->HeaderLooks() != looks && pm->FileCounterKnown() ? pm->FileGeneration() : 0;
    // A table's open reads under the look; a change of the catalogue checks what it reads.
    pm->NoteCatalogueLook(forOpen ? catalogLook_ : 0);
    // The table's open reads the same bytes several times in a row under the catalogue; the
    // hold is the engine's own work on this thread, so a read that repeats the last one with no
    // file call made since gives what that one gave (see KVXRepeatedReads.h).
    KVXBeginRepeatedReads(&pm->DatabaseFile);
}

void TKVXDiskDatabaseData::UnlockCatalog() {
    TKVXDatabaseDataLock lock(*this);
    if (TKVXDiskPageManager* pm = DiskPageManager()) {
        KVXEndRepeatedReads(&pm->DatabaseFile);
        // What is read between two opens does not stand where the look stood.
        pm->NoteCatalogueLook(0);
    }
    // Inside a span of a statement's opens the byte stays held, with its look, for the next open
    // (KVXCatalogueHold.h); a hold in the process alone has nothing to keep.
    if (IsOpen() && catalogHeld_ && catalogForOpen_ && !catalogQuiet_ && !catalogKept_ &&
        KVXCatalogueHold::Keep(this)) {
        catalogKept_ = true;
        return;
    }
    catalogLook_ = 0;
    const bool quiet = catalogQuiet_;
    // An unlock of a catalogue the process does not hold fails, as the byte's would.
    if (!IsOpen() || !catalogHeld_) RaiseKVX(20211, "Cannot unlock database tables");
    catalogHeld_ = false;
    catalogQuiet_ = false;
    if (!quiet && !DiskPageManager()->UnlockCatalogByte()) RaiseKVX(20211, "Cannot unlock database tables");
}

void TKVXDiskDatabaseData::GiveBackKeptCatalogue() noexcept {
    TKVXDatabaseDataLock lock(*this);
    if (!catalogKept_) return;
    catalogKept_ = false;
    catalogLook_ = 0;
    catalogHeld_ = false;
    // A byte that would not go back goes with the handle; the next lock of it by this process
    // is refused as it would be.
    if (IsOpen()) (void)DiskPageManager()->UnlockCatalogByte();
}

bool TKVXDiskDatabaseData::TableListCurrent() const {
    if (!TrustKnownTableState || !listKnown_ || !IsOpen()) return false;
    // A change made here is in the system session's pages, which a reading of the list reads
    // through: the list in memory stays theirs unless they were rolled back since.
    if (listChanged_ && listRollbacks_ != PageManager->RollbackCount()) return false;
    // Alone on the file only this process changes the list.
    if (DiskPageManager()->SoleWriter()) return true;
    return catalogLook_ != 0 && catalogLook_ == listGeneration_;
}

void TKVXDiskDatabaseData::NoteTableListRead() {
    ++listReads_;
    listKnown_ = true;
    listChanged_ = false;
    listGeneration_ = catalogLook_;
}

void TKVXDiskDatabaseData::NoteTableListChanged() {
    // Read and changed under the catalogue lock, whose look at the header the change's own
    // commit leaves current.
    listKnown_ = true;
    listChanged_ = true;
    listRollbacks_ = PageManager->RollbackCount();
    listGeneration_ = catalogLook_;
}

void TKVXDiskDatabaseData::AddTableToList(int32_t tableId, std::string_view name, int32_t metadataPage,
                                          int32_t headerPage, int32_t locksPage) {
    TKVXDatabaseDataLock lock(*this);
    if (!TableListFile) RaiseKVX(kKVXErrTableListNotOpen, "Pointer is nil");
    listKnown_ = false;
    TableListFile->LoadTableList();
    TableListFile->AddTable(tableId, name, metadataPage, headerPage, locksPage);
    TableListFile->SaveTableList();
    NoteTableListChanged();
}

bool TKVXDiskDatabaseData::FindTableInList(std::string_view name, int32_t& tableId, int32_t& metadataPage,
                                           int32_t& headerPage, int32_t& locksPage) {
    TKVXDatabaseDataLock lock(*this);
    if (!TableListFile) RaiseKVX(20129, "Pointer is nil");
    // The list is read again whenever other processes may write the file: a table they dropped,
    // renamed, or dropped and made again must not be opened from the entry read before (its
    // pages may be free or another table's by now). Alone, the process changes the list itself;
    // a name missing from it is still looked for in the file.
    int32_t i = -1;
    if (TrustKnownTableState) {
        // The list in memory while it is known to be the file's (see TableListCurrent); a name
        // missing from it is looked for in the file all the same.
        if (TableListCurrent()) i = TableListFile->FindTable(name);
        if (i < 0) {
            listKnown_ = false;
            TableListFile->LoadTableList();
            NoteTableListRead();
            i = TableListFile->FindTable(name);
        }
    } else {
        const bool othersWrite = MultiUser || !DiskPageManager()->SoleWriter();
        if (othersWrite || !TableListFile->TableExists(name)) {
            TableListFile->LoadTableList();
            ++listReads_;
        }
        i = TableListFile->FindTable(name);
    }
    if (i < 0) return false;
    const TableListEntry& e = TableListFile->Entries[static_cast<size_t>(i)];
    tableId = e.TableId;
    metadataPage = e.MetadataPage;
    headerPage = e.HeaderPage;
    locksPage = e.LocksPage;
    return true;
}

void TKVXDiskDatabaseData::DeleteTableFromList(std::string_view name) {
    TKVXDatabaseDataLock lock(*this);
    if (!TableListFile) RaiseKVX(20130, "Pointer is nil");
    listKnown_ = false;
    TableListFile->LoadTableList();
    TableListFile->DeleteTable(name);
    TableListFile->SaveTableList();
    NoteTableListChanged();
}

void TKVXDiskDatabaseData::RenameTableInList(std::string_view oldName, std::string_view newName) {
    TKVXDatabaseDataLock lock(*this);
    if (!TableListFile) RaiseKVX(20131, "Pointer is nil");
    listKnown_ = false;
    TableListFile->LoadTableList();
    TableListFile->RenameTable(oldName, newName);
    TableListFile->SaveTableList();
    NoteTableListChanged();
}

// ---------------------------------------------------------------------------------------------
// Commit, rollback, file

void TKVXDiskDatabaseData::Commit(int32_t sessionId, bool flush) {
    TKVXDatabaseDataLock lock(*this);
    if (PageManager && PageManager->SessionHasChanges(sessionId)) CheckWritable();
    // Between the sessions of this process too (the lock manager decides in the process when no
    // other process can have the file).
    const bool lockTables = TableLockManager != nullptr;
    // The locks files opened for the change locks' turn into post locks serve their release.
    std::optional<TKVXCommitLocksFiles> locksFiles;
    if (lockTables) locksFiles.emplace(*TableLockManager);
    if (lockTables && !TableLockManager->ConvertTransactionLocks(sessionId))
        RaiseKVX(20233, "Cannot commit changes. Locks of modified tables failed");
    // With flush the commit makes its journal and then the file durable itself, before the
    // journal goes.
    if (PageManager) {
        try {
            DiskPageManager()->CommitSession(sessionId, flush);
        } catch (...) {
            // A commit whose journal took the file back dropped the session's pages: the
            // transaction is over, and what the tables keep in memory of it goes as at a
            // rollback. Otherwise its changes stay for another commit or a rollback.
            if (!PageManager->SessionHasChanges(sessionId)) {
                try {
                    Rollback(sessionId);
                } catch (...) {
                }
            }
            throw;
        }
    }
    // Its structure changes are everyone's now.
    EndUncommittedStructure(sessionId);
    if (lockTables) TableLockManager->ReleaseTransactionLocks(sessionId);
}

void TKVXDiskDatabaseData::Rollback(int32_t sessionId) {
    TKVXDatabaseDataLock lock(*this);
    // As at a commit (TKVXDatabaseData::CommitTransaction): before the change locks go.
    KVXCloseOpenKept(*this, sessionId, {});
    std::exception_ptr failure;
    if (TableLockManager) {
        try {
            TableLockManager->ReleaseTransactionLocks(sessionId);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // A rollback that failed may have left the session's pages: its change stays pending.
    TKVXDatabaseData::Rollback(sessionId);
    EndUncommittedStructure(sessionId);
    if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------------------------
// Kept tables

int32_t TKVXDiskDatabaseData::StoredMetadataStamp(int32_t metadataPage) {
    TKVXDatabaseDataLock lock(*this);
    if (!IsOpen()) return 0;
    const bool othersWrite = MultiUser || !DiskPageManager()->SoleWriter();
    return othersWrite ? DiskPageManager()->ReadPageStamp(metadataPage) : 0;
}

std::unique_ptr<TKVXKeptTable> TKVXDiskDatabaseData::TakeKeptTable(int32_t tableId, int32_t metadataPage,
                                                                   int32_t headerPage, int32_t locksPage) {
    TKVXDatabaseDataLock lock(*this);
    auto it = std::find_if(kept_.begin(), kept_.end(), [&](const std::unique_ptr<TKVXKeptTable>& k) {
        return k->TableId == tableId && k->MetadataPage == metadataPage && k->HeaderPage == headerPage &&
               k->LocksPage == locksPage;
    });
    if (it == kept_.end()) return nullptr;
    std::unique_ptr<TKVXKeptTable> table = std::move(*it);
    kept_.erase(it);
    if (!KeptTableCurrent(*table)) return nullptr;
    return table;
}

bool TKVXDiskDatabaseData::KeptTableCurrent(const TKVXKeptTable& table, bool stampKnown) {
    TKVXDatabaseDataLock lock(*this);
    if (!uncommittedStructure_.empty() || table.Generation != structureGeneration_) return false;
    if (stampKnown) return true;
    // Found the file's under a look at the header that this hold's look repeats: no other process
    // has committed since, and every rewrite of the metadata is a commit.
    if (StampFromCatalogLook && table.StampLook != 0 && table.StampLook == catalogLook_) return true;
    // Another process rewrote the definitions (an index, a field, the layout) while no cursor of
    // ours had the table open.
    return StoredMetadataStamp(table.MetadataPage) == table.MetadataStamp;
}

std::unique_ptr<TKVXKeptTable> TKVXDiskDatabaseData::TakeIdleTable(const TKVXDiskTableData* table) noexcept {
    TKVXDatabaseDataLock lock(*this);
    auto it = std::find_if(kept_.begin(), kept_.end(),
                           [&](const std::unique_ptr<TKVXKeptTable>& k) { return k->Idle == table; });
    if (it == kept_.end()) return nullptr;
    std::unique_ptr<TKVXKeptTable> entry = std::move(*it);
    kept_.erase(it);
    return entry;
}

size_t TKVXDiskDatabaseData::KeptTableCount() const {
    return static_cast<size_t>(std::count_if(kept_.begin(), kept_.end(), [](const std::unique_ptr<TKVXKeptTable>& k) {
        return !k->Idle || k->Idle->Idle();
    }));
}

TKVXKeptTable::~TKVXKeptTable() {
    if (Idle) Idle->LeaveIdle();
}

void TKVXDiskDatabaseData::KeepTable(std::unique_ptr<TKVXKeptTable> table) noexcept {
    TKVXDatabaseDataLock lock(*this);
    if (!table || !IsOpen() || !uncommittedStructure_.empty() || table->Generation != structureGeneration_) return;
    // Entries that go unload their idle table data: they leave the set before they go.
    std::vector<std::unique_ptr<TKVXKeptTable>> gone;
    try {
        // One entry per table: an older one of the same table goes.
        for (auto it = kept_.begin(); it != kept_.end();) {
            if ((*it)->TableId == table->TableId) {
                gone.push_back(std::move(*it));
                it = kept_.erase(it);
            } else {
                ++it;
            }
        }
        kept_.push_front(std::move(table));
        while (kept_.size() > KeptTableLimit) {
            gone.push_back(std::move(kept_.back()));
            kept_.pop_back();
        }
    } catch (...) {
        // Not kept: the next open reads the table again.
    }
}

void TKVXDiskDatabaseData::TableStructureChanged() noexcept {
    TKVXDatabaseDataLock lock(*this);
    ++structureGeneration_;
    NoteTableListChange();
    DropKeptTables();
}

void TKVXDiskDatabaseData::NoteUncommittedStructure(int32_t sessionId) {
    TKVXDatabaseDataLock lock(*this);
    if (std::find(uncommittedStructure_.begin(), uncommittedStructure_.end(), sessionId) ==
        uncommittedStructure_.end())
        uncommittedStructure_.push_back(sessionId);
    TableStructureChanged();
}

void TKVXDiskDatabaseData::EndUncommittedStructure(int32_t sessionId) noexcept {
    TKVXDatabaseDataLock lock(*this);
    if (std::erase(uncommittedStructure_, sessionId) == 0) return;
    // What was read while the change was pending may have been read through the session's view.
    TableStructureChanged();
}

void TKVXDiskDatabaseData::DropKeptTables() noexcept {
    std::deque<std::unique_ptr<TKVXKeptTable>> gone;
    gone.swap(kept_);
}

void TKVXDiskDatabaseData::FlushFile() {
    TKVXDiskPageManager* pm;
    {
        TKVXDatabaseDataLock lock(*this);
        pm = IsOpen() ? DiskPageManager() : nullptr;
    }
    if (pm) pm->DatabaseFile.Flush();
}

bool TKVXDiskDatabaseData::GetCopyMode() const {
    return IsOpen() && DiskPageManager()->FreeSpaceManager && DiskPageManager()->FreeSpaceManager->CopyMode;
}

void TKVXDiskDatabaseData::SetCopyMode(bool copyMode) {
    if (IsOpen() && DiskPageManager()->FreeSpaceManager) DiskPageManager()->FreeSpaceManager->CopyMode = copyMode;
}

void TKVXDiskDatabaseData::TrimFile() {
    TKVXDatabaseDataLock lock(*this);
    // Trimming writes the header: a read-only database keeps its file as it is.
    if (IsOpen() && !ReadOnly) DiskPageManager()->TrimTrailingPages();
}

void TKVXDiskDatabaseData::CheckWritable() const {
    if (!ReadOnly) return;
    RaiseKVX(kKVXErrDatabaseReadOnly, "Database '%s' is read-only: %s",
             {Name, ReadOnlyReason.empty() ? std::string("it was opened read-only") : ReadOnlyReason});
}

// ---------------------------------------------------------------------------------------------
// Identity

namespace {

bool FileIdentity(const std::string& path, dev_t& device, ino_t& inode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    device = st.st_dev;
    inode = st.st_ino;
    return true;
}

} // namespace

bool TKVXDiskDatabaseData::SameFile(const std::string& fileName) const {
    if (IsOpen()) {
        const os::FileKey& key = DiskPageManager()->DatabaseFile.Handle().Key();
        dev_t device{};
        ino_t inode{};
        if (FileIdentity(fileName, device, inode)) return device == key.device && inode == key.inode;
    }
    dev_t d1{}, d2{};
    ino_t i1{}, i2{};
    if (FileIdentity(Name, d1, i1) && FileIdentity(fileName, d2, i2)) return d1 == d2 && i1 == i2;
    return Name == fileName;
}

TKVXDiskDatabaseData* TKVXDiskDatabaseData::FindInProcessList(const std::string& fileName) {
    auto& list = TKVXRuntime::Current().DatabaseDataList;
    std::lock_guard<std::recursive_mutex> guard(list.Lock);
    for (TKVXDatabaseData* item : list.Items)
        if (auto* disk = dynamic_cast<TKVXDiskDatabaseData*>(item); disk && disk->SameFile(fileName)) return disk;
    return nullptr;
}
