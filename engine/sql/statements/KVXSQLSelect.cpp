// SELECT: the grammar, and the plan it runs as. The FROM references become leaves, derived tables
// and joins (a comma joins on the WHERE's equalities between the two sides, or crosses); WHERE
// conditions go down to the lowest operator that can answer them; then grouping or a projection
// takes the select list, TOP limits the rows and ORDER BY sorts the top operator's result.
//
// A condition holding a sub-select goes down like any other: to a table's cursor, where the
// sub-select's outer references read the record the cursor tests, or to an operator above the
// tables, where they read the row the operator is on.
#include "engine/sql/statements/KVXSQLData.h"

#include "engine/sql/expr/KVXExpression.h"
#include "engine/sql/plan/KVXAOSet.h"
#include "engine/sql/plan/KVXAOTable.h"
#include "engine/sql/plan/KVXPlanConditions.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/dbdata/KVXCatalogueHold.h"

#include <cstdlib>

// One FROM item, or a node of its join tree.
struct TKVXTableReference {
    enum Kinds : uint8_t { kTable = 0, kJoin = 1, kSubSelect = 2 };
    uint8_t Kind = kTable;
    std::string DatabaseName, TableName, Alias, Password;
    bool InMemory = false;
    bool Natural = false;
    KVXJoinType JoinType = kjtCross;
    std::unique_ptr<TKVXTableReference> Left, Right;
    TKVXStringList UsingList;
    bool HasUsing = false;
    std::unique_ptr<TKVXExpression> OnCondition;
    std::unique_ptr<TKVXSQLUnion> SubSelect;

    // The reference read so far becomes the left side of a join with `right`.
    void MakeJoin(std::unique_ptr<TKVXTableReference> right, KVXJoinType type,
                  std::unique_ptr<TKVXExpression> on, TKVXStringList usingList, bool hasUsing, bool natural) {
        auto left = std::make_unique<TKVXTableReference>();
        left->Kind = Kind;
        left->DatabaseName = std::move(DatabaseName);
        left->TableName = std::move(TableName);
        left->Alias = std::move(Alias);
        left->Password = std::move(Password);
        left->InMemory = InMemory;
        left->Natural = Natural;
        left->JoinType = JoinType;
        left->Left = std::move(Left);
        left->Right = std::move(Right);
        left->UsingList = std::move(UsingList);
        left->HasUsing = HasUsing;
        left->OnCondition = std::move(OnCondition);
        left->SubSelect = std::move(SubSelect);
        *this = TKVXTableReference();
        Kind = kJoin;
        Left = std::move(left);
        Right = std::move(right);
        JoinType = type;
        OnCondition = std::move(on);
        UsingList = std::move(usingList);
        HasUsing = hasUsing;
        Natural = natural;
    }
    // The name a USING column is qualified with on this side.
    std::string Qualifier() const { return Alias.empty() ? TableName : Alias; }
};

TKVXSQLSelect::TKVXSQLSelect(TKVXLexer& lexer, TKVXQueryContext* query) : TKVXSQLCursorCommand(lexer, query) {}

TKVXSQLSelect::~TKVXSQLSelect() {
    DropPendingRows();
    // The plan holds the select list's expressions and may read the derived tables' operators.
    plan_.reset();
    tables_.clear();
}

namespace {

// Whether a select list names a column of the BLOB family (BLOB, graphic, memo) of the
// operator, by name or through a star.
bool SelectsBlobColumn(TKVXAO& op, const TKVXFields& items) {
    for (const TKVXSelectListItem& item : items) {
        if (item.IsExpression) continue;
        for (int32_t c = 0; c < op.ColumnCount(); ++c)
            if ((item.Star || KVXSameName(op.Column(c).Name, item.FieldName)) && IsBlobFieldType(op.AoColumnType(c)))
                return true;
    }
    return false;
}

// "Search condition is not applicable" for what is left of a condition no operator took, naming
// the column none of the tables has when that is why.
[[noreturn]] void RaiseNotApplicable(TKVXExpression& condition, TKVXAO* plan, TKVXAO* outerOperator,
                                     TKVXCursor* outerCursor) {
    const std::string field = condition.UnresolvedField(plan, outerOperator, outerCursor);
    if (field.empty()) RaiseKVX(kKVXErrWhereNotApplicable, std::string("Search condition is not applicable"));
    RaiseKVX(kKVXErrWhereNotApplicable, "Search condition is not applicable: field '%s' not found", {field});
}

bool IsStar(const TToken& token) { return token.Kind == tktString && token.Text == "*"; }

constexpr KVXTokenKindSet kRefKinds = KVXKinds({tktString, tktQuotedString, tktBracketedString, tktReservedWord});

bool HoldsSubquery(const TKVXExprNode* node) {
    if (!node) return false;
    if (dynamic_cast<const TKVXExprNodeSubqueryBase*>(node)) return true;
    for (const auto& c : node->Children)
        if (HoldsSubquery(c.get())) return true;
    return false;
}

// Whether `op` resolves the field, and no other operator of the join does (`other`).
bool ReadsOnlyFrom(const TKVXExprNode* node, TKVXAO* op, TKVXAO* other) {
    if (!node || !node->IsField()) return false;
    const auto& field = static_cast<const TKVXExprNodeField&>(*node);
    if (field.IsOuterReference) return false;
    return op->FindColumnsEx(field.FieldName, field.TableName, true, nullptr, false) == 1 &&
           other->FindColumnsEx(field.FieldName, field.TableName, true, nullptr, false) == 0;
}

// Whether the condition is never true on a row where every column of `side` is null: a
// comparison or BETWEEN whose compared operand is a bare column of `side` (a null operand makes
// them false or null). `<>` is true for a null operand, and functions of a column may turn a null
// into a value, so neither counts.
bool RejectsNullsOf(const TKVXExprNode* node, TKVXAO* side, TKVXAO* other) {
    if (!node || HoldsSubquery(node)) return false;
    switch (node->Operator) {
    case keoEqual:
    case keoGreater:
    case keoLess:
    case keoGreaterOrEqual:
    case keoLessOrEqual: {
        const auto* comparison = dynamic_cast<const TKVXExprNodeComparison*>(node);
        if (!comparison || !comparison->RawNullCompare || comparison->Quantifier != 0 || comparison->PartialCompare ||
            node->ChildCount() != 2)
            return false;
        return ReadsOnlyFrom(node->Child(0), side, other) || ReadsOnlyFrom(node->Child(1), side, other);
    }
    case keoBetween:
        return node->ChildCount() == 3 && ReadsOnlyFrom(node->Child(0), side, other);
    default: return false;
    }
}

// Whether some conjunct of the WHERE condition rejects the rows that pad `side` with nulls: an
// outer join whose padded rows the WHERE drops anyway returns the same rows as one that never
// makes them.
bool WhereRejectsNullsOf(const TKVXExpression* where, TKVXAO* side, TKVXAO* other) {
    if (!where || !where->Root) return false;
    if (where->Root->Operator != keoAnd) return RejectsNullsOf(where->Root.get(), side, other);
    for (const auto& conjunct : where->Root->Children)
        if (RejectsNullsOf(conjunct.get(), side, other)) return true;
    return false;
}

} // namespace

