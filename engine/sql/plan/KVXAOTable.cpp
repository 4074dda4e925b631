// The table leaf and the join operators (see KVXAOTable.h).
#include "engine/sql/plan/KVXAOTable.h"

#include "engine/sql/expr/KVXExprNode.h"
#include "engine/sql/expr/KVXExpression.h"
#include "engine/sql/plan/KVXAOSet.h"
#include "engine/sql/plan/KVXJoinColumns.h"
#include "engine/sql/plan/KVXKeptReadLock.h"
#include "engine/sql/plan/KVXKeyOrder.h"
#include "engine/sql/plan/KVXListedOrder.h"
#include "engine/sql/plan/KVXNodeClasses.h"
#include "engine/sql/plan/KVXSpilledCopies.h"
#include "engine/storage/tables/KVXBaseSession.h"
#include "engine/storage/tables/KVXRangeWalkAsNew.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "engine/storage/tempmem/KVXTempEngine.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <type_traits>
#include <typeinfo>

namespace {

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// What a node of a filter yields when its evaluation cannot raise an error: btChar for any
// ANSI text, btLogical for a condition, the base type of anything else; btNone for a null
// constant (which compares with anything); nullopt where evaluating it might fail (a
// conversion, a sub-select, arithmetic, a BLOB read, a function not known here).
// The classes below, in the order SafeKind tries them. None derives from another: a node of
// exactly one of them is that one's and no earlier one's, as the casts in that order find.
template <class T, class... Earlier> constexpr bool kFirstOfItsClasses = (!std::is_base_of_v<Earlier, T> && ...);
static_assert(kFirstOfItsClasses<TKVXExprNodeConst, TKVXExprNodeField> &&
              kFirstOfItsClasses<TKVXExprNodeComparison, TKVXExprNodeField, TKVXExprNodeConst> &&
              kFirstOfItsClasses<TKVXExprNodeBoolean, TKVXExprNodeField, TKVXExprNodeConst, TKVXExprNodeComparison> &&
              kFirstOfItsClasses<TKVXExprNodeStringFunction, TKVXExprNodeField, TKVXExprNodeConst,
                                 TKVXExprNodeComparison, TKVXExprNodeBoolean> &&
              kFirstOfItsClasses<TKVXExprNodeArithmetic, TKVXExprNodeField, TKVXExprNodeConst, TKVXExprNodeComparison,
                                 TKVXExprNodeBoolean, TKVXExprNodeStringFunction>);

// A node as one of SafeKind's classes: at most one is set, the first the casts in SafeKind's
// order find. A node of exactly one of them is taken by its type, without a cast.
struct TSafeKindNode {
    TKVXExprNodeField* Field = nullptr;
    TKVXExprNodeConst* Constant = nullptr;
    TKVXExprNodeComparison* Comparison = nullptr;
    TKVXExprNodeBoolean* Boolean = nullptr;
    TKVXExprNodeStringFunction* Text = nullptr;
    TKVXExprNodeArithmetic* Sum = nullptr;

    explicit TSafeKindNode(TKVXExprNode* node) {
        if (!TKVXNodeClasses::ByCasts) {
            const std::type_info& type = typeid(*node);
            if (type == typeid(TKVXExprNodeField)) Field = static_cast<TKVXExprNodeField*>(node);
            else if (type == typeid(TKVXExprNodeConst)) Constant = static_cast<TKVXExprNodeConst*>(node);
            else if (type == typeid(TKVXExprNodeComparison)) Comparison = static_cast<TKVXExprNodeComparison*>(node);
            else if (type == typeid(TKVXExprNodeBoolean)) Boolean = static_cast<TKVXExprNodeBoolean*>(node);
            else if (type == typeid(TKVXExprNodeStringFunction)) Text = static_cast<TKVXExprNodeStringFunction*>(node);
            else if (type == typeid(TKVXExprNodeArithmetic)) Sum = static_cast<TKVXExprNodeArithmetic*>(node);
            else ByCasts(node);
            return;
        }
        ByCasts(node);
    }

private:
    void ByCasts(TKVXExprNode* node) {
        if ((Field = dynamic_cast<TKVXExprNodeField*>(node))) return;
        if ((Constant = dynamic_cast<TKVXExprNodeConst*>(node))) return;
        if ((Comparison = dynamic_cast<TKVXExprNodeComparison*>(node))) return;
        if ((Boolean = dynamic_cast<TKVXExprNodeBoolean*>(node))) return;
        if ((Text = dynamic_cast<TKVXExprNodeStringFunction*>(node))) return;
        Sum = dynamic_cast<TKVXExprNodeArithmetic*>(node);
    }
};

std::optional<KVXBaseType> SafeKind(TKVXExprNode* node) {
    constexpr KVXBaseType kAnsi = btChar, kCondition = btLogical, kNull = btNone;
    if (!node) return std::nullopt;
    auto ansi = [](KVXBaseType t) { return t == btChar || t == btString; };
    const TSafeKindNode as(node);
    if (auto* field = as.Field) {
        if (field->FieldNo < 0 || IsBlobBaseType(field->BaseType) || field->BaseType == btNone) return std::nullopt;
        return ansi(field->BaseType) ? kAnsi : field->BaseType;
    }
    if (auto* constant = as.Constant) {
        if (constant->ChildCount() != 0) return std::nullopt;
        if (constant->Value.IsNull()) return kNull;
        const KVXBaseType t = constant->Value.BaseType;
        if (IsBlobBaseType(t)) return std::nullopt;
        return ansi(t) ? kAnsi : t;
    }
    // Two operands that compare without a conversion: ANSI texts, or values of one type.
    auto comparable = [](KVXBaseType a, KVXBaseType b) {
        if (a == btNone || b == btNone) return true;
        return a == b && (a == btChar || IsNumericBaseType(a) || IsDateTimeBaseType(a));
    };
    if (auto* comparison = as.Comparison) {
        if (comparison->Quantifier != 0 || comparison->ChildCount() != 2) return std::nullopt;
        const auto l = SafeKind(comparison->Child(0)), r = SafeKind(comparison->Child(1));
        if (!l || !r || !comparable(*l, *r)) return std::nullopt;
        // A prefix comparison measures its pattern as text.
        if (comparison->PartialCompare && (*l != btChar && *l != btNone)) return std::nullopt;
        return kCondition;
    }
    if (auto* boolean = as.Boolean) {
        std::vector<KVXBaseType> kinds;
        for (int32_t i = 0; i < boolean->ChildCount(); ++i) {
            const auto k = SafeKind(boolean->Child(i));
            if (!k) return std::nullopt;
            kinds.push_back(*k);
        }
        switch (boolean->Operator) {
        case keoNot:
            return kinds.size() == 1 && (kinds[0] == btLogical || kinds[0] == btNone) ? std::optional(kCondition) : std::nullopt;
        case keoAnd:
        case keoOr:
            for (const KVXBaseType k : kinds)
                if (k != btLogical && k != btNone) return std::nullopt;
            return kinds.empty() ? std::nullopt : std::optional(kCondition);
        case keoBetween:
        case keoNotBetween:
            if (kinds.size() != 3 || !comparable(kinds[0], kinds[1]) || !comparable(kinds[0], kinds[2]) ||
                !comparable(kinds[1], kinds[2]))
                return std::nullopt;
            return kCondition;
        case keoIsNull:
        case keoIsNotNull: return kinds.size() == 1 ? std::optional(kCondition) : std::nullopt;
        default: return std::nullopt;
        }
    }
    if (auto* text = as.Text) {
        if (text->Operator == keoConcat) {
            // Of ANSI texts (or nulls, which it skips).
            if (text->ChildCount() < 1) return std::nullopt;
            for (int32_t i = 0; i < text->ChildCount(); ++i) {
                const auto k = SafeKind(text->Child(i));
                if (!k || (*k != kAnsi && *k != kNull)) return std::nullopt;
            }
            return kAnsi;
        }
        // SUBSTRING of a text by constant whole numbers.
        if (text->Operator != keoSubstring || text->ChildCount() < 2 || text->ChildCount() > 3) return std::nullopt;
        const auto from = SafeKind(text->Child(0));
        if (!from || (*from != btChar && *from != btNone)) return std::nullopt;
        for (int32_t i = 1; i < text->ChildCount(); ++i) {
            TKVXExprNode* const child = text->Child(i);
            auto* number = child && !TKVXNodeClasses::ByCasts && typeid(*child) == typeid(TKVXExprNodeConst)
                               ? static_cast<TKVXExprNodeConst*>(child)
                               : dynamic_cast<TKVXExprNodeConst*>(child);
            if (!number || number->Value.IsNull() ||
                (number->Value.BaseType != btInteger && number->Value.BaseType != btSmallInt &&
                 number->Value.BaseType != btShortInt))
                return std::nullopt;
        }
        return kAnsi;
    }
    if (auto* sum = as.Sum) {
        // "+" of ANSI texts: a concatenation.
        if (sum->Operator != keoAdd || sum->ChildCount() < 2) return std::nullopt;
        for (int32_t i = 0; i < sum->ChildCount(); ++i) {
            const auto k = SafeKind(sum->Child(i));
            if (!k || *k != btChar) return std::nullopt;
        }
        return kAnsi;
    }
    return std::nullopt;
}

} // namespace

// ---- table leaf ------------------------------------------------------------------------------------

