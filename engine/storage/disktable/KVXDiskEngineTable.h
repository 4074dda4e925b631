#pragma once
// The table data of a table in a database file: the shared, per-process state of one table. It
// owns the table's three files inside the database (its locks file, its metadata file and its
// header file), its field, index, constraint, record and BLOB managers, and the list of the
// cursors that have the table open. It creates, deletes, empties and renames the table under
// the database's catalogue lock, opens it for a cursor with a shared or exclusive table lock,
// and wraps every record operation: under the right table lock (between the sessions of this
// process too), committing its pages when no transaction is open. A read-only database refuses
// every change before anything is touched. When its last cursor closes, the table data stays
// loaded and idle (managers and files kept, no table lock, an entry in the database data's kept
// tables): the next open uses them again after the checks a kept table passes (the catalogue
// entry's id and first pages, the metadata's stamp, no structure change), so that statements
// opening and closing the table one after another do not parse its metadata each time. A table
// data that cannot stay idle (temporary indexes, a structure change) leaves its metadata as read
// and its open locks file with the kept tables instead (see TKVXKeptTable), which the next open
// parses into fresh managers when they still match the file.
//
// Metadata file (compressed, ZLIB level 1): field definitions and record layout, index
// definitions, constraint definitions, the record page index's root (i32), the BLOB page index's
// root (i32). Header file (uncompressed): the autoincrement counters, then ChangeCounter (i32)
// and the low 32 bits of RecordCount, in a buffer of (8 x field count + 8) x 4 bytes.
//
// A record operation that fails part-way leaves nothing behind for a later commit to store:
// outside a transaction the session's pages are dropped and the table's counters read again;
// inside one, the whole transaction is rolled back and the session leaves it (its next commit
// then reports that no transaction is open). The record buffer gets its references and its
// unsaved BLOB values back. A failure of the commit itself, once the change is whole in the
// session's pages, keeps them when they are still there and the commit had begun to write the
// file (or a transaction's locks keep others off its pages): a commit that failed part-way may
// have handed freed pages back already, so the pages go with the session's next commit (the
// error says so). When the commit's journal took the file back, the session's pages went with
// it, and outside a transaction a commit that never wrote leaves nothing worth keeping: the
// change is then undone as one that failed before its commit.
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "engine/storage/file/KVXDiskEngine.h"
#include "engine/storage/disktable/KVXDiskEngineBlobs.h"
#include "engine/storage/dbdata/KVXDiskEngineData.h"
#include "engine/storage/disktable/KVXDiskEngineRecords.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <algorithm>
#include <map>
#include <vector>
#include <memory>
#include <string>

class TKVXMemoryPageManager;

// Native codes this part of the engine adds to the catalogue.
// A metadata file larger than any table's definitions can be.
constexpr int32_t kKVXErrTableMetadataDamaged = 20396;
// A record operation failed part-way inside a transaction, which was rolled back.
constexpr int32_t kKVXErrTransactionRolledBack = 20397;

class TKVXDiskTableData : public TKVXTableData, public TKVXParkedRead {
public:
    TKVXDiskTableData(TKVXDiskDatabaseData* databaseData, const std::string& tableName);
    // Frees the managers (never raises).
    ~TKVXDiskTableData() override;

    int32_t TableId = -1;
    std::unique_ptr<TKVXTableLocksFile> LocksFile;
    std::unique_ptr<TKVXInternalDBTransactedAccessFile> MetadataFile;
    std::unique_ptr<TKVXInternalDBTransactedAccessFile> HeaderFile;
    std::unique_ptr<TKVXDiskBlobManager> BlobManager;
    // The pages of the table's temporary indexes, which never enter the database file.
    std::unique_ptr<TKVXMemoryPageManager> TemporaryPageManager;
    // The exclusive flag of the cursor that opened the table last.
    bool OpenedExclusively = false;
    // Set while DeleteTable or RenameTable hold the catalogue lock (AddCursor then leaves it).
    bool CatalogHeld = false;
    // Why the last record operation failed (its refusal or its error), empty after a success.
    std::string LastError;

    TKVXDiskDatabaseData* DiskDatabase() const { return static_cast<TKVXDiskDatabaseData*>(DatabaseData); }
    TKVXDiskPageManager* DiskPageManager() const { return static_cast<TKVXDiskPageManager*>(PageManager); }
    TKVXDiskRecordManager* DiskRecordManager() const { return static_cast<TKVXDiskRecordManager*>(RecordManager.get()); }
    bool Loaded() const { return RecordManager != nullptr && HeaderFile != nullptr; }

