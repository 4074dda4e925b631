/*
 * Walks a table's records in order for index code, and stores each index's own copy of its
 * definition. The owner supplies the record manager and buffer size; the iterator then keeps one
 * request whose position flags and record id carry the scan from one read to the next.
 */
#include "engine/storage/index/KVXBaseIndex.h"

#include "engine/storage/tables/KVXBaseCursor.h"
#include "engine/storage/tables/KVXBaseSession.h"
#include "engine/storage/base/KVXExcept.h"

#include <algorithm>

TKVXRecordManagerIterator::TKVXRecordManagerIterator(TKVXBaseRecordManager* recordManager, int32_t sessionId,
                                                     int32_t bufferSize)
    : recordManager_(recordManager), sessionId_(sessionId), buffer_(MakeKVXBlock(std::max(bufferSize, 1))) {
    if (!recordManager_) RaiseKVX(kKVXErrCursorWithoutSession, "Pointer is nil");
    request_.Mode = krmNext;
    request_.BeforeFirst = true;
    request_.AfterLast = false;
    // The request only borrows this buffer, so every read overwrites the previous record.
    request_.RecordBuffer = buffer_.get();
}

// The returned record pointer is valid only until the following call, so callers must copy what
// they keep.
bool TKVXRecordManagerIterator::Next(KVXRecordId& id, const uint8_t*& record) {
    if (done_) return false;
    request_.Mode = krmNext;
    recordManager_->GetRecord(sessionId_, request_);
    if (request_.Result != krrFound) {
        // Any result but krrFound ends the scan for good; later calls return false without
        // reading.
        done_ = true;
        return false;
    }
    // Every read after the first moves on from the record just read.
    request_.BeforeFirst = false;
    request_.AfterLast = false;
    id = request_.RecordId;
    record = buffer_.get();
    return true;
}

std::unique_ptr<TKVXRecordIterator> TKVXIndexOwner::NewRecordIterator(int32_t sessionId) {
    TKVXBaseRecordManager* records = IndexRecordManager();
    if (!records) RaiseKVX(kKVXErrCursorWithoutSession, "Pointer is nil");
    int32_t size = records->MemRecordSize;
    // Takes the larger size: 40 and 56 give 56.
    if (TKVXRecordKeySource* source = IndexKeySource()) size = std::max(size, source->MemRecordSize());
    return std::make_unique<TKVXRecordManagerIterator>(records, sessionId, size);
}

void TKVXIndex::TakeDefinition(const TKVXIndexDef& definition) {
    // Replacing IndexDef with a copy of itself would destroy the object the caller's reference
    // names.
    if (IndexDef.get() == &definition) return;
    auto copy = std::make_unique<TKVXIndexDef>();
    // If Assign throws, the old definition stays in place.
    copy->Assign(definition);
    IndexDef = std::move(copy);
}

void TKVXIndex::CreateIndex(TKVXCursor*, TKVXIndexDef& definition) { TakeDefinition(definition); }

void TKVXIndex::OpenIndex(const TKVXIndexDef& definition) { TakeDefinition(definition); }

int32_t CursorSessionId(const TKVXCursor& cursor) {
    if (!cursor.Session) RaiseKVX(kKVXErrCursorWithoutSession, "Pointer is nil");
    return cursor.Session->SessionId;
}
