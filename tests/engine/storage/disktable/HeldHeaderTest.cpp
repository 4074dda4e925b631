// The table header of a session's changes inside a transaction or a deferred commit, whose first
// page stays held from the session's first change to its commit or rollback: what another
// process finds after each commit (record count, rows, the next key given), what a rollback
// leaves, and the table data closing and unloading between the changes of one transaction. The
// whole run is made with the page held from the first change with nothing written to it until the
// commit (taken in one fetch, or released and fetched again), with the header also written whole
// at that first change, and with the header written at every change (the earlier paths), in a
// shared file (where another session of the process also reads the table's counters before a
// commit) and in one opened for one user; each phase must match the model.
#include "DiskTableTestSupport.h"
#include "engine/storage/dbdata/KVXDiskEngineData.h"
#include "engine/storage/disktable/KVXDiskEngineTable.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace disktabletest;

namespace {

using Model = std::map<int64_t, double>;

struct Case {
    bool hold;
    // The whole header written at the first change that holds the page (WriteHeaderAtFirstChange).
    bool firstWritten;
    bool multiUser;
    bool keepLoaded;
    // The page held unwritten released and fetched again (FetchesHeaderTwiceToHold), not held
    // from its one fetch.
    bool fetchedTwice = false;
};

// Rows and count as a fresh connection to the file finds them, against the model; the next key
// the table gives must be `nextKey` (the insert goes with a rollback). Run in a forked process.
int CheckFromAnotherProcess(const std::string& path, const Model& model, int64_t nextKey) {
    TKVXRuntime::Current().DatabaseDataList.Items.clear();
    TKVXTableAccessSession s(path, true);
    s.Connect();
    TKVXTableAccessCursor c(s, "GOODS");
    c.OpenTable();
    c.SetIndexName("PK_ID");
    if (c.GetRecordCount() != static_cast<int64_t>(model.size())) return 1;
    Model found;
    c.First();
    while (c.Next()) found[c.Value("ID").VariantAsInt64()] = c.Value("PRICE").GetAsDouble();
    if (found != model) return 2;
    if (!Check(c).empty()) return 3;
    s.StartTransaction();
    InsertNamed(c, "probe", 1);
    const int64_t key = c.Value("ID").VariantAsInt64();
    s.Rollback();
    return key == nextKey ? 0 : 4;
}

class HeldHeaderTest : public DiskTableTest, public ::testing::WithParamInterface<Case> {
protected:
    ~HeldHeaderTest() override {
        TKVXDiskTableData::HoldHeaderPage = true;
        TKVXDiskTableData::WriteHeaderAtFirstChange = false;
        TKVXDiskTableData::FetchesHeaderTwiceToHold = false;
        TKVXDiskDatabaseData::KeepTablesLoaded = true;
    }
};

TEST_P(HeldHeaderTest, CommittedCountsReachOtherProcessesAndRollbacksLeaveNothing) {
    const Case param = GetParam();
    TKVXDiskTableData::HoldHeaderPage = param.hold;
    TKVXDiskTableData::WriteHeaderAtFirstChange = param.firstWritten;
    TKVXDiskTableData::FetchesHeaderTwiceToHold = param.fetchedTwice;
    TKVXDiskDatabaseData::KeepTablesLoaded = param.keepLoaded;
    const std::string path = Path("held.kvx");
    {
        TKVXTableAccessSession creator(path, true, 10);
        creator.CreateDatabase();
        creator.Connect();
        kvxdemo::MakeDemoTable(creator, "GOODS", {.WithBlob = false});
    }
    Model model;
    int64_t lastKey = 0;
    auto session = std::make_unique<TKVXTableAccessSession>(path, param.multiUser);
    session->Connect();
    auto cursor = std::make_unique<TKVXTableAccessCursor>(*session, "GOODS");
    // A statement's cursor: the table opens for each and closes after it (unloading when tables
    // are not kept loaded).
    auto reopen = [&] {
        cursor.reset();
        cursor = std::make_unique<TKVXTableAccessCursor>(*session, "GOODS");
        cursor->OpenTable();
        cursor->SetIndexName("PK_ID");
    };
    auto insert = [&](double price) {
        InsertNamed(*cursor, "n" + std::to_string(price), price);
        lastKey = cursor->Value("ID").VariantAsInt64();
        return lastKey;
    };
    auto find = [&](int64_t key) {
        TKVXVariant id;
        id.SetAsInt64(key);
        return cursor->FindIndexKey({id});
    };
    auto update = [&](int64_t key, double price) {
        ASSERT_TRUE(find(key)) << key;
        cursor->Edit();
        TKVXVariant value;
        value.SetAsDouble(price);
        cursor->SetValue("PRICE", value);
        cursor->Post(false);
    };
    auto remove = [&](int64_t key) {
        ASSERT_TRUE(find(key)) << key;
        cursor->Delete();
    };
    // What this process and, in a shared file, another one find once a phase has ended.
    auto checkPhase = [&](const char* phase) {
        reopen();
        EXPECT_EQ(cursor->GetRecordCount(), static_cast<int64_t>(model.size())) << phase;
        EXPECT_EQ(Check(*cursor), std::vector<std::string>{}) << phase;
        if (!param.multiUser) return;
        quortest::ForkedChild child([&] { return CheckFromAnotherProcess(path, model, lastKey + 1); });
        EXPECT_EQ(child.Wait(), 0) << phase;
    };
    reopen();

    // A transaction of inserts, updates and deletes over several statements.
    session->StartTransaction();
    for (int32_t i = 0; i < 20; ++i) model[insert(i * 1.5)] = i * 1.5;
    reopen();
    for (int64_t key : {3, 7, 8, 15, 20}) {
        update(key, key * 10.0);
        model[key] = key * 10.0;
    }
    reopen();
    for (int64_t key : {1, 8, 12, 20}) {
        remove(key);
        model.erase(key);
    }
    EXPECT_EQ(cursor->GetRecordCount(), 16) << "the session sees its own changes";
    if (param.multiUser) {
        // Another session of the process reads the committed counters into the table data while
        // the transaction's are noted: the commit writes the transaction's.
        TKVXTableAccessSession other(path, true);
        other.Connect();
        TKVXTableAccessCursor oc(other, "GOODS");
        oc.OpenTable();
        EXPECT_EQ(oc.GetRecordCount(), 0);
    }
    session->Commit(false);
    checkPhase("committed transaction");

    // A rolled-back transaction leaves the count and the keys as they were.
    const int64_t keyBefore = lastKey;
    session->StartTransaction();
    for (int32_t i = 0; i < 7; ++i) insert(100 + i);
    reopen();
    remove(2);
    update(4, 1);
    session->Rollback();
    lastKey = keyBefore;
    checkPhase("rolled-back transaction");

    // A change outside a transaction after the rollback.
    model[insert(5)] = 5;
    checkPhase("change after the rollback");

    // Deferred commits, kept and dropped.
    cursor->BeginDeferredCommit();
    model[insert(6)] = 6;
    model[insert(7)] = 7;
    remove(3);
    model.erase(3);
    cursor->CommitDeferred();
    checkPhase("deferred commit");
    const int64_t keyBeforeDeferred = lastKey;
    cursor->BeginDeferredCommit();
    insert(8);
    insert(9);
    cursor->RollbackDeferred();
    lastKey = keyBeforeDeferred;
    checkPhase("deferred rollback");

    // A transaction whose table closes with changes noted and is opened again by a fresh handle
    // of another process only after the commit.
    session->StartTransaction();
    model[insert(10)] = 10;
    cursor.reset();
    session->Commit(false);
    cursor.reset();
    session.reset();
    quortest::ForkedChild child([&] { return CheckFromAnotherProcess(path, model, lastKey + 1); });
    EXPECT_EQ(child.Wait(), 0) << "after the last session left";
}

INSTANTIATE_TEST_SUITE_P(Paths, HeldHeaderTest,
                         ::testing::Values(Case{true, false, true, true}, Case{true, false, true, false},
                                           Case{true, false, false, true}, Case{true, false, false, false},
                                           Case{true, true, true, true}, Case{true, true, false, false},
                                           Case{true, false, true, true, true}, Case{true, false, false, false, true},
                                           Case{false, false, true, true}, Case{false, false, false, true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.hold ? "Held" : "Written") +
                                    (info.param.firstWritten ? "FirstWritten" : "") +
                                    (info.param.fetchedTwice ? "FetchedTwice" : "") +
                                    (info.param.multiUser ? "Shared" : "Single") +
                                    (info.param.keepLoaded ? "Kept" : "Unloaded");
                         });

} // namespace