    // ---- files -------------------------------------------------------------------------------
    void CreateFiles();
    // A locks file kept open since the table's last close is used instead of opening it again.
    void OpenFiles(int32_t metadataPage, int32_t headerPage, int32_t locksPage,
                   std::unique_ptr<TKVXTableLocksFile> keptLocksFile = nullptr);
    void DropFiles();
    void CloseFiles() noexcept;
    // The open locks file is lent to the database's lock manager (which then needs not read it
    // again at commit), and taken back before it closes, is dropped or is replaced.
    void LendLocksFile();
    void ForgetLentLocksFile() noexcept;
    // Fills the kept-set entry that describes this table while it waits, and lets go of what a
    // waiting table must not hold.
    void GoIdleInto(TKVXKeptTable& entry);
    // Reads the metadata through the session and parses it into the managers.
    void LoadMetadata(int32_t sessionId);
    void SaveMetadata(int32_t sessionId);
    void WriteHeader(int32_t sessionId);
    // The header after a record change by the cursor. A change whose commit comes later (inside
    // a transaction, or under the cursor's deferred commit) keeps the header's first page fixed
    // for its session from then on, unwritten, and it and the next changes of that session only
    // note their counters: they reach that page when the session reads the header, writes it
    // whole, commits, or when the table data unloads, and a rollback drops them with the page.
    // The page written at the commit is the one writing the header at every change would give.
    void WriteChangeHeader(TKVXCursor* cursor, int32_t sessionId);
    // Test-only: false writes the whole header at every change (the path the held page is
    // compared with).
    static inline bool HoldHeaderPage = true;
    // Test-only: true writes the whole header at the first change that holds the page, as well
    // as at the commit (the path the held page taken unwritten is compared with).
    static inline bool WriteHeaderAtFirstChange = false;
    // Test-only: true releases the page a first change holds unwritten and fetches it again
    // from the session's changed pages (the path its one fetch is compared with).
    static inline bool FetchesHeaderTwiceToHold = false;
    // Counted up by every such page moved among the session's changed pages in its one fetch.
    static inline int64_t HeadersHeldInOneFetch = 0;
    // "Pointer is nil" (native 20176) when the header file is not open.
    void ReadHeader(int32_t sessionId);
    // The table's counters as the session sees them. They are read again whenever other
    // processes may have written them (a shared file, or one this process only reads), and when
    // another session of the process read or changed them last (that session's uncommitted
    // changes are not this session's); one session writing alone keeps them in memory. True when
    // they were read.
    bool CatchUpHeader(int32_t sessionId);
    // The counters in memory replaced by the session's own view of them when another session of
    // the process read or changed them last (or some session's pages were rolled back since):
    // that session's view lacks this session's uncommitted rows and values, and has its own. The
    // session's own view, read or written last, is left as it is, whatever other processes did
    // since (operations that need theirs read them as before). True when they were read.
    bool TakeOwnHeader(int32_t sessionId);
    // Test-only: false makes every step of a walk over a shared file read the table's counters
    // again, even under a lock the session held since it read them (tests compare both ways).
    static inline bool KeepHeaderUnderLock = true;
    // Test-only: true makes every read ask the lock manager for the read lock, instead of taking
    // the answer "covered" it gave last while no session's locks have changed since.
    static inline bool AskReadLockEveryRead = false;
    // Test-only: false leaves a granted read lock to be found covered by the first read's
    // question to the lock manager, instead of counting it covered from its grant (the path the
    // grant's is compared with).
    static inline bool CoverReadLockAtGrant = true;
    // Reads that went on Alone (KVXReadLock::Alone), by every table data of the process (tests
    // and benchmarks).
    static inline int64_t AloneReads = 0;
    // The counters read for an insert under the change lock its caller holds, marked as read
    // for that insert: its own catch-up (PrepareChange) takes them as they are instead of
    // reading them a second time, unless anything read, wrote or rolled back the table's
    // counters meanwhile. ForgetInsertHeader drops the mark when the insert ends, whichever way.
    void ReadHeaderForInsert(int32_t sessionId);
    void ForgetInsertHeader() noexcept { insertHeader_ = TInsertHeader{}; }
    // Test-only: true makes an insert's catch-up read the counters again all the same.
    static inline bool ReadHeaderTwicePerInsert = false;
    // Test-only: true makes an update or delete read the stored record again although its caller
    // handed over the one it read under the change's locks, in a block of its own each time, and
    // makes every delete find the record's neighbour for the cursor, even one its caller places
    // again itself (TKVXCursor::PlaceAfterDelete).
    static inline bool ReadStoredRecordAgain = false;
    // Test-only: true opens a stream that only reads a stored BLOB over a copy of the value put
    // in the record's BLOB cache (the path the stream over the loaded bytes is compared with).
    static inline bool CopyReadBlobs = false;
    // The whole plain value of the cursor's record's BLOB field into `out`, straight from the
    // pages of a large value stored without compression; false, with `out` left to the caller,
    // where that does not apply (the caller then reads through a stream). Raises what a read
    // through a stream would.
    bool ReadWholePlainBlob(TKVXCursor* cursor, int32_t fieldNo, std::vector<uint8_t>& out);
    // A read of a stored record fills the fields' bytes from the stored bytes alone.
    int32_t FoundRecordCopySize() const override;
    // "Database '%s' is read-only: ..." (kKVXErrDatabaseReadOnly) before any change of a
    // database that may not be written.
    void CheckWritable() const;

