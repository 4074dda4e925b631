#pragma once
// BLOB values of a disk table. Each table with BLOB columns keeps its values in BLOB pages (type
// 11): a value that fits a page shares a page with other small values as one of its entries; a
// larger value takes whole pages of its own, found through a page list. What is stored for a
// value is the stored form of a compressed BLOB stream (block headers and compressed blocks, or
// the plain bytes with algorithm NONE) with its block count and plain size; the manager never
// looks inside those bytes.
//
// Per record buffer the manager also keeps a cache of the values a cursor has read or written
// but not yet stored. (A read that only reads keeps nothing there: LoadValueStream and
// AppendLargeValue hand the loaded bytes to the reader.) A BLOB field of a memory record holds a 10-byte reference: i32 page, i16
// entry id and a u32 handle of the field's cache entry (0: none). A stored record keeps the first
// 6 bytes. The handle is a number handed out by the manager, never an address: a handle that the
// cache does not hold (a stale copy of a buffer, a damaged record) is simply ignored.
//
// Small-value page, data area:        Large value:
//   @0 u16 entry count                  header page @0  KVXBlobEntryHeader
//   @2 entries, back to back:           header page @22 KVXBlobPageListLocator
//      KVXBlobEntryHeader + bytes       header page @32 .. end, further pages whole: the bytes
//                                       then the page list (i32 per data page, header first),
//                                       right after the last byte or on new pages linked by
//                                       their page headers' next-page fields.
//
// Everything read from a page is checked against the page's data area, the file's page count
// and the value's own length before it is used: a damaged page gives an engine error
// (kKVXErrBlobPageDamaged, kKVXErrBlobValueDamaged), never a read outside a buffer.
#include "engine/storage/btree/KVXBTree.h"
#include "engine/storage/file/KVXPage.h"
#include "engine/storage/tables/KVXBaseEngineRecords.h"
#include "engine/storage/streams/KVXCompressedBlobStream.h"
#include "engine/storage/base/KVXMemory.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class TKVXBaseFieldManager;
class TKVXPage;
class TKVXPageManager;
class TKVXStream;

// Native codes this part of the engine adds to the catalogue.
// A small-value BLOB page whose entries do not fit its data area.
constexpr int32_t kKVXErrBlobPageDamaged = 20390;
// A large value whose header, locator or page list cannot be right.
constexpr int32_t kKVXErrBlobValueDamaged = 20391;
// A BLOB reference that names no page of the file.
constexpr int32_t kKVXErrBlobRefInvalid = 20392;
// A value too large for one engine memory block.
constexpr int32_t kKVXErrBlobTooLarge = 20393;
// Reading and writing the root page of the BLOB page index in the metadata stream.
constexpr int32_t kKVXErrBlobIndexRootRead = 20394;
constexpr int32_t kKVXErrBlobIndexRootWrite = 20395;

// The reference in a BLOB field of a record buffer.
struct KVXBlobRef {
    static constexpr int32_t MemSize = 10;
    static constexpr int32_t StoredSize = 6;
    static constexpr int16_t LargeEntryId = -1;
    // Entry id that may name either kind of value (see TKVXDiskBlobManager::LooksLarge).
    static constexpr int16_t AmbiguousEntryId = 255;

    int32_t PageNo = -1;    // 0 or -1: no stored value
    int16_t EntryId = -1;   // -1: a large value
    uint32_t CacheLink = 0; // memory only: handle of the field's cache entry

    bool HasStoredValue() const { return PageNo != 0 && PageNo != -1; }
    static KVXBlobRef Decode(const uint8_t* p);
    void Encode(uint8_t* p) const;
};

// In front of every stored value (22 bytes).
struct KVXBlobEntryHeader {
    static constexpr int32_t Size = 22;
    int16_t EntryId = 0;
    int32_t BlockCount = 0;
    int64_t StoredLength = 0;
    int64_t PlainSize = 0;

    static KVXBlobEntryHeader Decode(const uint8_t* p);
    void Encode(uint8_t* p) const;
};

// Where a large value's page list starts (10 bytes, at data offset 22 of its header page).
struct KVXBlobPageListLocator {
    static constexpr int32_t Size = 10;
    int32_t PageNo = -1;
    uint16_t Offset = 0;
    int32_t EntryCount = 0;

    static KVXBlobPageListLocator Decode(const uint8_t* p);
    void Encode(uint8_t* p) const;
};

