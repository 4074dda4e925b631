#pragma once
// The statement processor and the command base: the SQL engine's entry point for a query. The
// processor scans the query's text into ";"-separated commands, makes one statement object per
// command by its first keyword, parses them all before running any, runs them in text order,
// sums their rows affected and hands back the result cursor of the last one. The transaction
// statements (START TRANSACTION, COMMIT [WORK] [FLUSH], ROLLBACK) live here too.
//
// Invariants:
// - A statement object always holds a parsed statement: statements are made only through
//   KVXNewStatement, which parses them at once.
// - Nothing runs unless every command of the text parsed; a statement that fails while running
//   leaves the statements before it done (no transaction spans a script) and the processor's
//   RowsAffected counting only them.
// - Between runs the processor keeps the last statement of the last run (its result table
//   belongs to it) and the lexer it parsed from; the statements never outlive the lexer.
//
// How a statement class plugs in: derive from TKVXSQLCommand, implement Parse and Execute (and
// GetResultCursor / GetResultTable when it has a result), and put KVXNewStatement<TheClass> in
// the maker of its kind in the engine's statement table (KVXSQLStatements.cpp). A kind without a
// maker is refused while parsing with "Statement %s is not supported at line %d, column %d"
// (native kKVXErrStatementNotSupported). A processor may also be given a table of its own.
#include "engine/sql/text/KVXLexer.h"
#include "engine/storage/tables/KVXBaseDefs.h"
#include "platform/fw/MoveCount.h"

#include <array>
#include <map>
#include <initializer_list>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TKVXBaseSession;
class TKVXCursor;
class TKVXAO;
class TKVXPlanContext;
class TKVXDefinitionTable;
class TKVXStatementCache;
class TKVXExprNodeParam;
namespace fw {
class TDataSet;
}

// Native codes of the processor, the command base and the transaction statements.
constexpr int32_t kKVXErrBlankSQL = 30145;
constexpr int32_t kKVXErrBlankCommand = 30146;
constexpr int32_t kKVXErrCreateObjectType = 30147;
constexpr int32_t kKVXErrCreateEnd = 30148;
constexpr int32_t kKVXErrDropObjectType = 30149;
constexpr int32_t kKVXErrDropEnd = 30150;
constexpr int32_t kKVXErrAlterObjectType = 30151;
constexpr int32_t kKVXErrAlterEnd = 30152;
constexpr int32_t kKVXErrRenameEnd = 30353;
constexpr int32_t kKVXErrUnknownKeyword = 30153;
constexpr int32_t kKVXErrNotAKeyword = 30154;
constexpr int32_t kKVXErrSelectLeftover = 20260;
constexpr int32_t kKVXErrUnexpectedEnd = 30161;
constexpr int32_t kKVXErrAliasExpected = 30177;
constexpr int32_t kKVXErrNameListToken = 10406;
constexpr int32_t kKVXErrNameListFirst = 10408;
constexpr int32_t kKVXErrStartBlank = 30457;
constexpr int32_t kKVXErrStartToken = 30458;
constexpr int32_t kKVXErrStartEnd = 30459;
constexpr int32_t kKVXErrStartTransactionToken = 30460;
constexpr int32_t kKVXErrCommitBlank = 30461;
constexpr int32_t kKVXErrCommitToken = 30462;
constexpr int32_t kKVXErrRollbackBlank = 30463;
constexpr int32_t kKVXErrRollbackToken = 30464;
// Native codes this engine adds: a statement kind the engine does not run, and a statement that
// needs a database connection run without an open one.
constexpr int32_t kKVXErrStatementNotSupported = 30500;
constexpr int32_t kKVXErrNoConnection = 30501;
// A table or index name longer than a stored name can be.
constexpr int32_t kKVXErrNameTooLong = 30520;

// ---------------------------------------------------------------------------------------------
// The query a statement runs for

// What the statements need of the query component that runs them (the components implement it;
// the SQL engine never sees the component itself).
class TKVXQueryContext {
public:
    virtual ~TKVXQueryContext() = default;

