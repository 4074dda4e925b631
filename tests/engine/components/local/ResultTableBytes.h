#pragma once
// The records a query's result table stores, byte for byte, for tests that compare two ways of
// writing them.
#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/storage/tempmem/KVXTempEngine.h"

#include <string>

namespace resultbytes {

// Every record the open query's result table stores, one line of hexadecimal a record after the
// count ("" when the result is not a temporary table of records in memory).
inline std::string StoredBytes(TKVXQuery& q) {
    auto* cursor = dynamic_cast<TKVXLocalCursor*>(q.Cursor());
    if (!cursor || !cursor->Temporary) return "";
    auto* data = dynamic_cast<TKVXTemporaryTableData*>(cursor->TableData);
    if (!data || !data->TemporaryRecords()) return "";
    const TKVXTemporaryRecordManager& records = *data->TemporaryRecords();
    static const char* const kHex = "0123456789abcdef";
    std::string out = "stored " + std::to_string(records.RecordCount) + "\n";
    for (int64_t n = 0; n < records.RecordCount; ++n) {
        const uint8_t* record = records.StoredInMemory(n);
        if (!record) return out + "not in memory\n";
        for (int32_t b = 0; b < records.MemRecordSize; ++b) {
            out += kHex[record[b] >> 4];
            out += kHex[record[b] & 15];
        }
        out += "\n";
    }
    return out;
}

} // namespace resultbytes
