// Random and mutated statements against a populated database file (fixed seed, bounded count):
// each gives its rows or an engine error, never another failure, and a statement that fails
// leaves every table of the file as it was (structure and rows, compared as a digest taken
// through the statements' own connection before and after). Texts of one command only are
// compared, and no user transaction is opened: in a script the commands before a failing one
// stay done, and inside a transaction a failing statement's earlier rows stay until it ends.
// The run is made twice: over tables of plain columns, and over the same tables with BLOB,
// graphic and memo columns besides (their contents part of the digest, read through their
// streams), with statements that write and copy those columns too.
#include "DefinitionSupport.h"

#include "engine/storage/tempmem/KVXMemEngineBlobStream.h"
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

// What the tables with BLOB and memo columns are given besides: statements that write, copy and
// read those columns (long values included), for the mutations to start from.
const std::vector<std::string> kBlobStatements = {
    "insert into T (A, M, P) values (200, 'memo text', 'blob bytes')",
    "insert into T (A, B, M) values (3000000000, 'x', 'm')",
    "insert into U (X, G) select A, P from T where A < 6",
    "insert into T (A, P) select X, G from U",
    "update T set M = B, P = M where A > 4",
    "update T set P = null where A = 2",
    "update T set M = 'toolong', P = 'p' where A = 300000",
    "update U set G = 'g', Y = 70000",
    "select A, M, P from T where M is not null order by A",
    "select P into Q from T",
    "select A, P from T union all select X, G from U",
    "select M from T union select B from T",
    "delete from T where P is null",
};

const std::vector<std::string> kWords = {"select", "from",  "where", "table", "index", "(",     ")",    ",",
                                         "null",   "not",   "T",     "U",     "A",     "X",     "'zz'", "0",
                                         "-1",     "99999999999999999999", "primary", "unique", "autoinc", "varchar",
                                         "=",      "*",     ".",     "memory", "default", "key", "drop", "add", "M", "P", "G", "blob", "memo"};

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

// Whether the tables carry BLOB, graphic and memo columns.
enum class Columns { Plain, WithBlobs };

class StatementFuzzTest : public DefinitionTest, public ::testing::WithParamInterface<Columns> {
protected:
    bool Blobs() const { return GetParam() == Columns::WithBlobs; }

    void Populate() {
        for (const char* name : {"T", "U", "V", "W", "N", "Q"})
            if (database_->LocalSession()->TableExists(name)) Sql(std::string("drop table ") + name);
        if (Blobs()) {
            Sql("create table T (A integer, B varchar(10), C float, M memo, P blob, index IB (B))");
            Sql("create table U (X integer, Y integer, G graphic)");
        } else {
            Sql("create table T (A integer, B varchar(10), C float, index IB (B))");
            Sql("create table U (X integer, Y integer)");
        }
        for (int i = 1; i <= 12; ++i) {
            const std::string n = std::to_string(i);
            if (Blobs()) {
                // Every other value larger than a page, so that both ways of storing one are met.
                const std::string big = i % 2 ? std::string(5000 + 100 * i, static_cast<char>('a' + i)) : "p" + n;
                Sql("insert into T values (" + n + ", 'row" + std::to_string(i % 4) + "', " + n + ".25, 'memo " + n +
                    "', '" + big + "')");
                if (i % 2)
                    Sql("insert into U values (" + n + ", " + (i % 3 ? n : "null") + ", " + (i % 3 ? "'g" + n + "'" : "null") +
                        ")");
            } else {
                Sql("insert into T values (" + n + ", 'row" + std::to_string(i % 4) + "', " + n + ".25)");
                if (i % 2) Sql("insert into U values (" + n + ", " + (i % 3 ? n : "null") + ")");
            }
        }
    }

    // The content of a BLOB-family field of the cursor's current record, read through its stream.
    static std::string BlobText(comptest::Cursor& c, int32_t field) {
        TKVXStream* stream = c.c.OpenBlob(false, false, TKVXLocalBLOBStream::kOpenRead, field);
        if (!stream) return "<gone>";
        std::string bytes(static_cast<size_t>(stream->GetSize()), '\0');
        stream->SetPosition(0);
        if (!bytes.empty()) StreamReadExact(bytes.data(), static_cast<int32_t>(bytes.size()), *stream, 20161);
        c.c.CloseBlob(field);
        return "#" + std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes));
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
                    if (IsBlobFieldType(c.c.FieldDefs->Items(i)->FieldType)) {
                        row += BlobText(c, i) + "|";
                        continue;
                    }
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

TEST_P(StatementFuzzTest, StatementsGiveRowsOrAnEngineErrorAndAFailureChangesNothing) {
    Random random(20261213);
    std::vector<std::string> statements = kStatements;
    if (Blobs()) statements.insert(statements.end(), kBlobStatements.begin(), kBlobStatements.end());
    Populate();
    int failures = 0;
    int successes = 0;
    for (int i = 0; i < 4000; ++i) {
        if (i % 200 == 0) {
            // Back to a known state now and then, so that statements keep meeting tables.
            Populate();
        }
        const std::string& base = statements[random.Below(statements.size())];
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

INSTANTIATE_TEST_SUITE_P(Tables, StatementFuzzTest, ::testing::Values(Columns::Plain, Columns::WithBlobs),
                         [](const ::testing::TestParamInfo<Columns>& info) {
                             return info.param == Columns::Plain ? std::string("PlainColumns")
                                                                 : std::string("BlobAndMemoColumns");
                         });

} // namespace
