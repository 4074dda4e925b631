// A statement's rows gathered straight into its temporary result table, against the rows posted
// one by one through the result table's cursor (the way before). Random statements over random
// rows of every kind of column (texts with Thai, numbers, logicals, dates, memo, graphic and BLOB
// values, nulls) run both ways through query components on a file that another process changes
// between the statements; each result is read through the dataset as a screen reads it: the
// fields (names, types, sizes), every row in order, the record count, and a walk over it (last,
// prior, record numbers, a bookmark and the way back to it, Locate, backwards to the first row).
// Both ways must give the same transcript, errors included.
//
// A result is a snapshot: a result open while another process changes and deletes rows of its
// table keeps showing the rows it was made from, and holds no lock that keeps the other process
// from its changes.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXSession.h"
#include "engine/sql/plan/KVXAO.h"
#include "support/ChildProcess.h"
#include "support/SplitMix.h"

#include <cstdint>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace dstest;

namespace {

// Texts of the rows: Latin in both cases, Thai (code page 874: leading vowels, tone marks),
// blanks, an empty text.
const std::vector<std::string> kTexts = {
    "apple", "Apple", "banana", "b", "",
    "\xa1\xd2\xc3\xa4\xe9\xd2",     // a Thai word with a tone mark
    "\xe0\xa1\xc1",                 // a leading vowel
    "\xca\xd4\xb9\xa4\xe9\xd2 1",   // Thai and a digit
    "zeta  ", "  lead", "Z9", "\xa1"};

class ResultRowsTest : public DataSetTest {
protected:
    ResultRowsTest() : DataSetTest("result-rows") {}
    ~ResultRowsTest() override {
        TKVXAO::PostResultRows = false;
        TKVXAO::FreshResultTables = false;
    }

    // A new database file `name` holding the random tables MakeTables makes; its path.
    std::string MakeFileWithTables(const std::string& name, uint64_t seed, int32_t rows) {
        const std::string file = Path(name);
        comptest::MakeDatabase(file);
        auto setup = OpenDatabase(file, "setup");
        MakeTables("setup", seed, rows);
        setup->Close();
        return file;
    }

    // One row of A with random values (nulls among them), inserted through parameters.
    std::string InsertRow(const std::string& databaseName, quortest::SplitMix& rng, int32_t id) {
        auto pick = [&](uint64_t n) { return rng.Next() % n; };
        return Exec(databaseName,
                    "insert into A (ID, S, N, F, B, D, M, G, BL) values (:id, :s, :n, :f, :b, :d, :m, :g, :bl)",
                    [&](TKVXQuery& q) {
                        q.ParamByName("id")->SetAsInteger(id);
                        auto maybe = [&](const char* name, fw::TFieldType type, const std::function<void(fw::TParam*)>& set) {
                            fw::TParam* p = q.ParamByName(name);
                            if (pick(6) == 0) {
                                p->SetDataType(type);
                                p->Clear();
                            } else {
                                set(p);
                            }
                        };
                        maybe("s", fw::ftString, [&](fw::TParam* p) { p->SetAsString(kTexts[pick(kTexts.size())]); });
                        maybe("n", fw::ftInteger, [&](fw::TParam* p) { p->SetAsInteger(static_cast<int32_t>(pick(9)) - 3); });
                        maybe("f", fw::ftFloat, [&](fw::TParam* p) {
                            static const double floats[] = {0.1, 2.5, -0.7, 1e16, 1.0 / 3, 0.0};
                            p->SetAsFloat(floats[pick(std::size(floats))]);
                        });
                        maybe("b", fw::ftBoolean, [&](fw::TParam* p) { p->SetAsBoolean(pick(2) == 0); });
                        maybe("d", fw::ftDate, [&](fw::TParam* p) { p->SetAsDate(45000.0 + static_cast<double>(pick(5))); });
                        maybe("m", fw::ftString, [&](fw::TParam* p) {
                            p->SetAsString(pick(3) == 0 ? std::string(300 + pick(200), 'm') : kTexts[pick(kTexts.size())]);
                        });
                        maybe("g", fw::ftBlob, [&](fw::TParam* p) {
                            std::string bytes(1 + pick(40), '\0');
                            for (char& c : bytes) c = static_cast<char>(pick(256));
                            p->SetAsBlob(bytes);
                        });
                        maybe("bl", fw::ftBlob, [&](fw::TParam* p) { p->SetAsBlob(std::string(pick(3000), 'x') + "end"); });
                    });
    }

