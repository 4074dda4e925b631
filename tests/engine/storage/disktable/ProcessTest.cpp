// Several processes on one database file: the kvxctl tool's commands, writers in separate
// processes inserting into one table at once, and writers killed at random points.
#include "KvxctlRunner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace disktabletest;

namespace {

class ProcessTest : public KvxctlRunner {
protected:
    void SetUp() override {
        KvxctlRunner::SetUp();
        // Writers in other processes really wait for each other here.
        auto& runtime = TKVXRuntime::Current();
        runtime.LockRetryTries = 4500;
        runtime.LockRetrySleepMs = 2;
    }
};

TEST_F(ProcessTest, KvxctlCommandsTellWhatTheFileHolds) {
    const std::string file = Path("tool.kvx");
    ASSERT_EQ(Tool({"create", file, "--page-size", "8192", "--connections", "7"}).status, 0);
    ToolRun info = Tool({"info", file});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("page size: 8192\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("connection limit: 7\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("tables: 0\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("page count: "), std::string::npos) << info.out;

    ASSERT_EQ(Tool({"fill", file, "GOODS", "30", "--blob-bytes", "5000"}).status, 0);
    EXPECT_EQ(Tool({"tables", file}).out, "GOODS\n");
    EXPECT_EQ(Tool({"count", file, "GOODS"}).out, "30\n");
    ToolRun check = Tool({"check", file});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("consistent"), std::string::npos);

    ToolRun missing = Tool({"count", file, "NOPE"});
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("Native error: 30396"), std::string::npos) << missing.err;
    EXPECT_EQ(Tool({"count", file}).status, 2) << "a bad command line";

    // A password from the command line or from the environment.
    const std::string secret = Path("secret.kvx");
    ASSERT_EQ(Tool({"create", secret, "--password", "mango", "--cipher", "1"}).status, 0);
    EXPECT_NE(Tool({"info", secret}).status, 0) << "no password";
    EXPECT_NE(Tool({"info", secret}, {"KVX_PASSWORD=papaya"}).status, 0) << "a wrong password";
    ToolRun opened = Tool({"info", secret}, {"KVX_PASSWORD=mango"});
    EXPECT_EQ(opened.status, 0) << opened.err;
    EXPECT_NE(opened.out.find("encrypted: yes"), std::string::npos);
}

TEST_F(ProcessTest, SeveralProcessesInsertIntoOneTableAtOnce) {
    const std::string file = Path("shared.kvx");
    ASSERT_EQ(Tool({"create", file, "--connections", "10"}).status, 0);
    ASSERT_EQ(Tool({"fill", file, "GOODS", "0", "--multi-user"}).status, 0);
    const int writers = 4, each = 250;
    std::vector<pid_t> pids;
    for (int w = 0; w < writers; ++w)
        pids.push_back(Start({"fill", file, "GOODS", std::to_string(each), "--blob-bytes",
                              std::to_string(200 + 2500 * w), "--multi-user"},
                             {}, w + 1));
    for (int w = 0; w < writers; ++w) {
        ToolRun r = Finish(pids[static_cast<size_t>(w)], w + 1);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(Tool({"count", file, "GOODS", "--multi-user"}).out, std::to_string(writers * each) + "\n");
    ToolRun check = Tool({"check", file});
    EXPECT_EQ(check.status, 0) << check.out;

    // No key lost, none doubled: 1 .. n in the key's order.
    TKVXTableAccessSession s(file, true);
    s.Connect();
    TKVXTableAccessCursor c(s, "GOODS");
    c.OpenTable();
    c.SetIndexName("PK_ID");
    c.First();
    int64_t expected = 1;
    while (c.Next()) ASSERT_EQ(c.Value("ID").VariantAsInt64(), expected++);
    EXPECT_EQ(expected, writers * each + 1);
}

// A writer that inserts until it is killed and tells the parent the name of every record whose
// insert came back (committed).
void Writer(const std::string& file, int id, int ackFd) {
    TKVXRuntime::Current().DatabaseDataList.Items.clear();
    os::ProcessState::Current().SeedRandom(static_cast<uint64_t>(::getpid()) * 7919u);
    TKVXTableAccessSession s(file, true);
    s.Connect();
    TKVXTableAccessCursor c(s, "GOODS");
    c.OpenTable();
    for (uint32_t k = 0;; ++k) {
        c.BeginInsert();
        TKVXVariant name;
        name.VariantFromString("w" + std::to_string(id) + "-" + std::to_string(k));
        c.SetValue("NAME", name);
        c.WriteBlob(kFieldPic, BlobOf(k, k % 4 == 0 ? 9000 : 150));
        c.Post(true);
        const uint32_t ack = (static_cast<uint32_t>(id) << 24) | k;
        if (::write(ackFd, &ack, sizeof ack) != static_cast<ssize_t>(sizeof ack)) ::_exit(3);
    }
}

TEST_F(ProcessTest, WritersKilledAtRandomLeaveEveryCommittedRecord) {
    std::mt19937 random(4242);
    const std::string file = Path("crash.kvx");
    auto fresh = [&] {
        std::remove(file.c_str());
        TKVXTableAccessSession creator(file, true, 10);
        creator.CreateDatabase();
        creator.Connect();
        MakeTestTable(creator, "GOODS", 1);
    };
    fresh();
    std::set<std::string> committed;
    int checked = 0, repairs = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::vector<pid_t> pids;
        for (int w = 0; w < 2; ++w) {
            pid_t pid = ::fork();
            if (pid == 0) {
                ::close(fds[0]);
                try {
                    Writer(file, round * 2 + w, fds[1]);
                } catch (const std::exception& e) {
                    fprintf(stderr, "writer failed: %s\n", e.what());
                }
                ::_exit(98);
            }
            pids.push_back(pid);
        }
        ::close(fds[1]);
        // Let them commit a while, then kill each wherever it is.
        const int target = 20 + static_cast<int>(random() % 60);
        std::vector<uint32_t> acks;
        uint32_t ack = 0;
        while (static_cast<int>(acks.size()) < target && ::read(fds[0], &ack, sizeof ack) == sizeof ack)
            acks.push_back(ack);
        ::usleep(static_cast<useconds_t>(random() % 4000));
        for (pid_t pid : pids) ::kill(pid, SIGKILL);
        for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
        while (::read(fds[0], &ack, sizeof ack) == sizeof ack) acks.push_back(ack);
        ::close(fds[0]);
        ASSERT_GE(acks.size(), static_cast<size_t>(target)) << "the writers stopped early";
        for (uint32_t a : acks) committed.insert("w" + std::to_string(a >> 24) + "-" + std::to_string(a & 0xFFFFFF));

        TKVXTableAccessSession s(file, true);
        s.Connect();
        if (s.NeedsRepair) {
            // Killed inside a commit: the file says so, and repair is the way back.
            ++repairs;
            s.Disconnect();
            fresh();
            committed.clear();
            continue;
        }
        TKVXTableAccessCursor c(s, "GOODS");
        c.OpenTable();
        std::set<std::string> present;
        c.First();
        while (c.Next()) present.insert(c.Value("NAME").GetAsString());
        for (const std::string& name : committed) EXPECT_TRUE(present.count(name)) << name << " was committed";
        EXPECT_EQ(c.GetRecordCount(), static_cast<int64_t>(present.size()));
        EXPECT_EQ(Check(c), std::vector<std::string>{});
        ++checked;
    }
    EXPECT_GT(checked, 0);
    RecordProperty("rounds_needing_repair", repairs);
}

// BLOB pages scribbled over (through the page manager, so that every page still reads): reading
// the values and checking the file give engine errors and reports, never a crash.
TEST_F(ProcessTest, DamagedBlobPagesGiveEngineErrors) {
    const std::string file = Path("damaged.kvx");
    ASSERT_EQ(Tool({"create", file, "--page-size", "1024"}).status, 0);
    ASSERT_EQ(Tool({"fill", file, "GOODS", "40", "--blob-bytes", "300"}).status, 0);
    ASSERT_EQ(Tool({"fill", file, "GOODS", "10", "--blob-bytes", "5000"}).status, 0);
    std::mt19937 random(99);
    int detected = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string copy = Path("copy.kvx");
        std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
        {
            TKVXTableAccessSession s(copy, false);
            s.Connect();
            TKVXDiskPageManager& pm = *s.Db->DiskPageManager();
            std::vector<int32_t> blobPages;
            for (int32_t p = 0; p < pm.PageCount(); ++p) {
                if (pm.FreeSpaceManager->IsMapPage(p) || !pm.FreeSpaceManager->IsPageUsed(p)) continue;
                TKVXPage* page = pm.GetPage(s.SessionId, p, KVXPageType::Any);
                if (page->PageType() == static_cast<int16_t>(KVXPageType::TableBlob)) blobPages.push_back(p);
                pm.ReleasePage(page);
            }
            ASSERT_FALSE(blobPages.empty());
            // A few runs of bytes on a few pages: counts, lengths, locators, list entries.
            for (int k = 0; k < 3; ++k) {
                TKVXPage* page = pm.GetPage(s.SessionId, blobPages[random() % blobPages.size()], KVXPageType::Any);
                const int32_t at = static_cast<int32_t>(random() % 64);
                const int32_t n = 1 + static_cast<int32_t>(random() % 12);
                for (int32_t b = 0; b < n && at + b < page->DataSize(); ++b)
                    page->Data()[at + b] = static_cast<uint8_t>(random());
                page->Dirty = true;
                pm.ReleasePage(page);
            }
            pm.Commit(s.SessionId);

            TKVXTableAccessCursor c(s, "GOODS");
            c.OpenTable();
            c.First();
            while (c.Next()) {
                try {
                    c.ReadBlob(kFieldPic);
                } catch (const EKVXException&) {
                }
            }
        }
        ToolRun check = Tool({"check", copy});
        EXPECT_TRUE(check.status == 0 || check.status == 3) << "exit " << check.status << ": " << check.err;
        if (check.status == 3) ++detected;
    }
    EXPECT_GT(detected, 0) << "damage of this kind shows in the check";
}

} // namespace

