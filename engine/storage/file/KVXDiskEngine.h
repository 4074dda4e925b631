#pragma once
// The database file: one file of fixed-size pages behind three small headers, shared between
// the processes of several workstations through locks on single bytes of the file.
//
//  - TKVXDatabaseFile: the operating-system file with positioned I/O and one-byte locks.
//  - TKVXDiskPageManager: the page manager of a database file: headers, page I/O with stamps,
//    checksums and encryption, object IDs, and the commit protocol.
//  - TKVXDatabaseFreeSpaceManager: the PFS and EAM maps that say which pages are in use.
//  - TKVXInternalDBTransactedAccessFile / TKVXInternalDBDirectAccessFile: byte streams kept as
//    linked pages inside the file, through the page cache or straight in the file.
#include "engine/storage/file/KVXPage.h"
#include "engine/storage/file/KVXPagesReadAhead.h"
#include "engine/storage/file/KVXRollbackJournal.h"
#include "engine/storage/crypto/KVXSecurity.h"
#include "platform/os/File.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Byte locks and waiting

// Tries the attempt up to `tries` times and sleeps `sleepMs` after every failed try (the last
// one included); true at the first success.
bool RetryWithSleep(int32_t tries, int32_t sleepMs, const std::function<bool()>& attempt);
// The engine's standard wait: the runtime's LockRetryTries and LockRetrySleepMs (4500 × 20 ms).
bool RetryWithSleep(const std::function<bool()>& attempt);

// Lock bytes, relative to the main header's position.
constexpr int64_t kKVXCatalogLockOffset = 359;
constexpr int64_t kKVXHeaderLockOffset = 360;
constexpr int64_t kKVXObjectIdLockOffset = 376;

// Native codes this engine adds to the catalogue.
// A multi-user open on a file system that has no byte-range locks.
constexpr int32_t kKVXErrLocksUnsupported = 20290;
// A page that can't be read from its storage.
constexpr int32_t kKVXErrPageRead = 20291;
// A page size or extent size that no database file can have.
constexpr int32_t kKVXErrInvalidGeometry = 20292;
// The rollback journal beside the database file can't be written.
constexpr int32_t kKVXErrJournal = 20293;
// An open that shares nothing (an exclusive open) refused because another process has the file
// open, in any mode: "Error - database file %s is in use.".
constexpr int32_t kKVXErrFileInUse = 20294;

class TKVXDatabaseFile {
public:
    static constexpr uint32_t kDefaultFlagsAndAttributes = 0x08000080;
    static constexpr int32_t kFindHeaderWindow = 10000;

    TKVXDatabaseFile() = default;
    ~TKVXDatabaseFile();
    TKVXDatabaseFile(const TKVXDatabaseFile&) = delete;
    TKVXDatabaseFile& operator=(const TKVXDatabaseFile&) = delete;

    std::string FileName;
    // 0 read only, 1 read and write.
    uint8_t AccessMode = 1;
    // 0 no sharing, 1 share reading and writing, 2 share reading.
    uint8_t ShareMode = 0;
    uint32_t FlagsAndAttributes = kDefaultFlagsAndAttributes;
    // Set by the first lock call that the file system answers with "no byte-range locks".
    bool LockingUnsupported = false;
    // When set, a file system without byte-range locks is an error (a multi-user open must not
    // run unprotected); otherwise such locks count as granted.
    bool RequireLocks = false;

    bool IsOpen() const { return file_.IsOpen(); }
    os::File& Handle() { return file_; }

    void CreateFile(const std::string& fileName);
    // An open that shares nothing (share mode 0) refused because another open of the file, in
    // this process or another, does not admit it raises kKVXErrFileInUse; every other refusal
    // 30364.
    void OpenFile(const std::string& fileName, uint8_t accessMode, uint8_t shareMode);
    void CloseFile();

    bool Seek(int64_t position);
    void SetPosition(int64_t position);
    int64_t GetPosition();
    void SetSize(int64_t size);
    int64_t GetSize();
    // The size as this handle last saw or made it (asking the system only when it does not know
    // it). Only for a file no other process writes: another could change the size behind it.
    int64_t KnownSize();

    // Reads count bytes at the position; a read that reaches the end of the file succeeds and
    // zero-fills the rest of the buffer. False when the system reports an error.
    bool TryReadBuffer(void* buffer, int64_t position, int32_t count);
    // As TryReadBuffer, tried twice; raises the read-failure message with the caller's code.
    void ReadBuffer(void* buffer, int32_t nativeError, int64_t position, int32_t count);
    // Reads up to count bytes at the position, as many as the file holds there: the number read,
    // or -1 when the system reports an error (nothing is raised, nothing zero-filled).
    int64_t TryReadAvailable(void* buffer, int64_t position, int32_t count);
    void WriteBuffer(const void* buffer, int32_t nativeError, int64_t position, int32_t count);
    // Writes the pieces laid end to end from the position in one call (`count` is their total
    // size, for the messages and the known size).
    void WriteBuffers(const iovec* pieces, int32_t pieceCount, int32_t nativeError, int64_t position, int64_t count);
    void Flush();

    bool LockByte(int64_t position, int64_t length = 1);
    bool UnlockByte(int64_t position, int64_t length = 1);
    // True when some holder (this handle included) has the byte.
    bool IsByteLocked(int64_t position);
    bool IsRegionLocked(int64_t position, int64_t length);

    // The position of the database header in the file, when it holds one.
    bool DatabaseFindHeader(int64_t& position);

    // errno and text of the last failed read, for the messages of callers that raise.
    int LastError() const { return lastError_; }
    const std::string& LastErrorMessage() const { return lastErrorMessage_; }

private:
    void CheckOpen(const char* operation) const;
    bool LockResultToBool(const os::LockResult& result);
    [[noreturn]] void RaiseTransferError(const char* verb, int32_t nativeError, int64_t position, int32_t count);
    int64_t SizeOrMinus1() const;

    os::File file_;
    // The size after this handle's last size query, size change or write; -1 when not known.
    int64_t knownSize_ = -1;
    int lastError_ = 0;
    std::string lastErrorMessage_;
};

// ---------------------------------------------------------------------------------------------
// Headers of the database file

struct TKVXMainHeader {
    static constexpr int32_t Size = 76;
    static constexpr char kSignature[17] = "KVEXADATASTORE01";
    static constexpr double kVersion = 4.81;
    static constexpr double kRepairBelowVersion = 2.99;
    static constexpr uint8_t StateWriting = 1;
    static constexpr uint8_t StateConsistent = 2;
    static constexpr uint8_t EncryptedPages = 255;

