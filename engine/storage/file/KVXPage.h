#pragma once
// Pages and the page cache. Every stored structure of the engine lives in fixed-size pages that
// its owner gets from a page manager, changes in memory and gives back. The page manager keeps
// one cache of clean pages shared by every session of a database and, for each session, the
// pages that session changed, allocated or freed since its last commit or rollback; where the
// pages live (the database file, temporary files, memory) is left to its implementations.
#include "engine/storage/base/KVXEndian.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/base/KVXTypes.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

class TKVXStream;
class TKVXPageManager;
class TKVXSortedPageList;
class TKVXPageCache;
class TKVXSpillFile;


// Page-type codes of the page header; Any (255) accepts every type when a page is fetched.
enum class KVXPageType : int16_t {
    Unknown = 0,
    Empty = 1,
    EAM = 2,
    PFS = 3,
    FileSystemDirectory = 4,
    ActiveSessionList = 5,
    TableList = 6,
    TableLocks = 7,
    TableMetaData = 8,
    TableMostUpdated = 9,
    TableRecord = 10,
    TableBlob = 11,
    TableIndex = 12,
    Any = 255,
};
constexpr int16_t kKVXLastPageType = 12;

// The session of the system files and of table creation, dropping and renaming.
constexpr int32_t SystemSession = -2;
// Stamp of a page that holds nothing live: freed on disk, or a page object whose read failed.
constexpr int32_t kKVXDeadPageStamp = 0x7FFFFFFF;
// New pages get a random stamp below this bound.
constexpr int32_t kKVXNewPageStampBound = 0x3FFFFFFF;

// The 40-byte header at the start of every page of a database file.
struct KVXPageHeader {
    static constexpr int32_t Size = 40;
    static constexpr int32_t MagicOffset = 0;
    static constexpr int32_t StampOffset = 4;
    static constexpr int32_t TypeOffset = 8;
    static constexpr int32_t NextPageOffset = 10;
    static constexpr int32_t ChecksumOffset = 14;
    static constexpr int32_t Reserved18Offset = 18;
    static constexpr int32_t Reserved19Offset = 19;
    static constexpr int32_t CipherIdOffset = 20;
    static constexpr int32_t Reserved21Offset = 21;
    static constexpr int32_t TableIdOffset = 22;
    static constexpr int32_t Reserved26Offset = 26;
    static constexpr int32_t Reserved30Offset = 30;
    static constexpr int32_t Reserved32Offset = 32;
    static constexpr int32_t Reserved32Size = 8;
    static constexpr char kMagic[4] = {'K', 'V', 'X', 'P'};

    char Magic[4] = {'K', 'V', 'X', 'P'};
    int32_t PageStamp = 0;
    int16_t PageType = 0;
    int32_t NextPage = -1;
    uint32_t Checksum = 0;
    uint8_t Reserved18 = 0;
    uint8_t Reserved19 = 0;
    uint8_t CipherId = 0;
    uint8_t Reserved21 = 0;
    int32_t TableId = -1;
    int32_t Reserved26 = -1;
    int16_t Reserved30 = 0;
    uint8_t Reserved32[Reserved32Size] = {};

    static KVXPageHeader Decode(const uint8_t* p);
    void Encode(uint8_t* p) const;
};
static_assert(KVXPageHeader::Reserved32Offset + KVXPageHeader::Reserved32Size == KVXPageHeader::Size);
static_assert(KVXPageHeader::TableIdOffset + 4 == KVXPageHeader::Reserved26Offset);

// A copy of a page's stored bytes (an engine block, from the arena of page-size blocks). The
// page manager counts the copies its pages hold (Count), so that they stay within a share of
// its page budget; a copy the manager did not hand out counts nowhere.
struct KVXStoredCopyDeleter {
    int32_t* Count = nullptr;
    void operator()(uint8_t* p) const noexcept {
        if (Count) --*Count;
        EngineMemoryManager().FreeNoThrow(p);
    }
};
using KVXStoredCopy = std::unique_ptr<uint8_t, KVXStoredCopyDeleter>;

// One page in memory.
class TKVXPage {
public:
    explicit TKVXPage(TKVXPageManager* owner);
    ~TKVXPage();
    TKVXPage(const TKVXPage&) = delete;
    TKVXPage& operator=(const TKVXPage&) = delete;

    TKVXPageManager* Owner;
    int32_t PageNo = -1;
    uint8_t* Buffer = nullptr;
    // Bytes of Buffer: the page size, or more after Resize.
    int32_t BufferSize = 0;
    // False when the buffer is storage the page manager lends to the page.
    bool OwnsBuffer = true;
    bool Dirty = false;
    int32_t RefCount = 0;
    // The stamp window of the page manager in which the page was last found current (see
    // TKVXDiskPageManager::BeginStampTrust); 0 for none.
    uint64_t TrustedIn = 0;
    // The file generation of the page manager in which a stamp window last found the page
    // current (see TKVXDiskPageManager::NoteFileCounter); 0 for none.
    uint64_t CurrentIn = 0;
    // What holds the page: the page cache or a session's dirty pages (both a TKVXPageCache);
    // none for a page that left its holder while someone still had it (it
    // goes at its last release). Compared only, never followed.
    const void* List = nullptr;
    // Where the page last stood in the slots of a TKVXPageCache: a hint that saves the table
    // search when the page is touched again, trusted only after it is checked against the slot.
    int32_t CacheSlot = -1;
    // The B-tree key reference whose node header checks this page passed since its bytes last
    // came from storage (none: not checked). Only a read from storage replaces a page's bytes
    // with ones the engine did not write itself, and every read clears it.
    const void* HeaderCheckedFor = nullptr;
    int32_t SessionId = -1;
    bool Encryptable = true;
    // Written whole once and never changed after (the pages of a large BLOB value): a commit that
    // writes it keeps no copy of its stored bytes for a later commit's journal.
    bool WrittenOnce = false;
    // The commit (its number with the page manager) whose journal was given this page among the
    // session's changed pages before the first was written: its write need not ask the journal.
    uint64_t ListedInCommit = 0;
    // The page's bytes as its storage holds them (encrypted where the storage is), when the page
    // manager keeps them: what a commit's journal saves, without reading the page again. Only
    // the page manager sets and drops them; none while they may differ from the storage.
    KVXStoredCopy StoredBytes;
    // The buffer itself holds the page's bytes as its storage holds them (a page stored in the
    // clear, read and not written or changed since), so no copy was kept: valid while the page
    // is clean and nobody holds it. Set and dropped by the page manager only, with StoredBytes.
    bool StoredInBuffer = false;
    // The copy in StoredBytes served again (the page was read or written again with it) since
    // the page manager last looked at it for a new page's copy: it keeps it one more round.
    bool StoredCopyUsed = false;
    // Drops both ways of knowing the stored bytes (they may differ from the storage's now).
    void ForgetStored() noexcept {
        StoredBytes.reset();
        StoredInBuffer = false;
    }

    int32_t HeaderSize() const;
    int32_t PageSize() const;
    int32_t DataSize() const;
    uint8_t* Data() { return Buffer + HeaderSize(); }
    const uint8_t* Data() const { return Buffer + HeaderSize(); }

    void InitHeader();
    void AllocBuffer();
    // A buffer that a read of the whole page fills at once: neither zeroed nor given a header.
    void AllocBufferForRead();
    void FreeBuffer();
    void Resize(int32_t newSize);
    void RecheckStamp();

    // Header fields, read and written in the buffer.
    int32_t PageStamp() const;
    void SetPageStamp(int32_t stamp);
    int16_t PageType() const;
    void SetPageType(int16_t type);
    void SetPageType(KVXPageType type) { SetPageType(static_cast<int16_t>(type)); }
    int32_t NextPage() const;
    void SetNextPage(int32_t pageNo);
    uint32_t Checksum() const;
    void SetChecksum(uint32_t crc);
    uint8_t CipherId() const;
    void SetCipherId(uint8_t id);
    int32_t TableId() const;
    void SetTableId(int32_t id);

private:
    void CheckHeader() const {
        if (!Buffer) RaiseNoBuffer();
    }
    [[noreturn]] static void RaiseNoBuffer();
};