TKVXAOTable::TKVXAOTable(TKVXPlanContext* context, const std::string& databaseName, const std::string& tableName,
                         bool inMemory, const std::string& alias, bool noTemporaryFiles)
    : TKVXAO(context, nullptr, nullptr, alias, tableName), databaseName_(databaseName), inMemory_(inMemory),
      noTemporaryFiles_(noTemporaryFiles) {
    leaf_ = true;
    NoTemporaryFiles = noTemporaryFiles;
    result_ = NewTable();
    try {
        // Unpositioned: whoever reads the leaf starts with a First, after the filter is set.
        result_->Open(false);
    } catch (const std::exception&) {
        RaiseKVX(10303, "Cannot open table %s, InMemory = %d", {tableName, inMemory ? 1 : 0});
    }
    const TKVXFieldDefs& fields = *result_->Cursor().FieldDefs;
    columns_.reserve(static_cast<size_t>(fields.Count()));
    for (int32_t i = 0; i < fields.Count(); ++i) {
        const TKVXFieldDef* f = fields.Items(i);
        // Made in place: a link is large, and moving one costs as much as filling it.
        TKVXFieldLink& c = columns_.emplace_back();
        c.Name = f->Name;
        c.FieldType = f->FieldType;
        c.Size = f->Size;
        c.SourceTable = result_.get();
        c.SourceColumn = i;
        c.Hidden = true;
    }
    // The columns are these fields: a later open proving the same definitions has them too.
    ProveOpenDefinitions();
    columnsProof_ = openProof_;
    columnsProven_ = openProven_;
}

void TKVXAOTable::ProveOpenDefinitions() {
    const TKVXCursor& cursor = result_->Cursor();
    openProven_ = KVXProveDefinitions && KVXProveDefinitions(cursor, openProof_);
    openProjections_ = cursor.Projections;
}

std::unique_ptr<TKVXPlanTable> TKVXAOTable::NewTable() const {
    auto table = std::make_unique<TKVXPlanTable>(context_->NewCursor(databaseName_, tableName_, inMemory_),
                                                 databaseName_, inMemory_);
    table->CursorHome = context_;
    SetUpCursor(*table);
    return table;
}

void TKVXAOTable::SetUpCursor(TKVXPlanTable& table) const {
    table.Cursor().DisableTempFiles = noTemporaryFiles_;
    table.Cursor().ReadOnly = true;
}

// Inline in ReleaseForRerun, its one caller.
[[gnu::always_inline]] inline bool TKVXAOTable::KeepOpenForRerun() noexcept {
    if (inMemory_ || !result_->IsOpen()) return false;
    // On a shared file only a transaction may keep it open (its change lock keeps the others
    // off): elsewhere the read lock stays to go back with the close.
    const TKVXBaseSession* session = result_->Cursor().Session;
    if (!session || (session->MultiUser && !session->InTransaction)) return false;
    // The statement's read lock goes as every run gives it back (or waits for the next run to
    // take it up, see KVXUnlockParksRead); the open table stays.
    const bool tookUpOpen = tookUpOpen_;
    tookUpOpen_ = false;
    if (readLockHeld_) {
        KVXUnlockParksRead = tookUpOpen;
        try {
            result_->Cursor().UnlockTable(1, true);
        } catch (...) {
        }
        KVXUnlockParksRead = false;
        readLockHeld_ = false;
    }
    if (!result_->KeepOpen()) return false;
    // The cursor forgets the filter, which the table may outlive (the next run binds it again).
    result_->Cursor().SecondFilterExpression = nullptr;
    keptOpen_ = true;
    prepared_ = false;
    if (KeptOpenTableInPlace) {
        // The table stays where the run had it, and the columns with it: the next run that takes
        // it up open finds the leaf as this run left it (see ReopenForRerun).
        keptInPlace_ = true;
        return true;
    }
    MoveTableAside();
    return true;
}

void TKVXAOTable::MoveTableAside() noexcept {
    keptTable_ = std::move(result_);
    for (TKVXFieldLink& c : columns_) c.SourceTable = nullptr;
}

void TKVXAOTable::ReleaseForRerun() {
    const bool keepsCursor = result_ && !ResultRerunAsBefore && !ReopenThroughContext;
    // Closed as freeing it would close it, but kept for the next run.
    keptTable_.reset();
    keptWalk_.reset();
    keptOpen_ = false;
    keptInPlace_ = false;
    if (keepsCursor && KeepOpenBetweenRuns && KeepOpenForRerun()) return;
    CloseForRerun(keepsCursor);
}

void TKVXAOTable::CloseForRerun(bool keepsCursor) {
    // The read lock goes back with the table lock of the close that keeps the cursor; a close
    // that does not keep it leaves the read lock to be given back as before.
    const bool readGoesWithClose =
        KVXReadLockGoesWithKeptClose && keepsCursor && readLockHeld_ && result_->IsOpen();
    const auto giveReadLockBack = [this]() {
        if (readLockHeld_ && result_ && result_->IsOpen()) {
            try {
                result_->Cursor().UnlockTable(1, true);
            } catch (...) {
            }
        }
    };
    if (!readGoesWithClose) giveReadLockBack();
    tookUpOpen_ = false;
    if (result_ && !ResultRerunAsBefore && !ReopenThroughContext) {
        // The close drops the cursor's walks over the filter; the cursor forgets the filter
        // itself before the filter could go (which the table outlives once kept). The range walk
        // object the close would free stays with the leaf, made as new, for the next run's
        // search to fill instead of making one.
        TKVXCursor& cursor = result_->Cursor();
        if (ResultWorkAsBefore) cursor.SetFilterExpression(nullptr, nullptr, nullptr);
        std::shared_ptr<TKVXRangeWalk> walk;
        if (!ReadyLeafEveryRun && cursor.RangeWalk.use_count() == 1) walk = std::move(cursor.RangeWalk);
        KVXCloseTakesReadLock = readGoesWithClose;
        const bool kept = result_->CloseToKeep();
        KVXCloseTakesReadLock = false;
        if (!kept && readGoesWithClose) giveReadLockBack();
        if (kept) {
            result_->Cursor().SecondFilterExpression = nullptr;
            keptTable_ = std::move(result_);
            if (walk) {
                KVXMakeRangeWalkAsNew(*walk);
                keptWalk_ = std::move(walk);
            }
        }
    }
    readLockHeld_ = false;
    if (result_) result_->Cursor().SetFilterExpression(nullptr, nullptr, nullptr);
    result_.reset();
    for (TKVXFieldLink& c : columns_) c.SourceTable = nullptr;
    prepared_ = false;
}

bool TKVXAOTable::ReopenForRerun() {
    if (keptInPlace_) {
        // Left open where the last run had it: taken up there while still open and kept in the
        // session of this run; closed meanwhile (0), opened again as a kept closed table is.
        keptInPlace_ = false;
        keptOpen_ = false;
        if (!result_ || !context_) return false;
        const int32_t open = result_->ResumeKeptOpenWithRead(context_->SessionOf(databaseName_, inMemory_));
        if (open > 0) return TakeUpTableInPlace(open == 2);
        MoveTableAside();
        if (open < 0) keptTable_.reset();
    }
    return ReopenKeptTable();
}

bool TKVXAOTable::ReopenKeptTable() {
    if (result_ || !context_) return false;
    std::unique_ptr<TKVXPlanTable> table = std::move(keptTable_);
    if (table && keptOpen_) {
        keptOpen_ = false;
        // Taken back open only by the session it was kept in; closed meanwhile (0), it is opened
        // again below as a kept closed table is.
        const int32_t open = table->ResumeKeptOpenWithRead(context_->SessionOf(databaseName_, inMemory_));
        if (open > 0) return ResumeOpenTable(std::move(table), open == 2);
        if (open < 0) table.reset();
    }
    bool sameCursor = false;
    // The statement takes the table's read lock right after: the open asks it with its own
    // table lock where it can (see KVXKeptReadLock.h).
    struct OpenRequest {
        ~OpenRequest() {
            KVXOpenTakesReadLockFor = nullptr;
            KVXReadLockTakenWithOpen = nullptr;
        }
    } request;
    bool readTaken = false;
    try {
        if (table && table->ReadyKept()) {
            SetUpCursor(*table);
            ++ReopenedKeptTables;
            sameCursor = true;
        } else {
            table.reset();
            table = NewTable();
        }
        KVXReadLockTakenWithOpen = nullptr;
        KVXOpenTakesReadLockFor = KVXReadLockWithKeptOpen ? &table->Cursor() : nullptr;
        table->Open(false);
        KVXOpenTakesReadLockFor = nullptr;
        readTaken = KVXReadLockTakenWithOpen == &table->Cursor();
        KVXReadLockTakenWithOpen = nullptr;
    } catch (const std::exception&) {
        // A read lock the open took goes before the table closes.
        if (table && KVXReadLockTakenWithOpen == &table->Cursor()) {
            try {
                table->Cursor().UnlockTable(1, true);
            } catch (...) {
            }
        }
        filterBound_ = false;
        return false;
    }
    // The filter stays bound only to the cursor object it was bound to.
    if (!sameCursor) filterBound_ = false;
    result_ = std::move(table);
    // Held as AoLockSourceTables would have taken it: that call, and every give-back, see it so.
    readLockHeld_ = readTaken;
    ProveOpenDefinitions();
    return TakeUpTable();
}

bool TKVXAOTable::ResumeOpenTable(std::unique_ptr<TKVXPlanTable> table, bool readTaken) {
    // Open since the last run, and kept open only while nothing could change the table's
    // definitions (every structure change closes such a cursor first): the last open's proof
    // holds, and the filter stays bound to the same cursor. The statement takes its read lock,
    // unless the resume took it up (held as AoLockSourceTables would have taken it).
    result_ = std::move(table);
    readLockHeld_ = readTaken;
    tookUpOpen_ = true;
    ++ResumedOpenTables;
    if (ReadyLeafEveryRun) ProveOpenDefinitions();
    return TakeUpTable();
}

