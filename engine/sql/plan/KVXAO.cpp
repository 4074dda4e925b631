// The query-plan operator base: columns and their resolution, select list, DISTINCT, ORDER BY,
// TOP, filters, materialisation into a result table, and the read locks of the source tables.
#include "engine/sql/plan/KVXAO.h"

#include "engine/sql/expr/KVXExpression.h"
#include "engine/sql/plan/KVXAOSet.h"
#include "engine/sql/plan/KVXAOTable.h"
#include "engine/sql/plan/KVXDistinctKeys.h"
#include "engine/sql/plan/KVXFieldValue.h"
#include "engine/sql/plan/KVXJoinColumns.h"
#include "engine/sql/plan/KVXKeptColumns.h"
#include "engine/sql/plan/KVXKeptFill.h"
#include "engine/sql/plan/KVXManyColumnShape.h"
#include "engine/sql/plan/KVXShownFields.h"
#include "engine/storage/tabledata/KVXUniqueMatchStep.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXTypes.h"
#include "engine/storage/dbdata/KVXLockGrantRound.h"
#include "engine/storage/tables/KVXBaseEngineFields.h"
#include "platform/fw/SameBytes.h"
#include "platform/fw/SysUtils.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

namespace {

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

bool InList(const TKVXStringList& list, const std::string& name) {
    for (const auto& s : list)
        if (KVXSameName(s, name)) return true;
    return false;
}

// A byte upper-cased as std::toupper does it, through the table std::toupper itself reads,
// fetched once for a whole name: names are compared by the thousand while a plan is made.
class TKVXUpperCase {
public:
    int32_t operator()(char c) const {
        const auto ch = static_cast<unsigned char>(c);
#if defined(__GLIBC__)
        return table_[ch];
#else
        return std::toupper(ch);
#endif
    }

private:
#if defined(__GLIBC__)
    const int32_t* table_ = *__ctype_toupper_loc();
#endif
};

// The stamps of noted result shapes (see TKVXPlanContext::RenewResultTable): never given twice.
std::atomic<uint64_t> lastShapeStamp{0};

} // namespace

namespace {

// A vector lent for the length of one call, emptied, with the room earlier calls gave it: column
// resolution and result set-up run at every statement and would otherwise allocate their short
// lists anew each time. Calls nest (a child's resolution inside its parent's, a sub-select's plan
// inside a filter), so each nesting depth of a thread has a vector of its own.
template <class T>
class TKVXLentVector {
public:
    TKVXLentVector() {
        if (TKVXAO::ResultWorkAsBefore) {
            own_ = std::make_unique<std::vector<T>>();
            vector_ = own_.get();
            return;
        }
        if (depth_ == pool_.size()) pool_.push_back(std::make_unique<std::vector<T>>());
        vector_ = pool_[depth_++].get();
        vector_->clear();
    }
    ~TKVXLentVector() {
        if (own_) return;
        // A vector grown past the usual stays no larger than a short list needs.
        if (vector_->capacity() > kKeptCapacity) std::vector<T>().swap(*vector_);
        else vector_->clear();
        --depth_;
    }
    TKVXLentVector(const TKVXLentVector&) = delete;
    TKVXLentVector& operator=(const TKVXLentVector&) = delete;
    std::vector<T>& operator*() { return *vector_; }
    std::vector<T>* operator->() { return vector_; }
    std::vector<T>* get() { return vector_; }

private:
    static constexpr size_t kKeptCapacity = 256;
    static inline thread_local std::vector<std::unique_ptr<std::vector<T>>> pool_;
    static inline thread_local size_t depth_ = 0;
    std::vector<T>* vector_ = nullptr;
    std::unique_ptr<std::vector<T>> own_;
};

} // namespace

TKVXStringList KVXSplitNames(const std::string& text) {
    TKVXStringList list;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string piece = Trim(text.substr(start, end - start));
        if (!piece.empty()) list.push_back(piece);
        start = end + 1;
    }
    return list;
}

bool KVXSameName(std::string_view a, std::string_view b) {
    // The names upper-cased are equal (compared in place: plans compare names by the thousand).
    // Equal bytes are equal upper-cased: only differing ones are looked up.
    if (a.size() != b.size()) return false;
    size_t i = 0;
    while (i < a.size() && a[i] == b[i]) ++i;
    if (i == a.size()) return true;
    const TKVXUpperCase upper;
    for (; i < a.size(); ++i)
        if (a[i] != b[i] && upper(a[i]) != upper(b[i])) return false;
    return true;
}

namespace {

// What a column's name must have to be the same name as one looked for (as KVXSameName
// compares): its length, and its first byte upper-cased alike. Most names fail on one of the two
// without a call.
class TKVXNameProbe {
public:
    explicit TKVXNameProbe(std::string_view name) : name_(name) {
        if (!name.empty()) first_ = upper_(name.front());
    }
    bool Same(const std::string& other) const {
        if (other.size() != name_.size()) return false;
        if (!name_.empty() && upper_(other.front()) != first_) return false;
        return KVXSameName(other, name_);
    }

private:
    std::string_view name_;
    TKVXUpperCase upper_;
    int32_t first_ = 0;
};

} // namespace

// ---- creation and destruction ------------------------------------------------------------------

TKVXAO::TKVXAO(TKVXPlanContext* context, std::unique_ptr<TKVXAO> left, std::unique_ptr<TKVXAO> right,
               std::string alias, std::string tableName)
    : context_(context), tableName_(std::move(tableName)), alias_(std::move(alias)), left_(std::move(left)),
      right_(std::move(right)) {
    NoTemporaryFiles = (left_ && left_->NoTemporaryFiles) || (right_ && right_->NoTemporaryFiles);
}

TKVXAO::TKVXAO() = default;

TKVXAO::~TKVXAO() {
    if (readLockHeld_ && result_ && result_->IsOpen()) {
        try {
            result_->Cursor().UnlockTable(1, true);
        } catch (...) {
        }
    }
    // Children and expressions go before the result table they may read.
    keptLeft_.reset();
    left_.reset();
    right_.reset();
    filter_.reset();
    for (auto& c : columns_) c.Expression.reset();
    if (result_ && result_->GiveBack && context_) context_->GiveResultTable(std::move(result_));
    result_.reset();
    if (rerunResult_ && context_) context_->GiveResultTable(std::move(rerunResult_));
    rerunResult_.reset();
}

// ---- columns -------------------------------------------------------------------------------------

void TKVXAO::CheckColumn(int32_t column, int32_t code) const {
    if (column < 0 || column >= ColumnCount())
        RaiseKVX(code, "Invalid field number - FieldNo = %d, FieldCount = %d", {column, ColumnCount()});
}

KVXFieldType TKVXAO::AoColumnType(int32_t position) {
    CheckColumn(position, 10376);
    return Column(position).FieldType;
}

int32_t TKVXAO::AoColumnSize(int32_t position) {
    CheckColumn(position, 10377);
    return Column(position).Size;
}

int32_t TKVXAO::AoColumnPrecision(int32_t position) {
    CheckColumn(position, 10378);
    return Column(position).Precision;
}

const TKVXVariant& TKVXAO::AoGetValue(int32_t position) {
    CheckColumn(position, 10307);
    TKVXFieldLink& c = Column(position);
    AoReadValue(c.Value, position, true);
    return c.Value;
}

void TKVXAO::AoReadValue(TKVXVariant& value, int32_t column, bool allowHidden) {
    CheckColumn(column, 10307);
    value.SetNull();
    TKVXFieldLink& c = Column(column);
    if (c.Computed && c.Expression) {
        const TKVXVariant* v = c.Expression->ExpressionEvaluate(true);
        if (v) value.Assign(*v, true);
        return;
    }
    if (!c.SourceTable && !c.SourceOperator)
        RaiseKVX(10309, "Invalid field link: table name = %s, FieldNo = %d", {tableName_, column});
    if (c.Hidden && !allowHidden)
        RaiseKVX(10310,
                 "Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d",
                 {tableName_, c.Name, c.DisplayName, column});
    if (c.SourceOperator) {
        if ((leftNull_ && c.SourceOperator == left_.get()) || (rightNull_ && c.SourceOperator == right_.get())) return;
        c.SourceOperator->AoReadValue(value, c.SourceColumn, true);
        return;
    }
    if (c.SourceTable->Eof() && c.SourceTable->Empty()) return;
    c.SourceTable->GetValue(value, c.SourceColumn);
}

bool TKVXAO::AoCopyValue(int32_t column, uint8_t* record, int32_t fieldNo, const TKVXFieldDef& target) {
    // Only fields whose bytes a variant carries unchanged: not the BLOB family (streams), not
    // the byte strings (laid out again on assignment), not a text too short to hold a character.
    if (IsBlobBaseType(target.BaseType) || target.BaseType == btBytes || target.BaseType == btVarBytes ||
        (IsStringBaseType(target.BaseType) && target.MemDataSize <= 1))
        return false;
    TKVXPlanTable* table = nullptr;
    int32_t field = 0;
    const TValueAt at = AoValueAt(column, table, field);
    if (at == TValueAt::Unknown) return false;
    if (at == TValueAt::Null) {
        RecordSetFieldNull(record, fieldNo, true);
        return true;
    }
    const TKVXCursor& cursor = table->Cursor();
    if (!cursor.FieldDefs || !cursor.CurrentRecord || field < 0 || field >= cursor.FieldDefs->Count()) return false;
    const TKVXFieldDef& source = *cursor.FieldDefs->Items(field);
    if (source.BaseType != target.BaseType || source.MemDataSize != target.MemDataSize) return false;
    if (RecordFieldIsNull(cursor.CurrentRecord, field)) {
        RecordSetFieldNull(record, fieldNo, true);
        return true;
    }
    RecordSetFieldNull(record, fieldNo, false);
    std::memcpy(record + target.MemOffset, cursor.CurrentRecord + source.MemOffset, static_cast<size_t>(target.MemDataSize));
    return true;
}

bool TKVXAO::AoTextInPlace(int32_t column, std::string_view& text) {
    // The bytes KVXReadFieldValue would make the value of, found by the walk AoReadValue makes.
    if (KVXReadFieldsThroughCursor) return false;
    TKVXPlanTable* table = nullptr;
    int32_t field = 0;
    if (AoValueAt(column, table, field) != TValueAt::Stored) return false;
    const TKVXCursor& cursor = table->Cursor();
    const uint8_t* record = cursor.CurrentRecord;
    if (!cursor.FieldDefs || !record || field < 0 || field >= cursor.FieldDefs->Count()) return false;
    const TKVXFieldDef* def = cursor.FieldDefs->Items(field);
    if (!def || def->BaseType != btString || RecordFieldIsNull(record, field)) return false;
    const char* bytes = reinterpret_cast<const char*>(record + def->MemOffset);
    text = std::string_view(bytes, def->MemDataSize > 0 ? strnlen(bytes, static_cast<size_t>(def->MemDataSize)) : 0);
    return true;
}

// Read row by row for every column copied or keyed from its bytes: kept inline in its callers.
__attribute__((always_inline)) inline TKVXAO::TValueAt TKVXAO::AoValueAt(int32_t column, TKVXPlanTable*& table,
                                                                         int32_t& field) {
    TKVXAO* op = this;
    for (;;) {
        if (column < 0 || column >= op->ColumnCount()) return TValueAt::Unknown;
        const TKVXFieldLink& c = op->Column(column);
        if (c.Computed && c.Expression) return TValueAt::Unknown;
        if (c.SourceOperator) {
            if ((op->leftNull_ && c.SourceOperator == op->left_.get()) ||
                (op->rightNull_ && c.SourceOperator == op->right_.get()))
                return TValueAt::Null;
            column = c.SourceColumn;
            op = c.SourceOperator;
            continue;
        }
        if (!c.SourceTable) return TValueAt::Unknown;
        if (c.SourceTable->Eof() && c.SourceTable->Empty()) return TValueAt::Null;
        table = c.SourceTable;
        field = c.SourceColumn;
        return TValueAt::Stored;
    }
}

std::string TKVXAO::AoFieldName(int32_t column, bool resolve) const {
    if (column < 0 || column >= ColumnCount())
        RaiseKVX(10306, "Invalid field number - FieldNo = %d, FieldCount = %d", {column, ColumnCount()});
    const TKVXFieldLink& c = columns_[static_cast<size_t>(column)];
    if (resolve && c.SourceOperator && !c.Computed) return c.SourceOperator->AoFieldName(c.SourceColumn, true);
    return c.Name;
}

std::string TKVXAO::AoOrderByField(int32_t n) const {
    // A set operation has no select list of its own: its columns are its result.
    const std::vector<int32_t> columns = selected_.empty() ? ResultColumns() : selected_;
    if (n < 0 || n >= static_cast<int32_t>(columns.size()))
        RaiseKVX(20243, "Invalid field number in ORDER BY clause: %d", {n + 1});
    const TKVXFieldLink& c = columns_[static_cast<size_t>(columns[static_cast<size_t>(n)])];
    return c.DisplayName.empty() ? c.Name : c.DisplayName;
}

std::vector<int32_t> TKVXAO::ResultColumns() const {
    if (selectApplied_ && !selected_.empty()) return selected_;
    std::vector<int32_t> r;
    for (int32_t i = 0; i < ColumnCount(); ++i)
        if (leaf_ || !columns_[static_cast<size_t>(i)].Hidden) r.push_back(i);
    return r;
}

void TKVXAO::LinkChildColumns(TKVXAO* child, const std::vector<int32_t>& childColumns, bool keepDisplayNames) {
    if (!ResultWorkAsBefore) {
        // Made in place: a link is large, and moving one costs as much as filling it.
        columns_.reserve(columns_.size() + childColumns.size());
        for (int32_t n : childColumns) {
            const TKVXFieldLink& s = child->Column(n);
            TKVXFieldLink& c = columns_.emplace_back();
            c.Name = keepDisplayNames && !s.DisplayName.empty() ? s.DisplayName : s.Name;
            TKVXFieldLink::CopyOfChild(c, child, n);
        }
        return;
    }
    for (int32_t n : childColumns) {
        const TKVXFieldLink& s = child->Column(n);
        columns_.push_back(
            TKVXFieldLink::OfChild(child, n, keepDisplayNames && !s.DisplayName.empty() ? s.DisplayName : s.Name));
    }
}

// ---- column resolution --------------------------------------------------------------------------

int32_t TKVXAO::FindColumns(std::string_view fieldName, std::string_view tableName, int32_t& position) {
    TKVXLentVector<int32_t> found;
    const int32_t n = FindColumnsEx(fieldName, tableName, false, found.get(), true);
    position = found->empty() ? -1 : found->front();
    return n;
}

void TKVXAO::AddMatch(int32_t column, bool noMark, bool mark, std::vector<int32_t>* found, int32_t& count) {
    ++count;
    if (found && std::find(found->begin(), found->end(), column) == found->end()) found->push_back(column);
    if (mark && !noMark) Column(column).Hidden = false;
}

