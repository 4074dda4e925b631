// The SQL lexer: token kinds, texts and positions over a table of inputs, commands split at ";",
// scanning errors with their exact messages and positions, parameters bound by name and by
// position, the token cursor, and the reserved-word table.
#include "engine/sql/text/KVXLexer.h"

#include "platform/fw/Exception.h"
#include "platform/fw/SysUtils.h"
#include "support/EngineErrors.h"
#include "support/SplitMix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Tok {
    KVXTokenKind Kind;
    std::string Text;
    int32_t Line;
    int32_t Column;
};

std::vector<Tok> TokensOf(const TKVXLexer& lexer, int32_t command = 0) {
    std::vector<Tok> out;
    for (const TToken& t : lexer.Commands(command).Tokens) out.push_back({t.Kind, t.Text, t.Line, t.Column});
    return out;
}

std::string Describe(const std::vector<Tok>& tokens) {
    std::string s;
    for (const Tok& t : tokens)
        s += "[" + std::to_string(t.Kind) + " '" + t.Text + "' " + std::to_string(t.Line) + ":" +
             std::to_string(t.Column) + "] ";
    return s;
}

// A parameter list with the named values (all integers).
void AddParam(TKVXSQLParams& params, const std::string& name, int32_t value) {
    TKVXSQLParam& p = params.Add();
    p.Name = name;
    p.SetAsInteger(value);
}

TEST(KVXLexerTest, TokensHaveTheirKindTextAndPosition) {
    struct Case {
        std::string sql;
        std::vector<Tok> tokens;
    };
    const std::vector<Case> cases = {
        {"select", {{tktReservedWord, "select", 1, 1}}},
        {"SeLeCt", {{tktReservedWord, "SeLeCt", 1, 1}}},
        {"[select]", {{tktBracketedString, "select", 1, 1}}},
        {"`select`", {{tktString, "select", 1, 1}}},
        {"'It''s'", {{tktQuotedString, "It's", 1, 1}}},
        {"\"say \"\"hi\"\"\"", {{tktQuotedString, "say \"hi\"", 1, 1}}},
        {"[a]]b]", {{tktBracketedString, "a]b", 1, 1}}},
        {"`a``b`", {{tktString, "a`b", 1, 1}}},
        {"`a\\`b` c", {{tktString, "a`b", 1, 1}, {tktString, "c", 1, 8}}},
        {"1.5 .5 1e3 2E+4 12",
         {{tktFloat, "1.5", 1, 1}, {tktFloat, ".5", 1, 5}, {tktFloat, "1e3", 1, 8}, {tktFloat, "2E+4", 1, 12},
          {tktInt, "12", 1, 17}}},
        {"1+2", {{tktInt, "1", 1, 1}, {tktString, "+", 1, 2}, {tktInt, "2", 1, 3}}},
        {"a-b", {{tktString, "a", 1, 1}, {tktString, "-", 1, 2}, {tktString, "b", 1, 3}}},
        {"a.b", {{tktString, "a", 1, 1}, {tktDot, ".", 1, 2}, {tktString, "b", 1, 3}}},
        {"t.*", {{tktString, "t", 1, 1}, {tktDot, ".", 1, 2}, {tktString, "*", 1, 3}}},
        {"a.5", {{tktString, "a", 1, 1}, {tktFloat, ".5", 1, 2}}},
        {"a<>b<=c>=d||e",
         {{tktString, "a", 1, 1}, {tktString, "<>", 1, 2}, {tktString, "b", 1, 4}, {tktString, "<=", 1, 5},
          {tktString, "c", 1, 7}, {tktString, ">=", 1, 8}, {tktString, "d", 1, 10}, {tktString, "||", 1, 11},
          {tktString, "e", 1, 13}}},
        {"a!=b", {{tktString, "a!", 1, 1}, {tktString, "=", 1, 3}, {tktString, "b", 1, 4}}},
        {"! =", {{tktString, "!", 1, 1}, {tktString, "=", 1, 3}}},
        {"f(a, b)",
         {{tktString, "f", 1, 1}, {tktLeftParenthesis, "(", 1, 2}, {tktString, "a", 1, 3}, {tktComma, ",", 1, 4},
          {tktString, "b", 1, 6}, {tktRightParenthesis, ")", 1, 7}}},
        // Inside quotes and brackets a colon, a question mark and "--" are text.
        {"':x' '?' '-- x' [:y]",
         {{tktQuotedString, ":x", 1, 1}, {tktQuotedString, "?", 1, 6}, {tktQuotedString, "-- x", 1, 10},
          {tktBracketedString, ":y", 1, 17}}},
        // Lines: a line feed starts a new line, a carriage return moves nothing.
        {"a\r\n  b\n\tc", {{tktString, "a", 1, 1}, {tktString, "b", 2, 3}, {tktString, "c", 3, 2}}},
        {"'x\ny' z", {{tktQuotedString, "x\ny", 1, 1}, {tktString, "z", 2, 4}}},
        // A comment ends the word before it.
        {"a--x\nb", {{tktString, "a", 1, 1}, {tktString, "b", 2, 1}}},
        {"a/*c\nd*/b", {{tktString, "a", 1, 1}, {tktString, "b", 2, 4}}},
        {"a /* never closed", {{tktString, "a", 1, 1}}},
        // A quote inside a word is part of the word; Thai letters make words.
        {"ab'c", {{tktString, "ab'c", 1, 1}}},
        {"\xA1\xD2\xC3 = 1", {{tktString, "\xA1\xD2\xC3", 1, 1}, {tktString, "=", 1, 5}, {tktInt, "1", 1, 7}}},
    };
    for (const Case& c : cases) {
        TKVXLexer lexer(c.sql, nullptr);
        ASSERT_EQ(lexer.CommandCount(), 1) << c.sql;
        EXPECT_EQ(Describe(TokensOf(lexer)), Describe(c.tokens)) << c.sql;
    }
}