// Inline in ReopenForRerun, its one caller.
[[gnu::always_inline]] inline bool TKVXAOTable::TakeUpTableInPlace(bool readTaken) {
    // As ResumeOpenTable takes a table up, but where the columns, still linked to it, stay the
    // table's fields the links and the rest of what the last run set stand.
    if (!ColumnsStillFields()) return ResumeOpenTable(std::move(result_), readTaken);
    readLockHeld_ = readTaken;
    tookUpOpen_ = true;
    ++ResumedOpenTables;
    ++ColumnChecksKept;
    RestoreOrderForRerun();
    return true;
}

[[gnu::always_inline]] inline bool TKVXAOTable::ColumnsStillFields() const {
    // Definitions proven the same as when the columns were last found to be the table's fields
    // are those fields.
    return openProven_ && columnsProven_ && openProof_ == columnsProof_ && !ReadyLeafEveryRun;
}

bool TKVXAOTable::TakeUpTable() {
    // The plan was built on these fields: any other table is planned anew.
    if (ColumnsStillFields()) {
        ++ColumnChecksKept;
    } else {
        const TKVXFieldDefs* fields = result_->Cursor().FieldDefs.get();
        bool same = fields && fields->Count() == ColumnCount();
        for (int32_t i = 0; same && i < fields->Count(); ++i) {
            const TKVXFieldDef* f = fields->Items(i);
            const TKVXFieldLink& c = Column(i);
            same = f && f->Name == c.Name && f->FieldType == c.FieldType && f->Size == c.Size && c.SourceColumn == i;
        }
        if (!same) {
            // Freed as the table would have been (the leaf never runs again), a read lock taken
            // with the open given back first.
            if (readLockHeld_) {
                readLockHeld_ = false;
                try {
                    result_->Cursor().UnlockTable(1, true);
                } catch (...) {
                }
            }
            result_.reset();
            filterBound_ = false;
            return false;
        }
        columnsProof_ = openProof_;
        columnsProven_ = openProven_;
    }
    for (TKVXFieldLink& c : columns_) c.SourceTable = result_.get();
    RestoreOrderForRerun();
    prepared_ = false;
    return true;
}

// Inline in Prepare, its one caller.
[[gnu::always_inline]] inline void TKVXAOTable::BindFilter(TKVXCursor& cursor, TKVXAO* outerOperator, TKVXCursor* outerCursor) {
    TKVXExpression& filter = *filter_;
    const bool constantsInPlace = constantsInPlace_;
    constantsInPlace_ = false;
    // Bound to this very cursor at an earlier run, under definitions this open proves the same,
    // showing the same fields: every field of the filter would be found where it was. What this
    // run's parameters gave its constants is prepared as binding prepares it, unless each was
    // written over in place: then every node has the children, and every constant the type,
    // size and buffer, it had when the run before prepared them, and preparing again would
    // work out the same form. The record buffer its fields read is left where the last run left
    // it: the filter is evaluated only by the cursor's reads, and each of them binds it to the
    // record it reads first (the searches, TKVXTableData::RecordVisible).
    if (filterBound_ && !ReadyLeafEveryRun && !outerOperator && !outerCursor && openProven_ &&
        boundProof_ == openProof_ && boundFilter_ == &filter && boundRecord_ == cursor.CurrentRecord &&
        cursor.Projections == openProjections_) {
        cursor.Touch();
        cursor.SecondFilterExpression = &filter;
        cursor.FilterWalk = {};
        // Mostly there is none (keeping the table open let it go): the reset's call is left out.
        if (cursor.RangeWalk) cursor.RangeWalk.reset();
        if (SetKeptFilterRecordEveryRun) filter.SetRecordBuffer(cursor.CurrentRecord, false);
        if (constantsInPlace && !PrepareKeptFilterEveryRun)
            ++KeptFilterFormsLeft;
        else if (filter.Root)
            filter.Root->PrepareAfterBind();
        ++FilterBindingsKept;
        return;
    }
    filterBound_ = false;
    cursor.SetFilterExpression(&filter, outerOperator, outerCursor);
    filterBound_ = openProven_ && !outerOperator && !outerCursor && cursor.Projections == openProjections_;
    boundProof_ = openProof_;
    boundFilter_ = &filter;
    boundRecord_ = cursor.CurrentRecord;
}

void TKVXAOTable::SetSelectList(TKVXFields& items, int32_t lastItem, bool distinct) {
    if (items.empty()) {
        TKVXAO::SetSelectList(items, lastItem, distinct);
        return;
    }
    for (const auto& item : items) {
        if (!item.Qualifier.empty() && !KVXSameName(item.Qualifier, KnownAs()))
            RaiseKVX(30327, "Invalid table name in reference. Table name = %s, table alias = %s, tname = %s",
                     {Upper(tableName_), Upper(alias_), Upper(item.Qualifier)});
        if (item.Star) {
            std::vector<int32_t> found;
            FindColumnsEx("*", "", false, &found, true);
            return;
        }
    }
    TKVXAO::SetSelectList(items, lastItem, distinct);
}

// Inline in both preparations.
[[gnu::always_inline]] inline void TKVXAOTable::TakeKeptWalk(TKVXCursor& cursor) {
    // Binding left the cursor without a range walk, as a new or newly opened cursor is: the one
    // the last run kept (made as new) takes its place.
    if (keptWalk_) {
        if (!cursor.RangeWalk) {
            cursor.Touch();
            cursor.RangeWalk = std::move(keptWalk_);
            ++RangeWalksKept;
        }
        keptWalk_.reset();
    }
}

void TKVXAOTable::PrepareForKeptRerun() {
    // Prepare(false) with no outer references, less what it would find nothing to do for: a
    // kept plan's leaf has no DISTINCT (else its preparation goes the general way), is not the
    // statement's result (no projection to show), has no children to prepare or materialise and
    // no steps of its own around them.
    if (distinct_ || !result_ || prepared_) {
        Prepare(false, nullptr, nullptr);
        return;
    }
    TKVXCursor& cursor = result_->Cursor();
    if (filter_) BindFilter(cursor, nullptr, nullptr);
    TakeKeptWalk(cursor);
    topLevel_ = false;
    prepared_ = true;
    if (!orderNames_.empty()) ApplyHeldOrder();
}

void TKVXAOTable::Prepare(bool topLevel, TKVXAO* outerOperator, TKVXCursor* outerCursor) {
    TKVXCursor& cursor = result_->Cursor();
    if (distinct_) {
        // The key: the ORDER BY columns, then every distinct column not among them.
        TKVXStringList names = orderNames_, dirs = orderDirections_, cases = orderCases_;
        for (int32_t d : distinctColumns_) {
            bool listed = false;
            for (const auto& n : names) listed = listed || KVXSameName(n, Column(d).Name);
            if (listed) continue;
            names.push_back(Column(d).Name);
            dirs.push_back("ASC");
            cases.push_back("CASE");
        }
        cursor.UseTemporaryIndex(names, dirs, cases);
        orderNames_.clear();
        orderDirections_.clear();
        orderCases_.clear();
    }
    if (filter_) BindFilter(cursor, outerOperator, outerCursor);
    TakeKeptWalk(cursor);
    TKVXAO::Prepare(topLevel, outerOperator, outerCursor);
    // A leaf that is the statement's result (a live SELECT of one table) shows only the columns
    // its select list names, under their names. The operators read the leaf by the table's own
    // field numbers, and the filter is bound above, so neither depends on what the cursor shows.
    if (topLevel && SelectListApplied() && !SelectedColumns().empty()) {
        TKVXStringList names, resultNames;
        for (int32_t c : SelectedColumns()) {
            const TKVXFieldLink& link = Column(c);
            names.push_back(link.Name);
            resultNames.push_back(link.DisplayName.empty() ? link.Name : link.DisplayName);
        }
        cursor.SetProjection(names, resultNames);
    }
    // No First here: whoever reads the leaf starts with one, and every First tests the records
    // before the first passing one against the filter again (a sub-select in it runs again).
}

// ---- join: creation ------------------------------------------------------------------------------

