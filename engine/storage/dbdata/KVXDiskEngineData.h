#pragma once
// The database data of a database file and what it keeps open while sessions are connected:
//
//  - the system files: the system directory (always at page 2), the sessions file with one
//    lockable byte per allowed connection, and the table list (the catalogue of tables);
//  - the table locks: each table's locks file with one lockable byte per session and lock type,
//    each session's list of the table locks it holds, and the lock manager that decides,
//    retries and records them;
//  - TKVXDiskDatabaseData, shared by every session of the process that uses the file: it opens
//    the file for the first session, gives each session its number, commits and rolls back,
//    and closes the file when the last session leaves.
//
// Sessions of this process meet each other in the file's byte locks exactly as sessions of
// other processes do: a byte locked through this process's own handle is refused to it too.
// When no other process can have the file (single-user or exclusive), the same lock rules are
// kept inside the process: the sessions of one process never change one table at once.
#include "engine/storage/dbdata/KVXBaseEngineDatabase.h"
#include "engine/storage/tables/KVXBaseEngineRecords.h"
#include "engine/storage/file/KVXDiskEngine.h"
#include "engine/storage/base/KVXLockWait.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

// Native codes this part of the engine adds to the catalogue.
// Renaming a table to a name another table of the list has.
constexpr int32_t kKVXErrTableRenameExists = 20350;
// A system file whose stored size does not fit the pages the file has.
constexpr int32_t kKVXErrSystemFileDamaged = 20351;
// Adding a table to the list of a database that is not open.
constexpr int32_t kKVXErrTableListNotOpen = 20352;
// A table data is asked for while no table storage is available to the database.
constexpr int32_t kKVXErrNoTableStorage = 20354;
// A change of a database that is open read-only (the file cannot be written, another process
// holds it, or the session asked for read-only).
constexpr int32_t kKVXErrDatabaseReadOnly = 20355;

// ---------------------------------------------------------------------------------------------
// System files

// Kinds of the system directory's entries.
constexpr uint8_t kKVXSystemFileTableList = 1;
constexpr uint8_t kKVXSystemFileSessions = 2;
// The system directory's first page.
constexpr int32_t kKVXSystemDirectoryPage = 2;

struct SystemDirectoryEntry {
    static constexpr int32_t Size = 5;
    uint8_t Kind = 0;
    int32_t FirstPage = -1;

    static SystemDirectoryEntry Decode(const uint8_t* p);
    void Encode(uint8_t* p) const;
};

struct TableListEntry {
    static constexpr int32_t Size = 272;
    static constexpr int32_t MaxNameLength = 255;
    std::string Name;
    int32_t TableId = 0;
    int32_t MetadataPage = -1;
    int32_t HeaderPage = -1;
    int32_t LocksPage = -1;

    static TableListEntry Decode(const uint8_t* p);
    // The name's bytes beyond its length are written as zeros.
    void Encode(uint8_t* p) const;
};

class TKVXSystemDirectory {
public:
    explicit TKVXSystemDirectory(TKVXPageManager* pageManager);

    TKVXPageManager* PageManager;
    std::unique_ptr<TKVXInternalDBTransactedAccessFile> File;
    std::vector<SystemDirectoryEntry> Entries;

    // The directory's file must start at page 2: "Error Creating SystemDirectory..." (30392).
    void CreateDirectory();
    void LoadDirectory();
    void SaveDirectory();
    void AddEntry(uint8_t kind, int32_t firstPage);
    // The first page of the first entry of that kind; -1 when none.
    int32_t FindEntry(uint8_t kind) const;
};

class TKVXActiveSessionsFile {
public:
    explicit TKVXActiveSessionsFile(TKVXDiskPageManager* pageManager);

    TKVXDiskPageManager* PageManager;
    std::unique_ptr<TKVXInternalDBDirectAccessFile> File;
    int32_t ConnectionCount = 0;

    // A new sessions file of that many bytes (in the system session); returns its first page.
    int32_t CreateSessionsFile(int32_t connections);
    void OpenSessionsFile(int32_t firstPage);
    void CloseSessionsFile();

    // The first byte from 0 up that this process can lock: the new session's number. None free:
    // "Cannot connect session. Maximum connections quantity exceeded or database is open in
    // single-user mode" (20094). Gives 0 without locking anything unless the file is shared
    // multi-user.
    int32_t ConnectSession();
    void DisconnectSession(int32_t sessionId);
    // Locks every byte when none is locked by anyone; false (and nothing locked) otherwise, also
    // when the file's own lock could not be had or some byte was taken meanwhile.
    bool LockAllSessions();
    void UnlockAllSessions();

private:
    // The file's own lock through the standard wait; false when it was not had.
    bool TakeFileLock();
    void GiveFileLock(bool held, int32_t nativeError);
};

class TKVXTableListFile {
public:
    explicit TKVXTableListFile(TKVXPageManager* pageManager);

    TKVXPageManager* PageManager;
    std::unique_ptr<TKVXInternalDBTransactedAccessFile> File;
    std::vector<TableListEntry> Entries;

    int32_t CreateTableList();
    void OpenTableList(int32_t firstPage);
    void CloseTableList();
    bool IsOpen() const { return File != nullptr; }
    void LoadTableList();
    void SaveTableList();

