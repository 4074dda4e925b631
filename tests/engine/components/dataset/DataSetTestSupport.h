#pragma once
// Fixtures for the dataset and table tests: the components started, a database file in a private
// folder with a database component "d_test" on it, and helpers that build tables through the
// table component.
#include "../ComponentsTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/components/table/KVXTable.h"
#include "platform/fw/DataSource.h"
#include "platform/fw/Fields.h"
#include "support/ChildProcess.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dstest {

// Two plays of one script (a changed path and the unchanged one) gave the same transcript, line
// for line; the first line that differs is named.
inline ::testing::AssertionResult SameTranscripts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            return ::testing::AssertionFailure() << "line " << i << " differs:\n  " << a[i] << "\n  " << b[i];
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "transcripts of " << a.size() << " and " << b.size() << " lines";
    return ::testing::AssertionSuccess();
}

// Of a transcript's SELECT lines, how many read rows and how many ended in an error: what shows
// that a script did what it is meant to.
struct SelectOutcomes {
    size_t rows = 0;
    size_t errors = 0;
};
inline SelectOutcomes CountSelectOutcomes(const std::vector<std::string>& transcript) {
    SelectOutcomes seen;
    for (const std::string& line : transcript) {
        if (line.rfind("select", 0) != 0) continue;
        if (line.find("|\n") != std::string::npos) ++seen.rows;
        if (line.find("\nerror ") != std::string::npos) ++seen.errors;
    }
    return seen;
}

// One way of reading a value, as text; an error shows as "!" and its message.
template <typename Read>
std::string TryRead(Read read) {
    try {
        return read();
    } catch (const std::exception& e) {
        return std::string("!") + e.what();
    }
}

// How a test opens a database file: for several workstations, for one, or exclusively.
enum class FileMode { Shared, SingleUser, Exclusive };

// The current row of q: each field's text ("NULL" for null) followed by "|".
inline std::string RowText(TKVXQuery& q) {
    std::string out;
    for (int i = 0; i < q.FieldCount(); ++i) {
        fw::TField* f = q.Fields()[i];
        out += (f->IsNull() ? std::string("NULL") : f->AsString()) + "|";
    }
    return out;
}

// Fields of the caller's own, one per definition of the query's statement as it stands.
inline void CreateDefinedFields(TKVXQuery& q) {
    q.FieldDefs().Update();
    for (int k = 0; k < q.FieldDefs().Count(); ++k) q.FieldDefs()[k]->CreateField(&q);
}

// A calculated text field CALC of `size` characters among the query's own fields.
inline void AddCalcField(TKVXQuery& q, int size) {
    auto* calc = new fw::TStringField(&q);
    calc->SetFieldName("CALC");
    calc->SetFieldKind(fw::fkCalculated);
    calc->SetSize(size);
    calc->SetDataSet(&q);
}

class DataSetTest : public comptest::ComponentsTest {
protected:
    explicit DataSetTest(const std::string& prefix) : comptest::ComponentsTest(prefix) {
        file_ = Path("data.kvx");
        comptest::MakeDatabase(file_);
        database_ = std::make_unique<TKVXDatabase>(&owner_);
        database_->SetName("Database1");
        database_->SetDatabaseName("d_test");
        database_->SetDatabaseFileName(file_);
        database_->SilentMode = true;
    }

    // A closed table component of "d_test".
    std::unique_ptr<TKVXTable> Table(const std::string& name) {
        auto table = std::make_unique<TKVXTable>(&owner_);
        table->SetDatabaseName("d_test");
        table->SetTableName(name);
        return table;
    }

