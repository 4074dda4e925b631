// Unique keys between two sessions of one process: session A keeps its cursor open through a
// transaction that writes a key twice (a second insert of the key, or an update of another of its
// rows to the key; or deletes the key's row before inserting the key again), while session B,
// between the two writes, reads the table, walks an index, inserts, deletes or commits a
// transaction of its own on it. A must meet the same outcome, error text included, that it meets
// with B idle: the second write of a key is refused, nulls counting as equal keys. At the end every unique index walked in order must hold the rows a look at every
// row finds, no two rows may share a unique key, and no two rows the same counted ID. Played
// through the local cursor (as the datasets drive it) and the direct table cursor, on a file
// opened for one user and on one opened for several.
#include "../ComponentsTestSupport.h"

#include "engine/storage/disktable/KVXDiskEngineTableAccess.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <vector>

using namespace comptest;

namespace {

// Table T: ID counted by the table; U under the unique index UQ1; V, W under the unique index UQ2.
enum class Api { Local, Access };
enum class Key { U, VW };
enum class Between { Idle, Read, WalkIndex, Insert, Delete, CommitOwn };
enum class Change { Insert, Update, Delete };

using Value = std::optional<int32_t>;
struct Row {
    Value id, u, v, w;
};

const char* const kBetweenNames[] = {"idle", "read", "walk-index", "insert", "delete", "commit-own"};

// One session and its cursor on T, through either API; results as text ("ok" or the error).
class Side {
public:
    Side(Api api, const std::string& file, bool multiUser) : api_(api) {
        if (api == Api::Local) {
            auto session = Connect(file, multiUser);
            cursor_ = std::make_unique<TKVXLocalCursor>();
            session_ = std::move(session);
        } else {
            auto session = std::make_unique<TKVXTableAccessSession>(file, multiUser);
            session->Connect();
            cursor_ = std::make_unique<TKVXTableAccessCursor>(*session, "T");
            session_ = std::move(session);
        }
        cursor_->Session = session_.get();
        cursor_->TableName = "T";
    }
    ~Side() {
        Close();
        cursor_.reset();
    }

    TKVXBaseSession& Session() { return *session_; }
    TKVXCursor& Cursor() { return *cursor_; }

    void Open(const std::string& index = {}) {
        EnsureOpen();
        cursor_->SetIndexName(index);
        cursor_->First();
    }
    void EnsureOpen() {
        if (!open_) {
            cursor_->OpenTable(nullptr, nullptr, nullptr);
            if (api_ == Api::Local) {
                cursor_->CurrentRecord = cursor_->NewRecordBuffer();
                cursor_->OldRecord = cursor_->NewRecordBuffer();
            }
            open_ = true;
        }
    }
    void Close() {
        if (!open_) return;
        if (api_ == Api::Local) {
            cursor_->FreeRecordBuffer(cursor_->CurrentRecord);
            cursor_->FreeRecordBuffer(cursor_->OldRecord);
        }
        cursor_->CloseTable();
        open_ = false;
    }

