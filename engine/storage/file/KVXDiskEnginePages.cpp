// The page manager of a database file: its headers, page I/O with stamps, checksums and
// encryption, object IDs, and the commit protocol that keeps the file consistent for every
// process that shares it.
//
// A commit is all or nothing: under the header lock it saves the pages it will overwrite in the
// rollback journal (KVXRollbackJournal.h), marks the header as being written, writes, marks it
// consistent again and drops the journal. Whoever takes the header lock next after a process
// died in between (or opens the file) rolls the journal back first; a process that locks a
// table or the catalogue does so before it reads (SettleInterruptedCommit). Where no other
// process writes the file, the header is written once, at the end: the journal then counts by
// the header's change counter (see writingHeaderDeferred_), and the free-space map pages that
// the commit's freed pages change are saved in the journal with the other pages.
#include "engine/storage/file/KVXDiskEngine.h"
#include "engine/storage/file/KVXChangedCopies.h"
#include "engine/storage/file/KVXCommitWrites.h"

#include "engine/storage/streams/KVXCompression.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/base/KVXRuntime.h"
#include "platform/os/ProcessState.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------
// Header codecs

namespace {

// A session in a small transaction reads mostly the pages it is about to change (the path of a
// B-tree insert): one it changes is otherwise read again from the file by its commit's journal.
// Such a read keeps a copy of the stored bytes even at the limit, taken from the page that has
// used its copy least recently, as a page written does, so the copies stay within their bound.
// A big transaction keeps none (ReleasedDirty).
bool ReadForSmallChange(const TKVXPageManager& pm, const TKVXPage& page) {
    if (TKVXCommitWrites::NoCopyForChangeAtLimit) return false;
    const TKVXPageManager::TSessionPages* entry = pm.FindSession(page.SessionId);
    if (!entry || entry->DirtyPages.Count() == 0) return false;
    return TKVXCommitWrites::FewChangedPages(pm.DirtyPageBudget, entry->DirtyPages.Count());
}

constexpr int32_t kSigOff = 0, kHdrSizeOff = 16, kVersionOff = 18, kPageSizeOff = 26, kExtentOff = 28,
                  kTotalOff = 30, kLastUsedOff = 34, kCounterOff = 38, kStateOff = 42, kEncryptedOff = 43,
                  kReservedOff = 44;
static_assert(kReservedOff + 32 == TKVXMainHeader::Size);

constexpr int32_t kEncSizeOff = 0, kEncCipherOff = 2, kEncReserved3Off = 3, kEncBlockOff = 4, kEncCrcOff = 260,
                  kEncReservedOff = 264;
static_assert(kEncBlockOff + TKVXEncryptionHeader::CheckBlockSize == kEncCrcOff);
static_assert(kEncReservedOff + 16 == TKVXEncryptionHeader::Size);
static_assert(2 + 18 == TKVXLockHeader::Size);
static_assert(TKVXMainHeader::Size + TKVXEncryptionHeader::Size + TKVXLockHeader::Size + 4 == 380);

const char* const kPageTypeNames[] = {"Unknown Page",
                                      "Empty Page",
                                      "EAM Page",
                                      "PFS Page",
                                      "FileSystemDirectory Page",
                                      "ActiveSessionList Page",
                                      "TableList Page",
                                      "TableLocks Page",
                                      "TableMetaData Page",
                                      "TableMostUpdated Page",
                                      "TableRecord Page",
                                      "TableBlob Page",
                                      "TableIndex Page"};
static_assert(sizeof(kPageTypeNames) / sizeof(kPageTypeNames[0]) == kKVXLastPageType + 1);

[[noreturn]] void RaiseNotOpened(int32_t code) { RaiseKVX(code, "Error - database file is not opened."); }
[[noreturn]] void RaiseLocked(int32_t code) { RaiseKVX(code, "Database is locked"); }
[[noreturn]] void RaiseInvalidFormat() { RaiseKVX(20237, "Invalid database format"); }
} // namespace

TKVXMainHeader TKVXMainHeader::Decode(const uint8_t* p) {
    TKVXMainHeader h;
    std::memcpy(h.Signature, p + kSigOff, 16);
    h.HeaderSize = kvxle::GetU16(p + kHdrSizeOff);
    h.Version = kvxle::GetF64(p + kVersionOff);
    h.PageSize = kvxle::GetU16(p + kPageSizeOff);
    h.ExtentPages = kvxle::GetU16(p + kExtentOff);
    h.TotalPages = kvxle::GetI32(p + kTotalOff);
    h.LastUsedPage = kvxle::GetI32(p + kLastUsedOff);
    h.FileChangeCounter = kvxle::GetI32(p + kCounterOff);
    h.HeaderState = p[kStateOff];
    h.EncryptedFlag = p[kEncryptedOff];
    std::memcpy(h.Reserved, p + kReservedOff, sizeof h.Reserved);
    return h;
}

void TKVXMainHeader::Encode(uint8_t* p) const {
    std::memcpy(p + kSigOff, Signature, 16);
    kvxle::PutU16(p + kHdrSizeOff, HeaderSize);
    kvxle::PutF64(p + kVersionOff, Version);
    kvxle::PutU16(p + kPageSizeOff, PageSize);
    kvxle::PutU16(p + kExtentOff, ExtentPages);
    kvxle::PutI32(p + kTotalOff, TotalPages);
    kvxle::PutI32(p + kLastUsedOff, LastUsedPage);
    kvxle::PutI32(p + kCounterOff, FileChangeCounter);
    p[kStateOff] = HeaderState;
    p[kEncryptedOff] = EncryptedFlag;
    std::memcpy(p + kReservedOff, Reserved, sizeof Reserved);
}

TKVXEncryptionHeader TKVXEncryptionHeader::Decode(const uint8_t* p) {
    TKVXEncryptionHeader h;
    h.HeaderSize = kvxle::GetU16(p + kEncSizeOff);
    h.CipherId = p[kEncCipherOff];
    h.Reserved3 = p[kEncReserved3Off];
    std::memcpy(h.CheckBlock, p + kEncBlockOff, CheckBlockSize);
    h.CheckCrc = kvxle::GetU32(p + kEncCrcOff);
    std::memcpy(h.Reserved, p + kEncReservedOff, sizeof h.Reserved);
    return h;
}

void TKVXEncryptionHeader::Encode(uint8_t* p) const {
    kvxle::PutU16(p + kEncSizeOff, HeaderSize);
    p[kEncCipherOff] = CipherId;
    p[kEncReserved3Off] = Reserved3;
    std::memcpy(p + kEncBlockOff, CheckBlock, CheckBlockSize);
    kvxle::PutU32(p + kEncCrcOff, CheckCrc);
    std::memcpy(p + kEncReservedOff, Reserved, sizeof Reserved);
}

TKVXLockHeader TKVXLockHeader::Decode(const uint8_t* p, int32_t available) {
    TKVXLockHeader h;
    h.HeaderSize = kvxle::GetU16(p);
    if (available >= Size) std::memcpy(h.Reserved, p + 2, sizeof h.Reserved);
    return h;
}

void TKVXLockHeader::Encode(uint8_t* p) const {
    kvxle::PutU16(p, HeaderSize);
    std::memcpy(p + 2, Reserved, sizeof Reserved);
}

// ---------------------------------------------------------------------------------------------
// Construction, geometry

TKVXDiskPageManager::TKVXDiskPageManager() : baseCacheCapacity_(CacheCapacity) {}

TKVXDiskPageManager::~TKVXDiskPageManager() {
    try {
        if (IsOpen()) CloseDatabaseFile();
    } catch (...) {
        // Closing never raises out of a destructor; the descriptor is gone all the same.
    }
}

void TKVXDiskPageManager::SetGeometry(int32_t pageSize) {
    PageSize = static_cast<uint16_t>(pageSize);
    PageHeaderSize = KVXPageHeader::Size;
    PageDataSize = static_cast<uint16_t>(pageSize - KVXPageHeader::Size);
    if (UnboundedPageMemory) {
        DirtyPageBudget = static_cast<int32_t>(kKVXFormerDirtyBytesBudget / pageSize);
        return;
    }
    DirtyPageBudget = static_cast<int32_t>(std::max<int64_t>(kKVXDirtyBytesBudget / pageSize, kKVXMinCachePages));
    // The base capacity (what available memory allows, at most 1,000 pages) bounded by bytes.
    CacheCapacity = std::min(baseCacheCapacity_, static_cast<int32_t>(std::max<int64_t>(
                                                     kKVXCacheBytesBudget / pageSize, kKVXMinCachePages)));
}

void TKVXDiskPageManager::SealSpilledData(uint8_t* data, int32_t size) {
    // Pages of an encrypted file never reach the disk in the clear, spilled ones included.
    if (cipher_) (void)cipher_->EncryptPage(data, size);
}

void TKVXDiskPageManager::OpenSpilledData(uint8_t* data, int32_t size) {
    if (cipher_) (void)cipher_->DecryptPage(data, size);
}

namespace {
// A page size and extent size whose maps fit in 32-bit page numbers.
bool GeometryValid(int64_t pageSize, int64_t extentPages) {
    if (pageSize < kKVXMinPageSize || pageSize > 65535 || extentPages < 1 || extentPages > 65535) return false;
    int64_t extentsPerEam = (pageSize - KVXPageHeader::Size) * 4;
    return extentsPerEam * extentPages <= INT32_MAX;
}
} // namespace

std::string TKVXDiskPageManager::PageTypeName(int32_t type) {
    if (type < 0 || type > kKVXLastPageType) RaiseKVX(30382, "Unknown Page Type: (%d)", {type});
    return kPageTypeNames[type];
}

void TKVXDiskPageManager::CheckPageType(int32_t found, int32_t wanted, int32_t nativeError) {
    if (found == wanted) return;
    auto name = [](int32_t t) {
        return t >= 0 && t <= kKVXLastPageType ? std::string(kPageTypeNames[t]) : os::Format("(%d)", {t});
    };
    RaiseKVX(nativeError, "Wrong page type. Found '%s', but wanted: '%s'", {name(found), name(wanted)});
}

