// Walks in storage order that step through the kept copy of a record page and along the kept
// leaf of the record page index, against walks that fetch every record's page and descend the
// page index from its root at every page (TKVXDiskRecordManager::StepsFetchEveryPage,
// TKVXBTreeRecordPageIndex::DescendsAtEveryStep), and with steps within the kept copy through a
// view of its slots (TKVXDiskRecordManager::StepsThroughSlotView). Each way plays the same script
// on a file of
// their own: whole walks up and down, walks that turn back and forth, walks inside the session's
// own uncommitted changes, and walks that another connection (another process on a shared file)
// changes the table under, between walks and in the middle of one. The transcripts of rows and
// results must be the same.
#include "DiskTableTestSupport.h"
#include "engine/storage/btree/KVXBTree.h"
#include "engine/storage/disktable/KVXDiskEngineRecords.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace disktabletest;

namespace {

void StepTheOldWay(bool old) {
    TKVXDiskRecordManager::StepsFetchEveryPage = old;
    TKVXBTreeRecordPageIndex::DescendsAtEveryStep = old;
}

std::string RowOf(TKVXTableAccessCursor& c) {
    return c.Value("ID").GetAsString() + ":" + c.Value("NAME").GetAsString() + "=" +
           std::to_string(c.Value("PRICE").GetAsDouble());
}

void InsertRows(TKVXTableAccessCursor& c, int32_t from, int32_t count) {
    for (int32_t i = from; i < from + count; ++i) InsertNamed(c, DemoName(static_cast<uint64_t>(i)) + std::to_string(i), i);
}

// Another connection's change, the same for both plays: rows deleted (runs of them, so that
// pages empty), prices changed, rows added.
void ChangeFromElsewhere(const std::string& file, bool shared, uint32_t round) {
    TKVXTableAccessSession s(file, shared);
    s.Connect();
    TKVXTableAccessCursor c(s, "GOODS");
    c.OpenTable();
    std::mt19937 random(round * 31 + 7);
    std::vector<KVXRecordId> ids;
    c.First();
    while (c.Next()) ids.push_back(c.CurrentRecordId);
    s.StartTransaction();
    const size_t runAt = random() % ids.size();
    for (size_t k = runAt; k < ids.size() && k < runAt + 40; ++k) {
        c.CurrentRecordId = ids[k];
        c.Bof = c.Eof = false;
        if (c.GetRecord(krmCurrent) == krrFound) c.Delete();
    }
    ChangeSomeRows(c, ids, random, 60, 4, 5000.0 + round * 100);
    InsertRows(c, 100000 + static_cast<int32_t>(round) * 100, 50);
    s.Commit(false);
}

class WalkStepTest : public DiskTableTest {
protected:
    ~WalkStepTest() override {
        StepTheOldWay(false);
        TKVXDiskRecordManager::StepsThroughSlotView = false;
    }

    // The script on a fresh file; `other` runs the other connection's change of a round.
    std::vector<std::string> Play(const std::string& name, bool shared, bool old, bool slotView = false) {
        StepTheOldWay(old);
        TKVXDiskRecordManager::StepsThroughSlotView = slotView;
        const std::string file = Path(name);
        {
            TKVXTableAccessSession creator(file, shared, 10);
            // Small pages: many record pages, and a page index of several leaves.
            creator.PageSize = 1024;
            creator.CreateDatabase();
            creator.Connect();
            kvxdemo::MakeDemoTable(creator, "GOODS", {.WithBlob = false});
            TKVXTableAccessCursor c(creator, "GOODS");
            c.OpenTable();
            creator.StartTransaction();
            InsertRows(c, 0, 3000);
            creator.Commit(false);
        }
        auto other = [&](uint32_t round) {
            if (!shared) {
                ChangeFromElsewhere(file, false, round);
                return;
            }
            quortest::ForkedChild child([&] {
                TKVXRuntime::Current().DatabaseDataList.Items.clear();
                ChangeFromElsewhere(file, true, round);
                return 0;
            });
            EXPECT_EQ(child.Wait(), 0);
        };
        TKVXTableAccessSession s(file, shared);
        s.Connect();
        TKVXTableAccessCursor c(s, "GOODS");
        c.OpenTable();
        std::mt19937 random(4242);
        std::vector<std::string> transcript;
        for (uint32_t round = 1; round <= 12; ++round) {
            const uint32_t kind = round % 4;
            const bool ownChanges = round % 5 == 0;
            if (ownChanges) {
                // The walk sees the session's own changes, which are then taken back.
                s.StartTransaction();
                std::vector<KVXRecordId> ids;
                c.First();
                while (c.Next()) ids.push_back(c.CurrentRecordId);
                ChangeSomeRows(c, ids, random, 80, 3, 9000.0);
                InsertRows(c, 200000 + static_cast<int32_t>(round) * 100, 30);
            }
            const bool forward = kind != 1;
            if (forward)
                c.First();
            else
                c.Last();
            int32_t steps = 0;
            bool changedMidWalk = false;
            for (int32_t tries = 0; tries < 8000; ++tries) {
                bool ahead = forward;
                if (kind == 2) ahead = random() % 3 != 0; // turns back now and then
                const uint8_t result = c.GetRecord(ahead ? krmNext : krmPrior);
                transcript.push_back(std::to_string(round) + (ahead ? " > " : " < ") + std::to_string(result) +
                                     (result == krrFound ? " " + RowOf(c) : ""));
                // A walk that turns back past its start goes on forward from there.
                if (result != krrFound && (kind != 2 || ahead)) break;
                if (result != krrFound) continue;
                ++steps;
                // Half way, rounds 3, 6, 9, 12 let the other connection change the table.
                if (!ownChanges && round % 3 == 0 && !changedMidWalk && steps == 1200) {
                    other(round + 100);
                    changedMidWalk = true;
                }
            }
            if (ownChanges) s.Rollback();
            other(round);
        }
        return transcript;
    }
};

TEST_F(WalkStepTest, WalksThroughKeptPagesAndLeavesMatchWalksThatFetchEveryPage) {
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared file" : "one user");
        const std::string tag = shared ? "shared" : "alone";
        const int64_t copiedBefore = TKVXDiskRecordManager::StepsFromKeptCopy;
        const int64_t leafBefore = TKVXBTreeRecordPageIndex::StepsFromKeptLeaf;
        const std::vector<std::string> kept = Play("kept-" + tag + ".kvx", shared, false);
        const int64_t copied = TKVXDiskRecordManager::StepsFromKeptCopy - copiedBefore;
        const int64_t fromLeaf = TKVXBTreeRecordPageIndex::StepsFromKeptLeaf - leafBefore;
        const std::vector<std::string> fetched = Play("fetched-" + tag + ".kvx", shared, true);
        const std::vector<std::string> slotView = Play("slotview-" + tag + ".kvx", shared, false, true);
        ASSERT_EQ(kept.size(), fetched.size());
        for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], fetched[i]) << "step " << i;
        ASSERT_EQ(slotView.size(), fetched.size());
        for (size_t i = 0; i < slotView.size(); ++i) ASSERT_EQ(slotView[i], fetched[i]) << "step " << i;
        EXPECT_GT(kept.size(), 20000u);
        if (!shared) {
            // One user: every walk outside a transaction reads in an unchanged view. On a shared
            // file a step outside a statement takes its own read lock, whose view ends with it.
            EXPECT_GT(copied, 10000) << "walks should step through kept copies";
            EXPECT_GT(fromLeaf, 1000) << "walks should step along kept leaves";
        }
    }
}

} // namespace
