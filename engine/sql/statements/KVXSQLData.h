#pragma once
// The data statements: SELECT (select list, FROM with joins and derived tables, WHERE, GROUP BY /
// HAVING, ORDER BY, DISTINCT, TOP, INTO) run as a query plan whose root's result table is the
// statement's result, and INSERT (VALUES or SELECT), UPDATE and DELETE over one table.
//
// Invariants:
// - A SELECT's plan (and so its result table) lives as long as the statement.
// - UPDATE and DELETE first collect the ids of the rows their WHERE selects, then change each
//   collected row exactly once: a change that moves a row ahead in the order being scanned never
//   makes it be visited again.
// - UPDATE works out the new values of every chosen row before it changes the first, so values
//   (and sub-selects inside them) read the table as the statement found it.
// - A row the table refuses fails the statement with the table's own EKVXEngineError.
// - RowsAffected counts the rows inserted, updated or deleted.
#include "engine/sql/expr/KVXExpression.h"
#include "engine/sql/plan/KVXAOTable.h"
#include "engine/sql/plan/KVXDefinitionsProof.h"
#include "engine/sql/statements/KVXSQLCursorCommand.h"
#include "engine/sql/statements/KVXSQLNotedTrees.h"
#include "engine/sql/statements/KVXSQLProcessor.h"

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>


// Native codes of the data statements.
constexpr int32_t kKVXErrInsertSource = 30502;
constexpr int32_t kKVXErrValueCount = 20259;
constexpr int32_t kKVXErrNoPlanContext = 30503;
constexpr int32_t kKVXErrFieldNotFound = 30504;
constexpr int32_t kKVXErrSetQualified = 30221;

struct TKVXTableReference;

// Native codes of the SELECT's plan: an outer join whose ON condition pairs no column of one side
// with a column of the other by equality.
constexpr int32_t kKVXErrOuterJoinWithoutKey = 30541;

// SELECT [ALL | DISTINCT] [TOP count [, first]] select-list [INTO [MEMORY [IMMEDIATE]] [db .] table]
// FROM table-ref {, table-ref} [WHERE condition] [GROUP BY column {, column}] [HAVING condition]
// [ORDER BY ...]: one SELECT, the leaf of a query expression. A table reference is a table, a
// derived table (a parenthesised query expression) or a join of references (CROSS, NATURAL,
// INNER, LEFT, RIGHT, FULL; ON or USING).
class TKVXSQLSelect : public TKVXSQLCursorCommand {
public:
    TKVXSQLSelect(TKVXLexer& lexer, TKVXQueryContext* query);
    ~TKVXSQLSelect() override;
    void Parse() override;
    bool AllConditionsApplied() override;
    std::unique_ptr<TKVXAO> BuildPlan(TKVXQueryContext* query, bool requestLive, bool allowUnapplied,
                                      TKVXAO* outerOperator, TKVXCursor* outerCursor) override;
    // FROM items always joined in the written order (tests compare the two plans).
    static inline bool KeepWrittenJoinOrder = false;
    // A copy of the parse, not planned yet, for `query` over `lexer`'s tokens; null when part
    // of it cannot be copied (see KVXCloneExprTree) or the statement writes INTO a table.
    std::unique_ptr<TKVXSQLSelect> CloneParse(TKVXLexer& lexer, TKVXQueryContext* query) const;
    // This SELECT made again the copy CloneParse(lexer, query) of `from` would make (see
    // TKVXSQLUnion::RenewParse); false when a source is not a plain table or a part of `from`
    // cannot be copied (this statement is then left to be dropped).
    bool RenewParse(const TKVXSQLSelect& from, TKVXLexer& lexer, TKVXQueryContext* query);
    // Test switch: RenewParse copies the select list and GROUP BY again even where they are
    // columns only, as before such lists were kept.
    static inline bool RenewItemsEveryRun = false;
    // Whether the plan just built may be kept for the next run (see
    // TKVXSQLCursorCommand::ReuseKeptPlan): one table of the database, a select list of its
    // columns only, no DISTINCT, TOP, GROUP BY, HAVING or INTO, every condition placed.
    bool PlanCanBeKept() const;

private:
    // A table reference from the current token into `ref`, with its joins.
    void ParseTableRef(TKVXTableReference& ref);
    // The reference's table, derived table or join as a plan.
    std::unique_ptr<TKVXAO> Source(TKVXTableReference& ref, TKVXQueryContext* query, bool allowUnapplied,
                                   TKVXAO* outerOperator, TKVXCursor* outerCursor);
    // A condition (WHERE, HAVING, ON) from the current token, select-list aliases resolved.
    std::unique_ptr<TKVXExpression> ParseCondition();
    // The order the FROM items are joined in: as written, unless that forms a cross product
    // that a WHERE equality with a later item avoids; then each next item is the first one an
    // equality links to those joined so far (a star in the select list then names each item).
    std::vector<size_t> JoinOrder(const std::vector<std::unique_ptr<TKVXAO>>& sources);
    // The columns of a reordered join named as the written order names them.
    void NameColumnsAsWritten(TKVXAO& plan, const std::vector<size_t>& order);