TEST(KVXLexerTest, EveryReservedWordIsAKeywordWithItsOwnCode) {
    for (KVXKeywordCode code = 0; code < kKVXReservedWordCount; ++code) {
        const std::string word(KVXReservedWord(code));
        ASSERT_FALSE(word.empty());
        if (word == "END-EXEC") continue; // "-" always starts a token of its own
        for (const std::string& spelling : {word, fw::LowerCase(word)}) {
            TKVXLexer lexer(spelling, nullptr);
            TToken t;
            ASSERT_TRUE(lexer.LexerNextCommand());
            ASSERT_TRUE(lexer.LexerCurrentToken(t));
            EXPECT_EQ(t.Kind, tktReservedWord) << spelling;
            EXPECT_EQ(t.Code, code) << spelling;
            EXPECT_TRUE(TokenIsKeyword(t, code));
            EXPECT_TRUE(TokenIsKeyword(t, kwNone));
        }
    }
    // Codes that the grammars test.
    EXPECT_EQ(kwABSOLUTE, 0);
    EXPECT_EQ(kwALL, 3);
    EXPECT_EQ(kwSELECT, 179);
    EXPECT_EQ(kwTRANSACTION, 204);
    EXPECT_EQ(kwPASSWORD, 230);
    EXPECT_EQ(kwSTART, 259);
    EXPECT_EQ(kwFLUSH, 260);
    EXPECT_EQ(kwTRUNCATE, 265);
    EXPECT_EQ(kwSQRT, 281);
    EXPECT_EQ(KVXReservedWordCode("SELECTS"), kwNone);
    EXPECT_EQ(KVXReservedWordCode(""), kwNone);
    EXPECT_EQ(KVXReservedWord(kwNone), "");

    TKVXLexer lexer("select x [from] `where`", nullptr);
    ASSERT_TRUE(lexer.LexerNextCommand());
    const auto& tokens = lexer.Commands(0).Tokens;
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_EQ(tokens[1].Code, kwNone);
    EXPECT_FALSE(TokenIsKeyword(tokens[1], kwNone));
    EXPECT_EQ(tokens[2].Code, kwNone);
    EXPECT_EQ(tokens[3].Code, kwNone);
}