    char Signature[16] = {};
    uint16_t HeaderSize = Size;
    double Version = kVersion;
    uint16_t PageSize = 0;
    uint16_t ExtentPages = 0;
    int32_t TotalPages = 0;
    int32_t LastUsedPage = -1;
    int32_t FileChangeCounter = 0;
    uint8_t HeaderState = StateConsistent;
    uint8_t EncryptedFlag = 0;
    uint8_t Reserved[32] = {};

    static TKVXMainHeader Decode(const uint8_t* p);
    void Encode(uint8_t* p) const;
    std::string SignatureText() const { return std::string(Signature, 16); }
};

struct TKVXEncryptionHeader {
    static constexpr int32_t Size = 280;
    static constexpr int32_t CheckBlockSize = 256;

    uint16_t HeaderSize = Size;
    uint8_t CipherId = 0;
    uint8_t Reserved3 = 0;
    uint8_t CheckBlock[CheckBlockSize] = {};
    uint32_t CheckCrc = 0;
    uint8_t Reserved[16] = {};

    static TKVXEncryptionHeader Decode(const uint8_t* p);
    void Encode(uint8_t* p) const;
};

struct TKVXLockHeader {
    static constexpr int32_t Size = 20;
    // Only the size is ever read: bytes 3 and 4 are lock bytes that another holder may have.
    static constexpr int32_t ReadSize = 2;

    uint16_t HeaderSize = Size;
    uint8_t Reserved[18] = {};

    static TKVXLockHeader Decode(const uint8_t* p, int32_t available);
    void Encode(uint8_t* p) const;
};

// Smallest page size the engine makes or accepts.
constexpr int32_t kKVXMinPageSize = 128;

class TKVXDatabaseFreeSpaceManager;

// ---------------------------------------------------------------------------------------------
// Page manager of a database file

// What a database file's pages may hold of memory. The pages in memory (the clean-page cache and
// the sessions' changed pages together) stay within kKVXCacheBytesBudget (and never more than the
// base page manager's capacity, nor fewer than kKVXMinCachePages, which a B-tree's descent and a
// record's BLOB pages need at once): a session's changed pages take the room of the clean ones,
// and beyond kKVXDirtyBytesBudget of them the least recently released ones spill. A process with
// one open file so stays within a few megabytes whatever its transactions' size. A page that
// misses the cache is read again from the operating system's file cache (a system call, no disk
// access for a file in use), and a transaction that outgrows the dirty budget writes and reads
// its oldest pages once through the spill file. (A transaction whose randomly inserted index
// outgrows the budget, such as a million rows with a text index, so pays a write and a read of a
// page at almost every insert, as it does beyond SQLite's default cache.)
constexpr int64_t kKVXCacheBytesBudget = 2 << 20;
constexpr int64_t kKVXDirtyBytesBudget = 3 << 19;
constexpr int32_t kKVXMinCachePages = 64;
// The budgets before they were bounded (1,000 cached clean pages whatever their size beside
// 24 MiB of dirty pages): what the test-only switch TKVXDiskPageManager::UnboundedPageMemory
// restores.
constexpr int64_t kKVXFormerDirtyBytesBudget = 24 << 20;

class TKVXDiskPageManager : public TKVXPageManager {
public:
    TKVXDiskPageManager();
    ~TKVXDiskPageManager() override;

    std::unique_ptr<TKVXDatabaseFreeSpaceManager> FreeSpaceManager;
    TKVXDatabaseFile DatabaseFile;
    TKVXMainHeader MainHeader;
    TKVXEncryptionHeader EncryptionHeader;
    TKVXPassword Password;
    TKVXLockHeader LockHeader;
    int32_t HeaderLockCount = 0;
    bool Exclusive = false;
    // Other processes may write the file although this one does not share it multi-user (it
    // fell back to read-only beside writers): cached pages are then checked against their
    // stamps as in multi-user mode. A read-only open always checks them.
    bool OtherWriters = false;
    int64_t MainHeaderPos = 0;
    int64_t EncryptionHeaderPos = 76;
    int64_t LockHeaderPos = 356;
    int64_t ObjectIdPos = 376;
    int64_t FirstPagePos = 380;
    // Commits save the pages they overwrite in the rollback journal first, so that a process
    // dying inside a commit leaves it undone rather than half done. Cleared only to measure
    // what the journal costs.
    bool JournalCommits = true;
    // Test-only switch: page managers made while it is set keep the former page budgets
    // (kKVXFormerDirtyBytesBudget, the base page manager's cache capacity), and while it is set
    // the clean pages keep the whole capacity whatever the changed pages hold, so that tests can
    // compare the bounded and the former page memory on the same operations.
    static inline bool UnboundedPageMemory = false;
    // Test-only switch: the catalogue byte is locked in the file even when no other handle can
    // observe it (see LockCatalogByte), as it always was.
    static inline bool LockUnobservableCatalogByte = false;
    // Called before every write to the database file or its journal inside a commit or a
    // journal's rollback: tests stop a process there.
    std::function<void()> BeforeWrite;
    // Called before every flush of the database file inside a commit: tests follow the order of
    // writes and flushes there.
    std::function<void()> BeforeFlush;
    // Called before every flush of the journal: tests follow what has reached the disk there.
    std::function<void()> BeforeJournalSync;
    // Test-only switch: a durable commit flushes the header that says the file is being written
    // before its first page write, and its journal counts only under that state, as commits
    // always did (tests compare both ways and recover the journals of both). Commits of a file
    // that other processes write always do.
    static inline bool SyncWritingHeader = false;
    // Test-only switch: a commit of a file no other process writes writes the header that says
    // the file is being written before its first page, as commits always did (tests compare
    // both ways and recover the journals of both).
    static inline bool WritingHeaderAlways = false;
    // Test-only switch: the free-space map pages that a commit's freed pages change are saved in
    // the journal only when they are first written, each a record and a journal header of its
    // own, as they always were.
    static inline bool MapPagesSavedLate = false;

