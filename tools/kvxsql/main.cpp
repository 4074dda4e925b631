// kvxsql: the developer's SQL shell over the query component.
//
//   kvxsql FILE [-e SQL] [-p NAME=VALUE]... [--password P]
//
// Opens the database file FILE (creating an empty database when it does not exist), runs the
// SQL script given with -e, or read from standard input without -e, and prints the rows of the
// last statement that yields rows: a line of column names, then one line per row, fields
// separated by one tab, NULL written "<null>", text in UTF-8, numbers as the shortest text that
// reads back to the same value. Statements without rows print nothing. -p binds a parameter to
// a text value, as often as needed: a NAME binds ":NAME", a number N the script's N-th "?".
// An encrypted file opens with --password P, or with the password in KVX_PASSWORD.
//
// The engine holds text in code page 874: the script, the parameter names and values and the
// password are converted from UTF-8 on the way in and every printed text back to UTF-8 on the
// way out; a character the code page lacks is refused, never replaced. The file name is used as
// given.
//
// Each statement of the script runs as a query of its own on one database connection, so that
// a transaction opened by one statement covers the next ones, a LASTAUTOINC reads what the
// statements before it inserted, and the rows printed are those of the last statement that had
// rows even when statements without rows follow it. Nothing runs unless every statement parses:
// each is parsed by the engine's own statement classes before the first one runs. A statement
// holds only its own text (KvxsqlScript.h); the line and column in an engine message are moved
// to those of the script.
//
// Exit status: 0 when every statement ran; 1 when one failed (the engine's full message on
// standard error; statements before it keep their effects) or the input could not be read,
// converted or opened; 2 for a usage error.
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/components/session/KVXSession.h"
#include "engine/sql/text/KVXLexer.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXRuntime.h"
#include "engine/storage/file/KVXDiskEngine.h"
#include "platform/fw/Fields.h"
#include "platform/fw/SysUtils.h"
#include "platform/os/Cp874.h"
#include "tools/kvxsql/KvxsqlScript.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
// "Invalid file format. Found signature: ..." of a file that is not a database.
constexpr int32_t kKVXErrInvalidFileFormat = 10470;

const char* const kUsage =
    "usage: kvxsql FILE [-e SQL] [-p NAME=VALUE]... [--password P]\n"
    "Runs an SQL script on the database file FILE (an empty database is created when FILE does\n"
    "not exist) and prints the rows of its last statement that yields rows, tab-separated.\n"
    "  -e SQL          the script (else it is read from standard input)\n"
    "  -p NAME=VALUE   binds the parameter :NAME to the text VALUE (repeatable)\n"
    "  -p N=VALUE      binds the script's N-th ? (counted from 1) to the text VALUE\n"
    "  --password P    the password of an encrypted FILE; without it the password is taken\n"
    "                  from the environment variable KVX_PASSWORD, which keeps it out of\n"
    "                  process lists\n";

struct UsageError {
    std::string message;
};

// A failure that is not the engine's: printed after "kvxsql: ".
struct Failure {
    std::string message;
};

// An engine message placed in the script or reworded here: printed as it is.
struct Shown {
    std::string message;
};

