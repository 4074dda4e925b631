// Random joins of 2 to 20 FROM items (tables, aliases, a derived table) linked by equalities in
// WHERE along a random tree (chains and stars among them), with column names shared by many
// tables, names in another case and a column already named as a renamed one would be:
// - the rows (sorted) are those a brute-force join of the same tables gives;
// - names, types, rows in their order and errors (ambiguous and unknown references) are those of
//   the former ways: clashing names tried one by one against every earlier column
//   (TKVXAO::NameClashesPairwise) and every equality counted by walking both operators
//   (NamesAnsweredPerTest), also where a reference is ambiguous (an unqualified column many
//   items have, two items under one name) or names an item not in the FROM list.
#include "SqlDataSupport.h"

#include "engine/sql/plan/KVXPlanConditions.h"

#include <algorithm>
#include <random>

using namespace sqltest;

namespace {

constexpr int32_t kTables = 20;
constexpr int32_t kRows = 4;

// A FROM item: table T<Table>, under an alias, or as a derived table of its ID and K.
struct TItem {
    int32_t Table = 0;
    std::string Alias;
    bool Derived = false;
};

// Column `Column` (an index into the item's columns) of FROM item `Item`.
struct TRef {
    int32_t Item = 0;
    int32_t Column = 0;
};

class JoinManyTest : public SqlTest {
protected:
    JoinManyTest() {
        std::mt19937 random(20);
        for (int32_t t = 0; t < kTables; ++t) {
            // Every table has an ID and a K (some spelled in lower case); some a V, and some a
            // column named as the second ID of a join is renamed.
            std::vector<std::string> columns{t % 3 == 1 ? "id" : "ID", t % 5 == 2 ? "k" : "K"};
            if (t % 2 == 0) columns.push_back("V");
            if (t % 4 == 3) columns.push_back("ID_1");
            // ID is unique and K a permutation of the IDs, so each equality of an ID with a K
            // matches one row at most and joins stay small; in a few tables one K leads nowhere.
            std::vector<int32_t> keys(kRows);
            for (int32_t i = 0; i < kRows; ++i) keys[static_cast<size_t>(i)] = i;
            std::shuffle(keys.begin(), keys.end(), random);
            if (t % 6 == 5) keys[0] = 9;
            std::vector<std::vector<Value>> rows;
            std::vector<std::vector<int32_t>> data;
            for (int32_t id = 0; id < kRows; ++id) {
                std::vector<int32_t> row{id, keys[static_cast<size_t>(id)]};
                if (t % 2 == 0) row.push_back(100 * t + id);
                if (t % 4 == 3) row.push_back(1000 + id);
                rows.emplace_back(row.begin(), row.end());
                data.push_back(row);
            }
            MakeTable("T" + std::to_string(t), columns, rows);
            columns_.push_back(columns);
            data_.push_back(data);
        }
    }
    ~JoinManyTest() override { SetBefore(false); }

    static void SetBefore(bool on) {
        TKVXAO::NameClashesPairwise = on;
        NamesAnsweredPerTest = on;
    }

    // The name a reference to the item uses.
    static std::string KnownAs(const TItem& item) {
        return item.Alias.empty() ? "T" + std::to_string(item.Table) : item.Alias;
    }
    // An item's columns: a derived table has its table's ID and K only.
    size_t ColumnCount(const TItem& item) const {
        return item.Derived ? 2 : columns_[static_cast<size_t>(item.Table)].size();
    }

    // The rows of the items joined by the equalities, as texts of the columns `shown`, sorted.
    std::vector<Row> BruteForce(const std::vector<TItem>& items, const std::vector<std::pair<TRef, TRef>>& equal,
                                const std::vector<TRef>& shown) const {
        std::vector<Row> rows;
        std::vector<int32_t> at(items.size(), 0);
        auto value = [&](const TRef& r) {
            return data_[static_cast<size_t>(items[static_cast<size_t>(r.Item)].Table)]
                        [static_cast<size_t>(at[static_cast<size_t>(r.Item)])][static_cast<size_t>(r.Column)];
        };
        auto walk = [&](auto&& self, size_t depth) -> void {
            for (const auto& [a, b] : equal)
                if (static_cast<size_t>(std::max(a.Item, b.Item)) + 1 == depth && value(a) != value(b)) return;
            if (depth == items.size()) {
                Row row;
                for (const TRef& r : shown) row.push_back(std::to_string(value(r)));
                rows.push_back(row);
                return;
            }
            for (int32_t r = 0; r < kRows; ++r) {
                at[depth] = r;
                self(self, depth + 1);
            }
        };
        walk(walk, 0);
        return Sorted(rows);
    }

