// Values that statements write into fields and results copy between tables: BLOB, graphic and
// memo columns take their values through their streams (texts, parameters, MIMETOBIN, other
// columns), results and INTO tables carry copies of the bytes, and integer columns refuse numbers
// outside their range. Random bytes of several sizes go through every statement that writes or
// copies them and come back byte for byte, with the file check of kvxctl finding the file
// consistent after each step (two tables sharing BLOB pages, or a reference written over with
// bytes, is what it reports).
#include "DefinitionSupport.h"

#include "engine/sql/plan/KVXFieldValue.h"
#include "support/FileCheck.h"
#include "support/SplitMix.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sys/wait.h>

#ifndef KVXCTL_PATH
#error "KVXCTL_PATH must name the built kvxctl"
#endif

using namespace ddltest;

namespace {

// A parameter of the statement: its name and bytes (std::nullopt: null).
struct Param {
    std::string name;
    std::optional<std::string> bytes;
};

std::string RandomBytes(quortest::SplitMix& random, size_t size) {
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(random.Below(256));
    return s;
}

class BlobSqlTest : public DefinitionTest {
protected:
    // Runs the text with the parameters; the rows of its result, BLOB contents as bytes.
    std::vector<Row> Run(const std::string& text, const std::vector<Param>& params = {}) {
        TKVXSQLProcessor processor(this);
        processor.SetSQL(text);
        for (const Param& p : params) {
            TKVXSQLParam& value = processor.Params().Add();
            value.Name = p.name;
            // An empty BLOB is no value at all, as the engine stores it.
            if (p.bytes && !p.bytes->empty())
                value.SetBuffer(p.bytes->data(), static_cast<int32_t>(p.bytes->size()), btBlob, true);
            else
                value.SetNull(btBlob);
        }
        return sqlfixture::CursorRows(processor.Execute());
    }

    // The native code the text fails with (0 when it runs), its message in `message`.
    int32_t FailureOf(const std::string& text, std::string* message) {
        return quortest::NativeErrorOf([&] { Run(text); }, message);
    }

    // The rows of a table as stored, read through a cursor of the statements' connection.
    std::vector<Row> Stored(const std::string& table) {
        comptest::Cursor c(*database_->LocalSession(), table);
        c.Open();
        return sqlfixture::CursorRows(&c.c);
    }

