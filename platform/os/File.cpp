/*
 * Wraps a Linux file descriptor with share modes, complete reads and writes, and byte-range locks.
 * An open gets the descriptor, records the file's identity and a new lock owner, then places share
 * marks as open-file-description locks on reserved bytes and looks for marks that conflict. Range
 * locks go through a registry, which has to forget an owner's ranges before its descriptor is
 * closed. System failures are thrown as OsError, except that Lock, Unlock and WriteAllAt return
 * theirs.
 */
#include "platform/os/File.h"

#include "platform/os/ProcessState.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

static_assert(sizeof(off_t) == 8, "file positions must be 64-bit");

namespace os {

namespace {

// Share-mode marks: one byte each in the reserved range.
constexpr int64_t kMarkReadAccess = kShareLockBase + 0;
constexpr int64_t kMarkWriteAccess = kShareLockBase + 1;
constexpr int64_t kMarkDenyRead = kShareLockBase + 2;
constexpr int64_t kMarkDenyWrite = kShareLockBase + 3;

// 0 or the errno of a shared OFD lock on one byte.
int TakeMark(int fd, int64_t position) {
    // A read lock lets many opens hold the same mark at once, and it works on read-only
    // descriptors too. The braces also zero l_pid, which the kernel demands for this kind of lock.
    // F_OFD_SETLK does not wait.
    struct flock request {};
    request.l_type = F_RDLCK;
    request.l_whence = SEEK_SET;
    request.l_start = static_cast<off_t>(position);
    request.l_len = 1;
    for (;;) {
        if (fcntl(fd, F_OFD_SETLK, &request) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// Whether another open file description holds a mark on the byte: 1 yes, 0 no, or -errno.
int MarkHeldElsewhere(int fd, int64_t position) {
    // Asks about a write lock because that conflicts even with shared locks. Nothing is placed,
    // and marks held through this same descriptor do not count, so an open does not collide with
    // itself.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = static_cast<off_t>(position);
    probe.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return -errno;
    return probe.l_type == F_UNLCK ? 0 : 1;
}

// Counts calls of the methods, not system calls: a Read that needs three rounds adds one. The
// count goes up before the arguments are checked, so refused calls are included.
FileCallCounts fileCalls;

} // namespace

FileCallCounts& FileCalls() { return fileCalls; }

std::string ErrorText(int error) {
    // Gives null for a number it does not know, hence the fallback text.
    const char* text = strerrordesc_np(error);
    return text ? text : "Unknown error " + std::to_string(error);
}

OsError::OsError(std::string operation, std::string path, int error)
    : OsError(std::move(operation), std::move(path), error, ErrorText(error), false) {}

// Shares EBUSY with the error for opening a File that is already open; the sharing flag and the
// text tell them apart.
OsError OsError::SharingViolation(std::string operation, std::string path) {
    return OsError(std::move(operation), std::move(path), EBUSY,
                   "The file is in use by another open that does not share it", true);
}

// The base class is initialised first, so the message is built from the strings before the members
// move them away.
OsError::OsError(std::string operation, std::string path, int error, std::string text, bool sharing)
    : std::runtime_error(operation + " '" + path + "': " + text), operation_(std::move(operation)),
      path_(std::move(path)), error_(error), text_(std::move(text)), sharing_(sharing) {}

File::File() = default;

File::~File() { Reset(); }

// The source is left with descriptor -1, so its destructor closes nothing and releases no locks of
// the new owner.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), access_(other.access_),
      share_(other.share_), sharingEnforced_(std::exchange(other.sharingEnforced_, false)),
      key_(std::exchange(other.key_, FileKey{})), owner_(std::exchange(other.owner_, 0)),
      registry_(std::move(other.registry_)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // The file held so far is closed and its ranges released before the members are
        // overwritten, otherwise its descriptor would leak. Self-assignment must skip this, as it
        // would close the very file being kept.
        Reset();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        access_ = other.access_;
        share_ = other.share_;
        sharingEnforced_ = std::exchange(other.sharingEnforced_, false);
        key_ = std::exchange(other.key_, FileKey{});
        owner_ = std::exchange(other.owner_, 0);
        registry_ = std::move(other.registry_);
    }
    return *this;
}

// The quiet way to close, for the destructor, moves and failed opens: a close error is dropped
// here, while Close reports it. A second call does nothing.
void File::Reset() noexcept {
    if (fd_ < 0) return;
    // Forget the ranges before the descriptor number can be reused.
    if (registry_) registry_->ReleaseAll(owner_);
    ::close(fd_);
    fd_ = -1;
    sharingEnforced_ = false;
}

void File::Raise(const std::string& operation, int error) const { throw OsError(operation, path_, error); }

void File::OpenDescriptor(const std::string& operation, const std::string& path, int flags, Access access,
                          Share share) {
    // Refuses before anything changes, so the file already open stays usable.
    if (fd_ >= 0) throw OsError(operation, path, EBUSY);
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw OsError(operation, path, errno);
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // The error is saved before the close can change errno. When fstat fails, st is still
        // zeroed and S_ISDIR is false, so errno is taken; a directory, which can be opened
        // read-only, gives EISDIR.
        int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        throw OsError(operation, path, error);
    }
    fd_ = fd;
    path_ = path;
    access_ = access;
    share_ = share;
    // Device and inode identify the file itself, so two paths to one file give the same key.
    key_ = FileKey{st.st_dev, st.st_ino};
    owner_ = NewLockOwner();
    // Without a process state the open still succeeds, and Lock fetches the registry when it is
    // first needed.
    registry_ = ProcessState::Exists() ? ProcessState::Current().SharedByteLocks() : nullptr;
    try {
        // Needs the descriptor, access and share set above. On failure Reset closes the
        // descriptor, which also drops the marks already taken.
        TakeShareMarks(operation);
    } catch (...) {
        Reset();
        throw;
    }
}

// Each right used or denied has a mark of its own, checked against its opposite. An open for
// ReadWrite with Share::Read marks read access, write access and deny write; a second such open
// then finds the first one's deny write mark and is refused. Share::None with ReadWrite takes all
// four.
void File::TakeShareMarks(const std::string& operation) {
    const bool writes = access_ == Access::ReadWrite;
    const bool deniesRead = share_ == Share::None;
    const bool deniesWrite = share_ == Share::None || share_ == Share::Read;
    struct Mark {
        bool mine;
        int64_t own;
        int64_t opposite;
    };
    const Mark marks[] = {
        {true, kMarkReadAccess, kMarkDenyRead},
        {writes, kMarkWriteAccess, kMarkDenyWrite},
        {deniesRead, kMarkDenyRead, kMarkReadAccess},
        {deniesWrite, kMarkDenyWrite, kMarkWriteAccess},
    };
    // Every mark first, then every look: of two racing opens the later looker sees the other.
    for (const auto& m : marks) {
        if (!m.mine) continue;
        int error = TakeMark(fd_, m.own);
        if (error == 0) continue;
        // On a file system without such locks the open goes ahead, and sharingEnforced_ records
        // that the share mode has no effect.
        if (IsLockUnsupportedError(error)) {
            sharingEnforced_ = false;
            return;
        }
        Raise(operation, error);
    }
    // Two conflicting opens that race may both be refused here, but they cannot both pass.
    for (const auto& m : marks) {
        if (!m.mine) continue;
        int held = MarkHeldElsewhere(fd_, m.opposite);
        if (held < 0) {
            if (IsLockUnsupportedError(-held)) {
                sharingEnforced_ = false;
                return;
            }
            Raise(operation, -held);
        }
        if (held > 0) throw OsError::SharingViolation(operation, path_);
    }
    sharingEnforced_ = true;
}

// O_TRUNC is left out of the flags because it would empty the file during open, before the share
// marks could refuse it.
void File::Create(const std::string& path) {
    OpenDescriptor("Create", path, O_RDWR | O_CREAT, Access::ReadWrite, Share::None);
    // Emptied only now that no other open holds it.
    if (ftruncate(fd_, 0) != 0) {
        // Saved first, since the close inside Reset may change errno.
        int error = errno;
        Reset();
        throw OsError("Create", path, error);
    }
}

void File::Open(const std::string& path, Access access, Share share) {
    OpenDescriptor("Open", path, access == Access::ReadWrite ? O_RDWR : O_RDONLY, access, share);
}

void File::Close() {
    if (fd_ < 0) return;
    if (registry_) registry_->ReleaseAll(owner_);
    int result = ::close(fd_);
    int error = errno;
    // Cleared before a possible throw, so the destructor does not close the same number again
    // after it may have been given to another file. The path is kept for the error message.
    fd_ = -1;
    sharingEnforced_ = false;
    // After EINTR the descriptor is gone on Linux; nothing was lost that fsync would not report.
    if (result != 0 && error != EINTR) Raise("Close", error);
}

int64_t File::Size() const {
    struct stat st {};
    if (fstat(fd_, &st) != 0) Raise("Size", errno);
    return static_cast<int64_t>(st.st_size);
}

// Growing the file adds zero bytes, shrinking it drops the tail, and the current position does not
// move.
void File::SetSize(int64_t size) {
    if (size < 0) Raise("SetSize", EINVAL);
    int result;
    do {
        result = ftruncate(fd_, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    if (result != 0) Raise("SetSize", errno);
}

// A position past the end is accepted; the file only grows when something is written there.
int64_t File::Seek(int64_t position) {
    if (position < 0) Raise("Seek", EINVAL);
    off_t result = lseek(fd_, static_cast<off_t>(position), SEEK_SET);
    if (result < 0) Raise("Seek", errno);
    return static_cast<int64_t>(result);
}

int64_t File::Position() const {
    off_t result = lseek(fd_, 0, SEEK_CUR);
    if (result < 0) Raise("Position", errno);
    return static_cast<int64_t>(result);
}

// Goes on after short reads, so a result below count means the end of the file was reached. It
// starts at the current position and moves it. An error after some bytes throws, with those bytes
// already in the buffer and the position advanced.
size_t File::Read(void* buffer, size_t count) {
    ++fileCalls.Reads;
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd_, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            Raise("Read", errno);
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// Returns only when all bytes are handed over. A throw may leave the first part written and the
// position moved.
void File::Write(const void* buffer, size_t count) {
    ++fileCalls.Writes;
    const auto* in = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd_, in + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            Raise("Write", errno);
        }
        // Treated as a full disk; otherwise the loop could repeat without progress.
        if (n == 0) Raise("Write", ENOSPC);
        done += static_cast<size_t>(n);
    }
}

// Leaves the current position alone, so it can be mixed with Seek and Read. After a short read it
// goes on behind the bytes it has: 4 of 10 bytes read at 100 make the next call ask for 6 at 104.
size_t File::ReadAt(int64_t position, void* buffer, size_t count) const {
    ++fileCalls.Reads;
    if (position < 0) Raise("Read", EINVAL);
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(position + static_cast<int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR) continue;
            Raise("Read", errno);
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// Like ReadAt it does not use the current position, and like Write it may have stored a first part
// when it throws.
void File::WriteAt(int64_t position, const void* buffer, size_t count) {
    ++fileCalls.Writes;
    if (position < 0) Raise("Write", EINVAL);
    const auto* in = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(fd_, in + done, count - done, static_cast<off_t>(position + static_cast<int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR) continue;
            Raise("Write", errno);
        }
        if (n == 0) Raise("Write", ENOSPC);
        done += static_cast<size_t>(n);
    }
}

// The pieces land one after another from position on, as if they were a single buffer.
void File::WriteAtV(int64_t position, const iovec* pieces, size_t count) {
    ++fileCalls.Writes;
    if (position < 0) Raise("Write", EINVAL);
    if (const int error = WriteAllAt(fd_, pieces, count, position)) Raise("Write", error);
}

// Returns 0 or an errno, since it has no path to build an OsError from. With a count of 0 it makes
// no call.
int WriteAllAt(int fd, const iovec* pieces, size_t count, int64_t position) {
    // Whole pieces go straight from the caller's array; a piece that a short write cut in two
    // goes on from a copy of its entry.
    iovec partial{};
    while (count > 0) {
        // The kernel rejects a longer array, so more pieces than this take several rounds.
        const int batch = static_cast<int>(std::min<size_t>(count, IOV_MAX));
        ssize_t n = ::pwritev(fd, pieces, batch, static_cast<off_t>(position));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;
        position += n;
        size_t left = static_cast<size_t>(n);
        // Drops the pieces written in full. With lengths 4, 6 and 5 and n = 7, the first goes and
        // left is 3, so the second piece still has 3 bytes to write at position + 7.
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (left > 0) {
            partial.iov_base = static_cast<char*>(pieces->iov_base) + left;
            partial.iov_len = pieces->iov_len - left;
            // The rest of the cut piece alone, then the others from the caller's array.
            while (partial.iov_len > 0) {
                ssize_t m = ::pwrite(fd, partial.iov_base, partial.iov_len, static_cast<off_t>(position));
                if (m < 0) {
                    if (errno == EINTR) continue;
                    return errno;
                }
                if (m == 0) return ENOSPC;
                position += m;
                partial.iov_base = static_cast<char*>(partial.iov_base) + m;
                partial.iov_len -= static_cast<size_t>(m);
            }
            // The cut piece is complete now, so the next pwritev starts on a whole entry at the
            // advanced position.
            ++pieces;
            --count;
        }
    }
    return 0;
}

// The write methods only hand bytes to the system; fsync waits until they have been passed on to
// the storage device.
void File::Flush() {
    if (fsync(fd_) != 0) Raise("Flush", errno);
}

// Results are returned rather than thrown, with EBADF for a closed file. The key names the file
// and the owner names this open, so the registry can tell apart several opens of one file within
// the process.
LockResult File::Lock(int64_t position, int64_t length) {
    ++fileCalls.Locks;
    if (fd_ < 0) return {LockStatus::Failed, EBADF};
    if (!registry_) registry_ = ProcessState::Current().SharedByteLocks();
    return LockFileRange(*registry_, fd_, access_ == Access::ReadWrite, key_, owner_, position, length);
}

// Uses the same key and owner as Lock, so the request is made in the name of this open.
LockResult File::Unlock(int64_t position, int64_t length) {
    ++fileCalls.Unlocks;
    if (fd_ < 0) return {LockStatus::Failed, EBADF};
    if (!registry_) return {LockStatus::Refused, 0};  // nothing was ever locked through it
    return UnlockFileRange(*registry_, fd_, key_, owner_, position, length);
}

} // namespace os
