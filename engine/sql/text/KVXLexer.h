#pragma once
// The SQL lexer: turns a whole SQL text into tokens at construction, splits it into commands at
// ";", binds parameter references («:name» by name, "?" by position) to copies of the
// statement's parameter values, and gives the statement classes and the expression parser a
// token cursor per command.
//
// Scanning and binding are two steps: the scan gives tokens without values, which depend on the
// text only, so a scan cache (TKVXScanCache) can hand the tokens of a text scanned before to the
// next lexer over the same text; binding then gives every parameter token a copy of the value the
// statement has now. A failing scan binds the tokens it made before the failure first, so a
// parameter not found before the failing place is reported as the one-pass scan reported it.
//
// Invariants:
// - Every token carries its kind, its keyword code (kwNone unless it is a reserved word), its
//   text, and the 1-based line and column of its first character (of the opening delimiter for
//   quoted, bracketed and backquoted tokens) within the whole text.
// - A command exists only when at least one token began in it: ";;", a trailing ";" and a text
//   of blanks and comments make none.
// - Only parameter tokens have a Value; token copies share it (the lexer and every copy keep it
//   alive).
// - Scanning either succeeds whole or raises EKVXException; no input makes it read outside the
//   text, and it runs in one pass.
//
// Scanning failures (EKVXException):
//   30062 "Invalid numeric symbol '%s' at line %d, column %d"
//   30059 "Missing symbol ')' at line %d, column %d"
//   30060 "Unexpected symbol ')' found at line %d, column %d"
//   30061 "Unterminated string at line %d, column %d"
//   30358 "Value for parameter '%s' not found"
#include "engine/sql/text/KVXConst.h"
#include "engine/storage/values/KVXVariant.h"
#include "platform/fw/MoveCount.h"

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Token kinds; the codes are stable.
using KVXTokenKind = uint8_t;
enum : KVXTokenKind {
    tktNone = 0,             // a token slot past the end of a command
    tktString = 1,           // a word: identifier, operator sign, a name in backquotes
    tktQuotedString = 2,     // text in '...' or "..."
    tktBracketedString = 3,  // a name in [...]
    tktInt = 4,              // a number without "." and "E"
    tktFloat = 5,            // a number with "." or "E"
    tktReservedWord = 6,     // a word of the reserved-word table
    tktParameter = 7,        // «:name» or "?"
    tktLeftParenthesis = 8,
    tktRightParenthesis = 9,
    tktComma = 10,
    tktDot = 11,
};

// Native codes of the lexer.
constexpr int32_t kKVXErrMissingRightParenthesis = 30059;
constexpr int32_t kKVXErrUnexpectedRightParenthesis = 30060;
constexpr int32_t kKVXErrUnterminatedString = 30061;
constexpr int32_t kKVXErrInvalidNumericSymbol = 30062;
constexpr int32_t kKVXErrParameterNotFound = 30358;
// A command nested deeper than kKVXMaxNesting levels.
constexpr int32_t kKVXErrNestingTooDeep = 30521;

// How deep one command may nest: parentheses, function calls, CASE, NOT, sub-selects, joins and
// chains of binary operators each count. The parsers, the planner and the evaluator recurse
// along the nesting, so the limit is what keeps every one of them within the stack (also in a
// sanitizer build); it leaves room for any statement a person writes.
constexpr int32_t kKVXMaxNesting = 1500;
// A sub-select nested in another runs inside the outer one's evaluation, with a whole plan's
// frames per level: it counts as this many levels.
constexpr int32_t kKVXSubselectNesting = 50;

struct TToken {
    KVXTokenKind Kind = tktNone;
    KVXKeywordCode Code = kwNone;
    // Without delimiters for quoted, bracketed and backquoted tokens; the name without the colon
    // for «:name»; "Param<n>" for the n-th "?" of the text.
    std::string Text;
    // Parameter tokens only: a copy of the parameter's value taken at scanning.
    std::shared_ptr<TKVXVariant> Value;
    int32_t Line = 0;
    int32_t Column = 0;
    // Parameter tokens written "?": which "?" of the whole text (from 1); 0 for every other token.
    int32_t Ordinal = 0;
};

struct TSQLCommand {
    std::vector<TToken> Tokens;
    // The command's token cursor: an index into Tokens, at most Count().
    int32_t Current = 0;

    int32_t Count() const { return static_cast<int32_t>(Tokens.size()); }
};

// One value handed to a statement, with its name.
class TKVXSQLParam : public TKVXVariant {
public:
    std::string Name;
};

// The statement's parameters in the order the query gave them.
class TKVXSQLParams {
public:
    TKVXSQLParams() = default;
    TKVXSQLParams(const TKVXSQLParams&) = delete;
    TKVXSQLParams& operator=(const TKVXSQLParams&) = delete;

