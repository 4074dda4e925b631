// Look-ups whose peeked pages skip the stamp ask on a file with no other writer and end their
// reads and clean releases with the cache's touches made inline, against the general steps
// (TKVXPageManager::PeeksThroughGeneralSteps); and descents whose pages after the root are read
// in place under the checks the root's read made once for the run, against each page's read
// making them anew (TKVXPageManager::PeekRunsPageByPage); and records found by a look-up by a
// unique key whose page is copied at the second read in a row only, against their page copied
// as a walk's next one (TKVXDiskRecordManager::LoneReadsKeepRunCopies); and reads in place over
// pages the session changed itself ended without holds, against each page held and released
// (KVXOwnPagePeeks::EndThroughReleases); and, under a cache smaller than the table, protected
// pages touched a short while after they were made the newest left in place, against every
// touched page made the newest (TKVXPageCache::MovesEveryTouchedPage), also played alone on a
// file each way, with the same outcomes and file bytes. Point SELECTs by an
// integer key and by a text key, ranges and joins by key give the same rows, or the same error,
// both ways. On a
// shared file, rounds of another process adding, changing and removing rows and remaking the
// table between them; on a file opened single-user (no other process can open it), this
// session's own changes in transactions, committed or rolled back.
#include "KeyLookupOracleTest.h"
#include "engine/components/local/KVXLocalSession.h"
#include "engine/storage/dbdata/KVXDiskEngineData.h"
#include "engine/storage/disktable/KVXDiskEngineRecords.h"
#include "engine/storage/file/KVXOwnPagePeeks.h"
#include "engine/storage/file/KVXPage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace keylookups;

std::string RandomLookUp(std::mt19937& random, const std::string& table) {
    const std::string id = std::to_string(static_cast<int32_t>(random() % 7000) - 10);
    switch (random() % 6) {
    case 0:
    case 1: return "select ID, CODE, V from " + table + " where ID = " + id;
    case 2: return "select ID, V from " + table + " where CODE = 'c" + id + "'";
    case 3: return "select count(*), max(ID) from " + table + " where V = " + std::to_string(random() % 60);
    case 4:
        return "select A.ID, B.V from " + table + " A inner join " + table + " B on A.ID = B.ID where A.ID between " +
               id + " and " + id + " + 20";
    default: return "select ID from " + table + " where ID >= " + id + " and ID <= " + id + " + 5 order by ID";
    }
}

// An oracle of one switch of the peeks (`bool*`): the rows with it off against those with it on.
class PeekSwitchTest : public KeyLookupOracleTest {
protected:
    PeekSwitchTest(const char* folder, const TLookupTable& table, bool* oldWay)
        : KeyLookupOracleTest(folder, table), oldWay_(oldWay) {}
    ~PeekSwitchTest() override { *oldWay_ = false; }

    void UseOldWay(bool old) override { *oldWay_ = old; }
    void Filled() override { peekedBefore_ = TKVXPageManager::PagesPeeked; }
    std::string RandomRead(std::mt19937& random) override { return RandomLookUp(random, name_); }

    // On a file opened single-user: rounds of reads and own changes in transactions, then
    // changes outside one, each committed at once, read both ways.
    void PlaySingleUser() {
        Connect(file_, false);
        MakeTable();
        std::mt19937 random(2468);
        for (int32_t id = 0; id < table_.FirstRows; ++id) Add(id, static_cast<int32_t>(random() % 60));
        Filled();
        const int64_t peekedBefore = TKVXPageManager::PagesPeeked;
        int64_t rowsSeen = 0;
        for (int32_t round = 1; round <= 5; ++round) {
            ReadsAndOwnChanges(random, round, rowsSeen);
            ASSERT_FALSE(HasFailure());
            for (int32_t k = 0; k < 20; ++k) {
                const std::string id = std::to_string(random() % 3000);
                RowsOrError(k % 2 ? "update " + name_ + " set V = V + 1 where ID = " + id
                                  : "delete from " + name_ + " where ID = " + id);
                BothWays("select ID, CODE, V from " + name_ + " where ID = " + id, round);
                BothWays(RandomRead(random), round);
            }
        }
        EXPECT_GT(rowsSeen, 200) << "the statements should give rows to compare";
        EXPECT_GT(TKVXPageManager::PagesPeeked - peekedBefore, 1000) << "the look-ups should read their pages in place";
    }

