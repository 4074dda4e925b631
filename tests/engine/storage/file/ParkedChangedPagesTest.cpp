// A clean cached page that a session changes stays parked in the page cache while it is among the
// session's changed pages, and its commit links it back where it would come in anew. Played both
// ways on two copies of one file, in step, the same random work of several sessions (reads, reads
// in place, changes, pages held while changed, new and freed pages, commits, rollbacks, spills),
// beside another process that commits the same pages, must read the same bytes, raise the same
// errors and leave the files byte for byte the same, with the same clean pages in the same
// recency order. The same work compares a session's changed pages kept in a flat array while they
// are few with the same pages always kept in a table: same positions, same recency order.
#include "FileTestSupport.h"

#include "platform/os/ProcessState.h"

#include <filesystem>
#include <random>

using namespace filetest;

namespace {

// The switch a run plays both ways: the parking of changed pages in the cache, or the flat array
// of a session's few changed pages (the other one stays on).
enum class TCompared { Parking, FewFlat };

// Sets the switches of one way for a scope.
struct Parking {
    bool parks = TKVXPageManager::ParksChangedPages;
    bool flat = TKVXChangedPages::KeepsFewPagesFlat;
    explicit Parking(bool on, TCompared compared = TCompared::Parking) {
        TKVXPageManager::ParksChangedPages = compared != TCompared::Parking || on;
        TKVXChangedPages::KeepsFewPagesFlat = compared != TCompared::FewFlat || on;
    }
    ~Parking() {
        TKVXPageManager::ParksChangedPages = parks;
        TKVXChangedPages::KeepsFewPagesFlat = flat;
    }
};

class ParkedChangedPagesTest : public FileTest {
protected:
    // The clean pages, least recent first, with their protection's size.
    static std::vector<int32_t> CleanOrder(const TKVXDiskPageManager& pm) {
        std::vector<int32_t> order;
        for (const TKVXPage* page = pm.CachedPages.Oldest(); page; page = pm.CachedPages.Newer(page))
            order.push_back(page->PageNo);
        order.push_back(-pm.CachedPages.ProtectedCount());
        return order;
    }
    // A session's changed pages in memory by position, then least recently released first, then
    // its count of spilled ones.
    static std::vector<int32_t> ChangedOrder(const TKVXDiskPageManager& pm, int32_t sessionId) {
        std::vector<int32_t> order;
        const TKVXPageManager::TSessionPages* entry = pm.FindSession(sessionId);
        if (!entry) return order;
        const TKVXChangedPages& changed = entry->DirtyPages;
        for (int32_t i = 0; i < changed.Count(); ++i) {
            order.push_back(changed.Keys(i));
            EXPECT_EQ(changed.Items(i)->PageNo, changed.Keys(i));
            EXPECT_EQ(changed.Find(changed.Keys(i)), changed.Items(i));
        }
        order.push_back(-1);
        for (const TKVXPage* page = changed.Oldest(); page; page = changed.Newer(page)) order.push_back(page->PageNo);
        order.push_back(-pm.SpilledPageCount(sessionId));
        return order;
    }
    // Every parked page is the changed page of its number of the session it names, and nothing
    // else in the cache is changed by anyone but its holder.
    static void ExpectParkedAreChangedPages(const TKVXDiskPageManager& pm) {
        int32_t parked = 0;
        for (int32_t i = 0; i < pm.CachedPages.Count(); ++i) {
            const TKVXPage* page = pm.CachedPages.Items(i);
            if (page->List == &pm.CachedPages) {
                EXPECT_TRUE(!page->Dirty || page->RefCount > 0) << "page " << page->PageNo;
                continue;
            }
            ++parked;
            EXPECT_TRUE(page->Dirty) << "page " << page->PageNo;
            const TKVXPageManager::TSessionPages* entry = pm.FindSession(page->SessionId);
            EXPECT_TRUE(entry && entry->DirtyPages.Find(page->PageNo) == page) << "page " << page->PageNo;
        }
        EXPECT_EQ(parked, pm.CachedPages.ParkedCount());
    }
};

// Random adds, puts, deletes, touches, sorts and clears of a few up to a few dozen pages: the list
// of changed pages gives the pages, positions, recency order, running total and errors that the
// table alone gives, while few, when it goes over to the table and after.
TEST(ChangedPagesListTest, FlatWhileFewActsAsTheTable) {
    TKVXDiskPageManager owner;
    std::vector<std::unique_ptr<TKVXPage>> pages;
    for (int32_t i = 0; i < 60; ++i) {
        pages.push_back(std::make_unique<TKVXPage>(&owner));
        // Numbers that share the filter's bits and numbers far apart.
        pages.back()->PageNo = i % 3 == 0 ? i * 64 : i;
    }
    // Two objects of one number: a put replaces one with the other.
    auto twin = std::make_unique<TKVXPage>(&owner);
    twin->PageNo = pages[5]->PageNo;
    const int64_t spreadBefore = TKVXChangedPages::Spreads;
    std::mt19937 rng(4117);
    TKVXChangedPages list;
    TKVXPageCache table;
    int32_t listTotal = 0, tableTotal = 0;
    list.CountAlsoIn(&listTotal);
    table.CountAlsoIn(&tableTotal);
    const auto state = [](const auto& pages) {
        std::vector<const void*> out;
        for (int32_t i = 0; i < pages.Count(); ++i) {
            out.push_back(pages.Items(i));
            out.push_back(reinterpret_cast<const void*>(static_cast<intptr_t>(pages.Keys(i))));
        }
        out.push_back(nullptr);
        for (const TKVXPage* page = pages.Oldest(); page; page = pages.Newer(page)) out.push_back(page);
        return out;
    };
    for (int32_t t = 0; t < 20000; ++t) {
        SCOPED_TRACE("step " + std::to_string(t));
        // Mostly small lists; now and then one grows past the flat array.
        const size_t among = t % 500 < 400 ? 12 : pages.size();
        TKVXPage* page = rng() % 40 == 0 ? twin.get() : pages[rng() % among].get();
        std::string listMessage, tableMessage;
        int32_t listError = 0, tableError = 0;
        const TKVXPage* listReplaced = nullptr;
        const TKVXPage* tableReplaced = nullptr;
        switch (rng() % 8) {
        case 0:
        case 1:
            listError = quortest::NativeErrorOf([&] { list.Add(page); }, &listMessage);
            tableError = quortest::NativeErrorOf([&] { table.Add(page); }, &tableMessage);
            break;
        case 2:
        case 3:
            listReplaced = list.Put(page);
            tableReplaced = table.Put(page);
            break;
        case 4:
            listError = quortest::NativeErrorOf([&] { list.Delete(page->PageNo); }, &listMessage);
            tableError = quortest::NativeErrorOf([&] { table.Delete(page->PageNo); }, &tableMessage);
            break;
        case 5:
            listError = quortest::NativeErrorOf([&] { list.Touch(page); }, &listMessage);
            tableError = quortest::NativeErrorOf([&] { table.Touch(page); }, &tableMessage);
            break;
        case 6:
            if (rng() % 8 == 0) {
                list.SortByPageNo();
                table.SortByPageNo();
            }
            break;
        default:
            if (rng() % 30 == 0) {
                list.Clear();
                table.Clear();
            }
            break;
        }
        ASSERT_EQ(listError, tableError);
        ASSERT_EQ(listMessage, tableMessage);
        ASSERT_EQ(listReplaced, tableReplaced);
        ASSERT_EQ(list.Count(), table.Count());
        ASSERT_EQ(listTotal, tableTotal);
        ASSERT_EQ(listTotal, list.Count());
        ASSERT_EQ(state(list), state(table));
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t pageNo = pages[rng() % pages.size()]->PageNo;
            ASSERT_EQ(list.Find(pageNo), table.Find(pageNo));
            ASSERT_EQ(list.FindToUse(pageNo), table.FindToUse(pageNo));
        }
    }
    EXPECT_GT(TKVXChangedPages::Spreads, spreadBefore + 10);
    list.Clear();
    table.Clear();
    EXPECT_EQ(listTotal, 0);
}

