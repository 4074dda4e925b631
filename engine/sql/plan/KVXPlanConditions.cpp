// Pushing WHERE conditions down a plan and taking join keys out of them (see KVXPlanConditions.h).
#include "engine/sql/plan/KVXPlanConditions.h"

#include "engine/sql/expr/KVXExpression.h"
#include "engine/sql/plan/KVXAOTable.h"
#include "engine/storage/base/KVXExcept.h"

#include <cctype>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

// The join type of an operator; cross for an operator that is not a join.
KVXJoinType JoinTypeOf(TKVXAO* op) {
    auto* join = dynamic_cast<TKVXAOJoin*>(op);
    return join ? join->JoinType() : kjtCross;
}

// The names qualified references can find columns of an operator by (see
// TKVXAO::NamesAnswered), in an open-addressed table of the names themselves hashed upper-cased,
// so that names KVXSameName finds equal hash alike; gathered at the first question, and only for
// an operator over others (a leaf answers at once itself).
class TKVXNamesAnswered {
public:
    explicit TKVXNamesAnswered(const TKVXAO* op) : op_(op && !op->IsLeaf() ? op : nullptr) {}
    const TKVXAO* Operator() const { return op_; }
    // False where a reference qualified so (not empty) finds no column of the operator.
    bool MayAnswer(std::string_view qualifier) const {
        if (!gathered_) Gather();
        if (any_) return true;
        for (size_t slot = HashOf(qualifier) & mask_; !slots_[slot].empty(); slot = (slot + 1) & mask_)
            if (KVXSameName(slots_[slot], qualifier)) return true;
        return false;
    }

private:
    static uint64_t HashOf(std::string_view name) {
#if defined(__GLIBC__)
        const int32_t* const upper = *__ctype_toupper_loc();
#endif
        uint64_t h = 14695981039346656037ull;
        for (char ch : name) {
            const auto byte = static_cast<unsigned char>(ch);
#if defined(__GLIBC__)
            h = (h ^ static_cast<uint64_t>(upper[byte])) * 1099511628211ull;
#else
            h = (h ^ static_cast<uint64_t>(std::toupper(byte))) * 1099511628211ull;
#endif
        }
        return h ^ (h >> 29);
    }
    void Gather() const {
        gathered_ = true;
        std::vector<std::string_view> names;
        op_->NamesAnswered(names, any_);
        size_t capacity = 16;
        while (capacity < 2 * names.size()) capacity <<= 1;
        mask_ = capacity - 1;
        slots_.assign(capacity, std::string_view());
        // An empty name never answers a qualifier: it stays out, the empty view marking a free slot.
        for (std::string_view name : names)
            if (!name.empty()) {
                size_t slot = HashOf(name) & mask_;
                while (!slots_[slot].empty()) slot = (slot + 1) & mask_;
                slots_[slot] = name;
            }
    }
    const TKVXAO* op_ = nullptr;
    mutable bool gathered_ = false;
    mutable bool any_ = false;
    mutable size_t mask_ = 0;
    mutable std::vector<std::string_view> slots_;
};

// While equalities are tested against two operators: the names each answers to, so that a
// qualified reference to neither is counted without a walk down the operators (a join of many
// tables tests every equality left against the join so far at each join).
thread_local const TKVXNamesAnswered* answeredFirst = nullptr;
thread_local const TKVXNamesAnswered* answeredSecond = nullptr;

class TKVXAnsweredScope {
public:
    TKVXAnsweredScope(TKVXAO* first, TKVXAO* second)
        : first_(first), second_(second), outerFirst_(answeredFirst), outerSecond_(answeredSecond) {
        if (NamesAnsweredPerTest) return;
        answeredFirst = &first_;
        answeredSecond = &second_;
    }
    ~TKVXAnsweredScope() {
        answeredFirst = outerFirst_;
        answeredSecond = outerSecond_;
    }
    TKVXAnsweredScope(const TKVXAnsweredScope&) = delete;
    TKVXAnsweredScope& operator=(const TKVXAnsweredScope&) = delete;

private:
    TKVXNamesAnswered first_, second_;
    const TKVXNamesAnswered* outerFirst_;
    const TKVXNamesAnswered* outerSecond_;
};

