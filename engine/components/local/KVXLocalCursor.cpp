// The local cursor: opening and closing, table operations, reading, record changes with the
// multi-user protocol, temporary indexes, filters and searches, BLOB streams.
#include "engine/components/local/KVXLocalCursor.h"

#include "engine/components/local/KVXKeptReopen.h"
#include "engine/components/local/KVXLocalSession.h"
#include "engine/sql/expr/KVXExpression.h"
#include "engine/sql/plan/KVXDefinitionsProof.h"
#include "engine/sql/plan/KVXKeptReadLock.h"
#include "engine/sql/plan/KVXPendingFill.h"
#include "engine/sql/statements/KVXKeptRerun.h"
#include "engine/storage/base/KVXEndian.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/dbdata/KVXBaseEngineDatabase.h"
#include "engine/storage/dbdata/KVXDiskEngineData.h"
#include "engine/storage/disktable/KVXDiskEngineTable.h"
#include "engine/storage/index/KVXBTreeIndex.h"
#include "engine/storage/tabledata/KVXBaseEngineConstraints.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "engine/storage/tables/KVXOpenKeptCursors.h"
#include "engine/storage/tempmem/KVXMemEngineBlobStream.h"
#include "engine/storage/tempmem/KVXTempEngine.h"
#include "platform/fw/SameBytes.h"
#include "platform/fw/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <type_traits>
#include <typeinfo>

namespace {

// KVXRecordId::Encode where a result row is written or read at every statement.
[[gnu::always_inline]] inline void PutRecordId(const KVXRecordId& id, uint8_t* p) {
    kvxle::PutI32(p, id.PageNo);
    kvxle::PutU16(p + 4, id.Slot);
}

// Tries and delays of the protocol (milliseconds).
constexpr int32_t kEditTries = 900;
constexpr int32_t kEditDelay = 100;
constexpr int32_t kPostTries = 2250;
constexpr int32_t kPostDelay = 40;
constexpr int32_t kDeleteTries = 900;
constexpr int32_t kDeleteDelay = 100;
constexpr int32_t kRecordTries = 15;
constexpr int32_t kRecordDelay = 100;
constexpr int32_t kReadLockTries = 2250;
constexpr int32_t kReadLockDelay = 40;

// The session as a local session, nil when it is none; asked at every open and close, so the
// exact type is tested first and a cast made only for what may derive from it.
TKVXLocalSession* AsLocalSession(TKVXBaseSession* session) {
    if (session && typeid(*session) == typeid(TKVXLocalSession)) return static_cast<TKVXLocalSession*>(session);
    return dynamic_cast<TKVXLocalSession*>(session);
}

// Two definitions keys equal part for part, compared in place at every kept reopen (the
// member-wise comparison is a call). A key has no padding, so its bytes are its parts.
static_assert(std::has_unique_object_representations_v<TKVXDefinitionsKey>);
inline bool SameKeys(const TKVXDefinitionsKey& a, const TKVXDefinitionsKey& b) {
    return std::memcmp(&a, &b, sizeof(TKVXDefinitionsKey)) == 0;
}

} // namespace

TKVXLocalCursor::TKVXLocalCursor() { PositionCache = std::make_shared<TKVXIndexPositionCache>(); }

TKVXLocalCursor::~TKVXLocalCursor() {
    try {
        CloseTable();
    } catch (...) {
    }
    FreeScratch();
    FreeKeptRecords();
    for (uint8_t* lent : lentRecords_) {
        if (!lent || (CurrentRecord != lent && OldRecord != lent)) continue;
        if (CurrentRecord == lent) CurrentRecord = nullptr;
        if (OldRecord == lent) OldRecord = nullptr;
        EngineMemoryManager().FreeNoThrow(lent);
    }
}

// ---- helpers --------------------------------------------------------------------------------

namespace {

// Results of the process written in part (KVXPendingFill.h) are written whole before a table is
// opened, closed, locked, changed or restructured through any cursor: the change never shows in
// them, and the lock never waits on their read locks.
inline void CompletePendingResults() {
    if (KVXPendingFills::Any()) KVXPendingFills::CompleteAll();
}

// A cursor on a result written in part needs its rest for anything but reading a row written.
inline void CompletePendingRows(const TKVXCursor* cursor) {
    if (KVXPendingFills::Any()) KVXPendingFills::CompleteFor(cursor);
}

// The cursor whose step forward is being read past the rows written, on this thread.
thread_local const TKVXCursor* readingPast = nullptr;

// A step forward on a result written in part: read among the rows written, and where none is
// left, the rest written and the step taken again from where it started. Nil (`handled` false)
// where the cursor's result is written whole or the step is already being read so.
template <typename Read> KVXRecordResult ReadPastWritten(TKVXCursor& cursor, bool& handled, Read read) {
    handled = false;
    if (readingPast == &cursor || !KVXPendingFills::PendingFor(&cursor)) return krrNoNext;
    handled = true;
    struct TGuard {
        explicit TGuard(const TKVXCursor* c) { readingPast = c; }
        ~TGuard() { readingPast = nullptr; }
    } guard(&cursor);
    const bool bof = cursor.Bof, eof = cursor.Eof;
    const KVXRecordId at = cursor.CurrentRecordId;
    const KVXRecordResult result = read();
    if (result == krrFound || !KVXPendingFills::PendingFor(&cursor)) return result;
    cursor.Bof = bof;
    cursor.Eof = eof;
    cursor.CurrentRecordId = at;
    KVXPendingFills::CompleteFor(&cursor);
    return read();
}

} // namespace

TKVXLocalSession& TKVXLocalCursor::LocalSession() const {
    auto* session = AsLocalSession(Session);
    if (!session) RaiseKVX(20221, "Pointer is nil");
    return *session;
}

TKVXDatabaseData& TKVXLocalCursor::SessionDatabase() const {
    // Asked at every open: the session's type is tested here, without a call for it.
    auto* session = AsLocalSession(Session);
    if (!session || !session->DatabaseData) RaiseKVX(20221, "Pointer is nil");
    return *session->DatabaseData;
}

TKVXDiskTableData* TKVXLocalCursor::FindDiskTable() const {
    // Exact type tests first (neither class is derived from), casts for anything else.
    disk_ = TableData && typeid(*TableData) == typeid(TKVXDiskTableData) ? static_cast<TKVXDiskTableData*>(TableData)
                                                                         : dynamic_cast<TKVXDiskTableData*>(TableData);
    TKVXDatabaseData* db = disk_ ? disk_->DatabaseData : nullptr;
    diskDatabase_ = db && typeid(*db) == typeid(TKVXDiskDatabaseData) ? static_cast<TKVXDiskDatabaseData*>(db)
                                                                      : dynamic_cast<TKVXDiskDatabaseData*>(db);
    diskFor_ = TableData;
    return disk_;
}

bool TKVXLocalCursor::Shared() const { return Session && Session->MultiUser && DiskTable() != nullptr; }

bool TKVXLocalCursor::InTransaction() const { return Session && Session->InTransaction; }

bool TKVXLocalCursor::FileHadAlone() const {
    const TKVXDiskTableData* disk = DiskTable();
    return disk && !Shared() && disk->DiskPageManager() && disk->DiskPageManager()->SoleWriter();
}

int32_t TKVXLocalCursor::SessionNo() const { return Session ? Session->SessionId : -1; }

void TKVXLocalCursor::EnsureScratch() {
    if (scratch_) return;
    scratch_ = NewRecordBuffer();
    scratchSize_ = RecordBufferSize;
}

void TKVXLocalCursor::FreeScratch() noexcept {
    if (scratch_) EngineMemoryManager().FreeNoThrow(scratch_);
    scratch_ = nullptr;
    if (stored_) EngineMemoryManager().FreeNoThrow(stored_);
    stored_ = nullptr;
    editAsRead_.Buffer = nullptr;
    scratchSize_ = 0;
}

uint8_t* TKVXLocalCursor::KeepStoredRecord() {
    if (!DiskTable() || TKVXDiskTableData::ReadStoredRecordAgain) return nullptr;
    if (!stored_) {
        stored_ = NewRecordBuffer();
        scratchSize_ = RecordBufferSize;
    }
    std::memcpy(stored_, CurrentRecord, static_cast<size_t>(RecordBufferSize));
    return stored_;
}

bool TKVXLocalCursor::ReadCurrentAgain() { return GetRecord(krmCurrent) == krrFound; }

void TKVXLocalCursor::NoteRowAsRead() {
    // Noted at every read of a walk: the few counters only. Whether the file has other writers
    // is asked when the proof is used: it is settled when the file opens, for as long as it is
    // open, and every close of the cursor drops the proof.
    const TKVXDiskTableData* disk = DiskTable();
    if (!disk || !disk->PageManager) return;
    const TKVXPageManager* pages = disk->PageManager;
    rowAsRead_ = {CurrentRecord, TableData, CurrentRecordId, TKVXDiskRecordManager::RecordWrites(),
                  pages->CommitCount(), pages->RollbackCount()};
}

bool TKVXLocalCursor::StoredStillAsRead(const TRowAsRead& row) const {
    if (!row.Buffer || ReadRowAgainBeforeChange || TKVXDiskTableData::ReadStoredRecordAgain || row.Table != TableData ||
        !CurrentRecord)
        return false;
    const TKVXDiskTableData* disk = DiskTable();
    if (!disk || !disk->PageManager) return false;
    const TKVXDiskPageManager* pages = disk->DiskPageManager();
    return pages->SoleWriter() && row.Writes == TKVXDiskRecordManager::RecordWrites() &&
           row.Commits == pages->CommitCount() && row.Rollbacks == pages->RollbackCount() &&
           row.Id == KVXRecordId::Decode(CurrentRecord + BookmarkOffset) && !CursorIsRestricted();
}

int32_t TKVXLocalCursor::TableFieldOf(int32_t visibleFieldNo, int32_t rangeCode, int32_t nilCode) const {
    const int32_t count = VisibleFieldDefs ? VisibleFieldDefs->Count() : 0;
    if (visibleFieldNo < 0 || visibleFieldNo >= count)
        RaiseKVX(rangeCode, "Invalid field number - FieldNo = %d, FieldCount = %d", {visibleFieldNo, count});
    if (!TableData) RaiseKVX(nilCode, "Nil pointer occured");
    return VisibleFieldDefs->Items(visibleFieldNo)->TableFieldNo;
}

// ---- opening and closing --------------------------------------------------------------------

namespace {
void FollowIndexDefinitions(TKVXIndexDefs& mine, const TKVXIndexDefs& live);
bool TakeOffOpenKeptList(TKVXLocalCursor* cursor, bool counted) noexcept;
} // namespace