    std::vector<std::vector<std::string>> columns_;
    std::vector<std::vector<std::vector<int32_t>>> data_;
};

TEST_F(JoinManyTest, RandomJoinsOfManyItemsAsBruteForceAndAsBefore) {
    std::mt19937 random(7);
    auto chance = [&random](int32_t percent) { return static_cast<int32_t>(random() % 100) < percent; };
    auto mixCase = [&](std::string text) {
        if (chance(30))
            for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return text;
    };
    int32_t checked = 0, failed = 0, renamed = 0;
    for (int32_t round = 0; round < 160; ++round) {
        const int32_t n = 2 + static_cast<int32_t>(random() % 19);
        std::vector<int32_t> tables(kTables);
        for (int32_t t = 0; t < kTables; ++t) tables[static_cast<size_t>(t)] = t;
        std::shuffle(tables.begin(), tables.end(), random);
        std::vector<TItem> items;
        bool derived = false;
        for (int32_t i = 0; i < n; ++i) {
            TItem item;
            item.Table = tables[static_cast<size_t>(i)];
            if (!derived && chance(8)) {
                item.Derived = derived = true;
                item.Alias = "D" + std::to_string(i);
            } else if (chance(25)) {
                item.Alias = "A" + std::to_string(i);
            }
            items.push_back(item);
        }
        // A random tree over the items: a star (every item on the first), a chain, or any tree;
        // each edge an equality of one side's ID with the other's K.
        const int32_t shape = static_cast<int32_t>(random() % 3);
        std::vector<std::pair<TRef, TRef>> equal;
        std::vector<std::string> conjuncts;
        // One item in a few rounds is left unlinked: a cross product of it.
        const int32_t unlinked = n > 2 && chance(10) ? 1 + static_cast<int32_t>(random() % (n - 1)) : -1;
        for (int32_t i = 1; i < n; ++i) {
            if (i == unlinked) continue;
            int32_t parent = shape == 0 ? 0 : shape == 1 ? i - 1 : static_cast<int32_t>(random() % i);
            if (parent == unlinked) parent = 0;
            const bool down = chance(50);
            const TRef a{down ? parent : i, 0}, b{down ? i : parent, 1};
            equal.push_back({a, b});
            auto text = [&](const TRef& r) {
                const TItem& item = items[static_cast<size_t>(r.Item)];
                const std::string& column = item.Derived ? (r.Column == 0 ? "ID" : "K")
                                                         : columns_[static_cast<size_t>(item.Table)][static_cast<size_t>(r.Column)];
                return mixCase(KnownAs(item)) + "." + mixCase(column);
            };
            conjuncts.push_back(chance(50) ? text(a) + " = " + text(b) : text(b) + " = " + text(a));
        }
        // The select list: every column, some items' columns, or single columns (some aliased).
        std::vector<TRef> shown;
        std::string list;
        const int32_t kind = static_cast<int32_t>(random() % 3);
        for (int32_t i = 0; i < n; ++i) {
            const TItem& item = items[static_cast<size_t>(i)];
            const int32_t columns = static_cast<int32_t>(ColumnCount(item));
            if (kind == 0 || (kind == 1 && chance(40))) {
                if (kind == 1) list += (list.empty() ? "" : ", ") + KnownAs(item) + ".*";
                for (int32_t c = 0; c < columns; ++c) shown.push_back({i, c});
            } else if (kind == 2 && chance(50)) {
                const int32_t c = static_cast<int32_t>(random() % columns);
                const std::string& column =
                    item.Derived ? (c == 0 ? "ID" : "K") : columns_[static_cast<size_t>(item.Table)][static_cast<size_t>(c)];
                list += (list.empty() ? "" : ", ") + KnownAs(item) + "." + column + (chance(30) ? " as X" + std::to_string(i) : "");
                shown.push_back({i, c});
            }
        }
        if (kind == 0) list = "*";
        if (list.empty()) {
            list = KnownAs(items[0]) + ".ID";
            shown.push_back({0, 0});
        }
        // The FROM list in random order.
        std::vector<int32_t> order(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
        std::shuffle(order.begin(), order.end(), random);
        std::string from;
        for (int32_t i : order) {
            const TItem& item = items[static_cast<size_t>(i)];
            const std::string table = "T" + std::to_string(item.Table);
            from += (from.empty() ? "" : ", ") +
                    (item.Derived ? "(select ID, K from " + table + ") " + item.Alias
                                  : table + (item.Alias.empty() ? "" : " " + item.Alias));
        }
        // A few rounds name a column that several items have, an item not in the FROM list, or
        // give two items one name, anywhere among the equalities.
        const int32_t wrong = static_cast<int32_t>(random() % 100);
        auto insert = [&](const std::string& conjunct) {
            conjuncts.insert(conjuncts.begin() + static_cast<std::ptrdiff_t>(random() % (conjuncts.size() + 1)),
                             conjunct);
        };
        if (wrong < 6) insert("K = " + KnownAs(items[0]) + ".ID");
        else if (wrong < 9) insert(KnownAs(items[0]) + ".ID = NOPE.ID");
        else if (wrong < 12 && kind != 0) list += ", ID";
        else if (wrong < 15 && !items[1].Derived) {
            const std::string table = "T" + std::to_string(items[1].Table);
            const std::string twice = table + (items[1].Alias.empty() ? "" : " " + items[1].Alias);
            from.replace(from.find(twice), twice.size(), table + " " + KnownAs(items[0]));
        }
        std::string where;
        for (const std::string& c : conjuncts) where += (where.empty() ? " where " : " and ") + c;
        const std::string sql = "select " + list + " from " + from + where;

        SetBefore(true);
        const Outcome before = RunOutcome(sql);
        SetBefore(false);
        const Outcome now = RunOutcome(sql);
        ASSERT_EQ(now, before) << sql << "\nnow:    " << Describe(now) << "\nbefore: " << Describe(before);
        if (now.error) {
            ++failed;
            continue;
        }
        for (const std::string& name : now.names) renamed += name.find('_') != std::string::npos ? 1 : 0;
        if (wrong >= 15) {
            // Reordering the FROM list keeps the written order's columns: the brute force's rows
            // are in FROM order, so the shown columns are laid out in that order.
            std::vector<TRef> written = shown;
            if (kind == 0) {
                written.clear();
                for (int32_t i : order)
                    for (size_t c = 0; c < ColumnCount(items[static_cast<size_t>(i)]); ++c)
                        written.push_back({i, static_cast<int32_t>(c)});
            }
            EXPECT_EQ(Sorted(Sql(sql)), BruteForce(items, equal, written)) << sql;
            ++checked;
        }
    }
    // Both kinds of outcome are compared, and many results rename clashing columns.
    EXPECT_GT(checked, 100);
    EXPECT_GT(failed, 8);
    EXPECT_GT(renamed, 500);
}

// A join of ten tables shows some twenty columns; computed items named as some of them (in
// another case too) are written beside them into the join's result under other field names, and
// each item still reads its own value.
TEST_F(JoinManyTest, ComputedItemsNamedAsJoinColumnsReadTheirOwnValues) {
    std::vector<TItem> items;
    std::vector<std::pair<TRef, TRef>> equal;
    std::string from, where;
    for (int32_t i = 0; i < 10; ++i) {
        items.push_back(TItem{i, "", false});
        from += (i ? ", T" : "T") + std::to_string(i);
        if (i > 0) {
            equal.push_back({TRef{i - 1, 1}, TRef{i, 0}});
            where += (i > 1 ? " and T" : " where T") + std::to_string(i - 1) + ".K = T" + std::to_string(i) + ".ID";
        }
    }
    // Plain columns, then computed ones: T0.ID + 100 named ID, T9.K + 1000 named k_1, T4.V * 2
    // named V, T2.ID + T3.ID named ID_12.
    const std::vector<TRef> shown{{0, 0}, {9, 1}, {4, 2}, {3, 0}, {0, 0}, {9, 1}, {4, 2}, {2, 0}, {3, 0}};
    std::vector<Row> expected;
    for (const Row& row : BruteForce(items, equal, shown)) {
        auto v = [&row](size_t i) { return std::stoi(row[i]); };
        expected.push_back({row[0], row[1], row[2], row[3], std::to_string(v(4) + 100), std::to_string(v(5) + 1000),
                            std::to_string(v(6) * 2), std::to_string(v(7) + v(8))});
    }
    ASSERT_FALSE(expected.empty());
    const std::string sql = "select T0.ID, T9.K, T4.V, T3.ID, T0.ID + 100 as ID, T9.K + 1000 as k_1, T4.V * 2 as V, "
                            "T2.ID + T3.ID as ID_12 from " +
                            from + where;
    EXPECT_EQ(Sorted(Sql(sql)), Sorted(expected)) << sql;
    const Outcome o = RunOutcome(sql);
    ASSERT_EQ(o.error, 0) << o.message;
    EXPECT_EQ(o.names.size(), 8u) << Describe(o);
}

} // namespace