// Matches of a field among an operator's columns, without making them visible.
int32_t CountIn(TKVXAO* op, const TKVXExprNodeField& field) {
    if (!op) return 0;
    if (!field.TableName.empty())
        for (const TKVXNamesAnswered* answered : {answeredFirst, answeredSecond})
            if (answered && answered->Operator() == op && !answered->MayAnswer(field.TableName)) return 0;
    return op->FindColumnsEx(field.FieldName, field.TableName, true, nullptr, false);
}

void AppendKey(TKVXFields& keys, const TKVXExprNodeField& field) {
    TKVXSelectListItem item;
    item.Qualifier = field.TableName;
    item.FieldName = field.FieldName;
    FieldsAppend(keys, item);
}

void GiveFilter(TKVXAO* op, TKVXExprNodePtr condition) {
    if (TKVXExpression* existing = op->Filter(); existing && existing->Root) {
        auto both = std::make_unique<TKVXExprNodeBoolean>(keoAnd);
        both->AddChild(std::move(existing->Root));
        both->AddChild(std::move(condition));
        existing->Root = std::move(both);
        return;
    }
    op->AoSetFilter(std::make_unique<TKVXExpression>(std::move(condition)));
}

} // namespace

bool TKVXExprNodeComparison::IsEquiJoin(TKVXAO* first, TKVXAO* second) {
    if (Operator != keoEqual || ChildCount() != 2 || !Child(0)->IsField() || !Child(1)->IsField()) return false;
    const auto& a = static_cast<const TKVXExprNodeField&>(*Child(0));
    const auto& b = static_cast<const TKVXExprNodeField&>(*Child(1));
    if (a.IsOuterReference || b.IsOuterReference) return false;
    const int32_t a1 = CountIn(first, a), a2 = CountIn(second, a);
    if (a1 + a2 > 1) RaiseKVX(10404, "Ambiguous field reference to '%s'", {a.FieldName});
    const int32_t b1 = CountIn(first, b), b2 = CountIn(second, b);
    if (b1 + b2 > 1) RaiseKVX(10405, "Ambiguous field reference to '%s'", {b.FieldName});
    if (a1 + a2 != 1 || b1 + b2 != 1) return false;
    return (a1 == 1) != (b1 == 1);
}

void ExpressionPushConditions(TKVXExpression& expression, TKVXAO* planOperator, TKVXAO* second,
                              TKVXCursor* cursor) {
    if (!planOperator) return;
    // A condition on the side an outer join keeps whole holds for the rows the join makes from
    // a row of that side exactly when it holds for the row itself: it may go down there. The
    // side padded with nulls receives nothing.
    const KVXJoinType type = JoinTypeOf(planOperator);
    if (planOperator->Left() && type != kjtRight && type != kjtFull && !planOperator->DerivedTable)
        ExpressionPushConditions(expression, planOperator->Left(), second, cursor);
    if (planOperator->Right() && type != kjtLeft && type != kjtFull && !planOperator->DerivedTable)
        ExpressionPushConditions(expression, planOperator->Right(), second, cursor);
    if (!expression.Root) return;
    TKVXExprNodePtr collected;
    if (expression.Root->Operator == keoAnd && PushConditionsOneByOne) {
        // The former way, kept as the oracle of the one below: each match erased on its own.
        bool madeAnd = false;
        auto& children = expression.Root->Children.Edit();
        for (size_t i = 0; i < children.size();) {
            if (!children[i]->CanEvaluateWith(planOperator, second, cursor)) {
                ++i;
                continue;
            }
            TKVXExprNodePtr child = std::move(children[i]);
            children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
            if (!collected) {
                collected = std::move(child);
            } else if (madeAnd) {
                collected->AddChild(std::move(child));
            } else {
                auto both = std::make_unique<TKVXExprNodeBoolean>(keoAnd);
                both->AddChild(std::move(collected));
                both->AddChild(std::move(child));
                collected = std::move(both);
                madeAnd = true;
            }
        }
        if (children.empty()) expression.Root.reset();
    } else if (expression.Root->Operator == keoAnd) {
        auto& children = expression.Root->Children.Edit();
        // Which conjuncts go down is settled before any moves, so a failing test leaves the
        // expression whole; then one pass splits them, keeping the order of both parts.
        std::vector<bool> down(children.size());
        size_t taken = 0;
        for (size_t i = 0; i < children.size(); ++i)
            if ((down[i] = children[i]->CanEvaluateWith(planOperator, second, cursor))) ++taken;
        if (taken == 1) {
            for (size_t i = 0; i < children.size(); ++i)
                if (down[i]) collected = std::move(children[i]);
        } else if (taken > 1) {
            collected = std::make_unique<TKVXExprNodeBoolean>(keoAnd);
            collected->Children.Edit().reserve(taken);
            for (size_t i = 0; i < children.size(); ++i)
                if (down[i]) collected->AddChild(std::move(children[i]));
        }
        if (taken > 0) {
            size_t kept = 0;
            for (size_t i = 0; i < children.size(); ++i)
                if (!down[i]) children[kept++] = std::move(children[i]);
            children.resize(kept);
        }
        if (children.empty()) expression.Root.reset();
    } else if (expression.Root->CanEvaluateWith(planOperator, second, cursor)) {
        collected = std::move(expression.Root);
    }
    if (collected) GiveFilter(planOperator, std::move(collected));
}