    std::vector<Row> Walk(const std::string& index = {}) {
        Open(index);
        std::vector<Row> rows;
        while (cursor_->GetRecord(krmNext) == krrFound) rows.push_back(Current());
        return rows;
    }
    std::string Insert(const Row& row) {
        EnsureOpen();
        return Outcome([&] {
            cursor_->BeginInsert();
            if (api_ == Api::Local) cursor_->InitRecordBuffer(cursor_->CurrentRecord, true);
            Fill(row);
            cursor_->Post(true);
        });
    }
    // Stands on the row of that ID.
    bool Seek(int32_t id) {
        Open();
        bool found = false;
        while (!found && cursor_->GetRecord(krmNext) == krrFound) found = Current().id == id;
        return found;
    }
    // Puts the row of that ID into edit, as a dataset does.
    std::string Edit(int32_t id) {
        if (!Seek(id)) return "no row";
        return Outcome([&] {
            if (api_ == Api::Local)
                std::memcpy(cursor_->OldRecord, cursor_->CurrentRecord, static_cast<size_t>(cursor_->RecordBufferSize));
            cursor_->Edit();
        });
    }
    // Gives the row in edit the values of `row`.
    std::string Post(const Row& row) {
        return Outcome([&] {
            Fill(row);
            cursor_->Post(false);
        });
    }
    std::string DeleteCurrent() {
        return Outcome([&] { cursor_->Delete(); });
    }
    std::string DeleteFirst() {
        Open();
        if (cursor_->GetRecord(krmNext) != krrFound) return "no row";
        return Outcome([&] { cursor_->Delete(); });
    }

private:
    Row Current() {
        return {Get("ID"), Get("U"), Get("V"), Get("W")};
    }
    Value Get(const char* field) {
        TKVXVariant value;
        cursor_->GetFieldValue(value, cursor_->FieldDefs->IndexOf(field), true);
        if (value.IsNull()) return std::nullopt;
        return value.VariantAsInteger();
    }
    void Set(const char* field, Value v) {
        TKVXVariant value;
        if (v) value.SetAsInteger(*v);
        cursor_->SetFieldValue(value, cursor_->FieldDefs->IndexOf(field), nullptr, true);
    }
    void Fill(const Row& row) {
        Set("U", row.u);
        Set("V", row.v);
        Set("W", row.w);
    }
    // The local cursor reports through its result, the direct cursor raises.
    std::string Outcome(const std::function<void()>& body) {
        cursor_->LastResult = kcrOk;
        cursor_->ResultMessage.clear();
        try {
            body();
        } catch (const std::exception& e) {
            return std::string("error: ") + e.what();
        }
        if (cursor_->LastResult == kcrOk) return "ok";
        return "result " + std::to_string(cursor_->LastResult) + ": " + cursor_->ResultMessage;
    }

