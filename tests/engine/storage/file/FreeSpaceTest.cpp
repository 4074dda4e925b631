// The free-space maps: where map pages sit, which page an allocation hands out, growing and
// shrinking the file, and a check of the maps' bytes after many allocations and frees, also
// from two processes at once.
#include "FileTestSupport.h"

#include <algorithm>
#include <random>

using namespace filetest;

namespace {

class FreeSpaceTest : public FileTest {
protected:
    std::unique_ptr<TKVXDiskPageManager> Create(const std::string& name, int32_t pageSize = 512,
                                                int32_t extentPages = 8) {
        auto pm = std::make_unique<TKVXDiskPageManager>();
        pm->CreateDatabaseFile(Path(name), NoPassword(), extentPages, pageSize);
        return pm;
    }
    static void ExpectMapsAgree(const std::string& path, const std::set<int32_t>& used, bool leaksAllowed = false) {
        MapCheck check(path);
        check.Check(used, leaksAllowed);
        EXPECT_TRUE(check.problems.empty()) << check.Report();
    }
};

TEST_F(FreeSpaceTest, MapPagesSitWhereTheGeometrySays) {
    auto pm = Create("g.kvx", 4096, 8);
    auto& fs = *pm->FreeSpaceManager;
    EXPECT_EQ(fs.P, 32448);
    EXPECT_EQ(fs.X, 16224);
    EXPECT_EQ(fs.Q, 4 * 32448);
    EXPECT_TRUE(fs.IsMapPage(0));
    EXPECT_TRUE(fs.IsMapPage(1));
    EXPECT_FALSE(fs.IsMapPage(2));
    EXPECT_TRUE(fs.IsMapPage(fs.Q));
    EXPECT_TRUE(fs.IsMapPage(fs.Q + 1));
    EXPECT_FALSE(fs.IsMapPage(fs.Q + 2));
    EXPECT_EQ(fs.EamPageNo(1), fs.Q + 1) << "one page behind Q, which is a PFS page";
    EXPECT_EQ(fs.AllocatePage(), 2);
    EXPECT_EQ(pm->MainHeader.TotalPages, 6);
    EXPECT_EQ(FileSize(Path("g.kvx")), 380 + 6 * 4096);

    // With an odd extent size Q is no multiple of P: an EAM page sits alone inside a PFS range.
    auto odd = Create("o.kvx", 512, 5);
    EXPECT_EQ(odd->FreeSpaceManager->Q, 1888 * 5);
    EXPECT_EQ(odd->FreeSpaceManager->EamPageNo(1), 1888 * 5);

    // The map-page test skips its divisions below the first multiple of P or Q: it must still
    // say exactly what the geometry says on both sides of that point, Q above P and below it.
    auto single = Create("s.kvx", 512, 1);
    for (const auto* m : {odd->FreeSpaceManager.get(), single->FreeSpaceManager.get()}) {
        const int64_t P = m->P, Q = m->Q;
        for (int64_t n = 0; n <= 3 * std::max(P, Q) + 2; ++n) {
            const bool map = n % P == 0 || n % Q == 0 || ((n - 1) % P == 0 && (n - 1) % Q == 0);
            ASSERT_EQ(m->IsMapPage(static_cast<int32_t>(n)), map) << "page " << n << ", P " << P << ", Q " << Q;
        }
    }
}

TEST_F(FreeSpaceTest, LowestFreePageComesFirstAndTheFileGrowsOnlyWhenFull) {
    auto pm = Create("l.kvx");
    auto& fs = *pm->FreeSpaceManager;
    std::vector<int32_t> pages;
    for (int i = 0; i < 30; ++i) pages.push_back(fs.AllocatePage());
    for (int i = 0; i < 30; ++i) EXPECT_EQ(pages[static_cast<size_t>(i)], i + 2);
    int32_t total = pm->MainHeader.TotalPages;
    fs.FreePage(17);
    fs.FreePage(9);
    EXPECT_EQ(fs.AllocatePage(), 9);
    EXPECT_EQ(fs.AllocatePage(), 17);
    EXPECT_EQ(pm->MainHeader.TotalPages, total);
    while (pm->MainHeader.LastUsedPage < total - 1) fs.AllocatePage();
    EXPECT_EQ(pm->MainHeader.TotalPages, total);
    EXPECT_EQ(fs.AllocatePage(), total);
    EXPECT_EQ(pm->MainHeader.TotalPages, total + std::max(total / 10, 8));
}

TEST_F(FreeSpaceTest, FreeingTwiceOrBeyondTheFileIsRefused) {
    auto pm = Create("f.kvx");
    auto& fs = *pm->FreeSpaceManager;
    int32_t p = fs.AllocatePage();
    fs.AllocatePage();
    fs.FreePage(p);
    EXPECT_EQ(NativeErrorOf([&] { fs.FreePage(p); }), 30427);
    EXPECT_EQ(NativeErrorOf([&] { fs.FreePage(100000); }), 30430);
    EXPECT_EQ(NativeErrorOf([&] { fs.SetPFSBit(3, true); }), 30425);
    EXPECT_EQ(pm->HeaderLockCount, 0);
}

TEST_F(FreeSpaceTest, FreeingTheTopPagesShrinksTheFileByWholeSteps) {
    auto pm = Create("s.kvx");
    auto& fs = *pm->FreeSpaceManager;
    std::vector<int32_t> pages;
    for (int i = 0; i < 400; ++i) pages.push_back(fs.AllocatePage());
    int32_t grown = pm->MainHeader.TotalPages;
    for (int i = 0; i < 300; ++i) {
        fs.FreePage(pages.back());
        pages.pop_back();
    }
    int32_t total = pm->MainHeader.TotalPages;
    EXPECT_LT(total, grown);
    EXPECT_EQ(pm->MainHeader.LastUsedPage, pages.back());
    EXPECT_LT(total - pm->MainHeader.LastUsedPage - 1, fs.GrowthStep());
    EXPECT_EQ(FileSize(Path("s.kvx")), 380 + static_cast<int64_t>(total) * 512);

    // Trimming cuts every page behind the last one in use; the file grows again from there.
    pm->TrimTrailingPages();
    EXPECT_EQ(pm->MainHeader.TotalPages, pages.back() + 1);
    EXPECT_EQ(FileSize(Path("s.kvx")), 380 + static_cast<int64_t>(pages.back() + 1) * 512);
    for (int i = 0; i < 50; ++i) pages.push_back(fs.AllocatePage());
    pm->CloseDatabaseFile();
    ExpectMapsAgree(Path("s.kvx"), std::set<int32_t>(pages.begin(), pages.end()));
}

TEST_F(FreeSpaceTest, MapsAgreeAfterManyAllocationsAndRandomFrees) {
    // 512-byte pages: 3776 pages a PFS page and 15104 an EAM group, so 100,000 pages span 27
    // PFS pages and 7 groups.
    auto pm = Create("big.kvx", 512, 8);
    auto& fs = *pm->FreeSpaceManager;
    std::set<int32_t> used;
    for (int i = 0; i < 100000; ++i) {
        int32_t p = fs.AllocatePage();
        ASSERT_TRUE(used.insert(p).second) << "page " << p << " handed out twice";
        ASSERT_FALSE(fs.IsMapPage(p));
    }
    std::mt19937 random(12345);
    std::vector<int32_t> all(used.begin(), used.end());
    std::shuffle(all.begin(), all.end(), random);
    // After every free the last page in use is the highest one handed out and not freed.
    for (size_t i = 0; i < 30000; ++i) {
        fs.FreePage(all[i]);
        used.erase(all[i]);
        ASSERT_EQ(fs.LastUsedPage, *used.rbegin()) << "after freeing page " << all[i];
    }
    // The top of the file too, so that it shrinks and its maps are cut and made again.
    for (int i = 0; i < 20000; ++i) {
        int32_t top = *used.rbegin();
        fs.FreePage(top);
        used.erase(top);
        ASSERT_EQ(fs.LastUsedPage, *used.rbegin()) << "after freeing page " << top;
    }
    pm->CloseDatabaseFile();
    ExpectMapsAgree(Path("big.kvx"), used);

    OpenDb(*pm, Path("big.kvx"), false);
    for (int i = 0; i < 40000; ++i) {
        int32_t p = pm->FreeSpaceManager->AllocatePage();
        ASSERT_TRUE(used.insert(p).second) << "page " << p << " handed out twice";
    }
    pm->CloseDatabaseFile();
    ExpectMapsAgree(Path("big.kvx"), used);
}

TEST_F(FreeSpaceTest, TheLastUsedPageIsFoundPastLongRunsOfFreePages) {
    // Pages in use far apart (runs of free pages longer than a map word), over two PFS pages:
    // whatever page goes, the last one in use is the highest page left.
    auto pm = Create("sparse.kvx", 512, 8);
    auto& fs = *pm->FreeSpaceManager;
    std::vector<int32_t> pages;
    while (pages.empty() || pages.back() < fs.P + 1000) pages.push_back(fs.AllocatePage());
    std::set<int32_t> used(pages.begin(), pages.end());
    std::mt19937 random(777);
    std::shuffle(pages.begin(), pages.end(), random);
    for (int32_t p : pages) {
        if (p % 97 == 0 || p % 101 == 0) continue;
        fs.FreePage(p);
        used.erase(p);
        ASSERT_EQ(fs.LastUsedPage, *used.rbegin()) << "after freeing page " << p;
    }
    while (used.size() > 1) {
        const int32_t top = *used.rbegin();
        fs.FreePage(top);
        used.erase(top);
        ASSERT_EQ(fs.LastUsedPage, *used.rbegin()) << "after freeing page " << top;
    }
}

TEST_F(FreeSpaceTest, OddExtentSizesSurviveShrinkingAndGrowingAgain) {
    auto pm = Create("odd.kvx", 512, 5);
    auto& fs = *pm->FreeSpaceManager;
    std::vector<int32_t> pages;
    for (int i = 0; i < 12000; ++i) pages.push_back(fs.AllocatePage());
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 4000; ++i) {
            fs.FreePage(pages.back());
            pages.pop_back();
        }
        for (int i = 0; i < 4000; ++i) pages.push_back(fs.AllocatePage());
    }
    pm->CloseDatabaseFile();
    MapCheck check(Path("odd.kvx"));
    check.Check(std::set<int32_t>(pages.begin(), pages.end()));
    EXPECT_TRUE(check.problems.empty()) << check.Report();
}

