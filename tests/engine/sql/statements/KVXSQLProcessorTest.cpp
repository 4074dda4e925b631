// The statement processor with stand-in statement classes: dispatch on the first keywords,
// scripts (every command parsed before any runs, rows affected summed, a failure leaving the
// earlier statements done), the last statement's cursor, the refusals of dispatch, the command
// base's token operations, and the engine's own table refusing the kinds it does not run.
#include "engine/sql/statements/KVXSQLProcessor.h"

#include "engine/storage/base/KVXExcept.h"
#include "support/EngineDoubles.h"
#include "support/EngineErrors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quortest::NativeErrorOf;

// A cursor that counts the moves to its first row.
class CountingCursor : public quortest::StubCursor {
public:
    // Replaces the stub's move with a count, so a test can tell whether the processor put a cursor
    // at its first row, and how often.
    void First() override { ++FirstCalls; }
    int32_t FirstCalls = 0;
};

// The query the stand-in statements report to.
class JournalContext : public TKVXQueryContext {
public:
    TKVXBaseSession* Session() override { return nullptr; }
    // "<kind>@<first token of Parse>" for every statement made, in order.
    std::vector<std::string> Parsed;
    // What ran, in order.
    std::vector<std::string> Ran;
    CountingCursor Cursor;
};

JournalContext& JournalOf(TKVXQueryContext* query) { return *static_cast<JournalContext*>(query); }

// A statement that reads every token of its command. Run, it reports its words, counts the rows
// its first number gives (1 when none), and fails when one of its words is "fail".
template <KVXStatementKind Kind>
class WordsStatement : public TKVXSQLCommand {
public:
    using TKVXSQLCommand::TKVXSQLCommand;
    // Dispatch has already placed the lexer on the word where the statement begins, so the current
    // token is read before any move. The words are joined by single blanks, whatever the spacing
    // of the text: "values (1)" becomes "values ( 1 )".
    void Parse() override {
        ReadCurrentToken();
        JournalOf(Query).Parsed.push_back(std::string(KVXStatementKindName(Kind)) + "@" + Token.Text);
        words_ = Token.Text;
        while (NextToken()) {
            words_ += " " + Token.Text;
            // The test for a negative count lets only the first number in: "delete 7 rows 9" would
            // count 7.
            if (Token.Kind == tktInt && rows_ < 0) rows_ = std::stoi(Token.Text);
            // A parameter's value is taken here, while parsing, so a change made to the parameter
            // after that does not reach this statement.
            if (Token.Kind == tktParameter && rows_ < 0) rows_ = Token.Value->VariantAsInteger();
            // Only noted here and raised in Execute, because an error in Parse would stop the
            // whole script before its first command ran.
            if (Token.Text == "fail") fails_ = true;
        }
    }
    // The failure comes before the journal entry and the row count, so a failing command leaves no
    // trace in either.
    void Execute(TKVXQueryContext* query, bool, bool, bool&, TKVXAO*, bool) override {
        if (fails_) RaiseKVX(12345, std::string("stand-in failure"));
        JournalOf(query).Ran.push_back(words_);
        RowsAffected = rows_ < 0 ? 1 : rows_;
    }

private:
    std::string words_;
    // Negative means that no number has been read yet, which keeps an explicit 0 apart from the
    // default of 1.
    int32_t rows_ = -1;
    bool fails_ = false;
};

