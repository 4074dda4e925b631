// Set operations, projection, grouping and TOP (see KVXAOSet.h).
#include "engine/sql/plan/KVXAOSet.h"

#include "engine/sql/expr/KVXExpression.h"
#include "engine/sql/plan/KVXAOTable.h"
#include "engine/sql/plan/KVXKeyOrder.h"
#include "engine/sql/plan/KVXPlanTable.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/tables/KVXBaseEngineRecords.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>

int32_t KVXCompareOrdered(const TKVXVariant& l, const TKVXVariant& r) {
    switch (l.Compare(r, true, false, false)) {
    case kcrEqual:
    case kcrBothNull: return 0;
    case kcrLess:
    case kcrFirstNull: return -1;
    default: return 1;
    }
}

namespace {

std::vector<int32_t> AllColumns(TKVXAO* op) {
    std::vector<int32_t> r;
    for (int32_t i = 0; i < op->ColumnCount(); ++i) r.push_back(i);
    return r;
}

const std::string& ShownName(TKVXAO* op, int32_t column) {
    const TKVXFieldLink& c = op->Column(column);
    return c.DisplayName.empty() || op->IsLeaf() ? c.Name : c.DisplayName;
}

} // namespace

// ---- UNION / INTERSECT / EXCEPT ------------------------------------------------------------------

TKVXAOUnion::TKVXAOUnion(TKVXPlanContext* context, std::unique_ptr<TKVXAO> left, const TKVXFields* columns,
                         bool distinct, bool byName, uint8_t setOperation, std::unique_ptr<TKVXAO> right,
                         TKVXAO* outerOperator, TKVXCursor* outerCursor)
    : TKVXAO(context, std::move(left), std::move(right), "", ""), operation_(setOperation) {
    setOperation_ = true;
    materialized_ = false;
    if (operation_ > ksoExcept) RaiseKVX(10336, "Invalid union type = %d", {static_cast<int32_t>(operation_)});
    // The operands' source tables are read-locked before either is prepared, and stay so until
    // the statement lets its locks go (or the plan goes): their reads then run under one lock
    // each instead of taking their own, and pages found current stay trusted over all of them.
    // Where a lock is not granted at once, the reads take their own as they come.
    // Both operands' locks are taken in one round (AoLockSourceTables): one look at the file's
    // header after the last.
    if (AoOpenSourceTables() && !AoLockSourceTables()) AoUnlockSourceTables();
    left_->Prepare(false, outerOperator, outerCursor);
    right_->Prepare(false, outerOperator, outerCursor);
    const std::vector<int32_t> l = left_->ResultColumns();
    const std::vector<int32_t> r = right_->ResultColumns();
    auto byNameIn = [](TKVXAO* op, const std::vector<int32_t>& cols, const std::string& name) {
        for (int32_t c : cols)
            if (KVXSameName(ShownName(op, c), name)) return c;
        return -1;
    };
    std::vector<std::pair<int32_t, int32_t>> pairs;
    if (columns) {
        if (columns->empty()) RaiseKVX(10337, "Empty field list, item count = %d", {0});
        for (const auto& item : *columns) {
            const int32_t a = byNameIn(left_.get(), l, item.FieldName);
            const int32_t b = byNameIn(right_.get(), r, item.FieldName);
            if (a >= 0 && b >= 0) pairs.emplace_back(a, b);
        }
    } else {
        for (size_t i = 0; i < l.size(); ++i) {
            const int32_t b = byName ? byNameIn(right_.get(), r, ShownName(left_.get(), l[i]))
                                     : (i < r.size() ? r[i] : -1);
            if (b >= 0) pairs.emplace_back(l[i], b);
        }
    }
    std::vector<std::string> keyNamesLeft, keyNamesRight, keyNames;
    // Whether every key name goes through a ";"-separated text unchanged.
    bool listable = true;
    for (const auto& [a, b] : pairs) {
        const TKVXFieldLink& lc = left_->Column(a);
        const TKVXFieldLink& rc = right_->Column(b);
        const bool ordered = IsCastableFieldType(lc.FieldType) && IsCastableFieldType(rc.FieldType);
        if (!ordered && operation_ != ksoUnion)
            RaiseKVX(kKVXErrSetOperationColumnType,
                     "Cannot compare column %s in INTERSECT or EXCEPT: its type has no order",
                     {ShownName(left_.get(), a)});
        TKVXFieldLink c;
        c.Name = ShownName(left_.get(), a);
        c.DisplayName = c.Name;
        c.FieldType = lc.FieldType;
        c.Size = std::max(lc.Size, rc.Size);
        c.Precision = lc.Precision;
        c.Hidden = false;
        c.SourceOperator = left_.get();
        c.SourceColumn = a;
        columns_.push_back(std::move(c));
        leftAll_.push_back(a);
        rightAll_.push_back(b);
        if (!ordered) continue;
        leftKeys_.push_back(a);
        rightKeys_.push_back(b);
        keyNamesLeft.push_back(ShownName(left_.get(), a));
        keyNamesRight.push_back(ShownName(right_.get(), b));
        keyNames.push_back(columns_.back().Name);
        listable = listable && KVXListsAsItself(keyNamesLeft.back()) && KVXListsAsItself(keyNamesRight.back()) &&
                   KVXListsAsItself(keyNames.back());
    }
    if (leftAll_.empty()) RaiseKVX(10339, "Empty field list, item count = %d", {0});
    unionDistinct_ = operation_ == ksoUnion && distinct;
    // Names that a ";"-separated text would give back as they are go over as they are: the
    // operands' ORDER BY and this operation's DISTINCT come out as from the text, without it.
    const bool asNames = listable && !TKVXKeyOrder::ThroughText;
    if (asNames) ++TKVXKeyOrder::HandedAsNames;
    // An ORDER BY of the keys, each ascending and case-sensitive, as SetOrderBy sets it from
    // the text (which names no descending or case-blind key).
    auto orderBy = [asNames](TKVXAO& child, std::vector<std::string>& names) {
        if (!asNames) {
            child.SetOrderBy(KVXJoinedNames(names), "", "");
            return;
        }
        KVXOrderByKeyNames(names, child.orderNames_, child.orderDirections_, child.orderCases_);
        if (child.distinct_) child.AoSetDistinct(child.distinctText_);
    };
    if (operation_ != ksoUnion || distinct) {
        orderBy(*left_, keyNamesLeft);
        orderBy(*right_, keyNamesRight);
    }
    if (!distinct) return;
    if (!asNames) {
        AoSetDistinct(KVXJoinedNames(keyNames));
        return;
    }
    // As AoSetDistinct finds them from the text: each name's first column of that name; the
    // text stays for an ORDER BY set later, which sets the DISTINCT again from it.
    distinct_ = !keyNames.empty();
    distinctText_ = KVXJoinedNames(keyNames);
    distinctColumns_.clear();
    for (const std::string& name : keyNames)
        for (int32_t i = 0; i < ColumnCount(); ++i)
            if (KVXSameName(Column(i).Name, name)) {
                distinctColumns_.push_back(i);
                break;
            }
}