    // Names compare after upper-casing a to z; other bytes must be equal.
    int32_t FindTable(std::string_view name) const;
    bool TableExists(std::string_view name) const { return FindTable(name) >= 0; }
    void AddTable(int32_t tableId, std::string_view name, int32_t metadataPage, int32_t headerPage, int32_t locksPage);
    void GetTableFiles(std::string_view name, int32_t& tableId, int32_t& metadataPage, int32_t& headerPage,
                       int32_t& locksPage) const;
    void DeleteTable(std::string_view name);
    // A new name that another table of the list has is refused (kKVXErrTableRenameExists).
    void RenameTable(std::string_view oldName, std::string_view newName);
    // Reads the list from the file again, then lists every name in entry order.
    void GetTableNames(std::vector<std::string>& names);
};

// ---------------------------------------------------------------------------------------------
// Table locks

using KVXTableLockType = uint8_t;
enum : KVXTableLockType {
    ktlShared = 0,      // the table is open for a cursor of the session
    ktlRead = 1,        // an operation that reads records is running
    ktlEdit = 2,        // a record is being edited outside a transaction
    ktlChange = 3,      // the session's open transaction changed the table
    ktlPost = 4,        // post or delete outside a transaction; a transaction while it commits
    ktlRecord = 5,      // record lock (its byte is the record-lock byte)
    ktlExclusive = 6,   // exclusive open: the holder keeps the locks file's own lock
};
constexpr int32_t kKVXTableLockTypes = 7;

// Row: the type another session holds; column: the type requested; true = compatible.
extern const std::array<std::array<bool, kKVXTableLockTypes>, kKVXTableLockTypes> LockCompatibilityTable;
// Whether a request for `requested` may be granted while another session holds `held`: the
// table, except that a change lock inside a transaction is not refused because of an edit lock.
bool LockRequestCompatible(KVXTableLockType held, KVXTableLockType requested);

class TKVXTableLocksFile {
public:
    explicit TKVXTableLocksFile(TKVXDiskPageManager* pageManager);

    TKVXDiskPageManager* PageManager;
    std::unique_ptr<TKVXInternalDBDirectAccessFile> File;
    int32_t N = 0;

    // A new locks file for n sessions (12 × n bytes, in the system session), left open.
    int32_t CreateLocksFile(int32_t n);
    void OpenLocksFile(int32_t firstPage);
    void DropLocksFile();
    void CloseLocksFile();
    bool IsOpen() const { return File != nullptr; }
    int32_t FirstPage() const {
        if (!File) CheckOpen(10483);
        return File->FirstPage;
    }

    // Stream positions of the bytes.
    int32_t LockBytePosition(int32_t session, KVXTableLockType type) const { return type * N + session; }
    int32_t RecordIdPosition(int32_t session) const { return 6 * N + 6 * session; }

    bool SetLockByte(int32_t session, KVXTableLockType type);
    bool ClearLockByte(int32_t session, KVXTableLockType type);
    bool IsLockHeldByOthers(int32_t session, KVXTableLockType type);
    // `ownBytes`: a bit (1 << t) for each type t whose byte the session may hold itself; those
    // bytes are left out of the probes. The others' bytes of the types that refuse the request
    // are probed as few runs as they make: the session's own byte of a type it holds no lock of
    // joins the run (it is not locked, so it cannot refuse; one locked without the session
    // knowing counts as another's, which can only refuse).
    bool CanSetLock(int32_t session, KVXTableLockType type, uint32_t ownBytes = ~0u);
    bool SetRecordLock(int32_t session, const KVXRecordId& id);
    bool ClearRecordLock(int32_t session);
    bool IsRecordLockedByOthers(int32_t session, const KVXRecordId& id);
    bool LockLocksFile();
    bool UnlockLocksFile();

private:
    void CheckOpen(int32_t nativeError) const;
};

struct TableLockEntry {
    KVXTableLockType LockType = 0;
    // The first page of the table's locks file, which identifies the table.
    int32_t Table = -1;
    int32_t Count = 0;
    // Whether the byte (for type 6 the locks file's own lock) was taken in the file.
    bool SetInFile = false;
};

class TKVXTableLockList {
public:
    std::vector<TableLockEntry> Entries;
    // Tables whose change lock, granted through the locks file, holds a stamp window of the page
    // manager open for as long as the session keeps it (TKVXDatabaseTableLockManager::LockTable).
    std::vector<int32_t> ChangeTrust;
    // The locks file through which each change lock set in the file was taken, while the session
    // keeps that lock (TKVXDatabaseTableLockManager::LocksFileOf).
    std::vector<std::pair<int32_t, TKVXTableLocksFile*>> ChangeFiles;

    // Index of the entry, or -1.
    int32_t FindLock(KVXTableLockType type, int32_t table) const;
    bool HoldsLock(KVXTableLockType type, int32_t table) const { return FindLock(type, table) >= 0; }
    void AddLock(KVXTableLockType type, int32_t table, bool setInFile);
    // Counts the entry down ("Cannot remove table lock. Lock not found", 20202, when missing);
    // returns its set-in-file flag when the entry went (count 0 or forced), else false.
    bool RemoveLock(KVXTableLockType type, int32_t table, bool force);
    // RemoveLock of the entry at index i (from FindLock).
    bool RemoveLockAt(int32_t i, bool force);
    // The session holds on the table a lock of another type that restricts others at least as
    // much as the requested type would.
    bool IsLockCovered(KVXTableLockType type, int32_t table) const;
    // HoldsLock or IsLockCovered, in one pass over the entries.
    bool HoldsOrCovers(KVXTableLockType type, int32_t table) const;
    // Every type that row a allows is also allowed by row b.
    static bool RowContained(KVXTableLockType a, KVXTableLockType b);
    // "Some table locks still exist" (20201) while entries remain.
    void CheckEmpty() const;
};