    void MakeTables(const std::string& databaseName, uint64_t seed, int32_t rows) {
        ASSERT_EQ(Exec(databaseName, "create table A (ID integer, S varchar(12), N integer, F float, B logical, "
                                     "D date, M memo, G graphic, BL blob)"),
                  "");
        ASSERT_EQ(Exec(databaseName, "create index AN on A (N)"), "");
        ASSERT_EQ(Exec(databaseName, "create table B (K integer, T varchar(8))"), "");
        quortest::SplitMix rng(seed);
        for (int32_t i = 0; i < rows; ++i) ASSERT_EQ(InsertRow(databaseName, rng, i), "");
        for (int32_t i = 0; i < 12; ++i)
            ASSERT_EQ(Exec(databaseName, "insert into B (K, T) values (:k, :t)",
                           [&](TKVXQuery& q) {
                               q.ParamByName("k")->SetAsInteger(static_cast<int32_t>(rng.Next() % 7) - 3);
                               q.ParamByName("t")->SetAsString(kTexts[rng.Next() % kTexts.size()].substr(0, 8));
                           }),
                      "");
    }

    // Another workstation that adds, changes and deletes three random rows of A at each turn.
    std::unique_ptr<OtherWorkstation> StartChangingWorkstation(const std::string& file, uint64_t seed) {
        auto rng = std::make_shared<quortest::SplitMix>(seed);
        auto nextId = std::make_shared<int32_t>(1000);
        return StartOtherWorkstation(file, [this, rng, nextId](int32_t) -> int32_t {
            std::string error;
            for (int k = 0; k < 3 && error.empty(); ++k) {
                switch (rng->Next() % 3) {
                case 0: error = InsertRow("other", *rng, (*nextId)++); break;
                case 1:
                    error = Exec("other", "update A set N = N + 1, S = :s where ID = :id", [&](TKVXQuery& q) {
                        q.ParamByName("s")->SetAsString(kTexts[rng->Next() % kTexts.size()]);
                        q.ParamByName("id")->SetAsInteger(static_cast<int32_t>(rng->Next() % 60));
                    });
                    break;
                default:
                    error = Exec("other", "delete from A where ID = :id", [&](TKVXQuery& q) {
                        q.ParamByName("id")->SetAsInteger(static_cast<int32_t>(rng->Next() % 60));
                    });
                }
            }
            return error.empty() ? 0 : 1;
        });
    }