void TKVXAOUnion::Prepare(bool topLevel, TKVXAO* outerOperator, TKVXCursor* outerCursor) {
    // The children were prepared at creation; this orders their result tables by the keys. The
    // merge needs exactly that order, so it replaces whatever order a child's own ORDER BY gave
    // its result table (a prepared child keeps the index it has).
    for (TKVXAO* child : {left_.get(), right_.get()}) {
        if (!child) continue;
        if (!child->orderNames_.empty() && child->ResultTable()) {
            if (!OrderNeedless(*child) && !ListOperand(*child)) child->ApplyOrderBy(*child->ResultTable());
            child->orderNames_.clear();
            child->orderDirections_.clear();
            child->orderCases_.clear();
        }
        child->Prepare(false, outerOperator, outerCursor);
    }
    TKVXAO::Prepare(topLevel, outerOperator, outerCursor);
    // Materialised, the operation reads only its own result: the operands' listed ids go with
    // the operands (as an index made on an operand's result went with its table).
    if (materialized_)
        for (TOperandWalk& walk : walks_) walk = TOperandWalk();
}

bool TKVXAOUnion::OrderNeedless(TKVXAO& child) {
    if (OrderEveryOperand || child.leaf_ || !child.materialized_ || !child.result_) return false;
    TKVXPlanTable& table = *child.result_;
    const TKVXFieldDefs* fields = table.Cursor().FieldDefs.get();
    if (!fields || table.RecordCount() > 1) return false;
    // Ordering would name each key by its table field, and fail on one it cannot find: such a
    // result is still ordered, to fail as it did.
    auto names = [&](const TKVXFieldLink& c, const std::string& name) {
        return c.SourceTable == &table && (KVXSameName(c.Name, name) || KVXSameName(c.DisplayName, name)) &&
               c.SourceColumn >= 0 && c.SourceColumn < fields->Count();
    };
    // The keys were named after the operand's key columns, in their order: the key's own column
    // mostly answers at once. Else the keys name the columns mostly in column order: each search
    // starts after the last find.
    const std::vector<int32_t>& keys = &child == left_.get() ? leftKeys_ : rightKeys_;
    const int32_t count = child.ColumnCount();
    int32_t next = 0;
    for (size_t k = 0; k < child.orderNames_.size(); ++k) {
        const std::string& name = child.orderNames_[k];
        bool found = !ScanOperandColumns && k < keys.size() && keys[k] >= 0 && keys[k] < count &&
                     names(child.Column(keys[k]), name);
        for (int32_t n = 0; n < count && !found; ++n) {
            const int32_t i = (next + n) % count;
            found = names(child.Column(i), name);
            if (found) next = i + 1;
        }
        if (!found) return false;
    }
    ++UnorderedOperands;
    return true;
}

bool TKVXAOUnion::ListOperand(TKVXAO& child) {
    TOperandWalk& walk = WalkOf(child);
    walk = TOperandWalk();
    // Only where ApplyOrderBy would make an index on the operand's result table: a result of
    // another operator (a leaf lists its own rows there), with no index, walk, filter or
    // DISTINCT of its own.
    if (OrderOperandsByIndexes || OrderByIndexes || child.leaf_ || !child.materialized_ || !child.result_ ||
        child.distinct_)
        return false;
    TKVXPlanTable& table = *child.result_;
    if (table.WalksRecordIds() || table.HasIndex() || table.Cursor().CursorIsRestricted()) return false;
    // The keys under their table field names, as ApplyOrderBy names them to the table.
    TKVXStringList names;
    names.reserve(child.orderNames_.size());
    for (const std::string& n : child.orderNames_) {
        std::string field = n;
        for (int32_t i = 0; i < child.ColumnCount(); ++i) {
            const TKVXFieldLink& c = child.Column(i);
            if (c.SourceTable == &table && (KVXSameName(c.Name, n) || KVXSameName(c.DisplayName, n))) {
                field = table.Cursor().FieldDefs->Items(c.SourceColumn)->Name;
                break;
            }
        }
        names.push_back(std::move(field));
    }
    std::vector<KVXRecordId> ids;
    if (!ListByFirstKey(child, table, names, ids) && !child.ListRowsInOrder(table, names, ids)) return false;
    walk.Listed = true;
    walk.Ids = std::move(ids);
    ++ListedOperands;
    return true;
}

namespace {

// -1, 0 or 1: two key values as the list of every key's value orders them (see KVXCompareOrdered),
// two whole numbers of one type without the general comparison.
int32_t KeyOrder(const TKVXVariant& a, const TKVXVariant& b) {
    int64_t x, y;
    if (a.BaseType == b.BaseType && !a.IsNull() && !b.IsNull() && a.Buffer && b.Buffer && KVXWholeNumberOf(a, x) &&
        KVXWholeNumberOf(b, y))
        return x < y ? -1 : (y < x ? 1 : 0);
    return KVXCompareOrdered(a, b);
}

} // namespace