// Pages in ascending page-number order with an access tick each (the cache's recency).
class TKVXSortedPageList {
public:
    TKVXSortedPageList() = default;
    ~TKVXSortedPageList() { ClearRecency(); }
    TKVXSortedPageList(const TKVXSortedPageList&) = delete;
    TKVXSortedPageList& operator=(const TKVXSortedPageList&) = delete;

    void Add(TKVXPage* page);
    // Removes the entry; the page object stays.
    void Delete(int32_t pageNo);
    TKVXPage* Find(int32_t pageNo) const;
    int32_t IndexOf(int32_t pageNo) const;
    void Touch(TKVXPage* page);
    TKVXPage* LeastRecent();
    TKVXPage* NextOlder();
    // Index of the page number, or where it would be inserted.
    int32_t SearchPosition(int32_t pageNo) const;
    void Clear() {
        count_ = 0;
        ClearRecency();
    }
    void SetCount(int32_t n);
    // Removes the first n entries at once (a commit that wrote them); the page objects stay.
    void DeleteFirst(int32_t n);

    int32_t Count() const { return count_; }
    int32_t Capacity() const { return capacity_; }
    TKVXPage* Items(int32_t index) const { return entries_[static_cast<size_t>(index)].Page; }
    int32_t Keys(int32_t index) const { return keys_[static_cast<size_t>(index)]; }

private:
    struct Entry;
    struct Recent;
    // SetCount's growth rule without touching the recency order (the callers keep it).
    void Resize(int32_t n);
    void Unlink(Entry& e);
    // Moves n slots of both arrays from one index to another in one block (ranges may overlap).
    void MoveSlots(int32_t to, int32_t from, int32_t n);
    Recent* AppendRecent(int64_t tick, int32_t pageNo);
    void ClearRecency() noexcept;

    // The recency order: oldest first; every add and touch puts an entry at the end with the
    // next tick, so the least recent page is the first one, without a scan of the whole list.
    // Its nodes are linked by hand so that entries stay plain data the list moves in blocks.
    struct Recent {
        Recent* Prev = nullptr;
        Recent* Next = nullptr;
        int64_t Tick = 0;
        int32_t PageNo = -1;
    };
    struct Entry {
        TKVXPage* Page = nullptr;
        // Its node in the recency order, which holds its access tick; none for a slot that
        // holds no page.
        Recent* Node = nullptr;
    };
    std::vector<int32_t> keys_;
    std::vector<Entry> entries_;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
    int32_t growStep_ = 1000;
    int32_t shrinkStep_ = 1000;
    int32_t stepLimit_ = 10000;
    int64_t tick_ = 0;
    int64_t rememberedTick_ = 0;
    Recent* oldest_ = nullptr;
    Recent* newest_ = nullptr;
};

// The numbers of the last pages a cache let go of for room, up to a set count, oldest first: a
// page read again while its number is still here is used again over a longer stretch than the
// cache keeps pages on trial (an index's leaves that look-ups come back to at each run of a
// report). Numbers only: it holds no page and no buffer. Constant time per note and look-up.
class TKVXEvictedPages {
public:
    // Remembers up to `count` numbers (rounded up to a power of two; 0: none), forgetting all.
    void SetSize(int32_t count);
    int32_t Size() const { return static_cast<int32_t>(ring_.size()); }
    // The page went for room: its number is the newest remembered (the oldest one goes when the
    // room is full).
    void Note(int32_t pageNo);
    // Whether the number is remembered; it is forgotten then.
    bool Take(int32_t pageNo);
    // No number is remembered (most caches never let a page go for room): nothing to look up.
    bool Empty() const { return count_ == 0; }
    void Clear();

private:
    // The home bucket of a number (Fibonacci hashing, as the cache's).
    size_t Home(int32_t pageNo) const { return (static_cast<uint32_t>(pageNo) * 0x9E3779B9u) >> shift_; }
    // The bucket that holds the number, or the empty one where it would go.
    size_t Bucket(int32_t pageNo) const;
    // Empties the bucket and moves the entries after it in its run back where a search finds
    // them.
    void EmptyBucket(size_t hole);
    // Numbers in the order they came, a ring; kEmpty where one was taken.
    static constexpr int32_t kEmpty = -1;
    std::vector<int32_t> ring_;
    // Where the next number goes in the ring (the oldest one is there when the ring is full).
    size_t next_ = 0;
    // Ring position + 1 of each remembered number, 0 for an empty bucket; twice the ring's size.
    std::vector<int32_t> buckets_;
    int32_t shift_ = 32;
    // Numbers remembered now.
    int32_t count_ = 0;
};

// The clean pages of a page manager: found by page number through an open-addressing hash
// table, kept in a dense array (so that they can be walked by position) and in recency order, the
// least recently used first. Every operation but growth takes constant time; no page appears
// twice. The page objects belong to the page manager.
//
// With protection on (SetProtection), the recency order has two parts: pages on probation first,
// then protected ones, each least recent first. A page comes in on probation; touched again once
// enough other pages came in after it (not just again within the same operation), it becomes
// protected. Over the protected limit, the least recent protected page goes back to the newest
// end of probation. So pages that are used again and again (the inner pages of a B-tree, an
// index's leaves under look-ups at random) outlast a stream of pages used once or rarely, which
// go from probation first. A protected page left untouched while `stale` pages came in goes back
// to probation too, so that a new set of pages used again can take the place of an old one.
// Without protection the order is plain least-recently-used.
//
// Pages used again only over a longer stretch than probation lasts (a look-up's leaves at each
// run of a report, between which its record pages come and go) would never be protected, and a
// set of them larger than the cache would be read again at every use: the cache remembers the
// numbers of the pages it let go of for room (NoteEvicted, a TKVXEvictedPages), and a page that
// comes back while its number is remembered is protected at once where the protected part has
// room. Where it has none, the page comes in on probation: the protected pages keep their
// place, so that such a set larger than the cache is kept in part from one use to the next,
// rather than each of its pages pushing out the one used next.
//
// A protected page touched while fewer pages than an eighth of the protected limit were linked
// as the newest after it (so that no more stand after it) is left where it is; its stamp still
// moves. The root and inner pages of a B-tree are touched by every look-up and would otherwise
// be moved at each, only to stand where they stood. The order is then recency order but that a
// page may stand behind fewer than that many pages touched before it; where the protected part
// is full, the page that goes back to probation is at most that far from the least recent one.
// Pages on probation keep their plain order, so a stream of pages used once still goes first.
class TKVXPageCache {
public:
    TKVXPageCache() = default;
    TKVXPageCache(const TKVXPageCache&) = delete;
    TKVXPageCache& operator=(const TKVXPageCache&) = delete;

