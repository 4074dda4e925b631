// Tables of a shared file over the reserve of page numbers, against taking every page on its
// own: two processes changing their tables at once keep exactly the rows a model of their
// committed transactions says, and the file checks whole with no page left in use once both
// closed; a rollback leaves the maps as they were before the transaction; a process that dies
// leaves its reserve in use, which repair gives back; a forked child that inherits a reserve
// neither hands it out nor frees it.
#include "DiskTableTestSupport.h"
#include "WholeFileCheck.h"
#include "KvxctlRunner.h"
#include "engine/storage/disktable/KVXDiskEngineCheck.h"
#include "engine/storage/file/KVXDiskEngineMapCheck.h"
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <set>

using namespace disktabletest;

namespace {

using Rows = TestRows;

// The changes one process makes to its table: transactions of inserts (BLOBs of up to a few
// pages) and deletes, committed or rolled back, and single inserts outside any transaction.
// The script is a function of the seed, so the rows it leaves can be told without running it.
struct Step {
    bool transaction = true;
    bool commit = true;
    std::vector<uint64_t> inserts;
    std::vector<uint64_t> deletes;
};
size_t BlobSizeOf(uint64_t i) { return i % 4 == 0 ? 0 : (i * 2654435761u) % 9000; }

std::vector<Step> Script(uint64_t seed, uint64_t firstRecord) {
    std::mt19937_64 rng(seed);
    std::vector<Step> steps;
    std::set<uint64_t> present;
    uint64_t next = firstRecord;
    for (int t = 0; t < 40; ++t) {
        Step s;
        s.transaction = rng() % 5 != 0;
        s.commit = !s.transaction || rng() % 3 != 0;
        const int inserts = s.transaction ? 1 + static_cast<int>(rng() % 6) : 1;
        for (int k = 0; k < inserts; ++k) s.inserts.push_back(next++);
        if (s.transaction && !present.empty())
            for (int k = static_cast<int>(rng() % 3); k > 0; --k) {
                auto it = present.begin();
                std::advance(it, static_cast<long>(rng() % present.size()));
                if (std::find(s.deletes.begin(), s.deletes.end(), *it) == s.deletes.end()) s.deletes.push_back(*it);
            }
        if (s.commit) {
            present.insert(s.inserts.begin(), s.inserts.end());
            for (uint64_t d : s.deletes) present.erase(d);
        }
        steps.push_back(std::move(s));
    }
    return steps;
}

Rows Expected(const std::vector<Step>& steps) {
    Rows rows;
    for (const Step& s : steps) {
        if (!s.commit) continue;
        for (uint64_t i : s.inserts) rows[DemoName(i)] = {PriceOf(i), BlobOf(i, BlobSizeOf(i))};
        for (uint64_t d : s.deletes) rows.erase(DemoName(d));
    }
    return rows;
}

void RunScript(TKVXTableAccessSession& s, TKVXTableAccessCursor& c, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        if (step.transaction) s.StartTransaction();
        for (uint64_t i : step.inserts) InsertTestRecord(c, i, BlobSizeOf(i));
        for (uint64_t d : step.deletes) {
            c.First();
            while (c.Next())
                if (c.Value("NAME").GetAsString() == DemoName(d)) {
                    c.Delete();
                    break;
                }
        }
        if (!step.transaction) continue;
        if (step.commit)
            s.Commit(false);
        else
            s.Rollback();
    }
}

// The data areas of the first PFS and EAM pages and the header's last used page, as the file
// holds them (pages of 4096 bytes).
std::string MapsOf(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    std::string bytes(2 * 4096 + 4, '\0');
    EXPECT_EQ(::pread(fd, &bytes[0], 4096, 380), 4096);
    EXPECT_EQ(::pread(fd, &bytes[4096], 4096, 380 + 4096), 4096);
    EXPECT_EQ(::pread(fd, &bytes[8192], 4, 34), 4);
    ::close(fd);
    // Page headers carry stamps that every write moves on: only the data areas count.
    bytes.erase(4096, KVXPageHeader::Size);
    bytes.erase(0, KVXPageHeader::Size);
    return bytes;
}

class PageReserveTest : public KvxctlRunner {
protected:
    void SetUp() override {
        // Two processes commit at once: waits for the header lock as long as the engine's own.
        auto& runtime = TKVXRuntime::Current();
        runtime.LockRetryTries = 4500;
        runtime.LockRetrySleepMs = 2;
    }
    void TearDown() override {
        TKVXDatabaseFreeSpaceManager::AllocateOneByOne = false;
        KvxctlRunner::TearDown();
    }
};

// The reserve against taking every page on its own, with a second process changing its own table
// at the same time: the same rows (the model's) in both tables, and a file that checks whole with
// every page in use claimed once both processes closed.
TEST_F(PageReserveTest, TwoProcessesChangingTablesAtOnceKeepTheRowsAndAWholeFile) {
    std::map<bool, std::pair<Rows, Rows>> seen;
    for (bool oneByOne : {false, true}) {
        SCOPED_TRACE(oneByOne ? "one by one" : "reserve");
        TKVXDatabaseFreeSpaceManager::AllocateOneByOne = oneByOne;
        const std::string file = Path(std::string("two-") + (oneByOne ? "one" : "reserve") + ".kvx");
        MakeGoodsAndPartsFile(file);
        const std::vector<Step> goods = Script(11, 0), parts = Script(29, 100000);
        {
            quortest::ForkedChild other([&] {
                TKVXRuntime::Current().DatabaseDataList.Items.clear();
                TKVXTableAccessSession s(file, true);
                s.Connect();
                TKVXTableAccessCursor c(s, "PARTS");
                c.OpenTable();
                RunScript(s, c, parts);
                return ReadTestRows(c) == Expected(parts) ? 0 : 3;
            });
            TKVXTableAccessSession s(file, true);
            s.Connect();
            {
                TKVXTableAccessCursor c(s, "GOODS");
                c.OpenTable();
                RunScript(s, c, goods);
                EXPECT_EQ(ReadTestRows(c), Expected(goods));
            }
            ASSERT_EQ(other.Wait(), 0) << "the other process's rows differ from its model";
        }
        seen[oneByOne] = GoodsAndPartsOfWholeFile(file);
        EXPECT_EQ(seen[oneByOne].first, Expected(goods));
        EXPECT_EQ(seen[oneByOne].second, Expected(parts));
    }
    EXPECT_EQ(seen[false], seen[true]);
}