    void CreateDatabaseFile(const std::string& fileName, const TKVXPassword& password, int32_t extentPages,
                            int32_t pageSize);
    void OpenDatabaseFile(const std::string& fileName, const TKVXPassword& password, bool& multiUser,
                          bool exclusive, bool& needsRepair, bool& readOnly);
    void CloseDatabaseFile();
    bool IsOpen() const { return DatabaseFile.IsOpen(); }
    bool IsReadOnly() const { return DatabaseFile.AccessMode == 0; }
    bool Encrypted() const { return MainHeader.EncryptedFlag != 0; }
    // No other process writes the file (single-user or exclusive, not beside writers): the
    // in-memory header and cached pages are then the file's current state.
    bool SoleWriter() const { return !MultiUser && !OtherWriters && !IsReadOnly(); }
    // The in-memory main header equals the file's and nobody else can change the file's: it
    // need not be read again. Other processes write the header only under the header lock, so
    // a copy read or written while this process holds it stays current until it lets go.
    bool HeaderCopyCurrent() const {
        return headerCurrent_ && (SoleWriter() || (HeaderLockCount > 0 && headerSeenLocked_));
    }
    TKVXPassword& PasswordRecord() { return Password; }
    // Every look at the main header counts (NoteFileCounter); the generation of what is known
    // current, and whether the last look found the change counter of a settled file. Between two
    // looks that find the same generation with the counter known, no other process committed.
    uint64_t HeaderLooks() const { return headerLooks_; }
    uint64_t FileGeneration() const { return fileGeneration_; }
    bool FileCounterKnown() const { return counterKnown_; }

    // Writes a header kept back by StoreMainHeaderLater first.
    void ReadMainHeader();
    void WriteMainHeader();
    // The main header changed by an allocation or a free: written at once beside other
    // writers; kept back by a sole writer until its next commit (which writes the header
    // anyway), read of the header or close. A crash in between leaves the header of the last
    // commit, with maps that are kept back the same way.
    void StoreMainHeaderLater();
    void WritePendingMainHeader();
    void ReadEncryptionHeader();
    void WriteEncryptionHeader();
    void ReadLockHeader();
    void WriteLockHeader();

    int64_t PagePosition(int32_t pageNo) const;
    // Bytes inside a page straight from or to the file (offset counts from the page's start).
    void ReadPageRegion(void* buffer, int32_t pageNo, int32_t count, int32_t offset);
    void WritePageRegion(const void* buffer, int32_t pageNo, int32_t count, int32_t offset);
    int32_t ReadPageStamp(int32_t pageNo);
    void WritePageStamp(int32_t pageNo, int32_t stamp);

    // One attempt each. The header lock nests: the file byte is taken at the first level and
    // given back when the last level is released. `forMaps`: the hold is for page numbers
    // handed out (see MapsHeldWithoutByte); a level taken without the byte takes it when a level
    // nested in it asks for the byte.
    bool LockHeaderByte(bool forMaps = false);
    // Takes the header lock byte, waiting for it as long as the standard wait allows.
    bool WaitForHeaderLock(bool forMaps = false);
    void UnlockHeaderByte();
    bool LockCatalogByte();
    bool UnlockCatalogByte();
    bool LockObjectIdByte();
    bool UnlockObjectIdByte();
    bool LockPageByte(int32_t pageNo, int32_t offset);
    bool UnlockPageByte(int32_t pageNo, int32_t offset);
    bool IsPageByteLocked(int32_t pageNo, int32_t offset);
    bool IsPageRegionLocked(int32_t pageNo, int32_t offset, int32_t length);
    // Takes the header lock through the standard wait or raises "Database is locked" with the code.
    void AcquireHeaderLock(int32_t nativeError, bool forMaps = false);
    // A page number handed out holds the header lock without its byte where no other process
    // writes the file: the maps and the header it changes stay in memory until the next commit
    // (which takes the byte), and all that reaches the file at once, a file grown longer, is
    // read correctly by a process opening the file under the byte at any moment (it reads the
    // header, then checks the file is at least as long as the header says). Freeing takes the
    // byte: the file cut shorter after its header must not be seen between the two.
    bool MapsHeldWithoutByte() const { return SoleWriter() && !HeaderByteForMaps; }
    // Test-only switch: changes of the maps take the header byte whoever else writes the file,
    // as they always did.
    static inline bool HeaderByteForMaps = false;

    int32_t NextObjectId();
    void InitObjectId();

    void GrowFile(int32_t n);
    void ShrinkFile(int32_t n);
    void TrimTrailingPages();

    // Whether this process may not write the file: its mode or the user's rights say so, or
    // (with `trialOpen`) a trial open for writing beside the other opens of the file is refused.
    static bool IsFileReadOnly(const std::string& fileName, bool& multiUser, bool trialOpen = true);

