// Table locks: each table's locks file, the sessions' lock lists and the lock manager.
#include "engine/storage/dbdata/KVXDiskEngineData.h"

#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXLockWait.h"
#include "engine/storage/base/KVXRuntime.h"
#include "engine/storage/dbdata/KVXCatalogueHold.h"
#include "engine/storage/dbdata/KVXCommitLocksFiles.h"
#include "engine/storage/dbdata/KVXLockGrantRound.h"
#include "engine/storage/dbdata/KVXTableLockRelease.h"

#include <algorithm>
#include <exception>

namespace {

using LockTypeTable = std::array<std::array<bool, kKVXTableLockTypes>, kKVXTableLockTypes>;

constexpr LockTypeTable kCompatibility = {{
    {true, true, true, true, true, true, false},
    {true, true, true, true, false, true, false},
    {true, true, true, false, true, true, false},
    {true, true, false, false, false, true, false},
    {true, false, true, false, false, true, false},
    {true, true, true, true, true, true, false},
    {false, false, false, false, false, false, false},
}};

constexpr bool RowContainedIn(const LockTypeTable& table, KVXTableLockType a, KVXTableLockType b) {
    for (KVXTableLockType c = 0; c < kKVXTableLockTypes; ++c)
        if (table[a][c] && !table[b][c]) return false;
    return true;
}

// kCovers[held][asked]: holding `held` restricts others at least as much as `asked` would
// (a lock of another type; a lock of the same type is counted, not covered).
constexpr LockTypeTable kCovers = [] {
    LockTypeTable covers{};
    for (KVXTableLockType held = 0; held < kKVXTableLockTypes; ++held)
        for (KVXTableLockType asked = 0; asked < kKVXTableLockTypes; ++asked)
            covers[held][asked] = held != asked && RowContainedIn(kCompatibility, held, asked);
    return covers;
}();

// A session's entry of `type` on `table` among its locks (-1: none), in one pass that also tells
// whether another of its locks on the table, before that entry, covers the type.
inline int32_t EntryOrCover(const std::vector<TableLockEntry>& entries, KVXTableLockType type, int32_t table,
                            bool& covered) {
    for (size_t i = 0; i < entries.size(); ++i) {
        const TableLockEntry& e = entries[i];
        if (e.Table != table) continue;
        if (e.LockType == type) return static_cast<int32_t>(i);
        covered = covered || kCovers[e.LockType][type];
    }
    return -1;
}

} // namespace

extern const LockTypeTable LockCompatibilityTable = kCompatibility;

bool LockRequestCompatible(KVXTableLockType held, KVXTableLockType requested) {
    // A transaction may change a table that another session is editing; its commit then takes
    // type 4, which an edit allows.
    if (held == ktlEdit && requested == ktlChange) return true;
    return kCompatibility[held][requested];
}

namespace {

constexpr const char* kNilPointer = "Nil pointer occured";
constexpr const char* kSessionOutOfRange =
    "Cannot set table lock. Try to repair database or to increase number of allowed connections";

} // namespace

// ---------------------------------------------------------------------------------------------
// TKVXTableLocksFile

TKVXTableLocksFile::TKVXTableLocksFile(TKVXDiskPageManager* pageManager) : PageManager(pageManager) {}

void TKVXTableLocksFile::CheckOpen(int32_t nativeError) const {
    if (!File) RaiseKVX(nativeError, kNilPointer);
}

int32_t TKVXTableLocksFile::CreateLocksFile(int32_t n) {
    if (n < 0) n = 0;
    auto file = std::make_unique<TKVXInternalDBDirectAccessFile>(PageManager, KVXPageType::TableLocks);
    file->CreateInternalFile(12 * n);
    File = std::move(file);
    N = n;
    return File->FirstPage;
}

void TKVXTableLocksFile::OpenLocksFile(int32_t firstPage) {
    auto file = std::make_unique<TKVXInternalDBDirectAccessFile>(PageManager, KVXPageType::TableLocks);
    file->OpenInternalFile(firstPage);
    // The stored size, unless the pages that exist hold fewer bytes.
    N = std::max(0, std::min(file->GetSize(), file->Size)) / 12;
    File = std::move(file);
}

void TKVXTableLocksFile::DropLocksFile() {
    CheckOpen(10483);
    File->DeleteInternalFile();
    File.reset();
    N = 0;
}

void TKVXTableLocksFile::CloseLocksFile() {
    File.reset();
    N = 0;
}

bool TKVXTableLocksFile::SetLockByte(int32_t session, KVXTableLockType type) {
    CheckOpen(10489);
    if (session < 0 || session >= N) RaiseKVX(20200, kSessionOutOfRange);
    if (type == ktlExclusive) return false;
    return File->LockByte(LockBytePosition(session, type));
}

bool TKVXTableLocksFile::ClearLockByte(int32_t session, KVXTableLockType type) {
    CheckOpen(10490);
    if (type == ktlExclusive || session < 0 || session >= N) return false;
    return File->UnlockByte(LockBytePosition(session, type));
}

bool TKVXTableLocksFile::IsLockHeldByOthers(int32_t session, KVXTableLockType type) {
    CheckOpen(10491);
    if (type == ktlExclusive || N <= 0) return false;
    const int32_t base = type * N;
    const int32_t own = std::clamp(session, 0, N);
    if (own > 0 && File->IsRegionLocked(base, own)) return true;
    const int32_t after = session < 0 ? 0 : own + 1;
    return after < N && File->IsRegionLocked(base + after, N - after);
}

bool TKVXTableLocksFile::CanSetLock(int32_t session, KVXTableLockType type, uint32_t ownBytes) {
    CheckOpen(10491);
    if (N <= 0) return true;
    // The bytes of the refusing types lie in order, type by type: adjacent pieces are probed
    // together, each probe one system call.
    int32_t start = 0, end = 0;
    auto piece = [&](int32_t from, int32_t to) {
        if (from >= to) return false;
        if (from == end) {
            end = to;
            return false;
        }
        const bool locked = end > start && File->IsRegionLocked(start, end - start);
        start = from;
        end = to;
        return locked;
    };
    for (KVXTableLockType held = 0; held < kKVXTableLockTypes; ++held) {
        if (held == ktlExclusive || LockRequestCompatible(held, type)) continue;
        const int32_t base = held * N;
        if (session >= 0 && session < N && (ownBytes >> held & 1u)) {
            if (piece(base, base + session) || piece(base + session + 1, base + N)) return false;
        } else if (piece(base, base + N)) {
            return false;
        }
    }
    return !(end > start && File->IsRegionLocked(start, end - start));
}