TKVXAOJoin::TKVXAOJoin(TKVXPlanContext* context, std::unique_ptr<TKVXAO> left,
                       std::unique_ptr<TKVXExpression> onRemainder, const TKVXFields* rightKeys,
                       const TKVXFields* leftKeys, bool natural, KVXJoinType joinType, std::unique_ptr<TKVXAO> right)
    : TKVXAO(context, std::move(left), std::move(right), "", ""), joinType_(joinType),
      onRemainder_(std::move(onRemainder)) {
    join_ = true;
    materialized_ = false;
    inner_ = joinType == kjtInner;
    outer_ = joinType == kjtLeft || joinType == kjtRight || joinType == kjtFull;
    cross_ = joinType == kjtCross;
    const int32_t l1 = leftKeys ? static_cast<int32_t>(leftKeys->size()) : 0;
    const int32_t l2 = rightKeys ? static_cast<int32_t>(rightKeys->size()) : 0;
    if (!cross_ && !natural && l1 != l2) RaiseKVX(10330, "Error - different lists length. L1 = %d, L2 = %d", {l1, l2});

    if (!ResolveColumnsAsBefore) {
        // Made in place, room for both children's columns first: a link is large, and moving one
        // (and every one before it when the array grows) costs as much as filling it. A few more
        // for the computed items a select list adds to the join.
        const size_t room = TKVXJoinColumns::ExactColumnRoom ? 0 : TKVXJoinColumns::kComputedRoom;
        columns_.reserve(columns_.size() + static_cast<size_t>(left_->ColumnCount() + right_->ColumnCount()) + room);
        for (TKVXAO* child : {left_.get(), right_.get()}) {
            for (int32_t n = 0; n < child->ColumnCount(); ++n) {
                const TKVXFieldLink& s = child->Column(n);
                TKVXFieldLink& c = columns_.emplace_back();
                c.Name = s.DisplayName.empty() || child->IsLeaf() ? s.Name : s.DisplayName;
                TKVXFieldLink::CopyOfChild(c, child, n);
                c.Hidden = s.Hidden;
            }
        }
    } else {
        for (TKVXAO* child : {left_.get(), right_.get()}) {
            for (int32_t n = 0; n < child->ColumnCount(); ++n) {
                const TKVXFieldLink& s = child->Column(n);
                TKVXFieldLink c =
                    TKVXFieldLink::OfChild(child, n, s.DisplayName.empty() || child->IsLeaf() ? s.Name : s.DisplayName);
                c.Hidden = s.Hidden;
                columns_.push_back(std::move(c));
            }
        }
    }
    const int32_t leftCount = left_->ColumnCount();
    auto fromLeft = [&](int32_t column) { return column < leftCount; };

    if (cross_) {
        NameResultColumns();
        return;
    }
    if (natural) {
        for (int32_t r = leftCount; r < ColumnCount(); ++r)
            for (int32_t l = 0; l < leftCount; ++l) {
                if (!KVXSameName(Column(l).Name, Column(r).Name)) continue;
                leftKeys_.push_back(l);
                rightKeys_.push_back(r);
                Column(l).Hidden = false;
                Column(r).Hidden = false;
                std::vector<int32_t> found;
                left_->FindColumnsEx(left_->Column(Column(l).SourceColumn).Name, "", false, &found, true);
                found.clear();
                right_->FindColumnsEx(right_->Column(Column(r).SourceColumn).Name, "", false, &found, true);
            }
    } else {
        for (int32_t list = 0; list < 2; ++list) {
            const TKVXFields* keys = list == 0 ? leftKeys : rightKeys;
            if (!keys) continue;
            for (size_t i = 0; i < keys->size(); ++i) {
                const TKVXSelectListItem& item = (*keys)[i];
                std::vector<int32_t> found;
                const int32_t n = FindColumnsEx(item.FieldName, item.Qualifier, false, &found, true);
                if (n != 1 || found.size() != 1)
                    RaiseKVX(list == 0 ? 10331 : 10332,
                             "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, "
                             "FieldExists = %d",
                             {item.Qualifier, item.FieldName, static_cast<int32_t>(i), n});
                (list == 0 ? leftKeys_ : rightKeys_).push_back(found.front());
            }
        }
    }
    if (leftKeys_.size() != rightKeys_.size())
        RaiseKVX(10332, "Error - different lists length. L1 = %d, L2 = %d",
                 {static_cast<int32_t>(leftKeys_.size()), static_cast<int32_t>(rightKeys_.size())});
    if (leftKeys_.empty()) RaiseKVX(10333, "Empty field list, item count = %d", {0});
    std::vector<std::string> leftOrder, rightOrder;
    // Whether every key name goes through a ";"-separated text unchanged.
    bool listable = true;
    for (size_t k = 0; k < leftKeys_.size(); ++k) {
        if (fromLeft(leftKeys_[k]) == fromLeft(rightKeys_[k]))
            RaiseKVX(10334, "Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = %d, No2 = %d.",
                     {Column(leftKeys_[k]).Name, Column(rightKeys_[k]).Name, leftKeys_[k], rightKeys_[k]});
        if (!fromLeft(leftKeys_[k])) std::swap(leftKeys_[k], rightKeys_[k]);
        leftOrder.push_back(left_->Column(Column(leftKeys_[k]).SourceColumn).Name);
        rightOrder.push_back(right_->Column(Column(rightKeys_[k]).SourceColumn).Name);
        listable = listable && KVXListsAsItself(leftOrder.back()) && KVXListsAsItself(rightOrder.back());
    }
    // Each input is asked for its rows in key order; names a text gives back as they are go
    // over as they are (see KVXKeyOrder.h).
    if (listable && !TKVXKeyOrder::ThroughText) {
        ++TKVXKeyOrder::HandedAsNames;
        for (auto [child, names] : {std::pair{left_.get(), &leftOrder}, std::pair{right_.get(), &rightOrder}}) {
            KVXOrderByKeyNames(*names, child->orderNames_, child->orderDirections_, child->orderCases_);
            if (child->distinct_) child->AoSetDistinct(child->distinctText_);
        }
    } else {
        left_->SetOrderBy(KVXJoinedNames(leftOrder), "", "");
        right_->SetOrderBy(KVXJoinedNames(rightOrder), "", "");
    }
    NameResultColumns();
}

TKVXAOJoin::~TKVXAOJoin() { onRemainder_.reset(); }

void TKVXAOJoin::Prepare(bool topLevel, TKVXAO* outerOperator, TKVXCursor* outerCursor) {
    if (onRemainder_ && !prepared_) onRemainder_->BindToOperators(this, outerOperator, outerCursor);
    if (!prepared_ && !cross_ && !leftKeys_.empty() && !inputs_[0].Child) {
        inputs_[0].Child = left_.get();
        inputs_[1].Child = right_.get();
        TakeOrder(left_.get());
        TakeOrder(right_.get());
    }
    if (!prepared_ && !cross_ && joinType_ != kjtFull && !leftKeys_.empty()) ChooseLookup(outerOperator, outerCursor);
    TKVXAO::Prepare(topLevel, outerOperator, outerCursor);
    // The remainder read the children, which are gone now.
    onRemainder_.reset();
}

bool TKVXAOJoin::UniqueKeyIndex(TKVXAO* leaf, const std::vector<int32_t>& keys,
                                const std::vector<int32_t>& otherKeys, std::vector<int32_t>& fields,
                                std::string& indexName) {
    if (!leaf->IsLeaf() || leaf->distinct_ || !dynamic_cast<TKVXAOTable*>(leaf) || !leaf->ResultTable()) return false;
    TKVXCursor& cursor = leaf->ResultTable()->Cursor();
    const TKVXIndexDefs* indexes = cursor.IndexDefs.get();
    const TKVXFieldDefs* tableFields = cursor.FieldDefs.get();
    if (!indexes || !tableFields) return false;
    // Each key a stored field of the leaf, of the very type and no narrower than its partner,
    // so that the partner's value goes into the key buffer unchanged.
    std::vector<int32_t> keyFields;
    for (size_t k = 0; k < keys.size(); ++k) {
        const TKVXFieldLink& column = Column(keys[k]);
        const TKVXFieldLink& other = Column(otherKeys[k]);
        if (column.SourceOperator != leaf) return false;
        const TKVXFieldLink& source = leaf->Column(column.SourceColumn);
        if (source.Computed || source.SourceTable != leaf->ResultTable() || source.SourceColumn < 0) return false;
        const TKVXFieldDef* field = tableFields->Items(source.SourceColumn);
        if (!field || field->FieldType != other.FieldType || other.FieldType == kftNone) return false;
        if ((field->FieldType == kftString || field->FieldType == kftChar) && other.Size > field->Size) return false;
        if (field->FieldType != kftString && field->FieldType != kftChar && field->FieldType != kftInteger &&
            field->FieldType != kftSmallInt && field->FieldType != kftLargeInt && field->FieldType != kftAutoInc)
            return false;
        keyFields.push_back(source.SourceColumn);
    }
    for (int32_t i = 0; i < indexes->Count(); ++i) {
        const TKVXIndexDef* index = indexes->Items(i);
        if (!index || (!index->Unique && !index->Primary) || index->Temporary ||
            index->ColumnCount() != static_cast<int32_t>(keyFields.size()))
            continue;
        std::vector<int32_t> ordered;
        for (int32_t c = 0; c < index->ColumnCount(); ++c) {
            const TKVXIndexColumn& column = index->Columns(c);
            if (column.CaseInsensitive) break;
            for (size_t k = 0; k < keyFields.size(); ++k)
                if (KVXSameName(tableFields->Items(keyFields[k])->Name, column.FieldName)) {
                    ordered.push_back(static_cast<int32_t>(k));
                    break;
                }
            if (static_cast<int32_t>(ordered.size()) != c + 1) break;
        }
        if (ordered.size() != keyFields.size()) continue;
        fields = keyFields;
        indexName = index->Name;
        return true;
    }
    return false;
}

