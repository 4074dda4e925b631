// Copies of parsed expression trees, so that a statement parsed once can be planned again: the
// planner takes conditions out of the trees it is given and binds their fields, so each run plans
// a copy of its own.
//
// Invariants:
// - A copy is the tree the parser made: the same node classes, operators, flags and literal
//   values, and parameter nodes reading the same parameter tokens (a copy's parameter takes the
//   token's value at copying, as a parse does).
// - Only node classes whose whole parsed state is known here are copied (matched by their exact
//   class); any other node (a sub-select, LASTAUTOINC, ROWNUM, a date function, MIMETOBIN, a
//   class added later) makes the copy fail, and its statement is parsed at every run.
// - Nothing bound or evaluated is copied: a tree is copied before it is planned.
#include "engine/sql/expr/KVXExpression.h"

#include <typeinfo>

namespace {

// The children of `from`, copied under `to`; false when one cannot be.
bool CopyChildren(const TKVXExprNode& from, TKVXExprNode& to) {
    to.Children.Edit().reserve(from.Children.size());
    for (const auto& child : from.Children) {
        TKVXExprNodePtr copy = child ? KVXCloneExprTree(*child) : nullptr;
        if (!copy) return false;
        to.AddChild(std::move(copy));
    }
    return true;
}

// The state every node has besides its children.
void CopyBase(const TKVXExprNode& from, TKVXExprNode& to) {
    to.IgnoreCase = from.IgnoreCase;
    to.PartialCompare = from.PartialCompare;
}

} // namespace

