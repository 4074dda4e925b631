// The record buffers of an open, each way a switch gives: the ring's taken from the spares and
// given back to them in one call at an open and a close, against one by one (switch
// fw::TDataSet::RingBuffersOneByOne); the scratch buffer the last close kept zero-filled at its
// first use after an open and let go of by a close only where used, against at every open and
// close (switch TKVXKeptShape::ScratchAtOpen). Two components of each kind run the same random
// steps, one each way, and must give the same transcript: the rows as read forwards, backwards
// and by moves, what a data link asking for a changing number of buffers sees, a calculated
// field, BLOB streams held across a close (a cursor holding one keeps no spares), the scratch
// buffer's bytes where an open reads them (before and after bookmarks are checked through it, or
// not at all), a field read while closed, and for tables new, edited, cancelled and deleted
// records. Between the steps a second process adds columns, drops the table and makes it again
// with other widths, so that the record size changes from open to open, and some statements fail.
#include "DataSetTestSupport.h"

#include "engine/components/dataset/KVXKeptShape.h"

#include "platform/fw/DataSource.h"
#include "support/SplitMix.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

// The switch a test flips: its path before the cut (true) against the new one.
enum class BufferSwitch { RingOneByOne, ScratchAtOpen };

bool& SwitchOf(BufferSwitch which) {
    return which == BufferSwitch::RingOneByOne ? fw::TDataSet::RingBuffersOneByOne : TKVXKeptShape::ScratchAtOpen;
}

// A component whose scratch buffer the transcript reads.
template <class Base>
class ScratchSeen : public Base {
public:
    using Base::Base;
    // Its bytes up to the record's end as hex, the record id left out but for whether it is zero;
    // with `zeroOrNot`, only whether each byte is zero (tables made alike on their own store
    // records and BLOB values at other places).
    bool zeroOrNot = false;
    std::string ScratchBytes() {
        const uint8_t* scratch = this->ScratchRecord();
        if (!scratch) return "none";
        static const char* digits = "0123456789abcdef";
        const int idAt = this->Cursor()->BookmarkOffset;
        const int idSize = KVXRecordId::Size;
        std::string out;
        for (int k = 0; k < this->GetRecordSize(); ++k) {
            if (k == idAt) {
                out += std::all_of(scratch + k, scratch + k + idSize, [](uint8_t b) { return b == 0; }) ? "[0]" : "[id]";
                k += idSize - 1;
                continue;
            }
            if (zeroOrNot) {
                out += scratch[k] == 0 ? '0' : 'x';
                continue;
            }
            out += digits[scratch[k] >> 4];
            out += digits[scratch[k] & 15];
        }
        return out;
    }
};

class RingBuffersTest : public DataSetTest, public ::testing::WithParamInterface<BufferSwitch> {
protected:
    RingBuffersTest() : DataSetTest("ring-buffers") {}
    ~RingBuffersTest() override { SwitchOf(GetParam()) = false; }

    // The path before the cut, or the new one.
    void OldWay(bool old) { SwitchOf(GetParam()) = old; }

    // A dataset with a data source and a data link whose buffer count the steps change.
    template <class DataSet>
    struct Watched {
        explicit Watched(fw::TComponent* owner) : data(owner), source(owner) {
            data.SetDatabaseName("mine");
            source.SetDataSet(&data);
            link.SetDataSource(&source);
        }
        ScratchSeen<DataSet> data;
        fw::TDataSource source;
        fw::TDataLink link;
        // A BLOB stream held from one open over the next close.
        std::unique_ptr<fw::TStream> held;
    };

    static std::string Row(fw::TDataSet& d) {
        std::string out;
        for (int i = 0; i < d.FieldCount(); ++i) {
            fw::TField* f = d.Fields()[i];
            std::string text = f->IsNull() ? std::string("NULL") : f->AsString();
            if (text.size() > 20) text = text.substr(0, 8) + "..." + std::to_string(text.size());
            out += f->FieldName() + "=" + text + "|";
        }
        return out;
    }

