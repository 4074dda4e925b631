// Searches of the table data: the search conditions of a cursor, their merging, the choice
// between index ranges and a plain scan, and the four scans. A walk over a range of the cursor's
// own index keeps what its first step chose (TKVXRangeWalk) and goes on from the entry it found
// last while the table is unchanged, so that a step costs one index step and the tests of one
// record instead of a new plan and new descents from the root. Where the cursor's move takes the
// record a step finds, the step reads straight into the cursor's record buffer, to which the
// filters are bound as every evaluation outside a search expects them (see ScanRangeStepInPlace).
// Two searches of one key skip the list of conditions altogether: a filter that is one equality
// on the single column of a unique index (a point SELECT, UPDATE or DELETE), and a cursor's
// range of one key with nothing else to test (a join's look-up). Each ends in the state the full
// search leaves (the same entry, kept match, bitmap and resume position); nothing is kept
// between calls, so a change of the indexes or of the values is seen at the next call.
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "engine/storage/tabledata/KVXOneKeyRanges.h"
#include "engine/storage/tabledata/KVXPhysicalScanBits.h"

#include "engine/storage/index/KVXBTreeIndex.h"
#include "engine/storage/tables/KVXBaseSession.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/file/KVXPage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

int32_t SessionIdOf(const TKVXCursor* cursor) {
    return cursor && cursor->Session ? cursor->Session->SessionId : SystemSession;
}

bool IsKeyCondition(const TKVXScanSearchCondition& condition) { return condition.Expression == nullptr; }

// The look-up of one entry for the cursor: a read-only cursor removes nothing, so the index
// need keep no note of the entry for a removal (a removal through another cursor searches where
// no note of its own look-up holds).
[[gnu::always_inline]] inline int32_t FindSingleEntryFor(const TKVXCursor& cursor, TKVXIndex& index, int32_t sessionId,
                                                        const TKVXScanSearchCondition& condition, TKVXKeyPath& path,
                                                        KVXRecordId& id) {
    if (cursor.ReadOnly && !TKVXTableData::ReadOnlyLookUpsNoteFound)
        return index.FindSingleEntryToRead(sessionId, condition, path, id);
    return index.FindSingleEntry(sessionId, condition, path, id);
}

// Moves the key conditions of `items` ahead of the others, each group in its order, without
// copying a condition or taking memory.
template <class Items>
void KeyConditionsFirst(Items& items) {
    size_t keys = 0;
    for (size_t k = 0; k < items.size(); ++k)
        if (IsKeyCondition(*items[k])) {
            const auto at = items.begin() + static_cast<std::ptrdiff_t>(k);
            std::rotate(items.begin() + static_cast<std::ptrdiff_t>(keys), at, at + 1);
            ++keys;
        }
}

// Binds every expression condition to a record buffer (the scan's, or the cursor's again).
void BindExpressions(TKVXScanSearchConditionArray& list, uint8_t* buffer) {
    for (int32_t k = 0; k < list.Count(); ++k)
        if (TKVXBaseExpression* expression = list[k]->Expression) expression->SetRecordBuffer(buffer, false);
}

// Whether the conditions at the two positions (-1: none) are both in the list and took no node
// out of an expression: moving their nodes out and back then does nothing.
bool NoSourceNodes(const TKVXScanSearchConditionArray& list, int32_t first, int32_t second) {
    for (int32_t p : {first, second}) {
        if (p < -1 || p >= list.Count()) return false;
        if (p >= 0 && !list[p]->SourceNodes.empty()) return false;
    }
    return true;
}

// Gives a range position back to its index when the scope ends.
class RangeScan {
public:
    explicit RangeScan(TKVXIndex* index) : index_(index), position_(index->NewRangePosition()) {}
    ~RangeScan() {
        try {
            index_->FreeRangePosition(position_);
        } catch (...) {
        }
    }
    RangeScan(const RangeScan&) = delete;
    RangeScan& operator=(const RangeScan&) = delete;
    TKVXRangePosition* get() const { return position_.get(); }

private:
    TKVXIndex* index_;
    std::unique_ptr<TKVXRangePosition> position_;
};

