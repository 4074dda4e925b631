#pragma once
// Table definitions in tests: a field added to a field list.
#include "engine/storage/tables/KVXBaseDefs.h"

#include <cstdint>
#include <string>

namespace quortest {

// A new field of the list with that name, type, size (characters or bytes; 0 for the fixed-size
// types) and object ID.
inline TKVXFieldDef* AddField(TKVXFieldDefs& defs, const std::string& name, KVXFieldType type, int32_t size = 0,
                              int32_t objectId = -1) {
    TKVXFieldDef* f = defs.Add();
    f->Name = name;
    f->ObjectId = objectId;
    f->SetDataType(type, size);
    return f;
}

} // namespace quortest