    // The statement's result read as a screen reads it, or its error; with `filtered` also
    // through a filter of the dataset on its first column. `tableName` gets the name of the
    // table the result was read from.
    std::string Transcript(const std::string& databaseName, const std::string& sql, int32_t n, bool filtered = false,
                           std::string* tableName = nullptr) {
        TKVXQuery q(&owner_);
        q.SetDatabaseName(databaseName);
        q.SetSQLText(sql);
        if (sql.find(":n") != std::string::npos) q.ParamByName("n")->SetAsInteger(n);
        std::string out;
        try {
            q.Open();
            if (tableName) *tableName = q.Cursor()->TableName;
            for (int i = 0; i < q.FieldCount(); ++i) {
                fw::TField* f = q.Fields()[i];
                out += f->FieldName() + ":" + std::to_string(f->DataType()) + ":" + std::to_string(f->Size()) + " ";
            }
            out += "\ncount " + std::to_string(q.RecordCount()) + "\n";
            std::vector<std::string> rows;
            for (q.First(); !q.Eof(); q.Next()) rows.push_back(RowText(q));
            for (const std::string& r : rows) out += r + "\n";
            if (!rows.empty()) {
                q.Last();
                out += "last " + std::to_string(q.RecNo()) + " " + RowText(q) + "\n";
                q.Prior();
                q.Prior();
                out += "prior " + std::to_string(q.RecNo()) + " " + RowText(q) + "\n";
                const int64_t middle = static_cast<int64_t>(rows.size() + 1) / 2;
                q.SetRecNo(middle);
                out += "recno " + std::to_string(q.RecNo()) + " " + RowText(q) + "\n";
                const fw::TBookmark mark = q.GetBookmark();
                const std::string marked = RowText(q);
                q.First();
                q.GotoBookmark(mark);
                out += "bookmark " + std::to_string(q.RecNo()) + (RowText(q) == marked ? " same" : " other") + "\n";
                fw::TField* key = q.Fields()[0];
                if (!key->IsNull() && key->DataType() != fw::ftBlob && key->DataType() != fw::ftMemo &&
                    key->DataType() != fw::ftGraphic) {
                    const fw::Variant value = key->Value();
                    q.First();
                    const bool found = q.Locate(key->FieldName(), value, 0);
                    out += "locate " + std::to_string(found) + " " + std::to_string(q.RecNo()) + "\n";
                }
                std::string back;
                for (q.Last(); !q.Bof(); q.Prior()) back = RowText(q) + "\n" + back;
                std::string forward;
                for (const std::string& r : rows) forward += r + "\n";
                out += back == forward ? "backwards same\n" : "backwards other\n" + back;
            }
            fw::TField* first = q.FieldCount() > 0 ? q.Fields()[0] : nullptr;
            if (filtered && first && first->DataType() == fw::ftInteger) {
                q.SetFilter(first->FieldName() + " > 2");
                q.SetFiltered(true);
                out += "filtered";
                for (q.First(); !q.Eof(); q.Next()) out += " " + RowText(q);
                out += "\n";
                q.SetFiltered(false);
            }
            q.Close();
        } catch (const std::exception& e) {
            out += std::string("error ") + e.what();
        }
        return out;
    }

    static std::string RandomStatement(quortest::SplitMix& rng) {
        static const std::vector<std::string> shapes = {
            "select * from A",
            "select * from A order by ID desc",
            "select ID, S, N from A where N > :n order by S, ID",
            "select S, N, F, B, D from A order by S desc, ID",
            "select distinct S from A",
            "select distinct N, B from A order by N",
            "select S, count(*) as C, sum(F) as SF, max(D) as MD from A group by S",
            "select N, count(*) as C from A group by N having count(*) > 1",
            "select A.ID, A.S, B.T from A inner join B on A.N = B.K order by A.ID, B.T",
            "select A.ID, A.M, B.T from A left join B on A.N = B.K",
            "select B.T, A.ID from B right join A on A.N = B.K where A.ID < :n",
            "select ID, S from A where N < 1 union select K, T from B",
            "select ID, S from A union all select K, T from B order by 1",
            "select top 5 ID, S, M from A order by ID desc",
            "select top 3, 4 ID, G from A order by ID",
            "select ID, M, G, BL from A where ID < :n",
            "select ID, N + 1 as N1, upper(S) as U, F * 2 as F2 from A",
            "select ID, S from A where S like 'a%' or S like '\xa1%'",
            "select * from A where N = :n",
            "select * from (select ID, S, N from A where N > 0) X where X.ID < :n order by X.N, X.ID",
            "select A.ID, X.C from A inner join (select N, count(*) as C from A group by N) X on A.N = X.N",
            "select ID, S, N from A where ID = :n",
            "select nosuch from A",
            "select ID from A order by nosuch",
            "select * from A where ID / 0 > 1",
            "select ID, S from A, B where A.ID = B.nosuch",
        };
        return shapes[rng.Next() % shapes.size()];
    }

