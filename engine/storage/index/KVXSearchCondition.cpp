#include "engine/storage/index/KVXSearchCondition.h"

#include "engine/storage/tables/KVXBaseDefs.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXMemory.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// The condition objects and the list room that ended arrays of this thread gave back. A condition
// in the store has no key and empty lists (whose room it keeps).
class TConditionStore {
public:
    static constexpr size_t Capacity = 32;

    std::unique_ptr<TKVXScanSearchCondition> Take() {
        if (count_ == 0) return std::make_unique<TKVXScanSearchCondition>(false);
        return std::move(free_[--count_]);
    }
    void Give(std::unique_ptr<TKVXScanSearchCondition>& condition) noexcept {
        if (!condition) return;
        if (count_ == Capacity) {
            condition.reset();
            return;
        }
        condition->Reset();
        free_[count_++] = std::move(condition);
    }
    void TakeRoom(std::vector<std::unique_ptr<TKVXScanSearchCondition>>& items) noexcept {
        if (room_.capacity() > items.capacity()) items.swap(room_);
    }
    void GiveRoom(std::vector<std::unique_ptr<TKVXScanSearchCondition>>& items) noexcept {
        items.clear();
        if (items.capacity() > room_.capacity()) items.swap(room_);
    }

private:
    std::unique_ptr<TKVXScanSearchCondition> free_[Capacity];
    size_t count_ = 0;
    std::vector<std::unique_ptr<TKVXScanSearchCondition>> room_;
};

// Set once the thread's store is gone (a trivially destroyed flag stays readable after that): an
// array that ends later in the thread's end frees its conditions itself.
thread_local bool gStoreClosed = false;

struct TConditionStoreHolder {
    TConditionStore Store;
    ~TConditionStoreHolder() { gStoreClosed = true; }
};

thread_local TConditionStoreHolder gStore;

