// A query result read through the dataset the ways it is read now, against the ways before:
// rows read straight from where the result table keeps them (against every read through the
// cursor's GetRecord, switch TKVXDataSet::RowsThroughGetRecord) and field values read at the place
// the dataset noted on the field (against asking the dataset at every read, switches
// fw::TDataSet::FieldPlacesAsked and TKVXDataSet::FieldPlacesEachRead; and against an open that
// checks every noted place again, TKVXDataSet::FieldPlacesWalked). Random navigation over results
// of every kind of column, nulls among them, larger than a memory block of the result table, run
// by kept queries and by new ones, while another workstation inserts, changes, deletes and alters
// the table between the runs: every step must show the same position and the same values.
#include "DataSetTestSupport.h"

#include "platform/fw/SysUtils.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace dstest;

namespace {

// The ways a result is read: now, before, and now with every noted place checked at each open.
enum class Way { Now, Before, Walked };

class ResultReadsTest : public DataSetTest {
protected:
    ResultReadsTest() : DataSetTest("result-reads") {}
    ~ResultReadsTest() override { Use(Way::Now); }

    static void Use(Way way) {
        const bool before = way == Way::Before;
        TKVXDataSet::RowsThroughGetRecord = before;
        TKVXDataSet::FieldPlacesEachRead = before;
        fw::TDataSet::FieldPlacesAsked = before;
        TKVXDataSet::FieldPlacesWalked = way == Way::Walked;
    }

    static std::string Number(double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", v);
        return text;
    }

    // Where the dataset stands and every value of its current record, read as text, as a number
    // and as a null test (a BLOB's text is its bytes).
    static std::string Position(TKVXQuery& q) {
        std::string out = "bof " + std::to_string(q.Bof()) + " eof " + std::to_string(q.Eof()) + " recno " +
                          TryRead([&] { return std::to_string(q.RecNo()); }) + " |";
        for (fw::TField* f : q.Fields()) {
            out += f->IsNull() ? " null" : " ";
            out += "'" + TryRead([&] { return f->AsString(); }) + "'";
            if (!f->IsBlob()) out += "/" + TryRead([&] { return Number(f->AsFloat()); });
        }
        return out + "\n";
    }

    // A random walk over the open result, seeded by `seed`, then every row from the first on.
    static std::string Walk(TKVXQuery& q, uint32_t seed) {
        std::mt19937 rng(seed);
        std::string out = Position(q);
        fw::TBookmark mark;
        for (int step = 0; step < 40; ++step) {
            const uint32_t op = rng() % 12;
            std::string did;
            try {
                switch (op) {
                case 0:
                case 1:
                case 2: q.Next(); did = "next"; break;
                case 3: q.Prior(); did = "prior"; break;
                case 4: q.First(); did = "first"; break;
                case 5: q.Last(); did = "last"; break;
                case 6: {
                    const int by = static_cast<int>(rng() % 11) - 5;
                    did = "moveby " + std::to_string(by) + " " + std::to_string(q.MoveBy(by));
                    break;
                }
                case 7: {
                    const int64_t n = 1 + static_cast<int64_t>(rng() % 60);
                    q.SetRecNo(n);
                    did = "recno " + std::to_string(n);
                    break;
                }
                case 8: {
                    const int id = static_cast<int>(rng() % 80);
                    did = "locate " + std::to_string(id) + " " + std::to_string(q.Locate("ID", fw::Variant(id), 0));
                    break;
                }
                case 9:
                    if (mark.empty()) {
                        mark = q.GetBookmark();
                        did = "mark";
                    } else {
                        q.GotoBookmark(mark);
                        mark.clear();
                        did = "back";
                    }
                    break;
                case 10:
                    q.SetFilter("ID > 20");
                    q.SetFiltered(!q.Filtered());
                    did = "filtered " + std::to_string(q.Filtered());
                    break;
                default: did = "count " + std::to_string(q.RecordCount()); break;
                }
            } catch (const std::exception& e) {
                did += std::string(" error ") + e.what();
            }
            out += did + ": " + Position(q);
        }
        if (q.Filtered()) q.SetFiltered(false);
        for (q.First(); !q.Eof(); q.Next()) out += Position(q);
        return out;
    }

