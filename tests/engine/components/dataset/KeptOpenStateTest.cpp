// A dataset re-opened on a result of the same shape takes back the default fields and key
// buffers of its last open, its result's kept table is found by the result's shape and keeps
// the definitions its cursor copied, against making them new at every open (the way before,
// switches fw::TDataSet::FreshOpens, TKVXAO::ResultDefinitionsBeforeTake and
// TKVXLocalCursor::CopyTemporaryDefinitions). Two query components, one each way, run the same
// random steps the way the program uses a query (Close; SQL and parameters set; Open), the same
// statement often re-opened, shapes changing between opens (columns picked and ordered at
// random, a name given to columns of other types, a named text of changing size, every kind of
// column), while another process changes the rows, makes table B again with another column type
// and adds columns to it. Between opens the caller changes what a caller may change on the
// fields (labels, widths, alignment, formats, texts, events, visibility, read-only, required)
// or gives the dataset fields of its own (with a calculated one) and later takes them away.
// Both components must give the same transcript at every step: the events and their order, the
// fields and everything they show, FieldByName, the rows as read and as displayed, bookmarks,
// the dataset's components, errors.
#include "DataSetTestSupport.h"

#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/sql/plan/KVXAO.h"
#include "platform/fw/DataSource.h"
#include "support/SplitMix.h"

#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

const std::vector<std::string> kTexts = {"apple", "Apple", "", "\xa1\xd2\xc3\xa4\xe9\xd2", "zeta  ", "Z9"};

// Columns of A: name and a value expression for a row (nulls come from the rows' N).
// S5 is a shorter text than S: results of the same names and types differ in size.
const std::vector<std::string> kColumns = {"ID", "S", "S5", "N", "W", "F", "CU", "B", "D", "TM", "TS", "M", "G", "BL", "BY"};

class KeptOpenStateTest : public DataSetTest {
protected:
    KeptOpenStateTest() : DataSetTest("kept-open") {}
    ~KeptOpenStateTest() override { OldWays(false); }

    // Every open the way before (made new) or the way now (kept).
    static void OldWays(bool on) {
        fw::TDataSet::FreshOpens = on;
        TKVXAO::ResultDefinitionsBeforeTake = on;
        TKVXLocalCursor::CopyTemporaryDefinitions = on;
    }

    std::string InsertRow(const std::string& databaseName, quortest::SplitMix& rng, int32_t id) {
        auto pick = [&](uint64_t n) { return rng.Next() % n; };
        return Exec(databaseName,
                    "insert into A (ID, S, S5, N, W, F, CU, B, D, TM, TS, M, G, BL) values "
                    "(:id, :s, :s5, :n, :w, :f, :cu, :b, :d, :tm, :ts, :m, :g, :bl)",
                    [&](TKVXQuery& q) {
                        q.ParamByName("id")->SetAsInteger(id);
                        auto maybe = [&](const char* name, fw::TFieldType type,
                                         const std::function<void(fw::TParam*)>& set) {
                            fw::TParam* p = q.ParamByName(name);
                            if (pick(5) == 0) {
                                p->SetDataType(type);
                                p->Clear();
                            } else {
                                set(p);
                            }
                        };
                        maybe("s", fw::ftString, [&](fw::TParam* p) { p->SetAsString(kTexts[pick(kTexts.size())]); });
                        maybe("s5", fw::ftString,
                              [&](fw::TParam* p) { p->SetAsString(kTexts[pick(kTexts.size())].substr(0, 5)); });
                        maybe("n", fw::ftInteger, [&](fw::TParam* p) { p->SetAsInteger(static_cast<int32_t>(pick(9)) - 3); });
                        maybe("w", fw::ftInteger, [&](fw::TParam* p) { p->SetAsInteger(static_cast<int32_t>(pick(300))); });
                        maybe("f", fw::ftFloat, [&](fw::TParam* p) { p->SetAsFloat(0.25 * static_cast<double>(pick(40)) - 3); });
                        maybe("cu", fw::ftCurrency, [&](fw::TParam* p) {
                            p->SetAsCurrency(fw::Currency::FromDouble(static_cast<double>(pick(100000)) / 100));
                        });
                        maybe("b", fw::ftBoolean, [&](fw::TParam* p) { p->SetAsBoolean(pick(2) == 0); });
                        maybe("d", fw::ftDate, [&](fw::TParam* p) { p->SetAsDate(45000.0 + static_cast<double>(pick(5))); });
                        maybe("tm", fw::ftTime, [&](fw::TParam* p) { p->SetAsTime(static_cast<double>(pick(24)) / 24); });
                        maybe("ts", fw::ftDateTime,
                              [&](fw::TParam* p) { p->SetAsDateTime(45000.5 + static_cast<double>(pick(9))); });
                        maybe("m", fw::ftString, [&](fw::TParam* p) { p->SetAsString(std::string(pick(400), 'm')); });
                        maybe("g", fw::ftBlob, [&](fw::TParam* p) { p->SetAsBlob(std::string(1 + pick(40), 'g')); });
                        maybe("bl", fw::ftBlob, [&](fw::TParam* p) { p->SetAsBlob(std::string(pick(3000), 'x') + "end"); });
                    });
    }