void TKVXAOJoin::ChooseLookup(TKVXAO* outerOperator, TKVXCursor* outerCursor) {
    // The input looked up: the right one (the left of an inner join, exchanged, when only it
    // fits); never the side an outer join keeps whole.
    std::vector<int32_t> fields;
    std::string indexName;
    bool lookLeft = false;
    if (joinType_ == kjtInner || joinType_ == kjtLeft) {
        lookLeft = !UniqueKeyIndex(right_.get(), rightKeys_, leftKeys_, fields, indexName);
        if (lookLeft && joinType_ == kjtLeft) return;
    } else {
        lookLeft = true;
    }
    if (lookLeft && !UniqueKeyIndex(left_.get(), leftKeys_, rightKeys_, fields, indexName)) return;
    TKVXAO* looked = lookLeft ? left_.get() : right_.get();
    TKVXAO* driving = lookLeft ? right_.get() : left_.get();
    // Worth it when the driving rows are few against the table: a lookup costs a few reads of
    // the index, the merge reads and sorts the whole table.
    const int64_t tableRows = looked->ResultTable()->Cursor().GetRecordCount();
    driving->Prepare(false, outerOperator, outerCursor);
    ChildPrepared(driving, outerOperator, outerCursor);
    const int64_t drivingRows = InputRows(driving);
    if (drivingRows * 4 >= tableRows) return;
    looked->orderNames_.clear();
    looked->orderDirections_.clear();
    looked->orderCases_.clear();
    // The looked-up input is read by its index's ranges, never in key order.
    InputOf(looked).TookOrder = false;
    looked->Prepare(false, outerOperator, outerCursor);
    TKVXCursor& cursor = looked->ResultTable()->Cursor();
    cursor.SetIndexName(indexName);
    if (lookLeft) {
        // The driving input goes left: a right join's kept input becomes the left join's.
        std::swap(left_, right_);
        std::swap(leftKeys_, rightKeys_);
        swapped_ = true;
        if (joinType_ == kjtRight) joinType_ = kjtLeft;
    }
    lookupFields_ = fields;
    lookupKey_.assign(static_cast<size_t>(cursor.KeyBufferSize), 0);
    lookup_ = true;
    lookupOneRecord_ = OneRecordPerKey(cursor, indexName);
}

bool TKVXAOJoin::OneRecordPerKey(const TKVXCursor& cursor, const std::string& indexName) {
    const TKVXIndexDefs* indexes = cursor.IndexDefs.get();
    const TKVXFieldDefs* tableFields = cursor.FieldDefs.get();
    const TKVXConstraintDefs* constraints = cursor.ConstraintDefs.get();
    if (!indexes || !tableFields || !constraints) return false;
    const int32_t at = indexes->IndexOf(indexName);
    const TKVXIndexDef* index = at < 0 ? nullptr : indexes->Items(at);
    if (!index || index->Temporary || index->ColumnCount() <= 0) return false;
    // Each column kept whole: a key kept in part could be shared by records whose whole values
    // differ.
    for (int32_t c = 0; c < index->ColumnCount(); ++c) {
        const TKVXIndexColumn& column = index->Columns(c);
        const int32_t f = tableFields->IndexOf(column.FieldName);
        const TKVXFieldDef* def = f < 0 ? nullptr : tableFields->Items(f);
        if (!def || IsBlobBaseType(def->BaseType) || def->BaseType == btBytes || def->BaseType == btVarBytes ||
            (IsStringBaseType(def->BaseType) && column.MaxIndexedSize < def->Size))
            return false;
    }
    // Only a primary or unique key constraint on the index refuses a record whose key another
    // record has: the index's own flags are not checked when records are written.
    for (int32_t k = 0; k < constraints->Count(); ++k) {
        const TKVXConstraintDef* c = constraints->Items(k);
        if (c && (c->ConstraintType == kctPrimaryKey || c->ConstraintType == kctUnique) &&
            c->TargetId == index->ObjectId)
            return true;
    }
    return false;
}

void TKVXAOJoin::BeforeMaterialize() {
    if (lookup_) return;
    if ((joinType_ != kjtInner && joinType_ != kjtFull) || KeepInputOrder) return;
    auto pushed = [](TKVXAO* child) {
        return child->IsLeaf() && child->ResultTable()->Cursor().SecondFilterExpression != nullptr;
    };
    if (pushed(left_.get()) || pushed(right_.get())) return;
    if (InputRows(right_.get()) < InputRows(left_.get())) {
        std::swap(left_, right_);
        std::swap(leftKeys_, rightKeys_);
        swapped_ = true;
    }
}

// ---- join: inputs in key order --------------------------------------------------------------------

void TKVXAOJoin::TakeOrder(TKVXAO* child) {
    TInput& input = InputOf(child);
    if (SortInputsByIndexes || !child || child->orderNames_.empty() || child->rowLimit_ > 0 || child->distinct_ ||
        child->prepared_)
        return;
    input.Names = child->orderNames_;
    input.Directions = child->orderDirections_;
    input.Cases = child->orderCases_;
    input.TookOrder = true;
    child->orderNames_.clear();
    child->orderDirections_.clear();
    child->orderCases_.clear();
}

void TKVXAOJoin::ChildPrepared(TKVXAO* child, TKVXAO*, TKVXCursor*) {
    if (!inputs_[0].Child) return;
    TInput& input = InputOf(child);
    if (!input.TookOrder || input.Listed || input.Child != child) return;
    TKVXPlanTable* table = child->ResultTable();
    // A table with a stored index in this very order walks it, as it would have; a result table
    // that has an order of its own keeps it, and so does a filtered table with an index of just
    // the keys (walking it costs less than listing). An index that starts with the keys but has
    // further columns gives its order here too.
    bool exact = false;
    const TKVXIndexDef* index =
        table && child->leaf_ ? table->IndexForOrder(input.Names, input.Directions, input.Cases, exact) : nullptr;
    // A filtered table with an index of just the keys is listed too: walking that index for the
    // records the filter passed finds each one's place in it (a descent per record), where the
    // list reads only those records and sorts them in the index's order (keys, then record id).
    const bool keysOnly = index && static_cast<size_t>(index->ColumnCount()) <= input.Names.size();
    const bool listKeysOnly =
        keysOnly && !exact && !WalkFilteredKeyIndex && table->Cursor().CursorIsRestricted();
    if (!table || exact || (!child->leaf_ && table->HasIndex()) || (keysOnly && !listKeysOnly) ||
        (index && (!table->Cursor().FieldDefs ||
                   !TakeTies(input, *index, *table->Cursor().FieldDefs, input.Names.size())))) {
        GiveOrderBack(input);
        return;
    }
    if (!ListInput(input)) {
        // A filtered table forgets the records its filter passed in the walk just made: they
        // are kept in record order, which would otherwise stand in for the index's order.
        if (child->leaf_) table->Cursor().ResetRecordBitmap();
        GiveOrderBack(input);
        return;
    }
    input.Listed = true;
    input.TookOrder = false;
    ++ListedCount;
}

bool TKVXAOJoin::TakeTies(TInput& input, const TKVXIndexDef& index, const TKVXFieldDefs& fields, size_t keyCount) {
    input.TieFields.clear();
    input.TieDescending.clear();
    input.TieCaseBlind.clear();
    for (int32_t c = static_cast<int32_t>(keyCount); c < index.ColumnCount(); ++c) {
        const TKVXIndexColumn& column = index.Columns(c);
        const int32_t field = fields.IndexOf(column.FieldName);
        if (field < 0) return false;
        const TKVXFieldDef& def = *fields.Items(field);
        // Whole values of ordered types only: no BLOB family, no byte strings, no text the index
        // keeps only the start of.
        if (IsBlobBaseType(def.BaseType) || def.BaseType == btBytes || def.BaseType == btVarBytes ||
            (IsStringBaseType(def.BaseType) && column.MaxIndexedSize < def.Size))
            return false;
        input.TieFields.push_back(field);
        input.TieDescending.push_back(column.Descending ? 1 : 0);
        input.TieCaseBlind.push_back(column.CaseInsensitive ? 1 : 0);
    }
    return true;
}

void TKVXAOJoin::GiveOrderBack(TInput& input) {
    TKVXAO* child = input.Child;
    input.TookOrder = false;
    if (child->ResultTable() && (!child->ResultTable()->HasIndex() || child->leaf_)) {
        child->orderNames_ = input.Names;
        child->orderDirections_ = input.Directions;
        child->orderCases_ = input.Cases;
        // The join weighed listing this input already.
        child->ApplyOrderBy(*child->ResultTable(), false);
    }
    child->orderNames_.clear();
    child->orderDirections_.clear();
    child->orderCases_.clear();
}

