#pragma once
// What the SQL engine reaches of a query through the database components: the connection of the
// database component the query is attached to, that component's transactions, and cursors on
// the tables a plan names, in the query's database, in "TEMP" or "MEMORY", or in another
// database of the query's session.
//
// Invariants:
// - A database other than the query's own is opened through the query's session (its own
//   component when the window has one, else a temporary one) at the first cursor asked of it,
//   and is held until ReleaseDatabases; cursors made on it must be gone by then. The query is
//   one of its datasets meanwhile, so that closing it closes and unprepares the query first.
// - The context never owns the query, the attached component or the cursors it hands out.
#include "engine/sql/plan/KVXPlanTable.h"
#include "engine/sql/statements/KVXSQLProcessor.h"

#include <memory>
#include <string>
#include <vector>

class TKVXDataSet;
class TKVXDatabase;
class TKVXDatabaseClient;
class TKVXLocalSession;

class TKVXComponentQueryContext : public TKVXQueryContext, public TKVXPlanContext {
public:
    // `dataSet` is borrowed: it names the database, the session and the owner window.
    explicit TKVXComponentQueryContext(TKVXDataSet& dataSet);
    // Releases what it still holds (never raises).
    ~TKVXComponentQueryContext() override;
    TKVXComponentQueryContext(const TKVXComponentQueryContext&) = delete;
    TKVXComponentQueryContext& operator=(const TKVXComponentQueryContext&) = delete;
    // A query made for one statement makes a context and lets one go: the block of the last one
    // that went is kept (one to a thread) for the next one made.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size) noexcept;

    // ---- TKVXQueryContext --------------------------------------------------------------------
    // The attached component's connection; null while the query is not attached.
    TKVXBaseSession* Session() override;
    // The attached component's transactions, with its checks ("Database is closed", "Database
    // is already in transaction").
    void StartTransaction() override;
    void Commit(bool flush) override;
    void Rollback() override;
    TKVXPlanContext* PlanContext() override { return this; }
    std::string DatabaseName() override;
    bool NamesDatabase(const std::string& name) override;
    // The attached database component's, so that every query object over the same text shares
    // it; null while the query is not attached.
    TKVXStatementCache* StatementCache() override;
    // A table component on the query's database (or on `databaseFile` through a database
    // component of its own), owned by the query's owner for name resolution.
    std::unique_ptr<TKVXDefinitionTable> NewDefinitionTable(const std::string& databaseFile,
                                                            const std::string& tableName, bool inMemory) override;

    // ---- TKVXPlanContext ---------------------------------------------------------------------
    std::unique_ptr<TKVXCursor> NewCursor(const std::string& databaseName, const std::string& tableName,
                                          bool inMemory) override;
    bool TableExists(const std::string& databaseName, const std::string& tableName, bool inMemory) override;
    // A local cursor on a disk table, closed and kept by its session (see TKVXKeptCursors), for
    // NewCursor to hand out again.
    void GiveCursor(std::unique_ptr<TKVXCursor>& cursor) noexcept override;
    bool CloseCursorToKeep(TKVXCursor& cursor) noexcept override;
    bool ReadyKeptCursor(TKVXCursor& cursor, const std::string& databaseName, bool inMemory) noexcept override;
    const TKVXBaseSession* SessionOf(const std::string& databaseName, bool inMemory) noexcept override;
    // The result tables kept by the session of "TEMP" (see TKVXResultTables).
    std::unique_ptr<TKVXPlanTable> TakeResultTable(const TKVXFieldDefs& fields, bool disableTempFiles) override;
    std::unique_ptr<TKVXPlanTable> TakeResultTableOfShape(const TKVXResultShape& shape, bool disableTempFiles) override;
    void GiveResultTable(std::unique_ptr<TKVXPlanTable> table) noexcept override;
    bool RenewResultTable(std::unique_ptr<TKVXPlanTable>& table, const TKVXResultShape& shape,
                          bool disableTempFiles, uint64_t shapeStamp) noexcept override;

    // Lets go of the other databases opened for plans.
    void ReleaseDatabases() noexcept;

    // A context whose query ended while a plan bound to it was kept (parked; its other databases
    // let go of first): nothing asks for the query's database until a query adopts it.
    void Park() noexcept;
    void Adopt(TKVXDataSet& dataSet) noexcept;
    bool Parked() const { return dataSet_ == nullptr; }
    // Whether it holds other databases opened for plans.
    bool HoldsDatabases() const { return !opened_.empty(); }
    // Whether letting go of them (ReleaseDatabases) leaves every one open.
    bool ReleaseClosesNothing() const noexcept;

private:
    // The component of a database name: the attached one for the query's own name, otherwise
    // one opened through the session and held.
    TKVXDatabase& DatabaseOf(const std::string& databaseName, bool inMemory);
    TKVXDatabase& Attached();

    // The query's dataset; null while parked.
    TKVXDataSet& Owner();

    TKVXDataSet* dataSet_;
    // The client the other databases know the query by: the dataset, or a parked plan's holder.
    TKVXDatabaseClient* client_;
    std::vector<TKVXDatabase*> opened_;
};