// The thread's store; nil once it is gone or while the switch keeps conditions off it.
TConditionStore* OpenStore() {
    if (!TKVXScanSearchConditionArray::RecycleConditions || gStoreClosed) return nullptr;
    return &gStore.Store;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// One condition

TKVXScanSearchCondition::~TKVXScanSearchCondition() {
    if (!KeyBorrowed && KeyBuffer) EngineMemoryManager().FreeNoThrow(KeyBuffer);
    KeyBuffer = nullptr;
}

void TKVXScanSearchCondition::Reset() {
    if (!KeyBorrowed && KeyBuffer) EngineMemoryManager().FreeNoThrow(KeyBuffer);
    KeyBuffer = nullptr;
    KeyBorrowed = false;
    Expression = nullptr;
    Operator = ksoNone;
    KeyBufferSize = 0;
    KeyFieldCount = 0;
    IndexId = -1;
    FromNode = false;
    SourceExpressions.clear();
    SourceNodes.clear();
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

namespace {

// Room for one more condition, taken before a condition's key changes hands so that appending
// it cannot fail afterwards.
void RoomForOneMore(std::vector<std::unique_ptr<TKVXScanSearchCondition>>& items) {
    if (items.size() == items.capacity()) items.reserve(std::max<size_t>(8, items.size() * 2));
}

} // namespace

TKVXScanSearchConditionArray::TKVXScanSearchConditionArray() {
    if (TConditionStore* store = OpenStore()) store->TakeRoom(Items);
}

TKVXScanSearchConditionArray::~TKVXScanSearchConditionArray() {
    TConditionStore* store = OpenStore();
    if (!store) return;
    for (auto& condition : Items) store->Give(condition);
    store->GiveRoom(Items);
}

std::unique_ptr<TKVXScanSearchCondition> TKVXScanSearchConditionArray::NewCondition() {
    TConditionStore* store = OpenStore();
    if (!store) return std::make_unique<TKVXScanSearchCondition>(false);
    return store->Take();
}

void TKVXScanSearchConditionArray::Delete(int32_t position) {
    if (position < 0 || position >= Count())
        RaiseKVX(10413, "Invalid item number - ItemNo = %d, ItemCount = %d", {position, Count()});
    if (!Items[static_cast<size_t>(position)]) RaiseKVX(10414, "Nil pointer occured");
    auto& condition = Items[static_cast<size_t>(position)];
    if (TConditionStore* store = OpenStore()) store->Give(condition);
    Items.erase(Items.begin() + position);
}

TKVXScanSearchCondition* TKVXScanSearchConditionArray::AddExpression(TKVXBaseExpression* expression) {
    RoomForOneMore(Items);
    auto condition = NewCondition();
    condition->Expression = expression;
    Items.push_back(std::move(condition));
    return Items.back().get();
}

TKVXScanSearchCondition* TKVXScanSearchConditionArray::Add(const TKVXScanSearchCondition& condition) {
    if (!condition.Expression && condition.IndexId == -1)
        RaiseKVX(10388, "Invalid scan condition - indexID = %d, count = %d", {condition.IndexId, Count()});
    RoomForOneMore(Items);
    auto copy = NewCondition();
    copy->Assign(condition);
    Items.push_back(std::move(copy));
    return Items.back().get();
}

TKVXScanSearchCondition* TKVXScanSearchConditionArray::Add(std::unique_ptr<TKVXScanSearchCondition> condition) {
    if (!condition) RaiseKVX(10414, "Nil pointer occured");
    if (!condition->Expression && condition->IndexId == -1)
        RaiseKVX(10388, "Invalid scan condition - indexID = %d, count = %d", {condition->IndexId, Count()});
    RoomForOneMore(Items);
    Items.push_back(std::move(condition));
    return Items.back().get();
}

TKVXScanSearchCondition* TKVXScanSearchConditionArray::Add(TKVXScanSearchCondition&& condition) {
    if (condition.KeyBorrowed) return Add(static_cast<const TKVXScanSearchCondition&>(condition));
    if (!condition.Expression && condition.IndexId == -1)
        RaiseKVX(10388, "Invalid scan condition - indexID = %d, count = %d", {condition.IndexId, Count()});
    RoomForOneMore(Items);
    auto taken = NewCondition();
    taken->Operator = condition.Operator;
    taken->KeyBuffer = condition.KeyBuffer;
    condition.KeyBuffer = nullptr;
    taken->KeyBufferSize = condition.KeyBufferSize;
    taken->KeyFieldCount = condition.KeyFieldCount;
    taken->IndexId = condition.IndexId;
    taken->Expression = condition.Expression;
    taken->FromNode = condition.FromNode;
    taken->SourceExpressions.swap(condition.SourceExpressions);
    taken->SourceNodes.swap(condition.SourceNodes);
    condition.SourceExpressions.clear();
    condition.SourceNodes.clear();
    Items.push_back(std::move(taken));
    return Items.back().get();
}

namespace {

// The expressions of the array's expression conditions, in the array's order, gathered without
// the heap for the few a search has.
class TExpressionList {
public:
    explicit TExpressionList(const TKVXScanSearchConditionArray& array) {
        for (const auto& condition : array.Items)
            if (condition->Expression) Push(condition->Expression);
    }
    bool Empty() const { return count_ == 0; }
    TKVXBaseExpression* const* begin() const { return more_.empty() ? few_ : more_.data(); }
    TKVXBaseExpression* const* end() const { return begin() + count_; }
    size_t Size() const { return count_; }

private:
    void Push(TKVXBaseExpression* expression) {
        if (count_ < std::size(few_) && more_.empty()) {
            few_[count_++] = expression;
            return;
        }
        if (more_.empty()) more_.assign(few_, few_ + count_);
        more_.push_back(expression);
        ++count_;
    }
    TKVXBaseExpression* few_[8] = {};
    std::vector<TKVXBaseExpression*> more_;
    size_t count_ = 0;
};

} // namespace

void TKVXScanSearchConditionArray::CollectConditions(const TKVXIndexDefs& indexDefs, int32_t sessionId) {
    // Only the conditions present at the start: the key conditions appended on the way have no
    // expression of their own.
    const int32_t initial = Count();
    for (int32_t i = 0; i < initial; ++i) {
        TKVXBaseExpression* expression = Items[static_cast<size_t>(i)]->Expression;
        if (expression) expression->CollectScanConditions(indexDefs, *this, sessionId);
    }
    const TExpressionList expressions(*this);
    if (expressions.Empty()) return;
    for (int32_t i = 0; i < Count(); ++i) {
        const TKVXScanSearchCondition& condition = *Items[static_cast<size_t>(i)];
        if (condition.Expression) continue;
        const auto* index = static_cast<const TKVXIndexDef*>(MetaObjectDefsFindById(indexDefs, condition.IndexId));
        // Every key condition comes from these definitions; one that does not is left as it is.
        if (index) ExtendCondition(i, *index, expressions.begin(), expressions.Size());
    }
}

void TKVXScanSearchConditionArray::ExtendCondition(int32_t position, const TKVXIndexDef& index,
                                                   const std::vector<TKVXBaseExpression*>& expressions) {
    ExtendCondition(position, index, expressions.data(), expressions.size());
}

void TKVXScanSearchConditionArray::ExtendCondition(int32_t position, const TKVXIndexDef& index,
                                                   TKVXBaseExpression* const* expressions, size_t count) {
    if (index.ColumnCount() < 2) return;
    TKVXScanSearchCondition& condition = *Items.at(static_cast<size_t>(position));
    // Each successful pass adds one column, so no more passes than the index has columns can
    // succeed.
    for (int32_t pass = 0; pass < index.ColumnCount(); ++pass) {
        bool extended = false;
        for (size_t k = 0; k < count; ++k) {
            TKVXBaseExpression* expression = expressions[k];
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
    const TExpressionList expressions(*this);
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
