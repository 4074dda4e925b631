// kvxctl: a command-line tool over the storage engine for one database file: create it, tell
// what it holds, fill a demonstration table, check it, and repair or compact it.
//
// A tool a person runs on real data, so it refuses rather than guesses: every command takes
// exactly its own arguments and options, numbers are plain decimal digits, an existing file is
// never replaced without --force, a cipher is never accepted without a password, and a file
// that needs repair is reported as such and not written to. Text goes in and out as UTF-8 on
// the terminal and as code page 874 in the engine (table names, messages). Exit statuses: see
// kUsage.
#include "engine/components/session/KVXDatabase.h"
#include "engine/components/session/KVXSession.h"
#include "engine/storage/disktable/KVXDiskEngineCheck.h"
#include "engine/storage/disktable/KVXDiskEngineTableAccess.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXRuntime.h"
#include "platform/os/Cp874.h"
#include "tools/kvxctl/KvxDemoTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Turns one command line into one operation on one database file. Parse checks the words against
// the option and command tables before the engine runtime starts; main then calls the command's
// function, whose return value is the exit status. Failures travel as UsageError, Refusal or an
// engine exception, and main turns each into a message and a status. Most commands reach the file
// through a session, while repair and compact go through TKVXDatabase. Text is converted at the
// edges: TableName and EnginePassword on the way in, TerminalText and EngineMessage on the way
// out.
constexpr int kExitOk = 0;
// These numbers are written out again under "Exit status" in kUsage, so a change here needs one
// there.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitProblems = 3;
constexpr int kExitNeedsRepair = 4;

// The defaults and ranges in this text are typed in by hand. They repeat the initial values in
// Options (4096, 10, 20) and the limits passed to Number in Parse, and have to be kept in step
// with both.
constexpr const char* kUsage =
    "usage: kvxctl COMMAND FILE [ARGUMENTS] [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  create FILE          make a new, empty database file; an existing file is left as it\n"
    "                       is unless --force is given\n"
    "      --page-size N      bytes per page, 128 to 32768 (default 4096)\n"
    "      --connections N    connections the file admits, 1 to 5000 (default 10)\n"
    "      --cipher ID        encrypt the pages with cipher ID, 0 to 7; needs a password\n"
    "      --password P       the password of the new file (or KVX_PASSWORD, see below)\n"
    "      --force            replace an existing file that is writable and that no\n"
    "                         process has open; its contents are lost\n"
    "  info FILE            page size, page count, connection limit, whether the file is\n"
    "                       encrypted, read-only to this user or needs repair, whether\n"
    "                       another process has it open (when that is so), and its table count\n"
    "  tables FILE          the names of the file's tables, one a line\n"
    "  count FILE TABLE     the number of records in the table\n"
    "      --multi-user       open the file shared with other processes\n"
    "  check FILE           check every table (records, indexes, BLOB values) and the\n"
    "                       free-space maps against the pages in use; each table's read lock\n"
    "                       is held for the whole check, so writers wait and nothing changes\n"
    "                       under it\n"
    "      --max-problems N   problems to print (default 20, 0 prints all); the rest are counted\n"
    "  fill FILE TABLE N    add N records to the demonstration table TABLE, made when missing;\n"
    "                       each record is committed on its own, so a fill that fails part-way\n"
    "                       keeps the records before the failure (it says how many)\n"
    "      --batch K          commit K records per transaction instead\n"
    "      --blob-bytes M     give every record a BLOB value of M bytes (default none)\n"
    "      --multi-user       open the file shared with other processes\n"
    "  repair FILE          copy every table that can be read into a new file that then takes\n"
    "                       the old one's place, with its owner, group and permissions; the\n"
    "                       log of what could not be copied is printed, and while there is one\n"
    "                       the old file is kept beside the new one as FILE.bak; progress goes\n"
    "                       to standard error. A file another process has open, in any mode,\n"
    "                       or that is read-only, is refused and left unchanged\n"
    "  compact FILE         copy the file into a new one without its free space, which then\n"
    "                       takes the old one's place as repair does; any problem stops it,\n"
    "                       file unchanged\n"
    "  --help, -h           this text\n"
    "\n"
    "Every command that opens a file also takes --password P. Without it the password comes\n"
    "from the environment variable KVX_PASSWORD, which keeps it out of process lists; create\n"
    "reads KVX_PASSWORD only when --cipher is given.\n"
    "\n"
    "Exit status:\n"
    "  0  done; for check: the file is consistent\n"
    "  1  the command failed: the file could not be created, opened, read or written (the\n"
    "     message says why); fill also says how many records it committed\n"
    "  2  the command line is wrong\n"
    "  3  check found problems; repair replaced the file but could not copy everything\n"
    "  4  the file needs repair (a commit did not finish, or its header disagrees with the\n"
    "     file): check reports what it finds all the same, fill writes nothing\n";

// A wrong command line: exit status 2.
struct UsageError {
    // Without the "kvxctl: " in front, which main adds along with the hint to run --help.
    std::string message;
};

// A refusal of the tool's own (not an engine error): exit status 1 unless given.
struct Refusal {
    std::string message;
    // Fill gives kExitNeedsRepair here, so that a caller can tell a file that needs repair from
    // other refusals.
    int status = kExitFailed;
};