// A scan goes on from a remembered index position while nothing changes; another session or
// another process that changes the table mid-scan (inserts before and after the position, splits
// of the leaf it stands on, deletes of the records around it) must not make the scan skip,
// repeat or invent records. The rest of the scan is compared with a fresh scan in the same
// order after the change. On a file opened for one user, the scan steps through a copy of its
// leaf's entries while nothing is committed; another session's commits must end that.
TEST_F(ProcessTest, AScanOverATableChangedMidScanGivesTheRowsAsTheyAreNow) {
    struct Case {
        const char* index;
        bool forward;
        bool otherProcess;
        bool shared = true;
    };
    const Case cases[] = {{"PK_ID", true, true},          {"PK_ID", false, true},        {"IX_NAME", true, true},
                          {"IX_NAME", false, true},        {"PK_ID", true, false},        {"IX_NAME", false, false},
                          {"PK_ID", true, false, false},   {"PK_ID", false, false, false}, {"IX_NAME", true, false, false}};
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.index) + (k.forward ? " forward" : " backward") +
                     (k.otherProcess ? ", another process" : ", another session") +
                     (k.shared ? "" : ", one user"));
        const std::string file = Path("midscan" + std::to_string(n++) + ".kvx");
        {
            TKVXTableAccessSession creator(file, k.shared, 10);
            creator.PageSize = 1024; // small pages: many leaves, splits near the scan
            creator.CreateDatabase();
            creator.Connect();
            kvxdemo::MakeDemoTable(creator, "GOODS", {.KeyType = kftInteger, .WithBlob = false});
            TKVXTableAccessCursor c(creator, "GOODS");
            c.OpenTable();
            creator.StartTransaction();
            for (int64_t key = 0; key < 3000; key += 10) {
                c.BeginInsert();
                SetKeyAndName(c, key, DemoName(static_cast<uint64_t>(key)) + std::to_string(key));
                c.Post(true);
            }
            creator.Commit(false);
        }
        // Inserts around the scan's position and deletes of its neighbours, each committed alone.
        auto change = [&file, &k](int64_t at) {
            TKVXTableAccessSession s(file, k.shared);
            s.Connect();
            TKVXTableAccessCursor c(s, "GOODS");
            c.OpenTable();
            c.SetIndexName("PK_ID");
            for (int64_t key = at - 400; key < at + 400; key += 3) {
                if (key % 10 == 0) continue;
                c.BeginInsert();
                SetKeyAndName(c, key, DemoName(static_cast<uint64_t>(key)) + std::to_string(key));
                c.Post(true);
            }
            for (int64_t key : {at - 10, at + 10, at + 20, at - 500, at + 500}) {
                TKVXVariant id;
                id.SetAsInt64(key);
                if (c.FindIndexKey({id})) c.Delete();
            }
        };

        TKVXTableAccessSession s(file, k.shared);
        s.Connect();
        TKVXTableAccessCursor c(s, "GOODS");
        c.OpenTable();
        c.SetIndexName(k.index);
        auto step = [&] { return k.forward ? c.Next() : c.Prior(); };
        if (k.forward) c.First(); else c.Last();
        for (int i = 0; i < 150; ++i) ASSERT_TRUE(step());
        const int64_t at = c.Value("ID").VariantAsInt64();
        ASSERT_EQ(at % 10, 0);

        if (k.otherProcess) {
            quortest::ForkedChild child([&] {
                TKVXRuntime::Current().DatabaseDataList.Items.clear();
                change(at);
                return 0;
            });
            ASSERT_EQ(child.Wait(), 0);
        } else {
            change(at);
        }

        std::vector<int64_t> rest;
        while (step()) rest.push_back(c.Value("ID").VariantAsInt64());

        // The oracle: a new cursor's whole scan in the same order, cut after the record the
        // scan stood on.
        TKVXTableAccessCursor fresh(s, "GOODS");
        fresh.OpenTable();
        fresh.SetIndexName(k.index);
        std::vector<int64_t> all;
        if (k.forward) fresh.First(); else fresh.Last();
        while (k.forward ? fresh.Next() : fresh.Prior()) all.push_back(fresh.Value("ID").VariantAsInt64());
        auto pos = std::find(all.begin(), all.end(), at);
        ASSERT_NE(pos, all.end());
        EXPECT_EQ(rest, std::vector<int64_t>(pos + 1, all.end()));
        EXPECT_GT(rest.size(), 150u);
    }
}