bool TKVXAOUnion::ListByFirstKey(TKVXAO& child, TKVXPlanTable& table, const TKVXStringList& names,
                                 std::vector<KVXRecordId>& ids) {
    ids.clear();
    // The keys as ListRowsInOrder takes them: each ascending and case-sensitive (as the union
    // sets them), each a field of the table whose whole value is ordered, and no index of them.
    TKVXCursor& cursor = table.Cursor();
    if (ListEveryKeyValue || !cursor.FieldDefs || names.empty() || child.orderDirections_.size() != names.size() ||
        child.orderCases_.size() != names.size())
        return false;
    for (size_t k = 0; k < names.size(); ++k)
        if (child.orderDirections_[k] == "DESC" || child.orderCases_[k] == "NO_CASE") return false;
    bool exact = false;
    if (table.IndexForOrder(names, child.orderDirections_, child.orderCases_, exact)) return false;
    std::vector<int32_t> fields;
    for (const std::string& name : names) {
        const int32_t field = cursor.FieldDefs->IndexOf(name);
        if (field < 0) return false;
        const KVXBaseType type = cursor.FieldDefs->Items(field)->BaseType;
        if (IsBlobBaseType(type) || type == btBytes || type == btVarBytes) return false;
        fields.push_back(field);
    }
    // The list of every key's value sorts the rows by the keys in turn, ties by record id. Sorted
    // by the first key and record id, the rows that tie on the first key lie together in record
    // id order: sorted again by the other keys and record id, they take the places that list
    // gives them. Where many rows tie, reading them again one by one would cost more than that
    // list.
    std::vector<KVXRecordId> walked;
    std::vector<TKVXVariant> first;
    const size_t expected = static_cast<size_t>(std::max<int64_t>(table.RecordCount(), 0));
    walked.reserve(expected);
    first.reserve(expected);
    // The rows by their places in the walk, in the order they take.
    std::vector<uint32_t> order;
    try {
        // Within the memory the list of every key's value may take.
        size_t memory = 0;
        for (table.First(); !table.Eof(); table.Next()) {
            walked.push_back(table.RecordId());
            TKVXVariant& value = first.emplace_back();
            table.GetValue(value, fields.front());
            memory += sizeof(KVXRecordId) + sizeof(TKVXVariant) + sizeof(uint32_t);
            if (!value.IsNull() && value.Size > TKVXVariant::kInlineSize) memory += static_cast<size_t>(value.Size);
            if (memory > TKVXAOJoin::ListMemoryLimit) return false;
        }
        if (walked.size() > UINT32_MAX) return false;
        const size_t count = walked.size();
        order.resize(count);
        for (uint32_t i = 0; i < count; ++i) order[i] = i;
        const auto byId = [&](uint32_t a, uint32_t b) { return CompareKVXRecordIds(walked[a], walked[b]) < 0; };
        // Whole numbers of one type (a counter, a number of a series): sorted as plain numbers.
        std::vector<int64_t> numbers;
        if (int64_t x; count > 0 && !first.front().IsNull() && KVXWholeNumberOf(first.front(), x)) {
            const KVXBaseType type = first.front().BaseType;
            numbers.reserve(count);
            for (size_t i = 0; i < count; ++i) {
                const TKVXVariant& v = first[i];
                if (v.BaseType != type || v.IsNull()) break;
                KVXWholeNumberOf(v, x);
                numbers.push_back(x);
            }
            if (numbers.size() != count) numbers.clear();
        }
        const auto firstOrder = [&](uint32_t a, uint32_t b) {
            if (!numbers.empty()) return numbers[a] < numbers[b] ? -1 : (numbers[b] < numbers[a] ? 1 : 0);
            return KeyOrder(first[a], first[b]);
        };
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            const int32_t c = firstOrder(a, b);
            return c != 0 ? c < 0 : byId(a, b);
        });
        // The runs of rows that tie on the first key.
        std::vector<std::pair<size_t, size_t>> ties;
        size_t tied = 0;
        for (size_t i = 0; i < count;) {
            size_t j = i + 1;
            while (j < count && firstOrder(order[i], order[j]) == 0) ++j;
            if (j - i > 1) {
                ties.emplace_back(i, j);
                tied += j - i;
            }
            i = j;
        }
        if (names.size() > 1 && tied > std::max<size_t>(16, count / 4)) return false;
        if (names.size() > 1 && !ties.empty()) {
            const size_t rest = names.size() - 1;
            std::vector<TKVXVariant> values;
            std::vector<uint32_t> place;
            std::vector<uint32_t> run;
            for (const auto& [from, to] : ties) {
                const size_t n = to - from;
                values.clear();
                values.resize(n * rest);
                for (size_t r = 0; r < n; ++r) {
                    table.GotoRecord(walked[order[from + r]]);
                    for (size_t k = 0; k < rest; ++k) table.GetValue(values[r * rest + k], fields[k + 1]);
                }
                place.resize(n);
                for (uint32_t r = 0; r < n; ++r) place[r] = r;
                // Record id order within the run already: a stable sort keeps it among full ties.
                std::stable_sort(place.begin(), place.end(), [&](uint32_t a, uint32_t b) {
                    for (size_t k = 0; k < rest; ++k) {
                        const int32_t c = KeyOrder(values[a * rest + k], values[b * rest + k]);
                        if (c != 0) return c < 0;
                    }
                    return false;
                });
                TiedRowsReadAgain += static_cast<int64_t>(n);
                run.clear();
                for (uint32_t r : place) run.push_back(order[from + r]);
                std::copy(run.begin(), run.end(), order.begin() + static_cast<ptrdiff_t>(from));
            }
            // Past the last row, as the walk over the rows left it.
            table.SetAtEnd();
        }
    } catch (const std::exception&) {
        // The list of every key's value meets the error again, or the index made instead.
        ids.clear();
        return false;
    }
    ids.reserve(order.size());
    for (uint32_t i : order) ids.push_back(walked[i]);
    ++ListedByFirstKey;
    return true;
}

void TKVXAOUnion::OperandFirst(TKVXAO& child) {
    TOperandWalk& walk = WalkOf(child);
    if (!walk.Listed || walk.Ids.empty()) {
        // (No row listed: the table has none, and its First says so as it did.)
        child.ResultFirst();
        return;
    }
    walk.At = 0;
    child.result_->GotoRecord(walk.Ids.front());
}

void TKVXAOUnion::OperandNext(TKVXAO& child) {
    TOperandWalk& walk = WalkOf(child);
    if (!walk.Listed || walk.Ids.empty()) {
        child.ResultNext();
        return;
    }
    if (walk.At >= walk.Ids.size()) return;
    if (++walk.At < walk.Ids.size()) child.result_->GotoRecord(walk.Ids[walk.At]);
    else child.result_->SetAtEnd();
}

