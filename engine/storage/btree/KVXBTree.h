#pragma once
// The engine's B-trees: key paths (positions inside a tree), key references (the byte layout and
// order of the keys one tree stores), node pages (an 18-byte node header and an array of
// fixed-size entries in a page of type 12), the leaf and node controllers that search, insert,
// delete and check, and the page indexes that map a table's record and BLOB pages to their
// usage.
//
// Index order is the order of the whole indexed values under the engine's collation, also when
// a text column keeps only its first MaxIndexedSize bytes. Those bytes are stored as they are
// (a key that fits whole is the value itself), but they are not ordered by collating them as a
// text of their own: the collation is multi-level (base characters, then marks, then case) and
// reorders a Thai leading vowel after the consonant that follows it, so a cut text can sort on
// the other side of a longer one than its whole value does. Stored parts decide only where their
// base-character weights differ within the part a cut cannot change (an incomplete part loses a
// last character that could pair with the next); everything else - equal base characters up to
// a cut, and every mark or case difference next to one - is decided by the whole values read
// from the records. Separators in nodes have no record IDs: an undecided comparison there counts
// as equal, descents break that tie by the first entry of the child's subtree, and range
// searches visit every child such a separator could stand for.
//
// Every tree keeps its root page number for its whole life: a root split moves the root's
// content into two new pages and a collapse moves the single child's content back. Entries
// are kept in ascending (key, leaf value) order; equal keys under different children are told
// apart by the first entry of each child's subtree, so nodes store no record IDs.
//
// The tree code takes no locks: callers hold their database's lock. Pages are fixed per
// session by the page manager, and every page an operation obtains is released again, also
// when the operation fails.
#include "engine/storage/values/KVXDataTypes.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/base/KVXTypes.h"
#include "engine/storage/file/KVXHeldChangedPage.h"
#include "engine/storage/file/KVXPage.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Search operators and scan modes.

// The operator of a key search condition, in index order (for a descending first column the
// SQL engine maps "<" to 3, ">" to 2 and so on).
using KVXSearchOperator = uint8_t;
enum : KVXSearchOperator {
    ksoNone = 0,         // no key condition (an expression condition)
    ksoEqual = 1,
    ksoLess = 2,         // entries before the key
    ksoGreater = 3,      // entries after the key
    ksoLessOrEqual = 4,
    ksoGreaterOrEqual = 5,
};

// Which entry a page search returns among entries whose key equals the search key.
using KVXScanMode = uint8_t;
enum : KVXScanMode { ksmFirst = 0, ksmLast = 1, ksmAny = 2 };

// Outcome of a page search.
enum : uint8_t { kfpFound = 1, kfpNotFound = 2, kfpEmptyPage = 5 };

// ---------------------------------------------------------------------------------------------
// Native codes of the failures that guard the trees against damaged pages and impossible keys.
constexpr int32_t kKVXErrKeyPathTooDeep = 20310;    // a path of more than 32 levels
constexpr int32_t kKVXErrIndexKeyTooLong = 20311;   // fewer than two entries fit a page
constexpr int32_t kKVXErrIndexPageDamaged = 20312;  // node header that cannot be right
constexpr int32_t kKVXErrIndexChainDamaged = 20313; // a walk along the pages does not end
constexpr int32_t kKVXErrKeyPathPosition = 20314;   // a position that no path can give
constexpr int32_t kKVXErrKeyPathLevel = 20315;      // a key path level outside the path
constexpr int32_t kKVXErrIndexEmptySubtree = 20316; // the first or last key of an empty subtree
constexpr int32_t kKVXErrIndexEmptyPage = 20317;    // consistency check: an empty non-root page
constexpr int32_t kKVXErrUsageUnderflow = 20318;    // removing more usage than a page has

// ---------------------------------------------------------------------------------------------
// Key paths.

// Plain data without default values: a path only ever reads the levels it recorded, and a new
// path (one on the stack of every look-up and scan step) then costs no stores for the 32 levels
// it may never use. Write a level whole, as KVXKeyPathLevel{pageNo, entryNo, entryCount}.
struct KVXKeyPathLevel {
    int32_t PageNo;
    int32_t EntryNo;
    int32_t EntryCount;
};

// The route from a tree's root to one entry: one level per page, root first.
class TKVXKeyPath {
public:
    static constexpr int32_t MaxLevels = 32;

    KVXKeyPathLevel Levels[MaxLevels];
    int32_t Count = 0;
    int32_t Level = 0;
    // The value of the leaf entry the last key search ended on (TKVXBTreeLeafController::
    // FindKey), taken while it had the leaf: for a caller that reads that value right after the
    // search, before anything can change the tree. It stands for the entry FoundAt names, and
    // only until the path changes: Clear, Assign, Push, Pop and every step drop it.
    static constexpr int32_t FoundValueCapacity = 16;
    uint8_t FoundValue[FoundValueCapacity];
    KVXKeyPathLevel FoundAt{-1, 0, 0};
    bool HasFoundValue = false;

    void Clear() {
        Count = 0;
        Level = 0;
        HasFoundValue = false;
    }
    // The found value (ValueSize bytes) when the path still ends on the entry it came from.
    const uint8_t* FoundLeafValue() const {
        if (!HasFoundValue || Count <= 0) return nullptr;
        const KVXKeyPathLevel& last = Levels[Count - 1];
        return last.PageNo == FoundAt.PageNo && last.EntryNo == FoundAt.EntryNo ? FoundValue : nullptr;
    }
    void Assign(const TKVXKeyPath& other);
    // Records a level at Level; a 33rd level raises (native 20310). Every step of a descent
    // pushes a level: kept inline, with the refusal out of line.
    void Push(int32_t pageNo, int32_t entryNo, int32_t entryCount) {
        if (Level < 0 || Level >= MaxLevels) [[unlikely]]
            RaiseTooDeep(pageNo);
        Levels[Level] = KVXKeyPathLevel{pageNo, entryNo, entryCount};
        HasFoundValue = false;
        ++Level;
        ++Count;
        if (Count > MaxLevels) Count = MaxLevels;
    }
    void Pop();
    // A tree deeper than a path can record is a damaged one (a child that points back up).
    [[noreturn]] void RaiseTooDeep(int32_t pageNo) const;
    void LevelUp() { --Level; }
    void LevelDown() { ++Level; }
    // The level at Level; raises (native 20315) when Level is outside the recorded levels.
    KVXKeyPathLevel& Current();
    int32_t CurrentPage() { return Current().PageNo; }
    bool ContainsPage(int32_t pageNo) const;
    // The sum over the levels of EntryNo divided by the product of the EntryCounts from the root
    // down to that level: a value in [0, 1).
    double Fraction() const;
};