    // ---- layout and managers -----------------------------------------------------------------
    // "Error creating table - no fields were specified" (native 20142) for a table without fields.
    int32_t StoredRecordSize();
    void CreateBlobManager();

    // ---- locks: between processes through the locks file, and between the sessions of this
    // process by the same rules when no other process can have the file ------------------------
    bool LockTable(int32_t sessionId, KVXTableLockType type, int32_t delayMs, int32_t tries);
    bool UnlockTable(int32_t sessionId, KVXTableLockType type, bool tolerateMissing);
    // Takes a read lock for a read unless the session already holds one, or a lock that covers
    // it (its transaction's change lock, say), since taking and dropping it again would change
    // nothing: Taken asks for UnlockTable(ktlRead) when the read ends. Requires: the table data
    // lock held until the read ends. Defined inline beside the reads that ask it.
    KVXReadLock BeginRead(int32_t sessionId);
    // BeginRead past the answers it gives without asking the lock manager.
    KVXReadLock AskReadLock(int32_t sessionId, TKVXDatabaseTableLockManager* manager, int32_t table,
                            uint64_t changes);
    // Gives back, when it goes, the read lock BeginRead took (own: the result was Taken); an
    // error of the unlock is dropped, since it runs while a read ends or unwinds.
    struct ReadLockRelease {
        TKVXDiskTableData* table;
        int32_t session;
        KVXReadLock answer;
        ~ReadLockRelease() {
            if (answer == KVXReadLock::Alone) table->EndAloneRead();
            if (answer != KVXReadLock::Taken) return;
            try {
                table->UnlockTable(session, ktlRead, true);
            } catch (...) {
            }
        }
    };
    // Where a read went on Alone: what giving its read lock back would have done besides the
    // lists (a stamp window of a read lock ends with every read unlock).
    void EndAloneRead() noexcept;

    // ---- a kept statement's read lock between its runs ------------------------------------
    // In place of UnlockTable(sessionId, ktlRead) at the end of a run whose statement keeps its
    // cursor open for the next: where the process alone has the file (the manager decides in
    // process, no other process writes it) and the session's list stands as this table data's
    // grant left it (the read lock the last entry changed, see KVXReadLockRepeat), the give-back
    // is put off and the lock stays held meanwhile, with its stamp window (which nothing reads
    // on a file no other process writes). The lock manager gives it back before anything reads
    // or changes a lock list (TKVXDatabaseTableLockManager::Parked), so that nothing else ever
    // meets it; the next run's grant takes it up as it stands (TakeUpParkedRead), where the grant
    // would have put it back. False: nothing done, the caller gives the lock back.
    bool ParkRead(int32_t sessionId) noexcept {
        TKVXDatabaseTableLockManager* manager = DiskDatabase()->TableLockManager.get();
        if (!ParkKeptReadLocks || !manager || !LocksFile || !manager->InProcess() || !DiskPageManager()->SoleWriter())
            return false;
        // The last change of any list was this table data's grant of the session's read lock:
        // its entry is the one the grant added last or counted up, so that the next grant, after
        // the give-back, would leave the list as it stands now.
        const KVXReadLockRepeat& repeat = readRepeat_;
        if (!repeat.Granted || repeat.Session != sessionId || repeat.Table != LocksFile->FirstPage() ||
            TKVXDatabaseTableLockManager::ListChanges() != repeat.Stamp)
            return false;
        int32_t none = kNoneParked;
        if (!parkedFor_.compare_exchange_strong(none, sessionId, std::memory_order_acq_rel)) return false;
        parkedIn_ = manager;
        TKVXParkedRead* empty = nullptr;
        if (!manager->Parked.compare_exchange_strong(empty, this, std::memory_order_acq_rel)) {
            // Another lock put off there: this one goes back now, the other first.
            parkedFor_.store(kNoneParked, std::memory_order_release);
            return false;
        }
        // A read between the runs asks the manager, as after the give-back (which gives it back).
        coveredSession_ = -1;
        ++ReadLocksParked;
        return true;
    }
    // In place of LockTable(sessionId, ktlRead, ...) by the session whose read lock this table
    // data put off: taken up, held as a grant leaves it (true); false when none is put off for
    // the session (given back meanwhile), the caller then asks for it.
    [[gnu::always_inline]] bool TakeUpParkedRead(int32_t sessionId) noexcept {
        if (parkedFor_.load(std::memory_order_acquire) != sessionId) return false;
        return TakeUpParked(sessionId);
    }
    // The give-back put off, done (by the lock manager).
    void GiveBackParkedRead() noexcept override;
    // Test switch: false gives a kept statement's read lock back at the end of every run (the
    // path the put-off give-back is compared with).
    static inline bool ParkKeptReadLocks = true;
    // Read locks put off, and taken up again by the next grant (tests).
    static inline int64_t ReadLocksParked = 0;
    static inline int64_t ParkedReadsTakenUp = 0;
    // Marks a read of the session as holding its read lock (taken or covered) for as long as it
    // lasts: reads nested in it find the lock held at once, without asking the lock manager.
    // Requires: the table data lock held for the whole scope (every BeginRead runs under it).
    class ReadScope {
    public:
        ReadScope(TKVXDiskTableData* table, int32_t session) : table_(table), previous_(table->readHeldBy_) {
            table_->readHeldBy_ = session;
        }
        ~ReadScope() { table_->readHeldBy_ = previous_; }
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;

