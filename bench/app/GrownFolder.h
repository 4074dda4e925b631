// What the application benchmarks share: the clock, the options every one of them takes, the
// grown data folder (made once by a growing program and kept), the program state on it, and a
// layout prepared to its first page only.
//
// A benchmark names itself once (TBenchArgs), so that its messages and its usage line carry its
// name. A folder given with --folder is kept; without it the benchmark uses its own folder under
// the temporary directory, which TGrownFolder removes at the end unless asked to keep it.
#pragma once

#include "app/shell/myVar.h"
#include "engine/components/session/KVXSession.h"
#include "engine/storage/base/KVXRuntime.h"
#include "platform/report/Report.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class TKVXDatabase;

namespace bench {

using Clock = std::chrono::steady_clock;
// Milliseconds since `start`.
double Ms(Clock::time_point start);
// The middle value (0 for none).
double Median(std::vector<double> v);

// The name the messages below begin with (TBenchArgs sets it).
void SetProgramName(const char* program);

// Prints "<program>: <what>" (then each of `shown`, the messages a screen showed before) and ends
// the program with status 2.
[[noreturn]] void Die(const std::string& what, const std::vector<std::string>& shown = {});

// The options: --folder DIR and --docs N, then the benchmark's own, each an integer of at least 1
// or a text, in the order the usage line shows them.
class TBenchArgs {
public:
    explicit TBenchArgs(const char* program);
    TBenchArgs& Int(const char* option, int& value);
    TBenchArgs& Text(const char* option, const char* placeholder, std::string& value);
    // False (after printing the usage line) for an unknown option or one without its value.
    bool Parse(int argc, char** argv);

    std::string Folder;
    int Docs = 100000;

private:
    struct Option {
        const char* Name;
        const char* Placeholder;
        int* Number;
        std::string* Text;
    };
    std::vector<Option> options_;
};

// The folder the benchmark runs on. Without --folder it is `defaultName` under the temporary
// directory, removed when this goes out of scope unless `keepDefault`.
class TGrownFolder {
public:
    TGrownFolder(const TBenchArgs& args, const char* defaultName, bool keepDefault = false);
    ~TGrownFolder();
    TGrownFolder(const TGrownFolder&) = delete;
    TGrownFolder& operator=(const TGrownFolder&) = delete;

    const std::string& Path() const { return path_; }
    // The database file of the folder.
    std::string DatabaseFile() const;
    bool HasDatabase() const;
    // When the folder has no database yet: prints `announce`, runs `command` (its output dropped)
    // and stops the program with `failure` when it fails.
    void GrowWith(const std::string& announce, const std::string& command, const std::string& failure) const;
    // Grows it with the appsql benchmark to `docs` sale documents (with the SQLite peer beside).
    void GrowWithAppsql(int docs) const;

private:
    std::string path_;
    bool remove_;
};

// The engine and the program's state on a folder, multi-user with 10 connections, as the program
// runs on a shop's folder.
struct TBenchProgram {
    explicit TBenchProgram(const std::string& folder);
    TKVXRuntime Runtime;
    TKVXComponentsRuntime Components;
    TProgramState State;
};

// The first column of a statement's first row on the database: a count, or a text ("" for no row).
int64_t Count(TKVXDatabase& db, const std::string& sql);
std::string One(TKVXDatabase& db, const std::string& sql);

// Prepares the layout over its first `rows` rows only (what the preview shows first); the
// milliseconds it took. The layout keeps its own rows afterwards.
double FirstPage(report::Report& layout, int rows);

} // namespace bench
