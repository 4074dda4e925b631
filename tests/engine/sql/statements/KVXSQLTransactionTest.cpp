// START TRANSACTION, COMMIT [WORK] [FLUSH] and ROLLBACK run through the processor against a
// session on a real database file: rolled-back rows are gone, committed rows survive reopening,
// the flush request reaches the commit, and the session's refusals come through unchanged.
#include "engine/sql/statements/KVXSQLProcessor.h"

#include "support/EngineDoubles.h"
#include "support/EngineErrors.h"
#include "support/EngineFolderTest.h"
#include "tools/kvxctl/KvxDemoTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quortest::NativeErrorOf;

// A session's query context that also notes each commit's flush request.
class NotingContext : public TKVXSessionQueryContext {
public:
    using TKVXSessionQueryContext::TKVXSessionQueryContext;
    // The request is noted before the base class commits, so it stays on record even when that
    // commit throws.
    void Commit(bool flush) override {
        Flushes.push_back(flush);
        TKVXSessionQueryContext::Commit(flush);
    }
    // One entry per commit, in order. Comparing the whole vector with a single value therefore
    // also checks that exactly one commit took place.
    std::vector<bool> Flushes;
};

// googletest builds the fixture anew for each test, so every test starts with its own GOODS table
// holding no rows. The sessions used here end with the constructor, and each test opens its own on
// path_.
class TransactionTest : public quortest::EngineFolderTest {
protected:
    TransactionTest() : EngineFolderTest("kvxsqltx") {
        path_ = Path("shop.kvx");
        TKVXTableAccessSession creator(path_, false, 10);
        creator.CreateDatabase();
        TKVXTableAccessSession s(path_, false);
        s.Connect();
        kvxdemo::MakeDemoTable(s, "GOODS", {.WithBlob = false});
    }

    // Runs the text on the session through the processor.
    void Sql(TKVXQueryContext& context, const std::string& text) {
        TKVXSQLProcessor processor(&context);
        processor.SetSQL(text);
        // Transaction statements give no result cursor and touch no rows, so this helper does not
        // suit a script that ends in a SELECT or changes rows.
        EXPECT_EQ(processor.Execute(), nullptr);
        EXPECT_EQ(processor.RowsAffected, 0);
    }

    // Rows go in through a cursor on the given session, not through SQL, so they belong to
    // whatever transaction that session has open. The cursor is gone on return, before the caller
    // commits or rolls back.
    static void Insert(TKVXTableAccessSession& session, int count) {
        TKVXTableAccessCursor cursor(session, "GOODS");
        cursor.OpenTable();
        for (int i = 0; i < count; ++i) {
            cursor.BeginInsert();
            TKVXVariant name;
            name.VariantFromString(kvxdemo::DemoName(static_cast<uint64_t>(i)));
            cursor.SetValue("NAME", name);
            cursor.Post(true);
        }
    }

    // A new cursor is opened for each count, so the number never comes from a cursor that was
    // already open before a rollback.
    static int64_t Count(TKVXTableAccessSession& session) {
        TKVXTableAccessCursor cursor(session, "GOODS");
        cursor.OpenTable();
        return cursor.GetRecordCount();
    }

    std::string path_;
};

TEST_F(TransactionTest, RollbackDiscardsAndCommitKeepsRowsOnTheFile) {
    {
        // The inner block ends this session before the file is opened again below, so the last
        // count can only come from what the commit left in the file.
        TKVXTableAccessSession session(path_, false);
        session.Connect();
        NotingContext context(session);

        Sql(context, "START TRANSACTION");
        EXPECT_TRUE(session.InTransaction);
        Insert(session, 3);
        // The session sees its own rows before they are committed; without this check the zero
        // after the rollback could also mean that nothing was inserted.
        EXPECT_EQ(Count(session), 3);
        Sql(context, "rollback work");
        EXPECT_FALSE(session.InTransaction);
        EXPECT_EQ(Count(session), 0);

        Sql(context, "start transaction");
        // Five rows, not three again: a final count of 5 tells the committed rows from the
        // rolled-back ones, where a failed rollback would give 8.
        Insert(session, 5);
        Sql(context, "commit work flush");
        EXPECT_FALSE(session.InTransaction);
        // A single entry also shows that the earlier rollback did not pass through Commit.
        EXPECT_EQ(context.Flushes, std::vector<bool>{true});
    }
    TKVXTableAccessSession reopened(path_, false);
    reopened.Connect();
    EXPECT_EQ(Count(reopened), 5);
}