    // A new empty (null) parameter at the end.
    TKVXSQLParam& Add();
    void Clear();
    // Keeps the first `count` parameters as they are, adding empty ones up to it.
    void Resize(int32_t count);
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    // fw::EListError "List index out of bounds (%d)" outside 0 .. Count() - 1.
    TKVXSQLParam& Items(int32_t index) const;
    // The same without the bounds check, for a caller walking 0 .. Count() - 1.
    TKVXSQLParam& At(int32_t index) const { return *items_[static_cast<size_t>(index)]; }
    // The first parameter whose name equals `name` without regard to (ASCII) letter case.
    TKVXSQLParam* FindByName(std::string_view name) const;
    // Exchanges the parameters of the two lists; each parameter stays where it is in memory.
    void Swap(TKVXSQLParams& other) noexcept {
        MoveLists();
        storage_.swap(other.storage_);
        items_.swap(other.items_);
    }

    // Moves at every change of any list's parameters (added, cut, cleared, swapped): with
    // fw::TParams::NameMoves it tells a query that the names it wrote into a list stand.
    static inline fw::TMoveCount ListMoves;
    static void MoveLists() noexcept { ListMoves.Move(); }

private:
    // The parameters live in blocks rather than one allocation each (a query fills the list
    // anew for every statement it prepares), each where it is while others are added or cut
    // from the end; the list of their places is what is indexed.
    std::deque<TKVXSQLParam> storage_;
    std::vector<TKVXSQLParam*> items_;
};

// What planning found out about one sub-select of a command. A sub-select is parsed and planned
// again at every use; while the tokens stay these, the answers stay the same and are kept here
// (-1: not known yet).
struct TKVXSubSelectFacts {
    // 1 when the sub-select reads no row of an outer query, 0 when it does.
    int8_t StandsAlone = -1;
    // Type and size of its first result column.
    int32_t FieldType = -1;
    int32_t FieldSize = -1;
};

// The tokens of texts scanned before, without parameter values, by text (compared exactly), the
// least recently used dropped past the capacity. A text that failed to scan is never kept, and
// neither is a very long one (it is rarely run twice). Not shared between threads.
class TKVXScanCache {
public:
    using Commands = std::shared_ptr<const std::vector<TSQLCommand>>;
    static constexpr size_t kLongestText = 16 * 1024;

    explicit TKVXScanCache(size_t capacity = 256) : capacity_(capacity) {}
    TKVXScanCache(const TKVXScanCache&) = delete;
    TKVXScanCache& operator=(const TKVXScanCache&) = delete;

    // The tokens of `sql`, or null when it is not kept.
    Commands Find(const std::string& sql);
    void Keep(const std::string& sql, Commands commands);
    void Clear();
    size_t Count() const { return entries_.size(); }
    // How many lexers took their tokens from it.
    size_t Hits() const { return hits_; }

private:
    struct Entry {
        Commands Tokens;
        std::list<std::string>::iterator Use;
    };
    size_t capacity_;
    std::unordered_map<std::string, Entry> entries_;
    // Most recently used first.
    std::list<std::string> uses_;
    size_t hits_ = 0;
};

class TKVXLexer {
public:
    // Scans the whole text (or takes its tokens from `cache` when it holds them, keeping them
    // there after a scan otherwise) and binds the parameters. `params` is borrowed and only read
    // during the construction; it may be null when the text holds no parameter references.
    TKVXLexer(std::string sql, const TKVXSQLParams* params, TKVXScanCache* cache = nullptr);
    TKVXLexer(const TKVXLexer&) = delete;
    TKVXLexer& operator=(const TKVXLexer&) = delete;

    const std::string& SQL() const { return sql_; }
    // Gives the parameter tokens the values `params` has now, written into the values the tokens
    // (and every copy of them, and every parameter node made from them) share; a parameter not
    // found raises 30358 as scanning does.
    void Rebind(const TKVXSQLParams* params);
    // The position, among the parameters of the last binding, of the parameter that the token
    // whose value is `value` (a parameter node's Source) took; -1 when no parameter token has
    // that value.
    int32_t BoundParameterIndex(const TKVXVariant* value) const;
    int32_t CommandCount() const { return static_cast<int32_t>(commands_.size()); }
    const TSQLCommand& Commands(int32_t index) const { return commands_.at(static_cast<size_t>(index)); }
    // -1 before the first LexerNextCommand.
    int32_t CurrentCommand() const { return currentCommand_; }

    // Moves to the next command; true while there is one.
    bool LexerNextCommand();
    // Copies the token at the current command's cursor; at the end (or without a current
    // command) sets only `token.Kind` to tktNone and returns false.
    bool LexerCurrentToken(TToken& token) const;
    // The same for the token after the cursor, without moving.
    bool LexerPeekToken(TToken& token) const;
    // The token after the cursor (as LexerPeekToken); the cursor then moves on to it, also when
    // there was none.
    bool LexerNextToken(TToken& token);
    int32_t LexerTokenIndex() const;
    // Sets the cursor; true while the index is within the command.
    bool LexerSetTokenIndex(int32_t index);
    bool LexerSeekToken(int32_t index, TToken& token);
    // Makes command `index` the current one (its own cursor kept): a sub-select parsed again
    // at run time goes back to the command it was written in.
    void LexerSetCommand(int32_t index) { currentCommand_ = index; }
    // For statements that build a command of their own: an empty command that becomes the
    // current one, and a token appended to it that the cursor then stands on.
    void LexerAddCommand();
    void LexerAddToken(const TToken& token);