    // Requires: no page of that number is in the cache. Becomes the most recent.
    void Add(TKVXPage* page);
    // Add, where a page of that number may be cached already: the new page takes its place and
    // comes in as Add would bring it; the page it replaced is returned (the object stays), or
    // none. One search of the table instead of a Find, a Delete and an Add.
    TKVXPage* Put(TKVXPage* page);
    // Removes the entry (the page object stays); raises 20166 when there is none.
    void Delete(int32_t pageNo);
    TKVXPage* Find(int32_t pageNo) const;
    // Find, and asks the memory for the page object and the first bytes of its buffer (the
    // caller is about to use both).
    TKVXPage* FindToUse(int32_t pageNo) const {
        const int32_t at = PositionOf(pageNo);
        if (at < 0) return nullptr;
        const Slot& slot = slots_[static_cast<size_t>(at)];
        // Three loads that would otherwise wait for one another: the page object, then its
        // buffer's header and the start of its data. A stale hint costs nothing but the load.
        __builtin_prefetch(slot.Page);
        __builtin_prefetch(slot.Buffer);
        __builtin_prefetch(slot.Buffer + 64);
        return slot.Page;
    }
    // Makes the page the most recent (of its part, or protects it, see above); raises "Page not
    // found" (20167) when it is not the cache's page of its number.
    void Touch(TKVXPage* page);
    // Touch of each page in turn (inline where the cache is defined).
    inline void TouchAll(TKVXPage* const* pages, int32_t count);
    // Protection for up to `limit` pages (0: none), for pages touched once at least `correlated`
    // pages came in after them, until `stale` pages come in without a touch. Pages protected
    // over a lower limit go back at later touches and adds.
    void SetProtection(int32_t limit, uint32_t correlated, uint32_t stale) {
        protectedLimit_ = limit;
        keptInPlace_ = limit > 0 ? static_cast<uint32_t>(limit) / 8 : 0;
        correlated_ = correlated;
        stale_ = stale;
    }
    int32_t ProtectedCount() const { return protectedCount_; }
    // Remembers the numbers of up to `count` pages let go of for room (0: none; see above).
    // While it remembers, a protected page stays protected while it is touched at least once in
    // `stale` pages coming in (in place of SetProtection's): pages that come back over such a
    // stretch would otherwise be demoted before their next use.
    void RememberEvicted(int32_t count, uint32_t stale) {
        if (count != evicted_.Size()) evicted_.SetSize(count);
        remembered_ = evicted_.Size();
        staleRemembering_ = stale;
    }
    // The owner let the page of that number go for room (after its Delete).
    void NoteEvicted(int32_t pageNo) {
        if (remembered_ > 0 && !ForgetsEvictedPages) evicted_.Note(pageNo);
    }
    // Test switch: no page comes back protected because its number was remembered (the cache as
    // before it remembered any).
    static inline bool ForgetsEvictedPages = false;
    // Pages that came back protected so far (read by tests).
    static inline int64_t PagesProtectedOnReturn = 0;
    // Test switch: every touch of a protected page makes it the newest, as in plain recency
    // order, instead of leaving one linked a short while ago where it is.
    static inline bool MovesEveryTouchedPage = false;
    // The least recent page, and the page used next after a cached one (none after the newest).
    TKVXPage* Oldest() const;
    TKVXPage* Newer(const TKVXPage* page) const;
    // Parks the cache's page: it keeps its entry (found by Find, walked by position, counted),
    // but leaves the recency order, so that the walks from Oldest never meet it and no touch or
    // protection counts it, until Unpark brings it back or Delete removes it. For a page its
    // holder changed, which goes on being found at its number without leaving the table and
    // coming back. False (nothing done) when the page is not the cache's page of its number.
    bool Park(TKVXPage* page);
    // Brings a parked page back into the recency order as Put would bring it in anew (see Put);
    // false (nothing done) when it is not a parked page of the cache.
    bool Unpark(TKVXPage* page);
    // Entries parked now (counted in Count).
    int32_t ParkedCount() const { return parked_; }
    // Forgets every entry (the page objects stay); the storage stays for the next entries.
    void Clear();
    // Puts the pages in ascending page-number order, by position and by recency (a commit
    // writes them in that order).
    void SortByPageNo();
    // Removes the first n positions (the page objects stay); the others keep their order.
    void DeleteFirst(int32_t n);

    int32_t Count() const { return static_cast<int32_t>(slots_.size()); }
    // A running total the cache keeps its count in as well (none: nullptr): every entry that
    // comes or goes adds or takes one there, so that the owner of several caches knows their
    // sum without counting. Set while the cache is empty.
    void CountAlsoIn(int32_t* total) { countAlso_ = total; }
    // The pages by position, in no particular order; a Delete moves the last one into the gap.
    TKVXPage* Items(int32_t index) const { return slots_[static_cast<size_t>(index)].Page; }
    int32_t Keys(int32_t index) const { return slots_[static_cast<size_t>(index)].PageNo; }

private:
    struct Slot {
        TKVXPage* Page;
        // The page's buffer when it was last added or touched: only a hint, for a fetch to ask
        // for the buffer's first bytes together with the page object (both are mostly out of
        // the processor's caches by then, and the holder reads the page's header next).
        const uint8_t* Buffer;
        int32_t PageNo;
        // Neighbours in recency order, by position; -1 at the ends.
        int32_t Older;
        int32_t Newer;
        // The count of pages added when the page came in on probation (or went back to it), or
        // for a protected page when it was last touched.
        uint32_t Stamp;
        bool Protected;
        // Out of the recency order (see Park); never protected then.
        bool Parked;
        // For a protected page, the count of pages linked as the newest (linked_) when it was:
        // no more pages than the count's growth since stand after it.
        uint32_t Linked;
    };
    // The bucket where a search for the page number starts: Fibonacci hashing, the top bits of
    // the product, so that neither runs of numbers nor multiples of a power of two crowd together.
    size_t Home(int32_t pageNo) const { return (static_cast<uint32_t>(pageNo) * 0x9E3779B9u) >> shift_; }
    // The bucket of the page number, or of the empty bucket where it would go.
    size_t Bucket(int32_t pageNo) const;
    // Inline: every page fetch and release asks. Mostly the home bucket decides at once (it is
    // empty or holds the page: the table is never more than half full).
    int32_t PositionOf(int32_t pageNo) const {
        // An empty table keeps the buckets of its largest use (a session's dirty pages after a
        // big transaction): every fetch asks it first, and a probe there would be a cache miss.
        if (slots_.empty()) return -1;
        const int32_t home = buckets_[Home(pageNo)];
        if (home == 0 || slots_[static_cast<size_t>(home - 1)].PageNo == pageNo) return home - 1;
        return buckets_[Bucket(pageNo)] - 1;
    }
    // Touch's work, inline where pages are touched one after another.
    inline void TouchOne(TKVXPage* page);
    // Brings the page in at bucket `b` (Bucket's answer for its number, with room for one more
    // entry) as the newest on probation, in place of the page cached there if any (returned).
    TKVXPage* Enter(TKVXPage* page, size_t b);
    // Enter's last step: links the page just placed at `position` into the recency order, as
    // protected where it came back while its number was remembered (`returning`).
    void LinkEntered(TKVXPage* page, int32_t position, bool returning);
    // Whether a page coming into a slot of its own was let go of for room while its number was
    // remembered (the number is forgotten then).
    bool TakeReturning(int32_t pageNo) {
        return remembered_ > 0 && !ForgetsEvictedPages && !evicted_.Empty() && evicted_.Take(pageNo);
    }
    // Links the entry just entered as the newest protected page (a page that came back while its
    // number was remembered, with room among the protected ones).
    void EnterProtected(int32_t position);
    void Grow();
    // Empties the buckets of the current entries, in time proportional to their number.
    void ZeroBuckets();
    void Unlink(int32_t position);
    // Links the entry after the one at `after` in recency order (-1: as the least recent).
    void LinkAfter(int32_t position, int32_t after);
    // Links the entry as the most recent: LinkAfter(position, newest_), the entry after none.
    void LinkNewest(int32_t position);
    // Unlink and LinkNewest of a protected entry that is not the newest.
    void MoveProtectedNewest(int32_t position);
    // Links the entry as the newest on probation.
    void LinkProbation(int32_t position);
    // Puts every entry on probation in position order, least recent first.
    void RelinkByPosition();
    // The least recent protected page goes back to probation as its newest.
    void DemoteOldestProtected();