TEST_F(TransactionTest, FlushIsAskedOnlyByTheWordFlush) {
    TKVXTableAccessSession session(path_, false);
    session.Connect();
    NotingContext context(session);
    // FLUSH counts wherever it stands as a bare word after COMMIT, even among words that mean
    // nothing there, as in "commit x 1 flush z". As a quoted text or a bracketed name it does not
    // count. The trailing "; " must not bring a second commit.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"commit", false},          {"commit work", false},      {"COMMIT WORK FLUSH", true},
        {"Commit Flush", true},     {"commit x 1 flush z", true}, {"commit 'flush'", false},
        {"commit [flush]", false},  {"commit work; ", false},
    };
    for (const auto& [text, flush] : cases) {
        // One context serves all the cases, so the requests noted for the case before must go
        // first.
        context.Flushes.clear();
        Sql(context, "start transaction; " + text);
        EXPECT_EQ(context.Flushes, std::vector<bool>{flush}) << text;
        EXPECT_FALSE(session.InTransaction) << text;
    }
}

TEST_F(TransactionTest, TheSessionsRefusalsComeThroughAndEarlierStatementsStayDone) {
    TKVXTableAccessSession session(path_, false);
    session.Connect();
    TKVXSessionQueryContext context(session);
    TKVXSQLProcessor processor(&context);

    processor.SetSQL("commit");
    EXPECT_EQ(NativeErrorOf([&] { processor.Execute(); }), 20229);
    processor.SetSQL("rollback");
    EXPECT_EQ(NativeErrorOf([&] { processor.Execute(); }), 20229);

    // The second START fails; the first stays started, and its rows can still be rolled back.
    processor.SetSQL("start transaction; start transaction; rollback");
    // The error ends the script, so its closing rollback never runs; that is why the transaction
    // is still open on the next line.
    EXPECT_EQ(NativeErrorOf([&] { processor.Execute(); }), 20228);
    EXPECT_TRUE(session.InTransaction);
    Insert(session, 2);
    processor.SetSQL("rollback");
    processor.Execute();
    EXPECT_EQ(Count(session), 0);
}

TEST_F(TransactionTest, SyntaxErrorsStopTheScriptBeforeItRuns) {
    TKVXTableAccessSession session(path_, false);
    session.Connect();
    TKVXSessionQueryContext context(session);
    TKVXSQLProcessor processor(&context);
    struct Case {
        std::string sql;
        int32_t code;
        std::string message;
    };
    // Columns count from 1 over the whole script: "start transaction;" fills 1 to 18, so the
    // second "start" begins at column 20 and the word after it at 26. A bracketed name is reported
    // without its brackets, at the column of the opening one.
    const std::vector<Case> cases = {
        {"start transaction; start", 30459, "Unexpected end of SQL command found at line 1, column 20"},
        {"start transaction; start work", 30460,
         "Token 'TRANSACTION' expected, but 'work' found at line 1, column 26"},
        {"start transaction; start [transaction]", 30460,
         "Token 'TRANSACTION' expected, but 'transaction' found at line 1, column 26"},
    };
    for (const Case& c : cases) {
        processor.SetSQL(c.sql);
        std::string message;
        EXPECT_EQ(NativeErrorOf([&] { processor.Execute(); }, &message), c.code) << c.sql;
        EXPECT_EQ(message, c.message + " - Native error: " + std::to_string(c.code));
        // The first statement is valid by itself, so a session still outside a transaction shows
        // that the whole script is parsed before any of it runs.
        EXPECT_FALSE(session.InTransaction) << c.sql;
    }
}

TEST_F(TransactionTest, WithoutAnOpenConnectionTheStatementsRefuseCleanly) {
    TKVXTableAccessSession closed(path_, false);
    TKVXSessionQueryContext context(closed);
    // A context over a session that never connected and no context at all must give the same
    // refusal.
    for (TKVXQueryContext* query : {static_cast<TKVXQueryContext*>(&context), static_cast<TKVXQueryContext*>(nullptr)}) {
        for (const char* text : {"start transaction", "commit", "rollback"}) {
            TKVXSQLProcessor processor(query);
            processor.SetSQL(text);
            std::string message;
            EXPECT_EQ(NativeErrorOf([&] { processor.Execute(); }, &message), kKVXErrNoConnection) << text;
            EXPECT_EQ(message, "Cannot perform this operation on a closed database - Native error: 30501");
        }
    }
    EXPECT_FALSE(closed.InTransaction);
}

} // namespace