    // The facts of the sub-select that starts at token `tokenIndex` of command `command`; the
    // reference stays valid as long as the lexer.
    TKVXSubSelectFacts& SubSelectFacts(int32_t command, int32_t tokenIndex) { return facts_[{command, tokenIndex}]; }
    // The nesting of what is being parsed: EnterNesting adds `levels` (a token's position for
    // the message) and raises "Statement nested too deeply: more than %d levels at line %d,
    // column %d" (kKVXErrNestingTooDeep) when that goes past kKVXMaxNesting, adding nothing
    // then; LeaveNesting takes them off again. Use TKVXNesting, which pairs them.
    void EnterNesting(int32_t levels, int32_t line, int32_t column);
    void LeaveNesting(int32_t levels) { nesting_ -= levels; }
    int32_t Nesting() const { return nesting_; }
    // The deepest nesting reached is tracked from a mark: MarkNestingPeak starts it at the
    // present nesting (and returns the former peak, for RestoreNestingPeak at the end of the
    // measured stretch); NestingPeakAbove is how many levels above the present it went.
    int32_t MarkNestingPeak() {
        const int32_t saved = peak_;
        peak_ = nesting_;
        return saved;
    }
    int32_t NestingPeakAbove() const { return peak_ - nesting_; }
    void RestoreNestingPeak(int32_t saved) {
        if (saved > peak_) peak_ = saved;
    }

private:
    TSQLCommand* Current();
    const TSQLCommand* Current() const;
    // Binds every parameter token (see Rebind); `inPlace` writes into the tokens' value objects.
    void Bind(const TKVXSQLParams* params, bool inPlace);

    std::string sql_;
    std::vector<TSQLCommand> commands_;
    int32_t currentCommand_ = -1;
    std::map<std::pair<int32_t, int32_t>, TKVXSubSelectFacts> facts_;
    // What the last binding found: the names of the parameters it was given, in order, and for
    // each parameter token in text order the index of its parameter. A rebinding given
    // parameters of the same names finds the same ones again without a search by name.
    std::vector<std::string> boundNames_;
    std::vector<int32_t> boundIndexes_;
    // The value objects of those tokens, in the same order, so that such a rebinding writes
    // them without walking the tokens; empty when a token was added since.
    std::vector<TKVXVariant*> boundValues_;
    int32_t nesting_ = 0;
    int32_t peak_ = 0;
};

// Levels of nesting held for a scope: entered at construction (which may raise), more added
// with Add while the scope lasts, all left at its end.
class TKVXNesting {
public:
    TKVXNesting(TKVXLexer& lexer, int32_t line, int32_t column, int32_t levels = 1) : lexer_(lexer) {
        Add(levels, line, column);
    }
    ~TKVXNesting() { lexer_.LeaveNesting(levels_); }
    TKVXNesting(const TKVXNesting&) = delete;
    TKVXNesting& operator=(const TKVXNesting&) = delete;

    void Add(int32_t levels, int32_t line, int32_t column) {
        lexer_.EnterNesting(levels, line, column);
        levels_ += levels;
    }

private:
    TKVXLexer& lexer_;
    int32_t levels_ = 0;
};

// A left-deep chain (a * b * c, a JOIN b JOIN c, a UNION b UNION c): each operator puts all
// before it one level deeper, the first operand with whatever depth it has of its own. Made
// before the first operand is read; Link at each operator holds the first operand's depth (the
// first time) and one level more, until the chain ends.
class TKVXNestingChain {
public:
    explicit TKVXNestingChain(TKVXLexer& lexer) : lexer_(lexer), savedPeak_(lexer.MarkNestingPeak()) {}
    ~TKVXNestingChain() {
        lexer_.RestoreNestingPeak(savedPeak_);
        lexer_.LeaveNesting(levels_);
    }
    TKVXNestingChain(const TKVXNestingChain&) = delete;
    TKVXNestingChain& operator=(const TKVXNestingChain&) = delete;

    void Link(int32_t line, int32_t column) {
        const int32_t more = (linked_ ? 0 : lexer_.NestingPeakAbove()) + 1;
        lexer_.EnterNesting(more, line, column);
        levels_ += more;
        linked_ = true;
    }

private:
    TKVXLexer& lexer_;
    int32_t savedPeak_;
    int32_t levels_ = 0;
    bool linked_ = false;
};

// True when the token is a reserved word with that code, or any reserved word for kwNone.
bool TokenIsKeyword(const TToken& token, KVXKeywordCode code);
