/*
 * Tests os::File on real files in a temporary folder: 64-bit positions, short reads, resizing,
 * writes made of many pieces, and what os::OsError carries. A typical test calls Create, puts
 * bytes in with WriteAt, Write or WriteAtV and reads them back with ReadAt. To check what a later
 * handle sees or may do, a test calls Close before Open, because opening a File that is already
 * open raises.
 */
#include "platform/os/File.h"

#include "platform/os/OsTestSupport.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using os::Access;
using os::File;
using os::Share;

// The framework builds a new fixture for each test, so tests can reuse file names without seeing
// each other's files. A File local to a test body is destroyed before folder_ is.
class FileTest : public ::testing::Test {
protected:
    ostest::TempFolder folder_;
};

TEST_F(FileTest, PositionsBeyond4GiB) {
    File f;
    f.Create(folder_.File("big.kvx"));
    const int64_t far = (int64_t{5} << 30) + 3;  // 5 GiB + 3, a sparse file
    f.WriteAt(far, "abc", 3);
    EXPECT_EQ(f.Size(), far + 3);

    char buf[8] = {};
    ASSERT_EQ(f.ReadAt(far, buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "abc");
    // The hole below reads as zeros, and the low 32 bits of the position address nothing else.
    char hole[4] = {1, 1, 1, 1};
    // 4 GiB cut to 32 bits would be 0. The buffer starts as ones, so the zeros must come from the
    // read.
    ASSERT_EQ(f.ReadAt(int64_t{4} << 30, hole, 4), 4u);
    EXPECT_EQ(std::string(hole, 4), std::string(4, '\0'));
    f.WriteAt(3, "xyz", 3);
    ASSERT_EQ(f.ReadAt(far, buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "abc");

    // The current position is 64-bit too.
    EXPECT_EQ(f.Seek(far + 1), far + 1);
    // The position is far + 1 and the file ends at far + 3, so a request for 8 bytes yields 2 and
    // stops exactly at the end. The Write below therefore appends, giving far + 5.
    ASSERT_EQ(f.Read(buf, 8), 2u);
    EXPECT_EQ(std::string(buf, 2), "bc");
    EXPECT_EQ(f.Position(), far + 3);
    f.Write("de", 2);
    EXPECT_EQ(f.Size(), far + 5);
    f.Flush();

    f.SetSize(far);
    EXPECT_EQ(f.Size(), far);
}

TEST_F(FileTest, AShortReadAtTheEndLeavesTheRestOfTheBuffer) {
    File f;
    f.Create(folder_.File("short.kvx"));
    std::string data(50, 'd');
    f.WriteAt(0, data.data(), data.size());

    char buf[40];
    // Only bytes 40 to 49 exist, so 10 of the 40 asked for arrive; the fill shows that the other
    // 30 were not touched.
    std::memset(buf, 0xEE, sizeof buf);
    ASSERT_EQ(f.ReadAt(40, buf, 40), 10u);
    EXPECT_EQ(std::string(buf, 10), std::string(10, 'd'));
    EXPECT_EQ(std::string(buf + 10, 30), std::string(30, '\xEE'));

    EXPECT_EQ(f.ReadAt(50, buf, 40), 0u);   // at the end
    EXPECT_EQ(f.ReadAt(500, buf, 40), 0u);  // beyond it
    f.Seek(45);
    EXPECT_EQ(f.Read(buf, 40), 5u);
    EXPECT_EQ(f.Position(), 50);
    EXPECT_EQ(f.ReadAt(0, buf, 0), 0u);
}

TEST_F(FileTest, SetSizeShortensAndLengthensWithZeros) {
    File f;
    f.Create(folder_.File("size.kvx"));
    f.WriteAt(0, "0123456789", 10);
    f.SetSize(4);
    EXPECT_EQ(f.Size(), 4);
    // Bytes 4 to 7 held "4567" before the cut. Growing again must give zeros there, not the old
    // digits.
    f.SetSize(8);
    EXPECT_EQ(f.Size(), 8);
    char buf[8];
    ASSERT_EQ(f.ReadAt(0, buf, 8), 8u);
    EXPECT_EQ(std::string(buf, 8), std::string("0123\0\0\0\0", 8));
    EXPECT_THROW(f.SetSize(-1), os::OsError);

    // Create empties an existing file, and a later open sees what was written.
    f.Close();
    f.Create(folder_.File("size.kvx"));
    EXPECT_EQ(f.Size(), 0);
    f.Write("kept", 4);
    f.Close();
    f.Open(folder_.File("size.kvx"), Access::Read, Share::ReadWrite);
    EXPECT_EQ(f.Size(), 4);
}

// Pieces go into the file end to end from the position, empty ones included, in any number
// (more than one system call takes); a refused write raises as WriteAt does and writes nothing.
TEST_F(FileTest, PiecesAreWrittenEndToEnd) {
    File f;
    const std::string path = folder_.File("pieces.kvx");
    f.Create(path);
    f.WriteAt(0, std::string(10, '.').data(), 10);
    // 3000 pieces of 1 to 7 bytes, every fifth empty.
    std::string expected;
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i) {
        texts.push_back(i % 5 == 4 ? std::string() : std::string(static_cast<size_t>(1 + i % 7), static_cast<char>('a' + i % 26)));
        expected += texts.back();
    }
    std::vector<iovec> pieces;
    // Each iovec points into a string of texts, so the loop needs a reference, not a copy, and
    // texts must be complete by now: a later push_back could move the strings and leave the
    // pointers dangling.
    for (auto& t : texts) pieces.push_back({t.data(), t.size()});
    const int64_t writes = os::FileCalls().Writes;
    // Starting at 4 keeps the first four of the ten dots and overwrites the other six. The whole
    // call must count as one write in FileCalls, however many pieces it has.
    f.WriteAtV(4, pieces.data(), pieces.size());
    EXPECT_EQ(os::FileCalls().Writes, writes + 1);
    ASSERT_EQ(f.Size(), 4 + static_cast<int64_t>(expected.size()));
    std::string back(expected.size() + 4, '\0');
    ASSERT_EQ(f.ReadAt(0, back.data(), back.size()), back.size());
    EXPECT_EQ(back, "...." + expected);
    f.Close();

    f.Open(path, Access::Read, Share::ReadWrite);
    char x = 'x';
    iovec one{&x, 1};
    try {
        f.WriteAtV(0, &one, 1);
        FAIL() << "wrote through a read-only handle";
    } catch (const os::OsError& e) {
        EXPECT_EQ(e.Error(), EBADF);
        EXPECT_EQ(e.Operation(), "Write");
    }
    // x goes from 'x' to '.', the byte stored earlier: the refused write changed nothing, and the
    // handle can still read.
    ASSERT_EQ(f.ReadAt(0, &x, 1), 1u);
    EXPECT_EQ(x, '.');
}

TEST_F(FileTest, FailuresCarryTheOperationTheFileAndTheErrno) {
    const std::string missing = folder_.File("missing.kvx");
    File f;
    try {
        f.Open(missing, Access::ReadWrite, Share::ReadWrite);
        FAIL() << "opened a missing file";
    } catch (const os::OsError& e) {
        EXPECT_EQ(e.Error(), ENOENT);
        EXPECT_EQ(e.ErrorMessage(), "No such file or directory");
        EXPECT_EQ(e.Path(), missing);
        EXPECT_EQ(e.Operation(), "Open");
        EXPECT_FALSE(e.IsSharingViolation());
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos);
    }
    EXPECT_FALSE(f.IsOpen());

    try {
        // On Linux a plain open(2) of a folder for reading succeeds, so File has to refuse it
        // itself.
        f.Open(folder_.Path(), Access::Read, Share::ReadWrite);
        FAIL() << "opened a folder";
    } catch (const os::OsError& e) {
        EXPECT_EQ(e.Error(), EISDIR);
    }

    const std::string path = folder_.File("ro.kvx");
    f.Create(path);
    f.Close();
    f.Open(path, Access::Read, Share::ReadWrite);
    try {
        f.WriteAt(0, "x", 1);
        FAIL() << "wrote through a read-only handle";
    } catch (const os::OsError& e) {
        EXPECT_EQ(e.Error(), EBADF);
        EXPECT_EQ(e.Operation(), "Write");
    }
    EXPECT_THROW(f.Seek(-1), os::OsError);
    EXPECT_THROW(f.Open(path, Access::Read, Share::ReadWrite), os::OsError);  // already open
    EXPECT_TRUE(f.IsOpen());

    f.Close();
    f.Close();  // closing twice is harmless
    EXPECT_THROW(f.Size(), os::OsError);
}

} // namespace
