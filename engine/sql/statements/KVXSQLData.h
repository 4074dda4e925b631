#pragma once
// The data statements: SELECT (select list, FROM with joins, WHERE, GROUP BY / HAVING, ORDER BY,
// DISTINCT, TOP) run as a query plan whose root's result table is the statement's result, and
// INSERT (VALUES or SELECT), UPDATE and DELETE over one table.
//
// Invariants:
// - A SELECT's plan (and so its result table) lives as long as the statement.
// - UPDATE and DELETE first collect the ids of the rows their WHERE selects, then change each
//   collected row exactly once: a change that moves a row ahead in the order being scanned never
//   makes it be visited again.
// - RowsAffected counts the rows inserted, updated or deleted.
#include "engine/sql/expr/KVXExpression.h"
#include "engine/sql/plan/KVXAOTable.h"
#include "engine/sql/statements/KVXSQLProcessor.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>


// Native codes of the data statements.
constexpr int32_t kKVXErrSelectFromExpected = 30184;
constexpr int32_t kKVXErrOrderByColumn = 30195;
constexpr int32_t kKVXErrInsertSource = 30502;
constexpr int32_t kKVXErrValueCount = 20259;
constexpr int32_t kKVXErrNoPlanContext = 30503;
constexpr int32_t kKVXErrFieldNotFound = 30504;
constexpr int32_t kKVXErrSetQualified = 30221;

class TKVXSQLSelect : public TKVXSQLCommand {
public:
    using TKVXSQLCommand::TKVXSQLCommand;
    ~TKVXSQLSelect() override;
    void Parse() override;
    void Execute(TKVXQueryContext* query, bool openResult, bool requestLive, bool& readOnly, TKVXAO* outerOperator,
                 bool outerFlag) override;
    TKVXCursor* GetResultCursor() override;

    // The plan's root once executed (its result columns in select-list order).
    TKVXAO* Plan() const { return plan_.get(); }

private:
    struct TableRef {
        std::string Name, Alias;
        // MEMORY before the name: the table of the process's in-memory database.
        bool InMemory = false;
        // How it joins the tables before it (the first table: kjtCross, no condition).
        KVXJoinType Join = kjtCross;
        std::unique_ptr<TKVXExpression> On;
    };
    struct OrderItem {
        std::string Name;
        std::string Qualifier; // the table or alias of "t.name"
        int32_t Position = 0; // 1-based column number when the item is a number
        bool Desc = false;
    };
    void ParseTableRef(TableRef& ref);

    bool distinct_ = false;
    int64_t top_ = -1;
    TKVXFields items_;
    std::vector<TableRef> tables_;
    std::unique_ptr<TKVXExpression> where_;
    TKVXFields groupBy_;
    std::unique_ptr<TKVXExpression> having_;
    std::vector<OrderItem> orderBy_;
    std::unique_ptr<TKVXAO> plan_;
};

// Native codes of INSERT, UPDATE and DELETE.
constexpr int32_t kKVXErrInsertEnd = 30205;
constexpr int32_t kKVXErrInsertInto = 30206;
constexpr int32_t kKVXErrInsertTableName = 30207;
constexpr int32_t kKVXErrInsertColumnName = 2156;
constexpr int32_t kKVXErrInsertColumnSeparator = 30212;
constexpr int32_t kKVXErrInsertValuesParen = 30214;
constexpr int32_t kKVXErrInsertValue = 30357;
constexpr int32_t kKVXErrSubSelectParen = 20256;
constexpr int32_t kKVXErrUpdateTableName = 30217;
constexpr int32_t kKVXErrUpdateSet = 30220;
constexpr int32_t kKVXErrUpdateComma = 30222;
constexpr int32_t kKVXErrTableLocked = 20223;
constexpr int32_t kKVXErrInsertTableLocked = 20224;
// A row the table refused to insert, change or delete (constraint, record lock, changed row).
constexpr int32_t kKVXErrRowRefused = 30505;

// The one table an INSERT, UPDATE or DELETE writes, and its WHERE.
class TKVXSQLDataChange : public TKVXSQLCommand {
public:
    using TKVXSQLCommand::TKVXSQLCommand;

    std::string TableName;
    std::string Alias;
    // The write lock's attempts and pause base (tests shorten them).
    static inline int32_t LockTries = 2250;
    static inline int32_t LockDelayBase = 40;

protected:
    // WHERE condition from the current token to the end of the command, when there is one.
    void ParseWhere();
    // The ids of the target's rows the WHERE selects, in the table's order, all collected before
    // any row changes.
    std::vector<KVXRecordId> CollectRows(TKVXPlanTable& table);
    // Runs `change` under the write protocol: outside a user transaction the table's write lock
    // and a deferred commit make the statement change all its rows or none.
    void WriteProtected(TKVXQueryContext* query, TKVXPlanTable& table, int32_t lockCode,
                        const std::function<void()>& change);
    std::unique_ptr<TKVXPlanTable> OpenTarget(TKVXQueryContext* query);
    // The field number of the target's column of that name: "Field '%s' not found".
    static int32_t FieldNumber(TKVXPlanTable& table, const std::string& name);

    std::unique_ptr<TKVXExpression> where_;
};

// INSERT INTO [MEMORY] table [( column {, column} )] ( VALUES ( value {, value} ) | [(] SELECT ... [)] )
class TKVXSQLInsert : public TKVXSQLDataChange {
public:
    using TKVXSQLDataChange::TKVXSQLDataChange;
    void Parse() override;
    void Execute(TKVXQueryContext* query, bool openResult, bool requestLive, bool& readOnly, TKVXAO* outerOperator,
                 bool outerFlag) override;

    TKVXStringList Columns;
    std::vector<std::unique_ptr<TKVXExpression>> Values;
    std::unique_ptr<TKVXSQLSelect> SubSelect;
};

// UPDATE [MEMORY] table [alias] SET column = value {, column = value} [WHERE condition]
class TKVXSQLUpdate : public TKVXSQLDataChange {
public:
    using TKVXSQLDataChange::TKVXSQLDataChange;
    void Parse() override;
    void Execute(TKVXQueryContext* query, bool openResult, bool requestLive, bool& readOnly, TKVXAO* outerOperator,
                 bool outerFlag) override;

    TKVXStringList Columns;
    std::vector<std::unique_ptr<TKVXExpression>> Values;
};

// DELETE FROM table [alias] [WHERE condition]
class TKVXSQLDelete : public TKVXSQLDataChange {
public:
    using TKVXSQLDataChange::TKVXSQLDataChange;
    void Parse() override;
    void Execute(TKVXQueryContext* query, bool openResult, bool requestLive, bool& readOnly, TKVXAO* outerOperator,
                 bool outerFlag) override;
};
