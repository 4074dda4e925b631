// How a commit writes its pages and what it keeps for the next commit's journal: the gaps one
// write passes over and the copies of stored bytes that move to other pages at their limit must
// leave the file byte for byte as the former ways did, and a commit that fails part-way must be
// undone exactly, also where another process commits the same pages in between.
#include "FileTestSupport.h"

#include "platform/os/File.h"
#include "platform/os/ProcessState.h"

#include "engine/storage/file/KVXCommitWrites.h"
#include <algorithm>
#include <functional>
#include <filesystem>
#include <random>

using namespace filetest;

namespace {

constexpr int32_t kPageSize = 512;

// Sets the switches for a scope.
struct Ways {
    int32_t gapBefore = TKVXCommitWrites::GapPages;
    bool moveBefore = TKVXCommitWrites::MoveOldestCopy;
    Ways(int32_t gap, bool move, bool headerFirst = false, bool mapsLate = false, bool checksEach = false,
         bool spillSteps = false, bool mapsLooked = false) {
        TKVXCommitWrites::GapPages = gap;
        TKVXCommitWrites::MoveOldestCopy = move;
        TKVXDiskPageManager::WritingHeaderAlways = headerFirst;
        TKVXDiskPageManager::MapPagesSavedLate = mapsLate;
        TKVXCommitWrites::ChecksAtEveryWrite = checksEach;
        TKVXCommitWrites::RunsThroughSpillSteps = spillSteps;
        TKVXDatabaseFreeSpaceManager::LooksForChangedMapsAlways = mapsLooked;
    }
    ~Ways() {
        TKVXCommitWrites::GapPages = gapBefore;
        TKVXCommitWrites::MoveOldestCopy = moveBefore;
        TKVXDiskPageManager::WritingHeaderAlways = false;
        TKVXDiskPageManager::MapPagesSavedLate = false;
        TKVXCommitWrites::ChecksAtEveryWrite = false;
        TKVXCommitWrites::RunsThroughSpillSteps = false;
        TKVXDatabaseFreeSpaceManager::LooksForChangedMapsAlways = false;
    }
};

// A write of a chosen page fails (after the journal saved the commit's pages).
class FailingPages : public TKVXDiskPageManager {
public:
    int32_t failAtPage = -1;
    void WritePage(TKVXPage* page) override {
        if (page->PageNo == failAtPage) RaiseKVX(10469, "injected write failure");
        TKVXDiskPageManager::WritePage(page);
    }
    void WritePages(TKVXPage* const* pages, int32_t count, int32_t& written) override {
        written = 0;
        for (int32_t i = 0; i < count; ++i)
            if (pages[i]->PageNo == failAtPage) RaiseKVX(10469, "injected write failure");
        TKVXDiskPageManager::WritePages(pages, count, written);
    }
};

class CommitWritesTest : public FileTest {
protected:
    static std::vector<uint8_t> PageBytes(const std::vector<uint8_t>& file, int32_t pageNo) {
        const auto at = file.begin() + 380 + static_cast<int64_t>(pageNo) * kPageSize;
        return std::vector<uint8_t>(at, at + kPageSize);
    }
    static std::vector<uint8_t> Unstamped(const std::vector<uint8_t>& file, int32_t pageNo) {
        std::vector<uint8_t> bytes = PageBytes(file, pageNo);
        kvxle::PutI32(bytes.data() + KVXPageHeader::StampOffset, 0);
        return bytes;
    }
    // Every copy of stored bytes the page manager keeps is what the file holds.
    static void ExpectCopiesAreTheFiles(const TKVXDiskPageManager& pm, const std::vector<uint8_t>& file,
                                        const std::vector<int32_t>& pages) {
        std::vector<uint8_t> kept(kPageSize);
        for (int32_t pageNo : pages)
            if (pm.CopyStoredBytes(pageNo, kept.data())) {
                EXPECT_EQ(kept, PageBytes(file, pageNo)) << "page " << pageNo;
            }
    }
};

// The same transactions, on one file per way, in step: small ones that change a few pages
// scattered with gaps of every size (a cache small enough for the copies to reach their limit,
// so that copies move), some with a new page, some freeing one. After every commit each file is
// byte for byte the one of the former way (gaps of up to eight pages passed over, no copy moved,
// the header written first and last, map pages saved when first written, every page written
// asking the journal and searching the other sessions' changed pages, runs found through the
// steps that mix in spilled pages, the map pages looked through at every write of the changed
// ones), and every copy kept is what its file holds.
TEST_F(CommitWritesTest, EveryWayOfWritingLeavesTheSameFile) {
    struct Way {
        int32_t gap;
        bool move;
        bool headerFirst = false;
        bool mapsLate = false;
        bool checksEach = false;
        bool spillSteps = false;
        bool mapsLooked = false;
    };
    const std::vector<Way> ways = {{8, false, true, true, true, true, true}, {0, false}, {1, true}, {2, true},
                                   {8, true},                                {0, true},  {8, false, true},
                                   {8, false, false, true},                  {1, true, false, false, true, true}};
    std::vector<std::unique_ptr<TKVXDiskPageManager>> managers;
    // One file copied for every way (a new file has an identity of its own).
    const std::vector<int32_t> pages = MakeDb("base.kvx", 80);
    for (size_t w = 0; w < ways.size(); ++w) {
        std::filesystem::copy_file(Path("base.kvx"), Path("way" + std::to_string(w) + ".kvx"));
        managers.push_back(std::make_unique<TKVXDiskPageManager>());
        OpenDb(*managers.back(), Path("way" + std::to_string(w) + ".kvx"), false);
        // A quarter of the capacity is the copies' limit (at least 16).
        managers.back()->CacheCapacity = 64;
    }
    std::mt19937 rng(11);
    std::vector<int32_t> all = pages;
    for (int32_t t = 0; t < 60; ++t) {
        // The transaction, drawn once for every way: pages read, then pages changed.
        std::vector<int32_t> reads, changes;
        for (int32_t k = 0, n = 1 + static_cast<int32_t>(rng() % 12); k < n; ++k)
            reads.push_back(all[rng() % all.size()]);
        // A hot page, its neighbours at gaps of one and two, and a few anywhere.
        changes = {pages[10], pages[12], pages[15]};
        for (int32_t k = 0, n = static_cast<int32_t>(rng() % 5); k < n; ++k) changes.push_back(all[rng() % all.size()]);
        const bool grows = t % 7 == 3;
        // A page made earlier goes again (its maps change, and the file may grow shorter).
        const bool frees = t % 9 == 5 && all.size() > pages.size();
        const int32_t freed = frees ? all.back() : -1;
        if (frees) {
            all.pop_back();
            changes.erase(std::remove(changes.begin(), changes.end(), freed), changes.end());
            reads.erase(std::remove(reads.begin(), reads.end(), freed), reads.end());
        }
        for (size_t w = 0; w < ways.size(); ++w) {
            Ways way(ways[w].gap, ways[w].move, ways[w].headerFirst, ways[w].mapsLate, ways[w].checksEach,
                     ways[w].spillSteps, ways[w].mapsLooked);
            TKVXDiskPageManager& pm = *managers[w];
            for (int32_t pageNo : reads) (void)Read(pm, 1, pageNo);
            for (size_t k = 0; k < changes.size(); ++k)
                Change(pm, 1, changes[k], static_cast<uint8_t>(t * 7 + static_cast<int32_t>(k)));
            if (grows) {
                // A new page's first stamp is drawn at random: the same for every way.
                os::ProcessState::Current().SeedRandom(static_cast<uint64_t>(t) + 1);
                TKVXPage* p = pm.NewPage(1, KVXPageType::TableRecord);
                p->Data()[0] = static_cast<uint8_t>(t);
                if (w == 0) all.push_back(p->PageNo);
                ASSERT_EQ(p->PageNo, all.back()) << "every way allocates the same pages";
                pm.ReleasePage(p);
            }
            if (frees) pm.MarkPageFreed(1, freed);
            pm.Commit(1);
        }
        const std::vector<uint8_t> former = ReadAll(Path("way0.kvx"));
        for (size_t w = 0; w < ways.size(); ++w) {
            SCOPED_TRACE("transaction " + std::to_string(t) + ", gap " + std::to_string(ways[w].gap) +
                         (ways[w].move ? ", copies moved" : "") + (ways[w].headerFirst ? ", header first" : "") +
                         (ways[w].mapsLate ? ", maps saved late" : "") + (ways[w].checksEach ? ", checks each" : "") +
                         (ways[w].spillSteps ? ", spill steps" : "") + (ways[w].mapsLooked ? ", maps looked" : ""));
            const std::vector<uint8_t> file = ReadAll(Path("way" + std::to_string(w) + ".kvx"));
            if (file != former) {
                // Where they part (the whole files are too long to show).
                const auto parted = std::mismatch(file.begin(), file.end(), former.begin(), former.end()).first;
                ADD_FAILURE() << "the file differs from the former way's from byte " << (parted - file.begin())
                              << " (sizes " << file.size() << " and " << former.size() << ")";
                return;
            }
            ExpectCopiesAreTheFiles(*managers[w], file, all);
            if (HasFailure()) return;
        }
    }
}

// Past the copies' limit, a page that is changed again and again (a new one every few
// transactions, as the last page of a growing table) beside pages changed once keeps a copy, so
// its journal need not read it from the file; without moving copies the pages changed once keep
// theirs. Either way a commit that fails part-way is undone exactly (the copies the journal
// saved are the file's bytes).
TEST_F(CommitWritesTest, APageChangedAgainKeepsItsCopyPastTheLimitAndFailedCommitsAreUndone) {
    for (bool move : {true, false}) {
        SCOPED_TRACE(move ? "copies moved" : "copies stay");
        Ways way(1, move);
        const std::string name = move ? "moved.kvx" : "stay.kvx";
        const auto pages = MakeDb(name, 160);
        FailingPages pm;
        OpenDb(pm, Path(name), false);
        // Every page used stays cached, and a quarter of them may keep copies.
        pm.CacheCapacity = 128;
        int32_t hot = -1;
        for (int32_t t = 0; t < 40; ++t) {
            hot = pages[static_cast<size_t>(3 + t / 5)];
            Change(pm, 1, hot, static_cast<uint8_t>(t));
            Change(pm, 1, pages[static_cast<size_t>(40 + 2 * t)], static_cast<uint8_t>(t));
            Change(pm, 1, pages[static_cast<size_t>(41 + 2 * t)], static_cast<uint8_t>(t));
            pm.Commit(1);
        }
        const std::vector<uint8_t> before = ReadAll(Path(name));
        ExpectCopiesAreTheFiles(pm, before, pages);
        std::vector<uint8_t> kept(kPageSize);
        EXPECT_EQ(pm.CopyStoredBytes(hot, kept.data()), move);

        for (size_t k : {10, 11, 40, 95, 110}) Change(pm, 1, pages[k], static_cast<uint8_t>(200 + k));
        pm.failAtPage = pages[110];
        EXPECT_EQ(NativeErrorOf([&] { pm.Commit(1); }), 10469);
        pm.failAtPage = -1;
        pm.CloseDatabaseFile();
        const std::vector<uint8_t> after = ReadAll(Path(name));
        for (int32_t pageNo : pages) EXPECT_EQ(Unstamped(after, pageNo), Unstamped(before, pageNo)) << "page " << pageNo;
    }
}

// Another process commits changes to the pages this one keeps copies of (moved ones among them)
// between this one's commits. Each commit here is journaled with what the file holds then: one
// that fails part-way leaves every page as the other process committed it.
TEST_F(CommitWritesTest, CopiesMovedBesideAnotherWritersCommitsJournalWhatTheFileHolds) {
    for (bool move : {true, false}) {
        SCOPED_TRACE(move ? "copies moved" : "copies stay");
        Ways way(1, move);
        const std::string name = move ? "shared-moved.kvx" : "shared-stay.kvx";
        const auto pages = MakeDb(name, 100);
        Pipe toChild, toParent;
        ForkedChild child(CommittingRounds(
            toChild, toParent, name, pages, 6,
            [](int32_t round, int32_t k) { return static_cast<size_t>((round * 13 + k * 7) % 100); }, 150));
        FailingPages pm;
        OpenDb(pm, Path(name), true);
        pm.CacheCapacity = 64;
        for (int32_t round = 0; round < 12; ++round) {
            // Read many pages (copies at their limit move), change some, commit.
            for (int32_t k = 0; k < 40; ++k) (void)Read(pm, 1, pages[static_cast<size_t>((round * 17 + k * 3) % 100)]);
            for (int32_t k = 0; k < 5; ++k)
                Change(pm, 1, pages[static_cast<size_t>((round * 13 + k * 7) % 100)], static_cast<uint8_t>(round + 1));
            pm.Commit(1);
            toChild.Send(round);
            ASSERT_EQ(toParent.Receive(), round);
        }
        const std::vector<uint8_t> before = ReadAll(Path(name));
        // The other process's last changes are what this one reads.
        for (int32_t k = 0; k < 6; ++k)
            EXPECT_EQ(Read(pm, 2, pages[static_cast<size_t>((11 * 13 + k * 7) % 100)]), 150 + 11);
        for (int32_t k = 0; k < 30; ++k)
            Change(pm, 1, pages[static_cast<size_t>((k * 11) % 100)], static_cast<uint8_t>(220 + k));
        pm.failAtPage = pages[99];
        EXPECT_EQ(NativeErrorOf([&] { pm.Commit(1); }), 10469);
        pm.failAtPage = -1;
        toChild.CloseWrite();
        EXPECT_EQ(child.Wait(), 0);
        pm.CloseDatabaseFile();
        const std::vector<uint8_t> after = ReadAll(Path(name));
        for (int32_t pageNo : pages) EXPECT_EQ(Unstamped(after, pageNo), Unstamped(before, pageNo)) << "page " << pageNo;
    }
}

// A small transaction on a file shared with another process, with the copies of stored bytes
// at their limit: after its first change it reads pages the cache no longer holds (some of them
// just committed by the other process), then changes them. Read that way a page keeps a copy
// (taken from the oldest), and the copy is what the file holds; without it the journal reads the
// page again (unless it kept a copy below the limit). A commit that fails part-way is undone
// exactly either way: every page is as the other process and this one last committed it.
TEST_F(CommitWritesTest, PagesReadForASmallChangeKeepCopiesThatJournalWhatTheFileHolds) {
    size_t copiesKept[2] = {0, 0};
    for (bool former : {true, false}) {
        SCOPED_TRACE(former ? "no copy at the limit" : "copies for a small change");
        const bool formerBefore = TKVXCommitWrites::NoCopyForChangeAtLimit;
        TKVXCommitWrites::NoCopyForChangeAtLimit = former;
        struct Restore {
            bool value;
            ~Restore() { TKVXCommitWrites::NoCopyForChangeAtLimit = value; }
        } restore{formerBefore};
        const std::string name = former ? "read-former.kvx" : "read-copies.kvx";
        const auto pages = MakeDb(name, 120);
        Pipe toChild, toParent;
        ForkedChild child(CommittingRounds(
            toChild, toParent, name, pages, 4,
            [](int32_t round, int32_t k) { return static_cast<size_t>(60 + (round * 5 + k * 11) % 60); }, 100));
        FailingPages pm;
        OpenDb(pm, Path(name), true);
        // The copies' limit is 16; the reads of a round pass it.
        pm.CacheCapacity = 40;
        std::vector<uint8_t> kept(kPageSize);
        for (int32_t round = 0; round < 10; ++round) {
            toChild.Send(round);
            ASSERT_EQ(toParent.Receive(), round);
            // Pages the other process did not touch fill the cache and its copies.
            for (int32_t k = 0; k < 40; ++k) (void)Read(pm, 1, pages[static_cast<size_t>((round * 7 + k) % 60)]);
            Change(pm, 1, pages[0], static_cast<uint8_t>(round + 1));
            std::vector<int32_t> read;
            for (int32_t k = 0; k < 6; ++k) read.push_back(pages[static_cast<size_t>(60 + (round * 5 + k * 11) % 60)]);
            for (int32_t pageNo : read) (void)Read(pm, 1, pageNo);
            size_t withCopy = 0;
            for (int32_t pageNo : read) withCopy += pm.CopyStoredBytes(pageNo, kept.data()) ? 1 : 0;
            copiesKept[former ? 1 : 0] += withCopy;
            if (!former) {
                EXPECT_EQ(withCopy, read.size()) << "round " << round;
            }
            ExpectCopiesAreTheFiles(pm, ReadAll(Path(name)), pages);
            for (size_t k = 0; k < read.size(); ++k) Change(pm, 1, read[k], static_cast<uint8_t>(200 + round + k));
            if (round % 3 != 2) {
                pm.Commit(1);
                continue;
            }
            // Cut short at its last page, after the journal saved them all and the others were
            // written: the file is as before the commit.
            const std::vector<uint8_t> before = ReadAll(Path(name));
            pm.failAtPage = *std::max_element(read.begin(), read.end());
            EXPECT_EQ(NativeErrorOf([&] { pm.Commit(1); }), 10469);
            pm.failAtPage = -1;
            const std::vector<uint8_t> after = ReadAll(Path(name));
            for (int32_t pageNo : pages)
                EXPECT_EQ(Unstamped(after, pageNo), Unstamped(before, pageNo)) << "round " << round << ", page " << pageNo;
            if (HasFailure()) return;
        }
        toChild.CloseWrite();
        EXPECT_EQ(child.Wait(), 0);
        pm.CloseDatabaseFile();
    }
    EXPECT_LT(copiesKept[1], copiesKept[0]);
}

// The journal of a file's last commit as recovery reads it: its header but for the salt and its
// checksum, and each record it counts, page number and bytes (the salt, drawn anew for each
// journal object, only enters the checksums).
std::vector<uint8_t> JournalAsRecoveryReadsIt(const std::string& databasePath) {
    const std::vector<uint8_t> raw = ReadAll(TKVXRollbackJournal::PathFor(databasePath));
    constexpr size_t kHeader = TKVXRollbackJournal::HeaderSize;
    if (raw.size() < kHeader) return raw;
    std::vector<uint8_t> read(raw.begin(), raw.begin() + 36);
    read.insert(read.end(), raw.begin() + 40, raw.begin() + 124);
    const size_t record = 4 + kPageSize + 4;
    for (int32_t i = 0, count = kvxle::GetI32(raw.data() + 32); i < count; ++i) {
        const size_t at = kHeader + static_cast<size_t>(i) * record;
        if (at + record > raw.size()) break;
        read.insert(read.end(), raw.begin() + static_cast<int64_t>(at), raw.begin() + static_cast<int64_t>(at + 4 + kPageSize));
    }
    return read;
}

// Small transactions that go on changing a working set of pages wider than an eighth of the
// cache and narrower than a quarter, with reads elsewhere around them, rollbacks among the
// commits and now and then a commit cut short at its first page. With copies up to a quarter the
// commits' journals read far fewer pages from the file; after every step the file is byte for
// byte the one kept with copies up to an eighth, as is each commit's journal as recovery reads
// it, and a commit cut short leaves the file as it was.
TEST_F(CommitWritesTest, CopiesUpToAQuarterJournalTheSameWithFewerReads) {
    const std::vector<int32_t> pages = MakeDb("base.kvx", 120);
    const std::string names[2] = {"eighth.kvx", "quarter.kvx"};
    FailingPages managers[2];
    for (int w = 0; w < 2; ++w) {
        std::filesystem::copy_file(Path("base.kvx"), Path(names[w]));
        OpenDb(managers[w], Path(names[w]), false);
        // Every page stays cached; the copies' limits are 16 and 32, the working set 28 pages.
        managers[w].CacheCapacity = 128;
        for (int32_t pageNo : pages) (void)Read(managers[w], 1, pageNo);
    }
    constexpr int32_t kWorkingSet = 28;
    struct Eighth {
        explicit Eighth(bool on) { TKVXPageManager::StoredCopiesAnEighth = on; }
        ~Eighth() { TKVXPageManager::StoredCopiesAnEighth = false; }
    };
    // The pages the commits read from the file (their journals' reads).
    int64_t commitReads[2] = {0, 0};
    std::mt19937 rng(5);
    for (int32_t t = 0; t < 200; ++t) {
        std::vector<int32_t> changes, looks;
        for (int32_t k = 0, n = 1 + static_cast<int32_t>(rng() % 6); k < n; ++k)
            changes.push_back(pages[rng() % kWorkingSet]);
        for (int32_t k = 0, n = static_cast<int32_t>(rng() % 8); k < n; ++k)
            looks.push_back(pages[kWorkingSet + rng() % (pages.size() - kWorkingSet)]);
        enum { Commit, Rollback, CutShort } const ending = t % 50 == 20 ? Rollback : t % 50 == 45 ? CutShort : Commit;
        std::vector<uint8_t> before;
        for (int w = 0; w < 2; ++w) {
            Eighth eighth(w == 0);
            FailingPages& pm = managers[w];
            if (ending == CutShort && w == 0) before = ReadAll(Path(names[w]));
            // Stamps drawn at random (those a cut-short commit gives the pages it puts back) are
            // the same for both.
            os::ProcessState::Current().SeedRandom(static_cast<uint64_t>(t) + 1);
            for (int32_t pageNo : looks) (void)Read(pm, 1, pageNo);
            for (size_t k = 0; k < changes.size(); ++k) Change(pm, 1, changes[k], static_cast<uint8_t>(t * 5 + k));
            if (ending == Rollback) {
                pm.PageManagerRollback(1);
            } else if (ending == CutShort) {
                // At its first page, so that both ways wrote the same pages (none) before it
                // failed, whatever runs their copies let them write: the pages put back get the
                // same new stamps.
                pm.failAtPage = *std::min_element(changes.begin(), changes.end());
                EXPECT_EQ(NativeErrorOf([&] { pm.Commit(1); }), 10469);
                pm.failAtPage = -1;
            } else {
                const int64_t readsBefore = os::FileCalls().Reads;
                pm.Commit(1);
                commitReads[w] += os::FileCalls().Reads - readsBefore;
            }
        }
        SCOPED_TRACE("transaction " + std::to_string(t));
        const std::vector<uint8_t> former = ReadAll(Path(names[0]));
        const std::vector<uint8_t> file = ReadAll(Path(names[1]));
        ASSERT_EQ(file.size(), former.size());
        ASSERT_TRUE(file == former) << "the file differs from byte "
                                    << (std::mismatch(file.begin(), file.end(), former.begin()).first - file.begin());
        if (ending == CutShort) {
            for (int32_t pageNo : pages) ASSERT_EQ(Unstamped(file, pageNo), Unstamped(before, pageNo)) << "page " << pageNo;
        } else if (ending == Commit) {
            ASSERT_TRUE(JournalAsRecoveryReadsIt(Path(names[1])) == JournalAsRecoveryReadsIt(Path(names[0])))
                << "the journals differ";
        }
        ExpectCopiesAreTheFiles(managers[1], file, pages);
        if (HasFailure()) return;
    }
    // The former limit left the journals to read many of the changed pages again.
    EXPECT_LT(3 * commitReads[1], commitReads[0]) << commitReads[1] << " reads against " << commitReads[0];
    RecordProperty("commit_reads_quarter", static_cast<int>(commitReads[1]));
    RecordProperty("commit_reads_eighth", static_cast<int>(commitReads[0]));
}

} // namespace