int32_t TKVXDiskPageManager::NextStamp(int32_t stamp) {
    // Written stamps stay in 0 .. 0x7FFFFFFC; 0x7FFFFFFD would be the next, and the two values
    // above it (a dead page) and any negative value restart at 0 too.
    if (stamp < 0 || stamp >= 0x7FFFFFFC) return 0;
    return stamp + 1;
}

// ---------------------------------------------------------------------------------------------
// Page cipher

void TKVXDiskPageManager::MakeCipher() {
    cipher_.reset();
    // Keyed once for the life of the open file; the page cipher keeps no state between pages.
    if (MainHeader.EncryptedFlag != 0) cipher_ = std::make_unique<TKVXPageCipher>(Password);
}

bool TKVXDiskPageManager::PageEncrypt(uint8_t* data, int32_t size) {
    return cipher_ ? cipher_->EncryptPage(data, size) : false;
}

bool TKVXDiskPageManager::PageDecrypt(uint8_t* data, int32_t size) {
    return cipher_ ? cipher_->DecryptPage(data, size) : false;
}

// ---------------------------------------------------------------------------------------------
// Headers

void TKVXDiskPageManager::ReadMainHeader() {
    if (!IsOpen()) RaiseNotOpened(10459);
    // A header kept back by a sole writer goes out first: the file's is then the latest.
    if (headerWritePending_) WriteMainHeader();
    uint8_t raw[TKVXMainHeader::Size] = {};
    headerCurrent_ = false;
    DatabaseFile.ReadBuffer(raw, 10464, MainHeaderPos, TKVXMainHeader::Size);
    MainHeader = TKVXMainHeader::Decode(raw);
    headerCurrent_ = true;
    headerSeenLocked_ = HeaderLockCount > 0;
    NoteFileCounter(MainHeader);
}

void TKVXDiskPageManager::WriteMainHeader() {
    if (!IsOpen()) RaiseNotOpened(10460);
    uint8_t raw[TKVXMainHeader::Size];
    MainHeader.Encode(raw);
    // Written under the header lock over a copy read or written under it: the counter it
    // carries is the file's, or the file's counted up by this process's own commit (whose
    // pages are the ones this process holds). Any other write ends the generation's knowledge.
    const bool current = HeaderLockCount > 0 && headerSeenLocked_;
    headerCurrent_ = false;
    counterKnown_ = false;
    NoteWrite();
    DatabaseFile.WriteBuffer(raw, 10462, MainHeaderPos, TKVXMainHeader::Size);
    headerCurrent_ = true;
    headerWritePending_ = false;
    headerSeenLocked_ = HeaderLockCount > 0;
    if (current) {
        knownCounter_ = MainHeader.FileChangeCounter;
        counterKnown_ = true;
    } else {
        ++fileGeneration_;
        ++stampTrustEpoch_;
    }
}

// A new generation also ends what every open stamp window trusted: a window held over several
// reads (a table's read lock held by a statement) then checks again the pages of tables its lock
// does not cover, once a look finds that another process committed.
void TKVXDiskPageManager::NoteFileCounter(const TKVXMainHeader& header) noexcept {
    lookedSinceWindow_ = true;
    ++headerLooks_;
    if (counterKnown_ && header.HeaderState == TKVXMainHeader::StateConsistent &&
        header.FileChangeCounter == knownCounter_)
        return;
    ++fileGeneration_;
    ++stampTrustEpoch_;
    knownCounter_ = header.FileChangeCounter;
    counterKnown_ = header.HeaderState == TKVXMainHeader::StateConsistent;
}

void TKVXDiskPageManager::StoreMainHeaderLater() {
    if (!SoleWriter()) {
        WriteMainHeader();
        return;
    }
    // No other process reads the file's header: the copy is the current one, and the next
    // commit, read of the header or close writes it.
    headerCurrent_ = true;
    headerWritePending_ = true;
}

void TKVXDiskPageManager::WritePendingMainHeader() {
    if (headerWritePending_ && IsOpen()) WriteMainHeader();
}

void TKVXDiskPageManager::ReadEncryptionHeader() {
    if (!IsOpen()) RaiseNotOpened(30436);
    uint8_t raw[TKVXEncryptionHeader::Size] = {};
    DatabaseFile.ReadBuffer(raw, 30439, EncryptionHeaderPos, TKVXEncryptionHeader::Size);
    EncryptionHeader = TKVXEncryptionHeader::Decode(raw);
}

void TKVXDiskPageManager::WriteEncryptionHeader() {
    if (!IsOpen()) RaiseNotOpened(30437);
    uint8_t raw[TKVXEncryptionHeader::Size];
    EncryptionHeader.Encode(raw);
    DatabaseFile.WriteBuffer(raw, 30438, EncryptionHeaderPos, TKVXEncryptionHeader::Size);
}

void TKVXDiskPageManager::ReadLockHeader() {
    if (!IsOpen()) RaiseNotOpened(30441);
    uint8_t raw[TKVXLockHeader::Size] = {};
    DatabaseFile.ReadBuffer(raw, 30442, LockHeaderPos, TKVXLockHeader::ReadSize);
    LockHeader = TKVXLockHeader::Decode(raw, TKVXLockHeader::ReadSize);
}

void TKVXDiskPageManager::WriteLockHeader() {
    if (!IsOpen()) RaiseNotOpened(30443);
    uint8_t raw[TKVXLockHeader::Size];
    LockHeader.Encode(raw);
    DatabaseFile.WriteBuffer(raw, 30444, LockHeaderPos, TKVXLockHeader::Size);
}

// ---------------------------------------------------------------------------------------------
// Create, open, close

void TKVXDiskPageManager::CreateDatabaseFile(const std::string& fileName, const TKVXPassword& password,
                                             int32_t extentPages, int32_t pageSize) {
    if (IsOpen()) RaiseKVX(10461, "Error - database file %s is in use.", {fileName});
    if (!GeometryValid(pageSize, extentPages))
        RaiseKVX(kKVXErrInvalidGeometry, "Invalid page size %d or extent size %d", {pageSize, extentPages});
    SetGeometry(pageSize);
    Password = password;
    DatabaseFile.CreateFile(fileName);
    try {
        MainHeaderPos = 0;
        EncryptionHeaderPos = TKVXMainHeader::Size;
        LockHeaderPos = EncryptionHeaderPos + TKVXEncryptionHeader::Size;
        ObjectIdPos = LockHeaderPos + TKVXLockHeader::Size;
        FirstPagePos = ObjectIdPos + 4;
        MainHeader = TKVXMainHeader();
        std::memcpy(MainHeader.Signature, TKVXMainHeader::kSignature, 16);
        MainHeader.PageSize = static_cast<uint16_t>(pageSize);
        MainHeader.ExtentPages = static_cast<uint16_t>(extentPages);
        MainHeader.EncryptedFlag = password.PasswordText.empty() ? 0 : TKVXMainHeader::EncryptedPages;
        EncryptionHeader = TKVXEncryptionHeader();
        LockHeader = TKVXLockHeader();
        HeaderLockCount = 0;
        headerByteTaken_ = false;
        headerSeenLocked_ = false;
        if (MainHeader.EncryptedFlag != 0) {
            EncryptionHeader.CipherId = Password.CipherId;
            auto& process = os::ProcessState::Current();
            for (auto& b : EncryptionHeader.CheckBlock) b = static_cast<uint8_t>(process.Random(255));
            EncryptionHeader.CheckCrc = EngineCrc32(0, EncryptionHeader.CheckBlock, TKVXEncryptionHeader::CheckBlockSize);
            MakeCipher();
            PageEncrypt(EncryptionHeader.CheckBlock, TKVXEncryptionHeader::CheckBlockSize);
        }
        WriteMainHeader();
        WriteEncryptionHeader();
        WriteLockHeader();
        InitObjectId();
        FreeSpaceManager = std::make_unique<TKVXDatabaseFreeSpaceManager>(this);
    } catch (...) {
        try {
            CloseDatabaseFile();
        } catch (...) {
        }
        throw;
    }
}

bool TKVXDiskPageManager::IsFileReadOnly(const std::string& fileName, bool& multiUser, bool trialOpen) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) return false;
    // The read-only attribute: nobody may write the file. Such a file is opened single-user.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        multiUser = false;
        return true;
    }
    if (::access(fileName.c_str(), W_OK) != 0) return true;
    if (!trialOpen) return false;
    try {
        os::File trial;
        trial.Open(fileName, os::Access::ReadWrite, multiUser ? os::Share::ReadWrite : os::Share::None);
        trial.Close();
    } catch (const os::OsError&) {
        return true;
    }
    return false;
}

void TKVXDiskPageManager::ValidateHeaders(int64_t fileSize, bool& needsRepair) {
    // Damaged sizes must not reach the arithmetic of positions and maps.
    const TKVXMainHeader& h = MainHeader;
    if (h.HeaderSize != TKVXMainHeader::Size || !GeometryValid(h.PageSize, h.ExtentPages) || h.TotalPages < 0 ||
        h.LastUsedPage < -1)
        RaiseInvalidFormat();
    // Counts that disagree with each other or with the file are a repair case, not a refusal.
    if (h.LastUsedPage >= h.TotalPages) needsRepair = true;
    int64_t needed = MainHeaderPos + 380 + static_cast<int64_t>(h.TotalPages) * h.PageSize;
    if (fileSize < needed) needsRepair = true;
}

