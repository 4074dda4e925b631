/*
 * Checks the engine's memory, file and temporary streams by writing known bytes, moving positions
 * and sizes, and comparing what comes back through ReadAll. Refusals are compared by the native
 * error code that NativeErrorOf extracts from the raised error. Tests built on PrivateTmpDir first
 * point TMPDIR at a fresh directory, so whatever a stream leaves on disk shows up there. Entries
 * lists the names in that directory, while OpenFilesUnder lists the files a process still holds
 * open in it. Read together, they show that a temporary stream's file has no name while in use and
 * is gone after a close or a kill.
 */
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/streams/KVXStreams.h"
#include "platform/os/File.h"
#include "platform/os/TempFile.h"
#include "support/EngineErrors.h"
#include "StreamTestUtil.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using quortest::NativeErrorOf;

// A directory that cannot be opened gives the same empty list as one without entries. The names
// come in readdir order, which is not sorted.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

// Targets of the process's open descriptors that name a file under `dir`.
std::vector<std::string> OpenFilesUnder(pid_t pid, const std::string& dir) {
    std::vector<std::string> found;
    std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    // When pid is the calling process, the list also holds the descriptor that opendir used for
    // this very listing. It is closed again before the loop starts, so its readlink fails and the
    // entry is skipped below.
    for (const auto& n : Entries(fdDir)) {
        char target[4096];
        // readlink does not terminate the text it stores, so one byte of the buffer is held back
        // for the zero written at target[len].
        ssize_t len = readlink((fdDir + "/" + n).c_str(), target, sizeof(target) - 1);
        if (len <= 0) continue;
        target[len] = 0;
        // The slash after dir keeps a sibling such as dir + "2" from matching. Matching the start
        // also finds unlinked files, because the kernel appends " (deleted)" to the end of their
        // target.
        if (std::string(target).rfind(dir + "/", 0) == 0) found.push_back(target);
    }
    return found;
}

// A private $TMPDIR for the test, removed afterwards.
class PrivateTmpDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/kvxstreamtestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        const char* old = std::getenv("TMPDIR");
        // An unset TMPDIR and an empty one are different states. The flag lets TearDown restore
        // exactly the one that was found.
        hadOld_ = old != nullptr;
        // The value is copied before setenv runs, since changing the variable may invalidate the
        // pointer that getenv returned.
        if (old) old_ = old;
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (hadOld_)
            setenv("TMPDIR", old_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        // rmdir takes an empty directory only, so leftover files go first. A subdirectory would
        // not be removed by unlink, so tests here should create plain files.
        for (const auto& n : Entries(dir_)) unlink((dir_ + "/" + n).c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
    std::string old_;
    bool hadOld_ = false;
};

// Each byte depends only on its index and the seed, so a short pattern equals the start of a
// longer one. Without the i >> 9 term the bytes would repeat every 256. With it, byte 0 is 1 but
// byte 512 is 2, so data copied from the wrong block is noticed.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 9));
    return v;
}

using streamtest::ReadAll;

// ---------------------------------------------------------------------------------------------
// Memory stream

