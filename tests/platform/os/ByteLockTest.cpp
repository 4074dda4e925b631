/*
 * Exercises byte-range locks and share modes on real files, through several handles in this
 * process and from child processes that open the file for themselves. A child's answer travels
 * back as one small number, which the parent compares with what it expects. The lock registry
 * belongs to the whole process, so tests that compare its count with a fixed number need every
 * earlier handle to be closed. Later tests inject system errors into that registry, walk a table
 * of share modes, and check a long random run against a simple model of the held ranges.
 */
#include "platform/os/ByteLock.h"
#include "platform/os/File.h"
#include "platform/os/ProcessState.h"

#include "platform/os/OsTestSupport.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using os::Access;
using os::File;
using os::LockStatus;
using os::Share;
using ostest::ChildProcess;
using ostest::InChild;

// Result bytes of the children.
constexpr uint8_t kGranted = 1;
// The values 1 to 4 answer a lock attempt and 5 to 7 an open. They stay below 10 because the
// random run turns each one into a single digit by adding it to '0'.
constexpr uint8_t kRefused = 2;
constexpr uint8_t kUnsupported = 3;
constexpr uint8_t kFailed = 4;
constexpr uint8_t kOpened = 5;
constexpr uint8_t kSharingViolation = 6;
constexpr uint8_t kOtherError = 7;

uint8_t Code(const os::LockResult& r) {
    switch (r.status) {
    case LockStatus::Ok:
        return kGranted;
    case LockStatus::Refused:
        return kRefused;
    case LockStatus::Unsupported:
        return kUnsupported;
    case LockStatus::Failed:
        break;
    }
    return kFailed;
}

class ByteLockTest : public ::testing::Test {
protected:
    // The handle that creates the file holds it alone, so it has to be gone before a test opens
    // the path. It is a local here, and its destructor closes it when SetUp returns.
    void SetUp() override {
        path_ = folder_.File("data.kvx");
        File f;
        f.Create(path_);
        std::string bytes(4096, 'x');
        f.WriteAt(0, bytes.data(), bytes.size());
    }

    // Opens the file shared for reading and writing, as a multi-user open does.
    static File OpenShared(const std::string& path, Access access = Access::ReadWrite) {
        File f;
        f.Open(path, access, Share::ReadWrite);
        return f;
    }

    // In a child process: opens the file shared, tries to lock the range, reports the answer.
    int LockFromAnotherProcess(int64_t position, int64_t length = 1, Access access = Access::ReadWrite) {
        // Naming path_ inside the lambda would capture the fixture pointer instead of the string,
        // so a local copy is what gets captured.
        std::string path = path_;
        // The temporary File lives until the return expression is complete, so the lock is tried
        // on an open handle and is dropped straight afterwards. A granted probe therefore leaves
        // nothing held, and the same byte can be probed again.
        return InChild([=] { return Code(OpenShared(path, access).Lock(position, length)); });
    }

    ostest::TempFolder folder_;
    std::string path_;
};

TEST_F(ByteLockTest, AByteHeldByAnotherProcessIsRefusedUntilThatProcessDies) {
    std::string path = path_;
    ChildProcess holder([path] {
        // Lives on in the child until it is killed; leaked on purpose.
        auto* f = new File(OpenShared(path));
        return Code(f->Lock(360));
    });
    // Reading the child's answer first makes sure that its lock is in place before this process
    // tries the same byte.
    ASSERT_EQ(holder.Result(), kGranted);

    File mine = OpenShared(path_);
    EXPECT_EQ(mine.Lock(360).status, LockStatus::Refused);       // at once, no waiting
    // Covers bytes 350 to 369, so 360 lies inside it.
    EXPECT_EQ(mine.Lock(350, 20).status, LockStatus::Refused);   // a range over the byte
    EXPECT_TRUE(mine.Lock(361));                                  // its neighbour is free
    // The one entry is byte 361. The child's lock on 360 is not counted, as it was taken in
    // another process.
    EXPECT_EQ(os::ProcessState::Current().ByteLocks().Count(), 1u);  // the refusals left nothing behind

    holder.Kill();  // SIGKILL: no unlock, no close
    EXPECT_TRUE(mine.Lock(360));  // the first try succeeds
}

