#pragma once
// One SQL expression: the tree of nodes it owns and what callers do with it as a whole: bind it
// (to a cursor, to a record buffer handed in per record, or to plan operators), evaluate it as a
// value or as a condition, run its aggregates, ask its type and size, and hand its comparisons to
// the storage engine's index searches. The storage engine holds it through TKVXBaseExpression, so
// dataset filters, searches by expression and plan conditions all run inside the table data.
//
// Invariants:
// - Root is owned; nodes taken out for an index scan (RemoveUsedConditions) are owned by nobody
//   until AddCondition gives them back, which the storage engine does after every scan.
// - A null condition is false; only an expression without a tree raises when read as one.
#include "engine/sql/expr/KVXExprNode.h"
#include "engine/storage/tables/KVXBaseExpression.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TKVXLexer;
class TKVXQuery;

// Native codes this unit adds to the catalogue.
// A sub-select where the expression cannot run one (a dataset filter, a Locate condition).
constexpr int32_t kKVXErrSubqueryNotAllowed = 30494;
// LASTAUTOINC where no table can be opened for it.
constexpr int32_t kKVXErrNoTableForLastAutoinc = 30495;

// Makes the node of a sub-select that starts at the lexer's current token (SELECT) and leaves
// the lexer on the first token after it (the sub-select's own closing parentheses not taken).
using TKVXSubqueryFactory = std::function<TKVXExprNodePtr(TKVXLexer& lexer, TKVXQuery* query)>;
// Opens a table read-only for LASTAUTOINC: database name, table name, in memory.
using TKVXTableOpener =
    std::function<std::unique_ptr<TKVXCursor>(const std::string& database, const std::string& table, bool inMemory)>;

class TKVXExpression : public TKVXBaseExpression {
public:
    TKVXExpression() = default;
    // An expression over a ready tree (conditions moved to a plan operator).
    explicit TKVXExpression(TKVXExprNodePtr root) : Root(std::move(root)) {}
    ~TKVXExpression() override;

    TKVXCursor* Cursor = nullptr;
    TKVXExprNodePtr Root;
    bool CaseInsensitive = false;
    bool PartialCompare = false;
    bool RawNullCompare = true;
    bool InMemory = false;
    std::string DatabaseName;
    // The statement being parsed (sub-selects), when there is one; not owned.
    TKVXQuery* Query = nullptr;
    TKVXLexer* Lexer = nullptr;
    // Set by the statement layer; without them a sub-select or LASTAUTOINC is refused.
    TKVXSubqueryFactory SubqueryFactory;
    TKVXTableOpener TableOpener;

    // ---- parsing ---------------------------------------------------------------------------
    // A search condition from the lexer's current token; the lexer is left on the first token
    // after it (tokens after the condition are the caller's). "Unexpected end of SQL command
    // found at line %d, column %d" (30118) at the end of the command. A top AND is flattened.
    void ExpressionParse(TKVXQuery* query, TKVXLexer& lexer);
    // A value (select item, ORDER BY or GROUP BY item, INSERT value, UPDATE assignment); Root
    // stays nil when none parses. 30136 at the end of the command.
    void ExpressionParseAt(TKVXQuery* query, TKVXLexer& lexer);
    // A dataset filter over the cursor's fields: "Blank SQL command" (30119) for a text
    // without tokens; a field the cursor lacks fails here.
    void ParseFilter(TKVXCursor* cursor, const std::string& text, bool caseInsensitive, bool partialCompare);

    // Frees the tree.
    void Clear();
    // Makes `root` the tree, binding it to Cursor (and preparing it) when one is set.
    void SetRoot(TKVXExprNodePtr root);

    // The root's value; a null value becomes false unless `keepNull`. Nil without a tree.
    const TKVXVariant* ExpressionEvaluate(bool keepNull);
    bool ExpressionHasAggregates();
    void AggregateStart();
    void AggregateAccumulate();
    void BindToOperators(TKVXAO* first, TKVXAO* second, TKVXCursor* outer);
    KVXFieldType GetDataType();
    int32_t GetDataSize();
    int32_t GetDataPrecision();
    bool ExpressionIsField() const;
    // "Node is not field" (30198) for any other root.
    void ExpressionFieldName(std::string& tableName, std::string& fieldName) const;
    void ExpressionCopyFields(const std::vector<KVXSelectAlias>& items);
    // The first field reference of the tree that neither operator nor the cursor has, as the
    // text names it ("T.A" or "A"); empty when every one is found. For messages.
    std::string UnresolvedField(TKVXAO* first, TKVXAO* second, TKVXCursor* cursor);