void TKVXAO::TranslateChildMatches(TKVXAO* child, const std::vector<int32_t>& childMatches, bool noMark, bool mark,
                                   std::vector<int32_t>* found, int32_t& count) {
    if (!ResolveColumnsAsBefore) {
        // Matching marks columns visible and notes them, and adds none: the array stands still.
        const TKVXFieldLink* const columns = columns_.data();
        const int32_t n = ColumnCount();
        if (join_ && !TKVXJoinColumns::TranslateByScan && left_ && (child == left_.get() || child == right_.get())) {
            // A join made one column for each of its children's columns, the left's then the
            // right's, and adds only computed ones after them; what changes a column later only
            // lets go of its source or gives it back. So a child's column is read by at most one
            // column of the join, the one at its place: found there, it is the only match. A
            // column not found there (the children's columns grew after the join was made) is
            // looked for in every column.
            const int32_t offset = child == left_.get() ? 0 : left_->ColumnCount();
            for (int32_t m : childMatches) {
                const int32_t at = offset + m;
                if (m >= 0 && at < n) {
                    const TKVXFieldLink& c = columns[at];
                    if (c.SourceOperator == child && c.SourceColumn == m && !c.Computed) {
                        AddMatch(at, noMark, mark, found, count);
                        continue;
                    }
                }
                for (int32_t i = 0; i < n; ++i) {
                    const TKVXFieldLink& c = columns[i];
                    if (c.SourceOperator == child && c.SourceColumn == m && !c.Computed)
                        AddMatch(i, noMark, mark, found, count);
                }
            }
            return;
        }
        for (int32_t m : childMatches)
            for (int32_t i = 0; i < n; ++i) {
                const TKVXFieldLink& c = columns[i];
                if (c.SourceOperator == child && c.SourceColumn == m && !c.Computed) AddMatch(i, noMark, mark, found, count);
            }
        return;
    }
    for (int32_t m : childMatches)
        for (int32_t i = 0; i < ColumnCount(); ++i) {
            const TKVXFieldLink& c = Column(i);
            if (c.SourceOperator == child && c.SourceColumn == m && !c.Computed) AddMatch(i, noMark, mark, found, count);
        }
}

int32_t TKVXAO::FindColumnsEx(std::string_view name, std::string_view qualifier, bool noMark,
                              std::vector<int32_t>* found, bool mark) {
    int32_t count = 0;
    const bool star = name == "*";
    if (leaf_) {
        if (!qualifier.empty() && !KVXSameName(qualifier, KnownAs())) return 0;
        if (!ResolveColumnsAsBefore) {
            // A name of another length or first letter is never the same name: most columns are
            // passed over without a call. Matching adds no column, so the array stands still.
            const TKVXFieldLink* const columns = columns_.data();
            const int32_t n = ColumnCount();
            const TKVXNameProbe probe(name);
            for (int32_t i = 0; i < n; ++i)
                if (star || probe.Same(columns[i].Name)) AddMatch(i, noMark, mark, found, count);
            return count;
        }
        for (int32_t i = 0; i < ColumnCount(); ++i)
            if (star || KVXSameName(Column(i).Name, name)) AddMatch(i, noMark, mark, found, count);
        return count;
    }
    // A derived table is known by its alias only: its own columns, whatever their sources are
    // called, and nothing of the tables inside it.
    if (!qualifier.empty() && !alias_.empty()) {
        if (!KVXSameName(qualifier, alias_)) return 0;
        for (int32_t i = 0; i < ColumnCount(); ++i) {
            const TKVXFieldLink& c = Column(i);
            if (star || KVXSameName(c.Name, name) || (!c.DisplayName.empty() && KVXSameName(c.DisplayName, name)))
                AddMatch(i, noMark, mark, found, count);
        }
        return count;
    }
    // Children first (while they are there), translated to this operator's columns.
    bool childMatched = false;
    for (TKVXAO* child : {left_.get(), right_.get()}) {
        if (!child) continue;
        // A table known by another name finds nothing for a qualified name (its first test).
        if (!qualifier.empty() && child->leaf_ && !KVXSameName(qualifier, child->KnownAs())) continue;
        TKVXLentVector<int32_t> childFound;
        if (child->FindColumnsEx(name, qualifier, noMark, childFound.get(), mark) > 0) {
            const int32_t before = count;
            TranslateChildMatches(child, *childFound, noMark, mark, found, count);
            childMatched = childMatched || count > before;
        }
    }
    if (star) {
        // Also what this operator computes, and columns whose source shows them.
        if (qualifier.empty())
            for (int32_t i = 0; i < ColumnCount(); ++i) {
                const TKVXFieldLink& c = Column(i);
                const bool shown = c.SourceOperator && !c.SourceOperator->Column(c.SourceColumn).Hidden;
                if ((!childMatched && !c.Hidden) || (c.Computed && !c.Hidden) || shown)
                    AddMatch(i, noMark, mark, found, count);
            }
        return count;
    }
    if (childMatched) return count;
    if (!qualifier.empty() && !materialized_) return count;
    if (!ResolveColumnsAsBefore) {
        const TKVXFieldLink* const columns = columns_.data();
        const int32_t n = ColumnCount();
        const TKVXNameProbe probe(name);
        for (int32_t i = 0; i < n; ++i) {
            const TKVXFieldLink& c = columns[i];
            if (probe.Same(c.Name) || (!c.DisplayName.empty() && probe.Same(c.DisplayName)))
                AddMatch(i, noMark, mark, found, count);
        }
        return count;
    }
    for (int32_t i = 0; i < ColumnCount(); ++i) {
        const TKVXFieldLink& c = Column(i);
        if (KVXSameName(c.Name, name) || (!c.DisplayName.empty() && KVXSameName(c.DisplayName, name)))
            AddMatch(i, noMark, mark, found, count);
    }
    return count;
}

void TKVXAO::NamesAnswered(std::vector<std::string_view>& names, bool& any) const {
    // The walk FindColumnsEx makes for a qualified name, down to where it compares the qualifier.
    if (leaf_) {
        names.push_back(KnownAs());
        return;
    }
    if (!alias_.empty()) {
        names.push_back(alias_);
        return;
    }
    if (materialized_) any = true;
    if (left_) left_->NamesAnswered(names, any);
    if (right_) right_->NamesAnswered(names, any);
}

void TKVXAO::NameResultColumns() {
    std::vector<int32_t> order(columns_.size());
    for (int32_t i = 0; i < ColumnCount(); ++i) order[static_cast<size_t>(i)] = i;
    NameResultColumnsInOrder(order);
}

namespace {

// The name AoFieldName(column, true) gives, where it stands: the column's own name, or that of the
// column it reads, followed down through the operators that only pass it on. Raises as
// AoFieldName does for a column number out of range at any level.
const std::string& SourceNameInPlace(TKVXAO& op, int32_t column) {
    TKVXAO* at = &op;
    for (;;) {
        if (column < 0 || column >= at->ColumnCount())
            RaiseKVX(10306, "Invalid field number - FieldNo = %d, FieldCount = %d", {column, at->ColumnCount()});
        const TKVXFieldLink& c = at->Column(column);
        if (!c.SourceOperator || c.Computed) return c.Name;
        at = c.SourceOperator;
        column = c.SourceColumn;
    }
}

} // namespace

void TKVXAO::NameResultColumnsInOrder(const std::vector<int32_t>& order) {
    if (TKVXJoinColumns::NamesThroughCopies) {
        for (int32_t i = 0; i < ColumnCount(); ++i) {
            TKVXFieldLink& c = Column(i);
            c.Name = AoFieldName(i, true);
            if (c.Name.empty()) c.Name = MakeRandomName("Expr");
        }
    } else {
        // Most columns already carry their source's name (a join names its columns after its
        // children's): those are left as they are, the others take a copy of it.
        for (int32_t i = 0; i < ColumnCount(); ++i) {
            TKVXFieldLink& c = Column(i);
            const std::string& name = SourceNameInPlace(*this, i);
            if (&name != &c.Name && name != c.Name) c.Name = name;
            if (c.Name.empty()) c.Name = MakeRandomName("Expr");
        }
    }
    if (NameClashesPairwise) {
        for (size_t k = 1; k < order.size(); ++k) {
            TKVXFieldLink& c = Column(order[k]);
            int32_t counter = 0;
            auto clashes = [&] {
                for (size_t j = 0; j < k; ++j)
                    if (KVXSameName(Column(order[j]).Name, c.Name)) return true;
                return false;
            };
            while (clashes()) {
                ++counter;
                c.Name += (counter == 1 ? "_" : "") + std::to_string(counter);
            }
        }
        return;
    }
    // The names taken so far, in an open-addressed table of column numbers beside their names'
    // hashes: a column's name is compared (as KVXSameName compares) only with names of the same
    // hash instead of with every earlier column. Each name is hashed once, with the upper-case
    // table std::toupper itself reads (where the C library shows it), so names KVXSameName finds
    // equal always hash alike; a renamed column is hashed again.
#if defined(__GLIBC__)
    const int32_t* const upper = *__ctype_toupper_loc();
    auto fold = [upper](unsigned char ch) { return static_cast<uint64_t>(upper[ch]); };
#else
    auto fold = [](unsigned char ch) { return static_cast<uint64_t>(std::toupper(ch)); };
#endif
    // The hash reads the length and three bytes folded (the first, the middle and the last): a
    // suffix changes the last, and names of one length mostly differ in one of the three; names
    // alike in all of them are told apart by the comparison.
    auto hashOf = [&fold](const std::string& name) {
        if (TKVXJoinColumns::NamesHashedWhole) {
            uint64_t h = 14695981039346656037ull;
            for (char ch : name) h = (h ^ fold(static_cast<unsigned char>(ch))) * 1099511628211ull;
            return h;
        }
        return KVXNameHashOfThreeBytes(name, fold);
    };
    struct TTaken {
        uint64_t Hash = 0;
        int32_t Column = -1;
    };
    size_t capacity = 16;
    while (capacity < 2 * order.size()) capacity <<= 1;
    const size_t mask = capacity - 1;
    std::vector<TTaken> taken(capacity);
    // Whether `name` (of hash `h`) is taken; `slot` is where it goes when it is not.
    auto isTaken = [&](const std::string& name, uint64_t h, size_t& slot) {
        for (slot = h & mask; taken[slot].Column >= 0; slot = (slot + 1) & mask)
            if (taken[slot].Hash == h && KVXSameName(Column(taken[slot].Column).Name, name)) return true;
        return false;
    };
    // A clashing name tries NAME_1, NAME_12, NAME_123 and so on, the same tries (names alike
    // upper-cased) for every name alike upper-cased; and a name taken stays taken. So the tries a
    // name's clash went through are noted under the name upper-cased, and its next clash starts
    // past them: a join of many tables whose columns share a name renames the k-th of them
    // without going through the k tries before it again.
    // The first try not yet passed over, and its suffix.
    struct TTries {
        int32_t Next = 1;
        std::string Suffix = "_1";
    };
    std::unordered_map<std::string, TTries> triesPassed;
    std::string candidate;
    for (size_t k = 0; k < order.size(); ++k) {
        TKVXFieldLink& c = Column(order[k]);
        uint64_t h = hashOf(c.Name);
        size_t slot = 0;
        if (isTaken(c.Name, h, slot)) {
            std::string folded(c.Name.size(), '\0');
            for (size_t i = 0; i < c.Name.size(); ++i)
                folded[i] = static_cast<char>(fold(static_cast<unsigned char>(c.Name[i])));
            TTries& tries = triesPassed[std::move(folded)];
            int32_t counter = tries.Next;
            candidate = c.Name;
            candidate += tries.Suffix;
            for (h = hashOf(candidate); isTaken(candidate, h, slot); h = hashOf(candidate))
                candidate += std::to_string(++counter);
            tries.Next = counter + 1;
            tries.Suffix.assign(candidate, c.Name.size());
            tries.Suffix += std::to_string(tries.Next);
            c.Name.swap(candidate);
        }
        taken[slot] = TTaken{h, order[k]};
    }
}

// ---- select list, DISTINCT, ORDER BY, TOP ------------------------------------------------------------

void TKVXAO::SetSelectList(TKVXFields& items, int32_t lastItem, bool distinct) {
    const int32_t last = lastItem < 0 ? static_cast<int32_t>(items.size()) - 1 : lastItem;
    TKVXLentVector<int32_t> lent;
    std::vector<int32_t>& found = *lent;
    if (items.empty()) {
        FindColumnsEx("*", "", false, &found, true);
        for (int32_t f : found) selected_.push_back(f);
    }
    for (int32_t k = 0; k <= last && k < static_cast<int32_t>(items.size()); ++k) {
        TKVXSelectListItem& item = items[static_cast<size_t>(k)];
        if (item.IsExpression && item.Expression) {
            const bool aggregates = item.Expression->ExpressionHasAggregates();
            if (!grouping_ && aggregates) continue;
            TKVXFieldLink c;
            c.Expression = item.Expression;
            c.Expression->BindToOperators(this, nullptr, nullptr);
            c.Name = item.Alias.empty() ? MakeRandomName("Expr") : item.Alias;
            c.DisplayName = c.Name;
            c.FieldType = c.Expression->GetDataType();
            c.Size = c.Expression->GetDataSize();
            c.Precision = c.Expression->GetDataPrecision();
            if (IsStringFieldType(c.FieldType) && c.Size <= 0) c.Size = 255;
            c.Computed = true;
            c.Aggregate = aggregates;
            c.Hidden = false;
            columns_.push_back(std::move(c));
            selected_.push_back(ColumnCount() - 1);
            hasComputed_ = true;
            if (!grouping_) {
                // The operators above read the computed value through a plain reference.
                item.IsExpression = false;
                item.Expression.reset();
                item.FieldName = Column(ColumnCount() - 1).Name;
                item.Qualifier.clear();
            }
            continue;
        }
        found.clear();
        const std::string_view name = item.Star ? std::string_view("*") : std::string_view(item.FieldName);
        if (FindColumnsEx(name, item.Qualifier, false, &found, true) == 0 || found.empty())
            RaiseKVX(10305, "Cannot find field %s", {std::string(name)});
        if (name == "*") {
            for (int32_t f : found) selected_.push_back(f);
        } else {
            selected_.push_back(found.front());
            if (!item.Alias.empty()) Column(found.front()).DisplayName = item.Alias;
        }
    }
    // The names list is only DISTINCT's.
    std::string names;
    for (int32_t s : selected_) {
        TKVXFieldLink& c = Column(s);
        if (c.DisplayName.empty()) c.DisplayName = c.Name;
        if (!distinct) continue;
        if (!names.empty()) names += ';';
        names += c.Name;
    }
    if (distinct) AoSetDistinct(names);
    selectApplied_ = true;
}

void TKVXAO::AoSetDistinct(const std::string& names) {
    const TKVXStringList list = KVXSplitNames(names);
    distinct_ = !list.empty();
    distinctText_ = names;
    distinctColumns_.clear();
    for (const auto& n : list)
        for (int32_t i = 0; i < ColumnCount(); ++i)
            if (KVXSameName(Column(i).Name, n)) {
                distinctColumns_.push_back(i);
                break;
            }
}

void TKVXAO::SetOrderBy(const std::string& fieldNames, const std::string& descFields,
                        const std::string& caseInsFields) {
    const TKVXStringList desc = KVXSplitNames(descFields);
    const TKVXStringList noCase = KVXSplitNames(caseInsFields);
    orderNames_ = KVXSplitNames(fieldNames);
    orderDirections_.clear();
    orderCases_.clear();
    for (const auto& n : orderNames_) {
        orderDirections_.push_back(InList(desc, n) ? "DESC" : "ASC");
        orderCases_.push_back(InList(noCase, n) ? "NO_CASE" : "CASE");
    }
    if (distinct_) AoSetDistinct(distinctText_);
}

