#pragma once
// Expression trees: the node base and the node classes of SQL expressions (constants, field
// references, comparisons, boolean operators and predicates, arithmetic and mathematical
// functions, string functions, aggregates, date functions, CAST, CASE, system values and BLOB
// literals).
//
// Invariants:
// - A node owns its children (in the order its class defines) and its result buffer `Value`;
//   GetValue recomputes the result into `Value` and returns it by reference, valid until the
//   node is evaluated again. A caller that keeps a result across evaluations copies it.
// - A field reference reads its value from a record buffer by reference (no copy), or from the
//   current row of a plan operator. It is unbound (FieldNo -1) until a binding finds the field.
// - Comparisons never yield null; NOT, AND, OR, IN, BETWEEN and LIKE follow three-valued logic;
//   a null condition counts as false only where an expression is read as a boolean.
// - Integer arithmetic never wraps: a result outside its type is an engine error, as are
//   division by zero and a mathematical function outside its domain.
// - Constants are not folded: every evaluation evaluates the whole tree.
#include "engine/storage/btree/KVXBTree.h"
#include "engine/storage/values/KVXDataTypes.h"
#include "engine/storage/values/KVXVariant.h"
#include "platform/fw/MoveCount.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class TKVXFieldDefs;

class TKVXAO;
class TKVXCursor;
class TKVXExpression;
class TKVXIndexDef;
class TKVXIndexDefs;
class TKVXScanSearchCondition;
class TKVXScanSearchConditionArray;

// What a node computes.
using KVXExprOperator = uint8_t;
enum : KVXExprOperator {
    keoNone = 0,
    keoEqual = 1,
    keoNotEqual = 2,
    keoGreater = 3,
    keoLess = 4,
    keoGreaterOrEqual = 5,
    keoLessOrEqual = 6,
    keoNot = 7,
    keoAnd = 8,
    keoOr = 9,
    keoIn = 10,
    keoNotIn = 11,
    keoExists = 12,
    keoBetween = 13,
    keoNotBetween = 14,
    keoLike = 15,
    keoNotLike = 16,
    keoIsNull = 17,
    keoIsNotNull = 18,
    keoAdd = 21,
    keoNeg = 22,
    keoMul = 23,
    keoDiv = 24,
    keoConcat = 25,
    keoUpper = 26,
    keoLower = 27,
    keoTrim = 28,
    keoLTrim = 29,
    keoRTrim = 30,
    keoLength = 31,
    keoPos = 32,
    keoSubstring = 33,
    keoSum = 34,
    keoAvg = 35,
    keoMin = 36,
    keoMax = 37,
    keoCount = 38,
    keoCountAll = 39,
    keoNow = 40,
    keoCurrentDate = 41,
    keoCurrentTime = 42,
    keoToDate = 43,
    keoToString = 44,
    keoCast = 45,
    keoLastAutoinc = 46,
    keoMimeToBin = 47,
    keoRowNum = 48,
    keoAbs = 49,
    keoAcos = 50,
    keoAsin = 51,
    keoAtan = 52,
    keoCeil = 53,
    keoCos = 54,
    keoExp = 55,
    keoFloor = 56,
    keoLog = 57,
    keoPower = 58,
    keoRand = 59,
    keoRound = 60,
    keoSign = 61,
    keoSin = 62,
    keoSqr = 63,
    keoSqrt = 64,
};

// The text that messages show for an operator ("unknown" for codes without one).
const char* ExprOperatorName(KVXExprOperator op);
// Whether a comparison outcome (kcrEqual, kcrLess, kcrGreater) satisfies a comparison operator
// (=, <>, >, <, >=, <=); any other operator raises "Unknown operator" (30117).
bool ExprComparisonHolds(KVXExprOperator op, int32_t outcome);

// One select-list item as a WHERE, HAVING or ON condition may name it by its alias.
struct KVXSelectAlias {
    std::string Alias;
    std::string TableName;
    std::string FieldName;
    bool IsField = false; // a plain field rather than an expression
};

// A date and time pattern as TODATE and TOSTRING use it (the SQL text layer's date patterns
// implement it).
class TKVXDatePattern {
public:
    virtual ~TKVXDatePattern() = default;
    // The text read by the pattern as a date-time number; raises on text that does not fit.
    virtual double Parse(const std::string& text) = 0;
    virtual std::string Format(double dateTime) = 0;
    // DATE, TIME or DATETIME: what the pattern's parts describe.
    virtual KVXFieldType Kind() = 0;
    virtual int32_t MaxLength() = 0;
};

class TKVXExprNode;

// The shape of expression trees (which nodes exist, and which children each has in which order)
// changes only where this count moves: every node made or freed, and every change of a child
// list, moves it. A check of a tree's shape made at one count therefore holds for as long as the
// count stays (a reused statement proves its trees with one comparison).
class TKVXExprShape {
public:
    static uint64_t Edits() { return edits_.load(std::memory_order_relaxed); }
    static void NoteEdit() { edits_.fetch_add(1, std::memory_order_relaxed); }

private:
    static inline std::atomic<uint64_t> edits_{0};
};

