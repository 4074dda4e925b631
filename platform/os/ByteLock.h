#pragma once
// Byte-range locks with the semantics the engine was designed for (the Windows LockFile rules):
//  - a locked byte is refused to every other lock attempt, through another handle of this or
//    another process and through the very handle that holds it;
//  - a refused lock returns at once, it never waits;
//  - unlocking a range that this handle does not hold fails;
//  - locks end when their handle is closed or their process ends.
//
// Built from Linux open-file-description locks (F_OFD_SETLK), which belong to one open file and
// die with it (never classic F_SETLK, whose locks any close of the file in the process drops,
// and never flock, which network file systems turn into whole-file locks), plus a process-wide
// registry keyed by (device, inode, range): an OFD lock does not refuse its own open file, the
// registry does.
//
// A handle opened read-only takes shared (F_RDLCK) locks, as F_WRLCK needs a writable
// descriptor: the registry still refuses a second lock inside the process, but two read-only
// processes may hold the same byte together. Readers never write, so nothing is lost.
//
// A child made by fork starts with an empty registry, but shares its parent's open file
// descriptions (and with them their locks) for the descriptors it inherited.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace os {

// Identity of a file: two paths that name one file give one key.
struct FileKey {
    dev_t device = 0;
    ino_t inode = 0;
    friend auto operator<=>(const FileKey&, const FileKey&) = default;
};

// The first byte of the range kept for the share-mode locks (see File). Byte locks must end
// before it; nothing that the engine stores comes near it.
inline constexpr int64_t kShareLockBase = 0x7FFFFFFF00000000;

enum class LockStatus : uint8_t {
    Ok,           // locked, or unlocked
    Refused,      // lock: another holder has a byte of the range; unlock: this handle holds no such range
    Unsupported,  // the file system refuses byte-range locks (EINVAL, ENOLCK, EOPNOTSUPP, ENOSYS)
    Failed,       // any other failure (a closed handle, a range outside 0 .. kShareLockBase)
};

struct LockResult {
    LockStatus status = LockStatus::Ok;
    int error = 0;  // errno of the failed call; 0 for Ok and for a refusal by a holder

    explicit operator bool() const { return status == LockStatus::Ok; }
    bool Refused() const { return status == LockStatus::Refused; }
    bool Unsupported() const { return status == LockStatus::Unsupported; }
    // "Granted", "Refused", or the errno text of an unsupported or failed call.
    std::string Text() const;
};

// True for the errno values with which a file system says that it has no byte-range locks.
bool IsLockUnsupportedError(int error);

// The process-wide record of the ranges that this process's handles hold. It is owned by
// os::ProcessState (ProcessState::ByteLocks()); File uses it, nothing else needs to.
class ByteLockRegistry {
public:
    ByteLockRegistry();
    ByteLockRegistry(const ByteLockRegistry&) = delete;
    ByteLockRegistry& operator=(const ByteLockRegistry&) = delete;

    // Records [position, position + length) of the file as held by `owner`; false when any of
    // its bytes is already held, whoever holds it.
    bool Claim(const FileKey& file, uint64_t owner, int64_t position, int64_t length);
    // Forgets exactly a range that `owner` claimed; false when it has no such claim.
    bool Release(const FileKey& file, uint64_t owner, int64_t position, int64_t length);
    // Forgets every range of `owner` (its handle is closing).
    void ReleaseAll(uint64_t owner);
    // Forgets exactly a range that `owner` claimed once `unlock(context)` has given it back to
    // the file system, in one search: `unlock` runs with the registry held, so that no claim of
    // the range comes between. Returns `unlock`'s errno (the range stays claimed unless it is 0),
    // or -1, without calling it, when `owner` has no such claim.
    int ReleaseAfter(const FileKey& file, uint64_t owner, int64_t position, int64_t length, int (*unlock)(void*),
                     void* context);
    // Number of ranges held in the process.
    size_t Count();

    // Fault injection for tests: when set and it returns an errno other than 0, a byte-lock
    // call of the file system fails with that errno instead of being made. An unlock's call runs
    // with the registry held (see ReleaseAfter): it must not use the registry.
    std::function<int()> InjectLockError;

    // Test-only switch: every claim allocates the record of its range and every release frees
    // it, as they always did (the registry otherwise keeps the record of a range released for
    // the next claim, so that a byte locked and unlocked at every commit allocates nothing).
    static inline bool AllocatesEachRange = false;

private:
    struct Range {
        int64_t end;
        uint64_t owner;
    };
    using Ranges = std::map<int64_t, Range>;
    using Files = std::map<FileKey, Ranges>;
    void ForgetAfterFork();  // under the lock
    // Finds the claim of exactly this range by `owner` (false when there is none), and forgets
    // one found; both under the lock.
    bool FindClaim(const FileKey& file, uint64_t owner, int64_t position, int64_t length, Files::iterator& f,
                   Ranges::iterator& r);
    void Forget(Files::iterator f, Ranges::iterator r);

    std::mutex lock_;
    // The fork generation the records belong to (a child starts a new one).
    uint64_t forkGeneration_;
    Files files_;
    // The record of a range released, kept for the next claim (empty when none is kept).
    Ranges::node_type spare_;
};

// A new owner identity for a handle, unique in the process.
uint64_t NewLockOwner();

// How many forks lie between the first process that asked and this one: a state noted with the
// count it was made under is a parent's where the count now differs (a forked child inherits a
// copy of what its parent held, not the holding). Costs no system call.
uint64_t ForkGeneration();

// The byte-lock operations on an open descriptor; File wraps them. `writable` says whether the
// descriptor was opened for writing (exclusive locks) or not (shared locks).
LockResult LockFileRange(ByteLockRegistry& registry, int fd, bool writable, const FileKey& file,
                         uint64_t owner, int64_t position, int64_t length);
LockResult UnlockFileRange(ByteLockRegistry& registry, int fd, const FileKey& file, uint64_t owner,
                           int64_t position, int64_t length);

} // namespace os