// ---- grammar ---------------------------------------------------------------------------------------

std::unique_ptr<TKVXExpression> TKVXSQLSelect::ParseCondition() {
    auto expression = std::make_unique<TKVXExpression>();
    SetUpExpression(*expression);
    expression->ExpressionParse(nullptr, *Lexer);
    if (!selectAll_) {
        std::vector<KVXSelectAlias> aliases;
        for (const TKVXSelectListItem& item : items_)
            if (!item.Alias.empty()) aliases.push_back({item.Alias, item.Qualifier, item.FieldName, !item.IsExpression});
        expression->ExpressionCopyFields(aliases);
    }
    ReadCurrentToken();
    return expression;
}

void TKVXSQLSelect::Parse() {
    if (!ReadCurrentToken()) RaiseKVX(30155, std::string("Blank SQL command"));
    if (!TokenIsKeyword(Token, kwSELECT)) RaiseAtToken(30156, "SQL token expected, but '%s' found at line %d, column %d", Token);
    ExpectNextToken(0, 0, "");
    if (Token.Kind == tktReservedWord && (TokenIsKeyword(Token, kwALL) || TokenIsKeyword(Token, kwDISTINCT))) {
        distinct_ = TokenIsKeyword(Token, kwDISTINCT);
        ExpectNextToken(0, 0, "");
    }
    if (TokenIsKeyword(Token, kwTOP)) {
        ExpectNextToken(KVXKinds({tktInt}), 30158, "Integer expected, but '%s' found at line %d, column %d");
        topCount_ = static_cast<int32_t>(std::strtol(Token.Text.c_str(), nullptr, 10));
        ExpectNextToken(0, 0, "");
        if (Token.Kind == tktComma) {
            ExpectNextToken(KVXKinds({tktInt}), 30159, "Integer expected, but '%s' found at line %d, column %d");
            topFirst_ = static_cast<int32_t>(std::strtol(Token.Text.c_str(), nullptr, 10));
            ExpectNextToken(0, 0, "");
        }
    }
    // The select list.
    if (IsStar(Token)) {
        selectAll_ = true;
        ExpectNextToken(0, 0, "");
    } else {
        for (;;) {
            TKVXSelectListItem item;
            TToken peek, after;
            Lexer->LexerPeekToken(peek);
            const TSQLCommand& command = Lexer->Commands(Lexer->CurrentCommand());
            const int32_t at = Lexer->LexerTokenIndex();
            if (at + 2 < command.Count()) after = command.Tokens[static_cast<size_t>(at + 2)];
            if (KVXKindIn(Token.Kind, kKVXNameKinds) && peek.Kind == tktDot && IsStar(after)) {
                // t.*
                item.Star = true;
                item.Qualifier = Token.Text;
                item.FieldName.assign(1, '*');
                NextToken();
                NextToken();
                NextToken();
            } else {
                auto expression = std::make_shared<TKVXExpression>();
                SetUpExpression(*expression);
                expression->ExpressionParseAt(nullptr, *Lexer);
                if (!expression->Root)
                    RaiseAtToken(30160, "Expression expected, but '%s' found at line %d, column %d", Token);
                ReadCurrentToken();
                if (expression->ExpressionIsField()) {
                    expression->ExpressionFieldName(item.Qualifier, item.FieldName);
                    item.Star = item.FieldName == "*";
                } else {
                    item.IsExpression = true;
                    item.Expression = std::move(expression);
                }
                if (TokenIsKeyword(Token, kwAS)) {
                    ExpectNextToken(kKVXNameKinds, 30162, "Field pseudonym expected, but '%s' found at line %d, column %d");
                    item.Alias = Token.Text;
                    NextToken();
                } else if (KVXKindIn(Token.Kind, kKVXNameKinds)) {
                    item.Alias = Token.Text;
                    NextToken();
                }
            }
            items_.push_back(std::move(item));
            if (Token.Kind != tktComma) break;
            ExpectNextToken(0, 0, "");
        }
    }
    if (TokenIsKeyword(Token, kwINTO)) {
        ExpectNextToken(kRefKinds, 30165, "Table name expected, but '%s' found at line %d, column %d");
        if (TokenIsKeyword(Token, kwMEMORY)) {
            InMemory = true;
            ExpectNextToken(0, 0, "");
            if (TokenIsKeyword(Token, kwIMMEDIATE)) {
                IntoImmediate = true;
                ExpectNextToken(0, 0, "");
            }
        }
        IntoTable = Token.Text;
        NextToken();
        if (Token.Kind == tktDot) {
            IntoDatabase = IntoTable;
            ExpectNextToken(kKVXNameKinds, 30166, "Table name expected, but '%s' found at line %d, column %d");
            IntoTable = Token.Text;
            NextToken();
        }
    }
    if (!TokenIsKeyword(Token, kwFROM)) RaiseTokenExpected(kKVXErrSelectFromExpected, "FROM", Token);
    ExpectNextToken(KVXKinds({tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktLeftParenthesis}), 30180,
                    "Table name expected, but '%s' found at line %d, column %d");
    // The plan joins each further FROM item to the ones before it: one level each.
    TKVXNestingChain fromList(*Lexer);
    for (;;) {
        auto ref = std::make_unique<TKVXTableReference>();
        ParseTableRef(*ref);
        tables_.push_back(std::move(ref));
        if (Token.Kind != tktComma) break;
        fromList.Link(Token.Line, Token.Column);
        ExpectNextToken(KVXKinds({tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktLeftParenthesis}),
                        30181, "Table name expected, but '%s' found at line %d, column %d");
    }
    if (TokenIsKeyword(Token, kwWHERE)) {
        ExpectNextToken(0, 0, "");
        where_ = ParseCondition();
        KVXRefuseAggregates(where_->Root.get(), "WHERE");
    }
    if (TokenIsKeyword(Token, kwGROUP)) {
        ExpectNextToken(0, 0, "");
        if (!TokenIsKeyword(Token, kwBY)) RaiseTokenExpected(30185, "BY", Token);
        ExpectNextToken(0, 0, "");
        for (;;) {
            if (!KVXKindIn(Token.Kind, kKVXNameKinds))
                RaiseAtToken(kKVXErrNameListFirst, "Field name expected, but '%s' found at line %d, column %d", Token);
            TKVXSelectListItem item;
            item.FieldName = Token.Text;
            NextToken();
            if (Token.Kind == tktDot) {
                ExpectNextToken(kKVXNameKinds, kKVXErrNameListToken, "Unexpected token '%s' found at line %d, column %d");
                item.Qualifier = item.FieldName;
                item.FieldName = Token.Text;
                NextToken();
            }
            groupBy_.push_back(std::move(item));
            if (Token.Kind != tktComma) break;
            ExpectNextToken(0, 0, "");
        }
    }
    if (TokenIsKeyword(Token, kwHAVING)) {
        ExpectNextToken(0, 0, "");
        having_ = ParseCondition();
    }
    if (TokenIsKeyword(Token, kwORDER)) ParseOrderBy();
    // Whatever follows (a set operator, a closing parenthesis) is the caller's: the lexer stays on it.
}