bool TKVXAOJoin::ListInput(TInput& input) {
    TKVXAO* child = input.Child;
    TKVXPlanTable& table = *child->ResultTable();
    // The key columns of this child, in key order, ascending and case-sensitive as an index over
    // the keys orders them; then the ties, of which only a text column keeps text classes.
    const std::vector<int32_t>& keys =
        !leftKeys_.empty() && Column(leftKeys_.front()).SourceOperator == child ? leftKeys_ : rightKeys_;
    const size_t keyCount = keys.size();
    std::vector<TKVXOrderColumn> columns;
    // A key column's type may be wider than the values it gives (a computed or converted
    // column): every key keeps its values' text classes.
    columns.resize(keyCount);
    const TKVXFieldDefs* fields = table.Cursor().FieldDefs.get();
    for (size_t t = 0; t < input.TieFields.size(); ++t) {
        const TKVXFieldDef* def = fields ? fields->Items(input.TieFields[t]) : nullptr;
        columns.push_back({input.TieDescending[t] != 0, input.TieCaseBlind[t] != 0,
                           !def || IsStringBaseType(def->BaseType)});
    }
    const bool leftNull = leftNull_, rightNull = rightNull_;
    leftNull_ = rightNull_ = false;
    // The keys' routes (none where one has none); the values are kept, so they are copied.
    std::vector<TKVXValueRoute> routes(keyCount);
    for (size_t c = 0; c < keyCount; ++c)
        if (!FindValueRoute(keys[c], routes[c])) {
            routes.clear();
            break;
        }
    // Each row's record is copied as the listing reads it (see TInput::Records), with its record
    // id, while the copies stay within ListedRecordsLimit (a block taken only where its records
    // fit within it); past it they go on into a temporary file (TInput::Spilled) where the table
    // may make one, and are otherwise dropped. A table with a BLOB, memo or graphic field is read
    // again: its values are read through streams of the stored row.
    TKVXCursor& cursor = table.Cursor();
    bool copy = !ReadListedRowsAgain && fields && cursor.CurrentRecord && cursor.RecordBufferSize > 0;
    for (int32_t f = 0; copy && f < fields->Count(); ++f)
        if (IsBlobBaseType(fields->Items(f)->BaseType)) copy = false;
    const size_t recordSize = copy ? static_cast<size_t>(cursor.RecordBufferSize) : 0;
    // Past the memory limits the listing and the copies go to temporary files, where the table
    // may make them.
    const bool tempFiles = !cursor.DisableTempFiles && !KVXTempFilesDisabled();
    // Only a table leaf's copies are spilled: an operator's result table is kept in memory, where
    // reading a row again by id costs less than writing and reading its copy.
    const bool maySpill = copy && tempFiles && child->leaf_;
    constexpr size_t perBlock = TInput::kRecordsPerBlock;
    std::vector<std::unique_ptr<uint8_t[]>>& blocks = input.Records;
    // The rows copied, one a row in the order the listing reads them: the listing tells each
    // listed row's place among those (its row's copy).
    size_t copied = 0;
    blocks.clear();
    input.Places.clear();
    input.Spilled.reset();
    input.RecordSize = 0;
    const auto dropCopies = [&]() {
        copy = false;
        input.Spilled.reset();
        std::vector<std::unique_ptr<uint8_t[]>>().swap(blocks);
        copied = 0;
    };
    bool listed = false;
    // Each listed row's place among the rows as read.
    std::vector<uint32_t> readPlaces;
    try {
        listed = table.ListInOrder(
            columns,
            [&](size_t c, TKVXVariant& value) {
                if (c == 0 && copy) {
                    const size_t n = copied;
                    if (input.Spilled || (n + 1) * recordSize > ListedRecordsLimit) {
                        // A file the system refuses leaves the rows to be read again by id.
                        try {
                            if (!maySpill) {
                                dropCopies();
                            } else {
                                if (!input.Spilled) {
                                    input.Spilled = std::make_unique<TKVXSpilledCopies>(recordSize, ListedRecordsLimit);
                                    for (size_t i = 0; i < n; ++i)
                                        input.Spilled->Add(blocks[i / perBlock].get() + (i % perBlock) * recordSize);
                                    std::vector<std::unique_ptr<uint8_t[]>>().swap(blocks);
                                }
                                input.Spilled->Add(cursor.CurrentRecord);
                                ++copied;
                            }
                        } catch (const std::exception&) {
                            dropCopies();
                        }
                    } else {
                        const size_t within = n % perBlock;
                        if (within == 0) {
                            // A block holds no more records than the limit leaves room for.
                            const size_t room = std::min(perBlock, ListedRecordsLimit / recordSize - n);
                            blocks.push_back(std::make_unique_for_overwrite<uint8_t[]>(room * recordSize));
                        }
                        std::memcpy(blocks.back().get() + within * recordSize, cursor.CurrentRecord, recordSize);
                        ++copied;
                    }
                }
                if (c >= keyCount) table.GetValue(value, input.TieFields[c - keyCount]);
                else if (routes.empty() || !ReadByRoute(routes[c], value, true)) AoReadValue(value, keys[c], true);
            },
            ListMemoryLimit, input.Ids, false, tempFiles, &readPlaces);
    } catch (const std::exception&) {
        // The index built instead meets the error again, as it would have.
        input.Ids.clear();
    }
    // Every row read was copied, in the order read: each listed id's copy is at its row's place.
    if (listed && copy && copied == input.Ids.size() && readPlaces.size() == copied)
        input.Places = std::move(readPlaces);
    // Spilled copies are walked in the listing's order once put in it (Places then goes).
    bool placed = listed && copy && input.Places.size() == input.Ids.size();
    if (placed && input.Spilled) {
        try {
            input.Spilled->Arrange(input.Places);
            std::vector<uint32_t>().swap(input.Places);
            ++SpilledListings;
        } catch (const std::exception&) {
            placed = false;
        }
    }
    if (placed) {
        input.RecordSize = recordSize;
    } else {
        std::vector<std::unique_ptr<uint8_t[]>>().swap(input.Records);
        input.Places.clear();
        input.Spilled.reset();
    }
    leftNull_ = leftNull;
    rightNull_ = rightNull;
    if (!listed) {
        ++GaveWayCount;
        return false;
    }
    input.At = 0;
    return true;
}

int64_t TKVXAOJoin::InputRows(TKVXAO* child) {
    const TInput& input = InputOf(child);
    if (input.Listed && input.Child == child) return static_cast<int64_t>(input.Ids.size());
    return child->ResultRecordCount();
}

void TKVXAOJoin::InFirst(TKVXAO* child) {
    TInput& input = InputOf(child);
    if (!input.Listed || input.Child != child) {
        child->ResultTable()->First();
        return;
    }
    input.At = 0;
    if (input.Ids.empty()) child->ResultTable()->SetAtEnd();
    else InVisit(input);
}

void TKVXAOJoin::InVisit(TInput& input) {
    TKVXPlanTable& table = *input.Child->ResultTable();
    if (input.Spilled) {
        // A copy the file cannot give back is read again, as without copies.
        const uint8_t* record = nullptr;
        try {
            record = input.Spilled->At(input.At);
        } catch (const std::exception&) {
            input.Spilled.reset();
        }
        if (record) {
            table.StandOnCopy(input.Ids[input.At], record);
            ++RowsFromCopies;
            return;
        }
    }
    if (input.Records.empty()) {
        // Listed, the row passed the table's filter; the read locks keep it so.
        if (ReadListedRowsAgain) table.GotoRecord(input.Ids[input.At]);
        else table.GotoPassedRecord(input.Ids[input.At]);
        return;
    }
    table.StandOnCopy(input.Ids[input.At], input.RecordAt(input.Places[input.At]));
    ++RowsFromCopies;
}

void TKVXAOJoin::InNext(TKVXAO* child) {
    TInput& input = InputOf(child);
    if (!input.Listed || input.Child != child) {
        child->ResultTable()->Next();
        return;
    }
    if (input.At >= input.Ids.size()) return;
    if (++input.At < input.Ids.size()) InVisit(input);
    else child->ResultTable()->SetAtEnd();
}

bool TKVXAOJoin::InEof(TKVXAO* child) {
    const TInput& input = InputOf(child);
    if (!input.Listed || input.Child != child) return child->ResultTable()->Eof();
    return input.At >= input.Ids.size();
}

KVXRecordId TKVXAOJoin::InRecordId(TKVXAO* child) {
    const TInput& input = InputOf(child);
    if (!input.Listed || input.Child != child) return child->ResultTable()->RecordId();
    return input.Ids[input.At];
}

void TKVXAOJoin::InReturn(TKVXAO* child, bool atEnd, const KVXRecordId& after) {
    TInput& input = InputOf(child);
    TKVXPlanTable& table = *child->ResultTable();
    if (!input.Listed || input.Child != child) {
        if (atEnd) table.SetAtEnd();
        else table.GotoRecord(after);
        return;
    }
    if (input.At < input.Ids.size()) InVisit(input);
    else table.SetAtEnd();
}

// ---- join: reading -------------------------------------------------------------------------------

void TKVXAOJoin::FindKeyRoutes() {
    leftRoutes_.assign(leftKeys_.size(), TKVXValueRoute());
    rightRoutes_.assign(rightKeys_.size(), TKVXValueRoute());
    for (size_t k = 0; k < leftKeys_.size() && k < rightKeys_.size(); ++k)
        if (!FindValueRoute(leftKeys_[k], leftRoutes_[k]) || !FindValueRoute(rightKeys_[k], rightRoutes_[k])) {
            leftRoutes_.clear();
            rightRoutes_.clear();
            return;
        }
}

void TKVXAOJoin::ReadKey(TKVXVariant& value, size_t k, bool left) {
    const std::vector<TKVXValueRoute>& routes = left ? leftRoutes_ : rightRoutes_;
    if (k < routes.size() && ReadByRoute(routes[k], value)) return;
    AoReadValue(value, left ? leftKeys_[k] : rightKeys_[k], true);
}

namespace {

// The whole number a route's field holds in the current record of its table: false where the
// field is of another type, or its value null or read otherwise.
template <class T> bool RoutedWholeNumber(const TKVXValueRoute& route, KVXBaseType type, T& n) {
    if (!route.Def || route.Def->BaseType != type || route.Def->MemDataSize != static_cast<int32_t>(sizeof(T)))
        return false;
    const uint8_t* bytes = TKVXAO::RoutedBytes(route);
    if (!bytes) return false;
    std::memcpy(&n, bytes, sizeof n);
    return true;
}

// Both keys as whole numbers of one type, ordered as their values' Compare orders them.
template <class T>
bool CompareRoutedNumbers(const TKVXValueRoute& a, const TKVXValueRoute& b, KVXBaseType type, KVXCompareResult& c) {
    T x, y;
    if (!RoutedWholeNumber(a, type, x) || !RoutedWholeNumber(b, type, y)) return false;
    c = x < y ? kcrLess : x > y ? kcrGreater : kcrEqual;
    return true;
}

// Both keys non-null texts of their records that share a class, ordered by their bytes as their
// values' Compare orders them (a document number against a document number); false otherwise.
bool CompareRoutedTexts(const TKVXValueRoute& a, const TKVXValueRoute& b, KVXCompareResult& c) {
    if (!a.Def || !b.Def || a.Def->BaseType != btString || b.Def->BaseType != btString) return false;
    const uint8_t* x = TKVXAO::RoutedBytes(a);
    const uint8_t* y = TKVXAO::RoutedBytes(b);
    if (!x || !y) return false;
    // A class 0 leaves the length short, and the pair to the values' Compare.
    uint32_t lx = 0, ly = 0;
    const auto size = [](int32_t s) { return static_cast<uint32_t>(std::max(s, 0)); };
    if (!(KVXTextBytesClass(x, size(a.Def->MemDataSize), lx) & KVXTextBytesClass(y, size(b.Def->MemDataSize), ly)))
        return false;
    int r = std::memcmp(x, y, std::min(lx, ly));
    if (r == 0) r = lx < ly ? -1 : lx > ly ? 1 : 0;
    c = r < 0 ? kcrLess : r > 0 ? kcrGreater : kcrEqual;
    return true;
}

} // namespace