    std::string MakeFile() {
        const std::string file = Path("kept.kvx");
        comptest::MakeDatabase(file);
        auto setup = OpenDatabase(file, "setup");
        EXPECT_EQ(Exec("setup", "create table A (ID integer, S varchar(12), S5 varchar(5), N integer, W smallint, F float, "
                                "CU currency, B boolean, D date, TM time, TS timestamp, M memo, G graphic, "
                                "BL blob, BY bytes(4))"),
                  "");
        EXPECT_EQ(Exec("setup", "create table B (K integer, V integer)"), "");
        quortest::SplitMix rng(17);
        for (int32_t i = 0; i < 30; ++i) EXPECT_EQ(InsertRow("setup", rng, i), "");
        setup->Close();
        return file;
    }

    // A random statement: columns of A picked and ordered at random (sometimes under the name of
    // another column of another type), or all of B, or ID with a named text of changing size,
    // or one that fails.
    static std::string RandomStatement(quortest::SplitMix& rng) {
        switch (rng.Next() % 9) {
        case 0: return "select * from B where K < :n";
        case 3: return "select ID, '" + std::string(1 + rng.Next() % 3, 'q') + "' as LIT from A where ID < :n";
        case 1: return "select * from A where ID < :n";
        case 2: return rng.Next() % 2 ? "select nosuch from A" : "select ID from A where ID / (N - N) > :n";
        default: break;
        }
        std::vector<std::string> columns = kColumns;
        for (size_t k = columns.size(); k > 1; --k) std::swap(columns[k - 1], columns[rng.Next() % k]);
        columns.resize(1 + rng.Next() % 5);
        std::string list;
        for (size_t k = 0; k < columns.size(); ++k) {
            if (k) list += ", ";
            list += columns[k];
            if (rng.Next() % 6 == 0) list += " as X" + std::to_string(k);
        }
        if (rng.Next() % 5 == 0) list += ", N + 1 as ID1";
        // A text of the same name and type whose size changes with the statement.
        if (rng.Next() % 3 == 0) list += ", '" + std::string(1 + rng.Next() % 3, 'q') + "' as LIT";
        return "select " + list + " from A where ID < :n order by ID";
    }

