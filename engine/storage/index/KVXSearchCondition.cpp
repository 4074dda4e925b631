#include "engine/storage/index/KVXSearchCondition.h"

#include "engine/storage/tables/KVXBaseDefs.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXMemory.h"

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// One condition

TKVXScanSearchCondition::~TKVXScanSearchCondition() {
    if (!KeyBorrowed && KeyBuffer) EngineMemoryManager().FreeNoThrow(KeyBuffer);
    KeyBuffer = nullptr;
}

void TKVXScanSearchCondition::FreeKey() {
    if (!KeyBorrowed && KeyBuffer) EngineMemoryManager().FreeAndNilMem(KeyBuffer);
    KeyBuffer = nullptr;
}

uint8_t* TKVXScanSearchCondition::NewKey(int32_t size) {
    auto* buffer = static_cast<uint8_t*>(EngineMemoryManager().AllocZeroed(std::max(size, 1)));
    try {
        FreeKey();
    } catch (...) {
        EngineMemoryManager().FreeNoThrow(buffer);
        throw;
    }
    KeyBuffer = buffer;
    KeyBufferSize = size;
    KeyBorrowed = false;
    return buffer;
}

void TKVXScanSearchCondition::Assign(const TKVXScanSearchCondition& source) {
    if (&source == this) return;
    Operator = source.Operator;
    // The new buffer is taken before the old one goes, so a failed allocation changes nothing.
    uint8_t* copy = nullptr;
    if (source.KeyBuffer) {
        copy = static_cast<uint8_t*>(EngineMemoryManager().AllocZeroed(std::max(source.KeyBufferSize, 1)));
        if (source.KeyBufferSize > 0)
            std::memcpy(copy, source.KeyBuffer, static_cast<size_t>(source.KeyBufferSize));
    }
    try {
        FreeKey();
    } catch (...) {
        EngineMemoryManager().FreeNoThrow(copy);
        throw;
    }
    KeyBuffer = copy;
    KeyBorrowed = false;
    KeyBufferSize = source.KeyBufferSize;
    KeyFieldCount = source.KeyFieldCount;
    IndexId = source.IndexId;
    Expression = source.Expression;
    FromNode = source.FromNode;
    SourceExpressions = source.SourceExpressions;
    SourceNodes = source.SourceNodes;
}

// ---------------------------------------------------------------------------------------------
// The conditions of one search

void TKVXScanSearchConditionArray::Delete(int32_t position) {
    if (position < 0 || position >= Count())
        RaiseKVX(10413, "Invalid item number - ItemNo = %d, ItemCount = %d", {position, Count()});
    if (!Items[static_cast<size_t>(position)]) RaiseKVX(10414, "Nil pointer occured");
    Items.erase(Items.begin() + position);
    Items.shrink_to_fit();
}

TKVXScanSearchCondition* TKVXScanSearchConditionArray::AddExpression(TKVXBaseExpression* expression) {
    auto condition = std::make_unique<TKVXScanSearchCondition>(false);
    condition->Expression = expression;
    Items.push_back(std::move(condition));
    return Items.back().get();
}

TKVXScanSearchCondition* TKVXScanSearchConditionArray::Add(const TKVXScanSearchCondition& condition) {
    if (!condition.Expression && condition.IndexId == -1)
        RaiseKVX(10388, "Invalid scan condition - indexID = %d, count = %d", {condition.IndexId, Count()});
    auto copy = std::make_unique<TKVXScanSearchCondition>(false);
    copy->Assign(condition);
    Items.push_back(std::move(copy));
    return Items.back().get();
}

TKVXScanSearchCondition* TKVXScanSearchConditionArray::Add(TKVXScanSearchCondition&& condition) {
    if (condition.KeyBorrowed) return Add(static_cast<const TKVXScanSearchCondition&>(condition));
    if (!condition.Expression && condition.IndexId == -1)
        RaiseKVX(10388, "Invalid scan condition - indexID = %d, count = %d", {condition.IndexId, Count()});
    Items.reserve(Items.size() + 1);
    auto taken = std::make_unique<TKVXScanSearchCondition>(false);
    taken->Operator = condition.Operator;
    taken->KeyBuffer = condition.KeyBuffer;
    condition.KeyBuffer = nullptr;
    taken->KeyBufferSize = condition.KeyBufferSize;
    taken->KeyFieldCount = condition.KeyFieldCount;
    taken->IndexId = condition.IndexId;
    taken->Expression = condition.Expression;
    taken->FromNode = condition.FromNode;
    taken->SourceExpressions = std::move(condition.SourceExpressions);
    taken->SourceNodes = std::move(condition.SourceNodes);
    Items.push_back(std::move(taken));
    return Items.back().get();
}