// -1, 0 or +1; paths of different shape raise "Invalid index key path" (native 20051, 20052).
int32_t KeyPathCompare(const TKVXKeyPath& p, const TKVXKeyPath& q);
// The path's entries as the digits of a number in radix entriesPerPage + 1, the root's the most
// significant; an EntryNo of -1 is the digit 0. Exact; a position beyond 64 bits raises.
int64_t KeyPathToPosition(const TKVXKeyPath& path, int32_t entriesPerPage);
// The inverse: levels with PageNo -1 and EntryCount 0. A position below 1 gives an empty path.
void KeyPathFromPosition(TKVXKeyPath& path, int64_t position, int32_t entriesPerPage);

// ---------------------------------------------------------------------------------------------
// Key references.

// One key column.
struct KVXKeyColumn {
    int32_t KeyOffset = 0;
    int32_t FullOffset = 0;
    int32_t RecordOffset = 0;
    int32_t FieldNo = 0;
    int32_t KeyPartSize = 0;
    int32_t FullPartSize = 0;
    int32_t TermBytes = 0; // 2 when the stored key keeps only part of the value
    // A text of one-byte characters whose kept part, though it has no room for the terminator,
    // is as long as the field: every value is whole in it, so a part that fills it is the whole
    // value too (see TKVXBTreeKeyRef::WholeInPart).
    uint8_t FieldFitsPart = 0;
    KVXBaseType DataType = btNone;
    uint8_t Descending = 0;
    uint8_t CaseInsensitive = 0;
};

// The 6-byte record ID beside every leaf key of a record index: page number, then slot.
constexpr int32_t kKVXRecordIdSize = 6;
inline void PutRecordId(uint8_t* p, int32_t pageNo, uint16_t slot) {
    kvxle::PutI32(p, pageNo);
    kvxle::PutU16(p + 4, slot);
}

// -1, 0 or +1. Six bytes are a record ID (signed page number, then unsigned slot); any other
// size compares as unsigned bytes.
int32_t CompareLeafValues(const uint8_t* a, const uint8_t* b, int32_t size);

// The layout and the order of the keys of one tree.
class TKVXBTreeKeyRef {
public:
    virtual ~TKVXBTreeKeyRef() = default;

    int32_t KeySize = 0;
    int32_t FullKeySize = 0;
    uint16_t LeafValueSize = 0;
    int32_t ActiveColumnCount = 0;
    std::vector<KVXKeyColumn> Columns;

    // Key1 is normally a search key, Key2 a key stored in a page whose record ID is RecordId2.
    // With UseFullKeys (and RecordId2), a column whose stored parts cannot fix the order is
    // decided by the whole values, read from the records (RecordId1 nil: the record the search
    // key was built from); without, such a column makes the keys compare equal.
    virtual int32_t CompareKeys(const uint8_t* key1, const uint8_t* key2, bool useFullKeys, int32_t sessionId,
                                const uint8_t* recordId1, const uint8_t* recordId2) = 0;
    virtual int32_t CompareFullKeys(const uint8_t* a, const uint8_t* b) = 0;

    bool TruncatesColumns() const { return KeySize != FullKeySize; }
    // Whether every stored part of the column holds the whole value, so that parts alone order
    // the keys. Off (FullPartsCompareAsCut, for tests): a part that fills its room counts as cut
    // whatever the field can hold, and ties go to the records' whole values.
    static inline bool FullPartsCompareAsCut = false;
    static bool WholeInPart(const KVXKeyColumn& c) {
        return c.TermBytes == 0 || (c.FieldFitsPart != 0 && !FullPartsCompareAsCut);
    }
    // Whether a key's first column starts with its null flag (record keys) or is the bare
    // value (page numbers).
    bool KeyHasNullFlag = true;
    // Whether the active columns are the first column alone.
    bool FirstColumnAloneCompared() const {
        return !Columns.empty() && ActiveColumnCount >= 1 && (ActiveColumnCount == 1 || Columns.size() == 1);
    }
    // The one column that orders keys against this search key, when a page search may read its
    // bytes directly instead of calling CompareKeys (and gets the order CompareKeys gives): a
    // single compared column at the start of the key, and a search key that is not null. Nil
    // otherwise.
    const KVXKeyColumn* SingleSearchColumn(const uint8_t* searchKey) const {
        if (!FirstColumnAloneCompared()) return nullptr;
        const KVXKeyColumn& c = Columns[0];
        if (c.KeyOffset != 0 || (KeyHasNullFlag && searchKey[0] != 0)) return nullptr;
        return &c;
    }
    // How the guesses of a look-up's descent fare on this tree (see the descent's leaf search
    // for a key of one whole integer column): a guess is tried when no searches are left to sit
    // out (Skips, counted off by each search that goes without one); each miss doubles the
    // number of searches that go without one (up to 63), each hit takes one miss back. Only the
    // cost of a search depends on it, never what it finds.
    struct TGuessHint {
        int32_t Misses = 0;
        int32_t Skips = 0;
        void Placed() {
            if (Misses > 0) --Misses;
        }
        void Missed() {
            Misses = Misses < 6 ? Misses + 1 : 6;
            Skips = (1 << Misses) - 1;
        }
    };
    TGuessHint GuessHint;
    // The longest key with which a page of that data size holds two entries in a leaf and in a
    // node: without that a split could not make room.
    int32_t MaxKeySizeFor(int32_t pageDataSize) const;
    // Raises "Index key is too long" (native 20311) when KeySize exceeds MaxKeySizeFor.
    void CheckFitsPage(int32_t pageDataSize) const;
};

// What a record key reference needs of its table's field manager.
struct KVXKeyField {
    int32_t MemOffset = 0;
    int32_t FieldNo = 0;
    int32_t MemDataSize = 0;
    KVXBaseType BaseType = btNone;
};

// One column of an index definition.
struct KVXKeyColumnDef {
    std::string FieldName;
    bool Descending = false;
    bool CaseInsensitive = false;
    int32_t MaxIndexedSize = 20;
};

// The table behind a record index: its field definitions and its records.
class TKVXRecordKeySource {
public:
    virtual ~TKVXRecordKeySource() = default;
    virtual bool HasFieldManager() const = 0;
    virtual bool HasFieldDefs() const = 0;
    virtual bool FindKeyField(std::string_view fieldName, KVXKeyField& field) const = 0;
    virtual int32_t MemRecordSize() const = 0;
    // Reads the record of that ID into the buffer (MemRecordSize bytes) as the session sees it;
    // returns the record result (0 found).
    virtual int32_t FetchRecord(int32_t sessionId, const uint8_t* recordId, uint8_t* buffer) = 0;
};

