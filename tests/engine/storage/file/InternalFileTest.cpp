// Internal files: transacted streams through the page cache (compressed or not) and direct
// files read, written and byte-locked straight in the database file.
#include "FileTestSupport.h"

#include "engine/storage/streams/KVXCompression.h"

#include <cstring>
#include <random>

using namespace filetest;

namespace {

// Exercises files stored as linked pages inside a database with 512-byte pages. Transacted files
// are written whole through the page manager and become lasting with a commit, while direct files
// are read, written and byte-locked by position. The tests usually commit, close the database and
// then look at the result through a second manager, the free-space map checker or the raw file
// bytes. Both kinds put a 10-byte header before the content on the first page, and the page
// boundaries tested here follow from that.
constexpr int32_t kPage = 512;
// Each page starts with a 40-byte header, leaving 472 bytes for data. The first page of an
// internal file loses 10 more, so it holds 462 bytes of content.
constexpr int32_t kData = kPage - 40;

class InternalFileTest : public FileTest {
protected:
    void SetUp() override {
        FileTest::SetUp();
        pm_.CreateDatabaseFile(Path("i.kvx"), NoPassword(), 8, kPage);
    }
    // The pages of a transacted file, first to last, through the session.
    std::vector<int32_t> Chain(TKVXInternalDBTransactedAccessFile& f, int32_t session) {
        // Follows the next-page links until -1. The link is read before the page is released,
        // because the pointer must not be used after that.
        std::vector<int32_t> pages;
        for (int32_t p = f.FirstPage; p != -1;) {
            pages.push_back(p);
            TKVXPage* page = pm_.GetPage(session, p, f.PageType);
            p = page->NextPage();
            pm_.ReleasePage(page);
        }
        return pages;
    }
    // Merges page chains into the set MapCheck::Check expects. Its exact mode reports pages marked
    // used but absent from this set, so a test must pass the chain of every file still alive.
    std::set<int32_t> UsedOf(std::initializer_list<std::vector<int32_t>> chains) {
        std::set<int32_t> used;
        for (const auto& c : chains) used.insert(c.begin(), c.end());
        return used;
    }