    // The connection the query runs on; null when it has none.
    virtual TKVXBaseSession* Session() = 0;
    // The connection's transactions. By default the session's own, after checking that the
    // session is there and connected ("Cannot perform this operation on a closed database",
    // kKVXErrNoConnection); a database component puts its own checks in front.
    virtual void StartTransaction();
    virtual void Commit(bool flush);
    virtual void Rollback();
    // Where the statements' query plans get their tables; null when the query cannot run one.
    virtual TKVXPlanContext* PlanContext() { return nullptr; }
    // The database a table name without a database names.
    virtual std::string DatabaseName() { return std::string(); }
    // Whether a table name without a database names `name`'s tables: DatabaseName() == name,
    // without a copy of the name where the context holds it.
    virtual bool NamesDatabase(const std::string& name) { return DatabaseName() == name; }
    // A yes of NamesDatabase for a name its asker holds as it was, noted by the asker: it stands
    // while the context's count of moves (namedDatabaseMoves_) stays where it was.
    struct TNamedDatabaseNote {
        const TKVXQueryContext* Context = nullptr;
        uint64_t At = 0;
    };
    // NamesDatabase, answered by the note where it stands (a kept statement asks it at every run
    // of the same name); a yes is noted for the next run.
    bool NamesDatabaseNoted(const std::string& name, TNamedDatabaseNote& note) {
        if (namedDatabaseMoves_ && NotesNamedDatabase) {
            const uint64_t at = namedDatabaseMoves_->Now();
            if (note.Context == this && note.At == at) return true;
            if (!NamesDatabase(name)) return false;
            note = {this, at};
            return true;
        }
        return NamesDatabase(name);
    }
    // Test switch: false asks NamesDatabase at every run, as before a yes was noted.
    static inline bool NotesNamedDatabase = true;
    // Where the tokens and parsed statements of texts run before are kept for the next run of the
    // same text; null (the default) when runs of this query share none. Never raises.
    virtual TKVXStatementCache* StatementCache() { return nullptr; }
    // The table a definition statement works on (closed, no definitions yet): of the database
    // file `databaseFile` when it is not empty (through a database component of its own), else
    // of the query's database; in "MEMORY" when `inMemory` or the query itself works in memory.
    // Null (the default) when the query cannot reach a table component.
    virtual std::unique_ptr<TKVXDefinitionTable> NewDefinitionTable(const std::string& databaseFile,
                                                                    const std::string& tableName, bool inMemory);

protected:
    // The session, when there is one and it is connected; raises kKVXErrNoConnection otherwise.
    TKVXBaseSession& ConnectedSession();
    // Set by a context whose NamesDatabase answers the same while the count it points to stays
    // where it is (it moves the count at every change that could change an answer): nil, the
    // context notes nothing.
    const fw::TMoveCount* namedDatabaseMoves_ = nullptr;
};

// A query context that is just a session (developer tools and engine tests).
class TKVXSessionQueryContext : public TKVXQueryContext {
public:
    explicit TKVXSessionQueryContext(TKVXBaseSession& session) : session_(session) {}
    TKVXBaseSession* Session() override { return &session_; }

private:
    TKVXBaseSession& session_;
};

// ---------------------------------------------------------------------------------------------
// The command base

// A set of token kinds: bit k stands for kind k.
using KVXTokenKindSet = uint16_t;
constexpr KVXTokenKindSet KVXKinds(std::initializer_list<KVXTokenKind> kinds) {
    KVXTokenKindSet set = 0;
    for (KVXTokenKind k : kinds) set = static_cast<KVXTokenKindSet>(set | (1u << k));
    return set;
}
constexpr bool KVXKindIn(KVXTokenKind kind, KVXTokenKindSet set) { return kind < 16 && ((set >> kind) & 1u) != 0; }
// The kinds a name may have.
constexpr KVXTokenKindSet kKVXNameKinds = KVXKinds({tktString, tktQuotedString, tktBracketedString});

class TKVXSQLCommand {
public:
    // Stores both (borrowed); parsing is KVXNewStatement's call.
    TKVXSQLCommand(TKVXLexer& lexer, TKVXQueryContext* query) : Lexer(&lexer), Query(query) {}
    virtual ~TKVXSQLCommand() = default;
    TKVXSQLCommand(const TKVXSQLCommand&) = delete;
    TKVXSQLCommand& operator=(const TKVXSQLCommand&) = delete;

