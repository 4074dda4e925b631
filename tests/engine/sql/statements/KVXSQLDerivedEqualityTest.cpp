// Equalities carried over a join (`a.k = b.k and a.k = v` gives `b.k = v`) change only how the
// rows are found: on random tables whose keys differ in case, trailing blanks, type (an integer
// against a float and a text column) and nulls, random joins give the same rows, column names
// and errors as without the derived conditions; with ORDER BY over every column the same order.
#include "DefinitionSupport.h"

#include "engine/sql/plan/KVXPlanConditions.h"

#include <algorithm>
#include <random>

using namespace ddltest;



namespace {

// Runs one statement with the derived conditions on and off and compares the two outcomes as text,
// so the run without them serves as the expected result.
class DerivedEqualityTest : public DefinitionTest {
protected:
    // The switch outlives the test object, so it goes back on even when a test ends early with it
    // off.
    ~DerivedEqualityTest() override { DeriveEqualities = true; }

    // Each value ends in "|" and each row in a newline, so rows 1, 2 and 3, 4 give "1|2|" and
    // "3|4|" on two lines. Sorting hides the order in which the rows were found. An engine error
    // becomes text too, so both ways must fail with the same message.
    std::string Outcome(const std::string& text, bool sorted) {
        try {
            std::vector<Row> rows = Sql(text);
            if (sorted) std::sort(rows.begin(), rows.end());
            std::string s;
            for (const Row& row : rows) {
                for (const std::string& v : row) s += v + "|";
                s += "\n";
            }
            return s;
        } catch (const EKVXException& e) {
            return std::string("error ") + e.what();
        }
    }
};

TEST_F(DerivedEqualityTest, JoinsGiveTheRowsTheyGaveWithoutDerivedConditions) {
    // The fixed seed lets a failing statement come up again on the next run.
    std::mt19937 random(20261214);
    const std::vector<std::string> texts = {"'ab'", "'AB'", "'ab '", "'b'", "'a'", "'P00007'", "'p00007'", "null"};
    Sql("create table a (k varchar(8), n integer, f float, id integer)");
    Sql("create table b (k varchar(8), n integer, f float, id integer, index bk (k), index bn (n))");
    Sql("create table c (k varchar(12), n integer, id integer, index ck (k nocase))");
    // Rows of a, b and c made in one pass share their values and id, which gives the joins
    // matches; the random skips leave some rows without a partner.
    for (int i = 0; i < 60; ++i) {
        const std::string k = texts[random() % texts.size()];
        const std::string n = random() % 9 == 0 ? "null" : std::to_string(random() % 5);
        // A float ending in .0 can equal an integer key, as 3.0 does 3, while 3.5 cannot.
        const std::string f = random() % 9 == 0 ? "null" : std::to_string(random() % 5) + (random() % 2 ? ".5" : ".0");
        for (const char* t : {"a", "b"})
            if (random() % 3 != 0)
                Sql(std::string("insert into ") + t + " values (" + k + ", " + n + ", " + f + ", " + std::to_string(i) + ")");
        if (random() % 2) Sql("insert into c values (" + k + ", " + n + ", " + std::to_string(i) + ")");
    }
    const std::vector<std::string> shapes = {
        "select * from a, b where a.k = b.k and a.k = $T",
        "select * from a, b where b.k = a.k and $T = a.k",
        "select a.id, b.id from a, b where a.n = b.n and a.n = $N",
        "select a.id, b.id from a, b where a.f = b.n and a.f = $N",
        "select a.id, b.id from a, b where a.n = b.f and b.f = $N",
        "select a.id, b.id from a, b where a.n = b.n and b.n = $N and a.n = $N",
        "select a.id, c.id from a, c where a.k = c.k and a.k = $T",
        "select a.id, b.id, c.id from a, b, c where a.k = b.k and b.k = c.k and c.k = $T",
        "select a.id, b.id from a left join b on a.k = b.k where a.k = $T",
        "select a.id, b.id from a, b where upper(a.k) = b.k and a.k = $T",
        "select a.id, b.id from a, b where a.k = b.k and a.k like $T",
        "select a.id, b.id from a, b where a.k = b.k and (a.k = $T or b.n = $N)",
        "select count(*) from a, b where a.k = b.k and a.k = $T",
        "select a.id, b.id from a, b where a.k = b.k and a.k = 'ab' and b.k = 'AB'",
        "select a.id, b.id from a, b where a.n = b.n and a.n = 'x'",
        "select a.id, b.id from a, b where a.k = b.k and a.n = $N",
        "select a.id, b.id from a, b where a.n = b.n and a.k = $T and b.k = $T",
        "select a.id, b.id from a, b where a.k = b.n and a.k = $T",
    };
    int compared = 0;
    for (int round = 0; round < 200; ++round) {
        std::string text = shapes[random() % shapes.size()];
        // Each placeholder draws its own text, so a shape with two of them may ask for a.k = 'ab'
        // and b.k = 'b' at once.
        for (std::string::size_type at; (at = text.find("$T")) != std::string::npos;)
            text.replace(at, 2, texts[random() % texts.size()]);
        for (std::string::size_type at; (at = text.find("$N")) != std::string::npos;)
            text.replace(at, 2, random() % 6 == 0 ? "null" : std::to_string(random() % 5) + (random() % 3 ? "" : ".5"));
        // The sort list is copied from the select list, which would not work for count(*) or a
        // star.
        const bool ordered = random() % 2 == 0 && text.find("count(") == std::string::npos &&
                             text.find("select *") == std::string::npos;
        if (ordered) {
            // Skips the 7 characters of "select ": "select a.id, b.id from a, b" gives "a.id,
            // b.id".
            const std::string columns = text.substr(7, text.find(" from ") - 7);
            text += " order by " + columns;
        }
        // With every selected column in the sort, tied rows read alike, so ordered results are
        // compared unsorted.
        DeriveEqualities = false;
        const std::string plain = Outcome(text, !ordered);
        DeriveEqualities = true;
        const std::string derived = Outcome(text, !ordered);
        EXPECT_EQ(derived, plain) << text;
        ++compared;
    }
    EXPECT_EQ(compared, 200);
}

} // namespace
