#pragma once
// The operators above the table and join operators: set operations of two queries (UNION with or
// without ALL, INTERSECT, EXCEPT), the projection a select list with computed columns and
// DISTINCT is applied to, grouping with aggregates and HAVING, and TOP. Each reads its children
// through their result tables and is materialised when the plan is prepared.
//
// Invariants:
// - Set operations compare rows column pair by pair: two nulls are equal, a null is smaller than
//   any value. Columns without an order (BLOB, BYTES, GUID, ...) stay in a UNION but are never
//   compared; INTERSECT and EXCEPT over them are refused rather than silently narrowed.
// - A grouping's output row is the group's last input row with the group's aggregates; without
//   a group list there is exactly one output row, also for an empty input.
// - Groups come out in the order of their keys, each group's rows aggregated in record order,
//   whether the grouping walks the child sorted by the keys (a temporary index over every row) or
//   hashes the rows in the order the child gives them: it hashes only when that order is record
//   order and otherwise falls back on the sorted walk. Keys are equal as the sorted walk finds
//   them equal (the engine's comparison, case respected, nulls one group), not by their bytes.
#include "engine/sql/expr/KVXExprNode.h"
#include "engine/sql/plan/KVXAO.h"

#include <deque>

// -1, 0 or 1: two values as sorting orders them (two nulls equal, a null before every value,
// texts in the collation, case respected).
int32_t KVXCompareOrdered(const TKVXVariant& l, const TKVXVariant& r);

enum KVXSetOperation : uint8_t { ksoUnion = 0, ksoIntersect = 1, ksoExcept = 2 };

class TKVXAOUnion : public TKVXAO {
public:
    // `columns`: CORRESPONDING BY names (nil: every column); `byName`: CORRESPONDING. The
    // children are prepared at once, with what their outer references read (a correlated
    // sub-select's outer operator and cursor).
    TKVXAOUnion(TKVXPlanContext* context, std::unique_ptr<TKVXAO> left, const TKVXFields* columns, bool distinct,
                bool byName, uint8_t setOperation, std::unique_ptr<TKVXAO> right, TKVXAO* outerOperator = nullptr,
                TKVXCursor* outerCursor = nullptr);

    void First() override;
    void Next() override;
    bool Eof() override { return atEnd_; }
    void Prepare(bool topLevel, TKVXAO* outerOperator = nullptr, TKVXCursor* outerCursor = nullptr) override;

    // Test switch: every operand's result is put in key order, also one of no row or one row
    // (which is in that order already), which tests compare against.
    static inline bool OrderEveryOperand = false;
    // Operands whose result was left unordered (tests).
    static inline int64_t UnorderedOperands = 0;
    // Test switch: an operand's result of more rows is put in key order through an index made
    // on its result table, as before its record ids were listed in that order and walked by the
    // merge, which tests compare against.
    static inline bool OrderOperandsByIndexes = false;
    // Operands whose record ids were listed in key order instead of indexed (tests).
    static inline int64_t ListedOperands = 0;
    // Test switch: an operand's rows are listed with every key's value read from every row, as
    // before they were sorted by the first key and read further only where it ties, which tests
    // compare against.
    static inline bool ListEveryKeyValue = false;
    // Operands listed by their first key, read further only where it ties, and the rows read
    // again for the other keys (tests).
    static inline int64_t ListedByFirstKey = 0;
    static inline int64_t TiedRowsReadAgain = 0;
    // Test switch: the keys of the two current rows are compared through copies of their
    // values, as before they were read from the rows' records where they lie, which tests
    // compare against.
    static inline bool CompareKeysThroughCopies = false;
    // Test switch: whether an operand of at most one row needs ordering is found by looking for
    // each key's name among all its columns, as before the key's own column was looked at first.
    static inline bool ScanOperandColumns = false;

private:
    // Whether the operand's result needs no ordering: materialised, of at most one row, every
    // key naming one of its fields.
    bool OrderNeedless(TKVXAO& child);
    // The operand's result rows listed in key order, as an index over the keys would walk them,
    // into its walk; false, with nothing changed, where the index must be made.
    bool ListOperand(TKVXAO& child);
    // ListOperand's list where the first key tells most rows apart: the rows sorted by it, and
    // only the rows that tie on it read for the other keys; false, with `ids` empty, where it
    // does not (the list of every key's value then decides).
    static bool ListByFirstKey(TKVXAO& child, TKVXPlanTable& table, const TKVXStringList& names,
                               std::vector<KVXRecordId>& ids);
    // An operand's rows: through its walk where they were listed, else its result.
    void OperandFirst(TKVXAO& child);
    void OperandNext(TKVXAO& child);
    bool OperandEof(TKVXAO& child);
    // Below 0, 0 or above 0: the left child's row against the right child's over the keys.
    int32_t CompareRows();
    // Each key's way to its bytes in the operands' rows (none where one has none).
    void FindKeyRoutes();
    void PointTo(bool left);
    void Find();