KVXCompareResult TKVXAOJoin::CompareKeys() {
    TKVXVariant& l = leftKey_;
    TKVXVariant& r = rightKey_;
    for (size_t k = 0; k < leftKeys_.size(); ++k) {
        // The common keys of a join (an integer id against an integer reference, a document
        // number against a document number) straight from the two records.
        if (!CompareKeysThroughValues && k < leftRoutes_.size() && k < rightRoutes_.size()) {
            const TKVXValueRoute& a = leftRoutes_[k];
            const TKVXValueRoute& b = rightRoutes_[k];
            KVXCompareResult c = kcrEqual;
            if (CompareRoutedNumbers<int32_t>(a, b, btInteger, c) || CompareRoutedNumbers<int64_t>(a, b, btLargeInt, c) ||
                CompareRoutedTexts(a, b, c)) {
                if (c != kcrEqual) return c;
                continue;
            }
        }
        ReadKey(l, k, true);
        ReadKey(r, k, false);
        KVXCompareResult c;
        try {
            c = static_cast<KVXCompareResult>(l.Compare(r, true, false, false));
        } catch (const std::exception& e) {
            RaiseKVX(10328, "Cannot compare values for fields: %s, %s. Error: %s",
                     {Column(leftKeys_[k]).Name, Column(rightKeys_[k]).Name, std::string(e.what())});
        }
        if (c != kcrEqual) return c;
    }
    return kcrEqual;
}

bool TKVXAOJoin::KeysEqualTo(const std::vector<TKVXVariant>& keys) {
    TKVXVariant& l = leftKey_;
    for (size_t k = 0; k < leftKeys_.size(); ++k) {
        ReadKey(l, k, true);
        if (l.Compare(keys[k], true, false, false) != kcrEqual) return false;
    }
    return true;
}

void TKVXAOJoin::Emit(bool hasLeft, const KVXRecordId& l, bool hasRight, const KVXRecordId& r) {
    if (!hasRight && joinType_ != kjtLeft && joinType_ != kjtFull) return;
    if (!hasLeft && joinType_ != kjtRight && joinType_ != kjtFull) return;
    rows_.push_back({hasLeft, l, hasRight, r});
}

void TKVXAOJoin::Merge() {
    rows_.clear();
    TKVXAO* const l = left_.get();
    TKVXAO* const r = right_.get();
    TKVXPlanTable& R = *right_->ResultTable();
    InFirst(l);
    InFirst(r);
    const KVXRecordId none;
    while (!InEof(l) || !InEof(r)) {
        if (InEof(l)) {
            Emit(false, none, true, InRecordId(r));
            InNext(r);
            continue;
        }
        if (InEof(r)) {
            Emit(true, InRecordId(l), false, none);
            InNext(l);
            continue;
        }
        const KVXCompareResult c = CompareKeys();
        if (c == kcrLess || c == kcrFirstNull || c == kcrBothNull) {
            Emit(true, InRecordId(l), false, none);
            InNext(l);
            continue;
        }
        if (c == kcrGreater || c == kcrSecondNull) {
            Emit(false, none, true, InRecordId(r));
            InNext(r);
            continue;
        }
        // An equal-key group: every right row of the key, then every left row of it against them.
        std::vector<TKVXVariant> key(leftKeys_.size());
        for (size_t k = 0; k < leftKeys_.size(); ++k) AoReadValue(key[k], leftKeys_[k], true);
        std::vector<KVXRecordId> group;
        while (!InEof(r) && CompareKeys() == kcrEqual) {
            group.push_back(InRecordId(r));
            InNext(r);
        }
        const bool rightAtEnd = InEof(r);
        const KVXRecordId after = rightAtEnd ? none : InRecordId(r);
        std::vector<bool> rightMatched(group.size(), false);
        do {
            const KVXRecordId leftId = InRecordId(l);
            bool leftMatched = false;
            for (size_t g = 0; g < group.size(); ++g) {
                bool pass = true;
                if (onRemainder_) {
                    R.GotoRecord(group[g]);
                    pass = onRemainder_->EvaluateBoolean();
                }
                if (!pass) continue;
                Emit(true, leftId, true, group[g]);
                leftMatched = true;
                rightMatched[g] = true;
            }
            if (!leftMatched) Emit(true, leftId, false, none);
            InNext(l);
        } while (!InEof(l) && KeysEqualTo(key));
        for (size_t g = 0; g < group.size(); ++g)
            if (!rightMatched[g]) Emit(false, none, true, group[g]);
        InReturn(r, rightAtEnd, after);
    }
}

bool TKVXAOJoin::LookUpRightRow() {
    TKVXPlanTable& R = *right_->ResultTable();
    TKVXCursor& cursor = R.Cursor();
    uint8_t* key = lookupKey_.data();
    const auto keyCount = static_cast<int32_t>(lookupFields_.size());
    TKVXVariant& value = lookupValue_;
    cursor.InitKeyBuffer(key);
    for (size_t k = 0; k < lookupFields_.size(); ++k) {
        // Straight from the driving row's record where the key has its way there (First found
        // the ways), as the merge reads its keys.
        ReadKey(value, k, true);
        // A null key meets no row.
        if (value.IsNull()) return false;
        cursor.SetFieldValue(value, lookupFields_[k], key, true);
    }
    cursor.SetRange(key, key, false, false, keyCount, keyCount);
    if (!LookUpOneRecord()) R.First();
    // The index may keep only a prefix of a text: the whole keys decide.
    return !R.Eof() && CompareKeys() == kcrEqual && (!onRemainder_ || onRemainder_->EvaluateBoolean());
}

bool TKVXAOJoin::LookUpOneRecord() {
    TKVXPlanTable& R = *right_->ResultTable();
    TKVXCursor& cursor = R.Cursor();
    TKVXBaseExpression* const filter = cursor.SecondFilterExpression;
    // The search with the filter builds, merges and chooses its conditions for every key; with
    // at most one record in the key's range, the record the index finds is the one any search
    // would test, and testing the filter on it answers alike.
    if (!lookupOneRecord_ || LookUpThroughFilter || !filter || cursor.FilterExpression || cursor.FilterCallback ||
        cursor.DistinctFieldCount > 0 || R.WalksRecordIds() || (cursor.FilterBitmap && cursor.FilterBitmap->Complete))
        return false;
    {
        // The filter and its bitmap (whose bits only a complete walk reads) are set aside while
        // the index finds the record.
        struct SetAside {
            TKVXCursor& Cursor;
            TKVXBaseExpression* Filter;
            std::unique_ptr<TKVXRecordBitmap> Bitmap;
            explicit SetAside(TKVXCursor& c)
                : Cursor(c), Filter(c.SecondFilterExpression), Bitmap(std::move(c.FilterBitmap)) {
                Cursor.SecondFilterExpression = nullptr;
            }
            ~SetAside() {
                Cursor.Touch();
                Cursor.SecondFilterExpression = Filter;
                Cursor.FilterBitmap = std::move(Bitmap);
            }
        } aside(cursor);
        R.First();
    }
    ++LookedUpByIndexAlone;
    if (R.Eof()) return true;
    filter->SetRecordBuffer(cursor.CurrentRecord, false);
    if (!filter->EvaluateBoolean()) R.SetAtEnd();
    return true;
}

void TKVXAOJoin::LookupMerge() {
    rows_.clear();
    TKVXAO* const l = left_.get();
    TKVXPlanTable& R = *right_->ResultTable();
    TKVXCursor& cursor = R.Cursor();
    const KVXRecordId none;
    try {
        for (InFirst(l); !InEof(l); InNext(l)) {
            if (LookUpRightRow()) Emit(true, InRecordId(l), true, R.RecordId());
            else Emit(true, InRecordId(l), false, none);
        }
    } catch (...) {
        cursor.CancelRange();
        throw;
    }
    cursor.CancelRange();
}

void TKVXAOJoin::PositionOn(size_t n) {
    if (n >= rows_.size()) {
        atEnd_ = true;
        return;
    }
    const OutputRow& row = rows_[n];
    leftNull_ = !row.HasLeft;
    rightNull_ = !row.HasRight;
    if (row.HasLeft) left_->ResultTable()->GotoRecord(row.LeftId);
    if (row.HasRight) right_->ResultTable()->GotoRecord(row.RightId);
}

bool TKVXAOJoin::Show(bool hasLeft, bool hasRight) {
    if (!hasRight && joinType_ != kjtLeft && joinType_ != kjtFull) return false;
    if (!hasLeft && joinType_ != kjtRight && joinType_ != kjtFull) return false;
    leftNull_ = !hasLeft;
    rightNull_ = !hasRight;
    return true;
}