TEST(KVXLexerTest, CommandsAreSplitAtSemicolonsAndEmptyOnesVanish) {
    struct Case {
        std::string sql;
        std::vector<int32_t> tokensPerCommand;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {" \t\r\n", {}},
        {"-- only a comment", {}},
        {"/* c */ ; ;; -- x\n;", {}},
        {"a;;b", {1, 1}},
        {"a;", {1}},
        {"'a;b' c", {2}},
        {"[x;y];`p;q`", {1, 1}},
        {"a b; c -- ; d\n e", {2, 2}},
        {"a /* ; */ b", {2}},
    };
    for (const Case& c : cases) {
        TKVXLexer lexer(c.sql, nullptr);
        std::vector<int32_t> counts;
        for (int32_t i = 0; i < lexer.CommandCount(); ++i) counts.push_back(lexer.Commands(i).Count());
        EXPECT_EQ(counts, c.tokensPerCommand) << c.sql;
        EXPECT_EQ(lexer.CurrentCommand(), -1);
    }
}

TEST(KVXLexerTest, ScanningErrorsNameWhatAndWhere) {
    struct Case {
        std::string sql;
        int32_t code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"12abc", 30062, "Invalid numeric symbol 'a' at line 1, column 3"},
        {"select 1\n  from 2x", 30062, "Invalid numeric symbol 'x' at line 2, column 9"},
        {"1.5'", 30062, "Invalid numeric symbol ''' at line 1, column 4"},
        {"select (a", 30059, "Missing symbol ')' at line 1, column 8"},
        {"(a) + (b", 30059, "Missing symbol ')' at line 1, column 7"},
        {"select a)", 30060, "Unexpected symbol ')' found at line 1, column 9"},
        {"select 'abc", 30061, "Unterminated string at line 1, column 8"},
        {"x = [abc", 30061, "Unterminated string at line 1, column 5"},
        {"x = `abc", 30061, "Unterminated string at line 1, column 5"},
        {"a;\n  'it''s", 30061, "Unterminated string at line 2, column 3"},
        // The parenthesis balance is checked before the unclosed quote, command by command.
        {"(a\n, 'b", 30059, "Missing symbol ')' at line 1, column 1"},
        {"select (a; select b", 30059, "Missing symbol ')' at line 1, column 8"},
        {"select b; select c)", 30060, "Unexpected symbol ')' found at line 1, column 19"},
        {":nope", 30358, "Value for parameter 'nope' not found"},
        {"?", 30358, "Value for parameter 'Param1' not found"},
    };
    for (const Case& c : cases) {
        std::string message;
        EXPECT_EQ(quortest::NativeErrorOf([&] { TKVXLexer lexer(c.sql, nullptr); }, &message), c.code) << c.sql;
        EXPECT_EQ(message, c.message + " - Native error: " + std::to_string(c.code)) << c.sql;
    }
}

TEST(KVXLexerTest, NamedParametersBindCaseInsensitivelyToACopyOfTheValue) {
    TKVXSQLParams params;
    AddParam(params, "id", 7);
    AddParam(params, "m", 9);
    // «like:m» is the keyword LIKE followed by the parameter m.
    const std::string sql = "select * from t where :ID = x and name like:m";
    TKVXLexer lexer(sql, &params);
    const auto& tokens = lexer.Commands(0).Tokens;
    ASSERT_EQ(tokens.size(), 12u);
    EXPECT_EQ(tokens[5].Kind, tktParameter);
    EXPECT_EQ(tokens[5].Text, "ID");
    ASSERT_NE(tokens[5].Value, nullptr);
    EXPECT_EQ(tokens[5].Value->VariantAsInteger(), 7);
    EXPECT_TRUE(TokenIsKeyword(tokens[10], kwLIKE));
    EXPECT_EQ(tokens[11].Kind, tktParameter);
    EXPECT_EQ(tokens[11].Text, "m");
    EXPECT_EQ(tokens[11].Value->VariantAsInteger(), 9);
    EXPECT_EQ(tokens[11].Line, 1);
    EXPECT_EQ(tokens[11].Column, static_cast<int32_t>(sql.find(":m")) + 1);

    // The token holds a copy: a later change of the parameter reaches the next scan only.
    params.Items(0).SetAsInteger(8);
    EXPECT_EQ(tokens[5].Value->VariantAsInteger(), 7);
    // Only parameter tokens carry a value; token copies share it.
    EXPECT_EQ(tokens[4].Value, nullptr);
    TToken copy = tokens[5];
    EXPECT_EQ(copy.Value.get(), tokens[5].Value.get());

    // A null parameter binds as a null value; a backquoted name starting with ":" is a reference.
    params.Items(1).SetNull();
    TKVXLexer second("`:m` [:m]", &params);
    const auto& t2 = second.Commands(0).Tokens;
    EXPECT_EQ(t2[0].Kind, tktParameter);
    EXPECT_TRUE(t2[0].Value->IsNull());
    EXPECT_EQ(t2[1].Kind, tktBracketedString);
}

