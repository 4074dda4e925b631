// A query re-opened the way the program runs one per call (Close; SQL and parameters set; Open)
// takes back its default fields straight into the fields list with one list-change event, binds
// each field to the definition at its expected place, and writes its parameters over the last
// run's values of the same type in place. Each is checked against the way before (switches
// fw::TDataSet::ReopenStepByStep, TKVXQuery::FillParamsByClearing, fw::TComponentBatch::WalkEachTime
// for the fields joining and leaving the components as a batch; default fields are kept by a
// close both ways, so that the same fields come back):
// two queries run the same random steps, one each way, and must give the same transcript (the
// fields and what they show, the dataset's components, field pointers taken after the open,
// the events a data link and a data source see, the rows, the errors).
#include "DataSetTestSupport.h"

#include "platform/fw/ComponentBatch.h"
#include "platform/fw/DataSource.h"
#include "support/SplitMix.h"

#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

// Every event a data link of the dataset receives, in order.
class RecordingLink : public fw::TDataLink {
public:
    explicit RecordingLink(std::string& log) : log_(log) {}
    void DataEvent(fw::TDataEvent event, intptr_t info) override {
        log_ += " e" + std::to_string(event);
        fw::TDataLink::DataEvent(event, info);
    }
    void ActiveChanged() override { log_ += " active" + std::to_string(Active()); }
    void LayoutChanged() override { log_ += " layout"; }

private:
    std::string& log_;
};

class ReopenStepsTest : public DataSetTest {
protected:
    ReopenStepsTest() : DataSetTest("reopen-steps") {}
    ~ReopenStepsTest() override { WayBefore(false); }

    static void WayBefore(bool on) {
        fw::TDataSet::ReopenStepByStep = on;
        TKVXQuery::FillParamsByClearing = on;
        fw::TComponentBatch::WalkEachTime = on;
    }

    // One query with a data link and a data source that log what they see.
    struct Watched {
        explicit Watched(fw::TComponent* owner) : query(owner), source(owner), link(log) {
            query.SetDatabaseName("d_test");
            source.SetDataSet(&query);
            source.OnStateChange = [this](fw::TObject*) { log += " state"; };
            source.OnDataChange = [this](fw::TObject*, fw::TField* f) { log += " data" + std::string(f ? "F" : ""); };
            link.SetDataSource(&source);
            link.SetBufferCount(2);
        }
        TKVXQuery query;
        fw::TDataSource source;
        std::string log;
        RecordingLink link;
        // Field pointers the caller took after the open.
        std::vector<fw::TField*> taken;
    };

    static std::string FieldText(fw::TField* f) {
        std::string out = f->ClassName() + " " + f->FieldName() + " t" + std::to_string(f->DataType()) + " s" +
                          std::to_string(f->Size()) + " no" + std::to_string(f->FieldNo()) + " i" +
                          std::to_string(f->Index()) + " k" + std::to_string(f->FieldKind()) + " '" +
                          f->DisplayName() + "' w" + std::to_string(f->DisplayWidth()) + " a" +
                          std::to_string(f->Alignment) + " v" + std::to_string(f->Visible()) + " r" +
                          std::to_string(f->ReadOnly()) + " q" + std::to_string(f->Required()) + " own" +
                          std::to_string(f->Owner() != nullptr) + " c" + std::to_string(f->Calculated());
        if (auto* n = dynamic_cast<fw::TNumericField*>(f)) out += " fmt'" + n->DisplayFormat + "'";
        return out;
    }

    // A statement over T: columns picked and ordered at random, some renamed (a name given to
    // columns of another type), a text literal of changing size, an added expression, or one
    // that fails.
    static std::string RandomStatement(quortest::SplitMix& rng) {
        static const std::vector<std::string> columns = {"ID", "S", "N", "F", "D", "B", "M"};
        if (rng.Next() % 12 == 0) return "select NOSUCH from T";
        std::vector<std::string> list = columns;
        for (size_t k = list.size(); k > 1; --k) std::swap(list[k - 1], list[rng.Next() % k]);
        list.resize(1 + rng.Next() % list.size());
        std::string text;
        for (size_t k = 0; k < list.size(); ++k) {
            text += (k ? ", " : "") + list[k];
            if (rng.Next() % 5 == 0) text += " as R" + std::to_string(rng.Next() % 3);
        }
        if (rng.Next() % 4 == 0) text += ", '" + std::string(1 + rng.Next() % 4, 'x') + "' as LIT";
        if (rng.Next() % 5 == 0) text += ", N + 1 as N1";
        return "select " + text + " from T where ID < :n order by ID";
    }

