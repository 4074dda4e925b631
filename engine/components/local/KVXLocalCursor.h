#pragma once
// The local cursor: the engine's one implementation of the abstract cursor, a position in one
// table of one database seen through one local session. Every row operation of the dataset
// components and every table operation of the table component goes through it. It keeps no
// records of its own: it works on the caller's record buffer, keeps copies of the table's
// definitions, its position, filters, range and open BLOB streams, and the result of its last
// record operation.
//
// The multi-user protocol of record changes is decided here. On a disk table of a database
// opened multi-user:
//   Edit   table lock of the edit kind (3 in a transaction, else 2; 900 tries from 100 ms),
//          then the record lock (15 tries, 100 ms apart); the record is read again and compared.
//   Post   table lock of the change kind (3 in a transaction, else 4; 2250 tries from 40 ms).
//   Delete table lock of the change kind (900 tries from 100 ms), then the record lock.
// Other tables, and every table of a single-user database, take no file lock at all.
//
// Record changes never raise for a lock or a conflict: they leave a KVXCursorResult in
// LastResult (and the message behind -8 in ResultMessage); the dataset raises EKVXEngineError.
//
// Definition copies are reused: at close they go to the session (see TKVXCursorDefinitionsCache)
// and the next open of the same table takes them back while the table's structure is unchanged.
// A statement's cursor may also be closed to be kept whole by its session (CloseToKeep, see
// TKVXKeptCursors): it then keeps its copies and record buffers itself, and its next open takes
// them back under the same check.
//
// Invariants:
// - FieldDefs, ConstraintDefs and IndexDefs equal copies of the table's definitions made at the
//   open (or the last load), whether copied or taken back from the session.
// - A BLOB entry's user (the dataset's BLOB stream) hears of every close of the entry that it
//   did not ask for itself: Post and Cancel close the writing entries, closing the table closes
//   them all, and a record buffer that goes takes the entries opened for it along (nothing is
//   stored into a buffer that is gone). A user therefore never reads an entry that was freed.
// - A BLOB opened for reading on a shared file comes from the record as the file holds it now:
//   the record is read again first, unless the buffer holds it as read under the table's read
//   lock, taken through this cursor and held since, with the table's records unchanged since
//   by this process (a statement's source tables). A condition that reads a BLOB closes only
//   the stream it opened.
// - The cursor gives back only locks it took itself: the edit-kind table lock and the record
//   lock of a successful Edit are remembered and released once, by Post, Cancel or Close; a
//   Post or Cancel without a preceding Edit releases nothing of another cursor of the session.
// - Inside a transaction the change-kind table lock (3) is the transaction's: it stays until the
//   session commits or rolls back, also when an Edit or Delete of the cursor fails.
// - A failing Edit and a failing Delete leave no lock of the cursor held; a Post keeps the
//   Edit's locks only when refused at its own table lock or after result -8.
#include "engine/components/errors/KVXEngineError.h"
#include "engine/components/local/KVXCursorDefinitions.h"
#include "engine/sql/plan/KVXDefinitionsProof.h"
#include "engine/storage/tables/KVXBaseCursor.h"
#include "engine/storage/tempmem/KVXStoredRun.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TKVXDatabaseData;
class TKVXDiskDatabaseData;
class TKVXDiskTableData;
class TKVXLocalSession;
class TKVXTableData;
class TKVXTemporaryTableData;

// Get modes and results of the cursor's GetRecord.
enum KVXGetResult : int32_t { kgrOk = 0, kgrBof = 1, kgrEof = 2, kgrError = 3 };


// The user of a BLOB entry, told when the cursor closes the entry (see the invariants above).
class TKVXBlobEntryOwner {
public:
    virtual void BlobEntryClosed() noexcept = 0;

protected:
    ~TKVXBlobEntryOwner() = default;
};

class TKVXLocalCursor : public TKVXCursor {
public:
    // Closed and unbound: the caller sets Session and TableName before opening.
    TKVXLocalCursor();
    // Closes the table (never raises).
    ~TKVXLocalCursor() override;