    // What a caller may change on an open dataset's fields, picked at random.
    static void ChangeFields(TKVXQuery& q, quortest::SplitMix& rng, std::string& log) {
        if (q.FieldCount() == 0) return;
        fw::TField* f = q.Fields()[static_cast<int>(rng.Next() % static_cast<uint64_t>(q.FieldCount()))];
        const int what = static_cast<int>(rng.Next() % 12);
        log += "change " + f->FieldName() + " " + std::to_string(what) + "\n";
        switch (what) {
        case 0: f->SetDisplayLabel("Label of " + f->FieldName()); break;
        case 1: f->SetDisplayWidth(33); break;
        case 2: f->Alignment = fw::taCenter; break;
        case 3: f->OnGetText = [](fw::TField* s, std::string& text, bool) { text = "<" + s->AsString() + ">"; }; break;
        case 4: f->SetVisible(false); break;
        case 5: f->SetReadOnly(true); break;
        case 6: f->SetRequired(!f->Required()); break;
        case 7:
            if (auto* n = dynamic_cast<fw::TNumericField*>(f)) n->DisplayFormat = "0.000";
            if (auto* d = dynamic_cast<fw::TDateTimeField*>(f)) d->DisplayFormat = "yyyy";
            break;
        case 8: f->Tag = 7; break;
        case 9: f->EditMask = "999"; break;
        case 10:
            if (auto* b = dynamic_cast<fw::TBooleanField*>(f)) b->SetDisplayValues("Y;N");
            if (auto* fl = dynamic_cast<fw::TFloatField*>(f)) fl->Precision = 3;
            break;
        default: break; // nothing changed
        }
    }

    static std::string FieldText(fw::TField* f) {
        std::string out = f->ClassName() + " " + f->FieldName() + " t" + std::to_string(f->DataType()) + " s" +
                          std::to_string(f->Size()) + " no" + std::to_string(f->FieldNo()) + " i" +
                          std::to_string(f->Index()) + " k" + std::to_string(f->FieldKind()) + " '" + f->DisplayLabel() +
                          "' '" + f->DisplayName() + "' w" + std::to_string(f->DisplayWidth()) + " a" +
                          std::to_string(f->Alignment) + " v" + std::to_string(f->Visible()) + " r" +
                          std::to_string(f->ReadOnly()) + " q" + std::to_string(f->Required()) + " tag" +
                          std::to_string(f->Tag) + " m'" + f->EditMask + "' ev" + std::to_string(bool(f->OnGetText)) +
                          " own" + std::to_string(f->Owner() != nullptr);
        if (auto* n = dynamic_cast<fw::TNumericField*>(f)) out += " fmt'" + n->DisplayFormat + "'";
        if (auto* fl = dynamic_cast<fw::TFloatField*>(f)) out += " p" + std::to_string(fl->Precision);
        if (auto* b = dynamic_cast<fw::TBooleanField*>(f)) out += " dv'" + b->DisplayValues() + "'";
        return out;
    }

    // A long value shows its start and its length.
    static std::string Short(const std::string& text) {
        return text.size() <= 24 ? text : text.substr(0, 12) + "..." + std::to_string(text.size());
    }

    static std::string RowText(TKVXQuery& q) {
        std::string out;
        for (int i = 0; i < q.FieldCount(); ++i) {
            fw::TField* f = q.Fields()[i];
            out += Short(f->IsNull() ? std::string("NULL") : f->AsString()) + "/" + Short(f->DisplayText()) + "|";
        }
        return out;
    }

