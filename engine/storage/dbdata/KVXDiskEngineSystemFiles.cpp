// The system files of a database file: the system directory, the sessions file and the table list.
#include "engine/storage/dbdata/KVXDiskEngineData.h"

#include "engine/storage/streams/KVXCompression.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXRuntime.h"

#include <algorithm>
#include <cstring>

// Reads and writes three small system files that live in a database file's own pages. The
// directory and the table list are kept as vectors of fixed-size records. Loading checks the
// stored size, reads the bytes and decodes them, lookups and edits work on the vector, and nothing
// reaches the file until the matching save call. The sessions file is used for its lockable bytes
// instead: a connected session is the holder of one byte, and a single-user opener tries to hold
// them all. Creating the sessions file or the table list just returns its first page, which the
// caller passes to the open call.
static_assert(SystemDirectoryEntry::Size == 1 + 4);
// The record is a length byte, the name field and four 4-byte numbers. Encode and Decode use the
// literal offsets 256, 260, 264 and 268, which fit a name field of 255 bytes, so a change of the
// name length must change those offsets too.
static_assert(TableListEntry::Size == 1 + TableListEntry::MaxNameLength + 4 * 4);

namespace {

constexpr const char* kSessionsFileName = "sessions file";

// Plain size of a transacted system file, checked against the bytes its pages can hold before
// anything is sized by it.
int32_t CheckedPlainSize(TKVXInternalDBTransactedAccessFile& file, TKVXPageManager* pageManager, const char* what) {
    int32_t plain = file.PlainSize(SystemSession);
    // Widened before the multiplication, since the product can pass the 32-bit range: 1,000,000
    // pages of 4,000 bytes are 4,000,000,000.
    int64_t capacity = static_cast<int64_t>(pageManager->PageCount()) * pageManager->PageDataSize;
    // A negative size would turn into a huge buffer length in the callers' casts to size_t, so it
    // is refused here together with sizes beyond the pages.
    if (plain < 0 || plain > capacity)
        RaiseKVX(kKVXErrSystemFileDamaged, "System file '%s' is damaged. Size=%d", {what, plain});
    return plain;
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Folds the letters a to z and compares other bytes exactly, so "Orders" equals "ORDERS", while
// accented letters differ by case.
bool SameAsciiName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Entries

SystemDirectoryEntry SystemDirectoryEntry::Decode(const uint8_t* p) {
    SystemDirectoryEntry e;
    e.Kind = p[0];
    e.FirstPage = kvxle::GetI32(p + 1);
    return e;
}

void SystemDirectoryEntry::Encode(uint8_t* p) const {
    p[0] = Kind;
    kvxle::PutI32(p + 1, FirstPage);
}

TableListEntry TableListEntry::Decode(const uint8_t* p) {
    TableListEntry e;
    // The length is a single byte, at most 255, so the copy ends at offset 255 at the latest and
    // can't run into the table id at 256.
    e.Name.assign(reinterpret_cast<const char*>(p + 1), p[0]);
    e.TableId = kvxle::GetI32(p + 256);
    e.MetadataPage = kvxle::GetI32(p + 260);
    e.HeaderPage = kvxle::GetI32(p + 264);
    e.LocksPage = kvxle::GetI32(p + 268);
    return e;
}

void TableListEntry::Encode(uint8_t* p) const {
    // Zeroes the record first so that the bytes behind a short name are the same at each save.
    std::memset(p, 0, Size);
    // A longer name is cut silently here. AddTable and RenameTable cut it beforehand, so that
    // their duplicate checks see the name as it will be stored.
    size_t n = std::min<size_t>(Name.size(), MaxNameLength);
    p[0] = static_cast<uint8_t>(n);
    std::memcpy(p + 1, Name.data(), n);
    kvxle::PutI32(p + 256, TableId);
    kvxle::PutI32(p + 260, MetadataPage);
    kvxle::PutI32(p + 264, HeaderPage);
    kvxle::PutI32(p + 268, LocksPage);
}

// ---------------------------------------------------------------------------------------------
// TKVXSystemDirectory

TKVXSystemDirectory::TKVXSystemDirectory(TKVXPageManager* pageManager)
    : PageManager(pageManager),
      File(std::make_unique<TKVXInternalDBTransactedAccessFile>(pageManager, KVXPageType::FileSystemDirectory)) {}

void TKVXSystemDirectory::CreateDirectory() {
    File->CreateInternalFile(SystemSession);
    // LoadDirectory opens this fixed page without looking it up anywhere, so a directory created
    // on another page could not be found again.
    if (File->FirstPage != kKVXSystemDirectoryPage)
        RaiseKVX(30392, "Error Creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d.",
                 {File->FirstPage, kKVXSystemDirectoryPage});
    Entries.clear();
}

void TKVXSystemDirectory::LoadDirectory() {
    File->OpenInternalFile(kKVXSystemDirectoryPage);
    int32_t plain = CheckedPlainSize(*File, PageManager, "SystemDirectory");
    // The division drops an incomplete record at the end: 12 bytes give 2 entries of 5 bytes, and
    // the last 2 bytes are not read.
    int32_t count = plain / SystemDirectoryEntry::Size;
    std::vector<uint8_t> raw(static_cast<size_t>(count) * SystemDirectoryEntry::Size);
    File->ReadFile(SystemSession, raw.data(), static_cast<int32_t>(raw.size()));
    // Cleared after the read, so a read that throws leaves the previous entries in place.
    Entries.clear();
    for (int32_t i = 0; i < count; ++i)
        Entries.push_back(SystemDirectoryEntry::Decode(raw.data() + static_cast<size_t>(i) * SystemDirectoryEntry::Size));
}

// Packs the whole list anew, entry i at byte i * 5. Entries added with AddEntry exist in memory
// alone until this runs.
void TKVXSystemDirectory::SaveDirectory() {
    std::vector<uint8_t> raw(Entries.size() * SystemDirectoryEntry::Size);
    for (size_t i = 0; i < Entries.size(); ++i) Entries[i].Encode(raw.data() + i * SystemDirectoryEntry::Size);
    File->WriteFile(SystemSession, raw.data(), 0, caNone, static_cast<int32_t>(raw.size()));
}

void TKVXSystemDirectory::AddEntry(uint8_t kind, int32_t firstPage) { Entries.push_back({kind, firstPage}); }

// The first match wins. AddEntry doesn't look for duplicates, so a second entry of the same kind
// would stay hidden behind the first. The -1 for a missing kind is a value that OpenSessionsFile
// and OpenTableList refuse as a first page.
int32_t TKVXSystemDirectory::FindEntry(uint8_t kind) const {
    for (const auto& e : Entries)
        if (e.Kind == kind) return e.FirstPage;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// TKVXActiveSessionsFile

TKVXActiveSessionsFile::TKVXActiveSessionsFile(TKVXDiskPageManager* pageManager) : PageManager(pageManager) {}

// Sizes the file at one byte per allowed connection, a negative count taken as 0. The file object
// is local, so OpenSessionsFile must still be called before sessions can connect.
int32_t TKVXActiveSessionsFile::CreateSessionsFile(int32_t connections) {
    TKVXInternalDBDirectAccessFile file(PageManager, KVXPageType::ActiveSessionList);
    file.CreateInternalFile(std::max(connections, 0));
    return file.FirstPage;
}

void TKVXActiveSessionsFile::OpenSessionsFile(int32_t firstPage) {
    auto file = std::make_unique<TKVXInternalDBDirectAccessFile>(PageManager, KVXPageType::ActiveSessionList);
    if (firstPage < 0)
        RaiseKVX(kKVXErrSystemFileDamaged, "System file '%s' is damaged. Size=%d", {kSessionsFileName, firstPage});
    file->OpenInternalFile(firstPage);
    // The stored size, unless the pages that exist hold fewer bytes.
    ConnectionCount = std::max(0, std::min(file->GetSize(), file->Size));
    // Stored last, so a failed open leaves the member File as it was.
    File = std::move(file);
}

void TKVXActiveSessionsFile::CloseSessionsFile() {
    File.reset();
    ConnectionCount = 0;
}

// Needs an open file; the callers test File first. A false result means that the lock could not be
// had within the retries.
bool TKVXActiveSessionsFile::TakeFileLock() {
    return RetryWithSleep([this] { return File->LockFile(); });
}

// Does nothing when the lock was not held, so callers can pass on the result of TakeFileLock as it
// is.
void TKVXActiveSessionsFile::GiveFileLock(bool held, int32_t nativeError) {
    if (held && !File->UnlockFile()) RaiseKVX(nativeError, "Cannot unlock sessions file");
}

int32_t TKVXActiveSessionsFile::ConnectSession() {
    // In single-user mode no byte is locked, and the session is number 0.
    if (!PageManager->MultiUser) return 0;
    if (!File) RaiseKVX(20094, "Cannot connect session. Maximum connections quantity exceeded or database is open in single-user mode");
    // Connecting goes on without the file's lock when it can't be had: the session byte itself
    // is what the system guarantees to one holder.
    bool held = TakeFileLock();
    int32_t found = -1;
    try {
        // The lowest free byte becomes the session number: with bytes 0 and 1 held by others, the
        // result is 2.
        for (int32_t n = 0; n < ConnectionCount; ++n)
            if (File->LockByte(n)) {
                found = n;
                break;
            }
    } catch (...) {
        // A failure to unlock is swallowed here so that the rethrow below passes on the original
        // error.
        try {
            GiveFileLock(held, 20093);
        } catch (...) {
        }
        throw;
    }
    if (found < 0) {
        // Here too the unlock error gives way, so the caller learns that no session number was
        // free.
        try {
            GiveFileLock(held, 20093);
        } catch (...) {
        }
        RaiseKVX(20094, "Cannot connect session. Maximum connections quantity exceeded or database is open in single-user mode");
    }
    try {
        GiveFileLock(held, 20093);
    } catch (...) {
        // The caller never receives the number when this throws, so it could not disconnect; the
        // byte is given back here or the slot would stay taken.
        File->UnlockByte(found);
        throw;
    }
    return found;
}

void TKVXActiveSessionsFile::DisconnectSession(int32_t sessionId) {
    if (!PageManager->MultiUser || !File) return;
    bool held = TakeFileLock();
    bool freed = File->UnlockByte(sessionId);
    // The file's lock goes back before a failed byte is reported, so that error doesn't leave
    // other connections waiting for the lock.
    GiveFileLock(held, 20096);
    if (!freed) RaiseKVX(20095, "Cannot disconnect session");
}

// Takes every session byte or none, and returns false when any other connection holds one.
bool TKVXActiveSessionsFile::LockAllSessions() {
    if (!File) return false;
    // Without the file's lock a multi-user connection could slip in between the test and the
    // locks: a single-user writer beside multi-user writers. Refuse instead.
    if (!TakeFileLock()) return false;
    bool all = false;
    std::vector<int32_t> taken;
    try {
        if (!File->IsRegionLocked(0, ConnectionCount)) {
            all = true;
            for (int32_t n = 0; n < ConnectionCount; ++n) {
                // A byte can still be refused after the region test, for ConnectSession also locks
                // bytes without the file's lock.
                if (!File->LockByte(n)) {
                    all = false;
                    break;
                }
                taken.push_back(n);
            }
        }
    } catch (...) {
        // An exception counts as a refusal, so the bytes taken so far are given back below.
        all = false;
    }
    if (!all)
        for (int32_t n : taken) {
            try {
                File->UnlockByte(n);
            } catch (...) {
            }
        }
    GiveFileLock(true, 20240);
    return all;
}

// Goes on even without the file's lock, since giving bytes back can only loosen what other
// connections see.
void TKVXActiveSessionsFile::UnlockAllSessions() {
    if (!File) return;
    bool held = TakeFileLock();
    for (int32_t n = 0; n < ConnectionCount; ++n) File->UnlockByte(n);
    GiveFileLock(held, 20241);
}

// ---------------------------------------------------------------------------------------------
// TKVXTableListFile

TKVXTableListFile::TKVXTableListFile(TKVXPageManager* pageManager) : PageManager(pageManager) {}

int32_t TKVXTableListFile::CreateTableList() {
    TKVXInternalDBTransactedAccessFile file(PageManager, KVXPageType::TableList);
    file.CreateInternalFile(SystemSession);
    return file.FirstPage;
}

void TKVXTableListFile::OpenTableList(int32_t firstPage) {
    // An open list must be closed with CloseTableList before another is opened.
    if (File) RaiseKVX(30393, "Table list file already opened.");
    if (firstPage < 0)
        RaiseKVX(kKVXErrSystemFileDamaged, "System file '%s' is damaged. Size=%d", {"TableList", firstPage});
    auto file = std::make_unique<TKVXInternalDBTransactedAccessFile>(PageManager, KVXPageType::TableList);
    file->OpenInternalFile(firstPage);
    File = std::move(file);
}

// Entries is left untouched, so lookups still answer from memory after the close, while loading
// and saving raise an error.
void TKVXTableListFile::CloseTableList() { File.reset(); }

void TKVXTableListFile::LoadTableList() {
    if (!File) RaiseKVX(30389, "Cannot perform this operation (%s) on closed internal file", {"LoadTableList"});
    int32_t plain = CheckedPlainSize(*File, PageManager, "TableList");
    int32_t count = plain / TableListEntry::Size;
    std::vector<uint8_t> raw(static_cast<size_t>(count) * TableListEntry::Size);
    File->ReadFile(SystemSession, raw.data(), static_cast<int32_t>(raw.size()));
    std::vector<TableListEntry> entries;
    entries.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        entries.push_back(TableListEntry::Decode(raw.data() + static_cast<size_t>(i) * TableListEntry::Size));
    // Replaced in one move after all records are decoded, so a failed load keeps the old list.
    Entries = std::move(entries);
}

void TKVXTableListFile::SaveTableList() {
    if (!File) RaiseKVX(30389, "Cannot perform this operation (%s) on closed internal file", {"SaveTableList"});
    std::vector<uint8_t> raw(Entries.size() * TableListEntry::Size);
    for (size_t i = 0; i < Entries.size(); ++i) Entries[i].Encode(raw.data() + i * TableListEntry::Size);
    File->WriteFile(SystemSession, raw.data(), 0, caNone, static_cast<int32_t>(raw.size()));
}

// Returns a position in Entries, valid until the list is changed or loaded again, or -1.
int32_t TKVXTableListFile::FindTable(std::string_view name) const {
    for (size_t i = 0; i < Entries.size(); ++i)
        if (SameAsciiName(Entries[i].Name, name)) return static_cast<int32_t>(i);
    return -1;
}

void TKVXTableListFile::AddTable(int32_t tableId, std::string_view name, int32_t metadataPage, int32_t headerPage,
                                 int32_t locksPage) {
    // Cut before the check: two names that differ only beyond the maximum length would be stored
    // alike, so the second is refused.
    std::string_view kept = name.substr(0, std::min<size_t>(name.size(), TableListEntry::MaxNameLength));
    if (TableExists(kept)) RaiseKVX(30395, "Cannot create table. Table '%s' already exists", {name});
    TableListEntry e;
    e.Name = std::string(kept);
    e.TableId = tableId;
    e.MetadataPage = metadataPage;
    e.HeaderPage = headerPage;
    e.LocksPage = locksPage;
    Entries.push_back(std::move(e));
}

void TKVXTableListFile::GetTableFiles(std::string_view name, int32_t& tableId, int32_t& metadataPage,
                                      int32_t& headerPage, int32_t& locksPage) const {
    // The outputs are assigned after the lookup succeeds, so they keep their values when the table
    // is missing.
    int32_t i = FindTable(name);
    if (i < 0) RaiseKVX(30396, "Table '%s' not exists.", {name});
    const TableListEntry& e = Entries[static_cast<size_t>(i)];
    tableId = e.TableId;
    metadataPage = e.MetadataPage;
    headerPage = e.HeaderPage;
    locksPage = e.LocksPage;
}

// Removes the list entry in memory and leaves the table's own pages alone; SaveTableList must
// follow for the file to change.
void TKVXTableListFile::DeleteTable(std::string_view name) {
    int32_t i = FindTable(name);
    if (i < 0) RaiseKVX(30405, "Table '%s' not exists.", {name});
    Entries.erase(Entries.begin() + i);
}

void TKVXTableListFile::RenameTable(std::string_view oldName, std::string_view newName) {
    int32_t i = FindTable(oldName);
    if (i < 0) RaiseKVX(30397, "Table '%s' not exists.", {oldName});
    std::string_view kept = newName.substr(0, std::min<size_t>(newName.size(), TableListEntry::MaxNameLength));
    int32_t other = FindTable(kept);
    // Finding the table itself is no conflict, which lets "orders" be renamed to "Orders".
    if (other >= 0 && other != i)
        RaiseKVX(kKVXErrTableRenameExists, "Cannot rename table '%s'. Table '%s' already exists", {oldName, newName});
    Entries[static_cast<size_t>(i)].Name = std::string(kept);
}

void TKVXTableListFile::GetTableNames(std::vector<std::string>& names) {
    // Reloads from the file first, which discards changes to Entries that were not saved. If the
    // load throws, names keeps its contents.
    LoadTableList();
    names.clear();
    for (const auto& e : Entries) names.push_back(e.Name);
}