bool TKVXAOUnion::OperandEof(TKVXAO& child) {
    const TOperandWalk& walk = WalkOf(child);
    if (!walk.Listed || walk.Ids.empty()) return child.ResultEof();
    return walk.At >= walk.Ids.size();
}

void TKVXAOUnion::FindKeyRoutes() {
    routesFound_ = true;
    leftRoutes_.assign(leftKeys_.size(), TKVXValueRoute());
    rightRoutes_.assign(rightKeys_.size(), TKVXValueRoute());
    for (size_t k = 0; k < leftKeys_.size() && k < rightKeys_.size(); ++k)
        if (!left_->FindValueRoute(leftKeys_[k], leftRoutes_[k]) ||
            !right_->FindValueRoute(rightKeys_[k], rightRoutes_[k])) {
            leftRoutes_.clear();
            rightRoutes_.clear();
            return;
        }
}

int32_t TKVXAOUnion::CompareRows() {
    TKVXVariant& l = leftKey_;
    TKVXVariant& r = rightKey_;
    // (Found at the first comparison: a merge with an operand of no row compares none.)
    if (!routesFound_) FindKeyRoutes();
    // Each value read where it lies in its row's record (as AoReadValue would give it), where
    // every key has its way there.
    const bool routed = !CompareKeysThroughCopies && leftRoutes_.size() == leftKeys_.size() &&
                        rightRoutes_.size() == rightKeys_.size() && !leftRoutes_.empty();
    for (size_t k = 0; k < leftKeys_.size(); ++k) {
        if (!routed || !ReadByRoute(leftRoutes_[k], l)) left_->AoReadValue(l, leftKeys_[k], true);
        if (!routed || !ReadByRoute(rightRoutes_[k], r)) right_->AoReadValue(r, rightKeys_[k], true);
        int32_t c;
        try {
            c = KVXCompareOrdered(l, r);
        } catch (const std::exception& e) {
            RaiseKVX(10335, "Cannot compare values for fields: %s, %s. Error: %s",
                     {left_->Column(leftKeys_[k]).Name, right_->Column(rightKeys_[k]).Name, std::string(e.what())});
        }
        if (c != 0) return c;
    }
    return 0;
}

void TKVXAOUnion::PointTo(bool left) {
    fromLeft_ = left;
    for (size_t k = 0; k < columns_.size(); ++k) {
        columns_[k].SourceOperator = left ? left_.get() : right_.get();
        columns_[k].SourceColumn = left ? leftAll_[k] : rightAll_[k];
    }
}

void TKVXAOUnion::Find() {
    TKVXAO* l = left_.get();
    TKVXAO* r = right_.get();
    if (operation_ == ksoUnion && !unionDistinct_) {
        if (fromLeft_ && OperandEof(*l)) {
            PointTo(false);
            OperandFirst(*r);
        }
        atEnd_ = !fromLeft_ && OperandEof(*r);
        return;
    }
    if (operation_ == ksoUnion) {
        if (OperandEof(*l) && OperandEof(*r)) {
            atEnd_ = true;
            return;
        }
        if (OperandEof(*l)) PointTo(false);
        else if (OperandEof(*r)) PointTo(true);
        else {
            const int32_t c = CompareRows();
            PointTo(c <= 0);
            skipRightEqual_ = c == 0;
        }
        return;
    }
    PointTo(true);
    while (!OperandEof(*l)) {
        if (operation_ == ksoIntersect) {
            if (OperandEof(*r)) break;
            const int32_t c = CompareRows();
            if (c == 0) return;
            if (c < 0) OperandNext(*l);
            else OperandNext(*r);
        } else {
            if (OperandEof(*r)) return;
            const int32_t c = CompareRows();
            if (c < 0) return;
            if (c > 0) OperandNext(*r);
            else OperandNext(*l);
        }
    }
    atEnd_ = true;
}

void TKVXAOUnion::First() {
    OperandFirst(*left_);
    OperandFirst(*right_);
    atEnd_ = false;
    skipRightEqual_ = false;
    PointTo(true);
    Find();
}

void TKVXAOUnion::Next() {
    if (atEnd_) return;
    if (operation_ == ksoUnion && unionDistinct_) {
        if (fromLeft_) {
            if (skipRightEqual_)
                while (!OperandEof(*right_) && CompareRows() == 0) OperandNext(*right_);
            OperandNext(*left_);
        } else {
            OperandNext(*right_);
        }
        skipRightEqual_ = false;
    } else if (fromLeft_) {
        OperandNext(*left_);
    } else {
        OperandNext(*right_);
    }
    Find();
}

// ---- projection ------------------------------------------------------------------------------------

TKVXAOTableExpr::TKVXAOTableExpr(TKVXPlanContext* context, std::unique_ptr<TKVXAO> child)
    : TKVXAO(context, std::move(child), nullptr, "", "") {
    materialized_ = false;
    const bool selected = left_->SelectListApplied() && !left_->SelectedColumns().empty();
    // The child's list read where it lies (a conditional of a list and a new one copies both).
    if (selected && !ResultWorkAsBefore) LinkChildColumns(left_.get(), left_->SelectedColumns(), selected);
    else LinkChildColumns(left_.get(), selected ? left_->SelectedColumns() : AllColumns(left_.get()), selected);
    for (auto& c : columns_) c.Computed = false;
}

// ---- GROUP BY --------------------------------------------------------------------------------------

