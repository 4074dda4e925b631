// The row statements' shared run (plan, read locks, ORDER BY, INTO, the result cursor) and the
// query expression of SELECTs combined with UNION, EXCEPT (MINUS) and INTERSECT.
#include "engine/sql/statements/KVXSQLData.h"

#include "engine/sql/expr/KVXExpression.h"
#include "engine/sql/plan/KVXAOSet.h"
#include "engine/sql/plan/KVXFieldValue.h"
#include "engine/sql/plan/KVXPendingFill.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/dbdata/KVXCatalogueHold.h"
#include "engine/storage/base/KVXTypes.h"
#include "engine/sql/plan/KVXAOTable.h"

#include <typeinfo>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace {

bool IsDecimal(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

constexpr KVXTokenKindSet kSortSpecKinds =
    KVXKinds({tktString, tktQuotedString, tktBracketedString, tktInt, tktReservedWord});

} // namespace

// ---------------------------------------------------------------------------------------------
// Cursor command: the run

void TKVXSQLCursorCommand::TPendingRows::Drop() noexcept {
    try {
        statement_.EndPendingRows(false);
    } catch (...) {
    }
}

void TKVXSQLCursorCommand::DropPendingRows() noexcept {
    if (pending_) pending_->Drop();
}

TKVXSQLCursorCommand::~TKVXSQLCursorCommand() {
    DropPendingRows();
    // The plan's expressions may hold sub-select nodes that refer to this statement's lexer.
    plan_.reset();
}

void TKVXSQLCursorCommand::EndPendingRows(bool complete) {
    if (!pending_) return;
    KVXPendingFills::Remove(pending_.get());
    // Gone before the rest is written: nothing the writing does comes back here.
    const std::unique_ptr<TPendingRows> pending = std::move(pending_);
    if (!plan_) return;
    TKVXAO& plan = *plan_;
    if (complete) {
        try {
            plan.FillRest();
        } catch (...) {
            // As a run whose rows failed: the read locks go back, the plan is not kept.
            plan.AoUnlockSourceTables();
            planKept_ = false;
            throw;
        }
    } else {
        plan.DropRest();
    }
    const bool unlocked = plan.AoUnlockSourceTables();
    planKept_ = keptTrees_ && plan.KeptChildForRerun();
    if (!unlocked && complete) RaiseKVX(kKVXErrUnlockAfterRun, std::string("Cannot unlock table"));
}

void TKVXSQLCursorCommand::SetUpExpression(TKVXExpression& expression) {
    // (The statement's own InMemory is INTO MEMORY: it says nothing about the tables the
    // expression names.)
    KVXSetUpStatementExpression(expression, Query);
}

void KVXSetUpStatementExpression(TKVXExpression& expression, TKVXQueryContext* query) {
    expression.SubqueryFactory = [query](TKVXLexer& lexer, TKVXQuery*) { return KVXNewSubqueryNode(lexer, query); };
    expression.TableOpener = [query](const std::string& database, const std::string& table,
                                     bool inMemory) -> std::unique_ptr<TKVXCursor> {
        TKVXPlanContext* context = query ? query->PlanContext() : nullptr;
        if (!context) RaiseKVX(kKVXErrNoTableForLastAutoinc, "Cannot open table '%s' for LASTAUTOINC", {table});
        const std::string db = inMemory ? std::string("MEMORY") : database.empty() ? query->DatabaseName() : database;
        std::unique_ptr<TKVXCursor> cursor = context->NewCursor(db, table, inMemory);
        cursor->ReadOnly = true;
        cursor->OpenTable(nullptr, nullptr, nullptr);
        return cursor;
    };
}

std::unique_ptr<TKVXExpression> KVXCloneStatementExpression(const TKVXExpression& expression, TKVXQueryContext* query) {
    std::unique_ptr<TKVXExpression> copy = KVXCloneExpression(expression);
    if (copy) KVXSetUpStatementExpression(*copy, query);
    return copy;
}

