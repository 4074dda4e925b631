// quor-mkdb: makes a Quorvant data folder.
//
//   quor-mkdb DIR [--admin-password P] [--demo] [--force] [--app-path FOLDER]
//
// Creates DIR when it is missing, the database file in it with every table, the settings row
// and the administrator ADMIN, and writes app_path.txt (the folder's absolute path ending with
// "/") into the working folder or FOLDER. The administrator's password comes from
// --admin-password or QUOR_ADMIN_PASSWORD; without either a random one is generated and printed
// once. Only its salted hash is stored; the password is never printed otherwise.
//
// Beside the database it writes the files a folder is delivered with, each only when missing:
// logo.bmp and the licence text Quorvant40LC.txt in DIR, and the help pages that the program's
// Help menu opens into the folder that gets app_path.txt (the program's working folder).
//
// A folder that already has a database file is left exactly as it is unless --force is given;
// then a new file is built beside the old one and replaces it in one rename, so that a failure
// part-way leaves the old file.
#include "app/data/DataFolder.h"
#include "app/data/FolderFiles.h"
#include "app/data/PasswordHash.h"
#include "app/data/QuorSchema.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXRuntime.h"
#include "engine/storage/disktable/KVXDiskEngineTableAccess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

constexpr int kExitOk = 0, kExitFailed = 1, kExitUsage = 2;

const char* const kUsage =
    "usage: quor-mkdb DIR [--admin-password P] [--demo] [--force] [--app-path FOLDER]\n"
    "Makes the data folder DIR: the database file dat_quor40.kvx with every table, one settings\n"
    "row and the administrator ADMIN, and app_path.txt naming DIR.\n"
    "  --admin-password P  the administrator's password (else QUOR_ADMIN_PASSWORD; with neither,\n"
    "                      a random password is generated and printed)\n"
    "  --demo              add a small demonstration shop (parties, staff, products, documents)\n"
    "  --force             replace an existing database file in DIR\n"
    "  --app-path FOLDER   write app_path.txt (and the help pages) into FOLDER instead of the\n"
    "                      working folder\n"
    "Also writes logo.bmp and Quorvant40LC.txt into DIR and the help pages beside app_path.txt,\n"
    "each only when it is missing.\n";

struct Options {
    std::string dir;
    std::optional<std::string> password;
    std::string appPathFolder = ".";
    bool demo = false;
    bool force = false;
    bool help = false;
};

struct UsageError {
    std::string message;
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* name) -> std::string {
            if (i + 1 >= argc) throw UsageError{std::string(name) + " needs a value"};
            return argv[++i];
        };
        if (a == "--help" || a == "-h")
            o.help = true;
        else if (a == "--admin-password")
            o.password = value("--admin-password");
        else if (a == "--app-path")
            o.appPathFolder = value("--app-path");
        else if (a == "--demo")
            o.demo = true;
        else if (a == "--force")
            o.force = true;
        else if (a.size() > 1 && a[0] == '-')
            throw UsageError{"unknown option '" + a + "'"};
        else if (o.dir.empty())
            o.dir = a;
        else
            throw UsageError{"more than one folder given"};
    }
    if (!o.help && o.dir.empty()) throw UsageError{"no data folder given"};
    if (o.password && o.password->empty()) throw UsageError{"the administrator's password is empty"};
    return o;
}

// Whether another process has the database open: it holds the session bytes, so a single-user
// open here falls back to read-only. Replacing the file would pull it from under that process.
bool InUse(const std::string& file) {
    try {
        TKVXTableAccessSession probe(file, false, quordata::kDataFolderConnections);
        probe.Connect();
        const bool held = probe.ReadOnly && ::access(file.c_str(), W_OK) == 0;
        probe.Disconnect();
        return held;
    } catch (const EKVXException& e) {
        return e.NativeError == 20230;
    }
}

