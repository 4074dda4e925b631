// A point look-up of a read-only cursor (a SELECT's) leaves the index no note of the entry it
// found for a removal, against the look-up that notes it for any cursor
// (TKVXTableData::ReadOnlyLookUpsNoteFound):
// - on a file for one workstation, a random script of SELECTs by either unique key (keys present,
//   absent, below and past every key, at the edges of the leaves, NULL), each followed now and then
//   by a removal or a change of the key of the row it found through a statement that finds the row
//   without the index (the one that takes a note, where there is one), DELETEs and UPDATEs by key,
//   inserts, and transactions that commit or roll back, gives the same outcome of every statement,
//   the rows of a plain model and a file of the same bytes both ways;
// - on a file shared with another process that adds, changes and removes rows and drops and
//   makes the table again between rounds, reads and such removals give the same rows both ways.
#include "KeyLookupOracleTest.h"
#include "engine/components/ComponentsTestSupport.h"
#include "engine/storage/index/KVXBTreeIndex.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "../SharedFileSqlTest.h"
#include "support/TableDefs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

// ID -> V; CODE is 'c' and the ID, TAG three times the ID and one.
using Model = std::map<int32_t, int32_t>;

std::string Str(int64_t n) { return std::to_string(n); }

class ReadOnlyLookupNoteTest : public sqlfixture::SharedFileSqlTest {
protected:
    ReadOnlyLookupNoteTest() : SharedFileSqlTest("sqlreadonlynote") {}
    ~ReadOnlyLookupNoteTest() override { TKVXTableData::ReadOnlyLookUpsNoteFound = false; }

    // T: ID (primary key), CODE (unique), TAG (no index: a statement by it walks the records).
    void CreateTable() {
        auto cursor = NewCursor("db", "T", false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "CODE", kftString, 12);
        quortest::AddField(fields, "TAG", kftInteger);
        quortest::AddField(fields, "V", kftInteger);
        TKVXIndexDefs indexes;
        TKVXIndexDef* pk = indexes.Add();
        pk->Name = "PK_T";
        pk->Primary = pk->Unique = 1;
        pk->SetColumns({"ID"}, {"ASC"}, {"CASE"});
        TKVXIndexDef* code = indexes.Add();
        code->Name = "UX_T_CODE";
        code->Unique = 1;
        code->SetColumns({"CODE"}, {"ASC"}, {"CASE"});
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    static std::string Insert(int32_t id, int32_t v) {
        return "insert into T (ID, CODE, TAG, V) values (" + Str(id) + ", 'c" + Str(id) + "', " + Str(3 * id + 1) +
               ", " + Str(v) + ")";
    }

    // The statement's outcome, noted in the log.
    void Run(const std::string& sql, std::vector<std::string>& log) {
        std::vector<Row> rows;
        sqlfixture::RunOn(*this, sql, &rows);
        std::string line = sql + " ->";
        for (const Row& row : rows)
            for (const std::string& cell : row) line += " " + cell;
        log.push_back(line);
    }

    // The rows against the model, in key order and by the second key.
    void CheckAgainst(const Model& model) {
        std::vector<Row> rows;
        ASSERT_TRUE(sqlfixture::RunOn(*this, "select ID, CODE, TAG, V from T order by ID", &rows));
        std::vector<Row> want;
        for (const auto& [id, v] : model) want.push_back({Str(id), "c" + Str(id), Str(3 * id + 1), Str(v)});
        ASSERT_EQ(rows, want);
    }

    // One play of the script on `file`: the log of every statement's outcome and the model it
    // leaves.
    void Play(const std::string& file, std::vector<std::string>& log, Model& model) {
        Connect(file, false);
        CreateTable();
        std::mt19937 random(4711);
        shared_->StartTransaction();
        for (int32_t id = 0; id < 3000; id += 2) {
            model[id] = id % 41;
            ASSERT_TRUE(sqlfixture::RunOn(*this, Insert(id, id % 41)));
        }
        shared_->Commit(false);
        bool transaction = false;
        Model kept;
        for (int32_t step = 0; step < 2500; ++step) {
            if (!transaction && random() % 15 == 0) {
                shared_->StartTransaction();
                kept = model;
                transaction = true;
            } else if (transaction && random() % 10 == 0) {
                if (random() % 3 == 0) {
                    shared_->Rollback();
                    model = kept;
                } else {
                    shared_->Commit(false);
                }
                transaction = false;
            }
            // Keys present and absent, below and past every key; now and then one at a leaf's
            // edge (the first or the last of the model), or NULL.
            int32_t id = static_cast<int32_t>(random() % 3200) - 100;
            if (random() % 10 == 0 && !model.empty()) id = random() % 2 ? model.begin()->first : model.rbegin()->first;
            const auto at = model.find(id);
            const std::string key = Str(id);
            switch (random() % 10) {
            case 0:
                Run("select ID, V from T where ID = null", log);
                break;
            case 1:
                Run("select ID, TAG, V from T where CODE = 'c" + key + "'", log);
                break;
            case 2:
                Run("delete from T where ID = " + key, log);
                if (at != model.end()) model.erase(at);
                break;
            case 3:
                Run("update T set V = V + 1 where ID = " + key, log);
                if (at != model.end()) ++at->second;
                break;
            case 4:
                if (at == model.end()) {
                    Run(Insert(id, 7), log);
                    model[id] = 7;
                }
                break;
            default: {
                // A SELECT's look-up, then now and then the row's removal or the change of its key
                // by a statement that finds the row by walking the records.
                Run("select ID, CODE, V from T where ID = " + key, log);
                const std::string tag = Str(3 * static_cast<int64_t>(id) + 1);
                const uint32_t then = random() % 3;
                if (then == 0) {
                    Run("delete from T where TAG = " + tag, log);
                    if (at != model.end()) model.erase(at);
                } else if (then == 1 && at != model.end()) {
                    // The new key is free (every key of the model is below 3200), and its code and
                    // tag follow it.
                    const int32_t moved = id + 100000;
                    Run("update T set ID = " + Str(moved) + ", CODE = 'c" + Str(moved) + "', TAG = " +
                            Str(3 * static_cast<int64_t>(moved) + 1) + " where TAG = " + tag,
                        log);
                    const int32_t v = at->second;
                    model.erase(at);
                    model[moved] = v;
                }
                break;
            }
            }
            if (step % 250 == 0) {
                ASSERT_NO_FATAL_FAILURE(CheckAgainst(model)) << "step " << step;
            }
        }
        if (transaction) shared_->Commit(false);
        ASSERT_NO_FATAL_FAILURE(CheckAgainst(model));
        shared_.reset();
    }
};

TEST_F(ReadOnlyLookupNoteTest, ScriptAloneOnTheFileGivesTheSameOutcomesRowsAndFileBothWays) {
    std::vector<std::string> logs[2];
    Model models[2];
    std::string bytes[2];
    int64_t whereFound[2] = {}, unnoted[2] = {};
    for (int way = 0; way < 2; ++way) {
        TKVXTableData::ReadOnlyLookUpsNoteFound = way == 1;
        const std::string file = Path(way == 0 ? "unnoted.kvx" : "noted.kvx");
        comptest::MakeDatabase(file);
        const int64_t before = TKVXBTreeRecordIndex::DeletesWhereFound;
        const int64_t unnotedBefore = TKVXBTreeRecordIndex::LookUpsUnnoted;
        ASSERT_NO_FATAL_FAILURE(Play(file, logs[way], models[way])) << "way " << way;
        whereFound[way] = TKVXBTreeRecordIndex::DeletesWhereFound - before;
        unnoted[way] = TKVXBTreeRecordIndex::LookUpsUnnoted - unnotedBefore;
        bytes[way] = sqlfixture::FileBytesWithoutStamps(file);
    }
    TKVXTableData::ReadOnlyLookUpsNoteFound = false;
    ASSERT_EQ(logs[0].size(), logs[1].size());
    for (size_t i = 0; i < logs[0].size(); ++i) ASSERT_EQ(logs[0][i], logs[1][i]) << "statement " << i;
    EXPECT_EQ(models[0], models[1]);
    // The SELECTs' look-ups noted nothing the new way; a DELETE by key still removes the entry
    // where its own look-up found it, either way.
    EXPECT_GT(unnoted[0], 500);
    EXPECT_EQ(unnoted[1], 0);
    EXPECT_GT(whereFound[0], 50);
    EXPECT_EQ(whereFound[0], whereFound[1]);
    ASSERT_FALSE(bytes[0].empty());
    EXPECT_TRUE(bytes[0] == bytes[1]) << "the files differ: the trees took other shapes";
}

// The shared-file rounds of the key look-up oracles, with the removals through the records of
// rows a SELECT has just found among this session's own changes.
class SharedReadOnlyLookupNoteTest : public keylookups::KeyLookupOracleTest {
protected:
    SharedReadOnlyLookupNoteTest() : KeyLookupOracleTest("sqlreadonlynoteshared", {"RN", 29, 3, 1}) {}
    ~SharedReadOnlyLookupNoteTest() override { TKVXTableData::ReadOnlyLookUpsNoteFound = false; }