    bool distinct_ = false;
    int32_t topCount_ = -1;
    int32_t topFirst_ = -1;
    bool selectAll_ = false;
    TKVXFields items_;
    std::vector<std::unique_ptr<TKVXTableReference>> tables_;
    std::unique_ptr<TKVXExpression> where_;
    TKVXFields groupBy_;
    std::unique_ptr<TKVXExpression> having_;
    bool hasCorrelatedSource_ = false;
    // Whether the WHERE condition sees the rows of the join reference being built: false below
    // the side of an outer join that the join pads with nulls.
    bool whereReaches_ = true;
    // The FROM items were joined in another order than written; their column counts.
    bool joinReordered_ = false;
    std::vector<int32_t> sourceColumns_;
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

// The one table an INSERT, UPDATE or DELETE writes, and its WHERE.
class TKVXSQLDataChange : public TKVXSQLCommand {
public:
    using TKVXSQLCommand::TKVXSQLCommand;

    std::string TableName;
    std::string Alias;
    // The database a DELETE names before its table ("db.t"); empty for the query's own.
    std::string DatabaseName;
    // The write lock's attempts and pause base (tests shorten them).
    static inline int32_t LockTries = 2250;
    static inline int32_t LockDelayBase = 40;
    // Test switch: every row is read again before its change, the only row of a statement
    // too (otherwise a lone row is changed as its choice read it, where nothing ran since).
    static inline bool ReadEveryRowAgain = false;
    // Test switch: a lone row found by an equality on every column of a unique index has its
    // bytes copied aside as its choice read them and put back into the cursor's buffer before its
    // change, as for any lone row (otherwise the buffer, which nothing touches in between, is
    // changed as it stands).
    static inline bool CopyLoneRowAsRead = false;
    // Lone rows changed as they stood in the buffer, uncopied (tests).
    static inline int64_t LoneRowsInBuffer = 0;
    // Test switch: an INSERT's new row is begun as a result table's row is (its buffer emptied)
    // and then emptied again with the columns' defaults, as before it was begun in one pass.
    static inline bool WriteRowsAsBefore = false;
    // Test switch: every run opens its target through a new cursor of the plan context (given
    // back to the connection's kept cursors at its end), as before a statement run again kept
    // its own.
    static inline bool OpenTargetEveryRun = false;
    // Runs that opened the target the statement's last run kept (tests and benchmarks).
    static inline int64_t KeptTargetOpens = 0;
    // Test switch: every run closes its target at its end (to be kept closed for the next run),
    // also where it could stay open until the next run (see KVXOpenKeptCursors.h): the path
    // keeping it open is compared with.
    static inline bool CloseTargetAfterRun = false;
    // Runs that took up their target still open from the statement's last run (tests and
    // benchmarks).
    static inline int64_t OpenTargetsResumed = 0;
    // Test switch: every run looks its columns up by name and binds its WHERE and SET values to
    // its target, also where the target is the kept one and proves the definitions it proved when
    // they were last looked up and bound, and its search makes its range walk anew (the path
    // keeping them is compared with).
    static inline bool ReadyTargetEveryRun = false;
    // Test switch: a run that takes up its target still open from the last run works out again
    // what the open proves of its definitions, as a run of a target opened anew does (otherwise
    // the last run's proof of that very open stands).
    static inline bool ProveResumedTargetAgain = false;
    // Runs that kept the last run's proof of their target's open (tests).
    static inline int64_t ResumedProofsKept = 0;
    // Runs that kept their column numbers, and their WHERE bound, from an earlier run (tests).
    static inline int64_t FieldNumbersKept = 0;
    static inline int64_t WhereBindingsKept = 0;
    // Runs whose search took the range walk object the last run's would have freed (tests).
    static inline int64_t RangeWalksKept = 0;