    // Shared by the whole test. Tests that check the maps close it first, since MapCheck reads a
    // closed file.
    TKVXDiskPageManager pm_;
};

// The same seed gives the same bytes in every run. One random byte after each word limits how well
// the text compresses, and the last word is cut so that the result has exactly the requested size.
// The 7 below must match the number of words.
std::vector<uint8_t> Text(size_t size, uint32_t seed) {
    // Words from a small vocabulary: compressible like real metadata, not trivially so.
    static const char* words[] = {"ORDERS ", "CUSTOMER ", "INTEGER ", "VARCHAR(40) ", "NOT NULL ", "ราคา ", "\x01\x02 "};
    std::mt19937 random(seed);
    std::vector<uint8_t> out;
    while (out.size() < size) {
        const char* w = words[random() % 7];
        out.insert(out.end(), w, w + std::strlen(w));
        out.push_back(static_cast<uint8_t>(random()));
    }
    out.resize(size);
    return out;
}

// Pages needed are the size plus the 10-byte header, divided by 472 and rounded up, but at least
// one. So 462 bytes fit on one page, 463 need two, and 934 fill two exactly.
TEST(InternalFileSizes, PagesForSize) {
    EXPECT_EQ(InternalFilePagesForSize(0, kData), 1);
    EXPECT_EQ(InternalFilePagesForSize(kData - 10, kData), 1);
    EXPECT_EQ(InternalFilePagesForSize(kData - 9, kData), 2);
    EXPECT_EQ(InternalFilePagesForSize(2 * kData - 10, kData), 2);
}

TEST_F(InternalFileTest, MegabyteStreamRoundTripsThroughZlibLevelOne) {
    const auto content = Text(1 << 20, 7);
    TKVXInternalDBTransactedAccessFile file(&pm_, KVXPageType::TableMetaData);
    file.CreateInternalFile(SystemSession);
    file.WriteFile(SystemSession, content.data(), 1, caZlib, static_cast<int32_t>(content.size()));
    pm_.Commit(SystemSession);
    int32_t first = file.FirstPage;
    pm_.CloseDatabaseFile();

    // A second manager starts with no pages cached from the writing, so the content must come from
    // the file.
    TKVXDiskPageManager other;
    OpenDb(other, Path("i.kvx"));
    TKVXInternalDBTransactedAccessFile reopened(&other, KVXPageType::TableMetaData);
    reopened.OpenInternalFile(first);
    int32_t stored = 0;
    int32_t plain = 0;
    uint8_t algorithm = 0;
    reopened.GetSize(1, stored, algorithm, plain);
    EXPECT_EQ(algorithm, caZlib);
    EXPECT_EQ(plain, 1 << 20);
    EXPECT_LT(stored, plain / 2);
    // The stored bytes are a zlib stream made at the fastest level.
    TKVXPage* head = other.GetPage(1, first, KVXPageType::TableMetaData);
    // The stored content starts after the 10-byte file header. 0x78 0x01 is the zlib header for a
    // 32 KB window and the fastest compression level.
    EXPECT_EQ(head->Data()[10], 0x78);
    EXPECT_EQ(head->Data()[11], 0x01);
    other.ReleasePage(head);
    std::vector<uint8_t> back(content.size());
    reopened.ReadFile(1, back.data(), static_cast<int32_t>(back.size()));
    EXPECT_TRUE(back == content);
    // Asking for one byte more than the plain size is an error, not a short read.
    EXPECT_EQ(NativeErrorOf([&] { reopened.ReadFile(1, back.data(), plain + 1); }), 30387);
}

TEST_F(InternalFileTest, ShorterContentFreesTheCutPagesAndLongerAppendsAgain) {
    TKVXInternalDBTransactedAccessFile file(&pm_, KVXPageType::TableMostUpdated);
    file.CreateInternalFile(SystemSession);
    auto big = Text(20 * kData, 1);
    file.WriteFile(SystemSession, big.data(), 0, caNone, static_cast<int32_t>(big.size()));
    pm_.Commit(SystemSession);
    auto chain = Chain(file, SystemSession);
    // 9440 bytes plus the header make 9450, just over 20 pages of 472, so the chain has 21 pages.
    EXPECT_EQ(static_cast<int32_t>(chain.size()), InternalFilePagesForSize(20 * kData, kData));

    auto small = Text(kData, 2);
    file.WriteFile(SystemSession, small.data(), 0, caNone, static_cast<int32_t>(small.size()));
    pm_.Commit(SystemSession);
    auto shorter = Chain(file, SystemSession);
    // 472 bytes of content no longer fit beside the header on one page (482 against 472), so two
    // pages remain. The first must stay the same, as its number is what opens the file.
    ASSERT_EQ(shorter.size(), 2u);
    EXPECT_EQ(shorter[0], chain[0]);
    std::vector<uint8_t> back(small.size());
    file.ReadFile(SystemSession, back.data(), static_cast<int32_t>(back.size()));
    EXPECT_TRUE(back == small);
    pm_.CloseDatabaseFile();
    MapCheck check(Path("i.kvx"));
    // Any of the 19 cut pages still marked used would be reported here, as would a last used page
    // above the two that remain.
    check.Check(UsedOf({shorter}));
    EXPECT_TRUE(check.problems.empty()) << check.Report();

    // The file object outlives the closing: it still points to pm_ and keeps its first page
    // number, so it can write again once the database is reopened.
    OpenDb(pm_, Path("i.kvx"), false);
    auto medium = Text(5 * kData, 3);
    file.WriteFile(SystemSession, medium.data(), 0, caNone, static_cast<int32_t>(medium.size()));
    pm_.Commit(SystemSession);
    auto longer = Chain(file, SystemSession);
    // 2360 bytes plus the header need six pages. The two existing ones are reused and four are
    // added behind them.
    EXPECT_EQ(longer.size(), 6u);
    EXPECT_EQ(longer[1], shorter[1]);
    back.resize(medium.size());
    file.ReadFile(SystemSession, back.data(), static_cast<int32_t>(back.size()));
    EXPECT_TRUE(back == medium);
}

TEST_F(InternalFileTest, DeletedFileReturnsItsPagesAtCommit) {
    TKVXInternalDBTransactedAccessFile keep(&pm_, KVXPageType::TableList);
    TKVXInternalDBTransactedAccessFile gone(&pm_, KVXPageType::TableMetaData);
    keep.CreateInternalFile(SystemSession);
    gone.CreateInternalFile(SystemSession);
    auto content = Text(3 * kData, 4);
    gone.WriteFile(SystemSession, content.data(), 6, caZlib, static_cast<int32_t>(content.size()));
    keep.WriteFile(SystemSession, content.data(), 0, caNone, static_cast<int32_t>(content.size()));
    pm_.Commit(SystemSession);
    auto kept = Chain(keep, SystemSession);
    // Deleting closes the file object at once, so even an empty write is refused, but the pages
    // are checked as free only after the commit.
    gone.DeleteInternalFile(SystemSession);
    EXPECT_FALSE(gone.IsOpen());
    EXPECT_EQ(NativeErrorOf([&] { gone.WriteFile(SystemSession, nullptr, 0, caNone, 0); }), 30389);
    pm_.Commit(SystemSession);
    pm_.CloseDatabaseFile();
    MapCheck check(Path("i.kvx"));
    check.Check(UsedOf({kept}));
    EXPECT_TRUE(check.problems.empty()) << check.Report();
}

TEST_F(InternalFileTest, DamagedSizesAreRefusedBeforeAnythingIsSized) {
    TKVXInternalDBTransactedAccessFile file(&pm_, KVXPageType::TableMetaData);
    file.CreateInternalFile(SystemSession);
    auto content = Text(2000, 5);
    file.WriteFile(SystemSession, content.data(), 1, caZlib, static_cast<int32_t>(content.size()));
    pm_.Commit(SystemSession);
    int32_t first = file.FirstPage;
    pm_.CloseDatabaseFile();
    // File position of the first page's data: 380 bytes of file headers, the pages before it, then
    // its own 40-byte header. The stored size lies at byte 1 and the plain size at byte 5.
    const int64_t header = 380 + static_cast<int64_t>(first) * kPage + 40;
    struct Case {
        const char* name;
        int64_t at;
        int32_t value;
    };
    const Case cases[] = {
        {"negative stored size", 1, -5},
        {"stored size beyond the file", 1, 0x7FFFFF00},
        {"negative plain size", 5, -1},
    };
    // The intact file is written back before each case, so that only one field is damaged at a
    // time.
    auto original = ReadAll(Path("i.kvx"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream out(Path("i.kvx"), std::ios::binary);
            out.write(reinterpret_cast<const char*>(original.data()), static_cast<std::streamsize>(original.size()));
        }
        PutI32At(Path("i.kvx"), header + c.at, c.value);
        TKVXDiskPageManager pm;
        OpenDb(pm, Path("i.kvx"));
        TKVXInternalDBTransactedAccessFile damaged(&pm, KVXPageType::TableMetaData);
        damaged.OpenInternalFile(first);
        std::vector<uint8_t> back(content.size());
        EXPECT_EQ(NativeErrorOf([&] { damaged.ReadFile(1, back.data(), static_cast<int32_t>(back.size())); }), 20189);
    }
}

class DirectFileTest : public InternalFileTest {};

TEST_F(DirectFileTest, PositionsMapOntoTheLinkedPages) {
    TKVXInternalDBDirectAccessFile file(&pm_, KVXPageType::TableLocks);
    file.CreateInternalFile(1000);
    pm_.Commit(SystemSession);
    TKVXInternalDBDirectAccessFile opened(&pm_, KVXPageType::TableLocks);
    opened.OpenInternalFile(file.FirstPage);
    // 1000 bytes plus the header make 1010, which takes three pages of 472.
    ASSERT_EQ(opened.PageList.Count(), 3);
    EXPECT_EQ(opened.GetSize(), 1000);
    int32_t page = 0;
    int32_t offset = 0;
    // Offsets count from the start of the page, header included. Position 461 is the last on the
    // first page, at 40 + 10 + 461 = 511, and position 462 starts the second page at offset 40.
    opened.SeekPosition(kData - 10, page, offset);
    EXPECT_EQ(page, opened.PageList[1]);
    EXPECT_EQ(offset, 40);
    opened.SeekPosition(kData - 11, page, offset);
    EXPECT_EQ(page, opened.PageList[0]);
    EXPECT_EQ(offset, kPage - 1);

    auto bytes = Text(1000, 9);
    EXPECT_EQ(opened.DirectWriteBuffer(bytes.data(), 1000, 0), 1000);
    std::vector<uint8_t> back(600);
    EXPECT_EQ(opened.DirectReadBuffer(back.data(), 600, 400), 600);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin() + 400));
    // The write would end at 1010, past the size of 1000. A direct file does not grow to take it.
    EXPECT_EQ(NativeErrorOf([&] { opened.DirectWriteBuffer(bytes.data(), 20, 990); }), 20158);
    EXPECT_EQ(NativeErrorOf([&] { opened.SeekPosition(1001, page, offset); }), 20159);

    // Its pages hold no encrypted or cached copy: the bytes are in the file at once.
    auto raw = ReadAll(Path("i.kvx"));
    // Content on the first page begins 50 bytes in, after the 40-byte page header and the 10-byte
    // file header. The database is still open here, so this checks that no close or commit is
    // needed.
    EXPECT_EQ(std::memcmp(&raw[380 + static_cast<size_t>(opened.PageList[0]) * kPage + 50], bytes.data(), 100), 0);
}

