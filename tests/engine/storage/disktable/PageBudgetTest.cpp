// The page budgets of a database file: the pages in memory (clean and changed together) are
// bounded in bytes, and a transaction larger than the dirty budget spills its oldest pages.
// The same random transactions (large inserts with BLOBs of many sizes, updates, deletes, a
// rollback) run on a multi-user file with the bounded budgets and with the former ones
// (TKVXDiskPageManager::UnboundedPageMemory), and with the bounded ones taking spill slots each
// way (TKVXSpillFile::SpillsIntoLowestFreeSlots) and taking spilled pages back a round at a time
// or one read each (TKVXPageManager::UnspillsOnePageAtATime), while a forked process changes the
// table between the transactions and another table during them; everything read must be the
// same in every run, and the engine's memory during the bounded runs stays within the budgets.
// Each transaction also changes every row in key order, so that its spilled pages are asked for
// again in the order they went out. A process killed in the middle of a transaction far beyond
// the budget leaves the last commit whole, and the command-line check finds the file sound.
#include "DiskTableTestSupport.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/dbdata/KVXDiskEngineData.h"
#include "engine/storage/file/KVXSpillFile.h"
#include "support/ChildProcess.h"
#include "support/FileCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <string>
#include <vector>

using namespace disktabletest;

namespace {

constexpr int32_t kReady = 1;
constexpr int32_t kChangeGoods = 2;
constexpr int32_t kChangeOther = 3;
constexpr int32_t kStop = 4;
constexpr int32_t kDone = 5;

// BLOB sizes: mostly small, now and then empty or several pages long.
size_t BlobSize(std::mt19937& random) {
    switch (random() % 10) {
    case 0: return 0;
    case 1: return 20000 + random() % 30000;
    default: return 200 + random() % 1800;
    }
}

void InsertRow(TKVXTableAccessCursor& c, std::mt19937& random, const std::string& tag, uint32_t k) {
    c.BeginInsert();
    TKVXVariant value;
    value.VariantFromString(tag + "-" + std::to_string(k) + "-" + std::to_string(random() % 1000));
    c.SetValue("NAME", value);
    value.SetAsDouble(static_cast<double>(random() % 100000) / 8);
    c.SetValue("PRICE", value);
    const size_t size = BlobSize(random);
    if (size > 0) c.WriteBlob(kFieldPic, BlobOf(random(), size));
    c.Post(true);
}

// Updates or deletes the row at a random place of the table in key order.
void ChangeRow(TKVXTableAccessCursor& c, std::mt19937& random, int64_t rows) {
    if (rows <= 0) return;
    c.SetIndexName("");
    TKVXVariant key;
    key.SetAsInt64(1 + static_cast<int64_t>(random() % static_cast<uint32_t>(rows * 2)));
    c.SetIndexName("PK_ID");
    if (!c.FindIndexKey({key})) return;
    if (random() % 3 == 0) {
        c.Delete();
        return;
    }
    c.Edit();
    TKVXVariant price;
    price.SetAsDouble(static_cast<double>(random() % 100000) / 16);
    c.SetValue("PRICE", price);
    if (random() % 2 == 0) c.WriteBlob(kFieldPic, BlobOf(random(), BlobSize(random)));
    c.Post(false);
}

// Changes every row in key order: the price of each, the name (and so its index) of some.
void ChangeEveryRow(TKVXTableAccessCursor& c, std::mt19937& random) {
    c.SetIndexName("PK_ID");
    c.First();
    while (c.Next()) {
        c.Edit();
        TKVXVariant price;
        price.SetAsDouble(static_cast<double>(random() % 100000) / 32);
        c.SetValue("PRICE", price);
        if (random() % 8 == 0) {
            TKVXVariant name;
            name.VariantFromString("swept-" + std::to_string(random() % 100000));
            c.SetValue("NAME", name);
        }
        c.Post(false);
    }
}

// Every row in key order: key, name, price and a digest of the BLOB.
std::vector<std::string> Rows(TKVXTableAccessCursor& c) {
    std::vector<std::string> rows;
    c.SetIndexName("PK_ID");
    c.First();
    while (c.Next()) {
        const std::vector<uint8_t> blob = c.ReadBlob(kFieldPic);
        uint64_t digest = 1469598103934665603ull;
        for (uint8_t b : blob) digest = (digest ^ b) * 1099511628211ull;
        rows.push_back(c.Value("ID").GetAsString() + "|" + c.Value("NAME").GetAsString() + "|" +
                       c.Value("PRICE").GetAsString() + "|" + std::to_string(blob.size()) + ":" +
                       std::to_string(digest));
    }
    return rows;
}

struct RunResult {
    // What the transactions read, in order, and the table at the end.
    std::vector<std::vector<std::string>> Reads;
    // Most bytes the engine's memory manager had out while the transactions changed rows.
    int64_t PeakBytes = 0;
    int32_t MostSpilled = 0;
    // Spilled pages taken back from a round's bytes read at once.
    int64_t TakenFromRounds = 0;
    // Most pages in memory at once: the cache's and the sessions' changed ones.
    int32_t MostPages = 0;
    // Most copies of stored bytes the pages held at once.
    int32_t MostStoredCopies = 0;
    int32_t CacheCapacity = 0;
    int32_t DirtyPageBudget = 0;
    int32_t PageSize = 0;
};

class PageBudgetTest : public DiskTableTest {
protected:
    ~PageBudgetTest() override {
        TKVXDiskPageManager::UnboundedPageMemory = false;
        TKVXSpillFile::SpillsIntoLowestFreeSlots = false;
        TKVXPageManager::UnspillsOnePageAtATime = false;
    }

