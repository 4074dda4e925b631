#pragma once
// The script side of kvxsql: a script cut into its statements, the parameter values each
// statement takes, a statement parsed without running it, and engine messages placed back in
// the script.
//
// Invariants:
// - A statement holds only its own text (from its first token to the first token of the next
//   statement), never the script before it, so time and memory grow with the script's length
//   and not with its square. Where its text begins in the script is kept beside it instead, and
//   a message about the statement is moved there.
// - The "?" markers are numbered over the whole script, from 1, as one query over the whole
//   text numbers them; `-p N=VALUE` binds the N-th. A statement hands its own markers' values to
//   the engine in its own order, followed by every named value.
// - Cutting the script scans it once with the engine's own lexer (quotes, comments and
//   parameters as the engine reads them) and walks it once more to find where tokens begin.
#include "engine/sql/text/KVXLexer.h"

#include <cstdint>
#include <string>
#include <vector>

// A value given on the command line: a name of digits only binds that "?" marker (by its
// number in the script), any other name the marker ":NAME".
struct TKvxsqlParameter {
    std::string Name;
    std::string Value;
    bool Positional() const;
};

struct TKvxsqlStatement {
    // The statement's own text.
    std::string Text;
    // Where Text begins in the script (1-based; lines counted at LF, columns at every byte but
    // CR, as the engine's lexer counts them).
    int32_t Line = 1;
    int32_t Column = 1;
    // SELECT or "(": the statement opens as a result set.
    bool YieldsRows = false;
    // The script-wide numbers of the statement's "?" markers, in the statement's order.
    std::vector<int32_t> Markers;
};

// The statements of a script. The engine's scanning errors are raised with their places in the
// whole script; a ":NAME" or "?" marker without a value raises "Value for parameter '%s' not
// found" (30358), a "?" named "Param" with its number in the script.
std::vector<TKvxsqlStatement> KvxsqlSplitScript(const std::string& script,
                                                const std::vector<TKvxsqlParameter>& parameters);

// The values a statement's text takes, in the engine's order: its "?" markers' values first
// (the engine takes the n-th "?" of a text from position n - 1), then every named value.
std::vector<TKvxsqlParameter> KvxsqlStatementParameters(const TKvxsqlStatement& statement,
                                                        const std::vector<TKvxsqlParameter>& parameters);

// Parses the statement with the engine's own statement classes without running it; raises the
// engine's error when it does not parse. A LASTAUTOINC reads its table while it is parsed; the
// table may be made by an earlier statement of the script, so such a statement is checked up
// to the LASTAUTOINC here and whole when it runs.
void KvxsqlParseStatement(const TKvxsqlStatement& statement, const std::vector<TKvxsqlParameter>& values);

// An engine message about the statement with its place ("line L, column C") moved from the
// statement's own text to the script. Only the last place is moved: a place is the message's
// last part, after any text the message quotes.
std::string KvxsqlPlaceInScript(const std::string& message, const TKvxsqlStatement& statement);
