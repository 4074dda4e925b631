#pragma once
// Records of a disk table: fixed-size records in record pages (type 10) whose data area holds an
// occupancy bitmap and a row of equal slots, and the record storage of one open table, which
// finds room for new records through the table's record page index, frees pages that empty,
// walks the records in storage order and turns record ids into 1-based record numbers and back.
//
// Record page data area (after the 40-byte page header, whose owner field holds the table's ID):
//   offset 0      B = ceil(S / 8) bytes of occupancy bitmap (bit i set: slot i holds a record)
//   offset B      S slots of R bytes, R being the stored record size
// S = Trunc((PageDataSize - 1) / (R + 0.125)), computed in floating point, so that
// B + S x R never exceeds the data area.
#include "engine/storage/btree/KVXBTree.h"
#include "engine/storage/tables/KVXBaseEngineRecords.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/file/KVXPagesReadAhead.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class TKVXPage;
class TKVXStream;
class TKVXDiskPageManager;
class TKVXDiskTableData;
class TKVXInternalDBTransactedAccessFile;
class TKVXBaseFieldManager;

// Reading and writing the root page of the record page index in the metadata stream.
constexpr int32_t kKVXErrRecordPageIndexRootWrite = 20380;
constexpr int32_t kKVXErrRecordPageIndexRootRead = 20381;

// Slots of a record page for a stored record size: 0 when not even one record fits.
int32_t RecordSlotsPerPage(int32_t pageDataSize, int32_t storedRecordSize);
// Bytes of a record page's occupancy bitmap.
constexpr int32_t RecordPageBitmapSize(int32_t slotsPerPage) { return slotsPerPage / 8 + (slotsPerPage % 8 > 0 ? 1 : 0); }

// A view of one record page that its caller has fixed in the page cache. Slot numbers at or
// beyond the page's slot count name no record.
class TKVXSmallRecordPage {
public:
    // "Invalid number of records on page" (native 20140) when the slots do not fit the page.
    TKVXSmallRecordPage(TKVXPage* page, int32_t slotsPerPage, int32_t recordSize);

    TKVXPage* Page;
    int32_t RecordSize;
    int32_t SlotsPerPage;
    int32_t BitmapSize;

    bool FindFreeSlot(int32_t& slot) const;
    // Lowest free slot; "Cannot add record to page. Page is full" (native 20141).
    void AddRecord(const uint8_t* stored, KVXRecordId& id);
    bool WriteRecord(const uint8_t* stored, const KVXRecordId& id);
    bool RemoveRecord(const KVXRecordId& id);
    bool ReadRecord(const KVXRecordId& id, uint8_t* stored) const;
    // The record's stored bytes where the page holds them; none for a free slot.
    const uint8_t* StoredRecord(const KVXRecordId& id) const { return SlotUsed(id.Slot) ? SlotData(id.Slot) : nullptr; }
    // "Record not found" (native 20143 / 20144) on a page without records.
    void FirstRecord(KVXRecordId& id) const;
    void LastRecord(KVXRecordId& id) const;
    bool NextRecord(KVXRecordId& id) const;
    bool PriorRecord(KVXRecordId& id) const;
    // The n-th used slot counting from 0; "Record not found" (native 20146) when there is none.
    void RecordAtIndex(int32_t n, KVXRecordId& id) const;
    int32_t CountRecordsBefore(const KVXRecordId& id) const;
    int64_t UsedSlotCount() const;
    // UsedSlotCount() > 0, without counting them all.
    bool AnySlotUsed() const;

    bool SlotUsed(int32_t slot) const;

private:
    uint8_t* SlotData(int32_t slot) const;
    void SetSlotUsed(int32_t slot, bool used);
    // Used slots among 0 .. end - 1. Requires: 0 < end <= SlotsPerPage.
    int32_t CountUsedBelow(int32_t end) const;
};

class TKVXDiskRecordManager : public TKVXBaseRecordManager {
public:
    TKVXDiskRecordManager(TKVXDiskPageManager* pageManager, TKVXDiskTableData* tableData,
                          TKVXInternalDBTransactedAccessFile* mostUpdatedFile, TKVXBaseFieldManager* fieldManager);
    ~TKVXDiskRecordManager() override;

    TKVXBTreeRecordPageIndex PageIndex;
    TKVXDiskPageManager* PageManager;
    TKVXBaseFieldManager* FieldManager;
    TKVXInternalDBTransactedAccessFile* MostUpdatedFile;
    TKVXDiskTableData* TableData;
    // The owner field of the table's record pages.
    int32_t TableId = -1;
    int32_t SlotsPerPage = 0;
    int32_t StoredRecordSize = 0;
    // Why the last InsertRecord returned false.
    std::string LastInsertError;
    // Counted up, before it begins, by every change of stored records through any record
    // manager of the process (insert, update, delete, emptying, storage made or dropped): a
    // record read while the count stood still since has not been changed by this process.
    static uint64_t RecordWrites() noexcept { return recordWrites_.load(std::memory_order_acquire); }

