// Records read by their ids, as a join walks an input it sorted in memory: runs of ids on one
// page (which the record storage serves from a copy of the page), ids of deleted records, ids
// past a page's slots, and the table changed between passes. The reads made with the checks
// worked out once for the copy must equal those made with the general page checks. And the read
// lock a read takes unless its session holds one: a read after the session gave its lock back
// is refused while another session holds a lock that keeps readers out, as it is when the lock
// manager is asked at every read.
#include "DiskTableTestSupport.h"
#include "engine/storage/disktable/KVXDiskEngineRecords.h"
#include "engine/storage/disktable/KVXDiskEngineTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace disktabletest;

namespace {

bool NoRecord(const std::string& read) { return read.rfind("no record ", 0) == 0; }

class RecordByIdTest : public DiskTableTest {
protected:
    ~RecordByIdTest() override {
        TKVXDiskRecordManager::ReadThroughKeptPageChecks = false;
        TKVXDiskTableData::AskReadLockEveryRead = false;
    }


    // The transcript of reads of the same id sequences, passes apart, with the table changed
    // between passes.
    std::vector<std::string> Run(const std::string& name, bool generalChecks) {
        TKVXDiskRecordManager::ReadThroughKeptPageChecks = generalChecks;
        // A file of one process: the page copy is kept only while no other process can write.
        TKVXTableAccessSession s(Path(name), false, 10);
        s.CreateDatabase();
        s.Connect();
        kvxdemo::MakeDemoTable(s, "GOODS", {.WithBlob = false, .UniqueName = true});
        TKVXTableAccessCursor c(s, "GOODS");
        c.OpenTable();
        for (int32_t i = 0; i < 600; ++i) InsertNamed(c, "g" + std::to_string(i), i * 1.5);
        std::vector<KVXRecordId> ids;
        c.First();
        while (c.Next()) ids.push_back(c.CurrentRecordId);
        std::mt19937 random(45);
        std::vector<std::string> transcript;
        for (int32_t pass = 0; pass < 6; ++pass) {
            // Sorted runs of random ids (several on a page in a row), a few ids past the slots.
            std::vector<KVXRecordId> wanted;
            for (int32_t k = 0; k < 400; ++k) wanted.push_back(ids[random() % ids.size()]);
            std::sort(wanted.begin(), wanted.end(),
                      [](const KVXRecordId& a, const KVXRecordId& b) { return CompareKVXRecordIds(a, b) < 0; });
            KVXRecordId beyond = ids.back();
            beyond.Slot = 65000;
            wanted.insert(wanted.begin() + 200, beyond);
            for (const KVXRecordId& id : wanted) transcript.push_back(ReadNamedById(c, id));
            // Between passes: some rows deleted, some changed.
            ChangeSomeRows(c, ids, random, 40, 2, 1000 + pass * 100);
        }
        return transcript;
    }
};

} // namespace

TEST_F(RecordByIdTest, ReadsFromTheKeptPageEqualTheGeneralChecks) {
    const std::vector<std::string> kept = Run("kept.kvx", false);
    const std::vector<std::string> general = Run("general.kvx", true);
    ASSERT_EQ(kept.size(), general.size());
    EXPECT_EQ(kept, general);
    // Deleted ids and the id past the slots read as no record; the others as rows.
    EXPECT_GT(std::count_if(kept.begin(), kept.end(), NoRecord), 6);
    EXPECT_GT(std::count_if(kept.begin(), kept.end(), [](const std::string& r) { return !NoRecord(r); }), 2000);
}

TEST_F(RecordByIdTest, AReadAfterItsSessionsLockWentTakesALockAgain) {
    auto run = [&](const std::string& name, bool askEveryRead) {
        TKVXDiskTableData::AskReadLockEveryRead = askEveryRead;
        std::vector<std::string> transcript;
        TKVXTableAccessSession a(Path(name), false, 10);
        a.CreateDatabase();
        a.Connect();
        kvxdemo::MakeDemoTable(a, "GOODS", {.WithBlob = false, .UniqueName = true});
        TKVXTableAccessSession b(Path(name), false, 10);
        b.Connect();
        TKVXTableAccessCursor ca(a, "GOODS"), cb(b, "GOODS");
        ca.OpenTable();
        cb.OpenTable();
        for (int32_t i = 0; i < 50; ++i) InsertNamed(ca, "g" + std::to_string(i), i);
        ca.First();
        std::vector<KVXRecordId> ids;
        while (ca.Next()) ids.push_back(ca.CurrentRecordId);
        for (int32_t round = 0; round < 2; ++round) {
            // A post outside a transaction keeps readers out.
            const uint8_t keepOut = ktlPost;
            // Under the session's own read lock: every read is covered.
            EXPECT_TRUE(ca.LockTable(ktlRead, 1, 1));
            for (const KVXRecordId& id : ids) transcript.push_back(ReadNamedById(ca, id));
            EXPECT_TRUE(ca.UnlockTable(ktlRead, true));
            // The other session keeps readers out: the same reads are refused.
            EXPECT_TRUE(cb.LockTable(keepOut, 1, 1));
            for (size_t k = 0; k < ids.size(); k += 7) {
                transcript.push_back(ReadNamedById(ca, ids[k]));
                EXPECT_TRUE(NoRecord(transcript.back())) << "a read with no lock beside a lock that keeps readers out";
            }
            EXPECT_TRUE(cb.UnlockTable(keepOut, true));
            for (size_t k = 0; k < ids.size(); k += 5) transcript.push_back(ReadNamedById(ca, ids[k]));
        }
        return transcript;
    };
    const std::vector<std::string> kept = run("kept-lock.kvx", false);
    const std::vector<std::string> asked = run("asked-lock.kvx", true);
    EXPECT_EQ(kept, asked);
    EXPECT_EQ(std::count_if(kept.begin(), kept.end(), NoRecord), 16);
}
