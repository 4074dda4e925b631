// Updates and deletes that change their record's slot in place and find each index of the table
// where the open indexes lie, against the way through a view of the page's slots and through the
// index manager's calls (TKVXDiskRecordManager::ChangesThroughSlotView,
// TKVXBaseIndexManager::ChangesFindIndexesThroughCalls). One random script of inserts, updates
// (one row by its key, many, a key moved, a unique key refusing), deletes (one row, many, all above
// a key, which empty whole record pages), reads, and transactions committed and rolled back is played on
// fresh files once each way: on a file opened for one user, where the file's bytes after every
// commit and rollback must be the same both ways, and on a shared file where a second process
// changes and reads the same table between statements. Both plays must give the same transcript:
// rows affected, every error's message, and the table's rows at times and at the end.
#include "MemoStepTest.h"

#include "engine/components/session/KVXDatabase.h"
#include "engine/sql/statements/KVXSQLData.h"
#include "engine/storage/disktable/KVXDiskEngineRecords.h"
#include "engine/storage/file/KVXDiskEngine.h"
#include "engine/storage/tabledata/KVXBaseEngineIndexes.h"
#include "support/ChildProcess.h"
#include "support/SplitMix.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace dstest;

namespace {

const char* const kSetUp[] = {
    // Wide rows, few to a record page: runs of deletes empty pages.
    "create table T (ID integer not null primary key, N integer, S varchar(8), M memo, W varchar(250))",
    "create index TN on T (N)",
    "create unique index TS on T (S)",
};

const char* const kStatements[] = {
    "insert into T (ID, N, S, M) values (:id, :n, :s, :m)",
    "insert into T (ID, N, S) values (:id, :n, :s)",
    "update T set N = :n, S = :s where ID = :id",
    "update T set N = :n, S = :s where ID = :id",
    "update T set M = :m where ID = :id",
    "update T set ID = :n2 where ID = :id",
    "update T set N = N + 1 where N between :n and :n2",
    "update T set S = :s where N = :n",
    "delete from T where ID = :id",
    "delete from T where ID = :id",
    "delete from T where N between :n and :n2",
    "delete from T where ID between :n and :n2",
    "select * from T order by ID",
    "select ID, S from T where N = :n order by ID",
};

struct Step {
    enum Kind { Sql, Start, Commit, Rollback } kind = Sql;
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
        if (roll < 3) {
            // All rows above a key: record pages emptied and freed.
            step.sql = "delete from T where ID >= :n";
        } else if (roll < 85) {
            // Inserts more often than the rest, so that the table keeps rows over several pages.
            const int32_t which = pick(std::size(kStatements) + 10);
            step.sql = kStatements[which < static_cast<int32_t>(std::size(kStatements)) ? which : which % 2];
            step.other = withOther && !inTransaction && pick(4) == 0;
        } else {
            step.kind = inTransaction ? (pick(3) == 0 ? Step::Rollback : Step::Commit) : Step::Start;
            inTransaction = !inTransaction;
        }
        step.id = pick(120);
        step.n = pick(120);
        step.span = pick(3);
        step.s = pick(400);
        step.m = pick(4);
        script.push_back(step);
    }
    if (inTransaction) script.push_back(Step{Step::Commit, ""});
    return script;
}

// A file's bytes with each page's write stamp blanked (the stamps count a page's writes from
// wherever its buffer started, which two plays in one process need not share).
std::string WithoutStamps(std::string bytes, int64_t firstPagePos, int64_t pageSize) {
    for (int64_t at = firstPagePos + KVXPageHeader::StampOffset; at + 4 <= static_cast<int64_t>(bytes.size());
         at += pageSize)
        bytes.replace(static_cast<size_t>(at), 4, 4, '\0');
    return bytes;
}

std::string FileBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RecordChangeInPlaceTest : public MemoStepTest<700> {
protected:
    RecordChangeInPlaceTest() : MemoStepTest("record-change-in-place") {}
    ~RecordChangeInPlaceTest() override { SetWay(true); }

    static void SetWay(bool inPlace) {
        TKVXDiskRecordManager::ChangesThroughSlotView = !inPlace;
        TKVXBaseIndexManager::ChangesFindIndexesThroughCalls = !inPlace;
    }

    struct Played {
        std::vector<std::string> Transcript;
        // The file after each commit and rollback, and at the end (single-user file only).
        std::vector<std::string> Files;
    };

    Played Play(const std::vector<Step>& script, bool inPlace, const std::string& name, FileMode mode) {
        SetWay(inPlace);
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
        auto database = OpenAs(file, "mine", mode);
        Played played;
        const bool alone = mode != FileMode::Shared;
        for (size_t i = 0; i < script.size(); ++i) {
            const Step& step = script[i];
            std::string out;
            switch (step.kind) {
            case Step::Start: out = FailureOf([&] { database->StartTransaction(); }); break;
            case Step::Commit: out = FailureOf([&] { database->Commit(false); }); break;
            case Step::Rollback: out = FailureOf([&] { database->Rollback(); }); break;
            case Step::Sql:
                out = step.other ? "other " + std::to_string(other->Ask(static_cast<int32_t>(i)))
                                 : step.sql + "\n" + Run("mine", step, file);
                break;
            }
            played.Transcript.push_back(std::to_string(step.kind) + " " + out);
            if (alone && (step.kind == Step::Commit || step.kind == Step::Rollback))
                played.Files.push_back(FileBytes(file));
        }
        played.Transcript.push_back(Run("mine", Step{Step::Sql, "select * from T order by ID"}, file));
        if (other) {
            EXPECT_EQ(other->Finish(), 0);
        }
        database->Close();
        if (alone) {
            played.Files.push_back(FileBytes(file));
            TKVXDiskPageManager pm;
            bool multiUser = false, repair = false, readOnly = true;
            pm.OpenDatabaseFile(file, TKVXPassword(), multiUser, false, repair, readOnly);
            for (std::string& bytes : played.Files) bytes = WithoutStamps(std::move(bytes), pm.FirstPagePos, pm.PageSize);
        }
        return played;
    }
};

