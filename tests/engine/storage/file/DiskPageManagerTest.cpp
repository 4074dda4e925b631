// The database file format and its page I/O: the new file's bytes, the commit protocol, stamps,
// object IDs, encryption, damaged headers and the page cache over a real file.
#include "FileTestSupport.h"

#include "engine/storage/btree/KVXBTree.h"
#include "engine/storage/file/KVXChangedCopies.h"
#include "engine/storage/file/KVXCommitWrites.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>

using namespace filetest;

namespace {

class DiskPageManagerTest : public FileTest {
protected:
    static void Change(TKVXDiskPageManager& pm, int32_t session, int32_t pageNo, uint8_t mark) {
        TKVXPage* p = pm.GetPage(session, pageNo, KVXPageType::TableRecord);
        p->Data()[0] = mark;
        p->Dirty = true;
        pm.ReleasePage(p);
    }
};

TEST_F(DiskPageManagerTest, NewFileHasTheExactHeaderBytes) {
    {
        TKVXDiskPageManager pm;
        pm.CreateDatabaseFile(Path("new.kvx"), NoPassword(), 5, 4096);
    }
    std::vector<uint8_t> want(380, 0);
    std::memcpy(&want[0], "KVEXADATASTORE01", 16);
    want[16] = 76;
    const uint8_t version[8] = {0x3d, 0x0a, 0xd7, 0xa3, 0x70, 0x3d, 0x13, 0x40}; // 4.81
    std::memcpy(&want[18], version, 8);
    want[26] = 0x00;
    want[27] = 0x10; // page size 4096
    want[28] = 5;    // extent pages
    std::memset(&want[34], 0xFF, 4); // LastUsedPage -1
    want[42] = 2;                    // consistent
    want[76] = 0x18;
    want[77] = 0x01; // encryption header size 280
    want[356] = 20;  // lock header size
    EXPECT_EQ(ReadAll(Path("new.kvx")), want);
}

TEST_F(DiskPageManagerTest, FirstCommittedPageGrowsTheFileBySixPages) {
    TKVXDiskPageManager pm;
    pm.CreateDatabaseFile(Path("one.kvx"), NoPassword(), 5, 4096);
    TKVXPage* p = pm.NewPage(0, KVXPageType::TableRecord);
    EXPECT_EQ(p->PageNo, 2);
    int32_t stamp = p->PageStamp();
    EXPECT_LT(stamp, 0x3FFFFFFF);
    std::memcpy(p->Data(), "hello", 5);
    pm.ReleasePage(p);
    pm.Commit(0);
    pm.CloseDatabaseFile();

    auto bytes = ReadAll(Path("one.kvx"));
    ASSERT_EQ(bytes.size(), 380u + 6 * 4096);
    EXPECT_EQ(kvxle::GetI32(&bytes[30]), 6);  // TotalPages
    EXPECT_EQ(kvxle::GetI32(&bytes[34]), 2);  // LastUsedPage
    EXPECT_EQ(kvxle::GetI32(&bytes[38]), 1);  // FileChangeCounter
    EXPECT_EQ(bytes[42], 2);
    const uint8_t* page = &bytes[380 + 2 * 4096];
    EXPECT_EQ(std::memcmp(page, "KVXP", 4), 0);
    EXPECT_EQ(kvxle::GetI32(page + 4), stamp + 1);
    EXPECT_EQ(kvxle::GetI16(page + 8), 10);
    EXPECT_EQ(kvxle::GetI32(page + 10), -1);
    EXPECT_EQ(kvxle::GetI32(page + 22), -1);
    EXPECT_EQ(kvxle::GetI32(page + 26), -1);
    EXPECT_EQ(std::memcmp(page + 40, "hello", 5), 0);
    EXPECT_EQ(kvxle::GetI16(&bytes[380] + 8), 3);        // PFS page 0
    EXPECT_EQ(bytes[380 + 40], 0x07);                    // pages 0, 1 and 2 in use
    EXPECT_EQ(kvxle::GetI16(&bytes[380 + 4096] + 8), 2); // EAM page 0
    MapCheck check(Path("one.kvx"));
    check.Check({2});
    EXPECT_TRUE(check.problems.empty()) << check.Report();
}

// Records, for every page it writes, what the file's header state was at that moment.
class WatchedPages : public TKVXDiskPageManager {
public:
    struct Write {
        int32_t pageNo;
        uint8_t headerState;
    };
    std::vector<Write> writes;
    int32_t failAtPage = -1;