// Moves at every write of the record a field node reads (a buffer handed to it, its binding
// dropped) and of which record a field reads (its outer mark): an expression that handed its
// nodes a buffer knows, while the count stays, that they all still hold it.
class TKVXExprBuffers {
public:
    static uint64_t Moves() { return moves_.Now(); }
    static void NoteMove() { moves_.Move(); }

private:
    static inline fw::TMoveCount moves_;
};

// A node's children: read freely; changed only through Edit, which counts as a change of shape.
class TKVXExprChildren {
public:
    using List = std::vector<std::unique_ptr<TKVXExprNode>>;
    TKVXExprChildren() = default;
    TKVXExprChildren(const TKVXExprChildren&) = delete;
    TKVXExprChildren& operator=(const TKVXExprChildren&) = delete;

    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const std::unique_ptr<TKVXExprNode>& operator[](size_t i) const { return items_[i]; }
    const std::unique_ptr<TKVXExprNode>& back() const { return items_.back(); }
    List::const_iterator begin() const { return items_.begin(); }
    List::const_iterator end() const { return items_.end(); }
    List::const_reverse_iterator rbegin() const { return items_.rbegin(); }
    List::const_reverse_iterator rend() const { return items_.rend(); }
    // The list to change (the change is counted as made now).
    List& Edit() {
        TKVXExprShape::NoteEdit();
        return items_;
    }

private:
    List items_;
};

class TKVXExprNode {
public:
    explicit TKVXExprNode(KVXExprOperator op = keoNone) : Operator(op) { TKVXExprShape::NoteEdit(); }
    virtual ~TKVXExprNode() { TKVXExprShape::NoteEdit(); }
    TKVXExprNode(const TKVXExprNode&) = delete;
    TKVXExprNode& operator=(const TKVXExprNode&) = delete;

    TKVXExprChildren Children;
    KVXExprOperator Operator;
    TKVXVariant Value;
    bool IgnoreCase = false;
    bool PartialCompare = false;
    // The node or a node below it reads a record buffer (a field reference, a sub-select reading
    // the outer row): SetRecordBuffer passes over subtrees without one. Set by those nodes' own
    // constructors and carried up by AddChild (a child moved in by other means comes from the
    // same tree, whose nodes above it carry it already; a node taken out leaves it set).
    bool ReadsRecordBuffer = false;
    // The node is a TKVXExprNodeComparison (set by its constructor): an AND's pass tells one
    // without a call.
    bool IsComparisonNode = false;
    // An AND node (a TKVXExprNodeBoolean), known without a cast.
    bool IsConjunctionNode = false;

    int32_t ChildCount() const { return static_cast<int32_t>(Children.size()); }
    TKVXExprNode* Child(int32_t i) const { return Children[static_cast<size_t>(i)].get(); }
    TKVXExprNode* AddChild(std::unique_ptr<TKVXExprNode> child);

    // Called after every binding; the base prepares every child.
    virtual void PrepareAfterBind();
    virtual const TKVXVariant& GetValue() = 0;
    // The node's value as a condition: 1 true, 0 false, -1 null (what GetValue gives, read as a
    // boolean). A node may answer without making its value; the base reads GetValue.
    virtual int8_t Truth();
    virtual bool HasAggregates();
    virtual void AggregateStart();
    virtual void AggregateAccumulate();
    virtual void BindToOperators(TKVXAO* first, TKVXAO* second, TKVXCursor* outer);
    virtual void BindToCursor(TKVXCursor* cursor, TKVXAO* planOperator, TKVXCursor* second);
    virtual void SetRecordBuffer(uint8_t* buffer, bool outer);
    // The common field type of the children; "Cannot determine expression type" (30283) when
    // there is none.
    virtual KVXFieldType GetDataType();
    // 0, except for a string-typed ADD, CONCAT or CAST: the sum of the children's sizes.
    virtual int32_t GetDataSize();
    virtual int32_t GetDataPrecision() { return 0; }
    virtual bool CanEvaluateWith(TKVXAO* first, TKVXAO* second, TKVXCursor* cursor);
    // Index use (search conditions): only comparisons, null tests, BETWEEN and prefix
    // conditions answer.
    virtual bool MatchesIndexColumn(int32_t position, KVXSearchOperator op, int32_t sessionId,
                                    const TKVXIndexDef& index);
    virtual void CreateScanCondition(TKVXScanSearchConditionArray& conditions, const TKVXIndexDef& index,
                                     TKVXExpression* owner);
    // The scan condition on `index`'s first column, when the node matches it: CreateScanCondition
    // after MatchesIndexColumn(0, ksoNone, ...), as one step (a comparison works out its key once).
    virtual void CollectScanCondition(TKVXScanSearchConditionArray& conditions, const TKVXIndexDef& index,
                                      int32_t sessionId, TKVXExpression* owner);
    virtual void AppendKeyColumn(TKVXScanSearchCondition& condition, const TKVXIndexDef& index,
                                 TKVXExpression* owner);
    // CollectScanCondition for every index of the list, in the list's order. A node that can
    // only serve indexes whose first column is one field of its own passes over the others
    // without asking them.
    virtual void CollectScanConditions(const TKVXIndexDefs& indexDefs, TKVXScanSearchConditionArray& conditions,
                                       int32_t sessionId, TKVXExpression* owner);
    // Test switch: every index is asked, as before nodes passed over the indexes whose first
    // column is not their field, which tests compare against.
    static inline bool AskEveryIndex = false;
    virtual bool IsEquiJoin(TKVXAO* first, TKVXAO* second) { return false; }
    virtual void RebindToSelectList(const std::vector<KVXSelectAlias>& items);