    // Sizes, slots per page (also given to the page index), counts back to 0. "Cannot create
    // table. Record is too large to fit in current database page. ..." (native 20174) when no
    // record fits a page.
    void SetRecordLayout(int32_t memRecordSize, int32_t storedRecordSize, int32_t fieldCount);
    // The empty record page index of a new table, in the system session.
    void CreateStorage();
    void DropStorage(int32_t sessionId);
    // The record page index's root page in the metadata stream (i32).
    void LoadMetadataPart(TKVXStream& stream);
    void SaveMetadataPart(TKVXStream& stream) const;
    // ChangeCounter and the low 32 bits of RecordCount (loaded sign-extended) at the position of
    // the header buffer; "Invalid table header data" (native 20164) when they do not fit.
    void LoadHeaderPart(const uint8_t* buffer, int32_t bufferSize, int32_t& position);
    void SaveHeaderPart(uint8_t* buffer, int32_t bufferSize, int32_t& position) const;

    void EmptyTable(int32_t sessionId) override;
    bool InsertRecord(int32_t sessionId, const uint8_t* record, KVXRecordId& id) override;
    bool UpdateRecord(int32_t sessionId, const uint8_t* record, const KVXRecordId& id) override;
    bool DeleteRecord(int32_t sessionId, const KVXRecordId& id) override;
    // With `holdPages` (a delete whose commit comes later: inside a transaction or under a
    // deferred commit) the record page changed and the leaf of the page index changed stay held
    // for the session's next delete (see TKVXHeldChangedPage), which takes them up instead of
    // fetching them when its record lies on the same page or its page's entry in the same leaf.
    bool DeleteRecord(int32_t sessionId, const KVXRecordId& id, bool holdPages);
    // The pages the deletes hold go back, and the usage removals they put off are made (never
    // raises): before the table's storage changes otherwise and before the page manager goes.
    void LetGoOfHeldPages() noexcept {
        heldPage_.Forget();
        PageIndex.LetGoOfLeaf();
        PageIndex.SettlePendingRemovals();
    }
    // Test-only: false makes every delete fetch its record page and release it again, as before
    // a delete inside a transaction kept the page it changed held for the next one (tests
    // compare both ways).
    static inline bool HoldsChangedRecordPage = true;
    // Deletes that took up the held record page, and record reads by ID from it (read by tests).
    static inline int64_t DeletesOnHeldPage = 0;
    static inline int64_t ReadsOnHeldPage = 0;
    void GetRecord(int32_t sessionId, KVXRecordRequest& request) override;
    int32_t CompareRecordIds(const KVXRecordId& a, const KVXRecordId& b) override;
    int64_t ApproximateRecordNo(int32_t sessionId, const KVXRecordId& id) override;

    // 1-based record numbers in storage order. A number beyond the records raises "Cannot set
    // RecNo greater than RecordCount" (native 20113).
    void GotoRecordNo(int32_t sessionId, int64_t recordNo, KVXRecordId& id);
    int64_t GetRecordNo(int32_t sessionId, const KVXRecordId& id);

    // A page read for navigation is taken as a record page of this table when the database is
    // being copied, when the file predates the page checks, or when its stamp is live, its type
    // is 10 and its owner is the table.
    bool IsValidRecordPage(const TKVXPage* page) const;
    // A page number that no record of any table can lie on: below the first page, or a page of
    // the free-space maps. A record ID naming one names no record (the page manager refuses to
    // give such a page out, which is no fault of the file here).
    bool NoRecordPage(int32_t pageNo) const;