// One bit for each option, so that a set of options is a single number: Parse gathers those given
// in Options::given and compares them with CommandSpec::options.
enum OptionBit : unsigned {
    kOptPageSize = 1u << 0,
    kOptConnections = 1u << 1,
    kOptPassword = 1u << 2,
    kOptCipher = 1u << 3,
    kOptForce = 1u << 4,
    kOptMultiUser = 1u << 5,
    kOptBlobBytes = 1u << 6,
    kOptBatch = 1u << 7,
    kOptMaxProblems = 1u << 8,
};

struct OptionSpec {
    const char* name;
    OptionBit bit;
    // When true, the next word is the value whatever it looks like: "--password --force" sets the
    // password "--force".
    bool takesValue;
};

// Names are compared whole, so there are no abbreviations and no "--name=value" form.
constexpr OptionSpec kOptions[] = {
    {"--page-size", kOptPageSize, true},     {"--connections", kOptConnections, true},
    {"--password", kOptPassword, true},      {"--cipher", kOptCipher, true},
    {"--force", kOptForce, false},           {"--multi-user", kOptMultiUser, false},
    {"--blob-bytes", kOptBlobBytes, true},   {"--batch", kOptBatch, true},
    {"--max-problems", kOptMaxProblems, true},
};

struct CommandSpec {
    const char* name;
    // The arguments after the command, for the messages.
    std::vector<const char*> arguments;
    // The options the command accepts, as OptionBit values joined with |; Parse refuses the
    // others.
    unsigned options;
};

// Built on the first call and kept until the program ends, so the pointer that Parse stores in
// Options::command stays valid.
const std::vector<CommandSpec>& Commands() {
    static const std::vector<CommandSpec> commands = {
        {"create", {"FILE"}, kOptPageSize | kOptConnections | kOptPassword | kOptCipher | kOptForce},
        {"info", {"FILE"}, kOptPassword},
        {"tables", {"FILE"}, kOptPassword},
        {"count", {"FILE", "TABLE"}, kOptPassword | kOptMultiUser},
        {"check", {"FILE"}, kOptPassword | kOptMaxProblems},
        {"fill", {"FILE", "TABLE", "N"}, kOptPassword | kOptMultiUser | kOptBlobBytes | kOptBatch},
        {"repair", {"FILE"}, kOptPassword},
        {"compact", {"FILE"}, kOptPassword},
    };
    return commands;
}

// A count or size: decimal digits only (no sign, no blanks, no other base), within the range.
int64_t Number(const std::string& text, const char* what, int64_t low, int64_t high) {
    // The largest int64_t has 19 digits, so 18 always fit and std::stoll cannot overflow. "007" is
    // accepted as 7, while "+5", " 5" and "0x10" are refused by the digit check.
    bool ok = !text.empty() && text.size() <= 18;
    for (char c : text) ok = ok && c >= '0' && c <= '9';
    const int64_t v = ok ? std::stoll(text) : 0;
    if (!ok || v < low || v > high)
        throw UsageError{std::string("invalid ") + what + " '" + text + "': give a whole number from " +
                         std::to_string(low) + " to " + std::to_string(high)};
    return v;
}

// A table name from the command line (UTF-8) as the engine stores it (code page 874).
std::string TableName(const std::string& text) {
    if (text.empty()) throw UsageError{"the table name is empty"};
    // A lossy conversion would replace characters and could end up naming a different table, so it
    // is refused.
    bool lossless = true;
    std::string name = os::Utf8ToCp874(text, &lossless);
    if (!lossless) throw UsageError{"the table name '" + text + "' has characters outside the Thai code page 874"};
    // The bytes are looked at as unsigned: where char is signed, Thai letters are negative and
    // would pass for control characters.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) throw UsageError{"the table name has a control character"};
    // Measured after the conversion, where a character is one byte: ten Thai letters count as 10
    // here, though they are 30 bytes in UTF-8.
    if (name.size() > TableListEntry::MaxNameLength)
        throw UsageError{"the table name is longer than " + std::to_string(TableListEntry::MaxNameLength) +
                         " characters"};
    return name;
}

struct Options {
    // Points into the list that Commands() returns. It stays null when --help was given, so main
    // looks at `help` before it uses this.
    const CommandSpec* command = nullptr;
    std::vector<std::string> args;
    unsigned given = 0;
    int32_t pageSize = 4096;
    int32_t connections = 10;
    // Not given and given as empty are different: an empty --password still keeps KVX_PASSWORD
    // from being used.
    std::optional<std::string> password;
    // -1 means not given, since 0 is a valid cipher id.
    int32_t cipher = -1;
    int64_t blobBytes = 0;
    // 0 means that each record is committed on its own. The option itself starts at 1, so 0 can
    // only be the default.
    int64_t batch = 0;
    int64_t maxProblems = 20;
    bool multiUser = false;
    bool force = false;
    bool help = false;

    // Valid once Parse has returned without `help`: each command has FILE as its first argument,
    // and Parse has checked the number of arguments.
    const std::string& File() const { return args[0]; }
};