// Keys built from the indexed columns of a table record: per column a null flag, then the
// value in its memory-record layout (MaxIndexedSize bytes and two zero bytes when the index
// keeps only a leading part).
class TKVXRecordKeyRef : public TKVXBTreeKeyRef {
public:
    // The record the last stored key was built from (not owned).
    const uint8_t* SourceRecord = nullptr;
    TKVXRecordKeySource* TableData = nullptr;

    // Raises "Pointer is nil" (native 20044, 20045) for a table without field manager or field
    // definitions and "Cannot find index field '%s'" (native 20043) for an unknown column.
    void Init(const std::vector<KVXKeyColumnDef>& columns, TKVXRecordKeySource* tableData);

    // Writes every one of the key's KeySize bytes: the room it is given needs no clearing first.
    void BuildKey(const uint8_t* record, uint8_t* key);
    // BuildKey in line, for the look-ups that build a key at every statement (BuildKey is this
    // out of line). A lone column kept whole that fills the key (a whole-number key, most unique
    // keys) is built right here: its null flag and its bytes cover the key.
    [[gnu::always_inline]] inline void BuildKeyInLine(const uint8_t* record, uint8_t* key) {
        SourceRecord = record;
        if (Columns.size() == 1) {
            const KVXKeyColumn& c = Columns.front();
            if (c.KeyOffset == 0 && c.TermBytes == 0 && c.KeyPartSize == KeySize && c.KeyPartSize > 1 &&
                !RecordFieldIsNull(record, c.FieldNo)) {
                key[0] = 0;
                const uint8_t* from = record + c.RecordOffset;
                switch (const int32_t n = c.KeyPartSize - 1) {
                case 4: std::memcpy(key + 1, from, 4); break;
                case 8: std::memcpy(key + 1, from, 8); break;
                default: std::memcpy(key + 1, from, static_cast<size_t>(n)); break;
                }
                return;
            }
        }
        BuildKeyOfColumns(record, key);
    }
    // BuildKey of any other key: cleared, then column by column.
    void BuildKeyOfColumns(const uint8_t* record, uint8_t* key);
    void BuildFullKey(const uint8_t* record, uint8_t* fullKey) const;
    // Raises "Cannot retreive record for index" (native 20170) when the record cannot be read.
    void FetchFullKey(const uint8_t* recordId, uint8_t* fullKey, int32_t sessionId);

    uint8_t* AllocKey() const;
    uint8_t* AllocFullKey() const;
    static void FreeKey(uint8_t*& key);

    int32_t CompareKeys(const uint8_t* key1, const uint8_t* key2, bool useFullKeys, int32_t sessionId,
                        const uint8_t* recordId1, const uint8_t* recordId2) override;
    int32_t CompareFullKeys(const uint8_t* a, const uint8_t* b) override;
    // The order of the whole keys of two records (memory layout) over the active columns from
    // firstColumn on, read in place: what CompareFullKeys gives for the full keys built from
    // them, without building them.
    int32_t CompareRecords(const uint8_t* a, const uint8_t* b, int32_t firstColumn = 0) const;

    // Test only: ties of stored parts compare whole keys built from both records and compared
    // from the first column, as before they were compared in place from the undecided column.
    static inline bool CompareWholeKeysThroughFullKeys = false;

private:
    // Orders the stored parts of one column into order and returns true when they fix the
    // order of the whole values; false when only the whole values can tell.
    bool CompareStoredParts(const KVXKeyColumn& column, const uint8_t* a, const uint8_t* b, int32_t& order) const;
    // The order of the whole keys: of the record with RecordId1 (nil: SourceRecord) and the
    // record with RecordId2, whose columns before firstColumn are known to tie.
    int32_t CompareWholeKeys(int32_t sessionId, const uint8_t* recordId1, const uint8_t* recordId2,
                             int32_t firstColumn);
};

// Keys of the page indexes: a page number as a signed 32-bit integer; leaf values are u16
// usages.
class TKVXPageKeyRef : public TKVXBTreeKeyRef {
public:
    TKVXPageKeyRef();
    int32_t CompareKeys(const uint8_t* key1, const uint8_t* key2, bool useFullKeys, int32_t sessionId,
                        const uint8_t* recordId1, const uint8_t* recordId2) override;
    int32_t CompareFullKeys(const uint8_t* a, const uint8_t* b) override;
};

// ---------------------------------------------------------------------------------------------
// Node pages.

// The node header at the start of a B-tree page's data area (little-endian).
struct KVXBTreeNodeHeader {
    static constexpr int32_t Size = 18;
    static constexpr int32_t IsRootOffset = 0;
    static constexpr int32_t IsLeafOffset = 1;
    static constexpr int32_t PrevPageNoOffset = 2;
    static constexpr int32_t NextPageNoOffset = 6;
    static constexpr int32_t ReservedOffset = 10;
    static constexpr int32_t HasRecordIdsOffset = 11;
    static constexpr int32_t KeySizeOffset = 12;
    static constexpr int32_t EntryCountOffset = 14;
    static constexpr int32_t EntriesOffsetOffset = 16;
};
static_assert(KVXBTreeNodeHeader::EntriesOffsetOffset + 2 == KVXBTreeNodeHeader::Size);
// Extra bytes of every entry of a page whose header sets HasRecordIds.
constexpr int32_t kKVXBTreeRecordIdExtra = 6;
// Bytes of a child page number in a node entry.
constexpr int32_t kKVXBTreeChildSize = 4;

class TKVXBTreePage;
class TKVXBTreePageController;

struct TKVXBTreePageReleaser {
    void operator()(TKVXBTreePage* page) const noexcept;
};
// A B-tree page object whose page goes back to the page manager with it.
using TKVXBTreePagePtr = std::unique_ptr<TKVXBTreePage, TKVXBTreePageReleaser>;

class TKVXBTreePageController {
public:
    explicit TKVXBTreePageController(TKVXBTreePage* page) : Page(page) {}
    virtual ~TKVXBTreePageController() = default;
    TKVXBTreePageController(const TKVXBTreePageController&) = delete;
    TKVXBTreePageController& operator=(const TKVXBTreePageController&) = delete;

    TKVXBTreePage* Page;