int Run(const Options& o) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(o.dir, ec);
    if (ec) {
        std::fprintf(stderr, "quor-mkdb: cannot make the folder %s: %s\n", o.dir.c_str(), ec.message().c_str());
        return kExitFailed;
    }
    const fs::path folder = fs::canonical(o.dir, ec);
    if (ec) {
        std::fprintf(stderr, "quor-mkdb: cannot resolve %s: %s\n", o.dir.c_str(), ec.message().c_str());
        return kExitFailed;
    }
    const std::string file = (folder / quordata::kDatabaseFileName).string();
    struct stat st {};
    const bool exists = ::lstat(file.c_str(), &st) == 0;
    if (exists && !o.force) {
        std::fprintf(stderr, "quor-mkdb: %s already exists; nothing was changed (--force replaces it)\n", file.c_str());
        return kExitFailed;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "quor-mkdb: %s is not a regular file; nothing was changed\n", file.c_str());
        return kExitFailed;
    }
    if (exists && InUse(file)) {
        std::fprintf(stderr, "quor-mkdb: %s is in use by another process; nothing was changed\n", file.c_str());
        return kExitFailed;
    }

    std::string password;
    bool generated = false;
    if (o.password) {
        password = *o.password;
    } else if (const char* env = std::getenv("QUOR_ADMIN_PASSWORD"); env && *env) {
        password = env;
    } else {
        password = quordata::RandomPassword();
        generated = true;
    }

    // Built under a new name and moved into place: the old file stays whole until the new one is.
    const std::string fresh = file + ".new";
    ::unlink(fresh.c_str());
    ::unlink((fresh + "-journal").c_str());
    try {
        quordata::NewDatabase request;
        request.FileName = fresh;
        request.AdminPasswordHash = quordata::HashPassword(password);
        request.Demo = o.demo;
        quordata::CreateDatabase(request);
    } catch (const std::exception& e) {
        ::unlink(fresh.c_str());
        ::unlink((fresh + "-journal").c_str());
        std::fprintf(stderr, "quor-mkdb: cannot build %s: %s\n", file.c_str(), e.what());
        return kExitFailed;
    }
    // A journal left by the old file would be played back onto the new one.
    ::unlink((file + "-journal").c_str());
    if (::rename(fresh.c_str(), file.c_str()) != 0) {
        std::fprintf(stderr, "quor-mkdb: cannot move the new database into place: %s\n", std::strerror(errno));
        ::unlink(fresh.c_str());
        return kExitFailed;
    }

    const std::string appPathFile = (fs::path(o.appPathFolder) / quordata::kAppPathFileName).string();
    {
        std::ofstream out(appPathFile, std::ios::binary | std::ios::trunc);
        out << folder.string() << '/';
        if (!out.flush()) {
            std::fprintf(stderr, "quor-mkdb: the database was made, but %s could not be written\n", appPathFile.c_str());
            return kExitFailed;
        }
    }
    std::printf("made %s%s\n", file.c_str(), o.demo ? " with the demonstration shop" : "");
    std::printf("wrote %s\n", appPathFile.c_str());
    try {
        for (const std::string& f : quordata::WriteMissingFiles(folder.string(), quordata::DataFolderFiles()))
            std::printf("wrote %s\n", (folder / f).string().c_str());
        for (const std::string& f : quordata::WriteMissingFiles(o.appPathFolder, quordata::HelpFiles()))
            std::printf("wrote %s\n", (fs::path(o.appPathFolder) / f).string().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quor-mkdb: the database was made, but %s\n", e.what());
        return kExitFailed;
    }
    if (generated)
        std::printf("administrator %s: generated password %s (shown only now; keep it)\n", quordata::kAdminUserName,
                    password.c_str());
    else
        std::printf("administrator %s: password as given\n", quordata::kAdminUserName);
    return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    try {
        o = Parse(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "quor-mkdb: %s\nRun 'quor-mkdb --help' for the options.\n", e.message.c_str());
        return kExitUsage;
    }
    if (o.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    TKVXRuntime runtime;
    try {
        return Run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quor-mkdb: %s\n", e.what());
        return kExitFailed;
    }
}