void TKVXAO::AoSetTop(int64_t firstRow, int64_t rowCount) {
    rowLimit_ = rowCount;
    firstRow_ = firstRow < 0 ? 1 : firstRow;
}

void TKVXAO::AoSetTableRef(bool inMemory, bool immediate, const std::string& databaseName,
                           const std::string& tableName) {
    targetInMemory_ = inMemory;
    targetImmediate_ = immediate;
    targetDatabase_ = databaseName;
    targetTable_ = tableName;
}

void TKVXAO::AoSetFilter(std::unique_ptr<TKVXExpression> filter) { filter_ = std::move(filter); }

// ---- reading --------------------------------------------------------------------------------------

int64_t TKVXAO::RecordCount() { return materialized_ && result_ ? result_->RecordCount() : 0; }

void TKVXAO::ResultFirst() {
    if (materialized_ && result_) result_->First();
    else First();
}

void TKVXAO::ResultNext() {
    if (materialized_ && result_) result_->Next();
    else Next();
}

bool TKVXAO::ResultEof() { return materialized_ && result_ ? result_->Eof() : Eof(); }

int64_t TKVXAO::ResultRecordCount() { return materialized_ && result_ ? result_->RecordCount() : RecordCount(); }

// ---- preparing and materialising --------------------------------------------------------------------

bool TKVXAO::ListRowsInOrder(TKVXPlanTable& table, const TKVXStringList& names, std::vector<KVXRecordId>& ids) {
    ids.clear();
    TKVXCursor& cursor = table.Cursor();
    if (!cursor.FieldDefs || names.empty() || orderDirections_.size() != names.size() ||
        orderCases_.size() != names.size())
        return false;
    bool exact = false;
    const TKVXIndexDef* index = table.IndexForOrder(names, orderDirections_, orderCases_, exact);
    // An index of just these columns breaks ties by record id as the sort does. Where the filter
    // finds a few rows of the table through another index, sorting them costs less than placing
    // each in that index's order; where it walks the table, the walk along the index costs less
    // (and a cursor that reads every record walks it as is).
    const bool overIndex = index && !exact && ListOverStoredIndex &&
                           TKVXPlanTable::IndexHasJustColumns(*index, names, orderDirections_, orderCases_);
    if (index && !overIndex) return false;
    std::vector<int32_t> fields;
    std::vector<TKVXOrderColumn> columns;
    for (size_t k = 0; k < names.size(); ++k) {
        const int32_t field = cursor.FieldDefs->IndexOf(names[k]);
        if (field < 0) return false;
        // Whole values of ordered types only (what an index key holds of the rest is its own).
        const KVXBaseType type = cursor.FieldDefs->Items(field)->BaseType;
        if (IsBlobBaseType(type) || type == btBytes || type == btVarBytes) return false;
        fields.push_back(field);
        columns.push_back({orderDirections_[k] == "DESC", orderCases_[k] == "NO_CASE", IsStringBaseType(type)});
    }
    bool listed = false;
    try {
        listed = table.ListInOrder(
            columns, [&](size_t c, TKVXVariant& value) { table.GetValue(value, fields[c]); },
            TKVXAOJoin::ListMemoryLimit, ids, overIndex);
    } catch (const std::exception&) {
        // The index made instead meets the error again, where it would have.
        listed = false;
    }
    if (!listed) ids.clear();
    return listed;
}

bool TKVXAO::ListOrderBy(TKVXPlanTable& table, const TKVXStringList& names) {
    // Only the leaf's own table, read by the operator above it through First and Next (a live
    // result is read through its cursor), and only where an index would have to be made for
    // the order: a stored or already made index is walked at no cost of building.
    if (OrderByIndexes || !leaf_ || topLevel_ || distinct_ || &table != result_.get() || table.WalksRecordIds())
        return false;
    std::vector<KVXRecordId> ids;
    if (!ListRowsInOrder(table, names, ids)) {
        // The filter's walk kept the records it passed in record order, which would otherwise
        // stand in for the index's order.
        table.Cursor().ResetRecordBitmap();
        ++OrderGaveWayCount;
        return false;
    }
    table.WalkRecordIds(std::move(ids));
    table.First();
    ++OrderListedCount;
    return true;
}

namespace {

// The cursor shows already what SetProjection would make of the lists: each shown field a copy
// of the named table field under its result name, where no name needs the suffix or the cut
// SetProjection gives a name (most select lists name the table's fields as they are).
bool ShowsProjectionNameByName(const TKVXCursor& cursor, const TKVXStringList& names,
                               const TKVXStringList& display) {
    const TKVXFieldDefs* shown = cursor.VisibleFieldDefs.get();
    const TKVXFieldDefs* fields = cursor.FieldDefs.get();
    if (!shown || !fields || names.size() != display.size() || shown->Count() != static_cast<int32_t>(names.size()))
        return false;
    for (int32_t i = 0; i < shown->Count(); ++i) {
        const std::string& wanted = names[static_cast<size_t>(i)];
        // A result table's field names differ case-blind: a name equal byte for byte is the one
        // IndexOf finds.
        const int32_t position =
            i < fields->Count() && fw::SameBytes(fields->Items(i)->Name, wanted) ? i : fields->IndexOf(wanted);
        if (position < 0) return false;
        const TKVXFieldDef* s = shown->Items(i);
        const TKVXFieldDef* f = fields->Items(position);
        const std::string& name = display[static_cast<size_t>(i)].empty() ? f->Name : display[static_cast<size_t>(i)];
        if (name.size() > static_cast<size_t>(kKVXMaxNameLength) || !fw::SameBytes(s->Name, name)) return false;
        // The first shown field of the name (no suffix was needed).
        for (int32_t j = 0; j < i; ++j)
            if (fw::SameText(shown->Items(j)->Name, name)) return false;
        if (s->TableFieldNo != position || s->FieldType != f->FieldType || s->BaseType != f->BaseType ||
            s->Size != f->Size || s->MemOffset != f->MemOffset || s->MemDataSize != f->MemDataSize)
            return false;
    }
    return true;
}


// As ShowsProjectionNameByName, cheaper: the named field is looked for first at the place after
// the last one found (a select list names its fields mostly in their order), and a shown name is
// compared case-blind only with the earlier shown names of its length, held beside it.
bool ShowsProjection(const TKVXCursor& cursor, const TKVXStringList& names, const TKVXStringList& display) {
    ++TKVXJoinColumns::ProjectionChecks;
    if (TKVXJoinColumns::ProjectionNameByName) return ShowsProjectionNameByName(cursor, names, display);
    const TKVXFieldDefs* shown = cursor.VisibleFieldDefs.get();
    const TKVXFieldDefs* fields = cursor.FieldDefs.get();
    if (!shown || !fields || names.size() != display.size()) return false;
    const int32_t count = shown->Count();
    const int32_t fieldCount = fields->Count();
    if (count != static_cast<int32_t>(names.size())) return false;
    // The shown names so far (each equal byte for byte to its field's name), for the first
    // kHeld columns; past them the earlier fields are read again.
    constexpr int32_t kHeld = 64;
    std::string_view earlier[kHeld];
    int32_t next = 0;
    for (int32_t i = 0; i < count; ++i) {
        const std::string& wanted = names[static_cast<size_t>(i)];
        // A result table's field names differ case-blind: a name equal byte for byte is the one
        // IndexOf finds.
        int32_t position = -1;
        if (i < fieldCount && fw::SameBytes(fields->Items(i)->Name, wanted)) position = i;
        else if (next < fieldCount && fw::SameBytes(fields->Items(next)->Name, wanted)) position = next;
        else position = fields->IndexOf(wanted);
        if (position < 0) return false;
        next = position + 1;
        const TKVXFieldDef* s = shown->Items(i);
        const TKVXFieldDef* f = fields->Items(position);
        const std::string& name = display[static_cast<size_t>(i)].empty() ? f->Name : display[static_cast<size_t>(i)];
        if (name.size() > static_cast<size_t>(kKVXMaxNameLength) || !fw::SameBytes(s->Name, name)) return false;
        // The first shown field of the name (no suffix was needed).
        const int32_t held = std::min(i, kHeld);
        for (int32_t j = 0; j < held; ++j)
            if (earlier[j].size() == name.size() && fw::SameTextOfEqualLength(earlier[j], name)) return false;
        for (int32_t j = held; j < i; ++j)
            if (fw::SameText(shown->Items(j)->Name, name)) return false;
        if (i < kHeld) earlier[i] = s->Name;
        if (s->TableFieldNo != position || s->FieldType != f->FieldType || s->BaseType != f->BaseType ||
            s->Size != f->Size || s->MemOffset != f->MemOffset || s->MemDataSize != f->MemDataSize)
            return false;
    }
    return true;
}

// The field definitions `from` was created with, for a table of the same record layout.
void CopyFieldDefs(const TKVXFieldDefs& from, TKVXFieldDefs& to) {
    for (int32_t i = 0; i < from.Count(); ++i) {
        const TKVXFieldDef* f = from.Items(i);
        TKVXFieldDef* g = to.Add();
        g->Name = f->Name;
        g->SetDataType(f->FieldType, f->Size);
    }
}

// A result table shown without a projection shows its own fields: one taken again may still
// show the projection its last reader was shown (see TKVXResultTables::Take).
void ShowOwnFieldsOfTaken(TKVXPlanTable& table) {
    TKVXCursor& cursor = table.Cursor();
    if (table.GiveBack && cursor.FieldDefs && !KVXShownAsLoaded(cursor)) KVXShowFieldsAsLoaded(cursor);
}

bool SameRecordLayout(const TKVXCursor& a, const TKVXCursor& b) {
    if (!a.FieldDefs || !b.FieldDefs || a.FieldDefs->Count() != b.FieldDefs->Count() ||
        a.RecordDataSize != b.RecordDataSize || !a.CurrentRecord || !b.CurrentRecord)
        return false;
    for (int32_t i = 0; i < a.FieldDefs->Count(); ++i) {
        const TKVXFieldDef* f = a.FieldDefs->Items(i);
        const TKVXFieldDef* g = b.FieldDefs->Items(i);
        if (f->BaseType != g->BaseType || f->MemOffset != g->MemOffset || f->MemDataSize != g->MemDataSize ||
            IsBlobBaseType(f->BaseType))
            return false;
    }
    return true;
}

} // namespace

bool TKVXAO::SortResultRows(const TKVXStringList& names) {
    // The top operator's result table is read through its cursor (the query's dataset): its rows
    // are written again, in the order, into a table of the same fields, which then reads them in
    // that order without an index. Only a result in "TEMP" of plain fields (a BLOB, memo or
    // graphic field keeps its value apart from the record, which is copied byte for byte).
    if (OrderByIndexes || leaf_ || !topLevel_ || distinct_ || !result_ || !result_->DropOnClose ||
        result_->WalksRecordIds() || result_->HasIndex())
        return false;
    TKVXCursor& from = result_->Cursor();
    if (!from.FieldDefs) return false;
    for (int32_t i = 0; i < from.FieldDefs->Count(); ++i)
        if (IsBlobBaseType(from.FieldDefs->Items(i)->BaseType)) return false;
    std::vector<KVXRecordId> ids;
    if (!ListRowsInOrder(*result_, names, ids)) {
        ++ResultOrderGaveWayCount;
        return false;
    }
    TKVXFieldDefs fields;
    CopyFieldDefs(*from.FieldDefs, fields);
    std::unique_ptr<TKVXPlanTable> sorted = MakeResultTable(fields);
    if (!SameRecordLayout(from, sorted->Cursor())) {
        if (sorted->GiveBack) context_->GiveResultTable(std::move(sorted));
        ++ResultOrderGaveWayCount;
        return false;
    }
    TKVXCursor& to = sorted->Cursor();
    const auto size = static_cast<size_t>(from.RecordDataSize);
    TKVXVariant value;
    for (const KVXRecordId& id : ids) {
        result_->GotoRecord(id);
        if (result_->Eof()) RaiseKVX(kKVXErrResultRowRefused, std::string("Result row not found"));
        sorted->BeginAppend();
        std::memcpy(to.CurrentRecord, from.CurrentRecord, size);
        if (!PostResultRows && sorted->AppendGathered()) continue;
        sorted->Post(false);
    }
    if (!projectionNames_.empty()) {
        if (FreshResultTables || !ShowsProjection(to, projectionNames_, projectionDisplay_))
            to.SetProjection(projectionNames_, projectionDisplay_);
        to.KeepVisibleFields = true;
    } else {
        ShowOwnFieldsOfTaken(*sorted);
    }
    for (int32_t i = 0; i < ColumnCount(); ++i)
        if (Column(i).SourceTable == result_.get()) Column(i).SourceTable = sorted.get();
    std::swap(result_, sorted);
    if (sorted->GiveBack) context_->GiveResultTable(std::move(sorted));
    sorted.reset();
    result_->First();
    ++ResultOrderListedCount;
    return true;
}

void TKVXAO::ApplyOrderBy(TKVXPlanTable& table, bool mayList) {
    // The lists name columns; the table knows them under its field names.
    TKVXStringList names;
    for (const auto& n : orderNames_) {
        std::string field = n;
        if (&table == result_.get() && !leaf_) {
            for (int32_t i = 0; i < ColumnCount(); ++i) {
                const TKVXFieldLink& c = Column(i);
                if (c.SourceTable == &table && (KVXSameName(c.Name, n) || KVXSameName(c.DisplayName, n))) {
                    field = table.Cursor().FieldDefs->Items(c.SourceColumn)->Name;
                    break;
                }
            }
        }
        names.push_back(field);
    }
    if (mayList && (ListOrderBy(table, names) || (&table == result_.get() && SortResultRows(names)))) return;
    table.OrderBy(names, orderDirections_, orderCases_);
}

void TKVXAO::Prepare(bool topLevel, TKVXAO* outerOperator, TKVXCursor* outerCursor) {
    if (!prepared_) {
        topLevel_ = topLevel;
        if (filter_ && !leaf_) filter_->BindToOperators(this, outerOperator, outerCursor);
        if (left_) {
            left_->Prepare(false, outerOperator, outerCursor);
            ChildPrepared(left_.get(), outerOperator, outerCursor);
        }
        if (right_) {
            right_->Prepare(false, outerOperator, outerCursor);
            ChildPrepared(right_.get(), outerOperator, outerCursor);
        }
        BeforeMaterialize();
        if (rowLimit_ > 0 && !orderNames_.empty() && left_ && left_->ResultTable()) {
            // The child's rows arrive in ORDER BY order, so the limit keeps the first ones.
            left_->orderNames_ = orderNames_;
            left_->orderDirections_ = orderDirections_;
            left_->orderCases_ = orderCases_;
            left_->ApplyOrderBy(*left_->ResultTable());
            left_->orderNames_.clear();
            // The rows are written in that order and read back in it.
            orderNames_.clear();
        }
        if (left_ && !materialized_) Materialize();
        prepared_ = true;
    }
    if (!orderNames_.empty()) ApplyHeldOrder();
}