void TKVXDiskPageManager::OpenDatabaseFile(const std::string& fileName, const TKVXPassword& password,
                                           bool& multiUser, bool exclusive, bool& needsRepair, bool& readOnly) {
    if (IsOpen()) RaiseKVX(10462, "Error - database file %s is in use.", {fileName});
    Password = password;
    struct stat st {};
    // An exclusive open is for work that nobody else may see half done (repair and compact
    // replace the file): beside another open it is refused as in use, never turned into a
    // read-only open. Only the file's own mode makes it read-only.
    if (!readOnly && ::stat(fileName.c_str(), &st) == 0) readOnly = IsFileReadOnly(fileName, multiUser, !exclusive);
    MultiUser = multiUser;
    Exclusive = exclusive;
    uint8_t access = 1;
    uint8_t share = 1;
    if (readOnly) {
        access = 0;
        share = 1;
    } else if (exclusive) {
        // Nobody else can open the file: the page manager works as single-user, while the
        // caller's multi-user setting (cleared above only for a read-only file) stays.
        share = 0;
        MultiUser = false;
    }
    DatabaseFile.OpenFile(fileName, access, share);
    DatabaseFile.RequireLocks = MultiUser;
    HeaderLockCount = 0;
    headerByteTaken_ = false;
    headerSeenLocked_ = false;
    try {
        // The header's place first (its signature never changes), so that the header lock is
        // taken and given back at the byte every other process locks.
        MainHeaderPos = 0;
        int64_t found = 0;
        if (DatabaseFile.DatabaseFindHeader(found)) MainHeaderPos = found;
        {
            TKVXHeaderLockGuard lock(*this, 20230);
            ReadMainHeader();
        }
        needsRepair = MainHeader.HeaderState != TKVXMainHeader::StateConsistent ||
                      !(MainHeader.Version >= TKVXMainHeader::kRepairBelowVersion);
        if (std::memcmp(MainHeader.Signature, TKVXMainHeader::kSignature, 16) != 0)
            RaiseKVX(10470, "Invalid file format. Found signature: '%s', expected: '%s'",
                     {MainHeader.SignatureText(), std::string(TKVXMainHeader::kSignature)});
        ValidateHeaders(DatabaseFile.GetSize(), needsRepair);
        SetGeometry(MainHeader.PageSize);
        EncryptionHeaderPos = MainHeaderPos + MainHeader.HeaderSize;
        LockHeaderPos = EncryptionHeaderPos + TKVXEncryptionHeader::Size;
        ReadEncryptionHeader();
        if (EncryptionHeaderPos + EncryptionHeader.HeaderSize != LockHeaderPos) RaiseInvalidFormat();
        if (MainHeader.EncryptedFlag != 0) {
            Password.CipherId = EncryptionHeader.CipherId;
            if (!KVXIsKnownCipherId(Password.CipherId)) RaiseInvalidFormat();
            MakeCipher();
            uint8_t block[TKVXEncryptionHeader::CheckBlockSize];
            std::memcpy(block, EncryptionHeader.CheckBlock, sizeof block);
            PageDecrypt(block, TKVXEncryptionHeader::CheckBlockSize);
            if (EngineCrc32(0, block, TKVXEncryptionHeader::CheckBlockSize) != EncryptionHeader.CheckCrc)
                RaiseKVX(30445, "Cannot open database because incorrect password");
        }
        ReadLockHeader();
        if (LockHeader.HeaderSize != TKVXLockHeader::Size) RaiseInvalidFormat();
        ObjectIdPos = LockHeaderPos + LockHeader.HeaderSize;
        FirstPagePos = ObjectIdPos + 4;
        if (!readOnly) {
            // A commit that a process left half done is undone before anything is read; a
            // journal its commit no longer needs goes.
            TKVXHeaderLockGuard lock(*this, 20230);
            ReadMainHeader();
            RecoverJournal();
            needsRepair = MainHeader.HeaderState != TKVXMainHeader::StateConsistent ||
                          !(MainHeader.Version >= TKVXMainHeader::kRepairBelowVersion);
            ValidateHeaders(DatabaseFile.GetSize(), needsRepair);
        } else {
            // A durable commit cut by a power loss before its header said so: this handle may
            // not write the journal back, and the pages are not whole without it.
            TKVXHeaderLockGuard lock(*this, 20230);
            if (TKVXRollbackJournal::RollbackPending(*this)) needsRepair = true;
        }
        FreeSpaceManager = std::make_unique<TKVXDatabaseFreeSpaceManager>(this);
    } catch (...) {
        try {
            CloseDatabaseFile();
        } catch (...) {
        }
        throw;
    }
}

void TKVXDiskPageManager::CloseDatabaseFile() {
    // Cached pages describe this file only while it is open: another process may change it.
    DropCachedPages();
    ForgetReadAheads();
    journal_.Release();
    if (IsOpen() && !IsReadOnly() && !SoleWriter() && JournalCommits) TKVXRollbackJournal::RemoveStale(*this);
    FreeSpaceManager.reset();
    cipher_.reset();
    // The password is not needed once the file is closed: it does not stay in memory.
    Password.Wipe();
    HeaderLockCount = 0;
    headerByteTaken_ = false;
    catalogHeldQuietly_ = false;
    headerSeenLocked_ = false;
    headerCurrent_ = false;
    // Written when the maps went above, or lost with the file: never carried to another.
    headerWritePending_ = false;
    if (IsOpen()) DatabaseFile.CloseFile();
}

// ---------------------------------------------------------------------------------------------
// Positions, regions, stamps

int64_t TKVXDiskPageManager::PagePosition(int32_t pageNo) const {
    if (pageNo < 0) RaiseKVX(10471, "Invalid PageNo = %d", {pageNo});
    return FirstPagePos + static_cast<int64_t>(pageNo) * PageSize;
}

void TKVXDiskPageManager::ReadPageRegion(void* buffer, int32_t pageNo, int32_t count, int32_t offset) {
    if (offset < 0 || count < 0 || static_cast<int64_t>(offset) + count > PageSize)
        RaiseKVX(10476, "Error - invalid page offset = %d, page size = %d",
                 {static_cast<int64_t>(offset) + count, static_cast<int>(PageSize)});
    DatabaseFile.ReadBuffer(buffer, 10474, PagePosition(pageNo) + offset, count);
}

void TKVXDiskPageManager::WritePageRegion(const void* buffer, int32_t pageNo, int32_t count, int32_t offset) {
    if (offset < 0 || count < 0 || static_cast<int64_t>(offset) + count > PageSize)
        RaiseKVX(10477, "Error - invalid page offset = %d, page size = %d",
                 {static_cast<int64_t>(offset) + count, static_cast<int>(PageSize)});
    BeforePageWrite(pageNo);
    DatabaseFile.WriteBuffer(buffer, 10475, PagePosition(pageNo) + offset, count);
}

int32_t TKVXDiskPageManager::ReadPageStamp(int32_t pageNo) {
    try {
        uint8_t raw[4];
        DatabaseFile.ReadBuffer(raw, 20197, PagePosition(pageNo) + KVXPageHeader::StampOffset, 4);
        return kvxle::GetI32(raw);
    } catch (const EKVXException&) {
        return kKVXDeadPageStamp;
    }
}

void TKVXDiskPageManager::WritePageStamp(int32_t pageNo, int32_t stamp) {
    uint8_t raw[4];
    kvxle::PutI32(raw, stamp);
    BeforePageWrite(pageNo);
    DatabaseFile.WriteBuffer(raw, 20198, PagePosition(pageNo) + KVXPageHeader::StampOffset, 4);
}

// ---------------------------------------------------------------------------------------------
// Lock bytes

bool TKVXDiskPageManager::HeaderLockUnobservable() {
    // A handle opened without sharing, whose share marks the system enforces, is the only one
    // on the file in any process: nobody can ask for the byte, wait for it or test it, so
    // taking it would only cost two system calls a commit.
    return DatabaseFile.ShareMode == 0 && DatabaseFile.Handle().SharingEnforced();
}

bool TKVXDiskPageManager::LockHeaderByte(bool forMaps) {
    const bool take = !HeaderLockUnobservable() && !(forMaps && MapsHeldWithoutByte());
    if (HeaderLockCount == 0) {
        const int64_t at = MainHeaderPos + kKVXHeaderLockOffset;
        if (take && !DatabaseFile.LockByte(at)) return false;
        headerLockPos_ = at;
        headerByteTaken_ = take;
    } else if (take && !headerByteTaken_ && !HeaderLockUnobservable()) {
        // Held for the maps without the byte, and a nested level needs it: taken now, given
        // back with the outermost level.
        if (!DatabaseFile.LockByte(headerLockPos_)) return false;
        headerByteTaken_ = true;
    }
    ++HeaderLockCount;
    return true;
}

void TKVXDiskPageManager::UnlockHeaderByte() {
    if (HeaderLockCount <= 0) return;
    if (--HeaderLockCount == 0) headerSeenLocked_ = false;
    if (HeaderLockCount == 0 && IsOpen() && headerByteTaken_) {
        headerByteTaken_ = false;
        try {
            DatabaseFile.UnlockByte(headerLockPos_);
        } catch (...) {
            // Unlocking runs on every way out of a commit; its own failure must not hide theirs.
        }
    }
}

bool TKVXDiskPageManager::WaitForHeaderLock(bool forMaps) {
    if (LockHeaderByte(forMaps)) return true;
    // Another process holds the header for one commit, far shorter than the standard sleep
    // between tries: a few fine polls come first (about 5 ms in all), then the standard wait
    // in full. Waits configured to give up at once stay so.
    auto& runtime = TKVXRuntime::Current();
    if (runtime.LockRetryTries > 1 && runtime.LockRetrySleepMs > 0) {
        auto& process = os::ProcessState::Current();
        int64_t waited = 0;
        for (int64_t step = 25; waited < 5000; step = std::min<int64_t>(step * 2, 1000)) {
            process.SleepFine(std::chrono::microseconds(step));
            waited += step;
            if (LockHeaderByte(forMaps)) return true;
        }
    }
    return RetryWithSleep([this, forMaps] { return LockHeaderByte(forMaps); });
}

void TKVXDiskPageManager::AcquireHeaderLock(int32_t nativeError, bool forMaps) {
    if (!IsOpen()) RaiseNotOpened(10459);
    if (!WaitForHeaderLock(forMaps)) RaiseLocked(nativeError);
    if (HeaderLockCount != 1) return;
    try {
        AfterHeaderLocked();
    } catch (...) {
        UnlockHeaderByte();
        throw;
    }
}