void TKVXSQLCursorCommand::ParseOrderBy() {
    ExpectNextToken(0, 0, "");
    if (!TokenIsKeyword(Token, kwBY)) RaiseTokenExpected(kKVXErrOrderBy, "BY", Token);
    ExpectNextToken(kSortSpecKinds, kKVXErrSortSpecKind, "Field name expected, but '%s' found at line %d, column %d");
    for (;;) {
        TKVXSortSpecification sort;
        sort.FieldName = Token.Text;
        NextToken();
        if (Token.Kind == tktDot) {
            ExpectNextToken(KVXKinds({tktString, tktQuotedString, tktBracketedString, tktReservedWord}),
                            kKVXErrOrderQualified, "Unexpected token '%s' found at line %d, column %d");
            sort.TableName = sort.FieldName;
            sort.FieldName = Token.Text;
            NextToken();
        }
        if (TokenIsKeyword(Token, kwASC) || TokenIsKeyword(Token, kwDESC)) {
            sort.Descending = TokenIsKeyword(Token, kwDESC);
            NextToken();
        }
        SortSpecs.push_back(std::move(sort));
        if (Token.Kind != tktComma) return;
        ExpectNextToken(kSortSpecKinds, kKVXErrSortSpecAfterComma, "Unexpected token '%s' found at line %d, column %d");
    }
}

void TKVXSQLCursorCommand::ApplyOrderBy(TKVXAO& plan) {
    if (SortSpecs.empty()) return;
    // Set operations and groups are sorted by their own columns only; other operators also by
    // a source column the select list left out.
    const bool ownColumnsOnly = plan.IsGroupBy() || dynamic_cast<TKVXAOUnion*>(&plan) != nullptr;
    std::string names, descending;
    for (const TKVXSortSpecification& sort : SortSpecs) {
        std::string field = sort.FieldName;
        if (sort.TableName.empty() && IsDecimal(field)) {
            const int64_t n = std::strtoll(field.c_str(), nullptr, 10);
            field = plan.AoOrderByField(static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX)) - 1);
        }
        int32_t match = -1;
        for (int32_t c : plan.ResultColumns()) {
            const TKVXFieldLink& link = plan.Column(c);
            if (KVXSameName(link.Name, field) || (!link.DisplayName.empty() && KVXSameName(link.DisplayName, field))) {
                if (sort.TableName.empty() || ownColumnsOnly) match = c;
                break;
            }
        }
        if (match < 0 && !ownColumnsOnly) {
            std::vector<int32_t> found;
            if (plan.FindColumnsEx(field, sort.TableName, false, &found, true) > 0 && !found.empty()) match = found.front();
        }
        if (match < 0) RaiseKVX(kKVXErrOrderByColumn, "Column '%s' from ORDER BY clause not found", {field});
        const std::string& name = plan.Column(match).Name;
        names += name + ";";
        if (sort.Descending) descending += name + ";";
    }
    plan.SetOrderBy(names, descending, "");
}

// Inline in Execute, its one caller.
[[gnu::always_inline]] inline bool TKVXSQLCursorCommand::LockSourceTables(TKVXAO& plan) {
    if (plan.LeafOpenAndLocked()) return true;
    if (!plan.AoOpenSourceTables()) return false;
    for (int32_t pass = 0; pass < LockPasses; ++pass) {
        if (plan.AoLockSourceTables()) return true;
        if (!plan.AoUnlockSourceTables()) RaiseKVX(kKVXErrUnlockWhileWaiting, std::string("Cannot unlock table"));
        std::this_thread::sleep_for(std::chrono::milliseconds(LockPauseMs));
    }
    return false;
}