    // Whether prefix conditions (substring(x from 1 ...) = v, x LIKE 'p%') offer index ranges;
    // a test switch that keeps the plain scan reachable as the oracle of the ranges.
    static inline bool PrefixRanges = true;
    // Whether `field BETWEEN low AND high` offers an index range; a test switch that keeps the
    // plain scan reachable as the range's oracle.
    static inline bool BetweenRanges = true;

    // Node class tests the parser and the planner need.
    virtual bool IsConstant() const { return false; }
    virtual bool IsField() const { return false; }
    virtual bool IsCast() const { return false; }
    // A sub-select (TKVXExprNodeSubqueryBase): asked where a tree is checked for one, per row too.
    virtual bool IsSubquery() const { return false; }
};

using TKVXExprNodePtr = std::unique_ptr<TKVXExprNode>;

// A literal or a parameter's value.
class TKVXExprNodeConst : public TKVXExprNode {
public:
    TKVXExprNodeConst() = default;
    explicit TKVXExprNodeConst(const TKVXVariant& value) { Value.Assign(value, true); }
    const TKVXVariant& GetValue() override { return Value; }
    KVXFieldType GetDataType() override;
    int32_t GetDataSize() override;
    bool CanEvaluateWith(TKVXAO*, TKVXAO*, TKVXCursor*) override { return true; }
    bool IsConstant() const override { return true; }
};

// A parameter's value: a constant to everything that reads the tree, that can read its value
// again from the parameter token it was made from (whose value the lexer rebinds when the same
// parsed statement runs with new values). Only the kind of value (null or not, its type) decides
// how a parameter parses, so a tree reread with values of the same kinds is the tree a fresh
// parse would give.
class TKVXExprNodeParam : public TKVXExprNodeConst {
public:
    explicit TKVXExprNodeParam(std::shared_ptr<const TKVXVariant> source)
        : TKVXExprNodeConst(*source), Source(std::move(source)) {}
    void Reread() { Value.Assign(*Source, true); }
    // Takes `value` as a binding of the token to it would give it.
    void Reread(const TKVXVariant& value) { Value.Assign(value, true); }

    std::shared_ptr<const TKVXVariant> Source;
};

// A reference to a field of a cursor's record, of a record buffer, or to a plan operator's column.
class TKVXExprNodeField : public TKVXExprNode {
public:
    // With a cursor the reference is bound to it at once.
    TKVXExprNodeField(std::string tableName, std::string fieldName, TKVXCursor* cursor = nullptr);

    TKVXCursor* Cursor = nullptr;
    TKVXAO* Source = nullptr;
    uint8_t* RecordBuffer = nullptr;
    std::string TableName;
    std::string FieldName;
    int32_t FieldNo = -1;
    // The table field whose null bit and bytes the record holds (cursor bindings only).
    int32_t TableFieldNo = -1;
    int32_t FieldOffset = 0;
    int32_t MemDataSize = 0;
    KVXFieldType FieldType = kftNone;
    KVXBaseType BaseType = btNone;
    int32_t DataSize = 0;
    int32_t ColumnPrecision = 0;
    bool IsOuterReference = false;

    const TKVXVariant& GetValue() override;
    void BindToOperators(TKVXAO* first, TKVXAO* second, TKVXCursor* outer) override;
    void BindToCursor(TKVXCursor* cursor, TKVXAO* planOperator, TKVXCursor* second) override;
    void SetRecordBuffer(uint8_t* buffer, bool outer) override;
    KVXFieldType GetDataType() override;
    int32_t GetDataSize() override { return DataSize; }
    int32_t GetDataPrecision() override { return ColumnPrecision; }
    bool CanEvaluateWith(TKVXAO* first, TKVXAO* second, TKVXCursor* cursor) override;
    void RebindToSelectList(const std::vector<KVXSelectAlias>& items) override;
    bool IsField() const override { return true; }

private:
    // Finds the field among the cursor's fields (by result name, then by table field name).
    // `unshown`: a table field the cursor does not show also counts (an outer reference reads
    // the outer row's record, whatever the outer result shows of it).
    bool FindInCursor(TKVXCursor* cursor, bool unshown = false);
    bool FindInOperator(TKVXAO* planOperator);
    const TKVXVariant& ReadMemo();
};

// = <> > < >= <= (codes 1 to 6); children: left, right.
class TKVXExprNodeComparison : public TKVXExprNode {
public:
    TKVXExprNodeComparison(KVXExprOperator op, TKVXExprNodePtr left, TKVXExprNodePtr right, bool rawNullCompare = true,
                           bool ignoreCase = false, bool partialCompare = false);

