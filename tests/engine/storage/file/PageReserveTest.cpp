// The reserve of page numbers on a file shared with other processes: processes taking pages at
// once through their reserves never get one the other holds, and once they close, the maps name
// exactly the pages they committed (their reserves went back), with each reserve way and the
// former one-page-a-time way.
#include "FileTestSupport.h"

#include <sched.h>

using namespace filetest;

namespace {

class PageReserveTest : public FileTest {};

TEST_F(PageReserveTest, ProcessesTakingPagesAtOnceNeverShareOneAndCloseWithTheMapsExact) {
    struct Mode {
        const char* name;
        bool oneByOne;
    };
    for (const Mode& mode : {Mode{"reserve", false}, Mode{"one by one", true}}) {
        SCOPED_TRACE(mode.name);
        const std::string path = Path(std::string("reserve-") + (mode.oneByOne ? "one" : "batch") + ".kvx");
        {
            TKVXDiskPageManager pm;
            pm.CreateDatabaseFile(path, NoPassword(), 8, 512);
        }
        TKVXDatabaseFreeSpaceManager::AllocateOneByOne = mode.oneByOne;
        auto& runtime = TKVXRuntime::Current();
        runtime.LockRetryTries = 1000000;
        runtime.LockRetrySleepMs = 0;
        os::ProcessState::Current().Sleeper = [](std::chrono::milliseconds) { ::sched_yield(); };
        // Each child sends 1 and the number of every page it committed, 2 and the number of every
        // page its reserve holds at the end, 4 and whether its reserve held pages after any
        // commit, then 3, and waits for leave to close; the pages of a rolled-back transaction
        // are not sent (its reserve may hand them out again).
        Pipe results[2];
        Pipe leave[2];
        std::vector<std::unique_ptr<ForkedChild>> children;
        for (int c = 0; c < 2; ++c) {
            Pipe& out = results[c];
            Pipe& go = leave[c];
            children.push_back(std::make_unique<ForkedChild>([&out, &go, &path, c] {
                out.Send(0);
                TKVXDiskPageManager pm;
                OpenDb(pm, path, true);
                const int32_t session = 1 + c;
                std::vector<int32_t> open;
                bool held = false;
                for (int t = 0; t < 120; ++t) {
                    // Single pages and runs taken at once, of up to 40 pages.
                    const int32_t n = 1 + static_cast<int32_t>(os::ProcessState::Current().Random(40));
                    if (n % 3 == 0) {
                        std::vector<TKVXPage*> pages(static_cast<size_t>(n));
                        pm.NewPages(session, KVXPageType::TableRecord, n, pages.data());
                        for (TKVXPage* p : pages) {
                            open.push_back(p->PageNo);
                            p->Data()[0] = static_cast<uint8_t>(c + 1);
                            pm.ReleasePage(p);
                        }
                    } else {
                        for (int32_t i = 0; i < n; ++i) {
                            TKVXPage* p = pm.NewPage(session, KVXPageType::TableRecord);
                            open.push_back(p->PageNo);
                            p->Data()[0] = static_cast<uint8_t>(c + 1);
                            pm.ReleasePage(p);
                        }
                    }
                    if (t % 4 == 3) {
                        pm.PageManagerRollback(session);
                    } else {
                        pm.Commit(session);
                        held = held || !pm.FreeSpaceManager->ReservedPages().empty();
                        for (int32_t p : open) {
                            out.Send(1);
                            out.Send(p);
                        }
                    }
                    open.clear();
                }
                for (int32_t p : pm.FreeSpaceManager->ReservedPages()) {
                    out.Send(2);
                    out.Send(p);
                }
                out.Send(4);
                out.Send(held ? 1 : 0);
                // The other child holds this pipe's writing end too: the end is sent.
                out.Send(3);
                (void)go.Receive();
                pm.CloseDatabaseFile();
                return 0;
            }));
        }
        os::ProcessState::Current().Sleeper = nullptr;
        std::set<int32_t> committed[2];
        std::set<int32_t> reserved[2];
        bool held[2] = {false, false};
        for (int c = 0; c < 2; ++c) {
            results[c].CloseWrite();
            ASSERT_EQ(results[c].Receive(), 0);
            for (int32_t kind = results[c].Receive(); kind != 3 && kind != Pipe::kEnd; kind = results[c].Receive()) {
                const int32_t page = results[c].Receive();
                if (kind == 4) {
                    held[c] = page != 0;
                    continue;
                }
                auto& into = kind == 1 ? committed[c] : reserved[c];
                EXPECT_TRUE(into.insert(page).second) << "page " << page << " given twice to child " << c;
            }
        }
        for (int c = 0; c < 2; ++c) {
            const int o = 1 - c;
            for (int32_t p : committed[c]) {
                EXPECT_EQ(committed[o].count(p), 0u) << "page " << p << " committed by both";
                EXPECT_EQ(reserved[o].count(p), 0u) << "page " << p << " committed by one, held by the other";
                EXPECT_EQ(reserved[c].count(p), 0u) << "page " << p << " committed and still in the reserve";
            }
            for (int32_t p : reserved[c]) EXPECT_EQ(reserved[o].count(p), 0u) << "page " << p << " held by both";
        }
        // The reserves were used (a reserve may end empty: its last refill taken to the page).
        if (mode.oneByOne) {
            EXPECT_TRUE(reserved[0].empty() && reserved[1].empty() && !held[0] && !held[1]);
        } else {
            EXPECT_TRUE(held[0] && held[1]);
        }
        for (int c = 0; c < 2; ++c) {
            leave[c].Send(0);
            EXPECT_EQ(children[static_cast<size_t>(c)]->Wait(), 0);
        }
        // Closed: the reserves went back, and the maps name the committed pages and no other.
        std::set<int32_t> all(committed[0]);
        all.insert(committed[1].begin(), committed[1].end());
        MapCheck check(path);
        check.Check(all);
        EXPECT_TRUE(check.problems.empty()) << check.Report();
        TKVXDatabaseFreeSpaceManager::AllocateOneByOne = false;
    }
}

} // namespace