void TKVXScanSearchConditionArray::CollectConditions(const TKVXIndexDefs& indexDefs, int32_t sessionId) {
    // Only the conditions present at the start: the key conditions appended on the way have no
    // expression of their own.
    const int32_t initial = Count();
    for (int32_t i = 0; i < initial; ++i) {
        TKVXBaseExpression* expression = Items[static_cast<size_t>(i)]->Expression;
        if (expression) expression->CollectScanConditions(indexDefs, *this, sessionId);
    }
    std::vector<TKVXBaseExpression*> expressions;
    for (const auto& condition : Items)
        if (condition->Expression) expressions.push_back(condition->Expression);
    if (expressions.empty()) return;
    for (int32_t i = 0; i < Count(); ++i) {
        const TKVXScanSearchCondition& condition = *Items[static_cast<size_t>(i)];
        if (condition.Expression) continue;
        const auto* index = static_cast<const TKVXIndexDef*>(MetaObjectDefsFindById(indexDefs, condition.IndexId));
        // Every key condition comes from these definitions; one that does not is left as it is.
        if (index) ExtendCondition(i, *index, expressions);
    }
}

void TKVXScanSearchConditionArray::ExtendCondition(int32_t position, const TKVXIndexDef& index,
                                                   const std::vector<TKVXBaseExpression*>& expressions) {
    if (index.ColumnCount() < 2) return;
    TKVXScanSearchCondition& condition = *Items.at(static_cast<size_t>(position));
    // Each successful pass adds one column, so no more passes than the index has columns can
    // succeed.
    for (int32_t pass = 0; pass < index.ColumnCount(); ++pass) {
        bool extended = false;
        for (TKVXBaseExpression* expression : expressions) {
            if (expression && expression->ExtendScanCondition(condition, index)) {
                extended = true;
                break;
            }
        }
        if (!extended) return;
    }
}

void TKVXScanSearchConditionArray::DropUnchosen(int32_t& first, int32_t& second) {
    int32_t k = 0;
    while (k < Count() - 1) {
        if (k != first && k != second && Items[static_cast<size_t>(k)]->FromNode) {
            Delete(k);
            if (first > k) --first;
            if (second > k) --second;
            k = 0;
        } else {
            ++k;
        }
    }
}

void TKVXScanSearchConditionArray::RemoveUsedNodes(int32_t first, int32_t second) {
    for (int32_t p : {first, second})
        if (p < -1 || p >= Count())
            RaiseKVX(kKVXErrConditionPosition, "Invalid item number - ItemNo = %d, ItemCount = %d", {p, Count()});
    // Chosen conditions made from no node (a prefix's range, a cursor's range) take none out.
    bool nodes = false;
    for (int32_t p : {first, second})
        if (p >= 0 && !Items[static_cast<size_t>(p)]->SourceNodes.empty()) nodes = true;
    if (!nodes) return;
    // The expressions are gathered first: taking nodes out never adds or removes conditions, but
    // the list is walked as it stands now.
    std::vector<TKVXBaseExpression*> expressions;
    for (const auto& condition : Items)
        if (condition->Expression) expressions.push_back(condition->Expression);
    // One condition named twice gives its nodes up once.
    if (second == first) second = -1;
    for (TKVXBaseExpression* expression : expressions) expression->RemoveUsedConditions(*this, first, second);
}

void TKVXScanSearchConditionArray::RestoreUsedNodes(int32_t first, int32_t second) {
    if (second == first) second = -1;
    for (int32_t p : {first, second}) {
        if (p < 0 || p >= Count()) continue;
        const TKVXScanSearchCondition& condition = *Items[static_cast<size_t>(p)];
        const size_t n = std::min(condition.SourceNodes.size(), condition.SourceExpressions.size());
        for (size_t k = 0; k < n; ++k)
            if (condition.SourceExpressions[k]) condition.SourceExpressions[k]->AddCondition(condition.SourceNodes[k]);
    }
}