// Three sessions of this process and another process share a cache and a budget of changed
// pages small against the file (so that pages are evicted, copies of stored bytes reach their
// limit and big transactions spill), and most of their work goes to a few hot pages (so that
// sessions change the pages others changed, hold or read, and in a cache large enough for it,
// pages used again are protected).
struct TSharing {
    int32_t Pages;
    int32_t Hot;
    int32_t Capacity;
    int32_t Budget;
};

class ParkedChangedPagesSharingTest : public ParkedChangedPagesTest,
                                      public ::testing::WithParamInterface<std::tuple<TSharing, TCompared>> {};

INSTANTIATE_TEST_SUITE_P(Caches, ParkedChangedPagesSharingTest,
                         ::testing::Combine(::testing::Values(TSharing{48, 48, 24, 12}, TSharing{220, 60, 130, 40}),
                                            ::testing::Values(TCompared::Parking, TCompared::FewFlat)));

TEST_P(ParkedChangedPagesSharingTest, SessionsLeaveTheSameFilesReadsAndCacheBothWays) {
    const TSharing sharing = std::get<0>(GetParam());
    const TCompared compared = std::get<1>(GetParam());
    const int64_t spreadBefore = TKVXChangedPages::Spreads;
    const std::vector<int32_t> base = MakeDb("base.kvx", sharing.Pages);
    const std::string names[2] = {"former.kvx", "parked.kvx"};
    Pipe toChild[2], toParent[2];
    std::vector<std::unique_ptr<ForkedChild>> children;
    const auto pick = [hot = sharing.Hot](int32_t round, int32_t k) { return static_cast<size_t>((round * 11 + k * 5) % hot); };
    for (int w = 0; w < 2; ++w) {
        std::filesystem::copy_file(Path("base.kvx"), Path(names[w]));
        // Each child lets go of the other's channel, so that each sees the end of its own.
        children.push_back(std::make_unique<ForkedChild>(
            [&toChild, w, rounds = CommittingRounds(toChild[w], toParent[w], names[w], base, 3, pick, 90)] {
                toChild[1 - w].CloseWrite();
                return rounds();
            }));
    }
    TKVXDiskPageManager managers[2];
    for (int w = 0; w < 2; ++w) {
        OpenDb(managers[w], Path(names[w]), true);
        managers[w].CacheCapacity = sharing.Capacity;
        managers[w].DirtyPageBudget = sharing.Budget;
    }
    // Pages session 1 made and committed (only it uses them), those it made in its open
    // transaction, and the one that transaction frees (-1: none).
    std::vector<int32_t> made, making;
    int32_t mostProtected = 0;
    int32_t freeing = -1;
    std::mt19937 rng(20260);
    int32_t round = 0;
    int64_t parkedSeen = 0;
    enum class Step { Read, Peek, Change, Hold, Make, Commit, Rollback, OtherProcess };
    for (int32_t t = 0; t < 400; ++t) {
        const int32_t session = 1 + static_cast<int32_t>(rng() % 3);
        const uint32_t what = rng() % 100;
        const Step step = what < 20   ? Step::Read
                          : what < 30 ? Step::Peek
                          : what < 60 ? Step::Change
                          : what < 66 ? Step::Hold
                          : what < 72 ? (session == 1 ? Step::Make : Step::Commit)
                          : what < 88 ? Step::Commit
                          : what < 96 ? Step::Rollback
                                      : Step::OtherProcess;
        std::vector<int32_t> numbers;
        // Now and then a transaction changes more pages than its budget keeps in memory.
        for (int32_t k = 0, n = 1 + static_cast<int32_t>(rng() % (what < 8 || what % 13 == 0 ? 18 : 5)); k < n; ++k) {
            const size_t among = rng() % 2 == 0 ? static_cast<size_t>(sharing.Hot) : base.size();
            numbers.push_back(base[rng() % among]);
        }
        const uint8_t mark = static_cast<uint8_t>(rng());
        const bool freeOne = step == Step::Change && session == 1 && freeing < 0 && !made.empty() && what % 4 == 0;
        const size_t freed = freeOne ? rng() % made.size() : 0;
        // What each way read, made and met, in order.
        std::vector<int> seen[2];
        for (int w = 0; w < 2; ++w) {
            Parking parking(w == 1, compared);
            TKVXDiskPageManager& pm = managers[w];
            std::vector<int>& log = seen[w];
            // New pages draw their stamps at random: the same for both ways.
            os::ProcessState::Current().SeedRandom(static_cast<uint64_t>(t) + 1);
            switch (step) {
            case Step::Read:
                for (int32_t pageNo : numbers) log.push_back(Read(pm, session, pageNo));
                break;
            case Step::Peek:
                // Reads in place, as a key search makes them.
                for (int32_t pageNo : numbers) {
                    if (TKVXPage* page = pm.PeekPage(session, pageNo)) {
                        log.push_back(1000 + page->Data()[0]);
                        pm.EndPeeks(&page, 1);
                    } else {
                        log.push_back(Read(pm, session, pageNo));
                    }
                }
                break;
            case Step::Change:
                for (size_t k = 0; k < numbers.size(); ++k) Change(pm, session, numbers[k], static_cast<uint8_t>(mark + k));
                if (freeOne) pm.MarkPageFreed(session, made[freed]);
                break;
            case Step::Hold: {
                // A page changed while held and joined to the changed pages before its release: its
                // session's commit is refused meanwhile, another session reads the stored page.
                TKVXPage* page = pm.GetPage(session, numbers[0], KVXPageType::TableRecord);
                page->Data()[0] = mark;
                page->Dirty = true;
                log.push_back(pm.HoldAsChanged(page) ? 1 : 0);
                log.push_back(NativeErrorOf([&] { pm.Commit(session); }));
                log.push_back(Read(pm, 1 + session % 3, numbers[0]));
                pm.ReleasePage(page);
                break;
            }
            case Step::Make: {
                TKVXPage* page = pm.NewPage(session, KVXPageType::TableRecord);
                page->Data()[0] = mark;
                log.push_back(page->PageNo);
                pm.ReleasePage(page);
                break;
            }
            case Step::Commit:
                log.push_back(NativeErrorOf([&] { pm.Commit(session); }));
                break;
            case Step::Rollback:
                pm.PageManagerRollback(session);
                break;
            case Step::OtherProcess:
                toChild[w].Send(round);
                log.push_back(toParent[w].Receive());
                break;
            }
            if (w == 1) parkedSeen += pm.CachedPages.ParkedCount();
        }
        SCOPED_TRACE("step " + std::to_string(t) + ", session " + std::to_string(session));
        ASSERT_EQ(seen[1], seen[0]);
        if (step == Step::OtherProcess) ++round;
        if (session == 1) {
            if (step == Step::Make) making.push_back(seen[0].back());
            if (freeOne) {
                freeing = made[freed];
                made.erase(made.begin() + static_cast<std::ptrdiff_t>(freed));
            }
            if ((step == Step::Commit && seen[0].back() == 0) || step == Step::Rollback) {
                if (step == Step::Commit) made.insert(made.end(), making.begin(), making.end());
                if (step == Step::Rollback && freeing >= 0) made.push_back(freeing);
                making.clear();
                freeing = -1;
            }
        }
        ASSERT_EQ(CleanOrder(managers[1]), CleanOrder(managers[0]));
        ASSERT_EQ(managers[1].CleanCachedCount(), managers[0].CleanCachedCount());
        ASSERT_EQ(managers[1].ChangedPagesInMemory(), managers[0].ChangedPagesInMemory());
        ASSERT_EQ(managers[1].StoredCopyCount(), managers[0].StoredCopyCount());
        if (compared == TCompared::Parking) {
            EXPECT_EQ(managers[0].CachedPages.ParkedCount(), 0);
        } else {
            ASSERT_EQ(managers[1].CachedPages.ParkedCount(), managers[0].CachedPages.ParkedCount());
            ExpectParkedAreChangedPages(managers[0]);
            for (int32_t s = 1; s <= 3; ++s) ASSERT_EQ(ChangedOrder(managers[1], s), ChangedOrder(managers[0], s)) << "session " << s;
        }
        ExpectParkedAreChangedPages(managers[1]);
        mostProtected = std::max(mostProtected, managers[1].CachedPages.ProtectedCount());
        if (step == Step::Commit || step == Step::Rollback || step == Step::OtherProcess) {
            const std::vector<uint8_t> former = ReadAll(Path(names[0]));
            const std::vector<uint8_t> file = ReadAll(Path(names[1]));
            ASSERT_TRUE(file == former) << "the files differ from byte "
                                        << (std::mismatch(file.begin(), file.end(), former.begin(), former.end()).first -
                                            file.begin());
        }
        if (HasFailure()) break;
    }
    for (int w = 0; w < 2; ++w) {
        toChild[w].CloseWrite();
        EXPECT_EQ(children[static_cast<size_t>(w)]->Wait(), 0);
    }
    // The work parked pages all along, and protected some where the cache protects.
    EXPECT_GT(parkedSeen, 100);
    // Some transactions outgrew the flat array.
    if (compared == TCompared::FewFlat) {
        EXPECT_GT(TKVXChangedPages::Spreads, spreadBefore);
    }
    if (sharing.Capacity >= 10 * TKVXPageManager::kMinProbation) {
        EXPECT_GT(mostProtected, 0);
    }
    for (int32_t session = 1; session <= 3; ++session)
        for (int w = 0; w < 2; ++w) {
            Parking parking(w == 1, compared);
            managers[w].PageManagerRollback(session);
        }
    for (int w = 0; w < 2; ++w) managers[w].CloseDatabaseFile();
    EXPECT_TRUE(ReadAll(Path(names[1])) == ReadAll(Path(names[0])));
}

} // namespace
