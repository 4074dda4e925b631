#pragma once
// The statements that yield rows: a SELECT, and a query expression of SELECTs combined with
// UNION, EXCEPT (MINUS) and INTERSECT. What they share lives in TKVXSQLCursorCommand: ORDER BY
// over the whole result, INTO a table, and the run itself: the plan is built, its source tables
// are opened and read-locked, the plan is prepared (every operator above the leaves writes its
// rows into a result table), the locks are given back, and the root's result table is the
// statement's result.
//
// Invariants:
// - The plan (and so the result table the query reads) lives until the statement runs again or
//   goes; a run frees the previous plan first, or, where the last run kept it (see
//   ReuseKeptPlan), gives back only its result table and runs it again. A kept plan holds no
//   table open and no lock between runs.
// - Source tables are read-locked only while the plan is prepared, and the locks are given back
//   also when preparing fails.
// - A SELECT ... INTO leaves the result's rows in the INTO table, whichever way the plan went:
//   written there directly by the top operator, or copied there after the run.
// - Only a SELECT of one table asked for live, or an INTO result, is editable.
#include "engine/sql/plan/KVXAO.h"
#include "engine/sql/plan/KVXPendingFill.h"
#include "engine/sql/statements/KVXSQLNotedTrees.h"
#include "engine/sql/statements/KVXSQLProcessor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TKVXExpression;
class TKVXExprNode;
class TKVXExprNodeParam;

// Native codes of the row statements' shared grammar and run.
constexpr int32_t kKVXErrSelectFromExpected = 30184;
constexpr int32_t kKVXErrOrderByColumn = 30195;
constexpr int32_t kKVXErrOrderByNumber = 20243;
constexpr int32_t kKVXErrOrderQualified = 30186;
constexpr int32_t kKVXErrSortSpecKind = 30187;
constexpr int32_t kKVXErrOrderBy = 30188;
constexpr int32_t kKVXErrSortSpecAfterComma = 30189;
constexpr int32_t kKVXErrCorrespondingParen = 30193;
constexpr int32_t kKVXErrSetOperand = 30194;
constexpr int32_t kKVXErrSourceTablesLocked = 20225;
constexpr int32_t kKVXErrUnlockWhileWaiting = 20226;
constexpr int32_t kKVXErrUnlockAfterRun = 20227;
constexpr int32_t kKVXErrIntoCopy = 10403;
constexpr int32_t kKVXErrHavingNotApplicable = 20244;
constexpr int32_t kKVXErrWhereNotApplicable = 30144;

// One ORDER BY item: a column name (qualified or not) or a 1-based column number in decimal.
struct TKVXSortSpecification {
    std::string TableName;
    std::string FieldName;
    bool Descending = false;
};

class TKVXSQLCursorCommand : public TKVXSQLCommand {
public:
    using TKVXSQLCommand::TKVXSQLCommand;
    ~TKVXSQLCursorCommand() override;

    // Builds and runs the plan (see the file comment). `outerOperator` is the operator whose
    // current row a correlated sub-select reads.
    void Execute(TKVXQueryContext* query, bool openResult, bool requestLive, bool& readOnly, TKVXAO* outerOperator,
                 bool outerFlag) override;
    TKVXCursor* GetResultCursor() override;

    // Whether the last plan built placed every condition: false when a condition names a column
    // that only an outer query has.
    virtual bool AllConditionsApplied() = 0;
    // The plan's root (owned by the caller). `allowUnapplied`: conditions that fit nowhere stay
    // with the statement instead of failing; `outerOperator` and `outerCursor` are what outer
    // references may resolve to.
    virtual std::unique_ptr<TKVXAO> BuildPlan(TKVXQueryContext* query, bool requestLive, bool allowUnapplied,
                                              TKVXAO* outerOperator, TKVXCursor* outerCursor) = 0;

    // The root of the plan of the last run.
    TKVXAO* Plan() const { return plan_.get(); }

    TKVXQueryContext* PlanQuery = nullptr;
    // The cursor whose current record a correlated sub-select's outer references read, when the
    // sub-select runs inside a table's filter (set by the sub-select node before a run).
    TKVXCursor* OuterCursor = nullptr;
    std::string IntoDatabase;
    std::string IntoTable;
    bool IntoImmediate = false;
    std::vector<TKVXSortSpecification> SortSpecs;

    // How long a run waits for its source tables' read locks: passes, and the pause after a
    // refused pass (tests shorten them).
    static inline int32_t LockPasses = 900;
    static inline int32_t LockPauseMs = 100;