    Api api_;
    std::unique_ptr<TKVXBaseSession> session_;
    std::unique_ptr<TKVXCursor> cursor_;
    bool open_ = false;
};

void MakeTable(Api api, const std::string& file) {
    {
        TKVXLocalSession maker;
        maker.DatabaseFileName = file;
        maker.MaxConnections = 10;
        maker.CreateDatabase();
    }
    Side side(api, file, false);
    TKVXFieldDefs fields;
    quortest::AddField(fields, "ID", kftAutoIncInteger);
    for (const char* name : {"U", "V", "W"}) quortest::AddField(fields, name, kftInteger);
    TKVXIndexDefs indexes;
    TKVXConstraintDefs constraints;
    auto unique = [&](const char* name, const std::vector<std::string>& columns) {
        TKVXIndexDef* index = indexes.Add();
        index->Name = name;
        index->Unique = 1;
        index->SetColumns(columns, std::vector<std::string>(columns.size()), std::vector<std::string>(columns.size()));
        TKVXConstraintDefUnique* constraint = constraints.AddUnique();
        constraint->Name = std::string("C_Unique$") + name;
        constraint->TargetName = name;
        for (const std::string& column : columns) constraint->Columns.push_back({column, 0});
    };
    unique("UQ1", {"U"});
    unique("UQ2", {"V", "W"});
    side.Cursor().CreateTable(&fields, &indexes, &constraints);
}

struct Case {
    Api api;
    bool multiUser;
    Key key;
    Row written; // the key written twice (the other index's columns are filled apart)
    Change change;
    bool seeded; // committed rows in T before A's transaction
};

std::string CaseName(const Case& c, Between between) {
    auto text = [](Value v) { return v ? std::to_string(*v) : std::string("null"); };
    return std::string(c.api == Api::Local ? "local" : "direct") + (c.multiUser ? " shared" : " single") +
           (c.key == Key::U ? " U=" + text(c.written.u) : " VW=" + text(c.written.v) + "," + text(c.written.w)) +
           (c.change == Change::Insert ? " insert" : c.change == Change::Update ? " update" : " delete") +
           (c.seeded ? " seeded" : " empty") + " B " + kBetweenNames[static_cast<int>(between)];
}

// A row of keys no other row has, numbered n; the key columns of the case taken from `key`.
Row Fresh(int32_t n, const Case& c, const Row* key = nullptr) {
    Row row{std::nullopt, 1000 + n, 1000 + n, n};
    if (key && c.key == Key::U) row.u = key->u;
    if (key && c.key == Key::VW) row = {std::nullopt, row.u, key->v, key->w};
    return row;
}

struct Played {
    std::vector<std::string> transcript;
    std::vector<std::string> problems;
};

Played Play(const std::string& file, const Case& c, Between between) {
    Played out;
    MakeTable(c.api, file);
    Side a(c.api, file, c.multiUser), b(c.api, file, c.multiUser);
    int32_t n = 0;
    a.Open();
    if (c.seeded)
        for (int i = 0; i < 3; ++i) out.transcript.push_back("seed " + a.Insert(Fresh(++n, c)));
    a.Session().StartTransaction();
    out.transcript.push_back("first " + a.Insert(Fresh(++n, c, &c.written)));
    // A row to be deleted is stood on while B acts, as a dataset's current row is.
    if (c.change == Change::Delete) out.transcript.push_back(a.Seek(*a.Walk().back().id) ? "seek ok" : "seek none");
    // An update's row is in edit while B acts, as a dataset's row in edit is.
    if (c.change == Change::Update) {
        out.transcript.push_back("other " + a.Insert(Fresh(++n, c)));
        out.transcript.push_back("edit " + a.Edit(*a.Walk().back().id));
    }
    // B's own outcomes depend on the locks of the file's mode; only what A meets is compared.
    try {
        switch (between) {
        case Between::Idle: break;
        case Between::Read: b.Walk(); break;
        case Between::WalkIndex: b.Walk(c.key == Key::U ? "UQ1" : "UQ2"); break;
        case Between::Insert: b.Insert(Fresh(500, c)); break;
        case Between::Delete: b.DeleteFirst(); break;
        case Between::CommitOwn:
            b.Session().StartTransaction();
            b.Insert(Fresh(600, c));
            b.Session().Commit(false);
            break;
        }
    } catch (const std::exception&) {
    }
    if (c.change == Change::Update) {
        out.transcript.push_back("again " + a.Post(Fresh(++n, c, &c.written)));
    } else {
        if (c.change == Change::Delete) out.transcript.push_back("gone " + a.DeleteCurrent());
        out.transcript.push_back("again " + a.Insert(Fresh(++n, c, &c.written)));
    }
    out.transcript.push_back("after " + a.Insert(Fresh(++n, c)));
    a.Session().Commit(false);
    a.Close();
    b.Close();

    Side check(c.api, file, c.multiUser);
    const std::vector<Row> all = check.Walk();
    std::set<int32_t> ids;
    for (const Row& row : all)
        if (!row.id || !ids.insert(*row.id).second) out.problems.push_back("counted ID missing or given twice");
    for (const auto& [index, columns] : std::vector<std::pair<std::string, int>>{{"UQ1", 1}, {"UQ2", 2}}) {
        auto keyOf = [&](const Row& row) {
            return columns == 1 ? std::vector<Value>{row.u} : std::vector<Value>{row.v, row.w};
        };
        std::vector<std::pair<std::vector<Value>, Value>> scanned, walked;
        for (const Row& row : all) scanned.emplace_back(keyOf(row), row.id);
        for (const Row& row : check.Walk(index)) walked.emplace_back(keyOf(row), row.id);
        std::vector<std::pair<std::vector<Value>, Value>> sorted = walked;
        std::sort(scanned.begin(), scanned.end());
        std::sort(sorted.begin(), sorted.end());
        if (sorted != scanned) out.problems.push_back(index + ": the walk finds other rows than the scan");
        for (size_t i = 1; i < walked.size(); ++i) {
            // Index order: column by column, null before every value (as an empty optional sorts).
            if (walked[i].first < walked[i - 1].first)
                out.problems.push_back(index + ": the walk is out of key order");
            if (walked[i].first == walked[i - 1].first) out.problems.push_back(index + ": a key held twice");
        }
    }
    return out;
}

class UniqueBetweenSessionsTest : public ComponentsTest {
protected:
    UniqueBetweenSessionsTest() : ComponentsTest("unique-sessions") {}
};

TEST_F(UniqueBetweenSessionsTest, AnotherSessionBetweenTwoWritesOfAKeyChangesNothingOfTheirOutcome) {
    const std::vector<std::pair<Key, Row>> keys = {
        {Key::U, {std::nullopt, std::nullopt, 0, 0}},
        {Key::U, {std::nullopt, 7, 0, 0}},
        {Key::VW, {std::nullopt, 0, std::nullopt, std::nullopt}},
        {Key::VW, {std::nullopt, 0, 5, std::nullopt}},
        {Key::VW, {std::nullopt, 0, 5, 6}},
    };
    int32_t file = 0;
    for (Api api : {Api::Local, Api::Access})
        for (bool multiUser : {false, true})
            for (const auto& [key, written] : keys)
                for (Change change : {Change::Insert, Change::Update, Change::Delete})
                    for (bool seeded : {false, true}) {
                        const Case c{api, multiUser, key, written, change, seeded};
                        const Played alone = Play(Path("f" + std::to_string(++file) + ".kvx"), c, Between::Idle);
                        SCOPED_TRACE(CaseName(c, Between::Idle));
                        ASSERT_EQ(alone.transcript.size(), (seeded ? 3u : 0u) + (change == Change::Insert ? 3u : 5u));
                        // With B idle: the key's second write is refused by its unique constraint
                        // (unless the first row went), the writes around it are made.
                        for (const std::string& line : alone.transcript) {
                            if (line.rfind("again ", 0) == 0 && change != Change::Delete)
                                EXPECT_NE(line.find("Duplicate found"), std::string::npos) << line;
                            else
                                EXPECT_EQ(line.substr(line.find(' ') + 1), "ok") << line;
                        }
                        EXPECT_EQ(alone.problems, std::vector<std::string>{});
                        for (Between between : {Between::Read, Between::WalkIndex, Between::Insert, Between::Delete,
                                                Between::CommitOwn}) {
                            SCOPED_TRACE(CaseName(c, between));
                            const Played met = Play(Path("f" + std::to_string(++file) + ".kvx"), c, between);
                            EXPECT_EQ(met.transcript, alone.transcript);
                            EXPECT_EQ(met.problems, std::vector<std::string>{});
                        }
                    }
}

// A session's own uncommitted row found by its key after another session read the table: the
// search must not count the rows of the other session's view.
TEST_F(UniqueBetweenSessionsTest, OwnRowFoundByKeyAfterAnotherSessionsRead) {
    for (bool multiUser : {false, true}) {
        SCOPED_TRACE(multiUser ? "shared" : "single");
        const std::string file = Path(multiUser ? "find-shared.kvx" : "find-single.kvx");
        MakeTable(Api::Access, file);
        TKVXTableAccessSession a(file, multiUser), b(file, multiUser);
        a.Connect();
        b.Connect();
        TKVXTableAccessCursor mine(a, "T"), finder(a, "T"), theirs(b, "T");
        mine.OpenTable();
        finder.OpenTable();
        finder.SetIndexName("UQ1");
        theirs.OpenTable();
        a.StartTransaction();
        TKVXVariant one;
        one.SetAsInteger(1);
        mine.BeginInsert();
        mine.SetValue("U", one);
        mine.Post(true);
        theirs.First();
        EXPECT_FALSE(theirs.Next()) << "the row is not committed";
        EXPECT_TRUE(finder.FindIndexKey({one}));
        a.Commit(false);
    }
}

} // namespace
