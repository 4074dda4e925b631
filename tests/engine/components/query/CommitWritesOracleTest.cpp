// A commit's writes as a file had alone makes them now (the header written once, at the end, the
// journal counting by the file's change counter; the map pages that freed pages change saved in
// the journal with the rest; the map pages looked through for changed ones only after a change)
// against the way before (the header written first and last, map pages saved when first
// written, looked through at every write of the changed ones). One random script of inserts, updates and deletes (memo
// values that take pages of their own and give them back, a unique key refusing some),
// transactions committed and rolled back, and closes and opens of the file (whose recovery must
// find nothing to undo) is played on fresh files once each way: on a file opened for one user
// (also with a second process that opened it after, and so reads it only, reading the table
// between statements), on one opened exclusively, and on a shared file that a second process
// changes between statements; a file had alone also hands out page numbers without the header
// byte now (HeaderByteForMaps before). Both plays must give the same transcript: rows affected,
// every error's message and the table's rows at times and at the end, as this process and the
// reading one see them; and each file must open without asking for repair.
#include "MemoStepTest.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/storage/file/KVXDiskEngine.h"
#include "engine/storage/file/KVXRollbackJournal.h"
#include "support/ChildProcess.h"
#include "support/SplitMix.h"

#include <functional>
#include <set>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using namespace dstest;

namespace {

const char* const kSetUp[] = {
    "create table T (ID integer not null primary key, N integer, S varchar(8), M memo)",
    "create index TN on T (N)",
    "create unique index TS on T (S)",
};

const char* const kStatements[] = {
    "insert into T (ID, N, S, M) values (:id, :n, :s, :m)",
    "update T set N = :n, S = :s where ID = :id",
    "update T set M = :m where ID = :id",
    "delete from T where ID = :id",
    "delete from T where N between :n and :n2",
    "select ID, N, S, M from T order by ID",
};

struct Step {
    enum Kind { Sql, Start, Commit, Rollback, Reopen } kind = Sql;
    std::string sql;
    bool other = false;
    int32_t id = 0, n = 0, span = 0, s = 0, m = 0;
};

std::vector<Step> MakeScript(uint64_t seed, int count, bool withOther) {
    quortest::SplitMix rng(seed);
    auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
    std::vector<Step> script;
    bool inTransaction = false;
    for (int i = 0; i < count; ++i) {
        Step step;
        const int32_t roll = pick(100);
        if (roll < 78) {
            // Inserts more often than the rest, so that the table keeps rows to change.
            const int32_t which = pick(std::size(kStatements) + 4);
            step.sql = kStatements[which < static_cast<int32_t>(std::size(kStatements)) ? which : 0];
            step.other = withOther && !inTransaction && pick(4) == 0;
        } else if (roll < 92) {
            step.kind = inTransaction ? (pick(3) == 0 ? Step::Rollback : Step::Commit) : Step::Start;
            inTransaction = !inTransaction;
        } else if (!inTransaction) {
            step.kind = Step::Reopen;
        } else {
            step.sql = kStatements[0];
        }
        step.id = pick(40);
        step.n = pick(20);
        step.span = pick(3);
        step.s = pick(60);
        step.m = pick(5);
        script.push_back(step);
    }
    if (inTransaction) script.push_back(Step{Step::Commit, ""});
    return script;
}

// The switches of the way before, set for a scope.
struct WritesAsBefore {
    explicit WritesAsBefore(bool on) {
        TKVXDiskPageManager::WritingHeaderAlways = on;
        TKVXDiskPageManager::MapPagesSavedLate = on;
        TKVXDiskPageManager::HeaderByteForMaps = on;
        TKVXDatabaseFreeSpaceManager::LooksForChangedMapsAlways = on;
    }
    ~WritesAsBefore() {
        TKVXDiskPageManager::WritingHeaderAlways = false;
        TKVXDiskPageManager::MapPagesSavedLate = false;
        TKVXDiskPageManager::HeaderByteForMaps = false;
        TKVXDatabaseFreeSpaceManager::LooksForChangedMapsAlways = false;
    }
};

class CommitWritesOracleTest : public MemoStepTest<900> {
protected:
    CommitWritesOracleTest() : MemoStepTest("commit-writes") {}

