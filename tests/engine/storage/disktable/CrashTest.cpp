// Writers killed with SIGKILL at random moments, real processes on real files: every batch of
// records whose commit came back is in the file, no batch is there in part, the file opens
// without repair and checks consistent; writers that go on beside a killed one never see half a
// batch and never fail.
#include "DiskTableTestSupport.h"
#include "engine/storage/file/KVXCommitWrites.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace disktabletest;

namespace {

constexpr int kBatch = 10;

std::string BatchName(uint32_t writer, uint32_t batch) {
    return "w" + std::to_string(writer) + "-" + std::to_string(batch);
}

// The records of the table grouped by batch (the name up to its last "-"), counted.
std::map<std::string, int> Batches(TKVXTableAccessCursor& c) {
    std::map<std::string, int> batches;
    c.First();
    while (c.Next()) {
        std::string name = c.Value("NAME").GetAsString();
        batches[name.substr(0, name.rfind('-'))]++;
    }
    return batches;
}

// Acknowledgements of committed batches: writer number and batch number in one word; with the
// top bit, the news that the batch's commit starts writing.
uint32_t Ack(uint32_t writer, uint32_t batch) { return (writer << 20) | batch; }
constexpr uint32_t kCommitStarts = 0x80000000u;

// The table writer slot `slot` fills.
std::string TableOf(int slot) { return slot < 0 ? "GOODS" : "GOODS" + std::to_string(slot); }

// Inserts batches of kBatch records into its table, one transaction each, and acknowledges each
// batch once its commit came back. Every `lookEvery` batches (0: never) it first reads every
// table in `look`: a batch seen in part, or a record count that is not a whole number of
// batches, ends it with status 50 or 51. It stops with status 0 once `stopFile` exists.
int Writer(const std::string& file, bool multiUser, uint32_t id, int slot, int ackFd, int lookEvery,
           const std::vector<std::string>& look, const std::string& stopFile) {
    TKVXRuntime::Current().DatabaseDataList.Items.clear();
    TKVXTableAccessSession s(file, multiUser);
    s.Connect();
    if (s.NeedsRepair) return 40;
    // A small cache: the copies of stored bytes reach their limit, and pages read in a
    // transaction go to its commit's journal from copies moved to them, or from the file.
    s.Db->DiskPageManager()->CacheCapacity = 48;
    TKVXTableAccessCursor c(s, TableOf(slot));
    c.OpenTable();
    std::vector<std::unique_ptr<TKVXTableAccessCursor>> readers;
    for (const std::string& table : look) {
        readers.push_back(std::make_unique<TKVXTableAccessCursor>(s, table));
        readers.back()->OpenTable();
    }
    for (uint32_t batch = 0;; ++batch) {
        if (!stopFile.empty() && std::filesystem::exists(stopFile)) return 0;
        if (lookEvery > 0 && batch % static_cast<uint32_t>(lookEvery) == 0) {
            for (auto& reader : readers) {
                if (reader->GetRecordCount() % kBatch != 0) return 50;
                for (const auto& [name, count] : Batches(*reader))
                    if (count != kBatch) return 51;
            }
        }
        s.StartTransaction();
        for (int k = 0; k < kBatch; ++k) {
            c.BeginInsert();
            TKVXVariant name;
            name.VariantFromString(BatchName(id, batch) + "-" + std::to_string(k));
            c.SetValue("NAME", name);
            // Now and then a value of several BLOB pages.
            c.WriteBlob(kFieldPic, BlobOf(batch * kBatch + static_cast<uint32_t>(k), (batch + k) % 7 == 0 ? 9000 : 120));
            c.Post(true);
        }
        // The parent hears when the commit's first write is about to happen.
        bool told = false;
        s.Db->DiskPageManager()->BeforeWrite = [&] {
            if (told) return;
            told = true;
            const uint32_t starts = Ack(id, batch) | kCommitStarts;
            if (::write(ackFd, &starts, sizeof starts) != static_cast<ssize_t>(sizeof starts)) ::_exit(3);
        };
        s.Commit(batch % 3 == 0);
        s.Db->DiskPageManager()->BeforeWrite = nullptr;
        const uint32_t ack = Ack(id, batch);
        if (::write(ackFd, &ack, sizeof ack) != static_cast<ssize_t>(sizeof ack)) return 3;
    }
}

pid_t StartWriter(const std::string& file, bool multiUser, uint32_t id, int slot, int fds[2], int lookEvery = 0,
                  const std::vector<std::string>& look = {}, const std::string& stopFile = {}) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        os::ProcessState::Current().SeedRandom(static_cast<uint64_t>(::getpid()) * 7919u);
        int code = 97;
        try {
            code = Writer(file, multiUser, id, slot, fds[1], lookEvery, look, stopFile);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "writer %u failed: %s\n", id, e.what());
            code = 98;
        }
        ::_exit(code);
    }
    return pid;
}