bool TKVXTableLocksFile::SetRecordLock(int32_t session, const KVXRecordId& id) {
    CheckOpen(10492);
    if (session < 0 || session >= N) RaiseKVX(20200, kSessionOutOfRange);
    if (!File->LockByte(LockBytePosition(session, ktlRecord))) return false;
    uint8_t raw[KVXRecordId::Size];
    id.Encode(raw);
    try {
        File->DirectWriteBuffer(raw, KVXRecordId::Size, RecordIdPosition(session));
    } catch (...) {
        File->UnlockByte(LockBytePosition(session, ktlRecord));
        throw;
    }
    return true;
}

bool TKVXTableLocksFile::ClearRecordLock(int32_t session) {
    CheckOpen(10493);
    if (session < 0 || session >= N) return false;
    return File->UnlockByte(LockBytePosition(session, ktlRecord));
}

bool TKVXTableLocksFile::IsRecordLockedByOthers(int32_t session, const KVXRecordId& id) {
    CheckOpen(10494);
    if (!IsLockHeldByOthers(session, ktlRecord)) return false;
    for (int32_t other = 0; other < N; ++other) {
        if (other == session || !File->IsByteLocked(LockBytePosition(other, ktlRecord))) continue;
        uint8_t raw[KVXRecordId::Size];
        if (File->DirectReadBuffer(raw, KVXRecordId::Size, RecordIdPosition(other)) != KVXRecordId::Size) continue;
        if (KVXRecordId::Decode(raw) == id) return true;
    }
    return false;
}

bool TKVXTableLocksFile::LockLocksFile() {
    CheckOpen(10483);
    return File->LockFile();
}

bool TKVXTableLocksFile::UnlockLocksFile() {
    CheckOpen(10483);
    return File->UnlockFile();
}

// ---------------------------------------------------------------------------------------------
// TKVXTableLockList

int32_t TKVXTableLockList::FindLock(KVXTableLockType type, int32_t table) const {
    for (size_t i = 0; i < Entries.size(); ++i)
        if (Entries[i].LockType == type && Entries[i].Table == table) return static_cast<int32_t>(i);
    return -1;
}

void TKVXTableLockList::AddLock(KVXTableLockType type, int32_t table, bool setInFile) {
    int32_t i = FindLock(type, table);
    if (i >= 0) {
        ++Entries[static_cast<size_t>(i)].Count;
        return;
    }
    Entries.push_back({type, table, 1, setInFile});
}

bool TKVXTableLockList::RemoveLock(KVXTableLockType type, int32_t table, bool force) {
    int32_t i = FindLock(type, table);
    if (i < 0) RaiseKVX(20202, "Cannot remove table lock. Lock not found");
    return RemoveLockAt(i, force);
}

bool TKVXTableLockList::RemoveLockAt(int32_t i, bool force) {
    TableLockEntry& e = Entries[static_cast<size_t>(i)];
    --e.Count;
    if (e.Count > 0 && !force) return false;
    bool setInFile = e.SetInFile;
    Entries.erase(Entries.begin() + i);
    return setInFile;
}

bool TKVXTableLockList::RowContained(KVXTableLockType a, KVXTableLockType b) {
    return RowContainedIn(kCompatibility, a, b);
}

bool TKVXTableLockList::IsLockCovered(KVXTableLockType type, int32_t table) const {
    for (const auto& e : Entries)
        if (e.Table == table && kCovers[e.LockType][type]) return true;
    return false;
}

bool TKVXTableLockList::HoldsOrCovers(KVXTableLockType type, int32_t table) const {
    for (const auto& e : Entries)
        if (e.Table == table && (e.LockType == type || kCovers[e.LockType][type])) return true;
    return false;
}

void TKVXTableLockList::CheckEmpty() const {
    if (!Entries.empty()) RaiseKVX(20201, "Some table locks still exist");
}

// ---------------------------------------------------------------------------------------------
// TKVXDatabaseTableLockManager

TKVXDatabaseTableLockManager::TKVXDatabaseTableLockManager(int32_t connections, TKVXDiskPageManager* pageManager)
    : N(std::max(connections, 0)), PageManager(pageManager), lists_(static_cast<size_t>(std::max(connections, 0))) {
    for (TKVXTableLockList& list : lists_) listAt_.push_back(&list);
}

TKVXDatabaseTableLockManager::~TKVXDatabaseTableLockManager() {
    // Its table data has closed by now (the close gave it back), or the lists go with it.
    Parked.store(nullptr, std::memory_order_release);
    NoteListChange();
    for (TKVXTableLockList& list : lists_) {
        list.Entries.clear();
        CloseChangeTrust(list);
    }
}

void TKVXDatabaseTableLockManager::GiveBackParked() noexcept {
    // Whoever takes it off the manager gives it back (or, its table data, takes it up again).
    if (TKVXParkedRead* parked = Parked.exchange(nullptr, std::memory_order_acq_rel)) parked->GiveBackParkedRead();
}

void TKVXDatabaseTableLockManager::OpenChangeTrust(TKVXTableLockList& list, int32_t table) {
    if (StampWindowPerChange || !PageManager || PageManager->IsReadOnly()) return;
    if (std::find(list.ChangeTrust.begin(), list.ChangeTrust.end(), table) != list.ChangeTrust.end()) return;
    list.ChangeTrust.push_back(table);
    PageManager->BeginStampTrust();
}

void TKVXDatabaseTableLockManager::CloseChangeTrust(TKVXTableLockList& list) noexcept {
    // The locks file a change lock was taken through is remembered only while the lock is held.
    std::erase_if(list.ChangeFiles, [&list](const auto& item) { return !list.HoldsLock(ktlChange, item.first); });
    for (size_t i = list.ChangeTrust.size(); i-- > 0;) {
        if (list.HoldsLock(ktlChange, list.ChangeTrust[i])) continue;
        list.ChangeTrust.erase(list.ChangeTrust.begin() + static_cast<std::ptrdiff_t>(i));
        if (PageManager) PageManager->EndStampTrust();
    }
}