    // kvxctl check on the file with every connection of this process closed: true when it
    // reports the file consistent (what it printed otherwise goes to the test's output).
    bool Consistent() {
        database_->Close();
        others_.clear();
        std::string text;
        const bool ok = quortest::ToolFindsFileSound(KVXCTL_PATH, file_, text);
        database_->Open();
        if (!ok) ADD_FAILURE() << "kvxctl check: " << text;
        return ok;
    }
};

// ---- statements and what they leave ------------------------------------------------------------

struct Case {
    const char* what;
    // Run first, in order; each must succeed.
    std::vector<std::string> setup;
    // Run next: must fail with this native code and a message holding `message` (no failing
    // statement: empty).
    std::string failing;
    int32_t code = 0;
    std::string message;
    // Then its rows must be these (in any order when `anyOrder`).
    std::string query;
    std::vector<Row> rows;
    bool anyOrder = false;
};

const std::string kZeroHiZero("\0hi\0", 4);

const std::vector<Case> kCases = {
    // Texts, numbers, MIMETOBIN and NULL into the BLOB family.
    {"a text into a BLOB is its characters", {"insert into m (id, b) values (1, 'hello')"}, "", 0, "",
     "select id, b from m", {{"1", "hello"}}},
    {"a text into MEMO, FORMATTEDMEMO and GRAPHIC", {"insert into m (id, t, f, g) values (1, 'memo text', 'formatted', 'pic')"},
     "", 0, "", "select t, f, g from m", {{"memo text", "formatted", "pic"}}},
    {"a number into a memo is its text", {"insert into m (id, t) values (1, 42)"}, "", 0, "", "select t from m", {{"42"}}},
    {"MIMETOBIN keeps zero bytes", {"insert into m (id, b) values (1, mimetobin('AGhpAA=='))"}, "", 0, "",
     "select b from m", {{kZeroHiZero}}},
    {"NULL clears BLOB and memo",
     {"insert into m (id, b, t) values (1, 'x', 'y')", "update m set b = null, t = null"}, "", 0, "",
     "select id, b, t from m", {{"1", "NULL", "NULL"}}},
    {"UPDATE writes the chosen row only",
     {"insert into m (id, b) values (1, 'old')", "insert into m (id, b) values (2, 'keep')",
      "update m set b = 'new' where id = 1"},
     "", 0, "", "select id, b from m order by id", {{"1", "new"}, {"2", "keep"}}},
    {"UPDATE swaps a BLOB and a memo of the row by content",
     {"insert into m (id, b, t) values (1, 'bytes', 'text')", "update m set t = b, b = t"}, "", 0, "",
     "select b, t from m", {{"text", "bytes"}}},
    {"INSERT ... SELECT copies BLOB and memo contents",
     {"insert into m (id, b, t) values (1, 'one', 'memo1')", "insert into m (id, b, t) select id + 10, b, t from m"}, "",
     0, "", "select id, b, t from m order by id", {{"1", "one", "memo1"}, {"11", "one", "memo1"}}},
    {"a text into BYTES fills the column", {"insert into m (id, y) values (1, 'ab')"}, "", 0, "", "select y from m",
     {{std::string("ab\0\0", 4)}}},
    {"bytes longer than a BYTES column are refused", {}, "insert into m (id, y) values (1, 'abcde')", kKVXErrFieldBytesSize,
     "field 'y'", "select count(*) from m", {{"0"}}},
    {"DISTINCT over a memo or a BLOB compares their contents",
     {"insert into m (id, b, t) values (1, 'xy', 'abc')", "insert into m (id, b, t) values (2, 'xy', 'abc')",
      "insert into m (id, b, t) values (3, 'xz', 'abd')"},
     "", 0, "", "select distinct t, b from m where id > 0", {{"abc", "xy"}, {"abd", "xz"}}, true},
    {"DISTINCT over a memo alone", {"insert into m (id, t) values (1, 'abc')", "insert into m (id, t) values (2, 'abc')",
      "insert into m (id, t) values (3, 'abd')"},
     "", 0, "", "select distinct t from m", {{"abc"}, {"abd"}}, true},
    // Results carry the bytes.
    {"a read-only SELECT of a join reads the BLOBs",
     {"insert into m (id, b) values (1, 'hello')", "insert into m (id, b) values (2, 'world')"}, "", 0, "",
     "select x.id, y.b from m x, m y where x.id = y.id order by x.id", {{"1", "hello"}, {"2", "world"}}},
    {"SELECT ... INTO keeps its own copy",
     {"insert into m (id, b, t) values (1, 'hello', 'memo')", "select id, b, t into m2 from m", "update m set b = 'changed'"},
     "", 0, "", "select id, b, t from m2", {{"1", "hello", "memo"}}},
    {"SELECT * INTO keeps its own copy",
     {"insert into m (id, b) values (1, 'hello')", "select * into m3 from m", "delete from m"}, "", 0, "",
     "select id, b from m3", {{"1", "hello"}}},
    {"UNION ALL keeps the BLOB column", {"insert into m (id, b) values (1, 'hello')"}, "", 0, "",
     "select id, b from m union all select id + 1, b from m", {{"1", "hello"}, {"2", "hello"}}},
    {"UNION compares memos by content",
     {"insert into m (id, t) values (1, 'same')", "insert into m (id, t) values (2, 'same')",
      "insert into m (id, t) values (3, 'other')"},
     "", 0, "", "select t from m union select t from m", {{"other"}, {"same"}}, true},
    // Integers outside their column's range.
    {"3000000000 into INTEGER", {}, "insert into n (id, i) values (1, 3000000000)", kKVXErrFieldValueRange,
     "3000000000 is not a valid value for field 'i'. The allowed range is -2147483648 to 2147483647",
     "select count(*) from n", {{"0"}}},
    {"70000 into SMALLINT", {}, "insert into n (id, s) values (1, 70000)", kKVXErrFieldValueRange,
     "70000 is not a valid value for field 's'. The allowed range is -32768 to 32767", "select count(*) from n", {{"0"}}},
    {"300 into BYTE", {}, "insert into n (id, b) values (1, 300)", kKVXErrFieldValueRange,
     "300 is not a valid value for field 'b'", "select count(*) from n", {{"0"}}},
    {"-1 into WORD", {}, "insert into n (id, w) values (1, -1)", kKVXErrFieldValueRange,
     "-1 is not a valid value for field 'w'", "select count(*) from n", {{"0"}}},
    {"-1 into CARDINAL", {}, "insert into n (id, c) values (1, -1)", kKVXErrFieldValueRange, "field 'c'",
     "select count(*) from n", {{"0"}}},
    {"a text of 70000 into SMALLINT", {}, "insert into n (id, s) values (1, '70000')", kKVXErrFieldValueRange, "field 's'",
     "select count(*) from n", {{"0"}}},
    {"40000.5 into SMALLINT", {}, "insert into n (id, s) values (1, 40000.5)", kKVXErrFieldValueRange, "field 's'",
     "select count(*) from n", {{"0"}}},
    {"UPDATE out of range changes nothing",
     {"insert into n (id, s) values (1, 5)", "insert into n (id, s) values (2, 6)"}, "update n set s = s + 32763",
     kKVXErrFieldValueRange, "32768 is not a valid value for field 's'", "select id, s from n order by id",
     {{"1", "5"}, {"2", "6"}}},
    {"INSERT ... SELECT out of range inserts nothing", {"insert into n (id, i) values (1, 70000)"},
     "insert into n (id, s) select id + 1, i from n", kKVXErrFieldValueRange, "field 's'", "select count(*) from n",
     {{"1"}}},
    {"the ends of every range are taken",
     {"insert into n (id, i, s, b, w, c) values (1, -2147483648, -32768, 0, 0, 0)",
      "insert into n (id, i, s, b, w, c) values (2, 2147483647, 32767, 255, 65535, 4294967295)"},
     "", 0, "", "select i, s, b, w, c from n order by id",
     {{"-2147483648", "-32768", "0", "0", "0"}, {"2147483647", "32767", "255", "65535", "4294967295"}}},
};

TEST_F(BlobSqlTest, StatementsWriteAndCopyValuesAsTheirColumnsTakeThem) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"m", "m2", "m3", "n"})
            if (database_->LocalSession()->TableExists(name)) Run(std::string("drop table ") + name);
        Run("create table m (id integer, b blob, t memo, g graphic, f formattedmemo, y bytes(4))");
        Run("create table n (id integer, i integer, s smallint, b byte, w word, c cardinal)");
        try {
            for (const std::string& text : c.setup) Run(text);
            if (!c.failing.empty()) {
                std::string message;
                EXPECT_EQ(FailureOf(c.failing, &message), c.code) << message;
                EXPECT_NE(message.find(c.message), std::string::npos) << message;
            }
            std::vector<Row> rows = Run(c.query);
            if (c.anyOrder) std::sort(rows.begin(), rows.end());
            EXPECT_EQ(rows, c.rows);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    EXPECT_TRUE(Consistent());
}