class CrashTest : public DiskTableTest {
protected:
    void SetUp() override {
        DiskTableTest::SetUp();
        // Writers in other processes really wait for each other here.
        auto& runtime = TKVXRuntime::Current();
        runtime.LockRetryTries = 4500;
        runtime.LockRetrySleepMs = 2;
        file_ = Path("crash.kvx");
        TKVXTableAccessSession creator(file_, true, 10);
        creator.CreateDatabase();
        creator.Connect();
        for (int slot = -1; slot < 4; ++slot) MakeTestTable(creator, TableOf(slot), 1);
    }

    // Every acknowledged batch is whole in the file, no other batch is there in part, and the
    // file opens without repair and checks consistent. Returns the number of batches.
    size_t Verify(const std::set<uint32_t>& acked, const std::vector<std::string>& tables = {"GOODS"}) {
        TKVXTableAccessSession s(file_, true);
        s.Connect();
        EXPECT_FALSE(s.NeedsRepair);
        std::map<std::string, int> batches;
        int64_t records = 0;
        for (const std::string& table : tables) {
            TKVXTableAccessCursor c(s, table);
            c.OpenTable();
            std::map<std::string, int> some = Batches(c);
            batches.insert(some.begin(), some.end());
            records += c.GetRecordCount();
            EXPECT_EQ(Check(c), std::vector<std::string>{}) << table;
        }
        for (const auto& [name, count] : batches) EXPECT_EQ(count, kBatch) << name << " is in the file in part";
        for (uint32_t a : acked)
            EXPECT_TRUE(batches.count(BatchName(a >> 20, a & 0xFFFFF))) << BatchName(a >> 20, a & 0xFFFFF) << " was committed";
        EXPECT_EQ(records, static_cast<int64_t>(batches.size()) * kBatch);
        return batches.size();
    }

    // Reads what the writers sent so far; the writers whose commit started are in `starting`.
    static void Drain(int fd, std::set<uint32_t>& acked, std::map<uint32_t, int>* perWriter = nullptr,
                      std::set<uint32_t>* starting = nullptr) {
        uint32_t ack = 0;
        while (::read(fd, &ack, sizeof ack) == static_cast<ssize_t>(sizeof ack)) {
            const uint32_t writer = (ack & ~kCommitStarts) >> 20;
            if (ack & kCommitStarts) {
                if (starting) starting->insert(writer);
                continue;
            }
            acked.insert(ack);
            if (perWriter) (*perWriter)[writer]++;
            if (starting) starting->erase(writer);
        }
    }

    std::string file_;
};

// One writer at a time, killed 60 times wherever it is; every other round it has the file alone
// (single-user), so that the rollback happens at the next open as well as under the header lock.
// Every other pair of rounds the writer keeps no copy of a page read at the copies' limit (the
// former way: its journal reads the page from the file).
TEST_F(CrashTest, WriterKilledAtRandomLeavesWholeBatchesOnly) {
    std::mt19937 random(22);
    std::set<uint32_t> acked;
    size_t batches = 0;
    const bool formerCopies = TKVXCommitWrites::NoCopyForChangeAtLimit;
    struct Restore {
        bool value;
        ~Restore() { TKVXCommitWrites::NoCopyForChangeAtLimit = value; }
    } restore{formerCopies};
    for (uint32_t round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TKVXCommitWrites::NoCopyForChangeAtLimit = round % 4 >= 2;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t pid = StartWriter(file_, round % 2 == 0, round, -1, fds);
        ::close(fds[1]);
        // A few batches, then a kill at a random moment of the next ones.
        const int wanted = 1 + static_cast<int>(random() % 4);
        const size_t before = acked.size();
        uint32_t ack = 0;
        int got = 0;
        while (got < wanted && ::read(fds[0], &ack, sizeof ack) == static_cast<ssize_t>(sizeof ack)) {
            if (ack & kCommitStarts) continue;
            acked.insert(ack);
            ++got;
        }
        ASSERT_EQ(got, wanted) << "the writer stopped early";
        ::usleep(static_cast<useconds_t>(random() % 6000));
        ::kill(pid, SIGKILL);
        ASSERT_EQ(quortest::WaitForExit(pid), 128 + SIGKILL);
        Drain(fds[0], acked);
        ::close(fds[0]);

        size_t now = Verify(acked);
        if (HasFailure()) return;
        // Nothing committed is lost, and at most the batch in flight went further.
        EXPECT_GE(now, batches + (acked.size() - before));
        EXPECT_LE(now, batches + (acked.size() - before) + 1);
        batches = now;
    }
}