void TKVXLocalCursor::Attach(TKVXTableData* tableData) {
    Touch();
    if (KVXOpenTakesReadLockFor == this) [[unlikely]]
        AddTakingReadLock(tableData);
    else
        tableData->AddCursor(this);
    ForgetDiskTable();
    gatherFor_ = nullptr;
    gather_ = nullptr;
    TableData = tableData;
    DatabaseData = tableData->DatabaseData;
    // A disk table's database is neither "TEMP" nor "MEMORY" (worked out once per table data).
    const bool disk = DiskTable() != nullptr;
    Temporary = !disk && dynamic_cast<TKVXTemporaryDatabaseData*>(DatabaseData) != nullptr;
    InMemory = !Temporary && !disk;
    try {
        Bof = true;
        Eof = false;
        // The copies this cursor kept at its last close to keep, its table data's definitions
        // key worked out under the table list stamp that still holds (DefinitionsKey would answer
        // from it) and equal to the key the copies were kept under, the record sizes worked out
        // under that key, and the shown fields left as loaded: TakeKeptDefinitions would take the
        // copies where they are and LoadFieldDefs would keep them, the sizes and the shown fields.
        // Not for copies proven by a renewal, nor for shown fields of the caller's.
        const auto reopenInOneStep = [this]() {
            const TKVXTableData* table = TableData;
            if (!KVXKeptReopenInOneStep || !ownDefinitions_ || !CheapReopen || !ReuseDefinitions || !StampedLookUps ||
                !NoteLoadedState || !TKVXDiskDatabaseData::TrustKnownTableState || KeepVisibleFields || provenFor_ ||
                !sizesKnown_ || !FieldDefs || !IndexDefs || !ConstraintDefs || !VisibleFieldDefs ||
                keyFor_ != table || keyChanges_ != table->DatabaseData->TableListChanges() ||
                !SameKeys(stampedKey_, defsKey_) || !SameKeys(sizesKey_, defsKey_))
                return false;
            // TakeKeptDefinitions' part.
            ++StampedAnswers;
            ownDefinitions_ = false;
            FollowIndexDefinitions(*IndexDefs, TableData->IndexManager->IndexDefs);
            // LoadFieldDefs' part: the copies current under the key, sizes and shown fields as noted.
            keyJustTaken_ = false;
            visibleTakenAsLoaded_ = false;
            SetRecordSizes(sizesData_, sizesFirstField_);
            NoteShownAsLoaded();
            defsKeyed_ = true;
            if (scratchSize_ != RecordBufferSize) {
                if (scratch_ || stored_)
                    FreeScratch();
                else
                    editAsRead_.Buffer = nullptr;
            }
            ++KVXKeptReopensInOneStep;
            return true;
        };
        if (reopenInOneStep()) {
            // As the take-back and load below leave them (see KVXKeptReopen.h).
            if (!blobOwners_.empty() || !BlobStreams.empty()) DropBlobEntries();
        } else {
            if (!TakeKeptDefinitions()) {
                IndexDefs = std::make_unique<TKVXIndexDefs>();
                IndexDefs->Assign(TableData->IndexManager->IndexDefs);
            } else {
                // Worked out just now, under the same locks: the load below need not again.
                keyJustTaken_ = CheapReopen;
            }
            // Asked here first: mostly there is nothing to drop, and the call costs more than the look.
            if (!blobOwners_.empty() || !BlobStreams.empty()) DropBlobEntries();
            LoadFieldDefs();
        }
        if (keptBitmap_ && CheapReopen) {
            // As a new bitmap is: empty, incomplete, of this table.
            FilterBitmap = std::move(keptBitmap_);
            FilterBitmap->TableData = TableData;
            FilterBitmap->Complete = false;
            FilterBitmap->IndexPositionMode = false;
            FilterBitmap->Stamp = -1;
            // Mostly a point statement's bitmap never took a bit: then there is nothing to free,
            // and the memory manager's call would only find a nil block.
            const TKVXBitsArray& bits = FilterBitmap->Bits;
            if (bits.Bits() || bits.BitCount() != 0 || bits.SetBitCount() != 0)
                FilterBitmap->Bits.BitsArraySetSize(0);
        } else {
            FilterBitmap = std::make_unique<TKVXRecordBitmap>(TableData);
        }
        if (keptRecords_[0]) TakeKeptRecords();
    } catch (...) {
        // A read lock taken with the open goes before the table lock, as the statement's unlock
        // would give it back.
        if (readTakenWithOpen_) {
            readTakenWithOpen_ = false;
            if (readLocks_ > 0) {
                try {
                    UnlockTable(ktlRead, true);
                } catch (...) {
                }
            }
        }
        CloseTable();
        throw;
    }
    TableOpen = true;
    if (readTakenWithOpen_) [[unlikely]] {
        readTakenWithOpen_ = false;
        KVXReadLockTakenWithOpen = this;
        ++KVXReadLocksTakenWithOpen;
    }
}

void TKVXLocalCursor::AddTakingReadLock(TKVXTableData* tableData) {
    KVXOpenTakesReadLockFor = nullptr;
    if (typeid(*tableData) != typeid(TKVXDiskTableData)) {
        tableData->AddCursor(this);
        return;
    }
    // Counted as LockTable counts a read lock it took.
    readTakenWithOpen_ = static_cast<TKVXDiskTableData*>(tableData)->AddCursorWithReadLock(this);
    if (readTakenWithOpen_) CountReadLockTaken();
}

void TKVXLocalCursor::OpenTable(TKVXFieldDefs*, TKVXIndexDefs*, TKVXConstraintDefs*) {
    Touch();
    if (TableOpen) return;
    CompletePendingResults();
    TKVXDatabaseData& db = SessionDatabase();
    TKVXDatabaseDataLock lock(db);
    // An exclusive open, or one of another session, finds the table as the statements keeping
    // cursors open on it would have left it closed. An open of the same session meets them as it
    // meets every other cursor open on the table.
    KVXCloseOpenKept(db, -1, TableName, Exclusive || !Session ? -1 : Session->SessionId);
    // The table data this name found at an earlier open, under the stamp that still holds: no
    // table data has been made, freed or renamed since, so the look-up would find it again.
    const uint64_t changes = db.TableListChanges();
    TKVXTableData* tableData = nullptr;
    bool stamped = false;
    if (StampedLookUps && found_ && foundChanges_ == changes && fw::SameBytes(foundName_, TableName)) {
        tableData = found_;
        stamped = true;
        ++StampedAnswers;
    } else {
        TKVXTableDataLink* link = db.FindTableData(TableName);
        if (!link && dynamic_cast<TKVXDiskDatabaseData*>(&db)) link = db.CreateTableData(this, TableName);
        tableData = link && typeid(*link) == typeid(TKVXDiskTableData) ? static_cast<TKVXDiskTableData*>(link)
                                                                       : dynamic_cast<TKVXTableData*>(link);
    }
    if (!tableData) RaiseKVX(10028, "Table not found, table name = %s", {TableName});
    try {
        Attach(tableData);
        // Only a disk table data: its database data alone moves the stamp on every change of
        // the names its list holds.
        if (!stamped && typeid(*tableData) == typeid(TKVXDiskTableData) && db.TableListChanges() == changes) {
            found_ = tableData;
            foundChanges_ = changes;
            foundName_ = TableName;
        }
    } catch (...) {
        // A disk table data nobody else uses goes (its files closed).
        if (auto* disk = dynamic_cast<TKVXDiskTableData*>(tableData)) disk->FreeIfUnused();
        throw;
    }
}

void TKVXLocalCursor::BindTableData(TKVXTableData* tableData) {
    Touch();
    if (!tableData) RaiseKVX(20221, "Pointer is nil");
    TKVXDatabaseDataLock lock(*tableData->DatabaseData);
    Attach(tableData);
}

bool TKVXLocalCursor::DefinitionsKey(TKVXDefinitionsKey& key) const {
    if (!ReuseDefinitions) return false;
    // Worked out for this table data under the table list stamp that still holds: every part of
    // the key, and every condition on it, is as it was then.
    const TKVXTableData* table = TableData;
    if (StampedLookUps && table && keyFor_ == table && keyChanges_ == table->DatabaseData->TableListChanges()) {
        key = stampedKey_;
        ++StampedAnswers;
        return true;
    }
    const TKVXDiskTableData* disk = DiskTable();
    if (!disk || !disk->FieldManager || !disk->IndexManager || disk->ChangingStructure()) return false;
    const TKVXDiskDatabaseData* db = diskDatabase_;
    // Read before the parts: a change landing in between leaves a stamp that no longer holds.
    const uint64_t changes = db ? db->TableListChanges() : 0;
    if (!db || db->StructureUncommitted() || db->StructureGeneration() != disk->MetadataGeneration()) return false;
    key.Table = disk;
    key.FieldManager = disk->FieldManager.get();
    key.IndexManager = disk->IndexManager.get();
    key.ConstraintManager = disk->ConstraintManager.get();
    key.TableId = disk->TableId;
    key.MetadataStamp = disk->MetadataStamp();
    key.Generation = disk->MetadataGeneration();
    keyFor_ = disk;
    keyChanges_ = changes;
    stampedKey_ = key;
    return true;
}

namespace {

// Whether two definitions of the table's indexes under one definitions key are of the same
// index: a lasting index gets a number of its own from the file when made, and its name and
// columns change only with the table's structure (which moves the key on). Temporary indexes
// (whose numbers a read-only file draws at random) are compared in every part.
bool SameIndexUnderKey(const TKVXIndexDef& a, const TKVXIndexDef& b) {
    if (a.Temporary || b.Temporary) return SameIndexStructure(a, b);
    return a.ObjectId == b.ObjectId && a.IndexKind == b.IndexKind && a.Unique == b.Unique &&
           a.Primary == b.Primary && a.Temporary == b.Temporary && a.OwnerSessionId == b.OwnerSessionId &&
           a.ColumnCount() == b.ColumnCount();
}

// An index definition of the list, read in place (every open follows the table's indexes).
TKVXIndexDef* IndexAt(const TKVXIndexDefs& defs, int32_t position) {
    return static_cast<TKVXIndexDef*>(defs.TKVXMetaObjectDefs::Items(position));
}

// Temporary indexes come and go and roots move without a structure change: the copies follow
// the table's index definitions.
void FollowIndexDefinitions(TKVXIndexDefs& mine, const TKVXIndexDefs& live) {
    const int32_t count = live.Count();
    bool same = mine.Count() == count;
    const bool byNumber = TKVXLocalCursor::NoteLoadedState;
    for (int32_t i = 0; same && i < count; ++i) {
        TKVXIndexDef* own = IndexAt(mine, i);
        const TKVXIndexDef* theirs = IndexAt(live, i);
        same = byNumber ? SameIndexUnderKey(*own, *theirs) : SameIndexStructure(*own, *theirs);
        if (same) {
            own->RootPageNo = theirs->RootPageNo;
            own->ChangeStamp = theirs->ChangeStamp;
        }
    }
    if (!same) mine.Assign(live);
}

} // namespace

bool TKVXLocalCursor::TakeKeptDefinitions() {
    defsKeyed_ = false;
    visibleTakenAsLoaded_ = false;
    // This cursor's own copies, kept at its last close under the key that still holds, stay
    // where they are (the same outcome as moving them out and back below).
    if (ownDefinitions_ && CheapReopen && FieldDefs && IndexDefs && ConstraintDefs) {
        TKVXDefinitionsKey key;
        if (DefinitionsKey(key) && key == defsKey_) {
            ownDefinitions_ = false;
            FollowIndexDefinitions(*IndexDefs, TableData->IndexManager->IndexDefs);
            if (VisibleFieldDefs) visibleTakenAsLoaded_ = TKVXDiskDatabaseData::TrustKnownTableState;
            defsKeyed_ = true;
            return true;
        }
    }
    TKVXTableDefinitions kept;
    // The copies this cursor kept at its last close (CloseToKeep) come back under the same key
    // as the session's would; they never outlive this open either way.
    if (ownDefinitions_) {
        ownDefinitions_ = false;
        kept.Key = defsKey_;
        kept.FieldDefs = FieldDefs.Take();
        kept.VisibleFieldDefs = VisibleFieldDefs.Take();
        kept.IndexDefs = std::move(IndexDefs);
        kept.ConstraintDefs = std::move(ConstraintDefs);
    }
    TKVXDefinitionsKey key;
    if (!DefinitionsKey(key)) return false;
    if (!kept.FieldDefs || !(kept.Key == key)) {
        kept = {};
        auto* session = AsLocalSession(Session);
        if (!session || !session->CursorDefinitions.Take(key, kept)) return false;
    }
    if (!kept.FieldDefs || !kept.IndexDefs || !kept.ConstraintDefs) return false;
    FollowIndexDefinitions(*kept.IndexDefs, TableData->IndexManager->IndexDefs);
    IndexDefs = std::move(kept.IndexDefs);
    FieldDefs = std::move(kept.FieldDefs);
    ConstraintDefs = std::move(kept.ConstraintDefs);
    if (kept.VisibleFieldDefs && !(KeepVisibleFields && VisibleFieldDefs)) {
        VisibleFieldDefs = std::move(kept.VisibleFieldDefs);
        visibleTakenAsLoaded_ = TKVXDiskDatabaseData::TrustKnownTableState;
    }
    defsKeyed_ = true;
    defsKey_ = key;
    return true;
}

