// Updates and deletes that hand the stored record, as the cursor read it again under the
// change's locks, to the disk table's change (which then does not read it a third time), and SQL
// deletes that leave the cursor unplaced because the statement goes to each row by its ID,
// against the path that reads the record again and places the cursor after every delete
// (TKVXDiskTableData::ReadStoredRecordAgain). One random script of inserts, updates and deletes
// (one row by its key, many through an index, memo values, a unique key refusing some), dataset
// edits and deletes (where the dataset stands after a delete, in index order or not), reads, and
// transactions committed and rolled back is played on fresh files once each way, on a file
// opened for one user and on a shared file where a second process changes the same table between
// statements. Both plays must give the same transcript: rows affected, every error's message,
// where the dataset stands, and the table's rows at times and at the end.
#include "MemoStepTest.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/components/table/KVXTable.h"
#include "engine/storage/disktable/KVXDiskEngineTable.h"
#include "support/ChildProcess.h"
#include "support/SplitMix.h"

#include <cstdint>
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
    "insert into T (ID, N, S) values (:id, :n, :s)",
    "update T set N = :n, S = :s where ID = :id",
    "update T set M = :m where ID = :id",
    "update T set N = N + 1 where N between :n and :n2",
    "update T set S = :s where N = :n",
    "delete from T where ID = :id",
    "delete from T where N between :n and :n2",
    "select * from T order by ID",
};

struct Step {
    enum Kind { Sql, Start, Commit, Rollback, DataSetEdit, DataSetDelete } kind = Sql;
    std::string sql;
    bool other = false;
    int32_t id = 0, n = 0, span = 0, s = 0, m = 0;
    // A dataset step's index order: none (physical) or TN.
    bool byIndex = false;
};

std::vector<Step> MakeScript(uint64_t seed, int count, bool withOther) {
    quortest::SplitMix rng(seed);
    auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
    std::vector<Step> script;
    bool inTransaction = false;
    for (int i = 0; i < count; ++i) {
        Step step;
        const int32_t roll = pick(100);
        if (roll < 70) {
            // Inserts more often than the rest, so that the table keeps rows to change.
            const int32_t which = pick(std::size(kStatements) + 6);
            step.sql = kStatements[which < static_cast<int32_t>(std::size(kStatements)) ? which : 0];
            step.other = withOther && !inTransaction && pick(4) == 0;
        } else if (roll < 80) {
            step.kind = pick(2) == 0 ? Step::DataSetEdit : Step::DataSetDelete;
            step.byIndex = pick(2) == 0;
        } else if (roll < 90) {
            step.kind = inTransaction ? (pick(3) == 0 ? Step::Rollback : Step::Commit) : Step::Start;
            inTransaction = !inTransaction;
        } else {
            step.sql = kStatements[0];
        }
        step.id = pick(50);
        step.n = pick(30);
        step.span = pick(2);
        step.s = pick(80);
        step.m = pick(5);
        script.push_back(step);
    }
    if (inTransaction) script.push_back(Step{Step::Commit, ""});
    return script;
}

class ChangePathTest : public MemoStepTest<700> {
protected:
    ChangePathTest() : MemoStepTest("change-path") {}
    ~ChangePathTest() override { TKVXDiskTableData::ReadStoredRecordAgain = false; }

    // Edits or deletes the row of the step's ID through a dataset; where the dataset stands
    // afterwards, or the error.
    std::string DataSetStep(const std::string& databaseName, const Step& step) {
        auto t = std::make_unique<TKVXTable>(&owner_);
        t->SetDatabaseName(databaseName);
        t->SetTableName("T");
        std::string out;
        const std::string failure = FailureOf([&] {
            t->Open();
            if (step.byIndex) t->SetIndexName("TN");
            if (!t->Locate("ID", fw::Variant(step.id), 0)) {
                out = "no row";
                return;
            }
            if (step.kind == Step::DataSetEdit) {
                t->Edit();
                t->FieldByName("N")->SetAsInteger(step.n);
                t->FieldByName("S")->SetAsString("d" + std::to_string(step.s));
                t->Post();
                out = "edited";
            } else {
                t->Delete();
                out = "deleted";
            }
            out += " at " + std::string(t->Bof() ? "bof " : "") + (t->Eof() ? "eof " : "") +
                   (t->IsEmpty() ? "empty" : t->FieldByName("ID")->AsString());
        });
        if (t->Active()) t->Close();
        return failure.empty() ? out : "error " + failure;
    }

