// The whole-file check beneath kvxctl check: the census of the pages every structure uses and
// the free-space maps compared with it. A file the engine wrote whole must show every page in
// use claimed and nothing else; a page in use that the maps call free is a problem; what an
// unfinished writer leaves behind is only a note.
#include "DiskTableTestSupport.h"
#include "WholeFileCheck.h"
#include "engine/storage/disktable/KVXDiskEngineCheck.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

using namespace disktabletest;

namespace {

// Rewrites one byte of the file at the position.
void PatchByte(const std::string& file, int64_t position, const std::function<uint8_t(uint8_t)>& change) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f.good());
    f.seekg(position);
    char b = 0;
    f.read(&b, 1);
    f.seekp(position);
    const char changed = static_cast<char>(change(static_cast<uint8_t>(b)));
    f.write(&changed, 1);
}

class FileCheckTest : public DiskTableTest {
protected:
    // A new file with a GOODS table of `rows` records, each with a BLOB of `blobBytes`.
    static void MakeGoodsFile(const std::string& file, uint64_t rows, size_t blobBytes) {
        TKVXTableAccessSession s(file, false);
        s.CreateDatabase();
        s.Connect();
        MakeTestTable(s, "GOODS");
        TKVXTableAccessCursor c(s, "GOODS");
        c.OpenTable();
        for (uint64_t i = 0; i < rows; ++i) InsertTestRecord(c, i, blobBytes);
    }
};

// Files the engine wrote whole, of several shapes: every page in use belongs to exactly one
// structure, and the maps agree with the census without a note.
TEST_F(FileCheckTest, EveryPageInUseOfAWholeFileIsClaimedOnce) {
    struct Shape {
        const char* name;
        int32_t pageSize;
        size_t blobBytes;
        // Applied after the records are in.
        std::function<void(TKVXTableAccessSession&, TKVXTableAccessCursor&)> after;
    };
    const std::vector<Shape> shapes = {
        {"small values on small pages", 1024, 200, nullptr},
        {"large values across pages", 4096, 20000, nullptr},
        {"every other record deleted",
         2048, 3000,
         [](TKVXTableAccessSession&, TKVXTableAccessCursor& c) {
             c.First();
             bool drop = true;
             while (c.Next()) {
                 if (drop) c.Delete();
                 drop = !drop;
             }
         }},
        {"records deleted in one transaction, the table closed before its commit",
         1024, 200,
         [](TKVXTableAccessSession& s, TKVXTableAccessCursor& c) {
             s.StartTransaction();
             c.First();
             int32_t n = 0;
             while (c.Next())
                 if (n++ % 4 != 0) c.Delete();
             c.CloseTable();
             s.Commit(false);
         }},
        {"table emptied", 4096, 6000,
         [](TKVXTableAccessSession& s, TKVXTableAccessCursor& c) {
             c.CloseTable();
             TKVXTableAccessCursor(s, "GOODS").EmptyTable();
         }},
        {"a second table made and dropped",
         4096, 500,
         [](TKVXTableAccessSession& s, TKVXTableAccessCursor&) {
             MakeTestTable(s, "SCRATCH");
             {
                 TKVXTableAccessCursor other(s, "SCRATCH");
                 other.OpenTable();
                 for (uint64_t i = 0; i < 30; ++i) InsertTestRecord(other, i, 9000);
             }
             TKVXTableAccessCursor other(s, "SCRATCH");
             other.DeleteTable();
         }},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const std::string file = Path(std::string("whole-") + std::to_string(shape.pageSize) + "-" +
                                      std::to_string(shape.blobBytes) + ".kvx");
        {
            TKVXTableAccessSession s(file, false);
            s.PageSize = shape.pageSize;
            s.CreateDatabase();
            s.Connect();
            MakeTestTable(s, "GOODS", caZlib);
            MakeTestTable(s, "PARTS");
            TKVXTableAccessCursor c(s, "GOODS");
            c.OpenTable();
            for (uint64_t i = 0; i < 120; ++i) InsertTestRecord(c, i, i % 3 == 0 ? shape.blobBytes : 0);
            if (shape.after) shape.after(s, c);
        }
        WholeFileCheck r = CheckWholeFile(file);
        EXPECT_EQ(r.problems, std::vector<std::string>{});
        EXPECT_EQ(r.maps.Unclaimed, 0) << "first page used by nothing: " << r.maps.FirstUnclaimed;
        EXPECT_EQ(r.maps.Notes, std::vector<std::string>{});
        EXPECT_EQ(r.maps.PagesInUse, static_cast<int64_t>(r.census.Pages().size()));
        EXPECT_GT(r.maps.MapPages, 1);
    }
}