// Data offset of a large value's first stored byte on its header page.
constexpr int32_t kKVXLargeBlobDataOffset = KVXBlobEntryHeader::Size + KVXBlobPageListLocator::Size;
static_assert(kKVXLargeBlobDataOffset == 32);

// One value in the cache (memory only).
struct KVXBlobCacheEntry {
    int32_t BlockCount = 0;
    int64_t PlainSize = 0;
    // Written and not yet stored.
    bool Modified = false;
    // Exactly the stored length, or none for an empty value.
    KVXBlock StoredBytes;
    int32_t StoredLength = 0;
};

// A view over one fixed BLOB page for its small-value entries. Every walk over the entries is
// checked against the data area first ("BLOB page is damaged", kKVXErrBlobPageDamaged).
class TKVXSmallBlobPage {
public:
    explicit TKVXSmallBlobPage(TKVXPage* page);

    TKVXPage* Page;

    uint16_t EntryCount() const;
    // Bytes the entries take, the count included.
    int32_t UsedBytes() const;
    // Appends the entry; "Cannot add blob. Page is full" (native 20173) when it would end past
    // the data area. Returns the reference (page number, new id).
    KVXBlobRef AddEntry(const KVXBlobCacheEntry& entry);
    // "Cannot find blob field" (native 20171); returns the bytes freed (22 + stored length).
    int32_t RemoveEntry(int16_t id);
    // The entries of those ids (sorted) in one pass, the page left as byte for byte as removing
    // them one after the other would leave it; when one is not there (20171), none goes.
    // Returns the bytes freed.
    int32_t RemoveEntries(const int16_t* ids, int32_t count);
    // Block count, plain size and a copy of the stored bytes into the entry, modified cleared.
    void ReadEntry(int16_t id, KVXBlobCacheEntry& entry) const;
    // The entry count, then the next id not taken; -1 would be "Invalid blob field ID" (20172).
    int16_t NewEntryId() const;

private:
    // Data offset of the entry with that id, or -1; the walk checks every entry.
    int32_t FindEntry(int16_t id) const;
    // Checks the whole page and returns the end of the last entry.
    int32_t EntriesEnd() const;
    // NewEntryId and EntriesEnd in one walk over the entries.
    int32_t NewEntryIdAndEnd(int16_t& id) const;
};

// A field whose value SaveRecordBlobs stored, with what it had before.
struct KVXBlobSavedField {
    int32_t FieldNo = 0;
    KVXBlobRef OldRef;
    std::unique_ptr<KVXBlobCacheEntry> Entry;
};

// The BLOB storage of one table.
//
// Within a transaction of a file nobody else can write, the small values of deleted records
// leave their pages at the commit: the entries of each page go together, in page order, and pages
// next to each other come with one read, instead of a read of the value's page at every delete
// (deletes in key order hit the shared pages of small values in no order at all). Until then the
// entries stay where they were and the page index counts them, which is consistent on its own:
// nothing refers to them any more. A rollback drops what was put off.
class TKVXDiskBlobManager : public TKVXDeferredPageChanges {
public:
    TKVXDiskBlobManager(TKVXPageManager* pageManager, TKVXBaseRecordManager* recordManager,
                        TKVXBaseFieldManager* fieldManager);
    // Never raises: entries left in the cache are freed (Close reports them); entries put off
    // are removed now if that can be done, or left where they are.
    ~TKVXDiskBlobManager() override;
    TKVXDiskBlobManager(const TKVXDiskBlobManager&) = delete;
    TKVXDiskBlobManager& operator=(const TKVXDiskBlobManager&) = delete;

    TKVXPageManager* PageManager;
    TKVXBaseFieldManager* FieldManager;
    TKVXBaseRecordManager* RecordManager;
    TKVXBTreeBlobPageIndex PageIndex;

    // "Blob cache not released" (native 20150) when entries are left; they are freed all the same.
    void Close();
    int32_t CacheEntryCount() const { return static_cast<int32_t>(cache_.size()); }