    private:
        TKVXDiskTableData* table_;
        int32_t previous_;
    };
    bool LockRecord(int32_t sessionId, const KVXRecordId& id, int32_t delayMs, int32_t tries);
    bool UnlockRecord(int32_t sessionId, const KVXRecordId& id);

    // Every BLOB value cached for the buffer goes, written or not (a cancelled edit).
    void FreeBlobCache(uint8_t* recordBuffer);
    // Frees the table data when no cursor has it open and it is not idle; true when it was freed.
    bool FreeIfUnused();
    // Loaded with no cursor, its managers waiting for the next open (see above).
    bool Idle() const { return idle_; }
    // Test switch: false allocates a new kept-set entry at every StayIdle and frees the one a
    // wake takes (the path the reused entry is compared with).
    static inline bool ReuseIdleEntry = true;
    // Test switch: false takes an idle table's entry out of the kept set at every wake and puts
    // a filled one back at every StayIdle (the path the entry staying in the set is compared
    // with). True leaves it there while the table is open, pointing at the table data: the next
    // StayIdle fills it in place, and it goes (without unloading the open table) as any entry
    // goes when the set drops it.
    static inline bool EntryStaysAwake = true;
    // Test switch: false makes every wake and give-back of an idle table run every check on its
    // files, first pages and entry (the path the idle stamp is compared with). True lets a table
    // whose files have not been opened, made or closed since it went idle (filesOpened_ equal
    // to idleFiles_) take its entry's first pages and fields as its files' own.
    static inline bool WakeOnIdleStamp = true;
    // Wakes and give-backs that went by the idle stamp (tests see it used).
    static inline uint64_t StampedIdleWakes = 0;
    static inline uint64_t StampedIdleGiveBacks = 0;
    // Test switch: false makes RemoveCursor search the open cursors and the cursors' lock types
    // twice each, as before (the path the single search is compared with).
    static inline bool RemoveCursorSearchesOnce = true;
    // The idle table data's entry went: it unloads (never raises).
    void LeaveIdle() noexcept;
    // What the loaded definitions were read under (the metadata's stamp and the structure
    // generation), and whether a structure change is under way on them.
    int32_t MetadataStamp() const { return metadataStamp_; }
    uint64_t MetadataGeneration() const { return metadataGeneration_; }
    bool ChangingStructure() const { return changingStructure_; }