TKVXExprNodePtr KVXCloneExprTree(const TKVXExprNode& node) {
    const std::type_info& type = typeid(node);
    TKVXExprNodePtr copy;
    if (type == typeid(TKVXExprNodeParam)) {
        const auto& from = static_cast<const TKVXExprNodeParam&>(node);
        copy = std::make_unique<TKVXExprNodeParam>(from.Source);
    } else if (type == typeid(TKVXExprNodeConst)) {
        copy = std::make_unique<TKVXExprNodeConst>(node.Value);
    } else if (type == typeid(TKVXExprNodeField)) {
        const auto& from = static_cast<const TKVXExprNodeField&>(node);
        if (from.Cursor || from.Source || from.RecordBuffer) return nullptr; // bound already
        auto field = std::make_unique<TKVXExprNodeField>(from.TableName, from.FieldName);
        TKVXExprBuffers::NoteMove();
        field->IsOuterReference = from.IsOuterReference;
        copy = std::move(field);
    } else if (type == typeid(TKVXExprNodeComparison)) {
        const auto& from = static_cast<const TKVXExprNodeComparison&>(node);
        // A prefix comparison changed its constant while parsing: not the tree a parse of
        // other values gives.
        if (from.PartialCompare || from.ChildCount() != 2 || !from.Child(0) || !from.Child(1)) return nullptr;
        TKVXExprNodePtr left = KVXCloneExprTree(*from.Child(0));
        TKVXExprNodePtr right = left ? KVXCloneExprTree(*from.Child(1)) : nullptr;
        if (!right) return nullptr;
        auto comparison = std::make_unique<TKVXExprNodeComparison>(from.Operator, std::move(left), std::move(right),
                                                                   from.RawNullCompare, from.IgnoreCase,
                                                                   from.PartialCompare);
        comparison->Quantifier = from.Quantifier;
        CopyBase(node, *comparison);
        return comparison;
    } else if (type == typeid(TKVXExprNodeBoolean)) {
        copy = std::make_unique<TKVXExprNodeBoolean>(node.Operator);
    } else if (type == typeid(TKVXExprNodeArithmetic)) {
        copy = std::make_unique<TKVXExprNodeArithmetic>(node.Operator);
    } else if (type == typeid(TKVXExprNodeStringFunction)) {
        copy = std::make_unique<TKVXExprNodeStringFunction>(node.Operator);
    } else if (type == typeid(TKVXExprNodeAggregated)) {
        const auto& from = static_cast<const TKVXExprNodeAggregated&>(node);
        if (from.ChildCount() > 1) return nullptr;
        TKVXExprNodePtr argument;
        if (from.ChildCount() == 1) {
            if (!from.Child(0) || !(argument = KVXCloneExprTree(*from.Child(0)))) return nullptr;
        }
        auto aggregate = std::make_unique<TKVXExprNodeAggregated>(from.Operator, std::move(argument), from.Distinct != 0);
        aggregate->Distinct = from.Distinct;
        CopyBase(node, *aggregate);
        return aggregate;
    } else if (type == typeid(TKVXExprNodeCast)) {
        const auto& from = static_cast<const TKVXExprNodeCast&>(node);
        const int32_t expected = from.LengthExpr ? 2 : 1;
        if (from.ChildCount() != expected || !from.Child(0) || (from.LengthExpr && from.Child(1) != from.LengthExpr))
            return nullptr;
        TKVXExprNodePtr operand = KVXCloneExprTree(*from.Child(0));
        if (!operand) return nullptr;
        TKVXExprNodePtr length;
        if (from.LengthExpr && !(length = KVXCloneExprTree(*from.LengthExpr))) return nullptr;
        auto cast = std::make_unique<TKVXExprNodeCast>(std::move(operand), from.TargetType, std::move(length));
        CopyBase(node, *cast);
        return cast;
    } else if (type == typeid(TKVXExprNodeCase)) {
        const auto& from = static_cast<const TKVXExprNodeCase&>(node);
        if (from.WhenList.size() != from.ThenList.size()) return nullptr;
        const size_t parts = (from.InputExpr ? 1 : 0) + 2 * from.WhenList.size() + (from.ElseResult ? 1 : 0);
        if (parts != from.Children.size()) return nullptr; // a branch already wrapped, or unknown children
        auto result = std::make_unique<TKVXExprNodeCase>();
        size_t at = 0;
        auto next = [&](const TKVXExprNode* expected) -> TKVXExprNodePtr {
            const TKVXExprNode* child = from.Children[at++].get();
            if (!child || child != expected) return nullptr;
            return KVXCloneExprTree(*child);
        };
        if (from.InputExpr) {
            TKVXExprNodePtr input = next(from.InputExpr);
            if (!input) return nullptr;
            result->SetInput(std::move(input));
        }
        for (size_t i = 0; i < from.WhenList.size(); ++i) {
            TKVXExprNodePtr when = next(from.WhenList[i]);
            TKVXExprNodePtr then = when ? next(from.ThenList[i]) : nullptr;
            if (!then) return nullptr;
            result->AddWhen(std::move(when), std::move(then));
        }
        if (from.ElseResult) {
            TKVXExprNodePtr otherwise = next(from.ElseResult);
            if (!otherwise) return nullptr;
            result->SetElse(std::move(otherwise));
        }
        result->Operator = from.Operator;
        CopyBase(node, *result);
        return result;
    } else {
        return nullptr;
    }
    copy->Operator = node.Operator;
    CopyBase(node, *copy);
    if (!CopyChildren(node, *copy)) return nullptr;
    return copy;
}

std::unique_ptr<TKVXExpression> KVXCloneExpression(const TKVXExpression& expression) {
    if (expression.Cursor || expression.PartialCompare) return nullptr; // bound already, or a filter's
    auto copy = std::make_unique<TKVXExpression>();
    if (expression.Root) {
        copy->Root = KVXCloneExprTree(*expression.Root);
        if (!copy->Root) return nullptr;
    }
    copy->CaseInsensitive = expression.CaseInsensitive;
    copy->PartialCompare = expression.PartialCompare;
    copy->RawNullCompare = expression.RawNullCompare;
    copy->InMemory = expression.InMemory;
    copy->DatabaseName = expression.DatabaseName;
    copy->Query = expression.Query;
    copy->Lexer = expression.Lexer;
    return copy;
}