// ---- random bytes through every statement ------------------------------------------------------

// A value's size, and whether the file is opened for several workstations (every statement then
// takes the table and record locks of a shared file, its BLOB streams too).
struct RoundTrip {
    size_t size;
    bool multiUser;
};

class BlobRoundTripTest : public BlobSqlTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(BlobRoundTripTest, RandomBytesComeBackFromEveryStatementAndTheFileStaysConsistent) {
    const size_t size = GetParam().size;
    if (GetParam().multiUser) {
        database_->Close();
        database_->MultiUser = true;
        database_->Open();
    }
    quortest::SplitMix random(0xB10B + size);
    const std::string first = RandomBytes(random, size);
    const std::string second = RandomBytes(random, size);
    const std::string third = RandomBytes(random, size);
    auto text = [](const std::string& bytes) { return bytes.empty() ? std::string("NULL") : bytes; };
    Run("create table r (id integer, b blob)");
    Run("create table s (id integer, b blob)");

    // INSERT with a parameter.
    Run("insert into r (id, b) values (1, :b)", {{"b", first}});
    Run("insert into r (id, b) values (2, :b)", {{"b", second}});
    EXPECT_TRUE(Stored("r") == (std::vector<Row>{{"1", text(first)}, {"2", text(second)}}));
    ASSERT_TRUE(Consistent());

    // UPDATE with a parameter, of one row.
    Run("update r set b = :b where id = 2", {{"b", third}});
    EXPECT_TRUE(Stored("r") == (std::vector<Row>{{"1", text(first)}, {"2", text(third)}}));
    ASSERT_TRUE(Consistent());

    // A read-only SELECT: the result table holds copies.
    EXPECT_TRUE(Run("select id, b from r where id > 0 order by id") ==
                (std::vector<Row>{{"1", text(first)}, {"2", text(third)}}));
    ASSERT_TRUE(Consistent());

    // SELECT ... INTO, of a whole table and of a projection; later writes to the source leave
    // the copies alone.
    Run("select * into r2 from r");
    Run("select id, b into r3 from r where id = 1");
    Run("update r set b = :b", {{"b", second}});
    EXPECT_TRUE(Stored("r2") == (std::vector<Row>{{"1", text(first)}, {"2", text(third)}}));
    EXPECT_TRUE(Stored("r3") == (std::vector<Row>{{"1", text(first)}}));
    ASSERT_TRUE(Consistent());

    // UNION ALL of two tables.
    EXPECT_TRUE(Run("select id, b from r union all select id + 10, b from r3") ==
                (std::vector<Row>{{"1", text(second)}, {"2", text(second)}, {"11", text(first)}}));
    ASSERT_TRUE(Consistent());

    // INSERT ... SELECT; the target's rows then change and are deleted alone.
    Run("insert into s (id, b) select id, b from r2");
    EXPECT_TRUE(Stored("s") == (std::vector<Row>{{"1", text(first)}, {"2", text(third)}}));
    Run("update s set b = :b where id = 1", {{"b", second}});
    Run("delete from s where id = 2");
    EXPECT_TRUE(Stored("s") == (std::vector<Row>{{"1", text(second)}}));
    EXPECT_TRUE(Stored("r2") == (std::vector<Row>{{"1", text(first)}, {"2", text(third)}}));
    ASSERT_TRUE(Consistent());
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlobRoundTripTest,
                         ::testing::Values(RoundTrip{0, false}, RoundTrip{1, false}, RoundTrip{65536, false},
                                           RoundTrip{size_t{1} << 20, false}, RoundTrip{1, true}, RoundTrip{65536, true}),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) {
                             return "Bytes" + std::to_string(info.param.size) + (info.param.multiUser ? "Shared" : "");
                         });

} // namespace