    void Watch(const TKVXPage* page) {
        uint8_t state = 0;
        DatabaseFile.ReadBuffer(&state, 1, MainHeaderPos + 42, 1);
        writes.push_back({page->PageNo, state});
        if (page->PageNo == failAtPage) RaiseKVX(10469, "injected write failure");
    }
    void WritePage(TKVXPage* page) override {
        Watch(page);
        TKVXDiskPageManager::WritePage(page);
    }
    // A commit writes pages of consecutive numbers together.
    void WritePages(TKVXPage* const* pages, int32_t count, int32_t& written) override {
        written = 0;
        if (count > 1) // one page goes through WritePage
            for (int32_t i = 0; i < count; ++i) Watch(pages[i]);
        TKVXDiskPageManager::WritePages(pages, count, written);
    }
};

TEST_F(DiskPageManagerTest, CommitMarksWritesInPageOrderCountsAndMarksConsistent) {
    auto pages = MakeDb("c.kvx", 4);
    WatchedPages pm;
    OpenDb(pm, Path("c.kvx"));
    int32_t counter = pm.MainHeader.FileChangeCounter;
    Change(pm, 1, pages[3], 40);
    Change(pm, 1, pages[0], 10);
    TKVXPage* fresh = pm.NewPage(1, KVXPageType::TableRecord);
    int32_t added = fresh->PageNo;
    pm.ReleasePage(fresh);
    pm.MarkPageFreed(1, pages[1]);
    pm.writes.clear();
    pm.Commit(1);

    std::vector<int32_t> dataPages;
    bool mapsBeforeData = true;
    for (const auto& w : pm.writes) {
        EXPECT_EQ(w.headerState, 1) << "page " << w.pageNo << " written outside state 1";
        if (pm.FreeSpaceManager->IsMapPage(w.pageNo)) {
            if (!dataPages.empty()) mapsBeforeData = false;
        } else {
            dataPages.push_back(w.pageNo);
        }
    }
    EXPECT_TRUE(mapsBeforeData) << "freed pages go back to the maps before the dirty pages are written";
    EXPECT_EQ(dataPages, std::vector<int32_t>({pages[0], pages[3], added}));
    pm.CloseDatabaseFile();

    auto bytes = ReadAll(Path("c.kvx"));
    EXPECT_EQ(bytes[42], 2);
    EXPECT_EQ(kvxle::GetI32(&bytes[38]), counter + 1);
    EXPECT_EQ(kvxle::GetI32(&bytes[380 + pages[1] * 512 + 4]), 0x7FFFFFFF) << "stamp of the freed page";
    MapCheck check(Path("c.kvx"));
    check.Check({pages[0], pages[2], pages[3], added});
    EXPECT_TRUE(check.problems.empty()) << check.Report();
}

TEST_F(DiskPageManagerTest, CommitThatOnlyReadLeavesTheFileUntouched) {
    auto pages = MakeDb("r.kvx", 3);
    auto before = ReadAll(Path("r.kvx"));
    {
        TKVXDiskPageManager pm;
        OpenDb(pm, Path("r.kvx"));
        for (int32_t n : pages) EXPECT_EQ(Read(pm, 1, n), n - pages[0] + 1);
        pm.Commit(1);
        pm.Commit(2); // a session never seen
    }
    EXPECT_EQ(ReadAll(Path("r.kvx")), before);
}

TEST_F(DiskPageManagerTest, RollbackFreesNewPagesAndKeepsFreedOnes) {
    auto pages = MakeDb("rb.kvx", 2);
    auto before = ReadAll(Path("rb.kvx"));
    {
        TKVXDiskPageManager pm;
        OpenDb(pm, Path("rb.kvx"));
        for (int i = 0; i < 3; ++i) pm.ReleasePage(pm.NewPage(1, KVXPageType::TableBlob));
        pm.MarkPageFreed(1, pages[0]);
        Change(pm, 1, pages[1], 99);
        pm.PageManagerRollback(1);
        EXPECT_EQ(Read(pm, 1, pages[1]), 2);
    }
    MapCheck check(Path("rb.kvx"));
    check.Check({pages[0], pages[1]});
    EXPECT_TRUE(check.problems.empty()) << check.Report();
    auto after = ReadAll(Path("rb.kvx"));
    ASSERT_EQ(after.size(), before.size());
    // Only the stamps of the pages given back changed; every page in use is as it was.
    for (int32_t n : pages)
        EXPECT_TRUE(std::equal(before.begin() + 380 + n * 512, before.begin() + 380 + (n + 1) * 512,
                               after.begin() + 380 + n * 512));
}

// What a session sees stays the same, and UnchangedView says so, only while no other process
// may write the file and the session has no changes of its own: a commit of any session gives
// a new number, changes give none until their commit or rollback, and a rollback gives the
// number back (the session sees the committed pages again).
// Pages read beside the cache for a walk that rises through the file: reads far apart (the
// records look-ups find one after another) take a read-ahead at every rise where it is asked for
// at each, though none of its pages is read; otherwise one read-ahead goes unread and the reads
// after it take their page alone, until one lies near the last again, whose read-ahead serves
// the pages after it. Every page read has its own bytes, whichever way it came: also a page of
// the read-ahead read again after a page read alone into the same page object, which pointed
// into the read-ahead's bytes.
TEST_F(DiskPageManagerTest, ReadsBesideTheCacheFarApartStopReadingAhead) {
    const auto pages = MakeDb("ahead.kvx", 700, 4096);
    struct WholeSpans final : TKVXWalkRun {
        int32_t PagesFrom(int32_t, int32_t maxPages) override { return maxPages; }
    } run;
    std::vector<int64_t> readAhead, served;
    for (const bool everyRise : {true, false}) {
        TKVXDiskPageManager::ReadsAheadOnEveryRise = everyRise;
        TKVXDiskPageManager pm;
        OpenDb(pm, Path("ahead.kvx"), false);
        TKVXPagesReadAhead ahead;
        ahead.Run = &run;
        TKVXPage page(&pm);
        const int64_t view = pm.UnchangedView(1);
        ASSERT_NE(view, -1);
        const int64_t aheadBefore = TKVXDiskPageManager::PagesReadAhead;
        const int64_t servedBefore = TKVXDiskPageManager::PagesServedAhead;
        auto read = [&](int32_t i) {
            ASSERT_TRUE(pm.ReadPageBesideCache(1, pages[i], &page, ahead, view));
            ASSERT_EQ(page.PageNo, pages[i]);
            ASSERT_EQ(page.Data()[0], static_cast<uint8_t>(i + 1)) << "page " << i;
        };
        // Far apart: 40 pages between one and the next.
        for (int32_t i = 0; i < 400; i += 40) read(i);
        // Then near: each page after the other, with a step back far in the middle and the page
        // before read again from the read-ahead.
        for (int32_t i = 420; i < 480; ++i) {
            if (i == 450) {
                read(10);
                read(449);
            }
            read(i);
        }
        // Far apart again.
        for (int32_t i = 500; i < 700; i += 40) read(i);
        readAhead.push_back(TKVXDiskPageManager::PagesReadAhead - aheadBefore);
        served.push_back(TKVXDiskPageManager::PagesServedAhead - servedBefore);
        EXPECT_EQ(pm.CachedPages.Count(), 0) << "no page read beside the cache is cached";
    }
    TKVXDiskPageManager::ReadsAheadOnEveryRise = false;
    EXPECT_GE(readAhead[0], 9 * 32 + 5 * 32) << "a read-ahead of 32 pages at every far rise";
    // One unread read-ahead before the far reads go alone each time, two for the near run.
    EXPECT_LE(readAhead[1], 4 * 32);
    EXPECT_GE(served[0], 58);
    EXPECT_GE(served[1], 57) << "the near run is read ahead but for its first page";
}

// Two walks read side by side (the tables of a join): each keeps its own read-ahead, so each
// page comes from the file about once, and what they read is the file's, also after a commit
// that changes pages inside both read-aheads.
TEST_F(DiskPageManagerTest, WalksSideBySideKeepTheirOwnReadAheads) {
    const auto pages = MakeDb("sides.kvx", 600, 4096);
    struct WholeSpans final : TKVXWalkRun {
        int32_t PagesFrom(int32_t, int32_t maxPages) override { return maxPages; }
    } run;
    std::vector<int64_t> readAhead;
    struct Reset {
        ~Reset() { TKVXDiskPageManager::ServesLastWalkAheadOnly = false; }
    } reset;
    for (const bool lastOnly : {false, true}) {
        SCOPED_TRACE(lastOnly ? "last walk's read-ahead only" : "every walk's read-ahead");
        TKVXDiskPageManager::ServesLastWalkAheadOnly = lastOnly;
        TKVXDiskPageManager pm;
        OpenDb(pm, Path("sides.kvx"), false);
        TKVXPagesReadAhead aheadA, aheadB;
        aheadA.Run = &run;
        aheadB.Run = &run;
        TKVXPage pageA(&pm), pageB(&pm);
        // The first data byte each page holds now.
        std::vector<uint8_t> expect(pages.size());
        for (size_t i = 0; i < pages.size(); ++i) expect[i] = static_cast<uint8_t>(i + 1);
        auto read = [&](TKVXPage& page, TKVXPagesReadAhead& ahead, size_t i) {
            const int64_t view = pm.UnchangedView(1);
            ASSERT_NE(view, -1);
            // A page the commit left in the cache is fetched from there, as a walk does.
            if (!pm.ReadPageBesideCache(1, pages[i], &page, ahead, view)) {
                ASSERT_NE(pm.CachedPages.Find(pages[i]), nullptr) << "page " << i;
                ASSERT_EQ(Read(pm, 1, pages[i]), expect[i]) << "page " << i;
                return;
            }
            ASSERT_EQ(page.PageNo, pages[i]);
            ASSERT_EQ(page.Data()[0], expect[i]) << "page " << i;
        };
        const int64_t before = TKVXDiskPageManager::PagesReadAhead;
        for (size_t i = 0; i < 100; ++i) {
            read(pageA, aheadA, i);
            read(pageB, aheadB, 300 + i);
        }
        // Another session changes a page inside each walk's read-ahead and commits: neither
        // read-ahead stands for the file any more.
        for (const size_t i : {size_t{100}, size_t{400}}) {
            Change(pm, 2, pages[i], 200);
            expect[i] = 200;
        }
        pm.Commit(2);
        for (size_t i = 100; i < 200; ++i) {
            read(pageA, aheadA, i);
            read(pageB, aheadB, 300 + i);
        }
        readAhead.push_back(TKVXDiskPageManager::PagesReadAhead - before);
    }
    TKVXDiskPageManager::ServesLastWalkAheadOnly = false;
    ASSERT_EQ(readAhead.size(), 2u);
    // 400 pages walked: each read-ahead of 32 pages is read once, with one more per walk after
    // the commit and the last ones reaching past the walks' ends.
    EXPECT_LE(readAhead[0], 400 + 6 * 32);
    EXPECT_GT(readAhead[1], 4 * readAhead[0]) << "one served walk reads its neighbour's pages again";
}

TEST_F(DiskPageManagerTest, UnchangedViewHoldsOnlyBetweenCommitsOfASoleWriter) {
    auto pages = MakeDb("view.kvx", 2);
    TKVXDiskPageManager shared;
    OpenDb(shared, Path("view.kvx"));
    EXPECT_EQ(shared.UnchangedView(1), -1) << "another process may write a shared file";
    shared.CloseDatabaseFile();

    TKVXDiskPageManager pm;
    OpenDb(pm, Path("view.kvx"), false);
    const int64_t start = pm.UnchangedView(1);
    ASSERT_NE(start, -1);
    EXPECT_EQ(Read(pm, 1, pages[0]), 1);
    EXPECT_EQ(pm.UnchangedView(1), start) << "reads change nothing";
    EXPECT_EQ(pm.UnchangedView(2), start) << "sessions without changes see the same pages";

    Change(pm, 2, pages[0], 50);
    EXPECT_EQ(pm.UnchangedView(2), -1) << "the session's own change";
    EXPECT_EQ(pm.UnchangedView(1), start) << "another session's change is not seen before its commit";
    pm.PageManagerRollback(2);
    EXPECT_EQ(pm.UnchangedView(2), start);

    pm.ReleasePage(pm.NewPage(1, KVXPageType::TableBlob));
    EXPECT_EQ(pm.UnchangedView(1), -1) << "a new page";
    pm.PageManagerRollback(1);
    pm.MarkPageFreed(1, pages[1]);
    EXPECT_EQ(pm.UnchangedView(1), -1) << "a freed page";
    pm.PageManagerRollback(1);

    Change(pm, 2, pages[0], 60);
    pm.Commit(2);
    const int64_t after = pm.UnchangedView(1);
    EXPECT_NE(after, -1);
    EXPECT_NE(after, start) << "a commit changes what every session sees";
    EXPECT_EQ(Read(pm, 1, pages[0]), 60);
    pm.Commit(1);
    EXPECT_EQ(pm.UnchangedView(1), after) << "a commit without changes writes nothing";
}

// A write that fails after the header says "being written": with the journal the commit is
// undone on the spot (the file opens without repair and holds none of it, and nothing of it is
// left to commit); without the journal the file asks for repair.
TEST_F(DiskPageManagerTest, FailureAfterStateOneUndoesTheCommitOrAsksForRepair) {
    for (bool journal : {true, false}) {
        SCOPED_TRACE(journal ? "journal" : "no journal");
        const std::string name = journal ? "f.kvx" : "g.kvx";
        auto pages = MakeDb(name, 3);
        {
            WatchedPages pm;
            OpenDb(pm, Path(name));
            pm.JournalCommits = journal;
            Change(pm, 1, pages[0], 7);
            Change(pm, 1, pages[2], 9);
            pm.failAtPage = pages[2];
            EXPECT_EQ(NativeErrorOf([&] { pm.Commit(1); }), 10469);
            EXPECT_EQ(pm.HeaderLockCount, 0) << "the header lock is given back";
            pm.failAtPage = -1;
            if (journal) {
                EXPECT_FALSE(pm.SessionHasChanges(1)) << "a second commit would write half the transaction";
                EXPECT_EQ(Read(pm, 1, pages[0]), 1);
            }
            pm.PageManagerRollback(1);
        }
        TKVXDiskPageManager pm;
        bool repair = false;
        OpenDb(pm, Path(name), true, &repair);
        EXPECT_EQ(repair, !journal);
        if (journal) {
            EXPECT_EQ(Read(pm, 1, pages[0]), 1);
            EXPECT_EQ(Read(pm, 1, pages[2]), 3);
            EXPECT_FALSE(std::filesystem::exists(TKVXRollbackJournal::PathFor(Path(name))));
        }
    }
}

// A page read by a session without changes may keep the file's bytes in its own buffer instead
// of a copy. Pages such a session goes on to change must still be journaled with what the file
// holds, also when the cache turns over at every read and the page objects it reuses kept copies
// of other pages: a commit that fails part-way leaves every page as it was (the undo gives the
// pages it wrote back a new stamp, for other processes' caches). Until then a clean cached page
// gives the file's bytes. Plain and encrypted files.
TEST_F(DiskPageManagerTest, PagesReadWithoutChangesAreJournaledWithTheFilesBytes) {
    for (const TKVXPassword& password : {NoPassword(), TKVXPassword("secret", 4)}) {
        SCOPED_TRACE(password.CipherId);
        const std::string name = "unchanged" + std::to_string(password.CipherId) + ".kvx";
        const auto pages = MakeDb(name, 16, 512, password);
        auto bytesOf = [](const std::vector<uint8_t>& file, int32_t pageNo) {
            return std::vector<uint8_t>(file.begin() + 380 + static_cast<int64_t>(pageNo) * 512,
                                        file.begin() + 380 + static_cast<int64_t>(pageNo + 1) * 512);
        };
        WatchedPages pm;
        OpenDb(pm, Path(name), false, nullptr, password);
        // A small commit leaves copies of the pages it wrote in their page objects.
        for (size_t k = 0; k < 4; ++k) Change(pm, 1, pages[k], static_cast<uint8_t>(50 + k));
        pm.Commit(1);
        const std::vector<uint8_t> before = ReadAll(Path(name));
        pm.CacheCapacity = 3;
        for (size_t k = 0; k < pages.size(); ++k) ASSERT_EQ(Read(pm, 2, pages[k]), k < 4 ? 50 + k : k + 1);
        std::vector<uint8_t> kept(512);
        for (size_t k = pages.size() - 3; k < pages.size(); ++k) {
            ASSERT_TRUE(pm.CopyStoredBytes(pages[k], kept.data())) << "page " << k;
            EXPECT_EQ(kept, bytesOf(before, pages[k])) << "page " << k;
        }
        for (size_t k : {1, 6, 7, 9, 12}) Change(pm, 2, pages[k], static_cast<uint8_t>(200 + k));
        pm.failAtPage = pages[12];
        EXPECT_EQ(NativeErrorOf([&] { pm.Commit(2); }), 10469);
        pm.failAtPage = -1;
        pm.CloseDatabaseFile();
        const std::vector<uint8_t> after = ReadAll(Path(name));
        auto unstamped = [&](const std::vector<uint8_t>& file, int32_t pageNo) {
            std::vector<uint8_t> bytes = bytesOf(file, pageNo);
            kvxle::PutI32(bytes.data() + KVXPageHeader::StampOffset, 0);
            return bytes;
        };
        for (size_t k = 0; k < pages.size(); ++k)
            EXPECT_EQ(unstamped(after, pages[k]), unstamped(before, pages[k])) << "page " << k;
    }
}

// A session holds a clean copy of a page while another session commits its change of that page:
// the copy's stored bytes are the file's old ones from then on. Changed after all and committed
// in a commit that fails part-way, the page must be journaled with what the file holds (the
// other session's commit), which the failed commit's undo puts back. The holder has a change of
// its own, so its read kept a copy of the bytes.
TEST_F(DiskPageManagerTest, ACopyHeldWhileAnotherSessionCommitsThePageIsJournaledWithTheNewBytes) {
    const auto pages = MakeDb("held.kvx", 16);
    WatchedPages pm;
    OpenDb(pm, Path("held.kvx"));
    Change(pm, 2, pages[12], 40);
    Change(pm, 1, pages[0], 10);
    TKVXPage* held = pm.GetPage(2, pages[0], KVXPageType::TableRecord);
    ASSERT_EQ(held->Data()[0], 1);
    pm.Commit(1);
    held->Data()[0] = 20;
    held->Dirty = true;
    pm.ReleasePage(held);
    pm.failAtPage = pages[12];
    EXPECT_EQ(NativeErrorOf([&] { pm.Commit(2); }), 10469);
    pm.failAtPage = -1;
    EXPECT_EQ(Read(pm, 1, pages[0]), 10);
    EXPECT_EQ(Read(pm, 1, pages[12]), 13);
    pm.CloseDatabaseFile();
    TKVXDiskPageManager reopened;
    OpenDb(reopened, Path("held.kvx"));
    EXPECT_EQ(Read(reopened, 1, pages[0]), 10);
}

// Two sessions change the same page; one commits. The other's changed copy kept the file's old
// bytes for its journal, which the commit made stale: its own commit, failing part-way, must put
// back what the file held (the first commit's change), not the older bytes. A file with one
// writer hands the journal the copies' bytes directly; a shared one looks them up. The same with
// every session's changed pages searched for stale copies.
TEST_F(DiskPageManagerTest, AChangedCopyOfAPageAnotherSessionCommitsIsJournaledWithTheNewBytes) {
    struct Restore {
        ~Restore() { TKVXChangedCopies::SearchAll = false; }
    } restore;
    for (const auto& [searchAll, multiUser] :
         {std::pair{false, false}, std::pair{false, true}, std::pair{true, false}, std::pair{true, true}}) {
        SCOPED_TRACE(std::to_string(searchAll) + " " + std::to_string(multiUser));
        TKVXChangedCopies::SearchAll = searchAll;
        const std::string name = "changedtwice" + std::to_string(searchAll) + std::to_string(multiUser) + ".kvx";
        const auto pages = MakeDb(name, 16);
        WatchedPages pm;
        OpenDb(pm, Path(name), multiUser);
        // Session 2 has changes before it reads the page, so its copy keeps the stored bytes.
        Change(pm, 2, pages[12], 40);
        Change(pm, 2, pages[0], 20);
        Change(pm, 1, pages[0], 10);
        Change(pm, 1, pages[3], 30);
        pm.Commit(1);
        pm.failAtPage = pages[12];
        EXPECT_EQ(NativeErrorOf([&] { pm.Commit(2); }), 10469);
        pm.failAtPage = -1;
        EXPECT_EQ(Read(pm, 1, pages[0]), 10);
        EXPECT_EQ(Read(pm, 1, pages[3]), 30);
        EXPECT_EQ(Read(pm, 1, pages[12]), 13);
        pm.CloseDatabaseFile();
        TKVXDiskPageManager reopened;
        OpenDb(reopened, Path(name), multiUser);
        EXPECT_EQ(Read(reopened, 1, pages[0]), 10);
        EXPECT_EQ(Read(reopened, 1, pages[12]), 13);
    }
}

TEST_F(DiskPageManagerTest, RefusedCommitDoesNotMarkTheFile) {
    auto pages = MakeDb("h.kvx", 2);
    {
        TKVXDiskPageManager pm;
        OpenDb(pm, Path("h.kvx"));
        Change(pm, 1, pages[0], 5);
        TKVXPage* held = pm.GetPage(1, pages[1], KVXPageType::TableRecord);
        EXPECT_EQ(NativeErrorOf([&] { pm.Commit(1); }), 20152);
        pm.ReleasePage(held);
        pm.PageManagerRollback(1);
    }
    TKVXDiskPageManager pm;
    bool repair = true;
    OpenDb(pm, Path("h.kvx"), true, &repair);
    EXPECT_FALSE(repair);
}

TEST_F(DiskPageManagerTest, OldVersionOrUnfinishedCommitOpenWithRepairFlag) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
        bool repair;
    };
    const Case cases[] = {
        {"consistent", [](const std::string&) {}, false},
        {"state 1", [](const std::string& p) { WriteAt(p, 42, "\x01", 1); }, true},
        {"version 2.5",
         [](const std::string& p) {
             uint8_t v[8];
             kvxle::PutF64(v, 2.5);
             WriteAt(p, 18, v, 8);
         },
         true},
        {"version 2.99",
         [](const std::string& p) {
             uint8_t v[8];
             kvxle::PutF64(v, 2.99);
             WriteAt(p, 18, v, 8);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeDb("v.kvx", 1);
        c.damage(Path("v.kvx"));
        TKVXDiskPageManager pm;
        bool repair = !c.repair;
        OpenDb(pm, Path("v.kvx"), true, &repair);
        EXPECT_EQ(repair, c.repair);
    }
}

TEST_F(DiskPageManagerTest, DamagedHeadersGiveEngineErrors) {
    struct Case {
        const char* name;
        int64_t at;
        std::vector<uint8_t> bytes;
        int32_t code;
    };
    const Case cases[] = {
        {"page size 0", 26, {0, 0}, 20237},
        {"page size below the page header", 26, {39, 0}, 20237},
        {"page size 100", 26, {100, 0}, 20237},
        {"header size 75", 16, {75, 0}, 20237},
        {"negative TotalPages", 30, {0xFB, 0xFF, 0xFF, 0xFF}, 20237},
        {"LastUsedPage -7", 34, {0xF9, 0xFF, 0xFF, 0xFF}, 20237},
        {"extent of 0 pages", 28, {0, 0}, 20237},
        {"encryption header size", 76, {100, 0}, 20237},
        {"lock header size", 356, {0, 0}, 20237},
        {"signature", 3, {'Z'}, 10470},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeDb("d.kvx", 2);
        WriteAt(Path("d.kvx"), c.at, c.bytes.data(), c.bytes.size());
        TKVXDiskPageManager pm;
        EXPECT_EQ(NativeErrorOf([&] { OpenDb(pm, Path("d.kvx")); }), c.code);
        EXPECT_FALSE(pm.IsOpen());
    }
    for (int64_t size : {0, 50, 200}) {
        SCOPED_TRACE(size);
        MakeDb("t.kvx", 1);
        ASSERT_EQ(::truncate(Path("t.kvx").c_str(), size), 0);
        TKVXDiskPageManager pm;
        EXPECT_NE(NativeErrorOf([&] { OpenDb(pm, Path("t.kvx")); }), 0);
    }
    // Counts that disagree with the file open for repair.
    MakeDb("c.kvx", 1);
    PutI32At(Path("c.kvx"), 30, 1000);
    TKVXDiskPageManager pm;
    bool repair = false;
    OpenDb(pm, Path("c.kvx"), true, &repair);
    EXPECT_TRUE(repair);
}

TEST_F(DiskPageManagerTest, HeaderFoundBehindOtherBytes) {
    MakeDb("x.kvx", 1);
    auto bytes = ReadAll(Path("x.kvx"));
    std::vector<uint8_t> shifted(1000 + bytes.size(), 0x20);
    std::copy(bytes.begin(), bytes.end(), shifted.begin() + 1000);
    {
        std::ofstream out(Path("y.kvx"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(shifted.data()), static_cast<std::streamsize>(shifted.size()));
    }
    TKVXDiskPageManager pm;
    OpenDb(pm, Path("y.kvx"));
    EXPECT_EQ(pm.MainHeaderPos, 1000);
    EXPECT_EQ(pm.FirstPagePos, 1380);
    EXPECT_EQ(Read(pm, 1, 2), 1);
}

TEST_F(DiskPageManagerTest, StampsAdvanceAndWrapBeforeTheReservedValues) {
    const std::pair<int32_t, int32_t> steps[] = {
        {0, 1}, {41, 42}, {0x7FFFFFFB, 0x7FFFFFFC}, {0x7FFFFFFC, 0}, {0x7FFFFFFE, 0}, {0x7FFFFFFF, 0}, {-3, 0}};
    for (auto [from, to] : steps) EXPECT_EQ(TKVXDiskPageManager::NextStamp(from), to) << from;

    auto pages = MakeDb("s.kvx", 1);
    TKVXDiskPageManager pm;
    OpenDb(pm, Path("s.kvx"), false);
    TKVXPage* p = pm.GetPage(1, pages[0], KVXPageType::TableRecord);
    p->SetPageStamp(0x7FFFFFFB);
    p->Dirty = true;
    pm.ReleasePage(p);
    pm.Commit(1);
    EXPECT_EQ(pm.ReadPageStamp(pages[0]), 0x7FFFFFFC);
    Change(pm, 1, pages[0], 3);
    pm.Commit(1);
    EXPECT_EQ(pm.ReadPageStamp(pages[0]), 0);
}

TEST_F(DiskPageManagerTest, AnotherProcessCommitIsSeenThroughTheStamp) {
    auto pages = MakeDb("m.kvx", 1);
    TKVXDiskPageManager reader;
    OpenDb(reader, Path("m.kvx"));
    EXPECT_EQ(Read(reader, 1, pages[0]), 1); // now cached
    {
        TKVXDiskPageManager writer; // another handle: as another process would see the file
        OpenDb(writer, Path("m.kvx"));
        Change(writer, 1, pages[0], 77);
        writer.Commit(1);
    }
    EXPECT_EQ(Read(reader, 1, pages[0]), 77);
}

// Inside a stamp window a page found current is fetched again without reading its stamp; the
// trust ends with the window, so another process's commit after it is seen at the next fetch,
// and a page first checked before the window is checked again inside it.
TEST_F(DiskPageManagerTest, AStampWindowTrustsOnlyWhatItCheckedItself) {
    auto pages = MakeDb("w.kvx", 2);
    TKVXDiskPageManager reader;
    OpenDb(reader, Path("w.kvx"));
    TKVXDiskPageManager writer; // another handle: as another process would see the file
    OpenDb(writer, Path("w.kvx"));
    EXPECT_EQ(Read(reader, 1, pages[0]), 1); // cached, checked outside any window
    EXPECT_EQ(Read(reader, 1, pages[1]), 2);
    Change(writer, 1, pages[0], 50);
    writer.Commit(1);
    {
        TKVXStampTrustGuard window(&reader);
        const int64_t before = os::FileCalls().Reads;
        EXPECT_EQ(Read(reader, 1, pages[0]), 50); // checked (and read again) in the window
        const int64_t checked = os::FileCalls().Reads;
        EXPECT_GT(checked, before);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(Read(reader, 1, pages[0]), 50);
        EXPECT_EQ(os::FileCalls().Reads, checked);
        EXPECT_EQ(Read(reader, 1, pages[1]), 2);
    }
    Change(writer, 1, pages[0], 60);
    writer.Commit(1);
    EXPECT_EQ(Read(reader, 1, pages[0]), 60);
    {
        // A new window trusts nothing the last one checked (the second page was found current
        // there, and changed since).
        TKVXStampTrustGuard window(&reader);
        Change(writer, 1, pages[1], 70);
        writer.Commit(1);
        EXPECT_EQ(Read(reader, 1, pages[1]), 70);
    }
}

// A window opened after a look at the header (as every table-lock grant makes) trusts what the
// windows before it found current, without reading stamps, while the header's change counter
// says that nobody else has committed since: this handle's own commits keep that knowledge;
// another handle's commit ends it, and the next window checks (and reads again) what changed.
TEST_F(DiskPageManagerTest, TrustCarriesAcrossWindowsOnlyWhileNobodyElseCommits) {
    auto pages = MakeDb("g.kvx", 2);
    TKVXDiskPageManager reader;
    OpenDb(reader, Path("g.kvx"));
    TKVXDiskPageManager writer; // another handle: as another process would see the file
    OpenDb(writer, Path("g.kvx"));
    // Reads of the file (the look aside) while both pages are fetched in a window that follows
    // a look.
    auto windowReads = [&](uint8_t first, uint8_t second) {
        reader.SettleInterruptedCommit();
        const int64_t before = os::FileCalls().Reads;
        TKVXStampTrustGuard window(&reader);
        EXPECT_EQ(Read(reader, 1, pages[0]), first);
        EXPECT_EQ(Read(reader, 1, pages[1]), second);
        return os::FileCalls().Reads - before;
    };
    EXPECT_EQ(windowReads(1, 2), 2) << "both read in the first window";
    EXPECT_EQ(windowReads(1, 2), 0) << "nothing committed since";

    Change(writer, 1, pages[0], 50);
    writer.Commit(1);
    EXPECT_EQ(windowReads(50, 2), 3) << "both stamps and the changed page";
    EXPECT_EQ(windowReads(50, 2), 0);

    // This handle's own commit (under the header lock, after its own look) keeps the knowledge.
    reader.SettleInterruptedCommit();
    {
        TKVXStampTrustGuard window(&reader);
        Change(reader, 1, pages[1], 60);
    }
    reader.Commit(1);
    EXPECT_EQ(windowReads(50, 60), 0);

    // Another commit of a page this handle has not fetched still ends it.
    TKVXPage* other = writer.NewPage(1, KVXPageType::TableRecord);
    writer.ReleasePage(other);
    writer.Commit(1);
    EXPECT_EQ(windowReads(50, 60), 2) << "both stamps, both unchanged";

    // A window with no look since the last one trusts only what it checks itself.
    const int64_t before = os::FileCalls().Reads;
    {
        TKVXStampTrustGuard window(&reader);
        EXPECT_EQ(Read(reader, 1, pages[0]), 50);
    }
    EXPECT_EQ(os::FileCalls().Reads - before, 1);
}

// A small cache turns over at almost every read, so most reads land in the buffers of a page
// that just left it: each must show its own page, decrypted, with another handle's commits, and
// the file's bytes that a single-user open keeps for its journal must be that page's own.
TEST_F(DiskPageManagerTest, ReadsIntoAFullCacheShowTheirOwnPageAndStoredBytes) {
    const TKVXPassword password("secret", 4);
    const int32_t pageSize = 512;
    auto pages = MakeDb("t.kvx", 12, pageSize, password);
    std::vector<uint8_t> expected(pages.size());
    for (size_t k = 0; k < pages.size(); ++k) expected[k] = static_cast<uint8_t>(k + 1);
    std::mt19937 random(5);
    {
        TKVXDiskPageManager reader;
        OpenDb(reader, Path("t.kvx"), true, nullptr, password);
        reader.CacheCapacity = 3;
        for (int i = 0; i < 120; ++i) {
            const size_t k = random() % pages.size();
            ASSERT_EQ(Read(reader, 1, pages[k]), expected[k]) << "read " << i;
            if (i % 10 == 9) {
                TKVXDiskPageManager writer; // another handle, as another process would see the file
                OpenDb(writer, Path("t.kvx"), true, nullptr, password);
                const size_t w = random() % pages.size();
                expected[w] = static_cast<uint8_t>(100 + i);
                Change(writer, 1, pages[w], expected[w]);
                writer.Commit(1);
            }
        }
    }
    TKVXDiskPageManager single;
    OpenDb(single, Path("t.kvx"), false, nullptr, password);
    single.CacheCapacity = 3;
    for (int i = 0; i < 60; ++i) {
        const size_t k = random() % pages.size();
        ASSERT_EQ(Read(single, 1, pages[k]), expected[k]) << "read " << i;
    }
    const auto file = ReadAll(Path("t.kvx"));
    std::vector<uint8_t> kept(pageSize);
    int compared = 0;
    for (int32_t pageNo : pages) {
        if (!single.CopyStoredBytes(pageNo, kept.data())) continue;
        ++compared;
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), file.begin() + 380 + static_cast<int64_t>(pageNo) * pageSize))
            << "page " << pageNo;
    }
    EXPECT_GT(compared, 0);
}