// ---------------------------------------------------------------------------------------------
// Interrupted commits

void TKVXDiskPageManager::AfterHeaderLocked() {
    // Only another process can have left a commit half done while this one has the file open; a
    // file that no other process writes was settled when it was opened. Nothing is written
    // through a read-only handle. While the file is being opened the geometry is not known yet:
    // the open settles the file itself.
    if (SoleWriter() || IsReadOnly() || !FreeSpaceManager) return;
    ReadMainHeader();
    if (MainHeader.HeaderState == TKVXMainHeader::StateWriting) RecoverJournal();
}

void TKVXDiskPageManager::ForgetAllStoredBytes() noexcept {
    for (int32_t i = 0; i < CachedPages.Count(); ++i) CachedPages.Items(i)->ForgetStored();
    for (const auto& entry : SessionPages)
        for (int32_t i = 0; i < entry->DirtyPages.Count(); ++i) entry->DirtyPages.Items(i)->ForgetStored();
}

void TKVXDiskPageManager::RecoverJournal() {
    if (TKVXRollbackJournal::Recover(*this) != TKVXRollbackJournal::Outcome::RolledBack) return;
    // Nothing known current before stands for the pages written back.
    ++fileGeneration_;
    ++stampTrustEpoch_;
    counterKnown_ = false;
    // Pages of transactions still open may have been written back under them.
    ForgetAllStoredBytes();
    // The maps, the header and the pages are what they were before the undone commit; no copy
    // cached before may stand for them.
    DropCachedPages();
    ForgetReadAheads();
    if (FreeSpaceManager) FreeSpaceManager->ForgetMapPages();
    // The journal gave the file its header back: a copy kept back must not overwrite it.
    headerWritePending_ = false;
    ReadMainHeader();
}

void TKVXDiskPageManager::SettleInterruptedCommit() {
    if (!IsOpen() || SoleWriter() || IsReadOnly() || HeaderLockCount > 0) return;
    uint8_t header[TKVXMainHeader::Size] = {};
    if (!DatabaseFile.TryReadBuffer(header, MainHeaderPos, TKVXMainHeader::Size)) {
        ++fileGeneration_;
        ++stampTrustEpoch_;
        counterKnown_ = false;
        return;
    }
    const TKVXMainHeader seen = TKVXMainHeader::Decode(header);
    // The look that a stamp window's lock grant makes (see BeginStampTrust).
    NoteFileCounter(seen);
    if (seen.HeaderState != TKVXMainHeader::StateWriting) return;
    // A commit is running or was cut short. Commits are short: the wait polls finely, for as
    // long in all as the standard wait.
    auto& runtime = TKVXRuntime::Current();
    const int32_t sleepMs = std::min(runtime.LockRetrySleepMs, 1);
    const int64_t tries = std::max<int64_t>(runtime.LockRetryTries,
                                            static_cast<int64_t>(runtime.LockRetryTries) * runtime.LockRetrySleepMs);
    if (!RetryWithSleep(static_cast<int32_t>(std::min<int64_t>(tries, INT32_MAX)), sleepMs,
                        [this] { return LockHeaderByte(); }))
        RaiseLocked(20213);
    struct Unlock {
        TKVXDiskPageManager* m;
        ~Unlock() { m->UnlockHeaderByte(); }
    } unlock{this};
    AfterHeaderLocked();
}

void TKVXDiskPageManager::BeforePageWrite(int32_t pageNo, const TKVXPage* writing) {
    if (journal_.Active()) journal_.SavePage(pageNo);
    ForgetStoredBytes(pageNo, writing);
    NoteWrite();
}

void TKVXDiskPageManager::BeforeWriteOf(const TKVXPage* page) {
    if (!committingPages_) {
        BeforePageWrite(page->PageNo, page);
        return;
    }
    // A page among the session's changed ones when the journal was given them is saved already
    // (or needs no saving): only the others ask.
    const bool checkEach = TKVXCommitWrites::ChecksAtEveryWrite;
    if (journal_.Active() && (checkEach || page->ListedInCommit != commitNumber_)) journal_.SavePage(page->PageNo);
    // The cached copy forgets its stored bytes when the page written takes its place; another
    // session's changed copy forgets them now (the commit does not come near it again). With
    // one session, its changed copy is the page written.
    if (SessionPages.size() > 1) {
        if (othersLookedIn_ != commitNumber_ || checkEach) {
            othersLookedIn_ = commitNumber_;
            othersChanging_ = checkEach || TKVXChangedCopies::SearchAll;
            for (size_t i = 0; !othersChanging_ && i < SessionPages.size(); ++i) {
                const TKVXChangedPages& changed = SessionPages[i]->DirtyPages;
                othersChanging_ = changed.Count() > 0 && &changed != page->List;
            }
        }
        if (othersChanging_) ForgetChangedCopies(page->PageNo, page);
    }
    NoteWrite();
}

void TKVXDiskPageManager::ForgetWrittenCopies(TKVXPage* const* pages, int32_t count) noexcept {
    for (int32_t i = 0; i < count; ++i) {
        pages[i]->ForgetStored();
        ForgetStoredBytes(pages[i]->PageNo);
    }
}

void TKVXDiskPageManager::ForgetStoredBytes(int32_t pageNo, const TKVXPage* except) noexcept {
    if (TKVXPage* cached = CachedPages.Find(pageNo); cached && cached != except) cached->ForgetStored();
    ForgetChangedCopies(pageNo, except);
}

void TKVXDiskPageManager::ForgetChangedCopies(int32_t pageNo, const TKVXPage* except) noexcept {
    for (const auto& entry : SessionPages) {
        // The table that holds `except` holds no other copy of its number (one per number), and
        // an empty one holds none: neither is searched.
        const bool mayHold = TKVXChangedCopies::SearchAll ||
                             (entry->DirtyPages.Count() > 0 && &entry->DirtyPages != (except ? except->List : nullptr));
        if (!mayHold) continue;
        if (TKVXPage* dirty = entry->DirtyPages.Find(pageNo); dirty && dirty != except) dirty->ForgetStored();
    }
}

bool TKVXDiskPageManager::CopyStoredBytes(int32_t pageNo, uint8_t* bytes) const {
    const uint8_t* stored = StoredBytesOf(pageNo);
    if (!stored) return false;
    std::memcpy(bytes, stored, PageSize);
    return true;
}

bool TKVXDiskPageManager::LockCatalogByte() {
    // Every table open takes the catalogue byte. Where no other handle can observe it (see
    // HeaderLockUnobservable), the handle keeps it as the file would, without the two system
    // calls: a second lock by the handle itself is refused and an unlock of a byte it does not
    // hold fails, as they do in the file.
    if (catalogHeldQuietly_) return false;
    if (!LockUnobservableCatalogByte && HeaderLockUnobservable()) {
        catalogHeldQuietly_ = true;
        return true;
    }
    return DatabaseFile.LockByte(MainHeaderPos + kKVXCatalogLockOffset);
}

bool TKVXDiskPageManager::UnlockCatalogByte() {
    if (catalogHeldQuietly_) {
        catalogHeldQuietly_ = false;
        return true;
    }
    return DatabaseFile.UnlockByte(MainHeaderPos + kKVXCatalogLockOffset);
}
bool TKVXDiskPageManager::LockObjectIdByte() { return DatabaseFile.LockByte(MainHeaderPos + kKVXObjectIdLockOffset); }
bool TKVXDiskPageManager::UnlockObjectIdByte() {
    return DatabaseFile.UnlockByte(MainHeaderPos + kKVXObjectIdLockOffset);
}
bool TKVXDiskPageManager::LockPageByte(int32_t pageNo, int32_t offset) {
    return DatabaseFile.LockByte(PagePosition(pageNo) + offset);
}
bool TKVXDiskPageManager::UnlockPageByte(int32_t pageNo, int32_t offset) {
    return DatabaseFile.UnlockByte(PagePosition(pageNo) + offset);
}
bool TKVXDiskPageManager::IsPageByteLocked(int32_t pageNo, int32_t offset) {
    return DatabaseFile.IsByteLocked(PagePosition(pageNo) + offset);
}
bool TKVXDiskPageManager::IsPageRegionLocked(int32_t pageNo, int32_t offset, int32_t length) {
    return DatabaseFile.IsRegionLocked(PagePosition(pageNo) + offset, length);
}

// ---------------------------------------------------------------------------------------------
// Object IDs

int32_t TKVXDiskPageManager::NextObjectId() {
    if (!IsOpen()) RaiseNotOpened(30399);
    if (!RetryWithSleep([this] { return LockObjectIdByte(); }))
        RaiseKVX(30401, "Cannot get NextObjectID. File area is Locked.");
    struct Unlock {
        TKVXDiskPageManager* m;
        ~Unlock() {
            try {
                m->UnlockObjectIdByte();
            } catch (...) {
            }
        }
    } unlock{this};
    uint8_t raw[4];
    DatabaseFile.ReadBuffer(raw, 30400, ObjectIdPos, 4);
    uint32_t value = kvxle::GetU32(raw) + 1u;
    if (IsReadOnly()) {
        // Nothing may be written: a random distance keeps two read-only processes apart.
        value += os::ProcessState::Current().Random(10000);
    } else {
        kvxle::PutU32(raw, value);
        DatabaseFile.WriteBuffer(raw, 30404, ObjectIdPos, 4);
    }
    return static_cast<int32_t>(value);
}

void TKVXDiskPageManager::InitObjectId() {
    if (!LockObjectIdByte()) return;
    struct Unlock {
        TKVXDiskPageManager* m;
        ~Unlock() {
            try {
                m->UnlockObjectIdByte();
            } catch (...) {
            }
        }
    } unlock{this};
    uint8_t raw[4] = {};
    DatabaseFile.WriteBuffer(raw, 30406, ObjectIdPos, 4);
}

// ---------------------------------------------------------------------------------------------
// File size

