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

} // namespace