    // Keep null as a distinct outcome: a null operand makes =, <, >, <=, >= false and <> true.
    bool RawNullCompare = true;
    // Test switch: two ANSI texts are compared through the value's Compare, as before they were
    // compared in the collation directly, which tests compare against.
    static inline bool TextsThroughValueCompare = false;
    // Test switch: every operand is evaluated into its node's value before the comparison, as
    // before ANSI texts read from the record (a field, a SUBSTRING of one with constant bounds)
    // and ANSI constants were compared as views of their bytes, which tests compare against.
    static inline bool OperandsThroughValues = false;
    // Test switch: ANSI operands read in place are found through their node kinds on every row
    // (the bounds of a SUBSTRING read from its constants, the field and constant views made
    // anew), as before the comparison kept what its operands' shapes fix, which tests compare
    // against.
    static inline bool TextViewsFoundPerRow = false;
    // Test switch: a value of the indexed field's own whole-number type goes through the
    // conversion and the exactness check of any other value before it becomes a search key,
    // which tests compare against.
    static inline bool KeysThroughConversion = false;
    // Test switch: a lone equality's key of the field's own whole-number type is written through
    // a copy of the value and the cursor's field setter, as before it was copied into the key
    // record directly, which tests compare against.
    static inline bool LoneKeysThroughCursor = false;
    // Lone equality keys written into a key record kept from an earlier run (tests).
    static inline int64_t KeptLoneKeys = 0;
    // 0 none, 1 ALL, 2 ANY (comparisons with a sub-select).
    uint8_t Quantifier = 0;

    // Test switch: an equality of two ANSI texts read in place is decided by the collation's
    // full comparison, as before plain texts were compared by their bytes, which tests compare
    // against.
    static inline bool EqualTextsThroughCompare = false;
    // Test switch: ConjunctReadsInPlace and InPlaceConjunctTruth ask the shape's parts (the
    // operator, quantifier, prefix match and operand kinds) at every row, as before the answer
    // was worked out with the shape, which tests compare against.
    static inline bool InPlaceFormAskedPerRow = false;
    // Test switch: two numbers (a whole-number or floating-point field against a constant or
    // another such field) are compared through their nodes' values, as before they were read
    // from the record and the constant and compared natively, which tests compare against.
    static inline bool NumbersThroughValues = false;

    void PrepareAfterBind() override;
    const TKVXVariant& GetValue() override;
    // Two ANSI texts read in place answer without making the value.
    int8_t Truth() override;
    bool MatchesIndexColumn(int32_t position, KVXSearchOperator op, int32_t sessionId,
                            const TKVXIndexDef& index) override;
    void CreateScanCondition(TKVXScanSearchConditionArray& conditions, const TKVXIndexDef& index,
                             TKVXExpression* owner) override;
    void CollectScanCondition(TKVXScanSearchConditionArray& conditions, const TKVXIndexDef& index, int32_t sessionId,
                              TKVXExpression* owner) override;
    void AppendKeyColumn(TKVXScanSearchCondition& condition, const TKVXIndexDef& index,
                         TKVXExpression* owner) override;
    void CollectScanConditions(const TKVXIndexDefs& indexDefs, TKVXScanSearchConditionArray& conditions,
                               int32_t sessionId, TKVXExpression* owner) override;
    // An equality of a field of one operator with a field of the other (the plan's join keys).
    // "Ambiguous field reference to '%s'" (10404 left operand, 10405 right) for a field found
    // more than once among both operators' columns.
    bool IsEquiJoin(TKVXAO* first, TKVXAO* second) override;

