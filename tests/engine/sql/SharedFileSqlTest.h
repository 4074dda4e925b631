#pragma once
// A fixture for statements on a database file opened for several workstations, so that forked
// processes can share it: the file `file_` in a fresh folder, and, once Connect is called, this
// process's connection to it and a TEMP session, which the statements' plans open their cursors
// on.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/sql/plan/KVXPlanTable.h"
#include "engine/sql/statements/KVXSQLData.h"
#include "engine/sql/statements/KVXSQLProcessor.h"
#include "engine/storage/file/KVXDiskEngine.h"
#include "CursorRows.h"
#include "support/ChildProcess.h"
#include "support/TableDefs.h"

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace sqlfixture {

// The rows of a statement run on the context, or one row holding its error; false for an error.
inline bool RunOn(TKVXQueryContext& context, const std::string& text,
                  std::vector<std::vector<std::string>>* rows = nullptr) {
    std::vector<std::vector<std::string>> got;
    bool ok = true;
    try {
        TKVXSQLProcessor processor(&context);
        processor.SetSQL(text);
        got = CursorRows(processor.Execute());
    } catch (const std::exception& e) {
        got = {{std::string("error ") + e.what()}};
        ok = false;
    }
    if (rows) *rows = std::move(got);
    return ok;
}

// An open cursor's shown columns as "name:type:size".
inline std::vector<std::string> ShownColumns(TKVXCursor& cursor) {
    const TKVXFieldDefs& shown = cursor.VisibleFieldDefs ? *cursor.VisibleFieldDefs : *cursor.FieldDefs;
    std::vector<std::string> columns;
    for (int32_t i = 0; i < shown.Count(); ++i)
        columns.push_back(shown.Items(i)->Name + ":" + std::to_string(static_cast<int>(shown.Items(i)->FieldType)) +
                          ":" + std::to_string(shown.Items(i)->Size));
    return columns;
}

// What a statement run on the context gives: a first row of its shown columns when it has a
// result, then its rows; or one row holding "error " and the message.
inline std::vector<std::vector<std::string>> ColumnsAndRows(TKVXQueryContext& context, const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    try {
        TKVXSQLProcessor processor(&context);
        processor.SetSQL(text);
        TKVXCursor* cursor = processor.Execute();
        if (cursor) rows.push_back(ShownColumns(*cursor));
        for (std::vector<std::string>& r : CursorRows(cursor)) rows.push_back(std::move(r));
    } catch (const std::exception& e) {
        rows = {{std::string("error ") + e.what()}};
    }
    return rows;
}

// Whether an outcome (of ColumnsAndRows or RunOn) is an error.
inline bool IsErrorOutcome(const std::vector<std::vector<std::string>>& rows) {
    return rows.size() == 1 && rows[0].size() == 1 && rows[0][0].rfind("error", 0) == 0;
}

// Statements of a second connection of this process on the file (TEMP tables on the given
// session).
class SecondConnection : public TKVXQueryContext, public TKVXPlanContext {
public:
    SecondConnection(const std::string& file, TKVXBaseSession* temp, bool multiUser = true,
                     const std::string& password = "")
        : session_(comptest::Connect(file, multiUser, password)), temp_(temp) {}
    TKVXBaseSession* Session() override { return session_.get(); }
    TKVXPlanContext* PlanContext() override { return this; }
    std::string DatabaseName() override { return "db"; }
    std::unique_ptr<TKVXCursor> NewCursor(const std::string& database, const std::string& table, bool) override {
        auto c = std::make_unique<TKVXLocalCursor>();
        c->Session = database == "TEMP" ? temp_ : session_.get();
        c->TableName = table;
        return c;
    }
    bool TableExists(const std::string& database, const std::string& table, bool) override {
        return (database == "TEMP" ? *temp_ : *session_).TableExists(table);
    }
    TKVXLocalSession& Local() { return *session_; }

private:
    std::unique_ptr<TKVXLocalSession> session_;
    TKVXBaseSession* temp_;
};

class SharedFileSqlTest : public quortest::EngineFolderTest, public TKVXQueryContext, public TKVXPlanContext {
protected:
    explicit SharedFileSqlTest(const char* folder) : quortest::EngineFolderTest(folder) {
        file_ = Path("shared.kvx");
        comptest::MakeDatabase(file_);
    }

    // Opens this process's connection to the shared file, and the TEMP session.
    void Connect() { Connect(file_, true); }
    // The same on `file`, shared with other processes or had by this one alone.
    void Connect(const std::string& file, bool shared) {
        shared_ = comptest::Connect(file, shared);
        temp_ = std::make_unique<TKVXLocalSession>();
        temp_->DatabaseName = "TEMP";
        temp_->SetConnected(true);
    }

    // The rows of the statement, or one row holding its error.
    std::vector<std::vector<std::string>> RowsOrError(const std::string& text) {
        std::vector<std::vector<std::string>> rows;
        RunOn(*this, text, &rows);
        return rows;
    }

    // Table T of unique keys of several kinds: ID integer (the primary key), CODE string(8)
    // (unique, descending), A integer and B string(6) (unique together), G integer (indexed, not
    // unique), and a memo M where `withMemo`.
    void MakeKeyedTable(bool withMemo) {
        auto cursor = NewCursor("db", "T", false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "CODE", kftString, 8);
        quortest::AddField(fields, "A", kftInteger);
        quortest::AddField(fields, "B", kftString, 6);
        quortest::AddField(fields, "G", kftInteger);
        if (withMemo) quortest::AddField(fields, "M", kftMemo);
        TKVXIndexDefs indexes;
        TKVXIndexDef* pk = indexes.Add();
        pk->Name = "PK_T";
        pk->Primary = pk->Unique = 1;
        pk->SetColumns({"ID"}, {"ASC"}, {"CASE"});
        TKVXIndexDef* code = indexes.Add();
        code->Name = "BY_CODE";
        code->Unique = 1;
        code->SetColumns({"CODE"}, {"DESC"}, {"CASE"});
        TKVXIndexDef* pair = indexes.Add();
        pair->Name = "BY_AB";
        pair->Unique = 1;
        pair->SetColumns({"A", "B"}, {"ASC", "ASC"}, {"CASE", "CASE"});
        TKVXIndexDef* group = indexes.Add();
        group->Name = "IX_G";
        group->SetColumns({"G"}, {"ASC"}, {"CASE"});
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    // Sale heads SH: ID (the primary key) and SALEMONTH.
    void MakeSaleHeads() {
        auto cursor = NewCursor("db", "SH", false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "SALEMONTH", kftInteger);
        TKVXIndexDefs indexes;
        TKVXIndexDef* key = indexes.Add();
        key->Name = "PK_SH";
        key->SetColumns({"ID"}, {"ASC"}, {"CASE"});
        key->Unique = true;
        key->Primary = true;
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    // Sale lines SL indexed by HEAD_ID: HEAD_ID, AMOUNT, CODE as first made, or with a note first
    // and the amount last.
    void MakeSaleLines(bool reordered) {
        auto cursor = NewCursor("db", "SL", false);
        TKVXFieldDefs fields;
        if (reordered) quortest::AddField(fields, "NOTE", kftString, 9);
        quortest::AddField(fields, "HEAD_ID", kftInteger);
        if (!reordered) quortest::AddField(fields, "AMOUNT", kftFloat);
        quortest::AddField(fields, "CODE", kftString, 6);
        if (reordered) quortest::AddField(fields, "AMOUNT", kftFloat);
        TKVXIndexDefs indexes;
        TKVXIndexDef* head = indexes.Add();
        head->Name = "IX_SL_HEAD";
        head->SetColumns({"HEAD_ID"}, {"ASC"}, {"CASE"});
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    // Sale codes SC: CODE (the primary key) and LABEL, every third code of C0 .. C39.
    void MakeCodes() {
        auto cursor = NewCursor("db", "SC", false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "CODE", kftString, 6);
        quortest::AddField(fields, "LABEL", kftString, 12);
        TKVXIndexDefs indexes;
        TKVXIndexDef* key = indexes.Add();
        key->Name = "PK_SC";
        key->SetColumns({"CODE"}, {"ASC"}, {"CASE"});
        key->Unique = true;
        key->Primary = true;
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
        for (int32_t c = 0; c < 40; c += 3)
            RowsOrError("insert into SC (CODE, LABEL) values ('C" + std::to_string(c) + "', 'label " +
                        std::to_string(c) + "')");
    }

    // `count` random sale lines: heads 0 .. 59 and codes C0 .. C39 (some of neither table),
    // some of them null.
    template <class Random>
    void AddLines(Random& random, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            const std::string head = random() % 25 == 0 ? "null" : std::to_string(random() % 60);
            const std::string amount = std::to_string(random() % 1000) + ".5";
            const std::string code = random() % 9 == 0 ? "null" : "'C" + std::to_string(random() % 40) + "'";
            RowsOrError("insert into SL (HEAD_ID, AMOUNT, CODE) values (" + head + ", " + amount + ", " + code + ")");
        }
    }

    // The three tables of a stock card: 60 sale heads (ID 0 .. 59, a random month each), the sale
    // lines table, the codes table and `lines` random sale lines, all from `seed`; the generator
    // as they left it, for a test that draws on from there.
    std::mt19937 MakeSaleTables(uint32_t seed, int32_t lines) {
        MakeSaleHeads();
        std::mt19937 random(seed);
        for (int32_t id = 0; id < 60; ++id)
            RowsOrError("insert into SH (ID, SALEMONTH) values (" + std::to_string(id) + ", " +
                        std::to_string(1 + random() % 12) + ")");
        MakeSaleLines(false);
        MakeCodes();
        AddLines(random, lines);
        return random;
    }

    // A round of another process's changes to the stock card's tables (round 1, 2, ...): the
    // lines table dropped and made again (its columns reordered every fourth round) with `lines`
    // random lines from `seed`, some heads' months moved, a code deleted and inserted again.
    void ChangeSaleTables(uint32_t round, uint32_t seed, int32_t lines) {
        std::mt19937 random(seed);
        NewCursor("db", "SL", false)->DeleteTable();
        MakeSaleLines(round % 4 == 0);
        AddLines(random, lines);
        RowsOrError("update SH set SALEMONTH = SALEMONTH + 1 where ID < " + std::to_string(random() % 40));
        RowsOrError("delete from SC where CODE = 'C" + std::to_string(3 * (round % 13)) + "'");
        RowsOrError("insert into SC (CODE, LABEL) values ('C" + std::to_string(3 * (round % 13)) + "', 'again " +
                    std::to_string(round) + "')");
    }

    // Another process on the file: it connects before this process does (two first opens at once
    // may find the file locked), then plays one round of changes, 1, 2, ..., at each NextRound.
    class ChangingProcess {
    public:
        bool Started() const { return started_; }
        // True once the round is played.
        bool NextRound() {
            StartRound();
            return RoundPlayed();
        }
        // The same in two steps, so that this process can run statements while the round plays.
        void StartRound() { toChild_.Send(kGo); }
        bool RoundPlayed() { return toParent_.Receive() == kDone; }
        // Lets the other process end; its exit status.
        int Finish() {
            toChild_.Send(kStop);
            toChild_.CloseWrite();
            return child_->Wait();
        }

    private:
        friend class SharedFileSqlTest;
        static constexpr int32_t kReady = 1, kGo = 2, kDone = 3, kStop = 4;
        quortest::Pipe toChild_, toParent_;
        std::unique_ptr<quortest::ForkedChild> child_;
        bool started_ = false;
    };

    std::unique_ptr<ChangingProcess> StartChangingProcess(const std::function<void(uint32_t)>& round) {
        auto other = std::make_unique<ChangingProcess>();
        ChangingProcess& o = *other;
        o.child_ = std::make_unique<quortest::ForkedChild>([&]() -> int {
            o.toChild_.CloseWrite();
            Connect();
            o.toParent_.Send(ChangingProcess::kReady);
            int32_t step = 0;
            for (uint32_t n = 1; o.toChild_.Receive(step) && step == ChangingProcess::kGo; ++n) {
                round(n);
                o.toParent_.Send(ChangingProcess::kDone);
            }
            return 0;
        });
        o.toParent_.CloseWrite();
        o.started_ = o.toParent_.Receive() == ChangingProcess::kReady;
        return other;
    }

    TKVXBaseSession* Session() override { return shared_.get(); }
    TKVXPlanContext* PlanContext() override { return this; }
    std::string DatabaseName() override { return "db"; }
    std::unique_ptr<TKVXCursor> NewCursor(const std::string& database, const std::string& table, bool) override {
        auto c = std::make_unique<TKVXLocalCursor>();
        c->Session = database == "TEMP" ? temp_.get() : shared_.get();
        c->TableName = table;
        return c;
    }
    bool TableExists(const std::string& database, const std::string& table, bool) override {
        return (database == "TEMP" ? *temp_ : *shared_).TableExists(table);
    }

    // A script played alone on a file each way: before each, `setWay(way)`, then the file
    // `names[way]` made and connected to alone, and `play(file, model, snapshots)` run on it;
    // the two plays must leave the same model and the same file bytes (without the pages' write
    // stamps) in every snapshot, at least `atLeast` of them, the closed file's last.
    template <class Model, class SetWay, class Play>
    void PlayAloneBothWays(const SetWay& setWay, const char* const (&names)[2], const Play& play, size_t atLeast);

    std::string file_;
    std::unique_ptr<TKVXLocalSession> shared_;
    std::unique_ptr<TKVXLocalSession> temp_;
};

// Each page's write stamp blanked in bytes of a file whose pages start at firstPagePos.
inline void BlankPageStamps(std::string& bytes, int64_t firstPagePos, int64_t pageSize) {
    for (int64_t at = firstPagePos + KVXPageHeader::StampOffset; at + 4 <= static_cast<int64_t>(bytes.size());
         at += pageSize)
        bytes.replace(static_cast<size_t>(at), 4, 4, '\0');
}

// Each of the snapshots of a file (its bytes taken at several moments) with its pages' write
// stamps blanked, the pages placed as the closed file places them.
inline void BlankPageStamps(const std::string& file, std::vector<std::string>& snapshots) {
    TKVXDiskPageManager pm;
    bool multiUser = false, repair = false, readOnly = true;
    pm.OpenDatabaseFile(file, TKVXPassword(), multiUser, false, repair, readOnly);
    for (std::string& bytes : snapshots) BlankPageStamps(bytes, pm.FirstPagePos, pm.PageSize);
}

// Two plays' snapshots of their files, taken at the same moments (at least `atLeast` of them),
// equal one by one.
inline void ExpectSameSnapshots(const std::vector<std::string>& a, const std::vector<std::string>& b, size_t atLeast) {
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(a.size(), atLeast);
    for (size_t i = 0; i < a.size(); ++i) ASSERT_TRUE(a[i] == b[i]) << "the files differ at snapshot " << i;
}

// A closed file's bytes with each page's write stamp blanked: stamps count a page's writes from
// wherever the page's buffer started, which two plays of the same statements in one process
// need not share, so two files written alike compare equal only without them.
inline std::string FileBytesWithoutStamps(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> bytes{std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}};
    BlankPageStamps(file, bytes);
    return std::move(bytes.front());
}


template <class Model, class SetWay, class Play>
void SharedFileSqlTest::PlayAloneBothWays(const SetWay& setWay, const char* const (&names)[2], const Play& play,
                                          size_t atLeast) {
    std::vector<std::string> snapshots[2];
    Model models[2];
    for (int way = 0; way < 2; ++way) {
        setWay(way);
        const std::string file = Path(names[way]);
        comptest::MakeDatabase(file);
        Connect(file, false);
        ASSERT_NO_FATAL_FAILURE(play(file, models[way], snapshots[way])) << "way " << way;
        shared_.reset();
        snapshots[way].push_back(FileBytesWithoutStamps(file));
        // The stamps blanked in every snapshot as in the closed file.
        BlankPageStamps(file, snapshots[way]);
    }
    EXPECT_EQ(models[0], models[1]);
    ExpectSameSnapshots(snapshots[0], snapshots[1], atLeast);
}

} // namespace sqlfixture