    // An operand's record ids in key order and the place reached (see ListOperand).
    struct TOperandWalk {
        bool Listed = false;
        std::vector<KVXRecordId> Ids;
        size_t At = 0;
    };
    TOperandWalk walks_[2];
    TOperandWalk& WalkOf(const TKVXAO& child) { return walks_[&child == left_.get() ? 0 : 1]; }
    std::vector<TKVXValueRoute> leftRoutes_, rightRoutes_;
    bool routesFound_ = false;
    TKVXVariant leftKey_, rightKey_;

    uint8_t operation_;
    bool unionDistinct_ = false;
    bool atEnd_ = true;
    bool fromLeft_ = true;
    bool skipRightEqual_ = false;
    // Every column pair, and the pairs that are compared.
    std::vector<int32_t> leftAll_, rightAll_, leftKeys_, rightKeys_;
};

class TKVXAOTableExpr : public TKVXAO {
public:
    TKVXAOTableExpr(TKVXPlanContext* context, std::unique_ptr<TKVXAO> child);
    void First() override { left_->ResultFirst(); }
    void Next() override { left_->ResultNext(); }
    bool Eof() override { return left_->ResultEof(); }
    int64_t RecordCount() override { return materialized_ ? TKVXAO::RecordCount() : left_->ResultRecordCount(); }
};

class TKVXAOGroupBy : public TKVXAO {
public:
    // `lastItem` and `items`: the statement's select list (GROUP BY may name an item's alias);
    // `groupList` nil or empty: one group of every row.
    TKVXAOGroupBy(TKVXPlanContext* context, std::unique_ptr<TKVXAO> child, int32_t lastItem,
                  const TKVXFields* items, const TKVXFields* groupList);
    ~TKVXAOGroupBy() override;

    void First() override;
    void Next() override;
    bool Eof() override { return atEnd_; }
    int64_t RecordCount() override { return materialized_ ? TKVXAO::RecordCount() : left_->ResultRecordCount(); }
    void SetSelectList(TKVXFields& items, int32_t lastItem, bool distinct) override;
    void Prepare(bool topLevel, TKVXAO* outerOperator = nullptr, TKVXCursor* outerCursor = nullptr) override;
    // While hashing reads the rows, a column an aggregate reads is read by its route (see
    // FindValueRoute) where it has one, as AoReadValue would read it.
    const TKVXVariant& AoGetValue(int32_t position) override;
    // A grouping's values are its own (its aggregates, its argument routes): read as it reads them.
    bool AoTextInPlace(int32_t, std::string_view&) override { return false; }

    // Every grouping walks the child's rows sorted by the group columns, as grouping did before
    // it hashed (tests compare the two).
    static inline bool KeepSortedGrouping = false;
    // What grouping by hashing may hold (bytes, estimated) before it gives way to the sorted walk.
    static inline size_t HashMemoryLimit = size_t{64} << 20;
    // Groupings that hashed to the end, and those that gave way to the sorted walk (tests).
    static inline int64_t HashedCount = 0;
    static inline int64_t GaveWayCount = 0;
    // Test switch: a hashing grouping's input (a join, a set operation, ...) is written whole
    // into its result table and read back, as before the grouping read it as it came, which
    // tests compare against.
    static inline bool WriteGroupInputWhole = false;
    // Groupings that read their input as it came (tests).
    static inline int64_t StreamedCount = 0;