    std::string MakeFile(const std::string& name) {
        const std::string path = Path(name);
        {
            TKVXTableAccessSession creator(path, true, 10);
            creator.CreateDatabase();
        }
        TKVXTableAccessSession s(path, true);
        s.Connect();
        for (const char* table : {"GOODS", "OTHER"}) {
            kvxdemo::MakeDemoTable(s, table, {.WithBlob = true});
            TKVXTableAccessCursor c(s, table);
            c.OpenTable();
            std::mt19937 random(table[0]);
            s.StartTransaction();
            for (uint32_t k = 0; k < 400; ++k) InsertRow(c, random, table, k);
            s.Commit(false);
        }
        return path;
    }

    RunResult Run(const std::string& path, bool unbounded, bool lowestFreeSlots = false, bool onePageAtATime = false) {
        TKVXDiskPageManager::UnboundedPageMemory = unbounded;
        TKVXSpillFile::SpillsIntoLowestFreeSlots = lowestFreeSlots;
        TKVXPageManager::UnspillsOnePageAtATime = onePageAtATime;
        const int64_t takenBefore = TKVXPageManager::PagesTakenBackFromRound;
        quortest::Pipe toChild, toParent;
        quortest::ForkedChild child([&]() -> int {
            toChild.CloseWrite();
            TKVXRuntime::Current().DatabaseDataList.Items.clear();
            TKVXTableAccessSession s(path, true);
            s.Connect();
            TKVXTableAccessCursor g(s, "GOODS"), o(s, "OTHER");
            g.OpenTable();
            o.OpenTable();
            toParent.Send(kReady);
            for (uint32_t round = 1;; ++round) {
                int32_t step = 0;
                if (!toChild.Receive(step) || step == kStop) return 0;
                TKVXTableAccessCursor& c = step == kChangeGoods ? g : o;
                std::mt19937 random(round * 7919);
                s.StartTransaction();
                for (uint32_t k = 0; k < 60; ++k) {
                    if (k % 3 == 0)
                        InsertRow(c, random, "child", round * 100 + k);
                    else
                        ChangeRow(c, random, c.GetRecordCount());
                }
                s.Commit(false);
                toParent.Send(kDone);
            }
        });
        toParent.CloseWrite();
        RunResult result;
        if (toParent.Receive() != kReady) {
            ADD_FAILURE() << "the other process did not start";
            return result;
        }
        {
            TKVXTableAccessSession s(path, true);
            s.Connect();
            TKVXDiskPageManager& pm = *s.Db->DiskPageManager();
            result.CacheCapacity = pm.CacheCapacity;
            result.DirtyPageBudget = pm.DirtyPageBudget;
            result.PageSize = pm.PageSize;
            TKVXTableAccessCursor g(s, "GOODS"), o(s, "OTHER");
            g.OpenTable();
            o.OpenTable();
            const int64_t before = EngineMemoryManager().AllocatedBytes();
            auto note = [&] {
                result.PeakBytes = std::max(result.PeakBytes, EngineMemoryManager().AllocatedBytes() - before);
                result.MostSpilled = std::max(result.MostSpilled, pm.SpilledPageCount(s.SessionId));
                result.MostStoredCopies = std::max(result.MostStoredCopies, pm.StoredCopyCount());
                // Pages parked in the cache count once, among the changed pages.
                int32_t pages = pm.CleanCachedCount();
                for (const auto& entry : pm.SessionPages) pages += entry->DirtyPages.Count();
                result.MostPages = std::max(result.MostPages, pages);
            };
            for (uint32_t round = 1; round <= 4; ++round) {
                SCOPED_TRACE("round " + std::to_string(round));
                toChild.Send(kChangeGoods);
                EXPECT_EQ(toParent.Receive(), kDone);
                std::mt19937 random(round);
                s.StartTransaction();
                for (uint32_t k = 0; k < 3000; ++k) {
                    InsertRow(g, random, "p" + std::to_string(round), k);
                    note();
                }
                // Another process changes another table in the middle of the transaction.
                toChild.Send(kChangeOther);
                EXPECT_EQ(toParent.Receive(), kDone);
                result.Reads.push_back(Rows(o));
                for (uint32_t k = 0; k < 400; ++k) {
                    ChangeRow(g, random, g.GetRecordCount());
                    note();
                }
                ChangeEveryRow(g, random);
                note();
                result.Reads.push_back(Rows(g));
                note();
                if (round == 2)
                    s.Rollback();
                else
                    s.Commit(false);
                note();
                result.Reads.push_back(Rows(g));
                EXPECT_EQ(Check(g), std::vector<std::string>{});
            }
        }
        toChild.Send(kStop);
        toChild.CloseWrite();
        EXPECT_EQ(child.Wait(), 0);
        // A process dies in the middle of a transaction that spilled pages (with the bounded
        // budgets) and brought them back: nothing of it reaches the file, the last commit stays
        // whole.
        quortest::ForkedChild dying([&]() -> int {
            TKVXRuntime::Current().DatabaseDataList.Items.clear();
            TKVXTableAccessSession s(path, true);
            s.Connect();
            TKVXTableAccessCursor g(s, "GOODS");
            g.OpenTable();
            std::mt19937 random(99);
            s.StartTransaction();
            for (uint32_t k = 0; k < 2000; ++k) InsertRow(g, random, "dying", k);
            for (uint32_t k = 0; k < 300; ++k) ChangeRow(g, random, g.GetRecordCount());
            if (!unbounded && s.Db->DiskPageManager()->SpilledPageCount(s.SessionId) == 0) ::_exit(3);
            ::kill(::getpid(), SIGKILL);
            return 4;
        });
        EXPECT_EQ(dying.Wait(), 128 + SIGKILL) << "3: the dying transaction spilled no page";
        {
            TKVXTableAccessSession s(path, true);
            s.Connect();
            TKVXTableAccessCursor g(s, "GOODS");
            g.OpenTable();
            EXPECT_EQ(Rows(g), result.Reads.back()) << "the last commit after a process died";
            EXPECT_EQ(Check(g), std::vector<std::string>{});
        }
#ifdef KVXCTL_PATH
        std::string text;
        EXPECT_TRUE(quortest::ToolFindsFileSound(KVXCTL_PATH, path, text)) << text;
#endif
        result.TakenFromRounds = TKVXPageManager::PagesTakenBackFromRound - takenBefore;
        TKVXDiskPageManager::UnboundedPageMemory = false;
        TKVXSpillFile::SpillsIntoLowestFreeSlots = false;
        TKVXPageManager::UnspillsOnePageAtATime = false;
        return result;
    }
};

TEST_F(PageBudgetTest, BoundedPagesReadWhatUnboundedPagesRead) {
    const RunResult former = Run(MakeFile("unbounded.kvx"), true);
    const RunResult bounded = Run(MakeFile("bounded.kvx"), false);
    const RunResult lowest = Run(MakeFile("lowest.kvx"), false, true);
    const RunResult alone = Run(MakeFile("alone.kvx"), false, false, true);
    ASSERT_EQ(bounded.Reads.size(), former.Reads.size());
    ASSERT_EQ(lowest.Reads.size(), former.Reads.size());
    ASSERT_EQ(alone.Reads.size(), former.Reads.size());
    for (size_t i = 0; i < former.Reads.size(); ++i) {
        EXPECT_EQ(bounded.Reads[i], former.Reads[i]) << "read " << i;
        EXPECT_EQ(lowest.Reads[i], former.Reads[i]) << "read " << i << ", lowest free spill slots";
        EXPECT_EQ(alone.Reads[i], former.Reads[i]) << "read " << i << ", spilled pages read one at a time";
    }
    EXPECT_GT(lowest.MostSpilled, 0);
    EXPECT_GT(alone.MostSpilled, 0);
    // The rows changed in key order took pages back from their rounds' bytes; none did where
    // each page is read alone.
    EXPECT_GT(bounded.TakenFromRounds, 0);
    EXPECT_EQ(alone.TakenFromRounds, 0);

    // The bounded budgets are the byte budgets; the former ones kept every change in memory.
    EXPECT_LE(bounded.CacheCapacity * static_cast<int64_t>(bounded.PageSize), kKVXCacheBytesBudget);
    EXPECT_EQ(bounded.DirtyPageBudget * static_cast<int64_t>(bounded.PageSize), kKVXDirtyBytesBudget);
    EXPECT_GT(bounded.MostSpilled, 0);
    EXPECT_EQ(former.MostSpilled, 0);
    // The changed pages take the clean pages' room: the pages in memory stay within the cache's
    // capacity, give or take the changed pages made since the last release of a clean page and
    // the pages a step holds at once.
    EXPECT_LE(bounded.MostPages, bounded.CacheCapacity + 64);
    EXPECT_GT(former.MostPages, former.CacheCapacity + 64);
    // Copies of stored bytes (a file shared with other processes keeps them for the commit's
    // journal) stay within their share of the cache; the former budgets gave every page one.
    const int32_t copyLimit = std::max(bounded.CacheCapacity / TKVXPageManager::kStoredCopyShare,
                                       TKVXPageManager::kMinStoredCopies);
    EXPECT_LE(bounded.MostStoredCopies, copyLimit);
    EXPECT_GT(former.MostStoredCopies, copyLimit);
    // Memory: the pages in memory and the copies of some, plus what does not grow with the
    // transaction (a commit's run of spilled pages read back, spare buffers, the BLOB values and
    // record buffers of the table); the former budgets held the whole transaction.
    const int64_t bound = kKVXCacheBytesBudget + kKVXCacheBytesBudget / TKVXPageManager::kStoredCopyShare + (3 << 20);
    EXPECT_LT(bounded.PeakBytes, bound);
    EXPECT_GT(former.PeakBytes, bound);
    RecordProperty("peak_bounded", static_cast<int>(bounded.PeakBytes));
    RecordProperty("peak_unbounded", static_cast<int>(former.PeakBytes));
    RecordProperty("copies_bounded", bounded.MostStoredCopies);
    RecordProperty("copies_unbounded", former.MostStoredCopies);
}

} // namespace
