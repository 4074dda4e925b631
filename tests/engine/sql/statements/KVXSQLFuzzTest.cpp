// Arbitrary bytes as SQL text: random texts and mutations of real statements (fixed seed,
// bounded count) go through the lexer, the processor with the engine's statements and with a
// statement that walks its tokens with every token operation, and the date patterns. Each
// gives a result or an engine error (the date patterns also the framework's conversion error),
// never another failure, and what succeeds keeps its invariants: token positions point at the
// token's first character, formatted dates fit the pattern's maximum length.
#include "engine/sql/statements/KVXSQLProcessor.h"
#include "engine/sql/text/KVXDateFormat.h"

#include "platform/fw/Exception.h"
#include "support/EngineDoubles.h"
#include "support/SplitMix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Random = quortest::SplitMix;

// These statements serve three ways: unchanged as inputs, as the base that Mutate edits, and as
// the source of the prefixes it splices in. Some are broken on purpose, such as the block comment
// left open and the number that runs into letters, so that error paths are reached even without a
// mutation.
const std::vector<std::string> kCorpus = {
    "select * from invoice where inv_no = :mInv_No ",
    "select distinct(inv_no) from invoice order by inv_no desc",
    "insert into t values (1, 'It''s', 2.5e3, ?); insert into t values (?, [a]]b], `x\\`y`, .5)",
    "update product set pro_total = pro_total - :q where pro_no like:m and (a <> b or c >= d)",
    "delete from t where a between 1 and 2 -- comment\n; commit work flush",
    "create table memory stock (Auto AutoInc, Pro_No varchar(20), Price float)",
    "create unique index i on t (a desc, b) ; drop index t.i ; drop table t",
    "alter table t add column b integer; rename table t to u; rename u to v; truncate table v",
    "start transaction; commit; rollback work; START TRANSACTION; COMMIT FLUSH",
    "/* block */ select a.b, t.* , substring(x from 1 for 2) || 'y' from a, t /* open",
    "select (a) from (select b from c) x union all select \"d\" from e",
    "select 12abc from t",
    "select \xA1\xD2\xC3, '\xCA\xC7\xD1\xCA\xB4\xD5' from t where x != 1",
};

// Characters that steer the lexer into its special paths.
const char kInteresting[] = "'\"[]`\\();:?,.-+*/=<>|!eE0123456789 \t\r\n\xA1\xFF";

// Gives 0 to 119 bytes. About a third are drawn from the steering characters and the rest from all
// 256 byte values, so NUL and control bytes occur inside the text as well.
std::string RandomText(Random& r) {
    std::string s(r.Below(120), ' ');
    // The size less one keeps the literal's terminating NUL out of the draw.
    for (char& c : s) c = r.Below(3) == 0 ? kInteresting[r.Below(sizeof(kInteresting) - 1)] : static_cast<char>(r.Below(256));
    return s;
}

// Applies one to six edits, each to the result of the one before, so damage can pile up in one
// place. The text is taken by value, which leaves the corpus entry it came from unchanged.
std::string Mutate(Random& r, std::string s) {
    const int edits = 1 + static_cast<int>(r.Below(6));
    for (int e = 0; e < edits; ++e) {
        // The position may equal the size, which is valid for an insertion but names no character.
        // The overwriting, erasing and copying cases therefore test it first, and an empty text
        // can only grow by the inserting cases.
        const size_t at = r.Below(s.size() + 1);
        switch (r.Below(6)) {
        case 0: if (at < s.size()) s[at] = kInteresting[r.Below(sizeof(kInteresting) - 1)]; break;
        case 1: s.insert(at, 1, kInteresting[r.Below(sizeof(kInteresting) - 1)]); break;
        case 2: if (at < s.size()) s.erase(at, 1 + r.Below(8)); break;
        // Repeats a piece of 1 to 12 characters somewhere else in the text. The piece is a copy
        // made before the insertion, and it is cut short at the end of the text.
        case 3: if (at < s.size()) s.insert(r.Below(s.size() + 1), s.substr(at, 1 + r.Below(12))); break;
        // Splices in the first 0 to 29 characters of a statement, which may end in the middle of a
        // word or a quoted text.
        case 4: s.insert(at, kCorpus[r.Below(kCorpus.size())].substr(0, r.Below(30))); break;
        default: if (at < s.size()) s[at] = static_cast<char>(r.Below(256)); break;
        }
    }
    return s;
}