void TKVXSQLCursorCommand::NoteKeptPlan() {
    // A projection of the table's columns over one table leaf, with every condition on the leaf.
    TKVXAO& plan = *plan_;
    TKVXAO* leaf = plan.Left();
    if (typeid(plan) != typeid(TKVXAOTableExpr) || plan.Filter() || plan.Right() || !leaf ||
        typeid(*leaf) != typeid(TKVXAOTable) || leaf->Left() || leaf->Right())
        return;
    for (int32_t c = 0; c < plan.ColumnCount(); ++c)
        if (plan.Column(c).Expression || plan.Column(c).Computed) return;
    for (int32_t c = 0; c < leaf->ColumnCount(); ++c)
        if (leaf->Column(c).Expression || leaf->Column(c).Computed) return;
    auto trees = std::make_unique<TKeptTrees>();
    trees->Filter = leaf->Filter();
    TKVXExprNode* root = trees->Filter ? trees->Filter->Root.get() : nullptr;
    trees->Roots.assign(1, root);
    if (root && (!Lexer || !trees->Trees.Note(trees->Roots, root, *Lexer, INT32_MAX))) return;
    trees->DatabaseName = PlanQuery ? PlanQuery->DatabaseName() : std::string();
    // A run uses the ORDER BY up; the next run of the plan needs it again.
    plan.NoteOrderForRerun();
    leaf->NoteOrderForRerun();
    // Set on a projection over one table leaf only: a kept run's own loop walks the leaf's rows
    // as the projection's (TKVXAO::FillResultTable).
    plan.KeepChildForRerun = true;
    keptTrees_ = std::move(trees);
}

bool TKVXSQLCursorCommand::ReuseKeptPlan(const TKVXSQLParams& params, TKVXQueryContext* query) {
    if (!planKept_ || rerun_ || !keptTrees_ || !plan_ || !KeepPlans || query != PlanQuery || !query ||
        !query->PlanContext())
        return false;
    TKVXAO& plan = *plan_;
    TKVXAO* leaf = plan.KeptChild();
    if (!leaf || leaf->Filter() != keptTrees_->Filter) return false;
    TKeptTrees& trees = *keptTrees_;
    if (TKVXSQLProcessor::RerunWorkAsBefore ? query->DatabaseName() != trees.DatabaseName
                                            : !query->NamesDatabaseNoted(trees.DatabaseName, trees.NamedDatabase))
        return false;
    // Every condition as it was placed, back in the order the first run searched with, and this
    // run's parameter values.
    TKVXExprNode* root = trees.Filter ? trees.Filter->Root.get() : nullptr;
    if (root != trees.Roots.front()) return false;
    if (root && !trees.Trees.Renew(trees.Roots, root, params)) return false;
    // The table as building the plan opens it; a table that is gone or changed is planned anew.
    if (!leaf->ReopenForRerun()) return false;
    // (The leaf is a table leaf: NoteKeptPlan kept no other.)
    static_cast<TKVXAOTable*>(leaf)->NoteConstantsInPlace(root && trees.Trees.ValuesWrittenInPlace());
    plan.RestoreForRerun();
    planKept_ = false;
    rerun_ = true;
    RowsAffected = 0;
    return true;
}

