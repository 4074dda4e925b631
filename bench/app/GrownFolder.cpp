// The application benchmarks' shared parts: options, the grown folder, the program state on it.
#include "bench/app/GrownFolder.h"

#include "app/data/QuorSchema.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/Fields.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace bench {

namespace {

std::string g_program = "bench";

// The rows a layout walks stop after the first page's worth, so that preparing it paginates its
// first page only.
class FirstRows : public report::IDataSet {
public:
    // Holds the wrapped data set by reference, so that set must outlive this object. Rows and
    // fields come straight from it, and the wrapper adds a count of its own.
    FirstRows(report::IDataSet& inner, int rows) : inner_(inner), rows_(rows) {}
    void First() override {
        // The count restarts with the inner set, so a layout that walks its rows more than once
        // gets the same limit on each pass.
        inner_.First();
        n_ = 0;
    }
    void Next() override {
        inner_.Next();
        ++n_;
    }
    // With rows = 3 the end is reported after the third Next, even though the inner set may hold
    // more. A shorter inner set ends the walk by itself.
    bool Eof() const override { return n_ >= rows_ || inner_.Eof(); }
    QStringList FieldNames() const override { return inner_.FieldNames(); }
    report::FieldValue Field(const QString& name) const override { return inner_.Field(name); }
    void Finished() noexcept override { inner_.Finished(); }

private:
    report::IDataSet& inner_;
    int rows_;
    int n_ = 0;
};

} // namespace

double Ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Takes the times by value, so sorting leaves the caller's order alone. Five values give the third
// smallest. An even number gives the upper of the two middle ones, not their mean.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void Die(const std::string& what, const std::vector<std::string>& shown) {
    std::fprintf(stderr, "%s: %s\n", g_program.c_str(), what.c_str());
    for (const std::string& s : shown) std::fprintf(stderr, "  shown: %s\n", s.c_str());
    std::exit(2);
}

void SetProgramName(const char* program) { g_program = program; }

TBenchArgs::TBenchArgs(const char* program) { SetProgramName(program); }

// Keeps the option's pointer and the address of the caller's variable, so both must live until
// Parse has run. A variable whose option is absent keeps the value it had, which is thus its
// default.
TBenchArgs& TBenchArgs::Int(const char* option, int& value) {
    options_.push_back({option, "N", &value, nullptr});
    return *this;
}

TBenchArgs& TBenchArgs::Text(const char* option, const char* placeholder, std::string& value) {
    options_.push_back({option, placeholder, nullptr, &value});
    return *this;
}

bool TBenchArgs::Parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // Each option needs a value, so an option standing last matches nothing below and ends in
        // the usage line.
        const bool hasValue = i + 1 < argc;
        bool known = false;
        if (hasValue && std::strcmp(argv[i], "--folder") == 0) {
            Folder = argv[++i];
            known = true;
        } else if (hasValue && std::strcmp(argv[i], "--docs") == 0) {
            // atoi gives 0 for text that is not a number, so "--docs abc" and "--docs -5" both run
            // with 1.
            Docs = std::max(1, std::atoi(argv[++i]));
            known = true;
        } else {
            for (const Option& o : options_)
                if (hasValue && std::strcmp(argv[i], o.Name) == 0) {
                    // Int fills Number and Text fills Text, leaving the other null, so this test
                    // tells the two kinds apart.
                    if (o.Number)
                        *o.Number = std::max(1, std::atoi(argv[++i]));
                    else
                        *o.Text = argv[++i];
                    known = true;
                    break;
                }
        }
        if (!known) {
            std::string usage = "usage: " + g_program + " [--folder DIR] [--docs N]";
            for (const Option& o : options_) usage += std::string(" [") + o.Name + " " + o.Placeholder + "]";
            std::fprintf(stderr, "%s\n", usage.c_str());
            return false;
        }
    }
    return true;
}

TGrownFolder::TGrownFolder(const TBenchArgs& args, const char* defaultName, bool keepDefault)
    : path_(args.Folder), remove_(false) {
    if (path_.empty()) {
        path_ = (std::filesystem::temp_directory_path() / defaultName).string();
        // The default folder's name is fixed, so with keepDefault the next run finds the same
        // folder and GrowWith has nothing to do.
        remove_ = !keepDefault;
    }
}

TGrownFolder::~TGrownFolder() {
    if (remove_) {
        // The overload with an error code does not throw on a failed delete, and an exception
        // leaving a destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

std::string TGrownFolder::DatabaseFile() const { return path_ + "/" + quordata::kDatabaseFileName; }

bool TGrownFolder::HasDatabase() const { return std::filesystem::exists(DatabaseFile()); }

void TGrownFolder::GrowWith(const std::string& announce, const std::string& command, const std::string& failure) const {
    // Just the file's presence counts. A folder kept from an earlier run is used at the size it
    // has, whatever --docs says now.
    if (HasDatabase()) return;
    std::printf("%s\n", announce.c_str());
    // Growing can take long, so the announcement is pushed out before the command starts.
    std::fflush(stdout);
    if (std::system((command + " >/dev/null").c_str()) != 0) Die(failure);
}

void TGrownFolder::GrowWithAppsql(int docs) const {
    // The quotes keep a program path or a folder with spaces in one piece when the shell splits
    // the command.
    GrowWith("Growing the folder with the appsql benchmark (" + std::to_string(docs) + " documents)...",
             std::string("\"") + BENCH_APPSQL_PATH + "\" --docs " + std::to_string(docs) + " --keep \"" + path_ + "\"",
             "the appsql benchmark could not grow the folder");
}

TBenchProgram::TBenchProgram(const std::string& folder) {
    State.SetDataFolder(QString::fromStdString(folder + "/"));
    State.DbMaxConnections = 10;
    State.DbMultiUser = true;
}

int64_t Count(TKVXDatabase& db, const std::string& sql) {
    TKVXQuery q;
    q.SetDatabaseName(db.DatabaseName());
    q.SetSQLText(sql);
    q.Open();
    // Reads the row without a test for an empty result, so the statement must yield one, as
    // "select count(*)" does.
    return q.Fields()[0]->AsInteger();
}

std::string One(TKVXDatabase& db, const std::string& sql) {
    TKVXQuery q;
    q.SetDatabaseName(db.DatabaseName());
    q.SetSQLText(sql);
    q.Open();
    return q.IsEmpty() ? std::string() : q.Fields()[0]->AsString();
}

double FirstPage(report::Report& layout, int rows) {
    report::IDataSet* all = layout.dataSet;
    // The wrapper lives on this stack frame, so the layout's own data set has to be put back
    // before returning. The clock covers Prepare alone.
    FirstRows first(*all, rows);
    layout.dataSet = &first;
    const auto start = Clock::now();
    layout.Prepare();
    const double ms = Ms(start);
    layout.dataSet = all;
    return ms;
}

} // namespace bench