// How a read stands towards the table's read lock (TKVXDatabaseTableLockManager::BeginRead).
enum class KVXReadLock : uint8_t {
    Covered, // the session holds the read lock or a lock that covers it: nothing to give back
    Taken,   // a read lock was taken for the read: UnlockTable gives it back
    Refused, // another session's lock refuses it
    // Where the process decides every lock: no other session has any lock on the table, and
    // none can ask for one while the reader holds the table data (every lock on a table is asked
    // through a cursor the table data lists, or by its open, both under the table data lock).
    // The read goes on as under a read lock taken and given back at once, with nothing entered:
    // the lists stand as they would after that pair. Nothing to give back.
    Alone,
};

// A read lock that one table data last took or gave back for a session in process, as the lock
// manager left the lists (TKVXDatabaseTableLockManager::LockReadRepeating). While no list has
// changed since (ListChanges still shows Stamp), the lists stand exactly as that step left them:
// after a give-back the same grant decides the same way and changes the same entry, and after a
// grant its give-back finds the entry where the grant put it.
struct KVXReadLockRepeat {
    // ListChanges right after the step; 0: nothing noted.
    uint64_t Stamp = 0;
    int32_t Session = -1;
    int32_t Table = -1;
    // The entry counted up, or (Added) the one the grant added at the end of the list.
    int32_t Index = -1;
    bool Added = false;
    bool SetInFile = false;
    // The last step was a grant (a give-back may repeat it backwards), else a give-back.
    bool Granted = false;
};

// A read lock whose give-back a table data has put off (TKVXDiskTableData::ParkRead): the lock
// manager gives it back through this before anything reads or changes a lock list.
class TKVXParkedRead {
public:
    virtual void GiveBackParkedRead() noexcept = 0;

protected:
    ~TKVXParkedRead() = default;
};

class TKVXDatabaseTableLockManager {
public:
    TKVXDatabaseTableLockManager(int32_t connections, TKVXDiskPageManager* pageManager);
    // Ends the stamp windows that change locks still held keep open.
    ~TKVXDatabaseTableLockManager();
    TKVXDatabaseTableLockManager(const TKVXDatabaseTableLockManager&) = delete;
    TKVXDatabaseTableLockManager& operator=(const TKVXDatabaseTableLockManager&) = delete;

    int32_t N;
    TKVXDiskPageManager* PageManager;

    // No other process can have the file (it is open single-user or exclusively): every table
    // and record lock is decided against the locks that the process's other sessions hold, by
    // the same compatibility table, and nothing touches the locks files. Every holder is then a
    // session of this process, which cannot give its lock back while the asker waits on the
    // same thread: a refusal comes at once instead of after the tries.
    bool InProcess() const { return !PageManager || !PageManager->MultiUser; }

    // The session's list ("Cannot set table lock..." (20200) for a number outside 0 .. N − 1
    // while the file is shared; in process a list is made for any session number). Every hand-out
    // counts as a change of the lists (ListChanges), since the caller may change it.
    TKVXTableLockList& LockList(int32_t session) {
        SettleParked();
        return ListOf(session);
    }
    // A read lock given back lazily, one per manager at most: its session still holds it in its
    // list, as it held it before the give-back was put off. Every call of the manager that reads
    // or changes a list gives it back first (SettleParked), so that every list seen and every
    // decision taken is as if it had gone at once: until then no list changes, and nothing but
    // the manager reads them. Only the same table data takes it up again for the same session
    // (TKVXDiskTableData::TakeUpParkedRead), where the grant would have put it back as it stands.
    std::atomic<TKVXParkedRead*> Parked{nullptr};
    void SettleParked() noexcept {
        if (Parked.load(std::memory_order_acquire)) [[unlikely]]
            GiveBackParked();
    }
    void GiveBackParked() noexcept;
    // LockList without settling a parked read lock first (the manager's own calls, after it).
    TKVXTableLockList& ListOf(int32_t session) {
        // A list that has been handed out before (every lock and release of a session after its
        // first): no bound to check and nothing to grow.
        if (session >= 0 && static_cast<size_t>(session) < listsInUse_) {
            NoteListChange();
            return *listAt_[static_cast<size_t>(session)];
        }
        return FirstLockList(session);
    }
    // A count of the changes of every manager's lock lists (an overcount: every LockList, and
    // every release of a session's or all locks). While it stands still, no list has changed, so
    // a Covered answer of BeginRead still holds.
    static uint64_t ListChanges() { return listChanges_.load(std::memory_order_acquire); }

