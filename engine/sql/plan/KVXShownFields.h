#pragma once
// The fields a result table's cursor shows, as a load makes them (the table's own, one for one)
// or as a projection of its fields made them (TKVXCursor::SetProjection): the checks a result
// table taken again, renewed or finished asks, in every part a projection's check reads.
#include "engine/storage/tables/KVXBaseCursor.h"
#include "engine/storage/tables/KVXBaseDefs.h"
#include "engine/storage/values/KVXDataTypes.h"
#include "platform/fw/SameBytes.h"

#include <memory>

// The shown fields are the table's own, one for one, as an open loads them.
inline bool KVXShownAsLoaded(const TKVXCursor& cursor) {
    const TKVXFieldDefs* shown = cursor.VisibleFieldDefs.get();
    if (!shown || !cursor.FieldDefs) return false;
    const TKVXFieldDefs& table = *cursor.FieldDefs;
    // Asked once: the count is a virtual call, and nothing here changes it.
    const int32_t count = table.Count();
    if (shown->Count() != count) return false;
    for (int32_t i = 0; i < count; ++i) {
        const TKVXFieldDef* s = shown->Items(i);
        const TKVXFieldDef* f = table.Items(i);
        if (s->TableFieldNo != i || s->MemOffset != f->MemOffset || s->FieldType != f->FieldType ||
            s->Size != f->Size || s->BaseType != f->BaseType || s->MemDataSize != f->MemDataSize ||
            !fw::SameBytes(s->Name, f->Name))
            return false;
    }
    return true;
}

// Makes the shown fields the table's own, as an open loads them.
inline void KVXShowFieldsAsLoaded(TKVXCursor& cursor) {
    auto shown = std::make_unique<TKVXFieldDefs>();
    shown->Assign(*cursor.FieldDefs);
    for (int32_t i = 0; i < shown->Count(); ++i) {
        shown->Items(i)->TableFieldNo = i;
        shown->Items(i)->MemOffset = cursor.FieldDefs->Items(i)->MemOffset;
    }
    cursor.VisibleFieldDefs = std::move(shown);
}

// The shown fields are copies of table fields (each the field its table number names, in type,
// size and record place) of a table whose every field is written by its table number: none of
// the BLOB family or a byte string, whose writes find the field among the shown ones. Such a
// list may stay shown while the table is filled (see TKVXResultTables::Take).
inline bool KVXShowsTableFields(const TKVXCursor& cursor) {
    const TKVXFieldDefs* shown = cursor.VisibleFieldDefs.get();
    const TKVXFieldDefs* table = cursor.FieldDefs.get();
    if (!shown || !table || shown->Count() == 0) return false;
    const int32_t count = table->Count();
    for (int32_t i = 0; i < count; ++i) {
        const KVXBaseType type = table->Items(i)->BaseType;
        if (IsBlobBaseType(type) || type == btBytes || type == btVarBytes) return false;
    }
    for (int32_t i = 0; i < shown->Count(); ++i) {
        const TKVXFieldDef* s = shown->Items(i);
        if (s->TableFieldNo < 0 || s->TableFieldNo >= count) return false;
        const TKVXFieldDef* f = table->Items(s->TableFieldNo);
        if (s->MemOffset != f->MemOffset || s->FieldType != f->FieldType || s->Size != f->Size ||
            s->BaseType != f->BaseType || s->MemDataSize != f->MemDataSize)
            return false;
    }
    return true;
}
