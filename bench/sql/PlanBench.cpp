// Query plans against SQLite, both in memory: an inner join of 100,000 × 1,000 rows on a key
// indexed on the smaller table, and a GROUP BY with COUNT and SUM over 100,000 rows in 1,000
// groups. Ours builds the plan directly (leaves on "MEMORY" tables, result tables in "TEMP") and
// reads its result; SQLite runs the same SELECT and steps through every row. Prints the time of
// each and the ratio ours / SQLite (below 1: ours is faster), and checks that both agree.
#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/local/KVXLocalSession.h"
#include "engine/components/session/KVXSession.h"
#include "engine/sql/expr/KVXExpression.h"
#include "engine/sql/plan/KVXAOSet.h"
#include "engine/sql/plan/KVXAOTable.h"
#include "engine/sql/text/KVXLexer.h"
#include "engine/storage/base/KVXRuntime.h"
#include "support/TableDefs.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Supplies the plan operators with cursors and table lookups. It owns the sessions, and the
// cursors it hands out refer to them by address, so it must outlive every plan built on it.
class Context : public TKVXPlanContext {
public:
    // Connects a session at the first use of a database name and returns the same one afterwards.
    // That is how a plan's cursor on "MEMORY" reaches the tables that MakeTable created earlier.
    // The reference stays valid when more names are added, since the map holds pointers.
    TKVXLocalSession& Session(const std::string& database) {
        auto& s = sessions_[database];
        if (!s) {
            s = std::make_unique<TKVXLocalSession>();
            s->DatabaseName = database;
            s->MaxConnections = 10;
            s->SetConnected(true);
        }
        return *s;
    }
    // The cursor only gets its session and table name here; creating or opening the table is left
    // to the caller. The last argument is ignored.
    std::unique_ptr<TKVXCursor> NewCursor(const std::string& database, const std::string& table, bool) override {
        auto c = std::make_unique<TKVXLocalCursor>();
        c->Session = &Session(database);
        c->TableName = table;
        return c;
    }
    bool TableExists(const std::string& database, const std::string& table, bool) override {
        return Session(database).TableExists(table);
    }

private:
    std::map<std::string, std::unique_ptr<TKVXLocalSession>> sessions_;
};

// Creates a table of integer columns and appends the rows one by one. Values are matched to
// columns by position, so each row must follow the order of columns. An empty indexOn creates the
// table without an index.
void MakeTable(Context& context, const std::string& name, const std::vector<std::string>& columns,
               const std::vector<std::vector<int32_t>>& rows, const std::string& indexOn) {
    auto cursor = context.NewCursor("MEMORY", name, true);
    TKVXFieldDefs fields;
    for (const auto& c : columns) quortest::AddField(fields, c, kftInteger);
    TKVXIndexDefs indexes;
    if (!indexOn.empty()) {
        TKVXIndexDef* index = indexes.Add();
        index->Name = "IX_" + name;
        index->SetColumns({indexOn}, {"ASC"}, {"CASE"});
    }
    TKVXConstraintDefs constraints;
    cursor->CreateTable(&fields, &indexes, &constraints);
    // The cursor that created the table moves into the plan table, which does the appending, so
    // cursor must not be used after this line.
    TKVXPlanTable table(std::move(cursor), "MEMORY", true);
    table.Open();
    for (const auto& row : rows) {
        table.BeginAppend();
        for (size_t i = 0; i < row.size(); ++i) {
            TKVXVariant v;
            v.SetAsInteger(row[i]);
            table.SetValue(v, static_cast<int32_t>(i));
        }
        table.Post(false);
    }
}

// Each pair is a qualifier and a column name: {"BIG", "K"} stands for BIG.K, while an empty
// qualifier leaves the column to be found by its name alone.
TKVXFields Items(std::initializer_list<std::pair<const char*, const char*>> names) {
    TKVXFields items;
    for (const auto& [q, n] : names) {
        TKVXSelectListItem item;
        item.Qualifier = q;
        item.FieldName = n;
        items.push_back(item);
    }
    return items;
}

// Turns text such as SUM(V) into a select list item by running it through the engine's own lexer
// and expression parser. The alias names the item.
TKVXSelectListItem Expression(const std::string& text, const std::string& alias) {
    auto e = std::make_shared<TKVXExpression>();
    TKVXLexer lexer(text, nullptr);
    lexer.LexerNextCommand();
    e->ExpressionParseAt(nullptr, lexer);
    TKVXSelectListItem item;
    item.IsExpression = true;
    item.Expression = e;
    item.Alias = alias;
    return item;
}

// The sum of every value of the operator's output.
int64_t SumOf(TKVXAO& op) {
    int64_t sum = 0;
    TKVXVariant v;
    // The values are read by the column numbers the operator reports, not by counting from 0.
    const std::vector<int32_t> columns = op.ResultColumns();
    for (op.ResultFirst(); !op.ResultEof(); op.ResultNext())
        for (int32_t c : columns) {
            op.AoReadValue(v, c, true);
            // Nulls add nothing, which matches SqliteSum: sqlite3_column_int64 gives 0 for a NULL.
            if (!v.IsNull()) sum += v.VariantAsInteger();
        }
    return sum;
}

// The counterpart of SumOf. Adding up every column of every row gives a figure that does not
// depend on row order, so neither query needs an ORDER BY. Preparing the statement happens in here
// and so counts towards SQLite's time.
int64_t SqliteSum(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
    int64_t sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW)
        for (int c = 0; c < sqlite3_column_count(s); ++c) sum += sqlite3_column_int64(s, c);
    sqlite3_finalize(s);
    return sum;
}

} // namespace

