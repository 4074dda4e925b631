/*
 * Takes and gives back byte-range locks in two layers: an in-process table of claimed ranges and
 * non-waiting fcntl calls on the open descriptor. A lock claims its range in the table first, then
 * asks the file system, and withdraws the claim if that call fails. An unlock looks up the exact
 * claim, runs the file system call with the table's mutex held, and drops the claim once the call
 * succeeds. Public table operations first discard records inherited through a fork, which they
 * notice by comparing a stored generation with a process-wide counter.
 */
#include "platform/os/ByteLock.h"

#include "platform/os/File.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace os {

namespace {

std::atomic<uint64_t> g_nextOwner{1};

bool RangeIsValid(int64_t position, int64_t length) {
    // The end is compared by subtraction because position + length could overflow int64_t. A range
    // may end exactly at kShareLockBase: at position kShareLockBase - 1, length 1 passes and
    // length 2 does not. Zero length must stay out, since fcntl reads it as "to the end of the
    // file, however far it grows".
    return position >= 0 && length > 0 && position < kShareLockBase && length <= kShareLockBase - position;
}

// One non-waiting OFD lock call; 0 or the errno.
int OfdSetLock(ByteLockRegistry& registry, int fd, short type, int64_t position, int64_t length) {
    if (registry.InjectLockError) {
        int injected = registry.InjectLockError();
        if (injected != 0) return injected;
    }
    struct flock request {};
    request.l_type = type;
    request.l_whence = SEEK_SET;
    request.l_start = static_cast<off_t>(position);
    request.l_len = static_cast<off_t>(length);
    request.l_pid = 0;  // required for OFD locks
    for (;;) {
        if (fcntl(fd, F_OFD_SETLK, &request) == 0) return 0;
        // A signal can interrupt the call before it has done anything, so EINTR means try again,
        // not a refusal.
        if (errno != EINTR) return errno;
    }
}

} // namespace

std::string LockResult::Text() const {
    switch (status) {
    case LockStatus::Ok:
        return "Granted";
    case LockStatus::Refused:
        return error ? ErrorText(error) : "Refused";
    case LockStatus::Unsupported:
    case LockStatus::Failed:
        break;
    }
    return ErrorText(error);
}

bool IsLockUnsupportedError(int error) {
    return error == EINVAL || error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS;
}

// Relaxed order is enough: the atomic increment alone makes the numbers distinct, and no other
// data is published through it.
uint64_t NewLockOwner() { return g_nextOwner.fetch_add(1, std::memory_order_relaxed); }

namespace {
// Counts forks in this process's line: every lock call compares it, which costs no system call
// (asking for the process id on every lock did).
std::atomic<uint64_t> g_forkGeneration{0};
std::once_flag g_forkHandlerOnce;
void CountFork() { g_forkGeneration.fetch_add(1, std::memory_order_relaxed); }
} // namespace

uint64_t ForkGeneration() {
    // The handler is registered in the child slot, so a fork raises the child's counter and leaves
    // the parent's as it was. Forks before the first call here are not counted; the registry's
    // constructor makes that call, so the handler is in place before a registry can hold claims.
    std::call_once(g_forkHandlerOnce, [] { pthread_atfork(nullptr, nullptr, &CountFork); });
    return g_forkGeneration.load(std::memory_order_relaxed);
}

ByteLockRegistry::ByteLockRegistry() : forkGeneration_(ForkGeneration()) {}

void ByteLockRegistry::ForgetAfterFork() {
    // A forked child inherits a copy of the parent's records, but not the parent's handles'
    // ownership of them: its own handles start with nothing held.
    uint64_t now = g_forkGeneration.load(std::memory_order_relaxed);
    // Only files_ is emptied. A node kept in spare_ is no claim, and its key and value are
    // overwritten before it is used again.
    if (now != forkGeneration_) {
        files_.clear();
        forkGeneration_ = now;
    }
}

bool ByteLockRegistry::Claim(const FileKey& file, uint64_t owner, int64_t position, int64_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    ForgetAfterFork();
    auto& ranges = files_[file];
    const int64_t end = position + length;
    // Ranges of one file never overlap, so checking the two neighbours is enough. With [10, 20)
    // held, a claim of [15, 18) fails on the previous range (20 > 15), while [5, 10) passes
    // because ends are exclusive. A refusal implies an existing range, so files_[file] leaves no
    // empty entry behind.
    auto next = ranges.lower_bound(position);
    if (next != ranges.end() && next->first < end) return false;
    if (next != ranges.begin() && std::prev(next)->second.end > position) return false;
    if (spare_ && !AllocatesEachRange) {
        // A node outside its map has a writable key, so it can be re-keyed without allocating. The
        // checks above rule out an equal key, so the insert succeeds and the move leaves spare_
        // empty.
        spare_.key() = position;
        spare_.mapped() = Range{end, owner};
        ranges.insert(next, std::move(spare_));
    } else {
        ranges.emplace_hint(next, position, Range{end, owner});
    }
    return true;
}

