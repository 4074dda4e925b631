// The script side of kvxsql: cutting, parameter values, parsing without running, and messages
// placed in the script. See KvxsqlScript.h.
#include "tools/kvxsql/KvxsqlScript.h"

#include "engine/sql/expr/KVXExpression.h"
#include "engine/sql/statements/KVXSQLProcessor.h"
#include "engine/storage/base/KVXExcept.h"
#include "platform/fw/SysUtils.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace {

// The number a positional name gives ("3", "03"); 0 for any other name.
int32_t MarkerNumber(const std::string& name) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    int32_t n = 0;
    const auto result = std::from_chars(name.data(), name.data() + name.size(), n);
    return result.ec == std::errc() ? n : 0;
}

// Byte offsets of places given as the lexer's lines and columns, asked in increasing order: one
// walk over the script serves them all.
class PlaceFinder {
public:
    explicit PlaceFinder(const std::string& script) : script_(script) {}

    size_t Find(int32_t line, int32_t column) {
        while (at_ < script_.size() && !(line_ == line && column_ == column && script_[at_] != '\r')) {
            if (script_[at_] == '\n') {
                ++line_;
                column_ = 1;
            } else if (script_[at_] != '\r') {
                ++column_;
            }
            ++at_;
        }
        return at_;
    }

private:
    const std::string& script_;
    size_t at_ = 0;
    int32_t line_ = 1;
    int32_t column_ = 1;
};

// Parsing without running: the engine's statements, parsed by the engine's own classes, run as
// nothing.
class TParsedOnly : public TKVXSQLCommand {
public:
    TParsedOnly(TKVXLexer& lexer, std::unique_ptr<TKVXSQLCommand> parsed)
        : TKVXSQLCommand(lexer, nullptr), parsed_(std::move(parsed)) {}
    void Parse() override {}
    void Execute(TKVXQueryContext*, bool, bool, bool&, TKVXAO*, bool) override {}

private:
    std::unique_ptr<TKVXSQLCommand> parsed_;
};

template <size_t Kind>
std::unique_ptr<TKVXSQLCommand> ParseOnly(TKVXLexer& lexer, TKVXQueryContext* query) {
    auto parsed = KVXEngineStatements().Makers[Kind](lexer, query);
    return std::make_unique<TParsedOnly>(lexer, std::move(parsed));
}

template <size_t... Kinds>
TKVXStatementTable ParseOnlyTable(std::index_sequence<Kinds...>) {
    TKVXStatementTable table;
    ((table.Makers[Kinds] = KVXEngineStatements().Makers[Kinds] ? &ParseOnly<Kinds> : nullptr), ...);
    return table;
}

// Reads "<digits>" at `at`; the position after them, or npos when there are none.
size_t ReadNumber(const std::string& text, size_t at, int32_t& value) {
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == at) return std::string::npos;
    if (std::from_chars(text.data() + at, text.data() + end, value).ec != std::errc()) return std::string::npos;
    return end;
}

} // namespace

bool TKvxsqlParameter::Positional() const { return MarkerNumber(Name) > 0; }