    std::vector<Slot> slots_;
    // Position + 1 of the page in each bucket, 0 for an empty bucket; a power of two in size,
    // never more than half full.
    std::vector<int32_t> buckets_;
    // 32 - log2(buckets_.size()).
    int32_t shift_ = 32;
    int32_t oldest_ = -1;
    int32_t newest_ = -1;
    // The newest entry on probation (-1: none); the protected ones follow it.
    int32_t probationNewest_ = -1;
    int32_t protectedCount_ = 0;
    // Entries parked (see Park).
    int32_t parked_ = 0;
    int32_t protectedLimit_ = 0;
    uint32_t correlated_ = 0;
    uint32_t stale_ = 0;
    // Pages added so far (wrapping around): the clock of probation.
    uint32_t added_ = 0;
    // Pages linked as the newest so far (wrapping around): the clock of the protected pages'
    // order.
    uint32_t linked_ = 0;
    // A touched protected page linked fewer than this many links ago stays where it is: an
    // eighth of the protected limit.
    uint32_t keptInPlace_ = 0;
    int32_t* countAlso_ = nullptr;
    TKVXEvictedPages evicted_;
    // evicted_.Size(), asked at every add.
    int32_t remembered_ = 0;
    uint32_t staleRemembering_ = 0;
};

// A session's changed pages in memory: found by page number, walked by position and in recency
// order (least recently released first), as a TKVXPageCache without protection keeps them. Most
// transactions change a few pages: up to kFew of them stand in a small flat array, searched from
// end to end behind a filter of their numbers, which costs less to fill, search and empty than
// the table; the entries go over to a TKVXPageCache (keeping their positions and their recency
// order) when one more comes, and stay there until the list is emptied. The flat array keeps no
// slot in the page (TKVXPage::CacheSlot stays the one of the clean cache, where the commit finds
// a parked page again without a search).
class TKVXChangedPages {
public:
    TKVXChangedPages() = default;
    TKVXChangedPages(const TKVXChangedPages&) = delete;
    TKVXChangedPages& operator=(const TKVXChangedPages&) = delete;

    static constexpr int32_t kFew = 16;
    // Test switch: every entry goes to the table, as it always did, instead of the flat array
    // while the pages are few.
    static inline bool KeepsFewPagesFlat = true;
    // Lists whose entries went over to the table so far (read by tests).
    static inline int64_t Spreads = 0;

    int32_t Count() const { return spread_ ? wide_.Count() : few_; }
    // Requires: no page of that number is in the list (raises 20165). Becomes the most recent.
    void Add(TKVXPage* page);
    // Add, where a page of that number may be in the list already: the new page takes its place
    // (its position) as the most recent; the page it replaced is returned, or none.
    // Inline: the first change of every page puts it here.
    TKVXPage* Put(TKVXPage* page) {
        if (spread_) return wide_.Put(page);
        const int32_t at = FewPosition(page->PageNo);
        if (at >= 0) {
            // In its place, as the most recent.
            TKVXPage* replaced = pages_[at] != page ? pages_[at] : nullptr;
            pages_[at] = page;
            buffers_[at] = page->Buffer;
            ticks_[at] = ++tick_;
            return replaced;
        }
        if (few_ == kFew || !KeepsFewPagesFlat) return PutWide(page, false);
        Append(page);
        return nullptr;
    }
    // Removes the entry (the page object stays); raises 20166 when there is none. The last
    // position moves into the gap.
    void Delete(int32_t pageNo);
    TKVXPage* Find(int32_t pageNo) const {
        if (spread_) return wide_.Find(pageNo);
        const int32_t at = FewPosition(pageNo);
        return at < 0 ? nullptr : pages_[at];
    }
    // Find, and asks the memory for the page object and the first bytes of its buffer.
    TKVXPage* FindToUse(int32_t pageNo) const {
        if (spread_) return wide_.FindToUse(pageNo);
        const int32_t at = FewPosition(pageNo);
        if (at < 0) return nullptr;
        __builtin_prefetch(pages_[at]);
        __builtin_prefetch(buffers_[at]);
        __builtin_prefetch(buffers_[at] + 64);
        return pages_[at];
    }
    // Makes the page the most recent; raises "Page not found" (20167) when it is not the list's
    // page of its number.
    void Touch(TKVXPage* page);
    // The least recently released page, and the one released next after a listed one.
    TKVXPage* Oldest() const;
    TKVXPage* Newer(const TKVXPage* page) const;
    // Forgets every entry (the page objects stay).
    void Clear();
    // Puts the pages in ascending page-number order, by position and by recency.
    void SortByPageNo();
    // See TKVXPageCache::CountAlsoIn. Set while the list is empty.
    void CountAlsoIn(int32_t* total) {
        countAlso_ = total;
        wide_.CountAlsoIn(total);
    }
    TKVXPage* Items(int32_t index) const { return spread_ ? wide_.Items(index) : pages_[index]; }
    int32_t Keys(int32_t index) const { return spread_ ? wide_.Keys(index) : keys_[index]; }

private:
    // The bit of filter_ that a number sets.
    static uint64_t FilterBit(int32_t pageNo) { return uint64_t{1} << (static_cast<uint32_t>(pageNo) & 63); }
    int32_t FewPosition(int32_t pageNo) const {
        // Most numbers asked for are not in the list (a B-tree's inner pages on the way down):
        // the filter tells most of them at once.
        if ((filter_ & FilterBit(pageNo)) == 0) return -1;
        for (int32_t i = 0; i < few_; ++i)
            if (keys_[i] == pageNo) return i;
        return -1;
    }
    // A page of a number not in the flat array, which has room for it, comes in as the most
    // recent.
    void Append(TKVXPage* page) {
        keys_[few_] = page->PageNo;
        pages_[few_] = page;
        buffers_[few_] = page->Buffer;
        ticks_[few_] = ++tick_;
        filter_ |= FilterBit(page->PageNo);
        ++few_;
        if (countAlso_) ++*countAlso_;
    }
    // The entries go over to the table (see the class).
    void Spread();
    // Put and Add past the flat array: the page goes to the table.
    TKVXPage* PutWide(TKVXPage* page, bool adding);
    // Entries in the table rather than in the flat array.
    bool spread_ = false;
    int32_t few_ = 0;
    int32_t keys_[kFew];
    TKVXPage* pages_[kFew];
    // The page's buffer when it came in or was last touched: only a hint for FindToUse.
    const uint8_t* buffers_[kFew];
    // The recency of each entry: larger is more recent.
    uint64_t ticks_[kFew];
    uint64_t tick_ = 0;
    // The FilterBit of every number in the flat array (and maybe of some that left it): a number
    // whose bit is clear is not there.
    uint64_t filter_ = 0;
    int32_t* countAlso_ = nullptr;
    TKVXPageCache wide_;
};

// Changes to a session's pages that their owner puts off until the session commits: the commit
// has them made before it checks and writes the session's pages, a rollback drops them.
class TKVXDeferredPageChanges {
public:
    virtual ~TKVXDeferredPageChanges() = default;
    // Makes the session's put-off changes in its pages. On an error, those not made yet stay put
    // off.
    virtual void MakeDeferredChanges(int32_t sessionId) = 0;
    // The session's changes were rolled back: the put-off ones go with them.
    virtual void DropDeferredChanges(int32_t sessionId) noexcept = 0;
    // A rollback of the session is about to drop its pages: the owner lets go of those it holds
    // for its put-off changes (a rollback finds no page held).
    virtual void LetGoOfPages(int32_t sessionId) noexcept { (void)sessionId; }
};