// In a transaction bigger than its budget, pages keep leaving memory (spilled, evicted from a
// small cache) and the next pages read take their buffers: every read must show its own page,
// changed ones their changes, and the commit must leave each page changed or as it was (the
// journal's copies of the old bytes included). Plain and encrypted files.
TEST_F(DiskPageManagerTest, PagesReadIntoBuffersOfPagesThatLeftMemoryShowTheirOwnBytes) {
    for (const TKVXPassword& password : {NoPassword(), TKVXPassword("secret", 4)}) {
        SCOPED_TRACE(password.CipherId);
        const std::string name = "recycle" + std::to_string(password.CipherId) + ".kvx";
        const auto pages = MakeDb(name, 60, 512, password);
        std::vector<uint8_t> expected(pages.size());
        for (size_t k = 0; k < pages.size(); ++k) expected[k] = static_cast<uint8_t>(k + 1);
        TKVXDiskPageManager pm;
        OpenDb(pm, Path(name), false, nullptr, password);
        pm.CacheCapacity = 4;
        pm.DirtyPageBudget = 8;
        std::mt19937 random(7);
        int32_t mostSpilled = 0;
        for (int i = 0; i < 400; ++i) {
            const size_t k = random() % pages.size();
            if (i % 3 == 0) {
                expected[k] = static_cast<uint8_t>(100 + i % 100);
                Change(pm, 1, pages[k], expected[k]);
                mostSpilled = std::max(mostSpilled, pm.SpilledPageCount(1));
            } else {
                ASSERT_EQ(Read(pm, 1, pages[k]), expected[k]) << "read " << i;
            }
        }
        ASSERT_GT(mostSpilled, 0);
        pm.Commit(1);
        for (size_t k = 0; k < pages.size(); ++k) EXPECT_EQ(Read(pm, 2, pages[k]), expected[k]) << "page " << k;
        pm.CloseDatabaseFile();
        TKVXDiskPageManager check;
        OpenDb(check, Path(name), true, nullptr, password);
        for (size_t k = 0; k < pages.size(); ++k) EXPECT_EQ(Read(check, 1, pages[k]), expected[k]) << "page " << k;
    }
}