    // Reads forwards, then a few moves and backwards, with what the link sees.
    template <class DataSet>
    static void Read(ScratchSeen<DataSet>& d, fw::TDataLink& link, quortest::SplitMix& rng, std::string& out) {
        for (d.First(); !d.Eof(); d.Next()) out += Row(d) + " a" + std::to_string(link.ActiveRecord()) + "\n";
        // Bookmarks checked and compared through the dataset's scratch buffer.
        if (!d.IsEmpty()) {
            d.First();
            const fw::TBookmark first = d.GetBookmark();
            d.Last();
            const fw::TBookmark last = d.GetBookmark();
            out += "marks " + std::to_string(d.BookmarkValid(first)) + std::to_string(d.BookmarkValid(last)) + " " +
                   std::to_string(d.CompareBookmarks(first, last)) + std::to_string(d.CompareBookmarks(last, first)) + "\n";
            if (rng.Next() % 2 == 0) out += "scratch after marks " + d.ScratchBytes() + "\n";
        }
        if (rng.Next() % 2 == 0) {
            d.Last();
            for (int k = 0; k < 3 && !d.Bof(); ++k) {
                out += "back " + Row(d) + "\n";
                d.Prior();
            }
            out += "moved " + std::to_string(d.MoveBy(static_cast<int>(rng.Next() % 5) - 2)) + " " + Row(d) + "\n";
        }
        out += "link records " + std::to_string(link.RecordCount()) + " active " + std::to_string(link.ActiveRecord()) + "\n";
    }

    // What the caller does around an open on either kind of dataset: the link's buffer count
    // before and while open, a calculated field now and then, a BLOB stream held over the close.
    template <class DataSet, class Prepare, class Work>
    static std::string Step(Watched<DataSet>& w, uint64_t seed, Prepare prepare, Work work) {
        quortest::SplitMix rng(seed);
        ScratchSeen<DataSet>& d = w.data;
        std::string out;
        try {
            d.Close();
            // A field read while closed, where there are fields.
            if (d.FieldCount() > 0) {
                try {
                    out += "closed read " + d.Fields()[0]->AsString() + "\n";
                } catch (const std::exception& e) {
                    out += std::string("closed read error ") + e.what() + "\n";
                }
            }
            // Held over the close: read after it, then let go.
            if (w.held) {
                out += "held after close " + std::to_string(w.held->Size()) + "\n";
                w.held.reset();
            }
            if (rng.Next() % 3 == 0) w.link.SetBufferCount(1 + static_cast<int>(rng.Next() % 6));
            const bool calc = rng.Next() % 6 == 0;
            if (calc && d.FieldCount() == 0) {
                prepare();
                d.FieldDefs().Update();
                for (int k = 0; k < d.FieldDefs().Count(); ++k) d.FieldDefs()[k]->CreateField(&d);
                auto* field = new fw::TStringField(&d);
                field->SetFieldName("CALC");
                field->SetFieldKind(fw::fkCalculated);
                field->SetSize(12 + static_cast<int>(rng.Next() % 30));
                field->SetDataSet(&d);
                d.OnCalcFields = [](fw::TDataSet* s) {
                    s->FieldByName("CALC")->SetAsString("c" + s->Fields()[0]->AsString());
                };
            } else if (!calc && d.FieldCount() > 0 && rng.Next() % 2 == 0) {
                d.DestroyFields();
                d.OnCalcFields = nullptr;
            }
            prepare();
            d.Open();
            out += "open fields " + std::to_string(d.FieldCount()) + " buffers " + std::to_string(w.link.BufferCount()) + "\n";
            // Read before anything used it, now and then (most opens leave it unused).
            if (rng.Next() % 3 == 0) out += "scratch at open " + d.ScratchBytes() + "\n";
            Read(d, w.link, rng, out);
            if (rng.Next() % 3 == 0) {
                w.link.SetBufferCount(1 + static_cast<int>(rng.Next() % 6));
                out += "while open " + std::to_string(w.link.BufferCount()) + "\n";
                Read(d, w.link, rng, out);
            }
            work(d, rng, out);
            if (rng.Next() % 4 == 0 && !d.IsEmpty()) {
                if (fw::TField* blob = d.FindField("BL")) {
                    d.First();
                    w.held = d.CreateBlobStream(blob, fw::bmRead);
                    out += "held " + std::to_string(w.held->Size()) + "\n";
                }
            }
        } catch (const std::exception& e) {
            out += std::string("error ") + e.what() + " state " + std::to_string(d.State()) + "\n";
        }
        return out;
    }