    // The operand an index can serve (a field of the bound cursor) and the value operand; nil
    // when the comparison has no such pair.
    TKVXExprNodeField* IndexedOperand() const;
    TKVXExprNode* ValueOperand() const;
    // The key condition an equality of the indexed operand makes for the index whose first
    // column it matches (CollectScanCondition's), its key made in `keyRoom`, which the condition
    // borrows; false when the comparison makes none for that index.
    bool EqualityKey(const TKVXIndexDef& index, int32_t sessionId, std::vector<uint8_t>& keyRoom,
                     TKVXScanSearchCondition& condition);
    // The truth as an AND's own pass reads it: an equality or inequality of two ANSI texts read
    // in place answers without the calls Truth makes; anything else answers through Truth. The
    // AND checks the comparison test switches once for its pass (ConjunctsInOnePass).
    int8_t ConjunctTruth();
    // Whether ConjunctTruth answers the current record in place with nothing on the way that
    // could raise: an equality or inequality with a text constant, a record-bound ANSI field or
    // a literal piece of one on each side, neither null. Says nothing of the outcome.
    bool ConjunctReadsInPlace();
    // ConjunctTruth's answer (1 or 0) where it reads both operands in place as ConjunctReadsInPlace
    // tells; -2 where it would not, with nothing evaluated.
    int8_t InPlaceConjunctTruth();
    // InPlaceConjunctTruth asked of a record as stored (in the stored layout of the table whose
    // definitions `fields` are) instead of the record the operands are bound to: what it would
    // answer with that record decoded into their buffer; -2 where it cannot tell (an operand of
    // another kind or a null one, a field the definitions do not place where it is bound).
    int8_t StoredConjunctTruth(const uint8_t* stored, const TKVXFieldDefs& fields);
    // ConjunctReadsInPlace asked of a record as stored, in the same way.
    bool ConjunctReadsStored(const uint8_t* stored, const TKVXFieldDefs& fields);
    // Whether none of the test switches that send comparisons of texts another way is on.
    static bool ConjunctsInOnePass() {
        return !OperandsThroughValues && !TextsThroughValueCompare && !TextViewsFoundPerRow &&
               !EqualTextsThroughCompare;
    }

private:
    // The value operand's current value converted to the field's type, when it converts
    // exactly; false otherwise (the index could then find other rows than the comparison).
    bool KeyValue(TKVXVariant& key);
    bool KeyValue(const TKVXExprNodeField& field, TKVXExprNode* valueNode, TKVXVariant& key);
    // MatchesIndexColumn for the indexed operand `field`, leaving the key in `key`.
    // `nameMatched`: the caller found the index column's name to be the field's.
    bool MatchesField(TKVXExprNodeField& field, int32_t position, KVXSearchOperator op, int32_t sessionId,
                      const TKVXIndexDef& index, TKVXVariant& key, bool nameMatched = false);
    // CollectScanCondition for the indexed operand `field`.
    void CollectForField(TKVXScanSearchConditionArray& conditions, const TKVXIndexDef& index, int32_t sessionId,
                         TKVXExpression* owner, TKVXExprNodeField& field, bool nameMatched);
    // CreateScanCondition for the indexed operand `field` and its key.
    void CreateFromKey(TKVXScanSearchConditionArray& conditions, const TKVXIndexDef& index, TKVXExpression* owner,
                       TKVXExprNodeField& field, TKVXVariant& key);
    // Whether both operands are of a kind that may be read in place as ANSI text, worked out
    // once for the children it was worked out for and again after every binding. Only a hint:
    // the reading in place checks every value itself, so a stale answer costs speed, never rows.
    bool TextOperandsInPlace();
    const TKVXExprNode* shapeOf_[2] = {nullptr, nullptr};
    bool textShape_ = false;
    // The shape read in place, worked out with textShape_: an equality or inequality without a
    // quantifier or a prefix match, of two operands of kinds 1 to 3 (what ConjunctReadsInPlace
    // and InPlaceConjunctTruth require of the shape; the operator and those flags are fixed when
    // the comparison is made).
    bool inPlaceForm_ = false;
    // Whether EqualityKey made a key of the field's own whole-number type before (TLoneKeyShape).
    bool loneKeySeen_ = false;
    // What the shape of one operand fixes for reading it in place, worked out with textShape_:
    // the constant or field node it reads, and a SUBSTRING's literal bounds (0-based start,
    // count or -1 for the rest). Kind 0 reads through AnsiTextView as any other operand.
    struct TextOperand {
        uint8_t Kind = 0; // 0 general, 1 constant, 2 field, 3 SUBSTRING of a field
        TKVXExprNode* Node = nullptr;
        int64_t From = 0;
        int64_t Count = -1;
    };
    TextOperand textOperand_[2];
    // A kept statement's lone equality on a field of its own whole-number type with a constant
    // value operand: what EqualityKey took from the bound cursor's field definitions, and the key
    // record it made of them, for the runs after the second (a statement planned anew runs once:
    // the first run only notes that it ran). While the definitions keep their generation, the
    // children are the same and the field stays bound as it was, only the value is written.
    struct TLoneKeyShape {
        // TKVXExprShape::Edits when the children were last found to be these field and constant
        // nodes: while it stands still, no node was made or freed since.
        uint64_t ShapeEdits = 0;
        // 0: nothing kept.
        uint64_t Generation = 0;
        const TKVXExprNodeField* Field = nullptr;
        TKVXExprNode* Value = nullptr;
        const TKVXCursor* Cursor = nullptr;
        int32_t RecordSize = 0;
        int32_t FieldNo = 0;
        int32_t Offset = 0;
        int32_t ValueSize = 0;
        KVXBaseType Type{};
        // The key record: every field null but this one, whose room holds the last value.
        std::vector<uint8_t> Key;
    };
    // Made by the second run (apart, so that the many comparisons that never make a lone key
    // pay nothing for it).
    std::unique_ptr<TLoneKeyShape> loneKey_;
    static TextOperand TextOperandOf(TKVXExprNode* node);
    // What the shape fixes for comparing two numbers natively, worked out with textShape_: each
    // operand a constant (kind 1) or a field (kind 2) of the type it had then, and whether the
    // common type of the two is floating-point (else a whole number). Checked at every row
    // against what the operands hold, so a stale one costs speed, never rows.
    struct NumberOperand {
        uint8_t Kind = 0;
        KVXBaseType Type = btNone;
        // The bytes a value of the type takes.
        int32_t Size = 0;
        const TKVXExprNode* Node = nullptr;
    };
    NumberOperand numberOperand_[2];
    bool numberForm_ = false;
    bool numbersAsFloat_ = false;
    static NumberOperand NumberOperandOf(const TKVXExprNode* node);
    // The comparison's truth (1 or 0) for two numbers read in place as the shape's number form
    // tells; -2 where the operands do not read so for this row (nothing evaluated).
    inline int8_t NumberTruth();
    static inline bool ReadTextOperand(const TextOperand& operand, TKVXExprNode* node, std::string_view& text);
    // The outcome (kcrLess, kcrEqual, kcrGreater) of two non-null ANSI texts read in place;
    // false when the operands are not such texts. Equality answers kcrLess for any unequal pair.
    bool InPlaceTextOutcome(int32_t& outcome);
};