TEST_F(ByteLockTest, ASecondLockInTheSameProcessIsRefusedThroughAnyHandle) {
    File a = OpenShared(path_);
    File b = OpenShared(path_);
    // Another name of the same file is the same file.
    std::string link = folder_.File("link.kvx");
    // The link gives the file a second path, so a check that went by path alone would let c lock a
    // byte that a holds.
    ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);
    File c = OpenShared(link);

    ASSERT_TRUE(a.Lock(5));
    EXPECT_EQ(a.Lock(5).status, LockStatus::Refused);  // the very handle that holds it
    EXPECT_EQ(b.Lock(5).status, LockStatus::Refused);
    EXPECT_EQ(c.Lock(5).status, LockStatus::Refused);
    // Bytes 4 and 5, of which only 5 is held; a single shared byte is enough for a refusal.
    EXPECT_EQ(b.Lock(4, 2).status, LockStatus::Refused);  // overlapping ranges
    EXPECT_EQ(b.Lock(0, 100).status, LockStatus::Refused);
    EXPECT_TRUE(b.Lock(6));
    EXPECT_TRUE(b.Lock(0, 5));  // ends just before the held byte

    // A second process sees the same: every one of those bytes is held.
    EXPECT_EQ(LockFromAnotherProcess(5), kRefused);
    // By now a holds byte 5 and b holds 0 to 4 and 6, which makes 7 the first free byte.
    EXPECT_EQ(LockFromAnotherProcess(0), kRefused);
    EXPECT_EQ(LockFromAnotherProcess(7), kGranted);

    ASSERT_TRUE(a.Unlock(5));
    // c came in through the link and still gets the byte that a has given up.
    EXPECT_TRUE(c.Lock(5));
}

TEST_F(ByteLockTest, UnlockingARangeNotHeldFails) {
    File a = OpenShared(path_);
    File b = OpenShared(path_);
    EXPECT_EQ(a.Unlock(9).status, LockStatus::Refused);  // never locked

    ASSERT_TRUE(a.Lock(9));
    EXPECT_EQ(b.Unlock(9).status, LockStatus::Refused);  // held by another handle
    EXPECT_EQ(b.Lock(9).status, LockStatus::Refused);    // and still held

    // Holds bytes 20 to 29. An unlock has to name the exact position and length of a held range,
    // so neither 20+1 nor 20+11 releases any part of it.
    ASSERT_TRUE(a.Lock(20, 10));
    EXPECT_EQ(a.Unlock(20).status, LockStatus::Refused);      // a part of a range
    EXPECT_EQ(a.Unlock(20, 11).status, LockStatus::Refused);  // more than the range
    EXPECT_TRUE(a.Unlock(20, 10));
    EXPECT_EQ(a.Unlock(20, 10).status, LockStatus::Refused);  // twice

    EXPECT_TRUE(a.Unlock(9));
    // Asking from another process shows that the system's lock is gone too, not only this
    // process's record of it.
    EXPECT_EQ(LockFromAnotherProcess(9), kGranted);
    EXPECT_EQ(LockFromAnotherProcess(20, 10), kGranted);
}