// A commit on a file no other process writes takes the few pages between two of its pages into
// the same write, with the bytes the file holds: each such page is rewritten byte for byte as it
// was, a page between them without a kept copy (never read, or freed by the commit) starts
// another write instead, and so does a gap wider than a few pages. A shared file writes every run
// of consecutive pages apart. Plain and encrypted files.
TEST_F(DiskPageManagerTest, CommitWritesOverPagesBetweenItsPagesWithTheirOwnBytes) {
    struct Case {
        const char* name;
        bool multiUser;
        TKVXPassword password;
        int32_t budget = 0;
    };
    // Changed: 2, 5, 7 (gaps of two and one cached pages), 11 (page 9 between was never read),
    // 14 (page 12 between is freed), 27 (twelve pages after the last). Alone, with gaps of up to
    // two pages passed over, the first three go in one write: two calls fewer than in the shared
    // file, where each page goes apart, and one more for the header written once, at the end;
    // also when most changed pages wait in the spill file.
    struct GapsOfTwo {
        const int32_t before = TKVXCommitWrites::GapPages;
        GapsOfTwo() { TKVXCommitWrites::GapPages = 2; }
        ~GapsOfTwo() { TKVXCommitWrites::GapPages = before; }
    } gapsOfTwo;
    std::map<std::string, int64_t> calls;
    for (const Case& c : {Case{"shared", true, NoPassword()}, Case{"alone", false, NoPassword()},
                          Case{"alone, encrypted", false, TKVXPassword("secret", 4)},
                          Case{"alone, spilled", false, TKVXPassword("secret", 4), 2}}) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("gap") + (c.multiUser ? "m" : "s") + std::to_string(c.password.CipherId) +
                                 std::to_string(c.budget) + ".kvx";
        const auto pages = MakeDb(name, 30, 512, c.password);
        for (size_t k = 1; k < pages.size(); ++k) ASSERT_EQ(pages[k], pages[k - 1] + 1);
        const std::vector<size_t> changed = {2, 5, 7, 11, 14, 27};
        auto isChanged = [&](size_t k) { return std::find(changed.begin(), changed.end(), k) != changed.end(); };
        const size_t freed = 12, unread = 9;
        TKVXDiskPageManager pm;
        OpenDb(pm, Path(name), c.multiUser, nullptr, c.password);
        for (size_t k = 0; k < pages.size(); ++k)
            if (k != unread) {
                ASSERT_EQ(Read(pm, 1, pages[k]), k + 1);
            }
        pm.DirtyPageBudget = c.budget;
        for (size_t k : changed) Change(pm, 1, pages[k], static_cast<uint8_t>(100 + k));
        if (c.budget > 0) {
            ASSERT_GE(pm.SpilledPageCount(1), 3);
        }
        pm.MarkPageFreed(1, pages[freed]);
        const std::vector<uint8_t> before = ReadAll(Path(name));
        const int64_t writesBefore = os::FileCalls().Writes;
        pm.Commit(1);
        calls[c.name] = os::FileCalls().Writes - writesBefore;
        pm.CloseDatabaseFile();

        // Every page the commit did not change is byte for byte what it was, stamp included.
        const std::vector<uint8_t> after = ReadAll(Path(name));
        auto at = [&](const std::vector<uint8_t>& bytes, size_t k) {
            return bytes.begin() + 380 + static_cast<int64_t>(pages[k]) * 512;
        };
        for (size_t k = 0; k < pages.size(); ++k)
            EXPECT_EQ(std::equal(at(before, k), at(before, k) + 512, at(after, k)), !isChanged(k) && k != freed)
                << "page " << k;
        EXPECT_EQ(kvxle::GetI32(&*at(after, freed) + KVXPageHeader::StampOffset), kKVXDeadPageStamp);
        TKVXDiskPageManager check;
        OpenDb(check, Path(name), true, nullptr, c.password);
        for (size_t k = 0; k < pages.size(); ++k)
            if (k != freed) {
                EXPECT_EQ(Read(check, 1, pages[k]), isChanged(k) ? 100 + k : k + 1) << "page " << k;
            }
    }
    EXPECT_EQ(calls["alone"], calls["shared"] - 3);
    EXPECT_EQ(calls["alone, encrypted"], calls["alone"]);
    EXPECT_EQ(calls["alone, spilled"], calls["alone"]);
}

