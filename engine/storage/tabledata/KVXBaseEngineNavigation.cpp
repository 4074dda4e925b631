// The read side of the table data: moving a cursor, the records it sees, record numbers and
// counts in its order, and finding a record by an expression or by a key.
#include "engine/storage/tabledata/KVXBaseEngineTable.h"

#include "engine/storage/tables/KVXBaseSession.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/file/KVXPage.h"

namespace {

int32_t SessionIdOf(const TKVXCursor* cursor) {
    return cursor && cursor->Session ? cursor->Session->SessionId : SystemSession;
}

// Frees a cursor's scratch record buffer when the scope ends.
class ScratchRelease {
public:
    explicit ScratchRelease(TKVXCursor* cursor) : cursor_(cursor) {}
    ~ScratchRelease() {
        if (!cursor_->ScratchRecord) return;
        try {
            cursor_->FreeRecordBuffer(cursor_->ScratchRecord);
        } catch (...) {
            EngineMemoryManager().FreeNoThrow(cursor_->ScratchRecord);
        }
        cursor_->ScratchRecord = nullptr;
    }
    ScratchRelease(const ScratchRelease&) = delete;
    ScratchRelease& operator=(const ScratchRelease&) = delete;

private:
    TKVXCursor* cursor_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Reading and moving

void TKVXTableData::ReadRecord(int32_t sessionId, KVXRecordRequest& request, int32_t changeStamp,
                               TKVXIndexPositionCache* cache) {
    if (!RecordManager) RaiseKVX(10015, "Nil pointer occured");
    if (!IndexManager) RaiseKVX(10380, "Nil pointer occured");
    if (!request.RecordBuffer) RaiseKVX(10016, "Nil pointer occured");
    if (request.IndexId != -1 && request.Mode != krmCurrent)
        IndexManager->GetRecordByIndex(sessionId, request, changeStamp, cache);
    else
        RecordManager->GetRecord(sessionId, request);
}

// Inline in GetRecord, its one caller: every move of a cursor passes through both.
[[gnu::always_inline]] inline KVXRecordResult TKVXTableData::MoveCursor(TKVXCursor* cursor, KVXRecordMode mode,
                                                                         bool build) {
    const int32_t sessionId = SessionIdOf(cursor);
    const bool restricted = cursor->CursorIsRestricted();
    KVXRecordRequest request;
    if (mode != krmCurrent && restricted) {
        KVXRecordId found;
        // A filter walk that finds the record copies it into the cursor's buffer as it read it:
        // the record is not read a second time.
        struct CopyScope {
            TFoundRecordCopy& copy;
            TFoundRecordCopy saved;
            CopyScope(TFoundRecordCopy& c, TKVXCursor* cursor) : copy(c), saved(c) { copy = {cursor, false}; }
            ~CopyScope() { copy = saved; }
        } scope(foundCopy_, build || ReadFoundRecordAgain ? nullptr : cursor);
        if (!SearchRecord(cursor, nullptr, build, cursor->FilterBitmap.get(), &found, mode == krmNext,
                          cursor->Bof || cursor->Eof, nullptr))
            return mode == krmNext ? krrNoNext : krrNoPrior;
        request.Mode = krmCurrent;
        request.RecordId = found;
        request.RecordBuffer = cursor->CurrentRecord;
        request.BeforeFirst = false;
        request.AfterLast = false;
        request.Lone = foundCopy_.Lone;
        if (foundCopy_.Filled)
            request.Result = krrFound;
        else
            RecordManager->GetRecord(sessionId, request);
        // A record that a search has just found is there; the flags say where the cursor is.
        if (request.Result == krrFound) request.BeforeFirst = request.AfterLast = false;
    } else {
        request.Mode = mode;
        request.IndexId = cursor->IndexId;
        request.RecordId = cursor->CurrentRecordId;
        request.RecordBuffer = cursor->CurrentRecord;
        request.BeforeFirst = cursor->Bof;
        request.AfterLast = cursor->Eof;
        ReadRecord(sessionId, request, RecordManager ? RecordManager->ChangeCounter : 0, cursor->PositionCache.get());
        if (request.Result == krrFound && restricted && !RecordVisible(cursor)) return krrNoCurrent;
    }
    cursor->CurrentRecordId = request.RecordId;
    cursor->Bof = request.BeforeFirst;
    cursor->Eof = request.AfterLast;
    return request.Result;
}

KVXRecordResult TKVXTableData::GetRecord(TKVXCursor* cursor, KVXRecordMode mode) {
    if (!RecordManager || RecordManager->RecordCount == 0) return krrNoNext;
    ScratchRelease scratch(cursor);
    bool unique = false;
    if (cursor->DistinctFieldCount > 0 && mode != krmCurrent && !cursor->Bof && !cursor->Eof) {
        unique = DistinctKeysUnique(cursor);
        if (!unique) {
            // The record the cursor stands on: the distinct search skips every record of its key.
            cursor->ScratchRecord = cursor->NewRecordBuffer();
            if (!ReadCurrent(SessionIdOf(cursor), cursor->CurrentRecordId, cursor->ScratchRecord))
                return krrNoCurrent;
        }
    }
    // The move's step of a kept walk asks the same of the same definitions: it takes this answer
    // (a search inside the move, for another cursor, asks for itself).
    struct UniqueNote {
        const TKVXCursor*& note;
        const TKVXCursor* saved;
        ~UniqueNote() { note = saved; }
    } noted{distinctUniqueFor_, distinctUniqueFor_};
    distinctUniqueFor_ = unique && !RangeStepsSetUpEachStep ? cursor : nullptr;
    return MoveCursor(cursor, mode, false);
}

bool TKVXTableData::DistinctKeysUnique(const TKVXCursor* cursor) {
    if (SkipPastEqualDistinctKeys || cursor->DistinctFieldCount <= 0 || cursor->IndexId == -1 || !IndexManager ||
        !ConstraintManager)
        return false;
    const TKVXIndexDefs& indexes = IndexManager->IndexDefs;
    const TKVXConstraintDefs& constraints = ConstraintManager->ConstraintDefs;
    const auto indexServes = [cursor](const TKVXIndexDef* definition) {
        return !definition->Temporary && (definition->Unique || definition->Primary) &&
               definition->ColumnCount() > 0 && cursor->DistinctFieldCount >= definition->ColumnCount();
    };
    // The index's unique or primary key constraint refuses every row whose whole key values equal
    // another row's (nulls included; a column the key keeps only part of is decided by the whole
    // values), and the distinct step compares the whole values in the same way. The index flag
    // alone decides nothing: only the constraint is checked when rows are written.
    const auto constraintKeeps = [](const TKVXConstraintDef* c, const TKVXIndexDef* definition) {
        return (c->ConstraintType == kctPrimaryKey || c->ConstraintType == kctUnique) &&
               c->TargetId == definition->ObjectId;
    };
    // A distinct walk asks this at every step. The places where the last true answer found its
    // index and its constraint are looked at first, both tested again as they stand now (an ID
    // names one index of the list), so that lists changed since only cost the full look below.
    // (The lists' counts and items are read past the typed, out-of-line accessors: neither list
    // class counts or holds its items in a way of its own.)
    const TDistinctWitness& witness = distinctWitness_;
    if (KeepDistinctWitness && witness.IndexId == cursor->IndexId &&
        witness.IndexAt < indexes.TKVXMetaObjectDefs::Count() &&
        witness.ConstraintAt < constraints.TKVXMetaObjectDefs::Count()) {
        const auto* definition = static_cast<const TKVXIndexDef*>(indexes.TKVXMetaObjectDefs::Items(witness.IndexAt));
        const auto* c = static_cast<const TKVXConstraintDef*>(constraints.TKVXMetaObjectDefs::Items(witness.ConstraintAt));
        if (definition && c && definition->ObjectId == cursor->IndexId && indexServes(definition) &&
            constraintKeeps(c, definition))
            return true;
    }
    const int32_t at = indexes.IndexOfId(cursor->IndexId);
    if (at == -1) return false;
    const TKVXIndexDef* definition = indexes.Items(at);
    if (!indexServes(definition)) return false;
    for (int32_t k = 0; k < constraints.Count(); ++k) {
        if (constraintKeeps(constraints.Items(k), definition)) {
            distinctWitness_ = {cursor->IndexId, at, k};
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Visibility

bool TKVXTableData::RecordInRange(TKVXCursor* cursor) {
    if (!cursor->CursorHasRangeSet()) return true;
    TKVXIndex* index = IndexOf(cursor->IndexId, 10380);
    return cursor->RecordInRange([index](const uint8_t* record, const uint8_t* key, int32_t fieldCount) {
        return index->CompareRecordKeys(record, key, fieldCount);
    });
}

bool TKVXTableData::RecordVisible(TKVXCursor* cursor) {
    if (!RecordInRange(cursor)) return false;
    if (TKVXBaseExpression* filter = cursor->FilterExpression.get()) {
        filter->SetRecordBuffer(cursor->CurrentRecord, false);
        if (!filter->EvaluateBoolean()) return false;
    }
    if (TKVXBaseExpression* filter = cursor->SecondFilterExpression) {
        filter->SetRecordBuffer(cursor->CurrentRecord, false);
        if (!filter->EvaluateBoolean()) return false;
    }
    if (cursor->FilterCallback) return cursor->FilterCallback(cursor->CurrentRecord);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Record bitmaps

void TKVXTableData::EnsureRecordBitmap(TKVXCursor* cursor) {
    TKVXRecordBitmap* bitmap = cursor->FilterBitmap.get();
    if (!bitmap) return;
    if (bitmap->Complete) {
        if (bitmap->Stamp != RecordChangeCounter()) RebuildRecordBitmap(cursor);
    } else if (cursor->CursorIsRestricted()) {
        RebuildRecordBitmap(cursor);
    }
}

void TKVXTableData::RebuildRecordBitmap(TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    TKVXRecordBitmap* bitmap = cursor->FilterBitmap.get();
    if (!bitmap) return;
    ResetRecordBitmap(*bitmap, cursor->IndexId);
    if (!RecordManager || RecordManager->RecordCount <= 0) {
        // Nothing to see: the empty bitmap is exact.
        bitmap->Complete = true;
        return;
    }
    uint8_t* const savedBuffer = cursor->CurrentRecord;
    TKVXSavedCursorPosition position(cursor);
    KVXBlock buffer = NewScanBuffer();
    cursor->CurrentRecord = buffer.get();
    cursor->Bof = true;
    cursor->Eof = false;
    try {
        // Marks the bitmap complete and, for a distinct cursor, keeps one record of each key.
        SearchRecord(cursor, nullptr, true, bitmap, nullptr, true, true, nullptr);
    } catch (...) {
        cursor->CurrentRecord = savedBuffer;
        throw;
    }
    cursor->CurrentRecord = savedBuffer;
}

bool TKVXTableData::NavigateBitmap(int32_t sessionId, bool fromEdge, int32_t indexId, TKVXRecordBitmap& bitmap,
                                   KVXRecordId& found, const KVXRecordId& current, bool forward) {
    if (!bitmap.IndexPositionMode) return bitmap.RecordBitmapNextSet(fromEdge, forward, found, current);
    TKVXIndex* index = IndexOf(indexId, 10380);
    TKVXKeyPath path;
    if (!fromEdge) {
        // The step from the record the previous step arrived at: its entry is where that step
        // found it for as long as neither the table nor the index's pages changed since, so the
        // index need not be searched for it again (a search of a text key the index keeps only
        // the start of compares many stored keys).
        const TNavigatedPath& kept = navigated_;
        if (KeepNavigatedPaths && kept.Index == index && kept.IndexId == indexId && kept.SessionId == sessionId &&
            kept.Id == current && kept.ChangeCounter == RecordChangeCounter() && kept.View != -1 &&
            kept.View == IndexPagesView(sessionId, index)) {
            path.Assign(kept.Path);
            ++KeptPathSteps;
        } else {
            FindKeyPathOfRecord(sessionId, indexId, path, current);
        }
    }
    TKVXKeyPath next;
    navigated_.Index = nullptr;
    if (!bitmap.RecordBitmapNextSetByPath(fromEdge, forward, indexId, next, path)) return false;
    RecordIdAtPath(sessionId, indexId, found, next);
    const int64_t view = IndexPagesView(sessionId, index);
    if (view != -1) {
        navigated_.Index = index;
        navigated_.IndexId = indexId;
        navigated_.SessionId = sessionId;
        navigated_.ChangeCounter = RecordChangeCounter();
        navigated_.View = view;
        navigated_.Id = found;
        navigated_.Path.Assign(next);
    }
    return true;
}

int64_t TKVXTableData::IndexPagesView(int32_t sessionId, TKVXIndex* index) {
    if (!index || !index->IndexDef || !index->IndexManager) return -1;
    TKVXPageManager* pages = index->IndexManager->IndexPageManager(*index->IndexDef);
    return pages ? pages->UnchangedView(sessionId) : -1;
}

void TKVXTableData::KeepCursorBitmap(TKVXCursor* cursor, int32_t counterBefore, bool deleted) {
    TKVXRecordBitmap* bitmap = cursor ? cursor->FilterBitmap.get() : nullptr;
    if (!bitmap || !bitmap->Complete) return;
    const bool wasCurrent = bitmap->Stamp == counterBefore;
    if (!deleted && RecordVisible(cursor))
        bitmap->RecordBitmapSet(cursor->CurrentRecordId);
    else
        bitmap->RecordBitmapClear(cursor->CurrentRecordId);
    // A bitmap by key path cannot place a record by its ID and has reset itself instead.
    if (bitmap->Complete && wasCurrent && cursor->DistinctFieldCount == 0) bitmap->Stamp = RecordChangeCounter();
}

// ---------------------------------------------------------------------------------------------
// Key paths

int64_t TKVXTableData::KeyPathPosition(int32_t indexId, const TKVXKeyPath& path) {
    return KeyPathToPosition(path, IndexOf(indexId, 10380)->EntriesPerPage());
}

void TKVXTableData::SetKeyPathPosition(int32_t indexId, TKVXKeyPath& path, int64_t number) {
    KeyPathFromPosition(path, number, IndexOf(indexId, 10380)->EntriesPerPage());
}

void TKVXTableData::FindKeyPathOfRecord(int32_t sessionId, int32_t indexId, TKVXKeyPath& path, const KVXRecordId& id) {
    KVXBlock buffer = NewScanBuffer();
    if (!ReadCurrent(sessionId, id, buffer.get())) RaiseKVX(20252, "Record not found");
    if (!IndexOf(indexId, 10380)->FindRecordPath(sessionId, id, path, buffer.get()))
        RaiseKVX(20253, "Cannot retreive record for index");
}

void TKVXTableData::RecordIdAtPath(int32_t sessionId, int32_t indexId, KVXRecordId& id, const TKVXKeyPath& path) {
    IndexOf(indexId, 10380)->ReadPathValue(sessionId, path, id);
}

// ---------------------------------------------------------------------------------------------
// Counts and record numbers

int64_t TKVXTableData::VisibleRecordCount(TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    if (cursor->CursorIsRestricted() && cursor->FilterBitmap) {
        EnsureRecordBitmap(cursor);
        return cursor->FilterBitmap->RecordBitmapCount();
    }
    return GetRecordCount(cursor);
}

void TKVXTableData::GotoRecordNo(TKVXCursor* cursor, int64_t n) {
    TKVXTableDataLock lock(*this);
    const int64_t count = VisibleRecordCount(cursor);
    if (count <= 0) return;
    if (n >= count) n = count;
    // A number below 1 would name no record (or the wrong one): it means the first.
    if (n < 1) n = 1;
    cursor->Bof = false;
    cursor->Eof = false;
    const int32_t sessionId = SessionIdOf(cursor);
    const bool restricted = cursor->CursorIsRestricted() && cursor->FilterBitmap;
    if (cursor->IndexId != -1) {
        if (restricted) {
            TKVXKeyPath path;
            cursor->FilterBitmap->RecordBitmapGotoNoByPath(cursor->IndexId, path, n);
            RecordIdAtPath(sessionId, cursor->IndexId, cursor->CurrentRecordId, path);
        } else {
            IndexOf(cursor->IndexId, 10380)->GotoRecordNo(sessionId, cursor->CurrentRecordId, n);
        }
    } else if (restricted) {
        cursor->FilterBitmap->RecordBitmapGotoNo(cursor->CurrentRecordId, n);
    } else {
        GetRecordAtPosition(cursor, n);
    }
}

int64_t TKVXTableData::GetRecordNo(TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    if (cursor->Bof || cursor->Eof) return -1;
    if (VisibleRecordCount(cursor) == 0) return -1;
    EnsureRecordBitmap(cursor);
    const int32_t sessionId = SessionIdOf(cursor);
    const bool restricted = cursor->CursorIsRestricted() && cursor->FilterBitmap;
    if (cursor->IndexId != -1) {
        KVXBlock buffer = NewScanBuffer();
        KVXRecordRequest request;
        request.Mode = krmCurrent;
        request.IndexId = cursor->IndexId;
        request.RecordId = cursor->CurrentRecordId;
        request.RecordBuffer = buffer.get();
        ReadRecord(sessionId, request, -1, nullptr);
        if (request.Result != krrFound) return -1;
        TKVXIndex* index = IndexOf(cursor->IndexId, 10380);
        if (!restricted) return index->GetRecordNo(sessionId, cursor->CurrentRecordId, buffer.get());
        TKVXKeyPath path;
        if (!index->FindRecordPath(sessionId, cursor->CurrentRecordId, path, buffer.get()))
            RaiseKVX(20253, "Cannot retreive record for index");
        // A record the cursor's own change took out of its filter has no number among them.
        if (!cursor->FilterBitmap->RecordBitmapTestByPath(cursor->IndexId, path)) return -1;
        return cursor->FilterBitmap->RecordBitmapNoOfPath(cursor->IndexId, path);
    }
    if (restricted) {
        if (!ReadCurrent(sessionId, cursor->CurrentRecordId, NewScanBuffer().get())) return -1;
        if (!cursor->FilterBitmap->RecordBitmapTest(cursor->CurrentRecordId)) return -1;
        return cursor->FilterBitmap->RecordBitmapNoOfRecord(cursor->CurrentRecordId);
    }
    return GetPositionOfRecord(cursor);
}

// ---------------------------------------------------------------------------------------------
// Finding

bool TKVXTableData::FindByExpression(TKVXCursor* cursor, TKVXBaseExpression* expression) {
    if (!expression) RaiseKVX(10272, "Nil pointer occured");
    TKVXTableDataLock lock(*this);
    TKVXSavedCursorPosition position(cursor);
    KVXRecordId found;
    if (!SearchRecord(cursor, expression, false, nullptr, &found, true, true, nullptr)) return false;
    cursor->Bof = false;
    cursor->Eof = false;
    cursor->CurrentRecordId = found;
    GetRecord(cursor, krmCurrent);
    position.Keep();
    return true;
}

bool TKVXTableData::FindKey(TKVXCursor* cursor, KVXSearchOperator op) {
    TKVXTableDataLock lock(*this);
    TKVXSavedCursorPosition position(cursor);
    // The cursor's search key, borrowed: a key buffer holds KeyBufferSize bytes.
    TKVXScanSearchCondition condition(true);
    condition.Operator = op;
    condition.KeyBuffer = cursor->SearchKey;
    condition.KeyBufferSize = cursor->KeyBufferSize;
    condition.KeyFieldCount = cursor->SearchKeyFieldCount;
    condition.IndexId = cursor->IndexId;
    KVXRecordId found;
    if (!SearchRecord(cursor, nullptr, false, nullptr, &found, true, true, &condition)) return false;
    cursor->Bof = false;
    cursor->Eof = false;
    cursor->CurrentRecordId = found;
    position.Keep();
    return true;
}