// Sorts the command line in one pass into plain words and options, so options may stand before,
// between or after the words. What depends on the command, its number of arguments and its
// permitted options, can therefore be checked only after the loop.
Options Parse(int argc, char** argv) {
    Options o;
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A negative number is an argument (for the number check to refuse), not an option.
        const bool negative = a.size() >= 2 && a[0] == '-' && a.find_first_not_of("0123456789", 1) == std::string::npos;
        // An empty word and a lone "-" count as plain words too. "-5" becomes an argument that
        // Number then refuses with its range, which tells more than "unknown option -5".
        if (optionsEnded || negative || a.size() < 2 || a[0] != '-') {
            words.push_back(a);
            continue;
        }
        // After "--" each word is taken as it is, so a file whose name begins with a dash can be
        // given.
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        // The loop goes on, so an unknown option elsewhere on the line is still an error; a
        // missing or wrong command is not, because the function returns before looking at it.
        if (a == "--help" || a == "-h") {
            o.help = true;
            continue;
        }
        const OptionSpec* known = nullptr;
        for (const OptionSpec& s : kOptions)
            if (a == s.name) known = &s;
        if (!known) throw UsageError{"unknown option " + a};
        // A second value would silently replace the first, so it is refused instead.
        if (o.given & known->bit) throw UsageError{a + " is given twice"};
        o.given |= known->bit;
        std::string value;
        if (known->takesValue) {
            if (i + 1 >= argc) throw UsageError{a + " needs a value"};
            // Moving i on keeps the loop from reading the value again as a word or an option.
            value = argv[++i];
        }
        switch (known->bit) {
        case kOptPageSize:
            // The upper limit is far below that of int32_t, so the cast loses nothing; the same
            // holds for the connection count and the cipher id.
            o.pageSize = static_cast<int32_t>(Number(value, "page size", kKVXMinPageSize, 32768));
            break;
        case kOptConnections:
            o.connections = static_cast<int32_t>(Number(value, "connection count", 1, 5000));
            break;
        case kOptPassword:
            o.password = value;
            break;
        case kOptCipher:
            o.cipher = static_cast<int32_t>(Number(value, "cipher id", 0, KVXCipherIdCount - 1));
            break;
        case kOptForce:
            o.force = true;
            break;
        case kOptMultiUser:
            o.multiUser = true;
            break;
        case kOptBlobBytes:
            o.blobBytes = Number(value, "BLOB size", 0, 64 * 1024 * 1024);
            break;
        case kOptBatch:
            o.batch = Number(value, "batch size", 1, 1000000);
            break;
        case kOptMaxProblems:
            o.maxProblems = Number(value, "problem count", 0, 100000000);
            break;
        }
    }
    if (o.help) return o;
    if (words.empty()) throw UsageError{"no command given"};
    for (const CommandSpec& c : Commands())
        if (words[0] == c.name) o.command = &c;
    if (!o.command) throw UsageError{"unknown command '" + words[0] + "'"};
    o.args.assign(words.begin() + 1, words.end());
    const CommandSpec& c = *o.command;
    // Too many arguments are refused just like too few. The message shows the whole form, for
    // example "fill takes 3 arguments: fill FILE TABLE N".
    if (o.args.size() != c.arguments.size()) {
        std::string shape = c.name;
        for (const char* a : c.arguments) shape += std::string(" ") + a;
        throw UsageError{std::string(c.name) + " takes " + std::to_string(c.arguments.size()) +
                         (c.arguments.size() == 1 ? " argument" : " arguments") + ": " + shape};
    }
    // An option the command would ignore is an error, so that "info FILE --force" does not look as
    // if it had an effect.
    for (const OptionSpec& s : kOptions)
        if ((o.given & s.bit) && !(c.options & s.bit)) throw UsageError{std::string(c.name) + " does not take " + s.name};
    if (o.File().empty()) throw UsageError{"the file name is empty"};
    return o;
}

// The password a command that opens a file uses: --password, else KVX_PASSWORD; empty is none.
std::string OpenPassword(const Options& o) {
    if (o.password) return *o.password;
    const char* env = std::getenv("KVX_PASSWORD");
    return env ? std::string(env) : std::string();
}

// A negative cipher, meaning none was given, is passed on as 0. The conversion error is turned
// into a UsageError so that the tool ends with status 2, as for other bad arguments, and not with
// 1.
TKVXPassword EnginePassword(const std::string& utf8, int32_t cipher) {
    try {
        return TKVXPassword::FromUtf8(utf8, static_cast<KVXCipherId>(cipher < 0 ? 0 : cipher));
    } catch (const fw::EConvertError&) {
        throw UsageError{"the password has characters outside the Thai code page 874"};
    }
}

// ---------------------------------------------------------------------------------------------
// Messages

void AppendHex(std::string& out, std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ' ';
        // Unsigned before the shift: a negative char would give an index outside the 16 digits.
        // 0x4B becomes "4b".
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
}

// Engine text (code page 874) for a UTF-8 terminal; control characters are shown as \xNN so that
// no byte of a damaged file reaches the terminal as a control sequence.
std::string TerminalText(std::string_view cp874) {
    // Code page 874 has one byte to a character, so the text can be converted byte by byte without
    // splitting one.
    std::string out;
    for (char ch : cp874) {
        const auto b = static_cast<unsigned char>(ch);
        const char16_t u = os::Cp874ToUnicode(b);
        // The test is on the Unicode value, so it covers U+0080 to U+009F as well as the ASCII
        // controls and DEL; some terminals act on those too. An escape byte comes out as the four
        // characters \x1b.
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", b);
            out += esc;
        } else {
            out += os::Cp874ToUtf8(std::string_view(&ch, 1));
        }
    }
    return out;
}