namespace {

// The proof of an open local cursor's definitions: the key its definition copies are kept under
// (DefinitionsKey), worked out from the cursor's table as it stands. Copies loaded at the open
// are the table's under that key; a structure changed since moves the key on (the generation
// only grows), so an equal proof at a later open means equal copies.
bool ProveLocalDefinitions(const TKVXCursor& cursor, TKVXDefinitionsProof& proof) noexcept {
    if (typeid(cursor) != typeid(TKVXLocalCursor)) return false;
    return static_cast<const TKVXLocalCursor&>(cursor).ProveDefinitions(proof);
}

[[maybe_unused]] const bool kDefinitionsProverSet = (KVXProveDefinitions = &ProveLocalDefinitions, true);

} // namespace

bool TKVXLocalCursor::ProveDefinitions(TKVXDefinitionsProof& proof) const noexcept {
    if (!ReuseDefinitions || !TableOpen || KeepVisibleFields || !TableData || !FieldDefs || !VisibleFieldDefs)
        return false;
    TKVXTableData* table = TableData;
    // Given for this table data under the table list stamp that still holds: the table's parts
    // and the conditions on them are as they were then.
    if (StampedLookUps && proofFor_ == table && proofChanges_ == table->DatabaseData->TableListChanges()) {
        proof = stampedProof_;
        ++StampedAnswers;
        return true;
    }
    if (typeid(*table) != typeid(TKVXDiskTableData)) return false;
    const auto* disk = static_cast<const TKVXDiskTableData*>(table);
    const TKVXDatabaseData* data = disk->DatabaseData;
    if (!data || typeid(*data) != typeid(TKVXDiskDatabaseData)) return false;
    const auto* db = static_cast<const TKVXDiskDatabaseData*>(data);
    const uint64_t changes = db->TableListChanges();
    if (!disk->FieldManager || !disk->IndexManager || disk->ChangingStructure() || db->StructureUncommitted() ||
        db->StructureGeneration() != disk->MetadataGeneration())
        return false;
    proof.Table = disk;
    proof.FieldManager = disk->FieldManager.get();
    proof.TableId = disk->TableId;
    proof.MetadataStamp = disk->MetadataStamp();
    proof.Generation = disk->MetadataGeneration();
    proofFor_ = table;
    proofChanges_ = changes;
    stampedProof_ = proof;
    return true;
}

bool TKVXLocalCursor::VisibleFieldsAsLoaded() const {
    if (!VisibleFieldDefs || !FieldDefs) return false;
    const int32_t count = FieldDefs->Count();
    if (VisibleFieldDefs->Count() != count) return false;
    // A projection is the only other maker of shown fields: it copies table fields whole and
    // may rename, leave out or reorder them.
    for (int32_t i = 0; i < count; ++i) {
        const TKVXFieldDef* shown = VisibleFieldDefs->Items(i);
        const TKVXFieldDef* field = FieldDefs->Items(i);
        if (shown->TableFieldNo != i || shown->MemOffset != field->MemOffset || shown->Name != field->Name) return false;
    }
    return true;
}

bool TKVXLocalCursor::ShownFieldsAsLoaded() const {
    if (NoteLoadedState && shownAsLoaded_ != 0 && VisibleFieldDefs && shownAsLoaded_ == VisibleFieldDefs.Generation() &&
        shownBeside_ == FieldDefs.Generation() && shownProjections_ == Projections)
        return true;
    return VisibleFieldsAsLoaded();
}

void TKVXLocalCursor::KeepDefinitions() noexcept {
    if (!defsKeyed_) return;
    defsKeyed_ = false;
    TKVXDefinitionsKey key;
    auto* session = AsLocalSession(Session);
    if (!session || !TableData || !DefinitionsKey(key) || !(key == defsKey_)) return;
    if (!FieldDefs || !IndexDefs || !ConstraintDefs) return;
    TKVXTableDefinitions kept;
    kept.Key = key;
    if (!KeepVisibleFields && ShownFieldsAsLoaded()) kept.VisibleFieldDefs = VisibleFieldDefs.Take();
    shownAsLoaded_ = 0;
    kept.FieldDefs = FieldDefs.Take();
    kept.IndexDefs = std::move(IndexDefs);
    kept.ConstraintDefs = std::move(ConstraintDefs);
    session->CursorDefinitions.Give(std::move(kept));
}

bool TKVXLocalCursor::CopiesAsTable() const {
    if (!FieldDefs || !ConstraintDefs || ConstraintDefs->Count() != 0) return false;
    if (TableData->ConstraintManager && TableData->ConstraintManager->ConstraintDefs.Count() != 0) return false;
    return KVXSameFieldDefinitions(*FieldDefs, TableData->FieldManager->FieldDefs);
}

void TKVXLocalCursor::NoteDefinitionsProven() noexcept {
    provenFor_ = TableData;
    provenManager_ = TableData && TableData->FieldManager ? TableData->FieldManager.get() : nullptr;
    provenFields_ = FieldDefs.Generation();
    provenData_ = RecordDataSize;
    provenFirstField_ = FirstFieldOffset;
}

void TKVXLocalCursor::LoadFieldDefs() {
    if (!TableData) RaiseKVX(10260, "Nil pointer occured");
    const TKVXFieldDefs& table = TableData->FieldManager->FieldDefs;
    // Proven at the renewal this very statement made, the table still this cursor's alone.
    const bool proven = provenFor_ && provenFor_ == TableData && !ReloadProvenDefinitions && !CopyTemporaryDefinitions &&
                        provenManager_ == TableData->FieldManager.get() && FieldDefs && provenFields_ == FieldDefs.Generation() &&
                        ConstraintDefs && TableData->OpenCursors.size() == 1 && TableData->OpenCursors.front() == this;
    provenFor_ = nullptr;
    // A proven load keeps the copies as they are; any other may put new ones in their place.
    if (!proven) Touch();
    TKVXDefinitionsKey key;
    const bool justTaken = keyJustTaken_ && defsKeyed_;
    keyJustTaken_ = false;
    const bool keyed = !proven && (justTaken ? (key = defsKey_, true) : DefinitionsKey(key));
    // Copies made (or taken back) under the key that still holds are the table's own already.
    // A table of "TEMP" or "MEMORY" has no such key: copies equal in every part to what they
    // would be copied from (a kept result table's, at every statement) stay.
    const bool current = proven || (keyed && defsKeyed_ && defsKey_ == key && FieldDefs && ConstraintDefs) ||
                         (!keyed && !CopyTemporaryDefinitions && !DiskTable() && CopiesAsTable());
    if (!current) {
        auto fields = std::make_unique<TKVXFieldDefs>();
        fields->Assign(table);
        FieldDefs = std::move(fields);
    }
    if (proven) {
        ++ProvenDefinitionLoads;
        SetRecordSizes(provenData_, provenFirstField_);
    } else if (current && keyed && sizesKnown_ && NoteLoadedState && sizesKey_ == key) {
        SetRecordSizes(sizesData_, sizesFirstField_);
    } else {
        sizesKnown_ = false;
        TableData->RecordSizes(this);
        if (keyed) {
            sizesKey_ = key;
            sizesData_ = RecordDataSize;
            sizesFirstField_ = FirstFieldOffset;
            sizesKnown_ = true;
        }
    }
    const bool takenAsLoaded = visibleTakenAsLoaded_;
    visibleTakenAsLoaded_ = false;
    shownAsLoaded_ = 0;
    if (KeepVisibleFields && VisibleFieldDefs) {
        // The caller's shown fields stay, whatever they are.
    } else if (current && (takenAsLoaded || VisibleFieldsAsLoaded())) {
        NoteShownAsLoaded();
    } else {
        auto shown = std::make_unique<TKVXFieldDefs>();
        shown->Assign(table);
        for (int32_t i = 0; i < shown->Count(); ++i) {
            shown->Items(i)->TableFieldNo = i;
            shown->Items(i)->MemOffset = FieldDefs->Items(i)->MemOffset;
        }
        VisibleFieldDefs = std::move(shown);
        NoteShownAsLoaded();
    }
    if (!current) {
        ConstraintDefs = std::make_unique<TKVXConstraintDefs>();
        if (TableData->ConstraintManager) ConstraintDefs->Assign(TableData->ConstraintManager->ConstraintDefs);
    }
    defsKeyed_ = keyed;
    if (keyed) defsKey_ = key;
    // The scratch buffers follow the record size (every use copies a whole record in first).
    // Mostly there are none (a cursor that only reads never makes them): then only the proof
    // about the stored copy goes, as freeing them would drop it.
    if (scratchSize_ != RecordBufferSize) {
        if (scratch_ || stored_)
            FreeScratch();
        else
            editAsRead_.Buffer = nullptr;
    }
}

void TKVXLocalCursor::CloseTable() {
    Touch();
    CompletePendingResults();
    Close(false);
}

void TKVXLocalCursor::Close(bool keep) {
    Touch();
    if (!keep) ownDefinitions_ = false;
    provenFor_ = nullptr;
    if (TableData) {
        TKVXTableData* table = TableData;
        TKVXDiskTableData* disk = DiskTable();
        TKVXDatabaseDataLock lock(*table->DatabaseData);
        // Closed while kept open (its statement goes), or while a run holds it still listed:
        // no longer listed.
        if (keptOpen_.load(std::memory_order_relaxed) || heldListed_.load(std::memory_order_relaxed)) {
            TakeOffOpenKeptList(this, keptOpen_.load(std::memory_order_relaxed));
            heldListed_.store(false, std::memory_order_relaxed);
        }
        // An edit left open gives its locks back with the cursor.
        if (editLockKind_ != 0 || recordLockHeld_) {
            try {
                ReleaseEditLocks();
            } catch (...) {
            }
        }
        try {
            FreeBlobStreams(false);
        } catch (...) {
            DropBlobEntries();
        }
        if (keep) {
            // Values cached for the kept buffers go as they would with the buffers.
            TableData->FreeRecordBlobs(CurrentRecord);
            TableData->FreeRecordBlobs(OldRecord);
            // The copies stay with the cursor under the key they were loaded under: the next
            // open takes them back only where the key it works out is that one (a structure
            // changed meanwhile moves the generation on), and frees them otherwise.
            ownDefinitions_ = defsKeyed_ && FieldDefs && IndexDefs && ConstraintDefs;
            if (ownDefinitions_ && ProveKeyAtKeep) {
                TKVXDefinitionsKey key;
                ownDefinitions_ = DefinitionsKey(key) && key == defsKey_;
            }
        } else {
            KeepDefinitions();
        }
        if (keep && KVXCloseTakesReadLock && disk && readLocks_ == 1) {
            // Handed on: the removal gives it back in every outcome.
            readLocks_ = 0;
            ++KVXReadLocksGoneWithClose;
            disk->RemoveCursorWithReadLock(this);
        } else {
            table->RemoveCursor(this);
        }
        TableData = nullptr;
        ForgetDiskTable();
        if (disk) disk->FreeIfUnused();
    }
    if (!blobOwners_.empty() || !BlobStreams.empty()) DropBlobEntries();
    readLocks_ = 0;
    readRecord_ = nullptr;
    ForgetRowsAsRead();
    if (keep && ownDefinitions_ && CheapReopen && FilterBitmap)
        keptBitmap_ = std::move(FilterBitmap);
    else
        FilterBitmap.reset();
    FilterExpression.reset();
    FilterWalk = {};
    DropRangeWalk();
    if (ownDefinitions_) {
        if (!ShownFieldsAsLoaded()) {
            VisibleFieldDefs.reset();
            shownAsLoaded_ = 0;
        }
    } else {
        shownAsLoaded_ = 0;
        FieldDefs.reset();
        if (!KeepVisibleFields) VisibleFieldDefs.reset();
        IndexDefs.reset();
        ConstraintDefs.reset();
    }
    defsKeyed_ = false;
    TableOpen = false;
    keptOpen_.store(false, std::memory_order_release);
}