    // Statements whose results have the same fields as others, so that a result table kept from
    // one meets the next: one that fails after it wrote rows (a division by a zero N) beside
    // ones that do not, expressions without a name, memo, graphic and BLOB columns; mixed with
    // the statements above.
    static std::string SameFieldsStatement(quortest::SplitMix& rng) {
        static const std::vector<std::string> shapes = {
            "select ID, S, 100 / N as Q from A",
            "select ID, S, 100 / (N + 10) as Q from A",
            "select ID, S, 100 / (N + 10) as Q from A where ID > :n",
            "select ID, S, N + 1 from A where ID < :n",
            "select ID, M, G, BL from A where ID > :n",
            "select ID, M, G, BL from A where ID < :n",
            "select ID, S from A where ID < :n",
            "select ID, S from A where N > :n",
            "select count(*) as C from A where N > :n",
            "select count(*) as C from B where K > :n",
        };
        return rng.Next() % 2 == 0 ? shapes[rng.Next() % shapes.size()] : RandomStatement(rng);
    }
};

TEST_F(ResultRowsTest, GatheredRowsReadAsPostedRows) {
    const std::string file = MakeFileWithTables("gathered.kvx", 7, 60);
    auto other = StartChangingWorkstation(file, 99);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file, "mine");
    quortest::SplitMix rng(2024);
    size_t errors = 0, rowsRead = 0, blobs = 0;
    for (int32_t i = 0; i < 180; ++i) {
        const std::string sql = RandomStatement(rng);
        const int32_t n = static_cast<int32_t>(rng.Next() % 40) - 3;
        TKVXAO::PostResultRows = true;
        const std::string posted = Transcript("mine", sql, n);
        TKVXAO::PostResultRows = false;
        const std::string gathered = Transcript("mine", sql, n);
        ASSERT_EQ(gathered, posted) << "statement " << i << ": " << sql;
        if (gathered.find("error ") != std::string::npos) ++errors;
        if (gathered.find("backwards same") != std::string::npos) ++rowsRead;
        if (sql.find("BL") != std::string::npos && gathered.find("xxxend") != std::string::npos) ++blobs;
        if (i % 10 == 9) {
            ASSERT_EQ(other->Ask(i), 0) << "the other process's changes";
        }
    }
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
    // The statements did what they are meant to: results read, errors met, BLOB values carried.
    EXPECT_GT(rowsRead, 60u);
    EXPECT_GT(errors, 10u);
    EXPECT_GT(blobs, 0u);
}

TEST_F(ResultRowsTest, AnOpenResultKeepsItsRowsWhileAnotherProcessChangesThem) {
    for (const bool posted : {false, true}) {
        SCOPED_TRACE(posted ? "posted" : "gathered");
        TKVXAO::PostResultRows = posted;
        const std::string file =
            MakeFileWithTables(std::string(posted ? "posted" : "gathered") + "-snapshot.kvx", 11, 40);
        auto other = StartOtherWorkstation(file, [&](int32_t) -> int32_t {
            quortest::SplitMix rng(5);
            std::string error = Exec("other", "update A set N = 1000 + ID, S = 'changed'");
            if (error.empty()) error = Exec("other", "delete from A where ID < 10");
            if (error.empty()) error = InsertRow("other", rng, 5000);
            return error.empty() ? 0 : 1;
        });
        ASSERT_TRUE(other->Started());
        auto database = OpenDatabase(file, "mine");
        for (const char* sql : {"select ID, S, N, M from A order by ID",
                                "select A.ID, A.S, B.T from A left join B on A.N = B.K order by A.ID, B.T"}) {
            SCOPED_TRACE(sql);
            TKVXQuery q(&owner_);
            q.SetDatabaseName("mine");
            q.SetSQLText(sql);
            q.Open();
            std::vector<std::string> before;
            for (q.First(); !q.Eof(); q.Next()) before.push_back(RowText(q));
            const int64_t count = q.RecordCount();
            // The other process changes every row, deletes some and adds one while the result is
            // open: nothing of the statement holds it back.
            ASSERT_EQ(other->Ask(1), 0) << "the other process's changes";
            std::vector<std::string> after;
            for (q.First(); !q.Eof(); q.Next()) after.push_back(RowText(q));
            EXPECT_EQ(after, before);
            EXPECT_EQ(q.RecordCount(), count);
            q.Last();
            EXPECT_EQ(RowText(q), before.back());
            q.Close();
            // Run again, the statement sees the changes.
            q.Open();
            std::vector<std::string> again;
            for (q.First(); !q.Eof(); q.Next()) again.push_back(RowText(q));
            EXPECT_NE(again, before);
            q.Close();
        }
        EXPECT_EQ(other->Finish(), 0);
        database->Close();
    }
    TKVXAO::PostResultRows = false;
}