TKVXTableLockList& TKVXDatabaseTableLockManager::FirstLockList(int32_t session) {
    if (session < 0) RaiseKVX(20200, kSessionOutOfRange);
    if (session >= static_cast<int32_t>(lists_.size())) {
        // Single-user sessions are numbered without the file's connection limit (the lowest
        // number no connected session has).
        if (!InProcess()) RaiseKVX(20200, kSessionOutOfRange);
        listAt_.reserve(static_cast<size_t>(session) + 1);
        lists_.resize(static_cast<size_t>(session) + 1);
        // The lists there before stay where they are (a deque grows at its end).
        for (size_t i = listAt_.size(); i < lists_.size(); ++i) listAt_.push_back(&lists_[i]);
    }
    listsInUse_ = std::max(listsInUse_, static_cast<size_t>(session) + 1);
    NoteListChange();
    return *listAt_[static_cast<size_t>(session)];
}

inline bool TKVXDatabaseTableLockManager::CanSetLockInProcess(int32_t session, KVXTableLockType type,
                                                       int32_t table) const {
    // One pass over the other sessions' decided locks on the table (a read takes and gives back
    // a lock at every record, so this runs per row).
    const size_t end = std::min(listsInUse_, listAt_.size());
    TKVXTableLockList* const* lists = listAt_.data();
    for (size_t s = 0; s < end; ++s) {
        if (static_cast<int32_t>(s) == session) continue;
        for (const TableLockEntry& e : lists[s]->Entries)
            if (e.Table == table && e.SetInFile && !LockRequestCompatible(e.LockType, type)) return false;
    }
    return true;
}

inline bool TKVXDatabaseTableLockManager::NoOtherSessionOnTable(int32_t session, int32_t table) const {
    const size_t end = std::min(listsInUse_, listAt_.size());
    TKVXTableLockList* const* lists = listAt_.data();
    for (size_t s = 0; s < end; ++s) {
        if (static_cast<int32_t>(s) == session) continue;
        for (const TableLockEntry& e : lists[s]->Entries)
            if (e.Table == table) return false;
    }
    // A second table data lending the same locks file could ask for locks without the reader's
    // table data lock: then the read enters its lock as any other.
    auto lender = lent_.lower_bound(table);
    if (lender == lent_.end() || lender->first != table) return true;
    ++lender;
    return lender == lent_.end() || lender->first != table;
}

bool TKVXDatabaseTableLockManager::RecordLockedByOthersInProcess(int32_t session, int32_t table,
                                                                 const KVXRecordId& id) const {
    for (const auto& [key, locked] : recordLocks_)
        if (key.first != session && key.second == table && locked == id) return true;
    return false;
}

void TKVXDatabaseTableLockManager::AdoptLocksFile(TKVXTableLocksFile* file) {
    std::lock_guard<TKVXSectionLock> guard(section_);
    lent_.emplace(file->FirstPage(), file);
}

void TKVXDatabaseTableLockManager::ForgetLocksFile(const TKVXTableLocksFile* file) noexcept {
    SettleParked();
    std::lock_guard<TKVXSectionLock> guard(section_);
    std::erase_if(lent_, [file](const auto& item) { return item.second == file; });
    for (TKVXTableLockList& list : lists_)
        std::erase_if(list.ChangeFiles, [file](const auto& item) { return item.second == file; });
}

void TKVXDatabaseTableLockManager::StopLending(const TKVXTableLocksFile* file) noexcept {
    SettleParked();
    std::lock_guard<TKVXSectionLock> guard(section_);
    std::erase_if(lent_, [file](const auto& item) { return item.second == file; });
}

void TKVXDatabaseTableLockManager::NoteChangeFile(TKVXTableLockList& list, int32_t table,
                                                  TKVXTableLocksFile& locksFile) {
    if (!CommitThroughChangeFiles) return;
    // Only a table data's own file, which tells the manager before it closes; a scratch file
    // goes with its caller.
    if (const auto lender = lent_.find(table); lender == lent_.end() || lender->second != &locksFile) return;
    for (auto& item : list.ChangeFiles)
        if (item.first == table) {
            item.second = &locksFile;
            return;
        }
    list.ChangeFiles.emplace_back(table, &locksFile);
}

TKVXTableLocksFile& TKVXDatabaseTableLockManager::LocksFileOf(int32_t table,
                                                              std::unique_ptr<TKVXTableLocksFile>& scratch,
                                                              int32_t session) {
    if (auto it = lent_.find(table); it != lent_.end() && it->second->IsOpen()) return *it->second;
    // The session's change lock on the table was set through this file and has been held since:
    // while any lock byte of the table is held nobody can take its exclusive lock, which dropping
    // the table (and giving its locks file's pages to another) needs, so the file's pages are
    // the ones an open would read now. The table data that owns it tells the manager before the
    // file closes.
    if (CommitThroughChangeFiles && session >= 0 && static_cast<size_t>(session) < listAt_.size()) {
        const TKVXTableLockList& list = *listAt_[static_cast<size_t>(session)];
        for (const auto& [changed, file] : list.ChangeFiles)
            if (changed == table && file->IsOpen() && list.HoldsLock(ktlChange, table)) return *file;
    }
    TKVXCommitLocksFiles* commit = TKVXCommitLocksFiles::OpenAtEveryStep ? nullptr : TKVXCommitLocksFiles::For(*this);
    if (commit)
        if (TKVXTableLocksFile* kept = commit->Find(table)) return *kept;
    scratch = std::make_unique<TKVXTableLocksFile>(PageManager);
    scratch->OpenLocksFile(table);
    if (commit) return commit->Keep(table, std::move(scratch));
    return *scratch;
}

// ---------------------------------------------------------------------------------------------
// TKVXCommitLocksFiles

namespace {
thread_local TKVXCommitLocksFiles* openCommitLocksFiles = nullptr;
} // namespace

TKVXCommitLocksFiles::TKVXCommitLocksFiles(const TKVXDatabaseTableLockManager& manager)
    : manager_(&manager), outer_(openCommitLocksFiles) {
    openCommitLocksFiles = this;
}

TKVXCommitLocksFiles::~TKVXCommitLocksFiles() { openCommitLocksFiles = outer_; }

TKVXCommitLocksFiles* TKVXCommitLocksFiles::For(const TKVXDatabaseTableLockManager& manager) {
    for (TKVXCommitLocksFiles* scope = openCommitLocksFiles; scope; scope = scope->outer_)
        if (scope->manager_ == &manager) return scope;
    return nullptr;
}