TEST_F(RecordChangeInPlaceTest, ChangesInPlaceGiveTheRowsErrorsAndFileBytesOfTheWayThroughTheViews) {
    for (const FileMode mode : {FileMode::SingleUser, FileMode::Shared}) {
        for (uint64_t seed : {71u, 72u}) {
            const std::string tag = (mode == FileMode::Shared ? "shared-" : "single-") + std::to_string(seed);
            SCOPED_TRACE(tag);
            const std::vector<Step> script = MakeScript(seed, 800, mode == FileMode::Shared);
            const Played inPlace = Play(script, true, "in-place-" + tag + ".kvx", mode);
            const Played viewed = Play(script, false, "viewed-" + tag + ".kvx", mode);
            ASSERT_TRUE(dstest::SameTranscripts(inPlace.Transcript, viewed.Transcript));
            ASSERT_EQ(inPlace.Files.size(), viewed.Files.size());
            for (size_t i = 0; i < inPlace.Files.size(); ++i) {
                ASSERT_TRUE(inPlace.Files[i] == viewed.Files[i]) << "the files differ after commit or rollback " << i;
            }
            // The script did what it is meant to: rows updated and deleted one and many at a
            // time, keys refused, pages emptied by long runs of deletes, and rows left at the end.
            size_t updatedOne = 0, deletedOne = 0, deletedMany = 0, refused = 0;
            for (const std::string& line : inPlace.Transcript) {
                const bool one = line.find("where ID = :id\nrows 1") != std::string::npos;
                if (one && line.find(" update") != std::string::npos) ++updatedOne;
                if (one && line.find(" delete") != std::string::npos) ++deletedOne;
                if (line.find(" delete") != std::string::npos && line.find("between") != std::string::npos &&
                    line.find("\nrows ") != std::string::npos && line.find("\nrows 0") == std::string::npos &&
                    line.find("\nrows 1\n") == std::string::npos)
                    ++deletedMany;
                if (line.find("error") != std::string::npos &&
                    (line.find("unique") != std::string::npos || line.find("Primary Key") != std::string::npos))
                    ++refused;
            }
            EXPECT_GT(updatedOne, 5u);
            EXPECT_GT(deletedOne, 5u);
            EXPECT_GT(deletedMany, 3u);
            EXPECT_GT(refused, 0u);
            EXPECT_GT(inPlace.Transcript.back().size(), 100u) << inPlace.Transcript.back();
            if (mode == FileMode::SingleUser) {
                EXPECT_GT(inPlace.Files.size(), 10u);
            }
        }
    }
}

// A lone row's new values that read nothing of the row go into the record from where their
// expressions left them instead of through slots copied first: the same rows, errors and counts,
// and the file alike byte for byte after every commit and rollback (single-user) and beside
// another workstation (shared).
TEST_F(RecordChangeInPlaceTest, LoneRowValuesWrittenWhereTheyLieGiveTheRowsErrorsAndFileBytesOfCopiedValues) {
    struct Restore {
        ~Restore() { TKVXSQLUpdate::CopyLoneRowValues = false; }
    } const restore;
    const int64_t inPlaceBefore = TKVXSQLUpdate::LoneRowValuesInPlace;
    for (const FileMode mode : {FileMode::SingleUser, FileMode::Shared}) {
        for (uint64_t seed : {75u, 76u}) {
            const std::string tag = (mode == FileMode::Shared ? "shared-" : "single-") + std::to_string(seed);
            SCOPED_TRACE(tag);
            const std::vector<Step> script = MakeScript(seed, 800, mode == FileMode::Shared);
            TKVXSQLUpdate::CopyLoneRowValues = false;
            const Played where = Play(script, true, "values-where-" + tag + ".kvx", mode);
            TKVXSQLUpdate::CopyLoneRowValues = true;
            const Played copied = Play(script, true, "values-copied-" + tag + ".kvx", mode);
            TKVXSQLUpdate::CopyLoneRowValues = false;
            ASSERT_TRUE(dstest::SameTranscripts(where.Transcript, copied.Transcript));
            ASSERT_EQ(where.Files.size(), copied.Files.size());
            for (size_t i = 0; i < where.Files.size(); ++i)
                ASSERT_TRUE(where.Files[i] == copied.Files[i]) << "the files differ after commit or rollback " << i;
            if (mode == FileMode::SingleUser) {
                EXPECT_GT(where.Files.size(), 10u);
            }
        }
    }
    EXPECT_GT(TKVXSQLUpdate::LoneRowValuesInPlace - inPlaceBefore, 40);
}

} // namespace