    // ---- overrides ---------------------------------------------------------------------------
    void CreateRecordManager() override;
    void CreateFields(const TKVXFieldDefs& definitions) override;
    void CreateIndexes(const TKVXIndexDefs& definitions) override;
    // "Not implemented yet" (native 30040) for a constraint type other than 0, 2, 3, 4.
    void CreateConstraints(const TKVXConstraintDefs& definitions) override;
    void Commit(int32_t sessionId, bool inTransaction) override;
    void Rollback(int32_t sessionId, bool inTransaction) override;
    void CreateTable(TKVXCursor* cursor, const TKVXFieldDefs& fieldDefs, const TKVXIndexDefs& indexDefs,
                     const TKVXConstraintDefs& constraintDefs) override;
    void DeleteTable(TKVXCursor* cursor, bool ignoreOpenCursors) override;
    void EmptyTable(TKVXCursor* cursor) override;
    void RenameTable(const std::string& newName, TKVXCursor* cursor) override;
    void AddCursor(TKVXCursor* cursor) override;
    void RemoveCursor(TKVXCursor* cursor) override;
    // RemoveCursor of a cursor that also holds one read lock of the statement on this table:
    // the read lock goes back with the cursor's table lock (in one pass of the lock manager, the
    // read lock first), or by itself where the cursor held no table lock. Gone in every outcome.
    void RemoveCursorWithReadLock(TKVXCursor* cursor);
    // AddCursor of a cursor whose statement takes the table's read lock right after the open:
    // where the process decides every lock, the read lock is asked with the open's table lock
    // (in one pass of the lock manager, the table lock first) and true tells that it was granted
    // (the caller holds it then, as after LockTable of it). Its refusal leaves the open as
    // AddCursor would, the read lock to be asked on its own; elsewhere AddCursor alone.
    bool AddCursorWithReadLock(TKVXCursor* cursor);
    void RenameField(const std::string& oldName, const std::string& newName) override;
    void CreateIndex(TKVXIndexDef& definition, TKVXCursor* cursor) override;
    void DropIndex(int32_t indexId, TKVXCursor* cursor) override;
    int64_t RecordNoLimit(int32_t sessionId) override;
    int64_t RecordIdToRecordNo(const KVXRecordId& id) override;
    void RecordNoToRecordId(KVXRecordId& id, int64_t number) override;
    void FreeRecordBlobs(uint8_t* recordBuffer) override;
    KVXRecordResult GetRecord(TKVXCursor* cursor, KVXRecordMode mode) override;
    bool FindByExpression(TKVXCursor* cursor, TKVXBaseExpression* expression) override;
    bool FindKey(TKVXCursor* cursor, KVXSearchOperator op) override;
    // FindKey and, when it finds a record, GetRecord(krmCurrent) into `read`: the two calls in a
    // row under one table data lock and one read lock.
    bool FindKeyAndRead(TKVXCursor* cursor, KVXSearchOperator op, KVXRecordResult& read);
    void SaveBlobStream(TKVXCursor* cursor, int32_t fieldNo, TKVXStream* blobStream) override;
    void FreeFieldBlob(uint8_t* recordBuffer, int32_t fieldNo) override;
    // The caller owns the stream (a TKVXLocalBLOBStream).
    TKVXStream* OpenBlobStream(TKVXCursor* cursor, bool newValue, int32_t fieldNo, uint8_t openMode) override;
    // A whole new value for a BLOB field of the cursor's record, as opening a stream for writing,
    // writing the bytes and closing it would give, without a stream object to open and close:
    // the value goes into the record's BLOB cache. A failure leaves the field without a cached value.
    void WriteBlobValue(TKVXCursor* cursor, int32_t fieldNo, const uint8_t* data, int32_t size);
    bool InsertRecord(TKVXCursor* cursor) override;
    bool DeleteRecord(TKVXCursor* cursor) override;
    // With the record as stored, read by the caller under the locks of this change (nil: read
    // here). The buffer is used up: the BLOB references it names are cleared. It may be the
    // cursor's own record buffer, when that holds the stored bytes.
    bool DeleteRecord(TKVXCursor* cursor, uint8_t* stored);
    bool UpdateRecord(TKVXCursor* cursor) override;
    // With the record as stored, read by the caller under the locks of this change and found
    // to be the record the cursor began with (nil: read here). The buffer is the caller's, and
    // stays as it is.
    bool UpdateRecord(TKVXCursor* cursor, uint8_t* stored);
    void GotoRecordNo(TKVXCursor* cursor, int64_t n) override;
    int64_t GetRecordNo(TKVXCursor* cursor) override;
    void GetRecordAtPosition(TKVXCursor* cursor, int64_t n) override;
    int64_t GetPositionOfRecord(TKVXCursor* cursor) override;
    int64_t GetRecordCount(TKVXCursor* cursor) override;
    // The whole count, a filter bitmap's build included, under one read lock ("Table is locked",
    // native 20218), with the table's counters as the other processes left them.
    int64_t VisibleRecordCount(TKVXCursor* cursor) override;
    int64_t LastAutoincValue(int32_t fieldNo, TKVXBaseSession* session) override;
    void RefreshHeader(int32_t sessionId) override;

private:
    // How the field's BLOB values are stored; raises for a field number out of range (10118) or a
    // field without a block size (20149).
    KVXBlobStreamDescriptor BlobDescriptorOf(int32_t fieldNo) const;
    // Marks a structure change for its scope: nothing of the table is kept for reuse, and the
    // database data drops what it kept, at the start and again at the end.
    class StructureScope {
    public:
        explicit StructureScope(TKVXDiskTableData& table);
        ~StructureScope();
        StructureScope(const StructureScope&) = delete;
        StructureScope& operator=(const StructureScope&) = delete;

    private:
        TKVXDiskTableData& table_;
        bool saved_;
    };