    // The table data the cursor is attached to, and its session's database data.
    TKVXTableData* TableData = nullptr;
    TKVXDatabaseData* DatabaseData = nullptr;

    // OpenTable for a table data the caller already holds (building an index over a table's
    // records).
    void BindTableData(TKVXTableData* tableData);

    // ---- the abstract cursor's operations ----------------------------------------------------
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
    void RenameField(const std::string& oldName, const std::string& newName) override;
    TKVXIndexDefs* GetIndexDefs() override;
    void CreateIndex(const TKVXIndexDef& definition) override;
    void DropIndex(const std::string& indexName) override;
    void DropAllIndexes() override;
    std::string CreateTemporaryIndex(const TKVXStringList& fieldNames, const TKVXStringList& directions,
                                     const TKVXStringList& cases) override;
    void InitRecordBuffer(uint8_t* buffer, bool applyDefaults) override;
    void FreeRecordBuffer(uint8_t*& buffer) override;
    int64_t GetRecordCount() override;
    KVXRecordResult GetRecord(KVXRecordMode mode) override;
    // The dataset's read of a record into CurrentRecord: GetRecord's answer, and its effects on
    // the cursor, where the table is a temporary one whose records lie in memory and the read
    // is the next or current record in insertion order, read from where it is stored (the
    // dataset's walk over a result); every other read is GetRecord's.
    KVXRecordResult ReadRecordForDataSet(KVXRecordMode mode);
    // The ReadRecordForDataSet steps the general read takes: GetRecord, without moving the mark
    // where the table is a temporary one read the straight way (only the cursor's place moves).
    KVXRecordResult ReadForDataSet(KVXRecordMode mode);
    void GotoRecordNo(int64_t recordNo) override;
    int64_t GetRecordNo() override;
    void First() override;
    void Last() override;
    void BeginInsert() override;
    void Edit() override;
    void Cancel(bool wasInserting) override;
    void Post(bool isInsert) override;
    void Delete() override;
    void UseTemporaryIndex(const TKVXStringList& fieldNames, const TKVXStringList& directions,
                           const TKVXStringList& cases) override;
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
    bool AppendGatheredRecord() override;
    uint8_t* GatherRooms(int32_t& count, int32_t& recordSize) override;
    void KeepGatheredRows(int32_t count, const uint8_t* last) override;

    // Links an open BLOB entry to its user and to the record buffer it was opened for.
    void SetBlobEntryOwner(const TKVXStream* entry, TKVXBlobEntryOwner* owner, const uint8_t* record);

    // Whether the cursor holds the locks of a successful Edit.
    bool HoldsEditLocks() const { return editLockKind_ != 0; }

