// Writers killed with SIGKILL at random moments, then repaired: every file, whether it was left
// needing repair or not, is repaired to one that checks consistent and holds every record whose
// commit had returned before the kill, with its BLOB byte for byte, and nothing that no writer
// wrote. Some rounds commit row by row, others in transactions; every third file is also
// flagged as left by a crash outside a commit, so the repair runs from the open's question.
#include "RepairSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <random>
#include <set>

using namespace reptest;

namespace {

constexpr int32_t kRounds = 32;
constexpr int32_t kRoundIds = 1000000;

size_t BlobSizeOf(int32_t id) { return static_cast<size_t>(id % 5 == 0 ? 5000 + id % 3000 : id % 200); }

class RepairCrashTest : public RepairTest {
protected:
    RepairCrashTest() : RepairTest("repair-crash") {}

    // The child: appends rows of the round until killed, reporting each committed ID on `out`.
    [[noreturn]] void Writer(const std::string& file, int32_t round, int out) {
        int code = 0;
        try {
            auto db = Component(file);
            db->SetDatabaseName("d_writer");
            db->Open();
            TKVXTable t(nullptr);
            t.SetDatabaseName("d_writer");
            t.SetTableName("T");
            t.Open();
            const int32_t batch = round % 2 == 0 ? 1 : 4;
            std::vector<int32_t> pending;
            for (int32_t k = 0;; ++k) {
                const int32_t id = round * kRoundIds + k;
                if (batch > 1 && pending.empty()) db->StartTransaction();
                t.Append();
                t.FieldByName("ID")->SetAsInteger(id);
                t.FieldByName("NAME")->SetAsString("row " + std::to_string(id));
                if (BlobSizeOf(id) > 0) {
                    auto s = t.CreateBlobStream(t.FieldByName("PIC"), fw::bmWrite);
                    s->WriteString(BlobFor(id, BlobSizeOf(id)));
                }
                t.Post();
                pending.push_back(id);
                if (batch > 1 && static_cast<int32_t>(pending.size()) < batch) continue;
                if (batch > 1) db->Commit(false);
                for (int32_t done : pending)
                    if (::write(out, &done, sizeof done) != sizeof done) ::_exit(4);
                pending.clear();
            }
        } catch (...) {
            code = 3;
        }
        ::_exit(code);
    }
};

TEST_F(RepairCrashTest, KilledWritersAreRepairedWithEveryCommittedRecord) {
    const std::string file = Path("crash.kvx");
    comptest::MakeDatabase(file);
    {
        auto db = Component(file);
        MakeTable("T", 0, -1);
        db->Close();
    }
    std::mt19937 random(20261212);
    std::set<int32_t> committed;
    std::map<int32_t, int32_t> lastCommitted;  // by round
    int32_t flaggedRounds = 0, repairsFromOpen = 0;
    bool flagDue = false;  // a file mid-commit at the kill is flagged at the next round instead
    // A kill that lands mid-commit leaves a file that cannot be flagged, or one whose journal
    // undoes the cut commit, flag and all, so that the open asks for no repair: on a slow or
    // loaded machine more kills land there, so rounds go on (up to three times as many) until
    // enough files were flagged and enough of those were repaired from the open's question.
    const int32_t wantFlagged = kRounds / 3 - 2;
    const int32_t wantRepairsFromOpen = wantFlagged / 2;
    const auto enough = [&] { return flaggedRounds >= wantFlagged && repairsFromOpen >= wantRepairsFromOpen; };
    for (int32_t round = 1; round <= kRounds || (!enough() && round <= 3 * kRounds); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            Writer(file, round, fds[1]);
        }
        ::close(fds[1]);
        // The kill lands while the writer is busy: after its first commit, at a random moment.
        int32_t id = 0;
        ASSERT_EQ(::read(fds[0], &id, sizeof id), static_cast<ssize_t>(sizeof id)) << "the writer did not start";
        committed.insert(id);
        lastCommitted[round] = id;
        ::usleep(std::uniform_int_distribution<useconds_t>(0, 15000)(random));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
        while (::read(fds[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id)) {
            committed.insert(id);
            lastCommitted[round] = id;
        }
        ::close(fds[0]);

        // Every third file (or the next left consistent) is flagged as left by a crash outside a commit (a
        // journal kept between commits holds none, so it undoes nothing).
        {
            std::string bytes = Bytes(file);
            const size_t header = bytes.find("KVEXADATASTORE01");
            ASSERT_NE(header, std::string::npos);
            flagDue = flagDue || round % 3 == 0;
            if (flagDue && bytes[header + 42] == 2) {
                flagDue = false;
                ++flaggedRounds;
                bytes[header + 42] = 1;
                WriteBytes(file, bytes);
            }
        }

        auto db = Component(file);
        db->SilentMode = false;
        bool asked = false;
        db->OnNeedRepair = [&](fw::TObject*, bool& doRepair) {
            asked = true;
            doRepair = true;
        };
        db->Open();
        db->Close();
        if (asked) {
            ++repairsFromOpen;
        } else {
            std::string log;
            ASSERT_TRUE(db->RepairDatabase(log)) << log;
            EXPECT_EQ(log, "");
        }
        std::string output;
        ASSERT_EQ(CheckFile(file, &output), 0) << output;

        const auto all = ReadAll(file);
        ASSERT_EQ(all.count("T"), 1u);
        std::set<int32_t> present;
        for (const Row& row : all.at("T")) {
            present.insert(row.Id);
            ASSERT_EQ(row.Name, "row " + std::to_string(row.Id));
            ASSERT_TRUE(row.Blob == BlobFor(row.Id, BlobSizeOf(row.Id))) << "BLOB of " << row.Id;
            // Nothing beyond what a writer was adding: at most the batch in flight at the kill.
            const auto last = lastCommitted.find(row.Id / kRoundIds);
            ASSERT_NE(last, lastCommitted.end()) << "record " << row.Id << " that no writer wrote";
            ASSERT_LE(row.Id, last->second + 4) << "record " << row.Id;
        }
        for (int32_t c : committed) ASSERT_EQ(present.count(c), 1u) << "committed record " << c << " lost";
        // What the repair kept becomes the base of the next round.
        committed = present;
        EXPECT_FALSE(fs::exists(file + ".tmp"));
    }
    // A flag can meet a journal of a commit the kill cut before its header write: that journal
    // then undoes the commit, header and all, and nothing is left to repair.
    EXPECT_GE(flaggedRounds, wantFlagged);
    EXPECT_GE(repairsFromOpen, wantRepairsFromOpen);
    EXPECT_LE(repairsFromOpen, flaggedRounds);
}

} // namespace