    // Slots.
    int32_t PageCount() override;
    // The page count of the header copy this process last read or wrote, without the header
    // lock. The file grows at its end and shrinks only by free pages at its end
    // (TrimTrailingPages, the free-space manager's shrink), so a page below this count that is
    // in use (a page a table refers to under its lock) is still in the file; a number at or
    // above it must be asked of PageCount.
    int32_t PageCountSeen() override;
    // On a file that other processes write, numbers come from the free-space manager's reserve
    // (see TKVXDatabaseFreeSpaceManager::TakeReservedPage). A placement asked by PlaceNextPage
    // applies to this number and ends with it.
    void AllocatePageNo(TKVXPage* page) override;
    // The next page made is a record page of the stream `stream` (a table's ID), whose page
    // `near` was made last (see TKVXDatabaseFreeSpaceManager::ClusterRecordPages).
    void PlaceNextPage(int32_t stream, int32_t near) {
        placeStream_ = stream;
        placeNear_ = near;
    }
    // The pages' numbers are taken under one hold of the header lock (from the reserve, filled
    // in one map operation when it holds too few).
    void NewPages(int32_t sessionId, KVXPageType pageType, int32_t count, TKVXPage** pages) override;
    void FreePageNo(int32_t pageNo) override;
    // A rolled-back session's pages go back to the reserve where there is one.
    void ReturnNewPages(int32_t sessionId, TKVXIntegerArray& pages) override;
    void NewPagesCommitted(int32_t sessionId) override;
    bool ReadPage(TKVXPage* page) override;
    bool ReadPages(TKVXPage* const* pages, int32_t count) override;
    void GetPages(int32_t sessionId, const int32_t* pageNos, int32_t count, KVXPageType pageType,
                  TKVXPage** pages) override;
    void WritePage(TKVXPage* page) override;
    void WritePages(TKVXPage* const* pages, int32_t count, int32_t& written) override;
    void MarkPageFreed(int32_t sessionId, int32_t pageNo) override;
    TKVXPage* GetPage(int32_t sessionId, int32_t pageNo, KVXPageType pageType) override;
    TKVXPage* PeekPage(int32_t sessionId, int32_t pageNo) override;
    // The run's checks made once as PeekPage makes them for each page (a page manager that
    // checks more in PeekPage checks it here too).
    TKVXPage* PeekFirstOfRun(int32_t sessionId, int32_t pageNo, TPeekRun& run) override;
    // The page's bytes read from the file straight into `page`, a page object of the caller's
    // that no list holds, where GetPage would read them from the file for the session (no list
    // holds the page): true then, the page neither cached nor held. False, with nothing read,
    // where a list holds it (the caller fetches it). It checks and raises as GetPage does for a
    // page it reads (a map page, a page the file cannot give, a decryption check that fails).
    // For a walk through more pages than the cache holds, whose pages would only pass through
    // the cache on their way to the walk's own copy, pushing out pages that stay in use.
    // The walk reads in the view `view` with its read-ahead `ahead`: a page of the read-ahead
    // made in the same view is served from it; a page a little past the walk's last one starts
    // a new read-ahead from it. A page stored in the clear is left in the read-ahead's bytes,
    // `page` pointing there (not owning them) until the next read for the same walk, which
    // is given the same page object: the caller writes no such page.
    bool ReadPageBesideCache(int32_t sessionId, int32_t pageNo, TKVXPage* page, TKVXPagesReadAhead& ahead,
                             int64_t view);
    // Pages read beside the cache so far, and those of them copied from a read-ahead (read by
    // tests).
    static inline int64_t PagesReadBesideCache = 0;
    static inline int64_t PagesServedAhead = 0;
    // Pages read-aheads took from the file so far (read by tests).
    static inline int64_t PagesReadAhead = 0;
    // Test-only: every page read beside the cache is read alone (the path a read-ahead is
    // compared with).
    static inline bool ReadEachPageAlone = false;
    // Test-only: a read-ahead takes the pages that follow in the file whatever the walk says
    // (TKVXPagesReadAhead::Run), and starts only a little past the walk's last page.
    static inline bool ReadAheadInFileOrder = false;
    // Test switch: a read beside the cache rising past the walk's last page starts a read-ahead
    // whenever the walk says more of its pages follow, also after read-aheads it never read
    // from (see TKVXPagesReadAhead::Pays), as before such walks read their pages one at a time.
    static inline bool ReadsAheadOnEveryRise = false;
    // Test switch: a read-ahead goes into bytes the page manager shares among walks, and each
    // page served from it is copied into the reader's page, as before the walk's own bytes held
    // it and a page stored in the clear was left in place there.
    static inline bool CopiesPagesReadAhead = false;
    // Test switch: only the walk that read ahead last has its read-ahead served, as before each
    // walk's read-ahead lasted beside another's (two walks read side by side then read each of
    // their pages again with the rest of its read-ahead).
    static inline bool ServesLastWalkAheadOnly = false;
    void Commit(int32_t sessionId) override;
    void RecheckPageStamp(TKVXPage* page) override;
    int64_t UnchangedView(int32_t sessionId) const override;
    // A stamp window: while it is open, a page found current by its stamp in it is not checked
    // again. Requires: the caller holds, for the whole window, a lock that keeps every other
    // process from writing the pages it fetches (a table's change or post lock, for an
    // operation on that table's pages), and that lock was granted after a look at the header
    // (SettleInterruptedCommit, which every table-lock grant runs) or is held since one was.
    // Windows nest; a page found current in one window counts in another only while the file's
    // change counter shows that nobody else committed since (NoteFileCounter).
    // A window opened with no look at the header since the last one ended trusts only what it
    // checks itself.
    void BeginStampTrust() {
        if (stampTrustDepth_++ == 0) {
            ++stampTrustEpoch_;
            carryTrust_ = lookedSinceWindow_;
            windowEpoch_ = stampTrustEpoch_;
            windowCounter_ = MainHeader.FileChangeCounter;
        }
    }
    // Test-only switch: a shared file gives no unchanged view inside a stamp window either (the
    // old way: every record and index leaf read fetches its page).
    static inline bool NoViewsInStampWindows = false;
    void EndStampTrust() noexcept {
        if (stampTrustDepth_ > 0 && --stampTrustDepth_ == 0) {
            ++stampTrustEpoch_;
            lookedSinceWindow_ = false;
        }
    }
    // The catalogue lock held now looked at the header and found `generation` (0: none, or the
    // hold went): see TKVXDiskDatabaseData::LockCatalog. A table's open under the hold holds no
    // lock that keeps a writer out; what it reads stands where the look stood. A page found
    // current in that generation is then what the file held at the look, as nobody committed
    // between: its stamp is not read again. A page checked under the hold counts as current in
    // the generation: had anyone committed since the look, every later look starts a new one.
    void NoteCatalogueLook(uint64_t generation) noexcept { catalogueLook_ = generation; }
    // Test-only switch: false reads every cached page's stamp under the catalogue hold, as
    // before its look counted for pages.
    static inline bool CatalogueLookTrustsPages = true;
    // Stamps left unread under a catalogue look (tests).
    static inline uint64_t CatalogueLookTrusts = 0;
    // Copies the page's bytes as the file holds them from a page object that keeps them (see
    // TKVXPage::StoredBytes and KeepsStoredBytes); false when none does.
    bool CopyStoredBytes(int32_t pageNo, uint8_t* bytes) const;
    // The page's bytes as the file holds them, kept by a page object; none when none keeps them.
    // Valid until the page objects change.
    const uint8_t* StoredBytesOf(int32_t pageNo) const;
    void SealSpilledData(uint8_t* data, int32_t size) override;
    void OpenSpilledData(uint8_t* data, int32_t size) override;