// A rolled-back transaction leaves the maps as before it: whether the reserve was empty, held
// pages left by an earlier commit, or was refilled several times by the transaction.
TEST_F(PageReserveTest, ARollbackLeavesTheMapsAsBeforeTheTransaction) {
    struct Case {
        const char* name;
        int committedBefore;
        int insertsRolledBack;
    };
    const Case cases[] = {
        {"nothing reserved before", 0, 3},
        {"a reserve left by an earlier commit", 2, 1},
        {"several refills in the transaction", 1, 40},
    };
    for (bool oneByOne : {false, true}) {
        TKVXDatabaseFreeSpaceManager::AllocateOneByOne = oneByOne;
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + (oneByOne ? ", one by one" : ", reserve"));
            const std::string file = Path(std::string("rollback-") + std::to_string(&k - cases) + (oneByOne ? "o" : "r"));
            MakeGoodsAndPartsFile(file);
            TKVXTableAccessSession s(file, true);
            s.Connect();
            TKVXTableAccessCursor c(s, "GOODS");
            c.OpenTable();
            for (int i = 0; i < k.committedBefore; ++i) InsertTestRecord(c, static_cast<uint64_t>(i) + 1, 6000);
            const auto& reserve = s.Db->DiskPageManager()->FreeSpaceManager->ReservedPages();
            if (oneByOne || k.committedBefore == 0) {
                EXPECT_TRUE(reserve.empty());
            }
            if (!oneByOne && k.committedBefore == 2) {
                EXPECT_FALSE(reserve.empty());
            }
            const std::string before = MapsOf(file);
            s.StartTransaction();
            for (int i = 0; i < k.insertsRolledBack; ++i) InsertTestRecord(c, static_cast<uint64_t>(i) + 50, 7000);
            s.Rollback();
            EXPECT_TRUE(MapsOf(file) == before) << "the maps changed";
            EXPECT_EQ(c.GetRecordCount(), k.committedBefore);
        }
    }
}

// A process that dies holding a reserve leaves those pages in use with nothing naming them: a
// note, not a problem; repair gives them back. A forked child that inherits a reserve and lets
// the inherited maps go does not free the parent's reserve.
TEST_F(PageReserveTest, ADeadProcessLeavesItsReserveInUseAndRepairGivesItBack) {
    const std::string file = Path("dead.kvx");
    MakeGoodsAndPartsFile(file);
    {
        quortest::ForkedChild writer([&] {
            TKVXRuntime::Current().DatabaseDataList.Items.clear();
            TKVXTableAccessSession s(file, true);
            s.Connect();
            TKVXTableAccessCursor c(s, "GOODS");
            c.OpenTable();
            for (uint64_t i = 0; i < 3; ++i) InsertTestRecord(c, i, 5000);
            if (s.Db->DiskPageManager()->FreeSpaceManager->ReservedPages().empty()) return 3;
            ::_exit(0);
            return 0;
        });
        ASSERT_EQ(writer.Wait(), 0);
    }
    WholeFileCheck dead = CheckWholeFile(file);
    EXPECT_EQ(dead.problems, std::vector<std::string>{});
    EXPECT_GT(dead.maps.Unclaimed, 0) << "the dead process's reserve is in use";
    ASSERT_EQ(Tool({"repair", file}).status, 0);
    WholeFileCheck repaired = CheckWholeFile(file);
    EXPECT_EQ(repaired.problems, std::vector<std::string>{});
    EXPECT_EQ(repaired.maps.Unclaimed, 0);
    {
        TKVXTableAccessSession s(file, false);
        s.Connect();
        TKVXTableAccessCursor c(s, "GOODS");
        c.OpenTable();
        EXPECT_EQ(c.GetRecordCount(), 3);
    }

    // The parent holds a reserve; a child lets the inherited free-space maps go (as closing the
    // inherited file would) and ends.
    TKVXTableAccessSession s(file, true);
    s.Connect();
    TKVXTableAccessCursor c(s, "GOODS");
    c.OpenTable();
    InsertTestRecord(c, 10, 5000);
    const std::vector<int32_t> held = s.Db->DiskPageManager()->FreeSpaceManager->ReservedPages();
    ASSERT_FALSE(held.empty());
    {
        quortest::ForkedChild child([&] {
            s.Db->DiskPageManager()->FreeSpaceManager.reset();
            return 0;
        });
        ASSERT_EQ(child.Wait(), 0);
    }
    const std::string maps = MapsOf(file);
    for (int32_t p : held)
        EXPECT_TRUE((static_cast<uint8_t>(maps[static_cast<size_t>(p / 8)]) >> (p % 8)) & 1)
            << "page " << p << " of the reserve marked free";
    for (uint64_t i = 11; i < 15; ++i) InsertTestRecord(c, i, 5000);
    c.CloseTable();
    s.Disconnect();
    WholeFileCheck after = CheckWholeFile(file);
    EXPECT_EQ(after.problems, std::vector<std::string>{});
    EXPECT_EQ(after.maps.Unclaimed, 0);
}

} // namespace