    // Virtual operations.
    virtual int32_t CompareTieBreak(bool useFullKeys, int32_t sessionId, const uint8_t* key,
                                    const uint8_t* recordId, int32_t n) = 0;
    virtual void InsertEntry(int32_t sessionId, const uint8_t* key, TKVXKeyPath& path, const uint8_t* value) = 0;
    virtual bool DeleteEntry(int32_t sessionId, const uint8_t* key, TKVXKeyPath& path, const uint8_t* recordId) = 0;
    virtual void FreeTree(int32_t sessionId, bool keepRoot) = 0;
    virtual void CheckIntegrity(int32_t sessionId, TKVXKeyPath& path) = 0;
    virtual bool FindEntry(int32_t sessionId, const uint8_t* key, TKVXKeyPath& path, const uint8_t* recordId) = 0;
    virtual bool First(int32_t sessionId, TKVXKeyPath& path) = 0;
    virtual bool Last(int32_t sessionId, TKVXKeyPath& path) = 0;
    virtual bool FindKey(int32_t sessionId, bool first, TKVXKeyPath& path, KVXSearchOperator op,
                         const uint8_t* key) = 0;
    virtual void GetFirstKey(int32_t sessionId, uint8_t* key) = 0;
    virtual void GetLastKey(int32_t sessionId, uint8_t* key) = 0;
    virtual void GetFirstEntry(int32_t sessionId, uint8_t* key, uint8_t* value) = 0;
    virtual void GetLastEntry(int32_t sessionId, uint8_t* key, uint8_t* value) = 0;

    // Page-level operations shared by both controllers.
    bool HasRoomForEntry() const;
    bool IsOverfull() const;
    bool IsUnderfull() const;
    // Whether this page's entries fit into the other page; an empty page always does.
    bool CanMergeWith(const TKVXBTreePage& other) const;
    // The same rule for this page holding `count` entries and a neighbour of `otherCount`
    // entries in `otherDataSize` bytes.
    bool MergeFits(int32_t count, int32_t otherCount, int32_t otherDataSize) const;
    void GrowForEntry();
    int32_t CompareWithEntry(bool useFullKeys, int32_t sessionId, const uint8_t* key, int32_t n);
    int32_t CompareEntryValue(const uint8_t* value, int32_t n) const;
    uint8_t FindInPage(bool useFullKeys, int32_t sessionId, const uint8_t* key, const uint8_t* recordId, int32_t lo,
                       KVXScanMode mode, int32_t& index);
    // The order of the key against entry n as FindInPage orders them (by the bytes of one column
    // where it reads them so): what CompareWithEntry gives, mostly for less.
    int32_t OrderWithEntry(bool useFullKeys, int32_t sessionId, const uint8_t* key, int32_t n);
    // Test only: a search for a (key, record ID) pair bisects the whole page even where the pair
    // lies after the last entry (the place of every insert of a growing key).
    static inline bool BisectWithoutEndProbe = false;
    // Test only: a node search for a (key, record ID) pair settles a run of separators equal to
    // the key by bisection alone, without first trying the pair against the run's last child
    // (each try reads a child's first entry, from a page an insert at the run's end never needs).
    static inline bool BisectTiesWithoutRunEndProbe = false;
    void InsertEntryAt(const uint8_t* key, const uint8_t* value, int32_t position);
    void RemoveEntryAt(int32_t position);

    void Split(int32_t sessionId, TKVXKeyPath& path);
    void SplitRoot(int32_t sessionId, TKVXKeyPath& path);
    void SplitPage(int32_t sessionId, TKVXKeyPath& path);

    // Deletion side.
    bool LocateEntry(int32_t sessionId, const uint8_t* key, const uint8_t* recordId, int32_t& index);
    // Test only: LocateEntry finds the first entry of the key and walks the run of equal keys to
    // the record ID, instead of letting the page search go straight to the (key, record ID) pair.
    static inline bool LocateByEqualKeyWalk = false;
    // What a merge that did not happen found of the page's neighbours (page number -1: none),
    // so that a caller may tell, while they stay unchanged, that a smaller page still cannot go.
    struct TMergeRefusal {
        bool Known = false;
        int32_t PrevPageNo = -1;
        int32_t PrevCount = 0;
        int32_t PrevDataSize = 0;
        int32_t NextPageNo = -1;
        int32_t NextCount = 0;
        int32_t NextDataSize = 0;
    };
    // `refusal`, when given, is filled when no merge happened for a page that is no root.
    bool TryMerge(int32_t sessionId, TKVXKeyPath& path, TMergeRefusal* refusal = nullptr);
    bool MergeWithSibling(int32_t sessionId, int32_t siblingPageNo, TKVXKeyPath& path, int32_t* siblingCount = nullptr,
                          int32_t* siblingDataSize = nullptr);
    void MergeIntoLeft(int32_t sessionId, TKVXBTreePage& left, TKVXKeyPath& path);
    void MergeIntoRight(int32_t sessionId, TKVXBTreePage& right, TKVXKeyPath& path);
};

class TKVXBTreeLeafController : public TKVXBTreePageController {
public:
    using TKVXBTreePageController::TKVXBTreePageController;

    int32_t CompareTieBreak(bool useFullKeys, int32_t sessionId, const uint8_t* key, const uint8_t* recordId,
                            int32_t n) override;
    void InsertEntry(int32_t sessionId, const uint8_t* key, TKVXKeyPath& path, const uint8_t* value) override;
    bool DeleteEntry(int32_t sessionId, const uint8_t* key, TKVXKeyPath& path, const uint8_t* recordId) override;
    void FreeTree(int32_t sessionId, bool keepRoot) override;
    void CheckIntegrity(int32_t sessionId, TKVXKeyPath& path) override;
    bool FindEntry(int32_t sessionId, const uint8_t* key, TKVXKeyPath& path, const uint8_t* recordId) override;
    bool First(int32_t sessionId, TKVXKeyPath& path) override;
    bool Last(int32_t sessionId, TKVXKeyPath& path) override;
    bool FindKey(int32_t sessionId, bool first, TKVXKeyPath& path, KVXSearchOperator op,
                 const uint8_t* key) override;
    void GetFirstKey(int32_t sessionId, uint8_t* key) override;
    void GetLastKey(int32_t sessionId, uint8_t* key) override;
    void GetFirstEntry(int32_t sessionId, uint8_t* key, uint8_t* value) override;
    void GetLastEntry(int32_t sessionId, uint8_t* key, uint8_t* value) override;