    // The commit with its durability: with `flush`, the journal reaches the disk before the
    // first page is overwritten, every page before the header that ends the commit, and that
    // header before the commit returns (three flushes; see KVXRollbackJournal.h).
    void CommitSession(int32_t sessionId, bool flush);
    // The last commit began to write the database file (false: it failed before, and the file
    // holds nothing of it).
    bool CommitWroteFile() const { return commitWroteFile_; }
    // Undoes a commit that a dead process left half written (its journal is rolled back)
    // before this process reads what that commit touched; waits for a commit in progress. Called
    // when a table or the catalogue is locked. Nothing for a file no other process writes.
    void SettleInterruptedCommit();
    // The journal is about to save a page the running commit did not foresee, while pages may
    // have been written already: the header that says the file is being written goes out first
    // when the commit kept it back, and a durable commit's file reaches the disk, so that from
    // then on the header's state decides whether the journal counts.
    void BeforeUnforeseenSave(bool durable);
    void NoteWrite() {
        if (BeforeWrite) BeforeWrite();
    }
    void FlushForCommit() {
        if (BeforeFlush) BeforeFlush();
        DatabaseFile.Flush();
    }

    static std::string PageTypeName(int32_t type);
    static void CheckPageType(int32_t found, int32_t wanted, int32_t nativeError);
    // The stamp a page carries after one more write: written stamps stay in 0 .. 0x7FFFFFFC.
    static int32_t NextStamp(int32_t stamp);

    // Encrypts or decrypts a data area in place with the database's keyed page cipher.
    bool PageEncrypt(uint8_t* data, int32_t size);
    bool PageDecrypt(uint8_t* data, int32_t size);

private:
    void SetGeometry(int32_t pageSize);
    void ValidateHeaders(int64_t fileSize, bool& needsRepair);
    void MakeCipher();
    // Requires: the header lock was just taken at its first level. Rolls back the journal of a
    // commit that a dead process left, when the header says one was cut short.
    void AfterHeaderLocked();
    // Rolls the journal back (when there is one) and keeps the header's state in memory.
    void RecoverJournal();
    // Saves a page in the journal of the running commit before it is overwritten.
    // `writing`: the page object being written, which keeps its stored bytes until the write's
    // outcome is known.
    void BeforePageWrite(int32_t pageNo, const TKVXPage* writing = nullptr);
    // BeforePageWrite for a page object about to be written whole. While a commit writes its
    // pages, the cached copy of the number is left to the commit (see committingPages_).
    void BeforeWriteOf(const TKVXPage* page);
    // A write of the pages failed: none of their copies may stand for the file's bytes.
    void ForgetWrittenCopies(TKVXPage* const* pages, int32_t count) noexcept;
    // Page objects keep their stored bytes: a journaled file this process writes. The journal
    // of a commit saves, of each page the commit overwrites, the bytes the file holds then; the
    // copy kept since the page was read, or last found unchanged by its stamp, is those bytes:
    //  - this process drops the copies whenever it writes a page outside a commit's page writes
    //    or rolls a journal back (ForgetStoredBytes, ForgetAllStoredBytes);
    //  - another process changes a page only by a commit or a recovery, and both give the page a
    //    new stamp; a page is checked against its stamp whenever it is fetched again, and read
    //    again (with a new copy) when the stamp moved;
    //  - so the copy of a page the committing session changed is stale only if another process
    //    committed that page after the session fetched it for its change. The session changed
    //    the page under a lock that keeps every other process from changing it until this commit
    //    ends (a table lock for a table's pages, the catalogue lock for the catalogue's); without
    //    it, this commit would overwrite the other's change, journal or not.
    bool KeepsStoredBytes() const { return JournalCommits && !IsReadOnly(); }
    // A page just read keeps its stored bytes in its own buffer (TKVXPage::StoredInBuffer)
    // instead of a copy.
    bool StoresInBuffer(const TKVXPage* page) const;
    // Drops every copy of the page's stored bytes (the file's bytes are about to change).
    void ForgetStoredBytes(int32_t pageNo, const TKVXPage* except = nullptr) noexcept;
    // The same, of the sessions' changed copies only.
    void ForgetChangedCopies(int32_t pageNo, const TKVXPage* except) noexcept;
    // Drops them all (the journal wrote pages back behind the page objects).
    void ForgetAllStoredBytes() noexcept;
    // A commit failed after it began to write: the file goes back to where it was, and the
    // session's remaining changes go too (committing them alone would be half a transaction).
    // `counterBefore`: the file's change counter when the commit began.
    void UndoFailedCommit(int32_t sessionId, int32_t counterBefore) noexcept;
    // A failed commit whose journal could not put the file back leaves it half written: no page
    // is read and no commit begins before the journal has done so (tried again at each).
    bool recoveryOwed_ = false;
    bool commitWroteFile_ = false;
    // The running commit keeps back the header that says the file is being written: no other
    // process writes the file, every other one that could look for a cut-short commit (to roll
    // it back, or to ask for repair) takes the header lock first, which the commit holds, and
    // the journal counts while the file's change counter is the one it saved, whatever the
    // header's state; so the one write of the header that ends the commit is enough.
    bool writingHeaderDeferred_ = false;
    void SettleOwedRecovery();
    // A file no other process writes lets a commit's write pass over a few pages (kept copies
    // of their bytes are then what the file holds).
    int32_t CommitGapPages() const override;
    const uint8_t* CommitPassOverBytes(int32_t pageNo) const override { return StoredBytesOf(pageNo); }