    // A run binds the expressions to its target (which the next run binds again), takes WHERE
    // conditions out for an index search and gives them back at the end of the WHERE's list, and
    // may turn a wide text constant compared with an ANSI field into ANSI text: the lent
    // statement notes its trees as they were lent and puts the WHERE's conditions back in their
    // order; any other change refuses the next run.
    bool CanBeLent() const override { return !ran_; }
    bool MakeLendable(const TKVXLexer& lexer, const TKVXSQLParams& params) override;
    bool RenewForRun(const TKVXSQLParams& params, TKVXQueryContext* query) override;

protected:
    // WHERE condition from the current token to the end of the command, when there is one.
    void ParseWhere();
    // The ids of the target's rows the WHERE selects, in the table's order, all collected before
    // any row changes: the statement's own list (collected_), good until the next call.
    const std::vector<KVXRecordId>& CollectRows(TKVXPlanTable& table);
    // At the end of a run that collected rows: a long list lets go of its room, a short one keeps
    // it for the next run.
    struct CollectedRowsRoom {
        std::vector<KVXRecordId>& Ids;
        ~CollectedRowsRoom() {
            if (Ids.capacity() > kKeptCollectedRows) std::vector<KVXRecordId>().swap(Ids);
        }
    };
    static constexpr size_t kKeptCollectedRows = 64;
    // Writes each value into its field of the target's current row (fields[i] for values[i]):
    // copied into the record from where it lies when the field takes it as it is, else through
    // its slot (slots[i], which takes a copy of it) and the target's SetValue. The values are
    // only read.
    static void WriteValuesWhereTheyLie(TKVXPlanTable& target, const std::vector<const TKVXVariant*>& values,
                                        const std::vector<int32_t>& fields, std::vector<TKVXVariant>& slots);
    // After CollectRows chose exactly one row: puts the cursor back on that row as it was read
    // there (its bytes kept then), instead of reading it again. False where there is no such
    // row or ReadEveryRowAgain asks for the read; the change's own check against the file (the
    // cursor's post or delete compares the row with the file's) stays as it is.
    bool StandOnLoneRow(TKVXPlanTable& table, const std::vector<KVXRecordId>& ids);

    // Runs `change` under the write protocol: outside a user transaction the table's write lock
    // and a deferred commit make the statement change all its rows or none.
    template <class Change>
    void WriteProtected(TKVXQueryContext* query, TKVXPlanTable& table, int32_t lockCode, Change&& change);
    // The target of this run, open, no row shown: the one the last run kept (see KeepTarget) where
    // it is of the same database and its connection is the query's, otherwise a new one.
    std::unique_ptr<TKVXPlanTable> OpenTarget(TKVXQueryContext* query);
    // At the end of a run that succeeded: a statement that runs again (it ran before: a kept
    // INSERT, a lent UPDATE or DELETE) keeps its target with the cursor closed as a kept cursor
    // is (no lock, no table held), for the next run to open again; otherwise, or where the
    // cursor cannot be kept, the target goes as it would (its cursor to the connection's kept
    // ones). A kept closed cursor touches nothing of its connection when it goes, so the
    // statement may outlive the connection; the next run's context takes it only for the same
    // connection, and its definitions only under a key of the same open file.
    void KeepTarget(std::unique_ptr<TKVXPlanTable> target) noexcept;
    // The field number of the target's column of that name: "Field '%s' not found".
    static int32_t FieldNumber(TKVXPlanTable& table, const std::string& name);
    // Fills `fields` with the target's field number of each of `columns`, keeping the numbers
    // of the last run where this run's target proves the definitions the numbers were found in
    // (targetProof_), or else still bears, at each kept number, the very name the look-up
    // matched then (`names`): a table altered or made again in another column order is looked
    // up afresh, with its errors.
    void KeepFieldNumbers(TKVXPlanTable& target, const TKVXStringList& columns, std::vector<int32_t>& fields,
                          std::vector<std::string>& names);
    // Binds `expression` to the target's cursor, or keeps it bound as an earlier run bound it
    // (see ReadyBindings).
    void BindToTarget(TKVXExpression& expression, TKVXCursor& cursor);
    // Whether this run keeps every expression bound as the last run bound them all: to this very
    // cursor (the kept target), under definitions this run's open proves the same, showing the
    // same fields, with the same record buffer; worked out at the run's first binding.
    void ReadyBindings(TKVXCursor& cursor);
    // After every expression of the run is bound: notes the binding for the next run (not where
    // a tree runs a sub-select, which binds every run).
    void NoteBindings(TKVXCursor& cursor);
    // Whether this run's target proves its definitions (targetProof_), worked out at the first
    // question of the run (the cursor is the target's, open since OpenTarget).
    bool TargetProven(const TKVXCursor& cursor);
    // Copies what every data change parses (target, alias, database, WHERE) into `copy`; false
    // when the WHERE cannot be copied.
    bool CopyChangeParse(TKVXSQLDataChange& copy, TKVXQueryContext* query) const;