    // A kept plan: a statement that reads one table, with no more than a select list of its
    // columns and a WHERE whose conditions all went to that table, keeps its plan after a run
    // that succeeded: the projection over the table, the table leaf (its table closed) and the
    // conditions placed on it. The next run of the same parse with parameters of the same names
    // and kinds (a copy of the same kept statement) makes the statement ready to run that plan
    // again: the conditions as they were placed, the parameters' new values read into them, the
    // table opened again. False (the statement then runs only after a fresh copy of the parse)
    // where no plan was kept, the conditions are not as they were placed, or the table cannot
    // be opened or no longer has the fields the plan was built on.
    bool ReuseKeptPlan(const TKVXSQLParams& params, TKVXQueryContext* query);
    // Whether the last run succeeded and kept its plan for the next (it holds no table open).
    bool HoldsKeptPlan() const { return planKept_ && !rerun_ && keptTrees_ && plan_; }
    // Test switch: no plan is kept, every run plans anew (tests compare the two).
    static inline bool KeepPlans = true;
    // Runs that ran a kept plan (tests see the path taken).
    static inline int64_t KeptPlanRuns = 0;
    // Test switch: a kept plan's run opens and read-locks its source table through the plan's
    // root, which finds it below, as every other run does (the path compared with).
    static inline bool LockThroughPlanRoot = false;
    // Kept plans' runs that opened and locked their leaf's table there (tests).
    static inline int64_t LeafLocksOfKeptRuns = 0;
    // The rows a SELECT whose result is read through a cursor writes before the cursor is
    // handed over, where its plan can leave the rest for later (see TKVXAO::FirstRowsOnly):
    // about a window's screenful. The rest is written when the cursor first needs a row past
    // them, or before anything else runs in the process (see KVXPendingFill.h).
    static inline int64_t FirstRows = 64;
    // Only the result of the statement the processor marks as the reader's (the last of a run
    // whose result a query opens on; see KVXPendingFills::MarkReaderStatement) may come with its
    // first rows, never a sub-select's or an INSERT's rows.

protected:
    // Whether the plan just built is of the shape a run may keep (see ReuseKeptPlan), from what
    // the parse holds; the plan's own shape is checked by the caller.
    virtual bool PlanCanBeKept(bool requestLive) const {
        (void)requestLive;
        return false;
    }

    // ORDER BY ... from the current token (ORDER) into SortSpecs; the token after it is current.
    void ParseOrderBy();
    // Gives up the run's rows not yet written (and the read locks held for them): before the
    // plan goes.
    void DropPendingRows() noexcept;
    // Hands SortSpecs to the plan's root as its ORDER BY.
    void ApplyOrderBy(TKVXAO& plan);
    // What every expression of a row statement gets before it is parsed: sub-selects and
    // LASTAUTOINC run against the statement's query.
    void SetUpExpression(TKVXExpression& expression);

    std::unique_ptr<TKVXAO> plan_;

private:
    // What a kept plan was built with: its leaf's conditions as placed.
    struct TKeptTrees {
        TKVXExpression* Filter = nullptr;
        // The filter's root (or null), and its tree with the root's children in the order placed.
        std::vector<TKVXExprNode*> Roots;
        TKVXNotedTrees Trees;
        // The database a table name without one named when the plan was built.
        std::string DatabaseName;
        // The plan's context still names it (TKVXQueryContext::NamesDatabaseNoted).
        TKVXQueryContext::TNamedDatabaseNote NamedDatabase;
    };
    // Marks the new plan to be kept when it has the shape (see ReuseKeptPlan) and notes its trees.
    void NoteKeptPlan();
    std::unique_ptr<TKeptTrees> keptTrees_;
    // The last run kept its plan; the next run runs it (ReuseKeptPlan made it ready).
    bool planKept_ = false;
    bool rerun_ = false;

    // The run's rows not yet written, and the read locks held for them (see KVXPendingFill.h).
    class TPendingRows : public TKVXPendingFill {
    public:
        explicit TPendingRows(TKVXSQLCursorCommand& statement) : statement_(statement) {}
        void Complete() override { statement_.EndPendingRows(true); }
        void Drop() noexcept override;

    private:
        TKVXSQLCursorCommand& statement_;
    };
    std::unique_ptr<TPendingRows> pending_;
    // Writes the rest (`complete`) or gives it up, and gives the read locks back; raises what
    // writing the rest raises.
    void EndPendingRows(bool complete);
    bool LockSourceTables(TKVXAO& plan);
    // Copies the result's rows into a new INTO table.
    void CopyInto(TKVXQueryContext& query, TKVXAO& plan, const std::string& database, bool inMemory);
};