// Four writers in one shared file, each filling its own table; one at a time is killed while the
// others go on, and a new one takes its place. The others read every table every few batches and
// stop at once on half a batch or on any failure.
TEST_F(CrashTest, OtherWritersGoOnWhileOneIsKilled) {
    std::mt19937 random(2222);
    const std::string stop = Path("stop");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    std::vector<std::pair<pid_t, uint32_t>> writers;
    uint32_t nextId = 0;
    const std::vector<std::string> tables = {TableOf(0), TableOf(1), TableOf(2), TableOf(3)};
    for (int w = 0; w < 4; ++w, ++nextId) writers.push_back({StartWriter(file_, true, nextId, w, fds, 3, tables, stop), nextId});

    std::set<uint32_t> acked;
    std::map<uint32_t, int> perWriter;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int kills = 0;
    for (; kills < 24 && std::chrono::steady_clock::now() < until; ++kills) {
        const size_t victim = random() % writers.size();
        const uint32_t id = writers[victim].second;
        // Let the victim commit at least once, then kill it: every other time at any moment, else
        // within a millisecond of the first write of one of its commits.
        std::set<uint32_t> starting;
        while (perWriter[id] < 1 && std::chrono::steady_clock::now() < until) {
            Drain(fds[0], acked, &perWriter, &starting);
            ::usleep(2000);
        }
        if (kills % 2 == 0) {
            ::usleep(static_cast<useconds_t>(random() % 15000));
        } else {
            starting.clear();
            while (!starting.count(id) && std::chrono::steady_clock::now() < until) {
                Drain(fds[0], acked, &perWriter, &starting);
                ::usleep(100);
            }
            ::usleep(static_cast<useconds_t>(random() % 1000));
        }
        ::kill(writers[victim].first, SIGKILL);
        ASSERT_EQ(quortest::WaitForExit(writers[victim].first), 128 + SIGKILL) << "writer " << id << " had ended";
        Drain(fds[0], acked, &perWriter);
        // None of the others may have ended.
        for (const auto& [pid, other] : writers) {
            if (other == id) continue;
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0)
                << "writer " << other << " ended with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }
        writers[victim] = {StartWriter(file_, true, nextId, static_cast<int>(victim), fds, 3, tables, stop), nextId};
        ++nextId;
    }
    EXPECT_GE(kills, 12) << "too few kills in the time given";
    {
        std::ofstream(stop).put('x');
    }
    for (const auto& [pid, id] : writers) EXPECT_EQ(quortest::WaitForExit(pid), 0) << "writer " << id;
    ::close(fds[1]);
    Drain(fds[0], acked, &perWriter);
    ::close(fds[0]);
    Verify(acked, tables);
    RecordProperty("batches", static_cast<int>(acked.size()));
}

// A reader that has the file open beside a writer which stops inside its commit, part of the
// batch written: the reader's next read finds the file as it was before the batch, whole, without
// having to write or commit anything itself first.
TEST_F(CrashTest, ReaderBesideAWriterStoppedInsideItsCommitSeesNoneOfTheBatch) {
    TKVXTableAccessSession s(file_, true);
    s.Connect();
    TKVXTableAccessCursor c(s, "GOODS");
    c.OpenTable();
    int64_t expected = 0;
    for (int stopAfter : {1, 3, 6, 10}) {
        SCOPED_TRACE("stopped after " + std::to_string(stopAfter) + " writes of the commit");
        ASSERT_EQ(c.GetRecordCount(), expected);
        ASSERT_EQ(Batches(c).size(), static_cast<size_t>(expected / kBatch));
        quortest::ForkedChild writer([&] {
            TKVXRuntime::Current().DatabaseDataList.Items.clear();
            TKVXTableAccessSession w(file_, true);
            w.Connect();
            TKVXTableAccessCursor wc(w, "GOODS");
            wc.OpenTable();
            for (int b = 0; b < 2; ++b) {
                w.StartTransaction();
                for (int k = 0; k < kBatch; ++k) {
                    wc.BeginInsert();
                    TKVXVariant name;
                    name.VariantFromString(BatchName(stopAfter, b) + "-" + std::to_string(k));
                    wc.SetValue("NAME", name);
                    wc.WriteBlob(kFieldPic, BlobOf(static_cast<uint64_t>(k), k == 3 ? 9000 : 100));
                    wc.Post(true);
                }
                // The second batch's commit stops part-way.
                int writes = 0;
                if (b == 1)
                    w.Db->DiskPageManager()->BeforeWrite = [&] {
                        uint8_t state = 0;
                        w.Db->DiskPageManager()->DatabaseFile.ReadBuffer(&state, 1, 42, 1);
                        if (state == TKVXMainHeader::StateWriting && ++writes == stopAfter) ::_exit(0);
                    };
                w.Commit(false);
            }
            return 1;
        });
        ASSERT_EQ(writer.Wait(), 0);
        expected += kBatch;
        EXPECT_EQ(c.GetRecordCount(), expected);
        std::map<std::string, int> batches = Batches(c);
        EXPECT_EQ(batches.size(), static_cast<size_t>(expected / kBatch));
        for (const auto& [name, count] : batches) EXPECT_EQ(count, kBatch) << name;
        EXPECT_EQ(Check(c), std::vector<std::string>{});
        EXPECT_FALSE(std::filesystem::exists(TKVXRollbackJournal::PathFor(file_)));
    }
}

} // namespace
