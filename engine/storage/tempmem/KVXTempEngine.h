#pragma once
// The process-wide database "TEMP": tables of query results, sorts and intermediate data. A
// temporary table has the table abstraction of a disk table but lives only in the process: its
// records stay in memory up to a tenth of the available memory and go on into a temporary file
// beyond it, its index pages live in a temporary page manager that does the same, and its BLOB
// values live in one stream of the table. Temporary tables take no locks, are never written to
// the database file and accept inserts only.
//
// Temporary files are made in the process's temporary folder with the prefix "KVX" and lose
// their name at once, so they go with their handle, also when the process is killed.
#include "engine/storage/dbdata/KVXBaseEngineDatabase.h"
#include "engine/storage/tables/KVXBaseEngineRecords.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "engine/storage/tempmem/KVXMemEngine.h"
#include "engine/storage/tempmem/KVXStoredRun.h"
#include "engine/storage/file/KVXPage.h"
#include "engine/storage/streams/KVXStreams.h"
#include "engine/storage/base/KVXTypes.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// True when the runtime forbids temporary files: every temporary table, page store and BLOB
// stream then stays in memory.
bool KVXTempFilesDisabled();

// ---------------------------------------------------------------------------------------------
// Page manager

// Pages of 4096 bytes without header: the first MemoryPageLimit page numbers in a memory page
// manager, later ones in a temporary file at page number x 4096 (a file page number is never
// handed out again).
class TKVXTemporaryPageManager : public TKVXPageManager {
public:
    static constexpr int32_t kPageSize = 4096;

    explicit TKVXTemporaryPageManager(bool disableTempFiles);
    ~TKVXTemporaryPageManager() override;

    TKVXBitsArray UsedPages;
    // One above the highest page number handed out so far.
    int32_t PageSlots = 0;
    std::unique_ptr<TKVXFileStream> SpillFile;
    // A tenth of the available memory in pages, taken once.
    int32_t MemoryPageLimit = 0;
    std::unique_ptr<TKVXMemoryPageManager> MemoryPages;
    bool DisableTempFiles;

    void AllocatePageNo(TKVXPage* page) override;
    void FreePageNo(int32_t pageNo) override;
    // "Not released page is allocated" (native 10396) for a page that is not allocated.
    bool ReadPage(TKVXPage* page) override;
    // (native 10397)
    void WritePage(TKVXPage* page) override;

    bool IsMemoryPage(int32_t pageNo) const { return DisableTempFiles || pageNo < MemoryPageLimit; }

private:
    void CreateSpillFile();
    void CheckAllocated(const TKVXPage* page, int32_t nativeCode) const;
};

// ---------------------------------------------------------------------------------------------
// Record manager

// Records numbered from 0 in insertion order; the record ID holds the number as a little-endian
// 48-bit integer. Records 0 .. MemoryRecordLimit - 1 live in memory, later ones in a temporary
// file at (number - MemoryRecordLimit) x record size. Updates and deletes are refused.
class TKVXTemporaryRecordManager : public TKVXBaseRecordManager {
public:
    // "Invalid record size = 0" (native 10124) for a record size of 0.
    TKVXTemporaryRecordManager(int32_t recordSize, int32_t writeBufferRecords, int32_t growthStep,
                               bool disableTempFiles);
    ~TKVXTemporaryRecordManager() override;