// An engine message for the terminal. The file's own name (bytes as the shell gave them) is kept
// as it is; a wrong file signature is shown in hex, since it is whatever the file begins with.
std::string EngineMessage(const std::exception& e, const std::string& file) {
    std::string text;
    if (const auto* f = dynamic_cast<const fw::Exception*>(&e))
        text = f->Message();
    else
        text = e.what();
    const auto* kvx = dynamic_cast<const EKVXException*>(&e);
    const std::string marker = "Found signature: '";
    const size_t at = text.find(marker);
    // The signature is 16 arbitrary bytes and may itself hold a quote, so its end is found by
    // length and not by searching. The 17 are those bytes and the closing quote, whose position is
    // checked before anything is cut. Messages of another form go on unchanged.
    if (kvx && kvx->NativeError == 10470 && at != std::string::npos && text.size() >= at + marker.size() + 17 &&
        text[at + marker.size() + 16] == '\'') {
        std::string hex = "Found signature: ";
        AppendHex(hex, std::string_view(text).substr(at + marker.size(), 16));
        hex += " (hex)";
        text = text.substr(0, at) + hex + text.substr(at + marker.size() + 17);
    }
    std::string out;
    size_t pos = 0;
    // An empty name would be found at each position without moving forward, so the loop would
    // never end; it is skipped.
    while (!file.empty()) {
        const size_t hit = text.find(file, pos);
        if (hit == std::string::npos) break;
        out += TerminalText(std::string_view(text).substr(pos, hit - pos));
        // The name is UTF-8 on a usual terminal. Passed through TerminalText, each of its bytes
        // would be taken for a character of code page 874 and a Thai name would come out garbled,
        // so only control characters are replaced.
        for (char ch : file) {
            if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned char>(ch));
                out += esc;
            } else {
                out += ch;
            }
        }
        pos = hit + file.size();
    }
    // What follows the last occurrence of the name, or the whole message when the name is not in
    // it.
    out += TerminalText(std::string_view(text).substr(pos));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Sessions

// A connected session on the file with the password of the command line or the environment.
struct Session {
    // The password has to be in place before Connect, which opens the file. An engine error leaves
    // the constructor as an exception, so a Session that exists is a connected one.
    Session(const Options& o, bool multiUser) : s(o.File(), multiUser, o.connections) {
        const std::string password = OpenPassword(o);
        if (!password.empty()) s.Password = EnginePassword(password, 0);
        s.Connect();
    }
    TKVXDiskDatabaseData& Db() { return *s.Db; }
    TKVXDiskPageManager& Pages() { return *s.Db->DiskPageManager(); }
    TKVXTableAccessSession s;
};

// Why the file needs repair, from the header as it was read at open; empty when it does not.
std::string RepairReason(Session& session) {
    // The engine's own flag decides whether repair is needed; the tests below only find words for
    // the reason.
    if (!session.s.NeedsRepair) return {};
    const TKVXMainHeader& h = session.Pages().MainHeader;
    if (h.HeaderState != TKVXMainHeader::StateConsistent)
        return "a commit did not finish, header state " + std::to_string(h.HeaderState);
    if (!(h.Version >= TKVXMainHeader::kRepairBelowVersion)) return "the file is of an older format";
    // Reached by elimination: the flag is set, but the header state and the version are both in
    // order.
    return "the header's page counts disagree with the file";
}