TKVXTableLocksFile* TKVXCommitLocksFiles::Find(int32_t table) const {
    for (const auto& [first, file] : files_)
        if (first == table && file->IsOpen()) return file.get();
    return nullptr;
}

TKVXTableLocksFile& TKVXCommitLocksFiles::Keep(int32_t table, std::unique_ptr<TKVXTableLocksFile> file) {
    files_.emplace_back(table, std::move(file));
    return *files_.back().second;
}

int32_t TKVXDatabaseTableLockManager::CappedTries(int32_t tries) const {
    int32_t cap = TKVXRuntime::Current().TableLockMaxTries;
    return cap > 0 && tries > cap ? cap : tries;
}

void TKVXDatabaseTableLockManager::SleepOutsideSection(int32_t ms, bool callerHoldsSection) {
    // A caller that holds the section keeps it while it waits; otherwise others may go on.
    if (!callerHoldsSection) section_.unlock();
    try {
        os::ProcessState::Current().Sleep(std::chrono::milliseconds(ms));
    } catch (...) {
        if (!callerHoldsSection) section_.lock();
        throw;
    }
    if (!callerHoldsSection) section_.lock();
}

bool TKVXDatabaseTableLockManager::WaitOutsideSection(TKVXLockWait& wait, bool callerHoldsSection) {
    if (!callerHoldsSection) section_.unlock();
    bool slept = false;
    try {
        slept = wait.Sleep();
    } catch (...) {
        if (!callerHoldsSection) section_.lock();
        throw;
    }
    if (!callerHoldsSection) section_.lock();
    return slept;
}

std::optional<bool> TKVXDatabaseTableLockManager::DecideWithoutFile(TKVXTableLockList& list, int32_t session,
                                                                     KVXTableLockType type, int32_t table) {
    if (OnePassDecision) {
        // The session's entry of the type, else whether another of its locks covers it, in one
        // pass; a new entry is added without looking for it again.
        bool covered = false;
        const int32_t same = EntryOrCover(list.Entries, type, table, covered);
        if (same >= 0) {
            // A session has one edit lock per table.
            if (type == ktlEdit) return false;
            ++list.Entries[static_cast<size_t>(same)].Count;
            return true;
        }
        if (covered) {
            list.Entries.push_back({type, table, 1, false});
            return true;
        }
        if (InProcess()) {
            if (!CanSetLockInProcess(session, type, table)) return false;
            list.Entries.push_back({type, table, 1, true});
            return true;
        }
        return std::nullopt;
    }
    if (list.HoldsLock(type, table)) {
        // A session has one edit lock per table.
        if (type == ktlEdit) return false;
        list.AddLock(type, table, false);
        return true;
    }
    if (list.IsLockCovered(type, table)) {
        list.AddLock(type, table, false);
        return true;
    }
    if (InProcess()) {
        if (!CanSetLockInProcess(session, type, table)) return false;
        list.AddLock(type, table, true);
        return true;
    }
    return std::nullopt;
}

inline bool TKVXDatabaseTableLockManager::DecideInProcess(std::vector<TableLockEntry>& entries, int32_t session,
                                                          KVXTableLockType type, int32_t table) {
    bool covered = false;
    for (TableLockEntry& e : entries) {
        if (e.Table != table) continue;
        if (e.LockType == type) {
            // A session has one edit lock per table.
            if (type == ktlEdit) return false;
            ++e.Count;
            return true;
        }
        covered = covered || kCovers[e.LockType][type];
    }
    if (!covered && !CanSetLockInProcess(session, type, table)) return false;
    entries.push_back({type, table, 1, !covered});
    return true;
}

bool TKVXDatabaseTableLockManager::LockInProcess(int32_t session, KVXTableLockType type, bool callerHoldsSection,
                                                 int32_t table, uint64_t* grantedAt) {
    // DecideWithoutFile's single pass where the process decides every lock, without the
    // locks file's waits around it (a statement takes and gives back two locks per table).
    std::unique_lock<TKVXSectionLock> guard(section_, std::defer_lock);
    if (!callerHoldsSection) guard.lock();
    if (!DecideInProcess(ListOf(session).Entries, session, type, table)) return false;
    if (grantedAt) *grantedAt = ListChanges();
    return true;
}

bool TKVXDatabaseTableLockManager::LockReadNoting(KVXReadLockRepeat& repeat, int32_t session, int32_t table,
                                                  uint64_t* grantedAt) {
    // LockInProcess of a read lock, its pass over the list told where it counted or added.
    repeat.Stamp = 0;
    repeat.Granted = false;
    std::lock_guard<TKVXSectionLock> guard(section_);
    std::vector<TableLockEntry>& entries = ListOf(session).Entries;
    bool covered = false;
    const size_t count = entries.size();
    const int32_t counted = EntryOrCover(entries, ktlRead, table, covered);
    if (counted >= 0) {
        ++entries[static_cast<size_t>(counted)].Count;
    } else {
        if (!covered && !CanSetLockInProcess(session, ktlRead, table)) return false;
        entries.push_back({ktlRead, table, 1, !covered});
    }
    const uint64_t now = ListChanges();
    if (grantedAt) *grantedAt = now;
    repeat.Stamp = now;
    repeat.Session = session;
    repeat.Table = table;
    repeat.Index = counted >= 0 ? counted : static_cast<int32_t>(count);
    repeat.Added = counted < 0;
    repeat.SetInFile = !covered;
    repeat.Granted = true;
    return true;
}