void TKVXSQLCursorCommand::Execute(TKVXQueryContext* query, bool openResult, bool requestLive, bool& readOnly,
                                   TKVXAO* outerOperator, bool) {
    // The last run's rows not written go with it.
    DropPendingRows();
    const bool forReader = KVXPendingFills::TakeReaderStatement(this);
    RowsAffected = 0;
    // ReuseKeptPlan made the kept plan ready for this run (the parse's conditions are in it).
    const bool rerun = rerun_ && plan_;
    rerun_ = false;
    planKept_ = false;
    if (rerun) {
        ++KeptPlanRuns;
    } else {
        plan_.reset();
        keptTrees_.reset();
        if (!query || !query->PlanContext())
            RaiseKVX(kKVXErrNoConnection, std::string("Cannot perform this operation on a closed database"));
        plan_ = BuildPlan(query, requestLive, false, outerOperator, OuterCursor);
        if (KeepPlans && !outerOperator && !OuterCursor && PlanCanBeKept(requestLive)) NoteKeptPlan();
    }
    TKVXAO& plan = *plan_;

    const bool into = !IntoTable.empty();
    const bool leafTop = plan.IsLeaf();
    // The INTO table's database, and the one the rows are copied into: only INTO needs them (made
    // where it does, not at every run of every other SELECT).
    const auto intoNames = [&](std::string& intoDatabase, std::string& copyDatabase) {
        intoDatabase = IntoDatabase;
        if (InMemory) intoDatabase = "MEMORY";
        else if (intoDatabase.empty()) intoDatabase = query->DatabaseName();
        copyDatabase = leafTop ? (InMemory ? std::string("MEMORY") : query->DatabaseName()) : intoDatabase;
    };
    if (into || TKVXSQLProcessor::RerunWorkAsBefore) {
        std::string intoDatabase, copyDatabase;
        intoNames(intoDatabase, copyDatabase);
        if (into) {
            // The INTO table is made by the statement: an existing one is never written over.
            if (query->PlanContext()->TableExists(copyDatabase, IntoTable, InMemory))
                RaiseKVX(kKVXErrIntoCopy, "Error importing table. Cannot copy data due to error: %s\r\n",
                         {"Cannot create table. Table '" + IntoTable + "' already exists"});
            if (!leafTop) plan.AoSetTableRef(InMemory, IntoImmediate, intoDatabase, IntoTable);
        }
    }

    // A kept plan reads its one leaf's table (see NoteKeptPlan): the rerun opens and locks it
    // there, without walking the plan down to the leaf for each.
    TKVXAO* const keptLeaf = rerun && !LockThroughPlanRoot ? plan.Left() : nullptr;
    TKVXAO& sources = keptLeaf && keptLeaf->IsLeaf() && !plan.Right() ? *keptLeaf : plan;
    if (&sources != &plan) ++LeafLocksOfKeptRuns;
    if (!LockSourceTables(sources)) {
        plan.AoUnlockSourceTables();
        RaiseKVX(kKVXErrSourceTablesLocked, std::string("Table is locked"));
    }
    // A result read through the cursor handed over may be handed over after its first rows (see
    // TKVXAO::FirstRowsOnly), the read locks held for the rest.
    const bool firstRowsOnly =
        forReader && openResult && !into && !requestLive && !outerOperator && !OuterCursor && FirstRows > 0;
    plan.FirstRowsOnly = firstRowsOnly ? FirstRows : -1;
    try {
        // A kept plan run again is prepared straight through its leaf where its shape allows.
        if (!rerun || outerOperator || OuterCursor || !plan.PrepareKeptRerun(openResult))
            plan.Prepare(openResult, outerOperator, OuterCursor);
    } catch (...) {
        plan.FirstRowsOnly = -1;
        plan.AoUnlockSourceTables();
        throw;
    }
    plan.FirstRowsOnly = -1;
    if (plan.FillPending()) {
        pending_ = std::make_unique<TPendingRows>(*this);
        planKept_ = false;
        readOnly = true;
        if (plan.ResultTable()) plan.ResultTable()->Cursor().ReadOnly = true;
        KVXPendingFills::Add(GetResultCursor(), pending_.get());
        return;
    }
    // (A kept plan's leaf gave its read lock back as the run kept it for the next: asked there,
    // it finds none held, as the root, which let the leaf go, finds none below.)
    if (!sources.LeafHoldsNoReadLock() && !sources.AoUnlockSourceTables())
        RaiseKVX(kKVXErrUnlockAfterRun, std::string("Cannot unlock table"));
    planKept_ = keptTrees_ && plan.KeptChildForRerun();

    if (openResult) {
        readOnly = !(requestLive && (leafTop || into));
        if (plan.ResultTable()) plan.ResultTable()->Cursor().ReadOnly = readOnly;
    }
    if (!into) return;
    // The top operator writes straight into the INTO table only when it kept the target; in
    // every other case the rows are copied there now.
    TKVXPlanTable* result = plan.ResultTable();
    const bool written = !leafTop && result && !result->DropOnClose && KVXSameName(result->TableName(), IntoTable);
    if (!written) {
        std::string intoDatabase, copyDatabase;
        intoNames(intoDatabase, copyDatabase);
        CopyInto(*query, plan, copyDatabase, InMemory);
    }
}

