// kvxctl: a developer's tool over the storage engine.
//
//   kvxctl create FILE [--page-size N] [--connections N] [--password P --cipher ID]
//   kvxctl info FILE
//   kvxctl tables FILE
//   kvxctl count FILE TABLE
//   kvxctl check FILE
//   kvxctl fill FILE TABLE N [--blob-bytes M] [--multi-user]
//
// The password may also come from the environment variable KVX_PASSWORD, so that it need not
// appear in process lists. A failure prints the engine's message and exits with 1; a bad
// command line exits with 2; `check` exits with 3 when it finds a problem.
#include "engine/storage/disktable/KVXDiskEngineTableAccess.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXRuntime.h"
#include "tools/kvxctl/KvxDemoTable.h"

#include <cerrno>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

struct Options {
    std::vector<std::string> args;
    int32_t pageSize = 4096;
    int32_t connections = 10;
    std::string password;
    bool havePassword = false;
    int32_t cipher = -1;
    int64_t blobBytes = 0;
    bool multiUser = false;
};

[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr, "kvxctl: %s\n", why);
    std::fprintf(stderr,
                 "usage: kvxctl create FILE [--page-size N] [--connections N] [--password P --cipher ID]\n"
                 "       kvxctl info FILE\n"
                 "       kvxctl tables FILE\n"
                 "       kvxctl count FILE TABLE\n"
                 "       kvxctl check FILE\n"
                 "       kvxctl fill FILE TABLE N [--blob-bytes M] [--multi-user]\n"
                 "The password may be given in the environment variable KVX_PASSWORD instead.\n");
    std::exit(2);
}

int64_t Number(const std::string& text, const char* what, int64_t low, int64_t high) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < low || v > high)
        Usage((std::string("invalid ") + what + ": " + text).c_str());
    return v;
}

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* name) {
            if (i + 1 >= argc) Usage((std::string(name) + " needs a value").c_str());
            return std::string(argv[++i]);
        };
        if (a == "--page-size") {
            o.pageSize = static_cast<int32_t>(Number(value("--page-size"), "page size", 128, 32768));
        } else if (a == "--connections") {
            o.connections = static_cast<int32_t>(Number(value("--connections"), "connection count", 1, 5000));
        } else if (a == "--password") {
            o.password = value("--password");
            o.havePassword = true;
        } else if (a == "--cipher") {
            o.cipher = static_cast<int32_t>(Number(value("--cipher"), "cipher id", 0, 7));
        } else if (a == "--blob-bytes") {
            o.blobBytes = Number(value("--blob-bytes"), "BLOB size", 0, 64 * 1024 * 1024);
        } else if (a == "--multi-user") {
            o.multiUser = true;
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            Usage(("unknown option " + a).c_str());
        } else {
            o.args.push_back(a);
        }
    }
    if (!o.havePassword) {
        if (const char* env = std::getenv("KVX_PASSWORD")) {
            o.password = env;
            o.havePassword = !o.password.empty();
        }
    }
    return o;
}

// A session on the file with the password of the command line or the environment.
struct Session {
    Session(const std::string& file, const Options& o, bool multiUser) : s(file, multiUser, o.connections) {
        if (o.havePassword) {
            s.Password.PasswordText = o.password;
            if (o.cipher >= 0) s.Password.CipherId = static_cast<uint8_t>(o.cipher);
        }
        s.Connect();
    }
    TKVXTableAccessSession s;
};

void Create(const Options& o) {
    if (o.args.size() != 2) Usage("create needs FILE");
    if (o.havePassword && o.cipher < 0) Usage("--password needs --cipher ID");
    TKVXTableAccessSession s(o.args[1], false, o.connections);
    s.PageSize = o.pageSize;
    if (o.havePassword) {
        s.Password.PasswordText = o.password;
        s.Password.CipherId = static_cast<uint8_t>(o.cipher);
    }
    s.CreateDatabase();
}