    // Parses the statement from the lexer's current command, starting at its current token.
    virtual void Parse() = 0;
    // Runs the statement. `outerOperator` and `outerFlag` are set only when a sub-query runs a
    // statement; statements without a result ignore everything after `query`.
    virtual void Execute(TKVXQueryContext* query, bool openResult, bool requestLive, bool& readOnly,
                         TKVXAO* outerOperator, bool outerFlag) = 0;
    // The cursor of the statement's result table, or null.
    virtual TKVXCursor* GetResultCursor() { return nullptr; }
    // The statement's result table, or null.
    virtual fw::TDataSet* GetResultTable() { return nullptr; }
    // A copy of the parse, not run yet, for `query` over `lexer`'s tokens (which must outlive
    // it): what a later run of the same text with parameters of the same kinds runs in place of
    // a fresh parse. Null (the default) when the statement keeps no copy, or holds what is not
    // copied (see KVXCloneExprTree) or has run already.
    virtual std::unique_ptr<TKVXSQLCommand> CopyParse(TKVXLexer& lexer, TKVXQueryContext* query) const {
        (void)lexer;
        (void)query;
        return nullptr;
    }
    // Lending: a kept statement whose runs leave its parse as it was, but for what the start of
    // the next run sets again, is run itself at every run instead of a copy of it being made and
    // freed for each. MakeLendable is asked once of a fresh copy (CopyParse) of the kept parse,
    // its parameters bound from `params` through `lexer`: false (the default) when the statement
    // cannot be lent. RenewForRun makes a lent statement ready to run with `params` for `query`
    // (bound values, the query its expressions serve, what a run counts), checking that its
    // trees are still the ones it was lent with; false when the last run left something it does
    // not undo (the statement is then dropped and a copy runs).
    // Whether a copy of this parse could be lent (asked before one is made for lending).
    virtual bool CanBeLent() const { return false; }
    virtual bool MakeLendable(const TKVXLexer& lexer, const TKVXSQLParams& params) {
        (void)lexer;
        (void)params;
        return false;
    }
    virtual bool RenewForRun(const TKVXSQLParams& params, TKVXQueryContext* query) {
        (void)params;
        (void)query;
        return false;
    }

    TKVXLexer* Lexer;
    // The statement's copy of the current token; every grammar step tests it.
    TToken Token;
    TKVXQueryContext* Query;
    int32_t RowsAffected = 0;
    bool InMemory = false;

protected:
    // Token operations every grammar is written with.
    // Re-reads the lexer's current token (after someone else moved the lexer); false at the end.
    bool ReadCurrentToken();
    // The next token; false at the end (Token.Kind is then tktNone, its other fields kept).
    bool NextToken();
    // The next token. At the end: "Unexpected end of SQL command found at line %d, column %d"
    // (30161) at the last token read, unless `code` is -1 (then false). A token of a kind
    // outside a non-empty `kinds` raises `code` with `format` and the token's text, line and
    // column (unless `code` is -1).
    bool ExpectNextToken(KVXTokenKindSet kinds, int32_t code, std::string_view format);
    // [AS] alias from the current token: true and the alias's text with the token after it
    // current, or false with nothing consumed. AS without a name raises 30177.
    bool ParseAlias(std::string& alias);
    // name {"," name} from the current token, appended to `names`; the token after the last name
    // becomes current. No name first: 10408; no name after ",": 10406.
    void ParseNameList(TKVXStringList& names);
    // A table or index name is refused where it is read when it is longer than a stored name can
    // be: "%s name '%s...' is longer than %d characters at line %d, column %d" (kKVXErrNameTooLong),
    // so every statement treats it alike and none works on a name cut to fit.
    void CheckStoredName(const TToken& token, std::string_view what) const;

    // Raises `code` with `format` and the token's text, line and column.
    [[noreturn]] void RaiseAtToken(int32_t code, std::string_view format, const TToken& token) const;
    // "Token '%s' expected, but '%s' found at line %d, column %d".
    [[noreturn]] void RaiseTokenExpected(int32_t code, std::string_view expected, const TToken& token) const;
};

