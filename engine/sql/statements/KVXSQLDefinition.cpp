// The table and index definition statements: their grammars, and their execution through the
// definition table the query hands out. Parsing fills the column and index records; executing
// turns index records into named index definitions and asks the table to do the work, wrapping
// its failures in the statement's own message.
#include "engine/sql/statements/KVXSQLDefinition.h"

#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/streams/KVXCompression.h"
#include "engine/storage/values/KVXDataTypes.h"

#include <charconv>
#include <exception>

// Turns table and index definition statements into records and then into calls on a definition
// table. One current token, Token, is shared by the grammar methods: each starts on the first
// token of its piece and leaves Token on the first one it did not use, so the order of calls is
// the grammar. Parse must run before Execute, which reads only the names, flags, column records
// and index records that Parse stored. The table comes from the query context; the factory here
// yields null, which the Execute methods turn into an error before doing any work.
std::unique_ptr<TKVXDefinitionTable> TKVXQueryContext::NewDefinitionTable(const std::string&, const std::string&,
                                                                          bool) {
    return nullptr;
}

namespace {

// These kinds also serve for column and index names. Reserved words must stay in the set: MEMORY,
// IF, PRIMARY, UNIQUE and INDEX arrive through the same kind check and are told apart only
// afterwards.
constexpr KVXTokenKindSet kTableNameKinds =
    KVXKinds({tktString, tktQuotedString, tktBracketedString, tktReservedWord});
// Unlike names, a type may not be a quoted string, so a quoted word where a type belongs raises
// the field type error.
constexpr KVXTokenKindSet kTypeKinds = KVXKinds({tktString, tktBracketedString, tktReservedWord});
// What may stand after a finished column option: the first word of another option, or the "," or
// ")" that ends the column.
constexpr KVXTokenKindSet kFollowKinds =
    KVXKinds({tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktRightParenthesis, tktComma});

constexpr const char* kTableNameExpected = "Table name expected, but '%s' found at line %d, column %d";
constexpr const char* kFieldNameExpected = "Field name expected, but '%s' found at line %d, column %d";
constexpr const char* kUnexpectedToken = "Unexpected token '%s' found at line %d, column %d";
// The one format here with no token text, as there is none at the end of the command. It takes
// just line and column, so it must be raised through RaiseEndAt and not with the three-value
// formats.
constexpr const char* kUnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";
constexpr const char* kParenOrComma = "')' or ',' symbol expected, but '%s' found at line %d, column %d";
constexpr const char* kPasswordExpected = "Password expected, but '%s' found at line %d, column %d";
constexpr const char* kIndexKeyword = "'INDEX' keyword expected, but '%s' found at line %d, column %d";
constexpr const char* kIndexName = "index name expected, but '%s' found at line %d, column %d";

// Character types, GUID, BYTES and VARBYTES take a size.
bool IsSizedType(KVXFieldType t) {
    // The first test relies on the order of KVXFieldType: whatever is declared from kftChar to
    // kftWideString counts as sized, and ParseColumn then insists on "(n)" after it. A new enum
    // member placed inside that range becomes sized too.
    return (t >= kftChar && t <= kftWideString) || t == kftGuid || t == kftBytes || t == kftVarBytes;
}
// Also a range over the enum order. ParseColumn uses it to allow an option list after the type,
// ParseAutoincOptions to accept a counter type named directly.
bool IsAutoincType(KVXFieldType t) { return t >= kftAutoInc && t <= kftAutoIncCardinal; }

[[noreturn]] void RaiseEndAt(int32_t code, const TToken& token) {
    RaiseKVX(code, kUnexpectedEnd, {token.Line, token.Column});
}

// A failure of the table component under the statement's own message.
[[noreturn]] void Rewrap(int32_t code, const char* format) {
    try {
        throw;
    } catch (const std::exception& e) {
        RaiseKVX(code, format, {std::string(e.what())});
    }
}

// The names A and B with ',' give "A,B", a single name gives just itself, and an empty list gives
// "". A column list with no descending columns therefore ends up as an empty string.
std::string Joined(const std::vector<std::string>& names, char separator) {
    std::string out;
    for (const std::string& n : names) {
        if (!out.empty()) out += separator;
        out += n;
    }
    return out;
}

// The index columns' names, descending columns and case-insensitive columns.
void SplitIndexFields(const std::vector<kvxddl::TKVXIndexField>& fields, std::vector<std::string>& names,
                      std::vector<std::string>& desc, std::vector<std::string>& caseIns) {
    // Every column goes into names, and the other two lists hold the subsets that need a flag: "A
    // DESC, B NOCASE" gives names A and B, desc A, caseIns B. The lists are appended to and not
    // cleared, so callers pass fresh vectors.
    for (const kvxddl::TKVXIndexField& f : fields) {
        names.push_back(f.Name);
        if (f.Descending) desc.push_back(f.Name);
        if (f.CaseInsensitive) caseIns.push_back(f.Name);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Shared grammar

void TKVXDDLTableManipulation::ParseTableName() {
    // Expects Token to be on the name already. The end of the text is tested before the kind so
    // that a missing name is reported as an unexpected end and not as a wrong token.
    if (Token.Kind == tktNone) RaiseEndAt(kKVXErrUnexpectedEnd, Token);
    if (!KVXKindIn(Token.Kind, kTableNameKinds)) RaiseAtToken(kKVXErrTableNameKind, kTableNameExpected, Token);
    // MEMORY is read as a mark and not as the name, so a real table name has to follow it.
    if (TokenIsKeyword(Token, kwMEMORY)) {
        InMemory = true;
        ExpectNextToken(kTableNameKinds, kKVXErrMemoryTableName, kTableNameExpected);
    }
    TableName = Token.Text;
    // A copy is needed because the lookahead for a dot overwrites Token, while the name check at
    // the end still needs the name's own token.
    TToken nameToken = Token;
    if (NextToken() && Token.Kind == tktDot) {
        // Only the dot shows that the name just read was the database: for "A.B", TableName is
        // first A, then A moves to DatabaseFile and TableName becomes B.
        DatabaseFile = TableName;
        ExpectNextToken(kTableNameKinds, kKVXErrTableNameKind, kTableNameExpected);
        TableName = Token.Text;
        nameToken = Token;
        NextToken();
    }
    CheckStoredName(nameToken, "Table");
}

// Relies on Token already being one past the last element, with kind tktNone at the end of the
// text. Call it only after a method that has read ahead, such as ParseTableName or ParseElements.
void TKVXDDLTableManipulation::CheckNothingFollows() {
    if (Token.Kind != tktNone) RaiseAtToken(kKVXErrDefinitionLeftover, kUnexpectedToken, Token);
}

// Reads the parenthesised list shared by CREATE TABLE and by the ADD and MODIFY actions. Each turn
// of the loop starts on "(" or "," and steps onto an element, so an empty list or a comma before
// ")" fails the kind check.
void TKVXDDLTableManipulation::ParseElements() {
    if (Token.Kind == tktNone) RaiseEndAt(kKVXErrUnexpectedEnd, Token);
    if (Token.Kind != tktLeftParenthesis) RaiseTokenExpected(kKVXErrElementsParen, "(", Token);
    for (;;) {
        ExpectNextToken(kTableNameKinds, kKVXErrElementName, kFieldNameExpected);
        // The first word decides: these three start an index element, anything else is a column,
        // including one that opens with IF NOT EXISTS. Both parsers must stop on the token after
        // the element, because the tests below look for "," or ")" there.
        if (TokenIsKeyword(Token, kwPRIMARY) || TokenIsKeyword(Token, kwUNIQUE) || TokenIsKeyword(Token, kwINDEX))
            ParseIndexElement();
        else
            ParseColumn();
        if (Token.Kind == tktNone) RaiseEndAt(kKVXErrUnexpectedEnd, Token);
        if (Token.Kind == tktRightParenthesis) break;
        if (Token.Kind != tktComma) RaiseAtToken(kKVXErrOptionFollow, kParenOrComma, Token);
    }
    NextToken();
}

// The lexer hands over a sign as a separate word, so "-5" arrives as "-" and "5". This joins them
// into one number token with the text "-5". A plus is dropped, since from_chars does not accept
// one.
bool TKVXDDLTableManipulation::ReadSign() {
    if (Token.Kind != tktString || (Token.Text != "-" && Token.Text != "+")) return false;
    TToken next;
    // Peeking leaves Token where it is when no number follows, so the caller still sees the sign
    // itself and can treat it as text or report it.
    if (!Lexer->LexerPeekToken(next) || (next.Kind != tktInt && next.Kind != tktFloat)) return false;
    const bool negative = Token.Text == "-";
    NextToken();
    if (negative) Token.Text.insert(0, 1, '-');
    return true;
}

// Starts on the option's keyword and ends on the number, so the caller has to step past it. The
// caller's endCode is used only when the text stops right after the keyword.
int64_t TKVXDDLTableManipulation::ReadInteger(int32_t endCode) {
    if (!NextToken()) RaiseEndAt(endCode, Token);
    // The sign must be joined before the conversion: -9223372036854775808 fits in 64 bits, but its
    // digits alone do not and would raise the range error.
    ReadSign();
    if (Token.Kind != tktInt)
        RaiseAtToken(kKVXErrIntegerKind, "Integer expected, but '%s' found at line %d, column %d", Token);
    int64_t value = 0;
    const char* begin = Token.Text.data();
    const char* end = begin + Token.Text.size();
    const auto [ptr, error] = std::from_chars(begin, end, value);
    // Both tests are needed: the error code catches overflow, and ptr short of end catches digits
    // followed by something that is not part of the number.
    if (error != std::errc() || ptr != end)
        RaiseAtToken(kKVXErrIntegerRange, "Integer expected, but '%s' found at line %d, column %d", Token);
    return value;
}

// Steps past the last token of an option and checks at once that what follows can continue or end
// the column, so a stray number or symbol is reported at its own position.
void TKVXDDLTableManipulation::NextOptionToken() {
    ExpectNextToken(kFollowKinds, kKVXErrOptionFollow, kParenOrComma);
}

// Reads one column: an optional IF NOT EXISTS, name, type, size or counter options, then column
// options in any order. The record is filled in place, and the Given flags keep "not mentioned"
// apart from an explicit value. Ends on the "," or ")" after the column, or at the end of the
// text, which ParseElements reports.
void TKVXDDLTableManipulation::ParseColumn() {
    TSQLFieldDef& def = ColumnDefs.Add();
    if (TokenIsKeyword(Token, kwIF)) {
        ExpectNextToken(0, 0, "");
        if (!TokenIsKeyword(Token, kwNOT)) RaiseTokenExpected(kKVXErrColumnIfNot, "NOT", Token);
        ExpectNextToken(0, 0, "");
        if (!TokenIsKeyword(Token, kwEXISTS)) RaiseTokenExpected(kKVXErrColumnIfExists, "EXISTS", Token);
        // Read back by ALTER TABLE ADD, which then leaves an existing column of that name alone
        // instead of raising an error.
        def.IfNotExists = true;
        ExpectNextToken(kTableNameKinds, kKVXErrElementName, kFieldNameExpected);
    }
    CheckStoredName(Token, "Field");
    def.Name = Token.Text;
    ExpectNextToken(kTypeKinds, kKVXErrFieldTypeKind, "Field type expected, but '%s' found at line %d, column %d");
    def.TypeGiven = true;
    def.FieldType = FieldTypeFromName(Token.Text);
    if (def.FieldType == kftNone)
        RaiseAtToken(kKVXErrUnknownFieldType, "Unknown field type '%s' at line %d, column %d", Token);
    if (IsSizedType(def.FieldType)) {
        // Kept for the error below: when the text ends right after the type there is no next token
        // to show, so the message points at the type itself.
        const TToken typeToken = Token;
        if (!NextToken()) RaiseAtToken(kKVXErrSizeParen, "'(' symbol expected, but '%s' found at line %d, column %d", typeToken);
        if (Token.Kind != tktLeftParenthesis)
            RaiseAtToken(kKVXErrSizeParen, "'(' symbol expected, but '%s' found at line %d, column %d", Token);
        ExpectNextToken(KVXKinds({tktInt}), kKVXErrSizeNumber, "Decimal constant expected, but '%s' found at line %d, column %d");
        // The size is read straight into 32 bits, so 2147483648 is out of range and raises an
        // error instead of being cut down.
        int32_t size = 0;
        const auto [ptr, error] = std::from_chars(Token.Text.data(), Token.Text.data() + Token.Text.size(), size);
        if (error != std::errc() || ptr != Token.Text.data() + Token.Text.size() || size < 0)
            RaiseAtToken(kKVXErrSizeNumber, "Decimal constant expected, but '%s' found at line %d, column %d", Token);
        def.SizeGiven = true;
        def.Size = size;
        ExpectNextToken(0, 0, "");
        if (Token.Kind != tktRightParenthesis) RaiseAtToken(kKVXErrSizeClose, kParenOrComma, Token);
    }
    NextToken();
    // Only counter types take an option list here. After any other unsized type the "(" reaches
    // the last branch of the loop below, where NextOptionToken refuses a number, so a size on such
    // a type is an error.
    if (IsAutoincType(def.FieldType) && Token.Kind == tktLeftParenthesis) ParseAutoincOptions(def);

    // Column options until "," or ")".
    while (Token.Kind != tktNone && Token.Kind != tktComma && Token.Kind != tktRightParenthesis) {
        if (TokenIsKeyword(Token, kwNOT)) {
            // Saves the position of NOT, so that an end of the text right after it is reported at
            // NOT.
            const TToken notToken = Token;
            if (!NextToken()) RaiseEndAt(kKVXErrNotEnd, notToken);
            if (Token.Kind != tktReservedWord) RaiseEndAt(kKVXErrNotEnd, Token);
            if (!TokenIsKeyword(Token, kwNULL))
                RaiseAtToken(kKVXErrNotNull, "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d", Token);
            def.NullabilityGiven = true;
            def.NotNull = true;
            NextOptionToken();
        } else if (TokenIsKeyword(Token, kwNULL)) {
            // An explicit NULL is recorded as given with NotNull false, which differs from a
            // column that says nothing. If both forms appear, the later one wins.
            def.NullabilityGiven = true;
            def.NotNull = false;
            NextOptionToken();
        } else if (TokenIsKeyword(Token, kwDEFAULT)) {
            if (def.DefaultGiven) RaiseKVX(kKVXErrDefaultTwice, "default value for column '%s' declared twice", {def.Name});
            ExpectNextToken(0, 0, "");
            def.DefaultGiven = true;
            // Makes "DEFAULT -5" one number token, stored as the integer -5. A sign with no number
            // behind it stays as it is and is stored as text.
            ReadSign();
            if (TokenIsKeyword(Token, kwNULL)) {
                // DEFAULT NULL stores an empty value while DefaultGiven stays true, so it can be
                // told from a column with no default.
                def.DefaultValue.Clear(btNone);
            } else if (Token.Kind == tktInt) {
                int64_t v = 0;
                // An integer that does not fit 64 bits is not an error here: 9223372036854775808
                // fails the conversion and is kept as text.
                const auto [ptr, error] = std::from_chars(Token.Text.data(), Token.Text.data() + Token.Text.size(), v);
                if (error == std::errc() && ptr == Token.Text.data() + Token.Text.size()) def.DefaultValue.SetAsInt64(v);
                else def.DefaultValue.VariantFromString(Token.Text);
            } else if (Token.Kind == tktFloat) {
                // The lexer's numbers always use "."; from_chars reads them whatever the locale.
                double v = 0;
                const auto [ptr, error] = std::from_chars(Token.Text.data(), Token.Text.data() + Token.Text.size(), v);
                if (error == std::errc() && ptr == Token.Text.data() + Token.Text.size()) def.DefaultValue.SetAsDouble(v);
                else def.DefaultValue.VariantFromString(Token.Text);
            } else {
                def.DefaultValue.VariantFromString(Token.Text);
            }
            NextToken();
        } else if (TokenIsKeyword(Token, kwMINVALUE)) {
            def.MinimumGiven = true;
            // These limits belong to the column's values. The MINVALUE and MAXVALUE inside a
            // counter's parentheses go to the separate MinValue and MaxValue fields.
            def.Minimum.Clear(btNone);
            def.Minimum.SetAsInt64(ReadInteger(kKVXErrUnexpectedEnd));
            NextToken();
        } else if (TokenIsKeyword(Token, kwNOMINVALUE)) {
            // NOMINVALUE marks the limit as given but leaves it empty, so "no limit" stays
            // distinct from "limit not mentioned". NOMAXVALUE works the same way.
            def.MinimumGiven = true;
            def.Minimum.Clear(btNone);
            NextToken();
        } else if (TokenIsKeyword(Token, kwMAXVALUE)) {
            def.MaximumGiven = true;
            def.Maximum.Clear(btNone);
            def.Maximum.SetAsInt64(ReadInteger(kKVXErrUnexpectedEnd));
            NextToken();
        } else if (TokenIsKeyword(Token, kwNOMAXVALUE)) {
            def.MaximumGiven = true;
            def.Maximum.Clear(btNone);
            NextToken();
        } else if (TokenIsKeyword(Token, kwBLOBBLOCKSIZE)) {
            const int64_t v = ReadInteger(kKVXErrUnexpectedEnd);
            // ReadInteger returns 64 bits, and the cast below would drop the upper half: without
            // this test 4294967296 would be stored as 0.
            if (v < 0 || v > INT32_MAX)
                RaiseAtToken(kKVXErrIntegerRange, "Integer expected, but '%s' found at line %d, column %d", Token);
            def.BlobBlockSizeGiven = true;
            def.BlobBlockSize = static_cast<int32_t>(v);
            NextOptionToken();
        } else if (TokenIsKeyword(Token, kwBLOBCOMPRESSIONMODE)) {
            const int64_t v = ReadInteger(kKVXErrUnexpectedEnd);
            // The mode is stored in one byte, so 256 would turn into 0 if it were let through.
            if (v < 0 || v > 255)
                RaiseAtToken(kKVXErrIntegerRange, "Integer expected, but '%s' found at line %d, column %d", Token);
            def.CompressionModeGiven = true;
            def.CompressionMode = static_cast<uint8_t>(v);
            NextOptionToken();
        } else if (TokenIsKeyword(Token, kwBLOBCOMPRESSIONALGORITHM)) {
            ExpectNextToken(0, 0, "");
            def.CompressionAlgorithmGiven = true;
            def.CompressionAlgorithm = CompressionAlgorithmByName(Token.Text);
            NextOptionToken();
        } else if (TokenIsKeyword(Token, kwPRIMARY)) {
            // KEY is optional. The column becomes a one-column index record like those of
            // ParseIndexElement, with no name, so AddIndexElements makes one up: for a column ID
            // it is "C_PK$ID".
            NextToken();
            if (TokenIsKeyword(Token, kwKEY)) NextToken();
            kvxddl::TKVXIndex index;
            index.Primary = true;
            index.Fields.push_back({def.Name, false, false});
            Indexes.push_back(std::move(index));
        } else if (TokenIsKeyword(Token, kwUNIQUE)) {
            NextToken();
            kvxddl::TKVXIndex index;
            index.Unique = true;
            index.Fields.push_back({def.Name, false, false});
            Indexes.push_back(std::move(index));
        } else {
            // Anything else is passed over.
            NextOptionToken();
        }
    }
}

// Starts on "(" and ends on the token after ")". Options may come in any order, and a repeated one
// overwrites the earlier value.
void TKVXDDLTableManipulation::ParseAutoincOptions(TSQLFieldDef& def) {
    auto next = [this] {
        if (!NextToken()) RaiseEndAt(kKVXErrAutoincEnd, Token);
    };
    next();
    while (Token.Kind != tktRightParenthesis) {
        // Commas are simply skipped, so they are optional between options: "INCREMENT 2,
        // INITIALVALUE 10" and the same text without the comma give the same record.
        if (Token.Kind == tktComma) {
            next();
            continue;
        }
        if (TokenIsKeyword(Token, kwINCREMENT)) {
            def.IncrementGiven = true;
            def.Increment = ReadInteger(kKVXErrAutoincEnd);
        } else if (TokenIsKeyword(Token, kwINITIALVALUE)) {
            def.InitialValueGiven = true;
            def.InitialValue = ReadInteger(kKVXErrAutoincEnd);
        } else if (TokenIsKeyword(Token, kwMINVALUE)) {
            def.MinValueGiven = true;
            def.MinValue = ReadInteger(kKVXErrAutoincEnd);
        } else if (TokenIsKeyword(Token, kwMAXVALUE)) {
            def.MaxValueGiven = true;
            def.MaxValue = ReadInteger(kKVXErrAutoincEnd);
        } else if (TokenIsKeyword(Token, kwNOMINVALUE)) {
            def.MinValueGiven = true;
            // A counter's limits are plain integers with no empty state, so "no limit" is written
            // as a bound: 0 at the bottom here, INT64_MAX at the top below.
            def.MinValue = 0;
        } else if (TokenIsKeyword(Token, kwNOMAXVALUE)) {
            def.MaxValueGiven = true;
            def.MaxValue = INT64_MAX;
        } else if (TokenIsKeyword(Token, kwCYCLED)) {
            def.CycledGiven = true;
            def.Cycled = true;
        } else if (TokenIsKeyword(Token, kwNOCYCLED)) {
            def.CycledGiven = true;
            def.Cycled = false;
        } else if (def.FieldType == kftAutoInc && (Token.Kind == tktString || Token.Kind == tktReservedWord) &&
                   FieldTypeFromName(Token.Text) != kftNone) {
            // The counter's width, given by a type name.
            const KVXFieldType named = FieldTypeFromName(Token.Text);
            // Maps a plain integer type to the counter of the same width, for example kftLargeInt
            // to kftAutoIncLargeInt; a counter type is taken as it is. The branch is open only
            // while the type is still kftAutoInc, so once another width is chosen, a second type
            // name is an unexpected token.
            KVXFieldType chosen = kftNone;
            switch (named) {
            case kftShortInt: chosen = kftAutoIncShortInt; break;
            case kftSmallInt: chosen = kftAutoIncSmallInt; break;
            case kftInteger: chosen = kftAutoInc; break;
            case kftLargeInt: chosen = kftAutoIncLargeInt; break;
            case kftByte: chosen = kftAutoIncByte; break;
            case kftWord: chosen = kftAutoIncWord; break;
            case kftCardinal: chosen = kftAutoIncCardinal; break;
            default:
                if (IsAutoincType(named)) chosen = named;
            }
            // Reached by names that are real types but have no counter form, such as a character
            // type.
            if (chosen == kftNone)
                RaiseAtToken(kKVXErrAutoincType, "Unsupported Autoinc DataType (%s) found at line %d, column %d", Token);
            def.FieldType = chosen;
        } else {
            RaiseAtToken(kKVXErrAutoincToken, kUnexpectedToken, Token);
        }
        // Each option stops on its own last token, the keyword or its number, so one step here
        // leads to the next option, a comma or ")".
        next();
    }
    NextToken();
}

// Reads PRIMARY [KEY], UNIQUE INDEX or INDEX, each with an optional name, then the column list in
// parentheses. A name left out stays empty, which tells AddIndexElements to build one.
void TKVXDDLTableManipulation::ParseIndexElement() {
    kvxddl::TKVXIndex index;
    if (TokenIsKeyword(Token, kwPRIMARY)) {
        index.Primary = true;
        ExpectNextToken(0, 0, "");
        if (TokenIsKeyword(Token, kwKEY)) ExpectNextToken(0, 0, "");
        if (Token.Kind != tktLeftParenthesis) {
            CheckStoredName(Token, "Index");
            index.Name = Token.Text;
            ExpectNextToken(0, 0, "");
            if (Token.Kind != tktLeftParenthesis) RaiseTokenExpected(kKVXErrElementsParen, "(", Token);
        }
    } else {
        if (TokenIsKeyword(Token, kwUNIQUE)) {
            index.Unique = true;
            ExpectNextToken(KVXKinds({tktReservedWord}), kKVXErrIndexKeywordKind, kIndexKeyword);
            if (!TokenIsKeyword(Token, kwINDEX)) RaiseAtToken(kKVXErrIndexKeyword, kIndexKeyword, Token);
        }
        // Token is on INDEX here whether or not UNIQUE came first, so this step leads to the name
        // or to "(".
        ExpectNextToken(0, 0, "");
        if (Token.Kind != tktLeftParenthesis) {
            // The kind is tested by hand because two things are allowed here: "(" for an unnamed
            // index, or a name.
            if (!KVXKindIn(Token.Kind, kTableNameKinds)) RaiseAtToken(kKVXErrIndexName, kIndexName, Token);
            CheckStoredName(Token, "Index");
            index.Name = Token.Text;
            ExpectNextToken(0, 0, "");
            if (Token.Kind != tktLeftParenthesis) RaiseTokenExpected(kKVXErrElementsParen, "(", Token);
        }
    }
    // ParseIndexColumns expects to start on the first column name, so "(" has to be passed first.
    ExpectNextToken(kTableNameKinds, kKVXErrIndexColumn, kFieldNameExpected);
    ParseIndexColumns(index, kKVXErrIndexColumn);
    Indexes.push_back(std::move(index));
}

// Starts on the first column name and ends on the token after ")". The code passed in is the one
// raised when a later column name is missing or of the wrong kind.
void TKVXDDLTableManipulation::ParseIndexColumns(kvxddl::TKVXIndex& index, int32_t columnCode) {
    for (;;) {
        kvxddl::TKVXIndexField field;
        field.Name = Token.Text;
        // Direction and case words may come in any order and repeat, the last of each pair
        // winning: "A DESC NOCASE ASC" is ascending and case-insensitive. The first other token
        // ends the column.
        for (;;) {
            ExpectNextToken(0, 0, "");
            if (TokenIsKeyword(Token, kwASC)) field.Descending = false;
            else if (TokenIsKeyword(Token, kwDESC)) field.Descending = true;
            else if (TokenIsKeyword(Token, kwCASE)) field.CaseInsensitive = false;
            else if (TokenIsKeyword(Token, kwNOCASE)) field.CaseInsensitive = true;
            else break;
        }
        index.Fields.push_back(std::move(field));
        if (Token.Kind == tktRightParenthesis) break;
        ExpectNextToken(kTableNameKinds, columnCode, kFieldNameExpected);
    }
    NextToken();
}

// ---------------------------------------------------------------------------------------------
// Shared execution

std::unique_ptr<TKVXDefinitionTable> TKVXDDLTableManipulation::OpenDefinitionTable(TKVXQueryContext* query) {
    // A missing query and a context that yields no table both end in the same error, so callers
    // can use the result without a null test.
    std::unique_ptr<TKVXDefinitionTable> table =
        query ? query->NewDefinitionTable(DatabaseFile, TableName, InMemory) : nullptr;
    if (!table)
        RaiseKVX(kKVXErrNoDefinitionTable, "Cannot reach table '%s' for a definition statement", {TableName});
    return table;
}

// Hands the parsed index records to the table. CREATE calls it before CreateTable, and ALTER
// before RestructureTable, because those calls do the actual work.
void TKVXDDLTableManipulation::AddIndexElements(TKVXDefinitionTable& table) const {
    // Clearing first means the table holds only the indexes this statement names, whatever was set
    // on it earlier.
    table.ClearIndexDefinitions();
    for (const kvxddl::TKVXIndex& index : Indexes) {
        std::vector<std::string> names, desc, caseIns;
        SplitIndexFields(index.Fields, names, desc, caseIns);
        TKVXDefinitionIndex def;
        // Builds a name from the kind and the columns: UNIQUE over A and B gives "C_Unique$A$B", a
        // plain index on A gives "i$A". Direction and case do not enter the name, and a name
        // written in the statement replaces it below.
        def.Name = index.Primary ? "C_PK" : index.Unique ? "C_Unique" : "i";
        for (const std::string& n : names) def.Name += "$" + n;
        if (!index.Name.empty()) def.Name = index.Name;
        def.Fields = Joined(names, ',');
        def.DescFields = Joined(desc, ',');
        def.CaseInsFields = Joined(caseIns, ',');
        // Bit 0 marks a primary index and bit 1 a unique one, so a primary index gives 1 and a
        // unique one 2.
        def.Options = static_cast<uint8_t>((index.Unique ? 2 : 0) + (index.Primary ? 1 : 0));
        table.AddIndexDefinition(def);
    }
}

// ---------------------------------------------------------------------------------------------
// CREATE TABLE

void TKVXDDLCreateTable::Parse() {
    ReadCurrentToken(); // TABLE
    // TABLE is still current from the line above, so this step must find something, or there is no
    // table name at all.
    if (!NextToken()) RaiseKVX(kKVXErrCreateBlank, std::string("Blank SQL command"));
    if (TokenIsKeyword(Token, kwIF)) {
        ExpectNextToken(0, 0, "");
        if (!TokenIsKeyword(Token, kwNOT)) RaiseTokenExpected(kKVXErrCreateIfNot, "NOT", Token);
        ExpectNextToken(0, 0, "");
        if (!TokenIsKeyword(Token, kwEXISTS)) RaiseTokenExpected(kKVXErrCreateIfExists, "EXISTS", Token);
        IfNotExists = true;
        ExpectNextToken(0, 0, "");
    }
    ParseTableName();
    ParseElements();
    CheckNothingFollows();
}

void TKVXDDLCreateTable::Execute(TKVXQueryContext* query, bool, bool, bool&, TKVXAO*, bool) {
    RowsAffected = 0;
    std::unique_ptr<TKVXDefinitionTable> table = OpenDefinitionTable(query);
    // Tested before the try block, so the "already exists" error keeps its own code and text
    // instead of being wrapped as a creation failure. With IF NOT EXISTS an existing table is left
    // as it is, even when its columns differ.
    if (table->Exists()) {
        if (IfNotExists) return;
        RaiseKVX(kKVXErrTableExists, "Cannot create table. Table '%s' already exists", {TableName});
    }
    try {
        // Columns and indexes are only described to the table at this point; CreateTable comes
        // last because it works from both.
        table->SetFieldDefinitions(ColumnDefs);
        AddIndexElements(*table);
        table->CreateTable();
    } catch (...) {
        Rewrap(kKVXErrCreateFailed, "Error creating table: '%s'");
    }
}

// ---------------------------------------------------------------------------------------------
// DROP TABLE, TRUNCATE

void TKVXDDLDropTable::Parse() {
    ReadCurrentToken(); // TABLE
    if (!NextToken()) RaiseKVX(kKVXErrDropBlank, std::string("Blank SQL command"));
    // The clause leaves no flag behind: Execute tests for the table in any case and does nothing
    // when it is absent.
    if (TokenIsKeyword(Token, kwIF)) {
        ExpectNextToken(0, 0, "");
        if (!TokenIsKeyword(Token, kwEXISTS)) RaiseTokenExpected(kKVXErrDropIfExists, "EXISTS", Token);
        ExpectNextToken(0, 0, "");
    }
    ParseTableName();
    CheckNothingFollows();
}

void TKVXDDLDropTable::Execute(TKVXQueryContext* query, bool, bool, bool&, TKVXAO*, bool) {
    RowsAffected = 0;
    std::unique_ptr<TKVXDefinitionTable> table = OpenDefinitionTable(query);
    try {
        // The existence test sits inside the try block, so a failure while looking for the table
        // is also reported as a drop error.
        if (table->Exists()) table->DeleteTable();
    } catch (...) {
        Rewrap(kKVXErrDropFailed, "Error dropping table: '%s'");
    }
}

void TKVXDDLTruncateTable::Parse() {
    ReadCurrentToken(); // TRUNCATE
    if (!NextToken()) RaiseKVX(kKVXErrTruncateBlank, std::string("Blank SQL command"));
    // TABLE is optional, so the token after TRUNCATE may already be the name.
    if (TokenIsKeyword(Token, kwTABLE)) ExpectNextToken(0, 0, "");
    ParseTableName();
    CheckNothingFollows();
}

void TKVXDDLTruncateTable::Execute(TKVXQueryContext* query, bool, bool, bool&, TKVXAO*, bool) {
    RowsAffected = 0;
    std::unique_ptr<TKVXDefinitionTable> table = OpenDefinitionTable(query);
    try {
        // An absent table is passed over without an error, as in DROP TABLE.
        if (table->Exists()) table->EmptyTable();
    } catch (...) {
        Rewrap(kKVXErrTruncateFailed, "Error truncating table: '%s'");
    }
}

// ---------------------------------------------------------------------------------------------
// ALTER TABLE, RENAME TABLE

void TKVXDDLAlterTable::Parse() {
    // Reads the table name and one action, and stores what that action needs; Run later switches
    // on Action and uses only the matching lists.
    ReadCurrentToken(); // TABLE
    if (!NextToken()) RaiseKVX(kKVXErrAlterBlank, std::string("Blank SQL command"));
    ParseTableName();
    if (Token.Kind == tktNone) RaiseEndAt(kKVXErrUnexpectedEnd, Token);
    constexpr const char* kAction = "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d";
    if (Token.Kind != tktReservedWord) RaiseAtToken(kKVXErrAlterActionKind, kAction, Token);
    switch (Token.Code) {
    case kwADD:
    case kwMODIFY:
        // ADD and MODIFY share one grammar, the parenthesised element list, and differ only in
        // what Run does with the columns.
        Action = Token.Code == kwADD ? kAdd : kModify;
        ExpectNextToken(0, 0, "");
        ParseElements();
        break;
    case kwDROP:
        Action = kDrop;
        ExpectNextToken(0, 0, ""); // COLUMN, or whatever stands there
        ExpectNextToken(0, 0, "");
        ParseNameList(DropColumns);
        break;
    case kwRENAME:
        ExpectNextToken(0, 0, "");
        // TO directly after RENAME means the table itself is renamed. Anything else is a column
        // name, with the word COLUMN optional before it, followed by TO and the new name.
        if (TokenIsKeyword(Token, kwTO)) {
            Action = kRenameTo;
            ExpectNextToken(kTableNameKinds, kKVXErrTableNameKind, kTableNameExpected);
            CheckStoredName(Token, "Table");
            NewTableName = Token.Text;
            break;
        }
        Action = kRenameColumn;
        if (TokenIsKeyword(Token, kwCOLUMN)) ExpectNextToken(0, 0, "");
        RenameFrom.push_back(Token.Text);
        ExpectNextToken(0, 0, "");
        if (!TokenIsKeyword(Token, kwTO)) RaiseTokenExpected(kKVXErrRenameColumnTo, "TO", Token);
        ExpectNextToken(0, 0, "");
        CheckStoredName(Token, "Field");
        // RenameFrom and RenameTo are parallel lists: Run pairs them by position, so every push to
        // one needs a push to the other. Only the new name goes through the name check.
        RenameTo.push_back(Token.Text);
        break;
    default:
        RaiseAtToken(kKVXErrAlterAction, kAction, Token);
    }
}

// ADD, DROP and MODIFY first change the loaded structure and then have it applied by the single
// RestructureTable call at the end. Errors raised here pass through the catch block in Execute.
void TKVXDDLAlterTable::Run(TKVXDefinitionTable& table) {
    // Has to come first: the field calls below look up and change columns of the loaded structure.
    table.LoadStructure();
    switch (Action) {
    case kAdd:
        for (int32_t i = 0; i < ColumnDefs.Count(); ++i) {
            const TSQLFieldDef& def = ColumnDefs.Items(i);
            // An existing column is an error unless its own definition said IF NOT EXISTS, so one
            // list can mix columns that must be new with columns that may exist.
            if (!table.HasField(def.Name)) table.AddField(def);
            else if (!def.IfNotExists)
                RaiseKVX(kKVXErrAddFieldExists, "Field by name '%s' already exists", {def.Name});
        }
        AddIndexElements(table);
        break;
    case kDrop:
        for (const std::string& name : DropColumns) table.DropField(name);
        break;
    case kModify:
        for (int32_t i = 0; i < ColumnDefs.Count(); ++i) {
            const TSQLFieldDef& def = ColumnDefs.Items(i);
            // A false result means there is no such field, and raising here stops before
            // RestructureTable is called.
            if (!table.ModifyField(def)) RaiseKVX(kKVXErrModifyFieldMissing, "Field '%s' not found", {def.Name});
        }
        AddIndexElements(table);
        break;
    case kRenameColumn:
        for (size_t i = 0; i < RenameFrom.size(); ++i) table.RenameField(RenameFrom[i], RenameTo[i]);
        // Both renames return here, without the restructure that the other actions need.
        return;
    case kRenameTo:
        table.RenameTable(NewTableName);
        return;
    }
    std::string log;
    // Restructuring reports failure through its result and not only by throwing, so it is turned
    // into an error here, with the log as its text.
    if (!table.RestructureTable(log)) RaiseKVX(kKVXErrRestructureFailed, "Restructure table error: '%s'", {log});
}

void TKVXDDLAlterTable::Execute(TKVXQueryContext* query, bool, bool, bool&, TKVXAO*, bool) {
    RowsAffected = 0;
    std::unique_ptr<TKVXDefinitionTable> table = OpenDefinitionTable(query);
    try {
        Run(*table);
    } catch (...) {
        Rewrap(kKVXErrAlterFailed, "Error altering table: '%s'");
    }
}

// Fills the same Action and NewTableName as ALTER TABLE with RENAME TO, so the rename branch of
// Run fits both spellings.
void TKVXDDLRenameTable::Parse() {
    // The processor leaves the table name current (after TABLE when it was written).
    ReadCurrentToken();
    ParseTableName();
    if (Token.Kind == tktNone) RaiseEndAt(kKVXErrUnexpectedEnd, Token);
    if (!TokenIsKeyword(Token, kwTO)) RaiseTokenExpected(kKVXErrRenameTo, "TO", Token);
    ExpectNextToken(kTableNameKinds, kKVXErrTableNameKind, kTableNameExpected);
    CheckStoredName(Token, "Table");
    NewTableName = Token.Text;
    Action = kRenameTo;
}

// ---------------------------------------------------------------------------------------------
// CREATE INDEX, DROP INDEX

void TKVXDDLCreateIndex::Parse() {
    ReadCurrentToken(); // UNIQUE or INDEX
    if (TokenIsKeyword(Token, kwUNIQUE)) {
        Unique = true;
        ExpectNextToken(KVXKinds({tktReservedWord}), kKVXErrIndexKeywordKind, kIndexKeyword);
        if (!TokenIsKeyword(Token, kwINDEX)) RaiseAtToken(kKVXErrIndexKeyword, kIndexKeyword, Token);
    }
    // The name is required here, unlike for an index inside a table's element list, so no name is
    // ever built for this statement.
    ExpectNextToken(kTableNameKinds, kKVXErrIndexName, kIndexName);
    CheckStoredName(Token, "Index");
    IndexName = Token.Text;
    ExpectNextToken(KVXKinds({tktReservedWord}), kKVXErrOnKind, "'ON' keyword expected, but '%s' found at line %d, column %d");
    if (!TokenIsKeyword(Token, kwON))
        RaiseAtToken(kKVXErrOnKeyword, "'ON' keyword expected, but '%s' found at line %d, column %d", Token);
    // Takes a bare table name: "(" must follow directly, so a database prefix with a dot is
    // refused. Execute accordingly asks for the table with an empty database name.
    ExpectNextToken(kTableNameKinds, kKVXErrIndexTableName, kTableNameExpected);
    CheckStoredName(Token, "Table");
    TableName = Token.Text;
    ExpectNextToken(KVXKinds({tktLeftParenthesis}), kKVXErrIndexParen, "'(' symbol expected, but '%s' found at line %d, column %d");
    for (;;) {
        ExpectNextToken(0, 0, "");
        // The list mixes columns with a PASSWORD entry, which may stand at any position and does
        // not become a column.
        if (TokenIsKeyword(Token, kwPASSWORD)) {
            ExpectNextToken(KVXKinds({tktQuotedString}), kKVXErrCreateIndexPassword, kPasswordExpected);
            Password = Token.Text;
            ExpectNextToken(KVXKinds({tktComma, tktRightParenthesis}), kKVXErrIndexPasswordFollow, kParenOrComma);
        } else {
            if (!KVXKindIn(Token.Kind, kTableNameKinds)) RaiseAtToken(kKVXErrIndexColumn, kFieldNameExpected, Token);
            kvxddl::TKVXIndexField field;
            field.Name = Token.Text;
            // Ends only on "," or ")" and has no test of its own for the end of the text, so it
            // depends on ExpectNextToken not returning there.
            for (;;) {
                ExpectNextToken(0, 0, "");
                if (Token.Kind == tktComma || Token.Kind == tktRightParenthesis) break;
                if (TokenIsKeyword(Token, kwASC)) field.Descending = false;
                else if (TokenIsKeyword(Token, kwDESC)) field.Descending = true;
                else if (TokenIsKeyword(Token, kwCASE)) field.CaseInsensitive = false;
                else if (TokenIsKeyword(Token, kwNOCASE)) field.CaseInsensitive = true;
                // any other token is passed over
            }
            Fields.push_back(std::move(field));
        }
        // Both branches leave Token on "," or ")", so anything but ")" means another entry
        // follows.
        if (Token.Kind == tktRightParenthesis) break;
    }
}

// Needs no loaded structure and no restructure: one AddIndex call does it all, and its errors
// reach the caller without the extra message the table statements add.
void TKVXDDLCreateIndex::Execute(TKVXQueryContext* query, bool, bool, bool&, TKVXAO*, bool) {
    RowsAffected = 0;
    std::unique_ptr<TKVXDefinitionTable> table = query ? query->NewDefinitionTable("", TableName, false) : nullptr;
    if (!table) RaiseKVX(kKVXErrNoDefinitionTable, "Cannot reach table '%s' for a definition statement", {TableName});
    std::vector<std::string> names, desc, caseIns;
    SplitIndexFields(Fields, names, desc, caseIns);
    // The column lists are joined with ';' here but with ',' in AddIndexElements, so the two
    // cannot share ready-made strings. The option value 2 is the same unique bit as there.
    table->AddIndex(IndexName, Joined(names, ';'), Unique ? 2 : 0, Joined(desc, ';'), Joined(caseIns, ';'));
}

// Reads table.index, both parts required. Each place where the text can stop has its own error
// code, so the code alone tells which part is missing.
void TKVXDDLDropIndex::Parse() {
    ReadCurrentToken(); // INDEX
    if (!NextToken()) RaiseEndAt(kKVXErrDropIndexEndAfterIndex, Token);
    CheckStoredName(Token, "Table");
    TableName = Token.Text;
    if (!NextToken()) RaiseEndAt(kKVXErrDropIndexEndAfterTable, Token);
    if (Token.Kind != tktDot) RaiseTokenExpected(kKVXErrDropIndexDot, ".", Token);
    if (!NextToken()) RaiseEndAt(kKVXErrDropIndexEndAfterDot, Token);
    CheckStoredName(Token, "Index");
    IndexName = Token.Text;
    // PASSWORD is optional, and the text may end right after the index name, which is why a failed
    // step is no error here.
    if (NextToken() && TokenIsKeyword(Token, kwPASSWORD)) {
        ExpectNextToken(KVXKinds({tktQuotedString}), kKVXErrDropIndexPassword, kPasswordExpected);
        Password = Token.Text;
    }
}

void TKVXDDLDropIndex::Execute(TKVXQueryContext* query, bool, bool, bool&, TKVXAO*, bool) {
    RowsAffected = 0;
    std::unique_ptr<TKVXDefinitionTable> table = query ? query->NewDefinitionTable("", TableName, false) : nullptr;
    if (!table) RaiseKVX(kKVXErrNoDefinitionTable, "Cannot reach table '%s' for a definition statement", {TableName});
    // There is no existence test as in DROP TABLE, so an unknown index is left for DeleteIndex to
    // deal with.
    table->DeleteIndex(IndexName);
}