// What every expression of a statement gets before it is parsed: sub-selects and LASTAUTOINC
// run against `query`.
void KVXSetUpStatementExpression(TKVXExpression& expression, TKVXQueryContext* query);
// A copy of a parsed statement expression (KVXCloneExpression) set up for `query` as the parse
// sets up its own; null when it cannot be copied.
std::unique_ptr<TKVXExpression> KVXCloneStatementExpression(const TKVXExpression& expression, TKVXQueryContext* query);

// A node of a query expression: a SELECT (leaf) or a set operation of two nodes.
enum KVXQueryExprOperation : uint8_t { kqoLeaf = 0, kqoUnion = 1, kqoExcept = 2, kqoIntersect = 3 };

class TKVXSQLSelect;

struct TKVXQueryExprNode {
    TKVXQueryExprNode();
    ~TKVXQueryExprNode();
    KVXQueryExprOperation Operation = kqoLeaf;
    std::unique_ptr<TKVXQueryExprNode> Left, Right;
    bool All = false;
    bool Corresponding = false;
    // CORRESPONDING BY's names; empty without BY.
    TKVXStringList CorrespondingColumns;
    bool HasCorrespondingColumns = false;
    std::unique_ptr<TKVXSQLSelect> Select;
};

// query-expression := term { (UNION | EXCEPT | MINUS) [ALL] [CORRESPONDING [BY (names)]] term }
// term := operand { INTERSECT [ALL] [CORRESPONDING [BY (names)]] operand }
// operand := "(" query-expression [")"] | SELECT ...
// then [ORDER BY ...] over the whole. INTERSECT binds tighter; both levels go left to right.
class TKVXSQLUnion : public TKVXSQLCursorCommand {
public:
    using TKVXSQLCursorCommand::TKVXSQLCursorCommand;
    ~TKVXSQLUnion() override;
    void Parse() override;
    bool AllConditionsApplied() override;
    std::unique_ptr<TKVXAO> BuildPlan(TKVXQueryContext* query, bool requestLive, bool allowUnapplied,
                                      TKVXAO* outerOperator, TKVXCursor* outerCursor) override;
    // A copy of the parse that plans and runs as a fresh parse of the same tokens would, for
    // `query` over `lexer` (which must outlive it); null when the statement holds what is not
    // copied (sub-selects in expressions, LASTAUTOINC, date functions, INTO) or has run already.
    std::unique_ptr<TKVXSQLUnion> CloneParse(TKVXLexer& lexer, TKVXQueryContext* query) const;
    std::unique_ptr<TKVXSQLCommand> CopyParse(TKVXLexer& lexer, TKVXQueryContext* query) const override {
        return CloneParse(lexer, query);
    }
    // Makes this statement, a copy of `from` that ran (or failed half way), again the copy
    // CloneParse(lexer, query) of `from` would make: its plan goes first, as with the statement,
    // then every parsed part is written again from `from` and everything a run sets goes back to
    // how a new statement has it; only the statement objects themselves are kept. False when
    // either is of a shape this does not renew (set operations, joins, derived tables), or a
    // part of `from` cannot be copied: the caller then drops this statement and copies afresh.
    bool RenewParse(const TKVXSQLUnion& from, TKVXLexer& lexer, TKVXQueryContext* query);

    std::unique_ptr<TKVXQueryExprNode> Root;

protected:
    bool PlanCanBeKept(bool requestLive) const override;

private:
    std::unique_ptr<TKVXQueryExprNode> ParseExpression();
    std::unique_ptr<TKVXQueryExprNode> ParseTerm();
    std::unique_ptr<TKVXQueryExprNode> ParseOperand();
    // [ALL] [CORRESPONDING [BY (names)]] after a set operator (the operator's token current).
    void ParseSetOptions(TKVXQueryExprNode& node);
    std::unique_ptr<TKVXAO> NodePlan(TKVXQueryExprNode& node, TKVXQueryContext* query, bool requestLive,
                                     bool allowUnapplied, TKVXAO* outerOperator, TKVXCursor* outerCursor);
    bool NodeApplied(TKVXQueryExprNode& node);
};

// The sub-select node of an expression, made by a row statement's expressions at SELECT (the
// lexer on it); the lexer is left after the sub-select.
TKVXExprNodePtr KVXNewSubqueryNode(TKVXLexer& lexer, TKVXQueryContext* query);
// How many times sub-selects inside expressions were run since the process started (tests
// count runs to tell a sub-select run once from one run for every outer row).
int64_t KVXSubqueryRuns();
// How many times sub-selects inside expressions were parsed again (to be planned or run), and
// how many times one was used (a value, an EXISTS, an IN or ANY / ALL test) since the process
// started: tests count them to see how the work grows with the nesting.
int64_t KVXSubqueryParses();
int64_t KVXSubqueryUses();
