// The step past a unique-key match told without asking the table (see KVXUniqueMatchStep.h).
#include "engine/storage/tabledata/KVXUniqueMatchStep.h"

#include "engine/storage/index/KVXBaseIndex.h"
#include "engine/storage/tables/KVXBaseEngineBitmap.h"

bool KVXUniqueMatchStep::MatchHolds(const TKVXCursor& cursor, const TKVXRangeWalk& walk) {
    if (!EndWalks || !TKVXTableData::KeepUniqueMatches || !walk.UniqueIndex || cursor.Bof || cursor.Eof) return false;
    const TKVXRecordBitmap* bitmap = cursor.FilterBitmap.get();
    if (!(walk.RecordId == cursor.CurrentRecordId) || walk.Filter != cursor.FilterExpression.get() ||
        walk.SecondFilter != cursor.SecondFilterExpression || walk.Bitmap != bitmap || walk.IndexId != cursor.IndexId ||
        walk.DistinctFieldCount != 0 || cursor.DistinctFieldCount != 0 || cursor.FilterCallback ||
        cursor.CursorHasRangeSet() || (!cursor.FilterExpression && !cursor.SecondFilterExpression))
        return false;
    // A complete bitmap answers the step itself (and a walk's first step that it answered left
    // the match of an earlier search in place).
    if (bitmap && bitmap->Complete) return false;
    // The match's index belongs to a table that stays open through the walk (the search of the
    // walk's first step described it), and that table is unchanged since.
    int32_t changes = 0;
    if (!walk.UniqueIndex->IndexManager || !walk.UniqueIndex->IndexManager->IndexChangeCounter(changes) ||
        changes != walk.ChangeCounter)
        return false;
    // A bitmap the step would reset first.
    if (bitmap && bitmap->Stamp != changes) return false;
    ++Ended;
    return true;
}

bool KVXUniqueMatchStep::Noted(const TKVXCursor& cursor) {
    const TKVXRangeWalk* walk = cursor.RangeWalk.get();
    if (!walk || !walk->NotedAlone || !walk->UniqueMatch || !(walk->RecordId == cursor.CurrentRecordId) ||
        cursor.DistinctFieldCount != 0)
        return false;
    // The search's bitmap is the cursor's, and one the step neither answers from nor resets.
    const TKVXRecordBitmap* bitmap = cursor.FilterBitmap.get();
    return walk->Bitmap == bitmap && (!bitmap || (!bitmap->Complete && bitmap->Stamp == walk->ChangeCounter));
}