// SELECT <word> FROM <name> [[AS] alias]: stops where that grammar ends and has a result cursor.
class SelectStatement : public TKVXSQLCommand {
public:
    using TKVXSQLCommand::TKVXSQLCommand;
    // Goes token by token: an optional "(", SELECT, one token of any kind, the reserved word, the
    // table name, then the alias. It reads no further, so in "select * from t x y" the "y" is left
    // for the processor to refuse.
    void Parse() override {
        ReadCurrentToken();
        JournalOf(Query).Parsed.push_back("SELECT@" + Token.Text);
        // For "(select * from t)" this moves on to SELECT, so both forms go on alike. The closing
        // ")" is not taken.
        if (Token.Kind == tktLeftParenthesis) NextToken();
        // With no kinds given, any token is accepted, but there must be one.
        ExpectNextToken(0, 0, "");
        // Checks the kind of the token and not its text. A quoted 'from' is a text and not a
        // reserved word, so it gets error 39001.
        ExpectNextToken(KVXKinds({tktReservedWord}), 39001, "FROM expected, but '%s' found at line %d, column %d");
        // Code 39002 is for a token of the wrong kind. When the command ends here, as in "select *
        // from", the error is 30161 at the place of the last token, FROM.
        ExpectNextToken(kKVXNameKinds, 39002, "Table name expected, but '%s' found at line %d, column %d");
        table_ = Token.Text;
        // ParseAlias looks at the current token, so the table name must be passed first. The
        // result is not checked, since a command may end after the name.
        NextToken();
        ParseAlias(alias_);
    }
    void Execute(TKVXQueryContext* query, bool, bool, bool&, TKVXAO*, bool) override {
        JournalOf(query).Ran.push_back("select " + table_ + (alias_.empty() ? "" : " " + alias_));
        // Set only when the statement runs, so a SELECT that was merely parsed has no result
        // cursor.
        cursor_ = &JournalOf(query).Cursor;
    }
    TKVXCursor* GetResultCursor() override { return cursor_; }

private:
    std::string table_, alias_;
    TKVXCursor* cursor_ = nullptr;
};

// UPDATE <name list> [anything]: reports the names and the first token after them.
class NameListStatement : public TKVXSQLCommand {
public:
    using TKVXSQLCommand::TKVXSQLCommand;
    // Each name is followed by "|" and then comes the token ParseNameList stopped at. "update a b"
    // gives "a|b", one name and a leftover word, while two names and nothing more would give
    // "a|b|<end>".
    void Parse() override {
        ReadCurrentToken();
        // Steps over UPDATE, as ParseNameList begins at the current token.
        NextToken();
        TKVXStringList names;
        ParseNameList(names);
        std::string s;
        for (const auto& n : names) s += n + "|";
        TToken rest;
        JournalOf(Query).Parsed.push_back(s + (Lexer->LexerCurrentToken(rest) ? rest.Text : std::string("<end>")));
    }
    void Execute(TKVXQueryContext*, bool, bool, bool&, TKVXAO*, bool) override {}
};

// WordsStatement is instantiated once for each kind, so the journal shows which maker dispatch
// chose: "create table" and "create index" run the same code but report different kind names.
TKVXStatementTable StandInStatements() {
    TKVXStatementTable t;
    t.SetMaker(KVXStatementKind::Select, &KVXNewStatement<SelectStatement>);
    t.SetMaker(KVXStatementKind::Insert, &KVXNewStatement<WordsStatement<KVXStatementKind::Insert>>);
    t.SetMaker(KVXStatementKind::Update, &KVXNewStatement<NameListStatement>);
    t.SetMaker(KVXStatementKind::Delete, &KVXNewStatement<WordsStatement<KVXStatementKind::Delete>>);
    t.SetMaker(KVXStatementKind::CreateTable, &KVXNewStatement<WordsStatement<KVXStatementKind::CreateTable>>);
    t.SetMaker(KVXStatementKind::CreateIndex, &KVXNewStatement<WordsStatement<KVXStatementKind::CreateIndex>>);
    t.SetMaker(KVXStatementKind::DropTable, &KVXNewStatement<WordsStatement<KVXStatementKind::DropTable>>);
    t.SetMaker(KVXStatementKind::DropIndex, &KVXNewStatement<WordsStatement<KVXStatementKind::DropIndex>>);
    t.SetMaker(KVXStatementKind::AlterTable, &KVXNewStatement<WordsStatement<KVXStatementKind::AlterTable>>);
    t.SetMaker(KVXStatementKind::RenameTable, &KVXNewStatement<WordsStatement<KVXStatementKind::RenameTable>>);
    t.SetMaker(KVXStatementKind::TruncateTable, &KVXNewStatement<WordsStatement<KVXStatementKind::TruncateTable>>);
    // Transactions and START TRANSACTION left out: refused as not supported.
    return t;
}

class ProcessorTest : public ::testing::Test {
protected:
    // All runs of a test share one processor and one journal. The journal is not emptied here, so
    // a test that looks at a single run clears it first; an error from Execute passes through to
    // the caller.
    TKVXCursor* Run(const std::string& sql) {
        processor_.SetSQL(sql);
        return processor_.Execute();
    }