// A tree page's node header is checked once after each read from the file, not at every
// fetch: a page damaged in the file after its first check must still be caught when it is read
// again, also into a page object of the turning-over cache that passed the check for the same
// tree before.
TEST_F(DiskPageManagerTest, ATreePageDamagedAfterItsCheckIsCaughtWhenReadAgain) {
    const std::string file = Path("tree.kvx");
    int32_t leaf = -1;
    int32_t root = -1;
    {
        TKVXDiskPageManager pm;
        pm.CreateDatabaseFile(file, NoPassword(), 8, 512);
        TKVXBTreeRecordPageIndex index(&pm);
        index.CreateTree(0);
        for (int32_t n = 0; n < 3000; ++n) index.AddUsage(0, 1, 100000 + n);
        pm.Commit(0);
        root = index.RootPageNo;
    }
    TKVXDiskPageManager pm;
    OpenDb(pm, file, false);
    pm.CacheCapacity = 3;
    TKVXBTreeRecordPageIndex index(&pm);
    index.SetRootPageNo(root);
    auto walk = [&] {
        TKVXKeyPath path;
        int32_t entries = 0;
        for (bool more = index.First(0, path); more; more = index.Next(0, path)) {
            if (entries == 1500) leaf = path.Levels[path.Count - 1].PageNo;
            ++entries;
        }
        return entries;
    };
    ASSERT_EQ(walk(), 3000);
    ASSERT_NE(leaf, -1);
    ASSERT_EQ(walk(), 3000) << "every page passed its check";
    // The middle leaf left the cache long ago; its entry count now runs past the page.
    const uint8_t damage[2] = {0xFF, 0xFF};
    WriteAt(file, 380 + static_cast<int64_t>(leaf) * 512 + KVXPageHeader::Size + KVXBTreeNodeHeader::EntryCountOffset,
            damage, sizeof damage);
    EXPECT_EQ(NativeErrorOf([&] { walk(); }), kKVXErrIndexPageDamaged);
}