bool TKVXLocalCursor::CloseToKeep() noexcept {
    Touch();
    // The one read lock of a kept plan's leaf may be left for the close to give back (see
    // KVXKeptReadLock.h); any other read lock keeps the cursor from being kept.
    const int32_t readLocksLeft = KVXCloseTakesReadLock ? 1 : 0;
    if (!KeepClosedCursors || !TableOpen || !TableData || !DiskTable() || editLockKind_ != 0 || recordLockHeld_ ||
        !BlobStreams.empty() || !blobOwners_.empty() || readLocks_ != readLocksLeft || tableRecordCalls_ != 0 ||
        DeferredCommit || Exclusive || KeepVisibleFields || !CurrentRecord || !OldRecord || ScratchRecord ||
        keptRecords_[0] || keptRecords_[1])
        return false;
    try {
        Close(true);
    } catch (...) {
        ownDefinitions_ = false;
        // A read lock the close had not handed on yet goes as the unlock through the cursor
        // would give it back.
        if (readLocks_ > 0 && TableData) {
            try {
                UnlockTable(1, true);
            } catch (...) {
            }
        }
        try {
            Close(false);
        } catch (...) {
        }
        return false;
    }
    keptRecords_[0] = CurrentRecord;
    keptRecords_[1] = OldRecord;
    keptRecordSize_ = RecordBufferSize;
    lentRecords_[0] = lentRecords_[1] = nullptr;
    CurrentRecord = nullptr;
    OldRecord = nullptr;
    return true;
}

// ---- kept open between the runs of a statement inside a transaction ---------------------------

namespace {

// The cursors kept open now. Each is added, taken out and closed under the lock of its own
// database data (taken before the list's mutex, which guards the list alone), so that a cursor
// closed by another session's open is never found half closed by its statement.
struct TOpenKeptList {
    std::mutex Mutex;
    std::vector<TKVXLocalCursor*> Cursors;
};

// A cursor's search and position settings as an open leaves them: at no row, nothing searched,
// filtered or ranged, no position or search noted (a search state someone shares is let go).
[[gnu::always_inline]] inline void ClearSearchSettings(TKVXCursor& cursor) noexcept {
    if (cursor.PositionCache) cursor.PositionCache->Clear();
    if (cursor.SearchResume && cursor.SearchResume.use_count() == 1)
        cursor.SearchResume->Clear();
    else
        cursor.SearchResume.reset();
    cursor.FilterExpression.reset();
    cursor.SecondFilterExpression = nullptr;
    cursor.FilterCallback = nullptr;
    cursor.SearchKey = nullptr;
    cursor.RangeStart = nullptr;
    cursor.RangeEnd = nullptr;
    cursor.RangeStartExclusive = false;
    cursor.RangeEndExclusive = false;
    cursor.RangeStartFieldCount = 0;
    cursor.RangeEndFieldCount = 0;
    cursor.DistinctFieldCount = 0;
    cursor.CurrentRecordId = KVXRecordId();
}

TOpenKeptList& OpenKeptList() {
    // Never freed: cursors may close while the process ends.
    static auto* list = new TOpenKeptList;
    return *list;
}

// `counted`: the cursor is kept open, so counted among the kept ones (a listed cursor a run
// holds is not).
bool TakeOffOpenKeptList(TKVXLocalCursor* cursor, bool counted) noexcept {
    TOpenKeptList& list = OpenKeptList();
    std::lock_guard<std::mutex> guard(list.Mutex);
    const auto it = std::find(list.Cursors.begin(), list.Cursors.end(), cursor);
    if (it == list.Cursors.end()) return false;
    list.Cursors.erase(it);
    if (counted) KVXOpenKeptCount.fetch_sub(1, std::memory_order_acq_rel);
    return true;
}

bool KeepLocalCursorOpen(TKVXCursor& cursor) noexcept {
    if (typeid(cursor) != typeid(TKVXLocalCursor)) return false;
    return static_cast<TKVXLocalCursor&>(cursor).KeepOpenAfterRun();
}

int32_t ResumeLocalCursorKeptOpen(TKVXCursor& cursor, const TKVXBaseSession* session) noexcept {
    if (typeid(cursor) != typeid(TKVXLocalCursor)) return -1;
    return static_cast<TKVXLocalCursor&>(cursor).ResumeKeptOpen(session, false);
}

int32_t ResumeLocalCursorKeptOpenWithRead(TKVXCursor& cursor, const TKVXBaseSession* session) noexcept {
    if (typeid(cursor) != typeid(TKVXLocalCursor)) return -1;
    return static_cast<TKVXLocalCursor&>(cursor).ResumeKeptOpen(session, true);
}

void CloseLocalCursorsKeptOpen(TKVXDatabaseData& database, int32_t sessionId, int32_t sparedSession,
                               std::string_view tableName, bool spareHadAlone) noexcept {
    try {
        TKVXDatabaseDataLock lock(database);
        std::vector<TKVXLocalCursor*> closing;
        {
            TOpenKeptList& list = OpenKeptList();
            std::lock_guard<std::mutex> guard(list.Mutex);
            for (auto it = list.Cursors.begin(); it != list.Cursors.end();) {
                TKVXLocalCursor* cursor = *it;
                // Held by its run: not kept open now, as if not listed.
                if (cursor->HeldListed()) {
                    ++it;
                    continue;
                }
                const int32_t owner = cursor->Session ? cursor->Session->SessionId : -1;
                const bool match = cursor->DatabaseData == &database && (sessionId < 0 || owner == sessionId) &&
                                   (sparedSession < 0 || owner != sparedSession) &&
                                   (tableName.empty() || fw::SameText(cursor->TableName, tableName));
                if (!match || (spareHadAlone && cursor->StaysKeptOutsideTransaction())) {
                    ++it;
                    continue;
                }
                closing.push_back(cursor);
                it = list.Cursors.erase(it);
                KVXOpenKeptCount.fetch_sub(1, std::memory_order_acq_rel);
            }
        }
        for (TKVXLocalCursor* cursor : closing) cursor->CloseKeptOpen();
    } catch (...) {
    }
}

[[maybe_unused]] const bool kOpenKeptHooksSet =
    (KVXOpenKept.Keep = &KeepLocalCursorOpen, KVXOpenKept.Resume = &ResumeLocalCursorKeptOpen,
     KVXOpenKept.ResumeWithParkedRead = &ResumeLocalCursorKeptOpenWithRead,
     KVXOpenKept.CloseOf = &CloseLocalCursorsKeptOpen, true);

} // namespace

// Inline in the hook that keeps a statement's cursor, its one caller.
[[gnu::always_inline]] inline bool TKVXLocalCursor::KeepOpenAfterRun() noexcept {
    Touch();
    // Taken up by this run and held since: still the open the last keep passed (its close would
    // have taken it off the list), so what only a close or another open could change stands as
    // that keep found it: the table, the session, the open's settings, no buffers kept aside.
    const bool heldOpen =
        heldListed_.load(std::memory_order_relaxed) && !TKVXKeptRerun::KeepAgainThroughEveryCheck;
    // On a shared file only a transaction's change lock keeps the others off the table (below);
    // on a file had by this process alone every open that could meet the cursor closes it first.
    if (!heldOpen && (keptOpen_ || !TableOpen || !TableData || !DatabaseData || !Session ||
                      typeid(*Session) != typeid(TKVXLocalSession)))
        return false;
    const bool outsideTransaction = !Session->InTransaction;
    if (outsideTransaction) {
        // Taken up by this run from a keep outside a transaction, which found the file had alone:
        // it stays so while the session is connected (asked below), so the file is not asked again.
        if (keptOutsideTransaction_ && heldOpen)
            ++TKVXKeptRerun::KeptAgainAlone;
        else if (!FileHadAlone())
            return false;
    }
    // What CloseToKeep asks of a cursor it keeps, and the open lock it holds.
    if (!KeepClosedCursors || editLockKind_ != 0 || recordLockHeld_ || !BlobStreams.empty() ||
        !blobOwners_.empty() || readLocks_ != 0 || tableRecordCalls_ != 0 || DeferredCommit ||
        KeepVisibleFields || !CurrentRecord || !OldRecord || ScratchRecord || !TableLockHeld ||
        (!heldOpen && (!DiskTable() || Exclusive || keptRecords_[0] || keptRecords_[1])))
        return false;
    auto* session = static_cast<TKVXLocalSession*>(Session);
    if (!session->IsConnected()) return false;
    try {
        TKVXDatabaseDataLock lock(*DatabaseData);
        // No other session's cursor on the table: every other session meets the table as before
        // (see the opens).
        for (const TKVXCursor* open : TableData->OpenCursors)
            if (open->Session != Session) return false;
        // Shared with other processes, the change lock (or the exclusive lock, which covers it)
        // keeps everyone else off the table until the transaction ends: without it the open lock
        // would show. Had by one process, the open lock is decided in the process alone, and
        // every open there that could meet it closes the kept cursors of its table first. (Kept
        // outside a transaction, the file was found had alone above, so not shared.)
        if ((!outsideTransaction || TKVXKeptRerun::KeepAgainThroughEveryCheck) && Shared()) {
            TKVXDiskTableData* disk = DiskTable();
            TKVXDatabaseTableLockManager* manager = disk->DiskDatabase()->TableLockManager.get();
            if (!manager || !disk->LocksFile ||
                !manager->HoldsOrCovers(Session->SessionId, ktlChange, *disk->LocksFile))
                return false;
        }
        // As the close lets them go: the values cached for the buffers, the rows as read, the
        // search's filter and range.
        TableData->FreeRecordBlobs(CurrentRecord);
        TableData->FreeRecordBlobs(OldRecord);
        readRecord_ = nullptr;
        ForgetRowsAsRead();
        FilterExpression.reset();
        FilterWalk = {};
        DropRangeWalk();
        if (heldListed_.load(std::memory_order_relaxed)) {
            // Still listed since its run took it back: kept again where it stands.
            heldListed_.store(false, std::memory_order_relaxed);
            keptOutsideTransaction_ = outsideTransaction;
            keptOpen_.store(true, std::memory_order_release);
            KVXOpenKeptCount.fetch_add(1, std::memory_order_acq_rel);
            return true;
        }
        TOpenKeptList& list = OpenKeptList();
        std::lock_guard<std::mutex> guard(list.Mutex);
        list.Cursors.push_back(this);
        keptOutsideTransaction_ = outsideTransaction;
        keptOpen_.store(true, std::memory_order_release);
        KVXOpenKeptCount.fetch_add(1, std::memory_order_acq_rel);
    } catch (...) {
        return false;
    }
    return true;
}

bool TKVXLocalCursor::StaysKeptOutsideTransaction() noexcept {
    // What KeepOpenAfterRun asks of a cursor it keeps outside a transaction; the rest it asked
    // when it kept the cursor, and nothing since could change it without closing the cursor.
    // Kept outside a transaction, or past an earlier commit, it was found on a file had alone,
    // which stays so while the session is connected (its leaving closes the cursor): not asked
    // again.
    if (keptOutsideTransaction_ && !AskHadAloneAtEveryCommit) return true;
    try {
        if (!FileHadAlone()) return false;
    } catch (...) {
        return false;
    }
    keptOutsideTransaction_ = true;
    return true;
}