// Result tables kept between statements (emptied, taken again by the next statement of the same
// fields) against a table created and deleted for every statement: random statements through
// query components while another process changes the rows, some read through a filter, some
// results held open while later statements run. Every transcript must be the same both ways, a
// held result must keep its rows, and kept tables must have been taken again.
TEST_F(ResultRowsTest, KeptResultTablesReadAsFreshOnes) {
    const std::string file = MakeFileWithTables("kept.kvx", 13, 60);
    auto other = StartChangingWorkstation(file, 17);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file, "mine");
    quortest::SplitMix rng(31);
    std::set<std::string> tablesSeen;
    size_t taken = 0, errors = 0, rowsRead = 0, heldChecked = 0;
    std::unique_ptr<TKVXQuery> held;
    std::vector<std::string> heldRows;
    auto rowsOf = [](TKVXQuery& q) {
        std::vector<std::string> rows;
        for (q.First(); !q.Eof(); q.Next()) rows.push_back(RowText(q));
        return rows;
    };
    for (int32_t i = 0; i < 240; ++i) {
        const std::string sql = SameFieldsStatement(rng);
        const int32_t n = static_cast<int32_t>(rng.Next() % 40) - 3;
        const bool filtered = rng.Next() % 4 == 0;
        TKVXAO::FreshResultTables = true;
        const std::string fresh = Transcript("mine", sql, n, filtered);
        TKVXAO::FreshResultTables = false;
        std::string table;
        const std::string kept = Transcript("mine", sql, n, filtered, &table);
        // A column without a name is named at random, in each run afresh.
        static const std::regex randomName("Expr[0-9]+");
        ASSERT_EQ(std::regex_replace(kept, randomName, "Expr#"), std::regex_replace(fresh, randomName, "Expr#"))
            << "statement " << i << ": " << sql;
        if (!table.empty() && !tablesSeen.insert(table).second) ++taken;
        if (kept.find("error ") != std::string::npos) ++errors;
        if (kept.find("backwards same") != std::string::npos) ++rowsRead;
        if (i % 7 == 3) {
            // A result held open over the next statements keeps its own rows.
            if (held) {
                EXPECT_EQ(rowsOf(*held), heldRows) << "held result, statement " << i;
                ++heldChecked;
                held.reset();
            } else if (kept.find("error ") == std::string::npos) {
                held = std::make_unique<TKVXQuery>(&owner_);
                held->SetDatabaseName("mine");
                held->SetSQLText(sql);
                if (sql.find(":n") != std::string::npos) held->ParamByName("n")->SetAsInteger(n);
                held->Open();
                heldRows = rowsOf(*held);
            }
        }
        if (i % 10 == 9) {
            ASSERT_EQ(other->Ask(i), 0) << "the other process's changes";
        }
    }
    held.reset();
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
    EXPECT_GT(taken, 40u) << "kept result tables taken again";
    EXPECT_GT(rowsRead, 60u);
    EXPECT_GT(errors, 10u);
    EXPECT_GT(heldChecked, 10u);
}