// Changed pages of consecutive numbers go to the file in one write: each must arrive encrypted
// with its own stamp and checksum, stay plain in memory, and keep the file's bytes for the
// journal of the next commit.
TEST_F(DiskPageManagerTest, ARunOfNeighbouringPagesIsCommittedWhole) {
    const TKVXPassword password("secret", 4);
    const int32_t pageSize = 512;
    auto pages = MakeDb("r.kvx", 20, pageSize, password);
    std::vector<int32_t> stamps;
    {
        TKVXDiskPageManager pm;
        OpenDb(pm, Path("r.kvx"), false, nullptr, password);
        for (size_t k = 0; k < pages.size(); ++k) {
            TKVXPage* p = pm.GetPage(1, pages[k], KVXPageType::TableRecord);
            stamps.push_back(p->PageStamp());
            p->Data()[0] = static_cast<uint8_t>(50 + k);
            p->Data()[pageSize - 41] = static_cast<uint8_t>(k);
            p->Dirty = true;
            pm.ReleasePage(p);
        }
        pm.Commit(1);
        const auto file = ReadAll(Path("r.kvx"));
        std::vector<uint8_t> kept(pageSize);
        for (size_t k = 0; k < pages.size(); ++k) {
            TKVXPage* p = pm.GetPage(1, pages[k], KVXPageType::TableRecord);
            EXPECT_EQ(p->Data()[0], 50 + k) << "plain in memory after the write";
            EXPECT_NE(p->PageStamp(), stamps[k]);
            pm.ReleasePage(p);
            const auto* stored = &file[380 + static_cast<size_t>(pages[k]) * pageSize];
            EXPECT_EQ(kvxle::GetI32(stored + 4), p->PageStamp());
            ASSERT_TRUE(pm.CopyStoredBytes(pages[k], kept.data()));
            EXPECT_TRUE(std::equal(kept.begin(), kept.end(), stored)) << "page " << pages[k];
        }
    }
    TKVXDiskPageManager again;
    OpenDb(again, Path("r.kvx"), true, nullptr, password);
    for (size_t k = 0; k < pages.size(); ++k) {
        TKVXPage* p = again.GetPage(1, pages[k], KVXPageType::TableRecord);
        EXPECT_EQ(p->Data()[0], 50 + k);
        EXPECT_EQ(p->Data()[pageSize - 41], k);
        again.ReleasePage(p);
    }
}

TEST_F(DiskPageManagerTest, ObjectIdsCountUpAndReadOnlyOpensNeverWrite) {
    MakeDb("o.kvx", 0);
    {
        TKVXDiskPageManager pm;
        OpenDb(pm, Path("o.kvx"));
        EXPECT_EQ(pm.NextObjectId(), 1);
        EXPECT_EQ(pm.NextObjectId(), 2);
        EXPECT_EQ(pm.NextObjectId(), 3);
    }
    auto before = ReadAll(Path("o.kvx"));
    ASSERT_EQ(::chmod(Path("o.kvx").c_str(), 0444), 0);
    TKVXDiskPageManager pm;
    bool multiUser = true;
    bool repair = false;
    bool readOnly = false;
    pm.OpenDatabaseFile(Path("o.kvx"), NoPassword(), multiUser, false, repair, readOnly);
    EXPECT_TRUE(readOnly);
    EXPECT_FALSE(multiUser) << "a read-only file is opened single-user";
    for (int i = 0; i < 20; ++i) {
        int32_t id = pm.NextObjectId();
        EXPECT_GE(id, 4);
        EXPECT_LE(id, 3 + 10000);
    }
    pm.CloseDatabaseFile();
    EXPECT_EQ(ReadAll(Path("o.kvx")), before);
}

