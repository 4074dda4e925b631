// The database file: positioned reads, the header search, byte locks between handles and
// processes, the bounded lock wait, and file systems without byte locks.
#include "FileTestSupport.h"

#include <cerrno>
#include <cstring>

using namespace filetest;

namespace {

class DatabaseFileTest : public FileTest {};

// Builds only the 18 bytes the header search matches on: the 16 signature bytes, then the header
// size 76 as a 16-bit number. No complete header follows, so a hit proves nothing beyond these
// bytes was needed.
std::vector<uint8_t> HeaderProbe() {
    std::vector<uint8_t> h(18);
    std::memcpy(h.data(), "KVEXADATASTORE01", 16);
    kvxle::PutU16(&h[16], 76);
    return h;
}

// Opening the stream truncates an older file, so a loop can reuse one name, and the stream closes
// on return, before a test opens the file.
void MakeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(DatabaseFileTest, ReadPastTheEndSucceedsAndZeroFillsTheTail) {
    MakeFile(Path("f"), std::vector<uint8_t>(100, 0xAB));
    TKVXDatabaseFile file;
    file.OpenFile(Path("f"), 1, 1);
    uint8_t buf[40];
    std::memset(buf, 0x55, sizeof buf);
    // The read covers offsets 90 to 129 of a 100-byte file: 10 stored bytes, then 30 that must be
    // zeroed. The 0x55 fill beforehand tells a zeroed byte from one never written.
    ASSERT_TRUE(file.TryReadBuffer(buf, 90, 40));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(buf[i], 0xAB);
    for (int i = 10; i < 40; ++i) EXPECT_EQ(buf[i], 0) << i;
    // Entirely past the end: all zeros, still a success.
    std::memset(buf, 0x55, sizeof buf);
    ASSERT_TRUE(file.TryReadBuffer(buf, 5000, 40));
    for (uint8_t b : buf) EXPECT_EQ(b, 0);
}

TEST_F(DatabaseFileTest, FindsTheHeaderWhereverItIs) {
    struct Case {
        const char* name;
        int64_t fileSize;
        int64_t at; // -1: no header
    };
    // Windows are 10,000 bytes and overlap by the 18 bytes of signature and size.
    const Case cases[] = {
        {"at the start", 5000, 0},
        {"deep inside", 30000, 12345},
        {"last candidate of the first window", 20000, 10000 - 18},
        {"cut by the first window's end", 20000, 10000 - 17},
        {"cut by the second window's end", 30000, 2 * (10000 - 18) + 10000 - 10},
        {"at the very end", 10030, 10030 - 18},
        {"absent", 25000, -1},
        {"empty file", 0, -1},
    };
    // A header at 9,982 ends exactly with the first 10,000 bytes; one at 9,983 has its last byte
    // beyond them, so only a search with overlapping windows sees it whole.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The filler 0x4B is the letter K, with which the signature starts, so a first-letter
        // match occurs throughout and must not be taken for a header.
        std::vector<uint8_t> bytes(static_cast<size_t>(c.fileSize), 0x4B);
        if (c.at >= 0) {
            auto probe = HeaderProbe();
            std::copy(probe.begin(), probe.end(), bytes.begin() + c.at);
        }
        MakeFile(Path("h"), bytes);
        TKVXDatabaseFile file;
        file.OpenFile(Path("h"), 0, 1);
        // The search has to put the file position back, whether or not it finds a header.
        file.SetPosition(7);
        int64_t found = -1;
        EXPECT_EQ(file.DatabaseFindHeader(found), c.at >= 0);
        if (c.at >= 0) {
            EXPECT_EQ(found, c.at);
        }
        EXPECT_EQ(file.GetPosition(), 7);
    }
}

TEST_F(DatabaseFileTest, SignatureWithAnotherHeaderSizeIsNotAHeader) {
    auto probe = HeaderProbe();
    // The signature stays intact and only the size differs, so this fails if the search compares
    // the 16 letters alone.
    kvxle::PutU16(&probe[16], 77);
    std::vector<uint8_t> bytes(3000, 0);
    std::copy(probe.begin(), probe.end(), bytes.begin() + 100);
    MakeFile(Path("h"), bytes);
    TKVXDatabaseFile file;
    file.OpenFile(Path("h"), 0, 1);
    int64_t found = -1;
    EXPECT_FALSE(file.DatabaseFindHeader(found));
}

TEST_F(DatabaseFileTest, ByteLocksRefuseEveryOtherAttemptInTheProcess) {
    MakeFile(Path("l"), std::vector<uint8_t>(1000, 0));
    TKVXDatabaseFile a;
    TKVXDatabaseFile b;
    a.OpenFile(Path("l"), 1, 1);
    b.OpenFile(Path("l"), 1, 1);
    ASSERT_TRUE(a.LockByte(360));
    EXPECT_FALSE(a.LockByte(360)) << "the same handle again";
    EXPECT_FALSE(b.LockByte(360)) << "another handle of the process";
    EXPECT_TRUE(b.IsByteLocked(360));
    EXPECT_TRUE(a.IsByteLocked(360));
    // The refused unlock must also leave the holder's lock in place, which the successful unlock
    // by the first handle below confirms.
    EXPECT_FALSE(b.UnlockByte(360)) << "a byte it does not hold";
    EXPECT_TRUE(b.LockByte(361));
    EXPECT_TRUE(a.UnlockByte(360));
    EXPECT_FALSE(b.IsByteLocked(360));
    // The region spans bytes 355 to 364; 360 is free by now, so the lock on 361 alone makes it
    // count as locked.
    EXPECT_TRUE(b.IsRegionLocked(355, 10));
}