    JournalContext context_;
    TKVXStatementTable table_ = StandInStatements();
    // Initialised from the context and the table, so it has to stay declared after both.
    TKVXSQLProcessor processor_{&context_, table_};
};

TEST_F(ProcessorTest, ScriptRunsEveryCommandAndSumsTheirRows) {
    EXPECT_EQ(Run("insert into t values (1); insert into t values (2) ;\n delete 7 rows"), nullptr);
    EXPECT_EQ(context_.Ran, (std::vector<std::string>{"insert into t values ( 1 )", "insert into t values ( 2 )",
                                                      "delete 7 rows"}));
    EXPECT_EQ(processor_.RowsAffected, 1 + 2 + 7); // each counts the first number it holds

    // A new run starts counting again.
    context_.Ran.clear();
    Run("delete 3");
    EXPECT_EQ(processor_.RowsAffected, 3);
}

// All three commands parse, the first runs and the second raises. The sum stays at the 2 of the
// first command: neither the 5 of the failing one nor the 3 of the one never reached is added.
TEST_F(ProcessorTest, AFailingCommandLeavesTheEarlierDoneAndCountsOnlyThem) {
    EXPECT_EQ(NativeErrorOf([&] { Run("insert 2 rows; delete 5 fail; insert 3 rows"); }), 12345);
    EXPECT_EQ(context_.Ran, (std::vector<std::string>{"insert 2 rows"}));
    EXPECT_EQ(processor_.RowsAffected, 2);
}

TEST_F(ProcessorTest, TheLastSelectGivesItsCursorAtItsFirstRow) {
    EXPECT_EQ(Run("select * from a; select * from b x"), &context_.Cursor);
    // Two SELECTs ran and share this cursor, so a count of 1 shows that only the last one was
    // moved to its first row.
    EXPECT_EQ(context_.Cursor.FirstCalls, 1);
    EXPECT_EQ(context_.Ran, (std::vector<std::string>{"select a", "select b x"}));

    // A SELECT before the last command runs, and its cursor is not handed back.
    EXPECT_EQ(Run("select * from a; insert 1"), nullptr);
    // Still 1 from the run before: the cursor of a SELECT that is not last is not moved either.
    EXPECT_EQ(context_.Cursor.FirstCalls, 1);
}

TEST_F(ProcessorTest, DispatchOnTheFirstKeywordsStartsEachStatementWhereItsGrammarBegins) {
    struct Case {
        std::string sql;
        std::string parsed;
    };
    // Before the "@" stands the name of the kind, after it the word as the text spells it, so
    // "delete" stays in small letters. CREATE, DROP and ALTER statements start after their first
    // keyword, which keeps "unique" visible to CREATE INDEX, while TRUNCATE starts on its own.
    // UPDATE has another form because NameListStatement reports names.
    const std::vector<Case> cases = {
        {"INSERT into t", "INSERT@INSERT"},
        {"delete from t", "DELETE@delete"},
        {"create table t", "CREATE TABLE@table"},
        {"create unique index i", "CREATE INDEX@unique"},
        {"create index i", "CREATE INDEX@index"},
        {"drop table t", "DROP TABLE@table"},
        {"drop index t.i", "DROP INDEX@index"},
        {"alter table t add", "ALTER TABLE@table"},
        {"rename t to u", "RENAME TABLE@t"},
        {"rename table t to u", "RENAME TABLE@t"},
        {"rename table", "RENAME TABLE@"}, // the statement starts past its last word
        {"truncate table t", "TRUNCATE TABLE@truncate"},
        {"select * from t", "SELECT@select"},
        {"(select * from t)", "SELECT@("},
        {"update a", "a|<end>"},
    };
    for (const Case& c : cases) {
        context_.Parsed.clear();
        // "(select * from t)" leaves ")" behind, which a SELECT command may not.
        try {
            Run(c.sql);
        } catch (const EKVXException&) {
        }
        // The statements write their entry in the course of Parse, so it is there even when the
        // run fails later. Stops the test before the index below could reach into an empty list.
        ASSERT_FALSE(context_.Parsed.empty()) << c.sql;
        EXPECT_EQ(context_.Parsed[0], c.parsed) << c.sql;
    }
}