// Makes a statement of class T and parses it: the only way statements are made.
template <class T>
std::unique_ptr<TKVXSQLCommand> KVXNewStatement(TKVXLexer& lexer, TKVXQueryContext* query) {
    auto statement = std::make_unique<T>(lexer, query);
    statement->Parse();
    return statement;
}

// ---------------------------------------------------------------------------------------------
// Statement kinds and the table of their classes

// What the first keywords of a command select.
enum class KVXStatementKind : uint8_t {
    Select,          // SELECT or "(": a SELECT with its set operations
    Insert,
    Update,
    Delete,
    CreateTable,     // CREATE TABLE
    CreateIndex,     // CREATE UNIQUE ... / CREATE INDEX
    DropTable,
    DropIndex,
    AlterTable,
    RenameTable,     // RENAME [TABLE]
    TruncateTable,
    StartTransaction,
    Commit,
    Rollback,
};
constexpr int32_t kKVXStatementKindCount = 14;
// "SELECT", "CREATE TABLE", ...: the words that name the kind in messages.
std::string_view KVXStatementKindName(KVXStatementKind kind);

using KVXStatementMaker = std::unique_ptr<TKVXSQLCommand> (*)(TKVXLexer& lexer, TKVXQueryContext* query);

// One maker per statement kind; null for a kind that is not run.
struct TKVXStatementTable {
    std::array<KVXStatementMaker, kKVXStatementKindCount> Makers{};

    KVXStatementMaker Maker(KVXStatementKind kind) const { return Makers[static_cast<size_t>(kind)]; }
    void SetMaker(KVXStatementKind kind, KVXStatementMaker maker) { Makers[static_cast<size_t>(kind)] = maker; }
};

// The engine's statement classes (constant data).
const TKVXStatementTable& KVXEngineStatements();

// ---------------------------------------------------------------------------------------------
// Statements kept between runs

struct TKVXPreparedStatement;

// A SELECT whose last run kept its plan (see TKVXSQLCursorCommand::ReuseKeptPlan), left in the
// kept statement it was copied from (`home`) by a processor that ended, for the next processor of
// the same text to run again instead of planning anew. The query component derives it, to hold
// what the plan is bound to (the query's connection as the plan sees it); a derived class lets
// Statement go before that. A parked plan holds no table open and no lock (as a kept plan
// between runs), but its closed cursors and result table belong to their connections: every
// plan this thread parked goes when any database component closes (DropAll).
class TKVXParkedPlan {
public:
    explicit TKVXParkedPlan(TKVXPreparedStatement& home);
    virtual ~TKVXParkedPlan();
    TKVXParkedPlan(const TKVXParkedPlan&) = delete;
    TKVXParkedPlan& operator=(const TKVXParkedPlan&) = delete;

    std::unique_ptr<TKVXSQLCommand> Statement;

    // Lets every plan parked by this thread go. Never raises.
    static void DropAll() noexcept;
    // How many plans this thread holds parked.
    static size_t Count() noexcept;

private:
    TKVXPreparedStatement& home_;
};

// A parsed statement that can run again: its lexer (the statement borrows it) and the parameter
// nodes of its expressions. A statement that `CopyEachRun` (a SELECT, UPDATE or DELETE) is never
// run itself: a run of an UPDATE or DELETE borrows its one lendable copy (Lendable) unless that
// copy is out already, and every other run runs a copy of its own (CopyParse; a SELECT's plan
// frees the WHERE conditions it was given with its source operators, so nothing could be given
// back; a processor's next run of the same text runs its last copy again instead, with the plan
// that copy kept where it kept one: see TKVXSQLCursorCommand::ReuseKeptPlan). Either borrows the
// same lexer and so keeps a share of it.
struct TKVXPreparedStatement {
    std::shared_ptr<TKVXLexer> Lexer;
    std::unique_ptr<TKVXSQLCommand> Statement;
    std::vector<TKVXExprNodeParam*> Parameters;
    // For each of Parameters, the position of the processor parameter whose value it takes;
    // empty when one was not found (the run then binds the lexer's tokens again and the nodes
    // read them).
    std::vector<int32_t> ParameterIndexes;
    // The query the expressions of a statement run as it is were last set up for (their
    // sub-query and table callbacks hold nothing else).
    TKVXQueryContext* SetUpFor = nullptr;
    bool CopyEachRun = false;
    // The copy of Statement that runs borrow (see TKVXSQLCommand::MakeLendable), made at the
    // first lend; null while a run holds it (Lent), and before. A run that fails keeps it: it is
    // dropped, and the next run lends a new copy.
    std::unique_ptr<TKVXSQLCommand> Lendable;
    bool Lent = false;
    // Statement cannot be lent (asked once).
    bool LendRefused = false;
    // A run's copy of Statement with the plan it kept, left by a processor that ended (see
    // TKVXParkedPlan); declared last, so that it goes before the lexer it borrows.
    std::unique_ptr<TKVXParkedPlan> Parked;
};