void TKVXSQLSelect::ParseTableRef(TKVXTableReference& ref) {
    // A derived table plans a whole query inside this one; each join below puts the reference
    // one level deeper.
    TKVXNesting nesting(*Lexer, Token.Line, Token.Column,
                        TokenIsKeyword(Token, kwSELECT) ? kKVXSubselectNesting : 1);
    TKVXNestingChain joins(*Lexer);
    if (Token.Kind == tktLeftParenthesis) {
        if (!ExpectNextToken(0, 0, "") || !(KVXKindIn(Token.Kind, kRefKinds) || Token.Kind == tktLeftParenthesis))
            RaiseAtToken(30179, "Field name expected, but '%s' found at line %d, column %d", Token);
        ParseTableRef(ref);
        if (Token.Kind == tktRightParenthesis) NextToken();
        ref.Alias.clear();
        ParseAlias(ref.Alias);
    } else if (TokenIsKeyword(Token, kwSELECT)) {
        ref.Kind = TKVXTableReference::kSubSelect;
        ref.SubSelect = std::make_unique<TKVXSQLUnion>(*Lexer, Query);
        ref.SubSelect->Parse();
        ReadCurrentToken();
    } else if (KVXKindIn(Token.Kind, kRefKinds)) {
        if (TokenIsKeyword(Token, kwMEMORY)) {
            ref.InMemory = true;
            ExpectNextToken(0, 0, "");
        }
        ref.TableName = Token.Text;
        TToken nameToken = Token;
        NextToken();
        if (Token.Kind == tktDot) {
            ref.DatabaseName = ref.TableName;
            ExpectNextToken(0, 0, "");
            nameToken = Token;
            ref.TableName = Token.Text;
            NextToken();
        }
        CheckStoredName(nameToken, "Table");
        ParseAlias(ref.Alias);
        if (TokenIsKeyword(Token, kwPASSWORD)) {
            ExpectNextToken(KVXKinds({tktQuotedString}), 30178,
                            "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
            ref.Password = Token.Text;
            NextToken();
        }
    } else {
        RaiseAtToken(30176, "Table name expected, but '%s' found at line %d, column %d", Token);
    }
    // Joins, left to right: «a JOIN b ON p JOIN c ON q» is ((a JOIN b) JOIN c).
    for (;;) {
        KVXJoinType type = kjtInner;
        bool natural = false;
        const auto prefix = [&](int32_t code) {
            ExpectNextToken(KVXKinds({tktReservedWord}), code, "Unexpected token '%s' found at line %d, column %d");
        };
        if (TokenIsKeyword(Token, kwCROSS)) {
            type = kjtCross;
            prefix(30168);
        } else {
            if (TokenIsKeyword(Token, kwNATURAL)) {
                natural = true;
                prefix(30169);
            }
            int32_t code = 0;
            if (TokenIsKeyword(Token, kwINNER)) type = kjtInner, code = 30170;
            else if (TokenIsKeyword(Token, kwLEFT)) type = kjtLeft, code = 30171;
            else if (TokenIsKeyword(Token, kwRIGHT)) type = kjtRight, code = 30172;
            else if (TokenIsKeyword(Token, kwFULL)) type = kjtFull, code = 30173;
            if (code != 0) {
                prefix(code);
                if (TokenIsKeyword(Token, kwOUTER)) prefix(30174);
            } else if (!natural && !TokenIsKeyword(Token, kwJOIN)) {
                return;
            }
        }
        if (!TokenIsKeyword(Token, kwJOIN)) RaiseTokenExpected(30175, "JOIN", Token);
        joins.Link(Token.Line, Token.Column);
        ExpectNextToken(0, 0, "");
        auto right = std::make_unique<TKVXTableReference>();
        ParseTableRef(*right);
        std::unique_ptr<TKVXExpression> on;
        TKVXStringList usingList;
        bool hasUsing = false;
        if (TokenIsKeyword(Token, kwON)) {
            ExpectNextToken(0, 0, "");
            on = ParseCondition();
            KVXRefuseAggregates(on->Root.get(), "ON");
        } else if (TokenIsKeyword(Token, kwUSING)) {
            ExpectNextToken(0, 0, "");
            if (Token.Kind != tktLeftParenthesis) RaiseTokenExpected(30167, "(", Token);
            ExpectNextToken(0, 0, "");
            ParseNameList(usingList);
            hasUsing = true;
            if (Token.Kind == tktRightParenthesis) NextToken();
        }
        ref.MakeJoin(std::move(right), type, std::move(on), std::move(usingList), hasUsing, natural);
    }
}

// ---- copies of the parse -----------------------------------------------------------------------------

namespace {

bool CloneItems(const TKVXFields& from, TKVXFields& to, TKVXQueryContext* query) {
    to.reserve(from.size());
    for (const TKVXSelectListItem& item : from) {
        TKVXSelectListItem copy;
        copy.Qualifier = item.Qualifier;
        copy.Star = item.Star;
        copy.FieldName = item.FieldName;
        copy.IsExpression = item.IsExpression;
        copy.Alias = item.Alias;
        if (item.Expression) {
            std::unique_ptr<TKVXExpression> expression = KVXCloneStatementExpression(*item.Expression, query);
            if (!expression) return false;
            copy.Expression = std::move(expression);
        }
        to.push_back(std::move(copy));
    }
    return true;
}

std::unique_ptr<TKVXTableReference> CloneReference(const TKVXTableReference& ref, TKVXLexer& lexer,
                                                   TKVXQueryContext* query) {
    auto copy = std::make_unique<TKVXTableReference>();
    copy->Kind = ref.Kind;
    copy->DatabaseName = ref.DatabaseName;
    copy->TableName = ref.TableName;
    copy->Alias = ref.Alias;
    copy->Password = ref.Password;
    copy->InMemory = ref.InMemory;
    copy->Natural = ref.Natural;
    copy->JoinType = ref.JoinType;
    copy->UsingList = ref.UsingList;
    copy->HasUsing = ref.HasUsing;
    if (ref.Left && !(copy->Left = CloneReference(*ref.Left, lexer, query))) return nullptr;
    if (ref.Right && !(copy->Right = CloneReference(*ref.Right, lexer, query))) return nullptr;
    if (ref.OnCondition && !(copy->OnCondition = KVXCloneStatementExpression(*ref.OnCondition, query))) return nullptr;
    if (ref.SubSelect && !(copy->SubSelect = ref.SubSelect->CloneParse(lexer, query))) return nullptr;
    return copy;
}

// Items that name columns (or all of them): nothing of theirs is bound or handed to a plan.
bool ColumnsOnly(const TKVXFields& items) {
    for (const TKVXSelectListItem& item : items)
        if (item.IsExpression || item.Expression) return false;
    return true;
}

} // namespace

std::unique_ptr<TKVXSQLSelect> TKVXSQLSelect::CloneParse(TKVXLexer& lexer, TKVXQueryContext* query) const {
    if (plan_ || PlanQuery || !IntoTable.empty()) return nullptr;
    auto copy = std::make_unique<TKVXSQLSelect>(lexer, query);
    copy->Token = Token;
    copy->InMemory = InMemory;
    copy->SortSpecs = SortSpecs;
    copy->distinct_ = distinct_;
    copy->topCount_ = topCount_;
    copy->topFirst_ = topFirst_;
    copy->selectAll_ = selectAll_;
    if (!CloneItems(items_, copy->items_, query) || !CloneItems(groupBy_, copy->groupBy_, query)) return nullptr;
    copy->tables_.reserve(tables_.size());
    for (const auto& ref : tables_) {
        std::unique_ptr<TKVXTableReference> table = CloneReference(*ref, lexer, query);
        if (!table) return nullptr;
        copy->tables_.push_back(std::move(table));
    }
    if (where_ && !(copy->where_ = KVXCloneStatementExpression(*where_, query))) return nullptr;
    if (having_ && !(copy->having_ = KVXCloneStatementExpression(*having_, query))) return nullptr;
    return copy;
}

bool TKVXSQLSelect::RenewParse(const TKVXSQLSelect& from, TKVXLexer& lexer, TKVXQueryContext* query) {
    if (from.plan_ || from.PlanQuery || !from.IntoTable.empty() || tables_.size() != from.tables_.size()) return false;
    for (const auto& ref : from.tables_)
        if (ref->Kind != TKVXTableReference::kTable || ref->Left || ref->Right || ref->OnCondition || ref->SubSelect)
            return false;
    // The plan holds the select list's expressions: it goes first, as in the destructor.
    plan_.reset();
    // The parts a run consumes or binds are copied afresh; a part that cannot be copied leaves
    // this statement to be dropped.
    std::unique_ptr<TKVXExpression> where, having;
    if (from.where_ && !(where = KVXCloneStatementExpression(*from.where_, query))) return false;
    if (from.having_ && !(having = KVXCloneStatementExpression(*from.having_, query))) return false;
    // A select list and GROUP BY of columns only stand as the copy made them: planning changes
    // such items only when it joins the FROM items in another order (a star then names each).
    if (RenewItemsEveryRun || joinReordered_ || !ColumnsOnly(items_) || !ColumnsOnly(groupBy_) ||
        !ColumnsOnly(from.items_) || items_.size() != from.items_.size() || groupBy_.size() != from.groupBy_.size()) {
        items_.clear();
        groupBy_.clear();
        if (!CloneItems(from.items_, items_, query) || !CloneItems(from.groupBy_, groupBy_, query)) return false;
    }
    where_ = std::move(where);
    having_ = std::move(having);
    for (size_t i = 0; i < tables_.size(); ++i) {
        TKVXTableReference& ref = *tables_[i];
        const TKVXTableReference& source = *from.tables_[i];
        ref.Kind = source.Kind;
        ref.DatabaseName = source.DatabaseName;
        ref.TableName = source.TableName;
        ref.Alias = source.Alias;
        ref.Password = source.Password;
        ref.InMemory = source.InMemory;
        ref.Natural = source.Natural;
        ref.JoinType = source.JoinType;
        ref.UsingList = source.UsingList;
        ref.HasUsing = source.HasUsing;
        ref.Left.reset();
        ref.Right.reset();
        ref.OnCondition.reset();
        ref.SubSelect.reset();
    }
    // What CloneParse copies.
    Lexer = &lexer;
    Query = query;
    Token = from.Token;
    InMemory = from.InMemory;
    SortSpecs = from.SortSpecs;
    distinct_ = from.distinct_;
    topCount_ = from.topCount_;
    topFirst_ = from.topFirst_;
    selectAll_ = from.selectAll_;
    // And what a new statement starts with.
    RowsAffected = 0;
    PlanQuery = nullptr;
    OuterCursor = nullptr;
    IntoDatabase.clear();
    IntoTable.clear();
    IntoImmediate = false;
    hasCorrelatedSource_ = false;
    whereReaches_ = true;
    joinReordered_ = false;
    sourceColumns_.clear();
    return true;
}

bool TKVXSQLSelect::PlanCanBeKept() const {
    if (tables_.size() != 1 || distinct_ || topCount_ >= 0 || topFirst_ >= 0 || !groupBy_.empty() || having_ ||
        !IntoTable.empty() || hasCorrelatedSource_ || joinReordered_ || !ColumnsOnly(items_))
        return false;
    const TKVXTableReference& ref = *tables_.front();
    if (ref.Kind != TKVXTableReference::kTable || ref.Left || ref.Right || ref.OnCondition || ref.SubSelect)
        return false;
    return !where_ || where_->IsEmpty();
}

// ---- plan ------------------------------------------------------------------------------------------

bool TKVXSQLSelect::AllConditionsApplied() {
    return !hasCorrelatedSource_ && (!where_ || where_->IsEmpty()) && (!having_ || having_->IsEmpty());
}

std::unique_ptr<TKVXAO> TKVXSQLSelect::Source(TKVXTableReference& ref, TKVXQueryContext* query,
                                               bool allowUnapplied, TKVXAO* outerOperator,
                                               TKVXCursor* outerCursor) {
    TKVXPlanContext* context = query->PlanContext();
    // The items of a FROM list are opened under one catalogue hold: from the first item's open
    // to the last one's (KVXCatalogueHold.h); the statement's scope gives it back should an
    // item fail.
    const bool listed = tables_.size() > 1;
    if (listed && &ref == tables_.front().get()) KVXCatalogueHold::BeginSpan();
    struct ListEnd {
        bool last;
        ~ListEnd() {
            if (last) KVXCatalogueHold::EndSpan();
        }
    } const listEnd{listed && &ref == tables_.back().get()};
    switch (ref.Kind) {
    case TKVXTableReference::kTable: {
        const std::string database = ref.InMemory ? std::string("MEMORY")
                                     : ref.DatabaseName.empty() ? query->DatabaseName()
                                                                : ref.DatabaseName;
        return std::make_unique<TKVXAOTable>(context, database, ref.TableName, ref.InMemory, ref.Alias);
    }
    case TKVXTableReference::kSubSelect: {
        std::unique_ptr<TKVXAO> plan =
            ref.SubSelect->BuildPlan(query, true, allowUnapplied, outerOperator, outerCursor);
        hasCorrelatedSource_ = hasCorrelatedSource_ || !ref.SubSelect->AllConditionsApplied();
        // A derived table shows exactly its select list, under the reference's alias.
        if (plan->SelectListApplied() || plan->IsLeaf()) plan = std::make_unique<TKVXAOTableExpr>(context, std::move(plan));
        plan->SetAlias(ref.Alias);
        plan->DerivedTable = true;
        return plan;
    }
    default: break;
    }
    // The WHERE sees a side's rows unless an outer join below it pads that side with nulls.
    const bool reaches = whereReaches_;
    const KVXJoinType written = ref.JoinType;
    // Both sides' tables are opened under one catalogue hold (KVXCatalogueHold.h).
    std::unique_ptr<TKVXAO> left, right;
    {
        KVXCatalogueHold::Span opens;
        whereReaches_ = reaches && (written == kjtInner || written == kjtCross || written == kjtLeft);
        left = Source(*ref.Left, query, allowUnapplied, outerOperator, outerCursor);
        whereReaches_ = reaches && (written == kjtInner || written == kjtCross || written == kjtRight);
        right = Source(*ref.Right, query, allowUnapplied, outerOperator, outerCursor);
    }
    whereReaches_ = reaches;
    // A side that an outer join pads with nulls, where the WHERE drops every padded row: the
    // join need not pad it. An inner join can then take the WHERE's conditions down to its
    // inputs (and their indexes) instead of joining every row first.
    KVXJoinType type = written;
    if (reaches && where_ && (written == kjtLeft || written == kjtRight || written == kjtFull) &&
        !(ref.OnCondition && HoldsSubquery(ref.OnCondition->Root.get()))) {
        const bool padsLeft = (written == kjtRight || written == kjtFull) &&
                              !WhereRejectsNullsOf(where_.get(), left.get(), right.get());
        const bool padsRight = (written == kjtLeft || written == kjtFull) &&
                               !WhereRejectsNullsOf(where_.get(), right.get(), left.get());
        type = padsLeft && padsRight ? kjtFull : padsRight ? kjtLeft : padsLeft ? kjtRight : kjtInner;
    }
    const bool simplified = type != written;
    const bool outer = type == kjtLeft || type == kjtRight || type == kjtFull;
    TKVXFields leftKeys, rightKeys;
    if (!ref.Natural && type != kjtCross) {
        if (ref.HasUsing) {
            for (const std::string& name : ref.UsingList) {
                TKVXSelectListItem l, r;
                l.Qualifier = ref.Left->Qualifier();
                l.FieldName = name;
                r.Qualifier = ref.Right->Qualifier();
                r.FieldName = name;
                leftKeys.push_back(std::move(l));
                rightKeys.push_back(std::move(r));
            }
        } else {
            if (ref.OnCondition) ExpressionBindFields(*ref.OnCondition, left.get(), right.get(), leftKeys, rightKeys);
            if (type == kjtInner && where_)
                ExpressionBindFields(*where_, left.get(), right.get(), leftKeys, rightKeys);
        }
    }
    if (!ref.Natural && !ref.HasUsing && type != kjtCross && leftKeys.empty()) {
        // Without a key the rows cannot be merged. An inner join is then every pair of rows that
        // its ON condition accepts; an outer join would also have to find each row that no pair
        // accepts, which this engine does only by keys.
        if (outer)
            RaiseKVX(kKVXErrOuterJoinWithoutKey,
                     std::string("Outer join needs an equality between a column of each side in its ON condition"));
        type = kjtCross;
    }
    std::unique_ptr<TKVXExpression> condition;
    if (outer && ref.OnCondition && ref.OnCondition->Root) condition = std::move(ref.OnCondition);
    auto join = std::make_unique<TKVXAOJoin>(context, std::move(left), std::move(condition),
                                             ref.Natural ? nullptr : &rightKeys, ref.Natural ? nullptr : &leftKeys,
                                             ref.Natural, type, std::move(right));
    // Rows in the order the written join gives them.
    if (simplified) join->KeepInputOrder = true;
    if (!outer && ref.OnCondition && ref.OnCondition->Root) {
        ExpressionPushConditions(*ref.OnCondition, join.get(), outerOperator, outerCursor);
        if (!ref.OnCondition->IsEmpty() && !allowUnapplied)
            RaiseNotApplicable(*ref.OnCondition, join.get(), outerOperator, outerCursor);
    }
    return join;
}

namespace {

// The one source among `sources` in which the field resolves, or -1 (none, several, or an outer
// reference).
int32_t SourceOf(const TKVXExprNode* node, const std::vector<std::unique_ptr<TKVXAO>>& sources) {
    if (!node || !node->IsField()) return -1;
    const auto& field = static_cast<const TKVXExprNodeField&>(*node);
    if (field.IsOuterReference) return -1;
    int32_t found = -1;
    for (size_t i = 0; i < sources.size(); ++i) {
        // A table known by another name finds nothing for a qualified name (its first test).
        if (!field.TableName.empty() && sources[i]->IsLeaf() && !KVXSameName(field.TableName, sources[i]->KnownAs()))
            continue;
        const int32_t n = sources[i]->FindColumnsEx(field.FieldName, field.TableName, true, nullptr, false);
        if (n == 0) continue;
        if (n > 1 || found >= 0) return -1;
        found = static_cast<int32_t>(i);
    }
    return found;
}

} // namespace

std::vector<size_t> TKVXSQLSelect::JoinOrder(const std::vector<std::unique_ptr<TKVXAO>>& sources) {
    joinReordered_ = false;
    sourceColumns_.clear();
    for (const auto& source : sources) sourceColumns_.push_back(source->ColumnCount());
    std::vector<size_t> written(sources.size());
    for (size_t i = 0; i < sources.size(); ++i) written[i] = i;
    if (sources.size() < 3 || !where_ || !where_->Root || KeepWrittenJoinOrder) return written;
    // The sources each WHERE equality between two columns links.
    std::vector<std::vector<bool>> linked(sources.size(), std::vector<bool>(sources.size(), false));
    auto note = [&](const TKVXExprNode& node) {
        if (node.Operator != keoEqual || node.ChildCount() != 2) return;
        const int32_t a = SourceOf(node.Child(0), sources), b = SourceOf(node.Child(1), sources);
        if (a < 0 || b < 0 || a == b) return;
        linked[static_cast<size_t>(a)][static_cast<size_t>(b)] = linked[static_cast<size_t>(b)][static_cast<size_t>(a)] = true;
    };
    if (where_->Root->Operator == keoAnd)
        for (const auto& conjunct : where_->Root->Children) note(*conjunct);
    else
        note(*where_->Root);
    // The written order stands when every source after the first links to one before it, or
    // when no later source could link to what stands: only a cross product that an equality
    // would have avoided is worth another order.
    // Whether a source links to one of those taken so far is kept up to date as each is taken
    // (`reaches`), rather than asked of every source taken at every step.
    auto take = [&](size_t s, std::vector<bool>& taken, std::vector<bool>& reaches) {
        taken[s] = true;
        for (size_t j = 0; j < sources.size(); ++j)
            if (linked[j][s]) reaches[j] = true;
    };
    bool needed = false;
    {
        std::vector<bool> taken(sources.size(), false), reaches(sources.size(), false);
        take(0, taken, reaches);
        for (size_t i = 1; i < sources.size() && !needed; ++i) {
            if (!reaches[i])
                for (size_t j = i + 1; j < sources.size() && !needed; ++j) needed = reaches[j];
            take(i, taken, reaches);
        }
    }
    if (!needed) return written;
    // Another order keeps the written column order only through the FROM items' names: every item
    // a table or a derived table with a name of its own.
    for (size_t i = 0; i < tables_.size(); ++i) {
        if (tables_[i]->Kind == TKVXTableReference::kJoin || tables_[i]->Qualifier().empty()) return written;
        for (size_t j = 0; j < i; ++j)
            if (KVXSameName(tables_[i]->Qualifier(), tables_[j]->Qualifier())) return written;
    }
    // Greedy: the first source in written order that an equality links to what stands so far;
    // a cross product only when none is linked.
    std::vector<size_t> order{0};
    std::vector<bool> taken(sources.size(), false), reaches(sources.size(), false);
    take(0, taken, reaches);
    while (order.size() < sources.size()) {
        size_t next = sources.size();
        for (size_t i = 1; i < sources.size() && next == sources.size(); ++i)
            if (!taken[i] && reaches[i]) next = i;
        for (size_t i = 1; i < sources.size() && next == sources.size(); ++i)
            if (!taken[i]) next = i;
        take(next, taken, reaches);
        order.push_back(next);
    }
    joinReordered_ = true;
    // A star names the columns of every FROM item in written order.
    TKVXFields items;
    if (selectAll_ && items_.empty()) {
        TKVXSelectListItem star;
        star.Star = true;
        star.FieldName = "*";
        items.push_back(star);
    } else {
        items = std::move(items_);
    }
    items_.clear();
    for (auto& item : items) {
        if (!item.Star || !item.Qualifier.empty()) {
            items_.push_back(std::move(item));
            continue;
        }
        for (const auto& ref : tables_) {
            TKVXSelectListItem star = item;
            star.Qualifier = ref->Qualifier();
            items_.push_back(std::move(star));
        }
    }
    return order;
}

void TKVXSQLSelect::NameColumnsAsWritten(TKVXAO& plan, const std::vector<size_t>& order) {
    // The plan's columns are the sources' in plan order; named in the FROM list's order.
    std::vector<int32_t> firstColumn(order.size()), count(order.size());
    int32_t at = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        firstColumn[order[k]] = at;
        count[order[k]] = sourceColumns_[order[k]];
        at += sourceColumns_[order[k]];
    }
    std::vector<int32_t> naming;
    for (size_t i = 0; i < order.size(); ++i)
        for (int32_t c = 0; c < count[i]; ++c) naming.push_back(firstColumn[i] + c);
    if (static_cast<int32_t>(naming.size()) == plan.ColumnCount()) plan.NameResultColumnsInOrder(naming);
}