TEST(KVXMemoryStream, WritePastTheEndZeroFillsTheGap) {
    TKVXMemoryStream s;
    // A position past the end is accepted on an empty stream. The write then ends at 10 + 3 = 13,
    // which becomes the size.
    s.SetPosition(10);
    EXPECT_EQ(s.Write("abc", 3), 3);
    EXPECT_EQ(s.GetSize(), 13);
    // The engine block is exactly as long as the content, with no spare capacity. TakeMemory
    // relies on the same match when a caller reads the length from the block.
    EXPECT_EQ(EngineMemoryManager().BlockSize(s.Memory()), 13);
    char buf[16];
    EXPECT_EQ(s.Read(buf, 1), 0);  // at position 13
    s.SetPosition(0);
    // Asking for more than is left is no error: the read returns the 13 bytes there are.
    ASSERT_EQ(s.Read(buf, 16), 13);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(buf[i], 0) << i;
    EXPECT_EQ(std::string(buf + 10, 3), "abc");
    // A size change also zero-fills what it adds.
    s.SetSize(20);
    s.SetPosition(13);
    ASSERT_EQ(s.Read(buf, 16), 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(buf[i], 0);
}

TEST(KVXMemoryStream, SizeChangesAndPositions) {
    auto& mm = EngineMemoryManager();
    // The byte count is taken before the stream exists. The inner scope destroys the stream before
    // the last comparison, so a block left behind would show as a difference.
    int64_t before = mm.AllocatedBytes();
    {
        TKVXMemoryStream s;
        auto data = Pattern(100);
        s.Write(data.data(), 100);
        EXPECT_EQ(s.Position(), 100);
        s.SetSize(40);  // below the position: the position follows
        EXPECT_EQ(s.Position(), 40);
        EXPECT_EQ(ReadAll(s), std::vector<uint8_t>(data.begin(), data.begin() + 40));
        s.SetSize(0);
        EXPECT_EQ(s.Memory(), nullptr);
        EXPECT_EQ(s.Position(), 0);
        // Size 0 gives the block back at once instead of keeping an empty one until destruction.
        EXPECT_EQ(mm.AllocatedBytes(), before);
        // A negative size counts as 0 here, while the file stream throws for it.
        s.SetSize(-5);
        EXPECT_EQ(s.GetSize(), 0);
        // Past the 32-bit range a memory stream refuses instead of truncating the size.
        EXPECT_EQ(NativeErrorOf([&] { s.SetSize(int64_t{1} << 32); }), 30015);
        // 3 << 30 is 3,221,225,472, which fits in 32 unsigned bits but not in 31. Setting the
        // position succeeds, and the refusal comes with the write that would make the stream that
        // large.
        s.SetPosition(int64_t{3} << 30);
        EXPECT_EQ(NativeErrorOf([&] { s.Write("x", 1); }), 30015);
        EXPECT_EQ(s.GetSize(), 0);
    }
    EXPECT_EQ(mm.AllocatedBytes(), before);
}

// A write whose end would pass 64 bits is refused with the size error, as one past 32 bits is,
// and leaves the stream as it was: no wild write, no file.
TEST(KVXMemoryStream, WritesNearTheEndOfTheNumberRangeAreRefused) {
    const int64_t max = std::numeric_limits<int64_t>::max();
    // Nine bytes from max - 4 would end at max + 5, so position + count cannot be computed in a
    // signed 64-bit integer. The check has to work without forming that sum.
    for (int64_t position : {max, max - 1, max - 4}) {
        TKVXMemoryStream memory;
        memory.Write("abc", 3);
        memory.SetPosition(position);
        EXPECT_EQ(NativeErrorOf([&] { memory.Write("xyzxyzxyz", 9); }), 30015) << position;
        EXPECT_EQ(memory.GetSize(), 3);
        for (bool keepInMemory : {true, false}) {
            TKVXTemporaryStream temp(keepInMemory);
            temp.Write("abc", 3);
            temp.SetPosition(position);
            EXPECT_EQ(NativeErrorOf([&] { temp.Write("xyzxyzxyz", 9); }), 30015) << position;
            EXPECT_EQ(temp.GetSize(), 3);
            // The refusal has to come before the move to a file, otherwise a stream of three bytes
            // would have spilled for a write that never happens.
            EXPECT_TRUE(temp.InMemory());
        }
    }
}

TEST(KVXMemoryStream, NegativePositionsAreRefused) {
    TKVXMemoryStream s;
    s.Write("hello", 5);
    s.SetPosition(2);
    struct Case {
        int64_t offset;
        TSeekOrigin origin;
    } cases[] = {{-1, soBeginning}, {-3, soCurrent}, {-6, soEnd}, {INT64_MIN, soCurrent}, {5, TSeekOrigin(7)}};
    for (const auto& c : cases) {
        // A refused seek raises nothing. It returns the unchanged position, so a caller must
        // compare the result with the target to notice the refusal.
        EXPECT_EQ(s.Seek(c.offset, c.origin), 2) << c.offset;
        EXPECT_EQ(s.Position(), 2);
    }
    EXPECT_EQ(s.Seek(-2, soEnd), 3);
    EXPECT_EQ(s.Seek32(-1, soCurrent), 2);
    // Counts of zero and below write nothing and return 0, and the null buffer is accepted
    // together with the zero count.
    EXPECT_EQ(s.Write(nullptr, 0), 0);
    EXPECT_EQ(s.Write("x", -1), 0);
    EXPECT_EQ(s.GetSize(), 5);
    // The exact transfer turns a refused position into the caller's error.
    EXPECT_EQ(NativeErrorOf([&] { StreamSetPositionExact(s, 12345, -1); }), 12345);
}

TEST(KVXMemoryStream, TakesOverAnEngineBlock) {
    void* block = EngineMemoryManager().GetMem(6);
    std::memcpy(block, "abcdef", 6);
    // The constructor receives no length, so the size of 6 has to come from the block itself. The
    // stream owns the block from here on, and the test must not free it.
    TKVXMemoryStream s(block);
    EXPECT_EQ(s.GetSize(), 6);
    char buf[6];
    EXPECT_EQ(s.Read(buf, 6), 6);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
}

// ---------------------------------------------------------------------------------------------
// Exact transfers and block copies

TEST(StreamExact, ShortTransfersRaiseWithTheCallersCode) {
    TKVXMemoryStream s;
    auto data = Pattern(20);
    s.Write(data.data(), 20);
    // Four of the 20 bytes are left, so a request for 8 falls short. The message names position
    // 16, where the read began, and not 20, where it stopped.
    s.SetPosition(16);
    uint8_t buf[8];
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { StreamReadExact(buf, 8, s, 10401); }, &message), 10401);
    EXPECT_EQ(message,
              "Cannot read from stream. Position = 16, Stream size = 20, Block size = 8, Bytes Read = 4"
              " - Native error: 10401");
    s.SetPosition(0);
    EXPECT_NO_THROW(StreamReadExact(buf, 8, s, 1));
    EXPECT_EQ(std::memcmp(buf, data.data(), 8), 0);
    EXPECT_NO_THROW(StreamReadExact(buf, 0, s, 1));

    // A write that the stream cannot take: a file opened for reading only.
    char tmpl[] = "/tmp/kvxexactXXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    // Only the empty file and its name are needed. The stream below opens the file again by that
    // name, in read-only mode.
    close(fd);
    {
        TKVXFileStream ro(tmpl, false, TKVXFileStream::fmOpenRead);
        EXPECT_EQ(NativeErrorOf([&] { StreamWriteExact("abcd", 4, ro, 10398); }, &message), 10398);
        EXPECT_EQ(message,
                  "Cannot write to stream. Position = 0, Stream size = 0, Block size = 4, Bytes Write = 0"
                  " - Native error: 10398");
    }
    unlink(tmpl);
}