// The generator is local and has a fixed seed, so both tests that call this see the same texts in
// the same order. The random texts and the mutations draw from one sequence: changing the first
// count changes the mutations too.
std::vector<std::string> Inputs() {
    Random r(20261212);
    std::vector<std::string> inputs(kCorpus);
    for (int i = 0; i < 3000; ++i) inputs.push_back(RandomText(r));
    for (int i = 0; i < 6000; ++i) inputs.push_back(Mutate(r, kCorpus[r.Below(kCorpus.size())]));
    return inputs;
}

// The names include those the corpus refers to. Even positions get integers (mInv_No is 0, m is 2)
// and odd ones the text "v", so both types of value are present.
void FillParams(TKVXSQLParams& params) {
    const char* names[] = {"mInv_No", "q", "m", "x"};
    for (int i = 0; i < 4; ++i) {
        TKVXSQLParam& p = params.Add();
        p.Name = names[i];
        if (i % 2 == 0) p.SetAsInteger(i);
        else p.VariantFromString("v");
    }
}

// The token's first character, found from its line and column (texts without carriage returns).
void CheckPositions(const std::string& sql, const TKVXLexer& lexer) {
    if (sql.find('\r') != std::string::npos) return;
    std::vector<size_t> lineStarts{0};
    for (size_t i = 0; i < sql.size(); ++i)
        if (sql[i] == '\n') lineStarts.push_back(i + 1);
    for (int32_t c = 0; c < lexer.CommandCount(); ++c) {
        ASSERT_GT(lexer.Commands(c).Count(), 0);
        for (const TToken& t : lexer.Commands(c).Tokens) {
            // Must come before the look-up below, which would read outside the vector for a bad
            // line number.
            ASSERT_TRUE(t.Line >= 1 && static_cast<size_t>(t.Line) <= lineStarts.size()) << sql;
            const size_t at = lineStarts[static_cast<size_t>(t.Line - 1)] + static_cast<size_t>(t.Column - 1);
            ASSERT_LT(at, sql.size()) << sql;
            const char ch = sql[at];
            // Stays false for a kind the switch does not list, so a new token kind fails here
            // until its first character is described.
            bool fits = false;
            switch (t.Kind) {
            case tktQuotedString: fits = ch == '\'' || ch == '"'; break;
            case tktBracketedString: fits = ch == '['; break;
            case tktLeftParenthesis: fits = ch == '('; break;
            case tktRightParenthesis: fits = ch == ')'; break;
            case tktComma: fits = ch == ','; break;
            case tktDot: fits = ch == '.'; break;
            case tktInt: fits = ch >= '0' && ch <= '9'; break;
            case tktFloat: fits = (ch >= '0' && ch <= '9') || ch == '.'; break;
            case tktParameter: fits = ch == ':' || ch == '?' || ch == '`'; break;
            case tktReservedWord: fits = !t.Text.empty() && ch == t.Text[0] && t.Code < kKVXReservedWordCount; break;
            case tktString: fits = ch == '`' || (!t.Text.empty() && ch == t.Text[0]); break;
            default: break;
            }
            ASSERT_TRUE(fits) << "kind " << int(t.Kind) << " '" << t.Text << "' at " << t.Line << ":" << t.Column
                              << " in: " << sql;
            if (t.Kind != tktReservedWord) {
                ASSERT_EQ(t.Code, kwNone);
            }
            // A parameter token must carry its value, and a token of another kind must not.
            ASSERT_EQ(t.Value != nullptr, t.Kind == tktParameter);
        }
    }
}

// A statement of any kind that walks its command with the command base's token operations.
class WalkingStatement : public TKVXSQLCommand {
public:
    using TKVXSQLCommand::TKVXSQLCommand;
    // Each branch has to move past the current token or throw, or the loop would not end. A comma
    // must be followed by a name, otherwise error 39003 is raised.
    void Parse() override {
        std::string alias;
        TKVXStringList names;
        while (ReadCurrentToken()) {
            if (ParseAlias(alias)) continue;
            if (KVXKindIn(Token.Kind, kKVXNameKinds)) ParseNameList(names);
            else if (Token.Kind == tktComma) ExpectNextToken(kKVXNameKinds, 39003, "Name expected, but '%s' found at line %d, column %d");
            else ExpectNextToken(0, -1, "");
        }
    }
    // Counts one row per command, which lets the test compare the processor's total with the
    // number of commands.
    void Execute(TKVXQueryContext*, bool, bool, bool&, TKVXAO*, bool) override { RowsAffected = 1; }
};