void TKVXAOJoin::NoteRightCopies() {
    rightCopySize_ = 0;
    afterCopied_ = false;
    copyGroup_ = false;
    groupRevisited_ = true;
    TKVXPlanTable* table = right_ ? right_->ResultTable() : nullptr;
    if (ReadListedRowsAgain || !table) return;
    const TKVXCursor& cursor = table->Cursor();
    const TKVXFieldDefs* fields = cursor.FieldDefs.get();
    if (!fields || !cursor.CurrentRecord || cursor.RecordBufferSize <= 0) return;
    for (int32_t f = 0; f < fields->Count(); ++f)
        if (IsBlobBaseType(fields->Items(f)->BaseType)) return;
    rightCopySize_ = static_cast<size_t>(cursor.RecordBufferSize);
}

void TKVXAOJoin::RightOnGroupRow(size_t g) {
    if (rightOn_ == static_cast<int64_t>(g)) return;
    groupRevisited_ = true;
    if (copyGroup_ && g < kGroupRowsCopied && g < group_.size() &&
        groupRecords_.size() >= (g + 1) * rightCopySize_) {
        right_->ResultTable()->StandOnCopy(group_[g], groupRecords_.data() + g * rightCopySize_);
        rightOn_ = static_cast<int64_t>(g);
        rightMoved_ = true;
        return;
    }
    // The group's rows passed the right table's filter as the walk went through them.
    if (ReadListedRowsAgain) right_->ResultTable()->GotoRecord(group_[g]);
    else right_->ResultTable()->GotoPassedRecord(group_[g]);
    rightOn_ = static_cast<int64_t>(g);
    rightMoved_ = true;
}

bool TKVXAOJoin::StepMerge() {
    // The merge's rows in the merge's order (see Merge): rows of a key on one side only as they
    // come; an equal-key group's first left row against the right rows while the right input
    // walks through them; each later left row of the group against the rows noted; then the
    // group's right rows no pair matched.
    TKVXAO* const l = left_.get();
    TKVXAO* const r = right_.get();
    for (;;) {
        leftNull_ = rightNull_ = false;
        switch (step_) {
        case Step::AfterLeftOnly:
            InNext(l);
            step_ = Step::Scan;
            break;
        case Step::AfterRightOnly:
            InNext(r);
            step_ = Step::Scan;
            break;
        case Step::Scan: {
            if (InEof(l) && InEof(r)) {
                step_ = Step::Done;
                return false;
            }
            if (InEof(l)) {
                step_ = Step::AfterRightOnly;
                if (Show(false, true)) return true;
                break;
            }
            if (InEof(r)) {
                step_ = Step::AfterLeftOnly;
                if (Show(true, false)) return true;
                break;
            }
            const KVXCompareResult c = CompareKeys();
            if (c == kcrLess || c == kcrFirstNull || c == kcrBothNull) {
                step_ = Step::AfterLeftOnly;
                if (Show(true, false)) return true;
                break;
            }
            if (c == kcrGreater || c == kcrSecondNull) {
                step_ = Step::AfterRightOnly;
                if (Show(false, true)) return true;
                break;
            }
            groupKey_.resize(leftKeys_.size());
            for (size_t k = 0; k < leftKeys_.size(); ++k) AoReadValue(groupKey_[k], leftKeys_[k], true);
            group_.clear();
            groupMatched_.clear();
            groupRecords_.clear();
            afterCopied_ = false;
            copyGroup_ = rightCopySize_ && groupRevisited_;
            groupRevisited_ = false;
            leftMatched_ = false;
            rightOn_ = -1;
            rightMoved_ = false;
            step_ = Step::GroupFirst;
            break;
        }
        case Step::GroupFirstNext:
            InNext(r);
            step_ = Step::GroupFirst;
            break;
        case Step::GroupFirst: {
            if (!InEof(r) && CompareKeys() == kcrEqual) {
                group_.push_back(InRecordId(r));
                groupMatched_.push_back(false);
                if (copyGroup_ && group_.size() <= kGroupRowsCopied) {
                    const uint8_t* record = r->ResultTable()->Cursor().CurrentRecord;
                    groupRecords_.insert(groupRecords_.end(), record, record + rightCopySize_);
                }
                if (!onRemainder_ || onRemainder_->EvaluateBoolean()) {
                    groupMatched_.back() = true;
                    leftMatched_ = true;
                    step_ = Step::GroupFirstNext;
                    return true;
                }
                InNext(r);
                break;
            }
            rightAtEnd_ = InEof(r);
            rightAfter_ = rightAtEnd_ ? KVXRecordId() : InRecordId(r);
            // A listed row read again by id is read where a copy would do (see InReturn).
            if (copyGroup_ && !rightAtEnd_ && InputOf(r).Listed && InputOf(r).Child == r &&
                InputOf(r).Records.empty()) {
                const uint8_t* record = r->ResultTable()->Cursor().CurrentRecord;
                afterRecord_.assign(record, record + rightCopySize_);
                afterCopied_ = true;
            }
            step_ = Step::LeftDone;
            break;
        }
        case Step::LeftDone:
            step_ = Step::LeftNext;
            if (!leftMatched_ && Show(true, false)) return true;
            break;
        case Step::LeftNext:
            InNext(l);
            leftMatched_ = false;
            groupAt_ = 0;
            step_ = !InEof(l) && KeysEqualTo(groupKey_) ? Step::GroupLeft : Step::RightRest;
            break;
        case Step::GroupLeft: {
            if (groupAt_ >= group_.size()) {
                step_ = Step::LeftDone;
                break;
            }
            const size_t g = groupAt_++;
            RightOnGroupRow(g);
            if (!onRemainder_ || onRemainder_->EvaluateBoolean()) {
                groupMatched_[g] = true;
                leftMatched_ = true;
                return true;
            }
            break;
        }
        case Step::RightRest: {
            while (groupAt_ < group_.size() && groupMatched_[groupAt_]) ++groupAt_;
            if (groupAt_ >= group_.size()) {
                // The right input back where the group left it.
                if (rightMoved_) {
                    if (afterCopied_) r->ResultTable()->StandOnCopy(rightAfter_, afterRecord_.data());
                    else InReturn(r, rightAtEnd_, rightAfter_);
                }
                afterCopied_ = false;
                rightOn_ = -1;
                rightMoved_ = false;
                step_ = Step::Scan;
                break;
            }
            const size_t g = groupAt_++;
            RightOnGroupRow(g);
            if (Show(false, true)) return true;
            break;
        }
        default:
            step_ = Step::Done;
            return false;
        }
    }
}

bool TKVXAOJoin::StepLookup() {
    TKVXAO* const l = left_.get();
    TKVXCursor& cursor = right_->ResultTable()->Cursor();
    try {
        for (;;) {
            leftNull_ = rightNull_ = false;
            if (step_ == Step::LookupNext) {
                InNext(l);
                step_ = Step::LookupRow;
            }
            if (step_ != Step::LookupRow || InEof(l)) {
                step_ = Step::Done;
                cursor.CancelRange();
                return false;
            }
            step_ = Step::LookupNext;
            if (LookUpRightRow()) return true;
            if (Show(true, false)) return true;
        }
    } catch (...) {
        step_ = Step::Done;
        cursor.CancelRange();
        throw;
    }
}

bool TKVXAOJoin::LookedUpFirstIsIdle() {
    if (!lookup_ || SeekLookedUpFirst || !right_ || !right_->IsLeaf() || !right_->ResultTable()) return false;
    const TKVXCursor& cursor = right_->ResultTable()->Cursor();
    if (cursor.FilterExpression || cursor.FilterCallback || cursor.CursorHasDistinct()) return false;
    if (!cursor.SecondFilterExpression) return true;
    auto* filter = dynamic_cast<TKVXExpression*>(cursor.SecondFilterExpression);
    if (!filter || filter != right_->Filter()) return false;
    if (!filter->Root) return true;
    const auto kind = SafeKind(filter->Root.get());
    return kind && (*kind == btLogical || *kind == btNone);
}

void TKVXAOJoin::First() {
    leftNull_ = rightNull_ = false;
    FindKeyRoutes();
    // The looked-up table is read only by the lookups' ranges: going to its first row first would
    // only test its rows up to the first passing one against its filter, which matters only where
    // that test can fail.
    const bool skipLookedUp = LookedUpFirstIsIdle();
    if (skipLookedUp) ++LookedUpFirstSkipped;
    for (TKVXAO* child : {left_.get(), right_.get()}) {
        if (child == right_.get() && skipLookedUp) continue;
        if (InputOf(child).Listed && InputOf(child).Child == child) InFirst(child);
        else child->ResultFirst();
    }
    if (cross_) {
        atEnd_ = left_->ResultEof() || right_->ResultEof();
        return;
    }
    atEnd_ = false;
    streaming_ = !JoinByRecordIds;
    if (streaming_) {
        NoteRightCopies();
        step_ = lookup_ ? Step::LookupRow : Step::Scan;
        atEnd_ = !(lookup_ ? StepLookup() : StepMerge());
        return;
    }
    if (lookup_) LookupMerge();
    else Merge();
    position_ = 0;
    PositionOn(position_);
}

void TKVXAOJoin::Next() {
    if (atEnd_) return;
    if (cross_) {
        right_->ResultNext();
        if (right_->ResultEof()) {
            left_->ResultNext();
            if (left_->ResultEof()) atEnd_ = true;
            else right_->ResultFirst();
        }
        return;
    }
    if (streaming_) {
        atEnd_ = !(lookup_ ? StepLookup() : StepMerge());
        return;
    }
    PositionOn(++position_);
}

bool TKVXAOJoin::Eof() { return atEnd_; }

int64_t TKVXAOJoin::RecordCount() {
    if (materialized_ && result_) return result_->RecordCount();
    if (cross_ && left_ && right_) return left_->ResultRecordCount() * right_->ResultRecordCount();
    return 0;
}