TEST_F(ProcessorTest, RefusalsNameWhatWasExpectedAndWhereAndNothingRuns) {
    struct Case {
        std::string sql;
        int32_t code;
        std::string message;
    };
    // Names, texts and numbers in front of a command give 30154, whereas the words "grant" and
    // "values" give 30153. A command that ends too early is reported at its last word, and an
    // unclosed parenthesis at the opening one: in "insert 1; select (a" that is column 18.
    const std::vector<Case> cases = {
        {"", 30145, "Blank SQL command"},
        {" ;; -- nothing\n /* at all */ ;", 30145, "Blank SQL command"},
        {"select * from t; garbage", 30154, "SQL token expected, but 'garbage' found at line 1, column 18"},
        {"insert 1;\n'text'", 30154, "SQL token expected, but 'text' found at line 2, column 1"},
        {"insert 1; 42", 30154, "SQL token expected, but '42' found at line 1, column 11"},
        {"insert 1; [t]", 30154, "SQL token expected, but 't' found at line 1, column 11"},
        {"insert 1; grant all", 30153, "SQL token expected, but 'grant' found at line 1, column 11"},
        {"values (1)", 30153, "SQL token expected, but 'values' found at line 1, column 1"},
        {"select * from t x y", 20260, "End of SQL command expected, but 'y' found at line 1, column 19"},
        {"(select * from t)", 20260, "End of SQL command expected, but ')' found at line 1, column 17"},
        {"create view v", 30147, "Object type keyword expected, but 'view' found at line 1, column 8"},
        {"insert 1; create", 30148, "Unexpected end of SQL command found at line 1, column 11"},
        {"drop view v", 30149, "Object type keyword expected, but 'view' found at line 1, column 6"},
        {"drop", 30150, "Unexpected end of SQL command found at line 1, column 1"},
        {"alter index i", 30151, "Object type keyword expected, but 'index' found at line 1, column 7"},
        {"alter", 30152, "Unexpected end of SQL command found at line 1, column 1"},
        {" rename", 30353, "Unexpected end of SQL command found at line 1, column 2"},
        {"insert 1; commit", 30500, "Statement COMMIT is not supported at line 1, column 11"},
        {"insert 1; select * from", 30161, "Unexpected end of SQL command found at line 1, column 20"},
        {"insert 1; select * 'from' t", 39001, "FROM expected, but 'from' found at line 1, column 20"},
        {"insert 1; select (a", 30059, "Missing symbol ')' at line 1, column 18"},
    };
    for (const Case& c : cases) {
        context_.Ran.clear();
        // A value no run here would give, so the 0 expected below must have been written by the
        // processor, even though parsing failed.
        processor_.RowsAffected = 99;
        std::string message;
        EXPECT_EQ(NativeErrorOf([&] { Run(c.sql); }, &message), c.code) << c.sql;
        EXPECT_EQ(message, c.message + " - Native error: " + std::to_string(c.code)) << c.sql;
        // Many cases begin with a good "insert 1"; it must not have run, because the whole script
        // is parsed before the first command starts.
        EXPECT_TRUE(context_.Ran.empty()) << c.sql;
        EXPECT_EQ(processor_.RowsAffected, 0) << c.sql;
    }
}