    int32_t WriteBufferRecords;
    int32_t WriteBufferSize;
    int32_t MemoryRecordCount = 0;
    // The records in memory, in blocks that double: block k holds FirstBlockRecords x 2^k
    // records (the last one may be cut at the memory budget). A table filled row by row never
    // copies the records it already holds.
    std::vector<uint8_t*> MemoryBlocks;
    int32_t FirstBlockRecords = 1;
    int32_t MemoryCapacity = 0;
    // Spilled records wait here until WriteBufferRecords of them go to the file in one write.
    uint8_t* WriteBuffer = nullptr;
    int32_t WriteBufferCount = 0;
    // Spilled records read from the file together (WriteBufferRecords of them from the one asked
    // for): a walk over them reads the file once per buffer instead of once per record. Records
    // are never changed once written, so the copy stays right until the table is emptied.
    uint8_t* ReadBuffer = nullptr;
    int64_t ReadBufferFirst = 0;
    int32_t ReadBufferCount = 0;
    std::unique_ptr<TKVXFileStream> SpillFile;
    // Test-only switch: every spilled insert writes the records waiting before it and every read
    // of a spilled record reads it alone, as they always did.
    static inline bool OneRecordPerWrite = false;
    // A tenth of the available memory in records, taken once.
    int32_t MemoryRecordBudget = 0;
    // The records kept in memory: the budget, or fewer where memory for the next block was
    // refused and the records after those held went to the file instead (until emptied).
    int32_t MemoryRecordLimit = 0;
    int32_t GrowthStep;
    bool DisableTempFiles;

    void EmptyTable(int32_t sessionId) override;
    // False on any failure; the record count is then unchanged.
    bool InsertRecord(int32_t sessionId, const uint8_t* record, KVXRecordId& id) override;
    bool UpdateRecord(int32_t sessionId, const uint8_t* record, const KVXRecordId& id) override;
    bool DeleteRecord(int32_t sessionId, const KVXRecordId& id) override;
    void GetRecord(int32_t sessionId, KVXRecordRequest& request) override;
    int32_t CompareRecordIds(const KVXRecordId& a, const KVXRecordId& b) override;
    int64_t ApproximateRecordNo(int32_t sessionId, const KVXRecordId& id) override;