void TKVXAO::ApplyHeldOrder() {
    if (result_) {
        if (!result_->HasIndex() || leaf_) ApplyOrderBy(*result_);
        orderNames_.clear();
        orderDirections_.clear();
        orderCases_.clear();
    }
}

bool TKVXAO::PrepareKeptRerun(bool topLevel) {
    // The shape NoteKeptPlan keeps (TKVXSQLCursorCommand): a projection over one table leaf.
    // Prepare would bind no condition of its own, prepare the leaf with no outer references,
    // call the projection's steps around it that do nothing (the exact type has none), apply no
    // limit and materialise: the leaf's steps and the materialising are what remain.
    // (Only NoteKeptPlan sets KeepChildForRerun, on exactly that shape, whose leaf RestoreForRerun
    // put back under it.)
    TKVXAO* const leaf = left_.get();
    if (TKVXKeptFill::PrepareThroughEveryOperator || !KeepChildForRerun || !rerunning_ || prepared_ ||
        materialized_ || !leaf || !leaf->leaf_ || leaf->prepared_ || right_ || filter_ || rowLimit_ > 0)
        return false;
    topLevel_ = topLevel;
    static_cast<TKVXAOTable*>(leaf)->PrepareForKeptRerun();
    Materialize();
    prepared_ = true;
    if (!orderNames_.empty()) ApplyHeldOrder();
    ++TKVXKeptFill::PreparedStraight;
    return true;
}

void TKVXAO::Materialize() {
    if (materialized_) return;
    CreateResultTable();
    // A grouping above may take the rows as they come and have only its groups' rows kept.
    if (!streamedInto_ || !streamedInto_->StreamChildRows(*this)) {
        // Whether the result may be handed over in part is asked only once it has that many rows:
        // most results (a look-up by key, a short list) never get there.
        fillStop_ = FirstRowsOnly > 0 && !FillWholeResult ? FirstRowsOnly : -1;
        FillResultTable();
        fillStop_ = -1;
    }
    streamedInto_ = nullptr;
    if (fillPending_) {
        // The reader gets the first rows as it gets a finished result: under the select list's
        // projection, on the first row. The rows and columns are finished with the rest.
        fillRecord_ = result_->Cursor().CurrentRecord;
        if (!projectionNames_.empty()) {
            TKVXCursor& cursor = result_->Cursor();
            if (FreshResultTables || !ShowsProjection(cursor, projectionNames_, projectionDisplay_))
                cursor.SetProjection(projectionNames_, projectionDisplay_);
            cursor.KeepVisibleFields = true;
        } else {
            ShowOwnFieldsOfTaken(*result_);
        }
        result_->First();
        return;
    }
    FinishResultTable();
}

namespace {

// Whether evaluating the condition on a row can only answer (true, false or null) and never
// raise: comparisons (=, <>, <, >, <=, >=) of texts (a field, a constant, a piece of a field
// cut at constant places), or of a field and a constant of the field's own type, joined by AND,
// OR and NOT, and null tests of a field.
bool AnswersOnly(TKVXExprNode* node) {
    if (!node) return false;
    if (typeid(*node) == typeid(TKVXExprNodeBoolean)) {
        if (node->Operator != keoAnd && node->Operator != keoOr && node->Operator != keoNot) return false;
        for (int32_t i = 0; i < node->ChildCount(); ++i)
            if (!AnswersOnly(node->Child(i))) return false;
        return node->ChildCount() > 0;
    }
    if (typeid(*node) != typeid(TKVXExprNodeComparison)) return false;
    const auto isText = [](KVXFieldType type) { return IsStringFieldType(type) && !IsWideStringFieldType(type); };
    const auto operandType = [](TKVXExprNode* n, KVXFieldType& type) {
        if (!n) return false;
        const bool field = typeid(*n) == typeid(TKVXExprNodeField);
        const bool constant = typeid(*n) == typeid(TKVXExprNodeConst) || typeid(*n) == typeid(TKVXExprNodeParam);
        bool piece = false;
        if (typeid(*n) == typeid(TKVXExprNodeStringFunction) && n->Operator == keoSubstring && n->ChildCount() >= 2 &&
            typeid(*n->Child(0)) == typeid(TKVXExprNodeField)) {
            piece = true;
            for (int32_t i = 1; i < n->ChildCount(); ++i) {
                TKVXExprNode* bound = n->Child(i);
                if (typeid(*bound) != typeid(TKVXExprNodeConst) || bound->Value.IsNull() ||
                    !IsWholeNumberBaseType(bound->Value.BaseType))
                    piece = false;
            }
        }
        if (!field && !constant && !piece) return false;
        try {
            type = n->GetDataType();
            if (piece && !IsStringFieldType(n->Child(0)->GetDataType())) return false;
        } catch (...) {
            return false;
        }
        return true;
    };
    const KVXExprOperator op = node->Operator;
    if (op == keoIsNull || op == keoIsNotNull)
        return node->ChildCount() == 1 && typeid(*node->Child(0)) == typeid(TKVXExprNodeField);
    if (op < keoEqual || op > keoLessOrEqual || node->ChildCount() != 2) return false;
    KVXFieldType left = kftNone, right = kftNone;
    if (!operandType(node->Child(0), left) || !operandType(node->Child(1), right)) return false;
    if (isText(left) && isText(right)) return true;
    // Otherwise one field and a constant of the field's own type.
    const bool fieldLeft = typeid(*node->Child(0)) == typeid(TKVXExprNodeField);
    const bool fieldRight = typeid(*node->Child(1)) == typeid(TKVXExprNodeField);
    return left == right && fieldLeft != fieldRight && left != kftNone && !IsBlobFieldType(left);
}

} // namespace

bool TKVXAO::MayFillInPart() const {
    // The top projection's own rows in the leaf's order: nothing sorts, groups, limits or drops
    // them after the loop, and the loop writes each as it comes.
    if (FillWholeResult || !topLevel_ || !targetTable_.empty() || filter_ || distinct_ || rowLimit_ >= 0 ||
        firstRow_ > 0 || !orderNames_.empty() || streamedInto_ || right_ || !left_ ||
        typeid(*this) != typeid(TKVXAOTableExpr) || typeid(*left_) != typeid(TKVXAOTable) || left_->left_ ||
        left_->right_ || !left_->result_)
        return false;
    for (const TKVXFieldLink& c : columns_)
        if (!c.Hidden && (c.Computed || c.Expression)) return false;
    // The leaf's conditions are evaluated as it walks: only those that cannot raise.
    if (left_->filter_ && !AnswersOnly(left_->filter_->Root.get())) return false;
    return true;
}

std::unique_ptr<TKVXPlanTable> TKVXAO::MakeResultTable(TKVXFieldDefs& fields, bool useTarget, bool lookForKept) {
    std::unique_ptr<TKVXPlanTable> result;
    if (!useTarget && !FreshResultTables && lookForKept) {
        // A result table of the same fields that an earlier operator was done with, emptied.
        result = context_->TakeResultTable(fields, NoTemporaryFiles);
        if (result) result->GiveBack = true;
    }
    if (!result) {
        std::string database = "TEMP";
        std::string table;
        bool inMemory = false;
        if (useTarget) {
            database = targetDatabase_;
            table = targetTable_;
            inMemory = targetInMemory_;
        } else {
            do {
                table = MakeRandomName("TEMPORARY_TABLE_");
            } while (context_->TableExists("TEMP", table, false));
        }
        result = std::make_unique<TKVXPlanTable>(context_->NewCursor(database, table, inMemory), database, inMemory);
        result->DropOnClose = !useTarget;
        result->Cursor().DisableTempFiles = NoTemporaryFiles;
        TKVXIndexDefs indexes;
        result->Create(fields, indexes);
        result->GiveBack = !useTarget && !FreshResultTables;
    }
    return result;
}

// Inline in CreateResultTable, its one caller.
[[gnu::always_inline]] inline bool TKVXAO::RerunResultTable() {
    if (ResultRerunAsBefore || FreshResultTables || ResultDefinitionsBeforeTake || !targetTable_.empty() ||
        !context_)
        return false;
    // The columns are the first run's (RestoreForRerun), so are the fields they make and the
    // projection, which the run left in place: the hidden-column check passed then.
    const uint64_t stamp = CheckResultShapeEveryRun ? 0 : rerunShapeStamp_;
    if (rerunResult_ && context_->RenewResultTable(rerunResult_, rerunShape_, NoTemporaryFiles, stamp)) {
        result_ = std::move(rerunResult_);
        renewedResult_ = result_.get();
        ++RenewedResultTables;
    } else {
        result_ = context_->TakeResultTableOfShape(rerunShape_, NoTemporaryFiles);
    }
    if (result_) {
        result_->GiveBack = true;
        return true;
    }
    TKVXFieldDefs fields;
    for (const TKVXResultField& f : rerunShape_) {
        TKVXFieldDef* def = fields.Add();
        def->Name = f.Name;
        def->SetDataType(f.FieldType, f.Size);
    }
    result_ = MakeResultTable(fields, false, false);
    return true;
}

// Inline in Materialize, its one caller.
[[gnu::always_inline]] inline void TKVXAO::CreateResultTable() {
    renewedResult_ = nullptr;
    const bool rerun = rerunning_ && rerunShapeNoted_;
    rerunning_ = false;
    if (rerun && RerunResultTable()) return;
    // A table renewed only for a run that uses the first run's fields.
    if (rerunResult_) context_->GiveResultTable(std::move(rerunResult_));
    rerunResult_.reset();
    projectionNames_.clear();
    projectionDisplay_.clear();
    renewedShowsProjection_ = -1;
    const bool named = selectApplied_ && !selected_.empty();
    if (named)
        for (int32_t s : selected_)
            if (Column(s).Hidden) {
                const TKVXFieldLink& c = Column(s);
                RaiseKVX(10312,
                         "Cannot access hidden field: table name = %s, field name = %s, display name = %s, "
                         "FieldNo = %d",
                         {tableName_, c.Name, c.DisplayName, s});
            }
    // The result's fields: field names must be unique in the table; a clash takes a suffix
    // there only. Each visible column lands in the next field.
    TKVXLentVector<TKVXResultField> lentShape;
    TKVXResultShape& shape = *lentShape;
    shape.reserve(columns_.size());
    auto taken = [&shape](const std::string& name) {
        for (const TKVXResultField& f : shape)
            if (fw::SameText(f.Name, name)) return true;
        return false;
    };
    // Whether every type and size is one a definition takes (else making the definitions raises).
    bool definable = true;
    if (columns_.size() > kKVXFewResultColumns) {
        definable = KVXShapeOfManyColumns(columns_, shape);
    } else {
        for (int32_t i = 0; i < ColumnCount(); ++i) {
            TKVXFieldLink& c = Column(i);
            if (c.Hidden) continue;
            std::string name = c.Name.empty() ? MakeRandomName("Expr") : c.Name;
            for (int32_t k = 1; taken(name); ++k) name = c.Name + "_" + std::to_string(k);
            KVXAddResultField(c, std::move(name), shape, definable);
        }
    }
    if (named) {
        projectionNames_.reserve(selected_.size());
        projectionDisplay_.reserve(selected_.size());
        for (int32_t s : selected_) {
            projectionNames_.push_back(shape[static_cast<size_t>(Column(s).ResultField)].Name);
            projectionDisplay_.push_back(Column(s).DisplayName);
        }
    }
    const bool useTarget = !targetTable_.empty() && (!named || (topLevel_ && targetImmediate_));
    // A kept table of the same shape needs no definitions made.
    const bool byShape = !useTarget && !FreshResultTables && !ResultDefinitionsBeforeTake && definable;
    if (byShape && KeepChildForRerun && left_ && left_->IsLeaf() && !right_ && !rerunShapeNoted_) {
        // A plan kept for the next run (see FinishResultTable): that run makes the same fields.
        rerunShape_ = shape;
        rerunShapeNoted_ = true;
        rerunShapeStamp_ = ++lastShapeStamp;
    }
    if (byShape) {
        result_ = context_->TakeResultTableOfShape(shape, NoTemporaryFiles);
        if (result_) result_->GiveBack = true;
    }
    if (!result_) {
        TKVXFieldDefs fields;
        for (const TKVXResultField& f : shape) {
            TKVXFieldDef* def = fields.Add();
            def->Name = f.Name;
            def->SetDataType(f.FieldType, f.Size);
        }
        result_ = MakeResultTable(fields, useTarget, !byShape);
    }
}