    // ---- kept between statements -------------------------------------------------------------
    // Closes the table as CloseTable does, but keeps the definition copies (while their key
    // holds) and the two record buffers (CurrentRecord, OldRecord) in the cursor for its next
    // open; true when closed so. False, with nothing done, unless the cursor is open on a disk
    // table and holds nothing of its own beyond what an open makes: no lock (edit, record or
    // read), no BLOB stream, no deferred commit, not exclusive, no kept shown fields, both record
    // buffers and no scratch record of the caller's. Never raises: a failure midway leaves the
    // table closed as CloseTable leaves it, and answers false.
    bool CloseToKeep() noexcept;
    // Makes a cursor closed by CloseToKeep what a new cursor is (every setting and state at its
    // default, nothing of the last statement's position, filter, range, index, projection,
    // result or locks); only the kept copies and buffers stay, for OpenTable to take back or let
    // go. The caller then sets Session, TableName and the open's settings as for a new one.
    void ReadyForReuse() noexcept;
    // The same, for the caller that opens it again on the table it names: TableName stays.
    void ReadyForReuseOnItsTable() noexcept;
    // Whether CloseToKeep kept record buffers (tests).
    bool HoldsKeptRecords() const { return keptRecords_[0] != nullptr; }
    // Leaves the table open after a statement's run, for the statement's next run (see
    // KVXOpenKeptCursors.h): true when kept so, with what the run left of its search and rows let
    // go as a close lets it go. False, with nothing done, unless CloseToKeep would keep the cursor,
    // its session is connected and no other session has the table open, and either the file is
    // had by this process alone (FileHadAlone) or the session, in a transaction, holds the
    // table's change lock.
    // Never raises.
    bool KeepOpenAfterRun() noexcept;
    // A kept cursor that may stay kept when its session's transaction ends (its file had by this
    // process alone): noted as kept outside a transaction.
    bool StaysKeptOutsideTransaction() noexcept;
    // Test switch: a commit asks every kept cursor whether its file is had alone, also one found
    // so when it was kept outside a transaction or past an earlier commit (the path trusting what
    // was found, the file staying had alone while the session is connected, is compared with).
    static inline bool AskHadAloneAtEveryCommit = false;
    // The cursor's disk file is had by this process alone: not shared, and no other process
    // writes it (this one did not fall back to reading beside writers).
    bool FileHadAlone() const;
    // Takes back a cursor KeepOpenAfterRun kept, for a run in `session`: 1 when it is still
    // open and kept (no longer kept now; it stands as a new open leaves a cursor), 0 when it was
    // closed meanwhile as CloseToKeep closes, -1 when it cannot be used again (closed as
    // CloseTable closes, or of another session). With `withParkedRead`, 2 in place of 1 when the
    // read lock the session's last run left held was taken up as LockTable(ktlRead) would take it
    // up (see KVXOpenKeptCursorHooks::ResumeWithParkedRead). Never raises.
    int32_t ResumeKeptOpen(const TKVXBaseSession* session, bool withParkedRead) noexcept;
    // Test switch: false leaves the read lock the session's last run left held to the statement's
    // LockTable, the resume answering 1 (the path the take-up with the resume is compared with).
    static inline bool TakeUpParkedReadWithResume = true;
    // Resumes that took up the read lock left held (tests).
    static inline int64_t ParkedReadsTakenWithResume = 0;
    // Whether the cursor is kept open now (tests).
    bool KeptOpen() const { return keptOpen_.load(std::memory_order_acquire); }
    // Whether a run that took it back holds it still listed among the kept cursors.
    bool HeldListed() const { return heldListed_.load(std::memory_order_relaxed); }
    // A cursor kept open and taken off the list: closed as CloseToKeep closes it (as CloseTable
    // where that one refuses). Under the lock of its database data.
    void CloseKeptOpen() noexcept;
    // Test switch: false never keeps a closed cursor (every statement makes and frees its own),
    // the path the kept ones are compared with.
    static inline bool KeepClosedCursors = true;