    std::vector<std::string> Play(const std::vector<Step>& script, bool handedOver, const std::string& name,
                                  FileMode mode) {
        TKVXDiskTableData::ReadStoredRecordAgain = !handedOver;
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
        std::vector<std::string> transcript;
        for (size_t i = 0; i < script.size(); ++i) {
            const Step& step = script[i];
            std::string out;
            switch (step.kind) {
            case Step::Start: out = FailureOf([&] { database->StartTransaction(); }); break;
            case Step::Commit: out = FailureOf([&] { database->Commit(false); }); break;
            case Step::Rollback: out = FailureOf([&] { database->Rollback(); }); break;
            case Step::DataSetEdit:
            case Step::DataSetDelete: out = DataSetStep("mine", step); break;
            case Step::Sql:
                out = step.other ? "other " + std::to_string(other->Ask(static_cast<int32_t>(i)))
                                 : step.sql + "\n" + Run("mine", step, file);
                break;
            }
            transcript.push_back(std::to_string(step.kind) + " " + out);
        }
        transcript.push_back(Run("mine", Step{Step::Sql, "select * from T order by ID"}, file));
        if (other) {
            EXPECT_EQ(other->Finish(), 0);
        }
        database->Close();
        return transcript;
    }
};

TEST_F(ChangePathTest, ChangesWithTheStoredRecordHandedOverGiveWhatReadingItAgainGives) {
    for (const FileMode mode : {FileMode::SingleUser, FileMode::Shared}) {
        for (uint64_t seed : {61u, 62u}) {
            const std::string tag = (mode == FileMode::Shared ? "shared-" : "single-") + std::to_string(seed);
            SCOPED_TRACE(tag);
            const std::vector<Step> script = MakeScript(seed, 400, mode == FileMode::Shared);
            const std::vector<std::string> handed = Play(script, true, "handed-" + tag + ".kvx", mode);
            const std::vector<std::string> again = Play(script, false, "again-" + tag + ".kvx", mode);
            ASSERT_TRUE(dstest::SameTranscripts(handed, again));
            // The script did what it is meant to: rows updated and deleted one and many at a
            // time, a unique key refusing, dataset edits and deletes that left the dataset on a
            // neighbour, and rows left at the end.
            size_t updatedOne = 0, updatedMany = 0, deletedOne = 0, deletedMany = 0, refused = 0, placed = 0;
            for (const std::string& line : handed) {
                const bool update = line.find("\nupdate") != std::string::npos || line.find(" update") != std::string::npos;
                const bool del = line.find(" delete from") != std::string::npos;
                const bool many = line.find("between") != std::string::npos || line.find("N = :n\n") != std::string::npos;
                if (line.find("\nrows 1") != std::string::npos) {
                    if (update && !many) ++updatedOne;
                    if (del && !many) ++deletedOne;
                }
                for (int r = 2; r < 10; ++r) {
                    if (line.find("\nrows " + std::to_string(r)) == std::string::npos) continue;
                    if (update && many) ++updatedMany;
                    if (del && many) ++deletedMany;
                }
                if (line.find("error") != std::string::npos && line.find("unique") != std::string::npos) ++refused;
                if (line.find("deleted at ") != std::string::npos && line.find("empty") == std::string::npos) ++placed;
            }
            EXPECT_GT(updatedOne, 5u);
            EXPECT_GT(updatedMany, 2u);
            EXPECT_GT(deletedOne, 5u);
            EXPECT_GT(deletedMany, 2u);
            EXPECT_GT(refused, 0u);
            EXPECT_GT(placed, 3u);
            EXPECT_GT(handed.back().size(), 100u) << handed.back();
        }
    }
}

} // namespace