// A sub-select inside an expression: a scalar operand, the right side of IN or of a comparison
// with ANY or ALL, or the operand of EXISTS. The statement layer implements it (running a
// sub-select needs the statements); the operators only ask it these questions.
class TKVXExprNodeSubqueryBase : public TKVXExprNode {
public:
    TKVXExprNodeSubqueryBase() { ReadsRecordBuffer = true; }
    // The result must have exactly one column (scalar, IN, ANY / ALL).
    bool SingleColumn = false;
    // The result must have exactly one row (scalar operands).
    bool SingleRow = false;

    // The result has a row.
    virtual bool SubqueryExists() = 0;
    // The result's first column holds the probe (whole values, case respected; a null probe
    // finds a null).
    virtual bool SubqueryIn(const TKVXVariant& probe) = 0;
    // probe <op> ANY (quantifier 2) or ALL (quantifier 1) of the first column's values, nulls
    // ordered before every value. Over no rows ANY is false and ALL is true.
    virtual bool SubqueryQuantified(const TKVXVariant& probe, KVXExprOperator op, uint8_t quantifier) = 0;
    bool IsSubquery() const final { return true; }
};

// NOT, AND, OR, IN, NOT IN, EXISTS, BETWEEN, NOT BETWEEN, LIKE, NOT LIKE, IS NULL, IS NOT NULL.
class TKVXExprNodeBoolean : public TKVXExprNode {
public:
    explicit TKVXExprNodeBoolean(KVXExprOperator op);

    // Scratch copy of an operand that later operands' evaluation may overwrite.
    TKVXVariant Operand;
    // Test switch: AND reads each operand's value (GetValue) instead of its truth, as before
    // operands answered as conditions, which tests compare against.
    static inline bool ConditionsThroughValues = false;
    // Test switch: AND asks every operand for its truth through its own call, as before it
    // answered comparisons of ANSI texts read in place in one pass of its own, which tests
    // compare against.
    static inline bool ConjunctsThroughCalls = false;
    // Test switch: AND's own pass asks its operands in their written order only, as before an
    // operand that answered false for an earlier record was asked first, which tests compare
    // against.
    static inline bool ConjunctsInWrittenOrder = false;
    // Test switch: LIKE, OR and NOT read their operands' values (GetValue) and LIKE matches
    // through the general matcher, as before a text field was matched in place against a
    // constant pattern of characters ending in "%" (or in nothing) and OR and NOT asked their
    // operands for their truth, which tests compare against.
    static inline bool LikeOrNotThroughValues = false;

    const TKVXVariant& GetValue() override;
    // AND answers without making its value (in its own pass over the operands).
    int8_t Truth() override;
    bool MatchesIndexColumn(int32_t position, KVXSearchOperator op, int32_t sessionId,
                            const TKVXIndexDef& index) override;
    void CreateScanCondition(TKVXScanSearchConditionArray& conditions, const TKVXIndexDef& index,
                             TKVXExpression* owner) override;
    void AppendKeyColumn(TKVXScanSearchCondition& condition, const TKVXIndexDef& index,
                         TKVXExpression* owner) override;
    void CollectScanConditions(const TKVXIndexDefs& indexDefs, TKVXScanSearchConditionArray& conditions,
                               int32_t sessionId, TKVXExpression* owner) override;
    // Whether AND is false for a record given as stored (in the stored layout of the table
    // whose definitions `fields` are), as its own pass would find it by what it asks first: the
    // operand that answered false last (the first one when none has), answering in place and
    // false, with every operand before it reading in place. False where the pass could answer
    // otherwise, or where that cannot be told from the stored record.
    bool StoredConjunctionFalse(const uint8_t* stored, const TKVXFieldDefs& fields);

private:
    TKVXExprNodeField* NullTestField() const;
    // Whether AND takes its own pass (no test switch sends it or its comparisons another way).
    bool ConjunctionInOnePass() const;
    // The truth of AND in one pass over its operands.
    int8_t ConjunctionTruth();
    // The position of the operand that answered false for the last record AND's pass found
    // false (-1 none): the next record asks it first. Only a hint, checked at every use: the
    // operands may have changed since.
    int32_t firstFalse_ = -1;

    // LIKE of a record-bound ANSI field against an ANSI constant (a literal or a parameter)
    // whose text is characters other than "%" (a "_" standing for any one) followed by "%"s or
    // by nothing: matched in place, each position against the set of bytes that equal its
    // character in the collation. Worked out for the operands it names and the pattern bytes
    // it holds; checked at every row against both.
    struct TLikeForm {
        const TKVXExprNode* Text = nullptr;
        const TKVXExprNode* Pattern = nullptr;
        // A field (ANSI when bound) and a constant: the pattern's bytes are worth checking.
        bool Operands = false;
        bool InPlace = false;
        // The characters may be followed by more text ("%" at the end).
        bool Prefix = false;
        // The pattern value's bytes (all of its size) the form was made of.
        std::string PatternBytes;
        // Per character position: bit c of word c / 64 set when byte c matches it.
        std::vector<std::array<uint64_t, 4>> Matches;
    };
    std::unique_ptr<TLikeForm> like_;
    void MakeLikeForm();
    // LIKE's (or NOT LIKE's) truth through the form: 1, 0 or -1 (a null field); -2 where the
    // form does not apply to the operands as they are now.
    int8_t LikeTruth();
    // OR's and NOT's truth from their operands' truths.
    int8_t DisjunctionTruth();
};