    // One step: close, (sometimes) fields of the caller's own with a calculated one given or
    // taken away, SQL and parameter, open, the transcript; then (sometimes) a field's property
    // changed or pointers to the fields taken.
    static std::string Step(Watched& w, const std::string& sql, int32_t n, uint64_t seed) {
        TKVXQuery& q = w.query;
        quortest::SplitMix rng(seed);
        std::string out;
        try {
            q.Close();
            out += "closed fields " + std::to_string(q.FieldCount()) + " components " +
                   std::to_string(q.ComponentCount()) + " log" + w.log + "\n";
            w.log.clear();
            const int own = static_cast<int>(rng.Next() % 12);
            if (own == 0 && q.FieldCount() == 0) {
                q.SetSQLText(sql);
                q.ParamByName("n")->SetAsInteger(n);
                CreateDefinedFields(q);
                AddCalcField(q, 20);
                q.OnCalcFields = [](fw::TDataSet* d) {
                    fw::TField* first = d->Fields()[0];
                    d->FieldByName("CALC")->SetAsString("c" + (first->IsNull() ? std::string("-") : first->AsString()));
                };
                out += "own fields\n";
            } else if (own == 1 && q.FieldCount() > 0) {
                q.DestroyFields();
                q.OnCalcFields = nullptr;
                out += "own fields gone\n";
            }
            q.SetSQLText(sql);
            q.ParamByName("n")->SetAsInteger(n);
            q.Open();
            out += "open components " + std::to_string(q.ComponentCount()) + " log" + w.log + "\n";
            w.log.clear();
            for (int i = 0; i < q.FieldCount(); ++i) {
                fw::TField* f = q.Fields()[i];
                out += FieldText(f) + (q.FieldByName(f->FieldName()) == f ? " found" : " lost") + "\n";
            }
            // Pointers to the fields taken right after the open read each row as the list does.
            for (int i = 0; i < q.FieldCount(); ++i) w.taken.push_back(q.Fields()[i]);
            for (q.First(); !q.Eof(); q.Next()) {
                for (int i = 0; i < q.FieldCount(); ++i) {
                    out += q.Fields()[i]->DisplayText() + "|";
                    if (w.taken[static_cast<size_t>(i)]->AsString() != q.FieldByName(q.Fields()[i]->FieldName())->AsString())
                        out += "taken field differs|";
                }
                out += "\n";
            }
            w.taken.clear();
            const int what = static_cast<int>(rng.Next() % 6);
            if (q.FieldCount() > 0) {
                fw::TField* f = q.Fields()[static_cast<int>(rng.Next() % static_cast<uint64_t>(q.FieldCount()))];
                if (what == 0) f->SetDisplayWidth(41);
                if (what == 1)
                    if (auto* num = dynamic_cast<fw::TNumericField*>(f)) num->DisplayFormat = "0.0";
                if (what == 2) f->SetVisible(false);
                if (what == 3) f->SetDisplayLabel("L");
            }
            out += "after log" + w.log + "\n";
            w.log.clear();
        } catch (const std::exception& e) {
            out += std::string("error ") + e.what() + " state " + std::to_string(q.State()) + " fields " +
                   std::to_string(q.FieldCount()) + " log" + w.log + "\n";
            w.log.clear();
            w.taken.clear();
        }
        return out;
    }
};

