// The query's connection as the SQL engine sees it (see KVXQueryContext.h).
#include "engine/components/query/KVXQueryContext.h"

#include "engine/components/dataset/KVXDataSet.h"
#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/local/KVXLocalSession.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/components/query/KVXSpareBlocks.h"
#include "engine/components/session/KVXSession.h"
#include "engine/components/table/KVXTableDefinition.h"
#include "engine/sql/plan/KVXClosedCursorKeep.h"
#include "engine/storage/base/KVXExcept.h"
#include "platform/fw/SameBytes.h"
#include "platform/fw/SysUtils.h"

#include <typeinfo>
#include <utility>

namespace {

// The block of the last context that went, for the next one this thread makes.
thread_local TKVXSpareBlocks<1> spareContextBlock;

} // namespace

void* TKVXComponentQueryContext::operator new(size_t size) {
    if (kKVXKeepSpareBlocks && size == sizeof(TKVXComponentQueryContext))
        if (void* block = spareContextBlock.Take()) return block;
    return ::operator new(size);
}

void TKVXComponentQueryContext::operator delete(void* block, size_t size) noexcept {
    if (kKVXKeepSpareBlocks && size == sizeof(TKVXComponentQueryContext) && spareContextBlock.Keep(block)) return;
    ::operator delete(block);
}

TKVXComponentQueryContext::TKVXComponentQueryContext(TKVXDataSet& dataSet) : dataSet_(&dataSet), client_(&dataSet) {
    // A note of the context that had this block before is not this one's.
    TKVXDataSet::DatabaseNameMoves.Move();
    namedDatabaseMoves_ = &TKVXDataSet::DatabaseNameMoves;
}

TKVXComponentQueryContext::~TKVXComponentQueryContext() { ReleaseDatabases(); }

namespace {

[[noreturn, gnu::noinline, gnu::cold]] void RaiseParked() {
    RaiseKVX(kKVXErrNoConnection, std::string("Cannot perform this operation on a closed database"));
}

} // namespace

// (Only this file asks for it, at every table and result of a statement: kept inline.)
[[gnu::always_inline]] inline TKVXDataSet& TKVXComponentQueryContext::Owner() {
    if (__builtin_expect(dataSet_ == nullptr, 0)) RaiseParked();
    return *dataSet_;
}

void TKVXComponentQueryContext::Park() noexcept {
    ReleaseDatabases();
    dataSet_ = nullptr;
    TKVXDataSet::DatabaseNameMoves.Move();
}

bool TKVXComponentQueryContext::ReleaseClosesNothing() const noexcept {
    // As TKVXSession::ReleaseDatabase decides.
    for (const TKVXDatabase* database : opened_)
        if (database->RefCount <= 1 && !database->KeepConnection()) return false;
    return true;
}

void TKVXComponentQueryContext::Adopt(TKVXDataSet& dataSet) noexcept {
    for (TKVXDatabase* database : opened_) {
        database->DetachDataSet(client_);
        database->AttachDataSet(&dataSet);
    }
    client_ = &dataSet;
    dataSet_ = &dataSet;
    TKVXDataSet::DatabaseNameMoves.Move();
}

TKVXDatabase& TKVXComponentQueryContext::Attached() {
    TKVXDatabase* database = Owner().Database();
    if (!database || !database->LocalSession())
        RaiseKVX(kKVXErrNoConnection, std::string("Cannot perform this operation on a closed database"));
    return *database;
}

TKVXBaseSession* TKVXComponentQueryContext::Session() {
    TKVXDatabase* database = dataSet_ ? dataSet_->Database() : nullptr;
    return database ? database->LocalSession() : nullptr;
}

void TKVXComponentQueryContext::StartTransaction() { Attached().StartTransaction(); }
void TKVXComponentQueryContext::Commit(bool flush) { Attached().Commit(flush); }
void TKVXComponentQueryContext::Rollback() { Attached().Rollback(); }

std::string TKVXComponentQueryContext::DatabaseName() { return Owner().DatabaseName(); }

// (Names of a few letters, asked at every run of a kept statement: compared a word at a time in
// place, not through the library's compare.)
bool TKVXComponentQueryContext::NamesDatabase(const std::string& name) {
    return fw::SameBytes(Owner().DatabaseName(), name);
}

