// The command base: the token operations every statement grammar is written with, and the
// default transactions of a query context.
#include "engine/sql/statements/KVXSQLProcessor.h"

#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/tables/KVXBaseSession.h"

// ---------------------------------------------------------------------------------------------
// Query context

TKVXBaseSession& TKVXQueryContext::ConnectedSession() {
    // A null session and a disconnected one end in the same error, so callers can use the returned
    // reference without a check of their own.
    TKVXBaseSession* session = Session();
    if (!session || !session->IsConnected())
        RaiseKVX(kKVXErrNoConnection, std::string("Cannot perform this operation on a closed database"));
    return *session;
}

// These three go through ConnectedSession, so on a closed database they raise kKVXErrNoConnection
// before any transaction state is touched.
void TKVXQueryContext::StartTransaction() { ConnectedSession().StartTransaction(); }
void TKVXQueryContext::Commit(bool flush) { ConnectedSession().Commit(flush); }
void TKVXQueryContext::Rollback() { ConnectedSession().Rollback(); }

// ---------------------------------------------------------------------------------------------
// Token operations

bool TKVXSQLCommand::ReadCurrentToken() { return Lexer->LexerCurrentToken(Token); }

bool TKVXSQLCommand::NextToken() { return Lexer->LexerNextToken(Token); }

// A code of -1 makes the check lenient: the end of the command returns false and a token of any
// kind is accepted. With any other code a failure raises, so callers may ignore the result. An
// empty `kinds` (0) accepts every token but still requires one.
bool TKVXSQLCommand::ExpectNextToken(KVXTokenKindSet kinds, int32_t code, std::string_view format) {
    if (!NextToken()) {
        if (code == -1) return false;
        RaiseKVX(kKVXErrUnexpectedEnd, "Unexpected end of SQL command found at line %d, column %d",
                 {Token.Line, Token.Column});
    }
    if (kinds != 0 && code != -1 && !KVXKindIn(Token.Kind, kinds)) RaiseAtToken(code, format, Token);
    return true;
}

// Without AS, only a string or bracketed string counts as an alias; any other token returns false
// and stays current for the caller.
bool TKVXSQLCommand::ParseAlias(std::string& alias) {
    if (TokenIsKeyword(Token, kwAS)) {
        ExpectNextToken(kKVXNameKinds, kKVXErrAliasExpected, "Field pseudonym expected, but '%s' found at line %d, column %d");
        alias = Token.Text;
        // The result is ignored because an alias may end the command.
        NextToken();
        return true;
    }
    if (Token.Kind == tktString || Token.Kind == tktBracketedString) {
        alias = Token.Text;
        NextToken();
        return true;
    }
    return false;
}

// Appends to `names` without clearing it or dropping duplicates. For "a, b)" it adds a and b and
// leaves ")" current; "a, )" raises kKVXErrNameListToken.
void TKVXSQLCommand::ParseNameList(TKVXStringList& names) {
    if (!KVXKindIn(Token.Kind, kKVXNameKinds))
        RaiseAtToken(kKVXErrNameListFirst, "Field name expected, but '%s' found at line %d, column %d", Token);
    for (;;) {
        names.push_back(Token.Text);
        if (!NextToken() || Token.Kind != tktComma) return;
        ExpectNextToken(kKVXNameKinds, kKVXErrNameListToken, "Unexpected token '%s' found at line %d, column %d");
    }
}

void TKVXSQLCommand::CheckStoredName(const TToken& token, std::string_view what) const {
    // A name of exactly kKVXMaxNameLength characters still passes.
    if (token.Text.size() <= static_cast<size_t>(kKVXMaxNameLength)) return;
    // The name shown is cut: a name this long is usually generated, and the message stays readable.
    RaiseKVX(kKVXErrNameTooLong, "%s name '%s...' is longer than %d characters at line %d, column %d",
             {what, token.Text.substr(0, 32), kKVXMaxNameLength, token.Line, token.Column});
}

// `format` must take the token's text, line and column in that order.
void TKVXSQLCommand::RaiseAtToken(int32_t code, std::string_view format, const TToken& token) const {
    RaiseKVX(code, format, {token.Text, token.Line, token.Column});
}

void TKVXSQLCommand::RaiseTokenExpected(int32_t code, std::string_view expected, const TToken& token) const {
    RaiseKVX(code, "Token '%s' expected, but '%s' found at line %d, column %d",
             {expected, token.Text, token.Line, token.Column});
}
