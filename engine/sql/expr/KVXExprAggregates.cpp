// Aggregates: SUM, AVG, MIN, MAX, COUNT and COUNT(*) keep their running state in their node (or
// in a state the node is pointed at), so one expression can hold several. The GROUP BY operator
// calls AggregateStart when a group begins, AggregateAccumulate for each of its rows and then
// reads the value; grouping by hashing keeps a state per group and switches between them.
//
// Nulls are skipped (COUNT(*) counts every row). With DISTINCT, a value already taken in the
// group is skipped too (equal in the engine's order, case respected); MIN and MAX are the same
// either way. Integer sums run in 64 bits, the type the sum reports, and are refused when they
// leave it.
#include "engine/sql/expr/KVXExprNode.h"

#include "engine/sql/plan/KVXAO.h"
#include "engine/storage/base/KVXExcept.h"

#include <cmath>
#include <cstring>

using namespace kvxexpr;

namespace {

// Adds a numeric value to a running sum; integers in 64 bits, checked.
void AddToSum(TKVXVariant& sum, const TKVXVariant& v) {
    // A FLOAT added to a FLOAT sum (the sum of a FLOAT column, once per row): added in place,
    // with the bytes the general addition stores; a sum that leaves the range is left to it
    // (which raises).
    if (v.BaseType == btFloat && sum.BaseType == btFloat && !v.IsNull() && !sum.IsNull() && sum.IsReference == 0 &&
        sum.Size == 8 && v.Size == 8) {
        double a, b;
        std::memcpy(&a, sum.Buffer, 8);
        std::memcpy(&b, v.Buffer, 8);
        const double r = a + b;
        if (!std::isinf(r) || !std::isfinite(a) || !std::isfinite(b)) {
            std::memcpy(sum.Buffer, &r, 8);
            return;
        }
    }
    if (IsWholeNumberBaseType(v.BaseType)) {
        if (sum.IsNull()) {
            sum.Clear(btLargeInt);
            sum.SetAsInt64(v.VariantAsInt64());
            return;
        }
        if (IsWholeNumberBaseType(sum.BaseType)) {
            CheckIntegerRange(btLargeInt, static_cast<__int128>(sum.VariantAsInt64()) + v.VariantAsInt64());
            sum.SetAsInt64(sum.VariantAsInt64() + v.VariantAsInt64());
            return;
        }
    }
    sum.Add(v);
}

// The first aggregate of the tree, depth first.
const TKVXExprNode* FindAggregate(const TKVXExprNode* node) {
    if (!node) return nullptr;
    if (dynamic_cast<const TKVXExprNodeAggregated*>(node)) return node;
    for (const auto& c : node->Children)
        if (const TKVXExprNode* found = FindAggregate(c.get())) return found;
    return nullptr;
}

} // namespace

bool TKVXExprNodeAggregated::Less::operator()(const TKVXVariant& a, const TKVXVariant& b) const {
    return a.Compare(b, false, false, false) == kcrLess;
}

TKVXExprNodeAggregated::TKVXExprNodeAggregated(KVXExprOperator op, TKVXExprNodePtr argument, bool distinct)
    : TKVXExprNode(op), Distinct(distinct ? 1 : 0) {
    // The inner aggregate would never see a row: its group is the outer one's, which feeds the
    // outer aggregate only.
    if (argument && argument->HasAggregates()) {
        const TKVXExprNode* inner = FindAggregate(argument.get());
        RaiseKVX(kKVXErrAggregateNested, "Aggregate function '%s' cannot take an aggregate ('%s') as its argument",
                 {std::string(ExprOperatorName(op)), std::string(ExprOperatorName(inner ? inner->Operator : op))});
    }
    if (argument) AddChild(std::move(argument));
}

void KVXRefuseAggregates(TKVXExprNode* root, const char* place) {
    if (!root || !root->HasAggregates()) return;
    const TKVXExprNode* aggregate = FindAggregate(root);
    RaiseKVX(kKVXErrAggregateWithoutGroup, "Aggregate function '%s' is not allowed in %s",
             {std::string(ExprOperatorName(aggregate ? aggregate->Operator : KVXExprOperator{keoCountAll})), std::string(place)});
}

void TKVXExprNodeAggregated::AggregateStart() {
    TKVXAggregateState& s = *state_;
    s.Count = 0;
    s.Value.SetNull();
    s.Sum.Clear(btNone);
    seen_.clear();
}

void TKVXExprNodeAggregated::AggregateAccumulate() {
    TKVXAggregateState& s = *state_;
    if (Operator == keoCountAll) {
        ++s.Count;
        return;
    }
    const TKVXVariant& v = Child(0)->GetValue();
    if (Operator < keoSum || Operator > keoCount)
        RaiseKVX(30134, "Unknown operator: '%s'", {ExprOperatorName(Operator)});
    if (v.IsNull()) return;
    if ((Operator == keoSum || Operator == keoAvg) && !v.IsNumeric())
        RaiseKVX(Operator == keoSum ? 30132 : 30133, "Not numeric argument in numeric operator '%s'",
                 {ExprOperatorName(Operator)});
    if (Distinct && Operator != keoMin && Operator != keoMax) {
        if (seen_.count(v)) return;
        seen_.insert(TKVXVariant(v));
    }
    switch (Operator) {
    case keoSum: AddToSum(s.Value, v); break;
    case keoAvg:
        AddToSum(s.Sum, v);
        ++s.Count;
        break;
    case keoMin:
        if (s.Value.IsNull() || v.Compare(s.Value, true, true, false) == kcrLess) s.Value.Assign(v, true);
        break;
    case keoMax:
        if (s.Value.IsNull() || v.Compare(s.Value, true, true, false) == kcrGreater) s.Value.Assign(v, true);
        break;
    case keoCount: ++s.Count; break;
    default: break;
    }
}

const TKVXVariant& TKVXExprNodeAggregated::GetValue() {
    const TKVXAggregateState& s = *state_;
    switch (Operator) {
    case keoCount:
    case keoCountAll:
        result_.Clear(btInteger);
        result_.SetAsInteger(s.Count);
        return result_;
    case keoAvg: {
        if (s.Sum.IsNull() || s.Count == 0) {
            result_.SetNull(btFloat);
            return result_;
        }
        result_.Assign(s.Sum, true);
        TKVXVariant n(btFloat);
        n.SetAsDouble(s.Count);
        result_.Divide(n);
        return result_;
    }
    default: return s.Value;
    }
}

KVXFieldType TKVXExprNodeAggregated::GetDataType() {
    switch (Operator) {
    case keoSum: {
        const KVXFieldType t = Child(0)->GetDataType();
        return (t == kftSingle || t == kftFloat || t == kftExtended || t == kftCurrency) ? t : KVXFieldType{kftLargeInt};
    }
    case keoAvg: return kftFloat;
    case keoMin:
    case keoMax: return Child(0)->GetDataType();
    default: return kftInteger;
    }
}

int32_t TKVXExprNodeAggregated::GetDataSize() {
    // A text column of a group's smallest or largest value is as wide as the column it is taken
    // from, so that it fits back where it came from and an expression over it is sized by it.
    return (Operator == keoMin || Operator == keoMax) ? Child(0)->GetDataSize() : 0;
}

bool TKVXExprNodeAggregated::CanEvaluateWith(TKVXAO* first, TKVXAO* second, TKVXCursor* cursor) {
    if (!first || !first->IsGroupBy()) return false;
    return ChildCount() == 0 || Child(0)->CanEvaluateWith(first, second, cursor);
}