// The file's mode (or the user's rights) lets nobody here write it.
bool ReadOnlyByMode(const std::string& file) {
    struct stat st {};
    // Both tests are needed. For root, access() grants writing whatever the mode says, so the
    // missing write bits have to be seen in the mode itself; for other users, access() also covers
    // ownership and a file system mounted read-only.
    const bool noWriteBits = ::stat(file.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    return noWriteBits || ::access(file.c_str(), W_OK) != 0;
}

// The file could not be opened for writing: say why, in words a person can act on.
[[noreturn]] void RefuseReadOnly(const std::string& file) {
    // Called when a session came up read-only. If the permissions do not explain that, what
    // remains is another process holding the file, and that is the second message.
    if (ReadOnlyByMode(file))
        throw Refusal{file + " is read-only (no write permission); nothing was written"};
    throw Refusal{file + " is in use by another process that opened it single-user; nothing was written "
                         "(use --multi-user in every writer to share the file)"};
}

// ---------------------------------------------------------------------------------------------
// Commands

// Whether another process has the database file open (it holds the file's session bytes, so a
// single-user open here falls back to read-only): replacing the file would pull it from under
// that process. A file that does not open as a database is nobody's database.
bool InUseByOthers(const std::string& file, const Options& o) {
    // Opens the file single-user as a probe and looks at whether the session had to fall back to
    // read-only. A file that is read-only by its mode gives the same result without anyone holding
    // it, so that case is taken out.
    try {
        TKVXTableAccessSession probe(file, false, o.connections);
        const std::string password = OpenPassword(o);
        if (!password.empty()) probe.Password = EnginePassword(password, 0);
        probe.Connect();
        const bool held = probe.ReadOnly && !ReadOnlyByMode(file);
        // Closed before the answer is given, so that this probe does not itself stand in the way
        // of replacing the file.
        probe.Disconnect();
        return held;
    } catch (const EKVXException& e) {
        // The header byte stayed locked through the whole wait: someone is writing it.
        return e.NativeError == 20230;
    }
}

// The checks run from the command line to the file: wrong options first, then whether the name is
// taken, then whether the old file may be replaced. The engine writes nothing until all of them
// have passed.
int Create(const Options& o) {
    const std::string& file = o.File();
    if (o.password && o.cipher < 0) throw UsageError{"--password needs --cipher ID (a new file is encrypted only with a cipher)"};
    // Stays empty without --cipher, so a KVX_PASSWORD that happens to be set does not matter and
    // the new file is not encrypted.
    std::string password;
    if (o.cipher >= 0) {
        password = OpenPassword(o);
        if (password.empty()) throw UsageError{"--cipher needs a password: give --password P or set KVX_PASSWORD"};
    }
    struct stat st {};
    // lstat looks at the link and not at its target, so a symbolic link counts as existing even
    // when it leads nowhere, and the regular-file check below refuses it.
    const bool exists = ::lstat(file.c_str(), &st) == 0;
    if (exists && !o.force) throw Refusal{file + " already exists; nothing was changed (--force replaces it)"};
    if (exists && !S_ISREG(st.st_mode)) throw Refusal{file + " is not a regular file; nothing was changed"};
    if (exists && ReadOnlyByMode(file))
        throw Refusal{file + " is read-only; nothing was changed (make it writable to replace it)"};
    if (exists && InUseByOthers(file, o)) throw Refusal{file + " is in use by another process; nothing was changed"};
    bool made = false;
    if (!exists) {
        // Claims the name, so that a file made meanwhile by someone else is not replaced either.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            // The name was free at the lstat above but was taken before this open; O_EXCL makes
            // that an error instead of opening the other file.
            if (errno == EEXIST) throw Refusal{file + " already exists; nothing was changed (--force replaces it)"};
            throw Refusal{"cannot create " + file + ": " + std::strerror(errno)};
        }
        ::close(fd);
        made = true;
    }
    TKVXTableAccessSession s(file, false, o.connections);
    s.PageSize = o.pageSize;
    if (!password.empty()) s.Password = EnginePassword(password, o.cipher);
    try {
        s.CreateDatabase();
    } catch (...) {
        // Removes only the empty file this run made to claim the name. With --force the old file
        // is not deleted after a failure.
        if (made) ::unlink(file.c_str());
        throw;
    }
    std::printf("created %s: page size %d, %d connections, %s\n", file.c_str(), static_cast<int>(o.pageSize),
                static_cast<int>(o.connections),
                password.empty() ? "not encrypted" : ("encrypted with cipher " + std::to_string(o.cipher)).c_str());
    return kExitOk;
}

int Info(const Options& o) {
    Session session(o, false);
    TKVXDiskDatabaseData& db = session.Db();
    TKVXDiskPageManager& pm = session.Pages();
    std::vector<std::string> names;
    db.GetTableNames(names);
    int32_t pages;
    {
        // The header is read again under its lock because another process may have changed the
        // page count since the open. The block ends the lock right after the read, before anything
        // is printed.
        TKVXHeaderLockGuard lock(pm, 20236);
        pm.ReadMainHeader();
        pages = pm.MainHeader.TotalPages;
    }
    std::printf("page size: %d\n", static_cast<int>(pm.PageSize));
    std::printf("page count: %d\n", static_cast<int>(pages));
    std::printf("connection limit: %d\n", static_cast<int>(db.MaxConnections));
    if (pm.Encrypted())
        std::printf("encrypted: yes (cipher %d)\n", static_cast<int>(pm.Password.CipherId));
    else
        std::printf("encrypted: no\n");
    // A writable file that another process has open single-user or multi-user opens read-only
    // here (this open does not share it), but the file itself is not read-only.
    const bool readOnly = db.ReadOnly && ReadOnlyByMode(o.File());
    std::printf("read only: %s\n", readOnly ? "yes" : "no");
    if (db.ReadOnly && !readOnly) std::printf("in use by another process: yes\n");
    const std::string repair = RepairReason(session);
    if (repair.empty())
        std::printf("needs repair: no\n");
    else
        std::printf("needs repair: yes (%s)\n", repair.c_str());
    std::printf("tables: %d\n", static_cast<int>(names.size()));
    return kExitOk;
}

int Tables(const Options& o) {
    Session session(o, false);
    std::vector<std::string> names;
    session.s.GetTableNames(names);
    // Names are held in code page 874, and one from a damaged file may contain control bytes;
    // TerminalText deals with both.
    for (const std::string& n : names) std::printf("%s\n", TerminalText(n).c_str());
    return kExitOk;
}

int Count(const Options& o) {
    // Checked before the file is opened, so a bad name is reported as a usage error even when the
    // file is missing.
    const std::string table = TableName(o.args[1]);
    Session session(o, o.multiUser);
    TKVXTableAccessCursor c(session.s, table);
    c.OpenTable();
    std::printf("%lld\n", static_cast<long long>(c.GetRecordCount()));
    return kExitOk;
}