    // One step on q: close, then (sometimes) own fields given or taken away, SQL and parameter
    // set, open, read; then (sometimes) the caller's changes on the open fields.
    static std::string Step(TKVXQuery& q, const std::string& sql, int32_t n, uint64_t stepSeed, std::string& events) {
        quortest::SplitMix rng(stepSeed);
        std::string out;
        try {
            q.Close();
            out += "closed fields " + std::to_string(q.FieldCount()) + " components " +
                   std::to_string(q.ComponentCount()) + " engine defs " + std::to_string(q.EngineFieldDefs().Count()) +
                   " adv defs " + std::to_string(q.AdvFieldDefs().Count()) + "\n";
            const int own = static_cast<int>(rng.Next() % 10);
            if (own == 0 && q.FieldCount() == 0) {
                // Fields of the caller's own from the definitions of the new statement, and a
                // calculated one.
                q.SetSQLText(sql);
                if (sql.find(":n") != std::string::npos) q.ParamByName("n")->SetAsInteger(n);
                CreateDefinedFields(q);
                AddCalcField(q, 30);
                q.OnCalcFields = [](fw::TDataSet* d) {
                    fw::TField* first = d->Fields()[0];
                    d->FieldByName("CALC")->SetAsString("c:" + (first->IsNull() ? std::string("-") : first->AsString()));
                };
                out += "own fields\n";
            } else if (own == 1 && q.FieldCount() > 0) {
                q.DestroyFields();
                q.OnCalcFields = nullptr;
                out += "own fields gone\n";
            } else if (own == 2 && q.FieldDefs().Count() > 0) {
                // The caller's change of the definitions the last open made.
                q.FieldDefs()[0]->SetRequired(!q.FieldDefs()[0]->Required());
            } else if (own == 3 && q.FieldDefs().Count() > 0) {
                q.FieldDefs()[q.FieldDefs().Count() - 1]->SetFieldNo(40);
            } else if (own == 4) {
                q.RestructureAdvFieldDefs().Clear();
            }
            q.SetSQLText(sql);
            if (sql.find(":n") != std::string::npos) q.ParamByName("n")->SetAsInteger(n);
            q.Open();
            out += "events " + events + "\n";
            events.clear();
            out += "components " + std::to_string(q.ComponentCount()) + "\n";
            for (int k = 0; k < q.FieldDefs().Count(); ++k) {
                const fw::TFieldDef* d = q.FieldDefs()[k];
                out += "def " + d->Name() + " t" + std::to_string(d->DataType()) + " s" + std::to_string(d->Size()) +
                       " p" + std::to_string(d->Precision()) + " a" + std::to_string(d->Attributes()) + " no" +
                       std::to_string(d->FieldNo()) + "\n";
            }
            // The engine's and the advanced definitions now and then (handed out, they are made
            // again at the next open).
            if (rng.Next() % 5 == 0) {
                for (int32_t k = 0; k < q.AdvFieldDefs().Count(); ++k) {
                    const TKVXAdvFieldDef* d = q.AdvFieldDefs().Items(k);
                    out += "adv " + d->Name + " t" + std::to_string(d->FieldType) + " s" + std::to_string(d->Size) +
                           " q" + std::to_string(d->Required) + "\n";
                }
                for (int32_t k = 0; k < q.EngineFieldDefs().Count(); ++k) {
                    const TKVXFieldDef* d = q.EngineFieldDefs().Items(k);
                    out += "engine " + d->Name + " t" + std::to_string(d->FieldType) + " s" + std::to_string(d->Size) +
                           " o" + std::to_string(d->MemOffset) + " f" + std::to_string(d->TableFieldNo) + "\n";
                }
            }
            if (own == 4 || rng.Next() % 5 == 0) {
                for (int32_t k = 0; k < q.RestructureAdvFieldDefs().Count(); ++k)
                    out += "restructure " + q.RestructureAdvFieldDefs().Items(k)->Name + "\n";
            }
            for (int i = 0; i < q.FieldCount(); ++i) {
                fw::TField* f = q.Fields()[i];
                out += FieldText(f) + (q.FieldByName(f->FieldName()) == f ? " found" : " lost") + "\n";
            }
            std::vector<std::string> rows;
            for (q.First(); !q.Eof(); q.Next()) rows.push_back(RowText(q));
            for (const std::string& r : rows) out += r + "\n";
            if (rows.size() > 2) {
                q.SetRecNo(2);
                const fw::TBookmark mark = q.GetBookmark();
                const std::string marked = RowText(q);
                q.Last();
                q.GotoBookmark(mark);
                out += "bookmark " + std::to_string(q.RecNo()) + (RowText(q) == marked ? " same" : " other") + "\n";
            }
            out += "events " + events + "\n";
            events.clear();
            if (rng.Next() % 2 == 0) ChangeFields(q, rng, out);
            if (rng.Next() % 3 == 0) ChangeFields(q, rng, out);
        } catch (const std::exception& e) {
            out += std::string("error ") + e.what() + " state " + std::to_string(q.State()) + " fields " +
                   std::to_string(q.FieldCount()) + "\n";
        }
        return out;
    }

