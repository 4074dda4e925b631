// Search conditions and their array: copies and ownership of key buffers, the array's errors,
// the derivation of key conditions from expressions, and taking expression nodes out for a
// scan and putting them back.
#include "IndexTestSupport.h"

#include <set>

using namespace indextest;

// The expression nodes of the fake expression below: "column op value". (The SQL engine defines
// the real node class; the storage engine only passes node references around.)
class TKVXExprNode {
public:
    TKVXExprNode(std::string column, KVXSearchOperator op, int32_t value)
        : Column(std::move(column)), Op(op), Value(value) {}
    std::string Column;
    KVXSearchOperator Op;
    int32_t Value;
};

namespace {

// An expression whose root is an AND of comparisons, doing what the SQL engine's expressions
// do for a search: a comparison fits an index column of the same name; equal comparisons
// extend a key.
class FakeExpression : public TKVXBaseExpression {
public:
    // Nodes are referenced, not owned, so a node must outlive both this list and the conditions
    // that name it. The order is not stable: taking nodes out and putting them back can move them,
    // because they return at the end.
    std::vector<TKVXExprNode*> And;
    int32_t RecordSize = TestTable::kRecordSize;

    void SetRecordBuffer(uint8_t*, bool) override {}
    bool EvaluateBoolean() override { return true; }
    bool IsEmpty() override { return And.empty(); }
    void BindCursor(TKVXCursor*, TKVXAO*, TKVXCursor*) override {}

    // Walks node by node and, within a node, index by index, which fixes the order of the
    // resulting array. For K = 5 with indexes 1 (K, TAG) and 3 (K) it adds two conditions, each a
    // one-column key. The node stays in And; RemoveUsedConditions takes it out later.
    void CollectScanConditions(const TKVXIndexDefs& indexDefs, TKVXScanSearchConditionArray& conditions,
                               int32_t) override {
        for (TKVXExprNode* node : And) {
            for (int32_t i = 0; i < indexDefs.Count(); ++i) {
                const TKVXIndexDef& index = *indexDefs.Items(i);
                // Only the leading column can start a key, so TAG = 7 yields nothing for an index
                // on (K, TAG) here. It can still join such a key later through
                // ExtendScanCondition.
                if (index.ColumnCount() == 0 || index.Columns(0).FieldName != node->Column) continue;
                TKVXScanSearchCondition c(false);
                // The key is a whole record image with the one column filled in, so another column
                // can later be written into the same buffer at its own offset.
                Record key = TestTable::NewRecord(0);
                WriteValue(key, node);
                std::memcpy(c.NewKey(RecordSize), key.data(), key.size());
                c.KeyFieldCount = 1;
                c.IndexId = index.ObjectId;
                c.FromNode = true;
                c.Operator = node->Op;
                // SourceExpressions and SourceNodes run in parallel: entry k of one belongs to
                // entry k of the other. Every push must therefore go to both, since removal uses
                // the pair to tell whose node it is taking out.
                c.SourceExpressions.push_back(this);
                c.SourceNodes.push_back(node);
                conditions.Add(c);
            }
        }
    }

    // Adds at most one column per call and reports whether it did, so a caller can repeat the call
    // until it returns false. KeyFieldCount doubles as the position of the next index column: with
    // one field filled on (K, TAG), Columns(1) is TAG.
    bool ExtendScanCondition(TKVXScanSearchCondition& condition, const TKVXIndexDef& index) override {
        if (condition.KeyFieldCount >= index.ColumnCount()) return false;
        const std::string& column = index.Columns(condition.KeyFieldCount).FieldName;
        for (TKVXExprNode* node : And) {
            // Only equality can add a column. The operator of the condition itself is not looked
            // at, so K > 3 on (K, TAG) also picks up TAG = 7 and ends with two fields.
            if (node->Column != column || node->Op != ksoEqual) continue;
            // The value is written into a copy of the existing key and the whole copy goes back,
            // which keeps the columns already filled. This relies on KeyBufferSize matching the
            // allocated buffer.
            Record key(condition.KeyBuffer, condition.KeyBuffer + condition.KeyBufferSize);
            WriteValue(key, node);
            std::memcpy(condition.KeyBuffer, key.data(), key.size());
            ++condition.KeyFieldCount;
            condition.SourceExpressions.push_back(this);
            condition.SourceNodes.push_back(node);
            return true;
        }
        return false;
    }