TEST(StreamBlockCopy, SaveAndLoadKeepPositionsAndReportProgress) {
    // Empty: nothing moves, progress 0 then 100, positions unchanged.
    TKVXMemoryStream empty, dest;
    dest.Write("xyz", 3);
    dest.SetPosition(1);
    std::vector<double> progress;
    empty.OnProgress = [&](TKVXStream&, double p) { progress.push_back(p); };
    empty.SaveToStream(dest);
    EXPECT_EQ(progress, (std::vector<double>{0, 100}));
    EXPECT_EQ(dest.Position(), 1);
    EXPECT_EQ(dest.GetSize(), 3);

    // Across several blocks: the copy lands at dest's position and both positions stay.
    TKVXMemoryStream source;
    auto data = Pattern(1000);
    source.Write(data.data(), 1000);
    source.SetPosition(123);
    // The stream whose method is called supplies the block size, so these 1000 bytes move as 300,
    // 300, 300 and 100.
    source.BlockSize = 300;
    progress.clear();
    source.OnProgress = [&](TKVXStream&, double p) { progress.push_back(p); };
    TKVXMemoryStream target;
    // This leaves target at position 2, where the copy begins. The two bytes in front survive,
    // which makes 1002 in total.
    target.Write("AB", 2);
    source.SaveToStream(target);
    EXPECT_EQ(source.Position(), 123);
    EXPECT_EQ(target.Position(), 2);
    auto copied = ReadAll(target);
    ASSERT_EQ(copied.size(), 1002u);
    EXPECT_EQ(std::vector<uint8_t>(copied.begin() + 2, copied.end()), data);
    // One call comes before the first block, one after each of the four blocks and one at the end,
    // hence six values with 100 appearing twice.
    const double expected[] = {0, 30, 60, 90, 100, 100};
    ASSERT_EQ(progress.size(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(progress[i], expected[i], 1e-9);

    // A range: replaces the content, positions stay.
    TKVXMemoryStream range;
    // 500 is not a multiple of 64, so the copy ends with a partial block: 7 * 64 = 448, then 52.
    range.BlockSize = 64;
    range.Write("old content", 11);
    range.SetPosition(4);
    // The count comes first and the start second: 500 bytes from offset 250, which is data[250] up
    // to but not including data[750].
    range.LoadFromStreamRange(source, 500, 250);
    EXPECT_EQ(range.Position(), 4);
    EXPECT_EQ(source.Position(), 123);
    EXPECT_EQ(ReadAll(range), std::vector<uint8_t>(data.begin() + 250, data.begin() + 750));
    // Past the source's end the copy is a short read.
    EXPECT_EQ(NativeErrorOf([&] { range.LoadFromStreamRange(source, 100, 950); }), 10148);

    // Block size 0 refuses both copies.
    source.BlockSize = 0;
    EXPECT_EQ(NativeErrorOf([&] { source.SaveToStream(target); }), 10418);
    target.BlockSize = 0;
    // The stream being loaded supplies the block size here. range still has its 64, so the refusal
    // comes from target's 0.
    EXPECT_EQ(NativeErrorOf([&] { target.LoadFromStream(range); }), 10419);
}

// ---------------------------------------------------------------------------------------------
// File stream, temporary files

TEST_F(PrivateTmpDir, FileStreamCreatesOpensAndSizes) {
    std::string path = dir_ + "/plain.bin";
    {
        TKVXFileStream f(path, false, TKVXFileStream::fmCreate);
        auto data = Pattern(5000);
        EXPECT_EQ(f.Write(data.data(), 5000), 5000);
        EXPECT_EQ(f.GetSize(), 5000);
        f.SetPosition(6000);  // past the end: a write leaves a zero gap
        EXPECT_EQ(f.Write("z", 1), 1);
        EXPECT_EQ(f.GetSize(), 6001);
        // 5500 lies inside the gap between the old end at 5000 and the write at 6000. b starts as
        // 0xFF, so the zero must come from the read.
        f.SetPosition(5500);
        uint8_t b = 0xFF;
        EXPECT_EQ(f.Read(&b, 1), 1);
        EXPECT_EQ(b, 0);
        // The read left the position at 5501. Shrinking the file pulls it back to the new end, as
        // in the memory stream.
        f.SetSize(100);
        EXPECT_EQ(f.Position(), 100);
        EXPECT_EQ(f.GetSize(), 100);
        EXPECT_EQ(f.Seek(-1, soBeginning), 100);
        EXPECT_THROW(f.SetSize(-1), os::OsError);
        // No file ends past 64 bits: such a write is refused and changes nothing.
        f.SetPosition(std::numeric_limits<int64_t>::max() - 2);
        // max - 2 + 4 passes the range by two. The file stream reports this as 0 bytes written,
        // where the memory and temporary streams raise 30015.
        EXPECT_EQ(f.Write("xyz!", 4), 0);
        EXPECT_EQ(f.Position(), std::numeric_limits<int64_t>::max() - 2);
        EXPECT_EQ(f.GetSize(), 100);
    }
    {
        TKVXFileStream f(path, false, TKVXFileStream::fmOpenReadWrite);
        // The file was cut to 100 bytes, and those equal Pattern(100) because a pattern byte does
        // not depend on the length. Opening the file anew shows that the content reached it.
        EXPECT_EQ(ReadAll(f), std::vector<uint8_t>(Pattern(100)));
    }
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { TKVXFileStream f(dir_ + "/missing", false, TKVXFileStream::fmOpenRead); }, &message),
              10105);
    EXPECT_EQ(message, "Cannot open file. FileName = " + dir_ + "/missing, Mode = 0 - Native error: 10105");
    // A failed create has its own code, 10104, apart from the 10105 of a failed open.
    EXPECT_EQ(NativeErrorOf([&] { TKVXFileStream f(dir_ + "/no/such/dir", false, TKVXFileStream::fmCreate); }), 10104);
    // A temporary file created by name loses its name at once.
    {
        TKVXFileStream t(dir_ + "/scratch", true, TKVXFileStream::fmCreate);
        EXPECT_EQ(t.Write("abc", 3), 3);
        EXPECT_EQ(access((dir_ + "/scratch").c_str(), F_OK), -1);
    }
}