// A session for the check: shared with other processes, so that the check takes part in their
// table locks. A file system without byte locks can't be shared anyway: then single-user.
std::unique_ptr<Session> CheckSession(const Options& o) {
    // Tries the shared open first. Only the error for missing lock support leads to the
    // single-user open at the end; other engine errors are refused here or passed on.
    try {
        return std::make_unique<Session>(o, true);
    } catch (const EKVXException& e) {
        // No free connection byte: a single-user process holds them all (or every connection
        // is taken), and its writes would not wait for the check's locks.
        if (e.NativeError == 20094)
            throw Refusal{o.File() + " is in use by a process that opened it single-user, or all its connections "
                                     "are taken; check it when that process has closed it"};
        if (e.NativeError != kKVXErrLocksUnsupported) throw;
    }
    return std::make_unique<Session>(o, false);
}

int Check(const Options& o) {
    std::unique_ptr<Session> session = CheckSession(o);
    TKVXTableAccessSession& s = session->s;
    std::string repair = RepairReason(*session);
    // A file that needs repair is still checked in full; the reason is kept and decides the exit
    // status at the end.
    if (!repair.empty()) std::printf("needs repair: %s\n", repair.c_str());

    std::vector<std::string> problems;
    std::vector<std::string> names;
    s.GetTableNames(names);
    // Every table open and read-locked before the first is checked, and all kept so until the
    // maps are compared: the pages of every table then stay as the census found them.
    struct Checked {
        std::string name;
        std::unique_ptr<TKVXTableAccessCursor> cursor;
        // Declared after the cursor it refers to, so it is destroyed before it. Moving a Checked
        // moves the pointers and not the cursor, so the lock's reference stays valid while the
        // vector grows.
        std::unique_ptr<TKVXTableReadLock> lock;
    };
    std::vector<Checked> tables;
    for (const std::string& n : names) {
        Checked t{n, std::make_unique<TKVXTableAccessCursor>(s, n), nullptr};
        try {
            t.cursor->OpenTable();
        } catch (const EKVXException& e) {
            // Another session holds the table exclusively: not a fault of the file, but no check.
            if (e.NativeError == 20208 || e.NativeError == 20209)
                throw Refusal{TerminalText(n) + " is locked by another session; nothing was checked, try again later"};
            // Problems are gathered as engine text and converted once, when they are printed at
            // the end.
            problems.push_back(n + ": cannot open: " + e.what());
            continue;
        } catch (const std::exception& e) {
            problems.push_back(n + ": cannot open: " + e.what());
            continue;
        }
        t.lock = std::make_unique<TKVXTableReadLock>(*t.cursor);
        tables.push_back(std::move(t));
    }

    // Gathers the pages that the tables, and later the system files, say they use;
    // CheckFreeSpaceMaps compares this with what the maps mark as used.
    TKVXPageCensus census;
    for (Checked& t : tables) {
        // Caught for each table, so one damaged table does not keep the others from being checked.
        // A table whose check throws gets a problem line in place of its record count.
        try {
            CheckDiskTable(*t.cursor, problems);
            CensusDiskTable(*t.cursor, census, problems);
            std::printf("%s: %lld records\n", TerminalText(t.name).c_str(),
                        static_cast<long long>(t.cursor->GetRecordCount()));
        } catch (const std::exception& e) {
            problems.push_back(t.name + ": " + e.what());
        }
    }

    TKVXFreeSpaceMapSummary maps;
    {
        TKVXDiskPageManager& pm = session->Pages();
        TKVXHeaderLockGuard lock(pm, kKVXErrMapCheckLocked);
        pm.ReadMainHeader();
        // The header was just read again and may show an unfinished commit that was not there at
        // the open. A reason already found is kept, so it is not printed twice.
        if (repair.empty() && pm.MainHeader.HeaderState != TKVXMainHeader::StateConsistent) {
            repair = "a commit did not finish, header state " + std::to_string(pm.MainHeader.HeaderState);
            std::printf("needs repair: %s\n", repair.c_str());
        }
        CensusSystemFiles(session->Db(), s.SessionId, census, problems);
        CheckFreeSpaceMaps(pm, census, problems, maps);
    }
    // Releases all the read locks as soon as the comparison is done, so that waiting writers can
    // go on while the report is printed.
    tables.clear();

    std::printf("free-space maps: %d pages, %lld in use", static_cast<int>(maps.TotalPages),
                static_cast<long long>(maps.PagesInUse));
    if (maps.Unclaimed > 0)
        std::printf(", %lld of them used by nothing (from page %d; left by writes that did not finish, repair "
                    "gives them back)",
                    static_cast<long long>(maps.Unclaimed), static_cast<int>(maps.FirstUnclaimed));
    std::printf("\n");
    for (const std::string& note : maps.Notes) std::printf("note: %s\n", note.c_str());

    // With 25 problems and the default of 20, 20 are printed and the next line says 5 more; a
    // limit of 0 prints all 25.
    const size_t shown =
        o.maxProblems == 0 ? problems.size() : std::min(problems.size(), static_cast<size_t>(o.maxProblems));
    for (size_t i = 0; i < shown; ++i) std::printf("problem: %s\n", TerminalText(problems[i]).c_str());
    if (shown < problems.size())
        std::printf("... and %zu more problems (--max-problems N shows more, 0 all)\n", problems.size() - shown);
    // Comes before the problem count: a file that needs repair ends with status 4 even when
    // problems were listed as well.
    if (!repair.empty()) {
        std::printf("NEEDS REPAIR\n");
        return kExitNeedsRepair;
    }
    if (!problems.empty()) {
        std::printf("INCONSISTENT: %zu problems\n", problems.size());
        return kExitProblems;
    }
    std::printf("consistent\n");
    return kExitOk;
}

