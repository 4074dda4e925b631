// The database file: positioned I/O with 64-bit positions, one-byte locks and the search for
// the database header.
#include "engine/storage/file/KVXDiskEngine.h"
#include "engine/storage/file/KVXRepeatedReads.h"

#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/base/KVXRuntime.h"

#include "platform/os/ProcessState.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------
// Waiting for locks

bool RetryWithSleep(int32_t tries, int32_t sleepMs, const std::function<bool()>& attempt) {
    auto& process = os::ProcessState::Current();
    for (int32_t i = 0; i < tries; ++i) {
        if (attempt()) return true;
        process.Sleep(std::chrono::milliseconds(sleepMs));
    }
    return false;
}

bool RetryWithSleep(const std::function<bool()>& attempt) {
    auto& runtime = TKVXRuntime::Current();
    return RetryWithSleep(runtime.LockRetryTries, runtime.LockRetrySleepMs, attempt);
}

namespace {
// Questions about a database file's size and changes of it (os::File counts neither): a file
// found grown tells of a commit that wrote the pages below its end before (see TryReadBuffer).
std::atomic<int64_t> sizeCalls{0};
} // namespace

// ---------------------------------------------------------------------------------------------
// TKVXDatabaseFile

TKVXDatabaseFile::~TKVXDatabaseFile() {
    try {
        if (file_.IsOpen()) file_.Close();
    } catch (...) {
        // Closing in a destructor: the descriptor is gone whatever the system said.
    }
}

void TKVXDatabaseFile::CheckOpen(const char* operation) const {
    if (!file_.IsOpen()) RaiseKVX(30376, "Cannot perform this operation (%s) on a closed file", {operation});
}