    // InsertEntry's work once the entry's position in this leaf is known: the entry goes in
    // at `position`, and the leaf splits when it is overfull; the path holds the levels above
    // the leaf as the descent to it recorded them.
    void InsertEntryAtPosition(int32_t sessionId, const uint8_t* key, TKVXKeyPath& path, const uint8_t* value,
                               int32_t position);
    // The first / last entry in the given relation to the key; -1 when there is none.
    int32_t FindFirstMatch(int32_t sessionId, KVXSearchOperator op, const uint8_t* key);
    int32_t FindLastMatch(int32_t sessionId, KVXSearchOperator op, const uint8_t* key);
};

class TKVXBTreeNodeController : public TKVXBTreePageController {
public:
    using TKVXBTreePageController::TKVXBTreePageController;

    int32_t CompareTieBreak(bool useFullKeys, int32_t sessionId, const uint8_t* key, const uint8_t* recordId,
                            int32_t n) override;
    void InsertEntry(int32_t sessionId, const uint8_t* key, TKVXKeyPath& path, const uint8_t* value) override;
    bool DeleteEntry(int32_t sessionId, const uint8_t* key, TKVXKeyPath& path, const uint8_t* recordId) override;
    void FreeTree(int32_t sessionId, bool keepRoot) override;
    void CheckIntegrity(int32_t sessionId, TKVXKeyPath& path) override;
    bool FindEntry(int32_t sessionId, const uint8_t* key, TKVXKeyPath& path, const uint8_t* recordId) override;
    bool First(int32_t sessionId, TKVXKeyPath& path) override;
    bool Last(int32_t sessionId, TKVXKeyPath& path) override;
    bool FindKey(int32_t sessionId, bool first, TKVXKeyPath& path, KVXSearchOperator op,
                 const uint8_t* key) override;
    void GetFirstKey(int32_t sessionId, uint8_t* key) override;
    void GetLastKey(int32_t sessionId, uint8_t* key) override;
    void GetFirstEntry(int32_t sessionId, uint8_t* key, uint8_t* value) override;
    void GetLastEntry(int32_t sessionId, uint8_t* key, uint8_t* value) override;

    void InsertChildEntry(int32_t sessionId, const uint8_t* key, TKVXKeyPath& path, int32_t childPageNo);
    void ChildRange(const uint8_t* key, KVXSearchOperator op, int32_t& from, int32_t& to);
    bool SearchChildren(int32_t sessionId, bool first, int32_t from, int32_t to, KVXSearchOperator op,
                        const uint8_t* key, TKVXKeyPath& path);
    void RemoveChildEntry(int32_t sessionId, TKVXKeyPath& path, bool mergedLeft);
    void CollapseRoot(int32_t sessionId);

    // The child page number of entry n.
    int32_t ChildAt(int32_t n) const;

private:
    // The descent of insertion, deletion and lookup: the child that holds (key, record ID).
    int32_t DescentChild(int32_t sessionId, const uint8_t* key, const uint8_t* recordId);
    // The first or last entry of the subtree, walking down without recursion.
    void EdgeEntry(int32_t sessionId, bool first, uint8_t* key, uint8_t* value);
};

// One page of a B-tree: the node header and the entries in the page's data area.
class TKVXBTreePage : public TKVXPageController {
public:
    // In line: a search that reads a page in place makes one over it for the page's accessors.
    TKVXBTreePage(TKVXPageManager* pageManager, TKVXBTreeKeyRef* keyRef, TKVXPage* page)
        : TKVXPageController(page), KeyRef(keyRef), PageManager(pageManager), LeafController(this),
          NodeController(this) {}
    TKVXBTreePage(const TKVXBTreePage&) = delete;
    TKVXBTreePage& operator=(const TKVXBTreePage&) = delete;

    TKVXBTreeKeyRef* KeyRef;
    TKVXPageManager* PageManager;
    TKVXBTreeLeafController LeafController;
    TKVXBTreeNodeController NodeController;

    // Node header fields.
    uint8_t IsRoot() const { return Data()[KVXBTreeNodeHeader::IsRootOffset]; }
    void SetIsRoot(uint8_t v);
    uint8_t IsLeaf() const { return Data()[KVXBTreeNodeHeader::IsLeafOffset]; }
    void SetIsLeaf(uint8_t v);
    int32_t PrevPageNo() const { return kvxle::GetI32(Data() + KVXBTreeNodeHeader::PrevPageNoOffset); }
    void SetPrevPageNo(int32_t v);
    int32_t NextPageNo() const { return kvxle::GetI32(Data() + KVXBTreeNodeHeader::NextPageNoOffset); }
    void SetNextPageNo(int32_t v);
    void SetReserved(uint8_t v);
    uint8_t HasRecordIds() const { return Data()[KVXBTreeNodeHeader::HasRecordIdsOffset]; }
    void SetHasRecordIds(uint8_t v);
    uint16_t KeySize() const { return kvxle::GetU16(Data() + KVXBTreeNodeHeader::KeySizeOffset); }
    void SetKeySize(uint16_t v);
    uint16_t EntryCount() const { return kvxle::GetU16(Data() + KVXBTreeNodeHeader::EntryCountOffset); }
    void SetEntryCount(uint16_t v);
    uint16_t EntriesOffset() const { return kvxle::GetU16(Data() + KVXBTreeNodeHeader::EntriesOffsetOffset); }
    void SetEntriesOffset(uint16_t v);

    // Derived values.
    int32_t ValueSize() const { return IsLeaf() ? KeyRef->LeafValueSize : kKVXBTreeChildSize; }
    int32_t EntrySize() const { return KeySize() + ValueSize() + (HasRecordIds() ? kKVXBTreeRecordIdExtra : 0); }
    int32_t HeaderBytes() const { return KVXBTreeNodeHeader::Size + EntriesOffset(); }
    uint8_t* EntryKey(int32_t n) { return Data() + HeaderBytes() + n * EntrySize(); }
    const uint8_t* EntryKey(int32_t n) const { return Data() + HeaderBytes() + n * EntrySize(); }
    uint8_t* EntryValue(int32_t n) { return EntryKey(n) + KeySize(); }
    const uint8_t* EntryValue(int32_t n) const { return EntryKey(n) + KeySize(); }
    void SetEntryKey(int32_t n, const uint8_t* key);
    void SetEntryValue(int32_t n, const uint8_t* value);
    // Bytes of the data area that the buffer holds now (more than DataSize while splitting).
    int32_t BufferDataSize() const { return Page->BufferSize - Page->HeaderSize(); }

    const uint8_t* Data() const { return Page->Data(); }
    uint8_t* Data() { return Page->Data(); }

    // Header initialisation.
    void InitEmpty();
    // Raises "Index key is too long" (native 20311) when two entries do not fit a page.
    void InitRootLeaf();