    // Frees every manager and closes the files: the table is no longer open in the process.
    void Unload() noexcept;
    // Parses metadataBytes_ into the managers.
    void ParseMetadata();
    // When the last cursor closes: the metadata as read and the locks file go to the database
    // data's kept tables, unless the structure changed since they were read.
    void KeepForReuse() noexcept;
    // When the last cursor closes: stays loaded and idle when it may (see above); false when it
    // did not.
    bool StayIdle() noexcept;
    // The first open after idling: true when the managers held still match the catalogue entry
    // just read (id and first pages) and the entry's checks; otherwise the table data unloads.
    // `stampKnown`: a lock of the session kept other processes from the metadata since the entry
    // was made (see KeptTableCurrent).
    bool WakeFromIdle(std::unique_ptr<TKVXKeptTable> entry, int32_t tableId, int32_t metadataPage,
                      int32_t headerPage, int32_t locksPage, bool stampKnown = false);
    // The same checks on the entry left in the kept set (EntryStaysAwake); unloading the table
    // data takes it out of the set.
    bool WakeInSet(const TKVXKeptTable& entry, int32_t tableId, int32_t metadataPage, int32_t headerPage,
                   int32_t locksPage, bool stampKnown);
    // Whether the catalogue entry and the metadata an idle table holds are known to be the
    // file's without a look at either: no other process writes the file, or the session opening
    // it holds a lock on it that it set itself (see TKVXDatabaseTableLockManager::
    // HoldsLockSetInFile), so that since its last open, which read both under the catalogue lock
    // or so, no other process can have dropped, renamed or altered it. What this process
    // changes moves the structure generation, which the wake checks.
    bool IdleStateKnown(int32_t sessionId) const;
    // The wake of an idle table whose files are those it went idle with (the idle stamp holds),
    // under the conditions of IdleStateKnown, WakeInSet and HeaderViewKnown checked once: 0 when
    // it does not apply (the caller takes the checked path, nothing changed here), 1 when woken
    // with the counters to read again, 2 when woken with the session's view of them known.
    int32_t WakeStamped(int32_t sessionId);
    void MakeManagers();
    // Before a change in a shared file: the counters other processes wrote, with the record's
    // own autoincrement values kept, and temporary indexes brought up to date.
    void PrepareChange(TKVXCursor* cursor, const uint8_t* record);
    // A failed record operation: nothing of it may reach a later commit.
    void AbandonChange(TKVXCursor* cursor, std::vector<KVXBlobSavedField>& undo) noexcept;
    // Commits unless the cursor defers its commits, then lets go of what `undo` kept. A commit
    // that fails with the change still in the session's pages keeps it for the next commit (see
    // above); otherwise the change is abandoned with `undo`.
    void FinishChange(TKVXCursor* cursor, std::vector<KVXBlobSavedField>& undo);
    void UpdateFilterBitmap(TKVXCursor* cursor, bool present);
    // Runs a read under the read lock in a shared file; a refused lock raises that code.
    template <class F> auto UnderReadLock(TKVXCursor* cursor, int32_t lockedCode, F body) -> decltype(body());
    // GetRecord once the table data lock and the read lock are held; `heldBefore`: the session
    // held that lock (or one covering it) before this read began.
    KVXRecordResult GetRecordLocked(TKVXCursor* cursor, KVXRecordMode mode, int32_t sessionId,
                                    bool heldBefore = false);
    // The counters for a step of a walk over a shared file: read again, unless they were read for
    // the session under a lock it held before this step as before that read, and nothing can
    // have changed them since. Another process changes them only in a commit, which the session's
    // table lock keeps out while held; a lock granted again after a gap looks at the file's
    // header and starts a new file generation when anyone committed meanwhile. Within the
    // process, every write of the counters is counted (headerWrites_), another session's read or
    // write takes them over (headerSession_), and what a session read with changes of its own,
    // which a rollback may take back, is not kept.
    void ReadHeaderForStep(int32_t sessionId, bool heldBefore);

    // The lock type each cursor's open took, given back by that cursor's close (a few entries at
    // most, searched in order; the capacity stays from one statement's cursor to the next).
    std::vector<std::pair<TKVXCursor*, KVXTableLockType>> cursorLocks_;
    std::vector<std::pair<TKVXCursor*, KVXTableLockType>>::iterator CursorLockOf(TKVXCursor* cursor) {
        return std::find_if(cursorLocks_.begin(), cursorLocks_.end(), [cursor](const auto& e) { return e.first == cursor; });
    }
    void ForgetCursorLock(TKVXCursor* cursor) {
        const auto it = CursorLockOf(cursor);
        if (it != cursorLocks_.end()) cursorLocks_.erase(it);
    }
    // The session whose view of the table the counters in memory were read from or written to
    // last (-1: none), and the page manager's rollback count then.
    int32_t headerSession_ = -1;
    uint64_t headerRollbacks_ = 0;
    void NoteHeaderView(int32_t sessionId) noexcept;
    // The counters in memory are the session's view of the header in the file (see the .cpp).
    bool HeaderViewKnown(int32_t sessionId) const;
    // An idle table's locks file stays lent to the lock manager.
    bool LocksFileStaysLent() const;
    // Counted up by every write of the counters (WriteHeader).
    uint64_t headerWrites_ = 0;
    // The header's first page held for a session's changes (see WriteChangeHeader): the page
    // manager asks for it at the session's commit and rollback.
    class THeaderHold final : public TKVXDeferredPageChanges {
    public:
        explicit THeaderHold(TKVXDiskTableData& table) : table_(table) {}
        void MakeDeferredChanges(int32_t sessionId) override { table_.ReleaseHeldHeader(sessionId); }
        void DropDeferredChanges(int32_t sessionId) noexcept override { table_.DropHeldHeader(sessionId); }
        void LetGoOfPages(int32_t sessionId) noexcept override { table_.DropHeldHeader(sessionId); }