int main(int argc, char** argv) {
    // Quick mode shrinks only the big table. The small one keeps its 1,000 rows, so the range of
    // keys stays the same and a group has about 10 rows instead of about 100.
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int32_t bigRows = quick ? 10000 : 100000;
    const int32_t smallRows = 1000;
    TKVXRuntime runtime;
    TKVXComponentsRuntime components;
    std::mt19937 rng(11);
    // K of a big row lies in 0..999 and each of these keys occurs once in small, so the join
    // returns exactly one row per big row. A big row with K = 7 and V = 42 meets the small row {7,
    // 14} and adds 42 + 14 = 56 to the join's sum.
    std::vector<std::vector<int32_t>> big, small;
    for (int32_t i = 0; i < bigRows; ++i)
        big.push_back({i, static_cast<int32_t>(rng() % smallRows), static_cast<int32_t>(rng() % 100)});
    for (int32_t k = 0; k < smallRows; ++k) small.push_back({k, k * 2});

    Context context;
    MakeTable(context, "BIG", {"ID", "K", "V"}, big, "");
    // Only the small table has an index, on the join key, as ix_small does on the SQLite side.
    MakeTable(context, "SMALL", {"K", "W"}, small, "K");

    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    // The BEGIN at the end leaves a transaction open, so the inserts below are not committed one
    // at a time; the COMMIT after both loops closes it.
    sqlite3_exec(db, "CREATE TABLE big (id INTEGER, k INTEGER, v INTEGER); CREATE TABLE small (k INTEGER, w INTEGER);"
                     "CREATE INDEX ix_small ON small (k); BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO big VALUES (?, ?, ?)", -1, &ins, nullptr);
    for (const auto& r : big) {
        // SQLite numbers parameters from 1 and the row's values count from 0, hence c + 1.
        for (int c = 0; c < 3; ++c) sqlite3_bind_int(ins, c + 1, r[static_cast<size_t>(c)]);
        sqlite3_step(ins);
        // A statement must be reset before it can run again. Its bindings survive the reset and
        // are overwritten by the next row.
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_prepare_v2(db, "INSERT INTO small VALUES (?, ?)", -1, &ins, nullptr);
    for (const auto& r : small) {
        sqlite3_bind_int(ins, 1, r[0]);
        sqlite3_bind_int(ins, 2, r[1]);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

    // Join.
    auto start = Clock::now();
    // The key lists pair up by position: BIG.K on the left with SMALL.K on the right. The
    // constructor takes the right list before the left one.
    TKVXFields lk = Items({{"BIG", "K"}}), rk = Items({{"SMALL", "K"}});
    auto join = std::make_unique<TKVXAOJoin>(&context, std::make_unique<TKVXAOTable>(&context, "MEMORY", "BIG", true, ""),
                                             nullptr, &rk, &lk, false, kjtInner,
                                             std::make_unique<TKVXAOTable>(&context, "MEMORY", "SMALL", true, ""));
    // The projection takes over the join, and with it both leaves, so resetting it later frees the
    // whole plan. V and W need no qualifier because each occurs in one table only.
    auto projection = std::make_unique<TKVXAOTableExpr>(&context, std::move(join));
    TKVXFields items = Items({{"", "V"}, {"", "W"}});
    projection->SetSelectList(items, -1, false);
    // The select list has to be in place before Prepare, and SumOf reads the result only after it.
    projection->Prepare(true);
    const int64_t oursJoin = SumOf(*projection);
    // The plan is torn down before the clock is read, just as SqliteSum finalizes its statement
    // within its own time.
    projection.reset();
    const double oursJoinTime = Seconds(start);
    start = Clock::now();
    const int64_t theirsJoin = SqliteSum(db, "SELECT big.v, small.w FROM big JOIN small ON big.k = small.k");
    const double theirsJoinTime = Seconds(start);

    // GROUP BY.
    start = Clock::now();
    TKVXFields group = Items({{"", "K"}});
    // The columns come in the order of the SQLite query: key, count, sum. Since SumOf adds them
    // all, a group with K = 3, 100 rows and a V total of 5,000 contributes 5,103.
    TKVXFields select = Items({{"", "K"}});
    select.push_back(Expression("COUNT(*)", "N"));
    select.push_back(Expression("SUM(V)", "S"));
    // The grouping reads BIG directly, without a projection on top, and takes the select list
    // twice: in its constructor and again through SetSelectList before Prepare.
    auto grouping = std::make_unique<TKVXAOGroupBy>(
        &context, std::make_unique<TKVXAOTable>(&context, "MEMORY", "BIG", true, ""), -1, &select, &group);
    grouping->SetSelectList(select, -1, false);
    grouping->Prepare(true);
    const int64_t oursGroup = SumOf(*grouping);
    grouping.reset();
    const double oursGroupTime = Seconds(start);
    start = Clock::now();
    const int64_t theirsGroup = SqliteSum(db, "SELECT k, count(*), sum(v) FROM big GROUP BY k");
    const double theirsGroupTime = Seconds(start);
    sqlite3_close(db);

    std::printf("join %d x %d:      ours %.3f s, sqlite %.3f s, ratio %.2f%s\n", bigRows, smallRows, oursJoinTime,
                theirsJoinTime, oursJoinTime / theirsJoinTime, oursJoin == theirsJoin ? "" : "  RESULTS DIFFER");
    std::printf("group by over %d: ours %.3f s, sqlite %.3f s, ratio %.2f%s\n", bigRows, oursGroupTime,
                theirsGroupTime, oursGroupTime / theirsGroupTime, oursGroup == theirsGroup ? "" : "  RESULTS DIFFER");
    // The exit code reports agreement only; a ratio above 1 does not make the run fail.
    return oursJoin == theirsJoin && oursGroup == theirsGroup ? 0 : 1;
}