// Fills the maker of every statement kind, so whichever kind a text is taken for, the walking
// statement parses it.
TKVXStatementTable WalkingStatements() {
    TKVXStatementTable t;
    for (int32_t k = 0; k < kKVXStatementKindCount; ++k) t.Makers[static_cast<size_t>(k)] = &KVXNewStatement<WalkingStatement>;
    return t;
}

// Runs `body`; an engine error (or, when allowed, a framework conversion error) is an answer,
// anything else fails the test.
template <class Body>
bool Answers(const std::string& input, Body body, bool conversionAllowed = false) {
    // True means only that nothing was thrown: a failed assertion inside the body returns normally
    // and is still counted as an answer.
    try {
        body();
        return true;
    } catch (const EKVXException& e) {
        EXPECT_NE(e.Message().find(" - Native error: "), std::string::npos) << e.Message();
    } catch (const fw::EConvertError& e) {
        if (!conversionAllowed) ADD_FAILURE() << "conversion error " << e.what() << " for: " << input;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected failure " << e.what() << " for: " << input;
    }
    return false;
}

TEST(SqlFuzzTest, AnyTextGivesTokensOrAnEngineError) {
    TKVXSQLParams params;
    FillParams(params);
    int scanned = 0;
    for (const std::string& sql : Inputs()) {
        Answers(sql, [&] {
            TKVXLexer lexer(sql, &params);
            CheckPositions(sql, lexer);
            ++scanned;
        });
        // A fatal assertion in CheckPositions leaves only that function, so the loop has to be
        // stopped here.
        if (::testing::Test::HasFatalFailure()) return;
    }
    // The corpus and many mutations scan: the test reaches past the first error of each text.
    EXPECT_GT(scanned, 1000);
}

TEST(SqlFuzzTest, AnyTextGivesAResultOrAnEngineErrorFromTheProcessor) {
    quortest::StubSession session(1);
    TKVXSessionQueryContext context(session);
    TKVXSQLProcessor engine(&context);
    FillParams(engine.Params());
    const TKVXStatementTable walking = WalkingStatements();
    TKVXSQLProcessor walker(&context, walking);
    FillParams(walker.Params());
    int walked = 0;
    for (const std::string& sql : Inputs()) {
        // Called outside Answers: setting a text must not throw, whatever its bytes.
        engine.SetSQL(sql);
        Answers(sql, [&] { EXPECT_EQ(engine.Execute(), nullptr); });
        walker.SetSQL(sql);
        if (Answers(sql, [&] { walker.Execute(); })) {
            ++walked;
            EXPECT_EQ(walker.RowsAffected, walker.Lexer()->CommandCount()) << sql;
        }
    }
    EXPECT_GT(walked, 500);
}

TEST(SqlFuzzTest, AnyPatternAndTextGiveADateOrAnError) {
    Random r(7);
    const std::vector<std::string> patterns = {"DD/MM/YYYY", "YYYY-MM-DD HH24:NN:SS", "HH12:NN AMPM", "D/M/YY",
                                               "MONTH DAY DY DW Q RM", "'lit\"eral' H24:N:S"};
    int formatted = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::string pattern = r.Below(2) ? Mutate(r, patterns[r.Below(patterns.size())]) : RandomText(r);
        const std::string text = r.Below(2) ? Mutate(r, "05/03/2024 12:30 PM") : RandomText(r);
        // Also outside Answers, so a pattern that cannot be understood must not make the
        // constructor throw.
        const TDateFormater f(pattern);
        Answers(pattern + " / " + text, [&] { f.DateFormaterParse(text); }, true);
        // Any value of the calendar formats within the pattern's maximum length.
        const double value = -693593.0 + static_cast<double>(r.Below(3652059)) + static_cast<double>(r.Below(86400)) / 86400.0;
        std::string out;
        // Conversion errors are not allowed here, unlike in the parse above: every pattern must
        // format a calendar value, which the final count of 4000 confirms.
        if (Answers(pattern, [&] { out = f.DateFormaterFormat(value); })) {
            ++formatted;
            EXPECT_LE(static_cast<int32_t>(out.size()), f.DateFormaterMaxLength()) << pattern;
        }
        // Values outside the calendar are refused.
        const double outside = r.Below(2) ? std::nan("") : 1e18;
        // NaN compares false with every number, so a range check that only looks for values too
        // small or too large would let it through.
        EXPECT_THROW(f.DateFormaterFormat(outside), fw::EConvertError);
    }
    EXPECT_EQ(formatted, 4000);
}

} // namespace