TEST(KVXLexerTest, QuestionMarksTakeParametersByPositionAcrossCommands) {
    TKVXSQLParams params;
    AddParam(params, "first", 10);
    AddParam(params, "second", 20);
    TKVXLexer lexer("insert into t values (?); insert into t values (?)", &params);
    ASSERT_EQ(lexer.CommandCount(), 2);
    const TToken& p1 = lexer.Commands(0).Tokens[5];
    const TToken& p2 = lexer.Commands(1).Tokens[5];
    EXPECT_EQ(p1.Kind, tktParameter);
    EXPECT_EQ(p1.Text, "Param1");
    EXPECT_EQ(p1.Value->VariantAsInteger(), 10);
    EXPECT_EQ(p2.Text, "Param2");
    EXPECT_EQ(p2.Value->VariantAsInteger(), 20);

    // One more "?" than parameters.
    std::string message;
    EXPECT_EQ(quortest::NativeErrorOf([&] { TKVXLexer l("? ?abc ?", &params); }, &message), 30358);
    EXPECT_EQ(message, "Value for parameter 'Param3' not found - Native error: 30358");
}

TEST(KVXLexerTest, TheTokenCursorWalksACommandAndStopsAtItsEnd) {
    TKVXLexer lexer("a b; c", nullptr);
    TToken t;
    EXPECT_FALSE(lexer.LexerCurrentToken(t)); // no current command yet
    ASSERT_TRUE(lexer.LexerNextCommand());
    ASSERT_TRUE(lexer.LexerCurrentToken(t));
    EXPECT_EQ(t.Text, "a");
    ASSERT_TRUE(lexer.LexerPeekToken(t));
    EXPECT_EQ(t.Text, "b");
    EXPECT_EQ(lexer.LexerTokenIndex(), 0);
    ASSERT_TRUE(lexer.LexerNextToken(t));
    EXPECT_EQ(t.Text, "b");
    EXPECT_EQ(lexer.LexerTokenIndex(), 1);
    // Past the end: the kind becomes tktNone and the rest of the copy stays as it was.
    EXPECT_FALSE(lexer.LexerNextToken(t));
    EXPECT_EQ(t.Kind, tktNone);
    EXPECT_EQ(t.Text, "b");
    EXPECT_EQ(t.Column, 3);
    EXPECT_FALSE(lexer.LexerCurrentToken(t));
    EXPECT_FALSE(lexer.LexerNextToken(t));
    EXPECT_TRUE(lexer.LexerSeekToken(0, t));
    EXPECT_EQ(t.Text, "a");
    EXPECT_FALSE(lexer.LexerSetTokenIndex(2));
    EXPECT_FALSE(lexer.LexerSetTokenIndex(-1));
    EXPECT_FALSE(lexer.LexerCurrentToken(t));

    ASSERT_TRUE(lexer.LexerNextCommand());
    ASSERT_TRUE(lexer.LexerCurrentToken(t));
    EXPECT_EQ(t.Text, "c");
    EXPECT_FALSE(lexer.LexerNextCommand());
    EXPECT_FALSE(lexer.LexerNextCommand());
    EXPECT_FALSE(lexer.LexerCurrentToken(t));

    // A command of one's own: its tokens are appended and the cursor stands on the last.
    lexer.LexerAddCommand();
    EXPECT_EQ(lexer.CurrentCommand(), 2);
    TToken made;
    made.Kind = tktString;
    made.Text = "x";
    lexer.LexerAddToken(made);
    made.Text = "y";
    lexer.LexerAddToken(made);
    ASSERT_TRUE(lexer.LexerCurrentToken(t));
    EXPECT_EQ(t.Text, "y");
    EXPECT_EQ(lexer.LexerTokenIndex(), 1);
}