TEST_F(DirectFileTest, OnePageFileOffersItsWholePage) {
    TKVXInternalDBDirectAccessFile file(&pm_, KVXPageType::ActiveSessionList);
    file.CreateInternalFile(5);
    pm_.Commit(SystemSession);
    TKVXInternalDBDirectAccessFile opened(&pm_, KVXPageType::ActiveSessionList);
    opened.OpenInternalFile(file.FirstPage);
    // Opening a one-page file reports its full capacity of 462 bytes, not the 5 asked for at
    // creation, so position 461 is valid and 462 is not.
    EXPECT_EQ(opened.Size, kData - 10);
    int32_t page = 0;
    int32_t offset = 0;
    opened.SeekPosition(kData - 11, page, offset);
    EXPECT_EQ(offset, kPage - 1);
    EXPECT_EQ(NativeErrorOf([&] { opened.SeekPosition(kData - 10, page, offset); }), 20159);
    TKVXInternalDBDirectAccessFile wrongType(&pm_, KVXPageType::TableLocks);
    EXPECT_EQ(NativeErrorOf([&] { wrongType.OpenInternalFile(file.FirstPage); }), 20155);
}

TEST_F(DirectFileTest, ByteLocksAreSeenByAnotherProcess) {
    TKVXInternalDBDirectAccessFile file(&pm_, KVXPageType::TableLocks);
    file.CreateInternalFile(1000);
    pm_.Commit(SystemSession);
    int32_t first = file.FirstPage;
    // Closed before the fork, so that parent and child each open the file for themselves.
    pm_.CloseDatabaseFile();
    Pipe ready;
    ForkedChild child([&] {
        TKVXDiskPageManager pm;
        OpenDb(pm, Path("i.kvx"));
        TKVXInternalDBDirectAccessFile f(&pm, KVXPageType::TableLocks);
        f.OpenInternalFile(first);
        // One byte on the first page, one on the second, and the file's own lock.
        if (!f.LockByte(300) || !f.LockByte(kData - 10 + 5) || !f.LockFile()) return 1;
        // Tells the parent that all three locks are held. The child then sleeps to keep them until
        // it is killed.
        ready.Send(1);
        ::pause();
        return 0;
    });
    int32_t v = 0;
    ASSERT_TRUE(ready.Receive(v));
    OpenDb(pm_, Path("i.kvx"));
    TKVXInternalDBDirectAccessFile f(&pm_, KVXPageType::TableLocks);
    f.OpenInternalFile(first);
    EXPECT_TRUE(f.IsByteLocked(300));
    EXPECT_FALSE(f.LockByte(300));
    EXPECT_FALSE(f.IsByteLocked(301));
    EXPECT_FALSE(f.LockFile());
    EXPECT_TRUE(f.IsRegionLocked(250, 100));
    // Covers 301 to 466, exactly the gap between the locked bytes 300 and 467. The next range, 400
    // to 871, reaches 467 on the second page, and an empty range is never locked.
    EXPECT_FALSE(f.IsRegionLocked(301, kData - 10 - 301 + 5));
    EXPECT_TRUE(f.IsRegionLocked(400, kData)) << "a range over the page boundary";
    EXPECT_FALSE(f.IsRegionLocked(300, 0));
    child.Kill();
    // Waiting makes sure the process is gone, and its locks with it, before they are tested again.
    child.Wait();
    EXPECT_FALSE(f.IsByteLocked(300));
    EXPECT_TRUE(f.LockFile());
    EXPECT_TRUE(f.UnlockFile());
}

} // namespace