    // The text run by the kept query of `kept` (see KeptQuery) with :n = n, walked; or the error.
    std::string RunKeptWalk(std::map<std::string, std::unique_ptr<TKVXQuery>>& kept, const std::string& sql,
                            int32_t n, uint32_t seed) {
        std::string error;
        TKVXQuery* q = KeptQuery(kept, sql, error);
        if (!q) return error;
        std::string out;
        try {
            q->ParamByName("n")->SetAsInteger(n);
            q->Open();
            out = Walk(*q, seed);
        } catch (const std::exception& e) {
            out += std::string("error ") + e.what();
        }
        try {
            q->Close();
        } catch (const std::exception& e) {
            out += std::string("\nclose error ") + e.what();
        }
        return out;
    }

    // The same through a new query, freed after.
    std::string RunFreshWalk(const std::string& sql, int32_t n, uint32_t seed) {
        TKVXQuery q(&owner_);
        q.SetDatabaseName("mine");
        q.SetSQLText(sql);
        try {
            q.ParamByName("n")->SetAsInteger(n);
            q.Open();
            std::string out = Walk(q, seed);
            q.Close();
            return out;
        } catch (const std::exception& e) {
            return std::string("error ") + e.what();
        }
    }

    // Table T on `file`: a column of each kind the program reads, `rows` rows with nulls here and
    // there; its records are wide enough that a result of a few hundred rows takes several of the
    // result table's memory blocks.
    void MakeTable(const std::string& file, int32_t rows) {
        auto setup = OpenDatabase(file, "setup");
        ASSERT_EQ(Exec("setup", "create table T (ID integer, C char(8), S varchar(40), W widestring(10), "
                                "SI smallint, L largeint, F float, LG boolean, CU currency, D date, "
                                "DT datetime, TS timestamp, M memo, B blob)"),
                  "");
        TKVXTable t(&owner_);
        t.SetDatabaseName("setup");
        t.SetTableName("T");
        t.Open();
        for (int32_t i = 0; i < rows; ++i) {
            t.Append();
            t.FieldByName("ID")->SetAsInteger(i);
            const bool sparse = i % 5 == 3;
            if (!sparse) {
                t.FieldByName("C")->SetAsString("c" + std::to_string(i % 13));
                t.FieldByName("W")->SetAsString("w" + std::to_string(i % 3));
                t.FieldByName("L")->SetAsLargeInt(int64_t{i} * 1000000007LL);
                t.FieldByName("LG")->SetAsBoolean(i % 2 == 0);
                t.FieldByName("D")->SetAsDateTime(fw::EncodeDate(2024, 1 + i % 12, 1 + i % 28));
                t.FieldByName("TS")->SetAsDateTime(fw::EncodeDate(2001, 1, 1) + fw::EncodeTime(i % 24, 5, 6, 0));
                t.FieldByName("M")->SetAsString("memo " + std::to_string(i));
            }
            if (i % 7 != 2) t.FieldByName("S")->SetAsString("\xCA\xC7\xD1\xCA s" + std::to_string(i % 17));
            t.FieldByName("SI")->SetAsInteger(i % 300 - 150);
            t.FieldByName("F")->SetAsFloat(i * 0.25 - 3);
            if (i % 4 != 1) t.FieldByName("CU")->SetAsFloat(i * 1.5);
            t.FieldByName("DT")->SetAsDateTime(fw::EncodeDate(2020, 2, 29) + fw::EncodeTime(1, i % 60, 3, 4));
            if (i % 3 == 0) t.FieldByName("B")->SetAsString(std::string("\x00\x01", 2) + std::to_string(i));
            t.Post();
        }
        t.Close();
        setup->Close();
    }
};

TEST_F(ResultReadsTest, RandomWalksReadAsBeforeBetweenAnotherWorkstationsChanges) {
    const std::string file = Path("reads.kvx");
    comptest::MakeDatabase(file);
    MakeTable(file, 420);
    const std::vector<std::string> changes = {
        "insert into T (ID, S, F) values (1000, 'late', 1.5)",
        "update T set S = null, M = null where ID < 30",
        "delete from T where ID > 150 and ID < 200",
        "alter table T add (G integer)",
        "update T set G = ID * 3 where ID > 10",
        "alter table T drop column C",
        "alter table T add (C varchar(3))",
        "update T set C = 'x' where ID < 60",
        "alter table T modify (S varchar(8))",
        "delete from T where ID < 5",
    };
    auto other = StartChanging(file, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file, "mine");
    const std::vector<std::string> texts = {
        "select * from T where ID < :n",
        "select ID, S, F, D, M from T where ID >= :n order by S",
        "select S, count(*) as K, sum(F) as SF, max(DT) as MDT from T where ID < :n group by S",
        "select ID + 1 as J, C, W, LG, CU, B, ID from T where ID > :n",
    };
    std::map<std::string, std::unique_ptr<TKVXQuery>> keptNow, keptBefore, keptWalked;
    uint32_t seed = 7;
    const Seen seen = PlayBetweenChanges(*other, changes, texts, 2, [&](const std::string& sql, size_t turn) {
        ++seed;
        const int32_t n = sql.find("ID >") != std::string::npos ? static_cast<int32_t>(turn * 7) : 400;
        Use(Way::Before);
        const std::string before = RunKeptWalk(keptBefore, sql, n, seed);
        const std::string freshBefore = RunFreshWalk(sql, n, seed + 1000);
        Use(Way::Walked);
        const std::string walked = RunKeptWalk(keptWalked, sql, n, seed);
        Use(Way::Now);
        const std::string now = RunKeptWalk(keptNow, sql, n, seed);
        const std::string freshNow = RunFreshWalk(sql, n, seed + 1000);
        EXPECT_EQ(now, before) << sql << " turn " << turn;
        EXPECT_EQ(walked, before) << sql << " turn " << turn;
        EXPECT_EQ(freshNow, freshBefore) << sql << " turn " << turn;
        return now;
    });
    // Hundreds of rows per run, and the texts that name C fail to prepare or run only while the
    // column is gone.
    EXPECT_GT(seen.rows, 20000u);
    EXPECT_LT(seen.errors, 8u);
    keptNow.clear();
    keptBefore.clear();
    keptWalked.clear();
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
}

// A kept query's result filled again with as many rows of other values (the result table
// emptied and refilled in the same memory): a reader must not go on from the run of records its
// last open found there, nor a field from the place it noted under the columns before.
TEST_F(ResultReadsTest, RefilledResultsReadTheirOwnRows) {
    const std::string file = Path("refill.kvx");
    comptest::MakeDatabase(file);
    MakeTable(file, 300);
    auto database = OpenDatabase(file, "mine");
    std::map<std::string, std::unique_ptr<TKVXQuery>> kept;
    std::string error;
    TKVXQuery* q = KeptQuery(kept, "select ID, S, F from T where ID >= :n and ID < :m", error);
    ASSERT_NE(q, nullptr) << error;
    for (int32_t n : {0, 40, 0, 49}) {
        q->ParamByName("n")->SetAsInteger(n);
        q->ParamByName("m")->SetAsInteger(n + 250);
        q->Open();
        int32_t expected = n;
        q->MoveBy(3);
        ASSERT_EQ(q->FieldByName("ID")->AsInteger(), n + 3);
        for (q->First(); !q->Eof(); q->Next(), ++expected) {
            ASSERT_EQ(q->FieldByName("ID")->AsInteger(), expected);
            ASSERT_DOUBLE_EQ(q->FieldByName("F")->AsFloat(), expected * 0.25 - 3);
            ASSERT_EQ(q->FieldByName("S")->IsNull(), expected % 7 == 2) << expected;
        }
        EXPECT_EQ(expected, n + 250);
        q->Close();
    }
    kept.clear();
    database->Close();
}

// A query's own fields resized and turned calculated between its runs: a noted place holds only
// for the field as it was noted, so each open must read as the dataset would work every value
// out again.
TEST_F(ResultReadsTest, OwnFieldsResizedBetweenRunsReadAsBefore) {
    const std::string file = Path("own.kvx");
    comptest::MakeDatabase(file);
    MakeTable(file, 40);
    auto database = OpenDatabase(file, "mine");
    const auto play = [&](Way way) {
        Use(way);
        TKVXQuery q(&owner_);
        q.SetDatabaseName("mine");
        q.SetSQLText("select ID, S, CU, F from T where ID < :n");
        q.Prepare();
        CreateDefinedFields(q);
        std::string out;
        for (int size : {40, 40, 3, 3, 60, 8, 0, 40}) {
            // Size 0: the field turned calculated for a run (left null by the calculation).
            fw::TField* f = q.FieldByName("S");
            f->SetFieldKind(size == 0 ? fw::fkCalculated : fw::fkData);
            if (size > 0) f->SetSize(size);
            q.ParamByName("n")->SetAsInteger(size);
            q.Open();
            out += "size " + std::to_string(size) + "\n";
            for (q.First(); !q.Eof(); q.Next()) out += Position(q);
            q.Close();
        }
        return out;
    };
    const std::string before = play(Way::Before);
    const std::string walked = play(Way::Walked);
    const std::string now = play(Way::Now);
    EXPECT_EQ(now, before);
    EXPECT_EQ(walked, before);
    EXPECT_NE(now.find("s1'"), std::string::npos);
    database->Close();
}

} // namespace