void TKVXDiskPageManager::GrowFile(int32_t n) {
    if (n <= 0) return;
    int64_t total = static_cast<int64_t>(MainHeader.TotalPages) + n;
    if (total > INT32_MAX) RaiseKVX(30430, "Page: %d cannot be addressed. TotalPageCount=%d", {total, MainHeader.TotalPages});
    // The size follows from the page count, so a file that a crash left longer than its header
    // says does not drift further.
    DatabaseFile.SetSize(FirstPagePos + total * PageSize);
    MainHeader.TotalPages = static_cast<int32_t>(total);
    // The copy now says more than the file's header until the free-space manager stores it.
    headerCurrent_ = false;
}

void TKVXDiskPageManager::ShrinkFile(int32_t n) {
    if (n <= 0 || n > MainHeader.TotalPages) return;
    MainHeader.TotalPages -= n;
    // The header first: a crash in between leaves a file longer than it says, never shorter.
    WriteMainHeader();
    NoteWrite();
    DatabaseFile.SetSize(FirstPagePos + static_cast<int64_t>(MainHeader.TotalPages) * PageSize);
}

void TKVXDiskPageManager::TrimTrailingPages() {
    TKVXHeaderLockGuard lock(*this, 20232);
    ReadMainHeader();
    int32_t spare = MainHeader.TotalPages - 1 - MainHeader.LastUsedPage;
    if (spare > 0) ShrinkFile(spare);
    if (FreeSpaceManager) {
        // Map pages beyond the new end are gone from the file.
        FreeSpaceManager->ForgetMapPages();
        FreeSpaceManager->RefreshFromHeader();
    }
}

// ---------------------------------------------------------------------------------------------
// Page slots

int32_t TKVXDiskPageManager::PageCount() {
    if (!IsOpen()) RaiseNotOpened(10459);
    // Only this page manager writes the header then, so its copy is current: no lock, no read.
    if (HeaderCopyCurrent()) return MainHeader.TotalPages;
    // Waits like every other header access: a single try fails whenever another process commits.
    TKVXHeaderLockGuard lock(*this, 20236);
    // Taking the lock may have read the header already (to look for a cut-short commit).
    if (!HeaderCopyCurrent()) ReadMainHeader();
    return MainHeader.TotalPages;
}

int32_t TKVXDiskPageManager::PageCountSeen() {
    if (!IsOpen()) RaiseNotOpened(10459);
    return MainHeader.TotalPages;
}

void TKVXDiskPageManager::AllocatePageNo(TKVXPage* page) {
    if (!FreeSpaceManager) RaiseNotOpened(10459);
    // NewPage names the session before it asks for the number.
    const int32_t stream = placeStream_;
    const int32_t near = placeNear_;
    placeStream_ = -1;
    placeNear_ = -1;
    TKVXDatabaseFreeSpaceManager& maps = *FreeSpaceManager;
    if (stream >= 0)
        page->PageNo = maps.Reserving() ? maps.TakeReservedPageFor(page->SessionId, stream, near)
                                        : maps.AllocatePageFor(stream, near);
    else
        page->PageNo = maps.Reserving() ? maps.TakeReservedPage(page->SessionId) : maps.AllocatePage();
    page->AllocBuffer();
}

void TKVXDiskPageManager::NewPages(int32_t sessionId, KVXPageType pageType, int32_t count, TKVXPage** pages) {
    if (count < 2) {
        TKVXPageManager::NewPages(sessionId, pageType, count, pages);
        return;
    }
    if (FreeSpaceManager && FreeSpaceManager->Reserving()) {
        // One refill at most, then every number from the reserve.
        FreeSpaceManager->FillReserve(count, sessionId);
        TKVXPageManager::NewPages(sessionId, pageType, count, pages);
        return;
    }
    // Every allocation takes the header lock; held over the whole run, the lock byte is taken
    // and given back once instead of once a page (or not at all: see MapsHeldWithoutByte).
    TKVXHeaderLockGuard lock(*this, 20231, true);
    TKVXPageManager::NewPages(sessionId, pageType, count, pages);
}

void TKVXDiskPageManager::FreePageNo(int32_t pageNo) {
    if (!FreeSpaceManager) RaiseNotOpened(10459);
    WritePageStamp(pageNo, kKVXDeadPageStamp);
    FreeSpaceManager->FreePage(pageNo);
}

void TKVXDiskPageManager::ReturnNewPages(int32_t sessionId, TKVXIntegerArray& pages) {
    if (!FreeSpaceManager || !FreeSpaceManager->Reserving()) {
        TKVXPageManager::ReturnNewPages(sessionId, pages);
        return;
    }
    // No structure names a page a rolled-back transaction took (a commit that failed had its
    // other writes undone), whatever a failed commit wrote into it: its number can be taken
    // again as it is, and the next page made on it is written whole with a stamp of its own.
    std::vector<int32_t> taken(pages.Items.begin(), pages.Items.begin() + pages.Count());
    pages.SetCount(0);
    FreeSpaceManager->TakeBack(sessionId, taken.data(), static_cast<int32_t>(taken.size()));
}

void TKVXDiskPageManager::NewPagesCommitted(int32_t sessionId) {
    if (FreeSpaceManager) FreeSpaceManager->SessionCommitted(sessionId);
}

bool TKVXDiskPageManager::ReadPage(TKVXPage* page) {
    if (recoveryOwed_) SettleOwedRecovery();
    // The read fills the whole buffer (a short one with zeros); a new buffer whose read fails
    // gets the empty page's bytes, as if it had been zeroed first.
    const bool fresh = !page->Buffer;
    page->HeaderCheckedFor = nullptr;
    // Read in a stamp window: as current as a page whose stamp it checked (see RecheckPageStamp).
    const bool window = stampTrustDepth_ > 0;
    page->TrustedIn = window ? stampTrustEpoch_ : 0;
    page->CurrentIn = window || UnderCatalogueLook() ? fileGeneration_ : 0;
    if (fresh) page->AllocBufferForRead();
    if (!DatabaseFile.TryReadBuffer(page->Buffer, PagePosition(page->PageNo), PageSize)) {
        if (fresh) {
            std::memset(page->Buffer, 0, static_cast<size_t>(PageSize));
            page->InitHeader();
        }
        page->SetPageStamp(kKVXDeadPageStamp);
        page->ForgetStored();
        page->TrustedIn = 0;
        page->CurrentIn = 0;
        return false;
    }
    AfterPageRead(page);
    return true;
}

void TKVXDiskPageManager::AfterPageRead(TKVXPage* page) {
    page->StoredInBuffer = false;
    if (KeepsStoredBytes() && StoresInBuffer(page)) {
        page->StoredBytes.reset();
        page->StoredInBuffer = true;
    } else if (KeepsStoredBytes()) {
        // A copy the page object kept from before serves again. At the limit a page read takes
        // none from another page: most pages read are never changed (a copy would cost every
        // read its copying), while a page a commit wrote is likely to change again, and so is
        // one read in a small transaction that has changes (ReadForSmallChange).
        page->StoredCopyUsed = page->StoredBytes != nullptr;
        if (!page->StoredBytes &&
            (UnboundedPageMemory || StoredCopyCount() < StoredCopyLimit() || ReadForSmallChange(*this, *page)))
            page->StoredBytes = TakeStoredCopy(page->PageNo);
        if (page->StoredBytes) std::memcpy(page->StoredBytes.get(), page->Buffer, PageSize);
    } else {
        page->StoredBytes.reset();
    }
    if (Encrypted() && FreeSpaceManager && !FreeSpaceManager->IsMapPage(page->PageNo)) {
        if (cipher_) (void)cipher_->DecryptPage(page->CipherId(), page->Data(), PageDataSize);
        if (EngineCrc32(0, page->Data(), PageDataSize) != page->Checksum())
            RaiseKVX(30446, "Decrypt page error. Check CRC failed. PageNo: %d", {page->PageNo});
    }
}

bool TKVXDiskPageManager::ReadPages(TKVXPage* const* pages, int32_t count) {
    if (count == 1) return ReadPage(pages[0]);
    if (count <= 0) return true;
    if (recoveryOwed_) SettleOwedRecovery();
    // Neighbouring pages lie side by side in the file: one read of their bytes, then each page
    // takes its own and goes through the same steps as in ReadPage, in page order.
    const size_t size = static_cast<size_t>(PageSize);
    for (int32_t i = 1; i < count; ++i)
        if (pages[i]->PageNo != pages[0]->PageNo + i) RaiseKVX(10471, "Invalid PageNo = %d", {pages[i]->PageNo});
    if (readRun_.size() < size * static_cast<size_t>(count)) readRun_.resize(size * static_cast<size_t>(count));
    if (!DatabaseFile.TryReadBuffer(readRun_.data(), PagePosition(pages[0]->PageNo), PageSize * count)) return false;
    for (int32_t i = 0; i < count; ++i) {
        TKVXPage* page = pages[i];
        page->HeaderCheckedFor = nullptr;
        if (!page->Buffer) page->AllocBufferForRead();
        std::memcpy(page->Buffer, readRun_.data() + size * static_cast<size_t>(i), size);
        AfterPageRead(page);
    }
    return true;
}

void TKVXDiskPageManager::GetPages(int32_t sessionId, const int32_t* pageNos, int32_t count, KVXPageType pageType,
                                   TKVXPage** pages) {
    if (!FreeSpaceManager) RaiseNotOpened(10459);
    for (int32_t i = 0; i < count; ++i) FreeSpaceManager->CheckNotMapPage(pageNos[i]);
    TKVXPageManager::GetPages(sessionId, pageNos, count, pageType, pages);
}