    // True when the lock is held: counted again when the session has it (a second edit lock is
    // refused at once), granted in process when a stronger lock of the session covers it, else
    // tried against the locks file for as long as `tries` sleeps of delay/2 + Random(delay/2) ms
    // would last, with short growing sleeps between the attempts (TKVXLockWait); the runtime's
    // TableLockMaxTries caps the attempts (in process: decided once against the other
    // sessions' lists).
    // A granted lock sets `grantedAt` (when given) to ListChanges as it stood, under the section,
    // once the lock was in the session's list: while the count stays there, the session still
    // holds it (what BeginRead's "covered" answer rests on).
    bool LockTable(int32_t session, KVXTableLockType type, bool callerHoldsSection, int32_t delayMs,
                   int32_t tries, TKVXTableLocksFile& locksFile, uint64_t* grantedAt = nullptr) {
        if (!callerHoldsSection) SettleParked();
        if (OnePassDecision && InProcess())
            return LockInProcess(session, type, callerHoldsSection, locksFile.FirstPage(), grantedAt);
        return LockDecided(session, type, callerHoldsSection, delayMs, tries, locksFile, grantedAt);
    }
    bool UnlockTable(int32_t session, KVXTableLockType type, bool force, bool tolerateMissing,
                     TKVXTableLocksFile& locksFile);
    // LockTable of a read lock (not under the section; `grantedAt` required) that notes in
    // `repeat` how it changed the session's list, where the process decides every lock; when the
    // lists stand as the same table data's last give-back of it left them, the grant is that
    // change again, with no decision.
    [[gnu::always_inline]] bool LockReadRepeating(KVXReadLockRepeat& repeat, int32_t session, int32_t delayMs,
                                                  int32_t tries, TKVXTableLocksFile& locksFile, uint64_t* grantedAt) {
        SettleParked();
        if (ReadLockThroughGeneralPath || !OnePassDecision || !InProcess()) {
            repeat.Stamp = 0;
            repeat.Granted = false;
            return LockTable(session, ktlRead, false, delayMs, tries, locksFile, grantedAt);
        }
        const int32_t table = locksFile.FirstPage();
        // Looked at once without the section (a list changed since: decided at once), and again
        // under it.
        if (!repeat.Granted && ListChanges() == repeat.Stamp && repeat.Session == session && repeat.Table == table) {
            std::lock_guard<TKVXSectionLock> guard(section_);
            if (ListChanges() == repeat.Stamp) {
                NoteListChange();
                std::vector<TableLockEntry>& entries = listAt_[static_cast<size_t>(session)]->Entries;
                if (repeat.Added)
                    entries.push_back({ktlRead, table, 1, repeat.SetInFile});
                else
                    ++entries[static_cast<size_t>(repeat.Index)].Count;
                repeat.Granted = true;
                repeat.Stamp = ListChanges();
                *grantedAt = repeat.Stamp;
                ++RepeatedReadSteps;
                return true;
            }
        }
        return LockReadNoting(repeat, session, table, grantedAt);
    }
    // UnlockTable (not forced) of a read lock granted through `repeat`, where the lists stand as
    // that grant left them: the entry it changed changes back. False where they may not: the
    // caller gives it back by UnlockTable.
    [[gnu::always_inline]] bool UnlockReadRepeating(KVXReadLockRepeat& repeat, int32_t session, int32_t table) {
        SettleParked();
        if (!repeat.Granted || repeat.Session != session || repeat.Table != table || !InProcess()) return false;
        std::lock_guard<TKVXSectionLock> guard(section_);
        if (ListChanges() != repeat.Stamp) return false;
        NoteListChange();
        std::vector<TableLockEntry>& entries = listAt_[static_cast<size_t>(session)]->Entries;
        // The grant's entry is the session's first of the type on the table, as UnlockTable's
        // search would find it: one it added had no other, and lies last still; one it counted
        // up is at least 2 and stays.
        if (repeat.Added)
            entries.pop_back();
        else
            --entries[static_cast<size_t>(repeat.Index)].Count;
        repeat.Granted = false;
        repeat.Stamp = ListChanges();
        ++RepeatedReadSteps;
        return true;
    }
    // Where the process decides every lock by the single pass (InProcess, OnePassDecision): LockTable
    // of `type` and, where it was granted, of the read lock, under one hold of the section, as a
    // table's open followed at once by its statement's read lock would ask them one after the
    // other. False (nothing taken) when `type` was refused; `readTaken` tells whether the read
    // lock was granted too (its refusal leaves the lists as they were after the first), and
    // `readGrantedAt` is set as LockTable's `grantedAt` for it. Elsewhere nothing is decided:
    // nullopt.
    std::optional<bool> LockTableWithRead(int32_t session, KVXTableLockType type, TKVXTableLocksFile& locksFile,
                                          bool& readTaken, uint64_t& readGrantedAt);
    // UnlockTable of `first` and then of `second` (neither forced, either missing tolerated) under
    // one hold of the section, in one pass over the session's list where the process decides
    // every lock: a kept statement cursor gives its read lock and its table lock back together
    // as it closes. The second is tried whatever became of the first; false when either failed.
    bool UnlockTablePair(int32_t session, KVXTableLockType first, KVXTableLockType second,
                         TKVXTableLocksFile& locksFile) noexcept;
    // Whether the session holds the lock or one that covers it: locking it again would then
    // only count in the session's list (no wait, no other session consulted, no byte in the
    // file) and unlocking would only count back, so a caller that holds the lock throughout
    // (the database section keeps the session from releasing it) may leave both out.
    bool HoldsOrCovers(int32_t session, KVXTableLockType type, const TKVXTableLocksFile& locksFile);
    // Whether the session holds some lock on the table (by its locks file's first page) whose
    // byte it set in the file, or decided in the process where the process decides every lock.
    // Every other session is refused the exclusive lock while it is held, and with it every
    // change of the table's structure, name or existence (each needs that lock).
    bool HoldsLockSetInFile(int32_t session, int32_t table);
    // HoldsOrCovers for a read lock and, when it says no, LockTable of one: what every record
    // read does first, under one hold of the section where the process decides alone.
    // With `mayGoAlone`, Alone instead of Taken when the process decides every lock and no other
    // session has any entry on the table (see KVXReadLock::Alone); the caller then holds the
    // table's table data until the read ends.
    KVXReadLock BeginRead(int32_t session, int32_t delayMs, int32_t tries, TKVXTableLocksFile& locksFile,
                          bool mayGoAlone = false);
    bool LockRecord(int32_t session, TKVXTableLocksFile& locksFile, int32_t delayMs, int32_t tries,
                    const KVXRecordId& id);
    bool UnlockRecord(int32_t session, TKVXTableLocksFile& locksFile, const KVXRecordId& id);

