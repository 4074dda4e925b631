// The database data shared by the sessions of one database.
#include "engine/storage/dbdata/KVXBaseEngineDatabase.h"

#include "engine/storage/tables/KVXBaseSession.h"
#include "engine/storage/tables/KVXOpenKeptCursors.h"
#include "engine/storage/file/KVXPage.h"
#include "engine/storage/base/KVXRuntime.h"
#include "platform/fw/SysUtils.h"

#include <algorithm>
#include <cstring>

namespace {

// Table list stamps, process-wide: none is given twice, and none is 0.
uint64_t NextTableListStamp() noexcept {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

TKVXDatabaseData::TKVXDatabaseData() : tableListChanges_(NextTableListStamp()) {}

void TKVXDatabaseData::NoteTableListChange() noexcept {
    tableListChanges_.store(NextTableListStamp(), std::memory_order_relaxed);
}

TKVXDatabaseData::~TKVXDatabaseData() {
    FreeTableDataList();
    PageManager.reset();
    if (TKVXRuntime::Exists()) {
        auto& list = TKVXRuntime::Current().DatabaseDataList;
        std::lock_guard<std::recursive_mutex> guard(list.Lock);
        std::erase(list.Items, this);
    }
}

void TKVXDatabaseData::FreeTableDataList() noexcept {
    TKVXDatabaseDataLock lock(*this);
    while (!tableData_.empty()) {
        TKVXTableDataLink* item = tableData_.back();
        tableData_.pop_back();
        delete item;
    }
}

bool TKVXDatabaseData::HasSession(const TKVXBaseSession& session) const {
    return std::find(sessions_.begin(), sessions_.end(), &session) != sessions_.end();
}

void TKVXDatabaseData::AppendSession(TKVXBaseSession& session) {
    if (!HasSession(session)) sessions_.push_back(&session);
}

void TKVXDatabaseData::DropSession(TKVXBaseSession& session) { std::erase(sessions_, &session); }

int32_t TKVXDatabaseData::LowestFreeSessionId() const {
    int32_t id = 0;
    for (;;) {
        bool used = std::any_of(sessions_.begin(), sessions_.end(),
                                [id](const TKVXBaseSession* s) { return s->SessionId == id; });
        if (!used) return id;
        ++id;
    }
}

void TKVXDatabaseData::AddSession(TKVXBaseSession& session) {
    TKVXDatabaseDataLock lock(*this);
    AppendSession(session);
    session.SessionId = 0;
}

void TKVXDatabaseData::RemoveSession(TKVXBaseSession& session) {
    TKVXDatabaseDataLock lock(*this);
    DropSession(session);
}

bool TKVXDatabaseData::FreeIfUnused() {
    bool unused;
    {
        TKVXDatabaseDataLock lock(*this);
        unused = sessions_.empty();
    }
    if (unused) delete this;
    return unused;
}

void TKVXDatabaseData::GetTableNames(std::vector<std::string>& names) {
    TKVXDatabaseDataLock lock(*this);
    for (const TKVXTableDataLink* item : tableData_) names.push_back(item->TableDataName());
}

namespace {

// The case mapping of names (ASCII letters only).
inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

} // namespace

TKVXTableDataLink* TKVXDatabaseData::FindTableData(std::string_view tableName) {
    TKVXDatabaseDataLock lock(*this);
    // A name is mostly asked for under the very spelling the table was opened with: equal bytes
    // settle it at once. Names of a table's family share their beginnings and differ at the end:
    // a last letter that differs case-blind tells them apart before the whole names are compared.
    const size_t length = tableName.size();
    for (TKVXTableDataLink* item : tableData_) {
        const std::string& name = item->TableDataName();
        if (name.size() != length) continue;
        if (std::memcmp(name.data(), tableName.data(), length) == 0) return item;
        if (UpperAscii(name[length - 1]) == UpperAscii(tableName[length - 1]) &&
            fw::SameTextOfEqualLength(name, tableName))
            return item;
    }
    return nullptr;
}

TKVXTableDataLink* TKVXDatabaseData::FindOrOpenTableData(TKVXCursor* cursor, const std::string& tableName) {
    TKVXDatabaseDataLock lock(*this);
    TKVXTableDataLink* found = FindTableData(tableName);
    return found ? found : CreateTableData(cursor, tableName);
}

void TKVXDatabaseData::Commit(int32_t sessionId, bool /*flush*/) {
    TKVXDatabaseDataLock lock(*this);
    if (PageManager) PageManager->Commit(sessionId);
}

void TKVXDatabaseData::CommitTransaction(int32_t sessionId, bool flush, bool& inTransaction) {
    // The session's change locks go with its transaction: cursors kept open under them close
    // first, as they would have at the end of their runs. Those of a file had by this process
    // alone could have been kept outside a transaction: they stay, unless the commit fails.
    KVXCloseOpenKept(*this, sessionId, {}, -1, KVXKeepOpenPastCommit);
    TKVXPageManager* pages = FailedCommitsCanBeUndone() ? PageManager.get() : nullptr;
    const bool changed = pages && pages->SessionHasChanges(sessionId);
    try {
        Commit(sessionId, flush);
    } catch (...) {
        KVXCloseOpenKept(*this, sessionId, {});
        if (changed && !pages->SessionHasChanges(sessionId)) inTransaction = false;
        throw;
    }
    inTransaction = false;
}

void TKVXDatabaseData::Rollback(int32_t sessionId) {
    TKVXDatabaseDataLock lock(*this);
    if (PageManager) PageManager->PageManagerRollback(sessionId);
    // A table reloading its header may not change the list, but walk a copy all the same.
    std::vector<TKVXTableDataLink*> items = tableData_;
    for (TKVXTableDataLink* item : items) item->RefreshHeader(sessionId);
}

bool TKVXDatabaseData::TableExists(std::string_view tableName) {
    TKVXDatabaseDataLock lock(*this);
    std::vector<std::string> names;
    GetTableNames(names);
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return fw::SameText(n, tableName); });
}

void TKVXDatabaseData::AddTableData(TKVXTableDataLink* tableData) {
    if (!tableData) return;
    TKVXDatabaseDataLock lock(*this);
    if (std::find(tableData_.begin(), tableData_.end(), tableData) == tableData_.end()) tableData_.push_back(tableData);
    NoteTableListChange();
}

void TKVXDatabaseData::RemoveTableData(TKVXTableDataLink* tableData) noexcept {
    TKVXDatabaseDataLock lock(*this);
    std::erase(tableData_, tableData);
    NoteTableListChange();
}
