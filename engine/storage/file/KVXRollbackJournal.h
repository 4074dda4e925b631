#pragma once
// The rollback journal of a database file: what makes a commit all or nothing.
//
// A commit overwrites pages in place between two header states (1 while it writes, 2 when the
// file is consistent). Before the first of its writes reaches a page that existed before the
// commit, the page's stored bytes go to the journal, a file beside the database named
// "<database file>-journal"; the journal goes once the header is back in its final state. A
// process that dies in between leaves the header in state 1 and the journal: the next process
// to hold the header lock writes the saved pages and the saved header back, which puts the file
// where it was before the commit (the pages under new stamps, the header's change counter moved
// on by one, so that no process takes a copy read before for current), and drops the journal.
// The database file's own format does not change; a file written without a journal reads as
// before.
//
// A durable commit of a file had alone flushes three times: the journal (before any page is
// overwritten), the pages (before the header that ends the commit) and that header (before the
// commit returns). The header of state 1 is written before the first page but not flushed on its
// own: after a power cut it may be missing from the disk under pages the commit wrote. Such a
// commit's journal says so (flag "counts by counter"): it counts while the file's change counter
// is the one it saved, whatever the header's state, which the header that ends the commit moves
// on. Such a journal is whole on the disk before any page may be: a page the commit saves late
// (one its list did not foresee) waits for a flush of the file, the header of state 1 with it,
// before its record is appended.
//
// A durable commit of a file that other processes write flushes the header of state 1 on its own
// before its first page, and its journal never counts by counter. A process that dies after its
// journal is whole but before that header is written leaves a journal that a consistent header
// would call current by counter, though the commit wrote no page; the other writers go on
// meanwhile and change the header and the maps outside commits (new pages, a grown file, their
// reserves) without moving the counter. Counted at the next open, the journal would cut those
// pages off the file and give the maps back their older bits.
//
// A commit of a file that no other process writes keeps the header of state 1 back altogether,
// durable or not: its journal counts by counter too (every other process that could look for a
// cut-short commit takes the header lock first, which the commit holds). Before a page saved
// late, the header of state 1 is written after all (and flushed with the file when the commit
// is durable): an append cut part-way must not leave a journal that a consistent header would
// call stale while pages of the commit are in the file.
//
// Journal layout (little-endian):
//
//   header, 128 bytes
//     0    8   magic "KVXJRNL1"
//     8    u32 journal format version, 1
//     12   u32 page size of the database
//     16   i64 position of the database's main header
//     24   i64 size of the database file before the commit
//     32   i32 record count: only the first `count` records are valid
//     36   u32 salt, other for each journal: a random value at a journal's first commit, one
//              more at each commit after it
//     40   76  the database's main header before the commit
//     116  u8  flags: 1 = counts by counter (a durable commit that did not flush the header of
//              state 1 before its pages); readers that know no flag ignore the byte
//     117  7   zero
//     124  u32 CRC-32C of bytes 0 to 123
//   records from offset 128, each 4 + page size + 4 bytes
//     i32  page number
//     the page's bytes as the file held them (an encrypted page stays encrypted)
//     u32  CRC-32C of the salt, the page number and the bytes
//
// Invariants:
//  - a record is written, and the header's count raised over it, before the page it saves is
//    overwritten; with a durable commit both reach the disk first;
//  - a journal counts for the file only while the file's header is in state 1 with the change
//    counter of the journal's saved header (the commit that made it was cut short), or, when it
//    counts by counter, while the header is consistent with that counter and the journal passes
//    every check; otherwise it is stale (its commit never started writing, or finished) and is
//    dropped. A journal that counts by counter is whole on the disk before the commit writes a
//    page, so one that fails a check under a consistent header was cut before any page was;
//  - a journal that fails any check (size, checksums, page numbers) is never applied: the file
//    then stays flagged for repair;
//  - a process that is the file's only writer keeps its journal file open from one commit to the
//    next instead of deleting it (the finished commit moved the file's change counter past the
//    one the journal saved, so it no longer counts); the file goes when the database is closed.
//    It holds a shared lock on the journal's first byte meanwhile, and another process that
//    opens the file (and finds the journal stale) leaves a journal so locked where it is (where
//    the file system has no such locks, the keeper looks at every commit whether the journal
//    still has its name, as below). Processes that share the file leave the journal file in
//    place after their commits and keep it open too, but a recovery by another process may
//    delete it: at every commit, under the header lock, a kept file that lost its name is
//    closed and the journal opened by its name again. Bytes beyond the records that the header
//    counts are left from earlier commits and never read. A process that closes the shared file
//    deletes the journal when it gets the header lock at once and the file is not in the middle
//    of a commit.
//
// Every operation here requires the header lock: only its holder writes the journal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <sys/uio.h>
#include <vector>