    std::unique_ptr<TKVXPageCipher> cipher_;
    TKVXRollbackJournal journal_{*this};
    // Where the header lock byte was taken, so that it is given back at the same place, and
    // whether the byte itself was locked (see HeaderLockUnobservable).
    int64_t headerLockPos_ = kKVXHeaderLockOffset;
    bool headerByteTaken_ = false;
    // The catalogue byte is held by this handle without a lock in the file (see LockCatalogByte).
    bool catalogHeldQuietly_ = false;
    // No other handle can open the file: the header lock is kept by its count alone.
    bool HeaderLockUnobservable();
    // Set by every successful read or write of the main header, cleared when the copy changes
    // without a write (GrowFile) or a transfer fails.
    bool headerCurrent_ = false;
    // The in-memory header holds changes that StoreMainHeaderLater kept back from the file.
    bool headerWritePending_ = false;
    // The header was read or written since the header lock was last taken (cleared when it is
    // given back).
    bool headerSeenLocked_ = false;
    // The running commit is small: every page it writes keeps a copy of its stored bytes (see
    // WritePage), so that the next commit's journal need not read them back.
    static constexpr size_t kSmallCommitPages = 64;
    // The capacity the base page manager gave the cache (what available memory allows).
    int32_t baseCacheCapacity_;
    // The pages last read ahead beside the cache where they are copied out of it
    // (CopiesPagesReadAhead), and the walk that read ahead last (whose read-ahead alone those
    // shared bytes hold).
    std::unique_ptr<uint8_t[]> aheadBytes_;
    const TKVXPagesReadAhead* aheadOwner_ = nullptr;
    // The era of read-aheads (see TKVXPagesReadAhead::Era): a read-ahead made in another is
    // never served.
    uint64_t aheadEra_ = NewReadAheadEra();
    static uint64_t NewReadAheadEra() noexcept;
    // No read-ahead made so far is served any more (the file may hold other bytes under views
    // of the same number).
    void ForgetReadAheads() noexcept {
        aheadOwner_ = nullptr;
        aheadEra_ = NewReadAheadEra();
    }
    // The placement PlaceNextPage asked for the next page number (-1: none).
    int32_t placeStream_ = -1;
    int32_t placeNear_ = -1;
    bool copyWrittenPages_ = false;
    // Counts the commits: the number of the running one marks the changed pages its journal was
    // given (TKVXPage::ListedInCommit).
    uint64_t commitNumber_ = 0;
    // Whether a session other than the committing one had changed pages when the commit
    // numbered othersLookedIn_ wrote its first page: nothing changes another session's pages
    // while a commit writes its own, so one look serves all its writes.
    uint64_t othersLookedIn_ = 0;
    bool othersChanging_ = true;
    int32_t stampTrustDepth_ = 0;
    uint64_t stampTrustEpoch_ = 1;
    // The epoch and the file's change counter when the outermost open window began: the window's
    // unchanged view holds while both are still the same (see UnchangedView).
    uint64_t windowEpoch_ = 0;
    int32_t windowCounter_ = 0;
    // The file's change counter as this process last saw it, and the generation of what is
    // known current. Only a commit changes a page of the file, and every commit counts the
    // header's change counter up at its end, under the header lock (a commit cut short is
    // undone, and leaves the header saying it is being written until then). So while every look
    // at the header finds the counter where this process left it, nobody else has committed
    // since the generation began, and a page that a stamp window found current in it is still
    // what the file holds, provided the window's lock has kept others from its page since the
    // lock was granted, and the grant looked at the header (see BeginStampTrust). Any other
    // counter, or a header that says a commit is running, starts a new generation.
    uint64_t fileGeneration_ = 1;
    // The generation the catalogue hold's look found (see NoteCatalogueLook); 0 for none.
    uint64_t catalogueLook_ = 0;
    // A page checked now stands where the catalogue hold's look stood (outside stamp windows).
    bool UnderCatalogueLook() const {
        return CatalogueLookTrustsPages && catalogueLook_ != 0 && catalogueLook_ == fileGeneration_ && counterKnown_;
    }
    uint64_t headerLooks_ = 0;
    int32_t knownCounter_ = 0;
    bool counterKnown_ = false;
    // The header was looked at since the last stamp window ended; the open window may trust
    // what earlier windows of the generation found current.
    bool lookedSinceWindow_ = false;
    bool carryTrust_ = false;
    // A look at the main header (read now): the generation goes on or a new one begins.
    void NoteFileCounter(const TKVXMainHeader& header) noexcept;
    // The bytes of a run of pages read at once (ReadPages); kept for the next run.
    std::vector<uint8_t> readRun_;
    // What ReadPage does with a page's bytes once they are in its buffer: keeps the stored
    // copy, decrypts and checks.
    void AfterPageRead(TKVXPage* page);
    // What the file holds after a page was written, kept for the journal of a later commit.
    void KeepWrittenBytes(TKVXPage* page, size_t size);
    // The bytes a write passes over the page with (StoredBytesOf, or what the commit's run
    // found for it).
    const uint8_t* PassOverBytes(int32_t pageNo) const;
    // Most page numbers a commit's write may pass over between two of its pages (see WritePages;
    // TKVXCommitWrites::GapPages sets how many it does).
    static constexpr int32_t kCommitGapPages = 8;
    // Of the pages WritePages writes: which it encrypted; the pieces of one write. Both are kept
    // for the next commit.
    std::vector<uint8_t> writeEncrypted_;
    std::vector<iovec> writePieces_;
    // A commit's pages that the session took from free space, and those it overwrites.
    std::vector<int32_t> commitFresh_;
    std::vector<int32_t> commitOverwritten_;
    // For each of commitOverwritten_, the stored bytes its page object keeps (none: unknown).
    std::vector<const uint8_t*> commitOverwrittenBytes_;
};

// Holds a stamp window of a disk page manager for a scope (nothing for another page manager).
class TKVXStampTrustGuard {
public:
    explicit TKVXStampTrustGuard(TKVXPageManager* manager, bool open = true)
        : manager_(open ? dynamic_cast<TKVXDiskPageManager*>(manager) : nullptr) {
        if (manager_) manager_->BeginStampTrust();
    }
    ~TKVXStampTrustGuard() {
        if (manager_) manager_->EndStampTrust();
    }
    TKVXStampTrustGuard(const TKVXStampTrustGuard&) = delete;
    TKVXStampTrustGuard& operator=(const TKVXStampTrustGuard&) = delete;

private:
    TKVXDiskPageManager* manager_;
};

// Holds the header lock for a scope.
class TKVXHeaderLockGuard {
public:
    TKVXHeaderLockGuard(TKVXDiskPageManager& manager, int32_t nativeError, bool forMaps = false)
        : manager_(manager) {
        manager_.AcquireHeaderLock(nativeError, forMaps);
    }
    ~TKVXHeaderLockGuard() { manager_.UnlockHeaderByte(); }
    TKVXHeaderLockGuard(const TKVXHeaderLockGuard&) = delete;
    TKVXHeaderLockGuard& operator=(const TKVXHeaderLockGuard&) = delete;

private:
    TKVXDiskPageManager& manager_;
};

// ---------------------------------------------------------------------------------------------
// Free-space maps

class TKVXDatabaseFreeSpaceManager {
public:
    explicit TKVXDatabaseFreeSpaceManager(TKVXDiskPageManager* owner);
    ~TKVXDatabaseFreeSpaceManager();
    TKVXDatabaseFreeSpaceManager(const TKVXDatabaseFreeSpaceManager&) = delete;
    TKVXDatabaseFreeSpaceManager& operator=(const TKVXDatabaseFreeSpaceManager&) = delete;