    // A statement over T: columns picked at random (so the record size changes), or one that fails.
    static std::string RandomStatement(quortest::SplitMix& rng) {
        static const std::vector<std::string> columns = {"ID", "S", "N", "F", "M", "BL", "L"};
        if (rng.Next() % 15 == 0) return "select NOSUCH from T";
        std::vector<std::string> list = columns;
        for (size_t k = list.size(); k > 1; --k) std::swap(list[k - 1], list[rng.Next() % k]);
        list.resize(1 + rng.Next() % list.size());
        std::string text = "ID";
        for (const std::string& c : list)
            if (c != "ID") text += ", " + c;
        if (rng.Next() % 3 == 0) text += ", '" + std::string(1 + rng.Next() % 40, 'w') + "' as LIT";
        return "select " + text + " from T where ID < :n order by ID";
    }

    std::string MakeFile() {
        const std::string file = Path("ring.kvx");
        comptest::MakeDatabase(file);
        auto setup = OpenDatabase(file, "setup");
        EXPECT_EQ(Exec("setup", "create table T (ID integer, S varchar(8), N integer, F float, M memo, BL blob, L varchar(30))"), "");
        for (int32_t i = 0; i < 12; ++i)
            EXPECT_EQ(Exec("setup", "insert into T (ID, S, N, F, M, BL, L) values (" + std::to_string(i) + ", 's" +
                                        std::to_string(i) + "', " + (i % 4 ? std::to_string(i * 3) : "null") + ", " +
                                        std::to_string(i) + ".5, '" + std::string(static_cast<size_t>(i * 7), 'm') +
                                        "', '" + std::string(static_cast<size_t>(i * 11), 'b') + "', 'long " +
                                        std::to_string(i) + "')"),
                      "");
        setup->Close();
        return file;
    }

    // Changes of the other workstation: wider and narrower columns added, T made again.
    static std::vector<std::string> Changes() {
        return {"alter table T add (X varchar(50))",
                "update T set X = 'x' where ID < 6",
                "alter table T add (Y integer)",
                "drop table T",
                "create table T (ID integer, S varchar(40), N integer, F float, M memo, BL blob, L varchar(3))",
                "insert into T (ID, S, N, L, BL) values (1, 'again', 5, 'abc', 'bb')",
                "insert into T (ID, S, L) values (2, 'twice', 'de')",
                "alter table T modify (S varchar(60))"};
    }
};

TEST_P(RingBuffersTest, QueriesReadAsBeforeTheCut) {
    const std::string file = MakeFile();
    const std::vector<std::string> changes = Changes();
    auto other = StartChanging(file, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file, "mine");
    Watched<TKVXQuery> oneByOne(&owner_), together(&owner_);
    quortest::SplitMix rng(99);
    size_t rows = 0, held = 0, errors = 0;
    std::string last;
    for (size_t turn = 0; turn <= changes.size(); ++turn) {
        for (int run = 0; run < 12; ++run) {
            // The same statement again half the time: a reopen of the same shape.
            const bool again = !last.empty() && rng.Next() % 2 == 0;
            const std::string sql = again ? last : RandomStatement(rng);
            last = sql;
            const int32_t n = static_cast<int32_t>(rng.Next() % 14);
            const uint64_t seed = rng.Next();
            auto play = [&](Watched<TKVXQuery>& w) {
                return Step(
                    w, seed,
                    [&] {
                        w.data.SetSQLText(sql);
                        w.data.ParamByName("n")->SetAsInteger(n);
                    },
                    [](TKVXQuery&, quortest::SplitMix&, std::string&) {});
            };
            OldWay(true);
            const std::string expected = play(oneByOne);
            OldWay(false);
            const std::string got = play(together);
            ASSERT_EQ(got, expected) << "turn " << turn << " run " << run << ": " << sql;
            rows += static_cast<size_t>(std::count(got.begin(), got.end(), '|'));
            held += got.find("held ") != std::string::npos ? 1 : 0;
            errors += got.find("error ") != std::string::npos ? 1 : 0;
        }
        if (turn < changes.size()) {
            ASSERT_EQ(other->Ask(static_cast<int32_t>(turn)), 0) << changes[turn];
        }
    }
    OldWay(true);
    oneByOne.data.Close();
    OldWay(false);
    together.data.Close();
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
    EXPECT_GT(rows, 300u);
    EXPECT_GT(held, 5u);
    EXPECT_GT(errors, 0u);
}