void TKVXDatabaseFile::CreateFile(const std::string& fileName) {
    if (file_.IsOpen()) RaiseKVX(30377, "Cannot perform this operation (%s) on a opened file", {"CreateFile"});
    if (fileName.empty()) RaiseKVX(30374, "Cannot create file with blank FileName");
    // An existing file is replaced, a read-only one too. It is emptied in place rather than
    // unlinked: a file that another process still has open must refuse the create, not be
    // swapped away under it.
    struct stat st {};
    if (::stat(fileName.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0)
        ::chmod(fileName.c_str(), st.st_mode | S_IWUSR);
    FileName = fileName;
    AccessMode = 1;
    ShareMode = 0;
    knownSize_ = -1;
    try {
        file_.Create(fileName);
    } catch (const os::OsError& e) {
        RaiseKVX(30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                 {fileName, e.Error(), e.ErrorMessage()});
    }
}

void TKVXDatabaseFile::OpenFile(const std::string& fileName, uint8_t accessMode, uint8_t shareMode) {
    if (file_.IsOpen()) RaiseKVX(30377, "Cannot perform this operation (%s) on a opened file", {"OpenFile"});
    FileName = fileName;
    AccessMode = accessMode;
    ShareMode = shareMode;
    if (accessMode > 1) RaiseKVX(30366, "Unknown Access mode: '%d'", {static_cast<int>(accessMode)});
    if (shareMode > 2) RaiseKVX(30367, "Unknown Share mode: '%d'", {static_cast<int>(shareMode)});
    knownSize_ = -1;
    try {
        file_.Open(fileName, accessMode == 0 ? os::Access::Read : os::Access::ReadWrite,
                   shareMode == 0 ? os::Share::None : shareMode == 1 ? os::Share::ReadWrite : os::Share::Read);
    } catch (const os::OsError& e) {
        if (e.IsSharingViolation() && shareMode == 0)
            RaiseKVX(kKVXErrFileInUse, "Error - database file %s is in use.", {fileName});
        RaiseKVX(30364, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s",
                 {fileName, e.Error(), e.ErrorMessage()});
    }
}

void TKVXDatabaseFile::CloseFile() {
    CheckOpen("CloseFile");
    knownSize_ = -1;
    try {
        file_.Close();
    } catch (const os::OsError& e) {
        RaiseKVX(30365, "Cannot close file:'%s' Error code: %d. ErrorMessage: %s",
                 {FileName, e.Error(), e.ErrorMessage()});
    }
}

bool TKVXDatabaseFile::Seek(int64_t position) {
    CheckOpen("Seek");
    try {
        return file_.Seek(position) == position;
    } catch (const os::OsError&) {
        return false;
    }
}

int64_t TKVXDatabaseFile::SizeOrMinus1() const {
    sizeCalls.fetch_add(1, std::memory_order_relaxed);
    try {
        return file_.Size();
    } catch (const os::OsError&) {
        return -1;
    }
}

void TKVXDatabaseFile::SetPosition(int64_t position) {
    CheckOpen("SetPosition");
    if (!Seek(position)) {
        int64_t current = 0;
        try {
            current = file_.Position();
        } catch (const os::OsError&) {
        }
        RaiseKVX(30372, "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d",
                 {position, FileName, current, SizeOrMinus1()});
    }
}

int64_t TKVXDatabaseFile::GetPosition() {
    CheckOpen("GetPosition");
    try {
        return file_.Position();
    } catch (const os::OsError& e) {
        RaiseKVX(30373, "Cannot Get File Position. FileName='%s' ErrorCode:%d. ErrorMessage: %s",
                 {FileName, e.Error(), e.ErrorMessage()});
    }
}

void TKVXDatabaseFile::SetSize(int64_t size) {
    CheckOpen("SetSize");
    sizeCalls.fetch_add(1, std::memory_order_relaxed);
    knownSize_ = -1;
    try {
        file_.SetSize(size);
        knownSize_ = size;
    } catch (const os::OsError& e) {
        RaiseKVX(30370, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s",
                 {FileName, size, e.Error(), e.ErrorMessage()});
    }
}

int64_t TKVXDatabaseFile::GetSize() {
    CheckOpen("GetSize");
    sizeCalls.fetch_add(1, std::memory_order_relaxed);
    try {
        knownSize_ = file_.Size();
        return knownSize_;
    } catch (const os::OsError& e) {
        knownSize_ = -1;
        RaiseKVX(30371, "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                 {FileName, e.Error(), e.ErrorMessage()});
    }
}

int64_t TKVXDatabaseFile::KnownSize() { return knownSize_ >= 0 ? knownSize_ : GetSize(); }

// ---------------------------------------------------------------------------------------------
// Repeated reads (see KVXRepeatedReads.h)

namespace {

struct TRememberedRead {
    // The scope's file; none outside a scope.
    const TKVXDatabaseFile* Scope = nullptr;
    // The last read of the scope's file, valid while the process's file calls stand at Calls.
    bool Valid = false;
    int64_t Position = 0;
    int32_t Count = 0;
    int64_t Calls = 0;
    uint8_t Bytes[kKVXRepeatedReadBytes];
};

thread_local TRememberedRead remembered;
std::atomic<uint64_t> repeatedReadsServed{0};

// Every read, write, lock, unlock and probe that the process makes through os::File or the
// database file's probe, and every size asked or set, counts here: while the sum stands still,
// the process has made none.
int64_t ProcessFileCalls() {
    const os::FileCallCounts& calls = os::FileCalls();
    return calls.Reads + calls.Writes + calls.Locks + calls.Unlocks + sizeCalls.load(std::memory_order_relaxed);
}

} // namespace

void KVXBeginRepeatedReads(const TKVXDatabaseFile* file) noexcept {
    remembered.Scope = file;
    remembered.Valid = false;
}

void KVXEndRepeatedReads(const TKVXDatabaseFile* file) noexcept {
    if (remembered.Scope != file) return;
    remembered.Scope = nullptr;
    remembered.Valid = false;
}

uint64_t KVXRepeatedReadsServed() noexcept { return repeatedReadsServed.load(std::memory_order_relaxed); }

bool TKVXDatabaseFile::TryReadBuffer(void* buffer, int64_t position, int32_t count) {
    CheckOpen("ReadBuffer");
    if (count <= 0) return true;
    TRememberedRead& last = remembered;
    const bool remember = last.Scope == this && count <= kKVXRepeatedReadBytes && !KVXReadEveryRepeat;
    if (remember) {
        if (last.Valid && last.Position == position && last.Count == count && last.Calls == ProcessFileCalls()) {
            std::memcpy(buffer, last.Bytes, static_cast<size_t>(count));
            repeatedReadsServed.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        last.Valid = false;
    }
    try {
        size_t got = file_.ReadAt(position, buffer, static_cast<size_t>(count));
        // A read that reaches the end of the file leaves zeros, never stale bytes.
        if (got < static_cast<size_t>(count))
            std::memset(static_cast<uint8_t*>(buffer) + got, 0, static_cast<size_t>(count) - got);
        if (remember) {
            std::memcpy(last.Bytes, buffer, static_cast<size_t>(count));
            last.Position = position;
            last.Count = count;
            last.Calls = ProcessFileCalls();
            last.Valid = true;
        }
        return true;
    } catch (const os::OsError& e) {
        lastError_ = e.Error();
        lastErrorMessage_ = e.ErrorMessage();
        return false;
    }
}

int64_t TKVXDatabaseFile::TryReadAvailable(void* buffer, int64_t position, int32_t count) {
    CheckOpen("ReadBuffer");
    if (count <= 0) return 0;
    try {
        return static_cast<int64_t>(file_.ReadAt(position, buffer, static_cast<size_t>(count)));
    } catch (const os::OsError& e) {
        lastError_ = e.Error();
        lastErrorMessage_ = e.ErrorMessage();
        return -1;
    }
}

void TKVXDatabaseFile::RaiseTransferError(const char* verb, int32_t nativeError, int64_t position, int32_t count) {
    std::string format = std::string("Cannot ") + verb +
                         " file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
                         "ErrorCode:%d. ErrorMessage: %s";
    RaiseKVX(nativeError, format, {FileName, position, count, position, SizeOrMinus1(), lastError_, lastErrorMessage_});
}

void TKVXDatabaseFile::ReadBuffer(void* buffer, int32_t nativeError, int64_t position, int32_t count) {
    if (TryReadBuffer(buffer, position, count)) return;
    // On shares that enforce locks, a read over a locked byte fails; probing the region also
    // finds out whether the file system has locks at all.
    IsRegionLocked(position, count);
    if (TryReadBuffer(buffer, position, count)) return;
    RaiseTransferError("Read from", nativeError, position, count);
}

void TKVXDatabaseFile::WriteBuffer(const void* buffer, int32_t nativeError, int64_t position, int32_t count) {
    CheckOpen("WriteBuffer");
    if (count <= 0) return;
    if (position < 0)
        RaiseKVX(nativeError, "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d",
                 {position, FileName, int64_t{0}, SizeOrMinus1()});
    try {
        file_.WriteAt(position, buffer, static_cast<size_t>(count));
        if (knownSize_ >= 0) knownSize_ = std::max(knownSize_, position + count);
    } catch (const os::OsError& e) {
        // Part of the write may have extended the file.
        knownSize_ = -1;
        lastError_ = e.Error();
        lastErrorMessage_ = e.ErrorMessage();
        RaiseTransferError("Write to", nativeError, position, count);
    }
}

void TKVXDatabaseFile::WriteBuffers(const iovec* pieces, int32_t pieceCount, int32_t nativeError, int64_t position,
                                    int64_t count) {
    CheckOpen("WriteBuffer");
    if (pieceCount <= 0 || count <= 0) return;
    if (position < 0)
        RaiseKVX(nativeError, "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d",
                 {position, FileName, int64_t{0}, SizeOrMinus1()});
    try {
        file_.WriteAtV(position, pieces, static_cast<size_t>(pieceCount));
        if (knownSize_ >= 0) knownSize_ = std::max(knownSize_, position + count);
    } catch (const os::OsError& e) {
        knownSize_ = -1;
        lastError_ = e.Error();
        lastErrorMessage_ = e.ErrorMessage();
        RaiseTransferError("Write to", nativeError, position, static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX)));
    }
}

void TKVXDatabaseFile::Flush() {
    CheckOpen("FlushFileBuffers");
    try {
        file_.Flush();
    } catch (const os::OsError& e) {
        RaiseKVX(30379, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                 {FileName, e.Error(), e.ErrorMessage()});
    }
}

bool TKVXDatabaseFile::LockResultToBool(const os::LockResult& result) {
    if (result) return true;
    if (result.Unsupported()) LockingUnsupported = true;
    if (!LockingUnsupported) return false;
    if (RequireLocks)
        RaiseKVX(kKVXErrLocksUnsupported,
                 "Cannot use database file '%s' in multi-user mode: its file system does not support byte locks. "
                 "ErrorMessage: %s",
                 {FileName, result.Text()});
    // Without locks in single-user or exclusive use, nothing shares the file to protect from.
    return true;
}

bool TKVXDatabaseFile::LockByte(int64_t position, int64_t length) {
    CheckOpen("LockByte");
    return LockResultToBool(file_.Lock(position, length));
}

bool TKVXDatabaseFile::UnlockByte(int64_t position, int64_t length) {
    CheckOpen("UnlockByte");
    return LockResultToBool(file_.Unlock(position, length));
}

bool TKVXDatabaseFile::IsByteLocked(int64_t position) {
    CheckOpen("IsByteLocked");
    return IsRegionLocked(position, 1);
}

bool TKVXDatabaseFile::IsRegionLocked(int64_t position, int64_t length) {
    CheckOpen("IsRegionLocked");
    if (length <= 0) return false;
    // Whether a lock attempt on the range would be refused, found without taking it (taking and
    // giving it back would cost two calls and show the range locked to others meanwhile): this
    // process's holders are in its registry, which a claim under an owner of no handle asks;
    // other processes' locks are asked of the system, with the lock type that this handle's
    // attempt would use.
    os::FileCalls().Locks++;
    os::ByteLockRegistry& registry = os::ProcessState::Current().ByteLocks();
    constexpr uint64_t kProbeOwner = ~uint64_t{0};
    if (!registry.Claim(file_.Key(), kProbeOwner, position, length)) return true;
    registry.Release(file_.Key(), kProbeOwner, position, length);
    struct flock probe {};
    probe.l_type = file_.GetAccess() == os::Access::ReadWrite ? F_WRLCK : F_RDLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = static_cast<off_t>(position);
    probe.l_len = static_cast<off_t>(length);
    int rc;
    do {
        rc = ::fcntl(file_.Descriptor(), F_OFD_GETLK, &probe);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return probe.l_type != F_UNLCK;
    const int error = errno;
    if (os::IsLockUnsupportedError(error)) {
        LockingUnsupported = true;
        if (RequireLocks) LockResultToBool(os::LockResult{os::LockStatus::Unsupported, error});
        return false;
    }
    // A probe that fails otherwise answers as a refused attempt would.
    return !LockingUnsupported;
}

bool TKVXDatabaseFile::DatabaseFindHeader(int64_t& position) {
    CheckOpen("DatabaseFindHeader");
    constexpr int32_t kSignatureSize = 16;
    constexpr int32_t kProbe = kSignatureSize + 2; // signature and the header size after it
    auto matches = [](const uint8_t* p) {
        return std::memcmp(p, TKVXMainHeader::kSignature, kSignatureSize) == 0 &&
               kvxle::GetU16(p + kSignatureSize) == TKVXMainHeader::Size;
    };
    KVXBlock window = MakeKVXBlock(kFindHeaderWindow);
    uint8_t* buf = window.get();
    int64_t size = GetSize();
    if (size >= kSignatureSize + TKVXMainHeader::Size) {
        ReadBuffer(buf, 10464, 0, kSignatureSize + TKVXMainHeader::Size);
        if (matches(buf)) {
            position = 0;
            return true;
        }
    }
    // Windows overlap by the probe's length, so a header cut by one window's end is whole at
    // the start of the next.
    for (int64_t start = 0; start < size; start += kFindHeaderWindow - kProbe) {
        int64_t got = std::min<int64_t>(kFindHeaderWindow, size - start);
        if (got < kProbe) break;
        ReadBuffer(buf, 10464, start, static_cast<int32_t>(got));
        for (int64_t h = 0; h + kProbe <= got; ++h) {
            if (buf[h] == static_cast<uint8_t>(TKVXMainHeader::kSignature[0]) && matches(buf + h)) {
                position = start + h;
                return true;
            }
        }
        if (start + got >= size) break;
    }
    return false;
}