std::optional<bool> TKVXDatabaseTableLockManager::LockTableWithRead(int32_t session, KVXTableLockType type,
                                                                    TKVXTableLocksFile& locksFile, bool& readTaken,
                                                                    uint64_t& readGrantedAt) {
    SettleParked();
    readTaken = false;
    if (!OnePassDecision || !InProcess() || type == ktlRead || type == ktlEdit) return std::nullopt;
    std::lock_guard<TKVXSectionLock> guard(section_);
    // The list is handed out once (a change of the lists, as each of the two calls makes one).
    std::vector<TableLockEntry>& entries = ListOf(session).Entries;
    const int32_t table = locksFile.FirstPage();
    // DecideInProcess of `type` and then of the read lock, their passes over the session's list
    // made as one: each type's own entry (the first of it, as each pass finds it) and whether the
    // session's other entries before it cover it.
    int32_t same = -1, sameRead = -1;
    bool covered = false, coveredRead = false;
    const size_t count = entries.size();
    for (size_t i = 0; i < count && (same < 0 || sameRead < 0); ++i) {
        const TableLockEntry& e = entries[i];
        if (e.Table != table) continue;
        if (same < 0) {
            if (e.LockType == type)
                same = static_cast<int32_t>(i);
            else
                covered = covered || kCovers[e.LockType][type];
        }
        if (sameRead < 0) {
            if (e.LockType == ktlRead)
                sameRead = static_cast<int32_t>(i);
            else
                coveredRead = coveredRead || kCovers[e.LockType][ktlRead];
        }
    }
    // The other sessions' locks, asked once for both types and only where a type needs them.
    bool othersChecked = false, othersAllow = true, othersAllowRead = true;
    const auto askOthers = [&] {
        if (othersChecked) return;
        othersChecked = true;
        const size_t end = std::min(listsInUse_, listAt_.size());
        TKVXTableLockList* const* lists = listAt_.data();
        for (size_t s = 0; s < end && (othersAllow || othersAllowRead); ++s) {
            if (static_cast<int32_t>(s) == session) continue;
            for (const TableLockEntry& e : lists[s]->Entries) {
                if (e.Table != table || !e.SetInFile) continue;
                if (!LockRequestCompatible(e.LockType, type)) othersAllow = false;
                if (!LockRequestCompatible(e.LockType, ktlRead)) othersAllowRead = false;
            }
        }
    };
    if (same >= 0) {
        ++entries[static_cast<size_t>(same)].Count;
    } else {
        if (!covered) {
            askOthers();
            if (!othersAllow) return false;
        }
        entries.push_back({type, table, 1, !covered});
        // The read lock's pass would meet the new entry after every other.
        if (sameRead < 0) coveredRead = coveredRead || kCovers[type][ktlRead];
    }
    if (sameRead >= 0) {
        ++entries[static_cast<size_t>(sameRead)].Count;
    } else {
        if (!coveredRead) {
            askOthers();
            if (!othersAllowRead) return true;
        }
        entries.push_back({ktlRead, table, 1, !coveredRead});
    }
    readTaken = true;
    readGrantedAt = ListChanges();
    return true;
}

bool TKVXDatabaseTableLockManager::LockDecided(int32_t session, KVXTableLockType type, bool callerHoldsSection,
                                               int32_t delayMs, int32_t tries, TKVXTableLocksFile& locksFile,
                                               uint64_t* grantedAt) {
    // Only a table's open runs under a catalogue kept over a statement's opens: any other lock
    // gives it back first (KVXCatalogueHold.h).
    if (type != ktlShared && type != ktlExclusive) KVXCatalogueHold::LetGo();
    std::unique_lock<TKVXSectionLock> guard(section_, std::defer_lock);
    if (!callerHoldsSection) guard.lock();
    TKVXTableLockList& list = ListOf(session);
    const int32_t table = locksFile.FirstPage();
    if (const std::optional<bool> decided = DecideWithoutFile(list, session, type, table)) {
        if (*decided && grantedAt) *grantedAt = ListChanges();
        return *decided;
    }
    if (tries <= 0) return false;
    // A table lock is held for one short transaction and the locks file's mutex for a few
    // system calls: the wait polls with short sleeps that grow (TKVXLockWait) for as long in all
    // as `tries` sleeps of delay div 2 + Random(delay div 2) ms would last. The runtime's cap
    // bounds the attempts; without a delay the attempts follow each other at once.
    const int32_t cap = TKVXRuntime::Current().TableLockMaxTries;
    const int32_t limit = cap > 0 ? std::min(tries, cap) : (delayMs > 0 ? INT32_MAX : tries);
    TKVXLockWait wait = TKVXLockWait::ForTries(tries, delayMs);
    // The session's own bytes that may be locked: those of the types it holds here. (Its byte
    // of the type asked is not: locked all the same, it would refuse the lock when set.)
    uint32_t ownBytes = 0;
    for (const TableLockEntry& e : list.Entries)
        if (e.Table == table) ownBytes |= 1u << e.LockType;
    for (int32_t i = 0; i < limit; ++i) {
        // After a refusal the bytes are looked at first without the mutex, and the mutex is
        // taken only when the lock looks free: while another session holds the table, a waiter
        // costs a probe a try and keeps out of the mutex that the holder needs to commit and to
        // let go. The look decides nothing: the lock is granted only by the check under the
        // mutex, as on the first try.
        if (i > 0 && !locksFile.CanSetLock(session, type, ownBytes)) {
            if (i + 1 >= limit || delayMs <= 0) continue;
            if (!WaitOutsideSection(wait, callerHoldsSection)) break;
            continue;
        }
        if (locksFile.LockLocksFile()) {
            bool granted = false;
            try {
                if (locksFile.CanSetLock(session, type, ownBytes)) {
                    if (type != ktlExclusive && !locksFile.SetLockByte(session, type))
                        RaiseKVX(20203, "Cannot set table lock");
                    granted = true;
                }
            } catch (...) {
                locksFile.UnlockLocksFile();
                throw;
            }
            // The exclusive holder keeps the table's mutex for as long as it holds the table.
            if (!granted || type != ktlExclusive) locksFile.UnlockLocksFile();
            if (granted) {
                // A writer that died inside its commit may have left this table half written
                // (its own locks went with it): that is undone before the session reads. Not
                // again for a session that holds the table's change or post lock: that was
                // settled when it was granted, and since then no other process could take the
                // post lock that writing the table needs (both exclude it), so no commit that
                // touched the table can have started, let alone been cut short. (A commit cut
                // short elsewhere in the file is undone when this session's commit takes the
                // header lock.)
                // Nor for a shared open: it keeps no writer out, so the file as it stands at its
                // grant is no more to be trusted than at any other moment. Nothing is read under it
                // alone: an open that takes it in the file reads the table's header and definitions
                // under the catalogue lock, which looked at the header as it was taken, and every
                // read of the table's pages takes the read lock (or a lock that covers it), whose
                // grant looks again.
                const bool settled = list.HoldsLock(ktlChange, table) || list.HoldsLock(ktlPost, table) ||
                                     (type == ktlShared && !KVXLookAtSharedOpenGrant);
                list.AddLock(type, table, true);
                if (grantedAt) *grantedAt = ListChanges();
                try {
                    // A read lock taken with the statement's others looks once after the last
                    // (KVXLockGrantRound.h).
                    if (PageManager && !settled &&
                        !(type == ktlRead && KVXLockGrantRound::DeferLook(PageManager)))
                        PageManager->SettleInterruptedCommit();
                    if (type == ktlChange && !settled) OpenChangeTrust(list, table);
                    if (type == ktlChange) NoteChangeFile(list, table, locksFile);
                } catch (...) {
                    try {
                        UnlockTable(session, type, false, true, locksFile);
                    } catch (...) {
                    }
                    throw;
                }
                return true;
            }
        }
        if (i + 1 >= limit || delayMs <= 0) continue;
        if (!WaitOutsideSection(wait, callerHoldsSection)) break;
    }
    return false;
}