// The abstract page manager: the shared cache and each session's page lists.
class TKVXPageManager {
public:
    // A dirty page the session moved out of memory: where its bytes lie in the spill file.
    struct TSpilledPage {
        int64_t Slot = -1;
        bool Encryptable = true;
        // The spill that wrote it (see TSpillRound).
        uint64_t Round = 0;
    };
    // The pages one spill wrote: pages spilled together were released one after another, and an
    // operation that comes back to one of them soon comes back to the others (the leaves of an
    // index that a long transaction visits in key order again and again left the memory in that
    // order and are asked for again in it). Numbers only; a page taken back since is known by
    // its spilled entry no longer naming the round.
    struct TSpillRound {
        uint64_t Id = 0;
        std::vector<int32_t> Pages;
    };
    struct TSessionPages {
        int32_t SessionId = -1;
        // Its changed pages in memory, least recently released first: a few in a flat array,
        // more in a table that keeps its storage from one transaction to the next.
        TKVXChangedPages DirtyPages;
        // Its changed pages beyond the dirty-page budget, by page number; a page is in one of
        // the two, never in both.
        std::unordered_map<int32_t, TSpilledPage> SpilledPages;
        // Its latest spill rounds, oldest first (see Unspill); the oldest are forgotten beyond
        // kRememberedSpillPages budgets of numbers.
        std::deque<TSpillRound> SpillRounds;
        size_t SpillRoundPages = 0;
        // The round of the page it last took back from the spill file (0: none since its last
        // commit or rollback).
        uint64_t LastUnspilledRound = 0;
        TKVXIntegerArray NewPages{0, 10, 100};
        TKVXIntegerArray FreedPages{0, 10, 100};
        // Page objects the session holds (taken and not yet released), wherever they are: a
        // commit looks for held pages in the cache only when there are some.
        int32_t HeldPages = 0;
        // Owners with changes of the session put off until its commit.
        std::vector<TKVXDeferredPageChanges*> Deferred;
    };

    TKVXPageManager();
    virtual ~TKVXPageManager();
    TKVXPageManager(const TKVXPageManager&) = delete;
    TKVXPageManager& operator=(const TKVXPageManager&) = delete;

    int32_t CacheCapacity;
    // The clean pages, with a tenth of the capacity on probation once that tenth is at least
    // kMinProbation pages (see TKVXPageCache).
    TKVXPageCache CachedPages;
    static constexpr int32_t kMinProbation = 12;
    // Cache-fulls of numbers of pages let go of for room that the cache remembers (see
    // TKVXPageCache).
    static constexpr int32_t kEvictedRemembered = 4;
    // Entries are only added (each stays where it is) until all go at once.
    std::vector<std::unique_ptr<TSessionPages>> SessionPages;
    uint16_t PageSize = 0;
    uint16_t PageHeaderSize = 0;
    uint16_t PageDataSize = 0;
    bool MultiUser = false;
    // Most dirty pages a session keeps in memory; beyond it the least recently released ones
    // go to a temporary file until the commit or rollback. 0: no limit.
    int32_t DirtyPageBudget = 0;

    // Virtual operations.
    virtual int32_t PageCount();
    // A page count at or below which every page number was in the file at some time since the
    // file was opened (PageCount itself by default). Cheaper than PageCount where the count
    // lives in a header that other processes change; a number below it needs no PageCount.
    virtual int32_t PageCountSeen() { return PageCount(); }
    virtual void LoadFromStream(TKVXStream& stream);
    virtual void SaveToStream(TKVXStream& stream);
    virtual void AllocatePageNo(TKVXPage* page) = 0;
    virtual void FreePageNo(int32_t pageNo) = 0;
    virtual bool ReadPage(TKVXPage* page) = 0;
    virtual void WritePage(TKVXPage* page) = 0;
    // Writes pages in ascending order, of consecutive numbers or with the gaps CommitGapPages
    // and CommitPassOverBytes allow, as WritePage writes each (by default one at a time). `written` counts the first pages whose write is complete; a
    // failure may leave any of the others written, in either version.
    virtual void WritePages(TKVXPage* const* pages, int32_t count, int32_t& written);
    // Reads pages of consecutive numbers, in ascending order, as ReadPage reads each (by
    // default one at a time): false when the storage refused, and then none of them counts as
    // read. A page that fails its checks raises, as ReadPage does for it.
    virtual bool ReadPages(TKVXPage* const* pages, int32_t count);
    virtual void MarkPageFreed(int32_t sessionId, int32_t pageNo);
    virtual TKVXPage* GetPage(int32_t sessionId, int32_t pageNo, KVXPageType pageType);
    // GetPage for each of `count` pages, in order, holding each in `pages`; the pages that no
    // list holds and whose numbers follow each other are read from storage together (see
    // ReadPages). On an error none stays held: the error is the one GetPage gives for the
    // first page that fails.
    virtual void GetPages(int32_t sessionId, const int32_t* pageNos, int32_t count, KVXPageType pageType,
                          TKVXPage** pages);
    // Most pages GetPages reads with one read of the storage.
    static constexpr int32_t kMaxReadRun = 32;
    virtual void Commit(int32_t sessionId);

    TKVXPage* NewPage(int32_t sessionId, KVXPageType pageType);
    // NewPage for `count` pages, held in `pages` in the order they were taken (a page manager may
    // take them in one step). On an error none stays held, and the numbers already taken go back
    // with the session's next commit, as freed pages.
    virtual void NewPages(int32_t sessionId, KVXPageType pageType, int32_t count, TKVXPage** pages);
    void ReleasePage(TKVXPage* page);
    // A page the caller holds and marked changed while it still is the cache's copy joins the
    // session's changed pages at once, still held: where its release and a fetch again would
    // leave it, without the two. A page already among them, or held by others too, stays where
    // it is (false).
    bool HoldAsChanged(TKVXPage* page);
    // A page read in place without holding it: the page GetPage would give the session (a clean
    // cached one, checked as GetPage checks it, or the session's own changed copy in memory), or
    // none where GetPage would do anything more (read it, bring it back from the spill file, find
    // it held, or raise). For a short read that fetches no other page while it has the page (a
    // key search over keys stored whole): it ends with EndPeeks, and nothing changes the pages in
    // between.
    virtual TKVXPage* PeekPage(int32_t sessionId, int32_t pageNo);
    // Ends the reads of peeked pages as releases would end holds of them, in the order given
    // (each released while those after it are still held): the cache's recency and room come
    // out as after GetPage and ReleasePage of each.
    void EndPeeks(TKVXPage* const* pages, int32_t count);
    // What PeekPage asks of the session and of the storage, asked once for the few reads in place
    // of one short read (a key's descent): nothing the session or the storage holds changes while
    // it lasts, as nothing is fetched or written in between.
    struct TPeekRun {
        int32_t SessionId = -1;
        // The session's entry; none where each page goes through PeekPage.
        TSessionPages* Entry = nullptr;
        // Whether the session has changed pages of its own (in memory or spilled), looked for
        // before the cache; without, a page is looked up in the cache alone.
        bool OwnPages = false;
        // Numbers in [FirstPlain, EndPlain) need no check of the number itself; others go
        // through PeekPage.
        int32_t FirstPlain = 0;
        int32_t EndPlain = 0;
        // Whether a cached page's stamp is compared with the storage (RecheckPageStamp).
        bool CheckStamp = true;
    };
    // PeekPage of a run's first page, the run's checks made on the way (one call where the
    // page's own checks would ask the same again). By default there are none to make once: every
    // page of the run goes through PeekPage, as the page manager may add checks of its own there.
    virtual TKVXPage* PeekFirstOfRun(int32_t sessionId, int32_t pageNo, TPeekRun& run) {
        run.SessionId = sessionId;
        run.Entry = nullptr;
        return PeekPage(sessionId, pageNo);
    }
    // PeekPage of a page after the run's first: the same page or none.
    [[gnu::always_inline]] inline TKVXPage* PeekInRun(const TPeekRun& run, int32_t pageNo);
    // Test switch: every read in place of a run asks PeekPage, with all its checks, instead of
    // the run's checks made once.
    static inline bool PeekRunsPageByPage = false;
    // Test only: no page is peeked, so readers fetch and hold every page as before.
    static inline bool PeeksFetch = false;
    // Test switch: a peek asks RecheckPageStamp of every page, and EndPeeks and the release of a
    // clean page set the cache's protection and touch the page through their own calls, instead
    // of the disk page manager skipping the ask where the file has no other writer and the
    // touches made inline where the protection is already set.
    static inline bool PeeksThroughGeneralSteps = false;
    // Test switch: a fetch of a clean cached page asks RecheckPageStamp, instead of the disk page
    // manager skipping the ask where the file has no other writer (as its peeks do).
    static inline bool FetchesAskEveryStamp = false;
    // Test switch: the clean-page room counts the sessions' changed pages in memory over every
    // session's list on each ask, instead of reading the running total.
    static inline bool CountsChangedPagesEachAsk = false;
    // Test switch: a clean cached page that its holder changed leaves the cache for the session's
    // changed pages, and the commit that writes it brings it in again as a new entry, instead of
    // staying parked in the cache (see TKVXPageCache::Park) while it is among the session's
    // changed pages and coming back to the recency order where it would come in. A parked page is
    // the session's changed page and nobody else's: other sessions' fetches, evictions, the
    // clean-page room and every walk of the clean pages pass it by as they pass by a page that
    // left; a fetch of it by another session lets it go from the cache before it reads the
    // stored page, as an absent one.
    static inline bool ParksChangedPages = true;
    // The changed pages of all sessions held in memory (not spilled), kept as they come and go.
    int32_t ChangedPagesInMemory() const { return changedPagesInMemory_; }
    // The cache's clean page of that number, or none (a page parked there is a session's changed
    // one: none).
    TKVXPage* CleanCached(int32_t pageNo) const {
        TKVXPage* page = CachedPages.Find(pageNo);
        return page && page->List == &CachedPages ? page : nullptr;
    }
    // Clean pages in the cache (its entries but the parked ones).
    int32_t CleanCachedCount() const { return CachedPages.Count() - CachedPages.ParkedCount(); }
    // Pages read by peeks so far (read by tests).
    static inline int64_t PagesPeeked = 0;
    void PageManagerRollback(int32_t sessionId);
    // Gives back the numbers a rolled-back session took (its NewPages, emptied here): by default
    // each goes back to free space (FreePageNo), the last taken first. Every number is given back
    // even when one fails; the first failure is raised at the end.
    virtual void ReturnNewPages(int32_t sessionId, TKVXIntegerArray& pages);
    // The session's commit made the pages it took part of its committed data (its NewPages are
    // being emptied). Nothing by default.
    virtual void NewPagesCommitted(int32_t sessionId) { (void)sessionId; }
    // Counts every rollback of a session's pages (also one that finds none): what a table read
    // in a session's view may have lost since the count it was read under.
    uint64_t RollbackCount() const { return rollbackCount_; }
    // Counted up when a commit begins (its check) and again when its pages are written or it
    // fails on the way: a record read while the count stood still is as no commit since left it.
    uint64_t CommitCount() const { return commitCount_; }