    void UseOldWay(bool old) override { TKVXTableData::ReadOnlyLookUpsNoteFound = old; }

    std::string RandomRead(std::mt19937& random) override {
        const std::string id = Str(static_cast<int32_t>(random() % 7000) - 10);
        switch (random() % 4) {
        case 0: return "select ID, CODE, V from RN where ID = " + id;
        case 1: return "select ID, V from RN where CODE = 'c" + id + "'";
        case 2: return "select ID, V from RN where ID = null";
        default: return "select count(*) from RN where ID = " + id + " and V >= 0";
        }
    }

    void OwnChange(std::mt19937& random, int32_t round, int32_t k) override {
        const std::string id = Str(random() % 3000);
        // Either way for the look-up and the removal through the records that follows it.
        UseOldWay(random() % 2 == 0);
        RowsOrError("select ID, V from RN where ID = " + id);
        if (random() % 2 == 0)
            RowsOrError("delete from RN where V >= 0 and ID + 0 = " + id);
        else
            RowsOrError("update RN set ID = ID + 50000, CODE = 'm" + id + "' where V >= 0 and ID + 0 = " + id);
        UseOldWay(false);
        BothWays("select ID, CODE, V from RN where ID = " + id, round);
        BothWays("select ID, CODE, V from RN where ID = " + Str(50000 + std::stoi(id)), round);
        BothWays("select count(*) from RN where ID >= 0", round);
        (void)k;
    }
};

TEST_F(SharedReadOnlyLookupNoteTest, RoundsBesideAnotherProcessGiveTheSameRowsBothWays) {
    int64_t rowsSeen = 0;
    ASSERT_NO_FATAL_FAILURE(PlayRounds(24680, rowsSeen));
    EXPECT_GT(rowsSeen, 60) << "the statements should give rows to compare";
}

} // namespace