namespace {

// The runtime's standard wait (LockRetryTries sleeps of LockRetrySleepMs) as short sleeps that
// add up to as much.
TKVXLockWait StandardWait() {
    const auto& runtime = TKVXRuntime::Current();
    return TKVXLockWait(static_cast<int64_t>(std::max(runtime.LockRetryTries, 0)) *
                        std::max(runtime.LockRetrySleepMs, 0) * 1000);
}

} // namespace

std::optional<bool> TKVXDatabaseTableLockManager::ClearUnderLocksFileMutex(TKVXTableLocksFile& locksFile,
                                                                           bool callerHoldsSection,
                                                                           const std::function<bool()>& clear) {
    // The mutex is held by others for a few system calls: short sleeps, for as long in all as
    // the standard wait.
    auto& runtime = TKVXRuntime::Current();
    TKVXLockWait wait = StandardWait();
    for (int32_t i = 0;; ++i) {
        if (locksFile.LockLocksFile()) {
            bool cleared = false;
            try {
                cleared = clear();
            } catch (...) {
                locksFile.UnlockLocksFile();
                throw;
            }
            locksFile.UnlockLocksFile();
            return cleared;
        }
        // Without a sleep the standard wait is its number of tries.
        if (runtime.LockRetrySleepMs > 0 ? !WaitOutsideSection(wait, callerHoldsSection)
                                         : i + 1 >= runtime.LockRetryTries)
            return std::nullopt;
    }
}

bool TKVXDatabaseTableLockManager::ReleaseInFile(int32_t session, KVXTableLockType type,
                                                 TKVXTableLocksFile& locksFile, bool callerHoldsSection) {
    if (type == ktlExclusive) {
        auto& runtime = TKVXRuntime::Current();
        TKVXLockWait wait = StandardWait();
        for (int32_t i = 0;; ++i) {
            if (locksFile.UnlockLocksFile()) return true;
            if (runtime.LockRetrySleepMs > 0 ? !WaitOutsideSection(wait, callerHoldsSection)
                                             : i + 1 >= runtime.LockRetryTries)
                return false;
        }
    }
    if (!KVXReleaseLockBytesUnderMutex) {
        // One's own byte goes by itself (see KVXTableLockRelease.h).
        if (!locksFile.ClearLockByte(session, type)) RaiseKVX(20204, "Cannot unlock table");
        return true;
    }
    const auto cleared =
        ClearUnderLocksFileMutex(locksFile, callerHoldsSection, [&] { return locksFile.ClearLockByte(session, type); });
    if (cleared) {
        if (!*cleared) RaiseKVX(20204, "Cannot unlock table");
        return true;
    }
    // The table's mutex could not be had. Giving back one's own byte can only loosen what
    // others see, so it goes without the mutex rather than staying locked for good.
    return locksFile.ClearLockByte(session, type);
}

void TKVXDatabaseTableLockManager::ReleaseManyInFile(int32_t session, const std::vector<KVXTableLockType>& types,
                                                     TKVXTableLocksFile& locksFile, bool callerHoldsSection) {
    if (types.size() == 1) {
        ReleaseInFile(session, types[0], locksFile, callerHoldsSection);
        return;
    }
    const auto clearAll = [&] {
        bool cleared = true;
        for (KVXTableLockType type : types) cleared = locksFile.ClearLockByte(session, type) && cleared;
        return cleared;
    };
    if (!KVXReleaseLockBytesUnderMutex) {
        if (!clearAll()) RaiseKVX(20204, "Cannot unlock table");
        return;
    }
    // As in ReleaseInFile: without the mutex one's own bytes still go rather than staying locked.
    const auto cleared = ClearUnderLocksFileMutex(locksFile, callerHoldsSection, clearAll);
    if (!(cleared ? *cleared : clearAll())) RaiseKVX(20204, "Cannot unlock table");
}

bool TKVXDatabaseTableLockManager::ReleaseRecordInFile(int32_t session, TKVXTableLocksFile& locksFile,
                                                       bool callerHoldsSection) {
    if (!KVXReleaseLockBytesUnderMutex) {
        if (!locksFile.ClearRecordLock(session)) RaiseKVX(20206, "Cannot unlock record");
        return true;
    }
    const auto cleared =
        ClearUnderLocksFileMutex(locksFile, callerHoldsSection, [&] { return locksFile.ClearRecordLock(session); });
    if (cleared) {
        if (!*cleared) RaiseKVX(20206, "Cannot unlock record");
        return true;
    }
    return locksFile.ClearRecordLock(session);
}

bool TKVXDatabaseTableLockManager::HoldsLockSetInFile(int32_t session, int32_t table) {
    SettleParked();
    std::lock_guard<TKVXSectionLock> guard(section_);
    if (session < 0 || static_cast<size_t>(session) >= listAt_.size()) return false;
    // A lock counted or covered sets no byte: only one the session set itself (or the process
    // decided) refuses the others for certain.
    for (const TableLockEntry& e : listAt_[static_cast<size_t>(session)]->Entries)
        if (e.Table == table && e.Count > 0 && e.SetInFile) return true;
    return false;
}

bool TKVXDatabaseTableLockManager::HoldsOrCovers(int32_t session, KVXTableLockType type,
                                                 const TKVXTableLocksFile& locksFile) {
    SettleParked();
    std::lock_guard<TKVXSectionLock> guard(section_);
    const TKVXTableLockList& list = ListOf(session);
    const int32_t table = locksFile.FirstPage();
    // The same two conditions under which LockTable grants at once by counting.
    return (list.HoldsLock(type, table) && type != ktlEdit) || list.IsLockCovered(type, table);
}