// Classic POSIX record locks vanish when a process closes any descriptor of the file, even one
// that never locked anything. This test makes sure that the locks taken here outlive such a close.
TEST_F(ByteLockTest, ClosingAnUnrelatedDescriptorKeepsEveryLock) {
    File a = OpenShared(path_);
    ASSERT_TRUE(a.Lock(7));
    ASSERT_TRUE(a.Lock(100, 50));

    // What a trial open does: a plain descriptor and another handle, opened and closed.
    int fd = ::open(path_.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ::close(fd);
    File trial = OpenShared(path_);
    trial.Close();

    EXPECT_EQ(LockFromAnotherProcess(7), kRefused);
    // Byte 120 lies inside the range 100 to 149.
    EXPECT_EQ(LockFromAnotherProcess(120), kRefused);
    File b = OpenShared(path_);
    EXPECT_EQ(b.Lock(7).status, LockStatus::Refused);

    // The locks end with their own handle.
    a.Close();
    EXPECT_EQ(LockFromAnotherProcess(7), kGranted);
    EXPECT_EQ(LockFromAnotherProcess(100, 50), kGranted);
    EXPECT_TRUE(b.Lock(7));
    // What is left is b's lock on byte 7. The ranges of a went with its handle, and the locks
    // granted to children were never in this registry.
    EXPECT_EQ(os::ProcessState::Current().ByteLocks().Count(), 1u);
}

TEST_F(ByteLockTest, AMovedHandleKeepsItsLocks) {
    File a = OpenShared(path_);
    ASSERT_TRUE(a.Lock(11));
    File moved = std::move(a);
    // Reading the moved-from handle is intended: it has to report itself closed.
    EXPECT_FALSE(a.IsOpen());
    EXPECT_EQ(moved.Lock(11).status, LockStatus::Refused);
    // Only the holding handle can unlock a range, so this success shows that ownership moved along
    // with the handle.
    EXPECT_TRUE(moved.Unlock(11));
}

TEST_F(ByteLockTest, PositionsAbove4GiBAreTheirOwnBytes) {
    File a = OpenShared(path_);
    File b = OpenShared(path_);
    // This is 4294967312, or 0x100000010, whose low 32 bits are 16. If the position were cut to 32
    // bits anywhere on the way, the two locks below would collide. Both may be taken freely as far
    // as the file size goes, since a lock may lie beyond the end of the file.
    const int64_t high = (int64_t{1} << 32) + 16;
    ASSERT_TRUE(a.Lock(high));
    EXPECT_TRUE(b.Lock(16));  // the same low 32 bits, another byte
    EXPECT_EQ(b.Lock(high).status, LockStatus::Refused);
    EXPECT_EQ(LockFromAnotherProcess(high), kRefused);
    EXPECT_EQ(LockFromAnotherProcess(16), kRefused);
}

TEST_F(ByteLockTest, ReadOnlyHandlesLockToo) {
    // An fcntl write lock asks for a descriptor that is open for writing, which makes a handle
    // opened with Access::Read a case of its own. Its lock still has to shut out itself, other
    // handles and other processes.
    File reader = OpenShared(path_, Access::Read);
    ASSERT_TRUE(reader.Lock(40));
    EXPECT_EQ(reader.Lock(40).status, LockStatus::Refused);
    EXPECT_EQ(OpenShared(path_).Lock(40).status, LockStatus::Refused);
    EXPECT_EQ(LockFromAnotherProcess(40), kRefused);  // a writer is kept out

    File writer = OpenShared(path_);
    ASSERT_TRUE(writer.Lock(41));
    // The other direction: a reader in another process is refused a byte that a writer holds.
    EXPECT_EQ(LockFromAnotherProcess(41, 1, Access::Read), kRefused);
}

TEST_F(ByteLockTest, BadRangesFail) {
    File a = OpenShared(path_);
    // The cases are a negative position, an empty range, a negative length, a range at
    // kShareLockBase, one whose second byte reaches it, and one whose end overflows int64_t.
    // Positions from kShareLockBase on are not for callers, so the last usable byte is the one
    // just before it.
    const struct {
        int64_t position;
        int64_t length;
    } cases[] = {{-1, 1}, {0, 0}, {5, -1}, {os::kShareLockBase, 1}, {os::kShareLockBase - 1, 2}, {INT64_MAX, 1}};
    for (const auto& c : cases) {
        auto r = a.Lock(c.position, c.length);
        EXPECT_EQ(r.status, LockStatus::Failed) << c.position << "+" << c.length;
        EXPECT_EQ(r.error, EINVAL);
    }
    EXPECT_EQ(os::ProcessState::Current().ByteLocks().Count(), 0u);
    File closed;
    EXPECT_EQ(closed.Lock(0).status, LockStatus::Failed);
}

TEST_F(ByteLockTest, AFileSystemWithoutByteLocksIsReportedAsSuch) {
    File a = OpenShared(path_);
    auto& registry = os::ProcessState::Current().ByteLocks();
    // The registry outlives the test, so an error left injected would reach the tests that follow.
    // The destructor clears it on every way out, an exception included, and because it is declared
    // after the handle it runs before that handle closes.
    struct ClearInjection {
        os::ByteLockRegistry& registry;
        ~ClearInjection() { registry.InjectLockError = nullptr; }
    } clear{registry};
    // EINVAL from the system counts as Unsupported, whereas the same number for a bad range comes
    // with Failed. Callers have to look at the status and not at the error number alone.
    for (int error : {EINVAL, ENOLCK, EOPNOTSUPP, ENOSYS}) {
        registry.InjectLockError = [error] { return error; };
        auto r = a.Lock(360);
        EXPECT_EQ(r.status, LockStatus::Unsupported) << error;
        EXPECT_EQ(r.error, error);
        EXPECT_FALSE(r.Text().empty());
    }
    // A holder's answer stays a plain refusal, and an I/O error a failure.
    registry.InjectLockError = [] { return EAGAIN; };
    EXPECT_EQ(a.Lock(360).status, LockStatus::Refused);
    registry.InjectLockError = [] { return EIO; };
    EXPECT_EQ(a.Lock(360).status, LockStatus::Failed);
    EXPECT_EQ(registry.Count(), 0u);  // nothing is counted as held

    registry.InjectLockError = nullptr;
    EXPECT_TRUE(a.Lock(360));
    registry.InjectLockError = [] { return ENOLCK; };
    // An unlock that the system turns down leaves the range held, which is why the same unlock
    // succeeds once the injected error is gone.
    EXPECT_EQ(a.Unlock(360).status, LockStatus::Unsupported);
    registry.InjectLockError = nullptr;
    EXPECT_TRUE(a.Unlock(360));
}

// ---------------------------------------------------------------------------------------------
// Share modes.

struct OpenMode {
    Access access;
    Share share;
};

// An exception cannot cross to the parent process, so it is caught in the child and reduced to a
// result byte. The handle closes as the lambda returns, so an admitted open does not disturb later
// ones.
int OpenFromAnotherProcess(const std::string& path, OpenMode mode) {
    return InChild([=]() -> uint8_t {
        try {
            File f;
            f.Open(path, mode.access, mode.share);
            return kOpened;
        } catch (const os::OsError& e) {
            return e.IsSharingViolation() ? kSharingViolation : kOtherError;
        }
    });
}

TEST_F(ByteLockTest, ShareModesFollowTheirTable) {
    const OpenMode rwExclusive{Access::ReadWrite, Share::None};
    const OpenMode rExclusive{Access::Read, Share::None};
    const OpenMode rwShared{Access::ReadWrite, Share::ReadWrite};
    const OpenMode rShared{Access::Read, Share::ReadWrite};
    const OpenMode rwDenyWrite{Access::ReadWrite, Share::Read};
    const OpenMode rDenyWrite{Access::Read, Share::Read};
    // A second open is admitted only if each side's share mode allows the other side's access.
    // With rwDenyWrite first and rDenyWrite second, the first allows the second to read, but the
    // second does not allow the first to write, so it is refused. Order does not matter, which is
    // why several pairs appear both ways round.
    const struct {
        OpenMode first;
        OpenMode second;
        bool admitted;
    } cases[] = {
        {rwExclusive, rShared, false},    {rwExclusive, rwExclusive, false}, {rShared, rwExclusive, false},
        {rExclusive, rShared, false},     {rShared, rExclusive, false},      {rwShared, rwShared, true},
        {rShared, rShared, true},         {rShared, rwShared, true},         {rDenyWrite, rDenyWrite, true},
        {rDenyWrite, rShared, true},      {rDenyWrite, rwShared, false},     {rwShared, rDenyWrite, false},
        {rwDenyWrite, rShared, true},     {rwDenyWrite, rDenyWrite, false},  {rwDenyWrite, rwShared, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        File first;
        first.Open(path_, c.first.access, c.first.share);
        // Stops here if share modes are not enforced on this file, as the answers below would then
        // say nothing about the table.
        ASSERT_TRUE(first.SharingEnforced());
        // In this process through a second handle, and from another process.
        File second;
        bool admitted = true;
        try {
            second.Open(path_, c.second.access, c.second.share);
        } catch (const os::OsError& e) {
            EXPECT_TRUE(e.IsSharingViolation()) << e.what();
            admitted = false;
        }
        EXPECT_EQ(admitted, c.admitted) << "case " << i << " in this process";
        // Closed so that the child meets the first handle alone and not this one as well.
        second.Close();
        EXPECT_EQ(OpenFromAnotherProcess(path_, c.second), c.admitted ? kOpened : kSharingViolation)
            << "case " << i << " from another process";
    }
}

TEST_F(ByteLockTest, AnExclusiveOpenEndsWithItsHandleOrProcess) {
    const OpenMode shared{Access::ReadWrite, Share::ReadWrite};
    {
        File exclusive;
        exclusive.Open(path_, Access::ReadWrite, Share::None);
        EXPECT_EQ(OpenFromAnotherProcess(path_, shared), kSharingViolation);
        File other;
        EXPECT_THROW(other.Open(path_, Access::ReadWrite, Share::ReadWrite), os::OsError);
        EXPECT_FALSE(other.IsOpen());
    }
    // The exclusive handle went out of scope with the block, and that alone frees the file.
    EXPECT_EQ(OpenFromAnotherProcess(path_, shared), kOpened);

    std::string path = path_;
    ChildProcess holder([path] {
        auto* f = new File;  // held until the child is killed
        f->Open(path, Access::ReadWrite, Share::None);
        return kOpened;
    });
    ASSERT_EQ(holder.Result(), kOpened);
    File mine;
    // A try block is used instead of EXPECT_THROW because the exception's kind and path are
    // checked too.
    try {
        mine.Open(path_, Access::Read, Share::ReadWrite);
        ADD_FAILURE() << "opened a file that another process holds exclusively";
    } catch (const os::OsError& e) {
        EXPECT_TRUE(e.IsSharingViolation());
        EXPECT_EQ(e.Path(), path_);
    }
    holder.Kill();
    // The same File object is used again, so a refused open must leave it fit for another try.
    mine.Open(path_, Access::Read, Share::ReadWrite);
    EXPECT_TRUE(mine.IsOpen());
}

TEST_F(ByteLockTest, CreateLeavesAFileThatAnotherOpenHoldsAlone) {
    File shared = OpenShared(path_);
    File created;
    try {
        created.Create(path_);
        ADD_FAILURE() << "created over an open file";
    } catch (const os::OsError& e) {
        EXPECT_TRUE(e.IsSharingViolation());
    }
    // Creating a file empties it, so the sharing check has to come before the truncation;
    // otherwise a refused Create would already have destroyed the data of the open file.
    EXPECT_EQ(shared.Size(), 4096);  // not emptied
    shared.Close();
    created.Create(path_);
    EXPECT_EQ(created.Size(), 0);
    // Even a reader that shares everything is refused while the creating handle is open.
    EXPECT_EQ(OpenFromAnotherProcess(path_, {Access::Read, Share::ReadWrite}), kSharingViolation);
}

// A random run of locks, unlocks and closes through several handles of two files, beside another
// process that holds bytes of the first: every answer is the one the held ranges call for, and
// the same whether or not the registry keeps a released range's record for the next claim.
TEST_F(ByteLockTest, ARandomRunGivesTheSameAnswersWithOrWithoutKeptRecords) {
    const std::string other = folder_.File("other.kvx");
    {
        File f;
        f.Create(other);
    }
    std::string path = path_;
    ChildProcess holder([path] {
        // Lives on in the child until it is killed; leaked on purpose.
        auto* f = new File(OpenShared(path));
        return static_cast<uint8_t>(f->Lock(40) && f->Lock(41, 3) ? kGranted : kRefused);
    });
    ASSERT_EQ(holder.Result(), kGranted);
    // The child holds bytes 40 to 43 of file 0. Ends are exclusive: 39+1 ends at 40 and is free,
    // while 39+2 touches byte 40 and is refused.
    auto heldElsewhere = [](int file, int64_t position, int64_t end) { return file == 0 && position < 44 && end > 40; };

    // The model of one held range, stored in a map under its first byte. The end is exclusive, and
    // the handle is needed because only the holder may unlock.
    struct Held {
        int64_t end;
        int handle;
    };
    // One answer a step: "L", "U" or "C" (close), the handle, the range, the status and the
    // number of ranges the registry holds after it.
    auto play = [&](bool allocates) {
        const bool saved = os::ByteLockRegistry::AllocatesEachRange;
        os::ByteLockRegistry::AllocatesEachRange = allocates;
        os::ByteLockRegistry& registry = os::ProcessState::Current().ByteLocks();
        // Counts are taken relative to this value, so both runs write comparable numbers whatever
        // the registry held before.
        const size_t before = registry.Count();
        // Handles 0 to 2 open the first file, 3 the second.
        const std::array<int, 4> fileOf{0, 0, 0, 1};
        std::array<File, 4> handles;
        auto open = [&](int h) { handles[h] = OpenShared(fileOf[h] == 0 ? path_ : other); };
        for (int h = 0; h < 4; ++h) open(h);
        std::array<std::map<int64_t, Held>, 2> held;
        size_t heldCount = 0;
        // The fixed seed gives both runs the same steps. Some draws depend on the ranges held so
        // far, so once two answers differ the runs drift apart, and the transcripts show it.
        std::mt19937 rng(17);
        std::vector<std::string> transcript;
        for (int step = 0; step < 3000; ++step) {
            const int h = static_cast<int>(rng() % 4);
            const int file = fileOf[h];
            auto& ranges = held[file];
            // Of the 20 values, 0 closes the handle, 1 to 10 lock, 11 to 16 unlock a range the
            // handle holds if there is one, and 17 to 19 unlock the random range as drawn.
            const uint32_t what = rng() % 20;
            int64_t position = static_cast<int64_t>(rng() % 64);
            int64_t length = 1 + static_cast<int64_t>(rng() % 4);
            std::string line;
            if (what == 0) {
                handles[h].Close();
                // Closing a handle releases its own ranges only; those of other handles on the
                // same file stay in the model.
                for (auto r = ranges.begin(); r != ranges.end();)
                    r = r->second.handle == h ? (--heldCount, ranges.erase(r)) : std::next(r);
                open(h);
                line = "C" + std::to_string(h);
            } else if (what < 11) {
                const int64_t end = position + length;
                // Held ranges never overlap, so only the two neighbours matter: the next must
                // start at or after the end, and the previous must end by the position. With 10 to
                // 12 held, a request for 12+2 finds no next range, but the previous one ends at
                // 13, past 12, so it is not free.
                auto next = ranges.lower_bound(position);
                const bool free = (next == ranges.end() || next->first >= end) &&
                                  (next == ranges.begin() || std::prev(next)->second.end <= position) &&
                                  !heldElsewhere(file, position, end);
                const os::LockResult r = handles[h].Lock(position, length);
                EXPECT_EQ(r.status, free ? LockStatus::Ok : LockStatus::Refused) << "step " << step;
                // The model follows the actual answer rather than the predicted one, so one wrong
                // answer does not make every later step fail as well.
                if (r) {
                    ranges.emplace(position, Held{end, h});
                    ++heldCount;
                }
                line = "L" + std::to_string(h) + " " + std::to_string(position) + "+" + std::to_string(length) + " " +
                       std::to_string(Code(r));
            } else {
                // Mostly a range the handle holds, else any.
                std::vector<std::pair<int64_t, int64_t>> own;
                for (const auto& [at, range] : ranges)
                    if (range.handle == h) own.emplace_back(at, range.end - at);
                // A range drawn blindly would seldom match a held one exactly, so without this
                // step few unlocks would succeed.
                if (what < 17 && !own.empty()) std::tie(position, length) = own[rng() % own.size()];
                auto found = ranges.find(position);
                const bool holds =
                    found != ranges.end() && found->second.handle == h && found->second.end == position + length;
                const os::LockResult r = handles[h].Unlock(position, length);
                EXPECT_EQ(r.status, holds ? LockStatus::Ok : LockStatus::Refused) << "step " << step;
                if (r) {
                    ranges.erase(position);
                    --heldCount;
                }
                line = "U" + std::to_string(h) + " " + std::to_string(position) + "+" + std::to_string(length) + " " +
                       std::to_string(Code(r));
            }
            EXPECT_EQ(registry.Count(), before + heldCount) << "step " << step;
            transcript.push_back(line + " " + std::to_string(registry.Count() - before));
        }
        // What another process finds held at the end is what the run left held.
        std::string seen;
        // Positions go up to 63 and lengths up to 4, so byte 66 is the last a run can lock, and 68
        // probes cover them all. Each adds '1' for granted or '2' for refused. The handles are
        // still open at this point and close only when play returns.
        for (int64_t at = 0; at < 68; ++at) {
            std::string p = path_;
            seen += static_cast<char>('0' + InChild([=] { return Code(OpenShared(p).Lock(at)); }));
        }
        transcript.push_back(seen);
        os::ByteLockRegistry::AllocatesEachRange = saved;
        return transcript;
    };
    const std::vector<std::string> kept = play(false);
    const std::vector<std::string> allocated = play(true);
    ASSERT_EQ(kept.size(), allocated.size());
    // Entries 0 to 2999 are the steps and entry 3000 is the final scan. The comparison stops at
    // the first difference, since whatever follows may differ only because of it.
    for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], allocated[i]) << "step " << i;
}

} // namespace
