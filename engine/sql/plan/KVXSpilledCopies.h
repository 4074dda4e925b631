#pragma once
// Copies of a listed input's records that do not fit in memory: the join's listing reads a table
// in its stored order and copies each row's record as it goes, but walks the rows in key order.
// Past the memory limit the copies go to a temporary file in chunks of the limit's size (in the
// order read); once the walk order is known, each chunk is put in that order within itself, so
// that the walk reads every chunk forward, a window at a time, and the file is read once from
// end to end (in a merge of the chunks) instead of the table's pages again and again.
//
// A record is kept without its runs of zero words (most of a record is the room its texts do
// not fill): a third or less of its bytes go to the file.
//
// The file is a TempFile: unlinked at creation, it goes with this object (or the process)
// whatever happens. Any refusal of the file (no temporary folder, a full disk) raises an engine
// error; the listing then drops its copies and reads its rows again by id, as it would without.
//
// Invariants: a record comes back exactly as added, byte for byte; memory stays within about
// twice the chunk's size (the chunk being filled, or the chunk being arranged, and the walk's
// windows) and a few bytes per row.
#include "engine/storage/tables/KVXBaseEngineRecords.h"
#include "engine/storage/values/KVXVariant.h"
#include "platform/os/TempFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class TKVXSpilledCopies {
public:
    // Records of `recordSize` bytes, in chunks of about `chunkBytes` bytes as kept in the file.
    TKVXSpilledCopies(size_t recordSize, size_t chunkBytes);

    // Adds the next record as read (place Count()).
    void Add(const uint8_t* record);
    size_t Count() const { return count_; }
    // Puts the records in walk order: walkPlace[i] is the place (in the order added) of the
    // record the walk's position i shows, every place once. Afterwards At(i) gives that record.
    void Arrange(const std::vector<uint32_t>& walkPlace);
    // The record of walk position `i` (valid until the next call). Cheap for the position shown
    // last, the one after it and the first; any other is found by walking from the first.
    // Requires: Arrange done, i < Count().
    const uint8_t* At(size_t i);

    // Test-only: the bytes a chunk holds at most, whatever the caller asks (0: as asked; at
    // least one record's), so that small tests spill into several chunks.
    static inline size_t ChunkBytesForTests = 0;
    // Files made so far (tests).
    static inline int64_t FilesMade = 0;

private:
    void Write(int64_t at, const uint8_t* bytes, size_t size);
    void Read(int64_t at, uint8_t* bytes, size_t size) const;
    void FlushChunk();
    // Every chunk's walk back at its start.
    void Restart();

    size_t recordSize_;
    size_t chunkBytes_;
    os::TempFile file_;
    size_t count_ = 0;
    int64_t written_ = 0;
    // The chunk being filled (its bytes so far), the first place of each chunk and where each
    // starts in the file (a last entry for the end, after Arrange), and where each place's
    // bytes start within its chunk (until Arrange).
    std::unique_ptr<uint8_t[]> chunk_;
    size_t inChunk_ = 0;
    std::vector<uint32_t> chunkFirst_;
    std::vector<int64_t> chunkAt_;
    std::vector<uint32_t> placeAt_;
    // After Arrange: the chunk of each walk position; the walk's window on each chunk (file
    // bytes [First, First + Count) held, the next record's bytes at Next); the record shown
    // last, of walk position shown_.
    std::vector<uint32_t> walkChunk_;
    struct TWindow {
        std::unique_ptr<uint8_t[]> Bytes;
        int64_t First = -1;
        size_t Count = 0;
        int64_t Next = 0;
    };
    std::vector<TWindow> windows_;
    size_t windowBytes_ = 0;
    std::unique_ptr<uint8_t[]> record_;
    size_t shown_ = SIZE_MAX;
};

// A listing's rows that do not fit in its memory limit: the rows listed so far sorted and written
// as one run to a temporary file (record id, place as read and values), the listing going on with an empty
// memory, and at the end the runs merged, each read forward a buffer at a time. The values come
// back as they went (type, null, bytes), so the merge compares them as the sort did.
//
// The file is a TempFile, gone with this object whatever happens; a refusal of the file raises an
// engine error.
class TKVXSpilledRuns {
public:
    TKVXSpilledRuns();

    // Appends a row to the run being written, with its place among the rows as they were read.
    void Add(const KVXRecordId& id, uint32_t place, const TKVXVariant* values, size_t count);
    // Ends the run being written (a run of no rows is none).
    void EndRun();
    size_t Runs() const { return runs_.size(); }
    // The next row of run `run` into `id`, `place` and `values` (`count` of them): false past
    // its end.
    bool Next(size_t run, KVXRecordId& id, uint32_t& place, TKVXVariant* values, size_t count);

    // Files made so far (tests).
    static inline int64_t FilesMade = 0;

private:
    void Flush();

    os::TempFile file_;
    int64_t written_ = 0;
    int64_t runStart_ = 0;
    std::vector<uint8_t> out_;
    struct TRun {
        int64_t At = 0, End = 0;
        // Bytes read ahead and not taken yet: [Taken, Bytes.size()).
        std::vector<uint8_t> Bytes;
        size_t Taken = 0;
    };
    std::vector<TRun> runs_;
};