    // Takes the nodes behind up to two conditions out of And, where -1 means no condition. Nodes
    // recorded for a different expression are skipped, so one condition may draw on several
    // expressions.
    void RemoveUsedConditions(TKVXScanSearchConditionArray& conditions, int32_t first, int32_t second) override {
        for (int32_t p : {first, second}) {
            if (p == -1) continue;
            const TKVXScanSearchCondition& c = *conditions[p];
            for (size_t k = 0; k < c.SourceNodes.size(); ++k) {
                if (c.SourceExpressions[k] != this) continue;
                auto it = std::find(And.begin(), And.end(), c.SourceNodes[k]);
                // A node that is already gone is an error rather than a no-op. Passing the same
                // position twice would fail here on the second round, so the array has to pass a
                // condition named twice only once.
                if (it == And.end()) RaiseKVX(20059, "Invalid index No (IndexOf)");
                And.erase(it);
            }
        }
    }

    void AddCondition(TKVXExprNode* node) override { And.push_back(node); }

private:
    static void WriteValue(Record& key, const TKVXExprNode* node) {
        // The value is written at offset 1 for K and at offset 5 for every other column name, so
        // these expressions can only use K and TAG.
        TestTable::PutI32(key, node->Column == "K" ? 1 : 5, node->Value);
    }
};

// The key value equals the index ID, which gives conditions for different indexes different keys.
std::unique_ptr<TKVXScanSearchCondition> IndexCondition(int32_t indexId, bool fromNode = false) {
    auto c = KeyCondition(indexId, ksoEqual, TestTable::NewRecord(indexId));
    c->FromNode = fromNode;
    return c;
}

// Tracks ownership through the allocator's byte count: a copy of a borrowed key must allocate its
// own buffer and free exactly that one, while the borrowed block survives both conditions.
TEST(SearchConditionTest, AssignFromABorrowedConditionGivesAnOwningCopy) {
    TKVXMemoryManager& memory = EngineMemoryManager();
    auto* borrowed = static_cast<uint8_t*>(memory.AllocZeroed(TestTable::kRecordSize));
    borrowed[3] = 0x5A;
    FakeExpression expression;
    TKVXExprNode node("K", ksoEqual, 5);
    {
        TKVXScanSearchCondition source(true);
        source.KeyBuffer = borrowed;
        source.KeyBufferSize = TestTable::kRecordSize;
        source.KeyFieldCount = 2;
        source.IndexId = 9;
        source.Operator = ksoGreater;
        source.FromNode = true;
        source.SourceExpressions.push_back(&expression);
        source.SourceNodes.push_back(&node);

        // Measured after the borrowed block was allocated, so that block is part of the baseline
        // and any difference comes from the copy alone.
        const int64_t before = memory.AllocatedBytes();
        {
            TKVXScanSearchCondition copy(true);
            copy.Assign(source);
            EXPECT_FALSE(copy.KeyBorrowed);
            ASSERT_NE(copy.KeyBuffer, nullptr);
            EXPECT_NE(copy.KeyBuffer, borrowed);
            EXPECT_EQ(copy.KeyBuffer[3], 0x5A);
            EXPECT_EQ(copy.KeyBufferSize, TestTable::kRecordSize);
            EXPECT_EQ(copy.KeyFieldCount, 2);
            EXPECT_EQ(copy.IndexId, 9);
            EXPECT_EQ(copy.Operator, ksoGreater);
            EXPECT_TRUE(copy.FromNode);
            EXPECT_EQ(copy.SourceNodes, source.SourceNodes);
            EXPECT_EQ(copy.SourceExpressions, source.SourceExpressions);
            EXPECT_GT(memory.AllocatedBytes(), before);

            // Assigning again replaces the owned copy without leaking it.
            copy.Assign(source);
            TKVXScanSearchCondition keyless(false);
            keyless.IndexId = 4;
            copy.Assign(keyless);
            EXPECT_EQ(copy.KeyBuffer, nullptr);
            // Assigning a condition without a key must free the old buffer and allocate none,
            // which brings the count back to the baseline while the copy is still alive.
            EXPECT_EQ(memory.AllocatedBytes(), before);
            // Gives the copy a key again so that its destructor has a buffer to free; otherwise
            // the check after the block would pass without testing the destructor.
            copy.Assign(source);
        }
        EXPECT_EQ(memory.AllocatedBytes(), before) << "the copy freed only its own buffer";
        source.FreeKey(); // borrowed: left alone
        EXPECT_EQ(source.KeyBuffer, nullptr);
    }
    // Reading the marker byte after the source is destroyed shows that neither FreeKey nor the
    // destructor touched the borrowed block.
    EXPECT_EQ(borrowed[3], 0x5A);
    memory.FreeAndNilMem(borrowed); // still a valid block of its owner
}

TEST(SearchConditionTest, ArrayRefusesInvalidAddsAndPositions) {
    TKVXScanSearchConditionArray array;
    array.Add(*IndexCondition(1));
    FakeExpression expression;
    array.AddExpression(&expression);
    ASSERT_EQ(array.Count(), 2);

    // Has neither an expression nor an index, the combination Add refuses. The message reports the
    // default index ID of -1 and the count before the failed add, which must stay unchanged.
    TKVXScanSearchCondition neither(false);
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { array.Add(neither); }, &message), 10388);
    EXPECT_NE(message.find("Invalid scan condition - indexID = -1, count = 2"), std::string::npos) << message;
    EXPECT_EQ(array.Count(), 2);

    // These are the two positions just outside the valid range 0 .. 1 of an array of two.
    for (int32_t position : {-1, 2}) {
        EXPECT_EQ(NativeErrorOf([&] { array.Delete(position); }, &message), 10413);
        EXPECT_NE(message.find("Invalid item number - ItemNo = " + std::to_string(position) + ", ItemCount = 2"),
                  std::string::npos)
            << message;
    }
    EXPECT_EQ(array.Count(), 2);

    // The array holds copies: the caller's condition stays its own.
    auto mine = IndexCondition(5);
    TKVXScanSearchCondition* added = array.Add(*mine);
    // Changes the first byte of K in the caller's key after the add; a shared buffer would show
    // the change in the stored condition.
    mine->KeyBuffer[1] = 0x77;
    EXPECT_NE(added->KeyBuffer[1], 0x77);

    // Deleting closes the gap, so the expression moves from position 1 to 0 and the condition on
    // index 5 from 2 to 1.
    array.Delete(0);
    ASSERT_EQ(array.Count(), 2);
    EXPECT_EQ(array[0]->Expression, &expression);
    EXPECT_EQ(array[1]->IndexId, 5);
}