    TKVXDiskPageManager* Owner;
    int32_t ExtentPages;
    // Pages one PFS page describes, extents one EAM page describes, pages one EAM page describes.
    int32_t P;
    int32_t X;
    int32_t Q;
    int32_t LastUsedPage;
    int32_t TotalPages;
    bool CopyMode = false;

    int32_t AllocatePage();
    // Placement of a table's record pages. A scan walks a table's record pages in page order and
    // reads ahead the pages that follow, so a table whose pages lie together is read in few
    // calls and without the other tables' pages between them. A table's new record page (its
    // stream: the table's ID) takes the next free page of the cluster (four extents) that holds
    // the table's page `near`; else the next free page past it outside the clusters other
    // streams claimed (its cluster is claimed for the stream); else a free page below, of its
    // own clusters or of none, before the file grows. Other pages keep off the claimed clusters
    // while they have free pages elsewhere. On a file other processes write, the reserve holds
    // the rest of near's cluster, or a wholly free cluster or extent past it, for the stream
    // (TakeReservedPageFor). The claims are this process's memory: the maps mean what they
    // meant, and another process or a later open only places its pages with less care.
    // Test-only switch: every page takes the first free page, as it always did.
    static inline bool ClusterRecordPages = true;
    // A page number for a new record page of the stream (see ClusterRecordPages); -1 as
    // `stream` is AllocatePage.
    int32_t AllocatePageFor(int32_t stream, int32_t near);
    void FreePage(int32_t pageNo);
    bool IsMapPage(int32_t pageNo) const;
    void CheckNotMapPage(int32_t pageNo) const;
    int32_t GrowthStep() const;
    void RefreshFromHeader();
    void StoreToHeader();
    void SetPageState(int32_t pageNo, bool used);
    void SetPFSBit(int32_t pageNo, bool used);
    void UpdateExtentState(int32_t pageNo);
    bool IsPageUsed(int32_t pageNo);
    int32_t FindFreePage();
    int32_t FindFreePageInGroup(int32_t eamPageNo);
    int32_t FindLastUsedPage();
    int32_t AllocateAtEnd();
    void ShrinkByGrowthSteps();

    int32_t PfsPageNo(int32_t pfsIndex) const { return pfsIndex * P; }

    // The reserve. On a file that other processes write, every map operation is a round of the
    // header lock with reads and writes of the header and map pages. So the pages this process
    // takes come from a reserve: a handful of free pages marked in use in one map operation
    // (TakeReservedPage, FillReserve), handed out one by one without touching the file. Pages
    // in the reserve are marked in use, so no other process is given them, and no structure
    // names them, so no committed data uses them. The reserve lasts across commits; it goes
    // back to the maps when the file closes. A rollback gives the reserve back the pages the
    // session took, and gives the maps back the pages that the session's own transaction
    // reserved and nobody took since, so the maps read as before the transaction. A process
    // that dies leaves its reserve marked in use: repair and compaction give it back, as they
    // do the pages of a transaction cut short. A file no other process writes keeps its maps
    // in memory and needs no reserve.
    //
    // Test-only switch: every page taken is its own map operation and a rollback frees the
    // session's pages on the maps, as it always was.
    static inline bool AllocateOneByOne = false;
    // Pages a refill reserves (at least as many as asked for).
    static constexpr int32_t kReserveBatch = 16;
    // Whether allocations go through the reserve.
    bool Reserving() const;
    // A page number for a new page of the session, taken from the reserve (the lowest one it
    // holds); an empty reserve is filled first.
    int32_t TakeReservedPage(int32_t sessionId);
    // The same for a new record page of the stream (see ClusterRecordPages): the lowest page the
    // reserve holds for the stream, or else the rest of near's extent or a wholly free extent
    // reserved for it in one map operation, or else what TakeReservedPage gives. Pages held for
    // a stream are handed to nothing else.
    int32_t TakeReservedPageFor(int32_t sessionId, int32_t stream, int32_t near);
    // Makes the reserve hold at least `count` pages, in one map operation at most. Pages beyond
    // `count` come only from free pages inside the file: a refill grows the file no more than
    // taking the asked pages one by one would.
    void FillReserve(int32_t count, int32_t sessionId);
    // The pages a rolled-back session took go back to the reserve; then the pages the session's
    // transaction reserved that the reserve still holds go back to the maps (one map operation).
    void TakeBack(int32_t sessionId, const int32_t* pages, int32_t count);
    // The session committed: what its transaction reserved stays in the reserve for later ones.
    void SessionCommitted(int32_t sessionId) noexcept;
    // Gives the whole reserve back to the maps (one map operation); called when the file closes.
    void ReleaseReserve();
    // The pages in the reserve, highest first (read by tests).
    const std::vector<int32_t>& ReservedPages() const { return reserve_; }
    // Drops map pages kept between operations (the file was cut or changed behind the maps),
    // after writing the changes kept in memory.
    void ForgetMapPages() noexcept;
    // Drops them without writing their changes: a journal has just given the file back the maps
    // it had before the failed commit that made those changes (the pages it freed are in use
    // again).
    void DiscardMapPages() noexcept;
    // Writes the map changes kept in memory while this process writes the file alone. Called
    // when a commit begins and after it freed its pages.
    // Requires: the header lock is held.
    void WritePendingMaps();
    // Test-only switch: every write of the changed map pages looks through the map pages kept,
    // also when none was changed since such a write last left none changed, as it always did.
    static inline bool LooksForChangedMapsAlways = false;
    int32_t EamPageNo(int32_t group) const;
    // The two bits of an extent in its EAM page.
    uint8_t ExtentState(int32_t extent);

private:
    // Map pages read during one operation, written back at its end when they changed.
    TKVXPage* MapPage(int32_t pageNo, KVXPageType type, int32_t nativeError);
    TKVXPage* NewMapPage(int32_t pageNo, KVXPageType type);
    void FlushMapPages();
    // Writes the changed map pages numbered below `below`, neighbours in one write.
    void WriteDirtyMapPages(int32_t below);
    // Marks a map page changed (to be written by the next WriteDirtyMapPages).
    void MarkMapChanged(TKVXPage* page);
    void DropMapPages() noexcept;
    struct MapOperation;
    // One map operation in a round of the header lock: the maps start from the header, `change`
    // changes them, and the header is written back also when the change fails (what reached the
    // maps must be on the header). `nativeError` is the lock's error when it cannot be had.
    // `allocation`: the change only hands out page numbers (it may grow the file, never writes
    // the header or cuts the file), and holds the header lock as MapsHeldWithoutByte says.
    template <class Change>
    void MapRound(int32_t nativeError, Change&& change, bool allocation = false);