TEST_F(PrivateTmpDir, TempFileIsNamelessAndPositional) {
    os::TempFile t = os::TempFile::Create("KVX");
    ASSERT_TRUE(t.IsOpen());
    EXPECT_EQ(t.Name().rfind(dir_ + "/KVX", 0), 0u) << t.Name();
    // The name is the directory, a slash, the three-letter prefix and six generated characters.
    // The object still reports it although the directory entry is already gone.
    EXPECT_EQ(t.Name().size(), dir_.size() + 1 + 3 + 6);
    EXPECT_TRUE(Entries(dir_).empty());
    int flags = fcntl(t.Descriptor(), F_GETFD);
    // With this flag the descriptor is closed on exec, so a program started by the process does
    // not keep the nameless file alive.
    EXPECT_TRUE(flags & FD_CLOEXEC);
    EXPECT_EQ(t.WriteAt(10, "abc", 3), 3);
    EXPECT_EQ(t.Size(), 13);
    char buf[20] = {};
    // The file ends at 13, so a read of 20 at offset 8 returns 5 bytes: two from the zero gap and
    // then "abc".
    EXPECT_EQ(t.ReadAt(8, buf, 20), 5);
    EXPECT_EQ(std::string(buf, 5), std::string("\0\0abc", 5));
    EXPECT_TRUE(t.Truncate(4));
    EXPECT_EQ(t.Size(), 4);
    // Bad offsets and sizes are reported through the return value, -1 or false. Create is
    // different and throws when it fails.
    EXPECT_EQ(t.ReadAt(-1, buf, 1), -1);
    EXPECT_FALSE(t.Truncate(-1));
    os::TempFile moved = std::move(t);
    // A move hands over the descriptor and leaves the source closed, so two objects never close
    // the same one.
    EXPECT_FALSE(t.IsOpen());
    EXPECT_EQ(moved.Size(), 4);
    moved.Close();
    EXPECT_EQ(moved.Size(), -1);

    // TempFileName hands out a named, empty file that the caller owns.
    std::string name = TempFileName();
    EXPECT_EQ(name.rfind(dir_ + "/KVX", 0), 0u);
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    unlink(name.c_str());

    // The variable is read when Create is called, so a change during the test takes effect.
    // TearDown works from dir_ and old_, so this value does not stay behind.
    setenv("TMPDIR", (dir_ + "/gone").c_str(), 1);
    EXPECT_THROW(os::TempFile::Create("KVX"), os::OsError);
}