void TKVXDiskPageManager::WritePage(TKVXPage* page) {
    BeforeWriteOf(page);
    page->SetPageStamp(NextStamp(page->PageStamp()));
    bool encrypt = Encrypted() && page->Encryptable && FreeSpaceManager && !FreeSpaceManager->IsMapPage(page->PageNo);
    if (encrypt) {
        page->SetCipherId(Password.CipherId);
        page->SetChecksum(EngineCrc32(0, page->Data(), PageDataSize));
        PageEncrypt(page->Data(), PageDataSize);
    }
    try {
        DatabaseFile.WriteBuffer(page->Buffer, 10469, PagePosition(page->PageNo), PageSize);
    } catch (...) {
        // The file may hold either version of the page, or parts of both.
        ForgetWrittenCopies(&page, 1);
        if (encrypt) PageDecrypt(page->Data(), PageDataSize);
        throw;
    }
    // What the file holds now, for the journal of a later commit that changes the page again.
    // A page read from the file keeps a copy; one that a transaction made gets one only in a
    // small commit (the pages a big one made are mostly written once, as in a bulk insert, and
    // a copy of each would double their memory; a small one goes on changing the same pages),
    // and never when it is written once for good (WrittenOnce).
    KeepWrittenBytes(page, PageSize);
    // The page object keeps the plain data.
    if (encrypt) PageDecrypt(page->Data(), PageDataSize);
}

void TKVXDiskPageManager::KeepWrittenBytes(TKVXPage* page, size_t size) {
    page->StoredInBuffer = false;
    if (KeepsStoredBytes() && (page->StoredBytes || (copyWrittenPages_ && !page->WrittenOnce))) {
        // A page written again with its copy is the likeliest to change again soon.
        page->StoredCopyUsed = page->StoredBytes != nullptr;
        if (!page->StoredBytes) page->StoredBytes = TakeStoredCopy(page->PageNo);
        if (page->StoredBytes) std::memcpy(page->StoredBytes.get(), page->Buffer, size);
    } else {
        page->StoredBytes.reset();
    }
}

bool TKVXDiskPageManager::StoresInBuffer(const TKVXPage* page) const {
    // A page stored in the clear keeps its bytes in its own buffer until it is changed; the copy
    // of 4 KiB at every read is spared where a change is unlikely soon: the reading session has
    // none. Pages it changes later are read again by the journal of their commit, which finds
    // what the file holds then: no other process writes the file, and this one drops what it
    // knows of a page whenever it writes it outside a commit (ForgetStoredBytes). An encrypted
    // page's buffer holds it decrypted, so it keeps its copy.
    return SoleWriter() && !Encrypted() && !SessionHasChanges(page->SessionId);
}

const uint8_t* TKVXDiskPageManager::StoredBytesOf(int32_t pageNo) const {
    if (!KeepsStoredBytes()) return nullptr;
    const TKVXPage* page = CachedPages.Find(pageNo);
    // Clean and held by nobody: the buffer is what was read (a holder changes a page only while
    // it holds it, and marks it dirty before it lets go).
    if (page && !page->StoredBytes && page->StoredInBuffer && !page->Dirty && page->RefCount == 0 &&
        page->BufferSize >= PageSize)
        return page->Buffer;
    for (size_t i = 0; (!page || !page->StoredBytes) && i < SessionPages.size(); ++i)
        page = SessionPages[i]->DirtyPages.Find(pageNo);
    return page && page->StoredBytes ? page->StoredBytes.get() : nullptr;
}

int32_t TKVXDiskPageManager::CommitGapPages() const {
    // Only where every kept copy is what the file holds: no other process writes the file, and
    // this one drops a page's copies whenever it writes the page (BeforePageWrite).
    return SoleWriter() && KeepsStoredBytes() ? std::min(TKVXCommitWrites::GapPages, kCommitGapPages) : 0;
}

const uint8_t* TKVXDiskPageManager::PassOverBytes(int32_t pageNo) const {
    // A commit's run found them already: nothing changed them since (its own pages have other
    // numbers).
    if (committingPages_)
        for (const auto& [passed, bytes] : commitPassedOver_)
            if (passed == pageNo) return bytes;
    return StoredBytesOf(pageNo);
}

void TKVXDiskPageManager::WritePages(TKVXPage* const* pages, int32_t count, int32_t& written) {
    written = 0;
    if (count <= 1) {
        if (count == 1) WritePage(pages[0]);
        written = count;
        return;
    }
    // Pages of consecutive numbers lie side by side in the file: one write of their bytes
    // instead of one per page (the file's pages do not start on the system's page boundaries,
    // so neighbours share a system page, which separate writes would each take in turn). A few
    // pages between two of them go into the same write with the bytes the file holds already,
    // from the copies page objects keep of them (CommitGapPages says when they can be trusted):
    // rewriting a page with its own bytes changes nothing, and passing over a page costs less
    // than a write of its own only where the gap is a page or two (TKVXCommitWrites::GapPages).
    // A page in between without such a copy starts another write.
    // Every page goes through the same steps as in WritePage, in the same order for each.
    const size_t size = static_cast<size_t>(PageSize);
    writeEncrypted_.assign(static_cast<size_t>(count), 0);
    auto undoEncryption = [&](int32_t upTo) {
        for (int32_t i = 0; i < upTo; ++i)
            if (writeEncrypted_[static_cast<size_t>(i)]) PageDecrypt(pages[i]->Data(), PageDataSize);
    };
    const int32_t fillGaps = CommitGapPages();
    int32_t prepared = 0;
    try {
        for (; prepared < count; ++prepared) {
            TKVXPage* page = pages[prepared];
            if ((prepared > 0 && page->PageNo <= pages[prepared - 1]->PageNo) || page->BufferSize < PageSize)
                RaiseKVX(20039, "Invalid page modification");
            BeforeWriteOf(page);
            page->SetPageStamp(NextStamp(page->PageStamp()));
            const bool encrypt =
                Encrypted() && page->Encryptable && FreeSpaceManager && !FreeSpaceManager->IsMapPage(page->PageNo);
            if (encrypt) {
                page->SetCipherId(Password.CipherId);
                page->SetChecksum(EngineCrc32(0, page->Data(), PageDataSize));
                PageEncrypt(page->Data(), PageDataSize);
                writeEncrypted_[static_cast<size_t>(prepared)] = 1;
            }
        }
        // The writes, each of the pages from `first` on whose gaps could be filled.
        writePieces_.clear();
        int32_t first = 0;
        auto flush = [&](int32_t end) {
            const int32_t from = pages[first]->PageNo;
            const int64_t bytes = static_cast<int64_t>(pages[end - 1]->PageNo - from + 1) * PageSize;
            DatabaseFile.WriteBuffers(writePieces_.data(), static_cast<int32_t>(writePieces_.size()), 10469,
                                      PagePosition(from), bytes);
            writePieces_.clear();
            written = end;
            first = end;
        };
        for (int32_t i = 0; i < count; ++i) {
            if (i > first) {
                const int32_t after = pages[i - 1]->PageNo;
                const int32_t gap = pages[i]->PageNo - after - 1;
                bool filled = gap == 0;
                if (gap > 0 && gap <= fillGaps) {
                    const size_t mark = writePieces_.size();
                    filled = true;
                    for (int32_t g = 1; filled && g <= gap; ++g) {
                        const uint8_t* stored = PassOverBytes(after + g);
                        if (stored)
                            writePieces_.push_back({const_cast<uint8_t*>(stored), size});
                        else
                            filled = false;
                    }
                    if (!filled) writePieces_.resize(mark);
                }
                if (!filled) flush(i);
            }
            writePieces_.push_back({pages[i]->Buffer, size});
        }
        flush(count);
    } catch (...) {
        // The file may hold either version of any page not counted written, or parts of both;
        // the copies of all of them go.
        writePieces_.clear();
        ForgetWrittenCopies(pages, count);
        undoEncryption(prepared);
        throw;
    }
    for (int32_t i = 0; i < count; ++i) {
        TKVXPage* page = pages[i];
        // As in WritePage: what the file holds now, for the journal of a later commit.
        KeepWrittenBytes(page, size);
    }
    undoEncryption(count);
    written = count;
}

void TKVXDiskPageManager::MarkPageFreed(int32_t sessionId, int32_t pageNo) {
    if (!FreeSpaceManager) RaiseNotOpened(10459);
    FreeSpaceManager->CheckNotMapPage(pageNo);
    TKVXPageManager::MarkPageFreed(sessionId, pageNo);
}

TKVXPage* TKVXDiskPageManager::GetPage(int32_t sessionId, int32_t pageNo, KVXPageType pageType) {
    const TKVXDatabaseFreeSpaceManager* maps = FreeSpaceManager.get();
    if (!maps) RaiseNotOpened(10459);
    // Between the first two pages (the first maps) and the first multiple of either map's span
    // no page is a map page: most files never reach past it, and every fetch asks.
    if (pageNo < 2 || pageNo >= std::min(maps->P, maps->Q)) maps->CheckNotMapPage(pageNo);
    // Where no other process writes the file, RecheckPageStamp returns at once: a page this
    // process read or wrote is what the file holds (its next transaction's fetch of a page its
    // last commit wrote is the commonest case), so the fetch does not ask, as a peek does not.
    return FetchPage(sessionId, pageNo, pageType, FetchesAskEveryStamp || !SoleWriter());
}

TKVXPage* TKVXDiskPageManager::PeekPage(int32_t sessionId, int32_t pageNo) {
    const TKVXDatabaseFreeSpaceManager* maps = FreeSpaceManager.get();
    // A page that GetPage would check against the maps is fetched.
    if (!maps || pageNo < 2 || pageNo >= std::min(maps->P, maps->Q)) return nullptr;
    // With no other writer the stamp is never read again (RecheckPageStamp returns at once).
    return PeekCached(sessionId, pageNo, PeeksThroughGeneralSteps || !SoleWriter());
}

TKVXPage* TKVXDiskPageManager::PeekFirstOfRun(int32_t sessionId, int32_t pageNo, TPeekRun& run) {
    BeginPeekRunOf(sessionId, run);
    const TKVXDatabaseFreeSpaceManager* maps = FreeSpaceManager.get();
    // PeekPage gives none without the maps; the numbers it checks against them go through it.
    if (!maps) {
        run.Entry = nullptr;
        return nullptr;
    }
    run.FirstPlain = 2;
    run.EndPlain = std::min(maps->P, maps->Q);
    run.CheckStamp = PeeksThroughGeneralSteps || !SoleWriter();
    return PeekInRun(run, pageNo);
}