    std::unique_ptr<TKVXExpression> where_;
    // The ids CollectRows chose.
    std::vector<KVXRecordId> collected_;
    // The bytes of the first row CollectRows chose, as the cursor read them.
    std::vector<uint8_t> firstRow_;
    // CollectRows chose one row by a unique key and left the cursor on it, its bytes in the
    // buffer as read (firstRow_ then stays empty).
    bool loneRowInBuffer_ = false;
    // Execute has started (and may have bound the expressions to a target): no copy is made.
    bool ran_ = false;
    // Runs of this statement that succeeded, and the target the last one kept (see KeepTarget).
    int64_t runsDone_ = 0;
    std::unique_ptr<TKVXPlanTable> keptTarget_;
    // The kept target was left open (TKVXPlanTable::KeepOpen), not closed to be kept.
    bool keptTargetOpen_ = false;
    // This run's target is the one the last run kept (the same cursor object), and what its
    // open proves of its definitions (targetProven_ false: nothing).
    bool targetKept_ = false;
    TKVXDefinitionsProof targetProof_;
    bool targetProofTaken_ = false;
    bool targetProven_ = false;
    // The proof under which the column numbers were last looked up (fieldsProven_ false: none).
    TKVXDefinitionsProof fieldsProof_;
    bool fieldsProven_ = false;
    // How the expressions were last bound, all of them (Bound false: not all, or not to be kept).
    struct {
        TKVXDefinitionsProof Proof;
        const TKVXCursor* Cursor = nullptr;
        const uint8_t* Record = nullptr;
        uint32_t Projections = 0;
        bool Bound = false;
    } bindings_;
    // This run has worked out whether it keeps them (bindingsReady_), and the answer.
    bool bindingsReady_ = false;
    bool keepBindings_ = false;
    // The range walk object of the last run's search, made as new, for this run's cursor.
    std::shared_ptr<TKVXRangeWalk> keptWalk_;

    // The expressions a run evaluates (WHERE first, then the statement's own).
    virtual void Expressions(std::vector<TKVXExpression*>& found);

private:
    // What a lent statement was lent with (see MakeLendable).
    struct LentTrees {
        // What Expressions gave (the statement owns them; a run replaces none), and their roots
        // as a run finds them.
        std::vector<TKVXExpression*> Expressions;
        std::vector<TKVXExprNode*> Roots;
        // Their trees, with the WHERE's children in the order the first run collected them.
        TKVXNotedTrees Trees;
        TKVXQueryContext* SetUpFor = nullptr;
    };
    std::unique_ptr<LentTrees> lent_;
};

// INSERT INTO [MEMORY] table [( column {, column} )] ( VALUES ( value {, value} ) | [(] query-expression [)] )
class TKVXSQLInsert : public TKVXSQLDataChange {
public:
    using TKVXSQLDataChange::TKVXSQLDataChange;
    void Parse() override;
    void Execute(TKVXQueryContext* query, bool openResult, bool requestLive, bool& readOnly, TKVXAO* outerOperator,
                 bool outerFlag) override;