int32_t TKVXLocalCursor::ClosedKeptOpenAnswer() const noexcept {
    // Closed as CloseToKeep closes (the buffers kept for the next open), or otherwise.
    return !TableOpen && keptRecords_[0] ? 0 : -1;
}

// Inline in the hooks that take a statement's kept cursor back, its callers.
[[gnu::always_inline]] inline int32_t TKVXLocalCursor::ResumeKeptOpen(const TKVXBaseSession* session,
                                                                      bool withParkedRead) noexcept {
    Touch();
    // Closed meanwhile (its transaction ended, or the table was wanted whole): the database data
    // it names may be gone with its connection. Kept open, its session is in a transaction on it.
    if (!keptOpen_.load(std::memory_order_acquire)) return ClosedKeptOpenAnswer();
    TKVXDatabaseData* database = DatabaseData;
    if (!database) return -1;
    try {
        TKVXDatabaseDataLock lock(*database);
        if (!keptOpen_.load(std::memory_order_acquire)) return ClosedKeptOpenAnswer();
        // Kept outside a transaction only on a file had alone, which stays so while the session
        // is connected (its leaving closes the cursor).
        if (session != Session || !TableOpen || !TableData || !Session || (!Session->InTransaction && !keptOutsideTransaction_)) {
            TakeOffOpenKeptList(this, true);
            keptOpen_.store(false, std::memory_order_release);
            CloseKeptOpen();
            return ClosedKeptOpenAnswer();
        }
        // Its entry stays, held by the run, for the run's keep to take up again: no longer
        // counted among the kept.
        heldListed_.store(true, std::memory_order_relaxed);
        keptOpen_.store(false, std::memory_order_release);
        KVXOpenKeptCount.fetch_sub(1, std::memory_order_acq_rel);
        // As an open leaves it: at no row, nothing searched, nothing of the last run's results.
        ClearSearchSettings(*this);
        if (FilterBitmap) {
            FilterBitmap->Complete = false;
            FilterBitmap->IndexPositionMode = false;
            FilterBitmap->Stamp = -1;
            const TKVXBitsArray& bits = FilterBitmap->Bits;
            if (bits.Bits() || bits.BitCount() != 0 || bits.SetBitCount() != 0) FilterBitmap->Bits.BitsArraySetSize(0);
        }
        LastResult = 0;
        ResultMessage.clear();
        Bof = true;
        Eof = false;
    } catch (...) {
        return -1;
    }
    // The statement asks this cursor's LockTable(ktlRead) next, on this thread, and nothing it
    // does before reads or changes a lock list (its steps up to its leaf's lock touch no table
    // of the file). That LockTable first completes the results written in part, then takes up
    // the lock left held as here: with none to complete, taking it up here leaves every list as
    // it would (else it is left to LockTable). A session on another thread sees the lists as it
    // could have had LockTable come at once. Outside the database data's lock, as LockTable
    // takes it up (a give-back under way on another thread is waited for).
    if (withParkedRead && TakeUpParkedReadWithResume && !KVXPendingFills::Any()) {
        TKVXDiskTableData* disk = DiskTable();
        if (disk && disk->TakeUpParkedRead(Session->SessionId)) {
            CountReadLockTaken();
            ++ParkedReadsTakenWithResume;
            return 2;
        }
    }
    return 1;
}

void TKVXLocalCursor::CloseKeptOpen() noexcept {
    Touch();
    // As the statement's run would have closed it; a cursor CloseToKeep refuses closes whole.
    // The close clears the mark when it is over.
    if (TableOpen) {
        auto* session = Session && typeid(*Session) == typeid(TKVXLocalSession)
                            ? static_cast<TKVXLocalSession*>(Session)
                            : nullptr;
        if (session && session->IsConnected() && CloseToKeep()) return;
        try {
            CloseTable();
        } catch (...) {
        }
    }
    keptOpen_.store(false, std::memory_order_release);
}

void TKVXLocalCursor::ReadyForReuse() noexcept {
    Touch();
    TableName.clear();
    ReadyForReuseOnItsTable();
}

void TKVXLocalCursor::ReadyForReuseOnItsTable() noexcept {
    Touch();
    // TKVXCursor's settings and state, as a new cursor has them (the table name aside).
    KeepVisibleFields = false;
    IndexName.clear();
    IndexId = -1;
    ReadOnly = false;
    Exclusive = false;
    InMemory = false;
    Temporary = false;
    Session = nullptr;
    TableOpen = false;
    CurrentRecord = nullptr;
    ScratchRecord = nullptr;
    OldRecord = nullptr;
    BlobStreams.clear();
    FilterBitmap.reset();
    // The search state cleared as a new one is (the next search would make one), unless someone
    // shares it.
    ClearSearchSettings(*this);
    TableLockHeld = false;
    DeferredCommit = false;
    DisableTempFiles = false;
    LastResult = 0;
    ResultMessage.clear();
    RecordBufferSize = kRecordTrailerSize;
    RecordDataSize = 0;
    KeyBufferSize = kKeyTrailerSize;
    SearchKeyFieldCount = 0;
    FirstFieldOffset = 0;
    BookmarkOffset = 0;
    FilterWalk = {};
    RangeWalk.reset();
    Bof = false;
    Eof = false;
    // This class's own.
    TableData = nullptr;
    DatabaseData = nullptr;
    editLockKind_ = 0;
    recordLockHeld_ = false;
    lockedRecord_ = KVXRecordId();
    tableRecordCalls_ = 0;
    readLocks_ = 0;
    readRecord_ = nullptr;
    ForgetRowsAsRead();
    readRecordHold_ = 0;
    readRecordChanges_ = 0;
    ForgetDiskTable();
    gatherFor_ = nullptr;
    gather_ = nullptr;
    defsKeyed_ = false;
    visibleTakenAsLoaded_ = false;
    keyJustTaken_ = false;
    blobOwners_.clear();
    lentRecords_[0] = lentRecords_[1] = nullptr;
}

void TKVXLocalCursor::TakeKeptRecords() noexcept {
    if (keptRecordSize_ != RecordBufferSize || CurrentRecord || OldRecord) {
        FreeKeptRecords();
        return;
    }
    // As NewRecordBuffer gives them: zeroed.
    std::memset(keptRecords_[0], 0, static_cast<size_t>(keptRecordSize_));
    std::memset(keptRecords_[1], 0, static_cast<size_t>(keptRecordSize_));
    CurrentRecord = lentRecords_[0] = keptRecords_[0];
    OldRecord = lentRecords_[1] = keptRecords_[1];
    keptRecords_[0] = keptRecords_[1] = nullptr;
    keptRecordSize_ = 0;
}

void TKVXLocalCursor::FreeKeptRecords() noexcept {
    for (uint8_t*& buffer : keptRecords_) {
        if (buffer) EngineMemoryManager().FreeNoThrow(buffer);
        buffer = nullptr;
    }
    keptRecordSize_ = 0;
}

void TKVXLocalCursor::RunTableOperation(const std::function<void()>& body) {
    TKVXDatabaseData& db = SessionDatabase();
    TKVXDatabaseDataLock lock(db);
    KVXCloseOpenKept(db, -1, TableName);
    CloseTable();
    try {
        body();
    } catch (...) {
        CloseTable();
        throw;
    }
    CloseTable();
}

void TKVXLocalCursor::UsingTableData(TKVXTableData& table, const std::function<void()>& body) {
    auto* disk = dynamic_cast<TKVXDiskTableData*>(&table);
    try {
        body();
    } catch (...) {
        if (disk) disk->FreeIfUnused();
        throw;
    }
    if (disk) disk->FreeIfUnused();
}

// ---- table operations -----------------------------------------------------------------------

void TKVXLocalCursor::CreateTable(TKVXFieldDefs* fieldDefs, TKVXIndexDefs* indexDefs,
                                  TKVXConstraintDefs* constraintDefs) {
    Touch();
    CompletePendingResults();
    RunTableOperation([&] {
        TKVXDatabaseData& db = SessionDatabase();
        if (db.TableExists(TableName)) DeleteTable();
        auto* table = dynamic_cast<TKVXTableData*>(db.FindOrOpenTableData(this, TableName));
        if (!table) RaiseKVX(20151, "Pointer is nil");
        TKVXFieldDefs noFields;
        TKVXIndexDefs noIndexes;
        TKVXConstraintDefs noConstraints;
        UsingTableData(*table, [&] {
            table->CreateTable(this, fieldDefs ? *fieldDefs : noFields, indexDefs ? *indexDefs : noIndexes,
                               constraintDefs ? *constraintDefs : noConstraints);
        });
    });
}

void TKVXLocalCursor::DeleteTable() {
    Touch();
    CompletePendingResults();
    RunTableOperation([&] {
        TKVXDatabaseData& db = SessionDatabase();
        if (!db.TableExists(TableName)) RaiseKVX(20132, "Table '%s' not found", {TableName});
        auto* table = dynamic_cast<TKVXTableData*>(db.FindOrOpenTableData(this, TableName));
        if (!table) RaiseKVX(10027, "Table not found, table name = %s", {TableName});
        // A table of "MEMORY" or "TEMP" frees itself; a disk table data goes when unused.
        UsingTableData(*table, [&] { table->DeleteTable(this, false); });
    });
}

void TKVXLocalCursor::EmptyTable() {
    Touch();
    CompletePendingResults();
    RunTableOperation([&] {
        TKVXDatabaseData& db = SessionDatabase();
        if (!db.TableExists(TableName)) RaiseKVX(20133, "Table '%s' not found", {TableName});
        auto* table = dynamic_cast<TKVXTableData*>(db.FindOrOpenTableData(this, TableName));
        if (!table) RaiseKVX(10073, "Table not found, table name = %s", {TableName});
        UsingTableData(*table, [&] { table->EmptyTable(this); });
    });
}

void TKVXLocalCursor::RenameTable(const std::string& newName) {
    Touch();
    CompletePendingResults();
    RunTableOperation([&] {
        TKVXDatabaseData& db = SessionDatabase();
        if (!db.TableExists(TableName)) RaiseKVX(20134, "Table '%s' not found", {TableName});
        if (fw::SameText(TableName, newName))
            RaiseKVX(30452, "Cannot rename table '%s' into itself", {TableName});
        if (db.TableExists(newName)) RaiseKVX(30451, "Table %s already exists", {newName});
        auto* table = dynamic_cast<TKVXTableData*>(db.FindOrOpenTableData(this, TableName));
        if (!table) RaiseKVX(10151, "Table not found, table name = %s", {TableName});
        UsingTableData(*table, [&] { table->RenameTable(newName, this); });
        TableName = newName;
    });
}

void TKVXLocalCursor::LockTableData() {
    Touch();
    if (!TableData) RaiseKVX(10260, "Nil pointer occured");
    TableData->Lock();
}

void TKVXLocalCursor::UnlockTableData() {
    Touch();
    if (!TableData) RaiseKVX(10261, "Nil pointer occured");
    TableData->Unlock();
}

