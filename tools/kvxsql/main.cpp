// kvxsql: the developer's SQL shell over the query component.
//
//   kvxsql FILE [-e SQL] [-p NAME=VALUE]...
//
// Opens the database file FILE (creating an empty database when it does not exist), runs the
// SQL script given with -e, or read from standard input without -e, and prints the rows of the
// last statement that yields rows: a line of column names, then one line per row, fields
// separated by one tab, NULL written "<null>", text in UTF-8, numbers as the shortest text that
// reads back to the same value. Statements without rows print nothing. -p binds a named
// parameter (":NAME" in the script) to a text value, as often as needed.
//
// The engine holds text in code page 874: the script, the parameter values and the file name
// are converted from UTF-8 on the way in and every printed text back to UTF-8 on the way out; a
// character the code page lacks is refused, never replaced.
//
// Each statement of the script runs as a query of its own on one database connection, so that
// a transaction opened by one statement covers the next ones, and the rows printed are those
// of the last statement that had rows even when statements without rows follow it. As in one
// query, nothing runs unless the whole script parses: it is parsed once by the engine's own
// statement classes before the first statement runs. Each statement's text keeps its place in
// the script (what precedes it is blanked, line breaks kept), so the line and column in an
// engine message are those of the script.
//
// Exit status: 0 when every statement ran; 1 when one failed (the engine's full message on
// standard error; statements before it keep their effects) or the input could not be read or
// converted; 2 for a usage error.
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/components/session/KVXSession.h"
#include "engine/sql/text/KVXLexer.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXRuntime.h"
#include "platform/fw/Fields.h"
#include "platform/os/Cp874.h"

#include <sys/stat.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kExitOk = 0, kExitFailed = 1, kExitUsage = 2;
constexpr const char* kDatabaseName = "kvxsql";

const char* const kUsage =
    "usage: kvxsql FILE [-e SQL] [-p NAME=VALUE]...\n"
    "Runs an SQL script on the database file FILE (an empty database is created when FILE does\n"
    "not exist) and prints the rows of its last statement that yields rows, tab-separated.\n"
    "  -e SQL          the script (else it is read from standard input)\n"
    "  -p NAME=VALUE   binds the parameter :NAME to the text VALUE (repeatable)\n";

struct UsageError {
    std::string message;
};

// A failure that is not the engine's: its message is printed as it is.
struct Failure {
    std::string message;
};

struct Options {
    std::string file;
    std::optional<std::string> script;
    std::vector<std::pair<std::string, std::string>> params;
    bool help = false;
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* name) -> std::string {
            if (i + 1 >= argc) throw UsageError{std::string(name) + " needs a value"};
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "-e") {
            if (o.script) throw UsageError{"-e given twice"};
            o.script = value("-e");
        } else if (a == "-p") {
            const std::string binding = value("-p");
            const size_t eq = binding.find('=');
            if (eq == std::string::npos || eq == 0) throw UsageError{"-p needs NAME=VALUE, got '" + binding + "'"};
            o.params.emplace_back(binding.substr(0, eq), binding.substr(eq + 1));
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError{"unknown option '" + a + "'"};
        } else if (o.file.empty()) {
            o.file = a;
        } else {
            throw UsageError{"more than one FILE given"};
        }
    }
    if (!o.help && o.file.empty()) throw UsageError{"no FILE given"};
    return o;
}

std::string ToEngine(const std::string& utf8, const char* what) {
    bool lossless = true;
    std::string text = os::Utf8ToCp874(utf8, &lossless);
    if (!lossless) throw Failure{std::string(what) + " has characters outside the Thai code page 874"};
    return text;
}

// The script cut into its statements, each with everything before it blanked (line breaks
// kept), so that the engine reports positions within the whole script. The lexer decides where
// statements begin; `params` lets it resolve the parameter markers it meets.
struct Statement {
    std::string text;
    bool yieldsRows = false;
};