    // At commit: a type 4 lock on every table with a type 3 lock of the session; on the first
    // refusal every type 4 lock of the session is given back and the result is false.
    bool ConvertTransactionLocks(int32_t session);
    // After a commit and before a rollback: every type 3 and 4 lock of the session goes. The
    // edit locks of record locks that outlive the transaction are taken again first; false when
    // one of them could not be had (the transaction's locks go all the same).
    bool ReleaseTransactionLocks(int32_t session);
    bool RetakeEditLocks(int32_t session);
    // Every lock of the session goes, whatever its count: a session that disconnects leaves
    // nothing behind for the next session given its number.
    void ReleaseAllLocks(int32_t session);

    TKVXSectionLock& Section() { return section_; }

    // Test-only: a granted change lock opens no stamp window of its own, so that each change of
    // a transaction checks the pages it fetches again (as every post did before change locks
    // held one). Tests compare both ways.
    static inline bool StampWindowPerChange = false;
    // Test-only: false decides a lock without the file by separate passes over the session's
    // list (held, covered, then added after a search of its own), the path the single pass is
    // compared with.
    static inline bool OnePassDecision = true;
    // Test-only: false makes BeginRead enter a read lock for a read even where no other session
    // has a lock on the table (Taken, given back after the read), the path Alone is compared with.
    static inline bool ReadAloneWithoutEntry = true;
    // Test-only: true makes UnlockTablePair two UnlockTable calls under the section (the path
    // its single pass is compared with).
    static inline bool UnlockPairAsTwo = false;
    // Test-only: false opens the changed tables' locks files again at a commit, as when no
    // change lock remembered the locks file it was taken through (the path compared with).
    static inline bool CommitThroughChangeFiles = true;
    // Test-only: true takes and gives back a table data's read lock by deciding it each time
    // (LockTable, UnlockTable), the path a repeated grant and give-back are compared with.
    static inline bool ReadLockThroughGeneralPath = false;
    // Read locks granted or given back by repeating the last step (tests).
    static inline uint64_t RepeatedReadSteps = 0;