std::vector<TKvxsqlStatement> KvxsqlSplitScript(const std::string& script,
                                                const std::vector<TKvxsqlParameter>& parameters) {
    // The lexer binds the n-th "?" to position n - 1 whatever its name, and a ":NAME" to the
    // first value of that name. Positions 1 .. the number of "?" characters in the script (as
    // many as there can be markers) hold the positional values, the named values follow; a
    // position without a value holds a stand-in that no marker can name, refused below.
    const auto questionMarks = static_cast<int32_t>(std::count(script.begin(), script.end(), '?'));
    TKVXSQLParams values;
    std::vector<bool> given(static_cast<size_t>(questionMarks) + 1, false);
    for (int32_t n = 1; n <= questionMarks; ++n) values.Add().Name = std::string(1, '\0');
    for (const TKvxsqlParameter& p : parameters) {
        const int32_t n = MarkerNumber(p.Name);
        if (n < 1 || n > questionMarks) continue;
        TKVXSQLParam& value = values.Items(n - 1);
        value.Name = p.Name;
        value.VariantFromString(p.Value);
        given[static_cast<size_t>(n)] = true;
    }
    for (const TKvxsqlParameter& p : parameters) {
        if (p.Positional()) continue;
        TKVXSQLParam& value = values.Add();
        value.Name = p.Name;
        value.VariantFromString(p.Value);
    }

    const TKVXLexer lexer(script, &values);
    PlaceFinder places(script);
    std::vector<TKvxsqlStatement> statements;
    std::vector<size_t> starts;
    statements.reserve(static_cast<size_t>(lexer.CommandCount()));
    starts.reserve(static_cast<size_t>(lexer.CommandCount()));
    int32_t marker = 0;
    for (int32_t c = 0; c < lexer.CommandCount(); ++c) {
        const std::vector<TToken>& tokens = lexer.Commands(c).Tokens;
        const TToken& first = tokens.front();
        TKvxsqlStatement s;
        s.Line = first.Line;
        s.Column = first.Column;
        s.YieldsRows = first.Kind == tktLeftParenthesis || TokenIsKeyword(first, kwSELECT);
        starts.push_back(places.Find(first.Line, first.Column));
        for (const TToken& token : tokens) {
            if (token.Kind != tktParameter) continue;
            const size_t at = places.Find(token.Line, token.Column);
            if (at >= script.size() || script[at] != '?') continue;
            ++marker;
            if (!given[static_cast<size_t>(marker)])
                RaiseKVX(kKVXErrParameterNotFound, "Value for parameter '%s' not found", {token.Text});
            s.Markers.push_back(marker);
        }
        statements.push_back(std::move(s));
    }
    for (size_t k = 0; k < statements.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : script.size();
        statements[k].Text.assign(script, starts[k], end - starts[k]);
    }
    return statements;
}

std::vector<TKvxsqlParameter> KvxsqlStatementParameters(const TKvxsqlStatement& statement,
                                                        const std::vector<TKvxsqlParameter>& parameters) {
    std::vector<TKvxsqlParameter> out;
    for (const int32_t n : statement.Markers) {
        // The last value given for the number (KvxsqlSplitScript made sure there is one).
        for (auto p = parameters.rbegin(); p != parameters.rend(); ++p)
            if (MarkerNumber(p->Name) == n) {
                out.push_back(*p);
                break;
            }
    }
    for (const TKvxsqlParameter& p : parameters)
        if (!p.Positional()) out.push_back(p);
    return out;
}

void KvxsqlParseStatement(const TKvxsqlStatement& statement, const std::vector<TKvxsqlParameter>& values) {
    static const TKVXStatementTable table = ParseOnlyTable(std::make_index_sequence<kKVXStatementKindCount>());
    TKVXSQLProcessor processor(nullptr, table);
    processor.SetSQL(statement.Text);
    for (const TKvxsqlParameter& v : values) {
        TKVXSQLParam& p = processor.Params().Add();
        p.Name = v.Name;
        p.VariantFromString(v.Value);
    }
    try {
        processor.Execute();
    } catch (const EKVXException& e) {
        // Parsing here has no connection to open the table of a LASTAUTOINC with.
        if (e.NativeError != kKVXErrNoTableForLastAutoinc) throw;
    }
}

std::string KvxsqlPlaceInScript(const std::string& message, const TKvxsqlStatement& statement) {
    static const std::string kLine = "line ", kColumn = ", column ";
    for (size_t at = message.rfind(kLine); at != std::string::npos;
         at = at == 0 ? std::string::npos : message.rfind(kLine, at - 1)) {
        int32_t line = 0, column = 0;
        const size_t afterLine = ReadNumber(message, at + kLine.size(), line);
        if (afterLine == std::string::npos || message.compare(afterLine, kColumn.size(), kColumn) != 0) continue;
        const size_t afterColumn = ReadNumber(message, afterLine + kColumn.size(), column);
        if (afterColumn == std::string::npos) continue;
        const int32_t scriptLine = statement.Line + line - 1;
        const int32_t scriptColumn = line == 1 ? statement.Column + column - 1 : column;
        return message.substr(0, at) + kLine + std::to_string(scriptLine) + kColumn + std::to_string(scriptColumn) +
               message.substr(afterColumn);
    }
    return message;
}