    static void WatchEvents(TKVXQuery& q, std::string& events) {
        auto note = [&events](const char* name) { return [&events, name](fw::TDataSet*) { events += name; }; };
        q.BeforeOpen = note(" BeforeOpen");
        q.AfterOpen = note(" AfterOpen");
        q.BeforeClose = note(" BeforeClose");
        q.AfterClose = note(" AfterClose");
        q.AfterScroll = note(" AfterScroll");
    }
};

TEST_F(KeptOpenStateTest, ReopenedQueriesShowWhatFreshlyMadeFieldsShow) {
    const std::string file = MakeFile();
    auto other = StartOtherWorkstation(file, [this](int32_t turn) -> int32_t {
        quortest::SplitMix rng(static_cast<uint64_t>(turn) * 31 + 5);
        std::string error = InsertRow("other", rng, 1000 + turn);
        if (error.empty()) error = Exec("other", "delete from A where ID = " + std::to_string(rng.Next() % 30));
        // The parent asks at every 15th step: its rounds take turns at changing B.
        const int32_t round = turn / 15;
        if (error.empty() && round % 3 == 1)
            error = Exec("other", "alter table B add (W" + std::to_string(turn) + " varchar(" +
                                      std::to_string(3 + rng.Next() % 6) + "))");
        if (error.empty() && round % 3 == 0) {
            static const char* types[] = {"integer", "varchar(7)", "varchar(9)", "float", "date", "memo", "boolean"};
            error = Exec("other", "drop table B");
            if (error.empty())
                error = Exec("other", std::string("create table B (K integer, V ") + types[rng.Next() % 7] + ")");
            for (int k = 0; k < 5 && error.empty(); ++k)
                error = Exec("other", "insert into B (K) values (" + std::to_string(k) + ")");
        }
        return error.empty() ? 0 : 1;
    });
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file, "mine");

    TKVXQuery fresh(&owner_), kept(&owner_);
    std::string freshEvents, keptEvents;
    for (TKVXQuery* q : {&fresh, &kept}) q->SetDatabaseName("mine");
    WatchEvents(fresh, freshEvents);
    WatchEvents(kept, keptEvents);
    fw::TDataSource keptSource(&owner_);
    keptSource.SetDataSet(&kept);
    fw::TDataSource freshSource(&owner_);
    freshSource.SetDataSet(&fresh);

    quortest::SplitMix rng(2026);
    std::string sql = RandomStatement(rng);
    size_t reopened = 0, rowsShown = 0, errors = 0, ownFields = 0;
    for (int32_t i = 0; i < 300; ++i) {
        // The same statement again half of the time, with another parameter now and then.
        if (rng.Next() % 2 == 0) sql = RandomStatement(rng);
        else ++reopened;
        const int32_t n = static_cast<int32_t>(rng.Next() % 25);
        const uint64_t stepSeed = rng.Next();
        OldWays(true);
        const std::string a = Step(fresh, sql, n, stepSeed, freshEvents);
        OldWays(false);
        const std::string b = Step(kept, sql, n, stepSeed, keptEvents);
        ASSERT_EQ(b, a) << "step " << i << ": " << sql;
        if (a.find("error ") != std::string::npos) ++errors;
        if (a.find("own fields\n") != std::string::npos) ++ownFields;
        if (a.find("|\n") != std::string::npos) ++rowsShown;
        if (i % 15 == 14) {
            ASSERT_EQ(other->Ask(i), 0) << "the other process's changes";
        }
    }
    OldWays(true);
    fresh.Close();
    OldWays(false);
    kept.Close();
    EXPECT_EQ(kept.ComponentCount(), fresh.ComponentCount());
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
    EXPECT_GT(reopened, 100u);
    EXPECT_GT(rowsShown, 100u);
    EXPECT_GT(errors, 5u);
    EXPECT_GT(ownFields, 3u);
}