    // Test switch: false copies the table's definitions at every open and load and keeps none
    // for the next open, the path the kept ones are compared with.
    static inline bool ReuseDefinitions = true;
    // Test switch: false moves a kept cursor's own definition copies out and back in at its next
    // open, as the session's are taken, works their key out again for the load, and makes a new
    // filter bitmap (the path leaving copies, key and bitmap in place is compared with).
    static inline bool CheapReopen = true;
    // Test switch: true works the definitions key out again at every close to keep and frees the
    // cursor's copies there when it no longer holds (the path leaving that to the next open,
    // which proves the key before it takes the copies back, is compared with).
    static inline bool ProveKeyAtKeep = false;
    // Test switch: true copies a "TEMP" or "MEMORY" table's definitions at every load, also
    // where the cursor's copies already equal them (the path keeping them is compared with).
    static inline bool CopyTemporaryDefinitions = false;
    // A result table just made as new for its next run (see TKVXResultTables::Renew): its
    // FieldDefs and ConstraintDefs were proven the table's own part for part, as CopiesAsTable
    // finds them, and its record sizes worked out. The next load (the reader's open of the
    // result in the same statement) takes both as they are; that load and a close forget it.
    void NoteDefinitionsProven() noexcept;
    void ForgetProvenDefinitions() noexcept { provenFor_ = nullptr; }
    // NoteDefinitionsProven where its last note saw the very same: the table data, its manager,
    // the copies' generation and the record sizes unchanged since (a renewal that finds the
    // cursor's mark where the one before noted it, the sizes set from the same proof). A load and
    // a close forget only which table data the note is for.
    void NoteDefinitionsProvenAsBefore() noexcept { provenFor_ = TableData; }
    // Test switch: true has the load after a renewal compare the definitions with the table's
    // and work the record sizes out again (the path the proof is compared with).
    static inline bool ReloadProvenDefinitions = false;
    // Loads that took definitions proven by a renewal (tests).
    static inline int64_t ProvenDefinitionLoads = 0;
    // Test switch: false compares the shown fields with the table fields at every close, also
    // where the open left them as loaded and nothing has remade them since (the path the noted
    // ones are compared with); it also works the record sizes out again at every load, and
    // compares kept index definitions with the table's in every part instead of by number.
    static inline bool NoteLoadedState = true;
    // Test switch: true reads the current record again before every BLOB opened for reading on
    // a shared file, also where the record was read under a read lock still held (the path the
    // read from the record already there is compared with).
    static inline bool ReadBlobRecordAgain = false;
    // Test-only: true makes every update's post and every delete read the stored record again
    // before the change, even one proven unchanged since the cursor read it (the path the proof
    // is compared with).
    static inline bool ReadRowAgainBeforeChange = false;
    // Records of disk tables read by GetRecord, by every local cursor of the process (tests and
    // benchmarks).
    static inline int64_t RecordReads = 0;
    // Test switch: false finds the table data by name, and works the definitions key and the
    // definitions proof out, at every open and ask, also where the database data's table list
    // stamp (TKVXDatabaseData::TableListChanges) shows nothing changed since this cursor last
    // worked them out (the path the stamped answers are compared with).
    static inline bool StampedLookUps = true;
    // Opens, keys and proofs answered by the stamp (tests and benchmarks).
    static inline int64_t StampedAnswers = 0;
    // The proof of this cursor's definitions as KVXProveDefinitions gives it (see there).
    bool ProveDefinitions(TKVXDefinitionsProof& proof) const noexcept;

private:
    TKVXLocalSession& LocalSession() const;
    // GetRecord's read, the mark left where it is (inline in GetRecord, at every record a
    // statement reads).
    [[gnu::always_inline]] inline KVXRecordResult ReadRecord(KVXRecordMode mode);
    TKVXDatabaseData& SessionDatabase() const;
    // Asked at every record operation: worked out once per table data.
    TKVXDiskTableData* DiskTable() const { return TableData == diskFor_ ? disk_ : FindDiskTable(); }
    TKVXDiskTableData* FindDiskTable() const;
    // FieldDefs and ConstraintDefs equal a fresh copy of the table's, part for part (tables
    // without constraints or default values only).
    bool CopiesAsTable() const;
    void ForgetDiskTable() {
        diskFor_ = nullptr;
        disk_ = nullptr;
        diskDatabase_ = nullptr;
    }
    // The multi-user steps apply: a disk table of a database opened multi-user.
    bool Shared() const;
    bool InTransaction() const;
    int32_t SessionNo() const;
    // Attaches to the table data (AddCursor) and loads the copies; under the database lock.
    void Attach(TKVXTableData* tableData);
    // Attach's AddCursor for a cursor whose open takes the statement's read lock too (see
    // KVXKeptReadLock.h); readTakenWithOpen_ tells whether it did.
    [[gnu::noinline]] void AddTakingReadLock(TKVXTableData* tableData);
    // CloseTable, keeping the copies and the record buffers for the next open (`keep`).
    void Close(bool keep);
    // The kept record buffers: made CurrentRecord and OldRecord, cleared, when the open's record
    // size is theirs; freed otherwise.
    void TakeKeptRecords() noexcept;
    void FreeKeptRecords() noexcept;
    // Table operations: close, run, close again.
    void RunTableOperation(const std::function<void()>& body);
    // Runs the body on a table data found for a table operation; a disk table data that no
    // cursor uses afterwards goes (its files closed), whether the body succeeded or not.
    void UsingTableData(TKVXTableData& table, const std::function<void()>& body);
    // Re-reads the current record into the record buffer; true when it is there.
    bool ReadCurrentAgain();
    // Marks, for as long as it lives, a call into the table data that reads or writes this
    // cursor's records: every record buffer a filter, a search condition or a record event is
    // evaluated on during it was read (or written) by that call, and is not the record
    // CurrentRecordId names (a walk's scan buffer, a record a search is testing).
    class TableRecordCall {
    public:
        // A call of the table data on the cursor's records may fill its buffer: what proved the
        // buffer the stored record as read goes (GetRecord notes it again after its call).
        explicit TableRecordCall(TKVXLocalCursor& cursor) : cursor_(cursor) {
            ++cursor_.tableRecordCalls_;
            cursor_.rowAsRead_.Buffer = nullptr;
        }
        ~TableRecordCall() { --cursor_.tableRecordCalls_; }
        TableRecordCall(const TableRecordCall&) = delete;
        TableRecordCall& operator=(const TableRecordCall&) = delete;

