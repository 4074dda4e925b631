// A unique key inserted twice by one connection's statements inside a transaction, the statement's
// target kept open from run to run, while another connection of the process keeps a result open
// on the table and reads it again between the two inserts: the second insert is refused as it is
// without the other connection, nulls counting as equal keys, on a file for one user and on one
// for several; at the end each unique index finds the rows a look at every row finds.
#include "engine/components/dataset/DataSetTestSupport.h"

#include "engine/components/table/KVXTable.h"
#include "engine/sql/statements/KVXSQLData.h"

#include <algorithm>
#include <string>
#include <vector>

using dstest::FileMode;

namespace {

class SqlUniqueSessionsTest : public dstest::DataSetTest {
protected:
    SqlUniqueSessionsTest() : DataSetTest("sql-unique-sessions") {}

    // Rows of a select as text, sorted.
    static std::vector<std::string> Rows(const std::string& databaseName, const std::string& sql) {
        TKVXQuery q(nullptr);
        q.SetDatabaseName(databaseName);
        q.SetSQLText(sql);
        q.Open();
        std::vector<std::string> rows;
        for (q.First(); !q.Eof(); q.Next()) rows.push_back(dstest::RowText(q));
        q.Close();
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

struct KeyCase {
    const char* columns; // the unique key's columns
    std::vector<std::optional<int32_t>> values;
};

TEST_F(SqlUniqueSessionsTest, SecondInsertOfAKeyIsRefusedWhileAnotherConnectionReadsBetween) {
    const std::vector<KeyCase> keys = {
        {"U", {std::nullopt}}, {"U", {7}}, {"V, W", {std::nullopt, std::nullopt}}, {"V, W", {5, std::nullopt}},
        {"V, W", {5, 6}},
    };
    int32_t n = 0;
    for (FileMode mode : {FileMode::SingleUser, FileMode::Shared})
        for (const KeyCase& key : keys)
            for (bool otherReads : {false, true}) {
                std::string values;
                for (const std::optional<int32_t>& value : key.values)
                    values += " " + (value ? std::to_string(*value) : std::string("null"));
                SCOPED_TRACE(std::string(mode == FileMode::Shared ? "shared " : "single ") + key.columns + " =" +
                             values + (otherReads ? ", other reads" : ", other idle"));
                const std::string file = Path("u" + std::to_string(++n) + ".kvx");
                comptest::MakeDatabase(file);
                auto mine = OpenAs(file, "mine", mode);
                auto theirs = OpenAs(file, "theirs", mode);
                ASSERT_EQ(Exec("mine", "create table T (U integer, V integer, W integer, X integer)"), "");
                ASSERT_EQ(Exec("mine", "create unique index UQ1 on T (U)"), "");
                ASSERT_EQ(Exec("mine", "create unique index UQ2 on T (V, W)"), "");
                // The other connection's table stays open, as a browse's does.
                TKVXTable kept(nullptr);
                kept.SetDatabaseName("theirs");
                kept.SetTableName("T");
                kept.Open();
                // The key's columns get the case's values, the other index's columns a value of
                // the row's own.
                const bool onU = std::string(key.columns) == "U";
                auto insert = [&](int32_t x, bool caseKey) {
                    return Exec("mine", "insert into T (U, V, W, X) values (:u, :v, :w, :x)", [&](TKVXQuery& q) {
                        auto set = [&](const char* name, std::optional<int32_t> value) {
                            fw::TParam* p = q.Params().FindParam(name);
                            p->SetDataType(fw::ftInteger);
                            if (value)
                                p->SetAsInteger(*value);
                            else
                                p->Clear();
                        };
                        const std::optional<int32_t> own = 100 + x;
                        set("u", onU && caseKey ? key.values[0] : own);
                        set("v", !onU && caseKey ? key.values[0] : own);
                        set("w", !onU && caseKey ? key.values[1] : std::optional<int32_t>(x));
                        set("x", x);
                    });
                };
                mine->StartTransaction();
                EXPECT_EQ(insert(1, true), "");
                if (otherReads) {
                    // Read again through the open table, without another open of it.
                    kept.First();
                    EXPECT_TRUE(kept.Eof()) << "the row is not committed";
                    kept.Last();
                }
                EXPECT_NE(insert(2, true).find("Duplicate found"), std::string::npos);
                EXPECT_EQ(insert(3, false), "");
                mine->Commit(false);
                kept.Close();

                // One row of the key and the other row: none let in twice, through the indexes
                // or by a look at every row.
                EXPECT_EQ(Rows("mine", "select X from T"), (std::vector<std::string>{"1|", "3|"}));
                for (const char* order : {"U", "V, W"})
                    EXPECT_EQ(Rows("mine", std::string("select X from T order by ") + order).size(), 2u) << order;
                theirs->Close();
                mine->Close();
            }
}

} // namespace
