#pragma once
// Every row of a statement's result cursor from its first, its visible fields as texts ("NULL"
// for null; a BLOB, graphic or memo field its content, read through its stream; a BYTES or
// VARBYTES field its bytes as stored); no rows without a cursor.
#include "engine/storage/tables/KVXBaseCursor.h"
#include "engine/storage/tempmem/KVXMemEngineBlobStream.h"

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
            const TKVXFieldDefs& shown = cursor->VisibleFieldDefs ? *cursor->VisibleFieldDefs : *cursor->FieldDefs;
            if (!v.IsNull() && IsBytesFieldType(shown.Items(i)->FieldType)) {
                row.emplace_back(reinterpret_cast<const char*>(v.Buffer), static_cast<size_t>(v.Size));
                continue;
            }
            if (v.IsNull() || !IsBlobFieldType(shown.Items(i)->FieldType)) {
                row.push_back(v.IsNull() ? "NULL" : v.GetAsString());
                continue;
            }
            std::string bytes;
            if (TKVXStream* stream = cursor->OpenBlob(false, false, TKVXLocalBLOBStream::kOpenRead, i)) {
                bytes.resize(static_cast<size_t>(stream->GetSize()));
                stream->SetPosition(0);
                if (!bytes.empty()) StreamReadExact(bytes.data(), static_cast<int32_t>(bytes.size()), *stream, 20161);
                cursor->CloseBlob(i);
            }
            row.push_back(bytes);
        }
        rows.push_back(row);
    }
    return rows;
}

} // namespace sqlfixture