int32_t ExpressionBindFields(TKVXExpression& expression, TKVXAO* first, TKVXAO* second, TKVXFields& firstKeys,
                             TKVXFields& secondKeys) {
    if (!expression.Root) return 0;
    const TKVXAnsweredScope answered(first, second);
    int32_t pairs = 0;
    auto take = [&](TKVXExprNode& node) {
        AppendKey(firstKeys, static_cast<const TKVXExprNodeField&>(*node.Child(0)));
        AppendKey(secondKeys, static_cast<const TKVXExprNodeField&>(*node.Child(1)));
        ++pairs;
    };
    if (expression.Root->Operator == keoAnd) {
        auto& children = expression.Root->Children.Edit();
        // Every equality is tested (a test may raise) before one pass drops those taken.
        std::vector<bool> key(children.size());
        for (size_t i = 0; i < children.size(); ++i) key[i] = children[i]->IsEquiJoin(first, second);
        size_t kept = 0;
        for (size_t i = 0; i < children.size(); ++i) {
            if (key[i])
                take(*children[i]);
            else
                children[kept++] = std::move(children[i]);
        }
        children.resize(kept);
        if (children.empty()) expression.Root.reset();
    } else if (expression.Root->IsEquiJoin(first, second)) {
        take(*expression.Root);
        expression.Root.reset();
    }
    return pairs;
}

namespace {

// A plain equality of two operands: `=` with no quantifier, case folding or partial compare.
TKVXExprNodeComparison* PlainEquality(TKVXExprNode* node) {
    auto* comparison = dynamic_cast<TKVXExprNodeComparison*>(node);
    if (!comparison || comparison->Operator != keoEqual || comparison->ChildCount() != 2 || comparison->Quantifier != 0 ||
        comparison->IgnoreCase || comparison->PartialCompare)
        return nullptr;
    return comparison;
}

// A qualified column of the query's own sources (not an outer reference).
const TKVXExprNodeField* OwnColumn(TKVXExprNode* node) {
    if (!node || !node->IsField()) return nullptr;
    const auto* field = static_cast<const TKVXExprNodeField*>(node);
    if (field->IsOuterReference || field->TableName.empty()) return nullptr;
    return field;
}

bool SameColumn(const TKVXExprNodeField& a, const TKVXExprNodeField& b) {
    return KVXSameName(a.TableName, b.TableName) && KVXSameName(a.FieldName, b.FieldName);
}

// The column's field type when exactly one column of all the sources answers to it.
KVXFieldType SourceType(const TKVXExprNodeField& field, const std::vector<TKVXAO*>& sources) {
    KVXFieldType type = kftNone;
    int32_t matches = 0;
    for (TKVXAO* source : sources) {
        std::vector<int32_t> found;
        const int32_t n = source->FindColumnsEx(field.FieldName, field.TableName, true, &found, false);
        matches += n;
        if (n == 1 && !found.empty()) type = source->AoColumnType(found[0]);
    }
    if (matches != 1) return kftNone;
    return type;
}

} // namespace