    // The shared file's rounds from the seed, with rows to compare and, where `peeks`, the
    // look-ups reading their pages in place.
    void PlayShared(uint32_t seed, bool peeks) {
        int64_t rowsSeen = 0;
        ASSERT_NO_FATAL_FAILURE(PlayRounds(seed, rowsSeen));
        EXPECT_GT(rowsSeen, 200) << "the statements should give rows to compare";
        if (peeks) {
            EXPECT_GT(TKVXPageManager::PagesPeeked - peekedBefore_, 1000) << "the look-ups should read their pages in place";
        }
    }

    bool* oldWay_;
    int64_t peekedBefore_ = 0;
};

class PeekStepsTest : public PeekSwitchTest {
protected:
    PeekStepsTest() : PeekSwitchTest("sqlpeeksteps", {"PS", 13, 5, 1}, &TKVXPageManager::PeeksThroughGeneralSteps) {}
};

class PeekRunsTest : public PeekSwitchTest {
protected:
    PeekRunsTest() : PeekSwitchTest("sqlpeekruns", {"PR", 17, 7, 0}, &TKVXPageManager::PeekRunsPageByPage) {}
};

class LoneReadsTest : public PeekSwitchTest {
protected:
    LoneReadsTest()
        : PeekSwitchTest("sqllonereads", {"PL", 19, 3, 1}, &TKVXDiskRecordManager::LoneReadsKeepRunCopies) {}
};

class OwnPagePeeksTest : public PeekSwitchTest {
protected:
    OwnPagePeeksTest()
        : PeekSwitchTest("sqlownpeeks", {"PO", 23, 11, 1}, &KVXOwnPagePeeks::EndThroughReleases) {}
};

// A cache of 130 pages (13 on probation, 117 protected at most, those linked fewer than 14 links
// ago left in place), which the table's pages overflow: pages go for room all the while (the
// cache comes down to it at the next releases).
class TouchedInPlaceTest : public PeekSwitchTest {
protected:
    TouchedInPlaceTest()
        : PeekSwitchTest("sqltouchedinplace", {"PT", 31, 13, 0, 9000}, &TKVXPageCache::MovesEveryTouchedPage) {}

    void Filled() override {
        PeekSwitchTest::Filled();
        TKVXDiskPageManager& pm = *shared_->DiskDatabase()->DiskPageManager();
        pm.CacheCapacity = 130;
    }

    // One play on a file of its own, alone on it, with the switch as given throughout: the
    // outcome of every statement, and the file's bytes once it is closed.
    void PlayAlone(bool everyMoved, std::vector<std::vector<Row>>& outcomes, std::string& bytes) {
        TKVXPageCache::MovesEveryTouchedPage = everyMoved;
        const std::string file = Path(everyMoved ? "moved.kvx" : "inplace.kvx");
        comptest::MakeDatabase(file);
        Connect(file, false);
        MakeTable();
        std::mt19937 random(97531);
        for (int32_t id = 0; id < table_.FirstRows; ++id) Add(id, static_cast<int32_t>(random() % 60));
        Filled();
        for (int32_t round = 1; round <= 6; ++round) {
            for (int32_t q = 0; q < 80; ++q) outcomes.push_back(RowsOrError(RandomRead(random)));
            shared_->StartTransaction();
            for (int32_t k = 0; k < 30; ++k) {
                const std::string id = std::to_string(random() % 7000);
                outcomes.push_back(RowsOrError(k % 3 == 0   ? "delete from " + name_ + " where ID = " + id
                                               : k % 3 == 1 ? "update " + name_ + " set V = V + 1 where ID = " + id
                                                            : "update " + name_ + " set CODE = 'm" + id +
                                                                  "' where ID = " + id));
                outcomes.push_back(RowsOrError("select ID, CODE, V from " + name_ + " where ID = " + id));
            }
            if (round % 3 == 0)
                shared_->Rollback();
            else
                shared_->Commit(false);
        }
        shared_.reset();
        TKVXPageCache::MovesEveryTouchedPage = false;
        bytes = sqlfixture::FileBytesWithoutStamps(file);
    }
};