// + (two or more terms), unary -, *, / and the mathematical functions (49 to 64).
class TKVXExprNodeArithmetic : public TKVXExprNode {
public:
    explicit TKVXExprNodeArithmetic(KVXExprOperator op) : TKVXExprNode(op) {}
    const TKVXVariant& GetValue() override;
    KVXFieldType GetDataType() override;
    // Test switch: two ANSI texts are added ("+" and concatenation) through the value's Add
    // (copies through strings), as before they were joined directly, which tests compare against.
    static inline bool ConcatenationThroughCopies = false;
    // Test switch: a product of two floating-point values goes through the value's Multiply
    // (type resolution, conversion, dispatch), as before it was multiplied in place, which tests
    // compare against.
    static inline bool ProductsThroughValues = false;

private:
    const TKVXVariant& Sum();
    const TKVXVariant& Product();
    const TKVXVariant& MathFunction();
};

// Concatenation and the string functions (25 to 33).
class TKVXExprNodeStringFunction : public TKVXExprNode {
public:
    explicit TKVXExprNodeStringFunction(KVXExprOperator op) : TKVXExprNode(op) {}
    const TKVXVariant& GetValue() override;
    KVXFieldType GetDataType() override;
    int32_t GetDataSize() override;
    // Test switch: SUBSTRING copies its operand and the piece through strings, as before it cut
    // ANSI texts from the operand's bytes, which tests compare against.
    static inline bool TextPiecesThroughCopies = false;

private:
    const TKVXVariant& Concat();
};

namespace kvxexpr {
// The ANSI text `node` evaluates to, as a view of the bytes it is read from (the record, a
// constant's value), without evaluating the node: for a field bound to a record buffer, a
// SUBSTRING of one with constant integer bounds, and a constant. False, with nothing evaluated,
// for any other node, a null, or a value that is not ANSI text: the node's own evaluation then
// decides (and raises what it raises). The view holds what the node's value would hold up to
// its terminator, and stays valid while the record and the constant do.
bool AnsiTextView(TKVXExprNode* node, std::string_view& text);
} // namespace kvxexpr

// The running state of one aggregate over one group: the count, the running value (SUM, MIN,
// MAX) and, for AVG, the sum. An aggregate keeps its own; grouping by hashing keeps one per group
// and aggregate and points the aggregate at the group's before each row (UseState).
struct TKVXAggregateState {
    int32_t Count = 0;
    TKVXVariant Value;
    TKVXVariant Sum;
};

// SUM, AVG, MIN, MAX, COUNT, COUNT(*) over the rows of a group.
class TKVXExprNodeAggregated : public TKVXExprNode {
public:
    TKVXExprNodeAggregated(KVXExprOperator op, TKVXExprNodePtr argument, bool distinct = false);

    uint8_t Distinct = 0;

    const TKVXVariant& GetValue() override;
    bool HasAggregates() override { return true; }
    void AggregateStart() override;
    void AggregateAccumulate() override;
    KVXFieldType GetDataType() override;
    // MIN and MAX give one of their argument's values: its size. The others give numbers (0).
    int32_t GetDataSize() override;
    bool CanEvaluateWith(TKVXAO* first, TKVXAO* second, TKVXCursor* cursor) override;
    // Start, Accumulate and GetValue work on `state` from now on (nil: the aggregate's own). The
    // values a DISTINCT aggregate has taken are the aggregate's own whatever the state.
    void UseState(TKVXAggregateState* state) { state_ = state ? state : &own_; }
    TKVXAggregateState& State() { return *state_; }

private:
    struct Less {
        bool operator()(const TKVXVariant& a, const TKVXVariant& b) const;
    };
    TKVXAggregateState own_;
    TKVXAggregateState* state_ = &own_;
    // The values a DISTINCT aggregate has taken in the current group.
    std::set<TKVXVariant, Less> seen_;
    TKVXVariant result_;
};

// Native codes of misplaced aggregates: one where no group of rows exists (a WHERE, a value of
// UPDATE or INSERT), and one inside the argument of another.
constexpr int32_t kKVXErrAggregateWithoutGroup = 30540;
constexpr int32_t kKVXErrAggregateNested = 30542;
// Refuses an aggregate in the tree (sub-selects are their own queries and are not searched):
// "Aggregate function '%s' is not allowed in %s", `place` naming the clause.
void KVXRefuseAggregates(TKVXExprNode* root, const char* place);

// NOW / SYSDATE / CURRENT_TIMESTAMP, CURRENT_DATE, CURRENT_TIME, TODATE, TOSTRING.
class TKVXExprNodeDateFunction : public TKVXExprNode {
public:
    TKVXExprNodeDateFunction(KVXExprOperator op, std::unique_ptr<TKVXDatePattern> pattern = nullptr);
    std::unique_ptr<TKVXDatePattern> Formater;
    const TKVXVariant& GetValue() override;
    KVXFieldType GetDataType() override;
    int32_t GetDataSize() override;
};