    // Called by this grouping's input while it materialises, its result table made and still
    // empty: reads the input's rows once as they come into the groups and writes into that
    // table only each group's row as the grouping shows it (its group columns; no other column
    // of it is read afterwards). False, nothing written and the input to be read again from its
    // first row, where its rows must be written whole (what the grouping then reads may differ
    // from the input's own values, the groups outgrow their memory, a row raises).
    bool StreamChildRows(TKVXAO& child);

private:
    void StartGroup();
    void Accumulate();
    bool SameGroup(const std::vector<TKVXVariant>& key);

    // ---- grouping by hashing -------------------------------------------------------------------
    // Whether this grouping may hash: decided before the child is prepared, since hashing spares
    // the child its sort.
    bool CanHash();
    // Reads every row of the child into groups; false (the work dropped) when the rows do not
    // come in record order, the groups outgrow HashMemoryLimit or a row raises.
    bool BuildHashGroups();
    // The hashing itself: over the rows of `table` (the child's result table, whose record ids
    // must ascend), or, `table` nil, over the child's rows as they come (its filter applied),
    // each group then keeping its last row's key, which is what it shows.
    bool HashRows(TKVXPlanTable* table);
    // Whether the grouping reads of `child`'s rows only what writing them whole would have
    // written (each column read a stored field of the very type and size of the column's
    // field in `child`'s result table), and, outside the aggregates, only the group columns
    // (every visible column, HAVING, every computed column): what StreamChildRows keeps of a
    // group's row is all its output then reads.
    bool ReadsAsWritten(TKVXAO& child);
    bool ReadsAsWritten(TKVXAO& child, const TKVXExprNode* node, bool aggregated);
    bool ColumnAsWritten(TKVXAO& child, int32_t column);
    bool IsGroupColumn(int32_t column) const;
    // Gives the child the order the sorted walk needs, as preparing it would have.
    void GiveWayToSorting();
    // The child on the last row of the k-th group in key order, the aggregates on its states.
    void ShowHashGroup(size_t k);
    // The aggregates on group g's states; kOwnStates: on their own.
    void UseStates(size_t g);
    void DropHashGroups();

    static constexpr size_t kOwnStates = static_cast<size_t>(-1);
    struct THashGroup {
        std::vector<TKVXVariant> Key;
        // The group's row with the highest record id (the sorted walk's last row of the group).
        KVXRecordId Last;
        // Read as they come: the key bytes of the group's last row so far (Key holds that
        // row's key, which may differ in its bytes from the first row's, as 0 and -0 do).
        const std::string* LastBytes = nullptr;
    };

    bool noGroupList_ = false;
    bool firstStep_ = true;
    bool atEnd_ = true;
    bool nextIsEnd_ = false;
    KVXRecordId nextId_;
    std::vector<int32_t> groupColumns_;
    // The child's order for the sorted walk (";"-separated column names).
    std::string groupOrder_;
    bool hashing_ = false;
    // Hashing is reading the rows: the routes of the columns the aggregates read, by column
    // (no table: none).
    bool readingRows_ = false;
    std::vector<TKVXValueRoute> argumentRoutes_;
    // The groups were made from the child's rows as they came (StreamChildRows): they stay
    // until the grouping goes, for there is no input left to make them again.
    bool streamed_ = false;
    // The aggregates of the computed columns and of HAVING, each once; the expressions holding
    // them are kept alive so that the aggregates can be pointed back at their own states.
    std::vector<TKVXExprNodeAggregated*> aggregates_;
    std::vector<std::shared_ptr<TKVXExpression>> heldExpressions_;
    std::vector<THashGroup> groups_;
    // aggregates_.size() states per group, in group order (a deque: states never move).
    std::deque<TKVXAggregateState> states_;
    // Groups in key order.
    std::vector<uint32_t> order_;
    size_t position_ = 0;
};

class TKVXAOSQLTopRowCount : public TKVXAO {
public:
    TKVXAOSQLTopRowCount(TKVXPlanContext* context, std::unique_ptr<TKVXAO> child);
    void First() override { left_->ResultFirst(); }
    void Next() override { left_->ResultNext(); }
    bool Eof() override { return left_->ResultEof(); }
    int64_t RecordCount() override { return materialized_ ? TKVXAO::RecordCount() : left_->ResultRecordCount(); }
};