TEST_F(PrivateTmpDir, TemporaryStreamSpillsPastOneMebibyte) {
    auto data = Pattern(TKVXTemporaryStream::kThreshold + 1);
    TKVXTemporaryStream s;
    ASSERT_EQ(s.Write(data.data(), TKVXTemporaryStream::kThreshold), TKVXTemporaryStream::kThreshold);
    EXPECT_TRUE(s.InMemory());  // exactly 1,048,576 stays in memory
    // A stream that stays in memory has not opened a file in advance.
    EXPECT_TRUE(OpenFilesUnder(getpid(), dir_).empty());
    s.SetPosition(TKVXTemporaryStream::kThreshold);
    // This single byte brings the content to 1,048,577, one past the limit, and moves all of it to
    // a file.
    ASSERT_EQ(s.Write(data.data() + TKVXTemporaryStream::kThreshold, 1), 1);
    EXPECT_FALSE(s.InMemory());
    EXPECT_EQ(s.FileName().rfind(dir_ + "/KVX", 0), 0u) << s.FileName();
    EXPECT_EQ(s.Position(), TKVXTemporaryStream::kThreshold + 1);
    EXPECT_EQ(s.GetSize(), TKVXTemporaryStream::kThreshold + 1);
    // The file has no name in the folder, only the open descriptor keeps it.
    EXPECT_TRUE(Entries(dir_).empty());
    auto open = OpenFilesUnder(getpid(), dir_);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_NE(open[0].find("(deleted)"), std::string::npos);
    EXPECT_EQ(ReadAll(s), data);
    // Once in a file it stays there, also when it shrinks.
    s.SetSize(10);
    EXPECT_FALSE(s.InMemory());
}