// CAST(operand AS type [(length)]); children: the operand, then the length when given.
class TKVXExprNodeCast : public TKVXExprNode {
public:
    TKVXExprNodeCast(TKVXExprNodePtr operand, KVXFieldType targetType, TKVXExprNodePtr length = nullptr);

    KVXFieldType TargetType;
    TKVXExprNode* LengthExpr = nullptr; // a child when given

    const TKVXVariant& GetValue() override;
    KVXFieldType GetDataType() override { return TargetType; }
    int32_t GetDataSize() override;
    bool IsCast() const override { return true; }
};

// LASTAUTOINC (46) and ROWNUM (48).
class TKVXExprNodeSystem : public TKVXExprNode {
public:
    // ROWNUM.
    TKVXExprNodeSystem();
    // LASTAUTOINC over an open cursor of the table (owned): "Field '%s' not found" (30337)
    // when the table has no such field.
    TKVXExprNodeSystem(std::unique_ptr<TKVXCursor> table, std::string tableName, std::string fieldName,
                       bool inMemory);
    ~TKVXExprNodeSystem() override;

    std::string TableName;
    std::string FieldName;
    bool InMemory = false;
    std::unique_ptr<TKVXCursor> Table;
    KVXFieldType FieldType = kftNone;
    int32_t RowCounter = 0;

    const TKVXVariant& GetValue() override;
    KVXFieldType GetDataType() override;
    int32_t GetDataSize() override { return 0; }

private:
    int32_t fieldNo_ = -1;
};

// MIMETOBIN('base64 text').
class TKVXExprNodeBlob : public TKVXExprNode {
public:
    explicit TKVXExprNodeBlob(TKVXExprNodePtr text);
    const TKVXVariant& GetValue() override;
    KVXFieldType GetDataType() override { return kftString; }
    int32_t GetDataSize() override { return 0; }
};

// CASE in its simple (with an input) and searched forms.
class TKVXExprNodeCase : public TKVXExprNode {
public:
    TKVXExprNodeCase() = default;

    // Each pointer also stands among Children, which own them.
    TKVXExprNode* InputExpr = nullptr;
    std::vector<TKVXExprNode*> WhenList;
    std::vector<TKVXExprNode*> ThenList;
    TKVXExprNode* ElseResult = nullptr;

    void SetInput(TKVXExprNodePtr input);
    void AddWhen(TKVXExprNodePtr when, TKVXExprNodePtr then);
    void SetElse(TKVXExprNodePtr elseResult);

    const TKVXVariant& GetValue() override;
    KVXFieldType GetDataType() override;
    int32_t GetDataSize() override;

private:
    // Replaces a result whose type differs from the CASE's by a CAST to it.
    TKVXExprNode* WrapInCast(TKVXExprNode* result, KVXFieldType type);
};

// Helpers shared by the node units.
namespace kvxexpr {
// The boolean result value (written in place once the value holds a boolean of its own).
inline void SetBool(TKVXVariant& v, bool b) {
    if (v.BaseType == btLogical && v.Buffer != nullptr && v.IsReference == 0 && v.Size == 2) {
        const int16_t raw = b ? -1 : 0;
        std::memcpy(v.Buffer, &raw, 2);
        v.NullFlag = 0;
        return;
    }
    if (v.BaseType != btLogical) v.Clear(btLogical);
    v.SetAsBoolean(b);
}
// A non-null value read as a boolean.
inline bool AsBool(const TKVXVariant& v) {
    if (v.BaseType == btLogical && v.Buffer != nullptr && v.Size >= 2 && v.NullFlag == 0) {
        int16_t raw;
        std::memcpy(&raw, v.Buffer, 2);
        return raw != 0;
    }
    return v.GetAsBoolean();
}
inline void SetBoolNull(TKVXVariant& v) { v.SetNull(btLogical); }
// A text value, the empty text included (which the value's own setters make null).
inline void SetAnsi(TKVXVariant& v, std::string_view text) {
    v.Clear(btString);
    if (text.empty())
        v.SetBuffer("", 1, btString, true);
    else
        v.VariantFromString(text);
}
inline void SetWide(TKVXVariant& v, std::u16string_view text) {
    v.Clear(btWideString);
    if (text.empty())
        v.SetBuffer(u"", 2, btWideString, true);
    else
        v.SetAsWideString(text);
}
// Joins ANSI text `term` to ANSI text `text` as text.Add(term) would, without its copies through
// strings; false, with nothing changed, where either is null or not an ANSI text (or the test
// switch TKVXExprNodeArithmetic::ConcatenationThroughCopies is on).
bool JoinAnsiTexts(TKVXVariant& text, const TKVXVariant& term);
// Replaces child `i` of `node` by a CAST of it to `type` (no length) unless it is a CAST or of
// that type already; returns the node now at that place.
TKVXExprNode* CastChildTo(TKVXExprNode& node, int32_t i, KVXFieldType type);
// Raises "Integer overflow" for an integer result outside the range of base type `t`.
void CheckIntegerRange(KVXBaseType t, __int128 v);
} // namespace kvxexpr