// What the runs of the queries of one database component share: the tokens of the texts they ran
// (TKVXScanCache) and idle parsed statements, so that a new query object over a text run before
// neither scans nor parses it again.
//
// A parsed statement is kept only where nothing in its parse depends on a table or on parameter
// values beyond their kinds, and where a run either leaves the parse as it was or can plan a copy
// of it: a text of one INSERT ... VALUES whose values are each a literal, NULL or a parameter (run
// as it is), or of one SELECT (with its set operations, joins and derived tables), UPDATE or
// DELETE whose expressions can all be copied (see KVXCloneExprTree; planning takes conditions out
// of the parse and binds its fields, so each run runs a copy, or a lent copy put back as it
// was). Its key is the text with the name, type and nullness of every
// parameter, as a parameter's kind decides how it parses (a null parameter is the NULL literal; a
// string one is no number). Tables are opened by name and their fields found at every run, so a
// table altered, dropped or made again between runs is met as a fresh parse meets it. A statement
// is handed to one run at a time (taken out while it runs or is copied, given back after a run
// that succeeded, or at once after the copy).
class TKVXStatementCache {
public:
    static constexpr size_t kStatements = 128;

    TKVXStatementCache();
    ~TKVXStatementCache();
    TKVXStatementCache(const TKVXStatementCache&) = delete;
    TKVXStatementCache& operator=(const TKVXStatementCache&) = delete;

    TKVXScanCache Scans;

    // Where a taken statement is kept, for a run of the same key to take it again without a
    // search: it stands while the cache has erased nothing since (see TakeAt).
private:
    struct Kept {
        std::shared_ptr<TKVXPreparedStatement> Statement;
        bool Busy = false;
    };
    using Map = std::map<std::string, Kept, std::less<>>;

public:
    class Handle {
    private:
        friend class TKVXStatementCache;
        const TKVXStatementCache* cache_ = nullptr;
        uint64_t generation_ = 0;
        Map::iterator entry_;
    };

    // The idle statement of `key`, taken (busy until given back or dropped); null when there is
    // none or it is busy. `handle`, when given, is set to where it is kept.
    std::shared_ptr<TKVXPreparedStatement> Take(const std::string& key, Handle* handle = nullptr);
    // Take of the key `handle` was set for, without the search while the handle stands; a
    // handle that no longer stands searches for `key` (and is set again).
    std::shared_ptr<TKVXPreparedStatement> TakeAt(const std::string& key, Handle& handle);
    // The statement of `key` without taking it (busy or not); null when there is none. `handle`
    // is used and set as TakeAt uses and sets it.
    std::shared_ptr<TKVXPreparedStatement> Find(const std::string& key, Handle& handle);
    // Gives a taken statement back, or keeps a new one for `key` unless one is kept already.
    void Give(const std::string& key, std::shared_ptr<TKVXPreparedStatement> statement);
    // TakeAt of a standing handle whose idle entry holds `statement`, taken where it is kept (no
    // pointer handed out); false, nothing taken, otherwise.
    bool TakeInPlace(const Handle& handle, const TKVXPreparedStatement* statement) {
        if (handle.cache_ != this || handle.generation_ != generation_) return false;
        return statement && handle.entry_->second.Statement.get() == statement && MarkTaken(handle.entry_);
    }
    // Give of a statement TakeInPlace took, `statement` holding it.
    void GiveInPlace(const std::string& key, const std::shared_ptr<TKVXPreparedStatement>& statement) {
        if (!GiveBackLastTaken(statement.get())) Give(key, statement);
    }
    // Forgets the statement of `key` when it is `statement` (a run of it failed).
    void Drop(const std::string& key, const TKVXPreparedStatement* statement);
    size_t StatementCount() const { return statements_.size(); }
    // How many runs took a kept statement.
    size_t StatementHits() const { return hits_; }
    void Clear();