std::vector<Statement> SplitScript(const std::string& script, const TKVXSQLParams& params) {
    TKVXLexer lexer(script, &params);
    // Byte offsets of the first token of each statement, found from the lexer's line and column
    // (lines counted at LF, columns at every byte but CR, as the lexer counts them).
    std::vector<size_t> starts;
    std::vector<bool> rows;
    for (int32_t c = 0; c < lexer.CommandCount(); ++c) {
        const TToken& first = lexer.Commands(c).Tokens.front();
        int32_t line = 1, column = 1;
        size_t at = 0;
        while (at < script.size() && !(line == first.Line && column == first.Column && script[at] != '\r')) {
            if (script[at] == '\n') {
                ++line;
                column = 1;
            } else if (script[at] != '\r') {
                ++column;
            }
            ++at;
        }
        starts.push_back(at);
        rows.push_back(first.Kind == tktLeftParenthesis || TokenIsKeyword(first, kwSELECT));
    }
    std::vector<Statement> statements;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : script.size();
        Statement s;
        s.text.reserve(end);
        for (size_t i = 0; i < starts[k]; ++i)
            s.text += (script[i] == '\n' || script[i] == '\r') ? script[i] : ' ';
        s.text.append(script, starts[k], end - starts[k]);
        s.yieldsRows = rows[k];
        statements.push_back(std::move(s));
    }
    return statements;
}

// Parsing without running: a statement table whose statements are the engine's, parsed by the
// engine's own classes, but run as nothing.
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

// Raises the engine's error for the first statement of the script that does not parse.
void ParseScript(const std::string& script, const TKVXSQLParams& params) {
    static const TKVXStatementTable table = ParseOnlyTable(std::make_index_sequence<kKVXStatementKindCount>());
    TKVXSQLProcessor processor(nullptr, table);
    processor.SetSQL(script);
    for (int32_t i = 0; i < params.Count(); ++i) {
        TKVXSQLParam& p = processor.Params().Add();
        p.Assign(params.Items(i), true);
        p.Name = params.Items(i).Name;
    }
    processor.Execute();
}

// The shortest decimal text that reads back to the same double.
std::string ShortestNumber(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string FieldText(fw::TField& field) {
    if (field.IsNull()) return "<null>";
    switch (field.DataType()) {
    case fw::ftFloat:
    case fw::ftCurrency:
    case fw::ftBCD:
    case fw::ftFMTBcd: return ShortestNumber(field.AsFloat());
    default: return os::Cp874ToUtf8(field.AsString());
    }
}

// The rows of an open query as the shell prints them.
std::string Rows(TKVXQuery& query) {
    std::string out;
    for (int i = 0; i < query.FieldCount(); ++i) {
        if (i) out += '\t';
        out += os::Cp874ToUtf8(query.Fields()[i]->FieldName());
    }
    out += '\n';
    for (query.First(); !query.Eof(); query.Next()) {
        for (int i = 0; i < query.FieldCount(); ++i) {
            if (i) out += '\t';
            out += FieldText(*query.Fields()[i]);
        }
        out += '\n';
    }
    return out;
}

std::string ReadAll(std::istream& in) {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw Failure{"cannot read the script from standard input"};
    return text;
}

int Run(const Options& o) {
    const std::string script = ToEngine(o.script ? *o.script : ReadAll(std::cin), "the script");
    TKVXSQLParams lexerParams;
    std::vector<std::pair<std::string, std::string>> params;
    for (const auto& [name, value] : o.params) {
        params.emplace_back(ToEngine(name, "a parameter name"), ToEngine(value, "a parameter value"));
        TKVXSQLParam& p = lexerParams.Add();
        p.Name = params.back().first;
        p.VariantFromString(params.back().second);
    }

    TKVXComponentsRuntime components;
    TKVXDatabase database(nullptr);
    database.SetDatabaseName(kDatabaseName);
    database.SetDatabaseFileName(o.file);
    database.SilentMode = true;
    struct stat st {};
    if (::stat(o.file.c_str(), &st) != 0) database.CreateDatabase();
    database.Open();

    const std::vector<Statement> statements = SplitScript(script, lexerParams);
    ParseScript(script, lexerParams);
    std::string shown;
    for (const Statement& statement : statements) {
        TKVXQuery query(nullptr);
        query.SetDatabaseName(kDatabaseName);
        query.SetSQLText(statement.text);
        for (const auto& [name, value] : params)
            if (fw::TParam* p = query.Params().FindParam(name)) p->SetAsString(value);
        if (statement.yieldsRows) {
            query.Open();
            shown = Rows(query);
            query.Close();
        } else {
            query.ExecSQL();
        }
    }
    std::fputs(shown.c_str(), stdout);
    return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    try {
        o = Parse(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "kvxsql: %s\n%s", e.message.c_str(), kUsage);
        return kExitUsage;
    }
    if (o.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    TKVXRuntime runtime;
    try {
        return Run(o);
    } catch (const Failure& f) {
        std::fprintf(stderr, "kvxsql: %s\n", f.message.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", os::Cp874ToUtf8(e.what()).c_str());
    }
    return kExitFailed;
}