KVXReadLock TKVXDatabaseTableLockManager::BeginRead(int32_t session, int32_t delayMs, int32_t tries,
                                                    TKVXTableLocksFile& locksFile, bool mayGoAlone) {
    SettleParked();
    KVXCatalogueHold::LetGo();
    std::unique_lock<TKVXSectionLock> guard(section_);
    const int32_t table = locksFile.FirstPage();
    // Taking a read lock that the session holds, or one that a stronger lock of it covers,
    // would only count in its list: nothing to take and nothing to give back. Looked at without
    // LockList, which would count as a change of the lists.
    if (session >= 0 && static_cast<size_t>(session) < listAt_.size() &&
        listAt_[static_cast<size_t>(session)]->HoldsOrCovers(ktlRead, table))
        return KVXReadLock::Covered;
    // Alone on the table, the read enters nothing: the lists stand as a taken and returned read
    // lock would leave them, and no other session can ask for a lock on the table meanwhile.
    if (mayGoAlone && ReadAloneWithoutEntry && InProcess() && session >= 0 &&
        static_cast<size_t>(session) < listsInUse_ && NoOtherSessionOnTable(session, table))
        return KVXReadLock::Alone;
    TKVXTableLockList& list = ListOf(session);
    if (InProcess()) {
        // What LockTable decides in process, without looking the table up in the list again.
        if (!CanSetLockInProcess(session, ktlRead, table)) return KVXReadLock::Refused;
        list.Entries.push_back({ktlRead, table, 1, true});
        return KVXReadLock::Taken;
    }
    // Another process may hold the table: the locks file decides, with waits that must not
    // keep the section from the process's other sessions.
    guard.unlock();
    return LockTable(session, ktlRead, false, delayMs, tries, locksFile) ? KVXReadLock::Taken : KVXReadLock::Refused;
}

bool TKVXDatabaseTableLockManager::UnlockTable(int32_t session, KVXTableLockType type, bool force,
                                               bool tolerateMissing, TKVXTableLocksFile& locksFile) {
    SettleParked();
    const int32_t table = locksFile.FirstPage();
    std::lock_guard<TKVXSectionLock> guard(section_);
    TKVXTableLockList& list = ListOf(session);
    std::vector<TableLockEntry>& entries = list.Entries;
    auto it = entries.begin();
    while (it != entries.end() && !(it->LockType == type && it->Table == table)) ++it;
    if (it == entries.end()) {
        if (tolerateMissing) return true;
        RaiseKVX(20202, "Cannot remove table lock. Lock not found");
    }
    // RemoveLockAt, in place: counted down, and gone at 0 (or when forced).
    if (--it->Count > 0 && !force) return true;
    const bool setInFile = it->SetInFile;
    entries.erase(it);
    if (!setInFile) return true;
    if (type == ktlChange) CloseChangeTrust(list);
    if (InProcess()) return true;
    return ReleaseInFile(session, type, locksFile, false);
}

bool TKVXDatabaseTableLockManager::UnlockTablePair(int32_t session, KVXTableLockType first,
                                                   KVXTableLockType second, TKVXTableLocksFile& locksFile) noexcept {
    SettleParked();
    try {
        std::lock_guard<TKVXSectionLock> guard(section_);
        // In process an entry that goes only leaves the list (UnlockTable's InProcess return),
        // unless it is a change lock (its stamp window) or the exclusive lock.
        const auto listOnly = [](KVXTableLockType type) { return type != ktlChange && type != ktlExclusive; };
        if (!UnlockPairAsTwo && InProcess() && first != second && listOnly(first) && listOnly(second)) {
            const int32_t table = locksFile.FirstPage();
            std::vector<TableLockEntry>& entries = ListOf(session).Entries;
            // The first entry of each type (as UnlockTable's search finds it) counted down, and
            // gone at 0; the others close up in their order, in the same pass.
            bool firstSeen = false, secondSeen = false;
            const size_t count = entries.size();
            size_t kept = 0;
            for (size_t i = 0; i < count; ++i) {
                TableLockEntry& e = entries[i];
                if (e.Table == table) {
                    if (!firstSeen && e.LockType == first) {
                        firstSeen = true;
                        if (--e.Count <= 0) continue;
                    } else if (!secondSeen && e.LockType == second) {
                        secondSeen = true;
                        if (--e.Count <= 0) continue;
                    }
                }
                if (kept != i) entries[kept] = e;
                ++kept;
            }
            if (kept != count) entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
            return true;
        }
        bool ok = true;
        try {
            ok = UnlockTable(session, first, false, true, locksFile);
        } catch (...) {
            ok = false;
        }
        try {
            ok = UnlockTable(session, second, false, true, locksFile) && ok;
        } catch (...) {
            ok = false;
        }
        return ok;
    } catch (...) {
        return false;
    }
}

bool TKVXDatabaseTableLockManager::LockRecord(int32_t session, TKVXTableLocksFile& locksFile, int32_t delayMs,
                                              int32_t tries, const KVXRecordId& id) {
    SettleParked();
    KVXCatalogueHold::LetGo();
    std::lock_guard<TKVXSectionLock> guard(section_);
    TKVXTableLockList& list = ListOf(session);
    const int32_t table = locksFile.FirstPage();
    // One record lock per session and table.
    if (list.HoldsLock(ktlRecord, table)) return false;
    if (list.HoldsLock(ktlExclusive, table)) {
        list.AddLock(ktlRecord, table, false);
        return true;
    }
    if (InProcess()) {
        if (RecordLockedByOthersInProcess(session, table, id)) return false;
        recordLocks_[{session, table}] = id;
        list.AddLock(ktlRecord, table, true);
        return true;
    }
    const int32_t attempts = CappedTries(tries);
    for (int32_t i = 0; i < attempts; ++i) {
        if (locksFile.LockLocksFile()) {
            bool done = false;
            try {
                if (!locksFile.IsRecordLockedByOthers(session, id)) {
                    if (!locksFile.SetRecordLock(session, id)) RaiseKVX(20205, "Cannot lock record");
                    done = true;
                }
            } catch (...) {
                locksFile.UnlockLocksFile();
                throw;
            }
            locksFile.UnlockLocksFile();
            if (done) {
                list.AddLock(ktlRecord, table, true);
                return true;
            }
        }
        SleepOutsideSection(std::max(delayMs, 0), false);
    }
    return false;
}