    // An open table of this process lends its locks file for as long as it keeps it open: the
    // commit and the release of a transaction's locks use it instead of reading the file's
    // pages again. Requires: the file is open; Forget is called before it closes or is dropped.
    void AdoptLocksFile(TKVXTableLocksFile* file);
    void ForgetLocksFile(const TKVXTableLocksFile* file) noexcept;
    // The table goes idle on a shared file: its locks file is lent no longer, but it stays open
    // with the table data, and a change lock taken through it may still find it at the commit
    // (ForgetLocksFile is still called before it closes).
    void StopLending(const TKVXTableLocksFile* file) noexcept;

private:
    int32_t CappedTries(int32_t tries) const;
    // LockList for a session whose list was never handed out.
    TKVXTableLockList& FirstLockList(int32_t session);
    // What LockTable decides from the session's own list and, in process, the other sessions'
    // lists (the lock counted or granted there, or refused); nothing when the locks file must.
    std::optional<bool> DecideWithoutFile(TKVXTableLockList& list, int32_t session, KVXTableLockType type,
                                          int32_t table);
    // LockTable's decision from the lists and, when they do not settle it, the locks file.
    bool LockDecided(int32_t session, KVXTableLockType type, bool callerHoldsSection, int32_t delayMs,
                     int32_t tries, TKVXTableLocksFile& locksFile, uint64_t* grantedAt);
    // LockTable where the process decides every lock (InProcess) by the single pass.
    bool LockInProcess(int32_t session, KVXTableLockType type, bool callerHoldsSection, int32_t table,
                       uint64_t* grantedAt);
    // LockInProcess's decision on the session's list, under the section.
    bool DecideInProcess(std::vector<TableLockEntry>& entries, int32_t session, KVXTableLockType type, int32_t table);
    // LockInProcess of a read lock that notes in `repeat` how the session's list changed.
    bool LockReadNoting(KVXReadLockRepeat& repeat, int32_t session, int32_t table, uint64_t* grantedAt);
    // Gives a byte (or the exclusive lock) of the session back in the file.
    bool ReleaseInFile(int32_t session, KVXTableLockType type, TKVXTableLocksFile& locksFile, bool callerHoldsSection);
    // Clears several of the session's lock bytes of one table (none of them the exclusive
    // lock's) under one hold of the table's mutex.
    void ReleaseManyInFile(int32_t session, const std::vector<KVXTableLockType>& types, TKVXTableLocksFile& locksFile,
                           bool callerHoldsSection);
    bool ReleaseRecordInFile(int32_t session, TKVXTableLocksFile& locksFile, bool callerHoldsSection);
    // Runs clear (which gives back some of the session's bytes and says whether all of them
    // were there) under the table's mutex, trying for as long as the standard wait. Returns
    // what clear said, or nothing when the mutex could not be had.
    std::optional<bool> ClearUnderLocksFileMutex(TKVXTableLocksFile& locksFile, bool callerHoldsSection,
                                                 const std::function<bool()>& clear);
    void SleepOutsideSection(int32_t ms, bool callerHoldsSection);
    // One step of the wait, outside the section unless the caller holds it; false when the
    // wait's budget is spent.
    bool WaitOutsideSection(TKVXLockWait& wait, bool callerHoldsSection);
    // In process: whether no other session holds a lock on the table, granted by decision, that
    // the request conflicts with (a covered lock restricts nobody, as it sets no byte in the file).
    bool CanSetLockInProcess(int32_t session, KVXTableLockType type, int32_t table) const;
    // In process: no session but this one has an entry of any kind on the table, and no second
    // table data lends its locks file (what BeginRead's Alone rests on).
    bool NoOtherSessionOnTable(int32_t session, int32_t table) const;
    bool RecordLockedByOthersInProcess(int32_t session, int32_t table, const KVXRecordId& id) const;
    // The table's locks file: one lent by an open table, else the one the session's change lock
    // on it was taken through (when `session` is given), else `scratch` opened on it.
    TKVXTableLocksFile& LocksFileOf(int32_t table, std::unique_ptr<TKVXTableLocksFile>& scratch,
                                    int32_t session = -1);
    // A change lock of the session was just set in the file through `locksFile`: remembered
    // while the lock is held, when an open table data lends the file.
    void NoteChangeFile(TKVXTableLockList& list, int32_t table, TKVXTableLocksFile& locksFile);
    // A change lock on the table was just granted through the locks file, after a look at the
    // header: while the session keeps it no other process writes the table's pages, so a stamp
    // window stays open that long (one per table) and a page found current once in it is not
    // checked again by the transaction's next change (see TKVXDiskPageManager::BeginStampTrust).
    void OpenChangeTrust(TKVXTableLockList& list, int32_t table);
    // Ends the windows of the tables whose change lock the session no longer holds.
    void CloseChangeTrust(TKVXTableLockList& list) noexcept;

    TKVXSectionLock section_;
    // Process-wide, so that a count seen with one manager never comes back with another.
    static inline std::atomic<uint64_t> listChanges_{0};
    static void NoteListChange() { listChanges_.fetch_add(1, std::memory_order_acq_rel); }
    // A deque: a list made for a new session number leaves the references to the others valid.
    std::deque<TKVXTableLockList> lists_;
    // The lists by session number, kept in step with lists_ (every lock decision reaches its
    // session's list and walks the others': through a deque each step divides or checks a block
    // bound).
    std::vector<TKVXTableLockList*> listAt_;
    // Every list that ever held an entry lies below this (each is reached through LockList).
    size_t listsInUse_ = 0;
    // In process: the record each session has locked on a table, keyed by (session, table).
    std::map<std::pair<int32_t, int32_t>, KVXRecordId> recordLocks_;
    // The locks files lent by open tables, by first page (several tables data may lend one).
    std::multimap<int32_t, TKVXTableLocksFile*> lent_;
};

// ---------------------------------------------------------------------------------------------
// Kept tables

// What a table leaves behind when the last cursor of the process closes it, so that the next
// open of the same table need not read, decompress and open it all again: its metadata as read
// (plain bytes, parsed again into fresh managers) and its open locks file (not lent while kept).
// An entry stands for one table of one catalogue entry: its id and its three first pages. The
// table id is never given twice in a file, so a table dropped and made again, or another table
// given the name, never matches. Its definitions are matched by the stamp of the metadata file's
// first page, which every rewrite of the metadata moves on (checked when other processes may
// write the file), and by the structure generation of the process (below).
//
// An entry may instead stand for a table data left loaded (Idle): its managers parsed and its
// files open, with no cursor and no table lock, in the database data's list of table data. The
// next open of that table data reuses them when the entry still matches, exactly as it would
// parse the kept metadata; an idle entry that goes for any other reason (the set is full, a
// structure change, the file closing) unloads its table data, which then loads afresh.
class TKVXDiskTableData;
struct TKVXKeptTable {
    TKVXKeptTable() = default;
    // An idle table data is unloaded (never raises).
    ~TKVXKeptTable();
    TKVXKeptTable(const TKVXKeptTable&) = delete;
    TKVXKeptTable& operator=(const TKVXKeptTable&) = delete;