// The outcome of two key conditions of one index, A's operator by row and B's by column. `c`
// compares A's key with B's over the shorter of the two; an operator with more key fields
// covers a narrower block of keys. `makeEqual` asks for the operator "=" on the result.
//
// Two cells differ from the obvious reading of "equal keys exclude each other": "=" against
// "<" or ">" (either way round) with equal keys is empty only when the "=" side has at least as
// many key fields; with fewer, the "=" block holds keys on both sides of the other bound. And
// "<=" against "<" with equal keys is the "<" condition, since "<" on any prefix of the same key
// excludes the whole "<=" block.
KVXMergeOutcome MergeTable(KVXSearchOperator opA, KVXSearchOperator opB, int32_t c, int32_t nA, int32_t nB,
                           bool& makeEqual) {
    using M = KVXMergeOutcome;
    makeEqual = false;
    const bool aMax = nA >= nB; // A has the larger (or equal) key field count
    const bool aMin = nA <= nB;
    const bool bMax = nB >= nA;
    const bool bMin = nB <= nA;
    switch (opA) {
    case ksoEqual:
        switch (opB) {
        case ksoEqual: return c == 0 ? M::More : M::Empty;
        case ksoLess: return c < 0 ? M::KeepA : c > 0 ? M::Empty : (aMax ? M::Empty : M::Both);
        case ksoGreater: return c > 0 ? M::KeepA : c < 0 ? M::Empty : (aMax ? M::Empty : M::Both);
        case ksoLessOrEqual: return c < 0 ? M::KeepA : c > 0 ? M::Empty : (aMax ? M::KeepA : M::Both);
        case ksoGreaterOrEqual: return c > 0 ? M::KeepA : c < 0 ? M::Empty : (aMax ? M::KeepA : M::Both);
        }
        break;
    case ksoLess:
        switch (opB) {
        case ksoEqual: return c > 0 ? M::TakeB : c < 0 ? M::Empty : (bMax ? M::Empty : M::Both);
        case ksoLess: return c < 0 ? M::KeepA : c > 0 ? M::TakeB : M::Fewer;
        case ksoGreater: return c > 0 ? M::Both : M::Empty;
        case ksoLessOrEqual: return c <= 0 ? M::KeepA : M::TakeB;
        case ksoGreaterOrEqual: return c < 0 ? M::Empty : c > 0 ? M::Both : (aMin ? M::Empty : M::Both);
        }
        break;
    case ksoGreater:
        switch (opB) {
        case ksoEqual: return c < 0 ? M::TakeB : c > 0 ? M::Empty : (bMax ? M::Empty : M::Both);
        case ksoLess: return c < 0 ? M::Both : M::Empty;
        case ksoGreater: return c > 0 ? M::KeepA : c < 0 ? M::TakeB : M::Fewer;
        case ksoLessOrEqual: return c > 0 ? M::Empty : c < 0 ? M::Both : (aMin ? M::Empty : M::Both);
        case ksoGreaterOrEqual: return c >= 0 ? M::KeepA : M::TakeB;
        }
        break;
    case ksoLessOrEqual:
        switch (opB) {
        case ksoEqual: return c > 0 ? M::TakeB : c < 0 ? M::Empty : (bMax ? M::TakeB : M::Both);
        case ksoLess: return c < 0 ? M::KeepA : M::TakeB;
        case ksoGreater: return c < 0 ? M::Empty : c > 0 ? M::Both : (bMin ? M::Empty : M::Both);
        case ksoLessOrEqual: return c < 0 ? M::KeepA : c > 0 ? M::TakeB : M::More;
        case ksoGreaterOrEqual:
            if (c < 0) return M::Empty;
            if (c > 0 || nA != nB) return M::Both;
            makeEqual = true;
            return M::More;
        }
        break;
    case ksoGreaterOrEqual:
        switch (opB) {
        case ksoEqual: return c < 0 ? M::TakeB : c > 0 ? M::Empty : (bMax ? M::TakeB : M::Both);
        case ksoLess: return c > 0 ? M::Empty : c < 0 ? M::Both : (bMin ? M::Empty : M::Both);
        case ksoGreater: return c > 0 ? M::KeepA : M::TakeB;
        case ksoLessOrEqual:
            if (c > 0) return M::Empty;
            if (c < 0 || nA != nB) return M::Both;
            makeEqual = true;
            return M::More;
        case ksoGreaterOrEqual: return c > 0 ? M::KeepA : c < 0 ? M::TakeB : M::More;
        }
        break;
    }
    // An operator outside 1 .. 5 never merges.
    return M::Both;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The search

namespace {

// Records the search a kept walk stands on: the cursor's filters, bitmap, index and distinct
// count, the table's change counter, the record found and the direction.
void DescribeSearch(TKVXRangeWalk& walk, const TKVXCursor* cursor, const TKVXRecordBitmap* bitmap,
                    int32_t changeCounter, const KVXRecordId& found, bool forward) {
    walk.Filter = cursor->FilterExpression.get();
    walk.SecondFilter = cursor->SecondFilterExpression;
    walk.Bitmap = bitmap;
    walk.IndexId = cursor->IndexId;
    walk.DistinctFieldCount = cursor->DistinctFieldCount;
    walk.ChangeCounter = changeCounter;
    walk.RecordId = found;
    walk.Forward = forward;
    walk.NotedAlone = false;
}

} // namespace

namespace {

// ResetRecordBitmap with the table's change counter at hand: inline in the search's start, which
// has just read that counter.
[[gnu::always_inline]] inline void ResetBitmap(TKVXRecordBitmap& bitmap, int32_t indexId, int32_t changeCounter) {
    // A bitmap that holds no bits and no block has nothing to give back (every search of a
    // point look-up resets the one it left empty).
    if (bitmap.Bits.Bits() == nullptr && bitmap.Bits.BitCount() == 0 && bitmap.Bits.SetBitCount() == 0)
        bitmap.Complete = false;
    else
        bitmap.RecordBitmapReset();
    bitmap.Stamp = changeCounter;
    bitmap.IndexPositionMode = indexId != -1;
}

} // namespace

void TKVXTableData::ResetRecordBitmap(TKVXRecordBitmap& bitmap, int32_t indexId) {
    ResetBitmap(bitmap, indexId, RecordChangeCounter());
}

bool TKVXTableData::SearchRecord(TKVXCursor* cursor, TKVXBaseExpression* expression, bool build,
                                 TKVXRecordBitmap* bitmap, KVXRecordId* found, bool forward, bool fromEdge,
                                 const TKVXScanSearchCondition* keyCondition) {
    TKVXTableDataLock lock(*this);
    if (!RecordManager || RecordManager->RecordCount <= 0) return false;
    KVXRecordId local;
    KVXRecordId& out = found ? *found : local;
    const int32_t sessionId = SessionIdOf(cursor);

    bool bitmapReset = false;
    if (bitmap) {
        const int32_t changes = RecordChangeCounter();
        bitmapReset = build || bitmap->Stamp != changes;
        if (bitmapReset) ResetBitmap(*bitmap, cursor->IndexId, changes);
    }
    if (bitmap && bitmap->Complete)
        return NavigateBitmap(sessionId, fromEdge, cursor->IndexId, *bitmap, out, cursor->CurrentRecordId, forward);

    // A look-up of one key of a unique index by the cursor's filter, which the planning below
    // would answer by that index with nothing else to test. Asked first: every search between
    // here and the planning goes on from the cursor's record or has a key condition or an
    // index of the cursor, none of which this one has.
    if (ShortKeyLookups && fromEdge && forward && !build && !expression && !keyCondition && cursor->IndexId == -1 &&
        (cursor->FilterExpression != nullptr) != (cursor->SecondFilterExpression != nullptr) && !cursor->FilterCallback &&
        !cursor->CursorHasRangeSet() && cursor->DistinctFieldCount <= 0 && KeepUniqueMatches && LeanSearchSetUp &&
        !lookupKeyBusy_) {
        bool result = false;
        if (LookUpUniqueKey(cursor, sessionId, bitmap, bitmapReset, out, result)) return result;
    }

    // A step on from the record that a search over the same filters matched by an equality on
    // every column of a unique index, with the table unchanged since: whatever else the filters
    // ask, a record they pass meets that equality, which no record but that one can meet, and a
    // step never finds the record it starts from.
    if (cursor->RangeWalk && cursor->RangeWalk->UniqueMatch && KeepUniqueMatches && !fromEdge && !expression &&
        !keyCondition && !build && UniqueMatchHolds(cursor, bitmap)) {
        // The filters read the cursor's record, as after a search.
        for (TKVXBaseExpression* filter : {cursor->FilterExpression.get(), cursor->SecondFilterExpression})
            if (filter) filter->SetRecordBuffer(cursor->CurrentRecord, false);
        ++UniqueMatchSteps;
        return false;
    }

    // The next step of a search over the cursor's filters alone whose start chose to walk the
    // records: it walks on from the cursor's record without building and choosing the conditions
    // again (any choice finds the same next record).
    const bool filtersOnly = !expression && !keyCondition && !build && !cursor->FilterCallback &&
                             !cursor->CursorHasRangeSet() && cursor->DistinctFieldCount <= 0 &&
                             (cursor->FilterExpression || cursor->SecondFilterExpression);
    const TKVXCursor::TKVXFilterWalk walk{cursor->FilterExpression.get(), cursor->SecondFilterExpression,
                                          cursor->IndexId, true};
    if (filtersOnly && !fromEdge && cursor->FilterWalk.Valid && cursor->FilterWalk.Filter == walk.Filter &&
        cursor->FilterWalk.SecondFilter == walk.SecondFilter && cursor->FilterWalk.IndexId == walk.IndexId)
        return WalkFilters(cursor, sessionId, bitmap, forward, out);

    // The next step of a walk in record order along an index range whose conditions an earlier
    // step built and chose.
    if (cursor->RangeWalk && cursor->RangeWalk->KeptConditions && KeepSearchConditions && !fromEdge && !expression &&
        !keyCondition && !build) {
        bool result = false;
        if (StepKeptConditions(cursor, sessionId, bitmap, forward, out, result)) return result;
    }

    // The next step of a walk over a range of the cursor's index that an earlier step chose: it
    // goes on from the entry found last, with the conditions that step built and chose.
    if (cursor->RangeWalk && KeepRangeWalks && !fromEdge && !expression && !keyCondition && !build) {
        bool result = false;
        if (StepRangeWalk(cursor, sessionId, bitmap, forward, out, result)) return result;
    }

    // A key search on the cursor's own index with nothing else to test (no expression, filter,
    // range, distinct keys or bitmap) is the one range scan the planning below would choose:
    // it runs without building, merging and choosing conditions.
    if (keyCondition && !keyCondition->Expression && keyCondition->IndexId != -1 &&
        keyCondition->IndexId == cursor->IndexId && !expression && !build && !bitmap && fromEdge &&
        !cursor->FilterExpression && !cursor->SecondFilterExpression && !cursor->FilterCallback &&
        !cursor->CursorHasRangeSet() && cursor->DistinctFieldCount <= 0) {
        TKVXIndex* index = IndexOf(keyCondition->IndexId, 20058);
        RangeScan range(index);
        KVXRecordId id;
        if (!index->GetNextInRange(sessionId, true, range.get(), id, nullptr, nullptr, keyCondition, forward))
            return false;
        out = id;
        return true;
    }

    // A cursor's range of one key (a join's look-up) with nothing else to test: the planning
    // below would merge its two bounds into that key's equality and walk the cursor's index
    // from it.
    if (ShortKeyLookups && fromEdge && !build && !expression && !keyCondition && cursor->IndexId != -1 &&
        cursor->RangeStart && cursor->RangeEnd && !cursor->RangeStartExclusive && !cursor->RangeEndExclusive &&
        cursor->RangeStartFieldCount == cursor->RangeEndFieldCount && !cursor->FilterExpression &&
        !cursor->SecondFilterExpression && !cursor->FilterCallback && cursor->DistinctFieldCount <= 0) {
        TKVXIndex* index = IndexOf(cursor->IndexId, 20058);
        const int32_t keyFields = cursor->RangeStartFieldCount;
        const bool oneBuffer = cursor->RangeStart == cursor->RangeEnd && !KVXOneKeyRanges::ScanAsRange;
        if (oneBuffer || index->CompareRecordKeys(cursor->RangeStart, cursor->RangeEnd, keyFields) == 0) {
            ++ShortKeyLookupCount;
            TKVXScanSearchCondition condition(true);
            condition.Operator = ksoEqual;
            condition.KeyBuffer = cursor->RangeStart;
            condition.KeyBufferSize = cursor->KeyBufferSize;
            condition.KeyFieldCount = keyFields;
            condition.IndexId = cursor->IndexId;
            cursor->FilterWalk = TKVXCursor::TKVXFilterWalk{};
            if (!cursor->SearchResume) cursor->SearchResume = std::make_shared<TKVXIndexPositionCache>();
            bool result;
            // The only entry the key can have, found as the range scan that starts on it finds
            // it (-1: the index leaves it to that scan).
            int32_t single = -1;
            KVXRecordId id;
            TKVXKeyPath path;
            if (oneBuffer && forward && index->SingleEntryCondition(condition)) {
                single = FindSingleEntryFor(*cursor, *index, sessionId, condition, path, id);
                if (single >= 0) ++KVXOneKeyRanges::Descents;
            }
            if (single >= 0) {
                result = single == 1;
                if (result) {
                    if (bitmap && bitmap->IndexPositionMode) bitmap->RecordBitmapSetByPath(cursor->IndexId, path);
                    out = id;
                }
            } else {
                RangeScan range(index);
                result = index->GetNextInRange(sessionId, true, range.get(), id, nullptr, nullptr, &condition, forward);
                if (result) {
                    if (bitmap && bitmap->IndexPositionMode)
                        bitmap->RecordBitmapSetByPath(cursor->IndexId, range.get()->CurrentPath);
                    out = id;
                }
            }
            if (cursor->RangeWalk) {
                cursor->RangeWalk->UniqueMatch = false;
                cursor->RangeWalk->KeptConditions = false;
            }
            return result;
        }
    }

    TKVXScanSearchConditionArray list;
    BuildSearchConditions(cursor, list, forward, expression, keyCondition);
    list.CollectConditions(IndexManager->IndexDefs, sessionId);
    bool empty = false;
    MergeConditions(list, empty);
    if (empty) {
        // No record can pass: an empty bitmap is exact.
        if (build && bitmap) bitmap->Complete = true;
        return false;
    }

    int32_t first = -1;
    int32_t second = -1;
    const TKVXFilterCallback* callback = cursor->FilterCallback ? &cursor->FilterCallback : nullptr;
    ChooseConditions(sessionId, list, second, first, callback, forward, fromEdge ? nullptr : &cursor->CurrentRecordId,
                     cursor->IndexId);
    if (first != -1) ++IndexDrivenSearches;
    list.DropUnchosen(first, second);
    list.RemoveUsedNodes(first, second);
    cursor->FilterWalk = filtersOnly && first == -1 && second == -1 ? walk : TKVXCursor::TKVXFilterWalk{};

    KVXScanRequest request;
    request.SessionId = sessionId;
    request.Conditions = &list;
    request.Build = build;
    request.Bitmap = bitmap;
    request.Forward = forward;
    request.FromEdge = fromEdge;
    request.StartId = cursor->CurrentRecordId;
    request.Callback = callback;
    request.CursorIndexId = cursor->IndexId;
    request.First = first;
    request.Second = second;
    request.Cursor = cursor;
    request.CursorView =
        !expression && !keyCondition && !(cursor->DistinctFieldCount > 0 && !cursor->Bof && !cursor->Eof);
    // Nothing between the reset above and the scan touches the bitmap.
    request.BitmapJustReset = bitmapReset && cursor->IndexId == -1;
    // Whether the scan's driving condition is an equality that at most one record can meet (see
    // UniqueMatch).
    TKVXIndex* uniqueIndex = nullptr;
    if (KeepUniqueMatches && !expression && !keyCondition && !build && !callback && !cursor->CursorHasRangeSet() &&
        cursor->DistinctFieldCount <= 0 && first != -1 && second == -1 && list[first]->Operator == ksoEqual &&
        !list[first]->Expression) {
        TKVXIndex* index = IndexOf(list[first]->IndexId, 20058);
        if (index->SingleEntryCondition(*list[first])) uniqueIndex = index;
    }
    const int32_t uniqueIndexId = uniqueIndex ? list[first]->IndexId : -1;
    if (!cursor->SearchResume) cursor->SearchResume = std::make_shared<TKVXIndexPositionCache>();
    request.Resume = cursor->SearchResume.get();
    // A walk over the cursor's filters alone along a range of the cursor's index keeps its
    // conditions and its position for the steps after it (a distinct cursor's step past its key
    // holds a condition of that step only, and starts none).
    const bool distinctStep = cursor->DistinctFieldCount > 0 && !cursor->Bof && !cursor->Eof && cursor->ScratchRecord;
    std::unique_ptr<TKVXRangePosition> kept;
    if (KeepRangeWalks && !expression && !keyCondition && !build && !callback && !cursor->CursorHasRangeSet() &&
        !distinctStep && first != -1 && cursor->IndexId != -1 && list[first]->IndexId == cursor->IndexId) {
        kept = IndexOf(cursor->IndexId, 20058)->NewRangePosition();
        request.Position = kept.get();
    }
    bool result;
    try {
        result = Scan(request, out);
    } catch (...) {
        list.RestoreUsedNodes(first, second);
        BindExpressions(list, cursor->CurrentRecord);
        throw;
    }
    list.RestoreUsedNodes(first, second);
    // The scan bound the expressions to its own buffer, which is gone now: they go back to the
    // cursor's record, where every later evaluation without a search expects them.
    BindExpressions(list, cursor->CurrentRecord);
    const bool walkKept = kept && result && kept->Started;
    if (walkKept) {
        if (!cursor->RangeWalk) cursor->RangeWalk = cursor->NewRangeWalk();
        TKVXRangeWalk& walk = *cursor->RangeWalk;
        walk.Conditions.Items.swap(list.Items);
        walk.First = first;
        walk.Second = second;
        walk.Position = std::move(kept);
        walk.Index = IndexOf(cursor->IndexId, 20058);
        // New conditions and index: the in-place steps set themselves up again.
        walk.BoundRecord = nullptr;
        walk.ReadsRecords = -1;
        walk.MovesNodes = -1;
        walk.LoneTest = -2;
        walk.EntriesPerPage = -1;
        DescribeSearch(walk, cursor, bitmap, RecordManager->ChangeCounter, out, forward);
    } else if (kept) {
        cursor->RangeWalk.reset();
    }
    if (uniqueIndex && result) {
        const bool filled = walkKept;
        if (!cursor->RangeWalk) cursor->RangeWalk = cursor->NewRangeWalk();
        TKVXRangeWalk& walk = *cursor->RangeWalk;
        if (!filled) {
            // Only the match is kept: no walk goes on from here.
            walk.Position.reset();
            walk.Conditions.Items.clear();
            DescribeSearch(walk, cursor, bitmap, RecordManager->ChangeCounter, out, forward);
        }
        walk.UniqueMatch = true;
        walk.KeptConditions = false;
        walk.UniqueIndexId = uniqueIndexId;
        walk.UniqueIndex = uniqueIndex;
    } else if (KeepSearchConditions && result && !walkKept && first != -1 && cursor->IndexId == -1 && !expression &&
               !keyCondition && !build && !callback && !cursor->CursorHasRangeSet() &&
               cursor->DistinctFieldCount <= 0) {
        if (!cursor->RangeWalk) cursor->RangeWalk = cursor->NewRangeWalk();
        TKVXRangeWalk& walk = *cursor->RangeWalk;
        walk.Position.reset();
        walk.Conditions.Items.swap(list.Items);
        walk.First = first;
        walk.Second = second;
        walk.Index = IndexOf(walk.Conditions[first]->IndexId, 20058);
        DescribeSearch(walk, cursor, bitmap, RecordManager->ChangeCounter, out, forward);
        walk.UniqueMatch = false;
        walk.KeptConditions = true;
    } else if (cursor->RangeWalk) {
        cursor->RangeWalk->UniqueMatch = false;
        cursor->RangeWalk->KeptConditions = false;
    }

    if (build && bitmap) bitmap->Complete = true;
    if (fromEdge && bitmap && bitmap->Complete && cursor->DistinctFieldCount > 0)
        IndexOf(cursor->IndexId, 20058)->RemoveDuplicates(sessionId, bitmap);
    return result;
}

// Inline in SearchRecord, its one caller: a point statement runs it once a run.
[[gnu::always_inline]] inline bool TKVXTableData::LookUpUniqueKey(TKVXCursor* cursor, int32_t sessionId,
                                                                TKVXRecordBitmap* bitmap, bool bitmapReset,
                                                                KVXRecordId& found, bool& result) {
    if (!IndexManager) return false;
    // The cursor's one filter (its own, or the statement's second one).
    TKVXBaseExpression* filter =
        cursor->FilterExpression ? cursor->FilterExpression.get() : cursor->SecondFilterExpression;
    struct BusyScope {
        bool& Flag;
        explicit BusyScope(bool& flag) : Flag(flag) { Flag = true; }
        ~BusyScope() { Flag = false; }
    } busy(lookupKeyBusy_);
    // The full search would collect the filter's conditions for the indexes in the order of
    // their definitions and drive the scan by the first equality on a one-column unique index.
    const TKVXIndexDefs& definitions = IndexManager->IndexDefs;
    TKVXScanSearchCondition condition(true);
    bool chosen = false;
    for (int32_t i = 0; i < definitions.Count() && !chosen; ++i) {
        // The list's own (inline) access: every item of an index list is an index definition.
        const auto& definition = static_cast<const TKVXIndexDef&>(*definitions.TKVXMetaObjectDefs::Items(i));
        if (definition.ColumnCount() != 1 || !IsUniqueDefinition(definition)) continue;
        chosen = filter->LoneEqualityKey(definition, sessionId, lookupKey_, condition);
    }
    if (!chosen) return false;
    TKVXIndex* index = IndexOf(condition.IndexId, 20058);
    // Otherwise the full search keeps its conditions for the steps after it.
    if (!index->SingleEntryCondition(condition)) return false;
    ++ShortKeyLookupCount;
    cursor->FilterWalk = TKVXCursor::TKVXFilterWalk{};
    if (!cursor->SearchResume) cursor->SearchResume = std::make_shared<TKVXIndexPositionCache>();
    TKVXIndexPositionCache& resume = *cursor->SearchResume;
    const int32_t changes = RecordManager->ChangeCounter;
    try {
        if (bitmap && !bitmapReset) ResetRecordBitmap(*bitmap, -1);
        resume.Clear();
        KVXRecordId id;
        // The one entry the key can have: no record is read or tested (the equality is the
        // whole filter, and the key meets it exactly). The index finds it straight into the
        // resume path where it can, else a range scan that starts on it does.
        const int32_t single = FindSingleEntryFor(*cursor, *index, sessionId, condition, resume.KeyPath, id);
        if (single >= 0) {
            result = single == 1;
            // As a copy of the scan's path leaves it: with no value of the search kept.
            resume.KeyPath.HasFoundValue = false;
        } else {
            RangeScan range(index);
            result = index->GetNextInRange(sessionId, true, range.get(), id, nullptr, nullptr, &condition, true);
            if (result) resume.KeyPath.Assign(range.get()->CurrentPath);
        }
        if (result) {
            if (bitmap && !bitmap->IndexPositionMode && SetBitsOfEveryMatch) bitmap->RecordBitmapSet(id);
            resume.IndexId = condition.IndexId;
            resume.RecordId = id;
            resume.StoredChangeCounter = changes;
            found = id;
        }
    } catch (...) {
        filter->SetRecordBuffer(cursor->CurrentRecord, false);
        throw;
    }
    // Where every evaluation outside a search expects the filter.
    filter->SetRecordBuffer(cursor->CurrentRecord, false);
    if (result) {
        if (!cursor->RangeWalk) cursor->RangeWalk = cursor->NewRangeWalk();
        TKVXRangeWalk& walk = *cursor->RangeWalk;
        walk.Position.reset();
        walk.Conditions.Items.clear();
        DescribeSearch(walk, cursor, bitmap, RecordManager->ChangeCounter, found, true);
        walk.UniqueMatch = true;
        walk.KeptConditions = false;
        walk.UniqueIndexId = condition.IndexId;
        walk.UniqueIndex = index;
        // What the step past the match asks besides (KVXUniqueMatchStep::MatchHolds): the filter,
        // callback, range and index are settled by this look-up's own terms, and the index is
        // one of this table's; the rest is asked only by a walk that reads the note.
        walk.NotedAlone = true;
        if (foundCopy_.Cursor == cursor) foundCopy_.Lone = true;
    } else if (cursor->RangeWalk) {
        cursor->RangeWalk->UniqueMatch = false;
        cursor->RangeWalk->KeptConditions = false;
    }
    return true;
}

void TKVXTableData::BuildSearchConditions(TKVXCursor* cursor, TKVXScanSearchConditionArray& list, bool forward,
                                          TKVXBaseExpression* expression, const TKVXScanSearchCondition* keyCondition) {
    if (keyCondition) {
        if (keyCondition->IndexId == -1)
            RaiseKVX(20258,
                     "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
        list.Add(*keyCondition);
    }
    if (expression) list.AddExpression(expression);
    if (cursor->FilterExpression) list.AddExpression(cursor->FilterExpression.get());
    if (cursor->SecondFilterExpression) list.AddExpression(cursor->SecondFilterExpression);

    auto addKey = [&](uint8_t* key, int32_t keySize, int32_t fieldCount, KVXSearchOperator op) {
        TKVXScanSearchCondition condition(true);
        condition.Operator = op;
        condition.KeyBuffer = key;
        condition.KeyBufferSize = keySize;
        condition.KeyFieldCount = fieldCount;
        condition.IndexId = cursor->IndexId;
        list.Add(condition);
    };
    if (cursor->RangeStart)
        addKey(cursor->RangeStart, cursor->KeyBufferSize, cursor->RangeStartFieldCount,
               cursor->RangeStartExclusive ? ksoGreater : ksoGreaterOrEqual);
    if (cursor->RangeEnd)
        addKey(cursor->RangeEnd, cursor->KeyBufferSize, cursor->RangeEndFieldCount,
               cursor->RangeEndExclusive ? ksoLess : ksoLessOrEqual);
    // Moving on from a record of a distinct cursor skips the rest of its run of equal keys. The
    // copy of that record exists only during such a move.
    if (cursor->DistinctFieldCount > 0 && !cursor->Bof && !cursor->Eof && cursor->ScratchRecord)
        addKey(cursor->ScratchRecord, cursor->RecordBufferSize, cursor->DistinctFieldCount,
               forward ? ksoGreater : ksoLess);
}

// ---------------------------------------------------------------------------------------------
// Merging

bool TKVXTableData::KeyConditionHolds(const TKVXScanSearchCondition& condition, const uint8_t* recordBuffer) {
    const int32_t c = IndexOf(condition.IndexId, 20058)
                          ->CompareRecordKeys(recordBuffer, condition.KeyBuffer, condition.KeyFieldCount);
    switch (condition.Operator) {
    case ksoEqual: return c == 0;
    case ksoLess: return c < 0;
    case ksoGreater: return c > 0;
    case ksoLessOrEqual: return c <= 0;
    case ksoGreaterOrEqual: return c >= 0;
    default: return false;
    }
}

bool TKVXTableData::SameCondition(const TKVXScanSearchCondition& a, const TKVXScanSearchCondition& b) {
    if (a.IndexId != b.IndexId || a.Operator != b.Operator || a.Operator == ksoNone ||
        a.KeyFieldCount != b.KeyFieldCount)
        return false;
    return IndexOf(a.IndexId, 20058)->CompareRecordKeys(a.KeyBuffer, b.KeyBuffer, a.KeyFieldCount) == 0;
}

KVXMergeOutcome TKVXTableData::MergeConditionPair(TKVXScanSearchCondition& a, const TKVXScanSearchCondition& b) {
    const int32_t nA = a.KeyFieldCount;
    const int32_t nB = b.KeyFieldCount;
    const int32_t c = IndexOf(a.IndexId, 20058)->CompareRecordKeys(a.KeyBuffer, b.KeyBuffer, std::min(nA, nB));
    bool makeEqual = false;
    const KVXMergeOutcome outcome = MergeTable(a.Operator, b.Operator, c, nA, nB, makeEqual);
    switch (outcome) {
    case KVXMergeOutcome::TakeB: a.Assign(b); break;
    case KVXMergeOutcome::Fewer:
        if (nA > nB) a.Assign(b);
        break;
    case KVXMergeOutcome::More:
        if (nA < nB) a.Assign(b);
        break;
    default: break;
    }
    if (makeEqual) a.Operator = ksoEqual;
    return outcome;
}

void TKVXTableData::RemoveDuplicateConditions(TKVXScanSearchConditionArray& list) {
    int32_t k = 0;
    while (k < list.Count() && list.Count() > 1) {
        bool duplicate = false;
        for (int32_t m = 0; m < list.Count() && !duplicate; ++m)
            duplicate = m != k && SameCondition(*list[k], *list[m]);
        if (duplicate)
            list.Delete(k);
        else
            ++k;
    }
}

void TKVXTableData::MergeConditions(TKVXScanSearchConditionArray& list, bool& empty) {
    empty = false;
    bool lone = true; // no index has two key conditions
    for (int32_t k = 0; k < list.Count() && lone; ++k) {
        const TKVXScanSearchCondition& condition = *list[k];
        if (!IsKeyCondition(condition)) continue;
        if (condition.IndexId == -1) lone = false; // the copy below refuses it
        for (int32_t m = 0; m < k && lone; ++m)
            if (IsKeyCondition(*list[m]) && list[m]->IndexId == condition.IndexId) lone = false;
    }
    if (lone && !KeepMergingByCopies) {
        // Nothing merges and no two conditions are the same (they differ in their index): the
        // outcome is the list in the order below, which moving the conditions gives without
        // copying their keys.
        KeyConditionsFirst(list.Items);
        return;
    }
    // Exactly two key conditions, both on one index (a cursor's range of one key, a filter's
    // bounds): the first takes the merge as the copy of it below would, the second goes or stays
    // (the first goes when the two are the same condition), and the keys lead the list in the
    // order below, all without copying a key.
    if (!KeepMergingByCopies) {
        auto& items = list.Items;
        int32_t keys = 0, at[2] = {-1, -1};
        for (int32_t k = 0; k < list.Count() && keys <= 2; ++k)
            if (IsKeyCondition(*list[k])) {
                if (keys < 2) at[keys] = k;
                ++keys;
            }
        if (keys == 2 && list[at[0]]->IndexId != -1 && list[at[0]]->IndexId == list[at[1]]->IndexId) {
            const KVXMergeOutcome outcome = MergeConditionPair(*list[at[0]], *list[at[1]]);
            if (outcome == KVXMergeOutcome::Empty) {
                empty = true;
                return;
            }
            int32_t drop = -1;
            if (outcome != KVXMergeOutcome::Both)
                drop = at[1];
            else if (SameCondition(*list[at[0]], *list[at[1]]))
                drop = at[0];
            if (drop != -1) items.erase(items.begin() + drop);
            KeyConditionsFirst(items);
            return;
        }
    }
    std::vector<int32_t> indexIds;
    for (int32_t k = 0; k < list.Count(); ++k) {
        const TKVXScanSearchCondition& condition = *list[k];
        if (IsKeyCondition(condition) &&
            std::find(indexIds.begin(), indexIds.end(), condition.IndexId) == indexIds.end())
            indexIds.push_back(condition.IndexId);
    }
    TKVXScanSearchConditionArray result;
    for (int32_t indexId : indexIds) {
        const int32_t groupStart = result.Count();
        for (int32_t k = 0; k < list.Count(); ++k) {
            const TKVXScanSearchCondition& b = *list[k];
            if (!IsKeyCondition(b) || b.IndexId != indexId) continue;
            bool merged = false;
            for (int32_t a = groupStart; a < result.Count(); ++a) {
                const KVXMergeOutcome outcome = MergeConditionPair(*result[a], b);
                if (outcome == KVXMergeOutcome::Empty) {
                    empty = true;
                    return;
                }
                if (outcome != KVXMergeOutcome::Both) merged = true;
            }
            if (!merged) result.Add(b);
        }
    }
    RemoveDuplicateConditions(result);
    for (int32_t k = 0; k < list.Count(); ++k)
        if (!IsKeyCondition(*list[k])) result.Add(*list[k]);
    list.Items.swap(result.Items);
}

// ---------------------------------------------------------------------------------------------
// Choosing the conditions that drive the scan

bool TKVXTableData::IsUniqueIndex(int32_t indexId) {
    const int32_t position = IndexManager->IndexDefs.IndexOfId(indexId);
    if (position == -1) return false;
    return IsUniqueDefinition(*IndexManager->IndexDefs.Items(position));
}

bool TKVXTableData::IsUniqueDefinition(const TKVXIndexDef& index) {
    const TKVXIndexDef* definition = &index;
    if (definition->Unique || definition->Primary) return true;
    if (definition->ColumnCount() == 0 || !FieldManager) return false;
    const TKVXFieldDef* field = FieldManager->FieldDefs.FindByName(definition->Columns(0).FieldName);
    return field && IsAutoincFieldType(field->FieldType);
}

bool TKVXTableData::ChooseByRule(TKVXScanSearchConditionArray& list, int32_t& first, int32_t& second,
                                 int32_t cursorIndexId) {
    first = -1;
    second = -1;
    if (list.Count() == 0) return false;
    for (int32_t k = 0; k < list.Count(); ++k) {
        const TKVXScanSearchCondition& condition = *list[k];
        if (!IsKeyCondition(condition) || condition.Operator != ksoEqual) continue;
        const int32_t position = IndexManager->IndexDefs.IndexOfId(condition.IndexId);
        if (position == -1) continue;
        const TKVXIndexDef& definition = *IndexManager->IndexDefs.Items(position);
        if (definition.ColumnCount() != 1) continue;
        if (IsUniqueDefinition(definition)) {
            first = k;
            return true;
        }
    }
    int32_t keyCount = 0;
    int32_t only = -1;
    for (int32_t k = 0; k < list.Count(); ++k) {
        if (IsKeyCondition(*list[k])) {
            ++keyCount;
            only = k;
        }
    }
    if (keyCount == 1 && list[only]->IndexId == cursorIndexId) {
        first = only;
        return true;
    }
    return false;
}

double TKVXTableData::IndexScanCost(int32_t sessionId, TKVXScanSearchConditionArray& list, int32_t i, int32_t j,
                                    const TKVXFilterCallback* callback, int32_t cursorIndexId) {
    TKVXIndex* index = IndexOf(list[i]->IndexId, 20058);
    const int64_t total = RecordManager->RecordCount;
    const double e = static_cast<double>(index->EstimateRangeCount(sessionId, *list[i], *list[j], total));
    const double pageSize = PageManager && PageManager->PageDataSize > 0 ? PageManager->PageDataSize : 4096.0;
    double entrySize;
    if (auto* tree = dynamic_cast<TKVXBTreeRecordIndex*>(index); tree && tree->KeyRef)
        entrySize = static_cast<double>(tree->KeyRef->KeySize) + tree->KeyRef->LeafValueSize;
    else
        entrySize = pageSize / std::max(index->EntriesPerPage(), 1);
    double cost = e * entrySize / pageSize;
    const bool otherOrder = cursorIndexId != -1 && cursorIndexId != list[i]->IndexId;

    // Whether the matches must be read from their pages, once the chosen nodes are out of the
    // expressions.
    const int32_t partner = j == i ? -1 : j;
    bool readRecords;
    list.RemoveUsedNodes(i, partner);
    try {
        readRecords = NeedsRecordRead(list, i, callback, j) || otherOrder;
    } catch (...) {
        list.RestoreUsedNodes(i, partner);
        throw;
    }
    list.RestoreUsedNodes(i, partner);
    if (readRecords) {
        const double recordSize = FieldManager ? FieldManager->FieldDefs.DiskRecordSize() : 0;
        cost += recordSize / pageSize * e;
    }
    // Ordering the matches by the cursor's index.
    if (otherOrder) cost += e * entrySize / pageSize;
    return cost;
}

double TKVXTableData::FullScanCost(int32_t sessionId, bool forward, const KVXRecordId* startId,
                                   int32_t cursorIndexId) {
    // A search from the edge reads the whole table, wherever the cursor stood before: costing
    // it from a stale record would make a plain scan look free and keep the index range (and
    // with it the complete bitmap it builds) from being chosen.
    const int64_t total = RecordManager->RecordCount;
    int64_t ahead = total;
    if (startId) {
        const int64_t number = std::clamp<int64_t>(RecordManager->ApproximateRecordNo(sessionId, *startId), 0, total);
        ahead = forward ? total - number : number;
    }
    if (cursorIndexId != -1) return static_cast<double>(ahead);
    const double pageSize = PageManager && PageManager->PageDataSize > 0 ? PageManager->PageDataSize : 4096.0;
    const double recordSize = FieldManager ? FieldManager->FieldDefs.DiskRecordSize() : 0;
    return static_cast<double>(ahead) * (recordSize / pageSize);
}

void TKVXTableData::ChooseByCost(int32_t sessionId, TKVXScanSearchConditionArray& list, int32_t& first, int32_t& second,
                                 const TKVXFilterCallback* callback, bool forward, const KVXRecordId* startId,
                                 int32_t cursorIndexId) {
    first = -1;
    second = -1;
    double best = static_cast<double>(RecordManager->RecordCount);
    int32_t k = 0;
    while (k < list.Count()) {
        const TKVXScanSearchCondition& condition = *list[k];
        if (!IsKeyCondition(condition)) {
            ++k;
            continue;
        }
        // Two conditions drive one range only as its lower and its upper bound; any other pair
        // would let the looser one end the range while neither is tested again.
        int32_t partner = -1;
        if (k + 1 < list.Count() && IsKeyCondition(*list[k + 1]) && list[k + 1]->IndexId == condition.IndexId) {
            TKVXIndex* index = IndexOf(condition.IndexId, 20058);
            const int32_t side = index->ConditionSide(condition);
            const int32_t otherSide = index->ConditionSide(*list[k + 1]);
            if (side != 0 && otherSide == -side) partner = k + 1;
        }
        const double cost = IndexScanCost(sessionId, list, k, partner == -1 ? k : partner, callback, cursorIndexId);
        if (cost < best) {
            first = k;
            second = partner;
            best = cost;
        }
        k = partner == -1 ? k + 1 : partner + 1;
    }
    if (first != -1 && PageManager && PageManager->PageDataSize != 0 &&
        FullScanCost(sessionId, forward, startId, cursorIndexId) < best) {
        first = -1;
        second = -1;
    }
}

void TKVXTableData::ChooseConditions(int32_t sessionId, TKVXScanSearchConditionArray& list, int32_t& second,
                                     int32_t& first, const TKVXFilterCallback* callback, bool forward,
                                     const KVXRecordId* startId, int32_t cursorIndexId) {
    if (ChooseByRule(list, first, second, cursorIndexId)) return;
    ChooseByCost(sessionId, list, first, second, callback, forward, startId, cursorIndexId);
    if (second == -1) return;
    const bool firstIsLower = IndexOf(list[first]->IndexId, 20058)->ConditionSide(*list[first]) < 0;
    const int32_t lower = firstIsLower ? first : second;
    const int32_t upper = firstIsLower ? second : first;
    first = forward ? lower : upper;
    second = forward ? upper : lower;
}

// ---------------------------------------------------------------------------------------------
// Testing records

bool TKVXTableData::NeedsRecordRead(TKVXScanSearchConditionArray& list, int32_t i, const TKVXFilterCallback* callback,
                                    int32_t j) {
    if (callback && *callback) return true;
    for (int32_t k = 0; k < list.Count(); ++k) {
        if (k == i || k == j) continue;
        const TKVXScanSearchCondition& condition = *list[k];
        if (condition.FromNode) continue;
        if (condition.Expression && condition.Expression->IsEmpty()) continue;
        return true;
    }
    return false;
}

bool TKVXTableData::RecordMatches(TKVXScanSearchConditionArray& list, int32_t i, uint8_t* recordBuffer,
                                  const TKVXFilterCallback* callback, int32_t j) {
    for (int32_t k = 0; k < list.Count(); ++k) {
        if (k == i || k == j) continue;
        const TKVXScanSearchCondition& condition = *list[k];
        if (condition.Expression) {
            if (!condition.Expression->IsEmpty() && !condition.Expression->EvaluateBoolean()) return false;
        } else if (!KeyConditionHolds(condition, recordBuffer)) {
            return false;
        }
    }
    if (callback && *callback) return (*callback)(recordBuffer);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Scans

bool TKVXTableData::Scan(KVXScanRequest& request, KVXRecordId& found) {
    if (request.First == -1) return ScanTable(request, found);
    if (request.First >= request.Conditions->Count())
        RaiseKVX(10382, "Invalid condition number = %d, count = %d", {request.First, request.Conditions->Count()});
    if (request.CursorIndexId == -1) return ScanForPhysicalOrder(request, found);
    if ((*request.Conditions)[request.First]->IndexId == request.CursorIndexId) return ScanCursorIndex(request, found);
    return ScanForCursorOrder(request, found);
}

bool TKVXTableData::ScanTable(KVXScanRequest& request, KVXRecordId& found) {
    TKVXScanSearchConditionArray& list = *request.Conditions;
    KVXBlock buffer = NewScanBuffer();
    BindExpressions(list, buffer.get());
    TKVXIndexPositionCache cache;
    KVXRecordRequest read;
    read.Mode = request.Forward ? krmNext : krmPrior;
    read.IndexId = request.CursorIndexId;
    read.RecordId = request.StartId;
    read.RecordBuffer = buffer.get();
    read.BeforeFirst = request.FromEdge && request.Forward;
    read.AfterLast = request.FromEdge && !request.Forward;
    bool matched = false;
    do {
        ReadRecord(request.SessionId, read, RecordManager->ChangeCounter, &cache);
        if (read.Result != krrFound) break;
        read.BeforeFirst = false;
        read.AfterLast = false;
        matched = RecordMatches(list, -1, buffer.get(), request.Callback, -1);
        if (matched && request.Bitmap) {
            if (!request.Bitmap->IndexPositionMode)
                request.Bitmap->RecordBitmapSet(read.RecordId);
            else if (request.CursorIndexId != -1 && cache.IndexId == request.CursorIndexId)
                request.Bitmap->RecordBitmapSetByPath(request.CursorIndexId, cache.KeyPath);
        }
        if (request.Build) matched = false;
    } while (!matched);
    found = read.RecordId;
    return read.Result == krrFound;
}

bool TKVXTableData::WalkFilters(TKVXCursor* cursor, int32_t sessionId, TKVXRecordBitmap* bitmap, bool forward,
                                KVXRecordId& found) {
    // The filters with a condition to test (an empty one passes every record and stays so for
    // the walk: nothing takes nodes out of them while it runs).
    TKVXBaseExpression* filters[2] = {};
    int32_t filterCount = 0;
    for (TKVXBaseExpression* filter : {cursor->FilterExpression.get(), cursor->SecondFilterExpression})
        if (filter && !filter->IsEmpty()) filters[filterCount++] = filter;
    // Where the cursor's move takes the walk's record (see MoveCursor) and a read fills no more
    // of a record buffer than that copy would, the walk reads straight into the cursor's record
    // buffer, to which the filters are bound as every evaluation outside a search expects: no
    // buffer of its own, no binding to it and back, no copy of the match. The bytes a read may
    // fill are kept first and put back when no record passes (or a step fails), so that the
    // cursor's record is then what it was, as a walk into a buffer of its own leaves it.
    const int32_t copySize = FoundRecordCopySize();
    const bool inPlace = foundCopy_.Cursor == cursor && cursor->CurrentRecord && copySize > 0 &&
                         copySize <= cursor->RecordDataSize && !walkSavedBusy_;
    KVXBlock own;
    uint8_t* buffer;
    if (inPlace) {
        buffer = cursor->CurrentRecord;
        walkSaved_.assign(buffer, buffer + copySize);
        walkSavedBusy_ = true;
    } else {
        own = NewScanBuffer();
        buffer = own.get();
    }
    // Puts the cursor's record back as it was before the walk, or binds the filters to it
    // again after a walk in a buffer of its own.
    auto settle = [&] {
        if (inPlace) {
            std::memcpy(cursor->CurrentRecord, walkSaved_.data(), static_cast<size_t>(copySize));
            walkSavedBusy_ = false;
        } else {
            for (int32_t k = 0; k < filterCount; ++k) filters[k]->SetRecordBuffer(cursor->CurrentRecord, false);
        }
    };
    for (int32_t k = 0; k < filterCount; ++k) filters[k]->SetRecordBuffer(buffer, false);
    TKVXIndexPositionCache ownCache;
    TKVXIndexPositionCache& cache = cursor->PositionCache ? *cursor->PositionCache : ownCache;
    KVXRecordRequest read;
    read.Mode = forward ? krmNext : krmPrior;
    read.IndexId = cursor->IndexId;
    read.RecordId = cursor->CurrentRecordId;
    read.RecordBuffer = buffer;
    read.BeforeFirst = false;
    read.AfterLast = false;
    // A step from an entry of the cursor index's leaf whose record IDs the cache copied, to
    // its neighbour on that leaf, reads the neighbour's record at once: what ReadRecord does
    // then, without its look-ups and checks of what the page manager's view holds steady.
    TKVXBTreeRecordIndex* leafIndex = nullptr;
    TKVXPageManager* pages = nullptr;
    if (!WalkStepsThroughIndexRead && read.IndexId != -1 && IndexManager) {
        leafIndex = dynamic_cast<TKVXBTreeRecordIndex*>(IndexManager->FindOpenIndex(read.IndexId));
        if (leafIndex) pages = leafIndex->PageManager();
    }
    // The page manager's view is asked once for the whole walk: the walk only reads, under the
    // table's lock, so neither the session's changes nor the pages of this table can change
    // between its steps.
    const int64_t view = pages && !AskViewAtEveryWalkStep ? pages->UnchangedView(sessionId) : -1;
    // The records lie in the same page manager as the index: their reads take the same view.
    if (pages && pages == PageManager && !AskViewAtEveryWalkStep) read.View = view;
    bool matched = false;
    try {
        do {
            KVXRecordId next;
            int32_t entryNo = 0;
            const int32_t stamp = RecordManager->ChangeCounter;
            read.FailsCondition = false;
            if (pages &&
                leafIndex->LeafCopyStep(cache, AskViewAtEveryWalkStep ? pages->UnchangedView(sessionId) : view, stamp,
                                        read.RecordId, forward, next, entryNo)) {
                read.Mode = krmCurrent;
                read.RecordId = next;
                // The first filter may be found false from the stored record, left undecoded then.
                read.Condition = filterCount > 0 ? filters[0] : nullptr;
                RecordManager->GetRecord(sessionId, read);
                read.Condition = nullptr;
                read.Mode = forward ? krmNext : krmPrior;
                if (read.Result == krrFound) TKVXBTreeRecordIndex::CommitLeafCopyStep(cache, next, entryNo);
                ++LeafCopyWalkSteps;
            } else {
                ReadRecord(sessionId, read, stamp, &cache);
            }
            if (read.Result != krrFound) break;
            if (read.FailsCondition) continue;
            matched = true;
            for (int32_t k = 0; k < filterCount; ++k)
                if (!filters[k]->EvaluateBoolean()) {
                    matched = false;
                    break;
                }
            if (matched && bitmap) {
                if (!bitmap->IndexPositionMode)
                    bitmap->RecordBitmapSet(read.RecordId);
                else if (cursor->IndexId != -1 && cache.IndexId == cursor->IndexId)
                    bitmap->RecordBitmapSetByPath(cursor->IndexId, cache.KeyPath);
            }
        } while (!matched);
    } catch (...) {
        settle();
        throw;
    }
    found = read.RecordId;
    if (read.Result != krrFound) {
        settle();
        return false;
    }
    if (inPlace) {
        // The cursor's record holds the match as read.
        walkSavedBusy_ = false;
        foundCopy_.Filled = true;
        ++InPlaceWalkSteps;
        return true;
    }
    settle();
    CopyFoundRecord(cursor, buffer);
    return true;
}

void TKVXTableData::CopyFoundRecord(const TKVXCursor* cursor, const uint8_t* buffer) {
    // The cursor's move takes the record as read here (see MoveCursor).
    if (!cursor || foundCopy_.Cursor != cursor || !cursor->CurrentRecord) return;
    const int32_t size = FoundRecordCopySize();
    if (size > 0 && size <= cursor->RecordDataSize) {
        std::memcpy(cursor->CurrentRecord, buffer, static_cast<size_t>(size));
        foundCopy_.Filled = true;
    }
}

bool TKVXTableData::UniqueMatchHolds(TKVXCursor* cursor, TKVXRecordBitmap* bitmap) {
    const TKVXRangeWalk& walk = *cursor->RangeWalk;
    return walk.UniqueMatch && RecordManager && IndexManager && walk.Filter == cursor->FilterExpression.get() &&
           walk.SecondFilter == cursor->SecondFilterExpression && walk.Bitmap == bitmap &&
           walk.IndexId == cursor->IndexId && walk.DistinctFieldCount == 0 && cursor->DistinctFieldCount == 0 &&
           walk.ChangeCounter == RecordManager->ChangeCounter && walk.RecordId == cursor->CurrentRecordId &&
           !cursor->FilterCallback && !cursor->CursorHasRangeSet() && walk.UniqueIndex &&
           IndexManager->FindOpenIndex(walk.UniqueIndexId) == walk.UniqueIndex;
}

bool TKVXTableData::KeyConditionIndexesOpen(const TKVXScanSearchConditionArray& list) const {
    for (int32_t k = 0; k < list.Count(); ++k)
        if (IsKeyCondition(*list[k]) && !IndexManager->FindOpenIndex(list[k]->IndexId)) return false;
    return true;
}

// The request that carries a kept walk one step on from the cursor's record.
KVXScanRequest TKVXTableData::KeptWalkRequest(TKVXCursor* cursor, int32_t sessionId, TKVXRecordBitmap* bitmap,
                                              bool forward) {
    TKVXRangeWalk& walk = *cursor->RangeWalk;
    KVXScanRequest request;
    request.SessionId = sessionId;
    request.Conditions = &walk.Conditions;
    request.Bitmap = bitmap;
    request.Forward = forward;
    request.FromEdge = false;
    request.StartId = cursor->CurrentRecordId;
    request.CursorIndexId = cursor->IndexId;
    request.First = walk.First;
    request.Second = walk.Second;
    request.Cursor = cursor;
    return request;
}

// One step of a kept walk: the nodes its range uses are out of the conditions while the scan
// runs and are put back (bound to the cursor's record again) whatever the scan does; a scan
// that fails ends the walk.
bool TKVXTableData::ScanKeptWalk(TKVXCursor* cursor, KVXScanRequest& request, bool alongCursorIndex,
                                 KVXRecordId& found) {
    TKVXRangeWalk& walk = *cursor->RangeWalk;
    walk.Conditions.RemoveUsedNodes(walk.First, walk.Second);
    bool result = false;
    try {
        result = alongCursorIndex ? ScanCursorIndex(request, found) : Scan(request, found);
    } catch (...) {
        walk.Conditions.RestoreUsedNodes(walk.First, walk.Second);
        BindExpressions(walk.Conditions, cursor->CurrentRecord);
        cursor->RangeWalk.reset();
        throw;
    }
    walk.Conditions.RestoreUsedNodes(walk.First, walk.Second);
    BindExpressions(walk.Conditions, cursor->CurrentRecord);
    return result;
}

bool TKVXTableData::StepKeptConditions(TKVXCursor* cursor, int32_t sessionId, TKVXRecordBitmap* bitmap, bool forward,
                                       KVXRecordId& found, bool& result) {
    TKVXRangeWalk& walk = *cursor->RangeWalk;
    const bool holds = walk.KeptConditions && !walk.Position && RecordManager && IndexManager &&
                       walk.Filter == cursor->FilterExpression.get() &&
                       walk.SecondFilter == cursor->SecondFilterExpression && walk.Bitmap == bitmap &&
                       walk.IndexId == cursor->IndexId && cursor->IndexId == -1 && walk.Forward == forward &&
                       walk.DistinctFieldCount == 0 && cursor->DistinctFieldCount <= 0 &&
                       walk.ChangeCounter == RecordManager->ChangeCounter &&
                       walk.RecordId == cursor->CurrentRecordId && !cursor->FilterCallback &&
                       !cursor->CursorHasRangeSet() && walk.First >= 0 && walk.First < walk.Conditions.Count() &&
                       walk.Second < walk.Conditions.Count() && walk.Index &&
                       IndexManager->FindOpenIndex(walk.Conditions[walk.First]->IndexId) == walk.Index &&
                       KeyConditionIndexesOpen(walk.Conditions);
    if (!holds) {
        cursor->RangeWalk.reset();
        return false;
    }
    KVXScanRequest request = KeptWalkRequest(cursor, sessionId, bitmap, forward);
    request.CursorView = true;
    if (!cursor->SearchResume) cursor->SearchResume = std::make_shared<TKVXIndexPositionCache>();
    request.Resume = cursor->SearchResume.get();
    result = ScanKeptWalk(cursor, request, false, found);
    if (result)
        walk.RecordId = found;
    else
        cursor->RangeWalk.reset();
    return true;
}

bool TKVXTableData::StepRangeWalk(TKVXCursor* cursor, int32_t sessionId, TKVXRecordBitmap* bitmap, bool forward,
                                  KVXRecordId& found, bool& result) {
    TKVXRangeWalk& walk = *cursor->RangeWalk;
    const bool distinct = cursor->DistinctFieldCount > 0;
    const bool holds = walk.Position && walk.Position->Started && walk.Filter == cursor->FilterExpression.get() &&
                       walk.SecondFilter == cursor->SecondFilterExpression && walk.Bitmap == bitmap &&
                       walk.IndexId == cursor->IndexId && walk.Forward == forward &&
                       walk.DistinctFieldCount == cursor->DistinctFieldCount &&
                       walk.ChangeCounter == RecordManager->ChangeCounter && walk.RecordId == cursor->CurrentRecordId &&
                       (!distinct || cursor->ScratchRecord || distinctUniqueFor_ == cursor ||
                        DistinctKeysUnique(cursor)) &&
                       !cursor->FilterCallback && !cursor->CursorHasRangeSet() && IndexManager &&
                       walk.Index == IndexOf(walk.IndexId, 20058);
    if (!holds) {
        cursor->RangeWalk.reset();
        return false;
    }
    KVXScanRequest request = KeptWalkRequest(cursor, sessionId, bitmap, forward);
    request.Position = walk.Position.get();
    if (distinct && cursor->ScratchRecord) {
        request.SkipKey = cursor->ScratchRecord;
        request.SkipKeyFields = cursor->DistinctFieldCount;
    }
    // Where the cursor's move takes the record the step finds, and a read fills no more of a
    // record buffer than that copy would, the step reads straight into the cursor's record
    // buffer, as a filter walk does (see WalkFilters).
    const int32_t copySize = FoundRecordCopySize();
    if (!RangeStepsInOwnBuffer && foundCopy_.Cursor == cursor && cursor->CurrentRecord && copySize > 0 &&
        copySize <= cursor->RecordDataSize && !walkSavedBusy_) {
        result = ScanRangeStepInPlace(cursor, request, copySize, found);
    } else {
        const int32_t size = ScanBufferSize();
        if (!walk.ScanBuffer || walk.ScanBufferSize != size) {
            walk.ScanBuffer = MakeKVXBlock(size);
            walk.ScanBufferSize = size;
        } else {
            std::memset(walk.ScanBuffer.get(), 0, static_cast<size_t>(size));
        }
        request.ScanBuffer = walk.ScanBuffer.get();
        result = ScanKeptWalk(cursor, request, true, found);
    }
    walk.UniqueMatch = false;
    walk.KeptConditions = false;
    if (result)
        walk.RecordId = found;
    else
        cursor->RangeWalk.reset();
    return true;
}

// The step of a kept walk along the cursor's index (the position has started on the cursor's
// record) that ScanCursorIndex would take in a buffer of its own, taken in the cursor's record
// buffer instead. The filters are bound there as every evaluation outside a search expects them,
// and stay so: they are bound once, before the walk's nodes leave them, so that the nodes put
// back read the cursor's record too, and nothing binds them elsewhere during the step. The
// bytes a read may fill are kept first and put back when no record passes or the step raises, so
// that the cursor's record is then what it was; a match stays in the buffer as read, which is
// the copy the cursor's move takes.
bool TKVXTableData::ScanRangeStepInPlace(TKVXCursor* cursor, KVXScanRequest& request, int32_t recordCopySize,
                                         KVXRecordId& found) {
    TKVXRangeWalk& walk = *cursor->RangeWalk;
    TKVXScanSearchConditionArray& list = walk.Conditions;
    uint8_t* const record = cursor->CurrentRecord;
    const size_t copySize = static_cast<size_t>(recordCopySize);
    const bool setUp = RangeStepsSetUpEachStep || walk.BoundRecord != record;
    if (setUp) {
        walk.BoundRecord = nullptr;
        BindExpressions(list, record);
    }
    // Chosen conditions made from no node (a prefix's range, a cursor's range) take none out of
    // the filters and put none back: the two calls are left out then.
    if (RangeStepsSetUpEachStep || walk.MovesNodes < 0)
        walk.MovesNodes = NoSourceNodes(list, walk.First, walk.Second) ? 0 : 1;
    const bool moveNodes = !SkipNodelessMoves || walk.MovesNodes == 1;
    if (moveNodes) list.RemoveUsedNodes(walk.First, walk.Second);
    bool saved = false;
    bool result = false;
    try {
        const TKVXScanSearchCondition* start = list[request.First];
        const TKVXScanSearchCondition* end = request.Second != -1 ? list[request.Second] : nullptr;
        // The walk's index is the cursor's, found open by the step's checks (StepRangeWalk).
        TKVXIndex* index = RangeStepsSetUpEachStep ? IndexOf(start->IndexId, 20058) : walk.Index;
        if (RangeStepsSetUpEachStep || walk.ReadsRecords < 0)
            walk.ReadsRecords = NeedsRecordRead(list, request.First, request.Callback, request.Second) ? 1 : 0;
        if (setUp) walk.BoundRecord = record;
        const bool readRecords = request.SkipKey || walk.ReadsRecords == 1;
        // The walk's own conditions, besides the chosen two, as RecordMatches tests them: where
        // they are one condition with an expression (a filter beside its index range, the most),
        // that expression alone.
        if (RangeStepsSetUpEachStep || walk.LoneTest == -2) {
            walk.LoneTest = -1;
            int32_t lone = -1, others = 0;
            for (int32_t k = 0; k < list.Count() && k < INT8_MAX; ++k)
                if (k != request.First && k != request.Second) {
                    ++others;
                    lone = k;
                }
            if (others == 1 && list.Count() < INT8_MAX && list[lone]->Expression)
                walk.LoneTest = static_cast<int8_t>(lone);
        }
        TKVXBaseExpression* const loneTest =
            walk.LoneTest >= 0 && !RangeStepsSetUpEachStep && !request.Callback ? list[walk.LoneTest]->Expression
                                                                                : nullptr;
        if (readRecords) {
            // The room is kept between steps: only the bytes are copied.
            if (walkSaved_.size() != copySize) walkSaved_.resize(copySize);
            std::memcpy(walkSaved_.data(), record, copySize);
            walkSavedBusy_ = true;
            saved = true;
        }
        // The steps below only read: the page manager's unchanged view is asked once for them,
        // for the index's steps (where its pages are the table's) and the record reads alike.
        int64_t view = KVXRecordRequest::kViewNotAsked;
        if (!RangeStepsSetUpEachStep && PageManager) {
            view = PageManager->UnchangedView(request.SessionId);
            request.Position->ViewOf = PageManager;
            request.Position->View = view;
        }
        struct ViewEnd {
            TKVXRangePosition* Position;
            ~ViewEnd() { Position->ViewOf = nullptr; }
        } viewEnd{request.Position};
        KVXRecordId id = request.StartId;
        while (index->GetNextInRange(request.SessionId, false, request.Position, id, record, end, start,
                                     request.Forward)) {
            if (readRecords) {
                if (!ReadCurrent(request.SessionId, id, record, view)) continue;
                // The rest of a distinct cursor's run of equal keys.
                if (request.SkipKey && index->CompareRecordKeys(record, request.SkipKey, request.SkipKeyFields) == 0)
                    continue;
                if (loneTest) {
                    if (!loneTest->IsEmpty() && !loneTest->EvaluateBoolean()) continue;
                } else if (!RecordMatches(list, request.First, record, request.Callback, request.Second)) {
                    continue;
                }
            }
            if (request.Bitmap && request.Bitmap->IndexPositionMode) {
                // The walk's index is the cursor's (see StepRangeWalk): the path is numbered as
                // the table would number it, without looking the index up at each match.
                if (RangeStepsSetUpEachStep || request.Bitmap->TableData != this) {
                    request.Bitmap->RecordBitmapSetByPath(request.CursorIndexId, request.Position->CurrentPath);
                } else {
                    if (walk.EntriesPerPage < 0) walk.EntriesPerPage = index->EntriesPerPage();
                    request.Bitmap->RecordBitmapSetPosition(
                        KeyPathToPosition(request.Position->CurrentPath, walk.EntriesPerPage));
                }
            }
            found = id;
            result = true;
            break;
        }
    } catch (...) {
        if (saved) {
            std::memcpy(record, walkSaved_.data(), copySize);
            walkSavedBusy_ = false;
        }
        if (moveNodes) list.RestoreUsedNodes(walk.First, walk.Second);
        cursor->RangeWalk.reset();
        throw;
    }
    if (saved) {
        if (result) {
            // The cursor's record holds the match as read.
            foundCopy_.Filled = true;
            ++InPlaceRangeSteps;
        } else {
            std::memcpy(record, walkSaved_.data(), copySize);
        }
        walkSavedBusy_ = false;
    }
    if (moveNodes) list.RestoreUsedNodes(walk.First, walk.Second);
    return result;
}

bool TKVXTableData::ScanCursorIndex(KVXScanRequest& request, KVXRecordId& found) {
    TKVXScanSearchConditionArray& list = *request.Conditions;
    const TKVXScanSearchCondition* start = list[request.First];
    const TKVXScanSearchCondition* end = request.Second != -1 ? list[request.Second] : nullptr;
    TKVXIndex* index = IndexOf(start->IndexId, 20058);
    KVXBlock ownBuffer;
    uint8_t* buffer = request.ScanBuffer;
    if (!buffer) {
        ownBuffer = NewScanBuffer();
        buffer = ownBuffer.get();
    }
    BindExpressions(list, buffer);
    // A kept position that has started stands on the cursor's record already.
    const bool resumed = request.Position && request.Position->Started;
    if (!request.FromEdge && !resumed && !ReadCurrent(request.SessionId, request.StartId, buffer)) return false;
    const bool readRecords =
        request.SkipKey || NeedsRecordRead(list, request.First, request.Callback, request.Second);
    std::optional<RangeScan> own;
    TKVXRangePosition* position = request.Position;
    if (!position) position = own.emplace(index).get();
    KVXRecordId id = request.StartId;
    bool restart = request.FromEdge && !resumed;
    while (index->GetNextInRange(request.SessionId, restart, position, id, buffer, end, start, request.Forward)) {
        restart = false;
        bool matched = true;
        if (readRecords) {
            matched = ReadCurrent(request.SessionId, id, buffer);
            // The rest of a distinct cursor's run of equal keys.
            if (matched && request.SkipKey &&
                index->CompareRecordKeys(buffer, request.SkipKey, request.SkipKeyFields) == 0)
                continue;
            matched = matched && RecordMatches(list, request.First, buffer, request.Callback, request.Second);
        }
        if (!matched) continue;
        if (request.Bitmap && request.Bitmap->IndexPositionMode)
            request.Bitmap->RecordBitmapSetByPath(request.CursorIndexId, position->CurrentPath);
        if (!request.Build) {
            found = id;
            if (readRecords) CopyFoundRecord(request.Cursor, buffer);
            return true;
        }
    }
    return false;
}

bool TKVXTableData::ScanForPhysicalOrder(KVXScanRequest& request, KVXRecordId& found) {
    TKVXScanSearchConditionArray& list = *request.Conditions;
    const TKVXScanSearchCondition* start = list[request.First];
    const TKVXScanSearchCondition* end = request.Second != -1 ? list[request.Second] : nullptr;
    TKVXIndex* index = IndexOf(start->IndexId, 20058);
    const int32_t position = IndexManager->IndexDefs.IndexOfId(start->IndexId);
    const bool uniqueLookup =
        start->Operator == ksoEqual && position != -1 && IndexManager->IndexDefs.Items(position)->ColumnCount() == 1;
    const bool readRecords = NeedsRecordRead(list, request.First, request.Callback, request.Second);
    // A walk from the edge that reads no record needs no buffer: the range's start is sought by
    // its key alone, and no expression is evaluated before the expressions go back to the
    // cursor's record.
    KVXBlock buffer;
    if (readRecords || !request.FromEdge || !LeanSearchSetUp) {
        buffer = NewScanBuffer();
        BindExpressions(list, buffer.get());
    }
    bool restart = true;
    if (!request.FromEdge && uniqueLookup) {
        if (!ReadCurrent(request.SessionId, request.StartId, buffer.get())) return false;
        // Equal keys are in record order, so the walk may go on from the start record, but only
        // when that record lies in the range: otherwise the range lies wholly on one side of it.
        restart = !KeyConditionHolds(*start, buffer.get());
    }
    if (request.Bitmap && request.FromEdge && !(request.BitmapJustReset && LeanSearchSetUp))
        ResetRecordBitmap(*request.Bitmap, -1);
    // Set bits stand for records the cursor sees (the bitmap is reset when its filters change or
    // the table changes); a walk over the whole range that sets the bit of every match leaves it
    // exact, so that the moves after it need no further walk.
    const bool completes = request.Bitmap && !request.Build && !uniqueLookup &&
                           !request.Bitmap->IndexPositionMode && (request.FromEdge || request.CursorView);
    RangeScan range(index);
    KVXRecordId id = request.StartId;
    // A step from the record a search of this cursor found last, in this index, with the table
    // unchanged since: the walk goes on from that record's entry (where a seek from the root
    // would find it again).
    const int32_t changes = RecordManager->ChangeCounter;
    if (!restart && uniqueLookup && request.Resume && !SeekEveryRangeStep &&
        request.Resume->Vouches(start->IndexId, request.StartId, changes) &&
        index->ResumeRange(request.SessionId, *range.get(), request.Resume->KeyPath, request.StartId, end, start,
                           request.Forward)) {
        // GetNextInRange steps on from the position.
    } else if (request.Resume) {
        request.Resume->Clear();
    }
    KVXRecordId best;
    bool haveBest = false;
    // Whether a record comes before another in the direction of the search.
    auto before = [&](const KVXRecordId& a, const KVXRecordId& b) {
        const int32_t c = RecordManager->CompareRecordIds(a, b);
        return request.Forward ? c < 0 : c > 0;
    };
    // The matches' bits, set together when the walk ends (see KVXPhysicalScanBits.h).
    TKVXRecordBitmap* const bits = request.Bitmap;
    // (Not a point look-up's: it stops at its first match.)
    const bool gather = bits && (request.Build || !uniqueLookup) && !TKVXPhysicalScanBits::SetsEachBitAsFound;
    std::vector<int64_t> numbers;
    auto setBits = [&] {
        if (numbers.empty()) return;
        bits->RecordBitmapSetNumbers(numbers);
        ++TKVXPhysicalScanBits::WalksGathered;
        numbers.clear();
    };
    try {
        while (index->GetNextInRange(request.SessionId, restart, range.get(), id, buffer.get(), end, start,
                                     request.Forward)) {
            restart = false;
            bool matched = true;
            if (readRecords)
                matched = ReadCurrent(request.SessionId, id, buffer.get()) &&
                          RecordMatches(list, request.First, buffer.get(), request.Callback, request.Second);
            if (!matched) continue;
            // Bits count only once the bitmap is complete: a walk that leaves it incomplete sets
            // none (a later walk that completes it sets the bit of every match itself).
            if (bits && !bits->IndexPositionMode && (request.Build || completes || SetBitsOfEveryMatch)) {
                const int64_t n = gather ? bits->TableData->RecordIdToRecordNo(id) : -1;
                if (n >= 0 && n < INT32_MAX) {
                    numbers.push_back(n);
                } else {
                    // One by one: a number the bitmap cannot hold raises where the walk meets it,
                    // after the bits before it.
                    setBits();
                    bits->RecordBitmapSet(id);
                }
            }
            if (request.Build) continue;
            // Where the walk stops on its first match (the search of one key): the entry is kept
            // for the next step.
            auto keep = [&] {
                if (!request.Resume || !request.Forward || request.Build) return;
                request.Resume->KeyPath.Assign(range.get()->CurrentPath);
                request.Resume->IndexId = start->IndexId;
                request.Resume->RecordId = id;
                request.Resume->StoredChangeCounter = changes;
            };
            if (request.FromEdge) {
                if (!haveBest || before(id, best)) {
                    best = id;
                    haveBest = true;
                }
                if (uniqueLookup) {
                    keep();
                    break;
                }
            } else if (before(request.StartId, id)) {
                if (!haveBest || before(id, best)) {
                    best = id;
                    haveBest = true;
                }
                if (request.Forward && uniqueLookup) {
                    keep();
                    break;
                }
            }
        }
    } catch (...) {
        setBits();
        throw;
    }
    setBits();
    if (completes) request.Bitmap->Complete = true;
    if (!haveBest || request.Build) return false;
    found = best;
    return true;
}

bool TKVXTableData::ScanForCursorOrder(KVXScanRequest& request, KVXRecordId& found) {
    TKVXScanSearchConditionArray& list = *request.Conditions;
    const TKVXScanSearchCondition* start = list[request.First];
    const TKVXScanSearchCondition* end = request.Second != -1 ? list[request.Second] : nullptr;
    TKVXIndex* index = IndexOf(start->IndexId, 20058);
    TKVXIndex* cursorIndex = IndexOf(request.CursorIndexId, 20058);
    KVXBlock buffer = NewScanBuffer();
    BindExpressions(list, buffer.get());
    auto raisePosition = [&](int32_t code, const KVXRecordId& rid) {
        RaiseKVX(code, "Cannot find record position in index %d, RecordID = %d %d",
                 {request.CursorIndexId, rid.PageNo, static_cast<int32_t>(rid.Slot)});
    };
    TKVXKeyPath startPath;
    if (!request.FromEdge) {
        KVXRecordRequest read;
        read.Mode = krmCurrent;
        read.RecordId = request.StartId;
        read.RecordBuffer = buffer.get();
        RecordManager->GetRecord(request.SessionId, read);
        if (read.Result != krrFound) raisePosition(10387, request.StartId);
        if (!(read.RecordId == request.StartId)) raisePosition(10415, request.StartId);
        if (!cursorIndex->FindRecordPath(request.SessionId, request.StartId, startPath, buffer.get()))
            raisePosition(10386, request.StartId);
    }
    if (request.Bitmap && request.FromEdge) ResetRecordBitmap(*request.Bitmap, request.CursorIndexId);
    RangeScan range(index);
    KVXRecordId id = request.StartId;
    KVXRecordId bestId;
    TKVXKeyPath bestPath;
    bool haveBest = false;
    bool restart = true;
    // Whether a key path of the cursor's index comes before another in the search's direction.
    auto before = [&](const TKVXKeyPath& a, const TKVXKeyPath& b) {
        const int32_t c = cursorIndex->CompareKeyPaths(&a, &b);
        return request.Forward ? c < 0 : c > 0;
    };
    // The bits of the matches' key paths are set once the walk ends (or stops on an error), the
    // largest number first: the matches come in the order of another index, and a bitmap grown
    // at every number past its end would be grown (and copied) again and again.
    TKVXRecordBitmap* pathBits = request.Bitmap && request.Bitmap->IndexPositionMode ? request.Bitmap : nullptr;
    const bool gathered = TKVXRecordBitmap::GrowOncePerWalk;
    std::vector<int64_t> numbers;
    auto setBits = [&] {
        if (numbers.empty()) return;
        pathBits->RecordBitmapSetNumbers(numbers);
        numbers.clear();
    };
    try {
        while (index->GetNextInRange(request.SessionId, restart, range.get(), id, buffer.get(), end, start,
                                     request.Forward)) {
            restart = false;
            if (!ReadCurrent(request.SessionId, id, buffer.get())) continue;
            if (!RecordMatches(list, request.First, buffer.get(), request.Callback, request.Second)) continue;
            TKVXKeyPath path;
            if (!cursorIndex->FindRecordPath(request.SessionId, id, path, buffer.get())) raisePosition(10432, id);
            if (pathBits) {
                const int64_t n = gathered ? pathBits->TableData->KeyPathPosition(request.CursorIndexId, path) : -1;
                if (n >= 0 && n < INT32_MAX) {
                    numbers.push_back(n);
                } else {
                    // One by one; a number the bitmap cannot hold raises where a set of it in the
                    // walk's order does, after the bits before it.
                    setBits();
                    pathBits->RecordBitmapSetByPath(request.CursorIndexId, path);
                }
            }
            if (request.Build) continue;
            if (!request.FromEdge && !before(startPath, path)) continue;
            if (!haveBest || before(path, bestPath)) {
                bestPath.Assign(path);
                bestId = id;
                haveBest = true;
            }
        }
    } catch (...) {
        setBits();
        throw;
    }
    setBits();
    if (request.Bitmap && !request.Build && request.FromEdge) request.Bitmap->Complete = true;
    if (!haveBest || request.Build) return false;
    found = bestId;
    return true;
}
