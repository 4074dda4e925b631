// SELECT: the grammar, and the plan it runs as: the FROM tables as leaves joined left to right
// (a comma is a cross join, JOIN ... ON a sort-merge join over the ON's equalities), WHERE
// conditions pushed down to the lowest operator that can answer them, then a grouping or a
// projection for the select list, TOP over it, and ORDER BY on the top operator.
#include "engine/sql/statements/KVXSQLData.h"

#include "engine/sql/expr/KVXExpression.h"
#include "engine/sql/plan/KVXAOSet.h"
#include "engine/sql/plan/KVXAOTable.h"
#include "engine/sql/plan/KVXPlanConditions.h"
#include "engine/storage/base/KVXExcept.h"

#include <cstdlib>

TKVXSQLSelect::~TKVXSQLSelect() = default;

namespace {

bool IsStar(const TToken& token) { return token.Kind == tktString && token.Text == "*"; }

} // namespace

void TKVXSQLSelect::Parse() {
    if (!ReadCurrentToken()) RaiseKVX(kKVXErrBlankCommand, std::string("Blank SQL command"));
    if (!TokenIsKeyword(Token, kwSELECT)) RaiseTokenExpected(kKVXErrNotAKeyword, "SELECT", Token);
    ExpectNextToken(0, 0, "");
    if (TokenIsKeyword(Token, kwDISTINCT)) {
        distinct_ = true;
        ExpectNextToken(0, 0, "");
    } else if (TokenIsKeyword(Token, kwALL)) {
        ExpectNextToken(0, 0, "");
    }
    if (TokenIsKeyword(Token, kwTOP)) {
        ExpectNextToken(KVXKinds({tktInt}), kKVXErrNotAKeyword, "Row count expected, but '%s' found at line %d, column %d");
        top_ = std::strtoll(Token.Text.c_str(), nullptr, 10);
        ExpectNextToken(0, 0, "");
    }
    // The select list.
    for (;;) {
        TKVXSelectListItem item;
        TToken peek, after;
        Lexer->LexerPeekToken(peek);
        const TSQLCommand& command = Lexer->Commands(Lexer->CurrentCommand());
        const int32_t at = Lexer->LexerTokenIndex();
        if (at + 2 < command.Count()) after = command.Tokens[static_cast<size_t>(at + 2)];
        if (IsStar(Token)) {
            item.Star = true;
            item.FieldName = "*";
            NextToken();
        } else if (KVXKindIn(Token.Kind, kKVXNameKinds) && peek.Kind == tktDot && IsStar(after)) {
            item.Star = true;
            item.Qualifier = Token.Text;
            item.FieldName = "*";
            NextToken();
            NextToken();
            NextToken();
        } else {
            auto expression = std::make_shared<TKVXExpression>();
            expression->ExpressionParseAt(nullptr, *Lexer);
            if (!expression->Root) RaiseAtToken(kKVXErrNotAKeyword, "Expression expected, but '%s' found at line %d, column %d", Token);
            ReadCurrentToken();
            if (expression->ExpressionIsField()) {
                expression->ExpressionFieldName(item.Qualifier, item.FieldName);
            } else {
                item.IsExpression = true;
                item.Expression = std::move(expression);
            }
            ParseAlias(item.Alias);
        }
        items_.push_back(std::move(item));
        if (Token.Kind != tktComma) break;
        ExpectNextToken(0, 0, "");
    }
    if (!TokenIsKeyword(Token, kwFROM)) RaiseTokenExpected(kKVXErrSelectFromExpected, "FROM", Token);
    ExpectNextToken(0, 0, "");
    tables_.emplace_back();
    ParseTableRef(tables_.back());
    for (;;) {
        KVXJoinType join = kjtCross;
        if (Token.Kind == tktComma) {
            ExpectNextToken(0, 0, "");
            tables_.emplace_back();
            ParseTableRef(tables_.back());
            continue;
        }
        if (TokenIsKeyword(Token, kwINNER)) {
            join = kjtInner;
            ExpectNextToken(0, 0, "");
        } else if (TokenIsKeyword(Token, kwLEFT) || TokenIsKeyword(Token, kwRIGHT) || TokenIsKeyword(Token, kwFULL)) {
            join = TokenIsKeyword(Token, kwLEFT) ? kjtLeft : TokenIsKeyword(Token, kwRIGHT) ? kjtRight : kjtFull;
            ExpectNextToken(0, 0, "");
            if (TokenIsKeyword(Token, kwOUTER)) ExpectNextToken(0, 0, "");
        } else if (!TokenIsKeyword(Token, kwJOIN)) {
            break;
        } else {
            join = kjtInner;
        }
        if (!TokenIsKeyword(Token, kwJOIN)) RaiseTokenExpected(kKVXErrNotAKeyword, "JOIN", Token);
        ExpectNextToken(0, 0, "");
        TableRef ref;
        ParseTableRef(ref);
        ref.Join = join;
        if (!TokenIsKeyword(Token, kwON)) RaiseTokenExpected(kKVXErrNotAKeyword, "ON", Token);
        ExpectNextToken(0, 0, "");
        ref.On = std::make_unique<TKVXExpression>();
        ref.On->ExpressionParse(nullptr, *Lexer);
        ReadCurrentToken();
        tables_.push_back(std::move(ref));
    }
    if (TokenIsKeyword(Token, kwWHERE)) {
        ExpectNextToken(0, 0, "");
        where_ = std::make_unique<TKVXExpression>();
        where_->ExpressionParse(nullptr, *Lexer);
        ReadCurrentToken();
    }
    if (TokenIsKeyword(Token, kwGROUP)) {
        ExpectNextToken(0, 0, "");
        if (!TokenIsKeyword(Token, kwBY)) RaiseTokenExpected(kKVXErrNotAKeyword, "BY", Token);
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
        having_ = std::make_unique<TKVXExpression>();
        having_->ExpressionParse(nullptr, *Lexer);
        ReadCurrentToken();
    }
    if (TokenIsKeyword(Token, kwORDER)) {
        ExpectNextToken(0, 0, "");
        if (!TokenIsKeyword(Token, kwBY)) RaiseTokenExpected(kKVXErrNotAKeyword, "BY", Token);
        ExpectNextToken(0, 0, "");
        for (;;) {
            OrderItem item;
            if (Token.Kind == tktInt) {
                item.Position = static_cast<int32_t>(std::strtol(Token.Text.c_str(), nullptr, 10));
            } else if (KVXKindIn(Token.Kind, kKVXNameKinds)) {
                item.Name = Token.Text;
                TToken peek;
                if (Lexer->LexerPeekToken(peek) && peek.Kind == tktDot) {
                    NextToken();
                    ExpectNextToken(kKVXNameKinds, kKVXErrNameListToken, "Unexpected token '%s' found at line %d, column %d");
                    item.Qualifier = std::move(item.Name);
                    item.Name = Token.Text;
                }
            } else {
                RaiseAtToken(kKVXErrNameListFirst, "Field name expected, but '%s' found at line %d, column %d", Token);
            }
            NextToken();
            if (TokenIsKeyword(Token, kwDESC) || TokenIsKeyword(Token, kwASC)) {
                item.Desc = TokenIsKeyword(Token, kwDESC);
                NextToken();
            }
            orderBy_.push_back(std::move(item));
            if (Token.Kind != tktComma) break;
            ExpectNextToken(0, 0, "");
        }
    }
    // Whatever follows is the processor's to refuse: leave the lexer on it.
}