    // Moving entries.
    void CopyFrom(const TKVXBTreePage& source, int32_t start, int32_t n);
    void AppendFrom(const TKVXBTreePage& source, int32_t start, int32_t n);
    void PrependFrom(const TKVXBTreePage& source, int32_t start, int32_t n);

    // Page objects.
    static TKVXBTreePagePtr Create(TKVXPageManager* pageManager, TKVXBTreeKeyRef* keyRef, int32_t sessionId);
    // Raises "Index page is damaged" (native 20312) for a node header that does not fit the
    // key reference or the buffer.
    static TKVXBTreePagePtr Load(TKVXPageManager* pageManager, TKVXBTreeKeyRef* keyRef, int32_t sessionId,
                                 int32_t pageNo);
    // Load's page object over a page the caller already holds (its hold passes to the object).
    static TKVXBTreePagePtr LoadHeld(TKVXPageManager* pageManager, TKVXBTreeKeyRef* keyRef, TKVXPage* page);
    TKVXBTreePagePtr NewPage(int32_t sessionId) const { return Create(PageManager, KeyRef, sessionId); }
    TKVXBTreePagePtr LoadPage(int32_t sessionId, int32_t pageNo) const {
        return Load(PageManager, KeyRef, sessionId, pageNo);
    }
    static void ReleasePage(TKVXBTreePagePtr& page) { page.reset(); }
    void FreePageNo(int32_t sessionId, int32_t pageNo) const { PageManager->MarkPageFreed(sessionId, pageNo); }
    // Checks the node header against the key reference and the buffer.
    void ValidateHeader() const;

    // Dispatch to the controller of the page's kind.
    TKVXBTreePageController& Controller() {
        return IsLeaf() ? static_cast<TKVXBTreePageController&>(LeafController)
                        : static_cast<TKVXBTreePageController&>(NodeController);
    }
    void InsertEntry(int32_t sessionId, const uint8_t* key, TKVXKeyPath& path, const uint8_t* value) {
        Controller().InsertEntry(sessionId, key, path, value);
    }
    bool DeleteEntry(int32_t sessionId, const uint8_t* key, TKVXKeyPath& path, const uint8_t* recordId) {
        return Controller().DeleteEntry(sessionId, key, path, recordId);
    }
    bool FindEntry(int32_t sessionId, const uint8_t* key, TKVXKeyPath& path, const uint8_t* recordId) {
        return Controller().FindEntry(sessionId, key, path, recordId);
    }
    bool First(int32_t sessionId, TKVXKeyPath& path) { return Controller().First(sessionId, path); }
    bool Last(int32_t sessionId, TKVXKeyPath& path) { return Controller().Last(sessionId, path); }
    bool FindKey(int32_t sessionId, bool first, TKVXKeyPath& path, KVXSearchOperator op, const uint8_t* key) {
        if (EntryCount() == 0) return false;
        return Controller().FindKey(sessionId, first, path, op, key);
    }
    void FreeTree(int32_t sessionId, bool keepRoot) { Controller().FreeTree(sessionId, keepRoot); }
    void CheckIntegrity(int32_t sessionId, TKVXKeyPath& path) { Controller().CheckIntegrity(sessionId, path); }
    void GetFirstKey(int32_t sessionId, uint8_t* key) { Controller().GetFirstKey(sessionId, key); }
    void GetLastKey(int32_t sessionId, uint8_t* key) { Controller().GetLastKey(sessionId, key); }
    void GetFirstEntry(int32_t sessionId, uint8_t* key, uint8_t* value) {
        Controller().GetFirstEntry(sessionId, key, value);
    }
    void GetLastEntry(int32_t sessionId, uint8_t* key, uint8_t* value) {
        Controller().GetLastEntry(sessionId, key, value);
    }
    // Inner nodes only: "Internal index error" (native 20020, 20024) on a leaf.
    void InsertChildEntry(int32_t sessionId, const uint8_t* key, TKVXKeyPath& path, int32_t childPageNo);
    void RemoveChildEntry(int32_t sessionId, TKVXKeyPath& path, bool mergedLeft);

private:
    void CheckRoom(int32_t entryCount) const;
    friend class TKVXBTreePageController;
};

// ---------------------------------------------------------------------------------------------
// Walking a tree along its key paths and leaf links. Every walk is bounded by the page count of
// the page manager, so a damaged link never makes it run forever ("Index page chain is
// damaged", native 20313).

// The next / prior entry in key order, moving the deeper levels to their neighbour pages and
// stepping over empty leaves. False at the end. A path without levels raises
// "Index error: invalid position" with emptyPathCode; a missing neighbour raises "Index error:
// invalid page number" with noNeighbourCode.
bool BTreeNext(TKVXPageManager* pageManager, TKVXBTreeKeyRef* keyRef, int32_t sessionId, TKVXKeyPath& path,
               int32_t emptyPathCode, int32_t noNeighbourCode);
bool BTreePrior(TKVXPageManager* pageManager, TKVXBTreeKeyRef* keyRef, int32_t sessionId, TKVXKeyPath& path,
                int32_t emptyPathCode, int32_t noNeighbourCode);
// Removes the leaf entry that a search has just found: the path holds every level from the root
// to the leaf, as FindEntry leaves it, and the entry must carry the value (a record ID). False,
// with nothing changed, when the leaf does not hold that entry at that place. Underfull pages
// merge as in a deletion by key; the path is used up.
bool BTreeDeleteAtPath(TKVXPageManager* pageManager, TKVXBTreeKeyRef* keyRef, int32_t sessionId, TKVXKeyPath& path,
                       const uint8_t* value);
// Copies the key and the value (either may be nil) of the entry the path's last level names;
// a path without levels raises "Index error: invalid position" with emptyPathCode.
void BTreeReadEntry(TKVXPageManager* pageManager, TKVXBTreeKeyRef* keyRef, int32_t sessionId,
                    const TKVXKeyPath& path, uint8_t* key, uint8_t* value, int32_t emptyPathCode);
// The 1-based position in key order of the entry the path names: its EntryNo + 1 plus the
// entries of every leaf to its left.
int64_t BTreeLeafRank(TKVXPageManager* pageManager, TKVXBTreeKeyRef* keyRef, int32_t sessionId,
                      const TKVXKeyPath& path);
// The leaf value of the n-th entry in key order (n below 1 counts as 1). An empty tree raises
// "Cannot retreive record from empty index" (native 20074), n beyond the last entry "Cannot set
// RecNo greater than RecordCount" (native 20075).
void BTreeValueAtRank(TKVXPageManager* pageManager, TKVXBTreeKeyRef* keyRef, int32_t sessionId,
                      int32_t rootPageNo, int64_t n, uint8_t* value);