std::unique_ptr<TKVXAO> TKVXSQLSelect::BuildPlan(TKVXQueryContext* query, bool requestLive, bool allowUnapplied,
                                                 TKVXAO* outerOperator, TKVXCursor* outerCursor) {
    PlanQuery = query;
    hasCorrelatedSource_ = false;
    TKVXPlanContext* context = query ? query->PlanContext() : nullptr;
    if (!context) RaiseKVX(kKVXErrNoConnection, std::string("Cannot perform this operation on a closed database"));

    // Source: the first reference, then each further one joined to what stands so far.
    std::vector<std::unique_ptr<TKVXAO>> sources;
    for (size_t i = 0; i < tables_.size(); ++i) {
        whereReaches_ = true;
        sources.push_back(Source(*tables_[i], query, allowUnapplied, outerOperator, outerCursor));
    }
    if (where_ && sources.size() > 1) {
        std::vector<TKVXAO*> operands;
        for (const auto& s : sources) operands.push_back(s.get());
        ExpressionAddImpliedEqualities(*where_, operands);
    }
    const std::vector<size_t> order = JoinOrder(sources);
    std::unique_ptr<TKVXAO> plan = std::move(sources[order[0]]);
    for (size_t k = 1; k < order.size(); ++k) {
        std::unique_ptr<TKVXAO> right = std::move(sources[order[k]]);
        TKVXFields leftKeys, rightKeys;
        const int32_t pairs = where_ ? ExpressionBindFields(*where_, plan.get(), right.get(), leftKeys, rightKeys) : 0;
        plan = std::make_unique<TKVXAOJoin>(context, std::move(plan), nullptr, pairs ? &rightKeys : nullptr,
                                            pairs ? &leftKeys : nullptr, false, pairs ? kjtInner : kjtCross,
                                            std::move(right));
    }
    if (joinReordered_) NameColumnsAsWritten(*plan, order);
    TKVXAO* const source = plan.get();

    bool grouping = !groupBy_.empty() || having_;
    bool computedItem = false;
    for (const TKVXSelectListItem& item : items_) {
        if (!item.IsExpression) continue;
        if (item.Expression->ExpressionHasAggregates()) grouping = true;
        else computedItem = true;
    }
    bool selectListSet = false;
    if ((grouping || plan->IsLeaf()) && computedItem) {
        if (!grouping) {
            plan = std::make_unique<TKVXAOTableExpr>(context, std::move(plan));
        } else {
            // Grouping by the alias of a computed item groups by the computed column.
            bool byAlias = false;
            for (const TKVXSelectListItem& g : groupBy_)
                for (const TKVXSelectListItem& item : items_)
                    byAlias = byAlias || (item.IsExpression && KVXSameName(item.Alias, g.FieldName));
            if (byAlias) {
                plan = std::make_unique<TKVXAOTableExpr>(context, std::move(plan));
                plan->SetSelectList(items_, -1, false);
                selectListSet = true;
            }
        }
    }
    if (where_) ExpressionPushConditions(*where_, plan.get(), outerOperator, outerCursor);
    // A condition with a sub-select that fits no cursor is evaluated by a projection above it.
    if (plan->IsLeaf() && where_ && !where_->IsEmpty() && HoldsSubquery(where_->Root.get())) {
        plan = std::make_unique<TKVXAOTableExpr>(context, std::move(plan));
        ExpressionPushConditions(*where_, plan.get(), outerOperator, outerCursor);
    }

    if (grouping) {
        auto group = std::make_unique<TKVXAOGroupBy>(context, std::move(plan), -1, &items_,
                                                     groupBy_.empty() ? nullptr : &groupBy_);
        if (having_) group->AoSetFilter(std::move(having_));
        plan = std::move(group);
    } else if ((plan->SelectListApplied() && !selectListSet) || (distinct_ && plan->IsLeaf() && SelectsBlobColumn(*plan, items_))) {
        // A table's own DISTINCT compares index keys, which hold no BLOB, graphic or memo content:
        // when such a column is selected, a projection removes the repeats by the values' bytes.
        plan = std::make_unique<TKVXAOTableExpr>(context, std::move(plan));
    }
    plan->SetSelectList(items_, -1, distinct_);

    // An operator under the top whose columns nothing names (SELECT COUNT(*) FROM a, b, or a
    // filtering projection under a count) still has rows to count: it keeps its columns rather
    // than writing rows of no fields.
    for (TKVXAO* op = plan->Left(); op && !op->IsLeaf(); op = op->Left()) {
        bool anyVisible = false;
        for (int32_t c = 0; c < op->ColumnCount(); ++c) anyVisible = anyVisible || !op->Column(c).Hidden;
        if (!anyVisible) op->FindColumnsEx("*", "", false, nullptr, true);
    }
    if (!source->IsLeaf() && source == plan.get()) {
        bool anyVisible = false;
        for (int32_t c = 0; c < source->ColumnCount(); ++c) anyVisible = anyVisible || !source->Column(c).Hidden;
        if (!anyVisible) source->FindColumnsEx("*", "", false, nullptr, true);
    }

    if (topCount_ >= 0) {
        // TOP passes on exactly the select list's columns.
        TKVXFields all;
        for (int32_t c : plan->ResultColumns()) {
            TKVXSelectListItem item;
            item.FieldName = plan->Column(c).Name;
            all.push_back(std::move(item));
        }
        auto top = std::make_unique<TKVXAOSQLTopRowCount>(context, std::move(plan));
        top->SetSelectList(all, -1, false);
        top->AoSetTop(topFirst_, topCount_);
        plan = std::move(top);
    }
    if (having_ && !having_->IsEmpty() && !allowUnapplied)
        RaiseKVX(kKVXErrHavingNotApplicable, std::string("Having condition is not applicable"));

    ApplyOrderBy(*plan);

    if (where_ && !where_->IsEmpty()) {
        ExpressionPushConditions(*where_, plan.get(), outerOperator, outerCursor);
        if (!where_->IsEmpty() && !allowUnapplied) RaiseNotApplicable(*where_, plan.get(), outerOperator, outerCursor);
    }
    if (!requestLive && plan->IsLeaf()) {
        // A result that is not live is a copy of the rows, never the stored table itself.
        auto copy = std::make_unique<TKVXAOTableExpr>(context, std::move(plan));
        TKVXFields items = items_;
        for (auto& item : items) item.Alias.clear();
        copy->SetSelectList(items, -1, false);
        plan = std::move(copy);
    }
    return plan;
}