TEST_F(DiskPageManagerTest, ExclusiveOpenKeepsEveryOtherOpenOut) {
    MakeDb("x.kvx", 1);
    TKVXDiskPageManager owner;
    bool multiUser = true;
    bool repair = false;
    bool readOnly = false;
    owner.OpenDatabaseFile(Path("x.kvx"), NoPassword(), multiUser, true, repair, readOnly);
    EXPECT_TRUE(owner.Exclusive);
    EXPECT_FALSE(owner.MultiUser) << "nobody shares the file";
    EXPECT_TRUE(multiUser) << "the caller's setting stays";
    TKVXDiskPageManager other;
    EXPECT_EQ(NativeErrorOf([&] { OpenDb(other, Path("x.kvx")); }), 30364);
}

TEST_F(DiskPageManagerTest, OnlyAnOpenNobodyCanShareCommitsWithoutLockingTheHeaderByte) {
    // The header lock still nests and guards the commit in both; only a file no other handle can
    // open leaves the byte itself alone.
    for (const bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "single-user");
        auto pages = MakeDb("h.kvx", 2);
        TKVXDiskPageManager pm;
        bool multiUser = false, repair = false, readOnly = false;
        pm.OpenDatabaseFile(Path("h.kvx"), NoPassword(), multiUser, exclusive, repair, readOnly);
        int32_t lockLevelInCommit = 0;
        pm.BeforeWrite = [&] { lockLevelInCommit = std::max(lockLevelInCommit, pm.HeaderLockCount); };
        const os::FileCallCounts before = os::FileCalls();
        for (uint8_t mark = 1; mark <= 3; ++mark) {
            Change(pm, 1, pages[0], mark);
            pm.Commit(1);
        }
        const int64_t locks = os::FileCalls().Locks - before.Locks;
        const int64_t unlocks = os::FileCalls().Unlocks - before.Unlocks;
        EXPECT_EQ(lockLevelInCommit, 1);
        EXPECT_EQ(pm.HeaderLockCount, 0);
        if (exclusive) {
            EXPECT_EQ(locks + unlocks, 0);
        } else {
            EXPECT_EQ(locks, 3);
            EXPECT_EQ(unlocks, 3);
        }
        pm.CloseDatabaseFile();
        TKVXDiskPageManager again;
        OpenDb(again, Path("h.kvx"));
        EXPECT_EQ(Read(again, 1, pages[0]), 3);
        EXPECT_FALSE(again.DatabaseFile.IsByteLocked(kKVXHeaderLockOffset));
    }
}

// A run of new pages takes the header byte once where page numbers are handed out under it; a
// process writing the file alone hands them out without it (HeaderByteForMaps: as before).
TEST_F(DiskPageManagerTest, ARunOfNewPagesTakesTheHeaderByteOnce) {
    for (const bool byteForMaps : {true, false}) {
        SCOPED_TRACE(byteForMaps ? "byte for the maps" : "maps held without the byte");
        struct Switch {
            explicit Switch(bool on) { TKVXDiskPageManager::HeaderByteForMaps = on; }
            ~Switch() { TKVXDiskPageManager::HeaderByteForMaps = false; }
        } way(byteForMaps);
        const std::string name = byteForMaps ? "n.kvx" : "nq.kvx";
        MakeDb(name, 1);
        TKVXDiskPageManager pm;
        OpenDb(pm, Path(name), false);
        ASSERT_FALSE(pm.Exclusive) << "an open others can share takes the byte";
        TKVXPage* run[12] = {};
        const os::FileCallCounts before = os::FileCalls();
        pm.NewPages(1, KVXPageType::TableBlob, 12, run);
        EXPECT_EQ(os::FileCalls().Locks - before.Locks, byteForMaps ? 1 : 0);
        EXPECT_EQ(os::FileCalls().Unlocks - before.Unlocks, byteForMaps ? 1 : 0);
        EXPECT_EQ(pm.HeaderLockCount, 0);
        std::vector<int32_t> numbers;
        for (TKVXPage* p : run) {
            numbers.push_back(p->PageNo);
            p->Data()[0] = static_cast<uint8_t>(numbers.size());
            pm.ReleasePage(p);
        }
        pm.Commit(1);
        pm.CloseDatabaseFile();
        TKVXDiskPageManager again;
        OpenDb(again, Path(name));
        for (size_t k = 0; k < numbers.size(); ++k) {
            TKVXPage* p = again.GetPage(1, numbers[k], KVXPageType::TableBlob);
            EXPECT_EQ(p->Data()[0], k + 1);
            again.ReleasePage(p);
        }
        EXPECT_EQ(std::set<int32_t>(numbers.begin(), numbers.end()).size(), numbers.size());
    }
}

TEST_F(DiskPageManagerTest, EncryptedPagesRoundTripAndCheckThePassword) {
    TKVXPassword password("secret", 0);
    auto pages = MakeDb("e.kvx", 2, 512, password);
    auto bytes = ReadAll(Path("e.kvx"));
    EXPECT_EQ(bytes[43], 255);
    // The data areas are not stored in the clear; the maps are.
    std::vector<uint8_t> plain(472, 0);
    plain[0] = 1;
    EXPECT_FALSE(std::equal(plain.begin(), plain.end(), bytes.begin() + 380 + pages[0] * 512 + 40));
    EXPECT_EQ(kvxle::GetI16(&bytes[380] + 8), 3);
    {
        TKVXDiskPageManager pm;
        EXPECT_EQ(NativeErrorOf([&] { OpenDb(pm, Path("e.kvx"), true, nullptr, TKVXPassword("wrong", 0)); }), 30445);
    }
    TKVXDiskPageManager pm;
    OpenDb(pm, Path("e.kvx"), false, nullptr, TKVXPassword("secret", 5)); // the file's cipher id wins
    EXPECT_EQ(pm.PasswordRecord().CipherId, 0);
    EXPECT_EQ(Read(pm, 1, pages[0]), 1);
    Change(pm, 1, pages[1], 20);
    pm.Commit(1);
    pm.CloseDatabaseFile();
    OpenDb(pm, Path("e.kvx"), false, nullptr, password);
    EXPECT_EQ(Read(pm, 1, pages[1]), 20);
}

TEST_F(DiskPageManagerTest, DamagedEncryptedPageFailsItsChecksumAndIsNotCached) {
    TKVXPassword password("secret", 4);
    auto pages = MakeDb("e.kvx", 1, 512, password);
    int64_t at = 380 + pages[0] * 512 + 100;
    uint8_t original = ReadAll(Path("e.kvx"))[static_cast<size_t>(at)];
    uint8_t damaged = static_cast<uint8_t>(original ^ 0x5A);
    WriteAt(Path("e.kvx"), at, &damaged, 1);
    TKVXDiskPageManager pm;
    OpenDb(pm, Path("e.kvx"), true, nullptr, password);
    EXPECT_EQ(NativeErrorOf([&] { Read(pm, 1, pages[0]); }), 30446);
    EXPECT_EQ(pm.CachedPages.Find(pages[0]), nullptr);
    WriteAt(Path("e.kvx"), at, &original, 1);
    EXPECT_EQ(Read(pm, 1, pages[0]), 1);
}

TEST_F(DiskPageManagerTest, MultiUserOpenRefusesAFileSystemWithoutLocks) {
    MakeDb("n.kvx", 1);
    os::ProcessState::Current().ByteLocks().InjectLockError = [] { return ENOLCK; };
    {
        TKVXDiskPageManager pm;
        EXPECT_EQ(NativeErrorOf([&] { OpenDb(pm, Path("n.kvx"), true); }), kKVXErrLocksUnsupported);
        EXPECT_FALSE(pm.IsOpen());
    }
    // Single-user use has nobody to be protected from.
    TKVXDiskPageManager pm;
    OpenDb(pm, Path("n.kvx"), false);
    Change(pm, 1, 2, 9);
    pm.Commit(1);
    EXPECT_EQ(Read(pm, 1, 2), 9);
}