TEST_F(PrivateTmpDir, BuffersAreHandedOverOnlyWhileInMemory) {
    auto& mm = EngineMemoryManager();
    const int64_t before = mm.AllocatedBytes();
    {
        // A write past the end: the gap reads as zeros in the buffer handed over.
        TKVXMemoryStream m;
        ASSERT_EQ(m.Write("hello", 5), 5);
        m.SetPosition(8);
        ASSERT_EQ(m.Write("xy", 2), 2);
        // TakeMemory makes the caller the owner, and the block wrapper releases the memory at the
        // end of the scope. Otherwise the byte count at the end would not match.
        KVXBlock taken(m.TakeMemory());
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(mm.BlockSize(taken.get()), 10);
        EXPECT_EQ(0, std::memcmp(taken.get(), "hello\0\0\0xy", 10));
        EXPECT_EQ(m.GetSize(), 0);
        EXPECT_EQ(m.Position(), 0);
        EXPECT_EQ(m.Memory(), nullptr);
        ASSERT_EQ(m.Write("z", 1), 1) << "the emptied stream is usable again";
        EXPECT_EQ(ReadAll(m), std::vector<uint8_t>{'z'});

        auto data = Pattern(TKVXTemporaryStream::kThreshold + 1);
        TKVXTemporaryStream inMemory;
        ASSERT_EQ(inMemory.Write(data.data(), 1000), 1000);
        KVXBlock held(inMemory.TakeMemory());
        ASSERT_NE(held, nullptr);
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + 1000, held.get()));
        EXPECT_EQ(inMemory.GetSize(), 0);

        TKVXTemporaryStream inFile;
        ASSERT_EQ(inFile.Write(data.data(), static_cast<int32_t>(data.size())), static_cast<int32_t>(data.size()));
        ASSERT_FALSE(inFile.InMemory());
        // Null means that the content is in a file and has not been handed over. The caller must
        // then read the stream instead.
        EXPECT_EQ(inFile.TakeMemory(), nullptr);
        EXPECT_EQ(ReadAll(inFile), data) << "a stream in a file keeps its content";
    }
    EXPECT_EQ(mm.AllocatedBytes(), before);
}

