#pragma once
// The state of one table search as it passes between the table data, the B-tree record indexes
// and the SQL engine's expressions:
// - TKVXScanSearchCondition: one condition of a search, either a key condition on one index (an
//   operator and key values for the leading columns of the index, in the layout of a table
//   record) or an expression that is evaluated record by record;
// - TKVXScanSearchConditionArray: the conditions of one search, with the operations that derive
//   key conditions from expressions, take the expression nodes that the chosen key conditions
//   cover out of their expressions for the duration of a scan, and put them back afterwards;
// - TKVXIndexPositionCache: where in an index a cursor's current record was found last, so that
//   moving on from the same record does not search the tree again while the table is unchanged.
#include "engine/storage/btree/KVXBTree.h"
#include "engine/storage/tables/KVXBaseEngineRecords.h"
#include "engine/storage/tables/KVXBaseExpression.h"

#include <cstdint>
#include <memory>
#include <vector>

class TKVXIndexDef;
class TKVXIndexDefs;

// Native codes of the failures this unit adds to the catalogue.
constexpr int32_t kKVXErrConditionPosition = 20332; // RemoveUsedNodes with a position outside the array

class TKVXScanSearchCondition {
public:
    explicit TKVXScanSearchCondition(bool keyBorrowed = false) : KeyBorrowed(keyBorrowed) {}
    ~TKVXScanSearchCondition();
    TKVXScanSearchCondition(const TKVXScanSearchCondition&) = delete;
    TKVXScanSearchCondition& operator=(const TKVXScanSearchCondition&) = delete;

    // The key buffer belongs to someone else (a cursor's search key) and is never freed here.
    bool KeyBorrowed;
    // Set for an expression condition (not owned).
    TKVXBaseExpression* Expression = nullptr;
    KVXSearchOperator Operator = ksoNone;
    // Key values in the layout of a table record, from the engine memory manager.
    uint8_t* KeyBuffer = nullptr;
    int32_t KeyBufferSize = 0;
    // Leading columns of the index the key holds.
    int32_t KeyFieldCount = 0;
    // ObjectId of the index of a key condition; -1 for an expression condition.
    int32_t IndexId = -1;
    // Derived by the SQL engine from a comparison or IS [NOT] NULL node of an expression.
    bool FromNode = false;
    // Parallel lists (not owned): for each node the key condition took over, its expression and
    // the node.
    std::vector<TKVXBaseExpression*> SourceExpressions;
    std::vector<TKVXExprNode*> SourceNodes;

    // Gives an owned key buffer back to the engine memory manager.
    void FreeKey();
    // Makes this condition an independent copy of the source: the key bytes are copied into a
    // buffer of its own (never borrowed), the source lists are copied entry by entry.
    void Assign(const TKVXScanSearchCondition& source);
    // Back to what TKVXScanSearchCondition(false) makes: the key freed, the lists emptied (their
    // room kept).
    void Reset();
    // A new owned, zero-filled key buffer of that size in place of the current one.
    uint8_t* NewKey(int32_t size);
};

class TKVXScanSearchConditionArray {
public:
    TKVXScanSearchConditionArray();
    // Gives the conditions and the list's room to the thread's store (see RecycleConditions).
    ~TKVXScanSearchConditionArray();
    TKVXScanSearchConditionArray(const TKVXScanSearchConditionArray&) = delete;
    TKVXScanSearchConditionArray& operator=(const TKVXScanSearchConditionArray&) = delete;

    std::vector<std::unique_ptr<TKVXScanSearchCondition>> Items;

    // Test-only: false makes every condition object and list of an array come from the heap and
    // go back to it (tests compare both ways).
    static inline bool RecycleConditions = true;

    // A new condition as a fresh TKVXScanSearchCondition(false) is, not yet in the array: from the
    // thread's store when it holds one. Add(std::unique_ptr) appends it.
    static std::unique_ptr<TKVXScanSearchCondition> NewCondition();
    // Appends a condition made by NewCondition; refused as Add(const&) refuses.
    TKVXScanSearchCondition* Add(std::unique_ptr<TKVXScanSearchCondition> condition);