void Info(const Options& o) {
    if (o.args.size() != 2) Usage("info needs FILE");
    Session session(o.args[1], o, false);
    TKVXDiskDatabaseData& db = *session.s.Db;
    TKVXDiskPageManager& pm = *db.DiskPageManager();
    std::vector<std::string> names;
    db.GetTableNames(names);
    std::printf("page size: %d\n", static_cast<int>(pm.PageSize));
    std::printf("page count: %d\n", static_cast<int>(pm.PageCount()));
    std::printf("connection limit: %d\n", static_cast<int>(db.MaxConnections));
    std::printf("encrypted: %s\n", pm.Encrypted() ? "yes" : "no");
    std::printf("read only: %s\n", db.ReadOnly ? "yes" : "no");
    std::printf("tables: %d\n", static_cast<int>(names.size()));
}

void Tables(const Options& o) {
    if (o.args.size() != 2) Usage("tables needs FILE");
    Session session(o.args[1], o, false);
    std::vector<std::string> names;
    session.s.GetTableNames(names);
    for (const std::string& n : names) std::printf("%s\n", n.c_str());
}

void Count(const Options& o) {
    if (o.args.size() != 3) Usage("count needs FILE TABLE");
    Session session(o.args[1], o, o.multiUser);
    TKVXTableAccessCursor c(session.s, o.args[2]);
    c.OpenTable();
    std::printf("%lld\n", static_cast<long long>(c.GetRecordCount()));
}

int Check(const Options& o) {
    if (o.args.size() != 2) Usage("check needs FILE");
    Session session(o.args[1], o, o.multiUser);
    std::vector<std::string> names;
    session.s.GetTableNames(names);
    std::vector<std::string> problems;
    for (const std::string& n : names) {
        TKVXTableAccessCursor c(session.s, n);
        try {
            c.OpenTable();
            CheckDiskTable(c, problems);
            std::printf("%s: %lld records\n", n.c_str(), static_cast<long long>(c.GetRecordCount()));
        } catch (const std::exception& e) {
            problems.push_back(n + ": " + e.what());
        }
    }
    for (const std::string& p : problems) std::printf("problem: %s\n", p.c_str());
    std::printf("%s\n", problems.empty() ? "consistent" : "INCONSISTENT");
    return problems.empty() ? 0 : 3;
}

void Fill(const Options& o) {
    if (o.args.size() != 4) Usage("fill needs FILE TABLE N");
    const int64_t n = Number(o.args[3], "record count", 0, 100000000);
    Session session(o.args[1], o, o.multiUser);
    if (!session.s.TableExists(o.args[2])) {
        try {
            kvxdemo::MakeDemoTable(session.s, o.args[2], {.BlobCompressionAlgorithm = caZlib});
        } catch (const EKVXException&) {
            // Another process may have made it meanwhile.
            if (!session.s.TableExists(o.args[2])) throw;
        }
    }
    TKVXTableAccessCursor c(session.s, o.args[2]);
    c.OpenTable();
    const int32_t pic = c.FieldNo("PIC");
    // A different start in every process, so that the values differ between writers.
    const uint64_t base = static_cast<uint64_t>(::getpid()) * 1000003u;
    for (int64_t k = 0; k < n; ++k) {
        const uint64_t i = base + static_cast<uint64_t>(k);
        c.BeginInsert();
        TKVXVariant name;
        name.VariantFromString(kvxdemo::DemoName(i));
        c.SetValue("NAME", name);
        TKVXVariant price;
        price.SetAsDouble(static_cast<double>(i % 100000) * 0.25);
        c.SetValue("PRICE", price);
        if (o.blobBytes > 0) {
            std::vector<uint8_t> blob(static_cast<size_t>(o.blobBytes));
            for (size_t b = 0; b < blob.size(); ++b) blob[b] = static_cast<uint8_t>((i + b * 7) ^ (b >> 5));
            c.WriteBlob(pic, blob);
        }
        c.Post(true);
    }
}

} // namespace

int main(int argc, char** argv) {
    Options o = Parse(argc, argv);
    if (o.args.empty()) Usage("no command");
    TKVXRuntime runtime;
    const std::string& command = o.args[0];
    try {
        if (command == "create") {
            Create(o);
        } else if (command == "info") {
            Info(o);
        } else if (command == "tables") {
            Tables(o);
        } else if (command == "count") {
            Count(o);
        } else if (command == "check") {
            return Check(o);
        } else if (command == "fill") {
            Fill(o);
        } else {
            Usage(("unknown command " + command).c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvxctl: %s\n", e.what());
        return 1;
    }
    return 0;
}