TEST_F(PrivateTmpDir, TemporaryStreamPositionKeptAcrossTheMove) {
    TKVXTemporaryStream s;
    auto data = Pattern(900000);
    s.Write(data.data(), 900000);
    s.SetPosition(100);
    // size + count passes the threshold although the write lands inside the content.
    ASSERT_EQ(s.Write(data.data(), 200000), 200000);
    EXPECT_FALSE(s.InMemory());
    EXPECT_EQ(s.Position(), 200100);
    std::vector<uint8_t> expect = data;
    // The write ends at 200,100, well inside the 900,000 bytes, so the size does not grow. Yet
    // 900,000 + 200,000 = 1,100,000 is over 1,048,576, so the limit test is an upper estimate and
    // not the real new size.
    std::copy(data.begin(), data.begin() + 200000, expect.begin() + 100);
    EXPECT_EQ(ReadAll(s), expect);

    // A write far past the end of a small content moves it too, instead of growing memory.
    TKVXTemporaryStream gap;
    gap.Write("abc", 3);
    gap.SetPosition(3 * TKVXTemporaryStream::kThreshold);
    ASSERT_EQ(gap.Write("z", 1), 1);
    EXPECT_FALSE(gap.InMemory());
    EXPECT_EQ(gap.GetSize(), 3 * TKVXTemporaryStream::kThreshold + 1);
    gap.SetPosition(2 * TKVXTemporaryStream::kThreshold);
    uint8_t b = 0xFF;
    EXPECT_EQ(gap.Read(&b, 1), 1);
    EXPECT_EQ(b, 0);
}

TEST_F(PrivateTmpDir, TemporaryStreamKeptInMemoryAndFileGoneAfterClose) {
    {
        // With true the threshold does not apply: five mebibytes stay in memory and no file name
        // is ever set.
        TKVXTemporaryStream s(true);
        auto data = Pattern(5 * 1024 * 1024);
        ASSERT_EQ(s.Write(data.data(), static_cast<int32_t>(data.size())), static_cast<int32_t>(data.size()));
        EXPECT_TRUE(s.InMemory());
        EXPECT_TRUE(s.FileName().empty());
    }
    {
        TKVXTemporaryStream s;
        auto data = Pattern(2 * 1024 * 1024);
        s.Write(data.data(), static_cast<int32_t>(data.size()));
        ASSERT_FALSE(s.InMemory());
        ASSERT_EQ(OpenFilesUnder(getpid(), dir_).size(), 1u);
    }
    EXPECT_TRUE(OpenFilesUnder(getpid(), dir_).empty());
    EXPECT_TRUE(Entries(dir_).empty());
}

TEST_F(PrivateTmpDir, NoTemporaryFileOutlivesAKilledProcess) {
    // The child uses this pipe to say that its stream has spilled. Without it the parent could
    // inspect or kill the child too early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        {
            TKVXTemporaryStream s;
            std::vector<uint8_t> data(2 * 1024 * 1024, 0x5A);
            s.Write(data.data(), static_cast<int32_t>(data.size()));
            char ok = s.InMemory() ? 'm' : 'f';
            // _exit ends the child without running the parent's copied exit handlers or returning
            // into the test framework.
            if (write(ready[1], &ok, 1) != 1) _exit(2);
            // The child never leaves this block, so the destructor of s cannot close the file. Its
            // removal is left to the kernel.
            for (;;) pause();
        }
    }
    // Once the parent's copy of the write end is closed, a child that dies early makes the read
    // return 0 instead of blocking forever.
    close(ready[1]);
    char state = 0;
    ASSERT_EQ(read(ready[0], &state, 1), 1);
    close(ready[0]);
    EXPECT_EQ(state, 'f');
    // While it lives the child holds a nameless KVX file in the private folder.
    auto open = OpenFilesUnder(child, dir_);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].rfind(dir_ + "/KVX", 0), 0u);
    EXPECT_TRUE(Entries(dir_).empty());
    // SIGKILL cannot be caught, so no cleanup code runs in the child. waitpid then confirms that
    // the process has ended before the folder is checked.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(Entries(dir_).empty());
}

} // namespace