    int32_t Count() const { return static_cast<int32_t>(Items.size()); }
    TKVXScanSearchCondition* operator[](int32_t position) const { return Items[static_cast<size_t>(position)].get(); }

    // "Invalid item number - ItemNo = %d, ItemCount = %d" (native 10413) outside the array.
    void Delete(int32_t position);
    // A new condition that evaluates the expression record by record.
    TKVXScanSearchCondition* AddExpression(TKVXBaseExpression* expression);
    // Appends a copy; the caller keeps its own. A condition with neither an expression nor an
    // index raises "Invalid scan condition - indexID = %d, count = %d" (native 10388).
    TKVXScanSearchCondition* Add(const TKVXScanSearchCondition& condition);
    // The same, taking over the condition's own key buffer and lists instead of copying them
    // (a borrowed key is copied); the condition is left without a key.
    TKVXScanSearchCondition* Add(TKVXScanSearchCondition&& condition);
    // Lets every expression condition contribute the key conditions of its comparisons, then
    // widens each key condition with the following index columns that the expressions fix.
    void CollectConditions(const TKVXIndexDefs& indexDefs, int32_t sessionId);
    // Adds columns to the key of the condition at the position while some expression fits the
    // next column of the index.
    void ExtendCondition(int32_t position, const TKVXIndexDef& index,
                         const std::vector<TKVXBaseExpression*>& expressions);
    void ExtendCondition(int32_t position, const TKVXIndexDef& index, TKVXBaseExpression* const* expressions,
                         size_t count);
    // Deletes the derived conditions that were not chosen, keeping first and second pointing at
    // the chosen ones. The last condition is never examined and stays.
    void DropUnchosen(int32_t& first, int32_t& second);
    // Takes the nodes the conditions at first and second cover out of their expressions (-1: no
    // condition), so the scan does not test them again.
    void RemoveUsedNodes(int32_t first, int32_t second);
    // Puts those nodes back; never fails for a position outside the array.
    void RestoreUsedNodes(int32_t first, int32_t second);
};

// Where an index found a record last.
class TKVXIndexPositionCache {
public:
    TKVXIndexPositionCache() = default;
    TKVXIndexPositionCache(const TKVXIndexPositionCache&) = delete;
    TKVXIndexPositionCache& operator=(const TKVXIndexPositionCache&) = delete;

    // The path from the root to the record's entry.
    TKVXKeyPath KeyPath;
    // ObjectId of the index the path belongs to; -1 while empty.
    int32_t IndexId = -1;
    KVXRecordId RecordId;
    // The record manager's ChangeCounter when the path was stored; any change of the table
    // makes the path unusable.
    int32_t StoredChangeCounter = -1;

    // Whether the path was stored for that record of that index while the change counter had
    // that value (the path itself is still to be checked against the tree).
    bool Vouches(int32_t indexId, const KVXRecordId& id, int32_t changeCounter) const {
        return IndexId != -1 && IndexId == indexId && RecordId == id && StoredChangeCounter == changeCounter;
    }
    void Clear() {
        KeyPath.Clear();
        IndexId = -1;
        RecordId = KVXRecordId{};
        StoredChangeCounter = -1;
        DropLeafCopy();
    }

    // The record IDs of one leaf's entries, copied while the page manager vouched for an
    // unchanged view (TKVXPageManager::UnchangedView): a scan steps through them without
    // fetching the leaf again while that view, the index and the change counter are the same.
    std::vector<uint8_t> LeafValues;
    int32_t LeafIndexId = -1;
    int32_t LeafPageNo = -1;
    int32_t LeafEntryCount = 0;
    int32_t LeafChangeCounter = -1;
    int64_t LeafView = -1;
    void DropLeafCopy() {
        LeafIndexId = -1;
        LeafPageNo = -1;
        LeafView = -1;
    }
};
