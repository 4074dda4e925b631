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
        // How it joins the tables before it (the first table: kjtCross, no condition).
        KVXJoinType Join = kjtCross;
        std::unique_ptr<TKVXExpression> On;
    };
    struct OrderItem {
        std::string Name;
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