namespace {

// A field's bytes: the common widths copied in place (a library call costs more than the copy).
// Up to 32 bytes go as two copies of a fixed width, one from each end, which meet or overlap in
// the middle: the two buffers never overlap each other, so bytes written twice are the same.
__attribute__((always_inline)) inline void CopyFieldBytes(uint8_t* to, const uint8_t* from, int32_t size) {
    switch (size) {
    case 4:
        std::memcpy(to, from, 4);
        return;
    case 8:
        std::memcpy(to, from, 8);
        return;
    default:
        break;
    }
    const size_t n = static_cast<size_t>(size);
    if (n > 16 && n <= 32 && !TKVXAO::CopyEachRouteAsBefore) {
        std::memcpy(to, from, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n > 8 && n <= 16 && !TKVXAO::CopyEachRouteAsBefore) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else {
        std::memcpy(to, from, n);
    }
}

// A field's room zeroed, the common widths in place as CopyFieldBytes copies them.
inline void ZeroFieldBytes(uint8_t* to, int32_t size) {
    static constexpr uint8_t kZeros[16] = {};
    const size_t n = static_cast<size_t>(size);
    if (n >= 8 && n <= 16) {
        std::memcpy(to, kZeros, 8);
        std::memcpy(to + n - 8, kZeros, 8);
    } else if (n >= 4 && n < 8) {
        std::memcpy(to, kZeros, 4);
        std::memcpy(to + n - 4, kZeros, 4);
    } else if (n > 16 && n <= 32) {
        std::memcpy(to, kZeros, 16);
        std::memcpy(to + n - 16, kZeros, 16);
    } else {
        std::memset(to, 0, n);
    }
}

// A row's fields copied from one record into another as runs of fields that lie one after
// another alike in both records (a result of a table's fields in their order is one run), with
// what the copies field by field leave: a null field's room zeroed (a stored record keeps a
// field's old bytes after it is set null) and its null bit set, the others' bits cleared. Where
// field i is source field i for every field of the target, the null bits go as one run too: the
// source record's first bytes, the bits past the fields in the last byte left set.
class TFieldRuns {
public:
    void Clear() {
        runs_.clear();
        fields_.clear();
        sameBits_ = true;
        bitmapBytes_ = 0;
        byBytes_ = false;
    }
    // The next field copied (in the order of the copies).
    void Add(int32_t sourceField, int32_t field, int32_t to, int32_t from, int32_t size) {
        sameBits_ = sameBits_ && field == static_cast<int32_t>(fields_.size()) && sourceField == field;
        fields_.push_back({sourceField, field, to, size, sourceField >> 3, field >> 3,
                           static_cast<uint8_t>(1u << (sourceField & 7)), static_cast<uint8_t>(1u << (field & 7))});
        if (!runs_.empty() && runs_.back().To + runs_.back().Size == to && runs_.back().From + runs_.back().Size == from)
            runs_.back().Size += size;
        else
            runs_.push_back({to, from, size});
    }
    // After the last Add, for a target of `fieldCount` fields whose null bits take `bitmapSize`
    // bytes.
    void Finish(int32_t fieldCount, int32_t bitmapSize) {
        const auto n = static_cast<int32_t>(fields_.size());
        bitmapBytes_ = sameBits_ && n > 0 && n == fieldCount && bitmapSize == (n + 7) / 8 ? bitmapSize : 0;
        lastMask_ = static_cast<uint8_t>(n % 8 == 0 ? 0xFF : (1u << (n % 8)) - 1u);
        // The fields' null bits gathered by byte, in both records, where they lie in a few bytes:
        // one look per byte tells a row without a null, whose bits are then cleared a byte at a
        // time.
        sourceBits_.Count = 0;
        targetBits_.Count = 0;
        // One field's bit is as soon tested and set on its own.
        byBytes_ = n > 1;
        for (const TField& f : fields_)
            byBytes_ = byBytes_ && sourceBits_.Add(f.SourceField) && targetBits_.Add(f.Field);
    }
    bool Empty() const { return runs_.empty(); }
    // Whether the null bits go as one run.
    bool NullBitsAsRun() const { return bitmapBytes_ > 0; }
    // Whether the runs write every byte from `begin` to `end` (the fields' rooms never overlap,
    // so runs that all lie there and fill as many bytes fill them all).
    bool Fill(int32_t begin, int32_t end) const {
        int64_t filled = 0;
        for (const TRun& run : runs_) {
            if (run.To < begin || run.To + run.Size > end) return false;
            filled += run.Size;
        }
        return filled == end - begin;
    }
    // The fields' bytes and null bits of `from` into `to`.
    void Write(uint8_t* to, const uint8_t* from) const {
        for (const TRun& run : runs_) CopyFieldBytes(to + run.To, from + run.From, run.Size);
        if (bitmapBytes_ > 0) {
            // A row with no null (the most) is done with the bits.
            const int32_t last = bitmapBytes_ - 1;
            uint8_t nulls = 0;
            for (int32_t k = 0; k < last; ++k) nulls |= to[k] = from[k];
            to[last] = static_cast<uint8_t>((from[last] & lastMask_) | ~lastMask_);
            nulls |= from[last] & lastMask_;
            if (nulls != 0) ZeroNullRooms(to, from);
            return;
        }
        if (byBytes_ && !TKVXAO::NullBitsFieldByField) {
            uint8_t nulls = 0;
            for (int32_t k = 0; k < sourceBits_.Count; ++k) nulls |= from[sourceBits_.Items[k].Byte] & sourceBits_.Items[k].Mask;
            if (nulls == 0) {
                for (int32_t k = 0; k < targetBits_.Count; ++k)
                    to[targetBits_.Items[k].Byte] &= static_cast<uint8_t>(~targetBits_.Items[k].Mask);
                return;
            }
        }
        WriteNullBits(to, from);
    }
    // Every field null, its room left as it is.
    void WriteNone(uint8_t* to) const {
        for (const TField& f : fields_) RecordSetFieldNull(to, f.Field, true);
    }

private:
    struct TRun {
        int32_t To;
        int32_t From;
        int32_t Size;
    };
    struct TField {
        int32_t SourceField;
        int32_t Field;
        int32_t To;
        int32_t Size;
        // The null bits' bytes and masks of SourceField in the source and Field in the target.
        int32_t SourceByte;
        int32_t TargetByte;
        uint8_t SourceMask;
        uint8_t TargetMask;
    };
    // The bytes of a null bitmap that some fields' bits lie in, each with the mask of those bits;
    // no more than a few, so that a row's look at them costs less than a look at each field.
    struct TBitBytes {
        struct TBits {
            int32_t Byte;
            uint8_t Mask;
        };
        static constexpr int32_t kMost = 8;
        TBits Items[kMost];
        int32_t Count = 0;
        // False where the bit lies in a byte beyond the few.
        bool Add(int32_t field) {
            const int32_t byte = field >> 3;
            const auto mask = static_cast<uint8_t>(1u << (field & 7));
            for (int32_t k = 0; k < Count; ++k)
                if (Items[k].Byte == byte) {
                    Items[k].Mask |= mask;
                    return true;
                }
            if (Count == kMost) return false;
            Items[Count++] = {byte, mask};
            return true;
        }
    };
    // The null bits run as one (field i is the i-th copied) and some are set: the rooms of those
    // fields zeroed, only the set bits visited.
    __attribute__((noinline)) void ZeroNullRooms(uint8_t* to, const uint8_t* from) const {
        const int32_t last = bitmapBytes_ - 1;
        if (TKVXAO::NullBitsFieldByField) {
            for (const TField& f : fields_)
                if (RecordFieldIsNull(from, f.SourceField)) std::memset(to + f.To, 0, static_cast<size_t>(f.Size));
            return;
        }
        for (int32_t k = 0; k <= last; ++k) {
            uint32_t bits = k == last ? from[k] & lastMask_ : from[k];
            while (bits != 0) {
                const TField& f = fields_[static_cast<size_t>(k * 8 + std::countr_zero(bits))];
                bits &= bits - 1;
                ZeroFieldBytes(to + f.To, f.Size);
            }
        }
    }
    // Each field's null bit set as the source's, a null field's room zeroed.
    void WriteNullBits(uint8_t* to, const uint8_t* from) const {
        if (byBytes_ && !TKVXAO::NullBitsFieldByField) {
            // Some field is null (else the bits went by bytes): every bit cleared by bytes, then
            // each null field's bit set and its room zeroed, the bits' places worked out once.
            for (int32_t k = 0; k < targetBits_.Count; ++k)
                to[targetBits_.Items[k].Byte] &= static_cast<uint8_t>(~targetBits_.Items[k].Mask);
            for (const TField& f : fields_)
                if (from[f.SourceByte] & f.SourceMask) {
                    to[f.TargetByte] |= f.TargetMask;
                    ZeroFieldBytes(to + f.To, f.Size);
                }
            return;
        }
        for (const TField& f : fields_) {
            const bool null = RecordFieldIsNull(from, f.SourceField);
            RecordSetFieldNull(to, f.Field, null);
            if (null) std::memset(to + f.To, 0, static_cast<size_t>(f.Size));
        }
    }
    std::vector<TRun> runs_;
    std::vector<TField> fields_;
    TBitBytes sourceBits_;
    TBitBytes targetBits_;
    // sourceBits_ and targetBits_ hold every field's bit.
    bool byBytes_ = false;
    bool sameBits_ = true;
    int32_t bitmapBytes_ = 0;
    uint8_t lastMask_ = 0;
};

} // namespace

// Where a result column's value is stored, found once before the rows are written: the table
// and field it is copied from, the same type and size as the result field, and the operators
// on the way whose row may lack the side the value comes from (it is then null). Columns that
// have no such fixed place (computed, of a set operation, whose sides change row by row, of
// another type) are written as AoCopyValue or AoReadValue finds them at each row.
// A kept plan's run keeps the ways it found where every column is Fixed and reached in one step
// through the leaf: the next run checks each step again (the columns, the leaf's column, the
// table's field and the result field, their types and sizes) instead of walking it.
struct TKVXAO::TKVXResultRoutes {
    struct TRoute {
        int32_t Column = -1;
        int32_t Field = -1;
        bool Fixed = false;
        const TKVXFieldDef* Target = nullptr;
        // Where a Fixed column's bytes come from.
        TKVXValueRoute Source;
        // Kept ways only: the leaf's column the column reads, and the result field's type and
        // size as found (the definitions Target points to may be gone by the next run).
        int32_t LeafColumn = -1;
        KVXBaseType TargetType = btNone;
        int32_t TargetSize = 0;
    };
    std::vector<TRoute> Routes;
    // The ways were found for a kept plan's run and may be checked by the next one.
    bool Kept = false;
    // RestoreForRerun made the columns as they were noted, and no run has written rows since;
    // RunRestored holds it for the run that writes them now.
    bool ColumnsRestored = false;
    bool RunRestored = false;
    // The last full check held on restored columns over this leaf, whose columns all read this
    // table, under these generations of the result's and the table's field definitions. The
    // columns restore to the same, the leaf's columns change only their table between runs, and
    // a definitions list keeps its generation only while it is the same list unchanged: while
    // all of these are the same, so is every step the check walks, down to the definitions the
    // ways point to.
    bool Proven = false;
    const TKVXAO* ProvenLeaf = nullptr;
    const TKVXPlanTable* ProvenTable = nullptr;
    uint64_t TargetGeneration = 0;
    uint64_t SourceGeneration = 0;
    // The proven ways as runs of fields: made from the ways while Proven holds, and made again
    // whenever the ways are found or walked again (BlocksReady cleared).
    TFieldRuns Blocks;
    bool BlocksReady = false;
};

// Inline in FillResultTable, its one caller.
[[gnu::always_inline]] inline bool TKVXAO::KeptRoutesHold(const TKVXCursor& out) {
    // Walked through the lists' own storage: this runs for every column of every kept run.
    TKVXResultRoutes::TRoute* route = routes_->Routes.data();
    TKVXResultRoutes::TRoute* const end = route + routes_->Routes.size();
    const TKVXAO* leaf = left_.get();
    const TKVXFieldDefs* targets = out.FieldDefs.get();
    TKVXResultRoutes& kept = *routes_;
    const bool restored = kept.RunRestored;
    const bool proven = kept.Proven;
    kept.Proven = false;
    // The runs hold only while the ways are the ones they were made from (the shortcut below).
    const bool blocksReady = kept.BlocksReady;
    kept.BlocksReady = false;
    if (!targets) return false;
    const int32_t targetCount = targets->Count();
    const TKVXFieldLink* columns = columns_.data();
    const int32_t count = ColumnCount();
    const TKVXFieldLink* leafColumns = leaf->columns_.data();
    const int32_t leafCount = leaf->ColumnCount();
    if (proven && restored && !CheckKeptRoutesEveryRun && route != end && leaf == kept.ProvenLeaf &&
        out.FieldDefs.Generation() == kept.TargetGeneration && route->LeafColumn >= 0 && route->LeafColumn < leafCount) {
        TKVXPlanTable* table = leafColumns[route->LeafColumn].SourceTable;
        if (table && table == kept.ProvenTable && table->Cursor().FieldDefs.Generation() == kept.SourceGeneration) {
            kept.Proven = true;
            kept.BlocksReady = blocksReady;
            ++RouteChecksKept;
            return true;
        }
    }
    // The one table every column read, while there is one.
    TKVXPlanTable* onlyTable = nullptr;
    bool oneTable = true;
    // The table the last column came from, and its field definitions.
    TKVXPlanTable* table = nullptr;
    const TKVXFieldDefs* sources = nullptr;
    int32_t sourceCount = 0;
    for (int32_t i = 0; i < count; ++i) {
        const TKVXFieldLink& c = columns[i];
        if (c.Hidden || c.ResultField < 0) continue;
        // The same columns are written, to the same fields, each read from the leaf's column
        // it was read from.
        if (route == end || route->Column != i || route->Field != c.ResultField || route->Field >= targetCount)
            return false;
        if ((c.Computed && c.Expression) || c.SourceOperator != leaf || c.SourceColumn != route->LeafColumn ||
            route->LeafColumn < 0 || route->LeafColumn >= leafCount)
            return false;
        const TKVXFieldLink& l = leafColumns[route->LeafColumn];
        if ((l.Computed && l.Expression) || l.SourceOperator || !l.SourceTable || l.SourceColumn != route->Source.Field)
            return false;
        if (l.SourceTable != table) {
            table = l.SourceTable;
            sources = table->Cursor().FieldDefs.get();
            if (!sources) return false;
            sourceCount = sources->Count();
        }
        if (route->Source.Field < 0 || route->Source.Field >= sourceCount) return false;
        const TKVXFieldDef* target = targets->Items(route->Field);
        const TKVXFieldDef* source = sources->Items(route->Source.Field);
        // A Fixed way as FillResultTable finds one: a type copied byte for byte, the same in both.
        if (!target || !source || target->BaseType != route->TargetType || target->MemDataSize != route->TargetSize ||
            source->BaseType != target->BaseType ||
            source->MemDataSize != target->MemDataSize)
            return false;
        route->Target = target;
        route->Source.Table = l.SourceTable;
        route->Source.Def = source;
        if (!onlyTable) onlyTable = l.SourceTable;
        oneTable = oneTable && onlyTable == l.SourceTable;
        ++route;
    }
    if (route != end) return false;
    if (restored && oneTable && onlyTable) {
        kept.Proven = true;
        kept.ProvenLeaf = leaf;
        kept.ProvenTable = onlyTable;
        kept.TargetGeneration = out.FieldDefs.Generation();
        kept.SourceGeneration = onlyTable->Cursor().FieldDefs.Generation();
    }
    return true;
}

namespace {

// A result table's rows written straight into its rooms in memory, whole: the bytes a Post would
// store (null bitmap all set, everything else zero, then each field's bytes with its null bit
// cleared), without the record buffer's set-up and the append's copy per row. For rows made up
// only of plain fields of a table or a few (the sides of a join), each copied byte for byte, a
// field null where its table shows no row or an outer join on the way leaves its side out. Rooms
// written are kept in one go at the end of a run of rooms, before any row takes the usual way
// (Write answers false) and before the caller leaves its loop, error or not, so that the table
// holds the same rows wherever the usual way's rows could be seen.
class TResultRooms {
public:
    TResultRooms(TKVXCursor& cursor, const std::vector<TKVXFieldLink>& columns) : cursor_(cursor), columns_(columns) {
        bitmapSize_ = cursor.FieldDefs ? cursor.FieldDefs->NullBitmapSize() : 0;
    }
    ~TResultRooms() = default;
    TResultRooms(const TResultRooms&) = delete;
    TResultRooms& operator=(const TResultRooms&) = delete;

