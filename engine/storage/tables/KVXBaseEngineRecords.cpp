/*
 * Converts record identities to and from the 48-bit number held in their 6 bytes, and orders two
 * of them.
 */
#include "engine/storage/tables/KVXBaseEngineRecords.h"

#include "engine/storage/file/KVXPage.h"

KVXRecordId KVXRecordId::FromNumber48(uint64_t number) {
    KVXRecordId id;
    id.PageNo = static_cast<int32_t>(static_cast<uint32_t>(number));
    id.Slot = static_cast<uint16_t>(number >> 32);
    return id;
}

uint64_t KVXRecordId::Number48() const {
    // The page passes through uint32_t first, so a page of -1 does not spread ones into the slot
    // bits.
    return static_cast<uint64_t>(static_cast<uint32_t>(PageNo)) | (static_cast<uint64_t>(Slot) << 32);
}

int32_t CompareKVXRecordIds(const KVXRecordId& a, const KVXRecordId& b) {
    if (a.PageNo != b.PageNo) return a.PageNo < b.PageNo ? -1 : 1;
    if (a.Slot != b.Slot) return a.Slot < b.Slot ? -1 : 1;
    return 0;
}
