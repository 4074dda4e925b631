// Reads of the database file that repeat the thread's last read inside a scope: answered without
// a system call only while the process has made no file call since; any lock, unlock, probe,
// other read or write, size asked in between, the end of the scope, another length or position,
// or the test switch make the read go to the file, where another process's change shows.
#include "FileTestSupport.h"

#include "engine/storage/file/KVXRepeatedReads.h"

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

using namespace filetest;

namespace {

constexpr int64_t kAt = 4100;

class RepeatedReadsTest : public FileTest {
public:
    void SetUp() override {
        path_ = Path("repeat.db");
        std::vector<uint8_t> bytes(8192, 0x11);
        int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        file_.OpenFile(path_, 1, 1);
        other_.OpenFile(path_, 1, 1);
    }
    void TearDown() override {
        KVXEndRepeatedReads(&file_);
        KVXReadEveryRepeat = false;
    }

    // Another process writes `value` over the four bytes at kAt.
    void OtherProcessWrites(uint8_t value) {
        quortest::ForkedChild child([&] {
            int fd = ::open(path_.c_str(), O_WRONLY);
            const uint8_t bytes[4] = {value, value, value, value};
            const bool ok = fd >= 0 && ::pwrite(fd, bytes, 4, kAt) == 4;
            if (fd >= 0) ::close(fd);
            return ok ? 0 : 1;
        });
        ASSERT_EQ(child.Wait(), 0);
    }

    uint8_t ReadAt(int64_t position = kAt, int32_t count = 4) {
        uint8_t bytes[16] = {};
        EXPECT_TRUE(file_.TryReadBuffer(bytes, position, count));
        return bytes[0];
    }

    std::string path_;
    TKVXDatabaseFile file_;
    TKVXDatabaseFile other_;
};

TEST_F(RepeatedReadsTest, ARepeatGivesTheFirstReadsBytesOnlyWhileNoFileCallCameBetween) {
    struct Case {
        const char* name;
        std::function<void(RepeatedReadsTest&)> between;  // nothing: the repeat is served
        bool served;
    };
    const Case cases[] = {
        {"nothing between", [](RepeatedReadsTest&) {}, true},
        {"a lock and its unlock",
         [](RepeatedReadsTest& t) {
             ASSERT_TRUE(t.file_.LockByte(10));
             ASSERT_TRUE(t.file_.UnlockByte(10));
         },
         false},
        {"a probe of a range", [](RepeatedReadsTest& t) { t.file_.IsRegionLocked(20, 5); }, false},
        {"a read of other bytes", [](RepeatedReadsTest& t) { t.ReadAt(kAt, 8); }, false},
        {"a write through another handle",
         [](RepeatedReadsTest& t) {
             const uint8_t b = 0;
             t.other_.WriteBuffer(&b, 1, 7000, 1);
         },
         false},
        {"a lock through another handle",
         [](RepeatedReadsTest& t) {
             ASSERT_TRUE(t.other_.LockByte(11));
             ASSERT_TRUE(t.other_.UnlockByte(11));
         },
         false},
        {"the size asked through another handle", [](RepeatedReadsTest& t) { t.other_.GetSize(); }, false},
        {"the scope ended and began again",
         [](RepeatedReadsTest& t) {
             KVXEndRepeatedReads(&t.file_);
             KVXBeginRepeatedReads(&t.file_);
         },
         false},
        {"the test switch", [](RepeatedReadsTest&) { KVXReadEveryRepeat = true; }, false},
    };
    uint8_t value = 0x20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVXReadEveryRepeat = false;
        KVXBeginRepeatedReads(&file_);
        const uint8_t first = ReadAt();
        // The other process's write is no call of this process: only what this process does in
        // between decides whether the repeat sees it.
        OtherProcessWrites(++value);
        c.between(*this);
        const uint64_t served = KVXRepeatedReadsServed();
        const int64_t reads = os::FileCalls().Reads;
        const uint8_t again = ReadAt();
        EXPECT_EQ(KVXRepeatedReadsServed() - served, c.served ? 1u : 0u);
        EXPECT_EQ(os::FileCalls().Reads - reads, c.served ? 0 : 1);
        EXPECT_EQ(again, c.served ? first : value);
        KVXEndRepeatedReads(&file_);
    }
}

TEST_F(RepeatedReadsTest, OnlyTheSameBytesOfTheScopesFileInsideTheScopeAreAnswered) {
    // Outside a scope every read goes to the file.
    ReadAt();
    OtherProcessWrites(0x31);
    EXPECT_EQ(ReadAt(), 0x31);
    EXPECT_EQ(ReadAt(), 0x31);

    KVXBeginRepeatedReads(&file_);
    ReadAt();
    const uint64_t served = KVXRepeatedReadsServed();
    // Another position, another length, another handle of the file, more bytes than are kept.
    OtherProcessWrites(0x32);
    EXPECT_EQ(ReadAt(kAt - 1, 4), 0x11);
    OtherProcessWrites(0x33);
    EXPECT_EQ(ReadAt(kAt, 3), 0x33);
    OtherProcessWrites(0x34);
    uint8_t bytes[200] = {};
    ASSERT_TRUE(other_.TryReadBuffer(bytes, kAt, 4));
    EXPECT_EQ(bytes[0], 0x34);
    ASSERT_TRUE(file_.TryReadBuffer(bytes, kAt, 200));
    OtherProcessWrites(0x35);
    ASSERT_TRUE(file_.TryReadBuffer(bytes, kAt, 200));
    EXPECT_EQ(bytes[0], 0x35);
    EXPECT_EQ(KVXRepeatedReadsServed(), served);
    // Ending another file's scope leaves this one's.
    KVXEndRepeatedReads(&other_);
    ReadAt();
    EXPECT_EQ(ReadAt(), 0x35);
    EXPECT_EQ(KVXRepeatedReadsServed(), served + 1);
    KVXEndRepeatedReads(&file_);
    OtherProcessWrites(0x36);
    EXPECT_EQ(ReadAt(), 0x36);
}

} // namespace