// Tables written through the ring's buffers: each way on a table of its own, made alike.
TEST_P(RingBuffersTest, TablesWriteAsBeforeTheCut) {
    const std::string file = MakeFile();
    auto database = OpenDatabase(file, "mine");
    for (const char* name : {"T1", "T2"})
        ASSERT_EQ(Exec("mine", std::string("create table ") + name +
                                   " (ID integer, S varchar(8), N integer, F float, M memo, BL blob, L varchar(30))"),
                  "");
    Watched<TKVXTable> oneByOne(&owner_), together(&owner_);
    oneByOne.data.SetTableName("T1");
    together.data.SetTableName("T2");
    oneByOne.data.zeroOrNot = true;
    together.data.zeroOrNot = true;
    quortest::SplitMix rng(5);
    int32_t nextId = 0;
    size_t rows = 0;
    for (int32_t round = 0; round < 60; ++round) {
        const uint64_t seed = rng.Next();
        const int32_t id = nextId++;
        auto work = [id](TKVXTable& t, quortest::SplitMix& r, std::string& out) {
            const int what = static_cast<int>(r.Next() % 5);
            if (what <= 1) {
                // A new record with some fields left as the fresh buffer has them.
                if (what == 0) t.Append();
                else t.Insert();
                t.FieldByName("ID")->SetAsInteger(id);
                if (r.Next() % 2) t.FieldByName("S")->SetAsString("s" + std::to_string(id));
                if (r.Next() % 2) t.FieldByName("N")->SetAsInteger(id * 2);
                if (r.Next() % 3 == 0) t.FieldByName("M")->SetAsString(std::string(static_cast<size_t>(id % 9), 'm'));
                if (r.Next() % 4 == 0) t.Cancel();
                else t.Post();
            } else if (what == 2 && !t.IsEmpty()) {
                t.Last();
                t.Edit();
                t.FieldByName("L")->SetAsString("edited " + std::to_string(id));
                t.FieldByName("F")->Clear();
                if (r.Next() % 3 == 0) t.Cancel();
                else t.Post();
            } else if (what == 3 && !t.IsEmpty()) {
                t.First();
                t.MoveBy(static_cast<int>(r.Next() % 3));
                t.Delete();
            }
            out += "after " + std::to_string(what) + "\n";
            for (t.First(); !t.Eof(); t.Next()) out += Row(t) + "\n";
        };
        auto prepare = [] {};
        OldWay(true);
        const std::string expected = Step(oneByOne, seed, prepare, work);
        OldWay(false);
        const std::string got = Step(together, seed, prepare, work);
        ASSERT_EQ(got, expected) << "round " << round;
        rows += static_cast<size_t>(std::count(got.begin(), got.end(), '|'));
    }
    OldWay(true);
    oneByOne.data.Close();
    OldWay(false);
    together.data.Close();
    database->Close();
    EXPECT_GT(rows, 200u);
}

INSTANTIATE_TEST_SUITE_P(Switches, RingBuffersTest,
                         ::testing::Values(BufferSwitch::RingOneByOne, BufferSwitch::ScratchAtOpen),
                         [](const ::testing::TestParamInfo<BufferSwitch>& info) {
                             return std::string(info.param == BufferSwitch::RingOneByOne ? "RingOneByOne"
                                                                                         : "ScratchAtOpen");
                         });

} // namespace
