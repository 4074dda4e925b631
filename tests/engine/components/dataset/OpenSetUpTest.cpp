// An open leaves the key buffers as the last open set them up when nothing has handed one out
// since and the cursor gives the same set-up (key size, fields, record data size), and gives
// record buffers back to its spares without looking at their memory blocks when they were all
// taken at the record size in force. Two table components, one set up afresh at every open
// (fw::TDataSet::FreshOpens), one the way now, run the same random steps: switching between
// tables of different widths and indexes, ranges set whole, by their start only, left in the
// set-key state by a close, cancelled, or applied untouched, and must read the same rows. An
// open whose local cursor has no filter expression leaves clearing the filter to the range's
// reset: queries and tables filtered by text, by a handler, both or neither as the settings
// change between opens read the same rows either way.
#include "DataSetTestSupport.h"

#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/tables/KVXBaseCursor.h"
#include "support/SplitMix.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class OpenSetUpTest : public DataSetTest {
protected:
    OpenSetUpTest() : DataSetTest("open-set-up") {}
    ~OpenSetUpTest() override { fw::TDataSet::FreshOpens = false; }
};

TEST_F(OpenSetUpTest, ReopenedTablesRangeAsTablesSetUpAfresh) {
    database_->Open();
    ASSERT_EQ(Exec("d_test", "create table R (ID integer, S varchar(10), N integer)"), "");
    ASSERT_EQ(Exec("d_test", "create index RN on R (N)"), "");
    ASSERT_EQ(Exec("d_test", "create index RS on R (S)"), "");
    ASSERT_EQ(Exec("d_test",
                   "create table W (ID integer, N integer, A1 integer, A2 integer, A3 integer, A4 integer, "
                   "A5 integer, A6 integer, A7 integer, A8 integer, A9 integer, S varchar(30))"),
              "");
    ASSERT_EQ(Exec("d_test", "create index WN on W (N)"), "");
    const std::vector<std::string> texts = {"apple", "Apple", "", "zeta", "Z9"};
    quortest::SplitMix rows(5);
    for (int32_t i = 0; i < 60; ++i) {
        const std::string n = i % 9 == 0 ? "null" : std::to_string(rows.Next() % 20);
        const std::string s = "'" + texts[rows.Next() % texts.size()] + "'";
        ASSERT_EQ(Exec("d_test", "insert into R (ID, S, N) values (" + std::to_string(i) + ", " + s + ", " + n + ")"), "");
        ASSERT_EQ(Exec("d_test", "insert into W (ID, N, S) values (" + std::to_string(i) + ", " + n + ", " + s + ")"), "");
    }
    auto fresh = Table("R");
    auto kept = Table("R");
    quortest::SplitMix rng(17);
    int32_t shape = 0; // R by N, R by S, W by N; kept for a few rounds at a time
    for (int32_t round = 0; round < 160; ++round) {
        if (rng.Next() % 4 == 0) shape = static_cast<int32_t>(rng.Next() % 3);
        const int32_t step = static_cast<int32_t>(rng.Next() % 6);
        const int32_t low = static_cast<int32_t>(rng.Next() % 20);
        const int32_t high = low + static_cast<int32_t>(rng.Next() % 8);
        const bool exclusive = rng.Next() % 2 == 0;
        auto run = [&](TKVXTable& t) {
            std::string out;
            t.Close();
            t.SetTableName(shape == 2 ? "W" : "R");
            t.SetIndexName(shape == 0 ? "RN" : (shape == 1 ? "RS" : "WN"));
            t.Open();
            const fw::Variant lowKey = shape == 1 ? fw::Variant(std::string("Z")) : fw::Variant(low);
            const fw::Variant highKey = shape == 1 ? fw::Variant(std::string("apple")) : fw::Variant(high);
            switch (step) {
            case 1: t.SetRange({lowKey}, {highKey}); break;
            case 2: // the start only, exclusive or not
                t.SetRangeStart();
                t.FieldByName(shape == 1 ? "S" : "N")->SetValue(lowKey);
                t.SetKeyExclusive(exclusive);
                t.Post();
                t.ApplyRange();
                break;
            case 3: // an end begun and cancelled, then the range as it stands applied
                t.SetRangeEnd();
                t.FieldByName(shape == 1 ? "S" : "N")->SetValue(highKey);
                t.Cancel();
                t.ApplyRange();
                break;
            case 4: t.ApplyRange(); break;
            default: break;
            }
            for (t.First(); !t.Eof(); t.Next()) {
                out += t.FieldByName("ID")->AsString() + ":" + t.FieldByName("N")->AsString() + " ";
                // The record buffer in use is a block of the cursor's record buffer size.
                if (EngineMemoryManager().BlockSize(t.ActiveBuffer()) != t.Cursor()->RecordBufferSize)
                    out += "(buffer of another size) ";
            }
            out += "count " + std::to_string(t.RecordCount());
            if (step == 5) { // closed while a range start is being set
                t.SetRangeStart();
                t.FieldByName(shape == 1 ? "S" : "N")->SetValue(lowKey);
            } else if (rng.Next() % 4 == 0) {
                t.CancelRange();
            }
            return out;
        };
        // The same random draw inside run for both sides.
        const quortest::SplitMix saved = rng;
        fw::TDataSet::FreshOpens = true;
        const std::string a = run(*fresh);
        const quortest::SplitMix after = rng;
        rng = saved;
        fw::TDataSet::FreshOpens = false;
        const std::string b = run(*kept);
        ASSERT_EQ(b, a) << "round " << round << " shape " << shape << " step " << step;
        rng = after;
    }
    fresh->Close();
    kept->Close();
}