TEST_F(ReopenStepsTest, ReopenedQueriesShowWhatTheWayBeforeShows) {
    database_->Open();
    ASSERT_EQ(Exec("d_test", "create table T (ID integer, S varchar(8), N integer, F float, D date, B boolean, M memo)"),
              "");
    for (int32_t i = 0; i < 12; ++i)
        ASSERT_EQ(Exec("d_test",
                       "insert into T (ID, S, N, F, D, B, M) values (" + std::to_string(i) + ", 's" +
                           std::to_string(i * 7) + "', " + (i % 4 ? std::to_string(i - 5) : "null") + ", " +
                           std::to_string(i) + ".25, '0" + std::to_string(1 + i % 9) + "/01/2026', " +
                           (i % 2 ? "true" : "false") + ", 'memo " + std::to_string(i) + "')"),
                  "");
    // The shapes change under the statements too: a column widened, given another type, renamed.
    const std::vector<std::string> alters = {"alter table T modify (S varchar(15))", "alter table T modify (N float)",
                                             "alter table T add (X varchar(3))", "alter table T modify (S varchar(4))"};
    Watched before(&owner_), now(&owner_);
    quortest::SplitMix rng(45);
    std::string sql = RandomStatement(rng);
    size_t reopened = 0, errors = 0, own = 0;
    for (int32_t i = 0; i < 240; ++i) {
        if (rng.Next() % 2 == 0) sql = RandomStatement(rng);
        else ++reopened;
        const int32_t n = static_cast<int32_t>(rng.Next() % 14);
        const uint64_t seed = rng.Next();
        WayBefore(true);
        const std::string a = Step(before, sql, n, seed);
        WayBefore(false);
        const std::string b = Step(now, sql, n, seed);
        ASSERT_EQ(b, a) << "step " << i << ": " << sql;
        errors += a.find("error ") != std::string::npos;
        own += a.find("own fields\n") != std::string::npos;
        if (i % 60 == 59) {
            WayBefore(true);
            before.query.Close();
            WayBefore(false);
            now.query.Close();
            ASSERT_EQ(Exec("d_test", alters[static_cast<size_t>(i / 60)]), "");
        }
    }
    WayBefore(true);
    before.query.Close();
    WayBefore(false);
    now.query.Close();
    EXPECT_EQ(now.query.ComponentCount(), before.query.ComponentCount());
    EXPECT_EQ(now.log, before.log);
    // The steps reached what they are for.
    EXPECT_GT(reopened, 80u);
    EXPECT_GT(errors, 5u);
    EXPECT_GT(own, 3u);
    database_->Close();
}