    void FlushWriteBuffer();
    // Record n into the buffer (MemRecordSize bytes).
    void ReadRecordNo(int64_t n, uint8_t* buffer);
    // Where record n (below MemoryCapacity) lives in memory.
    uint8_t* MemoryRecord(int64_t n) const;
    // Record n's bytes where it is stored in memory (a record below MemoryRecordCount within the
    // memory budget); nil where it is not, which ReadRecordNo then tells (or raises for).
    const uint8_t* StoredInMemory(int64_t n) const {
        if (n < 0 || n >= MemoryRecordCount || MemoryBlocks.empty() || !InMemory(n)) return nullptr;
        if (n < FirstBlockRecords) return MemoryBlocks[0] + static_cast<size_t>(n) * static_cast<size_t>(MemRecordSize);
        return MemoryRecord(n);
    }
    // A number no other record manager of the process had (see TKVXStoredRun).
    const uint64_t Serial = NewSerial();
    // The records from n on that are stored one after the other in memory, in one block: record
    // n's bytes, and in `end` the number of the first record past them (nil, and `end` n, where
    // record n is not stored in memory).
    const uint8_t* StoredRunInMemory(int64_t n, int64_t& end) const {
        end = n;
        const uint8_t* at = StoredInMemory(n);
        if (!at) return nullptr;
        end = std::min<int64_t>(BlockEndAfter(n), MemoryRecordCount);
        if (!DisableTempFiles) end = std::min<int64_t>(end, MemoryRecordLimit);
        return at;
    }
    // Stores the record as InsertRecord does where it goes into a memory block already taken
    // (no block to take, nothing spilled); false, nothing changed, where InsertRecord must go on
    // its own way.
    bool AppendInMemory(const uint8_t* record, KVXRecordId& id) {
        if (!record || MemoryRecordCount >= MemoryCapacity || RecordCount != MemoryRecordCount) return false;
        std::memcpy(StoredInMemoryRoom(RecordCount), record, static_cast<size_t>(MemRecordSize));
        KeepWrittenInMemory(1, id);
        return true;
    }
    // The rooms AppendInMemory would store the next records in, one after the other in the same
    // memory block: the first and, in `count`, how many (0 and nil where the next record must go
    // through InsertRecord). Nothing changes until KeepWrittenInMemory.
    uint8_t* RoomsInMemory(int32_t& count) const {
        count = 0;
        if (MemoryRecordCount >= MemoryCapacity || RecordCount != MemoryRecordCount || MemoryBlocks.empty())
            return nullptr;
        // The block the next record falls in ends where BlockEndAfter says, or at the capacity
        // where that is cut at the budget.
        const int64_t n = RecordCount;
        count = static_cast<int32_t>(std::min<int64_t>(BlockEndAfter(n), MemoryCapacity) - n);
        return StoredInMemoryRoom(n);
    }
    // Keeps the `count` records written whole into the rooms RoomsInMemory gave, as that many
    // AppendInMemory calls would; the id of the last of them in `id`.
    void KeepWrittenInMemory(int32_t count, KVXRecordId& id) {
        MemoryRecordCount += count;
        RecordCount += count;
        id = IdOfNumber(static_cast<uint64_t>(RecordCount - 1));
        ChangeCounter = static_cast<int32_t>(static_cast<uint32_t>(ChangeCounter) + static_cast<uint32_t>(count));
    }
    bool Spilled() const { return SpillFile != nullptr; }
    // EmptyTable for a manager whose records all lie in its first memory block (or that took
    // none), nothing spilled, and whose first block stays: the same work without any block or
    // file to let go. False, nothing changed, for any other (EmptyTable then does the work).
    bool EmptyFirstBlockOnly() {
        if (MemoryBlocks.size() > 1 || SpillFile) return false;
        const int64_t firstBlock =
            DisableTempFiles ? FirstBlockRecords : std::min<int64_t>(FirstBlockRecords, MemoryRecordBudget);
        if (!MemoryBlocks.empty() && firstBlock <= 0) return false;
        RecordCount = 0;
        WriteBufferCount = 0;
        MemoryRecordCount = 0;
        MemoryRecordLimit = MemoryRecordBudget;
        MemoryCapacity = MemoryBlocks.empty() ? 0 : static_cast<int32_t>(firstBlock);
        ReadBufferCount = 0;
        ChangeCounter = static_cast<int32_t>(static_cast<uint32_t>(ChangeCounter) + 1u);
        return true;
    }
    // KVXRecordId::FromNumber48 where a record is stored or read at every statement.
    static KVXRecordId IdOfNumber(uint64_t number) {
        KVXRecordId id;
        id.PageNo = static_cast<int32_t>(static_cast<uint32_t>(number));
        id.Slot = static_cast<uint16_t>(number >> 32);
        return id;
    }

private:
    // The number of the first record past the memory block record n falls in: block k holds
    // records FirstBlockRecords x (2^k - 1) up to FirstBlockRecords x (2^(k+1) - 1).
    int64_t BlockEndAfter(int64_t n) const {
        int64_t end = FirstBlockRecords;
        while (end <= n) end = end * 2 + FirstBlockRecords;
        return end;
    }
    static uint64_t NewSerial() {
        static std::atomic<uint64_t> serials{0};
        return serials.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    bool InMemory(int64_t n) const { return DisableTempFiles || n < MemoryRecordLimit; }
    // The room of record n below MemoryCapacity.
    uint8_t* StoredInMemoryRoom(int64_t n) const {
        if (n < FirstBlockRecords) return MemoryBlocks[0] + static_cast<size_t>(n) * static_cast<size_t>(MemRecordSize);
        return MemoryRecord(n);
    }
};

// ---------------------------------------------------------------------------------------------
// Table data

// A temporary table. Each stored BLOB value is appended to BlobStream as a 20-byte header (i32
// block count, i64 plain size, i64 length of the compressed data) and the compressed data; the
// field's memory data holds the i64 offset of the header. Replaced values keep their space until
// the table is emptied.
class TKVXTemporaryTableData : public TKVXTableData {
public:
    static constexpr int32_t kBlobHeaderSize = 20;

