// Random and mutated statements against a populated database file (fixed seed, bounded count):
// each gives its rows or an engine error, never another failure, and a statement that fails
// leaves every table of the file as it was (structure and rows, compared as a digest taken
// through the statements' own connection before and after). Texts of one command only are
// compared, and no user transaction is opened: in a script the commands before a failing one
// stay done, and inside a transaction a failing statement's earlier rows stay until it ends.
#include "DefinitionSupport.h"

#include "platform/fw/Exception.h"
#include "support/SplitMix.h"

#include <algorithm>
#include <cstdint>
#include <sstream>

using namespace ddltest;

namespace {

using Random = quortest::SplitMix;

const std::vector<std::string> kStatements = {
    "select * from T where A > 3 order by B desc",
    "select A, count(*) from T group by A",
    "select T.A, U.Y from T, U where T.A = U.X",
    "select * from T left outer join U on T.A = U.X",
    "insert into T values (100, 'new', 1.5)",
    "insert into T (A, B) values (101, 'x')",
    "insert into U select A, A from T where A < 4",
    "update T set C = C * 2 where A between 2 and 6",
    "update T set A = A + 100",
    "update T set B = 'toolongtext_' where A = 3",
    "update U set X = 1",
    "update T set C = 1 / (A - 5)",
    "delete from T where B like 'r%'",
    "delete from U where Y is null",
    "create table N (id autoinc primary key, s varchar(10) not null default 'd')",
    "create table if not exists T (a integer)",
    "create unique index UX on T (B)",
    "create index IA on U (X desc, Y)",
    "drop index T.IB",
    "drop table U",
    "drop table if exists N",
    "truncate table U",
    "alter table T add (D integer default 5)",
    "alter table T drop column C",
    "alter table T modify (B varchar(2))",
    "alter table U rename X to Z",
    "alter table U rename to V",
    "rename table T to W",
    "create table memory M (a integer)",
};

const std::vector<std::string> kWords = {"select", "from",  "where", "table", "index", "(",     ")",    ",",
                                         "null",   "not",   "T",     "U",     "A",     "X",     "'zz'", "0",
                                         "-1",     "99999999999999999999", "primary", "unique", "autoinc", "varchar",
                                         "=",      "*",     ".",     "memory", "default", "key", "drop", "add"};

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string Mutate(Random& random, const std::string& text) {
    std::vector<std::string> words = Words(text);
    const size_t changes = 1 + random.Below(3);
    for (size_t c = 0; c < changes; ++c) {
        const size_t at = random.Below(words.size() + 1);
        switch (random.Below(5)) {
        case 0: // drop a word
            if (!words.empty()) words.erase(words.begin() + static_cast<std::ptrdiff_t>(std::min(at, words.size() - 1)));
            break;
        case 1: // insert a word
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(at), kWords[random.Below(kWords.size())]);
            break;
        case 2: // replace a word
            if (!words.empty()) words[std::min(at, words.size() - 1)] = kWords[random.Below(kWords.size())];
            break;
        case 3: // swap two words
            if (words.size() > 1) std::swap(words[random.Below(words.size())], words[random.Below(words.size())]);
            break;
        default: { // change a byte
            std::string joined;
            for (const auto& w : words) joined += w + " ";
            if (!joined.empty()) {
                joined[random.Below(joined.size())] = static_cast<char>(32 + random.Below(95));
                words = Words(joined);
            }
        }
        }
    }
    std::string out;
    for (const auto& w : words) out += w + " ";
    return out;
}

class StatementFuzzTest : public DefinitionTest {
protected:
    void Populate() {
        for (const char* name : {"T", "U", "V", "W", "N"})
            if (database_->LocalSession()->TableExists(name)) Sql(std::string("drop table ") + name);
        Sql("create table T (A integer, B varchar(10), C float, index IB (B))");
        Sql("create table U (X integer, Y integer)");
        for (int i = 1; i <= 12; ++i) {
            Sql("insert into T values (" + std::to_string(i) + ", 'row" + std::to_string(i % 4) + "', " +
                std::to_string(i) + ".25)");
            if (i % 2) Sql("insert into U values (" + std::to_string(i) + ", " + (i % 3 ? std::to_string(i) : "null") + ")");
        }
    }

    // Every table of the file: its columns and its rows in a sorted text.
    std::string Digest() {
        TKVXLocalSession& session = *database_->LocalSession();
        std::vector<std::string> names;
        session.GetTableNames(names);
        std::sort(names.begin(), names.end());
        std::string digest;
        for (const std::string& name : names) {
            comptest::Cursor c(session, name);
            c.Open();
            digest += "[" + name + ":";
            for (int32_t i = 0; i < c.c.FieldDefs->Count(); ++i) {
                const TKVXFieldDef* f = c.c.FieldDefs->Items(i);
                digest += f->Name + "/" + std::to_string(f->FieldType) + "/" + std::to_string(f->Size) + ",";
            }
            for (int32_t i = 0; i < c.c.IndexDefs->Count(); ++i) digest += "ix=" + c.c.IndexDefs->Items(i)->Name + ",";
            std::vector<std::string> rows;
            TKVXVariant v;
            while (c.c.GetRecord(krmNext) == krrFound) {
                std::string row;
                for (int32_t i = 0; i < c.c.FieldDefs->Count(); ++i) {
                    if (c.c.FieldDefs->Items(i)->FieldType == kftBlob) continue;
                    c.c.GetFieldValue(v, i, true);
                    row += (v.IsNull() ? std::string("NULL") : v.GetAsString()) + "|";
                }
                rows.push_back(row);
            }
            std::sort(rows.begin(), rows.end());
            for (const auto& r : rows) digest += r + ";";
            digest += "]";
        }
        return digest;
    }
};

TEST_F(StatementFuzzTest, StatementsGiveRowsOrAnEngineErrorAndAFailureChangesNothing) {
    Random random(20261213);
    Populate();
    int failures = 0;
    int successes = 0;
    for (int i = 0; i < 4000; ++i) {
        if (i % 200 == 0) {
            // Back to a known state now and then, so that statements keep meeting tables.
            Populate();
        }
        const std::string& base = kStatements[random.Below(kStatements.size())];
        const std::string text = random.Below(4) == 0 ? base : Mutate(random, base);
        SCOPED_TRACE(text);
        const bool single = text.find(';') == std::string::npos;
        const std::string before = single ? Digest() : std::string();
        try {
            Sql(text);
            ++successes;
        } catch (const fw::Exception&) {
            // An engine or framework error: the statement must have left the file alone.
            ++failures;
            if (single) {
                ASSERT_EQ(Digest(), before);
            }
        } catch (const std::exception& e) {
            FAIL() << "not an engine error: " << e.what();
        }
    }
    try {
        Sql("drop table memory M");
    } catch (...) {
    }
    // Both outcomes were met many times.
    EXPECT_GT(failures, 300);
    EXPECT_GT(successes, 300);
}

} // namespace