    TKVXStringList Columns;
    std::vector<std::unique_ptr<TKVXExpression>> Values;
    std::unique_ptr<TKVXSQLUnion> SubSelect;

    // Test switch: every run of an INSERT ... VALUES looks its columns up by name and builds its
    // column and value lists afresh, as a statement parsed for one run does.
    static inline bool ResolveColumnsEveryRun = false;
    // Test switch: every value of a kept INSERT ... VALUES goes to its field through its value
    // slot and the target's SetValue, as before a value of the field's own type that fits it was
    // copied into the record from the expression's value itself.
    static inline bool WriteValuesThroughSlots = false;

private:
    // The target's field number of each value, kept by a statement run again (kept parsed):
    // checked at each run against the target's fields, so a table altered or made again in
    // another column order is looked up afresh.
    std::vector<int32_t> fields_;
    // The names of those fields as the look-up found them (Columns may spell them otherwise).
    std::vector<std::string> fieldNames_;
    // The values of a run, evaluated before any is written: references to the expressions'
    // values, the slots kept for the next run.
    std::vector<TKVXVariant> values_;
    // The expressions' values of a run, where they lie (each alive and unchanged until the row is
    // written), the list kept for the next run.
    std::vector<const TKVXVariant*> evaluated_;
    // Fills fields_ for the VALUES of this run (Columns looked up in the target's fields).
    void ResolveColumns(TKVXPlanTable& target);
};

// UPDATE [MEMORY] table [alias] SET column = value {, column = value} [WHERE condition]
class TKVXSQLUpdate : public TKVXSQLDataChange {
public:
    using TKVXSQLDataChange::TKVXSQLDataChange;
    void Parse() override;
    void Execute(TKVXQueryContext* query, bool openResult, bool requestLive, bool& readOnly, TKVXAO* outerOperator,
                 bool outerFlag) override;
    std::unique_ptr<TKVXSQLCommand> CopyParse(TKVXLexer& lexer, TKVXQueryContext* query) const override;

    TKVXStringList Columns;
    std::vector<std::unique_ptr<TKVXExpression>> Values;

    // Test switch: every run looks its SET columns up by name, as a statement parsed for one
    // run does.
    static inline bool ResolveColumnsEveryRun = false;
    // Test switch: a lone row changed as read has its new values put in slots made for the run
    // and emptied at its end, as several rows' values are (otherwise the slots stay from run to
    // run and only a value holding a block of its own is let go).
    static inline bool LoneRowSlotsEveryRun = false;
    // Test switch: a lone row's new values are copied into their slots before the row is edited
    // also where no value reads the row (otherwise such values are written from where their
    // expressions left them, as an INSERT's are).
    static inline bool CopyLoneRowValues = false;
    // Lone rows whose new values were written from where they lay (tests).
    static inline int64_t LoneRowValuesInPlace = 0;

protected:
    void Expressions(std::vector<TKVXExpression*>& found) override;

private:
    // The target's field number of each SET column and its name as found, kept from run to run
    // (see KeepFieldNumbers).
    std::vector<int32_t> fields_;
    std::vector<std::string> fieldNames_;
    // Each chosen row's new values, their slots kept for the next run.
    std::vector<std::vector<TKVXVariant>> newValues_;
    // The new values of a lone row, where their expressions left them (see Execute).
    std::vector<const TKVXVariant*> evaluated_;
    // Edits the row the cursor stands on (as read) to the values and posts it, counted once
    // posted; a refused row raises, its edit cancelled.
    void ChangeRow(TKVXPlanTable& target, std::vector<TKVXVariant>& values);
    // As ChangeRow, the values written by `write` once the row is edited.
    template <class Write>
    void EditAndPost(TKVXPlanTable& target, Write&& write);
};

// DELETE FROM [MEMORY] [database .] table [alias] [PASSWORD 'password'] [WHERE condition]
class TKVXSQLDelete : public TKVXSQLDataChange {
public:
    using TKVXSQLDataChange::TKVXSQLDataChange;
    void Parse() override;
    void Execute(TKVXQueryContext* query, bool openResult, bool requestLive, bool& readOnly, TKVXAO* outerOperator,
                 bool outerFlag) override;
    std::unique_ptr<TKVXSQLCommand> CopyParse(TKVXLexer& lexer, TKVXQueryContext* query) const override;
};
