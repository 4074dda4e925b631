// The SQL lexer: one pass over the text, character by character, keeping a 1-based line and
// column. A token in progress is a word, a number or a lone "."; every other token (quoted,
// bracketed and backquoted texts, parentheses, commas, the operator signs) is finished where it
// starts. Commands end at ";" and at the end of the text, where the parenthesis balance and an
// unclosed quote are checked.
//
// Choices where the grammar leaves room:
// - A comment ends the token in progress: «a--x» followed by a line "b" is two words, never "ab".
// - Inside backquotes a backslash takes the next character literally, so «\`» is a backquote in
//   the name and never closes it.
// - A "?" beyond the parameters given is reported as a parameter not found (30358), like an
//   unknown «:name».
#include "engine/sql/text/KVXLexer.h"

#include "engine/storage/base/KVXExcept.h"
#include "platform/fw/DB.h"
#include "platform/fw/Exception.h"
#include "platform/fw/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <utility>

// ---------------------------------------------------------------------------------------------
// Parameters

TKVXSQLParam& TKVXSQLParams::Add() {
    MoveLists();
    // Room for the place first, so that a parameter is never made without one.
    if (items_.size() == items_.capacity()) items_.reserve(std::max<size_t>(8, 2 * items_.capacity()));
    TKVXSQLParam& p = storage_.emplace_back();
    items_.push_back(&p);
    return p;
}

void TKVXSQLParams::Clear() {
    MoveLists();
    items_.clear();
    storage_.clear();
}

void TKVXSQLParams::Resize(int32_t count) {
    MoveLists();
    if (count < 0) count = 0;
    if (static_cast<size_t>(count) < items_.size()) {
        items_.resize(static_cast<size_t>(count));
        storage_.resize(static_cast<size_t>(count));
    }
    if (static_cast<size_t>(count) > items_.capacity()) items_.reserve(static_cast<size_t>(count));
    while (static_cast<size_t>(count) > items_.size()) Add();
}

TKVXSQLParam& TKVXSQLParams::Items(int32_t index) const {
    if (index < 0 || index >= Count()) throw fw::EListError(os::Format(fw::msg::SListIndexError, {index}));
    return *items_[static_cast<size_t>(index)];
}

