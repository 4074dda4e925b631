// START TRANSACTION, COMMIT [WORK] [FLUSH] and ROLLBACK: they parse their few words and hand the
// work to the query's connection. None of them counts rows.
#include "engine/sql/statements/KVXSQLProcessor.h"

#include "engine/storage/base/KVXExcept.h"

namespace {

// The query a transaction statement works on; a statement run without one has no connection.
TKVXQueryContext& QueryOf(TKVXQueryContext* query) {
    if (!query) RaiseKVX(kKVXErrNoConnection, std::string("Cannot perform this operation on a closed database"));
    return *query;
}

} // namespace

void TKVXSQLStartTransaction::Parse() {
    if (!ReadCurrentToken()) RaiseKVX(kKVXErrStartBlank, std::string("Blank SQL command"));
    if (!TokenIsKeyword(Token, kwSTART)) RaiseTokenExpected(kKVXErrStartToken, "START", Token);
    if (!NextToken())
        RaiseKVX(kKVXErrStartEnd, "Unexpected end of SQL command found at line %d, column %d", {Token.Line, Token.Column});
    if (!TokenIsKeyword(Token, kwTRANSACTION)) RaiseTokenExpected(kKVXErrStartTransactionToken, "TRANSACTION", Token);
}

void TKVXSQLStartTransaction::Execute(TKVXQueryContext* query, bool, bool, bool&, TKVXAO*, bool) {
    RowsAffected = 0;
    QueryOf(query).StartTransaction();
}

void TKVXSQLCommit::Parse() {
    if (!ReadCurrentToken()) RaiseKVX(kKVXErrCommitBlank, std::string("Blank SQL command"));
    if (!TokenIsKeyword(Token, kwCOMMIT)) RaiseTokenExpected(kKVXErrCommitToken, "COMMIT", Token);
    while (NextToken())
        if (TokenIsKeyword(Token, kwFLUSH)) Flush = true;
}

void TKVXSQLCommit::Execute(TKVXQueryContext* query, bool, bool, bool&, TKVXAO*, bool) {
    RowsAffected = 0;
    QueryOf(query).Commit(Flush);
}

void TKVXSQLRollback::Parse() {
    if (!ReadCurrentToken()) RaiseKVX(kKVXErrRollbackBlank, std::string("Blank SQL command"));
    if (!TokenIsKeyword(Token, kwROLLBACK)) RaiseTokenExpected(kKVXErrRollbackToken, "ROLLBACK", Token);
}

void TKVXSQLRollback::Execute(TKVXQueryContext* query, bool, bool, bool&, TKVXAO*, bool) {
    RowsAffected = 0;
    QueryOf(query).Rollback();
}