TKVXStatementCache* TKVXComponentQueryContext::StatementCache() {
    TKVXDatabase* database = dataSet_ ? dataSet_->Database() : nullptr;
    return database ? &database->StatementCache() : nullptr;
}

std::unique_ptr<TKVXDefinitionTable> TKVXComponentQueryContext::NewDefinitionTable(const std::string& databaseFile,
                                                                                   const std::string& tableName,
                                                                                   bool inMemory) {
    const bool disableTempFiles = databaseFile.empty() ? false : Attached().DisableTempFiles;
    TKVXDataSet& dataSet = Owner();
    return std::make_unique<TKVXTableDefinition>(dataSet.Owner(), dataSet.SessionName(), dataSet.DatabaseName(),
                                                 databaseFile, disableTempFiles, tableName,
                                                 inMemory || dataSet.InMemory());
}

TKVXDatabase& TKVXComponentQueryContext::DatabaseOf(const std::string& databaseName, bool inMemory) {
    // Asked at every statement's table and result: the query's own name, as it is written, is
    // found without a case-blind compare or a copy.
    const std::string_view name = inMemory ? std::string_view("MEMORY") : std::string_view(databaseName);
    TKVXDataSet& dataSet = Owner();
    const std::string& own = dataSet.DatabaseName();
    if (name.empty() || fw::SameBytes(name, own) || fw::SameText(name, own)) return Attached();
    for (TKVXDatabase* database : opened_)
        if (fw::SameText(database->DatabaseName(), name) && database->LocalSession()) return *database;
    TKVXSession* session = KVXSessions().FindSessionRequired(dataSet.SessionName());
    TKVXDatabase* database = session->OpenDatabase(std::string(name), dataSet.Owner());
    opened_.push_back(database);
    // The plan's cursors on it live with the query's processor: closing that database closes
    // and unprepares the query first, as closing the query's own database does.
    database->AttachDataSet(client_);
    return *database;
}

std::unique_ptr<TKVXCursor> TKVXComponentQueryContext::NewCursor(const std::string& databaseName,
                                                                 const std::string& tableName, bool inMemory) {
    TKVXDatabase& database = DatabaseOf(databaseName, inMemory);
    TKVXLocalSession* session = database.LocalSession();
    std::string name = fw::Trim(tableName);
    std::unique_ptr<TKVXLocalCursor> cursor = session ? session->KeptCursors.Take(name) : nullptr;
    if (!cursor) cursor = std::make_unique<TKVXLocalCursor>();
    cursor->Session = session;
    cursor->TableName = std::move(name);
    cursor->InMemory = inMemory || fw::SameText(database.DatabaseName(), "MEMORY");
    cursor->DisableTempFiles = cursor->InMemory || database.DisableTempFiles;
    return cursor;
}

void TKVXComponentQueryContext::GiveCursor(std::unique_ptr<TKVXCursor>& cursor) noexcept {
    if (!cursor || typeid(*cursor) != typeid(TKVXLocalCursor)) return;
    auto* local = static_cast<TKVXLocalCursor*>(cursor.get());
    if (!local->TableOpen) {
        // Closed to be kept and not opened since (see KVXClosedCursorKeep.h): kept only by the
        // session it was closed in, while that is one of this context's databases' connected
        // sessions. A cursor of a session that went is never looked into: its session's address
        // is only compared.
        if (KVXFreeClosedKeptCursors || !local->HoldsKeptRecords() || !dataSet_) return;
        TKVXLocalSession* session = nullptr;
        if (TKVXDatabase* own = dataSet_->Database(); own && own->LocalSession() == local->Session) session = own->LocalSession();
        for (TKVXDatabase* database : opened_)
            if (!session && database->LocalSession() == local->Session) session = database->LocalSession();
        if (!session || !session->IsConnected()) return;
        cursor.release();
        session->KeptCursors.Give(std::unique_ptr<TKVXLocalCursor>(local));
        ++KVXClosedCursorsKept;
        return;
    }
    if (!local->Session || typeid(*local->Session) != typeid(TKVXLocalSession)) return;
    auto* session = static_cast<TKVXLocalSession*>(local->Session);
    if (!session->IsConnected() || !local->CloseToKeep()) return;
    cursor.release();
    session->KeptCursors.Give(std::unique_ptr<TKVXLocalCursor>(local));
}