TKVXAOGroupBy::TKVXAOGroupBy(TKVXPlanContext* context, std::unique_ptr<TKVXAO> child, int32_t lastItem,
                             const TKVXFields* items, const TKVXFields* groupList)
    : TKVXAO(context, std::move(child), nullptr, "", "") {
    grouping_ = true;
    materialized_ = false;
    noGroupList_ = !groupList || groupList->empty();
    LinkChildColumns(left_.get(), AllColumns(left_.get()), !left_->IsLeaf());
    std::string order;
    if (groupList) {
        for (size_t i = 0; i < groupList->size(); ++i) {
            const TKVXSelectListItem& g = (*groupList)[i];
            std::vector<int32_t> found;
            int32_t n = FindColumnsEx(g.FieldName, g.Qualifier, false, &found, true);
            if (n == 0 && items) {
                const int32_t last = lastItem < 0 ? static_cast<int32_t>(items->size()) - 1 : lastItem;
                for (int32_t k = 0; k <= last && k < static_cast<int32_t>(items->size()); ++k) {
                    const TKVXSelectListItem& item = (*items)[static_cast<size_t>(k)];
                    if (!KVXSameName(item.Alias, g.FieldName)) continue;
                    if (item.IsExpression && item.Expression && item.Expression->ExpressionHasAggregates()) break;
                    if (!item.IsExpression) n = FindColumnsEx(item.FieldName, item.Qualifier, false, &found, true);
                    break;
                }
            }
            if (n == 0 || found.empty())
                RaiseKVX(20245,
                         "Invalid field for GROUP BY. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d",
                         {g.Qualifier, g.FieldName, static_cast<int32_t>(i), 0});
            for (int32_t f : found)
                if (std::find(groupColumns_.begin(), groupColumns_.end(), f) == groupColumns_.end())
                    groupColumns_.push_back(f);
            const TKVXFieldLink& c = Column(groupColumns_.back());
            order += (order.empty() ? "" : ";") + ShownName(left_.get(), c.SourceColumn);
        }
    }
    groupOrder_ = order;
    if (!order.empty()) left_->SetOrderBy(order, "", "");
}

TKVXAOGroupBy::~TKVXAOGroupBy() {
    // The aggregates may outlive the plan (the statement keeps its select list).
    UseStates(kOwnStates);
}

void TKVXAOGroupBy::SetSelectList(TKVXFields& items, int32_t lastItem, bool distinct) {
    TKVXAO::SetSelectList(items, lastItem, distinct);
    const int32_t last = lastItem < 0 ? static_cast<int32_t>(items.size()) - 1 : lastItem;
    for (int32_t k = 0; k <= last && k < static_cast<int32_t>(items.size()); ++k) {
        const TKVXSelectListItem& item = items[static_cast<size_t>(k)];
        if (item.IsExpression || item.Star) continue;
        std::vector<int32_t> found;
        if (FindColumnsEx(item.FieldName, item.Qualifier, true, &found, false) == 0 || found.empty())
            RaiseKVX(10341, "Cannot find field %s in table %s", {item.FieldName, item.Qualifier});
        const int32_t f = found.front();
        if (noGroupList_ || std::find(groupColumns_.begin(), groupColumns_.end(), f) == groupColumns_.end())
            RaiseKVX(10342,
                     "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', FieldNo = %d, "
                     "Found field name = '%s'",
                     {item.Qualifier, item.FieldName, f, Column(f).Name});
    }
}

void TKVXAOGroupBy::StartGroup() {
    if (filter_) filter_->AggregateStart();
    for (auto& c : columns_)
        if (c.Aggregate && c.Computed && c.Expression) c.Expression->AggregateStart();
}

void TKVXAOGroupBy::Accumulate() {
    if (filter_) filter_->AggregateAccumulate();
    for (auto& c : columns_)
        if (c.Aggregate && c.Computed && c.Expression) c.Expression->AggregateAccumulate();
}

bool TKVXAOGroupBy::SameGroup(const std::vector<TKVXVariant>& key) {
    TKVXVariant v;
    for (size_t k = 0; k < groupColumns_.size(); ++k) {
        left_->AoReadValue(v, Column(groupColumns_[k]).SourceColumn, true);
        int32_t c;
        try {
            c = KVXCompareOrdered(v, key[k]);
        } catch (const std::exception& e) {
            RaiseKVX(10340, "Cannot compare values for fields: %s, %s. Error: %s",
                     {Column(groupColumns_[k]).Name, Column(groupColumns_[k]).Name, std::string(e.what())});
        }
        if (c != 0) return false;
    }
    return true;
}

void TKVXAOGroupBy::First() {
    if (hashing_ && streamed_) {
        position_ = 0;
        atEnd_ = order_.empty();
        if (!atEnd_) ShowHashGroup(0);
        return;
    }
    if (hashing_) {
        if (BuildHashGroups()) {
            position_ = 0;
            atEnd_ = order_.empty();
            if (atEnd_) DropHashGroups();
            else ShowHashGroup(0);
            return;
        }
        GiveWayToSorting();
    }
    left_->ResultFirst();
    firstStep_ = true;
    nextIsEnd_ = false;
    atEnd_ = !noGroupList_ && left_->ResultEof();
    Next();
}

void TKVXAOGroupBy::Next() {
    if (atEnd_) return;
    if (hashing_) {
        if (++position_ < order_.size()) {
            ShowHashGroup(position_);
        } else {
            atEnd_ = true;
            if (!streamed_) DropHashGroups();
        }
        return;
    }
    if (noGroupList_) {
        if (!firstStep_) {
            atEnd_ = true;
            return;
        }
        firstStep_ = false;
        StartGroup();
        for (; !left_->ResultEof(); left_->ResultNext()) Accumulate();
        left_->ResultFirst();
        return;
    }
    TKVXPlanTable& child = *left_->ResultTable();
    if (!firstStep_) {
        if (nextIsEnd_) {
            atEnd_ = true;
            return;
        }
        child.GotoRecord(nextId_);
    }
    firstStep_ = false;
    if (left_->ResultEof()) {
        atEnd_ = true;
        return;
    }
    std::vector<TKVXVariant> key(groupColumns_.size());
    for (size_t k = 0; k < groupColumns_.size(); ++k)
        left_->AoReadValue(key[k], Column(groupColumns_[k]).SourceColumn, true);
    StartGroup();
    KVXRecordId last;
    do {
        Accumulate();
        last = child.RecordId();
        left_->ResultNext();
    } while (!left_->ResultEof() && SameGroup(key));
    nextIsEnd_ = left_->ResultEof();
    if (!nextIsEnd_) nextId_ = child.RecordId();
    // The output row is the group's last row.
    child.GotoRecord(last);
}