struct Options {
    std::string file;
    std::optional<std::string> script;
    std::vector<std::pair<std::string, std::string>> params;
    std::optional<std::string> password;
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
        } else if (a == "--password") {
            if (o.password) throw UsageError{"--password given twice"};
            o.password = value("--password");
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

// The password given: --password, else KVX_PASSWORD; empty when none.
std::string GivenPassword(const Options& o) {
    if (o.password) return *o.password;
    const char* env = std::getenv("KVX_PASSWORD");
    return env ? env : "";
}

// The engine's "not a database" message with the bytes the file begins with written in hex, so
// that a binary signature neither garbles the terminal nor stops the line at its first zero byte.
std::string NotADatabase(const std::string& file, int32_t nativeError) {
    std::ifstream in(file, std::ios::binary);
    char bytes[sizeof TKVXMainHeader::kSignature - 1] = {};
    in.read(bytes, sizeof bytes);
    const auto got = static_cast<size_t>(in.gcount());
    std::string found;
    static const char* const kHex = "0123456789ABCDEF";
    for (size_t i = 0; i < got; ++i) {
        if (i) found += ' ';
        found += kHex[static_cast<uint8_t>(bytes[i]) >> 4];
        found += kHex[static_cast<uint8_t>(bytes[i]) & 15];
    }
    if (got == 0) found = "none (the file is empty)";
    else if (got < sizeof bytes) found += " (the whole file, " + std::to_string(got) + " bytes)";
    else found += " (hex)";
    return EKVXException(nativeError, "Database file '" + file + "': Invalid file format. Found signature: " + found +
                                          ", expected: '" + TKVXMainHeader::kSignature + "'")
        .what();
}

// Opens the file, or says in words a person can act on why it cannot be opened.
void OpenDatabase(TKVXDatabase& database, const std::string& file, const std::string& password) {
    try {
        database.Open();
    } catch (const EKVXException& e) {
        if (e.NativeError == kKVXErrWrongPassword && password.empty())
            throw Failure{file + " is encrypted and no password was given: give it with --password P or in "
                                 "the environment variable KVX_PASSWORD"};
        if (e.NativeError == kKVXErrInvalidFileFormat) throw Shown{NotADatabase(file, e.NativeError)};
        throw;
    }
}

// Runs the body for a statement; an error it raises is shown with its place in the script.
template <class Body>
void ForStatement(const TKvxsqlStatement& statement, Body body) {
    try {
        body();
    } catch (const std::exception& e) {
        throw Shown{KvxsqlPlaceInScript(e.what(), statement)};
    }
}

int Run(const Options& o) {
    const std::string script = ToEngine(o.script ? *o.script : ReadAll(std::cin), "the script");
    // A name given again takes the later value.
    std::vector<TKvxsqlParameter> params;
    for (const auto& [name, value] : o.params) {
        TKvxsqlParameter p{ToEngine(name, "a parameter name"), ToEngine(value, "a parameter value")};
        const auto same = std::find_if(params.begin(), params.end(), [&](const TKvxsqlParameter& q) {
            return p.Positional() ? q.Positional() && std::stoll(q.Name) == std::stoll(p.Name)
                                  : !q.Positional() && fw::SameText(q.Name, p.Name);
        });
        if (same != params.end()) same->Value = p.Value;
        else params.push_back(std::move(p));
    }
    const std::string password = ToEngine(GivenPassword(o), "the password");

    // Nothing runs unless every statement parses.
    const std::vector<TKvxsqlStatement> statements = KvxsqlSplitScript(script, params);
    for (const TKvxsqlStatement& statement : statements)
        ForStatement(statement, [&] { KvxsqlParseStatement(statement, KvxsqlStatementParameters(statement, params)); });

    TKVXComponentsRuntime components;
    TKVXDatabase database(nullptr);
    database.SetDatabaseName(kDatabaseName);
    database.SetDatabaseFileName(o.file);
    database.SilentMode = true;
    database.Password = password;
    struct stat st {};
    if (::stat(o.file.c_str(), &st) != 0) {
        if (!password.empty())
            throw Failure{o.file + " does not exist, and kvxsql makes only files without a password "
                                   "(kvxctl create FILE --cipher ID --password P makes an encrypted one)"};
        database.CreateDatabase();
    }
    OpenDatabase(database, o.file, password);

    std::string shown;
    for (const TKvxsqlStatement& statement : statements) {
        ForStatement(statement, [&] {
            TKVXQuery query(nullptr);
            query.SetDatabaseName(kDatabaseName);
            // The statement's values are given in the engine's order: its "?" markers first.
            query.ParamCheck = false;
            query.SetSQLText(statement.Text);
            for (const TKvxsqlParameter& v : KvxsqlStatementParameters(statement, params))
                query.Params().CreateParam(fw::ftString, v.Name, fw::ptInput)->SetAsString(v.Value);
            if (statement.YieldsRows) {
                query.Open();
                shown = Rows(query);
                query.Close();
            } else {
                query.ExecSQL();
            }
        });
    }
    std::fwrite(shown.data(), 1, shown.size(), stdout);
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
    } catch (const Shown& s) {
        std::fprintf(stderr, "%s\n", os::Cp874ToUtf8(s.message).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", os::Cp874ToUtf8(e.what()).c_str());
    }
    return kExitFailed;
}