// ---------------------------------------------------------------------------------------------
// Page indexes: page number -> usage, for a table's record pages and BLOB pages.

class TKVXBTreePageIndex {
public:
    explicit TKVXBTreePageIndex(TKVXPageManager* pageManager);
    virtual ~TKVXBTreePageIndex() = default;
    TKVXBTreePageIndex(const TKVXBTreePageIndex&) = delete;
    TKVXBTreePageIndex& operator=(const TKVXBTreePageIndex&) = delete;

    int32_t RootPageNo = -1;
    std::unique_ptr<TKVXPageKeyRef> KeyRef;
    TKVXPageManager* PageManager;

    // The usages below which a page can take the amount.
    virtual int64_t UsageLimit(int32_t amount) const = 0;
    // Whether a page with that usage can take the amount.
    bool HasRoom(uint16_t usage, int32_t amount) const { return usage < UsageLimit(amount); }

    void CreateTree(int32_t sessionId);
    void DropTree(int32_t sessionId);
    void EmptyTree(int32_t sessionId);
    void SetRootPageNo(int32_t pageNo) { RootPageNo = pageNo; }

    bool First(int32_t sessionId, TKVXKeyPath& path);
    bool Last(int32_t sessionId, TKVXKeyPath& path);
    bool Next(int32_t sessionId, TKVXKeyPath& path);
    bool Prior(int32_t sessionId, TKVXKeyPath& path);
    bool FindPage(int32_t sessionId, int32_t pageNo, TKVXKeyPath& path);
    uint16_t UsageAt(int32_t sessionId, const TKVXKeyPath& path);
    void SetUsageAt(int32_t sessionId, const TKVXKeyPath& path, uint16_t usage);
    int32_t PageNoAt(int32_t sessionId, const TKVXKeyPath& path);

    void AddUsage(int32_t sessionId, int32_t amount, int32_t pageNo);
    // With `holdLeaf` (a change whose commit comes later: inside a transaction or under a
    // deferred commit) the leaf changed stays held for the session (see TKVXHeldChangedPage),
    // and the next removal looks for its page's entry there before it descends from the root:
    // a run of deletes takes records from a few pages whose entries share a leaf. With `putOff`
    // as well (the caller knows the usage stays above zero: the page keeps records) the removal
    // is only noted, and made with the others of the session's transaction when the session
    // commits, or before anything else reads or changes the tree (see TPendingRemovals): a run
    // of deletes from a few pages changes each page's entry once. A rollback drops them.
    void RemoveUsage(int32_t sessionId, int32_t amount, int32_t pageNo, bool holdLeaf = false, bool putOff = false) {
        // Mostly one more from the page of the last one put off: noted in line.
        if (putOff && holdLeaf && pending_.AddToLast(sessionId, amount, pageNo, RootPageNo)) return;
        RemoveOrPutOff(sessionId, amount, pageNo, holdLeaf, putOff);
    }
    // The removals put off are made now; nothing when there are none.
    void MakePendingRemovals() {
        if (pending_.Count() > 0) pending_.MakeAll();
    }
    // Before the page manager goes: the removals put off are made where they can be, and the
    // session's list of put-off changes forgets them (never raises).
    void SettlePendingRemovals() noexcept { pending_.Settle(); }
    // Test-only: false makes every removal change its page's entry at once, as before the
    // removals of a transaction's deletes were put off to its commit (tests compare both ways).
    static inline bool PutsOffRemovals = true;
    // Removals noted to be made later (read by tests).
    static inline int64_t RemovalsPutOff = 0;
    // The leaf RemoveUsage holds goes back (never raises). Done before anything but a usage
    // change in place changes the tree, and before the page manager goes.
    void LetGoOfLeaf() noexcept {
        heldLeaf_.Forget();
        heldRoot_ = -1;
    }
    // Test-only: false makes every removal descend from the root and release its leaf, as
    // before a removal inside a transaction kept the leaf it changed held for the next one
    // (tests compare both ways).
    static inline bool HoldsChangedLeaf = true;
    // Removals that found their page's entry in the held leaf (read by tests).
    static inline int64_t RemovalsInHeldLeaf = 0;
    // A page that can take the amount, from the last leaf and the first; with `path`, also the
    // path of its entry, for AddUsageAt, and with `leaf` that entry's leaf, still held.
    bool FindPageWithRoom(int32_t sessionId, int32_t amount, int32_t& pageNo, TKVXKeyPath* path = nullptr,
                          TKVXBTreePagePtr* leaf = nullptr);
    // AddUsage for the page's entry at a path that FindPageWithRoom gave, without searching for
    // it again (searched for after all when the path no longer names the page's entry). A leaf
    // FindPageWithRoom left held is changed in place instead of being fetched again; it is let
    // go either way.
    void AddUsageAt(int32_t sessionId, int32_t amount, int32_t pageNo, const TKVXKeyPath& path,
                    TKVXBTreePagePtr* leaf = nullptr);

    // Runs the consistency check over the whole tree.
    void CheckIntegrity(int32_t sessionId);

protected:
    TKVXBTreePagePtr LoadRoot(int32_t sessionId);
    // The leaf of the entry the path's last level names; a path that names no entry of a leaf
    // raises "Index error: invalid position" with that code.
    TKVXBTreePagePtr LoadPathLeaf(int32_t sessionId, const TKVXKeyPath& path, int32_t code);
    // The last (else the first) leaf down the outermost children, still loaded, and the path to
    // its last (first) entry; nil when that leaf or a node on the way is empty.
    TKVXBTreePagePtr EdgeLeaf(int32_t sessionId, bool last, TKVXKeyPath& path);
    // FindPage's usual case, still holding the leaf: nil (with any path) where the general
    // search has to decide.
    TKVXBTreePagePtr DescendToPage(int32_t sessionId, int32_t pageNo, TKVXKeyPath& path);

private:
    // The usage removals of one session put off (see RemoveUsage): per page, the amount taken,
    // each page's total above zero, under the root they were noted under. Listed with the
    // session's put-off changes while any are noted, so that its commit makes them first and a
    // rollback drops them.
    class TPendingRemovals final : public TKVXDeferredPageChanges {
    public:
        explicit TPendingRemovals(TKVXBTreePageIndex& owner) : owner_(owner) {}
        ~TPendingRemovals() override { Forget(); }
        TPendingRemovals(const TPendingRemovals&) = delete;
        TPendingRemovals& operator=(const TPendingRemovals&) = delete;
        int32_t Count() const { return static_cast<int32_t>(pages_.size()); }
        // Notes the removal; false (nothing noted) when the list is full.
        bool Note(int32_t sessionId, int32_t amount, int32_t pageNo);
        // Note's usual case: the same session and tree, the page of the last removal noted.
        bool AddToLast(int32_t sessionId, int32_t amount, int32_t pageNo, int32_t root) {
            if (pages_.empty() || !PutsOffRemovals) return false;
            TPage& last = pages_.back();
            if (last.PageNo != pageNo || session_ != sessionId || root_ != root || amount <= 0 ||
                last.Amount + amount > UINT16_MAX)
                return false;
            last.Amount += amount;
            ++RemovalsPutOff;
            return true;
        }
        void MakeAll();
        void Settle() noexcept;
        void MakeDeferredChanges(int32_t sessionId) override {
            if (sessionId == session_) MakeAll();
        }
        void DropDeferredChanges(int32_t sessionId) noexcept override {
            if (sessionId == session_) Clear();
        }

