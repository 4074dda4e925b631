// Placement of a table's record pages together (TKVXDatabaseFreeSpaceManager::ClusterRecordPages)
// against taking the first free page for every page: the same rows in both, with a second
// process changing its own table at the same time on a shared file, and a file that checks whole
// with every page in use named; a table's record pages come in runs where they
// were scattered, in a file no larger than the first free page gives.
#include "DiskTableTestSupport.h"
#include "WholeFileCheck.h"
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

using namespace disktabletest;

namespace {

using Rows = TestRows;

size_t BlobSizeOf(uint64_t i) { return i % 3 == 0 ? 0 : (i * 2654435761u) % 7000; }

// Transactions of inserts and deletes, committed or rolled back, driven by the seed; the rows a
// process leaves are told by running the same choices on a model.
Rows RunRandom(TKVXTableAccessSession& s, TKVXTableAccessCursor& c, uint64_t seed, uint64_t first) {
    std::mt19937_64 rng(seed);
    Rows model;
    std::vector<uint64_t> present;
    uint64_t next = first;
    for (int t = 0; t < 30; ++t) {
        const bool transaction = rng() % 4 != 0;
        const bool commit = !transaction || rng() % 3 != 0;
        if (transaction) s.StartTransaction();
        std::vector<uint64_t> added;
        std::vector<uint64_t> gone;
        for (int k = transaction ? 1 + static_cast<int>(rng() % 12) : 1; k > 0; --k) {
            InsertTestRecord(c, next, BlobSizeOf(next));
            added.push_back(next++);
        }
        if (transaction && !present.empty())
            for (int k = static_cast<int>(rng() % 4); k > 0; --k) {
                const uint64_t d = present[rng() % present.size()];
                if (std::find(gone.begin(), gone.end(), d) != gone.end()) continue;
                c.First();
                while (c.Next())
                    if (c.Value("NAME").GetAsString() == DemoName(d)) {
                        c.Delete();
                        break;
                    }
                gone.push_back(d);
            }
        if (transaction) {
            if (commit)
                s.Commit(false);
            else
                s.Rollback();
        }
        if (!commit) continue;
        for (uint64_t i : added) {
            model[DemoName(i)] = {PriceOf(i), BlobOf(i, BlobSizeOf(i))};
            present.push_back(i);
        }
        for (uint64_t d : gone) {
            model.erase(DemoName(d));
            present.erase(std::find(present.begin(), present.end(), d));
        }
    }
    return model;
}

// The record pages of each table, as the file holds them (pages of 4096 bytes after the header):
// page type and table ID from each page's header.
std::map<int32_t, std::vector<int32_t>> RecordPagesOf(const std::string& file) {
    std::map<int32_t, std::vector<int32_t>> pages;
    const int fd = ::open(file.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    uint8_t header[KVXPageHeader::Size];
    for (int32_t p = 0; ::pread(fd, header, sizeof header, 380 + static_cast<off_t>(p) * 4096) ==
                        static_cast<ssize_t>(sizeof header);
         ++p) {
        const KVXPageHeader h = KVXPageHeader::Decode(header);
        if (std::memcmp(h.Magic, KVXPageHeader::kMagic, 4) == 0 &&
            h.PageType == static_cast<int16_t>(KVXPageType::TableRecord))
            pages[h.TableId].push_back(p);
    }
    ::close(fd);
    return pages;
}

int Runs(const std::vector<int32_t>& pages) {
    int runs = 0;
    for (size_t i = 0; i < pages.size(); ++i)
        if (i == 0 || pages[i] != pages[i - 1] + 1) ++runs;
    return runs;
}

off_t SizeOf(const std::string& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_size;
}

class RecordPagePlacementTest : public quortest::EngineFolderTest {
protected:
    RecordPagePlacementTest() : quortest::EngineFolderTest("placement") {}
    void SetUp() override {
        quortest::EngineFolderTest::SetUp();
        auto& runtime = TKVXRuntime::Current();
        runtime.LockRetryTries = 4500;
        runtime.LockRetrySleepMs = 2;
    }
    void TearDown() override {
        TKVXDatabaseFreeSpaceManager::ClusterRecordPages = true;
        quortest::EngineFolderTest::TearDown();
    }
};

// Both placements, on a file opened by one process alone and on a shared one where a forked
// process changes PARTS while this one changes GOODS: the rows the model says, the same in both
// placements, and a file that checks whole with no page in use that nothing names.
TEST_F(RecordPagePlacementTest, BothPlacementsKeepTheRowsAndAWholeFile) {
    for (bool shared : {false, true}) {
        std::map<bool, std::pair<Rows, Rows>> seen;
        for (bool cluster : {true, false}) {
            SCOPED_TRACE(std::string(shared ? "shared" : "alone") + (cluster ? ", together" : ", first free"));
            TKVXDatabaseFreeSpaceManager::ClusterRecordPages = cluster;
            const std::string file = Path(std::string("rows-") + (shared ? "s" : "a") + (cluster ? "c" : "f") + ".kvx");
            MakeGoodsAndPartsFile(file);
            // A file large enough that its growth leaves whole free clusters.
            Rows goods, parts;
            {
                TKVXTableAccessSession s(file, shared);
                s.Connect();
                TKVXTableAccessCursor g(s, "GOODS"), p(s, "PARTS");
                g.OpenTable();
                p.OpenTable();
                for (uint64_t i = 0; i < 4000; ++i) {
                    InsertTestRecord(g, 500000 + i, i % 40 == 0 ? 3000 : 0);
                    InsertTestRecord(p, 600000 + i, 0);
                }
            }
            for (uint64_t i = 0; i < 4000; ++i) {
                goods[DemoName(500000 + i)] = {PriceOf(500000 + i), BlobOf(500000 + i, i % 40 == 0 ? 3000 : 0)};
                parts[DemoName(600000 + i)] = {PriceOf(600000 + i), BlobOf(600000 + i, 0)};
            }
            if (shared) {
                quortest::ForkedChild other([&] {
                    TKVXRuntime::Current().DatabaseDataList.Items.clear();
                    TKVXTableAccessSession s(file, true);
                    s.Connect();
                    TKVXTableAccessCursor c(s, "PARTS");
                    c.OpenTable();
                    Rows model = parts;
                    model.merge(RunRandom(s, c, 7, 100000));
                    return ReadTestRows(c) == model ? 0 : 3;
                });
                TKVXTableAccessSession s(file, true);
                s.Connect();
                TKVXTableAccessCursor c(s, "GOODS");
                c.OpenTable();
                goods.merge(RunRandom(s, c, 5, 0));
                EXPECT_EQ(ReadTestRows(c), goods);
                ASSERT_EQ(other.Wait(), 0) << "the other process's rows differ from its model";
            } else {
                TKVXTableAccessSession s(file, false);
                s.Connect();
                TKVXTableAccessCursor g(s, "GOODS"), p(s, "PARTS");
                g.OpenTable();
                p.OpenTable();
                goods.merge(RunRandom(s, g, 5, 0));
                parts.merge(RunRandom(s, p, 7, 100000));
                EXPECT_EQ(ReadTestRows(g), goods);
                EXPECT_EQ(ReadTestRows(p), parts);
            }
            seen[cluster] = GoodsAndPartsOfWholeFile(file);
            EXPECT_EQ(seen[cluster].first, goods);
            if (!shared) {
                EXPECT_EQ(seen[cluster].second, parts);
            }
        }
        EXPECT_EQ(seen[true], seen[false]);
    }
}

// Two tables filled a row of each at a time, with BLOB pages between: placed together, each
// table's record pages lie in runs of clusters and extents where the first free page scatters
// them one by one; the file is no larger. Also across a reopen
// (the next page follows the table's last one) and on a shared file (through the reserve).
TEST_F(RecordPagePlacementTest, ATablesRecordPagesLieInRuns) {
    for (bool shared : {false, true}) {
        std::map<bool, off_t> size;
        std::map<bool, int> runs;
        std::map<bool, size_t> pages;
        for (bool cluster : {true, false}) {
            SCOPED_TRACE(std::string(shared ? "shared" : "alone") + (cluster ? ", together" : ", first free"));
            TKVXDatabaseFreeSpaceManager::ClusterRecordPages = cluster;
            const std::string file = Path(std::string("runs-") + (shared ? "s" : "a") + (cluster ? "c" : "f") + ".kvx");
            MakeGoodsAndPartsFile(file);
            for (int round = 0; round < 2; ++round) {
                TKVXTableAccessSession s(file, shared);
                s.Connect();
                TKVXTableAccessCursor g(s, "GOODS"), p(s, "PARTS");
                g.OpenTable();
                p.OpenTable();
                for (uint64_t i = 0; i < 8000; ++i) {
                    const uint64_t n = static_cast<uint64_t>(round) * 8000 + i;
                    InsertTestRecord(g, n, n % 50 == 0 ? 5000 : 0);
                    InsertTestRecord(p, n + 100000, n % 7 == 0 ? 300 : 0);
                }
            }
            // The two tables' pages (the system tables have a page each).
            for (const auto& [table, numbers] : RecordPagesOf(file)) {
                if (numbers.size() < 40) continue;
                runs[cluster] += Runs(numbers);
                pages[cluster] += numbers.size();
            }
            ASSERT_GT(pages[cluster], 80u);
            size[cluster] = SizeOf(file);
            EXPECT_EQ(CheckWholeFile(file).problems, std::vector<std::string>{});
        }
        EXPECT_EQ(pages[true], pages[false]);
        // A small file grows by small steps, whose last free pages go one by one: at least twice
        // as few runs (a file of hundreds of megabytes has runs of about 30 pages).
        EXPECT_LE(2 * runs[true], runs[false]);
        EXPECT_GT(runs[false], static_cast<int>(pages[false] / 2)) << "the first free page no longer scatters them";
        EXPECT_LE(size[true], size[false] + size[false] / 20);
    }
}

// A table whose oldest rows were deleted gets their freed pages back before the file grows, as
// with the first free page: placing pages past the table's last one must not make a table that
// turns its rows over grow without end.
TEST_F(RecordPagePlacementTest, FreedPagesBelowTheLastComeBackBeforeTheFileGrows) {
    for (bool shared : {false, true}) {
        std::map<bool, off_t> size;
        for (bool cluster : {true, false}) {
            SCOPED_TRACE(std::string(shared ? "shared" : "alone") + (cluster ? ", together" : ", first free"));
            TKVXDatabaseFreeSpaceManager::ClusterRecordPages = cluster;
            const std::string file = Path(std::string("turn-") + (shared ? "s" : "a") + (cluster ? "c" : "f") + ".kvx");
            MakeGoodsAndPartsFile(file);
            TKVXTableAccessSession s(file, shared);
            s.Connect();
            TKVXTableAccessCursor g(s, "GOODS");
            g.OpenTable();
            uint64_t next = 0;
            for (; next < 4000; ++next) InsertTestRecord(g, next, 0);
            const off_t filled = SizeOf(file);
            // Three turns: the oldest 3,000 rows go, 3,000 new ones come.
            for (int turn = 0; turn < 3; ++turn) {
                for (int k = 0; k < 3000; ++k) {
                    g.First();
                    ASSERT_TRUE(g.Next());
                    g.Delete();
                }
                for (int k = 0; k < 3000; ++k, ++next) InsertTestRecord(g, next, 0);
            }
            size[cluster] = SizeOf(file);
            EXPECT_LE(size[cluster], filled + filled / 4);
            g.First();
            uint64_t count = 0;
            while (g.Next()) ++count;
            EXPECT_EQ(count, 4000u);
        }
        // Clusters of 32 pages on a file of a few hundred: a growth step more at most.
        EXPECT_LE(size[true], size[false] + size[false] / 8) << size[false];
    }
}

} // namespace