    TKVXTemporaryTableData(TKVXDatabaseData* databaseData, int32_t writeBufferRecords, int32_t growthStep);
    ~TKVXTemporaryTableData() override;

    std::unique_ptr<TKVXStream> BlobStream;
    int32_t WriteBufferRecords;
    int32_t GrowthStep;

    void CreateRecordManager() override;
    void CreateFields(const TKVXFieldDefs& definitions) override;
    void CreateIndexes(const TKVXIndexDefs& definitions) override;
    void CreateConstraints(const TKVXConstraintDefs& definitions) override;
    // "Error creating table - no fields were specified" (native 10132).
    void CreateTable(TKVXCursor* cursor, const TKVXFieldDefs& fieldDefs, const TKVXIndexDefs& indexDefs,
                     const TKVXConstraintDefs& constraintDefs) override;
    // The base's check, then the table data frees itself when the flag is false or no cursor is
    // attached any more: the caller must not use it afterwards.
    void DeleteTable(TKVXCursor* cursor, bool ignoreOpenCursors) override;
    // Emptying commits the page manager only where the system session has something to commit
    // (pages changed, taken, freed or held, or changes put off): a table of records alone has
    // none, and a result table is emptied at every statement. A table with no index and no
    // autoincrement field has no index to empty and no counter to set back either (its counters
    // are the zeros they were made).
    void EmptyTable(TKVXCursor* cursor) override;
    // EmptyTable for a caller that holds the table's lock and found the table with its field
    // and index managers and no index, stored or open (a result table's renewal): the same work
    // without taking the lock again or asking about the indexes again. The answer is
    // HoldsRecordsAlone; `recordsAlone` is a caller's word for it (a renewal's, noted under a
    // change count that has not moved since), and the table is not asked again then.
    [[gnu::always_inline]] inline bool EmptyHeldWithoutIndexes(TKVXCursor* cursor, bool recordsAlone = false);
    // The table holds records alone: a record manager, no BLOB or autoincrement field. It stands
    // while the table's change count does (the fields and the record manager are made anew only
    // by calls that move it).
    bool HoldsRecordsAlone() const { return !blobFields_ && !autoincFields_ && RecordManager; }
    // Test switch: true empties as before: counters and indexes set back through the general
    // path and the page manager committed at every emptying, also with nothing to do (the path
    // that leaves them out is compared with).
    static inline bool CommitEveryEmpty = false;
    // Emptyings that left the commit out (tests).
    static inline int64_t EmptiedWithoutCommit = 0;
    // Test switch: true has every emptying without indexes (a result table's renewal) let its
    // records go through the record manager's general emptying, also where they all lie in its
    // first memory block (the path the emptying in place is compared with).
    static inline bool EmptyRecordsThroughManager = false;
    // Emptyings without indexes that let the records go in place (tests).
    static inline int64_t RecordsEmptiedInPlace = 0;
    void RenameField(const std::string& oldName, const std::string& newName) override;
    // Counted up wherever the table's field definitions change (made, a field renamed): while
    // it stands, with the same field manager, the definitions are the ones they were.
    uint64_t FieldsGeneration() const { return fieldsGeneration_; }
    // What a result table's renewal last proved (see TKVXResultTables::Renew): that this cursor's
    // field definitions, this very list, were the table's own in every part, under this field
    // manager and generation. Every change of a cursor's list, or a list put in its place, gives
    // the cursor's list a new generation, so the proof holds while the cursor, its list's
    // generation, the manager and the table's generation are the same (a new list made where
    // the old one lay is not the old one). Nil cursor: nothing proven.
    struct TDefinitionsProof {
        const TKVXCursor* Cursor = nullptr;
        const TKVXFieldDefs* Fields = nullptr;
        // The generation of the cursor's field definitions when the proof was made.
        uint64_t FieldsGeneration = 0;
        const void* Manager = nullptr;
        uint64_t Generation = 0;
        // Noted by a renewal under this proof (0: nothing noted): the generation of the cursor's
        // shown fields when they were found (or made) the table's own, one for one, in every
        // part (KVXShownAsLoaded), beside the field definitions of FieldsGeneration.
        uint64_t ShownGeneration = 0;
        // The record sizes the table's definitions give (TKVXTableData::RecordSizes), worked
        // out when the proof was made.
        int32_t RecordSize = 0;
        int32_t FirstFieldOffset = 0;
        // Noted by a renewal under this proof (0: nothing noted): the stamp of a shape the fields
        // were found of (see TKVXResultTables::Renew).
        uint64_t ShapeStamp = 0;
        // Noted by a renewal under this proof (0: nothing noted): the table's change count
        // (Changes) where that renewal found, under the table's lock, the table as a renewal
        // takes it: this proof's field manager and generation, the renewed cursor alone on it, no
        // index (stored or open) or constraint, records alone (HoldsRecordsAlone).
        uint64_t TableChanges = 0;
    };
    TDefinitionsProof DefinitionsProof;
    // Test switch: true has every renewal compare the definitions in every part, also where the
    // proof above still holds (the path the proof is compared with).
    static inline bool CompareDefinitionsAtRenewal = false;
    // Renewals that took the proof instead of comparing (tests).
    static inline int64_t DefinitionsProofsTaken = 0;
    void AddCursor(TKVXCursor* cursor) override;
    void RemoveCursor(TKVXCursor* cursor) override;
    void CreateIndex(TKVXIndexDef& definition, TKVXCursor* cursor) override;
    void DropIndex(int32_t indexId, TKVXCursor* cursor) override;
    int64_t RecordNoLimit(int32_t sessionId) override;
    int64_t RecordIdToRecordNo(const KVXRecordId& id) override;
    void RecordNoToRecordId(KVXRecordId& id, int64_t number) override;
    void SaveBlobStream(TKVXCursor* cursor, int32_t fieldNo, TKVXStream* blobStream) override;
    TKVXStream* OpenBlobStream(TKVXCursor* cursor, bool newValue, int32_t fieldNo, uint8_t openMode) override;
    bool InsertRecord(TKVXCursor* cursor) override;
    // Stores the cursor's record as InsertRecord does, for a table that only gathers rows: no
    // index, no BLOB field, no filter bitmap to keep up. It takes no page and needs no commit.
    // False, with nothing stored, for any other table or when the record cannot be stored (the
    // caller then inserts the usual way, which reports why).
    [[gnu::always_inline]] inline bool AppendGatheredRecord(TKVXCursor* cursor);
    // Rooms in memory for the next rows of such a table, written whole by the caller (bitmap,
    // every field, nulls' bytes zero) and then kept with KeepWrittenRecords, where
    // AppendGatheredRecord would store them in place: the first room and, in `count`, how many
    // follow one another. Nil, count 0, where the next row must go through AppendGatheredRecord.
    uint8_t* GatherRooms(TKVXCursor* cursor, int32_t& count);
    // Keeps `count` rows written into the rooms GatherRooms gave; the cursor is left as
    // AppendGatheredRecord leaves it after the last of them.
    void KeepWrittenRecords(TKVXCursor* cursor, int32_t count);
    // A temporary table refuses both: false, nothing changes.
    bool DeleteRecord(TKVXCursor* cursor) override;
    bool UpdateRecord(TKVXCursor* cursor) override;
    // A cursor that reads every record in insertion order (no index, filter, range, distinct
    // count, nothing to release after the read) moves straight through the record manager, as
    // the general move reads it; any other goes the general way.
    KVXRecordResult GetRecord(TKVXCursor* cursor, KVXRecordMode mode) override;
    // GetRecord reads for this cursor the straight way: the record manager moves from the
    // cursor's place and reads into its buffer, and only the cursor's place changes (no index,
    // walk, bitmap or cache of the cursor's is used or set).
    bool ReadsStraight(const TKVXCursor* cursor) const {
        return !ReadThroughGeneralMove && cursor && cursor->IndexId == -1 && cursor->DistinctFieldCount <= 0 &&
               !cursor->ScratchRecord && cursor->CurrentRecord && IndexManager && !cursor->CursorIsRestricted();
    }
    // The read of GetRecord's straight path (the next record, or the current one, of a cursor
    // over the records in insertion order, read where it is stored in memory) where it finds the
    // record, taking it from the reader's run where the run holds it: true with the record in
    // the cursor's buffer and the cursor on it, as GetRecord would leave them; false, nothing
    // changed, where GetRecord must answer. The caller holds the table data's lock.
    inline bool ReadStoredRecord(TKVXCursor* cursor, KVXRecordMode mode, TKVXStoredRun& run);
    // Test switch: true reads every record through the general move, as before the straight
    // read (the path that read is compared with).
    static inline bool ReadThroughGeneralMove = false;
    // Reads that went straight through the record manager (tests).
    static inline int64_t StraightReads = 0;
    // Test switch: true has every straight read and every gathered row go through the record
    // manager's general operations, as before a record stored in memory was read, and a row
    // with room in a memory block taken was stored, in place (the path that is compared with).
    static inline bool RecordsThroughManager = false;
    // Reads and gathered rows done in place (tests).
    static inline int64_t RecordsInPlace = 0;
    void GetRecordAtPosition(TKVXCursor* cursor, int64_t n) override;
    int64_t GetPositionOfRecord(TKVXCursor* cursor) override;
    int64_t GetRecordCount(TKVXCursor* cursor) override;