    // A statement without result on database component `databaseName`; its error as text ("" when
    // it ran).
    std::string Exec(const std::string& databaseName, const std::string& sql,
                     const std::function<void(TKVXQuery&)>& params = nullptr) {
        TKVXQuery q(&owner_);
        q.SetDatabaseName(databaseName);
        q.SetSQLText(sql);
        if (params) params(q);
        try {
            q.ExecSQL();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    // An open database component `name` on `file`, opened for several workstations.
    std::unique_ptr<TKVXDatabase> OpenDatabase(const std::string& file, const std::string& name) {
        auto database = std::make_unique<TKVXDatabase>(&owner_);
        database->SetDatabaseName(name);
        database->SetDatabaseFileName(file);
        database->MultiUser = true;
        database->SilentMode = true;
        database->Open();
        return database;
    }

    // A database component `name` on `file` opened as the mode says.
    std::unique_ptr<TKVXDatabase> OpenAs(const std::string& file, const std::string& name, FileMode mode) {
        if (mode == FileMode::Shared) return OpenDatabase(file, name);
        auto database = std::make_unique<TKVXDatabase>(&owner_);
        database->SetDatabaseName(name);
        database->SetDatabaseFileName(file);
        database->MultiUser = mode == FileMode::Exclusive;
        database->Exclusive = mode == FileMode::Exclusive;
        database->SilentMode = true;
        database->Open();
        return database;
    }

    // Another workstation: a forked process that opens database component "other" on a file
    // before this process opens it (two first opens at once may find it locked), then answers
    // each number it is sent with what its step gives for it.
    class OtherWorkstation {
    public:
        // False when the other process could not open the file.
        bool Started() const { return started_; }
        // What the step gave for n.
        int32_t Ask(int32_t n) {
            toChild_.Send(n);
            return toParent_.Receive();
        }
        // Lets the other process end; its exit status.
        int Finish() {
            toChild_.CloseWrite();
            return child_->Wait();
        }

    private:
        friend class DataSetTest;
        quortest::Pipe toChild_, toParent_;
        std::unique_ptr<quortest::ForkedChild> child_;
        bool started_ = false;
    };

    std::unique_ptr<OtherWorkstation> StartOtherWorkstation(const std::string& file,
                                                            const std::function<int32_t(int32_t)>& step) {
        auto other = std::make_unique<OtherWorkstation>();
        OtherWorkstation& o = *other;
        o.child_ = std::make_unique<quortest::ForkedChild>([&]() -> int {
            o.toChild_.CloseWrite();
            auto database = OpenDatabase(file, "other");
            o.toParent_.Send(0);
            int32_t n = 0;
            while (o.toChild_.Receive(n)) o.toParent_.Send(step(n));
            database->Close();
            return 0;
        });
        o.toParent_.CloseWrite();
        o.started_ = o.toParent_.Receive() == 0;
        return other;
    }

    // Another workstation on `file` that runs `changes[n]` when asked for n (1 when it fails).
    std::unique_ptr<OtherWorkstation> StartChanging(const std::string& file, const std::vector<std::string>& changes) {
        return StartOtherWorkstation(file, [this, &changes](int32_t n) -> int32_t {
            return Exec("other", changes[static_cast<size_t>(n)]).empty() ? 0 : 1;
        });
    }

    // Rows and errors among the transcripts a played test saw (an error's starts with "error").
    struct Seen {
        size_t rows = 0, errors = 0;
    };

    // Plays `texts`, `runs` times over, through `each(sql, turn)` (which runs the ways under test,
    // compares them and gives back the transcript of the way under test) before each of the
    // `changes` that `other` makes one by one, and once after the last; counts what it saw.
    template <class Each>
    static Seen PlayBetweenChanges(OtherWorkstation& other, const std::vector<std::string>& changes,
                                   const std::vector<std::string>& texts, int runs, Each each) {
        Seen seen;
        for (size_t turn = 0; turn <= changes.size(); ++turn) {
            for (int run = 0; run < runs; ++run)
                for (const std::string& sql : texts) {
                    const std::string now = each(sql, turn);
                    seen.rows += static_cast<size_t>(std::count(now.begin(), now.end(), '\n'));
                    seen.errors += now.rfind("error", 0) == 0 ? 1 : 0;
                }
            if (turn < changes.size()) {
                EXPECT_EQ(other.Ask(static_cast<int32_t>(turn)), 0) << changes[turn];
            }
        }
        return seen;
    }

    // Table T (I integer, S varchar(10), F float) made on `file` with a unique index TI on I and
    // `rows` rows: I from 0, S "s" and I mod 7, F I mod 11 and a half.
    void MakeKeyedTableT(const std::string& file, int32_t rows) {
        auto setup = OpenDatabase(file, "setup");
        ASSERT_EQ(Exec("setup", "create table T (I integer, S varchar(10), F float)"), "");
        ASSERT_EQ(Exec("setup", "create unique index TI on T (I)"), "");
        for (int32_t i = 0; i < rows; ++i)
            ASSERT_EQ(Exec("setup", "insert into T (I, S, F) values (" + std::to_string(i) + ", 's" +
                                        std::to_string(i % 7) + "', " + std::to_string(i % 11) + ".5)"),
                      "");
        setup->Close();
    }

    // The query kept in `kept` for `sql` on database component "mine", made and prepared when
    // first asked for (so that its processor and plans stay between runs); nil with `error` set to
    // "error " and the message when the text does not prepare (nothing is kept then).
    TKVXQuery* KeptQuery(std::map<std::string, std::unique_ptr<TKVXQuery>>& kept, const std::string& sql,
                         std::string& error) {
        std::unique_ptr<TKVXQuery>& q = kept[sql];
        if (!q) {
            q = std::make_unique<TKVXQuery>(&owner_);
            q->SetDatabaseName("mine");
            q->SetSQLText(sql);
            try {
                q->Prepare();
            } catch (const std::exception& e) {
                q.reset();
                error = std::string("error ") + e.what();
                return nullptr;
            }
        }
        return q.get();
    }

    // The query kept for `sql` (see KeptQuery) run once: its parameters set by `bind`, opened,
    // `opened` run on the open result (a check, a filter), read, closed and `closed` run after the
    // close. Its transcript: the rows as OpenResultText gives them, or "error " and the message
    // of a failed prepare, open or read; "\nclose error " and the message of a failed close after.
    std::string RunKept(std::map<std::string, std::unique_ptr<TKVXQuery>>& kept, const std::string& sql,
                        const std::function<void(TKVXQuery&)>& bind,
                        const std::function<void(TKVXQuery&)>& opened = nullptr,
                        const std::function<void(TKVXQuery&)>& closed = nullptr) {
        std::string error;
        TKVXQuery* q = KeptQuery(kept, sql, error);
        if (!q) return error;
        bind(*q);
        std::string out;
        try {
            q->Open();
            if (opened) opened(*q);
            out = OpenResultText(*q);
        } catch (const std::exception& e) {
            out = std::string("error ") + e.what();
        }
        try {
            q->Close();
            if (closed) closed(*q);
        } catch (const std::exception& e) {
            out += std::string("\nclose error ") + e.what();
        }
        return out;
    }

    // Sets the parameters :i and :s where the query has them.
    static void BindIS(TKVXQuery& q, int32_t i, const std::string& s) {
        if (fw::TParam* p = q.Params().FindParam("i")) p->SetAsInteger(i);
        if (fw::TParam* p = q.Params().FindParam("s")) p->SetAsString(s);
    }

    // A new query for the text on database component "mine", :i and :s set, opened, read whole
    // and freed: what `opened` tells of the open result (when given) and the rows as
    // OpenResultText gives them, or "error " and the message.
    std::string RunFresh(const std::string& sql, int32_t i, const std::string& s,
                         const std::function<std::string(TKVXQuery&)>& opened = nullptr) {
        TKVXQuery q(&owner_);
        q.SetDatabaseName("mine");
        q.SetSQLText(sql);
        std::string out;
        try {
            BindIS(q, i, s);
            q.Open();
            out = (opened ? opened(q) : std::string()) + OpenResultText(q);
            q.Close();
        } catch (const std::exception& e) {
            out = std::string("error ") + e.what();
        }
        return out;
    }

    // The query kept for `sql` run once with :i and :s set (see RunKept): `opened` (when given)
    // runs on the open result first, then, when `filter` is set, the result is filtered through the
    // dataset by the text "I > 3", as a program may do; the next run starts unfiltered.
    std::string RunKeptFiltered(std::map<std::string, std::unique_ptr<TKVXQuery>>& kept, const std::string& sql,
                                int32_t i, const std::string& s, bool filter,
                                const std::function<void(TKVXQuery&)>& opened = nullptr) {
        return RunKept(
            kept, sql, [&](TKVXQuery& q) { BindIS(q, i, s); },
            [&](TKVXQuery& q) {
                if (opened) opened(q);
                if (filter) {
                    q.SetFilterText("I > 3");
                    q.SetFiltered(true);
                }
            },
            [](TKVXQuery& q) {
                q.SetFiltered(false);
                q.SetFilterText("");
            });
    }

    // The query kept for `sql` run once with :i and :s set: its transcript, after which, where
    // `touch` is 1, the result filtered through the dataset (see RunKeptFiltered), or where it is
    // 2, the open result walked back and forth (see WalkBackAndForth) before the filter's turn.
    std::string RunKeptTouched(std::map<std::string, std::unique_ptr<TKVXQuery>>& kept, const std::string& sql,
                               int32_t i, const std::string& s, int touch) {
        std::string walked;
        std::string out = RunKeptFiltered(kept, sql, i, s, touch == 1, [&](TKVXQuery& q) {
            if (touch == 2) walked = WalkBackAndForth(q);
        });
        return out + "\n" + walked;
    }

    // The first column of each row of the open result read from the last row back to the first,
    // then the first two rows again forwards; the result is left on its first row.
    static std::string WalkBackAndForth(TKVXQuery& q) {
        std::string out = "back:";
        if (q.FieldCount() == 0) return out;
        for (q.Last(); !q.Bof(); q.Prior()) out += " " + q.Fields()[0]->AsString();
        q.First();
        out += " |";
        for (int n = 0; n < 2 && !q.Eof(); ++n, q.Next()) out += " " + q.Fields()[0]->AsString();
        q.First();
        return out;
    }

    // The query a script step runs on database component `databaseName`: on "mine" the one kept in
    // `kept` for its text (see KeptQuery), elsewhere a new one held in `fresh`.
    TKVXQuery* StepQuery(std::map<std::string, std::unique_ptr<TKVXQuery>>& kept, const std::string& databaseName,
                         const std::string& sql, std::unique_ptr<TKVXQuery>& fresh, std::string& error) {
        if (databaseName == "mine") return KeptQuery(kept, sql, error);
        fresh = std::make_unique<TKVXQuery>(&owner_);
        fresh->SetDatabaseName(databaseName);
        fresh->SetSQLText(sql);
        return fresh.get();
    }

    // Plays `script` on `file` beside another workstation: a step marked `other` is run there by
    // `run(name, step)` (its line "other 1" when that gives an error, else "other 0"), any other
    // here on database component "mine" (its line the step's SQL and what `run` gives).
    // `atEnd(database, transcript)` runs while "mine" is still open and the other process lives.
    template <class Step, class Run, class AtEnd>
    std::vector<std::string> PlayBesideOther(const std::string& file, const std::vector<Step>& script, Run run,
                                             AtEnd atEnd) {
        auto other = StartOtherWorkstation(file, [&](int32_t index) -> int32_t {
            return run(std::string("other"), script[static_cast<size_t>(index)]).rfind("error", 0) == 0 ? 1 : 0;
        });
        EXPECT_TRUE(other->Started());
        auto database = OpenDatabase(file, "mine");
        std::vector<std::string> transcript;
        for (size_t i = 0; i < script.size(); ++i) {
            const Step& step = script[i];
            transcript.push_back(step.other ? "other " + std::to_string(other->Ask(static_cast<int32_t>(i)))
                                            : step.sql + "\n" + run(std::string("mine"), step));
        }
        atEnd(*database, transcript);
        EXPECT_EQ(other->Finish(), 0);
        database->Close();
        return transcript;
    }

    // An open query's columns (names, types and sizes) and every row, read from the first.
    static std::string OpenResultText(TKVXQuery& q) {
        std::string out;
        for (int i = 0; i < q.FieldCount(); ++i)
            out += q.Fields()[i]->FieldName() + ":" + std::to_string(q.Fields()[i]->DataType()) + ":" +
                   std::to_string(q.Fields()[i]->Size()) + " ";
        out += "\n";
        for (q.First(); !q.Eof(); q.Next()) out += RowText(q) + "\n";
        return out;
    }

    // Runs a prepared query: a SELECT (`select`) opened and read whole, anything else executed.
    // Its outcome as text: the columns' names, types and sizes and every row, or the rows
    // affected, or the error (the file's path in it as "<file>").
    static std::string QueryTranscript(TKVXQuery& q, bool select, const std::string& file) {
        std::string out;
        try {
            if (select) {
                q.Open();
                out = OpenResultText(q);
                q.Close();
            } else {
                q.ExecSQL();
                out = "rows " + std::to_string(q.RowsAffected());
            }
        } catch (const std::exception& e) {
            out = std::string("error ") + e.what();
            for (size_t at = out.find(file); at != std::string::npos; at = out.find(file))
                out.replace(at, file.size(), "<file>");
        }
        return out;
    }

    // The message of what body raises ("" when nothing).
    static std::string FailureOf(const std::function<void()>& body) {
        try {
            body();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    fw::TComponent owner_;
    std::string file_;
    std::unique_ptr<TKVXDatabase> database_;
};

// A query on `databaseName` with a data source that logs what it hears: what the reopen oracles
// play their opens and closes on.
struct WatchedQuery {
    WatchedQuery(fw::TComponent* owner, const std::string& databaseName) : query(owner), source(owner) {
        query.SetDatabaseName(databaseName);
        source.SetDataSet(&query);
        source.OnStateChange = [this](fw::TObject*) { log += " state"; };
        source.OnDataChange = [this](fw::TObject*, fw::TField* f) { log += " data" + std::string(f ? "F" : ""); };
    }
    TKVXQuery query;
    fw::TDataSource source;
    std::string log;
};

// A field as the reopen oracles compare it: class, names, type, sizes, place, settings, owner,
// and whether its dataset finds it by its name.
inline std::string ReopenFieldText(fw::TField* f) {
    return f->ClassName() + " " + f->FieldName() + " t" + std::to_string(f->DataType()) + " s" +
           std::to_string(f->Size()) + " d" + std::to_string(f->DataSize()) + " no" + std::to_string(f->FieldNo()) +
           " o" + std::to_string(f->Offset()) + " i" + std::to_string(f->Index()) + " k" +
           std::to_string(f->FieldKind()) + " v" + std::to_string(f->Visible()) + " r" +
           std::to_string(f->ReadOnly()) + " q" + std::to_string(f->Required()) + " n'" + f->Name() + "' l'" +
           f->DisplayLabel() + "'" + (f->Owner() == f->DataSet() ? " owned" : " loose") +
           (f->DataSet() != nullptr && f->DataSet()->FindField(f->FieldName()) == f ? " found" : " lost");
}

// The open query as the caller sees it: its components in order (a field by its place among the
// fields), what the source heard since the last look, the fields and every row.
inline std::string ShowWatched(WatchedQuery& w) {
    TKVXQuery& q = w.query;
    std::string out = "components";
    for (int i = 0; i < q.ComponentCount(); ++i) {
        fw::TComponent* c = q.Components(i);
        int field = -1;
        for (int k = 0; k < q.FieldCount() && field < 0; ++k)
            if (q.Fields()[k] == c) field = k;
        out += " " + c->ClassName() + "#" + std::to_string(field);
    }
    out += " log" + w.log + "\n";
    w.log.clear();
    for (int i = 0; i < q.FieldCount(); ++i) out += ReopenFieldText(q.Fields()[i]) + "\n";
    for (q.First(); !q.Eof(); q.Next()) out += RowText(q) + "\n";
    return out;
}

// Closes `w`, makes the change `whileClosed` (if any) and opens it on `sql`: what the close left
// and what the source heard of it, then ShowWatched; or the error.
inline std::string ReopenWatched(WatchedQuery& w, const std::string& sql,
                                 const std::function<void(TKVXQuery&)>& whileClosed) {
    try {
        w.query.Close();
        std::string out = "closed fields " + std::to_string(w.query.FieldCount()) + " components " +
                          std::to_string(w.query.ComponentCount()) + " log" + w.log + "\n";
        w.log.clear();
        if (whileClosed) whileClosed(w.query);
        w.query.SetSQLText(sql);
        w.query.Open();
        return out + ShowWatched(w);
    } catch (const std::exception& e) {
        return std::string("error ") + e.what() + " fields " + std::to_string(w.query.FieldCount()) + "\n";
    }
}

} // namespace dstest