TEST_F(DatabaseFileTest, AnotherProcessSeesTheLockUntilItEnds) {
    MakeFile(Path("l"), std::vector<uint8_t>(1000, 0));
    Pipe ready;
    ForkedChild child([&] {
        TKVXDatabaseFile file;
        file.OpenFile(Path("l"), 1, 1);
        if (!file.LockByte(360)) return 1;
        // Sent only once the lock is held, so the parent's attempt cannot run before it.
        ready.Send(1);
        ::pause();
        return 0;
    });
    int32_t v = 0;
    ASSERT_TRUE(ready.Receive(v));
    TKVXDatabaseFile file;
    file.OpenFile(Path("l"), 1, 1);
    EXPECT_FALSE(file.LockByte(360));
    EXPECT_TRUE(file.IsByteLocked(360));
    child.Kill();
    // Kill only sends the signal; waiting makes sure the process has ended before the byte is
    // tried again.
    child.Wait();
    EXPECT_TRUE(file.LockByte(360)) << "a dead process holds no lock";
}

TEST_F(DatabaseFileTest, RetryWithSleepTriesAndSleepsAsOftenAsAsked) {
    auto& process = os::ProcessState::Current();
    std::vector<int64_t> sleeps;
    // Recording the sleeps instead of sleeping spares the test 4500 times 20 ms, which is 90
    // seconds.
    process.Sleeper = [&](std::chrono::milliseconds d) { sleeps.push_back(d.count()); };
    int attempts = 0;
    EXPECT_FALSE(RetryWithSleep(4500, 20, [&] {
        ++attempts;
        return false;
    }));
    EXPECT_EQ(attempts, 4500);
    // A sleep follows every failed attempt, the last one included; success on the third attempt
    // below therefore leaves two sleeps.
    ASSERT_EQ(sleeps.size(), 4500u);
    EXPECT_EQ(sleeps.front(), 20);
    sleeps.clear();
    attempts = 0;
    EXPECT_TRUE(RetryWithSleep(4500, 20, [&] { return ++attempts == 3; }));
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(sleeps.size(), 2u);
    // The hook refers to a local vector and the process state outlives this test, so it must be
    // removed before returning.
    process.Sleeper = nullptr;
}

TEST_F(DatabaseFileTest, FileSystemWithoutLocks) {
    MakeFile(Path("l"), std::vector<uint8_t>(1000, 0));
    os::ProcessState::Current().ByteLocks().InjectLockError = [] { return EOPNOTSUPP; };
    TKVXDatabaseFile file;
    file.OpenFile(Path("l"), 1, 1);
    // Single-user use: nothing to protect from, the lock counts as granted.
    EXPECT_TRUE(file.LockByte(360));
    EXPECT_TRUE(file.LockingUnsupported);
    // The lock was granted without being taken, so asking about the byte must not report it as
    // locked.
    EXPECT_FALSE(file.IsByteLocked(360));
    // Multi-user use must not run unprotected.
    file.RequireLocks = true;
    // The same open handle now raises an error where it granted the lock before: the flag is
    // consulted at each attempt.
    EXPECT_EQ(NativeErrorOf([&] { file.LockByte(360); }), kKVXErrLocksUnsupported);
}

TEST_F(DatabaseFileTest, ClosedAndOpenFilesRefuseTheWrongOperations) {
    MakeFile(Path("f"), std::vector<uint8_t>(10, 0));
    TKVXDatabaseFile file;
    uint8_t b[4];
    EXPECT_EQ(NativeErrorOf([&] { file.TryReadBuffer(b, 0, 4); }), 30376);
    EXPECT_EQ(NativeErrorOf([&] { file.CreateFile(""); }), 30374);
    EXPECT_EQ(NativeErrorOf([&] { file.OpenFile(Path("f"), 2, 0); }), 30366);
    EXPECT_EQ(NativeErrorOf([&] { file.OpenFile(Path("f"), 1, 3); }), 30367);
    EXPECT_EQ(NativeErrorOf([&] { file.OpenFile(Path("missing"), 1, 1); }), 30364);
    // This open succeeds only if the three refused ones above left the handle closed; an open
    // handle gives 30377, as the next line shows.
    file.OpenFile(Path("f"), 1, 1);
    EXPECT_EQ(NativeErrorOf([&] { file.OpenFile(Path("f"), 1, 1); }), 30377);
    file.CloseFile();
    // An exclusive open keeps every other open out.
    TKVXDatabaseFile other;
    other.OpenFile(Path("f"), 1, 0 /* exclusive */);
    // A file held exclusively gives the same code as a missing one, so callers cannot tell the two
    // apart by the number.
    EXPECT_EQ(NativeErrorOf([&] {
                  TKVXDatabaseFile third;
                  third.OpenFile(Path("f"), 1, 1);
              }),
              30364);
}

TEST_F(DatabaseFileTest, CreateReplacesAReadOnlyFile) {
    MakeFile(Path("ro"), std::vector<uint8_t>(500, 1));
    ASSERT_EQ(::chmod(Path("ro").c_str(), 0444), 0);
    TKVXDatabaseFile file;
    file.CreateFile(Path("ro"));
    // Size 0 shows that the 500 old bytes are gone, not merely that the read-only file could be
    // opened.
    EXPECT_EQ(file.GetSize(), 0);
}

} // namespace