    // Compares a cached page's stamp with storage and reads it again when another process
    // rewrote it; nothing for page managers whose pages no other process writes.
    virtual void RecheckPageStamp(TKVXPage* page);
    // A number that stays the same for as long as the pages the session fetches stay the same:
    // -1 when none can be given (the session has changes of its own, which a rollback takes
    // back, or the storage may change under it). A caller may keep what it read of a page and
    // use it again while the number holds, without fetching the page.
    virtual int64_t UnchangedView(int32_t sessionId) const {
        (void)sessionId;
        return -1;
    }

    // Dirty pages of the session in the spill file.
    int32_t SpilledPageCount(int32_t sessionId) const;
    // Whether a fetch of the page by the session would find it in memory (among its changed
    // pages or the cache) rather than read it; nothing is fetched, held or touched.
    bool PageInMemory(int32_t sessionId, int32_t pageNo) const {
        const TSessionPages* entry = FindSession(sessionId);
        if (entry && entry->DirtyPages.Count() > 0 && entry->DirtyPages.Find(pageNo)) return true;
        if (entry && !entry->SpilledPages.empty() && entry->SpilledPages.count(pageNo) != 0) return false;
        return CleanCached(pageNo) != nullptr;
    }
    // Spilled pages taken back from the bytes of their round read at once (read by tests).
    static inline int64_t PagesTakenBackFromRound = 0;
    // Test switch: each spilled page is read alone from the spill file when it is taken back,
    // as it always was.
    static inline bool UnspillsOnePageAtATime = false;
    // Budgets of page numbers a session remembers of its latest spill rounds.
    static constexpr int32_t kRememberedSpillPages = 16;
    // Pages may keep copies of their stored bytes up to a quarter of the cache's capacity (and
    // at least kMinStoredCopies): a copy spares the commit's journal one read of a page, and
    // without a bound every clean page read while the session has changes would hold one,
    // doubling the memory of the page budget. The copies come on top of the budget. A run of
    // small transactions that goes on changing pages here and there (a point UPDATE of rows
    // spread over a table) keeps changing more pages than an eighth of the cache: copies that
    // move from the oldest page to the next page changed (a clock over more pages than copies)
    // then miss about half the time, and each miss is a read of the page at the commit, a
    // system call that costs more than the instructions around it. A quarter keeps them for a
    // working set twice as large, at a copy's memory for each page more.
    static constexpr int32_t kStoredCopyShare = 4;
    static constexpr int32_t kMinStoredCopies = 16;
    // Test-only: copies up to an eighth of the cache's capacity, as they were.
    static inline bool StoredCopiesAnEighth = false;
    int32_t StoredCopyLimit() const {
        return std::max(CacheCapacity / (StoredCopiesAnEighth ? 2 * kStoredCopyShare : kStoredCopyShare), kMinStoredCopies);
    }
    // Copies of stored bytes the pages hold now.
    int32_t StoredCopyCount() const { return storedCopies_; }

    // The session's entry, or none.
    // Inline: every page fetch and release asks, mostly for the session asked last.
    TSessionPages* FindSession(int32_t sessionId) const {
        if (lastSession_ && lastSession_->SessionId == sessionId) return lastSession_;
        return SearchSession(sessionId);
    }
    TSessionPages* SessionEntry(int32_t sessionId) {
        if (lastSession_ && lastSession_->SessionId == sessionId) return lastSession_;
        return AddSession(sessionId);
    }
    // True when the session has dirty, new or freed pages, or changes put off.
    // Inline: every record read asks (through UnchangedView).
    bool SessionHasChanges(int32_t sessionId) const {
        const TSessionPages* entry = FindSession(sessionId);
        return entry && (entry->DirtyPages.Count() > 0 || !entry->SpilledPages.empty() || entry->NewPages.Count() > 0 ||
                         entry->FreedPages.Count() > 0 || !entry->Deferred.empty());
    }
    // The owner has changes of the session put off until its commit (listed once however often
    // it asks).
    void DeferChanges(int32_t sessionId, TKVXDeferredPageChanges* owner);
    // The owner goes: no session lists it any more.
    void ForgetDeferredChanges(TKVXDeferredPageChanges* owner) noexcept;
    // Has every owner make the session's put-off changes; each commit does it first.
    void MakeDeferredChanges(int32_t sessionId);
    // Raises "Cannot free not commited pages" when a session still has dirty pages (destroying
    // the page manager never raises: it discards them).
    void CheckNoUncommittedPages() const;

protected:
    // Page count of the implementations that keep it here (temporary and memory databases).
    int32_t FPageCount = 0;