    // `reader`: a second process opens the single-user file after this one (and so reads it
    // only) and reads the table when asked: its rows as a number.
    std::vector<std::string> Play(const std::vector<Step>& script, bool before, const std::string& name,
                                  FileMode mode, bool reader = false) {
        const WritesAsBefore way(before);
        const std::string file = Path(name);
        comptest::MakeDatabase(file);
        {
            auto setup = OpenDatabase(file, "setup");
            for (const char* sql : kSetUp) EXPECT_EQ(Run("setup", Step{Step::Sql, sql}, file), "rows 0") << sql;
            setup->Close();
        }
        std::unique_ptr<OtherWorkstation> other;
        if (mode == FileMode::Shared) {
            other = StartOtherWorkstation(file, [&](int32_t index) -> int32_t {
                const std::string out = Run("other", script[static_cast<size_t>(index)], file);
                return out.rfind("error", 0) == 0 ? 1 : 0;
            });
            EXPECT_TRUE(other->Started());
        }
        quortest::Pipe toReader, fromReader;
        std::unique_ptr<quortest::ForkedChild> readerProcess;
        if (reader) {
            readerProcess = std::make_unique<quortest::ForkedChild>([&]() -> int {
                toReader.CloseWrite();
                int32_t n = 0;
                if (!toReader.Receive(n)) return 2;
                auto database = OpenAs(file, "reader", FileMode::SingleUser);
                fromReader.Send(0);
                while (toReader.Receive(n)) {
                    const std::string rows = Run("reader", Step{Step::Sql, kStatements[5]}, file);
                    fromReader.Send(static_cast<int32_t>(std::hash<std::string>()(rows) & 0x7FFFFFFF));
                }
                database->Close();
                return 0;
            });
            fromReader.CloseWrite();
        }
        auto database = OpenAs(file, "mine", mode);
        if (reader) {
            toReader.Send(0);
            EXPECT_EQ(fromReader.Receive(), 0);
        }
        std::vector<std::string> transcript;
        for (size_t i = 0; i < script.size(); ++i) {
            const Step& step = script[i];
            std::string out;
            switch (step.kind) {
            case Step::Start: out = FailureOf([&] { database->StartTransaction(); }); break;
            case Step::Commit: out = FailureOf([&] { database->Commit(i % 5 == 0); }); break;
            case Step::Rollback: out = FailureOf([&] { database->Rollback(); }); break;
            case Step::Reopen:
                // Whatever the commits left must read as consistent, with nothing to undo. (Beside
                // the reader the file would open read-only: it stays open.)
                if (!reader) {
                    database->Close();
                    database = OpenAs(file, "mine", mode);
                }
                out = Run("mine", Step{Step::Sql, "select ID, N, S, M from T order by ID"}, file);
                break;
            case Step::Sql:
                out = step.other ? "other " + std::to_string(other->Ask(static_cast<int32_t>(i)))
                                 : step.sql + "\n" + Run("mine", step, file);
                break;
            }
            if (reader) {
                // What this process committed so far.
                toReader.Send(static_cast<int32_t>(i));
                out += "\nreader " + std::to_string(fromReader.Receive());
            }
            transcript.push_back(std::to_string(step.kind) + " " + out);
        }
        transcript.push_back(Run("mine", Step{Step::Sql, "select ID, N, S, M from T order by ID"}, file));
        if (other) {
            EXPECT_EQ(other->Finish(), 0);
        }
        if (readerProcess) {
            toReader.CloseWrite();
            EXPECT_EQ(readerProcess->Wait(), 0);
        }
        database->Close();
        // The file as the last commit left it: consistent, its journal gone or stale.
        TKVXDiskPageManager pm;
        bool multiUser = true, repair = true, readOnly = false;
        pm.OpenDatabaseFile(file, TKVXPassword(), multiUser, false, repair, readOnly);
        EXPECT_FALSE(repair);
        EXPECT_EQ(pm.MainHeader.HeaderState, TKVXMainHeader::StateConsistent);
        pm.CloseDatabaseFile();
        EXPECT_FALSE(std::filesystem::exists(TKVXRollbackJournal::PathFor(file)));
        return transcript;
    }
};

TEST_F(CommitWritesOracleTest, CommitsWritingTheHeaderOnceGiveWhatCommitsWritingItTwiceGive) {
    struct Case {
        FileMode mode;
        bool reader;
        const char* name;
    };
    for (const Case& c : {Case{FileMode::SingleUser, false, "single-"}, Case{FileMode::SingleUser, true, "read-"},
                          Case{FileMode::Exclusive, false, "exclusive-"}, Case{FileMode::Shared, false, "shared-"}}) {
        const FileMode mode = c.mode;
        const uint64_t seed = 71 + static_cast<uint64_t>(mode) + (c.reader ? 10 : 0);
        const std::string tag = c.name + std::to_string(seed);
        SCOPED_TRACE(tag);
        const std::vector<Step> script = MakeScript(seed, 300, mode == FileMode::Shared);
        const std::vector<std::string> now = Play(script, false, "now-" + tag + ".kvx", mode, c.reader);
        const std::vector<std::string> before = Play(script, true, "before-" + tag + ".kvx", mode, c.reader);
        ASSERT_TRUE(dstest::SameTranscripts(now, before));
        // The script did what it is meant to: rows deleted one and many at a time (their memo
        // pages given back), rows left at the end, and files closed and opened in between.
        size_t deleted = 0, reopened = 0;
        for (const std::string& line : now) {
            if (line.find(" delete from") != std::string::npos && line.find("\nrows 0") == std::string::npos &&
                line.find("error") == std::string::npos)
                ++deleted;
            if (line.rfind(std::to_string(Step::Reopen) + " ", 0) == 0) ++reopened;
        }
        EXPECT_GT(deleted, 5u);
        EXPECT_GT(reopened, 3u);
        if (c.reader) {
            // The reader saw the table change.
            std::set<std::string> seen;
            for (const std::string& line : now)
                if (const size_t at = line.rfind("\nreader "); at != std::string::npos) seen.insert(line.substr(at));
            EXPECT_GT(seen.size(), 10u);
        }
        EXPECT_GT(now.back().size(), 100u) << now.back();
    }
}

} // namespace