// ---- GROUP BY by hashing -------------------------------------------------------------------------------
//
// The sorted walk costs a temporary index over every row of the child; hashing reads the rows
// once, in the order the child gives them, and sorts only the groups. It must give what the sorted
// walk gives: the index orders rows by key and then by record id, so each group's rows reach the
// aggregates in record order (floating sums and the first of equal MIN or MAX values depend on
// it) and the group's last row is its highest record id. Hashing therefore runs only while the
// child's rows come in ascending record order (a table or result table read without an index),
// and gives way to the sorted walk at the first row that does not. Key values with different
// bytes may still be equal (texts equal in the collation, 0 and -0): bytes find a group fast,
// and a new byte key is looked up among the groups by the comparison the sorted walk uses.

namespace {

void CollectAggregates(TKVXExprNode* node, std::vector<TKVXExprNodeAggregated*>& found) {
    if (!node) return;
    if (auto* aggregate = dynamic_cast<TKVXExprNodeAggregated*>(node)) {
        if (std::find(found.begin(), found.end(), aggregate) == found.end()) found.push_back(aggregate);
        return;
    }
    for (auto& child : node->Children) CollectAggregates(child.get(), found);
}

// Group columns whose values hash and compare as plain values: texts, numbers, logical, dates.
bool HashableFieldType(KVXFieldType t) { return t >= kftChar && t <= kftTimeStamp; }

void AppendKeyBytes(std::string& bytes, const TKVXVariant& v) {
    if (v.IsNull()) {
        bytes += '\0';
        return;
    }
    bytes += '\1';
    bytes += static_cast<char>(v.BaseType);
    const int32_t size = v.Size;
    bytes.append(reinterpret_cast<const char*>(&size), sizeof size);
    bytes.append(reinterpret_cast<const char*>(v.Buffer), static_cast<size_t>(size));
}

} // namespace

bool TKVXAOGroupBy::CanHash() {
    if (KeepSortedGrouping || noGroupList_ || !left_ || left_->prepared_) return false;
    // A row limit below would keep the first rows in the group order; a table's own DISTINCT
    // keeps its rows through an index that the group order extends.
    if (left_->rowLimit_ >= 0 || left_->firstRow_ >= 0 || (left_->leaf_ && left_->distinct_)) return false;
    // The child's order must still be the one this grouping gave it.
    const TKVXStringList order = KVXSplitNames(groupOrder_);
    if (left_->orderNames_ != order) return false;
    for (const std::string& d : left_->orderDirections_)
        if (d != "ASC") return false;
    for (const std::string& c : left_->orderCases_)
        if (c != "CASE") return false;
    for (int32_t g : groupColumns_)
        if (!HashableFieldType(Column(g).FieldType)) return false;
    aggregates_.clear();
    heldExpressions_.clear();
    if (filter_) CollectAggregates(filter_->Root.get(), aggregates_);
    for (auto& c : columns_)
        if (c.Aggregate && c.Computed && c.Expression) {
            CollectAggregates(c.Expression->Root.get(), aggregates_);
            heldExpressions_.push_back(c.Expression);
        }
    // A DISTINCT aggregate keeps the values it took per group in itself.
    for (TKVXExprNodeAggregated* a : aggregates_)
        if (a->Distinct) {
            aggregates_.clear();
            heldExpressions_.clear();
            return false;
        }
    return true;
}

void TKVXAOGroupBy::Prepare(bool topLevel, TKVXAO* outerOperator, TKVXCursor* outerCursor) {
    if (!prepared_ && CanHash()) {
        hashing_ = true;
        // The child is read as it comes; the sorted walk orders it only if hashing gives way.
        left_->orderNames_.clear();
        left_->orderDirections_.clear();
        left_->orderCases_.clear();
        // An input that materialises (not a table, not a limited or DISTINCT one, not an INTO
        // target) may be read as it comes; not under a row limit of the grouping's own, which
        // orders the input's result table by its ORDER BY.
        if (!WriteGroupInputWhole && rowLimit_ < 0 && firstRow_ < 0 && !left_->leaf_ && !left_->materialized_ &&
            !left_->prepared_ && !left_->distinct_ && left_->targetTable_.empty() && !left_->KeepChildForRerun)
            left_->streamedInto_ = this;
    }
    TKVXAO::Prepare(topLevel, outerOperator, outerCursor);
    if (left_) left_->streamedInto_ = nullptr;
}

void TKVXAOGroupBy::UseStates(size_t g) {
    const size_t n = aggregates_.size();
    for (size_t a = 0; a < n; ++a) aggregates_[a]->UseState(g == kOwnStates ? nullptr : &states_[g * n + a]);
}

void TKVXAOGroupBy::DropHashGroups() {
    UseStates(kOwnStates);
    groups_.clear();
    groups_.shrink_to_fit();
    states_.clear();
    order_.clear();
}

bool TKVXAOGroupBy::BuildHashGroups() {
    TKVXPlanTable* table = left_->ResultTable();
    if (!table) {
        DropHashGroups();
        return false;
    }
    return HashRows(table);
}

const TKVXVariant& TKVXAOGroupBy::AoGetValue(int32_t position) {
    if (readingRows_ && position >= 0 && static_cast<size_t>(position) < argumentRoutes_.size() &&
        argumentRoutes_[static_cast<size_t>(position)].Table) {
        TKVXFieldLink& c = Column(position);
        if (ReadByRoute(argumentRoutes_[static_cast<size_t>(position)], c.Value)) return c.Value;
    }
    return TKVXAO::AoGetValue(position);
}

namespace {

void CollectArgumentColumns(const TKVXExprNode* node, const TKVXAO* grouping, std::vector<int32_t>& found) {
    if (!node) return;
    if (node->IsField()) {
        const auto* field = static_cast<const TKVXExprNodeField*>(node);
        if (field->Source == grouping && !field->Cursor && !field->RecordBuffer && field->FieldNo >= 0) found.push_back(field->FieldNo);
        return;
    }
    for (const auto& c : node->Children) CollectArgumentColumns(c.get(), grouping, found);
}

} // namespace