    // The checks of the base commit, run before anything is written.
    void CommitCheck(int32_t sessionId);
    // The base commit: frees the session's freed pages, then writes its dirty pages in
    // ascending page order.
    void CommitPages(int32_t sessionId);
    // Drops a page object from the cache: freed at once, or at its last release when held. A
    // parked page only leaves the cache (it stays among its session's changed pages).
    void EvictFromCache(int32_t pageNo);
    // A session's changed page about to leave its list: it leaves the cache too where it is parked
    // there.
    void UnparkChanged(TKVXPage* page) {
        if (CachedPages.ParkedCount() > 0 && CachedPages.Find(page->PageNo) == page) CachedPages.Delete(page->PageNo);
    }
    // A page parked in the cache under that number leaves it (for a clean copy about to come in).
    void DropParked(int32_t pageNo) {
        if (CachedPages.ParkedCount() == 0) return;
        if (const TKVXPage* page = CachedPages.Find(pageNo); page && page->List != &CachedPages) CachedPages.Delete(pageNo);
    }
    // RecheckPageStamp of a cached page; a page whose check fails has unknown contents, so it
    // leaves the cache before the error goes on.
    void RecheckOrEvict(TKVXPage* page);
    // GetPage's work; `checkStamp` false where the caller knows RecheckPageStamp would return
    // at once (no other process can have written the page).
    TKVXPage* FetchPage(int32_t sessionId, int32_t pageNo, KVXPageType pageType, bool checkStamp);
    // PeekPage's work; `checkStamp` false where the caller knows RecheckPageStamp would return
    // at once (no other process can have written the page).
    [[gnu::always_inline]] inline TKVXPage* PeekCached(int32_t sessionId, int32_t pageNo, bool checkStamp);
    // PeekCached's work past the session's entry; `ownPages` false where the session has no
    // changed page of its own.
    [[gnu::always_inline]] inline TKVXPage* PeekOf(TSessionPages* entry, int32_t sessionId, int32_t pageNo,
                                                   bool ownPages, bool checkStamp);
    // The run's checks that every page manager makes (PeekFirstOfRun where it makes them).
    [[gnu::always_inline]] inline void BeginPeekRunOf(int32_t sessionId, TPeekRun& run);
    void FreePageObject(TKVXPage* page);
    // A page object for a page about to be read into the cache: the cache's least recent one
    // when the cache is full and that one is free to go, otherwise a new one.
    std::unique_ptr<TKVXPage> SparePageObject();
    // A page just read from storage for GetPage: checked against the wanted type, then cached.
    TKVXPage* CacheReadPage(std::unique_ptr<TKVXPage> fresh, KVXPageType pageType);
    // Whether a fetch of the page by the session would find it in a list (not read it).
    bool InAnyList(TSessionPages& entry, int32_t pageNo) const;
    // Empties the cache (its pages no longer describe any storage); held pages go at release.
    void DropCachedPages() noexcept;
    // What a spilled page's data area looks like in the spill file: implementations whose
    // pages are encrypted in storage keep them encrypted there too.
    virtual void SealSpilledData(uint8_t* data, int32_t size);
    virtual void OpenSpilledData(uint8_t* data, int32_t size);
    // How many page numbers a commit's write may pass over between two of its pages (filling
    // them with what the storage holds already): none by default.
    virtual int32_t CommitGapPages() const { return 0; }
    // The page's bytes as the storage holds them, when they are at hand: a commit's write may
    // then pass over the page with them (none: it may not). Asked only where CommitGapPages
    // allows a gap.
    virtual const uint8_t* CommitPassOverBytes(int32_t pageNo) const {
        (void)pageNo;
        return nullptr;
    }
    // The pages the run that CommitPages is writing passes over, with the bytes
    // CommitPassOverBytes gave for them (its WritePages need not look them up again); valid
    // while committingPages_, for the run being written.
    std::vector<std::pair<int32_t, const uint8_t*>> commitPassedOver_;
    // Set while CommitPages has a session's changed pages written (WritePages): once written,
    // each takes the place of the clean copy of its number in the cache, and that copy forgets
    // its stored bytes then; a write that fails has every copy of the pages it may have written
    // forget them.
    bool committingPages_ = false;
    // A buffer of PageSize bytes for a page's stored bytes: one that a page the commit let go
    // of left behind, or a new one (its contents are undefined); none when memory is short (the
    // copy only spares a read, and its page is already read or written: the page goes without).
    KVXBlock TakeStoredBuffer() noexcept;
    // A buffer for the stored bytes of the page of that number (TakeStoredBuffer's), counted
    // among the copies the pages hold. At StoredCopyLimit it is the copy of the page that took
    // one longest ago and has not used it since, if one is found among the first few (see
    // copyOrder_); otherwise none (the journal then reads the page again, as it does for a page
    // without a copy), as when memory is short.
    KVXStoredCopy TakeStoredCopy(int32_t pageNo) noexcept;

private:
    // ChangedPagesInMemory: every session's DirtyPages count in here too.
    int32_t changedPagesInMemory_ = 0;
    uint64_t rollbackCount_ = 0;
    uint64_t commitCount_ = 0;
    // The cache capacity the clean pages' protection was last set for (-1: none yet).
    int32_t protectionFor_ = -1;
    // The entry FindSession found last (entries never move or go one at a time).
    mutable TSessionPages* lastSession_ = nullptr;
    // FindSession and SessionEntry past the entry found last.
    TSessionPages* SearchSession(int32_t sessionId) const;
    // EndPeeks past its common end (clean cached pages in a cache within its room): out of line,
    // so that the common end enters and leaves at little cost.
    [[gnu::noinline, gnu::cold]] void EndPeeksOtherwise(TKVXPage* const* pages, int32_t count);
    TSessionPages* AddSession(int32_t sessionId);
    void FreeAllPages() noexcept;
    // Moves the least recently released dirty pages nobody holds to the spill file until the
    // session is well within the budget.
    void SpillDirtyPages(TSessionPages& entry);
    // Reads a spilled page back into a new page object (not in any list); its slot stays. Given
    // bytes are the slot's, already read.
    std::unique_ptr<TKVXPage> LoadSpilled(int32_t pageNo, const TSpilledPage& spilled, const uint8_t* bytes = nullptr);
    // Brings a spilled page back among the session's dirty pages in memory; none when the page
    // is not spilled. When the page it took back before came from the same spill round, the
    // round's pages still spilled are read at once (up to a quarter of the budget of them,
    // kept aside, not among the pages), and the next pages of the round come from those bytes.
    TKVXPage* Unspill(TSessionPages& entry, int32_t pageNo);
    // Reads the slots of the round's pages still spilled, the slot `slot` among them, into
    // roundBytes_; false (nothing kept) where the round is not remembered or a read fails.
    bool ReadRound(TSessionPages& entry, uint64_t round, int64_t slot);
    // The bytes roundBytes_ holds of the slot, or none. Valid for a page still spilled in the
    // slot with roundRead_ as its round: a slot is written again only after it is freed.
    const uint8_t* RoundBytes(uint64_t round, int64_t slot) const;
    void ForgetRoundBytes() noexcept;
    static void ForgetSpillRounds(TSessionPages& entry) noexcept {
        entry.SpillRounds.clear();
        entry.SpillRoundPages = 0;
        entry.LastUnspilledRound = 0;
    }
    // Spill rounds numbered so far.
    uint64_t spillRounds_ = 0;
    // The round whose slots roundBytes_ holds (0: none), the slots in ascending order, and
    // their bytes in that order.
    uint64_t roundRead_ = 0;
    std::vector<int64_t> roundSlots_;
    std::vector<uint8_t> roundBytes_;
    // Forgets a spilled copy of the page, if there is one.
    void DropSpilled(TSessionPages& entry, int32_t pageNo) noexcept;
    void DropAllSpilled(TSessionPages& entry) noexcept;
    // A dirty page of the session was released: spills when the session is over its budget.
    void ReleasedDirty(TSessionPages& entry, TKVXPage* page);
    // The cache's copy of a page, changed by its holder, moves to the session's changed pages
    // (in place of an older copy there).
    void MoveToChanged(TSessionPages& entry, TKVXPage* page);
    // A clean cached page nobody holds any more: the most recent now, and the cache back within
    // its room.
    void ReleasedClean(TKVXPage* page);
    // Sets the protection of the clean pages for the cache's capacity, when that changed.
    void KeepProtection();