    // A field copied along `way` (which outlives the rooms): false where it comes from more
    // tables, or along more ways that may leave a table out, than the rooms read.
    bool Add(int32_t column, int32_t field, const TKVXValueRoute& way, int32_t to, int32_t from, int32_t size) {
        if (!way.Table) return false;
        int32_t source = 0;
        while (source < sourceCount_ &&
               !(sources_[source].Table == way.Table && sources_[source].Way->NullWhen == way.NullWhen))
            ++source;
        if (source == kMostSources) return false;
        if (source == sourceCount_) {
            sources_[source].Table = way.Table;
            sources_[source].Way = &way;
            sources_[source].MayBeLeftOut = !way.NullWhen.empty();
            ++sourceCount_;
        }
        copies_.push_back(TCopy{column, field, way.Field, to, from, size, source});
        return true;
    }
    // The one table every field comes from, nil where there are more.
    const TKVXPlanTable* OnlyTable() const { return sourceCount_ == 1 ? sources_[0].Table : nullptr; }
    // The current row written into the next room; false, the rooms written so far kept, where it
    // must take the usual way.
    bool Write() {
        // Each table's record as it stands now; a table without one sends the row the usual way.
        // (The first, most often the only one, taken on its own.)
        TSource& first = sources_[0];
        const uint8_t* const from = first.From = first.Table->Cursor().CurrentRecord;
        bool records = from != nullptr;
        for (int32_t s = 1; s < sourceCount_; ++s) {
            TSource& source = sources_[s];
            source.From = source.Table->Cursor().CurrentRecord;
            records = records && source.From;
        }
        if (records && left_ == 0) {
            Keep();
            room_ = cursor_.GatherRooms(left_, size_);
            // None twice running, a row between taking the usual way: none to come.
            if (!room_ && lastTookBuffer_) gaveUp_ = true;
        }
        if (!records || !room_) {
            Keep();
            // The row taken the usual way takes the next room's record number: rooms are asked
            // for again after it.
            room_ = nullptr;
            left_ = 0;
            lastTookBuffer_ = true;
            return false;
        }
        uint8_t* const room = room_;
        // A table that shows no row, or that an outer join on the way leaves out, gives nulls.
        const bool none = first.None = NoValues(first);
        for (int32_t s = 1; s < sourceCount_; ++s) sources_[s].None = NoValues(sources_[s]);
        if (!blocksMade_) MakeBlocks();
        // By runs while the columns are the ones the runs were made for (a correlated sub-select
        // may add columns while the rows are written).
        if (!runs_.Empty() && !none && columns_.size() == blockColumns_) {
            WriteByBlocks(room, from);
            last_ = room;
            room_ += size_;
            --left_;
            ++written_;
            lastTookBuffer_ = false;
            ++TKVXAO::RowsCopiedByBlocks;
            return true;
        }
        std::memset(room, 0xFF, static_cast<size_t>(bitmapSize_));
        std::memset(room + bitmapSize_, 0, static_cast<size_t>(size_ - bitmapSize_));
        const TKVXFieldLink* const links = columns_.data();
        const auto linkCount = static_cast<int32_t>(columns_.size());
        // Every copy's column as it was made while the columns are those the copies were found
        // to hold for (see MakeBlocks): each is asked only otherwise.
        const bool copiesHold = copiesHold_ && columns_.size() == blockColumns_;
        for (const TCopy& copy : copies_) {
            if (!copiesHold) {
                // A column a correlated sub-select named while the rows were written has no field.
                if (copy.Column >= linkCount) continue;
                const TKVXFieldLink& column = links[copy.Column];
                if (column.Hidden || column.ResultField != copy.Field) continue;
            }
            const TSource& source = sources_[copy.Source];
            if (source.None || RecordFieldIsNull(source.From, copy.SourceField)) continue;
            RecordSetFieldNull(room, copy.Field, false);
            CopyFieldBytes(room + copy.To, source.From + copy.From, copy.Size);
        }
        last_ = room;
        room_ += size_;
        --left_;
        ++written_;
        lastTookBuffer_ = false;
        return true;
    }
    // Keeps the rooms written and not kept yet.
    void Keep() {
        if (written_ == 0) return;
        cursor_.KeepGatheredRows(written_, last_);
        TKVXAO::RowsWrittenInRooms += written_;
        if (sourceCount_ > 1) TKVXAO::RowsInRoomsFromTables += written_;
        written_ = 0;
    }
    // No room will come for the rest of the rows (a table that spilled to its file, or took an
    // index): the rooms written are kept.
    bool GaveUp() const { return gaveUp_; }
    // The table the filling loop steps itself, nil where it steps through the operators.
    TKVXPlanTable* Direct = nullptr;
    // The row stood on was refused by Write: it takes the usual way without asking again.
    bool Refused = false;
    // Steps Direct and writes each row into the next room, `rows` and `written` counting them:
    // true at the end of the rows; false, Refused set, standing on a row no room took.
    __attribute__((noinline)) bool WriteRest(int64_t& rows, int64_t& written) {
        for (;;) {
            Direct->Next();
            if (Direct->Eof()) return true;
            if (!Write()) {
                Refused = true;
                return false;
            }
            ++rows;
            ++written;
            ++TKVXAO::RowsSteppedDirectly;
        }
    }

private:
    struct TCopy {
        int32_t Column;
        int32_t Field;
        int32_t SourceField;
        int32_t To;
        int32_t From;
        int32_t Size;
        // The table the field is read from (sources_).
        int32_t Source;
    };
    // A table the fields are read from along a way, with its record and whether it gives no
    // values (no row shown, or left out by an outer join), as read for the row being written.
    struct TSource {
        TKVXPlanTable* Table = nullptr;
        const TKVXValueRoute* Way = nullptr;
        const uint8_t* From = nullptr;
        bool None = false;
        // An outer join on the way may leave the table out.
        bool MayBeLeftOut = false;
    };
    static bool NoValues(const TSource& source) {
        return (source.Table->Eof() && source.Table->Empty()) ||
               (source.MayBeLeftOut && TKVXAO::NulledByOuterJoin(*source.Way));
    }
    static constexpr int32_t kMostSources = 8;
    // The copies as runs (none where the copies go one by one), and whether the runs fill every
    // byte after the null bits.
    void MakeBlocks() {
        blocksMade_ = true;
        runs_.Clear();
        copiesHold_ = false;
        if (copies_.empty()) return;
        const TKVXFieldLink* const links = columns_.data();
        const auto linkCount = static_cast<int32_t>(columns_.size());
        // Only copies every row makes: each column of a field of its own, as made.
        for (const TCopy& copy : copies_)
            if (copy.Column >= linkCount || links[copy.Column].Hidden || links[copy.Column].ResultField != copy.Field)
                return;
        copiesHold_ = true;
        blockColumns_ = columns_.size();
        // The runs read one record: the fields of more tables go one by one.
        if (TKVXAO::CopyFieldsOneByOne || sourceCount_ != 1) return;
        for (const TCopy& copy : copies_) runs_.Add(copy.SourceField, copy.Field, copy.To, copy.From, copy.Size);
        runs_.Finish(cursor_.FieldDefs ? cursor_.FieldDefs->Count() : -1, bitmapSize_);
        // Every byte after the null bits written by a run: no zeros laid first.
        wholeData_ = runs_.Fill(bitmapSize_, size_);
    }
    // The row into `room` by the runs: what the copies one by one leave (null bits set but for
    // the fields that hold a value, zeros in every other byte).
    void WriteByBlocks(uint8_t* room, const uint8_t* from) {
        if (!wholeData_) std::memset(room + bitmapSize_, 0, static_cast<size_t>(size_ - bitmapSize_));
        if (!runs_.NullBitsAsRun()) std::memset(room, 0xFF, static_cast<size_t>(bitmapSize_));
        runs_.Write(room, from);
    }
    TFieldRuns runs_;
    bool blocksMade_ = false;
    // Every copy's column shows its field as made, while the columns number blockColumns_.
    bool copiesHold_ = false;
    bool wholeData_ = false;
    size_t blockColumns_ = 0;
    TKVXCursor& cursor_;
    const std::vector<TKVXFieldLink>& columns_;
    TSource sources_[kMostSources];
    int32_t sourceCount_ = 0;
    std::vector<TCopy> copies_;
    int32_t bitmapSize_ = 0;
    uint8_t* room_ = nullptr;
    uint8_t* last_ = nullptr;
    int32_t left_ = 0;
    int32_t size_ = 0;
    int32_t written_ = 0;
    bool lastTookBuffer_ = false;
    bool gaveUp_ = false;
};

} // namespace

// Asked row by row for every way a join may leave out: kept inline in its callers.
__attribute__((always_inline)) inline bool TKVXAO::NulledAlongRoute(const TKVXValueRoute& route) {
    for (const auto& [op, child] : route.NullWhen)
        if ((op->leftNull_ && child == op->left_.get()) || (op->rightNull_ && child == op->right_.get())) return true;
    return false;
}

namespace {

// Rows made up only of plain fields of a table or a few are written straight into the result
// table's rooms (TResultRooms) once this many rows are written: a result of a row or a few (a
// look-up by key, a short list) would spend more on setting them up than they save.
constexpr int64_t kRowsBeforeRooms = 32;

} // namespace

void TKVXAO::FillResultTable() {
    TKVXPlanTable& out = *result_;
    TKVXCursor& cursor = out.Cursor();
    // The ways of a kept plan, which has no join or set operation above its leaf: no column's
    // way passes an operator that may null it.
    const bool keptPlan = KeepChildForRerun && left_ && left_->IsLeaf() && !right_ && !join_ && !setOperation_ &&
                          !CopyRowsThroughValues && !ResultWorkAsBefore && !WalkRoutesEveryRun;
    // The rest of a result written in part goes on from the row the first part stopped at, by
    // the ways found then.
    const bool resuming = fillPending_;
    fillPending_ = false;
    // The rest is left for a next step, from the row stood on: `rows` rows walked, `done` written.
    const auto pendFrom = [this](int64_t rows, int64_t done) {
        fillPending_ = true;
        fillRows_ = rows;
        fillWritten_ = done;
    };
    if (!routes_) routes_ = std::make_unique<TKVXResultRoutes>();
    if (!resuming) {
        routes_->RunRestored = routes_->ColumnsRestored;
        routes_->ColumnsRestored = false;
    }
    const bool reuse = resuming ? fillReuse_ : keptPlan && routes_->Kept && KeptRoutesHold(cursor);
    fillReuse_ = reuse;
    std::vector<TKVXResultRoutes::TRoute>& routes = routes_->Routes;
    // A kept plan's run whose ways hold, all copied by the runs made for them from the one table
    // proven, with nothing to judge per row (no condition, DISTINCT, TOP or first row above the
    // leaf): the rows go through a loop of its own, without the general loop's setting up (most
    // such runs, a look-up by key, write a row or none). The same rows in the same order, written
    // and appended as the general loop writes them, and a result written in part stops where it
    // would. Once the rows written would bring rooms (or a row comes that the runs cannot read),
    // the general loop goes on from the row stood on, as it goes on with a result written in part.
    if (reuse && !resuming && !TKVXKeptFill::RowsThroughGeneralLoop && !TKVXKeptFill::WalkWaysForFirstRows &&
        routes_->Proven && routes_->BlocksReady && !CopyEachRouteAsBefore && !CopyFieldsOneByOne && !routes.empty() &&
        routes.front().Source.Table == routes_->ProvenTable && !filter_ && !distinct_ && rowLimit_ < 0 &&
        firstRow_ <= 0 && !materialized_) {
        TKVXPlanTable* const table = routes.front().Source.Table;
        const size_t columnsAtStart = columns_.size();
        int64_t stopAt = fillStop_;
        const bool firstRowsAnswered = stopAt >= 0;
        int64_t j = 0;
        int64_t written = 0;
        // A kept plan is a projection over its leaf (only such a one is set to keep its child,
        // see TKVXSQLCursorCommand::NoteKeptPlan), whose rows, while it is not materialised, are
        // its leaf's: walked there without the projection's calls.
        TKVXAO& leaf = *left_;
        // The leaf's steps are its table's, and the loop touches nothing of that table but its
        // record's bytes: a row its look-up noted alone ends the walk without the step.
        const bool endAtNote = leaf.materialized_ && leaf.result_.get() == table && KVXUniqueMatchStep::EndsAtNotes();
        if (endAtNote)
            table->FirstNotingLoneRow();
        else
            leaf.ResultFirst();
        for (; !leaf.ResultEof(); leaf.ResultNext()) {
            if (stopAt >= 0 && written >= stopAt) {
                if (MayFillInPart()) {
                    // The row stood on is the first of the rest.
                    pendFrom(j, written);
                    break;
                }
                stopAt = -1;
            }
            const uint8_t* const from = table->Cursor().CurrentRecord;
            // (A kept plan has no correlated sub-select, which alone could add columns meanwhile.)
            if ((stopAt < 0 && written >= kRowsBeforeRooms) || !from || columns_.size() != columnsAtStart) {
                // The general loop takes the row stood on and the rest (it answers the kept ways'
                // question on the first rows itself).
                pendFrom(j, written);
                FillResultTable();
                return;
            }
            // The first row of a result table this run renewed is written on the zeros the
            // renewal left in the record buffer (nothing has written into it since).
            if (j == 0 && renewedResult_ == &out && !TKVXKeptFill::EmptyRenewedRecord) {
                out.BeginAppendOnCleared();
                ++TKVXKeptFill::RowsOnRenewedRecord;
            } else {
                out.BeginAppend();
            }
            ++j;
            uint8_t* const record = cursor.CurrentRecord;
            // A table that shows no row gives nulls, their rooms holding the zeros the append
            // started the record with.
            if (table->Eof() && table->Empty())
                routes_->Blocks.WriteNone(record);
            else
                routes_->Blocks.Write(record, from);
            ++RowsCopiedByBlocks;
            ++RowsCopiedFromOneTable;
            if ((!PostResultRows && out.AppendGathered()) || out.Post(false)) ++written;
            if (endAtNote && table->EndAtNotedRow()) break;
        }
        if (firstRowsAnswered) ++TKVXKeptFill::FirstRowsAnswersKept;
        ++TKVXKeptFill::OwnLoopRuns;
        if (!fillPending_) rowLimit_ = -1;
        return;
    }
    if (resuming) {
        // The ways are those the first part found and wrote by.
    } else if (reuse) {
        ++RoutesKept;
    } else {
        routes_->Proven = false;
        routes_->BlocksReady = false;
        routes.clear();
        routes.reserve(columns_.size());
        bool keepable = keptPlan;
        for (int32_t i = 0; i < ColumnCount(); ++i) {
            const int32_t field = Column(i).ResultField;
            if (Column(i).Hidden || field < 0) continue;
            TKVXResultRoutes::TRoute& route = routes.emplace_back();
            route.Column = i;
            route.Field = field;
            if (!CopyRowsThroughValues && field < cursor.FieldDefs->Count()) {
                route.Target = cursor.FieldDefs->Items(field);
                const KVXBaseType type = route.Target->BaseType;
                const bool copyable = !IsBlobBaseType(type) && type != btBytes && type != btVarBytes &&
                                      !(IsStringBaseType(type) && route.Target->MemDataSize <= 1);
                // The source field must hold the value in the result field's own form.
                if (copyable && WalkToSourceField(i, route.Source) && route.Source.Def->BaseType == type &&
                    route.Source.Def->MemDataSize == route.Target->MemDataSize)
                    route.Fixed = true;
            }
            const TKVXFieldLink& c = Column(i);
            const bool oneStep = keepable && route.Fixed && route.Source.NullWhen.empty() &&
                                 c.SourceOperator == left_.get() && !(c.Computed && c.Expression) &&
                                 c.SourceColumn >= 0 && c.SourceColumn < left_->ColumnCount() &&
                                 !left_->Column(c.SourceColumn).SourceOperator &&
                                 left_->Column(c.SourceColumn).SourceTable == route.Source.Table;
            if (oneStep) {
                route.LeafColumn = c.SourceColumn;
                route.TargetType = route.Target->BaseType;
                route.TargetSize = route.Target->MemDataSize;
            } else
                keepable = false;
        }
        routes_->Kept = keepable;
    }
    // The keys of the rows written so far (DISTINCT): a null, or the value's type and bytes,
    // so that equal values and only those give equal keys; and the key being made.
    // Made only for a DISTINCT: most results have none, and the sets and the key cost a
    // statement's worth of small work to make and free.
    struct TSeenKeys {
        std::set<std::string> Ordered;
        std::unordered_set<std::string> Hashed;
        std::string Key;
    };
    std::unique_ptr<TSeenKeys> seen;
    std::string* key = nullptr;
    TKVXVariant value;
    const bool keysByBytes = !KVXDistinctKeysThroughValues;
    if (distinct_) {
        seen = std::make_unique<TSeenKeys>();
        key = &seen->Key;
    }
    // A distinct column's value read as AoReadValue reads it, walking the same way down to the
    // table the value is stored in, and its part of the key written from the field's bytes;
    // false, nothing written, where only AoReadValue can tell (a computed column, a BLOB, a
    // field it cannot find, no current record). A set operation's side changes row by row, so
    // the way is walked at each row.
    // A non-null value's part of a key by bytes: a mark, its base type, its size and its bytes.
    auto addKeyPart = [key](int32_t baseType, const void* bytes, int32_t size) {
        char head[2 + sizeof size];
        head[0] = '\1';
        head[1] = static_cast<char>(baseType);
        std::memcpy(head + 2, &size, sizeof size);
        key->append(head, sizeof head);
        key->append(static_cast<const char*>(bytes), static_cast<size_t>(size));
    };
    auto keyFromBytes = [this, key, &addKeyPart](int32_t column) {
        TKVXPlanTable* table = nullptr;
        int32_t at = 0;
        const TValueAt where = AoValueAt(column, table, at);
        if (where == TValueAt::Unknown) return false;
        if (where == TValueAt::Null) {
            *key += '\0';
            return true;
        }
        const TKVXCursor& cursor = table->Cursor();
        const uint8_t* record = cursor.CurrentRecord;
        if (!cursor.FieldDefs || !record || KVXReadFieldsThroughCursor || at < 0 || at >= cursor.FieldDefs->Count())
            return false;
        const TKVXFieldDef* field = cursor.FieldDefs->Items(at);
        if (!field || IsBlobBaseType(field->BaseType)) return false;
        if (RecordFieldIsNull(record, at)) {
            *key += '\0';
            return true;
        }
        addKeyPart(field->BaseType, record + field->MemOffset, field->MemDataSize);
        ++KVXDistinctKeyBytesRead;
        return true;
    };
    // Ways taken on the generations of their last full check all read the current record of
    // the one table noted there, each a Fixed way that passes no outer join (see KeptRoutesHold):
    // the record and whether the table shows no row are read once per row, not once per column.
    TKVXPlanTable* const oneTable = reuse && routes_->Proven && !CopyEachRouteAsBefore && !routes.empty() &&
                                            routes.front().Source.Table == routes_->ProvenTable
                                        ? routes.front().Source.Table
                                        : nullptr;
    // Such ways' bytes go run by run (see TKVXResultRoutes::Blocks), made once for the ways.
    const bool byBlocks = oneTable && !CopyFieldsOneByOne;
    // A correlated sub-select may add columns while the rows are written: the runs are then left.
    const size_t columnsAtStart = columns_.size();
    if (byBlocks && !routes_->BlocksReady) {
        TFieldRuns& runs = routes_->Blocks;
        runs.Clear();
        for (const TKVXResultRoutes::TRoute& route : routes)
            runs.Add(route.Source.Field, route.Field, route.Target->MemOffset, route.Source.Def->MemOffset,
                     route.Target->MemDataSize);
        runs.Finish(cursor.FieldDefs ? cursor.FieldDefs->Count() : -1,
                    cursor.FieldDefs ? cursor.FieldDefs->NullBitmapSize() : 0);
        routes_->BlocksReady = true;
    }
    // The result table's rooms, once kRowsBeforeRooms rows are written.
    std::unique_ptr<TResultRooms> rooms;
    // A first part stops after fillStop_ rows, each copied by its way (no rooms: their loop runs
    // to the end): only where every way is a copy of stored bytes.
    int64_t stopAt = fillStop_;
    // Ways taken again are all such copies (see KVXKeptFill.h): kept only where each was a Fixed
    // way with nothing to null it, and taken only where each found its target and source again.
    if (reuse && !TKVXKeptFill::WalkWaysForFirstRows) {
        if (stopAt >= 0) ++TKVXKeptFill::FirstRowsAnswersKept;
    } else {
        for (const TKVXResultRoutes::TRoute& route : routes)
            if (!route.Fixed || !route.Source.NullWhen.empty() || !route.Target || !route.Source.Def) stopAt = -1;
    }
    bool roomsTried = stopAt >= 0;
    // The tables the Fixed ways read, each with the joins that may leave its side out, noted
    // once: a row asks each such source once whether it shows a record, not once per column
    // (a join of three tables writes a dozen columns from three sources). Kept on the stack, so
    // that a statement of a row or a few pays no allocation for it; a result of more ways or
    // sources than they hold asks way by way.
    struct TSourceRow {
        const TKVXValueRoute* Route;
        const uint8_t* From;
        bool Nulled;
        bool None;
    };
    constexpr size_t kMostSources = 8, kMostRoutes = 64;
    TSourceRow sourceRows[kMostSources];
    uint8_t sourceOf[kMostRoutes];
    size_t sourceCount = 0;
    if (!oneTable && !CopyEachRouteAsBefore && routes.size() <= kMostRoutes) {
        for (size_t r = 0; r < routes.size(); ++r) {
            sourceOf[r] = 0;
            if (!routes[r].Fixed) continue;
            const TKVXValueRoute& source = routes[r].Source;
            size_t at = 0;
            while (at < sourceCount &&
                   !(sourceRows[at].Route->Table == source.Table && sourceRows[at].Route->NullWhen == source.NullWhen))
                ++at;
            if (at == kMostSources) {
                sourceCount = 0;
                break;
            }
            if (at == sourceCount) sourceRows[sourceCount++] = {&source, nullptr, false, false};
            sourceOf[r] = static_cast<uint8_t>(at);
        }
    }
    TSourceRow* const sourceRowsAt = sourceCount ? sourceRows : nullptr;
    int64_t j = resuming ? fillRows_ : 0;
    int64_t written = resuming ? fillWritten_ : 0;
    try {
        if (!resuming) ResultFirst();
        for (; !ResultEof(); ResultNext()) {
        row:
            if (stopAt >= 0 && written >= stopAt) {
                if (MayFillInPart()) {
                    // The row stood on is the first of the rest.
                    pendFrom(j, written);
                    break;
                }
                // A result written whole: the rest goes on here, by rooms where they serve.
                stopAt = -1;
                roomsTried = false;
            }
            ++j;
            if (rowLimit_ >= 0 && written >= rowLimit_) break;
            if (firstRow_ > 0 && j < firstRow_) continue;
            if (filter_ && !filter_->EvaluateBoolean()) continue;
            if (distinct_ && keysByBytes) {
                key->clear();
                for (int32_t d : distinctColumns_) {
                    if (keyFromBytes(d)) continue;
                    AoReadValue(value, d, true);
                    if (value.IsNull()) {
                        *key += '\0';
                        continue;
                    }
                    addKeyPart(value.BaseType, value.Buffer, value.Size);
                }
                if (!seen->Hashed.insert(*key).second) continue;
            } else if (distinct_) {
                key->clear();
                for (int32_t d : distinctColumns_) {
                    AoReadValue(value, d, true);
                    if (value.IsNull()) {
                        *key += '\0';
                        continue;
                    }
                    const std::string bytes(reinterpret_cast<const char*>(value.Buffer),
                                            static_cast<size_t>(value.Size));
                    *key += '\1';
                    *key += static_cast<char>(value.BaseType);
                    *key += std::to_string(bytes.size()) + ':' + bytes;
                }
                if (!seen->Ordered.insert(*key).second) continue;
            }
            if (written >= kRowsBeforeRooms && !roomsTried) {
                roomsTried = true;
                if (!WriteRowsThroughBuffer && !PostResultRows && !CopyRowsThroughValues && !routes.empty()) {
                    rooms = std::make_unique<TResultRooms>(cursor, columns_);
                    for (const TKVXResultRoutes::TRoute& route : routes)
                        if (!route.Fixed || !route.Target || !route.Source.Def ||
                            !rooms->Add(route.Column, route.Field, route.Source, route.Target->MemOffset,
                                        route.Source.Def->MemOffset, route.Target->MemDataSize)) {
                            rooms.reset();
                            break;
                        }
                }
                // Once rooms take the rows, an operator that only passes on its one child's rows
                // as the child's own table gives them (a projection over a leaf), with nothing to
                // judge per row (no filter, DISTINCT, TOP or first row), steps that table itself
                // and writes the rows into the rooms in a loop of its own: the same rows in the
                // same order, without the calls between.
                if (rooms && !StepRowsThroughOperators && !filter_ && !distinct_ && rowLimit_ < 0 && firstRow_ <= 0 &&
                    !materialized_ && left_ && !right_ && left_->materialized_ && left_->result_ &&
                    rooms->OnlyTable() == left_->result_.get() && dynamic_cast<const TKVXAOTableExpr*>(this))
                    rooms->Direct = left_->result_.get();
            }
            if (rooms) {
                if (!rooms->Refused && rooms->Write()) {
                    ++written;
                    if (rooms->Direct) {
                        if (rooms->WriteRest(j, written)) break;
                        // The row stood on is not yet counted or written: the loop's turn for it
                        // starts here, without the step, and takes the usual way.
                        goto row;
                    }
                    continue;
                }
                rooms->Refused = false;
                if (rooms->GaveUp()) rooms.reset();
            }
            out.BeginAppend();
            uint8_t* record = cursor.CurrentRecord;
            const uint8_t* const oneFrom = oneTable ? oneTable->Cursor().CurrentRecord : nullptr;
            if (oneFrom && byBlocks && columns_.size() == columnsAtStart) {
                // The ways' columns and fields are those the ways were proven on: nothing
                // between the proof and the last row makes, hides or moves a result field.
                // A table that shows no row gives nulls, their rooms holding the zeros the append
                // started the record with.
                if (oneTable->Eof() && oneTable->Empty())
                    routes_->Blocks.WriteNone(record);
                else
                    routes_->Blocks.Write(record, oneFrom);
                ++RowsCopiedFromOneTable;
                ++RowsCopiedByBlocks;
                if ((!PostResultRows && out.AppendGathered()) || out.Post(false)) ++written;
                continue;
            }
            if (oneFrom) {
                const bool none = oneTable->Eof() && oneTable->Empty();
                for (const TKVXResultRoutes::TRoute& route : routes) {
                    const TKVXFieldLink& column = Column(route.Column);
                    if (column.Hidden || column.ResultField != route.Field) continue;
                    const bool null = none || RecordFieldIsNull(oneFrom, route.Source.Field);
                    RecordSetFieldNull(record, route.Field, null);
                    if (!null)
                        CopyFieldBytes(record + route.Target->MemOffset, oneFrom + route.Source.Def->MemOffset,
                                       route.Target->MemDataSize);
                }
                ++RowsCopiedFromOneTable;
                if ((!PostResultRows && out.AppendGathered()) || out.Post(false)) ++written;
                continue;
            }
            for (size_t k = 0; k < sourceCount; ++k) {
                TSourceRow& row = sourceRows[k];
                const TKVXValueRoute& way = *row.Route;
                row.Nulled = !way.NullWhen.empty() && NulledAlongRoute(way);
                row.From = way.Table->Cursor().CurrentRecord;
                row.None = way.Table->Eof() && way.Table->Empty();
            }
            const uint8_t* sourceAt = sourceOf;
            for (const TKVXResultRoutes::TRoute& route : routes) {
                const uint8_t source = sourceRowsAt ? *sourceAt++ : 0;
                // A column a correlated sub-select named while the rows were written has no field.
                const TKVXFieldLink& column = Column(route.Column);
                if (column.Hidden || column.ResultField != route.Field) continue;
                if (route.Fixed) {
                    const TKVXValueRoute& way = route.Source;
                    bool null;
                    const uint8_t* from;
                    if (sourceRowsAt) {
                        const TSourceRow& row = sourceRowsAt[source];
                        null = row.Nulled;
                        from = row.From;
                        if (from || null) null = null || row.None || RecordFieldIsNull(from, way.Field);
                    } else {
                        // Most ways pass no outer join (every way of a kept plan): no call to ask.
                        null = !way.NullWhen.empty() && NulledByOuterJoin(way);
                        from = way.Table->Cursor().CurrentRecord;
                        if (from || null)
                            null = null || (way.Table->Eof() && way.Table->Empty()) || RecordFieldIsNull(from, way.Field);
                    }
                    if (from || null) {
                        RecordSetFieldNull(record, route.Field, null);
                        if (!null) CopyFieldBytes(record + route.Target->MemOffset, from + way.Def->MemOffset,
                                                  route.Target->MemDataSize);
                        continue;
                    }
                }
                if (route.Target && AoCopyValue(route.Column, record, route.Field, *route.Target)) continue;
                AoReadValue(value, route.Column, true);
                out.SetValue(value, route.Field);
            }
            if ((!PostResultRows && out.AppendGathered()) || out.Post(false)) ++written;
        }
    } catch (...) {
        if (rooms) rooms->Keep();
        throw;
    }
    if (rooms) rooms->Keep();
    if (!fillPending_) rowLimit_ = -1;
}

void TKVXAO::FinishKeepingReader() {
    // Writing and finishing go through the result cursor's own record buffer and move it: the
    // reader's buffer and place are its own again afterwards.
    TKVXCursor& cursor = result_->Cursor();
    uint8_t* const shown = cursor.CurrentRecord;
    const bool bof = cursor.Bof, eof = cursor.Eof;
    const KVXRecordId at = cursor.CurrentRecordId;
    if (fillRecord_) cursor.CurrentRecord = fillRecord_;
    const auto restore = [&]() {
        cursor.CurrentRecord = shown;
        cursor.Bof = bof;
        cursor.Eof = eof;
        cursor.CurrentRecordId = at;
    };
    try {
        if (fillPending_) FillResultTable();
        FinishResultTable();
    } catch (...) {
        fillPending_ = false;
        fillRecord_ = nullptr;
        restore();
        throw;
    }
    fillRecord_ = nullptr;
    restore();
}

void TKVXAO::FillRest() {
    if (!fillPending_) return;
    FinishKeepingReader();
}

void TKVXAO::DropRest() noexcept {
    if (!fillPending_) return;
    fillPending_ = false;
    try {
        FinishKeepingReader();
    } catch (...) {
    }
}


bool TKVXAO::KeptProjectionOfLeaf() const {
    return !TKVXKeptColumns::RestoreInFull && !ResultWorkAsBefore && topLevel_ && !filter_ && !right_ && left_ &&
           columns_.size() == rerunColumns_.size() && typeid(*this) == typeid(TKVXAOTableExpr) &&
           typeid(*left_) == typeid(TKVXAOTable) && !left_->left_ && !left_->right_;
}

// Inline in its callers: a run's materialisation and the completion of a fill left pending.
[[gnu::always_inline]] inline void TKVXAO::FinishResultTable() {
    const bool keep = KeepChildForRerun && left_ && left_->IsLeaf() && !right_;
    const bool firstFinish = rerunColumns_.empty();
    // Noted at the first run: a later run starts from the same columns (RestoreForRerun), and
    // making the result table sets only their result fields again.
    if (keep && (rerunColumns_.empty() || ResultWorkAsBefore)) rerunColumns_ = columns_;
    // Walked through the list's own storage: this runs for every column of every run.
    TKVXPlanTable* const result = result_.get();
    // A kept projection finishing into the table its finished columns were noted for: they are
    // what the walk below would make of the columns this run started from (see KVXKeptColumns.h).
    // (Noted only for such a projection, which it stays: its shape is the plan's.)
    if (keep && !TKVXKeptColumns::FinishInPlace && !TKVXKeptColumns::RestoreInFull && !ResultWorkAsBefore &&
        finishedFor_ == result && !finishedSwapped_ && finishedColumns_.size() == columns_.size() &&
        columns_.size() == rerunColumns_.size()) {
        columns_.swap(finishedColumns_);
        finishedSwapped_ = true;
        ++TKVXKeptColumns::SwappedFinishes;
    } else {
        FinishColumns(result);
        // Noted from a plan's second run on: a plan run once (a new query object's) copies no more.
        if (keep && !firstFinish && !TKVXKeptColumns::FinishInPlace && KeptProjectionOfLeaf()) {
            finishedColumns_ = columns_;
            finishedFor_ = result;
        } else {
            finishedColumns_.clear();
            finishedFor_ = nullptr;
        }
        finishedSwapped_ = false;
    }
    FinishProjection(keep);
}

void TKVXAO::FinishColumns(TKVXPlanTable* result) {
    for (TKVXFieldLink* c = columns_.data(), *const end = c + columns_.size(); c != end; ++c) {
        if (c->Hidden || c->ResultField < 0) {
            // Its source goes with the children.
            c->Hidden = true;
            c->SourceOperator = nullptr;
            c->SourceTable = nullptr;
            continue;
        }
        // Mostly none: a kept plan's columns read their table.
        if (c->Expression) c->Expression.reset();
        c->Computed = false;
        c->SourceOperator = nullptr;
        c->SourceTable = result;
        c->SourceColumn = c->ResultField;
    }
}

// Inline in FinishResultTable, its one caller.
[[gnu::always_inline]] inline void TKVXAO::FinishProjection(bool keep) {
    if (!projectionNames_.empty()) {
        // The select list is what the query's dataset shows: its columns, in its order, under its
        // names. Loading the field definitions again (the dataset does when it opens on the
        // cursor) must not bring back the hidden columns in table order.
        TKVXCursor& cursor = result_->Cursor();
        bool shows = false;
        if (renewedResult_ == result_.get() && !FreshResultTables && !ResultWorkAsBefore) {
            if (renewedShowsProjection_ < 0)
                renewedShowsProjection_ = ShowsProjection(cursor, projectionNames_, projectionDisplay_) ? 1 : 0;
            else
                ++ProjectionAnswersReused;
            shows = renewedShowsProjection_ > 0;
        } else {
            shows = !FreshResultTables && ShowsProjection(cursor, projectionNames_, projectionDisplay_);
        }
        if (!shows) cursor.SetProjection(projectionNames_, projectionDisplay_);
        cursor.KeepVisibleFields = true;
    } else {
        ShowOwnFieldsOfTaken(*result_);
    }
    renewedResult_ = nullptr;
    materialized_ = true;
    if (keep) {
        // The leaf stays for the next run, its table closed as freeing it would close it.
        keptLeft_ = std::move(left_);
        keptLeft_->ReleaseForRerun();
    }
    left_.reset();
    right_.reset();
    // A kept plan is a statement's own (never an operator's child): whoever reads its result
    // (the query's processor, an INSERT's rows, a sub-select's use) goes to the first row itself.
    if (!keep || ResultRerunAsBefore) result_->First();
}

void TKVXAO::NoteOrderForRerun() {
    // Most plans have no ORDER BY: then the noted lists need only be empty.
    if (!CopyEmptyOrderForRerun && orderNames_.empty() && orderDirections_.empty() && orderCases_.empty()) {
        rerunOrderNames_.clear();
        rerunOrderDirections_.clear();
        rerunOrderCases_.clear();
    } else {
        rerunOrderNames_ = orderNames_;
        rerunOrderDirections_ = orderDirections_;
        rerunOrderCases_ = orderCases_;
    }
    rerunOrderNoted_ = !rerunOrderNames_.empty() || !rerunOrderDirections_.empty() || !rerunOrderCases_.empty();
}

void TKVXAO::RestoreNotedOrder() {
    // The noted lists stay as the noting left them, which says whether they are empty (noted
    // empty, the lists held are emptied by the copy).
    const bool looksAtNoted = LookAtNotedOrderEveryRun || rerunOrderNoted_;
    if (looksAtNoted && rerunOrderNames_.empty() && rerunOrderDirections_.empty() && rerunOrderCases_.empty() &&
        orderNames_.empty() && orderDirections_.empty() && orderCases_.empty())
        return;
    orderNames_ = rerunOrderNames_;
    orderDirections_ = rerunOrderDirections_;
    orderCases_ = rerunOrderCases_;
}

namespace {

// A column made as it was noted: every part but the value last read for an expression, which
// every read writes before it is given out (AoGetValue); parts a run left as they were are not
// written again (the texts and the expression's count are most of a copy's cost).
void RestoreColumn(TKVXFieldLink& to, const TKVXFieldLink& from) {
    if (!fw::SameBytes(to.Name, from.Name)) to.Name = from.Name;
    if (!fw::SameBytes(to.DisplayName, from.DisplayName)) to.DisplayName = from.DisplayName;
    to.FieldType = from.FieldType;
    to.Precision = from.Precision;
    to.Size = from.Size;
    to.Flag1 = from.Flag1;
    to.Flag2 = from.Flag2;
    to.Extra = from.Extra;
    to.SourceOperator = from.SourceOperator;
    to.SourceTable = from.SourceTable;
    to.Hidden = from.Hidden;
    to.SourceColumn = from.SourceColumn;
    to.Computed = from.Computed;
    to.Aggregate = from.Aggregate;
    if (to.Expression != from.Expression) to.Expression = from.Expression;
    to.ResultField = from.ResultField;
}

// The parts of a column that finishing a kept run wrote (FinishResultTable), as noted.
inline void RestoreFinishedParts(TKVXFieldLink& to, const TKVXFieldLink& from) {
    to.SourceOperator = from.SourceOperator;
    to.SourceTable = from.SourceTable;
    to.Hidden = from.Hidden;
    to.SourceColumn = from.SourceColumn;
    to.Computed = from.Computed;
    if (to.Expression != from.Expression) to.Expression = from.Expression;
}

// Every part RestoreColumn restores is the same.
bool SameColumn(const TKVXFieldLink& a, const TKVXFieldLink& b) {
    return a.Name == b.Name && a.DisplayName == b.DisplayName && a.FieldType == b.FieldType &&
           a.Precision == b.Precision && a.Size == b.Size && a.Flag1 == b.Flag1 && a.Flag2 == b.Flag2 &&
           a.Extra == b.Extra && a.SourceOperator == b.SourceOperator && a.SourceTable == b.SourceTable &&
           a.Hidden == b.Hidden && a.SourceColumn == b.SourceColumn && a.Computed == b.Computed &&
           a.Aggregate == b.Aggregate && a.Expression == b.Expression && a.ResultField == b.ResultField;
}

} // namespace

bool TKVXAO::RestoreForRerun() {
    if (!keptLeft_) return false;
    // The last run's rows go as freeing the plan would give them back; or the table stays for
    // the next run to renew (RerunResultTable), with the projection it showed.
    if (rerunResult_ && context_) context_->GiveResultTable(std::move(rerunResult_));
    rerunResult_.reset();
    const bool renew = rerunShapeNoted_ && !ResultRerunAsBefore;
    if (result_ && result_->GiveBack && context_) {
        if (renew) rerunResult_ = std::move(result_);
        else context_->GiveResultTable(std::move(result_));
    }
    result_.reset();
    left_ = std::move(keptLeft_);
    // The statement's kept projection over one table leaf, whose runs were traced (see
    // KVXKeptColumns.h): the last run finished from the noted columns, so only what finishing
    // wrote differs. (No parent operator writes the columns of a top one.)
    bool swappedBack = false;
    // A restore by parts counted, and under the test switch checked against the noted columns.
    auto countPartRestore = [this] {
        ++TKVXKeptColumns::PartRestores;
        if (TKVXKeptColumns::CheckEveryRestore)
            for (size_t i = 0; i < columns_.size(); ++i)
                if (!SameColumn(columns_[i], rerunColumns_[i])) {
                    ++TKVXKeptColumns::Mismatches;
                    RestoreColumn(columns_[i], rerunColumns_[i]);
                }
    };
    if (finishedSwapped_) {
        // The last run swapped the finished columns in (FinishResultTable): the columns it
        // started from, which are the noted ones, come back the same way.
        columns_.swap(finishedColumns_);
        finishedSwapped_ = false;
        swappedBack = true;
    }
    if (ResultWorkAsBefore || columns_.size() != rerunColumns_.size()) {
        columns_ = rerunColumns_;
    } else if (swappedBack) {
        countPartRestore();
    } else if (KeptProjectionOfLeaf()) {
        TKVXFieldLink* to = columns_.data();
        const TKVXFieldLink* from = rerunColumns_.data();
        for (TKVXFieldLink* const end = to + columns_.size(); to != end; ++to, ++from) RestoreFinishedParts(*to, *from);
        countPartRestore();
    } else {
        for (size_t i = 0; i < columns_.size(); ++i) RestoreColumn(columns_[i], rerunColumns_[i]);
    }
    RestoreOrderForRerun();
    if (routes_) routes_->ColumnsRestored = true;
    if (!renew) {
        projectionNames_.clear();
        projectionDisplay_.clear();
    }
    rerunning_ = true;
    prepared_ = false;
    materialized_ = false;
    return true;
}

// ---- source tables --------------------------------------------------------------------------------

bool TKVXAO::AoOpenSourceTables() {
    if (leaf_) {
        if (!result_) return false;
        try {
            if (!result_->IsOpen()) result_->Open();
        } catch (...) {
            return false;
        }
        return true;
    }
    if (left_ && !left_->AoOpenSourceTables()) return false;
    return !right_ || right_->AoOpenSourceTables();
}

bool TKVXAO::AoLockSourceTables() {
    if (leaf_) {
        if (result_ && result_->IsOpen() && !readLockHeld_) {
            if (!result_->Cursor().LockTable(1, 2, 20)) return false;
            readLockHeld_ = true;
        }
        return true;
    }
    // One leaf under this operator: its grant's own look is the only one.
    if (!right_ && left_ && left_->leaf_) return left_->AoLockSourceTables();
    // The leaves' read locks one after another, nothing read in between: one look at the file's
    // header after the last grant stands for a look after each (KVXLockGrantRound.h). A round
    // already open on the thread (the caller's) takes the look over.
    // (Apart, so that the one-leaf path above stays as lean as it was.)
    const auto inRound = [this]() __attribute__((noinline)) -> bool {
        KVXLockGrantRound round;
        const bool locked =
            (!left_ || left_->AoLockSourceTables()) && (!right_ || right_->AoLockSourceTables());
        try {
            round.End();
        } catch (...) {
            // The file could not be settled: no read lock of the tree stays for reads to trust.
            AoUnlockSourceTables();
            throw;
        }
        return locked;
    };
    return inRound();
}

bool TKVXAO::AoUnlockSourceTables() {
    bool ok = true;
    if (leaf_) {
        if (readLockHeld_ && result_ && result_->IsOpen()) {
            if (result_->Cursor().UnlockTable(1, true)) readLockHeld_ = false;
            else ok = false;
        }
        return ok;
    }
    if (left_) ok = left_->AoUnlockSourceTables() && ok;
    if (right_) ok = right_->AoUnlockSourceTables() && ok;
    return ok;
}

TKVXFieldLink TKVXFieldLink::OfChild(TKVXAO* child, int32_t n, const std::string& name) {
    TKVXFieldLink c;
    c.Name = name;
    CopyOfChild(c, child, n);
    return c;
}

void TKVXFieldLink::CopyOfChild(TKVXFieldLink& c, TKVXAO* child, int32_t n) {
    const TKVXFieldLink& s = child->Column(n);
    c.FieldType = s.FieldType;
    c.Precision = s.Precision;
    c.Size = s.Size;
    c.Flag1 = s.Flag1;
    c.Flag2 = s.Flag2;
    c.Extra = s.Extra;
    c.Aggregate = s.Aggregate;
    c.SourceOperator = child;
    c.SourceColumn = n;
}

// ---- key routes (joins, grouping) ---------------------------------------------------------------

bool TKVXAO::WalkToSourceField(int32_t column, TKVXValueRoute& route) {
    route = TKVXValueRoute();
    // The way AoReadValue goes, step by step.
    TKVXAO* op = this;
    for (;;) {
        if (op->setOperation_ || column < 0 || column >= op->ColumnCount()) return false;
        const TKVXFieldLink& c = op->Column(column);
        if (c.Computed && c.Expression) return false;
        if (c.SourceOperator) {
            // Only a join leaves a side of its row out (its null flags); the others never do.
            if ((c.SourceOperator == op->left_.get() || c.SourceOperator == op->right_.get()) &&
                (ResultWorkAsBefore || op->join_))
                route.NullWhen.emplace_back(op, c.SourceOperator);
            op = c.SourceOperator;
            column = c.SourceColumn;
            continue;
        }
        if (!c.SourceTable) return false;
        const TKVXCursor& cursor = c.SourceTable->Cursor();
        if (!cursor.FieldDefs || c.SourceColumn < 0 || c.SourceColumn >= cursor.FieldDefs->Count()) return false;
        const TKVXFieldDef* def = cursor.FieldDefs->Items(c.SourceColumn);
        if (!def) return false;
        route.Table = c.SourceTable;
        route.Field = c.SourceColumn;
        route.Def = def;
        return true;
    }
}

bool TKVXAO::FindValueRoute(int32_t column, TKVXValueRoute& route) {
    if (ReadKeysThroughOperators) {
        route = TKVXValueRoute();
        return false;
    }
    return WalkToSourceField(column, route) && !IsBlobBaseType(route.Def->BaseType);
}

bool TKVXAO::NulledByOuterJoin(const TKVXValueRoute& route) { return NulledAlongRoute(route); }

const uint8_t* TKVXAO::RoutedBytes(const TKVXValueRoute& route) {
    if (NulledByOuterJoin(route)) return nullptr;
    TKVXPlanTable& table = *route.Table;
    if (table.Eof() && table.Empty()) return nullptr;
    const uint8_t* record = table.Cursor().CurrentRecord;
    if (!record || RecordFieldIsNull(record, route.Field)) return nullptr;
    return record + route.Def->MemOffset;
}

bool TKVXAO::ReadByRoute(const TKVXValueRoute& route, TKVXVariant& value, bool copy) {
    if (NulledByOuterJoin(route)) {
        value.SetNull();
        return true;
    }
    TKVXPlanTable& table = *route.Table;
    if (table.Eof() && table.Empty()) {
        value.SetNull();
        return true;
    }
    const uint8_t* record = table.Cursor().CurrentRecord;
    if (!record) return false;
    if (RecordFieldIsNull(record, route.Field)) value.SetNull(route.Def->BaseType);
    else value.SetBuffer(record + route.Def->MemOffset, route.Def->MemDataSize, route.Def->BaseType, copy);
    return true;
}