    // ---- what the table data calls -----------------------------------------------------------
    // A written BLOB stream back into the record buffer's field: nothing unless `modified`;
    // otherwise the field's old entry goes (forced), a new modified entry gets the descriptor's
    // block count and plain size and a copy of the whole underlying stream, and the field's null
    // bit follows the plain size (null when 0). With `takeBytes`, an underlying memory or
    // temporary stream that holds its content in memory gives its buffer to the entry instead
    // of a copy, and is left empty (for a stream about to be closed).
    void CacheBlobStream(uint8_t* record, int32_t fieldNo, bool modified, const KVXBlobStreamDescriptor& descriptor,
                         TKVXStream& underlying, bool takeBytes = false);
    // A whole value stored as it is (no compression) into the record buffer's field: what
    // CacheBlobStream makes of a new uncompressed stream holding those bytes (block count 0, the
    // plain size and the stored bytes both the value's), without a stream.
    void CachePlainValue(uint8_t* record, int32_t fieldNo, const uint8_t* data, int32_t size);
    // The field's value into the stream (its stored bytes) and the descriptor (block count and
    // plain size); a null field gives 0 and 0. "Cannot read BLOB field value" (native 20162)
    // when a non-null field has neither a cache entry nor a stored value.
    void ReadBlobIntoStream(int32_t sessionId, uint8_t* record, TKVXStream& stream, KVXBlobStreamDescriptor& descriptor,
                            int32_t fieldNo);
    // For a read of the field's value that keeps nothing in the cache: when the field is not
    // null and has no cache entry, its stored value is loaded into a stream that takes the
    // loaded bytes (no copy of them), with the descriptor's block count and plain size; nil,
    // with nothing done, when the field is null or has an entry (ReadBlobIntoStream copies
    // that). "Cannot read BLOB field value" (native 20162) as ReadBlobIntoStream.
    std::unique_ptr<TKVXStream> LoadValueStream(int32_t sessionId, const uint8_t* record, int32_t fieldNo,
                                                KVXBlobStreamDescriptor& descriptor);
    // For a read of a whole value stored in pages of its own (a large value) that keeps nothing
    // in the cache: its stored bytes appended to `out` straight from its pages, and the
    // descriptor's block count and plain size; true when the value was read that way. False,
    // with nothing appended, for a null field, one with a cache entry, a value sharing a page,
    // and one that a stream over its bytes would refuse (a negative plain size, or fewer stored
    // bytes than it): the caller then reads through a stream, which raises what it raises.
    bool AppendLargeValue(int32_t sessionId, const uint8_t* record, int32_t fieldNo, std::vector<uint8_t>& out,
                          KVXBlobStreamDescriptor& descriptor);
    // Insert and update: every modified value of the record is stored (its old stored value
    // deleted first) and its entry released.
    // With `undo`, the entries stored are not freed but kept there, so that a record operation
    // that fails afterwards can give the record buffer back its references and its unsaved
    // values (FinishSave).
    void SaveRecordBlobs(int32_t sessionId, uint8_t* record, std::vector<KVXBlobSavedField>* undo = nullptr);
    // After SaveRecordBlobs with an undo list: on success the kept entries are freed; on failure
    // every field gets its old reference and its entry back, modified again.
    void FinishSave(uint8_t* record, std::vector<KVXBlobSavedField>& undo, bool succeeded);
    // Delete: every stored value of the record goes; cache entries lose their modified flag.
    // With `deferSmall` (the session is in a transaction) small values may leave their pages
    // only at the session's commit.
    void DeleteRecordBlobs(int32_t sessionId, uint8_t* record, bool deferSmall = false);
    // Whether small values of some session still wait to leave their pages.
    bool HasDeferredChanges() const { return !deferred_.empty(); }
    void MakeDeferredChanges(int32_t sessionId) override;
    void DropDeferredChanges(int32_t sessionId) noexcept override;
    // Releases the field's cache entry; a modified one stays unless forced.
    void FreeFieldCache(uint8_t* record, int32_t fieldNo, bool force);

    void CreateStorage();
    // Every stored value of the table goes (records walked through the record manager) and the
    // index is emptied; nothing for a table without BLOB fields.
    void EmptyBlobs(int32_t sessionId);
    void DropStorage(int32_t sessionId);
    void LoadMetadata(TKVXStream& stream);
    void SaveMetadata(TKVXStream& stream) const;

