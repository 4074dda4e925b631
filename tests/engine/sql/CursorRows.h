#pragma once
// Every row of a statement's result cursor from its first, its visible fields as texts ("NULL"
// for null); no rows without a cursor.
#include "engine/storage/tables/KVXBaseCursor.h"

#include <string>
#include <vector>

namespace sqlfixture {

inline std::vector<std::vector<std::string>> CursorRows(TKVXCursor* cursor) {
    std::vector<std::vector<std::string>> rows;
    if (!cursor) return rows;
    const int32_t count = cursor->VisibleFieldDefs ? cursor->VisibleFieldDefs->Count() : cursor->FieldDefs->Count();
    TKVXVariant v;
    cursor->First();
    while (cursor->GetRecord(krmNext) == krrFound) {
        std::vector<std::string> row;
        for (int32_t i = 0; i < count; ++i) {
            cursor->GetFieldValue(v, i, false);
            row.push_back(v.IsNull() ? "NULL" : v.GetAsString());
        }
        rows.push_back(row);
    }
    return rows;
}

} // namespace sqlfixture