    TKVXTemporaryRecordManager* TemporaryRecords() const;
    TKVXTemporaryPageManager* TemporaryPages() const { return pages_.get(); }

private:
    bool HasBlobFields() const;
    // HasBlobFields as the table was last created.
    bool blobFields_ = false;
    uint64_t fieldsGeneration_ = 0;
    // Whether a field counts up by itself, as the table was last created.
    bool autoincFields_ = false;
    void MakeBlobStream();
    // EmptyTable's work under the lock the caller holds; `withoutIndexes`: the field and index
    // managers are there and no index is, stored or open.
    void EmptyHeld(TKVXCursor* cursor, bool withoutIndexes);
    // An emptying's commit of the page manager: made only where the system session has
    // something to commit (always where CommitEveryEmpty).
    void CommitHeldPages();
    int32_t SessionOf(const TKVXCursor* cursor) const;
    bool InTransaction(const TKVXCursor* cursor) const;
    void CommitFor(TKVXCursor* cursor);

    std::unique_ptr<TKVXTemporaryPageManager> pages_;
};

// ---------------------------------------------------------------------------------------------
// Database data

class TKVXTemporaryDatabaseData : public TKVXDatabaseData {
public:
    static constexpr int32_t kWriteBufferRecords = 10;
    static constexpr int32_t kTableGrowthStep = 1000;