// Conditions an ended array gave back to the thread come out again as fresh ones (no key, no
// expression, no index, empty lists), their keys freed when given back, whether the array ended,
// deleted them or lost them to a swap.
TEST(SearchConditionTest, RecycledConditionsComeBackFresh) {
    TKVXMemoryManager& memory = EngineMemoryManager();
    FakeExpression expression;
    TKVXExprNode node("K", ksoEqual, 5);
    const int64_t before = memory.AllocatedBytes();
    // Sets every field that the later loop checks to something other than its default, so that a
    // field left over from an earlier use would show up there.
    auto fill = [&](TKVXScanSearchConditionArray& array) {
        for (int32_t i = 0; i < 5; ++i) {
            auto condition = TKVXScanSearchConditionArray::NewCondition();
            condition->NewKey(TestTable::kRecordSize)[0] = 0x42;
            condition->KeyBufferSize = TestTable::kRecordSize;
            condition->KeyFieldCount = 2;
            condition->IndexId = 7 + i;
            condition->Operator = ksoLessOrEqual;
            condition->FromNode = true;
            condition->SourceExpressions.push_back(&expression);
            condition->SourceNodes.push_back(&node);
            // Hands the condition itself over instead of a copy, so the array becomes the owner of
            // the key allocated above.
            array.Add(std::move(condition));
        }
        array.AddExpression(&expression);
    };
    {
        TKVXScanSearchConditionArray array, other;
        fill(array);
        fill(other);
        array.Delete(1);
        // Each array now ends holding conditions that were added to the other, five in one and six
        // in the other. Giving them back must not depend on which array they were added to.
        array.Items.swap(other.Items);
        EXPECT_GT(memory.AllocatedBytes(), before);
    }
    EXPECT_EQ(memory.AllocatedBytes(), before) << "every key went back to the memory manager";
    // The two arrays held 12 conditions in total, so 40 requests go well past that number;
    // recycled and newly made conditions must look the same.
    for (int32_t i = 0; i < 40; ++i) {
        auto condition = TKVXScanSearchConditionArray::NewCondition();
        EXPECT_FALSE(condition->KeyBorrowed);
        EXPECT_EQ(condition->KeyBuffer, nullptr);
        EXPECT_EQ(condition->Expression, nullptr);
        EXPECT_EQ(condition->Operator, ksoNone);
        EXPECT_EQ(condition->KeyBufferSize, 0);
        EXPECT_EQ(condition->KeyFieldCount, 0);
        EXPECT_EQ(condition->IndexId, -1);
        EXPECT_FALSE(condition->FromNode);
        EXPECT_TRUE(condition->SourceExpressions.empty());
        EXPECT_TRUE(condition->SourceNodes.empty());
    }
    TKVXScanSearchConditionArray fresh;
    EXPECT_EQ(fresh.Count(), 0) << "a new array starts empty on the room an ended one gave back";
}