TKVXSQLParam* TKVXSQLParams::FindByName(std::string_view name) const {
    for (TKVXSQLParam* p : items_)
        if (fw::SameText(p->Name, name)) return p;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Scanning

namespace {

struct Position {
    int32_t Line = 0;
    int32_t Column = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsNumberKind(KVXTokenKind k) { return k == tktInt || k == tktFloat; }
// Characters that always start a token of their own.
bool IsSeparatorSign(char c) { return c != '\0' && std::strchr("><=(),/*:?|", c) != nullptr; }

class Scanner {
public:
    Scanner(const std::string& text, std::vector<TSQLCommand>& commands) : s_(text), commands_(commands) {}

    void Run() {
        const size_t n = s_.size();
        while (i_ < n) {
            const char c = s_[i_];
            if (c == ';') {
                EndCommand();
                Step();
            } else if (c == '-' && i_ + 1 < n && s_[i_ + 1] == '-') {
                FinishToken();
                while (i_ < n && s_[i_] != '\n') Step();
                if (i_ < n) Step();
            } else if (c == '/' && i_ + 1 < n && s_[i_ + 1] == '*') {
                FinishToken();
                Step();
                Step();
                while (i_ < n && !(s_[i_] == '*' && i_ + 1 < n && s_[i_ + 1] == '/')) Step();
                if (i_ < n) {
                    Step();
                    Step();
                }
            } else if (IsBlank(c)) {
                FinishToken();
                Step();
            } else if (!inToken_ || StartsNewToken(c)) {
                StartToken(c);
            } else {
                Append(c);
            }
        }
        EndCommand();
    }

private:
    // Moves past the character at the reading position, following lines and columns.
    void Step() {
        const char c = s_[i_++];
        if (c == '\n') {
            ++line_;
            column_ = 1;
        } else if (c != '\r') {
            ++column_;
        }
    }

    bool StartsNewToken(char c) const {
        if (IsSeparatorSign(c)) return true;
        const KVXTokenKind k = tok_.Kind;
        if (c == '.' && !IsNumberKind(k)) return true;
        if (k == tktString && (c == '+' || c == '-')) return true;
        if (IsNumberKind(k) && (c == '+' || c == '-')) {
            const char last = tok_.Text.back();
            return last != 'E' && last != 'e';
        }
        return k == tktDot && !IsDigit(c);
    }

    void Append(char c) {
        if (IsNumberKind(tok_.Kind)) {
            if (!IsDigit(c) && c != '.' && c != 'E' && c != 'e' && c != '+' && c != '-')
                RaiseKVX(kKVXErrInvalidNumericSymbol, "Invalid numeric symbol '%s' at line %d, column %d",
                         {std::string(1, c), line_, column_});
        } else if (tok_.Kind == tktDot) {
            tok_.Kind = tktInt; // a digit after a lone "." (".5")
        }
        tok_.Text += c;
        Step();
    }

    void StartToken(char c) {
        FinishToken();
        if (!commandOpen_) {
            commands_.emplace_back();
            commandOpen_ = true;
            depth_ = 0;
            lastOpen_ = lastClose_ = Position{};
            unterminated_ = false;
        }
        tok_ = TToken{};
        tok_.Line = line_;
        tok_.Column = column_;
        backquoted_ = false;
        if (c == '\'' || c == '"' || c == '[' || c == '`') {
            ScanDelimited(c);
            return;
        }
        const Position here{line_, column_};
        Step();
        tok_.Text.assign(1, c);
        switch (c) {
        case '(':
            tok_.Kind = tktLeftParenthesis;
            ++depth_;
            lastOpen_ = here;
            Emit();
            return;
        case ')':
            tok_.Kind = tktRightParenthesis;
            --depth_;
            lastClose_ = here;
            Emit();
            return;
        case ',':
            tok_.Kind = tktComma;
            Emit();
            return;
        case '.':
            tok_.Kind = tktDot;
            inToken_ = true;
            return;
        default:
            break;
        }
        if (IsDigit(c)) {
            tok_.Kind = tktInt;
            inToken_ = true;
            return;
        }
        tok_.Kind = tktString;
        switch (c) {
        case '-':
        case '+':
        case '*':
        case '/':
        case '=':
            Emit();
            return;
        case '|':
            TakeIf('|');
            Emit();
            return;
        case '<':
            if (!TakeIf('=')) TakeIf('>');
            Emit();
            return;
        case '>':
            TakeIf('=');
            Emit();
            return;
        default:
            inToken_ = true; // a word; ":" and "?" too, so that «:abc» is one word
            return;
        }
    }

    bool TakeIf(char next) {
        if (i_ < s_.size() && s_[i_] == next) {
            tok_.Text += next;
            Step();
            return true;
        }
        return false;
    }

    // A text between delimiters; a doubled closing delimiter stands for one.
    void ScanDelimited(char open) {
        const char close = open == '[' ? ']' : open;
        tok_.Kind = open == '[' ? tktBracketedString : open == '`' ? tktString : tktQuotedString;
        backquoted_ = open == '`';
        Step();
        bool closed = false;
        const size_t n = s_.size();
        while (i_ < n) {
            const char ch = s_[i_];
            if (backquoted_ && ch == '\\') {
                Step();
                if (i_ < n) {
                    tok_.Text += s_[i_];
                    Step();
                }
                continue;
            }
            if (ch == close) {
                Step();
                if (i_ < n && s_[i_] == close) {
                    tok_.Text += close;
                    Step();
                    continue;
                }
                closed = true;
                break;
            }
            tok_.Text += ch;
            Step();
        }
        if (!closed) {
            unterminated_ = true;
            unterminatedAt_ = Position{tok_.Line, tok_.Column};
        }
        Emit();
    }

    void FinishToken() {
        if (!inToken_) return;
        inToken_ = false;
        Emit();
    }

    // Gives the token its final kind and appends it to the open command.
    void Emit() {
        inToken_ = false;
        if (tok_.Kind == tktInt && tok_.Text.find_first_of(".eE") != std::string::npos) {
            tok_.Kind = tktFloat;
        } else if (tok_.Kind == tktString && !tok_.Text.empty() && tok_.Text[0] == ':') {
            tok_.Kind = tktParameter;
            tok_.Text.erase(0, 1);
        } else if (tok_.Kind == tktString && !tok_.Text.empty() && tok_.Text[0] == '?') {
            tok_.Kind = tktParameter;
            ++questionMarks_;
            tok_.Ordinal = questionMarks_;
            tok_.Text = "Param" + std::to_string(questionMarks_);
        } else if (tok_.Kind == tktString && !backquoted_) {
            const KVXKeywordCode code = KVXReservedWordCode(tok_.Text);
            if (code != kwNone) {
                tok_.Kind = tktReservedWord;
                tok_.Code = code;
            }
        }
        commands_.back().Tokens.push_back(std::move(tok_));
        tok_ = TToken{};
    }

    void EndCommand() {
        FinishToken();
        if (!commandOpen_) return;
        commandOpen_ = false;
        if (depth_ > 0)
            RaiseKVX(kKVXErrMissingRightParenthesis, "Missing symbol ')' at line %d, column %d",
                     {lastOpen_.Line, lastOpen_.Column});
        if (depth_ < 0)
            RaiseKVX(kKVXErrUnexpectedRightParenthesis, "Unexpected symbol ')' found at line %d, column %d",
                     {lastClose_.Line, lastClose_.Column});
        if (unterminated_)
            RaiseKVX(kKVXErrUnterminatedString, "Unterminated string at line %d, column %d",
                     {unterminatedAt_.Line, unterminatedAt_.Column});
    }

    const std::string& s_;
    std::vector<TSQLCommand>& commands_;
    size_t i_ = 0;
    int32_t line_ = 1;
    int32_t column_ = 1;

    bool commandOpen_ = false;
    int32_t depth_ = 0;
    Position lastOpen_;
    Position lastClose_;
    bool unterminated_ = false;
    Position unterminatedAt_;

    bool inToken_ = false;
    bool backquoted_ = false;
    TToken tok_;
    int32_t questionMarks_ = 0;
};

// Gives every parameter token, in text order, a copy of its parameter's value: «:name» by name,
// the n-th "?" the parameter at position n - 1. The first one not found raises 30358.
// With `inPlace` the values are written into the tokens' existing value objects.
// `found` holds, for each parameter token in text order, the index of the parameter it took
// (filled as the binding goes); when `known` it already does, for parameters of the same names.
void BindParameters(std::vector<TSQLCommand>& commands, const TKVXSQLParams* params, bool inPlace,
                    std::vector<int32_t>& found, bool known) {
    if (!known) found.clear();
    size_t at = 0;
    for (TSQLCommand& command : commands) {
        for (TToken& token : command.Tokens) {
            if (token.Kind != tktParameter) continue;
            const TKVXSQLParam* param = nullptr;
            if (known && at < found.size()) {
                param = &params->Items(found[at]);
            } else if (params) {
                if (token.Ordinal == 0) param = params->FindByName(token.Text);
                else if (token.Ordinal <= params->Count()) param = &params->Items(token.Ordinal - 1);
            }
            if (!param) RaiseKVX(kKVXErrParameterNotFound, "Value for parameter '%s' not found", {token.Text});
            if (!known) {
                int32_t index = 0;
                while (&params->Items(index) != param) ++index;
                found.push_back(index);
            }
            ++at;
            const TKVXVariant& value = *param;
            if (inPlace && token.Value) *token.Value = value;
            else token.Value = std::make_shared<TKVXVariant>(value);
        }
    }
}

// Whether `params` has exactly the names `names`, in order.
bool SameNames(const TKVXSQLParams* params, const std::vector<std::string>& names) {
    if (!params || static_cast<size_t>(params->Count()) != names.size()) return false;
    for (int32_t i = 0; i < params->Count(); ++i)
        if (params->Items(i).Name != names[static_cast<size_t>(i)]) return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Scan cache

TKVXScanCache::Commands TKVXScanCache::Find(const std::string& sql) {
    const auto found = entries_.find(sql);
    if (found == entries_.end()) return nullptr;
    uses_.splice(uses_.begin(), uses_, found->second.Use);
    ++hits_;
    return found->second.Tokens;
}

void TKVXScanCache::Keep(const std::string& sql, Commands commands) {
    if (sql.size() > kLongestText || capacity_ == 0) return;
    if (const auto found = entries_.find(sql); found != entries_.end()) {
        found->second.Tokens = std::move(commands);
        uses_.splice(uses_.begin(), uses_, found->second.Use);
        return;
    }
    if (entries_.size() >= capacity_) {
        entries_.erase(uses_.back());
        uses_.pop_back();
    }
    uses_.push_front(sql);
    entries_.emplace(sql, Entry{std::move(commands), uses_.begin()});
}

void TKVXScanCache::Clear() {
    entries_.clear();
    uses_.clear();
}

// ---------------------------------------------------------------------------------------------
// Lexer

TKVXLexer::TKVXLexer(std::string sql, const TKVXSQLParams* params, TKVXScanCache* cache) : sql_(std::move(sql)) {
    if (TKVXScanCache::Commands kept = cache ? cache->Find(sql_) : nullptr) {
        commands_ = *kept;
    } else {
        try {
            Scanner(sql_, commands_).Run();
        } catch (...) {
            // A parameter not found before the failing place is what a scan binding as it goes
            // would have met first.
            BindParameters(commands_, params, false, boundIndexes_, false);
            throw;
        }
        if (cache) cache->Keep(sql_, std::make_shared<const std::vector<TSQLCommand>>(commands_));
    }
    Bind(params, false);
}

void TKVXLexer::Rebind(const TKVXSQLParams* params) { Bind(params, true); }

void TKVXLexer::Bind(const TKVXSQLParams* params, bool inPlace) {
    const bool known = !boundNames_.empty() && SameNames(params, boundNames_);
    if (known && inPlace && !boundValues_.empty() && boundValues_.size() == boundIndexes_.size()) {
        // The same names: each token takes the parameter it took last time.
        for (size_t at = 0; at < boundValues_.size(); ++at) *boundValues_[at] = params->Items(boundIndexes_[at]);
        return;
    }
    boundNames_.clear();
    boundValues_.clear();
    BindParameters(commands_, params, inPlace, boundIndexes_, known);
    if (!params) return;
    // Kept only after a binding that found every parameter.
    for (int32_t i = 0; i < params->Count(); ++i) boundNames_.push_back(params->Items(i).Name);
    for (const TSQLCommand& command : commands_)
        for (const TToken& token : command.Tokens)
            if (token.Kind == tktParameter) boundValues_.push_back(token.Value.get());
}

int32_t TKVXLexer::BoundParameterIndex(const TKVXVariant* value) const {
    size_t at = 0;
    for (const TSQLCommand& command : commands_) {
        for (const TToken& token : command.Tokens) {
            if (token.Kind != tktParameter) continue;
            if (token.Value.get() == value) return at < boundIndexes_.size() ? boundIndexes_[at] : -1;
            ++at;
        }
    }
    return -1;
}

TSQLCommand* TKVXLexer::Current() {
    if (currentCommand_ < 0 || currentCommand_ >= CommandCount()) return nullptr;
    return &commands_[static_cast<size_t>(currentCommand_)];
}

const TSQLCommand* TKVXLexer::Current() const {
    if (currentCommand_ < 0 || currentCommand_ >= CommandCount()) return nullptr;
    return &commands_[static_cast<size_t>(currentCommand_)];
}

bool TKVXLexer::LexerNextCommand() {
    if (currentCommand_ < CommandCount()) ++currentCommand_;
    return currentCommand_ < CommandCount();
}

namespace {

bool CopyToken(const TSQLCommand* command, int32_t index, TToken& token) {
    if (!command || index < 0 || index >= command->Count()) {
        token.Kind = tktNone;
        return false;
    }
    token = command->Tokens[static_cast<size_t>(index)];
    return true;
}

} // namespace

bool TKVXLexer::LexerCurrentToken(TToken& token) const {
    const TSQLCommand* c = Current();
    return CopyToken(c, c ? c->Current : 0, token);
}

bool TKVXLexer::LexerPeekToken(TToken& token) const {
    const TSQLCommand* c = Current();
    return CopyToken(c, c ? c->Current + 1 : 0, token);
}

bool TKVXLexer::LexerNextToken(TToken& token) {
    const bool found = LexerPeekToken(token);
    // The cursor never runs more than one past the end, so that it cannot grow without bound.
    if (TSQLCommand* c = Current(); c && c->Current < c->Count()) ++c->Current;
    return found;
}

int32_t TKVXLexer::LexerTokenIndex() const {
    const TSQLCommand* c = Current();
    return c ? c->Current : 0;
}

bool TKVXLexer::LexerSetTokenIndex(int32_t index) {
    TSQLCommand* c = Current();
    if (!c) return false;
    c->Current = index < 0 ? c->Count() : std::min(index, c->Count());
    return index >= 0 && index < c->Count();
}

bool TKVXLexer::LexerSeekToken(int32_t index, TToken& token) {
    LexerSetTokenIndex(index);
    return LexerCurrentToken(token);
}

void TKVXLexer::EnterNesting(int32_t levels, int32_t line, int32_t column) {
    if (nesting_ + levels > kKVXMaxNesting)
        RaiseKVX(kKVXErrNestingTooDeep, "Statement nested too deeply: more than %d levels at line %d, column %d",
                 {kKVXMaxNesting, line, column});
    nesting_ += levels;
    if (nesting_ > peak_) peak_ = nesting_;
}

void TKVXLexer::LexerAddCommand() {
    boundValues_.clear();
    commands_.emplace_back();
    currentCommand_ = CommandCount() - 1;
}

void TKVXLexer::LexerAddToken(const TToken& token) {
    if (currentCommand_ < 0 || currentCommand_ >= CommandCount()) LexerAddCommand();
    TSQLCommand& c = commands_[static_cast<size_t>(currentCommand_)];
    boundValues_.clear();
    c.Tokens.push_back(token);
    c.Current = c.Count() - 1;
}

bool TokenIsKeyword(const TToken& token, KVXKeywordCode code) {
    return token.Kind == tktReservedWord && (token.Code == code || code == kwNone);
}