bool TKVXLocalCursor::LockTable(uint8_t lockType, int32_t tries, int32_t delayBase) {
    Touch();
    CompletePendingResults();
    if (!TableData) RaiseKVX(20221, "Pointer is nil");
    TKVXDiskTableData* disk = DiskTable();
    if (!disk) return true;
    const int32_t sessionId = Session ? Session->SessionId : -1;
    // A read lock the session's last run put off giving back is held still, as this grant would
    // leave it.
    if (lockType != ktlRead || !disk->TakeUpParkedRead(sessionId)) {
        if (lockType == ktlExclusive && KVXOpenKeptCount.load(std::memory_order_acquire) > 0) {
            // As an exclusive open: the statements' cursors kept open on the table close first
            // (this cursor, open on it, keeps the table data).
            TKVXDatabaseDataLock lock(*TableData->DatabaseData);
            KVXCloseOpenKept(*TableData->DatabaseData, -1, TableName);
        }
        if (!disk->LockTable(sessionId, lockType, delayBase, tries)) return false;
    }
    // The session's locks are counted: it holds the table's read lock at least while this
    // cursor's count is above 0.
    if (lockType == ktlRead) CountReadLockTaken();
    return true;
}

bool TKVXLocalCursor::UnlockTable(uint8_t lockType, bool onlyIfHeld) {
    Touch();
    if (!TableData) RaiseKVX(20222, "Pointer is nil");
    TKVXDiskTableData* disk = DiskTable();
    if (!disk) return true;
    // Counted down before the unlock: a failed unlock may have let the lock go all the same.
    if (lockType == ktlRead && readLocks_ > 0) --readLocks_;
    const int32_t sessionId = Session ? Session->SessionId : -1;
    // A kept statement's read lock at the end of its run: its give-back may wait for the next run.
    if (lockType == ktlRead && KVXUnlockParksRead && disk->ParkRead(sessionId)) return true;
    return disk->UnlockTable(sessionId, lockType, onlyIfHeld);
}

void TKVXLocalCursor::RenameField(const std::string& oldName, const std::string& newName) {
    Touch();
    CompletePendingResults();
    if (!TableData) RaiseKVX(10260, "Nil pointer occured");
    provenFor_ = nullptr;
    TableData->RenameField(oldName, newName);
}

TKVXIndexDefs* TKVXLocalCursor::GetIndexDefs() {
    Touch();
    if (TableData) {
        if (!IndexDefs) IndexDefs = std::make_unique<TKVXIndexDefs>();
        IndexDefs->Assign(TableData->IndexManager->IndexDefs);
    }
    return IndexDefs.get();
}

void TKVXLocalCursor::CreateIndex(const TKVXIndexDef& definition) {
    Touch();
    CompletePendingResults();
    if (!TableData) RaiseKVX(10260, "Nil pointer occured");
    GetIndexDefs();
    if (IndexDefs->FindByName(definition.Name))
        RaiseKVX(20022, "Cannot create index '%s'. Index already exists", {definition.Name});
    TKVXIndexDef copy;
    copy.Assign(definition);
    TableData->CreateIndex(copy, this);
    GetIndexDefs();
    if (TableData->ConstraintManager) ConstraintDefs->Assign(TableData->ConstraintManager->ConstraintDefs);
}

void TKVXLocalCursor::DropIndex(const std::string& indexName) {
    Touch();
    CompletePendingResults();
    if (!TableData) RaiseKVX(10260, "Nil pointer occured");
    GetIndexDefs();
    const TKVXIndexDef* definition = IndexDefs->FindByName(indexName);
    if (!definition) RaiseKVX(20021, "Cannot delete index '%s'. Index not found", {indexName});
    const int32_t id = definition->ObjectId;
    if (IndexId == id) SetIndexName(std::string());
    TableData->DropIndex(id, this);
    GetIndexDefs();
    if (TableData->ConstraintManager) ConstraintDefs->Assign(TableData->ConstraintManager->ConstraintDefs);
}

void TKVXLocalCursor::DropAllIndexes() {
    Touch();
    CompletePendingResults();
    if (!TableData) RaiseKVX(10260, "Nil pointer occured");
    SetIndexName(std::string());
    TableData->DropAllIndexes(this);
    GetIndexDefs();
    if (TableData->ConstraintManager) ConstraintDefs->Assign(TableData->ConstraintManager->ConstraintDefs);
}

// ---- temporary indexes ----------------------------------------------------------------------

std::string TKVXLocalCursor::CreateTemporaryIndex(const TKVXStringList& fieldNames, const TKVXStringList& directions,
                                                  const TKVXStringList& cases) {
    Touch();
    CompletePendingRows(this);
    if (!TableData) RaiseKVX(10260, "Nil pointer occured");
    // A key field named by its shown name (a projection) stands for its table column.
    TKVXStringList names = fieldNames;
    for (std::string& name : names) {
        if (FieldDefs && FieldDefs->FindByName(name)) continue;
        if (VisibleFieldDefs) {
            if (const TKVXFieldDef* shown = VisibleFieldDefs->FindByName(name))
                name = FieldDefs->Items(shown->TableFieldNo)->Name;
        }
    }
    std::string created = TableData->CreateTemporaryIndex(this, names, directions, cases);
    GetIndexDefs();
    return created;
}

void TKVXLocalCursor::UseTemporaryIndex(const TKVXStringList& fieldNames, const TKVXStringList& directions,
                                        const TKVXStringList& cases) {
    Touch();
    CompletePendingRows(this);
    if (!TableData) RaiseKVX(10260, "Nil pointer occured");
    TKVXTableDataLock lock(*TableData);
    SetIndexName(CreateTemporaryIndex(fieldNames, directions, cases));
    DistinctFieldCount = static_cast<int32_t>(fieldNames.size());
    ResetRecordBitmap();
}

// ---- reading --------------------------------------------------------------------------------

void TKVXLocalCursor::InitRecordBuffer(uint8_t* buffer, bool applyDefaults) {
    if (buffer == readRecord_) readRecord_ = nullptr;
    if (buffer == rowAsRead_.Buffer) rowAsRead_.Buffer = nullptr;
    const int32_t bitmap = FieldDefs ? FieldDefs->NullBitmapSize() : 0;
    std::memset(buffer, 0xFF, static_cast<size_t>(bitmap));
    std::memset(buffer + bitmap, 0, static_cast<size_t>(RecordBufferSize - bitmap));
    if (applyDefaults && !Temporary && TableData) TableData->FieldManager->InitRecordDefaults(Session, buffer);
}

void TKVXLocalCursor::FreeRecordBuffer(uint8_t*& buffer) {
    if (!buffer) return;
    if (buffer == readRecord_) readRecord_ = nullptr;
    if (buffer == rowAsRead_.Buffer) rowAsRead_.Buffer = nullptr;
    // The entries opened for the buffer go with it, storing nothing.
    for (size_t i = 0; i < BlobStreams.size();) {
        const TKVXStream* entry = BlobStreams[i].get();
        const auto link = std::find_if(blobOwners_.begin(), blobOwners_.end(),
                                       [&](const BlobEntryLink& l) { return l.Entry == entry; });
        if (link == blobOwners_.end() || link->Record != buffer) {
            ++i;
            continue;
        }
        uint8_t* current = CurrentRecord;
        CurrentRecord = nullptr;
        CloseBlobEntry(i);
        CurrentRecord = current == buffer ? nullptr : current;
    }
    if (TableData) TableData->FreeRecordBlobs(buffer);
    TKVXCursor::FreeRecordBuffer(buffer);
}

int64_t TKVXLocalCursor::GetRecordCount() {
    Touch();
    CompletePendingRows(this);
    if (!TableData) RaiseKVX(10260, "Nil pointer occured");
    const TableRecordCall call(*this);
    return TableData->VisibleRecordCount(this);
}

inline KVXRecordResult TKVXLocalCursor::ReadRecord(KVXRecordMode mode) {
    if (mode == krmNext && KVXPendingFills::Any()) {
        bool handled = false;
        const KVXRecordResult result = ReadPastWritten(*this, handled, [this, mode]() { return GetRecord(mode); });
        if (handled) return result;
    }
    if (!TableData) RaiseKVX(10260, "Nil pointer occured");
    TKVXTableDataLock lock(*TableData);
    // Values cached for the record being left go with it.
    if (mode != krmCurrent && CurrentRecord) TableData->FreeRecordBlobs(CurrentRecord);
    KVXRecordResult result;
    if (DiskTable()) ++RecordReads;
    readRecord_ = nullptr;
    rowAsRead_.Buffer = nullptr;
    {
        const TableRecordCall call(*this);
        result = TableData->GetRecord(this, mode);
    }
    if (result == krrFound && readLocks_ > 0) {
        readRecord_ = CurrentRecord;
        readRecordHold_ = readLockHold_;
        readRecordChanges_ = TableData->RecordChangeCounter();
    }
    // The record carries its ID at R, where Post and Delete take it from.
    if (result == krrFound && CurrentRecord) {
        CurrentRecordId.Encode(CurrentRecord + BookmarkOffset);
        NoteRowAsRead();
    }
    return result;
}

KVXRecordResult TKVXLocalCursor::GetRecord(KVXRecordMode mode) {
    Touch();
    return ReadRecord(mode);
}

KVXRecordResult TKVXLocalCursor::ReadForDataSet(KVXRecordMode mode) {
    // A temporary table's records read the straight way move nothing but the cursor's place (the
    // type's one description, compared by address: any other class moves the mark).
    if (Temporary && TableData && &typeid(*TableData) == &typeid(TKVXTemporaryTableData) &&
        static_cast<const TKVXTemporaryTableData*>(TableData)->ReadsStraight(this))
        return ReadRecord(mode);
    return GetRecord(mode);
}


KVXRecordResult TKVXLocalCursor::ReadRecordForDataSet(KVXRecordMode mode) {
    if (mode == krmNext && KVXPendingFills::Any()) {
        bool handled = false;
        const KVXRecordResult result =
            ReadPastWritten(*this, handled, [this, mode]() { return ReadRecordForDataSet(mode); });
        if (handled) return result;
    }
    // A temporary table (exactly: no class derives from it) holds no BLOB values for a record
    // buffer to free and is no disk table, so GetRecord's steps around its table call come down
    // to those below. Under a read lock GetRecord notes the record as read: left to it.
    // (The type's one description, compared by address: a table of any other class, or one whose
    // description were found twice, reads through GetRecord.)
    if (mode == krmPrior || !TableData || !CurrentRecord || readLocks_ > 0 || tableRecordCalls_ != 0 ||
        &typeid(*TableData) != &typeid(TKVXTemporaryTableData))
        return ReadForDataSet(mode);
    auto* temporary = static_cast<TKVXTemporaryTableData*>(TableData);
    {
        TKVXTableDataLock lock(*temporary);
        readRecord_ = nullptr;
        rowAsRead_.Buffer = nullptr;
        if (!temporary->ReadStoredRecord(this, mode, storedRun_)) return ReadForDataSet(mode);
    }
    // The record carries its ID at R, where Post and Delete take it from.
    PutRecordId(CurrentRecordId, CurrentRecord + BookmarkOffset);
    return krrFound;
}

void TKVXLocalCursor::GotoRecordNo(int64_t recordNo) {
    Touch();
    CompletePendingRows(this);
    if (!TableData) RaiseKVX(10260, "Nil pointer occured");
    const TableRecordCall call(*this);
    TableData->GotoRecordNo(this, recordNo);
}

int64_t TKVXLocalCursor::GetRecordNo() {
    Touch();
    if (!TableData) RaiseKVX(10260, "Nil pointer occured");
    const TableRecordCall call(*this);
    return TableData->GetRecordNo(this);
}

void TKVXLocalCursor::First() {
    Bof = true;
    Eof = false;
}

void TKVXLocalCursor::Last() {
    Touch();
    CompletePendingRows(this);
    Bof = false;
    Eof = true;
}

void TKVXLocalCursor::BeginInsert() {
    CompletePendingResults();
    readRecord_ = nullptr;
    ForgetRowsAsRead();
}

// ---- record changes -------------------------------------------------------------------------