bool TKVXAOGroupBy::HashRows(TKVXPlanTable* table) {
    DropHashGroups();
    const bool streaming = table == nullptr;
    TKVXAO& child = *left_;
    // The columns the aggregates read, by their routes while the rows are read.
    argumentRoutes_.assign(static_cast<size_t>(ColumnCount()), TKVXValueRoute());
    {
        std::vector<int32_t> columns;
        for (TKVXExprNodeAggregated* a : aggregates_) CollectArgumentColumns(a, this, columns);
        for (int32_t column : columns)
            if (column < ColumnCount() && !argumentRoutes_[static_cast<size_t>(column)].Table &&
                !FindValueRoute(column, argumentRoutes_[static_cast<size_t>(column)]))
                argumentRoutes_[static_cast<size_t>(column)] = TKVXValueRoute();
    }
    struct TReading {
        bool& on;
        explicit TReading(bool& flag) : on(flag) { on = true; }
        ~TReading() { on = false; }
    } reading(readingRows_);
    const size_t aggregates = aggregates_.size();
    auto compareKeys = [](const std::vector<TKVXVariant>& a, const std::vector<TKVXVariant>& b) {
        for (size_t k = 0; k < a.size(); ++k)
            if (const int32_t c = KVXCompareOrdered(a[k], b[k])) return c;
        return 0;
    };
    auto less = [&](uint32_t a, uint32_t b) { return compareKeys(groups_[a].Key, groups_[b].Key) < 0; };
    std::set<uint32_t, decltype(less)> ordered(less);
    std::unordered_map<std::string, uint32_t> byBytes;
    std::vector<TKVXVariant> key(groupColumns_.size());
    // The group columns' routes in the child (none where one has no route).
    std::vector<TKVXValueRoute> routes(groupColumns_.size());
    for (size_t k = 0; k < routes.size(); ++k)
        if (!left_->FindValueRoute(Column(groupColumns_[k]).SourceColumn, routes[k])) {
            routes.clear();
            break;
        }
    // The previous row's key and group: rows of one group often come together.
    std::string bytes, previousBytes;
    uint32_t previousGroup = 0;
    const std::string* previousFound = nullptr;
    bool hasPrevious = false;
    const size_t groupBytes = sizeof(THashGroup) + key.size() * sizeof(TKVXVariant) +
                              aggregates * sizeof(TKVXAggregateState) + 64;
    size_t memory = 0;
    // The group whose states the aggregates are pointed at (none yet).
    size_t statesOf = kOwnStates;
    bool first = true;
    KVXRecordId previous;
    try {
        if (streaming) child.First();
        else child.ResultFirst();
        for (; streaming ? !child.Eof() : !child.ResultEof(); streaming ? child.Next() : child.ResultNext()) {
            KVXRecordId id;
            if (streaming) {
                // The rows writing the input whole would have skipped.
                if (child.filter_ && !child.filter_->EvaluateBoolean()) continue;
            } else {
                id = table->RecordId();
                if (!first && CompareKVXRecordIds(previous, id) >= 0) {
                    DropHashGroups();
                    return false;
                }
                first = false;
                previous = id;
            }
            bytes.clear();
            for (size_t k = 0; k < key.size(); ++k) {
                if (routes.empty() || !ReadByRoute(routes[k], key[k]))
                    left_->AoReadValue(key[k], Column(groupColumns_[k]).SourceColumn, true);
                AppendKeyBytes(bytes, key[k]);
            }
            uint32_t g;
            // Read as they come, a group keeps its last row's key (the row it shows): the key
            // bytes found, where they are not the ones the group holds.
            const std::string* found = nullptr;
            if (hasPrevious && bytes == previousBytes) {
                g = previousGroup;
                found = previousFound;
            } else if (auto known = byBytes.find(bytes); known != byBytes.end()) {
                g = known->second;
                found = &known->first;
            } else {
                groups_.push_back(THashGroup{key, id});
                g = static_cast<uint32_t>(groups_.size() - 1);
                auto [at, inserted] = ordered.insert(g);
                if (inserted) {
                    states_.resize(states_.size() + aggregates);
                    memory += groupBytes;
                    for (const TKVXVariant& v : key)
                        if (v.Size > TKVXVariant::kInlineSize) memory += static_cast<size_t>(v.Size);
                    UseStates(g);
                    statesOf = g;
                    StartGroup();
                } else {
                    groups_.pop_back();
                    g = *at;
                }
                found = &byBytes.emplace(bytes, g).first->first;
                memory += bytes.size() + 64;
                if (memory > HashMemoryLimit) {
                    DropHashGroups();
                    return false;
                }
            }
            if (!hasPrevious || g != previousGroup) {
                previousBytes = bytes;
                previousFound = found;
                previousGroup = g;
                hasPrevious = true;
            }
            if (statesOf != g) {
                UseStates(g);
                statesOf = g;
            }
            Accumulate();
            if (!streaming) {
                groups_[g].Last = id;
            } else if (found && groups_[g].LastBytes != found) {
                // Keys of equal value in other bytes (0 and -0, ...): the last row's shows.
                if (groups_[g].LastBytes) groups_[g].Key = key;
                groups_[g].LastBytes = found;
            }
        }
    } catch (const std::exception&) {
        // The sorted walk meets the row in its own order and raises what it raises.
        DropHashGroups();
        return false;
    }
    order_.assign(ordered.begin(), ordered.end());
    ++HashedCount;
    return true;
}

void TKVXAOGroupBy::GiveWayToSorting() {
    hashing_ = false;
    ++GaveWayCount;
    DropHashGroups();
    // What preparing the child does with the order it was given (see TKVXAO::Prepare). A
    // filtered table forgets the records its filter passed in the walk just made: they are kept
    // in record order, which would otherwise stand in for the new index's order.
    if (left_->leaf_ && left_->result_) left_->result_->Cursor().ResetRecordBitmap();
    left_->SetOrderBy(groupOrder_, "", "");
    if (TKVXPlanTable* table = left_->ResultTable())
        if (!table->HasIndex() || left_->leaf_) left_->ApplyOrderBy(*table);
    left_->orderNames_.clear();
    left_->orderDirections_.clear();
    left_->orderCases_.clear();
}

void TKVXAOGroupBy::ShowHashGroup(size_t k) {
    const uint32_t g = order_[k];
    left_->ResultTable()->GotoRecord(groups_[g].Last);
    UseStates(g);
}