void ExpressionAddImpliedEqualities(TKVXExpression& expression, const std::vector<TKVXAO*>& sources) {
    if (!DeriveEqualities || !expression.Root || sources.size() < 2) return;
    std::vector<TKVXExprNode*> conjuncts;
    if (expression.Root->Operator == keoAnd) {
        for (int32_t i = 0; i < expression.Root->ChildCount(); ++i) conjuncts.push_back(expression.Root->Child(i));
    } else {
        conjuncts.push_back(expression.Root.get());
    }
    struct ValueEquality {
        const TKVXExprNodeField* Field;
        TKVXExprNodeComparison* Node;
        int32_t FieldSide;
    };
    std::vector<std::pair<const TKVXExprNodeField*, const TKVXExprNodeField*>> links;
    std::vector<ValueEquality> values;
    for (TKVXExprNode* conjunct : conjuncts) {
        TKVXExprNodeComparison* equality = PlainEquality(conjunct);
        if (!equality) continue;
        const TKVXExprNodeField* left = OwnColumn(equality->Child(0));
        const TKVXExprNodeField* right = OwnColumn(equality->Child(1));
        if (left && right) {
            links.emplace_back(left, right);
        } else {
            for (int32_t side = 0; side < 2; ++side) {
                const TKVXExprNodeField* field = side == 0 ? left : right;
                TKVXExprNode* other = equality->Child(1 - side);
                if (field && other->IsConstant() && !other->Value.IsNull()) values.push_back({field, equality, side});
            }
        }
    }
    if (links.empty() || values.empty()) return;
    auto hasValue = [&](const TKVXExprNodeField& field) {
        for (const ValueEquality& v : values)
            if (SameColumn(*v.Field, field)) return true;
        return false;
    };
    std::vector<TKVXExprNodePtr> derived;
    for (const auto& [a, b] : links) {
        for (int32_t direction = 0; direction < 2; ++direction) {
            const TKVXExprNodeField& from = direction == 0 ? *a : *b;
            const TKVXExprNodeField& to = direction == 0 ? *b : *a;
            if (SameColumn(from, to) || hasValue(to)) continue;
            for (const ValueEquality& v : values) {
                if (!SameColumn(*v.Field, from)) continue;
                const KVXFieldType type = SourceType(to, sources);
                if (type == kftNone || type != SourceType(from, sources)) break;
                auto field = std::make_unique<TKVXExprNodeField>(to.TableName, to.FieldName);
                auto value = std::make_unique<TKVXExprNodeConst>(v.Node->Child(1 - v.FieldSide)->Value);
                TKVXExprNodePtr first = v.FieldSide == 0 ? TKVXExprNodePtr(std::move(field)) : std::move(value);
                TKVXExprNodePtr second = v.FieldSide == 0 ? std::move(value) : TKVXExprNodePtr(std::move(field));
                auto node = std::make_unique<TKVXExprNodeComparison>(keoEqual, std::move(first), std::move(second),
                                                                     v.Node->RawNullCompare);
                const auto* made = static_cast<const TKVXExprNodeField*>(node->Child(v.FieldSide));
                values.push_back({made, node.get(), v.FieldSide});
                derived.push_back(std::move(node));
                break;
            }
        }
    }
    if (derived.empty()) return;
    if (expression.Root->Operator != keoAnd) {
        auto both = std::make_unique<TKVXExprNodeBoolean>(keoAnd);
        both->AddChild(std::move(expression.Root));
        expression.Root = std::move(both);
    }
    for (TKVXExprNodePtr& node : derived) expression.Root->AddChild(std::move(node));
}