// An expression A = 5 AND TAG = 7 AND K > 3 over the indexes 1 (K, TAG), 2 (TAG) and 3 (K).
class ConditionArrayTest : public ::testing::Test {
protected:
    TKVXExprNode kEquals{"K", ksoEqual, 5}, tagEquals{"TAG", ksoEqual, 7}, kGreater{"K", ksoGreater, 3};
    FakeExpression expression;
    TKVXIndexDefs defs;
    TKVXScanSearchConditionArray array;

    // The index definitions and the expression must be in place before CollectConditions runs, as
    // it derives the conditions from both. The expression keeps position 0 and the derived
    // conditions follow from position 1.
    void SetUp() override {
        expression.And = {&kEquals, &tagEquals, &kGreater};
        AddDef(1, {"K", "TAG"});
        AddDef(2, {"TAG"});
        AddDef(3, {"K"});
        array.AddExpression(&expression);
        array.CollectConditions(defs, kSession);
    }

    void AddDef(int32_t id, const std::vector<std::string>& columns) {
        TKVXIndexDef* d = defs.Add();
        FillIndexDef(*d, id, columns);
    }

    // Compares nodes as a set because restoring may change their order. A set would hide a node
    // put back twice, so the tests also compare the size of And.
    static std::set<TKVXExprNode*> Nodes(const FakeExpression& e) { return {e.And.begin(), e.And.end()}; }
};

TEST_F(ConditionArrayTest, CollectedConditionsAreExtendedWithFollowingColumns) {
    // Per node and fitting index: K=5 on 1 and 3, TAG=7 on 2, K>3 on 1 and 3.
    ASSERT_EQ(array.Count(), 6);
    struct Want {
        int32_t IndexId;
        KVXSearchOperator Op;
        int32_t Fields;
    };
    // The order follows the nodes first and the indexes second. Both conditions on index 1 gain
    // TAG = 7 as their second field, while indexes 2 and 3 have no further column to fill.
    const Want want[] = {{1, ksoEqual, 2}, {3, ksoEqual, 1}, {2, ksoEqual, 1}, {1, ksoGreater, 2}, {3, ksoGreater, 1}};
    for (int32_t i = 1; i < array.Count(); ++i) {
        const TKVXScanSearchCondition& c = *array[i];
        const Want& w = want[i - 1];
        EXPECT_EQ(c.IndexId, w.IndexId) << i;
        EXPECT_EQ(c.Operator, w.Op) << i;
        EXPECT_EQ(c.KeyFieldCount, w.Fields) << i;
        EXPECT_TRUE(c.FromNode);
        EXPECT_EQ(c.SourceNodes.size(), static_cast<size_t>(w.Fields));
        EXPECT_EQ(c.Expression, nullptr);
    }
    // Index 1's condition from K=5 holds both key values.
    EXPECT_EQ(TestTable::KeyOf(array[1]->KeyBuffer), 5);
    EXPECT_EQ(TestTable::TagOf(array[1]->KeyBuffer), 7);
    EXPECT_EQ(array[1]->SourceNodes[1], &tagEquals);
}