    // Test-only: every run scans and parses afresh (nothing is answered or kept), so that a test
    // can compare the two ways.
    static inline bool Bypass = false;

private:
    // A statement taken by a run stays here marked busy, so that giving it back stores nothing.
    Map statements_;
    // The entry of the statement taken last (end() once it is erased).
    Map::iterator lastTaken_ = statements_.end();
    size_t hits_ = 0;
    // Changed whenever an entry is erased (entries never move otherwise), to a number no cache
    // of this process had before: a handle of an earlier cache at the same place never stands.
    uint64_t generation_ = NextGeneration();
    static uint64_t NextGeneration() {
        static uint64_t last = 0;
        return ++last;
    }
    std::shared_ptr<TKVXPreparedStatement> TakeEntry(Map::iterator found);
    // The entry marked taken (TakeEntry's step without handing its statement out): false where
    // it is taken already.
    bool MarkTaken(Map::iterator found) {
        if (found->second.Busy) return false;
        found->second.Busy = true;
        ++hits_;
        lastTaken_ = found;
        return true;
    }
    // The statement taken last, given back under its own key (a kept statement is kept under
    // one key only, so no look-up): false where `statement` is not that one.
    bool GiveBackLastTaken(const TKVXPreparedStatement* statement) {
        if (lastTaken_ == statements_.end() || lastTaken_->second.Statement.get() != statement) return false;
        lastTaken_->second.Busy = false;
        return true;
    }
};

// What a processor's runs leave for the next processor of the same text: the parameters as the
// last fill left them (names, kinds, values), the cache key built from them and where that key's
// statement was last taken from. A new processor of the text starts from them (see
// TKVXSQLProcessor::TakeRunShape), so that its first fill writes values over values of the same
// kinds and its first run finds the kept statement as a processor's second run finds it.
struct TKVXRunShape {
    // The text they are of; nothing is kept while Filled is false.
    std::string Text;
    bool Filled = false;
    TKVXSQLParams Params;
    std::string Key;
    TKVXStatementCache::Handle Handle;
};

// ---------------------------------------------------------------------------------------------
// The processor

class TKVXSQLProcessor {
public:
    // `query` is borrowed (it may be null for text that needs no connection); `statements` must
    // outlive the processor.
    explicit TKVXSQLProcessor(TKVXQueryContext* query, const TKVXStatementTable& statements = KVXEngineStatements());
    virtual ~TKVXSQLProcessor();
    TKVXSQLProcessor(const TKVXSQLProcessor&) = delete;
    TKVXSQLProcessor& operator=(const TKVXSQLProcessor&) = delete;

    TKVXQueryContext* Query;
    // Written by the last statement that produced a cursor.
    bool ReadOnlyResult = false;
    bool RequestLive = false;
    bool InMemory = false;
    // Rows inserted, updated or deleted by the statements of the last run that completed.
    int64_t RowsAffected = 0;