void TKVXLocalCursor::ReleaseEditLocks() {
    TKVXDiskTableData* disk = DiskTable();
    const uint8_t kind = editLockKind_;
    const bool record = recordLockHeld_;
    editLockKind_ = 0;
    recordLockHeld_ = false;
    if (!disk) return;
    if (record) disk->UnlockRecord(SessionNo(), lockedRecord_);
    // The transaction's change lock stays until the session commits or rolls back.
    if (kind == ktlEdit) disk->UnlockTable(SessionNo(), ktlEdit, false);
}

void TKVXLocalCursor::Edit() {
    Touch();
    CompletePendingResults();
    // The buffer's bytes are no longer those read under a lock.
    readRecord_ = nullptr;
    LastResult = kcrOk;
    ResultMessage.clear();
    if (!TableData) RaiseKVX(10260, "Nil pointer occured");
    TKVXTableDataLock lock(*TableData);
    // The record the edit begins from, proven the stored one, is kept as such for the post: it
    // need not read the record again to learn what it changes.
    editAsRead_.Buffer = nullptr;
    if (rowAsRead_.Buffer == CurrentRecord && StoredStillAsRead(rowAsRead_) && KeepStoredRecord())
        editAsRead_ = rowAsRead_;
    rowAsRead_.Buffer = nullptr;
    if (Temporary) {
        LastResult = kcrUpdateTemporary;
        return;
    }
    if (!Shared()) return;
    TKVXDiskTableData* disk = DiskTable();
    const int32_t sid = SessionNo();
    const uint8_t kind = InTransaction() ? ktlChange : ktlEdit;
    if (!disk->LockTable(sid, kind, kEditDelay, kEditTries)) {
        LastResult = kcrTableLocked;
        return;
    }
    editLockKind_ = kind;
    if (!disk->LockRecord(sid, CurrentRecordId, kRecordDelay, kRecordTries)) {
        ReleaseEditLocks();
        LastResult = kcrRecordLocked;
        return;
    }
    recordLockHeld_ = true;
    lockedRecord_ = CurrentRecordId;
    // The record as the user began with it against the record on file now.
    EnsureScratch();
    std::memcpy(scratch_, CurrentRecord, static_cast<size_t>(RecordBufferSize));
    if (!ReadCurrentAgain()) {
        LastResult = kcrUpdateDeleted;
    } else if (!TableData->FieldManager->RecordsEqual(scratch_, CurrentRecord)) {
        LastResult = kcrUpdateModified;
    }
    if (LastResult != kcrOk) {
        std::memcpy(CurrentRecord, scratch_, static_cast<size_t>(RecordBufferSize));
        ReleaseEditLocks();
    }
    // The edit goes on in the buffer the read again just filled.
    readRecord_ = nullptr;
}

void TKVXLocalCursor::Post(bool isInsert) {
    Touch();
    CompletePendingResults();
    // The buffer's bytes are no longer those read under a lock.
    readRecord_ = nullptr;
    rowAsRead_.Buffer = nullptr;
    const TRowAsRead edited = editAsRead_;
    editAsRead_.Buffer = nullptr;
    LastResult = kcrOk;
    ResultMessage.clear();
    if (!TableData) RaiseKVX(10260, "Nil pointer occured");
    TKVXTableDataLock lock(*TableData);
    const bool shared = Shared();
    const bool tx = InTransaction();
    const int32_t sid = SessionNo();
    TKVXDiskTableData* disk = DiskTable();
    const uint8_t changeKind = tx ? ktlChange : ktlPost;
    if (shared && !disk->LockTable(sid, changeKind, kPostDelay, kPostTries)) {
        LastResult = kcrTableLocked;
        return;
    }
    // The mark of the counters read for this insert goes with it, whichever way it ends.
    struct InsertHeaderMark {
        TKVXDiskTableData* disk;
        ~InsertHeaderMark() {
            if (disk) disk->ForgetInsertHeader();
        }
    } const mark{isInsert && shared ? disk : nullptr};
    try {
        // From the unique-key checks to the index entries nothing else touches the indexes
        // (the table's lock keeps other processes out, the table data's lock other sessions):
        // the insert may take the place a check found instead of searching the index again.
        // The window ends with the post, whatever the checks or the insert did.
        // An update's window likewise lets the move of each index entry take the check's answer
        // whether the key changed: the update below goes on only from a stored record whose
        // fields are those of OldRecord, which the check compared.
        std::optional<TKVXIndexInsertWindow> window;
        if (isInsert ? !TKVXIndexInsertWindow::PostWithoutWindow : !TKVXIndexInsertWindow::UpdatePostWithoutWindow)
            window.emplace(TableData->IndexManager.get(), !isInsert);
        bool checked = true;
        try {
            if (isInsert && shared) {
                // Counters as the other processes left them, under the lock, before values are
                // given and keys are checked.
                disk->ReadHeaderForInsert(sid);
            } else if (disk) {
                // The counters in memory are those of the session that last read or changed
                // them: another session's read leaves its view there, without this session's
                // uncommitted rows. Counted values and the unique-key checks (which take a table
                // without rows for one without keys) need this session's. In a file no other
                // process writes, they are then current.
                disk->TakeOwnHeader(sid);
            }
            if (isInsert) TableData->FieldManager->AssignAutoincValues(*Session, CurrentRecord);
            if (!Temporary && TableData->ConstraintManager)
                TableData->ConstraintManager->CheckRecord(sid, CurrentRecord, true, CurrentRecordId, isInsert,
                                                          OldRecord);
        } catch (const std::exception& e) {
            LastResult = kcrException;
            ResultMessage = e.what();
            checked = false;
        }
        if (checked) {
            FreeBlobStreams(true);
            if (isInsert) {
                const TableRecordCall call(*this);
                if (!TableData->InsertRecord(this)) {
                    LastResult = kcrInsertFailed;
                } else {
                    CurrentRecordId.Encode(CurrentRecord + BookmarkOffset);
                    CurrentRecord[BookmarkOffset + KVXRecordId::Size] = 3;
                }
            } else {
                CurrentRecordId = KVXRecordId::Decode(CurrentRecord + BookmarkOffset);
                if (stored_ && scratchSize_ == RecordBufferSize && StoredStillAsRead(edited)) {
                    // stored_ holds the stored record as the edit began from it, and nothing
                    // can have changed it since: reading it again would find those bytes. Mostly
                    // the record the user began with is a copy of the same buffer: the same
                    // bytes, so the same fields (the comparison by fields reads fewer of them).
                    if (OldRecord &&
                        std::memcmp(OldRecord, stored_, static_cast<size_t>(RecordBufferSize)) != 0 &&
                        !TableData->FieldManager->RecordsEqual(OldRecord, stored_)) {
                        LastResult = kcrUpdateModified;
                    } else {
                        const TableRecordCall call(*this);
                        if (!DiskTable()->UpdateRecord(this, stored_)) LastResult = kcrUpdateFailed;
                    }
                } else {
                    EnsureScratch();
                    std::memcpy(scratch_, CurrentRecord, static_cast<size_t>(RecordBufferSize));
                    if (!ReadCurrentAgain()) {
                        LastResult = kcrUpdateDeleted;
                        std::memcpy(CurrentRecord, scratch_, static_cast<size_t>(RecordBufferSize));
                    } else if (OldRecord && !TableData->FieldManager->RecordsEqual(OldRecord, CurrentRecord)) {
                        LastResult = kcrUpdateModified;
                        std::memcpy(CurrentRecord, scratch_, static_cast<size_t>(RecordBufferSize));
                    } else {
                        uint8_t* stored = KeepStoredRecord();
                        std::memcpy(CurrentRecord, scratch_, static_cast<size_t>(RecordBufferSize));
                        const TableRecordCall call(*this);
                        const bool updated = stored ? DiskTable()->UpdateRecord(this, stored) : TableData->UpdateRecord(this);
                        if (!updated) LastResult = kcrUpdateFailed;
                    }
                }
            }
        }
    } catch (...) {
        if (shared) {
            if (!isInsert) ReleaseEditLocks();
            if (!tx) disk->UnlockTable(sid, ktlPost, true);
        }
        throw;
    }
    if (!isInsert && LastResult != kcrException) ReleaseEditLocks();
    if (shared && !tx) disk->UnlockTable(sid, ktlPost, false);
}

void TKVXLocalCursor::Delete() {
    Touch();
    CompletePendingResults();
    // The buffer's bytes are no longer those read under a lock.
    readRecord_ = nullptr;
    const TRowAsRead read = rowAsRead_;
    ForgetRowsAsRead();
    LastResult = kcrOk;
    ResultMessage.clear();
    if (!TableData) RaiseKVX(10260, "Nil pointer occured");
    TKVXTableDataLock lock(*TableData);
    const bool shared = Shared();
    const bool tx = InTransaction();
    const int32_t sid = SessionNo();
    TKVXDiskTableData* disk = DiskTable();
    const uint8_t changeKind = tx ? ktlChange : ktlPost;
    KVXRecordId locked;
    if (shared) {
        if (!disk->LockTable(sid, changeKind, kDeleteDelay, kDeleteTries)) {
            LastResult = kcrTableLocked;
            return;
        }
        locked = CurrentRecordId;
        if (!disk->LockRecord(sid, locked, kRecordDelay, kRecordTries)) {
            if (!tx) disk->UnlockTable(sid, changeKind, false);
            LastResult = kcrRecordLocked;
            return;
        }
    }
    auto release = [&] {
        if (!shared) return;
        disk->UnlockRecord(sid, locked);
        if (!tx) disk->UnlockTable(sid, changeKind, false);
    };
    try {
        if (Temporary) {
            LastResult = kcrDeleteTemporary;
        } else {
            CurrentRecordId = KVXRecordId::Decode(CurrentRecord + BookmarkOffset);
            // The buffer still the stored record as read, and nothing able to have changed that
            // since: reading it again would find the same bytes, so the buffer itself stands for
            // the stored record. Otherwise it is read again.
            uint8_t* stored = read.Buffer == CurrentRecord && StoredStillAsRead(read) ? CurrentRecord : nullptr;
            if (!stored) {
                EnsureScratch();
                std::memcpy(scratch_, CurrentRecord, static_cast<size_t>(RecordBufferSize));
                if (!ReadCurrentAgain()) {
                    LastResult = kcrDeleteDeleted;
                } else if (std::memcmp(scratch_, CurrentRecord, static_cast<size_t>(BookmarkOffset + KVXRecordId::Size)) !=
                           0) {
                    // The record's bytes and its ID; the bookmark flag is the dataset's own mark.
                    LastResult = kcrDeleteModified;
                }
                // The record read again is the stored one, which the delete frees the values of.
                stored = LastResult == kcrOk ? KeepStoredRecord() : nullptr;
                std::memcpy(CurrentRecord, scratch_, static_cast<size_t>(RecordBufferSize));
            }
            const TableRecordCall call(*this);
            if (LastResult == kcrOk &&
                !(stored ? DiskTable()->DeleteRecord(this, stored) : TableData->DeleteRecord(this)))
                LastResult = kcrDeleteFailed;
        }
    } catch (...) {
        release();
        throw;
    }
    release();
}

void TKVXLocalCursor::Cancel(bool wasInserting) {
    Touch();
    CompletePendingRows(this);
    // The buffer's bytes are no longer those read under a lock.
    readRecord_ = nullptr;
    ForgetRowsAsRead();
    LastResult = kcrOk;
    if (!TableData) return;
    TKVXTableDataLock lock(*TableData);
    FreeBlobStreams(true);
    if (TKVXDiskTableData* disk = DiskTable()) disk->FreeBlobCache(CurrentRecord);
    if (wasInserting) {
        TableData->FreeBlobs(CurrentRecord);
        return;
    }
    ReleaseEditLocks();
}

// ---- filters and searches -------------------------------------------------------------------