TEST(KVXLexerTest, ParameterListFindsByNameAndRefusesIndexesOutside) {
    TKVXSQLParams params;
    AddParam(params, "Inv_No", 1);
    AddParam(params, "inv_no", 2);
    EXPECT_EQ(params.FindByName("INV_NO"), &params.Items(0));
    EXPECT_EQ(params.FindByName("inv"), nullptr);
    EXPECT_THROW(params.Items(2), fw::EListError);
    EXPECT_THROW(params.Items(-1), fw::EListError);
    params.Clear();
    EXPECT_EQ(params.Count(), 0);
}

// A query refills its processor's list in place for every run: a parameter keeps its place
// and value while the list grows or is cut from the end, and new places come empty.
TEST(KVXLexerTest, ParameterListKeepsItsParametersInPlaceAcrossResizes) {
    TKVXSQLParams params;
    AddParam(params, "a", 1);
    AddParam(params, "b", 2);
    TKVXSQLParam* first = &params.Items(0);
    TKVXSQLParam* second = &params.Items(1);
    params.Resize(200);
    ASSERT_EQ(params.Count(), 200);
    EXPECT_EQ(&params.Items(0), first);
    EXPECT_EQ(&params.Items(1), second);
    EXPECT_EQ(params.Items(1).VariantAsInteger(), 2);
    EXPECT_TRUE(params.Items(199).IsNull());
    EXPECT_TRUE(params.Items(199).Name.empty());
    params.Items(150).Name = "late";
    EXPECT_EQ(params.FindByName("LATE"), &params.Items(150));
    params.Resize(1);
    ASSERT_EQ(params.Count(), 1);
    EXPECT_EQ(&params.Items(0), first);
    EXPECT_EQ(params.FindByName("late"), nullptr);
    params.Resize(3);
    EXPECT_TRUE(params.Items(1).IsNull());
    EXPECT_TRUE(params.Items(1).Name.empty());
    params.Resize(-1);
    EXPECT_EQ(params.Count(), 0);
}

} // namespace

// The scan cache against scanning afresh: random texts of words, keywords, numbers, quotes,
// brackets, parentheses, comments, separators and parameters (some not given, some "?" beyond
// the list), scanned once fresh and twice through one cache (the second answered from it, with
// other parameter values). Tokens, values and errors must be the fresh scan's: a parameter not
// found before a scanning error is reported first, as a scan binding as it goes reports it.
TEST(KVXLexerTest, TheScanCacheGivesWhatAFreshScanGives) {
    const std::vector<std::string> pieces = {
        "select", "from", "where", "x", "T1", "a.b", "1", "2.5", "1e3", "12abc", "'it''s'", "'open", "[a]]b]",
        "[open", "`q`", "`:p`", "(", ")", ",", ";", ";;", "--c\n", "/*c*/", "/*open", "<>", "||", "+", "-",
        ":a", ":B", ":missing", "?", "?x", "\n", " ", "\t", "ไทย", ":a+1", "'x'';:a'", "."};
    quortest::SplitMix rng(4242);
    auto pick = [&](uint64_t n) { return static_cast<size_t>(rng.Next() % n); };
    auto paramsOf = [](TKVXSQLParams& params, int32_t base, bool nulls) {
        params.Clear();
        for (const char* name : {"a", "b", "c"}) {
            TKVXSQLParam& p = params.Add();
            p.Name = name;
            if (nulls && name[0] == 'b') p.SetNull(btInteger);
            else if (name[0] == 'c') p.SetAsWideString(u"s" + std::u16string(1, static_cast<char16_t>('0' + base % 10)));
            else p.SetAsInteger(base + name[0]);
        }
    };
    auto scan = [](const std::string& sql, const TKVXSQLParams& params, TKVXScanCache* cache) {
        std::string out;
        try {
            TKVXLexer lexer(sql, &params, cache);
            for (int32_t c = 0; c < lexer.CommandCount(); ++c) {
                out += "|" + Describe(TokensOf(lexer, c));
                for (const TToken& t : lexer.Commands(c).Tokens)
                    if (t.Value) out += t.Value->IsNull() ? "<null>" : "<" + t.Value->GetAsString() + ">";
            }
        } catch (const std::exception& e) {
            out = std::string("error ") + e.what();
        }
        return out;
    };
    TKVXScanCache cache(64);
    size_t errors = 0, answered = 0;
    for (int round = 0; round < 600; ++round) {
        std::string sql;
        const size_t n = 1 + pick(14);
        for (size_t i = 0; i < n; ++i) sql += pieces[pick(pieces.size())] + (pick(3) == 0 ? "" : " ");
        TKVXSQLParams params;
        paramsOf(params, round, round % 2 == 0);
        const std::string fresh = scan(sql, params, nullptr);
        EXPECT_EQ(scan(sql, params, &cache), fresh) << sql;
        // A text that scanned is kept whatever its parameters; one that failed never is.
        const bool kept = cache.Find(sql) != nullptr;
        if (fresh.rfind("error ", 0) != 0) {
            EXPECT_TRUE(kept) << sql;
        }
        if (fresh.find("Value for parameter") == std::string::npos && fresh.rfind("error ", 0) == 0) {
            EXPECT_FALSE(kept) << sql;
        }
        // Another run with other values (and other nullness) from the cache.
        paramsOf(params, round + 1000, round % 2 != 0);
        EXPECT_EQ(scan(sql, params, &cache), scan(sql, params, nullptr)) << sql;
        if (fresh.rfind("error ", 0) == 0) ++errors;
        if (kept) ++answered;
    }
    EXPECT_GT(errors, 100u);
    EXPECT_GT(answered, 100u);
    EXPECT_LE(cache.Count(), 64u);
}