    int32_t TableId = -1;
    int32_t MetadataPage = -1;
    int32_t HeaderPage = -1;
    int32_t LocksPage = -1;
    // The metadata first page's stamp in the file, read before the metadata was.
    int32_t MetadataStamp = 0;
    // The database data's structure generation when the metadata was read.
    uint64_t Generation = 0;
    // The catalogue lock's look at the header (TKVXDiskDatabaseData::CatalogLook) under which the
    // stamp was last found the file's; 0 for none.
    uint64_t StampLook = 0;
    std::vector<uint8_t> Metadata;
    std::unique_ptr<TKVXTableLocksFile> LocksFile;
    // The table data left loaded (borrowed: the database data's list owns it); nil when only the
    // metadata and the locks file are kept.
    TKVXDiskTableData* Idle = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Disk database data

class TKVXDiskDatabaseData : public TKVXDatabaseData {
public:
    // The settings of the session that makes it: the file's path, read-only flag, connection
    // limit, password, and the page and extent sizes of a new file.
    TKVXDiskDatabaseData(const std::string& fileName, bool readOnly, int32_t maxConnections,
                         const TKVXPassword& password, int32_t pageSize = 4096, int32_t extentPages = 8);
    // Closes the database (nothing is written) after freeing its table data.
    ~TKVXDiskDatabaseData() override;

    std::unique_ptr<TKVXSystemDirectory> SystemDirectory;
    std::unique_ptr<TKVXActiveSessionsFile> SessionsFile;
    std::unique_ptr<TKVXTableListFile> TableListFile;
    TKVXPassword Password;
    // The file's connection limit: for an existing file the size of its sessions file,
    // whatever was asked for.
    int32_t MaxConnections;
    int32_t PageSize;
    int32_t ExtentPages;
    std::unique_ptr<TKVXDatabaseTableLockManager> TableLockManager;
    // This process holds every byte of the sessions file (it opened the file single-user).
    bool SingleUserLocked = false;
    // Why the database is read-only, for the error that refuses a change; empty otherwise.
    std::string ReadOnlyReason;
    // Makes the table data of a table until the disk tables provide it.
    std::function<TKVXTableDataLink*(TKVXDiskDatabaseData&, TKVXCursor*, const std::string&)> TableDataFactory;

    TKVXDiskPageManager* DiskPageManager() const { return static_cast<TKVXDiskPageManager*>(PageManager.get()); }
    bool IsOpen() const { return PageManager != nullptr; }
    bool Exclusive() const { return PageManager && DiskPageManager()->Exclusive; }

    void AddSession(TKVXBaseSession& session) override;
    void RemoveSession(TKVXBaseSession& session) override;
    void GetTableNames(std::vector<std::string>& names) override;
    void CreateDatabase() override;
    TKVXTableDataLink* CreateTableData(TKVXCursor* cursor, const std::string& tableName) override;
    int32_t NextObjectId() override;
    void Commit(int32_t sessionId, bool flush) override;
    // A commit that fails after it began to write is undone by the journal (see
    // TKVXDiskPageManager::CommitSession).
    bool FailedCommitsCanBeUndone() const override { return true; }
    void Rollback(int32_t sessionId) override;
    void FlushFile() override;

    TKVXPassword& PasswordRecord() { return Password; }
    // Every change of a read-only database is refused before anything is touched: "Database '%s'
    // is read-only: %s" (kKVXErrDatabaseReadOnly), with the reason.
    void CheckWritable() const;
    bool GetCopyMode() const;
    void SetCopyMode(bool copyMode);
    void TrimFile();

    // The catalogue lock byte through the standard wait: "Database tables are locked" (20210);
    // "Cannot unlock database tables" (20211).
    // `forOpen`: the holder only opens a table (it reads the table list, never writes it). Where
    // no other process can write the file (SoleWriter), nothing another process does needs the
    // byte of such a holder: other processes only read, and the catalogue never changes but
    // through this process. The lock is then held in the process alone, without the two system
    // calls: it is refused while any session of the process holds the catalogue (in the file or
    // so), and the byte is refused to the others of the process while it is held, as the byte
    // through the process's one handle would be.
    void LockCatalog(bool forOpen = false);
    void UnlockCatalog();
    // Gives back the catalogue that a statement's span of opens kept (KVXCatalogueHold.h);
    // nothing when none is kept.
    void GiveBackKeptCatalogue() noexcept;
    // The catalogue is held through the byte and kept between two opens of a statement.
    bool CatalogueKept() const { return catalogKept_; }
    // Catalogue locks taken, and those held in the process alone (tests see them left out and
    // the quiet hold used).
    uint64_t CatalogLocks() const { return catalogLocks_; }
    uint64_t QuietCatalogLocks() const { return quietCatalogLocks_; }
    // The table list, read again from the file before each change so that the changes of other
    // processes are kept; each change is written at once (in the system session).
    void AddTableToList(int32_t tableId, std::string_view name, int32_t metadataPage, int32_t headerPage,
                        int32_t locksPage);
    bool FindTableInList(std::string_view name, int32_t& tableId, int32_t& metadataPage, int32_t& headerPage,
                         int32_t& locksPage);
    void DeleteTableFromList(std::string_view name);
    void RenameTableInList(std::string_view oldName, std::string_view newName);

    void OpenDatabase(TKVXBaseSession& session, bool exclusive, bool& needsRepair);
    void CloseDatabase() noexcept;