namespace {
// Pages a read-ahead asks for at most (fewer where pages are large), and how far past the walk's
// last page the next may lie for a walk to count as rising through the file. Past 128 KiB a
// larger read costs more than the calls it spares.
constexpr int32_t kReadAheadBytes = 128 << 10;
// How far past the walk's last page a read may lie for a walk whose read-aheads went unread to
// start one again: a table's next page among other tables' pages lies within this many.
constexpr int32_t kNearPages = 17;
} // namespace

uint64_t TKVXDiskPageManager::NewReadAheadEra() noexcept {
    static std::atomic<uint64_t> eras{0};
    return eras.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool TKVXDiskPageManager::ReadPageBesideCache(int32_t sessionId, int32_t pageNo, TKVXPage* page,
                                              TKVXPagesReadAhead& ahead, int64_t view) {
    // What GetPage checks before it looks in the lists, in its order.
    if (sessionId == -1) RaiseKVX(20186, "Invalid Session ID");
    const TKVXDatabaseFreeSpaceManager* maps = FreeSpaceManager.get();
    if (!maps) RaiseNotOpened(10459);
    if (pageNo < 2 || pageNo >= std::min(maps->P, maps->Q)) maps->CheckNotMapPage(pageNo);
    // A page in the session's changed or spilled pages or in the cache is fetched from there.
    const TSessionPages* entry = FindSession(sessionId);
    if (entry && (entry->DirtyPages.Find(pageNo) || entry->SpilledPages.count(pageNo) != 0)) return false;
    if (CleanCached(pageNo)) return false;
    // What ReadPage does, without a copy of the stored bytes (the page is in no list: no
    // commit writes it from here).
    if (recoveryOwed_) SettleOwedRecovery();
    // A page stored in the clear is read where its read-ahead put it: the page points into the
    // walk's bytes, which only a later read for this walk and page fills again. A page to
    // decrypt is copied out first, since its read-ahead may serve it again.
    const bool inPlace = !CopiesPagesReadAhead && !Encrypted();
    auto ownBuffer = [&] {
        if (!page->Buffer || page->BufferSize < PageSize || !page->OwnsBuffer) page->AllocBufferForRead();
    };
    if (CopiesPagesReadAhead) ownBuffer();
    page->PageNo = pageNo;
    page->HeaderCheckedFor = nullptr;
    page->StoredInBuffer = false;
    page->StoredBytes.reset();
    page->TrustedIn = 0;
    page->CurrentIn = 0;
    const int32_t aheadPages = std::max(2, kReadAheadBytes / static_cast<int32_t>(PageSize));
    const bool walks = view != -1 && !ReadEachPageAlone;
    const uint8_t* const aheadIn = CopiesPagesReadAhead ? aheadBytes_.get() : ahead.Bytes.get();
    // Bytes the page manager shares hold the read-ahead of the walk that read ahead last only.
    const bool lastWalkOnly = CopiesPagesReadAhead || ServesLastWalkAheadOnly;
    const bool inAhead = walks && ahead.Era == aheadEra_ && (!lastWalkOnly || aheadOwner_ == &ahead) &&
                         ahead.View == view && aheadIn && ahead.FilledIn == aheadIn &&
                         pageNo >= ahead.FirstPage && pageNo < ahead.FirstPage + ahead.Count;
    // The page from the read-ahead's bytes at `at`.
    auto serve = [&](uint8_t* at) {
        if (inPlace) {
            page->FreeBuffer();
            page->Buffer = at;
            page->BufferSize = static_cast<int32_t>(PageSize);
            page->OwnsBuffer = false;
        } else {
            ownBuffer();
            std::memcpy(page->Buffer, at, PageSize);
        }
    };
    if (walks && !inAhead && !ahead.Judged) {
        // The walk reads outside the read-ahead: whether it read any more of it tells whether
        // the next one is worth its bytes.
        ahead.Pays = ahead.Served > 0;
        ahead.Judged = true;
    }
    const bool byRun = ahead.Run && !ReadAheadInFileOrder;
    if (inAhead) {
        // Read in this view, which has kept other processes from the page since: the file
        // still holds these bytes.
        serve(const_cast<uint8_t*>(aheadIn) + static_cast<size_t>(pageNo - ahead.FirstPage) * PageSize);
        if (pageNo != ahead.FirstPage) ++ahead.Served;
        ++PagesServedAhead;
    } else if (int32_t span = 0;
               walks && ahead.LastRead >= 0 && pageNo > ahead.LastRead &&
               (!byRun || ReadsAheadOnEveryRise || ahead.Pays || pageNo - ahead.LastRead <= kNearPages) &&
               (byRun ? (span = ahead.Run->PagesFrom(pageNo, aheadPages)) > 1
                      : pageNo - ahead.LastRead < aheadPages)) {
        // A walk rising through the file: the pages from this one on come in one read, as many
        // as the walk says hold its next pages, or else the read's whole size.
        if (span <= 1 || span > aheadPages) span = aheadPages;
        ahead.View = -1;
        ahead.Count = 0;
        ahead.FilledIn = nullptr;
        aheadOwner_ = &ahead;
        ahead.Era = aheadEra_;
        // Whatever the page size, the pages asked fit in kReadAheadBytes.
        std::unique_ptr<uint8_t[]>& bytes = CopiesPagesReadAhead ? aheadBytes_ : ahead.Bytes;
        if (!bytes) bytes = std::make_unique<uint8_t[]>(static_cast<size_t>(kReadAheadBytes));
        // The page may point into these bytes: it describes no page until the read is done.
        if (!page->OwnsBuffer) page->FreeBuffer();
        const int64_t got = DatabaseFile.TryReadAvailable(bytes.get(), PagePosition(pageNo), span * PageSize);
        if (got < 0) RaiseKVX(kKVXErrPageRead, "Cannot read page. PageNo: %d", {pageNo});
        ahead.Count = static_cast<int32_t>(got / PageSize);
        PagesReadAhead += ahead.Count;
        ahead.Served = 0;
        ahead.Judged = ahead.Count <= 1;
        if (ahead.Count > 0) {
            ahead.FirstPage = pageNo;
            ahead.View = view;
            ahead.FilledIn = bytes.get();
            serve(bytes.get());
        } else {
            // The file ends inside the page: what a read of it alone gives.
            ownBuffer();
            std::memset(page->Buffer, 0, PageSize);
            if (got > 0) std::memcpy(page->Buffer, bytes.get(), static_cast<size_t>(got));
        }
    } else {
        ownBuffer();
        if (!DatabaseFile.TryReadBuffer(page->Buffer, PagePosition(pageNo), PageSize))
            RaiseKVX(kKVXErrPageRead, "Cannot read page. PageNo: %d", {pageNo});
    }
    if (walks) ahead.LastRead = pageNo;
    if (Encrypted() && !maps->IsMapPage(pageNo)) {
        if (cipher_) (void)cipher_->DecryptPage(page->CipherId(), page->Data(), PageDataSize);
        if (EngineCrc32(0, page->Data(), PageDataSize) != page->Checksum())
            RaiseKVX(30446, "Decrypt page error. Check CRC failed. PageNo: %d", {pageNo});
    }
    ++PagesReadBesideCache;
    return true;
}

int64_t TKVXDiskPageManager::UnchangedView(int32_t sessionId) const {
    // A session without changes of its own sees the committed pages. While no other process
    // writes the file, only this process's commits change those, and each one that writes a
    // page counts in the header's change counter.
    if (SessionHasChanges(sessionId)) return -1;
    if (SoleWriter()) return static_cast<int64_t>(static_cast<uint32_t>(MainHeader.FileChangeCounter));
    // On a shared file, inside a stamp window: its lock keeps other processes from the pages the
    // session fetches, and a page found current in the window is not checked again in it, so
    // a copy of one taken in the window is what a fetch would give for as long as the window
    // trusts it. The view ends with the window, with any new generation (the epoch moves on) and
    // with any commit of this process (the counter moves on). Numbers of windows lie above
    // every change counter's.
    if (NoViewsInStampWindows || stampTrustDepth_ <= 0 || stampTrustEpoch_ != windowEpoch_ ||
        MainHeader.FileChangeCounter != windowCounter_)
        return -1;
    return static_cast<int64_t>((windowEpoch_ & ((uint64_t{1} << 62) - 1)) | (uint64_t{1} << 62));
}

void TKVXDiskPageManager::RecheckPageStamp(TKVXPage* page) {
    if (SoleWriter()) return;
    // Found current in this window: no other process can have written it since (the window's
    // lock keeps them out), so its stamp is not read again.
    const bool window = stampTrustDepth_ > 0;
    if (window && page->TrustedIn == stampTrustEpoch_) return;
    // Found current in an earlier window of this generation: nobody has committed since, and
    // this window's lock has kept others out since it was granted.
    if (window && carryTrust_ && counterKnown_ && page->CurrentIn == fileGeneration_) {
        page->TrustedIn = stampTrustEpoch_;
        return;
    }
    // Under the catalogue hold's look, found current in the generation the look found: nobody
    // committed between, and the open reads what the file held at the look.
    const bool looked = !window && UnderCatalogueLook();
    if (looked && page->CurrentIn == fileGeneration_) {
        ++CatalogueLookTrusts;
        return;
    }
    int32_t stamp = ReadPageStamp(page->PageNo);
    if (stamp == page->PageStamp() || stamp == kKVXDeadPageStamp) {
        // A page freed since: the file's bytes differ from the copy kept of them.
        if (stamp != page->PageStamp()) page->ForgetStored();
        page->SetPageStamp(stamp);
    } else if (!ReadPage(page)) {
        // Another process rewrote the page since it was read, and it could not be read again.
        page->TrustedIn = 0;
        page->CurrentIn = 0;
        RaiseKVX(kKVXErrPageRead, "Cannot read page. PageNo: %d", {page->PageNo});
    }
    page->TrustedIn = window ? stampTrustEpoch_ : 0;
    page->CurrentIn = window || looked ? fileGeneration_ : 0;
}

void TKVXDiskPageManager::Commit(int32_t sessionId) { CommitSession(sessionId, false); }

void TKVXDiskPageManager::CommitSession(int32_t sessionId, bool flush) {
    if (!SessionHasChanges(sessionId)) return;
    ++commitNumber_;
    commitWroteFile_ = false;
    if (recoveryOwed_) SettleOwedRecovery();
    // Every check that can refuse the commit runs before the file is marked as being written,
    // so a refused commit does not leave the file asking for repair.
    CommitCheck(sessionId);
    // Taking the lock undoes first what a process that died inside its commit left.
    TKVXHeaderLockGuard lock(*this, 20213);
    // Another process may have changed the header, unless none can write the file.
    if (!HeaderCopyCurrent()) ReadMainHeader();
    // A commit of this process that failed and could not be undone then left its journal: it is
    // undone now (another process's was undone when the lock was taken).
    if (MainHeader.HeaderState == TKVXMainHeader::StateWriting && SoleWriter()) {
        // The journal file kept from the last commit is looked at afresh (and goes when stale).
        journal_.Abandon();
        RecoverJournal();
    }
    // A file flagged for repair (a commit cut short without a journal that could undo it) stays
    // flagged: this commit does not make the damage consistent.
    const bool flagged = MainHeader.HeaderState != TKVXMainHeader::StateConsistent;
    const int32_t counterBefore = MainHeader.FileChangeCounter;
    // A durable commit beside other writers flushes the header of state 1 on its own (see the
    // journal's counting below).
    const bool syncWritingHeader = SyncWritingHeader || !SoleWriter();
    // A sole writer keeps map changes in memory: the file's maps must show every page this
    // commit is about to make committed data use before the first page is written.
    if (FreeSpaceManager) FreeSpaceManager->WritePendingMaps();
    bool journaled = false;
    copyWrittenPages_ = false;
    if (JournalCommits && !IsReadOnly()) {
        TSessionPages* entry = FindSession(sessionId);
        // Pages the session took from free space hold nothing committed: they are not saved.
        // (Both lists keep their storage for the next commit.)
        std::vector<int32_t>& fresh = commitFresh_;
        std::vector<int32_t>& overwritten = commitOverwritten_;
        // The stored bytes that the session's changed pages keep are given with them (the
        // journal would otherwise look each page up again), where no other process writes the
        // file: nothing but this process's own writes, which drop them, can make them stale.
        std::vector<const uint8_t*>& known = commitOverwrittenBytes_;
        const bool giveKnown = SoleWriter();
        fresh.clear();
        overwritten.clear();
        known.clear();
        if (entry) {
            fresh.reserve(static_cast<size_t>(entry->NewPages.Count()));
            for (int32_t i = 0; i < entry->NewPages.Count(); ++i) fresh.push_back(entry->NewPages[i]);
            for (int32_t i = 0; i < entry->FreedPages.Count(); ++i) overwritten.push_back(entry->FreedPages[i]);
            // The map pages that freeing those pages changes are saved with the rest, not each
            // on its own when first written (a record and a journal header again per page).
            if (!MapPagesSavedLate && FreeSpaceManager) {
                const TKVXDatabaseFreeSpaceManager& maps = *FreeSpaceManager;
                for (int32_t i = 0; i < entry->FreedPages.Count(); ++i) {
                    const int32_t freed = entry->FreedPages[i];
                    if (freed < 0) continue;
                    overwritten.push_back(maps.PfsPageNo(freed / maps.P));
                    overwritten.push_back(maps.EamPageNo(freed / maps.Q));
                }
            }
            known.resize(overwritten.size(), nullptr);
            for (int32_t i = 0; i < entry->DirtyPages.Count(); ++i) {
                TKVXPage* changed = entry->DirtyPages.Items(i);
                overwritten.push_back(entry->DirtyPages.Keys(i));
                known.push_back(giveKnown ? changed->StoredBytes.get() : nullptr);
                changed->ListedInCommit = commitNumber_;
            }
            for (const auto& spilled : entry->SpilledPages) overwritten.push_back(spilled.first);
            known.resize(overwritten.size(), nullptr);
        }
        copyWrittenPages_ = overwritten.size() + fresh.size() <= kSmallCommitPages;
        // Only this process changes the size of a file that no other writes: the size it knows
        // is the file's.
        const int64_t fileSize = SoleWriter() ? DatabaseFile.KnownSize() : DatabaseFile.GetSize();
        // Where no other process writes the file, the header that says it is being written is
        // kept back (see writingHeaderDeferred_); a file flagged for repair keeps its state.
        const bool deferHeader = !WritingHeaderAlways && !SyncWritingHeader && SoleWriter() && !flagged;
        // A journal that counts by counter also counts under a consistent header. Beside other
        // writers that must never happen to one whose commit died before the header said the
        // file is being written (it wrote no page): those writers change the header and the maps
        // outside commits (new pages, a grown file, reserves) without moving the counter, and
        // the next open would undo that with the journal. There the durable commit flushes the
        // header of state 1 before its first page instead, and its journal counts only under it,
        // which every process that takes the header lock next rolls back before it changes
        // anything.
        const bool byCounter = deferHeader || (flush && !syncWritingHeader);
        journaled = journal_.Begin(MainHeader, fileSize, flush, SoleWriter(), fresh, byCounter);
        writingHeaderDeferred_ = journaled && deferHeader;
        if (journaled) {
            try {
                journal_.SavePages(overwritten, &known);
            } catch (...) {
                // Nothing of the file was written yet.
                journal_.Finish();
                throw;
            }
        }
    }
    try {
        // A durable commit orders its writes on the disk, not only in the system's cache: its
        // journal is there before any page is overwritten, and every page is there before the
        // header that ends the commit. The header saying the file is being written goes out
        // first, for the processes that share the file (which see every write at once). Where
        // the file is had alone it needs no flush of its own: a power cut that leaves changed
        // pages under a header that still calls the file consistent leaves with them a journal
        // that counts by the header's change counter alone (KVXRollbackJournal.h). Beside other
        // writers it is flushed before the first page (see byCounter above).
        // Kept back where no other process writes the file (the copy says it all the same, so
        // that any write of the header before the commit ends says so too).
        MainHeader.HeaderState = TKVXMainHeader::StateWriting;
        commitWroteFile_ = true;
        if (!writingHeaderDeferred_) {
            WriteMainHeader();
            if (flush && syncWritingHeader) FlushForCommit();
        }
        CommitPages(sessionId);
        // The pages this commit freed, on the file's maps before the commit is whole.
        if (FreeSpaceManager) FreeSpaceManager->WritePendingMaps();
        if (flush) FlushForCommit();
        MainHeader.FileChangeCounter = static_cast<int32_t>(static_cast<uint32_t>(MainHeader.FileChangeCounter) + 1u);
        MainHeader.HeaderState = flagged ? TKVXMainHeader::StateWriting : TKVXMainHeader::StateConsistent;
        // Any write of the header from here on ends the commit.
        writingHeaderDeferred_ = false;
        WriteMainHeader();
        if (flush) FlushForCommit();
    } catch (...) {
        if (journaled) UndoFailedCommit(sessionId, counterBefore);
        writingHeaderDeferred_ = false;
        throw;
    }
    if (journaled) journal_.Finish();
    // The lists of a large commit give their storage back.
    if (commitOverwritten_.capacity() + commitFresh_.capacity() > 32768) {
        std::vector<int32_t>().swap(commitOverwritten_);
        std::vector<int32_t>().swap(commitFresh_);
        std::vector<const uint8_t*>().swap(commitOverwrittenBytes_);
    }
}

void TKVXDiskPageManager::UndoFailedCommit(int32_t sessionId, int32_t counterBefore) noexcept {
    journal_.Abandon();
    try {
        if (TKVXRollbackJournal::Recover(*this) != TKVXRollbackJournal::Outcome::RolledBack) {
            // Pages of the commit may be in the file: a commit that kept back the header of
            // state 1 leaves the file flagged for repair all the same, as one that wrote it.
            if (writingHeaderDeferred_) {
                writingHeaderDeferred_ = false;
                MainHeader.FileChangeCounter = counterBefore;
                MainHeader.HeaderState = TKVXMainHeader::StateWriting;
                try {
                    WriteMainHeader();
                } catch (...) {
                    // The file could not be written: what failed the commit fails this too.
                }
            }
            return;
        }
    } catch (...) {
        // The journal stays; the file says it is being written until the journal puts it back,
        // which this process tries again before it reads a page or commits (another process
        // does when it takes the header lock). The commit is undone all the same: the pages it
        // wrote and the changes left of it are given up here as when the journal succeeds.
        recoveryOwed_ = true;
    }
    try {
        ForgetAllStoredBytes();
        // Pages written before the failure were cached with contents the file no longer has.
        DropCachedPages();
        ForgetReadAheads();
        // The maps kept in memory hold the frees of the undone commit: written now, they would
        // call pages free that the file gave back to their owners.
        if (FreeSpaceManager) FreeSpaceManager->DiscardMapPages();
        // The journal gave the file its header back: a copy kept back must not overwrite it.
        headerWritePending_ = false;
        if (!recoveryOwed_) ReadMainHeader();
        PageManagerRollback(sessionId);
    } catch (...) {
    }
}

void TKVXDiskPageManager::BeforeUnforeseenSave(bool durable) {
    if (writingHeaderDeferred_) {
        writingHeaderDeferred_ = false;
        WriteMainHeader();
    }
    if (durable) FlushForCommit();
}

void TKVXDiskPageManager::SettleOwedRecovery() {
    recoveryOwed_ = false;
    try {
        // Beside other writers, taking the lock rolls back a journal the header calls for.
        TKVXHeaderLockGuard lock(*this, 20213);
        if (SoleWriter()) {
            journal_.Abandon();
            RecoverJournal();
        }
    } catch (...) {
        recoveryOwed_ = true;
        throw;
    }
}