bool TKVXDatabaseTableLockManager::UnlockRecord(int32_t session, TKVXTableLocksFile& locksFile,
                                                const KVXRecordId& /*id*/) {
    SettleParked();
    std::lock_guard<TKVXSectionLock> guard(section_);
    TKVXTableLockList& list = ListOf(session);
    const int32_t table = locksFile.FirstPage();
    if (!list.HoldsLock(ktlRecord, table)) return false;
    if (!list.RemoveLock(ktlRecord, table, false)) return true;
    if (InProcess()) {
        recordLocks_.erase({session, table});
        return true;
    }
    return ReleaseRecordInFile(session, locksFile, false);
}

bool TKVXDatabaseTableLockManager::ConvertTransactionLocks(int32_t session) {
    SettleParked();
    KVXCatalogueHold::LetGo();
    std::lock_guard<TKVXSectionLock> guard(section_);
    TKVXTableLockList& list = ListOf(session);
    if (list.Entries.empty()) return true;
    // A lock taken here is counted in its entry or joins the end of the list: the entries there
    // before keep their places, and only those are looked at. Every commit runs this: no list of
    // its own, and in process no locks file either (the lists alone decide).
    const size_t before = list.Entries.size();
    bool ok = true;
    for (size_t i = 0; i < before && ok; ++i) {
        const TableLockEntry e = list.Entries[i];
        if (e.LockType != ktlChange || list.IsLockCovered(ktlPost, e.Table)) continue;
        if (InProcess()) {
            ok = *DecideWithoutFile(list, session, ktlPost, e.Table);
        } else {
            std::unique_ptr<TKVXTableLocksFile> scratch;
            ok = LockTable(session, ktlPost, true, 100, 900, LocksFileOf(e.Table, scratch, session));
        }
    }
    if (ok) return true;
    std::vector<int32_t> posted;
    for (const auto& e : list.Entries)
        if (e.LockType == ktlPost) posted.push_back(e.Table);
    for (int32_t table : posted) {
        std::unique_ptr<TKVXTableLocksFile> scratch;
        UnlockTable(session, ktlPost, false, false, LocksFileOf(table, scratch, session));
        if (list.HoldsLock(ktlPost, table)) RaiseKVX(20234, "Some table locks still exist");
    }
    return false;
}

bool TKVXDatabaseTableLockManager::RetakeEditLocks(int32_t session) {
    SettleParked();
    std::lock_guard<TKVXSectionLock> guard(section_);
    TKVXTableLockList& list = ListOf(session);
    std::vector<int32_t> recordTables;
    for (const auto& e : list.Entries)
        if (e.LockType == ktlRecord) recordTables.push_back(e.Table);
    for (int32_t table : recordTables) {
        if (list.HoldsLock(ktlEdit, table)) continue;
        std::unique_ptr<TKVXTableLocksFile> scratch;
        if (!LockTable(session, ktlEdit, true, 100, 900, LocksFileOf(table, scratch))) return false;
    }
    return true;
}

bool TKVXDatabaseTableLockManager::ReleaseTransactionLocks(int32_t session) {
    SettleParked();
    std::lock_guard<TKVXSectionLock> guard(section_);
    bool retaken = RetakeEditLocks(session);
    // The transaction's locks go whether or not the edit locks could be had again: kept, they
    // would shut everyone else out of those tables until the session ends.
    TKVXTableLockList& list = ListOf(session);
    // The change locks' stamp windows end with the locks, whatever their release in the files.
    struct CloseTrust {
        TKVXDatabaseTableLockManager& manager;
        TKVXTableLockList& list;
        ~CloseTrust() { manager.CloseChangeTrust(list); }
    } closeTrust{*this, list};
    if (InProcess()) {
        // Nothing of them is in any file: the entries go, whatever their counts (every commit
        // runs this, without a list of its own or a look at the locks files).
        std::erase_if(list.Entries,
                      [](const TableLockEntry& e) { return e.LockType == ktlChange || e.LockType == ktlPost; });
        return retaken;
    }
    std::vector<TableLockEntry> release;
    for (const auto& e : list.Entries)
        if (e.LockType == ktlChange || e.LockType == ktlPost) release.push_back(e);
    std::exception_ptr failure;
    // A table's change and post locks leave the file under one hold of its mutex.
    std::vector<int32_t> tables;
    for (const auto& e : release)
        if (std::find(tables.begin(), tables.end(), e.Table) == tables.end()) tables.push_back(e.Table);
    for (int32_t table : tables) {
        try {
            std::unique_ptr<TKVXTableLocksFile> scratch;
            TKVXTableLocksFile& locksFile = LocksFileOf(table, scratch, session);
            std::vector<KVXTableLockType> inFile;
            for (const auto& e : release) {
                if (e.Table != table || !list.HoldsLock(e.LockType, table)) continue;
                if (list.RemoveLock(e.LockType, table, true)) inFile.push_back(e.LockType);
            }
            if (!inFile.empty()) ReleaseManyInFile(session, inFile, locksFile, true);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
    return retaken;
}

void TKVXDatabaseTableLockManager::ReleaseAllLocks(int32_t session) {
    SettleParked();
    std::lock_guard<TKVXSectionLock> guard(section_);
    if (session < 0 || session >= static_cast<int32_t>(lists_.size())) return;
    NoteListChange();
    TKVXTableLockList& list = lists_[static_cast<size_t>(session)];
    struct CloseTrust {
        TKVXDatabaseTableLockManager& manager;
        TKVXTableLockList& list;
        ~CloseTrust() { manager.CloseChangeTrust(list); }
    } closeTrust{*this, list};
    if (InProcess()) {
        list.Entries.clear();
        std::erase_if(recordLocks_, [session](const auto& item) { return item.first.first == session; });
        return;
    }
    // Latest first: an exclusive lock taken after other locks of the table holds the mutex
    // that their release needs.
    while (!list.Entries.empty()) {
        TableLockEntry e = list.Entries.back();
        list.Entries.pop_back();
        if (!e.SetInFile) continue;
        try {
            std::unique_ptr<TKVXTableLocksFile> scratch;
            TKVXTableLocksFile& locksFile = LocksFileOf(e.Table, scratch);
            if (e.LockType == ktlRecord)
                ReleaseRecordInFile(session, locksFile, false);
            else
                ReleaseInFile(session, e.LockType, locksFile, false);
        } catch (...) {
            // The entry is gone; a byte that could not be cleared ends with the file's handle.
        }
    }
}