void TKVXLocalCursor::SetFilter(const std::string& filterText, bool caseInsensitive, bool partialCompare) {
    Touch();
    CompletePendingRows(this);
    // Parsed before the filter in force goes: a text that does not parse leaves it in force.
    auto filter = std::make_unique<TKVXExpression>();
    filter->ParseFilter(this, filterText, caseInsensitive, partialCompare);
    FilterExpression = std::move(filter);
    ResetRecordBitmap();
}

void TKVXLocalCursor::ClearFilter() {
    Touch();
    CompletePendingRows(this);
    FilterExpression.reset();
    ResetRecordBitmap();
}

bool TKVXLocalCursor::FindByExpression(const std::string& fieldNames, const fw::Variant& keyValues,
                                       bool caseInsensitive, bool partialKey) {
    Touch();
    CompletePendingRows(this);
    if (!TableData) RaiseKVX(10260, "Nil pointer occured");
    TKVXExpression condition;
    condition.BuildLocateCondition(this, fieldNames, keyValues, caseInsensitive, partialKey);
    const TableRecordCall call(*this);
    return TableData->FindByExpression(this, &condition);
}

bool TKVXLocalCursor::FindKey(bool nearest) {
    Touch();
    CompletePendingRows(this);
    if (!TableData) RaiseKVX(10260, "Nil pointer occured");
    const TableRecordCall call(*this);
    return TableData->FindKey(this, nearest ? ksoGreaterOrEqual : ksoEqual);
}

bool TKVXLocalCursor::LocateValue(const std::string& fieldName, uint8_t comparison, const TKVXVariant& value) {
    Touch();
    CompletePendingRows(this);
    if (!TableData) RaiseKVX(10260, "Nil pointer occured");
    TKVXExpression condition;
    condition.BuildComparison(this, fieldName, value, comparison);
    const TableRecordCall call(*this);
    return TableData->FindByExpression(this, &condition);
}

// ---- BLOBs ----------------------------------------------------------------------------------

bool TKVXLocalCursor::CurrentRecordReadUnderLock() const {
    return readLocks_ > 0 && readRecord_ && readRecord_ == CurrentRecord && readRecordHold_ == readLockHold_ &&
           TableData && readRecordChanges_ == TableData->RecordChangeCounter();
}

TKVXStream* TKVXLocalCursor::OpenBlob(bool inserting, bool editing, uint8_t mode, int32_t fieldNo) {
    Touch();
    CompletePendingRows(this);
    if (!TableData) RaiseKVX(10113, "Nil pointer occured");
    TKVXTableDataLock lock(*TableData);
    TKVXDiskTableData* disk = DiskTable();
    const bool shared = Shared();
    if (shared) {
        if (!disk->LockTable(SessionNo(), ktlRead, kReadLockDelay, kReadLockTries)) return nullptr;
    }
    struct ReadLock {
        TKVXDiskTableData* disk;
        int32_t sid;
        bool held;
        ~ReadLock() {
            if (held) {
                try {
                    disk->UnlockTable(sid, ktlRead, true);
                } catch (...) {
                }
            }
        }
    } readLock{disk, SessionNo(), shared};
    // The value as the file holds it now, from the record read again, for a record the cursor
    // stands on. Within a call of the table data on this cursor's records (a filter or search
    // condition, a record event) the record buffer was read by that call and is as current as
    // its read; it is not the record CurrentRecordId names (the walk's next candidate is tested
    // before the cursor moves to it), and reading that one again would put another record's
    // bytes (or, before the first step, a read of record 0) into the buffer being tested and
    // test the filter again from within itself.
    // Nor is it read again when the buffer holds the record as read under the table's read lock,
    // held since: no other session can have changed or deleted the record in between.
    if (shared && !inserting && !editing && tableRecordCalls_ == 0 &&
        (ReadBlobRecordAgain || !CurrentRecordReadUnderLock())) {
        uint8_t* saved = SavePosition();
        Bof = false;
        Eof = false;
        const bool found = ReadCurrentAgain();
        RestorePosition(saved);
        FreePosition(saved);
        if (!found) return nullptr;
    }
    const int32_t tableField = TableFieldOf(fieldNo, 10110, 10114);
    if (mode == TKVXLocalBLOBStream::kOpenWrite || mode == TKVXLocalBLOBStream::kOpenReadWrite) {
        for (const auto& entry : BlobStreams) {
            auto* stream = dynamic_cast<TKVXLocalBLOBStream*>(entry.get());
            if (stream && stream->FieldNo() == tableField && stream->OpenMode() != TKVXLocalBLOBStream::kOpenRead)
                RaiseKVX(10115, "BLOB field already opened. FieldNo = %d, FieldName = %s",
                         {fieldNo, VisibleFieldDefs->Items(fieldNo)->Name});
        }
    }
    std::unique_ptr<TKVXStream> stream(TableData->OpenBlobStream(this, inserting, tableField, mode));
    if (!stream) return nullptr;
    BlobStreams.push_back(std::move(stream));
    return BlobStreams.back().get();
}

void TKVXLocalCursor::SetBlobEntryOwner(const TKVXStream* entry, TKVXBlobEntryOwner* owner, const uint8_t* record) {
    for (BlobEntryLink& link : blobOwners_)
        if (link.Entry == entry) {
            link.Owner = owner;
            link.Record = record;
            return;
        }
    blobOwners_.push_back({entry, owner, record});
}

void TKVXLocalCursor::CloseBlobEntry(size_t index) {
    auto* stream = dynamic_cast<TKVXLocalBLOBStream*>(BlobStreams[index].get());
    // Without a record buffer there is nowhere to store the value: the stream just goes.
    if (stream && CurrentRecord) {
        if (stream->OpenMode() != TKVXLocalBLOBStream::kOpenRead)
            TableData->SaveBlobStream(this, stream->FieldNo(), stream);
        if (DiskTable() && !stream->Modified) TableData->FreeFieldBlob(CurrentRecord, stream->FieldNo());
    }
    const TKVXStream* entry = BlobStreams[index].get();
    BlobStreams.erase(BlobStreams.begin() + static_cast<std::ptrdiff_t>(index));
    const auto link = std::find_if(blobOwners_.begin(), blobOwners_.end(),
                                   [&](const BlobEntryLink& l) { return l.Entry == entry; });
    if (link == blobOwners_.end()) return;
    TKVXBlobEntryOwner* owner = link->Owner;
    blobOwners_.erase(link);
    if (owner) owner->BlobEntryClosed();
}

void TKVXLocalCursor::DropBlobEntries() noexcept {
    // Every open and close asks: mostly there is nothing to drop.
    if (blobOwners_.empty() && BlobStreams.empty()) return;
    std::vector<BlobEntryLink> links = std::move(blobOwners_);
    blobOwners_.clear();
    BlobStreams.clear();
    for (const BlobEntryLink& link : links)
        if (link.Owner) link.Owner->BlobEntryClosed();
}

void TKVXLocalCursor::CloseBlob(int32_t fieldNo) {
    Touch();
    const int32_t tableField = TableFieldOf(fieldNo, 10118, 10119);
    TKVXTableDataLock lock(*TableData);
    for (size_t i = 0; i < BlobStreams.size();) {
        auto* stream = dynamic_cast<TKVXLocalBLOBStream*>(BlobStreams[i].get());
        if (stream && stream->FieldNo() == tableField)
            CloseBlobEntry(i);
        else
            ++i;
    }
}

void TKVXLocalCursor::CloseBlobStream(TKVXStream* stream) {
    Touch();
    if (!stream) return;
    if (!TableData) RaiseKVX(10121, "Nil pointer occured");
    TKVXTableDataLock lock(*TableData);
    for (size_t i = 0; i < BlobStreams.size(); ++i)
        if (BlobStreams[i].get() == stream) {
            CloseBlobEntry(i);
            return;
        }
}

void TKVXLocalCursor::FreeBlobStreams(bool writingOnly) {
    if (BlobStreams.empty()) return;
    Touch();
    if (!TableData) RaiseKVX(10121, "Nil pointer occured");
    TKVXTableDataLock lock(*TableData);
    for (size_t i = 0; i < BlobStreams.size();) {
        auto* stream = dynamic_cast<TKVXLocalBLOBStream*>(BlobStreams[i].get());
        if (writingOnly && (!stream || stream->OpenMode() == TKVXLocalBLOBStream::kOpenRead))
            ++i;
        else
            CloseBlobEntry(i);
    }
}

// ---- the rest -------------------------------------------------------------------------------

int64_t TKVXLocalCursor::LastAutoincValue(int32_t fieldNo) {
    if (!TableData) RaiseKVX(10260, "Nil pointer occured");
    return TableData->LastAutoincValue(fieldNo, Session);
}

void TKVXLocalCursor::BeginDeferredCommit() {
    Touch();
    CompletePendingResults();
    if (!InTransaction()) DeferredCommit = true;
}

void TKVXLocalCursor::CommitDeferred() {
    Touch();
    CompletePendingResults();
    if (InTransaction() || !DeferredCommit) return;
    DeferredCommit = false;
    if (DiskTable()) TableData->Commit(SessionNo(), false);
}

void TKVXLocalCursor::RollbackDeferred() {
    Touch();
    CompletePendingResults();
    if (InTransaction() || !DeferredCommit) return;
    DeferredCommit = false;
    if (DiskTable()) TableData->Rollback(SessionNo(), false);
}

bool TKVXLocalCursor::CheckConstraints(bool isInsert) {
    if (!TableData || !TableData->ConstraintManager) return true;
    return TableData->ConstraintManager->CheckRecord(SessionNo(), CurrentRecord, false, CurrentRecordId, isInsert,
                                                     OldRecord);
}

TKVXTemporaryTableData* TKVXLocalCursor::GatherTable() {
    if (!TableData || !Temporary) return nullptr;
    if (gatherFor_ != TableData) {
        gather_ = dynamic_cast<TKVXTemporaryTableData*>(TableData);
        gatherFor_ = TableData;
    }
    return gather_;
}

void TKVXLocalCursor::MarkAppended() {
    LastResult = kcrOk;
    ResultMessage.clear();
    PutRecordId(CurrentRecordId, CurrentRecord + BookmarkOffset);
    CurrentRecord[BookmarkOffset + KVXRecordId::Size] = 3;
}

bool TKVXLocalCursor::AppendGatheredRecord() {
    TKVXTemporaryTableData* gather = GatherTable();
    if (!gather || !gather->AppendGatheredRecord(this)) return false;
    MarkAppended();
    return true;
}

uint8_t* TKVXLocalCursor::GatherRooms(int32_t& count, int32_t& recordSize) {
    count = 0;
    recordSize = 0;
    if (!CurrentRecord || !GatherTable()) return nullptr;
    uint8_t* rooms = gather_->GatherRooms(this, count);
    if (!rooms) return nullptr;
    recordSize = gather_->TemporaryRecords()->MemRecordSize;
    // A record that does not fit the cursor's buffer cannot be what a Post would have stored.
    if (recordSize <= 0 || recordSize > BookmarkOffset || !FieldDefs || FieldDefs->NullBitmapSize() > recordSize) {
        count = 0;
        recordSize = 0;
        return nullptr;
    }
    return rooms;
}

void TKVXLocalCursor::KeepGatheredRows(int32_t count, const uint8_t* last) {
    if (count <= 0 || !gather_) return;
    gather_->KeepWrittenRecords(this, count);
    // The buffer as the last row's BeginAppend, field writes and AppendGatheredRecord left it.
    BeginInsert();
    InitRecordBuffer(CurrentRecord, false);
    std::memcpy(CurrentRecord, last, static_cast<size_t>(gather_->TemporaryRecords()->MemRecordSize));
    MarkAppended();
}