    private:
        TKVXDiskTableData& table_;
    };
    THeaderHold headerHold_{*this};
    TKVXPage* heldHeader_ = nullptr;
    int32_t heldHeaderSession_ = -1;
    // The counters of the session's last change, not yet on the held page.
    struct TNotedCounters {
        int64_t RecordCount = 0;
        int32_t ChangeCounter = 0;
        std::vector<int64_t> Autoinc;
    } noted_;
    bool headerPending_ = false;
    // The hold was listed with the page manager (it forgets it when the table data unloads).
    bool headerHoldListed_ = false;
    // The header bytes of the counters in memory into the buffer (of HeaderBufferSize bytes);
    // their length.
    int32_t HeaderBufferSize() const { return (8 * FieldManager->FieldDefs.Count() + 8) * 4; }
    int32_t FillHeader(uint8_t* buffer, int32_t size) const;
    // Fixes the header's first page for the session (its change was just written whole).
    void HoldHeader(int32_t sessionId);
    // HoldHeader at the session's first change, with nothing written to the page: the change's
    // counters are noted for it as for the changes after it.
    void HoldUnwrittenHeader(int32_t sessionId);
    // The noted counters onto the held page. Requires: the field and record managers.
    void SettleHeldHeader();
    // The session's held page, its counters written, goes back to the page manager.
    void ReleaseHeldHeader(int32_t sessionId);
    // The session's changes are being dropped: the held page goes back as it is.
    void DropHeldHeader(int32_t sessionId) noexcept;
    // Before the files close or the table data unloads (never raises).
    void LetGoOfHeader() noexcept;
    // What the counters were last read under by ReadHeaderForStep (Session -1: nothing kept).
    struct TKeptHeader {
        int32_t Session = -1;
        uint64_t Generation = 0;
        uint64_t Writes = 0;
        const void* Records = nullptr;
        const void* Fields = nullptr;
    } keptHeader_;
    // What ReadHeaderForInsert read under (Session -1: no mark).
    struct TInsertHeader {
        int32_t Session = -1;
        uint64_t Writes = 0;
        uint64_t Rollbacks = 0;
    } insertHeader_;
    // Takes the mark: true when it is the session's and nothing touched the counters since.
    bool TakeInsertHeader(int32_t sessionId) noexcept;
    // The list of BLOB values an insert or update stored, kept empty between changes so that
    // its buffer serves the next one.
    std::vector<KVXBlobSavedField> spareUndo_;
    // A record buffer of the stored size an update or delete read the stored record into (or a
    // delete stepped to the neighbour with), kept for the next one; taken out while in use.
    KVXBlock spareRecord_;
    int32_t spareRecordSize_ = 0;
    // A zeroed buffer of the stored record's size (the spare one when it fits); GiveRecordBlock
    // keeps it for the next change.
    KVXBlock TakeRecordBlock();
    void GiveRecordBlock(KVXBlock block) noexcept;
    // A block taken by TakeRecordBlock (or none), given back when it goes out of scope.
    struct TRecordBlock {
        TKVXDiskTableData& Table;
        KVXBlock Block;
        ~TRecordBlock() { Table.GiveRecordBlock(std::move(Block)); }
    };
    // The session whose read runs now with its read lock held (see ReadScope); -1: none.
    int32_t readHeldBy_ = -1;
    // The last BeginRead the lock manager answered "covered": the session, the table (its locks
    // file's first page) and the manager, and TKVXDatabaseTableLockManager::ListChanges then.
    // While the count stands still the answer stands (-1: none kept).
    int32_t coveredSession_ = -1;
    int32_t coveredTable_ = -1;
    const void* coveredManager_ = nullptr;
    uint64_t coveredChanges_ = 0;
    // The answer kept with them: Covered, or Alone (which holds as long, since no list changed).
    KVXReadLock coveredAnswer_ = KVXReadLock::Covered;
    // Stamp windows opened by read locks of this table not yet given back (see LockTable).
    int32_t readTrustWindows_ = 0;
    // How the last read lock taken or given back through LockTable / UnlockTable changed its
    // session's lock list, so that the next one repeats it while no list has changed.
    KVXReadLockRepeat readRepeat_;
    // The cursor whose read lock RemoveCursor gives back with its table lock (see
    // RemoveCursorWithReadLock), while that call runs.
    TKVXCursor* readGoesWith_ = nullptr;
    // The cursor whose open asks the read lock with its table lock (AddCursorWithReadLock) on
    // this thread, and whether it was granted, while that call runs.
    static inline thread_local const TKVXCursor* readWithOpen_ = nullptr;
    static inline thread_local bool readTakenWithOpen_ = false;
    // AddCursor's table lock of `type` for the session, with the read lock where
    // AddCursorWithReadLock asked for it (called only then).
    bool LockForOpen(const TKVXCursor* cursor, int32_t sessionId, KVXTableLockType type);
    // What a granted read lock begins (see LockTable); `grantedAt` as the manager set it.
    void NoteReadGranted(int32_t sessionId, TKVXDatabaseTableLockManager* manager, uint64_t grantedAt);
    // NoteReadGranted's "covered" answer for the reads that follow a grant: the session holds
    // the read lock now, so the reads that follow at once (a statement's first row) find it
    // covered without asking the manager, while no list has changed.
    void CoverGrantedRead(int32_t sessionId, TKVXDatabaseTableLockManager* manager, uint64_t grantedAt) {
        if (CoverReadLockAtGrant) {
            coveredSession_ = sessionId;
            coveredTable_ = LocksFile->FirstPage();
            coveredManager_ = manager;
            coveredChanges_ = grantedAt;
            coveredAnswer_ = KVXReadLock::Covered;
        }
    }
    // The session whose read lock this table data put off (ParkRead), kNoneParked for none, and
    // the manager that holds it. Set before the manager names this table data, cleared after the
    // give-back or take-up is through.
    static constexpr int32_t kNoneParked = INT32_MIN;
    std::atomic<int32_t> parkedFor_{kNoneParked};
    TKVXDatabaseTableLockManager* parkedIn_ = nullptr;
    [[gnu::always_inline]] bool TakeUpParked(int32_t sessionId) noexcept {
        TKVXDatabaseTableLockManager* manager = parkedIn_;
        TKVXParkedRead* self = this;
        if (!manager->Parked.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel)) {
            // Being given back by a call of another thread: asked for once that is through.
            WaitForParkedGiveBack(sessionId);
            return false;
        }
        parkedFor_.store(kNoneParked, std::memory_order_release);
        // Held since its grant, and no list changed since it was put off (anything that would
        // have changed one gave it back first): held now as the grant would leave it.
        CoverGrantedRead(sessionId, manager, TKVXDatabaseTableLockManager::ListChanges());
        ++ParkedReadsTakenUp;
        return true;
    }
    void WaitForParkedGiveBack(int32_t sessionId) noexcept;
    // The read lock of RemoveCursorWithReadLock given back with the table lock of `type`.
    void UnlockReadWithTableLock(int32_t sessionId, KVXTableLockType type) noexcept;
    void UnlockReadAlone(int32_t sessionId) noexcept;
    // The metadata as read when the table was loaded, with the metadata first page's stamp and
    // the database data's structure generation taken before it was read.
    std::vector<uint8_t> metadataBytes_;
    int32_t metadataStamp_ = 0;
    // The catalogue look under which metadataStamp_ was last found the file's (see
    // TKVXKeptTable::StampLook); 0 for none.
    uint64_t metadataStampLook_ = 0;
    uint64_t metadataGeneration_ = 0;
    // Loaded outside any structure change: what was read may be kept when the table closes.
    bool keepable_ = false;
    bool changingStructure_ = false;
    // Loaded with no cursor and an entry in the database data's kept tables.
    bool idle_ = false;
    // This table data's entry in the kept tables while it is there (always while idle_; while
    // open too under EntryStaysAwake). Read and cleared under the database data's lock: the set
    // may drop it from any session (its destructor clears this through LeaveIdle).
    TKVXKeptTable* idleEntry_ = nullptr;
    // The entry the last wake took out of the kept tables, cleared (no table data, metadata or
    // locks file): the next StayIdle fills it again instead of allocating one.
    std::unique_ptr<TKVXKeptTable> spareEntry_;
    // Counted up whenever the table's files are made, opened or closed; GoIdleInto notes the
    // count in idleFiles_: while the two are equal, the idle entry's first pages, table id,
    // stamp and generation are what GoIdleInto wrote from the files still open.
    uint64_t filesOpened_ = 1;
    uint64_t idleFiles_ = 0;
};

// Lets the database data make disk table data for its tables.
void InstallDiskTableStorage(TKVXDiskDatabaseData& databaseData);
