// Fields read in place through the place their value was found at earlier in the same open,
// against the place worked out at every read (switch TKVXDataSet::PlaceFieldsEveryRead): kept
// queries re-opened, row after row, while another workstation adds, widens, retypes and drops
// their table's columns between the runs, so that the same field objects come back over other
// columns at other offsets.
#include "DataSetTestSupport.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class FieldPlacesTest : public DataSetTest {
protected:
    FieldPlacesTest() : DataSetTest("field-places") {}
    ~FieldPlacesTest() override { TKVXDataSet::PlaceFieldsEveryRead = false; }

    // Every field of every row of the kept query for `sql` with :n = n, read as text, number and
    // null test, each read twice (the second read takes the noted place).
    std::string Run(std::map<std::string, std::unique_ptr<TKVXQuery>>& kept, const std::string& sql, int32_t n) {
        std::string error;
        TKVXQuery* q = KeptQuery(kept, sql, error);
        if (!q) return error;
        std::string out;
        try {
            q->ParamByName("n")->SetAsInteger(n);
            q->Open();
            for (q->First(); !q->Eof(); q->Next()) {
                for (int pass = 0; pass < 2; ++pass)
                    for (fw::TField* f : q->Fields()) {
                        out += f->FieldName() + (f->IsNull() ? "=null" : "=") + TryRead([&] { return f->AsString(); });
                        out += "/" + TryRead([&] {
                                   char text[64];
                                   std::snprintf(text, sizeof text, "%.17g", f->AsFloat());
                                   return std::string(text);
                               }) +
                               " ";
                    }
                out += "\n";
            }
            q->Close();
        } catch (const std::exception& e) {
            out += std::string("error ") + e.what();
            try {
                q->Close();
            } catch (...) {
            }
        }
        return out;
    }
};

TEST_F(FieldPlacesTest, NotedPlacesReadAsWorkedOutBetweenAnotherWorkstationsAlters) {
    const std::string file = Path("places.kvx");
    comptest::MakeDatabase(file);
    MakeKeyedTableT(file, 12);
    const std::vector<std::string> changes = {
        "alter table T add (G integer)",
        "update T set G = I * 3",
        "alter table T drop column S",
        "alter table T add (S varchar(12))",
        "update T set S = 'n' || I where I > 4",
        "alter table T modify (G float)",
        "alter table T modify (S varchar(4))",
        "alter table T drop column F",
        "alter table T add (F varchar(6))",
        "update T set F = 'f' || G",
    };
    auto other = StartChanging(file, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file, "mine");
    const std::vector<std::string> texts = {"select * from T where I < :n", "select * from T where I = :n",
                                            "select S, F, I from T where I < :n",
                                            "select I + 1 as J, S, F from T where I = :n"};
    std::map<std::string, std::unique_ptr<TKVXQuery>> workedOut, noted;
    int32_t step = 0;
    const Seen seen = PlayBetweenChanges(*other, changes, texts, 2, [&](const std::string& sql, size_t) {
        const int32_t n = 3 + step++ % 9;
        TKVXDataSet::PlaceFieldsEveryRead = true;
        const std::string expected = Run(workedOut, sql, n);
        TKVXDataSet::PlaceFieldsEveryRead = false;
        const std::string now = Run(noted, sql, n);
        EXPECT_EQ(now, expected) << sql << " n " << n;
        return now;
    });
    EXPECT_GT(seen.rows, 300u);
    // The two texts naming S and F, two runs each, in the turn while S is dropped and in the one
    // while F is.
    EXPECT_EQ(seen.errors, 8u);
    workedOut.clear();
    noted.clear();
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
}

} // namespace