    // Stores the text; nothing is scanned before a run.
    void SetSQL(std::string sql) {
        sql_ = std::move(sql);
        keyOfText_ = false;
    }
    // Said by the one who filled the parameters just before a run: every parameter has the
    // name, base type and nullness it had after the run before (and their count is the same),
    // so that run's cache key stands for the next run without being read back. Holds for the
    // next run only.
    void NoteParamsShapeKept() { shapeKept_ = true; }
    // The parameters were left half filled: the next run builds its key afresh.
    void ForgetKey() {
        keyOfText_ = false;
        shapeKept_ = false;
    }
    const std::string& SQL() const { return sql_; }
    // The values the text's parameters take; the query refills them before each run.
    TKVXSQLParams& Params() { return params_; }
    // Hands the parameters, the key and the cache place of the last run over to `shape`, for the
    // next processor of this text (the processor keeps its text but builds its next key afresh).
    // False, with nothing handed over, when there is no key of this text and these parameters.
    bool GiveRunShape(TKVXRunShape& shape);
    // Before its first fill and run: starts from `shape` when it holds what a processor of this
    // very text handed over (and empties it). The filler must then fill every parameter.
    bool TakeRunShape(TKVXRunShape& shape);
    // Test switch: off, a new processor starts with no parameters and no key, as before shapes
    // were handed over.
    static inline bool StartFromRunShape = true;
    // How many processors started from a shape handed over (tests see the path taken).
    static inline int64_t RunShapesTaken = 0;
    // The lexer of the last run (null before the first).
    const TKVXLexer* Lexer() const { return lexer_.get(); }

    // A plan that outlives its processor. When the processor is about to go, GiveKeptPlan hands
    // out the last run's statement when it is a SELECT that kept its plan, copied from a kept
    // statement that holds no parked plan yet (null otherwise; `from` is then left as it was):
    // the caller parks it in `from`. Before a processor's first run (its parameters filled),
    // ParkedPlanOfRun is the kept statement of this run's key when it holds a parked plan (null
    // otherwise), and TakeParkedPlan makes its parked statement this processor's last run, so
    // that the run runs its plan again where ReuseKeptPlan finds it still holds; the caller
    // first makes this processor's Query the one the parked plan is bound to.
    std::unique_ptr<TKVXSQLCommand> GiveKeptPlan(std::shared_ptr<TKVXPreparedStatement>& from);
    std::shared_ptr<TKVXPreparedStatement> ParkedPlanOfRun();
    void TakeParkedPlan(std::shared_ptr<TKVXPreparedStatement> from, std::unique_ptr<TKVXSQLCommand> statement);
    // Test switch: off, no plan outlives its processor (every new processor plans anew).
    static bool ParkPlans;
    // How many processors took over a parked plan (tests see the path taken).
    static inline int64_t ParkedPlansTaken = 0;

    // Scans and parses the whole text, runs its statements and returns the result cursor of the
    // last one (moved to its first row), or null. Open is the same run under a second name.
    TKVXCursor* Execute();
    TKVXCursor* Open() { return Execute(); }

    // Test switch: the cache key is built again at every run, even when the text and the
    // parameters' names and kinds are those of the run before.
    static inline bool BuildKeyEveryRun = false;
    // Test switch: off, every run searches the cache for its key and reads the key back against
    // the parameters, even where the filler said they kept their shape.
    static inline bool TakeByHandle = true;
    // How many runs took the last run's key as it stood, on the filler's word (tests see the
    // path taken).
    static inline int64_t KeysTakenAsTheyStood = 0;
    // Test switch: each run of a kept SELECT makes a new copy of it, even where the last run's
    // copy could be made that copy again in place.
    static inline bool CopyEveryRun = false;
    // How many runs made the last run's copy their copy in place, or ran it again with its kept
    // plan (tests see the path taken).
    static inline int64_t RenewedCopies = 0;
    // Test switch: a kept UPDATE or DELETE is copied for each run, as before kept statements
    // were lent to their runs.
    static inline bool CopyInsteadOfLending = false;
    // How many runs ran a kept statement lent to them (tests see the path taken).
    static inline int64_t LentRuns = 0;
    // Test switch: a statement run again works out what it did at its first run as that run did
    // (the database names copied and compared, the INTO names built also without INTO, a kept
    // cursor made ready as a new one in every part), the path the lean rerun is compared with.
    static inline bool RerunWorkAsBefore = false;

private:
    // Makes the statement of the lexer's current command by its first keywords.
    std::unique_ptr<TKVXSQLCommand> MakeStatement();
    // The cache key of the text with the present parameters, built in `key_` (kept as it is
    // when the parameters have the names and kinds it was built with).
    const std::string& PreparedKey();
    // Whether `key_` is the key PreparedKey would build now.
    bool KeyStillHolds() const;
    // Runs a kept statement with the present parameters (and gives it back after a success).
    void RunPrepared(TKVXStatementCache& cache, const std::string& key, std::shared_ptr<TKVXPreparedStatement> prepared);
    // A copy of a kept SELECT, UPDATE or DELETE with the present parameters, to run as a freshly
    // parsed one (the kept one given back at once); null when it could not be copied.
    // `previous` is the last run's copy of the same statement, renewed when it can be.
    std::unique_ptr<TKVXSQLCommand> CopyPrepared(TKVXStatementCache& cache, const std::string& key,
                                                 std::shared_ptr<TKVXPreparedStatement> prepared,
                                                 std::unique_ptr<TKVXSQLCommand> previous);
    // CopyPrepared's copy, the kept statement not given back (dropped from the cache where the
    // copy fails), made in `slot`, which holds the last run's copy of the same statement (null:
    // none): that copy run again where it stands, or renewed, or a new copy in its place. False
    // where no copy could be made (`slot` then null).
    bool CopyOf(TKVXStatementCache& cache, const std::string& key, TKVXPreparedStatement& prepared,
                std::unique_ptr<TKVXSQLCommand>& slot);
    // After a run that succeeded: the run's statement as a kept one, when it can run again.
    void KeepPrepared(TKVXStatementCache& cache, const std::string& key);
    // Readies the kept statement's lendable copy for a run with the present parameters (making
    // it at the first lend); false when it is lent already or cannot be lent.
    bool ReadyToLend(TKVXPreparedStatement& prepared);
    // The lent statement held by a run that failed goes; its kept parse may be lent again.
    void ForgetLent();
    // Runs one of the text's statements, marked as the one whose result the reader opens on
    // where `readerResult` (KVXPendingFill.h), and counts the rows it changed.
    void RunStatement(TKVXSQLCommand& statement, bool readerResult);
    // The last statement's result cursor on its first row, or null.
    TKVXCursor* ResultOfLast();

