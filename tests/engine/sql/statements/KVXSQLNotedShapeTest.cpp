// Noted expression trees renewed by the count of shape changes alone, where no node was made or
// freed and no child list changed since they were last found as noted, against the check node
// for node (TKVXNotedTrees::CheckShapesEveryRun): after each kind of change to a noted tree both
// give the same answer, and that answer is whether the tree is still the noted one.
#include "engine/sql/expr/KVXExprNode.h"
#include "engine/sql/statements/KVXSQLNotedTrees.h"
#include "engine/sql/text/KVXLexer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

TKVXExprNodePtr Literal(int32_t v) {
    TKVXVariant value;
    value.SetAsInteger(v);
    return std::make_unique<TKVXExprNodeConst>(value);
}

TKVXExprNodePtr Text(const std::string& s) {
    TKVXVariant value;
    value.VariantFromString(s);
    return std::make_unique<TKVXExprNodeConst>(value);
}

// AND(A = 1, B = 'x') over fields that are never bound (the trees are only noted and checked).
TKVXExprNodePtr MakeTree() {
    auto root = std::make_unique<TKVXExprNodeBoolean>(keoAnd);
    root->AddChild(std::make_unique<TKVXExprNodeComparison>(keoEqual, std::make_unique<TKVXExprNodeField>("", "A"),
                                                            Literal(1)));
    root->AddChild(std::make_unique<TKVXExprNodeComparison>(keoEqual, std::make_unique<TKVXExprNodeField>("", "B"),
                                                            Text("x")));
    return root;
}

struct Change {
    const char* name;
    // Changes the tree (or not) before the renewal; `root` may be replaced.
    std::function<void(TKVXExprNodePtr& root)> apply;
    bool stillNoted;
};

const std::vector<Change> kChanges = {
    {"nothing", [](TKVXExprNodePtr&) {}, true},
    {"conjuncts reordered (given back in the noted order)",
     [](TKVXExprNodePtr& root) {
         auto& list = root->Children.Edit();
         std::swap(list[0], list[1]);
     },
     true},
    {"another tree made and freed elsewhere", [](TKVXExprNodePtr&) { (void)MakeTree(); }, true},
    {"literal replaced by a new one of the same type",
     [](TKVXExprNodePtr& root) { root->Child(0)->Children.Edit()[1] = Literal(1); }, false},
    {"operand wrapped in a CAST",
     [](TKVXExprNodePtr& root) { (void)kvxexpr::CastChildTo(*root->Child(0), 1, kftString); }, false},
    {"literal given another type",
     [](TKVXExprNodePtr& root) { root->Child(1)->Child(1)->Value.SetDataType(btWideString); }, false},
    {"child added to a leaf", [](TKVXExprNodePtr& root) { root->Child(0)->Child(0)->AddChild(Literal(2)); }, false},
    {"conjunct taken out",
     [](TKVXExprNodePtr& root) {
         auto& list = root->Children.Edit();
         list.pop_back();
     },
     false},
    {"root replaced", [](TKVXExprNodePtr& root) { root = MakeTree(); }, false},
};

// Notes a new tree, renews it once (as the first run after noting does), applies `change` and
// renews again: the second renewal's answer, and whether the children stand in the noted order.
bool RenewAfter(const Change& change, bool everyRun, bool& inOrder) {
    TKVXLexer lexer("", nullptr);
    TKVXSQLParams params;
    TKVXExprNodePtr root = MakeTree();
    TKVXExprNode* const first = root->Child(0);
    TKVXNotedTrees trees;
    EXPECT_TRUE(trees.Note({root.get()}, root.get(), lexer, 0));
    TKVXNotedTrees::CheckShapesEveryRun = everyRun;
    EXPECT_TRUE(trees.Renew({root.get()}, root.get(), params)) << change.name;
    change.apply(root);
    const bool renewed = trees.Renew({root.get()}, root.get(), params);
    TKVXNotedTrees::CheckShapesEveryRun = false;
    inOrder = root->ChildCount() > 0 && root->Child(0) == first;
    return renewed;
}

TEST(NotedShapeTest, RenewalByShapeCountAnswersAsTheNodeForNodeCheckAfterEveryKindOfChange) {
    for (const Change& change : kChanges) {
        const int64_t keptBefore = TKVXNotedTrees::ShapesKept;
        bool inOrderKept = false, inOrderEvery = false;
        const bool kept = RenewAfter(change, false, inOrderKept);
        const int64_t keptRuns = TKVXNotedTrees::ShapesKept - keptBefore;
        const bool every = RenewAfter(change, true, inOrderEvery);
        EXPECT_EQ(kept, every) << change.name;
        EXPECT_EQ(kept, change.stillNoted) << change.name;
        if (change.stillNoted) {
            EXPECT_TRUE(inOrderKept) << change.name;
            EXPECT_TRUE(inOrderEvery) << change.name;
        }
        // The renewal right after noting is proven by the count; the second one only where
        // nothing changed any tree's shape in between.
        const bool untouched = std::string(change.name) == "nothing";
        EXPECT_EQ(keptRuns, untouched ? 2 : 1) << change.name;
    }
    // The switch sends every renewal through the node for node check.
    const int64_t keptBefore = TKVXNotedTrees::ShapesKept;
    bool inOrder = false;
    EXPECT_TRUE(RenewAfter(kChanges.front(), true, inOrder));
    EXPECT_EQ(TKVXNotedTrees::ShapesKept, keptBefore);
}

} // namespace