// ---- GROUP BY over its input as it comes -------------------------------------------------------------
//
// An input that materialises (a join, a set operation, a derived table) would be written whole
// into its result table and read back once by the hashing above. The hashing reads its rows as
// they come instead: the order is the one they would be written in, which is record order in
// that table, so each group's rows reach the aggregates in the same order. What the grouping
// shows of a group's last row must then be what that row would have held, so the input's
// result table receives one row per group holding the group's key from its last row, and the
// grouping reads nothing else of it: every column it reads (group columns, the aggregates'
// arguments) comes unchanged from a stored field of the result field's very type and size,
// and outside the aggregates it reads only the group columns. Where a row raises or the groups
// outgrow their memory, the input is written whole after all and the grouping goes on as it
// would have, meeting the same rows in the same order.

bool TKVXAOGroupBy::IsGroupColumn(int32_t column) const {
    const TKVXFieldLink& c = columns_[static_cast<size_t>(column)];
    if (c.Computed || c.SourceOperator != left_.get()) return false;
    for (int32_t g : groupColumns_)
        if (columns_[static_cast<size_t>(g)].SourceColumn == c.SourceColumn) return true;
    return false;
}

bool TKVXAOGroupBy::ColumnAsWritten(TKVXAO& child, int32_t column) {
    if (column < 0 || column >= ColumnCount()) return false;
    const TKVXFieldLink& c = Column(column);
    if (c.Computed || c.SourceOperator != &child || c.SourceColumn < 0 || c.SourceColumn >= child.ColumnCount())
        return false;
    const TKVXFieldLink& source = child.Column(c.SourceColumn);
    const TKVXFieldDefs* fields = child.result_ ? child.result_->Cursor().FieldDefs.get() : nullptr;
    if (!fields || source.Hidden || source.ResultField < 0 || source.ResultField >= fields->Count()) return false;
    const TKVXFieldDef& target = *fields->Items(source.ResultField);
    TKVXValueRoute route;
    return child.WalkToSourceField(c.SourceColumn, route) && route.Def && !IsBlobBaseType(target.BaseType) &&
           route.Def->BaseType == target.BaseType && route.Def->MemDataSize == target.MemDataSize &&
           route.Def->FieldType == target.FieldType;
}

bool TKVXAOGroupBy::ReadsAsWritten(TKVXAO& child, const TKVXExprNode* node, bool aggregated) {
    if (!node) return true;
    // A sub-select may name columns while the rows are read, or read them again.
    if (node->IsSubquery()) return false;
    if (node->IsField()) {
        const auto* field = static_cast<const TKVXExprNodeField*>(node);
        if (field->Cursor || field->RecordBuffer || field->Source != this || !ColumnAsWritten(child, field->FieldNo))
            return false;
        // Outside an aggregate the value is the shown row's.
        return aggregated || IsGroupColumn(field->FieldNo);
    }
    if (dynamic_cast<const TKVXExprNodeAggregated*>(node)) aggregated = true;
    for (const auto& c : node->Children)
        if (!ReadsAsWritten(child, c.get(), aggregated)) return false;
    return true;
}

bool TKVXAOGroupBy::ReadsAsWritten(TKVXAO& child) {
    // An INTO target keeps every visible column of the grouping's rows.
    if (!targetTable_.empty()) return false;
    for (int32_t g : groupColumns_)
        if (!ColumnAsWritten(child, g)) return false;
    // A visible column not grouped (the argument of an aggregate) lands in the result table
    // from the shown row, where nothing reads it but an ORDER BY naming it: every name the
    // ORDER BY gives must be one of a computed or a group column, and of no other.
    for (const std::string& n : orderNames_) {
        bool allowed = false;
        for (int32_t i = 0; i < ColumnCount(); ++i) {
            const TKVXFieldLink& c = Column(i);
            if (!KVXSameName(c.Name, n) && !KVXSameName(c.DisplayName, n)) continue;
            if (!c.Computed && !IsGroupColumn(i)) return false;
            allowed = true;
        }
        if (!allowed) return false;
    }
    for (int32_t i = 0; i < ColumnCount(); ++i) {
        const TKVXFieldLink& c = Column(i);
        if (c.Computed && (!c.Expression || !ReadsAsWritten(child, c.Expression->Root.get(), false))) return false;
    }
    for (int32_t s : selected_)
        if (!Column(s).Computed && !IsGroupColumn(s)) return false;
    for (int32_t d : distinctColumns_)
        if (!Column(d).Computed && !IsGroupColumn(d)) return false;
    return !filter_ || ReadsAsWritten(child, filter_->Root.get(), false);
}

bool TKVXAOGroupBy::StreamChildRows(TKVXAO& child) {
    if (WriteGroupInputWhole || &child != left_.get() || !hashing_ || streamed_ || !child.result_ ||
        child.rowLimit_ >= 0 || child.firstRow_ >= 0 || child.distinct_ || !ReadsAsWritten(child)) {
        return false;
    }
    TKVXPlanTable& out = *child.result_;
    std::vector<int32_t> fields;
    for (int32_t g : groupColumns_) fields.push_back(child.Column(Column(g).SourceColumn).ResultField);
    if (!HashRows(nullptr)) return false;
    // Each group's row: its key, the rest null (never read).
    for (THashGroup& group : groups_) {
        out.BeginAppend();
        for (size_t k = 0; k < fields.size(); ++k) out.SetValue(group.Key[k], fields[k]);
        if (PostResultRows || !out.AppendGathered()) out.Post(false);
    }
    size_t g = 0;
    for (out.First(); !out.Eof() && g < groups_.size(); out.Next()) groups_[g++].Last = out.RecordId();
    if (g != groups_.size() || !out.Eof())
        RaiseKVX(kKVXErrResultRowRefused, "Cannot write a row into table %s (result %d)",
                 {out.Cursor().TableName, static_cast<int32_t>(g)});
    streamed_ = true;
    ++StreamedCount;
    return true;
}

// ---- TOP ---------------------------------------------------------------------------------------------

TKVXAOSQLTopRowCount::TKVXAOSQLTopRowCount(TKVXPlanContext* context, std::unique_ptr<TKVXAO> child)
    : TKVXAO(context, std::move(child), nullptr, "", "") {
    materialized_ = false;
    LinkChildColumns(left_.get(), AllColumns(left_.get()), !left_->IsLeaf());
}