    const TKVXStatementTable& statements_;
    std::string sql_;
    TKVXSQLParams params_;
    std::string key_;
    // Whether `key_` was built from the present text (and the parameters of the last run).
    bool keyOfText_ = false;
    // See NoteParamsShapeKept.
    bool shapeKept_ = false;
    // Where the statement of `key_` was last taken from the cache.
    TKVXStatementCache::Handle handle_;
    // Declared before the statements: they borrow it, so it goes after them. Shared with a kept
    // statement made from this run, or with the kept statement this run's one is a copy of.
    std::shared_ptr<TKVXLexer> lexer_;
    // The kept statement the last run's statement is a copy of (null when it is none): it keeps
    // the lexer that copy borrows alive until the copy is renewed or goes.
    std::shared_ptr<TKVXPreparedStatement> copiedFrom_;
    std::vector<std::unique_ptr<TKVXSQLCommand>> commands_;
    // The kept statement whose lendable copy commands_ holds while its run is under way (and
    // after it failed, until the next run or the processor's end).
    std::shared_ptr<TKVXPreparedStatement> lentFrom_;
};

// ---------------------------------------------------------------------------------------------
// Transaction statements: they only parse; the query's connection does the work.

// START TRANSACTION
class TKVXSQLStartTransaction : public TKVXSQLCommand {
public:
    using TKVXSQLCommand::TKVXSQLCommand;
    void Parse() override;
    void Execute(TKVXQueryContext* query, bool openResult, bool requestLive, bool& readOnly, TKVXAO* outerOperator,
                 bool outerFlag) override;
};

// COMMIT [anything], flushing the file when any word after COMMIT is FLUSH.
class TKVXSQLCommit : public TKVXSQLCommand {
public:
    using TKVXSQLCommand::TKVXSQLCommand;
    void Parse() override;
    void Execute(TKVXQueryContext* query, bool openResult, bool requestLive, bool& readOnly, TKVXAO* outerOperator,
                 bool outerFlag) override;

    bool Flush = false;
};

// ROLLBACK [anything]
class TKVXSQLRollback : public TKVXSQLCommand {
public:
    using TKVXSQLCommand::TKVXSQLCommand;
    void Parse() override;
    void Execute(TKVXQueryContext* query, bool openResult, bool requestLive, bool& readOnly, TKVXAO* outerOperator,
                 bool outerFlag) override;
};