void TKVXSQLCursorCommand::CopyInto(TKVXQueryContext& query, TKVXAO& plan, const std::string& database,
                                    bool inMemory) {
    TKVXPlanTable& source = *plan.ResultTable();
    TKVXCursor& from = source.Cursor();
    const TKVXFieldDefs& shown = from.VisibleFieldDefs ? *from.VisibleFieldDefs : *from.FieldDefs;
    try {
        TKVXFieldDefs fields;
        for (int32_t i = 0; i < shown.Count(); ++i) {
            const TKVXFieldDef* f = shown.Items(i);
            TKVXFieldDef* g = fields.Add();
            g->Name = f->Name;
            // An autoincrement column copies its values as plain numbers.
            g->SetDataType(BaseTypeToFieldType(FieldTypeToBaseType(f->FieldType)), f->Size);
        }
        TKVXIndexDefs indexes;
        TKVXPlanTable target(query.PlanContext()->NewCursor(database, IntoTable, inMemory), database, inMemory);
        target.Create(fields, indexes);
        TKVXVariant value;
        for (source.First(); !source.Eof(); source.Next()) {
            target.BeginAppend();
            for (int32_t i = 0; i < shown.Count(); ++i) {
                // A BLOB or memo value as its bytes: the INTO table stores a copy of its own.
                KVXReadFieldValue(from, value, i, false);
                target.SetValue(value, i);
            }
            target.Post(false);
        }
        source.First();
    } catch (const std::exception& e) {
        RaiseKVX(kKVXErrIntoCopy, "Error importing table. Cannot copy data due to error: %s\r\n",
                 {std::string(e.what())});
    }
}

