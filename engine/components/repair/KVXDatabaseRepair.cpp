// Repair and compact of a database file: the file is copied table by table into a new file,
// which then takes the old one's place.
//
// Invariants:
// - The source is opened first, exclusively, and the new file is made with the source's own
//   stored cipher, password, page size, extent and connection limit: an encrypted file is never
//   rewritten in clear, whatever the component held before.
// - A file that anyone else has open, in any mode, is never copied or replaced: another process
//   makes the exclusive open fail as in use (kKVXErrFileInUse), another connection of this
//   program fails it as in use here (kKVXErrFileInUseHere); a file this process may not write
//   is refused as read-only. Nothing is written before these checks, not even the copy file.
// - The source stays open exclusively until the new file has taken its name, so no other
//   process can write to a file that is about to be replaced.
// - The new file is private to this process while it is written and takes the old one's
//   owner, group and permission bits before it takes its name; when they cannot be given to it
//   the operation fails and the old file stays.
// - The new file replaces the old one by one rename over it, after both the copy and the folder
//   have reached the disk; the old file is never deleted first. A failure of any step raises,
//   and up to the rename the old file is untouched.
// - While the repair's log holds problems the old file stays beside the new one as a backup.
// - A table list that cannot be read fails the operation and replaces nothing.
#include "engine/components/errors/KVXEngineError.h"
#include "engine/components/local/KVXLocalSession.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/components/table/KVXTable.h"
#include "engine/components/windows/KVXWindowServices.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXTypes.h"
#include "engine/storage/dbdata/KVXDiskEngineData.h"
#include "engine/storage/file/KVXRollbackJournal.h"
#include "platform/fw/DB.h"
#include "platform/os/Format.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int32_t kErrCreateDatabase = 30449;
constexpr int32_t kErrCopyTable = 20199;
constexpr int32_t kErrOperationFailed = 30456;

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Makes the file's contents (or a folder's entries) durable; false with errno set on failure.
bool SyncPath(const std::string& path, bool folder) {
    const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

std::string FolderOf(const std::string& file) {
    std::string folder = std::filesystem::path(file).parent_path().string();
    return folder.empty() ? std::string(".") : folder;
}

[[noreturn]] void RaiseStep(const char* operation, const std::string& what, int error) {
    RaiseKVX(kErrOperationFailed,
             os::Format("Operation %s failed: %s", {std::string(operation), what + ": " + std::strerror(error)}));
}

// Removes a copy file and its journal (never raises).
void RemoveCopy(const std::string& copyFile) noexcept {
    ::unlink(copyFile.c_str());
    ::unlink(TKVXRollbackJournal::PathFor(copyFile).c_str());
}

// A copy file left by an operation that did not finish is ours to replace; the new one starts
// empty and readable by this process's user alone (the database's creation fills it in place),
// so that the rows of a private file are never open to others while they are copied.
void MakePrivateCopyFile(const std::string& copyFile) {
    RemoveCopy(copyFile);
    const int fd = ::open(copyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // A copy file that cannot be made is the destination's creation to report.
    if (fd >= 0) ::close(fd);
}

[[noreturn]] void RaiseInUseHere(const std::string& file) {
    RaiseKVX(kKVXErrFileInUseHere, os::Format("Database file '%s' is in use by another connection of this program",
                                               {file}));
}

// A name beside the file that nothing uses yet: "<file>.bak", else "<file>.1.bak", ...
std::string FreeBackupName(const std::string& file) {
    std::string name = file + ".bak";
    for (int i = 1; Exists(name) || Exists(TKVXRollbackJournal::PathFor(name)); ++i)
        name = file + "." + std::to_string(i) + ".bak";
    return name;
}

} // namespace

struct TKVXDatabase::TCopyRequest {
    std::string DestinationFile;
    TNotifyEvent Before, After;
    TProgressEvent Progress;
    const char* WaitCaption = "";
    int32_t MaxConnections = 0, ExtentPages = 0, PageSize = 0;
    uint8_t CipherId = 0;
    std::string Password;
    bool Repair = false;
    // The destination takes the source's stored settings instead of the ones above.
    bool SourceSettings = false;
    // The source stays connected (exclusively) after a copy that answers, for the caller's swap.
    bool KeepSourceOpen = false;
    // The copy is to take the source's place: a stale copy file is removed and the new one made
    // readable by this process alone, once the source is known to be free and writable.
    bool InPlace = false;
    // Set once the copy of an in-place operation made its file: from then on the file is ours
    // to remove (before, a file of that name may be another operation's, still at work).
    mutable bool CopyMade = false;
};

bool TKVXDatabase::CopyDatabaseFile(const std::string& destinationFile, std::string& log, const TNotifyEvent& before,
                                    const TProgressEvent& progress, const TNotifyEvent& after,
                                    int32_t maxConnections, int32_t extentPages, int32_t pageSize, uint8_t cipherId,
                                    const std::string& password, bool repair) {
    TCopyRequest request;
    request.DestinationFile = destinationFile;
    request.Before = before;
    request.Progress = progress;
    request.After = after;
    request.WaitCaption = repair ? "Repairing Database..." : "Compacting Database...";
    request.MaxConnections = maxConnections;
    request.ExtentPages = extentPages;
    request.PageSize = pageSize;
    request.CipherId = cipherId;
    request.Password = password;
    request.Repair = repair;
    return CopyInto(request, log);
}

bool TKVXDatabase::CopyInto(const TCopyRequest& request, std::string& log) {
    CheckDatabaseName();
    CheckSession(true);
    if (Connected()) fw::DatabaseError(kvxtext::DatabaseOpen, this);
    bool answer = false;
    bool waiting = false;
    if (request.Before) {
        request.Before(this);
    } else if (!SilentMode) {
        KVXWindowServices().WaitStart(request.WaitCaption);
        KVXWindowServices().WaitProgress(0);
        waiting = true;
    }
    auto step = [&](int32_t percent, bool& go) {
        if (request.Progress) {
            request.Progress(this, percent, go);
        } else if (waiting) {
            go = KVXWindowServices().WaitProgress(percent);
        }
    };
    log.clear();
    const bool savedExclusive = Exclusive;
    const bool savedSilent = SilentMode;
    const bool savedReadOnly = readOnly_;
    std::unique_ptr<TKVXDatabase> destination;
    auto finish = [&] {
        destination.reset();
        Exclusive = savedExclusive;
        SilentMode = savedSilent;
        // Open took the file's answer back; the component's own setting stays what it was.
        readOnly_ = savedReadOnly;
        if (request.After) {
            request.After(this);
        } else if (waiting) {
            KVXWindowServices().WaitStop();
        }
    };
    auto closeSource = [&]() noexcept {
        try {
            if (local_) local_->SetCopyMode(false);
        } catch (...) {
        }
        try {
            Close();
        } catch (...) {
        }
    };
    try {
        // An exclusive open would only join a connection of this process that is already there
        // (and could still write to a file about to be replaced).
        if (TKVXDiskDatabaseData::FindInProcessList(databaseFileName_)) RaiseInUseHere(databaseFileName_);
        // The source first, exclusively and without questions: what it stores decides the copy.
        Exclusive = true;
        SilentMode = true;
        try {
            Open();
        } catch (...) {
            SilentMode = savedSilent;
            throw;
        }
        SilentMode = savedSilent;
        if (TKVXDiskDatabaseData* disk = local_->DiskDatabase()) {
            if (disk->SessionCount() > 1) RaiseInUseHere(databaseFileName_);
            // A file this process may not write is not replaced either.
            if (request.InPlace) disk->CheckWritable();
        }
        if (request.InPlace) {
            MakePrivateCopyFile(request.DestinationFile);
            request.CopyMade = true;
        }

        destination = std::make_unique<TKVXDatabase>(nullptr);
        destination->SetSessionName(SessionName());
        destination->SetDatabaseName(MakeRandomName("TempDatabase"));
        destination->SetDatabaseFileName(request.DestinationFile);
        if (request.SourceSettings) {
            destination->Password = Password;
            destination->CipherId = CipherId;
            destination->PageSize = PageSize;
            destination->ExtentPages = ExtentPages;
            destination->MaxConnections = MaxConnections;
        } else {
            destination->Password = request.Password;
            destination->CipherId = request.CipherId;
            destination->PageSize = request.PageSize;
            destination->ExtentPages = request.ExtentPages;
            destination->MaxConnections = request.MaxConnections;
        }
        destination->SilentMode = true;
        try {
            destination->CreateDatabase();
            destination->Open();
        } catch (const std::exception& e) {
            const std::string message = os::Format("Create database error: '%s'", {std::string(e.what())});
            log += message + "\r\n";
            if (!request.Repair) RaiseKVX(kErrCreateDatabase, message);
            closeSource();
            finish();
            return false;
        }

        local_->SetCopyMode(true);
        bool doContinue = true;
        std::vector<std::string> names;
        // A list that cannot be read fails here: an empty copy must never replace the file.
        local_->GetTableNames(names);
        const auto n = static_cast<int32_t>(names.size());
        for (int32_t i = 0; i < n; ++i) {
            const std::string& name = names[static_cast<size_t>(i)];
            const size_t logged = log.size();
            try {
                TKVXTable table(nullptr);
                table.SetSessionName(SessionName());
                table.SetDatabaseName(DatabaseName());
                table.SetTableName(name);
                table.Open();
                table.Close();
                table.OnCopyProgress = [&](fw::TObject*, int32_t percent, bool& go) { step(percent, go); };
                table.BeforeCopy = [](fw::TObject*) {};
                table.AfterCopy = [](fw::TObject*) {};
                table.CopyTable(name, log, i * 100 / n, (i + 1) * 100 / n - 1, true, false, request.Repair,
                                destination->Password, request.DestinationFile, doContinue);
            } catch (const std::exception& e) {
                const std::string message =
                    os::Format("Problem occured while copying table '%s': '%s'", {name, std::string(e.what())});
                log += message + "\r\n";
                if (!request.Repair) RaiseKVX(kErrCopyTable, message);
            }
            // Repair skips what it cannot read, never what it cannot write: a copy file that
            // could not be written (a full disk) fails the whole operation.
            const std::string quoted = "'" + request.DestinationFile + "'";
            const size_t failed = log.find(quoted, logged);
            if (failed != std::string::npos) {
                size_t start = log.rfind('\n', failed);
                start = (start == std::string::npos || start < logged) ? logged : start + 1;
                const size_t end = log.find("\r\n", failed);
                const std::string line = log.substr(start, end == std::string::npos ? end : end - start);
                RaiseKVX(kErrOperationFailed,
                         os::Format("Operation %s failed: %s",
                                    {std::string(request.Repair ? "RepairDatabase" : "CompactDatabase"), line}));
            }
            if (!doContinue) break;
        }
        local_->SetCopyMode(false);
        if (!request.KeepSourceOpen || !doContinue) Close();
        if (doContinue) {
            bool ignored = true;
            step(100, ignored);
            destination->Close();
            destination->TrimDatabaseFile();
            destination->Close();
            answer = request.Repair || log.empty();
        }
    } catch (...) {
        closeSource();
        try {
            finish();
        } catch (...) {
        }
        throw;
    }
    finish();
    return answer;
}

void TKVXDatabase::TrimDatabaseFile() {
    CheckDatabaseName();
    CheckSession(true);
    if (Connected()) fw::DatabaseError(kvxtext::DatabaseOpen, this);
    Open();
    try {
        local_->TrimFile();
    } catch (...) {
        Close();
        throw;
    }
    Close();
}

void TKVXDatabase::ReplaceWithCopy(const std::string& copyFile, bool keepBackup, const char* operation) {
    const std::string& file = databaseFileName_;
    // The new file takes the old one's owner, group and permission bits before it takes its
    // name: whoever could use the database before can use it after, and nobody else.
    struct stat source {};
    TKVXDiskDatabaseData* disk = local_ ? local_->DiskDatabase() : nullptr;
    const int sourceFd = disk && disk->IsOpen() ? disk->DiskPageManager()->DatabaseFile.Handle().Descriptor() : -1;
    if ((sourceFd >= 0 ? ::fstat(sourceFd, &source) : ::stat(file.c_str(), &source)) != 0)
        RaiseStep(operation, "cannot read the owner and mode of '" + file + "'", errno);
    if (::chown(copyFile.c_str(), source.st_uid, source.st_gid) != 0)
        RaiseStep(operation, "cannot give '" + copyFile + "' the owner and group of '" + file + "'", errno);
    // After the owner: a change of owner may clear the set-id bits.
    if (::chmod(copyFile.c_str(), source.st_mode & 07777) != 0)
        RaiseStep(operation, "cannot give '" + copyFile + "' the permissions of '" + file + "'", errno);
    // The copy reaches the disk before its name can stand for the database.
    if (!SyncPath(copyFile, false)) RaiseStep(operation, "cannot write '" + copyFile + "' to disk", errno);
    const std::string journal = TKVXRollbackJournal::PathFor(file);
    if (keepBackup) {
        const std::string backup = FreeBackupName(file);
        // A second name for the old file: the database's own name never stands for nothing.
        if (::link(file.c_str(), backup.c_str()) != 0)
            RaiseStep(operation, "cannot keep '" + file + "' as '" + backup + "'", errno);
        lastBackupFile_ = backup;
        if (Exists(journal) && ::rename(journal.c_str(), TKVXRollbackJournal::PathFor(backup).c_str()) != 0)
            RaiseStep(operation, "cannot keep '" + journal + "'", errno);
    } else if (::unlink(journal.c_str()) != 0 && errno != ENOENT) {
        // A journal the source's open did not apply is stale or damaged, and describes the old
        // file only.
        RaiseStep(operation, "cannot remove '" + journal + "'", errno);
    }
    if (::rename(copyFile.c_str(), file.c_str()) != 0) {
        const int error = errno;
        if (!lastBackupFile_.empty()) {
            // The old file stays where it was, with its journal: the backup names go.
            ::rename(TKVXRollbackJournal::PathFor(lastBackupFile_).c_str(), journal.c_str());
            ::unlink(lastBackupFile_.c_str());
            lastBackupFile_.clear();
        }
        RaiseStep(operation, "cannot rename '" + copyFile + "' to '" + file + "'", error);
    }
    // The old file's connection goes at once: whatever it tidies by name now names the new file.
    Close();
    if (!SyncPath(FolderOf(file), true))
        RaiseStep(operation, "cannot write the folder of '" + file + "' to disk", errno);
}

bool TKVXDatabase::RepairInPlace(std::string& log) {
    CheckDatabaseName();
    CheckSession(true);
    if (Connected()) fw::DatabaseError(kvxtext::DatabaseOpen, this);
    log.clear();
    lastBackupFile_.clear();
    const std::string copyFile = databaseFileName_ + ".tmp";
    TCopyRequest request;
    request.DestinationFile = copyFile;
    request.Before = BeforeRepair;
    request.Progress = OnRepairProgress;
    request.After = AfterRepair;
    request.WaitCaption = "Repairing Database...";
    request.Repair = true;
    request.SourceSettings = true;
    request.KeepSourceOpen = true;
    request.InPlace = true;
    bool copied = false;
    try {
        copied = CopyInto(request, log);
        if (copied) ReplaceWithCopy(copyFile, !log.empty(), "RepairDatabase");
    } catch (...) {
        // Up to the rename the copy goes; after it (only making the folder durable failed) the
        // new file and any backup stay.
        if (request.CopyMade && Exists(copyFile)) {
            RemoveCopy(copyFile);
            if (!lastBackupFile_.empty()) ::unlink(lastBackupFile_.c_str());
            lastBackupFile_.clear();
        }
        Close();
        throw;
    }
    Close();
    if (!copied) {
        if (log.empty()) log = "Unknown error";
        if (request.CopyMade) RemoveCopy(copyFile);
    }
    return copied;
}

bool TKVXDatabase::CompactDatabase() {
    CheckDatabaseName();
    CheckSession(true);
    if (Connected()) fw::DatabaseError(kvxtext::DatabaseOpen, this);
    lastBackupFile_.clear();
    const std::string copyFile = databaseFileName_ + ".tmp";
    TCopyRequest request;
    request.DestinationFile = copyFile;
    request.Before = BeforeCompact;
    request.Progress = OnCompactProgress;
    request.After = AfterCompact;
    request.WaitCaption = "Compacting Database...";
    request.Repair = false;
    request.SourceSettings = true;
    request.KeepSourceOpen = true;
    request.InPlace = true;
    std::string log;
    try {
        if (!CopyInto(request, log)) {
            Close();
            RemoveCopy(copyFile);
            RaiseKVX(kErrOperationFailed, os::Format("Operation %s failed: %s", {std::string("CompactDatabase"), log}));
        }
        ReplaceWithCopy(copyFile, false, "CompactDatabase");
    } catch (...) {
        if (request.CopyMade && Exists(copyFile)) RemoveCopy(copyFile);
        Close();
        throw;
    }
    Close();
    return true;
}
