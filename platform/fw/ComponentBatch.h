#pragma once
// Components joining or leaving one owner one after another with nothing else running between
// them (a dataset's default fields at its open and at its close). Each join and leave is told to
// the owner's tree as ever (TComponent::Notification), but the tree is looked over once for the
// whole batch instead of at every join and leave: while each component of the owner has nothing
// to hear (plain, owning nothing, listing no free notifications) the walk would call nobody, so
// only a component that joins is looked at. The caller keeps to the rule that nothing but the
// joins and leaves touches the owner's components while the batch lasts.
namespace fw {

class TComponent;

class TComponentBatch {
public:
    explicit TComponentBatch(TComponent* owner) noexcept;
    ~TComponentBatch();
    TComponentBatch(const TComponentBatch&) = delete;
    TComponentBatch& operator=(const TComponentBatch&) = delete;

    // Test switch: true walks the owner's components at every join and leave of a batch too (the
    // path before batches).
    static inline bool WalkEachTime = false;
    // Test switch: true has TComponent::InsertComponents and RemoveLastComponents tell every join
    // and leave one by one (InsertComponent, RemoveComponent), also where nobody would hear.
    static inline bool JoinOneByOne = false;

private:
    friend class TComponent;
    TComponent* owner_;
    TComponentBatch* outer_;
    // Whether the owner's components were looked over, and whether each had nothing to hear.
    bool checked_ = false;
    bool quiet_ = false;
};

} // namespace fw