TKVXCursor* TKVXSQLCursorCommand::GetResultCursor() {
    return plan_ && plan_->ResultTable() ? &plan_->ResultTable()->Cursor() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Query expression

TKVXQueryExprNode::TKVXQueryExprNode() = default;
TKVXQueryExprNode::~TKVXQueryExprNode() = default;

TKVXSQLUnion::~TKVXSQLUnion() {
    DropPendingRows();
    plan_.reset();
    Root.reset();
}

void TKVXSQLUnion::Parse() {
    if (!ReadCurrentToken()) RaiseKVX(30155, std::string("Blank SQL command"));
    Root = ParseExpression();
    if (TokenIsKeyword(Token, kwORDER)) ParseOrderBy();
    if (Root->Operation == kqoLeaf) {
        // INTO belongs to a query of one SELECT only.
        TKVXSQLSelect& select = *Root->Select;
        IntoTable = select.IntoTable;
        IntoDatabase = select.IntoDatabase;
        InMemory = select.InMemory;
        IntoImmediate = select.IntoImmediate;
    }
}

void TKVXSQLUnion::ParseSetOptions(TKVXQueryExprNode& node) {
    ExpectNextToken(0, 0, "");
    if (TokenIsKeyword(Token, kwALL)) {
        node.All = true;
        ExpectNextToken(0, 0, "");
    }
    if (!TokenIsKeyword(Token, kwCORRESPONDING)) return;
    node.Corresponding = true;
    ExpectNextToken(0, 0, "");
    if (!TokenIsKeyword(Token, kwBY)) return;
    ExpectNextToken(0, 0, "");
    if (Token.Kind != tktLeftParenthesis) RaiseTokenExpected(kKVXErrCorrespondingParen, "(", Token);
    ExpectNextToken(0, 0, "");
    ParseNameList(node.CorrespondingColumns);
    node.HasCorrespondingColumns = true;
    if (Token.Kind == tktRightParenthesis) ExpectNextToken(0, 0, "");
}

std::unique_ptr<TKVXQueryExprNode> TKVXSQLUnion::ParseExpression() {
    // Each set operator puts the operations before it one level deeper.
    TKVXNestingChain chain(*Lexer);
    std::unique_ptr<TKVXQueryExprNode> node = ParseTerm();
    while (TokenIsKeyword(Token, kwUNION) || TokenIsKeyword(Token, kwEXCEPT) || TokenIsKeyword(Token, kwMINUS)) {
        chain.Link(Token.Line, Token.Column);
        auto op = std::make_unique<TKVXQueryExprNode>();
        op->Operation = TokenIsKeyword(Token, kwUNION) ? kqoUnion : kqoExcept;
        ParseSetOptions(*op);
        op->Left = std::move(node);
        op->Right = ParseTerm();
        node = std::move(op);
    }
    return node;
}

std::unique_ptr<TKVXQueryExprNode> TKVXSQLUnion::ParseTerm() {
    TKVXNestingChain chain(*Lexer);
    std::unique_ptr<TKVXQueryExprNode> node = ParseOperand();
    while (TokenIsKeyword(Token, kwINTERSECT)) {
        chain.Link(Token.Line, Token.Column);
        auto op = std::make_unique<TKVXQueryExprNode>();
        op->Operation = kqoIntersect;
        ParseSetOptions(*op);
        op->Left = std::move(node);
        op->Right = ParseOperand();
        node = std::move(op);
    }
    return node;
}

std::unique_ptr<TKVXQueryExprNode> TKVXSQLUnion::ParseOperand() {
    if (Token.Kind == tktLeftParenthesis) {
        TKVXNesting nesting(*Lexer, Token.Line, Token.Column);
        ExpectNextToken(0, 0, "");
        std::unique_ptr<TKVXQueryExprNode> node = ParseExpression();
        if (Token.Kind == tktRightParenthesis) NextToken();
        return node;
    }
    if (!TokenIsKeyword(Token, kwSELECT)) RaiseTokenExpected(kKVXErrSetOperand, "SELECT", Token);
    auto node = std::make_unique<TKVXQueryExprNode>();
    node->Select = std::make_unique<TKVXSQLSelect>(*Lexer, Query);
    node->Select->Parse();
    ReadCurrentToken();
    return node;
}

bool TKVXSQLUnion::NodeApplied(TKVXQueryExprNode& node) {
    if (node.Operation == kqoLeaf) return node.Select->AllConditionsApplied();
    return NodeApplied(*node.Left) && NodeApplied(*node.Right);
}

bool TKVXSQLUnion::AllConditionsApplied() { return !Root || NodeApplied(*Root); }

bool TKVXSQLUnion::PlanCanBeKept(bool requestLive) const {
    // A result that is a copy of the rows, of one SELECT, with no ORDER BY over a query
    // expression and no INTO.
    return !requestLive && Root && Root->Operation == kqoLeaf && Root->Select && !Root->Left && !Root->Right &&
           SortSpecs.empty() && IntoTable.empty() && !OuterCursor && Root->Select->PlanCanBeKept();
}

std::unique_ptr<TKVXAO> TKVXSQLUnion::NodePlan(TKVXQueryExprNode& node, TKVXQueryContext* query, bool requestLive,
                                               bool allowUnapplied, TKVXAO* outerOperator, TKVXCursor* outerCursor) {
    if (node.Operation == kqoLeaf)
        return node.Select->BuildPlan(query, requestLive, allowUnapplied, outerOperator, outerCursor);
    // The operands are copies of their rows: a set operation reads and reorders their results.
    // Their tables are opened under one catalogue hold, given back before the set operation
    // locks and reads them.
    std::unique_ptr<TKVXAO> left, right;
    {
        KVXCatalogueHold::Span opens;
        left = NodePlan(*node.Left, query, false, allowUnapplied, outerOperator, outerCursor);
        right = NodePlan(*node.Right, query, false, allowUnapplied, outerOperator, outerCursor);
    }
    KVXCatalogueHold::LetGo();
    TKVXFields columns;
    for (const std::string& name : node.CorrespondingColumns) {
        TKVXSelectListItem item;
        item.FieldName = name;
        columns.push_back(std::move(item));
    }
    const uint8_t operation = node.Operation == kqoUnion ? ksoUnion : node.Operation == kqoIntersect ? ksoIntersect
                                                                                                   : ksoExcept;
    return std::make_unique<TKVXAOUnion>(query->PlanContext(), std::move(left),
                                         node.HasCorrespondingColumns ? &columns : nullptr, !node.All,
                                         node.Corresponding, operation, std::move(right), outerOperator, outerCursor);
}

std::unique_ptr<TKVXAO> TKVXSQLUnion::BuildPlan(TKVXQueryContext* query, bool requestLive, bool allowUnapplied,
                                                TKVXAO* outerOperator, TKVXCursor* outerCursor) {
    PlanQuery = query;
    if (!query || !query->PlanContext())
        RaiseKVX(kKVXErrNoConnection, std::string("Cannot perform this operation on a closed database"));
    // The statement's tables may be opened under one catalogue hold (KVXCatalogueHold.h); none
    // is kept beyond the plan's sources.
    std::unique_ptr<TKVXAO> plan;
    {
        KVXCatalogueHold opens;
        plan = NodePlan(*Root, query, requestLive, allowUnapplied, outerOperator, outerCursor);
    }
    ApplyOrderBy(*plan);
    return plan;
}

namespace {

std::unique_ptr<TKVXQueryExprNode> CloneQueryNode(const TKVXQueryExprNode& node, TKVXLexer& lexer,
                                                  TKVXQueryContext* query) {
    auto copy = std::make_unique<TKVXQueryExprNode>();
    copy->Operation = node.Operation;
    copy->All = node.All;
    copy->Corresponding = node.Corresponding;
    copy->CorrespondingColumns = node.CorrespondingColumns;
    copy->HasCorrespondingColumns = node.HasCorrespondingColumns;
    if (node.Left && !(copy->Left = CloneQueryNode(*node.Left, lexer, query))) return nullptr;
    if (node.Right && !(copy->Right = CloneQueryNode(*node.Right, lexer, query))) return nullptr;
    if (node.Select && !(copy->Select = node.Select->CloneParse(lexer, query))) return nullptr;
    return copy;
}

} // namespace

bool TKVXSQLUnion::RenewParse(const TKVXSQLUnion& from, TKVXLexer& lexer, TKVXQueryContext* query) {
    if (from.plan_ || from.PlanQuery || !from.Root || !from.IntoTable.empty() || from.OuterCursor) return false;
    if (!Root || Root->Operation != kqoLeaf || !Root->Select || Root->Left || Root->Right) return false;
    const TKVXQueryExprNode& node = *from.Root;
    if (node.Operation != kqoLeaf || !node.Select || node.Left || node.Right) return false;
    // The plan (and the result table the query read) goes first, as in the destructor.
    plan_.reset();
    if (!Root->Select->RenewParse(*node.Select, lexer, query)) return false;
    Root->All = node.All;
    Root->Corresponding = node.Corresponding;
    Root->CorrespondingColumns = node.CorrespondingColumns;
    Root->HasCorrespondingColumns = node.HasCorrespondingColumns;
    // What CloneParse copies, and what a new statement starts with.
    Lexer = &lexer;
    Query = query;
    Token = from.Token;
    InMemory = from.InMemory;
    IntoDatabase = from.IntoDatabase;
    IntoImmediate = from.IntoImmediate;
    SortSpecs = from.SortSpecs;
    IntoTable.clear();
    RowsAffected = 0;
    PlanQuery = nullptr;
    OuterCursor = nullptr;
    return true;
}

std::unique_ptr<TKVXSQLUnion> TKVXSQLUnion::CloneParse(TKVXLexer& lexer, TKVXQueryContext* query) const {
    if (plan_ || PlanQuery || !Root || !IntoTable.empty() || OuterCursor) return nullptr;
    auto copy = std::make_unique<TKVXSQLUnion>(lexer, query);
    copy->Root = CloneQueryNode(*Root, lexer, query);
    if (!copy->Root) return nullptr;
    copy->Token = Token;
    copy->InMemory = InMemory;
    copy->IntoDatabase = IntoDatabase;
    copy->IntoImmediate = IntoImmediate;
    copy->SortSpecs = SortSpecs;
    return copy;
}