    TKVXTemporaryDatabaseData();

    int32_t LastObjectId = 0;

    // Never frees the database: it lives as long as the process.
    bool FreeIfUnused() override;
    TKVXTableDataLink* CreateTableData(TKVXCursor* cursor, const std::string& tableName) override;
    int32_t NextObjectId() override;
};

// ---------------------------------------------------------------------------------------------
// Inline: each runs once or more at every statement that writes or reads a result row, from
// the local cursor alone.

inline TKVXTemporaryRecordManager* TKVXTemporaryTableData::TemporaryRecords() const {
    return static_cast<TKVXTemporaryRecordManager*>(RecordManager.get());
}

inline bool TKVXTemporaryTableData::EmptyHeldWithoutIndexes(TKVXCursor* cursor, bool recordsAlone) {
    // Records alone, all in the first memory block (most results, renewed at every statement):
    // nothing to set back beside them, no block or file to let go, so EmptyHeld's steps come down
    // to the records' counts and the commit's question.
    if (!recordsAlone) recordsAlone = HoldsRecordsAlone();
    if (EmptyRecordsThroughManager || CommitEveryEmpty || !recordsAlone || !TemporaryRecords()->EmptyFirstBlockOnly())
        [[unlikely]] {
        EmptyHeld(cursor, true);
        return recordsAlone;
    }
    ++RecordsEmptiedInPlace;
    if (!PageManager) return true;
    // A table that never took a page (no index, no BLOB) has no session's pages to search.
    if (PageManager->SessionPages.empty())
        ++EmptiedWithoutCommit;
    else
        CommitHeldPages();
    return true;
}

inline bool TKVXTemporaryTableData::AppendGatheredRecord(TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    if (!RecordManager || !cursor || !cursor->CurrentRecord || blobFields_) return false;
    if (IndexManager && !IndexManager->OpenIndexes.empty()) return false;
    if (cursor->FilterBitmap && cursor->FilterBitmap->Complete) return false;
    KVXRecordId id;
    // A row with room in the memory blocks taken is stored there without the manager's call.
    if (!RecordsThroughManager && TemporaryRecords()->AppendInMemory(cursor->CurrentRecord, id)) {
        ++RecordsInPlace;
    } else if (!RecordManager->InsertRecord(SessionOf(cursor), cursor->CurrentRecord, id)) {
        return false;
    }
    cursor->CurrentRecordId = id;
    cursor->Bof = false;
    cursor->Eof = false;
    return true;
}

inline bool TKVXTemporaryTableData::ReadStoredRecord(TKVXCursor* cursor, KVXRecordMode mode, TKVXStoredRun& run) {
    // GetRecord's conditions for its straight read, and the cases where it reads in place.
    if (ReadThroughGeneralMove || RecordsThroughManager || mode == krmPrior || !cursor || !cursor->CurrentRecord ||
        cursor->IndexId != -1 || cursor->DistinctFieldCount > 0 || cursor->ScratchRecord || !IndexManager ||
        cursor->CursorIsRestricted() || !RecordManager)
        return false;
    const TKVXTemporaryRecordManager* records = TemporaryRecords();
    const int32_t size = records->MemRecordSize;
    const uint8_t* stored;
    int64_t target;
    if (mode == krmNext && !cursor->Bof && !cursor->Eof && run.Serial == records->Serial &&
        run.Changes == records->ChangeCounter && cursor->CurrentRecordId == run.LastId && run.Next < run.End) {
        // The next record of the run the last read left the cursor in.
        target = run.Next;
        stored = run.NextAt;
    } else {
        if (records->RecordCount == 0 || !(cursor->Bof || !cursor->Eof)) return false;
        const bool fromStart = cursor->Bof;
        if (fromStart && mode != krmNext) return false;
        const int64_t current = fromStart ? -1 : static_cast<int64_t>(cursor->CurrentRecordId.Number48());
        target = mode == krmNext ? current + 1 : current;
        if (target < 0 || target >= records->RecordCount) return false;
        if (fromStart) {
            // A result is often read for its first row alone: the run is found from the second on.
            stored = records->StoredInMemory(target);
            if (!stored) return false;
            run.End = 0;
        } else {
            int64_t end = target;
            stored = records->StoredRunInMemory(target, end);
            if (!stored) return false;
            run.Serial = records->Serial;
            run.Changes = records->ChangeCounter;
            run.End = end;
        }
    }
    std::memcpy(cursor->CurrentRecord, stored, static_cast<size_t>(size));
    cursor->CurrentRecordId = TKVXTemporaryRecordManager::IdOfNumber(static_cast<uint64_t>(target));
    cursor->Bof = false;
    run.LastId = cursor->CurrentRecordId;
    run.Next = target + 1;
    run.NextAt = stored + size;
    ++StraightReads;
    ++RecordsInPlace;
    return true;
}