void TKVXSQLSelect::ParseTableRef(TableRef& ref) {
    if (TokenIsKeyword(Token, kwMEMORY)) {
        ref.InMemory = true;
        ExpectNextToken(0, 0, "");
    }
    if (!KVXKindIn(Token.Kind, kKVXNameKinds))
        RaiseAtToken(kKVXErrNameListFirst, "Table name expected, but '%s' found at line %d, column %d", Token);
    ref.Name = Token.Text;
    NextToken();
    ParseAlias(ref.Alias);
}

void TKVXSQLSelect::Execute(TKVXQueryContext* query, bool, bool, bool& readOnly, TKVXAO*, bool) {
    RowsAffected = 0;
    plan_.reset();
    TKVXPlanContext* context = query ? query->PlanContext() : nullptr;
    if (!context) RaiseKVX(kKVXErrNoConnection, std::string("Cannot perform this operation on a closed database"));
    const std::string database = query->DatabaseName();

    std::unique_ptr<TKVXAO> from;
    for (TableRef& ref : tables_) {
        auto leaf = std::make_unique<TKVXAOTable>(context, ref.InMemory ? std::string("MEMORY") : database, ref.Name,
                                                  ref.InMemory, ref.Alias);
        if (!from) {
            from = std::move(leaf);
            continue;
        }
        if (ref.Join == kjtCross) {
            from = std::make_unique<TKVXAOJoin>(context, std::move(from), nullptr, nullptr, nullptr, false, kjtCross,
                                                std::move(leaf));
            continue;
        }
        TKVXFields leftKeys, rightKeys;
        ExpressionBindFields(*ref.On, from.get(), leaf.get(), leftKeys, rightKeys);
        std::unique_ptr<TKVXExpression> remainder;
        if (ref.On->Root) remainder = std::move(ref.On);
        from = std::make_unique<TKVXAOJoin>(context, std::move(from), std::move(remainder), &rightKeys, &leftKeys,
                                            false, ref.Join, std::move(leaf));
    }
    if (where_) {
        ExpressionPushConditions(*where_, from.get(), nullptr, nullptr);
        if (where_->Root) from->AoSetFilter(std::move(where_));
    }

    TKVXAO* const source = from.get();
    bool grouping = !groupBy_.empty() || having_;
    for (const TKVXSelectListItem& item : items_)
        if (item.IsExpression && item.Expression->ExpressionHasAggregates()) grouping = true;

    std::unique_ptr<TKVXAO> root;
    if (grouping) {
        auto group = std::make_unique<TKVXAOGroupBy>(context, std::move(from), -1, &items_,
                                                     groupBy_.empty() ? nullptr : &groupBy_);
        group->SetSelectList(items_, -1, distinct_);
        if (having_) group->AoSetFilter(std::move(having_));
        root = std::move(group);
    } else {
        root = std::make_unique<TKVXAOTableExpr>(context, std::move(from));
        root->SetSelectList(items_, -1, distinct_);
    }
    if (top_ >= 0) {
        // TOP passes on exactly the select list's columns.
        TKVXFields all;
        for (int32_t c : root->ResultColumns()) {
            TKVXSelectListItem item;
            item.FieldName = root->Column(c).Name;
            all.push_back(std::move(item));
        }
        auto top = std::make_unique<TKVXAOSQLTopRowCount>(context, std::move(root));
        top->SetSelectList(all, -1, false);
        top->AoSetTop(-1, top_);
        root = std::move(top);
    }
    if (!orderBy_.empty()) {
        const std::vector<int32_t> columns = root->ResultColumns();
        std::string names, desc;
        for (const OrderItem& item : orderBy_) {
            std::string name = item.Name;
            if (item.Position != 0) {
                if (item.Position < 1 || item.Position > static_cast<int32_t>(columns.size()))
                    RaiseKVX(kKVXErrOrderByColumn, "Invalid ORDER BY column number %d", {item.Position});
                name = root->Column(columns[static_cast<size_t>(item.Position - 1)]).Name;
            } else {
                bool found = false;
                if (item.Qualifier.empty())
                    for (int32_t c : columns) {
                        const TKVXFieldLink& link = root->Column(c);
                        if (KVXSameName(link.Name, name) || KVXSameName(link.DisplayName, name)) {
                            name = link.Name;
                            found = true;
                            break;
                        }
                    }
                // A qualified name, or a column of the sources that the select list leaves out
                // ("select a from t order by b"): found through the sources, it joins the result
                // table as a hidden field. Groups have no source rows to order by.
                if (!found && (!grouping || !item.Qualifier.empty())) {
                    std::vector<int32_t> matches;
                    if (root->FindColumnsEx(item.Name, item.Qualifier, false, &matches, true) > 0) {
                        name = root->Column(matches.front()).Name;
                        found = true;
                    }
                }
                if (!found) RaiseKVX(kKVXErrOrderByColumn, "Column '%s' from ORDER BY clause not found", {item.Name});
            }
            names += name + ";";
            if (item.Desc) desc += name + ";";
        }
        root->SetOrderBy(names, desc, "");
    }
    // A join whose columns nothing names (SELECT COUNT(*) FROM a, b) still has rows to count:
    // it keeps its columns rather than writing rows of no fields.
    if (!source->IsLeaf()) {
        bool anyVisible = false;
        for (int32_t c = 0; c < source->ColumnCount(); ++c) anyVisible = anyVisible || !source->Column(c).Hidden;
        if (!anyVisible) source->FindColumnsEx("*", "", false, nullptr, true);
    }
    root->Prepare(true);
    plan_ = std::move(root);
    readOnly = true;
}

TKVXCursor* TKVXSQLSelect::GetResultCursor() {
    return plan_ && plan_->ResultTable() ? &plan_->ResultTable()->Cursor() : nullptr;
}