TEST_F(ConditionArrayTest, RemovingAndRestoringUsedNodesGivesBackTheSameNodes) {
    const std::set<TKVXExprNode*> whole = Nodes(expression);
    struct Case {
        int32_t First, Second;
        std::set<TKVXExprNode*> Left;
    };
    // Positions refer to the collected array: 1 is K = 5 with TAG = 7 on index 1, 2 is K = 5 on
    // index 3, 3 is TAG = 7 on index 2, 4 is K > 3 with TAG = 7 on index 1, and 5 is K > 3 on
    // index 3.
    const std::vector<Case> cases = {
        {1, -1, {&kGreater}},          // (K, TAG) = (5, 7) covers two nodes
        {2, 5, {&tagEquals}},          // K = 5 and K > 3 on index 3
        {3, -1, {&kEquals, &kGreater}},
        {-1, -1, whole},
        {4, 4, {&kEquals}},             // one condition named twice
    };
    for (const Case& c : cases) {
        array.RemoveUsedNodes(c.First, c.Second);
        EXPECT_EQ(Nodes(expression), c.Left) << c.First << "," << c.Second;
        EXPECT_EQ(expression.And.size(), c.Left.size());
        array.RestoreUsedNodes(c.First, c.Second);
        EXPECT_EQ(Nodes(expression), whole) << c.First << "," << c.Second;
        EXPECT_EQ(expression.And.size(), whole.size());
    }
    // Position 1 covers K = 5 and TAG = 7, and position 5 covers K > 3, so together they use up
    // the whole expression.
    array.RemoveUsedNodes(1, 5);
    EXPECT_TRUE(expression.IsEmpty());
    array.RestoreUsedNodes(1, 5);
    EXPECT_EQ(Nodes(expression), whole);

    // Count() is one past the last position. The removal must fail before any node is taken out,
    // as the unchanged set on the next line shows.
    EXPECT_EQ(NativeErrorOf([&] { array.RemoveUsedNodes(array.Count(), -1); }), kKVXErrConditionPosition);
    EXPECT_EQ(Nodes(expression), whole);
    array.RestoreUsedNodes(array.Count(), -7); // nothing to put back, and no failure
    EXPECT_EQ(expression.And.size(), whole.size());
}

// A condition is dropped when it came from a node, was not chosen and is not the last. The chosen
// positions are passed by reference and move down by one for each condition dropped before them.
TEST(ConditionArrayRules, DropUnchosenKeepsTheChosenAndNeverExaminesTheLast) {
    struct Case {
        std::vector<bool> FromNode; // after one expression condition at position 0
        int32_t First, Second;
        std::vector<int32_t> Kept; // index IDs left, the expression as 0
        int32_t NewFirst, NewSecond;
    };
    // In the first case position 1 goes, so the chosen position 2 becomes 1, and index 3 stays
    // only because it is last. In the second, position 2 goes: the first choice moves from 3 to 2
    // and the second stays at 1. In the third, index 1 stays because it did not come from a node.
    const Case cases[] = {
        {{true, true, true}, 2, -1, {0, 2, 3}, 1, -1},
        {{true, true, true, true}, 3, 1, {0, 1, 3, 4}, 2, 1},
        {{false, true, false}, -1, -1, {0, 1, 3}, -1, -1},
        {{true}, -1, -1, {0, 1}, -1, -1},
    };
    for (const Case& c : cases) {
        TKVXScanSearchConditionArray array;
        FakeExpression expression;
        array.AddExpression(&expression);
        for (size_t i = 0; i < c.FromNode.size(); ++i)
            array.Add(*IndexCondition(static_cast<int32_t>(i + 1), c.FromNode[i]));
        int32_t first = c.First, second = c.Second;
        array.DropUnchosen(first, second);
        std::vector<int32_t> kept;
        for (int32_t i = 0; i < array.Count(); ++i) kept.push_back(array[i]->Expression ? 0 : array[i]->IndexId);
        EXPECT_EQ(kept, c.Kept);
        EXPECT_EQ(first, c.NewFirst);
        EXPECT_EQ(second, c.NewSecond);
    }
}

TEST(ConditionArrayRules, OneColumnIndexesAreNotExtended) {
    TKVXExprNode a("K", ksoEqual, 1), b("TAG", ksoEqual, 2);
    FakeExpression expression;
    expression.And = {&a, &b};
    TKVXScanSearchConditionArray array;
    array.Add(*IndexCondition(3));
    // With no field filled, the fake expression would accept K = 1 even for a one-column index.
    // The count staying at 0 therefore shows that ExtendCondition itself turns such an index away.
    array[0]->KeyFieldCount = 0;
    TKVXIndexDef one;
    FillIndexDef(one, 3, {"K"});
    array.ExtendCondition(0, one, {&expression});
    EXPECT_EQ(array[0]->KeyFieldCount, 0);
    TKVXIndexDef two;
    FillIndexDef(two, 3, {"K", "TAG"});
    // The same condition on a two-column index gains K and then TAG in one call, going from 0 to 2
    // fields, so ExtendCondition keeps asking the expression for more columns.
    array.ExtendCondition(0, two, {&expression});
    EXPECT_EQ(array[0]->KeyFieldCount, 2);
}

} // namespace