namespace {

// Every parameter token's value as text, in text order.
std::string BoundValues(const TKVXLexer& lexer) {
    std::string out;
    for (int32_t c = 0; c < lexer.CommandCount(); ++c)
        for (const TToken& t : lexer.Commands(c).Tokens)
            if (t.Kind == tktParameter)
                out += t.Text + "=" + (t.Value->IsNull() ? std::string("NULL") : std::to_string(t.Value->VariantAsInteger())) + " ";
    return out;
}

// A rebinding finds each token's parameter again as a fresh binding does: the same names
// (which it need not search again), other names or orders, names differing only in case (the
// first one found), "?" by position, a parameter gone; each against a new lexer bound afresh.
TEST(KVXLexerTest, ARebindingBindsAsAFreshBindingDoes) {
    const std::string sql = "select :a, :B, ?, :b from t where x = :A; select ?, :c";
    struct Case {
        std::vector<std::string> names;
        const char* why;
    };
    const std::vector<Case> cases = {
        {{"a", "b", "c"}, "first binding"},
        {{"a", "b", "c"}, "the same names again"},
        {{"b", "a", "c"}, "the same names in another order"},
        {{"A", "a", "B", "b", "c"}, "names equal but for case: the first one"},
        {{"a", "b", "c"}, "back to the first names"},
        {{"a", "b"}, "c gone"},
        {{"a", "b", "c"}, "after a failure"},
        {{"c", "b", "a"}, "reversed"},
        {{"c", "b", "a"}, "reversed again"},
    };
    TKVXSQLParams first;
    for (const std::string& name : cases[0].names) AddParam(first, name, 0);
    TKVXLexer lexer(sql, &first);
    int32_t round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TKVXSQLParams params;
        for (const std::string& name : c.names) AddParam(params, name, ++round * 10);
        std::string fresh, rebound;
        try {
            TKVXLexer other(sql, &params);
            fresh = BoundValues(other);
        } catch (const std::exception& e) {
            fresh = std::string("error ") + e.what();
        }
        try {
            lexer.Rebind(&params);
            rebound = BoundValues(lexer);
        } catch (const std::exception& e) {
            rebound = std::string("error ") + e.what();
        }
        EXPECT_EQ(rebound, fresh);
        EXPECT_EQ(fresh.rfind("error ", 0) == 0, c.names.size() == 2u) << fresh;
    }
}

} // namespace
