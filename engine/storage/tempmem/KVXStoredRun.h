#pragma once
// A reader's run of a temporary table's records stored one after the other in memory: where a
// walk in insertion order finds its next record without working out the record's place again
// (see TKVXTemporaryTableData::ReadStoredRecord).
//
// Invariant: records Next .. End - 1 lie one after the other from NextAt on, in the record
// manager numbered Serial, as they were when its change counter stood at Changes; LastId is the
// record the reader was left on. The run is trusted only while the manager of that number has
// that count: a table emptied or filled again moves it, and no other manager has the number.
#include "engine/storage/tables/KVXBaseEngineRecords.h"

#include <cstdint>

struct TKVXStoredRun {
    uint64_t Serial = 0;
    int32_t Changes = 0;
    KVXRecordId LastId;
    const uint8_t* NextAt = nullptr;
    int64_t Next = 0;
    int64_t End = 0;
};