    // Locate and Lookup: field = key for each of the names (split at ";"), joined by AND, bound
    // to the cursor, nulls ordered (a null key finds null fields). "Count of FieldNames (%d) not
    // equal counts of KeyValues (%d)" (30112) when the counts differ.
    void BuildLocateCondition(TKVXCursor* cursor, const std::string& fieldNames,
                              const std::vector<TKVXVariant>& keyValues, bool caseInsensitive, bool partialKey);
    // The same with the framework's variant: an array gives one key per element, any other
    // variant one key.
    void BuildLocateCondition(TKVXCursor* cursor, const std::string& fieldNames, const fw::Variant& keyValues,
                              bool caseInsensitive, bool partialKey);
    // field <op> value (op 1 to 6), nulls ordered.
    void BuildComparison(TKVXCursor* cursor, const std::string& fieldName, const TKVXVariant& value,
                         KVXExprOperator op);

    // ---- TKVXBaseExpression ----------------------------------------------------------------
    void SetRecordBuffer(uint8_t* recordBuffer, bool outer) override;
    // The value as a condition: null is false. "Value is Null" (30110) without a tree.
    bool EvaluateBoolean() override;
    // An AND's answer for a stored record (TKVXExprNodeBoolean::StoredConjunctionFalse).
    bool FalseOnStored(const uint8_t* stored, const TKVXFieldDefs& fields) override;
    bool IsEmpty() override;
    void BindCursor(TKVXCursor* cursor, TKVXAO* planOperator, TKVXCursor* otherCursor) override;
    void CollectScanConditions(const TKVXIndexDefs& indexDefs, TKVXScanSearchConditionArray& conditions,
                               int32_t sessionId) override;
    bool ExtendScanCondition(TKVXScanSearchCondition& condition, const TKVXIndexDef& index) override;
    void RemoveUsedConditions(TKVXScanSearchConditionArray& conditions, int32_t first, int32_t second) override;
    void AddCondition(TKVXExprNode* node) override;
    bool LoneEqualityKey(const TKVXIndexDef& index, int32_t sessionId, std::vector<uint8_t>& keyRoom,
                         TKVXScanSearchCondition& condition) override;

private:
    void CollectFrom(TKVXExprNode* node, const TKVXIndexDefs& indexDefs, TKVXScanSearchConditionArray& conditions,
                     int32_t sessionId);
    bool ExtendFrom(TKVXExprNode* node, TKVXScanSearchCondition& condition, const TKVXIndexDef& index);
    bool IsTakenOut(TKVXExprNode* node) const {
        for (TKVXExprNode* n : takenOut_)
            if (n == node) return true;
        return false;
    }

    // Conjuncts of the root taken out for a scan and not given back yet.
    std::vector<TKVXExprNode*> takenOut_;

    // The nodes SetRecordBuffer hands a record to, found once for the tree's shape (the root it
    // was seen with, TKVXExprShape::Edits then): the field references it sets itself, and the
    // nodes of other kinds that take the record their own way. A walk sets them in a loop
    // instead of descending the tree at every record.
    struct TBufferReader {
        TKVXExprNode* Node;
        bool Field;
    };
    std::vector<TBufferReader> readers_;
    const TKVXExprNode* readersRoot_ = nullptr;
    uint64_t readersEdits_ = 0;
    bool readersFound_ = false;
    // What the readers were last handed, and TKVXExprBuffers::Moves() right after (Moves 0: none
    // noted yet, as the count has moved past 0 by the time anything is handed).
    struct THanded {
        uint8_t* Buffer = nullptr;
        bool Outer = false;
        uint64_t Moves = 0;
    };
    THanded handed_;
    void FindBufferReaders(TKVXExprNode* node);
    // Hands the record to the nodes found for the shape (finding them first when not yet).
    void SetBufferReaders(uint8_t* recordBuffer, bool outer);

public:
    // Test switch: SetRecordBuffer descends the tree at every record, as before it set the
    // nodes found for the tree's shape, which tests compare against.
    static inline bool RecordBufferThroughTree = false;
    // Test switch: false hands the record to the readers again also where they were handed the
    // same one last and no node's record was written since, as before.
    static inline bool KeepsHandedBuffer = true;
    // Test switch: LoneEqualityKey tells the root's kind by comparing type identities the whole
    // way at every call, as before it first asked whether the root's type record is the
    // comparison's own.
    static inline bool LoneKindThroughNames = false;
};

// A copy of a parsed tree that has not been bound (see KVXExprClone.cpp for what is copied); null
// when the tree holds a node that is not copied.
TKVXExprNodePtr KVXCloneExprTree(const TKVXExprNode& node);
// A copy of a parsed expression: its tree and its parse settings, not its set-up (sub-select and
// LASTAUTOINC makers) nor any binding. Null when the tree cannot be copied.
std::unique_ptr<TKVXExpression> KVXCloneExpression(const TKVXExpression& expression);

// Pieces of a ";"-separated name list, trimmed and upper-cased; a trailing ";" adds nothing.
void SplitFieldNames(std::vector<std::string>& list, const std::string& text);