// A kept result table is emptied before the next statement takes it: a statement that failed
// after writing rows, and results of more rows than the next, leave none of their rows behind;
// a result still open is never taken; closing "TEMP" deletes the kept tables.
TEST_F(ResultRowsTest, AKeptResultTableShowsOnlyItsNewStatementsRows) {
    const std::string file = Path("emptied.kvx");
    comptest::MakeDatabase(file);
    auto database = OpenDatabase(file, "mine");
    ASSERT_EQ(Exec("mine", "create table A (ID integer, S varchar(12), N integer)"), "");
    for (int32_t id = 1; id <= 40; ++id)
        ASSERT_EQ(Exec("mine", "insert into A (ID, S, N) values (:id, :s, :n)",
                       [&](TKVXQuery& q) {
                           q.ParamByName("id")->SetAsInteger(id);
                           q.ParamByName("s")->SetAsString(kTexts[static_cast<size_t>(id) % kTexts.size()]);
                           // Only the last row divides by zero.
                           q.ParamByName("n")->SetAsInteger(id == 40 ? 0 : id);
                       }),
                  "");
    const std::string ranged = "select ID, S, 100 / (N + 10) as Q from A where ID < :n";
    auto run = [&](const std::string& sql, int32_t n, std::string* table) {
        TKVXAO::FreshResultTables = true;
        const std::string fresh = Transcript("mine", sql, n);
        TKVXAO::FreshResultTables = false;
        const std::string kept = Transcript("mine", sql, n, false, table);
        EXPECT_EQ(kept, fresh) << sql << " with " << n;
        return kept;
    };
    std::string first, second, third;
    run(ranged, 40, &first);
    // The same fields again: the table is taken again, with only the new statement's rows.
    const std::string fewer = run(ranged, 4, &second);
    EXPECT_EQ(second, first);
    EXPECT_NE(fewer.find("count 3\n"), std::string::npos) << fewer;
    // A statement that fails on its last row leaves the rows it wrote in its table, which goes
    // back emptied.
    EXPECT_NE(run("select ID, S, 100 / N as Q from A", 0, nullptr).find("error "), std::string::npos);
    const std::string none = run(ranged, 1, &third);
    EXPECT_EQ(third, first);
    EXPECT_NE(none.find("count 0\n"), std::string::npos) << none;

    // A result held open keeps its table: the next statement of the same fields gets another.
    TKVXQuery held(&owner_);
    held.SetDatabaseName("mine");
    held.SetSQLText(ranged);
    held.ParamByName("n")->SetAsInteger(10);
    held.Open();
    EXPECT_EQ(held.Cursor()->TableName, first);
    std::string other;
    run(ranged, 30, &other);
    EXPECT_NE(other, first);
    EXPECT_EQ(held.RecordCount(), 9);
    int32_t expected = 1;
    for (held.First(); !held.Eof(); held.Next()) EXPECT_EQ(held.Fields()[0]->AsInteger(), expected++);
    EXPECT_EQ(expected, 10);
    held.Close();

    // Every statement gets a table of its own when none are kept.
    TKVXAO::FreshResultTables = true;
    std::string a, b;
    Transcript("mine", ranged, 5, false, &a);
    Transcript("mine", ranged, 5, false, &b);
    EXPECT_NE(a, b);
    TKVXAO::FreshResultTables = false;

    // Closing "TEMP" deletes the tables kept for later statements.
    TKVXDatabase* temp = KVXDefaultSession().FindDatabase("TEMP");
    ASSERT_NE(temp, nullptr);
    ASSERT_TRUE(temp->LocalSession()->TableExists(first));
    temp->Close();
    temp->Open();
    EXPECT_FALSE(temp->LocalSession()->TableExists(first));
    EXPECT_FALSE(temp->LocalSession()->TableExists(other));
    database->Close();
}

} // namespace