    // ---- the parts, for the table data and for checks ------------------------------------------
    // A value of this stored length shares a page: stored length + 24 below the page data size.
    bool FitsInPage(int64_t storedLength) const;
    KVXBlobRef StoreValue(int32_t sessionId, const KVXBlobCacheEntry& entry);
    KVXBlobRef StoreSmall(int32_t sessionId, const KVXBlobCacheEntry& entry);
    KVXBlobRef StoreLarge(int32_t sessionId, const KVXBlobCacheEntry& entry);
    // The stored value a reference names, in a new (unlinked) entry.
    std::unique_ptr<KVXBlobCacheEntry> LoadStored(int32_t sessionId, const KVXBlobRef& ref);
    void DeleteStored(int32_t sessionId, KVXBlobRef& ref);
    // For entry id 255: whether the reference's page reads as the header page of a large value.
    bool LooksLarge(int32_t sessionId, const KVXBlobRef& ref);
    // The pages a stored value occupies (for a large value: data pages, then the list's own
    // pages that are not data pages); checks the value as a read would.
    void StoredPages(int32_t sessionId, const KVXBlobRef& ref, std::vector<int32_t>& pages);

    // The reference of the record's field, and its cache entry (nil when the link names none).
    KVXBlobRef FieldRef(const uint8_t* record, int32_t fieldNo) const;
    void SetFieldRef(uint8_t* record, int32_t fieldNo, const KVXBlobRef& ref) const;
    KVXBlobCacheEntry* FieldCache(const uint8_t* record, int32_t fieldNo) const;

private:
    int32_t BlobFieldOffset(int32_t fieldNo) const;
    uint32_t AddCacheEntry(std::unique_ptr<KVXBlobCacheEntry> entry);
    void ReleaseCacheEntry(uint8_t* record, int32_t fieldNo, bool force);
    void LoadFieldBlob(int32_t sessionId, uint8_t* record, int32_t fieldNo);
    void SaveFieldBlob(int32_t sessionId, uint8_t* record, int32_t fieldNo);
    // SaveRecordBlobs for a table that may have BLOB fields: each field is looked at.
    void SaveBlobFields(int32_t sessionId, uint8_t* record, std::vector<KVXBlobSavedField>* undo);
    void DeleteFieldBlob(int32_t sessionId, uint8_t* record, int32_t fieldNo, bool deferSmall);
    void CheckRefPage(int32_t pageNo) const;
    // The BLOB page of that number, fixed for the session; any other page is refused.
    TKVXPage* FixBlobPage(int32_t sessionId, int32_t pageNo);

    struct LargeLayout {
        KVXBlobEntryHeader Header;
        KVXBlobPageListLocator Locator;
        std::vector<int32_t> DataPages;
        std::vector<int32_t> ListPages;
    };
    // Reads and checks a large value's header, locator and page list.
    void ReadLargeLayout(int32_t sessionId, int32_t headerPageNo, LargeLayout& layout);
    std::unique_ptr<KVXBlobCacheEntry> LoadLarge(int32_t sessionId, int32_t headerPageNo);
    // A large value's stored bytes handed to `take` page by page, in order, each page checked.
    void ReadLargeBytes(int32_t sessionId, int32_t headerPageNo, const LargeLayout& layout,
                        const std::function<void(const uint8_t*, int32_t)>& take);
    std::unique_ptr<KVXBlobCacheEntry> LoadSmall(int32_t sessionId, const KVXBlobRef& ref);
    void DeleteLarge(int32_t sessionId, int32_t headerPageNo);
    void DeleteSmall(int32_t sessionId, const KVXBlobRef& ref);
    // Data pages a large value of that stored length needs.
    int64_t LargeDataPages(int64_t storedLength) const;

    std::map<uint32_t, std::unique_ptr<KVXBlobCacheEntry>> cache_;
    uint32_t nextHandle_ = 1;
    // A value leaves the cache and the next one comes in at every insert that writes one: the
    // map node and the entry object of the last one to go are kept for the next, the entry
    // with its bytes when they are those of a small value (the next value is mostly as long).
    std::map<uint32_t, std::unique_ptr<KVXBlobCacheEntry>>::node_type spareNode_;
    std::unique_ptr<KVXBlobCacheEntry> spareEntry_;
    // An empty entry, and a buffer of `size` bytes for its stored bytes when one is kept.
    std::unique_ptr<KVXBlobCacheEntry> NewCacheEntry(int32_t size, KVXBlock& bytes);

    // A small value whose entry leaves its page at the session's commit.
    struct DeferredRemoval {
        int32_t SessionId;
        int32_t PageNo;
        int16_t EntryId;
    };
    std::vector<DeferredRemoval> deferred_;
    // The page manager has listed this manager for some session (and must forget it with it).
    bool everDeferred_ = false;
};
