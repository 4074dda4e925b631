#pragma once
// Pages read in one call ahead of a walk that reads pages beside the cache in rising order (see
// TKVXDiskPageManager::ReadPageBesideCache): a system call costs several times the copy of one
// page, and a table's record pages lie a few pages apart. The bytes stand for the file's only in
// the view they were read in, and only for the pages of the walk's own table, which that view's
// lock keeps other processes from; each page served from them goes through the checks a read
// of it makes. The bytes are the walk's own (Bytes), so several walks of one file (the tables
// of a join, walked side by side) each keep theirs: this records what the walk read last and
// what the bytes held when it filled them. A page served from them may be left where it lies,
// the reader's page pointing into Bytes: only the next read beside the cache for the same walk
// and page object fills them again.
#include <cstdint>
#include <memory>

// What the walk knows of the pages it reads next: how many pages from `pageNo` on (at most
// `maxPages`, at least 1) a read should take so that it holds the walk's next pages with few
// others between them.
struct TKVXWalkRun {
    virtual ~TKVXWalkRun() = default;
    virtual int32_t PagesFrom(int32_t pageNo, int32_t maxPages) = 0;
};

struct TKVXPagesReadAhead {
    // Where set, the walk says which pages a read ahead takes (see TKVXWalkRun); else the read
    // takes the pages that follow in the file.
    TKVXWalkRun* Run = nullptr;
    // The walk's own bytes for its read-ahead (made at its first), and the bytes the read-ahead
    // was last read into (these, or the page manager's where it copies every page out of a
    // read-ahead).
    std::unique_ptr<uint8_t[]> Bytes;
    const uint8_t* FilledIn = nullptr;
    int32_t FirstPage = -1;
    // Whole pages the read gave (the file may end inside the span asked).
    int32_t Count = 0;
    int64_t View = -1;
    // The page manager's era of read-aheads the bytes were read in: they serve only while it
    // lasts (a new one begins wherever the file may no longer hold what they hold although the
    // view's number stays, and numbers are never given twice in the process).
    uint64_t Era = 0;
    // The page the walk read last beside the cache, from the file or read ahead.
    int32_t LastRead = -1;
    // Pages of the read-ahead in the buffer served after its first, and whether the walk has
    // gone past it since (it was judged then).
    int32_t Served = 0;
    bool Judged = true;
    // Whether the last read-ahead the walk went past served any of its pages after the first.
    // Reads by record ID that rise through the file far apart (the records an index look-up
    // finds one after another) leave every read-ahead unserved: they then read one page at a
    // time until the walk reads a page near its last one again.
    bool Pays = true;
};