// A page that a table uses but the PFS map calls free would be handed out again and
// overwritten: a problem that names the page and its owner.
TEST_F(FileCheckTest, APageInUseThatTheMapsCallFreeIsAProblem) {
    const std::string file = Path("freed.kvx");
    MakeGoodsFile(file, 200, 0);
    WholeFileCheck before = CheckWholeFile(file);
    ASSERT_EQ(before.problems, std::vector<std::string>{});
    int32_t victim = -1;
    TKVXPageCensus probe;
    const int32_t recordPages = probe.Owner("GOODS: record pages");
    for (const auto& [page, owner] : before.census.Pages())
        if (before.census.OwnerName(owner) == probe.OwnerName(recordPages)) victim = std::max(victim, page);
    ASSERT_GT(victim, 2);
    // PFS page 0 is the first page: its data area follows the 40-byte page header.
    PatchByte(file, 380 + KVXPageHeader::Size + victim / 8,
              [&](uint8_t b) { return static_cast<uint8_t>(b & ~(1u << (victim % 8))); });

    WholeFileCheck after = CheckWholeFile(file);
    const std::string expected = "page " + std::to_string(victim) + " of GOODS: record pages is marked free";
    EXPECT_NE(std::find(after.problems.begin(), after.problems.end(), expected), after.problems.end())
        << ::testing::PrintToString(after.problems);
}

// What a writer that ends without committing leaves behind (pages marked in use that nothing
// names) and an extent state one step behind its pages are harmless: notes, no problems.
// A writer that ends inside its transaction after committing one: what it committed is on the
// maps (its pages are claimed and in use), and what it left unfinished is at most a note. Beside
// other writers the maps change at once, so its unfinished pages stay in use unclaimed; alone it
// keeps map and header changes in memory until a commit, so they read as free and the file is
// only longer than its header says.
TEST_F(FileCheckTest, LeftoversOfAnUnfinishedWriterAreNotesNotProblems) {
    struct Writer {
        const char* name;
        bool multiUser;
        bool unclaimedLeft;
    };
    for (const Writer& w : {Writer{"beside other writers", true, true}, Writer{"alone", false, false}}) {
        SCOPED_TRACE(w.name);
        const std::string file = Path(std::string("leftover-") + (w.multiUser ? "multi" : "single") + ".kvx");
        MakeGoodsFile(file, 40, 300);
        {
            quortest::ForkedChild writer([&] {
                TKVXRuntime::Current().DatabaseDataList.Items.clear();
                TKVXTableAccessSession s(file, w.multiUser);
                s.Connect();
                TKVXTableAccessCursor c(s, "GOODS");
                c.OpenTable();
                // Committed: pages taken from free space and at the end of the file.
                s.StartTransaction();
                for (uint64_t i = 0; i < 30; ++i) InsertTestRecord(c, 500 + i, 7000);
                s.Commit(false);
                // Ends inside its transaction: nothing of it is committed.
                s.StartTransaction();
                for (uint64_t i = 0; i < 30; ++i) InsertTestRecord(c, 1000 + i, 7000);
                ::_exit(0);
                return 0;
            });
            ASSERT_EQ(writer.Wait(), 0);
        }
        WholeFileCheck r = CheckWholeFile(file);
        EXPECT_EQ(r.problems, std::vector<std::string>{});
        if (w.unclaimedLeft)
            EXPECT_GT(r.maps.Unclaimed, 10) << "the writer's pages are in use but belong to nothing";
        else
            EXPECT_EQ(r.maps.Unclaimed, 0) << "the unfinished transaction's pages are free on the maps";
        {
            // The file takes more work and still checks whole, with every committed record.
            TKVXTableAccessSession s(file, false);
            s.Connect();
            TKVXTableAccessCursor c(s, "GOODS");
            c.OpenTable();
            for (uint64_t i = 0; i < 20; ++i) InsertTestRecord(c, 2000 + i, 7000);
            EXPECT_EQ(c.GetRecordCount(), 90);
        }
        WholeFileCheck after = CheckWholeFile(file);
        EXPECT_EQ(after.problems, std::vector<std::string>{});

        // Extent 0 (pages 0 to 7) is full; its EAM state (page 1, bits 0 and 1) says "partly used".
        const int64_t eamData = 380 + 4096 + KVXPageHeader::Size;
        PatchByte(file, eamData, [](uint8_t b) { return static_cast<uint8_t>((b & ~3u) | 1u); });
        WholeFileCheck stale = CheckWholeFile(file);
        EXPECT_EQ(stale.problems, std::vector<std::string>{});
        EXPECT_NE(std::find(stale.maps.Notes.begin(), stale.maps.Notes.end(),
                            "1 extents have no free page but are not marked full"),
                  stale.maps.Notes.end());
    }
}

} // namespace