TEST_F(OpenSetUpTest, ReopenedDataSetsFilterAsDataSetsSetUpAfresh) {
    database_->Open();
    ASSERT_EQ(Exec("d_test", "create table F (ID integer, N integer, S varchar(8))"), "");
    for (int32_t i = 0; i < 40; ++i)
        ASSERT_EQ(Exec("d_test", "insert into F (ID, N, S) values (" + std::to_string(i) + ", " +
                                     (i % 7 == 0 ? std::string("null") : std::to_string(i % 6)) + ", 'r" +
                                     std::to_string(i % 4) + "')"),
                  "");
    auto freshTable = Table("F");
    auto keptTable = Table("F");
    TKVXQuery freshQuery(&owner_);
    TKVXQuery keptQuery(&owner_);
    for (TKVXQuery* q : {&freshQuery, &keptQuery}) q->SetDatabaseName("d_test");
    const std::vector<std::string> filters = {"N = 2", "N > 3", "S = 'r1'", ""};
    quortest::SplitMix rng(23);
    for (int32_t round = 0; round < 80; ++round) {
        const bool useQuery = rng.Next() % 2 == 0;
        const std::string filter = filters[rng.Next() % filters.size()];
        const bool filtered = rng.Next() % 3 != 0;
        const bool handler = rng.Next() % 3 == 0;
        const bool wide = rng.Next() % 2 == 0;
        auto run = [&](fw::TDataSet& d, TKVXQuery* q) {
            d.Close();
            if (q) q->SetSQLText(wide ? "select * from F" : "select ID, S, N from F where ID < 30");
            d.SetFilter(filter);
            d.SetFiltered(filtered);
            if (handler)
                d.SetOnFilterRecord([](fw::TDataSet* ds, bool& accept) { accept = ds->FieldByName("ID")->AsInteger() % 3 != 0; });
            else
                d.SetOnFilterRecord(nullptr);
            std::string out;
            try {
                d.Open();
                for (d.First(); !d.Eof(); d.Next()) out += d.FieldByName("ID")->AsString() + " ";
            } catch (const std::exception& e) {
                out += std::string("error ") + e.what();
            }
            return out;
        };
        fw::TDataSet::FreshOpens = true;
        const std::string a = useQuery ? run(freshQuery, &freshQuery) : run(*freshTable, nullptr);
        fw::TDataSet::FreshOpens = false;
        const std::string b = useQuery ? run(keptQuery, &keptQuery) : run(*keptTable, nullptr);
        ASSERT_EQ(b, a) << "round " << round << " filter '" << filter << "' " << filtered << handler;
    }
    freshQuery.Close();
    keptQuery.Close();
}