// A session posts and reads again after another process committed many rows to the table since
// its last commit: the header, index, record and BLOB pages it keeps are stale, and the file
// has grown past the page count it last saw. Under its table lock the post must still see the
// other's rows (a key they took is refused, the record count goes on from theirs), and a BLOB
// on a page beyond the count it saw must be found, not refused as a bad reference.
TEST_F(ProcessTest, APostAfterAnotherProcessCommittedSeesItsRowsAndPages) {
    const std::string file = Path("stale.kvx");
    {
        TKVXTableAccessSession creator(file, true, 10);
        creator.PageSize = 1024; // small pages: the other's rows split leaves and grow the file
        creator.CreateDatabase();
        creator.Connect();
        kvxdemo::MakeDemoTable(creator, "GOODS", {.KeyType = kftInteger, .WithBlob = true});
    }
    auto insert = [](TKVXTableAccessCursor& c, int64_t key) {
        c.BeginInsert();
        SetKeyAndName(c, key, DemoName(static_cast<uint64_t>(key)));
        c.WriteBlob(kFieldPic, BlobOf(static_cast<uint64_t>(key), 300));
        c.Post(true);
    };
    auto find = [](TKVXTableAccessCursor& c, int64_t key) {
        TKVXVariant id;
        id.SetAsInt64(key);
        return c.FindIndexKey({id});
    };

    TKVXTableAccessSession s(file, true);
    s.Connect();
    TKVXTableAccessCursor c(s, "GOODS");
    c.OpenTable();
    c.SetIndexName("PK_ID");
    for (int64_t key = 0; key < 5; ++key) insert(c, key);
    ASSERT_TRUE(find(c, 4));
    EXPECT_EQ(c.ReadBlob(kFieldPic), BlobOf(4, 300));

    quortest::ForkedChild child([&] {
        TKVXRuntime::Current().DatabaseDataList.Items.clear();
        TKVXTableAccessSession other(file, true);
        other.Connect();
        TKVXTableAccessCursor oc(other, "GOODS");
        oc.OpenTable();
        for (int64_t key = 1000; key < 1300; ++key) insert(oc, key);
        return 0;
    });
    ASSERT_EQ(child.Wait(), 0);

    // Read before this process takes the header lock again: the last BLOB lies past the pages
    // it has seen.
    ASSERT_TRUE(find(c, 1299));
    EXPECT_EQ(c.ReadBlob(kFieldPic), BlobOf(1299, 300));
    EXPECT_THROW(insert(c, 1150), EKVXException) << "a key the other process took";
    c.Cancel(true);
    insert(c, 5);
    EXPECT_EQ(c.GetRecordCount(), 306);
    EXPECT_EQ(Check(c), std::vector<std::string>{});

    // A fresh handle finds every row with its BLOB.
    TKVXRuntime::Current().DatabaseDataList.Items.clear();
    TKVXTableAccessSession fresh(file, true);
    fresh.Connect();
    TKVXTableAccessCursor f(fresh, "GOODS");
    f.OpenTable();
    f.SetIndexName("PK_ID");
    std::vector<int64_t> keys;
    f.First();
    while (f.Next()) {
        const int64_t key = f.Value("ID").VariantAsInt64();
        keys.push_back(key);
        ASSERT_EQ(f.ReadBlob(kFieldPic), BlobOf(static_cast<uint64_t>(key), 300)) << key;
    }
    std::vector<int64_t> expected;
    for (int64_t key = 0; key < 6; ++key) expected.push_back(key);
    for (int64_t key = 1000; key < 1300; ++key) expected.push_back(key);
    EXPECT_EQ(keys, expected);
}