    std::map<int32_t, std::unique_ptr<TKVXPage>> mapPages_;
    // A map page may be changed: one was marked so since a write of the changed ones last left
    // none (a commit's two writes of them, and every map operation's end, mostly find none).
    bool mapsChanged_ = false;
    int32_t depth_ = 0;

    // Takes `need` pages and up to kReserveBatch in all into the reserve, under one hold of the
    // header lock; the session's transaction reserved them.
    void Refill(int32_t need, int32_t sessionId);
    // Marks the pages free on the maps under one hold of the header lock, then finds the last
    // used page and shrinks the file as freeing a page does.
    // Requires: no structure names the pages, and nothing was written to them since they were
    // marked in use (their stamps need no marking).
    void FreeUnwritten(const std::vector<int32_t>& pages);
    // A forked child inherits the parent's reserve, which stays the parent's: the child forgets
    // it (neither hands its pages out nor frees them).
    void ForgetInheritedReserve() noexcept;
    // Highest first, so that the lowest is taken from the back.
    std::vector<int32_t> reserve_;
    // Pages of the reserve held for a stream of record pages, and their stream.
    std::map<int32_t, int32_t> heldFor_;
    // Takes the lowest reserved page that no stream holds; false when there is none.
    bool TakeUnheld(int32_t& pageNo);
    // Drops the holds on pages that left the reserve.
    void PruneHolds();

    // Clusters (the four extents of one EAM byte) that a stream of record pages took a page of,
    // and the stream (see ClusterRecordPages): kept for files this process writes alone.
    std::map<int32_t, int32_t> claimed_;
    int32_t ClusterPages() const { return 4 * ExtentPages; }
    // A page an allocation may hand out: inside the file, not a map page, its map pages made.
    bool Placeable(int64_t pageNo) const;
    // The first free page after `near` inside its cluster, -1 when none (not marked).
    int32_t FreeAfterInCluster(int32_t near);
    // The first page of a wholly free cluster (every page below TotalPages, none in use, no map
    // page) past `near`'s cluster, or else of a wholly free extent there. -1 when none (not
    // marked).
    int32_t WhollyFreeCluster(int32_t near);
    // The lowest free page from `from` on outside the clusters claimed for streams other than
    // `stream` (-1: for any stream), -1 when none (not marked).
    int32_t FreePageOutsideClaims(int64_t from = 0, int32_t stream = -1);
    // Per session, the pages its transaction reserved since it last committed or rolled back.
    std::map<int32_t, std::vector<int32_t>> reservedBy_;
    // The fork generation the reserve belongs to.
    uint64_t reserveGeneration_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Internal files

// Header at data offset 0 of an internal file's first page.
struct TKVXInternalFileHeader {
    static constexpr int32_t Size = 10;
    uint8_t HeaderSize = Size;
    int32_t StoredSize = 0;
    int32_t PlainSize = 0;
    uint8_t Algorithm = 0;

    static TKVXInternalFileHeader Decode(const uint8_t* p);
    void Encode(uint8_t* p) const;
};

// Pages an internal file of that stored size occupies.
int32_t InternalFilePagesForSize(int64_t storedSize, int32_t pageDataSize);

class TKVXInternalDBTransactedAccessFile {
public:
    TKVXInternalDBTransactedAccessFile(TKVXPageManager* pageManager, KVXPageType pageType);

    TKVXPageManager* PageManager;
    int32_t FirstPage = -1;
    KVXPageType PageType;

    bool IsOpen() const { return FirstPage != -1; }
    void SetFirstPage(int32_t page);
    void CheckOpen(const char* operation) const;

    void CreateInternalFile(int32_t sessionId);
    void OpenInternalFile(int32_t firstPage);
    void DeleteInternalFile(int32_t sessionId, int32_t firstPage = -1);
    void GetSize(int32_t sessionId, int32_t& storedSize, uint8_t& algorithm, int32_t& plainSize);
    int32_t PlainSize(int32_t sessionId);
    void SetSize(int32_t sessionId, int32_t storedSize, uint8_t algorithm, int32_t plainSize);
    void ReadFile(int32_t sessionId, void* buffer, int32_t count);
    void WriteFile(int32_t sessionId, const void* data, uint8_t compressionLevel, uint8_t algorithm, int32_t size);
    // WriteFile of an uncompressed content onto the file's first page, which the caller holds,
    // when the content and the file's present content both fit on it; false (nothing written)
    // otherwise.
    bool WriteOnFirstPage(TKVXPage* first, const void* data, int32_t size);
    int32_t PageAt(int32_t sessionId, int32_t n);

private:
    // A page of the file through the session, released when the holder goes.
    struct PageRef;
    TKVXPage* Fix(int32_t sessionId, int32_t pageNo);
};

class TKVXInternalDBDirectAccessFile {
public:
    TKVXInternalDBDirectAccessFile(TKVXDiskPageManager* pageManager, KVXPageType pageType);

    TKVXDiskPageManager* PageManager;
    int32_t FirstPage = -1;
    KVXPageType PageType;
    int32_t Size = 0;
    TKVXIntegerArray PageList{0, 10, 100};

    bool IsOpen() const { return FirstPage != -1; }
    void SetFirstPage(int32_t page);
    void CheckOpen(const char* operation) const;

    void CreateInternalFile(int32_t size);
    void OpenInternalFile(int32_t firstPage);
    void DeleteInternalFile(int32_t firstPage = -1);
    int32_t GetSize();
    KVXPageHeader ReadPageHeader(int32_t pageNo, bool skipFirstByte);
    void LoadPageList();
    // The page and the in-page offset (header included) of a stream position.
    void SeekPosition(int32_t position, int32_t& pageNo, int32_t& offset);
    int32_t DirectReadBuffer(void* buffer, int32_t count, int32_t position);
    int32_t DirectWriteBuffer(const void* data, int32_t count, int32_t position);
    bool LockFile();
    bool UnlockFile();
    bool LockByte(int32_t position);
    bool UnlockByte(int32_t position);
    bool IsByteLocked(int32_t position);
    bool IsRegionLocked(int32_t position, int32_t count);

private:
    int32_t Transfer(uint8_t* buffer, const uint8_t* data, int32_t count, int32_t position);
};