// Parameters of every type and null, a prepared query run again with values of the same and of
// other types: the rows read back are the same whether each value is cleared first or written
// over in place.
TEST_F(ReopenStepsTest, ParametersWrittenOverGiveWhatClearedOnesGive) {
    database_->Open();
    ASSERT_EQ(Exec("d_test", "create table P (K integer, V varchar(40))"), "");
    ASSERT_EQ(Exec("d_test", "insert into P (K, V) values (1, 'one')"), "");
    using Set = std::function<void(fw::TParam*, quortest::SplitMix&)>;
    auto small = [](quortest::SplitMix& r) { return static_cast<int32_t>(r.Next() % 200) - 100; };
    const std::vector<std::pair<const char*, Set>> kinds = {
        {"null integer", [](fw::TParam* p, quortest::SplitMix&) { p->SetDataType(fw::ftInteger); p->Clear(); }},
        {"null string", [](fw::TParam* p, quortest::SplitMix&) { p->SetDataType(fw::ftString); p->Clear(); }},
        {"integer", [&](fw::TParam* p, quortest::SplitMix& r) { p->SetAsInteger(small(r)); }},
        {"smallint", [&](fw::TParam* p, quortest::SplitMix& r) { p->SetAsSmallInt(static_cast<int16_t>(small(r))); }},
        {"word", [&](fw::TParam* p, quortest::SplitMix& r) { p->SetAsWord(static_cast<uint16_t>(small(r) + 100)); }},
        {"largeint", [&](fw::TParam* p, quortest::SplitMix& r) { p->SetAsLargeInt(int64_t{small(r)} << 33); }},
        {"float", [&](fw::TParam* p, quortest::SplitMix& r) { p->SetAsFloat(small(r) / 8.0); }},
        {"currency", [&](fw::TParam* p, quortest::SplitMix& r) {
             p->SetAsCurrency(fw::Currency::FromDouble(small(r) / 4.0));
         }},
        {"bcd", [&](fw::TParam* p, quortest::SplitMix& r) { p->SetAsBCD(fw::Currency::FromDouble(small(r) / 2.0)); }},
        {"boolean", [](fw::TParam* p, quortest::SplitMix& r) { p->SetAsBoolean(r.Next() % 2 == 0); }},
        {"date", [](fw::TParam* p, quortest::SplitMix& r) { p->SetAsDate(45000.0 + static_cast<double>(r.Next() % 9)); }},
        {"time", [](fw::TParam* p, quortest::SplitMix& r) { p->SetAsTime(static_cast<double>(r.Next() % 24) / 24); }},
        {"datetime", [](fw::TParam* p, quortest::SplitMix& r) { p->SetAsDateTime(45000.5 + static_cast<double>(r.Next() % 9)); }},
        {"string", [](fw::TParam* p, quortest::SplitMix& r) { p->SetAsString(std::string(r.Next() % 40, 'a')); }},
        {"number text", [&](fw::TParam* p, quortest::SplitMix& r) { p->SetAsString(std::to_string(small(r))); }},
        {"thai text", [](fw::TParam* p, quortest::SplitMix&) { p->SetAsString("\xa1\xd2\xc3\xa4\xe9\xd2"); }},
        {"memo", [](fw::TParam* p, quortest::SplitMix& r) { p->SetAsMemo(std::string(r.Next() % 70, 'm')); }},
        {"wide", [](fw::TParam* p, quortest::SplitMix& r) { p->SetAsWideString(std::u16string(r.Next() % 5, u'w')); }},
        {"blob", [](fw::TParam* p, quortest::SplitMix& r) { p->SetAsBlob(std::string(r.Next() % 3, 'b')); }},
        {"variant integer", [&](fw::TParam* p, quortest::SplitMix& r) { p->SetValue(fw::Variant(small(r))); }},
        {"variant array", [](fw::TParam* p, quortest::SplitMix&) { p->SetValue(fw::VarArrayOf({1, 2})); }},
    };
    // The value comes back through the select list and decides a row through the WHERE clause.
    const std::vector<std::string> statements = {
        "select K, :v as A from P where K = 1",
        "select K from P where V = :v or K = :k",
        "select K, :v as A, :k as B from P where K < :k",
    };
    struct Way {
        std::unique_ptr<TKVXQuery> query;
        std::string sql;
    };
    Way before{std::make_unique<TKVXQuery>(&owner_), ""}, now{std::make_unique<TKVXQuery>(&owner_), ""};
    auto run = [](Way& w, const std::string& sql, size_t kv, size_t kk, uint64_t seed, const decltype(kinds)& table) {
        std::string out;
        quortest::SplitMix r(seed);
        try {
            w.query->Close();
            if (w.sql != sql) {
                w.query->SetSQLText(sql);
                w.query->Prepare();
                w.sql = sql;
            }
            table[kv].second(w.query->ParamByName("v"), r);
            if (fw::TParam* k = w.query->Params().FindParam("k")) table[kk].second(k, r);
            w.query->Open();
            for (w.query->First(); !w.query->Eof(); w.query->Next())
                for (int i = 0; i < w.query->FieldCount(); ++i) {
                    fw::TField* f = w.query->Fields()[i];
                    out += std::to_string(f->DataType()) + ":" + (f->IsNull() ? "NULL" : f->AsString()) + "|";
                }
        } catch (const std::exception& e) {
            out += std::string("error ") + e.what();
            w.sql.clear();
        }
        return out;
    };
    for (TKVXQuery* q : {before.query.get(), now.query.get()}) q->SetDatabaseName("d_test");
    quortest::SplitMix rng(1700);
    std::vector<size_t> seen(kinds.size());
    size_t kv = 0, rows = 0, errors = 0;
    for (int32_t i = 0; i < 600; ++i) {
        const std::string& sql = statements[i / 200];
        // The same kind again most of the time: the value of the last run has the type.
        if (rng.Next() % 3 == 0) kv = rng.Next() % kinds.size();
        const size_t kk = rng.Next() % kinds.size();
        const uint64_t seed = rng.Next();
        WayBefore(true);
        const std::string a = run(before, sql, kv, kk, seed, kinds);
        WayBefore(false);
        const std::string b = run(now, sql, kv, kk, seed, kinds);
        ASSERT_EQ(b, a) << "run " << i << " " << kinds[kv].first << " / " << kinds[kk].first << ": " << sql;
        ++seen[kv];
        if (a.rfind("error ", 0) == 0) ++errors;
        else if (!a.empty()) ++rows;
    }
    EXPECT_GT(rows, 200u);
    EXPECT_GT(errors, 5u);
    WayBefore(false);
    for (size_t k = 0; k < kinds.size(); ++k) EXPECT_GT(seen[k], 5u) << kinds[k].first;
    before.query.reset();
    now.query.reset();
    database_->Close();
}

} // namespace