    // ---- kept tables: at most KeptTableLimit, the least recently kept going first; all go when
    // the file closes. A structure change made in this process (a table made, dropped, emptied,
    // renamed, an index or field changed) moves the generation on and drops every kept table,
    // and while a session holds such a change uncommitted nothing is kept or reused, as that
    // session's metadata is not the others'.
    static constexpr size_t KeptTableLimit = 16;
    uint64_t StructureGeneration() const { return structureGeneration_; }
    // The stamp of a table's metadata first page in the file when other processes may write it;
    // 0 otherwise (this process then sees every change through the generation).
    int32_t StoredMetadataStamp(int32_t metadataPage);
    // The kept table of that catalogue entry, taken out of the kept set; nil when none is kept or
    // the one kept no longer matches the file (it is dropped then).
    std::unique_ptr<TKVXKeptTable> TakeKeptTable(int32_t tableId, int32_t metadataPage, int32_t headerPage,
                                                 int32_t locksPage);
    // Whether what the entry holds is still the table the file holds under its catalogue entry
    // (the caller matched the id and first pages): no structure change of this process since it
    // was read, none uncommitted, and the metadata's stamp unmoved.
    // `stampKnown`: the caller knows that no other process rewrote the metadata since the entry
    // was made (a lock of its session kept them from it); the stamp is then not read.
    bool KeptTableCurrent(const TKVXKeptTable& table, bool stampKnown = false);
    // The file generation that the look at the header of the catalogue lock held now found with
    // the change counter of a settled file; 0 when not held, held quietly, or nothing is known.
    // Two holds with the same look have no commit of another process between them.
    uint64_t CatalogLook() const { return catalogLook_; }
    // Test-only: false reads a kept table's metadata stamp in the file again at every check, also
    // where the catalogue lock's look shows that nobody committed since it was last found so.
    static inline bool StampFromCatalogLook = true;
    // Keeps the table unless the structure changed since its metadata was read.
    void KeepTable(std::unique_ptr<TKVXKeptTable> table) noexcept;
    // The entry of an idle table data, taken out of the kept set (its table data is not unloaded);
    // nil when it has none.
    std::unique_ptr<TKVXKeptTable> TakeIdleTable(const TKVXDiskTableData* table) noexcept;
    // Test switch: false leaves no table data loaded once its last cursor closes (every open then
    // parses the metadata again), the path the loaded ones are compared with.
    static inline bool KeepTablesLoaded = true;
    // Test switch: false makes every open read the table list and a woken table's header again
    // and lend and take back an idle table's locks file, as before a state known to the process
    // was trusted (see FindTableInList and TKVXDiskTableData::AddCursor).
    static inline bool TrustKnownTableState = true;
    // Reads of the table list from the file, and opens that kept a woken table's counters
    // without reading its header (tests see the trusted state used).
    uint64_t TableListReads() const { return listReads_; }
    uint64_t KnownHeaderOpens = 0;
    // Opens of an idle table whose state was known to be the file's (no other process writes
    // the file, or a lock of the session kept them from its structure): no catalogue lock, no
    // look at the table list or the metadata's stamp (see TKVXDiskTableData::AddCursor).
    uint64_t KnownIdleOpens = 0;
    void TableStructureChanged() noexcept;
    // The session changed a table's stored structure inside its transaction: nothing is kept or
    // reused until it commits or rolls back.
    void NoteUncommittedStructure(int32_t sessionId);
    // Entries of closed tables (an open table's entry left in the set is not counted).
    size_t KeptTableCount() const;
    // Whether a session holds a structure change uncommitted.
    bool StructureUncommitted() const { return !uncommittedStructure_.empty(); }

    // Whether the path names this database's file (same device and inode; the same spelling
    // when the file does not exist).
    bool SameFile(const std::string& fileName) const;
    // The disk database data of that file in the process-wide list; nil when none.
    static TKVXDiskDatabaseData* FindInProcessList(const std::string& fileName);

private:
    // Everything a leaving session still holds goes before its number is given back.
    void ReleaseSessionResources(TKVXBaseSession& session);
    void EndUncommittedStructure(int32_t sessionId) noexcept;
    void DropKeptTables() noexcept;

    // The table list in memory is the file's while the catalogue lock is held: read under the
    // lock and not since changed here, and alone on the file, or beside other processes with the
    // look at the header that took the lock finding the generation it was read in (nobody else
    // committed since).
    bool TableListCurrent() const;
    void NoteTableListRead();
    void NoteTableListChanged();
    bool listKnown_ = false;
    // Changed here since it was read, with the page manager's rollback count then.
    bool listChanged_ = false;
    uint64_t listRollbacks_ = 0;
    uint64_t listGeneration_ = 0;
    uint64_t listReads_ = 0;
    // The file generation the look at the header found when the catalogue lock was taken, while
    // it is held; 0 when no look was made (the file is read-only or no other process writes it)
    // or it found a commit running.
    uint64_t catalogLook_ = 0;
    // A session of the process holds the catalogue: through the byte, or (catalogQuiet_) in the
    // process alone. Read and changed under the database data lock.
    bool catalogHeld_ = false;
    bool catalogQuiet_ = false;
    // Held through the byte, kept for the statement's next open (no open uses it now).
    bool catalogKept_ = false;
    // The hold was taken for a table's open (only such a hold is kept).
    bool catalogForOpen_ = false;
    uint64_t catalogLocks_ = 0;
    uint64_t quietCatalogLocks_ = 0;

    // Most recently kept first.
    std::deque<std::unique_ptr<TKVXKeptTable>> kept_;
    uint64_t structureGeneration_ = 0;
    // Sessions whose transaction holds an uncommitted structure change.
    std::vector<int32_t> uncommittedStructure_;
};