class TKVXDiskPageManager;

// CRC-32C (Castagnoli) of the journal, continued from `crc` (0 to start); through the
// processor's instruction where it has one. The portable form gives the same values.
uint32_t KVXCrc32c(uint32_t crc, const uint8_t* data, size_t size);
uint32_t KVXCrc32cPortable(uint32_t crc, const uint8_t* data, size_t size);
struct TKVXMainHeader;

class TKVXRollbackJournal {
public:
    static constexpr int32_t HeaderSize = 128;
    static constexpr char kMagic[9] = "KVXJRNL1";
    static constexpr uint32_t kFormatVersion = 1;

    // The journal's file name for a database file.
    static std::string PathFor(const std::string& databasePath);

    explicit TKVXRollbackJournal(TKVXDiskPageManager& owner) : owner_(owner) {}
    // Closes the journal file without deleting it (never raises).
    ~TKVXRollbackJournal();
    // Deletes the journal of a shared file when the header lock is had at the first attempt and
    // the file is not being written (never raises).
    static void RemoveStale(TKVXDiskPageManager& pm) noexcept;
    TKVXRollbackJournal(const TKVXRollbackJournal&) = delete;
    TKVXRollbackJournal& operator=(const TKVXRollbackJournal&) = delete;

    bool Active() const { return active_; }

    // Test-only: records are assembled one at a time in a buffer of their own and written one by
    // one, the header after them (the same bytes at the same offsets as the batched writes).
    static inline bool PlainRecords = false;
    // Test-only: checksums go through the CRC instruction where the processor could fold
    // with carry-less products.
    static inline bool WithoutFold = false;
    // Test-only: a journal kept by a process writing the file alone carries no lock: other
    // processes delete it when they find it stale, as they always did, and its keeper looks at
    // every commit whether it still has its name, as a shared file's does.
    static inline bool UnmarkedKeptJournals = false;
    // A commit's salt is the last commit's plus one, from a random value at the first commit of
    // this journal object (false: a random value at every commit). The salt only has to differ
    // from that of the records an earlier journal left in the same file, which the last commit
    // of this process wrote (one less) or another process did (from its own random start); a
    // draw from the process's generator cost a lock and a few dozen steps at every commit.
    static inline bool CountedSalts = true;

    // Starts the journal of one commit: the header as the file holds it before the commit and
    // the file's size. Pages in `unsaved` (allocated by the committing session, so holding
    // nothing committed) are never saved. `durable`: the journal reaches the disk before any
    // page it saves is overwritten. `keep`: this process is the file's only writer, and the
    // journal file stays for its next commit. `byCounter`: the header of state 1 may be missing
    // from the disk under pages of the commit (kept back, or not flushed before them): the
    // journal counts by counter, durable or not. False when the journal file cannot be made.
    bool Begin(const TKVXMainHeader& before, int64_t fileSize, bool durable, bool keep,
               const std::vector<int32_t>& unsaved, bool byCounter = false);
    // Saves the stored bytes of the pages not yet saved, in one pass, and leaves the journal with
    // a header that counts them (also when there are none). `known`, when given, has for each
    // page its stored bytes where the caller has them at hand (none: looked up as for any page).
    void SavePages(const std::vector<int32_t>& pages, const std::vector<const uint8_t*>* known = nullptr);
    // Saves one page before its first overwrite (a page the commit's list did not foresee).
    void SavePage(int32_t pageNo);
    // The commit is whole in the file: the journal goes.
    void Finish();
    // Closes the journal file and leaves it where it is (for the next holder of the header
    // lock to roll back). Never raises.
    void Abandon() noexcept;
    // The database is closed: a journal file kept between commits (holding no commit) goes.
    void Release() noexcept;