    private:
        TKVXLocalCursor& cursor_;
    };
    void EnsureScratch();
    // The record buffer now (read again under the change's locks) copied into stored_; nil when
    // the disk table is to read the record itself (not a disk table, or the test switch).
    uint8_t* KeepStoredRecord();
    void FreeScratch() noexcept;
    // The edit's locks, given back once.
    void ReleaseEditLocks();
    void CloseBlobEntry(size_t index);
    // Forgets every entry without storing anything, telling their users.
    void DropBlobEntries() noexcept;
    int32_t TableFieldOf(int32_t visibleFieldNo, int32_t rangeCode, int32_t nilCode) const;
    // The key of the table's definitions as they stand now; false when they are not settled
    // (or not a disk table's, or reuse is off) and nothing may be kept or reused.
    bool DefinitionsKey(TKVXDefinitionsKey& key) const;
    // At open: the definitions the session kept for the table, when their key still holds;
    // false when none were taken. The index definitions are brought up to date.
    bool TakeKeptDefinitions();
    // At close, while still attached: the copies go to the session when their key still holds.
    void KeepDefinitions() noexcept;
    // Whether the shown fields are the table fields one for one, as a load makes them.
    bool VisibleFieldsAsLoaded() const;
    // VisibleFieldsAsLoaded, answered without comparing while the shown fields are the very
    // ones the last load noted as loaded (the same generation beside the same generation of the
    // field copies, and no projection since).
    bool ShownFieldsAsLoaded() const;
    void NoteShownAsLoaded() {
        shownAsLoaded_ = VisibleFieldDefs ? VisibleFieldDefs.Generation() : 0;
        shownBeside_ = FieldDefs.Generation();
        shownProjections_ = Projections;
    }