    // Test-only: a record read from the kept page copy goes through the general page checks of
    // ReadCurrent, as a page fetched from the cache does, instead of the checks made once when
    // the copy was taken.
    static bool ReadThroughKeptPageChecks;
    // Test-only: a page is copied only at its second record read in a row, even when the read
    // before came from the kept copy of another page (the old way; see GetRecord).
    static inline bool KeepOnlyAtSecondRecord = false;
    // Test-only: the record a look-up by a unique key found has its page copied, as a walk's
    // next record has, when the read before came from the kept copy of another page.
    static inline bool LoneReadsKeepRunCopies = false;
    // Test-only: a record read by its ID from a fetched page goes through a view of the page's
    // slots (ReadCurrent), as before it was read with the same checks straight from the page.
    static inline bool ReadsThroughSlotView = false;
    // Test-only: a walk's record pages go through the page cache into the kept copy, as before
    // they were read beside the cache for a table of more record pages than the cache holds.
    static inline bool WalkPagesThroughCache = false;
    // Test-only: every record a walk reads from the kept copy is decoded before its condition
    // is tested, as before a condition false for the stored record spared the decoding.
    static inline bool DecodeBeforeCondition = false;
    // Records a walk found its condition false for from the stored bytes, left undecoded (read
    // by tests).
    static inline int64_t RecordsLeftUndecoded = 0;
    // Test-only: every step to the next or prior record fetches its page from the page manager
    // and releases it again, as before a walk in an unchanged view stepped through the kept copy
    // of the page.
    static inline bool StepsFetchEveryPage = false;
    // Steps answered from the kept copy (read by tests).
    static inline int64_t StepsFromKeptCopy = 0;
    // Test switch: a step within the kept copy goes through a view of the copy's slots
    // (TKVXSmallRecordPage), as before it read the copy's bitmap and slot in place.
    static inline bool StepsThroughSlotView = false;
    // Test switch: a record updated or deleted goes through a view of its page's slots
    // (TKVXSmallRecordPage), as before its slot was checked and changed in place.
    static inline bool ChangesThroughSlotView = false;

private:
    class PageRef;
    // The record page the session's last delete changed (see DeleteRecord with holdPages).
    TKVXHeldChangedPage heldPage_;
    bool ReadFound(TKVXSmallRecordPage& view, KVXRecordRequest& request, const KVXRecordId& id, int32_t nativeError);
    // The record the request names, read from the page (or from the kept copy of it).
    void ReadCurrent(const TKVXPage* page, KVXRecordRequest& request);
    // ReadCurrent of the kept copy.
    void ReadKept(KVXRecordRequest& request);
    // The page-header part of IsValidRecordPage: live stamp, record page type, this table.
    bool OwnRecordPage(const TKVXPage* page) const;
    // More record pages than the page cache holds: a walk through them in page order finds
    // none of them cached again.
    bool OutgrowsPageCache() const;
    // The record the request names read from a page that a walk reads in a run, read beside
    // the cache into the kept copy (see TKVXDiskPageManager::ReadPageBesideCache); false when
    // the page is not read so (the caller fetches it).
    bool ReadBesideCache(int32_t sessionId, int64_t view, KVXRecordRequest& request);
    // The step to the next (forward) or prior record in the session's unchanged view `view`:
    // within the kept copy when it is of the current record's page in that view, else as the
    // fetching step does, keeping a copy of the page the step arrives on when more of its
    // records lie ahead.
    void StepInView(int32_t sessionId, int64_t view, bool forward, KVXRecordRequest& request);
    // The fetched page copied as the kept copy, for the view.
    void KeepCopyOf(const TKVXPage* page, int64_t view);
    static constexpr int64_t kKeepNoCopy = -2;
    // The first (`first`) or last record of the page read into the request, raising
    // `nativeError` where ReadFound does; krrNoCurrent for a page that is no record page of the
    // table. With `keepView` (not kKeepNoCopy) the page becomes the kept copy for that view when
    // more of its records lie beyond the one read, in the direction a walk from that edge takes.
    void ReadEdgeRecord(TKVXPage* page, bool first, KVXRecordRequest& request, int32_t nativeError,
                        int64_t keepView = kKeepNoCopy);
    // The record after (forward) or before the current one on its own page read into the
    // request; true when the step ends here (found, or krrNoCurrent for a page that is no record
    // page), false with krrNoNext/krrNoPrior set when the page has none in that direction.
    // `keepView` as for ReadEdgeRecord.
    bool StepOnPage(TKVXPage* page, const KVXRecordId& current, bool forward, KVXRecordRequest& request,
                    int64_t keepView = kKeepNoCopy);

    KVXBlock scratch_;
    // A copy of the record page last read for two records in a row (as a scan in index order
    // reads them), or read first after a record of the copy before it, made while the page manager vouched for an unchanged view: the records of
    // that page are read from it, without fetching the page, while the view is the same.
    std::unique_ptr<TKVXPage> kept_;
    int32_t keptPageNo_ = -1;
    int64_t keptView_ = -1;
    // OwnRecordPage of the kept copy, taken when it was copied.
    bool keptOwned_ = false;
    // The walk's pages read ahead beside the cache.
    TKVXPagesReadAhead ahead_;
    // The walk's next pages, from the page index: a read ahead takes the table's next record
    // pages while the gaps between them are small.
    struct NextPagesRun final : TKVXWalkRun {
        TKVXDiskRecordManager* Owner = nullptr;
        int32_t SessionId = -1;
        int32_t PagesFrom(int32_t pageNo, int32_t maxPages) override;
    } run_;
    // The record page this manager made last: where the table's next one is placed after (a
    // hint only; -1 until known).
    int32_t lastNewPage_ = -1;
    int32_t lastCurrentPage_ = -1;
    // The read before came from the kept copy: a scan is going through the pages in runs.
    bool lastFromKept_ = false;
    static inline std::atomic<uint64_t> recordWrites_{0};
    static void CountRecordWrite() noexcept { recordWrites_.fetch_add(1, std::memory_order_acq_rel); }
};