    enum class Outcome {
        None,       // no journal
        Stale,      // a journal of a commit that did not start writing or finished: dropped
        Invalid,    // a journal that fails its checks: left alone, not applied
        RolledBack, // the interrupted commit is undone and the journal dropped
    };
    // Looks for the journal of an interrupted commit and rolls it back.
    // Requires: the header lock is held and the file is open for writing.
    static Outcome Recover(TKVXDiskPageManager& pm);
    // Whether a journal beside the file would be rolled back under its header as it is now
    // (for a handle that may not write: the file then needs the journal). Never raises.
    static bool RollbackPending(TKVXDiskPageManager& pm) noexcept;

private:
    // Recover's checks; `apply` false decides only (RolledBack: the journal would be applied).
    static Outcome Inspect(TKVXDiskPageManager& pm, bool apply);
    bool Saved(int32_t pageNo) const;
    // Whether the page lay inside the file before the commit.
    bool Existed(int32_t pageNo) const;
    void AppendRecords(const int32_t* pages, const uint8_t* const* known, size_t count);
    // AppendRecords' records under PlainRecords.
    void AppendRecordsOneByOne();
    void EncodeHeader(uint8_t* raw) const;
    void WriteHeader();
    void Sync();
    void Close() noexcept;

    TKVXDiskPageManager& owner_;
    int fd_ = -1;
    // A commit is being journaled.
    bool active_ = false;
    // The open file stays between commits.
    bool keep_ = false;
    // The kept file carries the lock that keeps other processes from deleting it.
    bool keptMarked_ = false;
    std::string path_;
    bool durable_ = false;
    // The running commit's journal counts by counter (a durable commit that flushes the header
    // of state 1 with its pages, or a commit that keeps that header back).
    bool byCounter_ = false;
    // The running commit wrote its header of state 1 before a late save (and flushed the file
    // with it when durable).
    bool fileFlushed_ = false;
    // Permissions of a new journal file (those of the database file), once known.
    unsigned mode_ = 0;
    // The journal's name is durable in its folder.
    bool folderSynced_ = false;
    // This journal's header is in the file.
    bool headerWritten_ = false;
    uint32_t salt_ = 0;
    // salt_ holds the salt of an earlier commit of this journal (see CountedSalts).
    bool salted_ = false;
    int64_t fileSize_ = 0;
    int32_t count_ = 0;
    int64_t end_ = HeaderSize;
    std::vector<uint8_t> before_;
    // The pages saved by the running commit, and those it never saves; both sorted.
    std::vector<int32_t> saved_;
    std::vector<int32_t> unsaved_;
    // Kept from one commit to the next (a small commit then allocates nothing here): the pages
    // one call saves; per record of a block its page number and checksum (8 bytes), where those
    // lie and where its page bytes lie; the bytes of pages read again; the pieces of a write; the
    // header written with the first records.
    std::vector<int32_t> fresh_;
    // The same pages, each with the stored bytes given for it (none: looked up or read).
    std::vector<std::pair<int32_t, const uint8_t*>> freshKnown_;
    std::vector<uint8_t> frames_;
    std::vector<uint8_t*> framePtrs_;
    std::vector<const uint8_t*> bytePtrs_;
    std::vector<uint8_t> reread_;
    std::vector<iovec> pieces_;
    uint8_t headerRaw_[HeaderSize] = {};
};