int Fill(const Options& o) {
    const std::string table = TableName(o.args[1]);
    const int64_t n = Number(o.args[2], "record count", 0, 100000000);
    Session session(o, o.multiUser);
    TKVXTableAccessSession& s = session.s;
    const std::string repair = RepairReason(session);
    // Asked before anything is created or inserted, so the promise that nothing was written holds.
    if (!repair.empty())
        throw Refusal{o.File() + " needs repair (" + repair + "); nothing was written", kExitNeedsRepair};
    if (s.ReadOnly) RefuseReadOnly(o.File());
    if (!s.TableExists(table)) {
        try {
            // The other members keep their defaults: the table numbers its own keys, which is why
            // no ID is set below, and it has a PIC column even when no BLOB bytes were asked for.
            kvxdemo::MakeDemoTable(s, table, {.BlobCompressionAlgorithm = caZlib});
        } catch (const EKVXException&) {
            // Another process may have made it meanwhile.
            if (!s.TableExists(table)) throw;
        }
    }
    TKVXTableAccessCursor c(s, table);
    c.OpenTable();
    // -1 means that no BLOB is written. The field is looked up by name, since the table may have
    // been there before.
    const int32_t pic = o.blobBytes > 0 ? c.FieldNo("PIC") : -1;
    // A different start in every process, so that the values differ between writers.
    const uint64_t base = static_cast<uint64_t>(::getpid()) * 1000003u;
    int64_t committed = 0;
    // Records posted in the open transaction but not yet committed; they are not in `committed`
    // and are lost if it rolls back.
    int64_t pending = 0;
    int64_t transactions = 0;
    try {
        for (int64_t k = 0; k < n; ++k) {
            // Started at the first record of a batch and not after the commit before it, so no
            // empty transaction is left open when the count divides evenly.
            if (o.batch > 0 && pending == 0) s.StartTransaction();
            const uint64_t i = base + static_cast<uint64_t>(k);
            c.BeginInsert();
            TKVXVariant name;
            name.VariantFromString(kvxdemo::DemoName(i));
            c.SetValue("NAME", name);
            TKVXVariant price;
            // Gives 0 to 24999.75 in steps of 0.25, values a double holds exactly.
            price.SetAsDouble(static_cast<double>(i % 100000) * 0.25);
            c.SetValue("PRICE", price);
            if (pic >= 0) {
                std::vector<uint8_t> blob(static_cast<size_t>(o.blobBytes));
                // Each byte follows from the row number and its own position, cut to 8 bits. For i
                // = 0, byte 1 is 7 and byte 32 is 224 ^ 1 = 225; the shifted part changes every 32
                // bytes.
                for (size_t b = 0; b < blob.size(); ++b) blob[b] = static_cast<uint8_t>((i + b * 7) ^ (b >> 5));
                c.WriteBlob(pic, blob);
            }
            c.Post(true);
            // Without batches each Post stands on its own, so the record counts as committed at
            // once.
            if (o.batch == 0) {
                ++committed;
                continue;
            }
            if (++pending == o.batch) {
                // Counted only after Commit returns, so a failing commit does not raise the number
                // reported below.
                s.Commit(false);
                committed += pending;
                pending = 0;
                ++transactions;
            }
        }
        // The last, shorter batch: 10 records with --batch 4 are committed as 4, 4 and 2, in 3
        // transactions.
        if (pending > 0) {
            s.Commit(false);
            committed += pending;
            ++transactions;
        }
    } catch (const std::exception& e) {
        // A failure of the rollback is dropped on purpose, so that the message is about the error
        // that stopped the fill.
        if (s.InTransaction) {
            try {
                s.Rollback();
            } catch (...) {
            }
        }
        // Reported here and not in main, because the number of records already committed is known
        // only here.
        std::fprintf(stderr, "kvxctl: %s\n", EngineMessage(e, o.File()).c_str());
        std::fprintf(stderr, "kvxctl: %lld of %lld records were committed before the failure\n",
                     static_cast<long long>(committed), static_cast<long long>(n));
        return kExitFailed;
    }
    std::printf("added %lld records to %s", static_cast<long long>(committed), TerminalText(table).c_str());
    if (o.batch > 0) std::printf(" in %lld transactions", static_cast<long long>(transactions));
    std::printf("\n");
    return kExitOk;
}

} // namespace