TEST_F(DiskPageManagerTest, MapPagesCannotBeFetchedOrFreedBySessions) {
    MakeDb("mp.kvx", 1);
    TKVXDiskPageManager pm;
    OpenDb(pm, Path("mp.kvx"));
    EXPECT_EQ(NativeErrorOf([&] { pm.GetPage(1, 0, KVXPageType::Any); }), 30434);
    EXPECT_EQ(NativeErrorOf([&] { pm.MarkPageFreed(1, 1); }), 30434);
    // A fetch passes over the map-page test between the first maps and the first multiple of
    // either span: every map page on both sides of that point, with the span of the EAM pages
    // above and below that of the PFS pages, is still refused.
    for (const int32_t extent : {8, 1}) {
        TKVXDiskPageManager geometry;
        geometry.CreateDatabaseFile(Path("mp" + std::to_string(extent) + ".kvx"), NoPassword(), extent, 512);
        const auto& maps = *geometry.FreeSpaceManager;
        ASSERT_EQ(maps.Q > maps.P, extent == 8);
        int32_t refused = 0;
        for (int32_t n = 0; n <= 2 * std::max(maps.P, maps.Q) + 2; ++n) {
            if (!maps.IsMapPage(n)) continue;
            ASSERT_EQ(NativeErrorOf([&] { geometry.GetPage(1, n, KVXPageType::Any); }), 30434) << "page " << n;
            ++refused;
        }
        EXPECT_GE(refused, 5);
    }
    EXPECT_EQ(NativeErrorOf([&] { pm.PagePosition(-1); }), 10471);
    uint8_t buf[8];
    EXPECT_EQ(NativeErrorOf([&] { pm.ReadPageRegion(buf, 2, 8, 510); }), 10476);
    EXPECT_EQ(TKVXDiskPageManager::PageTypeName(12), "TableIndex Page");
    EXPECT_EQ(NativeErrorOf([] { TKVXDiskPageManager::PageTypeName(13); }), 30382);
}

// Dirty pages beyond the budget wait in the spill file and come back, changed again, before the
// commit; when the temporary folder refuses the spill file, they stay in memory and releasing a
// page never fails. Either way the commit writes every page's last contents.
TEST_F(DiskPageManagerTest, SpilledPagesComeBackAndARefusedSpillKeepsThemInMemory) {
    auto& process = os::ProcessState::Current();
    const auto savedTemp = process.TempDirOverride;
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "spill refused" : "spilled");
        const std::string path = Path(refused ? "refused.kvx" : "spilled.kvx");
        process.TempDirOverride = refused ? Path("no-such-folder") : savedTemp;
        std::vector<int32_t> pages;
        {
            TKVXDiskPageManager pm;
            pm.CreateDatabaseFile(path, NoPassword(), 8, 512);
            pm.DirtyPageBudget = 4;
            auto fill = [&](TKVXPage* p, int32_t value) {
                for (int32_t i = 0; i < p->DataSize(); i += 4) kvxle::PutI32(p->Data() + i, value);
                p->Dirty = true;
            };
            for (int32_t i = 0; i < 30; ++i) {
                TKVXPage* p = pm.NewPage(1, KVXPageType::TableRecord);
                fill(p, i);
                pages.push_back(p->PageNo);
                pm.ReleasePage(p);
            }
            EXPECT_EQ(pm.SpilledPageCount(1) > 0, !refused);
            // Every page again, spilled or not: it must come back with its first change.
            for (int32_t i = 0; i < 30; ++i) {
                TKVXPage* p = pm.GetPage(1, pages[static_cast<size_t>(i)], KVXPageType::Any);
                ASSERT_EQ(kvxle::GetI32(p->Data() + p->DataSize() - 4), i);
                if (i % 2 == 0) fill(p, 1000 + i);
                pm.ReleasePage(p);
            }
            pm.Commit(1);
            EXPECT_EQ(pm.SpilledPageCount(1), 0);
        }
        process.TempDirOverride = savedTemp;
        TKVXDiskPageManager pm;
        OpenDb(pm, path, false);
        for (int32_t i = 0; i < 30; ++i) {
            TKVXPage* p = pm.GetPage(1, pages[static_cast<size_t>(i)], KVXPageType::TableRecord);
            const int32_t expected = i % 2 == 0 ? 1000 + i : i;
            EXPECT_EQ(kvxle::GetI32(p->Data()), expected) << "page " << i;
            EXPECT_EQ(kvxle::GetI32(p->Data() + p->DataSize() - 4), expected) << "page " << i;
            pm.ReleasePage(p);
        }
    }
    process.TempDirOverride = savedTemp;
}

// Fetching several pages at once reads each run of neighbours that no list holds with one read
// of the file, and otherwise gives what one fetch after the other gives: the session's own
// changes, the cached copies, and another handle's commits.
TEST_F(DiskPageManagerTest, PagesFetchedTogetherReadEachRunOnceAndShowWhatSingleFetchesShow) {
    auto pages = MakeDb("g.kvx", 10);
    for (size_t k = 1; k < pages.size(); ++k) ASSERT_EQ(pages[k], pages[0] + static_cast<int32_t>(k));
    const auto fetch = [](TKVXDiskPageManager& pm, const std::vector<int32_t>& numbers) {
        std::vector<TKVXPage*> held(numbers.size());
        pm.GetPages(1, numbers.data(), static_cast<int32_t>(numbers.size()), KVXPageType::TableRecord, held.data());
        std::vector<int> marks;
        for (TKVXPage* p : held) {
            marks.push_back(p->Data()[0]);
            pm.ReleasePage(p);
        }
        return marks;
    };
    TKVXDiskPageManager reader;
    OpenDb(reader, Path("g.kvx"));
    Change(reader, 1, pages[4], 99); // the session's own change, not committed
    EXPECT_EQ(Read(reader, 1, pages[7]), 8); // cached
    int64_t before = os::FileCalls().Reads;
    EXPECT_EQ(fetch(reader, pages), (std::vector<int>{1, 2, 3, 4, 99, 6, 7, 8, 9, 10}));
    // Runs 0-3, 5-6 and 8-9 are read, one read each; the cached page's stamp is read again
    // (another process may have written it).
    EXPECT_EQ(os::FileCalls().Reads - before, 3 + 1);
    EXPECT_EQ(reader.FindSession(1)->HeldPages, 0);

    {
        TKVXDiskPageManager writer; // another handle: as another process would see the file
        OpenDb(writer, Path("g.kvx"));
        Change(writer, 1, pages[2], 33);
        Change(writer, 1, pages[9], 40);
        writer.Commit(1);
    }
    // Everything is cached now: each page is checked by its stamp, and the changed ones are
    // read again.
    EXPECT_EQ(fetch(reader, {pages[1], pages[2], pages[3], pages[9]}), (std::vector<int>{2, 33, 4, 40}));
    reader.PageManagerRollback(1);

    // A page number the file does not have gives the single fetch's error and holds nothing.
    TKVXDiskPageManager single;
    OpenDb(single, Path("g.kvx"), false);
    std::vector<TKVXPage*> held(3);
    const int32_t beyond[] = {pages[8], pages[9], pages[9] + 1};
    EXPECT_EQ(NativeErrorOf([&] { single.GetPages(1, beyond, 3, KVXPageType::TableRecord, held.data()); }), 20153);
    EXPECT_EQ(single.FindSession(1)->HeldPages, 0);
    before = os::FileCalls().Reads;
    EXPECT_EQ(fetch(single, {pages[0], pages[1], pages[2]}), (std::vector<int>{1, 2, 33}));
    EXPECT_EQ(os::FileCalls().Reads - before, 1);
}

// A run read at once that meets a damaged page in its middle reports that page, keeps nothing
// of it, and reads well once the page is mended.
TEST_F(DiskPageManagerTest, ARunWithADamagedPageInItsMiddleReportsThatPage) {
    TKVXPassword password("secret", 4);
    auto pages = MakeDb("d.kvx", 6, 512, password);
    for (size_t k = 1; k < pages.size(); ++k) ASSERT_EQ(pages[k], pages[0] + static_cast<int32_t>(k));
    const int64_t at = 380 + pages[3] * 512 + 100;
    const uint8_t original = ReadAll(Path("d.kvx"))[static_cast<size_t>(at)];
    const uint8_t damaged = static_cast<uint8_t>(original ^ 0x5A);
    WriteAt(Path("d.kvx"), at, &damaged, 1);
    TKVXDiskPageManager pm;
    OpenDb(pm, Path("d.kvx"), false, nullptr, password);
    std::vector<TKVXPage*> held(pages.size());
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { pm.GetPages(1, pages.data(), 6, KVXPageType::TableRecord, held.data()); }, &message),
              30446);
    EXPECT_NE(message.find("PageNo: " + std::to_string(pages[3])), std::string::npos) << message;
    EXPECT_EQ(pm.FindSession(1)->HeldPages, 0);
    EXPECT_EQ(pm.CachedPages.Find(pages[3]), nullptr);
    WriteAt(Path("d.kvx"), at, &original, 1);
    pm.GetPages(1, pages.data(), 6, KVXPageType::TableRecord, held.data());
    for (size_t k = 0; k < pages.size(); ++k) {
        EXPECT_EQ(held[k]->Data()[0], k + 1);
        pm.ReleasePage(held[k]);
    }
}

} // namespace