    // Kind of the table lock a successful Edit holds (0: none) and its record lock.
    uint8_t editLockKind_ = 0;
    bool recordLockHeld_ = false;
    KVXRecordId lockedRecord_;
    uint8_t* scratch_ = nullptr;
    // The stored record as a post or delete read it again under its locks, handed to the disk
    // table's change so that the change does not read it a third time (same size as scratch_).
    uint8_t* stored_ = nullptr;
    // The record buffer size scratch_ and stored_ were made for (0: neither is made).
    int32_t scratchSize_ = 0;
    // TableRecordCall scopes open now.
    int32_t tableRecordCalls_ = 0;
    // Read locks of the table taken through LockTable and not given back (a statement's on its
    // source tables), and the number of the hold they make, counted up at each 0 -> 1.
    int32_t readLocks_ = 0;
    uint64_t readLockHold_ = 0;
    void CountReadLockTaken() noexcept {
        if (readLocks_++ == 0) ++readLockHold_;
    }
    // Set while an open that took the statement's read lock with its table lock (see
    // KVXKeptReadLock.h) goes on: that lock is one of readLocks_.
    bool readTakenWithOpen_ = false;
    // The record buffer GetRecord last filled from the file while a read lock of the hold
    // readRecordHold_ was held, nil when its bytes may have changed since (an edit, an insert,
    // a cancel). While that hold lasts no other session can change the record: a BLOB of it
    // opens from the reference the buffer holds, without reading the record again.
    // A change of the table's records by a session of this process (another cursor of this
    // session, which the lock does not keep out) moves the table's change counter: the record
    // is trusted only while the counter stands where the read found it.
    const uint8_t* readRecord_ = nullptr;
    uint64_t readRecordHold_ = 0;
    int32_t readRecordChanges_ = 0;
    // Whether CurrentRecord is the record read under the read lock held now, the table unchanged.
    bool CurrentRecordReadUnderLock() const;
    // A record GetRecord found, with what proves the stored record still the one read: in a file
    // no other process writes (a sole writer's, at the read as now), no record manager of the
    // process has changed stored records since, no commit has begun and no session's pages were
    // rolled back (a commit makes another session's changes the stored ones; a rollback takes
    // changes back). Buffer: the cursor's buffer it was read into (nil: nothing proven); cleared
    // wherever the buffer's bytes may stop being the record as read (as readRecord_).
    struct TRowAsRead {
        const uint8_t* Buffer = nullptr;
        const TKVXTableData* Table = nullptr;
        KVXRecordId Id;
        uint64_t Writes = 0;
        uint64_t Commits = 0;
        uint64_t Rollbacks = 0;
    };
    TRowAsRead rowAsRead_;
    // Where ReadRecordForDataSet found its last record among the records stored in memory.
    TKVXStoredRun storedRun_;
    // The proof of the record an edit began from, whose bytes went to stored_ (Buffer: not nil
    // while it holds).
    TRowAsRead editAsRead_;
    void NoteRowAsRead();
    // Drops both proofs (the row read and the edit's): the buffers may no longer hold them.
    void ForgetRowsAsRead() {
        rowAsRead_.Buffer = nullptr;
        editAsRead_.Buffer = nullptr;
    }
    // The stored record of the cursor's record ID (from the buffer's bookmark) is the one `row`
    // read, and reading it again now would find it (no filter or range hides it).
    bool StoredStillAsRead(const TRowAsRead& row) const;
    // DiskTable's answer and its database data, for the table data diskFor_.
    mutable const TKVXTableData* diskFor_ = nullptr;
    mutable TKVXDiskTableData* disk_ = nullptr;
    mutable TKVXDiskDatabaseData* diskDatabase_ = nullptr;
    // The temporary table data that TableData was found to be (AppendGatheredRecord), for
    // gatherFor_.
    const TKVXTableData* gatherFor_ = nullptr;
    TKVXTemporaryTableData* gather_ = nullptr;
    // TableData as a temporary table that gathered rows go into; nil for any other.
    [[gnu::always_inline]] inline TKVXTemporaryTableData* GatherTable();
    // The cursor as a Post leaves it after the record CurrentRecordId names was stored.
    [[gnu::always_inline]] inline void MarkAppended();
    // The key under which FieldDefs and ConstraintDefs are the table's own (defsKeyed_).
    bool defsKeyed_ = false;
    TKVXDefinitionsKey defsKey_;
    // The shown fields were just taken back from the session's kept set, which holds only shown
    // fields that were the table's own one for one: LoadFieldDefs need not compare them again.
    bool visibleTakenAsLoaded_ = false;
    // TakeKeptDefinitions set defsKey_ in this attach, for the load that follows it at once.
    bool keyJustTaken_ = false;
    // Answers worked out under a table list stamp (StampedLookUps), good while the stamp of the
    // database data they came from stays the same: a stamp is never given twice in the process,
    // so an equal one is that database data's with no table data made, freed, renamed, loaded
    // or read again and no structure changed since. Nothing here owns what it points at.
    // The table data the name TableName found.
    uint64_t foundChanges_ = 0;
    TKVXTableData* found_ = nullptr;
    std::string foundName_;
    // The definitions key of the table data keyFor_.
    mutable uint64_t keyChanges_ = 0;
    mutable const TKVXTableData* keyFor_ = nullptr;
    mutable TKVXDefinitionsKey stampedKey_;
    // The proof of the definitions on the table data proofFor_.
    mutable uint64_t proofChanges_ = 0;
    mutable const TKVXTableData* proofFor_ = nullptr;
    mutable TKVXDefinitionsProof stampedProof_;
    // What NoteShownAsLoaded saw (shownAsLoaded_ 0: nothing noted): the generations of the shown
    // fields and of the field copies beside them. A list changed in place, or a new one put in
    // its place (also where the old one lay), has another generation.
    uint64_t shownAsLoaded_ = 0;
    uint64_t shownBeside_ = 0;
    uint32_t shownProjections_ = 0;
    // The record sizes the last keyed load worked out (RecordDataSize, FirstFieldOffset) and the
    // key of the definitions they were worked out from: they follow from the table's field
    // definitions alone, which stay as they are while the key holds.
    bool sizesKnown_ = false;
    TKVXDefinitionsKey sizesKey_;
    int32_t sizesData_ = 0;
    int32_t sizesFirstField_ = 0;
    // What NoteDefinitionsProven saw (provenFor_ nil: nothing noted): the table data, its field
    // manager, the generation of the cursor's own copies and the record sizes.
    const TKVXTableData* provenFor_ = nullptr;
    const void* provenManager_ = nullptr;
    uint64_t provenFields_ = 0;
    int32_t provenData_ = 0;
    int32_t provenFirstField_ = 0;
    // The filter bitmap of the open CloseToKeep closed, made a new one's at the next open.
    std::unique_ptr<TKVXRecordBitmap> keptBitmap_;
    // Closed by CloseToKeep with FieldDefs, IndexDefs, ConstraintDefs (and VisibleFieldDefs, when
    // the table's own one for one) kept under defsKey_ for the next open.
    bool ownDefinitions_ = false;
    // The record buffers CloseToKeep kept, and their size.
    uint8_t* keptRecords_[2] = {nullptr, nullptr};
    // Kept open outside a transaction (by KeepOpenAfterRun, or past a commit), so on a file had
    // alone.
    bool keptOutsideTransaction_ = false;
    // Kept open by KeepOpenAfterRun, and listed: set under the lock of the cursor's
    // database data, and cleared there once a close is over (its statement may look without the
    // lock: kept open, the database data is there to be locked).
    std::atomic<bool> keptOpen_{false};
    // Taken back by a run (ResumeKeptOpen) but left on the list of kept cursors, for the run's
    // own keep to find it there instead of listing it again. Not kept open meanwhile: the closes
    // of kept cursors pass it by, as they pass by a cursor not listed, and its close takes it
    // off. Set and cleared under the lock of the cursor's database data.
    std::atomic<bool> heldListed_{false};
    // ResumeKeptOpen's answer for a cursor no longer kept open.
    int32_t ClosedKeptOpenAnswer() const noexcept;
    int32_t keptRecordSize_ = 0;
    // The kept buffers an open made CurrentRecord and OldRecord: the cursor frees them when it
    // goes while they are still there (a user that never frees the record buffers it did not
    // make; a plan table frees them itself, leaving nil).
    uint8_t* lentRecords_[2] = {nullptr, nullptr};

    struct BlobEntryLink {
        const TKVXStream* Entry;
        TKVXBlobEntryOwner* Owner;
        const uint8_t* Record;
    };
    std::vector<BlobEntryLink> blobOwners_;
};
