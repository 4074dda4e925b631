// The table data of a table in a database file.
#include "engine/storage/disktable/KVXDiskEngineTable.h"
#include "engine/storage/disktable/KVXBloblessDelete.h"
#include "engine/storage/dbdata/KVXLockGrantRound.h"

#include "engine/storage/disktable/KVXWakeKeepsListStamp.h"
#include "engine/storage/tables/KVXBaseSession.h"
#include "engine/storage/streams/KVXCompression.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/tempmem/KVXMemEngine.h"
#include "engine/storage/tempmem/KVXMemEngineBlobStream.h"
#include "engine/storage/streams/KVXStreams.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

// Far more than the definitions of any table take: a larger metadata file is damaged.
constexpr int32_t kMaxMetadataSize = 64 * 1024 * 1024;

int32_t SessionOf(const TKVXCursor* cursor) {
    if (!cursor || !cursor->Session) RaiseKVX(20333, "Pointer is nil");
    return cursor->Session->SessionId;
}

bool InTransaction(const TKVXCursor* cursor) { return cursor && cursor->Session && cursor->Session->InTransaction; }

int64_t ReadAutoincValue(const uint8_t* p, const TKVXFieldDef& field) {
    const int32_t n = std::min(field.MemDataSize, 8);
    uint64_t v = 0;
    for (int32_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    const bool isSigned = field.BaseType == btShortInt || field.BaseType == btSmallInt ||
                          field.BaseType == btInteger || field.BaseType == btLargeInt;
    if (isSigned && n > 0 && n < 8 && (p[n - 1] & 0x80)) v |= ~uint64_t{0} << (8 * n);
    return static_cast<int64_t>(v);
}

// Releases the catalogue lock at the end of the scope when it was taken here.
class CatalogGuard {
public:
    // `forOpen`: the holder only reads the table list (see TKVXDiskDatabaseData::LockCatalog).
    CatalogGuard(TKVXDiskDatabaseData& db, bool take, bool forOpen = false)
        : db_(db), held_(take), forOpen_(forOpen) {
        if (take) db_.LockCatalog(forOpen);
    }
    // Takes the lock when the guard holds none yet.
    void Take() {
        if (held_) return;
        db_.LockCatalog(forOpen_);
        held_ = true;
    }
    ~CatalogGuard() {
        if (!held_) return;
        try {
            db_.UnlockCatalog();
        } catch (...) {
        }
    }
    CatalogGuard(const CatalogGuard&) = delete;
    CatalogGuard& operator=(const CatalogGuard&) = delete;

private:
    TKVXDiskDatabaseData& db_;
    bool held_;
    bool forOpen_;
};

// Sets a flag for the scope and gives it its old value back.
class FlagScope {
public:
    FlagScope(bool& flag, bool value) : flag_(flag), saved_(flag) { flag_ = value; }
    ~FlagScope() { flag_ = saved_; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
    bool saved_;
};

} // namespace

TKVXDiskTableData::TKVXDiskTableData(TKVXDiskDatabaseData* databaseData, const std::string& tableName)
    : TKVXTableData(databaseData) {
    TableName = tableName;
    PageManager = databaseData->PageManager.get();
}

TKVXDiskTableData::~TKVXDiskTableData() { Unload(); }

void TKVXDiskTableData::Unload() noexcept {
    // A read lock put off for the next run goes back before the table data it names goes: the
    // manager must never be left naming a table data that is no more.
    if (parkedFor_.load(std::memory_order_acquire) != kNoneParked && DatabaseData)
        if (TKVXDatabaseTableLockManager* manager = DiskDatabase()->TableLockManager.get()) manager->SettleParked();
    // Counters noted on the held header page are written while the managers are there.
    LetGoOfHeader();
    // An idle table data's entry (or an open one's left in the set) leaves the kept set without
    // unloading it again.
    if (DatabaseData) {
        // The set may drop an open table's entry from another session meanwhile (under this lock).
        TKVXDatabaseDataLock dbLock(*DatabaseData);
        if (idle_ || idleEntry_) {
            idle_ = false;
            idleEntry_ = nullptr;
            if (std::unique_ptr<TKVXKeptTable> entry = DiskDatabase()->TakeIdleTable(this)) entry->Idle = nullptr;
        }
    } else {
        idle_ = false;
        idleEntry_ = nullptr;
    }
    // The BLOB manager and the indexes hold the other managers and the temporary page manager:
    // they go first.
    if (BlobManager) BlobManager.reset();
    FieldManager.reset();
    IndexManager.reset();
    ConstraintManager.reset();
    RecordManager.reset();
    TemporaryPageManager.reset();
    CloseFiles();
    cursorLocks_.clear();
    headerSession_ = -1;
    metadataStampLook_ = 0;
    metadataBytes_.clear();
    keepable_ = false;
    // Whatever the managers gave (definitions, their key) went with them.
    if (DatabaseData) DatabaseData->NoteTableListChange();
}

TKVXDiskTableData::StructureScope::StructureScope(TKVXDiskTableData& table)
    : table_(table), saved_(table.changingStructure_) {
    table_.changingStructure_ = true;
    table_.keepable_ = false;
    table_.DiskDatabase()->TableStructureChanged();
}

TKVXDiskTableData::StructureScope::~StructureScope() {
    table_.DiskDatabase()->TableStructureChanged();
    table_.changingStructure_ = saved_;
}

void TKVXDiskTableData::KeepForReuse() noexcept {
    if (!keepable_ || changingStructure_) return;
    keepable_ = false;
    if (!LocksFile || !LocksFile->IsOpen() || !MetadataFile || !HeaderFile || !MetadataFile->IsOpen() ||
        !HeaderFile->IsOpen())
        return;
    try {
        auto kept = std::make_unique<TKVXKeptTable>();
        kept->TableId = TableId;
        kept->MetadataPage = MetadataFile->FirstPage;
        kept->HeaderPage = HeaderFile->FirstPage;
        kept->LocksPage = LocksFile->FirstPage();
        kept->MetadataStamp = metadataStamp_;
        kept->StampLook = metadataStampLook_;
        kept->Generation = metadataGeneration_;
        kept->Metadata = std::move(metadataBytes_);
        ForgetLentLocksFile();
        kept->LocksFile = std::move(LocksFile);
        DiskDatabase()->KeepTable(std::move(kept));
    } catch (...) {
        // Nothing kept: the next open reads the table again.
    }
}

void TKVXDiskTableData::LeaveIdle() noexcept {
    idleEntry_ = nullptr;
    // An open table's entry (EntryStaysAwake) goes alone: its cursors keep the table loaded.
    if (!idle_) return;
    idle_ = false;
    Unload();
}

void TKVXDiskTableData::GoIdleInto(TKVXKeptTable& entry) {
    // The entry this table data filled when it last went idle, still in the set, with no file
    // made, opened or closed since (the stamp): the id, pages, stamp and generation it holds are
    // these (each is set only where the files are made or opened).
    // StayIdle sets the stamp aside before it fills any other entry.
    if (WakeOnIdleStamp && entry.Idle == this && idleFiles_ == filesOpened_) {
        ++StampedIdleGiveBacks;
    } else {
        entry.TableId = TableId;
        entry.MetadataPage = MetadataFile->FirstPage;
        entry.HeaderPage = HeaderFile->FirstPage;
        entry.LocksPage = LocksFile->FirstPage();
        entry.MetadataStamp = metadataStamp_;
        entry.Generation = metadataGeneration_;
        entry.Idle = this;
    }
    entry.StampLook = metadataStampLook_;
    idleFiles_ = filesOpened_;
    // Nothing of the last change holds a page while the table waits, and the locks file is
    // not lent while no cursor has the table (as a kept one).
    IndexManager->ReleaseInsertHints();
    if (!LocksFileStaysLent()) {
        // The file stays open with the table data: a change lock of a transaction still open
        // that was taken through it serves that transaction's commit.
        TKVXDatabaseTableLockManager* manager = DiskDatabase()->TableLockManager.get();
        if (manager && LocksFile && TKVXDatabaseTableLockManager::CommitThroughChangeFiles)
            manager->StopLending(LocksFile.get());
        else
            ForgetLentLocksFile();
    }
    idle_ = true;
}

bool TKVXDiskTableData::StayIdle() noexcept {
    if (!TKVXDiskDatabaseData::KeepTablesLoaded || !keepable_ || changingStructure_ || !Loaded() || !IndexManager ||
        !FieldManager || !BlobManager)
        return false;
    // Open at the last give-back and none made, opened or closed since (the stamp): they are open.
    const bool filesKept = WakeOnIdleStamp && idleFiles_ == filesOpened_;
    if (!filesKept && (!LocksFile || !LocksFile->IsOpen() || !MetadataFile || !HeaderFile ||
                       !MetadataFile->IsOpen() || !HeaderFile->IsOpen()))
        return false;
    // Temporary indexes were made for the cursors that have gone; a fresh open has none.
    const TKVXIndexDefs& indexes = IndexManager->IndexDefs;
    for (int32_t i = 0; i < indexes.Count(); ++i)
        if (static_cast<const TKVXIndexDef*>(indexes.TKVXMetaObjectDefs::Items(i))->Temporary) return false;
    if (BlobManager->HasDeferredChanges()) return false;
    TKVXDiskDatabaseData* db = DiskDatabase();
    {
        TKVXDatabaseDataLock dbLock(*db);
        // The entry left in the set at the last wake is filled in place, under the conditions on
        // which the set takes a new one (KeepTable).
        if (TKVXKeptTable* entry = idleEntry_; entry && EntryStaysAwake && db->IsOpen() &&
                                               !db->StructureUncommitted() &&
                                               metadataGeneration_ == db->StructureGeneration()) {
            GoIdleInto(*entry);
            return true;
        }
        if (idleEntry_) {
            idleEntry_ = nullptr;
            if (std::unique_ptr<TKVXKeptTable> entry = db->TakeIdleTable(this)) entry->Idle = nullptr;
        }
    }
    try {
        std::unique_ptr<TKVXKeptTable> entry =
            spareEntry_ && ReuseIdleEntry ? std::move(spareEntry_) : std::make_unique<TKVXKeptTable>();
        idleFiles_ = 0;
        GoIdleInto(*entry);
        // A refused entry unloads the table data as it goes (and clears idleEntry_).
        TKVXDatabaseDataLock dbLock(*db);
        idleEntry_ = entry.get();
        db->KeepTable(std::move(entry));
    } catch (...) {
        if (idle_) LeaveIdle();
        return false;
    }
    return idle_;
}

bool TKVXDiskTableData::WakeFromIdle(std::unique_ptr<TKVXKeptTable> entry, int32_t tableId, int32_t metadataPage,
                                     int32_t headerPage, int32_t locksPage, bool stampKnown) {
    entry->Idle = nullptr;
    const bool current = !changingStructure_ && Loaded() && LocksFile && LocksFile->IsOpen() &&
                         entry->TableId == tableId && entry->MetadataPage == metadataPage &&
                         entry->HeaderPage == headerPage && entry->LocksPage == locksPage &&
                         MetadataFile->FirstPage == metadataPage && HeaderFile->FirstPage == headerPage &&
                         LocksFile->FirstPage() == locksPage && DiskDatabase()->KeptTableCurrent(*entry, stampKnown);
    // An idle entry holds no metadata or locks file: cleared, it serves the next StayIdle.
    if (ReuseIdleEntry && !entry->LocksFile && entry->Metadata.empty()) spareEntry_ = std::move(entry);
    if (!current) {
        Unload();
        return false;
    }
    // Checked against the file (or the look that proves it) under the catalogue held now.
    if (!stampKnown) metadataStampLook_ = DiskDatabase()->CatalogLook();
    if (!LocksFileStaysLent()) LendLocksFile();
    return true;
}

bool TKVXDiskTableData::WakeInSet(const TKVXKeptTable& entry, int32_t tableId, int32_t metadataPage,
                                  int32_t headerPage, int32_t locksPage, bool stampKnown) {
    // The caller holds the database data's lock: with the stamp known, what KeptTableCurrent
    // asks is read here directly.
    TKVXDiskDatabaseData* db = DiskDatabase();
    const bool current = !changingStructure_ && Loaded() && LocksFile && LocksFile->IsOpen() &&
                         entry.TableId == tableId && entry.MetadataPage == metadataPage &&
                         entry.HeaderPage == headerPage && entry.LocksPage == locksPage &&
                         MetadataFile->FirstPage == metadataPage && HeaderFile->FirstPage == headerPage &&
                         LocksFile->FirstPage() == locksPage &&
                         (stampKnown
                              ? !db->StructureUncommitted() && entry.Generation == db->StructureGeneration()
                              : db->KeptTableCurrent(entry, stampKnown));
    if (!current) {
        Unload();
        return false;
    }
    if (!stampKnown) metadataStampLook_ = db->CatalogLook();
    if (!LocksFileStaysLent()) LendLocksFile();
    return true;
}

int32_t TKVXDiskTableData::WakeStamped(int32_t sessionId) {
    // The files the entry was filled from at the last give-back are open still (none was made,
    // opened or closed since, and every unload closes them): the table is loaded, its files are
    // open, and the entry's first pages are theirs, as IdleStateKnown and WakeInSet would find.
    if (!WakeOnIdleStamp || !EntryStaysAwake || !TKVXDiskDatabaseData::TrustKnownTableState || !idle_ ||
        changingStructure_ || idleFiles_ != filesOpened_ || !LocksFile || !LocksFile->IsOpen())
        return 0;
    const bool soleWriter = DiskPageManager()->SoleWriter();
    TKVXDiskDatabaseData* db = DiskDatabase();
    if (!soleWriter) {
        TKVXDatabaseTableLockManager* manager = db->TableLockManager.get();
        if (!manager || !manager->HoldsLockSetInFile(sessionId, LocksFile->FirstPage())) return 0;
    }
    {
        TKVXDatabaseDataLock dbLock(*db);
        const TKVXKeptTable* entry = idleEntry_;
        // Whatever does not hold is left to the checked path, which unloads the table.
        if (!entry || entry->Idle != this || db->StructureUncommitted() ||
            entry->Generation != db->StructureGeneration())
            return 0;
        idle_ = false;
        if (!LocksFileStaysLent()) LendLocksFile();
    }
    ++db->KnownIdleOpens;
    ++StampedIdleWakes;
    const bool headerKnown = headerSession_ == sessionId && headerSession_ >= 0 && soleWriter &&
                             headerRollbacks_ == PageManager->RollbackCount();
    return headerKnown ? 2 : 1;
}

bool TKVXDiskTableData::IdleStateKnown(int32_t sessionId) const {
    if (!idle_ || !TKVXDiskDatabaseData::TrustKnownTableState || changingStructure_ || !Loaded() || !LocksFile ||
        !LocksFile->IsOpen() || !MetadataFile || !HeaderFile || !MetadataFile->IsOpen() || !HeaderFile->IsOpen())
        return false;
    // Alone as a writer, the process makes every change of the catalogue and the metadata.
    if (DiskPageManager()->SoleWriter()) return true;
    // Every lock is taken through an open table data: the session's lock was taken while one of
    // its cursors had the table open (itself holding a lock since its open read the entry), and
    // has been held since; the table data went idle with what that open read.
    TKVXDatabaseTableLockManager* manager = DiskDatabase()->TableLockManager.get();
    return manager && manager->HoldsLockSetInFile(sessionId, LocksFile->FirstPage());
}

bool TKVXDiskTableData::LocksFileStaysLent() const {
    // Where the process decides every table lock itself no locks file is read for a lock, and no
    // other process can drop the table and give its locks file's pages to another one: an idle
    // table's open file may stay lent (it is forgotten when the table data unloads).
    const TKVXDatabaseTableLockManager* manager = DiskDatabase()->TableLockManager.get();
    return TKVXDiskDatabaseData::TrustKnownTableState && manager && manager->InProcess();
}

bool TKVXDiskTableData::FreeIfUnused() {
    if (!OpenCursors.empty() || idle_) return false;
    // BLOB entries waiting for a commit keep the table's data (the next open finds it).
    if (BlobManager && BlobManager->HasDeferredChanges()) return false;
    delete this;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Files

void TKVXDiskTableData::CreateFiles() {
    ++filesOpened_;
    TKVXDiskDatabaseData* db = DiskDatabase();
    ForgetLentLocksFile();
    LocksFile = std::make_unique<TKVXTableLocksFile>(DiskPageManager());
    LocksFile->CreateLocksFile(db->MaxConnections);
    LendLocksFile();
    MetadataFile = std::make_unique<TKVXInternalDBTransactedAccessFile>(PageManager, KVXPageType::TableMetaData);
    MetadataFile->CreateInternalFile(SystemSession);
    HeaderFile = std::make_unique<TKVXInternalDBTransactedAccessFile>(PageManager, KVXPageType::TableMostUpdated);
    HeaderFile->CreateInternalFile(SystemSession);
}

void TKVXDiskTableData::OpenFiles(int32_t metadataPage, int32_t headerPage, int32_t locksPage,
                                  std::unique_ptr<TKVXTableLocksFile> keptLocksFile) {
    ++filesOpened_;
    ForgetLentLocksFile();
    if (keptLocksFile && keptLocksFile->IsOpen()) {
        LocksFile = std::move(keptLocksFile);
    } else {
        LocksFile = std::make_unique<TKVXTableLocksFile>(DiskPageManager());
        LocksFile->OpenLocksFile(locksPage);
    }
    LendLocksFile();
    MetadataFile = std::make_unique<TKVXInternalDBTransactedAccessFile>(PageManager, KVXPageType::TableMetaData);
    MetadataFile->OpenInternalFile(metadataPage);
    HeaderFile = std::make_unique<TKVXInternalDBTransactedAccessFile>(PageManager, KVXPageType::TableMostUpdated);
    HeaderFile->OpenInternalFile(headerPage);
}

void TKVXDiskTableData::LendLocksFile() {
    if (!DatabaseData || !LocksFile || !LocksFile->IsOpen()) return;
    if (TKVXDatabaseTableLockManager* manager = DiskDatabase()->TableLockManager.get())
        manager->AdoptLocksFile(LocksFile.get());
}

void TKVXDiskTableData::ForgetLentLocksFile() noexcept {
    if (!DatabaseData || !LocksFile) return;
    if (TKVXDatabaseTableLockManager* manager = DiskDatabase()->TableLockManager.get())
        manager->ForgetLocksFile(LocksFile.get());
}

void TKVXDiskTableData::DropFiles() {
    ++filesOpened_;
    LetGoOfHeader();
    if (LocksFile) {
        ForgetLentLocksFile();
        LocksFile->DropLocksFile();
    }
    if (MetadataFile && MetadataFile->IsOpen()) MetadataFile->DeleteInternalFile(SystemSession);
    if (HeaderFile && HeaderFile->IsOpen()) HeaderFile->DeleteInternalFile(SystemSession);
}

void TKVXDiskTableData::CloseFiles() noexcept {
    ++filesOpened_;
    LetGoOfHeader();
    if (LocksFile) {
        ForgetLentLocksFile();
        try {
            LocksFile->CloseLocksFile();
        } catch (...) {
        }
    }
    LocksFile.reset();
    MetadataFile.reset();
    HeaderFile.reset();
}

void TKVXDiskTableData::SaveMetadata(int32_t sessionId) {
    TKVXMemoryStream stream;
    FieldManager->FieldManagerSave(stream);
    IndexManager->SaveIndexDefs(stream);
    ConstraintManagerSave(*ConstraintManager, stream);
    DiskRecordManager()->SaveMetadataPart(stream);
    BlobManager->SaveMetadata(stream);
    MetadataFile->WriteFile(sessionId, stream.Memory(), 1, caZlib, static_cast<int32_t>(stream.GetSize()));
}

void TKVXDiskTableData::LoadMetadata(int32_t sessionId) {
    const int32_t plain = MetadataFile->PlainSize(sessionId);
    if (plain < 0 || plain > kMaxMetadataSize)
        RaiseKVX(kKVXErrTableMetadataDamaged, "Invalid table metadata. Table: %s", {TableName});
    metadataBytes_.assign(static_cast<size_t>(plain), 0);
    if (plain > 0) MetadataFile->ReadFile(sessionId, metadataBytes_.data(), plain);
    ParseMetadata();
}

void TKVXDiskTableData::ParseMetadata() {
    TKVXMemoryStream stream;
    const auto size = static_cast<int32_t>(metadataBytes_.size());
    stream.SetSize(size);
    if (size > 0) std::memcpy(stream.Memory(), metadataBytes_.data(), metadataBytes_.size());
    stream.SetPosition(0);
    FieldManager->FieldManagerLoad(stream);
    IndexManager->LoadIndexDefs(stream);
    ConstraintManagerLoad(*ConstraintManager, stream);
    DiskRecordManager()->LoadMetadataPart(stream);
    BlobManager->LoadMetadata(stream);
}

// The table header's bytes, on the stack for a table of up to 127 fields (the program's widest
// tables pass 31): the header is read and written at every change of a record.
using THeaderBytes = TKVXScratchBytes<4096>;

int32_t TKVXDiskTableData::FillHeader(uint8_t* buffer, int32_t size) const {
    int32_t position = 0;
    FieldManager->FieldManagerSaveAutoinc(buffer, size, position);
    DiskRecordManager()->SaveHeaderPart(buffer, size, position);
    if (position > size) RaiseKVX(20164, "Invalid table header data");
    return position;
}

void TKVXDiskTableData::WriteHeader(int32_t sessionId) {
    const int32_t size = HeaderBufferSize();
    THeaderBytes buffer(size);
    const int32_t length = FillHeader(buffer.get(), size);
    // The whole header written now takes the place of counters noted on the held page.
    if (heldHeader_ && heldHeaderSession_ == sessionId) headerPending_ = false;
    HeaderFile->WriteFile(sessionId, buffer.get(), 0, caNone, length);
    NoteHeaderView(sessionId);
    ++headerWrites_;
}

void TKVXDiskTableData::WriteChangeHeader(TKVXCursor* cursor, int32_t sessionId) {
    // A change committed at once has no next change to spare a write for.
    const bool hold = HoldHeaderPage && (InTransaction(cursor) || cursor->DeferredCommit);
    if (hold && !(heldHeader_ && heldHeaderSession_ == sessionId) && !WriteHeaderAtFirstChange)
        HoldUnwrittenHeader(sessionId);
    if (heldHeader_ && heldHeaderSession_ == sessionId) {
        noted_.RecordCount = RecordManager->RecordCount;
        noted_.ChangeCounter = RecordManager->ChangeCounter;
        noted_.Autoinc.assign(FieldManager->AutoincCounters.begin(), FieldManager->AutoincCounters.end());
        headerPending_ = true;
        NoteHeaderView(sessionId);
        ++headerWrites_;
        return;
    }
    WriteHeader(sessionId);
    if (hold) HoldHeader(sessionId);
}

void TKVXDiskTableData::HoldUnwrittenHeader(int32_t sessionId) {
    // One session's page at a time: another session's goes back first, with its counters.
    if (heldHeader_) ReleaseHeldHeader(heldHeaderSession_);
    if (InternalFilePagesForSize(HeaderBufferSize(), PageManager->PageDataSize) != 1) return;
    // Listed before the page is taken: a listed owner without a page has nothing to do.
    PageManager->DeferChanges(sessionId, &headerHold_);
    headerHoldListed_ = true;
    // The page joins the session's changed pages as it is (its release as changed puts it there,
    // away from the copy other sessions read), and is held from there. Its bytes are the
    // header's last ones until the noted counters settle on it: before the session reads the
    // header, and before its commit checks and writes its pages (so the journal keeps the page
    // as the file held it, as a write now would have it keep).
    TKVXPage* page = PageManager->GetPage(sessionId, HeaderFile->FirstPage, HeaderFile->PageType);
    page->Dirty = true;
    if (FetchesHeaderTwiceToHold) {
        PageManager->ReleasePage(page);
        page = PageManager->GetPage(sessionId, HeaderFile->FirstPage, HeaderFile->PageType);
    } else if (PageManager->HoldAsChanged(page)) {
        ++HeadersHeldInOneFetch;
    }
    heldHeader_ = page;
    heldHeaderSession_ = sessionId;
    headerPending_ = false;
}

void TKVXDiskTableData::HoldHeader(int32_t sessionId) {
    // One session's page at a time: another session's goes back first, with its counters.
    if (heldHeader_) ReleaseHeldHeader(heldHeaderSession_);
    if (InternalFilePagesForSize(HeaderBufferSize(), PageManager->PageDataSize) != 1) return;
    // Listed before the page is taken: a listed owner without a page has nothing to do.
    PageManager->DeferChanges(sessionId, &headerHold_);
    headerHoldListed_ = true;
    // The write just made put the page among the session's changed pages: it is found there.
    heldHeader_ = PageManager->GetPage(sessionId, HeaderFile->FirstPage, HeaderFile->PageType);
    heldHeaderSession_ = sessionId;
    headerPending_ = false;
}

void TKVXDiskTableData::SettleHeldHeader() {
    if (!heldHeader_ || !headerPending_) return;
    if (!FieldManager || !RecordManager) RaiseKVX(20176, "Pointer is nil");
    // The managers write the header's format: the noted counters stand in for theirs while they
    // do (the counters in memory may have moved on since, or be another session's by now).
    struct Swap {
        TKVXDiskTableData& table;
        void Exchange() noexcept {
            std::swap(table.RecordManager->RecordCount, table.noted_.RecordCount);
            std::swap(table.RecordManager->ChangeCounter, table.noted_.ChangeCounter);
            table.FieldManager->AutoincCounters.swap(table.noted_.Autoinc);
        }
        explicit Swap(TKVXDiskTableData& t) : table(t) { Exchange(); }
        ~Swap() { Exchange(); }
        Swap(const Swap&) = delete;
        Swap& operator=(const Swap&) = delete;
    };
    const int32_t size = HeaderBufferSize();
    THeaderBytes buffer(size);
    int32_t length = 0;
    {
        const Swap noted(*this);
        length = FillHeader(buffer.get(), size);
    }
    if (!HeaderFile->WriteOnFirstPage(heldHeader_, buffer.get(), length))
        HeaderFile->WriteFile(heldHeaderSession_, buffer.get(), 0, caNone, length);
    headerPending_ = false;
}

void TKVXDiskTableData::ReleaseHeldHeader(int32_t sessionId) {
    if (!heldHeader_ || heldHeaderSession_ != sessionId) return;
    SettleHeldHeader();
    TKVXPage* page = heldHeader_;
    heldHeader_ = nullptr;
    heldHeaderSession_ = -1;
    PageManager->ReleasePage(page);
}

void TKVXDiskTableData::DropHeldHeader(int32_t sessionId) noexcept {
    if (!heldHeader_ || heldHeaderSession_ != sessionId) return;
    headerPending_ = false;
    TKVXPage* page = heldHeader_;
    heldHeader_ = nullptr;
    heldHeaderSession_ = -1;
    try {
        PageManager->ReleasePage(page);
    } catch (...) {
    }
}

void TKVXDiskTableData::LetGoOfHeader() noexcept {
    // So do the pages the record manager's deletes hold.
    if (TKVXDiskRecordManager* records = RecordManager ? DiskRecordManager() : nullptr) records->LetGoOfHeldPages();
    if (heldHeader_) {
        const int32_t sessionId = heldHeaderSession_;
        try {
            ReleaseHeldHeader(sessionId);
        } catch (...) {
            DropHeldHeader(sessionId);
        }
    }
    if (headerHoldListed_ && PageManager) {
        PageManager->ForgetDeferredChanges(&headerHold_);
        headerHoldListed_ = false;
    }
}

bool TKVXDiskTableData::CatchUpHeader(int32_t sessionId) {
    // Other processes may write a file that this one only reads (it fell back to read-only).
    const bool othersWrite = DatabaseData->MultiUser || !DiskPageManager()->SoleWriter();
    if (!othersWrite && headerSession_ == sessionId) return false;
    ReadHeader(sessionId);
    return true;
}

bool TKVXDiskTableData::TakeOwnHeader(int32_t sessionId) {
    if (headerSession_ == sessionId && headerRollbacks_ == PageManager->RollbackCount()) return false;
    ReadHeader(sessionId);
    return true;
}

void TKVXDiskTableData::CheckWritable() const { DiskDatabase()->CheckWritable(); }

void TKVXDiskTableData::ReadHeader(int32_t sessionId) {
    if (!HeaderFile || !HeaderFile->IsOpen()) RaiseKVX(20176, "Pointer is nil");
    // The session reads its own view of the header: with the counters it noted.
    if (heldHeader_ && heldHeaderSession_ == sessionId) SettleHeldHeader();
    const int32_t size = HeaderBufferSize();
    const int32_t plain = HeaderFile->PlainSize(sessionId);
    if (plain < 0 || plain > size) RaiseKVX(20164, "Invalid table header data");
    THeaderBytes buffer(size);
    if (plain > 0) HeaderFile->ReadFile(sessionId, buffer.get(), plain);
    int32_t position = 0;
    FieldManager->FieldManagerLoadAutoinc(buffer.get(), plain, position);
    DiskRecordManager()->LoadHeaderPart(buffer.get(), plain, position);
    NoteHeaderView(sessionId);
}

void TKVXDiskTableData::ReadHeaderForInsert(int32_t sessionId) {
    insertHeader_ = TInsertHeader{};
    ReadHeader(sessionId);
    if (!ReadHeaderTwicePerInsert) insertHeader_ = {sessionId, headerWrites_, headerRollbacks_};
}

bool TKVXDiskTableData::TakeInsertHeader(int32_t sessionId) noexcept {
    const TInsertHeader mark = insertHeader_;
    insertHeader_ = TInsertHeader{};
    // Another session's read or write of the counters moves headerSession_; this process's writes
    // count in headerWrites_; a rollback of any session's pages moves the count. Other processes
    // write them only in a commit, which the caller's change lock keeps out.
    return mark.Session >= 0 && mark.Session == sessionId && headerSession_ == sessionId &&
           mark.Writes == headerWrites_ && mark.Rollbacks == headerRollbacks_ &&
           headerRollbacks_ == PageManager->RollbackCount();
}

void TKVXDiskTableData::NoteHeaderView(int32_t sessionId) noexcept {
    headerSession_ = sessionId;
    headerRollbacks_ = PageManager->RollbackCount();
}

bool TKVXDiskTableData::HeaderViewKnown(int32_t sessionId) const {
    // Alone on the file, the header changes only through this process: a session's view of it
    // is what the session last read or wrote, until another session reads or writes it here
    // (headerSession_ moves) or some session's pages are rolled back (the count moves).
    return TKVXDiskDatabaseData::TrustKnownTableState && headerSession_ == sessionId && headerSession_ >= 0 &&
           DiskPageManager()->SoleWriter() && headerRollbacks_ == PageManager->RollbackCount();
}

// ---------------------------------------------------------------------------------------------
// Layout and managers

int32_t TKVXDiskTableData::StoredRecordSize() {
    if (!FieldManager || FieldManager->FieldDefs.Count() == 0)
        RaiseKVX(20142, "Error creating table - no fields were specified");
    return FieldManager->DiskRecordSize();
}

void TKVXDiskTableData::CreateRecordManager() {
    Change();
    if (BlobManager) BlobManager.reset();
    RecordManager.reset();
    auto manager =
        std::make_unique<TKVXDiskRecordManager>(DiskPageManager(), this, HeaderFile.get(), FieldManager.get());
    manager->TableId = TableId;
    manager->SetRecordLayout(RecordSize(), StoredRecordSize(), FieldManager->FieldDefs.Count());
    RecordManager = std::move(manager);
}

void TKVXDiskTableData::CreateBlobManager() {
    BlobManager = std::make_unique<TKVXDiskBlobManager>(PageManager, RecordManager.get(), FieldManager.get());
}

void TKVXDiskTableData::CreateFields(const TKVXFieldDefs& definitions) {
    Change();
    if (BlobManager) BlobManager.reset();
    FieldManager = std::make_unique<TKVXBaseFieldManager>(this);
    TKVXTableData::CreateFields(definitions);
}

void TKVXDiskTableData::CreateIndexes(const TKVXIndexDefs& definitions) {
    Change();
    IndexManager.reset();
    TemporaryPageManager = std::make_unique<TKVXMemoryPageManager>();
    IndexManager = std::make_unique<TKVXBaseIndexManager>(this, TemporaryPageManager.get());
    TKVXTableData::CreateIndexes(definitions);
}

void TKVXDiskTableData::CreateConstraints(const TKVXConstraintDefs& definitions) {
    for (int32_t i = 0; i < definitions.Count(); ++i) {
        const KVXConstraintType type = definitions.Items(i)->ConstraintType;
        if (type != kctPrimaryKey && type != kctUnique && type != kctNotNull && type != kctCheck)
            RaiseKVX(30040, "Not implemented yet");
    }
    Change();
    ConstraintManager = std::make_unique<TKVXBaseConstraintManager>(this);
    TKVXTableData::CreateConstraints(definitions);
}

void TKVXDiskTableData::MakeManagers() {
    Change();
    FieldManager = std::make_unique<TKVXBaseFieldManager>(this);
    TemporaryPageManager = std::make_unique<TKVXMemoryPageManager>();
    IndexManager = std::make_unique<TKVXBaseIndexManager>(this, TemporaryPageManager.get());
    ConstraintManager = std::make_unique<TKVXBaseConstraintManager>(this);
    auto manager =
        std::make_unique<TKVXDiskRecordManager>(DiskPageManager(), this, HeaderFile.get(), FieldManager.get());
    manager->TableId = TableId;
    RecordManager = std::move(manager);
    CreateBlobManager();
    // New managers: the definitions (and their key) that follow are new.
    DatabaseData->NoteTableListChange();
}

// ---------------------------------------------------------------------------------------------
// Commit and rollback

void TKVXDiskTableData::Commit(int32_t sessionId, bool inTransaction) {
    TKVXTableData::Commit(sessionId, inTransaction);
    // Most changes touch no temporary index: a commit of nothing is left out.
    if (TemporaryPageManager && TemporaryPageManager->SessionHasChanges(sessionId))
        TemporaryPageManager->Commit(sessionId);
}

void TKVXDiskTableData::Rollback(int32_t sessionId, bool inTransaction) {
    TKVXTableData::Rollback(sessionId, inTransaction);
    if (TemporaryPageManager) TemporaryPageManager->PageManagerRollback(sessionId);
}

// ---------------------------------------------------------------------------------------------
// Locks

// Sessions of one process exclude each other as sessions of different processes do: the lock
// manager decides in the locks file while the file is shared, and in the process otherwise.
bool TKVXDiskTableData::LockTable(int32_t sessionId, KVXTableLockType type, int32_t delayMs, int32_t tries) {
    TKVXDatabaseTableLockManager* manager = DiskDatabase()->TableLockManager.get();
    if (!manager || !LocksFile) return true;
    uint64_t grantedAt = 0;
    if (type == ktlRead) {
        // A statement takes its table's read lock and gives it back at every run: where nothing
        // changed the lists between, the run's grant is the last one again.
        if (!manager->LockReadRepeating(readRepeat_, sessionId, delayMs, tries, *LocksFile, &grantedAt))
            return false;
        NoteReadGranted(sessionId, manager, grantedAt);
        return true;
    }
    return manager->LockTable(sessionId, type, false, delayMs, tries, *LocksFile, &grantedAt);
}

inline void TKVXDiskTableData::NoteReadGranted(int32_t sessionId, TKVXDatabaseTableLockManager* manager,
                                               uint64_t grantedAt) {
    CoverGrantedRead(sessionId, manager, grantedAt);
    // While the read lock is held no other process writes the table's pages: a page of it
    // found current once stays so until the lock goes (a stamp window, held as long as the
    // lock).
    // Taken in a round with the statement's other read locks, the window begins after the
    // round's look at the header (KVXLockGrantRound.h).
    if (!DiskPageManager()->IsReadOnly()) {
        TKVXDiskPageManager* pm = DiskPageManager();
        if (pm->SoleWriter() || !KVXLockGrantRound::DeferWindow(pm)) pm->BeginStampTrust();
        ++readTrustWindows_;
    }
}

void TKVXDiskTableData::WaitForParkedGiveBack(int32_t sessionId) noexcept {
    while (parkedFor_.load(std::memory_order_acquire) == sessionId) std::this_thread::yield();
}

void TKVXDiskTableData::GiveBackParkedRead() noexcept {
    const int32_t sessionId = parkedFor_.load(std::memory_order_acquire);
    try {
        UnlockTable(sessionId, ktlRead, true);
    } catch (...) {
    }
    parkedFor_.store(kNoneParked, std::memory_order_release);
}

bool TKVXDiskTableData::LockForOpen(const TKVXCursor* cursor, int32_t sessionId, KVXTableLockType type) {
    if (cursor == readWithOpen_) {
        readWithOpen_ = nullptr;
        TKVXDatabaseTableLockManager* manager = DiskDatabase()->TableLockManager.get();
        if (manager && LocksFile) {
            bool readTaken = false;
            uint64_t grantedAt = 0;
            if (const std::optional<bool> locked =
                    manager->LockTableWithRead(sessionId, type, *LocksFile, readTaken, grantedAt)) {
                if (readTaken) {
                    NoteReadGranted(sessionId, manager, grantedAt);
                    readTakenWithOpen_ = true;
                }
                return *locked;
            }
        }
    }
    return LockTable(sessionId, type, 100, 50);
}

bool TKVXDiskTableData::AddCursorWithReadLock(TKVXCursor* cursor) {
    readWithOpen_ = cursor;
    readTakenWithOpen_ = false;
    try {
        AddCursor(cursor);
    } catch (...) {
        readWithOpen_ = nullptr;
        readTakenWithOpen_ = false;
        throw;
    }
    readWithOpen_ = nullptr;
    const bool taken = readTakenWithOpen_;
    readTakenWithOpen_ = false;
    return taken;
}

bool TKVXDiskTableData::UnlockTable(int32_t sessionId, KVXTableLockType type, bool tolerateMissing) {
    TKVXDatabaseTableLockManager* manager = DiskDatabase()->TableLockManager.get();
    if (!manager || !LocksFile) return true;
    const bool unlocked =
        (type == ktlRead && manager->UnlockReadRepeating(readRepeat_, sessionId, LocksFile->FirstPage())) ||
        manager->UnlockTable(sessionId, type, false, tolerateMissing, *LocksFile);
    // A window ends with every unlock of a read lock; one that ends early only checks more.
    if (type == ktlRead && readTrustWindows_ > 0) {
        --readTrustWindows_;
        TKVXDiskPageManager* pm = DiskPageManager();
        if (pm->SoleWriter() || !KVXLockGrantRound::DropWindow(pm)) pm->EndStampTrust();
    }
    return unlocked;
}

// Inline in its two callers, every read of a cursor's record among them: the answers below come
// without the lock manager nearly always.
[[gnu::always_inline]] inline KVXReadLock TKVXDiskTableData::BeginRead(int32_t sessionId) {
    // Inside a read of the same session that holds the lock until it ends.
    if (sessionId != -1 && sessionId == readHeldBy_) return KVXReadLock::Covered;
    TKVXDatabaseTableLockManager* manager = DiskDatabase()->TableLockManager.get();
    if (!manager || !LocksFile) return KVXReadLock::Covered;
    // A walk under the statement's read lock asks at every row; while no session's locks have
    // changed since the manager last said "covered", it would say so again.
    const int32_t table = LocksFile->FirstPage();
    const uint64_t changes = TKVXDatabaseTableLockManager::ListChanges();
    if (!AskReadLockEveryRead && sessionId == coveredSession_ && table == coveredTable_ &&
        manager == coveredManager_ && changes == coveredChanges_)
        return coveredAnswer_;
    return AskReadLock(sessionId, manager, table, changes);
}

KVXReadLock TKVXDiskTableData::AskReadLock(int32_t sessionId, TKVXDatabaseTableLockManager* manager, int32_t table,
                                           uint64_t changes) {
    // The caller holds the table data until the read ends: a read alone on the table need not
    // enter a lock (KVXReadLock::Alone).
    const KVXReadLock answer = manager->BeginRead(sessionId, 40, 2250, *LocksFile, true);
    // Kept only when no list changed while the manager decided.
    if ((answer == KVXReadLock::Covered || answer == KVXReadLock::Alone) &&
        TKVXDatabaseTableLockManager::ListChanges() == changes) {
        coveredSession_ = sessionId;
        coveredTable_ = table;
        coveredManager_ = manager;
        coveredChanges_ = changes;
        coveredAnswer_ = answer;
    } else {
        coveredSession_ = -1;
    }
    return answer;
}

void TKVXDiskTableData::EndAloneRead() noexcept {
    ++AloneReads;
    if (readTrustWindows_ > 0) {
        --readTrustWindows_;
        DiskPageManager()->EndStampTrust();
    }
}

bool TKVXDiskTableData::LockRecord(int32_t sessionId, const KVXRecordId& id, int32_t delayMs, int32_t tries) {
    TKVXDatabaseTableLockManager* manager = DiskDatabase()->TableLockManager.get();
    if (!manager || !LocksFile) return true;
    return manager->LockRecord(sessionId, *LocksFile, delayMs, tries, id);
}

bool TKVXDiskTableData::UnlockRecord(int32_t sessionId, const KVXRecordId& id) {
    TKVXDatabaseTableLockManager* manager = DiskDatabase()->TableLockManager.get();
    if (!manager || !LocksFile) return true;
    return manager->UnlockRecord(sessionId, *LocksFile, id);
}

// ---------------------------------------------------------------------------------------------
// Structure

void TKVXDiskTableData::CreateTable(TKVXCursor* cursor, const TKVXFieldDefs& fieldDefs,
                                    const TKVXIndexDefs& indexDefs, const TKVXConstraintDefs& constraintDefs) {
    TKVXTableDataLock lock(*this);
    StructureScope structure(*this);
    CheckWritable();
    if (fieldDefs.Count() == 0) RaiseKVX(20128, "Error creating table - no fields were specified");
    TKVXDiskDatabaseData* db = DiskDatabase();
    TableName = cursor->TableName;
    TempsInMemory = cursor->DisableTempFiles;
    TableId = db->NextObjectId();
    CatalogGuard catalog(*db, true);
    try {
        CreateFiles();
        CreateFields(fieldDefs);
        CreateIndexes(indexDefs);
        CreateConstraints(constraintDefs);
        CreateIndexConstraints(cursor);
        CreateRecordManager();
        CreateBlobManager();
        WriteHeader(SystemSession);
        DiskRecordManager()->CreateStorage();
        if (FieldManager->FieldManagerCheckBlobs()) BlobManager->CreateStorage();
        IndexManager->CreateIndexStorages(nullptr);
        SaveMetadata(SystemSession);
        db->AddTableToList(TableId, TableName, MetadataFile->FirstPage, HeaderFile->FirstPage, LocksFile->FirstPage());
        PageManager->Commit(SystemSession);
    } catch (...) {
        // No half-created table reaches the file.
        try {
            PageManager->PageManagerRollback(SystemSession);
        } catch (...) {
        }
        Unload();
        throw;
    }
    // The table is made; it is loaded again by the first cursor that opens it.
    Unload();
}

void TKVXDiskTableData::AddCursor(TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    TKVXDiskDatabaseData* db = DiskDatabase();
    // A table that cursors of this process have open reads nothing of the table list: their
    // table locks, set until they close (they cannot while this holds the table data), keep
    // every other process from dropping, renaming or altering it, which is all the catalogue
    // lock would keep off here.
    // Nor does an idle table whose entry, first pages and metadata are known to be what its last
    // open read (IdleStateKnown): the other sessions of the process that could change them hold
    // this table data to do so, and other processes cannot.
    const int32_t sessionId = SessionOf(cursor);
    // Woken by the idle stamp: known as the checks below would know it, without them.
    const int32_t stamped = OpenCursors.empty() && !CatalogHeld ? WakeStamped(sessionId) : 0;
    const bool underLock = stamped == 0 && OpenCursors.empty() && !CatalogHeld && IdleStateKnown(sessionId);
    const bool readsList =
        stamped == 0 && ((OpenCursors.empty() && !underLock) || !TKVXDiskDatabaseData::TrustKnownTableState);
    CatalogGuard catalog(*db, !CatalogHeld && readsList, true);
    if (!OpenCursors.empty() && cursor->Exclusive && !OpenedExclusively)
        RaiseKVX(20242, "Cannot access table '%s' in exclusive mode. Probably the table is open by another cursors",
                 {TableName});
    if (OpenCursors.empty() && stamped != 0) {
        TempsInMemory = cursor->DisableTempFiles;
        if (stamped == 1) {
            try {
                DiskRecordManager()->SetRecordLayout(RecordSize(), StoredRecordSize(),
                                                     FieldManager->FieldDefs.Count());
                ReadHeader(sessionId);
            } catch (...) {
                Unload();
                throw;
            }
        } else {
            ++db->KnownHeaderOpens;
        }
        keepable_ = !changingStructure_;
    } else if (OpenCursors.empty()) {
        TempsInMemory = cursor->DisableTempFiles;
        // An idle table data's entry leaves the kept set: whatever the checks say below, the
        // table data is no longer idle.
        std::unique_ptr<TKVXKeptTable> idleEntry;
        int32_t metadataPage = -1, headerPage = -1, locksPage = -1;
        bool woken = false;
        if (idle_) {
            idle_ = false;
            // Known current without a look at the file, the entry is checked where it stands in
            // the set and left there (EntryStaysAwake); otherwise it is taken out.
            bool decided = false;
            if (EntryStaysAwake && underLock) {
                TKVXDatabaseDataLock dbLock(*db);
                if (const TKVXKeptTable* entry = idleEntry_) {
                    metadataPage = MetadataFile->FirstPage;
                    headerPage = HeaderFile->FirstPage;
                    locksPage = LocksFile->FirstPage();
                    woken = WakeInSet(*entry, TableId, metadataPage, headerPage, locksPage, true);
                    decided = true;
                }
            }
            if (!decided) {
                idleEntry_ = nullptr;
                idleEntry = db->TakeIdleTable(this);
                if (idleEntry)
                    idleEntry->Idle = nullptr;
                else
                    Unload();
            }
        }
        if (underLock) {
            if (idleEntry) {
                metadataPage = MetadataFile->FirstPage;
                headerPage = HeaderFile->FirstPage;
                locksPage = LocksFile->FirstPage();
                woken = WakeFromIdle(std::move(idleEntry), TableId, metadataPage, headerPage, locksPage, true);
            }
            if (woken) {
                ++db->KnownIdleOpens;
            } else {
                // The entry had gone or no longer holds (a structure change of this process,
                // which unloaded it): the table is opened from the catalogue as any other.
                catalog.Take();
            }
        }
        // Read from the file below (its id, pages and definitions may be another table's now).
        // An idle table that then wakes as it was leaves the stamp where it stood; every other
        // outcome moves it before the table data is loaded again or the open is refused.
        const bool readsList = !woken;
        if (readsList && (KVXListReadMovesStamp || !idleEntry)) db->NoteTableListChange();
        bool listed = true;
        if (readsList) {
            try {
                listed = db->FindTableInList(TableName, TableId, metadataPage, headerPage, locksPage);
            } catch (...) {
                db->NoteTableListChange();
                throw;
            }
        }
        if (!listed) {
            db->NoteTableListChange();
            if (idleEntry) Unload();
            RaiseKVX(30396, "Table '%s' not exists.", {TableName});
        }
        try {
            // What the table's last close kept, when it still matches the file; inside a
            // structure change the table is always read again.
            std::unique_ptr<TKVXKeptTable> kept;
            if (!woken && idleEntry) {
                woken = WakeFromIdle(std::move(idleEntry), TableId, metadataPage, headerPage, locksPage);
                if (!woken) {
                    db->NoteTableListChange();
                } else if (!KVXListReadMovesStamp) {
                    ++KVXListWakesKeepingStamp;
                }
            }
            if (!woken && !changingStructure_) kept = db->TakeKeptTable(TableId, metadataPage, headerPage, locksPage);
            // Another table data's idle entry (the table was renamed meanwhile): it unloads.
            if (kept && kept->Idle) kept.reset();
            if (woken) {
                // The managers as the last close left them; the counters are read below.
            } else if (kept) {
                metadataStamp_ = kept->MetadataStamp;
                metadataStampLook_ = db->CatalogLook();
                metadataGeneration_ = kept->Generation;
                OpenFiles(metadataPage, headerPage, locksPage, std::move(kept->LocksFile));
                MakeManagers();
                metadataBytes_ = std::move(kept->Metadata);
                ParseMetadata();
            } else {
                // Taken before the metadata is read: a change landing in between shows as a
                // stamp or generation that moved on, never as old definitions kept as new.
                metadataGeneration_ = db->StructureGeneration();
                metadataStamp_ = db->StoredMetadataStamp(metadataPage);
                metadataStampLook_ = db->CatalogLook();
                OpenFiles(metadataPage, headerPage, locksPage);
                MakeManagers();
                LoadMetadata(sessionId);
            }
            // A woken table keeps its layout, and its counters when the session's view of the
            // header is known to be what it holds.
            if (!woken || !HeaderViewKnown(sessionId)) {
                DiskRecordManager()->SetRecordLayout(RecordSize(), StoredRecordSize(),
                                                     FieldManager->FieldDefs.Count());
                ReadHeader(sessionId);
            } else {
                ++db->KnownHeaderOpens;
            }
            keepable_ = !changingStructure_;
        } catch (...) {
            Unload();
            throw;
        }
    }
    TKVXTableData::AddCursor(cursor);
    const KVXTableLockType type = cursor->Exclusive ? ktlExclusive : ktlShared;
    bool locked = false;
    try {
        locked = cursor == readWithOpen_ ? LockForOpen(cursor, sessionId, type) : LockTable(sessionId, type, 100, 50);
    } catch (...) {
        RemoveCursor(cursor);
        throw;
    }
    if (!locked) {
        // A refused cursor leaves at once: one left listed would keep the table data loaded as
        // it is, so that later opens skip the checks against the file and keep showing a table
        // another process has changed or made again since.
        RemoveCursor(cursor);
        if (cursor->Exclusive)
            RaiseKVX(20208, "Cannot access table '%s' in exclusive mode. Probably the table is open by another user",
                     {TableName});
        RaiseKVX(20209, "Cannot open table '%s'. Table is locked", {TableName});
    }
    cursor->Touch();
    cursor->TableLockHeld = true;
    if (const auto it = CursorLockOf(cursor); it != cursorLocks_.end())
        it->second = type;
    else
        cursorLocks_.emplace_back(cursor, type);
    OpenedExclusively = cursor->Exclusive;
}

void TKVXDiskTableData::RemoveCursor(TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    auto it = std::find(OpenCursors.begin(), OpenCursors.end(), cursor);
    // Each list is searched once (test switch: the searches as before). Unlocking touches
    // neither list.
    const bool searchOnce = RemoveCursorSearchesOnce;
    auto held = searchOnce ? CursorLockOf(cursor) : cursorLocks_.end();
    // A cursor whose open was refused has left already; its opener may remove it once more.
    if (it == OpenCursors.end() && !cursor->TableLockHeld) {
        if (!searchOnce)
            ForgetCursorLock(cursor);
        else if (held != cursorLocks_.end())
            cursorLocks_.erase(held);
        return;
    }
    if (it != OpenCursors.end() && cursor->TableLockHeld) {
        // The type this cursor's open took, whatever cursors opened the table after it.
        if (!searchOnce) held = CursorLockOf(cursor);
        const KVXTableLockType type =
            held != cursorLocks_.end() ? held->second
                                       : static_cast<KVXTableLockType>(OpenedExclusively ? ktlExclusive : ktlShared);
        cursor->TableLockHeld = false;
        if (readGoesWith_ == cursor) {
            readGoesWith_ = nullptr;
            UnlockReadWithTableLock(SessionOf(cursor), type);
        } else {
            try {
                UnlockTable(SessionOf(cursor), type, true);
            } catch (...) {
                // The cursor leaves all the same.
            }
        }
    }
    if (!searchOnce) {
        ForgetCursorLock(cursor);
    } else {
        if (held != cursorLocks_.end()) cursorLocks_.erase(held);
        // The base's own search then finds the cursor gone; it clears the cursor's index position.
        if (it != OpenCursors.end()) OpenCursors.erase(it);
    }
    TKVXTableData::RemoveCursor(cursor);
    if (OpenCursors.empty()) {
        // Mostly no value is left cached (a read frees what it cached with the buffer): then the
        // close would only clear an empty cache.
        if (BlobManager && BlobManager->CacheEntryCount() != 0) {
            try {
                BlobManager->Close();
            } catch (...) {
                // Values left by buffers that were never released: they are freed all the same.
            }
        }
        if (StayIdle()) return;
        KeepForReuse();
        Unload();
    }
}

void TKVXDiskTableData::RemoveCursorWithReadLock(TKVXCursor* cursor) {
    const int32_t sessionId = SessionOf(cursor);
    readGoesWith_ = cursor;
    try {
        RemoveCursor(cursor);
    } catch (...) {
        if (readGoesWith_ == cursor) {
            readGoesWith_ = nullptr;
            UnlockReadAlone(sessionId);
        }
        throw;
    }
    // A cursor that held no table lock: its read lock goes by itself.
    if (readGoesWith_ == cursor) {
        readGoesWith_ = nullptr;
        UnlockReadAlone(sessionId);
    }
}

void TKVXDiskTableData::UnlockReadWithTableLock(int32_t sessionId, KVXTableLockType type) noexcept {
    TKVXDatabaseTableLockManager* manager = DiskDatabase()->TableLockManager.get();
    if (!manager || !LocksFile) return;
    // The read lock's stamp window ends as its own unlock would end it (ending early only
    // makes reads check more), then both locks go, the read lock first.
    if (readTrustWindows_ > 0) {
        --readTrustWindows_;
        DiskPageManager()->EndStampTrust();
    }
    manager->UnlockTablePair(sessionId, ktlRead, type, *LocksFile);
}

void TKVXDiskTableData::UnlockReadAlone(int32_t sessionId) noexcept {
    try {
        UnlockTable(sessionId, ktlRead, true);
    } catch (...) {
        // Given back as far as it could be, as the unlock through the cursor would leave it.
    }
}

void TKVXDiskTableData::DeleteTable(TKVXCursor* cursor, bool ignoreOpenCursors) {
    TKVXTableDataLock lock(*this);
    StructureScope structure(*this);
    CheckWritable();
    TKVXTableData::DeleteTable(cursor, ignoreOpenCursors);
    TKVXDiskDatabaseData* db = DiskDatabase();
    CatalogGuard catalog(*db, true);
    FlagScope held(CatalogHeld, true);
    FlagScope exclusive(cursor->Exclusive, true);
    AddCursor(cursor);
    std::exception_ptr failure;
    try {
        DropAllIndexes(nullptr);
        if (BlobManager) BlobManager->DropStorage(SystemSession);
        DiskRecordManager()->DropStorage(SystemSession);
        UnlockTable(SessionOf(cursor), ktlExclusive, true);
        cursor->TableLockHeld = false;
        DropFiles();
    } catch (...) {
        failure = std::current_exception();
    }
    // Whatever happened after the open, the table leaves the catalogue.
    RemoveCursor(cursor);
    try {
        db->DeleteTableFromList(TableName);
        PageManager->Commit(SystemSession);
    } catch (...) {
        if (!failure) failure = std::current_exception();
        try {
            PageManager->PageManagerRollback(SystemSession);
        } catch (...) {
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void TKVXDiskTableData::EmptyTable(TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    StructureScope structure(*this);
    CheckWritable();
    FlagScope exclusive(cursor->Exclusive, true);
    AddCursor(cursor);
    const int32_t sessionId = SessionOf(cursor);
    try {
        TKVXTableData::EmptyTable(cursor);
        BlobManager->EmptyBlobs(sessionId);
        DiskRecordManager()->EmptyTable(sessionId);
        WriteHeader(sessionId);
        Commit(sessionId, InTransaction(cursor));
    } catch (...) {
        try {
            Rollback(sessionId, InTransaction(cursor));
        } catch (...) {
        }
        RemoveCursor(cursor);
        throw;
    }
    RemoveCursor(cursor);
}

void TKVXDiskTableData::RenameTable(const std::string& newName, TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    StructureScope structure(*this);
    CheckWritable();
    TKVXDiskDatabaseData* db = DiskDatabase();
    CatalogGuard catalog(*db, true);
    FlagScope held(CatalogHeld, true);
    FlagScope exclusive(cursor->Exclusive, true);
    AddCursor(cursor);
    RemoveCursor(cursor);
    try {
        db->RenameTableInList(TableName, newName);
        PageManager->Commit(SystemSession);
    } catch (...) {
        try {
            PageManager->PageManagerRollback(SystemSession);
        } catch (...) {
        }
        throw;
    }
    TableName = newName;
    db->NoteTableListChange();
}

void TKVXDiskTableData::RenameField(const std::string& oldName, const std::string& newName) {
    TKVXTableDataLock lock(*this);
    StructureScope structure(*this);
    CheckWritable();
    TKVXTableData::RenameField(oldName, newName);
    SaveMetadata(SystemSession);
    PageManager->Commit(SystemSession);
}

void TKVXDiskTableData::CreateIndex(TKVXIndexDef& definition, TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    StructureScope structure(*this);
    // Temporary indexes live in memory: a read-only database may have them.
    if (!definition.Temporary) CheckWritable();
    const int32_t sessionId = SessionOf(cursor);
    // Inside a transaction the new definitions are the session's alone until it commits.
    if (InTransaction(cursor)) DiskDatabase()->NoteUncommittedStructure(sessionId);
    TKVXTableData::CreateIndex(definition, cursor);
    SaveMetadata(sessionId);
    Commit(sessionId, InTransaction(cursor));
}

void TKVXDiskTableData::DropIndex(int32_t indexId, TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    StructureScope structure(*this);
    const int32_t position = IndexManager->IndexDefs.IndexOfId(indexId);
    const bool temporary = position != -1 && IndexManager->IndexDefs.Items(position)->Temporary;
    if (!temporary) CheckWritable();
    if (InTransaction(cursor)) DiskDatabase()->NoteUncommittedStructure(SessionOf(cursor));
    TKVXTableData::DropIndex(indexId, cursor);
    if (!cursor) return;
    const int32_t sessionId = SessionOf(cursor);
    if (!temporary) SaveMetadata(sessionId);
    Commit(sessionId, InTransaction(cursor));
}

// ---------------------------------------------------------------------------------------------
// Record numbers

int64_t TKVXDiskTableData::RecordNoLimit(int32_t sessionId) {
    TKVXDiskRecordManager* rm = DiskRecordManager();
    int32_t last = -1;
    if (!rm->PageIndex.LastPage(sessionId, last)) return 0;
    return (static_cast<int64_t>(last) + 1) * rm->SlotsPerPage;
}

int64_t TKVXDiskTableData::RecordIdToRecordNo(const KVXRecordId& id) {
    return static_cast<int64_t>(id.PageNo) * DiskRecordManager()->SlotsPerPage + id.Slot;
}

void TKVXDiskTableData::RecordNoToRecordId(KVXRecordId& id, int64_t number) {
    const int32_t slots = DiskRecordManager()->SlotsPerPage;
    id.PageNo = static_cast<int32_t>(number / slots);
    id.Slot = static_cast<uint16_t>(number % slots);
}

int64_t TKVXDiskTableData::LastAutoincValue(int32_t fieldNo, TKVXBaseSession* session) {
    if (!session) RaiseKVX(20333, "Pointer is nil");
    return FieldManager->GetSequenceLastValue(*session, fieldNo);
}

void TKVXDiskTableData::RefreshHeader(int32_t sessionId) {
    // A table that no cursor of the process has open has no counters to reload.
    if (Loaded() && !idle_) ReadHeader(sessionId);
}

// ---------------------------------------------------------------------------------------------
// Reads

template <class F>
auto TKVXDiskTableData::UnderReadLock(TKVXCursor* cursor, int32_t lockedCode, F body) -> decltype(body()) {
    TKVXTableDataLock lock(*this);
    const int32_t sessionId = SessionOf(cursor);
    const KVXReadLock readLock = BeginRead(sessionId);
    if (readLock == KVXReadLock::Refused) RaiseKVX(lockedCode, "Table is locked");
    const ReadLockRelease release{this, sessionId, readLock};
    const ReadScope scope(this, sessionId);
    // Within the process the counters follow the session that reads; other processes' changes
    // are read by the operations that need them.
    if (!DatabaseData->MultiUser)
        CatchUpHeader(sessionId);
    else
        TakeOwnHeader(sessionId);
    return body();
}

KVXRecordResult TKVXDiskTableData::GetRecord(TKVXCursor* cursor, KVXRecordMode mode) {
    TKVXTableDataLock lock(*this);
    const int32_t sessionId = SessionOf(cursor);
    // Under a lock the session already holds, a read takes no lock of its own.
    const KVXReadLock readLock = BeginRead(sessionId);
    if (readLock == KVXReadLock::Refused) return krrNoCurrent;
    const bool ownLock = readLock == KVXReadLock::Taken;
    KVXRecordResult result = krrNoCurrent;
    try {
        const ReadScope scope(this, sessionId);
        result = GetRecordLocked(cursor, mode, sessionId, readLock == KVXReadLock::Covered);
    } catch (...) {
        if (ownLock) UnlockTable(sessionId, ktlRead, true);
        if (readLock == KVXReadLock::Alone) EndAloneRead();
        throw;
    }
    if (ownLock) UnlockTable(sessionId, ktlRead, true);
    if (readLock == KVXReadLock::Alone) EndAloneRead();
    return result;
}

bool TKVXDiskTableData::FindByExpression(TKVXCursor* cursor, TKVXBaseExpression* expression) {
    return UnderReadLock(cursor, 20214, [&] { return TKVXTableData::FindByExpression(cursor, expression); });
}

// Inline in its two callers: every read of a record by a cursor passes through it.
[[gnu::always_inline]] inline KVXRecordResult TKVXDiskTableData::GetRecordLocked(TKVXCursor* cursor,
                                                                                 KVXRecordMode mode,
                                                                                 int32_t sessionId,
                                                                                 bool heldBefore) {
    if (DatabaseData->MultiUser) {
        // A record read by its ID needs no other process's counters, but the session's own: the
        // record manager takes a count of none for an empty table.
        if (mode != krmCurrent)
            ReadHeaderForStep(sessionId, heldBefore);
        else
            TakeOwnHeader(sessionId);
        IndexManagerRebuildStale(*IndexManager, cursor);
    } else if (CatchUpHeader(sessionId)) {
        IndexManagerRebuildStale(*IndexManager, cursor);
    }
    return TKVXTableData::GetRecord(cursor, mode);
}

int32_t TKVXDiskTableData::FoundRecordCopySize() const {
    return FieldManager ? FieldManager->MemRecordSize() : 0;
}

void TKVXDiskTableData::ReadHeaderForStep(int32_t sessionId, bool heldBefore) {
    TKVXDiskPageManager* pages = DiskPageManager();
    const uint64_t generation = pages->FileGeneration();
    const TKeptHeader& kept = keptHeader_;
    if (KeepHeaderUnderLock && heldBefore && kept.Session == sessionId && headerSession_ == sessionId &&
        kept.Generation == generation && kept.Writes == headerWrites_ && kept.Records == RecordManager.get() &&
        kept.Fields == FieldManager.get())
        return;
    ReadHeader(sessionId);
    // A file this process only reads is not looked at when a lock is granted: nothing is kept.
    if (heldBefore && !pages->IsReadOnly() && !pages->SessionHasChanges(sessionId))
        keptHeader_ = {sessionId, generation, headerWrites_, RecordManager.get(), FieldManager.get()};
    else
        keptHeader_ = TKeptHeader{};
}

bool TKVXDiskTableData::FindKey(TKVXCursor* cursor, KVXSearchOperator op) {
    return UnderReadLock(cursor, 20215, [&] { return TKVXTableData::FindKey(cursor, op); });
}

bool TKVXDiskTableData::FindKeyAndRead(TKVXCursor* cursor, KVXSearchOperator op, KVXRecordResult& read) {
    read = krrNoCurrent;
    return UnderReadLock(cursor, 20215, [&] {
        if (!TKVXTableData::FindKey(cursor, op)) return false;
        read = GetRecordLocked(cursor, krmCurrent, SessionOf(cursor));
        return true;
    });
}

void TKVXDiskTableData::GotoRecordNo(TKVXCursor* cursor, int64_t n) {
    UnderReadLock(cursor, 20216, [&] { TKVXTableData::GotoRecordNo(cursor, n); });
}

int64_t TKVXDiskTableData::GetRecordNo(TKVXCursor* cursor) {
    return UnderReadLock(cursor, 20217, [&] { return TKVXTableData::GetRecordNo(cursor); });
}

void TKVXDiskTableData::GetRecordAtPosition(TKVXCursor* cursor, int64_t n) {
    UnderReadLock(cursor, 20219, [&] { DiskRecordManager()->GotoRecordNo(SessionOf(cursor), n, cursor->CurrentRecordId); });
}

int64_t TKVXDiskTableData::GetPositionOfRecord(TKVXCursor* cursor) {
    return UnderReadLock(cursor, 20220,
                         [&] { return DiskRecordManager()->GetRecordNo(SessionOf(cursor), cursor->CurrentRecordId); });
}

int64_t TKVXDiskTableData::VisibleRecordCount(TKVXCursor* cursor) {
    if (!cursor->CursorIsRestricted() || !cursor->FilterBitmap) return GetRecordCount(cursor);
    return UnderReadLock(cursor, 20218, [&] {
        // The counters as the other processes left them: the bitmap's stamp then tells whether
        // their commits changed the table since the bitmap was built.
        if (CatchUpHeader(SessionOf(cursor))) IndexManagerRebuildStale(*IndexManager, cursor);
        return TKVXTableData::VisibleRecordCount(cursor);
    });
}

int64_t TKVXDiskTableData::GetRecordCount(TKVXCursor* cursor) {
    UnderReadLock(cursor, 20218, [&] { CatchUpHeader(SessionOf(cursor)); });
    return RecordManager->RecordCount;
}

// ---------------------------------------------------------------------------------------------
// BLOB values

void TKVXDiskTableData::FreeRecordBlobs(uint8_t* recordBuffer) {
    // Every step of a cursor asks; with no BLOB value cached at all no field has one to release.
    if (!BlobManager || BlobManager->CacheEntryCount() == 0) return;
    FreeBlobs(recordBuffer);
}

void TKVXDiskTableData::FreeFieldBlob(uint8_t* recordBuffer, int32_t fieldNo) {
    TKVXTableDataLock lock(*this);
    if (BlobManager && recordBuffer) BlobManager->FreeFieldCache(recordBuffer, fieldNo, false);
}

void TKVXDiskTableData::FreeBlobCache(uint8_t* recordBuffer) {
    TKVXTableDataLock lock(*this);
    // Every cursor step asks; a field whose value is not cached has nothing to release, so with
    // nothing cached at all the walk over the fields is left out.
    if (!BlobManager || !recordBuffer || BlobManager->CacheEntryCount() == 0) return;
    const TKVXFieldDefs& fields = FieldManager->FieldDefs;
    for (int32_t i = 0; i < fields.Count(); ++i)
        if (IsBlobBaseType(fields.Items(i)->BaseType)) BlobManager->FreeFieldCache(recordBuffer, i, true);
}

void TKVXDiskTableData::SaveBlobStream(TKVXCursor* cursor, int32_t fieldNo, TKVXStream* blobStream) {
    TKVXTableDataLock lock(*this);
    auto* stream = dynamic_cast<TKVXLocalBLOBStream*>(blobStream);
    if (!stream || !cursor || !cursor->CurrentRecord) RaiseKVX(20221, "Pointer is nil");
    // The stream is closed after this: its bytes move into the cache rather than being copied.
    BlobManager->CacheBlobStream(cursor->CurrentRecord, fieldNo, stream->Modified, stream->Compressed().Descriptor(),
                                 stream->Working(), true);
}

KVXBlobStreamDescriptor TKVXDiskTableData::BlobDescriptorOf(int32_t fieldNo) const {
    const TKVXFieldDefs& fields = FieldManager->FieldDefs;
    if (fieldNo < 0 || fieldNo >= fields.Count())
        RaiseKVX(10118, "Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, fields.Count()});
    const TKVXFieldDef* field = fields.Items(fieldNo);
    if (field->BlobBlockSize == 0) RaiseKVX(20149, "Stream block size = 0 is not allowed");
    KVXBlobStreamDescriptor descriptor;
    descriptor.Algorithm = field->BlobCompressionAlgorithm;
    descriptor.Level = field->BlobCompressionMode;
    descriptor.BlockSize = field->BlobBlockSize;
    return descriptor;
}

void TKVXDiskTableData::WriteBlobValue(TKVXCursor* cursor, int32_t fieldNo, const uint8_t* data, int32_t size) {
    TKVXTableDataLock lock(*this);
    KVXBlobStreamDescriptor descriptor = BlobDescriptorOf(fieldNo);
    if (!cursor || !cursor->CurrentRecord) RaiseKVX(20221, "Pointer is nil");
    try {
        // Stored as it is: the cache entry takes a copy of the bytes, as the streams below
        // would leave it.
        if (descriptor.Algorithm == caNone && descriptor.StartOffset == 0) {
            BlobManager->CachePlainValue(cursor->CurrentRecord, fieldNo, data, size);
            return;
        }
        // The compressed stream refers to the working one: declared after it, it goes first.
        TKVXTemporaryStream working(TempsInMemory);
        TKVXCompressedBLOBStream compressed(working, true, descriptor);
        if (size > 0) StreamWriteExact(data, size, compressed, 20163);
        // The working stream's bytes move into the cache rather than being copied.
        BlobManager->CacheBlobStream(cursor->CurrentRecord, fieldNo, true, compressed.Descriptor(), working, true);
    } catch (...) {
        FreeFieldBlob(cursor->CurrentRecord, fieldNo);
        throw;
    }
}

bool TKVXDiskTableData::ReadWholePlainBlob(TKVXCursor* cursor, int32_t fieldNo, std::vector<uint8_t>& out) {
    if (CopyReadBlobs || !cursor || !cursor->CurrentRecord) return false;
    TKVXTableDataLock lock(*this);
    KVXBlobStreamDescriptor descriptor = BlobDescriptorOf(fieldNo);
    if (descriptor.Algorithm != caNone || descriptor.StartOffset != 0) return false;
    out.clear();
    if (!BlobManager->AppendLargeValue(SessionOf(cursor), cursor->CurrentRecord, fieldNo, out, descriptor))
        return false;
    // The plain value is the stored bytes' first PlainSize (all of them, as stored).
    out.resize(static_cast<size_t>(descriptor.PlainSize));
    return true;
}

TKVXStream* TKVXDiskTableData::OpenBlobStream(TKVXCursor* cursor, bool /*newValue*/, int32_t fieldNo,
                                              uint8_t openMode) {
    TKVXTableDataLock lock(*this);
    KVXBlobStreamDescriptor descriptor = BlobDescriptorOf(fieldNo);
    std::unique_ptr<TKVXStream> working;
    std::unique_ptr<TKVXCompressedBLOBStream> compressed;
    uint8_t* record = cursor ? cursor->CurrentRecord : nullptr;
    if (openMode == 0 || !record || RecordFieldIsNull(record, fieldNo)) {
        working = std::make_unique<TKVXTemporaryStream>(TempsInMemory);
        compressed = std::make_unique<TKVXCompressedBLOBStream>(*working, true, descriptor);
    } else {
        try {
            // A stream that only reads works on the stored bytes as they were loaded, and the
            // cache keeps no copy of them; the value written or cached before is copied.
            if (openMode == TKVXLocalBLOBStream::kOpenRead && !CopyReadBlobs)
                working = BlobManager->LoadValueStream(SessionOf(cursor), record, fieldNo, descriptor);
            if (!working) {
                working = std::make_unique<TKVXTemporaryStream>(TempsInMemory);
                BlobManager->ReadBlobIntoStream(SessionOf(cursor), record, *working, descriptor, fieldNo);
            }
            working->SetPosition(0);
            if (descriptor.PlainSize < 0) RaiseKVX(20248, "Invalid blob field size");
            compressed = std::make_unique<TKVXCompressedBLOBStream>(*working, false, descriptor);
        } catch (...) {
            BlobManager->FreeFieldCache(record, fieldNo, true);
            throw;
        }
    }
    return new TKVXLocalBLOBStream(std::move(working), std::move(compressed), fieldNo, openMode, cursor);
}

// ---------------------------------------------------------------------------------------------
// Record changes

void TKVXDiskTableData::PrepareChange(TKVXCursor* cursor, const uint8_t* record) {
    const int32_t sessionId = SessionOf(cursor);
    // Counters an insert read a moment ago under its lock are as current as a new read.
    if (!TakeInsertHeader(sessionId) && !CatchUpHeader(sessionId)) return;
    // The counters just read must not fall behind values the record already carries.
    if (record && cursor->Session) {
        // Raising a counter changes no definition: the count is read once, not per field.
        const TKVXFieldDefs& fields = FieldManager->FieldDefs;
        const int32_t count = fields.Count();
        for (int32_t i = 0; i < count; ++i) {
            const TKVXFieldDef* field = fields.Items(i);
            if (!IsAutoincFieldType(field->FieldType) || RecordFieldIsNull(record, i)) continue;
            FieldManager->FieldManagerRaiseAutoinc(*cursor->Session, i, ReadAutoincValue(record + field->MemOffset, *field));
        }
    }
    IndexManagerRebuildStale(*IndexManager, cursor);
}

void TKVXDiskTableData::AbandonChange(TKVXCursor* cursor, std::vector<KVXBlobSavedField>& undo) noexcept {
    // A rollback must find no page held.
    if (IndexManager) IndexManager->ReleaseInsertHints();
    try {
        if (BlobManager && cursor->CurrentRecord) BlobManager->FinishSave(cursor->CurrentRecord, undo, false);
    } catch (...) {
    }
    const int32_t sessionId = cursor->Session ? cursor->Session->SessionId : -1;
    try {
        if (InTransaction(cursor)) {
            // The transaction's earlier changes share the session's pages with this one: the
            // whole transaction goes, and the session leaves it.
            cursor->Session->Rollback();
            if (LastError.empty()) LastError = "The transaction was rolled back";
            LastError += " (transaction rolled back, native " + std::to_string(kKVXErrTransactionRolledBack) + ")";
        } else {
            PageManager->PageManagerRollback(sessionId);
            if (TemporaryPageManager) TemporaryPageManager->PageManagerRollback(sessionId);
            for (int32_t i = 0; i < DatabaseData->TableDataCount(); ++i)
                DatabaseData->TableDataItems(i)->RefreshHeader(sessionId);
        }
    } catch (...) {
    }
}

void TKVXDiskTableData::FinishChange(TKVXCursor* cursor, std::vector<KVXBlobSavedField>& undo) {
    if (!cursor->DeferredCommit) {
        const int32_t sessionId = SessionOf(cursor);
        try {
            Commit(sessionId, InTransaction(cursor));
        } catch (...) {
            std::string why = "The commit failed";
            try {
                throw;
            } catch (const std::exception& e) {
                why = e.what();
            } catch (...) {
            }
            // Outside a transaction the change's locks end with it: kept in the session's pages
            // for a later commit, it would write over what other sessions commit in between. A
            // commit that failed before it wrote to the file leaves nothing to keep it for.
            const bool keep = PageManager->SessionHasChanges(sessionId) &&
                              (InTransaction(cursor) || DiskPageManager()->CommitWroteFile());
            if (keep) {
                // The change is whole in the session's pages, but a commit that failed part-way
                // may already have handed freed pages back: dropping the pages now could leave
                // records naming free pages. They stay, for the session's next commit to write.
                LastError = why + " (the change is kept for the next commit)";
                try {
                    BlobManager->FinishSave(cursor->CurrentRecord, undo, true);
                } catch (...) {
                }
            } else {
                // The journal gave the file back what it held before, and the session's pages
                // went with it, or the commit never wrote: the change is undone as a change that
                // failed before its commit is, counters and the record buffer's values included.
                LastError = why + " (the change was undone)";
                AbandonChange(cursor, undo);
            }
            throw;
        }
    }
    // A change that replaced no BLOB value has nothing for the BLOB manager to finish.
    if (!undo.empty()) BlobManager->FinishSave(cursor->CurrentRecord, undo, true);
}

void TKVXDiskTableData::UpdateFilterBitmap(TKVXCursor* cursor, bool present) {
    TKVXRecordBitmap* bitmap = cursor->FilterBitmap.get();
    if (!bitmap || !bitmap->Complete) return;
    if (bitmap->IndexPositionMode) {
        // Index positions move with every change: the bitmap is built again when next needed.
        bitmap->RecordBitmapReset();
        return;
    }
    if (present && RecordVisible(cursor))
        bitmap->RecordBitmapSet(cursor->CurrentRecordId);
    else
        bitmap->RecordBitmapClear(cursor->CurrentRecordId);
}

bool TKVXDiskTableData::InsertRecord(TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    if (!RecordManager) RaiseKVX(20135, "Nil pointer occured");
    if (!cursor || !cursor->CurrentRecord) RaiseKVX(20136, "Nil pointer occured");
    CheckWritable();
    LastError.clear();
    const int32_t sessionId = SessionOf(cursor);
    uint8_t* record = cursor->CurrentRecord;
    std::vector<KVXBlobSavedField> undo;
    undo.swap(spareUndo_);
    try {
        PrepareChange(cursor, record);
        BlobManager->SaveRecordBlobs(sessionId, record, &undo);
        KVXRecordId id;
        if (!RecordManager->InsertRecord(sessionId, record, id)) {
            LastError = DiskRecordManager()->LastInsertError;
            AbandonChange(cursor, undo);
            return false;
        }
        cursor->CurrentRecordId = id;
        UpdateFilterBitmap(cursor, true);
        IndexManager->InsertRecord(cursor);
        // Whatever a check left and the insert did not take goes before the commit.
        IndexManager->ReleaseInsertHints();
        cursor->Bof = false;
        cursor->Eof = false;
        WriteChangeHeader(cursor, sessionId);
    } catch (const std::exception& e) {
        LastError = e.what();
        AbandonChange(cursor, undo);
        throw;
    } catch (...) {
        AbandonChange(cursor, undo);
        throw;
    }
    FinishChange(cursor, undo);
    undo.clear();
    spareUndo_.swap(undo);
    return true;
}

KVXBlock TKVXDiskTableData::TakeRecordBlock() {
    const int32_t size = std::max(MemRecordSize(), 1) + TKVXCursor::kRecordTrailerSize;
    if (ReadStoredRecordAgain || !spareRecord_ || spareRecordSize_ != size) return MakeKVXBlock(size, true);
    KVXBlock block = std::move(spareRecord_);
    std::memset(block.get(), 0, static_cast<size_t>(size));
    return block;
}

void TKVXDiskTableData::GiveRecordBlock(KVXBlock block) noexcept {
    if (!block || ReadStoredRecordAgain) return;
    spareRecord_ = std::move(block);
    spareRecordSize_ = std::max(MemRecordSize(), 1) + TKVXCursor::kRecordTrailerSize;
}

bool TKVXDiskTableData::UpdateRecord(TKVXCursor* cursor) { return UpdateRecord(cursor, nullptr); }

bool TKVXDiskTableData::UpdateRecord(TKVXCursor* cursor, uint8_t* given) {
    TKVXTableDataLock lock(*this);
    if (!RecordManager) RaiseKVX(20138, "Nil pointer occured");
    if (!cursor || !cursor->CurrentRecord) RaiseKVX(20139, "Nil pointer occured");
    CheckWritable();
    LastError.clear();
    const int32_t sessionId = SessionOf(cursor);
    uint8_t* record = cursor->CurrentRecord;
    std::vector<KVXBlobSavedField> undo;
    undo.swap(spareUndo_);
    // The record as it is stored: the index entries to move are found by its keys. The caller's
    // copy, read under the locks this change runs under, is that record: nothing can change it
    // in between.
    if (ReadStoredRecordAgain) given = nullptr;
    TRecordBlock storedHere{*this, given ? KVXBlock() : TakeRecordBlock()};
    uint8_t* const stored = given ? given : storedHere.Block.get();
    uint8_t* savedOld = cursor->OldRecord;
    try {
        PrepareChange(cursor, record);
        if (!given && !ReadCurrent(sessionId, cursor->CurrentRecordId, stored)) {
            LastError = "Record not found";
            return false;
        }
        cursor->OldRecord = stored;
        IndexManager->UpdateRecord(cursor);
        cursor->OldRecord = savedOld;
        BlobManager->SaveRecordBlobs(sessionId, record, &undo);
        if (!RecordManager->UpdateRecord(sessionId, record, cursor->CurrentRecordId)) {
            LastError = "Record not found";
            AbandonChange(cursor, undo);
            return false;
        }
        UpdateFilterBitmap(cursor, true);
        WriteChangeHeader(cursor, sessionId);
    } catch (const std::exception& e) {
        cursor->OldRecord = savedOld;
        LastError = e.what();
        AbandonChange(cursor, undo);
        throw;
    } catch (...) {
        cursor->OldRecord = savedOld;
        AbandonChange(cursor, undo);
        throw;
    }
    FinishChange(cursor, undo);
    undo.clear();
    spareUndo_.swap(undo);
    return true;
}

bool TKVXDiskTableData::DeleteRecord(TKVXCursor* cursor) { return DeleteRecord(cursor, nullptr); }

bool TKVXDiskTableData::DeleteRecord(TKVXCursor* cursor, uint8_t* stored) {
    TKVXTableDataLock lock(*this);
    if (!RecordManager) RaiseKVX(20137, "Nil pointer occured");
    if (!cursor || !cursor->CurrentRecord) RaiseKVX(20137, "Nil pointer occured");
    CheckWritable();
    LastError.clear();
    const int32_t sessionId = SessionOf(cursor);
    PrepareChange(cursor, nullptr);
    const KVXRecordId id = cursor->CurrentRecordId;
    TRecordBlock storedHere{*this, KVXBlock()};
    if (!stored) {
        storedHere.Block = TakeRecordBlock();
        stored = storedHere.Block.get();
        if (!ReadCurrent(sessionId, id, stored)) {
            LastError = "Record not found";
            return false;
        }
    }

    // Where the cursor goes afterwards: the next record, else the prior one, else before the first.
    // A cursor that stands on a record in the order of one of the table's indexes, with nothing
    // hiding records from it, learns its neighbour from the search that removes the record's
    // entry from that index. Any other cursor steps from the record before it goes. A cursor
    // its caller places again itself goes before the first record.
    const bool place = cursor->PlaceAfterDelete || ReadStoredRecordAgain;
    const bool neighbourFromIndex = place && cursor->IndexId != -1 && !cursor->Bof && !cursor->Eof &&
                                    !cursor->CursorIsRestricted() &&
                                    IndexManager->IndexDefs.IndexOfId(cursor->IndexId) != -1;
    bool haveNeighbour = false;
    KVXRecordId neighbour;
    if (place && !neighbourFromIndex) {
        // The stored record is read: the spare block, if any, is free for the step.
        const TRecordBlock scratch{*this, TakeRecordBlock()};
        uint8_t* savedBuffer = cursor->CurrentRecord;
        const bool savedBof = cursor->Bof, savedEof = cursor->Eof;
        cursor->CurrentRecord = scratch.Block.get();
        try {
            cursor->Bof = false;
            cursor->Eof = false;
            if (TKVXTableData::GetRecord(cursor, krmNext) == krrFound) {
                haveNeighbour = true;
            } else {
                cursor->CurrentRecordId = id;
                cursor->Bof = false;
                cursor->Eof = false;
                haveNeighbour = TKVXTableData::GetRecord(cursor, krmPrior) == krrFound;
            }
            neighbour = cursor->CurrentRecordId;
        } catch (...) {
            cursor->CurrentRecord = savedBuffer;
            cursor->CurrentRecordId = id;
            cursor->Bof = savedBof;
            cursor->Eof = savedEof;
            throw;
        }
        cursor->CurrentRecord = savedBuffer;
        cursor->CurrentRecordId = id;
        cursor->Bof = savedBof;
        cursor->Eof = savedEof;
    }

    std::vector<KVXBlobSavedField> none;
    // The stored record the caller gave in the cursor's own buffer: the freeing of the buffer's
    // cached BLOB values clears their links there, so its BLOB references are copied aside first,
    // as a caller's own copy would hold them (a table without BLOB fields needs no copy).
    const bool givenInBuffer = stored == cursor->CurrentRecord;
    TRecordBlock storedCopy{*this, KVXBlock()};
    try {
        // Asked as freeing the buffer's values asks it first (with its error for a BLOB field
        // without a block size): a table without BLOB fields has no value to free.
        const bool blobs = KVXDeleteAsksBlobsAlways || !FieldManager || FieldManager->FieldManagerCheckBlobs();
        if (blobs && givenInBuffer) {
            storedCopy.Block = TakeRecordBlock();
            std::memcpy(storedCopy.Block.get(), stored, static_cast<size_t>(FieldManager->MemRecordSize()));
            stored = storedCopy.Block.get();
        }
        if (blobs) FreeBlobs(cursor->CurrentRecord);
        // The index entries are found by the stored record, which the index manager would read
        // into the cursor's buffer: a record the caller read under this change's locks goes
        // there as it is, before the BLOB references in it are cleared (given there, and with
        // no value freed, it is there already).
        const bool storedInBuffer = !storedHere.Block && !ReadStoredRecordAgain;
        if (storedInBuffer && stored != cursor->CurrentRecord)
            std::memcpy(cursor->CurrentRecord, stored, static_cast<size_t>(FieldManager->MemRecordSize()));
        // The stored references, not the buffer's, name the values to free.
        if (blobs) BlobManager->DeleteRecordBlobs(sessionId, stored, InTransaction(cursor));
        if (neighbourFromIndex)
            haveNeighbour = IndexManager->DeleteRecord(cursor, cursor->IndexId, neighbour, storedInBuffer);
        else
            IndexManager->DeleteRecord(cursor, storedInBuffer);
        // Pages held from one delete to the next wait for a commit that comes later, as the
        // header's page does.
        const bool holdPages = InTransaction(cursor) || cursor->DeferredCommit;
        if (!DiskRecordManager()->DeleteRecord(sessionId, id, holdPages)) {
            LastError = "Record not found";
            AbandonChange(cursor, none);
            return false;
        }
        WriteChangeHeader(cursor, sessionId);
    } catch (const std::exception& e) {
        LastError = e.what();
        AbandonChange(cursor, none);
        throw;
    } catch (...) {
        AbandonChange(cursor, none);
        throw;
    }
    UpdateFilterBitmap(cursor, false);
    // Placed before the commit: a commit that fails still leaves the record gone from the pages.
    if (haveNeighbour) {
        cursor->CurrentRecordId = neighbour;
        cursor->Bof = false;
        cursor->Eof = false;
    } else {
        cursor->Bof = true;
        cursor->Eof = false;
    }
    FinishChange(cursor, none);
    return true;
}

// ---------------------------------------------------------------------------------------------

void InstallDiskTableStorage(TKVXDiskDatabaseData& databaseData) {
    databaseData.TableDataFactory = [](TKVXDiskDatabaseData& db, TKVXCursor*, const std::string& tableName) {
        return static_cast<TKVXTableDataLink*>(new TKVXDiskTableData(&db, tableName));
    };
}