TEST_F(PeekStepsTest, InlineStepsGiveTheRowsOfTheGeneralOnesOnASharedFile) {
    PlayShared(1357, true);
}

TEST_F(PeekStepsTest, InlineStepsGiveTheRowsOfTheGeneralOnesOnASingleUserFile) {
    PlaySingleUser();
}

TEST_F(PeekRunsTest, RunsGiveTheRowsOfPageByPageChecksOnASharedFile) {
    PlayShared(9753, true);
}

TEST_F(PeekRunsTest, RunsGiveTheRowsOfPageByPageChecksOnASingleUserFile) {
    PlaySingleUser();
}

TEST_F(LoneReadsTest, LoneRecordsGiveTheRowsOfRunCopiesOnASharedFile) {
    PlayShared(8642, false);
}

TEST_F(LoneReadsTest, LoneRecordsGiveTheRowsOfRunCopiesOnASingleUserFile) {
    PlaySingleUser();
}

TEST_F(OwnPagePeeksTest, OwnPagesEndedInPlaceGiveTheRowsOfReleasesOnASharedFile) {
    PlayShared(2468, true);
}

TEST_F(OwnPagePeeksTest, OwnPagesEndedInPlaceGiveTheRowsOfReleasesOnASingleUserFile) {
    const int64_t inPlace = KVXOwnPagePeeks::EndedInPlace;
    PlaySingleUser();
    EXPECT_GT(KVXOwnPagePeeks::EndedInPlace - inPlace, 20) << "reads in transactions should end over changed pages";
}

TEST_F(TouchedInPlaceTest, PagesLeftInPlaceGiveTheRowsOfEveryPageMovedOnASharedFile) {
    const int64_t returned = TKVXPageCache::PagesProtectedOnReturn;
    PlayShared(1829, true);
    EXPECT_GT(TKVXPageCache::PagesProtectedOnReturn - returned, 50) << "pages should go for room and come back";
    EXPECT_GT(shared_->DiskDatabase()->DiskPageManager()->CachedPages.ProtectedCount(), 14);
}

TEST_F(TouchedInPlaceTest, PagesLeftInPlaceGiveTheRowsOfEveryPageMovedOnASingleUserFile) {
    const int64_t returned = TKVXPageCache::PagesProtectedOnReturn;
    PlaySingleUser();
    EXPECT_GT(TKVXPageCache::PagesProtectedOnReturn - returned, 50) << "pages should go for room and come back";
    EXPECT_GT(shared_->DiskDatabase()->DiskPageManager()->CachedPages.ProtectedCount(), 14);
}

TEST_F(TouchedInPlaceTest, PagesLeftInPlaceGiveTheOutcomesAndFileOfEveryPageMovedAloneOnAFile) {
    std::vector<std::vector<Row>> outcomes[2];
    std::string bytes[2];
    const int64_t returned = TKVXPageCache::PagesProtectedOnReturn;
    for (const bool everyMoved : {false, true}) {
        ASSERT_NO_FATAL_FAILURE(PlayAlone(everyMoved, outcomes[everyMoved], bytes[everyMoved]));
    }
    EXPECT_GT(TKVXPageCache::PagesProtectedOnReturn - returned, 100) << "pages should go for room and come back";
    ASSERT_EQ(outcomes[0].size(), outcomes[1].size());
    for (size_t i = 0; i < outcomes[0].size(); ++i) ASSERT_EQ(outcomes[0][i], outcomes[1][i]) << "statement " << i;
    const auto withRows = [](const std::vector<Row>& rows) { return !rows.empty(); };
    EXPECT_GT(std::count_if(outcomes[0].begin(), outcomes[0].end(), withRows), 300)
        << "the statements should give rows to compare";
    ASSERT_FALSE(bytes[0].empty());
    EXPECT_TRUE(bytes[0] == bytes[1]) << "the files differ";
}

} // namespace