// Queries re-opened after another connection of the same process altered their table (a column
// added, widened, narrowed, dropped), both ways: every open shows the table as it is now.
TEST_F(KeptOpenStateTest, ReopenedQueriesFollowAnotherConnectionsAlter) {
    const std::string file = MakeFile();
    auto database = OpenDatabase(file, "mine");
    auto second = OpenDatabase(file, "second");
    ASSERT_EQ(Exec("second", "alter table B modify (V varchar(6))"), "");
    for (int k = 0; k < 6; ++k)
        ASSERT_EQ(Exec("second", "insert into B (K, V) values (" + std::to_string(k) + ", 'v" + std::to_string(k) + "')"), "");
    TKVXQuery fresh(&owner_), kept(&owner_);
    std::string freshEvents, keptEvents;
    for (TKVXQuery* q : {&fresh, &kept}) q->SetDatabaseName("mine");
    const std::vector<std::string> alters = {
        "alter table B add (W varchar(4))", "alter table B modify (W varchar(9))",
        "alter table B modify (V varchar(3))", "alter table B add (X integer)",
        "alter table B drop column W", "alter table B modify (X float)", "alter table B drop column X"};
    const std::vector<std::string> statements = {"select * from B where K < :n", "select V, K from B where K < :n",
                                                 "select K, V as W from B where K < :n"};
    quortest::SplitMix rng(7);
    for (size_t a = 0; a <= alters.size(); ++a) {
        for (int32_t round = 0; round < 4; ++round) {
            const std::string& sql = statements[rng.Next() % statements.size()];
            const int32_t n = static_cast<int32_t>(rng.Next() % 7);
            const uint64_t stepSeed = rng.Next();
            OldWays(true);
            const std::string expected = Step(fresh, sql, n, stepSeed, freshEvents);
            OldWays(false);
            ASSERT_EQ(Step(kept, sql, n, stepSeed, keptEvents), expected) << sql << " after " << a << " changes";
        }
        if (a < alters.size()) {
            ASSERT_EQ(Exec("second", alters[a]), "") << alters[a];
        }
    }
    OldWays(true);
    fresh.Close();
    OldWays(false);
    kept.Close();
    second->Close();
    database->Close();
}

// A table component re-opened, with ranges set through its key buffers at each open (and the
// index changed between opens so that the key buffers' size changes), both ways.
TEST_F(KeptOpenStateTest, ReopenedTablesRangeAsFreshlyOpenedOnes) {
    database_->Open();
    Exec("d_test", "create table R (ID integer, S varchar(10), N integer)");
    Exec("d_test", "create index RN on R (N)");
    Exec("d_test", "create index RS on R (S)");
    quortest::SplitMix rows(3);
    for (int32_t i = 0; i < 80; ++i)
        Exec("d_test", "insert into R (ID, S, N) values (" + std::to_string(i) + ", '" + kTexts[rows.Next() % 5] + "', " +
                           std::to_string(rows.Next() % 20) + ")");
    auto freshTable = Table("R");
    auto keptTable = Table("R");
    quortest::SplitMix rng(11);
    for (int32_t i = 0; i < 60; ++i) {
        const bool byN = rng.Next() % 2 == 0;
        const int32_t low = static_cast<int32_t>(rng.Next() % 20);
        const int32_t high = low + static_cast<int32_t>(rng.Next() % 6);
        const bool ranged = rng.Next() % 3 != 0;
        auto run = [&](TKVXTable& t) {
            std::string out;
            t.Close();
            t.SetIndexName(byN ? "RN" : "RS");
            t.Open();
            if (ranged && byN) t.SetRange({fw::Variant(low)}, {fw::Variant(high)});
            if (ranged && !byN) t.SetRange({fw::Variant(std::string("Z"))}, {fw::Variant(std::string("apple"))});
            for (t.First(); !t.Eof(); t.Next())
                out += t.FieldByName("ID")->AsString() + ":" + t.FieldByName("N")->AsString() + " ";
            out += "count " + std::to_string(t.RecordCount());
            return out;
        };
        OldWays(true);
        const std::string a = run(*freshTable);
        OldWays(false);
        const std::string b = run(*keptTable);
        ASSERT_EQ(b, a) << "round " << i;
    }
}

} // namespace