    private:
        struct TPage {
            int32_t PageNo;
            int32_t Amount;
        };
        // A transaction's deletes take their records from a few pages: the list stays short.
        static constexpr size_t kMaxPages = 32;
        TKVXBTreePageIndex& owner_;
        std::vector<TPage> pages_;
        int32_t session_ = -1;
        int32_t root_ = -1;
        TKVXPageManager* listedWith_ = nullptr;
        void Clear() noexcept { pages_.clear(); }
        void Forget() noexcept {
            Clear();
            if (listedWith_) listedWith_->ForgetDeferredChanges(this);
            listedWith_ = nullptr;
        }
    };
    TPendingRemovals pending_{*this};
    // RemoveUsage but for its case in line.
    void RemoveOrPutOff(int32_t sessionId, int32_t amount, int32_t pageNo, bool holdLeaf, bool putOff);
    // One page's removals put off, made: in place where its entry's usage stays above zero,
    // else one by one as they would have been made at once (the same changes, the same errors).
    void MakeRemovals(int32_t sessionId, int32_t amount, int32_t pageNo);

    // The leaf the session's last removal changed, held under the root it was found under: a
    // leaf of this tree for as long as nothing but usage changes in place touched the tree
    // (every other change lets go of it first), so the entry of a page found in it is that
    // page's one entry (page numbers are unique keys).
    TKVXHeldChangedPage heldLeaf_;
    int32_t heldRoot_ = -1;
    // The entry in the held leaf that the last removal there changed: a run of deletes mostly
    // takes its records from one page, whose entry is tried first.
    int32_t heldEntry_ = -1;
    // The held leaf when it holds the entry of the page (`path` then names it); nil otherwise,
    // the leaf let go of.
    TKVXBTreePagePtr HeldLeafWith(int32_t sessionId, int32_t pageNo, TKVXKeyPath& path);
    // The leaf just changed by the session, held for its next removal (it is let go of when
    // that cannot be).
    void KeepLeaf(int32_t sessionId, TKVXBTreePagePtr& leaf) noexcept;
};

class TKVXBTreeRecordPageIndex : public TKVXBTreePageIndex {
public:
    using TKVXBTreePageIndex::TKVXBTreePageIndex;
    int32_t SlotsPerPage = 0;

    int64_t UsageLimit(int32_t amount) const override;

    bool FindPageWithFreeSlot(int32_t sessionId, int32_t& pageNo, TKVXKeyPath* path = nullptr,
                              TKVXBTreePagePtr* leaf = nullptr) {
        return FindPageWithRoom(sessionId, 1, pageNo, path, leaf);
    }
    void AddRecord(int32_t sessionId, int32_t pageNo) { AddUsage(sessionId, 1, pageNo); }
    void AddRecordAt(int32_t sessionId, int32_t pageNo, const TKVXKeyPath& path, TKVXBTreePagePtr* leaf = nullptr) {
        AddUsageAt(sessionId, 1, pageNo, path, leaf);
    }
    void RemoveRecord(int32_t sessionId, int32_t pageNo, bool holdLeaf = false, bool putOff = false) {
        RemoveUsage(sessionId, 1, pageNo, holdLeaf, putOff);
    }
    bool FirstPage(int32_t sessionId, int32_t& pageNo);
    bool LastPage(int32_t sessionId, int32_t& pageNo);
    bool NextPage(int32_t sessionId, int32_t pageNo, int32_t& nextPageNo);
    bool PriorPage(int32_t sessionId, int32_t pageNo, int32_t& priorPageNo);

    // Test-only: every step to a neighbouring page descends the index from its root, as before
    // a walk stepped along the page numbers of the leaf it last went through.
    static inline bool DescendsAtEveryStep = false;
    // Steps answered from the kept leaf (read by tests).
    static inline int64_t StepsFromKeptLeaf = 0;

private:
    // The page numbers of the leaf the last step arrived in, read in the session's unchanged
    // view (TKVXPageManager::UnchangedView) under that root: while the view and the root are
    // the same, no entry of the leaf has changed, so a walk's next step within it is read here.
    // The position is where the last step arrived.
    std::vector<int32_t> stepLeaf_;
    int64_t stepView_ = -1;
    int32_t stepRoot_ = -1;
    int32_t stepAt_ = -1;
    // Keeps the leaf of the path's last level, in which the step arrived at arrivedPageNo.
    void KeepStepLeaf(int32_t sessionId, const TKVXKeyPath& path, int32_t arrivedPageNo, int64_t view);
    // The step from pageNo answered from the kept leaf, where the leaf decides it alone: pageNo
    // is where the last step arrived, its first entry there, and the neighbour lies in the leaf.
    bool StepInKeptLeaf(int32_t sessionId, int32_t pageNo, bool forward, int32_t& neighbour, int64_t& view);
};

class TKVXBTreeBlobPageIndex : public TKVXBTreePageIndex {
public:
    using TKVXBTreePageIndex::TKVXBTreePageIndex;
    int64_t UsageLimit(int32_t amount) const override;
};

// The page and the 0-based rank within it of the record numbered n (0-based, physical order).
void RecordPageOfRecordNo(TKVXBTreeRecordPageIndex& index, int32_t sessionId, int32_t& pageNo, int32_t& rank,
                          int64_t n);
// The 0-based physical record number of the record of that rank on the page.
void RecordNoOfPage(TKVXBTreeRecordPageIndex& index, int32_t sessionId, int32_t pageNo, int64_t& number,
                    int32_t rank);