TEST_F(FreeSpaceTest, TwoProcessesAllocatingAtOnceGetDisjointPages) {
    {
        auto pm = Create("two.kvx");
    }
    auto& runtime = TKVXRuntime::Current();
    runtime.LockRetryTries = 1000000;
    runtime.LockRetrySleepMs = 0;
    os::ProcessState::Current().Sleeper = [](std::chrono::milliseconds) { ::sched_yield(); };
    Pipe results[2];
    std::vector<std::unique_ptr<ForkedChild>> children;
    for (int c = 0; c < 2; ++c) {
        Pipe& out = results[c];
        children.push_back(std::make_unique<ForkedChild>([&, c] {
            TKVXDiskPageManager pm;
            OpenDb(pm, Path("two.kvx"), true);
            for (int i = 0; i < 5000; ++i) out.Send(pm.FreeSpaceManager->AllocatePage());
            (void)c;
            return 0;
        }));
    }
    os::ProcessState::Current().Sleeper = nullptr;
    std::set<int32_t> all;
    for (int c = 0; c < 2; ++c) {
        results[c].CloseWrite();
        int32_t v = 0;
        int count = 0;
        while (results[c].Receive(v)) {
            EXPECT_TRUE(all.insert(v).second) << "page " << v << " handed out twice";
            ++count;
        }
        EXPECT_EQ(count, 5000);
        EXPECT_EQ(children[static_cast<size_t>(c)]->Wait(), 0);
    }
    ExpectMapsAgree(Path("two.kvx"), all);
}

} // namespace