    // Frees a page object that a commit let go of, keeping its stored-bytes buffer for
    // TakeStoredBuffer (the commit of a small transaction would otherwise give a buffer back
    // and ask for another at every page).
    void DeleteSettledPage(TKVXPage* page) noexcept;

    // Deletes a page object nobody holds any more, keeping its buffers for the next pages read
    // (a big transaction moves pages out of the cache and out of memory all the time, and each
    // read would otherwise allocate a page buffer and fault its memory in afresh).
    void RecyclePage(TKVXPage* page) noexcept;
    // Page buffers of spareBufferSize_ bytes that RecyclePage kept, a few, and only while the
    // pages in memory leave room for them under the cache's capacity: only reads take them, and
    // a commit that lets go of many pages would otherwise keep them all idle while the next
    // transaction's new pages take fresh memory (the arena reuses a freed block as well).
    std::vector<uint8_t*> spareBuffers_;
    static constexpr size_t kMaxSpareBuffers = 32;
    uint16_t spareBufferSize_ = 0;
    void FreeSpareBuffers() noexcept;

    std::unique_ptr<TKVXSpillFile> spill_;
    // The spill file refused a page: no more spilling until a commit or rollback.
    bool spillRefused_ = false;
    // Stored-bytes buffers of PageSize bytes (storedSpareSize_) for the next pages that need one.
    std::vector<KVXBlock> storedSpare_;
    uint16_t storedSpareSize_ = 0;
    // Copies of stored bytes the pages hold (TakeStoredCopy).
    int32_t storedCopies_ = 0;
    // The numbers of the pages that took copies, oldest first (a clock with a second chance for
    // copies used again); numbers of pages that no longer hold one are dropped as they are met.
    std::deque<int32_t> copyOrder_;
    // At the limit: the copy of the oldest page in copyOrder_ that holds one, is clean, is held
    // by nobody and has not used its copy again since it was last looked at; none among the
    // first few.
    KVXStoredCopy MoveOldestStoredCopy() noexcept;
    // copyOrder_ with each number of a page that holds a copy once (at its latest place) and
    // no other, once it has grown well beyond the copies.
    void TrimCopyOrder() noexcept;
    // A commit's pages in memory in page order, with their numbers (kept for the next commit).
    std::vector<std::pair<int32_t, TKVXPage*>> commitOrder_;
};

// Inline: every access to a page's data area asks for them.
inline int32_t TKVXPage::HeaderSize() const { return Owner->PageHeaderSize; }
inline int32_t TKVXPage::PageSize() const { return Owner->PageSize; }
inline int32_t TKVXPage::DataSize() const { return Owner->PageSize - Owner->PageHeaderSize; }

// Inline: every fetch, check and write of a page reads or sets its header fields.
inline int32_t TKVXPage::PageStamp() const {
    CheckHeader();
    return kvxle::GetI32(Buffer + KVXPageHeader::StampOffset);
}
inline void TKVXPage::SetPageStamp(int32_t stamp) {
    CheckHeader();
    kvxle::PutI32(Buffer + KVXPageHeader::StampOffset, stamp);
}
inline int16_t TKVXPage::PageType() const {
    CheckHeader();
    return kvxle::GetI16(Buffer + KVXPageHeader::TypeOffset);
}
inline void TKVXPage::SetPageType(int16_t type) {
    CheckHeader();
    kvxle::PutI16(Buffer + KVXPageHeader::TypeOffset, type);
}
[[gnu::always_inline]] inline TKVXPage* TKVXPageManager::PeekCached(int32_t sessionId, int32_t pageNo, bool checkStamp) {
    if (PeeksFetch || sessionId == -1) return nullptr;
    return PeekOf(SessionEntry(sessionId), sessionId, pageNo, true, checkStamp);
}
[[gnu::always_inline]] inline TKVXPage* TKVXPageManager::PeekOf(TSessionPages* entry, int32_t sessionId, int32_t pageNo,
                                                                 bool ownPages, bool checkStamp) {
    if (ownPages) {
        if (entry->DirtyPages.Count() > 0) {
            if (TKVXPage* own = entry->DirtyPages.FindToUse(pageNo)) {
                // The session's changed copy, as GetPage gives it: no stamp to check.
                if (own->RefCount != 0) return nullptr;
                own->SessionId = sessionId;
                return own;
            }
        }
        if (!entry->SpilledPages.empty() && entry->SpilledPages.count(pageNo) != 0) return nullptr;
    }
    TKVXPage* page = CachedPages.FindToUse(pageNo);
    // A held page goes back without a move in the recency order: it is fetched.
    if (!page || page->RefCount != 0 || page->Dirty) return nullptr;
    if (checkStamp) RecheckOrEvict(page);
    page->List = &CachedPages;
    page->SessionId = sessionId;
    return page;
}

[[gnu::always_inline]] inline TKVXPage* TKVXPageManager::PeekInRun(const TPeekRun& run, int32_t pageNo) {
    if (!run.Entry || pageNo < run.FirstPlain || pageNo >= run.EndPlain) return PeekPage(run.SessionId, pageNo);
    return PeekOf(run.Entry, run.SessionId, pageNo, run.OwnPages, run.CheckStamp);
}
[[gnu::always_inline]] inline void TKVXPageManager::BeginPeekRunOf(int32_t sessionId, TPeekRun& run) {
    run.SessionId = sessionId;
    run.FirstPlain = 0;
    run.EndPlain = INT32_MAX;
    run.CheckStamp = true;
    if (PeekRunsPageByPage || PeeksFetch || sessionId == -1) {
        run.Entry = nullptr;
        return;
    }
    TSessionPages* entry = SessionEntry(sessionId);
    run.Entry = entry;
    run.OwnPages = entry->DirtyPages.Count() > 0 || !entry->SpilledPages.empty();
}

inline int32_t TKVXPage::NextPage() const {
    CheckHeader();
    return kvxle::GetI32(Buffer + KVXPageHeader::NextPageOffset);
}
inline void TKVXPage::SetNextPage(int32_t pageNo) {
    CheckHeader();
    kvxle::PutI32(Buffer + KVXPageHeader::NextPageOffset, pageNo);
}
inline uint32_t TKVXPage::Checksum() const {
    CheckHeader();
    return kvxle::GetU32(Buffer + KVXPageHeader::ChecksumOffset);
}
inline void TKVXPage::SetChecksum(uint32_t crc) {
    CheckHeader();
    kvxle::PutU32(Buffer + KVXPageHeader::ChecksumOffset, crc);
}
inline uint8_t TKVXPage::CipherId() const {
    CheckHeader();
    return Buffer[KVXPageHeader::CipherIdOffset];
}
inline void TKVXPage::SetCipherId(uint8_t id) {
    CheckHeader();
    Buffer[KVXPageHeader::CipherIdOffset] = id;
}
inline int32_t TKVXPage::TableId() const {
    CheckHeader();
    return kvxle::GetI32(Buffer + KVXPageHeader::TableIdOffset);
}
inline void TKVXPage::SetTableId(int32_t id) {
    CheckHeader();
    kvxle::PutI32(Buffer + KVXPageHeader::TableIdOffset, id);
}

// Base of the typed views of a page (B-tree pages).
class TKVXPageController {
public:
    explicit TKVXPageController(TKVXPage* page) : Page(page) {}
    virtual ~TKVXPageController() = default;

    TKVXPage* Page;

    int32_t PageNo() const { return Page->PageNo; }
    void SetPageNo(int32_t pageNo) { Page->PageNo = pageNo; }
    int32_t PageSize() const { return Page->PageSize(); }
    uint8_t* Data() { return Page->Data(); }
    int32_t DataSize() const { return Page->DataSize(); }
    void Resize(int32_t newSize) { Page->Resize(newSize); }
    void SetDirty() { Page->Dirty = true; }
};