bool ByteLockRegistry::FindClaim(const FileKey& file, uint64_t owner, int64_t position, int64_t length,
                                 Files::iterator& f, Ranges::iterator& r) {
    f = files_.find(file);
    if (f == files_.end()) return false;
    r = f->second.find(position);
    // Start, end and owner must all match: with [10, 20) claimed, releasing position 10, length 5
    // finds nothing, as 15 is not 20.
    return r != f->second.end() && r->second.owner == owner && r->second.end == position + length;
}

void ByteLockRegistry::Forget(Files::iterator f, Ranges::iterator r) {
    // At most one node is kept; while spare_ is full, further released ranges are freed.
    if (spare_ || AllocatesEachRange) f->second.erase(r);
    else spare_ = f->second.extract(r);
    if (f->second.empty()) files_.erase(f);
}

bool ByteLockRegistry::Release(const FileKey& file, uint64_t owner, int64_t position, int64_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    ForgetAfterFork();
    Files::iterator f;
    Ranges::iterator r;
    if (!FindClaim(file, owner, position, length, f, r)) return false;
    Forget(f, r);
    return true;
}

int ByteLockRegistry::ReleaseAfter(const FileKey& file, uint64_t owner, int64_t position, int64_t length,
                                   int (*unlock)(void*), void* context) {
    std::lock_guard<std::mutex> guard(lock_);
    ForgetAfterFork();
    Files::iterator f;
    Ranges::iterator r;
    if (!FindClaim(file, owner, position, length, f, r)) return -1;
    // Returning here leaves the claim in place, so the table still matches a lock that was not
    // given back.
    if (const int error = unlock(context)) return error;
    Forget(f, r);
    return 0;
}

// Clears records only and makes no unlock call.
void ByteLockRegistry::ReleaseAll(uint64_t owner) {
    std::lock_guard<std::mutex> guard(lock_);
    ForgetAfterFork();
    for (auto f = files_.begin(); f != files_.end();) {
        auto& ranges = f->second;
        for (auto r = ranges.begin(); r != ranges.end();) r = r->second.owner == owner ? ranges.erase(r) : std::next(r);
        f = ranges.empty() ? files_.erase(f) : std::next(f);
    }
}

size_t ByteLockRegistry::Count() {
    std::lock_guard<std::mutex> guard(lock_);
    ForgetAfterFork();
    size_t n = 0;
    for (const auto& f : files_) n += f.second.size();
    return n;
}

LockResult LockFileRange(ByteLockRegistry& registry, int fd, bool writable, const FileKey& file,
                         uint64_t owner, int64_t position, int64_t length) {
    if (fd < 0) return {LockStatus::Failed, EBADF};
    if (!RangeIsValid(position, length)) return {LockStatus::Failed, EINVAL};
    // The registry first: it refuses a byte that this process holds through any handle,
    // which the OFD lock would grant again to its own open file.
    if (!registry.Claim(file, owner, position, length)) return {LockStatus::Refused, 0};
    int error = OfdSetLock(registry, fd, writable ? F_WRLCK : F_RDLCK, position, length);
    if (error == 0) return {LockStatus::Ok, 0};
    registry.Release(file, owner, position, length);
    // Both errno values report a conflicting lock held through another open file. The error is set
    // to 0 so that Text() gives "Refused" and not a system message.
    if (error == EAGAIN || error == EACCES) return {LockStatus::Refused, 0};
    if (IsLockUnsupportedError(error)) return {LockStatus::Unsupported, error};
    return {LockStatus::Failed, error};
}

LockResult UnlockFileRange(ByteLockRegistry& registry, int fd, const FileKey& file, uint64_t owner,
                           int64_t position, int64_t length) {
    if (fd < 0) return {LockStatus::Failed, EBADF};
    if (!RangeIsValid(position, length)) return {LockStatus::Failed, EINVAL};
    // An OFD unlock of a range not held succeeds silently; the registry knows better. The claim
    // is checked and forgotten in one search, around the unlock.
    struct Unlock {
        ByteLockRegistry& registry;
        int fd;
        int64_t position, length;
    } unlock{registry, fd, position, length};
    // The lambda captures nothing, so it converts to a plain function pointer; its arguments
    // travel through `unlock`, which outlives the call.
    const int error = registry.ReleaseAfter(
        file, owner, position, length,
        [](void* context) {
            const Unlock& u = *static_cast<const Unlock*>(context);
            return OfdSetLock(u.registry, u.fd, F_UNLCK, u.position, u.length);
        },
        &unlock);
    // Errno values are positive, so -1 can only mean that no such claim was found and no file
    // system call was made.
    if (error < 0) return {LockStatus::Refused, 0};
    if (error != 0) return {IsLockUnsupportedError(error) ? LockStatus::Unsupported : LockStatus::Failed, error};
    return {LockStatus::Ok, 0};
}

} // namespace os