TEST_F(ProcessorTest, AliasesAndNameListsReadWhatTheirGrammarAllows) {
    struct Case {
        std::string sql;
        std::string ran; // or the error message
    };
    // A quoted text is an alias only after AS, while a name in brackets or back quotes needs no
    // AS. This is why 'quoted' is accepted and 'x' is refused as a leftover token.
    const std::vector<Case> selects = {
        {"select * from t as x", "select t x"},
        {"select * from t AS 'quoted'", "select t quoted"},
        {"select * from t [two words]", "select t two words"},
        {"select * from t `back`", "select t back"},
        {"select * from t as", "Unexpected end of SQL command found at line 1, column 17 - Native error: 30161"},
        {"select * from t as 5", "Field pseudonym expected, but '5' found at line 1, column 20 - Native error: 30177"},
        {"select * from t 'x'", "End of SQL command expected, but 'x' found at line 1, column 17 - Native error: 20260"},
    };
    for (const Case& c : selects) {
        context_.Ran.clear();
        std::string message;
        NativeErrorOf([&] { Run(c.sql); }, &message);
        // An empty message means the run went through. Reading with at() makes an empty journal
        // raise an exception instead of being read past its end.
        EXPECT_EQ(message.empty() ? context_.Ran.at(0) : message, c.ran) << c.sql;
    }

    // A wrong first name gives 10408 and a wrong one after a comma 10406. A leftover token such as
    // "rest" is no error for UPDATE, unlike for SELECT.
    const std::vector<Case> lists = {
        {"update a, 'b' ,[c] rest", "a|b|c|rest"},
        {"update a b", "a|b"},
        {"update 5", "Field name expected, but '5' found at line 1, column 8 - Native error: 10408"},
        {"update a, 5", "Unexpected token '5' found at line 1, column 11 - Native error: 10406"},
        {"update a,", "Unexpected end of SQL command found at line 1, column 9 - Native error: 30161"},
    };
    for (const Case& c : lists) {
        context_.Parsed.clear();
        std::string message;
        NativeErrorOf([&] { Run(c.sql); }, &message);
        EXPECT_EQ(message.empty() ? context_.Parsed.at(0) : message, c.ran) << c.sql;
    }
}

TEST_F(ProcessorTest, EachRunScansTheTextAgainWithTheParametersOfThatMoment) {
    TKVXSQLParam& n = processor_.Params().Add();
    // Named in the other case than ":n" in the text, so the match has to ignore case.
    n.Name = "N";
    n.SetAsInteger(4);
    Run("delete :n");
    EXPECT_EQ(processor_.RowsAffected, 4);
    // The same parameter object is changed between the runs; a processor that kept the tokens of
    // the first run would count 4 again.
    n.SetAsInteger(6);
    Run("delete :n");
    EXPECT_EQ(processor_.RowsAffected, 6);
    // Between runs the lexer of the last run stays, with the values it took.
    ASSERT_NE(processor_.Lexer(), nullptr);
    // Token 0 is "delete" and token 1 the parameter.
    EXPECT_EQ(processor_.Lexer()->Commands(0).Tokens[1].Value->VariantAsInteger(), 6);
}

TEST(ProcessorEngineTableTest, KindsWithoutAStatementClassAreRefusedWhileParsing) {
    struct Case {
        std::string sql;
        KVXStatementKind kind;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"create table t (a integer)", KVXStatementKind::CreateTable, "CREATE TABLE"},
        {"create unique index i on t (a)", KVXStatementKind::CreateIndex, "CREATE INDEX"},
        {"drop table t", KVXStatementKind::DropTable, "DROP TABLE"},
        {"drop index t.i", KVXStatementKind::DropIndex, "DROP INDEX"},
        {"alter table t add (b integer)", KVXStatementKind::AlterTable, "ALTER TABLE"},
        {"rename t to u", KVXStatementKind::RenameTable, "RENAME TABLE"},
        {"truncate table t", KVXStatementKind::TruncateTable, "TRUNCATE TABLE"},
    };
    quortest::StubSession session(1);
    TKVXSessionQueryContext context(session);
    for (const Case& c : cases) {
        // The engine's own table with this one kind taken out.
        TKVXStatementTable statements = KVXEngineStatements();
        // Were the kind missing from the engine's table already, the refusal below would say
        // nothing about taking it out.
        ASSERT_NE(statements.Maker(c.kind), nullptr) << c.sql;
        // A null maker marks the kind as not supported. The table is fetched anew for each case,
        // so the others still have all their kinds.
        statements.SetMaker(c.kind, nullptr);
        TKVXSQLProcessor processor(&context, statements);
        // Placed second in a script: the transaction before it never starts.
        processor.SetSQL("start transaction;\n  " + c.sql);
        std::string message;
        EXPECT_EQ(NativeErrorOf([&] { processor.Execute(); }, &message), kKVXErrStatementNotSupported) << c.sql;
        EXPECT_EQ(message, "Statement " + c.name + " is not supported at line 2, column 3 - Native error: 30500");
        EXPECT_FALSE(session.InTransaction) << c.sql;
    }
}

} // namespace