bool TKVXComponentQueryContext::CloseCursorToKeep(TKVXCursor& cursor) noexcept {
    if (typeid(cursor) != typeid(TKVXLocalCursor)) return false;
    auto& local = static_cast<TKVXLocalCursor&>(cursor);
    if (!local.Session || typeid(*local.Session) != typeid(TKVXLocalSession)) return false;
    return static_cast<TKVXLocalSession*>(local.Session)->IsConnected() && local.CloseToKeep();
}

bool TKVXComponentQueryContext::ReadyKeptCursor(TKVXCursor& cursor, const std::string& databaseName,
                                                bool inMemory) noexcept {
    if (typeid(cursor) != typeid(TKVXLocalCursor)) return false;
    auto& local = static_cast<TKVXLocalCursor&>(cursor);
    try {
        TKVXDatabase& database = DatabaseOf(databaseName, inMemory);
        TKVXLocalSession* session = database.LocalSession();
        if (!session || local.Session != session || !session->IsConnected() || local.TableOpen) return false;
        // As NewCursor makes a cursor it takes out of the session's kept ones.
        if (TKVXSQLProcessor::RerunWorkAsBefore) {
            std::string name = std::move(local.TableName);
            local.ReadyForReuse();
            local.TableName = std::move(name);
        } else {
            local.ReadyForReuseOnItsTable();
        }
        local.Session = session;
        local.InMemory = inMemory || fw::SameText(database.DatabaseName(), "MEMORY");
        local.DisableTempFiles = local.InMemory || database.DisableTempFiles;
        return true;
    } catch (...) {
        return false;
    }
}

const TKVXBaseSession* TKVXComponentQueryContext::SessionOf(const std::string& databaseName, bool inMemory) noexcept {
    // The query's own database, asked for at every run of a kept statement: its session as the
    // look-up below finds it (none where the query has no database or session), without the calls.
    if (dataSet_ && !inMemory && (databaseName.empty() || fw::SameBytes(databaseName, dataSet_->DatabaseName()))) {
        const TKVXDatabase* database = dataSet_->Database();
        TKVXLocalSession* session = database ? database->LocalSession() : nullptr;
        return session && session->IsConnected() ? session : nullptr;
    }
    try {
        TKVXLocalSession* session = DatabaseOf(databaseName, inMemory).LocalSession();
        return session && session->IsConnected() ? session : nullptr;
    } catch (...) {
        return nullptr;
    }
}

bool TKVXComponentQueryContext::TableExists(const std::string& databaseName, const std::string& tableName,
                                            bool inMemory) {
    return DatabaseOf(databaseName, inMemory).TableExists(fw::Trim(tableName));
}

std::unique_ptr<TKVXPlanTable> TKVXComponentQueryContext::TakeResultTable(const TKVXFieldDefs& fields,
                                                                          bool disableTempFiles) {
    TKVXLocalSession* session = DatabaseOf("TEMP", false).LocalSession();
    return session ? session->ResultTables.Take(fields, disableTempFiles) : nullptr;
}

std::unique_ptr<TKVXPlanTable> TKVXComponentQueryContext::TakeResultTableOfShape(const TKVXResultShape& shape,
                                                                                 bool disableTempFiles) {
    TKVXLocalSession* session = DatabaseOf("TEMP", false).LocalSession();
    return session ? session->ResultTables.Take(shape, disableTempFiles) : nullptr;
}

void TKVXComponentQueryContext::GiveResultTable(std::unique_ptr<TKVXPlanTable> table) noexcept {
    TKVXResultTables::GiveToSession(std::move(table));
}

bool TKVXComponentQueryContext::RenewResultTable(std::unique_ptr<TKVXPlanTable>& table, const TKVXResultShape& shape,
                                                 bool disableTempFiles, uint64_t shapeStamp) noexcept {
    return TKVXResultTables::RenewInSession(table, shape, disableTempFiles, shapeStamp);
}

void TKVXComponentQueryContext::ReleaseDatabases() noexcept {
    std::vector<TKVXDatabase*> opened = std::move(opened_);
    opened_.clear();
    for (auto it = opened.rbegin(); it != opened.rend(); ++it) {
        (*it)->DetachDataSet(client_);
        try {
            if (TKVXSession* session = (*it)->Session()) session->ReleaseDatabase(*it);
        } catch (...) {
            // A component that cannot close now is closed with its session.
        }
    }
}