// Repair and compact go through the database component, as the program's data tools do: the
// file is opened exclusively, so a process that has it open makes them fail, file unchanged.
int RepairOrCompact(const Options& o, bool repair) {
    // Declared before the database, so it is destroyed after it.
    TKVXComponentsRuntime components;
    TKVXDatabase db(nullptr);
    db.SetDatabaseName("kvxctl");
    db.SetDatabaseFileName(o.File());
    db.SilentMode = true;
    const std::string password = OpenPassword(o);
    bool lossless = true;
    // The component takes the password as code page 874 text and not as a TKVXPassword, so the
    // check for lost characters is made here.
    db.Password = os::Utf8ToCp874(password, &lossless);
    if (!lossless) throw UsageError{"the password has characters outside the Thai code page 874"};
    const char* verb = repair ? "repairing" : "compacting";
    // The last percentage printed. -1 makes the first call print even when it reports 0.
    int32_t shown = -1;
    auto progress = [&](fw::TObject*, int32_t percent, bool&) {
        if (percent == shown) return;
        shown = percent;
        // The carriage return writes each percentage over the one before; the line is ended when
        // 100 is reached.
        std::fprintf(stderr, "\r%s %s: %3d%%", verb, o.File().c_str(), static_cast<int>(percent));
        if (percent >= 100) std::fputc('\n', stderr);
        std::fflush(stderr);
    };
    auto quiet = [](fw::TObject*) {};
    const auto sizeOf = [&] {
        struct stat st {};
        return ::stat(o.File().c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1LL;
    };
    // Taken now, because afterwards the name belongs to the new file.
    const long long before = sizeOf();
    auto endLine = [&] {
        // Ends a progress line that stopped part-way, so that the next message starts on a line of
        // its own. Nothing is printed when there was no progress or when 100 has already ended the
        // line.
        if (shown >= 0 && shown < 100) std::fputc('\n', stderr);
    };
    if (!repair) {
        db.BeforeCompact = quiet;
        db.AfterCompact = quiet;
        db.OnCompactProgress = progress;
        try {
            // Failure shows as an exception, so the line after the try block is reached only when
            // the file was compacted.
            db.CompactDatabase();
        } catch (...) {
            endLine();
            throw;
        }
        std::printf("compacted: %lld bytes, now %lld\n", before, sizeOf());
        return kExitOk;
    }
    db.BeforeRepair = quiet;
    db.AfterRepair = quiet;
    db.OnRepairProgress = progress;
    std::string log;
    bool replaced = false;
    try {
        // Has two ways to fail: an exception, or false with the file left in place. The log can
        // hold text in either outcome of the return value.
        replaced = db.RepairDatabase(log);
    } catch (...) {
        endLine();
        throw;
    }
    endLine();
    // Printed before the result is tested, so that the reasons are also seen when the repair is
    // then reported as failed.
    if (!log.empty()) std::fputs(os::Cp874ToUtf8(log).c_str(), stdout);
    if (!replaced) throw Refusal{"repair failed; the file is unchanged"};
    std::printf("repaired: %lld bytes, now %lld\n", before, sizeOf());
    // An empty log means that everything was copied. Otherwise the new file is in place but lacks
    // something, so the backup is named and the status is 3.
    if (log.empty()) return kExitOk;
    std::printf("the old file is kept as %s\n", db.LastBackupFile().c_str());
    return kExitProblems;
}

// The engine's refusals of repair and compact, in words a person can act on.
int RepairOrCompactRefusing(const Options& o, bool repair) {
    // Only two engine errors get words of their own. The rest, including a read-only error that
    // the file's permissions do not explain, go on to main and are printed as the engine gave
    // them.
    try {
        return RepairOrCompact(o, repair);
    } catch (const EKVXException& e) {
        if (e.NativeError == kKVXErrFileInUse)
            throw Refusal{o.File() + " is in use by another process; nothing was changed (close it there first)"};
        if (e.NativeError == kKVXErrDatabaseReadOnly && ReadOnlyByMode(o.File()))
            throw Refusal{o.File() + " is read-only (no write permission); nothing was changed"};
        throw;
    }
}

int main(int argc, char** argv) {
    Options o;
    // Parsed before the runtime is made, so --help and a wrong command line are answered without
    // starting the engine.
    try {
        o = Parse(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "kvxctl: %s\nRun 'kvxctl --help' for the commands, options and exit statuses.\n",
                     e.message.c_str());
        return kExitUsage;
    }
    if (o.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    TKVXRuntime runtime;
    const std::string name = o.command->name;
    // UsageError can also come from here, since table names, record counts and passwords are
    // checked inside the commands. It and Refusal are plain structs not derived from
    // std::exception, so each needs its own handler.
    try {
        if (name == "create") return Create(o);
        if (name == "info") return Info(o);
        if (name == "tables") return Tables(o);
        if (name == "count") return Count(o);
        if (name == "check") return Check(o);
        if (name == "repair") return RepairOrCompactRefusing(o, true);
        if (name == "compact") return RepairOrCompactRefusing(o, false);
        // Fill is what remains after the names above; a command added to Commands() needs its own
        // line before this one, or it would run as a fill.
        return Fill(o);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "kvxctl: %s\nRun 'kvxctl --help' for the commands, options and exit statuses.\n",
                     e.message.c_str());
        return kExitUsage;
    } catch (const Refusal& r) {
        std::fprintf(stderr, "kvxctl: %s\n", r.message.c_str());
        return r.status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvxctl: %s\n", EngineMessage(e, o.File()).c_str());
        return kExitFailed;
    }
}