// The key buffers set up at their first use in an open, against at the open itself (switch
// TKVXDataSet::KeyBuffersAtOpen). Two tables and two detail tables over one master run the same
// random steps: opens that use no key buffer at all (so that the next use comes several opens
// after the set-up it must match), ranges set whole, by their start only, begun and cancelled,
// applied as they stand or cancelled, master ranges, a range asked for while closed; between
// turns another process widens and narrows the table and makes it again, so that the key size,
// field count and record data size change from open to open. Both must read the same rows and
// fail with the same errors.
// A table component whose key buffers a test can read: each one's block size and bytes.
class KeysShown : public TKVXTable {
public:
    using TKVXTable::TKVXTable;
    std::string Keys() {
        std::string out;
        static const char* const digits = "0123456789abcdef";
        for (int32_t n = 0; n < 6; ++n) {
            const uint8_t* key = KeyBuffer(n);
            const int32_t size = EngineMemoryManager().BlockSize(key);
            out += " k" + std::to_string(n) + "/" + std::to_string(size) + ":";
            for (int32_t i = 0; i < size; ++i) {
                out += digits[key[i] >> 4];
                out += digits[key[i] & 15];
            }
        }
        return out;
    }
};

TEST_F(OpenSetUpTest, KeyBuffersSetUpAtFirstUseRangeAsSetUpAtOpen) {
    const std::string file = Path("keys.kvx");
    comptest::MakeDatabase(file);
    {
        auto setup = OpenDatabase(file, "setup");
        ASSERT_EQ(Exec("setup", "create table K (ID integer, N integer, S varchar(10))"), "");
        ASSERT_EQ(Exec("setup", "create index KN on K (N)"), "");
        ASSERT_EQ(Exec("setup", "create table M (N integer)"), "");
        for (int32_t i = 0; i < 40; ++i)
            ASSERT_EQ(Exec("setup", "insert into K (ID, N, S) values (" + std::to_string(i) + ", " +
                                        (i % 8 == 0 ? std::string("null") : std::to_string(i % 13)) + ", 's" +
                                        std::to_string(i % 5) + "')"),
                      "");
        for (int32_t n : {2, 5, 7, 11}) ASSERT_EQ(Exec("setup", "insert into M (N) values (" + std::to_string(n) + ")"), "");
        setup->Close();
    }
    const std::vector<std::string> changes = {
        "alter table K add (X varchar(40))",
        "update K set X = 'x' where ID < 20",
        "alter table K add (Y integer, Z float)",
        "drop table K",
        "create table K (A varchar(30), N integer, ID integer, S varchar(3))",
        "create index KN on K (N)",
        "insert into K (A, N, ID, S) values ('a', 3, 1, 's1')",
        "insert into K (A, N, ID, S) values ('b', 7, 2, 's2')",
        "insert into K (A, N, ID, S) values ('c', null, 3, 's3')",
        "alter table K modify (A varchar(90))"};
    auto other = StartChanging(file, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file, "mine");
    struct Side {
        std::unique_ptr<KeysShown> table;
        std::unique_ptr<TKVXTable> master, detail;
        std::unique_ptr<fw::TDataSource> source;
    };
    auto makeSide = [&]() {
        Side side;
        side.table = std::make_unique<KeysShown>(&owner_);
        side.table->SetDatabaseName("mine");
        for (auto* t : {&side.master, &side.detail}) {
            *t = std::make_unique<TKVXTable>(&owner_);
            (*t)->SetDatabaseName("mine");
        }
        side.table->SetTableName("K");
        side.master->SetTableName("M");
        side.detail->SetTableName("K");
        side.source = std::make_unique<fw::TDataSource>(&owner_);
        side.source->SetDataSet(side.master.get());
        return side;
    };
    Side atOpen = makeSide(), atFirstUse = makeSide();
    quortest::SplitMix rng(41);
    size_t rows = 0, errors = 0, ranged = 0;
    for (size_t turn = 0; turn <= changes.size(); ++turn) {
        for (int32_t round = 0; round < 14; ++round) {
            // A turn ends with an open that uses no key buffer, and the next begins with a range:
            // its key buffers are set up after the other process changed the layout.
            const int32_t drawn = static_cast<int32_t>(rng.Next() % 9);
            const int32_t step = round == 13 ? 0 : (round == 0 ? 1 + drawn % 5 : drawn);
            const int32_t low = static_cast<int32_t>(rng.Next() % 13);
            const int32_t high = low + static_cast<int32_t>(rng.Next() % 6);
            const bool exclusive = rng.Next() % 2 == 0;
            const bool reopen = round == 0 || round == 13 || rng.Next() % 3 != 0;
            auto play = [&](Side& side) {
                std::string out;
                KeysShown& t = *side.table;
                try {
                    if (step == 8) {
                        // Closed: the range is refused before any key buffer is reached.
                        t.Close();
                        t.SetRangeStart();
                        out += "range while closed taken ";
                    } else if (step == 7) {
                        // A detail over the master: its range follows the master's rows.
                        TKVXTable& d = *side.detail;
                        d.Close();
                        d.SetIndexName("KN");
                        d.SetMasterFields("N");
                        d.SetMasterSource(side.source.get());
                        side.master->Open();
                        d.Open();
                        for (side.master->First(); !side.master->Eof(); side.master->Next()) {
                            out += "[" + side.master->FieldByName("N")->AsString() + ":";
                            for (d.First(); !d.Eof(); d.Next()) out += d.FieldByName("ID")->AsString() + " ";
                            out += "]";
                        }
                        side.master->Close();
                        d.Close();
                    } else {
                        if (reopen) t.Close();
                        t.SetIndexName("KN");
                        t.Open();
                        switch (step) {
                        case 1: t.SetRange({fw::Variant(low)}, {fw::Variant(high)}); break;
                        case 2:
                            t.SetRangeStart();
                            t.FieldByName("N")->SetValue(fw::Variant(low));
                            t.SetKeyExclusive(exclusive);
                            t.Post();
                            t.ApplyRange();
                            break;
                        case 3:
                            t.SetRangeEnd();
                            t.FieldByName("N")->SetValue(fw::Variant(high));
                            t.Cancel();
                            t.ApplyRange();
                            break;
                        case 4: t.ApplyRange(); break;
                        case 5: t.CancelRange(); break;
                        default: break; // no key buffer used in this open
                        }
                        // What the range left in the key buffers (reading them is a use).
                        if (step >= 1 && step <= 5) out += t.Keys() + "\n";
                        for (t.First(); !t.Eof(); t.Next())
                            out += t.FieldByName("ID")->AsString() + ":" + t.FieldByName("N")->AsString() + " ";
                        out += "count " + std::to_string(t.RecordCount());
                    }
                } catch (const std::exception& e) {
                    out += std::string("error ") + e.what();
                }
                return out;
            };
            TKVXDataSet::KeyBuffersAtOpen = true;
            const std::string expected = play(atOpen);
            TKVXDataSet::KeyBuffersAtOpen = false;
            const std::string got = play(atFirstUse);
            ASSERT_EQ(got, expected) << "turn " << turn << " round " << round << " step " << step;
            rows += static_cast<size_t>(std::count(got.begin(), got.end(), ':'));
            errors += got.find("error") != std::string::npos ? 1 : 0;
            ranged += step >= 1 && step <= 5 && got.find("error") == std::string::npos ? 1 : 0;
        }
        // The change needs the table to itself; the next opens find its new layout.
        for (Side* side : {&atOpen, &atFirstUse}) side->table->Close();
        if (turn < changes.size()) {
            ASSERT_EQ(other->Ask(static_cast<int32_t>(turn)), 0) << changes[turn];
        }
    }
    // The steps read rows through ranges and met the closed-table refusal.
    EXPECT_GT(rows, 100u);
    EXPECT_GT(ranged, 20u);
    EXPECT_GT(errors, 0u);
    for (Side* side : {&atOpen, &atFirstUse}) {
        side->table->Close();
        side->detail->Close();
        side->master->Close();
    }
    EXPECT_EQ(other->Finish(), 0);
}

} // namespace
